#pragma once
// Opens a file with the desktop's default program for its type, through a
// file URL (never through a shell command line). Tests install their own
// opener so that nothing is launched.
#include <QString>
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

}  // namespace DesktopOpen
