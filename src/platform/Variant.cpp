#include "platform/Variant.h"

#include <QDateTime>
#include <cmath>
#include <limits>
#include <ostream>

namespace {

void setOk(bool* ok, bool v) {
  if (ok) *ok = v;
}

// A number that is a whole value within [lo, hi] after rounding halves to even.
bool roundedInRange(long double v, long double lo, long double hi, qint64& out) {
  if (std::isnan(v)) return false;
  if (v < lo - 0.5L || v > hi + 0.5L) return false;
  const long long r = Round(v);
  if ((long double)r < lo || (long double)r > hi) return false;
  out = r;
  return true;
}

}  // namespace

Variant Variant::null() {
  Variant v;
  v.t_ = Type::Null;
  return v;
}

Variant Variant::fromDate(TDateTime d) {
  Variant v;
  v.t_ = Type::Date;
  v.u_.d = d;
  return v;
}

Variant Variant::fromCurrency(long double value) { return fromCurrencyScaled(Round(value * 10000.0L)); }

Variant Variant::fromCurrencyScaled(qint64 scaled) {
  Variant v;
  v.t_ = Type::Currency;
  v.u_.l = scaled;
  return v;
}

Variant Variant::fromArray(std::vector<Variant> items) {
  Variant v;
  v.t_ = Type::Array;
  v.a_ = std::make_shared<const std::vector<Variant>>(std::move(items));
  return v;
}

Variant Variant::fromSet(quint32 mask) {
  Variant v;
  v.t_ = Type::Set;
  v.u_.set = mask;
  return v;
}

bool Variant::isNumeric() const {
  return t_ == Type::Integer || t_ == Type::Int64 || t_ == Type::Double || t_ == Type::Currency;
}

const std::vector<Variant>& Variant::arrayValue() const {
  static const std::vector<Variant> none;
  return (t_ == Type::Array && a_) ? *a_ : none;
}

QString Variant::toString(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (t_) {
    case Type::Empty: return QString();
    case Type::Integer: return IntToStr(u_.i);
    case Type::Int64: return IntToStr(u_.l);
    case Type::Double: return FloatToStr(u_.d, fs);
    case Type::Currency: return FloatToStr((long double)u_.l / 10000.0L, fs);
    case Type::Boolean: return u_.b ? QStringLiteral("True") : QStringLiteral("False");
    case Type::String: return s_;
    case Type::Date: return DateTimeToStr(u_.d, fs);
    case Type::Null:
    case Type::Array:
    case Type::Set: break;
  }
  setOk(ok, false);
  return QString();
}

long double Variant::toExtended(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (t_) {
    case Type::Empty: return 0;
    case Type::Integer: return u_.i;
    case Type::Int64: return (long double)u_.l;
    case Type::Double: return u_.d;
    case Type::Currency: return (long double)u_.l / 10000.0L;
    case Type::Boolean: return u_.b ? -1 : 0;
    case Type::Date: return u_.d;
    case Type::String: {
      long double v = 0;
      if (TryStrToFloat(s_, v, fs)) return v;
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
  if (!good || std::fabs(v) > (long double)std::numeric_limits<double>::max()) {
    setOk(ok, false);
    return 0;
  }
  setOk(ok, true);
  return double(v);
}

qint64 Variant::toInt64(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (t_) {
    case Type::Empty: return 0;
    case Type::Integer: return u_.i;
    case Type::Int64: return u_.l;
    case Type::Boolean: return u_.b ? -1 : 0;
    case Type::Currency: {
      qint64 r = 0;
      if (roundedInRange((long double)u_.l / 10000.0L, -9.2e18L, 9.2e18L, r)) return r;
      break;
    }
    case Type::Double:
    case Type::Date: {
      qint64 r = 0;
      if (roundedInRange(u_.d, (long double)std::numeric_limits<qint64>::min(), 9.2e18L, r)) return r;
      break;
    }
    case Type::String: {
      long long i = 0;
      if (TryStrToInt64(s_, i)) return i;
      long double v = 0;
      qint64 r = 0;
      if (TryStrToFloat(s_, v, fs) &&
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
  if (!good || v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max()) {
    setOk(ok, false);
    return 0;
  }
  setOk(ok, true);
  return qint32(v);
}

bool Variant::toBool(bool* ok, const FormatSettings& fs) const {
  setOk(ok, true);
  switch (t_) {
    case Type::Empty: return false;
    case Type::Boolean: return u_.b;
    case Type::Integer: return u_.i != 0;
    case Type::Int64:
    case Type::Currency: return u_.l != 0;
    case Type::Double:
    case Type::Date: return u_.d != 0;
    case Type::String: {
      if (s_.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return true;
      if (s_.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return false;
      long double v = 0;
      if (TryStrToFloat(s_, v, fs)) return v != 0;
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
  switch (t_) {
    case Type::Empty: return 0;
    case Type::Date:
    case Type::Double: return u_.d;
    case Type::Integer: return u_.i;
    case Type::Int64: return double(u_.l);
    case Type::Currency: return double((long double)u_.l / 10000.0L);
    case Type::String: {
      TDateTime d = 0;
      if (TryStrToDateTime(s_, d, fs)) return d;
      long double v = 0;
      if (TryStrToFloat(s_, v, fs)) return double(v);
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

QString Variant::typeName() const { return typeName(t_); }

bool Variant::operator==(const Variant& o) const {
  if (t_ != o.t_) return false;
  switch (t_) {
    case Type::Empty:
    case Type::Null: return true;
    case Type::Integer: return u_.i == o.u_.i;
    case Type::Int64:
    case Type::Currency: return u_.l == o.u_.l;
    case Type::Double:
    case Type::Date: return u_.d == o.u_.d;
    case Type::Boolean: return u_.b == o.u_.b;
    case Type::String: return s_ == o.s_;
    case Type::Set: return u_.set == o.u_.set;
    case Type::Array: return arrayValue() == o.arrayValue();
  }
  return false;
}

QVariant Variant::toQVariant() const {
  switch (t_) {
    case Type::Empty: return QVariant();
    case Type::Null: return QVariant::fromValue(nullptr);
    case Type::Integer: return QVariant(u_.i);
    case Type::Int64: return QVariant(qlonglong(u_.l));
    case Type::Double: return QVariant(u_.d);
    case Type::Currency: return QVariant(double((long double)u_.l / 10000.0L));
    case Type::Boolean: return QVariant(u_.b);
    case Type::String: return QVariant(s_);
    case Type::Date: return QVariant(DateTimeToQt(u_.d));
    case Type::Set: return QVariant(uint(u_.set));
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
      if (u > qulonglong(std::numeric_limits<qint64>::max())) return Variant(double(u));
      return Variant(qlonglong(u));
    }
    case QMetaType::Double:
    case QMetaType::Float: return Variant(v.toDouble());
    case QMetaType::QDate: return fromDate(DateFromQt(v.toDate()));
    case QMetaType::QDateTime: return fromDate(DateTimeFromQt(v.toDateTime()));
    case QMetaType::QTime: {
      const QTime t = v.toTime();
      return fromDate(t.isValid() ? TDateTime(t.msecsSinceStartOfDay()) / 86400000.0 : 0);
    }
    case QMetaType::QVariantList: {
      std::vector<Variant> items;
      for (const QVariant& item : v.toList()) items.push_back(fromQVariant(item));
      return fromArray(std::move(items));
    }
    default: break;
  }
  return Variant(v.toString());
}

QString Variant::debugText() const {
  switch (t_) {
    case Type::Empty:
    case Type::Null: return typeName();
    case Type::String: return typeName() + QStringLiteral("(\"") + s_ + QStringLiteral("\")");
    case Type::Set: return typeName() + u'(' + IntToStr(u_.set) + u')';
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
    default: return typeName() + u'(' + toString() + u')';
  }
}

void PrintTo(const Variant& v, std::ostream* os) { *os << v.debugText().toStdString(); }
