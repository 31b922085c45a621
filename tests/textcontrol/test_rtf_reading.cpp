// Reading RTF into the document: text, fields, formats, and the exact bytes
// written back.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "platform/Cp1252.h"
#include "textcontrol/TcTestSupport.h"
#include "support/MessageBoxRecorder.h"
#include "textcontrol/ui/TextWidgets.h"
#include "textcontrol/TextControl.h"

namespace {

// Walks merge fields by passing each id back to FieldNext until it returns 0, so it lists them in
// document order without changing anything; a document with no merge fields gives an empty list.
QStringList FieldNames(TTextControl& tc) {
  QStringList names;
  for (int id = tc.FieldNext(0, 0); id != 0; id = tc.FieldNext(id, 0)) names << tc.FieldData(id);
  return names;
}

}  // namespace

// Each case checks three things: the plain text, the merge field names, and that saving returns
// the input byte for byte. Reading therefore has to keep destinations, delimiters and escapes
// exactly as written.
TEST(RtfReading, FragmentsGiveTextAndFields) {
  struct Case {
    const char* rtf;
    const char16_t* text;
    QStringList fields;
  };
  const Case cases[] = {
      {"{\\rtf1 Hello\\par World}", u"Hello\r\nWorld", {}},
      // code page characters, a Unicode character with its fallback
      {"{\\rtf1\\ansi caf\\'e8 \\u8364?\\par}", u"caf\u00e8 \u20ac\r\n", {}},
      // two fallback bytes under \uc2 belong to the character
      {"{\\rtf1\\uc2\\u8470\\'3f\\'3fx}", u"\u2116x", {}},
      {"{\\rtf1 a\\{b\\}c\\\\d\\~e\\tab f\\line g}", u"a{b}c\\d\u00a0e\tf\r\ng", {}},
      {"{\\rtf1 \\ldblquote x\\rdblquote\\emdash y}", u"\u201cx\u201d\u2014y", {}},
      // destinations are not text
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\*\\bkmkstart x}{\\header H\\par}{\\info{\\title T}}B}", u"B", {}},
      // \bin data is not text, whatever its bytes
      {"{\\rtf1{\\pict\\bin3 {}x}y}", u"y", {}},
      // a merge field: the instruction gives the name, the result the text
      {"{\\rtf1 a{\\field{\\*\\fldinst { MERGEFIELD  COGNOME  \\\\* MERGEFORMAT }}{\\fldrslt {\\b \\'abCOGNOME\\'bb}}}b}",
       u"a\u00abCOGNOME\u00bbb",
       {"COGNOME"}},
      {"{\\rtf1{\\field{\\*\\fldinst MERGEFIELD \"Nome cliente\"}{\\fldrslt X}}}", u"X", {"Nome cliente"}},
      // other fields are content and are not walked
      {"{\\rtf1{\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}{\\field{\\*\\fldinst MERGEFIELDX}{\\fldrslt 4}}}", u"34", {}},
      // a control word keeps its delimiter; the digit after the blank is text
      {"{\\rtf1\\b1 2\\b0\\'e0}", u"2\u00e0", {}},
  };
  // A new control for each case, so nothing read by one case carries over to the next.
  for (const Case& c : cases) {
    TTextControl tc;
    LoadRtf(tc, c.rtf);
    EXPECT_EQ(tc.Text(), QString::fromUtf16(c.text)) << c.rtf;
    EXPECT_EQ(FieldNames(tc), c.fields) << c.rtf;
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(c.rtf)) << c.rtf;
  }
}

// The format reported is that of the character starting at the caret. At 1, "b" is bold Courier
// New, not the "a" before it. At 2, colour 2 (red 0, green 128, blue 255) packs as 0xFF8000. At 3,
// \plain returns to the \deff1 font.
TEST(RtfReading, FormatAtCaret) {
  struct Case {
    int pos;
    const char* font;
    int bold;
    int color;
  };
  TTextControl tc;
  LoadRtf(tc,
          "{\\rtf1\\deff1{\\fonttbl{\\f0 Courier New;}{\\f1 Arial;}}{\\colortbl;\\red255\\green0\\blue0;"
          "\\red0\\green128\\blue255;}a{\\b\\f0 b{\\cf2 c}}\\plain d\\cf1\\b e}");
  const Case cases[] = {
      {0, "Arial", 0, 0},
      {1, "Courier New", 1, 0},
      {2, "Courier New", 1, 0xFF8000},  // 0x00BBGGRR
      {3, "Arial", 0, 0},
      {4, "Arial", 1, 0x0000FF},
  };
  for (const Case& c : cases) {
    tc.SetSelStart(c.pos);
    EXPECT_EQ(tc.FontName(), QLatin1String(c.font)) << c.pos;
    EXPECT_EQ(tc.FontBold(), c.bold) << c.pos;
    EXPECT_EQ(tc.ForeColor(), c.color) << c.pos;
  }
}

TEST(RtfReading, TemplatesRoundTripByteForByte) {
  for (const char* name : {"lo_template.rtf", "word_rowtemplate.rtf"}) {
    const QByteArray original = Fixture(name);
    ASSERT_FALSE(original.isEmpty());
    TTextControl tc;
    // Offset 0 and format 5, the same RTF format that SaveToBytes(5) writes.
    tc.Load(QStringLiteral(QORP_TEST_DATA "/textcontrol/") + QLatin1String(name), 0, 5, false);
    EXPECT_EQ(tc.SaveToBytes(5), original) << name;
    // The memory buffer, turned back into bytes through windows-1252, must match the file too.
    EXPECT_EQ(Cp1252::fromUnicode(tc.SaveToMemoryBuffer(5)), original) << name;
    // after the operations that only read
    FieldNames(tc);
    tc.SetSelStart(10);
    tc.ListType();
    tc.FontName();
    EXPECT_EQ(tc.SaveToBytes(5), original) << name;
  }
}

TEST(RtfReading, LibreOfficeTemplateContent) {
  TTextControl tc;
  LoadRtf(tc, Fixture("lo_template.rtf"));
  EXPECT_EQ(tc.Text(),
            QString::fromUtf16(u"Domanda di autorizzazione\r\n"
                               u"Il sottoscritto <NOME> nato il <DATA_NASCITA>, residente a Citt\u00e0 di Castello, "
                               u"chiede \u00abla licenza\u00bb per \u20ac 100,00 (pratica n\u2116 5).\r\n"
                               u"{IF(A = 1 and B = 2)}Testo condizionato{ENDIF}\r\n"
                               u"Voce\tImporto\t<VOCE>\t100,00\tElenco:\r\n"
                               u"Primo punto\r\nSecondo punto\r\n<ALLEGATI>\r\n\r\nFirma: ______\r\n"));
  EXPECT_EQ(FieldNames(tc), QStringList({"NOME", "DATA_NASCITA", "IF1", "ENDIF1", "VOCE", "ALLEGATI"}));
  // Index 0 comes from \paperw, 1 from \paperh and 2 from \margl (see
  // PageAttributesWrittenOnSave); the remaining ones are checked against the fixture's values.
  const int expectAttr[6] = {11906, 16838, 1134, 1417, 1134, 1134};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(tc.LoadSaveAttribute(k), expectAttr[k]) << k;
  // the list paragraphs and only them
  struct ListCase {
    int pos;
    int type;
  };
  // With "\r\n" turned into "\n", indexOf counts a paragraph mark as one character, the same way
  // caret positions do.
  const QString text = tc.Text().replace(QLatin1String("\r\n"), QLatin1String("\n"));
  const ListCase lists[] = {{int(text.indexOf("Primo")), 2},
                            {int(text.indexOf("Secondo")) + 3, 2},
                            {int(text.indexOf("Elenco")), 1},
                            {int(text.indexOf("<ALLEGATI>")), 1}};
  for (const ListCase& l : lists) {
    tc.SetSelStart(l.pos);
    EXPECT_EQ(tc.ListType(), l.type) << l.pos;
  }
}

TEST(RtfReading, EmptyAndPlainText) {
  TTextControl tc;
  LoadRtf(tc, QByteArray());
  // An empty input still holds one paragraph mark.
  EXPECT_EQ(tc.Text(), QStringLiteral("\r\n"));
  EXPECT_EQ(tc.FieldNext(0, 0), 0);

  QTemporaryDir dir;
  const QString txt = dir.filePath("nota.txt");
  const QByteArray bytes = "riga uno\r\nperch\xe8 {x} \\ \x80\r\n";
  {
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // Format 1 reads the bytes as windows-1252 text: braces and backslashes stay literal, and a
  // paragraph mark is added at the end. Saving as format 1 still gives back the original bytes.
  tc.Load(txt, 0, 1, false);
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"riga uno\r\nperch\u00e8 {x} \\ \u20ac\r\n\r\n"));
  EXPECT_EQ(tc.SaveToBytes(1), bytes);
  const QByteArray rtf = tc.SaveToBytes(5);
  // As RTF, the same text has its braces and backslash escaped, and bytes above 127 are written as
  // \'hh.
  EXPECT_TRUE(rtf.contains("riga uno\\par perch\\'e8 \\{x\\} \\\\ \\'80\\par")) << rtf.constData();
}

TEST(RtfReading, BadInputRaisesTheError) {
  struct Case {
    QByteArray data;
    int format;
  };
  const Case cases[] = {
      {"{\\rtf1" + QByteArray(2000, '{'), 5},  // nesting beyond the bound
      {"{\\rtf1{\\pict\\bin999999 ab}}", 5},  // \bin longer than the data
      {"<html><body>x</body></html>", 5},      // not RTF
      {"{\\rtf1 x}", 4},                       // HTML
      {"{\\rtf1 x}", 9},                       // DOC
      {"{\\rtf1 x}", 13},                      // DOCX
  };
  for (const Case& c : cases) {
    TTextControl tc;
    // Known content is loaded first, so each case can show that a failed load leaves it untouched.
    LoadRtf(tc, "{\\rtf1 keep\\par}");
    QString message;
    // The handler sets cancel, which brings the failure back as a TTextControlError instead of a
    // message box.
    tc.OnError = [&](const QString& m, bool& cancel) {
      message = m;
      cancel = true;
    };
    MessageBoxRecorder boxes;
    // Formats 4, 9 and 13 are refused even though the bytes are valid RTF.
    EXPECT_THROW(tc.LoadFromMemory(Cp1252::toUnicode(c.data), c.format, false), TTextControlError);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(boxes.boxes().isEmpty());
    EXPECT_EQ(tc.Text(), QStringLiteral("keep\r\n"));  // nothing lost
  }
  // Without a handler the component shows its own box.
  InstallTextControlErrorBox();
  TTextControl tc;
  MessageBoxRecorder boxes;
  EXPECT_THROW(tc.Load(QStringLiteral("/nonexistent/file.rtf"), 0, 5, false), TTextControlError);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Error);
  // saving where no file can be written, or in a format without a writer
  EXPECT_THROW(tc.Save(QStringLiteral("/nonexistent/dir/out.rtf"), 0, 5, false), TTextControlError);
  EXPECT_THROW(tc.SaveToMemoryBuffer(4), TTextControlError);
  // One box for the failed load plus one for each of the two failed saves.
  EXPECT_EQ(boxes.boxes().size(), 3);
}

TEST(RtfReading, LoadAndSaveFromAnOffset) {
  QTemporaryDir dir;
  const QString path = dir.filePath("doc.txm");
  const QByteArray head(32, '\x17');
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(head + "{\\rtf1 abc\\par}" + QByteArray(40, 'z'));
  }
  TTextControl tc;
  // The 32 head bytes are skipped. The bytes after the closing brace are read as text in format 3,
  // so the "z" run follows the first paragraph.
  tc.Load(path, 32, 3, false);
  EXPECT_TRUE(tc.Text().startsWith(QLatin1String("abc\r\nzzzz")));
  LoadRtf(tc, "{\\rtf1 nuovo\\par}");
  // Saving at offset 32 leaves the head bytes in place and ends the file after the new RTF, so the
  // trailing "z" bytes are gone.
  tc.Save(path, 32, 3, false);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), head + "{\\rtf1 nuovo\\par}");
}

TEST(RtfReading, PageAttributesWrittenOnSave) {
  TTextControl tc;
  LoadRtf(tc, "{\\rtf1\\ansi\\paperw11906\\margl1134 \\pard x\\par}");
  EXPECT_EQ(tc.LoadSaveAttribute(0), 11906);
  // \paperh is absent, so attribute 1 reads 0.
  EXPECT_EQ(tc.LoadSaveAttribute(1), 0);
  EXPECT_EQ(tc.LoadSaveAttribute(2), 1134);
  // loading does not change the control's own page
  EXPECT_EQ(tc.PageWidth(), 11906);
  // The margin stays 1440 even though the document gives \margl1134.
  EXPECT_EQ(tc.PageMarginL(), 1440);
  tc.SetLoadSaveAttribute(0, 12240);
  tc.SetLoadSaveAttribute(1, 15840);
  // The existing \paperw value is rewritten where it stands, while \paperh, which was absent, is
  // added after the last page word before \pard.
  EXPECT_EQ(tc.SaveToBytes(5), QByteArray("{\\rtf1\\ansi\\paperw12240\\margl1134 \\paperh15840\\pard x\\par}"));
}
