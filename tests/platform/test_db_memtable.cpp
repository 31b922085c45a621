// The in-memory table and, through it, the cursor API every dataset shares.
#include <gtest/gtest.h>
#include <malloc.h>

#include "platform/DelphiFormat.h"
#include "platform/db/MemTable.h"

using db::DataSet;
using db::DataSetError;
using db::FbValue;
using db::FieldType;
using db::MemTable;

namespace {

// NAME text 8, N integer, F float, D date, M memo.
class MemTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.addField("NAME", FieldType::String, 8);
    t.addField("N", FieldType::Integer);
    t.addField("F", FieldType::Float);
    t.addField("D", FieldType::Date);
    t.addField("M", FieldType::Memo);
    t.open();
  }
  void add(const QString& name, int n) {
    t.append();
    t.field("NAME")->setAsString(name);
    t.field("N")->setAsInteger(n);
    t.post();
  }
  QStringList names() {
    QStringList out;
    for (int r = 0; r < t.recordCount(); ++r) out << t.valueAt(r, t.field("NAME")).s;
    return out;
  }
  MemTable t;
};

TEST_F(MemTableTest, TextLongerThanItsSizeIsCut) {
  t.append();
  t.field("NAME")->setAsString("ABCDEFGHIJ");
  t.field("M")->setAsString("ABCDEFGHIJ");
  t.post();
  EXPECT_EQ(t.field("NAME")->asString(), "ABCDEFGH");
  EXPECT_EQ(t.field("M")->asString(), "ABCDEFGHIJ");  // memo: no limit
}

struct ConvCase {
  const char* field;
  FbValue in;
  FbValue::Kind kind;
  double number;  // expected numeric content (i or d)
  const char* text;
};

class MemTableConversions : public MemTableTest, public ::testing::WithParamInterface<ConvCase> {};

TEST_P(MemTableConversions, ValuesTakeTheFieldsType) {
  const ConvCase& c = GetParam();
  t.append();
  t.field(c.field)->setValue(c.in);
  const FbValue v = t.field(c.field)->value();
  EXPECT_EQ(v.kind, c.kind);
  if (c.kind == FbValue::Kind::Int32)
    EXPECT_EQ(static_cast<double>(v.i), c.number);
  else
    EXPECT_DOUBLE_EQ(v.d, c.number);
  EXPECT_EQ(t.field(c.field)->asString(), QString::fromUtf8(c.text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemTableConversions,
    ::testing::Values(
        ConvCase{"N", FbValue::text(" 42 "), FbValue::Kind::Int32, 42, "42"},
        ConvCase{"N", FbValue::real(2.5), FbValue::Kind::Int32, 2, "2"},  // halves to even
        ConvCase{"F", FbValue::text("1234,5"), FbValue::Kind::Double, 1234.5, "1234,5"},
        ConvCase{"F", FbValue::int32(7), FbValue::Kind::Double, 7, "7"},
        // 31/12/2017 is serial 43100; a date field drops the time of day.
        ConvCase{"D", FbValue::text("31/12/2017"), FbValue::Kind::Date, 43100, "31/12/2017"},
        ConvCase{"D", FbValue::dateTime(43100.75), FbValue::Kind::Date, 43100, "31/12/2017"}));

TEST_F(MemTableTest, UnreadableNumberTextIsRefused) {
  t.append();
  EXPECT_THROW(t.field("N")->setAsString("abc"), EConvertError);
  EXPECT_THROW(t.field("F")->setAsString("1.2.3x"), EConvertError);
}

TEST_F(MemTableTest, CursorMovesWithinTheRowsAndMarksBothEnds) {
  EXPECT_TRUE(t.isEmpty());
  EXPECT_TRUE(t.eof());
  EXPECT_TRUE(t.bof());
  EXPECT_EQ(t.recNo(), 0);
  EXPECT_TRUE(t.field("NAME")->isNull());
  add("A", 1);
  add("B", 2);
  add("C", 3);
  EXPECT_EQ(t.recordCount(), 3);
  EXPECT_EQ(t.field("NAME")->asString(), "C");  // an appended row becomes current
  t.first();
  EXPECT_TRUE(t.bof());
  EXPECT_FALSE(t.eof());
  EXPECT_EQ(t.recNo(), 1);
  t.next();
  EXPECT_EQ(t.field("NAME")->asString(), "B");
  EXPECT_FALSE(t.bof());
  t.next();
  t.next();  // past the last row: eof, still on it
  EXPECT_TRUE(t.eof());
  EXPECT_EQ(t.field("NAME")->asString(), "C");
  t.prior();
  EXPECT_FALSE(t.eof());
  EXPECT_EQ(t.field("NAME")->asString(), "B");
  t.prior();
  t.prior();
  EXPECT_TRUE(t.bof());
  EXPECT_EQ(t.recNo(), 1);
  t.last();
  EXPECT_TRUE(t.eof());
  EXPECT_EQ(t.recNo(), 3);
  t.setRecNo(2);
  EXPECT_EQ(t.field("N")->asInteger(), 2);
}

TEST_F(MemTableTest, WalkingFromFirstVisitsEveryRowOnce) {
  add("A", 1);
  add("B", 2);
  QStringList seen;
  for (t.first(); !t.eof(); t.next()) seen << t.field("NAME")->asString();
  EXPECT_EQ(seen, QStringList({"A", "B"}));
}

TEST_F(MemTableTest, EditCycle) {
  add("A", 1);
  add("B", 2);
  t.first();
  // Outside edit, fields cannot be written.
  EXPECT_THROW(t.field("NAME")->setAsString("X"), DataSetError);
  t.edit();
  t.field("NAME")->setAsString("X");
  EXPECT_EQ(t.field("NAME")->asString(), "X");  // the row being edited
  t.cancel();
  EXPECT_EQ(t.field("NAME")->asString(), "A");
  t.edit();
  t.field("NAME")->setAsString("Y");
  t.post();
  EXPECT_EQ(names(), QStringList({"Y", "B"}));
  // A changed row is posted when the cursor moves.
  t.edit();
  t.field("N")->clear();
  t.next();
  EXPECT_EQ(t.state(), db::DataSetState::Browse);
  t.first();
  EXPECT_TRUE(t.field("N")->isNull());
  // An appended row left unchanged is dropped when the cursor moves.
  t.append();
  t.first();
  EXPECT_EQ(t.recordCount(), 2);
  // Cancelling an append returns to the row that was current.
  t.next();
  t.append();
  t.field("NAME")->setAsString("Z");
  t.cancel();
  EXPECT_EQ(t.recordCount(), 2);
  EXPECT_EQ(t.field("NAME")->asString(), "B");
}

TEST_F(MemTableTest, ReadOnlyFieldRefusesWrites) {
  add("A", 1);
  t.field("N")->setReadOnly(true);
  t.edit();
  EXPECT_THROW(t.field("N")->setAsInteger(2), DataSetError);
  t.field("NAME")->setAsString("B");
  t.post();
  EXPECT_EQ(t.field("N")->asInteger(), 1);
}

TEST_F(MemTableTest, EditOnEmptyTableStartsNewRow) {
  t.edit();
  EXPECT_EQ(t.state(), db::DataSetState::Insert);
  t.field("NAME")->setAsString("N");
  t.post();
  EXPECT_EQ(t.recordCount(), 1);
}

TEST_F(MemTableTest, InsertGoesBeforeCurrentRow) {
  add("A", 1);
  add("B", 2);
  add("C", 3);
  t.setRecNo(2);
  t.insert();
  t.field("NAME")->setAsString("X");
  t.post();
  EXPECT_EQ(names(), QStringList({"A", "X", "B", "C"}));
  EXPECT_EQ(t.recNo(), 2);
  EXPECT_EQ(t.field("NAME")->asString(), "X");
}

TEST_F(MemTableTest, DeleteMovesToTheNextRow) {
  EXPECT_THROW(t.deleteRecord(), DataSetError);
  add("A", 1);
  add("B", 2);
  add("C", 3);
  t.setRecNo(2);
  t.deleteRecord();
  EXPECT_EQ(names(), QStringList({"A", "C"}));
  EXPECT_EQ(t.field("NAME")->asString(), "C");
  t.deleteRecord();  // the last row: the cursor falls back
  EXPECT_EQ(t.field("NAME")->asString(), "A");
}

TEST_F(MemTableTest, Locate) {
  add("Alfa", 1);
  add("Beta", 2);
  add("beta", 3);
  t.first();
  EXPECT_TRUE(t.locate("NAME", FbValue::text("beta")));
  EXPECT_EQ(t.field("N")->asInteger(), 3);  // exact match, case counts
  EXPECT_TRUE(t.locate("name", FbValue::text("BETA"), true));
  EXPECT_EQ(t.field("N")->asInteger(), 2);  // first match ignoring case
  EXPECT_FALSE(t.locate("NAME", FbValue::text("Gamma")));
  EXPECT_EQ(t.field("N")->asInteger(), 2);  // no move
  EXPECT_TRUE(t.locate("N", Variant(1)));
  EXPECT_EQ(t.field("NAME")->asString(), "Alfa");
  EXPECT_TRUE(t.locate("N", FbValue::text("3")));  // number given as text
  EXPECT_EQ(t.field("NAME")->asString(), "beta");
  EXPECT_TRUE(t.locate("NAME;N", {FbValue::text("Beta"), FbValue::int32(2)}));
  EXPECT_FALSE(t.locate("NAME;N", {FbValue::text("Beta"), FbValue::int32(3)}));
  EXPECT_THROW(t.locate("NOPE", FbValue::int32(1)), DataSetError);
  // A date given as text in Italian notation.
  t.edit();
  t.field("D")->setAsDateTime(43100);
  t.post();
  t.first();
  EXPECT_TRUE(t.locate("D", FbValue::text("31/12/2017")));
  EXPECT_EQ(t.field("NAME")->asString(), "Beta");
  EXPECT_FALSE(t.locate("D", FbValue::text("01/01/2018")));
}

TEST_F(MemTableTest, Hooks) {
  int scrolls = 0, posts = 0;
  t.afterScroll = [&](DataSet&) { ++scrolls; };
  t.afterPost = [&](DataSet&) { ++posts; };
  t.onNewRecord = [](DataSet& ds) { ds.field("N")->setAsInteger(99); };
  t.beforePost = [](DataSet& ds) {
    ds.field("NAME")->setAsString(ds.field("NAME")->asString().toUpper());
  };
  t.append();
  EXPECT_EQ(t.field("N")->asInteger(), 99);
  EXPECT_FALSE(t.isModified());  // defaults are not the user's change
  t.field("NAME")->setAsString("abc");
  t.post();
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(t.field("NAME")->asString(), "ABC");
  EXPECT_EQ(t.field("N")->asInteger(), 99);
  scrolls = 0;
  add("d", 1);
  t.first();
  t.next();
  t.next();  // no move at the end: no scroll
  EXPECT_EQ(scrolls, 3);  // the appended row, first, next
  // A before-post hook that throws keeps the row in edit.
  t.beforePost = [](DataSet&) { throw DataSetError("no"); };
  t.edit();
  t.field("N")->setAsInteger(5);
  EXPECT_THROW(t.post(), DataSetError);
  EXPECT_EQ(t.state(), db::DataSetState::Edit);
  t.cancel();
}

TEST(MemTableCalc, CalculatedAndLookupFields) {
  MemTable codes;
  codes.addField("CODE", FieldType::String, 8);
  codes.addField("DESCR", FieldType::String, 40);
  codes.open();
  for (auto [c, d] : {std::pair{"A", "Primo"}, std::pair{"B", "Secondo"}}) {
    codes.append();
    codes.field("CODE")->setAsString(c);
    codes.field("DESCR")->setAsString(d);
    codes.post();
  }
  codes.first();

  MemTable t;
  t.addField("NAME", FieldType::String, 20);
  t.addField("CODE", FieldType::String, 8);
  t.addCalculatedField("CA_LEN", FieldType::Integer);
  t.addLookupField("LK_DESCR", FieldType::String, 5, "CODE", &codes, "CODE", "DESCR");
  t.onCalcFields = [](DataSet& ds) {
    ds.field("CA_LEN")->setAsInteger(static_cast<int>(ds.field("NAME")->asString().size()));
  };
  t.open();
  t.append();
  t.field("NAME")->setAsString("abcd");
  t.field("CODE")->setAsString("B");
  EXPECT_EQ(t.field("CA_LEN")->asInteger(), 4);  // recalculated while editing
  t.post();
  t.append();
  t.field("NAME")->setAsString("x");
  t.field("CODE")->setAsString("Z");
  t.post();
  EXPECT_EQ(t.field("CA_LEN")->asInteger(), 1);
  EXPECT_TRUE(t.field("LK_DESCR")->isNull());  // no such code
  t.first();
  EXPECT_EQ(t.field("LK_DESCR")->asString(), "Secon");  // cut to the lookup field's size
  EXPECT_EQ(t.valueAt(0, t.field("CA_LEN")).i, 4);
  EXPECT_EQ(codes.recNo(), 1);  // the lookup did not move the other table
  // Calculated and lookup fields are not written by the user.
  t.edit();
  EXPECT_THROW(t.field("CA_LEN")->setAsInteger(1), DataSetError);
  EXPECT_THROW(t.field("LK_DESCR")->setAsString("x"), DataSetError);
  t.cancel();
}

TEST(MemTableCalc, LookupDatasetGoingAwayFirst) {
  MemTable t;
  t.addField("CODE", FieldType::String, 8);
  {
    MemTable codes;
    codes.addField("CODE", FieldType::String, 8);
    codes.open();
    t.addLookupField("LK", FieldType::String, 8, "CODE", &codes, "CODE", "CODE");
  }
  EXPECT_EQ(t.field("LK")->lookupDataSet(), nullptr);
  t.open();
  t.append();
  t.field("CODE")->setAsString("A");
  EXPECT_TRUE(t.field("LK")->isNull());
  t.post();
}

TEST_F(MemTableTest, FilterByValue) {
  add("A", 1);
  add("B", 2);
  add("C", 1);
  t.setFilter("N", FbValue::int32(1));
  EXPECT_EQ(t.recordCount(), 2);
  EXPECT_EQ(names(), QStringList({"A", "C"}));
  EXPECT_FALSE(t.locate("NAME", FbValue::text("B")));  // hidden rows are not found
  // A row changed so that it no longer matches leaves the view.
  t.first();
  t.edit();
  t.field("N")->setAsInteger(3);
  t.post();
  EXPECT_EQ(names(), QStringList({"C"}));
  t.clearFilter();
  EXPECT_EQ(names(), QStringList({"A", "B", "C"}));
}

TEST_F(MemTableTest, CloseDropsRowsAndEmptyTableKeepsItOpen) {
  add("A", 1);
  add("B", 2);
  t.emptyTable();
  EXPECT_TRUE(t.isActive());
  EXPECT_EQ(t.recordCount(), 0);
  add("C", 3);
  t.close();
  EXPECT_THROW(t.append(), DataSetError);
  EXPECT_THROW(t.first(), DataSetError);
  EXPECT_TRUE(t.field("NAME")->isNull());
  t.open();
  EXPECT_TRUE(t.isEmpty());
  // Definitions change only while closed.
  EXPECT_THROW(t.addField("X", FieldType::Integer), DataSetError);
}

TEST_F(MemTableTest, DisabledControlsHoldNotificationsBack) {
  int resets = 0, others = 0;
  const int id = t.addListener([&](DataSet::Change c, int) {
    if (c == DataSet::Change::Reset)
      ++resets;
    else
      ++others;
  });
  t.disableControls();
  add("A", 1);
  add("B", 2);
  t.first();
  EXPECT_EQ(resets + others, 0);
  t.disableControls();
  t.enableControls();
  EXPECT_EQ(resets + others, 0);  // still disabled once
  t.enableControls();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(others, 0);
  t.removeListener(id);  // the counters die before the table
}

// Rows loaded in one block convert as the setters do, land after the rows
// already there, are announced once and leave the cursor on the first row.
TEST_F(MemTableTest, AppendRowsLoadsABlock) {
  add("PRIMA", 1);
  int resets = 0, others = 0;
  const int id = t.addListener([&](DataSet::Change c, int) {
    if (c == DataSet::Change::Reset)
      ++resets;
    else
      ++others;
  });
  std::vector<std::vector<FbValue>> rows;
  rows.push_back({FbValue::text("ABCDEFGHIJ"), FbValue::text("42"), FbValue::text("2,5")});
  rows.push_back({});  // every value null
  rows.push_back({FbValue::text("C"), FbValue::int32(3), FbValue::real(1), FbValue::null(), FbValue::text("memo"),
                  FbValue::text("ignored: more values than fields")});
  t.appendRows(std::move(rows));
  EXPECT_EQ(names(), QStringList({"PRIMA", "ABCDEFGH", QString(), "C"}));
  EXPECT_EQ(t.valueAt(1, t.field("N")).kind, FbValue::Kind::Int32);
  EXPECT_EQ(t.valueAt(1, t.field("N")).i, 42);
  EXPECT_DOUBLE_EQ(t.valueAt(1, t.field("F")).d, 2.5);
  EXPECT_TRUE(t.valueAt(2, t.field("N")).isNull());
  EXPECT_EQ(t.valueAt(3, t.field("M")).s, "memo");
  EXPECT_EQ(t.recNo(), 1);
  EXPECT_TRUE(t.bof());
  EXPECT_FALSE(t.eof());
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(others, 1);  // the move to the first row
  t.removeListener(id);
}

TEST(MemTableBlock, CalculatedFieldsAndFilterHoldForALoadedBlock) {
  MemTable t;
  t.addField("NAME", FieldType::String, 20);
  t.addCalculatedField("CA_LEN", FieldType::Integer);
  t.onCalcFields = [](DataSet& ds) {
    ds.field("CA_LEN")->setAsInteger(static_cast<int>(ds.field("NAME")->asString().size()));
  };
  t.open();
  t.setFilter("NAME", FbValue::text("bb"));
  std::vector<std::vector<FbValue>> rows = {{FbValue::text("a")}, {FbValue::text("bb")}, {FbValue::text("bb")}};
  t.appendRows(std::move(rows));
  ASSERT_EQ(t.recordCount(), 2);
  EXPECT_EQ(t.field("CA_LEN")->asInteger(), 2);
  t.clearFilter();
  ASSERT_EQ(t.recordCount(), 3);
  EXPECT_EQ(t.valueAt(0, t.field("CA_LEN")).i, 1);
  // A closed table takes no rows.
  t.close();
  std::vector<std::vector<FbValue>> more = {{FbValue::text("c")}};
  EXPECT_THROW(t.appendRows(std::move(more)), DataSetError);
}

// A table with a field of every type: each value keeps its kind and content
// while rows are inserted before it, deleted before it, and changed.
TEST(MemTableKinds, EveryKindOfValueSurvivesRowsMovingAround) {
  MemTable t;
  t.addField("S", FieldType::String, 8);
  t.addField("I", FieldType::Integer);
  t.addField("L", FieldType::LargeInt);
  t.addField("F", FieldType::Float);
  t.addField("D", FieldType::Date);
  t.addField("T", FieldType::Time);
  t.addField("DT", FieldType::DateTime);
  t.addField("B", FieldType::Boolean);
  t.addField("X", FieldType::Blob);
  t.addField("M", FieldType::Memo);
  t.open();
  const QByteArray bytes("\x00\xff\x80z", 4);
  auto fill = [&](int k) {
    t.field("S")->setAsString(QStringLiteral("R%1").arg(k));
    t.field("I")->setAsInteger(-k);
    t.field("L")->setAsInt64(k * 10000000000LL);
    t.field("F")->setAsFloat(k + 0.25);
    t.field("D")->setAsDateTime(43100.75 + k);  // a date keeps the day: 43100 + k
    t.field("T")->setAsDateTime(2.5);           // a time keeps the hour: 0,5
    t.field("DT")->setAsDateTime(43100.5 + k);
    t.field("B")->setAsBoolean(k % 2 == 1);
    t.field("X")->setAsBytes(bytes + char('0' + k));
    t.field("M")->setAsString(QString(300, QChar(u'a' + k)));
  };
  // Expected content of the row made by fill(k), worked out by hand.
  auto check = [&](int row, int k) {
    SCOPED_TRACE(k);
    struct Expect {
      const char* field;
      FbValue::Kind kind;
    };
    const Expect kinds[] = {{"S", FbValue::Kind::Text},   {"I", FbValue::Kind::Int32},  {"L", FbValue::Kind::Int64},
                            {"F", FbValue::Kind::Double}, {"D", FbValue::Kind::Date},   {"T", FbValue::Kind::Time},
                            {"DT", FbValue::Kind::DateTime}, {"B", FbValue::Kind::Bool}, {"X", FbValue::Kind::Bytes},
                            {"M", FbValue::Kind::Text}};
    for (const Expect& e : kinds) EXPECT_EQ(t.valueAt(row, t.field(e.field)).kind, e.kind) << e.field;
    auto at = [&](const char* f) { return t.valueAt(row, t.field(f)); };
    EXPECT_EQ(at("S").s, QStringLiteral("R%1").arg(k));
    EXPECT_EQ(at("I").i, -k);
    EXPECT_EQ(at("L").i, k * 10000000000LL);
    EXPECT_EQ(at("F").d, k + 0.25);
    EXPECT_EQ(at("D").d, 43100 + k);
    EXPECT_EQ(at("T").d, 0.5);
    EXPECT_EQ(at("DT").d, 43100.5 + k);
    EXPECT_EQ(at("B").i, k % 2);
    EXPECT_EQ(at("X").b, bytes + char('0' + k));
    EXPECT_EQ(at("M").s, QString(300, QChar(u'a' + k)));
  };
  for (int k = 1; k <= 3; ++k) {
    t.append();
    fill(k);
    t.post();
  }
  t.append();  // a row of nulls
  t.post();
  t.setRecNo(2);
  t.insert();  // before the second row
  fill(4);
  t.post();
  t.first();
  t.deleteRecord();  // rows 4, 2, 3, nulls
  ASSERT_EQ(t.recordCount(), 4);
  check(0, 4);
  check(1, 2);
  check(2, 3);
  for (int f = 0; f < t.fieldCount(); ++f) EXPECT_TRUE(t.valueAt(3, t.field(f)).isNull()) << f;
  // A change of one field leaves the others as they were.
  t.setRecNo(3);
  t.edit();
  t.field("M")->setAsString(QString(300, QChar(u'a' + 5)));
  t.post();
  EXPECT_EQ(t.valueAt(2, t.field("M")).s, QString(300, u'f'));
  EXPECT_EQ(t.valueAt(2, t.field("X")).b, bytes + '3');
  // Read again, the table keeps its rows and its place.
  t.refresh();
  EXPECT_EQ(t.recNo(), 3);
  check(0, 4);
  check(1, 2);
}

// Room that the heap gives out, counted by the allocator (not the process
// size, which other work may change).
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A table of many rows holds their values, not a block and a full-size
// value record per field of every row: eight fields (as the variable
// registry has) take well under 400 bytes a row, texts shared.
TEST(MemTableMemory, ManyRowsTakeLittleMoreThanTheirValues) {
  MemTable t;
  t.addField("FIELD_NAME", FieldType::String, 64);
  t.addField("FIELD_TYPE", FieldType::String, 8);
  t.addField("VAL_FLOAT", FieldType::Float);
  t.addField("VAL_STR", FieldType::Memo);
  t.addField("VAL_DATE", FieldType::DateTime);
  t.addField("VAL_DT", FieldType::DateTime);
  t.addField("FLAGGED", FieldType::Integer);
  t.addField("OWNER_ID", FieldType::Integer);
  t.open();
  const QString name = QStringLiteral("V000001");
  const QString type = QStringLiteral("TXT");
  const QString value = QStringLiteral("valore");
  constexpr int kRows = 20000;
  const size_t before = heapInUse();
  for (int i = 0; i < kRows; ++i) {
    t.append();
    t.field("FIELD_NAME")->setAsString(name);
    t.field("FIELD_TYPE")->setAsString(type);
    t.field("VAL_FLOAT")->setAsFloat(i);
    t.field("VAL_STR")->setAsString(value);
    t.field("OWNER_ID")->setAsInteger(0);
    t.post();
  }
  const size_t after = heapInUse();
  ASSERT_EQ(t.recordCount(), kRows);
  EXPECT_LT((after - before) / kRows, 400u) << "bytes a row";
  EXPECT_EQ(t.valueAt(kRows - 1, t.field("VAL_FLOAT")).d, kRows - 1);
  EXPECT_EQ(t.valueAt(kRows - 1, t.field("VAL_STR")).s, value);
}

}  // namespace
