// The program: the data module first, then the windows, the message loop,
// and at the end the windows in reverse order and the data module last,
// which writes the settings file (see RunProgram).
#include <QApplication>
#include <QStyleFactory>

#include "app/Program.h"

int main(int argc, char** argv) {
  // Before anything else: the signals that end the program are caught from
  // the start, and the database client is told to leave them to us.
  CatchTerminationSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QORP"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  return RunProgram(app);
}
