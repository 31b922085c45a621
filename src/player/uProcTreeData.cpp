/*
 * Reads the node tree of a procedure version from NODI and marks each node as produced when the
 * instance has an iteration for it in ITER. ReadProcTree starts buildLevel at parent 0, and
 * buildLevel recurses depth first, with siblings in W_ORD order. Each node is appended before its
 * subtree, so parents come before their children and Parent holds the list index of the parent
 * row. Each node's markup comes from ProcTreeNodeHtml. IsNodeInIter uses the data module's shared
 * IBQ2 statement and closes it before reusing it.
 */
#include "player/uProcTreeData.h"

#include "platform/db/FbQuery.h"
#include "store/Datamodule.h"

namespace {

// The deepest level read: a parent loop stored in the table would
// otherwise never end.
constexpr int kMaxDepth = 64;

// Appends every child of AParentID at depth ADepth, then the children's own levels; AParentIndex
// is the list index given to each child as Parent (-1 for the top level).
void buildLevel(Tdm& ADm, const TProcParams& AParams, int AParentID, int AParentIndex, int ADepth,
                std::vector<TProcTreeNode>& ANodes) {
  // With kMaxDepth at 64, depths 0 to 63 are read; a deeper level is silently dropped.
  if (ADepth >= kMaxDepth) return;
  struct Row {
    int id;
    QString title;
  };
  // The whole level is read into memory and its query closed before any child level opens its own
  // query.
  std::vector<Row> rows;
  try {
    db::FbQuery q(ADm.Database);
    q.setSql(
        QStringLiteral("SELECT * FROM NODI\n"
                       "WHERE PARENT_ID=:PARENT_ID AND PROC_ID=:PROC_ID AND PROC_VER_ID=:PROC_VER_ID AND "
                       "W_TRANSACTION_NUM=:W_TRANSACTION_NUM\n"
                       "ORDER BY W_ORD"));
    q.setInt(QStringLiteral("PARENT_ID"), AParentID);
    q.setInt(QStringLiteral("PROC_ID"), AParams.ProcID);
    q.setInt(QStringLiteral("PROC_VER_ID"), AParams.ProcVerID);
    q.setText(QStringLiteral("W_TRANSACTION_NUM"), AParams.TransNo);
    q.open();
    while (!q.eof()) {
      rows.push_back({q.asInteger(QStringLiteral("NODO_ID")), q.asString(QStringLiteral("W_TITOLO"))});
      q.next();
    }
    q.close();
  } catch (const std::exception&) {
    // Nodes read before the failure are still shown.
  }
  for (const Row& r : rows) {
    TProcTreeNode n;
    n.Info.nodo_id = r.id;
    n.Parent = AParentIndex;
    n.Depth = ADepth;
    n.Title = r.title;
    // IsNodeInIter gives an ITER_ID or 0; a failing lookup warns and counts as not produced.
    n.Produced = IsNodeInIter(ADm, AParams.InstanceID, r.id) > 0;
    n.Html = ProcTreeNodeHtml(r.title, n.Produced);
    ANodes.push_back(n);
    const int index = static_cast<int>(ANodes.size()) - 1;
    // A row that names itself as its parent is listed but not descended into; longer loops stop at
    // kMaxDepth.
    if (r.id != AParentID) buildLevel(ADm, AParams, r.id, index, ADepth + 1, ANodes);
  }
}

}  // namespace

int IsNodeInIter(Tdm& ADm, int AInstanceID, int ANodeID) {
  db::FbQuery& q = ADm.IBQ2;
  try {
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM ITER\nWHERE ISTANZA_ID=:ISTANZA_ID AND NODO_ID=:NODO_ID"));
    q.setInt(QStringLiteral("ISTANZA_ID"), AInstanceID);
    q.setInt(QStringLiteral("NODO_ID"), ANodeID);
    q.open();
    // Only the first matching row is read; no row gives 0.
    const int id = q.eof() ? 0 : q.asInteger(QStringLiteral("ITER_ID"));
    q.close();
    return id;
  } catch (const std::exception&) {
    // The statement is shared, so it is closed even after a failure; an error while closing is
    // ignored so the warning still shows.
    try {
      q.close();
    } catch (const std::exception&) {
    }
    ADm.ShowWarning(QStringLiteral("Errore durante la chiamata IsNodeInIter."), QStringLiteral("Attenzione"));
    return 0;
  }
}

QString ProcTreeNodeHtml(const QString& ATitle, bool AProduced) {
  const QString title = ATitle.toHtmlEscaped();
  if (AProduced)
    return QStringLiteral("<img src=\"idx: 1\">&nbsp;<font color=\"clGreen\"><b>") + title +
           QStringLiteral("</b></font>");
  return QStringLiteral("<img src=\"idx: 0\">&nbsp;<font color=\"clGray\">") + title + QStringLiteral("</font>");
}

std::vector<TProcTreeNode> ReadProcTree(Tdm& ADm, const TProcParams& AParams) {
  std::vector<TProcTreeNode> nodes;
  buildLevel(ADm, AParams, 0, -1, 0, nodes);
  return nodes;
}
