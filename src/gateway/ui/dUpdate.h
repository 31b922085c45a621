#pragma once
// The program update dialog: it refuses to update while more than one copy
// of the program runs, lets the update component fetch and check the
// update, decides whether the version offered is newer than the running
// one, asks before the restart and shows the progress.
#include <QDialog>
#include <memory>

#include "gateway/uUpdate.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

class TdlgUpdate : public QDialog {
  Q_OBJECT
 public:
  // component: the update component to use (the real one when empty).
  explicit TdlgUpdate(QWidget* parent = nullptr, std::unique_ptr<IWebUpdate> component = {});
  ~TdlgUpdate() override;

  // Start the search at once on the first activation (the field "auto" of
  // the dialog; the name is a keyword here).
  bool Auto = false;
  // The running program's version, which the server's must exceed.
  QString CurrentVersion = QStringLiteral("1.20");
  // The program's file name (no folder), whose running copies are counted.
  QString ProgramFileName;

  QLabel* lbInfo = nullptr;
  QLabel* imgUpdate = nullptr;
  QProgressBar* progressbar1 = nullptr;
  QPushButton* bCercaAgg = nullptr;
  QPushButton* bUscita = nullptr;
  QStatusBar* StatusBar1 = nullptr;
  std::unique_ptr<IWebUpdate> WebUpdate1;

  void bCercaAggClick();
  void WebUpdate1CustomValidate(const QString& Msg, const QString& Param, bool& Allow);
  void WebUpdate1Status(const QString& StatusStr, int StatusCode, int ErrCode);
  void WebUpdate1FileProgress(const QString& FileName, qint64 Pos, qint64 Size);
  void WebUpdate1AppRestart(bool& Allow);
  void WebUpdate1ThreadUpdateDone();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  void FormActivate();
  void setWorking(bool working);
  bool m_activated = false;
  bool m_restarting = false;  // the restart was allowed
  bool m_silentBefore = false;
};

// The dialog while it is shown (nullptr otherwise).
extern TdlgUpdate* dlgUpdate;

// Creates the dialog, shows it modally and frees it.
void ShowUpdateDialog(QWidget* parent, const QString& currentVersion);
