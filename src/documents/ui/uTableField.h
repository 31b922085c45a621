#pragma once
// The editor of a table field: a toolbar ("Aggiungi", "Rimuovi",
// "Aggiorna"), a grid over the table's rows with check-box and drop-down
// columns, and a footer row with the column sums kept in step with the
// grid's columns.
#include <QFrame>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>
#include <map>

class QPushButton;
class QTableView;
class QTableWidget;
class TTableData;
class TDocField;
namespace db {
class DataSetModel;
}

class TTableCellDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  TTableCellDelegate(TTableData* AData, db::DataSetModel* AModel, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

 private:
  TTableData* FData;
  db::DataSetModel* FModel;
};

class TTableFieldWidget : public QWidget {
  Q_OBJECT
 public:
  // Builds the toolbar, the grid (named after the field) and the footer
  // over the rows of AData (not owned).
  TTableFieldWidget(const TDocField* ADocField, TTableData* AData, QWidget* parent = nullptr);
  ~TTableFieldWidget() override;

  QFrame* ToolBar() const { return FToolBar; }
  QPushButton* BtnAppend() const { return FBtnAppend; }
  QPushButton* BtnDelete() const { return FBtnDelete; }
  QPushButton* BtnRefresh() const { return FBtnRefresh; }
  QTableView* Grid() const { return FGrid; }
  QTableWidget* Footer() const { return FFooter; }
  db::DataSetModel* Model() const { return FModel; }

  void AppendRow();
  void DeleteRow();
  void RefreshRow();
  // Shows the current sums under the grid.
  void UpdateFooter();
  // Shares the visible width among the columns by their titles, contents
  // and defined widths.
  void FitColumns();

 private:
  void SyncFooterWidths();

  TTableData* FData;
  QFrame* FToolBar;
  QPushButton* FBtnAppend;
  QPushButton* FBtnDelete;
  QPushButton* FBtnRefresh;
  QTableView* FGrid;
  QTableWidget* FFooter = nullptr;
  db::DataSetModel* FModel;
  int FListener = 0;
  // Widths set by hand, by column, and the column titles they belong to.
  std::map<int, int> FHandWidths;
  QStringList FFittedColumns;
  bool FFitting = false;  // the widths being set are FitColumns' own
};
