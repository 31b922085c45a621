// The document commands of the instance window: create, view, edit and
// preview a document, with their questions and failure messages, and the
// message at the end of the walk.
#include <gtest/gtest.h>

#include <QLabel>

#include "player/uGestInstanceLogic.h"
#include "player/ui/uGestInstance.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

struct Calls {
  int freeze = 0;
  int view = 0;
  int preview = 0;
};

// Replaces the player's freeze, view and preview hooks with counting stubs. When allowed to
// succeed, the freeze stub sets the current iteration to dsFreeze and commits, so the state the
// command reads afterwards is that of a real freeze. The counts are captured by reference and must
// stay alive while the hooks can run.
void Hook(TVoPlayer& p, Calls& calls, bool freezeOk, bool viewOk) {
  p.OnIterRTFFreeze = [&calls, freezeOk](TVoPlayer& player) {
    ++calls.freeze;
    // A failed freeze returns before the status change, so the iteration keeps its earlier state.
    if (!freezeOk) return false;
    player.IterSetStatus(dsFreeze);
    player.DataModule().Transaction.CommitRetaining();
    return true;
  };
  p.OnIterRTFSysEditor = [&calls, viewOk](TVoPlayer&) {
    ++calls.view;
    return viewOk;
  };
  p.OnIterRTFPreview = [&calls](TVoPlayer&) { ++calls.preview; };
}

// One expected message box: each case compares the recorded boxes on these three fields.
struct BoxX {
  QString text;
  QString caption;
  MsgIcon icon;
};

// The title carries quotes of its own, and the expected texts show them kept unchanged inside the
// outer quotes, giving "Verbale "finale"".
const QString kTitle = QStringLiteral("Verbale \"finale\"");
const BoxX kAskDraft{QStringLiteral("Attenzione i dati del documento \"Verbale \"finale\"\" non sono completi. "
                                    "Creare comunque il documento?"),
                     QStringLiteral("Attenzione"), MsgIcon::Warning};
const BoxX kAskCreate{QStringLiteral("Creare il documento \"Verbale \"finale\"\"?"), QStringLiteral("Attenzione"),
                      MsgIcon::Warning};
const BoxX kAskView{QStringLiteral("Visualizzare il documento \"Verbale \"finale\"\"?"), QStringLiteral("Informazioni"),
                    MsgIcon::Information};
const BoxX kViewFailed{QStringLiteral("Errore durante la visualizzazione del file."), QStringLiteral("Attenzione"),
                       MsgIcon::Warning};
const BoxX kCreateFailed{QStringLiteral("Errore durante la creazione del documento."), QStringLiteral("Attenzione"),
                         MsgIcon::Warning};

}  // namespace

// Each row gives the state of the only iteration, the answers to the questions in order, and
// whether freeze and view succeed. It then lists the boxes expected, the hook calls and the
// instance state afterwards. For example, a draft answered No is neither frozen nor viewed and
// stays "C".
TEST(GestInstanceCommands, CreateOrViewTheFinalDocument) {
  struct Case {
    TDocStatus status;
    std::vector<MsgButton> answers;
    bool freezeOk, viewOk;
    std::vector<BoxX> boxes;
    int freezes, views;
    QString stato;  // the instance's state afterwards
  } cases[] = {
      {dsDraft, {MsgButton::No}, true, true, {kAskDraft}, 0, 0, QStringLiteral("C")},
      {dsDraft, {MsgButton::Yes, MsgButton::No}, true, true, {kAskDraft, kAskView}, 1, 0, QStringLiteral("F")},
      {dsComplete,
       {MsgButton::Yes, MsgButton::Yes},
       true,
       false,
       {kAskCreate, kAskView, kViewFailed},
       1,
       1,
       QStringLiteral("F")},
      {dsComplete, {MsgButton::Yes, MsgButton::Yes}, true, true, {kAskCreate, kAskView}, 1, 1, QStringLiteral("F")},
      {dsComplete, {MsgButton::Yes}, false, true, {kAskCreate, kCreateFailed}, 1, 0, QStringLiteral("C")},
      {dsFreeze, {MsgButton::Yes}, true, true, {kAskView}, 0, 1, QStringLiteral("C")},
      {dsFreeze, {MsgButton::Yes}, true, false, {kAskView, kViewFailed}, 0, 1, QStringLiteral("C")},
      {dsFreeze, {MsgButton::No}, true, false, {kAskView}, 0, 0, QStringLiteral("C")},
  };
  // Only labels failure messages with the row that produced them.
  int row = 0;
  for (const Case& c : cases) {
    WindowEnv e;
    const int id = e.newInstance();
    e.addIter(101, kTitle, c.status);
    // The instance starts completed ("C"), so the rows show that only a successful freeze moves it
    // to "F". The row whose freeze fails and the frozen rows, which only view, keep "C".
    e.player.InstanceSetStatusCompletato();
    e.dm().Transaction.CommitRetaining();
    Calls calls;
    Hook(e.player, calls, c.freezeOk, c.viewOk);
    for (MsgButton b : c.answers) e.boxes().answer(b);
    TGestInstanceLogic logic(e.dm(), e.player);
    int changed = 0;
    logic.OnIterChanged = [&] { ++changed; };
    logic.GeneraDocumento();
    const auto& boxes = e.boxes().boxes();
    // ASSERT stops on a count mismatch, because the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(boxes.size(), static_cast<int>(c.boxes.size())) << "row " << row;
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(boxes[int(i)].text, c.boxes[i].text) << "row " << row;
      EXPECT_EQ(boxes[int(i)].caption, c.boxes[i].caption) << "row " << row;
      EXPECT_EQ(boxes[int(i)].icon, c.boxes[i].icon) << "row " << row;
      // Every yes/no question must default to No.
      if (boxes[int(i)].buttons == MsgButtonSet::YesNo) {
        EXPECT_EQ(boxes[int(i)].defaultButton, MsgButton::No) << "row " << row;
      }
    }
    EXPECT_EQ(calls.freeze, c.freezes) << "row " << row;
    EXPECT_EQ(calls.view, c.views) << "row " << row;
    // OnIterChanged fires once only when a freeze ran and succeeded. The row whose freeze fails
    // has one freeze call and no change.
    EXPECT_EQ(changed, c.freezes > 0 && c.freezeOk ? 1 : 0) << "row " << row;
    // Commits whatever the command left pending, so the STATO read below is the state that would
    // persist.
    e.dm().Transaction.CommitRetaining();
    EXPECT_EQ(e.instanceText(id, "STATO").trimmed(), c.stato) << "row " << row;
    ++row;
  }
}

// On an instance with no iterations, every document command must do nothing: no box, no hook call
// and no form.
TEST(GestInstanceCommands, NothingToCreateWithoutIterations) {
  WindowEnv e;
  e.newInstance();
  Calls calls;
  Hook(e.player, calls, true, true);
  TGestInstanceLogic logic(e.dm(), e.player);
  logic.GeneraDocumento();
  logic.AnteprimaDocumento();
  logic.ModificaDocumento();
  logic.RipetiCompilazione();
  logic.IterDoubleClick();
  EXPECT_TRUE(e.boxes().boxes().isEmpty());
  EXPECT_EQ(calls.freeze + calls.view + calls.preview, 0);
  EXPECT_TRUE(e.script.forms.empty());
}

// The first iteration is frozen and the second complete. The current row of IBttInstanceIter picks
// which one each command acts on.
TEST(GestInstanceCommands, PreviewEditAndViewByStatus) {
  WindowEnv e;
  e.newInstance();
  e.addIter(101, QStringLiteral("Domanda"), dsFreeze);
  e.addIter(102, QStringLiteral("Istruttoria"), dsComplete);
  Calls calls;
  Hook(e.player, calls, true, true);
  TGestInstanceLogic logic(e.dm(), e.player);

  // The frozen one: no preview, no edit; a double click offers to view it.
  e.dm().IBttInstanceIter.first();
  logic.AnteprimaDocumento();
  logic.ModificaDocumento();
  EXPECT_EQ(calls.preview, 0);
  EXPECT_TRUE(e.script.forms.empty());
  e.boxes().answer(MsgButton::Yes);
  logic.IterDoubleClick();
  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text, QStringLiteral("Visualizzare il documento \"Domanda\"?"));
  EXPECT_EQ(e.boxes().boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(calls.view, 1);

  // The newest one, complete: the preview runs; editing goes on with the walk.
  e.dm().IBttInstanceIter.last();
  logic.AnteprimaDocumento();
  EXPECT_EQ(calls.preview, 1);
  // Scripted answer for the form that editing opens: result 8 with status dsDraft.
  Answer keep;
  keep.result = 8;
  keep.status = dsDraft;
  e.script.answers.push_back(keep);
  // Set beforehand so the test can check that editing clears the flag.
  e.player.SetShowAllIterFields(true);
  logic.ModificaDocumento();
  ASSERT_EQ(e.script.documents().size(), 1u);
  // Editing the complete last iteration carries the walk on to its next node, so the form shown is
  // Verbale, not Istruttoria again.
  EXPECT_EQ(e.script.documents()[0]->title, QStringLiteral("Verbale"));  // the next node of the walk
  EXPECT_FALSE(e.player.ShowAllIterFields());
}

// Shows the real window, so a QApplication must exist first. The procedure has a single node, so
// one scripted answer reaches the end of the walk.
TEST(GestInstanceCommands, EndOfTheWalkIsTold) {
  GuiApp();
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"),
              {{101, 0, QStringLiteral("Domanda"), QString(), QString(),
                DocXml(QStringLiteral("Domanda"), {{QStringLiteral("NOME")}})}});
  e.newInstance();
  TfrmGestInstance w(e.dm(), e.player);
  w.show();
  e.script.answers.push_back(Answer());
  w.CompileWithWizard();
  ASSERT_FALSE(e.boxes().boxes().isEmpty());
  EXPECT_EQ(e.boxes().boxes().back().text, QStringLiteral("Compilazione del procedimento completata."));
  EXPECT_EQ(e.boxes().boxes().back().caption, QStringLiteral("Informazioni"));
  // At the end of the walk the compile item is disabled and relabelled, the info text points to
  // repeating the compilation, and rollback becomes available.
  EXPECT_FALSE(w.lbiCompila->isEnabled());
  EXPECT_EQ(w.lbiCompila->Caption(), QStringLiteral("Procedimento completato"));
  EXPECT_TRUE(w.lbInfoCompilazione->text().contains(QStringLiteral("Ripeti la compilazione")));
  EXPECT_TRUE(w.lbiPlayRollback->isEnabled());
}
