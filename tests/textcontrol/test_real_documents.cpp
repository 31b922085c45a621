// Documents as word processors write them: characters as "\uN\'hh",
// nested tables, fields in headers and footers, other code pages, blanks
// before destinations.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/Cp1252.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

// A fill changes the field and nothing else, whatever follows a character
// written with its fallback byte.
TEST(RealDocuments, FillKeepsTheTextAfterUnicodeCharacters) {
  struct Case {
    const char* before;  // text written before the field
    const char16_t* text;
  };
  const Case cases[] = {
      {"Costo \\u8364\\'80 100", u"Costo \u20ac 100"},      // blank after the fallback
      {"citt\\u224\\'e0 bella", u"citt\u00e0 bella"},        // a letter after a blank
      {"\\u8364\\'80-5 e \\u8220\\'93x\\u8221\\'94", u"\u20ac-5 e \u201cx\u201d"},  // "-" and a letter
      {"n\\u176\\'b0 12", u"n\u00b0 12"},                   // a digit
      {"\\uc2 \\u8364 EU 7", u"\u20ac 7"},                   // two fallback letters
  };
  for (const Case& c : cases) {
    const QByteArray head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}"
                            "{\\colortbl;\\red0\\green0\\blue0;}"
                            "{\\header\\pard Intestazione \\u8364\\'80 10\\par}\\pard ";
    const QByteArray rtf = head + c.before + " {\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}} fine\\par}";
    TTextControl tc;
    LoadRtf(tc, rtf);
    tc.SetFieldCurrent(tc.FieldNext(0, 0));
    FillCurrent(tc, QStringLiteral("x"));
    const QString expected = QString::fromUtf16(c.text) + QStringLiteral(" x fine\r\n");
    EXPECT_EQ(tc.Text(), expected) << c.before;
    EXPECT_EQ(Reloaded(tc), expected) << c.before;
    // outside the field every byte stays
    EXPECT_EQ(tc.SaveToBytes(5), head + c.before + " {{\\cf1 x}} fine\\par}") << c.before;
  }
}

TEST(RealDocuments, TextPutAfterAUnicodeCharacterWithoutFallbackIsNotSwallowed) {
  // "\u8364" right before the closing brace lacks the fallback that "\uc1"
  // asks for: text put after it would be read as that fallback.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\uc1 a\\u8364}");
  tc.SetSelStart(2);
  tc.SetSelText(QStringLiteral("bc"));
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\uc1 a\\u8364 ?bc}"));
  EXPECT_EQ(Reloaded(tc), QString::fromUtf16(u"a\u20acbc"));
}

// Two thousand fields spread over two megabytes: each is filled, in time
// that does not grow with the document for every field, and the document
// reads back as the filled text.
TEST(RealDocuments, ManyFieldsFilledInOrder) {
  QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}";
  const QByteArray filler = "\\pard\\f0\\fs24 Testo di riempimento della pratica, con la sua citt\\u224\\'e0.\\par\n";
  QString expected;
  for (int i = 0; i < 2000; ++i) {
    rtf += "\\pard Citt\\u224\\'e0 {\\field{\\*\\fldinst MERGEFIELD F" + QByteArray::number(i) +
           "}{\\fldrslt <F>}} fine\\par\n";
    expected += QString::fromUtf16(u"Citt\u00e0 v") + QString::number(i) + QStringLiteral(" fine\r\n");
    for (int k = 0; k < 14; ++k) {
      rtf += filler;
      expected += QString::fromUtf16(u"Testo di riempimento della pratica, con la sua citt\u00e0.\r\n");
    }
  }
  rtf += "}";
  ASSERT_GT(rtf.size(), 2 * 1000 * 1000);
  TTextControl tc;
  LoadRtf(tc, rtf);
  QElapsedTimer timer;
  timer.start();
  int filled = 0;
  for (int id = tc.FieldNext(0, 0); id != 0; id = tc.FieldNext(0, 0), ++filled) {
    ASSERT_EQ(tc.FieldData(id), QStringLiteral("F") + QString::number(filled));
    tc.SetFieldCurrent(id);
    FillCurrent(tc, QStringLiteral("v") + QString::number(filled));
  }
  EXPECT_EQ(filled, 2000);
  EXPECT_LT(timer.elapsed(), 30000);
  EXPECT_EQ(tc.Text(), expected);
  EXPECT_EQ(Reloaded(tc), expected);
}

// Positions asked after edits, in any order, agree with a document read
// afresh.
TEST(RealDocuments, EditsAnywhereKeepPositionsRight) {
  QByteArray rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}";
  for (int i = 0; i < 60; ++i)
    rtf += "\\pard P" + QByteArray::number(i) + " {\\field{\\*\\fldinst MERGEFIELD F" + QByteArray::number(i) +
           "}{\\fldrslt <" + QByteArray::number(i) + ">}}\\par\n";
  rtf += "}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  // edits at the end, then at the start, then in the middle
  for (int pos : {tc.TextLength(), 0, 200, 35, 500}) {
    tc.SetSelStart(pos);
    tc.SetSelText(QStringLiteral("ins\r\n"));
  }
  TTextControl fresh;
  LoadRtf(fresh, tc.SaveToBytes(5));
  EXPECT_EQ(tc.Text(), fresh.Text());
  for (int a = tc.FieldNext(0, 0), b = fresh.FieldNext(0, 0); a || b; a = tc.FieldNext(a, 0), b = fresh.FieldNext(b, 0)) {
    ASSERT_TRUE(a && b);
    tc.SetFieldCurrent(a);
    fresh.SetFieldCurrent(b);
    EXPECT_EQ(tc.FieldData(a), fresh.FieldData(b));
    EXPECT_EQ(tc.FieldStart(), fresh.FieldStart()) << tc.FieldData(a).toStdString();
    EXPECT_EQ(tc.FieldText(), fresh.FieldText());
  }
}

TEST(RealDocuments, NestedTableIsATableOfItsOwn) {
  // One outer row of two cells; the first holds a line and a nested table
  // of one row of two cells.
  TTextControl tc;
  LoadRtf(tc,
          "{\\rtf1\\ansi"
          "\\trowd\\cellx3000\\cellx6000"
          "\\pard\\intbl\\itap1 A\\par"
          "\\pard\\intbl\\itap2 n1\\nestcell n2\\nestcell"
          "{\\*\\nesttableprops\\trowd\\cellx1000\\cellx2000\\nestrow}{\\nonesttables riserva\\par}"
          "\\pard\\intbl\\itap1 \\cell B\\cell\\row"
          "\\pard dopo\\par}");
  EXPECT_EQ(tc.Text(), QStringLiteral("A\r\nn1\tn2\t\tB\tdopo\r\n"));
  // the outer table is the first one met, the nested one the second
  EXPECT_EQ(tc.TableRows(1), 1);
  EXPECT_EQ(tc.TableColumns(1, 1), 2);
  EXPECT_EQ(tc.TableCellText(1, 1, 2), QStringLiteral("B"));
  EXPECT_EQ(tc.TableCellStart(1, 1, 2), 10);
  EXPECT_EQ(tc.TableCellText(1, 1, 1), QStringLiteral("A\r\nn1\tn2\t"));
  EXPECT_EQ(tc.TableRows(2), 1);
  EXPECT_EQ(tc.TableColumns(2, 1), 2);
  EXPECT_EQ(tc.TableCellText(2, 1, 2), QStringLiteral("n2"));
  EXPECT_EQ(tc.TableCellStart(2, 1, 2), 6);
  // the caret in the nested table is in that table
  tc.SetSelStart(5);
  EXPECT_EQ(tc.TableAtInputPos(), 2);
  tc.SetSelStart(9);
  EXPECT_EQ(tc.TableAtInputPos(), 1);
  EXPECT_EQ(tc.TableRowAtInputPos(), 1);
  // a cell of the outer row gets its text
  ASSERT_TRUE(tc.SetTableCellText(1, 1, 2, QStringLiteral("C")));
  EXPECT_EQ(Reloaded(tc), QStringLiteral("A\r\nn1\tn2\t\tC\tdopo\r\n"));
}

TEST(RealDocuments, HeaderAndFooterFieldsComeAfterTheBody) {
  const QByteArray rtf =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "{\\header\\pard Prot. {\\field{\\*\\fldinst MERGEFIELD PROT}{\\fldrslt <P>}}\\par}"
      "{\\footer\\pard Pag. {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} {\\field{\\*\\fldinst MERGEFIELD UFF}{\\fldrslt "
      "<U>}}\\par}"
      "\\pard Corpo {\\field{\\*\\fldinst MERGEFIELD NOME}{\\fldrslt <N>}}\\par}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  QStringList seen;
  for (int id = tc.FieldNext(0, 0), visits = 0; id != 0 && visits < 10; id = tc.FieldNext(0, 0), ++visits) {
    tc.SetFieldCurrent(id);
    seen << tc.FieldData(id);
    FillCurrent(tc, tc.FieldData(id).toLower());
  }
  EXPECT_EQ(seen, QStringList({"NOME", "PROT", "UFF"}));
  EXPECT_EQ(tc.Text(), QStringLiteral("Corpo nome\r\n"));  // header text is not the document's text
  EXPECT_EQ(tc.TextLength(), 11);  // a paragraph mark is one character
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
                       "{\\header\\pard Prot. {{\\cf1 prot}}\\par}"
                       "{\\footer\\pard Pag. {\\field{\\*\\fldinst PAGE}{\\fldrslt 1}} {{\\cf1 uff}}\\par}"
                       "\\pard Corpo {{\\cf1 nome}}\\par}"));
}

TEST(RealDocuments, CodePagesOfTheDocumentAndOfFonts) {
  struct Case {
    const char* rtf;
    const char16_t* text;
  };
  const Case cases[] = {
      // windows-1250: 0xE8 is c with caron, 0xE9 e with acute, 0x9E z with caron
      {"{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\pard \\'e8esk\\'e9 \\'9e\\par}",
       u"\u010desk\u00e9 \u017e\r\n"},
      // a windows-1252 document with a Cyrillic font: 0xC4 is De there
      {"{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}\\pard \\'c4{\\f1 \\'c4}\\par}",
       u"\u00c4\u0414\r\n"},
      // raw bytes above 127 are read in the code page too
      {"{\\rtf1\\ansi\\ansicpg1251\\pard \xc4\xe0\\par}", u"\u0414\u0430\r\n"},
      // unknown code pages (737, DOS Greek) fall back to windows-1252
      {"{\\rtf1\\ansi\\ansicpg737\\pard \\'e8\\par}", u"\u00e8\r\n"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << c.rtf;
  }
}

TEST(RealDocuments, TextInsertedIntoAnotherCodePageReadsTheSameEverywhere) {
  const QByteArray head =
      "{\\rtf1\\ansi\\ansicpg1250\\deff0{\\fonttbl{\\f0\\fcharset238 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
      "\\pard M\\'ecsto ";
  TTextControl tc;
  LoadRtf(tc, head + "{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}}\\par}");
  tc.SetFieldCurrent(tc.FieldNext(0, 0));
  // n with caron is 0xF2 in windows-1250, z with caron 0x9E; e with grave
  // has no byte there
  FillCurrent(tc, QString::fromUtf16(u"Plze\u0148 \u017e \u00e8"));
  EXPECT_EQ(tc.SaveToBytes(5),
            head + "{{\\cf1 Plze{\\uc1\\u328\\'f2} {\\uc1\\u382\\'9e} {\\uc1\\u232?}}}\\par}");
  EXPECT_EQ(Reloaded(tc), QString::fromUtf16(u"M\u011bsto Plze\u0148 \u017e \u00e8\r\n"));
}

TEST(RealDocuments, BlankBeforeADestinationAndEmptyGroups) {
  TTextControl tc;
  const QByteArray rtf = "{\\rtf1\\ansi{ \\fonttbl{\\f0 Arial;}}{  \\*\\generator x;}{}{}\\pard a{}{}b{ \\b c}\\par}";
  LoadRtf(tc, rtf);
  EXPECT_EQ(tc.Text(), QStringLiteral("ab c\r\n"));  // the blank of an ordinary group is text
  EXPECT_EQ(tc.FontName(), QStringLiteral("Arial"));
  EXPECT_EQ(tc.SaveToBytes(5), rtf);
}

TEST(RealDocuments, DamagedEndWithALoneBackslashKeepsWhatFollowsIt) {
  // A document cut after a backslash and without its closing brace: the
  // bullet's group closes after the backslash, and must not become an
  // escaped brace.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1 ab\\");
  tc.SetSelStart(1);
  tc.SetListType(2);
  EXPECT_EQ(tc.ListType(), 2);
  EXPECT_EQ(tc.Text(), QStringLiteral("ab"));
  EXPECT_TRUE(tc.SaveToBytes(5).endsWith("ab\\ }")) << tc.SaveToBytes(5).toStdString();
  EXPECT_EQ(Reloaded(tc), QStringLiteral("ab"));
}

TEST(RealDocuments, EditsInsideARunOfEscapedCharacters) {
  // "\'hh" characters are read as runs; an edit cuts a run at a character.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1 \\'e8\\'e9\\'e0 x\\par}");
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"\u00e8\u00e9\u00e0 x\r\n"));
  tc.SetFormatSelection(true);
  tc.SetSelStart(1);
  tc.SetSelLength(1);
  tc.SetFontBold(1);
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1 \\'e8{\\b \\'e9}\\'e0 x\\par}"));
  tc.SetSelStart(0);
  tc.SetSelLength(1);
  tc.SetSelText(QStringLiteral("a"));  // takes the format of the character after it
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1 {\\b a\\'e9}\\'e0 x\\par}"));
  tc.SetSelStart(2);
  tc.SetSelLength(1);
  tc.SetSelText(QString());
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1 {\\b a\\'e9} x\\par}"));
  EXPECT_EQ(Reloaded(tc), QString::fromUtf16(u"a\u00e9 x\r\n"));
}

TEST(RealDocuments, RtfInsertedFromAnotherCodePageKeepsItsCharacters) {
  // A windows-1252 piece (as a table's row template is) put into a
  // windows-1250 letter: 0xE0 is a with grave in the one and r with acute
  // in the other.
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\ansi\\ansicpg1250{\\fonttbl{\\f0\\fcharset238 Arial;}}\\pard a\\par}");
  tc.SetSelStart(1);
  tc.LoadFromMemory(Cp1252::toUnicode("{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}\\pard citt\\'e0 \\'80\\par}"), 5,
                    true);
  const QString expected = QString::fromUtf16(u"acitt\u00e0 \u20ac\r\n");
  EXPECT_EQ(tc.Text(), expected);
  EXPECT_EQ(Reloaded(tc), expected);
}

TEST(RealDocuments, AnEditBeforeAnyRestingPointKeepsTheHead) {
  // An edit far into a long first paragraph, before any point where reading
  // can start again: the body is read again from its start, still with the
  // document's code page.
  QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1250\\pard ";
  for (int i = 0; i < 40; ++i) rtf += "\\b y\\b0 ";
  rtf += "\\'e8 a\\par}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  tc.SetSelStart(41);
  tc.SetSelText(QStringLiteral("x"));
  EXPECT_EQ(tc.Text(), QString(40, QChar('y')) + QString::fromUtf16(u"\u010dx a\r\n"));
}

// Letters that Windows-1252 lacks, as the template engine and other word
// processors write them, read back as the letters; a merge field filled
// with them saves them as "\u" and reads back the same.
TEST(RealDocuments, LettersOutsideTheCodePageReadAndFill) {
  struct Case {
    const char* body;
    const char16_t* text;
  };
  const Case cases[] = {
      // the engine's form: a group, "\uc1", the fallback as a hex byte
      {"{\\uc1 \\u536 \\'3Ftef\\u259 \\'3Fnescu}", u"\u0218tef\u0103nescu"},
      // the fallback as a plain "?"
      {"\\uc1\\u321?ukasz Wa\\u322?\\u281?sa", u"\u0141ukasz Wa\u0142\u0119sa"},
      // above 0x7FFF the number is negative; a pair is two of them
      {"{\\uc1 \\u-10179 \\'3F\\u-8704 \\'3Fok}", u"\U0001F600ok"},
      // no fallback at all, then two fallback letters
      {"{\\uc0 Dvo\\u345 \\u225 k}", u"Dvo\u0159\u00e1k"},
      {"{\\uc2 \\u917 EE\\u955 LL}", u"\u0395\u03bb"},
  };
  for (const Case& c : cases) {
    const QByteArray rtf = QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\pard ") + c.body +
                           " {\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}}\\par}";
    TTextControl tc;
    LoadRtf(tc, rtf);
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text) + QStringLiteral(" <A>\r\n")) << c.body;
    tc.SetFieldCurrent(tc.FieldNext(0, 0));
    FillCurrent(tc, QString::fromUtf16(u"\u0218\u021B"));
    const QString expected = QString::fromUtf16(c.text) + QString::fromUtf16(u" \u0218\u021B\r\n");
    EXPECT_EQ(tc.Text(), expected) << c.body;
    EXPECT_EQ(Reloaded(tc), expected) << c.body;
    const QByteArray saved = tc.SaveToBytes(5);
    EXPECT_TRUE(saved.contains("\\u536") && saved.contains("\\u539")) << saved.constData();
  }
}
