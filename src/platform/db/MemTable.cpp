/*
 * Defines a MemTable's fields and its DataSet hooks. addField and clearFields rebuild the
 * DataSet's field list from m_defs, and only while the table is closed. doOpen reapplies those
 * definitions on each open or refresh. emptyTable runs a refresh with m_refreshing set, so doOpen
 * does not copy back the stored rows.
 */
#include "platform/db/MemTable.h"

namespace db {

Field* MemTable::addField(const QString& name, FieldType type, int size) {
  if (isActive()) throw DataSetError(QStringLiteral("Impossibile aggiungere campi a una tabella aperta."));
  for (const FieldDef& s : m_defs)
    if (s.name.compare(name, Qt::CaseInsensitive) == 0)
      throw DataSetError(QStringLiteral("Campo '%1' già definito.").arg(name));
  // The size is kept only for String fields; any other type records 0, so a size of 10 on an
  // Integer field is dropped.
  m_defs.push_back({name, type, type == FieldType::String ? size : 0});
  setDataFields(m_defs);
  return findField(name);
}

void MemTable::clearFields() {
  if (isActive()) throw DataSetError(QStringLiteral("Impossibile modificare i campi di una tabella aperta."));
  m_defs.clear();
  setDataFields(m_defs);
}

void MemTable::doOpen(std::vector<Row>& rows) {
  // A refresh keeps the rows the table holds; opening starts empty.
  if (isActive() && !m_refreshing) rows = storedRows();
  setDataFields(m_defs);
}

bool MemTable::sameRow(const Row& a, const Row& b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Every member is compared, not just the one the kind uses, so two values are equal only when
    // their kind and all their contents match.
    if (a[i].kind != b[i].kind || a[i].i != b[i].i || a[i].d != b[i].d || a[i].s != b[i].s ||
        a[i].b != b[i].b)
      return false;
  }
  return true;
}

void MemTable::emptyTable() {
  if (!isActive()) return;  // a closed table holds no rows
  // Any pending edit is cancelled before the rows are dropped.
  cancel();
  m_refreshing = true;
  try {
    refresh();
  } catch (...) {
    // The flag is cleared before rethrowing, so a later refresh keeps its rows again.
    m_refreshing = false;
    throw;
  }
  m_refreshing = false;
}

}  // namespace db
