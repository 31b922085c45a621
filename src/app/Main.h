#pragma once
// The main window: the command panel, the menu, the workspace with the
// instance archive, the status bar with the logged-in user, the login,
// logout and reconnection, and the end of work.
//
// Commands that belong to other parts of the program (instance window,
// purchase wizard, update dialog) are reached through the hooks below,
// which those parts fill; until then they say "Funzione non ancora
// disponibile.".
#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

#include "app/GatewayLink.h"
#include "gateway/uPurchase.h"

struct TContextDataImport;
class TVoPlayer;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTreeWidget;
class QStatusBar;
class QTimer;
namespace db {
class DataSetModel;
}

// Plug points of the gateway link and the instance player. Empty: the real
// gateway client (TGatewayClient), the program's own player.
extern std::function<std::unique_ptr<IGatewayLink>()> CreateGatewayLink;
extern std::function<TVoPlayer*()> CreateVoPlayer;
extern std::function<void(TVoPlayer*)> FreeVoPlayer;

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  explicit TfrmMain(QWidget* parent = nullptr);
  ~TfrmMain() override;

  // ---- the gateway client (owned); SetGateway replaces it (nullptr: a
  // gateway that cannot be reached)
  IGatewayLink* VGW() const { return m_vgw.get(); }
  void SetGateway(std::unique_ptr<IGatewayLink> gateway);

  // ---- hooks of other parts of the program
  std::function<void()> OnInstanceEdit;     // instance window on the current instance
  std::function<bool()> OnInstanceDelete;   // deletes the current instance
  std::function<int()> OnSelectProc;        // purchase wizard: gateway id bought, or 0
  std::function<void()> OnShowUpdateDialog;  // program update dialog
  std::function<void()> OnShowAbout;        // About box
  std::function<void(const QUrl&)> OpenUrl;  // opens a web page
  std::function<void()> OnTerminate;        // ends the program after the current event

  // ---- operations
  void SetWorkSpace(int Value);
  void UpdateStatusBar(bool AClear);
  // The markup of a status bar panel (0 to 11).
  QString PanelText(int index) const;
  void OnLoginRequest();
  bool CheckConnection();
  void UserReconnect();
  void InstanceEdit();
  void InstanceDelete();
  void DownloadProc();
  // After a failed gateway request: when the server could not be reached,
  // tells the user why, switches to offline work (the status bar shows
  // OFFLINE) and returns true; false otherwise.
  bool GatewayUnreachable();
  void EditConf();
  void ShowAbout();
  // The program update dialog (from the menu and the login dialog).
  void ShowUpdateDialog();
  void Terminate();
  // Package installation (see PackageInstaller); the reason of the last
  // failed installation in LastInstallMessage().
  bool UnZip(const QString& AZipFileName, const QString& ADirDest);
  bool BuildProcFromDir(const TContextDataImport& ACDI, QString& XMLTriggerFields);
  const QString& LastInstallMessage() const { return m_installMessage; }
  // The whole purchase of a procedure (gateway id WProcID, version
  // AProcVerID or 0 for the current one): download, installation, new
  // instance (the current row of the instances), confirmation.
  TPurchaseResult StartTrans(int WProcID, QString& ATransNo, int AProcVerID);
  // Progress of the gateway's requests.
  void WIOnStart(const QString& UrlRequest);
  void WIOnEnd();
  void WIOnProgress(int Pos, int Tot);
  // Login requests posted so far.
  int LoginRequestCount() const { return m_loginRequests; }

  // ---- components
  QWidget* pnlLeft = nullptr;
  QLabel* pnlLeftHeader = nullptr;
  QPushButton* btnConf = nullptr;
  QPushButton* btnDownload = nullptr;
  QPushButton* btnEdit = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnEnd = nullptr;
  QStackedWidget* pgWorkSpace = nullptr;
  QWidget* tsHome = nullptr;
  QWidget* tsInstance = nullptr;
  QTableView* dgIst = nullptr;
  db::DataSetModel* dgIstModel = nullptr;
  QTreeWidget* ifTree = nullptr;
  QStatusBar* sbMain = nullptr;
  QLabel* sbPanels[12] = {};
  QMenu* mnGestione = nullptr;
  QMenu* mnUtilita = nullptr;
  QMenu* mnHelp = nullptr;
  QAction* acConf = nullptr;
  QAction* acEnd = nullptr;
  QAction* acDisconnect = nullptr;
  QAction* acRemoteAssistance = nullptr;
  QAction* acAbout = nullptr;
  QAction* acCheckUpdate = nullptr;

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void FormActivate();
  void postLoginRequest();
  void buildCommandPanel();
  void buildMenu();
  void buildWorkSpace();
  void buildStatusBar();
  void setPanel(int index, const QString& markup);
  void tickClock();

  std::unique_ptr<IGatewayLink> m_vgw;
  QString m_panels[12];
  QTimer* m_clock = nullptr;
  int m_loginRequests = 0;
  QString m_installMessage;
};

extern TfrmMain* frmMain;
