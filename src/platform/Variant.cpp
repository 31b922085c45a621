#include "platform/Variant.h"

#include <QDateTime>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

// Lets every conversion take ok as optional: a null pointer just skips the report.
void setOk(bool* ok, bool v) {
  if (ok) *ok = v;
}

// A number that is a whole value within [lo, hi] after rounding halves to even.
bool roundedInRange(long double v, long double lo, long double hi, qint64& out) {
  // NaN fails every comparison below, so it is rejected first.
  if (std::isnan(v)) return false;
  // Widened by half a unit so that a value such as hi + 0.4 still reaches Round, while infinities
  // and far-off values never reach the conversion to long long.
  if (v < lo - 0.5L || v > hi + 0.5L) return false;
  const long long r = Round(v);
  // Checked again after rounding: with hi = 10, 10.4 passes the first test and rounds to 10, which
  // is kept.
  if ((long double)r < lo || (long double)r > hi) return false;
  out = r;
  return true;
}

}  // namespace

Variant Variant::null() {
  Variant v;
  v.m_type = Type::Null;
  return v;
}

Variant Variant::fromDate(TDateTime d) {
  Variant v;
  v.m_type = Type::Date;
  v.m_value.d = d;
  return v;
}

// Scaled by 10000 and rounded: 1.23456 becomes 12345.6, stored as 12346, that is 1.2346.
Variant Variant::fromCurrency(long double value) { return fromCurrencyScaled(Round(value * 10000.0L)); }

Variant Variant::fromCurrencyScaled(qint64 scaled) {
  Variant v;
  v.m_type = Type::Currency;
  v.m_value.l = scaled;
  return v;
}

Variant Variant::fromArray(std::vector<Variant> items) {
  Variant v;
  v.m_type = Type::Array;
  // The items sit behind a shared pointer to const, so copies of the Variant share one vector and
  // none of them can change it.
  v.m_items = std::make_shared<const std::vector<Variant>>(std::move(items));
  return v;
}

Variant Variant::fromSet(quint32 mask) {
  Variant v;
  v.m_type = Type::Set;
  v.m_value.set = mask;
  return v;
}

bool Variant::isNumeric() const {
  return m_type == Type::Integer || m_type == Type::Int64 || m_type == Type::Double || m_type == Type::Currency;
}

const std::vector<Variant>& Variant::arrayValue() const {
  static const std::vector<Variant> none;
  return (m_type == Type::Array && m_items) ? *m_items : none;
}

QString Variant::toString(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (m_type) {
    case Type::Empty: return QString();
    case Type::Integer: return IntToStr(m_value.i);
    case Type::Int64: return IntToStr(m_value.l);
    case Type::Double: return FloatToStr(m_value.d, fs);
    // The scaled value is divided back: 12345 gives 1.2345, written "1,2345" with the Italian
    // settings.
    case Type::Currency: return FloatToStr((long double)m_value.l / 10000.0L, fs);
    case Type::Boolean: return m_value.b ? QStringLiteral("True") : QStringLiteral("False");
    case Type::String: return m_text;
    case Type::Date: return DateTimeToStr(m_value.d, fs);
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return QString();
}

long double Variant::toExtended(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (m_type) {
    case Type::Empty: return 0;
    case Type::Integer: return m_value.i;
    case Type::Int64: return (long double)m_value.l;
    case Type::Double: return m_value.d;
    case Type::Currency: return (long double)m_value.l / 10000.0L;
    case Type::Boolean: return m_value.b ? -1 : 0;
    case Type::Date: return m_value.d;
    case Type::String: {
      long double v = 0;
      // A text that does not read as a number ends in the failure tail, for example "1.5" with the
      // Italian settings.
      if (TryStrToFloat(m_text, v, fs)) return v;
      break;
    }
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return 0;
}

double Variant::toDouble(bool* ok, const FormatSettings& fs) const {
  bool good = false;
  const long double v = toExtended(&good, fs);
  // toExtended can yield a long double beyond double's range, for example from a text with a large
  // exponent; it fails here instead of becoming an infinity.
  if (!good || std::fabs(v) > (long double)std::numeric_limits<double>::max()) {
    setOk(ok, false);
    return 0;
  }
  setOk(ok, true);
  return double(v);
}

qint64 Variant::toInt64(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (m_type) {
    case Type::Empty: return 0;
    case Type::Integer: return m_value.i;
    case Type::Int64: return m_value.l;
    case Type::Boolean: return m_value.b ? -1 : 0;
    case Type::Currency: {
      qint64 r = 0;
      // Divided back to units, then rounded halves to even: 25000 (2.5) gives 2, 35000 (3.5) gives
      // 4.
      if (roundedInRange((long double)m_value.l / 10000.0L, -9.2e18L, 9.2e18L, r)) return r;
      break;
    }
    case Type::Double:
    case Type::Date: {
      qint64 r = 0;
      // The lower bound is exactly the 64-bit minimum, a power of two; the upper one stays a
      // little under the 64-bit maximum.
      if (roundedInRange(m_value.d, (long double)std::numeric_limits<qint64>::min(), 9.2e18L, r)) return r;
      break;
    }
    case Type::String: {
      // The exact integer parse comes first and keeps every digit of a text such as
      // "9223372036854775807", which the float path would reject past 9.2e18; only then is "2,5"
      // read and rounded to 2.
      long long i = 0;
      if (TryStrToInt64(m_text, i)) return i;
      long double v = 0;
      qint64 r = 0;
      if (TryStrToFloat(m_text, v, fs) &&
          roundedInRange(v, (long double)std::numeric_limits<qint64>::min(), 9.2e18L, r))
        return r;
      break;
    }
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return 0;
}

qint32 Variant::toInt(bool* ok, const FormatSettings& fs) const {
  bool good = false;
  const qint64 v = toInt64(&good, fs);
  // Narrows toInt64's result: 3000000000 is a valid Int64 but fails here.
  if (!good || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
    setOk(ok, false);
    return 0;
  }
  setOk(ok, true);
  return qint32(v);
}

bool Variant::toBool(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (m_type) {
    case Type::Empty: return false;
    case Type::Boolean: return m_value.b;
    case Type::Integer: return m_value.i != 0;
    case Type::Int64:
    case Type::Currency: return m_value.l != 0;
    case Type::Double:
    case Type::Date: return m_value.d != 0;
    case Type::String: {
      // The words are tried before numbers, in any case: "TRUE" is true, "0,0" is false, "abc"
      // fails.
      if (m_text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (m_text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      long double v = 0;
      if (TryStrToFloat(m_text, v, fs)) return v != 0;
      break;
    }
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return false;
}

TDateTime Variant::toDateTime(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (m_type) {
    case Type::Empty: return 0;
    case Type::Date:
    case Type::Double: return m_value.d;
    case Type::Integer: return m_value.i;
    case Type::Int64: return double(m_value.l);
    case Type::Currency: return double((long double)m_value.l / 10000.0L);
    case Type::String: {
      TDateTime d = 0;
      // A date text is tried first, so "31/12/2017" becomes a date serial; a number text such as
      // "2,5" then gives 2.5, a day and a half.
      if (TryStrToDateTime(m_text, d, fs)) return d;
      long double v = 0;
      if (TryStrToFloat(m_text, v, fs)) return double(v);
      break;
    }
    case Type::Boolean:
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return 0;
}

QString Variant::typeName(Type t) {
  switch (t) {
    case Type::Empty: return QStringLiteral("Empty");
    case Type::Null: return QStringLiteral("Null");
    case Type::Integer: return QStringLiteral("Integer");
    case Type::Int64: return QStringLiteral("Int64");
    case Type::Double: return QStringLiteral("Double");
    case Type::Currency: return QStringLiteral("Currency");
    case Type::Boolean: return QStringLiteral("Boolean");
    case Type::String: return QStringLiteral("String");
    case Type::Date: return QStringLiteral("Date");
    case Type::Array: return QStringLiteral("Array");
    case Type::Set: return QStringLiteral("Set");
  }
  return QString();
}

QString Variant::typeName() const { return typeName(m_type); }

bool Variant::operator==(const Variant& o) const {
  // Different kinds are never equal: Integer 1 and Int64 1 differ.
  if (m_type != o.m_type) return false;
  switch (m_type) {
    case Type::Empty:
    case Type::Null: return true;
    case Type::Integer: return m_value.i == o.m_value.i;
    case Type::Int64:
    case Type::Currency: return m_value.l == o.m_value.l;
    case Type::Double:
    case Type::Date: return m_value.d == o.m_value.d;
    case Type::Boolean: return m_value.b == o.m_value.b;
    case Type::String: return m_text == o.m_text;
    case Type::Set: return m_value.set == o.m_value.set;
    // Element by element through this same operator, so nested arrays compare all the way down.
    case Type::Array: return arrayValue() == o.arrayValue();
  }
  return false;
}

QVariant Variant::toQVariant() const {
  switch (m_type) {
    case Type::Empty: return QVariant();
    // Empty and Null stay apart, as an invalid QVariant and one holding nullptr, and fromQVariant
    // maps both back.
    case Type::Null: return QVariant::fromValue(nullptr);
    case Type::Integer: return QVariant(m_value.i);
    case Type::Int64: return QVariant(qlonglong(m_value.l));
    case Type::Double: return QVariant(m_value.d);
    // Currency and Set have no QVariant kind of their own: they leave as double and uint and come
    // back as Double and Int64.
    case Type::Currency: return QVariant(double((long double)m_value.l / 10000.0L));
    case Type::Boolean: return QVariant(m_value.b);
    case Type::String: return QVariant(m_text);
    case Type::Date: return QVariant(DateTimeToQt(m_value.d));
    case Type::Set: return QVariant(uint(m_value.set));
    case Type::Array: {
      QVariantList l;
      for (const Variant& v : arrayValue()) l.append(v.toQVariant());
      return l;
    }
  }
  return QVariant();
}

Variant Variant::fromQVariant(const QVariant& v) {
  if (!v.isValid()) return Variant();
  switch (v.typeId()) {
    case QMetaType::Nullptr: return null();
    case QMetaType::Bool: return Variant(v.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar: return Variant(v.toInt());
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long: return Variant(qlonglong(v.toLongLong()));
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
      const qulonglong u = v.toULongLong();
      // Unsigned values above the 64-bit signed maximum become Double: 18446744073709551615 turns
      // into about 1.8447e19.
      if (u > qulonglong(std::numeric_limits<qint64>::max())) return Variant(double(u));
      return Variant(qlonglong(u));
    }
    case QMetaType::Double:
    case QMetaType::Float: return Variant(v.toDouble());
    case QMetaType::QDate: return fromDate(DateFromQt(v.toDate()));
    case QMetaType::QDateTime: return fromDate(DateTimeFromQt(v.toDateTime()));
    case QMetaType::QTime: {
      const QTime t = v.toTime();
      // Milliseconds since midnight over the 86400000 of a day give the day's fraction: 12:00 is
      // 0.5; an invalid time gives 0.
      return fromDate(t.isValid() ? TDateTime(t.msecsSinceStartOfDay()) / 86400000.0 : 0);
    }
    case QMetaType::QVariantList: {
      std::vector<Variant> items;
      for (const QVariant& item : v.toList()) items.push_back(fromQVariant(item));
      return fromArray(std::move(items));
    }
    default: break;
  }
  // Every other kind, QString included, is kept as the text QVariant gives for it.
  return Variant(v.toString());
}

QString Variant::debugText() const {
  switch (m_type) {
    case Type::Empty:
    case Type::Null: return typeName();
    case Type::String: return typeName() + QStringLiteral("(\"") + m_text + QStringLiteral("\")");
    case Type::Set: return typeName() + u'(' + IntToStr(m_value.set) + u')';
    case Type::Array: {
      QString s = typeName() + u'[';
      bool first = true;
      for (const Variant& v : arrayValue()) {
        if (!first) s += QStringLiteral(", ");
        s += v.debugText();
        first = false;
      }
      return s + u']';
    }
    // Other kinds go through toString with the Italian settings: Double 1.5 shows as Double(1,5),
    // true as Boolean(True).
    default: return typeName() + u'(' + toString() + u')';
  }
}

// gtest finds this by argument-dependent lookup and uses it to print a Variant in assertion
// messages.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugText().toStdString(); }
