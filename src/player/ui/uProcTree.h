#pragma once
// Fills a tree view with the node tree of the instance's procedure
// version: nodes produced by the instance in green and bold, the others in
// grey. Each item carries its NODO_ID under TREE_DATA_ROLE and its markup
// under ProcTreeHtmlRole.
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>

#include "player/uProcTreeData.h"

class QTreeWidget;
class Tdm;

class TProcTree : public QObject {
  Q_OBJECT
 public:
  static constexpr int ProcTreeHtmlRole = Qt::UserRole + 1;

  // AImages: picture 0 for nodes not produced, 1 for produced ones (not
  // owned; the tree's own pictures when empty).
  TProcTree(QObject* AOwner, Tdm& ADm, const TProcParams& AParams, QTreeWidget* ATree,
            const QList<QIcon>& AImages = {});
  ~TProcTree() override;

  // Rebuilds the tree; the number of nodes added.
  int SyncTree();
  int NodeCount() const { return FNodeCount; }
  const TProcParams& Params() const { return FParams; }

  // The pictures used when none are given.
  static QList<QIcon> DefaultImages();

 private:
  Tdm& m_dm;
  QPointer<QTreeWidget> FTree;
  QList<QIcon> FImages;
  TProcParams FParams;
  int FNodeCount = 0;
};
