// The swap of a program update cut short: a child process swaps a release
// of many files and is killed with SIGKILL after a given step (or after a
// given time); then the start-up recovery runs, and the program folder must
// hold exactly the previous release or exactly the new one, never a mix.
// Also what a killed download leaves behind, and a recovery that is itself
// killed half-way.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gateway/uUpdateControl.h"
#include "gateway/uUpdateSwap.h"
#include "support/FileBytes.h"
#include "support/Unprivileged.h"

namespace {

// One entry of a folder: "D" for a folder, "F <mode> <bytes>" for a file.
using Tree = QMap<QString, QByteArray>;

struct File {
  QString name;
  QByteArray bytes;
  int mode = 0644;
};

bool writeFile(const QString& path, const QByteArray& bytes, int mode) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return false;
  f.close();
  return ::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(mode)) == 0;
}

// Everything under root, hidden entries included, links not followed.
Tree snapshot(const QString& root) {
  Tree t;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString rel = QDir(root).relativeFilePath(path);
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    if (S_ISDIR(st.st_mode)) {
      t[rel] = "D";
    } else if (S_ISREG(st.st_mode)) {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      t[rel] = "F " + QByteArray::number(st.st_mode & 07777, 8) + ' ' + f.readAll();
    } else {
      t[rel] = "?";
    }
  }
  return t;
}

Tree treeOf(const QList<File>& files, const QStringList& folders) {
  Tree t;
  for (const QString& d : folders) t[d] = "D";
  for (const File& f : files) t[f.name] = "F " + QByteArray::number(f.mode, 8) + ' ' + f.bytes;
  return t;
}

// What differs between two trees, for the failure message.
std::string diff(const Tree& a, const Tree& b) {
  QStringList out;
  for (auto it = a.begin(); it != a.end(); ++it)
    if (b.value(it.key()) != it.value()) out << it.key();
  for (auto it = b.begin(); it != b.end(); ++it)
    if (!a.contains(it.key())) out << it.key();
  return out.join(u' ').left(400).toStdString();
}

// The release installed, and the update that replaces most of it.
//   installed: qorp (755), lib/libqorp.so.1, data/d000 .. , keep.txt (not in
//              the update), share/ (a folder of its own, not in the update)
//   update:    qorp, lib/libqorp.so.1, every data/dNNN (replaced), README.new
//              and plugins/new/pNNN (added, in two new folders)
struct Releases {
  QList<File> installed;
  QStringList installedFolders;
  QList<File> update;  // in the order of the control file
  QList<File> after;   // the installed release with the update applied
  QStringList afterFolders;

  explicit Releases(int dataFiles, int plugins) {
    installed << File{QStringLiteral("qorp"), "old program", 0755}
              << File{QStringLiteral("lib/libqorp.so.1"), "old library", 0644}
              << File{QStringLiteral("keep.txt"), "not in the update", 0600}
              << File{QStringLiteral("share/doc.txt"), "documentation", 0644};
    installedFolders << QStringLiteral("lib") << QStringLiteral("data") << QStringLiteral("share");
    for (int i = 0; i < dataFiles; ++i)
      installed << File{QStringLiteral("data/d%1").arg(i, 3, 10, QLatin1Char('0')),
                        "old data " + QByteArray::number(i), 0644};

    update << File{QStringLiteral("qorp"), "new program, longer than the old one", 0755}
           << File{QStringLiteral("lib/libqorp.so.1"), "new library", 0644};
    for (int i = 0; i < dataFiles; ++i)
      update << File{QStringLiteral("data/d%1").arg(i, 3, 10, QLatin1Char('0')), "new data " + QByteArray::number(i),
                     0644};
    update << File{QStringLiteral("README.new"), "read me", 0644};
    for (int i = 0; i < plugins; ++i)
      update << File{QStringLiteral("plugins/new/p%1").arg(i, 3, 10, QLatin1Char('0')),
                     "plugin " + QByteArray::number(i), 0644};

    // A replaced file keeps its mode; an added one gets 644; files and
    // folders that the update does not list stay as they were.
    QMap<QString, File> merged;
    for (const File& f : installed) merged[f.name] = f;
    for (const File& f : update) merged[f.name] = File{f.name, f.bytes, merged.contains(f.name) ? merged[f.name].mode : 0644};
    after = merged.values();
    afterFolders = installedFolders;
    if (plugins > 0) afterFolders << QStringLiteral("plugins") << QStringLiteral("plugins/new");
  }

  Tree before() const { return treeOf(installed, installedFolders); }
  Tree updated() const { return treeOf(after, afterFolders); }

  QList<TUpdateFile> control() const {
    QList<TUpdateFile> out;
    for (const File& f : update)
      out.append({f.name, f.bytes.size(), QCryptographicHash::hash(f.bytes, QCryptographicHash::Sha256)});
    return out;
  }

  // The program folder as the download leaves it: the installed release and
  // the update staged in the work folder (the staged files as downloaded,
  // without the execute bit).
  bool prepare(const QString& app) const {
    QDir(app).removeRecursively();
    for (const QString& d : installedFolders)
      if (!QDir().mkpath(app + u'/' + d)) return false;
    for (const File& f : installed)
      if (!writeFile(app + u'/' + f.name, f.bytes, f.mode)) return false;
    for (const File& f : update)
      if (!writeFile(app + QStringLiteral("/.qorp-update/new/") + f.name, f.bytes, 0600)) return false;
    return true;
  }
};

enum class Ended { Finished, Failed, Killed, Other };

// Runs body in a child process that is killed with SIGKILL by the hook's
// killAfter-th call (never when killAfter is 0). Returns how the child
// ended.
Ended inChild(int killAfter, const std::function<bool(const TUpdateStepHook&)>& body, int* steps = nullptr) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return Ended::Other;
  const pid_t pid = ::fork();
  if (pid < 0) return Ended::Other;
  if (pid == 0) {
    ::close(pipeFd[0]);
    int n = 0;
    const bool ok = body([&] {
      ++n;
      if (killAfter > 0 && n == killAfter) ::raise(SIGKILL);
    });
    (void)!::write(pipeFd[1], &n, sizeof n);
    ::_exit(ok ? 0 : 1);
  }
  ::close(pipeFd[1]);
  int n = -1;
  if (::read(pipeFd[0], &n, sizeof n) == sizeof n && steps) *steps = n;
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? Ended::Killed : Ended::Other;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? Ended::Finished : Ended::Failed;
  return Ended::Other;
}

// Swaps `control` into `app` in a child process that is killed by the
// swap's killAfter-th step; how the child ended.
Ended swapInChild(const QString& app, const QList<TUpdateFile>& control, int killAfter) {
  return inChild(killAfter, [&](const TUpdateStepHook& hook) {
    QString error;
    return SwapInUpdate(app, control, error, hook);
  });
}

class UpdateSwapKill : public ::testing::Test {
 protected:
  void SetUp() override { app = tmp.path() + QStringLiteral("/app"); }
  QTemporaryDir tmp;
  QString app;
};

}  // namespace

// Killed after every single step of the swap in turn: the start puts back
// the previous release until the last file is in place, and keeps the new
// release from then on.
TEST_F(UpdateSwapKill, KilledAfterAnyStepTheStartLeavesOneWholeRelease) {
  const Releases r(30, 8);
  const QList<TUpdateFile> control = r.control();
  auto swap = [&](const TUpdateStepHook& hook) {
    QString error;
    return SwapInUpdate(app, control, error, hook);
  };

  // An uninterrupted swap, to know how many steps it makes: at least one
  // per replaced or added file.
  ASSERT_TRUE(r.prepare(app));
  int total = 0;
  ASSERT_EQ(inChild(0, swap, &total), Ended::Finished);
  ASSERT_GE(total, control.size());
  QString error;
  EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Completed) << error.toStdString();
  EXPECT_TRUE(snapshot(app) == r.updated()) << diff(snapshot(app), r.updated());

  int sawOld = 0, sawNew = 0;
  for (int n = 1; n <= total; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(inChild(n, swap), Ended::Killed);
    const TUpdateRecovery rc = RecoverProgramUpdate(app, error);
    const Tree now = snapshot(app);
    if (now == r.before()) {
      ++sawOld;
      EXPECT_EQ(rc, TUpdateRecovery::RolledBack);
      // Only the very last step (the swap marked finished) keeps the new one.
      EXPECT_LT(n, total);
    } else {
      ++sawNew;
      EXPECT_TRUE(now == r.updated()) << "neither release: " << diff(now, r.updated());
      EXPECT_EQ(rc, TUpdateRecovery::Completed);
      EXPECT_EQ(n, total);
    }
    // A second start finds nothing to do.
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Nothing);
  }
  EXPECT_EQ(sawOld, total - 1);
  EXPECT_EQ(sawNew, 1);
}

// The recovery is itself killed after each of its steps; the next start
// still puts back exactly the previous release.
TEST_F(UpdateSwapKill, ARecoveryKilledHalfWayIsTakenUpByTheNextStart) {
  const Releases r(12, 3);
  const QList<TUpdateFile> control = r.control();
  auto swap = [&](const TUpdateStepHook& hook) {
    QString error;
    return SwapInUpdate(app, control, error, hook);
  };
  auto recover = [&](const TUpdateStepHook& hook) {
    QString error;
    return RecoverUpdateFolder(app, error, hook) == TUpdateRecovery::RolledBack;
  };
  // Killed with about half of the files replaced.
  const int cut = control.size() + 3;
  ASSERT_TRUE(r.prepare(app));
  int recoverySteps = 0;
  ASSERT_EQ(inChild(cut, swap), Ended::Killed);
  ASSERT_FALSE(snapshot(app) == r.before());  // the kill left a mix behind
  ASSERT_EQ(inChild(0, recover, &recoverySteps), Ended::Finished);
  EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
  ASSERT_GT(recoverySteps, 0);

  for (int m = 1; m <= recoverySteps; ++m) {
    SCOPED_TRACE(m);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(inChild(cut, swap), Ended::Killed);
    ASSERT_EQ(inChild(m, recover), Ended::Killed);
    QString error;
    const TUpdateRecovery rc = RecoverProgramUpdate(app, error);
    EXPECT_TRUE(rc == TUpdateRecovery::RolledBack || rc == TUpdateRecovery::Cleaned) << int(rc);
    EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
  }
}

// A swap of 3,000 files killed from outside at several moments of its
// course, at whatever system call it is in.
TEST_F(UpdateSwapKill, KilledFromOutsideAtAnyMomentOfALargeSwap) {
  const Releases r(2990, 6);
  const QList<TUpdateFile> control = r.control();
  const Tree before = r.before(), updated = r.updated();
  // How long a whole swap takes here, so that the kills fall inside it.
  ASSERT_TRUE(r.prepare(app));
  QElapsedTimer clock;
  clock.start();
  ASSERT_EQ(inChild(0,
                    [&](const TUpdateStepHook&) {
                      QString error;
                      return SwapInUpdate(app, control, error);
                    }),
            Ended::Finished);
  const qint64 wholeUs = clock.nsecsElapsed() / 1000;
  for (int percent : {0, 10, 30, 50, 70, 90, 99}) {
    SCOPED_TRACE(percent);
    ASSERT_TRUE(r.prepare(app));
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      QString error;
      ::_exit(SwapInUpdate(app, control, error) ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(wholeUs * percent / 100));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QString error;
    const TUpdateRecovery rc = RecoverProgramUpdate(app, error);
    EXPECT_NE(rc, TUpdateRecovery::Failed) << error.toStdString();
    const Tree now = snapshot(app);
    EXPECT_TRUE(now == before || now == updated)
        << "neither release; against the old: " << diff(now, before) << "; against the new: " << diff(now, updated);
  }
}

// A download cut short leaves the work folder with part of the update; the
// next start removes it and touches nothing else.
TEST_F(UpdateSwapKill, APartialDownloadIsRemovedAtTheNextStart) {
  const Releases r(3, 0);
  struct Case {
    const char* what;
    QList<File> left;  // inside the work folder
  } cases[] = {
      {"a file half downloaded", {File{QStringLiteral("new/qorp"), "new pro", 0600}}},
      {"files in sub-folders",
       {File{QStringLiteral("new/qorp"), "new program", 0600}, File{QStringLiteral("new/lib/libqorp.so.1"), "ne", 0600}}},
      {"an empty staging folder", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(r.prepare(app));
    QDir(app + QStringLiteral("/.qorp-update")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/.qorp-update/new")));
    for (const File& f : c.left) ASSERT_TRUE(writeFile(app + QStringLiteral("/.qorp-update/") + f.name, f.bytes, f.mode));
    QString error;
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Cleaned);
    EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
  }

  // Nothing left by an update: nothing to do.
  ASSERT_TRUE(r.prepare(app));
  QDir(app + QStringLiteral("/.qorp-update")).removeRecursively();
  QString error;
  EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Nothing);
  EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
}

// While another copy of the program is downloading an update, a copy that
// starts leaves its work alone.
TEST_F(UpdateSwapKill, ADownloadOfAnotherCopyIsLeftAlone) {
  const Releases r(3, 0);
  ASSERT_TRUE(r.prepare(app));
  const Tree staged = snapshot(app);
  TUpdateFolderLock running(app);
  ASSERT_TRUE(running.Held());
  QString error;
  EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Busy);
  EXPECT_TRUE(snapshot(app) == staged) << diff(snapshot(app), staged);
  // A second run in the same folder cannot start either.
  EXPECT_FALSE(TUpdateFolderLock(app).Held());
}

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// The release of UpdateSwapKill's tests with 3 data files and 2 plugins:
// 8 files listed (qorp first), 5 of them replacing installed files, and 2
// folders created. The swap's steps: 1 the journal; 2-3 the folders; 4-8
// the copies of the installed files; 9-16 the new files, in the listed
// order; 17 the journal marked finished.
constexpr int kAfterJournal = 1;
constexpr int kAfterCopies = 8;
constexpr int kAfterProgram = 9;
constexpr int kHalfSwapped = 12;

}  // namespace

// A journal that does not read whole, or that names a place outside the
// program's folder, is never acted on: the folder stays byte for byte as
// the kill left it (mixed or not), and the start is told why and what to do.
TEST_F(UpdateSwapKill, ADamagedJournalChangesNothing) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString journal = app + QStringLiteral("/.qorp-update/swap.journal");
  const QByteArray zeros(64, '0');
  struct Case {
    const char* what;
    int killAfter;
    std::function<QByteArray(const QByteArray&)> damage;
  } cases[] = {
      {"cut in the middle of a line", kHalfSwapped, [](const QByteArray& j) { return j.left(j.size() * 2 / 3 + 1); }},
      {"cut in half at a line break", kHalfSwapped,
       [](const QByteArray& j) { return j.left(j.lastIndexOf('\n', j.size() / 2) + 1); }},
      {"without its last line", kAfterProgram, [](const QByteArray& j) { return j.left(j.size() - 4); }},
      {"empty", kHalfSwapped, [](const QByteArray&) { return QByteArray(); }},
      {"a parent folder", kHalfSwapped,
       [zeros](const QByteArray& j) { return j.left(j.size() - 4) + "add 1 " + zeros + " ../x\nend\n"; }},
      {"an absolute path", kHalfSwapped,
       [zeros](const QByteArray& j) { return j.left(j.size() - 4) + "replace 1 " + zeros + " /etc/hosts\nend\n"; }},
      {"a folder outside", kAfterJournal,
       [](const QByteArray& j) { return j.left(j.size() - 4) + "folder ../outside\nend\n"; }},
      {"a line of another kind", kHalfSwapped, [](const QByteArray& j) {
         return j.left(j.size() - 4) + "move qorp\nend\n";
       }},
      {"a digest that is not one", kHalfSwapped, [](const QByteArray& j) {
         QByteArray out = j;
         return out.replace("replace ", "replace x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(swapInChild(app, control, c.killAfter), Ended::Killed);
    ASSERT_TRUE(writeAll(journal, c.damage(readAll(journal))));
    const Tree left = snapshot(app);
    QString error;
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Damaged);
    EXPECT_TRUE(snapshot(app) == left) << diff(snapshot(app), left);
    // The message names the folder and tells what to do.
    EXPECT_TRUE(error.contains(QStringLiteral("nella cartella %1 ").arg(QDir(app).absolutePath()))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Reinstallare il programma"))) << error.toStdString();
    // A second start finds it as it was, and refuses again.
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Damaged);
    EXPECT_TRUE(snapshot(app) == left) << diff(snapshot(app), left);
  }
}

// The roll-back checks each file before it acts: a journal whose
// "replace" was edited to "add", a copy of an installed file that is
// missing or not the installed file, or a file in the place of a new one
// that is not the new one, leave the folder untouched; the program file of
// the previous release is never removed. A journal that matches is rolled
// back to the previous release, whatever the moment of the kill.
TEST_F(UpdateSwapKill, TheRollBackChecksEveryFileBeforeItActs) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString work = app + QStringLiteral("/.qorp-update");
  const QString journal = work + QStringLiteral("/swap.journal");
  // The program file's line "replace <size> <digest> qorp" made "add ...".
  auto replaceToAdd = [journal] {
    QList<QByteArray> lines = readAll(journal).split('\n');
    int edited = 0;
    for (QByteArray& l : lines) {
      if (l.startsWith("replace ") && l.endsWith(" qorp")) {
        l = "add " + l.mid(8);
        ++edited;
      }
    }
    return edited == 1 && writeAll(journal, lines.join('\n'));
  };
  struct Case {
    const char* what;
    int killAfter;
    std::function<bool()> damage;  // nothing to damage: a good journal
    bool rolledBack;
  } cases[] = {
      {"replace edited to add, the new program staged", kAfterJournal, replaceToAdd, false},
      {"replace edited to add, the old program kept", kAfterCopies, replaceToAdd, false},
      {"replace edited to add, the new program in place", kAfterProgram, replaceToAdd, false},
      {"the copy of the program missing", kHalfSwapped,
       [&] { return QFile::remove(work + QStringLiteral("/old/qorp")); }, false},
      {"the copy of a data file different", kHalfSwapped,
       [&] { return writeAll(work + QStringLiteral("/old/data/d000"), "old data 0, changed"); }, false},
      {"the copy of a data file of the same size but other bytes", kHalfSwapped,
       [&] { return writeAll(work + QStringLiteral("/old/data/d001"), "old dat? 1"); }, false},
      {"a file of someone else where a new one goes", kAfterJournal,
       [&] { return writeAll(app + QStringLiteral("/README.new"), "read me"); }, false},
      {"good journal, killed after it was written", kAfterJournal, {}, true},
      {"good journal, killed with the copies made", kAfterCopies, {}, true},
      {"good journal, killed half-way", kHalfSwapped, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(swapInChild(app, control, c.killAfter), Ended::Killed);
    if (c.damage) {
      ASSERT_TRUE(c.damage());
    }
    const Tree left = snapshot(app);
    QString error;
    const TUpdateRecovery rc = RecoverProgramUpdate(app, error);
    if (c.rolledBack) {
      EXPECT_EQ(rc, TUpdateRecovery::RolledBack) << error.toStdString();
      EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
    } else {
      EXPECT_EQ(rc, TUpdateRecovery::Damaged);
      EXPECT_TRUE(snapshot(app) == left) << diff(snapshot(app), left);
      EXPECT_TRUE(QFileInfo(app + QStringLiteral("/qorp")).isFile());
    }
  }
}

// A journal written by the earlier release, without sizes and digests, is
// still rolled back to exactly the previous release.
TEST_F(UpdateSwapKill, AJournalOfTheEarlierFormatIsStillRolledBack) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString journal = app + QStringLiteral("/.qorp-update/swap.journal");
  for (int killAfter : {kAfterJournal, kAfterCopies, kHalfSwapped}) {
    SCOPED_TRACE(killAfter);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(swapInChild(app, control, killAfter), Ended::Killed);
    // "QORP-SWAP 1", and "replace <name>" / "add <name>".
    QByteArray v1 = "QORP-SWAP 1\n";
    const QList<QByteArray> lines = readAll(journal).split('\n');
    ASSERT_EQ(lines.first(), "QORP-SWAP 2");
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray& l = lines[i];
      if (l.startsWith("replace ") || l.startsWith("add ")) {
        const QList<QByteArray> parts = l.split(' ');
        v1 += parts[0] + ' ' + l.mid(parts[0].size() + parts[1].size() + parts[2].size() + 3) + '\n';
      } else if (!l.isEmpty()) {
        v1 += l + '\n';
      }
    }
    ASSERT_TRUE(writeAll(journal, v1));
    QString error;
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::RolledBack) << error.toStdString();
    EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
  }
}

namespace {

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

bool linkTo(const QString& target, const QString& link) {
  return ::symlink(enc(target).constData(), enc(link).constData()) == 0;
}

// A folder of the user's own outside the program's folder, with files the
// update never made.
const QList<File> kUserFiles = {File{QStringLiteral("letter.txt"), "the user's letter", 0644},
                                File{QStringLiteral("notes/plan.txt"), "the user's plan", 0644}};

bool makeUserFolder(const QString& folder) {
  QDir(folder).removeRecursively();
  if (!QDir().mkpath(folder)) return false;
  for (const File& f : kUserFiles)
    if (!writeFile(folder + u'/' + f.name, f.bytes, f.mode)) return false;
  return true;
}

}  // namespace

// The work folder must be a folder of the program's folder: a link in its
// place (to the user's documents, say) or a file is never used, never
// removed and nothing is removed through it, whatever it leads to; the
// start is told what it is and what to do.
TEST_F(UpdateSwapKill, AWorkFolderThatIsNotAFolderIsLeftAlone) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString work = app + QStringLiteral("/.qorp-update");
  const QString docs = tmp.path() + QStringLiteral("/documents");
  struct Case {
    const char* what;
    std::function<bool()> make;  // after the installed release is in place
  } cases[] = {
      {"a link to the user's documents",
       [&] { return QDir(work).removeRecursively() && makeUserFolder(docs) && linkTo(docs, work); }},
      {"a link to a folder holding a download",
       [&] {
         return QDir(work).removeRecursively() && makeUserFolder(docs) &&
                writeFile(docs + QStringLiteral("/new/qorp"), "new pro", 0600) && linkTo(docs, work);
       }},
      {"a link to a folder holding a finished swap",
       [&] {
         return QDir(work).removeRecursively() && makeUserFolder(docs) &&
                writeFile(docs + QStringLiteral("/swap.finished"), "QORP-SWAP 2\nend\n", 0600) && linkTo(docs, work);
       }},
      // A swap cut short whose work folder was then moved away and linked
      // back: the journal matches the folder, but it is not the program's.
      {"a link to a folder holding a swap cut short",
       [&] {
         if (swapInChild(app, control, kHalfSwapped) != Ended::Killed) return false;
         QDir(docs).removeRecursively();
         return QDir().rename(work, docs) && writeFile(docs + QStringLiteral("/letter.txt"), "mine", 0644) &&
                linkTo(docs, work);
       }},
      {"a link that leads nowhere", [&] { return QDir(work).removeRecursively() && linkTo(docs + "-gone", work); }},
      {"a file", [&] { return QDir(work).removeRecursively() && writeFile(work, "not a folder", 0644); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(docs).removeRecursively();
    ASSERT_TRUE(r.prepare(app));
    ASSERT_TRUE(c.make());
    const Tree program = snapshot(app), outside = snapshot(docs);
    for (int start = 1; start <= 2; ++start) {
      QString error;
      EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::NotAFolder);
      EXPECT_TRUE(snapshot(app) == program) << diff(snapshot(app), program);
      EXPECT_TRUE(snapshot(docs) == outside) << diff(snapshot(docs), outside);
      EXPECT_TRUE(error.contains(QStringLiteral("%1 non è una cartella ma un collegamento o un file")
                                     .arg(QDir(app).absolutePath() + QStringLiteral("/.qorp-update"))))
          << error.toStdString();
    }
  }
}

// Every part of every place that the roll-back reads or writes is checked,
// not only the last: a folder of the work folder or of the program's folder
// that is a link (to a folder outside holding the very files the journal
// expects) fails the check, and nothing moves in or out.
TEST_F(UpdateSwapKill, ALinkOnTheWayOfAPlaceFailsTheCheck) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString work = app + QStringLiteral("/.qorp-update");
  const QString outside = tmp.path() + QStringLiteral("/outside");
  // The folder moved outside, a link left in its place.
  auto moveOut = [&](const QString& folder) {
    QDir(outside).removeRecursively();
    return QDir().mkpath(outside) && QDir().rename(folder, outside + QStringLiteral("/moved")) &&
           linkTo(outside + QStringLiteral("/moved"), folder);
  };
  struct Case {
    const char* what;
    int killAfter;
    QString folder;
  } cases[] = {
      {"old/ a link", kAfterCopies, work + QStringLiteral("/old")},
      {"old/lib a link", kAfterCopies, work + QStringLiteral("/old/lib")},
      {"old/data a link, half swapped", kHalfSwapped, work + QStringLiteral("/old/data")},
      {"new/ a link", kAfterCopies, work + QStringLiteral("/new")},
      {"a folder the swap created a link", 16, app + QStringLiteral("/plugins")},
      {"an installed folder a link", kHalfSwapped, app + QStringLiteral("/data")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(swapInChild(app, control, c.killAfter), Ended::Killed);
    ASSERT_TRUE(moveOut(c.folder));
    const Tree program = snapshot(app), moved = snapshot(outside);
    QString error;
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Damaged);
    EXPECT_TRUE(snapshot(app) == program) << diff(snapshot(app), program);
    EXPECT_TRUE(snapshot(outside) == moved) << diff(snapshot(outside), moved);
    EXPECT_TRUE(error.contains(QStringLiteral("non corrisponde al file"))) << error.toStdString();
  }
}

// A journal names each file once: a file that is both put back and removed
// (whatever the order of the lines and the format) would leave the folder
// without it. Such a journal is refused, and nothing is touched.
TEST_F(UpdateSwapKill, AJournalThatNamesAFileTwiceIsRefused) {
  const QByteArray program = "old program";
  const QByteArray digest = QCryptographicHash::hash(program, QCryptographicHash::Sha256).toHex();
  const QByteArray replace = "replace 11 " + digest + " qorp\n", add = "add 11 " + digest + " qorp\n";
  struct Case {
    const char* what;
    QByteArray journal;
  } cases[] = {
      {"replace, then add", "QORP-SWAP 2\n" + replace + add + "end\n"},
      {"add, then replace", "QORP-SWAP 2\n" + add + replace + "end\n"},
      {"added twice", "QORP-SWAP 2\n" + add + add + "end\n"},
      {"replaced twice", "QORP-SWAP 2\n" + replace + replace + "end\n"},
      {"the earlier format", "QORP-SWAP 1\nreplace qorp\nadd qorp\nend\n"},
  };
  const QString journal = app + QStringLiteral("/.qorp-update/swap.journal");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(app).removeRecursively();
    // The program is back (a roll-back killed right after restoring it):
    // no copy in old/, nothing staged.
    ASSERT_TRUE(writeFile(app + QStringLiteral("/qorp"), program, 0755));
    ASSERT_TRUE(writeFile(journal, c.journal, 0600));
    const Tree left = snapshot(app);
    QString error;
    EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::Damaged);
    EXPECT_TRUE(snapshot(app) == left) << diff(snapshot(app), left);
    EXPECT_TRUE(error.contains(QStringLiteral("è danneggiato"))) << error.toStdString();
  }
  // Each name once: the same folder is rolled back.
  QDir(app).removeRecursively();
  ASSERT_TRUE(writeFile(app + QStringLiteral("/qorp"), program, 0755));
  ASSERT_TRUE(writeFile(journal, "QORP-SWAP 2\n" + replace + "end\n", 0600));
  QString error;
  EXPECT_EQ(RecoverProgramUpdate(app, error), TUpdateRecovery::RolledBack) << error.toStdString();
  EXPECT_TRUE(snapshot(app) == treeOf({File{QStringLiteral("qorp"), program, 0755}}, {}));
}

// The roll-back acts on the folders it checked: a folder replaced by a link
// to the user's folder between the check and the act (here from the step
// hook, once the first file is back) is not followed: the user's files of
// the same names are neither removed nor moved into the program.
TEST_F(UpdateSwapKill, AFolderSwappedForALinkDuringTheRollBackIsNotFollowed) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString work = app + QStringLiteral("/.qorp-update");
  const QString user = tmp.path() + QStringLiteral("/user"), aside = tmp.path() + QStringLiteral("/aside");
  struct Case {
    const char* what;
    QString folder;  // swapped for a link to the user's folder
    QList<File> userFiles;
    bool previousRelease;  // the program's folder is exactly the previous release afterwards
  } cases[] = {
      // The last listed files are the first the roll-back removes: p001
      // goes before the swap, p000 after it.
      {"a folder the swap created", app + QStringLiteral("/plugins/new"),
       {File{QStringLiteral("p000"), "the user's p000", 0644}, File{QStringLiteral("p001"), "the user's p001", 0644}},
       false},
      {"a folder of the kept copies", work + QStringLiteral("/old/data"),
       {File{QStringLiteral("d000"), "old data 0", 0644}, File{QStringLiteral("d002"), "the user's d002", 0644}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(user).removeRecursively();
    QDir(aside).removeRecursively();
    for (const File& f : c.userFiles) ASSERT_TRUE(writeFile(user + u'/' + f.name, f.bytes, f.mode));
    const Tree userBefore = snapshot(user);
    ASSERT_TRUE(r.prepare(app));
    // Every new file in place, the journal not yet marked finished.
    ASSERT_EQ(swapInChild(app, control, 16), Ended::Killed);
    int steps = 0;
    bool swapped = false;
    QString error;
    const TUpdateRecovery rc = RecoverUpdateFolder(app, error, [&] {
      if (++steps == 1) swapped = QDir().rename(c.folder, aside) && linkTo(user, c.folder);
    });
    ASSERT_TRUE(swapped);
    EXPECT_EQ(rc, TUpdateRecovery::RolledBack) << error.toStdString();
    EXPECT_TRUE(snapshot(user) == userBefore) << diff(snapshot(user), userBefore);
    if (c.previousRelease) {
      EXPECT_TRUE(snapshot(app) == r.before()) << diff(snapshot(app), r.before());
    } else {
      // The link stands where the folder was; everything else is the
      // previous release.
      Tree expected = r.before();
      expected[QStringLiteral("plugins")] = "D";
      expected[QStringLiteral("plugins/new")] = "?";
      EXPECT_TRUE(snapshot(app) == expected) << diff(snapshot(app), expected);
    }
  }
}

// A work folder the user cannot write (mode 555, another owner) after a
// swap killed half-way: the previous release comes back, but the journal
// cannot be removed. The roll-back says so, naming the folder, and says the
// same at the next start (where a restart would find the journal again);
// run by a real user without rights.
namespace {

// The start's recovery run as the user in a child: its status (100 when the
// child could not become that user) and its message.
int RecoverAsUser(const QString& app, const testsupport::UserIds& user, QString& error) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    if (!testsupport::BecomeUnprivileged(user)) ::_exit(100);
    QString message;
    const int rc = static_cast<int>(RecoverProgramUpdate(app, message));
    const QByteArray bytes = message.toUtf8();
    (void)!::write(pipeFd[1], bytes.constData(), static_cast<size_t>(bytes.size()));
    ::_exit(rc);
  }
  ::close(pipeFd[1]);
  QByteArray bytes;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipeFd[0], buf, sizeof buf)) > 0;) bytes.append(buf, n);
  ::close(pipeFd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  error = QString::fromUtf8(bytes);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(UpdateSwapKill, AJournalThatCannotBeRemovedIsToldAndNotTakenForDone) {
  const Releases r(3, 2);
  const QList<TUpdateFile> control = r.control();
  const QString work = app + QStringLiteral("/.qorp-update");
  const testsupport::UserIds user = testsupport::UnprivilegedUser();
  ASSERT_TRUE(r.prepare(app));
  ASSERT_EQ(swapInChild(app, control, kHalfSwapped), Ended::Killed);
  ASSERT_TRUE(testsupport::OpenToAll(tmp.path()));
  ASSERT_TRUE(testsupport::GiveTo(app, user));
  ASSERT_TRUE(testsupport::MakeUnwritable(work));
  auto recoverAsUser = [&](QString& error) { return RecoverAsUser(app, user, error); };
  // The program's own files, without the work folder.
  auto programFiles = [&] {
    Tree t = snapshot(app);
    for (auto it = t.begin(); it != t.end();) it = it.key().startsWith(QStringLiteral(".qorp-update")) ? t.erase(it) : ++it;
    return t;
  };
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    QString error;
    const int rc = recoverAsUser(error);
    ASSERT_NE(rc, 100) << "cannot run as the user " << user.uid;
    EXPECT_EQ(rc, static_cast<int>(TUpdateRecovery::JournalKept)) << error.toStdString();
    EXPECT_TRUE(programFiles() == r.before()) << diff(programFiles(), r.before());
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/swap.journal")));
    const QString absolute = QDir(app).absolutePath();
    EXPECT_TRUE(error.contains(QStringLiteral("nella cartella %1 sono stati ripristinati").arg(absolute)))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("Cancellare la cartella %1/.qorp-update").arg(absolute)))
        << error.toStdString();
  }
  ::chmod(enc(work).constData(), 0755);
}

// A folder the user cannot read may hide an interrupted swap: the start
// cannot tell whether the program's files are of one release, so it refuses
// and changes nothing, instead of taking the folder for empty.
TEST_F(UpdateSwapKill, AFolderTheUserCannotReadRefusesTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  const QString work = app + QStringLiteral("/.qorp-update");
  const testsupport::UserIds user = testsupport::UnprivilegedUser();
  struct Case {
    const char* name;
    bool programFolder;  // the program's folder is the unreadable one
    mode_t mode;
  };
  const Case cases[] = {
      {"work folder, no rights", false, 0700},
      {"work folder, search only", false, 0711},
      {"work folder, read without search", false, 0744},
      {"program folder, search only", true, 0711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QDir(app).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(app));
    const Releases r(3, 2);
    const QList<TUpdateFile> control = r.control();
    ASSERT_TRUE(r.prepare(app));
    ASSERT_EQ(swapInChild(app, control, kHalfSwapped), Ended::Killed);
    ASSERT_TRUE(testsupport::OpenToAll(tmp.path()));
    ASSERT_TRUE(testsupport::GiveTo(app, user));
    const QString folder = c.programFolder ? app : work;
    const QByteArray path = enc(folder);
    // Another user's folder (root's when the test runs as root).
    if (::geteuid() == 0) {
      ASSERT_EQ(::lchown(path.constData(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    const Tree before = snapshot(app);
    QString error;
    const int rc = RecoverAsUser(app, user, error);
    ASSERT_NE(rc, 100) << "cannot run as the user " << user.uid;
    EXPECT_EQ(rc, static_cast<int>(TUpdateRecovery::Damaged)) << error.toStdString();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Impossibile leggere la cartella %1:").arg(QDir(folder).absolutePath())))
        << error.toStdString();
    ASSERT_EQ(::chmod(path.constData(), 0755), 0);
    EXPECT_TRUE(snapshot(app) == before) << diff(snapshot(app), before);
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/swap.journal")));
  }
}
