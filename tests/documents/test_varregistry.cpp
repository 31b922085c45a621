// The variable registry: typed values with their owning iteration, and the
// Registry XML that stores, exports and imports them.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QMap>
#include <QTextStream>
#include <memory>

#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "support/MessageBoxRecorder.h"
#include "platform/db/FbQuery.h"
#include "store/Datamodule.h"
#include "store/StoreTestSupport.h"

using db::FieldType;

namespace {

constexpr double kNewYearsEve2017 = 43100.0;  // 31/12/2017

QString str(const char* s) { return QString::fromUtf8(s); }

// The two tables the data module hands the registries: the instance-wide
// one keeps dates with a time, the per-iteration one dates only.
std::unique_ptr<db::MemTable> makeTable(bool dateOnly) {
  auto t = std::make_unique<db::MemTable>();
  t->addField("FIELD_NAME", FieldType::String, 64);
  t->addField("FIELD_TYPE", FieldType::String, 8);
  t->addField("VAL_FLOAT", FieldType::Float);
  t->addField("VAL_STR", FieldType::Memo);
  t->addField("VAL_DATE", dateOnly ? FieldType::Date : FieldType::DateTime);
  t->addField("VAL_DT", FieldType::DateTime);
  t->addField("FLAGGED", FieldType::Integer);
  t->addField("OWNER_ID", FieldType::Integer);
  t->open();
  return t;
}

class RegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    table = makeTable(GetParam());
    reg.SetMemTable(table.get());
  }
  int ownerOf(const QString& name) {
    int owner = -1;
    reg.GetVar(name, owner);
    return owner;
  }
  MessageBoxRecorder boxes;  // no real box ever shows
  std::unique_ptr<db::MemTable> table;
  TVarRegistry reg;
};

INSTANTIATE_TEST_SUITE_P(BothTables, RegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DateOnly" : "DateTime"; });

// ---- reading and writing values

TEST_P(RegistryTest, UnknownNameIsNullWithOwnerZero) {
  int owner = 99;
  EXPECT_TRUE(reg.GetVar("NESSUNO", owner).isNull());
  EXPECT_EQ(owner, 0);
  ASSERT_TRUE(reg.SetVar(3, "ALTRO", "TXT", "x"));
  owner = 99;
  EXPECT_TRUE(reg.GetVar("NESSUNO", owner).isNull());
  EXPECT_EQ(owner, 0);
}

TEST_P(RegistryTest, ValuesByType) {
  const struct {
    const char* type;
    Variant in;
    Variant out;
  } cases[] = {
      {"NUM", Variant("1.234,56"), Variant(1234.56)},
      {"NUM", Variant("12.5"), Variant(125.0)},  // the point separates thousands
      {"NUM", Variant("0"), Variant(0.0)},       // zero is stored as no value
      {"NUM", Variant("abc"), Variant(0.0)},
      {"NUM", Variant(2.5), Variant(2.5)},
      {"NUM", Variant::null(), Variant(0.0)},
      {"DT", Variant("31/12/2017"), Variant::fromDate(kNewYearsEve2017)},
      {"DT", Variant("31-12-2017"), Variant::fromDate(kNewYearsEve2017)},
      {"DT", Variant("2017-12-31"), Variant(QString())},  // no date: the empty text
      {"DT", Variant(""), Variant(QString())},
      {"DT", Variant::fromDate(kNewYearsEve2017), Variant::fromDate(kNewYearsEve2017)},
      {"TXT", Variant("Città"), Variant(str("Città"))},
      {"TXT", Variant::null(), Variant(QString())},
      {"CHKL", Variant("<FieldValue/>"), Variant("<FieldValue/>")},
      {"num", Variant("7"), Variant(7.0)},  // the type is upper-cased
  };
  int i = 0;
  for (const auto& c : cases) {
    const QString name = QStringLiteral("V%1").arg(i++);
    ASSERT_TRUE(reg.SetVar(1, name, c.type, c.in)) << c.type;
    EXPECT_EQ(reg.GetVar(name), c.out) << c.type << " " << c.in.debugText().toStdString() << " gave "
                                       << reg.GetVar(name).debugText().toStdString();
  }
}

TEST_P(RegistryTest, NamesAreUpperCased) {
  ASSERT_TRUE(reg.SetVar(2, "importo", "NUM", "5"));
  EXPECT_EQ(reg.GetVar("Importo"), Variant(5.0));
  EXPECT_EQ(ownerOf("IMPORTO"), 2);
  table->first();
  EXPECT_EQ(table->field("FIELD_NAME")->asString(), "IMPORTO");
  ASSERT_TRUE(reg.SetVar(2, "IMPORTO", "NUM", "6"));
  EXPECT_EQ(table->recordCount(), 1);
}

// The columns a read takes are found once per table state: a table whose
// fields were laid out again while closed is read through its new columns.
TEST_P(RegistryTest, ReadsATableWhoseFieldsChangedWhileClosed) {
  ASSERT_TRUE(reg.SetVar(1, "T", "TXT", "prima"));
  ASSERT_EQ(reg.GetVar("T"), Variant("prima"));
  table->close();
  table->clearFields();
  // The same columns in the opposite order.
  table->addField("OWNER_ID", db::FieldType::Integer);
  table->addField("FLAGGED", db::FieldType::Integer);
  table->addField("VAL_DT", db::FieldType::DateTime);
  table->addField("VAL_DATE", db::FieldType::DateTime);
  table->addField("VAL_STR", db::FieldType::Memo);
  table->addField("VAL_FLOAT", db::FieldType::Float);
  table->addField("FIELD_TYPE", db::FieldType::String, 8);
  table->addField("FIELD_NAME", db::FieldType::String, 64);
  table->open();
  EXPECT_TRUE(reg.GetVar("T").isNull());  // opening starts empty
  ASSERT_TRUE(reg.SetVar(4, "T", "TXT", "dopo"));
  ASSERT_TRUE(reg.SetVar(4, "N", "NUM", "3"));
  ASSERT_TRUE(reg.SetVar(4, "D", "DT", "31/12/2017"));
  EXPECT_EQ(reg.GetVar("T"), Variant("dopo"));
  EXPECT_EQ(reg.GetVar("N"), Variant(3.0));
  EXPECT_EQ(reg.GetVar("D"), Variant::fromDate(kNewYearsEve2017));
  EXPECT_EQ(ownerOf("N"), 4);
}

// Node conditions read a name from the local registry first, then from the
// global one; an unknown name leaves the caller's value as it was.
TEST_P(RegistryTest, NodeLookupLocalThenGlobal) {
  auto globalTable = makeTable(GetParam());
  TVarRegistry global;
  global.SetMemTable(globalTable.get());
  ASSERT_TRUE(reg.SetVar(1, "TIPO", "TXT", "L"));
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "G"));
  ASSERT_TRUE(global.SetVar(0, "IMPORTO", "NUM", "1500"));
  ASSERT_TRUE(global.SetVar(0, "INIZIO", "DT", "31/12/2017"));
  const struct {
    const char* name;
    bool found;
    Variant value;
  } cases[] = {
      {"TIPO", true, Variant("L")},  // the local one hides the global one
      {"IMPORTO", true, Variant(1500.0)},
      {"INIZIO", true, Variant::fromDate(kNewYearsEve2017)},
      {"NESSUNO", false, Variant(-1)},
  };
  for (const auto& c : cases) {
    Variant v(-1);
    EXPECT_EQ(TVarRegistry::GetVarOf(reg, global, str(c.name), v), c.found) << c.name;
    EXPECT_EQ(v, c.value) << c.name << " gave " << v.debugText().toStdString();
  }
  // A local registry that cannot be read leaves every name to the global one.
  table->close();
  Variant v;
  EXPECT_TRUE(TVarRegistry::GetVarOf(reg, global, str("TIPO"), v));
  EXPECT_EQ(v, Variant("G"));
}

// Node conditions ask the same names again and again: every answer is the
// table's value at that moment, written through the registry, edited in the
// table, or added after the name was first asked for.
TEST_P(RegistryTest, NodeLookupFollowsTheTable) {
  auto globalTable = makeTable(GetParam());
  TVarRegistry global;
  global.SetMemTable(globalTable.get());
  auto ask = [&](const char* name) {
    Variant v;
    return TVarRegistry::GetVarOf(reg, global, str(name), v) ? v : Variant::null();
  };
  EXPECT_TRUE(ask("TIPO").isNull());
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "G"));
  EXPECT_EQ(ask("TIPO"), Variant("G"));
  ASSERT_TRUE(reg.SetVar(1, "TIPO", "TXT", "S"));
  EXPECT_EQ(ask("TIPO"), Variant("S"));
  ASSERT_TRUE(reg.SetVar(1, "TIPO", "TXT", "P"));
  EXPECT_EQ(ask("TIPO"), Variant("P"));
  // A row being edited is read as it stands, before and after posting.
  table->first();
  table->edit();
  table->field("VAL_STR")->setAsString("in modifica");
  EXPECT_EQ(ask("TIPO"), Variant("in modifica"));
  EXPECT_EQ(reg.GetVar("TIPO"), Variant("in modifica"));
  table->post();
  EXPECT_EQ(ask("TIPO"), Variant("in modifica"));
  table->first();
  table->edit();
  table->field("VAL_STR")->setAsString("annullato");
  table->cancel();
  EXPECT_EQ(ask("TIPO"), Variant("in modifica"));
  // Emptied and filled again.
  table->close();
  table->open();
  EXPECT_EQ(ask("TIPO"), Variant("G"));
}

// A table that shows only some rows: a new variable it hides is found in no
// other variable's row, whether it was written alone or loaded, and shows
// its own value once the table shows every row again.
TEST_P(RegistryTest, NewVariableThatAFilterHidesIsNotFoundInAnotherRow) {
  ASSERT_TRUE(reg.SetVar(1, "A", "TXT", "a"));
  ASSERT_TRUE(reg.SetVar(1, "B", "TXT", "b"));
  table->setFilter("FIELD_TYPE", db::FbValue::text("TXT"));
  ASSERT_EQ(table->recordCount(), 2);

  ASSERT_TRUE(reg.SetVar(1, "N", "NUM", "5"));
  EXPECT_TRUE(reg.GetVar("N").isNull());
  EXPECT_EQ(reg.GetVar("A"), Variant("a"));
  EXPECT_EQ(reg.GetVar("B"), Variant("b"));
  // A variable the table shows still goes into the index as it is added.
  ASSERT_TRUE(reg.SetVar(1, "C", "TXT", "c"));
  EXPECT_EQ(reg.GetVar("C"), Variant("c"));
  EXPECT_TRUE(reg.GetVar("N").isNull());

  // Loaded twice over: the second value goes to no shown variable.
  ASSERT_TRUE(reg.AddFromXML(
      QStringLiteral("<Registry><Field Name=\"M\" Type=\"NUM\" Owner=\"1\">%1</Field>"
                     "<Field Name=\"M\" Type=\"NUM\" Owner=\"1\">%2</Field></Registry>")
          .arg(EncodeString(QStringLiteral("7")), EncodeString(QStringLiteral("8")))));
  EXPECT_TRUE(reg.GetVar("M").isNull());
  EXPECT_EQ(reg.GetVar("A"), Variant("a"));
  EXPECT_EQ(reg.GetVar("B"), Variant("b"));
  EXPECT_EQ(reg.GetVar("C"), Variant("c"));

  table->clearFilter();
  EXPECT_EQ(reg.GetVar("N"), Variant(5.0));
  EXPECT_EQ(reg.GetVar("A"), Variant("a"));
  EXPECT_EQ(reg.GetVar("C"), Variant("c"));
}

TEST_P(RegistryTest, TypeIsFixedByTheFirstWrite) {
  ASSERT_TRUE(reg.SetVar(1, "N", "NUM", "5"));
  ASSERT_TRUE(reg.SetVar(1, "N", "TXT", "abc"));
  EXPECT_EQ(reg.GetVar("N"), Variant(0.0));  // "abc" is no number
  table->first();
  EXPECT_EQ(table->field("FIELD_TYPE")->asString(), "NUM");
  EXPECT_TRUE(table->field("VAL_STR")->isNull());
  ASSERT_TRUE(reg.SetVar(1, "N", "TXT", "8"));
  EXPECT_EQ(reg.GetVar("N"), Variant(8.0));
}

TEST_P(RegistryTest, FlaggedWhenWrittenAgain) {
  ASSERT_TRUE(reg.SetVar(1, "A", "TXT", "x"));
  table->first();
  EXPECT_TRUE(table->field("FLAGGED")->isNull());
  ASSERT_TRUE(reg.SetVar(1, "A", "TXT", "y"));
  table->first();
  EXPECT_EQ(table->field("FLAGGED")->asInteger(), 1);
}

// The lowest iteration that gave a value keeps the variable; owner 0 is
// taken over by the next writer with a value.
TEST_P(RegistryTest, OwnerRuleForEveryKindOfValue) {
  const struct {
    const char* type;
    const char* value;
  } kinds[] = {{"NUM", "12,5"}, {"DT", "31/12/2017"}, {"TXT", "testo"}};
  const struct {
    int writer;
    bool withValue;
    int owner;
  } steps[] = {{7, true, 7}, {5, true, 5}, {9, true, 5}, {3, false, 5}, {0, true, 0}, {4, true, 4}};
  for (const auto& k : kinds) {
    const QString name = QStringLiteral("X_") + k.type;
    for (const auto& s : steps) {
      ASSERT_TRUE(reg.SetVar(s.writer, name, k.type, s.withValue ? k.value : ""));
      EXPECT_EQ(ownerOf(name), s.owner) << k.type << " written by " << s.writer;
    }
  }
}

TEST_P(RegistryTest, NewVariableTakesItsWriterEvenWithoutValue) {
  const char* empties[][2] = {{"NUM", "0"}, {"DT", "2017-12-31"}, {"TXT", ""}};
  for (const auto& e : empties) {
    const QString name = QStringLiteral("E_") + e[0];
    ASSERT_TRUE(reg.SetVar(7, name, e[0], e[1]));
    EXPECT_EQ(ownerOf(name), 7) << e[0];
    ASSERT_TRUE(reg.SetVar(9, name, e[0], e[0] == QString("NUM") ? "1" : "31/12/2017"));
    EXPECT_EQ(ownerOf(name), 7) << e[0];  // 7 is lower than 9
  }
}

TEST_P(RegistryTest, ReplaceOwner) {
  ASSERT_TRUE(reg.SetVar(3, "A", "TXT", "a"));
  ASSERT_TRUE(reg.SetVar(5, "B", "TXT", "b"));
  ASSERT_TRUE(reg.SetVar(3, "C", "NUM", "1"));
  ASSERT_TRUE(reg.SetVar(0, "D", "TXT", "d"));
  EXPECT_EQ(reg.ReplaceOwner(3, 0), 2);
  EXPECT_EQ(ownerOf("A"), 0);
  EXPECT_EQ(ownerOf("B"), 5);
  EXPECT_EQ(ownerOf("C"), 0);
  EXPECT_EQ(reg.GetVar("C"), Variant(1.0));  // the values stay
  EXPECT_EQ(reg.ReplaceOwner(8, 1), 0);
  EXPECT_EQ(reg.ReplaceOwner(0, 6), 3);
  EXPECT_EQ(ownerOf("D"), 6);
}

// ---- failures are reported, with their cause

TEST_P(RegistryTest, NameLongerThanTheKeyIsRefused) {
  const QString longest(64, u'A');
  ASSERT_TRUE(reg.SetVar(1, longest, "TXT", "ok"));
  EXPECT_EQ(reg.GetVar(longest), Variant("ok"));
  EXPECT_TRUE(boxes.boxes().isEmpty());

  const QString tooLong = longest + "B";
  EXPECT_FALSE(reg.SetVar(1, tooLong, "TXT", "lost"));
  ASSERT_EQ(boxes.boxes().size(), 1);
  const auto& box = boxes.boxes().first();
  EXPECT_EQ(box.icon, MsgIcon::Warning);
  EXPECT_TRUE(box.text.contains(tooLong));
  EXPECT_TRUE(box.text.contains("64"));
  EXPECT_FALSE(box.caption.isEmpty());
  // Nothing was stored, and the 64-character variable is untouched.
  EXPECT_EQ(table->recordCount(), 1);
  EXPECT_EQ(reg.GetVar(longest), Variant("ok"));
}

TEST_P(RegistryTest, WritingWithoutAnOpenTableFails) {
  table->close();
  EXPECT_FALSE(reg.SetVar(1, "A", "TXT", "x"));
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes().first().icon, MsgIcon::Warning);
  EXPECT_FALSE(boxes.boxes().first().text.isEmpty());
  EXPECT_TRUE(reg.GetVar("A").isNull());

  TVarRegistry none;
  int owner = 5;
  EXPECT_TRUE(none.GetVar("A", owner).isNull());
  EXPECT_EQ(owner, 0);
  EXPECT_FALSE(none.SetVar(1, "A", "TXT", "x"));
  EXPECT_EQ(boxes.boxes().size(), 2);
}

// ---- the Registry XML

struct XmlField {
  QString name, type, owner, text;
  bool operator==(const XmlField& o) const {
    return name == o.name && type == o.type && owner == o.owner && text == o.text;
  }
};

void PrintTo(const XmlField& f, std::ostream* os) {
  *os << "{" << f.name.toStdString() << ", " << f.type.toStdString() << ", " << f.owner.toStdString() << ", "
      << f.text.toStdString() << "}";
}

std::vector<XmlField> fieldsOf(const QDomElement& registry) {
  std::vector<XmlField> out;
  for (QDomElement e = registry.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    EXPECT_EQ(e.tagName(), "Field");
    out.push_back({e.attribute("Name"), e.attribute("Type"), e.attribute("Owner"), e.text()});
  }
  return out;
}

// The sample content: Base64 texts worked out from the code-page bytes of
// the value texts.
void fillSample(TVarRegistry& reg) {
  ASSERT_TRUE(reg.SetVar(7, "importo", "num", "1.234,56"));  // "1234,56"
  ASSERT_TRUE(reg.SetVar(0, "data", "DT", "31/12/2017"));    // "31/12/2017"
  ASSERT_TRUE(reg.SetVar(3, str("Città"), "TXT", str("Città")));
  ASSERT_TRUE(reg.SetVar(2, str("prezzo€"), "TXT", str("€")));  // byte 0x80
  ASSERT_TRUE(reg.SetVar(5, "zero", "NUM", "0"));               // no number: "0"
  ASSERT_TRUE(reg.SetVar(5, "nodate", "DT", ""));               // no date: empty
  ASSERT_TRUE(reg.SetVar(1, "lungo", "TXTA", QString(60, u'x')));
}

const QString kLongBase64 = QString("eHh4").repeated(19) + "\r\n" + "eHh4";

TEST_P(RegistryTest, SaveWritesTheRegistryForm) {
  fillSample(reg);
  QString xml;
  reg.SaveToXML(xml);
  EXPECT_TRUE(xml.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")) << xml.toStdString();
  // Attributes in the order of the format; characters beyond ISO-8859-1 as
  // references.
  EXPECT_TRUE(xml.contains("<Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"7\">MTIzNCw1Ng==</Field>"))
      << xml.toStdString();
  EXPECT_TRUE(xml.contains("Name=\"PREZZO&#8364;\"")) << xml.toStdString();
  QDomDocument d;
  ASSERT_TRUE(d.setContent(xml));
  EXPECT_EQ(d.documentElement().tagName(), "Registry");
  const std::vector<XmlField> expected = {
      {"IMPORTO", "NUM", "7", "MTIzNCw1Ng=="},
      {"DATA", "DT", "0", "MzEvMTIvMjAxNw=="},
      {str("CITTÀ"), "TXT", "3", "Q2l0dOA="},
      {str("PREZZO€"), "TXT", "2", "gA=="},
      {"ZERO", "NUM", "5", "MA=="},
      {"NODATE", "DT", "5", ""},
      {"LUNGO", "TXTA", "1", kLongBase64},
  };
  EXPECT_EQ(fieldsOf(d.documentElement()), expected);
}

TEST_P(RegistryTest, SavingKeepsTheContent) {
  fillSample(reg);
  QString xml;
  reg.SaveToXML(xml);
  int owner = 0;
  EXPECT_EQ(reg.GetVar("IMPORTO", owner), Variant(1234.56));
  EXPECT_EQ(owner, 7);
  EXPECT_TRUE(reg.SetVar(2, "NUOVO", "TXT", "dopo"));
  EXPECT_EQ(reg.GetVar("NUOVO"), Variant("dopo"));
  EXPECT_TRUE(boxes.boxes().isEmpty());
  QString again;
  reg.SaveToXML(again);
  EXPECT_TRUE(again.contains("NUOVO"));
  EXPECT_TRUE(again.contains("IMPORTO"));
}

// Each save gives the whole registry as it is at that moment, also when
// only some of its variables changed since the last save, or when the table
// was changed behind the registry's back.
TEST_P(RegistryTest, EverySaveWritesTheCurrentValues) {
  const QString head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry>\n";
  const QString tail = "\n</Registry>\n";
  ASSERT_TRUE(reg.SetVar(7, "importo", "NUM", "1.234,56"));
  ASSERT_TRUE(reg.SetVar(3, "nome", "TXT", "Anna"));
  ASSERT_TRUE(reg.SetVar(4, "a&b<c", "TXT", ""));
  QString xml;
  reg.SaveToXML(xml);
  EXPECT_EQ(xml, head +
                     "  <Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"7\">MTIzNCw1Ng==</Field>\n"
                     "  <Field Name=\"NOME\" Type=\"TXT\" Owner=\"3\">QW5uYQ==</Field>\n"
                     "  <Field Name=\"A&amp;B&lt;C\" Type=\"TXT\" Owner=\"4\"></Field>" +
                     tail);

  ASSERT_TRUE(reg.SetVar(2, "NOME", "TXT", "Bea"));       // a lower owner with a value takes it
  EXPECT_EQ(reg.ReplaceOwner(7, 0), 1);                    // IMPORTO
  ASSERT_TRUE(reg.SetVar(5, "data", "DT", "31/12/2017"));  // a new one at the end
  reg.SaveToXML(xml);
  EXPECT_EQ(xml, head +
                     "  <Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"0\">MTIzNCw1Ng==</Field>\n"
                     "  <Field Name=\"NOME\" Type=\"TXT\" Owner=\"2\">QmVh</Field>\n"
                     "  <Field Name=\"A&amp;B&lt;C\" Type=\"TXT\" Owner=\"4\"></Field>\n"
                     "  <Field Name=\"DATA\" Type=\"DT\" Owner=\"5\">MzEvMTIvMjAxNw==</Field>" +
                     tail);

  table->setRecNo(2);
  table->edit();
  table->field("OWNER_ID")->setAsInteger(9);
  table->field("VAL_STR")->setAsString("Ciro");
  table->post();
  reg.SaveToXML(xml);
  EXPECT_TRUE(xml.contains("  <Field Name=\"NOME\" Type=\"TXT\" Owner=\"9\">Q2lybw==</Field>\n"))
      << xml.toStdString();

  // Loaded again, it saves the same text.
  const QString saved = xml;
  ASSERT_TRUE(reg.LoadFromXML(saved));
  reg.SaveToXML(xml);
  EXPECT_EQ(xml, saved);
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// The stored bytes are Windows-1252: of the characters between 0x80 and
// 0x9F only the five that the code page leaves undefined keep their byte,
// the others become character references (never "?"); the text form keeps
// them all. Saving again, from the lines kept since, gives the same.
TEST_P(RegistryTest, StoredBytesOfCharactersBeyondAscii) {
  ASSERT_TRUE(reg.SetVar(1, QString::fromUtf16(u"a\u0081"), "TXT", "x"));
  ASSERT_TRUE(reg.SetVar(2, QString::fromUtf16(u"b\u0085"), "TXT", ""));
  ASSERT_TRUE(reg.SetVar(3, QString::fromUtf16(u"\u00E8"), "TXT", QString::fromUtf16(u"\u00E8")));
  const QByteArray expected =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry>"
      "\n  <Field Name=\"A\x81\" Type=\"TXT\" Owner=\"1\">eA==</Field>"
      "\n  <Field Name=\"B&#133;\" Type=\"TXT\" Owner=\"2\"></Field>"
      "\n  <Field Name=\"\xC8\" Type=\"TXT\" Owner=\"3\">6A==</Field>"
      "\n</Registry>\n";
  QByteArray bytes;
  reg.SaveToXML(bytes);
  EXPECT_EQ(bytes, expected);
  reg.SaveToXML(bytes);
  EXPECT_EQ(bytes, expected);
  QString text;
  reg.SaveToXML(text);
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"Name=\"A\u0081\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"Name=\"B\u0085\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"Name=\"\u00C8\""))) << text.toStdString();
}

// Names typed in Romanian, Czech or Greek keep every letter: the stored
// bytes stay Windows-1252 under the same declaration, each letter it lacks
// is a "?" among the Base64 bytes (what older readers have always read)
// followed, after its group, by the letter as a character reference.
TEST_P(RegistryTest, LettersOutsideTheCodePageAreStoredWhole) {
  const struct {
    const char* name;
    QString value;
    const char* stored;  // the Field text, worked out from the bytes
  } cases[] = {
      // "?te" "f?n" "esc" "u I" "onu" "?"
      {"ROMENO", QString::fromUtf16(u"Ștefănescu Ionuț"),
       "P3Rl&#536;Zj9u&#259;ZXNjdSBJb251Pw==&#539;"},
      // "Dvo" "?ák": the á is a byte of its own
      {"CECO", QString::fromUtf16(u"Dvořák"), "RHZvP+Fr&#345;"},
      // "???" "??": every letter after its group, in order
      {"GRECO", QString::fromUtf16(u"Ελένη"),
       "Pz8/&#917;&#955;&#941;Pz8=&#957;&#951;"},
      // a real question mark beside a missing letter stands for itself
      {"DOMANDA", QString::fromUtf16(u"Ł?"), "Pz8=&#321;?"},
  };
  for (const auto& c : cases) ASSERT_TRUE(reg.SetVar(1, str(c.name), "TXT", c.value));
  QByteArray bytes;
  reg.SaveToXML(bytes);
  EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")) << bytes.toStdString();
  for (const auto& c : cases)
    EXPECT_TRUE(bytes.contains(QByteArray("<Field Name=\"") + c.name + "\" Type=\"TXT\" Owner=\"1\">" + c.stored +
                               "</Field>"))
        << c.name << "\n" << bytes.toStdString();
  // Kept lines give the same again; the text form is the same characters.
  QByteArray again;
  reg.SaveToXML(again);
  EXPECT_EQ(again, bytes);
  QString text;
  reg.SaveToXML(text);
  EXPECT_EQ(text, QString::fromLatin1(bytes));

  // Read back from the stored bytes, as the database gives them.
  ASSERT_TRUE(reg.LoadFromXML(Cp1252::toUnicode(bytes)));
  for (const auto& c : cases) EXPECT_EQ(reg.GetVar(str(c.name)), Variant(c.value)) << c.name;
  // An export file carries them too.
  QDomDocument d;
  QDomElement root = d.createElement("ExportProc");
  d.appendChild(root);
  reg.ExportToXML(root);
  QString exported;
  QTextStream out(&exported);
  root.firstChildElement("Registry").save(out, 2);
  auto other = makeTable(GetParam());
  TVarRegistry copy;
  copy.SetMemTable(other.get());
  ASSERT_TRUE(copy.LoadFromXML(exported));
  for (const auto& c : cases) EXPECT_EQ(copy.GetVar(str(c.name)), Variant(c.value)) << c.name;
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// What XML cannot carry (half a pair alone, U+FFFE, U+FFFF, a control
// character in a name) is stored as "?", with no reference after its
// group: the stored registry reads in every XML reader, and the rest of
// each value keeps its letters.
TEST_P(RegistryTest, CharactersXmlCannotCarryAreStoredAsQuestionMarks) {
  const QChar high(0xD83D);
  const struct {
    QString name;
    QString value;
    const char* storedName;
    const char* stored;  // the Field text, worked out from the bytes
    QString read;
  } cases[] = {
      // "Ann" "a?"
      {"MEZZO", QStringLiteral("Anna") + high, "MEZZO", "QW5uYT8=", QStringLiteral("Anna?")},
      {"NONCAR", QString(QChar(0xFFFE)) + QChar(0xFFFF), "NONCAR", "Pz8=", QStringLiteral("??")},
      // "??": the half stands for itself beside the letter
      {"MISTO", QString(high) + QChar(0x0218), "MISTO", "Pz8=?&#536;", QStringLiteral("?\u0218")},
      // "?\u201D?": the two halves stay apart
      {"COPPIA", QString(QChar(0xD800)) + QChar(0x201D) + QChar(0xDC00), "COPPIA", "P5Q/",
       QStringLiteral("?\u201D?")},
      {QStringLiteral("A") + QChar(0x01) + u'B', QStringLiteral("x"), "A?B", "eA==", QStringLiteral("x")},
      {QStringLiteral("C") + high, QStringLiteral("y"), "C?", "eQ==", QStringLiteral("y")},
  };
  for (const auto& c : cases) ASSERT_TRUE(reg.SetVar(1, c.name, "TXT", c.value));
  QByteArray bytes;
  reg.SaveToXML(bytes);
  for (const auto& c : cases)
    EXPECT_TRUE(bytes.contains(QByteArray("<Field Name=\"") + c.storedName + "\" Type=\"TXT\" Owner=\"1\">" +
                               c.stored + "</Field>"))
        << c.storedName << "\n" << bytes.toStdString();
  QString text;
  reg.SaveToXML(text);
  EXPECT_EQ(text, QString::fromLatin1(bytes));
  // Any XML reader takes it.
  QDomDocument d;
  EXPECT_TRUE(d.setContent(bytes)) << bytes.toStdString();
  ASSERT_TRUE(reg.LoadFromXML(Cp1252::toUnicode(bytes)));
  for (const auto& c : cases)
    EXPECT_EQ(reg.GetVar(QString::fromLatin1(c.storedName)), Variant(c.read)) << c.storedName;
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// A registry stored with references to characters that XML cannot carry
// (as builds that kept such characters wrote it) still loads: each of them
// reads as "?", every other value as stored.
TEST_P(RegistryTest, StoredReferencesToCharactersXmlCannotCarryReadAsQuestionMarks) {
  const QString stored = QStringLiteral(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<Registry>\n"
      "  <Field Name=\"NOME\" Type=\"TXT\" Owner=\"1\">Pz8=&#55357;&#536;</Field>\n"
      "  <Field Name=\"CITTA\" Type=\"TXT\" Owner=\"1\">Um9tYQ==</Field>\n"
      "  <Field Name=\"SEGNO\" Type=\"TXT\" Owner=\"1\">QUFB&#13;\nPw==&#65534;</Field>\n"
      "  <Field Name=\"X&#65535;Y\" Type=\"TXT\" Owner=\"2\">YQ==</Field>\n"
      "  <Field Name=\"COPPIA\" Type=\"TXT\" Owner=\"1\">P5Q/&#65536;</Field>\n"
      "  <Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"1\">MTIzNCw1</Field>\n"
      "</Registry>\n");
  ASSERT_TRUE(reg.LoadFromXML(stored));
  EXPECT_EQ(reg.GetVar("NOME"), Variant(QStringLiteral("?\u0218")));
  EXPECT_EQ(reg.GetVar("CITTA"), Variant(QStringLiteral("Roma")));
  EXPECT_EQ(reg.GetVar("SEGNO"), Variant(QStringLiteral("AAA?")));
  EXPECT_EQ(reg.GetVar("X?Y"), Variant(QStringLiteral("a")));
  EXPECT_EQ(ownerOf("X?Y"), 2);
  // One character after a group of two "?" stands for neither.
  EXPECT_EQ(reg.GetVar("COPPIA"), Variant(QStringLiteral("?\u201D?")));
  EXPECT_DOUBLE_EQ(reg.GetVar("IMPORTO").toDouble(), 1234.5);
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_P(RegistryTest, EmptyRegistrySavesAnEmptyRoot) {
  QString xml;
  reg.SaveToXML(xml);
  QDomDocument d;
  ASSERT_TRUE(d.setContent(xml));
  EXPECT_EQ(d.documentElement().tagName(), "Registry");
  EXPECT_TRUE(d.documentElement().firstChildElement().isNull());
}

TEST_P(RegistryTest, LoadReadsWhatSaveWrote) {
  fillSample(reg);
  ASSERT_TRUE(reg.SetVar(4, "GRANDE", "NUM", Variant(1e20)));
  ASSERT_TRUE(reg.SetVar(4, "PICCOLO", "NUM", Variant(-1.5e-7)));
  ASSERT_TRUE(reg.SetVar(4, "TERZO", "NUM", Variant(1.0 / 3.0)));
  QString xml;
  reg.SaveToXML(xml);
  // Into the other kind of table as well.
  for (bool dateOnly : {false, true}) {
    auto other = makeTable(dateOnly);
    TVarRegistry copy;
    copy.SetMemTable(other.get());
    ASSERT_TRUE(copy.LoadFromXML(xml));
    const struct {
      const char* name;
      Variant value;
      int owner;
    } expected[] = {
        {"IMPORTO", Variant(1234.56), 7},
        {"DATA", Variant::fromDate(kNewYearsEve2017), 0},
        {"CITTÀ", Variant(str("Città")), 3},
        {"PREZZO€", Variant(str("€")), 2},
        {"ZERO", Variant(0.0), 5},
        {"NODATE", Variant(QString()), 5},
        {"LUNGO", Variant(QString(60, u'x')), 1},
        {"GRANDE", Variant(1e20), 4},
        {"PICCOLO", Variant(-1.5e-7), 4},
        {"TERZO", Variant(0.333333333333333), 4},  // 15 significant digits
    };
    EXPECT_EQ(other->recordCount(), int(std::size(expected)));
    for (const auto& e : expected) {
      int owner = -1;
      EXPECT_EQ(copy.GetVar(str(e.name), owner), e.value) << e.name;
      EXPECT_EQ(owner, e.owner) << e.name;
    }
  }
}

TEST_P(RegistryTest, LoadReplacesTheContent) {
  ASSERT_TRUE(reg.SetVar(1, "VECCHIO", "TXT", "x"));
  ASSERT_TRUE(reg.LoadFromXML(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
      "<Registry>\n"
      "  <Field Name=\"SENZA\" Type=\"TXT\">dGVzdG8=</Field>\n"      // "testo", no owner
      "  <Field Name=\"STRANO\" Type=\"NUM\" Owner=\"abc\">NQ==</Field>\n"  // "5"
      "  <Field Name=\"doppio\" Type=\"num\" Owner=\"7\">MQ==</Field>\n"    // "1"
      "  <Field Name=\"DOPPIO\" Type=\"TXT\" Owner=\"5\">Mg==</Field>\n"    // "2": still a number
      "  <Altro Name=\"ALTRO\" Type=\"TXT\" Owner=\"4\">YQ==</Altro>\n"     // "a"
      "</Registry>\n"));
  EXPECT_TRUE(reg.GetVar("VECCHIO").isNull());
  EXPECT_EQ(reg.GetVar("SENZA"), Variant("testo"));
  EXPECT_EQ(ownerOf("SENZA"), 0);
  EXPECT_EQ(reg.GetVar("STRANO"), Variant(5.0));
  EXPECT_EQ(ownerOf("STRANO"), 0);
  EXPECT_EQ(reg.GetVar("DOPPIO"), Variant(2.0));
  EXPECT_EQ(ownerOf("DOPPIO"), 5);
  EXPECT_EQ(reg.GetVar("ALTRO"), Variant("a"));
  EXPECT_EQ(ownerOf("ALTRO"), 4);
  EXPECT_EQ(table->recordCount(), 4);
}

TEST_P(RegistryTest, LoadOfNothingUsableEmptiesTheRegistry) {
  const struct {
    const char* xml;
    bool ok;
  } cases[] = {
      {"", true},
      {"<Registry/>", true},
      {"<Altro><Field Name=\"A\" Type=\"TXT\">YQ==</Field></Altro>", false},
      {"<Registry><Field Name=\"A\"", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(reg.SetVar(1, "VECCHIO", "TXT", "x"));
    EXPECT_EQ(reg.LoadFromXML(c.xml), c.ok) << c.xml;
    EXPECT_TRUE(table->isActive());
    EXPECT_EQ(table->recordCount(), 0) << c.xml;
    EXPECT_TRUE(reg.SetVar(1, "DOPO", "TXT", "y")) << c.xml;  // still writable
    reg.LoadFromXML("");
  }
}

TEST_P(RegistryTest, LoadOpensAClosedTable) {
  table->close();
  ASSERT_TRUE(reg.LoadFromXML("<Registry><Field Name=\"A\" Type=\"TXT\" Owner=\"2\">YQ==</Field></Registry>"));
  EXPECT_EQ(reg.GetVar("A"), Variant("a"));
}

TEST_P(RegistryTest, LoadTakesAllTheTextInsideAVariable) {
  // "testo" is dGVzdG8= in Base64; here it comes in pieces.
  ASSERT_TRUE(reg.LoadFromXML(
      "<Registry>"
      "<Field Name=\"COMMENTO\" Type=\"TXT\">dGVz<!-- nota -->dG8=</Field>"
      "<Field Name=\"CDATA\" Type=\"TXT\"><![CDATA[dGVz]]>dG8=</Field>"
      "<Field Name=\"FIGLI\" Type=\"TXT\"><Parte>dGVz</Parte><Parte><Sotto>dG8=</Sotto></Parte></Field>"
      "<Field Name=\"RIFERIMENTI\" Type=\"TXT\">dGVzdG8&#61;</Field>"
      "<Field Name=\"VUOTO\" Type=\"TXT\" Owner=\"3\"/>"
      "</Registry>"));
  for (const char* name : {"COMMENTO", "CDATA", "FIGLI", "RIFERIMENTI"})
    EXPECT_EQ(reg.GetVar(str(name)), Variant("testo")) << name;
  EXPECT_EQ(reg.GetVar("VUOTO"), Variant(QString()));
  EXPECT_EQ(ownerOf("VUOTO"), 3);
  EXPECT_EQ(table->recordCount(), 5);
}

TEST_P(RegistryTest, LoadOfAFaultyTextStoresNothing) {
  const QString tooLong(TVarRegistry::MaxNameLength + 1, u'X');
  const QString good = QStringLiteral("<Field Name=\"A\" Type=\"TXT\" Owner=\"1\">YQ==</Field>");
  // A name too long to store would warn, were it stored.
  const QString warns = QStringLiteral("<Field Name=\"%1\" Type=\"TXT\">YQ==</Field>").arg(tooLong);
  QString deep = QStringLiteral("<Registry>") + good + QStringLiteral("<Field Name=\"B\" Type=\"TXT\">");
  for (int i = 0; i < 300; ++i) deep += QStringLiteral("<x>");
  const QString cases[] = {
      QStringLiteral("<Registry>") + good + warns + QStringLiteral("<Field Name=\"B\""),  // cut short
      QStringLiteral("<Registry>") + good + warns + QStringLiteral("</Field></Registry>"),  // unbalanced
      QStringLiteral("<Registry>") + good + QStringLiteral("</Registry><Registry/>"),      // two roots
      QStringLiteral("<!DOCTYPE Registry [<!ENTITY e \"YQ==\">]><Registry>") + good + QStringLiteral("</Registry>"),
      QStringLiteral("<Registry>") + good + QStringLiteral("<Field Name=\"B\" Type=\"TXT\">&e;</Field></Registry>"),
      deep,  // nested beyond the reader's limit
  };
  for (const QString& xml : cases) {
    ASSERT_TRUE(reg.SetVar(1, "VECCHIO", "TXT", "x"));
    EXPECT_FALSE(reg.LoadFromXML(xml)) << xml.left(80).toStdString();
    EXPECT_EQ(table->recordCount(), 0) << xml.left(80).toStdString();
    EXPECT_TRUE(reg.GetVar("A").isNull());
  }
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_P(RegistryTest, ExportWritesEveryOwnerAsZero) {
  fillSample(reg);
  QDomDocument d;
  QDomElement root = d.createElement("ExportProc");
  d.appendChild(root);
  reg.ExportToXML(root);
  const QDomElement registry = root.firstChildElement("Registry");
  ASSERT_FALSE(registry.isNull());
  const std::vector<XmlField> expected = {
      {"IMPORTO", "NUM", "0", "MTIzNCw1Ng=="},     {"DATA", "DT", "0", "MzEvMTIvMjAxNw=="},
      {str("CITTÀ"), "TXT", "0", "Q2l0dOA="},      {str("PREZZO€"), "TXT", "0", "gA=="},
      {"ZERO", "NUM", "0", "MA=="},                {"NODATE", "DT", "0", ""},
      {"LUNGO", "TXTA", "0", kLongBase64},
  };
  EXPECT_EQ(fieldsOf(registry), expected);
  // The registry itself is unchanged.
  EXPECT_EQ(ownerOf("IMPORTO"), 7);
  EXPECT_EQ(reg.GetVar("IMPORTO"), Variant(1234.56));
}

TEST_P(RegistryTest, ExportOfAnEmptyRegistry) {
  QDomDocument d;
  QDomElement root = d.createElement("ExportProc");
  d.appendChild(root);
  reg.ExportToXML(root);
  const QDomElement registry = root.firstChildElement("Registry");
  ASSERT_FALSE(registry.isNull());
  EXPECT_FALSE(registry.hasChildNodes());
}

// A catalogue that knows IMPORTO as a number, NOTE as a text and DATA as a
// date for instance 42.
class ImportTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    reg.SetOnGetIstanzaFieldInfo([this](int id, const QString& name, TFieldsIst& rec) {
      asked << QStringLiteral("%1:%2").arg(IntToStr(id), name);
      static const QMap<QString, QString> catalogue = {{"IMPORTO", "NUM"}, {"NOTE", "TXT"}, {"DATA", "DT"}};
      if (!catalogue.contains(name)) return false;
      rec.FieldName = name;
      rec.FieldType = catalogue.value(name);
      return true;
    });
  }
  QDomElement parse(const char* xml) {
    doc.setContent(QString::fromUtf8(xml));
    return doc.documentElement();
  }
  QDomDocument doc;
  QStringList asked;
};

INSTANTIATE_TEST_SUITE_P(BothTables, ImportTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "DateOnly" : "DateTime"; });

TEST_P(ImportTest, KeepsOnlyFieldsTheCatalogueAgreesWith) {
  ASSERT_TRUE(reg.SetVar(4, "IMPORTO", "NUM", "1"));
  ASSERT_TRUE(reg.SetVar(4, "ALTRO", "TXT", "resta"));
  const QDomElement registry = parse(
      "<Registry>"
      "<Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"9\">MTIzNCw1Ng==</Field>"  // "1234,56"
      "<Field Name=\"NOTE\" Type=\"NUM\" Owner=\"9\">NQ==</Field>"             // catalogue says TXT
      "<Field Name=\"DATA\" Type=\"DT\" Owner=\"9\">MzEvMTIvMjAxNw==</Field>"
      "<Field Name=\"IGNOTO\" Type=\"TXT\">YQ==</Field>"
      "</Registry>");
  EXPECT_TRUE(reg.ImportFromXMLNode(registry, 42));
  EXPECT_EQ(asked, QStringList({"42:IMPORTO", "42:NOTE", "42:DATA", "42:IGNOTO"}));
  EXPECT_EQ(reg.GetVar("IMPORTO"), Variant(1234.56));
  EXPECT_EQ(ownerOf("IMPORTO"), 0);  // an imported value belongs to no iteration
  EXPECT_TRUE(reg.GetVar("NOTE").isNull());
  EXPECT_EQ(reg.GetVar("DATA"), Variant::fromDate(kNewYearsEve2017));
  EXPECT_EQ(ownerOf("DATA"), 0);
  EXPECT_TRUE(reg.GetVar("IGNOTO").isNull());
  EXPECT_EQ(reg.GetVar("ALTRO"), Variant("resta"));  // the content is merged into
  EXPECT_EQ(ownerOf("ALTRO"), 4);
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST_P(ImportTest, MissingNodeOrCatalogue) {
  EXPECT_FALSE(reg.ImportFromXMLNode(QDomElement(), 42));
  TVarRegistry bare;
  bare.SetMemTable(table.get());
  EXPECT_TRUE(bare.ImportFromXMLNode(parse("<Registry><Field Name=\"NOTE\" Type=\"TXT\">YQ==</Field></Registry>"), 42));
  EXPECT_EQ(table->recordCount(), 0);
}

TEST_P(ImportTest, ExportThenImportCarriesTheValues) {
  ASSERT_TRUE(reg.SetVar(3, "IMPORTO", "NUM", "99,5"));
  ASSERT_TRUE(reg.SetVar(3, "NOTE", "TXT", str("Perché no")));
  QDomDocument d;
  QDomElement root = d.createElement("ExportProc");
  d.appendChild(root);
  reg.ExportToXML(root);
  ASSERT_TRUE(d.setContent(d.toString()));

  auto other = makeTable(GetParam());
  TVarRegistry target;
  target.SetMemTable(other.get());
  target.SetOnGetIstanzaFieldInfo(reg.OnGetIstanzaFieldInfo());
  EXPECT_TRUE(target.ImportFromXMLNode(d.documentElement().firstChildElement("Registry"), 7));
  EXPECT_EQ(target.GetVar("IMPORTO"), Variant(99.5));
  EXPECT_EQ(target.GetVar("NOTE"), Variant(str("Perché no")));
}

// Connected to the data module's catalogue, an import takes only the fields
// that the instance's catalogue has with the same type.
TEST(RegistryImportFromDatabase, DataModuleCatalogue) {
  MessageBoxRecorder boxes;
  storetest::StoreEnv env;
  ASSERT_TRUE(env.isOpen());
  for (const char* sql :
       {"insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE) values (1, 42, 'IMPORTO', 'NUM')",
        "insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE) values (2, 42, 'NOTE', 'TXT')",
        "insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE) values (3, 43, 'ALTRA', 'TXT')"}) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QString::fromUtf8(sql));
    q.execute();
  }
  auto table = makeTable(false);
  TVarRegistry reg;
  reg.SetMemTable(table.get());
  Tdm* data = &env.dm();
  reg.SetOnGetIstanzaFieldInfo([data](int id, const QString& name, TFieldsIst& rec) {
    return data->GetIstanzaFieldInfo(id, name, rec);
  });
  QDomDocument doc;
  ASSERT_TRUE(doc.setContent(QStringLiteral(
      "<Registry>"
      "<Field Name=\"IMPORTO\" Type=\"NUM\" Owner=\"3\">MTIzNCw1Ng==</Field>"  // "1234,56"
      "<Field Name=\"NOTE\" Type=\"NUM\">NQ==</Field>"                          // catalogue says TXT
      "<Field Name=\"ALTRA\" Type=\"TXT\">YQ==</Field>"                         // another instance's
      "</Registry>")));
  EXPECT_TRUE(reg.ImportFromXMLNode(doc.documentElement(), 42));
  int owner = -1;
  EXPECT_EQ(reg.GetVar("IMPORTO", owner), Variant(1234.56));
  EXPECT_EQ(owner, 0);
  EXPECT_TRUE(reg.GetVar("NOTE").isNull());
  EXPECT_TRUE(reg.GetVar("ALTRA").isNull());
  EXPECT_EQ(table->recordCount(), 1);
}

}  // namespace
