// Damaged documents: whatever is loaded is written back unchanged, and the
// operations neither crash nor loop on it.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Cp1252.h"
#include "support/MessageBoxRecorder.h"
#include "textcontrol/RtfHeader.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

TEST(DamagedInput, CutAndFlippedDocuments) {
  MessageBoxRecorder boxes;
  const QByteArray sources[] = {Fixture("lo_template.rtf"), Fixture("word_rowtemplate.rtf")};
  const char noise[] = "{}\\';* 0a\r\n";
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  for (int round = 0; round < 300; ++round) {
    QByteArray doc = sources[round % 2];
    if (round % 3 == 0) doc.truncate(int(next() % doc.size()));
    if (doc.isEmpty()) continue;  // nothing to flip
    for (int k = 0, flips = int(next() % 8); k < flips; ++k)
      doc[int(next() % doc.size())] = noise[next() % (sizeof(noise) - 1)];
    TTextControl tc;
    tc.OnError = [](const QString&, bool& cancel) { cancel = true; };
    try {
      tc.LoadFromMemory(Cp1252::toUnicode(doc), 5, false);
    } catch (const TTextControlError&) {
      continue;
    }
    ASSERT_EQ(tc.SaveToBytes(5), doc) << round;
    int visits = 0;
    for (int id = tc.FieldNext(0, 0); id && visits < 100; id = tc.FieldNext(0, 0), ++visits) {
      tc.SetFieldCurrent(id);
      tc.SetFormatSelection(true);
      tc.SetSelStart(tc.FieldStart() - 1);
      tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
      tc.SetForeColor(0);
      tc.SetFieldText(QStringLiteral("v"));
      ASSERT_TRUE(tc.FieldDelete(false));
    }
    ASSERT_LT(visits, 100) << round;
    tc.SetSelStart(tc.TextLength() / 2);
    if (tc.TableAtInputPos()) {
      tc.TableInsertLines(2, 1);
      tc.TableDeleteLines();
    }
    tc.SetListType(2);
    tc.SetSelText(QStringLiteral("x\r\ny"));
    // what comes out reads again
    TTextControl again;
    again.OnError = tc.OnError;
    again.LoadFromMemory(tc.SaveToMemoryBuffer(5), 5, false);
  }
}

TEST(DamagedInput, UnfinishedHexEscapeNeverTakesWhatAnEditPutsAfterIt) {
  // "\'" without two hex digits means nothing; an edit that brings hex
  // digits right after it drops it, so it cannot become a character (nor
  // the fallback of a "\uN" before it).
  struct Case {
    const char* rtf;
    int pos, len;
    const char* insert;
    const char* saved;
    const char16_t* text;
  };
  const Case cases[] = {
      {"{\\rtf1 a\\'B\\par}", 2, 0, "c", "{\\rtf1 aBc\\par}", u"aBc\r\n"},
      {"{\\rtf1 \\u224\\'B\\par}", 2, 0, "c", "{\\rtf1 \\u224 ?Bc\\par}", u"\u00e0Bc\r\n"},
      {"{\\rtf1 \\'Bxc\\par}", 1, 1, "", "{\\rtf1 Bc\\par}", u"Bc\r\n"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    tc.SetSelStart(c.pos);
    tc.SetSelLength(c.len);
    tc.SetSelText(QString::fromLatin1(c.insert));
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.saved)) << c.rtf;
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << c.rtf;
    EXPECT_EQ(ReadBack(tc.SaveToBytes(5)), QString::fromUtf16(c.text)) << c.rtf;
  }
}

TEST(DamagedInput, BlankBeforeADestinationThatAnEditMovesAwayFromItsBrace) {
  // The field's group is never closed, so the bullet's properties go right
  // after its brace: the blank before "\field" would then be text.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1 a\\par { \\field{\\*\\fldinst PAGE}{\\fldrslt 1}b\\par}");
  ASSERT_EQ(tc.Text(), QStringLiteral("a\r\n1b\r\n"));
  tc.SetSelStart(3);
  tc.SetListType(2);
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1 {\\fonttbl{\\f1\\fnil\\fcharset2 Symbol;}}a\\par {{{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360"
                       "{\\pntxtb \\'b7}}\\fi-360\\li720 \\field{\\*\\fldinst PAGE}{\\fldrslt 1}b\\par}}"));
  EXPECT_EQ(ReadBack(tc.SaveToBytes(5)), QStringLiteral("a\r\n1b\r\n"));
  EXPECT_EQ(tc.Text(), ReadBack(tc.SaveToBytes(5)));
}

TEST(DamagedInput, HeadWordAfterADeletedFirstTextStaysInTheHead) {
  // "\deff1" after the body's first text belongs to the body; once that
  // text is deleted it stands in the head of the saved document, and the
  // text kept must read as that document does: in font 1, Windows-1250.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}}x\\deff1 \\'e8\\par}");
  ASSERT_EQ(tc.Text(), QString::fromUtf16(u"x\u00e8\r\n"));
  tc.SetSelStart(0);
  tc.SetSelLength(1);
  tc.SetSelText(QString());
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}}\\deff1 \\'e8\\par}"));
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"\u010d\r\n"));
  EXPECT_EQ(ReadBack(tc.SaveToBytes(5)), tc.Text());
}

TEST(DamagedInput, FontAddedByAnEditTakesANumberTheTextDoesNotUse) {
  // "\f1" names a font the table lacks, so its text reads in the document's
  // code page; the font that RTF put in at the caret brings must not take
  // number 1 and turn that text into Windows-1250.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}}a\\f1 \\'e8\\par}");
  ASSERT_EQ(tc.Text(), QString::fromUtf16(u"a\u00e8\r\n"));
  tc.SetSelStart(0);
  tc.LoadFromMemory(QStringLiteral("{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial CE;}}\\f0\\'e8\\par}"), 5,
                    true);
  const QByteArray saved = tc.SaveToBytes(5);
  EXPECT_TRUE(saved.startsWith("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f2\\fnil\\fcharset238 Arial CE;}}"))
      << saved.constData();
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"\u010da\u00e8\r\n"));
  EXPECT_EQ(ReadBack(saved), tc.Text());
}

TEST(DamagedInput, EmptyTextLeftByAnEditIsNoStartOfTheBody) {
  // An emptied text token is written as nothing, so the head goes on past
  // it: "\deff1" after it still chooses the default font, as a fresh
  // reading of the saved bytes finds.
  const QByteArray rtf("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset238 Arial CE;}}\\deff1 \\'e8\\par}");
  rtf::TokenList tokens = rtf::Tokenize(rtf);
  int deffAt = 0;
  while (!tokens[std::size_t(deffAt)].isWord("deff")) ++deffAt;
  tokens.insert(tokens.begin() + deffAt, rtf::MakeText(std::string()));
  ASSERT_EQ(rtf::Serialize(tokens), rtf);
  const rtf::HeaderInfo h = rtf::ParseHeader(tokens);
  EXPECT_EQ(h.deff, 1);
  EXPECT_EQ(rtf::FontCodePage(h, h.deff), 1250);
  EXPECT_EQ(tokens[std::size_t(h.bodyStart)].raw, "\\'e8");
}
