#pragma once
// The pick-list dialog: the choices of a field in a grid (their
// descriptions), "Seleziona" or a double click to take one, "Annulla" to
// leave the choice as it was.
#include <QDialog>
#include <QString>

class QTableView;
class QPushButton;
namespace db {
class DataSet;
class DataSetModel;
}  // namespace db

class TdlgFieldPopup : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgFieldPopup(QWidget* parent = nullptr);
  ~TdlgFieldPopup() override;

  // Shows the dataset's "description" column.
  void SetDataSet(db::DataSet* ADataSet);
  QTableView* Grid() const { return FGrid; }
  QPushButton* BtnSeleziona() const { return FBtnSeleziona; }
  QPushButton* BtnAnnulla() const { return FBtnAnnulla; }

 private:
  QTableView* FGrid;
  QPushButton* FBtnSeleziona;
  QPushButton* FBtnAnnulla;
  db::DataSetModel* FModel;
};

// Lets the user pick one row of ADataSet (columns "value" and
// "description"), starting on the row whose value is AValue. True when the
// user chose: AValue and ADescription then hold the row's value and
// description. False without a dataset or when the user cancelled.
bool SelectFromPopup(const QString& ATitle, db::DataSet* ADataSet, QString& AValue, QString& ADescription,
                     QWidget* AParent = nullptr);
