// Loading a large registry or a large data source costs in proportion to its
// size, and gives what the same loading gives for a handful of entries.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QElapsedTimer>
#include <QStringList>
#include <memory>

#include "documents/uDocField.h"
#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/DelphiFormat.h"
#include "platform/db/ValueConvert.h"
#include "store/Datamodule.h"
#include "support/MessageBoxRecorder.h"

using db::FieldType;

namespace {

// Generous, so that a machine busy with other tests stays well inside it:
// the same loads took five minutes when each name was searched for.
constexpr qint64 kLoadBoundMs = 90000;

std::unique_ptr<db::MemTable> registryTable() {
  auto t = std::make_unique<db::MemTable>();
  t->addField("FIELD_NAME", FieldType::String, 64);
  t->addField("FIELD_TYPE", FieldType::String, 8);
  t->addField("VAL_FLOAT", FieldType::Float);
  t->addField("VAL_STR", FieldType::Memo);
  t->addField("VAL_DATE", FieldType::DateTime);
  t->addField("VAL_DT", FieldType::DateTime);
  t->addField("FLAGGED", FieldType::Integer);
  t->addField("OWNER_ID", FieldType::Integer);
  t->open();
  return t;
}

// Variable i of a generated registry: V<i>, a number, a date or a text in
// turn, owned by iteration i mod 7 + 1.
struct Var {
  QString name, type, text;
  int owner;
};

Var generated(int i) {
  Var v;
  v.name = QStringLiteral("V%1").arg(i);
  v.owner = i % 7 + 1;
  switch (i % 3) {
    case 0:
      v.type = QStringLiteral("NUM");
      v.text = QStringLiteral("%1,5").arg(i);
      break;
    case 1:
      v.type = QStringLiteral("DT");
      v.text = QStringLiteral("%1/%2/20%3")
                   .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i % 12 + 1, 2, 10, QLatin1Char('0'))
                   .arg(i % 30 + 10);
      break;
    default:
      v.type = QStringLiteral("TXT");
      v.text = QStringLiteral("testo %1").arg(i);
  }
  return v;
}

QString fieldXml(const QString& name, const QString& type, int owner, const QString& text) {
  return QStringLiteral("<Field Name=\"%1\" Type=\"%2\" Owner=\"%3\">%4</Field>")
      .arg(name, type, QString::number(owner), EncodeString(text));
}

// A Registry of n variables, then every tenth text variable written again
// by owner 0 with a new text: the name is found again, the row keeps its
// place and passes to owner 0.
QString registryXml(int n) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Registry>");
  for (int i = 0; i < n; ++i) {
    const Var v = generated(i);
    xml += fieldXml(v.name.toLower(), v.type, v.owner, v.text);  // names are upper-cased on reading
  }
  for (int i = 2; i < n; i += 30) xml += fieldXml(QStringLiteral("V%1").arg(i), QStringLiteral("TXT"), 0,
                                                 QStringLiteral("nuovo %1").arg(i));
  xml += QStringLiteral("</Registry>");
  return xml;
}

// What variable i reads after loading registryXml: value, owner.
void expectVar(const TVarRegistry& reg, int i) {
  const Var v = generated(i);
  int owner = -1;
  const Variant value = reg.GetVar(v.name, owner);
  const bool rewritten = i % 30 == 2;
  EXPECT_EQ(owner, rewritten ? 0 : v.owner) << i;
  if (v.type == u"NUM") {
    EXPECT_DOUBLE_EQ(value.toDouble(), i + 0.5) << i;
  } else if (v.type == u"DT") {
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), value.toDateTime()), v.text) << i;
  } else {
    EXPECT_EQ(value.toString(), rewritten ? QStringLiteral("nuovo %1").arg(i) : v.text) << i;
  }
}

// The Fields that saving gives: one per variable in the order they were
// first met, owners after the rewrite, values in their text form.
QStringList expectedSaved(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i) {
    const Var v = generated(i);
    const bool rewritten = i % 30 == 2;
    out << v.name + u'|' + v.type + u'|' + QString::number(rewritten ? 0 : v.owner) + u'|' +
               (rewritten ? QStringLiteral("nuovo %1").arg(i) : v.text);
  }
  return out;
}

QStringList savedFields(const QString& xml) {
  QStringList out;
  QDomDocument d;
  EXPECT_TRUE(d.setContent(xml));
  EXPECT_EQ(d.documentElement().tagName(), QStringLiteral("Registry"));
  for (QDomElement f = d.documentElement().firstChildElement(); !f.isNull(); f = f.nextSiblingElement())
    out << f.attribute(QStringLiteral("Name")) + u'|' + f.attribute(QStringLiteral("Type")) + u'|' +
               f.attribute(QStringLiteral("Owner")) + u'|' + DecodeString(f.text());
  return out;
}

struct RegistryRun {
  std::unique_ptr<db::MemTable> table = registryTable();
  TVarRegistry reg;
  RegistryRun() { reg.SetMemTable(table.get()); }
};

}  // namespace

TEST(RegistryScale, SmallRegistryReadsAsWritten) {
  MessageBoxRecorder boxes;
  RegistryRun run;
  ASSERT_TRUE(run.reg.LoadFromXML(registryXml(6)));
  EXPECT_EQ(run.table->recordCount(), 6);
  for (int i = 0; i < 6; ++i) expectVar(run.reg, i);
  // Worked out by hand: V2 is rewritten to "nuovo 2" by owner 0.
  int owner = -1;
  EXPECT_EQ(run.reg.GetVar(QStringLiteral("v2"), owner).toString(), QStringLiteral("nuovo 2"));
  EXPECT_EQ(owner, 0);
  EXPECT_DOUBLE_EQ(run.reg.GetVar(QStringLiteral("V3")).toDouble(), 3.5);
  QString saved;
  run.reg.SaveToXML(saved);
  EXPECT_TRUE(saved.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")));
  EXPECT_EQ(savedFields(saved), expectedSaved(6));
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST(RegistryScale, HundredThousandVariablesLoadInLinearTime) {
  MessageBoxRecorder boxes;
  constexpr int n = 100000;
  const QString xml = registryXml(n);
  RegistryRun run;
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(run.reg.LoadFromXML(xml));
  EXPECT_LT(t.elapsed(), kLoadBoundMs);
  EXPECT_EQ(run.table->recordCount(), n);
  for (int i : {0, 1, 2, 3, 4, 5, 32, 33, 50000, 50001, 50002, n - 3, n - 2, n - 1}) expectVar(run.reg, i);
  QString saved;
  run.reg.SaveToXML(saved);
  EXPECT_TRUE(savedFields(saved) == expectedSaved(n));
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

TEST(RegistryScale, ImportOfManyVariablesMergesIntoTheContent) {
  MessageBoxRecorder boxes;
  constexpr int n = 30000;
  RegistryRun run;
  // Already there: V1 with owner 9 keeps its row, takes the imported value
  // and passes to owner 0.
  ASSERT_TRUE(run.reg.SetVar(9, QStringLiteral("V1"), QStringLiteral("DT"), Variant(QStringLiteral("01/01/2001"))));
  run.reg.SetOnGetIstanzaFieldInfo([](int, const QString& name, TFieldsIst& info) {
    info.FieldName = name;
    const int i = name.mid(1).toInt();
    info.FieldType = generated(i).type;
    return true;
  });
  QDomDocument doc;
  ASSERT_TRUE(doc.setContent(registryXml(n)));
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(run.reg.ImportFromXMLNode(doc.documentElement(), 1));
  EXPECT_LT(t.elapsed(), kLoadBoundMs);
  EXPECT_EQ(run.table->recordCount(), n);
  int owner = -1;
  EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), run.reg.GetVar(QStringLiteral("V1"), owner).toDateTime()),
            generated(1).text);
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(db::valueToString(run.table->valueAt(0, run.table->field(QStringLiteral("FIELD_NAME")))),
            QStringLiteral("V1"));
  // Every tenth text is written again, and kept: the catalogue says TXT.
  EXPECT_EQ(run.reg.GetVar(QStringLiteral("V32")).toString(), QStringLiteral("nuovo 32"));
  EXPECT_EQ(run.reg.GetVar(QStringLiteral("V29999")).toString(), generated(29999).text);
}

namespace {

// A combo-box or check-list Field whose data source holds n items.
QDomDocument choicesField(const char* type, int n, bool base64) {
  QString xml = QStringLiteral("<Field Type=\"%1\"><Name>SCELTA</Name><DataSource>").arg(QLatin1String(type));
  for (int i = 0; i < n; ++i) {
    const QString description = QStringLiteral("Voce %1").arg(i);
    xml += QStringLiteral("<Item Value=\"K%1\">%2</Item>").arg(i).arg(base64 ? EncodeString(description) : description);
    if (i % 1000 == 0) xml += QStringLiteral("<Other Value=\"X\">skipped</Other><Item>no value</Item>");
  }
  xml += QStringLiteral("</DataSource></Field>");
  QDomDocument d;
  EXPECT_TRUE(d.setContent(xml));
  return d;
}

}  // namespace

TEST(DataSourceScale, HundredThousandChoicesLoadInLinearTime) {
  struct Case {
    const char* type;
    bool base64;
    int n;
  };
  for (const Case& c : {Case{"CB", false, 3}, Case{"CHKL", true, 3}, Case{"POP", false, 100000},
                        Case{"CHKL", true, 100000}}) {
    const QDomDocument d = choicesField(c.type, c.n, c.base64);
    TDocField f(nullptr, QStringLiteral("DF"), QString(), QString());
    QElapsedTimer t;
    t.start();
    f.LoadFromXNode(d.documentElement());
    EXPECT_LT(t.elapsed(), kLoadBoundMs) << c.type;
    const db::MemTable* table = f.DataSourceDefs();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->recordCount(), c.n) << c.type;
    EXPECT_EQ(table->recNo(), 1);
    for (int r : {0, 1, c.n / 2, c.n - 1}) {
      EXPECT_EQ(db::valueToString(table->valueAt(r, table->field(QStringLiteral("Value")))),
                QStringLiteral("K%1").arg(r));
      EXPECT_EQ(db::valueToString(table->valueAt(r, table->field(QStringLiteral("Description")))),
                QStringLiteral("Voce %1").arg(r));
    }
  }
}
