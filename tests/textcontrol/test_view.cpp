// The display: what the preview shows of a document, the keys it discards,
// the ruler and the status bar.
#include <gtest/gtest.h>

#include <QFile>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include "platform/Cp1252.h"
#include "support/GuiApp.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TextControl.h"
#include "textcontrol/ui/TextWidgets.h"

namespace {

struct Found {
  int tables = 0;
  int rows = 0, cols = 0;
  int images = 0;
  int listBlocks = 0;
  bool boldHeading = false;
  QColor firstCellBack;
};

Found Inspect(QTextDocument& doc) {
  Found f;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
    if (b.textList()) ++f.listBlocks;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      if (frag.charFormat().isImageFormat()) ++f.images;
      if (frag.text().startsWith(QLatin1String("Domanda")) && frag.charFormat().fontWeight() == QFont::Bold)
        f.boldHeading = true;
    }
  }
  for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
    if (auto* t = qobject_cast<QTextTable*>(frame)) {
      ++f.tables;
      f.rows = t->rows();
      f.cols = t->columns();
      f.firstCellBack = t->cellAt(0, 0).format().background().color();
    }
  }
  return f;
}

}  // namespace

TEST(View, ShowsTextTablesListsAndPictures) {
  testsupport::guiApp();
  TTextControl tc;
  tc.LoadFromMemory(Cp1252::toUnicode(Fixture("lo_template.rtf")), 5, false);
  QTextDocument doc;
  rtf::BuildViewDocument(tc.Tokens(), doc);
  const QString plain = doc.toPlainText();
  EXPECT_TRUE(plain.contains(QString::fromUtf16(u"residente a Citt\u00e0 di Castello, chiede \u00abla licenza\u00bb per \u20ac")));
  EXPECT_TRUE(plain.contains(QString::fromUtf16(u"(pratica n\u2116 5)")));
  EXPECT_FALSE(plain.contains(QLatin1String("Ufficio tecnico")));  // header
  EXPECT_FALSE(plain.contains(QLatin1String("MERGEFIELD")));
  const Found f = Inspect(doc);
  EXPECT_EQ(f.tables, 1);
  EXPECT_EQ(f.rows, 2);
  EXPECT_EQ(f.cols, 2);
  EXPECT_EQ(f.firstCellBack, QColor(204, 204, 204));
  EXPECT_EQ(f.images, 1);  // the PNG; its metafile twin is not shown again
  const QImage picture = doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("rtfpict:0"))).value<QImage>();
  EXPECT_EQ(picture.size(), QSize(2, 2));
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(f.listBlocks, 2);
  EXPECT_TRUE(f.boldHeading);

  QTextDocument word;
  rtf::BuildViewDocument(rtf::Tokenize(Fixture("word_rowtemplate.rtf")), word);
  const Found w = Inspect(word);
  EXPECT_EQ(w.tables, 1);
  EXPECT_EQ(w.rows, 2);
  EXPECT_EQ(w.cols, 2);
}

TEST(View, PicturesAreBounded) {
  testsupport::guiApp();
  // a PNG header claiming 100000 x 100000 pixels and a metafile
  const QByteArray rtf =
      "{\\rtf1{\\pict\\pngblip\\picwgoal1500\\pichgoal750 "
      "89504e470d0a1a0a0000000d49484452000186a0000186a00802000000}"
      "{\\pict\\wmetafile8\\picwgoal3000\\pichgoal1500 0100}\\par}";
  QTextDocument doc;
  rtf::BuildViewDocument(rtf::Tokenize(rtf), doc);
  const QList<QSizeF> sizes = ImageSizes(doc);
  // both shown as placeholders of their size: 15 twips a pixel
  EXPECT_EQ(sizes, QList<QSizeF>({QSizeF(100, 50), QSizeF(200, 100)}));

  // a row of a thousand cells keeps a bounded table, and all its text
  QByteArray row = "{\\rtf1\\trowd\\cellx100\\pard\\intbl ";
  for (int i = 0; i < 1000; ++i) row += "c\\cell ";
  row += "\\row\\pard\\par}";
  QTextDocument wide;
  rtf::BuildViewDocument(rtf::Tokenize(row), wide);
  const Found f = Inspect(wide);
  EXPECT_EQ(f.tables, 1);
  EXPECT_LE(f.cols, 63);
  EXPECT_EQ(wide.toPlainText().count(QLatin1Char('c')), 1000);
}

TEST(View, PreviewDiscardsKeysAndShowsRulerAndStatus) {
  testsupport::guiApp();
  TTextControl tc;
  TTextControlView view(&tc);
  TTextRuler ruler;
  TTextStatusBar status;
  tc.SetRulerHandle(&ruler);
  tc.SetStatusBarHandle(&status);
  tc.LoadFromMemory(QStringLiteral("{\\rtf1 uno\\par due\\par}"), 5, false);
  tc.SetZoomFactor(100);
  tc.SetEditMode(2);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(view.objectName(), QStringLiteral("TextControlView"));
  EXPECT_EQ(ruler.objectName(), QStringLiteral("TextRuler"));
  EXPECT_EQ(status.objectName(), QStringLiteral("TextStatusBar"));
  EXPECT_EQ(view.toPlainText(), QStringLiteral("uno\ndue\n"));
  EXPECT_EQ(status.Caption(), QStringLiteral("Riga 1   Col 1   Zoom 100%"));
  tc.SetSelStart(6);
  EXPECT_EQ(status.Caption(), QStringLiteral("Riga 2   Col 3   Zoom 100%"));

  QList<int> seen;
  tc.OnKeyDown = [&](int& key) {
    seen << key;
    key = 0;
  };
  QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  QApplication::sendEvent(&view, &press);
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QApplication::sendEvent(&view, &del);
  EXPECT_EQ(seen, QList<int>({Qt::Key_A, Qt::Key_Delete}));
  EXPECT_EQ(tc.Text(), QStringLiteral("uno\r\ndue\r\n"));
  EXPECT_EQ(view.toPlainText(), QStringLiteral("uno\ndue\n"));
  // an empty stream: an empty document
  tc.LoadFromMemory(QString(), 5, false);
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(view.toPlainText(), QStringLiteral("\n"));
  // each refresh replaces the shown document: the view holds one at a time
  for (int k = 0; k < 3; ++k) view.Refresh();
  EXPECT_EQ(view.findChildren<QTextDocument*>(Qt::FindDirectChildrenOnly).size(), 1);
}

TEST(View, CheckMarksOfOldAndNewDocuments) {
  testsupport::guiApp();
  struct Case {
    const char* rtf;
    const char16_t* text;
  };
  const Case cases[] = {
      // documents frozen before: a ticked box as \'fe and an empty one as
      // \'a8 in Wingdings (declared as a symbol font or not), shown as the
      // boxes they stand for
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset2 Wingdings;}{\\f2\\fnil\\fcharset2 Symbol;}}"
       "{\\f1 \\'fe}S\\'ec {\\f1 \\'a8}No {\\f2 \\'b7}\\par}",
       u"\u2611S\u00ec \u2610No \u2022\n"},
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset0 Wingdings;}}{\\f1 \\'fe}S\\'ec {\\f1 \\'a8}No\\par}",
       u"\u2611S\u00ec \u2610No\n"},
      // documents merged now: the Unicode boxes, their fallback not shown
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset0 Segoe UI Symbol;}}"
       "{\\f1 {\\uc3\\u9745[X]}}S\\'ec {\\f1 {\\uc3\\u9744[ ]}}No\\par}",
       u"\u2611S\u00ec \u2610No\n"},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    rtf::BuildViewDocument(rtf::Tokenize(c.rtf), doc);
    EXPECT_EQ(doc.toPlainText(), QString::fromUtf16(c.text)) << c.rtf;
  }
}

// Every picture at the size its writer meant, at 96 dots per inch: the goal
// size (twips) when there is one; without it a bitmap's own pixels, a
// Windows metafile's hundredths of a millimetre, and the twips that the
// template engine gives an enhanced metafile. Then the picture's scale and
// the zoom.
TEST(View, PictureSizes) {
  testsupport::guiApp();
  // a 4 x 2 PNG: two red columns, two blue
  const QByteArray png4x2 =
      "89504e470d0a1a0a0000000d4948445200000004000000020802000000f0caea34000000134944415478"
      "9c63f8cfc0004460e23f0332070067b207f943639a670000000049454e44ae426082";
  struct Case {
    const char* what;
    QByteArray pict;  // the group's words and data
    int zoom;
    QSizeF size;
  };
  const Case cases[] = {
      {"engine emf", "\\picscalex100\\picscaley100\\picw3000\\pich1500\\emfblip 0100", 100, {200, 100}},
      {"engine emf zoomed", "\\picscalex100\\picscaley100\\picw3000\\pich1500\\emfblip 0100", 200, {400, 200}},
      {"engine emf scaled", "\\picscalex50\\picscaley50\\picw3000\\pich1500\\emfblip 0100", 100, {100, 50}},
      // 2540 hundredths of a millimetre are an inch: 96 pixels
      {"wmf", "\\picw5080\\pich2540\\wmetafile8 0100", 100, {192, 96}},
      {"wmf scaled", "\\picscalex50\\picscaley200\\picw2540\\pich2540\\wmetafile8 0100", 100, {48, 192}},
      {"emf with goal", "\\picw99999\\pich99999\\picwgoal1500\\pichgoal750\\emfblip 0100", 100, {100, 50}},
      {"wmf with goal", "\\picw99999\\pich99999\\picwgoal3000\\pichgoal1500\\wmetafile8 0100", 100, {200, 100}},
      {"dib", "\\picw64\\pich32\\dibitmap0 0100", 100, {64, 32}},
      {"wbitmap", "\\picw64\\pich32\\wbitmap0 0100", 100, {64, 32}},
      {"png", QByteArray("\\picw4\\pich2\\pngblip ") + png4x2, 100, {4, 2}},
      {"png, its own size only", QByteArray("\\pngblip ") + png4x2, 100, {4, 2}},
      {"png scaled, zoomed", QByteArray("\\picscalex300\\picscaley300\\picw4\\pich2\\pngblip ") + png4x2, 50, {6, 3}},
      {"png with goal", QByteArray("\\picw4\\pich2\\picwgoal600\\pichgoal300\\pngblip ") + png4x2, 100, {40, 20}},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    rtf::BuildViewDocument(rtf::Tokenize("{\\rtf1{\\pict" + c.pict + "}\\par}"), doc, c.zoom);
    const QList<QSizeF> sizes = ImageSizes(doc);
    ASSERT_EQ(sizes.size(), 1) << c.what;
    EXPECT_NEAR(sizes[0].width(), c.size.width(), 1e-6) << c.what;
    EXPECT_NEAR(sizes[0].height(), c.size.height(), 1e-6) << c.what;
  }
}

// A picture as LibreOffice writes it (a 4 x 2 PNG shown 120 x 60 pixels in
// the HTML page it was converted from): the goal is the PNG's own size in
// twips (60 x 30) and the scale makes up the rest (3000 %).
TEST(View, PictureWrittenByLibreOffice) {
  testsupport::guiApp();
  QTextDocument doc;
  rtf::BuildViewDocument(rtf::Tokenize(Fixture("lo_picture.rtf")), doc);
  QList<QTextImageFormat> images;
  for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
    for (auto it = b.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) images << it.fragment().charFormat().toImageFormat();
  ASSERT_EQ(images.size(), 1);  // its metafile twin is for older readers
  EXPECT_NEAR(images[0].width(), 120, 1e-6);
  EXPECT_NEAR(images[0].height(), 60, 1e-6);
  const QImage picture = doc.resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
  EXPECT_EQ(picture.size(), QSize(4, 2));
  EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(picture.pixelColor(3, 1), QColor(0, 0, 255));
  EXPECT_EQ(doc.toPlainText().split(u'\n', Qt::SkipEmptyParts).first(), QStringLiteral("Logo:"));
}

TEST(View, BulletsInTheOlderFormAreLists) {
  testsupport::guiApp();
  struct Case {
    const char* rtf;
    QList<bool> listed;  // one per paragraph
  };
  const Case cases[] = {
      // what the control writes for a check list put into a paragraph
      {"{\\rtf1{\\fonttbl{\\f0 Arial;}{\\f1\\fnil\\fcharset2 Symbol;}}\\pard Prima\\par\\pard "
       "{{\\*\\pn\\pnlvlblt\\pnf1\\pnindent360{\\pntxtb \\'b7}}\\fi-360\\li720 Uno\\par Due\\par }Dopo\\par}",
       {false, true, true, false}},
      // older word processors: the paragraph's own properties, up to the next pard
      {"{\\rtf1\\pard{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}\\fi-360\\li720 a\\par\\pard b\\par}", {true, false}},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    rtf::BuildViewDocument(rtf::Tokenize(c.rtf), doc);
    QList<bool> listed;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
      if (!b.text().isEmpty()) listed << (b.textList() != nullptr);
    EXPECT_EQ(listed, c.listed) << c.rtf;
    EXPECT_FALSE(doc.toPlainText().contains(QChar(0xB7))) << c.rtf;  // the bullet sign is not text
  }
}
