// The one RTF reader: inputs and the lexemes they are cut into, the bounds
// that stop hostile documents, the end of a group, the escape helpers and
// the control-word table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtf/RtfEscapes.h"
#include "platform/rtf/RtfLexer.h"
#include "platform/rtf/RtfWords.h"

namespace {

using rtf::LexFault;
using rtf::LexKind;

// Maps each LexKind to the short label used in the expected strings below, so EmptyGroup prints as
// "Empty", Symbol as "Sym" and Newlines as "Nl"; the trailing "?" is returned only for a value
// that none of the cases name.
const char* KindName(LexKind k) {
  switch (k) {
    case LexKind::End: return "End";
    case LexKind::Open: return "Open";
    case LexKind::Close: return "Close";
    case LexKind::EmptyGroup: return "Empty";
    case LexKind::Word: return "Word";
    case LexKind::Symbol: return "Sym";
    case LexKind::Hex: return "Hex";
    case LexKind::Uni: return "Uni";
    case LexKind::Bin: return "Bin";
    case LexKind::Text: return "Text";
    case LexKind::Newlines: return "Nl";
    case LexKind::Blanks: return "Blanks";
  }
  return "?";
}

// Each lexeme as Kind[bytes], with =param for a word that has one, !depth or
// !bin for a fault, and -lack for "\u" short of fallback characters.
std::vector<std::string> Lex(const std::string& in, const rtf::Limits& limits = rtf::Limits()) {
  std::vector<std::string> out;
  // The lexer gets a pointer and a byte count rather than a terminated string, so it reads exactly
  // in.size() bytes.
  rtf::Lexer lx(in.data(), std::ptrdiff_t(in.size()), limits);
  // The guard stops the loop after 1000 lexemes, so a lexer that never returns End cannot hang the
  // test; longer outputs would be cut off, and every case here stays far below that.
  for (int guard = 0; guard < 1000; ++guard) {
    const rtf::Lexeme x = lx.Next();
    if (x.kind == LexKind::End) break;
    // bytes() gives the lexeme's own span of the input, so the label shows the raw source text,
    // including a delimiting blank, e.g. "\\ansi " becomes "Word[\\ansi ]".
    std::string s = std::string(KindName(x.kind)) + "[" + std::string(x.bytes(in.data())) + "]";
    // A hex escape prints its value whether or not hasParam is set, so "\\'e9" gives
    // "Hex[\\'e9]=233".
    if (x.hasParam || x.kind == LexKind::Hex) s += "=" + std::to_string(x.param);
    if (x.lack) s += "-" + std::to_string(x.lack);
    if (x.fault == LexFault::Depth) s += "!depth";
    if (x.fault == LexFault::Bin) s += "!bin";
    out.push_back(s);
  }
  return out;
}

using V = std::vector<std::string>;

// Each row gives an input and the exact lexemes it must be cut into. The input is reproduced by
// the lexemes' bytes with nothing lost.
TEST(RtfLexer, InputsAndTheirLexemes) {
  struct Case {
    const char* what;
    std::string in;
    V want;
  };
  const std::vector<Case> cases = {
      {"words, delimiting blank, text", "{\\rtf1\\ansi Hello}",
       {"Open[{]", "Word[\\rtf1]=1", "Word[\\ansi ]", "Text[Hello]", "Close[}]"}},
      {"negative parameter", "\\li-120 x", {"Word[\\li-120 ]=-120", "Text[x]"}},
      {"a hyphen without digits is text", "\\b-x", {"Word[\\b]", "Text[-x]"}},
      {"only the first blank delimits", "\\b  x", {"Word[\\b ]", "Text[ x]"}},
      {"control symbols", "\\~\\{\\}\\\\\\*\\-\\_",
       {"Sym[\\~]", "Sym[\\{]", "Sym[\\}]", "Sym[\\\\]", "Sym[\\*]", "Sym[\\-]", "Sym[\\_]"}},
      {"hex escapes in either case", "\\'e9\\'E9a", {"Hex[\\'e9]=233", "Hex[\\'E9]=233", "Text[a]"}},
      {"hex escape cut by the end of input", "a\\'e", {"Text[a]", "Sym[\\']", "Text[e]"}},
      {"hex escape with nothing after it", "\\'", {"Sym[\\']"}},
      {"hex escape with a wrong digit", "\\'g0", {"Sym[\\']", "Text[g0]"}},
      {"lone trailing backslash", "ab\\", {"Text[ab]", "Sym[\\]"}},
      {"line breaks between tokens", "a\r\n\r\nb", {"Text[a]", "Nl[\r\n\r\n]", "Text[b]"}},
      {"empty group", "x{}y", {"Text[x]", "Empty[{}]", "Text[y]"}},
      {"blank before a destination", "{ \\fonttbl}", {"Open[{]", "Blanks[ ]", "Word[\\fonttbl]", "Close[}]"}},
      {"blanks before a starred group", "{  \\*\\foo}",
       {"Open[{]", "Blanks[  ]", "Sym[\\*]", "Word[\\foo]", "Close[}]"}},
      {"a blank before a formatting word is text", "{ \\b x}",
       {"Open[{]", "Text[ ]", "Word[\\b ]", "Text[x]", "Close[}]"}},
      {"a blank in the body before a destination is text", "a \\fonttbl", {"Text[a ]", "Word[\\fonttbl]"}},
      {"word names stop at 32 letters", "\\" + std::string(33, 'a'),
       {"Word[\\" + std::string(32, 'a') + "]", "Text[a]"}},
      {"parameters stop at 10 digits", "\\f12345678901", {"Word[\\f1234567890]=1234567890", "Text[1]"}},
      {"parameters saturate", "\\f9999999999 \\f-9999999999",
       {"Word[\\f9999999999 ]=2147483647", "Word[\\f-9999999999]=-2147483648"}},
      // Unicode characters and their fallback.
      {"\\u takes one fallback character by default", "\\u8364?x", {"Uni[\\u8364?]=8364", "Text[x]"}},
      {"negative \\u", "\\u-10179 ?x", {"Uni[\\u-10179 ?]=-10179", "Text[x]"}},
      {"a hex escape is one fallback character", "\\u8364\\'80x", {"Uni[\\u8364\\'80]=8364", "Text[x]"}},
      {"\\uc changes inside groups and is restored after them",
       "{\\uc2\\u8364 ab{\\uc0\\u8364 c}\\u8364 de}",
       {"Open[{]", "Word[\\uc2]=2", "Uni[\\u8364 ab]=8364", "Open[{]", "Word[\\uc0]=0", "Uni[\\u8364 ]=8364",
        "Text[c]", "Close[}]", "Uni[\\u8364 de]=8364", "Close[}]"}},
      {"fallback cut by a group or a control word", "{\\uc2\\u8364 a}\\u8364\\par",
       {"Open[{]", "Word[\\uc2]=2", "Uni[\\u8364 a]=8364-1", "Close[}]", "Uni[\\u8364]=8364-1", "Word[\\par]"}},
      {"\\u without a number is a word", "\\u x", {"Word[\\u ]", "Text[x]"}},
      // Binary data.
      {"\\bin takes its data whole", "{\\bin3 {}\\x}", {"Open[{]", "Bin[\\bin3 {}\\]=3", "Text[x]", "Close[}]"}},
      {"\\bin longer than the data", "\\bin10 ab", {"Bin[\\bin10 ab]=10!bin"}},
      {"negative \\bin", "\\bin-1 a", {"Bin[\\bin-1 ]=-1!bin", "Text[a]"}},
      {"\\bin without a number is a word", "\\bin x", {"Word[\\bin ]", "Text[x]"}},
  };
  // Each case's whole lexeme list is compared at once, and c.what names the row that differs.
  for (const Case& c : cases) EXPECT_EQ(Lex(c.in), c.want) << c.what;
}

TEST(RtfLexer, Bounds) {
  // maxDepth 2 and maxBin 2 are small enough that a few bytes of input cross each bound.
  rtf::Limits small;
  small.maxDepth = 2;
  small.maxBin = 2;
  // The third "{" goes past depth 2. It is still returned as Open, carrying a Depth fault, and
  // reading carries on into "a".
  EXPECT_EQ(Lex("{{{a", small), (V{"Open[{]", "Open[{]", "Open[{]!depth", "Text[a]"}));
  // Empty groups and closed groups do not count.
  EXPECT_EQ(Lex("{{{}}{x}}", small),
            (V{"Open[{]", "Open[{]", "Empty[{}]", "Close[}]", "Open[{]", "Text[x]", "Close[}]", "Close[}]"}));
  // "\\bin3" asks for more than maxBin 2 bytes. It is faulted, yet its three bytes are still
  // consumed as data. "\\bin2" sits exactly at the bound and passes.
  EXPECT_EQ(Lex("\\bin3 abc\\bin2 de", small), (V{"Bin[\\bin3 abc]=3!bin", "Bin[\\bin2 de]=2"}));

  // Far more groups than the bound: each one beyond it is reported, and
  // reading goes on in linear time.
  const std::string deep(100000, '{');
  // This lexer uses the default Limits. The expected count below implies that the first 1000 opens
  // are allowed and that each later one is faulted.
  rtf::Lexer lx(deep.data(), std::ptrdiff_t(deep.size()));
  int faults = 0;
  for (rtf::Lexeme x = lx.Next(); x.kind != LexKind::End; x = lx.Next()) faults += x.fault == LexFault::Depth;
  EXPECT_EQ(faults, 100000 - 1000);

  // More closing braces than opening ones leave the \uc value at its start.
  rtf::Lexer ex("}}\\uc3", 6);
  ex.Next();
  ex.Next();
  EXPECT_EQ(ex.Depth(), 0);
  ex.Next();
  EXPECT_EQ(ex.UnicodeSkip(), 3);
}

TEST(RtfLexer, UcIsClampedAndLeavingAGroupRestoresIt) {
  const std::string in = "{\\uc20{\\uc0 x}y}z";
  rtf::Lexer lx(in.data(), std::ptrdiff_t(in.size()));
  lx.Next();  // {
  lx.Next();  // \uc20
  EXPECT_EQ(lx.UnicodeSkip(), 8);
  lx.Next();  // {
  lx.Next();  // \uc0
  EXPECT_EQ(lx.UnicodeSkip(), 0);
  // A reader that passed over the rest of the inner group itself.
  lx.LeaveGroup(std::ptrdiff_t(in.find('y')));
  // LeaveGroup was handed the offset of 'y'. The depth falls back from 2 to 1, and the skip count
  // saved at the inner "{" (8) is restored.
  EXPECT_EQ(lx.Depth(), 1);
  EXPECT_EQ(lx.UnicodeSkip(), 8);
}

// GroupEnd returns the offset one past the brace that closes the group. The depth argument gives
// how many groups are already open at from. It returns -1 when the input ends first.
TEST(RtfLexer, GroupEnd) {
  struct Case {
    const char* what;
    std::string in;
    std::ptrdiff_t from;
    int depth;
    std::ptrdiff_t want;
  };
  const Case cases[] = {
      {"nested groups and escaped braces", "{a{b}\\}c}x", 0, 0, 9},
      {"from inside the group", "a}b", 0, 1, 2},
      {"the data of \\bin holds no braces", "{\\bin1 }}x", 0, 0, 9},
      {"an empty group on its own", "{}x", 0, 0, 2},
      {"an empty group inside", "{{}}x", 0, 0, 4},
      {"a group that does not close", "{ab{c}", 0, 0, -1},
      {"a hex escape is no brace", "{\\'7b}x", 0, 0, 6},
  };
  // Worked example: in "{a{b}\\}c}x" the escaped brace at offset 6 is skipped. The real close sits
  // at offset 8, so the result is 9. In "{\\bin1 }}x" the "}" at offset 7 is binary data, and the
  // close is the next one.
  for (const Case& c : cases)
    EXPECT_EQ(rtf::GroupEnd(c.in.data(), std::ptrdiff_t(c.in.size()), c.from, c.depth), c.want) << c.what;
  // Deeper than the readers' bound: still found.
  const std::string deep = std::string(5000, '{') + std::string(5000, '}') + "x";
  // 5000 opens and 5000 closes: the last close is at offset 9999, so the result is 10000. GroupEnd
  // applies no depth bound.
  EXPECT_EQ(rtf::GroupEnd(deep.data(), std::ptrdiff_t(deep.size()), 0, 0), 10000);
}

// HexPairValue gives 0..255 for two hex digits in either case and -1 otherwise. It also accepts
// char16_t. On a platform where char is signed, char(0xE9) is negative and is rejected.
TEST(RtfEscapes, HexNumbersAndUnicodeUnits) {
  EXPECT_EQ(rtf::HexPairValue('e', '9'), 0xE9);
  EXPECT_EQ(rtf::HexPairValue('F', 'f'), 0xFF);
  EXPECT_EQ(rtf::HexPairValue('0', '0'), 0);
  EXPECT_EQ(rtf::HexPairValue('g', '0'), -1);
  EXPECT_EQ(rtf::HexPairValue('0', ' '), -1);
  EXPECT_EQ(rtf::HexPairValue(u'\u00e9', '0'), -1);
  EXPECT_EQ(rtf::HexPairValue(char(0xE9), '0'), -1);  // a byte above 127 read as a signed char
  // HexDigits splits a byte into hi and lo digit characters, in upper or lower case as the flag
  // asks.
  EXPECT_EQ(rtf::HexDigits(0xE9, true).hi, 'E');
  EXPECT_EQ(rtf::HexDigits(0xE9, false).hi, 'e');
  EXPECT_EQ(rtf::HexDigits(0x0A, true).lo, 'A');

  const std::u16string t = u"u-10179 x";
  // ReadParam starts at index 1, just after 'u'. It reads the sign and digits of "-10179" and
  // stops at the blank at index 7.
  const rtf::ParamRead r = rtf::ReadParam(t.data(), std::ptrdiff_t(t.size()), 1);
  EXPECT_TRUE(r.any);
  EXPECT_EQ(r.value, -10179);
  EXPECT_EQ(r.end, 7);
  // Starting on the blank, no digit is read, so any is false and end stays at the start index.
  const rtf::ParamRead none = rtf::ReadParam(t.data(), std::ptrdiff_t(t.size()), 7);
  EXPECT_FALSE(none.any);
  EXPECT_EQ(none.end, 7);

  EXPECT_EQ(rtf::UnicodeUnit(8364), u'\u20ac');
  // Negative values wrap by 65536: -10179 + 65536 = 55357 = 0xD83D. -1 becomes 0xFFFF, and 65537
  // becomes 1, so the value is kept modulo 65536.
  EXPECT_EQ(rtf::UnicodeUnit(-10179), char16_t(0xD83D));
  EXPECT_EQ(rtf::UnicodeUnit(-1), char16_t(0xFFFF));
  EXPECT_EQ(rtf::UnicodeUnit(65537), char16_t(1));
}

TEST(RtfWords, OneSortedTable) {
  const rtf::WordInfo* t = rtf::WordTable();
  // Names must rise strictly in byte order, which also rules out duplicate rows.
  for (int i = 1; i < rtf::WordTableSize(); ++i)
    EXPECT_LT(std::string(t[i - 1].name), std::string(t[i].name)) << "row " << i;
  // FindWord must return the row's own address, not an equal copy.
  for (int i = 0; i < rtf::WordTableSize(); ++i) EXPECT_EQ(rtf::FindWord(t[i].name), &t[i]) << t[i].name;

  // ClassifyWord matches names exactly, so "PAR" falls to wOther.
  EXPECT_EQ(rtf::ClassifyWord("par"), rtf::wPar);
  EXPECT_EQ(rtf::ClassifyWord("PAR"), rtf::wOther);  // names are case-sensitive
  EXPECT_EQ(rtf::ClassifyWord("header"), rtf::wStory);
  EXPECT_EQ(rtf::ClassifyWord("themedata"), rtf::wSkipDest);
  EXPECT_EQ(rtf::FindWord("xyz"), nullptr);
  EXPECT_EQ(rtf::FindWord(""), nullptr);
  for (const char* d : {"fonttbl", "field", "fldinst", "fldrslt", "header", "pn", "pntext", "shppict"})
    EXPECT_TRUE(rtf::HasWordFlag(d, rtf::kDestination)) << d;
  for (const char* w : {"b", "par", "pict2"}) EXPECT_FALSE(rtf::HasWordFlag(w, rtf::kDestination)) << w;

  // One row serves both readers.
  const rtf::WordInfo* par = rtf::FindWord("par");
  // The par row carries both a value for one reader and flags for the other; valueProc is checked
  // as a bare number.
  EXPECT_EQ(par->value, rtf::vaSaveRun);
  EXPECT_EQ(par->valueProc, 18);
  EXPECT_TRUE(par->flags & rtf::kStartsBody);
  const rtf::WordInfo* cf = rtf::FindWord("cf");
  EXPECT_EQ(cf->value, rtf::vaSaveChange);
  EXPECT_TRUE(cf->flags & rtf::kColorNumber);
  // footnote is in the table but has no value action.
  EXPECT_EQ(rtf::FindWord("footnote")->value, rtf::vaNone);  // read by the text control only
}

}  // namespace
