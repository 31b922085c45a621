#pragma once
// Whether a widget shows the user that the keyboard is on it: its picture
// with the focus, given from the keyboard as Tab gives it, differs plainly
// from its picture without the focus. The widget's window must be shown and
// active. A walk of a window's Tab order checks every stop so.
#include <QApplication>
#include <QImage>
#include <QStringList>
#include <QWidget>

#include "support/KeyPress.h"

namespace testsupport {

// A difference the eye can tell apart: a frame in a clearly different
// colour, covering at least half the widget's outline. A focus frame drawn
// in a shade close to the widget's own colour does not count.
inline bool plainlyDifferent(const QImage& AWith, const QImage& AWithout) {
  if (AWith.size() != AWithout.size()) return true;
  qsizetype changed = 0;
  for (int y = 0; y < AWith.height(); ++y)
    for (int x = 0; x < AWith.width(); ++x) {
      const QRgb a = AWith.pixel(x, y);
      const QRgb b = AWithout.pixel(x, y);
      const int diff = qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
      if (diff >= 80) ++changed;
    }
  return changed >= AWith.width() + AWith.height();
}

inline bool showsKeyboardFocus(QWidget* AWidget) {
  QWidget* window = AWidget->window();
  QApplication::setActiveWindow(window);
  AWidget->clearFocus();
  QCoreApplication::processEvents();
  const QImage without = AWidget->grab().toImage();
  // The style draws a focus frame only for a focus that came from the keys.
  window->setAttribute(Qt::WA_KeyboardFocusChange);
  AWidget->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  if (!AWidget->hasFocus()) return false;
  return plainlyDifferent(AWidget->grab().toImage(), without);
}

// Whether a widget that has the focus, as the program put it there, shows
// it as it stands: its picture now differs plainly from its picture once
// the focus has gone. The focus is given back afterwards.
inline bool showsItsFocusNow(QWidget* AWidget) {
  if (!AWidget->hasFocus()) return false;
  const QImage with = AWidget->grab().toImage();
  AWidget->clearFocus();
  QCoreApplication::processEvents();
  const QImage without = AWidget->grab().toImage();
  AWidget->setFocus(Qt::OtherFocusReason);
  QCoreApplication::processEvents();
  return plainlyDifferent(with, without);
}

// The stops of a window's Tab order, from AFirst until Tab brings the
// keyboard back to it (at most ALimit presses), each named
// "Class:objectName"; and those among them that do not show their focus.
struct TabWalk {
  QStringList visited;
  QStringList unmarked;
  bool cameBack = false;
};

inline TabWalk walkTabCheckingMarks(QWidget* AFirst, int ALimit = 30) {
  TabWalk walk;
  AFirst->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  for (QWidget* at = QApplication::focusWidget(); at && walk.visited.size() < ALimit;) {
    const QString name = QString::fromLatin1(at->metaObject()->className()) + u':' + at->objectName();
    walk.visited << name;
    if (!showsItsFocusNow(at)) walk.unmarked << name;
    pressKey(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    if (at == AFirst) {
      walk.cameBack = true;
      break;
    }
  }
  return walk;
}

}  // namespace testsupport
