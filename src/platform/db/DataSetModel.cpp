/*
 * Implements the grid model by listening to the dataset and mapping model rows onto dataset rows,
 * with one extra model row standing for a row being inserted. m_shownInsert holds that insert
 * position as last announced to views. datasetRow() shifts later rows by one, and onChange() adds
 * or removes the extra row when the dataset's state changes. Reads go through displayTextAt(), or
 * through the field itself for the new row. setData() moves the cursor and starts an edit, posting
 * or dropping a pending new row first.
 */
#include "platform/db/DataSetModel.h"

namespace db {

DataSetModel::DataSetModel(DataSet* dataSet, QObject* parent) : QAbstractTableModel(parent) {
  setDataSet(dataSet);
}

DataSetModel::~DataSetModel() {
  if (m_ds && m_listener) m_ds->removeListener(m_listener);
}

void DataSetModel::setDataSet(DataSet* dataSet) {
  beginResetModel();
  // The old dataset's listener goes before the switch, so its later changes no longer reach this
  // model.
  if (m_ds && m_listener) m_ds->removeListener(m_listener);
  m_ds = dataSet;
  m_listener = 0;
  m_shownInsert = -1;
  if (m_ds) {
    m_listener = m_ds->addListener([this](DataSet::Change c, int row) { onChange(c, row); });
    // An insert already under way shows at once as the extra row.
    m_shownInsert = m_ds->insertPosition();
  }
  endResetModel();
}

void DataSetModel::setColumns(const QStringList& fieldNames) {
  beginResetModel();
  m_columns = fieldNames;
  // Titles are kept by column number, so a new column list makes them meaningless.
  m_titles.clear();
  endResetModel();
}

QStringList DataSetModel::columns() const {
  if (!m_columns.isEmpty() || !m_ds) return m_columns;
  QStringList all;
  for (int i = 0; i < m_ds->fieldCount(); ++i) all << m_ds->field(i)->name();
  return all;
}

void DataSetModel::setColumnTitle(int column, const QString& title) {
  m_titles[column] = title;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

Field* DataSetModel::fieldAt(int column) const {
  if (!m_ds || column < 0) return nullptr;
  if (m_columns.isEmpty()) return column < m_ds->fieldCount() ? m_ds->field(column) : nullptr;
  // An unknown name gives nullptr here, so its cells stay empty and headerData() falls back to the
  // name itself.
  return column < m_columns.size() ? m_ds->findField(m_columns.at(column)) : nullptr;
}

int DataSetModel::currentRow() const {
  if (!m_ds || !m_ds->isActive()) return -1;
  // While inserting, the current row is the extra row, not the dataset's cursor.
  if (m_shownInsert >= 0) return m_shownInsert;
  if (m_ds->isEmpty()) return -1;
  return m_ds->recNo() - 1;
}

int DataSetModel::datasetRow(int modelRow) const {
  const int ins = m_shownInsert;
  // With an insert shown at 2, model rows 0 and 1 map to 0 and 1, row 2 to -1 and row 3 to dataset
  // row 2.
  if (ins < 0 || modelRow < ins) return modelRow;
  return modelRow == ins ? -1 : modelRow - 1;
}

void DataSetModel::setCurrentRow(int row) {
  if (!m_ds || !m_ds->isActive() || row < 0) return;
  const int target = datasetRow(row);
  if (target < 0) return;  // already on the row being inserted
  // recNo counts from 1, model rows from 0.
  m_ds->setRecNo(target + 1);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !m_ds || !m_ds->isActive()) return 0;
  return m_ds->recordCount() + (m_shownInsert >= 0 ? 1 : 0);
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  if (!m_columns.isEmpty()) return static_cast<int>(m_columns.size());
  return m_ds ? m_ds->fieldCount() : 0;
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !m_ds) return QVariant();
  const Field* f = fieldAt(index.column());
  if (!f) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
      const int r = datasetRow(index.row());
      // A long value is read from the database when shown; a read that
      // fails leaves the cell empty rather than ending the program from
      // inside the view's painting.
      try {
        // The new row is not among the dataset's rows yet; its field reads the row being built.
        return r < 0 ? f->displayText() : m_ds->displayTextAt(r, f);
      } catch (const std::exception&) {
        return QVariant();
      }
    }
    case Qt::TextAlignmentRole:
      switch (f->type()) {
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::Float:
          return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
        default: return QVariant();
      }
    default: return QVariant();
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
    return QAbstractTableModel::headerData(section, orientation, role);
  auto it = m_titles.find(section);
  if (it != m_titles.end()) return it->second;
  if (const Field* f = fieldAt(section)) return f->displayLabel();
  if (section >= 0 && section < m_columns.size()) return m_columns.at(section);
  return QVariant();
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags base = QAbstractTableModel::flags(index);
  const Field* f = index.isValid() ? fieldAt(index.column()) : nullptr;
  // Calculated and lookup fields never take text, since the dataset fills them.
  if (m_editable && f && f->kind() == FieldKind::Data && !f->isReadOnly())
    base |= Qt::ItemIsEditable;
  return base;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || !m_ds || !m_ds->isActive()) return false;
  if (!(flags(index) & Qt::ItemIsEditable)) return false;
  Field* f = fieldAt(index.column());
  try {
    const int ins = m_shownInsert;
    if (ins < 0 || index.row() != ins) {
      int target = datasetRow(index.row());
      if (ins >= 0) {
        // Leaving the new row: it is posted (it then takes its place) or,
        // unchanged, dropped.
        const int before = m_ds->recordCount();
        m_ds->checkBrowseMode();
        // Example: inserting at 2, the user types into model row 3 (dataset row 2). If the new row
        // is posted, recordCount grows by one and the new row takes position 2. The clicked row is
        // then dataset row 3, the same as the model row. If the new row is dropped, target stays
        // 2.
        target = m_ds->recordCount() == before + 1 ? index.row() : target;
      }
      // Moving the cursor would post or cancel the pending edit, so it is skipped when this row is
      // already being edited.
      if (!(m_ds->state() == DataSetState::Edit && m_ds->recNo() - 1 == target)) {
        m_ds->setRecNo(target + 1);
        m_ds->edit();
      }
    }
    // The setter converts the text to the field's type; unreadable text throws and leaves the
    // field unchanged.
    f->setAsString(value.toString());
  } catch (const std::exception&) {
    return false;  // text the field cannot take: the cell keeps its value
  }
  // The row may now sit elsewhere (a new row posted on leaving it); views
  // and their owners hear of the change to the row being edited.
  const int shown = currentRow();
  if (shown >= 0 && shown < rowCount() && columnCount() > 0)
    emit dataChanged(this->index(shown, 0), this->index(shown, columnCount() - 1));
  return true;
}

void DataSetModel::onChange(DataSet::Change change, int row) {
  switch (change) {
    case DataSet::Change::Destroyed:
      beginResetModel();
      // The listener id is cleared with the pointer, so neither the destructor nor setDataSet()
      // calls removeListener() on a dataset that is gone.
      m_ds = nullptr;
      m_listener = 0;
      m_shownInsert = -1;
      endResetModel();
      break;
    case DataSet::Change::Reset:
      beginResetModel();
      // A reset can come in the middle of an insert, so the position is read again.
      m_shownInsert = m_ds->insertPosition();
      endResetModel();
      emit currentRowChanged(currentRow());
      break;
    case DataSet::Change::RowChanged:
      // A dataset row after the shown insert sits one row lower in the model.
      if (m_shownInsert >= 0 && row > m_shownInsert) ++row;
      if (row >= 0 && row < rowCount() && columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
      break;
    case DataSet::Change::Scrolled: emit currentRowChanged(currentRow()); break;
    case DataSet::Change::StateChanged: {
      // A row being inserted appears or goes; a row being edited changes.
      const int ins = m_ds->insertPosition();
      if (ins != m_shownInsert) {
        // The old extra row is removed before the new one is inserted, since the position may have
        // moved. Each change sits inside its own begin/end pair so views keep their row count in
        // step.
        if (m_shownInsert >= 0) {
          beginRemoveRows(QModelIndex(), m_shownInsert, m_shownInsert);
          m_shownInsert = -1;
          endRemoveRows();
        }
        if (ins >= 0) {
          beginInsertRows(QModelIndex(), ins, ins);
          m_shownInsert = ins;
          endInsertRows();
        }
      } else if (row >= 0 && row < rowCount() && columnCount() > 0) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
      }
      emit currentRowChanged(currentRow());
      break;
    }
  }
}

}  // namespace db
