#include "platform/db/DbDataSet.h"

#include <algorithm>

#include "platform/db/SqlParams.h"
#include "platform/db/ValueConvert.h"

namespace db {

namespace {

QString quoted(const QString& name) {
  QString n = name;
  n.replace(u'"', QStringLiteral("\"\""));
  return u'"' + n + u'"';
}

// Marker names of generated statements: P0, P1 ... for values, K0 ... for keys.
QString pname(const char* prefix, size_t n) {
  return QString::fromLatin1(prefix) + QString::fromLatin1(QByteArray::number(static_cast<qulonglong>(n)));
}

FieldType fieldTypeOf(const FbColumn& c) {
  switch (c.type) {
    case FbColumn::Type::SmallInt:
    case FbColumn::Type::Integer: return FieldType::Integer;
    case FbColumn::Type::BigInt: return FieldType::LargeInt;
    case FbColumn::Type::Float:
    case FbColumn::Type::Double:
    case FbColumn::Type::Numeric: return FieldType::Float;
    case FbColumn::Type::Char:
    case FbColumn::Type::VarChar: return FieldType::String;
    case FbColumn::Type::Date: return FieldType::Date;
    case FbColumn::Type::Time: return FieldType::Time;
    case FbColumn::Type::Timestamp: return FieldType::DateTime;
    case FbColumn::Type::TextBlob: return FieldType::Memo;
    case FbColumn::Type::Blob: return FieldType::Blob;
    case FbColumn::Type::Boolean: return FieldType::Boolean;
    case FbColumn::Type::Unknown: break;
  }
  return FieldType::String;
}

// Whether a column keeps exactly the value it had: only such columns are
// left out of an update.
bool sameStoredValue(const FbValue& a, const FbValue& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FbValue::Kind::Null: return true;
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64:
    case FbValue::Kind::Bool: return a.i == b.i;
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: return a.d == b.d;
    case FbValue::Kind::Text: return a.s.size() == b.s.size() && a.s == b.s;
    case FbValue::Kind::Bytes: return a.b == b.b;
  }
  return false;
}

}  // namespace

DbDataSet::DbDataSet(FbDatabase& db) : m_db(&db) { m_db->addClient(this); }

DbDataSet::~DbDataSet() {
  if (m_master && m_masterListener) m_master->removeListener(m_masterListener);
  if (m_db) m_db->removeClient(this);
}

void DbDataSet::requireDb() const {
  if (!m_db || !m_db->isOpen()) throw FbError::client(QStringLiteral("Database non connesso."));
}

void DbDataSet::setSelectSql(const QString& sql) {
  close();
  m_selectSql = sql;
}

void DbDataSet::setGenerator(const QString& generatorName, const QString& keyField) {
  m_generator = generatorName;
  m_generatorField = keyField;
}

QStringList DbDataSet::paramNames() const { return parseNamedParams(m_selectSql).names; }

void DbDataSet::setParam(const QString& name, const FbValue& value) {
  m_params[name.toUpper()] = value;
}

FbValue DbDataSet::param(const QString& name) const {
  auto it = m_params.find(name.toUpper());
  return it == m_params.end() ? FbValue() : it->second;
}

void DbDataSet::setMaster(DataSet* master, const QString& paramName, const QString& masterField) {
  if (m_master && m_masterListener) m_master->removeListener(m_masterListener);
  m_master = master;
  m_masterListener = 0;
  m_masterParam = paramName.toUpper();
  m_masterField = masterField.isEmpty() ? paramName : masterField;
  if (m_master)
    m_masterListener = m_master->addListener([this](Change c, int) { masterChanged(c); });
}

FbValue DbDataSet::masterValue() const {
  if (!m_master || !m_master->isActive()) return FbValue::null();
  const Field* f = m_master->findField(m_masterField);
  return f ? f->value() : FbValue::null();
}

void DbDataSet::masterChanged(Change c) {
  if (c == Change::Destroyed) {
    m_master = nullptr;
    m_masterListener = 0;
    return;
  }
  if (!isActive() || m_followingMaster) return;
  const FbValue v = masterValue();
  if (valuesEqual(v, m_masterValueUsed, false)) return;
  m_followingMaster = true;
  try {
    checkBrowseMode();  // a changed detail row is stored, not lost
    close();
    open();
  } catch (...) {
    m_followingMaster = false;
    throw;
  }
  m_followingMaster = false;
}

void DbDataSet::doOpen(std::vector<Row>& rows) {
  requireDb();
  FbQuery q(*m_db);
  q.setSql(m_selectSql);
  m_masterValueUsed = masterValue();
  for (const QString& name : q.paramNames()) {
    if (m_master && name == m_masterParam) {
      q.setParam(name, m_masterValueUsed);
    } else {
      auto it = m_params.find(name);
      if (it != m_params.end()) q.setParam(name, it->second);
    }
  }
  q.prepare();
  std::vector<FieldDef> defs;
  m_columns.clear();
  for (const FbColumn& c : q.columns()) {
    const FieldType t = fieldTypeOf(c);
    defs.push_back({c.name, t, t == FieldType::String ? c.size : 0});
    m_columns.push_back({c.field, c.relation});
  }
  setDataFields(defs);
  const size_t columns = q.columns().size();
  // The table's BLOB columns are read by key when asked for, where the
  // dataset knows its table and key and every key column is among those
  // selected and never null (so that each row can be found again); the
  // columns a list shows stay in the rows.
  m_deferred.assign(columns, 0);
  std::vector<char> keptWhole(columns, 0);
  for (const QString& name : m_keptFields)
    if (const Field* f = findField(name); f && f->kind() == FieldKind::Data)
      keptWhole[static_cast<size_t>(f->index())] = 1;
  if (!m_table.isEmpty() && !m_keys.isEmpty()) {
    bool keysSelected = true;
    std::vector<int> keys;
    for (const QString& k : m_keys) {
      const Field* f = findField(k);
      // A key column that may be null could not find its row again.
      if (!f || f->kind() != FieldKind::Data || !isTableColumn(f->index()) ||
          q.columns()[static_cast<size_t>(f->index())].nullable)
        keysSelected = false;
      else keys.push_back(f->index());
    }
    if (keysSelected)
      for (size_t i = 0; i < columns; ++i) {
        const int fi = static_cast<int>(i);
        if (isLongField(fi) && isTableColumn(fi) && !keptWhole[i] &&
            std::find(keys.begin(), keys.end(), fi) == keys.end())
          m_deferred[i] = 1;
      }
  }
  m_lastRead.assign(columns, DeferredRead());
  m_rowsSinceCommit = true;
  q.open();
  while (!q.eof()) {
    Row r(static_cast<size_t>(fieldCount()));
    for (size_t i = 0; i < columns; ++i) {
      const Field* f = field(static_cast<int>(i));
      r[i] = coerceValue(f->type(), 0, q.value(static_cast<int>(i)));
    }
    // A long value goes at once: the rows of a large table never hold all
    // of them together, not even while they are read. What takes its place
    // is one shared block that the row leaves out in turn.
    for (size_t i = 0; i < columns; ++i)
      if (m_deferred[i] && isDeferredColumn(r, i)) r[i] = FbValue::bytes(longValueStandIn());
    rows.push_back(std::move(r));
    q.next();
  }
}

const QByteArray& DbDataSet::longValueStandIn() {
  static const QByteArray standIn(kKeptBlobSize + 1, '\0');
  return standIn;
}

void DbDataSet::doClose() {
  dropStatements();
  forgetDeferredReads();
}

void DbDataSet::forgetDeferredReads() const {
  for (DeferredRead& r : m_lastRead) r = DeferredRead();
}

bool DbDataSet::rowKey(const Row& row, std::vector<FbValue>& key) const {
  key.clear();
  for (const QString& k : m_keys) {
    const Field* f = findField(k);
    if (!f || f->kind() != FieldKind::Data || static_cast<size_t>(f->index()) >= row.size()) return false;
    const FbValue& v = row[static_cast<size_t>(f->index())];
    if (v.isNull()) return false;
    key.push_back(v);
  }
  return !key.empty();
}

bool DbDataSet::isDeferredColumn(const Row& row, size_t column) const {
  if (column >= m_deferred.size() || !m_deferred[column] || column >= row.size()) return false;
  // Short values (a subject a list shows) stay in the row: reading them
  // again for every painted cell would cost more than they take.
  const FbValue& v = row[column];
  const qsizetype size = v.kind == FbValue::Kind::Text ? v.s.size() : v.b.size();
  if (size <= kKeptBlobSize) return false;
  // A row without its key could not be found again: it keeps its values.
  std::vector<FbValue> key;
  return rowKey(row, key);
}

void DbDataSet::rememberRead(size_t column, std::vector<FbValue>&& key, const FbValue& value) const {
  if (column >= m_lastRead.size()) return;
  DeferredRead& r = m_lastRead[column];
  r.valid = true;
  r.serial = FbDatabase::workSerial();
  r.key = std::move(key);
  r.value = value;
}

FbValue DbDataSet::readDeferred(size_t rowIndex, size_t column) const {
  std::vector<FbValue> key;
  for (const QString& k : m_keys) {
    const Field* f = findField(k);
    if (!f) return FbValue::null();
    key.push_back(keptValue(rowIndex, static_cast<size_t>(f->index())));
  }
  if (column < m_lastRead.size()) {
    const DeferredRead& last = m_lastRead[column];
    if (last.valid && last.serial == FbDatabase::workSerial() && last.key.size() == key.size() &&
        std::equal(key.begin(), key.end(), last.key.begin(), sameStoredValue))
      return last.value;
  }
  requireDb();
  // Read with a plain select by key in the dataset's transaction: it sees
  // what is committed and what this transaction wrote since the row was
  // fetched, as a fresh open would.
  QStringList where;
  for (qsizetype j = 0; j < m_keys.size(); ++j) {
    const Field* f = findField(m_keys[j]);
    const Column& c = m_columns[static_cast<size_t>(f->index())];
    where << quoted(c.field.isEmpty() ? f->name() : c.field) + QStringLiteral(" = :") +
                 pname("K", static_cast<size_t>(j));
  }
  FbQuery& q = statement(QStringLiteral("SELECT ") + quoted(m_columns[column].field) + QStringLiteral(" FROM ") +
                         quotedTable() + QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
  for (size_t j = 0; j < key.size(); ++j) q.setParam(pname("K", j), key[j]);
  const quint64 serialBefore = FbDatabase::workSerial();
  q.open();
  // A row gone from the table reads as null, as a fresh open would not
  // show it at all.
  const FbValue v = q.eof() ? FbValue::null() : coerceValue(field(static_cast<int>(column))->type(), 0, q.value(0));
  q.close();
  // This read changed nothing: when no other statement ran meanwhile, the
  // values read before it are still current.
  if (FbDatabase::workSerial() == serialBefore + 1)
    for (DeferredRead& r : m_lastRead)
      if (r.valid && r.serial == serialBefore) r.serial = serialBefore + 1;
  rememberRead(column, std::move(key), v);
  return v;
}

bool DbDataSet::isTableColumn(int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(m_columns.size())) return false;
  const Column& c = m_columns[static_cast<size_t>(fieldIndex)];
  if (c.field.isEmpty() || c.relation.compare(m_table, Qt::CaseInsensitive) != 0) return false;
  // The same column selected twice is written once.
  for (int i = 0; i < fieldIndex; ++i) {
    const Column& o = m_columns[static_cast<size_t>(i)];
    if (o.relation.compare(m_table, Qt::CaseInsensitive) == 0 && o.field == c.field) return false;
  }
  return true;
}

std::vector<int> DbDataSet::keyIndexes() const {
  std::vector<int> out;
  for (const QString& k : m_keys) {
    const Field* f = findField(k);
    if (!f || f->kind() != FieldKind::Data)
      throw DataSetError(QStringLiteral("Campo chiave '%1' non trovato.").arg(k));
    out.push_back(f->index());
  }
  return out;
}

QString DbDataSet::quotedTable() const {
  return isPlainIdentifier(m_table) ? m_table.toUpper() : quoted(m_table);
}


bool DbDataSet::isLongField(int fieldIndex) const {
  const FieldType t = field(fieldIndex)->type();
  return t == FieldType::Memo || t == FieldType::Blob;
}

FbQuery& DbDataSet::statement(const QString& sql) const {
  auto it = m_statements.find(sql);
  if (it != m_statements.end()) return *it->second;
  // Updates of ever new sets of columns are not kept without end.
  if (m_statements.size() >= 32) m_statements.clear();
  auto q = std::make_unique<FbQuery>(*m_db);
  q->setSql(sql);
  return *m_statements.emplace(sql, std::move(q)).first->second;
}

void DbDataSet::dropStatements() { m_statements.clear(); }


bool DbDataSet::readRowByKey(Row& row, const std::vector<char>* kept) {
  const std::vector<int> keys = keyIndexes();
  std::vector<QString> keyCols;
  for (int k : keys) {
    if (row[static_cast<size_t>(k)].isNull()) return false;
    const Column& c = m_columns[static_cast<size_t>(k)];
    keyCols.push_back(c.field.isEmpty() ? field(k)->name() : c.field);
  }
  QStringList where;
  for (size_t j = 0; j < keyCols.size(); ++j) where << quoted(keyCols[j]) + QStringLiteral(" = :") + pname("K", j);
  auto isKept = [kept](int i) { return kept && (*kept)[static_cast<size_t>(i)]; };
  QString select = QStringLiteral("*");
  if (kept) {
    QStringList names;
    for (int i = 0; i < static_cast<int>(m_columns.size()); ++i)
      if (isTableColumn(i) && !isKept(i)) names << quoted(m_columns[static_cast<size_t>(i)].field);
    if (!names.isEmpty()) select = names.join(QStringLiteral(", "));
  }
  FbQuery& q = statement(QStringLiteral("SELECT ") + select + QStringLiteral(" FROM ") + quotedTable() +
                         QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")));
  for (size_t j = 0; j < keys.size(); ++j) q.setParam(pname("K", j), row[static_cast<size_t>(keys[j])]);
  m_rowsSinceCommit = true;
  q.open();
  if (q.eof()) return false;
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i) {
    if (!isTableColumn(i) || isKept(i)) continue;
    const int col = q.fieldIndex(m_columns[static_cast<size_t>(i)].field);
    if (col < 0) continue;
    const Field* f = field(i);
    row[static_cast<size_t>(i)] = coerceValue(f->type(), 0, q.value(col));
  }
  q.close();
  return true;
}


void DbDataSet::doPost(Row& row, const Row* old) {
  requireDb();
  if (m_table.isEmpty() || m_keys.isEmpty())
    throw DataSetError(QStringLiteral("Il dataset è di sola lettura."));
  const std::vector<int> keys = keyIndexes();
  std::vector<int> cols;
  for (int i = 0; i < static_cast<int>(m_columns.size()); ++i)
    if (isTableColumn(i)) cols.push_back(i);
  if (old) {
    // Only what changed is written: a long text left as it was is not
    // stored again. A row without a change still runs its update (the
    // short columns), so that a row gone from the table is noticed.
    std::vector<int> changed;
    for (int i : cols)
      if (!sameStoredValue(row[static_cast<size_t>(i)], (*old)[static_cast<size_t>(i)])) changed.push_back(i);
    if (changed.empty())
      for (int i : cols)
        if (!isLongField(i)) changed.push_back(i);
    if (!changed.empty()) cols = std::move(changed);
  }
  QString sql;
  if (!old) {
    QStringList names, markers;
    for (size_t j = 0; j < cols.size(); ++j) {
      names << quoted(m_columns[static_cast<size_t>(cols[j])].field);
      markers << u':' + pname("P", j);
    }
    sql = QStringLiteral("INSERT INTO ") + quotedTable() + QStringLiteral(" (") + names.join(QStringLiteral(", ")) +
          QStringLiteral(") VALUES (") + markers.join(QStringLiteral(", ")) + u')';
  } else {
    QStringList sets, where;
    for (size_t j = 0; j < cols.size(); ++j)
      sets << quoted(m_columns[static_cast<size_t>(cols[j])].field) + QStringLiteral(" = :") + pname("P", j);
    for (size_t j = 0; j < keys.size(); ++j) {
      const Column& c = m_columns[static_cast<size_t>(keys[j])];
      where << quoted(c.field.isEmpty() ? field(keys[j])->name() : c.field) + QStringLiteral(" = :") +
                   pname("K", j);
    }
    sql = QStringLiteral("UPDATE ") + quotedTable() + QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) +
          QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  }
  FbQuery& q = statement(sql);
  q.clearParams();
  if (old)
    for (size_t j = 0; j < keys.size(); ++j) q.setParam(pname("K", j), (*old)[static_cast<size_t>(keys[j])]);
  for (size_t j = 0; j < cols.size(); ++j) q.setParam(pname("P", j), row[static_cast<size_t>(cols[j])]);
  q.execute();
  const unsigned affected = q.rowsAffected();
  q.close();
  if (old && affected == 0)
    throw DataSetError(QStringLiteral("Impossibile aggiornare il record: non esiste più nella tabella %1.")
                           .arg(m_table));
  // The row is read back, so that it holds what the table holds (values
  // set by triggers and defaults included). A long value just written that
  // the row leaves out is not read back: reading it would cost its size
  // again, and whoever asks for it later reads it by key, as a trigger left
  // it. A long value left out of the update is read again, in case the
  // stored one changed since the row was read.
  std::vector<char> notRead(m_columns.size(), 0);
  for (int i : cols) {
    const size_t c = static_cast<size_t>(i);
    if (isLongField(i) && !row[c].isNull() && isDeferredColumn(row, c)) notRead[c] = 1;
  }
  readRowByKey(row, &notRead);
  // The long values read back are current until another statement runs.
  std::vector<FbValue> key;
  if (rowKey(row, key))
    for (size_t i = 0; i < m_deferred.size() && i < row.size(); ++i)
      if (m_deferred[i] && !notRead[i]) rememberRead(i, std::vector<FbValue>(key), row[i]);
}

void DbDataSet::doDelete(const Row& row) {
  requireDb();
  if (m_table.isEmpty() || m_keys.isEmpty())
    throw DataSetError(QStringLiteral("Il dataset è di sola lettura."));
  const std::vector<int> keys = keyIndexes();
  QStringList where;
  for (size_t j = 0; j < keys.size(); ++j) {
    const Column& c = m_columns[static_cast<size_t>(keys[j])];
    where << quoted(c.field.isEmpty() ? field(keys[j])->name() : c.field) + QStringLiteral(" = :") +
                 pname("K", j);
  }
  FbQuery& q = statement(QStringLiteral("DELETE FROM ") + quotedTable() + QStringLiteral(" WHERE ") +
                         where.join(QStringLiteral(" AND ")));
  for (size_t j = 0; j < keys.size(); ++j)
    q.setParam(pname("K", j), row[static_cast<size_t>(keys[j])]);
  m_rowsSinceCommit = true;
  q.execute();
  q.close();
}

void DbDataSet::doNewRecord() {
  if (m_generator.isEmpty()) return;
  requireDb();
  const QString keyName = m_generatorField.isEmpty() ? m_keys.value(0) : m_generatorField;
  setFieldValue(field(keyName), FbValue::int64(m_db->nextGeneratorValue(m_generator)));
}

bool DbDataSet::sameRow(const Row& a, const Row& b) const {
  std::vector<int> keys;
  try {
    keys = keyIndexes();
  } catch (const DataSetError&) {
    keys.clear();
  }
  if (keys.empty()) {
    const size_t n = std::min(a.size(), m_columns.size());
    if (b.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
      if (!valuesEqual(a[i], b[i], false)) return false;
    return true;
  }
  for (int k : keys) {
    const size_t i = static_cast<size_t>(k);
    if (i >= a.size() || i >= b.size() || !valuesEqual(a[i], b[i], false)) return false;
  }
  return true;
}

void DbDataSet::refreshRecord() {
  requireActive();
  checkBrowseMode();
  Row r;
  if (!currentRow(r)) return;
  if (readRowByKey(r)) replaceCurrentRow(r);
}

void DbDataSet::transactionEnding() { close(); }

void DbDataSet::workCommitted() { m_rowsSinceCommit = false; }

void DbDataSet::workRolledBack() {
  if (!isActive() || !m_rowsSinceCommit) return;
  try {
    if (isEditing()) cancel();
    refresh();
    m_rowsSinceCommit = false;
  } catch (...) {
    // Rows that cannot be read again are not left showing what was undone.
    try {
      close();
    } catch (...) {
    }
  }
}

void DbDataSet::databaseClosing() { close(); }
void DbDataSet::databaseDestroyed() { m_db = nullptr; }

}  // namespace db
