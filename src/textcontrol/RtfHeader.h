#pragma once
// What the head of an RTF document says: its fonts, colours and page, and
// where its body starts; and the pieces needed to build documents and to
// carry the body of one document into another.
#include <QString>
#include <map>
#include <span>
#include <vector>

#include "textcontrol/RtfDocument.h"

namespace rtf {

struct FontInfo {
  QString name;
  int charset = 0;
};

struct HeaderInfo {
  std::map<int, FontInfo> fonts;
  std::vector<int> colors;  // 0xRRGGBB, -1 for the automatic colour
  int deff = 0;
  int uc = 1;
  int ansicpg = 1252;      // code page of "\'hh" outside fonts that say another: "\ansicpg", else the character set's
  int scanEnd = 0;         // the last token looked at
  int fontTblClose = -1;   // the closing brace of "\fonttbl"
  int colorTblClose = -1;  // the closing brace of "\colortbl"
  int tablesAt = 1;        // where a missing font table goes
  int bodyStart = 1;       // first token of the body
  int page[6] = {0, 0, 0, 0, 0, 0};  // paperw paperh margl margt margr margb
  int pageTok[6] = {-1, -1, -1, -1, -1, -1};
};

HeaderInfo ParseHeader(std::span<const Token> tokens);
// Adds to `h.fonts` the entries of a font table held by `tokens` (whole
// groups, as "{\f3\fnil Arial;}").
void ParseFontEntries(std::span<const Token> tokens, HeaderInfo& h);
// The code page of a character set word ("ansi", "mac", "pc", "pca"), 0 for
// any other word.
int CharsetWordCodePage(std::string_view word);
// The code page of "\'hh" in text of font `font`.
int FontCodePage(const HeaderInfo& h, int font);
// The code page new text is written for: the document's when no font
// says another, 0 (Unicode with Windows-1252 fallback) when one does.
int InsertCodePage(const HeaderInfo& h);

// The code pages of the Mac and PC character sets (10000, 437, 850).
bool IsMacOrPcCodePage(int codePage);
// Rewrites a document in the Mac or a PC character set as a Windows-1252
// document with the same text: "\ansi\ansicpg1252" in its head, its
// characters as Windows-1252 bytes and those that 1252 lacks as "\uN"; fonts
// of another character set and symbol fonts keep their bytes. False, and
// the tokens left alone, for a document in any other code page.
bool RecodeToWindows1252(TokenList& tokens);

// A new document holding `text` in one paragraph per line.
TokenList SkeletonTokens(const QString& text);

// The body of a document, ready to be put inside a group of another one:
// its head left out, its fonts and colours renumbered through the maps, its
// style and list references dropped, its last paragraph mark taken off.
// Its characters are written for `targetCodePage` (as TextTokens does) when
// the two documents' code pages differ.
TokenList ExtractBody(const TokenList& tokens, const HeaderInfo& header, const std::map<int, int>& fontMap,
                      const std::vector<int>& colorMap, bool& hasTable, int targetCodePage = 1252);

// Colours: 0x00BBGGRR (the component's colour values) and 0xRRGGBB.
int RgbToColor(int rgb);
int ColorToRgb(int color);
// 2 (symbol) for the picture fonts, 0 otherwise.
int CharsetForFont(const QString& name);

}  // namespace rtf
