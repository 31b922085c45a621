#include "platform/DesktopOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include "platform/MessageBox.h"

namespace DesktopOpen {

namespace {
Opener& current() {
  static Opener opener;
  return opener;
}
UrlOpener& currentUrlOpener() {
  static UrlOpener opener;
  return opener;
}
}  // namespace

bool OpenFile(const QString& path) {
  if (path.isEmpty()) return false;
  if (current()) return current()(path);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

void SetOpener(Opener opener) { current() = std::move(opener); }

ScopedOpener::ScopedOpener(Opener opener) : m_previous(current()) { current() = std::move(opener); }

ScopedOpener::~ScopedOpener() { current() = std::move(m_previous); }

bool OpenUrl(const QUrl& url) {
  const bool opened = currentUrlOpener() ? currentUrlOpener()(url) : QDesktopServices::openUrl(url);
  if (!opened) {
    // The desktop says so only on stderr; the user would see nothing happen.
    StoreMessages::ShowWarning(QStringLiteral("Impossibile aprire l'indirizzo:\r%1\r"
                                              "Nessun programma disponibile per aprirlo.")
                                   .arg(url.toString()),
                               QStringLiteral("Attenzione"));
  }
  return opened;
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener opener) : m_previous(currentUrlOpener()) {
  currentUrlOpener() = std::move(opener);
}

ScopedUrlOpener::~ScopedUrlOpener() { currentUrlOpener() = std::move(m_previous); }

}  // namespace DesktopOpen
