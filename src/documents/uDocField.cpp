/*
 * Holds one document field definition, its attributes and a data-source table, and moves it to and
 * from its XML form. Reading first gathers a Field element into DocFieldXmlParts, either from a
 * DOM tree (LoadFromXNode, readDomSource) or token by token (TDocFieldXmlReader, used by
 * LoadFromXML and by ReadDocDefinitionXml for each Field of a Doc's Fields). ApplyXmlParts then
 * copies the parts into the members, and ApplyDataSource lays out the MemTable and appends the
 * rows. Writing (SaveToXNode, SaveDataSource) produces the same element names from the members and
 * the table. CloneDef copies a definition with its table rows.
 */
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
// Combo boxes and pop-ups get this size of description; check lists get the larger one below.
constexpr int kComboDescriptionSize = 1024;
constexpr int kCheckListDescriptionSize = 2048;

// One column of a data-source table: name, kind, size, label, width.
struct ColumnDef {
  const char* name;
  FieldType type;
  // 0 for columns whose field type takes no size.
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
  // The first child of that name; when there is none, the null element gives the empty text, so a
  // missing child reads as empty.
  return parent.firstChildElement(QLatin1String(name)).text();
}

// ---- writing

void addText(QDomDocument& doc, QDomElement& parent, const char* name, const QString& value) {
  QDomElement e = doc.createElement(QLatin1String(name));
  // An empty value still writes the element, just with no text, so the readers find it and take it
  // as empty.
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
  // The column is looked up by name on every call.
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
  // An indent of -1 writes no line breaks or indentation, so the markup is kept as it was without
  // added whitespace.
  e.save(ts, -1);
  // Flushing moves the stream's buffer into out before it is returned.
  ts.flush();
  return out;
}

// Makes the table empty and open with the given columns, reusing the
// object when there is one.
void layOut(std::unique_ptr<MemTable>& table, const ColumnDef* defs, size_t count) {
  // Closing, clearing and adding the columns before reopening leaves the table with only the given
  // columns, even when it was laid out for another type before.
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
  // Only text fields get a default, a size of 30.
  SetDefaultByFieldType();
}

TDocField::~TDocField() = default;

// ---------------------------------------------------------------- XML

namespace {

// What a data source holds, by the field's type.
enum SourceKind { skNone, skCombo, skCheckList, skTable };

// The children of a `Field` element that carry one value each; the first
// child of a name counts.
enum FieldChild {
  // The order must match kFieldChildren, since an enumerator is used as the index of its name;
  // fcCount sizes both arrays.
  fcName, fcLabel, fcGroupName, fcNote, fcSize, fcWidth, fcMaxLen, fcMinLen, fcMaxValue, fcMinValue,
  fcDecimal, fcClassType, fcCheckedValue, fcUnCheckedValue, fcSection, fcCalculate, fcCalcFunc,
  fcScopeLocal, fcValueDefault, fcDisplayFormat, fcLinkAddr, fcLinkDescr, fcDocMergeDisable,
  fcInternalNote, fcTag, fcCount
};
const char* const kFieldChildren[fcCount] = {
    "Name", "Label", "GroupName", "Note", "Size", "Width", "MaxLen", "MinLen", "MaxValue",
    "MinValue", "Decimal", "ClassType", "CheckedValue", "UnCheckedValue", "Section", "Calculate",
    "CalcFunc", "ScopeLocal", "ValueDefault", "DisplayFormat", "LinkAddr", "LinkDescr",
    "DocMergeDisable", "InternalNote", "Tag"};

// The children of a column definition (a `Field` of `ColHeader`).
enum ColumnChild {
  // The order must match kColumnChildren for the same reason; it need not match kTableColumns,
  // which columnRow maps explicitly.
  ccIndex, ccName, ccLabel, ccSize, ccMaxLen, ccMinLen, ccMaxValue, ccMinValue, ccWidth, ccDecimal,
  ccDataSource, ccFooterFunc, ccCalculate, ccCalcFunc, ccReadOnly, ccCount
};
const char* const kColumnChildren[ccCount] = {
    "Index", "Name", "Label", "Size", "MaxLen", "MinLen", "MaxValue", "MinValue", "Width",
    "Decimal", "DataSource", "FooterFunc", "Calculate", "CalcFunc", "ReadOnly"};

// A linear search by exact name. -1 marks a name that is not listed, and both readers then skip
// that child.
template <size_t N>
int childIndex(const char* const (&names)[N], QStringView name) {
  for (size_t i = 0; i < N; ++i)
    if (name == QLatin1String(names[i])) return static_cast<int>(i);
  return -1;
}

using Row = std::vector<db::FbValue>;

// StrToIntDef with default 0, so empty or non-numeric text gives 0.
int toInt(const QString& text) { return StrToIntDef(text, 0); }

// Which data source a field of the given type has.
int sourceKindOf(const QString& type) {
  // Combo boxes and pop-ups share the two-column choice layout.
  if (type == dfComboBox || type == dfPopup) return skCombo;
  if (type == dfCheckList) return skCheckList;
  if (type == dfTable) return skTable;
  return skNone;
}

// Text made only of XML's whitespace characters written as they are, outside
// a CDATA section, is layout, not a value: the tree reader drops it too.
// Blanks written as character references are values, in both readers.
bool isLayoutText(const QXmlStreamReader& r) { return r.isWhitespace() && !r.isCDATA(); }

Row choiceRow(const QString& value, const QString& text, bool base64) {
  // Check-list descriptions are stored Base64-encoded (SaveDataSource encodes them), so they are
  // decoded here; combo descriptions are plain text.
  return {db::FbValue::text(value), db::FbValue::text(base64 ? DecodeString(text) : text)};
}

// A row of the column-definition table, in the order of kTableColumns.
Row columnRow(const QString (&c)[ccCount], const QString& type, const QString& required) {
  using db::FbValue;
  // The values are positional and must follow kTableColumns exactly, since appendRows gets no
  // column names. Required is true only for "S".
  return {FbValue::int32(toInt(c[ccIndex])),      FbValue::text(c[ccName]),
          FbValue::text(c[ccLabel]),              FbValue::text(type),
          FbValue::boolean(required == u"S"),     FbValue::int32(toInt(c[ccSize])),
          FbValue::int32(toInt(c[ccMaxLen])),     FbValue::int32(toInt(c[ccMinLen])),
          FbValue::real(toInt(c[ccMaxValue])),    FbValue::real(toInt(c[ccMinValue])),
          FbValue::int32(toInt(c[ccWidth])),      FbValue::int32(toInt(c[ccDecimal])),
          FbValue::text(DecodeString(c[ccDataSource])), FbValue::text(c[ccFooterFunc]),
          FbValue::text(c[ccCalculate]),          FbValue::text(c[ccCalcFunc]),
          FbValue::text(c[ccReadOnly])};
}

}  // namespace

// What a `Field` element says, before it is taken over.
struct DocFieldXmlParts {
  // The has flags tell a missing attribute from an empty one, so that a missing Type keeps the
  // field's current type.
  bool hasType = false, hasRequired = false;
  QString type, required;
  // Indexed by FieldChild; a missing child stays empty.
  QString texts[fcCount];
  bool hasDataSource = false;
  // Chosen from the Type attribute, or from the field's type when the attribute is absent.
  int source = skNone;
  // Rows of the data-source table in column order: choice rows or column-definition rows.
  std::vector<Row> rows;
  // Table data source.
  bool hasDefaults = false, hasTemplate = false;
  // Defaults holds the first FieldValue of a table source as markup; the others hold the raw text
  // of their elements.
  QString defaults, rowHeight, titleHeight, docTemplate;
};

namespace {

// The choices or columns of a `DataSource` element, read from the tree.
void readDomSource(const QDomElement& ds, DocFieldXmlParts& p) {
  if (p.source == skCombo || p.source == skCheckList) {
    // Only Item elements with a Value attribute become choices; any other child is skipped.
    for (QDomElement item = ds.firstChildElement(); !item.isNull(); item = item.nextSiblingElement())
      if (item.tagName() == QLatin1String("Item") && item.hasAttribute(QStringLiteral("Value")))
        p.rows.push_back(choiceRow(item.attribute(QStringLiteral("Value")), item.text(), p.source == skCheckList));
  } else if (p.source == skTable) {
    const QDomElement defaults = ds.firstChildElement(QStringLiteral("FieldValue"));
    p.hasDefaults = !defaults.isNull();
    // Only the first FieldValue child is kept, serialized whole.
    if (p.hasDefaults) p.defaults = markupOf(defaults);
    p.rowHeight = childText(ds, "RowHeight");
    p.titleHeight = childText(ds, "TitleHeight");
    const QDomElement tpl = ds.firstChildElement(QStringLiteral("DocTemplate"));
    p.hasTemplate = !tpl.isNull();
    p.docTemplate = tpl.text();
    const QDomElement header = ds.firstChildElement(QStringLiteral("ColHeader"));
    QString c[ccCount];
    // When there is no ColHeader, the null element has no children and no column is read.
    for (QDomElement col = header.firstChildElement(QStringLiteral("Field")); !col.isNull();
         col = col.nextSiblingElement(QStringLiteral("Field"))) {
      // A column without a Type attribute is skipped entirely.
      if (!col.hasAttribute(QStringLiteral("Type"))) continue;
      for (int i = 0; i < ccCount; ++i) c[i] = childText(col, kColumnChildren[i]);
      p.rows.push_back(
          columnRow(c, col.attribute(QStringLiteral("Type")), col.attribute(QStringLiteral("Required"))));
    }
  }
}

}  // namespace

void TDocField::ApplyXmlParts(DocFieldXmlParts& p) {
  // The type is taken first, because IsCheckBox below and the data source depend on it.
  if (p.hasType) FFieldType = p.type;
  if (p.hasRequired) FRequired = p.required == QLatin1String("S");
  const QString(&t)[fcCount] = p.texts;
  // Every member below is overwritten even when its element was missing, becoming empty or 0.
  // Loading therefore replaces the definition rather than merging into it.
  FFieldName = t[fcName];
  FFieldLabel = t[fcLabel];
  FFieldGroup = IsCheckBox() ? t[fcGroupName] : QString();
  // The same five texts that SaveToXNode encodes are decoded here: Note, CalcFunc, LinkAddr,
  // LinkDescr and InternalNote.
  FNote = DecodeString(t[fcNote]);
  FSize = toInt(t[fcSize]);
  FFieldWidth = toInt(t[fcWidth]);
  FMaxLen = toInt(t[fcMaxLen]);
  FMinLen = toInt(t[fcMinLen]);
  FMaxValue = toInt(t[fcMaxValue]);
  FMinValue = toInt(t[fcMinValue]);
  FDecimal = toInt(t[fcDecimal]);
  FFieldClassType = t[fcClassType];
  FCheckedValue = t[fcCheckedValue];
  FUnCheckedValue = t[fcUnCheckedValue];
  FFieldSection = t[fcSection];
  FFieldCalculate = t[fcCalculate];
  FFieldCalcFunc = DecodeString(t[fcCalcFunc]);
  FFieldScopeLocal = t[fcScopeLocal];
  FFieldValueDefault = t[fcValueDefault];
  FFieldDisplayFormat = t[fcDisplayFormat];
  FFieldLinkAddr = DecodeString(t[fcLinkAddr]);
  FFieldLinkDescr = DecodeString(t[fcLinkDescr]);
  FFieldDocMergeDisable = t[fcDocMergeDisable];
  FFieldInternalNote = DecodeString(t[fcInternalNote]);
  FFieldTag = toInt(t[fcTag]);
  // Without a DataSource element the existing table is left as it is.
  if (p.hasDataSource) ApplyDataSource(p);
}

void TDocField::ApplyDataSource(DocFieldXmlParts& p) {
  // Laying out empties the table, so the appended rows replace any old ones. A type with no source
  // returns before the append.
  switch (p.source) {
    case skCombo: BuildChoices(kComboDescriptionSize); break;
    case skCheckList: BuildChoices(kCheckListDescriptionSize); break;
    case skTable:
      BuildColumns();
      // Default rows and the template are replaced only when present, while the two heights are
      // always set, to 0 when their elements are missing.
      if (p.hasDefaults) FDataSetDefaultXML = p.defaults;
      FTableRowHeight = toInt(p.rowHeight);
      FTableTitleHeight = toInt(p.titleHeight);
      if (p.hasTemplate) FTableDocTemplate = DecodeString(p.docTemplate);
      break;
    default: return;
  }
  // The rows go in as one block: a definition may hold very many.
  FDataSourceDefs->appendRows(std::move(p.rows));
}

void TDocField::LoadFromXNode(const QDomElement& XNodeField) {
  DocFieldXmlParts p;
  p.hasType = XNodeField.hasAttribute(QStringLiteral("Type"));
  p.type = XNodeField.attribute(QStringLiteral("Type"));
  p.hasRequired = XNodeField.hasAttribute(QStringLiteral("Required"));
  p.required = XNodeField.attribute(QStringLiteral("Required"));
  for (int i = 0; i < fcCount; ++i) p.texts[i] = childText(XNodeField, kFieldChildren[i]);
  const QDomElement ds = XNodeField.firstChildElement(QStringLiteral("DataSource"));
  if (!ds.isNull()) {
    // The source kind follows the element's own Type when it has one.
    p.source = sourceKindOf(p.hasType ? p.type : FFieldType);
    p.hasDataSource = true;
    readDomSource(ds, p);
  }
  ApplyXmlParts(p);
}

// Where the reading of a `Field` element stands: the element depth after the
// last start tag (the field element is level 1), the text being gathered (an
// element's text includes its descendants') and the data-source parts open.
struct TDocFieldXmlReader::State {
  explicit State(TDocField& AField) : field(AField) {}
  TDocField& field;
  DocFieldXmlParts p;
  QString elementName;
  // started keeps end tags met before the Field element's start from being counted. done turns
  // true when the depth comes back to 0.
  bool started = false, done = false;
  int depth = 0;
  // capture receives all character data until the element at captureDepth closes, including the
  // text of nested elements, as QDomElement::text would.
  QString* capture = nullptr;
  int captureDepth = 0;
  // Only the first child of each name is taken, as firstChildElement does in the tree reader.
  bool seen[fcCount] = {};
  bool inSource = false, inHeader = false, inColumn = false, inItem = false, headerSeen = false;
  bool rowHeightSeen = false, titleHeightSeen = false;
  QString itemValue, itemText, colType, colRequired;
  QString col[ccCount];
  bool colSeen[ccCount] = {};
  // A fixed table's default rows are kept as markup: they are rebuilt as a
  // small tree, written the way the tree reader's callers write them.
  QDomDocument defaultsDoc;
  // The node new copies are appended under; defaultsDepth is the depth of the copied FieldValue, 0
  // when not copying.
  QDomNode defaultsAt;
  int defaultsDepth = 0;

  // Namespace declarations are turned back into xmlns attributes, so the copy keeps the prefixes
  // its names use.
  QDomElement copyElement(const QXmlStreamReader& r) {
    QDomElement e = defaultsDoc.createElement(r.qualifiedName().toString());
    for (const QXmlStreamNamespaceDeclaration& ns : r.namespaceDeclarations())
      e.setAttribute(ns.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + ns.prefix().toString(),
                     ns.namespaceUri().toString());
    for (const QXmlStreamAttribute& a : r.attributes()) e.setAttribute(a.qualifiedName().toString(), a.value().toString());
    return e;
  }
  void gather(QString* target) {
    // Clearing first means a repeated element that is allowed through starts from empty text.
    target->clear();
    capture = target;
    captureDepth = depth;
  }
  void start(const QXmlStreamReader& r);
  void end();
};

void TDocFieldXmlReader::State::start(const QXmlStreamReader& r) {
  ++depth;
  // Inside the default rows, every element is copied and becomes the insertion point for what
  // follows.
  if (defaultsDepth > 0) {
    defaultsAt = defaultsAt.appendChild(copyElement(r));
    return;
  }
  // While text is being gathered, nested elements only add their text and open nothing else.
  if (capture) return;
  const QStringView name = r.qualifiedName();
  const QXmlStreamAttributes attrs = r.attributes();
  if (depth == 1) {
    elementName = name.toString();
    p.hasType = attrs.hasAttribute(QStringLiteral("Type"));
    p.type = attrs.value(QStringLiteral("Type")).toString();
    p.hasRequired = attrs.hasAttribute(QStringLiteral("Required"));
    p.required = attrs.value(QStringLiteral("Required")).toString();
    p.source = sourceKindOf(p.hasType ? p.type : field.FFieldType);
  } else if (depth == 2) {
    if (name == u"DataSource") {
      // Only the first DataSource is read, though later ones still set hasDataSource.
      inSource = !p.hasDataSource;
      p.hasDataSource = true;
    } else {
      const int i = childIndex(kFieldChildren, name);
      if (i >= 0 && !seen[i]) {
        seen[i] = true;
        gather(&p.texts[i]);
      }
    }
  } else if (depth == 3 && inSource) {
    if (p.source == skCombo || p.source == skCheckList) {
      if (name == u"Item" && attrs.hasAttribute(QStringLiteral("Value"))) {
        itemValue = attrs.value(QStringLiteral("Value")).toString();
        inItem = true;
        gather(&itemText);
      }
    } else if (p.source == skTable) {
      // The return skips the other checks, so from here every token up to the matching end tag
      // only builds the copy.
      if (name == u"FieldValue" && !p.hasDefaults) {
        p.hasDefaults = true;
        defaultsDepth = depth;
        defaultsAt = defaultsDoc.appendChild(copyElement(r));
        return;
      }
      if (name == u"RowHeight" && !rowHeightSeen) {
        rowHeightSeen = true;
        gather(&p.rowHeight);
      } else if (name == u"TitleHeight" && !titleHeightSeen) {
        titleHeightSeen = true;
        gather(&p.titleHeight);
      } else if (name == u"DocTemplate" && !p.hasTemplate) {
        p.hasTemplate = true;
        gather(&p.docTemplate);
      } else if (name == u"ColHeader" && !headerSeen) {
        headerSeen = inHeader = true;
      }
    }
  } else if (depth == 4 && inHeader) {
    // A column without Type is not read, and its children at depth 5 are ignored.
    if (name == u"Field" && attrs.hasAttribute(QStringLiteral("Type"))) {
      inColumn = true;
      colType = attrs.value(QStringLiteral("Type")).toString();
      colRequired = attrs.value(QStringLiteral("Required")).toString();
      // Column buffers are reset per column, so one column's values never leak into the next.
      for (int i = 0; i < ccCount; ++i) {
        col[i].clear();
        colSeen[i] = false;
      }
    }
  } else if (depth == 5 && inColumn) {
    const int i = childIndex(kColumnChildren, name);
    if (i >= 0 && !colSeen[i]) {
      colSeen[i] = true;
      gather(&col[i]);
    }
  }
}

void TDocFieldXmlReader::State::end() {
  // At the FieldValue's own end tag the whole copy is serialized; moving to the parent then leaves
  // the insertion point at the document node.
  if (defaultsDepth > 0) {
    if (depth == defaultsDepth) {
      p.defaults = markupOf(defaultsDoc.documentElement());
      defaultsDepth = 0;
    }
    defaultsAt = defaultsAt.parentNode();
    --depth;
    return;
  }
  // The capture is released only by the end tag of the element that started it.
  if (capture && depth == captureDepth) capture = nullptr;
  if (depth == 2) inSource = false;
  if (depth == 3) {
    // Any depth-3 end tag closes an item or the header; the item row is pushed only after its text
    // is complete.
    if (inItem) p.rows.push_back(choiceRow(itemValue, itemText, p.source == skCheckList));
    inItem = inHeader = false;
  }
  if (depth == 4 && inColumn) {
    // The column row is built only after all of its children have been read.
    p.rows.push_back(columnRow(col, colType, colRequired));
    inColumn = false;
  }
  --depth;
}

TDocFieldXmlReader::TDocFieldXmlReader(TDocField& AField) : d(std::make_unique<State>(AField)) {}

TDocFieldXmlReader::~TDocFieldXmlReader() = default;

// Tokens must come in document order, starting with the Field element's start tag. The result is
// true once that element's end tag has been taken, and later tokens are then ignored.
bool TDocFieldXmlReader::Take(const QXmlStreamReader& r) {
  State& s = *d;
  if (s.done) return true;
  switch (r.tokenType()) {
    case QXmlStreamReader::StartElement:
      s.started = true;
      s.start(r);
      break;
    case QXmlStreamReader::EndElement:
      if (!s.started) break;
      s.end();
      s.done = s.depth == 0;
      break;
    case QXmlStreamReader::Characters:
      // Layout whitespace is dropped everywhere, so indentation never gets into a value or the
      // copied default rows.
      if (isLayoutText(r)) break;
      if (s.defaultsDepth > 0) {
        s.defaultsAt.appendChild(r.isCDATA() ? QDomNode(s.defaultsDoc.createCDATASection(r.text().toString()))
                                             : QDomNode(s.defaultsDoc.createTextNode(r.text().toString())));
      } else if (s.capture) {
        s.capture->append(r.text());
      }
      break;
    // Comments and processing instructions are kept only inside the default rows, where they
    // belong to the copied markup.
    case QXmlStreamReader::Comment:
      if (s.defaultsDepth > 0) s.defaultsAt.appendChild(s.defaultsDoc.createComment(r.text().toString()));
      break;
    case QXmlStreamReader::ProcessingInstruction:
      if (s.defaultsDepth > 0)
        s.defaultsAt.appendChild(s.defaultsDoc.createProcessingInstruction(r.processingInstructionTarget().toString(),
                                                                           r.processingInstructionData().toString()));
      break;
    default:
      break;
  }
  return s.done;
}

const QString& TDocFieldXmlReader::ElementName() const { return d->elementName; }

// Applies whatever has been gathered, even if the closing tag was never reached.
void TDocFieldXmlReader::Apply() { d->field.ApplyXmlParts(d->p); }

bool TDocField::LoadFromXML(const QString& AXML, QString* AWhy, QString* AElementName) {
  TDocFieldXmlReader reader(*this);
  // The visitor always returns true, so the scan runs to the end of the text and tokens after the
  // Field element are simply ignored.
  const auto visit = [&](const QXmlStreamReader& r) {
    reader.Take(r);
    return true;
  };
  // On a scan error nothing is applied, and the field keeps its previous definition.
  if (!ScanXmlText(AXML, visit, AWhy)) return false;
  reader.Apply();
  // The root's name is reported as read; it is not checked to be Field.
  if (AElementName) *AElementName = reader.ElementName();
  return true;
}

bool ReadDocDefinitionXml(QIODevice& AFile, const QStringList& ATextNames, bool AWithFields, TDocDefinitionXml& AInto,
                          QString* AWhy) {
  // The result is reset at the start, and again on any error, so a failed read never leaves part
  // of a definition in AInto.
  AInto = TDocDefinitionXml();
  XmlStreamInput in(&AFile);
  QString* text = nullptr;  // the text of a child of Doc being gathered
  bool inFields = false;
  std::unique_ptr<TDocField> field;
  std::unique_ptr<TDocFieldXmlReader> reader;
  for (;;) {
    const QXmlStreamReader::TokenType t = in.next();
    const QXmlStreamReader& r = in.reader();
    if (t == QXmlStreamReader::Invalid) {
      AInto = TDocDefinitionXml();
      if (AWhy) *AWhy = in.errorText();
      return false;
    }
    if (t == QXmlStreamReader::EndDocument) return true;
    // While a field reader is open, every token goes to it alone. When it reports the field's end,
    // the field is applied and moved into Fields.
    if (reader) {
      if (reader->Take(r)) {
        reader->Apply();
        reader.reset();
        AInto.Fields.push_back(std::move(field));
      }
      continue;
    }
    switch (t) {
      case QXmlStreamReader::StartElement:
        // The depth after a start tag: 1 is the root, 2 a child of it. Only a Doc root is read
        // further.
        if (in.depth() == 1) {
          AInto.IsDoc = r.qualifiedName() == u"Doc";
        } else if (!AInto.IsDoc || text) {
          // Another document element is read only to the end, for its form.
        } else if (in.depth() == 2) {
          const QString name = r.qualifiedName().toString();
          if (name == u"Fields") {
            // Only the first Fields element is read; hasFields still records a repeat.
            inFields = !AInto.HasFields;
            AInto.HasFields = true;
          } else if (ATextNames.contains(name) && !AInto.Texts.contains(name)) {
            // Each requested text is taken from its first element only, gathered until that child
            // of Doc ends.
            text = &AInto.Texts[name];
          }
        } else if (in.depth() == 3 && inFields && AWithFields && r.qualifiedName() == u"Field") {
          // A field starts with no owner, kind DF and empty name and type, and the reader is given
          // the start tag it was created for.
          field = std::make_unique<TDocField>(nullptr, fkDocField, QString(), QString());
          reader = std::make_unique<TDocFieldXmlReader>(*field);
          reader->Take(r);
        }
        break;
      case QXmlStreamReader::EndElement:
        // An end tag that brings the depth back to 1 closes a child of Doc, ending any text or
        // Fields being read.
        if (in.depth() == 1) {
          text = nullptr;
          inFields = false;
        }
        break;
      case QXmlStreamReader::Characters:
        if (text && !isLayoutText(r)) text->append(r.text());
        break;
      default:
        break;
    }
  }
}

void TDocField::LoadDataSource(const QDomElement& ADSNode) {
  if (ADSNode.isNull()) return;
  DocFieldXmlParts p;
  // The source kind comes from the field's current type, so the type must be set before this is
  // called.
  p.source = sourceKindOf(FFieldType);
  readDomSource(ADSNode, p);
  ApplyDataSource(p);
}

void TDocField::BuildChoices(int ADescriptionSize) {
  // The choice layout: a code column and a description column whose size depends on the type.
  const ColumnDef defs[] = {
      {"Value", FieldType::String, kValueSize, "Codice", 10},
      {"Description", FieldType::String, ADescriptionSize, "Descrizione", 40},
  };
  layOut(FDataSourceDefs, defs, std::size(defs));
}

void TDocField::BuildColumns() { layOut(FDataSourceDefs, kTableColumns, std::size(kTableColumns)); }

void TDocField::CreateDataSource() {
  // Resetting first means a type with no data source ends with no table at all.
  FDataSourceDefs.reset();
  if (IsComboBox() || IsPopup())
    BuildChoices(kComboDescriptionSize);
  else if (IsCheckList())
    BuildChoices(kCheckListDescriptionSize);
  else if (IsTable())
    BuildColumns();
}

void TDocField::SaveToXNode(QDomDocument& AXMLDocument, const QDomElement& XNodeField) const {
  QDomDocument& d = AXMLDocument;
  // QDomElement is a handle, so attributes and children added through the copy land on the
  // caller's element.
  QDomElement f = XNodeField;  // a handle on the caller's element
  f.setAttribute(QStringLiteral("Type"), FFieldType);
  f.setAttribute(QStringLiteral("Required"), yesNo(FRequired));
  addText(d, f, "Name", FFieldName);
  addText(d, f, "Label", FFieldLabel);
  // The group is written only for check boxes, as ApplyXmlParts reads it only for them.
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
  // DataSource is always written, empty for types without one, so a reload always lays out the
  // source for the type.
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
    // Choice types write nothing without an open table.
    if (!t || !t->isActive()) return;
    const bool b64 = IsCheckList();
    for (int r = 0; r < t->recordCount(); ++r) {
      QDomElement item = d.createElement(QStringLiteral("Item"));
      item.setAttribute(QStringLiteral("Value"), cellText(*t, r, "Value"));
      // Only check lists mark and encode their descriptions, matching choiceRow's decoding. An
      // empty description writes no text node.
      if (b64) item.setAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
      const QString descr = cellText(*t, r, "Description");
      const QString text = b64 ? EncodeString(descr) : descr;
      if (!text.isEmpty()) item.appendChild(d.createTextNode(text));
      ADSNode.appendChild(item);
    }
    return;
  }
  if (!IsTable()) return;
  // A table always writes its heights, its template element and ColHeader, even when they are 0 or
  // empty.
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
  // Columns are written only when the table has the column-definition layout, which a table laid
  // out for choices does not.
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
    // Default rows are parsed and deep-copied into this document. Markup that does not parse is
    // left out without an error.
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
// A table is fixed when it has default rows.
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
// Sets or clears one bit and keeps the others: tag 3, bit 2, off gives 1.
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
  // Only the first matching identifier is removed.
  const qsizetype i = FTCFieldList.indexOf(IntToStr(AFieldID));
  if (i < 0) return false;
  FTCFieldList.removeAt(i);
  return true;
}

int TDocField::TC_FieldCount() const { return int(FTCFieldList.size()); }

QString TDocField::GetNodeCaption() const {
  QString caption = FFieldName;
  // For example, field "Nome" with two text-control fields, marked copied, reads "Nome (2) *".
  if (TC_FieldCount() != 0) caption = QStringLiteral("%1 (%2)").arg(FFieldName, IntToStr(TC_FieldCount()));
  if (IsFieldCopied()) caption += QStringLiteral(" *");
  return caption;
}

// The clone gets the same owner, kind, name and type. Only the members copied below follow; the
// rest keep the constructor's defaults.
TDocField* TDocField::CloneDef() const {
  auto* c = new TDocField(parent(), FFieldKind, FFieldName, FFieldType);
  c->FFieldLabel = FFieldLabel;
  c->FNote = FNote;
  c->FSize = FSize;
  c->FMaxLen = FMaxLen;
  c->FMinLen = FMinLen;
  c->FMaxValue = FMaxValue;
  // The range travels whole: a copy with the maximum but not the minimum
  // would accept values the field it was copied from refuses.
  c->FMinValue = FMinValue;
  c->FDecimal = FDecimal;
  c->FCheckedValue = FCheckedValue;
  c->FUnCheckedValue = FUnCheckedValue;
  if (FDataSourceDefs) {
    const MemTable& src = *FDataSourceDefs;
    auto copy = std::make_unique<MemTable>();
    for (int i = 0; i < src.fieldCount(); ++i) {
      const db::Field* sf = src.field(i);
      // Only data fields are recreated; fields of other kinds are left out of the copy.
      if (sf->kind() != db::FieldKind::Data) continue;
      db::Field* f = copy->addField(sf->name(), sf->type(), sf->size());
      f->setDisplayLabel(sf->displayLabel());
      f->setDisplayWidth(sf->displayWidth());
    }
    // An inactive source is copied as its column layout alone, left closed.
    if (src.isActive()) {
      copy->open();
      for (int r = 0; r < src.recordCount(); ++r) {
        copy->append();
        for (int i = 0; i < copy->fieldCount(); ++i) {
          db::Field* f = copy->field(i);
          // Values are matched by field name, so a column's position in the copy does not matter.
          f->setValue(src.valueAt(r, src.field(f->name())));
        }
        copy->post();
      }
      // The copy's cursor is left on the first row.
      copy->first();
    }
    c->FDataSourceDefs = std::move(copy);
  }
  return c;
}
