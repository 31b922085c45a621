/*
 * Turns a TGestInstanceState snapshot into the enabled, visible and caption settings of the
 * instance window's commands, and runs those commands against the player and the data module.
 * State reads the player, the iteration dataset and the settings; View passes it through
 * ComputeGestInstanceView. Handlers such as CheckCompileWithWizard consult View again, so a
 * command acts only as its button shows. Handlers that change stored state commit with
 * CommitRetaining and, on an exception, call UndoPendingWork before telling the failure.
 */
#include "player/uGestInstanceLogic.h"

#include "platform/MessageBox.h"

#include <cmath>

#include "platform/db/DataSet.h"
#include "player/uInstanceData.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

const QString kInformazioni = QStringLiteral("Informazioni");
const QString kAttenzione = QStringLiteral("Attenzione");
const QString kCompleted = QStringLiteral("Procedimento completato");
// Status line colours: green once completed, orange while still to complete.
const QColor kGreen(132, 187, 132);
const QColor kOrange(241, 114, 14);

bool hasCurrentRow(const db::DataSet& ds) { return ds.isActive() && !ds.isEmpty(); }

}  // namespace

// Only captions and descriptions are set here; every command keeps the TGestCommand defaults,
// enabled and visible.
TGestInstanceView DesignedGestInstanceView() {
  TGestInstanceView v;
  v.Compila = {true, true, QStringLiteral("Procedi alla compilazione"),
               QStringLiteral("Avvia la procedura di compilazione guidata del procedimento")};
  v.PlayRollback = {true, true, QStringLiteral("Ripeti la compilazione"),
                    QStringLiteral("Consente di annullare la compilazione dell'ultimo documento. Sarà possibile "
                                   "avviare nuovamente la compilazione guidata partendo dal penultimo documento "
                                   "compilato.")};
  v.Export = {true, true, QStringLiteral("Esporta dati"),
              QStringLiteral("Esporta i dati del procedimento nel file specificato")};
  v.Import = {true, true, QStringLiteral("Importa dati"),
              QStringLiteral("Importa dati del procedimento da un file specificato")};
  v.Modifica = {true, true, QStringLiteral("Modifica dati documento"),
                QStringLiteral("Modifica documento selezionato")};
  v.Preview = {true, true, QStringLiteral("Anteprima documento"),
               QStringLiteral("Anteprima di stampa del documento selezionato")};
  v.Genera = {true, true, QStringLiteral("Crea documento definitivo"),
              QStringLiteral("Crea il documento a partire dai dati di compilazione")};
  return v;
}

// Three steps in order: the play commands by instance state, then the rollback, then the document
// commands by the current iteration; a later step may override an earlier one.
TGestInstanceView ComputeGestInstanceView(const TGestInstanceState& s) {
  TGestInstanceView v = DesignedGestInstanceView();
  v.DraftMenu = s.TestMode;

  // The play buttons, by the instance's state.
  if (s.CorruptedData) {
    v.Export.Enabled = v.Import.Enabled = v.Compila.Enabled = v.PlayRollback.Enabled = false;
    v.Modifica.Enabled = v.Genera.Enabled = false;
    // With corrupted data Preview is the only command left enabled.
    v.Preview.Enabled = true;
    v.Modifica.Visible = v.Genera.Visible = false;
    v.Compila.Caption = kCompleted;
    v.Compila.Description = QStringLiteral("Procedimento completato: dati corrotti");
    v.StatusHtml = QStringLiteral(
        "<br>&nbsp;<img src=\"idx:1\">&nbsp;Procedimento completato. Alcuni dati risultano essere corrotti");
    v.StatusColor = kGreen;
  } else if (s.Finished) {
    // PlayRollback is decided below; Modifica, Preview and Genera keep their designed enabling.
    v.Export.Enabled = true;
    v.Import.Enabled = v.Compila.Enabled = false;
    v.Compila.Caption = v.Compila.Description = kCompleted;
    v.StatusHtml = QStringLiteral(
        "<br>&nbsp;<img src=\"idx:1\">&nbsp;Procedimento completato. Per annullare l'ultima compilazione fare "
        "clic sul pulsante \"Ripeti la compilazione\"");
    v.StatusColor = kGreen;
  } else {
    // Export only once there are iterations, Import only before: a new instance with no rows can
    // import but not export.
    v.Export.Enabled = s.HasIterations;
    v.Import.Enabled = !s.HasIterations;
    v.Compila.Enabled = true;
    v.StatusHtml = QStringLiteral(
        "<br>&nbsp;<img src=\"idx:0\">&nbsp;Procedimento da completare. Fare clic sul pulsante \"Procedi alla "
        "compilazione\" per attivare la compilazione.");
    v.StatusColor = kOrange;
  }
  // Corrupted data keeps the rollback disabled from above.
  if (!s.CorruptedData) v.PlayRollback.Enabled = s.HasIterations;

  // The document items, by the current iteration.
  if (!s.HasCurrentIter) {
    // With no current row the three document commands are hidden and the view returns with the
    // designed captions.
    v.Modifica.Visible = v.Preview.Visible = v.Genera.Visible = false;
    return v;
  }
  // With corrupted data no document can be edited or produced, whatever
  // row is current.
  v.Genera.Visible = !s.CorruptedData;
  // The descriptions name the current document's TITOLO, empty when there is none.
  v.Modifica.Description = QStringLiteral("Modifica ") + s.CurrentTitle;
  v.Preview.Description = QStringLiteral("Anteprima di ") + s.CurrentTitle;
  // With corrupted data Modifica and Genera stay hidden, and Preview keeps its earlier visibility
  // and caption.
  if (s.CorruptedData) return v;
  // A frozen document can only be viewed: edit and preview are hidden and Genera turns into
  // "Visualizza".
  if (s.CurrentStatus == dsFreeze) {
    v.Modifica.Visible = v.Preview.Visible = false;
    v.Genera.Caption = QStringLiteral("Visualizza documento definitivo");
    v.Genera.Description = QStringLiteral("Visualizza ") + s.CurrentTitle;
  } else {
    v.Modifica.Visible = v.Preview.Visible = true;
    v.Genera.Caption = QStringLiteral("Crea documento definitivo");
    v.Genera.Description = QStringLiteral("Produci ") + s.CurrentTitle;
  }
  return v;
}

int PnlIterGridHeight(int ASaved, int AMainPanelHeight, int ADesigned) {
  // Example: a main panel of 505 gives 454.5, rounded to 455; a saved 300 is kept, while 460 or 0
  // gives the designed height.
  const long limit = std::lround(AMainPanelHeight * 0.9);
  return (ASaved >= 1 && ASaved <= limit) ? ASaved : ADesigned;
}

// ================================================================ handlers

TGestInstanceState TGestInstanceLogic::State() const {
  TGestInstanceState s;
  const db::DataSet& iter = m_dm.IBttInstanceIter;
  s.CorruptedData = m_player.CorruptedData();
  s.Finished = m_player.InstanceIsFinished();
  s.HasIterations = hasCurrentRow(iter);
  // Being at the last row reads as the end of the data too: a row is
  // current whenever there is any.
  s.HasCurrentIter = s.HasIterations;
  // The player is asked for the status only when a row exists; otherwise the state says draft.
  s.CurrentStatus = s.HasCurrentIter ? m_player.IterGetStatus() : dsDraft;
  s.CurrentTitle = currentTitle();
  // Test mode decides only whether the grid offers the draft menu.
  s.TestMode = AppSettings.User.TestMode;
  return s;
}

QString TGestInstanceLogic::currentTitle() const {
  const db::DataSet& iter = m_dm.IBttInstanceIter;
  // Empty when there is no row or the dataset has no TITOLO field.
  if (!hasCurrentRow(iter)) return QString();
  const db::Field* f = iter.findField(QStringLiteral("TITOLO"));
  return f ? f->asString() : QString();
}

void TGestInstanceLogic::CompileWithWizard() {
  if (m_player.CorruptedData()) return;
  // The wizard runs with only its own fields shown, not every iteration field.
  m_player.SetShowAllIterFields(false);
  m_player.InstancePlay();
}

bool TGestInstanceLogic::CheckCompileWithWizard() {
  // Uses View, so the rule is the same one that enables the window's button.
  if (View().Compila.Enabled && m_player.IsLastNodeProduced()) {
    CompileWithWizard();
    return true;
  }
  return false;
}

bool TGestInstanceLogic::viewDocument(const QString& ATitle) {
  // A "No" returns true: declining is not an error, so callers warn only when the editor itself
  // fails.
  if (!m_dm.ShowMessageYesNo(QStringLiteral("Visualizzare il documento \"%1\"?").arg(ATitle), kInformazioni))
    return true;
  return m_player.IterRTFSysEditor();
}

void TGestInstanceLogic::IterDoubleClick() {
  if (!hasCurrentRow(m_dm.IBttInstanceIter)) return;
  // On the newest iteration the wizard resumes instead of editing.
  if (CheckCompileWithWizard()) return;
  if (m_player.IterGetStatus() == dsFreeze) {
    viewDocument(currentTitle());
  } else {
    // Editing from a double click shows every iteration field.
    m_player.SetShowAllIterFields(true);
    m_player.InstanceEditNode();
  }
}

void TGestInstanceLogic::ModificaDocumento() {
  if (!hasCurrentRow(m_dm.IBttInstanceIter)) return;
  if (CheckCompileWithWizard()) return;
  // Frozen documents are never edited; this path leaves the show-all-fields setting as it is.
  if (m_player.IterGetStatus() == dsFreeze) return;
  m_player.InstanceEditNode();
}

void TGestInstanceLogic::AnteprimaDocumento() {
  if (!hasCurrentRow(m_dm.IBttInstanceIter)) return;
  // Preview is offered only for documents not yet frozen.
  if (m_player.IterGetStatus() != dsFreeze) m_player.IterRTFPreview();
}

void TGestInstanceLogic::GeneraDocumento() {
  if (m_player.CorruptedData() || m_player.IterIsEmpty()) return;
  const QString title = currentTitle();
  // A draft gets the warning that its data are incomplete, a complete one a plain question; any
  // other status only shows the document.
  switch (m_player.IterGetStatus()) {
    case dsDraft:
      if (!m_dm.ShowMessageWarnYesNo(
              QStringLiteral("Attenzione i dati del documento \"%1\" non sono completi. Creare comunque il "
                             "documento?")
                  .arg(title),
              kAttenzione))
        return;
      break;
    case dsComplete:
      if (!m_dm.ShowMessageWarnYesNo(QStringLiteral("Creare il documento \"%1\"?").arg(title), kAttenzione)) return;
      break;
    default:
      if (!viewDocument(title))
        m_dm.ShowWarning(QStringLiteral("Errore durante la visualizzazione del file."), kAttenzione);
      return;
  }
  // Counted before the freeze: a higher count afterwards means a box was already shown during it.
  const unsigned long long boxesBefore = MessageBoxService::shownCount();
  if (!m_player.IterRTFFreeze()) {
    // A freeze that told its own failure (the merge, a full disk) is not
    // told a second time.
    if (MessageBoxService::shownCount() == boxesBefore)
      m_dm.ShowWarning(QStringLiteral("Errore durante la creazione del documento."), kAttenzione);
    return;
  }
  // The freeze state is updated and the window told before the viewer opens, so the grid already
  // shows the frozen row.
  m_player.InstanceUpdateFreezeState();
  if (OnIterChanged) OnIterChanged();
  if (!viewDocument(title))
    m_dm.ShowWarning(QStringLiteral("Errore durante la visualizzazione del file."), kAttenzione);
}

void TGestInstanceLogic::RipetiCompilazione() {
  if (m_player.CorruptedData() || m_player.IterIsEmpty()) return;
  // The player decides whether the current document may be undone; otherwise only an explanation
  // is shown.
  if (!m_player.InstanceRollBackEnabled()) {
    m_dm.ShowInfo(QStringLiteral("Funzione non applicabile. Lo stato del documento selezionato non è compatibile "
                                 "con l'operazione richiesta."),
                  kInformazioni);
    return;
  }
  const QString question = QStringLiteral(
                               "Annullando la compilazione sarà possibile avviare nuovamente la procedura guidata di "
                               "compilazione partendo dal penultimo documento compilato.\r") +
                           QStringLiteral("Annullare la compilazione dell'ultimo documento (%1)?").arg(currentTitle());
  if (!m_dm.ShowMessageWarnYesNo(question, kAttenzione)) return;
  int code = 0;
  if (!m_player.InstanceRollBack(code)) {
    const QString text = QStringLiteral("Errore durante l'esecuzione. Operazione annullata.");
    // A stored std::exception is shown with its details; any other kind, or none, falls back to
    // the plain warning.
    if (const std::exception_ptr why = m_player.RollBackFailure()) {
      try {
        std::rethrow_exception(why);
      } catch (const std::exception& e) {
        m_dm.ShowFailure(text, e);
        return;
      } catch (...) {
      }
    }
    m_dm.ShowWarning(text, kAttenzione);
    return;
  }
  try {
    // Committed only when the status change reports true.
    if (m_player.InstanceSetStatusBozza()) m_dm.Transaction.CommitRetaining();
  } catch (const std::exception& e) {
    // The document stays undone; the instance keeps the state it had.
    m_player.UndoPendingWork();
    m_dm.ShowFailure(QStringLiteral("Errore durante il salvataggio dello stato dell'istanza."), e);
  }
}

void TGestInstanceLogic::EsportaDati() {
  // Exporting needs a current instance row.
  if (hasCurrentRow(m_dm.IBttProcInstance))
    EsportaDatiProcedimento(m_dm, m_player, false);
  else
    m_dm.ShowInfo(QStringLiteral("L'iter del procedimento selezionato è vuoto."),
                  QStringLiteral("Operazione annullata"));
}

// Runs without re-initializing the instance and finalizes it once the values are imported.
void TGestInstanceLogic::ImportaDati() { ImportaDatiProcedimento(m_dm, m_player, false, true); }

void TGestInstanceLogic::ImpostaComeBozza() {
  // Available only in test mode and with a current iteration.
  if (!AppSettings.User.TestMode || !hasCurrentRow(m_dm.IBttInstanceIter)) return;
  try {
    if (m_player.IterSetStatus(dsDraft)) m_dm.Transaction.CommitRetaining();
  } catch (const std::exception& e) {
    m_player.UndoPendingWork();
    m_dm.ShowFailure(QStringLiteral("Errore durante il salvataggio dello stato del documento."), e);
  }
}

bool TGestInstanceLogic::SelectIterOfNode(int ANodeID) {
  db::DataSet& iter = m_dm.IBttInstanceIter;
  // Ids below 1 or a closed dataset skip the search; locate reports whether a row was found.
  if (ANodeID <= 0 || !iter.isActive()) return false;
  return iter.locate(QStringLiteral("NODO_ID"), db::FbValue::int32(ANodeID));
}
