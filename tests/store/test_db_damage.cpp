// Database files that cannot be used: a damaged file of the program, a file
// in a folder the program cannot write, a file that is no database at all.
// The user reads what happened and where; the engine's code comes after, as
// detail. Nothing is written to the file.
#include <QCryptographicHash>
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "store/LocalDatabase.h"
#include "store/StoreTestSupport.h"
#include "support/FileBytes.h"

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// The page size written in a database header (bytes 16 and 17, little end).
int headerPageSize(const QByteArray& file) {
  if (file.size() < 18) return 0;
  return int(quint8(file[16])) | int(quint8(file[17])) << 8;
}

// The database file at `path` changed by `damage`; `bytes` gets what it now
// holds.
void damageFile(const QString& path, const std::function<void(QByteArray&)>& damage, QByteArray& bytes) {
  bytes = readAll(path);
  ASSERT_GT(headerPageSize(bytes), 0);
  damage(bytes);
  ASSERT_TRUE(writeAll(path, bytes));
}

QString damaged(const QString& path) {
  return QStringLiteral("Il Database \"%1\" \u00E8 danneggiato.").arg(path);
}
QString notWritable(const QString& path) {
  return QStringLiteral("Il Database \"%1\" non pu\u00F2 essere scritto in questa cartella (permessi).").arg(path);
}
QString notADatabase(const QString& path) {
  return QStringLiteral("Il file \"%1\" non \u00E8 un Database.").arg(path);
}

// The one box shown by a failed opening: its first line, and the detail
// lines after it.
struct Shown {
  QString first;
  QString detail;
};

Shown openAndCollect(storetest::StoreEnv& env, bool* upgradeAsked) {
  const DbOpenResult r = OpenLocalDatabase(env.dm(), [&] { return *upgradeAsked = true; });
  EXPECT_EQ(r, DbOpenResult::Failed);
  EXPECT_FALSE(env.dm().Database.isOpen());
  EXPECT_EQ(env.boxes.boxes().size(), 1);
  if (env.boxes.boxes().isEmpty()) return {};
  EXPECT_EQ(env.boxes.boxes().first().caption, QStringLiteral("Attenzione"));
  const QString text = env.boxes.boxes().first().text;
  const int nl = text.indexOf(u'\n');
  return {text.left(nl), nl < 0 ? QString() : text.mid(nl + 1).trimmed()};
}

// A read-only view of a folder (a bind mount), undone when it ends; or,
// where mounting is not allowed, the folder and its files made immutable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& folder) : m_folder(folder) {
    if (run("mount", {"--bind", folder, folder})) {
      if (run("mount", {"-o", "remount,bind,ro", folder})) {
        m_mounted = true;
        return;
      }
      run("umount", {folder});
    }
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QStringList args{"+i", folder};
    for (const QString& f : files) args << folder + u'/' + f;
    if (run("chattr", args)) {
      m_immutable = args.mid(1);
    }
  }
  ~ReadOnlyFolder() {
    if (m_mounted) run("umount", {m_folder});
    if (!m_immutable.isEmpty()) run("chattr", QStringList{"-i"} + m_immutable);
  }
  bool ok() const { return m_mounted || !m_immutable.isEmpty(); }

 private:
  static bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  QString m_folder;
  bool m_mounted = false;
  QStringList m_immutable;
};

}  // namespace

// The program's own file, broken in the ways a disk or a cut copy breaks it:
// the message says it is damaged, with the engine's code as detail.
TEST(DbDamage, DamagedProgramFileSaysDamaged) {
  const struct {
    const char* name;
    // Changes the file's bytes.
    std::function<void(QByteArray&)> damage;
    // The engine attaches before it meets the damage.
    bool attaches = false;
  } cases[] = {
      // A page the engine reads when it attaches (the first pointer page).
      {"zeroed page", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.replace(3 * ps, ps, QByteArray(ps, '\0'));
       }},
      // The header itself lost: the pages behind it are still the program's.
      {"zeroed header page", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.replace(0, ps, QByteArray(ps, '\0'));
       }},
      // The engine attaches; the first read of the version table fails.
      {"zeroed page of the version table", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         const int page = int(f.indexOf("Versione 1") / ps);
         ASSERT_GT(page, 0);
         f.replace(page * ps, ps, QByteArray(ps, '\0'));
       },
       true},
      {"cut in half", [](QByteArray& f) { f.truncate(f.size() / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString path = env.dbPath();
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(path, c.damage, bytes));
    bool upgradeAsked = false;
    const Shown shown = openAndCollect(env, &upgradeAsked);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_EQ(shown.first.toStdString(), damaged(path).toStdString());
    // The engine's own code follows as detail.
    EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
    // The program wrote nothing (an engine that attached keeps its own
    // counters in the file, in place).
    if (c.attaches)
      EXPECT_EQ(readAll(path).size(), bytes.size());
    else
      EXPECT_TRUE(readAll(path) == bytes);
  }
}

// A file that is not a Firebird database at all, whatever its name.
TEST(DbDamage, FileThatIsNoDatabaseSaysSo) {
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"text", QByteArray("questo non \xC3\xA8 un database\n").repeated(50)},
      {"one short line", QByteArray("QORP\n")},
      {"zeros", QByteArray(16384, '\0')},
      {"header only", QByteArray("\x01\x00\x39\x30", 4) + QByteArray(4092, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(0, false);
    QDir().mkpath(env.workDir() + "Database");
    const QString path = env.workDir() + "Database/QORP.FDB";
    ASSERT_TRUE(writeAll(path, c.content));
    bool upgradeAsked = false;
    const Shown shown = openAndCollect(env, &upgradeAsked);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_EQ(shown.first.toStdString(), notADatabase(path).toStdString());
    EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
    EXPECT_EQ(readAll(path), c.content);
  }
}

// A sound database in a folder the program cannot write: as root, only a
// read-only mount or an immutable file stops the engine from writing.
TEST(DbDamage, ReadOnlyDataFolderSaysPermissions) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  const QByteArray before = readAll(path);
  bool upgradeAsked = false;
  Shown shown;
  {
    ReadOnlyFolder ro(env.workDir() + "Database");
    if (!ro.ok()) GTEST_SKIP() << "neither a read-only bind mount nor chattr +i is allowed here";
    shown = openAndCollect(env, &upgradeAsked);
  }
  EXPECT_FALSE(upgradeAsked);
  EXPECT_EQ(shown.first.toStdString(), notWritable(path).toStdString());
  EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
  EXPECT_EQ(readAll(path), before);
}

namespace {

QByteArray sha256Of(const QString& path) {
  return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex();
}

}  // namespace

// A file of the program that its own bytes show to be broken is refused
// before the engine attaches to it: the engine would write its counters
// into the header first, and whoever repairs the file needs it as it was.
TEST(DbDamage, FileBrokenByItsOwnBytesIsLeftByteForByte) {
  const struct {
    const char* name;
    std::function<void(QByteArray&)> damage;
  } cases[] = {
      {"cut inside a page", [](QByteArray& f) { f.truncate(f.size() - headerPageSize(f) / 2); }},
      {"cut to a piece of its header", [](QByteArray& f) { f.truncate(headerPageSize(f) / 4); }},
      {"cut after its header", [](QByteArray& f) { f.truncate(headerPageSize(f)); }},
      // Pages of junk where the engine meets them only after attaching.
      {"junk page of the version table", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         const int page = int(f.indexOf("Versione 1") / ps);
         ASSERT_GT(page, 0);
         f.replace(page * ps, ps, QByteArray("spazzatura ").repeated(ps / 11 + 1).left(ps));
       }},
      {"junk page at the end", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.append(QByteArray(ps, '\xA5'));
       }},
      {"header page of another type", [](QByteArray& f) { f[0] = 5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString path = env.dbPath();
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(path, c.damage, bytes));
    const QByteArray before = sha256Of(path);
    bool upgradeAsked = false;
    const Shown shown = openAndCollect(env, &upgradeAsked);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_EQ(shown.first.toStdString(), damaged(path).toStdString());
    EXPECT_EQ(sha256Of(path), before);
    // The claim of a new run, which asks the engine whether another program
    // holds the file, leaves it as it is too.
    TDatabaseRunClaim claim;
    EXPECT_TRUE(claim.Claim(env.dm()));
    EXPECT_EQ(sha256Of(path), before);
  }
}

// A write of the opening that finds the disk full: the engine gives the same
// code as for a file it cannot use, but its text names the full disk, so the
// box says the disk is full and where, not that the sound file is damaged.
TEST(DbDamage, FullDiskAtOpeningSaysDiskFullNotDamaged) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  const QString engineText = QStringLiteral("I/O error during \"write\" operation for file \"%1\"\n"
                                            "-Error while trying to write to file\n-No space left on device")
                                 .arg(path);
  for (const long long gds : {db::gds::IoError, 335544335LL /* file appears corrupt */}) {
    SCOPED_TRACE(gds);
    const QString text = DatabaseOpenErrorMessage(db::FbError(gds, -902, engineText), path);
    const QStringList lines = text.split(u'\n');
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Impossibile aprire il Database \"%1\".").arg(path));
    EXPECT_EQ(lines[1], QStringLiteral("Disco pieno: %1").arg(path));
    EXPECT_FALSE(text.contains(QStringLiteral("danneggiato"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No space left on device"))) << text.toStdString();
  }
}

// The same with the engine's own write: a file whose free pages are holes
// (a copy made sparse, a file system that takes room only as pages are
// written) on a disk with no room left. The engine reports the short write
// with no cause; the disk tells.
TEST(DbDamage, FullDiskAtTheFirstWriteOfAnOpeningSaysDiskFull) {
  storetest::DatabaseOnSmallDisk small("24m");
  storetest::StoreEnv env(3, false);
  SmallFileSystem* disk = env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  const QString path = env.dbPath();
  const QByteArray bytes = readAll(path);
  {
    // Every block of zeros becomes a hole: the same bytes, no room taken.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int holes = 0;
    for (qint64 at = 0; at + 4096 <= bytes.size(); at += 4096)
      if (bytes.mid(at, 4096).count('\0') == 4096 &&
          ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, 4096) == 0)
        ++holes;
    ::close(fd);
    ASSERT_GT(holes, 0);
    ASSERT_TRUE(readAll(path) == bytes);
  }
  ASSERT_TRUE(disk->fill());
  bool upgradeAsked = false;
  const Shown shown = openAndCollect(env, &upgradeAsked);
  EXPECT_FALSE(upgradeAsked);
  EXPECT_EQ(shown.first, QStringLiteral("Impossibile aprire il Database \"%1\".").arg(path));
  EXPECT_TRUE(shown.detail.startsWith(QStringLiteral("Disco pieno: %1\n").arg(path))) << shown.detail.toStdString();
  EXPECT_FALSE(shown.detail.contains(QStringLiteral("danneggiato"))) << shown.detail.toStdString();
  EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();

  // Room again: the same file opens.
  disk->release();
  env.boxes.clear();
  EXPECT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Opened);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}
