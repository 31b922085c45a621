#pragma once
// A ".txm" document file made from an RTF template (the header's layout is
// platform/TxmFile.h).
#include <QByteArray>
#include <QString>

#include "platform/TxmFile.h"

namespace txm {

// The header with the page block, then the RTF. The page comes from the
// RTF's \paperw, \paperh and margins; what it does not give is the text
// control's page of a document that gives none.
QByteArray Wrap(const QByteArray& rtf);
// The Base64 text of Wrap(rtf), as a definition file's DocData carries it.
QString DocData(const QByteArray& rtf);

}  // namespace txm
