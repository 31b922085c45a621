#pragma once
// The ".txm" document file: a 32-byte header (version 23, the four margins,
// page height and width in twips, paper size 0, two reserved bytes; all
// little-endian) followed by the document, which is RTF.
#include <QByteArray>
#include <QString>

namespace txm {

constexpr int kVersionWithPage = 23;
constexpr int kHeaderSize = 32;

// The page comes from the RTF's \paperw, \paperh and margins; what it does
// not give is A4 with 1440-twip margins.
QByteArray Wrap(const QByteArray& rtf);
// The Base64 text of Wrap(rtf), as a definition file's DocData carries it.
QString DocData(const QByteArray& rtf);

}  // namespace txm
