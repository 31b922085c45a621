#pragma once
// A dataset over a select on an FbDatabase, editable when it is given its
// table and key: posting a new row runs an INSERT of every column of the
// table, posting a changed row an UPDATE keyed by the key's values before
// the change, deleting a DELETE by key; after each post the row is read
// back by key (values set by triggers and defaults appear, in BLOB columns
// too: a long value that the row leaves out is read when a caller asks for
// it, as below).
//
// All rows are fetched when the dataset opens, so the cursor moves freely
// and retaining commits leave it alone. A retaining rollback takes back
// what the transaction wrote since its last commit: a dataset that read or
// wrote rows since then reads them again (cancelling an edit under way,
// which began on rows that may be gone), or closes when they cannot be
// read, so that no row shows work that was undone. A full commit or
// rollback of the transaction closes the dataset: the transaction its rows
// were read in is over, so they may no longer be the database's, and
// callers open it again.
//
// Long values of the BLOB columns of the table of a dataset with a key are
// not kept in the rows: a row leaves out a value longer than kKeptBlobSize
// and reads it again by key whenever a caller asks for it (the archive of
// instances holds a registry of many kilobytes per row, which no list
// shows). The last value read of each such column is kept until any
// statement runs or any transaction ends; after that a read sees what the
// transaction sees then. The columns named by setKeptFields() stay in the
// rows whatever their length. An edit holds the row's values as they were
// when it began, and only what it changed is written.
//
//   DbDataSet iter(db);
//   iter.setSelectSql("select * from ITER where ISTANZA_ID=:ISTANZA_ID order by ITER_ID");
//   iter.setTableName("ITER");
//   iter.setKeyFields({"ITER_ID"});
//   iter.setGenerator("GEN_ITER_ID");          // fills ITER_ID on append
//   iter.setMaster(&istanze, "ISTANZA_ID");    // follows the master's row
//   iter.open();
//
// Changes go only to the columns of the dataset's table; a dataset without
// table and key is read-only.
#include <QStringList>
#include <map>
#include <memory>

#include "platform/db/DataSet.h"
#include "platform/db/FbQuery.h"

namespace db {

class DbDataSet : public DataSet, public FbClient {
 public:
  // Characters (text) or bytes of the longest BLOB value a row keeps.
  static constexpr qsizetype kKeptBlobSize = 256;

  explicit DbDataSet(FbDatabase& db);
  ~DbDataSet() override;

  FbDatabase* database() const { return m_db; }

  // Replacing the statement closes the dataset; parameter values that the
  // new statement still names are kept.
  void setSelectSql(const QString& sql);
  const QString& selectSql() const { return m_selectSql; }
  void setTableName(const QString& table) { m_table = table; }
  const QString& tableName() const { return m_table; }
  void setKeyFields(const QStringList& keys) { m_keys = keys; }
  const QStringList& keyFields() const { return m_keys; }
  // BLOB columns that every row keeps whatever their length: those a list
  // shows, which would otherwise be read again by key for each row it
  // sizes and paints. Takes effect at the next open.
  void setKeptFields(const QStringList& fields) { m_keptFields = fields; }
  const QStringList& keptFields() const { return m_keptFields; }
  // New rows take their key from the generator (GEN_ID(name, 1)); the key
  // field is the first key field unless one is named.
  void setGenerator(const QString& generatorName, const QString& keyField = QString());
  const QString& generator() const { return m_generator; }

  // Parameters of the select, by name (see FbQuery). Takes effect at the
  // next open or refresh.
  QStringList paramNames() const;
  void setParam(const QString& name, const FbValue& value);
  void setParamInt(const QString& name, int v) { setParam(name, FbValue::int32(v)); }
  void setParamText(const QString& name, const QString& v) { setParam(name, FbValue::text(v)); }
  FbValue param(const QString& name) const;

  // The parameter paramName takes the value of masterField (same name when
  // empty) of the master's current row; the dataset reads its rows again
  // whenever that value changes. nullptr removes the link.
  void setMaster(DataSet* master, const QString& paramName, const QString& masterField = QString());
  DataSet* master() const { return m_master; }

  // Reads the current row again by its key.
  void refreshRecord();

  // FbClient
  void transactionEnding() override;
  void workCommitted() override;
  void workRolledBack() override;
  void databaseClosing() override;
  void databaseDestroyed() override;

 protected:
  void doOpen(std::vector<Row>& rows) override;
  void doClose() override;
  void doPost(Row& row, const Row* old) override;
  void doDelete(const Row& row) override;
  void doNewRecord() override;
  bool sameRow(const Row& a, const Row& b) const override;
  bool isDeferredColumn(const Row& row, size_t column) const override;
  FbValue readDeferred(size_t rowIndex, size_t column) const override;

 private:
  struct Column {
    QString field;     // column name in its table
    QString relation;  // its table
  };
  void requireDb() const;
  bool isTableColumn(int fieldIndex) const;
  std::vector<int> keyIndexes() const;
  QString quotedTable() const;
  // Reads the row again by its key; the columns marked in 'kept' (by field
  // index) are not read and keep the row's value.
  bool readRowByKey(Row& row, const std::vector<char>* kept = nullptr);
  bool isLongField(int fieldIndex) const;
  // The statement of that text, prepared at its first use and kept until
  // the dataset closes (so that no prepared statement holds its table
  // while the dataset is closed).
  FbQuery& statement(const QString& sql) const;
  void dropStatements();
  FbValue masterValue() const;
  void masterChanged(Change c);

  FbDatabase* m_db;
  QString m_selectSql;
  QString m_table;
  QStringList m_keys;
  QStringList m_keptFields;
  QString m_generator, m_generatorField;
  std::map<QString, FbValue> m_params;
  std::vector<Column> m_columns;  // per data field
  DataSet* m_master = nullptr;
  QString m_masterParam, m_masterField;
  int m_masterListener = 0;
  FbValue m_masterValueUsed;
  bool m_followingMaster = false;
  mutable std::map<QString, std::unique_ptr<FbQuery>> m_statements;
  // The rows were read or written since the transaction's last commit, so
  // they may show work that a retaining rollback takes back.
  bool m_rowsSinceCommit = false;
  // Per data field: a BLOB column read by key when asked for.
  std::vector<char> m_deferred;
  // The last value read of each such column, with the row's key and the
  // database's work serial at the time of the read.
  struct DeferredRead {
    bool valid = false;
    quint64 serial = 0;
    std::vector<FbValue> key;
    FbValue value;
  };
  mutable std::vector<DeferredRead> m_lastRead;
  void forgetDeferredReads() const;
  // Longer than any value a row keeps, shared by every row being read.
  static const QByteArray& longValueStandIn();
  // The key values of a row, or false when one is null.
  bool rowKey(const Row& row, std::vector<FbValue>& key) const;
  void rememberRead(size_t column, std::vector<FbValue>&& key, const FbValue& value) const;
};

}  // namespace db
