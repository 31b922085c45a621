#pragma once
// The login's logic, without a display: the credential checks, the gateway
// login with its version check, and the opening of the local database.
#include <QString>
#include <functional>

class Tdm;
class IGatewayLink;

// True when version a is newer than version b, comparing the numbers of
// their parts (see CompareVersions): "1.3" is older than "1.20", and an
// empty text is older than any version.
bool IsVersionGreater(const QString& a, const QString& b);

// Told with the failure of an online login that could not reach the
// server when no credentials are remembered: working offline needs
// "Ricordami" ticked at an earlier online login.
QString OfflineNeedsRememberMe();

class TLoginLogic {
 public:
  Tdm* dm = nullptr;
  IGatewayLink* Gateway = nullptr;
  // Runs the database upgrade (the upgrade dialog); True on success.
  std::function<bool()> RunUpgrade;
  // Opens the program update dialog.
  std::function<void()> ShowUpdateDialog;
  // Ends the program after the current event.
  std::function<void()> Terminate;

  // True when the offline login can be offered: a remembered user name and
  // password, and not forced online.
  static bool OffLineEnabled(bool forceOnlineMode);

  // Checks the entries (offline against the remembered credentials, online
  // through the gateway), then opens the local database, upgrading it when
  // needed. Every failure has shown its message; False then.
  bool gwConnect(const QString& userName, const QString& password, bool offLineMode);
};
