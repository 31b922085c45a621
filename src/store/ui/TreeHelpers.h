#pragma once
// Helpers for tree views whose items own their data records (see
// TREE_DATA_ROLE in store/Global.h).
class QTreeWidget;

// Frees the data record of every item of the tree (items without one are
// skipped), then clears the tree.
void FreeTree(QTreeWidget* TV);
