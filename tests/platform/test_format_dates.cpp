/*
 * Checks the date and time conversions of platform/DelphiFormat.h against fixed cases. It covers
 * day serials counted from 30 December 1899 with the time of day as the fractional part, and their
 * encoding, decoding and validation. It also covers the weekday, formatting with patterns and with
 * FormatSettings, and conversion to and from QDate and QDateTime. Most tests format the single
 * instant kDay + kTime, Tuesday 5 March 2024 at 14:07:09.045, under the default settings, whose
 * Italian names and day/month/year order show in the expected strings. Each case table pairs an
 * input with its exact expected output and streams the input into the failure message.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/DelphiFormat.h"

namespace {

// Tuesday 5 March 2024 is day 45356 counted from 30 December 1899.
constexpr double kDay = 45356.0;
// 14:07:09.045
const double kTime = (14 * 3600000.0 + 7 * 60000.0 + 9 * 1000.0 + 45.0) / 86400000.0;

TEST(EncodeDate, SerialsFromThirtiethDecember1899) {
  struct Case {
    int y, m, d;
    double serial;
  };
  // Each serial is also decoded back, so the table checks both directions. Example: 1900 has no 29
  // February, so the 24 leap years from 1904 to 1996 give 100 * 365 + 24 = 36524 days from 1
  // January 1900 to 1 January 2000, and 2 + 36524 = 36526.
  const Case cases[] = {
      {1899, 12, 30, 0},      {1899, 12, 29, -1},    {1900, 1, 1, 2},
      {2000, 1, 1, 36526},    {2000, 2, 29, 36585},  {2017, 12, 31, 43100},
      {2024, 1, 1, 45292},    {2024, 3, 5, kDay},    {1, 1, 1, -693593},
      {9999, 12, 31, 2958465},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << "-" << c.m << "-" << c.d;
    int y = 0, m = 0, d = 0;
    DecodeDate(c.serial, y, m, d);
    EXPECT_EQ(y, c.y);
    EXPECT_EQ(m, c.m);
    EXPECT_EQ(d, c.d);
  }
}

TEST(EncodeDate, RefusesImpossibleDates) {
  struct Case {
    int y, m, d;
  };
  // Each date breaks a single rule: 29 February outside a leap year (1900 is a century year not
  // divisible by 400), a day past the month's end, month 0 or 13, day 0, or a year outside 1 to
  // 9999.
  const Case cases[] = {{2023, 2, 29}, {1900, 2, 29}, {2017, 2, 31}, {2017, 4, 31}, {2017, 13, 1},
                        {2017, 0, 1},  {2017, 1, 0},  {0, 1, 1},     {10000, 1, 1}};
  for (const auto& c : cases) {
    // The sentinel 123 shows that a refused date leaves the output untouched.
    TDateTime v = 123;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
    EXPECT_EQ(v, 123);
    EXPECT_THROW(EncodeDate(c.y, c.m, c.d), EConvertError);
  }
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2024));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2023));
}

TEST(EncodeTime, FractionsOfTheDay) {
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(18, 0, 0, 0), 0.75);
  // EXPECT_DOUBLE_EQ is used here because 50829045 ms / 86400000 is not an exact binary fraction,
  // while 0.5 and 0.75 above are.
  EXPECT_DOUBLE_EQ(EncodeTime(14, 7, 9, 45), kTime);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 60, 0, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 0, 60, 0), EConvertError);
  EXPECT_THROW(EncodeTime(12, 0, 0, 1000), EConvertError);

  int h = 0, n = 0, s = 0, z = 0;
  // DecodeTime uses only the fraction, so the day part kDay does not disturb it.
  DecodeTime(kDay + kTime, h, n, s, z);
  EXPECT_EQ(h, 14);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(s, 9);
  EXPECT_EQ(z, 45);
}

TEST(EncodeDate, NegativeSerialsKeepTheTimeAsAPositiveFraction) {
  // -1.25 is 29 December 1899 at 06:00.
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
  // The date follows the integer part truncated toward zero (-1, not -2), and the time is the
  // absolute fraction 0.25, six hours.
  DecodeDate(-1.25, y, m, d);
  DecodeTime(-1.25, h, n, s, z);
  EXPECT_EQ(y, 1899);
  EXPECT_EQ(m, 12);
  EXPECT_EQ(d, 29);
  EXPECT_EQ(h, 6);
  EXPECT_EQ(n, 0);
}

TEST(DayOfWeek, SundayIsOne) {
  EXPECT_EQ(DayOfWeek(kDay), 3);       // Tuesday
  EXPECT_EQ(DayOfWeek(kDay - 2), 1);   // Sunday 3 March 2024
  EXPECT_EQ(DayOfWeek(0), 7);          // Saturday 30 December 1899
}

TEST(FormatDateTime, EverySpecifier) {
  struct Case {
    const char* pattern;
    const char* text;
  };
  // Every pattern is applied to kDay + kTime. Five d's give the short date and six the long one,
  // 't' and 'tt' the short and long time, and 'y' gives two digits like 'yy'. An empty pattern
  // behaves like 'c'.
  const Case cases[] = {
      {"d", "5"},
      {"dd", "05"},
      {"ddd", "mar"},
      {"dddd", "marted\u00EC"},
      {"ddddd", "05/03/2024"},
      {"dddddd", "marted\u00EC 5 marzo 2024"},
      {"m", "3"},
      {"mm", "03"},
      {"mmm", "mar"},
      {"mmmm", "marzo"},
      {"y", "24"},
      {"yy", "24"},
      {"yyyy", "2024"},
      {"h", "14"},
      {"hh", "14"},
      {"n", "7"},
      {"nn", "07"},
      {"s", "9"},
      {"ss", "09"},
      {"z", "45"},
      {"zzz", "045"},
      {"t", "14:07"},
      {"tt", "14:07:09"},
      {"c", "05/03/2024 14:07:09"},
      {"", "05/03/2024 14:07:09"},
      {"e", "2024"},
      // m right after an hour specifier is minutes, elsewhere the month
      {"hh:mm", "14:07"},
      {"h:m", "14:7"},
      {"hh 'e' mm", "14 e 07"},
      {"dd/mm/yyyy hh:mm", "05/03/2024 14:07"},
      {"mm/dd hh:nn:ss", "03/05 14:07:09"},
      // twelve-hour clock
      {"h am/pm", "2 pm"},
      {"hh AM/PM", "02 PM"},
      {"h a/p", "2 p"},
      {"h ampm", "2 PM"},
      // case of the letters does not matter, quoted text is kept
      {"DD/MM/YYYY", "05/03/2024"},
      {"'oggi \u00E8' dddd", "oggi \u00E8 marted\u00EC"},
      {"\"ore\" hh", "ore 14"},
      {"dd.mm.yyyy", "05.03.2024"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.pattern), kDay + kTime), QString::fromUtf8(c.text)) << c.pattern;
}

TEST(FormatDateTime, NamesMidnightAndCarry) {
  EXPECT_EQ(FormatDateTime(QStringLiteral("dddd ddd"), kDay - 2), QString::fromUtf8("domenica dom"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("mmmm mmm"), EncodeDate(2024, 12, 1)), QStringLiteral("dicembre dic"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("mmmm mmm"), EncodeDate(2024, 1, 1)), QStringLiteral("gennaio gen"));
  // yyyy pads to four digits: year 987 becomes 0987.
  EXPECT_EQ(FormatDateTime(QStringLiteral("yyyy"), EncodeDate(987, 6, 1)), QStringLiteral("0987"));
  // midnight: the date alone; hour 0 on the twelve-hour clock is 12
  EXPECT_EQ(FormatDateTime(QStringLiteral("c"), kDay), QStringLiteral("05/03/2024"));
  // At kDay alone the hour is 0, shown as 12 with am; adding 0.5 gives hour 12, also shown as 12
  // but with pm.
  EXPECT_EQ(FormatDateTime(QStringLiteral("h:nn am/pm"), kDay), QStringLiteral("12:00 am"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("h:nn am/pm"), kDay + 0.5), QStringLiteral("12:00 pm"));
  // a time that rounds to a whole day moves to the next day
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn:ss"), kDay + 86399999.7 / 86400000.0),
            QStringLiteral("06/03/2024 00:00:00"));
}

TEST(FormatDateTime, SeparatorsComeFromTheSettings) {
  // Only the separators change: the '/' and ':' in the pattern are written as the settings'
  // DateSeparator and TimeSeparator, not copied.
  FormatSettings fs = FormatSettings::italian();
  fs.DateSeparator = u'-';
  fs.TimeSeparator = u'.';
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy hh:nn"), kDay + kTime, fs), QStringLiteral("05-03-2024 14.07"));
}

TEST(DateTimeToStr, ShortDateAndLongTime) {
  // DateTimeToStr drops the time part when it is exactly midnight, as 'c' does.
  EXPECT_EQ(DateTimeToStr(kDay + 0.5), QStringLiteral("05/03/2024 12:00:00"));
  EXPECT_EQ(DateTimeToStr(kDay), QStringLiteral("05/03/2024"));
  EXPECT_EQ(DateToStr(kDay + 0.5), QStringLiteral("05/03/2024"));
  EXPECT_EQ(TimeToStr(0.75), QStringLiteral("18:00:00"));
}

TEST(QtDates, RoundTrip) {
  // DateToQt ignores the fraction, so 0.9 of a day is still 5 March.
  EXPECT_EQ(DateFromQt(QDate(2024, 3, 5)), kDay);
  EXPECT_EQ(DateToQt(kDay + 0.9), QDate(2024, 3, 5));
  const QDateTime dt(QDate(2024, 3, 5), QTime(14, 7, 9, 45));
  EXPECT_DOUBLE_EQ(DateTimeFromQt(dt), kDay + kTime);
  EXPECT_EQ(DateTimeToQt(kDay + kTime), dt);
}

}  // namespace

namespace {

TEST(Serials, OutsideTheCalendarGiveNothing) {
  // Each value lies outside 1 January 0001 to 31 December 9999 or is NaN: 2958466.5 is past the
  // last serial 2958465, and -693595.0 is before the first, -693593.
  const double bad[] = {1e300, -1e300, 2958466.5, -693595.0, std::numeric_limits<double>::quiet_NaN()};
  for (double v : bad) {
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), v), QString()) << v;
    EXPECT_EQ(DateTimeToStr(v), QString()) << v;
    // y starts at 1 so that the expected 0 proves DecodeDate wrote it.
    int y = 1, m = 1, d = 1;
    DecodeDate(v, y, m, d);
    EXPECT_EQ(y, 0) << v;
    EXPECT_FALSE(DateToQt(v).isValid()) << v;
    EXPECT_EQ(DayOfWeek(v), 0) << v;
  }
  // The bounds themselves still format; for -693593.5 the day comes from the integer part
  // truncated toward zero, -693593.
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), -693593.5), QStringLiteral("01/01/0001"));
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), 2958465.5), QStringLiteral("31/12/9999"));
}

}  // namespace
