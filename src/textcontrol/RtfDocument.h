#pragma once
// An RTF document kept as the flat list of its tokens. Every token carries the
// exact bytes it was read from, so writing the list back gives the file it
// came from byte for byte; edits replace, insert or remove tokens and leave
// every other byte alone.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtf/RtfLexer.h"
#include "platform/rtf/RtfWords.h"

namespace rtf {

enum class TokType : std::uint8_t {
  Open,    // "{"
  Close,   // "}"
  Word,    // control word, e.g. "\b0 " (the delimiting blank belongs to it)
  Symbol,  // control symbol, e.g. "\~", "\{", "\*"
  Hex,     // "\'hh", param = the byte
  Uni,     // "\uN" with its fallback characters, param = the UTF-16 unit
  Text,    // literal bytes and "\'hh" escapes (one character each)
  Space,   // bytes that mean nothing: CR and LF between tokens, empty groups "{}",
           // blanks between "{" and the destination that the group is
  Bin      // "\binN" followed by its N raw bytes
};

struct Token {
  std::string raw;
  std::int32_t param = 0;
  TokType type = TokType::Text;
  std::uint8_t nameLen = 0;  // letters of a control word after the backslash
  bool hasParam = false;
  WordCode code = wOther;
  std::uint8_t lack = 0;  // "\uN": fallback characters its "\uc" asked for and it does not have
  int tag = 0;  // id of the field or table that starts at this token

  std::string_view name() const {
    return (type == TokType::Word || type == TokType::Uni || type == TokType::Bin)
               ? std::string_view(raw.data() + 1, nameLen)
               : std::string_view();
  }
  bool isWord(std::string_view n) const { return type == TokType::Word && name() == n; }
  // The character of a control symbol ("\~" gives '~'), 0 otherwise.
  char symbol() const { return type == TokType::Symbol && raw.size() >= 2 ? raw[1] : 0; }
};

using TokenList = std::vector<Token>;

// The bytes of a text token: a byte as itself, or the four bytes of "\'hh".
inline int TextCharLen(const std::string& raw, std::size_t off) { return raw[off] == '\\' ? 4 : 1; }
unsigned char TextCharByte(const std::string& raw, std::size_t off);
// The character of a text token at `off` read in `codePage`: returns how
// many bytes of the token it takes (one byte, or a lead and a trail byte in
// a double-byte code page) and gives the character in `ch`.
int TextCharAt(const std::string& raw, std::size_t off, int codePage, char16_t& ch);
// The characters of a text token read in `codePage`.
QString TextChars(const std::string& raw, int codePage);

class RtfError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Splits the bytes into tokens. Throws RtfError when a bound is exceeded.
TokenList Tokenize(const QByteArray& data, const Limits& limits = Limits());
QByteArray Serialize(const TokenList& tokens);

// Builders of new tokens.
Token MakeOpen();
Token MakeClose();
// "\name" or "\nameN", with a delimiting blank when `blank` is set.
Token MakeWord(std::string_view name, bool withParam = false, int param = 0, bool blank = false);
Token MakeText(std::string bytes);
// The tokens that write `text` into a document whose code page is
// `codePage`: ASCII as itself; in a Windows-1252 document its characters as
// "\'hh"; any other character as "\uN" with its bytes in the code page (or
// an ASCII look-alike: "[X]" and "[ ]" for the ballot boxes, "?" for the
// rest) as fallback, in a group that says how many ("\uc1", "\uc2" for a
// lead and a trail byte, "\uc3" for "[X]"); backslash and braces
// escaped, CR LF / CR / LF as "\par", TAB as "\tab". With literalBackslash
// a backslash is written as "\u92?" instead of "\\": any reader shows it,
// but the template engine, whose field delimiter is "\\", never takes it
// for one.
TokenList TextTokens(const QString& text, int codePage = 1252, bool literalBackslash = false);
// Number of document characters that TextTokens(text) produces.
int TextCharCount(const QString& text);

// Makes `a` and `b` read back as the same tokens once they stand next to
// each other: a control word (or "\uN" without fallback) that would run into
// the text at `b` gets its delimiting blank, and a "\uN" short of fallback
// characters gets "?" so that `b` is not taken as its fallback.
void FixSeam(Token& a, const Token& b);
// Applies FixSeam between the neighbours of a new list (never to a whole
// document: seams that were there when it was read are left alone).
void FixSeams(TokenList& tokens);

}  // namespace rtf
