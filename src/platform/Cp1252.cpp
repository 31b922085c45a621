#include "platform/Cp1252.h"

namespace {
// Characters of the bytes 0x80..0x9F; the rest of the page is Latin-1.
const char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
}  // namespace

namespace Cp1252 {

QChar decodeByte(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return QChar(kHigh[b - 0x80]);
  return QChar(char16_t(b));
}

bool encodeChar(QChar c, char& out) {
  const char16_t u = c.unicode();
  if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
    out = char(u);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == u) {
      out = char(0x80 + i);
      return true;
    }
  }
  return false;
}

QString toUnicode(const QByteArray& bytes) {
  QString s;
  s.resize(bytes.size());
  QChar* d = s.data();
  for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = decodeByte(static_cast<unsigned char>(bytes[i]));
  return s;
}

QByteArray fromUnicode(const QString& text) {
  // Written in place: texts of hundreds of kilobytes (stored registries)
  // pass here.
  QByteArray out(text.size(), Qt::Uninitialized);
  char* d = out.data();
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    char b;
    if (encodeChar(c, b)) {
      d[n++] = b;
    } else {
      // A surrogate pair is one character: one '?'.
      if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
      d[n++] = '?';
    }
  }
  out.truncate(n);
  return out;
}

}  // namespace Cp1252
