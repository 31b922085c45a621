// Field definitions read from the Field elements of a document definition
// file, with their choices and column tables, and written back.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <memory>

#include "documents/uDocField.h"
#include "platform/db/ValueConvert.h"

namespace {

// Converts UTF-8 literals, so that accented and euro characters compare equal to what the code
// reads.
QString str(const char* s) { return QString::fromUtf8(s); }

// The fixture definition file, parsed once.
const QDomDocument& fixture() {
  // The file is read and parsed once, the first time it is needed; if it cannot be opened, or
  // setContent fails, the document stays empty and the IsReadable test fails.
  static const QDomDocument doc = [] {
    QDomDocument d;
    QFile f(QStringLiteral(QORP_TEST_DATA "/documents/fields/definition.xml"));
    if (f.open(QIODevice::ReadOnly)) d.setContent(f.readAll());
    return d;
  }();
  return doc;
}

// The Field element whose Name child is the given name.
QDomElement fieldElement(const QString& name) {
  // Returns the first Field under Fields whose Name child matches, or a null element when there is
  // none.
  const QDomElement fields = fixture().documentElement().firstChildElement(QStringLiteral("Fields"));
  for (QDomElement f = fields.firstChildElement(QStringLiteral("Field")); !f.isNull();
       f = f.nextSiblingElement(QStringLiteral("Field")))
    if (f.firstChildElement(QStringLiteral("Name")).text() == name) return f;
  return {};
}

// A definition as every caller makes it: kind "DF", empty name and type,
// then loaded from its element.
std::unique_ptr<TDocField> load(const QString& name) {
  // A missing name is reported, but the definition is still loaded from the null element.
  auto f = std::make_unique<TDocField>(nullptr, QStringLiteral("DF"), QString(), QString());
  const QDomElement e = fieldElement(name);
  EXPECT_FALSE(e.isNull()) << name.toStdString();
  f->LoadFromXNode(e);
  return f;
}

QString cell(const db::MemTable* t, int row, const char* col) {
  // Looks the column up by name and returns the value at that row as text.
  return db::valueToString(t->valueAt(row, t->field(QLatin1String(col))));
}

TEST(DocFieldFixture, IsReadable) {
  ASSERT_EQ(fixture().documentElement().tagName(), "Doc");
  ASSERT_FALSE(fieldElement("RIGHE").isNull());
}

// ---- construction and plain children

TEST(DocFieldRead, ConstructorDefaults) {
  // Before any loading, the size depends on the type, 30 for TXT and 50 for NUM, and check boxes
  // default to "S" and "N".
  const TDocField txt(nullptr, "DF", "A", "TXT");
  const TDocField num(nullptr, "GF", "B", "NUM");
  EXPECT_EQ(txt.Size(), 30);
  EXPECT_EQ(num.Size(), 50);
  EXPECT_EQ(num.FieldKind(), "GF");
  EXPECT_EQ(num.FieldName(), "B");
  EXPECT_EQ(txt.CheckedValue(), "S");
  EXPECT_EQ(txt.UnCheckedValue(), "N");
  EXPECT_FALSE(txt.Required());
  EXPECT_EQ(txt.DataSourceDefs(), nullptr);
  EXPECT_TRUE(txt.TCFieldList().isEmpty());
  EXPECT_TRUE(txt.ValueAsString.isEmpty());
}

// Loading replaces the constructor's values with what the element holds, so a field with only a
// name ends with size 0 and empty check-box values.
TEST(DocFieldRead, MinimalFieldLosesTheConstructorDefaults) {
  auto f = load("PLAIN");
  EXPECT_EQ(f->FieldType(), "TXT");
  EXPECT_EQ(f->FieldKind(), "DF");
  EXPECT_EQ(f->FieldName(), "PLAIN");
  EXPECT_TRUE(f->FieldLabel().isEmpty());
  EXPECT_TRUE(f->FieldSection().isEmpty());
  EXPECT_TRUE(f->Note().isEmpty());
  EXPECT_EQ(f->Size(), 0);
  EXPECT_TRUE(f->CheckedValue().isEmpty());
  EXPECT_TRUE(f->UnCheckedValue().isEmpty());
  EXPECT_FALSE(f->Required());
  EXPECT_EQ(f->DataSourceDefs(), nullptr);
}

// A field element with no Type attribute leaves the type given to the constructor unchanged.
TEST(DocFieldRead, TypeAttributeKeptWhenAbsent) {
  TDocField f(nullptr, "DF", "", "NUM");
  QDomDocument d;
  d.setContent(QStringLiteral("<Field><Name>X</Name></Field>"));
  f.LoadFromXNode(d.documentElement());
  EXPECT_EQ(f.FieldType(), "NUM");
}

// Required must be exactly a capital "S"; a lower-case value reads as not required.
TEST(DocFieldRead, RequiredOnlyForCapitalS) {
  const struct {
    const char* name;
    bool required;
  } cases[] = {{"PLAIN", false}, {"LOWREQ", false}, {"IMPORTO", true}, {"FLAG", true}};
  for (const auto& c : cases) EXPECT_EQ(load(c.name)->Required(), c.required) << c.name;
}

TEST(DocFieldRead, EveryChildOfAFullField) {
  auto f = load("IMPORTO");
  EXPECT_EQ(f->FieldType(), "NUM");
  EXPECT_EQ(f->FieldLabel(), "Importo");
  EXPECT_TRUE(f->FieldGroup().isEmpty());  // only check boxes keep a group
  EXPECT_EQ(f->Size(), 12);
  EXPECT_EQ(f->FieldWidth(), 150);
  EXPECT_EQ(f->MaxLen(), 10);
  EXPECT_EQ(f->MinLen(), 1);
  EXPECT_EQ(f->MaxValue(), 1000.0);
  EXPECT_EQ(f->MinValue(), -5.0);
  EXPECT_EQ(f->Decimal(), 2);
  EXPECT_EQ(f->FieldClassType(), "U");
  EXPECT_EQ(f->Note(), str("Nota è importante"));
  EXPECT_EQ(f->FieldSection(), "Dati");
  EXPECT_EQ(f->FieldCalculate(), "S");
  EXPECT_TRUE(f->IsCalcField());
  EXPECT_EQ(f->FieldCalcFunc(), "IMPORTO * 2");
  EXPECT_EQ(f->FieldScopeLocal(), "S");
  EXPECT_EQ(f->FieldValueDefault(), "0");
  EXPECT_EQ(f->FieldDisplayFormat(), "#,##0.00");
  EXPECT_EQ(f->FieldLinkAddr(), "https://www.example.it/guida");
  EXPECT_EQ(f->FieldLinkDescr(), str("Guida €"));  // byte 0x80 of the code page
  EXPECT_EQ(f->FieldDocMergeDisable(), "N");
  EXPECT_EQ(f->FieldInternalNote(), "solo interno");  // stray characters skipped
  EXPECT_EQ(f->FieldTag(), 19);
  EXPECT_TRUE(f->IsFieldCopied());
  EXPECT_TRUE(f->IsFieldBAndAsNote());
  EXPECT_EQ(f->CheckedValue(), "SI");
  EXPECT_EQ(f->UnCheckedValue(), "NO");
  EXPECT_EQ(f->DataSourceDefs(), nullptr);  // a number has no data source
}

// Each malformed text reads as 0, not as a partial number, and neither comma nor point is accepted
// as a decimal separator.
TEST(DocFieldRead, IntegersThatAreNotIntegersReadZero) {
  auto f = load("FRAZ");
  EXPECT_EQ(f->Size(), 0);        // "abc"
  EXPECT_EQ(f->FieldWidth(), 0);  // empty
  EXPECT_EQ(f->MaxValue(), 0.0);  // "10,5"
  EXPECT_EQ(f->MinValue(), 0.0);  // "10.5"
  EXPECT_EQ(f->Decimal(), 0);     // "2.0"
  EXPECT_EQ(f->FieldTag(), 0);    // beyond 32 bits
}

// The note is stored as Base64 broken over several lines, which must be joined before decoding.
TEST(DocFieldRead, Base64OverSeveralLines) {
  EXPECT_EQ(load("LONGNOTE")->Note(),
            str("Questa nota è lunga abbastanza da richiedere più righe di testo codificato in Base64."));
}

TEST(DocFieldRead, GroupNameOnlyForCheckBoxes) {
  EXPECT_EQ(load("FLAG")->FieldGroup(), "Gruppo A");
  EXPECT_TRUE(load("PROV")->FieldGroup().isEmpty());
}

// ---- data sources

struct Choice {
  const char* value;
  const char* description;
};

// Every choice table has the same two columns: Value, 32 characters wide, and Description, whose
// size depends on the field type; when there are rows, the cursor is left on the first one, as
// recNo counts from 1.
void expectChoices(const TDocField& f, int descriptionSize, const std::vector<Choice>& rows) {
  const db::MemTable* t = f.DataSourceDefs();
  ASSERT_NE(t, nullptr) << f.FieldName().toStdString();
  ASSERT_TRUE(t->isActive());
  ASSERT_EQ(t->fieldCount(), 2);
  const db::Field* v = t->field(0);
  const db::Field* d = t->field(1);
  EXPECT_EQ(v->name(), "Value");
  EXPECT_EQ(v->size(), 32);
  EXPECT_EQ(v->displayLabel(), "Codice");
  EXPECT_EQ(v->displayWidth(), 10);
  EXPECT_EQ(d->name(), "Description");
  EXPECT_EQ(d->size(), descriptionSize);
  EXPECT_EQ(d->displayLabel(), "Descrizione");
  EXPECT_EQ(d->displayWidth(), 40);
  ASSERT_EQ(t->recordCount(), int(rows.size()));
  for (int r = 0; r < int(rows.size()); ++r) {
    EXPECT_EQ(cell(t, r, "Value"), str(rows[size_t(r)].value)) << r;
    EXPECT_EQ(cell(t, r, "Description"), str(rows[size_t(r)].description)) << r;
  }
  if (!rows.empty()) {
    EXPECT_EQ(t->recNo(), 1);
  }
}

TEST(DocFieldDataSource, ComboKeepsItemsWithAValueInOrder) {
  // Rows keep the order of the file, and a row with an empty code still counts as a choice.
  expectChoices(*load("PROV"), 1024,
                {{"RM", "Roma"},
                 {"", "Codice vuoto"},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "Codice lungo"},  // cut to 32
                 {"MI", "Milano"}});
}

TEST(DocFieldDataSource, ComboWithoutUsableItemsIsEmpty) { expectChoices(*load("EMPTYCB"), 1024, {}); }

TEST(DocFieldDataSource, PopupLikeCombo) {
  expectChoices(*load("SCELTA"), 1024, {{"A1", "Prima voce"}, {"B2", "Seconda voce"}});
}

// Check lists get a 2048-character description column, and their item texts are decoded from
// Base64.
TEST(DocFieldDataSource, CheckListDescriptionsAreBase64) {
  expectChoices(*load("ELENCO"), 2048, {{"1", "Prima voce"}, {"2", "Seconda voce à"}});
}

TEST(DocFieldDataSource, IgnoredForTypesWithoutOne) {
  EXPECT_EQ(load("NODS")->DataSourceDefs(), nullptr);
  EXPECT_EQ(load("IMPORTO")->DataSourceDefs(), nullptr);
}

// A table field's data source lists its columns, one column per property; a size of -1 below means
// the size is not checked.
TEST(DocFieldDataSource, ColumnTableLayout) {
  auto f = load("RIGHE");
  const db::MemTable* t = f->DataSourceDefs();
  ASSERT_NE(t, nullptr);
  const struct {
    const char* name;
    db::FieldType type;
    int size;
    const char* label;
    int width;
  } cols[] = {
      {"ColFieldIndex", db::FieldType::Integer, 0, "Indice", 10},
      {"ColFieldName", db::FieldType::String, 32, "Nome", 10},
      {"ColFieldLabel", db::FieldType::String, 128, "Titolo", 40},
      {"ColFieldType", db::FieldType::String, 20, "Tipo", 8},
      {"ColFieldRequired", db::FieldType::Boolean, 0, "Obbl.", 10},
      {"ColFieldSize", db::FieldType::Integer, 0, "Dimensiome", 10},
      {"ColFieldMaxLen", db::FieldType::Integer, 0, "Lun. Max", 10},
      {"ColFieldMinLen", db::FieldType::Integer, 0, "Lun. Min", 10},
      {"ColFieldMaxValue", db::FieldType::Float, 0, "Valore Max", 10},
      {"ColFieldMinValue", db::FieldType::Float, 0, "Valore Min", 10},
      {"ColFieldDisplayWidth", db::FieldType::Integer, 0, "Larghezza", 10},
      {"ColFieldDecimal", db::FieldType::Integer, 0, "Decimali", 10},
      {"ColFieldDataSource", db::FieldType::Memo, 0, "Datasource", 10},
      {"ColFieldFooterFunc", db::FieldType::String, 3, "Footer", 10},
      {"ColFieldCalculate", db::FieldType::String, 1, "Calculate", 10},
      {"ColFieldCalcFunc", db::FieldType::Memo, 0, "CalcFunc", 10},
      {"ColFieldReadOnly", db::FieldType::String, -1, "ReadOnly", 1},
  };
  ASSERT_EQ(t->fieldCount(), 17);
  for (int i = 0; i < 17; ++i) {
    const auto& c = cols[i];
    const db::Field* fd = t->field(i);
    EXPECT_EQ(fd->name(), c.name) << i;
    EXPECT_EQ(fd->type(), c.type) << c.name;
    // Sizes are compared only for columns that give one.
    if (c.size >= 0) {
      EXPECT_EQ(fd->size(), c.size) << c.name;
    }
    EXPECT_EQ(fd->displayLabel(), c.label) << c.name;
    EXPECT_EQ(fd->displayWidth(), c.width) << c.name;
  }
}

// Three columns with a type become three rows; the long name is cut to the column's 32 characters,
// from DESCRIZIONE_DELLA_RIGA_MOLTO_LUNGA to DESCRIZIONE_DELLA_RIGA_MOLTO_LUN.
TEST(DocFieldDataSource, ColumnsInOrderSkippingThoseWithoutType) {
  auto f = load("RIGHE");
  const db::MemTable* t = f->DataSourceDefs();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->recordCount(), 3);
  EXPECT_EQ(t->recNo(), 1);
  const char* names[] = {"ColFieldIndex",    "ColFieldName",     "ColFieldLabel",        "ColFieldType",
                         "ColFieldRequired", "ColFieldSize",     "ColFieldMaxLen",       "ColFieldMinLen",
                         "ColFieldMaxValue", "ColFieldMinValue", "ColFieldDisplayWidth", "ColFieldDecimal",
                         "ColFieldDataSource", "ColFieldFooterFunc", "ColFieldCalculate", "ColFieldCalcFunc",
                         "ColFieldReadOnly"};
  // Texts as the table reads them back (Booleans "True"/"False", numbers
  // in the Italian form).
  const char* rows[3][17] = {
      {"1", "QTA", "Quantità", "NUM", "True", "5", "3", "1", "999", "1", "60", "0", "", "SUM", "N", "", "N"},
      {"2", "DESCRIZIONE_DELLA_RIGA_MOLTO_LUN", "Descrizione", "CB", "False", "0", "0", "0", "0", "0", "0", "0",
       "Uno\r\nDue", "", "S", "", ""},
      {"3", "DOPPIO", "Doppio", "NUM", "False", "0", "0", "0", "0", "0", "0", "2", "", "SUM", "S", "QTA * 2",
       "S"},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 17; ++c) EXPECT_EQ(cell(t, r, names[c]), str(rows[r][c])) << r << " " << names[c];
}

// A table with default rows is fixed, and its rows come back as TBL field value markup whose
// column texts are stored as in the file, the second column still encoded.
TEST(DocFieldDataSource, FixedTableKeepsItsDefaultRows) {
  auto f = load("RIGHE");
  EXPECT_TRUE(f->IsTableFixed());
  EXPECT_EQ(f->TableRowHeight(), 22);
  EXPECT_EQ(f->TableTitleHeight(), 30);
  EXPECT_EQ(f->TableDocTemplate(), "{\\rtf1 riga}");
  QDomDocument d;
  ASSERT_TRUE(d.setContent(f->DataSetDefaultXML())) << f->DataSetDefaultXML().toStdString();
  const QDomElement root = d.documentElement();
  EXPECT_EQ(root.tagName(), "FieldValue");
  EXPECT_EQ(root.attribute("FieldType"), "TBL");
  EXPECT_EQ(root.attribute("FieldName"), "RIGHE");
  const QDomNodeList rows = root.elementsByTagName("ROWDATA");
  ASSERT_EQ(rows.size(), 2);
  const QDomElement second = rows.at(1).toElement().firstChildElement("COL");
  EXPECT_EQ(second.attribute("ColFieldName"), "QTA");
  EXPECT_EQ(second.text(), "4");
  EXPECT_EQ(second.nextSiblingElement("COL").text(), "U2Vjb25kYSB2b2NlIOA=");
}

// Without default rows the table is not fixed, has no default XML and a row height of 0, but still
// has a data source with one column definition.
TEST(DocFieldDataSource, TableWithoutDefaultRowsIsNotFixed) {
  auto f = load("VUOTA");
  EXPECT_FALSE(f->IsTableFixed());
  EXPECT_TRUE(f->DataSetDefaultXML().isEmpty());
  EXPECT_EQ(f->TableRowHeight(), 0);
  ASSERT_NE(f->DataSourceDefs(), nullptr);
  EXPECT_EQ(f->DataSourceDefs()->recordCount(), 1);
}

// Choice types get the two-column table, tables the 17-column one, and other types none; a new
// table is open and empty.
TEST(DocFieldDataSource, CreateDataSourceByType) {
  const struct {
    const char* type;
    int columns;  // -1: none
  } cases[] = {{"CB", 2}, {"POP", 2}, {"CHKL", 2}, {"TBL", 17}, {"TXT", -1}, {"NUM", -1}};
  for (const auto& c : cases) {
    TDocField f(nullptr, "DF", "X", c.type);
    f.CreateDataSource();
    if (c.columns < 0) {
      EXPECT_EQ(f.DataSourceDefs(), nullptr) << c.type;
      continue;
    }
    ASSERT_NE(f.DataSourceDefs(), nullptr) << c.type;
    EXPECT_TRUE(f.DataSourceDefs()->isActive());
    EXPECT_TRUE(f.DataSourceDefs()->isEmpty());
    EXPECT_EQ(f.DataSourceDefs()->fieldCount(), c.columns) << c.type;
  }
}

// Loading a second data source replaces the four rows instead of adding to them.
TEST(DocFieldDataSource, ReloadReplacesTheRows) {
  auto f = load("PROV");
  f->LoadDataSource(fieldElement("SCELTA").firstChildElement("DataSource"));
  expectChoices(*f, 1024, {{"A1", "Prima voce"}, {"B2", "Seconda voce"}});
}

// ---- tests of type, kind and tag

TEST(DocFieldTests, EachTypeTestMatchesOnlyItsCode) {
  using Test = bool (TDocField::*)() const;
  // Every type code is paired with its test; comparing the addresses of the entries tells whether
  // the test belongs to the code being tried, so each test must be true for its own code only.
  const struct {
    const char* code;
    Test test;
  } types[] = {{"TXT", &TDocField::IsText},       {"TXTA", &TDocField::IsTextArea}, {"NUM", &TDocField::IsNumber},
               {"DT", &TDocField::IsDate},        {"DTT", &TDocField::IsTime},      {"CHK", &TDocField::IsCheckBox},
               {"CB", &TDocField::IsComboBox},    {"POP", &TDocField::IsPopup},     {"CHKL", &TDocField::IsCheckList},
               {"TBL", &TDocField::IsTable},      {"CF", &TDocField::IsCF},         {"PIVA", &TDocField::IsPIVA},
               {"CFPI", &TDocField::IsCFPI},      {"BND", &TDocField::IsBand},      {"DOC", &TDocField::IsDoc}};
  for (const auto& t : types) {
    const TDocField f(nullptr, "DF", "X", t.code);
    for (const auto& other : types) EXPECT_EQ((f.*other.test)(), &t == &other) << t.code << " vs " << other.code;
  }
  EXPECT_FALSE(TDocField(nullptr, "DF", "X", "txt").IsText());  // codes are case-sensitive
  // A table made only from its type, without default rows, is not fixed.
  EXPECT_FALSE(TDocField(nullptr, "DF", "X", "TBL").IsTableFixed());
}

TEST(DocFieldTests, EachKindTestMatchesOnlyItsKind) {
  using Test = bool (TDocField::*)() const;
  const struct {
    const char* kind;
    Test test;
  } kinds[] = {{"DF", &TDocField::IsKindDocField}, {"GF", &TDocField::IsKindGroField},
               {"TF", &TDocField::IsKindTypField}, {"SF", &TDocField::IsKindSecField},
               {"P", &TDocField::IsKindDefField}};
  // As with the types, each kind test must be true for its own kind only.
  for (const auto& k : kinds) {
    const TDocField f(nullptr, k.kind, "X", "TXT");
    for (const auto& other : kinds) EXPECT_EQ((f.*other.test)(), &k == &other) << k.kind << " vs " << other.kind;
  }
}

// The three flags are separate bits of the tag: from 8, copied adds 1 to give 9, top adds 16 to
// give 25, band-as-note adds 2 to give 27, and clearing them in the same order gives 26, 10 and 8,
// so bit 8 is never touched.
TEST(DocFieldTests, TagBitsLeaveTheOtherBits) {
  TDocField f(nullptr, "DF", "X", "BND");
  f.SetFieldTag(8);
  const struct {
    void (TDocField::*op)(bool);
    bool how;
    int tag;
  } steps[] = {{&TDocField::SetFieldCopied, true, 9},      {&TDocField::SetFieldTop, true, 25},
               {&TDocField::SetFieldBandAsNote, true, 27}, {&TDocField::SetFieldCopied, false, 26},
               {&TDocField::SetFieldTop, false, 10},       {&TDocField::SetFieldBandAsNote, false, 8}};
  for (const auto& s : steps) {
    (f.*s.op)(s.how);
    EXPECT_EQ(f.FieldTag(), s.tag);
  }
  // Setting the tag straight to 2 is read back as band-as-note only.
  f.SetFieldTag(2);
  EXPECT_TRUE(f.IsFieldBAndAsNote());
  EXPECT_FALSE(f.IsFieldCopied());
}

// The caption adds the number of text control ids in brackets and a trailing star once the field
// is copied; removing an id that is not there returns false and changes nothing.
TEST(DocFieldTests, NodeCaptionCountsTextControlFields) {
  TDocField f(nullptr, "DF", "NOME", "TXT");
  EXPECT_EQ(f.GetNodeCaption(), "NOME");
  f.AddTcFieldID(12);
  f.AddTcFieldID(7);
  EXPECT_EQ(f.TC_FieldCount(), 2);
  EXPECT_EQ(f.TCFieldList(), QStringList({"12", "7"}));
  EXPECT_EQ(f.GetNodeCaption(), "NOME (2)");
  f.SetFieldCopied(true);
  EXPECT_EQ(f.GetNodeCaption(), "NOME (2) *");
  EXPECT_TRUE(f.TC_RemoveFieldID(12));
  EXPECT_FALSE(f.TC_RemoveFieldID(12));
  EXPECT_EQ(f.GetNodeCaption(), "NOME (1) *");
  EXPECT_TRUE(f.TC_RemoveFieldID(7));
  EXPECT_EQ(f.GetNodeCaption(), "NOME *");
}

// ---- copies

TEST(DocFieldClone, CarriesTheDefinitionAndACopyOfTheChoices) {
  // The source has a parent, and the copy must get the same parent, so the owner deletes both.
  QObject owner;
  auto* src = new TDocField(&owner, "DF", "", "");
  src->LoadFromXNode(fieldElement("PROV"));
  src->SetFieldLabel("Provincia");
  src->SetNote("Nota");
  src->SetSize(7);
  src->SetMaxLen(6);
  src->SetMinLen(2);
  src->SetMaxValue(99);
  src->SetMinValue(3);
  src->SetDecimal(1);
  src->SetFieldSection("Sezione");
  TDocField* c = src->CloneDef();
  EXPECT_EQ(c->parent(), &owner);
  EXPECT_EQ(c->FieldKind(), "DF");
  EXPECT_EQ(c->FieldName(), "PROV");
  EXPECT_EQ(c->FieldType(), "CB");
  EXPECT_EQ(c->FieldLabel(), "Provincia");
  EXPECT_EQ(c->Note(), "Nota");
  EXPECT_EQ(c->Size(), 7);
  EXPECT_EQ(c->MaxLen(), 6);
  EXPECT_EQ(c->MinLen(), 2);
  EXPECT_EQ(c->MaxValue(), 99.0);
  EXPECT_EQ(c->MinValue(), 3.0);
  EXPECT_EQ(c->Decimal(), 1);
  EXPECT_TRUE(c->CheckedValue().isEmpty());  // as loaded
  EXPECT_TRUE(c->FieldSection().isEmpty());  // not carried
  expectChoices(*c, 1024,
                {{"RM", "Roma"}, {"", "Codice vuoto"}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "Codice lungo"}, {"MI", "Milano"}});
  // The copy is its own table.
  ASSERT_NE(c->DataSourceDefs(), src->DataSourceDefs());
  // Deleting a row from the copy's table leaves the source's four rows, so the two tables share no
  // rows.
  c->DataSourceDefs()->first();
  c->DataSourceDefs()->deleteRecord();
  EXPECT_EQ(src->DataSourceDefs()->recordCount(), 4);
}

TEST(DocFieldClone, TableColumnsAreCopied) {
  auto src = load("RIGHE");
  // The source has no parent, so the copy has none either and is owned here.
  std::unique_ptr<TDocField> c(src->CloneDef());
  ASSERT_NE(c->DataSourceDefs(), nullptr);
  EXPECT_EQ(c->DataSourceDefs()->fieldCount(), 17);
  ASSERT_EQ(c->DataSourceDefs()->recordCount(), 3);
  EXPECT_EQ(cell(c->DataSourceDefs(), 2, "ColFieldCalcFunc"), "QTA * 2");
  EXPECT_EQ(c->DataSourceDefs()->field("ColFieldLabel")->displayWidth(), 40);
}

// ---- writing

// Every property that the XML carries, as text, for comparisons.
QStringList snapshot(const TDocField& f) {
  // Numbers are turned into text with std::to_string, so the comparison does not depend on how the
  // XML writes them; the data source cells come last, row by row, or a marker when there is no
  // table.
  QStringList s = {f.FieldType(),          f.FieldName(),         f.FieldLabel(),        f.Note(),
                   f.Required() ? "1" : "0", f.FieldClassType(),   f.FieldGroup(),        f.FieldSection(),
                   QString::fromStdString(std::to_string(f.Size())),
                   QString::fromStdString(std::to_string(f.MaxLen())),
                   QString::fromStdString(std::to_string(f.MinLen())),
                   QString::fromStdString(std::to_string(f.MaxValue())),
                   QString::fromStdString(std::to_string(f.MinValue())),
                   QString::fromStdString(std::to_string(f.Decimal())),
                   f.FieldCalculate(),     f.FieldCalcFunc(),
                   QString::fromStdString(std::to_string(f.FieldWidth())),
                   f.FieldScopeLocal(),    f.FieldValueDefault(), f.FieldDisplayFormat(), f.FieldLinkAddr(),
                   f.FieldLinkDescr(),     f.FieldDocMergeDisable(), f.FieldInternalNote(),
                   QString::fromStdString(std::to_string(f.FieldTag())),
                   f.TableDocTemplate(),
                   QString::fromStdString(std::to_string(f.TableRowHeight())),
                   QString::fromStdString(std::to_string(f.TableTitleHeight())),
                   f.IsTableFixed() ? "fixed" : "free"};
  if (const db::MemTable* t = f.DataSourceDefs()) {
    for (int r = 0; r < t->recordCount(); ++r)
      for (int c = 0; c < t->fieldCount(); ++c) s << db::valueToString(t->valueAt(r, t->field(c)));
  } else {
    s << "no data source";
  }
  return s;
}

// Writes the definition into a Field element of a new document.
QDomElement save(const TDocField& f, QDomDocument& d) {
  // The Field element is placed under a Fields root, as in a definition file.
  QDomElement root = d.createElement("Fields");
  d.appendChild(root);
  QDomElement e = d.createElement("Field");
  root.appendChild(e);
  f.SaveToXNode(d, e);
  return e;
}

TEST(DocFieldWrite, EveryFixtureFieldSurvivesARoundTrip) {
  const char* names[] = {"PLAIN", "LOWREQ", "IMPORTO", "FRAZ",   "LONGNOTE", "FLAG", "PROV",
                         "EMPTYCB", "NODS", "SCELTA",  "ELENCO", "RIGHE",    "VUOTA"};
  for (const char* name : names) {
    auto f = load(name);
    QDomDocument d;
    const QDomElement e = save(*f, d);
    // Through text and back, as a file would carry it.
    QDomDocument again;
    // The XML goes through its text form, as a file would, before it is read into a new
    // definition.
    ASSERT_TRUE(again.setContent(d.toString())) << name;
    TDocField g(nullptr, "DF", "", "");
    g.LoadFromXNode(again.documentElement().firstChildElement("Field"));
    QStringList expected = snapshot(*f);
    // The check-box values are not written, so they read back empty.
    EXPECT_EQ(snapshot(g), expected) << name;
    EXPECT_TRUE(g.CheckedValue().isEmpty()) << name;
    (void)e;
  }
}

TEST(DocFieldWrite, CanonicalFormOfAField) {
  auto f = load("IMPORTO");
  QDomDocument d;
  const QDomElement e = save(*f, d);
  EXPECT_EQ(e.attribute("Type"), "NUM");
  // Required is written as an attribute, "S" or "N".
  EXPECT_EQ(e.attribute("Required"), "S");
  QStringList order;
  for (QDomElement c = e.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) order << c.tagName();
  // Children are written in a fixed order, and GroupName is present even when empty.
  EXPECT_EQ(order, QStringList({"Name", "Label", "GroupName", "Size", "Width", "MaxLen", "MinLen", "MaxValue",
                                "MinValue", "Decimal", "ClassType", "Note", "DataSource", "Section", "Calculate",
                                "CalcFunc", "ScopeLocal", "ValueDefault", "DisplayFormat", "LinkAddr",
                                "LinkDescr", "DocMergeDisable", "InternalNote", "Tag"}));
  const struct {
    const char* child;
    const char* text;
  } texts[] = {{"Name", "IMPORTO"},      {"GroupName", ""},
               {"Size", "12"},           {"MaxValue", "1000"},
               {"MinValue", "-5"},       {"Note", "Tm90YSDoIGltcG9ydGFudGU="},
               {"CalcFunc", "SU1QT1JUTyAqIDI="}, {"LinkDescr", "R3VpZGEggA=="},
               {"InternalNote", "c29sbyBpbnRlcm5v"}, {"Tag", "19"}};
  for (const auto& t : texts) EXPECT_EQ(e.firstChildElement(t.child).text(), t.text) << t.child;
  // A number field gets an empty DataSource element.
  EXPECT_FALSE(e.firstChildElement("DataSource").hasChildNodes());

  TDocField plain(nullptr, "DF", "P", "TXT");
  QDomDocument d2;
  EXPECT_EQ(save(plain, d2).attribute("Required"), "N");
}

TEST(DocFieldWrite, NumbersInTheItalianForm) {
  TDocField f(nullptr, "DF", "X", "NUM");
  f.SetMaxValue(2.5);
  f.SetMinValue(-0.25);
  QDomDocument d;
  const QDomElement e = save(f, d);
  // Decimal numbers are written with a comma.
  EXPECT_EQ(e.firstChildElement("MaxValue").text(), "2,5");
  EXPECT_EQ(e.firstChildElement("MinValue").text(), "-0,25");
}

TEST(DocFieldWrite, GroupNameWrittenForCheckBoxes) {
  auto f = load("FLAG");
  QDomDocument d;
  EXPECT_EQ(save(*f, d).firstChildElement("GroupName").text(), "Gruppo A");
}

TEST(DocFieldWrite, CheckListItemsCarryTheirEncoding) {
  auto f = load("ELENCO");
  QDomDocument d;
  const QDomElement item = save(*f, d).firstChildElement("DataSource").firstChildElement("Item");
  EXPECT_EQ(item.attribute("Value"), "1");
  // Check list items say they are Base64 in an Encoding attribute, and their text is the encoded
  // description.
  EXPECT_EQ(item.attribute("Encoding"), "Base64");
  EXPECT_EQ(item.text(), "UHJpbWEgdm9jZQ==");
}

TEST(DocFieldWrite, TableDataSource) {
  auto f = load("RIGHE");
  QDomDocument d;
  const QDomElement ds = save(*f, d).firstChildElement("DataSource");
  // A table's data source holds its heights, its RTF template in Base64, a header of column
  // fields, and its default rows.
  EXPECT_EQ(ds.firstChildElement("RowHeight").text(), "22");
  EXPECT_EQ(ds.firstChildElement("TitleHeight").text(), "30");
  const QDomElement tpl = ds.firstChildElement("DocTemplate");
  EXPECT_EQ(tpl.attribute("Type"), "RTF");
  EXPECT_EQ(tpl.attribute("Encode"), "Base64");
  EXPECT_EQ(tpl.text(), "e1xydGYxIHJpZ2F9");
  QStringList required, order;
  const QDomElement first = ds.firstChildElement("ColHeader").firstChildElement("Field");
  for (QDomElement c = first; !c.isNull(); c = c.nextSiblingElement("Field")) required << c.attribute("Required");
  // The Required attribute of each column comes from the Boolean column of its row.
  EXPECT_EQ(required, QStringList({"S", "N", "N"}));
  for (QDomElement c = first.firstChildElement(); !c.isNull(); c = c.nextSiblingElement()) order << c.tagName();
  EXPECT_EQ(order, QStringList({"Index", "Name", "Label", "Size", "MaxLen", "MinLen", "MaxValue", "MinValue",
                                "Decimal", "Width", "DataSource", "FooterFunc", "Calculate", "CalcFunc",
                                "ReadOnly"}));
  const QDomElement second = first.nextSiblingElement("Field");
  // A column's memo data source, two lines with CR LF, is written in Base64.
  EXPECT_EQ(second.firstChildElement("DataSource").text(), "VW5vDQpEdWU=");
  EXPECT_EQ(first.firstChildElement("MaxValue").text(), "999");
  const QDomElement rows = ds.firstChildElement("FieldValue");
  ASSERT_FALSE(rows.isNull());
  // The default rows are written inside the data source as a field value named after the field.
  EXPECT_EQ(rows.attribute("FieldName"), "RIGHE");
  EXPECT_EQ(rows.elementsByTagName("ROWDATA").size(), 2);
}

}  // namespace
