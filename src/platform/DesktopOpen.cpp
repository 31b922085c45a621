#include "platform/DesktopOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace DesktopOpen {

namespace {
Opener& current() {
  static Opener opener;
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

}  // namespace DesktopOpen
