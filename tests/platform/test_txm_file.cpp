// The ".txm" header: the bytes written for a page, and the page and the
// document offset read back from the first bytes of a file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/TxmFile.h"

namespace {

// Each int is truncated to char, so 0xFF becomes the byte 0xFF, which keeps the expected blocks
// readable as hex.
QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray b;
  for (const int v : values) b.append(char(v));
  return b;
}

}  // namespace

// The header is 32 bytes: a version word of 23, then left, top, right and bottom margins, height
// and width, each as a 32-bit little-endian value, then 4 zero bytes.
TEST(TxmFile, HeaderBytesOfAPage) {
  txm::Page page;
  page.LeftMargin = 1000;    // 0x03E8
  page.TopMargin = 1100;     // 0x044C
  page.RightMargin = 1200;   // 0x04B0
  page.BottomMargin = -1;    // 0xFFFFFFFF
  page.Height = 16000;       // 0x3E80
  // Four distinct bytes show the order: 0x01020304 is written as 04 03 02 01.
  page.Width = 0x01020304;
  const QByteArray expected = Bytes({0x17, 0, 0, 0,                   // version 23
                                     0xE8, 0x03, 0, 0, 0x4C, 0x04, 0, 0, 0xB0, 0x04, 0, 0,
                                     0xFF, 0xFF, 0xFF, 0xFF,          // bottom margin
                                     0x80, 0x3E, 0, 0,                // height
                                     0x04, 0x03, 0x02, 0x01,          // width
                                     0, 0, 0, 0});                    // paper size, reserved
  // Bottom margin -1 checks that negative values are written in two's complement, as FF FF FF FF.
  EXPECT_EQ(txm::Header(page), expected);
}

TEST(TxmFile, PageAndDocumentOffsetReadFromTheFirstBytes) {
  // Twenty-four bytes: six 32-bit little-endian values in header order, with the values noted at
  // the end of the line.
  const QByteArray block = Bytes({0xE8, 0x03, 0, 0, 0x4C, 0x04, 0, 0, 0xB0, 0x04, 0, 0, 0x14, 0x05, 0, 0,
                                  0x80, 0x3E, 0, 0, 0xF8, 0x2A, 0, 0});  // 1000 1100 1200 1300 16000 11000
  struct Case {
    const char* name;
    QByteArray head;
    bool ok;
    int page[6];  // left, top, right, bottom, height, width
    qint64 offset;
  };
  // A version word of 23 gives the block's page and offset 32 (4 + 24 + 4 reserved). Any other
  // word gives the fixed page and offset 4. The word {23,0,0,1} reads as 0x01000017, not 23. Fewer
  // than 28 bytes for version 23, or fewer than 4 bytes in all, makes the read fail.
  const Case cases[] = {
      {"version 23 with its page", Bytes({23, 0, 0, 0}) + block + Bytes({0x7F, 0x7F, 0x7F, 0x7F}), true,
       {1000, 1100, 1200, 1300, 16000, 11000}, 32},
      // the reserved bytes are never read: the file may end before them
      {"version 23 without the reserved bytes", Bytes({23, 0, 0, 0}) + block + Bytes({0, 0}), true,
       {1000, 1100, 1200, 1300, 16000, 11000}, 32},
      {"other version: the fixed page", Bytes({22, 0, 0, 0}) + block, true, {1440, 1440, 1440, 1440, 16837, 11906}, 4},
      {"version 23 read as a 32-bit word", Bytes({23, 0, 0, 1}) + block, true,
       {1440, 1440, 1440, 1440, 16837, 11906}, 4},
      {"version word only", Bytes({5, 0, 0, 0}), true, {1440, 1440, 1440, 1440, 16837, 11906}, 4},
      {"version 23 with its block cut short", Bytes({23, 0, 0, 0}) + block.left(20), false, {}, -1},
      {"shorter than the version word", Bytes({23, 0, 0}), false, {}, -1},
  };
  for (const Case& c : cases) {
    txm::Page page;
    // Height is preset to -7 and offset to -1, so a failed parse can be seen to leave both
    // unchanged.
    page.Height = -7;  // a failed read leaves the page alone
    qint64 offset = -1;
    EXPECT_EQ(txm::ParseHeader(c.head, page, offset), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(page.Height, -7) << c.name;
      EXPECT_EQ(offset, -1) << c.name;
      continue;
    }
    const int got[6] = {page.LeftMargin, page.TopMargin, page.RightMargin, page.BottomMargin, page.Height, page.Width};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.page[k]) << c.name << " value " << k;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

// A round trip through a real file in a temporary directory.
TEST(TxmFile, WrittenHeaderReadsBackAndAMissingFileFails) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("a.txm"));
  txm::Page page;
  page.TopMargin = 900;
  page.Width = 12000;
  ASSERT_TRUE(txm::WriteHeader(path, page));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file holds exactly the Header bytes and nothing more.
  EXPECT_EQ(f.readAll(), txm::Header(page));
  txm::Page back;
  qint64 offset = 0;
  ASSERT_TRUE(txm::ReadHeader(path, back, offset));
  EXPECT_EQ(offset, 32);
  EXPECT_EQ(back.TopMargin, 900);
  EXPECT_EQ(back.Width, 12000);
  // Height was never set, so the Page default of 16837 is what comes back.
  EXPECT_EQ(back.Height, 16837);
  EXPECT_FALSE(txm::ReadHeader(dir.filePath(QStringLiteral("missing.txm")), back, offset));
  // WriteHeader fails rather than create missing folders.
  EXPECT_FALSE(txm::WriteHeader(dir.filePath(QStringLiteral("no/such/folder/b.txm")), page));
}
