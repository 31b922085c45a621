// The procedure tree: nodes depth first, siblings by their order number,
// produced nodes marked, titles always shown as text.
#include <gtest/gtest.h>

#include <QTreeWidget>

#include "player/uProcTreeData.h"
#include "player/ui/uProcTree.h"
#include "store/Global.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

// Parent id 0 marks a root. Node 2's title carries markup and an entity so that the tests can
// check HTML escaping.
std::vector<NodeSpec> TreeNodes() {
  return {
      {1, 0, QStringLiteral("Alfa"), QString(), QString(), QByteArray()},
      {2, 0, QStringLiteral("Beta <i>&amp;"), QString(), QString(), QByteArray()},
      {3, 1, QStringLiteral("Gamma"), QString(), QString(), QByteArray()},
      {4, 1, QStringLiteral("Delta"), QString(), QString(), QByteArray()},
      {5, 4, QStringLiteral("Epsilon"), QString(), QString(), QByteArray()},
  };
}

// Sibling order comes from W_ORD, not from id. Roots 1 (ord 2) and 2 (ord 1) give 2 first; under
// node 1, Delta (4, ord 3) comes before Gamma (3, ord 5).
void SetOrders(Tdm& dm) {
  const std::pair<int, int> orders[] = {{1, 2}, {2, 1}, {3, 5}, {4, 3}, {5, 1}};
  for (const auto& [node, ord] : orders)
    Exec(dm, QStringLiteral("UPDATE NODI SET W_ORD=%1 WHERE NODO_ID=%2").arg(ord).arg(node));
  // A node of another purchase of the same version is not part of the tree.
  Exec(dm, QStringLiteral("INSERT INTO NODI (NODO_ID, PARENT_ID, PROC_ID, PROC_VER_ID, W_TRANSACTION_NUM, W_TITOLO, "
                          "W_ORD) VALUES (6, 0, %1, %2, 'T-002', 'Altro', 0)")
               .arg(kProc)
               .arg(kProcVer));
}

TProcParams Params(int instance) {
  TProcParams p;
  p.ProcID = kProc;
  p.ProcVerID = kProcVer;
  p.TransNo = kTrans;
  p.InstanceID = instance;
  return p;
}

// Collects the column-0 text of the direct children only, in view order.
QStringList Titles(const QTreeWidgetItem* parent) {
  QStringList out;
  for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
  return out;
}

}  // namespace

TEST(ProcTree, NodesInOrderWithProducedOnesMarked) {
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), TreeNodes());
  SetOrders(e.dm());
  const int id = e.newInstance();
  e.addIter(4, QStringLiteral("Delta"), dsComplete);

  // Parent is the position of the parent in this vector, with -1 for a root. Node 5's parent is 2
  // because node 4 sits at index 2 in the order 2, 1, 4, 5, 3.
  const std::vector<TProcTreeNode> nodes = ReadProcTree(e.dm(), Params(id));
  struct Expected {
    int id, parent, depth;
    bool produced;
  } expected[] = {{2, -1, 0, false}, {1, -1, 0, false}, {4, 1, 1, true}, {5, 2, 2, false}, {3, 1, 1, false}};
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(nodes[i].Info.nodo_id, expected[i].id) << i;
    EXPECT_EQ(nodes[i].Parent, expected[i].parent) << i;
    EXPECT_EQ(nodes[i].Depth, expected[i].depth) << i;
    EXPECT_EQ(nodes[i].Produced, expected[i].produced) << i;
  }
  // A produced node gets icon index 1, green and bold; others get index 0 and gray. The title is
  // HTML-escaped, so "<" becomes "&lt;" and "&amp;" becomes "&amp;amp;".
  EXPECT_EQ(nodes[2].Html, QStringLiteral("<img src=\"idx: 1\">&nbsp;<font color=\"clGreen\"><b>Delta</b></font>"));
  EXPECT_EQ(nodes[0].Html,
            QStringLiteral("<img src=\"idx: 0\">&nbsp;<font color=\"clGray\">Beta &lt;i&gt;&amp;amp;</font>"));
  // The iteration added for node 4 counts as being in the iteration; node 5, which has none,
  // counts as 0.
  EXPECT_GT(IsNodeInIter(e.dm(), id, 4), 0);
  EXPECT_EQ(IsNodeInIter(e.dm(), id, 5), 0);
  EXPECT_TRUE(e.boxes().boxes().isEmpty());
}

TEST(ProcTree, SyncTreeFillsTheViewAndCounts) {
  GuiApp();
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), TreeNodes());
  SetOrders(e.dm());
  const int id = e.newInstance();
  QTreeWidget view;
  int changes = 0;
  QObject::connect(&view, &QTreeWidget::currentItemChanged, [&] { ++changes; });
  // Constructing the tree fills nothing; the view stays empty until SyncTree.
  TProcTree tree(nullptr, e.dm(), Params(id), &view);
  EXPECT_EQ(view.topLevelItemCount(), 0);  // nothing before the first rebuild
  // SyncTree returns the node count: 5 here, because node 6 belongs to another transaction.
  EXPECT_EQ(tree.SyncTree(), 5);
  EXPECT_EQ(changes, 0);  // the rebuild does not pass for a selection
  ASSERT_EQ(view.topLevelItemCount(), 2);
  QTreeWidgetItem* beta = view.topLevelItem(0);
  QTreeWidgetItem* alfa = view.topLevelItem(1);
  EXPECT_EQ(beta->text(0), QStringLiteral("Beta <i>&amp;"));  // shown as it is written
  EXPECT_EQ(Titles(alfa), (QStringList{QStringLiteral("Delta"), QStringLiteral("Gamma")}));
  EXPECT_EQ(Titles(alfa->child(0)), (QStringList{QStringLiteral("Epsilon")}));
  EXPECT_TRUE(alfa->isExpanded());
  EXPECT_TRUE(alfa->child(0)->isExpanded());
  EXPECT_EQ(view.currentItem(), beta);
  // TREE_DATA_ROLE holds the node id, 4 for Delta, and the font is not bold while no iteration
  // exists.
  EXPECT_EQ(alfa->child(0)->data(0, TREE_DATA_ROLE).toInt(), 4);
  EXPECT_FALSE(alfa->child(0)->font(0).bold());

  // A new iteration: the rebuild marks its node.
  e.addIter(4, QStringLiteral("Delta"), dsDraft);
  // A draft iteration is enough for the rebuild to mark the node as produced, and the count stays
  // 5.
  EXPECT_EQ(tree.SyncTree(), 5);
  QTreeWidgetItem* delta = view.topLevelItem(1)->child(0);
  EXPECT_TRUE(delta->font(0).bold());
  EXPECT_EQ(delta->data(0, TProcTree::ProcTreeHtmlRole).toString(),
            QStringLiteral("<img src=\"idx: 1\">&nbsp;<font color=\"clGreen\"><b>Delta</b></font>"));
}

// With no nodes, the rebuild returns 0 and leaves no current item.
TEST(ProcTree, VersionWithoutNodesGivesAnEmptyTree) {
  GuiApp();
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), {});
  const int id = e.newInstance();
  QTreeWidget view;
  TProcTree tree(nullptr, e.dm(), Params(id), &view);
  EXPECT_EQ(tree.SyncTree(), 0);
  EXPECT_EQ(view.topLevelItemCount(), 0);
  EXPECT_EQ(view.currentItem(), nullptr);
}

// Node 7 is its own parent and node 8 points to a missing node 9. Neither can be reached from a
// root, so only the chain 1, 2, 3 remains, with B at depth 2.
TEST(ProcTree, NodesOutsideTheTreeAreLeftOut) {
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"),
              {{1, 0, QStringLiteral("Radice"), QString(), QString(), QByteArray()},
               {2, 1, QStringLiteral("A"), QString(), QString(), QByteArray()},
               {3, 2, QStringLiteral("B"), QString(), QString(), QByteArray()},
               {7, 7, QStringLiteral("Se stesso"), QString(), QString(), QByteArray()},
               {8, 9, QStringLiteral("Orfano"), QString(), QString(), QByteArray()}});
  const int id = e.newInstance();
  const std::vector<TProcTreeNode> nodes = ReadProcTree(e.dm(), Params(id));
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2].Title, QStringLiteral("B"));
  EXPECT_EQ(nodes[2].Depth, 2);
}
