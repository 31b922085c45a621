#pragma once
// The one application object of a test program that shows widgets
// (offscreen under the tests' settings). Created on first use; a program
// that already made a non-widget application object gets nullptr.
#include <QApplication>

namespace testsupport {

inline QApplication* guiApp() {
  static int argc = 1;
  static char arg0[] = "tests";
  static char* argv[] = {arg0, nullptr};
  static QApplication* a = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return a;
}

}  // namespace testsupport
