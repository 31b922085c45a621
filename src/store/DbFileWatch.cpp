/*
 * Tells whether the database file at a path is still the one the engine opened. It compares the
 * device and inode from stat, then the header page's creation stamp and transaction counter, both
 * read little-endian. ReadDbFileIdentity records the identity when the file is opened, and
 * CheckDbFile compares the path against that record later. For a file replaced under the engine,
 * SalvageOpenDbFile copies the still-open file through /proc/self/fd, and DetachOpenDbFile points
 * the engine's descriptors at /dev/null; both find those descriptors with openDescriptorsOf.
 */
#include "store/DbFileWatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The header page of the engine's on-disk structure (ODS 12): page type 1
// at offset 0, page size at 16, ODS version at 18, the next transaction at
// 36 and the creation stamp (8 bytes) at 44.
constexpr int kHeaderBytes = 64;
constexpr unsigned char kHeaderPageType = 1;

// The descriptors of this process open on the given file.
std::vector<int> openDescriptorsOf(const TDbFileIdentity& AOpened) {
  std::vector<int> fds;
  const QDir dir(QStringLiteral("/proc/self/fd"));
  // Each entry name is a descriptor number, and fstat follows it; entries that are not regular
  // files, such as sockets or pipes, are skipped.
  for (const QString& name : dir.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    bool ok = false;
    const int fd = name.toInt(&ok);
    if (!ok) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (quint64(st.st_dev) == AOpened.device && quint64(st.st_ino) == AOpened.inode) fds.push_back(fd);
  }
  return fds;
}

}  // namespace

TDbFileIdentity ReadDbFileIdentity(const QString& APath) {
  TDbFileIdentity id;
  const QByteArray path = QFile::encodeName(APath);
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return id;
  struct stat st {};
  unsigned char header[kHeaderBytes];
  const bool read = ::fstat(fd, &st) == 0 && ::pread(fd, header, kHeaderBytes, 0) == kHeaderBytes;
  ::close(fd);
  // A short read, a page type other than 1, or a page size below 1024 (say 512 at offset 16)
  // leaves known false.
  if (!read || header[0] != kHeaderPageType || qFromLittleEndian<quint16>(header + 16) < 1024) return id;
  id.known = true;
  id.device = quint64(st.st_dev);
  id.inode = quint64(st.st_ino);
  id.nextTransaction = qFromLittleEndian<quint32>(header + 36);
  id.creation = QByteArray(reinterpret_cast<const char*>(header + 44), 8);
  return id;
}

DbFileState CheckDbFile(const TDbFileIdentity& AOpened, const QString& APath, TDbFileIdentity* ANow) {
  // An unknown opening cannot be compared, so it reports Same rather than stop the work.
  if (!AOpened.known) return DbFileState::Same;
  struct stat st {};
  if (::stat(QFile::encodeName(APath).constData(), &st) != 0) return DbFileState::Missing;
  if (quint64(st.st_dev) != AOpened.device || quint64(st.st_ino) != AOpened.inode) return DbFileState::Replaced;
  // The header is read only once device and inode match. With an opened counter of 500, a read of
  // 480 gives Overwritten, while the same stamp and 520 gives Same.
  const TDbFileIdentity now = ReadDbFileIdentity(APath);
  if (ANow) *ANow = now;
  // The engine's own writes keep the stamp and only raise the counter.
  if (!now.known || now.creation != AOpened.creation || now.nextTransaction < AOpened.nextTransaction)
    return DbFileState::Overwritten;
  return DbFileState::Same;
}

QString DbFileChangedMessage(const QString& APath) {
  return QStringLiteral("Il file del database %1 è stato sostituito o eliminato mentre il programma lo stava "
                        "usando: il documento in corso non è stato salvato.")
      .arg(QDir::toNativeSeparators(APath));
}

QString SalvageOpenDbFile(const TDbFileIdentity& AOpened, const QString& APath) {
  if (!AOpened.known) return QString();
  const std::vector<int> fds = openDescriptorsOf(AOpened);
  if (fds.empty()) return QString();
  const int fd = fds.front();
  QString target = APath + QStringLiteral(".recuperato");
  // When ".recuperato" is taken, ".recuperato2" through ".recuperato999" are tried; if all are
  // taken, no copy is made.
  for (int n = 2; QFileInfo::exists(target) && n < 1000; ++n)
    target = APath + QStringLiteral(".recuperato%1").arg(n);
  if (QFileInfo::exists(target)) return QString();
  QFile source(QStringLiteral("/proc/self/fd/%1").arg(fd));
  QFile copy(target);
  // NewOnly makes the open fail if the target appeared meanwhile, so no existing file is
  // overwritten.
  if (!source.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return QString();
  bool ok = true;
  QByteArray chunk;
  while (ok && !(chunk = source.read(1 << 20)).isEmpty()) ok = copy.write(chunk) == chunk.size();
  // The copy is fsynced before its name is returned; any failure removes the partial copy.
  ok = ok && source.error() == QFileDevice::NoError && copy.flush() && ::fsync(copy.handle()) == 0;
  copy.close();
  if (!ok) {
    QFile::remove(target);
    return QString();
  }
  return target;
}

bool DetachOpenDbFile(const TDbFileIdentity& AOpened) {
  if (!AOpened.known) return false;
  const std::vector<int> fds = openDescriptorsOf(AOpened);
  if (fds.empty()) return false;
  const int nowhere = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nowhere < 0) return false;
  bool ok = true;
  // ok is tested after dup3, so every descriptor is redirected even after one fails, and a single
  // failure returns false.
  for (int fd : fds) ok = ::dup3(nowhere, fd, O_CLOEXEC) == fd && ok;
  ::close(nowhere);
  return ok;
}
