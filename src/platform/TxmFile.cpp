/*
 * Builds and reads the .txm header. Header packs a Page into 32 little-endian bytes, and
 * ParseHeader turns a file's first bytes back into a Page and the offset where the document
 * starts. ReadHeader and WriteHeader wrap those two around a file; ReadHeader reads only as many
 * bytes as the longer header takes.
 */
#include "platform/TxmFile.h"

#include <QFile>
#include <QtEndian>
#include <cstddef>

namespace txm {

QByteArray Header(const Page& page) {
  QByteArray head(kHeaderSize, '\0');
  char* p = head.data();
  const qint32 words[7] = {kVersionWithPage, page.LeftMargin, page.TopMargin, page.RightMargin,
                           page.BottomMargin, page.Height,    page.Width};
  // Seven words fill offsets 0 to 27; qToLittleEndian stores bytes in file order whatever the
  // host's byte order.
  for (int i = 0; i < 7; ++i) qToLittleEndian<qint32>(words[i], p + 4 * i);
  // The paper size and the reserved word stay 0.
  return head;
}

bool ParseHeader(const QByteArray& head, Page& page, qint64& dataOffset) {
  if (head.size() < kBareHeaderSize) return false;
  const char* p = head.constData();
  // Any other version word, for example 0, gives Page's default page and puts the document at
  // offset 4.
  if (qFromLittleEndian<qint32>(p) != kVersionWithPage) {
    page = Page();
    dataOffset = kBareHeaderSize;
    return true;
  }
  // offsetof on the packed PageBlock gives each field's place counted from byte 4, so 4 + 26 = 30
  // bytes must be present.
  if (head.size() < qsizetype(kBareHeaderSize + sizeof(PageBlock))) return false;
  p += kBareHeaderSize;
  page.LeftMargin = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lLeftMargin));
  page.TopMargin = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lTopMargin));
  page.RightMargin = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lRightMargin));
  page.BottomMargin = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lBottomMargin));
  page.Height = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lHeight));
  page.Width = qFromLittleEndian<qint32>(p + offsetof(PageBlock, lWidth));
  // The paper size and the two reserved bytes are not used.
  dataOffset = kHeaderSize;
  return true;
}

bool ReadHeader(const QString& fileName, Page& page, qint64& dataOffset) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  return ParseHeader(f.read(kBareHeaderSize + qint64(sizeof(PageBlock))), page, dataOffset);
}

bool WriteHeader(const QString& fileName, const Page& page) {
  const QByteArray head = Header(page);
  QFile f(fileName);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(head) == head.size();
}

}  // namespace txm
