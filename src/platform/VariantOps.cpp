/*
 * Carries out the expression language's operators on Variant values and throws
 * EVariantTypeMismatch, EVariantOverflow or EVariantDivByZero on failure. BinaryOp and Compare
 * first settle Null, Empty and sets, and BinaryOp arrays too; Empty stands for the zero of the
 * other operand's kind. binaryOn then sends +, -, * and / to arith, which picks text, date,
 * floating, currency or integer handling from the two kinds, and sends the other operators to
 * logicalOp or integerOp. Negate and Not work on a single value.
 */
#include "platform/VariantOps.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using T = Variant::Type;

constexpr qint64 kInt32Min = std::numeric_limits<qint32>::min();
constexpr qint64 kInt32Max = std::numeric_limits<qint32>::max();
constexpr qint64 kInt64Min = std::numeric_limits<qint64>::min();

// Marked noreturn, so functions can end their switches in mismatch() without a return value.
[[noreturn]] void mismatch() { throw EVariantTypeMismatch(); }

bool fitsInt32(qint64 v) { return v >= kInt32Min && v <= kInt32Max; }

// Gives Integer unless an operand was 64-bit or the value needs 64 bits: Integer 2000000000 +
// Integer 2000000000 is Int64 4000000000.
Variant intResult(qint64 v, bool wide) {
  if (!wide && fitsInt32(v)) return Variant(int(v));
  return Variant(static_cast<long long>(v));
}

// The zero of the other operand's kind, which an Empty operand stands for.
Variant zeroOf(const Variant& other) {
  switch (other.type()) {
    case T::Int64: return Variant(0LL);
    case T::Double: return Variant(0.0);
    case T::Currency: return Variant::fromCurrencyScaled(0);
    case T::Boolean: return Variant(false);
    case T::String: return Variant(QString());
    case T::Date: return Variant::fromDate(0);
    case T::Set: return Variant::fromSet(0);
    default: return Variant(0);
  }
}

// A text used as a number: Italian notation only ("1,5"; "1.5" is no number).
long double textToNumber(const QString& s) {
  long double v = 0;
  if (!TryStrToFloat(s, v, FormatSettings::italian())) mismatch();
  return v;
}

long double asFloat(const Variant& v) {
  switch (v.type()) {
    case T::Integer: return v.int32Value();
    case T::Int64: return (long double)v.int64Value();
    case T::Double: return v.doubleValue();
    case T::Date: return v.dateValue();
    case T::Currency: return (long double)v.currencyScaled() / 10000.0L;
    // True is -1 here too, so True + 1.5 gives 0.5.
    case T::Boolean: return v.boolValue() ? -1.0L : 0.0L;
    case T::String: return textToNumber(v.stringValue());
    default: mismatch();
  }
}

// An operand of an integer operator. wide is set for 64-bit values.
qint64 asInteger(const Variant& v, bool& wide) {
  wide = false;
  switch (v.type()) {
    case T::Integer: return v.int32Value();
    case T::Boolean: return v.boolValue() ? -1 : 0;
    case T::Int64: wide = true; return v.int64Value();
    case T::Double:
    case T::Date:
    case T::Currency: {
      bool ok = false;
      // Double, Date and Currency are rounded halves to even, so 2.5 gives 2; NaN or a value past
      // the 64-bit range is an overflow, not a mismatch.
      const qint64 r = v.toInt64(&ok);
      if (!ok) throw EVariantOverflow();
      wide = !fitsInt32(r);
      return r;
    }
    case T::String: {
      bool ok = false;
      const qint64 r = v.toInt64(&ok, FormatSettings::italian());
      if (!ok) mismatch();
      wide = !fitsInt32(r);
      return r;
    }
    default: mismatch();
  }
}

Variant doubleResult(long double r) {
  if (!std::isfinite(r) || std::fabs(r) > (long double)std::numeric_limits<double>::max())
    throw EVariantOverflow();
  return Variant(double(r));
}

Variant dateResult(long double r) {
  if (!std::isfinite(r) || std::fabs(r) > (long double)std::numeric_limits<double>::max())
    throw EVariantOverflow();
  return Variant::fromDate(double(r));
}

Variant floatOp(TVarOp op, long double x, long double y) {
  // Operands are narrowed to double first, so results follow double arithmetic; division by zero
  // throws even for 0/0.
  const double dx = double(x), dy = double(y);
  double r = 0;
  switch (op) {
    case TVarOp::Add: r = dx + dy; break;
    case TVarOp::Sub: r = dx - dy; break;
    case TVarOp::Mul: r = dx * dy; break;
    case TVarOp::Div:
      if (dy == 0) throw EVariantDivByZero();
      r = dx / dy;
      break;
    default: mismatch();
  }
  return doubleResult(r);
}

bool isIntegerLike(T t) { return t == T::Integer || t == T::Int64 || t == T::Boolean; }
bool isNumberLike(T t) {
  return t == T::Integer || t == T::Int64 || t == T::Double || t == T::Currency || t == T::Boolean;
}

// A text that meets a Date: a number of days when it reads as a number,
// else a date when it reads as one.
Variant textBesideDate(const QString& s) {
  long double v = 0;
  // A number is tried first, so "3" means three days, while "31/12/2017" becomes that date's
  // serial.
  if (TryStrToFloat(s, v, FormatSettings::italian())) return doubleResult(v);
  TDateTime d = 0;
  if (TryStrToDateTime(s, d, FormatSettings::italian())) return Variant::fromDate(d);
  mismatch();
}

// Currency keeps its scaled value; other operands become whole units times 10000: Integer 3 gives
// 30000, True gives -10000.
qint64 toScaled(const Variant& v) {
  if (v.type() == T::Currency) return v.currencyScaled();
  bool wide = false;
  const qint64 i = asInteger(v, wide);
  qint64 r = 0;
  if (__builtin_mul_overflow(i, qint64(10000), &r)) throw EVariantOverflow();
  return r;
}

Variant currencyOp(TVarOp op, const Variant& a, const Variant& b) {
  // Division always leaves fixed point and yields a Double.
  if (op == TVarOp::Div) return floatOp(op, asFloat(a), asFloat(b));
  qint64 r = 0;
  if (op == TVarOp::Mul) {
    if (a.type() == T::Currency && b.type() == T::Currency) {
      // Two scaled values multiply to scale 10^8, so one 10000 is divided out: 1.5 × 2 is 15000 ×
      // 20000 / 10000 = 30000, that is 3.0000.
      const long double p = (long double)a.currencyScaled() * (long double)b.currencyScaled() / 10000.0L;
      if (std::fabs(p) >= 9.2e18L) throw EVariantOverflow();
      return Variant::fromCurrencyScaled(Round(p));
    }
    const Variant& c = a.type() == T::Currency ? a : b;
    const Variant& n = a.type() == T::Currency ? b : a;
    bool wide = false;
    // An integer multiplies the scaled value directly, with no rescaling: 1.5 × 3 is 15000 × 3 =
    // 45000, that is 4.5.
    if (__builtin_mul_overflow(c.currencyScaled(), asInteger(n, wide), &r)) throw EVariantOverflow();
    return Variant::fromCurrencyScaled(r);
  }
  const qint64 x = toScaled(a), y = toScaled(b);
  const bool overflow =
      op == TVarOp::Add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r);
  if (overflow) throw EVariantOverflow();
  return Variant::fromCurrencyScaled(r);
}

Variant integerArith(TVarOp op, const Variant& a, const Variant& b) {
  bool wa = false, wb = false;
  const qint64 x = asInteger(a, wa), y = asInteger(b, wb);
  if (op == TVarOp::Div) {
    if (y == 0) throw EVariantDivByZero();
    return doubleResult((long double)x / (long double)y);
  }
  qint64 r = 0;
  bool overflow = false;
  switch (op) {
    case TVarOp::Add: overflow = __builtin_add_overflow(x, y, &r); break;
    case TVarOp::Sub: overflow = __builtin_sub_overflow(x, y, &r); break;
    case TVarOp::Mul: overflow = __builtin_mul_overflow(x, y, &r); break;
    default: mismatch();
  }
  if (overflow) throw EVariantOverflow();
  return intResult(r, wa || wb);
}

Variant dateArith(TVarOp op, const Variant& a, const Variant& b) {
  // Only dates and numbers take part here; arith has already turned a text into a number or a
  // date.
  if (!(a.isDate() || isNumberLike(a.type())) || !(b.isDate() || isNumberLike(b.type()))) mismatch();
  const long double x = asFloat(a), y = asFloat(b);
  // Date + 1 is the next day as a Date, Date - Date is a Double count of days, and Mul and Div
  // give Double.
  switch (op) {
    case TVarOp::Add: return dateResult(x + y);
    case TVarOp::Sub:
      if (a.isDate() && b.isDate()) return doubleResult(x - y);
      return dateResult(x - y);
    default: return floatOp(op, x, y);
  }
}

Variant arith(TVarOp op, const Variant& a, const Variant& b) {
  const T ta = a.type(), tb = b.type();
  // Two texts: + concatenates, and the other operators read both as Italian numbers, so "2" * "3"
  // is Double 6.
  if (ta == T::String && tb == T::String) {
    if (op == TVarOp::Add) return Variant(a.stringValue() + b.stringValue());
    return floatOp(op, textToNumber(a.stringValue()), textToNumber(b.stringValue()));
  }
  if (ta == T::String || tb == T::String) {
    if (ta == T::Date) return dateArith(op, a, textBesideDate(b.stringValue()));
    if (tb == T::Date) return dateArith(op, textBesideDate(a.stringValue()), b);
    const T other = ta == T::String ? tb : ta;
    if (!isNumberLike(other)) mismatch();
    // A text beside a number makes the result Double even when both are whole: "1" + 1 is Double
    // 2.
    return floatOp(op, asFloat(a), asFloat(b));
  }
  if (ta == T::Date || tb == T::Date) return dateArith(op, a, b);
  if (!isNumberLike(ta) || !isNumberLike(tb)) mismatch();
  // Order matters: Double wins over Currency, and two Booleans go to floating point, so True +
  // True is Double -2.
  if (ta == T::Double || tb == T::Double) return floatOp(op, asFloat(a), asFloat(b));
  if (ta == T::Boolean && tb == T::Boolean) return floatOp(op, asFloat(a), asFloat(b));
  if (ta == T::Currency || tb == T::Currency) return currencyOp(op, a, b);
  return integerArith(op, a, b);
}

// Uses toBool's text rules: "True"/"False" in any case, or a number; anything else is a mismatch.
bool textAsBool(const QString& s) {
  Variant v(s);
  bool ok = false;
  const bool b = v.toBool(&ok, FormatSettings::italian());
  if (!ok) mismatch();
  return b;
}

Variant integerOp(TVarOp op, const Variant& a, const Variant& b) {
  // Dates and texts are accepted and rounded to integers by asInteger; sets and arrays are a
  // mismatch.
  if (!(isNumberLike(a.type()) || a.isDate() || a.isString()) ||
      !(isNumberLike(b.type()) || b.isDate() || b.isString()))
    mismatch();
  bool wa = false, wb = false;
  const qint64 x = asInteger(a, wa), y = asInteger(b, wb);
  const bool wide = wa || wb;
  switch (op) {
    case TVarOp::IntDiv:
      if (y == 0) throw EVariantDivByZero();
      // Division and modulo by -1 are handled on their own because the 64-bit minimum divided by
      // -1 does not fit; a 32-bit x may widen: Integer -2147483648 div -1 is Int64 2147483648.
      if (y == -1) {
        if (x == kInt64Min) throw EVariantOverflow();
        return intResult(-x, wide);
      }
      return intResult(x / y, wide);
    case TVarOp::Mod:
      if (y == 0) throw EVariantDivByZero();
      if (y == -1) return intResult(0, wide);
      // % truncates toward zero like /, so -7 mod 2 is -1.
      return intResult(x % y, wide);
    case TVarOp::Shl:
      // The count is masked to the operand's width and the shift works on unsigned bits: Integer 1
      // shl 33 is 2, Integer -1 shr 28 is 15.
      if (wide) return intResult(qint64(quint64(x) << (y & 63)), true);
      return Variant(int(qint32(quint32(x) << (y & 31))));
    case TVarOp::Shr:
      if (wide) return intResult(qint64(quint64(x) >> (y & 63)), true);
      return Variant(int(qint32(quint32(x) >> (y & 31))));
    // On numbers And, Or and Xor are bitwise: True and 6 is -1 & 6, Integer 6.
    case TVarOp::And: return intResult(x & y, wide);
    case TVarOp::Or: return intResult(x | y, wide);
    case TVarOp::Xor: return intResult(x ^ y, wide);
    default: mismatch();
  }
}

Variant logicalOp(TVarOp op, bool x, bool y) {
  switch (op) {
    case TVarOp::And: return Variant(x && y);
    case TVarOp::Or: return Variant(x || y);
    default: return Variant(x != y);
  }
}

bool isLogical(TVarOp op) { return op == TVarOp::And || op == TVarOp::Or || op == TVarOp::Xor; }

// Three-valued logic: Null and False is False, Null or True is True.
Variant nullOp(TVarOp op, const Variant& a, const Variant& b) {
  const Variant& other = a.isNull() ? b : a;
  if (other.isBoolean()) {
    if (op == TVarOp::And && !other.boolValue()) return Variant(false);
    if (op == TVarOp::Or && other.boolValue()) return Variant(true);
  }
  // Any other pairing stays Null: Null and True, Null xor False, Null + 5.
  return Variant::null();
}

// -1, 0, 1 for two values that are neither Null nor Empty nor sets.
int order(const Variant& a, const Variant& b) {
  const T ta = a.type(), tb = b.type();
  auto sign = [](long double x, long double y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (ta == T::Array || tb == T::Array) mismatch();
  if (ta == T::String && tb == T::String) {
    // Case-sensitive comparison of UTF-16 code units, without locale: "B" comes before "a".
    const int c = a.stringValue().compare(b.stringValue(), Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (ta == T::String || tb == T::String) {
    const bool textLeft = ta == T::String;
    const Variant& text = textLeft ? a : b;
    const Variant& other = textLeft ? b : a;
    if (other.isBoolean()) {
      // Against a Boolean a text counts as 1 or 0, so True orders above False here, although it is
      // -1 in arithmetic.
      const int x = textAsBool(text.stringValue()) ? 1 : 0;
      const int y = other.boolValue() ? 1 : 0;
      return textLeft ? x - y : y - x;
    }
    long double x = 0;
    if (other.isDate())
      x = asFloat(textBesideDate(text.stringValue()));
    else if (isNumberLike(other.type()))
      x = textToNumber(text.stringValue());
    else
      mismatch();
    const long double y = asFloat(other);
    return textLeft ? sign(x, y) : sign(y, x);
  }
  if (ta == T::Boolean && tb == T::Boolean) return int(a.boolValue()) - int(b.boolValue());
  // A Boolean beside an integer compares as a number with True as -1, so True < 0 is true.
  if (isIntegerLike(ta) && isIntegerLike(tb)) {
    bool w = false;
    const qint64 x = asInteger(a, w), y = asInteger(b, w);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (!(isNumberLike(ta) || ta == T::Date) || !(isNumberLike(tb) || tb == T::Date)) mismatch();
  return sign(asFloat(a), asFloat(b));
}

bool apply(TVarCmp op, int c) {
  switch (op) {
    case TVarCmp::Eq: return c == 0;
    case TVarCmp::Ne: return c != 0;
    case TVarCmp::Lt: return c < 0;
    case TVarCmp::Gt: return c > 0;
    case TVarCmp::Le: return c <= 0;
    case TVarCmp::Ge: return c >= 0;
  }
  return false;
}

// a op b for two values that are neither Null nor Empty.
Variant binaryOn(TVarOp op, const Variant& a, const Variant& b) {
  // For sets, + is the union and - the difference of the masks, so 6 - 2 gives 4; any other
  // operator, or a set beside a non-set, is a mismatch.
  if (a.type() == T::Set) {
    if (b.type() != T::Set) mismatch();
    if (op == TVarOp::Add) return Variant::fromSet(a.setValue() | b.setValue());
    if (op == TVarOp::Sub) return Variant::fromSet(a.setValue() & ~b.setValue());
    mismatch();
  }
  if (b.type() == T::Set) mismatch();

  switch (op) {
    case TVarOp::Add:
    case TVarOp::Sub:
    case TVarOp::Mul:
    case TVarOp::Div: return arith(op, a, b);
    default: break;
  }
  if (isLogical(op)) {
    const T ta = a.type(), tb = b.type();
    if (ta == T::Boolean && tb == T::Boolean) return logicalOp(op, a.boolValue(), b.boolValue());
    // A text beside a Boolean is read as one; any other mix of kinds for and, or and xor goes to
    // the bitwise integerOp.
    if (ta == T::Boolean && tb == T::String) return logicalOp(op, a.boolValue(), textAsBool(b.stringValue()));
    if (ta == T::String && tb == T::Boolean) return logicalOp(op, textAsBool(a.stringValue()), b.boolValue());
  }
  return integerOp(op, a, b);
}

}  // namespace

namespace VariantOps {

Variant BinaryOp(TVarOp op, const Variant& a0, const Variant& b0) {
  // Null is settled before arrays, so Null + an array is Null rather than a mismatch.
  if (a0.isNull() || b0.isNull()) {
    if (a0.isNull() && b0.isNull()) return Variant::null();
    return nullOp(op, a0, b0);
  }
  if (a0.type() == T::Array || b0.type() == T::Array) mismatch();
  if (a0.isEmpty() && b0.isEmpty()) {
    if (op == TVarOp::Div || op == TVarOp::IntDiv || op == TVarOp::Mod) throw EVariantDivByZero();
    return Variant();
  }
  // Empty stands for the other operand's zero.
  if (a0.isEmpty()) return binaryOn(op, zeroOf(b0), b0);
  // For example 5 + Empty is 5 + 0, Integer 5, and "x" + Empty is "x" + "", which is "x".
  if (b0.isEmpty()) return binaryOn(op, a0, zeroOf(a0));
  return binaryOn(op, a0, b0);
}

Variant Compare(TVarCmp op, const Variant& a0, const Variant& b0) {
  // Two texts are equal exactly when their characters are: no ordering
  // needed.
  if (a0.isString() && b0.isString() && (op == TVarCmp::Eq || op == TVarCmp::Ne)) {
    const QString& x = a0.stringValue();
    const QString& y = b0.stringValue();
    // Equal length and equal UTF-16 units, two bytes each.
    const bool same = x.size() == y.size() && std::memcmp(x.constData(), y.constData(), size_t(x.size()) * 2) == 0;
    return Variant(same == (op == TVarCmp::Eq));
  }
  // Only a left set is handled here: it equals only a set with the same mask, so Set = Null is
  // false.
  if (a0.type() == T::Set && (op == TVarCmp::Eq || op == TVarCmp::Ne)) {
    const bool same = b0.type() == T::Set && a0.setValue() == b0.setValue();
    return Variant(op == TVarCmp::Eq ? same : !same);
  }
  if (a0.isNull() || b0.isNull()) {
    // Otherwise Null orders below the other value and equals only Null: Null < 5 and Null = Null
    // are both true.
    const int c = a0.isNull() ? (b0.isNull() ? 0 : -1) : 1;
    return Variant(apply(op, c));
  }
  if (a0.type() == T::Set || b0.type() == T::Set) mismatch();
  // Empty compares as the other side's zero: Empty < 5 is true, Empty = "" is true, and two
  // Empties are equal.
  if (a0.isEmpty() && b0.isEmpty()) return Variant(apply(op, 0));
  if (a0.isEmpty()) return Variant(apply(op, order(zeroOf(b0), b0)));
  if (b0.isEmpty()) return Variant(apply(op, order(a0, zeroOf(a0))));
  return Variant(apply(op, order(a0, b0)));
}

Variant Negate(const Variant& a) {
  switch (a.type()) {
    case T::Empty:
    case T::Null: return a;
    // Negated in 64 bits, so -(-2147483648) becomes Int64 2147483648.
    case T::Integer: return intResult(-qint64(a.int32Value()), false);
    case T::Int64:
      if (a.int64Value() == kInt64Min) throw EVariantOverflow();
      return Variant(static_cast<long long>(-a.int64Value()));
    case T::Double: return Variant(-a.doubleValue());
    case T::Currency:
      if (a.currencyScaled() == kInt64Min) throw EVariantOverflow();
      return Variant::fromCurrencyScaled(-a.currencyScaled());
    case T::Boolean: return Variant(a.boolValue() ? 1 : 0);
    // The text is read as an Italian number and gives a Double: negating "2,5" gives -2.5.
    case T::String: return doubleResult(-textToNumber(a.stringValue()));
    case T::Date: return Variant::fromDate(-a.dateValue());
    default: mismatch();
  }
}

Variant Not(const Variant& a) {
  // Not is bitwise on numbers: Not 0 is -1 and Not -1 is 0, the Boolean pair.
  switch (a.type()) {
    case T::Empty:
    case T::Null: return a;
    case T::Boolean: return Variant(!a.boolValue());
    case T::String: {
      const QString& s = a.stringValue();
      if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return Variant(false);
      if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return Variant(true);
      // Other texts must read as numbers and are rounded: "2,5" gives 2, so Not gives -3.
      [[fallthrough]];
    }
    case T::Integer:
    case T::Int64:
    case T::Double:
    case T::Currency:
    case T::Date: {
      bool wide = false;
      const qint64 v = asInteger(a, wide);
      return intResult(~v, wide);
    }
    default: mismatch();
  }
}

}  // namespace VariantOps
