/*
 * Checks how platform/DelphiFormat.h turns numbers into text and into whole numbers. It covers the
 * general 15-digit form of FloatToStr, the ffGeneral, ffExponent, ffFixed, ffNumber and ffCurrency
 * forms of FloatToStrF, FormatFloat patterns, Round, Trunc, Int, Frac and IntToStr, and the
 * decimal digit helpers in delphi_detail. Unless a test passes its own FormatSettings, the
 * expected text uses a decimal comma, a dot between thousands and a euro sign after the amount.
 * Table values are long double, so double literals and sums such as 0.1 + 0.2 are computed in
 * double and then widened. The last two tests hold the digit short cut for exactly representable
 * values to the digits of the general rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/DelphiFormat.h"

namespace {

// One value paired with the exact text FloatToStr must give for it.
struct FloatCase {
  long double value;
  const char* text;
};

TEST(FloatToStr, GeneralFormWithFifteenDigits) {
  // The exponent form takes over when the value needs more than 15 integer digits or is below
  // 0.0001. So 123456789012345 stays fixed while 1234567890123456 does not, and 0.0001 stays fixed
  // while 0.00001 becomes 1E-5. Trailing zeros of the mantissa are dropped, so 1e20 reads 1E20.
  const FloatCase cases[] = {
      {0, "0"},
      {-0.0L, "0"},  // negative zero has no sign
      {1, "1"},
      {-1, "-1"},
      {100, "100"},
      {1234.5, "1234,5"},
      {-1234.5, "-1234,5"},
      {0.5, "0,5"},
      {0.1, "0,1"},                  // the double nearest 0.1 is not shown beyond 15 digits
      {0.1 + 0.2, "0,3"},            // 0.30000000000000004 rounds to 15 digits
      {1.0 / 3.0, "0,333333333333333"},
      {2.0 / 3.0, "0,666666666666667"},
      {1.0L / 3.0L, "0,333333333333333"},
      {12345.678, "12345,678"},
      {123456789012345.0L, "123456789012345"},     // 15 integer digits: still fixed
      {1234567890123456.0L, "1,23456789012346E15"},  // 16 digits: exponent form
      {999999999999999.9, "1E15"},                   // rounds up to a 16th digit
      {1e15, "1E15"},
      {1e20, "1E20"},
      {-1.5e300, "-1,5E300"},
      {0.0001, "0,0001"},
      {0.00012345, "0,00012345"},
      {0.00001, "1E-5"},
      {1.5e-7, "1,5E-7"},
      {-2.5e-10, "-2,5E-10"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStr(c.value), QString::fromUtf8(c.text)) << double(c.value);
}

TEST(FloatToStr, SpecialValues) {
  // NaN and the infinities give fixed words rather than digits.
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("NAN"));
  EXPECT_EQ(FloatToStr(std::numeric_limits<double>::infinity()), QStringLiteral("INF"));
  EXPECT_EQ(FloatToStr(-std::numeric_limits<double>::infinity()), QStringLiteral("-INF"));
}

TEST(FloatToStr, OtherSettingsAreHonoured) {
  // Changing only the decimal separator leaves the rest of the form alike, as the exponent case
  // shows.
  FormatSettings fs = FormatSettings::italian();
  fs.DecimalSeparator = u'.';
  EXPECT_EQ(FloatToStr(1234.5, fs), QStringLiteral("1234.5"));
  EXPECT_EQ(FloatToStr(1.5e-7, fs), QStringLiteral("1.5E-7"));
}

TEST(FloatToStrF, EveryForm) {
  struct Case {
    long double value;
    TFloatFormat format;
    int precision;
    int digits;
    const char* text;
  };
  using F = TFloatFormat;
  // For ffFixed, ffNumber and ffCurrency, precision counts significant digits and digits counts
  // decimals; for ffExponent, digits is the least number of exponent digits. Example: 1234.5 with
  // precision 4 and digits 2 gives mantissa 1,235 and exponent +03, and with digits 1 the exponent
  // is +3. With ffGeneral and precision 3, 1234.5 needs four integer digits, so it switches to
  // 1,23E3. ffFixed with precision 4 first rounds 1234.5678 to 1235, then pads it to 1235,00.
  // Halves go away from zero here: 2.5 gives 3 and -2.5 gives -3, unlike Round below.
  const Case cases[] = {
      {1234.5, F::ffGeneral, 15, 0, "1234,5"},
      {1234.5, F::ffGeneral, 3, 0, "1,23E3"},
      {1e20, F::ffGeneral, 15, 2, "1E20"},
      {1234.5, F::ffExponent, 4, 2, "1,235E+03"},  // the half goes up
      {0.00012, F::ffExponent, 3, 0, "1,20E-4"},
      {0, F::ffExponent, 4, 2, "0,000E+00"},
      {-1234.5, F::ffExponent, 2, 1, "-1,2E+3"},
      {1234.5678, F::ffFixed, 15, 2, "1234,57"},
      {1234.5678, F::ffFixed, 4, 2, "1235,00"},  // precision limits the digits
      {0.5, F::ffFixed, 15, 0, "1"},
      {2.5, F::ffFixed, 15, 0, "3"},
      {-2.5, F::ffFixed, 15, 0, "-3"},
      {1.005, F::ffFixed, 15, 2, "1,01"},
      {-0.001, F::ffFixed, 15, 2, "0,00"},  // rounds to zero: no sign
      {7, F::ffFixed, 15, 3, "7,000"},
      {1e20, F::ffFixed, 15, 2, "1E20"},  // too many integer digits
      {1234.5, F::ffNumber, 15, 2, "1.234,50"},
      {1234567.891, F::ffNumber, 15, 1, "1.234.567,9"},
      {-999.5, F::ffNumber, 15, 0, "-1.000"},
      {123, F::ffNumber, 15, 0, "123"},
      {1234.5, F::ffCurrency, 15, 2, "1.234,50 \u20AC"},
      {-1234.5, F::ffCurrency, 15, 2, "-1.234,50 \u20AC"},
      {0, F::ffCurrency, 15, 2, "0,00 \u20AC"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FloatToStrF(c.value, c.format, c.precision, c.digits), QString::fromUtf8(c.text))
        << double(c.value) << " form " << int(c.format);
}

TEST(FloatToStrF, CurrencyPlacements) {
  // Only CurrencyFormat and NegCurrFormat vary. As the table shows, positive 0 puts the symbol
  // first without a blank, positive 3 puts it last after a blank, and negative 0 and 15 wrap the
  // amount in parentheses.
  FormatSettings fs = FormatSettings::italian();
  fs.CurrencyString = QStringLiteral("$");
  struct Case {
    int pos;
    int neg;
    const char* positive;
    const char* negative;
  };
  const Case cases[] = {
      {0, 0, "$1,50", "($1,50)"},
      {1, 1, "1,50$", "-$1,50"},
      {2, 5, "$ 1,50", "-1,50$"},
      {3, 8, "1,50 $", "-1,50 $"},
      {3, 12, "1,50 $", "$ -1,50"},
      {3, 15, "1,50 $", "(1,50 $)"},
  };
  for (const auto& c : cases) {
    // fs is reused across cases; both fields are set before each pair of calls, so no case
    // inherits a placement from the one before.
    fs.CurrencyFormat = c.pos;
    fs.NegCurrFormat = c.neg;
    EXPECT_EQ(FloatToStrF(1.5, TFloatFormat::ffCurrency, 15, 2, fs), QLatin1String(c.positive)) << c.pos;
    EXPECT_EQ(FloatToStrF(-1.5, TFloatFormat::ffCurrency, 15, 2, fs), QLatin1String(c.negative)) << c.neg;
  }
}

TEST(FormatFloat, Patterns) {
  struct Case {
    const char* pattern;
    long double value;
    const char* text;
  };
  // A '0' forces a digit and a '#' shows one only when needed. A ',' in the integer part turns on
  // grouping by threes, and the pattern's '.' and ',' are written as the settings' separators.
  // Example: '#.##' with 0 gives an empty string because no placeholder forces a digit, and '.00'
  // with 12.5 still shows the integer digits 12. Integer digits are never cut ('0000' with 12345).
  // In exponents, 'E+' always shows the sign and 'E-' only a minus. With '00.0E+0', two integer
  // places give 12,3E+2.
  const Case cases[] = {
      // digit placeholders and grouping
      {"#,##0.00", 1234.5, "1.234,50"},
      {"#,##0.00", -1234.5, "-1.234,50"},
      {"#,##0", 1234567, "1.234.567"},
      {"#,##0", 999, "999"},
      {"0.00", 0, "0,00"},
      {"000", 5, "005"},
      {"0000", 12345, "12345"},
      {"0000", 987, "0987"},
      {"00", 3, "03"},
      {"#.##", 0, ""},
      {"#.##", 0.5, ",5"},
      {"0.##", 1, "1"},
      {"0.##", 1.5, "1,5"},
      {"0.##", 1.256, "1,26"},
      {"0.0#", 2, "2,0"},
      {".00", 12.5, "12,50"},
      // halves go away from zero, on the value as it reads in 15 digits
      {"0", 0.5, "1"},
      {"0", 1.5, "2"},
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 1.005, "1,01"},
      {"0.00", 2.675, "2,68"},
      {"#,##0.00", 0.005, "0,01"},
      {"#,##0.00", -0.001, "0,00"},
      // literals and quoted text
      {"\"\u20AC \"#,##0.00", 1234.5, "\u20AC 1.234,50"},
      {"#,##0.00 \u20AC", 1234.5, "1.234,50 \u20AC"},
      {"0 'pz'", 3, "3 pz"},
      {"00-00", 1234, "12-34"},
      {"'a;b' 0", 7, "a;b 7"},
      // sections: positive; negative; zero
      {"0.00;(0.00)", -5, "(5,00)"},
      {"0.00;(0.00)", 5, "5,00"},
      {"0.00;(0.00);\"zero\"", 0, "zero"},
      {"0.0;-0.0;\"zero\"", 0.04, "zero"},  // rounds to zero
      {"0;;\"nulla\"", -3, "-3"},           // empty negative section
      {"0;;\"nulla\"", 0, "nulla"},
      // exponents
      {"0.00E+00", 1234.5, "1,23E+03"},
      {"0.00E-00", 1234.5, "1,23E03"},
      {"0.00E-0", 0.00012, "1,20E-4"},
      {"0.00e+0", 0.00012, "1,20e-4"},
      {"00.0E+0", 1234.5, "12,3E+2"},
      {"0.0E+00", 0, "0,0E+00"},
      // an empty pattern is the general form
      {"", 1234.5, "1234,5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(QString::fromUtf8(c.pattern), c.value), QString::fromUtf8(c.text))
        << c.pattern << " with " << double(c.value);
}

// Round sends halves to the even neighbour, so 2.5 and -2.5 give 2 and -2 while 3.5 gives 4. Trunc
// drops the fraction toward zero.
TEST(Rounding, HalvesToEvenAndTruncation) {
  struct Case {
    long double value;
    long long round;
    long long trunc;
  };
  const Case cases[] = {
      {2.5, 2, 2}, {3.5, 4, 3}, {-2.5, -2, -2}, {-3.5, -4, -3}, {0.5, 0, 0},
      {1.5, 2, 1}, {2.4999, 2, 2}, {2.6, 3, 2}, {-2.7, -3, -2}, {0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Round(c.value), c.round) << double(c.value);
    EXPECT_EQ(Trunc(c.value), c.trunc) << double(c.value);
  }
  // Beyond the 64-bit range the result saturates.
  EXPECT_EQ(Round(1e30L), std::numeric_limits<long long>::max());
  EXPECT_EQ(Round(-1e30L), std::numeric_limits<long long>::min());
  EXPECT_EQ(Trunc(1e30L), std::numeric_limits<long long>::max());
  EXPECT_EQ(Trunc(-1e30L), std::numeric_limits<long long>::min());
  // Int and Frac split toward zero as Trunc does, so the fraction keeps the value's sign: -2.75 is
  // -2 plus -0.75.
  EXPECT_EQ(Int(-2.75L), -2.0L);
  EXPECT_EQ(Int(2.75L), 2.0L);
  EXPECT_EQ(Frac(-2.75L), -0.75L);
  EXPECT_EQ(Frac(2.75L), 0.75L);
}

TEST(IntToStr, Decimal) {
  EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
  EXPECT_EQ(IntToStr(-1234567), QStringLiteral("-1234567"));
  // The largest long long is printed in full, with no exponent.
  EXPECT_EQ(IntToStr(9223372036854775807LL), QStringLiteral("9223372036854775807"));
}

}  // namespace

// Values whose exact decimal expansion is short take a short cut to their
// digits; the digits must be those of the general conversion.
TEST(DecimalDigits, ExactValuesTakeTheShortCut) {
  // digits holds the significant decimal digits without sign or trailing zeros, and exponent
  // places the decimal point before them. So 12.5 is 0.125 times 10^2, and 0.0625 is 0.625 times
  // 10^-1. exact says whether the short cut applies; zero is refused. For refused cases the
  // outputs are not checked.
  struct Case {
    long double value;
    bool exact;
    const char* digits;
    int exponent;
  };
  const Case cases[] = {
      {1, true, "1", 1},
      {-7, true, "7", 1},
      {100, true, "1", 3},
      {12.5, true, "125", 2},
      {-12.5, true, "125", 2},
      {0.25, true, "25", 0},
      {0.0625, true, "625", -1},       // 1/16
      {10.75, true, "1075", 2},
      {1234.5, true, "12345", 4},
      {999999999999999999.0L, true, "999999999999999999", 18},  // 18 digits still fit
      {1e18L, false, "", 0},           // 19 digits: the general way
      {0.1, false, "", 0},             // no binary fraction is one tenth
      {0.5L / (1LL << 26), false, "", 0},  // 2^-27 has 27 decimals
      {0, false, "", 0},
  };
  for (const auto& c : cases) {
    std::string d;
    int e = 0;
    // A wrong verdict stops the test, since comparing digits would then make no sense.
    ASSERT_EQ(delphi_detail::ExactDecimalDigits(c.value, d, e), c.exact) << double(c.value);
    if (!c.exact) continue;
    EXPECT_EQ(d, c.digits) << double(c.value);
    EXPECT_EQ(e, c.exponent) << double(c.value);
  }
  // Seen through the formatting, as numbers are written and stored.
  EXPECT_EQ(FloatToStr(12.5L), QStringLiteral("12,5"));
  EXPECT_EQ(FloatToStr(-0.0625L), QStringLiteral("-0,0625"));
  EXPECT_EQ(FloatToStr(29.0L), QStringLiteral("29"));
  EXPECT_EQ(FloatToStrF(12.5L, TFloatFormat::ffFixed, 15, 2), QStringLiteral("12,50"));
  EXPECT_EQ(FloatToStrF(1234.5L, TFloatFormat::ffNumber, 15, 2), QStringLiteral("1.234,50"));
}

// Only values the short cut accepts are compared. compared counts them, so the final check shows
// the loops did not skip nearly everything.
TEST(DecimalDigits, ShortCutAgreesWithTheGeneralWay) {
  int compared = 0;
  // An ASSERT inside the lambda returns only from the lambda, which is why the loops test
  // HasFatalFailure after each call and stop.
  auto check = [&](long double v) {
    std::string fast, slow;
    int fe = 0, se = 0;
    if (!delphi_detail::ExactDecimalDigits(v, fast, fe)) return;
    delphi_detail::RoundedDecimalDigits(v, slow, se);
    ++compared;
    ASSERT_EQ(fast, slow) << double(v);
    ASSERT_EQ(fe, se) << double(v);
  };
  // Whole numbers, amounts in cents, binary fractions and their negatives,
  // at every magnitude up to 18 digits.
  for (long long n = 1; n < 100000; n = n * 3 + 1)
    for (int shift = 0; shift <= 40; ++shift) {
      const long double base = static_cast<long double>(n) * static_cast<long double>(1ULL << (shift % 20)) *
                               (shift >= 20 ? 1e6L : 1);
      // Each base is tried whole, in cents, in quarters, in 1/1024 and 1/2^20 parts, and with a
      // half added. Division by 100 is mostly inexact, so check returns early there.
      for (long double v : {base, base / 100, base / 4, base / 1024, base / (1 << 20), base + 0.5L})
        for (long double s : {v, -v}) {
          check(s);
          if (::testing::Test::HasFatalFailure()) return;
        }
    }
  for (int i = 0; i < 20000; ++i) {
    check(static_cast<long double>(i) / 100);  // 0.01 to 199.99 (mostly not exact)
    check(static_cast<long double>(i) / 8);
    // The products reach about 2.5e12, whole numbers with up to 13 digits.
    check(static_cast<long double>(i) * 123456789LL);
    if (::testing::Test::HasFatalFailure()) return;
  }
  EXPECT_GT(compared, 30000);
}
