#pragma once
// What the purchase wizard knows and decides, without a window: the
// procedure index as a tree of records, the selection in the tree or in
// the search, the search itself, the credit check, the version chosen in
// test mode and the texts of the summary. The dialog TdlgWzTrans shows it.
#include <QString>
#include <functional>
#include <vector>

#include "documents/uDocUtils.h"
#include "gateway/uPurchase.h"

class Tdm;
class IGatewayLink;

// One node of the procedure index.
struct TWzIndexNode {
  TNodeRecInfo Info;
  QString Caption;
  int Image = 1;            // 1 heading, 2 one of the user's procedures, 3 any other procedure
  bool Selectable = false;  // a procedure that the catalogue offers now
  std::vector<int> Children;  // indexes into the node list, in order
};

// The image of the index's root.
constexpr int kWzRootImage = 0;
// The root's caption.
inline const char* const kWzRootCaption = "Indice dei procedimenti";

// The token with its last four characters hidden ("*"), every character
// when it has fewer than four.
QString MaskToken(const QString& AToken);
// The caption of a procedure node: "code - title (Ver. n del dd/mm/yyyy)".
QString IndexProcCaption(const TNodeRecInfo& AInfo);
// A text to be found literally by LIKE ... ESCAPE '\'.
QString EscapeLike(const QString& AText);

class TWzTransLogic {
 public:
  TWzTransLogic(Tdm& ADm, IGatewayLink* AGateway);

  // ---- the index (table INDICE with the procedures of PROC)
  // Reads the whole index at once. An entry that names itself or an
  // ancestor as its parent is left out (it would never end).
  void BuildProcIndex();
  const std::vector<TWzIndexNode>& Nodes() const { return FNodes; }
  const std::vector<int>& TopNodes() const { return FTop; }
  // The tree's selection: a node index, or -1 for the root or nothing.
  void TreeChange(int ANode);
  int FTreeSelected = 0;
  QString FTreeCodice, FTreeTitolo;

  // ---- the search (dm.IBqrProcFind); "%" and "_" are found as typed
  bool ProcFind(const QString& ATermine);

  // ---- the procedure to buy: from the tree, or from the search's
  // current row when ASearchTab; its gateway id, 0 when none
  int GetProcSelected(bool ASearchTab);
  int FProcSelected = 0;
  QString FProcCodice, FProcTitolo;
  int FTestVerSelected = 0;

  // ---- the credit check for FProcCodice (the warning on failure)
  TRecTransInfo CheckTrans();
  TRecTransInfo FTRansInfo;

  // ---- test mode: a version of procedure AProcID chosen by the user
  // (0: the current one); sets FTestVerSelected.
  int SelectVer(int AProcID, const QString& ATitle);
  // Shows the version chooser over dm.mmProcVerList: proc_ver_id or 0.
  std::function<int(const QString& ATitle)> SelectProcVerList;

  // ---- the purchase
  std::function<TPurchaseResult(int WProcID, QString& ATransNo, int AProcVerID)> StartTrans;
  TPurchaseResult FTransOutcome = TPurchaseResult::Failed;
  bool FTransResult = false;

  bool TestMode() const;

 private:
  Tdm& FDm;
  IGatewayLink* FGateway;
  std::vector<TWzIndexNode> FNodes;
  std::vector<int> FTop;
};
