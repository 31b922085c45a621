#pragma once
// An empty table with the columns the data module gives a variable
// registry, for tests that keep a registry of their own.
#include <memory>

#include "platform/db/MemTable.h"

namespace testsupport {

inline std::unique_ptr<db::MemTable> RegistryTable() {
  auto t = std::make_unique<db::MemTable>();
  t->addField("FIELD_NAME", db::FieldType::String, 64);
  t->addField("FIELD_TYPE", db::FieldType::String, 8);
  t->addField("VAL_FLOAT", db::FieldType::Float);
  t->addField("VAL_STR", db::FieldType::Memo);
  t->addField("VAL_DATE", db::FieldType::DateTime);
  t->addField("VAL_DT", db::FieldType::DateTime);
  t->addField("FLAGGED", db::FieldType::Integer);
  t->addField("OWNER_ID", db::FieldType::Integer);
  t->open();
  return t;
}

}  // namespace testsupport
