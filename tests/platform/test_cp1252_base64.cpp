#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "platform/Cp1252.h"

TEST(Cp1252, EveryByteRoundTrips) {
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(char(i));
  const QString text = Cp1252::toUnicode(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_EQ(Cp1252::fromUnicode(text), all);
}

TEST(Cp1252, KnownCharacters) {
  struct Case { unsigned char byte; char16_t ch; };
  const Case cases[] = {
      {0x80, 0x20AC},  // euro sign
      {0x81, 0x0081},  // undefined in 1252: kept as the C1 control
      {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D},
      {0x92, 0x2019},  // right single quote
      {0x9F, 0x0178},  // Y with diaeresis
      {0xE0, 0x00E0},  // a grave
      {0x41, 0x0041},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Cp1252::decodeByte(c.byte).unicode(), c.ch) << int(c.byte);
    EXPECT_EQ(Cp1252::fromUnicode(QString(QChar(c.ch))), QByteArray(1, char(c.byte))) << int(c.byte);
  }
}

TEST(Cp1252, CharactersOutsideBecomeQuestionMarks) {
  EXPECT_EQ(Cp1252::fromUnicode(QString::fromUtf8("a\u0100b")), QByteArray("a?b"));
  // A character outside the basic plane is one '?', not two.
  EXPECT_EQ(Cp1252::fromUnicode(QString::fromUtf8("x\U0001F600y")), QByteArray("x?y"));
}

TEST(Base64, EncodesWithPaddingAndLineBreaks) {
  EXPECT_EQ(EncodeString(""), "");
  EXPECT_EQ(EncodeString("M"), "TQ==");
  EXPECT_EQ(EncodeString("Ma"), "TWE=");
  EXPECT_EQ(EncodeString("Man"), "TWFu");
  // 57 bytes make exactly 76 characters: no break after the last line.
  const QString line57(57, QChar('A'));
  EXPECT_EQ(EncodeString(line57).size(), 76);
  const QString enc = EncodeString(line57 + "A");
  EXPECT_EQ(enc.mid(76, 2), "\r\n");
  EXPECT_EQ(enc.size(), 76 + 2 + 4);
}

TEST(Base64, TextGoesThroughTheAnsiCodePage) {
  // "è€" is 0xE8 0x80 in Windows-1252, not its UTF-8 bytes.
  EXPECT_EQ(EncodeString(QString::fromUtf8("è€")), "6IA=");
  EXPECT_EQ(DecodeString("6IA="), QString::fromUtf8("è€"));
}

TEST(Base64, DecodingSkipsForeignCharacters) {
  EXPECT_EQ(DecodeString("TW\r\nFu"), "Man");
  EXPECT_EQ(DecodeString(" T W F u !"), "Man");
  const QString long_ = QString(200, QChar('z'));
  EXPECT_EQ(DecodeString(EncodeString(long_)), long_);
}
