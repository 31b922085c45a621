#pragma once
// The busy cursor for the length of a scope, where there is a display (a
// tool or a test without one shows nothing).
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>

class WaitCursor {
 public:
  explicit WaitCursor(Qt::CursorShape shape = Qt::WaitCursor)
      : m_active(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    if (m_active) QGuiApplication::setOverrideCursor(QCursor(shape));
  }
  ~WaitCursor() {
    if (m_active) QGuiApplication::restoreOverrideCursor();
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  bool m_active;
};
