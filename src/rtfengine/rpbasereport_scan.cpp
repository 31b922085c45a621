// The RTF layer: the template scanner, the quote pairs, the field splitter,
// the text escaping and the writers of the regenerated tables.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Cp1252.h"
#include "platform/rtf/RtfEscapes.h"
#include "rtfengine/rpbasereport.h"

namespace {

inline unsigned char U(char c) { return static_cast<unsigned char>(c); }
inline bool IsUpperAZ(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ASCII letters upper-cased through a table: the look-ahead of every control
// word is upper-cased, and a test per byte costs more than the look-up.
constexpr struct UpperTable {
  char t[256];
  constexpr UpperTable() : t() {
    for (int i = 0; i < 256; ++i) t[i] = char(i >= 'a' && i <= 'z' ? i - 32 : i);
  }
} kUpper;

inline void UpperAscii(const char* in, char* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = kUpper.t[U(in[i])];
}

// The characters of a field that is its own field text: no RTF, no blank, no
// quote and no bracket.
constexpr struct NamePlainTable {
  bool t[128];
  constexpr NamePlainTable() : t() {
    for (int u = 0x21; u <= 0x7A; ++u)
      t[u] = u != '\\' && u != '^' && u != '[' && u != ']' && u != '"' && u != '\'' && u != '`';
  }
} kNamePlain;

QString Hex2(int v) {
  const rtf::HexPair h = rtf::HexDigits(unsigned(v), true);
  const QChar pair[2] = {QChar(h.hi), QChar(h.lo)};
  return QString(pair, 2);
}

// Decimal digits at the start of a byte text, clamped so that a long run of
// digits cannot overflow.
int LeadingNumber(const QByteArray& b, int from, bool* any = nullptr) {
  long long v = 0;
  int i = from;
  while (i < b.size() && IsAsciiDigit(b.at(i))) {
    if (v < 100000000) v = v * 10 + (b.at(i) - '0');
    ++i;
  }
  if (any) *any = i > from;
  return int(v);
}

}  // namespace

TRpBaseRTFReport::TRpBaseRTFReport() {
  static const int rgb[16][3] = {{0, 0, 0},     {0, 0, 255},   {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255}, {255, 0, 0},   {255, 255, 0}, {255, 255, 255},
                                 {0, 0, 128},   {0, 128, 128}, {0, 128, 0},   {128, 0, 128},
                                 {128, 0, 0},   {128, 128, 0}, {128, 128, 128}, {192, 192, 192}};
  for (const auto& c : rgb) {
    TRpColor col;
    col.fr = uint8_t(c[0]);
    col.fg = uint8_t(c[1]);
    col.fb = uint8_t(c[2]);
    FColorTable.push_back(col);
  }
}

QString TRpBaseRTFReport::CreateFileName(const QString& directory, const QString& prefix) {
  return CreateFileName(directory, prefix, QStringLiteral(".doc"));
}

QString TRpBaseRTFReport::CreateFileName(const QString& directory, const QString& prefix,
                                         const QString& extension) {
  QString dir = directory;
  if (!dir.isEmpty() && !QFileInfo(dir).isDir())
    throw EIOError(QStringLiteral("CreateFileName: directory ") + dir + QStringLiteral(" does not exist"));
  if (!dir.isEmpty() && !dir.endsWith(u'/') && !dir.endsWith(u'\\')) dir += u'/';
  QString ext = extension;
  if (!ext.isEmpty() && !ext.startsWith(u'.')) ext.prepend(u'.');
  const quint64 tick = quint64(QDateTime::currentMSecsSinceEpoch());
  QString hex;
  for (quint64 t = tick; t; t >>= 4) hex.prepend(QChar("0123456789ABCDEF"[t & 15]));
  if (hex.isEmpty()) hex = QStringLiteral("0");
  const int rnd = int(QRandomGenerator::global()->bounded(65535));
  return dir + prefix + hex + Hex2(rnd >> 8) + Hex2(rnd & 255) + ext;
}

// ---------------------------------------------------------------------------
// Quote pairs

bool TRpBaseRTFReport::LeftQuote(QChar ch) const {
  switch (ch.unicode()) {
    case u'"': case u'\'': case u'`': case u'~': case 0x00AB: case 0x00BB: case 0x201C: case 0x201D:
      return true;
    default:
      return false;
  }
}

bool TRpBaseRTFReport::RightQuote(QChar lq, QChar ch) const {
  switch (lq.unicode()) {
    case u'"': case u'\'': case u'`': case u'~':
      return ch == lq;
    case 0x00AB: case 0x00BB:
      return ch.unicode() == 0x00BB;
    case 0x201C: case 0x201D:
      return ch.unicode() == 0x201D;
    default:
      return false;
  }
}

bool TRpBaseRTFReport::IsQuoted(const QString& s) const {
  if (s.size() < 3 || !LeftQuote(s.at(0)) || !RightQuote(s.at(0), s.at(s.size() - 1))) return false;
  for (int i = 1; i < s.size() - 1; ++i)
    if (RightQuote(s.at(0), s.at(i))) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Text items

void TRpBaseReport::CmSaveBlocItem() {
  if (FCmLastId == rpi::Bloc && FCmLastBlocStart >= 0) {
    FCmStream.PokeInt32(FCmLastBlocStart + 4, Fpnt);
    return;
  }
  // A new text item follows nearly every field: its id, position and size
  // and the link to the item before go in one write.
  FCmLastBlocStart = FCmStream.Position();
  const int32_t item[4] = {rpi::Bloc, int32_t(Fpnt), FSzi, int32_t(FCmPos)};
  FCmStream.Write(item, int(sizeof item));
  FCmLastId = rpi::Bloc;
  FCmPos = FCmStream.Position();
}

// Here, beside the scanner that gives every bare field name through it.
[[gnu::always_inline]] inline QString TRpBaseReport::CmLatin1Text(const char* bytes, int n) {
  // Each text of a run has a place of its own: the compiled stream keeps
  // them all until the next run.
  if (FCmNameAt == kCmNamesKept) FCmNameAt = 0;
  if (FCmNameAt == FCmNames.size()) FCmNames.emplace_back().reserve(qMax(n, 32));
  QString& r = FCmNames[FCmNameAt++];
  // A template run again gives the same names in the same places: mostly
  // the size is already right, and data() alone gives the room its own.
  if (r.size() != n) r.resize(n);
  char16_t* d = reinterpret_cast<char16_t*>(r.data());
  int k = 0;
#if defined(__SSE2__)
  // Eight bytes at a time; the last eight overlap those before them.
  if (n >= 8) {
    const __m128i zero = _mm_setzero_si128();
    for (; k + 8 <= n; k += 8)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k),
                       _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + k)), zero));
    if (k < n)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + n - 8),
                       _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + n - 8)), zero));
    k = n;
  } else if (n >= 4) {
    // Four at a time: the first four and the last four.
    auto four = [&](int at) {
      int32_t v;
      std::memcpy(&v, bytes + at, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d + at), _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128()));
    };
    four(0);
    four(n - 4);
    k = n;
  }
#endif
  for (; k < n; ++k) d[k] = char16_t(static_cast<unsigned char>(bytes[k]));
  return r;
}

// ---------------------------------------------------------------------------
// Look-ahead

QByteArray TRpBaseRTFReport::getns(int n) const {
  QByteArray r(n, char(26));
  Peek(r.data(), n);
  return r;
}

void TRpBaseRTFReport::Peek(char* out, int n) const {
  const char* data = FPFile.constData();
  // Mostly the bytes ahead hold no byte below 32 and not the template's last
  // byte: they are the look-ahead as they stand. Eight bytes are tested at
  // once: in x - 0x2020..., a byte below 32 (and nothing above it) sets its
  // high bit where x has none; only the first n bytes are looked at.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  if (n <= 16 && Fpnt >= 1 && Fpnt + 16 <= Flent) {
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    auto low = [&](const char* p, int k) {
      uint64_t x;
      std::memcpy(&x, p, 8);
      const uint64_t m = k >= 8 ? ~0ULL : (1ULL << (8 * k)) - 1;
      return ((x - kOnes * 0x20) & ~x & kHighs) & m;
    };
    const char* p = data + Fpnt - 1;
    if (low(p, n) == 0 && (n <= 8 || low(p + 8, n - 8) == 0)) {
      std::memcpy(out, p, size_t(n));
      return;
    }
  }
#endif
  int got = 0;
  int p = Fpnt;
  for (; p < 1 && got < n; ++p) out[got++] = char(26);
  // Bytes below 32 other than tab are passed over, except the last byte of
  // the template, which is taken as it is.
  for (; p < Flent && got < n; ++p) {
    const char b = data[p - 1];
    out[got] = b;
    got += U(b) >= 32 || b == 9;
  }
  if (p == Flent && got < n) out[got++] = data[p - 1];
  while (got < n) out[got++] = char(26);
}

// True when the look-ahead of n bytes, upper-cased, begins with the word and,
// with wholeWord, the character after it is no letter.
bool TRpBaseRTFReport::LookAheadIs(const char* word, int n, bool wholeWord) const {
  char la[32];
  if (n > int(sizeof la)) n = int(sizeof la);
  Peek(la, n);
  UpperAscii(la, la, n);
  const int wl = int(qstrlen(word));
  if (wl > n || std::memcmp(la, word, size_t(wl)) != 0) return false;
  return !wholeWord || wl >= n || !IsUpperAZ(la[wl]);
}

// The same test on a look-ahead already taken and upper-cased.
template <size_t N>
static inline bool WordAt(const char* up, int n, const char (&word)[N], bool wholeWord) {
  constexpr int wl = int(N) - 1;
  if (wl > n || std::memcmp(up, word, size_t(wl)) != 0) return false;
  return !wholeWord || wl >= n || !IsUpperAZ(up[wl]);
}

static bool BoundaryAt(const char* up) {
  switch (up[0]) {
    case 'T': return WordAt(up, 6, "TROWD", true);
    case 'R': return WordAt(up, 6, "ROW", true);
    case 'C': return WordAt(up, 6, "CELL", true);
    case 'P': return WordAt(up, 6, "PAGE", true) || WordAt(up, 6, "PAR", true);
    case 'S': return WordAt(up, 6, "SECT", true);
    case 'L': return WordAt(up, 6, "LINE", true);
    default: return false;
  }
}

bool TRpBaseRTFReport::IsBoundary() {
  char up[6];
  Peek(up, 6);
  UpperAscii(up, up, 6);
  if (!BoundaryAt(up)) return false;
  FLastBoundaryPnt = Fpnt - 1;
  return true;
}

bool TRpBaseRTFReport::NeedToSkipBlock() const {
  if (!HasOption(eoProcessFormFields) && LookAheadIs("\\FIELD", 11, true)) return true;
  return LookAheadIs("\\*\\FLDINST", 11, true) || LookAheadIs("\\PICT", 11, true) ||
         LookAheadIs("\\OBJECT", 11, true) || LookAheadIs("\\SHPRSLT", 11, true);
}

bool TRpBaseRTFReport::isBackSlash(char ch) const {
  if (ch != '\\') return false;
  char la[3];
  Peek(la, 3);
  if (la[0] == '\\') return la[1] != '*';
  return la[0] == '\'' && la[1] == '5' && (la[2] == 'C' || la[2] == 'c');
}

bool TRpBaseRTFReport::isLeftQuote(char ch) {
  auto set = [&](int idx, const QString& str, int skip) {
    FQuoteIndex = idx;
    FQuoteStr = str;
    FQuoteSkip = skip;
    return true;
  };
  const unsigned char u = U(ch);
  if (u == 0x93) return set(1, QString(QChar(0x201C)), 1);
  if (ch == '\\') {
    // Every quote token after a backslash goes on with "'", l or r.
    char c1;
    Peek(&c1, 1);
    if (c1 != '\'' && c1 != 'l' && c1 != 'L' && c1 != 'r' && c1 != 'R') return false;
    // One look-ahead, on the stack: a backslash is met at every control word.
    char la[10], up[10];
    Peek(la, 10);
    UpperAscii(la, up, 10);
    auto raw = [&](int n) {
      char b[10];
      b[0] = ch;
      std::memcpy(b + 1, la, size_t(n - 1));
      return Cp1252::toUnicode(QByteArray(b, n));
    };
    auto at = [&](const char* w) { return std::memcmp(up, w, qstrlen(w)) == 0; };
    if (std::memcmp(la, "'93", 3) == 0) return set(1, raw(4), 4);
    if (std::memcmp(la, "'94", 3) == 0) return set(1, raw(4), 4);
    if (at("LQUOTE") && !IsUpperAZ(up[6])) return set(2, raw(7), 7);
    if (at("LDBLQUOTE")) return set(8, raw(10), 10);
    if (at("RDBLQUOTE")) return set(8, raw(10), 10);
    if (at("RQUOTE") && !IsUpperAZ(up[6])) return set(2, raw(7), 7);
    if (at("'AB")) return set(3, raw(4), 4);
    if (at("'BB")) return set(3, raw(4), 4);
    return false;
  }
  if (u == 0x94) return set(1, QString(QChar(0x201D)), 1);
  if (u == 0xAB) return set(3, QString(QChar(0x00AB)), 1);
  if (u == 0xBB) return set(3, QString(QChar(0x00BB)), 1);
  if (ch == '"') return set(4, QStringLiteral("\""), 1);
  if (ch == '\'') return set(5, QStringLiteral("'"), 1);
  if (ch == '`') return set(6, QStringLiteral("`"), 1);
  if (ch == '~') return set(7, QStringLiteral("~"), 1);
  return false;
}

bool TRpBaseRTFReport::isRightQuote(char ch) {
  auto set = [&](const QString& str, int skip) {
    FQuoteStr = str;
    FQuoteSkip = skip;
    return true;
  };
  char la[10], up[10];
  if (ch == '\\') {
    Peek(la, 10);
    UpperAscii(la, up, 10);
  } else {
    std::memset(la, 0, sizeof la);
    std::memset(up, 0, sizeof up);
  }
  auto raw = [&](int n) {
    char b[10];
    b[0] = ch;
    std::memcpy(b + 1, la, size_t(n - 1));
    return Cp1252::toUnicode(QByteArray(b, n));
  };
  auto at = [&](const char* w) { return std::memcmp(up, w, qstrlen(w)) == 0; };
  const unsigned char u = U(ch);
  switch (FQuoteIndex) {
    case 1: case 8:
      if (u == 0x94) return set(QString(QChar(0x201D)), 1);
      if (ch == '\\' && at("'94")) return set(raw(4), 4);
      if (ch == '\\' && at("RDBLQUOTE")) return set(raw(10), 10);
      return false;
    case 2: case 5:
      if (ch == '\'') return set(QStringLiteral("'"), 1);
      if (ch == '\\' && at("RQUOTE") && !IsUpperAZ(up[6])) return set(raw(7), 7);
      return false;
    case 3:
      if (ch == '\\' && at("'BB")) return set(raw(4), 4);
      if (u == 0xBB) return set(QString(QChar(0x00BB)), 1);
      return false;
    case 4: if (ch == '"') return set(QStringLiteral("\""), 1); return false;
    case 6: if (ch == '`') return set(QStringLiteral("`"), 1); return false;
    case 7: if (ch == '~') return set(QStringLiteral("~"), 1); return false;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Tables of the template

void TRpBaseRTFReport::ProcessGroupList(QStringList& list, bool fonts) {
  // Reads the inner groups of a table up to its closing brace.
  char ch = ' ';
  while (ch != '}' && !FileEof()) {
    ch = ReadFb();
    if (ch == 26 && FileEof()) break;
    if (ch != '{') continue;
    // The group through its closing brace, without the bytes that reading
    // passes over, gathered a run at a time.
    const char* data = FPFile.constData();
    QByteArray entry("{");
    int depth = 1;
    int run = Fpnt;
    while (depth > 0) {
      if (FileEof()) {
        if (fonts) throw EBadRtfFormat(QStringLiteral("Can't read font table from input file"));
        break;
      }
      const unsigned char b = U(data[Fpnt - 1]);
      if (b < 32 && b != 10 && b != 9) {
        entry.append(data + run - 1, Fpnt - run);
        run = ++Fpnt;
        continue;
      }
      ++Fpnt;
      if (b == '{') ++depth;
      else if (b == '}') --depth;
    }
    entry.append(data + run - 1, Fpnt - run);
    if (fonts) {
      const int p = entry.indexOf("fcharset");
      if (p >= 0) {
        bool any = false;
        const int from = p + 8;
        LeadingNumber(entry, from, &any);
        if (!any) throw EBadRtfFormat(QStringLiteral("Can't read font table from input file"));
        int e = from;
        while (e < entry.size() && IsAsciiDigit(entry.at(e))) ++e;
        entry = entry.left(from) + IntToStr(FCharset).toLatin1() + entry.mid(e);
      }
    }
    list.append(Cp1252::toUnicode(entry));
    ch = ' ';
  }
}

void TRpBaseRTFReport::ProcessFontTable() {
  IncPnt(8);
  ProcessGroupList(FRTFFont, true);
  CmSaveFontTable();
  FIsFontTable = true;
}

void TRpBaseRTFReport::ProcessColorTable() {
  IncPnt(9);
  QByteArray text;
  int depth = 1;
  while (depth > 0) {
    if (FileEof()) throw EBadRtfFormat(QStringLiteral("Can't read color table from input file"));
    const char c = ReadFb();
    if (c == 26 && FileEof()) continue;
    text.append(c);
    if (c == '{') ++depth;
    else if (c == '}') --depth;
  }
  const int bs = text.indexOf('\\');
  if (bs > 0) FRTFColor.append(Cp1252::toUnicode(text.left(bs)));
  auto components = [&](const char* word) {
    std::vector<int> v;
    const int wl = int(qstrlen(word));
    for (int p = text.indexOf(word); p >= 0; p = text.indexOf(word, p + wl)) {
      bool any = false;
      const int n = LeadingNumber(text, p + wl, &any);
      if (!any) throw EConvertError(("'" + text.mid(p + wl, 8) + "' is not a valid integer value").toStdString());
      v.push_back(n);
    }
    return v;
  };
  const std::vector<int> reds = components("red");
  const std::vector<int> greens = components("green");
  const std::vector<int> blues = components("blue");
  for (size_t i = 0; i < reds.size(); ++i) {
    TRpColor c;
    c.fr = uint8_t(reds[i]);
    c.fg = uint8_t(i < greens.size() ? greens[i] : 0);
    c.fb = uint8_t(i < blues.size() ? blues[i] : 0);
    FDocColorTable.push_back(c);
    ++FDocColorCount;
    FRTFColor.append(QStringLiteral("\\red") + IntToStr(c.fr) + QStringLiteral("\\green") + IntToStr(c.fg) +
                     QStringLiteral("\\blue") + IntToStr(c.fb) + u';');
  }
  CmSaveColorTable();
  FIsColorTable = true;
}

void TRpBaseRTFReport::SkipBlock() {
  int depth = 1;
  while (depth > 0 && Fpnt <= Flent) {
    const char c = FPFile.at(Fpnt - 1);
    ++Fpnt;
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    } else if (c == '\\' && Fpnt + 2 <= Flent && FPFile.mid(Fpnt - 1, 3) == "bin" && Fpnt + 3 <= Flent &&
               IsAsciiDigit(FPFile.at(Fpnt + 2))) {
      int p = Fpnt + 2;  // index of the first digit (0-based)
      long long nbytes = 0;
      while (p < Flent && IsAsciiDigit(FPFile.at(p))) {
        if (nbytes < (1LL << 40)) nbytes = nbytes * 10 + (FPFile.at(p) - '0');
        ++p;
      }
      if (p < Flent && FPFile.at(p) == ' ') ++p;
      const long long next = p + 1 + nbytes;  // 1-based position after the data
      Fpnt = int(next > Flent + 1 ? Flent + 1 : next);
    }
  }
}

void TRpBaseRTFReport::ResetScanner() {
  FIsFontTable = FIsColorTable = FIsStyle = FIsDocInfo = false;
  FInTable = FTableRowOpen = false;
  FQuoteIndex = FQuoteSkip = 0;
  FQuoteStr.clear();
  FRTFFont.clear();
  FRTFColor.clear();
  FRTFStyle.clear();
  FRTFDocInfo.clear();
  FDocColorTable.clear();
  FDocColorCount = 0;
  FUnicodeSkipCount = 1;
  FUcStack.Clear();
  FOutTab.clear();
  FLastBoundaryPnt = -1;
  FKwdPnt = -1;
  FAbandonedWork = 0;
  FKillParWork = 0;
  ForgetConvertedExprs();
}

// ---------------------------------------------------------------------------
// The scan for the next field

namespace {
// Bytes that can start something in the template, and bytes that reading
// passes over.
struct ByteTable {
  bool t[256] = {};
  constexpr bool operator[](unsigned char c) const { return t[c]; }
};
constexpr ByteTable MakeSpecial() {
  ByteTable b;
  b.t[unsigned('\\')] = b.t[unsigned('{')] = b.t[unsigned('}')] = true;
  return b;
}
constexpr ByteTable MakeSkipped() {
  ByteTable b;
  for (int i = 0; i < 32; ++i) b.t[i] = i != 9 && i != 10;
  return b;
}
constexpr ByteTable kSpecial = MakeSpecial();
constexpr ByteTable kSkipped = MakeSkipped();

// How the look-ahead sees a byte: a letter, a byte it passes over (below 32,
// but tab), or anything else.
enum : uint8_t { kOtherByte = 0, kLetterByte = 1, kPassedByte = 2 };
constexpr struct ClassTable {
  uint8_t t[256];
  constexpr ClassTable() : t() {
    for (int i = 0; i < 256; ++i)
      t[i] = uint8_t(((i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z')) ? kLetterByte
                     : (i < 32 && i != 9)                                  ? kPassedByte
                                                                           : kOtherByte);
  }
} kClass;

// The letters that the look-ahead from position q (counted from 1) begins
// with, upper-cased into w, at most cap of them; after is the character that
// follows them (a letter when there are more than cap, 26 past the end).
// Bytes below 32 are passed over as the look-ahead passes over them, so a
// control word cut by a line break reads as one word, but the last byte of
// the template is taken as it is.
inline int WordAhead(const char* data, int len, int q, char* w, int cap, char& after) {
  int j = 0;
  for (;; ++q) {
    if (q > len) {
      after = char(26);
      return j;
    }
    const unsigned char b = U(data[q - 1]);
    const uint8_t k = kClass.t[b];
    if (k == kLetterByte) {
      if (j == cap) {
        after = char(b);
        return j;
      }
      w[j++] = char(b & 0xDF);
    } else if (k == kOtherByte || q == len) {
      after = char(b);
      return j;
    }
  }
}

// Bytes that a field body outside a quote takes as they are: no backslash,
// no brace, no control byte and nothing that opens a quote.
constexpr ByteTable MakeBodyPlain() {
  ByteTable b;
  for (int i = 32; i < 256; ++i) b.t[i] = true;
  const int stops[] = {'\\', '{', '}', '"', '\'', '`', '~', 0x93, 0x94, 0xAB, 0xBB};
  for (int c : stops) b.t[c] = false;
  return b;
}
constexpr ByteTable kBodyPlain = MakeBodyPlain();
// How a field of ASCII bytes sees a byte: one that a body takes as it is
// (kBodyAscii), and one that a field made only of such stands for itself
// as its field text (kNameChar).
enum : uint8_t { kBodyAscii = 1, kNameChar = 2 };
constexpr struct FieldByteTable {
  uint8_t t[256];
  constexpr FieldByteTable() : t() {
    const ByteTable body = MakeBodyPlain();
    for (int i = 0; i < 0x80; ++i) t[i] = uint8_t((body.t[i] ? kBodyAscii : 0) | (kNamePlain.t[i] ? kNameChar : 0));
  }
} kFieldByte;

// Most fields are a short name: ASCII bytes that a body takes as they are,
// closed by "\\" with a plain byte after it (no "*"). The position of the
// closing backslash of such a field starting at from, or 0; name tells
// whether the field is its own field text.
inline int PlainFieldEnd(const char* data, int len, int from, bool& name) {
  const int end = qMin(len, from + RpMaxLens - 2);
  int q = from;
  uint8_t all = kNameChar;
  for (; q <= end; ++q) {
    const uint8_t k = kFieldByte.t[U(data[q - 1])];
    if (!(k & kBodyAscii)) break;
    all &= k;
  }
  if (q == from || q + 2 > len || data[q - 1] != '\\' || data[q] != '\\') return 0;
  const unsigned char after = U(data[q + 1]);
  name = all != 0;
  return kClass.t[after] != kPassedByte && after != '*' ? q : 0;
}

template <size_t N>
inline bool WordIs(const char* w, int j, const char (&word)[N]) {
  return j == int(N) - 1 && std::memcmp(w, word, N - 1) == 0;
}

// The first position from q (counted from 1) that the look-ahead does not
// pass over, or len + 1.
inline int FirstShown(const char* data, int len, int q) {
  while (q < len && kClass.t[U(data[q - 1])] == kPassedByte) ++q;
  return q;
}

// The first position from p (counted from 1) up to len whose byte stops the
// look, or len + 1. Plain text is most of a template, and is looked at
// sixteen bytes at a time: Stops::Many marks the stopping bytes among
// sixteen, Stops::One tells whether one byte stops.
template <typename Stops>
inline int NextStop(const char* data, int p, int len) {
#if defined(__SSE2__)
  while (p + 15 <= len) {
    const int m = _mm_movemask_epi8(Stops::Many(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p - 1))));
    if (m != 0) return p + __builtin_ctz(unsigned(m));
    p += 16;
  }
#endif
  while (p <= len && !Stops::One(U(data[p - 1]))) ++p;
  return p;
}

// A backslash or a brace: what the scanner looks for.
struct SpecialStops {
#if defined(__SSE2__)
  static __m128i Many(__m128i v) {
    return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))),
                        _mm_cmpeq_epi8(v, _mm_set1_epi8('}')));
  }
#endif
  static bool One(unsigned char b) { return kSpecial[b]; }
};

// A backslash or a byte below 32: what the paragraph of a block command is
// looked at for.
struct BackslashOrControlStops {
#if defined(__SSE2__)
  static __m128i Many(__m128i v) {
    // A byte below 32 is one whose unsigned maximum with 31 is 31.
    const __m128i c31 = _mm_set1_epi8(31);
    return _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(_mm_max_epu8(v, c31), c31));
  }
#endif
  static bool One(unsigned char b) { return b == '\\' || b < 32; }
};

inline int NextSpecial(const char* data, int p, int len) { return NextStop<SpecialStops>(data, p, len); }
inline int NextBackslashOrControl(const char* data, int p, int len) {
  return NextStop<BackslashOrControlStops>(data, p, len);
}
}  // namespace

// True when the backslash just read opens or closes a field. Mostly the two
// bytes after it stand as they are and are looked at directly.
bool TRpBaseRTFReport::DelimiterAhead() const {
  const char* data = FPFile.constData();
  if (Fpnt >= 1 && Fpnt + 2 <= Flent) {
    const char a = data[Fpnt - 1], b = data[Fpnt], c = data[Fpnt + 1];
    if (a == '\\' && kClass.t[U(b)] != kPassedByte) return b != '*';
    if (a != '\\' && a != '\'') return kClass.t[U(a)] != kPassedByte ? false : isBackSlash('\\');
    if (a == '\'' && kClass.t[U(b)] != kPassedByte && kClass.t[U(c)] != kPassedByte)
      return b == '5' && (c == 'C' || c == 'c');
  }
  return isBackSlash('\\');
}

QString TRpBaseRTFReport::GetNextReportField() {
  FFieldIsName = false;
  bool found = false;
  const char* data = FPFile.constData();
  // Consecutive text items make one item that ends where the last one does,
  // so the end is only noted here and the item is made once, before any
  // other item and before leaving.
  int blocEnd = 0;
  auto flushBloc = [&]() {
    if (blocEnd == 0) return;
    const int kept = Fpnt;
    Fpnt = blocEnd;
    CmSaveBlocItem();
    Fpnt = kept;
    blocEnd = 0;
  };
  while (!FileEof()) {
    // A run of plain text, up to the next backslash or brace, is passed in
    // one step: it only extends the text item being built.
    const int from = Fpnt < 1 ? 1 : Fpnt;
    const int p = NextSpecial(data, from, Flent);
    // The text item ends after the last byte that ReadFb would not pass over.
    int lastPlain = p - 1;
    while (lastPlain >= from && kSkipped[U(data[lastPlain - 1])]) --lastPlain;
    if (lastPlain >= from) blocEnd = lastPlain + 1;
    if (p > Flent) {
      Fpnt = p;
      break;
    }
    const char ch = data[p - 1];
    Fpnt = p + 1;
    char w[11], after;
    int j;
    if (ch == '{') {
      // Only a control word right after the brace can start a table or a
      // group passed through.
      const int q = FirstShown(data, Flent, Fpnt);
      if (q > Flent || data[q - 1] != '\\') {
        FUcStack.Push(FUnicodeSkipCount);
        blocEnd = Fpnt;
        continue;
      }
      j = WordAhead(data, Flent, q + 1, w, 11, after);
      // The words looked for have four letters or more.
      if (j == 0 ? GroupAtBrace(blocEnd) : j >= 4 && GroupAtBrace(w, j, blocEnd)) continue;
      FUcStack.Push(FUnicodeSkipCount);
      blocEnd = Fpnt;
      if (q != Fpnt) continue;
      // The backslash right after the brace, usually: its control word has
      // just been read, and is looked at below as far as the tests look.
      Fpnt = q + 1;
      if (j > 6) {
        j = 6;
        after = w[6];
      }
    } else if (ch == '}') {
      FUnicodeSkipCount = FUcStack.Pop();
      blocEnd = Fpnt;
      continue;
    } else {
      // A backslash: the control word after it, as far as the tests look
      // (six characters). A second backslash, the usual delimiter, begins
      // none.
      j = Fpnt <= Flent && data[Fpnt - 1] == '\\' ? 0 : WordAhead(data, Flent, Fpnt, w, 6, after);
    }
    if (j == 0) {
      // Mostly a second backslash with a plain byte after it.
      const bool direct =
          Fpnt + 1 <= Flent && data[Fpnt - 1] == '\\' && kClass.t[U(data[Fpnt])] != kPassedByte;
      if (direct ? data[Fpnt] != '*' : DelimiterAhead()) {
        flushBloc();
        FKwdPnt = Fpnt - 1;
        found = true;
        break;
      }
      blocEnd = Fpnt;
      continue;
    }
    enum { kNone, kRowBegin, kRowEnd, kInTbl, kPard } action = kNone;
    bool boundary = false;
    switch (w[0]) {
      case 'T':
        if (WordIs(w, j, "TROWD")) boundary = true, action = kRowBegin;
        break;
      case 'R':
        if (WordIs(w, j, "ROW")) boundary = true, action = kRowEnd;
        break;
      case 'C': boundary = WordIs(w, j, "CELL"); break;
      case 'S': boundary = WordIs(w, j, "SECT"); break;
      case 'L': boundary = WordIs(w, j, "LINE"); break;
      case 'P':
        boundary = WordIs(w, j, "PAR") || WordIs(w, j, "PAGE");
        if (j >= 4 && std::memcmp(w, "PARD", 4) == 0) action = kPard;
        break;
      case 'I':
        if (j >= 5 && std::memcmp(w, "INTBL", 5) == 0) action = kInTbl;
        break;
      case 'U':
        if (j == 2 && w[1] == 'C' && IsAsciiDigit(after)) FUnicodeSkipCount = LeadingNumber(getns(20), 2);
        break;
      default: break;
    }
    if (boundary) FLastBoundaryPnt = Fpnt - 1;
    if (action == kPard && !(FInTable && !FTableRowOpen)) action = kNone;
    switch (action) {
      case kRowBegin:
      case kInTbl:
        flushBloc();
        IncPnt(-1);
        CmSaveTableBegin();
        FInTable = true;
        if (action == kRowBegin) FTableRowOpen = true;
        IncPnt(1);
        blocEnd = Fpnt;
        break;
      case kRowEnd:
        IncPnt(3);
        blocEnd = Fpnt;
        flushBloc();
        CmSaveTableEnd();
        FInTable = FTableRowOpen = false;
        break;
      case kPard:
        IncPnt(4);
        blocEnd = Fpnt;
        flushBloc();
        CmSaveTableEnd();
        FInTable = false;
        break;
      case kNone:
        blocEnd = Fpnt;
        break;
    }
  }
  flushBloc();
  if (!found) return QString();

  // The rest of the opening delimiter: mostly the second backslash of "\\".
  if (Fpnt <= Flent && data[Fpnt - 1] == '\\') ++Fpnt;
  else if (ReadFb() == '\'') {
    ReadFb();
    ReadFb();
  }
  const int restart = Fpnt;
  if (FQuoteIndex == 0) {
    bool name = false;
    if (const int close = PlainFieldEnd(data, Flent, Fpnt, name)) {
      Fpnt = close + 2;
      FFieldIsName = name;
      return CmLatin1Text(data + restart - 1, close - restart);
    }
  }
  QString raw;
  if (ReadBody(raw)) return raw;
  // A field that never closes is read again from each later delimiter; a
  // template made of nothing else would keep the scanner busy for minutes.
  FAbandonedWork += Fpnt - restart;
  if (FAbandonedWork > 16LL * Flent + 1000000)
    throw EBadRtfFormat(QStringLiteral("Template too complex: too many unterminated fields"));
  Fpnt = restart;
  FQuoteIndex = FQuoteSkip = 0;
  FQuoteStr.clear();
  CmSaveBlocItem();
  return QString();
}

// The tables and the groups passed through, at a brace whose look-ahead
// begins with a backslash and the letters w (j of them, upper-cased, j > 0).
// True when the group has been taken; a pending text item is made first.
bool TRpBaseRTFReport::GroupAtBrace(const char* w, int j, int& blocEnd) {
  enum { kNone, kFonts, kColors, kStyles, kInfo, kSkip } what = kNone;
  switch (w[0]) {
    case 'F':
      if (!FIsFontTable && WordIs(w, j, "FONTTBL")) what = kFonts;
      else if (!HasOption(eoProcessFormFields) && WordIs(w, j, "FIELD")) what = kSkip;
      break;
    case 'C': if (!FIsColorTable && WordIs(w, j, "COLORTBL")) what = kColors; break;
    case 'S':
      if (!FIsStyle && WordIs(w, j, "STYLESHEET")) what = kStyles;
      else if (WordIs(w, j, "SHPRSLT")) what = kSkip;
      break;
    case 'I': if (!FIsDocInfo && WordIs(w, j, "INFO")) what = kInfo; break;
    case 'P': if (WordIs(w, j, "PICT")) what = kSkip; break;
    case 'O': if (WordIs(w, j, "OBJECT")) what = kSkip; break;
    default: break;
  }
  if (what == kNone) return false;
  TakeGroup(what == kFonts ? 1 : what == kColors ? 2 : what == kStyles ? 3 : what == kInfo ? 4 : 5, blocEnd);
  return true;
}

// The same when the look-ahead after the backslash begins with no letter:
// the general tests.
bool TRpBaseRTFReport::GroupAtBrace(int& blocEnd) {
  char up[12];
  Peek(up, 12);
  UpperAscii(up, up, 12);
  if (up[0] != '\\') return false;
  int what = 0;
  if (!FIsFontTable && WordAt(up, 9, "\\FONTTBL", true)) what = 1;
  else if (!FIsColorTable && WordAt(up, 10, "\\COLORTBL", true)) what = 2;
  else if (!FIsStyle && WordAt(up, 12, "\\STYLESHEET", true)) what = 3;
  else if (!FIsDocInfo && WordAt(up, 6, "\\INFO", true)) what = 4;
  else if ((!HasOption(eoProcessFormFields) && WordAt(up, 11, "\\FIELD", true)) ||
           WordAt(up, 11, "\\*\\FLDINST", true) || WordAt(up, 11, "\\PICT", true) ||
           WordAt(up, 11, "\\OBJECT", true) || WordAt(up, 11, "\\SHPRSLT", true))
    what = 5;
  if (what == 0) return false;
  TakeGroup(what, blocEnd);
  return true;
}

// Reads a table (1 fonts, 2 colours, 3 style sheet, 4 information) or
// passes a group through (5), with the read position after the brace.
void TRpBaseRTFReport::TakeGroup(int what, int& blocEnd) {
  if (blocEnd != 0) {
    const int kept = Fpnt;
    Fpnt = blocEnd;
    CmSaveBlocItem();
    Fpnt = kept;
    blocEnd = 0;
  }
  switch (what) {
    case 1: ProcessFontTable(); break;
    case 2: ProcessColorTable(); break;
    case 3:
      IncPnt(11);
      ProcessGroupList(FRTFStyle, false);
      CmSaveStyleSheet();
      FIsStyle = true;
      break;
    case 4:
      IncPnt(5);
      ProcessGroupList(FRTFDocInfo, false);
      CmSaveDocInfo();
      FIsDocInfo = true;
      break;
    default:
      SkipBlock();
      CmSaveBalancedBlocItem();
      break;
  }
}

// Reads a field body; true when it ended at a closing delimiter, which is
// then consumed.

bool TRpBaseRTFReport::ReadBody(QString& raw) {
  int count = 0;
  auto appendByte = [&](char c) { raw += Cp1252::decodeByte(U(c)); };
  const char* data = FPFile.constData();
  while (count < RpMaxLens && !FileEof()) {
    if (FQuoteIndex == 0 && Fpnt >= 1) {
      // A run of such bytes in one step.
      int q = Fpnt;
      const int end = qMin(Flent, Fpnt + (RpMaxLens - count) - 1);
      unsigned seen = 0;  // every byte of the run or-ed: below 0x80 when all are ASCII
      while (q <= end && kBodyPlain[U(data[q - 1])]) seen |= U(data[q++ - 1]);
      if (q > Fpnt) {
        if (seen < 0x80 && raw.isEmpty()) raw = QString::fromLatin1(data + Fpnt - 1, q - Fpnt);
        else if (seen < 0x80) raw.append(QLatin1StringView(data + Fpnt - 1, q - Fpnt));
        else
          for (int p = Fpnt; p < q; ++p) appendByte(data[p - 1]);
        count += q - Fpnt;
        Fpnt = q;
        // Mostly the run ends at the closing "\\", with a plain byte after it
        // (no "*"): the field ends, as the general steps below would find.
        if (count < RpMaxLens && q + 2 <= Flent && data[q - 1] == '\\' && data[q] == '\\' &&
            kClass.t[U(data[q + 1])] != kPassedByte && data[q + 1] != '*') {
          Fpnt = q + 2;
          return true;
        }
        continue;
      }
    }
    const char ch = ReadFb();
    if (ch == 26 && FileEof()) break;
    char n;
    Peek(&n, 1);
    if (FQuoteIndex == 0 && isLeftQuote(ch)) {
      raw += FQuoteStr;
      count += FQuoteSkip;
      IncPnt(FQuoteSkip - 1);
      continue;
    }
    if (FQuoteIndex != 0 && !isRightQuote(ch)) {
      if (isBackSlash(ch)) {
        raw += u'\\';
        const char c2 = ReadFb();
        if (c2 == '\'') {
          raw += QStringLiteral("'5");
          ReadFb();
          appendByte(ReadFb());
          count += 4;
        } else {
          raw += u'\\';
          count += 2;
        }
      } else if (ch == '\\' && n == '\'') {
        raw += QStringLiteral("\\'");
        ReadFb();
        appendByte(ReadFb());
        appendByte(ReadFb());
        count += 4;
      } else if (ch == '\\' && n == '~') {
        raw += QStringLiteral("\\~");
        ReadFb();
        count += 2;
      } else {
        appendByte(ch);
        ++count;
      }
      continue;
    }
    if (FQuoteIndex != 0) {  // closing quote
      raw += FQuoteStr;
      count += FQuoteSkip;
      IncPnt(FQuoteSkip - 1);
      FQuoteIndex = FQuoteSkip = 0;
      FQuoteStr.clear();
      continue;
    }
    if (isBackSlash(ch)) {
      if (ReadFb() == '\'') {
        ReadFb();
        ReadFb();
      }
      return true;
    }
    if (ch == '\\' && n == '\'') {
      raw += QStringLiteral("\\'");
      ReadFb();
      appendByte(ReadFb());
      appendByte(ReadFb());
      count += 4;
      continue;
    }
    if (ch == '\\' && n == '~') {
      raw += QStringLiteral("\\~");
      ReadFb();
      count += 2;
      continue;
    }
    appendByte(ch);
    ++count;
    if ((ch == '\\' && IsBoundary()) || (ch == '{' && NeedToSkipBlock())) return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Splitting a raw field


void TRpBaseRTFReport::CutRtString(const QString& rtstring, QString& fldstring, QString& outstring) {
  // Most fields are a plain name or call: no RTF, no blanks, no quotes and
  // no brackets, so the field text is the raw field itself.
  bool plain = !rtstring.isEmpty();
  for (const QChar c : rtstring) {
    const char16_t u = c.unicode();
    if (u >= 128 || !kNamePlain.t[u]) {
      plain = false;
      break;
    }
  }
  if (plain) {
    fldstring = rtstring;
    outstring.clear();
    return;
  }
  outstring.clear();
  const QString& s = rtstring;
  const int L = s.size();
  outstring.reserve(L);
  // Each character of the field text takes at least one of the raw field,
  // so the text is gathered in place.
  QString field(L, Qt::Uninitialized);
  QChar* const fieldData = field.data();
  int fieldLen = 0;
  int skip = 0;
  auto at = [&](int i) { return i < L ? s.at(i) : QChar(u' '); };
  auto add = [&](QChar c) {
    if (skip > 0) --skip;
    else fieldData[fieldLen++] = c;
  };
  auto isLetterC = [](QChar c) { return rtf::IsLetter(c.unicode()); };
  auto isDigitC = [](QChar c) { return rtf::IsDigit(c.unicode()); };
  auto wordIs = [&](int from, const char* w) {
    const int wl = int(qstrlen(w));
    if (QStringView(s).mid(from, wl).compare(QLatin1String(w), Qt::CaseSensitive) != 0) return false;
    if (from + wl > L) return false;
    const QChar after = at(from + wl);
    return !isLetterC(after) && !isDigitC(after);
  };
  int i = 0;
  while (i < L) {
    const QChar c = s.at(i);
    const ushort u = c.unicode();
    if ((u >= 0x20 && u <= 0x5B) || u == 0x5D || (u >= 0x5F && u <= 0x7A) || u == 0x7C ||
        (u >= 0x7E && u <= 0xFF)) {
      add(c);
      ++i;
      continue;
    }
    if (c == u'\\') {
      const QChar n = at(i + 1);
      if (n == u'\\' || n == u'{' || n == u'}') {
        add(n);
        i += 2;
        continue;
      }
      if (n == u'~') {
        add(u' ');
        i += 2;
        continue;
      }
      if (n == u'\'') {
        const int v = rtf::HexPairValue(at(i + 2).unicode(), at(i + 3).unicode());
        if (v > 0) add(Cp1252::decodeByte(uchar(v)));
        i += 4;
        continue;
      }
      if ((n == u'u' || n == u'U') && isDigitC(at(i + 2))) {
        const rtf::ParamRead code = rtf::ReadParam(s.utf16(), L, i + 2);
        int j = int(code.end);
        add(QChar(rtf::UnicodeUnit(code.value)));
        if (j < L && s.at(j) == u' ') ++j;
        i = j;
        skip = FUnicodeSkipCount > 0 ? FUnicodeSkipCount : 0;
        continue;
      }
      if (wordIs(i + 1, "lquote") || wordIs(i + 1, "rquote") || wordIs(i + 1, "ldblquote") ||
          wordIs(i + 1, "rdblquote")) {
        int wl;
        if (wordIs(i + 1, "lquote") || wordIs(i + 1, "rquote")) {
          add(u'\'');
          wl = 6;
        } else {
          add(QChar(s.at(i + 1) == u'l' ? 0x201C : 0x201D));
          wl = 9;
        }
        i += 1 + wl;
        if (i < L && s.at(i) == u' ') ++i;
        continue;
      }
      // Any other control word goes to the RTF tail.
      int j = i + 1;
      while (j < L && s.at(j) != u'\\' && s.at(j) != u' ' && s.at(j) != u'{' && s.at(j) != u'}') ++j;
      if (j < L && s.at(j) == u' ') ++j;
      const QString word = s.mid(i, j - i);
      outstring += word;
      if (word.size() > 3 && (word.at(1) == u'u' || word.at(1) == u'U') &&
          (word.at(2) == u'c' || word.at(2) == u'C') && isDigitC(word.at(3))) {
        int k = 3;
        long long v = 0;
        while (k < word.size() && isDigitC(word.at(k))) {
          if (v < 100000) v = v * 10 + (word.at(k).unicode() - u'0');
          ++k;
        }
        FUnicodeSkipCount = int(v);
      }
      i = j;
      continue;
    }
    if (c == u'{') {
      outstring += c;
      FUcStack.Push(FUnicodeSkipCount);
      ++i;
      if (L - i >= 6 && QStringView(s).mid(i, 5) == u"\\*\\pn" &&
          (s.at(i + 5) == u' ' || isLetterC(s.at(i + 5)))) {
        int depth = 1;
        int j = i;
        while (j < L && depth > 0) {
          if (s.at(j) == u'{') ++depth;
          else if (s.at(j) == u'}') --depth;
          ++j;
        }
        outstring += QStringView(s).mid(i, j - i);
        if (depth == 0) FUnicodeSkipCount = FUcStack.Pop();
        i = j;
      }
      continue;
    }
    if (c == u'}') {
      outstring += c;
      FUnicodeSkipCount = FUcStack.Pop();
      ++i;
      continue;
    }
    outstring += c;
    ++i;
  }

  // Blanks go away outside quotes, except between "[" and "]".
  field.truncate(fieldLen);
  const QString t = field.trimmed();
  QString r;
  r.reserve(t.size());
  bool removal = true;
  int k = 0;
  while (k < t.size()) {
    const QChar c = t.at(k);
    if (LeftQuote(c)) {
      int j = k + 1;
      while (j < t.size() && !RightQuote(c, t.at(j))) ++j;
      const int end = j < t.size() ? j + 1 : t.size();
      r += QStringView(t).mid(k, end - k);
      k = end;
      continue;
    }
    if (c == u'[') removal = false;
    else if (c == u']') removal = true;
    else if (c != u' ' || !removal) r += c;
    ++k;
  }
  fldstring = r.trimmed();
}

// ---------------------------------------------------------------------------
// Paragraph of a block keyword

// True when the field text of an RTF stretch is not empty: the stretch shows
// something in the document. The scanner's \uc state is left as it was.
bool TRpBaseRTFReport::VisibleText(const char* bytes, qsizetype n) {
  FKillParWork += n;
  // A character the field text takes before any group shows the stretch,
  // whatever follows: control bytes and most control words only go to the
  // RTF tail, and blanks and brackets may still come to nothing. Stretches
  // usually start so ("\par" and a field, or text), and need no splitting.
  // The quote words give a character: a whole word, as the splitting finds
  // it (no letter or digit after it).
  auto quoteWord = [&](qsizetype from) {
    for (const char* w : {"lquote", "rquote", "ldblquote", "rdblquote"}) {
      const qsizetype wl = qsizetype(std::strlen(w));
      if (from + wl > n || std::memcmp(bytes + from, w, size_t(wl)) != 0) continue;
      const char after = from + wl < n ? bytes[from + wl] : ' ';
      if (!IsUpperAZ(kUpper.t[U(after)]) && !IsAsciiDigit(after)) return true;
    }
    return false;
  };
  bool undecided = false;
  for (qsizetype i = 0; i < n; ++i) {
    const unsigned char u = U(bytes[i]);
    if (u < 0x20 || u == 0x20 || u == '[' || u == ']' || u == '^') continue;
    if (u == '\\') {
      const char next = i + 1 < n ? bytes[i + 1] : ' ';
      if (next == '\\' || next == '{' || next == '}') return true;
      // A control word that gives the field text nothing (the ones that do
      // are \u with a digit and the quote words): it runs to the next
      // backslash, blank or brace, and takes one blank.
      if (next < 'a' || next > 'z' || (next == 'u' && i + 2 < n && IsAsciiDigit(bytes[i + 2])) ||
          ((next == 'l' || next == 'r') && quoteWord(i + 1))) {
        undecided = true;
        break;
      }
      qsizetype j = i + 1;
      while (j < n && bytes[j] != '\\' && bytes[j] != ' ' && bytes[j] != '{' && bytes[j] != '}') ++j;
      if (j < n && bytes[j] == ' ') ++j;
      i = j - 1;
      continue;
    }
    if (u == '{' || u == '}' || u >= 0x7F) {
      undecided = true;
      break;
    }
    return true;
  }
  // Only control bytes, control words, blanks, brackets and "^": the field
  // text holds blanks and brackets at most, which come to nothing.
  if (!undecided) return false;
  // Plain text (no control word, group or control byte) goes to the field
  // text whole, but for "^" and the characters beyond U+00FF: it shows
  // something when it holds any other character than a blank, a
  // non-breaking blank, "[" or "]".
  bool plain = true, shows = false;
  for (qsizetype i = 0; i < n; ++i) {
    const char b = bytes[i];
    const unsigned char u = U(b);
    if (u < 0x20 || b == '\\' || b == '{' || b == '}') {
      plain = false;
      break;
    }
    if (u == 0x20 || u == 0xA0 || b == '[' || b == ']' || b == '^') continue;
    if (u >= 0x80 && u < 0xA0 && Cp1252::decodeByte(u).unicode() > 0xFF) continue;
    shows = true;
  }
  if (plain) return shows;
  QString f, o;
  const int saved = FUnicodeSkipCount;
  const TRpIntStack savedStack = FUcStack;
  CutRtString(Cp1252::toUnicode(QByteArray(bytes, n)), f, o);
  FUnicodeSkipCount = saved;
  FUcStack = savedStack;
  return !f.isEmpty();
}

// The same for a stretch of the template, looked at in growing pieces cut
// just before a backslash: a piece that shows something means the whole
// stretch does, so a long stretch that starts with text costs little.
bool TRpBaseRTFReport::VisibleTemplateText(int from, int to) {
  if (from < 1) from = 1;
  if (to > Flent + 1) to = Flent + 1;
  if (to <= from) return false;
  const char* data = FPFile.constData();
  // The cut points: the first backslash at least 64 bytes on, then the
  // first one at least twice as far as the last cut.
  for (int p = from + 64; p < to;) {
    const void* hit = std::memchr(data + p - 1, '\\', size_t(to - p));
    if (!hit) break;
    p = int(static_cast<const char*>(hit) - data) + 1;
    if (VisibleText(data + from - 1, p - from)) return true;
    p = from + 2 * (p - from);
  }
  return VisibleText(data + from - 1, to - from);
}

QString TRpBaseRTFReport::KillPar() {
  const int kept = Fpnt;
  auto keep = [&]() {
    Fpnt = kept;
    if (FKillParWork > 32LL * Flent + 1000000)
      throw EBadRtfFormat(QStringLiteral("Template too complex: too many block commands in one paragraph"));
    return QString();
  };
  // Forward to the paragraph mark. Text met on the way keeps the paragraph,
  // and is usually met at once, so the stretch is looked at in growing
  // pieces instead of being read to its end for every command.
  // The bytes are those that reading takes (control bytes other than line
  // feed and tab are passed over). Mostly there is no such byte, and the
  // bytes are looked at where they stand; after one, they are gathered a run
  // at a time.
  QByteArray gathered;
  bool passedOver = false;
  int parPos = -1;
  int nextCheck = 8;
  const char* data = FPFile.constData();
  int p = Fpnt < 1 ? 1 : Fpnt;
  const int start = p;
  int run = p;  // start of the run not yet gathered
  auto gather = [&]() {
    if (!passedOver) return;
    gathered.append(data + run - 1, p - run);
    run = p;
  };
  auto taken = [&]() { return passedOver ? QByteArrayView(gathered) : QByteArrayView(data + start - 1, p - start); };
  for (p = NextBackslashOrControl(data, p, Flent); p <= Flent; p = NextBackslashOrControl(data, p + 1, Flent)) {
    const unsigned char b = U(data[p - 1]);
    if (b < 32) {
      if (b == 10 || b == 9) continue;
      if (!passedOver) {
        passedOver = true;
        gathered.reserve(p - start + 64);
      }
      gather();
      run = p + 1;
      continue;
    }
    char w[4], after;
    const int j = WordAhead(data, Flent, p + 1, w, 4, after);
    if (j == 3 && w[0] == 'P' && w[1] == 'A' && w[2] == 'R' && !IsAsciiDigit(after)) {
      parPos = p;
      break;
    }
    const int size = passedOver ? int(gathered.size()) + (p - run) : p - start;
    if (size >= nextCheck) {
      gather();
      const QByteArrayView t = taken();
      if (VisibleText(t.data(), t.size())) return keep();
      nextCheck = 2 * int(t.size());
    }
  }
  gather();
  const QByteArrayView t = taken();
  FKillParWork += t.size();
  if (parPos < 0 || VisibleText(t.data(), t.size())) return keep();
  // Text before the command, since the last paragraph-like mark, keeps it too.
  if (FLastBoundaryPnt >= 0 && FLastBoundaryPnt < FKwdPnt && FKwdPnt <= Flent + 1 &&
      VisibleTemplateText(FLastBoundaryPnt, FKwdPnt))
    return keep();
  FLastBoundaryPnt = parPos;
  Fpnt = parPos + 4;
  if (Fpnt <= Flent && FPFile.at(Fpnt - 1) == ' ') ++Fpnt;
  return Cp1252::toUnicode(passedOver ? gathered : QByteArray::fromRawData(t.data(), t.size()));
}

void TRpBaseRTFReport::SaveToOutTable(int fid) {
  TRpOutTabRec r;
  r.n1 = FOutTab.empty() ? 0 : FOutTab.back().n2;
  FlushOut();
  r.n2 = FOutf ? FOutf->pos() : 0;
  r.id = fid;
  FOutTab.push_back(r);
}

// ---------------------------------------------------------------------------
// Text escaping and table writers

bool TRpBaseRTFReport::txtNeedsUnicode(QChar c) const {
  const char16_t u = c.unicode();
  if (u < 0x80) return false;
  char b;
  // A character that the output's code page lacks would be a "?" in the
  // produced document: a name typed in Romanian, Polish or Czech keeps its
  // letters only as a Unicode character.
  if (!Cp1252::encodeChar(c, b)) return true;
  return u > 255 && FUnicodeByDefault;
}

QString TRpBaseRTFReport::txt2rtf(const QString& s) const {
  // Most values need no escape at all.
  bool plain = true;
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (u >= 128 || u == 9 || u == 11 || u == 12 || u == 13 || u == u'\\' || u == u'{' || u == u'}') {
      plain = false;
      break;
    }
  }
  if (plain) return s;
  QString r;
  r.reserve(s.size() + 8);
  bool anyUnicode = false;
  for (int i = 0; i < s.size(); ++i) {
    const QChar c = s.at(i);
    const ushort u = c.unicode();
    switch (u) {
      case 9: r += QStringLiteral("\\tab "); continue;
      case 11: r += QStringLiteral("\\line "); continue;
      case 12: r += QStringLiteral("\\page "); continue;
      case 13: r += QStringLiteral("\\par "); continue;
      case u'\\': r += QStringLiteral("\\\\"); continue;
      case u'{': r += QStringLiteral("\\{"); continue;
      case u'}': r += QStringLiteral("\\}"); continue;
      default: break;
    }
    char fallback = '?';
    const bool inCodePage = Cp1252::encodeChar(c, fallback);
    // A pair is two "\u", the halves of the character, each with its own
    // fallback; a lone half is no character and stays a "?".
    const bool whole =
        !c.isSurrogate() || (c.isHighSurrogate() ? i + 1 < s.size() && s.at(i + 1).isLowSurrogate()
                                                  : i > 0 && s.at(i - 1).isHighSurrogate());
    if (u >= 128 && (inCodePage ? u > 255 && FUnicodeByDefault : whole)) {
      // "\u" takes a signed 16-bit number: units above 0x7FFF are negative.
      // The fallback byte is the character's own in the code page, or "?".
      if (!inCodePage) fallback = '?';
      anyUnicode = true;
      r += QStringLiteral("\\u") + IntToStr(int(std::int16_t(u))) + QStringLiteral(" \\'") + Hex2(U(fallback));
    } else if (u >= 128 && u <= 255 && inCodePage) {
      r += QStringLiteral("\\'") + Hex2(U(fallback));
    } else if (u >= 128 && !inCodePage) {
      r += u'?';
    } else {
      r += c;
    }
  }
  if (anyUnicode) r = QStringLiteral("{\\uc1 ") + r + u'}';
  return r;
}

void TRpBaseRTFReport::OutFontTable() {
  wr(QStringLiteral("{\\fonttbl"));
  for (const QString& e : FRTFFont) wr(e);
  wr(QStringLiteral("}"));
  if (!FIsColorTable && !FRTFColor.isEmpty()) OutColorTable();
}

void TRpBaseRTFReport::OutColorTable() {
  wr(QStringLiteral("{\\colortbl"));
  for (const QString& e : FRTFColor) wr(e);
  wr(QStringLiteral("}"));
}

void TRpBaseRTFReport::OutStyle() {
  wr(QStringLiteral("{\\stylesheet"));
  for (const QString& e : FRTFStyle) wr(e);
  wr(QStringLiteral("}"));
}
