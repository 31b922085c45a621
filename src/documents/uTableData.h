#pragma once
// The rows of a table field: an in-memory table built from the field's
// column definitions, the reading and writing of the table value, the
// per-row calculated columns and the column sums.
//
// The table value is the markup of one `FieldValue` element (FieldType
// "TBL", FieldName) with, in order:
//   ROWDATA     one per row; one COL per column, in column order:
//               ColFieldName, ColFieldType ("NUM" for integer and float
//               columns, "TXT" for every text column, check boxes and
//               drop-downs included), the cell as text: an integer in
//               decimal digits, a float in the column's display format in
//               Italian notation ("1.234,50"), a text as stored, an empty
//               cell as the empty text. Encoding="Base64" (read only) marks
//               a Base64 cell.
//   FOOTERDATA  once, after the rows, when some column is summed: one COL
//               per column with ColFieldName and HasFooter "N", or "S" with
//               the sum in the column's display format.
// When reading, every "." of a number is a thousands mark, and a cell that
// holds 0, nothing or no number stays empty.
//
// Calculated number columns are worked out row by row from the row's other
// number columns and the built-in functions; TBLCOLSUM and SUM add up a
// number column of this table, an empty cell counting as 0. A calculation
// that fails leaves that row's calculated cells at 0 and never stops the
// others.
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/Variant.h"
#include "platform/db/MemTable.h"

class TDocField;
class TDocExpression;

// One column of a table, from the field's column definitions.
struct TTableColumn {
  QString Name;
  QString Label;
  QString Type;  // "NUM", "CHK", "CB", any other is text
  int Size = 0;
  int DisplayWidth = 0;
  int Decimal = 0;
  QString DataSource;  // drop-down choices, one per line
  QString FooterFunc;
  QString Calculate;
  QString CalcFunc;
  QString ReadOnly;

  bool IsNumber() const { return Type == QLatin1String("NUM"); }
  bool IsFloat() const { return IsNumber() && Decimal > 0; }
  bool IsCheckBox() const { return Type == QLatin1String("CHK"); }
  bool IsComboBox() const { return Type == QLatin1String("CB"); }
  bool IsSummed() const { return IsNumber() && FooterFunc == QLatin1String("SUM"); }
  bool IsCalculated() const { return IsNumber() && Calculate == QLatin1String("S"); }
  bool IsReadOnly() const { return ReadOnly == QLatin1String("S"); }
  // ",0.00" for a float column with two decimals; empty for the others.
  QString DisplayFormat() const;
  // Width of the grid column in characters.
  int GridWidth() const;
  QStringList Choices() const;
};

// A number of a stored table cell: "." marks thousands, "," the decimals.
// Null for the empty text, a text that is no number, and 0.
Variant TableCellNumber(const QString& AText);

class TTableData {
 public:
  // Columns from the definition's column-definition table (none when the
  // field has none).
  explicit TTableData(const TDocField* ADocField);
  explicit TTableData(const QList<TTableColumn>& AColumns);
  ~TTableData();
  TTableData(const TTableData&) = delete;
  TTableData& operator=(const TTableData&) = delete;

  static QList<TTableColumn> ColumnsFromDefs(const db::DataSet* ADefs);

  const QList<TTableColumn>& Columns() const { return FColumns; }
  // The column named AName (ignoring case), or nullptr.
  const TTableColumn* Column(const QString& AName) const;
  db::MemTable& DataSet() { return FDataSet; }
  const db::MemTable& DataSet() const { return FDataSet; }

  // Some column is summed under the grid.
  bool HasFooter() const;
  // The sum of a summed column over every row, the row being inserted
  // included as typed so far (empty cells count 0); null for any other
  // column and for a table without rows.
  Variant FooterSum(const QString& AColName) const;
  // The sum as the footer shows it (empty when null).
  QString FooterText(const QString& AColName) const;
  // "displayformat" of a column; the empty text for anything else.
  QString ColProperty(const QString& AColName, const QString& AProperty) const;

  // Appends the rows of a table value, then calculates every row, makes
  // read-only columns read-only and goes to the first row. Markup that does
  // not parse or has another root adds no rows.
  void LoadTableDataset(const QString& AMarkup);
  // Writes ROWDATA and FOOTERDATA into a FieldValue element (posting a row
  // being edited first); nothing for a null node.
  void SaveTableDataSet(QDomElement ANode);
  // The whole value as markup (no XML declaration).
  QString ValueMarkup(const QString& AFieldName);

  // Toolbar actions.
  void Append();
  void DeleteCurrent();
  void PostRow();

  // Calculations.
  void CalcCurrentRow();
  // Works out the calculated cells of the row being edited or inserted from
  // what has been typed into it so far, without posting it, so that the
  // grid and the footer show the row as it will be stored. Nothing when no
  // row is being edited.
  void CalcEditingRow();
  void RecalcAll();
  bool NeedRecalc = false;
  bool EvtAfterPostRun = false;

 private:
  struct CellOut {
    QString Name;
    QString Type;
    QString Text;
  };
  struct FooterOut {
    QString Name;
    bool Has = false;
    QString Text;
  };
  struct ValueOut {
    QList<QList<CellOut>> Rows;
    bool HasFooter = false;
    QList<FooterOut> Footer;
  };
  struct RowVar {
    QString Name;
    Variant Value;
  };
  struct CalcCol {
    db::Field* Field;
    QString Func;
  };
  // The number columns of the current row: the inputs and the calculated
  // ones; false when there is no calculated column.
  bool CalcColumns(QList<RowVar>& AVars, QList<CalcCol>& ACalcs);
  // Evaluates the calculated columns into the row being edited; when one
  // fails every calculated cell reads 0. False when one failed.
  bool EvalCalcColumns(const QList<RowVar>& AVars, const QList<CalcCol>& ACalcs);
  void BuildDataSet();
  ValueOut Collect();
  void AttachAfterPost();
  void DetachAfterPost();
  void AttachAfterScroll();
  void DetachAfterScroll();
  void AfterPostHandler();
  void AfterScrollHandler();
  // Writes a calculated cell, read-only or not; false when it cannot take v.
  bool WriteCalcCell(db::Field* AField, const Variant& v);
  double ColumnSum(const db::Field* AField) const;
  void TBLGetValue(TDocExpression* Sender, const QString& TableName, const QString& ColName, bool& Done,
                   QString& ErrorMsg, Variant& Value);

  QList<TTableColumn> FColumns;
  db::MemTable FDataSet;
  bool FCalcRunning = false;
  bool FAfterPostAttached = false;
  bool FAfterScrollAttached = false;
};
