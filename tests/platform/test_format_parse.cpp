/*
 * Checks parsing of text into numbers, dates and times under the default settings, whose decimal
 * comma and day/month/year order show in the inputs, and once with a changed date order. Each Try
 * function is expected to return false on bad text, and the float and integer ones to leave their
 * output unchanged. Each throwing counterpart raises EConvertError, and StrToIntDef returns the
 * given default. Blanks before and after the text are accepted; blanks inside it are not.
 */
#include <gtest/gtest.h>

#include "platform/DelphiFormat.h"

namespace {

TEST(StrToFloat, AcceptsTheItalianForm) {
  struct Case {
    const char* text;
    long double value;
  };
  // The comma is the only decimal separator. A sign, a leading or trailing comma and an exponent
  // with E or e are accepted, and an exponent too small for the type yields zero rather than
  // failure.
  const Case cases[] = {
      {"1234,5", 1234.5L}, {" 1,5 ", 1.5L},   {"-1,5E3", -1500.0L}, {"+2", 2.0L},   {",5", 0.5L},
      {"5,", 5.0L},        {"1e-2", 0.01L},   {"0", 0.0L},          {"-0,25", -0.25L},
      {"1E-5000", 0.0L},  // below the smallest value: zero
  };
  for (const auto& c : cases) {
    long double v = -99;
    EXPECT_TRUE(TryStrToFloat(QString::fromUtf8(c.text), v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(StrToFloat(QString::fromUtf8(c.text)), c.value) << c.text;
  }
  // Through the double overload, '0,1' must give exactly the same double as the literal 0.1.
  double d = 0;
  EXPECT_TRUE(TryStrToFloat(QStringLiteral("0,1"), d));
  EXPECT_EQ(d, 0.1);
}

TEST(StrToFloat, RefusesEverythingElse) {
  // '1.5' fails because the dot is not the decimal separator. '1E5000' fails because overflow,
  // unlike underflow, is refused.
  const char* texts[] = {"", " ", "1.5", "1.234,5", "abc", "1,5x", "E5", "1E", "1,2,3", ",", "--1", "1 5", "1E5000"};
  for (const char* t : texts) {
    long double v = -99;
    EXPECT_FALSE(TryStrToFloat(QString::fromUtf8(t), v)) << t;
    EXPECT_EQ(v, -99) << t;
    EXPECT_THROW(StrToFloat(QString::fromUtf8(t)), EConvertError) << t;
  }
  double d = 0;
  EXPECT_FALSE(TryStrToFloat(QStringLiteral("1E400"), d));  // beyond a double
}

TEST(StrToInt, DecimalAndHexadecimal) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // '$' and '0x' mark hexadecimal. Hex text is taken as 32 bits, so $FFFFFFFF is -1, while decimal
  // text outside the int range, such as 2147483648, is refused.
  const Case cases[] = {
      {"12", true, 12},
      {" -12 ", true, -12},
      {"+7", true, 7},
      {"$FF", true, 255},
      {"0x10", true, 16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"1,5", false, 0},
      {"", false, 0},
      {"12a", false, 0},
      {"$", false, 0},
      {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    int v = -99;
    EXPECT_EQ(TryStrToInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(StrToInt(QString::fromUtf8(c.text)), c.value);
    } else {
      EXPECT_EQ(v, -99) << c.text;
      EXPECT_THROW(StrToInt(QString::fromUtf8(c.text)), EConvertError) << c.text;
      EXPECT_EQ(StrToIntDef(QString::fromUtf8(c.text), 42), 42);
    }
  }
  // The 64-bit version accepts its minimum and refuses one past its maximum.
  long long l = 0;
  EXPECT_TRUE(TryStrToInt64(QStringLiteral("-9223372036854775808"), l));
  EXPECT_EQ(l, (-9223372036854775807LL - 1));
  EXPECT_FALSE(TryStrToInt64(QStringLiteral("9223372036854775808"), l));
}

TEST(StrToDate, DayMonthYear) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Serials follow the dates tests: 1 January 2024 is 45292, and 59 days later 29 February is
  // 45351. The two-digit year 05 reads here as 2005: 1 January 2005 is 38353, and 63 days later is
  // 5 March, 38416.
  const Case cases[] = {
      {"31/12/2017", true, 43100},
      {"1/1/2017", true, 42736},
      {" 31/12/2017 ", true, 43100},
      {"29/02/2024", true, 45351},
      {"05/03/05", true, 38416},  // two-digit year near the current one
      {"29/02/2023", false, 0},
      {"31/02/2017", false, 0},
      {"32/01/2017", false, 0},
      {"00/01/2017", false, 0},
      {"31-12-2017", false, 0},
      {"31/12/2017 10:00", false, 0},
      {"123/1/2017", false, 0},
      {"31/12/", false, 0},
      {"abc", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -99;
    EXPECT_EQ(TryStrToDate(QString::fromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok)
      EXPECT_EQ(v, c.value) << c.text;
    else
      EXPECT_THROW(StrToDate(QString::fromUtf8(c.text)), EConvertError) << c.text;
  }
}

TEST(StrToTime, HoursMinutesSeconds) {
  struct Case {
    const char* text;
    bool ok;
    int h, n, s, z;
  };
  // Minutes are required and ':' is the only field separator, with '.' before milliseconds. AM and
  // PM in either case map 12 AM to hour 0 and 2 PM to 14, and an hour over 12 with a suffix is
  // refused.
  const Case cases[] = {
      {"14:07", true, 14, 7, 0, 0},
      {"14:07:09", true, 14, 7, 9, 0},
      {"14:07:09.045", true, 14, 7, 9, 45},
      {"9:05", true, 9, 5, 0, 0},
      {" 23:59:59 ", true, 23, 59, 59, 0},
      {"2 PM", true, 14, 0, 0, 0},
      {"12:30 AM", true, 0, 30, 0, 0},
      {"12:30 pm", true, 12, 30, 0, 0},
      {"24:00", false, 0, 0, 0, 0},
      {"12:60", false, 0, 0, 0, 0},
      {"13 PM", false, 0, 0, 0, 0},
      {"14", false, 0, 0, 0, 0},
      {"14:", false, 0, 0, 0, 0},
      {"14.07", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -99;
    EXPECT_EQ(TryStrToTime(QString::fromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, EncodeTime(c.h, c.n, c.s, c.z)) << c.text;
    } else {
      EXPECT_THROW(StrToTime(QString::fromUtf8(c.text)), EConvertError) << c.text;
    }
  }
}

TEST(StrToDateTime, DateTimeOrEither) {
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDateTime(QStringLiteral("05/03/2024 14:07"), v));
  // Date and time add up: 45356 plus the fraction for 14:07.
  EXPECT_DOUBLE_EQ(v, 45356 + EncodeTime(14, 7, 0, 0));
  EXPECT_TRUE(TryStrToDateTime(QStringLiteral("05/03/2024"), v));
  EXPECT_EQ(v, 45356);
  // A time alone gives a serial on day 0.
  EXPECT_TRUE(TryStrToDateTime(QStringLiteral("06:00"), v));
  EXPECT_EQ(v, 0.25);
  EXPECT_FALSE(TryStrToDateTime(QStringLiteral("05/03/2024 25:00"), v));
  EXPECT_FALSE(TryStrToDateTime(QStringLiteral("05/03/2024x"), v));
  EXPECT_THROW(StrToDateTime(QStringLiteral("domani")), EConvertError);
  // A date before 30 December 1899 takes its time the other way.
  EXPECT_TRUE(TryStrToDateTime(QStringLiteral("29/12/1899 06:00"), v));
  // Day -1 with the six hours counted away from zero, so DecodeDate and DecodeTime read it back as
  // 29 December at 06:00.
  EXPECT_EQ(v, -1.25);
}

TEST(StrToDate, FollowsTheSettingsOrder) {
  // The field order comes from ShortDateFormat and the separator from DateSeparator, so the
  // default form is then refused.
  FormatSettings fs = FormatSettings::italian();
  fs.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
  fs.DateSeparator = u'-';
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate(QStringLiteral("2017-12-31"), v, fs));
  EXPECT_EQ(v, 43100);
  EXPECT_FALSE(TryStrToDate(QStringLiteral("31/12/2017"), v, fs));
}

}  // namespace
