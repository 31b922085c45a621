/*
 * Drives VariantOps' binary operators, comparisons, negation and not through tables. Each row
 * names the operation, the two Variant operands, and either the expected result or the exception
 * it must throw. Empty stands for zero or empty text, and Null spreads through operations except
 * three-valued and/or. Integer overflow widens to Int64, while Int64 and Double overflow throw.
 * Text operands are read in the Italian number and date form, True counts as -1 in arithmetic, and
 * dates add and subtract as day counts. checkBinary runs each binary row, and comparison and unary
 * rows are checked inline.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/VariantOps.h"

namespace {

// 31 December 2017 is day 43100 counted from 30 December 1899.
constexpr double kNewYearsEve2017 = 43100.0;

// No means the result must equal the expected value; the other values name the exception type that
// must be thrown.
enum class Fails { No, Mismatch, DivByZero, Overflow };

const Variant kEmpty;
const Variant kNull = Variant::null();
Variant date(double d) { return Variant::fromDate(d); }
// The argument type is long long, so the result is always Int64 even for small numbers.
Variant i64(long long v) { return Variant(v); }
// Sets bit i for each member: {1, 2} gives the mask 6. Members must lie in 0..31, since shifting
// 1u by 32 or more is undefined.
Variant setOf(std::initializer_list<int> members) {
  quint32 m = 0;
  for (int i : members) m |= 1u << i;
  return Variant::fromSet(m);
}

// fails defaults to No, so success rows leave it out. Failing rows pass {} as expected, which is
// never read.
struct BinCase {
  const char* what;
  Variant a;
  TVarOp op;
  Variant b;
  Variant expected;
  Fails fails = Fails::No;
};

// SCOPED_TRACE tags every failure with the row's text. A failed ASSERT_NO_THROW returns from this
// helper only, so the caller's loop goes on to the next row.
void checkBinary(const BinCase& c) {
  SCOPED_TRACE(c.what);
  switch (c.fails) {
    case Fails::No: {
      Variant r;
      ASSERT_NO_THROW(r = VariantOps::BinaryOp(c.op, c.a, c.b));
      EXPECT_EQ(r, c.expected);
      break;
    }
    case Fails::Mismatch: EXPECT_THROW(VariantOps::BinaryOp(c.op, c.a, c.b), EVariantTypeMismatch); break;
    case Fails::DivByZero: EXPECT_THROW(VariantOps::BinaryOp(c.op, c.a, c.b), EVariantDivByZero); break;
    case Fails::Overflow: EXPECT_THROW(VariantOps::BinaryOp(c.op, c.a, c.b), EVariantOverflow); break;
  }
}

TEST(VariantOps, EmptyAndNull) {
  // Empty with Empty gives Empty for the non-dividing operators, but an Empty divisor counts as
  // zero. Empty + 'abc' treats Empty as empty text, while Empty * 'abc' must read 'abc' as a
  // number and fails. Empty and True is False, since Empty acts as False. In and/or, a Boolean
  // that settles the answer wins over Null (False and Null is False; True or Null is True); a
  // non-Boolean 0 does not.
  const BinCase cases[] = {
      {"Empty + Empty", kEmpty, TVarOp::Add, kEmpty, kEmpty},
      {"Empty - Empty", kEmpty, TVarOp::Sub, kEmpty, kEmpty},
      {"Empty * Empty", kEmpty, TVarOp::Mul, kEmpty, kEmpty},
      {"Empty and Empty", kEmpty, TVarOp::And, kEmpty, kEmpty},
      {"Empty or Empty", kEmpty, TVarOp::Or, kEmpty, kEmpty},
      {"Empty xor Empty", kEmpty, TVarOp::Xor, kEmpty, kEmpty},
      {"Empty shl Empty", kEmpty, TVarOp::Shl, kEmpty, kEmpty},
      {"Empty shr Empty", kEmpty, TVarOp::Shr, kEmpty, kEmpty},
      {"Empty / Empty", kEmpty, TVarOp::Div, kEmpty, {}, Fails::DivByZero},
      {"Empty div Empty", kEmpty, TVarOp::IntDiv, kEmpty, {}, Fails::DivByZero},
      {"Empty mod Empty", kEmpty, TVarOp::Mod, kEmpty, {}, Fails::DivByZero},
      // Empty stands for the other operand's zero.
      {"Empty + 5", kEmpty, TVarOp::Add, Variant(5), Variant(5)},
      {"Empty - 5", kEmpty, TVarOp::Sub, Variant(5), Variant(-5)},
      {"5 - Empty", Variant(5), TVarOp::Sub, kEmpty, Variant(5)},
      {"Empty + 2.5", kEmpty, TVarOp::Add, Variant(2.5), Variant(2.5)},
      {"Empty + 'abc'", kEmpty, TVarOp::Add, Variant("abc"), Variant("abc")},
      {"'abc' + Empty", Variant("abc"), TVarOp::Add, kEmpty, Variant("abc")},
      {"Empty * 'abc': the empty text is no number", kEmpty, TVarOp::Mul, Variant("abc"), {}, Fails::Mismatch},
      {"Empty or True", kEmpty, TVarOp::Or, Variant(true), Variant(true)},
      {"Empty and True", kEmpty, TVarOp::And, Variant(true), Variant(false)},
      {"5 / Empty", Variant(5), TVarOp::Div, kEmpty, {}, Fails::DivByZero},
      {"Empty + date", kEmpty, TVarOp::Add, date(kNewYearsEve2017), date(kNewYearsEve2017)},
      // Null spreads, except three-valued and/or.
      {"Null + 1", kNull, TVarOp::Add, Variant(1), kNull},
      {"1 + Null", Variant(1), TVarOp::Add, kNull, kNull},
      {"Null + 'a'", kNull, TVarOp::Add, Variant("a"), kNull},
      {"Null * Null", kNull, TVarOp::Mul, kNull, kNull},
      {"Null / 0", kNull, TVarOp::Div, Variant(0), kNull},
      {"Null + Empty", kNull, TVarOp::Add, kEmpty, kNull},
      {"Null and False", kNull, TVarOp::And, Variant(false), Variant(false)},
      {"False and Null", Variant(false), TVarOp::And, kNull, Variant(false)},
      {"Null and True", kNull, TVarOp::And, Variant(true), kNull},
      {"Null or True", kNull, TVarOp::Or, Variant(true), Variant(true)},
      {"True or Null", Variant(true), TVarOp::Or, kNull, Variant(true)},
      {"Null or False", kNull, TVarOp::Or, Variant(false), kNull},
      {"Null xor True", kNull, TVarOp::Xor, Variant(true), kNull},
      {"Null and 0 (not a Boolean)", kNull, TVarOp::And, Variant(0), kNull},
  };
  for (const BinCase& c : cases) checkBinary(c);
}

TEST(VariantOps, Numbers) {
  const int kMax = std::numeric_limits<int>::max();
  const long long kMax64 = std::numeric_limits<long long>::max();
  // "/" always gives a Double, even 6 / 3. Integer results past 32 bits widen to Int64, but Int64
  // and Double overflow throw. "div" truncates toward zero and "mod" keeps the dividend's sign. A
  // Double operand of div is first rounded half to even: 7.5 becomes 8, so 8 div 2 is 4. Bitwise
  // 12 = 1100 and 10 = 1010 give and 8, or 14, xor 6. Currency plus an Integer stays Currency, but
  // "/" or a Double operand gives Double.
  const BinCase cases[] = {
      {"2 + 3", Variant(2), TVarOp::Add, Variant(3), Variant(5)},
      {"7 - 10", Variant(7), TVarOp::Sub, Variant(10), Variant(-3)},
      {"6 * 7", Variant(6), TVarOp::Mul, Variant(7), Variant(42)},
      {"7 / 2 is floating", Variant(7), TVarOp::Div, Variant(2), Variant(3.5)},
      {"6 / 3 is floating", Variant(6), TVarOp::Div, Variant(3), Variant(2.0)},
      {"1 / 0", Variant(1), TVarOp::Div, Variant(0), {}, Fails::DivByZero},
      {"1.0 / 0", Variant(1.0), TVarOp::Div, Variant(0), {}, Fails::DivByZero},
      {"max + 1 widens to 64 bits", Variant(kMax), TVarOp::Add, Variant(1), i64(2147483648LL)},
      {"Int64 + 1", i64(5), TVarOp::Add, Variant(1), i64(6)},
      {"Int64 max + 1", i64(kMax64), TVarOp::Add, Variant(1), {}, Fails::Overflow},
      {"1.5 + 1", Variant(1.5), TVarOp::Add, Variant(1), Variant(2.5)},
      {"2 * 1.5", Variant(2), TVarOp::Mul, Variant(1.5), Variant(3.0)},
      {"1e308 * 10", Variant(1e308), TVarOp::Mul, Variant(10), {}, Fails::Overflow},
      {"7 div 2", Variant(7), TVarOp::IntDiv, Variant(2), Variant(3)},
      {"-7 div 2 truncates", Variant(-7), TVarOp::IntDiv, Variant(2), Variant(-3)},
      {"7 mod 2", Variant(7), TVarOp::Mod, Variant(2), Variant(1)},
      {"-7 mod 2 keeps the sign", Variant(-7), TVarOp::Mod, Variant(2), Variant(-1)},
      {"7 div 0", Variant(7), TVarOp::IntDiv, Variant(0), {}, Fails::DivByZero},
      {"7 mod 0", Variant(7), TVarOp::Mod, Variant(0), {}, Fails::DivByZero},
      {"min div -1", Variant(std::numeric_limits<int>::min()), TVarOp::IntDiv, Variant(-1), i64(2147483648LL)},
      {"7.5 div 2: 7.5 rounds to 8", Variant(7.5), TVarOp::IntDiv, Variant(2), Variant(4)},
      {"6.5 div 1: 6.5 rounds to 6", Variant(6.5), TVarOp::IntDiv, Variant(1), Variant(6)},
      {"1 shl 4", Variant(1), TVarOp::Shl, Variant(4), Variant(16)},
      {"256 shr 4", Variant(256), TVarOp::Shr, Variant(4), Variant(16)},
      {"12 and 10", Variant(12), TVarOp::And, Variant(10), Variant(8)},
      {"12 or 10", Variant(12), TVarOp::Or, Variant(10), Variant(14)},
      {"12 xor 10", Variant(12), TVarOp::Xor, Variant(10), Variant(6)},
      {"currency + 1", Variant::fromCurrency(1.5L), TVarOp::Add, Variant(1), Variant::fromCurrency(2.5L)},
      {"currency * 2", Variant::fromCurrency(1.5L), TVarOp::Mul, Variant(2), Variant::fromCurrency(3.0L)},
      {"currency / 2", Variant::fromCurrency(1.5L), TVarOp::Div, Variant(2), Variant(0.75)},
      {"currency + 0.25", Variant::fromCurrency(1.5L), TVarOp::Add, Variant(0.25), Variant(1.75)},
  };
  for (const BinCase& c : cases) checkBinary(c);
}

TEST(VariantOps, TextsAndBooleans) {
  // Two texts concatenate under "+". Otherwise text is read as an Italian number and the result is
  // Double: '10' - '4' gives 6.0. True counts as -1: True + 1 is the Integer 0, while True + True
  // is the Double -2.0. A Boolean with an Integer under and/or works bitwise (-1 and 5 is 5), and
  // two Booleans give a Boolean. Text beside a Boolean in and/or is read as a Boolean word.
  const BinCase cases[] = {
      {"'ab' + 'cd' concatenates", Variant("ab"), TVarOp::Add, Variant("cd"), Variant("abcd")},
      {"'10' - '4' reads numbers", Variant("10"), TVarOp::Sub, Variant("4"), Variant(6.0)},
      {"'3' + 1 is floating", Variant("3"), TVarOp::Add, Variant(1), Variant(4.0)},
      {"'1,5' + 1", Variant("1,5"), TVarOp::Add, Variant(1), Variant(2.5)},
      {"'2,5' * 2", Variant("2,5"), TVarOp::Mul, Variant(2), Variant(5.0)},
      {"'1.5' * 1: only the Italian form", Variant("1.5"), TVarOp::Mul, Variant(1), {}, Fails::Mismatch},
      {"'abc' * 2", Variant("abc"), TVarOp::Mul, Variant(2), {}, Fails::Mismatch},
      {"'7' div 2", Variant("7"), TVarOp::IntDiv, Variant(2), Variant(3)},
      {"True + 1: True is -1", Variant(true), TVarOp::Add, Variant(1), Variant(0)},
      {"True * 2", Variant(true), TVarOp::Mul, Variant(2), Variant(-2)},
      {"True / 2", Variant(true), TVarOp::Div, Variant(2), Variant(-0.5)},
      {"True and 5 is bitwise", Variant(true), TVarOp::And, Variant(5), Variant(5)},
      {"False or 6 is bitwise", Variant(false), TVarOp::Or, Variant(6), Variant(6)},
      {"True and False", Variant(true), TVarOp::And, Variant(false), Variant(false)},
      {"True or False", Variant(true), TVarOp::Or, Variant(false), Variant(true)},
      {"True xor True", Variant(true), TVarOp::Xor, Variant(true), Variant(false)},
      {"True + True is floating", Variant(true), TVarOp::Add, Variant(true), Variant(-2.0)},
      {"True and 'False'", Variant(true), TVarOp::And, Variant("False"), Variant(false)},
      {"'True' or False", Variant("True"), TVarOp::Or, Variant(false), Variant(true)},
      {"True and 'abc'", Variant(true), TVarOp::And, Variant("abc"), {}, Fails::Mismatch},
      {"True + '2'", Variant(true), TVarOp::Add, Variant("2"), Variant(1.0)},
      {"True + 'x'", Variant(true), TVarOp::Add, Variant("x"), {}, Fails::Mismatch},
  };
  for (const BinCase& c : cases) checkBinary(c);
}

TEST(VariantOps, DatesSetsAndArrays) {
  const Variant d = date(kNewYearsEve2017);
  // A date plus or minus a number stays a Date, and date - date gives the day difference as a
  // Double. "*" and "/" drop to Double: 43100 * 2 = 86200. Text beside a date is read as a number
  // ('1') or as a date ('30/12/2017'). Sets allow only "+" for union and "-" for difference, and
  // only with another set.
  const BinCase cases[] = {
      {"date + 1", d, TVarOp::Add, Variant(1), date(43101)},
      {"1 + date", Variant(1), TVarOp::Add, d, date(43101)},
      {"date - 1", d, TVarOp::Sub, Variant(1), date(43099)},
      {"date + 0.5", d, TVarOp::Add, Variant(0.5), date(43100.5)},
      {"date - date", date(43101), TVarOp::Sub, d, Variant(1.0)},
      {"date * 2", d, TVarOp::Mul, Variant(2), Variant(86200.0)},
      {"date / 2", d, TVarOp::Div, Variant(2), Variant(21550.0)},
      {"date + '1' moves by a day", d, TVarOp::Add, Variant("1"), date(43101)},
      {"date - '30/12/2017'", d, TVarOp::Sub, Variant("30/12/2017"), Variant(1.0)},
      {"date + 'x'", d, TVarOp::Add, Variant("x"), {}, Fails::Mismatch},
      {"set + set unites", setOf({1, 2}), TVarOp::Add, setOf({3}), setOf({1, 2, 3})},
      {"set - set removes", setOf({1, 2, 3}), TVarOp::Sub, setOf({2}), setOf({1, 3})},
      {"set + 1", setOf({1}), TVarOp::Add, Variant(1), {}, Fails::Mismatch},
      {"1 + set", Variant(1), TVarOp::Add, setOf({1}), {}, Fails::Mismatch},
      {"set * set", setOf({1}), TVarOp::Mul, setOf({1}), {}, Fails::Mismatch},
      {"array + 1", Variant::fromArray({Variant(1)}), TVarOp::Add, Variant(1), {}, Fails::Mismatch},
  };
  for (const BinCase& c : cases) checkBinary(c);
}

// fails marks a row that must throw EVariantTypeMismatch; expected is then unused.
struct CmpCase {
  const char* what;
  Variant a;
  TVarCmp op;
  Variant b;
  bool expected;
  bool fails = false;
};

TEST(VariantOps, Comparisons) {
  const Variant d = date(kNewYearsEve2017);
  // Numbers compare across kinds. Two texts compare by character codes, case included ('B' is 66,
  // 'a' is 97), so '10' < '9'; text against a number compares as numbers. Empty equals 0, '' and
  // False. Null equals only Null and sorts below every other value, Empty included. A set on the
  // left allows = and <> with anything; a non-Null on the left of a set, or < between sets,
  // throws. Int64 compares exactly: 2^53 + 1 > 2^53, though both round to the same double.
  const CmpCase cases[] = {
      {"1 = 1", Variant(1), TVarCmp::Eq, Variant(1), true},
      {"1 = 1.0", Variant(1), TVarCmp::Eq, Variant(1.0), true},
      {"2 < 10", Variant(2), TVarCmp::Lt, Variant(10), true},
      {"2 >= 10", Variant(2), TVarCmp::Ge, Variant(10), false},
      {"3 <> 3", Variant(3), TVarCmp::Ne, Variant(3), false},
      {"'abc' < 'abd'", Variant("abc"), TVarCmp::Lt, Variant("abd"), true},
      {"'B' < 'a': character codes", Variant("B"), TVarCmp::Lt, Variant("a"), true},
      {"'a' = 'A': case counts", Variant("a"), TVarCmp::Eq, Variant("A"), false},
      {"'10' < '9' as texts", Variant("10"), TVarCmp::Lt, Variant("9"), true},
      {"'10' < 9 as numbers", Variant("10"), TVarCmp::Lt, Variant(9), false},
      {"'2,5' = 2.5", Variant("2,5"), TVarCmp::Eq, Variant(2.5), true},
      {"'x' = 1", Variant("x"), TVarCmp::Eq, Variant(1), false, true},
      {"False < True", Variant(false), TVarCmp::Lt, Variant(true), true},
      {"True = -1", Variant(true), TVarCmp::Eq, Variant(-1), true},
      {"True = 1", Variant(true), TVarCmp::Eq, Variant(1), false},
      {"True = 'true'", Variant(true), TVarCmp::Eq, Variant("true"), true},
      {"date = '31/12/2017'", d, TVarCmp::Eq, Variant("31/12/2017"), true},
      {"date < date + 1", d, TVarCmp::Lt, date(43101), true},
      {"date = 43100", d, TVarCmp::Eq, Variant(43100), true},
      {"Empty = 0", kEmpty, TVarCmp::Eq, Variant(0), true},
      {"Empty = ''", kEmpty, TVarCmp::Eq, Variant(""), true},
      {"Empty = Empty", kEmpty, TVarCmp::Eq, kEmpty, true},
      {"Empty < 1", kEmpty, TVarCmp::Lt, Variant(1), true},
      {"Empty = False", kEmpty, TVarCmp::Eq, Variant(false), true},
      {"Empty = 'a'", kEmpty, TVarCmp::Eq, Variant("a"), false},
      {"Null = Null", kNull, TVarCmp::Eq, kNull, true},
      {"Null = 0", kNull, TVarCmp::Eq, Variant(0), false},
      {"Null <> 0", kNull, TVarCmp::Ne, Variant(0), true},
      {"Null < 0", kNull, TVarCmp::Lt, Variant(0), true},
      {"0 > Null", Variant(0), TVarCmp::Gt, kNull, true},
      {"'a' >= Null", Variant("a"), TVarCmp::Ge, kNull, true},
      {"Null < Null", kNull, TVarCmp::Lt, kNull, false},
      {"Null <= Null", kNull, TVarCmp::Le, kNull, true},
      {"Null = Empty", kNull, TVarCmp::Eq, kEmpty, false},
      {"Empty > Null", kEmpty, TVarCmp::Gt, kNull, true},
      {"set = same set", setOf({1, 4}), TVarCmp::Eq, setOf({1, 4}), true},
      {"set = 1", setOf({1}), TVarCmp::Eq, Variant(1), false},
      {"set <> 1", setOf({1}), TVarCmp::Ne, Variant(1), true},
      {"1 = set", Variant(1), TVarCmp::Eq, setOf({1}), false, true},
      {"Null = set", kNull, TVarCmp::Eq, setOf({1}), false},
      {"Null < set", kNull, TVarCmp::Lt, setOf({1}), true},
      {"set < set", setOf({1}), TVarCmp::Lt, setOf({2}), false, true},
      {"Int64 beyond double precision", i64(9007199254740993LL), TVarCmp::Gt, Variant(9007199254740992.0), true},
  };
  for (const CmpCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fails) {
      EXPECT_THROW(VariantOps::Compare(c.op, c.a, c.b), EVariantTypeMismatch);
    } else {
      Variant r;
      ASSERT_NO_THROW(r = VariantOps::Compare(c.op, c.a, c.b));
      // Compare returns its answer as a Boolean Variant, so it is checked against Variant(bool).
      EXPECT_EQ(r, Variant(c.expected));
    }
  }
}

TEST(VariantOps, NegateAndNot) {
  struct Case {
    const char* what;
    bool isNot;
    Variant a;
    Variant expected;
    bool fails = false;
  };
  // Negating the Integer minimum widens to Int64. Negated text is read as a number and gives a
  // Double, and -True is the Integer 1. Null and Empty come back unchanged. Not is logical on
  // Booleans and on text read as a Boolean word; on numbers it is the bitwise complement, -(n +
  // 1): not 5 is -6, not 0 is -1. 2.5 rounds half to even to 2, giving -3, and Int64 stays Int64.
  const Case cases[] = {
      {"-5", false, Variant(5), Variant(-5)},
      {"-min widens", false, Variant(std::numeric_limits<int>::min()), i64(2147483648LL)},
      {"-2.5", false, Variant(2.5), Variant(-2.5)},
      {"-'2,5'", false, Variant("2,5"), Variant(-2.5)},
      {"-True", false, Variant(true), Variant(1)},
      {"-Null", false, kNull, kNull},
      {"-Empty", false, kEmpty, kEmpty},
      {"-'abc'", false, Variant("abc"), Variant(), true},
      {"not True", true, Variant(true), Variant(false)},
      {"not 5 is bitwise", true, Variant(5), Variant(-6)},
      {"not 0", true, Variant(0), Variant(-1)},
      {"not 'True'", true, Variant("True"), Variant(false)},
      {"not '5'", true, Variant("5"), Variant(-6)},
      {"not 2.5: rounds to 2", true, Variant(2.5), Variant(-3)},
      {"not Int64", true, i64(5), i64(-6)},
      {"not Null", true, kNull, kNull},
      {"not 'abc'", true, Variant("abc"), Variant(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The lambda picks Not or Negate once, so the throw check and the value check run the same
    // call.
    auto run = [&] { return c.isNot ? VariantOps::Not(c.a) : VariantOps::Negate(c.a); };
    if (c.fails) {
      EXPECT_THROW(run(), EVariantTypeMismatch);
    } else {
      Variant r;
      ASSERT_NO_THROW(r = run());
      EXPECT_EQ(r, c.expected);
    }
  }
}

}  // namespace
