/*
 * Decides what a clicked note link does. The note's HTML replaces a portal address with the fixed
 * anchor, and FollowNoteLink turns that anchor back into the field's own address, asks the current
 * token provider for a sign-on token and opens the login address that carries it. Every other
 * target is opened only after IsFollowableLink accepts it. The provider is one process-wide
 * function that SetAuthPassTokenProvider or a ScopedTokenProvider replaces.
 */
#include "documents/uFieldLinks.h"

#include <QUrlQuery>

#include "platform/DesktopOpen.h"
#include "platform/MessageBox.h"
#include "store/Global.h"

namespace FieldLinks {

namespace {

// The function-local static exists before its first use and starts empty, which FollowNoteLink
// treats as having no token.
AuthPassTokenProvider& currentProvider() {
  static AuthPassTokenProvider provider;
  return provider;
}

// An invalid URL counts as a failed open without reaching the desktop.
bool openUrl(const QUrl& url) {
  if (!url.isValid()) return false;
  return DesktopOpen::OpenUrl(url);
}

// A blank setting falls back to the built-in host, so the host test never compares against an
// empty host.
QString portalHost() {
  const QString host = AppSettings.Site.PortalHost.trimmed();
  return host.isEmpty() ? QString::fromLatin1(DEFAULT_PORTAL_HOST) : host;
}

}  // namespace

void SetAuthPassTokenProvider(AuthPassTokenProvider provider) { currentProvider() = std::move(provider); }

// Keeps the provider that was in place and puts it back at destruction, so nested scopes unwind in
// reverse order.
ScopedTokenProvider::ScopedTokenProvider(AuthPassTokenProvider provider) : m_previous(currentProvider()) {
  currentProvider() = std::move(provider);
}
ScopedTokenProvider::~ScopedTokenProvider() { currentProvider() = std::move(m_previous); }

bool IsPortalLoaderLink(const QString& AUrl) {
  const QUrl url(CheckLinkPrefix(AUrl.trimmed()), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return false;
  // The whole host is compared, so a subdomain or a host that merely contains the portal's name
  // fails here.
  if (url.host().compare(portalHost(), Qt::CaseInsensitive) != 0) return false;
  if (url.fileName().compare(QLatin1String("tarvikloader.php"), Qt::CaseInsensitive) == 0) return true;
  const QUrlQuery query(url);
  return query.queryItemValue(QStringLiteral("page")).compare(QLatin1String("ptarvik"), Qt::CaseInsensitive) == 0;
}

bool IsFollowableLink(const QString& AUrl) {
  const QUrl url(AUrl.trimmed(), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == u"mailto") return !url.path().isEmpty();
  return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString NoteLinkHtml(const QString& AAddr, const QString& ADescr) {
  if (AAddr.isEmpty()) return QString();
  const QString addr = CheckLinkPrefix(AAddr);
  if (IsPortalLoaderLink(addr))
    return QStringLiteral("<BR><P><A HREF=\"%1\">%2</A></P>").arg(QLatin1String(PortalAnchor), ADescr);
  return QStringLiteral("<BR><P><A HREF=\"%1\">%2</A></P>").arg(addr.toHtmlEscaped(), ADescr);
}

TLinkOutcome FollowNoteLink(const QString& AHref, const QString& AFieldLinkAddr) {
  if (AHref == QLatin1String(PortalAnchor)) {
    // The field's address is tested again here, because the anchor alone says nothing about it.
    if (AFieldLinkAddr.isEmpty() || !IsPortalLoaderLink(AFieldLinkAddr)) return TLinkOutcome::NotFollowed;
    QString addr = AFieldLinkAddr;
    addr += addr.contains(u'?') ? QStringLiteral("&tbh=1") : QStringLiteral("?tbh=1");
    addr = CheckLinkPrefix(addr);
    QString message;
    QString token;
    // Without a provider the token stays empty and the user gets the default warning.
    if (currentProvider())
      token = currentProvider()(AppSettings.User.Username, AppSettings.User.Password, message);
    if (token.isEmpty()) {
      if (message.trimmed().isEmpty())
        message = QStringLiteral("Impossibile ottenere l'accesso al portale. Riprovare più tardi.");
      DocMessages::ShowWarning(message, QStringLiteral("Attenzione"));
      return TLinkOutcome::NoToken;
    }
    return openUrl(QUrl(GetKavendoAuthPassTokenURL(token, addr), QUrl::StrictMode)) ? TLinkOutcome::Opened
                                                                                  : TLinkOutcome::OpenFailed;
  }
  if (!IsFollowableLink(AHref)) return TLinkOutcome::NotFollowed;
  return openUrl(QUrl(AHref.trimmed(), QUrl::StrictMode)) ? TLinkOutcome::Opened : TLinkOutcome::OpenFailed;
}

}  // namespace FieldLinks
