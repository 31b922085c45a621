#pragma once
// What the program's shell needs of the gateway client: the login, the
// catalogue refreshes, and the client's last results. TGatewayClient is the
// real link; TUnreachableGateway behaves as a gateway that cannot be
// reached (the stand-in where no network is wanted).
#include <QString>
#include <functional>

#include "store/Datamodule.h"

// Where a request with a progress window reports (the main window's
// WIOnStart, WIOnEnd and WIOnProgress), and the wait cursor of the requests
// that show no progress window (the login).
struct TGatewayProgress {
  std::function<void(const QString& UrlRequest)> OnStart;
  std::function<void()> OnEnd;
  std::function<void(int Pos, int Tot)> OnProgress;
  // true: show the wait cursor; false: restore the normal one.
  std::function<void(bool)> WaitCursor;
};

class IGatewayLink {
 public:
  virtual ~IGatewayLink() = default;

  // The gateway host, the resource path and the user agent of the requests.
  virtual void Configure(const QString& server, const QString& resource, const QString& userAgent) = 0;
  // The progress window and cursor that the operations use.
  virtual void SetProgress(const TGatewayProgress& progress) { (void)progress; }
  // Authenticates the user; on success fills the user's data in
  // AppSettings.User. On failure AErrorMessage holds the gateway's message
  // (possibly empty).
  virtual bool VGW_UserAuth(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) = 0;
  virtual bool VGW_GetProcList() = 0;
  virtual bool VGW_GetIndListExt() = 0;
  // The versions of one procedure (the gateway's id) into dm.mmProcVerList.
  virtual bool VGW_GetProcVerList(int AProcID) {
    (void)AProcID;
    return false;
  }
  // ---- purchase (a link that cannot reach the gateway fails them all)
  // The credit packages for a procedure into dm.mmTransAviable.
  virtual bool VGW_CheckTrans(const QString& AProcCodice, int AProcVerID) {
    (void)AProcCodice;
    (void)AProcVerID;
    return false;
  }
  // The procedure's description; WProcID <= 0 on failure.
  virtual TWProc VGW_GetProcItem(int WProcID, int WProcVerID) {
    (void)WProcID;
    (void)WProcVerID;
    TWProc p;
    p.WProcID = -1;
    return p;
  }
  // Opens the transaction and downloads the package to AFileDest; the
  // transaction number, empty on failure.
  virtual QString VGW_DownloadPackage(const QString& AFileDest, const TWProc& AProc) {
    (void)AFileDest;
    (void)AProc;
    return QString();
  }
  // Confirms the transaction (with the credentials of the download).
  virtual bool VGW_CommitTrans(const QString& TransNo, int IstanceID) {
    (void)TransNo;
    (void)IstanceID;
    return false;
  }
  // A sign-on token for the portal, with the wait cursor and no progress
  // window; empty on failure with the gateway's message in AErrorMessage.
  virtual QString VGW_GetAuthPassToken(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) {
    (void)AUsername;
    (void)APasswd;
    AErrorMessage.clear();
    return QString();
  }

  // Results of the last request.
  virtual int HttpStatus() const = 0;
  // True only when the gateway itself answered the last request, in its
  // protocol, and refused it (result "KO"). A status of 200 is not enough:
  // a proxy's or captive portal's page, garbage or an empty body is no
  // answer of the gateway, which may or may not have carried the request
  // out.
  virtual bool GatewayRefused() const { return false; }
  virtual QString PlayerMinVer() const = 0;
  virtual QString GetLastMessage() const = 0;
  // Shows the last transport error to the user.
  virtual void ShowMessageError() = 0;
  // True when the last request never reached the server (not found,
  // connection refused or not made in time); GetLastMessage then says why.
  virtual bool ServerUnreachable() const { return false; }
  // The readable text of the last transport error (why the server was not
  // reached, naming it); empty when there was none or it is not known.
  virtual QString TransportErrorText() const { return QString(); }
};

// A gateway that is never reached: every request fails before an answer.
class TUnreachableGateway : public IGatewayLink {
 public:
  void Configure(const QString& server, const QString& resource, const QString& userAgent) override;
  bool VGW_UserAuth(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) override;
  bool VGW_GetProcList() override { return false; }
  bool VGW_GetIndListExt() override { return false; }
  int HttpStatus() const override { return 0; }
  QString PlayerMinVer() const override { return QString(); }
  QString GetLastMessage() const override { return QString(); }
  // "Errore di connessione con il server." (caption "Attenzione").
  void ShowMessageError() override;
  bool ServerUnreachable() const override { return true; }

  QString Server, Resource, UserAgent;
};
