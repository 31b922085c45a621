#pragma once
// The small pieces of RTF that every reader of it needs: which bytes are
// letters and digits of control words, the value of "\'hh", the numeric
// parameter of a control word and the character that "\uN" stands for.
// They take UTF-16 units so that readers of bytes and readers of text
// share them (a byte above 127 is never a letter, digit or hex digit).
#include <cstddef>
#include <cstdint>

namespace rtf {

constexpr bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
constexpr bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Value of one hexadecimal digit (either case), -1 for anything else.
constexpr int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// The byte that "\'" followed by `hi` and `lo` stands for, -1 when either
// is no hexadecimal digit.
constexpr int HexPairValue(char16_t hi, char16_t lo) {
  const int h = HexDigitValue(hi), l = HexDigitValue(lo);
  return h < 0 || l < 0 ? -1 : h * 16 + l;
}

// The two hexadecimal digits that write `byte` after "\'".
struct HexPair {
  char hi, lo;
};
constexpr HexPair HexDigits(unsigned byte, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  return HexPair{digits[(byte >> 4) & 15], digits[byte & 15]};
}

// Most decimal digits a control word's parameter takes; the digits after
// them are text.
constexpr int kMaxParamDigits = 10;
// Most letters of a control word's name; the letters after them are text.
constexpr int kMaxWordLetters = 32;

struct ParamRead {
  std::int32_t value = 0;  // saturated to the 32-bit range
  std::ptrdiff_t end = 0;  // position after the parameter (== from when there is none)
  bool any = false;        // digits were there
};

// Reads the numeric parameter of a control word at `from`: a "-" (only when
// a digit follows it) and up to kMaxParamDigits digits. `Ch` is char or
// char16_t.
template <typename Ch>
constexpr ParamRead ReadParam(const Ch* s, std::ptrdiff_t n, std::ptrdiff_t from) {
  ParamRead r;
  std::ptrdiff_t k = from;
  bool neg = false;
  if (k + 1 < n && s[k] == Ch('-') && IsDigit(char16_t(s[k + 1]))) {
    neg = true;
    ++k;
  }
  std::int64_t v = 0;
  int digits = 0;
  while (k < n && digits < kMaxParamDigits && IsDigit(char16_t(s[k]))) {
    v = v * 10 + (s[k] - Ch('0'));
    ++k;
    ++digits;
  }
  if (digits == 0) {
    r.end = from;
    return r;
  }
  if (neg) v = -v;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  r.value = std::int32_t(v);
  r.end = k;
  r.any = true;
  return r;
}

// The UTF-16 unit of "\uN". Writers give units above 32767 as negative
// numbers (a signed 16-bit value): those count from 65536.
constexpr char16_t UnicodeUnit(std::int64_t n) { return char16_t(n < 0 ? n + 65536 : n); }

}  // namespace rtf
