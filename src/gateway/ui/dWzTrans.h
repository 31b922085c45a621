#pragma once
// The purchase wizard: the user picks a procedure in the gateway's index
// or by searching, sees which credit package pays for it and what is left
// afterwards, buys it and sees the outcome. In test mode an older version
// may be chosen and procedures outside the index may be found.
//
// The wizard shows and collects; TWzTransLogic reads, checks and decides.
#include <QDialog>
#include <functional>

#include "gateway/uWzTransLogic.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableView;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
namespace db {
class DataSetModel;
}

// What the wizard needs of the program.
struct TWzTransServices {
  Tdm* dm = nullptr;                  // the data module (the global dm when null)
  IGatewayLink* Gateway = nullptr;    // credit check and version list
  // The purchase (the main window's StartTrans).
  std::function<TPurchaseResult(int WProcID, QString& ATransNo, int AProcVerID)> StartTrans;
  // The version chooser: the chosen proc_ver_id, 0 when cancelled.
  std::function<int(const QString& ATitle)> SelectProcVerList;
};

class TdlgWzTrans : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgWzTrans(const TWzTransServices& AServices, QWidget* parent = nullptr);
  ~TdlgWzTrans() override;

  TWzTransLogic Logic;

  // ---- operations
  void BuildProcIndex();
  void ProcFind(const QString& ATermine);
  void SelectTab(int TabID);
  void BtnNext();
  void BtnPrev() {}
  void Selezionaversione1Click();  // tree menu
  void MenuItem1Click();           // grid menu
  void tvChange(QTreeWidgetItem* Node);
  // The pop-up menus that apply in the current mode (set when shown).
  void FormShow();

  // ---- components
  QLabel* lbInfo = nullptr;
  QStackedWidget* pgMain = nullptr;
  QTabWidget* pgProcFind = nullptr;
  QTreeWidget* tv = nullptr;
  QLineEdit* edSearch = nullptr;
  QToolButton* edSearchButton = nullptr;
  QTableView* dgFind = nullptr;
  db::DataSetModel* dgFindModel = nullptr;
  QLabel *lbToken1 = nullptr, *lbToken2 = nullptr, *lbToken3 = nullptr, *lbToken4 = nullptr;
  QLabel *lbProcCodice = nullptr, *lbProcTitolo = nullptr, *lbProcCosto = nullptr;
  QLineEdit *edCreditCurrent = nullptr, *edProcCost = nullptr, *edCreditRemain = nullptr;
  QLabel* lbCreditWarning = nullptr;  // why "Acquista" is greyed
  QLabel *lbMessage = nullptr, *lbTransNo = nullptr, *lbTransDate = nullptr, *lbTransCost = nullptr;
  QLabel *lbTransVor = nullptr, *lbTransProc = nullptr;
  QPushButton *bCanc = nullptr, *bNext = nullptr, *bPrev = nullptr;
  QMenu* pmTree = nullptr;
  QMenu* pmGrid = nullptr;
  QTreeWidgetItem* Root = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  QWidget* buildPage0();
  QWidget* buildPage1();
  QWidget* buildPage2();
  void addItems(QTreeWidgetItem* parent, const std::vector<int>& nodes, int depth);
  Tdm& data() const;
  TWzTransServices FServices;
};

// Creates the wizard, builds the index, shows it modally: the gateway id of
// the procedure bought (its instance is the data module's current
// instance), 0 when nothing was bought.
int SelectProc(const TWzTransServices& AServices);
