#pragma once
// A statement on an FbDatabase: SQL text with named ":NAME" parameters,
// bound by name (never by building text from values), and the rows of a
// select read one at a time.
//
//   FbQuery q(db);
//   q.setSql("select * from ITER where ISTANZA_ID=:ISTANZA_ID");
//   q.setInt("ISTANZA_ID", 7);
//   q.open();                       // positioned on the first row
//   while (!q.eof()) { ...q.asString("TITOLO")...; q.next(); }
//
// With setParamCheck(false) the text is executed as it stands (DDL).
// Parameters never set are null. Setting a value of another kind than the
// parameter's column lets the engine convert it (text "12" to an INTEGER).
// Text and text BLOBs cross the connection in Windows-1252; CHAR values lose
// their trailing blanks; NUMERIC/DECIMAL columns read as doubles.
#include <QStringList>
#include <map>
#include <vector>

#include "platform/db/FbDatabase.h"
#include "platform/db/FbValue.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
}  // namespace Firebird

namespace db {

// What the engine says of one result column.
struct FbColumn {
  enum class Type { Unknown, SmallInt, Integer, BigInt, Float, Double, Numeric, Char, VarChar,
                    Date, Time, Timestamp, TextBlob, Blob, Boolean };
  QString name;      // alias (the column name unless renamed with AS)
  QString field;     // the underlying column, if any
  QString relation;  // its table, if any
  Type type = Type::Unknown;
  int scale = 0;     // negative for NUMERIC/DECIMAL
  int size = 0;      // characters for CHAR/VARCHAR
  bool nullable = true;
};

class FbQuery : public FbClient {
 public:
  explicit FbQuery(FbDatabase& db);
  ~FbQuery() override;
  FbQuery(const FbQuery&) = delete;
  FbQuery& operator=(const FbQuery&) = delete;

  FbDatabase* database() const { return m_db; }

  // Replaces the statement (closes and unprepares; parameter values go).
  void setSql(const QString& sql);
  const QString& sql() const { return m_sql; }
  // False: no parameter scanning, the text runs unchanged.
  void setParamCheck(bool on);
  bool paramCheck() const { return m_paramCheck; }

  void prepare();
  void unprepare();
  bool isPrepared() const { return m_stmt != nullptr; }
  bool isSelect();  // prepares when needed

  // Distinct parameter names, upper-cased, in order of first appearance.
  QStringList paramNames() const { return m_names; }
  bool hasParam(const QString& name) const;
  // Names compare without regard to case. An unknown name throws FbError.
  void setParam(const QString& name, const FbValue& value);
  void setNull(const QString& name) { setParam(name, FbValue::null()); }
  void setInt(const QString& name, int v) { setParam(name, FbValue::int32(v)); }
  void setInt64(const QString& name, long long v) { setParam(name, FbValue::int64(v)); }
  void setDouble(const QString& name, double v) { setParam(name, FbValue::real(v)); }
  void setBool(const QString& name, bool v) { setParam(name, FbValue::boolean(v)); }
  // Text for a CHAR/VARCHAR parameter or a text BLOB parameter alike.
  void setText(const QString& name, const QString& v) { setParam(name, FbValue::text(v)); }
  void setDate(const QString& name, TDateTime v) { setParam(name, FbValue::date(v)); }
  void setTime(const QString& name, TDateTime v) { setParam(name, FbValue::time(v)); }
  void setDateTime(const QString& name, TDateTime v) { setParam(name, FbValue::dateTime(v)); }
  // Raw bytes for a BLOB parameter (stored unchanged).
  void setBytes(const QString& name, const QByteArray& v) { setParam(name, FbValue::bytes(v)); }
  FbValue param(const QString& name) const;
  void clearParams();

  // Runs the statement. A select opens its cursor on the first row; any
  // other statement runs (its RETURNING values, if any, form one row).
  void execute();
  void open() { execute(); }
  // Moves to the next row; false (and eof) after the last one.
  bool next();
  bool eof() const { return m_eof; }
  bool isOpen() const { return m_cursor != nullptr || m_hasRow; }
  void close();
  // Rows changed by the last insert/update/delete.
  unsigned rowsAffected() const { return m_rowsAffected; }

  const std::vector<FbColumn>& columns() const { return m_columns; }
  int fieldIndex(const QString& name) const;  // -1 when absent
  // Current row; every field is null when there is no row (an empty result
  // or past the end). Throws FbError for a field the statement lacks.
  const FbValue& value(int index) const;
  const FbValue& value(const QString& name) const;
  bool isNull(const QString& name) const { return value(name).isNull(); }
  QString asString(const QString& name) const;
  int asInteger(const QString& name) const;
  long long asInt64(const QString& name) const;
  double asFloat(const QString& name) const;
  TDateTime asDateTime(const QString& name) const;
  bool asBoolean(const QString& name) const;
  QByteArray asBytes(const QString& name) const;

  // FbClient
  void transactionEnding() override;
  void databaseClosing() override;
  void databaseDestroyed() override;

 private:
  void requireDb() const;
  void readRow(const unsigned char* buffer);
  void closeCursor();

  FbDatabase* m_db;
  QString m_sql;
  bool m_paramCheck = true;
  QString m_execSql;          // the text sent to the engine
  QStringList m_positions;    // name per "?"
  QStringList m_names;
  std::map<QString, FbValue> m_params;
  Firebird::IStatement* m_stmt = nullptr;
  Firebird::IMessageMetadata* m_outMeta = nullptr;
  Firebird::IResultSet* m_cursor = nullptr;
  unsigned m_stmtType = 0;
  std::vector<FbColumn> m_columns;
  std::vector<unsigned> m_offsets, m_nullOffsets, m_rawTypes, m_rawLengths, m_charSets;
  std::vector<int> m_subTypes;
  std::vector<unsigned char> m_outBuffer;
  std::vector<FbValue> m_row;
  bool m_hasRow = false;
  bool m_eof = true;
  unsigned m_rowsAffected = 0;
};

}  // namespace db
