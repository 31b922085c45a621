// The program: the data module first, then the windows, the message loop,
// and at the end the windows in reverse order and the data module last,
// which writes the settings file (see RunProgram).
#include <QApplication>
#include <QStyleFactory>

#include "app/Program.h"
#include "platform/QtTranslation.h"

int main(int argc, char** argv) {
  // An update cut short in the program's folder is settled before any other
  // step of the program runs.
  RecoverInterruptedUpdate(argv);
  int rc = 0;
  if (HandleInfoOptions(argc, argv, rc)) return rc;
  // Before anything else: the signals that end the program are caught from
  // the start, and the database client is told to leave them to us.
  CatchTerminationSignals();
  TApplication app(argc, argv);
  if (RefuseOtherArguments(QCoreApplication::arguments(), rc)) return rc;
  LogShownWindows(app);
  QApplication::setApplicationName(QStringLiteral("QORP"));
  InstallQtItalianTranslation(app);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  return RunProgram(app);
}
