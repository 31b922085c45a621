#include "platform/db/FbFileCheck.h"

#include <QFile>
#include <QtEndian>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  explicit ReadOnlyFile(const QString& path) : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC)) {}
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
      if (size < 2 * ps || size % ps != 0 || !f.read(ps, page, sizeof page)) continue;
      if (page[0] == kPageInventoryType && qFromLittleEndian<quint32>(page + 12) == 1)
        return QStringLiteral("la pagina di intestazione (pagina 0) \u00E8 persa o guasta");
    }
    return QString();
  }
  if (size < pageSize)
    return QStringLiteral("il file (%1 byte) \u00E8 pi\u00F9 corto della sua pagina di intestazione (%2 byte)")
        .arg(bytes(size), bytes(pageSize));
  if (size % pageSize != 0)
    return QStringLiteral("la dimensione del file (%1 byte) non \u00E8 un multiplo della dimensione di pagina (%2 byte)")
        .arg(bytes(size), bytes(pageSize));
  const qint64 pages = size / pageSize;
  if (pages < 2) return QStringLiteral("il file non ha pagine dopo quella di intestazione");
  unsigned char type = 0;
  if (!f.read(pageSize, &type, 1)) return QString();
  if (type != kPageInventoryType)
    return QStringLiteral("la pagina 1 non \u00E8 l'inventario delle pagine (tipo %1)").arg(int(type));
  for (qint64 p = 2; p < pages; ++p) {
    if (!f.read(p * pageSize, &type, 1)) return QString();
    if (type > kLastPageType)
      return QStringLiteral("la pagina %1 \u00E8 di un tipo sconosciuto (%2)").arg(bytes(p)).arg(int(type));
  }
  return QString();
}

}  // namespace db
