#pragma once
// Conversions of a database value to the kind a caller asks for: text is
// read and written in Italian notation through the formatting module (the
// notation of every number and date stored as text), a null reads as 0, empty text or
// false, and text that is no number raises EConvertError.
#include "platform/db/FbValue.h"

namespace db {

QString valueToString(const FbValue& v);
long long valueToInt64(const FbValue& v);
double valueToDouble(const FbValue& v);
TDateTime valueToDateTime(const FbValue& v);
bool valueToBool(const FbValue& v);
QByteArray valueToBytes(const FbValue& v);

// Compares two values for equality the way a locate does: numbers by
// value, dates by serial, text exactly or without regard to case.
bool valuesEqual(const FbValue& a, const FbValue& b, bool caseInsensitive);

}  // namespace db
