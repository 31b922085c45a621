// The shipped schema and the opening of the local database: files at each
// version, the version record, and the messages for files that cannot be
// opened (nothing is written to them).
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/db/FbQuery.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/StoreTestSupport.h"
#include "store/uSQLConst.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one; the tests use it to check that refused files keep their bytes.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the column's type from the engine's system tables and renders it as text for comparison.
// "missing" means no such table or column. CHAR and VARCHAR carry their character length, and BLOB
// carries its subtype. For example, engine type 37 with character length 64 gives "VARCHAR(64)",
// and type 261 with subtype 1 gives "BLOB1".
QString columnType(db::FbDatabase& database, const QString& table, const QString& column) {
  db::FbQuery q(database);
  // The relation field is joined to RDB$FIELDS through its RDB$FIELD_SOURCE, because the type
  // lives on that field record. Names are trimmed because the system tables store them padded to a
  // fixed width.
  q.setSql("select f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS r "
           "join RDB$FIELDS f on f.RDB$FIELD_NAME=r.RDB$FIELD_SOURCE "
           "where trim(r.RDB$RELATION_NAME)=:T and trim(r.RDB$FIELD_NAME)=:C");
  q.setText("T", table);
  q.setText("C", column);
  q.open();
  // No row at all means the table or the column is absent; the test of older files relies on this
  // "missing" answer.
  if (q.eof()) return QStringLiteral("missing");
  const int t = q.value(0).i;
  switch (t) {
    case 8: return QStringLiteral("INTEGER");
    case 12: return QStringLiteral("DATE");
    case 27: return QStringLiteral("DOUBLE");
    case 35: return QStringLiteral("TIMESTAMP");
    // Uses RDB$CHARACTER_LENGTH rather than the byte length, so the declared length shows whatever
    // the character set.
    case 14: return QStringLiteral("CHAR(%1)").arg(q.value(2).i);
    case 37: return QStringLiteral("VARCHAR(%1)").arg(q.value(2).i);
    case 261: return QStringLiteral("BLOB%1").arg(q.value(1).i);
  }
  // Any code without a case above still shows its number in a failed expectation.
  return QStringLiteral("type %1").arg(t);
}

}  // namespace

// A version-3 file opened through the test environment must need no upgrade. It must also record
// its version and note, carry every column type the program depends on, and hold the full CONF and
// VERSIONI rows.
TEST(DbSchema, Version3FileHasTheWholeSchemaAndItsRows) {
  storetest::StoreEnv env(3);
  ASSERT_TRUE(env.isOpen());
  Tdm& d = env.dm();
  EXPECT_TRUE(env.upgradeLog.isEmpty());  // no upgrade for a version-3 file
  EXPECT_EQ(AppSettings.DB.Version, 3);
  EXPECT_EQ(AppSettings.DB.Note, QStringLiteral("Versione 3"));
  EXPECT_EQ(AppSettings.DB.Date, Date());

  // Columns whose type the program relies on.
  const struct {
    const char* table;
    const char* column;
    const char* type;
  } cases[] = {
      {"ISTANZE", "STATO", "VARCHAR(3)"},           // letter tests and hashes: never padded
      {"ITER", "STATUS", "VARCHAR(1)"},
      {"ISTANZE", "W_TRANSACTION_NUM", "VARCHAR(64)"},
      {"ISTANZE", "W_USER_NAME", "VARCHAR(64)"},
      {"ISTANZE", "OGGETTO", "BLOB1"},
      {"ISTANZE", "VR_DATA", "BLOB1"},
      {"ISTANZE", "DATA_UMODIFICA", "TIMESTAMP"},
      {"ITER", "VR_DATA", "BLOB1"},
      {"ITER", "STATUS_HASH", "VARCHAR(32)"},
      {"ITER", "DOC_GEN", "BLOB0"},
      {"NODI", "W_INFO_COMPILAZIONE", "VARCHAR(128)"},
      {"NODI", "W_DOC", "BLOB0"},
      {"NODI", "W_XDOC", "BLOB0"},
      {"PROC_VER_ALLEGATI", "PROC_VER_ALLEGATO_ID", "INTEGER"},
      {"PROC_VER_ALLEGATI", "NOME_FILE", "VARCHAR(256)"},
      {"PROC_VER_ALLEGATI", "DESCRIZIONE", "VARCHAR(256)"},
      {"PROC_VER_ALLEGATI", "DATA", "DATE"},
      {"PROC_VER_ALLEGATI", "DATA_FILE", "BLOB0"},
      {"PROC_VER_ALLEGATI", "TRANSACTION_NUM", "VARCHAR(64)"},
      {"CONF", "VAL_FLT", "DOUBLE"},
      {"VERSIONI", "DATA", "DATE"},
      {"ITER_IST", "ITER_ID", "INTEGER"},
  };
  // The trace names table.column, so a failure inside the loop says which case broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.column);
    EXPECT_EQ(columnType(d.Database, c.table, c.column), QString::fromLatin1(c.type));
  }

  // The thirteen CONF rows, text and empty.
  db::FbQuery q(d.Database);
  q.setSql("select PARAM, VAL_TYPE, VAL_STR from CONF order by PARAM");
  q.open();
  QStringList params;
  // Every CONF row must be a text parameter with no value yet; the names are collected in the
  // query's PARAM order.
  while (!q.eof()) {
    EXPECT_EQ(q.asString("VAL_TYPE"), QStringLiteral("TXT"));
    EXPECT_TRUE(q.asString("VAL_STR").isEmpty());
    params << q.asString("PARAM");
    q.next();
  }
  // Sorted so that the comparison does not depend on the order in which ConfParams lists the
  // names.
  QStringList expected = ConfParams();
  expected.sort();
  EXPECT_EQ(params, expected);
  // Pins the count separately, so a change to ConfParams alone still fails here.
  EXPECT_EQ(params.size(), 13);

  // One row per version reached.
  q.setSql("select VERSIONE_ID, COMMENTO from VERSIONI order by VERSIONE_ID");
  // Reuses the same query object with new SQL. Ordering by VERSIONE_ID makes one comment per
  // version appear in the order the versions were reached.
  q.open();
  QStringList rows;
  while (!q.eof()) {
    rows << q.asString("COMMENTO");
    q.next();
  }
  EXPECT_EQ(rows, QStringList({"Versione 1", "Versione 2", "Versione 3"}));
}

// Files made at versions 1 and 2 are opened directly, bypassing the login so nothing upgrades
// them. Each must lack the objects added after its version and report its own version and note.
TEST(DbSchema, OlderFilesLackTheLaterObjects) {
  QTemporaryDir dir;
  const struct {
    int version;
    bool userName;  // added at version 2
    bool attach;    // added at version 3
  } cases[] = {{1, false, false}, {2, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Each version gets its own subfolder, so creation never meets a file already there.
    const QString work = dir.path() + QStringLiteral("/v%1/").arg(c.version);
    const QString path = storetest::CreateDatabaseFile(work, c.version);
    db::FbDatabase database;
    // A direct open with the default password, rather than OpenLocalDatabase, keeps the file at
    // the version it was made with.
    database.open(path, "SYSDBA", QString::fromLatin1(DEFAULT_DB_PASSWORD));
    EXPECT_EQ(columnType(database, "ISTANZE", "W_USER_NAME") != "missing", c.userName);
    EXPECT_EQ(columnType(database, "PROC_VER_ALLEGATI", "NOME_FILE") != "missing", c.attach);
    db::FbQuery q(database);
    TDatabase info;
    EXPECT_EQ(ReadDatabaseVersion(q, info), c.version);
    EXPECT_EQ(info.Note, QStringLiteral("Versione %1").arg(c.version));
  }
}

// Creation must refuse three kinds of target. First, an existing file: an error is reported and
// its bytes are kept. Second, versions outside those it knows (4 and 0 here): no file is made.
// Third, a symbolic link: the link stays as it was.
TEST(DbSchema, CreationRefusesAnExistingFileAndBadVersions) {
  QTemporaryDir dir;
  const QString path = dir.filePath("x.fdb");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("keep me");
  f.close();
  QString error;
  EXPECT_FALSE(CreateLocalDatabase(path, 3, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(readAll(path), QByteArray("keep me"));
  EXPECT_FALSE(CreateLocalDatabase(dir.filePath("y.fdb"), 4, &error));
  EXPECT_FALSE(CreateLocalDatabase(dir.filePath("y.fdb"), 0, &error));
  // Checked after both bad-version attempts, so neither of them left a file behind.
  EXPECT_FALSE(QFile::exists(dir.filePath("y.fdb")));
  // A link stays, whether or not what it leads to can be reached: the
  // user's database may be behind it.
  const QString link = dir.filePath("link.fdb");
  // The link points into "altrove", which is never made, so the link is dangling.
  ASSERT_TRUE(QFile::link(dir.filePath("altrove/QORP.FDB"), link));
  EXPECT_FALSE(CreateLocalDatabase(link, 3, &error));
  // An unchanged link target shows that creation neither replaced nor followed the link.
  EXPECT_EQ(QFileInfo(link).symLinkTarget(), dir.filePath("altrove/QORP.FDB"));
}

// A version-1 file opened through the login is upgraded to version 3. The last log line must be
// the success message, and the instance data sets must be active afterwards.
TEST(DbOpen, OlderFileIsUpgradedAtLogin) {
  storetest::StoreEnv env(1);
  ASSERT_TRUE(env.isOpen());
  EXPECT_EQ(env.upgradeLog.last(), QStringLiteral("Aggiornamento eseguito con successo."));
  EXPECT_EQ(AppSettings.DB.Version, 3);
  EXPECT_TRUE(env.dm().IBttProcInstance.isActive());
  EXPECT_TRUE(env.dm().IBttInstanceIter.isActive());
}

// The callback refuses, so the result is UpgradeFailed. No message box appears and the database is
// left closed.
TEST(DbOpen, FailedUpgradeEndsTheLoginWithoutMessageOfItsOwn) {
  storetest::StoreEnv env(2, false);
  const DbOpenResult r = OpenLocalDatabase(env.dm(), [] { return false; });
  EXPECT_EQ(r, DbOpenResult::UpgradeFailed);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  EXPECT_FALSE(env.dm().Database.isOpen());
}

// No file where the database should be, or a link to one that is gone:
// the connection message, then what stands at the path, then the engine's
// words. Nothing is made there.
TEST(DbOpen, MissingFileGivesConnectionMessage) {
  // Two ways of having no database at the path: nothing at all, or a link whose target is gone.
  // The second line of the message differs between them.
  const struct {
    const char* name;
    const char* link;  // where a link at the path leads, in the work folder; none when null
    const char* second;  // %1: the link's target, whole
  } cases[] = {
      {"no file", nullptr, "Il file non esiste."},
      {"a link to a file that is gone", "Altrove/QORP.FDB",
       "Il percorso \u00E8 un collegamento a \"%1\", che non esiste."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(0, false);
    const QString path = env.workDir() + "Database/QORP.FDB";
    QString target;
    if (c.link) {
      target = env.workDir() + QString::fromUtf8(c.link);
      // The Database folder is made only for the link case; in the other case even the folder is
      // absent.
      ASSERT_TRUE(QDir().mkpath(env.workDir() + "Database"));
      ASSERT_TRUE(QFile::link(target, path));
    }
    bool upgradeAsked = false;
    // The lambda sets the flag and returns true, so the flag records whether the upgrade was ever
    // asked; it must not be when the file cannot be opened.
    const DbOpenResult r = OpenLocalDatabase(env.dm(), [&] { return upgradeAsked = true; });
    EXPECT_EQ(r, DbOpenResult::Failed);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_FALSE(env.dm().Database.isOpen());
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    const auto& box = env.boxes.boxes().first();
    // The message must be exactly four lines: the connection failure, what stands at the path, a
    // blank line, then the engine's detail.
    const QStringList lines = box.text.split(u'\n');
    ASSERT_EQ(lines.size(), 4) << box.text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Impossibile stabilire una connessione con il Database %1.").arg(path));
    const QString second = QString::fromUtf8(c.second);
    // Only the link template has a %1, which is filled with the link's full target.
    EXPECT_EQ(lines[1], c.link ? second.arg(target) : second);
    EXPECT_EQ(lines[2], QString());
    // The engine's code is shown grouped by dots, followed by the SQL code.
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Dettaglio: Interbase error 335.544.344 -902 - ")))
        << lines[3].toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Attenzione"));
    EXPECT_EQ(box.icon, MsgIcon::Warning);
    // Neither the path nor the link's target may have been created by the attempt.
    EXPECT_FALSE(QFile::exists(path));
    if (c.link) {
      EXPECT_FALSE(QFile::exists(target));
    }
  }
}

// Text, zeros, or a lone header must each be refused with a "not a Database" first line rather
// than a raw engine error, and the file must not be written.
TEST(DbOpen, FilesThatAreNotDatabasesGiveClearMessageAndStayUntouched) {
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"text", QByteArray("questo non è un database\n").repeated(50)},
      {"zeros", QByteArray(16384, '\0')},
      {"header only", QByteArray("\x01\x00\x39\x30", 4) + QByteArray(4092, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(0, false);
    QDir().mkpath(env.workDir() + "Database");
    const QString path = env.workDir() + "Database/QORP.FDB";
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.content);
    f.close();
    // The callback would accept an upgrade, yet the result is still Failed, because the file is
    // not a database.
    const DbOpenResult r = OpenLocalDatabase(env.dm(), [] { return true; });
    EXPECT_EQ(r, DbOpenResult::Failed);
    EXPECT_FALSE(env.dm().Database.isOpen());
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    const QString text = env.boxes.boxes().first().text;
    EXPECT_FALSE(text.startsWith(QStringLiteral("Interbase error"))) << text.toStdString();
    // section(..., 0, 0) takes the first line only; whatever follows it may vary.
    EXPECT_EQ(text.section(u'\n', 0, 0), QStringLiteral("Il file \"%1\" non è un Database.").arg(path));
    EXPECT_EQ(readAll(path), c.content);
  }
}

// A valid database file made elsewhere, holding none of this program's tables, is refused with one
// exact message, and no upgrade is offered.
TEST(DbOpen, FirebirdFileOfAnotherProgramIsRefused) {
  storetest::StoreEnv env(0, false);
  QDir().mkpath(env.workDir() + "Database");
  const QString path = env.workDir() + "Database/QORP.FDB";
  {
    // Scoped so that this connection's object is gone before the login tries the same file.
    db::FbDatabase other;
    other.createDatabase(path, "SYSDBA", "x");
    other.executeImmediate("CREATE TABLE ALTRO (ID INTEGER)");
    other.commit();
  }
  bool upgradeAsked = false;
  EXPECT_EQ(OpenLocalDatabase(env.dm(), [&] { return upgradeAsked = true; }), DbOpenResult::Failed);
  EXPECT_FALSE(upgradeAsked);
  EXPECT_FALSE(env.dm().Database.isOpen());
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, QStringLiteral("Il file %1 non è un Database del programma.").arg(path));
}

// DatabaseOpenErrorMessage is checked on its own, with no engine. Each (gds, SQL code) pair must
// give its Italian text, and the engine's words follow "Dettaglio".
TEST(DbOpen, ErrorMessagesByEngineCode) {
  const QString file = QStringLiteral("/w/Database/QORP.FDB");
  const struct {
    long long gds;
    int sql;
    QString text;
  } cases[] = {
      {335544344, -902,
       "Impossibile stabilire una connessione con il Database /w/Database/QORP.FDB.\nIl file non esiste.\n\n"
       "Dettaglio: Interbase error 335.544.344 -902 - x"},
      {335544472, -902, "Nome Utente o/e Password errati!\n\nDettaglio: Interbase error 335.544.472 -902 - x"},
      {335544721, -902,
       "Impossibile stabilire una connessione con il server /w/Database/QORP.FDB.\n\n"
       "Dettaglio: Interbase error 335.544.721 -902 - x"},
      // Any other refusal says what happened in Italian, the engine's words
      // after.
      {335544345, -901,
       "Impossibile aprire il Database \"/w/Database/QORP.FDB\".\n\nDettaglio: Interbase error 335.544.345 -901 - x"},
      {335544323, -902,
       "Il file \"/w/Database/QORP.FDB\" non è un Database.\n\nDettaglio: Interbase error 335.544.323 -902 - x"},
      {335544379, -820,
       "Il Database /w/Database/QORP.FDB è stato creato con una versione diversa di Firebird e non può essere "
       "aperto.\n\nDettaglio: Interbase error 335.544.379 -820 - x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gds);
    // "x" stands as the engine's text, so each expected message ends in " - x".
    EXPECT_EQ(DatabaseOpenErrorMessage(db::FbError(c.gds, c.sql, "x"), file), c.text);
  }
}

// After DatabaseClose, the data sets are inactive and the file opens again. A second open while
// already open must also succeed.
TEST(DbOpen, CloseAndReopenKeepsWorking) {
  storetest::StoreEnv env(3);
  ASSERT_TRUE(env.isOpen());
  env.dm().DatabaseClose();
  EXPECT_FALSE(env.dm().Database.isOpen());
  EXPECT_FALSE(env.dm().IBttProcInstance.isActive());
  EXPECT_EQ(env.open(), DbOpenResult::Opened);
  // Opening when already open closes first.
  EXPECT_EQ(env.open(), DbOpenResult::Opened);
  EXPECT_TRUE(env.dm().IBttProc.isActive());
}

// The project's creation tool, when it has been built beside the tests.
TEST(DbCreationTool, CreatesVersion3OnceAndNeverOverwrites) {
  // QORP_BINARY_DIR is fixed at build time; the test is skipped when the tool is not there.
  const QString tool = QStringLiteral(QORP_BINARY_DIR "/tools/qorp-mkdb/qorp-mkdb");
  if (!QFileInfo(tool).isExecutable()) GTEST_SKIP() << "qorp-mkdb not built";
  QTemporaryDir dir;
  const QString path = dir.filePath("Database/QORP.FDB");
  QProcess p;
  p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
  p.start(tool, {path});
  ASSERT_TRUE(p.waitForFinished(60000));
  // Standard error is shown if the first run, which must create the file, fails.
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  {
    db::FbDatabase database;
    database.open(path, "SYSDBA", QString::fromLatin1(DEFAULT_DB_PASSWORD));
    db::FbQuery q(database);
    TDatabase info;
    EXPECT_EQ(ReadDatabaseVersion(q, info), 3);
  }
  // The bytes taken here prove that the second run, which must exit with 1, leaves the file
  // untouched.
  const QByteArray before = readAll(path);
  p.start(tool, {path});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(readAll(path), before);
  p.start(tool, QStringList());
  ASSERT_TRUE(p.waitForFinished(60000));
  // Run with no path at all, the tool must exit with 2.
  EXPECT_EQ(p.exitCode(), 2);
}
