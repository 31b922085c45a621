#pragma once
// The ".txm" document file: the text control's document behind a header of
// this system. Every reader and writer of that header goes through here.
//
//   offset size
//   0      4    version word (32-bit signed); 23 means the page block follows
//   4      24   left, top, right and bottom margin, page height, page width
//                (32-bit signed each, twips)
//   28     2    paper size (16-bit unsigned), written 0 and never used
//   30     2    reserved, written 0 and never read
//   32          the document
//
// All numbers are little-endian. With any other version word the document
// starts at offset 4 and the page is the fixed one of Page's defaults.
#include <QByteArray>
#include <QString>
#include <cstdint>

namespace txm {

// The version word of a file that carries the page block.
inline constexpr int32_t kVersionWithPage = 23;
// Where the document starts in a file with the page block, and in one without.
inline constexpr int kHeaderSize = 32;
inline constexpr int kBareHeaderSize = 4;

// The records as they lie in the file.
#pragma pack(push, 1)
struct FileHeader {
  int32_t lVersion;
};
struct PageBlock {
  int32_t lLeftMargin;
  int32_t lTopMargin;
  int32_t lRightMargin;
  int32_t lBottomMargin;
  int32_t lHeight;
  int32_t lWidth;
  uint16_t nPaperSize;
};
#pragma pack(pop)
static_assert(sizeof(FileHeader) == kBareHeaderSize && sizeof(FileHeader) + sizeof(PageBlock) + 2 == kHeaderSize,
              "file layout of the .txm header");

// The page a header gives. The defaults are the fixed page of a file
// without the page block: 1440-twip margins and 11906 by 16837 twips, the
// page that documents of such files have always been merged on (A4's
// 297 mm are 16837.8 twips, cut to 16837 there), so that they keep their
// layout.
struct Page {
  int LeftMargin = 1440;
  int TopMargin = 1440;
  int RightMargin = 1440;
  int BottomMargin = 1440;
  int Height = 16837;
  int Width = 11906;
};

// The 32 bytes of a header with the page block for this page.
QByteArray Header(const Page& page);
// Reads a header from the first bytes of a file: the page and where the
// document starts. False when the bytes are fewer than the header they
// announce.
bool ParseHeader(const QByteArray& head, Page& page, qint64& dataOffset);
// The same, from the start of a file. False also when it cannot be read.
bool ReadHeader(const QString& fileName, Page& page, qint64& dataOffset);
// Writes the header with the page block, replacing the file. False when the
// file cannot be created or written whole.
bool WriteHeader(const QString& fileName, const Page& page);

}  // namespace txm
