#pragma once
// The "ANSI" code page of the formats this program exchanges: always
// Windows-1252, whatever the host. The five bytes that 1252 leaves undefined
// map to the C1 controls of the same value, so every byte round-trips.
#include <QByteArray>
#include <QString>

namespace Cp1252 {
// Bytes to text: every byte maps to exactly one character.
QString toUnicode(const QByteArray& bytes);
// Text to bytes: a character outside Windows-1252 becomes '?'.
QByteArray fromUnicode(const QString& text);
// One character; false when it has no 1252 byte.
bool encodeChar(QChar c, char& out);
QChar decodeByte(unsigned char b);
}  // namespace Cp1252
