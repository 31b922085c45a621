#pragma once
// A table model over a DataSet for grids: one row per dataset row, one
// column per chosen field, the field's display text (numbers and dates in
// Italian notation) in Qt::DisplayRole. Follows the dataset's changes;
// currentRowChanged() tells a view where the dataset's cursor is, and
// setCurrentRow() moves the cursor from the view.
//
// With setEditable(true) the cells of data fields that are not read-only
// take text (Qt::EditRole, read in Italian notation): the dataset moves to
// that row and enters edit, and the change is posted when the cursor moves
// on, so that a row typed into a grid is saved by leaving it, with no save
// button. A row being appended or inserted shows as
// an extra row at its place until it is posted or cancelled.
#include <QAbstractTableModel>
#include <QStringList>
#include <map>

#include "platform/db/DataSet.h"

namespace db {

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit DataSetModel(DataSet* dataSet = nullptr, QObject* parent = nullptr);
  ~DataSetModel() override;

  void setDataSet(DataSet* dataSet);
  DataSet* dataSet() const { return m_ds; }
  // The fields shown, by name, in order; empty shows every field.
  void setColumns(const QStringList& fieldNames);
  QStringList columns() const;
  // Header text of a column (the field's display label otherwise).
  void setColumnTitle(int column, const QString& title);
  // Field shown in a column, or nullptr.
  Field* fieldAt(int column) const;
  // Row of the dataset's current row, -1 when none.
  int currentRow() const;
  void setCurrentRow(int row);
  void setEditable(bool on) { m_editable = on; }
  bool isEditable() const { return m_editable; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

 signals:
  void currentRowChanged(int row);

 private:
  void onChange(DataSet::Change change, int row);
  // Dataset row shown at a model row, -1 for the row being inserted.
  int datasetRow(int modelRow) const;
  bool m_editable = false;
  int m_shownInsert = -1;  // model row of the row being inserted, as announced

  DataSet* m_ds = nullptr;
  int m_listener = 0;
  QStringList m_columns;
  std::map<int, QString> m_titles;
};

}  // namespace db
