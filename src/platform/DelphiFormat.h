#pragma once
// Value formatting compatible with the one the stored formats were written
// with: numbers, dates and times in Italian notation whatever the host, and
// TDateTime serials (days since 30 December 1899, the fraction the time of
// day). Nothing here reads the process locale.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>
#include <limits>
#include <stdexcept>
#include <string>

// The template engine computes with extended precision (the x87 80-bit
// format, whose mantissa has 64 bits), the precision in which the numbers
// of existing documents and templates were computed: a sum such as 0.1+0.2
// or a division carried through several operations must round exactly as
// it did for them before it is written with 15 significant digits. Any long double with at least 64 mantissa bits
// gives those results (x86-64's 80-bit type, or a 128-bit quad type); a
// platform whose long double is a plain double would not.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "long double must have at least a 64-bit mantissa (extended precision)");

using TDateTime = double;

// Raised by the StrTo* functions on text they cannot read.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FormatSettings {
  QChar DecimalSeparator = u',';
  QChar ThousandSeparator = u'.';
  QChar DateSeparator = u'/';
  QChar TimeSeparator = u':';
  QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
  QString LongDateFormat = QStringLiteral("dddd d mmmm yyyy");
  QString ShortTimeFormat = QStringLiteral("hh:nn");
  QString LongTimeFormat = QStringLiteral("hh:nn:ss");
  QString TimeAMString = QStringLiteral("AM");
  QString TimePMString = QStringLiteral("PM");
  QString CurrencyString = QStringLiteral("\u20AC");
  int CurrencyFormat = 3;   // amount, blank, symbol
  int NegCurrFormat = 8;    // -amount, blank, symbol
  int CurrencyDecimals = 2;
  QStringList ShortMonthNames;  // 12 entries, January first
  QStringList LongMonthNames;
  QStringList ShortDayNames;    // 7 entries, Sunday first
  QStringList LongDayNames;

  // The Italian settings every module uses by default.
  static const FormatSettings& italian();
};

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

// Numbers -> text
// FloatToStr with the default settings is the one form in which numbers are
// stored and handed between modules: decimal comma, no grouping, up to 15
// significant digits, exponent form only for very large or small values
// ("1234,5", "1E20", "1,5E-7"); negative zero is written "0".
QString FloatToStr(long double value, const FormatSettings& fs = FormatSettings::italian());
QString FloatToStrF(long double value, TFloatFormat format, int precision, int digits,
                    const FormatSettings& fs = FormatSettings::italian());
QString FormatFloat(const QString& pattern, long double value,
                    const FormatSettings& fs = FormatSettings::italian());
QString IntToStr(long long value);

// Text -> numbers (leading and trailing blanks allowed; the decimal separator
// is the settings' one). The Try forms never throw.
bool TryStrToFloat(const QString& text, long double& value,
                   const FormatSettings& fs = FormatSettings::italian());
bool TryStrToFloat(const QString& text, double& value,
                   const FormatSettings& fs = FormatSettings::italian());
long double StrToFloat(const QString& text, const FormatSettings& fs = FormatSettings::italian());
bool TryStrToInt(const QString& text, int& value);
bool TryStrToInt64(const QString& text, long long& value);
int StrToInt(const QString& text);
int StrToIntDef(const QString& text, int def);

// Dates and times
TDateTime EncodeDate(int year, int month, int day);  // throws EConvertError on an invalid date
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& value);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
int DayOfWeek(TDateTime value);  // 1 = Sunday
bool IsLeapYear(int year);
TDateTime Now();
TDateTime Date();
TDateTime Time();
TDateTime DateTimeFromQt(const QDateTime& dt);
TDateTime DateFromQt(const QDate& d);
QDateTime DateTimeToQt(TDateTime value);
QDate DateToQt(TDateTime value);

QString FormatDateTime(const QString& pattern, TDateTime value,
                       const FormatSettings& fs = FormatSettings::italian());
QString DateTimeToStr(TDateTime value, const FormatSettings& fs = FormatSettings::italian());
QString DateToStr(TDateTime value, const FormatSettings& fs = FormatSettings::italian());
QString TimeToStr(TDateTime value, const FormatSettings& fs = FormatSettings::italian());
bool TryStrToDate(const QString& text, TDateTime& value,
                  const FormatSettings& fs = FormatSettings::italian());
bool TryStrToTime(const QString& text, TDateTime& value,
                  const FormatSettings& fs = FormatSettings::italian());
bool TryStrToDateTime(const QString& text, TDateTime& value,
                      const FormatSettings& fs = FormatSettings::italian());
TDateTime StrToDate(const QString& text, const FormatSettings& fs = FormatSettings::italian());
TDateTime StrToTime(const QString& text, const FormatSettings& fs = FormatSettings::italian());
TDateTime StrToDateTime(const QString& text, const FormatSettings& fs = FormatSettings::italian());

// The significant decimal digits of a number (without trailing zeros) and
// the place of the decimal point (value = 0.d1d2... * 10^exponent), as the
// number formatting works on them. RoundedDecimalDigits rounds any nonzero
// finite value to 18 digits; ExactDecimalDigits gives the same digits
// without that general conversion when the value's exact decimal expansion
// has at most 18 digits, and false otherwise.
namespace delphi_detail {
bool ExactDecimalDigits(long double v, std::string& digits, int& exponent);
void RoundedDecimalDigits(long double v, std::string& digits, int& exponent);
}  // namespace delphi_detail

// Whole parts of a number. Round takes halves to the even neighbour
// (2.5 gives 2, 3.5 gives 4), so that sums of rounded amounts do not drift
// upwards; Trunc cuts toward zero.
long long Round(long double value);  // halves to even
long long Trunc(long double value);
long double Int(long double value);
long double Frac(long double value);
