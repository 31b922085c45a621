// Documents in the Mac and PC character sets ("\mac" = Mac Roman, "\pc" =
// code page 437, "\pca" = code page 850), as older word processors and
// converters write them: their bytes read as the set's characters, new
// text written so that readers with or without Unicode see the same, and
// the whole document rewritten as Windows-1252 where a reader knows only
// that.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTextDocument>

#include "support/LibreOffice.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

QString ViewText(TTextControl& tc) {
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc);
  return doc.toPlainText();
}

// One character set: the word that declares it, the bytes of a with grave
// and e with acute, and a character it lacks.
struct CharSet {
  const char* word;
  const char* aGrave;
  const char* eAcute;
  const char16_t* lacking;
  const char* lackingRtf;
};

const CharSet kSets[] = {
    // Mac Roman has no one-half; 437 and 850 have no euro sign
    {"mac", "\\'88", "\\'8e", u"\u00bd", "{\\uc1\\u189?}"},
    {"pc", "\\'85", "\\'82", u"\u20ac", "{\\uc1\\u8364?}"},
    {"pca", "\\'85", "\\'82", u"\u20ac", "{\\uc1\\u8364?}"},
};

}  // namespace

TEST(MacPcCharsets, BytesReadAsTheCharactersOfTheSet) {
  struct Case {
    const char* rtf;
    const char16_t* text;
  };
  const Case cases[] = {
      // Mac Roman
      {"{\\rtf1\\mac\\deff0{\\fonttbl{\\f0\\froman Times;}}\\pard citt\\'88 perch\\'8e\\par}",
       u"citt\u00e0 perch\u00e9\r\n"},
      {"{\\rtf1\\mac\\pard \\'8f \\'9d \\'d5 \\'a5 \\'db \\'ca.\\par}", u"\u00e8 \u00f9 \u2019 \u2022 \u20ac \u00a0.\r\n"},
      // bytes written as themselves, not as "\'hh"
      {"{\\rtf1\\mac\\pard \x88\x8f\\par}", u"\u00e0\u00e8\r\n"},
      // PC 437
      {"{\\rtf1\\pc\\pard citt\\'85 perch\\'82\\par}", u"citt\u00e0 perch\u00e9\r\n"},
      {"{\\rtf1\\pc\\pard \\'8a \\'97 \\'e1 \\'e8 \\'9d \\'b7\\par}", u"\u00e8 \u00f9 \u00df \u03a6 \u00a5 \u2556\r\n"},
      // PC 850: the same letters, other signs where 437 has box drawings
      {"{\\rtf1\\pca\\pard citt\\'85 perch\\'82\\par}", u"citt\u00e0 perch\u00e9\r\n"},
      {"{\\rtf1\\pca\\pard \\'8a \\'d4 \\'b7 \\'9d \\'e8 \\'d5\\par}", u"\u00e8 \u00c8 \u00c0 \u00d8 \u00de \u0131\r\n"},
      // "\ansicpg" names the code page itself: it wins over the set,
      // written before or after it
      {"{\\rtf1\\mac\\ansicpg1252\\pard \\'e8\\par}", u"\u00e8\r\n"},
      {"{\\rtf1\\ansicpg1252\\pca\\pard \\'e8\\par}", u"\u00e8\r\n"},
      {"{\\rtf1\\ansi\\ansicpg850\\pard \\'d4\\par}", u"\u00c8\r\n"},
      // as the Cocoa text system writes a Mac document
      {"{\\rtf1\\mac\\ansicpg10000\\cocoartf102\\pard \\'8f\\par}", u"\u00e8\r\n"},
      // a code page this reader does not know leaves the set's
      {"{\\rtf1\\pc\\ansicpg737\\pard \\'85\\par}", u"\u00e0\r\n"},
      // fonts of the Mac (77) and PC 437 (254) sets in a Windows-1252 document
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset77 Geneva;}{\\f2\\fcharset254 Terminal;}}"
       "\\pard \\'e8{\\f1 \\'8f}{\\f2 \\'8a}\\par}",
       u"\u00e8\u00e8\u00e8\r\n"},
      // a font with a set of its own in a Mac document keeps it
      {"{\\rtf1\\mac{\\fonttbl{\\f0 Geneva;}{\\f1\\fcharset238 Arial CE;}}\\pard \\'8f{\\f1 \\'e8}\\par}",
       u"\u00e8\u010d\r\n"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    QString text = QString::fromUtf16(c.text);
    EXPECT_EQ(tc.Text(), text) << c.rtf;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(0x00a0), QChar(' '));  // the view shows a no-break space as a blank
    QString shown = ViewText(tc);
    shown.replace(QChar(0x00a0), QChar(' '));
    EXPECT_EQ(shown, text) << c.rtf;
  }
}

TEST(MacPcCharsets, FieldFilledWithTheBytesOfTheSet) {
  for (const CharSet& set : kSets) {
    const QByteArray head = QByteArray("{\\rtf1\\") + set.word +
                            "\\deff0{\\fonttbl{\\f0 Times;}}{\\colortbl;\\red0\\green0\\blue0;}\\pard Citt" +
                            set.aGrave + ": ";
    TTextControl tc;
    LoadRtf(tc, head + "{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}}\\par}");
    tc.SetFieldCurrent(tc.FieldNext(0, 0));
    EXPECT_EQ(tc.FieldText(), QStringLiteral("<A>")) << set.word;
    FillCurrent(tc, QString::fromUtf16(u"citt\u00e0 perch\u00e9 ") + QString::fromUtf16(set.lacking));
    // new characters go in as Unicode with the set's byte behind, one that
    // the set lacks with "?"
    EXPECT_EQ(tc.SaveToBytes(5), head + "{{\\cf1 citt{\\uc1\\u224" + set.aGrave + "} perch{\\uc1\\u233" +
                                     set.eAcute + "} " + set.lackingRtf + "}}\\par}")
        << set.word;
    const QString text = QString::fromUtf16(u"Citt\u00e0: citt\u00e0 perch\u00e9 ") +
                         QString::fromUtf16(set.lacking) + QStringLiteral("\r\n");
    EXPECT_EQ(tc.Text(), text) << set.word;
    EXPECT_EQ(Reloaded(tc), text) << set.word;
  }
}

TEST(MacPcCharsets, SelectionCellsAndInsertedDocumentsUseTheSet) {
  struct Case {
    const char* word;
    const char* eGrave;
    const char* uGrave;
    const char* aGrave;
  };
  const Case cases[] = {
      {"mac", "\\'8f", "\\'9d", "\\'88"},
      {"pc", "\\'8a", "\\'97", "\\'85"},
      {"pca", "\\'8a", "\\'97", "\\'85"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    tc.OnTableCreated = [](int, int& newId) { newId = 11; };
    LoadRtf(tc, QByteArray("{\\rtf1\\") + c.word + "\\trowd\\cellx2000\\pard\\intbl " + c.uGrave +
                    "\\cell\\row\\pard x\\par}");
    // the selection's text is read in the set
    tc.SetSelStart(0);
    tc.SetSelLength(1);
    EXPECT_EQ(tc.SelText(), QString::fromUtf16(u"\u00f9")) << c.word;
    EXPECT_EQ(tc.TableCellText(11, 1, 1), QString::fromUtf16(u"\u00f9")) << c.word;
    tc.SetSelLength(0);
    tc.SetSelStart(tc.TextLength() - 1);  // after "x"
    tc.SetSelText(QString::fromUtf16(u"\u00e8"));
    ASSERT_TRUE(tc.SetTableCellText(11, 1, 1, QString::fromUtf16(u"\u00f9\u00f9")));
    // a piece of a Windows-1252 document
    tc.SetSelStart(tc.TextLength() - 1);
    tc.LoadFromMemory(QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\pard citt\\'e0\\par}"), 5, true);
    const QByteArray saved = tc.SaveToBytes(5);
    EXPECT_TRUE(saved.contains(QByteArray("\\u232") + c.eGrave)) << saved.constData();
    EXPECT_TRUE(saved.contains(QByteArray("\\u249") + c.uGrave + "\\u249" + c.uGrave)) << saved.constData();
    EXPECT_TRUE(saved.contains(QByteArray("\\u224") + c.aGrave)) << saved.constData();
    EXPECT_EQ(Reloaded(tc), tc.Text()) << c.word;
    EXPECT_TRUE(tc.Text().endsWith(QString::fromUtf16(u"x\u00e8citt\u00e0\r\n"))) << c.word;
    EXPECT_TRUE(tc.Text().startsWith(QString::fromUtf16(u"\u00f9\u00f9"))) << c.word;
  }
}

TEST(MacPcCharsets, PieceOfAMacOrPcDocumentPutIntoAWindowsOne) {
  // a row template written by a DOS converter or on a Mac, put into a
  // Windows-1252 document: its letters become that document's bytes
  const char* const pieces[] = {"{\\rtf1\\mac\\pard citt\\'88\\par}", "{\\rtf1\\pc\\pard citt\\'85\\par}",
                                "{\\rtf1\\pca\\pard citt\\'85\\par}"};
  for (const char* piece : pieces) {
    TTextControl tc;
    LoadRtf(tc, "{\\rtf1\\ansi\\ansicpg1252\\pard a\\par}");
    tc.SetSelStart(1);
    tc.LoadFromMemory(QString::fromLatin1(piece), 5, true);
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\ansi\\ansicpg1252\\pard a{\\pard citt\\'e0}\\par}")) << piece;
    EXPECT_EQ(tc.Text(), QString::fromUtf16(u"acitt\u00e0\r\n")) << piece;
  }
}

TEST(MacPcCharsets, RewrittenAsWindows1252) {
  struct Case {
    const char* rtf;
    const char* expected;  // null: the document stays as it is
    bool sameText;         // false where a symbol font's byte was read in the old set
  };
  const Case cases[] = {
      // the head says Windows-1252; letters of the set become their 1252
      // bytes, raw bytes as "\'hh"; a Unicode character that 1252 has loses
      // its Unicode form; one that 1252 lacks (not equal to, U+2260) is
      // written as "\uN"; the Mac font gets the ANSI set and its text is
      // rewritten; the symbol font's bytes are glyph numbers and stay
      {"{\\rtf1\\mac\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fcharset77 Geneva;}{\\f2\\fcharset2 Wingdings;}}"
       "\\pard citt\\'88 \x8e{\\uc1\\u232\\'8f} \\'db\\'ad{\\f1 \\'9d}{\\f2 \\'fe{\\uc1\\u254?}}\\par}",
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\froman Times;}{\\f1\\fcharset0 Geneva;}"
       "{\\f2\\fcharset2 Wingdings;}}"
       "\\pard citt\\'e0 \\'e9{\\uc1\\'e8} \\'80{\\uc1\\u8800?}{\\f1 \\'f9}{\\f2 \\'fe{\\uc1\\'fe}}\\par}",
       false},
      // the code page already named: it becomes 1252
      {"{\\rtf1\\pca\\ansicpg850\\deff0\\pard \\'d4\\par}", "{\\rtf1\\ansi\\ansicpg1252\\deff0\\pard \\'c8\\par}", true},
      // the delimiting blank stays after the new words
      {"{\\rtf1\\pc \\pard \\'82 \\'ad\\par}", "{\\rtf1\\ansi\\ansicpg1252 \\pard \\'e9 \\'a1\\par}", true},
      // a Unicode character whose fallback byte 1252 lacks keeps "\uN" with "?"
      {"{\\rtf1\\pc\\pard {\\uc1\\u9608\\'db}\\par}", "{\\rtf1\\ansi\\ansicpg1252\\pard {\\uc1\\u9608?}\\par}", true},
      // Windows documents are left alone
      {"{\\rtf1\\ansi\\ansicpg1252\\pard citt\\'e0\\par}", nullptr, true},
      {"{\\rtf1\\ansi\\ansicpg1250\\pard \\'e8\\par}", nullptr, true},
      {"{\\rtf1\\mac\\ansicpg1252\\pard \\'e8\\par}", nullptr, true},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    const QString before = tc.Text();
    EXPECT_EQ(tc.ToWindows1252(), c.expected != nullptr) << c.rtf;
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.expected ? c.expected : c.rtf)) << c.rtf;
    if (c.sameText) {
      EXPECT_EQ(tc.Text(), before) << c.rtf;
    }
  }
}

TEST(MacPcCharsets, LibreOfficeReadsTheFilledMacLetter) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TTextControl tc;
  LoadRtf(tc, Fixture("mac_lettera.rtf"));
  for (int id = tc.FieldNext(0, 0), visits = 0; id != 0 && visits < 5; id = tc.FieldNext(0, 0), ++visits) {
    tc.SetFieldCurrent(id);
    FillCurrent(tc, tc.FieldData(id) == QLatin1String("CITTA") ? QString::fromUtf16(u"Forl\u00ec, gi\u00e0")
                                                               : QString::fromUtf16(u"\u00e8 cos\u00ec"));
  }
  const QString rtfPath = dir.filePath(QStringLiteral("lettera.rtf"));
  tc.Save(rtfPath, 0, 5, false);
  QString text, error;
  ASSERT_TRUE(testsupport::LibreOfficeText(rtfPath, dir.path(), text, &error)) << error.toStdString();
  QStringList lines;
  for (const QString& l : text.split(u'\n'))
    if (!l.trimmed().isEmpty()) lines << l.trimmed();
  EXPECT_EQ(lines, QStringList({QString::fromUtf16(u"Citt\u00e0 di residenza: Forl\u00ec, gi\u00e0"),
                                QString::fromUtf16(u"Perch\u00e9: \u00e8 cos\u00ec")}))
      << text.toStdString();
}
