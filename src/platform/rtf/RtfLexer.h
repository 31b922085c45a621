#pragma once
// The one reader of RTF syntax: it cuts bytes into groups, control words
// (with their parameter and delimiting blank), control symbols, "\'hh",
// "\uN" with the fallback characters that its "\uc" asks for, "\binN" with
// its data, and runs of text. Every lexeme is the exact span of bytes it was
// read from, so a reader that writes what it read changes nothing.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace rtf {

// Bounds that protect the readers from hostile documents.
struct Limits {
  int maxDepth = 1000;                       // nested groups
  std::int64_t maxBin = 64LL * 1024 * 1024;  // bytes of one "\bin"
};

enum class LexKind : std::uint8_t {
  End,         // nothing left
  Open,        // "{"
  Close,       // "}"
  EmptyGroup,  // "{}": says nothing and changes no state
  Word,        // control word, e.g. "\b0 " (the delimiting blank belongs to it)
  Symbol,      // control symbol ("\~", "\{", "\*", "\'" without two hex digits), or a lone "\" at the end
  Hex,         // "\'hh"
  Uni,         // "\uN" and its fallback characters
  Bin,         // "\binN" and its data
  Text,        // a run of bytes that are none of the above
  Newlines,    // a run of CR and LF
  Blanks       // blanks between "{" and the destination that the group is ("{ \fonttbl")
};

enum class LexFault : std::uint8_t {
  None,
  Depth,  // an Open beyond Limits::maxDepth
  Bin     // a "\bin" with a negative length, beyond Limits::maxBin or beyond the data (its data is cut to what there is)
};

struct Lexeme {
  LexKind kind = LexKind::End;
  LexFault fault = LexFault::None;
  std::ptrdiff_t begin = 0, end = 0;  // the bytes it was read from
  // Word, Uni and Bin: the letters are [begin + 1, begin + 1 + nameLen), the
  // parameter text [paramBegin, paramEnd), wordEnd after the delimiting blank
  // (where the fallback characters or the binary data begin).
  std::uint8_t nameLen = 0;
  bool hasParam = false;
  bool blank = false;
  std::int32_t param = 0;  // Hex: the byte
  std::ptrdiff_t paramBegin = 0, paramEnd = 0, wordEnd = 0;
  std::uint8_t lack = 0;  // Uni: fallback characters its "\uc" asked for and it does not have

  std::string_view name(const char* data) const {
    return (kind == LexKind::Word || kind == LexKind::Uni || kind == LexKind::Bin)
               ? std::string_view(data + begin + 1, nameLen)
               : std::string_view();
  }
  std::string_view bytes(const char* data) const { return std::string_view(data + begin, std::size_t(end - begin)); }
};

class Lexer {
 public:
  Lexer(const char* data, std::ptrdiff_t size, const Limits& limits = Limits(), std::ptrdiff_t start = 0);

  Lexeme Next();
  std::ptrdiff_t Pos() const { return i_; }
  bool AtEnd() const { return i_ >= n_; }
  // Open groups; the "\uc" value in force (0 to 8, 1 at the start).
  int Depth() const { return depth_; }
  int UnicodeSkip() const { return uc_.back(); }
  // Goes on at `pos` in the same group.
  void Seek(std::ptrdiff_t pos);
  // Goes on at `pos`, which the caller found after the closing brace of the
  // group it is in: that group is left.
  void LeaveGroup(std::ptrdiff_t pos);

 private:
  void ReadWord(Lexeme& x);
  bool OpensDestination(std::ptrdiff_t j) const;

  const char* d_;
  std::ptrdiff_t n_;
  Limits limits_;
  std::ptrdiff_t i_;
  int depth_ = 0;
  bool afterOpen_ = false;
  std::vector<int> uc_{1};
};

// Position after the group that the bytes from `from` are in, `depth` groups
// deep (0 when `from` is the group's own "{"), or -1 when it does not close.
// Escaped braces and the data of "\bin" open or close nothing.
std::ptrdiff_t GroupEnd(const char* data, std::ptrdiff_t size, std::ptrdiff_t from, int depth);

}  // namespace rtf
