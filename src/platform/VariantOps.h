#pragma once
// The operators of the one value type: arithmetic, integer and logical
// operators, negation and the comparisons, with the rules that expressions
// and stored values rely on. Empty and Null are kept apart: Empty behaves as
// the other operand's zero, Null spreads (with three-valued "and" and "or").
// Texts meeting numbers are read in the Italian notation ("1,5"); a text that
// cannot be read makes the operation fail. Nothing here reads the locale.
#include <stdexcept>

#include "platform/Variant.h"

// A failed operation. The three kinds let callers tell a value of the wrong
// kind from a division by zero.
class EVariantError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// An operand of a kind (or a text) the operator cannot take.
class EVariantTypeMismatch : public EVariantError {
 public:
  EVariantTypeMismatch() : EVariantError("Invalid variant operation") {}
};
// "/", "div" or "mod" by zero (also Empty by Empty).
class EVariantDivByZero : public EVariantError {
 public:
  EVariantDivByZero() : EVariantError("Division by zero") {}
};
// An integer result beyond 64 bits, a floating-point result beyond the
// range of a double, or an integer conversion out of range.
class EVariantOverflow : public EVariantError {
 public:
  EVariantOverflow() : EVariantError("Overflow") {}
};

enum class TVarOp { Add, Sub, Mul, Div, IntDiv, Mod, Shl, Shr, And, Or, Xor };
enum class TVarCmp { Eq, Ne, Lt, Gt, Le, Ge };

namespace VariantOps {

// a op b. Results:
// - two integers give an integer for + - * (32 bits while it fits, else 64
//   bits; beyond 64 bits the operation fails), "/" always a Double;
// - any Double operand, or a text meeting a number, makes it a Double;
// - two texts: "+" concatenates, - * / read both as numbers;
// - a Date moved by a number with + and - stays a Date, Date - Date is a
//   Double number of days;
// - div mod shl shr (and and/or/xor outside the logical cases) work on
//   integers, floating-point operands rounded halves to even;
// - and/or/xor on two Booleans, or a Boolean and a text read as a Boolean,
//   are logical; True counts as -1 wherever a Boolean becomes a number.
// Throws EVariantTypeMismatch, EVariantDivByZero or EVariantOverflow.
Variant BinaryOp(TVarOp op, const Variant& a, const Variant& b);

// The comparison as a Boolean. Numbers by value, texts by character codes
// (case-sensitive), False < True, dates as dates; Empty is the other
// operand's zero; Null equals only Null and sorts below every other value.
// A Set on the left of = or <> compares by identity of the members.
Variant Compare(TVarCmp op, const Variant& a, const Variant& b);

// Arithmetic negation (-x). Null and Empty stay as they are.
Variant Negate(const Variant& a);
// "not": logical on Booleans (and on the texts "True"/"False"), bitwise on
// integers (other numbers rounded first). Null and Empty stay as they are.
Variant Not(const Variant& a);

inline Variant Add(const Variant& a, const Variant& b) { return BinaryOp(TVarOp::Add, a, b); }
inline Variant Sub(const Variant& a, const Variant& b) { return BinaryOp(TVarOp::Sub, a, b); }
inline Variant Mul(const Variant& a, const Variant& b) { return BinaryOp(TVarOp::Mul, a, b); }
inline Variant Div(const Variant& a, const Variant& b) { return BinaryOp(TVarOp::Div, a, b); }

}  // namespace VariantOps
