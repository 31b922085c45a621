/*
 * Keeps a dataset's rows in one flat deque of cells, m_stride cells per row, with a view of the
 * row indices that pass an optional one-field filter and a cursor (m_cur) over that view. Fields
 * are defined while the dataset is closed. open() fills the rows from doOpen, then builds the
 * view. Reads go through readField, which picks the row being calculated, the row being edited or
 * the stored row under the cursor. Edits go into m_editRow and reach the rows only through post(),
 * which hands them to doPost first. Listeners hear every change, and the values are converted
 * between FbValue, Variant and each field's type.
 */
#include "platform/db/DataSet.h"

#include <atomic>

#include <algorithm>
#include <iterator>
#include <cmath>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/db/ValueConvert.h"

namespace db {

// ---------------------------------------------------------------- values

FbValue coerceValue(FieldType type, int size, const FbValue& v) {
  // A null stays null for every field type, so a missing value never turns into 0, false or empty
  // text.
  if (v.isNull()) return FbValue::null();
  switch (type) {
    case FieldType::String: {
      QString t = valueToString(v);
      // A size of 0 or less sets no limit; with size 5, "abcdefg" is kept as "abcde".
      if (size > 0 && t.size() > size) t.truncate(size);
      return FbValue::text(t);
    }
    // Bytes are kept as given: a long text already in the stored encoding
    // is written as it is, and read as text when asked for.
    case FieldType::Memo: return v.kind == FbValue::Kind::Bytes ? v : FbValue::text(valueToString(v));
    // The value is read as a 64-bit integer and then narrowed to int.
    case FieldType::Integer: return FbValue::int32(static_cast<int>(valueToInt64(v)));
    case FieldType::LargeInt: return FbValue::int64(valueToInt64(v));
    case FieldType::Float: return FbValue::real(valueToDouble(v));
    // Only the whole-day part is kept, cut toward zero: 45000.75 gives 45000.
    case FieldType::Date: return FbValue::date(std::trunc(valueToDateTime(v)));
    case FieldType::Time: {
      const double x = valueToDateTime(v);
      // Only the part after the day is kept, as a positive fraction: 45000.75 gives 0.75, and
      // -1.25 gives |-1.25 - (-1)| = 0.25.
      return FbValue::time(std::fabs(x - std::trunc(x)));
    }
    case FieldType::DateTime: return FbValue::dateTime(valueToDateTime(v));
    case FieldType::Boolean: return FbValue::boolean(valueToBool(v));
    case FieldType::Blob: return FbValue::bytes(valueToBytes(v));
  }
  // Reached only by a type outside the cases above; the value is returned as it came.
  return v;
}

FbValue fromVariant(const Variant& v) {
  // Empty and Null both give null, Currency goes through double, a date becomes a date-time, and
  // any other kind is kept as its text.
  switch (v.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: return FbValue::null();
    case Variant::Type::Integer: return FbValue::int32(v.int32Value());
    case Variant::Type::Int64: return FbValue::int64(v.int64Value());
    case Variant::Type::Double:
    case Variant::Type::Currency: return FbValue::real(v.toDouble());
    case Variant::Type::Boolean: return FbValue::boolean(v.boolValue());
    case Variant::Type::String: return FbValue::text(v.stringValue());
    case Variant::Type::Date: return FbValue::dateTime(v.dateValue());
    default: return FbValue::text(v.toString());
  }
}

Variant toVariant(const FbValue& v) {
  switch (v.kind) {
    case FbValue::Kind::Null: return Variant::null();
    case FbValue::Kind::Int32: return Variant(static_cast<int>(v.i));
    case FbValue::Kind::Int64: return Variant(v.i);
    case FbValue::Kind::Double: return Variant(v.d);
    case FbValue::Kind::Bool: return Variant(v.i != 0);
    case FbValue::Kind::Text: return Variant(v.s);
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: return Variant::fromDate(v.d);
    // Stored bytes come back as text decoded as windows-1252, so a Variant never holds raw bytes.
    case FbValue::Kind::Bytes: return Variant(Cp1252::toUnicode(v.b));
  }
  return Variant();
}

namespace {
QString displayOf(FieldType type, const FbValue& v) {
  // A null shows as empty text, and a blob shows the fixed "(BLOB)" in place of its contents.
  if (v.isNull()) return QString();
  switch (type) {
    case FieldType::Blob: return QStringLiteral("(BLOB)");
    default: return valueToString(v);
  }
}
}  // namespace

// ---------------------------------------------------------------- Cell

DataSet::Cell::Cell(FbValue&& v) noexcept : m_i(0), m_kind(v.kind) {
  // The cell is a tagged union: m_kind says which of m_i, m_d, m_s or m_b is live. Text and bytes
  // are built in place and moved out of v.
  static_assert(sizeof(Cell) <= 32, "a kept value stays small");
  switch (v.kind) {
    case FbValue::Kind::Null: break;
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64:
    case FbValue::Kind::Bool: m_i = v.i; break;
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: m_d = v.d; break;
    case FbValue::Kind::Text: new (&m_s) QString(std::move(v.s)); break;
    case FbValue::Kind::Bytes: new (&m_b) QByteArray(std::move(v.b)); break;
  }
}

// m_i is zeroed first so that copyFrom builds into a cell with no live text or bytes.
DataSet::Cell::Cell(const Cell& o) : m_i(0) { copyFrom(o); }

DataSet::Cell::Cell(Cell&& o) noexcept : m_i(0) { takeFrom(std::move(o)); }

// The copy is made before this cell is destroyed, so a copy that throws leaves this cell as it
// was.
DataSet::Cell& DataSet::Cell::operator=(const Cell& o) {
  if (this != &o) {
    Cell copy(o);
    destroy();
    takeFrom(std::move(copy));
  }
  return *this;
}

DataSet::Cell& DataSet::Cell::operator=(Cell&& o) noexcept {
  if (this != &o) {
    // destroy comes first because takeFrom builds text or bytes in place and needs a cell with
    // none live.
    destroy();
    takeFrom(std::move(o));
  }
  return *this;
}

void DataSet::Cell::copyNumber(const Cell& o) noexcept {
  // Kinds that carry a double copy m_d, and every other kind copies m_i (a null carries 0 there).
  switch (o.m_kind) {
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: m_d = o.m_d; break;
    default: m_i = o.m_i; break;
  }
}

void DataSet::Cell::destroy() noexcept {
  // The live member's destructor runs, then the cell is reset to a plain null that is not
  // deferred, ready for takeFrom.
  if (m_kind == FbValue::Kind::Text) m_s.~QString();
  else if (m_kind == FbValue::Kind::Bytes) m_b.~QByteArray();
  m_kind = FbValue::Kind::Null;
  m_deferred = false;
  m_i = 0;
}

// Only into a cell that holds no text and no bytes.
void DataSet::Cell::takeFrom(Cell&& o) noexcept {
  m_kind = o.m_kind;
  m_deferred = o.m_deferred;
  if (o.m_kind == FbValue::Kind::Text) new (&m_s) QString(std::move(o.m_s));
  else if (o.m_kind == FbValue::Kind::Bytes) new (&m_b) QByteArray(std::move(o.m_b));
  else copyNumber(o);
  // The source is left as a null cell, so its destructor frees nothing twice.
  o.destroy();
}

void DataSet::Cell::copyFrom(const Cell& o) {
  // Used only by the copy constructor, on a cell with nothing live yet.
  if (o.m_kind == FbValue::Kind::Text) new (&m_s) QString(o.m_s);
  else if (o.m_kind == FbValue::Kind::Bytes) new (&m_b) QByteArray(o.m_b);
  else copyNumber(o);
  m_kind = o.m_kind;
  m_deferred = o.m_deferred;
}

FbValue DataSet::Cell::value() const {
  switch (m_kind) {
    case FbValue::Kind::Null: return FbValue::null();
    case FbValue::Kind::Int32:
    case FbValue::Kind::Int64:
    case FbValue::Kind::Bool: {
      FbValue v;
      v.kind = m_kind;
      v.i = m_i;
      return v;
    }
    case FbValue::Kind::Double:
    case FbValue::Kind::Date:
    case FbValue::Kind::Time:
    case FbValue::Kind::DateTime: {
      FbValue v;
      v.kind = m_kind;
      v.d = m_d;
      return v;
    }
    // Text and bytes are handed out as copies of the kept value; the cell itself is never moved
    // from.
    case FbValue::Kind::Text: return FbValue::text(m_s);
    case FbValue::Kind::Bytes: return FbValue::bytes(m_b);
  }
  return FbValue::null();
}

// ---------------------------------------------------------------- Field

FbValue Field::value() const { return m_dataSet->readField(this); }
// Every accessor reads through readField, so it sees the row being calculated, the row being
// edited or the current stored row, whichever the dataset's state selects.
QString Field::asString() const { return valueToString(value()); }
int Field::asInteger() const { return static_cast<int>(valueToInt64(value())); }
long long Field::asInt64() const { return valueToInt64(value()); }
double Field::asFloat() const { return valueToDouble(value()); }
TDateTime Field::asDateTime() const { return valueToDateTime(value()); }
bool Field::asBoolean() const { return valueToBool(value()); }
QByteArray Field::asBytes() const { return valueToBytes(value()); }
Variant Field::asVariant() const { return toVariant(value()); }
QString Field::displayText() const { return displayOf(m_type, value()); }
// writeField enforces the state rules, so a write outside editing or calculation throws.
void Field::setValue(const FbValue& v) { m_dataSet->writeField(this, v); }
void Field::setAsVariant(const Variant& v) { setValue(fromVariant(v)); }

// ---------------------------------------------------------------- DataSet

// Each dataset counts its changes from a start of its own, so that an index
// kept for one dataset never takes another (made at the same address) for it.
DataSet::DataSet() {
  // Each dataset starts at a different multiple of 2^32: the first at 1 << 32 = 4294967296, the
  // second at 2 << 32. Its own changes then count up from there.
  static std::atomic<quint64> nextStart{1};
  m_changes = nextStart.fetch_add(1) << 32;
}
DataSet::~DataSet() {
  // Lookup fields stop listening to their lookup datasets first. Own listeners then get Destroyed
  // with row -1, taken from a copy so that a listener can remove itself while the list is walked.
  for (const auto& f : m_fields)
    if (f->m_lookupDataSet && f->m_lookupListener)
      f->m_lookupDataSet->removeListener(f->m_lookupListener);
  const auto listeners = m_listeners;
  for (const auto& p : listeners) p.second(Change::Destroyed, -1);
}

Field* DataSet::field(int index) const {
  // An index outside 0..fieldCount()-1 throws and never returns null.
  if (index < 0 || index >= fieldCount())
    throw DataSetError(QStringLiteral("Indice di campo non valido: %1").arg(IntToStr(index)));
  return m_fields[static_cast<size_t>(index)].get();
}

Field* DataSet::findField(const QString& name) const {
  // Names match without regard to case, and the first match wins.
  for (const auto& f : m_fields)
    if (f->name().compare(name, Qt::CaseInsensitive) == 0) return f.get();
  return nullptr;
}

Field* DataSet::field(const QString& name) const {
  Field* f = findField(name);
  if (!f) throw DataSetError(QStringLiteral("Campo '%1' non trovato.").arg(name));
  return f;
}

void DataSet::reindexFields() {
  // Data fields first, then calculated and lookup fields in definition order.
  std::stable_partition(m_fields.begin(), m_fields.end(),
                        [](const std::unique_ptr<Field>& f) { return f->kind() == FieldKind::Data; });
  for (size_t i = 0; i < m_fields.size(); ++i) m_fields[i]->m_index = static_cast<int>(i);
}

Field* DataSet::addCalculatedField(const QString& name, FieldType type, int size) {
  // Fields can be added only while closed, because open rows are stored with the field count as
  // their width.
  if (isActive()) throw DataSetError(QStringLiteral("Impossibile aggiungere campi a un dataset aperto."));
  if (findField(name)) throw DataSetError(QStringLiteral("Campo '%1' già definito.").arg(name));
  auto* f = new Field(this, name, type, size, FieldKind::Calculated);
  m_fields.push_back(std::unique_ptr<Field>(f));
  reindexFields();
  return f;
}

Field* DataSet::addLookupField(const QString& name, FieldType type, int size,
                               const QString& keyField, DataSet* lookupDataSet,
                               const QString& lookupKeyField, const QString& lookupResultField) {
  if (isActive()) throw DataSetError(QStringLiteral("Impossibile aggiungere campi a un dataset aperto."));
  if (findField(name)) throw DataSetError(QStringLiteral("Campo '%1' già definito.").arg(name));
  auto* f = new Field(this, name, type, size, FieldKind::Lookup);
  f->m_keyField = keyField;
  f->m_lookupDataSet = lookupDataSet;
  f->m_lookupKeyField = lookupKeyField;
  f->m_lookupResultField = lookupResultField;
  f->m_readOnly = true;
  // A field that looks up in its own dataset is not subscribed. Otherwise the listener clears the
  // field's pointer and id when the lookup dataset is destroyed, so that later reads give null and
  // the destructor does not unsubscribe from a dead dataset.
  if (lookupDataSet && lookupDataSet != this)
    f->m_lookupListener = lookupDataSet->addListener([f](Change c, int) {
      if (c == Change::Destroyed) {
        f->m_lookupDataSet = nullptr;
        f->m_lookupListener = 0;
      }
    });
  m_fields.push_back(std::unique_ptr<Field>(f));
  reindexFields();
  return f;
}

void DataSet::setDataFields(const std::vector<FieldDef>& defs) {
  std::vector<std::unique_ptr<Field>> next;
  for (const FieldDef& s : defs) {
    // An existing data field matched by name (any case) is reused, so a Field pointer held
    // elsewhere stays valid. It takes the new name, type and size.
    auto it = std::find_if(m_fields.begin(), m_fields.end(), [&](const std::unique_ptr<Field>& f) {
      // Entries already moved into next are null, so a name given twice in defs gets a new field
      // the second time.
      return f && f->kind() == FieldKind::Data && f->name().compare(s.name, Qt::CaseInsensitive) == 0;
    });
    if (it != m_fields.end()) {
      (*it)->m_name = s.name;
      (*it)->m_type = s.type;
      (*it)->m_size = s.size;
      next.push_back(std::move(*it));
    } else {
      next.push_back(std::unique_ptr<Field>(new Field(this, s.name, s.type, s.size, FieldKind::Data)));
    }
  }
  // Calculated and lookup fields are kept after the data fields. Data fields not named in defs are
  // destroyed when m_fields is replaced.
  for (auto& f : m_fields)
    if (f && f->kind() != FieldKind::Data) next.push_back(std::move(f));
  m_fields = std::move(next);
  reindexFields();
}

void DataSet::requireActive() const {
  if (!isActive()) throw DataSetError(QStringLiteral("Operazione non consentita: il dataset è chiuso."));
}

void DataSet::requireBrowse() const {
  requireActive();
}

bool DataSet::currentRow(Row& row) const {
  // There is no current row when the cursor is outside the view, for example -1 on an empty view;
  // row is then untouched.
  if (m_cur < 0 || m_cur >= static_cast<int>(m_view.size())) return false;
  row = rowAt(static_cast<size_t>(m_view[static_cast<size_t>(m_cur)]));
  return true;
}

void DataSet::replaceCurrentRow(const Row& row) {
  if (m_cur < 0 || m_cur >= static_cast<int>(m_view.size())) return;
  Row target = row;
  // Calculated values are worked out again before the row is stored, so they match the new values.
  calcRow(target);
  putRow(static_cast<size_t>(m_view[static_cast<size_t>(m_cur)]), std::move(target), true);
  notify(Change::RowChanged, m_cur);
}

// ---------------------------------------------------------------- kept rows

FbValue DataSet::storedValue(size_t rowIndex, size_t column) const {
  // A column beyond the kept width reads as null.
  if (column >= m_stride) return FbValue::null();
  const Cell& c = m_cells[rowIndex * m_stride + column];
  // A deferred cell holds no value, and its value is read through readDeferred.
  return c.isDeferred() ? readDeferred(rowIndex, column) : c.value();
}

FbValue DataSet::keptValue(size_t rowIndex, size_t column) const {
  // Never reads a deferred value: the cell is given as kept, and out-of-range positions give null.
  return rowIndex < m_rowCount && column < m_stride ? m_cells[rowIndex * m_stride + column].value()
                                                    : FbValue::null();
}

std::vector<char> DataSet::deferredOf(const Row& row) const {
  std::vector<char> out(row.size(), 0);
  // A null value is never deferred; a non-null one is deferred when isDeferredColumn says so.
  for (size_t i = 0; i < row.size(); ++i) out[i] = !row[i].isNull() && isDeferredColumn(row, i);
  return out;
}

DataSet::Row DataSet::rowAt(size_t rowIndex) const {
  Row row;
  readRow(rowIndex, row);
  return row;
}

void DataSet::readRow(size_t rowIndex, Row& row) const {
  row.resize(m_stride);
  for (size_t i = 0; i < m_stride; ++i) row[i] = storedValue(rowIndex, i);
}

void DataSet::readKeptRow(size_t rowIndex, Row& row) const {
  row.resize(m_stride);
  for (size_t i = 0; i < m_stride; ++i) row[i] = m_cells[rowIndex * m_stride + i].value();
}

std::vector<DataSet::Row> DataSet::storedRows() const {
  std::vector<Row> rows;
  rows.reserve(m_rowCount);
  for (size_t r = 0; r < m_rowCount; ++r) rows.push_back(rowAt(r));
  return rows;
}

void DataSet::putRow(size_t rowIndex, Row&& row, bool asStored) {
  row.resize(m_stride);
  // With asStored, the columns found to be deferred are stored as deferred cells and their values
  // are dropped; otherwise every value is kept.
  const std::vector<char> deferred = asStored ? deferredOf(row) : std::vector<char>(m_stride, 0);
  for (size_t i = 0; i < m_stride; ++i)
    m_cells[rowIndex * m_stride + i] = deferred[i] ? Cell::deferred() : Cell(std::move(row[i]));
}

void DataSet::insertRow(size_t rowIndex, Row&& row, bool asStored) {
  row.resize(m_stride);
  const std::vector<char> deferred = asStored ? deferredOf(row) : std::vector<char>(m_stride, 0);
  auto cellOf = [&](size_t i) { return deferred[i] ? Cell::deferred() : Cell(std::move(row[i])); };
  // A row at or past the end is pushed cell by cell. Any other position builds the row first and
  // inserts it in one call, moving later rows back by one stride.
  if (rowIndex >= m_rowCount) {
    for (size_t i = 0; i < m_stride; ++i) m_cells.push_back(cellOf(i));
  } else {
    std::vector<Cell> cells;
    cells.reserve(m_stride);
    for (size_t i = 0; i < m_stride; ++i) cells.push_back(cellOf(i));
    m_cells.insert(m_cells.begin() + static_cast<std::ptrdiff_t>(rowIndex * m_stride),
                   std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
  }
  ++m_rowCount;
}

void DataSet::eraseRow(size_t rowIndex) {
  // Later rows move down by one, so the indices in m_view are stale until the view is rebuilt.
  const auto at = m_cells.begin() + static_cast<std::ptrdiff_t>(rowIndex * m_stride);
  m_cells.erase(at, at + static_cast<std::ptrdiff_t>(m_stride));
  --m_rowCount;
}

void DataSet::storeRows(std::vector<Row>&& rows) {
  clearRows();
  // Each row is moved in and its emptied vector released at once, so a large load does not hold
  // two copies.
  for (Row& r : rows) {
    insertRow(m_rowCount, std::move(r), true);
    Row().swap(r);
  }
  // Calculated once every row is in place: a calculation may look at the
  // dataset's other rows.
  const bool calculated = std::any_of(m_fields.begin(), m_fields.end(), [](const std::unique_ptr<Field>& f) {
    return f->kind() == FieldKind::Calculated;
  });
  if (!calculated) return;
  // Only the calculated values are put back: the other columns stay as
  // they are kept (a column left out is not taken in).
  Row row;
  // readRow reads deferred values too, so a calculation sees the full values even though they are
  // not stored again.
  for (size_t i = 0; i < m_rowCount; ++i) {
    readRow(i, row);
    calcRow(row);
    for (const auto& f : m_fields)
      if (f->kind() == FieldKind::Calculated) {
        const size_t c = static_cast<size_t>(f->index());
        m_cells[i * m_stride + c] = Cell(std::move(row[c]));
      }
  }
}

// Swapping with an empty deque releases its memory. The width is reset to the current field count,
// which later stored rows use.
void DataSet::clearRows() {
  std::deque<Cell>().swap(m_cells);
  m_rowCount = 0;
  m_stride = m_fields.size();
}

namespace {
// A field's value in a row whose values 'at' gives by field index; a lookup
// field reads the row of its dataset whose key matches this row's key.
template <class At>
FbValue readOf(const DataSet& ds, const Field* f, const At& at) {
  // A lookup needs a lookup dataset and a key field that exists and is not itself a lookup; a null
  // key gives null. The result is coerced to the lookup field's own type and size.
  if (f->kind() == FieldKind::Lookup) {
    if (!f->lookupDataSet()) return FbValue::null();
    const Field* key = ds.findField(f->keyField());
    if (!key || key->kind() == FieldKind::Lookup) return FbValue::null();
    const FbValue k = at(static_cast<size_t>(key->index()));
    if (k.isNull()) return FbValue::null();
    const FbValue r = f->lookupDataSet()->lookup(f->lookupKeyField(), k, f->lookupResultField());
    return coerceValue(f->type(), f->size(), r);
  }
  return at(static_cast<size_t>(f->index()));
}
}  // namespace

FbValue DataSet::readFieldOfRow(const Row& row, const Field* f) const {
  // A field index beyond the row's size reads as null.
  return readOf(*this, f, [&row](size_t i) { return i < row.size() ? row[i] : FbValue::null(); });
}

FbValue DataSet::readStored(size_t rowIndex, const Field* f) const {
  return readOf(*this, f, [this, rowIndex](size_t i) { return storedValue(rowIndex, i); });
}

FbValue DataSet::readField(const Field* f) const {
  // The row being calculated comes first, then the row being edited; otherwise the stored row
  // under the cursor, and null when there is none.
  if (m_state == DataSetState::CalcFields && m_calcRow) return readFieldOfRow(*m_calcRow, f);
  if (isEditing()) return readFieldOfRow(m_editRow, f);
  if (m_cur < 0 || m_cur >= static_cast<int>(m_view.size())) return FbValue::null();
  return readStored(static_cast<size_t>(m_view[static_cast<size_t>(m_cur)]), f);
}

void DataSet::writeField(Field* f, const FbValue& v, bool ignoreReadOnly) {
  // During a calculation only calculated fields can be written, and they go into the row being
  // calculated.
  if (m_state == DataSetState::CalcFields && m_calcRow) {
    if (f->kind() != FieldKind::Calculated)
      throw DataSetError(QStringLiteral("Il campo '%1' non è un campo calcolato.").arg(f->name()));
    (*m_calcRow)[static_cast<size_t>(f->index())] = coerceValue(f->type(), f->size(), v);
    return;
  }
  if (!isEditing())
    throw DataSetError(QStringLiteral("Il dataset non è in modifica o inserimento."));
  // Outside a calculation only data fields can be written. A read-only one needs ignoreReadOnly,
  // and lookup fields are always read-only.
  if (f->kind() != FieldKind::Data || (f->isReadOnly() && !ignoreReadOnly))
    throw DataSetError(QStringLiteral("Il campo '%1' non si può modificare.").arg(f->name()));
  m_editRow[static_cast<size_t>(f->index())] = coerceValue(f->type(), f->size(), v);
  m_modified = true;
  // Calculated fields are redone after each write so that they follow the edit. Listeners get the
  // insert position or the cursor.
  calcRow(m_editRow);
  notify(Change::RowChanged, m_state == DataSetState::Insert ? m_insertPos : m_cur);
}

void DataSet::calcRow(Row& row) {
  // Calculated columns are reset to null before the handler runs, so a value the handler does not
  // set stays null.
  row.resize(m_fields.size());
  bool any = false;
  for (const auto& f : m_fields)
    if (f->kind() == FieldKind::Calculated) {
      row[static_cast<size_t>(f->index())] = FbValue::null();
      any = true;
    }
  if (!any || !onCalcFields) return;
  // State and calculation row are saved and restored, also when the handler throws, so a nested
  // calculation returns the outer one's context.
  const DataSetState saved = m_state;
  Row* savedRow = m_calcRow;
  m_state = DataSetState::CalcFields;
  m_calcRow = &row;
  try {
    onCalcFields(*this);
  } catch (...) {
    m_state = saved;
    m_calcRow = savedRow;
    throw;
  }
  m_state = saved;
  m_calcRow = savedRow;
}

bool DataSet::rowMatchesFilter(size_t rowIndex) const {
  // An empty filter name, or a field no longer found, lets every row pass.
  if (m_filterField.isEmpty()) return true;
  const Field* f = findField(m_filterField);
  if (!f) return true;
  return valuesEqual(readStored(rowIndex, f), m_filterValue, m_filterCaseInsensitive);
}

void DataSet::rebuildView() {
  // The view's positions change, so the change count moves on.
  ++m_changes;
  m_view.clear();
  for (size_t i = 0; i < m_rowCount; ++i)
    if (rowMatchesFilter(i)) m_view.push_back(static_cast<int>(i));
}

int DataSet::viewPosOfRow(int rowIndex) const {
  // A linear search; -1 means the row does not pass the filter.
  for (size_t i = 0; i < m_view.size(); ++i)
    if (m_view[i] == rowIndex) return static_cast<int>(i);
  return -1;
}

bool DataSet::sameRow(const Row& a, const Row& b) const { return &a == &b; }

void DataSet::open() {
  // Opening an open dataset does nothing. The rows are stored before the view is built because the
  // filter reads stored values; the cursor then goes to the first visible row, or -1.
  if (isActive()) return;
  std::vector<Row> rows;
  doOpen(rows);
  ++m_changes;
  m_state = DataSetState::Browse;
  m_modified = false;
  storeRows(std::move(rows));
  rebuildView();
  m_cur = m_view.empty() ? -1 : 0;
  m_bof = true;
  m_eof = m_view.empty();
  if (afterOpen) afterOpen(*this);
  notify(Change::Reset);
  scrolled();
}

void DataSet::close() {
  if (!isActive()) return;
  // beforeClose runs while the rows are still readable. An unposted edit is dropped without
  // doPost.
  if (beforeClose) beforeClose(*this);
  m_editRow.clear();
  m_editOld.clear();
  m_state = DataSetState::Inactive;
  m_modified = false;
  doClose();
  ++m_changes;
  clearRows();
  m_view.clear();
  m_cur = -1;
  m_bof = m_eof = true;
  notify(Change::Reset);
}

void DataSet::refresh() {
  requireActive();
  // A pending edit is posted when modified and cancelled otherwise before the rows are read again.
  checkBrowseMode();
  // The current row is found again by its kept values: a long value that
  // the row leaves out is not read for that.
  Row keep;
  if (m_cur >= 0 && m_cur < static_cast<int>(m_view.size()))
    readKeptRow(static_cast<size_t>(m_view[static_cast<size_t>(m_cur)]), keep);
  const int oldPos = m_cur;
  std::vector<Row> rows;
  doOpen(rows);
  storeRows(std::move(rows));
  rebuildView();
  int pos = -1;
  Row candidate;
  if (!keep.empty())
    for (size_t i = 0; i < m_view.size(); ++i) {
      readKeptRow(static_cast<size_t>(m_view[i]), candidate);
      if (sameRow(candidate, keep)) {
        pos = static_cast<int>(i);
        break;
      }
    }
  // Falls back to the old position clamped to the new view: old 5 with 3 rows left gives 2, and an
  // empty view gives -1.
  if (pos < 0) pos = std::min(oldPos, static_cast<int>(m_view.size()) - 1);
  if (pos < 0 && !m_view.empty()) pos = 0;
  m_cur = pos;
  m_bof = m_cur <= 0;
  m_eof = m_view.empty();
  notify(Change::Reset);
  scrolled();
}

void DataSet::scrolled() {
  if (afterScroll) afterScroll(*this);
  notify(Change::Scrolled, m_cur);
}

void DataSet::setCurrent(int pos) {
  // Moving to a chosen row clears both the bof and eof flags.
  m_cur = pos;
  m_bof = false;
  m_eof = false;
  scrolled();
}

void DataSet::first() {
  requireActive();
  checkBrowseMode();
  // The cursor goes to the first row of the view, or to -1 when the view is empty.
  m_cur = m_view.empty() ? -1 : 0;
  m_bof = true;
  m_eof = m_view.empty();
  scrolled();
}

void DataSet::last() {
  requireActive();
  checkBrowseMode();
  m_cur = static_cast<int>(m_view.size()) - 1;
  m_eof = true;
  m_bof = m_view.empty();
  scrolled();
}

void DataSet::next() { moveBy(1); }
void DataSet::prior() { moveBy(-1); }

// The target is clamped to the view and the flag of the end reached is set. With cursor 3, 5 rows
// and distance 4, the target 7 becomes 4, eof is set and 1 is returned. Listeners hear of it only
// when the cursor moved.
int DataSet::moveBy(int distance) {
  requireActive();
  checkBrowseMode();
  if (m_view.empty()) {
    m_bof = m_eof = true;
    return 0;
  }
  const int count = static_cast<int>(m_view.size());
  int target = m_cur + distance;
  m_bof = false;
  m_eof = false;
  if (target >= count) {
    target = count - 1;
    m_eof = true;
  } else if (target < 0) {
    target = 0;
    m_bof = true;
  }
  const int moved = target - m_cur;
  m_cur = target;
  if (moved != 0) scrolled();
  return moved;
}

// An empty view is at both ends whatever the flags say.
bool DataSet::eof() const { return m_view.empty() || m_eof; }
bool DataSet::bof() const { return m_view.empty() || m_bof; }

int DataSet::recNo() const {
  // One-based: while inserting it is the insert position, and 0 when there is no cursor.
  if (m_state == DataSetState::Insert) return m_insertPos + 1;
  return m_cur < 0 ? 0 : m_cur + 1;
}

void DataSet::setRecNo(int recNo) {
  requireActive();
  checkBrowseMode();
  if (m_view.empty()) return;
  // Out-of-range numbers are clamped: 0 gives the first row, and 99 on 5 rows gives the fifth.
  const int pos = std::clamp(recNo - 1, 0, static_cast<int>(m_view.size()) - 1);
  if (pos != m_cur) setCurrent(pos);
}

bool DataSet::locate(const QString& fieldNames, const FbValue& value, bool caseInsensitive) {
  return locate(fieldNames, std::vector<FbValue>{value}, caseInsensitive);
}

bool DataSet::locate(const QString& fieldNames, const Variant& value, bool caseInsensitive) {
  return locate(fieldNames, std::vector<FbValue>{fromVariant(value)}, caseInsensitive);
}

bool DataSet::locate(const QString& fieldNames, const std::vector<FbValue>& values,
                     bool caseInsensitive) {
  requireActive();
  checkBrowseMode();
  // Names are split on ";" with empty parts skipped and each name trimmed. An unknown name throws
  // in field().
  const QStringList names = fieldNames.split(u';', Qt::SkipEmptyParts);
  if (names.size() != static_cast<qsizetype>(values.size()))
    throw DataSetError(QStringLiteral("Numero di valori diverso dal numero di campi."));
  std::vector<const Field*> fields;
  for (const QString& n : names) fields.push_back(field(n.trimmed()));
  // The first visible row whose every named field matches becomes current. With no match the
  // cursor stays where it was.
  for (size_t pos = 0; pos < m_view.size(); ++pos) {
    const size_t row = static_cast<size_t>(m_view[pos]);
    bool match = true;
    for (size_t k = 0; k < fields.size() && match; ++k)
      match = valuesEqual(readStored(row, fields[k]), values[k], caseInsensitive);
    if (match) {
      setCurrent(static_cast<int>(pos));
      return true;
    }
  }
  return false;
}

FbValue DataSet::lookup(const QString& keyField, const FbValue& keyValue,
                        const QString& resultField) const {
  // Only visible rows are searched, case-sensitively; the first match wins, and a closed dataset
  // or a null key gives null.
  if (!isActive() || keyValue.isNull()) return FbValue::null();
  const Field* k = findField(keyField);
  const Field* r = findField(resultField);
  if (!k || !r) return FbValue::null();
  for (int idx : m_view) {
    const size_t row = static_cast<size_t>(idx);
    if (valuesEqual(readStored(row, k), keyValue, false)) return readStored(row, r);
  }
  return FbValue::null();
}

void DataSet::edit() {
  requireActive();
  // Editing twice keeps the first snapshot. m_editOld holds the values before the edit, for
  // doPost.
  if (isEditing()) return;
  if (m_view.empty()) {
    // Editing an empty dataset starts a new row: a form writes its first
    // value through edit() and expects a row to hold it.
    append();
    return;
  }
  currentRow(m_editRow);
  m_editOld = m_editRow;
  m_state = DataSetState::Edit;
  m_modified = false;
  notify(Change::StateChanged, m_cur);
}

void DataSet::append() { startInsert(false); }
void DataSet::insert() { startInsert(true); }

void DataSet::startInsert(bool beforeCurrent) {
  requireActive();
  checkBrowseMode();
  m_prevCur = m_cur;
  // Insert goes before the current row (position 0 when there is none), and append goes after the
  // whole view. m_prevCur is kept for cancel.
  m_insertPos = beforeCurrent ? std::max(m_cur, 0) : static_cast<int>(m_view.size());
  m_editRow.assign(m_fields.size(), FbValue::null());
  m_state = DataSetState::Insert;
  try {
    doNewRecord();
    if (onNewRecord) onNewRecord(*this);
  } catch (...) {
    m_state = DataSetState::Browse;
    m_editRow.clear();
    m_editOld.clear();
    throw;
  }
  // Values set for a new row do not count as the user's changes.
  m_modified = false;
  calcRow(m_editRow);
  notify(Change::StateChanged, m_insertPos);
}

void DataSet::post() {
  requireActive();
  if (!isEditing()) return;
  if (beforePost) beforePost(*this);
  // The edit row is copied, so a doPost that throws leaves the dataset in edit with the row as it
  // was. Calculated values are done before doPost so it sees them, and done again afterwards.
  Row row = m_editRow;
  calcRow(row);
  const bool inserting = m_state == DataSetState::Insert;
  Row old;
  if (!inserting) old = m_editOld;
  doPost(row, inserting ? nullptr : &old);  // a failure leaves the row in edit
  old = Row();
  ++m_changes;
  calcRow(row);
  int changedPos = -1;
  bool reset = true;
  if (inserting) {
    // The insert position is mapped to the stored row at that place in the view, and the new row
    // goes before it. With view [0, 2, 5] and position 1, it goes at stored index 2; past the
    // view's end it goes after all rows.
    const int rowIndex = m_insertPos < static_cast<int>(m_view.size())
                             ? m_view[static_cast<size_t>(m_insertPos)]
                             : static_cast<int>(m_rowCount);
    const bool appending = rowIndex == static_cast<int>(m_rowCount);
    insertRow(static_cast<size_t>(rowIndex), std::move(row), true);
    if (appending && m_filterField.isEmpty()) {
      // Without a filter the view is every row in order: an appended row
      // is its new last entry. Loading many rows stays linear this way.
      m_view.push_back(rowIndex);
      m_cur = static_cast<int>(m_view.size()) - 1;
    } else {
      rebuildView();
      const int pos = viewPosOfRow(rowIndex);
      m_cur = pos >= 0 ? pos : std::min(m_prevCur, static_cast<int>(m_view.size()) - 1);
    }
  } else if (m_filterField.isEmpty()) {
    // Without a filter an edited row keeps its place in the view.
    putRow(static_cast<size_t>(m_view[static_cast<size_t>(m_cur)]), std::move(row), true);
    reset = false;
    changedPos = m_cur;
  } else {
    const int rowIndex = m_view[static_cast<size_t>(m_cur)];
    putRow(static_cast<size_t>(rowIndex), std::move(row), true);
    const size_t before = m_view.size();
    rebuildView();
    const int pos = viewPosOfRow(rowIndex);
    // A row that is still visible, in a view of unchanged size, is reported as one changed row;
    // anything else resets listeners.
    if (pos >= 0 && m_view.size() == before) {
      reset = false;
      changedPos = pos;
    }
    m_cur = pos >= 0 ? pos : std::min(m_cur, static_cast<int>(m_view.size()) - 1);
  }
  // After a post both bof and eof only say whether the view is empty.
  if (m_cur < 0 && !m_view.empty()) m_cur = 0;
  m_eof = m_view.empty();
  m_bof = m_view.empty();
  m_state = DataSetState::Browse;
  m_editRow.clear();
  m_editOld.clear();
  m_modified = false;
  if (reset)
    notify(Change::Reset);
  else
    notify(Change::RowChanged, changedPos);
  notify(Change::StateChanged, m_cur);
  if (afterPost) afterPost(*this);
  // Only an insert moves the cursor, so only then is afterScroll run.
  if (inserting) scrolled();
}

void DataSet::cancel() {
  if (!isEditing()) return;
  const bool inserting = m_state == DataSetState::Insert;
  m_state = DataSetState::Browse;
  m_editRow.clear();
  m_editOld.clear();
  m_modified = false;
  // A cancelled insert puts the cursor back where it was, clamped to the view.
  if (inserting) m_cur = std::min(m_prevCur, static_cast<int>(m_view.size()) - 1);
  notify(Change::StateChanged, m_cur);
}

void DataSet::checkBrowseMode() {
  // Leaving edit posts when a value was written and cancels otherwise, so moving or refreshing
  // silently saves edits.
  if (!isEditing()) return;
  if (m_modified)
    post();
  else
    cancel();
}

// Each incoming row lists data-field values in order: the i-th value goes to the i-th data field,
// extra values are ignored and missing ones stay null.
void DataSet::appendRows(std::vector<Row>&& values) {
  requireActive();
  checkBrowseMode();
  std::vector<Field*> data;
  for (const auto& f : m_fields)
    if (f->kind() == FieldKind::Data) data.push_back(f.get());
  if (m_filterField.isEmpty()) m_view.reserve(m_view.size() + values.size());
  for (Row& row : values) {
    // The values move into place, one row at a time: a large load never
    // holds a second copy of its rows.
    Row r(m_fields.size());
    for (size_t i = 0; i < data.size() && i < row.size(); ++i) {
      const Field* f = data[i];
      r[static_cast<size_t>(f->index())] = coerceValue(f->type(), f->size(), row[i]);
    }
    Row().swap(row);
    calcRow(r);
    insertRow(m_rowCount, std::move(r));
    // Without a filter every new row is visible, so its index is appended and the view need not be
    // rebuilt.
    if (m_filterField.isEmpty()) m_view.push_back(static_cast<int>(m_rowCount) - 1);
  }
  ++m_changes;
  if (!m_filterField.isEmpty()) rebuildView();
  // After a load the cursor goes back to the first row.
  m_cur = m_view.empty() ? -1 : 0;
  m_bof = true;
  m_eof = m_view.empty();
  notify(Change::Reset);
  scrolled();
}

void DataSet::deleteRecord() {
  requireActive();
  // Deleting during an insert only drops the new row; an edit is cancelled before the stored row
  // is deleted.
  if (m_state == DataSetState::Insert) {
    cancel();
    return;
  }
  if (m_state == DataSetState::Edit) cancel();
  if (m_view.empty())
    throw DataSetError(QStringLiteral("Impossibile eseguire l'operazione su un dataset vuoto."));
  if (beforeDelete) beforeDelete(*this);
  const int rowIndex = m_view[static_cast<size_t>(m_cur)];
  // doDelete gets the full row, deferred values read, before the row leaves the store.
  doDelete(rowAt(static_cast<size_t>(rowIndex)));
  ++m_changes;
  eraseRow(static_cast<size_t>(rowIndex));
  rebuildView();
  // The cursor stays at the same position, clamped to the shorter view, and is -1 when it becomes
  // empty.
  m_cur = std::min(m_cur, static_cast<int>(m_view.size()) - 1);
  m_bof = m_cur <= 0;
  m_eof = m_view.empty();
  if (afterDelete) afterDelete(*this);
  notify(Change::Reset);
  scrolled();
}

void DataSet::setFilter(const QString& fieldName, const FbValue& value, bool caseInsensitive) {
  if (isActive()) checkBrowseMode();
  // An unknown name throws only while open; a closed dataset keeps the filter and applies it at
  // open.
  if (!fieldName.isEmpty() && isActive()) field(fieldName);  // unknown names fail here
  m_filterField = fieldName;
  m_filterValue = value;
  m_filterCaseInsensitive = caseInsensitive;
  if (!isActive()) return;
  rebuildView();
  m_cur = m_view.empty() ? -1 : 0;
  m_bof = true;
  m_eof = m_view.empty();
  notify(Change::Reset);
  scrolled();
}

void DataSet::clearFilter() { setFilter(QString(), FbValue::null()); }

int DataSet::addListener(Listener l) {
  // Ids count up and are never reused, so removing an old id cannot hit a newer listener.
  const int id = m_nextListenerId++;
  m_listeners.emplace_back(id, std::move(l));
  return id;
}

void DataSet::removeListener(int id) {
  m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                   [id](const auto& p) { return p.first == id; }),
                    m_listeners.end());
}

void DataSet::enableControls() {
  // The count never drops below zero. All notifications held back while it was above zero come out
  // as one Reset.
  if (m_disableCount > 0) --m_disableCount;
  if (m_disableCount == 0 && m_pendingReset) {
    m_pendingReset = false;
    notify(Change::Reset);
  }
}

void DataSet::notify(Change c, int row) {
  // While controls are disabled any change, of whatever kind, is only remembered as a pending
  // Reset.
  if (m_disableCount > 0) {
    m_pendingReset = true;
    return;
  }
  const auto listeners = m_listeners;  // listeners may add or remove others
  for (const auto& p : listeners) p.second(c, row);
}

FbValue DataSet::valueAt(int row, const Field* f) const {
  if (!f || row < 0 || row >= static_cast<int>(m_view.size())) return FbValue::null();
  // While editing, the current row shows the unposted values; a row being inserted is not in the
  // view.
  if (m_state == DataSetState::Edit && row == m_cur) return readFieldOfRow(m_editRow, f);
  return readStored(static_cast<size_t>(m_view[static_cast<size_t>(row)]), f);
}

QString DataSet::displayTextAt(int row, const Field* f) const {
  if (!f) return QString();
  return displayOf(f->type(), valueAt(row, f));
}

}  // namespace db
