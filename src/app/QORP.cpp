// The program: the data module first, then the windows, the message loop,
// and at the end the windows in reverse order and the data module last,
// which writes the settings file (see RunProgram).
#include <QApplication>
#include <QStyleFactory>

#include <cstdio>

#include "app/Program.h"
#include "platform/QtTranslation.h"
#include "platform/ui/QtMessageBox.h"

int main(int argc, char** argv) {
  // An update cut short in the program's folder is settled before any other
  // step of the program runs; a folder that may hold two releases is never
  // run from.
  QString refusal;
  if (!RecoverInterruptedUpdate(argv, refusal)) {
    if (!DisplayAvailable()) {
      std::fprintf(stderr, "qorp: %s\n", refusal.replace(u'\r', u'\n').toUtf8().constData());
      return 1;
    }
    TApplication app(argc, argv);
    LogShownWindows(app);
    InstallQtMessageBoxes();
    TellStartRefused(refusal);
    return 1;
  }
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
  UseItalianLocale();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  return RunProgram(app);
}
