#pragma once
// The program's version and the addresses of the maker's pages.
#include <QString>

// The program's version as the gateway and the user see it.
inline const char* const APP_VERSION = "1.20";
// The maker's remote-assistance download page.
inline const char* const REMOTE_ASSISTANCE_URL = "https://www.vorane.it/assistenza-remota";
// The maker's home page (pictures of the About box).
inline const char* const MAKER_HOME_URL = "https://www.vorane.it/";

// The partner portal's pages: its home and the two pages the login offers.
QString PortalHomeUrl();
QString PortalLoginHelpUrl();     // "/kavendo/index.php?page=login&vorane=1"
QString PortalRegistrationUrl();  // "/kavendo/index.php?page=login&login_method=1&vorane=1"

// "Vorane Player 1.20 (<operating system>)".
QString PlayerUserAgent();
