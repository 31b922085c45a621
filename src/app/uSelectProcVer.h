#pragma once
// The version chooser: a user in test mode picks one version of a
// procedure from the list the gateway sent (dm.mmProcVerList).
#include <QDialog>
#include <QString>

class QPushButton;
class QTableView;
namespace db {
class DataSetModel;
}

class TdlgSelectProcVer : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgSelectProcVer(QWidget* parent = nullptr);

  QTableView* dgPopup = nullptr;
  db::DataSetModel* model = nullptr;
  QPushButton* bSeleziona = nullptr;
  QPushButton* bAnnulla = nullptr;
};

// Shows a new chooser with the caption ATitle; the proc_ver_id of the row
// chosen with "Seleziona", or 0.
int SelectProcVerList(const QString& ATitle);

// The chooser being shown, nullptr otherwise.
extern TdlgSelectProcVer* dlgSelectProcVer;
