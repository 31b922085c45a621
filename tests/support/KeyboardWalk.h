#pragma once
// Where the keyboard is, as the user reads it off the window: the focused
// widget's name and, on a label, the link selected in it; and the places a
// key visits when pressed again and again.
#include <QApplication>
#include <QLabel>
#include <string>
#include <vector>

#include "support/KeyPress.h"

namespace testsupport {

inline std::string keyboardAt() {
  QWidget* w = QApplication::focusWidget();
  if (!w) return "(nessuno)";
  std::string s = w->objectName().toStdString();
  if (auto* label = qobject_cast<QLabel*>(w)) s += " [" + label->selectedText().toStdString() + "]";
  return s;
}

// Where the keyboard is now and after each of APresses presses of the key
// on the focused widget.
inline std::vector<std::string> walkKeyboard(int AKey, Qt::KeyboardModifiers AModifiers, size_t APresses) {
  std::vector<std::string> visited{keyboardAt()};
  for (size_t i = 0; i < APresses; ++i) {
    QWidget* focused = QApplication::focusWidget();
    if (!focused) break;
    pressKey(focused, AKey, AModifiers);
    visited.push_back(keyboardAt());
  }
  return visited;
}

}  // namespace testsupport
