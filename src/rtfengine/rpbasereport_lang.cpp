// The field language front end and the expression compiler.
#include "rtfengine/rpbasereport.h"

#include <QVarLengthArray>
#include <algorithm>

namespace {

bool IsIdentChar(QChar c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c.unicode() > 0xBF || c == u'_' ||
         (c >= u'0' && c <= u'9');
}

bool IsDigitC(QChar c) { return c >= u'0' && c <= u'9'; }

// Quote marks are never ASCII letters, digits or blanks: those characters
// need not be offered to LeftQuote, which is asked for every character read.
inline bool MayBeQuote(QChar c) {
  const char16_t u = c.unicode();
  return !((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u' ');
}

// The rows of the operator table, found once by their symbols.
const TRpMathID* MathRow(const char* sym) {
  for (const TRpMathID& m : RpMathIDs)
    if (qstrcmp(m.symbol, sym) == 0) return &m;
  return nullptr;
}
struct MathRows {
  const TRpMathID *open = MathRow("("), *close = MathRow(")"), *bang = MathRow("!"), *uplus = MathRow("u+"),
                  *uminus = MathRow("u-");
  const TRpMathID* single[128] = {};  // by the character of a one-character operator
  const TRpMathID *let = MathRow(":="), *andop = MathRow("&&"), *orop = MathRow("||"), *lteq = MathRow("<="),
                  *gteq = MathRow(">="), *ltgt = MathRow("<>"), *noteq = MathRow("!=");
  MathRows() {
    for (const char c : {'!', '%', '(', ')', '*', '+', '-', '/', '<', '=', '>'}) {
      const char sym[2] = {c, 0};
      single[int(c)] = MathRow(sym);
    }
  }
};
const MathRows& Rows() {
  static const MathRows r;
  return r;
}


// Whether s.left(n).toUpper() equals the upper-case ASCII word of n
// letters; only a text with other than ASCII letters is upper-cased.
bool UpperPrefixIs(QStringView s, const char* word, int n) {
  // An ASCII first character upper-cases to one character: when that is not
  // the word's first letter, nothing after it can make the prefix equal.
  if (!s.isEmpty() && s.at(0).unicode() < 0x80) {
    char16_t c = s.at(0).unicode();
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != char16_t(word[0])) return false;
  }
  const int m = qMin(n, int(s.size()));
  for (int i = 0; i < m; ++i)
    if (s.at(i).unicode() >= 0x80) return s.left(n).toString().toUpper() == QLatin1String(word);
  if (m != n) return false;
  for (int i = 0; i < n; ++i) {
    char16_t c = s.at(i).unicode();
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
    if (c != char16_t(word[i])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format functions

TRpFieldFormat TRpBaseReport::CheckFormat(QString& s) {
  TRpFieldFormat res;
  int nl = 0;
  while (nl < s.size() && Letter(s.at(nl))) ++nl;
  // name, "(", at least one character, ")"
  if (nl == 0 || nl + 2 >= s.size() || s.at(nl) != u'(' || s.at(s.size() - 1) != u')') return res;
  const QString name = s.left(nl).toUpper();
  int row = -1;
  for (int i = 1; i < RpBaseFormatsCount; ++i)
    if (name == QLatin1String(RpBaseFormatsArr[i].name)) row = i;
  if (row < 0) return res;
  const TRpBaseFormatIDs& f = RpBaseFormatsArr[row];
  const QString text = s;
  QStringList args;
  if (!SplitArgs(text.mid(nl + 1, text.size() - nl - 2), args))
    throw EIllegalFunctionUse(QStringLiteral("Brackets balance violation in format function ") + text);
  if (args.size() < f.argmin)
    throw EIllegalFunctionUse(QStringLiteral("Illegal format function use: ") + text +
                              QStringLiteral(" - number of arguments is less than minimum required"));
  if (args.size() > f.argmax)
    throw EIllegalFunctionUse(QStringLiteral("Illegal format function use: ") + text +
                              QStringLiteral(" - number of arguments is more than maximum allowed"));
  s = args.at(0);
  res.fmtnumber = row;
  bool hasP = false, hasD = false;
  int p = 0, d = 0;
  if (args.size() > 1 && (f.isfloat || row == fmtFIMG)) {
    const QString a = args.at(1);
    for (int i = 0; i < a.size(); ++i) {
      const QChar c = a.at(i);
      const bool ok = IsDigitC(c) || c == u' ' || (c == u':' && i > 0 && i < a.size() - 1);
      if (!ok)
        throw EIllegalFunctionUse(QStringLiteral("Illegal use of format function ") + args.at(0) +
                                  QStringLiteral(" - cannot understand argument ") + a);
    }
    const int colon = a.indexOf(u':');
    if (colon <= 0) {
      d = StrToInt(a.trimmed());
      hasD = true;
    } else {
      p = StrToInt(a.left(colon).trimmed());
      d = StrToInt(a.mid(colon + 1).trimmed());
      hasP = hasD = true;
    }
  }
  switch (row) {
    case fmtFEXP: case fmtFFIX: case fmtFNUM: case fmtFFIXR: case fmtFNUMR:
      if (hasD) res.decimals = d;
      if (hasP && p > 0) res.precision = p;
      break;
    case fmtFCUR:
      res.decimals = hasD ? d : FFmtSett.CurrencyDecimals;
      if (hasP && p > 0) res.precision = p;
      break;
    case fmtFIMG:
      res.precision = 0;
      if (hasP && p > 0) res.precision = p;
      else if (hasD) res.precision = d;
      break;
    case fmtFDTM:
      res.precision = CmStoreString(args.at(1));
      break;
    default:
      break;
  }
  return res;
}

bool TRpBaseReport::SplitArgs(const QString& s, QStringList& list) const { return SplitArgs(QStringView(s), list); }

bool TRpBaseReport::SplitArgs(QStringView s, QStringList& list) const {
  TRpArgViews args;
  const TRpSplitEnd end = SplitArgViews(s, args);
  for (const QStringView a : args) list.append(a.toString());
  if (end == TRpSplitEnd::LeftOpen) list.last() += u',';
  return end == TRpSplitEnd::Balanced;
}

TRpBaseReport::TRpSplitEnd TRpBaseReport::SplitArgViews(QStringView s, TRpArgViews& list) const {
  const qsizetype len = s.size();
  {
    qsizetype k = 0;
    while (k < len && s.at(k).isSpace()) ++k;
    if (k == len) return TRpSplitEnd::Balanced;
  }
  // The text is read as if a comma closed it, without making that copy.
  // Every character but a splitting comma belongs to the current argument,
  // so an argument is the stretch since the last such comma.
  auto at = [&](qsizetype i) { return i < len ? s.at(i) : QChar(u','); };
  int count = 0;
  qsizetype from = 0;
  qsizetype i = 0;
  const qsizetype n = len + 1;
  while (i < n) {
    const QChar c = at(i);
    if (MayBeQuote(c) && LeftQuote(c)) {
      qsizetype j = i + 1;
      while (j < n - 1 && !RightQuote(c, s.at(j))) ++j;
      if (j < n - 1) {
        i = j + 1;
        continue;
      }
      // An unclosed quote takes the rest of the text.
      list.append(s.mid(from, n - 1 - from));
      return count == 0 ? TRpSplitEnd::Balanced : TRpSplitEnd::Unbalanced;
    }
    if (c == u'(') {
      ++count;
    } else if (c == u')') {
      --count;
      if (count < 0) {
        list.append(s.mid(from, i - from));
        return TRpSplitEnd::Unbalanced;
      }
    } else if (c == u',' && count == 0) {
      list.append(s.mid(from, i - from));
      from = i + 1;
    }
    ++i;
  }
  if (count > 0) {
    // The closing comma stays with the unbalanced last argument.
    list.append(s.mid(from));
    return TRpSplitEnd::LeftOpen;
  }
  return TRpSplitEnd::Balanced;
}

bool TRpBaseReport::IsWholeArgument(QStringView s) const {
  // No comma outside quotes and brackets, no bracket closed before it is
  // opened or left open, and every quote closed within the text.
  const qsizetype len = s.size();
  int count = 0;
  for (qsizetype i = 0; i < len; ++i) {
    const QChar c = s.at(i);
    if (MayBeQuote(c) && LeftQuote(c)) {
      qsizetype j = i + 1;
      while (j < len && !RightQuote(c, s.at(j))) ++j;
      if (j >= len) return false;
      i = j;
    } else if (c == u'(') {
      ++count;
    } else if (c == u')') {
      if (--count < 0) return false;
    } else if (c == u',' && count == 0) {
      return false;
    }
  }
  return count == 0;
}

QString TRpBaseReport::DateConstToStr(const QString& s) const {
  const int y = StrToInt(s.mid(1, 4));
  const int m = StrToInt(s.mid(6, 2));
  const int d = StrToInt(s.mid(9, 2));
  return DateToStr(EncodeDate(y, m, d), FFmtSett);
}

// ---------------------------------------------------------------------------
// Function names

bool TRpBaseReport::GetUDFNumber(const QString& s, int& udfnumber) const {
  return GetUDFNumber(QStringView(s), udfnumber);
}

namespace {
// A name already in upper-case ASCII without blanks around it is its own
// upper-cased, trimmed form.
bool IsUpperTrimmed(QStringView s) {
  for (const QChar c : s) {
    const char16_t u = c.unicode();
    if (u >= 0x80 || (u >= u'a' && u <= u'z') || u <= u' ') return false;
  }
  return true;
}
}  // namespace

bool TRpBaseReport::GetUDFNumber(QStringView s, int& udfnumber) const {
  if (FUDFList && FUDFList->Count() > 0) {
    // The list's own search, read in place without a copy of the name.
    const QStringView want = s.trimmed();
    for (int i = 0; i < FUDFList->Count(); ++i) {
      const QString name = FUDFList->Functions().Items(i)->Name();
      if (QStringView(name).trimmed().compare(want, Qt::CaseInsensitive) == 0) {
        udfnumber = i;
        return true;
      }
    }
  }
  // The built-in names by their first character (the empty name apart);
  // the first row of a name wins, as when the rows are read in order.
  struct Table {
    std::vector<std::pair<QLatin1StringView, int>> byFirst[128];
    int empty = 0;
    bool hasEmpty = false;
  };
  static const Table builtIn = [] {
    Table t;
    for (int k = RpBaseFunctionsCount - 1; k >= 0; --k) {
      const QLatin1StringView n(RpBaseFunctionsArr[k].name);
      if (n.isEmpty()) {
        t.empty = RpBaseFunctionsArr[k].id;
        t.hasEmpty = true;
        continue;
      }
      auto& bucket = t.byFirst[uchar(n.at(0).toLatin1()) & 127];
      // Read backwards, so an earlier row of the same name replaces a later one.
      bool found = false;
      for (auto& e : bucket)
        if (e.first == n) {
          e.second = RpBaseFunctionsArr[k].id;
          found = true;
        }
      if (!found) bucket.emplace_back(n, RpBaseFunctionsArr[k].id);
    }
    return t;
  }();
  QString folded;
  QStringView key = s;
  if (!IsUpperTrimmed(s)) {
    folded = s.toString().toUpper().trimmed();
    key = folded;
  }
  if (key.isEmpty()) {
    if (builtIn.hasEmpty) {
      udfnumber = builtIn.empty;
      return true;
    }
  } else if (key.at(0).unicode() < 128) {
    // The names are short: compared character by character in place.
    auto same = [&](QLatin1StringView name) {
      if (name.size() != key.size()) return false;
      for (qsizetype i = 1; i < name.size(); ++i)
        if (char16_t(uchar(name.at(i).toLatin1())) != key.at(i).unicode()) return false;
      return true;
    };
    for (const auto& e : builtIn.byFirst[key.at(0).unicode()])
      if (same(e.first)) {
        udfnumber = e.second;
        return true;
      }
  }
  udfnumber = 0;
  return false;
}

int TRpBaseReport::GetArgMinCount(int udfnumber) const {
  if (udfnumber < 0) return udfnumber >= -RpBaseFunctionsCount ? RpBaseFunctionsArr[-udfnumber - 1].argmin : 0;
  if (!FUDFList || udfnumber >= FUDFList->Count()) return 0;
  return FUDFList->Functions().Items(udfnumber)->ArgMinCount();
}

int TRpBaseReport::GetArgMaxCount(int udfnumber) const {
  if (udfnumber < 0) return udfnumber >= -RpBaseFunctionsCount ? RpBaseFunctionsArr[-udfnumber - 1].argmax : 0;
  if (!FUDFList || udfnumber >= FUDFList->Count()) return 0;
  return FUDFList->Functions().Items(udfnumber)->ArgMaxCount();
}

int TRpBaseReport::GetUDFResultType(int udfnumber) const {
  if (udfnumber < 0)
    return udfnumber >= -RpBaseFunctionsCount ? RpBaseFunctionsArr[-udfnumber - 1].ResultType : 0;
  if (!FUDFList || udfnumber >= FUDFList->Count()) return 0;
  return FUDFList->Functions().Items(udfnumber)->ResultType();
}

bool TRpBaseReport::CheckUdfFormat(int udfnumber, const TRpFieldFormat& infmtvar) const {
  if (udfnumber >= 0 && (!FUDFList || udfnumber >= FUDFList->Count())) return false;
  if (infmtvar.fmtnumber < 1) return true;
  if (infmtvar.fmtnumber >= RpBaseFormatsCount) return false;
  const int rt = GetUDFResultType(udfnumber);
  return rt >= 0 && rt < 32 && (RpBaseFormatsArr[infmtvar.fmtnumber].argtype & (1u << rt)) != 0;
}

bool TRpBaseReport::ProcessUDFName(const QString& fname, QStringList& udfargs, int& udfnumber) const {
  // The arguments already in the list count with the call's own, as they
  // always have.
  TRpArgViews args;
  args.resize(udfargs.size());
  const qsizetype before = args.size();
  const bool known = ProcessUDFName(QStringView(fname), args, udfnumber);
  for (qsizetype k = before; k < args.size(); ++k) udfargs.append(args[k].toString());
  return known;
}

bool TRpBaseReport::ProcessUDFName(QStringView fname, TRpArgViews& udfargs, int& udfnumber) const {
  QStringView name, args;
  QString upper;
  const qsizetype len = fname.size();
  if (len > 2 && fname.front() == u'(' && fname.back() == u')') {
    args = fname.mid(1, len - 2);
  } else {
    qsizetype p = 0;
    while (p < len && fname.at(p) != u'(') ++p;
    if (p >= len - 1 || fname.back() != u')') return false;
    name = fname.left(p);
    if (!IsUpperTrimmed(name)) {
      upper = name.toString().toUpper().trimmed();
      name = upper;
    }
    args = fname.mid(p + 1, len - p - 2);
  }
  if (!GetUDFNumber(name, udfnumber)) return false;
  if (SplitArgViews(args, udfargs) != TRpSplitEnd::Balanced)
    throw EIllegalFunctionUse(QStringLiteral("Brackets balance violation in function ") + fname.toString());
  if (udfargs.size() < GetArgMinCount(udfnumber))
    throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + fname.toString() +
                              QStringLiteral(" - number of arguments is less than minimum required"));
  if (udfargs.size() > GetArgMaxCount(udfnumber))
    throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + fname.toString() +
                              QStringLiteral(" - number of arguments is more than maximum allowed"));
  return true;
}

// ---------------------------------------------------------------------------
// Operands

int TRpBaseReport::GetNextExprField(QString& ex, QString& nextfield, bool DotAsColon, QString& tail) const {
  ex = ex.trimmed();
  qsizetype used = 0;
  const int cls = ReadExprField(ex, DotAsColon, nextfield, used);
  tail = used ? ex.mid(used) : ex;
  return cls;
}

// The operand at the start of a trimmed text: its class, its text and the
// number of characters it takes (0 when there is none).
int TRpBaseReport::ReadExprField(QStringView s, bool DotAsColon, QString& nextfield, qsizetype& used) const {
  return ReadExprField(s, DotAsColon, nextfield, used, false);
}

// wholeOnly: the operand's text is wanted only when it takes the whole text
// (the caller then has a single operand); otherwise nextfield stays empty.
int TRpBaseReport::ReadExprField(QStringView s, bool DotAsColon, QString& nextfield, qsizetype& used,
                                 bool wholeOnly) const {
  qsizetype colonAt = -1;
  const int cls = ReadExprOperand(s, DotAsColon, used, colonAt);
  nextfield.clear();
  if (used > 0 && (!wholeOnly || used == s.size())) {
    TRpExprElement e;
    e.text = s.left(used);
    e.cls = cls;
    e.colonAt = colonAt;
    nextfield = ExprOperandText(e);
  }
  return cls;
}

QString TRpBaseReport::ExprOperandText(const TRpExprElement& e) {
  // The Boolean constants are written upper-cased, whatever their case.
  if (e.cls == rpc::Boolean) return e.text.size() == 4 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
  QString t = e.text.toString();
  if (e.colonAt >= 0) t[e.colonAt] = u':';
  return t;
}

int TRpBaseReport::ReadExprOperand(QStringView s, bool DotAsColon, qsizetype& used, qsizetype& colonAt) const {
  used = 0;
  colonAt = -1;
  const int n = int(s.size());
  // 1. nothing an operand can start with
  if (n == 0) return rpc::NoField;
  const QChar c0 = s.at(0);
  if (c0 == u')' || c0 == u':' || c0 == u'<' || c0 == u'>' || c0 == u'=' || c0 == u'*' || c0 == u'/' ||
      c0 == u'%')
    return rpc::NoField;
  auto take = [&](int len, int cls) {
    used = len;
    return cls;
  };
  // 2. date constant {YYYY-MM-DD}
  if (n >= 12 && c0 == u'{' && s.at(11) == u'}' && s.at(5) == u'-' && s.at(8) == u'-') {
    bool ok = true;
    for (int i : {1, 2, 3, 4, 6, 7, 9, 10})
      if (!IsDigitC(s.at(i))) ok = false;
    if (ok) return take(12, rpc::Date);
  }
  // 3. Boolean constants. ASCII characters are compared in place (an ASCII
  // character without bit 5 is an upper-case letter only when it is one or
  // its lower case); from the first other character on, the beginning is
  // upper-cased.
  auto beginsWith = [&](const char* w, int wl) {
    for (int i = 0; i < wl && i < n; ++i) {
      const char16_t u = s.at(i).unicode();
      if (u >= 0x80) return UpperPrefixIs(s, w, wl);
      if ((u & ~char16_t(0x20)) != char16_t(w[i])) return false;
    }
    return n >= wl;
  };
  if (beginsWith("TRUE", 4)) return take(4, rpc::Boolean);
  if (beginsWith("FALSE", 5)) return take(5, rpc::Boolean);
  // 4. numbers
  if (IsDigitC(c0) || c0 == u'.' || c0 == u'+' || c0 == u'-') {
    bool inExp = false, expPair = false, expSign = false, dpTaken = false;
    int i = 1;
    for (; i < n; ++i) {
      const QChar p = s.at(i - 1), c = s.at(i);
      const bool pFirst = i - 1 == 0;
      if (inExp) {
        if (IsDigitC(p) && IsDigitC(c)) {
          expPair = true;
          continue;
        }
        if (!expPair && !expSign && (p == u'+' || p == u'-') && IsDigitC(c)) {
          expSign = true;
          continue;
        }
      } else {
        if (!dpTaken && (IsDigitC(p) || pFirst) &&
            (IsDigitC(c) || c == u'.' || c == u'E' || c == u'e'))
          continue;
        if (dpTaken && (IsDigitC(p) || pFirst) && (IsDigitC(c) || c == u'E' || c == u'e')) continue;
      }
      if (p == u'.' && !dpTaken && IsDigitC(c)) {
        dpTaken = true;
        continue;
      }
      if ((p == u'E' || p == u'e') && (IsDigitC(c) || c == u'+' || c == u'-')) {
        inExp = true;
        continue;
      }
      break;
    }
    if (IsDigitC(s.at(i - 1))) return take(i, rpc::Number);
  }
  // 5. quoted text
  if (n > 1 && MayBeQuote(c0) && LeftQuote(c0)) {
    for (int j = 1; j < n; ++j)
      if (RightQuote(c0, s.at(j))) return take(j + 1, rpc::Text);
  }
  // 6. names
  if (Letter(c0) || c0.unicode() > 0xBF || c0 == u'_') {
    int i = 1;
    while (i < n && (IsIdentChar(s.at(i)) || s.at(i) == u' ')) ++i;
    const QChar p = s.at(i - 1);
    const bool stopped = i < n;
    const QChar c = stopped ? s.at(i) : QChar(u' ');
    const bool endsBlank = p == u' ';
    if (!endsBlank && (!stopped || (c != u'(' && c != u':' && c != u'.'))) return take(i, rpc::Variable);
    if (stopped && c == u'(' && i + 1 < n && IsIdentChar(p)) {
      int depth = 1;
      int j = i + 1;
      while (j < n) {
        const QChar q = s.at(j);
        if (MayBeQuote(q) && LeftQuote(q)) {
          int k = j + 1;
          while (k < n && !RightQuote(q, s.at(k))) ++k;
          if (k < n) {
            j = k + 1;
            continue;
          }
        }
        if (q == u'(') ++depth;
        else if (q == u')' && --depth == 0) return take(j + 1, rpc::Call);
        ++j;
      }
    }
    if (stopped && (c == u':' || c == u'.') && IsIdentChar(p) && i + 1 < n) {
      const QChar d = s.at(i + 1);
      const int cls = (c == u':' || DotAsColon) ? rpc::ColonField : rpc::DotField;
      auto takeField = [&](int len) {
        if (c == u'.' && DotAsColon) colonAt = i;
        return take(len, cls);
      };
      if (IsIdentChar(d)) {
        int j = i + 2;
        while (j < n && (IsIdentChar(s.at(j)) || s.at(j) == u' ')) ++j;
        return takeField(j);
      }
      if (d == u'=' && i + 2 < n) return take(i, rpc::Variable);
      if (d == u'(') {
        int j = i + 2;
        while (j < n && IsDigitC(s.at(j))) ++j;
        if (j > i + 2 && j < n && s.at(j) == u')') return takeField(j + 1);
      }
    }
  }
  // 7. anything else
  if (c0 == u'(' || c0 == u'-' || c0 == u'+' || c0 == u'!') return rpc::Expression;
  return rpc::NoField;
}

// ---------------------------------------------------------------------------
// Expression compiler

bool TRpBaseReport::GetNextExprOperation(QString& ex, QString& nextop, bool Unary, QString& tail) const {
  ex = ex.trimmed();
  const TRpMathID* m = nullptr;
  const qsizetype used = ReadExprOperation(ex, Unary, m);
  nextop = used ? QString::fromLatin1(m->symbol) : QString();
  tail = used ? ex.mid(used) : ex;
  return used > 0;
}

// The operator at the start of a trimmed text: its row of the operator
// table and the number of characters it takes (0 when there is none).
qsizetype TRpBaseReport::ReadExprOperation(QStringView ex, bool Unary, const TRpMathID*& op) const {
  op = nullptr;
  if (ex.isEmpty()) return 0;
  const MathRows& r = Rows();
  if (ex.size() >= 2) {
    const char16_t a = ex.at(0).unicode(), b = ex.at(1).unicode();
    const TRpMathID* two = a == u':' && b == u'=' ? r.let
                           : a == u'&' && b == u'&' ? r.andop
                           : a == u'|' && b == u'|' ? r.orop
                           : a == u'<' && b == u'=' ? r.lteq
                           : a == u'>' && b == u'=' ? r.gteq
                           : a == u'<' && b == u'>' ? r.ltgt
                           : a == u'!' && b == u'=' ? r.noteq
                                                    : nullptr;
    if (two) {
      op = two;
      return 2;
    }
  }
  const char16_t c = ex.at(0).unicode();
  if (c >= 128 || !r.single[c]) return 0;
  op = Unary && c == u'+' ? r.uplus : Unary && c == u'-' ? r.uminus : r.single[c];
  return 1;
}

namespace {

// The characters an operator can begin with.
bool StartsOperator(QChar c) {
  switch (c.unicode()) {
    case u'!': case u'%': case u'&': case u'(': case u')': case u'*': case u'+': case u'-': case u'/':
    case u':': case u'<': case u'=': case u'>': case u'|':
      return true;
    default:
      return false;
  }
}

bool SequenceAllowed(const char* prev, const char* cur) {
  auto is = [](const char* a, std::initializer_list<const char*> l) {
    for (const char* x : l)
      if (qstrcmp(a, x) == 0) return true;
    return false;
  };
  if (is(prev, {"*", "/", "%", "+", "-"})) return is(cur, {"(", "u+", "u-"});
  if (is(prev, {"&&", "||"})) return is(cur, {"!", "("});
  if (is(prev, {"<", ">", "=", "<=", ">=", "<>", "!=", ":="})) return is(cur, {"(", "u+", "u-"});
  if (is(prev, {"u+", "u-"})) return is(cur, {"("});
  if (is(prev, {"!"})) return is(cur, {"!", "("});
  if (is(prev, {"("})) return is(cur, {"u+", "u-", "!", "("});
  if (is(prev, {")"})) return !is(cur, {"u+", "u-", "!", "("});
  return false;
}

}  // namespace

QString TRpBaseReport::ConvertExpression(QString& ex, bool DotAsColon) const {
  ex = ex.trimmed();
  std::vector<TRpExprElement> postfix;
  ConvertInto(ex, DotAsColon, postfix);
  return CallText(postfix.data(), qsizetype(postfix.size()));
}

// The call text: each operator becomes its internal function's name with its
// operands in the order they come off the stack, the right one first.
QString TRpBaseReport::CallText(const TRpExprElement* postfix, qsizetype count) {
  std::vector<QString> st;
  for (qsizetype k = 0; k < count; ++k) {
    const TRpExprElement& e = postfix[k];
    if (!e.op) {
      st.push_back(ExprOperandText(e));
      continue;
    }
    QString c = QLatin1String(e.op->sysname) + u'(';
    for (int j = 0; j < e.op->operands; ++j) {
      if (j) c += u',';
      c += st.back();
      st.pop_back();
    }
    c += u')';
    st.push_back(c);
  }
  return st.back();
}

void TRpBaseReport::ForgetConvertedExprs() {
  // The lists keep their room for the next run; the index goes with the
  // texts its keys view, which the next run's compiled texts replace.
  FConvertedExprs.clear();
  FExprElements.clear();
  FExprIndex.clear();
}

QString TRpBaseReport::ConvertedCallText(int ce) {
  if (FConvertedExprs[size_t(ce)].call.isEmpty()) {
    const TRpConvertedExpr& c = FConvertedExprs[size_t(ce)];
    FConvertedExprs[size_t(ce)].call = CallText(FExprElements.data() + c.first, c.count);
  }
  return FConvertedExprs[size_t(ce)].call;
}

int TRpBaseReport::ConvertExpressionParts(QStringView ex, bool DotAsColon, const TRpExprElement* first) {
  if (!ex.isEmpty() && (ex.front().isSpace() || ex.back().isSpace())) ex = ex.trimmed();
  if (const auto it = FExprIndex.constFind(TRpExprKey{ex, DotAsColon}); it != FExprIndex.cend()) return *it;
  // Seen for the first time: the elements point into a copy of the text
  // kept with the compiled texts, which the index's key views too.
  TRpConvertedExpr c;
  c.text = CmJoin(ex, {}, {});
  c.dotAsColon = DotAsColon;
  c.first = int(FExprElements.size());
  ConvertInto(c.text, DotAsColon, FExprElements, first);
  c.count = int(FExprElements.size()) - c.first;
  const TRpExprKey key{c.text, DotAsColon};
  FConvertedExprs.push_back(std::move(c));
  const int number = int(FConvertedExprs.size()) - 1;
  FExprIndex.insert(key, number);
  return number;
}

void TRpBaseReport::ConvertInto(QStringView expr, bool DotAsColon, std::vector<TRpExprElement>& result,
                                const TRpExprElement* first) const {
  const QStringView all = expr.trimmed();
  // The elements are put in postfix order as they are read: an operand goes
  // straight to the output, an operator through a stack (equal priorities
  // group to the left). So the operands read so far are those of the
  // output. What this conversion added is taken back when it raises.
  const size_t start = result.size();
  struct Undo {
    std::vector<TRpExprElement>& out;
    size_t at;
    bool done = false;
    ~Undo() {
      if (!done) out.resize(at);
    }
  } undo{result, start};
  // The messages are made only when they are raised.
  auto head = [&]() { return QStringLiteral("Cannot process an expression: ") + all.toString(); };
  bool anyRead = false;
  auto operands = [&]() {
    QString r;
    for (size_t k = start; k < result.size(); ++k)
      if (!result[k].op) r += ExprOperandText(result[k]);
    return r;
  };
  auto where = [&]() {
    return anyRead ? QStringLiteral(" error after ") : QStringLiteral(" error at the beginning ");
  };
  const MathRows& rows = Rows();
  auto isSym = [&](const TRpMathID* m, const char* sym) {
    const TRpMathID* want = sym[0] == '(' ? rows.open
                            : sym[0] == ')' ? rows.close
                            : sym[0] == '!' ? rows.bang
                            : sym[1] == '+' ? rows.uplus
                                            : rows.uminus;
    return m == want;
  };
  QVarLengthArray<const TRpMathID*, 16> stack;
  auto output = [&](const TRpMathID* m) {
    TRpExprElement e;
    e.op = m;
    result.push_back(e);
  };
  auto order = [&](const TRpMathID* m) {
    if (isSym(m, ")") && !stack.empty() && isSym(stack.back(), "(")) {
      stack.removeLast();
    } else if (isSym(m, "(") || isSym(m, "u+") || isSym(m, "u-") || isSym(m, "!")) {
      stack.push_back(m);
    } else if (stack.empty() || stack.back()->priority < m->priority) {
      stack.push_back(m);
    } else {
      while (!stack.empty() && !isSym(stack.back(), "(") && stack.back()->priority >= m->priority) {
        output(stack.back());
        stack.removeLast();
      }
      if (isSym(m, ")")) {
        if (!stack.empty() && isSym(stack.back(), "(")) stack.removeLast();
      } else {
        stack.push_back(m);
      }
    }
  };
  // The rest of the text from a position, without its leading blanks (the
  // text itself has none at its end).
  qsizetype pos = 0;
  auto rest = [&]() {
    while (pos < all.size() && all.at(pos).isSpace()) ++pos;
    return all.mid(pos);
  };
  // An operand read at the start of the rest.
  auto readOperand = [&](QStringView r, TRpExprElement& e, qsizetype& used) {
    e.cls = ReadExprOperand(r, DotAsColon, used, e.colonAt);
    e.text = r.left(used);
  };
  int nesting = 0;
  const TRpMathID* prevOp = nullptr;  // none: the element before was an operand, or there was none
  bool prevWasOperand = false;
  bool allowUnary = true;
  TRpExprElement cur;
  qsizetype used = 0;

  if (first && !first->text.isEmpty() && first->text.size() <= all.size()) {
    cur = *first;
    used = first->text.size();
    cur.text = all.left(used);
  } else {
    readOperand(rest(), cur, used);
  }
  bool isOp = false;
  if (cur.cls == rpc::NoField) throw EIllegalFunctionUse(head());
  if (cur.cls == rpc::Expression) {
    used = ReadExprOperation(rest(), true, cur.op);
    if (!used) throw EIllegalFunctionUse(head());
    if (!isSym(cur.op, "u+") && !isSym(cur.op, "u-") && !isSym(cur.op, "!") && !isSym(cur.op, "("))
      throw EIllegalFunctionUse(head());
    isOp = true;
  }
  for (;;) {
    pos += used;
    if (!isOp) {
      if (prevWasOperand || (anyRead && isSym(prevOp, ")")))
        throw EIllegalFunctionUse(head() + where() + operands() + QStringLiteral(" operation expected"));
      cur.op = nullptr;
      result.push_back(cur);
      allowUnary = false;
      prevWasOperand = true;
      prevOp = nullptr;
    } else {
      const TRpMathID* m = cur.op;
      auto notExpected = [&]() {
        return head() + where() + operands() + QStringLiteral(" \"") + QLatin1String(m->symbol) +
               QStringLiteral("\" not expected");
      };
      if (prevWasOperand && (isSym(m, "!") || isSym(m, "("))) throw EIllegalFunctionUse(notExpected());
      if (!prevWasOperand && anyRead && !SequenceAllowed(prevOp->symbol, m->symbol))
        throw EIllegalFunctionUse(notExpected());
      if (isSym(m, "(")) ++nesting;
      if (isSym(m, ")") && --nesting < 0)
        throw EIllegalFunctionUse(head() + QStringLiteral(" - number of \")\" is more than number of \"(\" brackets"));
      allowUnary = !(isSym(m, "!") || isSym(m, ")") || isSym(m, "u+") || isSym(m, "u-"));
      order(m);
      prevWasOperand = false;
      prevOp = m;
    }
    anyRead = true;
    const QStringView r = rest();
    if (r.isEmpty()) break;
    cur = TRpExprElement();
    if (StartsOperator(r.at(0))) {
      used = ReadExprOperation(r, allowUnary, cur.op);
      if (!used) throw EIllegalFunctionUse(head() + QStringLiteral(" error after ") + operands());
      isOp = true;
    } else {
      readOperand(r, cur, used);
      if (cur.cls == rpc::NoField || cur.cls == rpc::Expression)
        throw EIllegalFunctionUse(head() + QStringLiteral(" error after ") + operands());
      isOp = false;
    }
  }
  if (nesting > 0) throw EIllegalFunctionUse(head() + QStringLiteral(" \")\" expected"));
  if (prevOp && !isSym(prevOp, ")"))
    throw EIllegalFunctionUse(QStringLiteral("Unexpected end of expression: ") + all.toString());
  while (!stack.empty()) {
    output(stack.back());
    stack.removeLast();
  }
  if (result.size() == start) throw EIllegalFunctionUse(head());
  if (!result.back().op)
    throw EIllegalFunctionUse(QStringLiteral("Operation or function name missed in expression: ") +
                              all.toString() + QStringLiteral(", operand: ") + ExprOperandText(result.back()));

  // The operators must find their operands; the call text is made from
  // this order when it is needed.
  int depth = 0;
  for (size_t k = start; k < result.size(); ++k) {
    const TRpMathID* m = result[k].op;
    if (!m) {
      ++depth;
    } else {
      if (m->operands == 0 || depth < m->operands) throw EIllegalFunctionUse(head());
      depth -= m->operands - 1;
    }
  }
  if (depth != 1) throw EIllegalFunctionUse(head());
  undo.done = true;
}
