#pragma once
// Opens a file with the desktop's default program for its type, and web or
// mail addresses with the desktop's browser or mail program, through the
// desktop's opener program (xdg-open), given the file's absolute path or the
// address as its one argument, never through a shell command line. Tests
// install their own openers so that nothing is launched.
//
// The window is never held for the opener: it is started and the caller
// goes on at once. Its exit status, whenever it arrives, tells whether the
// file or address reached a program: 0 is handed over; any other status
// (xdg-open's 1 a wrong call, 2 a file that is not there, 3 no program or
// method, 4 the program or method it chose failed), a crash or an opener
// that cannot start means nothing was opened, and the user is warned then.
// A desktop without its own opener service runs the chosen program in the
// foreground, so that answer may come much later; it is the same answer.
#include <QString>
#include <QUrl>
#include <functional>

namespace DesktopOpen {

using Opener = std::function<bool(const QString& path)>;

// Opens the file. False when nothing could be tried (the user has been
// warned with the file's path, so that it can be opened by hand); true once
// the opener has it, whose failure is told to the user when it ends.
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

// Opens a web or mail address, as OpenFile opens a file. When no program
// takes it (no browser installed, say) the user is warned with the address,
// so that it can be copied and opened by hand.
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

// Runs another program in place of the desktop's opener program for the
// lifetime of the object. Tests point it at a stand-in.
class ScopedOpenerProgram {
 public:
  explicit ScopedOpenerProgram(QString program);
  ~ScopedOpenerProgram();
  ScopedOpenerProgram(const ScopedOpenerProgram&) = delete;
  ScopedOpenerProgram& operator=(const ScopedOpenerProgram&) = delete;

 private:
  QString m_previous;
};

// Opener programs started and not ended yet: their answer is still to
// come (tests wait for it).
int RunningOpeners();

}  // namespace DesktopOpen
