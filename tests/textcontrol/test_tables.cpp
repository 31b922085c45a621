// Tables: ids, cells, rows inserted and deleted with their formats, shading
// and borders, and a table built from a row template as the merge does it.
#include <gtest/gtest.h>

#include <QFile>

#include "platform/Cp1252.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

struct Row {
  QStringList cols;
  bool footer;
  QList<bool> hasFooter;
};

// The steps of the merge's table builder, on a scratch control.
void BuildRows(TTextControl& shadow, int tableId, int startRow, const QList<Row>& rows) {
  for (int i = 0; i < rows.size(); ++i) {
    shadow.SetSelStart(shadow.TableCellStart(tableId, shadow.TableRows(tableId), 1) - 1);
    shadow.SetSelLength(0);
    ASSERT_TRUE(shadow.TableInsertLines(2, 1));
    const int row = i + startRow;
    for (int j = 0; j < rows[i].cols.size(); ++j) {
      shadow.SetSelLength(0);
      if (rows[i].footer) {
        if (rows[i].hasFooter.value(j)) {
          shadow.SetTableCellAttribute(tableId, row, j + 1, 4, 0xCCCCCC);
          shadow.SetFormatSelection(true);
          shadow.SetSelStart(shadow.TableCellStart(tableId, row, j + 1) - 1);
          shadow.SetSelLength(shadow.TableCellLength(tableId, row, j + 1));
          shadow.SetFontBold(1);
        } else {
          for (int a = 5; a <= 8; ++a) shadow.SetTableCellAttribute(tableId, row, j + 1, a, 0);
        }
      }
      shadow.SetTableCellText(tableId, row, j + 1, rows[i].cols[j]);
    }
  }
  shadow.SetSelStart(shadow.TableCellStart(tableId, shadow.TableRows(tableId), 1) - 1);
  ASSERT_TRUE(shadow.TableDeleteLines());
}

}  // namespace

TEST(Tables, CellsOfARowTemplate) {
  TTextControl tc;
  std::vector<int> created;
  tc.OnTableCreated = [&](int id, int& newId) {
    created.push_back(id);
    newId = 11;
  };
  LoadRtf(tc, Fixture("word_rowtemplate.rtf"));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"Descrizione\tQuantit\u00e0\t\u00abSTARTCELL\u00bb\tx\t\r\n"));
  EXPECT_EQ(tc.TableRows(11), 2);
  EXPECT_EQ(tc.TableRows(created[0]), 0);  // the id the handler replaced is gone
  struct Cell {
    int row, col, start, length;
    const char16_t* text;
  };
  const Cell cells[] = {{1, 1, 1, 11, u"Descrizione"},
                        {1, 2, 13, 8, u"Quantit\u00e0"},
                        {2, 1, 22, 11, u"\u00abSTARTCELL\u00bb"},
                        {2, 2, 34, 1, u"x"},
                        {2, 3, 0, 0, u""},  // no such cell
                        {3, 1, 0, 0, u""}};
  for (const Cell& c : cells) {
    EXPECT_EQ(tc.TableCellStart(11, c.row, c.col), c.start) << c.row << "," << c.col;
    EXPECT_EQ(tc.TableCellLength(11, c.row, c.col), c.length) << c.row << "," << c.col;
    EXPECT_EQ(tc.TableCellText(11, c.row, c.col), QString::fromUtf16(c.text));
  }
  // the caret in the STARTCELL field
  tc.SetFieldCurrent(tc.FieldNext(0, 0));
  EXPECT_EQ(tc.FieldData(tc.FieldCurrent()), QStringLiteral("STARTCELL"));
  tc.SetSelStart(tc.FieldStart() - 1);
  EXPECT_EQ(tc.TableAtInputPos(), 11);
  EXPECT_EQ(tc.TableRowAtInputPos(), 2);
  tc.SetSelStart(tc.TextLength());
  EXPECT_EQ(tc.TableAtInputPos(), 0);
  EXPECT_EQ(tc.TableRowAtInputPos(), 0);
  // shading and borders as the template has them: colour 4 is 217,217,217
  EXPECT_EQ(tc.TableCellAttribute(11, 1, 1, 4), 0xD9D9D9);
  EXPECT_EQ(tc.TableCellAttribute(11, 2, 1, 4), 0xFFFFFF);
  EXPECT_EQ(tc.TableCellAttribute(11, 2, 2, 5), 10);
}

TEST(Tables, EveryTableGetsTheIdTheHandlerSets) {
  TTextControl tc;
  int events = 0;
  tc.OnTableCreated = [&](int, int& newId) {
    ++events;
    newId = 11;
  };
  LoadRtf(tc,
          "{\\rtf1\\trowd\\cellx1000\\pard\\intbl a\\cell\\row\\pard x\\par"
          "\\trowd\\cellx1000\\pard\\intbl b\\cell\\row\\trowd\\cellx1000\\pard\\intbl c\\cell\\row\\pard\\par}");
  EXPECT_EQ(events, 2);
  // the last table with the id is the one meant
  EXPECT_EQ(tc.TableRows(11), 2);
  EXPECT_EQ(tc.TableCellText(11, 2, 1), QStringLiteral("c"));
  // editing the document does not create the tables again
  tc.SetSelStart(0);
  tc.SetSelText(QStringLiteral("z"));
  EXPECT_EQ(tc.TableRows(11), 2);
  EXPECT_EQ(events, 2);
}

TEST(Tables, BuildFromRowTemplateAndInsertIntoTheDocument) {
  TTextControl shadow;
  int tableId = -1;
  shadow.OnTableCreated = [&](int, int& newId) { newId = tableId = 11; };
  LoadRtf(shadow, Fixture("word_rowtemplate.rtf"));
  ASSERT_EQ(tableId, 11);
  shadow.SetFieldCurrent(shadow.FieldNext(0, 0));
  shadow.SetSelStart(shadow.FieldStart() - 1);
  shadow.SetSelLength(0);
  const int found = shadow.TableAtInputPos();
  const int startRow = shadow.TableRowAtInputPos();
  shadow.FieldDelete(true);
  ASSERT_EQ(found, 11);
  ASSERT_EQ(startRow, 2);
  BuildRows(shadow, 11, startRow,
            {{{"A1", "B1"}, false, {}}, {{"A2", "B2"}, false, {}}, {{"Totale", "10"}, true, {true, false}}});

  ASSERT_EQ(shadow.TableRows(11), 4);
  const char* texts[4][2] = {{"Descrizione", nullptr}, {"A1", "B1"}, {"A2", "B2"}, {"Totale", "10"}};
  for (int r = 1; r < 4; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(shadow.TableCellText(11, r + 1, c + 1), QLatin1String(texts[r][c]));
  EXPECT_EQ(shadow.TableCellAttribute(11, 4, 1, 4), 0xCCCCCC);
  // the footer cell marked HasFooter is bold, the others are not
  struct Bold {
    int row, col, bold;
  };
  for (const Bold b : {Bold{4, 1, 1}, Bold{4, 2, 0}, Bold{3, 1, 0}}) {
    shadow.SetSelStart(shadow.TableCellStart(11, b.row, b.col) - 1);
    EXPECT_EQ(shadow.FontBold(), b.bold) << b.row << "," << b.col;
  }
  EXPECT_EQ(shadow.TableCellAttribute(11, 3, 1, 4), 0xFFFFFF);
  for (int a = 5; a <= 8; ++a) {
    EXPECT_EQ(shadow.TableCellAttribute(11, 4, 2, a), 0) << a;
    EXPECT_EQ(shadow.TableCellAttribute(11, 3, 2, a), 10) << a;
  }
  const QByteArray built = shadow.SaveToBytes(5);
  // the copied rows keep the blue of the template's second cell
  EXPECT_TRUE(built.contains("\\cf2\\insrsid1407451 B1}")) << built.constData();
  EXPECT_TRUE(built.contains("\\cf2\\insrsid1407451 B2}"));
  // the new grey joins the colour table as colour 5
  EXPECT_TRUE(built.contains("\\red217\\green217\\blue217;\\red204\\green204\\blue204;}"));
  EXPECT_EQ(built.count("\\clcbpat5"), 2);  // both definitions of the footer row
  EXPECT_EQ(built.count("\\clbrdrl\\brdrnone"), 2);
  EXPECT_FALSE(built.contains("STARTCELL"));

  TTextControl tc;
  LoadRtf(tc,
          "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}}\\pard Prima\\par\\pard {\\field{\\*\\fldinst MERGEFIELD T}"
          "{\\fldrslt <T>}}\\par Dopo\\par}");
  tc.SetFieldCurrent(tc.FieldNext(0, 0));
  tc.SetSelStart(tc.FieldStart() - 1);
  tc.SetSelLength(0);
  tc.FieldDelete(true);
  tc.LoadFromMemory(shadow.SaveToMemoryBuffer(5), 5, true);
  EXPECT_EQ(tc.Text(), QString::fromUtf16(u"Prima\r\nDescrizione\tQuantit\u00e0\tA1\tB1\tA2\tB2\tTotale\t10\t\r\nDopo\r\n"));
  const int id = tc.TableAtInputPos() ? tc.TableAtInputPos() : 1;
  EXPECT_EQ(tc.TableRows(id), 4);
  const QByteArray out = tc.SaveToBytes(5);
  EXPECT_TRUE(out.contains("{\\f3\\fnil\\fcharset0 Calibri;}")) << out.constData();
  EXPECT_FALSE(out.contains("\\f37"));
  EXPECT_FALSE(out.contains("\\stylesheet"));
  EXPECT_TRUE(out.endsWith("}\\par Dopo\\par}"));
}

TEST(Tables, RowWithItsDefinitionsAfterItsCells) {
  // the row begins right after the brace that closes the paragraph before it
  const QByteArray rtf =
      "{\\rtf1{\\pard a\\par}\\pard\\intbl b\\cell c\\cell\\trowd\\cellx1000\\cellx2000\\row\\pard\\par}";
  TTextControl tc;
  LoadRtf(tc, rtf);
  EXPECT_EQ(tc.Text(), QStringLiteral("a\r\nb\tc\t\r\n"));
  tc.SetSelStart(2);
  const int id = tc.TableAtInputPos();
  ASSERT_NE(id, 0);
  ASSERT_TRUE(tc.TableInsertLines(2, 1));
  EXPECT_EQ(tc.SaveToBytes(5),
            QByteArray("{\\rtf1{\\pard a\\par}\\pard\\intbl b\\cell c\\cell\\trowd\\cellx1000\\cellx2000\\row"
                       "\\pard\\intbl \\cell \\cell\\trowd\\cellx1000\\cellx2000\\row\\pard\\par}"));
  EXPECT_EQ(tc.TableRows(id), 2);
  tc.SetSelStart(tc.TableCellStart(id, 2, 1) - 1);
  ASSERT_TRUE(tc.TableDeleteLines());
  EXPECT_EQ(tc.SaveToBytes(5), rtf);
}

TEST(Tables, RowWhoseCellMarkAFieldHoldsIsNotCopied) {
  // copying the row without the field would lose its cell
  for (const char* rtf : {"{\\rtf1\\trowd\\cellx1000\\pard\\intbl {\\field{\\*\\fldinst PAGE}{\\fldrslt a\\cell}}\\row"
                          "\\pard\\par}",
                          "{\\rtf1{\\field{\\*\\fldinst PAGE}{\\fldrslt \\pard\\intbl a\\cell\\row}}\\pard\\par}"}) {
    TTextControl tc;
    LoadRtf(tc, rtf);
    tc.SetSelStart(0);
    ASSERT_NE(tc.TableAtInputPos(), 0) << rtf;
    EXPECT_FALSE(tc.TableInsertLines(2, 1)) << rtf;
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(rtf));
  }
  // a stray brace closes the document inside the row: removing the row
  // would take the document's head with it
  const QByteArray stray = "{\\rtf1 {\\trowd\\cellx1000\\pard\\intbl b\\cell}}\\row\\pard\\par}";
  TTextControl tc;
  LoadRtf(tc, stray);
  tc.SetSelStart(0);
  ASSERT_NE(tc.TableAtInputPos(), 0);
  EXPECT_FALSE(tc.TableDeleteLines());
  EXPECT_FALSE(tc.TableInsertLines(2, 1));
  EXPECT_EQ(tc.SaveToBytes(5), stray);
}

TEST(Tables, RowWhoseGroupWouldBeginWithADestinationIsNotCopied) {
  // Without its text (or field) the group would begin with "\*": the copy
  // would hide the cell mark inside it.
  for (const char* rtf :
       {"{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl {a\\*\\foo \\cell b}\\cell\\row\\pard\\par}",
        "{\\rtf1\\trowd\\cellx1000\\cellx2000\\pard\\intbl {{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}\\*\\foo \\cell b}"
        "\\cell\\row\\pard\\par}"}) {
    TTextControl tc;
    LoadRtf(tc, rtf);
    tc.SetSelStart(0);
    const int id = tc.TableAtInputPos();
    ASSERT_NE(id, 0) << rtf;
    ASSERT_EQ(tc.TableColumns(id, 1), 2) << rtf;
    EXPECT_FALSE(tc.TableInsertLines(2, 1)) << rtf;
    EXPECT_EQ(tc.SaveToBytes(5), QByteArray(rtf));
    EXPECT_EQ(tc.TableRows(id), 1) << rtf;
  }
}

TEST(Tables, RowsInsertedAndDeletedInALibreOfficeTable) {
  TTextControl tc;
  LoadRtf(tc, Fixture("lo_template.rtf"));
  const QString text = tc.Text().replace(QLatin1String("\r\n"), QLatin1String("\n"));
  tc.SetSelStart(int(text.indexOf("Importo")));
  const int id = tc.TableAtInputPos();
  ASSERT_EQ(id, 1);
  EXPECT_EQ(tc.TableRowAtInputPos(), 1);
  EXPECT_EQ(tc.TableRows(id), 2);
  // a row below the first: empty cells with the first row's shading and bold
  ASSERT_TRUE(tc.TableInsertLines(2, 1));
  EXPECT_EQ(tc.TableRows(id), 3);
  EXPECT_EQ(tc.TableCellText(id, 2, 1), QString());
  EXPECT_EQ(tc.TableCellAttribute(id, 2, 2, 4), 0xCCCCCC);
  tc.SetTableCellText(id, 2, 1, QStringLiteral("Nuova"));
  EXPECT_TRUE(tc.SaveToBytes(5).contains("\\intbl\\b\\f4\\fs20 Nuova\\cell"));
  EXPECT_EQ(tc.TableCellText(id, 3, 1), QStringLiteral("<VOCE>"));
  // the row with the field: the copy leaves the field behind
  tc.SetSelStart(tc.TableCellStart(id, 3, 1) - 1);
  ASSERT_TRUE(tc.TableInsertLines(2, 1));
  EXPECT_EQ(tc.TableCellText(id, 4, 1), QString());
  EXPECT_EQ(tc.TableCellText(id, 4, 2), QString());
  int fields = 0;
  for (int f = tc.FieldNext(0, 0); f; f = tc.FieldNext(f, 0)) fields += tc.FieldData(f) == "VOCE";
  EXPECT_EQ(fields, 1);
  // deleting the first row keeps the table's id on the rest
  tc.SetSelStart(1 + int(text.indexOf("Voce")));
  ASSERT_TRUE(tc.TableDeleteLines());
  EXPECT_EQ(tc.TableRows(id), 3);
  EXPECT_EQ(tc.TableCellText(id, 1, 1), QStringLiteral("Nuova"));
  EXPECT_EQ(tc.SelStart(), int(text.indexOf("Voce")));
  // outside a table nothing happens
  tc.SetSelStart(0);
  EXPECT_FALSE(tc.TableInsertLines(2, 1));
  EXPECT_FALSE(tc.TableDeleteLines());
  EXPECT_FALSE(tc.SetTableCellText(99, 1, 1, QStringLiteral("x")));
}
