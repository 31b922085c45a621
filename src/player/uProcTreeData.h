#pragma once
// The node tree of an installed procedure version as the instance window
// shows it: every node, depth first, siblings by their order number, each
// marked as produced when the instance has an iteration for it.
#include <QString>
#include <vector>

class Tdm;

struct TProcParams {
  int ProcID = 0;
  int ProcVerID = 0;
  QString TransNo;
  int InstanceID = 0;
};

// The record each tree node carries.
struct TProcNodeInfo {
  int nodo_id = 0;
};

struct TProcTreeNode {
  TProcNodeInfo Info;
  int Parent = -1;  // index of the parent in the list, -1 for a top node
  int Depth = 0;
  QString Title;  // W_TITOLO as stored
  bool Produced = false;
  // The node's markup; the title is escaped, so it always reads as text.
  QString Html;
};

// The ITER_ID of the instance's iteration for a node, 0 when none; a
// failing lookup warns "Errore durante la chiamata IsNodeInIter." and gives 0.
int IsNodeInIter(Tdm& ADm, int AInstanceID, int ANodeID);

// Every node, parents before their children. A level whose query fails
// ends silently: the nodes read so far stay.
std::vector<TProcTreeNode> ReadProcTree(Tdm& ADm, const TProcParams& AParams);

// The markup of a node.
QString ProcTreeNodeHtml(const QString& ATitle, bool AProduced);
