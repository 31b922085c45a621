#include "textcontrol/RtfDocument.h"

#include <unordered_map>

#include "platform/Cp1252.h"
#include "textcontrol/RtfCodePage.h"

namespace rtf {

WordCode ClassifyWord(std::string_view name) {
  static const std::unordered_map<std::string_view, WordCode> kCodes = [] {
    std::unordered_map<std::string_view, WordCode> m = {
        {"par", wPar},         {"sect", wSect},         {"cell", wCell},       {"nestcell", wNestCell},
        {"tab", wTab},         {"line", wLine},         {"page", wPage},       {"emdash", wEmdash},
        {"endash", wEndash},   {"bullet", wBullet},     {"lquote", wLquote},   {"rquote", wRquote},
        {"ldblquote", wLdblquote}, {"rdblquote", wRdblquote}, {"emspace", wEmspace}, {"enspace", wEnspace},
        {"qmspace", wQmspace}, {"pard", wPard},         {"intbl", wIntbl},     {"itap", wItap},
        {"ls", wLs},           {"trowd", wTrowd},       {"row", wRow},         {"pn", wPn},
        {"listtext", wListtext}, {"pntext", wPntext},   {"fldinst", wFldinst}, {"field", wField},
        {"fldrslt", wFldrslt}, {"nestrow", wNestRow}, {"f", wF},         {"plain", wPlain}};
    for (const char* d :
         {"fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "footnote", "annotation", "listtable",
          "listoverridetable", "nonshppict", "revtbl", "rsidtbl", "filetbl", "xe", "tc", "txe", "rxe", "atnid",
          "atnauthor", "themedata", "colorschememapping", "latentstyles", "datastore", "generator", "template",
          "shp", "shpinst", "sp", "result", "objdata", "ftnsep", "ftnsepc", "ftncn", "aftnsep", "aftnsepc",
          "aftncn", "private", "bkmkstart", "bkmkend", "userprops", "xmlnstbl", "mmathPr", "defchp", "defpap",
          "pgdsctbl", "nonesttables", "nesttableprops"})
      m.emplace(d, wSkipDest);
    for (const char* d : {"header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr", "footerf"})
      m.emplace(d, wStory);
    return m;
  }();
  const auto it = kCodes.find(name);
  return it == kCodes.end() ? wOther : it->second;
}

namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a control word at data[i] == '\\' and a letter; fills tok, returns the
// position after it (its delimiting blank included).
qsizetype ReadWord(const char* d, qsizetype n, qsizetype i, Token& tok) {
  qsizetype j = i + 1;
  while (j < n && IsLetter(d[j]) && j - i - 1 < 32) ++j;
  const qsizetype nameEnd = j;
  bool neg = false;
  qsizetype k = j;
  if (k < n && d[k] == '-' && k + 1 < n && IsDigit(d[k + 1])) {
    neg = true;
    ++k;
  }
  std::int64_t value = 0;
  bool hasParam = false;
  int digits = 0;
  while (k < n && IsDigit(d[k]) && digits < 10) {
    value = value * 10 + (d[k] - '0');
    ++k;
    ++digits;
    hasParam = true;
  }
  if (hasParam) j = k;
  if (j < n && d[j] == ' ') ++j;
  if (neg) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  tok.type = TokType::Word;
  tok.raw.assign(d + i, std::size_t(j - i));
  tok.nameLen = std::uint8_t(nameEnd - i - 1);
  tok.code = ClassifyWord(std::string_view(d + i + 1, std::size_t(tok.nameLen)));
  tok.hasParam = hasParam;
  tok.param = std::int32_t(value);
  return j;
}

// True when the bytes at `j` are "\*" or a control word naming a destination.
bool OpensDestination(const char* d, qsizetype n, qsizetype j) {
  if (j + 1 >= n || d[j] != '\\') return false;
  if (d[j + 1] == '*') return true;
  qsizetype k = j + 1;
  while (k < n && IsLetter(d[k]) && k - j - 1 < 32) ++k;
  if (k == j + 1) return false;
  const std::string_view name(d + j + 1, std::size_t(k - j - 1));
  switch (ClassifyWord(name)) {
    case wSkipDest:
    case wField:
    case wFldinst:
    case wFldrslt:
    case wPn:
    case wListtext:
    case wPntext:
    case wStory:
      return true;
    default:
      return name == "shppict";
  }
}

// "\uN" with nothing after its number: a letter, digit, blank or "-" put
// right after it would be read as part of it.
bool UniEndsInNumber(const Token& t) {
  std::size_t k = 2;
  if (k < t.raw.size() && t.raw[k] == '-') ++k;
  while (k < t.raw.size() && IsDigit(t.raw[k])) ++k;
  return k == t.raw.size();
}

}  // namespace

TokenList Tokenize(const QByteArray& data, const Limits& limits) {
  TokenList out;
  out.reserve(std::size_t(data.size() / 6 + 16));
  const char* d = data.constData();
  const qsizetype n = data.size();
  std::vector<int> ucStack{1};
  int depth = 0;
  qsizetype i = 0;
  while (i < n) {
    const char c = d[i];
    Token tok;
    if (c == '{' && i + 1 < n && d[i + 1] == '}') {
      // An empty group says nothing: it joins the bytes that mean nothing,
      // so that any number of them costs one token.
      if (!out.empty() && out.back().type == TokType::Space) {
        out.back().raw.append("{}");
      } else {
        tok.type = TokType::Space;
        tok.raw = "{}";
        out.push_back(std::move(tok));
      }
      i += 2;
      continue;
    } else if (c == '{') {
      if (++depth > limits.maxDepth) throw RtfError("troppi gruppi annidati");
      ucStack.push_back(ucStack.back());
      tok.type = TokType::Open;
      tok.raw = "{";
      ++i;
      // Blanks between the brace and the destination that the group is
      // ("{ \fonttbl") are no text of the document.
      qsizetype j = i;
      while (j < n && d[j] == ' ') ++j;
      if (j > i && OpensDestination(d, n, j)) {
        out.push_back(std::move(tok));
        tok = Token();
        tok.type = TokType::Space;
        tok.raw.assign(d + i, std::size_t(j - i));
        i = j;
      }
    } else if (c == '}') {
      if (depth > 0) {
        --depth;
        ucStack.pop_back();
      }
      tok.type = TokType::Close;
      tok.raw = "}";
      ++i;
    } else if (c == '\r' || c == '\n') {
      qsizetype j = i;
      while (j < n && (d[j] == '\r' || d[j] == '\n')) ++j;
      tok.type = TokType::Space;
      tok.raw.assign(d + i, std::size_t(j - i));
      i = j;
    } else if (c == '\\') {
      if (i + 1 < n && IsLetter(d[i + 1])) {
        i = ReadWord(d, n, i, tok);
        const std::string_view nm = tok.name();
        if (nm == "bin" && tok.hasParam) {
          const std::int64_t len = tok.param;
          if (len < 0 || len > limits.maxBin || len > n - i) throw RtfError("dati binari oltre i limiti");
          tok.type = TokType::Bin;
          tok.raw.append(d + i, std::size_t(len));
          i += len;
        } else if (nm == "uc" && tok.hasParam) {
          ucStack.back() = tok.param < 0 ? 0 : (tok.param > 8 ? 8 : tok.param);
        } else if (nm == "u" && tok.hasParam) {
          tok.type = TokType::Uni;
          // The fallback characters that readers without Unicode show belong
          // to this character.
          int skip = ucStack.back();
          while (skip > 0 && i < n) {
            if (d[i] == '\\' && i + 3 < n && d[i + 1] == '\'' && HexValue(d[i + 2]) >= 0 &&
                HexValue(d[i + 3]) >= 0) {
              tok.raw.append(d + i, 4);
              i += 4;
            } else if (d[i] != '\\' && d[i] != '{' && d[i] != '}' && d[i] != '\r' && d[i] != '\n') {
              tok.raw.push_back(d[i]);
              ++i;
            } else {
              break;
            }
            --skip;
          }
          tok.lack = std::uint8_t(skip);
        }
      } else if (i + 1 < n && d[i + 1] == '\'') {
        if (i + 3 < n && HexValue(d[i + 2]) >= 0 && HexValue(d[i + 3]) >= 0) {
          // Characters written as "\'hh" join the text around them: a run of
          // them is one token, however long.
          if (!out.empty() && out.back().type == TokType::Text) {
            out.back().raw.append(d + i, 4);
            i += 4;
            continue;
          }
          tok.type = TokType::Text;
          tok.raw.assign(d + i, 4);
          i += 4;
        } else {
          tok.type = TokType::Symbol;
          tok.raw.assign(d + i, 2);
          i += 2;
        }
      } else if (i + 1 < n) {
        tok.type = TokType::Symbol;
        tok.raw.assign(d + i, 2);
        i += 2;
      } else {
        tok.type = TokType::Symbol;
        tok.raw = "\\";
        ++i;
      }
    } else {
      qsizetype j = i;
      while (j < n && d[j] != '\\' && d[j] != '{' && d[j] != '}' && d[j] != '\r' && d[j] != '\n') ++j;
      if (!out.empty() && out.back().type == TokType::Text) {
        out.back().raw.append(d + i, std::size_t(j - i));
        i = j;
        continue;
      }
      tok.type = TokType::Text;
      tok.raw.assign(d + i, std::size_t(j - i));
      i = j;
    }
    out.push_back(std::move(tok));
  }
  return out;
}

unsigned char TextCharByte(const std::string& raw, std::size_t off) {
  if (raw[off] != '\\') return static_cast<unsigned char>(raw[off]);
  return static_cast<unsigned char>(HexValue(raw[off + 2]) * 16 + HexValue(raw[off + 3]));
}

int TextCharAt(const std::string& raw, std::size_t off, int codePage, char16_t& ch) {
  const int len = TextCharLen(raw, off);
  const unsigned char b = TextCharByte(raw, off);
  if (off + std::size_t(len) < raw.size() && IsLeadByte(codePage, b)) {
    const unsigned char trail = TextCharByte(raw, off + std::size_t(len));
    if (IsTrailByte(codePage, trail)) {
      ch = DecodePair(codePage, b, trail).unicode();
      return len + TextCharLen(raw, off + std::size_t(len));
    }
  }
  ch = DecodeByte(codePage, b).unicode();
  return len;
}

QString TextChars(const std::string& raw, int codePage) {
  QString out;
  out.reserve(qsizetype(raw.size()));
  char16_t ch = 0;
  for (std::size_t k = 0; k < raw.size();) {
    k += std::size_t(TextCharAt(raw, k, codePage, ch));
    out += QChar(ch);
  }
  return out;
}

QByteArray Serialize(const TokenList& tokens) {
  std::size_t total = 0;
  for (const Token& t : tokens) total += t.raw.size();
  QByteArray out;
  out.reserve(qsizetype(total));
  for (const Token& t : tokens) out.append(t.raw.data(), qsizetype(t.raw.size()));
  return out;
}

Token MakeOpen() {
  Token t;
  t.type = TokType::Open;
  t.raw = "{";
  return t;
}

Token MakeClose() {
  Token t;
  t.type = TokType::Close;
  t.raw = "}";
  return t;
}

Token MakeWord(std::string_view name, bool withParam, int param, bool blank) {
  Token t;
  t.type = TokType::Word;
  t.raw = "\\";
  t.raw.append(name);
  t.nameLen = std::uint8_t(name.size());
  t.code = ClassifyWord(name);
  if (withParam) {
    t.raw += std::to_string(param);
    t.hasParam = true;
    t.param = param;
  }
  if (blank) t.raw.push_back(' ');
  return t;
}

Token MakeText(std::string bytes) {
  Token t;
  t.type = TokType::Text;
  t.raw = std::move(bytes);
  return t;
}

TokenList TextTokens(const QString& text, int codePage, bool literalBackslash) {
  static const char kHex[] = "0123456789abcdef";
  TokenList out;
  std::string run;
  bool inUni = false;  // inside the "{\ucN ...}" group of a run of "\uN"
  int uniUc = 1;       // the N of that group
  auto flush = [&] {
    if (!run.empty()) out.push_back(MakeText(std::move(run)));
    run.clear();
  };
  auto closeUni = [&] {
    if (inUni) out.push_back(MakeClose());
    inUni = false;
  };
  auto hexToken = [&](unsigned char b) {
    Token t;
    t.type = TokType::Hex;
    t.param = b;
    t.raw = std::string("\\'") + kHex[(b >> 4) & 15] + kHex[b & 15];
    return t;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    const char16_t u = ch.unicode();
    if (u == '\r' || u == '\n') {
      if (u == '\r' && i + 1 < text.size() && text[i + 1] == QChar('\n')) ++i;
      flush();
      closeUni();
      out.push_back(MakeWord("par", false, 0, true));
    } else if (u == '\t') {
      flush();
      closeUni();
      out.push_back(MakeWord("tab", false, 0, true));
    } else if ((u == '\\' && !literalBackslash) || u == '{' || u == '}') {
      flush();
      closeUni();
      Token t;
      t.type = TokType::Symbol;
      t.raw = std::string("\\") + char(u);
      out.push_back(std::move(t));
    } else if (u >= 0x20 && u < 0x80 && u != '\\') {
      closeUni();
      run.push_back(char(u));
    } else {
      flush();
      char b1252 = 0;
      // (A literal backslash never becomes "\'5c", the engine's other delimiter.)
      if (codePage == 1252 && u >= 0x20 && u != '\\' && Cp1252::encodeChar(ch, b1252)) {
        closeUni();
        out.push_back(hexToken(static_cast<unsigned char>(b1252)));
        continue;
      }
      // A Unicode character with its bytes in the document's code page (or
      // "?") for readers that do not know Unicode, in a group of its own so
      // the fallback count holds whatever the surrounding "\uc" says: "\uc2"
      // where the fallback is a lead and a trail byte.
      unsigned char fb[2] = {0, 0};
      int fbLen = u >= 0x20 ? EncodeBytes(codePage, ch, fb) : 0;
      if (fbLen == 1 && fb[0] < 0x80) fbLen = 0;
      const int uc = fbLen == 2 ? 2 : 1;
      if (inUni && uniUc != uc) closeUni();
      if (!inUni) {
        out.push_back(MakeOpen());
        out.push_back(MakeWord("uc", true, uc));
        inUni = true;
        uniUc = uc;
      }
      Token t;
      t.type = TokType::Uni;
      t.param = std::int16_t(u);
      t.raw = "\\u" + std::to_string(int(std::int16_t(u)));
      if (fbLen == 0) t.raw += "?";
      for (int k = 0; k < fbLen; ++k) t.raw += hexToken(fb[k]).raw;
      t.nameLen = 1;
      t.hasParam = true;
      out.push_back(std::move(t));
    }
  }
  flush();
  closeUni();
  return out;
}

int TextCharCount(const QString& text) {
  int n = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QChar('\r') && i + 1 < text.size() && text[i + 1] == QChar('\n')) ++i;
    ++n;
  }
  return n;
}

void FixSeam(Token& a, const Token& b) {
  if (b.raw.empty() || a.raw.empty()) return;
  if (a.type == TokType::Uni && a.lack > 0 && (b.type == TokType::Text || b.type == TokType::Hex)) {
    // The characters at `b` would be read as this character's fallback.
    if (UniEndsInNumber(a)) a.raw.push_back(' ');
    a.raw.append(a.lack, '?');
    a.lack = 0;
    return;
  }
  if (a.type == TokType::Symbol && a.raw == "\\") {
    // A backslash that a damaged document ends with would take the next
    // token's first byte as its symbol; a blank after it means nothing.
    a.raw.push_back(' ');
    return;
  }
  if (b.type != TokType::Text) return;
  const bool wordLike = (a.type == TokType::Word && a.raw.back() != ' ') ||
                        (a.type == TokType::Uni && UniEndsInNumber(a));
  if (!wordLike) return;
  const char f = b.raw.front();
  if (IsLetter(f) || IsDigit(f) || f == ' ' || f == '-') a.raw.push_back(' ');
}

void FixSeams(TokenList& tokens) {
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) FixSeam(tokens[i], tokens[i + 1]);
}

}  // namespace rtf
