#pragma once
// The program's windows, created on the data module in their order: the
// main window, then the login, upgrade and entity-data dialogs (hidden),
// wired to each other; freed in the reverse order.
class Tdm;

class TProgram {
 public:
  // Sets the globals frmMain, dlgUserLogin, dlgDBUpgrade and dlgConf, and
  // creates dm.Conf when the data module has none.
  explicit TProgram(Tdm& dm);
  ~TProgram();
  TProgram(const TProgram&) = delete;
  TProgram& operator=(const TProgram&) = delete;
};

class QObject;
class QEvent;

#include <QApplication>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

// The program's application object. Its last guard: an exception that
// reaches the event loop (from a slot, an event handler, a timer) ends the
// operation that raised it, not the program. The work that operation left
// in the database is rolled back and the user is told what happened, with
// the cause.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// What the guard does with an exception (nullptr: not a std::exception).
void ReportUnexpectedError(const std::exception* AError);

// The program's life after the application object exists: the data module,
// the windows, the message loop, and at the end the windows in reverse
// order and the data module last, which writes the settings file. started
// runs once the main window is shown. Returns the loop's exit code.
int RunProgram(QApplication& app, const std::function<void()>& started = {});

// Ending the program by a signal (SIGTERM or SIGHUP when the desktop session
// ends or the system stops it, SIGINT from a terminal) is the end of work
// without a question: the event loop ends, the main window closes the
// database, the data module writes the settings. CatchTerminationSignals
// runs first thing in main (the handler only writes a byte to a pipe) and
// keeps the database client's own signal shutdown out of the way;
// WatchTerminationSignals acts on the signals once events run.
void CatchTerminationSignals();
void WatchTerminationSignals(QObject* parent);

// When the environment variable QORP_WINDOW_LOG names a file, the object
// name of every top-level window is appended to it, a line each, when the
// window is first shown: how a script or test that starts the program sees
// where it stands when no display can be looked at.
void LogShownWindows(QApplication& app);

// A program update that a kill or a power cut interrupted is finished or
// undone in the program's folder before anything else runs (no database,
// no window, no library of the folder used by anything but this process).
enum class TStartUpdate {
  GoOn,     // nothing was left, or only a work folder: the start goes on
  Restart,  // files were put back or completed: start again from the release now in place
  Refuse,   // the folder may hold a mix of two releases: the program must not start
};
// Settles the update left in folder. Refuse when its journal does not read
// whole or does not match the folder (nothing is changed then), or when a
// file could not be put back; refusal then holds the Italian message,
// which names the folder and what to do.
TStartUpdate SettleUpdateAtStart(const QString& folder, QString& refusal);
// Tells why the start is refused, on stderr (for whoever started the
// program) and in a warning box.
void TellStartRefused(const QString& refusal);
// SettleUpdateAtStart for the folder of the running program. When files
// were put back or completed, the program starts again from the release
// now in place (argv as received), since this process was loaded from the
// mix. False when the start must be refused, with the message in refusal.
bool RecoverInterruptedUpdate(char** argv, QString& refusal);
// True when a window can be shown (a display or a platform is named in
// the environment); without one a refusal is told on stderr only.
bool DisplayAvailable();

// The program takes no arguments of its own but the usual two: "--help"
// prints the usage and "--version" the version, and the program ends
// without a window; both are looked for before the application object
// exists, so they work without a display (true: end now with rc).
bool HandleInfoOptions(int argc, char** argv, int& rc);
// Any argument left after the application object took its own is refused
// with the usage (true: end now with rc 2).
bool RefuseOtherArguments(const QStringList& args, int& rc);
