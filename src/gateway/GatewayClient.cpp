/*
 * Runs every gateway request of the program through one TWINET object, VGW. Configure sets the
 * server, the resource, the user agent and the request limits read from the settings. The login
 * and the token calls set the given credentials and clear the progress callbacks, so the wait
 * cursor shows instead. The catalogue and download calls first go through prepareForCatalogue,
 * which loads the settings' credentials and installs the progress callbacks. The commit reuses
 * whatever the preceding download left in VGW.
 */
#include "gateway/GatewayClient.h"

#include <exception>

#include "store/Global.h"

TGatewayClient::TGatewayClient() = default;

void TGatewayClient::Configure(const QString& server, const QString& resource, const QString& userAgent) {
  VGW.Server = server;
  VGW.SetResource(resource);
  VGW.UserAgent = userAgent;
  const TTransferLimits limits = ReadTransferLimits();
  VGW.ConnectTimeoutSec = limits.ConnectTimeoutSec;
  VGW.TransferTimeoutSec = limits.TransferTimeoutSec;
  VGW.RequestTimeoutSec = limits.RequestTimeoutSec;
  VGW.MaxDownloadBytes = limits.MaxDownloadBytes;
}

// Tries, in order: the gateway's own message; the status text when no error code is set; then the
// transport's text with a full stop added, or an empty string if there is none.
QString TGatewayClient::GetLastMessage() const {
  const QString msg = VGW.GetLastMessage();
  if (!msg.isEmpty()) return msg;
  if (VGW.ErrorCode() == wieNone) return VGW.StatusText();
  const QString transport = VGW.TransportErrorText();
  return transport.isEmpty() ? QString() : transport + u'.';
}

bool TGatewayClient::VGW_UserAuth(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) {
  AErrorMessage.clear();
  // These credentials stay in VGW only until the next catalogue call, which replaces them with the
  // settings' user.
  VGW.User = AUsername;
  VGW.Password = APasswd;
  // No progress window during the login: the wait cursor instead.
  VGW.OnStart = nullptr;
  VGW.OnEnd = nullptr;
  VGW.OnProgress = nullptr;
  // WaitCursor is optional. Exceptions derived from std::exception are caught, so the call with
  // false is reached and the cursor is reset after a failed login.
  if (m_progress.WaitCursor) m_progress.WaitCursor(true);
  bool ok = false;
  try {
    ok = VGW.UserAuth();
  } catch (const std::exception&) {
    ok = false;
  }
  if (m_progress.WaitCursor) m_progress.WaitCursor(false);
  if (!ok) AErrorMessage = VGW.GetLastMessage();
  return ok;
}

void TGatewayClient::prepareForCatalogue() {
  VGW.User = AppSettings.User.Username;
  VGW.Password = AppSettings.User.Password;
  // The callbacks capture a copy of m_progress, so a later SetProgress does not change the ones
  // already installed in VGW. A missing callback installs an empty function.
  const TGatewayProgress p = m_progress;
  VGW.OnStart = p.OnStart ? TWIOnStart([p](TWINET*, const QString& url) { p.OnStart(url); }) : TWIOnStart();
  VGW.OnEnd = p.OnEnd ? TWIOnEnd([p](TWINET*) { p.OnEnd(); }) : TWIOnEnd();
  VGW.OnProgress =
      p.OnProgress ? TWIOnProgress([p](TWINET*, int pos, int tot) { p.OnProgress(pos, tot); }) : TWIOnProgress();
}

bool TGatewayClient::VGW_GetProcList() {
  prepareForCatalogue();
  return VGW.ProcList();
}

bool TGatewayClient::VGW_GetIndListExt() {
  prepareForCatalogue();
  return VGW.IndListExt();
}

bool TGatewayClient::VGW_GetProcVerList(int AProcID) {
  prepareForCatalogue();
  return VGW.ProcVerList(AProcID);
}

bool TGatewayClient::VGW_CheckTrans(const QString& AProcCodice, int AProcVerID) {
  prepareForCatalogue();
  try {
    return VGW.CheckTrans(AProcCodice, AProcVerID);
  } catch (const std::exception&) {
    return false;
  }
}

TWProc TGatewayClient::VGW_GetProcItem(int WProcID, int WProcVerID) {
  prepareForCatalogue();
  return VGW.ProcItem(WProcID, WProcVerID);
}

QString TGatewayClient::VGW_DownloadPackage(const QString& AFileDest, const TWProc& AProc) {
  prepareForCatalogue();
  return VGW.StartTrans(AFileDest, AProc);
}

bool TGatewayClient::VGW_CommitTrans(const QString& TransNo, int IstanceID) {
  // The credentials and progress window of the download that preceded it.
  return VGW.CommitTrans(TransNo, IstanceID);
}

QString TGatewayClient::VGW_GetAuthPassToken(const QString& AUsername, const QString& APasswd,
                                             QString& AErrorMessage) {
  AErrorMessage.clear();
  VGW.User = AUsername;
  VGW.Password = APasswd;
  // No progress window for the token: the wait cursor instead.
  VGW.OnStart = nullptr;
  VGW.OnEnd = nullptr;
  VGW.OnProgress = nullptr;
  if (m_progress.WaitCursor) m_progress.WaitCursor(true);
  QString token;
  try {
    token = VGW.GetAuthPassToken();
  } catch (const std::exception&) {
    token.clear();
  }
  if (m_progress.WaitCursor) m_progress.WaitCursor(false);
  // An empty token counts as failure. Unlike the login, the message falls back to the status or
  // transport text.
  if (token.isEmpty()) AErrorMessage = GetLastMessage();
  return token;
}
