// Long tables in the preview and documents with large font tables cost in
// proportion to their size, and show and write what they did before.
#include <gtest/gtest.h>

#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <algorithm>
#include <ctime>

#include "support/GuiApp.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"
#include "textcontrol/ui/TextWidgets.h"

namespace {

std::vector<QTextTable*> Tables(QTextDocument& doc) {
  std::vector<QTextTable*> out;
  for (QTextFrame* frame : doc.rootFrame()->childFrames())
    if (auto* t = qobject_cast<QTextTable*>(frame)) out.push_back(t);
  return out;
}

QString CellText(QTextTable* t, int row, int col) {
  QTextCursor c = t->cellAt(row, col).firstCursorPosition();
  c.setPosition(t->cellAt(row, col).lastPosition(), QTextCursor::KeepAnchor);
  return c.selectedText();
}

// Processor time of the best of three runs, in milliseconds: the least that
// the machine's other work added to it.
template <typename F>
double BestCpuMs(F&& f) {
  double best = 1e18;
  for (int run = 0; run < 3; ++run) {
    const std::clock_t c = std::clock();
    f();
    best = std::min(best, double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC);
  }
  return std::max(best, 1.0);
}

QByteArray TwoCellRows(int rows) {
  QByteArray rtf = "{\\rtf1\\ansi\\pard Tabella\\par\n";
  for (int r = 0; r < rows; ++r)
    rtf += "\\trowd\\cellx3000\\cellx6000\\pard\\intbl r" + QByteArray::number(r) + "\\cell v" + QByteArray::number(r) +
           "\\cell\\row\n";
  rtf += "\\pard Fine\\par}";
  return rtf;
}

QByteArray OneRow(int cells) {
  QByteArray rtf = "{\\rtf1\\ansi\\pard Riga\\par\n\\trowd";
  for (int c = 0; c < cells; ++c) rtf += "\\cellx" + QByteArray::number(100 + c % 60 * 100);
  rtf += "\\pard\\intbl ";
  for (int c = 0; c < cells; ++c) rtf += "c" + QByteArray::number(c) + "\\cell ";
  rtf += "\\row\n\\pard Fine\\par}";
  return rtf;
}

// A document whose font table holds `fonts` fonts of different names, each
// used once in its body.
QByteArray ManyFonts(int fonts) {
  QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl";
  for (int f = 0; f < fonts; ++f)
    rtf += "{\\f" + QByteArray::number(f) + "\\fnil\\fcharset0 Carattere " + QByteArray::number(f) + ";}";
  rtf += "}\\pard\\plain ";
  for (int f = 0; f < fonts; ++f) rtf += "{\\f" + QByteArray::number(f) + " t}";
  rtf += "\\par}";
  return rtf;
}

const QByteArray kTemplate =
    "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}{\\f1\\fnil\\fcharset2 Wingdings;}}"
    "{\\colortbl;\\red255\\green0\\blue0;}\\pard\\plain \\f0 Prima\\par Dopo\\par}";

}  // namespace

TEST(PreviewTables, ShowTheSameCells) {
  testsupport::guiApp();
  // three rows of two, three and one cells (the second widens the table),
  // a paragraph, a second table, and a row of 70 cells: those beyond the
  // 63rd share the last column, in their order
  QByteArray rtf =
      "{\\rtf1\\ansi{\\colortbl;\\red204\\green204\\blue204;}\\pard Prima\\par\n"
      "\\trowd\\clcbpat1\\cellx1000\\cellx2000\\pard\\intbl a1\\cell a2\\cell\\row\n"
      "\\trowd\\cellx1000\\cellx2000\\cellx3000\\pard\\intbl b1\\cell b2\\cell b3\\cell\\row\n"
      "\\trowd\\cellx1000\\pard\\intbl c1\\cell\\row\n"
      "\\pard Dopo\\par\n"
      "\\trowd\\cellx1000\\pard\\intbl d1\\cell\\row\n"
      "\\pard Mezzo\\par\n\\trowd";
  for (int c = 0; c < 70; ++c) rtf += "\\cellx" + QByteArray::number(100 * (c + 1));
  rtf += "\\pard\\intbl ";
  for (int c = 0; c < 70; ++c) rtf += "x" + QByteArray::number(c) + "\\cell ";
  rtf += "\\row\n\\pard Fine\\par}";
  QTextDocument doc;
  rtf::BuildViewDocument(rtf::Tokenize(rtf), doc);
  const std::vector<QTextTable*> t = Tables(doc);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0]->rows(), 3);
  EXPECT_EQ(t[0]->columns(), 3);
  const char* const first[3][3] = {{"a1", "a2", ""}, {"b1", "b2", "b3"}, {"c1", "", ""}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(CellText(t[0], r, c), QLatin1String(first[r][c])) << r << "," << c;
  EXPECT_EQ(t[0]->cellAt(0, 0).format().background().color(), QColor(204, 204, 204));
  EXPECT_EQ(t[1]->rows(), 1);
  EXPECT_EQ(t[1]->columns(), 1);
  EXPECT_EQ(CellText(t[1], 0, 0), QStringLiteral("d1"));
  EXPECT_EQ(t[2]->rows(), 1);
  ASSERT_EQ(t[2]->columns(), 63);
  EXPECT_EQ(CellText(t[2], 0, 0), QStringLiteral("x0"));
  EXPECT_EQ(CellText(t[2], 0, 61), QStringLiteral("x61"));
  QString last;
  for (int c = 62; c < 70; ++c) last += QString::fromLatin1(c > 62 ? " x%1" : "x%1").arg(c);
  EXPECT_EQ(CellText(t[2], 0, 62), last);
  const QString plain = doc.toPlainText();
  EXPECT_TRUE(plain.startsWith(QStringLiteral("Prima\n")));
  EXPECT_TRUE(plain.contains(QStringLiteral("\nDopo\n")));
  EXPECT_TRUE(plain.contains(QStringLiteral("\nMezzo\n")));
  EXPECT_TRUE(plain.contains(QStringLiteral("\nFine")));
  EXPECT_FALSE(plain.contains(QStringLiteral("Anteprima interrotta")));
  for (const char* outside : {"Prima", "Dopo", "Mezzo", "Fine"})
    EXPECT_EQ(QTextCursor(doc.find(QLatin1String(outside))).currentTable(), nullptr) << outside;
}

TEST(PreviewTables, TheBudgetBoundsTheCellsATableMakes) {
  testsupport::guiApp();
  // Each row defines 63 cells and fills one: every row still makes 63
  // cells, so 4000 rows make more than the budget's 200000.
  QByteArray def = "\\trowd";
  for (int c = 0; c < 63; ++c) def += "\\cellx" + QByteArray::number(100 * (c + 1));
  QByteArray rtf = "{\\rtf1\\ansi\\pard Inizio\\par\n";
  for (int r = 0; r < 4000; ++r) rtf += def + "\\pard\\intbl r" + QByteArray::number(r) + "\\cell\\row\n";
  rtf += "\\pard Fine\\par}";
  QTextDocument doc;
  rtf::BuildViewDocument(rtf::Tokenize(rtf), doc);
  const std::vector<QTextTable*> t = Tables(doc);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0]->columns(), 63);
  EXPECT_LE(qint64(t[0]->rows()) * 63, rtf::ViewLimits().maxBlocks + 63);
  EXPECT_GT(t[0]->rows(), 3000);
  EXPECT_EQ(CellText(t[0], t[0]->rows() - 1, 0), QStringLiteral("r%1").arg(t[0]->rows() - 1));
  const QString plain = doc.toPlainText();
  EXPECT_TRUE(plain.contains(QStringLiteral("Anteprima interrotta")));
  EXPECT_FALSE(plain.contains(QStringLiteral("Fine")));
}

TEST(PreviewTables, CostGrowsWithTheRowsAndTheCells) {
  testsupport::guiApp();
  // Four times the rows, or the cells of one row, cost about four times as
  // much; a table grown one row at a time, or a cell analysed again at
  // every piece put into it, costs about sixteen times.
  struct Case {
    const char* what;
    QByteArray (*make)(int);
  };
  for (const Case& c : {Case{"rows", TwoCellRows}, Case{"cells in one row", OneRow}}) {
    const rtf::TokenList small = rtf::Tokenize(c.make(2000)), large = rtf::Tokenize(c.make(8000));
    const double a = BestCpuMs([&] {
      QTextDocument doc;
      rtf::BuildViewDocument(small, doc);
    });
    const double b = BestCpuMs([&] {
      QTextDocument doc;
      rtf::BuildViewDocument(large, doc);
    });
    EXPECT_LT(b / a, 8.0) << c.what << ": " << a << " ms for 2000, " << b << " ms for 8000";
  }
}

TEST(PreviewTables, OneRowOfManyCellsInThePreviewWindowCostsInProportion) {
  testsupport::guiApp();
  // The preview window lays the document out: four times the cells of one
  // row cost about four times as much there too.
  auto shown = [](int cells) {
    TTextControl tc;
    LoadRtf(tc, OneRow(cells));
    return BestCpuMs([&] { TTextControlView view(&tc); });
  };
  const double a = shown(2000), b = shown(8000);
  EXPECT_LT(b / a, 7.0) << a << " ms for 2000, " << b << " ms for 8000";
}

TEST(PreviewTables, ARowOfAHundredThousandCellsIsShownInTheWindow) {
  testsupport::guiApp();
  // All the cells beyond the 63rd fall in one narrow column: laid out whole,
  // that column held the window for many minutes. Its text is cut by the
  // budget, and the window comes up in well under a second of processor
  // time; the bound leaves room for a slow, busy machine.
  TTextControl tc;
  LoadRtf(tc, OneRow(100000));
  const std::clock_t c = std::clock();
  TTextControlView view(&tc);
  const double ms = double(std::clock() - c) * 1000.0 / CLOCKS_PER_SEC;
  EXPECT_TRUE(view.document()->toPlainText().contains(QStringLiteral("Anteprima interrotta")));
  EXPECT_LT(ms, 30000.0);
}

TEST(PreviewTables, TheTextOfOneCellIsBounded) {
  testsupport::guiApp();
  rtf::ViewLimits limits;
  limits.maxCellChars = 3000;
  struct Case {
    const char* what;
    QByteArray rtf;
    bool cut;
    int zoom = 100;
  };
  // 1000 cells of "c0".."c999", those beyond the 63rd in the last column:
  // 62 + (1000 - 62) pieces of 2 to 4 characters and their blanks.
  const Case cases[] = {
      {"shared last column over the bound", OneRow(1000), true},
      {"shared last column within the bound", OneRow(500), false},
      {"the same at twice the size: taller lines, half the bound", OneRow(500), true, 200},
      {"one cell over the bound", "{\\rtf1\\trowd\\cellx3000\\pard\\intbl " + QByteArray(5000, 'x') + "\\cell\\row}", true},
      {"a paragraph is no cell", "{\\rtf1\\pard " + QByteArray(5000, 'x') + "\\par}", false},
  };
  for (const Case& c : cases) {
    QTextDocument doc;
    rtf::BuildViewDocument(rtf::Tokenize(c.rtf), doc, c.zoom, limits);
    EXPECT_EQ(doc.toPlainText().contains(QStringLiteral("Anteprima interrotta")), c.cut) << c.what;
    for (QTextTable* t : Tables(doc))
      for (int col = 0; col < t->columns(); ++col)
        EXPECT_LE(CellText(t, 0, col).size(), 3000 + 200) << c.what;  // a cell's lines are joined by one mark each
  }
}

TEST(PreviewTables, SharedCellsBreakIntoLinesOfARowEach) {
  testsupport::guiApp();
  // 62 cells of their own, then 63 + 63 + 2 pieces in the last column: its
  // first line holds cell 62 and 62 more, then 63, then the last 3.
  QTextDocument doc;
  rtf::BuildViewDocument(rtf::Tokenize(OneRow(62 + 1 + 62 + 63 + 3)), doc);
  const std::vector<QTextTable*> t = Tables(doc);
  ASSERT_EQ(t.size(), 1u);
  ASSERT_EQ(t[0]->columns(), 63);
  const QStringList lines = CellText(t[0], 0, 62).split(QChar::ParagraphSeparator);
  ASSERT_EQ(lines.size(), 3);
  const int counts[3] = {63, 63, 3};
  int next = 62;
  for (int l = 0; l < 3; ++l) {
    QStringList pieces;
    for (int k = 0; k < counts[l]; ++k) pieces << QStringLiteral("c%1").arg(next++);
    EXPECT_EQ(lines[l], pieces.join(QLatin1Char(' '))) << l;
  }
  EXPECT_FALSE(doc.toPlainText().contains(QStringLiteral("Anteprima interrotta")));
}

TEST(FontTable, InsertedFontsJoinTheTableOnceEach) {
  // The other document's fonts: one the template has (in another case),
  // two new ones, one of them named twice.
  const QByteArray other =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 ARIAL;}{\\f5\\fmodern\\fcharset0 Courier New;}"
      "{\\f7\\fnil\\fcharset2 Symbol;}{\\f9\\fnil\\fcharset0 courier new;}}"
      "\\pard\\plain {\\f5 uno}{\\f7 due}{\\f0 tre}{\\f9 quattro}\\par}";
  TTextControl tc;
  LoadRtf(tc, kTemplate);
  tc.SetSelStart(6);  // the start of "Dopo"
  tc.LoadFromMemory(Cp1252::toUnicode(other), 5, true);
  const QByteArray saved = tc.SaveToBytes(5);
  EXPECT_TRUE(saved.startsWith("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                               "{\\f1\\fnil\\fcharset2 Wingdings;}{\\f2\\fnil\\fcharset0 Courier New;}"
                               "{\\f3\\fnil\\fcharset2 Symbol;}}"))
      << saved.constData();
  EXPECT_TRUE(saved.contains("{\\f2 uno}{\\f3 due}{\\f0 tre}{\\f2 quattro}")) << saved.constData();

  // a font just added is found by its name, in any case: no second entry
  tc.SetFormatSelection(true);
  tc.SetSelStart(0);
  tc.SetSelLength(5);
  tc.SetFontName(QStringLiteral("COURIER NEW"));
  tc.SetSelLength(0);
  tc.SetSelStart(2);
  EXPECT_EQ(tc.FontName(), QStringLiteral("Courier New"));
  const QByteArray again = tc.SaveToBytes(5);
  EXPECT_EQ(again.count("Courier New;"), 1);
  // a colour added after them lands in the colour table, read right
  tc.SetSelStart(0);
  tc.SetSelLength(5);
  tc.SetForeColor(0x00FF00);  // green
  TTextControl reread;
  LoadRtf(reread, tc.SaveToBytes(5));
  EXPECT_EQ(reread.Text(), tc.Text());
  reread.SetSelStart(2);
  EXPECT_EQ(reread.FontName(), QStringLiteral("Courier New"));
  EXPECT_EQ(reread.ForeColor(), 0x00FF00);
  reread.SetSelStart(tc.Text().indexOf(QLatin1String("due")) + 1);
  EXPECT_EQ(reread.FontName(), QStringLiteral("Symbol"));
}

TEST(FontTable, InsertionCostGrowsWithTheFonts) {
  // Four times the fonts cost about four times as much; reading the whole
  // head again for every new font costs about sixteen times.
  const QString small = Cp1252::toUnicode(ManyFonts(1000)), large = Cp1252::toUnicode(ManyFonts(4000));
  const auto insert = [](const QString& other) {
    TTextControl tc;
    LoadRtf(tc, kTemplate);
    tc.SetSelStart(6);
    tc.LoadFromMemory(other, 5, true);
  };
  const double a = BestCpuMs([&] { insert(small); });
  const double b = BestCpuMs([&] { insert(large); });
  EXPECT_LT(b / a, 8.0) << a << " ms for 1000 fonts, " << b << " ms for 4000";
  TTextControl tc;
  LoadRtf(tc, kTemplate);
  tc.SetSelStart(6);
  tc.LoadFromMemory(large, 5, true);
  const QByteArray saved = tc.SaveToBytes(5);
  EXPECT_TRUE(saved.contains("{\\f4001\\fnil\\fcharset0 Carattere 3999;}}")) << saved.right(200).constData();
  EXPECT_TRUE(saved.contains("{\\f4001 t}}Dopo\\par}")) << saved.right(200).constData();
}
