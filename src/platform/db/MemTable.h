#pragma once
// An in-memory table with the cursor API of DataSet: field definitions
// (text with a maximum length, memo, integer, float, date, date-time,
// boolean, ...), rows kept in append order, nothing stored anywhere.
//
//   MemTable t;
//   t.addField("FIELD_NAME", FieldType::String, 64);
//   t.addField("VAL_FLOAT", FieldType::Float);
//   t.open();
//   t.append(); t.field("FIELD_NAME")->setAsString("X"); t.post();
//
// Text longer than a String field's size is cut to that size. Closing the
// table drops its rows, so that a table opened again to be filled anew
// starts empty and never mixes old rows with new ones; emptyTable() drops them and leaves the table open.
#include "platform/db/DataSet.h"

namespace db {

class MemTable : public DataSet {
 public:
  MemTable() = default;

  // Field definitions; only while the table is closed.
  Field* addField(const QString& name, FieldType type, int size = 0);
  void clearFields();
  // Opens the table empty with its definitions (same as open()).
  void createTable() { open(); }
  void emptyTable();

 protected:
  void doOpen(std::vector<Row>& rows) override;
  bool sameRow(const Row& a, const Row& b) const override;

 private:
  std::vector<FieldDef> m_defs;
  bool m_refreshing = false;  // emptyTable(): the refresh starts with no rows
};

}  // namespace db
