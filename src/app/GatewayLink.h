#pragma once
// What the program's shell needs of the gateway client: the login, the two
// catalogue refreshes before a purchase, and the client's last results.
// The gateway client provides the real link; until one is installed the
// shell uses TUnreachableGateway, which behaves as a gateway that cannot be
// reached.
#include <QString>

class IGatewayLink {
 public:
  virtual ~IGatewayLink() = default;

  // The gateway host, the resource path and the user agent of the requests.
  virtual void Configure(const QString& server, const QString& resource, const QString& userAgent) = 0;
  // Authenticates the user; on success fills the user's data in
  // AppSettings.User. On failure AErrorMessage holds the gateway's message
  // (possibly empty).
  virtual bool VGW_UserAuth(const QString& AUsername, const QString& APasswd, QString& AErrorMessage) = 0;
  virtual bool VGW_GetProcList() = 0;
  virtual bool VGW_GetIndListExt() = 0;
  // Results of the last request.
  virtual int HttpStatus() const = 0;
  virtual QString PlayerMinVer() const = 0;
  virtual QString GetLastMessage() const = 0;
  // Shows the last transport error to the user.
  virtual void ShowMessageError() = 0;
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

  QString Server, Resource, UserAgent;
};
