#pragma once
// A display model of an RTF document: what a reader expects to see of a
// merged document (character and paragraph formats, tables, lists, page
// breaks, PNG and JPEG pictures, a sized placeholder for metafiles). It is
// built from the token list and never written back.
#include <QTextDocument>

#include "textcontrol/RtfDocument.h"

namespace rtf {

struct ViewLimits {
  qint64 maxPictureBytes = 32LL * 1024 * 1024;  // encoded bytes of one picture
  int maxPictureSide = 8000;                    // pixels per side, decoded
  qint64 maxPixels = 32LL * 1024 * 1024;         // decoded pixels of all the pictures together
  qint64 maxChars = 4LL * 1024 * 1024;           // characters shown
  // Characters of one table cell: Qt lays out a cell that grows past some
  // millions of pixels in height (a long text in a narrow column) in a time
  // that no longer ends.
  qint64 maxCellChars = 200000;
  int maxBlocks = 200000;                        // paragraphs, pictures and table cells shown
};

// Fills `doc` (cleared first). `zoom` is in percent.
void BuildViewDocument(const TokenList& tokens, QTextDocument& doc, int zoom = 100,
                       const ViewLimits& limits = ViewLimits());

}  // namespace rtf
