#include "documents/uDocField.h"

#include <QTextStream>

#include "documents/uDocConst.h"
#include "platform/Base64.h"
#include "platform/DelphiFormat.h"
#include "platform/XmlValues.h"
#include "platform/db/ValueConvert.h"

using db::FieldType;
using db::MemTable;

namespace {

// Sizes of the data-source columns.
constexpr int kValueSize = 32;
constexpr int kComboDescriptionSize = 1024;
constexpr int kCheckListDescriptionSize = 2048;

// One column of a data-source table: name, kind, size, label, width.
struct ColumnDef {
  const char* name;
  FieldType type;
  int size;
  const char* label;
  int width;
};

// The column definitions of a table field, in their order.
const ColumnDef kTableColumns[] = {
    {"ColFieldIndex", FieldType::Integer, 0, "Indice", 10},
    {"ColFieldName", FieldType::String, 32, "Nome", 10},
    {"ColFieldLabel", FieldType::String, 128, "Titolo", 40},
    {"ColFieldType", FieldType::String, 20, "Tipo", 8},
    {"ColFieldRequired", FieldType::Boolean, 0, "Obbl.", 10},
    {"ColFieldSize", FieldType::Integer, 0, "Dimensiome", 10},
    {"ColFieldMaxLen", FieldType::Integer, 0, "Lun. Max", 10},
    {"ColFieldMinLen", FieldType::Integer, 0, "Lun. Min", 10},
    {"ColFieldMaxValue", FieldType::Float, 0, "Valore Max", 10},
    {"ColFieldMinValue", FieldType::Float, 0, "Valore Min", 10},
    {"ColFieldDisplayWidth", FieldType::Integer, 0, "Larghezza", 10},
    {"ColFieldDecimal", FieldType::Integer, 0, "Decimali", 10},
    {"ColFieldDataSource", FieldType::Memo, 0, "Datasource", 10},
    {"ColFieldFooterFunc", FieldType::String, 3, "Footer", 10},
    {"ColFieldCalculate", FieldType::String, 1, "Calculate", 10},
    {"ColFieldCalcFunc", FieldType::Memo, 0, "CalcFunc", 10},
    {"ColFieldReadOnly", FieldType::String, 20, "ReadOnly", 1},
};

// ---- reading

QString childText(const QDomElement& parent, const char* name) {
  return parent.firstChildElement(QLatin1String(name)).text();
}

QString childDecoded(const QDomElement& parent, const char* name) {
  return DecodeString(childText(parent, name));
}

// A 32-bit integer; 0 for a missing child or a text that is no integer
// (a fraction such as 10.5 included).
int childInt(const QDomElement& parent, const char* name) {
  return StrToIntDef(childText(parent, name), 0);
}

// ---- writing

void addText(QDomDocument& doc, QDomElement& parent, const char* name, const QString& value) {
  QDomElement e = doc.createElement(QLatin1String(name));
  if (!value.isEmpty()) e.appendChild(doc.createTextNode(value));
  parent.appendChild(e);
}

void addInt(QDomDocument& doc, QDomElement& parent, const char* name, long long value) {
  addText(doc, parent, name, IntToStr(value));
}

void addFloat(QDomDocument& doc, QDomElement& parent, const char* name, double value) {
  addText(doc, parent, name, FloatToStr(value));
}

QString yesNo(bool on) { return on ? QStringLiteral("S") : QStringLiteral("N"); }

// Values of a data-source row, read without moving the table's cursor.
QString cellText(const MemTable& t, int row, const char* name) {
  return db::valueToString(t.valueAt(row, t.field(QLatin1String(name))));
}
long long cellInt(const MemTable& t, int row, const char* name) {
  return db::valueToInt64(t.valueAt(row, t.field(QLatin1String(name))));
}
double cellFloat(const MemTable& t, int row, const char* name) {
  return db::valueToDouble(t.valueAt(row, t.field(QLatin1String(name))));
}
bool cellBool(const MemTable& t, int row, const char* name) {
  return db::valueToBool(t.valueAt(row, t.field(QLatin1String(name))));
}

// The element as markup, without added whitespace.
QString markupOf(const QDomElement& e) {
  QString out;
  QTextStream ts(&out);
  e.save(ts, -1);
  ts.flush();
  return out;
}

// Makes the table empty and open with the given columns, reusing the
// object when there is one.
void layOut(std::unique_ptr<MemTable>& table, const ColumnDef* defs, size_t count) {
  if (!table) table = std::make_unique<MemTable>();
  table->close();
  table->clearFields();
  for (size_t i = 0; i < count; ++i) {
    db::Field* f = table->addField(QLatin1String(defs[i].name), defs[i].type, defs[i].size);
    f->setDisplayLabel(QLatin1String(defs[i].label));
    f->setDisplayWidth(defs[i].width);
  }
  table->open();
}

}  // namespace

TDocField::TDocField(QObject* AOwner, const QString& AFieldKind, const QString& AFieldName,
                     const QString& AFieldType)
    : QObject(AOwner),
      FFieldKind(AFieldKind),
      FFieldName(AFieldName),
      FFieldType(AFieldType),
      FCheckedValue(QStringLiteral("S")),
      FUnCheckedValue(QStringLiteral("N")) {
  SetDefaultByFieldType();
}

TDocField::~TDocField() = default;

// ---------------------------------------------------------------- XML

void TDocField::LoadFromXNode(const QDomElement& XNodeField) {
  if (XNodeField.hasAttribute(QStringLiteral("Type"))) FFieldType = XNodeField.attribute(QStringLiteral("Type"));
  if (XNodeField.hasAttribute(QStringLiteral("Required")))
    FRequired = XNodeField.attribute(QStringLiteral("Required")) == QLatin1String("S");
  FFieldName = childText(XNodeField, "Name");
  FFieldLabel = childText(XNodeField, "Label");
  FFieldGroup = IsCheckBox() ? childText(XNodeField, "GroupName") : QString();
  FNote = childDecoded(XNodeField, "Note");
  FSize = childInt(XNodeField, "Size");
  FFieldWidth = childInt(XNodeField, "Width");
  FMaxLen = childInt(XNodeField, "MaxLen");
  FMinLen = childInt(XNodeField, "MinLen");
  FMaxValue = childInt(XNodeField, "MaxValue");
  FMinValue = childInt(XNodeField, "MinValue");
  FDecimal = childInt(XNodeField, "Decimal");
  FFieldClassType = childText(XNodeField, "ClassType");
  FCheckedValue = childText(XNodeField, "CheckedValue");
  FUnCheckedValue = childText(XNodeField, "UnCheckedValue");
  FFieldSection = childText(XNodeField, "Section");
  FFieldCalculate = childText(XNodeField, "Calculate");
  FFieldCalcFunc = childDecoded(XNodeField, "CalcFunc");
  FFieldScopeLocal = childText(XNodeField, "ScopeLocal");
  FFieldValueDefault = childText(XNodeField, "ValueDefault");
  FFieldDisplayFormat = childText(XNodeField, "DisplayFormat");
  FFieldLinkAddr = childDecoded(XNodeField, "LinkAddr");
  FFieldLinkDescr = childDecoded(XNodeField, "LinkDescr");
  FFieldDocMergeDisable = childText(XNodeField, "DocMergeDisable");
  FFieldInternalNote = childDecoded(XNodeField, "InternalNote");
  FFieldTag = childInt(XNodeField, "Tag");
  const QDomElement ds = XNodeField.firstChildElement(QStringLiteral("DataSource"));
  if (!ds.isNull()) LoadDataSource(ds);
}

void TDocField::LoadDataSource(const QDomElement& ADSNode) {
  if (ADSNode.isNull()) return;
  if (IsComboBox() || IsPopup())
    LoadChoices(ADSNode, false);
  else if (IsCheckList())
    LoadChoices(ADSNode, true);
  else if (IsTable())
    LoadColumns(ADSNode);
}

void TDocField::BuildChoices(int ADescriptionSize) {
  const ColumnDef defs[] = {
      {"Value", FieldType::String, kValueSize, "Codice", 10},
      {"Description", FieldType::String, ADescriptionSize, "Descrizione", 40},
  };
  layOut(FDataSourceDefs, defs, std::size(defs));
}

void TDocField::BuildColumns() { layOut(FDataSourceDefs, kTableColumns, std::size(kTableColumns)); }

void TDocField::CreateDataSource() {
  FDataSourceDefs.reset();
  if (IsComboBox() || IsPopup())
    BuildChoices(kComboDescriptionSize);
  else if (IsCheckList())
    BuildChoices(kCheckListDescriptionSize);
  else if (IsTable())
    BuildColumns();
}

void TDocField::LoadChoices(const QDomElement& ADSNode, bool ABase64) {
  BuildChoices(ABase64 ? kCheckListDescriptionSize : kComboDescriptionSize);
  MemTable& t = *FDataSourceDefs;
  db::Field* const value = t.field(QStringLiteral("Value"));
  db::Field* const description = t.field(QStringLiteral("Description"));
  for (QDomElement item = ADSNode.firstChildElement(); !item.isNull(); item = item.nextSiblingElement()) {
    if (item.tagName() != QLatin1String("Item") || !item.hasAttribute(QStringLiteral("Value"))) continue;
    t.append();
    value->setAsString(item.attribute(QStringLiteral("Value")));
    description->setAsString(ABase64 ? DecodeString(item.text()) : item.text());
    t.post();
  }
  t.first();
}

void TDocField::LoadColumns(const QDomElement& ADSNode) {
  BuildColumns();
  MemTable& t = *FDataSourceDefs;
  const QDomElement defaults = ADSNode.firstChildElement(QStringLiteral("FieldValue"));
  if (!defaults.isNull()) FDataSetDefaultXML = markupOf(defaults);
  FTableRowHeight = childInt(ADSNode, "RowHeight");
  FTableTitleHeight = childInt(ADSNode, "TitleHeight");
  const QDomElement tpl = ADSNode.firstChildElement(QStringLiteral("DocTemplate"));
  if (!tpl.isNull()) FTableDocTemplate = DecodeString(tpl.text());
  const QDomElement header = ADSNode.firstChildElement(QStringLiteral("ColHeader"));
  // The columns are found by name once: a definition may hold many rows.
  db::Field* const index = t.field(QStringLiteral("ColFieldIndex"));
  db::Field* const name = t.field(QStringLiteral("ColFieldName"));
  db::Field* const label = t.field(QStringLiteral("ColFieldLabel"));
  db::Field* const type = t.field(QStringLiteral("ColFieldType"));
  db::Field* const required = t.field(QStringLiteral("ColFieldRequired"));
  db::Field* const size = t.field(QStringLiteral("ColFieldSize"));
  db::Field* const maxLen = t.field(QStringLiteral("ColFieldMaxLen"));
  db::Field* const minLen = t.field(QStringLiteral("ColFieldMinLen"));
  db::Field* const maxValue = t.field(QStringLiteral("ColFieldMaxValue"));
  db::Field* const minValue = t.field(QStringLiteral("ColFieldMinValue"));
  db::Field* const width = t.field(QStringLiteral("ColFieldDisplayWidth"));
  db::Field* const decimal = t.field(QStringLiteral("ColFieldDecimal"));
  db::Field* const dataSource = t.field(QStringLiteral("ColFieldDataSource"));
  db::Field* const footer = t.field(QStringLiteral("ColFieldFooterFunc"));
  db::Field* const calculate = t.field(QStringLiteral("ColFieldCalculate"));
  db::Field* const calcFunc = t.field(QStringLiteral("ColFieldCalcFunc"));
  db::Field* const readOnly = t.field(QStringLiteral("ColFieldReadOnly"));
  for (QDomElement col = header.firstChildElement(QStringLiteral("Field")); !col.isNull();
       col = col.nextSiblingElement(QStringLiteral("Field"))) {
    if (!col.hasAttribute(QStringLiteral("Type"))) continue;
    t.append();
    index->setAsInteger(childInt(col, "Index"));
    name->setAsString(childText(col, "Name"));
    label->setAsString(childText(col, "Label"));
    type->setAsString(col.attribute(QStringLiteral("Type")));
    required->setAsBoolean(col.attribute(QStringLiteral("Required")) == QLatin1String("S"));
    size->setAsInteger(childInt(col, "Size"));
    maxLen->setAsInteger(childInt(col, "MaxLen"));
    minLen->setAsInteger(childInt(col, "MinLen"));
    maxValue->setAsFloat(childInt(col, "MaxValue"));
    minValue->setAsFloat(childInt(col, "MinValue"));
    width->setAsInteger(childInt(col, "Width"));
    decimal->setAsInteger(childInt(col, "Decimal"));
    dataSource->setAsString(childDecoded(col, "DataSource"));
    footer->setAsString(childText(col, "FooterFunc"));
    calculate->setAsString(childText(col, "Calculate"));
    calcFunc->setAsString(childText(col, "CalcFunc"));
    readOnly->setAsString(childText(col, "ReadOnly"));
    t.post();
  }
  t.first();
}

void TDocField::SaveToXNode(QDomDocument& AXMLDocument, const QDomElement& XNodeField) const {
  QDomDocument& d = AXMLDocument;
  QDomElement f = XNodeField;  // a handle on the caller's element
  f.setAttribute(QStringLiteral("Type"), FFieldType);
  f.setAttribute(QStringLiteral("Required"), yesNo(FRequired));
  addText(d, f, "Name", FFieldName);
  addText(d, f, "Label", FFieldLabel);
  addText(d, f, "GroupName", IsCheckBox() ? FFieldGroup : QString());
  addInt(d, f, "Size", FSize);
  addInt(d, f, "Width", FFieldWidth);
  addInt(d, f, "MaxLen", FMaxLen);
  addInt(d, f, "MinLen", FMinLen);
  addFloat(d, f, "MaxValue", FMaxValue);
  addFloat(d, f, "MinValue", FMinValue);
  addInt(d, f, "Decimal", FDecimal);
  addText(d, f, "ClassType", FFieldClassType);
  addText(d, f, "Note", EncodeString(FNote));
  QDomElement ds = d.createElement(QStringLiteral("DataSource"));
  f.appendChild(ds);
  SaveDataSource(ds);
  addText(d, f, "Section", FFieldSection);
  addText(d, f, "Calculate", FFieldCalculate);
  addText(d, f, "CalcFunc", EncodeString(FFieldCalcFunc));
  addText(d, f, "ScopeLocal", FFieldScopeLocal);
  addText(d, f, "ValueDefault", FFieldValueDefault);
  addText(d, f, "DisplayFormat", FFieldDisplayFormat);
  addText(d, f, "LinkAddr", EncodeString(FFieldLinkAddr));
  addText(d, f, "LinkDescr", EncodeString(FFieldLinkDescr));
  addText(d, f, "DocMergeDisable", FFieldDocMergeDisable);
  addText(d, f, "InternalNote", EncodeString(FFieldInternalNote));
  addInt(d, f, "Tag", FFieldTag);
}

void TDocField::SaveDataSource(const QDomElement& ADSNodeArg) const {
  if (ADSNodeArg.isNull()) return;
  QDomElement ADSNode = ADSNodeArg;  // a handle on the caller's element
  QDomDocument d = ADSNode.ownerDocument();
  const MemTable* t = FDataSourceDefs.get();
  if (IsComboBox() || IsPopup() || IsCheckList()) {
    if (!t || !t->isActive()) return;
    const bool b64 = IsCheckList();
    for (int r = 0; r < t->recordCount(); ++r) {
      QDomElement item = d.createElement(QStringLiteral("Item"));
      item.setAttribute(QStringLiteral("Value"), cellText(*t, r, "Value"));
      if (b64) item.setAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
      const QString descr = cellText(*t, r, "Description");
      const QString text = b64 ? EncodeString(descr) : descr;
      if (!text.isEmpty()) item.appendChild(d.createTextNode(text));
      ADSNode.appendChild(item);
    }
    return;
  }
  if (!IsTable()) return;
  addInt(d, ADSNode, "RowHeight", FTableRowHeight);
  addInt(d, ADSNode, "TitleHeight", FTableTitleHeight);
  QDomElement tpl = d.createElement(QStringLiteral("DocTemplate"));
  tpl.setAttribute(QStringLiteral("Type"), QStringLiteral("RTF"));
  tpl.setAttribute(QStringLiteral("Encode"), QStringLiteral("Base64"));
  const QString tplText = EncodeString(FTableDocTemplate);
  if (!tplText.isEmpty()) tpl.appendChild(d.createTextNode(tplText));
  ADSNode.appendChild(tpl);
  QDomElement header = d.createElement(QStringLiteral("ColHeader"));
  ADSNode.appendChild(header);
  if (t && t->isActive() && t->findField(QStringLiteral("ColFieldType"))) {
    for (int r = 0; r < t->recordCount(); ++r) {
      QDomElement col = d.createElement(QStringLiteral("Field"));
      col.setAttribute(QStringLiteral("Type"), cellText(*t, r, "ColFieldType"));
      col.setAttribute(QStringLiteral("Required"), yesNo(cellBool(*t, r, "ColFieldRequired")));
      addInt(d, col, "Index", cellInt(*t, r, "ColFieldIndex"));
      addText(d, col, "Name", cellText(*t, r, "ColFieldName"));
      addText(d, col, "Label", cellText(*t, r, "ColFieldLabel"));
      addInt(d, col, "Size", cellInt(*t, r, "ColFieldSize"));
      addInt(d, col, "MaxLen", cellInt(*t, r, "ColFieldMaxLen"));
      addInt(d, col, "MinLen", cellInt(*t, r, "ColFieldMinLen"));
      addFloat(d, col, "MaxValue", cellFloat(*t, r, "ColFieldMaxValue"));
      addFloat(d, col, "MinValue", cellFloat(*t, r, "ColFieldMinValue"));
      addInt(d, col, "Decimal", cellInt(*t, r, "ColFieldDecimal"));
      addInt(d, col, "Width", cellInt(*t, r, "ColFieldDisplayWidth"));
      addText(d, col, "DataSource", EncodeString(cellText(*t, r, "ColFieldDataSource")));
      addText(d, col, "FooterFunc", cellText(*t, r, "ColFieldFooterFunc"));
      addText(d, col, "Calculate", cellText(*t, r, "ColFieldCalculate"));
      addText(d, col, "CalcFunc", cellText(*t, r, "ColFieldCalcFunc"));
      addText(d, col, "ReadOnly", cellText(*t, r, "ColFieldReadOnly"));
      header.appendChild(col);
    }
  }
  if (!FDataSetDefaultXML.isEmpty()) {
    QDomDocument rows;
    if (ParseXmlText(FDataSetDefaultXML, rows) && !rows.documentElement().isNull())
      ADSNode.appendChild(d.importNode(rows.documentElement(), true));
  }
}

// ---------------------------------------------------------------- tests

bool TDocField::IsText() const { return FFieldType == dfText; }
bool TDocField::IsTextArea() const { return FFieldType == dfTextArea; }
bool TDocField::IsNumber() const { return FFieldType == dfNumber; }
bool TDocField::IsDate() const { return FFieldType == dfDate; }
bool TDocField::IsTime() const { return FFieldType == dfTime; }
bool TDocField::IsCheckBox() const { return FFieldType == dfCheckBox; }
bool TDocField::IsComboBox() const { return FFieldType == dfComboBox; }
bool TDocField::IsPopup() const { return FFieldType == dfPopup; }
bool TDocField::IsCheckList() const { return FFieldType == dfCheckList; }
bool TDocField::IsTable() const { return FFieldType == dfTable; }
bool TDocField::IsCF() const { return FFieldType == dfCodFis; }
bool TDocField::IsPIVA() const { return FFieldType == dfPIVA; }
bool TDocField::IsCFPI() const { return FFieldType == dfCFPI; }
bool TDocField::IsBand() const { return FFieldType == dfBand; }
bool TDocField::IsDoc() const { return FFieldType == dfDoc; }
bool TDocField::IsTableFixed() const { return IsTable() && !FDataSetDefaultXML.isEmpty(); }

bool TDocField::IsKindDocField() const { return FFieldKind == fkDocField; }
bool TDocField::IsKindGroField() const { return FFieldKind == fkGroField; }
bool TDocField::IsKindTypField() const { return FFieldKind == fkTypField; }
bool TDocField::IsKindSecField() const { return FFieldKind == fkSecField; }
bool TDocField::IsKindDefField() const { return FFieldKind == fkDefField; }

bool TDocField::IsCalcField() const { return FFieldCalculate == QLatin1String("S"); }

bool TDocField::IsFieldCopied() const { return (FFieldTag & ftCopia) != 0; }
bool TDocField::IsFieldBAndAsNote() const { return (FFieldTag & ftBandAsNote) != 0; }

namespace {
int withBit(int tag, int bit, bool on) { return on ? (tag | bit) : (tag & ~bit); }
}  // namespace

void TDocField::SetFieldCopied(bool AHow) { FFieldTag = withBit(FFieldTag, ftCopia, AHow); }
void TDocField::SetFieldBandAsNote(bool AHow) { FFieldTag = withBit(FFieldTag, ftBandAsNote, AHow); }
void TDocField::SetFieldTop(bool AHow) { FFieldTag = withBit(FFieldTag, ftFieldTop, AHow); }

void TDocField::SetDefaultByFieldType() {
  if (IsText()) FSize = 30;
}

// ---------------------------------------------------------------- text-control fields

void TDocField::AddTcFieldID(int AFieldID) { FTCFieldList.append(IntToStr(AFieldID)); }

bool TDocField::TC_RemoveFieldID(int AFieldID) {
  const qsizetype i = FTCFieldList.indexOf(IntToStr(AFieldID));
  if (i < 0) return false;
  FTCFieldList.removeAt(i);
  return true;
}

int TDocField::TC_FieldCount() const { return int(FTCFieldList.size()); }

QString TDocField::GetNodeCaption() const {
  QString caption = FFieldName;
  if (TC_FieldCount() != 0) caption = QStringLiteral("%1 (%2)").arg(FFieldName, IntToStr(TC_FieldCount()));
  if (IsFieldCopied()) caption += QStringLiteral(" *");
  return caption;
}

TDocField* TDocField::CloneDef() const {
  auto* c = new TDocField(parent(), FFieldKind, FFieldName, FFieldType);
  c->FFieldLabel = FFieldLabel;
  c->FNote = FNote;
  c->FSize = FSize;
  c->FMaxLen = FMaxLen;
  c->FMinLen = FMinLen;
  c->FMaxValue = FMaxValue;
  // The range travels whole: a copy with the maximum but not the minimum
  // would accept values the original refuses.
  c->FMinValue = FMinValue;
  c->FDecimal = FDecimal;
  c->FCheckedValue = FCheckedValue;
  c->FUnCheckedValue = FUnCheckedValue;
  if (FDataSourceDefs) {
    const MemTable& src = *FDataSourceDefs;
    auto copy = std::make_unique<MemTable>();
    for (int i = 0; i < src.fieldCount(); ++i) {
      const db::Field* sf = src.field(i);
      if (sf->kind() != db::FieldKind::Data) continue;
      db::Field* f = copy->addField(sf->name(), sf->type(), sf->size());
      f->setDisplayLabel(sf->displayLabel());
      f->setDisplayWidth(sf->displayWidth());
    }
    if (src.isActive()) {
      copy->open();
      for (int r = 0; r < src.recordCount(); ++r) {
        copy->append();
        for (int i = 0; i < copy->fieldCount(); ++i) {
          db::Field* f = copy->field(i);
          f->setValue(src.valueAt(r, src.field(f->name())));
        }
        copy->post();
      }
      copy->first();
    }
    c->FDataSourceDefs = std::move(copy);
  }
  return c;
}
