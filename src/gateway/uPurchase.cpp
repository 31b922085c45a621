#include "gateway/uPurchase.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

#include "platform/MessageBox.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");

// Shows the database-wait cursor for the length of a scope.
class CursorScope {
 public:
  explicit CursorScope(const std::function<void(bool)>& f) : m_f(f) {
    if (m_f) m_f(true);
  }
  ~CursorScope() {
    if (m_f) m_f(false);
  }
  CursorScope(const CursorScope&) = delete;
  CursorScope& operator=(const CursorScope&) = delete;

 private:
  const std::function<void(bool)>& m_f;
};

}  // namespace

bool IsValidProcCode(const QString& ACodice) {
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return re.match(ACodice).hasMatch();
}

TPurchase::TPurchase(Tdm& ADm, IGatewayLink& AGateway) : FDm(ADm), FGateway(AGateway) {
  TempArea = AppSettings.Dir.TempDir;
  Install = [this](const QString& zip, const QString& area, const TContextDataImport& cdi, QString& xml) {
    PackageInstaller installer(FDm);
    return installer.InstallPackage(zip, area, cdi, xml);
  };
  CreateInstance = [this](int proc, int ver, const QString& trans, const QString& xml, const QString& subject) {
    return FDm.VoPlayer ? FDm.VoPlayer->InstanceCreate(proc, ver, trans, xml, subject) : 0;
  };
}

bool TPurchase::VGW_StartTrans(const TWProc& AProc, QString& TransNo, QString& XMLTriggerFields) {
  TransNo.clear();
  XMLTriggerFields.clear();
  FLastMessage.clear();
  if (!IsValidProcCode(AProc.WCodice)) {
    FLastMessage = QStringLiteral(
        "Il codice del procedimento ricevuto dal gateway non \u00E8 valido: il procedimento non pu\u00F2 essere "
        "scaricato.");
    return false;
  }
  // The package lives in a folder of its own, removed on every way out.
  TPackageFolder folder(TempArea);
  if (!folder.IsValid()) return false;

  TransNo = FGateway.VGW_DownloadPackage(folder.ZipFileName(), AProc);
  if (TransNo.isEmpty()) {
    FLastMessage = FGateway.GetLastMessage();
    return false;
  }
  if (QFileInfo(folder.ZipFileName()).size() <= 0) {
    // A number without a package: nothing to hand to the installer.
    TransNo.clear();
    return false;
  }
  if (!CheckTransNoFormat(TransNo)) {
    TransNo.clear();
    FLastMessage = QStringLiteral("Il numero di transazione ricevuto dal gateway non \u00E8 valido.");
    return false;
  }
  TContextDataImport context;
  context.ProdID = AProc.LProcID;
  context.ProcVerID = AProc.LProcVerId;
  context.TransNo = TransNo;
  bool ok = false;
  try {
    ok = Install && Install(folder.ZipFileName(), folder.Path(), context, XMLTriggerFields);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) XMLTriggerFields.clear();
  return ok;
}

TPurchaseResult TPurchase::StartTrans(int WProcID, QString& ATransNo, int AProcVerID) {
  ATransNo.clear();
  FInstanceID = 0;
  FLastMessage.clear();
  CursorScope cursor(WaitCursor);

  db::DbDataSet& proc = FDm.IBttProc;
  TWProc PI;
  try {
    if (!proc.isActive()) proc.open();
    if (proc.isEmpty()) {
      // Without a row there is nothing to store the description into.
      FDm.ShowWarning(QStringLiteral("L'elenco dei procedimenti \u00E8 vuoto: aggiornarlo prima dell'acquisto."),
                      kAttenzione);
      return TPurchaseResult::Failed;
    }
    if (!proc.locate(QStringLiteral("W_PROC_ID"), db::FbValue::int32(WProcID))) return TPurchaseResult::Failed;

    PI = FGateway.VGW_GetProcItem(proc.field(QStringLiteral("W_PROC_ID"))->asInteger(), AProcVerID);
    if (PI.WProcID <= 0) return TPurchaseResult::Failed;
    if (!IsValidProcCode(PI.WCodice)) {
      FDm.ShowWarning(QStringLiteral("Il codice del procedimento ricevuto dal gateway non \u00E8 valido: il "
                                     "procedimento non pu\u00F2 essere scaricato."),
                      kAttenzione);
      return TPurchaseResult::Failed;
    }
    if (AProcVerID > 0) PI.WVerid = AProcVerID;
    PI.LProcID = proc.field(QStringLiteral("PROC_ID"))->asInteger();
  } catch (const std::exception&) {
    return TPurchaseResult::Failed;
  }

  if (!FDm.SyncProc(PI)) return TPurchaseResult::Failed;
  QString subject = PI.WTitolo;
  try {
    subject = proc.field(QStringLiteral("W_TITOLO"))->asString();
  } catch (const std::exception&) {
  }

  QString TransNo, XMLTriggerFields;
  if (!VGW_StartTrans(PI, TransNo, XMLTriggerFields)) {
    FDm.ShowWarning(FLastMessage.isEmpty() ? QStringLiteral("Errore durante il download del file.") : FLastMessage,
                    kAttenzione);
    return TPurchaseResult::Failed;
  }
  ATransNo = TransNo;
  try {
    FInstanceID = CreateInstance ? CreateInstance(PI.LProcID, PI.LProcVerId, TransNo, XMLTriggerFields, subject) : 0;
  } catch (const std::exception&) {
    FInstanceID = 0;
  }
  if (FInstanceID <= 0) {
    FInstanceID = 0;
    return TPurchaseResult::Failed;
  }
  // The package and the instance are committed: a failed confirmation
  // keeps them for the user.
  if (!FGateway.VGW_CommitTrans(TransNo, FInstanceID)) return TPurchaseResult::NotConfirmed;
  return TPurchaseResult::Done;
}
