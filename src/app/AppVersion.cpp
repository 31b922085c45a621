/*
 * Builds the partner portal's HTTPS addresses on the configured portal host and the player's
 * user-agent string from the program's version and the operating system's name.
 */
#include "app/AppVersion.h"

#include <QSysInfo>

#include "store/Global.h"

namespace {
QString portalBase() {
  QString host = AppSettings.Site.PortalHost;
  // An empty setting falls back to the built-in host, so every portal address has a host.
  if (host.isEmpty()) host = QString::fromLatin1(DEFAULT_PORTAL_HOST);
  return QStringLiteral("https://") + host;
}
}  // namespace

QString PortalHomeUrl() { return portalBase() + QStringLiteral("/"); }

QString PortalLoginHelpUrl() {
  return portalBase() + QStringLiteral("/kavendo/index.php") + QStringLiteral("?page=login&vorane=1");
}

QString PortalRegistrationUrl() {
  return portalBase() + QStringLiteral("/kavendo/index.php") +
         QStringLiteral("?page=login&login_method=1&vorane=1");
}

QString PlayerUserAgent() {
  return QStringLiteral("Vorane Player %1 (%2)")
      .arg(QString::fromLatin1(APP_VERSION), QSysInfo::prettyProductName());
}
