#include "gateway/uPurchase.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <exception>

#include "platform/IniFile.h"
#include "platform/MessageBox.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

const QString kAttenzione = QStringLiteral("Attenzione");
const QString kUnconfirmed = QStringLiteral("UNCONFIRMED_TRANS");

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
  // keeps them for the user. The purchase is remembered before the
  // confirmation leaves, so that one cut off on its way, or the end of the
  // program meanwhile, leaves it to the next login to confirm.
  RememberUnconfirmedPurchase(FInstanceID, TransNo);
  bool confirmed = false;
  try {
    confirmed = FGateway.VGW_CommitTrans(TransNo, FInstanceID);
  } catch (const std::exception&) {
    confirmed = false;
  }
  if (!confirmed) return TPurchaseResult::NotConfirmed;
  ForgetUnconfirmedPurchase(FInstanceID);
  return TPurchaseResult::Done;
}

// ------------------------------------------------------------ unconfirmed purchases

bool RememberUnconfirmedPurchase(int AIstanceID, const QString& ATransNo) {
  IniFile ini(SettingsFileName());
  ini.setMode(0600);
  return ini.writeString(kUnconfirmed, QString::number(AIstanceID), ATransNo) && ini.save();
}

bool ForgetUnconfirmedPurchase(int AIstanceID) {
  IniFile ini(SettingsFileName());
  const QString key = QString::number(AIstanceID);
  if (!ini.valueExists(kUnconfirmed, key)) return true;
  ini.setMode(0600);
  ini.deleteKey(kUnconfirmed, key);
  if (ini.readSection(kUnconfirmed).isEmpty()) ini.eraseSection(kUnconfirmed);
  return ini.save();
}

namespace {

// The entries of the section, read in one pass; those that are no instance
// id and transaction number (a hand-edited file) go to `unusable`.
QList<QPair<int, QString>> readUnconfirmed(const IniFile& ini, QStringList* unusable = nullptr) {
  QList<QPair<int, QString>> out;
  for (const auto& [key, transNo] : ini.readSectionValues(kUnconfirmed)) {
    bool ok = false;
    const int id = key.toInt(&ok);
    if (ok && id > 0 && key == QString::number(id) && CheckTransNoFormat(transNo))
      out.append(qMakePair(id, transNo));
    else if (unusable)
      *unusable << key;
  }
  return out;
}

// The instance as the user knows it: its number and the first line of its
// subject.
QString instanceName(int id, const QString& subject, const QString& transNo) {
  QString title = subject;
  const qsizetype eol = title.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
  if (eol >= 0) title.truncate(eol);
  title = title.trimmed();
  if (title.size() > 80) title = title.left(80) + QStringLiteral("...");
  const QString detail = title.isEmpty() ? QStringLiteral("transazione %1").arg(transNo)
                                         : QStringLiteral("\"%1\", transazione %2").arg(title, transNo);
  return QStringLiteral("dell'istanza n. %1 (%2)").arg(QString::number(id), detail);
}

// What the database says of an instance that a remembered purchase names.
struct KnownInstance {
  QString transNo;
  QString owner;
};

// Every instance with its transaction number and owner, in one query: one
// look-up per remembered purchase would cost a statement each. Throws when
// the database cannot be read.
QHash<int, KnownInstance> knownInstances(Tdm& ADm) {
  QHash<int, KnownInstance> out;
  db::FbQuery q(ADm.Database);
  q.setSql(QStringLiteral("SELECT ISTANZA_ID, W_TRANSACTION_NUM, W_USER_NAME FROM ISTANZE"));
  q.open();
  while (!q.eof()) {
    out.insert(q.asInteger(QStringLiteral("ISTANZA_ID")),
               KnownInstance{q.asString(QStringLiteral("W_TRANSACTION_NUM")), q.asString(QStringLiteral("W_USER_NAME"))});
    q.next();
  }
  return out;
}

QString instanceSubject(Tdm& ADm, int id) {
  try {
    db::FbQuery q(ADm.Database);
    q.setSql(QStringLiteral("SELECT OGGETTO FROM ISTANZE WHERE ISTANZA_ID=:ID"));
    q.setInt(QStringLiteral("ID"), id);
    q.open();
    return q.eof() ? QString() : q.asString(QStringLiteral("OGGETTO"));
  } catch (const std::exception&) {
    return QString();
  }
}

}  // namespace

QList<QPair<int, QString>> UnconfirmedPurchases() { return readUnconfirmed(IniFile(SettingsFileName())); }

void ConfirmUnconfirmedPurchases(Tdm& ADm, IGatewayLink& AGateway) {
  QStringList forget;
  QList<QPair<int, QString>> pending;
  {
    const IniFile ini(SettingsFileName());
    if (!ini.sectionExists(kUnconfirmed)) return;
    pending = readUnconfirmed(ini, &forget);
  }
  struct Refusal {
    int id;
    QString transNo, reason;
  };
  QList<Refusal> refusals;
  bool readable = true;
  QHash<int, KnownInstance> known;
  if (!pending.isEmpty()) {
    try {
      known = knownInstances(ADm);
    } catch (const std::exception&) {
      readable = false;  // the database cannot tell now: the next login tries again
    }
  }
  for (const auto& [id, transNo] : readable ? pending : QList<QPair<int, QString>>()) {
    const auto it = known.constFind(id);
    // The instance was deleted, or the entry is of another database.
    if (it == known.constEnd() || it->transNo != transNo) {
      forget << QString::number(id);
      continue;
    }
    // The gateway knows the transaction under the user who bought it.
    if (!it->owner.isEmpty() && it->owner.compare(AppSettings.User.Username, Qt::CaseInsensitive) != 0) continue;
    bool confirmed = false;
    try {
      confirmed = AGateway.VGW_CommitTrans(transNo, id);
    } catch (const std::exception&) {
      continue;
    }
    if (confirmed) {
      forget << QString::number(id);
      continue;
    }
    // Only the gateway's own refusal ends the entry. Anything else (no
    // answer, a proxy's or captive portal's page, garbage) says nothing of
    // whether the confirmation arrived: the next login sends it again, and
    // the gateway answers a repeated confirmation as it did the first.
    if (!AGateway.GatewayRefused()) continue;
    forget << QString::number(id);
    refusals.append(Refusal{id, transNo, AGateway.GetLastMessage()});
  }
  if (!forget.isEmpty()) {
    // Read again just before the one write, so that nothing written to the
    // file while the confirmations were on their way is lost.
    IniFile ini(SettingsFileName());
    ini.setMode(0600);
    ini.deleteKeys(kUnconfirmed, forget);
    if (ini.readSection(kUnconfirmed).isEmpty()) ini.eraseSection(kUnconfirmed);
    if (ini.modified()) ini.save();
  }
  // Told once each, after the file no longer holds them.
  for (const Refusal& r : refusals) {
    QString text = QStringLiteral("La conferma dell'acquisto %1 \u00E8 stata rifiutata dal gateway.")
                       .arg(instanceName(r.id, instanceSubject(ADm, r.id), r.transNo));
    if (!r.reason.isEmpty()) text += u'\r' + r.reason;
    ADm.ShowWarning(text, kAttenzione);
  }
}
