#pragma once
// A key pressed and released on a widget, as the user's keyboard sends it,
// and the events it started let run.
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace testsupport {

inline void pressKey(QWidget* ATarget, int AKey, Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, AKey, AModifiers);
  QApplication::sendEvent(ATarget, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, AModifiers);
  QApplication::sendEvent(ATarget, &release);
  QCoreApplication::processEvents();
}

}  // namespace testsupport
