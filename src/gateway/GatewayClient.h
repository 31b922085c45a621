#pragma once
// The real gateway link of the program: the gateway client TWINET with the
// operations the shell calls (login, procedure list, index, versions). The
// requests of the catalogue show the progress window; the login shows the
// wait cursor instead.
#include "gateway/GatewayLink.h"
#include "gateway/uWINET.h"

class TGatewayClient : public IGatewayLink {
 public:
  TGatewayClient();

  // Also reads the limits of the requests from the settings file
  // (section VGW_SETTINGS: CONNECT_TIMEOUT, TRANSFER_TIMEOUT and
  // REQUEST_TIMEOUT in seconds, MAX_DOWNLOAD_MB, which defaults to the
  // package size cap; see TTransferLimits).
  void Configure(const QString& server, const QString& resource, const QString& userAgent) override;
  void SetProgress(const TGatewayProgress& progress) override { m_progress = progress; }

  bool VGW_UserAuth(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) override;
  bool VGW_GetProcList() override;
  bool VGW_GetIndListExt() override;
  bool VGW_GetProcVerList(int AProcID) override;
  bool VGW_CheckTrans(const QString& AProcCodice, int AProcVerID) override;
  TWProc VGW_GetProcItem(int WProcID, int WProcVerID) override;
  QString VGW_DownloadPackage(const QString& AFileDest, const TWProc& AProc) override;
  bool VGW_CommitTrans(const QString& TransNo, int IstanceID) override;
  QString VGW_GetAuthPassToken(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) override;

  int HttpStatus() const override { return VGW.HttpStatus(); }
  bool GatewayRefused() const override { return VGW.GatewayRefused(); }
  QString PlayerMinVer() const override { return VGW.PlayerMinVer(); }
  // The gateway's message; when the last request got no answer, the
  // transport's own text, which names the limit that ended it; for a busy
  // gateway (503), that it is busy and to try again shortly.
  QString GetLastMessage() const override;
  void ShowMessageError() override { VGW.ShowMessageError(); }
  bool ServerUnreachable() const override { return VGW.ServerUnreachable(); }
  QString TransportErrorText() const override { return VGW.TransportErrorText(); }

  TWINET VGW;

 private:
  // The settings' credentials and the progress window.
  void prepareForCatalogue();
  TGatewayProgress m_progress;
};
