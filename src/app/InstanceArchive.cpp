#include "app/InstanceArchive.h"

#include <exception>

#include "store/Datamodule.h"

bool DeleteCurrentInstance(Tdm& dm) {
  db::DbDataSet& ist = dm.IBttProcInstance;
  if (!ist.isActive() || ist.isEmpty() || ist.state() == db::DataSetState::Insert) return false;
  const QString subject = ist.field(QStringLiteral("OGGETTO"))->asString();
  if (!dm.ShowMessageWarnYesNo(QStringLiteral("Eliminare irreversibilmente l'istanza \r\"%1\"?").arg(subject),
                               QStringLiteral("Attenzione")))
    return false;
  const QString failed = QStringLiteral("Errore durante l'eliminazione dell'istanza.");
  QString message = failed;
  try {
    // Pending work of the session is committed first, so that a rollback
    // below undoes the deletion only.
    ist.checkBrowseMode();
    if (dm.Transaction.InTransaction()) dm.Transaction.CommitRetaining();
    const int id = ist.field(QStringLiteral("ISTANZA_ID"))->asInteger();
    if (dm.DeleteIterIst(id) && dm.DeleteIter(id) && dm.DeleteFieldsIst(id)) {
      ist.deleteRecord();
      dm.Transaction.CommitRetaining();
      return true;
    }
  } catch (const std::exception& e) {
    message = dm.FailureText(failed, e);
  }
  try {
    dm.Transaction.RollbackRetaining();
    ist.refresh();  // show the rows as they are stored again
  } catch (const std::exception&) {
  }
  dm.ShowWarning(message, QStringLiteral("Attenzione"));
  return false;
}
