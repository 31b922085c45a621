#include "gateway/uUpdateSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FilePaths.h"

namespace {

// Version 2 records the size and digest of each file the roll-back would
// put back or remove; a journal of version 1 (written by an earlier release
// of the program, which may be the one that was swapping) has none and is
// still rolled back, with the checks that need no digest.
const QByteArray kJournalHeader = "QORP-SWAP 2";
const QByteArray kJournalHeaderV1 = "QORP-SWAP 1";
// A journal names at most as many files as a control file, each with a
// name of a few parts: far below this.
constexpr qint64 kJournalMaxBytes = 64LL * 1024 * 1024;

// The places in the work folder.
struct Paths {
  QString app, work, stage, old, journal, finished, journalTemp, copyTemp;
  explicit Paths(const QString& appFolder) {
    app = QDir::cleanPath(QDir(appFolder).absolutePath());
    work = app + u'/' + QLatin1String(UPDATE_WORK_FOLDER);
    stage = work + QStringLiteral("/new/");
    old = work + QStringLiteral("/old/");
    journal = work + QStringLiteral("/swap.journal");
    finished = work + QStringLiteral("/swap.finished");
    journalTemp = work + QStringLiteral("/swap.journal.part");
    copyTemp = work + QStringLiteral("/copy.part");
  }
  QString target(const QString& name) const { return app + u'/' + name; }
};

struct Journal {
  QStringList folders;  // created by the swap, parents first
  struct Entry {
    QString name;
    bool replaces = false;  // an installed file was in its place, kept in old/
    // The installed file (replace) or the new file (add): what the roll-back
    // puts back or removes. Size -1 and no digest in a journal of version 1.
    qint64 size = -1;
    QByteArray sha256;
  };
  QList<Entry> files;
};

QByteArray enc(const QString& path) { return QFile::encodeName(path); }

bool present(const QString& path) {
  struct stat st {};
  return ::lstat(enc(path).constData(), &st) == 0;
}

// Flushes a file or a folder (its entries) to the disk.
bool syncPath(const QString& path) {
  const int fd = ::open(enc(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void syncFolders(const QSet<QString>& folders) {
  for (const QString& f : folders) syncPath(f);
}

bool writeAll(int fd, const char* data, qint64 size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= n;
  }
  return true;
}

// The file appears whole under its name or not at all, and stays there
// after a power cut.
bool writeDurably(const QString& path, const QString& temp, const QByteArray& bytes) {
  const QByteArray t = enc(temp);
  const int fd = ::open(t.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = writeAll(fd, bytes.constData(), bytes.size()) && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !written || ::rename(t.constData(), enc(path).constData()) != 0) {
    ::unlink(t.constData());
    return false;
  }
  return syncPath(QFileInfo(path).absolutePath());
}

// A copy of an installed file, for a file system without hard links; whole
// under its name or not at all.
bool copyDurably(const QString& from, const QString& to, const QString& temp, mode_t mode) {
  const int in = ::open(enc(from).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const QByteArray t = enc(temp);
  const int out = ::open(t.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!writeAll(out, buf, n)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ok && ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  if (::close(out) != 0 || !ok || ::rename(t.constData(), enc(to).constData()) != 0) {
    ::unlink(t.constData());
    return false;
  }
  return true;
}

QByteArray journalText(const Journal& j) {
  QByteArray text = kJournalHeader + '\n';
  for (const QString& f : j.folders) text += "folder " + f.toUtf8() + '\n';
  for (const Journal::Entry& e : j.files)
    text += (e.replaces ? "replace " : "add ") + QByteArray::number(e.size) + ' ' + e.sha256.toHex() + ' ' +
            e.name.toUtf8() + '\n';
  return text + "end\n";
}

// The size and digest of a journal line of version 2 ("<size> <sha256>
// <name>"); false when they do not read.
bool readSizeAndDigest(QByteArray& rest, Journal::Entry& e) {
  const qsizetype s1 = rest.indexOf(' ');
  const qsizetype s2 = s1 < 0 ? -1 : rest.indexOf(' ', s1 + 1);
  if (s1 <= 0 || s1 > 15 || s2 != s1 + 65) return false;
  const QByteArray size = rest.left(s1), hex = rest.mid(s1 + 1, 64);
  for (char c : size)
    if (c < '0' || c > '9') return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  e.size = size.toLongLong();
  e.sha256 = QByteArray::fromHex(hex);
  rest = rest.mid(s2 + 1);
  return true;
}

// False when the journal is not one that the program wrote whole (cut
// short, empty, a line of another kind); a name that could lead out of the
// program's folder makes it unreadable too.
bool readJournal(const QString& path, Journal& j) {
  j = Journal();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly) || f.size() > kJournalMaxBytes) return false;
  const QByteArray all = f.readAll();
  if (!all.endsWith("\nend\n")) return false;
  QList<QByteArray> lines = all.split('\n');
  lines.removeLast();  // after the last line break
  lines.removeLast();  // "end"
  if (lines.isEmpty() || (lines.first() != kJournalHeader && lines.first() != kJournalHeaderV1)) return false;
  const bool withDigests = lines.first() == kJournalHeader;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype space = line.indexOf(' ');
    if (space < 0) return false;
    const QByteArray kind = line.left(space);
    QByteArray raw = line.mid(space + 1);
    Journal::Entry e;
    if (kind == "replace" || kind == "add") {
      e.replaces = kind == "replace";
      if (withDigests && !readSizeAndDigest(raw, e)) return false;
    } else if (kind != "folder") {
      return false;
    }
    e.name = QString::fromUtf8(raw);
    if (e.name.toUtf8() != raw || !IsSafeUpdateName(e.name)) return false;
    if (kind == "folder")
      j.folders << e.name;
    else
      j.files.append(e);
  }
  return true;
}

// A regular file (links not followed) of that size and digest; any regular
// file when the journal recorded no digest.
bool holds(const QString& path, const Journal::Entry& e) {
  struct stat st {};
  if (::lstat(enc(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (e.sha256.isEmpty()) return true;
  return st.st_size == e.size && FileSha256(path) == e.sha256;
}

// Checks, before anything is touched, that the journal describes the
// folder as it is, so that the roll-back never removes or overwrites a file
// of the previous release and never acts outside the program's folder:
//   replace: the copy in old/ is the installed file (size and digest); with
//            no copy, the installed file is back in its place already;
//   add:     no copy in old/ (a copy means an installed file stood there);
//            a file in its place is the new one: moved from the staging
//            folder, and of its size and digest.
// False with the name of the first file that does not match.
bool journalMatchesFolder(const Paths& p, const Journal& j, QString& mismatch) {
  PathsInside inside(p.app);
  for (const QString& folder : j.folders) {
    if (inside.path(folder).isEmpty()) {
      mismatch = folder;
      return false;
    }
  }
  for (const Journal::Entry& e : j.files) {
    const QString target = inside.path(e.name);
    const QString backup = p.old + e.name;
    bool ok = !target.isEmpty();
    if (ok && e.replaces) {
      ok = present(backup) ? holds(backup, e) : holds(target, e);
    } else if (ok) {
      ok = !present(backup) && (!present(target) || (!present(p.stage + e.name) && holds(target, e)));
    }
    if (!ok) {
      mismatch = e.name;
      return false;
    }
  }
  return true;
}

// Puts the installed release back as the journal describes it. Every step
// can run again after a kill: a file already back has no copy in old/ any
// more, an added file already gone is not there to remove, a folder already
// removed is not there either.
bool rollBack(const Paths& p, const Journal& j, QString& error, const TUpdateStepHook& step) {
  QStringList failed;
  QSet<QString> touched;
  for (qsizetype i = j.files.size() - 1; i >= 0; --i) {
    const Journal::Entry& e = j.files[i];
    const QString target = p.target(e.name);
    const QByteArray t = enc(target);
    if (e.replaces) {
      const QString backup = p.old + e.name;
      if (!present(backup)) continue;
      if (::rename(enc(backup).constData(), t.constData()) != 0) {
        failed << e.name;
        continue;
      }
    } else if (::unlink(t.constData()) != 0) {
      if (errno != ENOENT) failed << e.name;
      continue;
    }
    touched.insert(QFileInfo(target).absolutePath());
    if (step) step();
  }
  // A folder that holds something the update did not put there stays.
  for (qsizetype i = j.folders.size() - 1; i >= 0; --i) {
    if (::rmdir(enc(p.target(j.folders[i])).constData()) != 0) continue;
    touched.insert(QFileInfo(p.target(j.folders[i])).absolutePath());
    if (step) step();
  }
  if (!failed.isEmpty()) {
    error = QStringLiteral("Impossibile ripristinare i file precedenti del programma (%1): il ripristino sarà "
                           "ritentato al prossimo avvio.")
                .arg(failed.mid(0, 5).join(QStringLiteral(", ")));
    return false;
  }
  syncFolders(touched);
  return true;
}

// The work folder goes; the journal first, so that a kill meanwhile leaves
// only what the next start removes.
bool discard(const Paths& p, const QString& marker, const TUpdateStepHook& step) {
  if (!marker.isEmpty()) {
    if (::unlink(enc(marker).constData()) != 0 && errno != ENOENT) return false;
    syncPath(p.work);
    if (step) step();
  }
  QDir(p.work).removeRecursively();
  return !present(p.work);
}

bool undo(const Paths& p, const Journal& j, QString& error, const TUpdateStepHook& step) {
  if (!rollBack(p, j, error, step)) return false;
  discard(p, p.journal, step);
  return true;
}

QString cannotRemove(const Paths& p) {
  return QStringLiteral("Impossibile rimuovere la cartella %1.").arg(p.work);
}

// Why an interrupted swap cannot be undone, and what the user can do: the
// folder may hold a mix of the two releases, and nothing was changed.
QString damaged(const Paths& p, const QString& why) {
  return QStringLiteral("Un aggiornamento del programma nella cartella %1 è stato interrotto e non si può "
                        "annullare: %2. I file della cartella potrebbero essere in parte della versione precedente "
                        "e in parte di quella nuova; la cartella non è stata modificata.\rReinstallare il "
                        "programma nella cartella %1, poi cancellare la cartella %3.")
      .arg(p.app, why, p.work);
}
QString unreadable(const Paths& p, const QString& journal) {
  return damaged(p, QStringLiteral("il registro dell'aggiornamento %1 è danneggiato").arg(journal));
}
QString notMatching(const Paths& p, const QString& journal, const QString& name) {
  return damaged(p, QStringLiteral("il registro dell'aggiornamento %1 non corrisponde al file %2").arg(journal, name));
}

// Reads the open journal and checks it against the folder; nothing is
// changed either way. False with the message when it cannot be trusted.
bool trustedJournal(const Paths& p, Journal& j, QString& error) {
  if (!readJournal(p.journal, j)) {
    error = unreadable(p, p.journal);
    return false;
  }
  QString mismatch;
  if (!journalMatchesFolder(p, j, mismatch)) {
    error = notMatching(p, p.journal, mismatch);
    return false;
  }
  return true;
}

}  // namespace

bool SwapInUpdate(const QString& appFolder, const QList<TUpdateFile>& files, QString& error,
                  const TUpdateStepHook& afterStep) {
  const Paths p(appFolder);
  auto step = [&] {
    if (afterStep) afterStep();
  };
  auto failedOn = [](const QString& name) {
    return QStringLiteral("Impossibile sostituire il file %1: ripristinati i file precedenti.").arg(name);
  };

  // Everything is checked before anything of the program changes.
  Journal j;
  QList<mode_t> modes;
  QSet<QString> planned;
  for (const TUpdateFile& entry : files) {
    const QString target = PathInside(p.app, entry.Name);
    struct stat st {};
    if (target.isEmpty() || ::lstat(enc(p.stage + entry.Name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
      error = failedOn(entry.Name);
      return false;
    }
    const QStringList parts = entry.Name.split(u'/');
    for (qsizetype k = 1; k < parts.size(); ++k) {
      const QString folder = parts.mid(0, k).join(u'/');
      if (planned.contains(folder)) continue;
      struct stat fs {};
      if (::stat(enc(p.target(folder)).constData(), &fs) == 0) {
        if (!S_ISDIR(fs.st_mode)) {
          error = failedOn(entry.Name);
          return false;
        }
        continue;
      }
      j.folders << folder;
      planned.insert(folder);
    }
    Journal::Entry e;
    e.name = entry.Name;
    mode_t mode = 0644;
    // The journal records what a roll-back puts back (the installed file)
    // or removes (the new file), so that it can check each before it acts.
    QString recorded = p.stage + entry.Name;
    if (::lstat(enc(target).constData(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) {
        error = failedOn(entry.Name);
        return false;
      }
      // The new file takes the permissions of the one it replaces.
      e.replaces = true;
      mode = st.st_mode & 07777;
      recorded = target;
    } else if (errno != ENOENT || planned.contains(entry.Name)) {
      error = failedOn(entry.Name);
      return false;
    }
    struct stat rs {};
    e.sha256 = FileSha256(recorded);
    if (e.sha256.isEmpty() || ::lstat(enc(recorded).constData(), &rs) != 0) {
      error = failedOn(entry.Name);
      return false;
    }
    e.size = rs.st_size;
    j.files.append(e);
    modes.append(mode);
  }
  for (qsizetype i = 0; i < j.files.size(); ++i) {
    if (::chmod(enc(p.stage + j.files[i].name).constData(), modes[i]) != 0) {
      error = failedOn(j.files[i].name);
      return false;
    }
  }

  // The journal is on the disk before the first change.
  if (!writeDurably(p.journal, p.journalTemp, journalText(j))) {
    error = QStringLiteral("Impossibile scrivere il registro dell'aggiornamento in %1: aggiornamento annullato.")
                .arg(p.work);
    return false;
  }
  step();

  auto abandon = [&](const QString& name) {
    QString undoError;
    error = failedOn(name);
    QString mismatch;
    if (!journalMatchesFolder(p, j, mismatch))
      error = QStringLiteral("Impossibile sostituire il file %1. %2").arg(name, notMatching(p, p.journal, mismatch));
    else if (!undo(p, j, undoError, {}))
      error = QStringLiteral("Impossibile sostituire il file %1. %2").arg(name, undoError);
    return false;
  };

  QSet<QString> targetFolders;
  for (const QString& folder : j.folders) {
    if (::mkdir(enc(p.target(folder)).constData(), 0755) != 0 && errno != EEXIST) return abandon(folder);
    targetFolders.insert(QFileInfo(p.target(folder)).absolutePath());
    step();
  }

  // Every installed file that is replaced is kept in old/ before any new
  // file takes a place, so that a roll-back never misses one.
  QSet<QString> backupFolders;
  for (qsizetype i = 0; i < j.files.size(); ++i) {
    const Journal::Entry& e = j.files[i];
    if (!e.replaces) continue;
    const QString target = p.target(e.name), backup = p.old + e.name;
    const QString folder = QFileInfo(backup).absolutePath();
    if (!QDir().mkpath(folder)) return abandon(e.name);
    const QByteArray b = enc(backup);
    ::unlink(b.constData());
    if (::link(enc(target).constData(), b.constData()) != 0 && !copyDurably(target, backup, p.copyTemp, modes[i]))
      return abandon(e.name);
    backupFolders.insert(folder);
    step();
  }
  syncFolders(backupFolders);

  for (const Journal::Entry& e : j.files) {
    const QString target = p.target(e.name);
    if (::rename(enc(p.stage + e.name).constData(), enc(target).constData()) != 0) return abandon(e.name);
    targetFolders.insert(QFileInfo(target).absolutePath());
    step();
  }
  syncFolders(targetFolders);

  // Every new file is in place: from here on the next start keeps them.
  if (::rename(enc(p.journal).constData(), enc(p.finished).constData()) != 0) return abandon(j.files.isEmpty() ? p.journal : j.files.last().name);
  syncPath(p.work);
  step();
  return true;
}

void CompleteUpdateSwap(const QString& appFolder) {
  const Paths p(appFolder);
  discard(p, p.finished, {});
}

bool UndoUpdateSwap(const QString& appFolder, QString& error, const TUpdateStepHook& afterStep) {
  const Paths p(appFolder);
  Journal j;
  // Open again: a kill from here on rolls back at the next start.
  if (present(p.finished) && ::rename(enc(p.finished).constData(), enc(p.journal).constData()) == 0)
    syncPath(p.work);
  if (!trustedJournal(p, j, error)) return false;
  return undo(p, j, error, afterStep);
}

TUpdateRecovery RecoverUpdateFolder(const QString& appFolder, QString& error, const TUpdateStepHook& afterStep) {
  const Paths p(appFolder);
  error.clear();
  if (!present(p.work)) return TUpdateRecovery::Nothing;
  if (present(p.finished)) {
    if (!discard(p, p.finished, afterStep)) {
      error = cannotRemove(p);
      return TUpdateRecovery::NotRemoved;
    }
    return TUpdateRecovery::Completed;
  }
  if (present(p.journal)) {
    // A journal that does not read whole, or that does not describe the
    // folder as it is, cannot tell which file belongs to which release:
    // acting on it could remove a file of the previous release or leave a
    // mix, so nothing is touched.
    Journal j;
    if (!trustedJournal(p, j, error)) return TUpdateRecovery::Damaged;
    if (!undo(p, j, error, afterStep)) return TUpdateRecovery::Failed;
    return TUpdateRecovery::RolledBack;
  }
  // A download cut short, or what a finished run left: nothing of the
  // program's own files depends on it.
  if (!discard(p, QString(), afterStep)) {
    error = cannotRemove(p);
    return TUpdateRecovery::NotRemoved;
  }
  return TUpdateRecovery::Cleaned;
}

TUpdateRecovery RecoverProgramUpdate(const QString& appFolder, QString& error) {
  error.clear();
  if (!present(Paths(appFolder).work)) return TUpdateRecovery::Nothing;
  const TUpdateFolderLock lock(appFolder);
  if (!lock.Held()) return TUpdateRecovery::Busy;
  return RecoverUpdateFolder(appFolder, error);
}

TUpdateFolderLock::TUpdateFolderLock(const QString& appFolder) {
  m_fd = ::open(enc(appFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

TUpdateFolderLock::~TUpdateFolderLock() {
  if (m_fd >= 0) ::close(m_fd);
}
