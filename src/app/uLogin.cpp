/*
 * Carries out the login steps that need no widgets. Messages go through the data module dm and the
 * server through Gateway, while the upgrade, the update dialog and the ending come from the
 * caller's function members. gwConnect checks the entries, then authenticates either offline
 * against the data module or online through the gateway, where it also compares the server's
 * minimum version with the program's own. Only after that does it open the local database and
 * record the mode in AppSettings.User.OffLine. An exception thrown along the way becomes a warning
 * and a false result.
 */
#include "app/uLogin.h"

#include <exception>

#include "app/AppVersion.h"
#include "app/GatewayLink.h"
#include "gateway/uWINET.h"
#include "platform/VersionCompare.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"

namespace {
const QString kAttenzione = QStringLiteral("Attenzione");
}

bool IsVersionGreater(const QString& a, const QString& b) { return CompareVersions(a, b) > 0; }

QString OfflineNeedsRememberMe() {
  return QStringLiteral("Per lavorare in modalità OFFLINE occorre aver spuntato \"Ricordami\" "
                        "in un precedente accesso ONLINE.");
}

bool TLoginLogic::OffLineEnabled(bool forceOnlineMode) {
  // With forceOnlineMode set this is always false; otherwise it reads only the remembered
  // credentials.
  return !AppSettings.User.Username.isEmpty() && !AppSettings.User.Password.isEmpty() && !forceOnlineMode;
}

bool TLoginLogic::gwConnect(const QString& userName, const QString& password, bool offLineMode) {
  // Empty entries are caught before CredentialsProblem sees them.
  if (userName.isEmpty() || password.isEmpty()) {
    dm->ShowWarning(QStringLiteral("Utente o Password non impostati."), kAttenzione);
    return false;
  }
  // Credentials that would reach the gateway as other ones (and would be
  // remembered as other ones) are refused before anything is compared.
  const QString problem = CredentialsProblem(userName, password);
  if (!problem.isEmpty()) {
    dm->ShowWarning(problem, kAttenzione);
    return false;
  }
  try {
    if (offLineMode) {
      if (!dm->UserAuthOffLine(userName, password)) {
        dm->ShowWarning(QStringLiteral("Utente o Password errati."), kAttenzione);
        return false;
      }
    } else {
      QString message;
      // A null Gateway counts as a failed login; the branches below each test Gateway again before
      // using it.
      if (!Gateway || !Gateway->VGW_UserAuth(userName, password, message)) {
        // The server could not be reached and no credentials are remembered, so the warning adds
        // the hint about "Ricordami".
        if (Gateway && Gateway->ServerUnreachable() && !OffLineEnabled(false)) {
          // Without credentials remembered at an earlier online login there
          // is nothing to check an offline login against: the user hears
          // what would have let them work without the server.
          if (message.isEmpty()) message = Gateway->TransportErrorText();
          if (message.isEmpty()) message = QStringLiteral("Impossibile contattare il server.");
          // The transport's reasons are phrases; the hint is a sentence of its own.
          if (!message.endsWith(u'.') && !message.endsWith(u'!') && !message.endsWith(u'?')) message += u'.';
          dm->ShowWarning(message + u'\r' + OfflineNeedsRememberMe(), kAttenzione);
        } else if (!message.isEmpty())
          dm->ShowWarning(message, kAttenzione);
        else if (Gateway && Gateway->HttpStatus() == 200)
          dm->ShowWarning(QStringLiteral("Utente o Password errati."), kAttenzione);
        else if (Gateway)
          Gateway->ShowMessageError();
        return false;
      }
      // Both answers return false and leave the login incomplete: yes opens the update dialog, and
      // no ends the program when Terminate is set.
      if (IsVersionGreater(Gateway->PlayerMinVer(), QString::fromLatin1(APP_VERSION))) {
        if (dm->ShowMessageYesNo(QStringLiteral("Il server richiede una versione più aggiornata del programma. "
                                                "Aggiornare il programma alla versione più recente?"),
                                 QStringLiteral("Informazioni"))) {
          if (ShowUpdateDialog) ShowUpdateDialog();
        } else if (Terminate) {
          Terminate();
        }
        return false;
      }
    }
    // Reached for offline and online logins alike; a failed upgrade ends the program, while any
    // other failure only returns false.
    switch (OpenLocalDatabase(*dm, RunUpgrade)) {
      case DbOpenResult::Opened:
        break;
      case DbOpenResult::UpgradeFailed:
        if (Terminate) Terminate();
        return false;
      case DbOpenResult::Failed:
        return false;
    }
    // The mode is recorded only once the database is open.
    AppSettings.User.OffLine = offLineMode;
    return true;
  } catch (const std::exception& e) {
    dm->ShowWarning(QString::fromUtf8(e.what()), kAttenzione);
  } catch (...) {
    dm->ShowWarning(QStringLiteral("Errore imprevisto durante l'accesso."), kAttenzione);
  }
  return false;
}
