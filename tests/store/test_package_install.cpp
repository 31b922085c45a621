// Installation of a package into NODI and PROC_VER_ALLEGATI: the tree with
// its parents and decoded texts, the stored files, the trigger-field text,
// and every refusal leaving no row behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>

#include <memory>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/Base64.h"
#include "platform/FilePaths.h"
#include "platform/XmlValues.h"
#include "platform/db/FbQuery.h"
#include "store/PackageInstaller.h"
#include "store/StoreTestSupport.h"
#include "test_package_zip.h"

namespace {

// The unpacked package: proc.xml together with the docs, defs and allegati files that it names.
const QString kFixture = QStringLiteral(QORP_TEST_DATA "/packages/basic");
// A well-formed 16-character transaction number, used unless a test gives another.
const QString kTransNo = QStringLiteral("0123456789ABCDEF");

// Empty when the file cannot be opened; SetUp asserts that proc.xml is not empty to catch that.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Base64 of a text as the packages carry it (1252 bytes).
QByteArray b64(const QString& text) { return EncodeString(text).toLatin1(); }

// One NODI row with the columns the tests check; docNull and xdocNull tell a NULL blob from an
// empty one.
struct NodeRow {
  int nodoId, parentId, procId, procVerId, wNodoId, wRefNodoId, wOrd, wDocId;
  QString transNo, titolo, trigger, skip, ifCond, fileNome, info;
  QByteArray doc, xdoc;
  bool docNull, xdocNull;
};

// One PROC_VER_ALLEGATI row; dataNull marks an attachment stored without its file.
struct AttachRow {
  int procVerId;
  QString transNo, nomeFile, descrizione;
  QByteArray data;
  bool dataNull;
};

// Each test gets a store environment with an open database and a package folder in the temporary
// area. install() zips the fixture with a chosen proc.xml, unpacks it and installs it, while
// nodes(), attachments() and countAll() read what reached the database.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.isOpen());
    procXml = readFile(kFixture + QStringLiteral("/proc.xml"));
    ASSERT_FALSE(procXml.isEmpty());
    // The package folder supplies the zip file name and the folder to extract into; if it cannot
    // be made the test stops here with its error text.
    folder = std::make_unique<TPackageFolder>(AppSettings.Dir.TempDir);
    ASSERT_TRUE(folder->IsValid()) << folder->ErrorText().toStdString();
    zipName = folder->ZipFileName();
    tempDir = folder->ExtractDir();
  }

  // Zips the fixture (proc.xml replaced by the given bytes), extracts it
  // and installs it.
  bool install(const QByteArray& procBytes, QString& trigger, const QString& transNo = kTransNo,
               const std::vector<ZipItem>& extra = {}) {
    // Every fixture file goes into the archive under its path relative to the fixture, with
    // proc.xml swapped for the given bytes; the extra items come after, so an extra can supply a
    // file the fixture lacks.
    std::vector<ZipItem> items;
    QDirIterator it(kFixture, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString name = QDir(kFixture).relativeFilePath(path);
      items.push_back({name, name == u"proc.xml" ? procBytes : readFile(path)});
    }
    items.insert(items.end(), extra.begin(), extra.end());
    EXPECT_TRUE(WriteTestZip(zipName, items));
    // Clearing the extract folder first stops files left by an earlier install in the same test
    // from answering names in this one.
    QDir(tempDir).removeRecursively();
    PackageInstaller installer(env.dm());
    EXPECT_TRUE(installer.UnZip(zipName, tempDir));
    // ProdID and ProcVerID come out as PROC_ID and PROC_VER_ID on every row, and TransNo as the
    // transaction number, as the checks expect.
    TContextDataImport ctx;
    ctx.ProdID = 5;
    ctx.ProcVerID = 7;
    ctx.TransNo = transNo;
    ctx.TempDir = tempDir;
    // Preset to a non-empty value so that a refused install is seen to clear it.
    trigger = QStringLiteral("stale");
    const bool ok = installer.BuildProcFromDir(ctx, trigger);
    // Kept whether or not the install succeeded: it must be empty on success and name the cause on
    // refusal.
    message = installer.LastMessage();
    return ok;
  }

  // The rows of one purchase, ordered by NODO_ID, which the first test shows to follow insertion
  // order.
  std::vector<NodeRow> nodes(const QString& transNo = kTransNo) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("select * from NODI where W_TRANSACTION_NUM=:T order by NODO_ID"));
    q.setText(QStringLiteral("T"), transNo);
    std::vector<NodeRow> rows;
    for (q.open(); !q.eof(); q.next())
      rows.push_back({q.asInteger("NODO_ID"), q.asInteger("PARENT_ID"), q.asInteger("PROC_ID"),
                      q.asInteger("PROC_VER_ID"), q.asInteger("W_NODO_ID"), q.asInteger("W_REFNODO_ID"),
                      q.asInteger("W_ORD"), q.asInteger("W_DOC_ID"), q.asString("W_TRANSACTION_NUM"),
                      q.asString("W_TITOLO"), q.asString("W_TRIGGER"), q.asString("W_SKIP"), q.asString("W_IF_COND"),
                      q.asString("W_FILE_NOME"), q.asString("W_INFO_COMPILAZIONE"), q.asBytes("W_DOC"),
                      q.asBytes("W_XDOC"), q.isNull("W_DOC"), q.isNull("W_XDOC")});
    return rows;
  }

  // The attachments of one purchase in the order their ids were given.
  std::vector<AttachRow> attachments(const QString& transNo = kTransNo) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("select * from PROC_VER_ALLEGATI where TRANSACTION_NUM=:T order by PROC_VER_ALLEGATO_ID"));
    q.setText(QStringLiteral("T"), transNo);
    std::vector<AttachRow> rows;
    for (q.open(); !q.eof(); q.next())
      rows.push_back({q.asInteger("PROC_VER_ID"), q.asString("TRANSACTION_NUM"), q.asString("NOME_FILE"),
                      q.asString("DESCRIZIONE"), q.asBytes("DATA_FILE"), q.isNull("DATA_FILE")});
    return rows;
  }

  // The table name is pasted into the SQL, so callers pass fixed table names only.
  int countAll(const char* table) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("select count(*) as N from ") + QString::fromLatin1(table));
    q.open();
    return q.asInteger("N");
  }

  // The fixture's proc.xml with one piece replaced (which must be there).
  QByteArray mutated(const QByteArray& from, const QByteArray& to) {
    EXPECT_TRUE(procXml.contains(from)) << from.toStdString();
    // QByteArray::replace changes the array in place, so working on a copy keeps procXml intact
    // for the next case.
    QByteArray copy = procXml;
    return copy.replace(from, to);
  }

  // Declared first, so it is built before the package folder and destroyed after it; SetUp asserts
  // that its database is open.
  storetest::StoreEnv env;
  std::unique_ptr<TPackageFolder> folder;
  QByteArray procXml;
  QString zipName, tempDir, message;
};

}  // namespace

// Five nodes are inserted depth first. Each PARENT_ID is the NODO_ID given to the parent's row,
// while the package's own ids go to W_NODO_ID, W_REFNODO_ID and W_DOC_ID.
TEST_F(InstallTest, InstallsTheTreeDepthFirstWithParentsAndDecodedTexts) {
  QString trigger;
  ASSERT_TRUE(install(procXml, trigger)) << message.toStdString();
  EXPECT_TRUE(message.isEmpty());

  const std::vector<NodeRow> rows = nodes();
  ASSERT_EQ(rows.size(), 5u);
  // Depth first: 10, its child 11, 11's child 12, then 10's second child 13, then 20.
  const int expectedWNodo[] = {10, 11, 12, 13, 20};
  // Parents are the NODO_IDs generated for rows 0 and 1, not package ids, and top-level nodes get
  // 0.
  const int expectedParent[] = {0, rows[0].nodoId, rows[1].nodoId, rows[0].nodoId, 0};
  const int expectedOrd[] = {1, 1, 0, 2, 2};  // 12 has no ORD
  const int expectedRef[] = {0, 10, 0, 0, 0};
  const int expectedDocId[] = {100, 101, 102, 0, 0};
  const QString expectedTitle[] = {QStringLiteral("Domanda iniziale"), QStringLiteral("Perch\u00E9 il ricorso"),
                                   QStringLiteral("Terzo livello"), QStringLiteral("Integrazione"),
                                   QStringLiteral("Chiusura")};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].wNodoId, expectedWNodo[i]);
    EXPECT_EQ(rows[i].parentId, expectedParent[i]);
    EXPECT_EQ(rows[i].wOrd, expectedOrd[i]);
    EXPECT_EQ(rows[i].wRefNodoId, expectedRef[i]);
    EXPECT_EQ(rows[i].wDocId, expectedDocId[i]);
    EXPECT_EQ(rows[i].titolo, expectedTitle[i]);
    EXPECT_EQ(rows[i].procId, 5);
    EXPECT_EQ(rows[i].procVerId, 7);
    EXPECT_EQ(rows[i].transNo, kTransNo);
    // Ids rise in insertion order, which the depth-first order of the rows relies on.
    if (i > 0) {
      EXPECT_GT(rows[i].nodoId, rows[i - 1].nodoId);
    }
  }
  // Texts of the first node.
  EXPECT_EQ(rows[0].trigger, QStringLiteral("TIPO = 1"));
  EXPECT_EQ(rows[0].skip, QStringLiteral("TIPO = 2"));
  EXPECT_EQ(rows[0].ifCond, QString());
  EXPECT_EQ(rows[0].fileNome, QStringLiteral("Domanda.rtf"));
  EXPECT_EQ(rows[0].info, QStringLiteral("Compilare con cura"));
  EXPECT_EQ(rows[3].ifCond, QStringLiteral("X > 1"));
  // Defaults of the node without attributes.
  EXPECT_EQ(rows[4].trigger, QString());
  EXPECT_EQ(rows[4].fileNome, QString());
  EXPECT_EQ(rows[4].info, QString());

  // Files: "\" as separator, letter case ignored, missing files leave the column empty.
  EXPECT_EQ(rows[0].doc, readFile(kFixture + "/docs/Doc1.rtf"));
  EXPECT_EQ(rows[0].xdoc, readFile(kFixture + "/defs/def1.xml"));
  EXPECT_EQ(rows[1].doc, readFile(kFixture + "/docs/doc2.rtf"));  // named "DOCS/doc2.RTF"
  EXPECT_EQ(rows[1].xdoc, readFile(kFixture + "/defs/def2.xml"));
  EXPECT_FALSE(rows[0].doc.isEmpty());
  EXPECT_TRUE(rows[2].docNull);  // "docs/mancante.rtf" is not in the package
  EXPECT_TRUE(rows[2].xdocNull);
  EXPECT_TRUE(rows[4].docNull);

  // Attachments keep their listed order, and the one whose file is absent still gets a row, with
  // NULL data.
  const std::vector<AttachRow> att = attachments();
  ASSERT_EQ(att.size(), 3u);
  EXPECT_EQ(att[0].nomeFile, QStringLiteral("Modulo domanda.pdf"));
  EXPECT_EQ(att[0].descrizione, QStringLiteral("Modulo da firmare e restituire"));
  EXPECT_EQ(att[0].data, readFile(kFixture + "/allegati/Modulo.pdf"));
  EXPECT_EQ(att[1].nomeFile, QStringLiteral("Guida \u00E8 breve.txt"));
  EXPECT_EQ(att[1].descrizione, QString());
  EXPECT_EQ(att[1].data, readFile(kFixture + "/allegati/Guida.txt"));  // "allegati\Guida.txt"
  EXPECT_EQ(att[2].nomeFile, QStringLiteral("Assente.doc"));
  EXPECT_TRUE(att[2].dataNull);
  for (const AttachRow& a : att) {
    EXPECT_EQ(a.procVerId, 7);
    EXPECT_EQ(a.transNo, kTransNo);
  }

  // The trigger fields are stored as an XML document of their own: a Latin-1 declaration, a bare
  // CR, then the element on one line.
  EXPECT_EQ(trigger, QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r"
                                    "<TRIGGER_FIELDS><Field Type=\"NUM\"><Name>TIPO</Name>"
                                    "<Caption>Tipo di ricorso (1 o 2)</Caption></Field>"
                                    "<Field Type=\"TXT\"><Name>NOTE</Name></Field></TRIGGER_FIELDS>"));

  // The data module's datasets are left as they were.
  EXPECT_EQ(env.dm().IBttNodeSync.selectSql(), QStringLiteral("select * from NODI"));
  EXPECT_EQ(env.dm().IBttProcVerAllegatiSync.selectSql(), QStringLiteral("select * from PROC_VER_ALLEGATI"));

  // Committed: a rollback afterwards keeps the package.
  env.dm().Database.rollbackRetaining();
  EXPECT_EQ(nodes().size(), 5u);
  EXPECT_EQ(attachments().size(), 3u);
}

// The same package under two transaction numbers gives two full sets of rows, ten nodes in all.
TEST_F(InstallTest, EveryPurchaseKeepsItsOwnCopy) {
  QString trigger;
  ASSERT_TRUE(install(procXml, trigger, QStringLiteral("AAAAAAAAAAAAAAAA"))) << message.toStdString();
  ASSERT_TRUE(install(procXml, trigger, QStringLiteral("BBBBBBBBBBBBBBBB"))) << message.toStdString();
  EXPECT_EQ(nodes(QStringLiteral("AAAAAAAAAAAAAAAA")).size(), 5u);
  EXPECT_EQ(nodes(QStringLiteral("BBBBBBBBBBBBBBBB")).size(), 5u);
  EXPECT_EQ(attachments(QStringLiteral("BBBBBBBBBBBBBBBB")).size(), 3u);
  EXPECT_EQ(countAll("NODI"), 10);
}

// Inputs at the edge of what is accepted: no attachment list, dates that are empty or too short to
// read, texts exactly at the column lengths, and a path with .. that stays inside the package.
TEST_F(InstallTest, PackageWithoutAttachmentsAndAcceptedBoundaries) {
  // Cuts the whole ALLEGATI element, from its opening tag to the end of its closing tag.
  const QByteArray noAttachments = [&] {
    QByteArray x = procXml;
    const qsizetype from = x.indexOf("<ALLEGATI>");
    const qsizetype to = x.indexOf("</ALLEGATI>") + qsizetype(strlen("</ALLEGATI>"));
    return x.remove(from, to - from);
  }();
  struct Case {
    const char* what;
    QByteArray xml;
    size_t attachments;
  } cases[] = {
      {"no ALLEGATI", noAttachments, 0},
      {"date of 8 characters reads as no date", mutated("DATA=\"2024-05-10\"", "DATA=\"2024-5-1\""), 3},
      {"empty date", mutated("DATA=\"2024-05-10\"", "DATA=\"\""), 3},
      {"128 characters fit W_INFO_COMPILAZIONE",
       mutated("INFO_COMPILAZIONE=\"" + b64(QStringLiteral("Compilare con cura")),
               "INFO_COMPILAZIONE=\"" + b64(QString(128, u'a'))),
       3},
      {"256 characters fit NOME_FILE",
       mutated(b64(QStringLiteral("Assente.doc")), b64(QString(256, u'n'))), 3},
      {"name that stays inside", mutated("FILE_XML=\"defs/def2.xml\"", "FILE_XML=\"docs/../defs/def2.xml\""), 3},
  };
  // Each case gets its own transaction number, T1, T2 and so on, so earlier cases' rows do not
  // enter the counts.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString trans = QStringLiteral("T%1").arg(++n);
    QString trigger;
    ASSERT_TRUE(install(c.xml, trigger, trans)) << message.toStdString();
    EXPECT_EQ(nodes(trans).size(), 5u);
    EXPECT_EQ(attachments(trans).size(), c.attachments);
    EXPECT_TRUE(trigger.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r<TRIGGER_FIELDS>")));
  }
}

// Each case changes one thing in proc.xml. The install must fail with a message naming the field
// or element, return an empty trigger text, leave NODI and PROC_VER_ALLEGATI empty, and leave the
// file beside the package folder untouched.
TEST_F(InstallTest, RefusedPackagesWriteNoRow) {
  // A file next to the package folder that a name could try to reach.
  ASSERT_TRUE(WriteFileBytes(AppSettings.Dir.TempDir + "secret.txt", "secret"));
  // Base64 of a 1025-character title, for the case where W_TITOLO is too long.
  const QByteArray long1025 = b64(QString(1025, u't'));
  struct Case {
    const char* what;
    QByteArray xml;
    const char* messagePart;
  } cases[] = {
      {"FILE_DOC with ..", mutated("FILE_DOC=\"docs\\Doc1.rtf\"", "FILE_DOC=\"..\\secret.txt\""), "FILE_DOC"},
      {"FILE_XML escaping", mutated("FILE_XML=\"defs/def2.xml\"", "FILE_XML=\"docs/../../secret.txt\""), "FILE_XML"},
      {"FILE_XML absolute", mutated("FILE_XML=\"defs/def1.xml\"", "FILE_XML=\"/etc/hostname\""), "FILE_XML"},
      {"FILE_ALL after all nodes", mutated("FILE_ALL=\"allegati/assente.doc\"", "FILE_ALL=\"C:\\secret.txt\""),
       "FILE_ALL"},
      {"missing TRIGGER_FIELDS", mutated("<TRIGGER_FIELDS>", "<TRIGGER_FIELDZ>").replace("</TRIGGER_FIELDS>", "</TRIGGER_FIELDZ>"),
       "TRIGGER_FIELDS"},
      {"PROC ID not a number", mutated("ID=\"501\"", "ID=\"5O1\""), "ID dell'elemento PROC"},
      {"PROC ID in hexadecimal", mutated("ID=\"501\"", "ID=\"$1F5\""), "ID dell'elemento PROC"},
      {"VERSIONE ID empty", mutated("ID=\"77\"", "ID=\"\""), "ID dell'elemento VERSIONE"},
      {"VERSIONE ID missing", mutated(" ID=\"77\"", ""), "ID dell'elemento VERSIONE"},
      {"date that does not exist", mutated("DATA=\"2024-05-10\"", "DATA=\"2023-02-29\""), "DATA"},
      {"date with letters", mutated("DATA=\"2024-05-10\"", "DATA=\"2024-O5-10\""), "DATA"},
      {"DATA missing", mutated(" DATA=\"2024-05-10\"", ""), "DATA"},
      {"VER missing", mutated(" VER=\"1.2\"", ""), "VER"},
      {"CODICE missing", mutated(" CODICE=\"P001\"", ""), "CODICE"},
      {"TITOLO of PROC missing", mutated("<TITOLO>", "<TITOLX>").replace("</TITOLO>", "</TITOLX>"), "TITOLO"},
      {"VERSIONE missing", mutated("<VERSIONE ", "<VERSION "), "VERSIONE"},
      {"TREENODES missing", mutated("TREENODES>", "TREENODEZ>").replace("TREENODES>", "TREENODEZ>"), "TREENODES"},
      {"root not PROC", mutated("<PROC ", "<proc ").replace("</PROC>", "</proc>"), "PROC"},
      {"malformed XML", mutated("</TREENODES>", "</TREENODE>"), "XML"},
      {"title of the third node too long", mutated(b64(QStringLiteral("Terzo livello")), long1025), "W_TITOLO"},
      {"note of the fourth node too long",
       mutated("IF_COND=\"" + b64(QStringLiteral("X > 1")) + "\"",
               "IF_COND=\"" + b64(QStringLiteral("X > 1")) + "\" INFO_COMPILAZIONE=\"" + b64(QString(129, u'a')) + "\""),
       "INFO_COMPILAZIONE"},
      {"attachment name too long", mutated(b64(QStringLiteral("Assente.doc")), b64(QString(257, u'n'))), "FILE_NOME"},
      {"attachment description too long",
       mutated(b64(QStringLiteral("Modulo da firmare e restituire")), b64(QString(257, u'd'))), "Descrizione"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QString trigger;
    EXPECT_FALSE(install(c.xml, trigger));
    EXPECT_TRUE(trigger.isEmpty());
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.messagePart))) << message.toStdString();
    // Rows written for nodes before the refused part, as in the attachment case checked after
    // every node, must be gone too.
    EXPECT_EQ(countAll("NODI"), 0);
    EXPECT_EQ(countAll("PROC_VER_ALLEGATI"), 0);
    EXPECT_EQ(readFile(AppSettings.Dir.TempDir + "secret.txt"), QByteArray("secret"));
  }
  // Refusals are reported only through LastMessage; the installer raises no message box itself.
  EXPECT_TRUE(env.boxes.boxes().isEmpty());  // the installer itself shows nothing
}

TEST_F(InstallTest, MissingProcXmlAndOverLongTransactionNumber) {
  QString trigger;
  // A 65-character transaction number is refused before any row is written.
  EXPECT_FALSE(install(procXml, trigger, QString(65, u'9')));
  EXPECT_TRUE(message.contains(QStringLiteral("transazione"))) << message.toStdString();
  EXPECT_EQ(countAll("NODI"), 0);

  // Called directly, BuildProcFromDir fails on a folder with no proc.xml, naming the file, and it
  // also fails on an empty folder path.
  PackageInstaller installer(env.dm());
  TContextDataImport ctx;
  ctx.TransNo = kTransNo;
  ctx.TempDir = AppSettings.Dir.TempDir + QStringLiteral("nothing/");
  EXPECT_FALSE(installer.BuildProcFromDir(ctx, trigger));
  EXPECT_TRUE(installer.LastMessage().contains(QStringLiteral("proc.xml")));
  ctx.TempDir.clear();
  EXPECT_FALSE(installer.BuildProcFromDir(ctx, trigger));
}

TEST_F(InstallTest, FailedInstallKeepsEarlierPendingWork) {
  // Work posted before the installation is committed first, so the
  // installation's rollback takes back only the package.
  db::FbQuery q(env.dm().Database);
  // An uncommitted PROC row stands for work pending before the install.
  q.setSql(QStringLiteral("insert into PROC (PROC_ID, SYNC, W_CODICE) values (900, 'S', 'PENDING')"));
  q.execute();
  QString trigger;
  EXPECT_FALSE(install(mutated("FILE_ALL=\"allegati/assente.doc\"", "FILE_ALL=\"../secret.txt\""), trigger));
  // After the failed install and a further rollback the pending row is still there and no node
  // remains.
  env.dm().Database.rollbackRetaining();
  EXPECT_EQ(countAll("PROC"), 1);
  EXPECT_EQ(countAll("NODI"), 0);
}

TEST_F(InstallTest, TooDeepTreeIsRefused) {
  QByteArray deep;
  // Three hundred nested N elements inside TREENODES, past the 256-level nesting limit, so nothing
  // may be written.
  for (int i = 0; i < 300; ++i) deep += "<N NODO_ID=\"" + QByteArray::number(i) + "\">";
  for (int i = 0; i < 300; ++i) deep += "</N>";
  QString trigger;
  EXPECT_FALSE(install(mutated("<TREENODES>", "<TREENODES>" + deep), trigger));
  EXPECT_EQ(countAll("NODI"), 0);
}

// Every file below root (folders too), relative, sorted, with its size.
QStringList treeWithSizes(const QString& root) {
  QStringList out;
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    out.append(QDir(root).relativeFilePath(path) + u' ' + QString::number(QFileInfo(path).isDir() ? 0 : QFileInfo(path).size()));
  }
  out.sort();
  return out;
}

// A procedure whose code names the program's own database folder, with
// entries named like the database file: the package lands in a private
// folder of its own, the user's database stays the one that is open, and
// nothing of the package remains anywhere once the install is over.
TEST_F(InstallTest, PackageNamedAfterTheDatabaseNeverTouchesIt) {
  // The archive carries decoys named like the database and the settings file, and the procedure
  // code names the database folder. Snapshots of the work folder taken before and after show that
  // nothing but the database file changed.
  const QString work = AppSettings.Dir.WorkDir;
  const QString database = work + QStringLiteral("Database/QORP.FDB");
  ASSERT_TRUE(QFileInfo::exists(database));
  const QByteArray fake = "not a database, but it would replace one";
  std::vector<ZipItem> items;
  QDirIterator it(kFixture, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = QDir(kFixture).relativeFilePath(path);
    items.push_back({name, name == u"proc.xml" ? mutated("CODICE=\"P001\"", "CODICE=\"Database\"") : readFile(path)});
  }
  items.push_back({QStringLiteral("QORP.FDB"), fake});
  items.push_back({QStringLiteral("Database/QORP.FDB"), fake});
  items.push_back({QStringLiteral("qorp.ini"), "[USER_SETTINGS]\nUSERNAME=intruso\n"});
  // The archive is downloaded where the code would put it.
  const QString archive = work + QStringLiteral("LocalTempDir/Database.zip");
  ASSERT_TRUE(WriteTestZip(archive, items));
  // Dropping the fixture's package folder before the first snapshot keeps it out of both
  // snapshots.
  folder.reset();
  const QStringList before = treeWithSizes(work);

  PackageInstaller installer(env.dm());
  TContextDataImport ctx;
  ctx.ProdID = 5;
  ctx.ProcVerID = 7;
  ctx.TransNo = kTransNo;
  ctx.TempDir = work + QStringLiteral("Database/");  // ignored: the package gets its own folder
  QString trigger;
  ASSERT_TRUE(installer.InstallPackage(archive, AppSettings.Dir.TempDir, ctx, trigger))
      << installer.LastMessage().toStdString();
  EXPECT_EQ(nodes().size(), 5u);
  EXPECT_TRUE(env.dm().Database.isOpen());
  // The start of the real database file is not the decoy's bytes.
  EXPECT_NE(readFile(database).left(fake.size()), fake);
  // The database file grew with the rows; every other file and folder is as
  // it was, and the private folder is gone.
  QStringList after = treeWithSizes(work);
  // The database file's entry is left out of both lists because its size grows with the new rows.
  const auto withoutDatabase = [](QStringList l) {
    l.erase(std::remove_if(l.begin(), l.end(), [](const QString& e) { return e.startsWith("Database/QORP.FDB "); }),
            l.end());
    return l;
  };
  EXPECT_EQ(withoutDatabase(after), withoutDatabase(before));
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

// For each way an install can fail, the temporary area must afterwards look exactly as before and
// NODI must stay empty.
TEST_F(InstallTest, PrivateFolderIsRemovedOnEveryPath) {
  const QString area = AppSettings.Dir.TempDir;
  folder.reset();
  const QStringList before = treeWithSizes(area);
  // The archive lies in the work folder, outside the area being watched.
  const QString archive = AppSettings.Dir.WorkDir + QStringLiteral("P001.zip");
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    const char* messagePart;
  } cases[] = {
      {"refused archive", {{"proc.xml", procXml}, {"../x", "evil"}}, "nome non ammesso: ../x"},
      {"case twins", {{"proc.xml", procXml}, {"PROC.XML", procXml}}, "maiuscole e minuscole"},
      {"refused proc.xml", {{"proc.xml", mutated("<TREENODES>", "<TREENODEZ>")}}, "XML"},
      {"missing proc.xml", {{"other.xml", procXml}}, "proc.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteTestZip(archive, c.items));
    PackageInstaller installer(env.dm());
    TContextDataImport ctx;
    ctx.TransNo = kTransNo;
    QString trigger;
    EXPECT_FALSE(installer.InstallPackage(archive, area, ctx, trigger));
    EXPECT_TRUE(installer.LastMessage().contains(QString::fromUtf8(c.messagePart)))
        << installer.LastMessage().toStdString();
    EXPECT_EQ(treeWithSizes(area), before);
    EXPECT_EQ(countAll("NODI"), 0);
  }
  // A refused archive is told to the user with its cause; a refused
  // proc.xml is told by the purchase flow.
  ASSERT_EQ(env.boxes.boxes().size(), 2);
  // Two boxes in all; the first is the extraction error for the ../x entry, with its cause after a
  // bare CR.
  EXPECT_EQ(env.boxes.boxes()[0].text, QStringLiteral("Errore durante l'estrazione dei file.\rnome non ammesso: ../x"));
}

// A hostile proc.xml is refused at once, and the message names the limit.
TEST_F(InstallTest, HostileProcXmlIsRefusedQuickly) {
  // Builds a DOCTYPE of ten entity levels, each naming the one before ten times, so expanding the
  // last would give ten billion copies of the first entity's text.
  QByteArray laughs = "<!DOCTYPE PROC [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
  QByteArray previous = "a";
  for (int i = 1; i <= 10; ++i) {
    const QByteArray name = "e" + QByteArray::number(i);
    laughs += "<!ENTITY " + name + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&" + previous + ";";
    laughs += "\">";
    previous = name;
  }
  laughs += "]>";
  QByteArray nested;
  // A hundred thousand nested elements, far past the nesting limit.
  for (int i = 0; i < 100000; ++i) nested += "<N>";
  for (int i = 0; i < 100000; ++i) nested += "</N>";
  struct Case {
    const char* what;
    QByteArray xml;
    const char* limit;
  } cases[] = {
      {"entity expansion",
       mutated("<PROC ", laughs + "<PROC ").replace("<TITOLO>", "<TITOLO>&" + previous + ";"), "DOCTYPE"},
      {"external entity",
       mutated("<PROC ", "<!DOCTYPE PROC [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><PROC ")
           .replace("<TITOLO>", "<TITOLO>&x;"),
       "DOCTYPE"},
      {"deep nesting", mutated("<TREENODES>", "<TREENODES>" + nested), "annidamento oltre il limite di 256 livelli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QElapsedTimer t;
    t.start();
    QString trigger;
    EXPECT_FALSE(install(c.xml, trigger));
    EXPECT_LT(t.elapsed(), 5000);  // the parse alone stops within a second; the zip and DB add a little
    EXPECT_TRUE(message.contains(QString::fromUtf8(c.limit))) << message.toStdString();
    EXPECT_EQ(countAll("NODI"), 0);
  }
}

// A character outside Latin-1 becomes a numeric character reference, Latin-1 letters such as è
// stay as they are, & and < stay escaped, and an empty element keeps its short form.
TEST(TriggerFieldsTextTest, DeclarationCarriageReturnAndReferences) {
  QDomDocument doc;
  ASSERT_TRUE(ParseXmlBytes(QByteArray("<R><TRIGGER_FIELDS><Field Type=\"TXT\"><Name>A</Name>"
                                       "<Caption>\xE2\x82\xAC \xC3\xA8 &amp; &lt;</Caption><Empty/></Field>"
                                       "</TRIGGER_FIELDS></R>"),
                            doc));
  const QString text = TriggerFieldsText(doc.documentElement().firstChildElement(QStringLiteral("TRIGGER_FIELDS")));
  EXPECT_EQ(text, QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r"
                                 "<TRIGGER_FIELDS><Field Type=\"TXT\"><Name>A</Name>"
                                 "<Caption>&#8364; \u00E8 &amp; &lt;</Caption><Empty/></Field></TRIGGER_FIELDS>"));
}

namespace {

// The installation fixture with its database on a small file system of its
// own (made before the fixture's database).
struct DatabaseOnSmallDiskFirst {
  storetest::DatabaseOnSmallDisk small{"24m"};
};
// Base classes are built in the order they are listed, so the small file system exists before
// InstallTest's environment makes its database on it.
class InstallOnSmallDisk : public DatabaseOnSmallDiskFirst, public InstallTest {};

}  // namespace

// The disk is filled and then a package with an attachment of 3 MiB is installed. The message must
// have three CRLF-separated lines: the general error, the full disk with the database path, and
// the system's own text.
TEST_F(InstallOnSmallDisk, FullDiskSaysSoAndWhereAndKeepsTheEarlierPackage) {
  SmallFileSystem* disk = env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  // Where the small file system cannot be mounted, the test is skipped with the reason given.
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  const QString earlier = QStringLiteral("FEDCBA9876543210");
  QString trigger;
  ASSERT_TRUE(install(procXml, trigger, earlier)) << message.toStdString();
  const size_t earlierNodes = nodes(earlier).size();
  const size_t earlierAttachments = attachments(earlier).size();
  ASSERT_GT(earlierNodes, 0u);

  // The attachment that the fixture leaves missing comes with this package,
  // larger than the room left.
  const std::vector<ZipItem> big = {{QStringLiteral("allegati/assente.doc"), QByteArray(3 * 1024 * 1024, 'q')}};
  // Takes up the room left on the small disk, so the attachment below cannot fit.
  ASSERT_TRUE(disk->fill());
  EXPECT_FALSE(install(procXml, trigger, kTransNo, big));
  const QStringList lines = message.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << message.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante il salvataggio del procedimento nel database."));
  EXPECT_EQ(lines[1], QStringLiteral("Disco pieno: ") + QDir::toNativeSeparators(env.dbPath())) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("No space left on device"))) << lines[2].toStdString();
  // The installer leaves the telling to the purchase: no box of its own.
  EXPECT_TRUE(env.boxes.boxes().isEmpty());

  // Room again: nothing of the failed package, the earlier one whole, and
  // the same package now installs.
  disk->release();
  EXPECT_TRUE(nodes(kTransNo).empty());
  EXPECT_TRUE(attachments(kTransNo).empty());
  EXPECT_EQ(nodes(earlier).size(), earlierNodes);
  EXPECT_EQ(attachments(earlier).size(), earlierAttachments);
  ASSERT_TRUE(install(procXml, trigger, kTransNo, big)) << message.toStdString();
  EXPECT_EQ(nodes(kTransNo).size(), earlierNodes);
}
