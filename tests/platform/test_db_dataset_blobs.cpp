// Long BLOB values of a database dataset: the rows do not keep them, a
// caller reads them (by key) as the transaction sees them, and an edit
// writes only what it changed.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <functional>

#include "platform/Cp1252.h"
#include "platform/db/DbDataSet.h"
#include "platform/db/FbQuery.h"
#include "test_db_fixture.h"
#include "support/ProcMemory.h"

using db::DbDataSet;
using db::FbQuery;
using db::FbValue;

namespace {

// Room that the heap gives out, counted by the allocator.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A registry-like text of n characters, different for each seed, with
// characters outside ASCII that the connection's code page holds.
QString longText(int seed, int n) {
  const QString piece = QString::fromUtf8("VAR%1=valore \u00e8 \u20ac;").arg(seed);
  QString t;
  t.reserve(n);
  while (t.size() < n) t += piece;
  t.truncate(n);
  return t;
}

QByteArray longBytes(int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(i % 256);
  return b;
}

class DbDataSetBlobTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ddl("CREATE TABLE ISTANZE (ISTANZA_ID INTEGER NOT NULL PRIMARY KEY, STATO VARCHAR(3),"
        " OGGETTO BLOB SUB_TYPE 1, VR_DATA BLOB SUB_TYPE 1, IMG BLOB SUB_TYPE 0)");
    ddl("CREATE GENERATOR GEN_ISTANZE_ID");
  }
  void setUpInstances(DbDataSet& ds) {
    ds.setSelectSql("select * from ISTANZE order by ISTANZA_ID");
    ds.setTableName("ISTANZE");
    ds.setKeyFields({"ISTANZA_ID"});
    ds.setGenerator("GEN_ISTANZE_ID");
  }
  void insertRow(int id, const FbValue& vr, const FbValue& img = FbValue::null(),
                 const QString& oggetto = QStringLiteral("Oggetto")) {
    FbQuery q(db);
    q.setSql("insert into ISTANZE (ISTANZA_ID, STATO, OGGETTO, VR_DATA, IMG) values (:ID, 'B', :OGG, :VR, :IMG)");
    q.setInt("ID", id);
    q.setText("OGG", oggetto);
    q.setParam("VR", vr);
    q.setParam("IMG", img);
    q.execute();
  }
  void updateVr(int id, const QString& vr) {
    FbQuery q(db);
    q.setSql("update ISTANZE set VR_DATA = :VR where ISTANZA_ID = :ID");
    q.setText("VR", vr);
    q.setInt("ID", id);
    q.execute();
  }
  FbValue storedVr(int id) {
    FbQuery q(db);
    q.setSql("select VR_DATA from ISTANZE where ISTANZA_ID = :ID");
    q.setInt("ID", id);
    q.open();
    return q.value(0);
  }
};

// Every kind of value reads back as it was stored, through every way of
// reading a row: the current row, a row by position, lookup and locate.
TEST_F(DbDataSetBlobTest, ValuesReadAsStored) {
  const QString small = QString::fromUtf8("breve \u00e8");
  const QString big = longText(1, 3000);
  const QByteArray bytes = longBytes(5000);
  struct Case {
    int id;
    FbValue vr;
    FbValue img;
  };
  const Case cases[] = {
      {1, FbValue::null(), FbValue::null()},
      {2, FbValue::text(QString()), FbValue::bytes(QByteArray())},
      {3, FbValue::text(small), FbValue::bytes(QByteArray("\x01\x02", 2))},
      {4, FbValue::text(big), FbValue::bytes(bytes)},
      // Either side of the longest value a row keeps.
      {5, FbValue::text(longText(5, DbDataSet::kKeptBlobSize)), FbValue::bytes(longBytes(DbDataSet::kKeptBlobSize))},
      {6, FbValue::text(longText(6, DbDataSet::kKeptBlobSize + 1)),
       FbValue::bytes(longBytes(DbDataSet::kKeptBlobSize + 1))},
  };
  for (const Case& c : cases) insertRow(c.id, c.vr, c.img);
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  ASSERT_EQ(ist.recordCount(), 6);
  for (int row = 0; row < 6; ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.id);
    ist.setRecNo(row + 1);
    EXPECT_EQ(ist.field("VR_DATA")->isNull(), c.vr.isNull());
    EXPECT_EQ(ist.field("VR_DATA")->asString(), c.vr.s);
    EXPECT_EQ(ist.field("IMG")->isNull(), c.img.isNull());
    EXPECT_EQ(ist.field("IMG")->asBytes(), c.img.b);
    EXPECT_EQ(ist.valueAt(row, ist.field("VR_DATA")).s, c.vr.s);
    EXPECT_EQ(ist.lookup("ISTANZA_ID", FbValue::int32(c.id), "VR_DATA").s, c.vr.s);
  }
  ist.first();
  ASSERT_TRUE(ist.locate("VR_DATA", FbValue::text(big)));
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 4);
  ist.setFilter("STATO", FbValue::text("B"));
  ist.setRecNo(4);
  EXPECT_EQ(ist.field("VR_DATA")->asString(), big);
  ist.refresh();
  EXPECT_EQ(ist.field("ISTANZA_ID")->asInteger(), 4);
  EXPECT_EQ(ist.field("IMG")->asBytes(), bytes);
  ist.refreshRecord();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), big);
}

// The rows of a large archive do not each hold their registry: opening it,
// walking it reading every registry, and adding rows through the dataset
// take far less than the registries themselves (two bytes a character).
TEST_F(DbDataSetBlobTest, RowsDoNotKeepLongValues) {
  constexpr int kRows = 150;
  constexpr int kChars = 8000;
  const size_t content = size_t(kRows) * kChars * 2;
  for (int i = 1; i <= kRows; ++i) insertRow(i, FbValue::text(longText(i, kChars)));
  ddl("SET GENERATOR GEN_ISTANZE_ID TO 1000");
  {
    // The engine's own first-use allocations are not the dataset's.
    DbDataSet warm(db);
    setUpInstances(warm);
    warm.open();
  }
  DbDataSet ist(db);
  setUpInstances(ist);
  const size_t before = heapInUse();
  ist.open();
  const size_t opened = heapInUse();
  EXPECT_LT(opened - before, content / 8) << "open";
  int walked = 0;
  for (ist.first(); !ist.eof(); ist.next()) {
    ++walked;
    ASSERT_EQ(ist.field("VR_DATA")->asString(), longText(walked, kChars));
  }
  EXPECT_EQ(walked, kRows);
  EXPECT_LT(heapInUse() - before, content / 8) << "walk";
  for (int i = 0; i < kRows; ++i) {
    ist.append();
    ist.field("STATO")->setAsString("N");
    ist.field("VR_DATA")->setAsString(longText(1000 + i, kChars));
    ist.post();
  }
  EXPECT_EQ(ist.recordCount(), 2 * kRows);
  EXPECT_LT(heapInUse() - before, content / 4) << "posted";
  ist.last();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), longText(1000 + kRows - 1, kChars));
}

// A long column that a list shows stays in every row: reading it for all
// rows runs no statement, however many there are, while each other long
// value is still read by key when asked for (one statement a row).
TEST_F(DbDataSetBlobTest, KeptFieldsStayInTheRowsWhateverTheirLength) {
  for (int rows : {10, 40}) {
    SCOPED_TRACE(rows);
    db.executeImmediate("DELETE FROM ISTANZE");
    for (int i = 1; i <= rows; ++i)
      insertRow(i, FbValue::text(longText(i, 3000)), FbValue::null(), longText(100 + i, 1024));
    DbDataSet ist(db);
    setUpInstances(ist);
    ist.setKeptFields({"oggetto"});
    ist.open();
    quint64 at = db::FbDatabase::workSerial();
    for (int row = 0; row < rows; ++row)
      ASSERT_EQ(ist.valueAt(row, ist.field("OGGETTO")).s, longText(101 + row, 1024));
    EXPECT_EQ(db::FbDatabase::workSerial() - at, 0u);
    at = db::FbDatabase::workSerial();
    for (int row = 0; row < rows; ++row) ASSERT_EQ(ist.valueAt(row, ist.field("VR_DATA")).s, longText(row + 1, 3000));
    EXPECT_EQ(db::FbDatabase::workSerial() - at, quint64(rows));
  }
}

// Not even while the rows are read does the dataset hold every long value
// at once: the peak of the process's resident memory during the open stays
// far below the values' size.
TEST_F(DbDataSetBlobTest, OpeningNeverHoldsEveryLongValue) {
  constexpr int kRows = 200;
  constexpr int kChars = 16000;
  const long contentKb = long(kRows) * kChars * 2 / 1024;
  for (int i = 1; i <= kRows; ++i) insertRow(i, FbValue::text(longText(i, kChars)));
  db.commitRetaining();
  {
    // The engine's cache takes the table's pages first, one row at a time.
    FbQuery q(db);
    q.setSql("select VR_DATA from ISTANZE");
    for (q.open(); !q.eof(); q.next()) ASSERT_EQ(q.asString("VR_DATA").size(), kChars);
  }
  if (!testsupport::ResetPeakMemory()) GTEST_SKIP() << "the peak resident size cannot be reset here";
  const long before = testsupport::StatusKb("VmRSS");
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  const long peak = testsupport::StatusKb("VmHWM");
  ASSERT_GT(before, 0);
  EXPECT_LT(peak - before, contentKb / 4) << "kB over " << before << " kB";
  ist.last();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), longText(kRows, kChars));
}

// A long value changed by another statement reads as the transaction now
// sees it: right after the change, after a retaining commit, and after a
// retaining rollback of this transaction's own change.
TEST_F(DbDataSetBlobTest, ReadsSeeTheValueTheTransactionSees) {
  const QString first = longText(1, 2000), second = longText(2, 2500), third = longText(3, 2200);
  insertRow(1, FbValue::text(first));
  db.commitRetaining();
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), first);
  updateVr(1, second);
  EXPECT_EQ(ist.field("VR_DATA")->asString(), second);
  db.commitRetaining();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), second);
  updateVr(1, third);
  EXPECT_EQ(ist.field("VR_DATA")->asString(), third);
  db.rollbackRetaining();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), second);
}

// An edit writes only what it changed: a long value it left alone is never
// written back (not even the one it read when it began, if another
// statement changed it meanwhile); one it changed is written.
TEST_F(DbDataSetBlobTest, EditWritesOnlyWhatChanged) {
  const QString orig = longText(1, 3000), other = longText(2, 3000), edited = longText(3, 3000);
  struct Case {
    const char* name;
    bool changeVr;         // the edit sets VR_DATA
    bool otherStatement;   // another statement changes VR_DATA during the edit
    QString expected;      // VR_DATA stored after the post
  };
  const Case cases[] = {
      {"other column only", false, false, orig},
      {"other column, value changed meanwhile", false, true, other},
      {"long value edited", true, false, edited},
      {"long value edited over a change", true, true, edited},
  };
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    insertRow(id, FbValue::text(orig));
    DbDataSet ist(db);
    setUpInstances(ist);
    ist.open();
    ASSERT_TRUE(ist.locate("ISTANZA_ID", FbValue::int32(id)));
    ist.edit();
    if (c.otherStatement) updateVr(id, other);
    ist.field("STATO")->setAsString("C");
    if (c.changeVr) ist.field("VR_DATA")->setAsString(edited);
    ist.post();
    EXPECT_EQ(storedVr(id).s, c.expected);
    EXPECT_EQ(ist.field("VR_DATA")->asString(), c.expected);
    EXPECT_EQ(ist.field("STATO")->asString(), "C");
  }
}

// A row being edited reads its pending long value until it is posted or
// cancelled; a cancelled edit leaves the stored value as it was.
TEST_F(DbDataSetBlobTest, PendingEditKeepsItsValue) {
  const QString orig = longText(1, 3000), pending = longText(2, 4000);
  insertRow(1, FbValue::text(orig));
  DbDataSet ist(db);
  setUpInstances(ist);
  ist.open();
  ist.edit();
  const QByteArray pendingBytes = Cp1252::fromUnicode(pending);
  ist.field("VR_DATA")->setAsBytes(pendingBytes);
  updateVr(1, longText(3, 3000));  // statements run meanwhile
  EXPECT_EQ(ist.field("VR_DATA")->asString(), pending);
  EXPECT_EQ(ist.valueAt(0, ist.field("VR_DATA")).b, pendingBytes);
  ist.cancel();
  EXPECT_EQ(ist.field("VR_DATA")->asString(), longText(3, 3000));
  EXPECT_EQ(storedVr(1).s, longText(3, 3000));
}

}  // namespace

namespace {

class DbDataSetRollbackTest : public DbDataSetBlobTest {
 protected:
  void SetUp() override {
    DbDataSetBlobTest::SetUp();
    ddl("ALTER TABLE ISTANZE ADD NAME VARCHAR(20)");
    ddl("SET GENERATOR GEN_ISTANZE_ID TO 100");
  }
  // Instances 1 "uno" and 2 "due", each with a long registry, committed.
  void storeTwoInstances() {
    db.executeImmediate("DELETE FROM ISTANZE");
    insertRow(1, FbValue::text(longText(1, 2000)));
    insertRow(2, FbValue::text(longText(2, 2000)));
    db.executeImmediate("UPDATE ISTANZE SET NAME = CASE ISTANZA_ID WHEN 1 THEN 'uno' ELSE 'due' END");
    db.commitRetaining();
  }
};

// A retaining rollback takes back what the transaction wrote since its last
// commit: an open dataset then shows its rows as the database holds them,
// never a value posted and taken back beside a stored one, a row that was
// never committed, or an edit begun on rows that are gone.
TEST_F(DbDataSetRollbackTest, RowsAreTheDatabasesAfterARetainingRollback) {
  const QString posted = longText(9, 2500);
  struct Case {
    const char* name;
    std::function<void(DbDataSet&)> work;  // on instance 1, current
    QString name1;                         // NAME of instance 1 afterwards
  };
  const Case cases[] = {
      {"short and long value posted",
       [&](DbDataSet& ist) {
         ist.edit();
         ist.field("NAME")->setAsString("rolled");
         ist.field("VR_DATA")->setAsString(posted);
         ist.post();
       },
       "uno"},
      {"short value posted",
       [&](DbDataSet& ist) {
         ist.edit();
         ist.field("NAME")->setAsString("rolled");
         ist.post();
       },
       "uno"},
      {"row appended",
       [&](DbDataSet& ist) {
         ist.append();
         ist.field("NAME")->setAsString("nuova");
         ist.field("VR_DATA")->setAsString(posted);
         ist.post();
       },
       "uno"},
      {"row deleted", [&](DbDataSet& ist) { ist.deleteRecord(); }, "uno"},
      {"edit pending over a posted one",
       [&](DbDataSet& ist) {
         ist.edit();
         ist.field("NAME")->setAsString("rolled");
         ist.post();
         ist.next();
         ist.edit();
         ist.field("NAME")->setAsString("pending");
         ist.field("VR_DATA")->setAsString(posted);
       },
       "uno"},
      {"row read again after a plain update",
       [&](DbDataSet& ist) {
         db.executeImmediate("UPDATE ISTANZE SET NAME = 'rolled' WHERE ISTANZA_ID = 1");
         ist.refreshRecord();
       },
       "uno"},
      {"committed before the rollback",
       [&](DbDataSet& ist) {
         ist.edit();
         ist.field("NAME")->setAsString("fatto");
         ist.post();
         db.commitRetaining();
       },
       "fatto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storeTwoInstances();
    DbDataSet ist(db);
    setUpInstances(ist);
    ist.open();
    ASSERT_EQ(ist.field("ISTANZA_ID")->asInteger(), 1);
    c.work(ist);
    db.rollbackRetaining();
    EXPECT_EQ(ist.state(), db::DataSetState::Browse);
    EXPECT_EQ(ist.recordCount(), 2);
    const QString names[] = {c.name1, "due"};
    for (int row = 0; row < std::min(ist.recordCount(), 2); ++row) {
      SCOPED_TRACE(row);
      EXPECT_EQ(ist.valueAt(row, ist.field("ISTANZA_ID")).i, row + 1);
      EXPECT_EQ(ist.valueAt(row, ist.field("NAME")).s, names[row]);
      EXPECT_EQ(ist.valueAt(row, ist.field("VR_DATA")).s, longText(row + 1, 2000));
    }
  }
}

// After a post the row holds what the table holds, values set by triggers
// included, for short and long text BLOBs alike, on insert and on update.
TEST_F(DbDataSetBlobTest, PostedRowShowsWhatTriggersStored) {
  ddl("CREATE TRIGGER ISTANZE_SEEN FOR ISTANZE BEFORE INSERT OR UPDATE AS BEGIN "
      "IF (NEW.OGGETTO IS NOT NULL AND NEW.OGGETTO NOT LIKE '%(visto)') THEN NEW.OGGETTO = NEW.OGGETTO || ' (visto)'; "
      "IF (NEW.VR_DATA IS NOT NULL AND NEW.VR_DATA NOT LIKE '%(visto)') THEN NEW.VR_DATA = NEW.VR_DATA || ' (visto)'; "
      "END");
  const QString shortText = QStringLiteral("Pratica"), longValue = longText(4, 3000);
  struct Case {
    const char* name;
    bool append;
    const char* field;
    QString written;
  };
  const Case cases[] = {
      {"short subject appended", true, "OGGETTO", shortText},
      {"long registry appended", true, "VR_DATA", longValue},
      {"short subject edited", false, "OGGETTO", shortText},
      {"long registry edited", false, "VR_DATA", longValue},
  };
  ddl("SET GENERATOR GEN_ISTANZE_ID TO 100");
  insertRow(1, FbValue::null(), FbValue::null(), QString());
  db.executeImmediate("UPDATE ISTANZE SET OGGETTO = NULL");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DbDataSet ist(db);
    setUpInstances(ist);
    ist.open();
    if (c.append) ist.append();
    else ist.edit();
    ist.field(c.field)->setAsString(c.written);
    ist.post();
    const QString expected = c.written + " (visto)";
    EXPECT_EQ(ist.field(c.field)->asString(), expected);
    EXPECT_EQ(ist.valueAt(ist.recNo() - 1, ist.field(c.field)).s, expected);
    FbQuery q(db);
    q.setSql(QStringLiteral("select %1 from ISTANZE where ISTANZA_ID = :ID").arg(QString::fromLatin1(c.field)));
    q.setInt("ID", ist.field("ISTANZA_ID")->asInteger());
    q.open();
    EXPECT_EQ(q.value(0).s, expected);
    q.close();
    db.executeImmediate("UPDATE ISTANZE SET OGGETTO = NULL, VR_DATA = NULL");
  }
}

}  // namespace
