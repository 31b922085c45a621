// Field definitions read from their text in one streaming pass: the same
// definition as the tree reader gives, the same refusals, and a load that
// does not grow with work per row beyond the row itself.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTextStream>
#include <memory>

#include "documents/uDocField.h"
#include "documents/uFormDocModel.h"
#include "platform/XmlValues.h"
#include "platform/db/ValueConvert.h"

namespace {

QString str(const char* s) { return QString::fromUtf8(s); }

// Everything a definition holds, as text, rows included.
QStringList snapshot(const TDocField& f) {
  QStringList out = {f.FieldKind(), f.FieldName(), f.FieldType(), f.FieldLabel(), f.Note(),
                     f.Required() ? "R" : "-", f.FieldClassType(), f.FieldGroup(), f.FieldSection(),
                     QString::number(f.Size()), QString::number(f.MaxLen()), QString::number(f.MinLen()),
                     QString::number(f.MaxValue()), QString::number(f.MinValue()), QString::number(f.Decimal()),
                     f.CheckedValue(), f.UnCheckedValue(), f.FieldCalculate(), f.FieldCalcFunc(),
                     QString::number(f.FieldWidth()), f.FieldScopeLocal(), f.FieldValueDefault(),
                     f.FieldDisplayFormat(), f.FieldLinkAddr(), f.FieldLinkDescr(), f.FieldDocMergeDisable(),
                     f.FieldInternalNote(), QString::number(f.FieldTag()), f.DataSetDefaultXML(),
                     f.TableDocTemplate(), QString::number(f.TableRowHeight()),
                     QString::number(f.TableTitleHeight())};
  const db::MemTable* t = f.DataSourceDefs();
  if (!t) return out << "no data source";
  out << QStringLiteral("rows %1 at %2").arg(t->recordCount()).arg(t->recNo());
  for (int c = 0; c < t->fieldCount(); ++c) {
    const db::Field* col = t->field(c);
    out << QStringLiteral("%1 %2 %3").arg(col->name()).arg(col->size()).arg(int(col->type()));
    for (int r = 0; r < t->recordCount(); ++r) {
      const db::FbValue v = t->valueAt(r, col);
      out << QStringLiteral("%1:%2").arg(int(v.kind)).arg(db::valueToString(v));
    }
  }
  return out;
}

std::unique_ptr<TDocField> fresh(const QString& type = QString()) {
  return std::make_unique<TDocField>(nullptr, QStringLiteral("DF"), QString(), type);
}

// The definition from the tree reader and from the streaming one, which
// must agree.
void expectSameAsTree(const QString& xml, const QString& type = QString()) {
  QDomDocument d;
  ASSERT_TRUE(ParseXmlText(xml, d)) << xml.toStdString();
  auto tree = fresh(type);
  tree->LoadFromXNode(d.documentElement());
  auto stream = fresh(type);
  QString why;
  ASSERT_TRUE(stream->LoadFromXML(xml, &why)) << why.toStdString();
  EXPECT_EQ(snapshot(*stream), snapshot(*tree)) << xml.toStdString();
}

QString markup(const QDomElement& e, int indent) {
  QString out;
  QTextStream ts(&out);
  e.save(ts, indent);
  ts.flush();
  return out;
}

// Every field of the definition fixtures, written without and with layout
// whitespace, reads the same from its text as from the tree.
TEST(DocFieldStream, EveryFixtureFieldReadsAsFromTheTree) {
  int fields = 0;
  for (const char* name : {"definition.xml", "form_fields.xml"}) {
    QFile file(QStringLiteral(QORP_TEST_DATA "/documents/fields/") + QLatin1String(name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    QDomDocument doc;
    ASSERT_TRUE(ParseXmlBytes(file.readAll(), doc));
    const QDomElement list = doc.documentElement().firstChildElement(QStringLiteral("Fields"));
    for (QDomElement f = list.firstChildElement(QStringLiteral("Field")); !f.isNull();
         f = f.nextSiblingElement(QStringLiteral("Field"))) {
      ++fields;
      for (int indent : {-1, 2}) {
        SCOPED_TRACE(f.firstChildElement(QStringLiteral("Name")).text().toStdString());
        expectSameAsTree(markup(f, indent));
        expectSameAsTree(markup(f, indent), QStringLiteral("CB"));  // a type already set and kept
      }
    }
  }
  EXPECT_GE(fields, 30);
}

// The places where the two readers could part: what counts as a child,
// which of several counts, and what an element's text is.
TEST(DocFieldStream, EdgesOfTheFormatReadAsFromTheTree) {
  const char* const cases[] = {
      // a child's text includes its descendants'; spaces alone are no text
      "<Field Type=\"CB\"><Name>A<b>B</b>C</Name><Label>  </Label><DataSource>"
      "<Item Value=\"1\">Ro<i>m</i>a</Item><Item Value=\"2\">   </Item><Item Value=\"3\"> x </Item>"
      "</DataSource></Field>",
      // CDATA, character references, entities of XML
      "<Field Type=\"CB\"><Name><![CDATA[a<b]]></Name><Label>&amp;&#232;&lt;</Label><DataSource>"
      "<Item Value=\"&quot;\"><![CDATA[   ]]></Item></DataSource></Field>",
      // the first child of a name counts; a nested one does not
      "<Field Type=\"TXT\" Required=\"S\"><Label><Name>NESTED</Name></Label><Name>FIRST</Name>"
      "<Name>SECOND</Name><Size>7</Size><Size>8</Size></Field>",
      // only the first data source; items of a second are not read
      "<Field Type=\"CB\"><DataSource><Item Value=\"A\">a</Item></DataSource>"
      "<DataSource><Item Value=\"B\">b</Item></DataSource></Field>",
      // items are direct children of the data source
      "<Field Type=\"CHKL\"><DataSource><Gruppo><Item Value=\"A\">YQ==</Item></Gruppo>"
      "<Item Value=\"B\" Encoding=\"Base64\">Yg==</Item></DataSource></Field>",
      // an empty data source still makes the table; a type without one makes none
      "<Field Type=\"POP\"><DataSource/></Field>",
      "<Field Type=\"NUM\"><DataSource><Item Value=\"A\">a</Item></DataSource></Field>",
      "<Field><Name>SENZATIPO</Name><DataSource><Item Value=\"A\">a</Item></DataSource></Field>",
      // columns: only those of the first header, with a Type, their own children
      "<Field Type=\"TBL\"><DataSource><RowHeight>5</RowHeight><RowHeight>6</RowHeight>"
      "<ColHeader><Field Type=\"TXT\" Required=\"S\"><Name>C1</Name><Extra><Name>NO</Name></Extra>"
      "<Size>3</Size><MaxValue>2.5</MaxValue><DataSource>Tm90YQ==</DataSource></Field>"
      "<Field><Name>SENZATIPO</Name></Field><Colonna Type=\"NUM\"><Name>NO</Name></Colonna>"
      "<Field Type=\"NUM\"/></ColHeader><ColHeader><Field Type=\"TXT\"><Name>C9</Name></Field></ColHeader>"
      "</DataSource><Name>T</Name></Field>",
      // a fixed table's default rows: attributes, comments, CDATA, empty elements
      "<Field Type=\"TBL\"><DataSource><DocTemplate>e1xydGZ9</DocTemplate>"
      "<FieldValue FieldType=\"TBL\" FieldName=\"T\"><!-- righe -->\n  <ROWDATA>"
      "<COL ColFieldName=\"A\" ColFieldType=\"TXT\">uno &amp; due</COL><COL ColFieldName=\"B\"/>"
      "<COL><![CDATA[<x>]]></COL><?pi dati?></ROWDATA>\n</FieldValue>"
      "<FieldValue><ROWDATA/></FieldValue></DataSource></Field>",
  };
  for (const char* xml : cases) expectSameAsTree(str(xml));
}

// Blanks written as character references are values the author wrote, in
// both readers: a check box's checked value of one blank, a label of one
// tab, a choice described by one blank. Blanks written as they are, alone
// in an element, are layout and give the empty text.
TEST(DocFieldStream, BlanksWrittenAsReferencesAreValues) {
  const QString xml = str(
      "<Field Type=\"CB\"><Name>SCELTA</Name><Label>&#9;</Label><CheckedValue>&#32;</CheckedValue>"
      "<UnCheckedValue> &#32; </UnCheckedValue><Section>  </Section><DisplayFormat>\n</DisplayFormat>"
      "<ValueDefault>&#160;</ValueDefault><DataSource><Item Value=\"A\">&#32;</Item>"
      "<Item Value=\"B\">   </Item><Item Value=\"&#32;\">c</Item></DataSource></Field>");
  QDomDocument d;
  ASSERT_TRUE(ParseXmlText(xml, d));
  auto tree = fresh();
  tree->LoadFromXNode(d.documentElement());
  auto stream = fresh();
  ASSERT_TRUE(stream->LoadFromXML(xml));
  for (const TDocField* f : {tree.get(), stream.get()}) {
    SCOPED_TRACE(f == tree.get() ? "tree" : "one pass");
    EXPECT_EQ(f->FieldLabel(), "\t");
    EXPECT_EQ(f->CheckedValue(), " ");
    EXPECT_EQ(f->UnCheckedValue(), "   ");
    EXPECT_EQ(f->FieldSection(), "");
    EXPECT_EQ(f->FieldDisplayFormat(), "");
    EXPECT_EQ(f->FieldValueDefault(), QStringLiteral("\u00A0"));
    const db::MemTable* t = f->DataSourceDefs();
    ASSERT_TRUE(t);
    ASSERT_EQ(t->recordCount(), 3);
    const db::Field* value = t->field(QStringLiteral("Value"));
    const db::Field* descr = t->field(QStringLiteral("Description"));
    EXPECT_EQ(t->valueAt(0, descr).s, " ");
    EXPECT_EQ(t->valueAt(1, descr).s, "");
    EXPECT_EQ(t->valueAt(2, value).s, " ");
  }
  EXPECT_EQ(snapshot(*stream), snapshot(*tree));
}

// Some of the same worked out by hand, so that both readers are held to
// the format and not only to each other.
TEST(DocFieldStream, ValuesOfTheEdges) {
  auto f = fresh();
  ASSERT_TRUE(f->LoadFromXML(str(
      "<Field Type=\"CB\"><Name>A<b>B</b>C</Name><Label>  </Label><DataSource><Item Value=\"1\">Ro<i>m</i>a</Item>"
      "<Item Value=\"2\">   </Item><Item Value=\"3\"> x </Item></DataSource></Field>")));
  EXPECT_EQ(f->FieldName(), "ABC");
  EXPECT_EQ(f->FieldLabel(), "");
  const db::MemTable* t = f->DataSourceDefs();
  ASSERT_TRUE(t);
  ASSERT_EQ(t->recordCount(), 3);
  const db::Field* descr = t->field(QStringLiteral("Description"));
  EXPECT_EQ(t->valueAt(0, descr).s, "Roma");
  EXPECT_EQ(t->valueAt(1, descr).s, "");
  EXPECT_EQ(t->valueAt(2, descr).s, " x ");
  EXPECT_EQ(t->recNo(), 1);

  ASSERT_TRUE(f->LoadFromXML(str(
      "<Field Type=\"TXT\" Required=\"S\"><Label><Name>NESTED</Name></Label><Name>FIRST</Name>"
      "<Name>SECOND</Name><Size>7</Size><Size>8</Size></Field>")));
  EXPECT_EQ(f->FieldName(), "FIRST");
  EXPECT_EQ(f->FieldLabel(), "NESTED");
  EXPECT_EQ(f->Size(), 7);
  EXPECT_TRUE(f->Required());
  EXPECT_EQ(f->DataSourceDefs()->recordCount(), 3);  // no data source here: the choices stay

  auto tbl = fresh();
  ASSERT_TRUE(tbl->LoadFromXML(str(
      "<Field Type=\"TBL\"><DataSource><ColHeader><Field Type=\"TXT\" Required=\"S\"><Name>C1</Name>"
      "<Extra><Name>NO</Name></Extra><Size>3</Size><MaxValue>2.5</MaxValue><DataSource>Tm90YQ==</DataSource>"
      "</Field><Field><Name>SENZATIPO</Name></Field><Field Type=\"NUM\"/></ColHeader></DataSource></Field>")));
  const db::MemTable* c = tbl->DataSourceDefs();
  ASSERT_EQ(c->recordCount(), 2);
  EXPECT_EQ(c->valueAt(0, c->field(QStringLiteral("ColFieldName"))).s, "C1");
  EXPECT_EQ(c->valueAt(0, c->field(QStringLiteral("ColFieldSize"))).i, 3);
  EXPECT_EQ(c->valueAt(0, c->field(QStringLiteral("ColFieldMaxValue"))).d, 0);  // not an integer
  EXPECT_EQ(c->valueAt(0, c->field(QStringLiteral("ColFieldDataSource"))).s, "Nota");
  EXPECT_EQ(c->valueAt(0, c->field(QStringLiteral("ColFieldRequired"))).i, 1);
  EXPECT_EQ(c->valueAt(1, c->field(QStringLiteral("ColFieldType"))).s, "NUM");
  EXPECT_EQ(c->valueAt(1, c->field(QStringLiteral("ColFieldName"))).s, "");
}

// Refused or malformed text: the tree reader's reason, and the definition
// read before stays whole.
TEST(DocFieldStream, RefusedTextLeavesTheDefinition) {
  const QString deep = QString(QStringLiteral("<a>")).repeated(300) + QString(QStringLiteral("</a>")).repeated(300);
  const QString cases[] = {
      str("<Field Type=\"CB\"><Name>ROTTO</Name><DataSource><Item Value=\"Z\">z</Item></DataSource>"),
      str("<Field Type=\"CB\"><Name>ROTTO</Name><DataSource><Item Value=\"Z\">z</Itm></DataSource></Field>"),
      str("<!DOCTYPE Field [<!ENTITY e \"x\">]><Field Type=\"CB\"><Name>&e;</Name></Field>"),
      str("<Field Type=\"CB\"><Name>&nonesiste;</Name></Field>"),
      str("<Field Type=\"CB\"><Name>ROTTO</Name><DataSource>") + deep + str("</DataSource></Field>"),
      QString(),
  };
  auto f = fresh();
  ASSERT_TRUE(f->LoadFromXML(str("<Field Type=\"CB\"><Name>BUONO</Name><DataSource><Item Value=\"A\">a</Item>"
                                 "</DataSource></Field>")));
  const QStringList before = snapshot(*f);
  for (const QString& xml : cases) {
    QDomDocument d;
    QString treeWhy, why;
    ASSERT_FALSE(ParseXmlText(xml, d, &treeWhy)) << xml.toStdString();
    EXPECT_FALSE(f->LoadFromXML(xml, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(why, treeWhy);
    EXPECT_EQ(snapshot(*f), before) << xml.toStdString();
  }
}

// Loading many choices or columns announces the new rows once, whichever
// reader read them: a grid showing the table is not told about every row.
TEST(DocFieldStream, ManyRowsAreAnnouncedOnce) {
  QString choices = str("<Field Type=\"CB\"><DataSource>");
  QString columns = str("<Field Type=\"TBL\"><DataSource><ColHeader>");
  for (int i = 0; i < 2000; ++i) {
    choices += QStringLiteral("<Item Value=\"K%1\">Voce %1</Item>").arg(i);
    columns += QStringLiteral("<Field Type=\"NUM\"><Index>%1</Index><Name>C%1</Name></Field>").arg(i);
  }
  choices += str("</DataSource></Field>");
  columns += str("</ColHeader></DataSource></Field>");
  for (const QString& xml : {choices, columns}) {
    QDomDocument d;
    ASSERT_TRUE(ParseXmlText(xml, d));
    auto f = fresh();
    f->LoadFromXNode(d.documentElement());  // the table object is made once and kept
    ASSERT_EQ(f->DataSourceDefs()->recordCount(), 2000);
    int notices = 0;
    const quint64 changes = f->DataSourceDefs()->changeCount();
    const int id = f->DataSourceDefs()->addListener([&](db::DataSet::Change, int) { ++notices; });
    f->LoadFromXNode(d.documentElement());
    ASSERT_EQ(f->DataSourceDefs()->recordCount(), 2000);
    EXPECT_LE(notices, 10);
    EXPECT_LE(f->DataSourceDefs()->changeCount() - changes, 10u);
    notices = 0;
    ASSERT_TRUE(f->LoadFromXML(xml));
    ASSERT_EQ(f->DataSourceDefs()->recordCount(), 2000);
    EXPECT_LE(notices, 10);
    f->DataSourceDefs()->removeListener(id);
  }
}

}  // namespace

namespace {

// What the tree gives for a definition file, as the tree readers of the
// program took it: the document element, the first child of each name, the
// `Field` children of the first `Fields`.
struct TreeDefinition {
  bool ok = false, isDoc = false, hasFields = false;
  QString why;
  QHash<QString, QString> texts;
  std::vector<QStringList> fields;
};

const QStringList kDefinitionTexts = {QStringLiteral("DocTitolo"), QStringLiteral("DocSubTitolo"),
                                      QStringLiteral("DocID"), QStringLiteral("FieldsIfCond"),
                                      QStringLiteral("DocData")};

TreeDefinition treeDefinition(const QByteArray& bytes) {
  TreeDefinition out;
  QDomDocument doc;
  out.ok = ParseXmlBytes(bytes, doc, &out.why);
  const QDomElement root = doc.documentElement();
  out.isDoc = out.ok && root.tagName() == QLatin1String("Doc");
  if (!out.isDoc) return out;
  for (const QString& name : kDefinitionTexts) {
    const QDomElement e = root.firstChildElement(name);
    if (!e.isNull()) out.texts.insert(name, e.text());
  }
  const QDomElement fields = root.firstChildElement(QStringLiteral("Fields"));
  out.hasFields = !fields.isNull();
  for (QDomElement f = fields.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
    if (f.tagName() != QLatin1String("Field")) continue;
    auto def = fresh();
    def->LoadFromXNode(f);
    out.fields.push_back(snapshot(*def));
  }
  return out;
}

// The definition read in one pass, held to the tree's reading.
void expectDefinitionAsTree(const QByteArray& bytes) {
  const TreeDefinition tree = treeDefinition(bytes);
  QBuffer buffer;
  buffer.setData(bytes);
  ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
  TDocDefinitionXml def;
  QString why;
  EXPECT_EQ(ReadDocDefinitionXml(buffer, kDefinitionTexts, true, def, &why), tree.ok);
  EXPECT_EQ(why, tree.why);
  EXPECT_EQ(def.IsDoc, tree.isDoc);
  EXPECT_EQ(def.HasFields, tree.hasFields);
  EXPECT_EQ(def.Texts, tree.texts);
  std::vector<QStringList> fields;
  for (const auto& f : def.Fields) fields.push_back(snapshot(*f));
  EXPECT_EQ(fields, tree.fields);
}

QByteArray fixtureBytes(const QString& path) {
  QFile file(QStringLiteral(QORP_TEST_DATA "/documents/") + path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

}  // namespace

// Definition files read in one pass, as the form and the merger read them:
// every fixture as its tree gives it, broken ones refused with the same reason.
TEST(DocFieldStream, DefinitionFilesReadAsFromTheTree) {
  for (const char* name : {"fields/definition.xml", "fields/form_fields.xml", "formdoc/broken.xml",
                           "formdoc/brokenif.xml", "formdoc/decisions.xml", "formdoc/firstempty.xml",
                           "formdoc/ifblocks.xml", "formdoc/layout.xml", "formdoc/nosection.xml",
                           "formdoc/otherroot.xml", "formdoc/steps.xml", "formdoc/titlesection.xml"}) {
    SCOPED_TRACE(name);
    expectDefinitionAsTree(fixtureBytes(QLatin1String(name)));
  }
}

// The places where the two readings of a definition file could part.
TEST(DocFieldStream, EdgesOfTheDefinitionFileReadAsFromTheTree) {
  const char* const cases[] = {
      // the first child of a name counts, its text with its descendants' and
      // without spaces alone; CDATA is text
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Doc>\n  <DocTitolo>Tito<b>lo</b>  <![CDATA[ & ]]>\xE8</DocTitolo>\n"
      "  <DocTitolo>Secondo</DocTitolo><DocID>12</DocID><DocSubTitolo/>\n</Doc>\n",
      // the fields of the first Fields only, its direct Field children only;
      // a Field elsewhere is no definition
      "<Doc><Field Type=\"TXT\"><Name>FUORI</Name></Field><Fields>\n"
      "  <Field Type=\"NUM\"><Name>A</Name><Section>S1</Section></Field>\n"
      "  <Gruppo><Field Type=\"TXT\"><Name>ANNIDATO</Name></Field></Gruppo>\n"
      "  <FIELD Type=\"TXT\"><Name>MAIUSCOLO</Name></FIELD>\n"
      "  <Field Type=\"CB\"><Name>B</Name><DataSource><Item Value=\"1\">uno</Item></DataSource></Field>\n"
      "</Fields><Fields><Field Type=\"TXT\"><Name>SECONDO</Name></Field></Fields></Doc>",
      // a Fields inside a text child, an empty Fields
      "<Doc><DocTitolo>T<Fields><Field><Name>NO</Name></Field></Fields></DocTitolo><Fields/></Doc>",
      // another document element: nothing, but read to the end
      "<Documento><Fields><Field Type=\"TXT\"><Name>NO</Name></Field></Fields></Documento>",
      // broken after the fields: nothing at all
      "<Doc><Fields><Field Type=\"TXT\"><Name>A</Name></Field></Fields><DocTitolo>x</Doc>",
      "<Doc><Fields><Field Type=\"TXT\"><Name>A</Name></Field></Fields></Doc><Doc/>",
      "<!DOCTYPE Doc><Doc/>",
      "",
  };
  for (const char* xml : cases) {
    SCOPED_TRACE(xml);
    expectDefinitionAsTree(QByteArray(xml));
  }
}

// The same worked out by hand, through the form's document model.
TEST(DocFieldStream, TheFormReadsItsDefinitionInOnePass) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString name = dir.filePath(QStringLiteral("def.xml"));
  QFile file(name);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("<Doc><DocTitolo>Tito<b>lo</b>  </DocTitolo><DocTitolo>Secondo</DocTitolo><DocID>12</DocID><Fields>\n"
             "  <Field Type=\"NUM\"><Name>A</Name><Section>S1</Section></Field>\n"
             "  <Gruppo><Field Type=\"TXT\"><Name>ANNIDATO</Name></Field></Gruppo>\n"
             "  <Field Type=\"CB\"><Name>B</Name><DataSource><Item Value=\"1\">uno</Item></DataSource></Field>\n"
             "</Fields><Fields><Field Type=\"TXT\"><Name>SECONDO</Name></Field></Fields></Doc>");
  file.close();
  TFormDocModel model;
  ASSERT_TRUE(model.LoadFieldDefsFromXMLFile(name)) << model.LoadError().toStdString();
  EXPECT_EQ(model.DocTitle(), "Titolo");
  EXPECT_EQ(model.DocID(), 12);
  ASSERT_EQ(model.FieldDefsList().size(), 2u);
  EXPECT_EQ(model.FieldDefsList()[0]->FieldName(), "A");
  EXPECT_TRUE(model.FieldDefsList()[0]->IsNumber());
  EXPECT_EQ(model.FieldDefsList()[0]->parent(), &model);
  EXPECT_EQ(model.FieldDefsList()[1]->FieldName(), "B");
  ASSERT_NE(model.FieldDefsList()[1]->DataSourceDefs(), nullptr);
  EXPECT_EQ(model.FieldDefsList()[1]->DataSourceDefs()->recordCount(), 1);
  ASSERT_EQ(model.SectionList().size(), 1u);
}
