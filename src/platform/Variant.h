#pragma once
// The one value type of the program: the kinds that field values, variables
// and expressions carry, with Empty (no value yet) and Null (a value known to
// be missing) kept apart. Conversions between the kinds live here and only
// here; texts are read and written in the Italian notation.
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

#include "platform/DelphiFormat.h"

class Variant {
 public:
  enum class Type {
    Empty,     // unassigned
    Null,      // known to be missing
    Integer,   // 32-bit signed
    Int64,     // 64-bit signed
    Double,    // floating point
    Currency,  // fixed point, four decimals (stored scaled by 10000)
    Boolean,
    String,
    Date,      // TDateTime serial
    Array,     // an open array of values
    Set,       // a set of small integers as a 32-bit mask
  };

  Variant() = default;  // Empty
  Variant(int v) : m_type(Type::Integer) { m_value.i = v; }
  Variant(long v) : m_type(Type::Int64) { m_value.l = v; }
  Variant(long long v) : m_type(Type::Int64) { m_value.l = v; }
  Variant(double v) : m_type(Type::Double) { m_value.d = v; }
  Variant(long double v) : m_type(Type::Double) { m_value.d = double(v); }
  Variant(bool v) : m_type(Type::Boolean) { m_value.b = v; }
  Variant(const QString& v) : m_type(Type::String), m_text(v) {}
  Variant(const char* v) : m_type(Type::String), m_text(QString::fromUtf8(v)) {}

  static Variant null();
  static Variant fromDate(TDateTime v);
  // Rounded to four decimals, halves to even.
  static Variant fromCurrency(long double v);
  static Variant fromCurrencyScaled(qint64 scaled);
  static Variant fromArray(std::vector<Variant> items);
  static Variant fromSet(quint32 mask);

  Type type() const { return m_type; }
  bool isEmpty() const { return m_type == Type::Empty; }
  bool isNull() const { return m_type == Type::Null; }
  bool isEmptyOrNull() const { return m_type == Type::Empty || m_type == Type::Null; }
  bool isNumeric() const;  // Integer, Int64, Double, Currency
  bool isInteger() const { return m_type == Type::Integer || m_type == Type::Int64; }
  bool isString() const { return m_type == Type::String; }
  bool isDate() const { return m_type == Type::Date; }
  bool isBoolean() const { return m_type == Type::Boolean; }

  // The stored value of the kind itself (0, false or empty for another kind).
  qint32 int32Value() const { return m_type == Type::Integer ? m_value.i : 0; }
  qint64 int64Value() const { return m_type == Type::Int64 ? m_value.l : 0; }
  double doubleValue() const { return m_type == Type::Double ? m_value.d : 0.0; }
  qint64 currencyScaled() const { return m_type == Type::Currency ? m_value.l : 0; }
  bool boolValue() const { return m_type == Type::Boolean && m_value.b; }
  const QString& stringValue() const { return m_text; }
  TDateTime dateValue() const { return m_type == Type::Date ? m_value.d : 0.0; }
  const std::vector<Variant>& arrayValue() const;
  quint32 setValue() const { return m_type == Type::Set ? m_value.set : 0; }

  // Conversions. Each sets *ok to false (and gives 0, false or the empty
  // text) when the value cannot be converted; Null never converts. Empty
  // converts to the zero of the kind asked for. Texts are read with the
  // given settings (Italian by default): "1234,5" is a number, "31/12/2017"
  // a date.
  //
  // Text: numbers in the general form with 15 significant digits and no
  // grouping ("1234,5"), Booleans as "True"/"False", dates as DateTimeToStr.
  QString toString(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  long double toExtended(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  double toDouble(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  // Fractions are rounded halves to even; values outside the range fail.
  // True is -1 (all bits set), so that a Boolean turned into a number and
  // combined bitwise (and, or, not) gives a Boolean again: not -1 is 0.
  qint32 toInt(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  qint64 toInt64(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  // Numbers are true when not zero; texts "True"/"False" in any case, or a
  // number.
  bool toBool(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;
  TDateTime toDateTime(bool* ok = nullptr, const FormatSettings& fs = FormatSettings::italian()) const;

  // The kind's name as messages show it ("Integer", "String", ...).
  QString typeName() const;
  static QString typeName(Type t);

  // Strict identity: same kind and same value (Double NaN never equal).
  // Not the comparison of the expression language.
  bool operator==(const Variant& o) const;
  bool operator!=(const Variant& o) const { return !(*this == o); }

  // The widget edge. Empty is an invalid QVariant, Null a QVariant holding
  // nullptr; dates become QDateTime.
  QVariant toQVariant() const;
  static Variant fromQVariant(const QVariant& v);

  // For test output and diagnostics: kind and value, e.g. Integer(5).
  QString debugText() const;

 private:
  Type m_type = Type::Empty;
  union {
    qint32 i;
    qint64 l;  // Int64 and Currency
    double d;  // Double and Date
    bool b;
    quint32 set;
  } m_value{};
  QString m_text;
  std::shared_ptr<const std::vector<Variant>> m_items;
};

// gtest and qDebug friendliness.
void PrintTo(const Variant& v, std::ostream* os);
