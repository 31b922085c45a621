#include "gateway/uUpdateSwap.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QCryptographicHash>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>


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

// ------------------------------------------------------------ folders opened once

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }

 private:
  void reset() {
    if (m_fd < 0) return;
    const int saved = errno;
    ::close(m_fd);
    errno = saved;
    m_fd = -1;
  }
  int m_fd = -1;
};

// A folder inside `base`, opened as a folder and never through a link.
int openSubfolder(int base, const char* name) {
  return ::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folders below one base folder (the program's or the work folder),
// each opened once, part by part, without following a link, and kept open.
// Every step of a roll-back acts relative to the very folders that its
// check saw: a folder replaced by a link meanwhile is not followed, and a
// link on the way fails the check.
class Folders {
 public:
  explicit Folders(int base) : m_base(base) {}
  // The folder `rel` ("" for the base): its descriptor, or -1 with the
  // reason in err: ENOENT when a part is missing, another code when a part
  // is a link, not a folder, or cannot be opened.
  int open(const QString& rel, int& err) {
    err = 0;
    if (rel.isEmpty()) return m_base;
    auto it = m_known.find(rel);
    if (it == m_known.end()) {
      const qsizetype slash = rel.lastIndexOf(u'/');
      int parentErr = 0;
      const int parent = open(slash < 0 ? QString() : rel.left(slash), parentErr);
      Entry e;
      if (parent < 0) {
        e.err = parentErr;
      } else {
        e.fd = Fd(openSubfolder(parent, enc(rel.mid(slash + 1)).constData()));
        if (!e.fd) e.err = errno;
      }
      it = m_known.emplace(rel, std::move(e)).first;
    }
    err = it->second.err;
    return it->second.fd.get();
  }

 private:
  struct Entry {
    Fd fd;
    int err = 0;
  };
  int m_base;
  std::map<QString, Entry> m_known;
};

// A file's place: the folder that holds it (opened) and its name there.
struct Place {
  int folder = -1;
  int err = 0;  // why the folder could not be opened; ENOENT when it is missing
  QByteArray leaf;
};

Place placeOf(Folders& folders, const QString& name) {
  Place p;
  const qsizetype slash = name.lastIndexOf(u'/');
  p.folder = folders.open(slash < 0 ? QString() : name.left(slash), p.err);
  p.leaf = enc(name.mid(slash + 1));
  return p;
}

// 1 when something stands in the place (a link is not followed), 0 when
// nothing does (its folder missing too), -1 when that cannot be told
// safely (a link or a file on the way, a folder that cannot be read).
int standing(const Place& p) {
  if (p.folder < 0) return p.err == ENOENT ? 0 : -1;
  struct stat st {};
  if (::fstatat(p.folder, p.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
  return errno == ENOENT ? 0 : -1;
}

QByteArray digestOf(int fd) {
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return QByteArray();
  QCryptographicHash h(QCryptographicHash::Sha256);
  if (!h.addData(&f)) return QByteArray();
  return h.result();
}

// The program's folder and its work folder, opened once.
struct Site {
  Paths paths;
  Fd app, work;
  explicit Site(const QString& appFolder) : paths(appFolder) {}
};

enum class Opened {
  None,        // no work folder (or no program folder)
  Ready,       // both open; the work folder is a folder of the program's folder
  NotAFolder,  // the work folder is a link or not a folder: never used
  Unreadable,  // the work folder cannot be opened
};

Opened openSite(Site& s) {
  s.app = Fd(::open(enc(s.paths.app).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s.app) return Opened::None;
  struct stat st {};
  if (::fstatat(s.app.get(), UPDATE_WORK_FOLDER, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Opened::None : Opened::Unreadable;
  if (!S_ISDIR(st.st_mode)) return Opened::NotAFolder;
  s.work = Fd(openSubfolder(s.app.get(), UPDATE_WORK_FOLDER));
  if (!s.work) return errno == ELOOP || errno == ENOTDIR ? Opened::NotAFolder : Opened::Unreadable;
  return Opened::Ready;
}

bool standsIn(int folder, const char* name) {
  struct stat st {};
  return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Whether the folder can be searched for its entries: a folder of another
// user without that right may hold an open journal that cannot be seen.
bool searchable(int folder) { return ::faccessat(folder, ".", R_OK | X_OK, AT_EACCESS) == 0; }

// Removes what the folder holds; a link goes as an entry of its own, what
// it leads to is never touched.
bool emptyFolder(int folder, int depth = 0) {
  if (depth > 200) return false;
  const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* d = copy < 0 ? nullptr : ::fdopendir(copy);
  if (!d) {
    if (copy >= 0) ::close(copy);
    return false;
  }
  QList<QByteArray> names;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names << QByteArray(e->d_name);
  }
  ::closedir(d);
  bool ok = true;
  for (const QByteArray& name : names) {
    if (::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      ok = false;
      continue;
    }
    const Fd sub(openSubfolder(folder, name.constData()));
    if (!sub || !emptyFolder(sub.get(), depth + 1) || ::unlinkat(folder, name.constData(), AT_REMOVEDIR) != 0)
      ok = false;
  }
  return ok;
}

const char* const kJournalName = "swap.journal";
const char* const kFinishedName = "swap.finished";

// False when the journal is not one that the program wrote whole (cut
// short, empty, a line of another kind, a file named twice); a name that
// could lead out of the program's folder makes it unreadable too.
bool readJournal(const Site& s, Journal& j) {
  j = Journal();
  const Fd fd(::openat(s.work.get(), kJournalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kJournalMaxBytes) return false;
  QFile f;
  if (!f.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return false;
  const QByteArray all = f.read(kJournalMaxBytes + 1);
  if (all.size() > kJournalMaxBytes || !all.endsWith("\nend\n")) return false;
  QList<QByteArray> lines = all.split('\n');
  lines.removeLast();  // after the last line break
  lines.removeLast();  // "end"
  if (lines.isEmpty() || (lines.first() != kJournalHeader && lines.first() != kJournalHeaderV1)) return false;
  const bool withDigests = lines.first() == kJournalHeader;
  // The swap records each file once: a file named twice would be put back
  // by one line and removed by the other.
  QSet<QString> files;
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
    if (kind == "folder") {
      j.folders << e.name;
    } else {
      if (files.contains(e.name)) return false;
      files.insert(e.name);
      j.files.append(e);
    }
  }
  return true;
}

// A regular file (a link is not followed) of that size and digest; any
// regular file when the journal recorded no digest.
bool holds(const Place& p, const Journal::Entry& e) {
  if (p.folder < 0) return false;
  const Fd fd(::openat(p.folder, p.leaf.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (e.sha256.isEmpty()) return true;
  return st.st_size == e.size && digestOf(fd.get()) == e.sha256;
}

// Checks, before anything is touched, that the journal describes the
// folder as it is, so that the roll-back never removes or overwrites a file
// of the previous release and never acts outside the program's folder:
//   every place: each folder on its way, in the program's folder and in
//            the work folder, is a folder and not a link (or is missing);
//   replace: the copy in old/ is the installed file (size and digest); with
//            no copy, the installed file is back in its place already;
//   add:     no copy in old/ (a copy means an installed file stood there);
//            a file in its place is the new one: moved from the staging
//            folder, and of its size and digest.
// False with the name of the first file that does not match.
bool journalMatchesFolder(Folders& app, Folders& work, const Journal& j, QString& mismatch) {
  for (const QString& folder : j.folders) {
    int err = 0;
    if (app.open(folder, err) < 0 && err != ENOENT) {
      mismatch = folder;
      return false;
    }
  }
  for (const Journal::Entry& e : j.files) {
    const Place target = placeOf(app, e.name);
    const Place backup = placeOf(work, QStringLiteral("old/") + e.name);
    const int t = standing(target), b = standing(backup), n = standing(placeOf(work, QStringLiteral("new/") + e.name));
    bool ok = t >= 0 && b >= 0 && n >= 0;
    if (ok && e.replaces)
      ok = b == 1 ? holds(backup, e) : holds(target, e);
    else if (ok)
      ok = b == 0 && (t == 0 || (n == 0 && holds(target, e)));
    if (!ok) {
      mismatch = e.name;
      return false;
    }
  }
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
// A work folder (or the program's folder) that cannot be read may hold an
// interrupted swap: the program's files may then be of two releases, and
// only someone with the right to read it can tell.
QString cannotRead(const Paths& p, const QString& folder) {
  return QStringLiteral("Impossibile leggere la cartella %1: non si può sapere se contiene un aggiornamento del "
                        "programma interrotto, e i file della cartella %2 potrebbero essere in parte della versione "
                        "precedente e in parte di quella nuova; nulla è stato modificato.\rAvviare il programma "
                        "con un utente che possa leggere e modificare la cartella %3, poi riprovare.")
      .arg(folder, p.app, p.work);
}
QString unreadable(const Paths& p, const QString& journal) {
  return damaged(p, QStringLiteral("il registro dell'aggiornamento %1 è danneggiato").arg(journal));
}
QString notMatching(const Paths& p, const QString& journal, const QString& name) {
  return damaged(p, QStringLiteral("il registro dell'aggiornamento %1 non corrisponde al file %2").arg(journal, name));
}
QString notAFolder(const Paths& p) {
  return QStringLiteral("La cartella degli aggiornamenti del programma %1 non è una cartella ma un collegamento o un "
                        "file: non è stata né usata né modificata.\rRimuovere %1 (un collegamento si rimuove senza "
                        "toccare la cartella a cui rimanda), poi riprovare.")
      .arg(p.work);
}
QString journalKept(const Paths& p) {
  return QStringLiteral("I file precedenti del programma nella cartella %1 sono stati ripristinati, ma non è stato "
                        "possibile cancellare il registro dell'aggiornamento %2.\rCancellare la cartella %3 (occorre "
                        "il permesso di modificarla), poi avviare di nuovo il programma.")
      .arg(p.app, p.journal, p.work);
}

// The marker (when one is given) goes first, so that a kill meanwhile
// leaves only what the next start removes; then the work folder. False
// when the marker stays.
bool removeMarker(const Site& s, const char* marker, const TUpdateStepHook& step) {
  if (::unlinkat(s.work.get(), marker, 0) != 0 && errno != ENOENT) return false;
  ::fsync(s.work.get());
  if (step) step();
  return true;
}
bool removeWork(const Site& s) {
  emptyFolder(s.work.get());
  if (::unlinkat(s.app.get(), UPDATE_WORK_FOLDER, AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
  ::fsync(s.app.get());
  return true;
}

// Checks the journal against the folder, then puts the installed release
// back as it describes it, acting only through the folders that the check
// opened. Every step can run again after a kill: a file already back has
// no copy in old/ any more, an added file already gone is not there to
// remove, a folder already removed is not there either.
TUpdateRecovery rollBack(const Site& s, const Journal& j, QString& error, const TUpdateStepHook& step) {
  const Paths& p = s.paths;
  Folders app(s.app.get()), work(s.work.get());
  QString mismatch;
  if (!journalMatchesFolder(app, work, j, mismatch)) {
    error = notMatching(p, p.journal, mismatch);
    return TUpdateRecovery::Damaged;
  }
  QStringList failed;
  QSet<int> touched;
  for (qsizetype i = j.files.size() - 1; i >= 0; --i) {
    const Journal::Entry& e = j.files[i];
    const Place target = placeOf(app, e.name);
    if (e.replaces) {
      const Place backup = placeOf(work, QStringLiteral("old/") + e.name);
      const int kept = standing(backup);
      if (kept == 0) continue;
      if (kept < 0 || target.folder < 0 ||
          ::renameat(backup.folder, backup.leaf.constData(), target.folder, target.leaf.constData()) != 0) {
        failed << e.name;
        continue;
      }
    } else if (target.folder < 0) {
      continue;
    } else if (::unlinkat(target.folder, target.leaf.constData(), 0) != 0) {
      if (errno != ENOENT) failed << e.name;
      continue;
    }
    touched.insert(target.folder);
    if (step) step();
  }
  // A folder that holds something the update did not put there stays, and
  // so does anything that stands in a folder's place now.
  for (qsizetype i = j.folders.size() - 1; i >= 0; --i) {
    const Place folder = placeOf(app, j.folders[i]);
    if (folder.folder < 0 || ::unlinkat(folder.folder, folder.leaf.constData(), AT_REMOVEDIR) != 0) continue;
    touched.insert(folder.folder);
    if (step) step();
  }
  if (!failed.isEmpty()) {
    error = QStringLiteral("Impossibile ripristinare i file precedenti del programma (%1): il ripristino sarà "
                           "ritentato al prossimo avvio.")
                .arg(failed.mid(0, 5).join(QStringLiteral(", ")));
    return TUpdateRecovery::Failed;
  }
  for (int fd : touched) ::fsync(fd);
  // A journal that stays would roll back again at every start.
  if (!removeMarker(s, kJournalName, step)) {
    error = journalKept(p);
    return TUpdateRecovery::JournalKept;
  }
  removeWork(s);
  return TUpdateRecovery::RolledBack;
}

// Opens the work folder for a roll-back or a completion; false, with the
// status to report (Nothing when there is none) and its message, when it
// cannot be used.
bool openForRecovery(Site& s, TUpdateRecovery& status, QString& error) {
  switch (openSite(s)) {
    case Opened::Ready:
      return true;
    case Opened::None:
      status = TUpdateRecovery::Nothing;
      return false;
    case Opened::NotAFolder:
      status = TUpdateRecovery::NotAFolder;
      error = notAFolder(s.paths);
      return false;
    case Opened::Unreadable:
      break;
  }
  status = TUpdateRecovery::Damaged;
  error = cannotRead(s.paths, s.paths.work);
  return false;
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

  // Everything is checked before anything of the program changes: the
  // work folder is a folder of the program's folder, and no folder on the
  // way to a listed place is a link, as the roll-back requires.
  Site site(appFolder);
  switch (openSite(site)) {
    case Opened::Ready:
      break;
    case Opened::NotAFolder:
      error = notAFolder(p);
      return false;
    default:
      error = QStringLiteral("Impossibile aprire la cartella %1: aggiornamento annullato.").arg(p.work);
      return false;
  }
  Folders installed(site.app.get());
  Journal j;
  QList<mode_t> modes;
  QSet<QString> planned;
  for (const TUpdateFile& entry : files) {
    const QString target = p.target(entry.Name);
    struct stat st {};
    if (!IsSafeUpdateName(entry.Name) || ::lstat(enc(p.stage + entry.Name).constData(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      error = failedOn(entry.Name);
      return false;
    }
    const QStringList parts = entry.Name.split(u'/');
    for (qsizetype k = 1; k < parts.size(); ++k) {
      const QString folder = parts.mid(0, k).join(u'/');
      if (planned.contains(folder)) continue;
      int err = 0;
      if (installed.open(folder, err) >= 0) continue;
      if (err != ENOENT) {
        error = failedOn(entry.Name);
        return false;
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
    const Place place = placeOf(installed, entry.Name);
    if (place.folder >= 0 && ::fstatat(place.folder, place.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISREG(st.st_mode)) {
        error = failedOn(entry.Name);
        return false;
      }
      // The new file takes the permissions of the one it replaces.
      e.replaces = true;
      mode = st.st_mode & 07777;
      recorded = target;
    } else if ((place.folder >= 0 ? errno : place.err) != ENOENT || planned.contains(entry.Name)) {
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
    if (rollBack(site, j, undoError, {}) != TUpdateRecovery::RolledBack)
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
  Site s(appFolder);
  if (openSite(s) == Opened::Ready && removeMarker(s, kFinishedName, {})) removeWork(s);
}

bool UndoUpdateSwap(const QString& appFolder, QString& error, const TUpdateStepHook& afterStep) {
  Site s(appFolder);
  error.clear();
  TUpdateRecovery status = TUpdateRecovery::Nothing;
  if (!openForRecovery(s, status, error)) {
    if (error.isEmpty()) error = unreadable(s.paths, s.paths.journal);
    return false;
  }
  // Open again: a kill from here on rolls back at the next start.
  if (standsIn(s.work.get(), kFinishedName) && ::renameat(s.work.get(), kFinishedName, s.work.get(), kJournalName) == 0)
    ::fsync(s.work.get());
  Journal j;
  if (!readJournal(s, j)) {
    error = unreadable(s.paths, s.paths.journal);
    return false;
  }
  return rollBack(s, j, error, afterStep) == TUpdateRecovery::RolledBack;
}

TUpdateRecovery RecoverUpdateFolder(const QString& appFolder, QString& error, const TUpdateStepHook& afterStep) {
  error.clear();
  Site s(appFolder);
  TUpdateRecovery status = TUpdateRecovery::Nothing;
  if (!openForRecovery(s, status, error)) return status;
  if (!searchable(s.work.get())) {
    error = cannotRead(s.paths, s.paths.work);
    return TUpdateRecovery::Damaged;
  }
  if (standsIn(s.work.get(), kFinishedName)) {
    if (!removeMarker(s, kFinishedName, afterStep) || !removeWork(s)) {
      error = cannotRemove(s.paths);
      return TUpdateRecovery::NotRemoved;
    }
    return TUpdateRecovery::Completed;
  }
  if (standsIn(s.work.get(), kJournalName)) {
    // A journal that does not read whole, or that does not describe the
    // folder as it is, cannot tell which file belongs to which release:
    // acting on it could remove a file of the previous release or leave a
    // mix, so nothing is touched.
    Journal j;
    if (!readJournal(s, j)) {
      error = unreadable(s.paths, s.paths.journal);
      return TUpdateRecovery::Damaged;
    }
    return rollBack(s, j, error, afterStep);
  }
  // A download cut short, or what a finished run left: nothing of the
  // program's own files depends on it.
  if (!removeWork(s)) {
    error = cannotRemove(s.paths);
    return TUpdateRecovery::NotRemoved;
  }
  return TUpdateRecovery::Cleaned;
}

TUpdateRecovery RecoverProgramUpdate(const QString& appFolder, QString& error) {
  error.clear();
  if (!present(Paths(appFolder).work)) return TUpdateRecovery::Nothing;
  const TUpdateFolderLock lock(appFolder);
  if (!lock.Held()) {
    // Another copy holds the lock, or the program's folder cannot be
    // opened: then nobody here can tell what the work folder holds.
    if (::access(enc(appFolder).constData(), R_OK | X_OK) == 0) return TUpdateRecovery::Busy;
    const Paths p(appFolder);
    error = cannotRead(p, p.app);
    return TUpdateRecovery::Damaged;
  }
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
