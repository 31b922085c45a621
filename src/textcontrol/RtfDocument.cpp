#include "textcontrol/RtfDocument.h"

#include "platform/Cp1252.h"
#include "platform/rtf/RtfEscapes.h"
#include "textcontrol/RtfCodePage.h"

namespace rtf {

namespace {

// "\uN" with nothing after its number: a letter, digit, blank or "-" put
// right after it would be read as part of it.
bool UniEndsInNumber(const Token& t) {
  std::size_t k = 2;
  if (k < t.raw.size() && t.raw[k] == '-') ++k;
  while (k < t.raw.size() && IsDigit(t.raw[k])) ++k;
  return k == t.raw.size();
}

// What a reader without Unicode shows for a character that the document's
// code page lacks: a look-alike in ASCII where one reads unmistakably (a
// form's check boxes must stay ticked or empty), "?" otherwise. Never
// starts with a blank or a digit, which would be read as part of "\uN".
const char* AsciiLookAlike(char16_t u) {
  switch (u) {
    case 0x2610: return "[ ]";  // empty ballot box
    case 0x2611: return "[X]";  // ballot box with a tick
    case 0x2612: return "[X]";  // ballot box with a cross
    default: return "?";
  }
}

}  // namespace

TokenList Tokenize(const QByteArray& data, const Limits& limits) {
  TokenList out;
  out.reserve(std::size_t(data.size() / 6 + 16));
  const char* d = data.constData();
  Lexer lx(d, data.size(), limits);
  for (;;) {
    const Lexeme x = lx.Next();
    if (x.kind == LexKind::End) break;
    if (x.fault == LexFault::Depth) throw RtfError("troppi gruppi annidati");
    if (x.fault == LexFault::Bin) throw RtfError("dati binari oltre i limiti");
    const std::string_view bytes = x.bytes(d);
    // Characters, written as themselves or as "\'hh", join the text around
    // them, and an empty group joins the bytes that mean nothing around it:
    // a run of either is one token, however long.
    const bool text = x.kind == LexKind::Text || x.kind == LexKind::Hex;
    if ((text && !out.empty() && out.back().type == TokType::Text) ||
        (x.kind == LexKind::EmptyGroup && !out.empty() && out.back().type == TokType::Space)) {
      out.back().raw.append(bytes);
      continue;
    }
    Token tok;
    tok.raw.assign(bytes);
    switch (x.kind) {
      case LexKind::Open: tok.type = TokType::Open; break;
      case LexKind::Close: tok.type = TokType::Close; break;
      case LexKind::Symbol: tok.type = TokType::Symbol; break;
      case LexKind::Text:
      case LexKind::Hex: tok.type = TokType::Text; break;
      case LexKind::EmptyGroup:
      case LexKind::Newlines:
      case LexKind::Blanks: tok.type = TokType::Space; break;
      case LexKind::Word:
      case LexKind::Uni:
      case LexKind::Bin:
        tok.type = x.kind == LexKind::Word ? TokType::Word : x.kind == LexKind::Uni ? TokType::Uni : TokType::Bin;
        tok.nameLen = x.nameLen;
        tok.code = ClassifyWord(x.name(d));
        tok.hasParam = x.hasParam;
        tok.param = x.param;
        tok.lack = x.lack;
        break;
      case LexKind::End: break;
    }
    out.push_back(std::move(tok));
  }
  return out;
}

unsigned char TextCharByte(const std::string& raw, std::size_t off) {
  if (raw[off] != '\\') return static_cast<unsigned char>(raw[off]);
  return static_cast<unsigned char>(HexPairValue(raw[off + 2], raw[off + 3]));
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
      // an ASCII look-alike) for readers that do not know Unicode, in a group
      // of its own so the fallback count holds whatever the surrounding "\uc"
      // says: "\uc2" where the fallback is a lead and a trail byte, "\uc3"
      // for "[X]".
      unsigned char fb[2] = {0, 0};
      int fbLen = u >= 0x20 ? EncodeBytes(codePage, ch, fb) : 0;
      if (fbLen == 1 && fb[0] < 0x80) fbLen = 0;
      const std::string_view lookAlike = fbLen == 0 ? AsciiLookAlike(u) : std::string_view();
      const int uc = fbLen == 0 ? int(lookAlike.size()) : fbLen;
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
      if (fbLen == 0) t.raw += lookAlike;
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
