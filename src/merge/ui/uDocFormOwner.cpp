/*
 * Finds the window that the merge and preview forms open over.
 */
#include "merge/ui/uDocFormOwner.h"

#include <QApplication>

QWidget* DocFormOwner() {
  if (QWidget* modal = QApplication::activeModalWidget())
    if (modal->isVisible()) return modal->window();
  return QApplication::activeWindow();
}
