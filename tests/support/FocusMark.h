#pragma once
// Whether a widget shows the user that the keyboard is on it: its picture
// with the focus, given from the keyboard as Tab gives it, differs plainly
// from its picture without the focus. The widget's window must be shown and
// active.
#include <QApplication>
#include <QImage>
#include <QWidget>

namespace testsupport {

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
  const QImage with = AWidget->grab().toImage();
  if (with.size() != without.size()) return true;
  // A mark the eye can tell apart: a frame in a clearly different colour,
  // covering at least half the widget's outline. A focus frame drawn in a
  // shade close to the button's own colour does not count.
  qsizetype changed = 0;
  for (int y = 0; y < with.height(); ++y)
    for (int x = 0; x < with.width(); ++x) {
      const QRgb a = with.pixel(x, y);
      const QRgb b = without.pixel(x, y);
      const int diff = qMax(qAbs(qRed(a) - qRed(b)), qMax(qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))));
      if (diff >= 80) ++changed;
    }
  return changed >= with.width() + with.height();
}

}  // namespace testsupport
