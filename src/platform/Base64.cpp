#include "platform/Base64.h"

#include <algorithm>
#include <utility>

#include "platform/Cp1252.h"
#include "platform/XmlValues.h"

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

// The Base64 text of bytes; after each group of four letters, what
// afterGroup(first, count) appends for the group's bytes [first, first+count).
template <class AfterGroup>
QString encodeGroups(const char* data, qsizetype n, AfterGroup afterGroup) {
  QString out;
  out.reserve(n * 4 / 3 + n / 57 * 2 + 4);
  int lineLen = 0;
  auto put = [&](char c) {
    if (lineLen == 76) {
      out.append(QLatin1String("\r\n"));
      lineLen = 0;
    }
    out.append(QLatin1Char(c));
    ++lineLen;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  qsizetype i = 0;
  for (; i + 2 < n; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
    afterGroup(out, i, 3);
  }
  if (n - i == 1) {
    const unsigned v = p[i] << 16;
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put('=');
    put('=');
    afterGroup(out, i, 1);
  } else if (n - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    put(kAlphabet[(v >> 18) & 63]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put('=');
    afterGroup(out, i, 2);
  }
  return out;
}

// A character of Base64 text that may stand for a "?" of the group before
// it: a question mark, or a character that Windows-1252 lacks.
bool isStandIn(QChar c) {
  char b;
  return c == u'?' || !Cp1252::encodeChar(c, b);
}

}  // namespace

QString EncodeBase64(const QByteArray& bytes) {
  return encodeGroups(bytes.constData(), bytes.size(), [](QString&, qsizetype, int) {});
}

void AnsiBytes::append(QStringView text) {
  const qsizetype base = bytes.size();
  bytes.resize(base + text.size());
  char* d = bytes.data() + base;
  qsizetype n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    char b;
    if (Cp1252::encodeChar(c, b)) {
      d[n++] = b;
      continue;
    }
    // A surrogate pair is one character: one "?". A character that XML
    // cannot carry is the "?" alone: nothing follows its group for it.
    qsizetype len = 1;
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) len = 2;
    if (len == 2 || XmlCarries(c.unicode())) outside.emplace_back(base + n, text.mid(i, len).toString());
    i += len - 1;
    d[n++] = '?';
  }
  bytes.truncate(base + n);
}

QString AnsiBytes::takeBase64(qsizetype n) {
  n = std::min(n, bytes.size());
  size_t next = 0;
  const QString out = encodeGroups(bytes.constData(), n, [&](QString& text, qsizetype first, int count) {
    if (next >= outside.size() || outside[next].first >= first + count) return;
    for (qsizetype k = first; k < first + count; ++k) {
      if (bytes[k] != '?') continue;
      if (next < outside.size() && outside[next].first == k)
        text += outside[next++].second;
      else
        text += u'?';
    }
  });
  bytes.remove(0, n);
  outside.erase(outside.begin(), outside.begin() + qsizetype(next));
  for (auto& o : outside) o.first -= n;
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

void Base64TextReader::addStandIn(QChar c) {
  // The second half of a pair is the same character as the first.
  if (!(c.isLowSurrogate() && !m_standIns.isEmpty() && m_standIns.back().isHighSurrogate())) ++m_standInCount;
  m_standIns += c;
}

void Base64TextReader::settleStandIns() {
  if (m_standIns.isEmpty()) return;
  const QString standIns = std::exchange(m_standIns, QString());
  const int count = std::exchange(m_standInCount, 0);
  // Characters that do not match the "?" bytes one for one cannot say
  // which stands for which: the group keeps its "?".
  if (std::count(m_text.cbegin() + m_groupFrom, m_text.cend(), u'?') != count) return;
  qsizetype at = m_groupFrom;
  for (qsizetype k = 0; k < standIns.size(); ++k) {
    at = m_text.indexOf(u'?', at);
    const QChar c = standIns[k];
    if (c.isHighSurrogate() && k + 1 < standIns.size() && standIns[k + 1].isLowSurrogate()) {
      m_text.replace(at, 1, standIns.constData() + k, 2);
      ++k;
      at += 2;
    } else {
      // Half a pair alone is no character: the "?" stays.
      if (!c.isSurrogate()) m_text[at] = c;
      ++at;
    }
  }
}

void Base64TextReader::decode(char16_t c, bool startsGroup) {
  if (startsGroup) {
    settleStandIns();
    m_groupFrom = m_text.size();
  }
  const int v = valueOf(c);
  if (v < 0) return;  // "="
  m_acc = (m_acc << 6) | unsigned(v);
  m_bits += 6;
  if (m_bits >= 8) {
    m_bits -= 8;
    m_text.append(Cp1252::decodeByte(static_cast<unsigned char>((m_acc >> m_bits) & 0xFF)));
  }
}

void Base64TextReader::add(QStringView piece) {
  if (m_bad) return;
  if (m_text.isEmpty()) m_text.reserve(m_text.capacity() + piece.size() / 4 * 3 + 3);
  for (const QChar qc : piece) {
    const char16_t c = qc.unicode();
    const bool letter = valueOf(c) >= 0 || c == '=';
    if (letter || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      const bool startsGroup = m_inGroup == 0;
      if (!check(c)) {
        m_bad = true;
        return;
      }
      if (letter) decode(c, startsGroup);
      continue;
    }
    // Anything else must follow a group that holds a "?", and be a
    // character that may stand for one.
    if (m_inGroup != 0 || !isStandIn(qc) || m_text.indexOf(u'?', m_groupFrom) < 0) {
      m_bad = true;
      return;
    }
    addStandIn(qc);
  }
}

void Base64TextReader::addLenient(QStringView piece) {
  if (m_text.isEmpty()) m_text.reserve(m_text.capacity() + piece.size() / 4 * 3 + 3);
  for (const QChar qc : piece) {
    const char16_t c = qc.unicode();
    if (valueOf(c) >= 0 || c == '=') {
      // Letters and "=" make the groups; nothing else is checked.
      decode(c, m_inGroup == 0);
      if (++m_inGroup == 4) m_inGroup = 0;
    } else if (m_inGroup == 0 && isStandIn(qc)) {
      addStandIn(qc);
    }
    // Anything else is skipped.
  }
}

QString Base64TextReader::take() {
  settleStandIns();
  QString out = std::move(m_text);
  *this = Base64TextReader();
  return out;
}

bool IsValidBase64(const QString& text) {
  Base64TextReader r;
  r.add(text);
  return r.valid();
}

QString EncodeString(const QString& text) {
  AnsiBytes b;
  b.append(text);
  return b.takeBase64(b.bytes.size());
}

QString DecodeString(const QString& text) {
  // Text with no question mark and nothing beyond ASCII carries no
  // character that a "?" stands for: decoded as plain Base64.
  const bool plain = std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x80 || c == u'?'; });
  if (plain) return Cp1252::toUnicode(DecodeBase64(text));
  Base64TextReader r;
  r.addLenient(text);
  return r.take();
}
