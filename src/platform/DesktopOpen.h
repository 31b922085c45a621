#pragma once
// Opens a file with the desktop's default program for its type, and web or
// mail addresses with the desktop's browser or mail program, through the
// desktop's opener program (xdg-open), given the file's absolute path or the
// address as its one argument, never through a shell command line. Tests
// install their own openers so that nothing is launched.
//
// The opener program's exit status tells whether the file or address really
// reached a program: xdg-open exits 0 once it has handed it over, and
// non-zero when no program or method takes it ("no method available"). The
// caller waits for that status a short while; an opener still running then
// is running the program it chose (a desktop without its own opener service
// runs the program in the foreground), and a failure it reports later is
// still told to the user.
#include <QString>
#include <QUrl>
#include <functional>

namespace DesktopOpen {

using Opener = std::function<bool(const QString& path)>;

// Opens the file. When no program takes it the user is warned with the
// file's path (the file is there and can be opened by hand); false then.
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

// The desktop's opener program and how long a caller waits for its exit
// status before taking it as running the chosen program. Tests point it at
// a stand-in to see an opener that answers late.
struct OpenerProgram {
  QString program = QStringLiteral("xdg-open");
  int waitMs = 1500;
};
class ScopedOpenerProgram {
 public:
  explicit ScopedOpenerProgram(OpenerProgram program);
  ~ScopedOpenerProgram();
  ScopedOpenerProgram(const ScopedOpenerProgram&) = delete;
  ScopedOpenerProgram& operator=(const ScopedOpenerProgram&) = delete;

 private:
  OpenerProgram m_previous;
};

}  // namespace DesktopOpen
