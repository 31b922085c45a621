/*
 * Converts between numbers, date-times and text in the manner of a classic runtime library, driven
 * by a FormatSettings record for separators, names and patterns. Floating values go through
 * decompose into a FloatRec of at most 18 decimal digits. roundRec then trims that record, and the
 * format helpers (general, exponent, fixed, pattern sections) lay out the digits. Dates are
 * TDateTime serials: whole days counted from julianBase plus a fraction of a day, split by
 * splitSerial and rendered by the recursive appendPattern. The parsers scan text by position
 * (scanDate, scanTime, parseInteger) and accept it only when nothing but blanks remains. Rounding
 * and truncation to integers saturate at the 64-bit limits.
 */
#include "platform/DelphiFormat.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace {

// ---------------------------------------------------------------------------
// Decimal decomposition of a number: digits d1 d2 ... with the decimal point
// `exponent` places after the first digit (value = 0.d1d2... * 10^exponent).
// An empty digit string is zero.
struct FloatRec {
  std::string digits;
  int exponent = 0;
  bool negative = false;
  // When isNan or isInf is set, digits stay empty and exponent zero; only negative is kept, and
  // only for infinity.
  bool isNan = false;
  bool isInf = false;
};

// Passing this or more as the decimal limit to roundRec means only the precision limits the
// digits.
constexpr int kNoDecimalsLimit = 9999;

void stripTrailingZeros(FloatRec& r) {
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  // All digits were zeros, so the value is zero: exponent and sign are reset so that every zero
  // looks the same to the formatters.
  if (r.digits.empty()) {
    r.exponent = 0;
    r.negative = false;  // a result that is zero never carries a sign
  }
}

}  // namespace

namespace delphi_detail {

// A binary fraction N / 2^m is exactly N * 5^m / 10^m: when that has at most
// 18 digits (whole numbers, and amounts such as 12.5 or 0.25), it is its own
// correctly rounded 18-digit form and needs no general conversion.
bool ExactDecimalDigits(long double v, std::string& digits, int& exponent) {
  long double a = std::fabs(v);
  // Zero, non-finite values and magnitudes of 10^18 or more go to the general conversion.
  if (!(a > 0 && a < 1e18L)) return false;
  constexpr unsigned long long kLimit = 1000000000000000000ULL;  // 10^18
  unsigned long long pow5 = 1;
  // Each pass doubles a and multiplies pow5 by 5, so n * pow5 / 10^m stays equal to the value.
  // Example 12.5: at m=0, 12 != 12.5; at m=1, a=25 is whole, d=25*5=125 with 3 digits, exponent
  // 3-1=2, giving 0.125 * 10^2.
  for (int m = 0; m <= 25; ++m) {
    const unsigned long long n = static_cast<unsigned long long>(a);
    if (static_cast<long double>(n) == a) {
      // 128-bit product, because n (below 10^18) times 5^m can exceed 64 bits before the 10^18
      // check rejects it.
      const unsigned __int128 d = static_cast<unsigned __int128>(n) * pow5;
      if (d >= kLimit) return false;
      char buf[20];
      const auto res = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned long long>(d));
      digits.assign(buf, res.ptr);
      // Example 0.25: a becomes whole at m=2 with n=1, d=25, two digits, so the exponent is 2-2=0
      // and the value reads 0.25.
      exponent = int(res.ptr - buf) - m;
      while (!digits.empty() && digits.back() == '0') digits.pop_back();
      return true;
    }
    a *= 2;  // exact: only the binary exponent changes
    if (a >= 1e18L) return false;
    pow5 *= 5;
  }
  // Not whole after 25 doublings: the value needs more digits than this exact path gives.
  return false;
}

void RoundedDecimalDigits(long double v, std::string& digits, int& exponent) {
  char buf[64];
  // Precision 17 in scientific form yields one digit before the point and 17 after, 18 significant
  // digits in all, rounded by the library from the binary value.
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 17);
  const std::string s(buf, res.ptr);
  // d.ddddddddddddddddde[+-]x
  const auto ePos = s.find('e');
  digits.clear();
  digits.push_back(s[0]);
  // Skips index 1, the point, and copies the fraction digits up to the 'e'.
  for (std::size_t i = 2; i < ePos; ++i) digits.push_back(s[i]);
  int e = 0;
  // A leading '+' is stepped over because std::from_chars does not accept it; a '-' is left for it
  // to read.
  std::from_chars(s.data() + ePos + (s[ePos + 1] == '+' ? 2 : 1), s.data() + s.size(), e);
  // The text has the point after the first digit, the record before it, hence +1: 1.2345678e+04
  // becomes digits 12345678 with exponent 5.
  exponent = e + 1;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
}

}  // namespace delphi_detail

namespace {

// 18 significant digits, correctly rounded from the binary value, as the
// 80-bit unit stores them; further rounding works on these digits.
FloatRec decompose(long double v) {
  FloatRec r;
  if (std::isnan(v)) {
    r.isNan = true;
    return r;
  }
  if (std::isinf(v)) {
    r.isInf = true;
    r.negative = v < 0;
    return r;
  }
  // The sign is read before the zero test so that -0.0 is seen, and is then cleared for zero just
  // below.
  r.negative = std::signbit(v);
  if (v == 0) {
    r.negative = false;
    return r;
  }
  // The exact path covers whole numbers and short binary fractions without going through text;
  // anything else takes the rounded 18-digit text conversion.
  if (!delphi_detail::ExactDecimalDigits(v, r.digits, r.exponent))
    delphi_detail::RoundedDecimalDigits(v, r.digits, r.exponent);
  stripTrailingZeros(r);
  return r;
}

// Keeps at most `precision` significant digits and at most `decimals` digits
// after the point; halves go away from zero.
void roundRec(FloatRec& r, int precision, int decimals) {
  if (r.isNan || r.isInf || r.digits.empty()) return;
  int keep = precision;
  // keep counts digits from the first significant one; the point lies exponent digits in, so
  // exponent + decimals digits end at the last allowed decimal.
  if (decimals < kNoDecimalsLimit) keep = std::min(keep, r.exponent + decimals);
  // The first allowed position lies before the first digit, so even a carry cannot reach it:
  // 0.0004 with 2 decimals has exponent -3 and keep -1, giving zero.
  if (keep < 0) {
    r.digits.clear();
    stripTrailingZeros(r);
    return;
  }
  if (keep >= int(r.digits.size())) return;
  // Only the first dropped digit decides; digits beyond it are ignored, so halves go away from
  // zero whatever the sign.
  const bool up = r.digits[std::size_t(keep)] >= '5';
  r.digits.resize(std::size_t(keep));
  if (up) {
    int i = keep - 1;
    // Carry: trailing nines become zeros. Example 9.96 with 1 decimal: keep 2, '6' rounds up, "99"
    // becomes "00", and a '1' is put in front with exponent 2, which reads 10.
    while (i >= 0 && r.digits[std::size_t(i)] == '9') {
      r.digits[std::size_t(i)] = '0';
      --i;
    }
    // With keep 0 the string is empty and i starts at -1, so a round-up gives a single '1' one
    // place higher: 0.006 with 2 decimals becomes 0.01.
    if (i < 0) {
      r.digits.insert(r.digits.begin(), '1');
      r.exponent += 1;
    } else {
      r.digits[std::size_t(i)] = char(r.digits[std::size_t(i)] + 1);
    }
  }
  stripTrailingZeros(r);
}

QString specialText(const FloatRec& r) {
  if (r.isNan) return QStringLiteral("NAN");
  return r.negative ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// Record digits are ASCII, so a Latin-1 conversion is enough.
QString digitsFrom(const std::string& d) { return QString::fromLatin1(d.data(), qsizetype(d.size())); }

QString padLeft(QString s, int width, QChar c = u'0') {
  while (s.size() < width) s.prepend(c);
  return s;
}

QString groupThousands(const QString& intPart, QChar sep) {
  QString out;
  const int n = int(intPart.size());
  for (int i = 0; i < n; ++i) {
    out.append(intPart[i]);
    const int left = n - 1 - i;
    // left is the number of digits still to come; a separator goes before each full group of
    // three: "1234567" becomes 1,234,567 with ',' as sep.
    if (left > 0 && left % 3 == 0) out.append(sep);
  }
  return out;
}

// Integer and fraction digits of a rounded record in fixed notation.
void fixedParts(const FloatRec& r, QString& intPart, QString& fracPart) {
  intPart.clear();
  fracPart.clear();
  const QString d = digitsFrom(r.digits);
  if (d.isEmpty()) {
    intPart = QStringLiteral("0");
    return;
  }
  if (r.exponent <= 0) {
    intPart = QStringLiteral("0");
    // A non-positive exponent means -exponent zeros between the point and the first digit: digits
    // "5" with exponent -2 give 0.005.
    fracPart = QString(-r.exponent, u'0') + d;
  } else if (r.exponent >= d.size()) {
    // The digits end before the point, so zeros fill up to it: "12" with exponent 4 is 1200.
    intPart = d + QString(r.exponent - int(d.size()), u'0');
  } else {
    intPart = d.left(r.exponent);
    fracPart = d.mid(r.exponent);
  }
}

QString exponentText(int exp, bool alwaysSign, int minDigits) {
  // minDigits pads the magnitude only; the sign goes in front afterwards: exponentText(-5, false,
  // 2) gives "-05".
  QString s = padLeft(QString::number(std::abs(exp)), minDigits);
  if (exp < 0)
    s.prepend(u'-');
  else if (alwaysSign)
    s.prepend(u'+');
  return s;
}

QString formatGeneral(const FloatRec& src, int precision, int digits, const FormatSettings& fs) {
  FloatRec r = src;
  roundRec(r, precision, kNoDecimalsLimit);
  if (r.isNan || r.isInf) return specialText(r);
  if (r.digits.empty()) return QStringLiteral("0");
  // Scientific form when the integer part would need more digits than the precision or more than
  // three zeros would follow the point: 0.0001 (exponent -3) stays fixed, 0.00001 (exponent -4)
  // becomes 1E-5.
  if (r.exponent > precision || r.exponent < -3) {
    QString out;
    if (r.negative) out.append(u'-');
    const QString d = digitsFrom(r.digits);
    out.append(d[0]);
    if (d.size() > 1) {
      out.append(fs.DecimalSeparator);
      out.append(d.mid(1));
    }
    out.append(u'E');
    // The record's exponent counts the point before the first digit; the written form has it
    // after, hence exponent - 1.
    out.append(exponentText(r.exponent - 1, false, std::clamp(digits, 0, 4)));
    return out;
  }
  // Fixed notation, put together in place: the point lies at most
  // `precision` (18) digits after the first and at most 3 zeros before it.
  char16_t buf[64];
  int n = 0;
  if (r.negative) buf[n++] = u'-';
  const int nd = int(r.digits.size());
  // Reads past the stored digits as '0', for integers whose trailing zeros were stripped: digits
  // "12" with exponent 4 write 1200.
  auto digit = [&](int i) { return char16_t(i < nd ? r.digits[std::size_t(i)] : '0'); };
  if (r.exponent <= 0) {
    buf[n++] = u'0';
    buf[n++] = fs.DecimalSeparator.unicode();
    for (int i = r.exponent; i < 0; ++i) buf[n++] = u'0';
    for (int i = 0; i < nd; ++i) buf[n++] = digit(i);
  } else {
    for (int i = 0; i < r.exponent; ++i) buf[n++] = digit(i);
    if (nd > r.exponent) {
      buf[n++] = fs.DecimalSeparator.unicode();
      for (int i = r.exponent; i < nd; ++i) buf[n++] = digit(i);
    }
  }
  return QString(reinterpret_cast<const QChar*>(buf), n);
}

QString formatExponent(const FloatRec& src, int precision, int digits, const FormatSettings& fs) {
  FloatRec r = src;
  roundRec(r, precision, kNoDecimalsLimit);
  if (r.isNan || r.isInf) return specialText(r);
  QString d = digitsFrom(r.digits);
  // A zero record has no digits and is written with exponent 0; the padding below then supplies
  // the zeros.
  const int exp = d.isEmpty() ? 0 : r.exponent - 1;
  while (d.size() < precision) d.append(u'0');
  QString out;
  if (r.negative) out.append(u'-');
  out.append(d[0]);
  // With precision 1 the single digit has no point after it.
  if (precision > 1) {
    out.append(fs.DecimalSeparator);
    out.append(d.mid(1));
  }
  out.append(u'E');
  out.append(exponentText(exp, true, std::clamp(digits, 0, 4)));
  return out;
}

// Fixed notation with exactly `digits` decimals; grouped on request.
// Returns false when the integer part needs more digits than the precision.
bool formatFixed(const FloatRec& src, int precision, int digits, bool grouped, const FormatSettings& fs,
                 QString& out, bool& negative) {
  FloatRec r = src;
  // The value first keeps its significant digits, then the decimals asked
  // for, so 1.005 with two decimals gives 1,01 as the user reads it.
  roundRec(r, precision, kNoDecimalsLimit);
  roundRec(r, precision, digits);
  negative = r.negative;
  // The value has more integer digits than the precision can hold; the caller falls back to
  // general format.
  if (!r.digits.empty() && r.exponent > precision) return false;
  QString ip, fp;
  fixedParts(r, ip, fp);
  while (fp.size() < digits) fp.append(u'0');
  // fixedParts yields no grouping, so ffNumber and ffCurrency get separators here while ffFixed
  // does not.
  out = grouped ? groupThousands(ip, fs.ThousandSeparator) : ip;
  if (digits > 0) {
    out.append(fs.DecimalSeparator);
    out.append(fp);
  }
  return true;
}

QString applyCurrency(const QString& amount, bool negative, const FormatSettings& fs) {
  const QString& c = fs.CurrencyString;
  const QString& a = amount;
  if (!negative) {
    // CurrencyFormat 0 to 3 picks symbol before or after, with or without a space; values above 3
    // behave as 3.
    switch (fs.CurrencyFormat) {
      case 0: return c + a;
      case 1: return a + c;
      case 2: return c + u' ' + a;
      default: return a + u' ' + c;
    }
  }
  // NegCurrFormat picks one of sixteen placements of sign, parentheses, symbol and space; 8 and
  // any value not listed take the default branch.
  switch (fs.NegCurrFormat) {
    case 0: return u'(' + c + a + u')';
    case 1: return u'-' + c + a;
    case 2: return c + u'-' + a;
    case 3: return c + a + u'-';
    case 4: return u'(' + a + c + u')';
    case 5: return u'-' + a + c;
    case 6: return a + u'-' + c;
    case 7: return a + c + u'-';
    case 9: return u'-' + c + u' ' + a;
    case 10: return a + u' ' + c + u'-';
    case 11: return c + u' ' + a + u'-';
    case 12: return c + u' ' + u'-' + a;
    case 13: return a + u'-' + u' ' + c;
    case 14: return u'(' + c + u' ' + a + u')';
    case 15: return u'(' + a + u' ' + c + u')';
    default: return u'-' + a + u' ' + c;  // 8
  }
}

// ---------------------------------------------------------------------------
// Number patterns.

struct NumberSection {
  QString text;
  // Counts stop at an exponent marker, so digits of the exponent are not counted here.
  int intPh = 0;        // digit placeholders before the decimal point
  int minInt = 0;       // integer digits always written
  int decPh = 0;        // digit placeholders after the decimal point
  int minDec = 0;       // decimals always written
  bool thousands = false;
  bool scientific = false;
  bool hasPlaceholder = false;
};

QStringList splitSections(const QString& pattern) {
  QStringList out;
  QString cur;
  // While quote holds a quote character, everything up to the matching one, a ';' included,
  // belongs to the current section.
  QChar quote;
  for (QChar c : pattern) {
    if (!quote.isNull()) {
      cur.append(c);
      if (c == quote) quote = QChar();
      continue;
    }
    if (c == u'\'' || c == u'"') {
      quote = c;
      cur.append(c);
    } else if (c == u';') {
      out.append(cur);
      cur.clear();
    } else {
      cur.append(c);
    }
  }
  // The last section is appended even when empty, so "0;" yields two sections, the second empty.
  out.append(cur);
  return out;
}

bool isExponentAt(const QString& s, int i) {
  // An 'E' counts as the exponent marker only when a sign follows; a lone 'E' is literal text.
  return (s[i] == u'E' || s[i] == u'e') && i + 1 < s.size() && (s[i + 1] == u'+' || s[i + 1] == u'-');
}

NumberSection analyse(const QString& text) {
  NumberSection sec;
  sec.text = text;
  bool afterPoint = false;
  int firstZeroInt = -1;
  int lastZeroDec = -1;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == u'\'' || c == u'"') {
      const int end = int(text.indexOf(c, i + 1));
      // An unclosed quote runs to the end of the text.
      i = end < 0 ? int(text.size()) : end;
      continue;
    }
    if (sec.scientific) continue;  // exponent digits are not placeholders
    if (c == u'0' || c == u'#') {
      sec.hasPlaceholder = true;
      if (afterPoint) {
        if (c == u'0') lastZeroDec = sec.decPh;
        ++sec.decPh;
      } else {
        if (c == u'0' && firstZeroInt < 0) firstZeroInt = sec.intPh;
        ++sec.intPh;
      }
    } else if (c == u'.') {
      afterPoint = true;
    } else if (c == u',') {
      sec.thousands = true;
    } else if (isExponentAt(text, i)) {
      sec.scientific = true;
      ++i;
    }
  }
  // Every integer placeholder from the first '0' on is a forced digit: "#,##0.00" has intPh 4 and
  // its first '0' at index 3, so minInt is 1.
  sec.minInt = firstZeroInt < 0 ? 0 : sec.intPh - firstZeroInt;
  // Decimals up to the last '0' are forced: "0.0#" gives minDec 1, "#,##0.00" gives 2.
  sec.minDec = lastZeroDec + 1;
  return sec;
}

QString renderSection(const NumberSection& sec, long double value, bool withSign, const FormatSettings& fs,
                      bool& roundedToZero) {
  FloatRec r = decompose(value);
  // Patterns never show more than 15 significant digits, whatever the placeholders ask for.
  roundRec(r, 15, kNoDecimalsLimit);
  QString intDigits, decDigits;
  int expValue = 0;
  if (sec.scientific) {
    // In scientific form the placeholders before and after the point set the significant digits:
    // "0.00E+00" keeps 3.
    const int precision = std::clamp(sec.intPh + sec.decPh, 1, 18);
    roundRec(r, precision, kNoDecimalsLimit);
    QString d = digitsFrom(r.digits);
    // Choosing the exponent so that exactly intPh digits stand before the point: 1234.5 with
    // "0.00E+00" gives digits 123, exponent 4, expValue 3, written 1.23E+03.
    expValue = d.isEmpty() ? 0 : r.exponent - sec.intPh;
    while (d.size() < sec.intPh) d.append(u'0');
    intDigits = d.left(sec.intPh);
    decDigits = d.mid(sec.intPh);
  } else {
    roundRec(r, 18, sec.decPh);
    fixedParts(r, intDigits, decDigits);
    // A zero integer part is dropped so that '#' placeholders show nothing; padLeft restores zeros
    // only where the pattern has '0'.
    if (intDigits == QLatin1String("0")) intDigits.clear();
  }
  // Tells FormatFloat that a non-zero value rounded away, so it can switch to the zero section.
  roundedToZero = r.digits.empty();
  intDigits = padLeft(intDigits, sec.minInt);
  while (decDigits.size() < sec.minDec) decDigits.append(u'0');
  while (decDigits.size() > sec.minDec && decDigits.endsWith(u'0')) decDigits.chop(1);

  QString out;
  if (withSign && r.negative) out.append(u'-');
  const QString& p = sec.text;
  const int L = int(intDigits.size());
  // offset is how many integer digits exceed the placeholders; the first placeholder writes all of
  // them. Example "#0" with 1234: offset 2, the first placeholder writes 123, the second writes 4.
  const int offset = L - sec.intPh;
  int intIndex = 0;
  int decIndex = 0;
  bool afterPoint = false;
  bool exponentDone = false;
  auto emitInt = [&](int i) {
    out.append(intDigits[i]);
    const int left = L - 1 - i;
    if (sec.thousands && left > 0 && left % 3 == 0) out.append(fs.ThousandSeparator);
  };
  for (int i = 0; i < p.size(); ++i) {
    const QChar c = p[i];
    if (c == u'\'' || c == u'"') {
      const int end = int(p.indexOf(c, i + 1));
      const int stop = end < 0 ? int(p.size()) : end;
      out.append(p.mid(i + 1, stop - i - 1));
      i = stop;
      continue;
    }
    if (!exponentDone && (c == u'0' || c == u'#')) {
      if (!afterPoint) {
        if (intIndex == 0) {
          for (int k = 0; k <= offset; ++k) emitInt(k);
        } else if (offset + intIndex >= 0) {
          emitInt(offset + intIndex);
        }
        ++intIndex;
      } else {
        if (decIndex < decDigits.size()) out.append(decDigits[decIndex]);
        ++decIndex;
      }
      continue;
    }
    if (!exponentDone && c == u'.') {
      if (!afterPoint) {
        afterPoint = true;
        // Without integer placeholders the integer digits go before the point.
        if (sec.intPh == 0)
          for (int k = 0; k < L; ++k) emitInt(k);
        // The separator appears only when some decimal digits remain after the optional zeros were
        // dropped.
        if (!decDigits.isEmpty()) out.append(fs.DecimalSeparator);
      }
      continue;
    }
    // The ',' only turned grouping on in analyse; grouping itself happens in emitInt.
    if (!exponentDone && c == u',') continue;
    if (!exponentDone && sec.scientific && isExponentAt(p, i)) {
      out.append(c);
      // "E+" always writes a sign, "E-" only for negative exponents; the '0's after it set the
      // minimum exponent width, capped at 4.
      const bool always = p[i + 1] == u'+';
      int j = i + 2;
      int zeros = 0;
      while (j < p.size() && p[j] == u'0') {
        ++zeros;
        ++j;
      }
      out.append(exponentText(expValue, always, std::min(zeros, 4)));
      i = j - 1;
      exponentDone = true;
      continue;
    }
    out.append(c);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Dates.

qint64 julianBase() {
  // Computed once: day 0 of the serials as a Julian day number, to convert between serials and
  // QDate.
  static const qint64 base = QDate(1899, 12, 30).toJulianDay();
  return base;
}

constexpr qint64 kMsPerDay = 86400000;

// Serials of 1 January 0001 to 31 December 9999.
constexpr double kMinSerial = -693593.0;
constexpr double kMaxSerial = 2958466.0;

// Serials just above kMinSerial - 1 are kept because the day is truncated toward zero, so any
// fraction before the first day still falls on it.
bool validSerial(TDateTime value) { return std::isfinite(value) && value > kMinSerial - 1 && value < kMaxSerial; }

// Splits a serial into a day count and milliseconds of the day, the time
// taken from the absolute fraction (days count back before 30/12/1899, the
// time of day always forward: -1.25 is 29/12/1899 06:00). A serial
// outside the calendar gives day and time 0 (callers check validSerial).
void splitSerial(TDateTime value, qint64& day, qint64& ms) {
  if (!validSerial(value)) {
    day = 0;
    ms = 0;
    return;
  }
  const long double v = value;
  day = qint64(std::trunc(v));
  // Rounded to the nearest millisecond from the absolute fraction, so the time of day counts
  // forward whatever the sign.
  ms = qint64(std::llround(std::fabs(v - (long double)day) * kMsPerDay));
  // Rounding can give a full day, as with 0.9999999999: that moves to the next day away from zero
  // with time 0.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += v < 0 ? -1 : 1;
  }
}

const QStringList& italianShortMonths() {
  static const QStringList l = {QStringLiteral("gen"), QStringLiteral("feb"), QStringLiteral("mar"),
                                QStringLiteral("apr"), QStringLiteral("mag"), QStringLiteral("giu"),
                                QStringLiteral("lug"), QStringLiteral("ago"), QStringLiteral("set"),
                                QStringLiteral("ott"), QStringLiteral("nov"), QStringLiteral("dic")};
  return l;
}

QString nameAt(const QStringList& names, int index) {
  // An out-of-range index, or a name list shorter than expected, gives an empty name.
  return index >= 0 && index < names.size() ? names[index] : QString();
}

// Every control character and the space count as blank.
bool isBlank(QChar c) { return c.unicode() <= 32; }

QString trimBlanks(const QString& s) {
  int b = 0;
  int e = int(s.size());
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.mid(b, e - b);
}

bool startsWithCI(const QString& s, int pos, const QString& what) {
  return QStringView(s).mid(pos).startsWith(what, Qt::CaseInsensitive);
}

void appendPattern(QString& out, const QString& pattern, TDateTime value, const FormatSettings& fs, int depth);

void appendPadded(QString& out, qint64 v, int width) { out.append(padLeft(QString::number(v), width)); }

void appendPattern(QString& out, const QString& pattern, TDateTime value, const FormatSettings& fs, int depth) {
  // ddddd, dddddd, c and t insert other formats from the settings, which may name each other;
  // nesting stops below depth 3.
  if (depth > 2) return;  // nested formats cannot loop
  qint64 day = 0, ms = 0;
  splitSerial(value, day, ms);
  const QDate date = QDate::fromJulianDay(julianBase() + day);
  const int year = date.year(), month = date.month(), mday = date.day();
  // QDate numbers Monday 1 to Sunday 7; the modulo gives Sunday 0, the index the day-name lists
  // use.
  const int dow = date.dayOfWeek() % 7;  // 0 = Sunday
  const int hour = int(ms / 3600000), minute = int(ms / 60000 % 60), second = int(ms / 1000 % 60),
            msec = int(ms % 1000);

  // Whether an am/pm marker follows: then the hours use the 12-hour clock.
  auto twelveHourFrom = [&](int from) {
    // Searches the rest of the pattern, skipping quoted text, so a marker anywhere after the hour
    // switches it to the 12-hour clock.
    QChar quote;
    for (int i = from; i < pattern.size(); ++i) {
      const QChar c = pattern[i];
      if (!quote.isNull()) {
        if (c == quote) quote = QChar();
        continue;
      }
      if (c == u'\'' || c == u'"') {
        quote = c;
        continue;
      }
      if (startsWithCI(pattern, i, QStringLiteral("am/pm")) || startsWithCI(pattern, i, QStringLiteral("a/p")) ||
          startsWithCI(pattern, i, QStringLiteral("ampm")))
        return true;
    }
    return false;
  };

  // Only letter specifiers update this, so in "hh:mm" the ':' leaves 'H' in place and "mm" writes
  // minutes.
  QChar last;  // the last specifier letter written
  int i = 0;
  const int n = int(pattern.size());
  while (i < n) {
    const QChar c = pattern[i];
    const QChar u = c.toUpper();
    auto runOf = [&](QChar letter) {
      int j = i;
      while (j < n && pattern[j].toUpper() == letter) ++j;
      return j - i;
    };
    if (c == u'\'' || c == u'"') {
      int end = int(pattern.indexOf(c, i + 1));
      if (end < 0) end = n;
      out.append(pattern.mid(i + 1, end - i - 1));
      // Continues after the closing quote; with none, the rest of the pattern was literal text and
      // end + 1 leaves the loop.
      i = end + 1;
      continue;
    }
    if (u == u'Y') {
      const int cnt = runOf(u'Y');
      // y and yy give the last two digits zero-padded; three or more give four digits.
      if (cnt <= 2)
        appendPadded(out, year % 100, 2);
      else
        appendPadded(out, year, 4);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'M') {
      const int cnt = runOf(u'M');
      // Any M run that directly follows an hour specifier is minutes, not month, whatever its
      // length.
      if (last == u'H') {
        appendPadded(out, minute, cnt == 1 ? 1 : 2);
      } else if (cnt == 1) {
        appendPadded(out, month, 1);
      } else if (cnt == 2) {
        appendPadded(out, month, 2);
      } else if (cnt == 3) {
        out.append(nameAt(fs.ShortMonthNames, month - 1));
      } else {
        out.append(nameAt(fs.LongMonthNames, month - 1));
      }
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'D') {
      const int cnt = runOf(u'D');
      switch (cnt) {
        case 1: appendPadded(out, mday, 1); break;
        case 2: appendPadded(out, mday, 2); break;
        case 3: out.append(nameAt(fs.ShortDayNames, dow)); break;
        case 4: out.append(nameAt(fs.LongDayNames, dow)); break;
        case 5: appendPattern(out, fs.ShortDateFormat, value, fs, depth + 1); break;
        default: appendPattern(out, fs.LongDateFormat, value, fs, depth + 1); break;
      }
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'H') {
      const int cnt = runOf(u'H');
      int h = hour;
      if (twelveHourFrom(i + cnt)) {
        h %= 12;
        // Midnight and noon are written as 12 on the 12-hour clock.
        if (h == 0) h = 12;
      }
      appendPadded(out, h, cnt == 1 ? 1 : 2);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'N') {
      const int cnt = runOf(u'N');
      appendPadded(out, minute, cnt == 1 ? 1 : 2);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'S') {
      const int cnt = runOf(u'S');
      appendPadded(out, second, cnt == 1 ? 1 : 2);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'Z') {
      const int cnt = runOf(u'Z');
      appendPadded(out, msec, cnt == 1 ? 1 : 3);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'T') {
      const int cnt = runOf(u'T');
      appendPattern(out, cnt == 1 ? fs.ShortTimeFormat : fs.LongTimeFormat, value, fs, depth + 1);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'C') {
      appendPattern(out, fs.ShortDateFormat, value, fs, depth + 1);
      // Whole days show the short date only; any time of day adds a space and the long time.
      if (ms != 0) {
        out.append(u' ');
        appendPattern(out, fs.LongTimeFormat, value, fs, depth + 1);
      }
      i += 1;
      last = u;
      continue;
    }
    if (u == u'E') {  // year of the (Christian) era
      const int cnt = runOf(u'E');
      appendPadded(out, year, cnt == 1 ? 1 : 2);
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'G') {  // era name
      const int cnt = runOf(u'G');
      // A fixed era text, written for every date.
      out.append(QStringLiteral("d.C."));
      i += cnt;
      last = u;
      continue;
    }
    if (u == u'A') {
      const bool pm = hour >= 12;
      if (startsWithCI(pattern, i, QStringLiteral("am/pm"))) {
        // The marker's own letters are copied, so "AM/PM" writes AM or PM and "am/pm" writes am or
        // pm.
        out.append(pm ? pattern.mid(i + 3, 2) : pattern.mid(i, 2));
        i += 5;
        continue;
      }
      if (startsWithCI(pattern, i, QStringLiteral("a/p"))) {
        out.append(pm ? pattern[i + 2] : pattern[i]);
        i += 3;
        continue;
      }
      if (startsWithCI(pattern, i, QStringLiteral("ampm"))) {
        out.append(pm ? fs.TimePMString : fs.TimeAMString);
        i += 4;
        continue;
      }
      out.append(c);
      ++i;
      continue;
    }
    if (c == u'/') {
      out.append(fs.DateSeparator);
      ++i;
      continue;
    }
    if (c == u':') {
      out.append(fs.TimeSeparator);
      ++i;
      continue;
    }
    out.append(c);
    ++i;
  }
}

// Reads an unsigned decimal number of at most maxDigits digits.
bool readNumber(const QString& s, int& pos, int maxDigits, int& value, int* digitsRead = nullptr) {
  int cnt = 0;
  int v = 0;
  while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9' && cnt < maxDigits) {
    v = v * 10 + (s[pos].unicode() - u'0');
    ++pos;
    ++cnt;
  }
  if (digitsRead) *digitsRead = cnt;
  if (cnt == 0) return false;
  // More digits than allowed make the text invalid.
  if (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') return false;
  value = v;
  return true;
}

void skipBlanks(const QString& s, int& pos) {
  while (pos < s.size() && s[pos] == u' ') ++pos;
}

// The order of day, month and year in a short date format.
enum class DateOrder { DMY, MDY, YMD };

DateOrder dateOrder(const QString& fmt) {
  for (QChar c : fmt) {
    const QChar u = c.toUpper();
    // The first of D, M or Y in the short date format decides the order; none of them gives
    // day-month-year.
    if (u == u'D') return DateOrder::DMY;
    if (u == u'M') return DateOrder::MDY;
    if (u == u'Y') return DateOrder::YMD;
  }
  return DateOrder::DMY;
}

int currentYear() { return QDate::currentDate().year(); }

// A two-digit year is taken within fifty years of the current one.
int expandYear(int y) {
  const int now = currentYear();
  int full = now / 100 * 100 + y;
  // The century of the current year is taken and then moved by 100 when the result lies more than
  // 49 years ahead or 50 behind.
  if (full > now + 49) full -= 100;
  if (full < now - 50) full += 100;
  return full;
}

bool scanDate(const QString& s, int& pos, TDateTime& value, const FormatSettings& fs) {
  skipBlanks(s, pos);
  int n[3] = {0, 0, 0};
  int len[3] = {0, 0, 0};
  int count = 0;
  for (; count < 3; ++count) {
    if (count > 0) {
      if (pos >= s.size() || s[pos] != fs.DateSeparator) break;
      ++pos;
    }
    if (!readNumber(s, pos, 4, n[count], &len[count])) {
      // The separator before a failed number is put back, so the caller sees where the date text
      // ends.
      if (count > 0) --pos;  // leave the separator unread
      break;
    }
  }
  if (count < 2) return false;
  int y = 0, m = 0, d = 0, yLen = 0;
  const DateOrder order = dateOrder(fs.ShortDateFormat);
  // Two numbers are day and month in the order of the format, year-first formats read month then
  // day, and the year is the current one.
  if (count == 2) {
    y = currentYear();
    yLen = 4;
    if (order == DateOrder::MDY) {
      m = n[0];
      d = n[1];
    } else if (order == DateOrder::DMY) {
      d = n[0];
      m = n[1];
    } else {
      m = n[0];
      d = n[1];
    }
  } else if (order == DateOrder::DMY) {
    d = n[0], m = n[1], y = n[2], yLen = len[2];
  } else if (order == DateOrder::MDY) {
    m = n[0], d = n[1], y = n[2], yLen = len[2];
  } else {
    y = n[0], m = n[1], d = n[2], yLen = len[0];
  }
  // Day and month allow at most two digits; the year may have up to four, and only one or two
  // digits go through expandYear.
  if ((order != DateOrder::YMD || count == 2) && (len[0] > 2 || len[1] > 2)) return false;
  if (order == DateOrder::YMD && count == 3 && (len[1] > 2 || len[2] > 2)) return false;
  if (yLen <= 2) y = expandYear(y);
  return TryEncodeDate(y, m, d, value);
}

bool matchMarker(const QString& s, int& pos, const QString& marker) {
  if (marker.isEmpty() || !startsWithCI(s, pos, marker)) return false;
  pos += int(marker.size());
  return true;
}

bool scanTime(const QString& s, int& pos, TDateTime& value, const FormatSettings& fs) {
  skipBlanks(s, pos);
  int h = 0, m = 0, sec = 0, msec = 0;
  if (!readNumber(s, pos, 2, h)) return false;
  bool haveMinutes = false;
  if (pos < s.size() && s[pos] == fs.TimeSeparator) {
    ++pos;
    if (!readNumber(s, pos, 2, m)) return false;
    haveMinutes = true;
    if (pos < s.size() && s[pos] == fs.TimeSeparator) {
      ++pos;
      if (!readNumber(s, pos, 2, sec)) return false;
      // Either '.' or the decimal separator introduces milliseconds; fewer than three digits are
      // scaled: ".5" reads 500.
      if (pos < s.size() && (s[pos] == u'.' || s[pos] == fs.DecimalSeparator)) {
        ++pos;
        int digits = 0;
        if (!readNumber(s, pos, 3, msec, &digits)) return false;
        for (int k = digits; k < 3; ++k) msec *= 10;
      }
    }
  }
  int after = pos;
  skipBlanks(s, after);
  int ampm = 0;  // 1 am, 2 pm
  // The settings' markers are tried first, then the plain AM and PM, all without regard to case.
  if (matchMarker(s, after, fs.TimeAMString) || matchMarker(s, after, QStringLiteral("AM"))) {
    ampm = 1;
  } else if (matchMarker(s, after, fs.TimePMString) || matchMarker(s, after, QStringLiteral("PM"))) {
    ampm = 2;
  }
  if (ampm) {
    pos = after;
    // With a marker the hour is 1 to 12; 12 am becomes 0 and 12 pm stays 12.
    if (h < 1 || h > 12) return false;
    if (h == 12) h = 0;
    if (ampm == 2) h += 12;
  } else if (!haveMinutes) {
    return false;
  }
  return TryEncodeTime(h, m, sec, msec, value);
}

bool atEnd(const QString& s, int pos) {
  while (pos < s.size() && isBlank(s[pos])) ++pos;
  return pos >= s.size();
}

// Integer texts: optional sign, decimal digits or hexadecimal after "$" or "0x".
bool parseInteger(const QString& text, long long& out, bool narrow) {
  const QString s = trimBlanks(text);
  int pos = 0;
  bool neg = false;
  if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
    neg = s[pos] == u'-';
    ++pos;
  }
  bool hex = false;
  if (pos < s.size() && s[pos] == u'$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < s.size() && s[pos] == u'0' && (s[pos + 1] == u'x' || s[pos + 1] == u'X')) {
    hex = true;
    pos += 2;
  }
  if (pos >= s.size()) return false;
  unsigned long long v = 0;
  // Narrow hexadecimal accepts 32-bit patterns up to 0xFFFFFFFF before the signed reinterpretation
  // below.
  const unsigned long long hexLimit = narrow ? 0xFFFFFFFFull : ~0ull;
  for (; pos < s.size(); ++pos) {
    const char16_t c = s[pos].unicode();
    int d;
    if (c >= u'0' && c <= u'9')
      d = c - u'0';
    else if (hex && c >= u'a' && c <= u'f')
      d = c - u'a' + 10;
    else if (hex && c >= u'A' && c <= u'F')
      d = c - u'A' + 10;
    else
      return false;
    const unsigned base = hex ? 16 : 10;
    // Checked before multiplying so that v * base + d never exceeds the 64-bit unsigned range.
    if (v > (~0ull - unsigned(d)) / base) return false;
    v = v * base + unsigned(d);
  }
  if (hex) {
    if (v > hexLimit) return false;
    // Hexadecimal texts give the bit pattern ("$FFFFFFFF" is -1 as a 32-bit
    // number), since they write flags and colours bit by bit.
    long long r = narrow ? (long long)(qint32)(quint32)v : (long long)v;
    out = neg ? -r : r;
    return true;
  }
  // The negative limits are one larger, so the most negative 32- and 64-bit values parse.
  const unsigned long long limit = narrow ? (neg ? 2147483648ull : 2147483647ull)
                                          : (neg ? 9223372036854775808ull : 9223372036854775807ull);
  if (v > limit) return false;
  out = neg ? (long long)(0 - v) : (long long)v;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

const FormatSettings& FormatSettings::italian() {
  // Built once on first use and shared by all callers; the other settings keep their default
  // values.
  static const FormatSettings fs = [] {
    FormatSettings s;
    s.ShortMonthNames = italianShortMonths();
    s.LongMonthNames = {QStringLiteral("gennaio"), QStringLiteral("febbraio"), QStringLiteral("marzo"),
                        QStringLiteral("aprile"),  QStringLiteral("maggio"),   QStringLiteral("giugno"),
                        QStringLiteral("luglio"),  QStringLiteral("agosto"),   QStringLiteral("settembre"),
                        QStringLiteral("ottobre"), QStringLiteral("novembre"), QStringLiteral("dicembre")};
    // Index 0 is Sunday, matching the day index appendPattern computes.
    s.ShortDayNames = {QStringLiteral("dom"), QStringLiteral("lun"), QStringLiteral("mar"), QStringLiteral("mer"),
                       QStringLiteral("gio"), QStringLiteral("ven"), QStringLiteral("sab")};
    s.LongDayNames = {QStringLiteral("domenica"),      QStringLiteral("luned\u00EC"),  QStringLiteral("marted\u00EC"),
                      QStringLiteral("mercoled\u00EC"), QStringLiteral("gioved\u00EC"), QStringLiteral("venerd\u00EC"),
                      QStringLiteral("sabato")};
    return s;
  }();
  return fs;
}

QString FloatToStr(long double value, const FormatSettings& fs) {
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0, fs);
}

QString FloatToStrF(long double value, TFloatFormat format, int precision, int digits, const FormatSettings& fs) {
  // Precision beyond 18 is cut to the 18 digits decompose provides.
  precision = std::clamp(precision, 1, 18);
  const FloatRec r = decompose(value);
  if (r.isNan || r.isInf) return specialText(r);
  switch (format) {
    case TFloatFormat::ffGeneral:
      return formatGeneral(r, precision, digits, fs);
    case TFloatFormat::ffExponent:
      return formatExponent(r, precision, digits, fs);
    case TFloatFormat::ffFixed:
    case TFloatFormat::ffNumber:
    case TFloatFormat::ffCurrency: {
      digits = std::clamp(digits, 0, 18);
      QString out;
      bool negative = false;
      // Fixed and number formats fall back to general form, without the currency text, when the
      // integer part exceeds the precision.
      if (!formatFixed(r, precision, digits, format != TFloatFormat::ffFixed, fs, out, negative))
        return formatGeneral(r, precision, 0, fs);
      if (format == TFloatFormat::ffCurrency) return applyCurrency(out, negative, fs);
      return negative ? u'-' + out : out;
    }
  }
  return QString();
}

QString FormatFloat(const QString& pattern, long double value, const FormatSettings& fs) {
  if (std::isnan(value) || std::isinf(value)) return specialText(decompose(value));
  const QStringList sections = splitSections(pattern);
  // Sections are split first, but a blank pattern gives the general 15-digit form.
  if (trimBlanks(pattern).isEmpty()) return FloatToStr(value, fs);
  const bool negative = value < 0;
  // An empty second section, as in "0;;0", does not count: negatives then use the first section
  // with a minus sign.
  const bool hasNeg = sections.size() > 1 && !sections[1].isEmpty();
  const bool hasZero = sections.size() > 2 && !sections[2].isEmpty();
  bool toZero = false;
  if (value == 0 && hasZero) return renderSection(analyse(sections[2]), 0, false, fs, toZero);
  const QString& chosen = (negative && hasNeg) ? sections[1] : sections[0];
  // A negative section gets the absolute value and no automatic minus; any sign must be in its
  // literal text.
  const bool withSign = !(negative && hasNeg);
  const QString out = renderSection(analyse(chosen), negative && hasNeg ? -value : value, withSign, fs, toZero);
  // A non-zero value that rounds to zero in its section is shown by the zero section when one
  // exists.
  if (toZero && hasZero) return renderSection(analyse(sections[2]), 0, false, fs, toZero);
  return out;
}

QString IntToStr(long long value) { return QString::number(value); }

bool TryStrToFloat(const QString& text, long double& value, const FormatSettings& fs) {
  const QString s = trimBlanks(text);
  std::string buf;
  int pos = 0;
  if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
    // A '+' is checked but not copied, as std::from_chars does not accept a leading '+'.
    if (s[pos] == u'-') buf.push_back('-');
    ++pos;
  }
  int mantissaDigits = 0;
  while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
    buf.push_back(char(s[pos].unicode()));
    ++pos;
    ++mantissaDigits;
  }
  // Only the settings' decimal separator is accepted, and it is written to the buffer as '.' for
  // std::from_chars.
  if (pos < s.size() && s[pos] == fs.DecimalSeparator) {
    buf.push_back('.');
    ++pos;
    while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
      buf.push_back(char(s[pos].unicode()));
      ++pos;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return false;
  bool negativeExponent = false;
  if (pos < s.size() && (s[pos] == u'E' || s[pos] == u'e')) {
    buf.push_back('e');
    ++pos;
    if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-')) {
      negativeExponent = s[pos] == u'-';
      if (negativeExponent) buf.push_back('-');
      ++pos;
    }
    int expDigits = 0;
    while (pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9') {
      buf.push_back(char(s[pos].unicode()));
      ++pos;
      ++expDigits;
    }
    if (expDigits == 0) return false;
  }
  // Any other character left over, a thousands separator included, rejects the text.
  if (pos != s.size()) return false;
  long double v = 0;
  const auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  // Overflow fails, while underflow (a negative exponent) reads as zero.
  if (res.ec == std::errc::result_out_of_range) {
    if (!negativeExponent) return false;  // too large
    v = 0;                                // too small: zero
  } else if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) {
    return false;
  }
  value = v;
  return true;
}

bool TryStrToFloat(const QString& text, double& value, const FormatSettings& fs) {
  long double v = 0;
  if (!TryStrToFloat(text, v, fs)) return false;
  // The long double result can exceed the double range; those values fail instead of becoming
  // infinity.
  if (std::fabs(v) > (long double)std::numeric_limits<double>::max()) return false;
  value = double(v);
  return true;
}

long double StrToFloat(const QString& text, const FormatSettings& fs) {
  long double v = 0;
  if (!TryStrToFloat(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' non \u00E8 un numero valido").arg(text).toStdString());
  return v;
}

bool TryStrToInt(const QString& text, int& value) {
  long long v = 0;
  if (!parseInteger(text, v, true)) return false;
  // parseInteger with narrow set keeps the value in the 32-bit range, so the cast keeps it.
  value = int(v);
  return true;
}

bool TryStrToInt64(const QString& text, long long& value) { return parseInteger(text, value, false); }

int StrToInt(const QString& text) {
  int v = 0;
  if (!TryStrToInt(text, v))
    throw EConvertError(QStringLiteral("'%1' non \u00E8 un valore intero valido").arg(text).toStdString());
  return v;
}

int StrToIntDef(const QString& text, int def) {
  int v = 0;
  return TryStrToInt(text, v) ? v : def;
}

// ---------------------------------------------------------------------------

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // February gets a 29th day in leap years; day counts are checked here before any QDate is built.
  const int max = days[month - 1] + ((month == 2 && IsLeapYear(year)) ? 1 : 0);
  if (day > max) return false;
  value = TDateTime(QDate(year, month, day).toJulianDay() - julianBase());
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime v = 0;
  if (!TryEncodeDate(year, month, day, v)) throw EConvertError("Data non valida");
  return v;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value) {
  if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999) return false;
  // Time is the fraction of a day: 06:00 is 21600000 / 86400000 = 0.25.
  value = TDateTime(double(qint64(hour) * 3600000 + min * 60000 + sec * 1000 + msec) / double(kMsPerDay));
  return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
  TDateTime v = 0;
  if (!TryEncodeTime(hour, min, sec, msec, v)) throw EConvertError("Ora non valida");
  return v;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  if (!validSerial(value)) {
    // Serials outside the calendar give 0 for each field.
    year = month = day = 0;
    return;
  }
  qint64 d = 0, ms = 0;
  splitSerial(value, d, ms);
  const QDate date = QDate::fromJulianDay(julianBase() + d);
  year = date.year();
  month = date.month();
  day = date.day();
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
  qint64 d = 0, ms = 0;
  // splitSerial gives 0 ms for serials outside the calendar, so those decode as 00:00:00.000.
  splitSerial(value, d, ms);
  hour = int(ms / 3600000);
  min = int(ms / 60000 % 60);
  sec = int(ms / 1000 % 60);
  msec = int(ms % 1000);
}

int DayOfWeek(TDateTime value) {
  if (!validSerial(value)) return 0;
  qint64 d = 0, ms = 0;
  splitSerial(value, d, ms);
  // Returns 1 for Sunday to 7 for Saturday: Qt's Sunday 7 gives 7 % 7 + 1 = 1, its Monday 1 gives
  // 2; 0 means no valid date.
  return QDate::fromJulianDay(julianBase() + d).dayOfWeek() % 7 + 1;
}

// An invalid QDate gives serial 0.
TDateTime DateFromQt(const QDate& d) { return d.isValid() ? TDateTime(d.toJulianDay() - julianBase()) : 0; }

TDateTime DateTimeFromQt(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  const QTime t = dt.time();
  // The time is added as a positive fraction to the day count.
  return DateFromQt(dt.date()) + TDateTime(t.msecsSinceStartOfDay()) / double(kMsPerDay);
}

QDate DateToQt(TDateTime value) {
  if (!validSerial(value)) return QDate();
  qint64 d = 0, ms = 0;
  splitSerial(value, d, ms);
  return QDate::fromJulianDay(julianBase() + d);
}

QDateTime DateTimeToQt(TDateTime value) {
  if (!validSerial(value)) return QDateTime();
  qint64 d = 0, ms = 0;
  splitSerial(value, d, ms);
  // splitSerial keeps ms below one day, within QTime's range.
  return QDateTime(QDate::fromJulianDay(julianBase() + d), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

TDateTime Now() { return DateTimeFromQt(QDateTime::currentDateTime()); }
TDateTime Date() { return DateFromQt(QDate::currentDate()); }
TDateTime Time() { return TDateTime(QTime::currentTime().msecsSinceStartOfDay()) / double(kMsPerDay); }

QString FormatDateTime(const QString& pattern, TDateTime value, const FormatSettings& fs) {
  QString out;
  if (!validSerial(value)) return out;  // no calendar date to show
  // An empty pattern means "c": short date, plus long time when the time is not midnight.
  appendPattern(out, pattern.isEmpty() ? QStringLiteral("c") : pattern, value, fs, 0);
  return out;
}

QString DateTimeToStr(TDateTime value, const FormatSettings& fs) { return FormatDateTime(QStringLiteral("c"), value, fs); }
QString DateToStr(TDateTime value, const FormatSettings& fs) { return FormatDateTime(QStringLiteral("ddddd"), value, fs); }
QString TimeToStr(TDateTime value, const FormatSettings& fs) { return FormatDateTime(QStringLiteral("tt"), value, fs); }

bool TryStrToDate(const QString& text, TDateTime& value, const FormatSettings& fs) {
  int pos = 0;
  TDateTime v = 0;
  if (!scanDate(text, pos, v, fs) || !atEnd(text, pos)) return false;
  value = v;
  return true;
}

bool TryStrToTime(const QString& text, TDateTime& value, const FormatSettings& fs) {
  int pos = 0;
  TDateTime v = 0;
  if (!scanTime(text, pos, v, fs) || !atEnd(text, pos)) return false;
  value = v;
  return true;
}

bool TryStrToDateTime(const QString& text, TDateTime& value, const FormatSettings& fs) {
  int pos = 0;
  TDateTime d = 0;
  if (scanDate(text, pos, d, fs)) {
    if (atEnd(text, pos)) {
      value = d;
      return true;
    }
    // A single space is required between date and time; scanTime then skips any further blanks.
    if (pos < text.size() && text[pos] == u' ') {
      TDateTime t = 0;
      if (scanTime(text, pos, t, fs) && atEnd(text, pos)) {
        // Before day 0 the time is subtracted, since splitSerial reads the time from the absolute
        // fraction: day -1 and 0.25 give -1.25, read back as day -1 at 06:00.
        value = d < 0 ? d - t : d + t;
        return true;
      }
    }
    return false;
  }
  // Text that does not start with a date may still be a time alone.
  return TryStrToTime(text, value, fs);
}

TDateTime StrToDate(const QString& text, const FormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDate(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' non \u00E8 una data valida").arg(text).toStdString());
  return v;
}

TDateTime StrToTime(const QString& text, const FormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToTime(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' non \u00E8 un'ora valida").arg(text).toStdString());
  return v;
}

TDateTime StrToDateTime(const QString& text, const FormatSettings& fs) {
  TDateTime v = 0;
  if (!TryStrToDateTime(text, v, fs))
    throw EConvertError(QStringLiteral("'%1' non \u00E8 una data e ora valida").arg(text).toStdString());
  return v;
}

// ---------------------------------------------------------------------------

namespace {
// Values beyond the 64-bit range saturate instead of being undefined.
bool saturate(long double value, long long& out) {
  if (std::isnan(value)) {
    out = 0;
    return true;
  }
  // Both bounds are exact in long double; anything at or beyond them, infinities included, is
  // clamped instead of cast.
  if (value >= 9223372036854775807.0L) {
    out = std::numeric_limits<long long>::max();
    return true;
  }
  if (value <= -9223372036854775808.0L) {
    out = std::numeric_limits<long long>::min();
    return true;
  }
  return false;
}
}  // namespace

long long Round(long double value) {
  long long sat = 0;
  if (saturate(value, sat)) return sat;
  // Halves to even, as the FPU's default rounding mode does.
  const long double fl = std::floor(value);
  const long double diff = value - fl;
  long long r = (long long)fl;
  // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, and -2.5 (floor -3, odd) gives -2.
  if (diff > 0.5L || (diff == 0.5L && (r & 1) != 0)) ++r;
  return r;
}

long long Trunc(long double value) {
  long long sat = 0;
  if (saturate(value, sat)) return sat;
  // Toward zero: -1.7 gives -1.
  return (long long)std::trunc(value);
}

long double Int(long double value) { return std::trunc(value); }

// Keeps the sign of the value: Frac(-1.25) is -0.25.
long double Frac(long double value) { return value - std::trunc(value); }
