#pragma once
// Links shown under the note of a form field: the anchor written after the
// note, the decision whether a clicked link may be followed, and the portal
// sign-on (a token asked of the gateway, then the portal's login address
// that carries it).
//
// Only http, https and mailto links are handed to the desktop; any other
// scheme (file, smb, a program's own) is shown but not followed. A link
// counts as the portal's only when its host is the portal host of the
// settings and it names the portal's loader, so a look-alike host never
// receives a token.
#include <QString>
#include <QUrl>
#include <functional>

namespace FieldLinks {

// Asks the gateway for a sign-on token for the user; an empty token means
// failure, with the gateway's message in AErrorMessage.
using AuthPassTokenProvider =
    std::function<QString(const QString& AUsername, const QString& APassword, QString& AErrorMessage)>;

// Replaces the token provider (an empty function: none). Links are opened
// through DesktopOpen::OpenUrl, whose opener tests replace.
void SetAuthPassTokenProvider(AuthPassTokenProvider provider);

class ScopedTokenProvider {
 public:
  explicit ScopedTokenProvider(AuthPassTokenProvider provider);
  ~ScopedTokenProvider();
  ScopedTokenProvider(const ScopedTokenProvider&) = delete;
  ScopedTokenProvider& operator=(const ScopedTokenProvider&) = delete;

 private:
  AuthPassTokenProvider m_previous;
};

// The anchor name that stands for the portal link of a field.
inline constexpr const char* PortalAnchor = "tarvik";

// True for a link into the portal's legal-text loader: its host equals the
// portal host of the settings (ignoring case) and its file is the loader
// page, or its "page" parameter names the loader.
bool IsPortalLoaderLink(const QString& AUrl);
// True for http, https and mailto addresses.
bool IsFollowableLink(const QString& AUrl);

// The HTML written after a field's note: empty without an address; else a
// paragraph with an anchor whose text is ADescr and whose target is the
// portal anchor for a portal link, else the address (a bare host gets the
// web scheme), escaped.
QString NoteLinkHtml(const QString& AAddr, const QString& ADescr);

enum class TLinkOutcome {
  Opened,        // handed to the desktop
  NotFollowed,   // a scheme that is never followed, or no address
  NoToken,       // the portal token could not be had (the user was told)
  OpenFailed     // the desktop refused the address
};

// Follows a clicked anchor of a field's note. AHref is the anchor's target;
// AFieldLinkAddr the field's link address, used for the portal anchor.
TLinkOutcome FollowNoteLink(const QString& AHref, const QString& AFieldLinkAddr);

}  // namespace FieldLinks
