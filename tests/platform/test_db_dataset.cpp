// Database datasets: generated statements keyed by the table key, generator
// keys, hooks, master-detail, refresh, and their life with the transaction.
#include <gtest/gtest.h>

#include "platform/db/DbDataSet.h"
#include "platform/db/FbQuery.h"
#include "test_db_fixture.h"

using db::DataSet;
using db::DataSetError;
using db::DbDataSet;
using db::FbQuery;
using db::FbValue;

namespace {

// Fixture for a master table ISTANZE and a detail table ITER, linked by ISTANZA_ID and each with
// its own generator, on the connection db that DbTest provides.
class DbDataSetTest : public DbTest {
 protected:
  // Tables and generators are created fresh for each test, so the first keys a generator hands out
  // are 1, 2 and so on, as AppendTakesKeyFromGeneratorAndInserts expects.
  void SetUp() override {
    DbTest::SetUp();
    ddl("CREATE TABLE ISTANZE (ISTANZA_ID INTEGER NOT NULL PRIMARY KEY, STATO VARCHAR(3),"
        " OGGETTO BLOB SUB_TYPE 1, DATA_UMODIFICA TIMESTAMP)");
    ddl("CREATE TABLE ITER (ITER_ID INTEGER NOT NULL PRIMARY KEY, ISTANZA_ID INTEGER,"
        " TITOLO VARCHAR(64), DATA_UMODIFICA TIMESTAMP)");
    ddl("CREATE GENERATOR GEN_ISTANZE_ID");
    ddl("CREATE GENERATOR GEN_ITER_ID");
  }
  // Rows of a table as "col1|col2" texts, by key.
  QStringList dump(const QString& sql) {
    // A separate query on the same connection sees what a dataset wrote within the open
    // transaction, so checks need no commit first.
    FbQuery q(db);
    q.setSql(sql);
    QStringList out;
    for (q.open(); !q.eof(); q.next()) {
      QStringList cells;
      // Each column is read by name as text, so a null cell becomes an empty piece: row 2 with a
      // null OGGETTO gives "2|C|".
      for (int i = 0; i < static_cast<int>(q.columns().size()); ++i) cells << q.asString(q.columns()[static_cast<size_t>(i)].name);
      out << cells.join(u'|');
    }
    return out;
  }
  // Runs SQL outside any dataset, so tests can change rows behind an open dataset's back.
  void exec(const QString& sql) { db.executeImmediate(sql); }
  // Sets the select, the table that posts write to, the key that update and delete statements
  // match on, and the generator that fills the key on append.
  void setUpInstances(DbDataSet& ds) {
    ds.setSelectSql("select * from ISTANZE order by ISTANZA_ID");
    ds.setTableName("ISTANZE");
    ds.setKeyFields({"ISTANZA_ID"});
    ds.setGenerator("GEN_ISTANZE_ID");
  }
  void setUpIter(DbDataSet& ds) {
    // The :ISTANZA_ID parameter takes the master's field once setMaster links this dataset, so the
    // rows follow the master's current record.
    ds.setSelectSql("select * from ITER where ISTANZA_ID=:ISTANZA_ID order by ITER_ID");
    ds.setTableName("ITER");
    ds.setKeyFields({"ITER_ID"});
    ds.setGenerator("GEN_ITER_ID");
  }
};

TEST_F(DbDataSetTest, AppendTakesKeyFromGeneratorAndInserts) {
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  EXPECT_TRUE(ist.isEmpty());
  ist.append();
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 1);  // given when the row is appended
  ist.field("STATO")->setAsString("B");
  ist.field("OGGETTO")->setAsString(QString::fromUtf8("Oggetto \u00e8 \u20ac"));
  // The post sends an insert carrying key 1, which the dataset already holds from the append.
  ist.post();
  ist.field("ISTANZA_ID")->setReadOnly(true);  // the generator still fills it
  ist.append();
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 2);
  ist.field("STATO")->setAsString("C");
  ist.post();
  // A retaining commit leaves the dataset open, so its count and current key are still checked
  // afterwards.
  db.commitRetaining();
  EXPECT_EQ(dump("select ISTANZA_ID, STATO, OGGETTO from ISTANZE order by 1"),
            QStringList({QString::fromUtf8("1|B|Oggetto \u00e8 \u20ac"), "2|C|"}));
  EXPECT_EQ(ist.recordCount(), 2);
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 2);
}

TEST_F(DbDataSetTest, BeforePostHookSetsColumn) {
  DbDataSet iter(db);
  iter.setSelectSql("select * from ITER");
  iter.setTableName("ITER");
  iter.setKeyFields({"ITER_ID"});
  iter.setGenerator("GEN_ITER_ID");
  // The hook runs on each post before the row is written, so the column it sets is stored;
  // swapping it on the second post stores 45001.5 instead of 45000.25.
  iter.beforePost = [](DataSet& ds) { ds.field("DATA_UMODIFICA")->setAsDateTime(45000.25); };
  iter.open();
  iter.append();
  iter.field("TITOLO")->setAsString("Primo");
  iter.post();
  iter.edit();
  iter.field("TITOLO")->setAsString("Primo bis");
  iter.beforePost = [](DataSet& ds) { ds.field("DATA_UMODIFICA")->setAsDateTime(45001.5); };
  iter.post();
  FbQuery q(db);
  q.setSql("select TITOLO, DATA_UMODIFICA from ITER");
  q.open();
  EXPECT_EQ(q.asString("TITOLO"), "Primo bis");
  EXPECT_DOUBLE_EQ(q.asDateTime("DATA_UMODIFICA"), 45001.5);
}

TEST_F(DbDataSetTest, UpdateAndDeleteAreKeyedByTheKeyBeforeTheChange) {
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'B')");
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (2, 'B')");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  ASSERT_EQ(ist.recordCount(), 2);
  // The update matches on the key as read (1), not the new 10, so row 1 becomes 10 and row 2 is
  // untouched; the dump lists 2 before 10.
  ist.edit();
  ist.field("ISTANZA_ID")->setAsInteger(10);  // the key itself changes
  ist.field("STATO")->setAsString("FFFF");    // cut to VARCHAR(3)
  ist.post();
  EXPECT_EQ(dump("select ISTANZA_ID, STATO from ISTANZE order by 1"),
            QStringList({"2|B", "10|FFF"}));
  // locate makes key 2 current, and the delete removes it from both the table and the dataset's
  // rows.
  ist.locate("ISTANZA_ID", FbValue::int32(2));
  ist.deleteRecord();
  EXPECT_EQ(dump("select ISTANZA_ID from ISTANZE"), QStringList({"10"}));
  EXPECT_EQ(ist.recordCount(), 1);
}

TEST_F(DbDataSetTest, UpdateOfVanishedRowFailsAndKeepsEdit) {
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'B')");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  // The row goes from the table but stays in the dataset, so the next post finds nothing to
  // update.
  exec("delete from ISTANZE");
  ist.edit();
  ist.field("STATO")->setAsString("C");
  // The failed post leaves the dataset in Edit, so the caller can still cancel or try again.
  EXPECT_THROW(ist.post(), DataSetError);
  EXPECT_EQ(ist.state(), db::DataSetState::Edit);
  ist.cancel();
}

TEST_F(DbDataSetTest, UpdateWritesOnlyWhatChangedAndReadsTheRestBack) {
  exec("insert into ISTANZE (ISTANZA_ID, STATO, OGGETTO) values (1, 'B', 'prima')");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  // Changed behind the dataset's back after it read the row.
  exec("update ISTANZE set OGGETTO = 'da fuori' where ISTANZA_ID = 1");
  ist.edit();
  ist.field("STATO")->setAsString("C");
  ist.post();
  // The long text left alone is not overwritten with what the dataset had
  // read, and the dataset shows what is stored.
  EXPECT_EQ(dump("select STATO, OGGETTO from ISTANZE"), QStringList({"C|da fuori"}));
  EXPECT_EQ(ist.field("OGGETTO")->asString(), "da fuori");
  // A long text the dataset changes is what gets stored.
  ist.edit();
  ist.field("OGGETTO")->setAsString("nuovo");
  ist.post();
  EXPECT_EQ(dump("select STATO, OGGETTO from ISTANZE"), QStringList({"C|nuovo"}));
  EXPECT_EQ(ist.field("OGGETTO")->asString(), "nuovo");
  // A post without any change still notices a row gone from the table.
  exec("delete from ISTANZE");
  ist.edit();
  EXPECT_THROW(ist.post(), DataSetError);
  ist.cancel();
}

TEST_F(DbDataSetTest, StatementsKeptForPostsGoWithTheDataset) {
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  // Each pass posts an insert and then an update, so both kinds of statement are kept before the
  // full commit.
  for (const char* stato : {"A", "B"}) {
    ist.append();
    ist.field("STATO")->setAsString(stato);
    ist.post();
    ist.edit();
    ist.field("OGGETTO")->setAsString(QString::fromLatin1(stato) + "!");
    ist.post();
  }
  // A full end of the transaction closes the dataset, which frees the
  // statements it kept while the connection tells its clients.
  db.commit();
  EXPECT_FALSE(ist.isActive());
  // Closed, it holds nothing that keeps its table from changing; opened
  // again, its posts take the new column.
  ddl("ALTER TABLE ISTANZE ADD NOTE VARCHAR(10)");
  // Opened after the ALTER, the dataset has the NOTE field, and the generator goes on from 2 to 3.
  ist.open();
  ist.append();
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 3);
  ist.field("NOTE")->setAsString("terza");
  ist.post();
  db.commitRetaining();
  // The key generator goes on after the database is opened again.
  reopen();
  ist.open();
  ist.append();
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 4);
  ist.post();
  EXPECT_EQ(dump("select ISTANZA_ID, STATO, OGGETTO, NOTE from ISTANZE order by 1"),
            QStringList({"1|A|A!|", "2|B|B!|", "3|||terza", "4|||"}));
}

// No generator is set here, so the key is only what the caller writes.
TEST_F(DbDataSetTest, EngineErrorOnPostKeepsEdit) {
  exec("insert into ISTANZE (ISTANZA_ID) values (1)");
  DbDataSet ist(db);
  ist.setSelectSql("select * from ISTANZE");
  ist.setTableName("ISTANZE");
  ist.setKeyFields({"ISTANZA_ID"});
  ist.open();
  ist.append();
  ist.field("ISTANZA_ID")->setAsInteger(1);  // duplicate key
  try {
    ist.post();
    FAIL();
  } catch (const db::FbError& e) {
    EXPECT_EQ(e.gdsCode(), 335544665);
  }
  // The failed insert stays pending in Insert; cancel drops it, leaving the one stored row.
  EXPECT_EQ(ist.state(), db::DataSetState::Insert);
  ist.cancel();
  EXPECT_EQ(ist.recordCount(), 1);
}

TEST_F(DbDataSetTest, DetailFollowsMasterScroll) {
  exec("insert into ISTANZE (ISTANZA_ID) values (1)");
  exec("insert into ISTANZE (ISTANZA_ID) values (2)");
  exec("insert into ISTANZE (ISTANZA_ID) values (3)");
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (11, 1, 'a')");
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (12, 1, 'b')");
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (21, 2, 'c')");
  // The detail generator starts above the existing ITER_IDs 11, 12 and 21, so the detail row
  // appended later gets 101 and no duplicate key.
  ddl("SET GENERATOR GEN_ITER_ID TO 100");
  DbDataSet ist(db), iter(db);
  setUpInstances(ist);
  setUpIter(iter);
  // The master is opened before the detail here, so the detail's first select has a current
  // ISTANZA_ID to use.
  iter.setMaster(&ist, "ISTANZA_ID");
  ist.open();
  iter.open();
  auto titles = [&] {
    QStringList out;
    // valueAt reads a row by position without moving the current row, so listing titles leaves
    // recNo alone.
    for (int r = 0; r < iter.recordCount(); ++r) out << iter.valueAt(r, iter.field("TITOLO")).s;
    return out;
  };
  EXPECT_EQ(titles(), QStringList({"a", "b"}));
  // The detail sits on its second row; after the master moves, recNo 1 shows the reread detail
  // starts again at its first row.
  iter.last();
  ist.next();
  EXPECT_EQ(titles(), QStringList({"c"}));
  EXPECT_EQ(iter.recNo(), 1);
  // The master is now on ISTANZA_ID 3, which has no ITER rows.
  ist.next();
  EXPECT_TRUE(iter.isEmpty());
  EXPECT_TRUE(ist.locate("ISTANZA_ID", FbValue::int32(1)));
  EXPECT_EQ(titles(), QStringList({"a", "b"}));
  // A new detail row under the current master.
  iter.append();
  // The foreign key is copied from the master by hand; the post takes ITER_ID 101 from the
  // generator.
  iter.field("ISTANZA_ID")->setValue(ist.field("ISTANZA_ID")->value());
  iter.field("TITOLO")->setAsString("d");
  iter.post();
  EXPECT_EQ(titles(), QStringList({"a", "b", "d"}));
  // A changed detail row is stored, not lost, when the master moves.
  iter.first();
  iter.edit();
  iter.field("TITOLO")->setAsString("a2");
  // Moving the master while the detail is in Edit stores the pending change before the detail is
  // read again.
  ist.next();
  EXPECT_EQ(dump("select TITOLO from ITER where ITER_ID = 11"), QStringList({"a2"}));
  // While controls are disabled the detail waits; enabling brings it up to date.
  ist.first();
  ist.disableControls();
  ist.next();
  EXPECT_EQ(titles(), QStringList({"a2", "b", "d"}));
  ist.enableControls();
  EXPECT_EQ(titles(), QStringList({"c"}));
  // Closing the master empties the detail.
  ist.close();
  EXPECT_TRUE(iter.isEmpty());
}

TEST_F(DbDataSetTest, MasterDestroyedFirstIsForgotten) {
  DbDataSet iter(db);
  setUpIter(iter);
  {
    DbDataSet ist(db);
    setUpInstances(ist);
    iter.setMaster(&ist, "ISTANZA_ID");
    ist.open();
    iter.open();
  }
  EXPECT_EQ(iter.master(), nullptr);
  iter.refresh();  // no crash; the parameter is now null
  EXPECT_TRUE(iter.isEmpty());
}

TEST_F(DbDataSetTest, SelectReplacedAtRunTimeWithParameters) {
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (1, 1, 'uno')");
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (2, 1, 'due')");
  DbDataSet ds(db);
  ds.setSelectSql("SELECT * FROM ITER WHERE TITOLO=:TITOLO");
  // The placeholder names come from parsing the select text.
  EXPECT_EQ(ds.paramNames(), QStringList({"TITOLO"}));
  // Names match without regard to case: "titolo" sets :TITOLO.
  ds.setParamText("titolo", "due");
  ds.open();
  ASSERT_EQ(ds.recordCount(), 1);
  EXPECT_EQ(ds.field("ITER_ID")->asInteger(), 2);
  // Replacing the select closes the dataset, but the TITOLO value set earlier is kept, so ID=1 or
  // TITOLO='due' matches both rows.
  ds.setSelectSql("SELECT * FROM ITER WHERE ITER_ID=:ID OR TITOLO=:TITOLO ORDER BY ITER_ID");
  EXPECT_FALSE(ds.isActive());
  ds.setParamInt("ID", 1);
  ds.open();
  EXPECT_EQ(ds.recordCount(), 2);
}

TEST_F(DbDataSetTest, RefreshSeesNewRowsAndKeepsPosition) {
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'B')");
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (3, 'B')");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  ist.last();
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (2, 'X')");
  exec("update ISTANZE set STATO = 'C' where ISTANZA_ID = 3");
  // refresh reads the whole query again and returns to the row with the same key: ISTANZA_ID 3
  // follows the new 2, so recNo goes from 2 to 3.
  ist.refresh();
  EXPECT_EQ(ist.recordCount(), 3);
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 3);
  EXPECT_EQ(ist.recNo(), 3);
  EXPECT_EQ(ist.field("STATO")->asString(), "C");
  exec("update ISTANZE set STATO = 'F' where ISTANZA_ID = 3");
  // refreshRecord reads only the current row again, by its key.
  ist.refreshRecord();
  EXPECT_EQ(ist.field("STATO")->asString(), "F");
}

TEST_F(DbDataSetTest, RetainingKeepsDatasetsFullEndClosesThem) {
  exec("insert into ISTANZE (ISTANZA_ID) values (1)");
  exec("insert into ISTANZE (ISTANZA_ID) values (2)");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  ist.next();
  // Retaining commits and rollbacks keep the dataset open, and it stays on row 2.
  db.commitRetaining();
  EXPECT_TRUE(ist.isActive());
  EXPECT_EQ(ist.recNo(), 2);
  db.rollbackRetaining();
  EXPECT_TRUE(ist.isActive());
  ist.edit();
  ist.field("STATO")->setAsString("C");
  // A full rollback closes the dataset and drops the edit it had pending.
  db.rollback();
  EXPECT_FALSE(ist.isActive());
  // Reopened on a new transaction, without the edit.
  ist.open();
  EXPECT_EQ(ist.recordCount(), 2);
  // STATO was inserted null and the edit was never posted.
  EXPECT_TRUE(ist.field("STATO")->isNull());
}

TEST_F(DbDataSetTest, DatasetWithoutTableIsReadOnlyAndServesLookups) {
  exec("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'B')");
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (5, 1, 'Documento')");
  DbDataSet lookup(db);
  // Without a table name or key fields the dataset has nothing to write to, so a post throws
  // DataSetError.
  lookup.setSelectSql("select i.ITER_ID, i.TITOLO, s.STATO from ITER i"
                      " left outer join ISTANZE s on (s.ISTANZA_ID = i.ISTANZA_ID)");
  lookup.open();
  lookup.edit();
  lookup.field("TITOLO")->setAsString("x");
  EXPECT_THROW(lookup.post(), DataSetError);
  lookup.cancel();

  DbDataSet ist(db);
  setUpInstances(ist);
  // For each row, LK_TITOLO finds the lookup row whose ITER_ID equals this row's ISTANZA_ID and
  // shows its TITOLO, as a string of length 64.
  ist.addLookupField("LK_TITOLO", db::FieldType::String, 64, "ISTANZA_ID", &lookup, "ITER_ID",
                     "TITOLO");
  ist.open();
  EXPECT_TRUE(ist.field("LK_TITOLO")->isNull());  // ISTANZA_ID 1 has no ITER_ID 1
  exec("insert into ITER (ITER_ID, ISTANZA_ID, TITOLO) values (1, 1, 'Altro')");
  // Refreshing only the lookup dataset is enough for the lookup field to show the new ITER row 1;
  // ISTANZE is not read again.
  lookup.refresh();
  EXPECT_EQ(ist.field("LK_TITOLO")->asString(), "Altro");
  // The lookup field is not written to the table.
  ist.edit();
  ist.field("STATO")->setAsString("C");
  ist.post();
  EXPECT_EQ(dump("select STATO from ISTANZE"), QStringList({"C"}));
}

TEST_F(DbDataSetTest, CloseOfDatabaseClosesDatasets) {
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  // Closing the database closes the datasets on it, and opening one again on the closed connection
  // throws FbError.
  db.close();
  EXPECT_FALSE(ist.isActive());
  EXPECT_THROW(ist.open(), db::FbError);
}

}  // namespace
