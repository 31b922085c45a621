#include "store/ui/TreeHelpers.h"

#include <QTreeWidget>

void FreeTree(QTreeWidget* TV) {
  // Each record is owned by its item's data: deleting the items frees them.
  if (TV) TV->clear();
}
