/*
 * Keeps the rows of a table field in an in-memory dataset whose fields come from column
 * definitions, loads them from FieldValue markup, writes them back as DOM nodes or as a markup
 * string, and keeps calculated number columns and footer sums up to date. The constructors call
 * BuildDataSet. LoadTableDataset appends rows, attaches the after-post handler, recalculates every
 * row and then attaches the after-scroll handler. After a post, the current row is recalculated
 * and NeedRecalc is set, so the next scroll recalculates every row. FCalcRunning and
 * EvtAfterPostRun keep these handlers from re-entering while calculations post and move the
 * cursor.
 */
#include "documents/uTableData.h"

#include <QDomDocument>
#include <QXmlStreamWriter>

#include "documents/uDocExpression.h"
#include "documents/uDocField.h"
#include "documents/uDocUtils.h"
#include "platform/Base64.h"
#include "platform/DelphiFormat.h"
#include "platform/XmlValues.h"

namespace {

// Text of the named definition column at row ARow. It is empty when the definitions lack that
// column or the cell is null, so a missing column gives an empty property instead of a failure.
QString defText(const db::DataSet* ADefs, int ARow, const char* AName) {
  const db::Field* f = ADefs->findField(QLatin1String(AName));
  if (!f) return QString();
  const db::FbValue v = ADefs->valueAt(ARow, f);
  return v.isNull() ? QString() : db::toVariant(v).toString();
}

// Same lookup for integers: 0 for a missing column, a null cell or a text that is no integer, so
// "12" gives 12 and "abc" gives 0.
int defInt(const db::DataSet* ADefs, int ARow, const char* AName) {
  const db::Field* f = ADefs->findField(QLatin1String(AName));
  if (!f) return 0;
  const db::FbValue v = ADefs->valueAt(ARow, f);
  if (v.isNull()) return 0;
  bool ok = false;
  const int i = db::toVariant(v).toInt(&ok);
  return ok ? i : 0;
}

}  // namespace

// Integer and text columns have no format.
QString TTableColumn::DisplayFormat() const { return IsFloat() ? GetFormatFloat(Decimal) : QString(); }

// Check boxes always get 10. When DisplayWidth is 0 or negative, number columns fall back to 40
// and other columns to 50.
int TTableColumn::GridWidth() const {
  if (IsCheckBox()) return 10;
  if (IsNumber()) return DisplayWidth > 0 ? DisplayWidth : 40;
  return DisplayWidth > 0 ? DisplayWidth : 50;
}

QStringList TTableColumn::Choices() const {
  QString s = DataSource;
  // "\r\n" is replaced first so that it becomes a single "\n". For example "A\r\nB\rC\r\n" becomes
  // "A\nB\nC\n", splits to A, B, C and "", and the trailing empty line is then dropped.
  s.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
  QStringList lines = s.split(u'\n');
  while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

Variant TableCellNumber(const QString& AText) {
  QString s = AText.trimmed();
  // Every dot is taken as a thousands mark before parsing with the Italian settings, so "1.234,50"
  // becomes "1234,50", which is 1234.5. Note that "1.5" becomes 15.
  s.remove(u'.');
  if (s.isEmpty()) return Variant::null();
  double d = 0;
  // A zero is treated like text that does not parse: both come back null, so cells holding 0 stay
  // empty.
  if (!TryStrToFloat(s, d, FormatSettings::italian()) || d == 0) return Variant::null();
  return Variant(d);
}

// ---------------------------------------------------------------------------

TTableData::TTableData(const TDocField* ADocField)
    : FColumns(ADocField && ADocField->DataSourceDefs() ? ColumnsFromDefs(ADocField->DataSourceDefs())
                                                         : QList<TTableColumn>()) {
  // Columns that are nameless or repeated are dropped here, so Columns() can be shorter than the
  // definitions.
  BuildDataSet();
}

TTableData::TTableData(const QList<TTableColumn>& AColumns) : FColumns(AColumns) { BuildDataSet(); }

// The handlers capture this; clearing them means nothing the dataset does as it is destroyed
// afterwards calls back into the object.
TTableData::~TTableData() {
  FDataSet.afterPost = nullptr;
  FDataSet.afterScroll = nullptr;
}

QList<TTableColumn> TTableData::ColumnsFromDefs(const db::DataSet* ADefs) {
  QList<TTableColumn> cols;
  // Null or inactive definitions give no columns. Otherwise each definition row becomes one
  // column, in row order.
  if (!ADefs || !ADefs->isActive()) return cols;
  for (int r = 0; r < ADefs->recordCount(); ++r) {
    TTableColumn c;
    c.Name = defText(ADefs, r, "ColFieldName");
    c.Label = defText(ADefs, r, "ColFieldLabel");
    c.Type = defText(ADefs, r, "ColFieldType");
    c.Size = defInt(ADefs, r, "ColFieldSize");
    c.DisplayWidth = defInt(ADefs, r, "ColFieldDisplayWidth");
    c.Decimal = defInt(ADefs, r, "ColFieldDecimal");
    c.DataSource = defText(ADefs, r, "ColFieldDataSource");
    c.FooterFunc = defText(ADefs, r, "ColFieldFooterFunc");
    c.Calculate = defText(ADefs, r, "ColFieldCalculate");
    c.CalcFunc = defText(ADefs, r, "ColFieldCalcFunc");
    c.ReadOnly = defText(ADefs, r, "ColFieldReadOnly");
    cols.append(c);
  }
  return cols;
}

void TTableData::BuildDataSet() {
  // A damaged definition may repeat a column or leave its name empty: such
  // columns get no field of their own.
  QList<TTableColumn> kept;
  for (const TTableColumn& c : FColumns) {
    // Skipped columns are also left out of FColumns, so Column(), the sums and the calculation
    // loops only see columns that have a field.
    if (c.Name.trimmed().isEmpty() || FDataSet.findField(c.Name)) continue;
    db::Field* f = nullptr;
    // A number column is Float when Decimal > 0 and Integer otherwise. Check boxes get 1-character
    // strings, drop-downs 512, and other text Size or 64.
    if (c.IsNumber())
      f = FDataSet.addField(c.Name, c.IsFloat() ? db::FieldType::Float : db::FieldType::Integer);
    else if (c.IsCheckBox())
      f = FDataSet.addField(c.Name, db::FieldType::String, 1);
    else if (c.IsComboBox())
      f = FDataSet.addField(c.Name, db::FieldType::String, 512);
    else
      f = FDataSet.addField(c.Name, db::FieldType::String, c.Size > 0 ? c.Size : 64);
    f->setDisplayLabel(c.Label);
    f->setDisplayWidth(c.GridWidth());
    kept.append(c);
  }
  FColumns = kept;
  // The dataset is opened only after every field has been added.
  FDataSet.open();
}

const TTableColumn* TTableData::Column(const QString& AName) const {
  for (const TTableColumn& c : FColumns)
    if (c.Name.compare(AName, Qt::CaseInsensitive) == 0) return &c;
  return nullptr;
}

bool TTableData::HasFooter() const {
  for (const TTableColumn& c : FColumns)
    if (c.IsSummed()) return true;
  return false;
}

double TTableData::ColumnSum(const db::Field* AField) const {
  double sum = 0;
  // Integers and doubles are added directly. Any other kind is read as text through
  // TableCellNumber, so "1.234,5" adds 1234.5 and text that is no number adds nothing.
  const auto add = [&sum](const db::FbValue& v) {
    if (v.isNull()) return;
    switch (v.kind) {
      case db::FbValue::Kind::Int32:
      case db::FbValue::Kind::Int64:
        sum += double(v.i);
        break;
      case db::FbValue::Kind::Double:
        sum += v.d;
        break;
      default: {
        const Variant n2 = TableCellNumber(db::toVariant(v).toString());
        if (!n2.isNull()) sum += n2.toDouble();
      }
    }
  };
  const int n = FDataSet.recordCount();
  for (int r = 0; r < n; ++r) add(FDataSet.valueAt(r, AField));
  // A row being edited reads above with its pending changes; a row being
  // inserted is not among the rows yet, but the user sees it and counts it.
  if (FDataSet.state() == db::DataSetState::Insert) add(AField->value());
  return sum;
}

Variant TTableData::FooterSum(const QString& AColName) const {
  const TTableColumn* c = Column(AColName);
  // The result is null for an unknown or unsummed column, and for a table with no rows unless a
  // row is being inserted; an empty table with a row in insert still sums that row.
  if (!c || !c->IsSummed() || (FDataSet.recordCount() == 0 && FDataSet.state() != db::DataSetState::Insert))
    return Variant::null();
  return Variant(ColumnSum(FDataSet.field(c->Name)));
}

QString TTableData::FooterText(const QString& AColName) const {
  const Variant sum = FooterSum(AColName);
  if (sum.isNull()) return QString();
  // The format is the column's display format, which is empty for integer columns.
  return FormatFloat(ColProperty(AColName, QStringLiteral("displayformat")), sum.toDouble());
}

QString TTableData::ColProperty(const QString& AColName, const QString& AProperty) const {
  // Only the exact text "displayformat" is recognised; the comparison is case-sensitive.
  if (AProperty != QLatin1String("displayformat")) return QString();
  const TTableColumn* c = Column(AColName);
  return c ? c->DisplayFormat() : QString();
}

// ---- reading

void TTableData::LoadTableDataset(const QString& AMarkup) {
  QDomDocument doc;
  // Blank markup is not parsed. When parsing fails or the root is not FieldValue, no rows are
  // added, but the calculation and read-only steps below still run.
  bool parsed = !AMarkup.trimmed().isEmpty() && ParseXmlText(AMarkup, doc);
  const QDomElement root = doc.documentElement();
  if (parsed && root.tagName() != QLatin1String("FieldValue")) parsed = false;
  // Paired with the enableControls at the end of this method.
  FDataSet.disableControls();
  if (parsed) {
    for (QDomElement rowEl = root.firstChildElement(); !rowEl.isNull(); rowEl = rowEl.nextSiblingElement()) {
      // Only ROWDATA children become rows; FOOTERDATA is skipped because the sums are worked out
      // again from the rows.
      if (rowEl.tagName() != QLatin1String("ROWDATA")) continue;
      FDataSet.append();
      for (QDomElement cell = rowEl.firstChildElement(); !cell.isNull(); cell = cell.nextSiblingElement()) {
        // Cells are matched to fields by ColFieldName, so their order does not matter, and a cell
        // that names no field is dropped.
        db::Field* f = FDataSet.findField(cell.attribute(QStringLiteral("ColFieldName")));
        if (!f) continue;
        QString text = cell.text();
        if (cell.attribute(QStringLiteral("Encoding")) == QLatin1String("Base64")) text = DecodeString(text);
        const QString type = cell.attribute(QStringLiteral("ColFieldType"));
        try {
          // The cell's own type attribute decides, not the column's. Any type other than TXT, CHK
          // or CB, a missing one included, is parsed as a number, and integer fields take the
          // rounded value, so "2,6" gives 3.
          if (type == QLatin1String("TXT") || type == QLatin1String("CHK") || type == QLatin1String("CB")) {
            f->setAsString(text);
          } else {
            const Variant n = TableCellNumber(text);
            if (n.isNull())
              f->clear();
            else if (f->type() == db::FieldType::Integer)
              f->setAsInt64(Round(n.toDouble()));
            else
              f->setAsFloat(n.toDouble());
          }
        } catch (...) {
          // A value the column cannot take leaves the cell empty.
          try {
            f->clear();
          } catch (...) {
          }
        }
      }
      // A row is posted even when every cell is empty.
      FDataSet.post();
    }
  }
  // On a first load the after-post handler is attached only after the posts above, so loading does
  // not calculate row by row; RecalcAll does it once for all rows.
  AttachAfterPost();
  EvtAfterPostRun = false;
  RecalcAll();
  // Cleared after RecalcAll because every row has just been calculated.
  NeedRecalc = false;
  AttachAfterScroll();
  for (const TTableColumn& c : FColumns)
    if (c.IsReadOnly()) FDataSet.field(c.Name)->setReadOnly(true);
  // The scroll handler is attached by now, but NeedRecalc is false, so this move triggers no
  // recalculation.
  FDataSet.first();
  FDataSet.enableControls();
}

// ---- writing

TTableData::ValueOut TTableData::Collect() {
  ValueOut out;
  EvtAfterPostRun = true;
  // A row being edited is posted first so that valueAt returns what the user typed.
  if (FDataSet.isEditing()) FDataSet.post();
  const int n = FDataSet.recordCount();
  for (int r = 0; r < n; ++r) {
    QList<CellOut> row;
    // Cells follow field order, which is the order of the kept columns.
    for (int i = 0; i < FDataSet.fieldCount(); ++i) {
      const db::Field* f = FDataSet.field(i);
      CellOut c;
      c.Name = f->name();
      const db::FbValue v = FDataSet.valueAt(r, f);
      if (f->type() == db::FieldType::Integer) {
        c.Type = QStringLiteral("NUM");
        if (!v.isNull()) c.Text = IntToStr(db::toVariant(v).toInt64());
      } else if (f->type() == db::FieldType::Float) {
        c.Type = QStringLiteral("NUM");
        // A float is written in its column's display format; per the header, 1234.5 with two
        // decimals becomes "1.234,50".
        if (!v.isNull()) c.Text = FormatFloat(ColProperty(f->name(), QStringLiteral("displayformat")), v.d);
      } else {
        c.Type = QStringLiteral("TXT");
        // Check box and drop-down fields are string fields, so they are written as TXT.
        if (!v.isNull()) c.Text = db::toVariant(v).toString();
      }
      row.append(c);
    }
    out.Rows.append(row);
  }
  out.HasFooter = HasFooter();
  // The footer has an entry for every field; fields that are not summed get Has false and are
  // written as "N".
  if (out.HasFooter) {
    for (int i = 0; i < FDataSet.fieldCount(); ++i) {
      FooterOut fo;
      fo.Name = FDataSet.field(i)->name();
      const Variant sum = FooterSum(fo.Name);
      if (!sum.isNull()) {
        fo.Has = true;
        fo.Text = FooterText(fo.Name);
      }
      out.Footer.append(fo);
    }
  }
  EvtAfterPostRun = false;
  return out;
}

void TTableData::SaveTableDataSet(QDomElement ANode) {
  if (ANode.isNull()) return;
  const ValueOut out = Collect();
  QDomDocument doc = ANode.ownerDocument();
  for (const auto& row : out.Rows) {
    QDomElement rowEl = doc.createElement(QStringLiteral("ROWDATA"));
    for (const CellOut& c : row) {
      QDomElement col = doc.createElement(QStringLiteral("COL"));
      col.setAttribute(QStringLiteral("ColFieldName"), c.Name);
      col.setAttribute(QStringLiteral("ColFieldType"), c.Type);
      // A text node is added even when the text is empty.
      col.appendChild(doc.createTextNode(c.Text));
      rowEl.appendChild(col);
    }
    ANode.appendChild(rowEl);
  }
  if (out.HasFooter) {
    QDomElement footEl = doc.createElement(QStringLiteral("FOOTERDATA"));
    for (const FooterOut& fo : out.Footer) {
      QDomElement col = doc.createElement(QStringLiteral("COL"));
      col.setAttribute(QStringLiteral("ColFieldName"), fo.Name);
      col.setAttribute(QStringLiteral("HasFooter"), fo.Has ? QStringLiteral("S") : QStringLiteral("N"));
      if (fo.Has) col.appendChild(doc.createTextNode(fo.Text));
      footEl.appendChild(col);
    }
    ANode.appendChild(footEl);
  }
}

// Produces the same content as SaveTableDataSet, but as a string wrapped in its own FieldValue
// root.
QString TTableData::ValueMarkup(const QString& AFieldName) {
  const ValueOut out = Collect();
  QString markup;
  QXmlStreamWriter w(&markup);
  w.writeStartElement(QStringLiteral("FieldValue"));
  w.writeAttribute(QStringLiteral("FieldType"), QStringLiteral("TBL"));
  w.writeAttribute(QStringLiteral("FieldName"), AFieldName);
  for (const auto& row : out.Rows) {
    w.writeStartElement(QStringLiteral("ROWDATA"));
    for (const CellOut& c : row) {
      w.writeStartElement(QStringLiteral("COL"));
      w.writeAttribute(QStringLiteral("ColFieldName"), c.Name);
      w.writeAttribute(QStringLiteral("ColFieldType"), c.Type);
      w.writeCharacters(c.Text);
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  if (out.HasFooter) {
    w.writeStartElement(QStringLiteral("FOOTERDATA"));
    for (const FooterOut& fo : out.Footer) {
      w.writeStartElement(QStringLiteral("COL"));
      w.writeAttribute(QStringLiteral("ColFieldName"), fo.Name);
      w.writeAttribute(QStringLiteral("HasFooter"), fo.Has ? QStringLiteral("S") : QStringLiteral("N"));
      w.writeCharacters(fo.Text);
      w.writeEndElement();
    }
    w.writeEndElement();
  }
  w.writeEndElement();
  return markup;
}

// ---- toolbar actions

void TTableData::Append() {
  if (!FDataSet.isActive()) return;
  FDataSet.append();
  // A second append is made only when the first did not leave the dataset in insert state.
  if (FDataSet.state() != db::DataSetState::Insert) FDataSet.append();
}

void TTableData::DeleteCurrent() {
  if (!FDataSet.isActive() || FDataSet.isEmpty()) return;
  FDataSet.deleteRecord();
  // Formulas can read column sums through TBLGetValue, and those sums change when a row is
  // deleted. This recalculates the new current row and sets NeedRecalc so that the next scroll
  // recalculates all rows.
  if (!FDataSet.isEmpty()) AfterPostHandler();
}

void TTableData::PostRow() {
  if (FDataSet.isEditing()) FDataSet.post();
}

// ---- calculations

void TTableData::AttachAfterPost() {
  // The lambda captures this; the destructor clears it.
  FDataSet.afterPost = [this](db::DataSet&) { AfterPostHandler(); };
  FAfterPostAttached = true;
}

void TTableData::DetachAfterPost() {
  FDataSet.afterPost = nullptr;
  FAfterPostAttached = false;
}

void TTableData::AttachAfterScroll() {
  FDataSet.afterScroll = [this](db::DataSet&) { AfterScrollHandler(); };
  FAfterScrollAttached = true;
}

void TTableData::DetachAfterScroll() {
  FDataSet.afterScroll = nullptr;
  FAfterScrollAttached = false;
}

void TTableData::AfterPostHandler() {
  EvtAfterPostRun = true;
  // A post changes the column sums that other rows' formulas may read, so the next user scroll
  // recalculates every row.
  NeedRecalc = true;
  CalcCurrentRow();
  EvtAfterPostRun = false;
}

void TTableData::AfterScrollHandler() {
  // Returns without work inside a post handler, during a calculation, or when nothing has changed
  // since the last full pass.
  if (EvtAfterPostRun || FCalcRunning || !NeedRecalc) return;
  // Detached because RecalcAll and setRecNo move the cursor, which would fire this handler again.
  DetachAfterScroll();
  const int rec = FDataSet.recNo();
  RecalcAll();
  // Restores the row the user was on; recNo counts from 1, and 0 or less means there was none.
  if (rec > 0) FDataSet.setRecNo(rec);
  AttachAfterScroll();
  NeedRecalc = false;
}

bool TTableData::WriteCalcCell(db::Field* AField, const Variant& v) {
  // Read-only is lifted for the write and restored afterwards, also when the write throws, because
  // the throw is caught before the restore.
  const bool ro = AField->isReadOnly();
  AField->setReadOnly(false);
  bool ok = true;
  try {
    // Null or empty results clear the cell. Integer fields take the rounded value, so 7.8 is
    // stored as 8.
    if (v.isNull() || v.isEmpty())
      AField->clear();
    else if (AField->type() == db::FieldType::Integer)
      AField->setAsInt64(Round(v.toExtended()));
    else
      AField->setAsFloat(v.toDouble());
  } catch (...) {
    ok = false;
  }
  AField->setReadOnly(ro);
  return ok;
}

bool TTableData::CalcColumns(QList<RowVar>& AVars, QList<CalcCol>& ACalcs) {
  for (const TTableColumn& c : FColumns) {
    // Only number columns take part. Inputs are the non-calculated ones; calculated columns are
    // not offered as variables to other formulas.
    if (!c.IsNumber()) continue;
    db::Field* f = FDataSet.field(c.Name);
    if (c.IsCalculated())
      ACalcs.append({f, c.CalcFunc});
    else
      AVars.append({c.Name, f->asVariant()});
  }
  return !ACalcs.isEmpty();
}

bool TTableData::EvalCalcColumns(const QList<RowVar>& AVars, const QList<CalcCol>& ACalcs) {
  bool failed = false;
  for (const CalcCol& c : ACalcs) {
    // A fresh expression is used for each calculated column, and each gets the same input
    // variables taken before any result was written.
    TDocExpression expr(nullptr, false);
    expr.OnGetTableColSum = [this](TDocExpression* Sender, const QString& TableName, const QString& ColName,
                                   bool& Done, QString& ErrorMsg, Variant& Value) {
      TBLGetValue(Sender, TableName, ColName, Done, ErrorMsg, Value);
    };
    for (const RowVar& v : AVars) expr.AddVar(v.Name, QStringLiteral("NUM"), v.Value);
    Variant result;
    // Evaluation stops at the first formula that fails or whose result the cell cannot take.
    if (!expr.Eval(c.Func, result) || !WriteCalcCell(c.Field, result)) {
      failed = true;
      break;
    }
  }
  // A row whose calculation fails keeps the user's entries; its
  // calculated cells read 0 rather than a half-done result.
  if (failed)
    for (const CalcCol& c : ACalcs) WriteCalcCell(c.Field, Variant(0));
  return !failed;
}

void TTableData::CalcCurrentRow() {
  if (!FDataSet.isActive() || FDataSet.isEmpty()) return;
  QList<RowVar> vars;
  QList<CalcCol> calcs;
  if (!CalcColumns(vars, calcs)) return;

  // Detached because this method posts twice, and the handler would call back into it.
  const bool wasAttached = FAfterPostAttached;
  DetachAfterPost();
  const bool wasRunning = FCalcRunning;
  FCalcRunning = true;
  try {
    FDataSet.edit();
    // The calculated cells are zeroed and posted first, so a sum over a calculated column read by
    // a formula counts this row as 0, not as its previous result.
    for (const CalcCol& c : calcs) WriteCalcCell(c.Field, Variant(0));
    FDataSet.post();
    FDataSet.edit();
    EvalCalcColumns(vars, calcs);
    FDataSet.post();
  } catch (...) {
    // On a throw, any open edit is cancelled; the flags and the handler are restored below either
    // way.
    if (FDataSet.isEditing()) FDataSet.cancel();
  }
  FCalcRunning = wasRunning;
  if (wasAttached) AttachAfterPost();
}

void TTableData::CalcEditingRow() {
  // A row the user has not changed stays untouched: writing its calculated
  // cells would mark it changed, and a new empty row would then be kept.
  if (!FDataSet.isEditing() || !FDataSet.isModified() || FCalcRunning) return;
  QList<RowVar> vars;
  QList<CalcCol> calcs;
  if (!CalcColumns(vars, calcs)) return;
  const bool wasRunning = FCalcRunning;
  FCalcRunning = true;
  // The row stays being edited: it is posted, and calculated once more,
  // when the user leaves it.
  try {
    // A throw is swallowed, and the row keeps what was typed into it.
    EvalCalcColumns(vars, calcs);
  } catch (...) {
  }
  FCalcRunning = wasRunning;
}

void TTableData::RecalcAll() {
  if (!FDataSet.isActive()) return;
  const bool wasRunning = FCalcRunning;
  // The scroll handler is reattached below only if it was attached on entry.
  const bool scrollAttached = FAfterScrollAttached;
  DetachAfterScroll();
  FCalcRunning = true;
  FDataSet.disableControls();
  try {
    // A pending edit is posted so that its values count and the loop can move off the row.
    if (FDataSet.isEditing()) FDataSet.post();
    // CalcCurrentRow posts each row; the scroll handler is detached so that moving through the
    // rows does not start another full pass.
    for (FDataSet.first(); !FDataSet.eof(); FDataSet.next()) CalcCurrentRow();
  } catch (...) {
  }
  FDataSet.enableControls();
  FCalcRunning = wasRunning;
  if (scrollAttached) AttachAfterScroll();
}

void TTableData::TBLGetValue(TDocExpression* /*Sender*/, const QString& /*TableName*/, const QString& ColName,
                             bool& Done, QString& /*ErrorMsg*/, Variant& Value) {
  // The sum is always over this table, whatever table the expression names.
  const TTableColumn* c = Column(ColName);
  // For an unknown or non-number column, Done stays false and the expression receives no value
  // from here.
  if (!c || !c->IsNumber()) return;
  // The sum includes a row being inserted, as ColumnSum does.
  Value = Variant(ColumnSum(FDataSet.field(c->Name)));
  Done = true;
}
