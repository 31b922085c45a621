// The ".txm" container made from an RTF template.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "platform/Base64.h"
#include "textcontrol/PrintBytes.h"
#include "textcontrol/TextControl.h"
#include "textcontrol/TxmContainer.h"

TEST(Txm, HeaderFromThePageOfTheRtf) {
  struct Case {
    QByteArray rtf;
    qint32 expected[7];  // version, left, top, right, bottom, height, width
  };
  const Case cases[] = {
      {"{\\rtf1\\paperw11000\\paperh16000\\margl1000\\margt1100\\margr1200\\margb1300 x}",
       {23, 1000, 1100, 1200, 1300, 16000, 11000}},
      {"{\\rtf1 x}", {23, 1440, 1440, 1440, 1440, 16838, 11906}},
  };
  for (const Case& c : cases) {
    const QByteArray file = txm::Wrap(c.rtf);
    // The container is a 32-byte header (seven little-endian 32-bit words, then four zero bytes at
    // offset 28) followed by the RTF unchanged, so it is 32 bytes longer than the RTF.
    ASSERT_EQ(file.size(), 32 + c.rtf.size());
    for (int i = 0; i < 7; ++i) EXPECT_EQ(qFromLittleEndian<qint32>(file.constData() + 4 * i), c.expected[i]) << i;
    EXPECT_EQ(file.mid(28, 4), QByteArray(4, '\0'));
    EXPECT_EQ(file.mid(32), c.rtf);
    // DocData yields the same container, Base64-encoded.
    EXPECT_EQ(DecodeBase64(txm::DocData(c.rtf)), file);
  }
}

TEST(Txm, LoadedFromItsDocumentOffset) {
  const QByteArray rtf = "{\\rtf1\\paperw11000 Gentile {\\field{\\*\\fldinst MERGEFIELD NOME}{\\fldrslt <NOME>}}\\par}";
  QTemporaryDir dir;
  const QString path = dir.filePath("modello.txm");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(txm::Wrap(rtf));
  }
  TTextControl tc;
  // Loading from offset kHeaderSize skips the header, so the control parses only the RTF; saving
  // in format 3 gives back its exact bytes.
  tc.Load(path, txm::kHeaderSize, 3, false);
  EXPECT_EQ(tc.Text(), QStringLiteral("Gentile <NOME>\r\n"));
  EXPECT_EQ(tc.FieldData(tc.FieldNext(0, 0)), QStringLiteral("NOME"));
  EXPECT_EQ(tc.SaveToBytes(3), rtf);
}
