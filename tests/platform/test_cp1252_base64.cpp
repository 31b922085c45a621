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

// What a file may carry as a Base64 value: the standard alphabet in groups
// of four, "=" only to pad the last group, line breaks and blanks only
// between groups.
TEST(Base64, StrictValidity) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"", true},
      {"TWFyaW8=", true},          // "Mario"
      {"TWFu", true},              // "Man", no padding needed
      {"TQ==", true},              // "M"
      {"MTIzNCw1", true},          // "1234,5"
      {"+/+/", true},              // the last two letters of the alphabet
      {"TWFu\r\nTWFu", true},      // CR LF between groups
      {"TWFu\nTQ==", true},        // LF alone, as XML gives it back
      {" TWFu TQ== \t", true},     // blanks around and between groups
      {"\r\n", true},              // only a line break: no bytes
      {"!!!not base64!!!", false},
      {"TWFyaW8", false},          // padding missing
      {"TQ=", false},              // padding short
      {"TQ", false},
      {"T===", false},             // one letter cannot make a byte
      {"====", false},
      {"TWFu=", false},            // padding after a full group
      {"TQ==TWFu", false},         // a group after the padded one
      {"TQ==\r\nTWFu", false},
      {"T=Q=", false},             // "=" inside a group
      {"TW Fu", false},            // blank inside a group
      {"TWF\r\nu", false},         // line break inside a group
      {"TWF-", false},             // URL-safe alphabet
      {"TWF_", false},
      {"TWFu.", false},
      {"TWFu\x01", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidBase64(QString::fromLatin1(c.text)), c.valid) << c.text;
  // A letter outside Latin-1 is no Base64 letter either.
  EXPECT_FALSE(IsValidBase64(QStringLiteral("TWF\u0100")));
  // What the encoder writes is always valid, line breaks included.
  QByteArray bytes;
  for (int i = 0; i < 200; ++i) bytes.append(char(i));
  for (int n : {0, 1, 2, 3, 57, 58, 59, 200})
    EXPECT_TRUE(IsValidBase64(EncodeBase64(bytes.left(n)))) << n;
}

// A character that Windows-1252 lacks is a "?" among the bytes, and right
// after the group that holds that "?" the text carries the character itself:
// a reader that skips what lies outside the alphabet reads "?" as before,
// the text decoders read the letter.
TEST(Base64, CharactersOutsideTheCodePageFollowTheirGroup) {
  struct Case {
    QString text;
    QString base64;
    QByteArray oldBytes;  // what a reader that skips them gets
  } cases[] = {
      // "?" is 0x3F: "Pw==", then the letter it stands for.
      {QStringLiteral("\u0218"), QStringLiteral("Pw==\u0218"), "?"},
      // A real question mark in the same group stands for itself.
      {QStringLiteral("a?\u0218"), QStringLiteral("YT8/?\u0218"), "a??"},
      {QStringLiteral("?a\u0218"), QStringLiteral("P2E/?\u0218"), "?a?"},
      // "?te" "f?n" "esc" "u": each letter after its own group.
      {QStringLiteral("\u0218tef\u0103nescu"), QStringLiteral("P3Rl\u0218Zj9u\u0103ZXNjdQ=="), "?tef?nescu"},
      // Two in one group, in order.
      {QStringLiteral("\u0141\u0119k"), QStringLiteral("Pz9r\u0141\u0119"), "??k"},
      // Outside the basic plane: one "?", one character (two code units).
      {QStringLiteral("x\U0001F600"), QStringLiteral("eD8=\U0001F600"), "x?"},
      // A group with only real question marks carries nothing more.
      {QStringLiteral("a?b"), QStringLiteral("YT9i"), "a?b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeString(c.text), c.base64) << c.text.toStdString();
    EXPECT_EQ(DecodeString(c.base64), c.text) << c.text.toStdString();
    EXPECT_EQ(DecodeBase64(c.base64), c.oldBytes) << c.text.toStdString();
    EXPECT_TRUE(IsValidBase64(c.base64)) << c.text.toStdString();
    // Read a piece at a time, split anywhere (a pair included).
    for (qsizetype cut = 0; cut <= c.base64.size(); ++cut) {
      Base64TextReader r;
      r.add(QStringView(c.base64).left(cut));
      r.add(QStringView(c.base64).sliced(cut));
      ASSERT_TRUE(r.valid()) << c.text.toStdString() << " cut " << cut;
      EXPECT_EQ(r.take(), c.text) << c.text.toStdString() << " cut " << cut;
    }
  }
  // The line breaks still come every 76 letters; the characters after a
  // group do not count.
  const QString longText = QString(56, QChar('a')) + QChar(0x0219) + QStringLiteral("bcd");
  const QString enc = EncodeString(longText);
  EXPECT_EQ(enc.indexOf(QChar(0x0219)), 76);
  EXPECT_EQ(enc.mid(77, 2), "\r\n");
  EXPECT_EQ(DecodeString(enc), longText);
}

// The characters after a group take the place of its "?" bytes only when
// they match them one for one; otherwise the group keeps its "?", in both
// readers: never does a letter land on the "?" of another. The strict
// reader refuses only what follows no "?" or lies inside a group.
TEST(Base64, CharactersAfterAGroupOnlyWhenTheyMatchItsQuestionMarksOneForOne) {
  struct Case {
    QString text;
    bool valid;
    QString decoded;
  } cases[] = {
      {QStringLiteral("Pw==\u0218"), true, QStringLiteral("\u0218")},           // one "?", one letter
      {QStringLiteral("Pw==\u0218\r\n"), true, QStringLiteral("\u0218")},     // a break after it
      {QStringLiteral("Pw==\u0416\u0218"), true, QStringLiteral("?")},          // one "?", two letters
      {QStringLiteral("Pw==\u0218?"), true, QStringLiteral("?")},                // one "?", two stand-ins
      {QStringLiteral("YT8/\u0218"), true, QStringLiteral("a??")},              // two "?", one letter
      {QStringLiteral("YT8/\u0218\u0103"), true, QStringLiteral("a\u0218\u0103")},
      {QStringLiteral("YT8/?\u0218"), true, QStringLiteral("a?\u0218")},
      {QStringLiteral("Pz8/\u0218\u0103"), true, QStringLiteral("???")},       // three "?", two letters
      {QStringLiteral("Pw==\U0001F600"), true, QStringLiteral("\U0001F600")},  // a pair is one character
      {QStringLiteral("Pz8=\U0001F600"), true, QStringLiteral("??")},
      // Half a pair alone is no character: its "?" stays.
      {QStringLiteral("Pz8=") + QChar(0xD83D) + QChar(0x0218), true, QStringLiteral("?\u0218")},
      // Each group is matched with what follows it, and with nothing else.
      {QStringLiteral("YT8/\u0218Pw==\u0103"), true, QStringLiteral("a??\u0103")},
      {QStringLiteral("YT8/\u0218P2E/\u0103"), true, QStringLiteral("a???a?")},
      {QStringLiteral("TWFu\u0218"), false, QStringLiteral("Man")},           // no "?" in the group
      {QStringLiteral("\u0218TWFu"), false, QStringLiteral("Man")},           // no group before it
      {QStringLiteral("P\u0218w=="), false, QStringLiteral("?")},             // inside a group
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidBase64(c.text), c.valid) << c.text.toStdString();
    EXPECT_EQ(DecodeString(c.text), c.decoded) << c.text.toStdString();
    if (!c.valid) continue;
    // What the strict reader takes, it reads as the lenient one does, in
    // pieces split anywhere.
    for (qsizetype cut = 0; cut <= c.text.size(); ++cut) {
      Base64TextReader r;
      r.add(QStringView(c.text).left(cut));
      r.add(QStringView(c.text).sliced(cut));
      ASSERT_TRUE(r.valid()) << c.text.toStdString() << " cut " << cut;
      EXPECT_EQ(r.take(), c.decoded) << c.text.toStdString() << " cut " << cut;
    }
  }
}

// What XML cannot carry (half a pair alone, U+FFFE, U+FFFF) is a "?" among
// the bytes and nothing follows the group for it, so the stored text reads
// in every XML reader; where the group carries other letters, a "?" stands
// for it. Two halves alone are two "?", never joined into one character.
// A control character is a byte of the code page: Base64 carries it.
TEST(Base64, CharactersXmlCannotCarryAreQuestionMarksAlone) {
  const QChar high(0xD83D), low(0xDE00);
  struct Case {
    const char* what;
    QString text;
    QString base64;
    QString read;
  } cases[] = {
      {"half a pair at the end", QStringLiteral("Anna") + high, QStringLiteral("QW5uYT8="), QStringLiteral("Anna?")},
      {"the second half alone", QString(low) + QStringLiteral("ab"), QStringLiteral("P2Fi"), QStringLiteral("?ab")},
      {"U+FFFE and U+FFFF", QString(QChar(0xFFFE)) + QChar(0xFFFF), QStringLiteral("Pz8="), QStringLiteral("??")},
      {"beside a letter of the same group", QString(high) + QChar(0x0218), QStringLiteral("Pz8=?\u0218"),
       QStringLiteral("?\u0218")},
      {"between two letters", QStringLiteral("\u0218") + QChar(0xFFFF) + QStringLiteral("\u0103"),
       QStringLiteral("Pz8/\u0218?\u0103"), QStringLiteral("\u0218?\u0103")},
      // "?\u201D?": 3F 94 3F.
      {"two halves apart in one group", QString(QChar(0xD800)) + QChar(0x201D) + QChar(0xDC00),
       QStringLiteral("P5Q/"), QStringLiteral("?\u201D?")},
      {"a control character", QStringLiteral("\x01"), QStringLiteral("AQ=="), QStringLiteral("\x01")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeString(c.text), c.base64);
    EXPECT_EQ(DecodeString(c.base64), c.read);
    EXPECT_TRUE(IsValidBase64(c.base64));
  }
}
