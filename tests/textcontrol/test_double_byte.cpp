// Documents in the East Asian code pages, where most characters are a lead
// and a trail byte: read as one character, edited as one, and new text
// written so that readers with or without Unicode show the same.
#include <gtest/gtest.h>

#include <QTextDocument>

#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

// 日本語 (93fa 967b 8cea: the trail of the second is "{"), then the field;
// テ written as "\'83" and a plain "e", half-width ｱ (b1) as one byte.
const char16_t kLetter[] = u"\u65e5\u672c\u8a9e <NOME>\r\n\u30c6\uff71 abc\r\n";
const QByteArray kField = "{\\field{\\*\\fldinst MERGEFIELD NOME }{\\fldrslt <NOME>}}";

}  // namespace

TEST(DoubleByte, CodePagesOfTheDocumentAndOfFonts) {
  struct Case {
    const char* rtf;
    const char16_t* text;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi\\ansicpg936\\pard \\'d6\\'d0\\'ce\\'c4\\par}", u"\u4e2d\u6587\r\n"},
      {"{\\rtf1\\ansi\\ansicpg949\\pard \\'c7\\'d1\\'b1\\'b9\\par}", u"\ud55c\uad6d\r\n"},
      {"{\\rtf1\\ansi\\ansicpg950\\pard \\'a4\\'a4\\'a4\\'e5\\par}", u"\u4e2d\u6587\r\n"},
      // raw bytes pair up too
      {"{\\rtf1\\ansi\\ansicpg936\\pard \xd6\xd0x\\par}", u"\u4e2dx\r\n"},
      // a Japanese font in a windows-1252 document: only its text pairs up
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset128 MS Mincho;}}\\pard \\'e0{\\f1 \\'93\\'fa}"
       "\\par}",
       u"\u00e0\u65e5\r\n"},
      // a lead byte without its trail is one unknown character, and the
      // paragraph mark after it stays one
      {"{\\rtf1\\ansi\\ansicpg932\\pard a\\'93\\par b\\par}", u"a\ufffd\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << c.rtf;
  }
}

TEST(DoubleByte, FieldFilledWithUnicodeAndTheFallbackBytes) {
  const QByteArray original = Fixture("ja_lettera.rtf");
  TTextControl tc;
  LoadRtf(tc, original);
  ASSERT_EQ(tc.Text(), QString::fromUtf16(kLetter));
  const int id = tc.FieldNext(0, 0);
  ASSERT_NE(id, 0);
  tc.SetFieldCurrent(id);
  EXPECT_EQ(tc.FieldStart(), 5);  // four characters before it, not seven bytes
  tc.SetFormatSelection(true);
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
  tc.SetForeColor(0);
  tc.SetSelLength(0);
  // 山田 (8e52 9363) carry both their bytes, so readers skip two; a with
  // grave has none in the code page and keeps one "?"
  tc.SetFieldText(QString::fromUtf16(u"\u5c71\u7530 \u00e0"));
  tc.FieldDelete(false);
  QByteArray expected = original;
  expected.replace(kField, "{{\\cf1 {\\uc2\\u23665\\'8e\\'52\\u30000\\'93\\'63} {\\uc1\\u224?}}}");
  EXPECT_EQ(tc.SaveToBytes(5), expected);
  const QString filled = QString::fromUtf16(u"\u65e5\u672c\u8a9e \u5c71\u7530 \u00e0\r\n\u30c6\uff71 abc\r\n");
  EXPECT_EQ(tc.Text(), filled);
  EXPECT_EQ(Reloaded(tc), filled);
}

TEST(DoubleByte, EditsTakeWholeCharacters) {
  const QByteArray original = Fixture("ja_lettera.rtf");
  TTextControl tc;
  LoadRtf(tc, original);
  // between 日 and 本
  tc.SetSelStart(1);
  tc.SetSelText(QStringLiteral("x"));
  // 本 goes with both its bytes
  tc.SetSelStart(2);
  tc.SetSelLength(1);
  tc.SetSelText(QString());
  // テ is "\'83" and "e"
  tc.SetSelStart(11);  // after "日x語 <NOME>" and its paragraph mark
  tc.SetSelLength(1);
  tc.SetSelText(QString());
  QByteArray expected = original;
  expected.replace("\\'93\\'fa\\'96\\'7b\\'8c\\'ea", "\\'93\\'fax\\'8c\\'ea");
  expected.replace("\\'83e\\'b1", "\\'b1");
  EXPECT_EQ(tc.SaveToBytes(5), expected);
  const QString text = QString::fromUtf16(u"\u65e5x\u8a9e <NOME>\r\n\uff71 abc\r\n");
  EXPECT_EQ(tc.Text(), text);
  EXPECT_EQ(Reloaded(tc), text);
}

TEST(DoubleByte, TextPutNextToALoneLeadByteReadsAsWritten) {
  // A damaged document whose lead byte lost its trail: text put right
  // after it is written next to it, and a reader takes its first byte as
  // the trail. What the control holds is what the saved file reads.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\ansi\\ansicpg932\\pard a\\'93\\par}");
  tc.SetSelStart(2);
  tc.SetSelText(QString::fromUtf16(u"\u00fab"));  // not in the code page: written as Unicode
  EXPECT_EQ(tc.Text(), Reloaded(tc));
  tc.SetSelStart(2);
  tc.SetSelText(QStringLiteral("@b"));  // "@" is a trail byte
  EXPECT_EQ(tc.Text(), Reloaded(tc));
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\ansi\\ansicpg932\\pard a\\'93@b{\\uc1\\u250?}b\\par}"));
}

TEST(DoubleByte, ViewShowsTheCharacters) {
  TTextControl tc;
  LoadRtf(tc, Fixture("ja_lettera.rtf"));
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc);
  EXPECT_EQ(doc.toPlainText(), QString::fromUtf16(u"\u65e5\u672c\u8a9e <NOME>\n\u30c6\uff71 abc\n"));
}

TEST(DoubleByte, RtfPutInFromAnotherCodePageKeepsItsCharacters) {
  struct Case {
    const char* doc;
    const char* piece;
    const char16_t* text;
  };
  const Case cases[] = {
      // a windows-1252 row template into a Japanese letter: a with grave has
      // no bytes in 932
      {"{\\rtf1\\ansi\\ansicpg932\\pard a\\par}", "{\\rtf1\\ansi\\ansicpg1252\\pard citt\\'e0\\par}",
       u"acitt\u00e0\r\n"},
      // a Japanese piece into a windows-1252 document
      {"{\\rtf1\\ansi\\pard a\\par}", "{\\rtf1\\ansi\\ansicpg932\\pard \\'93\\'fa\\'96\\'7b\\par}",
       u"a\u65e5\u672c\r\n"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.doc);
    tc.SetSelStart(1);
    tc.LoadFromMemory(QString::fromLatin1(c.piece), 5, true);
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << c.piece;
    EXPECT_EQ(Reloaded(tc), QString::fromUtf16(c.text)) << c.piece;
  }
}
