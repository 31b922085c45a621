#pragma once
// The code pages an RTF document may declare for its "\'hh" characters:
// through "\ansicpg" (or the character set word "\ansi", "\mac", "\pc",
// "\pca") for the whole document, or through a font's "\fcharset" for the
// text in that font. The East Asian ones write most characters as two bytes,
// a lead byte and a trail byte.
#include <QChar>

namespace rtf {

// A code page number that this reader knows: 1252 (the default), 874,
// 1250 to 1258, the double-byte 932, 936, 949 and 950, and those of the Mac
// and PC character sets (10000, 437, 850). Others fall back to 1252.
int KnownCodePage(int codePage);
// The code page of a font character set; 0 for "the document's own"
// (ANSI, default, symbol and sets this reader does not know).
int CodePageOfCharset(int charset);

bool IsDoubleByte(int codePage);
// A byte that begins a two-byte character, and one that may end it.
bool IsLeadByte(int codePage, unsigned char b);
bool IsTrailByte(int codePage, unsigned char b);

QChar DecodeByte(int codePage, unsigned char b);
// The character of a lead and a trail byte; U+FFFD for a pair the code
// page leaves unassigned.
QChar DecodePair(int codePage, unsigned char lead, unsigned char trail);
// False when the character has no single byte in the code page.
bool EncodeChar(int codePage, QChar c, unsigned char& out);
// The bytes of the character in the code page (1 or 2), 0 when it has none.
int EncodeBytes(int codePage, QChar c, unsigned char out[2]);

}  // namespace rtf
