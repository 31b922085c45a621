// The upgrade of older database files to version 3: the exact log lines,
// the version row, a stage that fails, and the dialog driven offscreen.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include "support/MessageBoxRecorder.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbError.h"
#include "platform/db/FbQuery.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/StoreTestSupport.h"
#include "store/ui/dDBUpgrade.h"

namespace {

// Banner line framing each group heading in the log; the tests compare log lines exactly, so its
// length has to match the banner the upgrader writes.
const QString kStars = QStringLiteral("**************************************");
// 14:05:09 on 3 March 2026.
const TDateTime kClock = EncodeDate(2026, 3, 3) + EncodeTime(14, 5, 9, 0);

// Expected log of group 2: the framed heading, then one line per altered table, all with the same
// result suffix. The tests pass "OK" when the statements ran on a file without the objects, and
// "OK*" when the file already has them.
QStringList group2(const QString& result) {
  return {kStars,
          QStringLiteral("* META DATI 2                        *"),
          kStars,
          QStringLiteral("Aggiornamento tabella ISTANZE => ") + result,
          QStringLiteral("Aggiornamento tabella ITER => ") + result,
          QStringLiteral("Aggiornamento tabella NODI => ") + result};
}

// Heading of group 3 only. The tests put the PROC_VER_ALLEGATI steps between this and
// group3NotNullAndIndexes, because those steps differ from case to case.
QStringList group3Header() {
  return {kStars, QStringLiteral("* META DATI 3                        *"), kStars};
}

// The end of group 3: ITER_IST.ITER_ID made NOT NULL in six steps, then the
// three indexes.
QStringList group3NotNullAndIndexes(const QString& result) {
  // Builds nine lines: "(1/6)" through "(6/6)" for the NOT NULL steps, then one line per index,
  // each ending in the given result.
  QStringList lines;
  for (int i = 1; i <= 6; ++i)
    lines << QStringLiteral("Aggiornamento tabella ITER_IST - ITER_ID NOT NULL (%1/6) => ").arg(i) + result;
  lines << QStringLiteral("Creazione indice IX_ITER_IST_ITER => ") + result
        << QStringLiteral("Creazione indice IX_ITER_ISTANZA => ") + result
        << QStringLiteral("Creazione indice IX_FIELDS_IST_ISTANZA => ") + result;
  return lines;
}

// Each test builds a fresh database file at a chosen version in its own temporary folder. Some
// then change it with storetest::RunSql on the path, always before openDb. Then they run the
// upgrader once and check its log, the VERSIONI rows and the schema. boxes collects the message
// boxes raised meanwhile, so tests can count and inspect them.
class UpgradeTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path;
  db::FbDatabase database;
  MessageBoxRecorder boxes;

  void makeFile(int version) {
    // Resets the global settings first, so version data that an earlier test wrote into
    // AppSettings.DB (EmptyVersionTableReadsAsVersion0 does) cannot leak into this file's creation
    // or upgrade.
    AppSettings = TAppSettings();
    // The trailing separator is appended here because CreateDatabaseFile receives a folder prefix,
    // not a bare folder.
    path = storetest::CreateDatabaseFile(dir.path() + "/", version);
  }
  void openDb() {
    database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  }
  // Runs one upgrade on the open database and copies out what the tests check: the log, the error
  // mark and the version read before upgrading. These values live on the DbUpgrader, which is gone
  // once this returns.
  bool upgrade(QStringList* log) {
    DbUpgrader u(database);
    // A fixed clock makes the start and end lines and the date stored in row 3 the same on every
    // run.
    u.Clock = [] { return kClock; };
    const bool ok = u.doUpgrade();
    *log = u.log();
    lastError = u.sqlError;
    lastCurrentVersion = u.dbCurrentVersion;
    return ok;
  }
  // VERSIONI rows as "id|comment|dd/mm/yyyy".
  QStringList versionRows() {
    // Reads every version row in key order, so rows[0] is the oldest and last() the newest.
    db::FbQuery q(database);
    q.setSql(QStringLiteral("select * from VERSIONI order by VERSIONE_ID"));
    q.open();
    QStringList rows;
    while (!q.eof()) {
      // Formats each row as id|comment|date. The date uses only the day, so rows written during
      // the test compare equal to the fixed clock's day.
      rows << QStringLiteral("%1|%2|%3")
                  .arg(q.asInteger("VERSIONE_ID"))
                  .arg(q.asString("COMMENTO"))
                  .arg(FormatDateTime(QStringLiteral("dd/mm/yyyy"), q.asDateTime("DATA")));
      q.next();
    }
    return rows;
  }
  // Looks the column up in the Firebird system table. Names there are stored padded, which is why
  // both sides are trimmed before comparing with the bound table and column names.
  bool columnExists(const QString& table, const QString& column) {
    db::FbQuery q(database);
    q.setSql(QStringLiteral("select 1 from RDB$RELATION_FIELDS where trim(RDB$RELATION_NAME)=:T and "
                            "trim(RDB$FIELD_NAME)=:F"));
    q.setText("T", table);
    q.setText("F", column);
    q.open();
    return !q.eof();
  }
  // Closes the connection before the fixture's members are destroyed, so QTemporaryDir can remove
  // a file that is no longer open.
  void TearDown() override { database.close(); }

  // Starts at 0 so a test that never calls upgrade() reads no error. lastCurrentVersion starts at
  // -1, which no real read gives.
  quint16 lastError = 0;
  int lastCurrentVersion = -1;
};

}  // namespace

// From version 1 both groups run in full. The data inserted first shows that existing rows
// survive, and that ITER_IST's NOT NULL steps deal with a row whose ITER_ID is NULL.
TEST_F(UpgradeTest, FromVersion1RunsEveryStatementAndAppendsRow3) {
  makeFile(1);
  // One ISTANZE row with its ITER row, and two ITER_IST rows: one with an ITER_ID and one without.
  storetest::RunSql(path, {QStringLiteral("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'C')"),
                           QStringLiteral("insert into ITER (ITER_ID, ISTANZA_ID, STATUS) values (1, 1, 'F')"),
                           QStringLiteral("insert into ITER_IST (ITER_ID) values (1)"),
                           QStringLiteral("insert into ITER_IST (ITER_ID) values (NULL)")});
  openDb();
  QStringList log;
  ASSERT_TRUE(upgrade(&log));
  QStringList expected;
  expected << QStringLiteral("Inizio aggiornamento alle ore 14:05:09 ...") << group2("OK") << group3Header()
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - GEN => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - FIELDS => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - PK => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG => OK") << group3NotNullAndIndexes("OK")
           << QStringLiteral("Impostazione Versione DataBase => OK")
           << QStringLiteral("Fine aggiornamento alle ore 14:05:09")
           << QStringLiteral("Aggiornamento eseguito con successo.");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(lastError, 0);
  // dbCurrentVersion keeps the version read before upgrading, here 1, not the 3 just recorded.
  EXPECT_EQ(lastCurrentVersion, 1);
  EXPECT_TRUE(boxes.boxes().isEmpty());
  // The row of version 1 stays; row 3 carries its comment and the clock's day.
  const QStringList rows = versionRows();
  // Version 1 is followed straight by 3: group 2 runs as part of this upgrade but writes no row of
  // its own.
  ASSERT_EQ(rows.size(), 2);
  EXPECT_TRUE(rows[0].startsWith(QStringLiteral("1|Versione 1|")));
  EXPECT_EQ(rows[1], QStringLiteral("3|Versione 3|03/03/2026"));
  // The new objects are usable: the trigger fills the key from its generator.
  EXPECT_TRUE(columnExists("ISTANZE", "W_USER_NAME"));
  EXPECT_TRUE(columnExists("ITER", "STATUS_HASH"));
  EXPECT_TRUE(columnExists("NODI", "W_INFO_COMPILAZIONE"));
  db::FbQuery q(database);
  // The rows already there keep their values; the new columns are empty.
  q.setSql("select i.STATO, i.W_USER_NAME, t.STATUS, t.STATUS_HASH from ISTANZE i join ITER t on "
           "t.ISTANZA_ID=i.ISTANZA_ID");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.asString("STATO"), QStringLiteral("C"));
  EXPECT_TRUE(q.isNull("W_USER_NAME"));
  EXPECT_EQ(q.asString("STATUS"), QStringLiteral("F"));
  EXPECT_TRUE(q.isNull("STATUS_HASH"));
  q.close();
  // The new trigger fills the key from its generator. The generator is fresh, so RETURNING gives 1
  // for the first row.
  q.setSql("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE) values (1, 'a.pdf') "
           "returning PROC_VER_ALLEGATO_ID");
  q.execute();
  EXPECT_EQ(q.value(0).i, 1);
  q.close();
  // ITER_IST keeps its row with an ITER_ID (the one without can never be
  // reached) and refuses a new one without.
  q.setSql("select list(ITER_ID), count(*) from ITER_IST");
  q.open();
  EXPECT_EQ(q.asString("LIST"), QStringLiteral("1"));
  EXPECT_EQ(q.value(1).i, 1);
  q.close();
  // With the column now NOT NULL, the engine rejects the insert and FbQuery throws FbError.
  q.setSql("insert into ITER_IST (ITER_ID) values (NULL)");
  EXPECT_THROW(q.execute(), db::FbError);
}

// The file already has group 2's objects, so each of those steps reports "OK*", while group 3 runs
// as new. Row 3 is appended after rows 1 and 2, making three rows.
TEST_F(UpgradeTest, FromVersion2LogsGroup2AsAlreadyDone) {
  makeFile(2);
  openDb();
  QStringList log;
  ASSERT_TRUE(upgrade(&log));
  QStringList expected;
  expected << QStringLiteral("Inizio aggiornamento alle ore 14:05:09 ...") << group2("OK*") << group3Header()
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - GEN => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - FIELDS => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - PK => OK")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG => OK") << group3NotNullAndIndexes("OK")
           << QStringLiteral("Impostazione Versione DataBase => OK")
           << QStringLiteral("Fine aggiornamento alle ore 14:05:09")
           << QStringLiteral("Aggiornamento eseguito con successo.");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(lastCurrentVersion, 2);
  const QStringList rows = versionRows();
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[2], QStringLiteral("3|Versione 3|03/03/2026"));
}

// Deleting row 3 from a version-3 file makes it read as version 2, so every group-3 step runs
// again over objects that exist. Each reports "OK*" except the trigger step, which the test
// expects as plain "OK". The upgrade still succeeds.
TEST_F(UpgradeTest, ObjectsPresentButRow3MissingRepeatsHarmlessly) {
  makeFile(3);
  storetest::RunSql(path, {QStringLiteral("delete from VERSIONI where VERSIONE_ID=3")});
  openDb();
  QStringList log;
  ASSERT_TRUE(upgrade(&log));
  QStringList expected;
  expected << QStringLiteral("Inizio aggiornamento alle ore 14:05:09 ...") << group2("OK*") << group3Header()
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - GEN => OK*")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - FIELDS => OK*")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - PK => OK*")
           << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG => OK") << group3NotNullAndIndexes("OK*")
           << QStringLiteral("Impostazione Versione DataBase => OK")
           << QStringLiteral("Fine aggiornamento alle ore 14:05:09")
           << QStringLiteral("Aggiornamento eseguito con successo.");
  EXPECT_EQ(log, expected);
  EXPECT_EQ(lastCurrentVersion, 2);
}

// When row 3 already exists, the version step reports "OK*". It sits third from the end, before
// the end-time line and the success line.
TEST_F(UpgradeTest, RowAlreadyPresentIsUpdated) {
  makeFile(3);
  openDb();
  QStringList log;
  ASSERT_TRUE(upgrade(&log));
  ASSERT_GE(log.size(), 3);
  EXPECT_EQ(log[log.size() - 3], QStringLiteral("Impostazione Versione DataBase => OK*"));
  EXPECT_EQ(versionRows().last(), QStringLiteral("3|Versione 3|03/03/2026"));
}

// A table of the new version that exists in another shape: the engine
// answers "unsuccessful metadata update" for it as for an existing object,
// but its key and trigger cannot be made. The upgrade must not call that
// done, and must not record version 3.
TEST_F(UpgradeTest, TableOfAnotherShapeFailsTheStage) {
  // Creates PROC_VER_ALLEGATI with columns the upgrade does not expect, before opening. GEN
  // succeeds, FIELDS fails with the engine's codes, and the key and trigger steps fail after it.
  // The checks that follow then report both objects missing.
  makeFile(2);
  storetest::RunSql(path, {QStringLiteral("CREATE TABLE PROC_VER_ALLEGATI (ID INTEGER NOT NULL, NOME VARCHAR(10))")});
  openDb();
  QStringList log;
  EXPECT_FALSE(upgrade(&log));
  EXPECT_EQ(lastError, 1);
  QStringList head;
  head << QStringLiteral("Inizio aggiornamento alle ore 14:05:09 ...") << group2("OK*") << group3Header()
       << QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - GEN => OK");
  // Makes sure the three step lines after the head exist before they are indexed.
  ASSERT_GT(log.size(), head.size() + 3);
  EXPECT_EQ(log.mid(0, head.size()), head);
  EXPECT_EQ(log[head.size()],
            QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - FIELDS => ERROR 335.544.351 -607"));
  EXPECT_TRUE(log[head.size() + 1].startsWith(QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - PK => ERROR ")));
  EXPECT_TRUE(log[head.size() + 2].startsWith(QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG => ERROR ")));
  EXPECT_TRUE(log.contains(QStringLiteral("Verifica: trigger PROC_VER_ALLEGATI_BI non presente => ERROR")));
  EXPECT_TRUE(log.contains(QStringLiteral("Verifica: chiave primaria di PROC_VER_ALLEGATI non presente => ERROR")));
  EXPECT_EQ(log.last(), QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1)."));
  EXPECT_FALSE(log.contains(QStringLiteral("Impostazione Versione DataBase => OK")));
  ASSERT_EQ(boxes.boxes().size(), 1);
  const auto& box = boxes.boxes().first();
  EXPECT_EQ(box.text, QStringLiteral("Errore durante l'aggiornamento."));
  EXPECT_EQ(box.caption, QStringLiteral("Avviso"));
  EXPECT_EQ(box.icon, MsgIcon::Error);
  EXPECT_EQ(box.buttons, MsgButtonSet::Ok);
  // No row 3; the generator made before the failure stays committed.
  EXPECT_EQ(versionRows().size(), 2);
  // The generator is looked up by its trimmed system name. Finding it shows work committed before
  // the failing step is not rolled back.
  db::FbQuery q(database);
  q.setSql("select 1 from RDB$GENERATORS where trim(RDB$GENERATOR_NAME)='GEN_PROC_VER_ALLEGATI_ID'");
  q.open();
  EXPECT_FALSE(q.eof());
}

// A key that cannot be built over the rows already in the table fails only
// when the metadata stage commits: the stage reports the engine's codes and
// the error mark 145, and version 3 is not recorded.
TEST_F(UpgradeTest, CommitFailureOfMetadataStageGives145) {
  makeFile(2);
  // Same table name, but two rows share key 7, so the primary key the stage adds cannot hold over
  // the data. The engine only reports this when the stage commits.
  storetest::RunSql(path, {QStringLiteral("CREATE TABLE PROC_VER_ALLEGATI (\r"
                                          "PROC_VER_ALLEGATO_ID INTEGER NOT NULL,\r"
                                          "PROC_VER_ID INTEGER NOT NULL,\r"
                                          "NOME_FILE VARCHAR(256),\r"
                                          "DESCRIZIONE VARCHAR(256),\r"
                                          "DATA DATE,\r"
                                          "DATA_FILE BLOB SUB_TYPE 0 SEGMENT SIZE 16384,\r"
                                          "TRANSACTION_NUM VARCHAR(64))"),
                           QStringLiteral("INSERT INTO PROC_VER_ALLEGATI (PROC_VER_ALLEGATO_ID, PROC_VER_ID) VALUES (7, 1)"),
                           QStringLiteral("INSERT INTO PROC_VER_ALLEGATI (PROC_VER_ALLEGATO_ID, PROC_VER_ID) VALUES (7, 2)")});
  openDb();
  QStringList log;
  EXPECT_FALSE(upgrade(&log));
  EXPECT_EQ(lastError, 145);
  EXPECT_EQ(log.last(), QStringLiteral("Errore durante l'aggiornamento (Codice Errore=145)."));
  // The statements themselves went through; the duplicate key shows at the
  // first commit.
  ASSERT_GE(log.size(), 3);
  EXPECT_TRUE(log.contains(QStringLiteral("Creazione tabella PROC_VER_ALLEGATI - TRIG => OK")));
  // The engine's codes come just before the closing summary line, which carries the error mark.
  EXPECT_EQ(log[log.size() - 2], QStringLiteral("Codice Errore: 335.544.665 -803"));
  EXPECT_EQ(versionRows().size(), 2);
}

// Without a version table there is nothing to upgrade from: a failure, never
// a success.
TEST_F(UpgradeTest, UnreadableVersionFailsBeforeAnyStatement) {
  // With VERSIONI dropped, the version cannot be read. The log holds only the engine's codes and
  // the summary, with no start line. The missing ISTANZE column shows no group ran.
  makeFile(1);
  storetest::RunSql(path, {QStringLiteral("DROP TABLE VERSIONI")});
  openDb();
  QStringList log;
  EXPECT_FALSE(upgrade(&log));
  EXPECT_EQ(lastError, 1);
  ASSERT_EQ(log.size(), 2);
  EXPECT_TRUE(log[0].startsWith(QStringLiteral("Codice Errore: 335.544.")));
  EXPECT_EQ(log[1], QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1)."));
  EXPECT_FALSE(columnExists("ISTANZE", "W_USER_NAME"));
  EXPECT_EQ(boxes.boxes().size(), 1);
}

// The settings are filled with non-zero values first, so the check shows ReadDatabaseVersion
// clears version, note and date on an empty table, rather than leaving earlier values in place.
TEST_F(UpgradeTest, EmptyVersionTableReadsAsVersion0) {
  makeFile(3);
  storetest::RunSql(path, {QStringLiteral("delete from VERSIONI")});
  openDb();
  AppSettings.DB.Version = 9;
  AppSettings.DB.Note = "x";
  AppSettings.DB.Date = 5;
  db::FbQuery q(database);
  EXPECT_EQ(ReadDatabaseVersion(q, AppSettings.DB), 0);
  EXPECT_EQ(AppSettings.DB.Version, 0);
  EXPECT_TRUE(AppSettings.DB.Note.isEmpty());
  EXPECT_EQ(AppSettings.DB.Date, 0);
}

// ------------------------------------------------------------ the dialog

namespace {

// QApplication keeps references to argc and argv, so both live in static storage for the whole
// test run.
int argc = 1;
char arg0[] = "tests_store";
char* argv[] = {arg0, nullptr};

QApplication* app() {
  // Created once per process and never deleted. If another test already made an application
  // object, it is reused, because Qt allows only one.
  static QApplication* a = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return a;
}

}  // namespace

// Drives the real dialog on a version-1 file. Execute starts the upgrade by itself and closes on
// success. The second Execute in the same run must not upgrade again and closes only when Continua
// is clicked.
TEST(UpgradeDialog, SucceedsAndClosesByItselfOncePerRun) {
  app();
  storetest::StoreEnv env(1, false);
  env.dm().Database.open(env.dbPath(), "SYSDBA", QString::fromLatin1(DEFAULT_DB_PASSWORD));
  ASSERT_TRUE(env.dm().CheckForDatabaseUpdate());
  TdlgDBUpgrade dlg(env.dm().Database);
  dlg.upgrader().Clock = [] { return kClock; };
  EXPECT_EQ(dlg.objectName(), QStringLiteral("dlgDBUpgrade"));
  EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(dlg.sqlMemo->isReadOnly());
  EXPECT_EQ(dlg.sqlMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(dlg.btnContinua->text(), QStringLiteral("Continua"));
  // Set just before Execute, which clears it (checked below). That reset is what keeps the second
  // showing from starting another upgrade.
  TdlgDBUpgrade::StartNow = true;
  // Safety net: never wait forever.
  QTimer::singleShot(20000, &dlg, [&] { dlg.reject(); });
  EXPECT_TRUE(dlg.Execute());
  EXPECT_FALSE(TdlgDBUpgrade::StartNow);
  const QStringList lines = dlg.sqlMemo->toPlainText().split('\n');
  EXPECT_EQ(lines.first(), QStringLiteral("Inizio aggiornamento alle ore 14:05:09 ..."));
  EXPECT_EQ(lines.last(), QStringLiteral("Aggiornamento eseguito con successo."));
  EXPECT_FALSE(env.dm().CheckForDatabaseUpdate());
  // A second showing in the same run does not upgrade again: "Continua" closes it.
  QTimer::singleShot(50, &dlg, [&] { dlg.btnContinua->click(); });
  EXPECT_TRUE(dlg.Execute());
}

// On a failing file the dialog stays open after the upgrade ends. The 300 ms timer records that it
// is still visible and then clicks Continua. Execute then returns false, and the file still needs
// its update because row 3 was never written.
TEST(UpgradeDialog, FailureKeepsDialogOpenUntilContinuaWhichCancels) {
  app();
  storetest::StoreEnv env(2, false);
  storetest::RunSql(env.dbPath(),
                    {QStringLiteral("CREATE TABLE PROC_VER_ALLEGATI (ID INTEGER NOT NULL, NOME VARCHAR(10))")});
  env.dm().Database.open(env.dbPath(), "SYSDBA", QString::fromLatin1(DEFAULT_DB_PASSWORD));
  TdlgDBUpgrade dlg(env.dm().Database);
  TdlgDBUpgrade::StartNow = true;
  bool stillOpen = false;
  QTimer::singleShot(300, &dlg, [&] {
    stillOpen = dlg.isVisible();
    dlg.btnContinua->click();
  });
  // Fallback so the test can never hang if the earlier click does not close the dialog.
  QTimer::singleShot(20000, &dlg, [&] { dlg.accept(); });
  EXPECT_FALSE(dlg.Execute());
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(dlg.sqlError(), 1);
  EXPECT_EQ(dlg.sqlMemo->toPlainText().split('\n').last(),
            QStringLiteral("Errore durante l'aggiornamento (Codice Errore=1)."));
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes().first().caption, QStringLiteral("Avviso"));
  EXPECT_TRUE(env.dm().CheckForDatabaseUpdate());
}
