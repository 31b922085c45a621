#pragma once
// One field of a document definition: the in-memory form of a `Field`
// element of the definition file (type, label, note, section, limits,
// choices, calculated expression, scope, link and flags), read from and
// written back to its XML.
//
// Combo boxes, pick lists, check lists and tables carry their choices or
// column definitions in a `DataSource` child, loaded into a small in-memory
// table (DataSourceDefs) that the field controls read:
//   CB, POP   Value (32) "Codice", Description (1024) "Descrizione"
//   CHKL      Value (32) "Codice", Description (2048, Base64 in the file)
//   TBL       one row per column, the 17 ColField... columns
// Texts longer than their column are cut to its size.
#include <QDomDocument>
#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/db/MemTable.h"

struct DocFieldXmlParts;
class TDocField;
class QXmlStreamReader;

// Reads one `Field` element into a definition in one streaming pass, for
// callers that meet the element inside a larger document: shown the tokens
// of the element in order, it gathers what LoadFromXNode would read from
// the element's tree, without building one.
class TDocFieldXmlReader {
 public:
  // The data source follows the element's Type, or the definition's type
  // when the element has none.
  explicit TDocFieldXmlReader(TDocField& AField);
  ~TDocFieldXmlReader();
  TDocFieldXmlReader(const TDocFieldXmlReader&) = delete;
  TDocFieldXmlReader& operator=(const TDocFieldXmlReader&) = delete;

  // Takes the token the reader stands on (the first start tag taken opens
  // the element); true once the element's end tag has been taken, after
  // which further tokens are ignored.
  bool Take(const QXmlStreamReader& r);
  // The element's name as written; empty before its start tag.
  const QString& ElementName() const;
  // Hands what was read to the definition; once, after the end tag.
  void Apply();

 private:
  struct State;
  std::unique_ptr<State> d;
};

class TDocField : public QObject {
  Q_OBJECT
  friend class TDocFieldXmlReader;

 public:
  // A definition with the defaults: every text empty except CheckedValue
  // "S" and UnCheckedValue "N", Size 50 (30 for type "TXT"), every other
  // number 0, no data source. The owner frees it.
  TDocField(QObject* AOwner, const QString& AFieldKind, const QString& AFieldName,
            const QString& AFieldType);
  ~TDocField() override;

  // ---- XML
  // Fills the definition from a `Field` element. Missing children give the
  // empty text or 0; integers that are not 32-bit integers read 0.
  void LoadFromXNode(const QDomElement& XNodeField);
  // The same from the text of a definition (its document element is the
  // `Field`), read in one streaming pass without building a tree, so that a
  // definition with very many choices or columns loads in time and memory
  // in proportion to its size. Refused or malformed XML gives false with the
  // reader's reason in AWhy and leaves the definition as it was. The name of
  // the document element, which is not checked here, goes to AElementName.
  bool LoadFromXML(const QString& AXML, QString* AWhy = nullptr, QString* AElementName = nullptr);
  // Builds the choices or column-definition table from a `DataSource`
  // element for the definition's type; nothing for a null element or a
  // type without a data source.
  void LoadDataSource(const QDomElement& ADSNode);
  // Replaces any data-source table by a new, empty one with the layout of
  // the definition's type (none for a type without a data source).
  void CreateDataSource();
  // Writes the definition into XNodeField (a `Field` element of
  // AXMLDocument) in the canonical form that LoadFromXNode reads.
  void SaveToXNode(QDomDocument& AXMLDocument, const QDomElement& XNodeField) const;
  // Writes the choices or columns (and a fixed table's default rows) into
  // a `DataSource` element.
  void SaveDataSource(const QDomElement& ADSNode) const;

  // ---- type tests (exact codes)
  bool IsText() const;
  bool IsTextArea() const;
  bool IsNumber() const;
  bool IsDate() const;
  bool IsTime() const;
  bool IsCheckBox() const;
  bool IsComboBox() const;
  bool IsPopup() const;
  bool IsCheckList() const;
  bool IsTable() const;
  bool IsCF() const;
  bool IsPIVA() const;
  bool IsCFPI() const;
  bool IsBand() const;
  bool IsDoc() const;
  // A table whose rows are given by its definition.
  bool IsTableFixed() const;

  // ---- kind tests
  bool IsKindDocField() const;
  bool IsKindGroField() const;
  bool IsKindTypField() const;
  bool IsKindSecField() const;
  bool IsKindDefField() const;

  bool IsCalcField() const;

  // ---- tag bits
  bool IsFieldCopied() const;
  bool IsFieldBAndAsNote() const;
  void SetFieldCopied(bool AHow);
  void SetFieldBandAsNote(bool AHow);
  void SetFieldTop(bool AHow);

  void SetDefaultByFieldType();

  // ---- identifiers of the text-control fields bound to this field
  void AddTcFieldID(int AFieldID);
  bool TC_RemoveFieldID(int AFieldID);
  int TC_FieldCount() const;

  // The name, "NAME (n)" with n text-control fields, and " *" when copied.
  QString GetNodeCaption() const;
  // A new definition (same owner, kind, name and type) with the label,
  // note, sizes, limits, decimals, check-box values and a copy of the data
  // source with its rows.
  TDocField* CloneDef() const;

  // ---- properties
  const QString& FieldKind() const { return FFieldKind; }
  void SetFieldKind(const QString& v) { FFieldKind = v; }
  const QString& FieldName() const { return FFieldName; }
  void SetFieldName(const QString& v) { FFieldName = v; }
  const QString& FieldType() const { return FFieldType; }
  void SetFieldType(const QString& v) { FFieldType = v; }
  const QString& FieldLabel() const { return FFieldLabel; }
  void SetFieldLabel(const QString& v) { FFieldLabel = v; }
  const QString& Note() const { return FNote; }
  void SetNote(const QString& v) { FNote = v; }
  bool Required() const { return FRequired; }
  void SetRequired(bool v) { FRequired = v; }
  const QString& FieldClassType() const { return FFieldClassType; }
  void SetFieldClassType(const QString& v) { FFieldClassType = v; }
  const QString& FieldGroup() const { return FFieldGroup; }
  void SetFieldGroup(const QString& v) { FFieldGroup = v; }
  const QString& FieldSection() const { return FFieldSection; }
  void SetFieldSection(const QString& v) { FFieldSection = v; }
  int Size() const { return FSize; }
  void SetSize(int v) { FSize = v; }
  int MaxLen() const { return FMaxLen; }
  void SetMaxLen(int v) { FMaxLen = v; }
  int MinLen() const { return FMinLen; }
  void SetMinLen(int v) { FMinLen = v; }
  double MaxValue() const { return FMaxValue; }
  void SetMaxValue(double v) { FMaxValue = v; }
  double MinValue() const { return FMinValue; }
  void SetMinValue(double v) { FMinValue = v; }
  int Decimal() const { return FDecimal; }
  void SetDecimal(int v) { FDecimal = v; }
  const QString& CheckedValue() const { return FCheckedValue; }
  void SetCheckedValue(const QString& v) { FCheckedValue = v; }
  const QString& UnCheckedValue() const { return FUnCheckedValue; }
  void SetUnCheckedValue(const QString& v) { FUnCheckedValue = v; }
  const QString& FieldCalculate() const { return FFieldCalculate; }
  void SetFieldCalculate(const QString& v) { FFieldCalculate = v; }
  const QString& FieldCalcFunc() const { return FFieldCalcFunc; }
  void SetFieldCalcFunc(const QString& v) { FFieldCalcFunc = v; }
  int FieldWidth() const { return FFieldWidth; }
  void SetFieldWidth(int v) { FFieldWidth = v; }
  const QString& FieldScopeLocal() const { return FFieldScopeLocal; }
  void SetFieldScopeLocal(const QString& v) { FFieldScopeLocal = v; }
  const QString& FieldValueDefault() const { return FFieldValueDefault; }
  void SetFieldValueDefault(const QString& v) { FFieldValueDefault = v; }
  const QString& FieldDisplayFormat() const { return FFieldDisplayFormat; }
  void SetFieldDisplayFormat(const QString& v) { FFieldDisplayFormat = v; }
  const QString& FieldLinkAddr() const { return FFieldLinkAddr; }
  void SetFieldLinkAddr(const QString& v) { FFieldLinkAddr = v; }
  const QString& FieldLinkDescr() const { return FFieldLinkDescr; }
  void SetFieldLinkDescr(const QString& v) { FFieldLinkDescr = v; }
  const QString& FieldDocMergeDisable() const { return FFieldDocMergeDisable; }
  void SetFieldDocMergeDisable(const QString& v) { FFieldDocMergeDisable = v; }
  const QString& FieldInternalNote() const { return FFieldInternalNote; }
  void SetFieldInternalNote(const QString& v) { FFieldInternalNote = v; }
  int FieldTag() const { return FFieldTag; }
  void SetFieldTag(int v) { FFieldTag = v; }
  // The choices or column definitions; nullptr when the field has none.
  db::MemTable* DataSourceDefs() const { return FDataSourceDefs.get(); }
  const QString& DataSetDefaultXML() const { return FDataSetDefaultXML; }
  void SetDataSetDefaultXML(const QString& v) { FDataSetDefaultXML = v; }
  const QString& TableDocTemplate() const { return FTableDocTemplate; }
  void SetTableDocTemplate(const QString& v) { FTableDocTemplate = v; }
  int TableRowHeight() const { return FTableRowHeight; }
  void SetTableRowHeight(int v) { FTableRowHeight = v; }
  int TableTitleHeight() const { return FTableTitleHeight; }
  void SetTableTitleHeight(int v) { FTableTitleHeight = v; }
  const QStringList& TCFieldList() const { return FTCFieldList; }
  const QString& FieldLastError() const { return FFieldLastError; }
  void SetFieldLastError(const QString& v) { FFieldLastError = v; }
  const QString& FieldLastWarning() const { return FFieldLastWarning; }
  void SetFieldLastWarning(const QString& v) { FFieldLastWarning = v; }

  // Live copy of a check-list value, kept by the field control.
  QString ValueAsString;

 private:
  // Empties (or creates) the data-source table with the given layout.
  void BuildChoices(int ADescriptionSize);
  void BuildColumns();
  // Takes over what was read from a `Field` element, whichever reader read it.
  void ApplyXmlParts(DocFieldXmlParts& AParts);
  void ApplyDataSource(DocFieldXmlParts& AParts);

  QString FFieldKind;
  QString FFieldName;
  QString FFieldType;
  QString FFieldLabel;
  QString FNote;
  bool FRequired = false;
  QString FFieldClassType;
  QString FFieldGroup;
  QString FFieldSection;
  int FSize = 50;
  int FMaxLen = 0;
  int FMinLen = 0;
  double FMaxValue = 0;
  double FMinValue = 0;
  int FDecimal = 0;
  QString FCheckedValue;
  QString FUnCheckedValue;
  QString FFieldCalculate;
  QString FFieldCalcFunc;
  int FFieldWidth = 0;
  QString FFieldScopeLocal;
  QString FFieldValueDefault;
  QString FFieldDisplayFormat;
  QString FFieldLinkAddr;
  QString FFieldLinkDescr;
  QString FFieldDocMergeDisable;
  QString FFieldInternalNote;
  int FFieldTag = 0;
  std::unique_ptr<db::MemTable> FDataSourceDefs;
  QString FDataSetDefaultXML;
  QString FTableDocTemplate;
  int FTableRowHeight = 0;
  int FTableTitleHeight = 0;
  QStringList FTCFieldList;
  QString FFieldLastError;
  QString FFieldLastWarning;
};

// What a document definition file says, read in one streaming pass: whether
// its document element is `Doc`, the text of the first child of `Doc` of
// each name asked for (all the text inside it), and the definitions of the
// `Field` children of its first `Fields` child, in their order.
struct TDocDefinitionXml {
  bool IsDoc = false;
  // Only the names that are there.
  QHash<QString, QString> Texts;
  bool HasFields = false;
  // Kind "DF", no owner; filled only when the fields are asked for.
  std::vector<std::unique_ptr<TDocField>> Fields;
};

class QIODevice;

// Reads the definition from AFile (open for reading) with the bounded
// reader's refusals. False, with the reason in AWhy and nothing in AInto,
// when the file is refused or not well-formed anywhere.
bool ReadDocDefinitionXml(QIODevice& AFile, const QStringList& ATextNames, bool AWithFields, TDocDefinitionXml& AInto,
                          QString* AWhy = nullptr);
