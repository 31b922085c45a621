#pragma once
// The login dialog: user name and password of the gateway, "Ricordami",
// the offline choice when remembered credentials allow it, and the links
// to the partner portal and to the program update.
#include <QColor>
#include <QDialog>
#include <QUrl>
#include <functional>

#include "app/uLogin.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class TdlgUserLogin : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgUserLogin(QWidget* parent = nullptr);

  // The offline choice is not offered.
  bool ForceOnlineMode = false;
  // What the login needs: data module, gateway, upgrade, update dialog, end.
  TLoginLogic Logic;
  // Opens a web page (the desktop's browser by default).
  std::function<void(const QUrl&)> OpenUrl;

  bool OffLineEnabled() const { return TLoginLogic::OffLineEnabled(ForceOnlineMode); }
  void ParamsToForm();
  void FormToParams();
  bool gwConnect(bool AOffLineMode);
  // The colour of the "Entra" button.
  QColor ConnectButtonColor() const { return m_buttonColor; }

  QLabel* AdvPanel2 = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel* Image3 = nullptr;
  QLabel* Image4 = nullptr;
  QLabel* Label1 = nullptr;
  QLineEdit* edUserName = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* edUserPasswd = nullptr;
  QCheckBox* cbRememberMe = nullptr;
  QCheckBox* cbOfflineMode = nullptr;
  QPushButton* bConnetti = nullptr;
  QPushButton* AdvSmoothButton1 = nullptr;
  QLabel* lbLogin = nullptr;
  QLabel* lbReg = nullptr;
  QLabel* lbCheckSWUpdate = nullptr;

 public slots:
  void bConnettiClick();
  void cbOfflineModeClick();
  void lbCheckSWUpdateClick();

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void openUrl(const QString& url);
  QColor m_buttonColor;
};

// Created hidden at start-up by the program.
extern TdlgUserLogin* dlgUserLogin;
