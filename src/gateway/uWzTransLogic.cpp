/*
 * Keeps the purchase wizard's choices apart from any window. BuildProcIndex reads INDICE joined
 * with PROC into a flat node list whose Children and FTop hold positions in it. TreeChange, or the
 * current row of the search that ProcFind opens, supplies the procedure that GetProcSelected
 * copies into FProcSelected, FProcCodice and FProcTitolo. CheckTrans then asks the gateway about
 * FProcCodice with FTestVerSelected, which SelectVer sets in test mode, and reads the first row of
 * mmTransAviable. Errors are shown through the data module's ShowWarning rather than thrown.
 */
#include "gateway/uWzTransLogic.h"

#include <QHash>
#include <QSet>
#include <exception>

#include "gateway/GatewayLink.h"
#include "platform/DelphiFormat.h"
#include "platform/db/FbQuery.h"
#include "store/Datamodule.h"
#include "store/Global.h"

// Hides the last four characters: ABCDEFGH gives ABCD****. A shorter token is masked whole, so abc
// gives *** and an empty token stays empty.
QString MaskToken(const QString& AToken) {
  if (AToken.size() < 4) return QString(AToken.size(), u'*');
  return AToken.left(AToken.size() - 4) + QStringLiteral("****");
}

QString IndexProcCaption(const TNodeRecInfo& AInfo) {
  return QStringLiteral("%1 - %2 (Ver. %3 del %4)")
      .arg(AInfo.proc_codice, AInfo.Titolo, AInfo.proc_ver,
           FormatDateTime(QStringLiteral("dd/mm/yyyy"), AInfo.proc_ver_data));
}

// Puts a backslash before each backslash, % and _, so 50%_a becomes 50\%\_a and matches only that
// literal text.
QString EscapeLike(const QString& AText) {
  QString out;
  out.reserve(AText.size());
  for (QChar c : AText) {
    if (c == u'\\' || c == u'%' || c == u'_') out += u'\\';
    out += c;
  }
  return out;
}

TWzTransLogic::TWzTransLogic(Tdm& ADm, IGatewayLink* AGateway) : FDm(ADm), FGateway(AGateway) {}

bool TWzTransLogic::TestMode() const { return AppSettings.User.TestMode; }

void TWzTransLogic::BuildProcIndex() {
  FNodes.clear();
  FTop.clear();
  // The user's own procedures, looked up once.
  QSet<QString> mine;
  // Used only to choose image 2 or 3; when the list is not open every procedure gets image 3.
  if (FDm.mmMieiProcList.isActive()) {
    db::Field* code = FDm.mmMieiProcList.field(QStringLiteral("codice"));
    for (int row = 0; row < FDm.mmMieiProcList.recordCount(); ++row)
      mine.insert(FDm.mmMieiProcList.valueAt(row, code).s);
  }
  // Children by parent, in the index's order.
  QHash<int, std::vector<int>> byParent;
  try {
    db::FbQuery q(FDm.Database);
    // The order by parent, W_ORD and id puts each byParent list in display order already. The left
    // join keeps entries whose procedure is missing from PROC.
    q.setSql(QStringLiteral(
        "select I.*,P.PROC_ID AS P_PROC_ID,P.SYNC AS P_SYNC,P.W_CODICE,P.W_VER_NUM,P.W_VER_DATA from INDICE I\n"
        "left outer join PROC P on(P.W_PROC_ID=I.W_PROC_ID)\n"
        "order by I.W_PARENT_ID,I.W_ORD,I.W_INDICE_ID"));
    q.open();
    while (!q.eof()) {
      TWzIndexNode n;
      TNodeRecInfo& r = n.Info;
      r.Id = q.asInteger(QStringLiteral("W_INDICE_ID"));
      r.ParentId = q.asInteger(QStringLiteral("W_PARENT_ID"));
      r.Titolo = q.asString(QStringLiteral("W_TITOLO"));
      r.ProcID = q.asInteger(QStringLiteral("W_PROC_ID"));
      r.codice_raccolta = q.asString(QStringLiteral("W_CODICE_RACCOLTA"));
      r.proc_codice = q.asString(QStringLiteral("W_PROC_CODICE"));
      r.proc_titolo = q.asString(QStringLiteral("W_PROC_TITOLO"));
      r.proc_ver = q.asString(QStringLiteral("W_VER_NUM"));
      r.proc_ver_data = q.isNull(QStringLiteral("W_VER_DATA")) ? 0 : q.asDateTime(QStringLiteral("W_VER_DATA"));
      // A ProcID of 0 or less marks a heading: captioned by its title, image 1, never selectable.
      if (r.ProcID <= 0) {
        n.Caption = r.Titolo;
        n.Image = 1;
      } else {
        n.Caption = IndexProcCaption(r);
        n.Image = mine.contains(r.proc_codice) ? 2 : 3;
        // Only a procedure that the catalogue offers now can be bought.
        n.Selectable = !q.isNull(QStringLiteral("P_PROC_ID")) && q.asString(QStringLiteral("P_SYNC")) == u"S";
      }
      // Records the node's position in FNodes, not its database id, because Children and FTop hold
      // positions.
      byParent[r.ParentId].push_back(static_cast<int>(FNodes.size()));
      FNodes.push_back(std::move(n));
      q.next();
    }
  } catch (const std::exception&) {
    // On a read error the list is emptied and FTop stays empty, so the tree shows nothing rather
    // than part of the index.
    FNodes.clear();
    FDm.ShowWarning(QStringLiteral("Errore durante la lettura dell'indice dei procedimenti."),
                    QStringLiteral("Attenzione"));
    return;
  }
  // Each entry hangs under its parent once; walking from the top reaches
  // every entry whose chain of parents ends at 0, and no cycle.
  std::vector<bool> placed(FNodes.size(), false);
  std::vector<int> stack;
  // Appends children in their stored order and pushes them for a later visit; placed stops any
  // node from being added twice.
  const auto attach = [&](const std::vector<int>& children, std::vector<int>& into) {
    for (int c : children) {
      if (placed[static_cast<size_t>(c)]) continue;
      placed[static_cast<size_t>(c)] = true;
      into.push_back(c);
      stack.push_back(c);
    }
  };
  attach(byParent.value(0), FTop);
  // The stack changes only the order in which nodes are expanded, not any Children list. Entries
  // whose parents never lead to 0 stay in FNodes but outside the tree.
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    const auto it = byParent.constFind(FNodes[static_cast<size_t>(n)].Info.Id);
    if (it != byParent.constEnd()) attach(it.value(), FNodes[static_cast<size_t>(n)].Children);
  }
}

void TWzTransLogic::TreeChange(int ANode) {
  // Cleared first, so an out-of-range index, the root's -1, a heading or a non-selectable
  // procedure all leave no selection.
  FTreeSelected = 0;
  FTreeCodice.clear();
  FTreeTitolo.clear();
  if (ANode < 0 || ANode >= static_cast<int>(FNodes.size())) return;
  const TWzIndexNode& n = FNodes[static_cast<size_t>(ANode)];
  if (n.Info.ProcID <= 0 || !n.Selectable) return;
  FTreeSelected = n.Info.ProcID;
  FTreeCodice = n.Info.proc_codice;
  FTreeTitolo = n.Info.proc_titolo;
}

bool TWzTransLogic::ProcFind(const QString& ATermine) {
  // Upper-cased to match the UPPER() columns. A blank term drops the LIKE clause and lists every
  // synced procedure in the index.
  const QString term = ATermine.toUpper().trimmed();
  const QString inner = QStringLiteral("SELECT W_PROC_ID,W_CODICE,W_TITOLO,W_VER_NUM,W_VER_DATA FROM PROC");
  const QString like = QStringLiteral(
      "AND (UPPER(W_CODICE) LIKE :W_CODICE ESCAPE '\\' OR UPPER(W_TITOLO) LIKE :W_TITOLO ESCAPE '\\')");
  QStringList sql = {QStringLiteral("SELECT * FROM"), QStringLiteral("("), inner, QStringLiteral("WHERE SYNC='S'")};
  if (!term.isEmpty()) sql << like;
  sql << QStringLiteral("AND W_PROC_ID IN (SELECT W_PROC_ID FROM INDICE WHERE W_PROC_ID>0  GROUP BY W_PROC_ID)");
  // Test mode adds a branch with every synced procedure, indexed or not; the GROUP BY on all
  // columns merges rows that both branches return.
  if (TestMode()) {
    sql << QStringLiteral("UNION ALL") << inner << QStringLiteral("WHERE SYNC='S'");
    if (!term.isEmpty()) sql << like;
  }
  sql << QStringLiteral(") U") << QStringLiteral("GROUP BY W_PROC_ID,W_CODICE,W_TITOLO,W_VER_NUM,W_VER_DATA")
      << QStringLiteral("ORDER BY W_TITOLO");
  db::DbDataSet& ds = FDm.IBqrProcFind;
  try {
    ds.close();
    ds.setSelectSql(sql.join(u'\n'));
    if (!term.isEmpty()) {
      // Example: a_b becomes %A\_B%, a substring match on code or title. Parameters are set only
      // when the LIKE clause is in the SQL.
      const QString pattern = u'%' + EscapeLike(term) + u'%';
      ds.setParamText(QStringLiteral("W_CODICE"), pattern);
      ds.setParamText(QStringLiteral("W_TITOLO"), pattern);
    }
    ds.open();
  } catch (const std::exception&) {
    FDm.ShowWarning(QStringLiteral("Errore durante la ricerca dei procedimenti."), QStringLiteral("Attenzione"));
    return false;
  }
  return true;
}

int TWzTransLogic::GetProcSelected(bool ASearchTab) {
  if (!ASearchTab) {
    FProcSelected = FTreeSelected;
    FProcCodice = FTreeCodice;
    FProcTitolo = FTreeTitolo;
    return FTreeSelected;
  }
  db::DbDataSet& ds = FDm.IBqrProcFind;
  // No usable row returns 0 and leaves FProcSelected and its texts as they were, unlike the tree
  // branch, which always overwrites them.
  if (!ds.isActive() || ds.isEmpty() || ds.eof()) return 0;
  FProcSelected = ds.field(QStringLiteral("W_PROC_ID"))->asInteger();
  FProcCodice = ds.field(QStringLiteral("W_CODICE"))->asString();
  FProcTitolo = ds.field(QStringLiteral("W_TITOLO"))->asString();
  return FProcSelected;
}

TRecTransInfo TWzTransLogic::CheckTrans() {
  TRecTransInfo info;
  // Reset before the call; nothing in this method sets it back to true.
  FTransResult = false;
  if (!FGateway || !FGateway->VGW_CheckTrans(FProcCodice, FTestVerSelected)) {
    const QString msg = FGateway ? FGateway->GetLastMessage() : QString();
    FDm.ShowWarning(msg.isEmpty() ? QStringLiteral("Errore durante la verifica della transazione. Riprovare, se "
                                                   "l'errore persiste contattare l'assistenza tecnica.")
                                  : msg,
                    QStringLiteral("Attenzione"));
    return info;
  }
  db::MemTable& t = FDm.mmTransAviable;
  // An empty answer returns info without Result set and with no warning; only the first package
  // row is read.
  if (!t.isActive() || t.isEmpty()) return info;
  t.first();
  info.token = t.field(QStringLiteral("token"))->asString();
  info.proc_codice = t.field(QStringLiteral("proc_codice"))->asString();
  info.proc_titolo = t.field(QStringLiteral("proc_titolo"))->asString();
  info.vor_codice = t.field(QStringLiteral("vor_codice"))->asString();
  info.vor_titolo = t.field(QStringLiteral("vor_titolo"))->asString();
  info.credito_quantita = t.field(QStringLiteral("quantita"))->asInteger();
  info.credito_residuo = t.field(QStringLiteral("residuo"))->asInteger();
  info.proc_cost = t.field(QStringLiteral("costo"))->asInteger();
  info.decorrenza = t.field(QStringLiteral("decorrenza"))->asDateTime();
  info.scadenza = t.field(QStringLiteral("scadenza"))->asDateTime();
  info.user_name = AppSettings.User.Username;
  info.Result = true;
  return info;
}

int TWzTransLogic::SelectVer(int AProcID, const QString& ATitle) {
  int result = 0;
  // 0 when there is no gateway, the list cannot be fetched, or no chooser is set. The result is
  // always stored, so a failed choice resets FTestVerSelected to 0.
  if (FGateway && FGateway->VGW_GetProcVerList(AProcID) && SelectProcVerList) result = SelectProcVerList(ATitle);
  FTestVerSelected = result;
  return result;
}
