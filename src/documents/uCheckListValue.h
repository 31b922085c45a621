#pragma once
// The value of a check-list field: the markup of one `FieldValue` element
// (FieldType "CHKL", FieldName) holding `ITEMS` with one `ITEM` per
// statement, in order: attribute Index (from 0), text "S" when checked and
// "N" when not.
#include <QDomElement>
#include <QList>
#include <QString>
#include <QStringList>

// The stored states ("S", "N", ...) of a check-list value: the texts of the
// children of ITEMS under a FieldValue root, in document order. Empty for
// markup that does not parse, has another root or no ITEMS.
QStringList CheckListStoredStates(const QString& AMarkup);

// The checked state of each of AChoiceCount statements from a stored value.
// States are kept by position: when the statements changed in number since
// the value was stored, the common ones keep their states and new ones
// start unchecked.
QList<bool> CheckListStates(const QString& AMarkup, int AChoiceCount);

// Adds ITEMS with its ITEM children to ANode (nothing for a null node).
void WriteCheckListItems(QDomElement ANode, const QList<bool>& AStates);

// The whole value as markup (no XML declaration).
QString CheckListValueMarkup(const QString& AFieldName, const QList<bool>& AStates);
