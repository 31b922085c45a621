// The built-in string, number and date functions of the template language.
#include <cmath>
#include <cstdint>
#include <limits>

#include "rtfengine/rprtf.h"

namespace {

// Function numbers of the table.
constexpr int fnTRIM = -25, fnMID = -26, fnSUBSTR = -27, fnCOPY = -28, fnUPPER = -29, fnLOWER = -30;
// fnSTR through fnROUND skip -33 to -38, and fnPOS below skips -62 and -63; DoStdFunctions has no
// case for those numbers, so they reach its default and return false.
constexpr int fnSTR = -31, fnVAL = -32, fnINT = -39, fnFRAC = -40, fnROUND = -41;
constexpr int fnNOW = -42, fnDATE = -43, fnTIME = -44, fnDATETOSTR = -45, fnDATETIMETOSTR = -46;
constexpr int fnTIMETOSTR = -47, fnSTRTODATE = -48, fnSTRTODATETIME = -49, fnSTRTOTIME = -50;
constexpr int fnYEAR = -51, fnMONTH = -52, fnDAY = -53, fnSYEAR = -54, fnSMONTH = -55, fnSDAY = -56;
constexpr int fnDTOS = -57, fnSTOD = -58, fnFORMATFLOAT = -59, fnPOWER = -60, fnINTPOWER = -61;
constexpr int fnPOS = -64;

// The "type unknown" and "expected" texts of one argument.
struct ArgTexts {
  // check raises unknown when the argument is not a value and expected when its kind differs; both
  // texts end in "expression " so that the expression text can be appended to them.
  const char* unknown;
  const char* expected;
};

// Texts of the functions of one argument, by function number.
ArgTexts SingleTexts(int num) {
  // Used by check for every one-argument function that DoStdFunctions checks; each of those
  // numbers has its own case here, so the empty default texts are not reached from the shown
  // calls.
  switch (num) {
    case fnTRIM: return {"Operand type unknown. Function \"TRIM\", expression ", "Operand of string type expected. Function \"TRIM\", expression "};
    case fnUPPER: return {"Operand type unknown. Function \"UPPER\", expression ", "Operand of string type expected. Function \"UPPER\", expression "};
    case fnLOWER: return {"Operand type unknown. Function \"LOWER\", expression ", "Operand of string type expected. Function \"LOWER\", expression "};
    case fnVAL: return {"Operand type unknown. Function \"VAL\", expression ", "Operand of string type expected. Function \"VAL\", expression "};
    case fnINT: return {"Operand type unknown. Function \"INT\", expression ", "Operand of numeric type expected. Function \"INT\", expression "};
    case fnFRAC: return {"Operand type unknown. Function \"FRAC\", expression ", "Operand of numeric type expected. Function \"FRAC\", expression "};
    case fnDATETOSTR: return {"Operand type unknown. Function \"DATETOSTR\", expression ", "Operand of date/time type expected. Function \"DATETOSTR\", expression "};
    case fnDATETIMETOSTR: return {"Operand type unknown. Function \"DATETIMETOSTR\", expression ", "Operand of date/time type expected. Function \"DATETIMETOSTR\", expression "};
    case fnTIMETOSTR: return {"Operand type unknown. Function \"TIMETOSTR\", expression ", "Operand of date/time type expected. Function \"TIMETOSTR\", expression "};
    case fnSTRTODATE: return {"Operand type unknown. Function \"STRTODATE\", expression ", "Operand of string type expected. Function \"STRTODATE\", expression "};
    case fnSTRTODATETIME: return {"Operand type unknown. Function \"STRTODATETIME\", expression ", "Operand of string type expected. Function \"STRTODATETIME\", expression "};
    case fnSTRTOTIME: return {"Operand type unknown. Function \"STRTOTIME\", expression ", "Operand of string type expected. Function \"STRTOTIME\", expression "};
    case fnYEAR: return {"Operand type unknown. Function \"YEAR\", expression ", "Operand of date/time type expected. Function \"YEAR\", expression "};
    case fnMONTH: return {"Operand type unknown. Function \"MONTH\", expression ", "Operand of date/time type expected. Function \"MONTH\", expression "};
    case fnDAY: return {"Operand type unknown. Function \"DAY\", expression ", "Operand of date/time type expected. Function \"DAY\", expression "};
    case fnSYEAR: return {"Operand type unknown. Function \"SYEAR\", expression ", "Operand of date/time type expected. Function \"SYEAR\", expression "};
    case fnSMONTH: return {"Operand type unknown. Function \"SMONTH\", expression ", "Operand of date/time type expected. Function \"SMONTH\", expression "};
    case fnSDAY: return {"Operand type unknown. Function \"SDAY\", expression ", "Operand of date/time type expected. Function \"SDAY\", expression "};
    case fnDTOS: return {"Operand type unknown. Function \"DTOS\", expression ", "Operand of date/time type expected. Function \"DTOS\", expression "};
    case fnSTOD: return {"Operand type unknown. Function \"STOD\", expression ", "Operand of string type expected. Function \"STOD\", expression "};
    default: return {"", ""};
  }
}

// Indexed by argument position, 0 to 2, and shared by MID, SUBSTR and COPY, which run the same
// code.
const ArgTexts kMid[3] = {
    {"First operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
     "First operand of string type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
    {"Second operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
     "Second operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "},
    {"Third operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression ",
     "Third operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression "}};
const ArgTexts kPos[2] = {
    {"First operand type unknown. Function \"POS\", expression ",
     "First operand of string type expected in function \"POS\", expression "},
    {"Second operand type unknown. Functions \"POS\", expression ",
     "Second operand of string type expected in functions \"POS\", expression "}};
const ArgTexts kStr[3] = {
    {"First operand type unknown. Functions \"STR\", expression ",
     "First operand of numeric type expected in function \"STR\", expression "},
    {"Second operand type unknown. Function \"STR\", expression ",
     "Second operand of numeric type expected in functions \"STR\", expression "},
    {"Third operand type unknown. Function \"STR\", expression ",
     "Third operand of numeric type expected in function \"STR\", expression "}};
const ArgTexts kFormatFloat[2] = {
    {"First operand type unknown. Functions \"FLOATFORMAT\", expression ",
     "First operand of string type expected in function \"FLOATFORMAT\", expression "},
    {"Second operand type unknown. Function \"FLOATFORMAT\", expression ",
     "Second operand of numeric type expected in functions \"FLOATFORMAT\", expression "}};
const ArgTexts kRound[2] = {
    {"First operand type unknown. Functions \"ROUND\", expression ",
     "First operand of numeric type expected in function \"ROUND\", expression "},
    {"Second operand type unknown. Function \"ROUND\", expression ",
     "Second operand of numeric type expected in functions \"ROUND\", expression "}};
const ArgTexts kPower[2] = {
    {"First operand type unknown. Functions \"POWER\", expression ",
     "First operand of numeric type expected in function \"POWER\", expression "},
    {"Second operand type unknown. Function \"POWER\", expression ",
     "Second operand of numeric type expected in functions \"POWER\", expression "}};
const ArgTexts kIntPower[2] = {
    {"First operand type unknown. Functions \"INTPOWER\", expression ",
     "First operand of numeric type expected in function \"INTPOWER\", expression "},
    {"Second operand type unknown. Function \"INTPOWER\", expression ",
     "Second operand of integer numeric type expected in functions \"INTPOWER\", expression "}};

// base raised to a whole power by repeated squaring, in extended precision.
long double ipwr(long double base, long long n) {
  // Trace for base 3, n 5: k is odd, so k becomes 4 and result becomes 3; the inner loop then
  // halves k to 2 and 1 while x goes 9, 81; k becomes 0 and result becomes 243. With n 0 the loop
  // does not run and 1 is returned.
  long double result = 1, x = base;
  // The magnitude is taken in unsigned arithmetic, so even the most negative long long is negated
  // without signed overflow.
  unsigned long long k = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  while (k > 0) {
    while (k % 2 == 0) {
      k /= 2;
      x *= x;
    }
    --k;
    result *= x;
  }
  // A negative power is the reciprocal; with base 0 that is an infinity, which setFloat would
  // refuse, but the callers raise a division-by-zero error before they get here.
  return n < 0 ? 1 / result : result;
}

// The text with the characters of code 32 or less cut at both ends.
QString TrimControls(const QString& s) {
  // Every code up to 32 is cut, control characters included, so "\t ab\x01" gives "ab"; a no-break
  // space (160) is kept.
  int b = 0, e = s.size();
  while (b < e && s.at(b).unicode() <= 32) ++b;
  while (e > b && s.at(e - 1).unicode() <= 32) --e;
  return s.mid(b, e - b);
}

// Reads the whole text as a number with "." as decimal point: blanks at the
// start, a sign, digits with a fraction, an exponent; anything else is 0.
long double ValOf(const QString& s) {
  // The scan checks the whole grammar before converting: " -1.5e3" passes (the sign is at start, 2
  // digits, 1 exponent digit, p reaches n) and converts to -1500; "12a", "5 " with a trailing
  // blank, "." and "1e" all give 0.
  int p = 0;
  const int n = s.size();
  while (p < n && s.at(p) == u' ') ++p;
  const int start = p;
  if (p < n && (s.at(p) == u'+' || s.at(p) == u'-')) ++p;
  int digits = 0;
  while (p < n && s.at(p).isDigit() && s.at(p).unicode() < 128) ++p, ++digits;
  if (p < n && s.at(p) == u'.') {
    ++p;
    while (p < n && s.at(p).unicode() >= u'0' && s.at(p).unicode() <= u'9') ++p, ++digits;
  }
  if (digits == 0) return 0;
  if (p < n && (s.at(p) == u'E' || s.at(p) == u'e')) {
    ++p;
    if (p < n && (s.at(p) == u'+' || s.at(p) == u'-')) ++p;
    int ed = 0;
    while (p < n && s.at(p).unicode() >= u'0' && s.at(p).unicode() <= u'9') ++p, ++ed;
    if (ed == 0) return 0;
  }
  if (p != n) return 0;
  // The conversion gets its own "." settings, so it accepts exactly what the scan above allowed,
  // whatever FFmtSett holds; the scan already rejects ",", so grouping never reaches it.
  FormatSettings dot;
  dot.DecimalSeparator = u'.';
  dot.ThousandSeparator = u',';
  long double v = 0;
  // If the conversion still refuses the text, the result is 0, as for any text the scan rejects.
  if (!TryStrToFloat(s.mid(start), v, dot)) return 0;
  return v;
}

// Settings that write numbers with "." and no grouping.
const FormatSettings& DotSettings() {
  // Built once, on the first call, as a function-local static, and shared by every later call.
  static const FormatSettings fs = [] {
    FormatSettings f;
    f.DecimalSeparator = u'.';
    f.ThousandSeparator = u',';
    return f;
  }();
  return fs;
}

// The value in fixed notation with the given decimals and "." as point.
QString FixedText(long double v, int decimals) {
  // Decimals are held to 0..18: FixedText(v, -3) uses the pattern "0", FixedText(v, 2) uses
  // "0.00", and 50 decimals become 18.
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  QString pattern = QStringLiteral("0");
  if (decimals > 0) pattern += u'.' + QString(decimals, u'0');
  return FormatFloat(pattern, v, DotSettings());
}

// Width is capped at 255; a text already as long as the width, or any text when the width is 0 or
// negative, comes back whole and uncut. PadLeft("42", 5) gives "   42".
QString PadLeft(const QString& s, long long width) {
  if (width > 255) width = 255;
  if (s.size() >= width) return s;
  return QString(int(width - s.size()), u' ') + s;
}

}  // namespace

// Returns false when num is none of these functions, and true after handling one. With a null res,
// the arguments are still checked and errors still raised, but nothing is stored. Every error goes
// through RpRaise with ishexpr appended.
bool TRpRTF::DoStdFunctions(int num, TRpUDFArgs& Args, TRpReportVariable* res, const QString& ishexpr) {
  // A position past the end of Args yields null instead of reading out of range.
  auto arg = [&](size_t i) -> TRpObject* { return i < Args.size() ? Args[i] : nullptr; };
  // The value test comes before the kind test, so each failure gets its own message.
  auto check = [&](size_t i, TRpDataType kind, const ArgTexts& t) {
    TRpObject* a = arg(i);
    if (!IsValueArg(a)) RpRaise(QString::fromLatin1(t.unknown) + ishexpr);
    if (ArgKind(a) != kind) RpRaise(QString::fromLatin1(t.expected) + ishexpr);
  };
  // A whole number read through a numeric copy of the argument; a text
  // with a fraction fails with the conversion error. The low 32 bits count.
  auto argInt = [&](size_t i) -> int32_t {
    TRpReportVariable c(this);
    c.SetLocal(true);
    UDFArg2Var(arg(i), c, rpdtNumber);
    // With the low 32 bits kept, 4294967301 (2^32 + 5) reads as 5 and 2147483648 reads as
    // -2147483648.
    return int32_t(static_cast<uint32_t>(static_cast<unsigned long long>(c.AsInteger())));
  };
  // A date read through a date-time copy of the argument, as argInt does for numbers.
  auto argDate = [&](size_t i) -> TDateTime {
    TRpReportVariable c(this);
    c.SetLocal(true);
    UDFArg2Var(arg(i), c, rpdtDateTime);
    return c.AsDate();
  };
  // Infinity or NaN raises the overflow error even when res is null; only finite values are
  // stored.
  auto setFloat = [&](long double v, const char* fname) {
    if (!std::isfinite(v))
      RpRaise(QStringLiteral("Floating point overflow. Function \"") + QLatin1String(fname) +
              QStringLiteral("\", expression ") + ishexpr);
    if (res) res->SetAsFloat(v);
  };

  switch (num) {
    case fnTRIM: case fnUPPER: case fnLOWER: {
      check(0, rpdtString, SingleTexts(num));
      const QString s = ArgString(arg(0));
      if (res) res->SetAsString(num == fnTRIM ? TrimControls(s) : num == fnUPPER ? s.toUpper() : s.toLower());
      return true;
    }
    case fnMID: case fnSUBSTR: case fnCOPY: {
      // The count form is chosen by argument count; arguments after the third are neither checked
      // nor used.
      const bool withCount = Args.size() >= 3;
      check(0, rpdtString, kMid[0]);
      check(1, rpdtNumber, kMid[1]);
      if (withCount) check(2, rpdtNumber, kMid[2]);
      const QString s = ArgString(arg(0));
      const long long len = s.size();
      long long start = argInt(1);
      QString r;
      // Without a count, a start outside 1..len gives an empty text: MID("hello", 2) gives "ello",
      // MID("hello", 0) gives "".
      if (!withCount) {
        if (start >= 1 && start <= len) r = s.mid(int(start - 1));
      } else {
        long long count = argInt(2);
        // A start below 1 moves to 1 without shortening the count, and the count is cut to what
        // remains: MID("hello", -3, 2) gives "he", MID("hello", 4, 10) takes min(10, 5-4+1) = 2
        // and gives "lo", and a start past len gives "".
        if (start < 1) start = 1;
        if (count < 0) count = 0;
        if (start <= len) r = s.mid(int(start - 1), int(qMin(count, len - start + 1)));
      }
      if (res) res->SetAsString(r);
      return true;
    }
    case fnPOS: {
      check(0, rpdtString, kPos[0]);
      check(1, rpdtString, kPos[1]);
      const QString part = ArgString(arg(0));
      const QString text = ArgString(arg(1));
      // The searched-for text comes first: POS("lo", "hello") gives 4. A miss gives indexOf -1
      // plus 1, that is 0, and an empty first text also gives 0 without searching.
      const long long p = part.isEmpty() ? 0 : text.indexOf(part, 0, Qt::CaseSensitive) + 1;
      if (res) res->SetAsInteger(p);
      return true;
    }
    case fnSTR: {
      const size_t n = Args.size();
      check(0, rpdtNumber, kStr[0]);
      if (n >= 2) check(1, rpdtNumber, kStr[1]);
      if (n >= 3) check(2, rpdtNumber, kStr[2]);
      const long double v = ArgFloat(arg(0));
      QString r;
      // With one argument, the locale text from FloatToStr has its first decimal separator turned
      // into ".", so the result does not depend on FFmtSett's separator.
      if (n == 1) {
        r = FloatToStr(v, FFmtSett).trimmed();
        const int p = r.indexOf(FFmtSett.DecimalSeparator);
        if (p >= 0) r[p] = u'.';
      } else if (n == 2) {
        // With two arguments, the value is formatted with the pattern "0", with no decimals, and
        // left-padded to the width.
        r = PadLeft(FixedText(v, 0), argInt(1));
      } else {
        const long long width = argInt(1);
        const QString t = FixedText(v, argInt(2));
        // With three arguments, the third sets the decimals (clamped by FixedText) and a width
        // below 1 means no padding: STR(x, 8, 2) formats with "0.00" and pads to 8.
        r = width < 1 ? t : PadLeft(t, width);
      }
      if (res) res->SetAsString(r);
      return true;
    }
    case fnVAL: {
      check(0, rpdtString, SingleTexts(num));
      QString s = ArgString(arg(0));
      // Only the first locale separator becomes ".", so with a comma locale "1,5" reads as 1.5,
      // while "1,5,0" keeps a comma that ValOf rejects, giving 0; "1.5" is read directly since
      // ValOf always takes ".".
      if (FFmtSett.DecimalSeparator != u'.') {
        const int p = s.indexOf(FFmtSett.DecimalSeparator);
        if (p >= 0) s[p] = u'.';
      }
      setFloat(ValOf(s), "VAL");
      return true;
    }
    case fnFORMATFLOAT: {
      check(0, rpdtString, kFormatFloat[0]);
      check(1, rpdtNumber, kFormatFloat[1]);
      const QString pattern = ArgString(arg(0));
      const long double v = ArgFloat(arg(1));
      // The pattern comes first and the value second; unlike STR and VAL, the output keeps the
      // locale separators of FFmtSett.
      if (res) res->SetAsString(FormatFloat(pattern, v, FFmtSett).trimmed());
      return true;
    }
    case fnINT: case fnFRAC: {
      check(0, rpdtNumber, SingleTexts(num));
      const long double v = ArgFloat(arg(0));
      // FRAC is derived from the same Int call, so INT(v) + FRAC(v) gives v back.
      setFloat(num == fnINT ? Int(v) : v - Int(v), num == fnINT ? "INT" : "FRAC");
      return true;
    }
    case fnROUND: {
      check(0, rpdtNumber, kRound[0]);
      if (Args.size() >= 2) check(1, rpdtNumber, kRound[1]);
      const long double value = ArgFloat(arg(0));
      // Without a second argument, digits is 0 and the value rounds to a whole number.
      const int digits = Args.size() >= 2 ? argInt(1) : 0;
      const long double sign = value < 0 ? -1 : 1;
      const long double v = std::fabs(value);
      // Rounding is done on the magnitude, so halves go away from zero: ROUND(-2.5) takes v 2.5, t
      // 2, f 0.5, whole 3, and gives -3.
      const long double scaled = digits == 0 ? v : v * ipwr(10, digits);
      // The whole part is kept in 64 bits; a magnitude beyond that has no
      // meaningful rounding and is refused.
      if (!std::isfinite(scaled) || scaled >= 9223372036854775807.0L)
        RpRaise(QStringLiteral("Numeric overflow. Function \"ROUND\", expression ") + ishexpr);
      const long long t = static_cast<long long>(scaled);
      // The leftover fraction is compared in double precision, so a scaled value such as
      // 234.4999... from 2.345 * 100 may round down.
      const double f = double(scaled - static_cast<long double>(t));
      const long double whole = static_cast<long double>(f >= 0.5 ? t + 1 : t);
      // The scaling is undone with the opposite power: ROUND(1234, -2) scales to 12.34, keeps 12,
      // and gives 12 * 100 = 1200; ROUND(2.346, 2) keeps 235 and gives 2.35.
      setFloat(digits == 0 ? sign * whole : ipwr(10, -static_cast<long long>(digits)) * sign * whole, "ROUND");
      return true;
    }
    case fnPOWER: case fnINTPOWER: {
      const ArgTexts* tx = num == fnPOWER ? kPower : kIntPower;
      check(0, rpdtNumber, tx[0]);
      check(1, rpdtNumber, tx[1]);
      const long double base = ArgFloat(arg(0));
      const char* fname = num == fnPOWER ? "POWER" : "INTPOWER";
      auto zeroDivide = [&]() {
        RpRaise(QStringLiteral("Division by zero. Function \"") + QLatin1String(fname) +
                QStringLiteral("\", expression ") + ishexpr);
      };
      long double r;
      if (num == fnINTPOWER) {
        // The exponent keeps only its low 32 bits (see argInt); 0 to a negative power is a
        // division by zero, while 0 to the power 0 gives 1 from ipwr.
        const int32_t e = argInt(1);
        if (base == 0 && e < 0) zeroDivide();
        r = ipwr(base, e);
      } else {
        const long double e = ArgFloat(arg(1));
        // A zero exponent gives 1 even for base 0, and base 0 with a positive exponent gives 0;
        // both are settled before any power is computed.
        if (e == 0) {
          r = 1;
        } else if (base == 0 && e > 0) {
          r = 0;
        } else if (e == Int(e) && std::fabs(e) <= 2147483647.0L) {
          if (base == 0) zeroDivide();
          r = ipwr(base, static_cast<long long>(e));
        } else {
          // exp(e * log(base)) needs a positive base: POWER(0, -0.5) is a division by zero and
          // POWER(-8, 0.5) is an invalid operation.
          if (base <= 0) {
            if (base == 0) zeroDivide();
            RpRaise(QStringLiteral("Invalid floating point operation. Function \"POWER\", expression ") + ishexpr);
          }
          r = std::exp(e * std::log(base));
        }
      }
      setFloat(r, fname);
      return true;
    }
    // NOW, DATE and TIME take no arguments, and none are checked.
    case fnNOW:
      if (res) res->SetAsDateTime(Now());
      return true;
    case fnDATE:
      if (res) res->SetAsDateTime(Date());
      return true;
    case fnTIME:
      if (res) res->SetAsDateTime(Time());
      return true;
    case fnDATETOSTR: case fnDATETIMETOSTR: case fnTIMETOSTR: {
      check(0, rpdtDateTime, SingleTexts(num));
      QString r;
      // DATETOSTR reads its argument through a date-time copy, while the other two read it with
      // ArgDateTime.
      if (num == fnDATETOSTR) r = DateToStr(argDate(0), FFmtSett);
      else if (num == fnDATETIMETOSTR) r = DateTimeToStr(ArgDateTime(arg(0)), FFmtSett);
      else r = TimeToStr(ArgDateTime(arg(0)), FFmtSett);
      if (res) res->SetAsString(r);
      return true;
    }
    case fnSTRTODATE: case fnSTRTODATETIME: case fnSTRTOTIME: {
      check(0, rpdtString, SingleTexts(num));
      const QString s = ArgString(arg(0));
      if (num == fnSTRTODATE) {
        const TDateTime d = StrToDate(s, FFmtSett);
        if (res) res->SetAsDate(d);
      } else {
        const TDateTime d = num == fnSTRTODATETIME ? StrToDateTime(s, FFmtSett) : StrToTime(s, FFmtSett);
        if (res) res->SetAsDateTime(d);
      }
      return true;
    }
    case fnYEAR: case fnMONTH: case fnDAY: case fnSYEAR: case fnSMONTH: case fnSDAY: case fnDTOS: {
      check(0, rpdtDateTime, SingleTexts(num));
      int y = 0, m = 0, d = 0;
      // The date is decoded once for all seven functions; all three texts are built before res is
      // tested, so with a null res the work is done and nothing is stored.
      DecodeDate(argDate(0), y, m, d);
      // Year, month and day are zero-padded to 4, 2 and 2 digits: y 7, m 3, d 9 give "0007", "03",
      // "09", and DTOS joins them as "00070309".
      const QString sy = FormatFloat(QStringLiteral("0000"), y, FFmtSett);
      const QString sm = FormatFloat(QStringLiteral("00"), m, FFmtSett);
      const QString sd = FormatFloat(QStringLiteral("00"), d, FFmtSett);
      if (!res) return true;
      switch (num) {
        case fnYEAR: res->SetAsInteger(y); break;
        case fnMONTH: res->SetAsInteger(m); break;
        case fnDAY: res->SetAsInteger(d); break;
        case fnSYEAR: res->SetAsString(sy); break;
        case fnSMONTH: res->SetAsString(sm); break;
        case fnSDAY: res->SetAsString(sd); break;
        default: res->SetAsString(sy + sm + sd); break;
      }
      return true;
    }
    case fnSTOD: {
      check(0, rpdtString, SingleTexts(num));
      const QString s = ArgString(arg(0));
      // Only the length is checked here; the parts are then taken by position as four year, two
      // month and two day characters, so STOD reads back what DTOS writes.
      if (s.size() != 8)
        RpRaise(QStringLiteral("Operand of string type YYYYMMDD expected. Function \"STOD\", expression ") + ishexpr);
      const TDateTime d = EncodeDate(StrToInt(s.mid(0, 4)), StrToInt(s.mid(4, 2)), StrToInt(s.mid(6, 2)));
      if (res) res->SetAsDate(d);
      return true;
    }
    // Any other number, including those between the defined constants, is left to the caller.
    default:
      return false;
  }
}
