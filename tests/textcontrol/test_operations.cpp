// The operations the merge relies on, each on a small document, with the
// bytes that must come out worked out from the RTF rules.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Cp1252.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

int FindField(TTextControl& tc, const QString& name) {
  for (int id = tc.FieldNext(0, 0); id != 0; id = tc.FieldNext(id, 0))
    if (tc.FieldData(id) == name) return id;
  return 0;
}

// The text writer of the merge: select the field, turn it black, replace its
// text, drop the mark.
void MergeText(TTextControl& tc, const QString& name, const QString& value, const QString& font = QString()) {
  const int id = FindField(tc, name);
  ASSERT_NE(id, 0) << name.toStdString();
  tc.SetFieldCurrent(id);
  tc.SetFormatSelection(true);
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(tc.FieldEnd() - tc.FieldStart() + 1);
  if (!font.isEmpty()) tc.SetFontName(font);
  tc.SetForeColor(0);
  tc.SetSelLength(0);
  tc.SetFieldText(value);
  tc.FieldDelete(false);
}

}  // namespace

TEST(Fields, PositionsAndMergeOfTextKeepEverythingElse) {
  const QByteArray original = Fixture("lo_template.rtf");
  TTextControl tc;
  LoadRtf(tc, original);
  const int nome = FindField(tc, "NOME");
  tc.SetFieldCurrent(nome);
  // "Domanda di autorizzazione" + mark = 26, "Il sottoscritto " = 16
  EXPECT_EQ(tc.FieldStart(), 43);
  EXPECT_EQ(tc.FieldEnd(), 48);
  EXPECT_EQ(tc.FieldText(), QStringLiteral("<NOME>"));
  MergeText(tc, "NOME", "Mario Rossi");
  // black is colour 1 of the document's table; the result keeps its own
  // red bold group and gets the black one inside it
  QByteArray expected = original;
  expected.replace("{\\field{\\*\\fldinst MERGEFIELD NOME }{\\fldrslt {\\cf2\\b <NOME>}}}",
                   "{{\\cf2\\b {\\cf1 Mario Rossi}}}");
  EXPECT_EQ(tc.SaveToBytes(5), expected);
  EXPECT_TRUE(tc.Text().contains(QLatin1String("Il sottoscritto Mario Rossi nato il <DATA_NASCITA>,")));
  EXPECT_EQ(FindField(tc, "NOME"), 0);
  // the other fields keep their ids
  EXPECT_EQ(tc.FieldNext(0, 0), FindField(tc, "DATA_NASCITA"));
}

TEST(Fields, WalkFromTheStartAfterEachRemoval) {
  TTextControl tc;
  LoadRtf(tc, Fixture("lo_template.rtf"));
  QStringList seen;
  for (int visits = 0, id = tc.FieldNext(0, 0); id != 0 && visits < 20; ++visits, id = tc.FieldNext(0, 0)) {
    tc.SetFieldCurrent(id);
    seen << tc.FieldData(id);
    tc.SetFieldText(QStringLiteral("[%1]").arg(tc.FieldData(id)));
    tc.FieldDelete(false);
  }
  EXPECT_EQ(seen, QStringList({"NOME", "DATA_NASCITA", "IF1", "ENDIF1", "VOCE", "ALLEGATI"}));
  EXPECT_TRUE(tc.Text().contains(QLatin1String("[IF1]Testo condizionato[ENDIF1]")));
  // the page number field of the footer is still there
  EXPECT_TRUE(tc.SaveToBytes(5).contains("{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}"));
}

TEST(Fields, TextReplacementCases) {
  struct Case {
    const char* rtf;
    const char16_t* value;
    const char* expected;
  };
  const Case cases[] = {
      // an empty result gets the text inside it
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt }}\\par}", u"xy",
       "{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt xy}}\\par}"},
      // no result group at all
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}}\\par}", u"xy",
       "{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt xy}}\\par}"},
      // escapes, code page characters and a character outside it
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}}}", u"\\IF(a && b)\\ {} \u00e8\u20ac\u2116",
       "{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt \\\\IF(a && b)\\\\ \\{\\} "
       "\\'e8\\'80{\\uc1\\u8470?}}}}"},
      // the new text takes the format of the result's first character
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt {\\i <}{\\b A>}}}}", u"v",
       "{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt {\\i v}{\\b }}}}"},
      // a text of several lines becomes paragraphs
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt <A>}}}", u"uno\r\ndue",
       "{\\rtf1{\\field{\\*\\fldinst MERGEFIELD A}{\\fldrslt uno\\par due}}}"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    tc.SetFieldCurrent(tc.FieldNext(0, 0));
    tc.SetFieldText(QString::fromUtf16(c.value));
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.expected)) << c.rtf;
    EXPECT_EQ(tc.FieldText(), QString::fromUtf16(c.value)) << c.rtf;
  }
}

TEST(Fields, DeleteKeepsOrRemovesTheText) {
  const char* rtf = "{\\rtf1 a{\\field\\flddirty{\\*\\fldinst MERGEFIELD A}{\\fldrslt {\\b <A>}}}b\\par}";
  struct Case {
    bool withText;
    const char* expected;
    const char* text;
  };
  const Case cases[] = {{false, "{\\rtf1 a{{\\b <A>}}b\\par}", "a<A>b\r\n"},
                        {true, "{\\rtf1 ab\\par}", "ab\r\n"}};
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, rtf);
    tc.SetFieldCurrent(tc.FieldNext(0, 0));
    tc.SetSelStart(tc.FieldStart() - 1);
    EXPECT_TRUE(tc.FieldDelete(c.withText));
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.expected));
    EXPECT_EQ(tc.Text(), QLatin1String(c.text));
    EXPECT_EQ(tc.SelStart(), 1);  // the caret stays where it stood
    EXPECT_EQ(tc.FieldNext(0, 0), 0);
    EXPECT_FALSE(tc.FieldDelete(false));  // no current field any more
  }
}

TEST(Fields, CheckMarkInWingdings) {
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\field{\\*\\fldinst MERGEFIELD C}{\\fldrslt [C]}}\\par}");
  MergeText(tc, "C", QString(QChar(0xFE)), "Wingdings");
  // Wingdings joins the font table as a symbol font, black the colour table
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset2 Wingdings;}}"
                       "{\\colortbl;\\red0\\green0\\blue0;}{{\\f1 {\\cf1 \\'fe}}}\\par}"));
  tc.SetSelStart(0);
  EXPECT_EQ(tc.FontName(), QStringLiteral("Wingdings"));
  // an empty field: the formats chosen on the empty selection go with the
  // text put there
  LoadRtf(tc, "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\field{\\*\\fldinst MERGEFIELD C}{\\fldrslt }}\\par}");
  MergeText(tc, "C", QString(QChar(0xFE)), "Wingdings");
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset2 Wingdings;}}"
                       "{\\colortbl;\\red0\\green0\\blue0;}{{\\f1\\cf1 \\'fe}}\\par}"));
}

// Ballot boxes have no byte in Windows-1252: they are written as Unicode,
// with a look-alike that readers without Unicode show instead of "?" (which
// would not tell a ticked box from an empty one). Other characters outside
// the code page keep "?".
TEST(Fields, BallotBoxesOutsideTheCodePage) {
  struct Case {
    const char16_t* value;
    const char* written;
    const char16_t* text;
  };
  const Case cases[] = {
      {u"\u2611", "{\\uc3\\u9745[X]}", u"\u2611\r\n"},
      {u"\u2610", "{\\uc3\\u9744[ ]}", u"\u2610\r\n"},
      {u"\u2612", "{\\uc3\\u9746[X]}", u"\u2612\r\n"},
      {u"\u263a", "{\\uc1\\u9786?}", u"\u263a\r\n"},
      // a run of boxes in one group; the text after them is not a fallback
      {u"\u2611\u2610ok", "{\\uc3\\u9745[X]\\u9744[ ]}ok", u"\u2611\u2610ok\r\n"},
  };
  for (const Case& c : cases) {
    const QString value = QString::fromUtf16(c.value);
    TTextControl tc;
    LoadRtf(tc, "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\field{\\*\\fldinst MERGEFIELD C}{\\fldrslt [C]}}\\par}");
    MergeText(tc, "C", value, "Segoe UI Symbol");
    // a text font: its entry says the Western character set
    const QByteArray expected = QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset0 Segoe UI Symbol;}}"
                                           "{\\colortbl;\\red0\\green0\\blue0;}{{\\f1 {\\cf1 ") +
                                c.written + "}}}\\par}";
    EXPECT_EQ(tc.SaveToBytes(5), expected) << value.toStdString();
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << value.toStdString();
    EXPECT_EQ(ReadBack(expected), QString::fromUtf16(c.text)) << value.toStdString();
    tc.SetSelStart(0);
    EXPECT_EQ(tc.FontName(), QStringLiteral("Segoe UI Symbol"));
  }
}

TEST(Selection, MissingFontAndColourTablesGoIntoTheHead) {
  struct Case {
    const char* rtf;
    const char* font;  // empty: no font set
    const char* expected;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi\\pard x\\par}", "",
       "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue0;}\\pard {\\cf1 x}\\par}"},
      {"{\\rtf1\\ansi\\deff0\\plain\\fs20 x\\par}", "Wingdings",
       "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f1\\fnil\\fcharset2 Wingdings;}}{\\colortbl;\\red0\\green0\\blue0;}"
       "\\plain\\fs20 {\\f1 {\\cf1 x}}\\par}"},
      {"{\\rtf1 x\\par}", "", "{\\rtf1 {\\colortbl;\\red0\\green0\\blue0;}{\\cf1 x}\\par}"},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    tc.SetFormatSelection(true);
    tc.SetSelStart(0);
    tc.SetSelLength(1);
    if (*c.font) tc.SetFontName(QLatin1String(c.font));
    tc.SetForeColor(0);
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.expected)) << c.rtf;
    EXPECT_EQ(tc.Text(), QStringLiteral("x\r\n")) << c.rtf;
  }
}

TEST(Selection, InsertReplaceAndRead) {
  struct Case {
    int start;
    int length;
    const char16_t* text;
    const char* expected;
    int caretAfter;
  };
  const char* rtf = "{\\rtf1\\ansi{\\b abc}def\\par}";
  const Case cases[] = {
      {3, 0, u"X", "{\\rtf1\\ansi{\\b abcX}def\\par}", 4},  // the format of the character before
      {0, 0, u"X", "{\\rtf1\\ansi{\\b Xabc}def\\par}", 1},  // at a paragraph start: the one after
      {1, 4, u"\\{}", "{\\rtf1\\ansi{\\b a\\\\\\{\\}}f\\par}", 4},
      {6, 0, u"1\r\n2", "{\\rtf1\\ansi{\\b abc}def1\\par 2\\par}", 9},
      {2, 2, u"", "{\\rtf1\\ansi{\\b ab}ef\\par}", 2},
  };
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, rtf);
    tc.SetSelStart(c.start);
    tc.SetSelLength(c.length);
    tc.SetSelText(QString::fromUtf16(c.text));
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.expected)) << c.start << "/" << c.length;
    EXPECT_EQ(tc.SelStart(), c.caretAfter);
    EXPECT_EQ(tc.SelLength(), 0);
  }
  TTextControl tc;
  LoadRtf(tc, rtf);
  tc.SetSelStart(2);
  tc.SetSelLength(100);  // clipped to the document
  EXPECT_EQ(tc.SelText(), QStringLiteral("cdef\r\n"));
  // a control word followed by inserted letters keeps its delimiter
  LoadRtf(tc, "{\\rtf1\\b{x}\\par}");
  tc.SetSelStart(0);
  tc.SetSelText(QStringLiteral("1a"));
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\b{1ax}\\par}"));
  LoadRtf(tc, "{\\rtf1\\b\\'e0x\\par}");
  tc.SetSelStart(0);
  tc.SetSelLength(1);
  tc.SetSelText(QString());
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\b x\\par}"));
}

TEST(Selection, FormatOnlyTheSelection) {
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1{\\fonttbl{\\f0 Arial;}}abc{\\i de}f\\par}");
  tc.SetFormatSelection(true);
  tc.SetSelStart(1);
  tc.SetSelLength(4);
  tc.SetFontBold(1);
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}}a{\\b bc}{\\i {\\b de}}f\\par}"));
  tc.SetSelStart(0);
  EXPECT_EQ(tc.FontBold(), 0);
  tc.SetSelStart(3);
  EXPECT_EQ(tc.FontBold(), 1);
  // without FormatSelection nothing changes
  tc.SetFormatSelection(false);
  tc.SetSelStart(0);
  tc.SetSelLength(2);
  const QByteArray before = tc.SaveToBytes(5);
  tc.SetForeColor(0xFF);
  EXPECT_EQ(tc.SaveToBytes(5), before);
}

TEST(InsertRtf, AtTheCaretWithFieldsFontsAndColours) {
  TTextControl tc;
  LoadRtf(tc,
          "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}\\pard Uno \\par Due\\par}");
  tc.SetSelStart(4);
  tc.LoadFromMemory(QStringLiteral("{\\rtf1\\ansi\\deff1{\\fonttbl{\\f0 Courier;}{\\f1 Arial;}}"
                                   "{\\colortbl;\\red255\\green0\\blue0;}{\\stylesheet{\\s1 Titolo;}}"
                                   "\\paperw5000\\pard\\s1\\f0\\cf1 Ciao {\\f1 {\\field{\\*\\fldinst MERGEFIELD X}"
                                   "{\\fldrslt <X>}}}\\par}"),
                    5, true);
  // Courier is new (f1), Arial is f0, red is colour 2; the style reference,
  // the page width and the closing paragraph mark stay behind
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset0 Courier;}}"
                       "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;}\\pard Uno "
                       "{\\pard\\f1\\cf2 Ciao {\\f0 {\\field{\\*\\fldinst MERGEFIELD X}{\\fldrslt <X>}}}}"
                       "\\par Due\\par}"));
  EXPECT_EQ(tc.Text(), QStringLiteral("Uno Ciao <X>\r\nDue\r\n"));
  EXPECT_EQ(tc.SelStart(), 12);
  const int x = tc.FieldNext(0, 0);
  ASSERT_NE(x, 0);
  EXPECT_EQ(tc.FieldData(x), QStringLiteral("X"));
  EXPECT_EQ(tc.LoadSaveAttribute(0), 0);  // the inserted page is not the document's
  // plain text joins the paragraph in its format
  LoadRtf(tc, "{\\rtf1{\\b ab}\\par}");
  tc.SetSelStart(1);
  tc.LoadFromMemory(QStringLiteral("x{y"), 1, true);
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1{\\b ax\\{yb}\\par}"));
}

TEST(Lists, BulletedParagraphsFromACheckList) {
  TTextControl tc;
  LoadRtf(tc,
          "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\pard Prima\\par\\pard {\\field{\\*\\fldinst MERGEFIELD L}"
          "{\\fldrslt <L>}}\\par Dopo\\par}");
  tc.SetFieldCurrent(tc.FieldNext(0, 0));
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(0);
  tc.FieldDelete(true);
  EXPECT_EQ(tc.SelStart(), 6);
  EXPECT_EQ(tc.ListType(), 1);
  tc.SetListType(2);
  EXPECT_EQ(tc.ListType(), 2);
  tc.SetSelText(QStringLiteral("Uno\r\nDue"));
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset2 Symbol;}}\\pard Prima\\par\\pard "
                       "{{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb \\'b7}}\\fi-360\\li720 Uno\\par Due\\par }"
                       "Dopo\\par}"));
  EXPECT_EQ(tc.Text(), QStringLiteral("Prima\r\nUno\r\nDue\r\nDopo\r\n"));
  struct Case {
    int pos;
    int type;
  };
  for (const Case c : {Case{0, 1}, Case{6, 2}, Case{10, 2}, Case{14, 1}}) {
    tc.SetSelStart(c.pos);
    EXPECT_EQ(tc.ListType(), c.type) << c.pos;
  }
  // and off again
  tc.SetSelStart(6);
  tc.SetListType(1);
  EXPECT_EQ(tc.ListType(), 1);
  // legacy bullets written by older word processors count as a list
  LoadRtf(tc, "{\\rtf1\\pard{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}\\fi-360\\li720 a\\par\\pard b\\par}");
  for (const Case c : {Case{0, 2}, Case{2, 1}}) {
    tc.SetSelStart(c.pos);
    EXPECT_EQ(tc.ListType(), c.type) << c.pos;
  }
  // a paragraph whose mark Word puts in a group of its own
  LoadRtf(tc, Fixture("word_rowtemplate.rtf"));
  const int last = tc.TextLength() - 1;
  tc.SetSelStart(last);
  tc.SetListType(2);
  tc.SetSelText(QStringLiteral("a\r\nb"));
  for (const Case c : {Case{last, 2}, Case{last + 2, 2}, Case{last - 1, 1}}) {
    tc.SetSelStart(c.pos);
    EXPECT_EQ(tc.ListType(), c.type) << c.pos;
  }
  // the empty paragraph after the table takes the first line
  EXPECT_TRUE(tc.Text().endsWith(QLatin1String("x\ta\r\nb\r\n"))) << tc.Text().toStdString();
  // a paragraph already in a list is kept as it is
  LoadRtf(tc, Fixture("lo_template.rtf"));
  const QByteArray before = tc.SaveToBytes(5);
  tc.SetSelStart(int(tc.Text().replace(QLatin1String("\r\n"), QLatin1String("\n")).indexOf("Primo")));
  tc.SetListType(2);
  EXPECT_EQ(tc.SaveToBytes(5), before);
}

TEST(Lists, LastParagraphWithoutItsMark) {
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1 a\\par\\pard b}");
  tc.SetSelStart(3);
  tc.SetListType(2);
  EXPECT_EQ(tc.ListType(), 2);
  tc.SetSelText(QStringLiteral("x\r\ny"));
  // the list properties come after the paragraph's own \pard
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1 {\\fonttbl{\\f1\\fnil\\fcharset2 Symbol;}}a\\par\\pard "
                       "{{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb \\'b7}}\\fi-360\\li720 bx\\par y}}"));
  for (int pos : {2, 5}) {
    tc.SetSelStart(pos);
    EXPECT_EQ(tc.ListType(), 2) << pos;
  }
  tc.SetSelStart(0);
  EXPECT_EQ(tc.ListType(), 1);
}
