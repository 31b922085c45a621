#pragma once
// The one table of RTF control words this program knows: how the text
// control reads each one (a code, and whether it names a destination, a
// head group, a hidden group, a document-wide setting, the start of the
// body, or a font, colour or style number), and what the template engine
// does with it in a value that is itself RTF.
#include <cstdint>
#include <string_view>

namespace rtf {

// Control words the document model acts upon, classified once when a token
// is made so that walking a document compares no names.
enum WordCode : std::uint8_t {
  wOther = 0,
  wPar, wSect, wCell, wNestCell, wTab, wLine, wPage,
  wEmdash, wEndash, wBullet, wLquote, wRquote, wLdblquote, wRdblquote, wEmspace, wEnspace, wQmspace,
  wPard, wIntbl, wItap, wLs, wTrowd, wRow, wNestRow, wF, wPlain,
  wPn, wListtext, wPntext, wFldinst, wField, wFldrslt,
  wStory,    // a header or footer
  wSkipDest  // a destination whose content is not document text
};

enum WordFlag : std::uint16_t {
  // Opens a group that is not document text: blanks between its "{" and the
  // word are no text either.
  kDestination = 1 << 0,
  // A group of a document's head, left out when its body goes into another
  // document.
  kHeadGroup = 1 << 1,
  // A group whose content is not shown.
  kHidden = 1 << 2,
  // A document-wide setting, left out when the body goes elsewhere.
  kDocWord = 1 << 3,
  // Begins the body when it stands at the document's top level.
  kStartsBody = 1 << 4,
  // Its parameter is a font, colour or style (or list) number.
  kFontNumber = 1 << 5,
  kColorNumber = 1 << 6,
  kStyleNumber = 1 << 7,
};

// What the merge of an RTF value into a template does with the word (the
// order is the template engine's own).
enum ValueAction : std::int8_t {
  vaNone = -1,  // not in the value table: dropped
  vaSkip = 0,
  vaSave,
  vaSaveChange,
  vaSaveRun,
  vaSkipRun,
  vaSkipBlock,
  vaSaveBlock,
  vaReadBlockRun,
  vaSkipInTable
};

struct WordInfo {
  const char* name;  // without the backslash, as written (names are case-sensitive)
  WordCode code;
  std::uint16_t flags;
  ValueAction value;
  std::uint8_t valueProc;  // the handling within the value action, 0 when it has none
};

// The row of a control word (name without the backslash), null when the
// table does not have it.
const WordInfo* FindWord(std::string_view name);
// All rows, sorted by name in byte order.
const WordInfo* WordTable();
int WordTableSize();

inline WordCode ClassifyWord(std::string_view name) {
  const WordInfo* w = FindWord(name);
  return w ? w->code : wOther;
}
inline bool HasWordFlag(std::string_view name, std::uint16_t flag) {
  const WordInfo* w = FindWord(name);
  return w && (w->flags & flag) != 0;
}

}  // namespace rtf
