/*
 * Builds the tree view's items from the node list ReadProcTree gives for the stored parameters,
 * marking produced nodes with the second picture, green text and a bold font. SyncTree clears and
 * refills the whole view on each call, with its signals blocked and painting off. The destructor
 * clears the view the same way if it still exists.
 */
#include "player/ui/uProcTree.h"

#include <QPainter>
#include <QPixmap>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "store/Global.h"

namespace {

// A 16 by 16 rounded badge in the given colour, with a darker outline and white lines at y 5, 8
// and 11.
QIcon dotIcon(const QColor& colour) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(colour.darker(130));
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 2, 2);
  p.setPen(Qt::white);
  for (int y = 5; y <= 11; y += 3) p.drawLine(5, y, 11, y);
  return QIcon(pm);
}

}  // namespace

QList<QIcon> TProcTree::DefaultImages() {
  return {dotIcon(QColor(0x80, 0x80, 0x80)), dotIcon(QColor(0x00, 0x9B, 0x4E))};
}

// Fewer than two pictures fall back to DefaultImages, so index 1 always has a picture.
TProcTree::TProcTree(QObject* AOwner, Tdm& ADm, const TProcParams& AParams, QTreeWidget* ATree,
                     const QList<QIcon>& AImages)
    : QObject(AOwner),
      m_dm(ADm),
      FTree(ATree),
      FImages(AImages.size() >= 2 ? AImages : DefaultImages()),
      FParams(AParams) {}

TProcTree::~TProcTree() {
  if (FTree) {
    const QSignalBlocker block(FTree);
    FTree->clear();
  }
}

int TProcTree::SyncTree() {
  FNodeCount = 0;
  if (!FTree) return 0;
  const QSignalBlocker block(FTree);
  FTree->setUpdatesEnabled(false);
  FTree->clear();
  const std::vector<TProcTreeNode> nodes = ReadProcTree(m_dm, FParams);
  std::vector<QTreeWidgetItem*> items;
  items.reserve(nodes.size());
  for (const TProcTreeNode& n : nodes) {
    // A node's Parent indexes an earlier node, whose item is already in items; a negative Parent
    // makes a top-level item.
    QTreeWidgetItem* item =
        n.Parent < 0 ? new QTreeWidgetItem(FTree.data()) : new QTreeWidgetItem(items[static_cast<size_t>(n.Parent)]);
    // Shown as plain text: a title never turns into markup.
    item->setText(0, n.Title);
    item->setIcon(0, FImages.value(n.Produced ? 1 : 0));
    item->setForeground(0, n.Produced ? QColor(0x00, 0x80, 0x00) : QColor(0x80, 0x80, 0x80));
    if (n.Produced) {
      QFont f = FTree->font();
      f.setBold(true);
      item->setFont(0, f);
    }
    item->setData(0, TREE_DATA_ROLE, n.Info.nodo_id);
    item->setData(0, ProcTreeHtmlRole, n.Html);
    items.push_back(item);
    ++FNodeCount;
  }
  FTree->expandAll();
  // Only a non-empty tree gets a current item, its first top-level one.
  if (FTree->topLevelItemCount() > 0) {
    FTree->setCurrentItem(FTree->topLevelItem(0));
    FTree->scrollToItem(FTree->topLevelItem(0));
  }
  FTree->setUpdatesEnabled(true);
  return FNodeCount;
}
