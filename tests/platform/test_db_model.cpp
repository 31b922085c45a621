// The grid model over a dataset.
#include <gtest/gtest.h>
#include <stdexcept>

#include "platform/db/DataSetModel.h"
#include "platform/db/MemTable.h"

using db::DataSetModel;
using db::FieldType;
using db::MemTable;

namespace {

// Each test gets a fresh table with five fields, one per field type the model formats, holding two
// rows.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t = std::make_unique<MemTable>();
    t->addField("ver", FieldType::String, 8);
    t->addField("importo", FieldType::Float);
    t->addField("data", FieldType::Date);
    t->addField("quando", FieldType::DateTime);
    t->addField("n", FieldType::Integer);
    t->open();
    // Dates are day counts with the time as a fraction of a day: 43831 shows as 01/01/2020 and
    // 43831.5 as noon that day, as the first test expects.
    add("1.0", 1234.5, 43831, 43831.5, 7);
    add("2.0", 0.25, 43100, 43100.0, -3);
  }
  // Appends and posts one row. Each model test connects its signals before calling this, so
  // posting must show up as a reset and a current-row change.
  void add(const QString& v, double f, double d, double dt, int n) {
    t->append();
    t->field("ver")->setAsString(v);
    t->field("importo")->setAsFloat(f);
    t->field("data")->setAsDateTime(d);
    t->field("quando")->setAsDateTime(dt);
    t->field("n")->setAsInteger(n);
    t->post();
  }
  // Reads the display text of one cell. An empty or invalid value turns into an empty string here.
  QString cell(const DataSetModel& m, int r, int c) {
    return m.data(m.index(r, c), Qt::DisplayRole).toString();
  }
  std::unique_ptr<MemTable> t;
};

TEST_F(ModelTest, CountsAndDisplayText) {
  DataSetModel m(t.get());
  EXPECT_EQ(m.rowCount(), 2);
  EXPECT_EQ(m.columnCount(), 5);
  EXPECT_EQ(cell(m, 0, 0), "1.0");
  // Floats show with a comma as the decimal sign: 1234.5 becomes "1234,5".
  EXPECT_EQ(cell(m, 0, 1), "1234,5");
  EXPECT_EQ(cell(m, 0, 2), "01/01/2020");
  EXPECT_EQ(cell(m, 0, 3), "01/01/2020 12:00:00");
  EXPECT_EQ(cell(m, 1, 1), "0,25");
  EXPECT_EQ(cell(m, 1, 2), "31/12/2017");
  EXPECT_EQ(cell(m, 1, 4), "-3");
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "importo");
}

TEST_F(ModelTest, ChosenColumnsAndTitles) {
  DataSetModel m(t.get());
  // Names match fields regardless of case ("VER" finds "ver"). A name with no field still takes a
  // column, whose cells show empty.
  m.setColumns({"data", "VER", "missing"});
  EXPECT_EQ(m.columnCount(), 3);
  EXPECT_EQ(cell(m, 1, 0), "31/12/2017");
  EXPECT_EQ(cell(m, 1, 1), "2.0");
  EXPECT_EQ(cell(m, 1, 2), "");
  // The label is set after the columns were chosen, and the header still picks it up, so headers
  // are read from the field each time. A title set on the model, as for column 1 below, is what
  // shows instead.
  t->field("data")->setDisplayLabel("Data");
  EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "Data");
  m.setColumnTitle(1, "Ver.");
  EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Ver.");
}

TEST_F(ModelTest, FollowsTheDataset) {
  DataSetModel m(t.get());
  m.setColumns({"ver"});
  int resets = 0, changed = -1, current = -2;
  QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(&m, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& a, const QModelIndex&) { changed = a.row(); });
  QObject::connect(&m, &DataSetModel::currentRowChanged, [&](int r) { current = r; });
  add("3.0", 1, 1, 1, 1);
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_GE(resets, 1);
  EXPECT_EQ(current, 2);
  t->first();
  EXPECT_EQ(current, 0);
  t->edit();
  t->field("ver")->setAsString("1.1");
  t->post();
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(cell(m, 0, 0), "1.1");
  // A closed dataset shows no rows, and reopening this table does not bring its earlier rows back.
  t->close();
  EXPECT_EQ(m.rowCount(), 0);
  t->open();
  EXPECT_EQ(m.rowCount(), 0);
  t.reset();  // the dataset goes away before the model
  EXPECT_EQ(m.rowCount(), 0);
  // Once the table is destroyed, the model answers with zero rows and no dataset instead of using
  // a dangling pointer.
  EXPECT_EQ(m.dataSet(), nullptr);
}

TEST_F(ModelTest, EditingThroughTheModel) {
  DataSetModel m(t.get());
  m.setColumns({"ver", "importo"});
  // The model starts read-only. A field's own read-only flag still blocks editing after
  // setEditable(true).
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);  // read-only unless asked
  EXPECT_FALSE(m.setData(m.index(0, 0), "x"));
  m.setEditable(true);
  t->field("importo")->setReadOnly(true);
  EXPECT_TRUE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m.flags(m.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(m.setData(m.index(0, 1), "1"));
  t->field("importo")->setReadOnly(false);

  // Typing into a cell edits that row; the grid shows the pending value.
  EXPECT_TRUE(m.setData(m.index(1, 1), "2,75"));
  EXPECT_EQ(t->state(), db::DataSetState::Edit);
  // The model's rows count from 0 and recNo from 1, so row 1 is record 2.
  EXPECT_EQ(t->recNo(), 2);
  EXPECT_EQ(cell(m, 1, 1), "2,75");
  // Text that does not parse as a number is refused, and the value typed earlier stays pending.
  EXPECT_FALSE(m.setData(m.index(1, 1), "abc"));  // not a number: refused
  EXPECT_EQ(cell(m, 1, 1), "2,75");
  t->first();  // moving on posts
  EXPECT_EQ(t->state(), db::DataSetState::Browse);
  EXPECT_EQ(cell(m, 1, 1), "2,75");

  // A row being appended shows as an extra row.
  int inserted = 0, removed = 0;
  QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
  QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
  t->append();
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(m.currentRow(), 2);
  EXPECT_TRUE(m.setData(m.index(2, 0), "9.9"));
  EXPECT_EQ(cell(m, 2, 0), "9.9");
  // Typing into another row posts the new one first.
  EXPECT_TRUE(m.setData(m.index(0, 0), "0.9"));
  // Editing row 0 first posts the appended row (3 records) and then moves to record 1 in Edit
  // state.
  EXPECT_EQ(t->recordCount(), 3);
  EXPECT_EQ(t->recNo(), 1);
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(cell(m, 0, 0), "0.9");
  EXPECT_EQ(cell(m, 2, 0), "9.9");
  // Cancel drops only row 0's pending "0.9". The posted row 2 stays.
  t->cancel();
  EXPECT_EQ(cell(m, 0, 0), "1.0");

  // Inserting before the current row shifts the rows below it.
  t->setRecNo(2);
  // With record 2 current, the new row takes model row 1 and "2.0" moves down to row 2.
  t->insert();
  EXPECT_EQ(m.rowCount(), 4);
  EXPECT_EQ(m.currentRow(), 1);
  EXPECT_EQ(cell(m, 1, 0), "");
  EXPECT_EQ(cell(m, 2, 0), "2.0");
  EXPECT_TRUE(m.setData(m.index(1, 0), "1.5"));
  // Cancelling the insert removes its row with one rowsRemoved signal, and the rows below move
  // back up.
  t->cancel();
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(cell(m, 1, 0), "2.0");
  m.setCurrentRow(2);
  EXPECT_EQ(t->recNo(), 3);
}

// A table whose second column is read again each time it is shown (as
// long database values are), and whose reading fails.
class FailingReadTable : public MemTable {
 protected:
  // Column 1 ("testo") is read through readDeferred every time, and that read always throws.
  bool isDeferredColumn(const Row& row, size_t column) const override {
    (void)row;
    return column == 1;
  }
  db::FbValue readDeferred(size_t rowIndex, size_t column) const override {
    (void)rowIndex;
    (void)column;
    throw std::runtime_error("lettura non riuscita");
  }
};

TEST(ModelReadFailure, FailingReadLeavesTheCellEmpty) {
  FailingReadTable t;
  t.addField("ver", FieldType::String, 8);
  t.addField("testo", FieldType::Memo);
  t.open();
  t.append();
  t.field("ver")->setAsString("1.0");
  t.field("testo")->setAsString("testo lungo");
  t.post();
  DataSetModel m(&t);
  EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), "1.0");
  // Starting from a valid "x" proves that data() really returned an invalid value, rather than the
  // assignment being skipped.
  QVariant shown(QStringLiteral("x"));
  EXPECT_NO_THROW(shown = m.data(m.index(0, 1), Qt::DisplayRole));
  EXPECT_FALSE(shown.isValid());
}

}  // namespace
