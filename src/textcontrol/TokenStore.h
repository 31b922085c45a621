#pragma once
// The token list of an open document, kept with a gap where the last edit
// happened: edits that follow one another through the document (a merge
// fills its fields from the first to the last) move only the tokens between
// two edits, not the whole rest of the document.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "textcontrol/RtfDocument.h"

namespace rtf {

class TokenStore {
 public:
  TokenStore() = default;
  explicit TokenStore(TokenList tokens) : FBuf(std::move(tokens)) {}

  std::size_t size() const { return FBuf.size() - FGapLen; }
  bool empty() const { return size() == 0; }
  Token& operator[](std::size_t i) { return FBuf[i < FGapStart ? i : i + FGapLen]; }
  const Token& operator[](std::size_t i) const { return FBuf[i < FGapStart ? i : i + FGapLen]; }
  Token& back() { return (*this)[size() - 1]; }

  void Insert(std::size_t at, TokenList tokens) {
    if (tokens.empty()) return;
    MoveGap(at);
    if (FGapLen < tokens.size()) Grow(tokens.size());
    for (Token& t : tokens) FBuf[FGapStart++] = std::move(t);
    FGapLen -= tokens.size();
  }
  void Insert(std::size_t at, Token token) {
    TokenList one;
    one.push_back(std::move(token));
    Insert(at, std::move(one));
  }
  void Erase(std::size_t from, std::size_t to) {
    if (to <= from) return;
    MoveGap(from);
    for (std::size_t k = FGapStart + FGapLen; k < FGapStart + FGapLen + (to - from); ++k) FBuf[k] = Token();
    FGapLen += to - from;
  }

  // The tokens as one list (the gap closed).
  const TokenList& Flat() {
    MoveGap(size());
    FBuf.resize(size());
    FGapLen = 0;
    return FBuf;
  }
  TokenList Take() {
    Flat();
    FGapStart = 0;
    return std::move(FBuf);
  }

 private:
  void MoveGap(std::size_t at) {
    at = std::min(at, size());
    if (FGapLen == 0) {
      FGapStart = at;
      return;
    }
    if (at < FGapStart) {
      std::move_backward(FBuf.begin() + std::ptrdiff_t(at), FBuf.begin() + std::ptrdiff_t(FGapStart),
                         FBuf.begin() + std::ptrdiff_t(FGapStart + FGapLen));
    } else if (at > FGapStart) {
      std::move(FBuf.begin() + std::ptrdiff_t(FGapStart + FGapLen), FBuf.begin() + std::ptrdiff_t(at + FGapLen),
                FBuf.begin() + std::ptrdiff_t(FGapStart));
    }
    FGapStart = at;
  }
  void Grow(std::size_t need) {
    const std::size_t more = std::max<std::size_t>(need - FGapLen, size() / 8 + 256);
    FBuf.insert(FBuf.begin() + std::ptrdiff_t(FGapStart), more, Token());
    FGapLen += more;
  }

  TokenList FBuf;
  std::size_t FGapStart = 0;  // where the gap begins (a token index)
  std::size_t FGapLen = 0;
};

}  // namespace rtf
