#include "platform/Base64.h"

#include "platform/Cp1252.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valueOf(char16_t c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

QString EncodeBase64(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size() * 4 / 3 + bytes.size() / 57 * 2 + 4);
  int lineLen = 0;
  auto put = [&](char c) {
    if (lineLen == 76) {
      out.append(QLatin1String("\r\n"));
      lineLen = 0;
    }
    out.append(QLatin1Char(c));
    ++lineLen;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  qsizetype i = 0;
  for (; i + 2 < n; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  if (n - i == 1) {
    const unsigned v = p[i] << 16;
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put('=');
    put('=');
  } else if (n - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put('=');
  }
  return out;
}

QByteArray DecodeBase64(const QString& text) {
  QByteArray out;
  out.reserve(text.size() * 3 / 4);
  unsigned acc = 0;
  int bits = 0;
  for (QChar qc : text) {
    const int v = valueOf(qc.unicode());
    if (v < 0) continue;  // '=', line breaks and anything else are skipped
    acc = (acc << 6) | unsigned(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.append(char((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool Base64TextReader::check(char16_t c) {
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return m_inGroup == 0;
  if (m_ended) return false;
  if (c == '=') {
    // Only the last one or two places of a group, and only after two
    // letters: "xx==" or "xxx=".
    if (m_inGroup < 2) return false;
    ++m_padding;
  } else if (valueOf(c) < 0 || m_padding > 0) {
    return false;
  }
  if (++m_inGroup == 4) {
    m_inGroup = 0;
    if (m_padding > 0) m_ended = true;
    m_padding = 0;
  }
  return true;
}

void Base64TextReader::add(QStringView piece) {
  if (m_bad) return;
  if (m_text.isEmpty()) m_text.reserve(m_text.capacity() + piece.size() / 4 * 3 + 3);
  for (const QChar qc : piece) {
    const char16_t c = qc.unicode();
    if (!check(c)) {
      m_bad = true;
      return;
    }
    const int v = valueOf(c);
    if (v < 0) continue;
    m_acc = (m_acc << 6) | unsigned(v);
    m_bits += 6;
    if (m_bits >= 8) {
      m_bits -= 8;
      m_text.append(Cp1252::decodeByte(static_cast<unsigned char>((m_acc >> m_bits) & 0xFF)));
    }
  }
}

QString Base64TextReader::take() {
  QString out = std::move(m_text);
  *this = Base64TextReader();
  return out;
}

bool IsValidBase64(const QString& text) {
  Base64TextReader r;
  for (const QChar qc : text)
    if (!r.check(qc.unicode())) return false;
  return r.valid();
}

QString EncodeString(const QString& text) { return EncodeBase64(Cp1252::fromUnicode(text)); }

QString DecodeString(const QString& text) { return Cp1252::toUnicode(DecodeBase64(text)); }
