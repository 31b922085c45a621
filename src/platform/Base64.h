#pragma once
// Base64 text as the formats use it: text goes through the Windows-1252
// code page, the standard alphabet with '=' padding, CR LF after every 76
// output characters. Decoding skips every character outside the alphabet.
#include <QByteArray>
#include <QString>

QString EncodeBase64(const QByteArray& bytes);
QByteArray DecodeBase64(const QString& text);
// Whether the text is Base64 as a file may carry it: the standard alphabet in
// groups of four, "=" only to pad the last group, line breaks and blanks only
// between groups. An empty text (no bytes) is valid.
bool IsValidBase64(const QString& text);
QString EncodeString(const QString& text);
QString DecodeString(const QString& text);
