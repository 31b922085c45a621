// Table fields: the rows read from and written to the table value, the
// calculated columns worked out per row (also across rows with TBLCOLSUM),
// the column sums, and the toolbar of the editor.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDomDocument>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include "documents/test_fieldctl_support.h"
#include "documents/uTableData.h"
#include "documents/ui/uTableField.h"
#include "platform/Base64.h"
#include "platform/db/DataSetModel.h"
#include "support/MessageBoxRecorder.h"

using namespace fieldtest;

namespace {

// Builds a NUM column whose Decimal sets the field kind and display format. The
// `FieldsByColumnType` test expects 0 decimals to give an Integer field with no format, and 2 to
// give a Float shown as ",0.00". A non-empty footer such as "SUM" makes the column summed, and a
// non-empty calc string makes it calculated.
TTableColumn num(const char* name, int decimals = 0, const char* footer = "", const char* calc = "") {
  TTableColumn c;
  c.Name = QString::fromLatin1(name);
  c.Label = c.Name;
  c.Type = QStringLiteral("NUM");
  c.Decimal = decimals;
  c.FooterFunc = QString::fromLatin1(footer);
  // Only a non-empty expression sets Calculate to "S" and stores CalcFunc, so num("A") stays an
  // ordinary input column with no calculation attached.
  if (*calc) {
    c.Calculate = QStringLiteral("S");
    c.CalcFunc = QString::fromLatin1(calc);
  }
  return c;
}

// Builds a text-like column whose type picks the field. The `FieldsByColumnType` test expects
// "CHK" to get size 1, "CB" 512, and "TXT" its given size, or 64 when size is 0.
TTableColumn txt(const char* name, const char* type = "TXT", int size = 0) {
  TTableColumn c;
  c.Name = QString::fromLatin1(name);
  c.Label = c.Name;
  c.Type = QString::fromLatin1(type);
  c.Size = size;
  return c;
}

// The value of a cell as text ("" for an empty cell).
QString cell(TTableData& t, int row, const char* col) {
  // Looks the field up by name on every call, so the helpers read the dataset as it stands,
  // including a row still being edited.
  const db::Field* f = t.DataSet().field(QString::fromLatin1(col));
  const db::FbValue v = t.DataSet().valueAt(row, f);
  // A null cell and an empty text both come back as an empty string, so callers that must tell
  // them apart use isNull instead.
  return v.isNull() ? QString() : db::toVariant(v).toString();
}

bool isNull(TTableData& t, int row, const char* col) {
  return t.DataSet().valueAt(row, t.DataSet().field(QString::fromLatin1(col))).isNull();
}

// Goes through the same variant conversion as cell(), so a number column reads as a double whether
// it holds an integer or a float field.
double number(TTableData& t, int row, const char* col) {
  return db::toVariant(t.DataSet().valueAt(row, t.DataSet().field(QString::fromLatin1(col)))).toDouble();
}

// Appends a row the way the grid does: append, fill, post.
void addRow(TTableData& t, const std::function<void(db::DataSet&)>& fill) {
  // Posting triggers the table's own per-row calculation, which is why TOTALE is already worked
  // out when addRow returns.
  t.DataSet().append();
  fill(t.DataSet());
  t.DataSet().post();
}

QString wrap(const QString& rows) {
  // FieldName "T" matches the name the tests pass to ValueMarkup, so saved markup can be compared
  // with wrap() output text for text.
  return QStringLiteral("<FieldValue FieldType=\"TBL\" FieldName=\"T\">") + rows + QStringLiteral("</FieldValue>");
}

}  // namespace

// ---- the dataset built from the columns

TEST(TableColumns, FieldsByColumnType) {
  TTableData t({num("N"), num("F", 2), txt("C", "CHK"), txt("D", "CB"), txt("S", "TXT", 10), txt("X", "TXT")});
  const db::MemTable& ds = t.DataSet();
  EXPECT_EQ(ds.field("N")->type(), db::FieldType::Integer);
  EXPECT_EQ(ds.field("F")->type(), db::FieldType::Float);
  EXPECT_EQ(ds.field("C")->size(), 1);
  EXPECT_EQ(ds.field("D")->size(), 512);
  EXPECT_EQ(ds.field("S")->size(), 10);
  EXPECT_EQ(ds.field("X")->size(), 64);
  // Column lookup ignores case ("f" finds F), but the property name must match exactly, so
  // "DisplayFormat" answers empty.
  EXPECT_EQ(t.ColProperty("f", "displayformat"), ",0.00") << "column names ignore case";
  EXPECT_EQ(t.ColProperty("N", "displayformat"), "");
  EXPECT_EQ(t.ColProperty("F", "DisplayFormat"), "") << "only the exact property name is answered";
}

TEST(TableColumns, FromTheFieldDefinition) {
  auto def = loadDef("SPESE");
  TTableData t(def.get());
  QStringList names;
  for (const TTableColumn& c : t.Columns()) names.append(c.Name);
  // The column order comes from the field definition and is also the order the cells are written
  // in each ROWDATA.
  EXPECT_EQ(names, QStringList({"QTA", "PREZZO", "DESCR", "PAGATO", "TIPO", "TOTALE"}));
  EXPECT_EQ(t.Column("TIPO")->Choices(), QStringList({"Ordinaria", "Straordinaria"}));
  EXPECT_TRUE(t.Column("TOTALE")->IsCalculated());
  EXPECT_TRUE(t.HasFooter());
}

// ---- writing

TEST(TableWrite, RowsAndFooterAsExactMarkup) {
  auto def = loadDef("SPESE");
  TTableData t(def.get());
  // Loading empty markup opens the dataset with no rows, so the appends below start on an active
  // table.
  t.LoadTableDataset(QString());
  addRow(t, [](db::DataSet& ds) {
    ds.field("QTA")->setAsInteger(2);
    ds.field("PREZZO")->setAsFloat(1234.5);
    ds.field("DESCR")->setAsString("Carta");
    ds.field("PAGATO")->setAsString("S");
    ds.field("TIPO")->setAsString("Ordinaria");
  });
  addRow(t, [](db::DataSet& ds) {
    ds.field("QTA")->setAsInteger(3);
    ds.field("DESCR")->setAsString("Penne biro lunghe");
    ds.field("PAGATO")->setAsString("N");
  });
  // Integer columns are written without grouping ("2"), two-decimal columns with Italian grouping
  // ("1.234,50"). TOTALE is 2 x 1.234,50 = 2.469,00, and the second row's missing price gives
  // "0,00". DESCR is cut to the column's size, here 10 characters ("Penne biro"). Footers sum each
  // summed column: QTA 2 + 3 = 5, PREZZO only 1.234,50, and non-summed columns carry HasFooter="N"
  // with no text.
  const QString expected = QStringLiteral(
      "<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">"
      "<ROWDATA>"
      "<COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">2</COL>"
      "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\">1.234,50</COL>"
      "<COL ColFieldName=\"DESCR\" ColFieldType=\"TXT\">Carta</COL>"
      "<COL ColFieldName=\"PAGATO\" ColFieldType=\"TXT\">S</COL>"
      "<COL ColFieldName=\"TIPO\" ColFieldType=\"TXT\">Ordinaria</COL>"
      "<COL ColFieldName=\"TOTALE\" ColFieldType=\"NUM\">2.469,00</COL>"
      "</ROWDATA>"
      "<ROWDATA>"
      "<COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">3</COL>"
      "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\"></COL>"
      "<COL ColFieldName=\"DESCR\" ColFieldType=\"TXT\">Penne biro</COL>"
      "<COL ColFieldName=\"PAGATO\" ColFieldType=\"TXT\">N</COL>"
      "<COL ColFieldName=\"TIPO\" ColFieldType=\"TXT\"></COL>"
      "<COL ColFieldName=\"TOTALE\" ColFieldType=\"NUM\">0,00</COL>"
      "</ROWDATA>"
      "<FOOTERDATA>"
      "<COL ColFieldName=\"QTA\" HasFooter=\"S\">5</COL>"
      "<COL ColFieldName=\"PREZZO\" HasFooter=\"S\">1.234,50</COL>"
      "<COL ColFieldName=\"DESCR\" HasFooter=\"N\"></COL>"
      "<COL ColFieldName=\"PAGATO\" HasFooter=\"N\"></COL>"
      "<COL ColFieldName=\"TIPO\" HasFooter=\"N\"></COL>"
      "<COL ColFieldName=\"TOTALE\" HasFooter=\"S\">2.469,00</COL>"
      "</FOOTERDATA>"
      "</FieldValue>");
  EXPECT_EQ(t.ValueMarkup("SPESE"), expected);
}

TEST(TableWrite, IntoTheElementThePlayerGives) {
  TTableData t({num("A", 0, "SUM"), txt("B")});
  t.LoadTableDataset(wrap(QStringLiteral("<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">10</COL></ROWDATA>"
                                         "<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">20</COL></ROWDATA>")));
  QDomDocument doc;
  QDomElement root = doc.createElement(QStringLiteral("FieldValue"));
  doc.appendChild(root);
  // SaveTableDataSet appends into the caller's element rather than building its own root: two
  // ROWDATA children and then one FOOTERDATA, where A sums 10 + 20 = 30.
  t.SaveTableDataSet(root);
  QStringList names;
  for (QDomElement e = root.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) names.append(e.tagName());
  EXPECT_EQ(names, QStringList({"ROWDATA", "ROWDATA", "FOOTERDATA"}));
  const QDomElement footA = root.firstChildElement("FOOTERDATA").firstChildElement("COL");
  EXPECT_EQ(footA.attribute("ColFieldName"), "A");
  EXPECT_EQ(footA.attribute("HasFooter"), "S");
  EXPECT_EQ(footA.text(), "30");
  EXPECT_EQ(footA.nextSiblingElement().attribute("HasFooter"), "N");
}

TEST(TableWrite, NoFooterWithoutASummedColumn) {
  TTableData t({num("A"), txt("B")});
  t.LoadTableDataset(QString());
  addRow(t, [](db::DataSet& ds) { ds.field("A")->setAsInteger(1234567); });
  // With no summed column no FOOTERDATA is written at all, and an integer cell keeps all its
  // digits without thousand points (1234567).
  EXPECT_EQ(t.ValueMarkup("T"), wrap(QStringLiteral("<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">1234567</COL>"
                                                    "<COL ColFieldName=\"B\" ColFieldType=\"TXT\"></COL></ROWDATA>")));
}

// ---- reading

TEST(TableRead, CellsByColumnNameTypeAndEncoding) {
  TTableData t({num("N"), num("F", 2), txt("S"), txt("C", "CHK")});
  // One markup covers each reading rule: an unknown column (NESSUNA) is skipped, column names
  // match in any case ("n"), a cell without ColFieldType is read as a number, only
  // Encoding="Base64" is decoded, and a non-numeric number ("abc") becomes empty.
  t.LoadTableDataset(wrap(QStringLiteral(
      "<ROWDATA>"
      "<COL ColFieldName=\"N\" ColFieldType=\"NUM\">12</COL>"
      "<COL ColFieldName=\"F\" ColFieldType=\"NUM\">1.234,50</COL>"
      "<COL ColFieldName=\"S\" ColFieldType=\"TXT\" Encoding=\"Base64\">%1</COL>"
      "<COL ColFieldName=\"C\" ColFieldType=\"CHK\">S</COL>"
      "<COL ColFieldName=\"NESSUNA\" ColFieldType=\"TXT\">ignorata</COL>"
      "</ROWDATA>"
      "<ROWDATA>"
      "<COL ColFieldName=\"n\" ColFieldType=\"NUM\">0</COL>"
      "<COL ColFieldName=\"F\">2,5</COL>"
      "<COL ColFieldName=\"S\" ColFieldType=\"TXT\" Encoding=\"plain\">UGlhbm8=</COL>"
      "<CELLA ColFieldName=\"C\" ColFieldType=\"TXT\">N</CELLA>"
      "</ROWDATA>"
      "<ROWDATA><COL ColFieldName=\"N\" ColFieldType=\"NUM\">abc</COL></ROWDATA>"
      "<FOOTERDATA><COL ColFieldName=\"N\" HasFooter=\"S\">12</COL></FOOTERDATA>"))
                          .arg(EncodeString(QString::fromUtf8("Città <b>"))));
  // FOOTERDATA is recognised and skipped, so three ROWDATA give exactly three records.
  ASSERT_EQ(t.DataSet().recordCount(), 3) << "the footer is no row";
  EXPECT_EQ(number(t, 0, "N"), 12);
  EXPECT_DOUBLE_EQ(number(t, 0, "F"), 1234.5);
  EXPECT_EQ(cell(t, 0, "S"), QString::fromUtf8("Città <b>"));
  EXPECT_EQ(cell(t, 0, "C"), "S");
  // A number of 0 is stored as an empty cell, which is why isNull is checked rather than comparing
  // with 0.
  EXPECT_TRUE(isNull(t, 1, "N")) << "a stored 0 reads back as an empty cell";
  EXPECT_DOUBLE_EQ(number(t, 1, "F"), 2.5) << "a cell without type is a number";
  EXPECT_EQ(cell(t, 1, "S"), "UGlhbm8=") << "only Base64 is decoded";
  EXPECT_EQ(cell(t, 1, "C"), "N") << "the cell's element name is not looked at";
  EXPECT_TRUE(isNull(t, 2, "N"));
  // recNo counts from 1, so 1 means the cursor was put back on the first row after loading.
  EXPECT_EQ(t.DataSet().recNo(), 1) << "the first row is current";
}

TEST(TableRead, BadMarkupLoadsNoRows) {
  // Markup that is not well formed (an unclosed FieldValue), has a different root element, is not
  // XML, or is empty must each leave the table with no rows.
  for (const QString& markup :
       {QStringLiteral("<FieldValue><ROWDATA><COL ColFieldName=\"A\">1</COL></ROWDATA>"),
        QStringLiteral("<Altro><ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">1</COL></ROWDATA></Altro>"),
        QStringLiteral("non XML"), QString()}) {
    TTableData t({num("A")});
    t.LoadTableDataset(markup);
    EXPECT_EQ(t.DataSet().recordCount(), 0) << markup.toStdString();
  }
}

// "1.000.000" reads as 1000000 because points only group thousands. On saving, the integer column
// drops the grouping while the two-decimal column keeps it, and reloading then saving again gives
// identical markup.
TEST(TableRead, MillionsSurviveASaveAndAReload) {
  TTableData t({num("N", 0, "SUM"), num("F", 2, "SUM")});
  t.LoadTableDataset(wrap(QStringLiteral("<ROWDATA><COL ColFieldName=\"N\" ColFieldType=\"NUM\">1.000.000</COL>"
                                         "<COL ColFieldName=\"F\" ColFieldType=\"NUM\">1.234.567,50</COL></ROWDATA>")));
  EXPECT_EQ(number(t, 0, "N"), 1000000);
  EXPECT_DOUBLE_EQ(number(t, 0, "F"), 1234567.5);
  const QString saved = t.ValueMarkup("T");
  EXPECT_TRUE(saved.contains(">1000000<")) << saved.toStdString();
  EXPECT_TRUE(saved.contains(">1.234.567,50<")) << saved.toStdString();
  TTableData again({num("N", 0, "SUM"), num("F", 2, "SUM")});
  again.LoadTableDataset(saved);
  ASSERT_EQ(again.DataSet().recordCount(), 1);
  EXPECT_EQ(number(again, 0, "N"), 1000000);
  EXPECT_DOUBLE_EQ(number(again, 0, "F"), 1234567.5);
  EXPECT_EQ(again.ValueMarkup("T"), saved);
}

// The case table uses value 0 to mean the parser must return null, since zero itself reads back as
// an empty cell.
TEST(TableRead, CellNumbers) {
  struct C {
    const char* text;
    double value;  // 0: empty
  } cases[] = {{"1.234,50", 1234.5}, {"1234,5", 1234.5}, {"12.5", 125}, {"1.234.567,8", 1234567.8},
               {"-1,5", -1.5},       {"0", 0},           {"0,0", 0},    {"", 0},
               {"abc", 0},           {"1,2,3", 0}};
  for (const C& c : cases) {
    const Variant v = TableCellNumber(QString::fromLatin1(c.text));
    if (c.value == 0)
      EXPECT_TRUE(v.isNull()) << c.text;
    else
      EXPECT_DOUBLE_EQ(v.toDouble(), c.value) << c.text;
  }
}

// ---- calculations

TEST(TableCalc, CalculatedColumnFollowsItsRowOnPost) {
  auto def = loadDef("SPESE");
  TTableData t(def.get());
  t.LoadTableDataset(QString());
  addRow(t, [](db::DataSet& ds) {
    ds.field("QTA")->setAsInteger(4);
    ds.field("PREZZO")->setAsFloat(2.5);
  });
  // TOTALE is QTA x PREZZO in the SPESE definition: 4 x 2,5 = 10. After editing QTA to 6 it
  // becomes 6 x 2,5 = 15, and the footer follows with "15,00".
  EXPECT_DOUBLE_EQ(number(t, 0, "TOTALE"), 10);
  EXPECT_TRUE(t.DataSet().field("TOTALE")->isReadOnly()) << "read-only columns stay so after a calculation";
  t.DataSet().edit();
  t.DataSet().field("QTA")->setAsInteger(6);
  t.DataSet().post();
  EXPECT_DOUBLE_EQ(number(t, 0, "TOTALE"), 15);
  EXPECT_EQ(t.FooterText("TOTALE"), "15,00");
}

TEST(TableCalc, ColumnSumAcrossRowsFollowsChangesWhenTheUserMovesOn) {
  // QUOTA is each row's share in percent of the column total. With A = 10, 30 and empty, the sum
  // is 40, giving 10 x 100 / 40 = 25, 30 x 100 / 40 = 75, and 0 for the empty row.
  TTableData t({num("A"), num("QUOTA", 2, "", "A * 100 / TBLCOLSUM('ALTRA', 'A')")});
  t.LoadTableDataset(wrap(QStringLiteral(
      "<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">10</COL></ROWDATA>"
      "<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">30</COL></ROWDATA>"
      "<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\"></COL></ROWDATA>")));
  EXPECT_DOUBLE_EQ(number(t, 0, "QUOTA"), 25) << "the sum is over this table whatever table is named";
  EXPECT_DOUBLE_EQ(number(t, 1, "QUOTA"), 75);
  EXPECT_DOUBLE_EQ(number(t, 2, "QUOTA"), 0) << "an empty cell counts as 0";

  db::MemTable& ds = t.DataSet();
  ds.first();
  ds.edit();
  // Changing row 1 to 20 makes the sum 50, so every row must be recalculated, not just the edited
  // one: 20 x 100 / 50 = 40 and 30 x 100 / 50 = 60.
  ds.field("A")->setAsInteger(20);
  // Moving on posts the row, works it out, then brings every row up to date.
  ds.next();
  EXPECT_DOUBLE_EQ(number(t, 0, "QUOTA"), 40);
  EXPECT_DOUBLE_EQ(number(t, 1, "QUOTA"), 60);
  EXPECT_EQ(ds.recNo(), 2) << "the cursor stays where the user went";
  // NeedRecalc is cleared once the pass over all rows is finished.
  EXPECT_FALSE(t.NeedRecalc);
}

TEST(TableCalc, FailingRowIsContainedAndLaterRowsStillCalculate) {
  // RAPPORTO divides by QTA. The middle row's QTA of 0 loads as an empty cell, so its division
  // fails.
  TTableData t({num("QTA"), num("RAPPORTO", 2, "", "100 / QTA"), num("DOPPIO", 2, "", "QTA * 2")});
  t.LoadTableDataset(wrap(QStringLiteral(
      "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">4</COL></ROWDATA>"
      "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">0</COL></ROWDATA>"
      "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">5</COL></ROWDATA>")));
  ASSERT_EQ(t.DataSet().recordCount(), 3) << "loading does not stop at the failing row";
  EXPECT_DOUBLE_EQ(number(t, 0, "RAPPORTO"), 25);
  EXPECT_DOUBLE_EQ(number(t, 0, "DOPPIO"), 8);
  EXPECT_DOUBLE_EQ(number(t, 1, "RAPPORTO"), 0);
  // A failing row keeps neither of its calculated cells, so DOPPIO is 0 there even though QTA x 2
  // alone would not fail. The third row is still worked out: 100 / 5 = 20 and 5 x 2 = 10.
  EXPECT_DOUBLE_EQ(number(t, 1, "DOPPIO"), 0) << "no half-done row";
  EXPECT_DOUBLE_EQ(number(t, 2, "RAPPORTO"), 20);
  EXPECT_DOUBLE_EQ(number(t, 2, "DOPPIO"), 10);
  EXPECT_EQ(t.DataSet().state(), db::DataSetState::Browse);

  // The handler is still attached: fixing the row works it out.
  db::MemTable& ds = t.DataSet();
  // recNo counts from 1, so 2 selects the failing middle row. With QTA set to 10 it gets 100 / 10
  // = 10 and 10 x 2 = 20.
  ds.setRecNo(2);
  ds.edit();
  ds.field("QTA")->setAsInteger(10);
  ds.post();
  EXPECT_DOUBLE_EQ(number(t, 1, "RAPPORTO"), 10);
  EXPECT_DOUBLE_EQ(number(t, 1, "DOPPIO"), 20);
}

TEST(TableCalc, ExpressionNamingATextColumnFails) {
  // An expression that names a text column fails. The calculated cell stays 0 and the typed cells
  // are left as they were.
  TTableData t({num("A"), txt("DESCR"), num("C", 0, "", "A + DESCR")});
  t.LoadTableDataset(wrap(QStringLiteral("<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">3</COL>"
                                         "<COL ColFieldName=\"DESCR\" ColFieldType=\"TXT\">x</COL></ROWDATA>")));
  EXPECT_EQ(number(t, 0, "A"), 3) << "the user's entries stay";
  EXPECT_EQ(cell(t, 0, "DESCR"), "x");
  EXPECT_EQ(number(t, 0, "C"), 0);
}

TEST(TableCalc, DeletingARowRecalculatesTheNewCurrentOne) {
  // S sums column A over all rows (1 + 2 = 3) whatever table name is given. After deleting the
  // first row, the remaining row is recalculated to 2 and the footer to "2".
  TTableData t({num("A", 0, "SUM"), num("S", 0, "", "SUM('X', 'A')")});
  t.LoadTableDataset(wrap(QStringLiteral("<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">1</COL></ROWDATA>"
                                         "<ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">2</COL></ROWDATA>")));
  EXPECT_EQ(number(t, 0, "S"), 3);
  t.DataSet().first();
  t.DeleteCurrent();
  ASSERT_EQ(t.DataSet().recordCount(), 1);
  EXPECT_EQ(number(t, 0, "S"), 2);
  EXPECT_EQ(t.FooterText("A"), "2");
}

// ---- the editor

TEST(TableEditor, FixedTableShowsItsRowsWithoutAppendAndDelete) {
  MessageBoxRecorder boxes;
  auto def = loadDef("RATE");
  // RATE has a fixed set of rows, so its starting value is the default XML built from the
  // definition rather than empty markup.
  ASSERT_TRUE(def->IsTableFixed());
  const QString defaults = def->DataSetDefaultXML();
  auto h = render("RATE", Variant(defaults));
  TTableFieldWidget* w = h->field->TableWidget();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->BtnAppend()->isHidden());
  EXPECT_TRUE(w->BtnDelete()->isHidden());
  EXPECT_FALSE(w->BtnRefresh()->isHidden());
  // The grid itself is the field's input widget, named after the field so it can be found by name.
  EXPECT_EQ(h->input(), w->Grid());
  EXPECT_EQ(h->input()->objectName(), "RATE");
  ASSERT_EQ(w->Model()->rowCount(), 2);
  EXPECT_EQ(w->Model()->index(0, 0).data().toString(), "Prima rata");
  ASSERT_NE(w->Footer(), nullptr);
  // Footer column 1 is the RATE amount column, summed from the default rows to 100,00.
  EXPECT_EQ(w->Footer()->item(0, 1)->text(), "100,00");
  // The widget answers column properties like TTableData, with a lower-case column name.
  EXPECT_EQ(h->field->DataGrid_GetColProperty("importo", "displayformat"), ",0.00");

  auto open = render("SPESE");
  EXPECT_FALSE(open->field->TableWidget()->BtnAppend()->isHidden());
  EXPECT_FALSE(open->field->TableWidget()->BtnDelete()->isHidden());
}

TEST(TableEditor, ToolbarAppendsDeletesOnYesAndPosts) {
  MessageBoxRecorder boxes;
  auto h = render("SPESE");
  TTableFieldWidget* w = h->field->TableWidget();
  TTableData* data = h->field->TableData();
  // Append leaves the dataset in Insert state without posting, and Refresh is what posts the row.
  // TOTALE becomes 2 x 3 = 6, and footer column 5 (TOTALE) shows it.
  w->BtnAppend()->click();
  EXPECT_EQ(data->DataSet().state(), db::DataSetState::Insert);
  data->DataSet().field("QTA")->setAsInteger(2);
  data->DataSet().field("PREZZO")->setAsFloat(3);
  w->BtnRefresh()->click();
  ASSERT_EQ(data->DataSet().recordCount(), 1);
  EXPECT_DOUBLE_EQ(number(*data, 0, "TOTALE"), 6);
  EXPECT_EQ(w->Footer()->item(0, 5)->text(), "6,00") << "the footer follows the rows";

  // The recorder's answer must be set before the click, since the confirmation is asked inside the
  // delete handler.
  boxes.answer(MsgButton::No);
  w->BtnDelete()->click();
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Eliminare la riga selezionata?");
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_EQ(boxes.boxes()[0].defaultButton, MsgButton::Yes);
  // Answering No leaves the row in place. The box is a warning titled "Attenzione" whose default
  // button is Yes.
  EXPECT_EQ(data->DataSet().recordCount(), 1);
  boxes.answer(MsgButton::Yes);
  w->BtnDelete()->click();
  EXPECT_EQ(data->DataSet().recordCount(), 0);
  // With no rows left the footer cell is emptied rather than showing 0,00.
  EXPECT_EQ(w->Footer()->item(0, 5)->text(), "");
}

TEST(TableEditor, GetValueFillsTheNodeAndAnswersFalse) {
  MessageBoxRecorder boxes;
  auto h = render("RATE", Variant(loadDef("RATE")->DataSetDefaultXML()));
  QDomDocument doc;
  QDomElement root = doc.createElement("FieldValue");
  doc.appendChild(root);
  // GetValue writes the rows into the given node and returns the boolean false instead of a value.
  const Variant v = h->field->GetValue(root);
  ASSERT_TRUE(v.isBoolean());
  EXPECT_FALSE(v.toBool());
  EXPECT_EQ(root.elementsByTagName("ROWDATA").count(), 2);
  EXPECT_EQ(root.firstChildElement("ROWDATA").firstChildElement("COL").nextSiblingElement().text(), "100,00");
}

TEST(TableEditor, GridEditsArePostedAndWorkedOutWhenTheUserMovesOn) {
  MessageBoxRecorder boxes;
  auto h = render("SPESE", Variant(QStringLiteral(
                               "<FieldValue><ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">1</COL>"
                               "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\">2,00</COL></ROWDATA>"
                               "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">1</COL></ROWDATA></FieldValue>")));
  TTableFieldWidget* w = h->field->TableWidget();
  TTableData* data = h->field->TableData();
  db::DataSetModel* model = w->Model();
  QTableView* grid = w->Grid();
  EXPECT_DOUBLE_EQ(number(*data, 0, "TOTALE"), 2);
  grid->setCurrentIndex(model->index(0, 0));
  // setData only edits the current row and does not post it. The TOTALE column is read-only, so
  // the model reports it as not editable.
  ASSERT_TRUE(model->setData(model->index(0, 0), QStringLiteral("3"), Qt::EditRole));
  EXPECT_FALSE(model->flags(model->index(0, 5)) & Qt::ItemIsEditable) << "the read-only total";
  // Moving to another row posts the edited one and recalculates. TOTALE becomes 3 x 2,00 = 6, the
  // QTA footer 3 + 1 = 4, and the second row, which has no price, adds nothing to TOTALE.
  grid->setCurrentIndex(model->index(1, 0));
  EXPECT_DOUBLE_EQ(number(*data, 0, "TOTALE"), 6);
  EXPECT_EQ(w->Footer()->item(0, 5)->text(), "6,00");
  EXPECT_EQ(w->Footer()->item(0, 0)->text(), "4");
}

TEST(TableEditor, CheckBoxAndDropDownColumns) {
  MessageBoxRecorder boxes;
  auto h = render("SPESE", Variant(QStringLiteral(
                               "<FieldValue><ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">1</COL>"
                               "</ROWDATA></FieldValue>")));
  TTableFieldWidget* w = h->field->TableWidget();
  TTableData* data = h->field->TableData();
  db::DataSetModel* model = w->Model();
  // The grid's delegate draws check-box and drop-down columns, so edits are sent through it the
  // way a mouse or editor would.
  auto* delegate = qobject_cast<TTableCellDelegate*>(w->Grid()->itemDelegate());
  ASSERT_NE(delegate, nullptr);
  QStyleOptionViewItem option;
  const QModelIndex check = model->index(0, 3);  // PAGATO
  EXPECT_EQ(cell(*data, 0, "PAGATO"), "") << "an empty cell shows unchecked";
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
  // A left-button release on a check cell toggles it: empty goes to "S", then "S" goes to "N".
  // PostRow is needed after each toggle before the dataset holds the value.
  EXPECT_TRUE(delegate->editorEvent(&release, model, option, check));
  data->PostRow();
  EXPECT_EQ(cell(*data, 0, "PAGATO"), "S");
  EXPECT_TRUE(delegate->editorEvent(&release, model, option, check));
  data->PostRow();
  EXPECT_EQ(cell(*data, 0, "PAGATO"), "N");

  const QModelIndex kind = model->index(0, 4);  // TIPO
  // The combo's items come from the column's Choices in the definition, here the two TIPO values.
  std::unique_ptr<QWidget> editor(delegate->createEditor(w->Grid()->viewport(), option, kind));
  auto* combo = qobject_cast<QComboBox*>(editor.get());
  ASSERT_NE(combo, nullptr);
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), "Straordinaria");
  combo->setCurrentIndex(1);
  // setModelData stores the text of the chosen item, not its index.
  delegate->setModelData(combo, model, kind);
  data->PostRow();
  EXPECT_EQ(cell(*data, 0, "TIPO"), "Straordinaria") << "the shown choice is what is stored";
}

// ---- the keyboard in the grid, and the row being edited

namespace {

// Two rows of the SPESE fixture: 2 x 500,00 and 4 x 250,00, each worth
// 1.000,00.
const char* const kTwoRows =
    "<FieldValue>"
    "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">2</COL>"
    "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\">500,00</COL></ROWDATA>"
    "<ROWDATA><COL ColFieldName=\"QTA\" ColFieldType=\"NUM\">4</COL>"
    "<COL ColFieldName=\"PREZZO\" ColFieldType=\"NUM\">250,00</COL></ROWDATA>"
    "</FieldValue>";

}  // namespace

// Insert, and Down on the last row, add a row without leaving the grid for
// "Aggiungi"; Down elsewhere moves, and a new row still blank gets no
// second one. A table whose rows are fixed gets none.
TEST(TableEditor, InsertAndDownOnTheLastRowAddARow) {
  // Each case gives the keys pressed on the grid and the expected grid row count, current row and
  // dataset state. rowsAfter counts the new blank row, which the dataset does not yet hold.
  struct Case {
    const char* name;
    const char* field;
    std::vector<int> keys;
    int startRow;
    int rowsAfter;     // rows the grid shows, the new one included
    int currentAfter;  // the grid's current row
    bool inserting;    // a new row is being entered
  };
  // Down on the first row only moves the cursor. A second Down while the new row is still blank
  // adds no further row. In a fixed table, neither Insert nor Down adds anything.
  const Case cases[] = {
      {"Insert", "SPESE", {Qt::Key_Insert}, 0, 3, 2, true},
      {"Down on the last row", "SPESE", {Qt::Key_Down}, 1, 3, 2, true},
      {"Down on the first row", "SPESE", {Qt::Key_Down}, 0, 2, 1, false},
      {"Down twice from the last row", "SPESE", {Qt::Key_Down, Qt::Key_Down}, 1, 3, 2, true},
      {"Insert, fixed rows", "RATE", {Qt::Key_Insert}, 0, 2, 0, false},
      {"Down on the last row, fixed rows", "RATE", {Qt::Key_Down}, 1, 2, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    // RATE is given its two default rows and SPESE the two kTwoRows rows, so every case starts
    // from two rows.
    const QString value = QString::fromLatin1(c.field) == QLatin1String("RATE")
                              ? loadDef("RATE")->DataSetDefaultXML()
                              : QString::fromLatin1(kTwoRows);
    auto h = render(QString::fromLatin1(c.field), Variant(value));
    TTableFieldWidget* w = h->field->TableWidget();
    QTableView* grid = w->Grid();
    ASSERT_EQ(w->Model()->rowCount(), 2);
    // Column 1 is used so the keys act on an ordinary cell rather than the first column.
    grid->setCurrentIndex(w->Model()->index(c.startRow, 1));
    for (int key : c.keys) pressKey(grid, key);
    EXPECT_EQ(w->Model()->rowCount(), c.rowsAfter);
    EXPECT_EQ(grid->currentIndex().row(), c.currentAfter);
    EXPECT_EQ(h->field->TableData()->DataSet().state() == db::DataSetState::Insert, c.inserting);
    // A row that is only inserted is not counted by the dataset, so the count stays 2 in every
    // case.
    EXPECT_EQ(h->field->TableData()->DataSet().recordCount(), 2) << "nothing is stored before it is typed";
    EXPECT_TRUE(boxes.boxes().empty());
  }
}

// While a row is being edited (not yet posted) its calculated cell and the
// footer follow what has been typed: TOTALE = QTA * PREZZO.
TEST(TableEditor, TheRowBeingEditedCountsAsTyped) {
  struct Edit {
    int row;  // -1: a row added with "Aggiungi"
    int column;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    double rowTotal;         // TOTALE of the edited row, worked out by hand
    const char* footerQta;   // sums under the grid
    const char* footerTotale;
  };
  const Case cases[] = {
      // 1 x 175,00 = 175,00; 1.000,00 + 1.000,00 + 175,00.
      {"new row", {{-1, 0, "1"}, {-1, 1, "175,00"}}, 175, "7", "2.175,00"},
      // 3 x 500,00 = 1.500,00; 1.500,00 + 1.000,00.
      {"changed row", {{0, 0, "3"}}, 1500, "7", "2.500,00"},
      // Only the quantity so far: 1 x nothing.
      {"new row, price not yet typed", {{-1, 0, "1"}}, 0, "7", "2.000,00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    auto h = render("SPESE", Variant(QString::fromLatin1(kTwoRows)));
    TTableFieldWidget* w = h->field->TableWidget();
    TTableData* data = h->field->TableData();
    db::DataSetModel* model = w->Model();
    // The starting TOTALE footer is 2 x 500,00 + 4 x 250,00 = 2.000,00.
    ASSERT_EQ(w->Footer()->item(0, 5)->text(), "2.000,00");
    for (const Edit& e : c.edits) {
      // Append is clicked only for the first edit of a new row. Later edits with row -1 go into
      // the same row, which is already in Insert state.
      if (e.row < 0 && data->DataSet().state() != db::DataSetState::Insert) w->BtnAppend()->click();
      // A row added with Append is found by the model's current row, since its position is not
      // fixed in the case.
      const int row = e.row < 0 ? model->currentRow() : e.row;
      ASSERT_TRUE(model->setData(model->index(row, e.column), QString::fromLatin1(e.text), Qt::EditRole));
    }
    ASSERT_TRUE(data->DataSet().isEditing()) << "the row is not posted yet";
    // The field value is read from the current record, which is the unposted row, so this checks
    // that the calculation has already used the typed cells.
    EXPECT_DOUBLE_EQ(db::toVariant(data->DataSet().field("TOTALE")->value()).toDouble(), c.rowTotal);
    EXPECT_EQ(w->Footer()->item(0, 0)->text(), QString::fromLatin1(c.footerQta));
    EXPECT_EQ(w->Footer()->item(0, 5)->text(), QString::fromLatin1(c.footerTotale));
  }
}
