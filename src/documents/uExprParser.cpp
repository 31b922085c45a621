#include "documents/uExprParser.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/Cp1252.h"
#include "platform/VariantOps.h"

// ---------------------------------------------------------------------------
// Keywords: a perfect hash over the word's length and the weights of its
// first three and its last letter, then one comparison without case.

namespace {

struct KeywordDef {
  const char* word;
  TTokenKind kind;
};

constexpr KeywordDef kKeywords[] = {
    {"true", ttTrue},
    {"false", ttFalse},
    {"or", ttOr},
    {"and", ttAnd},
    {"not", ttNot},
    {"div", ttIntDiv},
    {"mod", ttMod},
    {"shl", ttShl},
    {"shr", ttShr},
    {"xor", ttXor},
    {"begin", ttBegin},
    {"end", ttEnd},
    {"if", ttIf},
    {"then", ttThen},
    {"else", ttElse},
    {"while", ttWhile},
    {"do", ttDo},
    {"repeat", ttRepeat},
    {"until", ttUntil},
    {"procedure", ttProcedure},
    {"function", ttFunction},
    {"for", ttFor},
    {"to", ttTo},
    {"break", ttBreak},
    {"continue", ttContinue},
    {"var", ttVar},
    {"try", ttTry},
    {"finally", ttFinally},
    {"except", ttExcept},
    {"on", ttOn},
    {"raise", ttRaise},
    {"external", ttExternal},
    {"unit", ttUnit},
    {"uses", ttUses},
    {"const", ttConst},
    {"public", ttPublic},
    {"private", ttPrivate},
    {"protected", ttProtected},
    {"published", ttPublished},
    {"property", ttProperty},
    {"class", ttClass},
    {"type", ttType},
    {"interface", ttInterface},
    {"implementation", ttImplementation},
    {"exit", ttExit},
    {"array", ttArray},
    {"of", ttOf},
    {"case", ttCase},
    {"program", ttProgram},
    {"in", ttIn},
    {"record", ttRecord},
    {"downto", ttDownTo},
};

constexpr int kHashSize = 512;
constexpr int kMaxKeywordLength = 14;

class KeywordTable {
 public:
  KeywordTable() {
    // Find weights that give every keyword its own slot.
    for (unsigned a = 1; a < 64; ++a)
      for (unsigned b = 1; b < 64; ++b)
        for (unsigned c = 1; c < 64; c += 2)
          for (unsigned d = 1; d < 64; d += 2) {
            w_ = {a, b, c, d};
            if (fill()) return;
          }
    // Not reachable with the keyword list above; lookups then still work by
    // scanning.
    slots_.fill(-1);
  }

  TTokenKind find(QStringView w) const {
    const qsizetype n = w.size();
    if (n < 2 || n > kMaxKeywordLength) return -1;
    const int slot = slots_[hash(w)];
    if (slot < 0) return -1;
    const char* k = kKeywords[slot].word;
    for (qsizetype i = 0; i < n; ++i) {
      if (k[i] == 0) return -1;
      const char16_t ch = w[i].unicode();
      if (ch >= 128 || (char16_t(ch | 0x20)) != char16_t(k[i])) return -1;
    }
    return k[n] == 0 ? kKeywords[slot].kind : -1;
  }

 private:
  unsigned hash(QStringView w) const {
    auto weight = [&](qsizetype i) -> unsigned { return i < w.size() ? unsigned(w[i].unicode() | 0x20) : 0u; };
    return (unsigned(w.size()) + w_[0] * weight(0) + w_[1] * weight(1) + w_[2] * weight(2) +
            w_[3] * weight(w.size() - 1)) %
           kHashSize;
  }
  bool fill() {
    slots_.fill(-1);
    for (int i = 0; i < int(std::size(kKeywords)); ++i) {
      const unsigned h = hash(QString::fromLatin1(kKeywords[i].word));
      if (slots_[h] >= 0) return false;
      slots_[h] = i;
    }
    return true;
  }
  std::array<unsigned, 4> w_{};
  std::array<int, kHashSize> slots_{};
};

const KeywordTable& keywords() {
  static const KeywordTable t;
  return t;
}

bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}
bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
bool isHexDigit(QChar c) {
  const char16_t u = c.unicode();
  return isDigit(c) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}
bool isIdentChar(QChar c) { return isAsciiLetter(c) || isDigit(c) || c == u'_'; }

bool isIdentifierText(QStringView t) {
  if (t.isEmpty() || !(isAsciiLetter(t[0]) || t[0] == u'_')) return false;
  for (QChar c : t)
    if (!isIdentChar(c)) return false;
  return true;
}

// Kinds after which "+" and "-" are binary and no new operand may start.
bool endsOperand(TTokenKind t) {
  return t == ttIdentifier || t == ttInteger || t == ttDouble || t == ttString || t == ttTrue ||
         t == ttFalse || t == ttRB || t == ttRS;
}
bool startsOperand(TTokenKind t) {
  return t == ttIdentifier || t == ttInteger || t == ttDouble || t == ttString || t == ttTrue ||
         t == ttFalse || t == ttLB || t == ttLS || t == ttNot;
}
bool isValueToken(TTokenKind t) {
  return t == ttIdentifier || t == ttInteger || t == ttDouble || t == ttString || t == ttTrue || t == ttFalse;
}

}  // namespace

TTokenKind PaTokenizeTag(QStringView TokenStr) { return keywords().find(TokenStr); }

TTokenKind TokenTyp(QStringView Token) {
  const qsizetype n = Token.size();
  if (n == 0) return ttEmpty;
  if (n == 1) {
    switch (Token[0].unicode()) {
      case u'(': return ttLB;
      case u')': return ttRB;
      case u'*': return ttMul;
      case u'+': return ttPlus;
      case u',': return ttCol;
      case u'-': return ttMinus;
      case u'.': return ttPoint;
      case u'/': return ttDiv;
      case u':': return ttColon;
      case u';': return ttSemicolon;
      case u'<': return ttLess;
      case u'=': return ttEqu;
      case u'>': return ttGreater;
      case u'[': return ttLS;
      case u']': return ttRS;
      case u'"': return ttDoubleQuote;
      default: break;
    }
    if (isDigit(Token[0])) return ttInteger;
  }
  if (Token[0] == u'$' && n > 1) {
    bool hex = true;
    for (qsizetype i = 1; i < n && hex; ++i) hex = isHexDigit(Token[i]);
    if (hex) return ttInteger;
  }
  if (n == 2) {
    if (Token == u"..") return ttDoublePoint;
    if (Token == u"<=") return ttEquLess;
    if (Token == u"<>") return ttNotEqu;
    if (Token == u">=") return ttEquGreater;
  }
  if (isDigit(Token[0])) {
    int points = 0;
    bool digits = true;
    for (QChar c : Token) {
      if (c == u'.')
        ++points;
      else if (!isDigit(c))
        digits = false;
    }
    if (digits && points <= 1) return points ? ttDouble : ttInteger;
  }
  if (Token[0] == u'\'' && Token[n - 1] == u'\'') return ttString;
  const TTokenKind kw = PaTokenizeTag(Token);
  if (kw >= 0) return kw;
  if (isIdentifierText(Token)) return ttIdentifier;
  return ttUnknown;
}

int Prior(TTokenKind TTyp) {
  switch (TTyp) {
    case ttNot: return 8;
    case ttMul:
    case ttDiv:
    case ttIntDiv:
    case ttMod:
    case ttShl:
    case ttShr: return 6;
    case ttAnd: return 5;
    case ttPlus:
    case ttMinus:
    case ttOr: return 4;
    case ttEqu:
    case ttGreater:
    case ttLess:
    case ttNotEqu:
    case ttXor: return 3;
    case ttEquGreater:
    case ttEquLess: return 2;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Errors

QString InterpreterErrorText(int ACode) {
  switch (ACode) {
    case ieInternal: return QStringLiteral("Internal interpreter error: %s");
    case ieForeign: return QStringLiteral("%s");
    case ieExpressionOverflow: return QStringLiteral("Expression is too complex - overflow");
    case ieRecordNotDefined: return QStringLiteral("Record '%s' not defined");
    case ieTypeMismatch: return QStringLiteral("Type mismatch");
    case ieBadRemark: return QStringLiteral("Error in remark");
    case ieExpected: return QStringLiteral("%0:s expected but %1:s found");
    case ieUnknownIdentifier: return QStringLiteral("Undeclared Identifier '%s'");
    case ieIntegerRequired: return QStringLiteral("Type of expression must be integer");
    case ieClassRequired: return QStringLiteral("Record, object or class type required");
    case ieMissingOperator: return QStringLiteral("Missing operator or semicolon");
    case ieArrayIndexOutOfBounds: return QStringLiteral("Array index out of bounds");
    case ieArrayTooManyParams: return QStringLiteral("Too many array bounds");
    case ieArrayNotEnoughParams: return QStringLiteral("Not enough array bounds");
    case ieArrayRequired: return QStringLiteral("Array type required");
    case ieIncompatibleTypes: return QStringLiteral("Incompatible types: '%0:s' and '%1:s'");
    default: return QStringLiteral("Internal interpreter error: %s");
  }
}

EJvInterpreterError::EJvInterpreterError(int AErrCode, int AErrPos, const QString& AErrName1,
                                         const QString& AErrName2)
    : ErrCode(AErrCode), ErrPos(AErrPos), ErrName1(AErrName1), ErrName2(AErrName2), ExceptionPos(AErrPos) {
  QString text = InterpreterErrorText(AErrCode);
  text.replace(QLatin1String("%0:s"), AErrName1);
  text.replace(QLatin1String("%1:s"), AErrName2);
  text.replace(QLatin1String("%s"), AErrName1);
  ErrMessage = text;
  FWhat = ErrMessage.toStdString();
}

EJvInterpreterError EJvInterpreterError::Foreign(const QString& AMessage, int AErrPos) {
  return EJvInterpreterError(ieForeign, AErrPos, AMessage);
}

void EJvInterpreterError::Clear() {
  ErrPos = -1;
  ExceptionPos = -1;
  ErrName1.clear();
  ErrName2.clear();
  ErrLine = 0;
  ErrUnitName.clear();
}

const char* EJvInterpreterError::what() const noexcept { return FWhat.c_str(); }

// ---------------------------------------------------------------------------
// Lexer

void TJvInterpreterParser::SetSource(const QString& Value) {
  FSource = Value;
  FPos = 0;
}

void TJvInterpreterParser::SkipBlanksAndComments() {
  const qsizetype n = FSource.size();
  const QChar* s = FSource.constData();
  for (;;) {
    while (FPos < n && (s[FPos] == u' ' || s[FPos] == u'\t' || s[FPos] == u'\r' || s[FPos] == u'\n')) ++FPos;
    if (FPos >= n) return;
    const QChar c = s[FPos];
    const QChar c2 = FPos + 1 < n ? s[FPos + 1] : QChar();
    if (c == u'{') {
      const qsizetype e = FSource.indexOf(u'}', FPos + 1);
      if (e < 0) throw EJvInterpreterError(ieBadRemark, FPos + 1);
      FPos = int(e + 1);
    } else if (c == u'(' && c2 == u'*') {
      const qsizetype e = FSource.indexOf(QLatin1String("*)"), FPos + 2);
      if (e < 0) throw EJvInterpreterError(ieBadRemark, FPos + 1);
      FPos = int(e + 2);
    } else if (c == u'/' && c2 == u'/') {
      while (FPos < n && s[FPos] != u'\r' && s[FPos] != u'\n') ++FPos;
    } else if (c == u'}' || (c == u'*' && c2 == u')')) {
      throw EJvInterpreterError(ieBadRemark, FPos + 1);
    } else {
      return;
    }
  }
}

void TJvInterpreterParser::Next(TToken& tok) {
  SkipBlanksAndComments();
  const int n = int(FSource.size());
  const QChar* s = FSource.constData();
  tok.beg = FPos;
  tok.strValue.clear();
  if (FPos >= n) {
    tok.kind = ttEmpty;
    tok.text = QStringView();
    return;
  }
  const int start = FPos;
  const QChar c = s[FPos];
  const QChar c2 = FPos + 1 < n ? s[FPos + 1] : QChar();
  auto finish = [&](TTokenKind kind) {
    tok.kind = kind;
    tok.text = QStringView(s + start, FPos - start);
  };

  const bool afterPoint = start > 0 && s[start - 1] == u'.';
  if (isAsciiLetter(c) || c == u'_' || (afterPoint && c.isLetter())) {
    ++FPos;
    while (FPos < n && (isIdentChar(s[FPos]) || (afterPoint && s[FPos].isLetter()))) ++FPos;
    finish(ttIdentifier);
    const TTokenKind kw = PaTokenizeTag(tok.text);
    if (kw >= 0) tok.kind = kw;
    return;
  }
  if (isDigit(c)) {
    int points = 0;
    while (FPos < n) {
      if (isDigit(s[FPos])) {
        ++FPos;
      } else if (s[FPos] == u'.' && !(FPos + 1 < n && s[FPos + 1] == u'.')) {
        ++points;
        ++FPos;
      } else {
        break;
      }
    }
    finish(points == 0 ? ttInteger : (points == 1 ? ttDouble : ttUnknown));
    return;
  }
  if (c == u'$' && isHexDigit(c2)) {
    ++FPos;
    while (FPos < n && isHexDigit(s[FPos])) ++FPos;
    finish(ttInteger);
    return;
  }
  if (c == u'\'') {
    ++FPos;
    QString value;
    for (;;) {
      if (FPos >= n || s[FPos] == u'\r' || s[FPos] == u'\n') {
        // A literal must end on its line.
        finish(ttUnknown);
        return;
      }
      if (s[FPos] == u'\'') {
        if (FPos + 1 < n && s[FPos + 1] == u'\'') {
          value += u'\'';
          FPos += 2;
          continue;
        }
        ++FPos;
        break;
      }
      value += s[FPos];
      ++FPos;
    }
    finish(ttString);
    tok.strValue = value;
    return;
  }
  if (c == u'#' && isDigit(c2)) {
    ++FPos;
    qint64 code = 0;
    while (FPos < n && isDigit(s[FPos])) {
      if (code <= 0xFFFF) code = code * 10 + (s[FPos].unicode() - u'0');
      ++FPos;
    }
    finish(ttString);
    if (code <= 255)
      tok.strValue = QString(Cp1252::decodeByte((unsigned char)code));
    else if (code <= 0xFFFF && !QChar::isSurrogate(char32_t(code)))
      tok.strValue = QString(QChar(char16_t(code)));
    else
      tok.kind = ttUnknown;
    return;
  }
  if (FPos + 1 < n) {
    TTokenKind two = ttUnknown;
    if (c == u'.' && c2 == u'.') two = ttDoublePoint;
    else if (c == u'>' && c2 == u'=') two = ttEquGreater;
    else if (c == u'<' && c2 == u'=') two = ttEquLess;
    else if (c == u'<' && c2 == u'>') two = ttNotEqu;
    if (two != ttUnknown) {
      FPos += 2;
      finish(two);
      return;
    }
  }
  ++FPos;
  finish(ttUnknown);
  tok.kind = TokenTyp(tok.text);
  if (tok.kind == ttString || tok.kind == ttInteger || tok.kind == ttIdentifier) tok.kind = ttUnknown;
}

QString TJvInterpreterParser::Token() {
  TToken tok;
  Next(tok);
  if (tok.kind == ttString && tok.text.startsWith(u'#')) {
    QString quoted = tok.strValue;
    quoted.replace(u'\'', QLatin1String("''"));
    return u'\'' + quoted + u'\'';
  }
  return tok.text.toString();
}

// ---------------------------------------------------------------------------
// Arguments

void TJvInterpreterArgs::Delete(int Index) {
  if (Index < 0 || Index >= Count) return;
  for (int i = Index; i < Count - 1; ++i) {
    Values[i] = Values[i + 1];
    Types[i] = Types[i + 1];
    Names[i] = Names[i + 1];
  }
  --Count;
  Values[Count] = Variant();
  Names[Count].clear();
}

// ---------------------------------------------------------------------------
// Evaluator

namespace {

// The names the language answers itself, compared without regard to case.
enum class Predef { None, Null, Nil, Int32, DWord, SmallInt, Word, Byte, Bool, Double, DateTime, String, Char, Object };

Predef predefined(QStringView name) {
  struct Def {
    QLatin1StringView text;
    Predef kind;
  };
  static constexpr Def defs[] = {
      {QLatin1StringView("null"), Predef::Null},          {QLatin1StringView("nil"), Predef::Nil},
      {QLatin1StringView("integer"), Predef::Int32},      {QLatin1StringView("longint"), Predef::Int32},
      {QLatin1StringView("dword"), Predef::DWord},        {QLatin1StringView("smallint"), Predef::SmallInt},
      {QLatin1StringView("word"), Predef::Word},          {QLatin1StringView("byte"), Predef::Byte},
      {QLatin1StringView("boolean"), Predef::Bool},       {QLatin1StringView("bool"), Predef::Bool},
      {QLatin1StringView("longbool"), Predef::Bool},      {QLatin1StringView("wordbool"), Predef::Bool},
      {QLatin1StringView("double"), Predef::Double},      {QLatin1StringView("tdatetime"), Predef::DateTime},
      {QLatin1StringView("string"), Predef::String},      {QLatin1StringView("shortstring"), Predef::String},
      {QLatin1StringView("ansistring"), Predef::String},  {QLatin1StringView("char"), Predef::Char},
      {QLatin1StringView("pchar"), Predef::String},       {QLatin1StringView("tobject"), Predef::Object},
  };
  for (const Def& d : defs)
    if (d.text.size() == name.size() && name.compare(d.text, Qt::CaseInsensitive) == 0) return d.kind;
  return Predef::None;
}

Variant castInteger(const Variant& v, qint64 lo, qint64 hi) {
  bool ok = false;
  const qint64 i = v.toInt64(&ok);
  if (!ok || i < lo || i > hi) throw EVariantTypeMismatch();
  if (i <= std::numeric_limits<qint32>::max()) return Variant(int(i));
  return Variant(static_cast<long long>(i));
}

// A type name used as a one-argument function: the argument converted to
// that type, or a failure; the stored bits are never reinterpreted.
Variant cast(Predef kind, const Variant& v) {
  bool ok = false;
  switch (kind) {
    case Predef::Int32: return castInteger(v, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
    case Predef::DWord: return castInteger(v, 0, 0xFFFFFFFFLL);
    case Predef::SmallInt: return castInteger(v, -32768, 32767);
    case Predef::Word: return castInteger(v, 0, 65535);
    case Predef::Byte: return castInteger(v, 0, 255);
    case Predef::Bool: {
      const bool b = v.toBool(&ok);
      if (!ok) throw EVariantTypeMismatch();
      return Variant(b);
    }
    case Predef::Double: {
      const double d = v.toDouble(&ok);
      if (!ok) throw EVariantTypeMismatch();
      return Variant(d);
    }
    case Predef::DateTime: {
      const TDateTime d = v.toDateTime(&ok);
      if (!ok) throw EVariantTypeMismatch();
      return Variant::fromDate(d);
    }
    case Predef::String: {
      const QString s = v.toString(&ok);
      if (!ok) throw EVariantTypeMismatch();
      return Variant(s);
    }
    case Predef::Char: {
      if (v.isString() && v.stringValue().size() == 1) return v;
      if (v.isInteger()) {
        const qint64 code = v.type() == Variant::Type::Integer ? v.int32Value() : v.int64Value();
        if (code >= 0 && code <= 255) return Variant(QString(Cp1252::decodeByte((unsigned char)code)));
      }
      throw EVariantTypeMismatch();
    }
    default: throw EVariantTypeMismatch();
  }
}

Variant binary(TTokenKind op, const Variant& a, const Variant& b) {
  using namespace VariantOps;
  switch (op) {
    case ttMul: return BinaryOp(TVarOp::Mul, a, b);
    case ttDiv: return BinaryOp(TVarOp::Div, a, b);
    case ttIntDiv: return BinaryOp(TVarOp::IntDiv, a, b);
    case ttMod: return BinaryOp(TVarOp::Mod, a, b);
    case ttShl: return BinaryOp(TVarOp::Shl, a, b);
    case ttShr: return BinaryOp(TVarOp::Shr, a, b);
    case ttAnd: return BinaryOp(TVarOp::And, a, b);
    case ttPlus: return BinaryOp(TVarOp::Add, a, b);
    case ttMinus: return BinaryOp(TVarOp::Sub, a, b);
    case ttOr: return BinaryOp(TVarOp::Or, a, b);
    case ttXor: return BinaryOp(TVarOp::Xor, a, b);
    case ttEqu: return Compare(TVarCmp::Eq, a, b);
    case ttGreater: return Compare(TVarCmp::Gt, a, b);
    case ttLess: return Compare(TVarCmp::Lt, a, b);
    case ttNotEqu: return Compare(TVarCmp::Ne, a, b);
    case ttEquGreater: return Compare(TVarCmp::Ge, a, b);
    case ttEquLess: return Compare(TVarCmp::Le, a, b);
    default: throw EVariantTypeMismatch();
  }
}

// The operators on the kinds that conditions mostly meet (two texts, two
// Booleans, numbers that are Integer or Double), worked out in place with
// the same results as binary(). False, with a untouched, for anything else
// (including every case that fails), which binary() then takes.
inline bool compareResult(TTokenKind op, int c, bool& r) {
  switch (op) {
    case ttEqu: r = c == 0; return true;
    case ttNotEqu: r = c != 0; return true;
    case ttLess: r = c < 0; return true;
    case ttGreater: r = c > 0; return true;
    case ttEquLess: r = c <= 0; return true;
    case ttEquGreater: r = c >= 0; return true;
    default: return false;
  }
}

// A truth value made where the operand stood: no temporary whose value a
// move would read back as a whole word right after a one-byte write, and no
// copy of an empty text and array.
inline void setBool(Variant& v, bool b) noexcept {
  v.~Variant();
  new (&v) Variant(b);
}

// Two texts of the same characters; the texts of conditions are short, and a
// call of the library for them costs more than comparing them here.
inline bool sameText(const QString& x, const QString& y) {
  const qsizetype n = x.size();
  if (n != y.size()) return false;
  const QChar* p = x.constData();
  const QChar* q = y.constData();
  if (p == q) return true;
  if (n > 16) return std::memcmp(p, q, size_t(n) * sizeof(QChar)) == 0;
  for (qsizetype i = 0; i < n; ++i)
    if (p[i] != q[i]) return false;
  return true;
}

[[gnu::always_inline]] inline bool fastBinary(TTokenKind op, Variant& a, const Variant& b) {
  using T = Variant::Type;
  const T ta = a.type(), tb = b.type();
  bool r = false;
  if (ta == T::String && tb == T::String) {
    if (op != ttEqu && op != ttNotEqu) return false;
    setBool(a, sameText(a.stringValue(), b.stringValue()) == (op == ttEqu));
    return true;
  }
  if (ta == T::Boolean && tb == T::Boolean) {
    const bool x = a.boolValue(), y = b.boolValue();
    switch (op) {
      case ttAnd: r = x && y; break;
      case ttOr: r = x || y; break;
      case ttXor: r = x != y; break;
      default:
        if (!compareResult(op, int(x) - int(y), r)) return false;
    }
    setBool(a, r);
    return true;
  }
  const bool na = ta == T::Integer || ta == T::Double;
  const bool nb = tb == T::Integer || tb == T::Double;
  if (!na || !nb) return false;
  if (ta == T::Integer && tb == T::Integer) {
    const qint32 x = a.int32Value(), y = b.int32Value();
    if (!compareResult(op, x < y ? -1 : (x > y ? 1 : 0), r)) return false;
    setBool(a, r);
    return true;
  }
  // At least one Double: both exactly as doubles.
  const double x = ta == T::Integer ? double(a.int32Value()) : a.doubleValue();
  const double y = tb == T::Integer ? double(b.int32Value()) : b.doubleValue();
  double d = 0;
  switch (op) {
    case ttPlus: d = x + y; break;
    case ttMinus: d = x - y; break;
    case ttMul: d = x * y; break;
    case ttDiv:
      if (y == 0) return false;
      d = x / y;
      break;
    default:
      if (!compareResult(op, x < y ? -1 : (x > y ? 1 : 0), r)) return false;
      setBool(a, r);
      return true;
  }
  if (!std::isfinite(d)) return false;  // an overflow, raised by binary()
  a = Variant(d);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The compiled form

namespace {

enum OpCode : int {
  opConst,           // push Consts[arg]
  opResolve,         // an identifier or call: Calls[arg]
  opBinary,          // the operator kind in arg, on the two top values
  opBinaryConst,     // the operator kind in arg, on the top value and Consts[arg2]
  opNot,             // "not" on the top value
  opNegate,          // unary "-" on the top value
  opDrop,            // drop the top value
  opCheckNotEmpty,   // the top value must not be empty, else Errors[arg]
  opSetAddValue,     // pop an integer 0..31 into the set below it
  opSetOrConst,      // OR the mask Masks[arg] into the set on top
  opMakeArray,       // pop arg values into one open array
  opFail,            // raise Errors[arg]
};

// The name kinds that the language answers itself; pkHook goes to the hook.
enum NameKind : int {
  pkHook = -1,
  pkResult = -2,  // the block's own result variable
};

}  // namespace

// One identifier or call of a compiled text.
struct TJvCompiledExpressionCall {
  QString name;
  QString upperName;
  int kind = pkHook;   // pkHook, pkResult or a Predef value
  int argc = 0;
  bool indexed = false;
  bool hasResult = false;
  QStringList argNames;  // per argument: the name of a plain identifier, else empty
  bool hasVars = false;
  bool plain = false;  // no arguments, no index, asked of the hook
  // The hook's memo of this name; a nested run of the same form may use it
  // too, but no hook asks it again while it writes it.
  mutable TJvHookMemo memo;
};

struct TJvCompiledExpression {
  struct Instr {
    int op;
    int arg;
    int arg2;
    int pos;  // the token position (from 0) a failure of this step reports
  };
  using Call = TJvCompiledExpressionCall;
  std::vector<Instr> ops;
  std::vector<Variant> consts;
  std::vector<Call> calls;
  std::vector<EJvInterpreterError> errors;
  std::vector<quint32> masks;
  int maxDepth = 1;
};

void TJvInterpreterExpression::SetSource(const QString& Value) {
  if (FCompiled && Value == FParser.Source()) return;
  FParser.SetSource(Value);
  FCompiled.reset();
}

void TJvInterpreterExpression::NextToken() {
  if (FBacked) {
    FBacked = false;
    return;
  }
  PrevTTyp = TTyp;
  FParser.Next(FTok);
  TTyp = FTok.kind;
  ++FTokenCount;
}

void TJvInterpreterExpression::Back() {
  if (FBacked) Error(ieInternal, QStringLiteral("Back"));
  FBacked = true;
}

void TJvInterpreterExpression::Error(int ACode, const QString& AName1, const QString& AName2) {
  throw EJvInterpreterError(ACode, PosBeg(), AName1, AName2);
}

void TJvInterpreterExpression::ErrorExpected(const QString& Exp) {
  const QString found =
      TTyp == ttEmpty ? QStringLiteral("End of File") : u'\'' + FTok.text.toString() + u'\'';
  Error(ieExpected, Exp, found);
}

// ---- reading

bool TJvInterpreterExpression::endsInComparison() const {
  if (FCode->ops.empty()) return false;
  const TJvCompiledExpression::Instr& last = FCode->ops.back();
  if (last.op != opBinary && last.op != opBinaryConst) return false;
  switch (last.arg) {
    case ttEqu:
    case ttGreater:
    case ttLess:
    case ttNotEqu:
    case ttEquGreater:
    case ttEquLess: return true;
    default: return false;
  }
}

// A name whose value the very next step compares and drops: nothing runs in
// between and a comparison keeps nothing of its operands, so the hook may
// lend the value (see TJvHookMemo::Lend).
void TJvInterpreterExpression::lendToComparison() {
  const std::vector<TJvCompiledExpression::Instr>& ops = FCode->ops;
  if (ops.size() < 2 || !endsInComparison()) return;
  const TJvCompiledExpression::Instr& operand = ops[ops.size() - 2];
  if (operand.op != opResolve) return;
  TJvCompiledExpression::Call& call = FCode->calls[size_t(operand.arg)];
  if (call.plain) call.memo.Lend = true;
}

void TJvInterpreterExpression::Emit(int AOp, int AArg, int AArg2) {
  FCode->ops.push_back({AOp, AArg, AArg2, FTok.beg});
  switch (AOp) {
    case opConst:
    case opResolve: ++FVmDepth; break;
    case opBinary:
    case opDrop:
    case opSetAddValue: --FVmDepth; break;
    case opMakeArray: FVmDepth -= AArg - 1; break;
    default: break;
  }
  if (AOp == opResolve) FVmDepth -= FCode->calls[size_t(AArg)].argc;
  FCode->maxDepth = std::max(FCode->maxDepth, FVmDepth);
}

// The evaluator's own stack: only its bound is of interest while reading.
void TJvInterpreterExpression::Push() {
  if (FStackPtr >= StackSize - 1) Error(ieExpressionOverflow);
  ++FStackPtr;
}

void TJvInterpreterExpression::Pop() {
  if (FStackPtr < 0) Error(ieInternal, QStringLiteral("Pop"));
  --FStackPtr;
}

Variant TJvInterpreterExpression::TokenValue() const {
  switch (TTyp) {
    case ttTrue: return Variant(true);
    case ttFalse: return Variant(false);
    case ttString: return Variant(FTok.strValue);
    case ttIdentifier: return Variant(FTok.text.toString());
    case ttInteger: {
      const bool hex = FTok.text.startsWith(u'$');
      const QStringView digits = hex ? FTok.text.mid(1) : FTok.text;
      quint64 v = 0;
      for (QChar c : digits) {
        const char16_t u = c.unicode();
        const unsigned d = u <= u'9' ? u - u'0' : ((u | 0x20) - u'a' + 10);
        const unsigned base = hex ? 16 : 10;
        if (v > (quint64(std::numeric_limits<qint64>::max()) - d) / base)
          throw EJvInterpreterError(ieInternal, FTok.beg + 1, FTok.text.toString());
        v = v * base + d;
      }
      if (v <= quint64(std::numeric_limits<qint32>::max())) return Variant(int(v));
      return Variant(static_cast<long long>(v));
    }
    case ttDouble: {
      const std::string s = FTok.text.toString().toStdString();
      double d = 0;
      const auto res = std::from_chars(s.data(), s.data() + s.size(), d);
      if (res.ec != std::errc() || res.ptr != s.data() + s.size())
        throw EJvInterpreterError(ieInternal, FTok.beg + 1, FTok.text.toString());
      return Variant(d);
    }
    default: return Variant();
  }
}

void TJvInterpreterExpression::Expression1() {
  const int sp = FStackPtr;
  Expression(ttUnknown);
  FStackPtr = sp;
}

// Appends the steps of one expression, which leave its value on the value
// stack of the run. While an operand has been read, the value on top is this
// expression's result so far.
void TJvInterpreterExpression::Expression(TTokenKind OpTyp) {
  // Brackets, signs and calls nest by recursion: a bound keeps a hostile
  // text from exhausting the thread's stack.
  struct DepthGuard {
    int& depth;
    explicit DepthGuard(int& d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
  } guard(FDepth);
  if (FDepth > MaxDepth) Error(ieExpressionOverflow);
  if (OpTyp != ttUnknown) NextToken();
  const int opPrior = Prior(OpTyp);
  // An identifier that answers with the empty value may open an expression;
  // any other empty result where an operand is expected is an error.
  const bool firstIsIdentifier = TTyp == ttIdentifier;
  bool haveOperand = false;  // this call has produced a value
  // A new operand replaces the result so far (the text cannot get here
  // without an error first, but the value stack must stay balanced).
  auto newOperand = [&] {
    if (haveOperand) Emit(opDrop);
  };
  for (;;) {
    const TTokenKind t = TTyp;
    // Two operands in a row ("a (b)", "(a) b") have no operator between them.
    if (startsOperand(t) && endsOperand(PrevTTyp)) Error(ieMissingOperator);
    switch (t) {
      case ttInteger:
      case ttDouble:
      case ttTrue:
      case ttFalse:
      case ttIdentifier:
      case ttString: {
        newOperand();
        if (t == ttString) {
          QString text;
          while (TTyp == ttString) {
            text += FTok.strValue;
            NextToken();
          }
          FCode->consts.push_back(Variant(text));
          Emit(opConst, int(FCode->consts.size() - 1));
        } else if (t == ttIdentifier) {
          InternalGetValue();
          NextToken();
        } else {
          FCode->consts.push_back(TokenValue());
          Emit(opConst, int(FCode->consts.size() - 1));
          NextToken();
        }
        haveOperand = true;
        if (isValueToken(TTyp)) Error(ieMissingOperator);
        if (Prior(TTyp) < opPrior) return;
        Push();
        break;
      }
      case ttNot:
        newOperand();
        Expression(ttNot);
        Emit(opNot);
        haveOperand = true;
        Push();
        break;
      case ttLB:
        newOperand();
        Expression(ttLB);
        if (TTyp != ttRB) ErrorExpected(QStringLiteral("')'"));
        NextToken();
        haveOperand = true;
        Push();
        break;
      case ttLS:
        newOperand();
        SetConstructor();
        haveOperand = true;
        Push();
        break;
      default: {
        const int p = Prior(t);
        if ((t == ttPlus || t == ttMinus) && !endsOperand(PrevTTyp)) {
          // Unary sign.
          newOperand();
          Expression(ttNot);
          if (t == ttMinus) Emit(opNegate);
          haveOperand = true;
          Push();
          break;
        }
        if (p > 0) {
          // A binary operator needs its left operand from this call: "2 * = 3"
          // or "1 + 2 - ( * 3)" would otherwise compute with an empty value or
          // with a value left on the stack by an outer call.
          if (!haveOperand) ErrorExpected(QStringLiteral("Expression"));
          if (p <= opPrior) return;
          Pop();  // the left operand stays on top of the value stack
          const size_t before = FCode->ops.size();
          Expression(t);
          if (FCode->ops.size() == before + 1 && FCode->ops.back().op == opConst) {
            // A constant right operand is read where it is kept.
            const int k = FCode->ops.back().arg;
            FCode->ops.pop_back();
            --FVmDepth;
            Emit(opBinaryConst, t, k);
          } else {
            Emit(opBinary, t);
          }
          lendToComparison();
          Push();
          break;
        }
        if (firstIsIdentifier) return;
        if (!haveOperand) ErrorExpected(QStringLiteral("Expression"));
        // A comparison always gives a truth value.
        if (endsInComparison()) return;
        // Whether the result is empty is known only when it runs.
        const QString found =
            TTyp == ttEmpty ? QStringLiteral("End of File") : u'\'' + FTok.text.toString() + u'\'';
        FCode->errors.emplace_back(ieExpected, PosBeg(), QStringLiteral("Expression"), found);
        Emit(opCheckNotEmpty, int(FCode->errors.size() - 1));
        return;
      }
    }
  }
}

void TJvInterpreterExpression::SetConstructor() {
  FCode->consts.push_back(Variant::fromSet(0));
  Emit(opConst, int(FCode->consts.size() - 1));
  quint32 mask = 0;
  NextToken();
  if (TTyp != ttRS) {
    for (;;) {
      if (TTyp == ttInteger) {
        const Variant v = TokenValue();
        NextToken();
        const qint64 i = v.type() == Variant::Type::Integer ? v.int32Value() : v.int64Value();
        if (!v.isInteger() || i < 0 || i > 31) Error(ieIntegerRequired);
        mask |= 1u << i;
      } else if (TTyp == ttIdentifier) {
        InternalGetValue();
        NextToken();
        Emit(opSetAddValue);
      } else {
        Error(ieIntegerRequired);
      }
      if (TTyp == ttCol) {
        NextToken();
        continue;
      }
      if (TTyp == ttRS) break;
      ErrorExpected(QStringLiteral("']'"));
    }
  }
  NextToken();
  if (mask) {
    FCode->masks.push_back(mask);
    Emit(opSetOrConst, int(FCode->masks.size() - 1));
  }
}

// Reads the arguments up to the closing token; their values are left on the
// value stack, their names (of plain identifiers) go to Names. Gives their
// count.
int TJvInterpreterExpression::ReadArgs(QStringList& Names, TTokenKind Close) {
  const QString closeText = Close == ttRB ? QStringLiteral("')'") : QStringLiteral("']'");
  int count = 0;
  NextToken();
  if (Close == ttRB && TTyp == ttRB) return count;
  for (;;) {
    if (count >= TJvInterpreterArgs::MaxArgs) ErrorExpected(closeText);
    QString name;
    if (TTyp == ttLS) {
      // An open array.
      int items = 0;
      NextToken();
      if (TTyp != ttRS) {
        for (;;) {
          if (items >= TJvInterpreterArgs::MaxArgs) ErrorExpected(QStringLiteral("']'"));
          Expression1();
          ++items;
          if (TTyp == ttCol) {
            NextToken();
            continue;
          }
          if (TTyp == ttRS) break;
          ErrorExpected(QStringLiteral("']'"));
        }
      }
      NextToken();
      Emit(opMakeArray, items);
    } else {
      const bool ident = TTyp == ttIdentifier;
      const qint64 first = FTokenCount;
      if (ident) name = FTok.text.toString();
      Expression1();
      // A plain identifier: the argument was that one token.
      if (ident && FTokenCount != first + 1) name.clear();
    }
    Names.append(name);
    ++count;
    if (TTyp == ttCol) {
      NextToken();
      continue;
    }
    if (TTyp == Close) return count;
    ErrorExpected(closeText);
  }
}

void TJvInterpreterExpression::InternalGetValue() {
  TJvCompiledExpression::Call call;
  call.name = FTok.text.toString();
  call.upperName = call.name.toUpper();
  if (FResultIsVariable && call.name.compare(QLatin1String("result"), Qt::CaseInsensitive) == 0)
    call.kind = pkResult;
  else {
    const Predef p = predefined(call.name);
    call.kind = p == Predef::None ? pkHook : int(p);
  }
  NextToken();
  call.indexed = TTyp == ttLS;
  if (TTyp == ttLB || TTyp == ttLS) {
    call.argc = ReadArgs(call.argNames, TTyp == ttLB ? ttRB : ttRS);
    NextToken();
  }
  for (const QString& n : call.argNames)
    if (!n.isEmpty()) call.hasVars = true;
  call.hasResult = Prior(TTyp) > 0 || TTyp == ttRB || TTyp == ttCol || TTyp == ttPoint;
  call.plain = call.argc == 0 && !call.indexed && call.kind == pkHook;
  FCode->calls.push_back(std::move(call));
  Emit(opResolve, int(FCode->calls.size() - 1));
  // No value of this program has members.
  if (TTyp == ttPoint) Error(ieClassRequired);
  Back();
}

void TJvInterpreterExpression::CompileTop() {
  NextToken();
  Expression1();
  if (TTyp != ttEmpty) Error(ieMissingOperator);
}

void TJvInterpreterProgram::CompileTop() {
  NextToken();
  if (TTyp != ttBegin) {
    Expression1();
    if (TTyp != ttEmpty) Error(ieMissingOperator);
    return;
  }
  // begin result := <expression> [;] end [;]
  NextToken();
  if (TTyp != ttIdentifier || FTok.text.compare(QLatin1String("result"), Qt::CaseInsensitive) != 0)
    ErrorExpected(QStringLiteral("'result'"));
  NextToken();
  if (TTyp != ttColon) ErrorExpected(QStringLiteral("':='"));
  NextToken();
  if (TTyp != ttEqu) ErrorExpected(QStringLiteral("':='"));
  NextToken();
  FResultIsVariable = true;
  Expression1();
  FResultIsVariable = false;
  if (TTyp == ttSemicolon) NextToken();
  if (TTyp != ttEnd) ErrorExpected(QStringLiteral("'end'"));
  NextToken();
  if (TTyp == ttSemicolon) NextToken();
  if (TTyp != ttEmpty) ErrorExpected(QStringLiteral("End of File"));
}

std::shared_ptr<const TJvCompiledExpression> TJvInterpreterExpression::Compile(const QString& AText) {
  auto code = std::make_shared<TJvCompiledExpression>();
  FParser.SetSource(AText);
  FCompiled.reset();
  FCode = code.get();
  FStackPtr = -1;
  FDepth = 0;
  FVmDepth = 0;
  FBacked = false;
  FTokenCount = 0;
  FTok = TJvInterpreterParser::TToken();
  TTyp = ttEmpty;
  PrevTTyp = ttEmpty;
  FResultIsVariable = false;
  try {
    CompileTop();
  } catch (const EJvInterpreterError& e) {
    // Running the text fails here, after the steps before it.
    code->errors.push_back(e);
    code->ops.push_back({opFail, int(code->errors.size() - 1), 0, e.ErrPos - 1});
  }
  FResultIsVariable = false;
  FCode = nullptr;
  FTok = TJvInterpreterParser::TToken();
  return code;
}

// ---- running

// One argument list per call of the text, kept from run to run: running the
// same text again finds each list already naming its identifier.
std::unique_ptr<TJvInterpreterArgs>* TJvInterpreterExpression::ArgsFor(const TJvCompiledExpression& ACode) {
  std::vector<std::unique_ptr<TJvInterpreterArgs>>& pool = FRunDepth == 1 ? FArgsPool : FNestedArgs.back();
  while (pool.size() < ACode.calls.size()) pool.push_back(std::make_unique<TJvInterpreterArgs>());
  return pool.data();
}

bool TJvInterpreterExpression::ResolveName(int AKind, const QString& AName, Variant& Value,
                                           TJvInterpreterArgs& Args) {
  if (AKind == pkHook) {
    if (!OnGetValue) return false;
    bool done = false;
    OnGetValue(this, AName, Value, Args, done);
    return done;
  }
  const Predef p = AKind == pkResult ? Predef::Null : Predef(AKind);
  if (p == Predef::Null || p == Predef::Nil) {
    if (Args.Count > 0 || Args.Indexed) Error(ieMissingOperator);
    // nil, the empty pointer, is the integer 0: no value here is a pointer.
    Value = p == Predef::Null ? Variant::null() : Variant(0);
    return true;
  }
  if (Args.Indexed || Args.Count != 1) Error(ieIncompatibleTypes, AName);
  Value = cast(p, Args.Values[0]);
  return true;
}

bool TJvInterpreterExpression::GetValue(const QString& Identifier, Variant& Value, TJvInterpreterArgs& Args) {
  const Predef p = predefined(Identifier);
  return ResolveName(p == Predef::None ? pkHook : int(p), Identifier, Value, Args);
}

void TJvInterpreterExpression::GetElement(const Variant& Variable, Variant& Value, TJvInterpreterArgs& Args) {
  auto index = [&]() -> qint64 {
    bool ok = false;
    const qint64 i = Args.Values[0].toInt64(&ok);
    if (!ok) throw EVariantTypeMismatch();
    return i;
  };
  if (Variable.isString()) {
    if (Args.Count > 1) Error(ieArrayTooManyParams);
    if (Args.Count < 1) Error(ieArrayNotEnoughParams);
    const QString& s = Variable.stringValue();
    const qint64 i = index();
    if (i < 1 || i > s.size()) Error(ieArrayIndexOutOfBounds);
    Value = Variant(QString(s[int(i - 1)]));
    return;
  }
  if (Variable.type() == Variant::Type::Array) {
    if (Args.Count > 1) Error(ieArrayTooManyParams);
    if (Args.Count < 1) Error(ieArrayNotEnoughParams);
    const std::vector<Variant>& items = Variable.arrayValue();
    const qint64 i = index();
    if (i < 0 || i >= qint64(items.size())) Error(ieArrayIndexOutOfBounds);
    Value = items[size_t(i)];
    return;
  }
  Error(ieArrayRequired);
}

namespace {

// The argument list of one call of a compiled text as its hook is asked
// with, but for the argument values: the name, upper-cased too (shared with
// the compiled form, not copied at every run), the flags and the memo.
[[gnu::always_inline]] inline void prepareArgs(const TJvCompiledExpressionCall& call, TJvInterpreterArgs& args) {
  args.Clear();
  if (!args.Identifier.isSharedWith(call.name)) args.Identifier = call.name;
  if (!args.UpperIdentifier.isSharedWith(call.upperName)) args.UpperIdentifier = call.upperName;
  args.HasVars = call.hasVars;
  args.Indexed = call.indexed;
  args.HasResult = call.hasResult;
  args.Memo = &call.memo;
}

}  // namespace

void TJvInterpreterExpression::Resolve(const TJvCompiledExpression::Call& call, TJvInterpreterArgs& args,
                                       Variant* AStack, int& ASp) {
  prepareArgs(call, args);
  Variant* values = AStack + ASp - call.argc + 1;
  for (int i = 0; i < call.argc; ++i) {
    args.Values[size_t(i)] = std::move(values[i]);
    args.Types[size_t(i)] = args.Values[size_t(i)].type();
    args.Names[size_t(i)] = call.argNames[i];
  }
  ASp -= call.argc;
  args.Count = call.argc;
  Variant value;
  if (!ResolveName(call.kind, call.name, value, args)) Error(ieUnknownIdentifier, call.name);
  if (args.Indexed && !args.ReturnIndexed) {
    Variant element;
    GetElement(value, element, args);
    value = std::move(element);
  }
  AStack[++ASp] = std::move(value);
}

Variant TJvInterpreterExpression::Execute(const TJvCompiledExpression& ACode) {
  // A hook that runs this evaluator again gets a stack and argument lists of
  // its own.
  struct RunDepth {
    TJvInterpreterExpression& e;
    explicit RunDepth(TJvInterpreterExpression& x) : e(x) {
      if (++e.FRunDepth > 1) e.FNestedArgs.emplace_back();
    }
    ~RunDepth() {
      if (e.FRunDepth-- > 1) e.FNestedArgs.pop_back();
    }
  } running(*this);
  std::vector<Variant> nested;
  std::vector<Variant>& vm = FRunDepth == 1 ? FVm : nested;
  if (int(vm.size()) < ACode.maxDepth) vm.resize(size_t(ACode.maxDepth));
  Variant* st = vm.data();
  std::unique_ptr<TJvInterpreterArgs>* args = ArgsFor(ACode);
  int sp = -1;
  // The position of the step a failure reports (PosBeg) is set before the
  // steps that ask a hook or raise an error of their own, and by the catch
  // below for a failure of an operator: the other steps never read it.
  const TJvCompiledExpression::Instr* in = ACode.ops.data();
  const TJvCompiledExpression::Instr* const end = in + ACode.ops.size();
  try {
    for (; in != end; ++in) {
      switch (in->op) {
        case opConst: st[++sp] = ACode.consts[size_t(in->arg)]; break;
        case opResolve: {
          FTok.beg = in->pos;
          const TJvCompiledExpression::Call& call = ACode.calls[size_t(in->arg)];
          TJvInterpreterArgs& a = *args[in->arg];
          if (!call.plain) {
            Resolve(call, a, st, sp);
            break;
          }
          // A plain name asked of the hook, the most common step: its value
          // goes straight to the stack.
          prepareArgs(call, a);
          Variant& slot = st[sp + 1];
          if (!slot.isEmpty()) slot = Variant();
          bool done = false;
          if (OnGetValue) OnGetValue(this, call.name, slot, a, done);
          if (!done) Error(ieUnknownIdentifier, call.name);
          ++sp;
          break;
        }
        case opBinary:
          if (!fastBinary(in->arg, st[sp - 1], st[sp])) st[sp - 1] = binary(in->arg, st[sp - 1], st[sp]);
          --sp;
          break;
        case opBinaryConst: {
          const Variant& k = ACode.consts[size_t(in->arg2)];
          if (!fastBinary(in->arg, st[sp], k)) st[sp] = binary(in->arg, st[sp], k);
          break;
        }
        case opNot:
          if (st[sp].isBoolean())
            setBool(st[sp], !st[sp].boolValue());
          else
            st[sp] = VariantOps::Not(st[sp]);
          break;
        case opNegate: st[sp] = VariantOps::Negate(st[sp]); break;
        case opDrop: --sp; break;
        case opCheckNotEmpty:
          if (st[sp].isEmpty()) throw ACode.errors[size_t(in->arg)];
          break;
        case opSetAddValue: {
          FTok.beg = in->pos;
          const Variant& v = st[sp];
          const qint64 i = v.type() == Variant::Type::Integer ? v.int32Value() : v.int64Value();
          if (!v.isInteger() || i < 0 || i > 31) Error(ieIntegerRequired);
          --sp;
          st[sp] = Variant::fromSet(st[sp].setValue() | (1u << i));
          break;
        }
        case opSetOrConst: st[sp] = Variant::fromSet(st[sp].setValue() | ACode.masks[size_t(in->arg)]); break;
        case opMakeArray: {
          std::vector<Variant> items;
          items.reserve(size_t(in->arg));
          for (int i = sp - in->arg + 1; i <= sp; ++i) items.push_back(std::move(st[i]));
          sp -= in->arg;
          st[++sp] = Variant::fromArray(std::move(items));
          break;
        }
        case opFail: throw ACode.errors[size_t(in->arg)];
        default:
          FTok.beg = in->pos;
          Error(ieInternal, QStringLiteral("op"));
      }
    }
  } catch (...) {
    // A hook may have run this evaluator again, which leaves the position
    // of its own last step, as it always has.
    if (in->op != opResolve) FTok.beg = in->pos;
    throw;
  }
  if (sp != 0) {
    FTok.beg = ACode.ops.back().pos;
    Error(ieInternal, QStringLiteral("stack"));
  }
  return std::move(st[0]);
}

void TJvInterpreterExpression::RunCompiled(const TJvCompiledExpression& ACode) {
  FVResult = Variant();
  if (FLastError.ErrCode != 0) FLastError = EJvInterpreterError();
  try {
    FVResult = Execute(ACode);
  } catch (EJvInterpreterError& e) {
    FLastError = e;
    throw;
  } catch (EVariantDivByZero& e) {
    FLastError = EJvInterpreterError::Foreign(QString::fromUtf8(e.what()), PosBeg());
    throw;
  } catch (EVariantError&) {
    // A value of the wrong kind for its operator.
    EJvInterpreterError err(ieTypeMismatch, PosBeg());
    FLastError = err;
    throw err;
  } catch (std::exception& e) {
    FLastError = EJvInterpreterError::Foreign(QString::fromUtf8(e.what()), PosBeg());
    throw;
  }
}

void TJvInterpreterExpression::Run() {
  if (!FCompiled) {
    const QString source = FParser.Source();
    FCompiled = Compile(source);
  }
  const std::shared_ptr<const TJvCompiledExpression> code = FCompiled;
  RunCompiled(*code);
}
