/*
 * Converts an FbValue of any kind to text, integer, double, TDateTime, boolean or bytes, and
 * compares two values for equality. Null reads as the empty or zero value of each target. Bytes
 * are decoded from Windows-1252 before being read as text, and text is encoded the same way on the
 * way out. Blank text reads as zero, and other text is judged by the parsers of DelphiFormat.
 */
#include "platform/db/ValueConvert.h"

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"

namespace db {

QString valueToString(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return QString();
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64: return IntToStr(v.i);
    case FbValue::Kind::Double: return FloatToStr(v.d);
    case FbValue::Kind::Bool: return v.i ? QStringLiteral("True") : QStringLiteral("False");
    case FbValue::Kind::Text: return v.s;
    case FbValue::Kind::Date: return DateToStr(v.d);
    case FbValue::Kind::Time: return TimeToStr(v.d);
    case FbValue::Kind::DateTime: return DateTimeToStr(v.d);
    // Bytes are taken as Windows-1252 text.
    case FbValue::Kind::Bytes: return Cp1252::toUnicode(v.b);
  }
  return QString();
}

long long valueToInt64(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return 0;
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64:
    case FbValue::Kind::Bool: return v.i;
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    // Fractional kinds are rounded, so a DateTime of 2.75 gives 3.
    case FbValue::Kind::DateTime: return Round(v.d);
    case FbValue::Kind::Text:
    case FbValue::Kind::Bytes: {
      const QString t = v.kind == FbValue::Kind::Text ? v.s : Cp1252::toUnicode(v.b);
      // Text that is empty or only blanks reads as 0. Anything else that is not an integer throws
      // EConvertError quoting the text.
      if (t.trimmed().isEmpty()) return 0;
      long long out = 0;
      if (!TryStrToInt64(t, out))
        throw EConvertError(QStringLiteral("'%1' non è un valore intero valido").arg(t).toStdString());
      return out;
    }
  }
  return 0;
}

double valueToDouble(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return 0;
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64:
    case FbValue::Kind::Bool: return static_cast<double>(v.i);
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: return v.d;
    case FbValue::Kind::Text:
    case FbValue::Kind::Bytes: {
      const QString t = v.kind == FbValue::Kind::Text ? v.s : Cp1252::toUnicode(v.b);
      if (t.trimmed().isEmpty()) return 0;
      return static_cast<double>(StrToFloat(t));
    }
  }
  return 0;
}

TDateTime valueToDateTime(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Text:
      // Only Text is handled here; Bytes falls through to valueToDouble and is read as a number.
      if (v.s.trimmed().isEmpty()) return 0;
      return StrToDateTime(v.s);
    default: return valueToDouble(v);
  }
}

bool valueToBool(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return false;
    case FbValue::Kind::Text: {
      const QString t = v.s.trimmed();
      if (t.isEmpty()) return false;
      const QChar c = t.at(0);
      // Only the first non-blank character counts, so "yes" and "True" are true while "1" is
      // false.
      return c == u'T' || c == u't' || c == u'Y' || c == u'y';
    }
    // A Double is tested directly; through valueToInt64, 0.4 would round to 0 and read false.
    case FbValue::Kind::Double: return v.d != 0;
    // Date and time kinds are rounded first, so a Time of 0.3 reads false.
    default: return valueToInt64(v) != 0;
  }
}

QByteArray valueToBytes(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return QByteArray();
    case FbValue::Kind::Bytes: return v.b;
    // Other kinds are rendered as text and encoded, so Int32 12 becomes the bytes "12".
    default: return Cp1252::fromUnicode(valueToString(v));
  }
}

namespace {
bool isNumeric(FbValue::Kind k) {
  return k == FbValue::Kind::Int32 || k == FbValue::Kind::Int64 || k == FbValue::Kind::Double ||
         k == FbValue::Kind::Bool || k == FbValue::Kind::Date || k == FbValue::Kind::Time ||
         k == FbValue::Kind::DateTime;
}
}  // namespace

bool valuesEqual(const FbValue& a, const FbValue& b, bool caseInsensitive) {
  // Two nulls are equal, and a null never equals a non-null.
  if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
  if (isNumeric(a.kind) && isNumeric(b.kind)) {
    const bool ai = a.kind == FbValue::Kind::Int32 || a.kind == FbValue::Kind::Int64 ||
                    a.kind == FbValue::Kind::Bool;
    const bool bi = b.kind == FbValue::Kind::Int32 || b.kind == FbValue::Kind::Int64 ||
                    b.kind == FbValue::Kind::Bool;
    // Integer-like pairs compare exactly on i, avoiding any loss from conversion to double.
    if (ai && bi) return a.i == b.i;
    // Mixed numeric kinds compare as doubles, so Int32 3 equals Double 3.0.
    return valueToDouble(a) == valueToDouble(b);
  }
  if (a.kind == FbValue::Kind::Bytes && b.kind == FbValue::Kind::Bytes) return a.b == b.b;
  // Otherwise compare as text; a number given as text is read back first.
  if (isNumeric(a.kind) || isNumeric(b.kind)) {
    const FbValue& num = isNumeric(a.kind) ? a : b;
    const FbValue& txt = isNumeric(a.kind) ? b : a;
    const QString t = valueToString(txt);
    // A date kind first tries to parse the text as a date, then falls back to a number. Text that
    // parses as neither is unequal, while Int32 12 equals Text "12.0".
    if (num.kind == FbValue::Kind::Date || num.kind == FbValue::Kind::DateTime ||
        num.kind == FbValue::Kind::Time) {
      TDateTime dt = 0;
      if (TryStrToDateTime(t, dt)) return num.d == dt;
    }
    double d = 0;
    if (!TryStrToFloat(t, d)) return false;
    return valueToDouble(num) == d;
  }
  // What remains is text against text or bytes. The case setting applies only here.
  const QString sa = valueToString(a);
  const QString sb = valueToString(b);
  return sa.compare(sb, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

}  // namespace db
