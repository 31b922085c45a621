#include "platform/db/FbFileCheck.h"

#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <dirent.h>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <QtEndian>
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "platform/IoErrors.h"

namespace db {

namespace {

// The page layout of the engine's on-disk structure 12: every page begins
// with its type (one byte) and, at byte 12, its number (little-endian); the
// header page (page 0) holds the page size at byte 16 and the structure
// version at byte 18, whose high bit marks the engine's files.
constexpr unsigned char kHeaderPageType = 1;
constexpr unsigned char kPageInventoryType = 2;
// Types 0 (a page not in use yet, zeros) to 10; anything above was never
// written by the engine.
constexpr unsigned char kLastPageType = 10;
constexpr quint16 kOdsFirebirdFlag = 0x8000;
constexpr quint16 kOdsMajor = 12;
constexpr qint64 kPageSizes[] = {1024, 2048, 4096, 8192, 16384, 32768};

bool knownPageSize(qint64 size) {
  for (qint64 ps : kPageSizes)
    if (size == ps) return true;
  return false;
}

class ReadOnlyFile {
 public:
  // Never waits: a pipe or a device put where the file should be opens at
  // once (and is then no regular file).
  explicit ReadOnlyFile(const QString& path)
      : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~ReadOnlyFile() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool isOpen() const { return m_fd >= 0; }
  // The size of a regular file; -1 for anything else.
  qint64 size() const {
    struct stat st {};
    return ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : -1;
  }
  bool read(qint64 offset, void* into, size_t count) const {
    return ::pread(m_fd, into, count, off_t(offset)) == ssize_t(count);
  }

 private:
  int m_fd;
};

QString bytes(qint64 n) { return QString::number(n); }

}  // namespace

QString NotARegularFile(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
    // Links that lead back to themselves: the engine would follow them
    // without end.
    return errno == ELOOP ? QStringLiteral("un collegamento che rimanda a se stesso") : QString();
  }
  if (S_ISREG(st.st_mode)) return QString();
  if (S_ISDIR(st.st_mode)) return QStringLiteral("una cartella");
  if (S_ISFIFO(st.st_mode)) return QStringLiteral("una pipe (FIFO)");
  if (S_ISSOCK(st.st_mode)) return QStringLiteral("un socket");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return QStringLiteral("un dispositivo");
  return QStringLiteral("un oggetto che non \u00E8 un file");
}

QString DatabaseFileDamage(const QString& path) {
  ReadOnlyFile f(path);
  if (!f.isOpen()) return QString();
  const qint64 size = f.size();
  if (size < 0) return QString();
  unsigned char head[20] = {};
  qint64 pageSize = 0;
  if (f.read(0, head, sizeof head) && head[0] == kHeaderPageType) {
    const qint64 ps = qFromLittleEndian<quint16>(head + 16);
    const quint16 ods = qFromLittleEndian<quint16>(head + 18);
    if (knownPageSize(ps) && (ods & kOdsFirebirdFlag) != 0) {
      // Another version of the engine's format: the engine itself says so.
      if ((ods & ~kOdsFirebirdFlag) != kOdsMajor) return QString();
      pageSize = ps;
    }
  }
  if (pageSize == 0) {
    // No header of the engine: still the engine's file, with its header
    // lost, when a first page inventory page (type 2, numbered 1) stands
    // where one of the page sizes puts it.
    for (qint64 ps : kPageSizes) {
      unsigned char page[16] = {};
      if (size < 2 * ps || !f.read(ps, page, sizeof page)) continue;
      if (page[0] == kPageInventoryType && qFromLittleEndian<quint32>(page + 12) == 1)
        return QStringLiteral("la pagina di intestazione (pagina 0) \u00E8 persa o guasta");
    }
    return QString();
  }
  if (size < pageSize)
    return QStringLiteral("il file (%1 byte) \u00E8 pi\u00F9 corto della sua pagina di intestazione (%2 byte)")
        .arg(bytes(size), bytes(pageSize));
  // Whole pages only: a part of a page after them is none of the engine's.
  const qint64 pages = size / pageSize;
  if (pages < 2) return QStringLiteral("il file non ha pagine dopo quella di intestazione");
  unsigned char type = 0;
  if (!f.read(pageSize, &type, 1)) return QString();
  if (type != kPageInventoryType)
    return QStringLiteral("la pagina 1 non \u00E8 l'inventario delle pagine (tipo %1)").arg(int(type));
  // The last whole page: one read, whatever the size. The pages between are
  // the engine's to judge when it meets them.
  const qint64 last = pages - 1;
  if (last > 1) {
    if (!f.read(last * pageSize, &type, 1)) return QString();
    if (type > kLastPageType)
      return QStringLiteral("la pagina %1 \u00E8 di un tipo sconosciuto (%2)").arg(bytes(last)).arg(int(type));
  }
  return QString();
}

namespace {

// Where the header page keeps what an opening moves on: the page's write
// count and change number (bytes 4 to 11), the oldest interesting, oldest
// active and next transaction (28 to 39), the next attachment (52 to 55)
// and the oldest snapshot (72 to 75).
constexpr qint64 kNextTransactionAt = 36;
constexpr qint64 kPagesRelationAt = 20;
bool headerCounterByte(qint64 at) {
  return (at >= 4 && at < 12) || (at >= 28 && at < 40) || (at >= 52 && at < 56) || (at >= 72 && at < 76);
}

// A transaction inventory page: after the page's own 16 bytes and the next
// inventory page's number, two bits per transaction.
constexpr qint64 kTipBitsAt = 20;
constexpr unsigned char kTipPageType = 3;
qint64 transactionsPerTip(qint64 pageSize) { return (pageSize - kTipBitsAt) * 4; }

// The pages of the relation of pages (relation 0), found from the pointer
// page that the header names: pointer pages hold, from byte 32, the numbers
// of their data pages (count at byte 24, next pointer page at byte 20).
// Data pages hold, from byte 24, the offset and length of each record
// (count at byte 22, the relation at byte 20); a record is a 13-byte header
// (flags at byte 10) and its run-length compressed row: a positive byte n,
// n bytes as they are; a negative one, the next byte -n times. A row of
// the relation of pages holds the page number at byte 4, the relation at
// byte 8, the sequence at byte 12 and the page type at byte 16. The
// inventory page of the given sequence, or -1.
qint64 findTipPage(const ReadOnlyFile& f, qint64 pageSize, qint64 pointerPage, quint32 wantedSequence) {
  QByteArray page(int(pageSize), '\0');
  const auto at16 = [&](int i) { return qFromLittleEndian<quint16>(page.constData() + i); };
  const auto at32 = [&](int i) { return qFromLittleEndian<quint32>(page.constData() + i); };
  std::vector<quint32> dataPages;
  // A bounded walk: a broken chain ends it.
  for (int hops = 0; pointerPage > 0 && hops < 64; ++hops) {
    if (!f.read(pointerPage * pageSize, page.data(), size_t(pageSize)) || quint8(page[0]) != 4) return -1;
    const int count = at16(24);
    for (int i = 0; i < count && 32 + 4 * i + 4 <= pageSize; ++i) dataPages.push_back(at32(32 + 4 * i));
    pointerPage = at32(20);
  }
  for (quint32 dp : dataPages) {
    if (dp == 0 || !f.read(qint64(dp) * pageSize, page.data(), size_t(pageSize)) || quint8(page[0]) != 5 ||
        at16(20) != 0)
      continue;
    const int count = at16(22);
    for (int r = 0; r < count && 24 + 4 * r + 4 <= pageSize; ++r) {
      const int offset = at16(24 + 4 * r), length = at16(26 + 4 * r);
      if (length <= 13 || offset + length > pageSize || at16(offset + 10) != 0) continue;
      unsigned char row[18] = {};
      int n = 0;
      for (int i = offset + 13; i < offset + length && n < int(sizeof row);) {
        const int c = qint8(page[i++]);
        if (c > 0) {
          for (int k = 0; k < c && i < offset + length && n < int(sizeof row); ++k) row[n++] = quint8(page[i++]);
        } else if (c < 0 && i < offset + length) {
          const unsigned char b = quint8(page[i++]);
          for (int k = 0; k < -c && n < int(sizeof row); ++k) row[n++] = b;
        }
      }
      if (n < int(sizeof row)) continue;
      if (qFromLittleEndian<quint16>(row + 8) == 0 && qFromLittleEndian<quint16>(row + 16) == kTipPageType &&
          qFromLittleEndian<quint32>(row + 12) == wantedSequence)
        return qFromLittleEndian<quint32>(row + 4);
    }
  }
  return -1;
}

}  // namespace

QByteArray EngineLockFolderBytes() {
  const QByteArray set = qgetenv("FIREBIRD_LOCK");
  return set.isEmpty() ? QByteArray("/tmp/firebird") : set;
}

QString EngineLockFolder() { return QFile::decodeName(EngineLockFolderBytes()); }

bool IsEngineOwnFile(const QString& path) {
  const QFileInfo file(path);
  const QString folder = QFileInfo(EngineLockFolder()).canonicalFilePath();
  if (folder.isEmpty() || file.canonicalFilePath().isEmpty() ||
      QFileInfo(file.canonicalFilePath()).absolutePath() != folder)
    return false;
  const QString name = QFileInfo(file.canonicalFilePath()).fileName();
  if (name == QLatin1String("fb_init") || name == QLatin1String("fb_rename_guard")) return true;
  static const char* const kPrefixes[] = {"fb12_", "fb_lock_", "fb_event_", "fb_trace", "fb_snapshots_"};
  for (const char* prefix : kPrefixes)
    if (name.startsWith(QLatin1String(prefix))) return true;
  return false;
}

namespace {

bool onReadOnlyDisk(const QString& path) {
  struct statvfs fs {};
  return ::statvfs(QFile::encodeName(path).constData(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

QString noRoomFor(const QString& folder) {
  const QString shown = QDir::toNativeSeparators(folder);
  return QStringLiteral("nella cartella \"%1\", dove il motore del Database tiene i suoi file di lavoro, non c'\u00E8 "
                        "pi\u00F9 spazio.\n")
             .arg(shown) +
         DiskFullLine(shown);
}

// The ways the engine may name a path: as it was set, as an absolute path,
// and with its links resolved (each without "." and ".." steps or repeated
// and final slashes).
QStringList pathNames(const QString& path) {
  QStringList names{QDir::cleanPath(path), QDir::cleanPath(QFileInfo(path).absoluteFilePath())};
  const QString real = QFileInfo(path).canonicalFilePath();
  if (!real.isEmpty()) names << real;
  return names;
}

// The engine's folder, or the one of its files, that an argument of the
// engine's message is: one of `folders` itself, a file in it whose name is
// one of the engine's (they all start with "fb"), or the temporary name the
// engine gives the folder while it makes it. Empty for anything else (the
// database, above all, which may well lie under the same folder).
QString lockPathOf(const QString& argument, const QStringList& folders, bool makingFolder) {
  // Other arguments name what the engine was doing ("open", "read").
  if (!argument.contains(u'/') && !makingFolder) return QString();
  const QString path = QDir::cleanPath(argument);
  for (const QString& folder : folders) {
    if (path == folder) return folder;
    if (!path.startsWith(folder)) continue;
    const QString rest = path.mid(folder.size());
    if (rest.startsWith(QLatin1String("/fb")) && rest.indexOf(u'/', 1) < 0) return path;
    if (makingFolder && rest.startsWith(QLatin1String(".tmp.")) && !rest.contains(u'/')) return folder;
  }
  return QString();
}

}  // namespace

QString EngineLockFolderRoomTrouble(const QByteArray& lockFolder) {
  // What a start maps at once (its lock table is the largest, 1 MB) and
  // the pages it touches in it as its work grows.
  constexpr qint64 kRoomTheEngineNeeds = qint64(1) << 20;
  // The nearest folder that exists at or above it, by its bytes: a name
  // that is no UTF-8 must still be measured where it lies.
  QByteArray folder = lockFolder.isEmpty() ? QByteArray(".") : lockFolder;
  for (;;) {
    struct stat st {};
    if (::stat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode)) break;
    if (folder == "/" || folder == ".") return QString();  // nothing there to measure
    while (folder.size() > 1 && folder.endsWith('/')) folder.chop(1);
    const qsizetype slash = folder.lastIndexOf('/');
    folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : folder.left(slash);
  }
  struct statvfs fs {};
  if (::statvfs(folder.constData(), &fs) != 0 || (fs.f_flag & ST_RDONLY) != 0) return QString();
  // A file system that gives no size (ramfs, or tmpfs without a limit)
  // says nothing of its room.
  if (fs.f_blocks == 0) return QString();
  // Root may also use the blocks the file system keeps for it.
  const qint64 free = qint64(::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) * qint64(fs.f_frsize);
  if (free >= kRoomTheEngineNeeds) return QString();
  return noRoomFor(QDir::cleanPath(QDir(QFile::decodeName(folder)).absolutePath()));
}

QString EngineLockFolderRefusal(const FbError& e, const QString& databasePath, const QString& lockFolder) {
  const QStringList folders = pathNames(lockFolder);
  const QStringList database = pathNames(databasePath);
  QString named;
  // The engine's refusal of a folder it could not make or enter for its
  // files, which names it by the temporary name it makes it under.
  constexpr long long kLockFolderAccess = 335544992;
  const bool makingFolder = e.hasCode(kLockFolderAccess);
  for (const QString& text : e.texts()) {
    named = lockPathOf(text, folders, makingFolder);
    if (!named.isEmpty() && !database.contains(named)) break;
    named.clear();
  }
  if (named.isEmpty()) return QString();
  // The folder as the user set it, made absolute: the name they know.
  const QString folder = folders[1];
  const QString shown = QDir::toNativeSeparators(folder);
  const QByteArray path = QFile::encodeName(folder);
  const int error = e.systemError();
  const QString permissions = QStringLiteral(
      " (permessi): la cartella e i suoi file devono poter essere letti e scritti da ogni utente del programma.");
  const QString usingFolder =
      QStringLiteral("il motore del Database non pu\u00F2 usare la cartella \"%1\", dove tiene i suoi file di lavoro")
          .arg(shown);
  const QString cannotKeepThem =
      QStringLiteral("il motore del Database non pu\u00F2 tenere i suoi file di lavoro in \"%1\": ").arg(shown);
  struct stat st {};
  const bool exists = ::stat(path.constData(), &st) == 0;
  const int statError = exists ? 0 : errno;
  if (exists && !S_ISDIR(st.st_mode))
    return cannotKeepThem + QStringLiteral("non \u00E8 una cartella.");
  if (statError == EACCES)
    return usingFolder + QStringLiteral(" (permessi): questo utente non pu\u00F2 entrare nelle cartelle che la "
                                        "contengono.");
  if (statError == ENOTDIR) {
    QFileInfo above(QFileInfo(folder).absolutePath());
    while (!above.isRoot() && !above.isFile()) above = QFileInfo(above.absolutePath());
    return cannotKeepThem +
           QStringLiteral("\"%1\" non \u00E8 una cartella.").arg(QDir::toNativeSeparators(above.absoluteFilePath()));
  }
  if (!exists) {
    // The engine makes its folder, but not the folders above it.
    const QFileInfo info(folder);
    if (info.isSymLink())
      return cannotKeepThem + QStringLiteral("\u00E8 un collegamento a \"%1\", che non esiste.")
                                  .arg(QDir::toNativeSeparators(info.symLinkTarget()));
    const QString parent = info.absolutePath();
    const QString cannotMake =
        QStringLiteral("il motore del Database non pu\u00F2 creare la cartella \"%1\", dove tiene i suoi file di lavoro")
            .arg(shown);
    const QString parentShown = QDir::toNativeSeparators(parent);
    if (!QFileInfo(parent).isDir())
      return cannotMake + QStringLiteral(": la cartella \"%1\" non esiste.").arg(parentShown);
    if (onReadOnlyDisk(parent))
      return cannotMake + QStringLiteral(": la cartella \"%1\" \u00E8 su un disco di sola lettura.").arg(parentShown);
    if (::access(QFile::encodeName(parent).constData(), W_OK | X_OK) != 0)
      return cannotMake + QStringLiteral(" (permessi): questo utente non pu\u00F2 scrivere nella cartella \"%1\".")
                              .arg(parentShown);
    return cannotMake + u'.';
  }
  if (error == EROFS || onReadOnlyDisk(folder))
    return QStringLiteral("la cartella \"%1\", dove il motore del Database tiene i suoi file di lavoro, \u00E8 su un "
                          "disco di sola lettura.")
        .arg(shown);
  if (error == ENOSPC || error == EDQUOT) return noRoomFor(folder);
  if (::access(path.constData(), R_OK | W_OK | X_OK) != 0) return usingFolder + permissions;
  if (!folders.contains(named)) {
    const QString file = folder + named.mid(named.lastIndexOf(u'/'));
    const QString fileShown = QDir::toNativeSeparators(file);
    struct stat fileStat {};
    if (::stat(QFile::encodeName(file).constData(), &fileStat) == 0 && !S_ISREG(fileStat.st_mode))
      return QStringLiteral("il motore del Database non pu\u00F2 usare il suo file di lavoro \"%1\": non \u00E8 un "
                            "file.")
          .arg(fileShown);
    if (error == EACCES || error == EPERM || ::access(QFile::encodeName(file).constData(), R_OK | W_OK) != 0)
      return QStringLiteral("il motore del Database non pu\u00F2 usare il suo file di lavoro \"%1\"").arg(fileShown) +
             permissions;
    return QStringLiteral("il motore del Database non pu\u00F2 usare il suo file di lavoro \"%1\".").arg(fileShown);
  }
  if (error == EACCES || error == EPERM) return usingFolder + permissions;
  return usingFolder + u'.';
}

QStringList SetAsideAbandonedEngineLocks(const QString& lockFolder) {
  // The engine's shared file: its header (three 16-bit words and a time
  // stamp) and, at byte 16, the process-shared mutex: the lock word, the
  // count, the holder's thread id and the user count, then its kind, whose
  // bit 128 marks it shared between processes.
  constexpr int kMutexAt = 16;
  constexpr int kSharedKindBit = 128;
  QStringList setAside;
  const QByteArray folder = QFile::encodeName(lockFolder);
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return setAside;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strncmp(e->d_name, "fb", 2) != 0) continue;
    const QByteArray path = folder + '/' + e->d_name;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kMutexAt + 20) continue;
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char m[20] = {};
    const bool read = ::pread(fd, m, sizeof m, kMutexAt) == ssize_t(sizeof m);
    ::close(fd);
    if (!read) continue;
    const qint32 lockWord = qFromLittleEndian<qint32>(m);
    const qint32 holder = qFromLittleEndian<qint32>(m + 8);
    const qint32 kind = qFromLittleEndian<qint32>(m + 16);
    if (lockWord == 0 || holder <= 0 || !(kind & kSharedKindBit)) continue;
    // A thread id names the thread's process to kill(): no such process,
    // no holder that could ever free the lock.
    if (::kill(pid_t(holder), 0) == 0 || errno != ESRCH) continue;
    if (::unlink(path.constData()) == 0) setAside << QFile::decodeName(e->d_name);
  }
  ::closedir(dir);
  return setAside;
}

OpeningSnapshot OpeningSnapshot::take(const QString& path) {
  OpeningSnapshot s;
  if (!NotARegularFile(path).isEmpty()) return s;
  ReadOnlyFile f(path);
  if (!f.isOpen() || f.size() < 0) return s;
  unsigned char head[20] = {};
  if (!f.read(0, head, sizeof head) || head[0] != kHeaderPageType) return s;
  const qint64 ps = qFromLittleEndian<quint16>(head + 16);
  if (!knownPageSize(ps) || qFromLittleEndian<quint16>(head + 18) != (kOdsFirebirdFlag | kOdsMajor) ||
      f.size() < 2 * ps)
    return s;
  QByteArray header(int(ps), '\0');
  if (!f.read(0, header.data(), size_t(ps))) return s;
  s.m_path = path;
  s.m_pageSize = ps;
  s.m_header = header;
  const quint32 next = qFromLittleEndian<quint32>(header.constData() + kNextTransactionAt);
  const qint64 tip = findTipPage(f, ps, qFromLittleEndian<quint32>(header.constData() + kPagesRelationAt),
                                 quint32((qint64(next) + 1) / transactionsPerTip(ps)));
  QByteArray tipBytes(int(ps), '\0');
  if (tip > 1 && f.read(tip * ps, tipBytes.data(), size_t(ps)) && quint8(tipBytes[0]) == kTipPageType) {
    s.m_tipPage = tip;
    s.m_tip = tipBytes;
  }
  return s;
}

namespace {

// True while a descriptor of this process (the engine's) still refers to
// the file.
bool heldInThisProcess(const struct stat& file) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return false;
  bool held = false;
  const int own = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    struct stat st {};
    const QByteArray link = QByteArray("/proc/self/fd/") + e->d_name;
    if (::stat(link.constData(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
      held = true;
      break;
    }
  }
  ::closedir(dir);
  return held;
}

}  // namespace

bool OpeningSnapshot::putBack(bool transactionsRan) const {
  if (m_header.isEmpty()) return false;
  const QByteArray name = QFile::encodeName(m_path);
  // The engine writes what it keeps of the file when it lets the file go,
  // which may come a moment after the connection closed: wait for that (a
  // bounded wait), so that nothing of it comes after what is put back.
  struct stat file {};
  if (::stat(name.constData(), &file) != 0) return false;
  QElapsedTimer waited;
  waited.start();
  while (heldInThisProcess(file)) {
    if (waited.elapsed() > 30000) return false;
    ::usleep(5000);
  }
  const int fd = ::open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  const qint64 ps = m_pageSize;
  QByteArray header(int(ps), '\0'), tip;
  if (::pread(fd, header.data(), size_t(ps), 0) != ssize_t(ps)) return false;
  const quint32 before = qFromLittleEndian<quint32>(m_header.constData() + kNextTransactionAt);
  const quint32 after = qFromLittleEndian<quint32>(header.constData() + kNextTransactionAt);
  if (after < before || (!transactionsRan && after != before)) return false;
  for (qint64 i = 0; i < ps; ++i)
    if (header[i] != m_header[i] && !headerCounterByte(i)) return false;
  if (m_tipPage > 0) {
    tip.resize(int(ps));
    if (::pread(fd, tip.data(), size_t(ps), off_t(m_tipPage * ps)) != ssize_t(ps)) return false;
    // Only the write count and the states of the opening's own transactions.
    const qint64 per = transactionsPerTip(ps);
    const qint64 first = qint64(before) + 1 - qint64((qint64(before) + 1) / per) * per;
    const qint64 last = first + qint64(after - before) - 1;
    for (qint64 i = 0; i < ps; ++i) {
      if (tip[i] == m_tip[i] || (i >= 4 && i < 12)) continue;
      const qint64 lowest = (i - kTipBitsAt) * 4;
      if (i < kTipBitsAt || lowest + 3 < first || lowest > last) return false;
    }
  } else if (after != before) {
    // Transactions ran whose states cannot be put back.
    return false;
  }
  bool ok = true;
  if (!tip.isEmpty() && tip != m_tip)
    ok = ::pwrite(fd, m_tip.constData(), size_t(ps), off_t(m_tipPage * ps)) == ssize_t(ps);
  if (ok && header != m_header) ok = ::pwrite(fd, m_header.constData(), size_t(ps), 0) == ssize_t(ps);
  return ok && ::fsync(fd) == 0;
}

}  // namespace db
