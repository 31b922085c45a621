// Connection, the one transaction, statements with named parameters, value
// types, BLOBs, errors and generators against a real embedded database.
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/db/FbError.h"
#include "platform/db/FbQuery.h"
#include "test_db_fixture.h"

using db::FbError;
using db::FbQuery;

namespace {

// Adds table T (ID primary key, NAME) to the DbTest database. insert() and ids() are the helpers
// the connection tests share.
class DbConnection : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Created in SetUp, so each test starts with an empty T.
    ddl("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40))");
  }
  // Each call runs on the connection's single transaction and starts one if none is open.
  void insert(int id, const QString& name) {
    FbQuery q(db);
    q.setSql("insert into T (ID, NAME) values (:ID, :NAME)");
    q.setInt("ID", id);
    q.setText("NAME", name);
    q.execute();
  }
  // Reads IDs in ascending order on the same connection, so it also sees that transaction's
  // uncommitted work.
  QList<int> ids() {
    FbQuery q(db);
    q.setSql("select ID from T order by ID");
    q.open();
    QList<int> out;
    while (!q.eof()) {
      out << q.value(0).i;
      q.next();
    }
    return out;
  }
};

TEST_F(DbConnection, TransactionStartsWithFirstStatementAndStaysOpen) {
  // A full commit closes the transaction, and the next statement opens a new one. The retaining
  // forms leave it open.
  db.commit();
  EXPECT_FALSE(db.inTransaction());
  insert(1, "a");
  EXPECT_TRUE(db.inTransaction());
  db.commitRetaining();
  EXPECT_TRUE(db.inTransaction());
  db.rollbackRetaining();
  EXPECT_TRUE(db.inTransaction());
}

TEST_F(DbConnection, CommitRetainingKeepsOpenCursorAndPosition) {
  for (int i = 1; i <= 4; ++i) insert(i, "r");
  db.commitRetaining();
  FbQuery q(db);
  q.setSql("select ID from T order by ID");
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.value("ID").i, 1);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value("ID").i, 2);
  // Work committed with commitRetaining while the cursor is open must neither close nor rewind it.
  insert(10, "other work");
  db.commitRetaining();
  // The cursor is still open where it was.
  ASSERT_TRUE(q.isOpen());
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value("ID").i, 3);
  ASSERT_TRUE(q.next());
  EXPECT_EQ(q.value("ID").i, 4);
}

TEST_F(DbConnection, RollbackRetainingDiscardsOnlyWorkSinceLastCommit) {
  insert(1, "kept");
  db.commitRetaining();
  insert(2, "dropped");
  insert(3, "dropped");
  // Only IDs 2 and 3 are undone, because they are the work since the last commitRetaining; ID 1
  // stays.
  db.rollbackRetaining();
  EXPECT_TRUE(db.inTransaction());
  EXPECT_EQ(ids(), QList<int>({1}));
  // The transaction goes on: new work can still be committed.
  insert(4, "after");
  db.commitRetaining();
  // reopen closes and reopens the connection, so the list shows only committed rows.
  reopen();
  EXPECT_EQ(ids(), QList<int>({1, 4}));
}

TEST_F(DbConnection, FullRollbackEndsTransactionAndNextStatementStartsNew) {
  insert(1, "kept");
  db.commitRetaining();
  insert(2, "dropped");
  FbQuery open(db);
  open.setSql("select ID from T");
  open.open();
  ASSERT_TRUE(open.isOpen());
  // A full rollback drops ID 2 and closes every cursor of the transaction.
  db.rollback();
  EXPECT_FALSE(db.inTransaction());
  // Cursors do not outlive the transaction.
  EXPECT_FALSE(open.isOpen());
  EXPECT_TRUE(open.eof());
  // ids() starts a new transaction itself, which is why inTransaction() is true on the next line.
  EXPECT_EQ(ids(), QList<int>({1}));
  EXPECT_TRUE(db.inTransaction());
  // A statement prepared before the rollback runs again on the new transaction.
  open.open();
  ASSERT_FALSE(open.eof());
  EXPECT_EQ(open.value("ID").i, 1);
}

TEST_F(DbConnection, CloseRollsBackUncommittedWork) {
  insert(1, "committed");
  db.commitRetaining();
  insert(2, "never committed");
  // The connection is closed with ID 2 still pending, and closing rolls it back.
  reopen();
  EXPECT_EQ(ids(), QList<int>({1}));
}

TEST_F(DbConnection, QueryOutlivingDatabaseCloseCanBeReused) {
  insert(1, "x");
  FbQuery q(db);
  q.setSql("select count(*) from T");
  q.open();
  EXPECT_EQ(q.value(0).i, 1);
  // ID 1 was never committed, so after reopen the count is 0 and the query prepares again on the
  // new connection.
  reopen();
  // The statement was released with the old connection and is prepared anew.
  q.open();
  EXPECT_EQ(q.value(0).i, 0);
}

TEST_F(DbConnection, NamedParametersRepeatedQuotedAndCommented) {
  // Row 1 matches only through the quoted literal, row 2 through ID = :id (2), and row 3 through
  // :id + 1 (3).
  insert(1, ":ID");
  insert(2, "b");
  insert(3, "c");
  FbQuery q(db);
  // :ID twice; ':ID' in the literal and :X in the comments are not markers.
  q.setSql(
      "select ID from T /* :X */ where (ID = :ID or ID = :id + 1 or NAME = ':ID') -- :X\n"
      "order by ID");
  // Markers are matched without case, so :ID and :id are one name, and one set value serves both.
  EXPECT_EQ(q.paramNames(), QStringList({"ID"}));
  q.setInt("id", 2);
  q.open();
  QList<int> got;
  while (!q.eof()) {
    got << static_cast<int>(q.value("ID").i);
    q.next();
  }
  EXPECT_EQ(got, QList<int>({1, 2, 3}));
}

TEST_F(DbConnection, UnknownParameterAndUnsetParameter) {
  FbQuery q(db);
  q.setSql("insert into T (ID, NAME) values (:ID, :NAME)");
  // Setting a name the statement lacks throws rather than being ignored.
  EXPECT_THROW(q.setText("NOPE", "x"), FbError);
  q.setInt("ID", 5);  // NAME never set: null
  q.execute();
  // The unset NAME is bound as null, and the insert still counts one row.
  EXPECT_EQ(q.rowsAffected(), 1u);
  FbQuery r(db);
  r.setSql("select NAME from T where ID=5");
  r.open();
  EXPECT_TRUE(r.isNull("NAME"));
  // Reading a column the result lacks also throws.
  EXPECT_THROW(r.value("MISSING"), FbError);
}

TEST_F(DbConnection, EmptyResultReadsAsNull) {
  FbQuery q(db);
  q.setSql("select NAME from T where ID = :ID");
  q.setInt("ID", 99);
  q.open();
  EXPECT_TRUE(q.eof());
  // On an empty result, named columns read as null, "" and 0 instead of throwing; only index 1,
  // past the single selected column, throws.
  EXPECT_TRUE(q.isNull("NAME"));
  EXPECT_EQ(q.asString("NAME"), "");
  EXPECT_EQ(q.asInteger("NAME"), 0);
  EXPECT_THROW(q.value(1), FbError);
}

TEST_F(DbConnection, EngineConvertsParameterKinds) {
  FbQuery q(db);
  q.setSql("insert into T (ID, NAME) values (:ID, :NAME)");
  // Parameters go in with the kind they were set with, and the engine converts them: "12" becomes
  // 12 and 34 becomes "34".
  q.setText("ID", "12");  // text into an INTEGER column
  q.setInt("NAME", 34);   // integer into a VARCHAR column
  q.execute();
  FbQuery r(db);
  r.setSql("select ID, NAME from T");
  r.open();
  EXPECT_EQ(r.value("ID").kind, db::FbValue::Kind::Int32);
  EXPECT_EQ(r.value("ID").i, 12);
  EXPECT_EQ(r.value("NAME").s, "34");
}

TEST_F(DbConnection, NoParameterScanningRunsTextUnchanged) {
  FbQuery q(db);
  q.setParamCheck(false);
  // Would be a parameter with scanning on; here it is part of the DDL.
  // Carriage returns between lines and a closing semicolon are accepted.
  q.setSql("CREATE TABLE T2\r(A VARCHAR(10) DEFAULT ':ZZ');");
  EXPECT_TRUE(q.paramNames().isEmpty());
  q.execute();
  // The new table is committed before executeImmediate inserts into it.
  db.commitRetaining();
  db.executeImmediate("insert into T2 default values");
  FbQuery r(db);
  r.setSql("select A from T2");
  r.open();
  EXPECT_EQ(r.value("A").s, ":ZZ");
}

TEST_F(DbConnection, DdlErrorCarriesEngineCodeAndSqlCode) {
  FbQuery q(db);
  q.setParamCheck(false);
  q.setSql("ALTER TABLE T ADD NAME VARCHAR(10)");
  try {
    q.execute();
    FAIL() << "adding an existing column must fail";
  } catch (const FbError& e) {
    EXPECT_EQ(e.gdsCode(), 335544351);  // unsuccessful metadata update
    EXPECT_EQ(e.sqlCode(), -607);
    EXPECT_FALSE(e.message().isEmpty());
  }
  // The same through executeImmediate.
  try {
    // executeImmediate must raise the same engine code, which is compared here through its named
    // constant.
    db.executeImmediate("CREATE TABLE T (X INTEGER)");
    FAIL() << "creating an existing table must fail";
  } catch (const FbError& e) {
    EXPECT_EQ(e.gdsCode(), db::gds::NoMetadataUpdate);
  }
}

TEST_F(DbConnection, PrimaryKeyViolationIsReported) {
  insert(1, "a");
  try {
    // Inserting key 1 a second time throws.
    insert(1, "b");
    FAIL();
  } catch (const FbError& e) {
    EXPECT_EQ(e.gdsCode(), 335544665);  // unique key violation
    EXPECT_EQ(e.sqlCode(), -803);
  }
}

// The engine's words keep every letter of what they name: a file's path as
// the system keeps it (UTF-8), an object's name in the connection's code
// page.
TEST_F(DbConnection, NamesInTheEngineTextKeepTheirLetters) {
  QTemporaryDir dir;
  // The folder name mixes accented letters and the euro sign; the error message must contain the
  // path exactly as it was passed.
  const QString missing = dir.filePath(QStringLiteral("cartella \u00E0cc\u00E8nto \u20AC/manca.fdb"));
  db::FbDatabase other;
  try {
    other.open(missing, "SYSDBA", "masterkey");
    FAIL() << "a missing file must be refused";
  } catch (const FbError& e) {
    EXPECT_TRUE(e.message().contains(missing)) << e.message().toStdString();
  }
  FbQuery q(db);
  q.setParamCheck(false);
  // È and € both exist in Windows-1252, so the quoted name must come back intact in the error
  // text.
  q.setSql(QStringLiteral("select * from \"TABELLA_\u00C8\u20AC\""));
  try {
    q.open();
    FAIL() << "an unknown table must be refused";
  } catch (const FbError& e) {
    EXPECT_TRUE(e.message().contains(QStringLiteral("TABELLA_\u00C8\u20AC"))) << e.message().toStdString();
  }
}

TEST(DbOpen, MissingFileGivesIoError) {
  QTemporaryDir dir;
  db::FbDatabase d;
  try {
    d.open(dir.filePath("missing.fdb"), "SYSDBA", "masterkey");
    FAIL();
  } catch (const FbError& e) {
    EXPECT_EQ(e.gdsCode(), 335544344);
    EXPECT_EQ(e.sqlCode(), -902);
  }
  // A failed open leaves the object closed, and transaction calls on it throw instead of doing
  // nothing.
  EXPECT_FALSE(d.isOpen());
  EXPECT_THROW(d.commitRetaining(), FbError);
}

TEST_F(DbConnection, SecondConnectionSeesCommittedVersionAndConflictsAtOnce) {
  insert(1, "old");
  db.commitRetaining();
  FbQuery upd(db);
  upd.setSql("update T set NAME = :N where ID = 1");
  upd.setText("N", "new");
  // The pending update holds a new version of row 1 that the other connection must not see yet.
  upd.execute();  // not committed yet

  db::FbDatabase other;
  other.open(path(), "SYSDBA", "masterkey");
  FbQuery read(other);
  read.setSql("select NAME from T where ID = 1");
  read.open();  // record versions: no waiting on the pending update
  EXPECT_EQ(read.asString("NAME"), "old");
  FbQuery clash(other);
  clash.setSql("update T set NAME = 'other' where ID = 1");
  try {
    clash.execute();  // no wait: fails at once
    FAIL();
  } catch (const FbError& e) {
    // The engine reports an update conflict as its "deadlock" error.
    EXPECT_EQ(e.gdsCode(), 335544336);
    EXPECT_EQ(e.sqlCode(), -913);
  }
  // The other connection's failed work is discarded, and its transaction goes on.
  other.rollbackRetaining();
  db.commitRetaining();
  read.open();  // read committed: the new value is seen in the same transaction
  EXPECT_EQ(read.asString("NAME"), "new");
}

TEST_F(DbConnection, Generators) {
  ddl("CREATE GENERATOR GEN_T_ID");
  // Generator names are matched without case, and each call advances the same generator: 1, then
  // 2.
  EXPECT_EQ(db.nextGeneratorValue("GEN_T_ID"), 1);
  EXPECT_EQ(db.nextGeneratorValue("gen_t_id"), 2);
  // A name that is no plain identifier never reaches the statement text.
  EXPECT_THROW(db.nextGeneratorValue("GEN_T_ID,1) from T; --"), FbError);
  // An unknown generator also throws.
  EXPECT_THROW(db.nextGeneratorValue("NO_SUCH_GEN"), FbError);
}

// Creates table V with one column for each engine type the value layer maps.
class DbTypes : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ddl("CREATE TABLE V (ID INTEGER NOT NULL PRIMARY KEY, S SMALLINT, I INTEGER, B BIGINT,"
        " F FLOAT, D DOUBLE PRECISION, N NUMERIC(15,2), C CHAR(3), VC VARCHAR(20),"
        " DT DATE, TM TIME, TS TIMESTAMP, TB BLOB SUB_TYPE 1 SEGMENT SIZE 16384,"
        " BB BLOB SUB_TYPE 0)");
  }
};

TEST_F(DbTypes, ValuesRoundTripWithTheirKinds) {
  FbQuery q(db);
  q.setSql(
      "insert into V values (1, :S, :I, :B, :F, :D, :N, :C, :VC, :DT, :TM, :TS, :TB, :BB)");
  q.setInt("S", -7);
  q.setInt("I", 2147483647);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the value must travel as
  // a 64-bit integer.
  q.setInt64("B", 9007199254740993LL);
  q.setDouble("F", 0.5);
  q.setDouble("D", 1.0 / 3.0);
  q.setDouble("N", 12.34);
  q.setText("C", "B");
  q.setText("VC", QString::fromUtf8("caff\u00e8 \u20ac"));
  q.setDate("DT", 43831);  // 1 January 2020
  q.setTime("TM", 0.75);   // 18:00
  // Dates are day serials, with the time as the fraction of a day: 43831.5 is noon on that date.
  q.setDateTime("TS", 43831.5);
  q.setText("TB", QString::fromUtf8("perch\u00e8 \u20ac 100\r\nseconda riga"));
  QByteArray all;
  for (int i = 0; i < 256; ++i) all.append(static_cast<char>(i));
  // 256 bytes repeated 300 times make 76800 bytes.
  all = all.repeated(300);  // several segments
  q.setBytes("BB", all);
  q.execute();
  db.commitRetaining();

  FbQuery r(db);
  r.setSql("select * from V");
  r.open();
  ASSERT_FALSE(r.eof());
  using K = db::FbValue::Kind;
  EXPECT_EQ(r.value("S").kind, K::Int32);
  EXPECT_EQ(r.value("S").i, -7);
  EXPECT_EQ(r.value("I").i, 2147483647);
  EXPECT_EQ(r.value("B").kind, K::Int64);
  EXPECT_EQ(r.value("B").i, 9007199254740993LL);
  EXPECT_EQ(r.value("F").d, 0.5);
  EXPECT_EQ(r.value("D").d, 1.0 / 3.0);
  // NUMERIC(15,2) comes back as a Double, hence the approximate comparison.
  EXPECT_EQ(r.value("N").kind, K::Double);
  EXPECT_DOUBLE_EQ(r.value("N").d, 12.34);
  EXPECT_EQ(r.value("C").s, "B");  // CHAR padding removed
  EXPECT_EQ(r.value("VC").s, QString::fromUtf8("caff\u00e8 \u20ac"));
  EXPECT_EQ(r.value("DT").kind, K::Date);
  EXPECT_EQ(r.value("DT").d, 43831.0);
  EXPECT_EQ(r.value("TM").kind, K::Time);
  EXPECT_DOUBLE_EQ(r.value("TM").d, 0.75);
  EXPECT_EQ(r.value("TS").kind, K::DateTime);
  EXPECT_DOUBLE_EQ(r.value("TS").d, 43831.5);
  EXPECT_EQ(r.value("TB").kind, K::Text);
  EXPECT_EQ(r.value("TB").s, QString::fromUtf8("perch\u00e8 \u20ac 100\r\nseconda riga"));
  EXPECT_EQ(r.value("BB").kind, K::Bytes);
  EXPECT_EQ(r.value("BB").b, all);
  // columns() tells text BLOBs from binary ones and reports the VARCHAR's declared size of 20.
  EXPECT_EQ(r.columns()[static_cast<size_t>(r.fieldIndex("TB"))].type, db::FbColumn::Type::TextBlob);
  EXPECT_EQ(r.columns()[static_cast<size_t>(r.fieldIndex("BB"))].type, db::FbColumn::Type::Blob);
  EXPECT_EQ(r.columns()[static_cast<size_t>(r.fieldIndex("VC"))].size, 20);
  EXPECT_FALSE(r.next());
  EXPECT_TRUE(r.eof());
}

TEST_F(DbTypes, TextIsStoredInWindows1252) {
  FbQuery q(db);
  q.setSql("insert into V (ID, VC, TB) values (1, :VC, :TB)");
  q.setText("VC", QString::fromUtf8("\u00e8\u20ac"));
  q.setText("TB", QString::fromUtf8("\u00e8\u20ac"));
  q.execute();
  FbQuery r(db);
  // One byte per character: the database keeps Windows-1252.
  r.setSql("select octet_length(VC) L1, octet_length(TB) L2, VC from V where VC = :V");
  // Finding the row through VC = :V also shows that a parameter is encoded the same way as the
  // stored value.
  r.setText("V", QString::fromUtf8("\u00e8\u20ac"));
  r.open();
  ASSERT_FALSE(r.eof());
  EXPECT_EQ(r.value("L1").i, 2);
  EXPECT_EQ(r.value("L2").i, 2);
}

// A long text goes into its BLOB in pieces; a character outside the code
// page is one "?" also where it falls on the edge of a piece.
TEST_F(DbTypes, LongTextBlobKeepsEveryCharacter) {
  // The pair starts at code unit 32767 in the first case and at 32768 in the second, so it falls
  // on either side of that count. Each pair shrinks the expected length by one, since its two code
  // units become one '?'.
  const QString emoji = QString::fromUtf8("\U0001F600");  // a surrogate pair
  struct Case {
    QString text;
    QString stored;
  } cases[] = {
      {QString(32767, u'a') + emoji + "b", QString(32767, u'a') + "?b"},
      {QString(32768, u'a') + emoji, QString(32768, u'a') + "?"},
      {QString(70000, u'x') + QString::fromUtf8("\u20ac\u00e8\r\n"),
       QString(70000, u'x') + QString::fromUtf8("\u20ac\u00e8\r\n")},
  };
  int id = 0;
  for (const Case& c : cases) {
    FbQuery q(db);
    q.setSql("insert into V (ID, TB) values (:ID, :TB)");
    q.setInt("ID", ++id);
    q.setText("TB", c.text);
    q.execute();
    FbQuery r(db);
    r.setSql("select TB, octet_length(TB) L from V where ID = :ID");
    r.setInt("ID", id);
    r.open();
    ASSERT_FALSE(r.eof());
    // The stored byte count must equal the expected text's length, at one byte per character.
    EXPECT_EQ(r.value("L").i, c.stored.size()) << id;
    EXPECT_TRUE(r.value("TB").s == c.stored) << id;
  }
}

TEST_F(DbTypes, EngineDatesMatchSerials) {
  db.executeImmediate(
      "insert into V (ID, DT, TS) values (1, DATE '2020-01-01', TIMESTAMP '1899-12-30 12:00:00')");
  db.executeImmediate(
      "insert into V (ID, DT, TS) values (2, DATE '1899-12-29', TIMESTAMP '1899-12-29 06:00:00')");
  FbQuery r(db);
  r.setSql("select DT, TS from V order by ID");
  r.open();
  EXPECT_EQ(r.value("DT").d, 43831.0);
  // Day 0 is 1899-12-30, so noon on that day is 0.5.
  EXPECT_EQ(r.value("TS").d, 0.5);
  r.next();
  // The day before that epoch is -1.
  EXPECT_EQ(r.value("DT").d, -1.0);
  // Before the epoch the time of day stays a positive fraction: -1.25.
  EXPECT_EQ(r.value("TS").d, -1.25);
}

TEST_F(DbTypes, NullsOfEveryKind) {
  db.executeImmediate("insert into V (ID) values (1)");
  FbQuery r(db);
  r.setSql("select * from V");
  r.open();
  // Every column other than ID was left unset and must read as null.
  for (const char* f : {"S", "I", "B", "F", "D", "N", "C", "VC", "DT", "TM", "TS", "TB", "BB"})
    EXPECT_TRUE(r.isNull(f)) << f;
}

TEST_F(DbTypes, NullParametersOfEveryKind) {
  FbQuery q(db);
  q.setSql("insert into V (ID, I, VC, DT, TB, BB) values (1, :I, :VC, :DT, :TB, :BB)");
  // setNull binds a null for each parameter kind. The count then finds the one row whose five
  // columns are all null.
  for (const char* n : {"I", "VC", "DT", "TB", "BB"}) q.setNull(n);
  q.execute();
  FbQuery r(db);
  r.setSql("select count(*) from V where I is null and VC is null and DT is null and TB is null"
           " and BB is null");
  r.open();
  EXPECT_EQ(r.value(0).i, 1);
}

TEST_F(DbTypes, ReturningGivesOneRow) {
  FbQuery q(db);
  q.setSql("insert into V (ID, I) values (:ID, :I) returning ID, I");
  q.setInt("ID", 3);
  q.setInt("I", 9);
  q.execute();
  // With RETURNING, execute yields one row that reads like a cursor, and next() finds no second
  // row.
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.value("I").i, 9);
  EXPECT_FALSE(q.next());
}

}  // namespace
