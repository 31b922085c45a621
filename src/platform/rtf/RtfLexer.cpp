#include "platform/rtf/RtfLexer.h"

#include <algorithm>

#include "platform/rtf/RtfEscapes.h"
#include "platform/rtf/RtfWords.h"

namespace rtf {

Lexer::Lexer(const char* data, std::ptrdiff_t size, const Limits& limits, std::ptrdiff_t start)
    : d_(data), n_(size), limits_(limits), i_(std::clamp<std::ptrdiff_t>(start, 0, size)) {}

void Lexer::Seek(std::ptrdiff_t pos) {
  i_ = std::clamp<std::ptrdiff_t>(pos, 0, n_);
  // Blanks at a sought position do not follow a "{", so they must not become a Blanks lexeme.
  afterOpen_ = false;
}

void Lexer::LeaveGroup(std::ptrdiff_t pos) {
  Seek(pos);
  // The guard keeps uc_'s base entry, so UnicodeSkip always has a value to read.
  if (depth_ > 0) {
    --depth_;
    uc_.pop_back();
  }
}

// True when the bytes at `j` are "\*" or a control word naming a destination.
bool Lexer::OpensDestination(std::ptrdiff_t j) const {
  if (j + 1 >= n_ || d_[j] != '\\') return false;
  if (d_[j + 1] == '*') return true;
  std::ptrdiff_t k = j + 1;
  while (k < n_ && IsLetter(d_[k]) && k - j - 1 < kMaxWordLetters) ++k;
  if (k == j + 1) return false;
  return HasWordFlag(std::string_view(d_ + j + 1, std::size_t(k - j - 1)), kDestination);
}

// A control word at d_[i_] == '\\' followed by a letter.
void Lexer::ReadWord(Lexeme& x) {
  const std::ptrdiff_t i = i_;
  std::ptrdiff_t j = i + 1;
  while (j < n_ && IsLetter(d_[j]) && j - i - 1 < kMaxWordLetters) ++j;
  x.kind = LexKind::Word;
  // nameLen is at most kMaxWordLetters (32), so it fits in eight bits.
  x.nameLen = std::uint8_t(j - i - 1);
  const ParamRead p = ReadParam(d_, n_, j);
  x.paramBegin = j;
  x.paramEnd = p.end;
  x.hasParam = p.any;
  x.param = p.value;
  j = p.end;
  // Only one blank delimits the word: "\b0  x" leaves " x" as text.
  if (j < n_ && d_[j] == ' ') {
    x.blank = true;
    ++j;
  }
  x.wordEnd = x.end = i_ = j;
}

Lexeme Lexer::Next() {
  Lexeme x;
  x.begin = i_;
  const bool afterOpen = afterOpen_;
  afterOpen_ = false;
  if (i_ >= n_) {
    x.end = i_;
    return x;
  }
  const char* d = d_;
  const std::ptrdiff_t n = n_;
  const char c = d[i_];
  // For "{ \fonttbl", Open is followed by Blanks " " and then the word; blanks before anything
  // else are read as Text.
  if (afterOpen && c == ' ') {
    std::ptrdiff_t j = i_;
    while (j < n && d[j] == ' ') ++j;
    if (OpensDestination(j)) {
      x.kind = LexKind::Blanks;
      x.end = i_ = j;
      return x;
    }
  }
  // "{}" is tested first, so it neither counts a depth nor pushes onto uc_.
  if (c == '{' && i_ + 1 < n && d[i_ + 1] == '}') {
    x.kind = LexKind::EmptyGroup;
    x.end = i_ += 2;
  } else if (c == '{') {
    // Past maxDepth the group is still counted and pushed, so the Close that ends it pops the
    // matching entry.
    if (++depth_ > limits_.maxDepth) x.fault = LexFault::Depth;
    uc_.push_back(uc_.back());
    x.kind = LexKind::Open;
    x.end = ++i_;
    afterOpen_ = true;
  } else if (c == '}') {
    if (depth_ > 0) {
      --depth_;
      uc_.pop_back();
    }
    x.kind = LexKind::Close;
    x.end = ++i_;
  } else if (c == '\r' || c == '\n') {
    std::ptrdiff_t j = i_;
    while (j < n && (d[j] == '\r' || d[j] == '\n')) ++j;
    x.kind = LexKind::Newlines;
    x.end = i_ = j;
  } else if (c == '\\') {
    if (i_ + 1 < n && IsLetter(d[i_ + 1])) {
      ReadWord(x);
      const std::string_view nm = x.name(d);
      if (nm == "bin" && x.hasParam) {
        // The data goes with its word, so that none of its bytes is ever
        // taken for a brace or a control word.
        const std::int64_t len = x.param;
        const std::int64_t room = n - i_;
        // For "\bin5" with 3 bytes left, the fault is Bin and the cursor moves 3; a negative
        // length moves it by 0.
        if (len < 0 || len > limits_.maxBin || len > room) x.fault = LexFault::Bin;
        x.kind = LexKind::Bin;
        x.end = i_ += std::clamp<std::int64_t>(len, 0, room);
      } else if (nm == "uc" && x.hasParam) {
        uc_.back() = std::clamp(x.param, 0, 8);
      } else if (nm == "u" && x.hasParam) {
        // The fallback characters that readers without Unicode show belong
        // to this character.
        x.kind = LexKind::Uni;
        int skip = uc_.back();
        while (skip > 0 && i_ < n) {
          if (d[i_] == '\\' && i_ + 3 < n && d[i_ + 1] == '\'' && HexPairValue(d[i_ + 2], d[i_ + 3]) >= 0) {
            i_ += 4;
          } else if (d[i_] != '\\' && d[i_] != '{' && d[i_] != '}' && d[i_] != '\r' && d[i_] != '\n') {
            ++i_;
          } else {
            break;
          }
          --skip;
        }
        x.lack = std::uint8_t(skip);
        x.end = i_;
      }
    } else if (i_ + 1 < n && d[i_ + 1] == '\'') {
      const int v = i_ + 3 < n ? HexPairValue(d[i_ + 2], d[i_ + 3]) : -1;
      if (v >= 0) {
        x.kind = LexKind::Hex;
        x.param = v;
        x.end = i_ += 4;
      } else {
        x.kind = LexKind::Symbol;
        x.end = i_ += 2;
      }
    } else {
      x.kind = LexKind::Symbol;
      // A lone backslash at the end takes only its own byte.
      x.end = i_ += (i_ + 1 < n ? 2 : 1);
    }
  } else {
    std::ptrdiff_t j = i_;
    while (j < n && d[j] != '\\' && d[j] != '{' && d[j] != '}' && d[j] != '\r' && d[j] != '\n') ++j;
    x.kind = LexKind::Text;
    x.end = i_ = j;
  }
  return x;
}

std::ptrdiff_t GroupEnd(const char* data, std::ptrdiff_t size, std::ptrdiff_t from, int depth) {
  Limits unbounded;
  // Without limits, faults never stop the walk.
  unbounded.maxDepth = INT_MAX;
  unbounded.maxBin = INT64_MAX;
  Lexer lx(data, size, unbounded, from);
  for (;;) {
    const Lexeme x = lx.Next();
    switch (x.kind) {
      case LexKind::End:
        return -1;
      case LexKind::Open:
        ++depth;
        break;
      case LexKind::EmptyGroup:
        // An EmptyGroup at depth 0 means `from` was that "{}" itself.
        if (depth == 0) return x.end;
        break;
      case LexKind::Close:
        if (--depth == 0) return x.end;
        break;
      default:
        break;
    }
  }
}

}  // namespace rtf
