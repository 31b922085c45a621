#pragma once
// Test support for the application shell: a GUI application object, a
// work folder with a database, the program's windows on it, message boxes
// recorded, web pages and the end of the program recorded instead of done.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "support/GuiApp.h"
#include "app/Main.h"
#include "app/Program.h"
#include "app/dUserLogin.h"
#include "platform/db/DataSetModel.h"
#include "store/ConfManager.h"
#include "store/Global.h"
#include "store/StoreTestSupport.h"

namespace apptest {

using testsupport::guiApp;

// The demo gateway's catalogue and the packages the build makes from the
// demo sources, which the tests that run the demo gateway serve.
inline const QString kDemoCatalogue = QStringLiteral(QORP_TEST_DATA "/../../demo/catalogue.json");
inline const QString kDemoPackages = QStringLiteral(QORP_BINARY_DIR "/demo/packages");

// Lets events run until cond holds or the time is up; returns cond(). The
// default time is long because a busy machine can take that long; a wait
// that succeeds ends as soon as cond holds.
inline bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Runs action once, as soon as shown() is true (checked while events run,
// also inside modal loops). Used to drive modal dialogs.
inline void WhenShown(const std::function<bool()>& shown, const std::function<void()>& action,
                      int timeoutMs = 60000) {
  auto* timer = new QTimer;
  auto* elapsed = new QElapsedTimer;
  elapsed->start();
  QObject::connect(timer, &QTimer::timeout, [=] {
    if (shown() || elapsed->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
      const bool ok = shown();
      delete elapsed;
      if (ok) action();
      else ADD_FAILURE() << "the expected window was never shown";
    }
  });
  timer->start(5);
}

inline bool LoginShown() { return dlgUserLogin && dlgUserLogin->isVisible(); }

// A gateway whose answers the test sets.
class FakeGateway : public IGatewayLink {
 public:
  void Configure(const QString& s, const QString& r, const QString& ua) override {
    server = s;
    resource = r;
    userAgent = ua;
  }
  bool VGW_UserAuth(const QString& u, const QString& p, QString& msg) override {
    ++authCalls;
    lastUser = u;
    lastPassword = p;
    msg = authMessage;
    if (unreachable) return false;
    if (authOk) {
      AppSettings.User.Cognome = QStringLiteral("Rossi");
      AppSettings.User.Nome = QStringLiteral("Mario");
    }
    return authOk;
  }
  bool VGW_GetProcList() override {
    ++procListCalls;
    return !unreachable;
  }
  bool VGW_GetIndListExt() override {
    ++indListCalls;
    return indListOk && !unreachable;
  }
  int HttpStatus() const override { return status; }
  QString PlayerMinVer() const override { return minVer; }
  QString GetLastMessage() const override { return lastMessage; }
  void ShowMessageError() override { ++transportErrors; }
  bool ServerUnreachable() const override { return unreachable; }
  QString TransportErrorText() const override { return transportText; }

  bool unreachable = false;  // every request fails before reaching the server
  QString transportText;      // why, as the transport says it
  bool authOk = true;
  QString authMessage;
  int status = 200;
  QString minVer = QStringLiteral("1.20");
  QString lastMessage;
  bool indListOk = true;
  int authCalls = 0, procListCalls = 0, indListCalls = 0, transportErrors = 0;
  QString lastUser, lastPassword, server, resource, userAgent;
};

// A work folder with a database of the given version (not opened), the
// remembered user "mario" / "segreto", and the program's windows.
class ProgramEnv {
 public:
  explicit ProgramEnv(int dbVersion = 3, bool remember = true) : store(dbVersion, false) {
    guiApp();
    StartNow = true;
    SilentRestart = true;
    AppSettings.User.Username = QStringLiteral("mario");
    AppSettings.User.Password = QStringLiteral("segreto");
    AppSettings.User.RememberMe = remember;
    AppSettings.User.Ente = QStringLiteral("Comune di Prova");
    AppSettings.User.Email = QStringLiteral("mario@example.org");
    // No test reaches the network: a test that needs a gateway sets one.
    CreateGatewayLink = [] { return std::make_unique<TUnreachableGateway>(); };
    program = std::make_unique<TProgram>(store.dm());
    frmMain->OnTerminate = [this] { ++terminations; };
    frmMain->OpenUrl = [this](const QUrl& u) { urls << u; };
  }
  ~ProgramEnv() {
    if (frmMain) frmMain->hide();
    program.reset();
  }

  // Shows the main window and logs in offline with the given password
  // (true when the login dialog closed with OK).
  bool LoginOffline(const QString& password = QStringLiteral("segreto")) {
    WhenShown(LoginShown, [password] {
      dlgUserLogin->cbOfflineMode->setChecked(true);
      dlgUserLogin->edUserPasswd->setText(password);
      dlgUserLogin->bConnetti->click();
    });
    if (!frmMain->isVisible()) frmMain->show();
    return WaitFor([] { return AppSettings.User.Logged && !SilentRestart && frmMain->pgWorkSpace->isVisible(); });
  }

  Tdm& dm() { return store.dm(); }
  MessageBoxRecorder& boxes() { return store.boxes; }

  storetest::StoreEnv store;
  std::unique_ptr<TProgram> program;
  int terminations = 0;
  QList<QUrl> urls;
};

}  // namespace apptest
