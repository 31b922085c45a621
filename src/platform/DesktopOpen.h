#pragma once
// Opens a file with the desktop's default program for its type, through a
// file URL (never through a shell command line), and web or mail addresses
// with the desktop's browser or mail program. Tests install their own
// openers so that nothing is launched.
#include <QString>
#include <QUrl>
#include <functional>

namespace DesktopOpen {

using Opener = std::function<bool(const QString& path)>;

// True when the desktop accepted the file.
bool OpenFile(const QString& path);

// Replaces the opener; an empty one restores the desktop's.
void SetOpener(Opener opener);

// Installs an opener for the lifetime of the object, then puts the previous
// one back.
class ScopedOpener {
 public:
  explicit ScopedOpener(Opener opener);
  ~ScopedOpener();
  ScopedOpener(const ScopedOpener&) = delete;
  ScopedOpener& operator=(const ScopedOpener&) = delete;

 private:
  Opener m_previous;
};

using UrlOpener = std::function<bool(const QUrl& url)>;

// Opens a web or mail address. When no program takes it (no browser
// installed, say) the user is warned with the address, so that it can be
// copied and opened by hand; false then.
bool OpenUrl(const QUrl& url);

// Installs an address opener for the lifetime of the object, then puts the
// previous one back (the desktop's when there was none).
class ScopedUrlOpener {
 public:
  explicit ScopedUrlOpener(UrlOpener opener);
  ~ScopedUrlOpener();
  ScopedUrlOpener(const ScopedUrlOpener&) = delete;
  ScopedUrlOpener& operator=(const ScopedUrlOpener&) = delete;

 private:
  UrlOpener m_previous;
};

}  // namespace DesktopOpen
