#pragma once
// The single-byte Windows code pages an RTF document may declare for its
// "\'hh" characters: through "\ansicpg" for the whole document, or through a
// font's "\fcharset" for the text in that font.
#include <QChar>

namespace rtf {

// A code page number that this reader knows: 1252 (the default), 874 and
// 1250 to 1258. Others fall back to 1252.
int KnownCodePage(int codePage);
// The code page of a font character set; 0 for "the document's own"
// (ANSI, default, symbol and sets this reader does not know).
int CodePageOfCharset(int charset);

QChar DecodeByte(int codePage, unsigned char b);
// False when the character has no byte in the code page.
bool EncodeChar(int codePage, QChar c, unsigned char& out);

}  // namespace rtf
