/*
 * Checks Variant, a value tagged with one kind (Empty, Null, numbers, Boolean, String, Date,
 * Currency, Set or Array), and its conversions to text, numbers, Boolean and date. Each conversion
 * returns a value and reports success through an optional bool pointer, which is false for Null
 * and for text that cannot be read. Text is read and written in Italian form: a comma as decimal
 * separator and day/month/year dates. Dates are day counts from 30 December 1899, with the
 * fraction giving the time of day. The last test crosses to and from QVariant.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QVariant>

#include "platform/Variant.h"

namespace {

// 31 December 2017 is day 43100 counted from 30 December 1899.
constexpr double kNewYearsEve2017 = 43100.0;

using T = Variant::Type;

// A default-built Variant is Empty and Variant::null() is Null. Both pass isEmptyOrNull, yet they
// compare unequal.
TEST(Variant, EmptyAndNullAreDifferentKinds) {
  const Variant e;
  const Variant n = Variant::null();
  EXPECT_EQ(e.type(), T::Empty);
  EXPECT_EQ(n.type(), T::Null);
  EXPECT_TRUE(e.isEmpty());
  EXPECT_FALSE(e.isNull());
  EXPECT_TRUE(n.isNull());
  EXPECT_FALSE(n.isEmpty());
  EXPECT_TRUE(e.isEmptyOrNull());
  EXPECT_TRUE(n.isEmptyOrNull());
  EXPECT_NE(e, n);
}

// The constructor picks the kind from the C++ argument type: int gives Integer, long long gives
// Int64, and both char pointers and QString give String. Date, Currency and Set share number types
// with other kinds, so they need named factories.
TEST(Variant, ConstructorsPickTheKind) {
  struct Case {
    Variant v;
    T type;
    const char* name;
  };
  const Case cases[] = {
      {Variant(5), T::Integer, "Integer"},
      {Variant(5LL), T::Int64, "Int64"},
      {Variant(5.0), T::Double, "Double"},
      {Variant(true), T::Boolean, "Boolean"},
      {Variant("abc"), T::String, "String"},
      {Variant(QStringLiteral("abc")), T::String, "String"},
      {Variant::fromDate(1.5), T::Date, "Date"},
      {Variant::fromCurrency(1.5), T::Currency, "Currency"},
      {Variant::fromSet(0x5), T::Set, "Set"},
      {Variant::fromArray({Variant(1), Variant("x")}), T::Array, "Array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.type(), c.type) << c.name;
    EXPECT_EQ(c.v.typeName(), QLatin1String(c.name));
  }
  // Equality is strict: the same number in two kinds is two values.
  EXPECT_NE(Variant(1), Variant(1LL));
  // Variant's == compares the kind as well as the value. VariantOps::Compare instead finds 1 = 1.0
  // true.
  EXPECT_NE(Variant(1), Variant(1.0));
  EXPECT_EQ(Variant::fromArray({Variant(1), Variant("x")}), Variant::fromArray({Variant(1), Variant("x")}));
  EXPECT_NE(Variant::fromArray({Variant(1)}), Variant::fromArray({Variant(2)}));
}

// Doubles print with up to 15 significant digits (1/3 gives fifteen 3s) and use E for large or
// small exponents. Currency is rounded to 4 decimals, so 1.23456 gives "1,2346". A Date with a
// zero fraction prints the date only; 0.75 of a day prints 18:00:00.
TEST(Variant, ToStringUsesTheItalianForms) {
  struct Case {
    Variant v;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {Variant(), "", true},
      {Variant::null(), "", false},
      {Variant(42), "42", true},
      {Variant(-9000000000LL), "-9000000000", true},
      {Variant(1234.5), "1234,5", true},
      {Variant(-0.25), "-0,25", true},
      {Variant(0.1), "0,1", true},
      {Variant(1e20), "1E20", true},
      {Variant(1.5e-7), "1,5E-7", true},
      {Variant(1.0 / 3.0), "0,333333333333333", true},
      {Variant::fromCurrency(1234.5), "1234,5", true},
      {Variant::fromCurrency(1.23456), "1,2346", true},
      {Variant(true), "True", true},
      {Variant(false), "False", true},
      {Variant("testo"), "testo", true},
      {Variant::fromDate(kNewYearsEve2017), "31/12/2017", true},
      {Variant::fromDate(kNewYearsEve2017 + 0.75), "31/12/2017 18:00:00", true},
      {Variant::fromArray({Variant(1)}), "", false},
  };
  for (const auto& c : cases) {
    // ok starts at the opposite of the expected value, so the case fails unless the conversion
    // writes it.
    bool ok = !c.ok;
    EXPECT_EQ(c.v.toString(&ok), QString::fromUtf8(c.text)) << c.v.debugText().toStdString();
    EXPECT_EQ(ok, c.ok) << c.v.debugText().toStdString();
  }
}

// True reads as -1. Text is trimmed of blanks and accepts a comma and an exponent. A point, or a
// point used as a thousands separator, is rejected. Empty text fails, whereas the Empty kind gives
// 0 with success.
TEST(Variant, ToDoubleReadsItalianTexts) {
  struct Case {
    Variant v;
    double value;
    bool ok;
  };
  const Case cases[] = {
      {Variant(), 0, true},
      {Variant::null(), 0, false},
      {Variant(7), 7, true},
      {Variant(2.5), 2.5, true},
      {Variant(true), -1, true},
      {Variant(false), 0, true},
      {Variant::fromDate(kNewYearsEve2017), kNewYearsEve2017, true},
      {Variant::fromCurrency(12.5), 12.5, true},
      {Variant("1234,5"), 1234.5, true},
      {Variant("  -0,5  "), -0.5, true},
      {Variant("1,5E3"), 1500, true},
      {Variant("1.5"), 0, false},  // the point is no decimal separator here
      {Variant("1.234,5"), 0, false},
      {Variant("abc"), 0, false},
      {Variant(""), 0, false},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(c.v.toDouble(&ok), c.value) << c.v.debugText().toStdString();
    EXPECT_EQ(ok, c.ok) << c.v.debugText().toStdString();
  }
}

// Halves round to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, and Currency 7.5 gives 8. A value
// outside 32 bits fails, whether it is 3000000000 as Int64 or Double, or the text "2147483648",
// one above the maximum. "$1F" is read as hex 31.
TEST(Variant, ToIntRoundsHalvesToEvenAndChecksTheRange) {
  struct Case {
    Variant v;
    qint32 value;
    bool ok;
  };
  const Case cases[] = {
      {Variant(), 0, true},
      {Variant::null(), 0, false},
      {Variant(2.5), 2, true},
      {Variant(3.5), 4, true},
      {Variant(-2.5), -2, true},
      {Variant(2.6), 3, true},
      {Variant(5LL), 5, true},
      {Variant(3000000000LL), 0, false},
      {Variant(3e9), 0, false},
      {Variant(true), -1, true},
      {Variant("12"), 12, true},
      {Variant(" -12 "), -12, true},
      {Variant("$1F"), 31, true},
      {Variant("12,7"), 13, true},
      {Variant("2147483648"), 0, false},
      {Variant("abc"), 0, false},
      {Variant::fromCurrency(7.5), 8, true},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(c.v.toInt(&ok), c.value) << c.v.debugText().toStdString();
    EXPECT_EQ(ok, c.ok) << c.v.debugText().toStdString();
  }
  bool ok = false;
  // toInt64 accepts the value that toInt rejected above.
  EXPECT_EQ(Variant(3000000000LL).toInt64(&ok), 3000000000LL);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Variant("-9000000000").toInt64(&ok), -9000000000LL);
  EXPECT_TRUE(ok);
}

// A number is true when nonzero. The words true and false are matched in any case. "2,5" is true
// through its number. Other text, including the empty text, fails.
TEST(Variant, ToBoolAcceptsWordsAndNumbers) {
  struct Case {
    Variant v;
    bool value;
    bool ok;
  };
  const Case cases[] = {
      {Variant(), false, true},
      {Variant::null(), false, false},
      {Variant(true), true, true},
      {Variant(0), false, true},
      {Variant(-3), true, true},
      {Variant(0.1), true, true},
      {Variant(0.0), false, true},
      {Variant("TRUE"), true, true},
      {Variant("true"), true, true},
      {Variant("False"), false, true},
      {Variant("0"), false, true},
      {Variant("2,5"), true, true},
      {Variant("si"), false, false},
      {Variant(""), false, false},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_EQ(c.v.toBool(&ok), c.value) << c.v.debugText().toStdString();
    EXPECT_EQ(ok, c.ok) << c.v.debugText().toStdString();
  }
}

TEST(Variant, ToDateTimeReadsItalianDates) {
  struct Case {
    Variant v;
    double value;
    bool ok;
  };
  const Case cases[] = {
      {Variant(), 0, true},
      {Variant::null(), 0, false},
      {Variant::fromDate(kNewYearsEve2017), kNewYearsEve2017, true},
      {Variant(2), 2, true},
      {Variant(2.25), 2.25, true},
      {Variant("31/12/2017"), kNewYearsEve2017, true},
      {Variant("31/12/2017 06:00"), kNewYearsEve2017 + 0.25, true},
      {Variant("12:00"), 0.5, true},
      {Variant("31/02/2017"), 0, false},
      {Variant("abc"), 0, false},
      {Variant(true), 0, false},
  };
  for (const auto& c : cases) {
    bool ok = !c.ok;
    EXPECT_DOUBLE_EQ(c.v.toDateTime(&ok), c.value) << c.v.debugText().toStdString();
    EXPECT_EQ(ok, c.ok) << c.v.debugText().toStdString();
  }
}

TEST(Variant, CurrencyKeepsFourDecimals) {
  // Currency is kept as the value times 10000: 1.23456 gives 12345.6, which rounds to 12346; -2.5
  // gives -25000.
  EXPECT_EQ(Variant::fromCurrency(1.23456).currencyScaled(), 12346);
  EXPECT_EQ(Variant::fromCurrency(-2.5).currencyScaled(), -25000);
  // A scaled 15 is 15/10000, printed as "0,0015".
  EXPECT_EQ(Variant::fromCurrencyScaled(15).toString(), QStringLiteral("0,0015"));
}

TEST(Variant, WidgetEdgeRoundTrips) {
  // An invalid QVariant maps to Empty and back, and a nullptr QVariant maps to Null and back.
  EXPECT_TRUE(Variant::fromQVariant(QVariant()).isEmpty());
  EXPECT_TRUE(Variant::fromQVariant(QVariant::fromValue(nullptr)).isNull());
  EXPECT_FALSE(Variant().toQVariant().isValid());
  EXPECT_TRUE(Variant::fromQVariant(Variant::null().toQVariant()).isNull());

  const Variant values[] = {Variant(7), Variant(7LL), Variant(2.5), Variant(true), Variant("x"),
                            Variant::fromDate(kNewYearsEve2017 + 0.5)};
  // Each of these kinds must come back with the same kind and value; Currency, Set and Array are
  // not exercised here.
  for (const Variant& v : values) EXPECT_EQ(Variant::fromQVariant(v.toQVariant()), v) << v.debugText().toStdString();

  // A QDate becomes a Date at midnight, a whole day count.
  EXPECT_EQ(Variant::fromQVariant(QVariant(QDate(2017, 12, 31))), Variant::fromDate(kNewYearsEve2017));
}

}  // namespace
