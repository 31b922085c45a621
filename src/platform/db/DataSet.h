#pragma once
// The cursor API shared by the database datasets (DbDataSet) and the
// in-memory tables (MemTable): a list of fields, an ordered set of rows, a
// current row and an edit cycle (edit or insert, then post or cancel).
//
// States: Inactive (closed), Browse, Edit (the current row is being
// changed), Insert (a new row is being built). Field setters work only in
// Edit or Insert (and on calculated fields while they are computed).
// Moving the cursor while editing posts a changed row and cancels an
// unchanged one: a form that moves on never loses a change and never
// leaves an empty new row behind.
//
// Cursor: first/next/prior/last move and fire afterScroll; next() on the
// last row sets eof() and stays there; prior() on the first row sets bof().
// recNo() counts from 1 (0 when there is no row).
//
// Field kinds: data fields hold the row's values; calculated fields are
// filled by onCalcFields for each row (when rows are loaded and after every
// change); lookup fields read the result field of the row of another
// dataset whose key matches this row's key field (without moving that
// dataset's cursor).
//
// Observers (models, detail datasets) hear of changes through listeners;
// disableControls() holds the notifications back until the matching
// enableControls(), which then announces one full change.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/Variant.h"
#include "platform/db/FbValue.h"

namespace db {

enum class FieldType { String, Memo, Integer, LargeInt, Float, Date, Time, DateTime, Boolean, Blob };
enum class FieldKind { Data, Calculated, Lookup };
enum class DataSetState { Inactive, Browse, Edit, Insert, CalcFields };

class DataSet;

// Misuse of a dataset (closed, not editing, unknown field, empty).
class DataSetError : public std::runtime_error {
 public:
  explicit DataSetError(const QString& message)
      : std::runtime_error(message.toUtf8().toStdString()), m_message(message) {}
  const QString& message() const { return m_message; }

 private:
  QString m_message;
};

class Field {
 public:
  const QString& name() const { return m_name; }
  FieldType type() const { return m_type; }
  FieldKind kind() const { return m_kind; }
  // Maximum characters of a String field (0: no limit).
  int size() const { return m_size; }
  int index() const { return m_index; }
  DataSet* dataSet() const { return m_dataSet; }

  const QString& displayLabel() const { return m_label.isEmpty() ? m_name : m_label; }
  void setDisplayLabel(const QString& label) { m_label = label; }
  int displayWidth() const { return m_displayWidth; }
  void setDisplayWidth(int w) { m_displayWidth = w; }
  bool isReadOnly() const { return m_readOnly; }
  void setReadOnly(bool on) { m_readOnly = on; }

  // Reading (the current row, or the row being edited).
  FbValue value() const;
  bool isNull() const { return value().isNull(); }
  QString asString() const;
  int asInteger() const;
  long long asInt64() const;
  double asFloat() const;
  TDateTime asDateTime() const;
  bool asBoolean() const;
  QByteArray asBytes() const;
  Variant asVariant() const;
  // The text a grid shows: numbers and dates in Italian notation, "(BLOB)"
  // for binary data.
  QString displayText() const;

  // Writing. The value is converted to the field's type; text longer than a
  // String field's size is cut. Throws DataSetError when the dataset is not
  // editing or the field is read-only.
  void setValue(const FbValue& v);
  void setAsString(const QString& v) { setValue(FbValue::text(v)); }
  void setAsInteger(int v) { setValue(FbValue::int32(v)); }
  void setAsInt64(long long v) { setValue(FbValue::int64(v)); }
  void setAsFloat(double v) { setValue(FbValue::real(v)); }
  void setAsDateTime(TDateTime v) { setValue(FbValue::dateTime(v)); }
  void setAsBoolean(bool v) { setValue(FbValue::boolean(v)); }
  void setAsBytes(const QByteArray& v) { setValue(FbValue::bytes(v)); }
  void setAsVariant(const Variant& v);
  void clear() { setValue(FbValue::null()); }

  // Lookup definition (kind Lookup).
  const QString& keyField() const { return m_keyField; }
  DataSet* lookupDataSet() const { return m_lookupDataSet; }
  const QString& lookupKeyField() const { return m_lookupKeyField; }
  const QString& lookupResultField() const { return m_lookupResultField; }

 private:
  friend class DataSet;
  Field(DataSet* ds, const QString& name, FieldType type, int size, FieldKind kind)
      : m_dataSet(ds), m_name(name), m_type(type), m_kind(kind), m_size(size) {}

  DataSet* m_dataSet;
  QString m_name;
  FieldType m_type;
  FieldKind m_kind;
  int m_size;
  int m_index = 0;
  QString m_label;
  int m_displayWidth = 0;
  bool m_readOnly = false;
  QString m_keyField, m_lookupKeyField, m_lookupResultField;
  DataSet* m_lookupDataSet = nullptr;
  int m_lookupListener = 0;  // forgets the lookup dataset when it goes away
};

// Turns a value into the kind a field of the given type keeps (text cut to
// size when size > 0). Throws EConvertError on unreadable text.
FbValue coerceValue(FieldType type, int size, const FbValue& v);
FbValue fromVariant(const Variant& v);
Variant toVariant(const FbValue& v);

class DataSet {
 public:
  using Hook = std::function<void(DataSet&)>;
  enum class Change {
    Reset,       // opened, closed, refreshed, filtered: everything may differ
    Scrolled,    // the current row moved
    RowChanged,  // the row at the given position was posted
    StateChanged, // edit/insert started or ended
    Destroyed     // the dataset is going away: drop every reference to it
  };
  using Listener = std::function<void(Change, int row)>;

  DataSet();
  virtual ~DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  // ---- fields
  int fieldCount() const { return static_cast<int>(m_fields.size()); }
  Field* field(int index) const;
  // Names compare without regard to case. field() throws DataSetError
  // for an unknown name, findField() gives nullptr.
  Field* field(const QString& name) const;
  Field* findField(const QString& name) const;
  // Calculated and lookup fields are defined before the dataset opens.
  Field* addCalculatedField(const QString& name, FieldType type, int size = 0);
  Field* addLookupField(const QString& name, FieldType type, int size, const QString& keyField,
                        DataSet* lookupDataSet, const QString& lookupKeyField,
                        const QString& lookupResultField);

  // ---- state
  void open();
  void close();
  bool isActive() const { return m_state != DataSetState::Inactive; }
  DataSetState state() const { return m_state; }
  bool isEditing() const { return m_state == DataSetState::Edit || m_state == DataSetState::Insert; }
  bool isModified() const { return m_modified; }
  // Reads the rows again, keeping the current row where it can.
  void refresh();

  // ---- cursor
  void first();
  void last();
  void next();
  void prior();
  // Moves by a number of rows (negative backwards); returns how many it moved.
  int moveBy(int distance);
  bool eof() const;
  bool bof() const;
  bool isEmpty() const { return m_view.empty(); }
  int recordCount() const { return static_cast<int>(m_view.size()); }
  // Grows whenever rows are added, removed, changed or re-read, so that an
  // index kept beside the dataset knows when it must be built again.
  quint64 changeCount() const { return m_changes; }
  int recNo() const;
  // Where the row being inserted will go (a row position from 0), -1 when
  // not inserting.
  int insertPosition() const { return m_state == DataSetState::Insert ? m_insertPos : -1; }
  void setRecNo(int recNo);
  // Moves to the first row whose field equals the value; false (and no
  // move) when none does. Several fields are given as "A;B" with as many
  // values. Text compares exactly or, with caseInsensitive, ignoring case.
  bool locate(const QString& fieldNames, const FbValue& value, bool caseInsensitive = false);
  bool locate(const QString& fieldNames, const Variant& value, bool caseInsensitive = false);
  bool locate(const QString& fieldNames, const std::vector<FbValue>& values,
              bool caseInsensitive = false);
  // The result field of the first row whose key field equals the value,
  // without moving the cursor; null when none.
  FbValue lookup(const QString& keyField, const FbValue& keyValue, const QString& resultField) const;

  // ---- editing
  void edit();
  void append();
  void insert();
  void post();
  void cancel();
  void deleteRecord();
  // Posts or cancels a pending edit (posting only a changed row).
  void checkBrowseMode();
  // Adds many rows at the end in one step, for loading: each row gives the
  // data fields' values in field order (missing ones are null), converted
  // as the setters convert them. No per-row hooks run and observers hear of
  // one reset; calculated fields are computed. The cursor goes to the first
  // row.
  void appendRows(std::vector<std::vector<FbValue>>&& values);

  // ---- filter: only rows whose field equals the value are seen.
  void setFilter(const QString& fieldName, const FbValue& value, bool caseInsensitive = false);
  void clearFilter();
  bool isFiltered() const { return !m_filterField.isEmpty(); }

  // ---- hooks
  Hook beforePost, afterPost, afterScroll, onNewRecord, onCalcFields, beforeDelete, afterDelete,
      afterOpen, beforeClose;

  // ---- observers
  int addListener(Listener l);
  void removeListener(int id);
  void disableControls() { ++m_disableCount; }
  void enableControls();
  bool controlsDisabled() const { return m_disableCount > 0; }

  // ---- reading any row without moving (for grids); row counts from 0.
  // The row being edited reads with its pending changes; a row being
  // inserted is not among them until it is posted (see insertPosition()).
  FbValue valueAt(int row, const Field* f) const;
  QString displayTextAt(int row, const Field* f) const;

 protected:
  using Row = std::vector<FbValue>;

  // Fills the rows (data fields) when the dataset opens; m_fields already
  // holds the data fields.
  virtual void doOpen(std::vector<Row>& rows) = 0;
  virtual void doClose() {}
  // Stores a posted row (insert or update): may rewrite the row (values
  // the store set). 'old' is the row before the edit (empty on insert).
  virtual void doPost(Row& row, const Row* old) { (void)row; (void)old; }
  virtual void doDelete(const Row& row) { (void)row; }
  // Called after append/insert, before onNewRecord (keys from generators).
  virtual void doNewRecord() {}
  // Row identity for keeping the position across a refresh.
  virtual bool sameRow(const Row& a, const Row& b) const;
  // Columns whose content the rows need not keep: a non-null value that the
  // store holds exactly as the row has it (a row just read or just posted)
  // is left out, and readDeferred() reads it again whenever it is asked
  // for. A long text kept for every row of a large table would hold memory
  // without bound although only one row is read at a time.
  virtual bool isDeferredColumn(const Row& row, size_t column) const {
    (void)row;
    (void)column;
    return false;
  }
  // The content of such a column for the kept row at rowIndex (whose other
  // columns are at hand through keptValue()).
  virtual FbValue readDeferred(size_t rowIndex, size_t column) const {
    (void)rowIndex;
    (void)column;
    return FbValue::null();
  }
  // A column of a kept row; a column left out reads as null here, without
  // reading it again.
  FbValue keptValue(size_t rowIndex, size_t column) const;

  // Data fields, defined by the subclass before the rows come in. Fields
  // whose name is kept keep their object, so pointers callers hold stay
  // good across a reopen; calculated and lookup fields follow them.
  struct FieldDef {
    QString name;
    FieldType type;
    int size;
  };
  void setDataFields(const std::vector<FieldDef>& defs);
  void notify(Change c, int row = -1);
  void requireActive() const;
  void requireBrowse() const;
  // The values of the current row; false (and nothing read) when there is none.
  bool currentRow(Row& row) const;
  // Writes a field of the row being edited even when it is read-only (values
  // the dataset fills itself, such as generated keys).
  void setFieldValue(Field* f, const FbValue& v) { writeField(f, v, true); }
  // Puts new values into the current row (recalculated, announced).
  void replaceCurrentRow(const Row& row);
  // A copy of every row as it is kept (in order, with calculated values).
  std::vector<Row> storedRows() const;
  void scrolled();

 private:
  friend class Field;
  // One value as a row keeps it: the content of an FbValue in less than
  // half of its room, since a table of a hundred thousand rows holds
  // close to a million of them.
  class Cell {
   public:
    Cell() noexcept : m_i(0) {}
    explicit Cell(FbValue&& v) noexcept;
    Cell(const Cell& o);
    Cell(Cell&& o) noexcept;
    // A non-null value that the row does not keep (see isDeferredColumn).
    static Cell deferred() noexcept {
      Cell c;
      c.m_deferred = true;
      return c;
    }
    bool isDeferred() const { return m_deferred; }
    Cell& operator=(const Cell& o);
    Cell& operator=(Cell&& o) noexcept;
    ~Cell() { destroy(); }
    FbValue value() const;

   private:
    void destroy() noexcept;
    void takeFrom(Cell&& o) noexcept;
    void copyFrom(const Cell& o);
    void copyNumber(const Cell& o) noexcept;
    union {
      long long m_i;  // Int32, Int64, Bool
      double m_d;     // Double, Date, Time, DateTime
      QString m_s;    // Text
      QByteArray m_b; // Bytes
    };
    FbValue::Kind m_kind = FbValue::Kind::Null;
    bool m_deferred = false;
  };

  FbValue readField(const Field* f) const;
  FbValue readFieldOfRow(const Row& row, const Field* f) const;
  // A field of a kept row (an index into the rows, from 0).
  FbValue readStored(size_t rowIndex, const Field* f) const;
  FbValue storedValue(size_t rowIndex, size_t column) const;
  Row rowAt(size_t rowIndex) const;
  // The same into a row whose room is used again (a search over many rows).
  void readRow(size_t rowIndex, Row& row) const;
  // The same with the columns left out as null (nothing read again), for
  // comparing rows by their keys.
  void readKeptRow(size_t rowIndex, Row& row) const;
  // Which values of a row that the store holds as it is are left out.
  std::vector<char> deferredOf(const Row& row) const;
  // Keeps a row (values moved) at the given index, over the row there or
  // inserted before it.
  // With asStored, the row holds what the store holds, and leaves out what
  // deferredOf() names.
  void putRow(size_t rowIndex, Row&& row, bool asStored = false);
  void insertRow(size_t rowIndex, Row&& row, bool asStored = false);
  void eraseRow(size_t rowIndex);
  // Replaces every kept row by these (calculated first).
  void storeRows(std::vector<Row>&& rows);
  void clearRows();
  void writeField(Field* f, const FbValue& v, bool ignoreReadOnly = false);
  void startInsert(bool beforeCurrent);
  void reindexFields();
  void calcRow(Row& row);
  void rebuildView();
  bool rowMatchesFilter(size_t rowIndex) const;
  int viewPosOfRow(int rowIndex) const;
  void setCurrent(int pos);

  std::vector<std::unique_ptr<Field>> m_fields;
  // The rows one after another, m_stride cells each (one per field), with
  // no allocation of their own per row; the cells lie in small blocks, so
  // that a growing table never holds its old and its new room at once.
  std::deque<Cell> m_cells;
  size_t m_stride = 0;
  size_t m_rowCount = 0;
  std::vector<int> m_view;  // visible rows (indexes into the rows) in order
  int m_cur = -1;           // position in m_view
  bool m_bof = true, m_eof = true;
  DataSetState m_state = DataSetState::Inactive;
  Row m_editRow;
  // The row as it was when the edit began: what the post compares against,
  // so that a column the edit left alone is not written even when the
  // stored value changed meanwhile.
  Row m_editOld;
  Row* m_calcRow = nullptr;  // the row onCalcFields is filling
  int m_insertPos = -1;      // view position the new row goes to
  int m_prevCur = -1;        // position before an insert
  bool m_modified = false;
  QString m_filterField;
  FbValue m_filterValue;
  bool m_filterCaseInsensitive = false;
  int m_disableCount = 0;
  bool m_pendingReset = false;
  int m_nextListenerId = 1;
  quint64 m_changes = 0;
  std::vector<std::pair<int, Listener>> m_listeners;
};

}  // namespace db
