#pragma once
// One value crossing the database layer: a parameter, a fetched column or a
// dataset field's content. Dates and times are TDateTime serials (days since
// 30 December 1899, the fraction the time of day).
#include <QByteArray>
#include <QString>

namespace db {

using TDateTime = double;

struct FbValue {
  enum class Kind { Null, Int32, Int64, Double, Bool, Text, Date, Time, DateTime, Bytes };

  Kind kind = Kind::Null;
  long long i = 0;   // Int32, Int64, Bool
  double d = 0;      // Double, Date, Time, DateTime
  QString s;         // Text
  QByteArray b;      // Bytes

  bool isNull() const { return kind == Kind::Null; }

  static FbValue null() { return {}; }
  static FbValue int32(int v) { FbValue x; x.kind = Kind::Int32; x.i = v; return x; }
  static FbValue int64(long long v) { FbValue x; x.kind = Kind::Int64; x.i = v; return x; }
  static FbValue real(double v) { FbValue x; x.kind = Kind::Double; x.d = v; return x; }
  static FbValue boolean(bool v) { FbValue x; x.kind = Kind::Bool; x.i = v ? 1 : 0; return x; }
  static FbValue text(const QString& v) { FbValue x; x.kind = Kind::Text; x.s = v; return x; }
  static FbValue date(TDateTime v) { FbValue x; x.kind = Kind::Date; x.d = v; return x; }
  static FbValue time(TDateTime v) { FbValue x; x.kind = Kind::Time; x.d = v; return x; }
  static FbValue dateTime(TDateTime v) { FbValue x; x.kind = Kind::DateTime; x.d = v; return x; }
  static FbValue bytes(const QByteArray& v) { FbValue x; x.kind = Kind::Bytes; x.b = v; return x; }
};

// Conversions between engine dates (days since 17 November 1858; times in
// ten-thousandths of a second) and TDateTime serials. A negative serial keeps
// its time of day as the positive fraction: days count back from 30/12/1899
// but the time of day always counts forward, so -1.25 is 29/12/1899 06:00
// (the reading of every serial already stored).
namespace fbdate {
constexpr int kIscDateOffset = 15018;  // 1858-11-17 .. 1899-12-30
constexpr long long kTicksPerDay = 864000000LL;
int toIscDate(TDateTime v);
unsigned toIscTime(TDateTime v);
// Both parts of a timestamp at once, carrying a time rounded up to midnight.
void toIscTimestamp(TDateTime v, int& date, unsigned& time);
TDateTime fromIsc(int date, unsigned time);
}  // namespace fbdate

}  // namespace db
