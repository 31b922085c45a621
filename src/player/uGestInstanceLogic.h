#pragma once
// What the instance window shows and does, without widgets: the state of
// its eight commands and of its status line for every state of the
// instance, the height rule of its iteration grid, and the handlers of its
// commands on the player and the data module. The window only shows the
// result and calls the handlers.
#include <QColor>
#include <QString>
#include <functional>

#include "documents/uDocConst.h"

class Tdm;
class TVoPlayer;

// One command of the window's command list.
struct TGestCommand {
  bool Enabled = true;
  bool Visible = true;
  QString Caption;
  QString Description;
};

// The facts the commands depend on.
struct TGestInstanceState {
  bool CorruptedData = false;
  bool Finished = false;        // instance state "C" or "F"
  bool HasIterations = false;   // the instance has at least one iteration
  bool HasCurrentIter = false;  // the iteration grid has a current row
  TDocStatus CurrentStatus = dsDraft;
  QString CurrentTitle;  // TITOLO of the current iteration
  bool TestMode = false;
};

struct TGestInstanceView {
  TGestCommand Compila;       // "Procedi alla compilazione"
  TGestCommand PlayRollback;  // "Ripeti la compilazione"
  TGestCommand Export;        // "Esporta dati"
  TGestCommand Import;        // "Importa dati"
  TGestCommand Modifica;      // "Modifica dati documento"
  TGestCommand Preview;       // "Anteprima documento"
  TGestCommand Genera;        // "Crea documento definitivo" / "Visualizza documento definitivo"
  // Markup of the status line; the pictures are "idx:0" (to complete) and
  // "idx:1" (completed).
  QString StatusHtml;
  QColor StatusColor;
  // The iteration grid offers "Imposta come bozza".
  bool DraftMenu = false;
};

// The designed captions and descriptions, before any state applies.
TGestInstanceView DesignedGestInstanceView();
// Every command and the status line for a state.
TGestInstanceView ComputeGestInstanceView(const TGestInstanceState& AState);

// The height of the iteration panel: the saved one when it is at least 1
// and not above 90% of the main panel (rounded to the nearest integer),
// else the designed one.
constexpr int kDesignedPnlIterHeight = 320;
int PnlIterGridHeight(int ASaved, int AMainPanelHeight, int ADesigned = kDesignedPnlIterHeight);

// The window's commands on one instance (the current row of the data
// module's instance dataset, loaded into the player).
class TGestInstanceLogic {
 public:
  TGestInstanceLogic(Tdm& ADm, TVoPlayer& APlayer) : m_dm(ADm), m_player(APlayer) {}

  TGestInstanceState State() const;
  TGestInstanceView View() const { return ComputeGestInstanceView(State()); }

  // "Procedi alla compilazione".
  void CompileWithWizard();
  // Continues the walk when the command is enabled and the current
  // iteration is the instance's newest one; true when it did.
  bool CheckCompileWithWizard();
  // Double click on an iteration row.
  void IterDoubleClick();
  // "Modifica dati documento".
  void ModificaDocumento();
  // "Anteprima documento".
  void AnteprimaDocumento();
  // "Crea documento definitivo" / "Visualizza documento definitivo".
  void GeneraDocumento();
  // "Ripeti la compilazione".
  void RipetiCompilazione();
  // "Esporta dati".
  void EsportaDati();
  // "Importa dati".
  void ImportaDati();
  // "Imposta come bozza" (test mode): the current iteration back to draft,
  // committed.
  void ImpostaComeBozza();
  // Moves the iteration dataset to the iteration produced for a node; false
  // (no move) when there is none.
  bool SelectIterOfNode(int ANodeID);

  // Called in the middle of a command when the iterations changed and the
  // window should show it before the command goes on.
  std::function<void()> OnIterChanged;

 private:
  QString currentTitle() const;
  bool viewDocument(const QString& ATitle);

  Tdm& m_dm;
  TVoPlayer& m_player;
};
