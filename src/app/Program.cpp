#include "app/Program.h"

#include "app/Main.h"
#include "app/dUserLogin.h"
#include "store/ConfManager.h"
#include "store/Datamodule.h"
#include "store/ui/dConf.h"
#include "store/ui/dDBUpgrade.h"
#include "platform/ui/QtFileDialogs.h"
#include "platform/ui/QtMessageBox.h"
#include "textcontrol/ui/TextWidgets.h"

TProgram::TProgram(Tdm& data) {
  // The windowed answers of the services that logic asks through.
  InstallQtMessageBoxes();
  InstallQtFileDialogs();
  InstallTextControlErrorBox();
  if (!data.Conf) data.Conf = new TConfManager(&data);
  frmMain = new TfrmMain;
  dlgUserLogin = new TdlgUserLogin(frmMain);
  dlgDBUpgrade = new TdlgDBUpgrade(data.Database, frmMain);
  dlgConf = new TdlgConf(frmMain);

  TLoginLogic& login = dlgUserLogin->Logic;
  login.dm = &data;
  login.Gateway = frmMain->VGW();
  login.RunUpgrade = [] { return dlgDBUpgrade && dlgDBUpgrade->Execute(); };
  login.ShowUpdateDialog = [] {
    if (frmMain && frmMain->OnShowUpdateDialog) frmMain->OnShowUpdateDialog();
  };
  login.Terminate = [] {
    if (frmMain) frmMain->Terminate();
  };
  dlgUserLogin->OpenUrl = [](const QUrl& url) {
    if (frmMain && frmMain->OpenUrl) frmMain->OpenUrl(url);
  };
}

TProgram::~TProgram() {
  delete dlgConf;
  dlgConf = nullptr;
  delete dlgDBUpgrade;
  dlgDBUpgrade = nullptr;
  delete dlgUserLogin;
  dlgUserLogin = nullptr;
  delete frmMain;  // clears the global itself
  frmMain = nullptr;
}
