// The instance window: its commands and status line for every state of the
// instance, the height rule of the iteration grid, the pager, and the
// commands that change the instance (undo, draft in test mode, the walk).
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include "player/uGestInstanceLogic.h"
#include "player/ui/uGestInstance.h"
#include "player/ui/uProcTree.h"
#include "support/FocusMark.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

const QString kDraftStatus = QStringLiteral(
    "<br>&nbsp;<img src=\"idx:0\">&nbsp;Procedimento da completare. Fare clic sul pulsante \"Procedi alla "
    "compilazione\" per attivare la compilazione.");
const QString kFinishedStatus = QStringLiteral(
    "<br>&nbsp;<img src=\"idx:1\">&nbsp;Procedimento completato. Per annullare l'ultima compilazione fare clic sul "
    "pulsante \"Ripeti la compilazione\"");
const QString kCorruptedStatus =
    QStringLiteral("<br>&nbsp;<img src=\"idx:1\">&nbsp;Procedimento completato. Alcuni dati risultano essere corrotti");
const QColor kGreen(132, 187, 132);
const QColor kOrange(241, 114, 14);

// Expected state of one command: enabled, visible, caption, description.
struct Cmd {
  bool enabled;
  bool visible;
  QString caption;
  QString description;
};

void ExpectCmd(const TGestCommand& c, const Cmd& x, const char* what, int row) {
  EXPECT_EQ(c.Enabled, x.enabled) << what << " row " << row;
  EXPECT_EQ(c.Visible, x.visible) << what << " row " << row;
  EXPECT_EQ(c.Caption, x.caption) << what << " row " << row;
  EXPECT_EQ(c.Description, x.description) << what << " row " << row;
}

const QString kCompila = QStringLiteral("Procedi alla compilazione");
const QString kCompilaDescr = QStringLiteral("Avvia la procedura di compilazione guidata del procedimento");
const QString kCompleted = QStringLiteral("Procedimento completato");
const QString kModifica = QStringLiteral("Modifica dati documento");
const QString kModificaDescr = QStringLiteral("Modifica documento selezionato");
const QString kPreview = QStringLiteral("Anteprima documento");
const QString kPreviewDescr = QStringLiteral("Anteprima di stampa del documento selezionato");
const QString kGenera = QStringLiteral("Crea documento definitivo");
const QString kGeneraDescr = QStringLiteral("Crea il documento a partire dai dati di compilazione");
const QString kRollbackDescr = QStringLiteral(
    "Consente di annullare la compilazione dell'ultimo documento. Sarà possibile avviare nuovamente la compilazione "
    "guidata partendo dal penultimo documento compilato.");

}  // namespace

TEST(GestInstanceView, CommandsAndStatusLineForEveryState) {
  const QString t = QStringLiteral("Domanda <b>");
  struct Row {
    TGestInstanceState state;
    Cmd compila, rollback, exp, imp, modifica, preview, genera;
    QString status;
    QColor colour;
  } rows[] = {
      // No iterations yet.
      {{false, false, false, false, dsDraft, QString(), false},
       {true, true, kCompila, kCompilaDescr},
       {false, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {false, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {true, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {true, false, kModifica, kModificaDescr},
       {true, false, kPreview, kPreviewDescr},
       {true, false, kGenera, kGeneraDescr},
       kDraftStatus,
       kOrange},
      // Draft with a draft document current.
      {{false, false, true, true, dsDraft, t, false},
       {true, true, kCompila, kCompilaDescr},
       {true, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {true, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {false, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {true, true, kModifica, QStringLiteral("Modifica ") + t},
       {true, true, kPreview, QStringLiteral("Anteprima di ") + t},
       {true, true, kGenera, QStringLiteral("Produci ") + t},
       kDraftStatus,
       kOrange},
      // Completed, the current document complete.
      {{false, true, true, true, dsComplete, t, false},
       {false, true, kCompleted, kCompleted},
       {true, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {true, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {false, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {true, true, kModifica, QStringLiteral("Modifica ") + t},
       {true, true, kPreview, QStringLiteral("Anteprima di ") + t},
       {true, true, kGenera, QStringLiteral("Produci ") + t},
       kFinishedStatus,
       kGreen},
      // Frozen, the current document frozen.
      {{false, true, true, true, dsFreeze, t, true},
       {false, true, kCompleted, kCompleted},
       {true, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {true, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {false, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {true, false, kModifica, QStringLiteral("Modifica ") + t},
       {true, false, kPreview, QStringLiteral("Anteprima di ") + t},
       {true, true, QStringLiteral("Visualizza documento definitivo"), QStringLiteral("Visualizza ") + t},
       kFinishedStatus,
       kGreen},
      // Corrupted data: only the preview stays; the document items stay
      // hidden whatever row is current.
      {{true, false, true, true, dsComplete, t, false},
       {false, true, kCompleted, QStringLiteral("Procedimento completato: dati corrotti")},
       {false, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {false, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {false, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {false, false, kModifica, QStringLiteral("Modifica ") + t},
       {true, true, kPreview, QStringLiteral("Anteprima di ") + t},
       {false, false, kGenera, kGeneraDescr},
       kCorruptedStatus,
       kGreen},
      // Corrupted without a current row.
      {{true, false, false, false, dsDraft, QString(), false},
       {false, true, kCompleted, QStringLiteral("Procedimento completato: dati corrotti")},
       {false, true, QStringLiteral("Ripeti la compilazione"), kRollbackDescr},
       {false, true, QStringLiteral("Esporta dati"),
        QStringLiteral("Esporta i dati del procedimento nel file specificato")},
       {false, true, QStringLiteral("Importa dati"),
        QStringLiteral("Importa dati del procedimento da un file specificato")},
       {false, false, kModifica, kModificaDescr},
       {true, false, kPreview, kPreviewDescr},
       {false, false, kGenera, kGeneraDescr},
       kCorruptedStatus,
       kGreen},
  };
  int i = 0;
  for (const Row& r : rows) {
    const TGestInstanceView v = ComputeGestInstanceView(r.state);
    ExpectCmd(v.Compila, r.compila, "compila", i);
    ExpectCmd(v.PlayRollback, r.rollback, "rollback", i);
    ExpectCmd(v.Export, r.exp, "export", i);
    ExpectCmd(v.Import, r.imp, "import", i);
    ExpectCmd(v.Modifica, r.modifica, "modifica", i);
    ExpectCmd(v.Preview, r.preview, "preview", i);
    ExpectCmd(v.Genera, r.genera, "genera", i);
    EXPECT_EQ(v.StatusHtml, r.status) << i;
    EXPECT_EQ(v.StatusColor, r.colour) << i;
    EXPECT_EQ(v.DraftMenu, r.state.TestMode) << i;
    ++i;
  }
}

TEST(GestInstanceView, IterationPanelHeight) {
  struct Case {
    int saved, main, expected;
  } cases[] = {
      {0, 1000, 320},    // never saved
      {-4, 1000, 320},   // nonsense
      {1, 1000, 1},      // the smallest kept
      {900, 1000, 900},  // exactly 90%
      {901, 1000, 320},  // above 90%
      {500, 555, 500},   // 499.5 rounds to 500
      {500, 554, 320},   // 498.6 rounds to 499
      {200, 0, 320},     // no room at all
  };
  for (const Case& c : cases) EXPECT_EQ(PnlIterGridHeight(c.saved, c.main), c.expected) << c.saved << "/" << c.main;
}

// --------------------------------------------------------------- the window

namespace {

// A document of the instance: its node, title and state.
struct Doc {
  int node;
  QString title;
  TDocStatus status;
};

// The window tests: the procedure of three chained nodes installed, a new
// instance holding the given documents, the window opened on it.
class GestInstanceWindow : public ::testing::Test {
 protected:
  // Creates the instance, makes it current and loads it into the player;
  // the iterations' ids go to iters.
  int NewInstance(const std::vector<Doc>& docs = {}, const QString& subject = QStringLiteral("Pratica di prova")) {
    const int id = e.newInstance(subject);
    for (const Doc& d : docs) iters.push_back(e.addIter(d.node, d.title, d.status));
    return id;
  }
  // The instance window on the current instance, shown; a window opened
  // earlier is closed first.
  TfrmGestInstance& Open() {
    window.reset();
    window = std::make_unique<TfrmGestInstance>(e.dm(), e.player);
    window->show();
    return *window;
  }

  struct App {
    App() { GuiApp(); }
  } app;
  WindowEnv e;
  std::vector<int> iters;
  std::unique_ptr<TfrmGestInstance> window;
};

}  // namespace

TEST_F(GestInstanceWindow, NewInstanceShowsTheDraftCommandsAndHidesTheAttachmentsTab) {
  NewInstance({}, QString(200, u'x'));
  TfrmGestInstance& w = Open();
  EXPECT_EQ(w.windowTitle(), QString(128, u'x'));
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(w.lbiCompila->isEnabled());
  EXPECT_TRUE(w.lbiImport->isEnabled());
  EXPECT_FALSE(w.lbiExport->isEnabled());
  EXPECT_FALSE(w.lbiPlayRollback->isEnabled());
  EXPECT_TRUE(w.lbiModifica->isHidden());
  EXPECT_TRUE(w.lbiPreview->isHidden());
  EXPECT_TRUE(w.lbiGenera->isHidden());
  EXPECT_EQ(w.lbiModifica->Caption(), QStringLiteral("Modifica dati documento"));
  EXPECT_EQ(w.lbiCompila->Description(), kCompilaDescr);
  EXPECT_TRUE(w.lbInfoCompilazione->text().contains(QStringLiteral("Procedimento da completare.")));
  EXPECT_EQ(w.lbInfoCompilazione->palette().color(QPalette::Window), kOrange);
  EXPECT_TRUE(w.HasProcTree);
  EXPECT_FALSE(w.HasProcAttach);
  EXPECT_FALSE(w.pnlPager->isHidden());
  EXPECT_FALSE(w.pgProc->isTabVisible(1));
  EXPECT_EQ(w.pgProc->currentIndex(), 0);
  EXPECT_EQ(w.pt->topLevelItemCount(), 1);
  EXPECT_EQ(w.pmIter, nullptr);  // not in test mode
}

// Other procedures than the fixture's: without nodes, with an attachment.
TEST(GestInstancePager, HiddenWithoutNodesOrAttachmentsAndTabShownWithAttachments) {
  GuiApp();
  {
    WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), {});
    e.newInstance();
    TfrmGestInstance w(e.dm(), e.player);
    EXPECT_FALSE(w.HasProcTree);
    EXPECT_FALSE(w.HasProcAttach);
    EXPECT_TRUE(w.pnlPager->isHidden());
  }
  {
    WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), {});
    e.addAttachment(1, QStringLiteral("modulo.pdf"), QByteArray("%PDF-1.4"));
    e.newInstance();
    TfrmGestInstance w(e.dm(), e.player);
    EXPECT_TRUE(w.HasProcAttach);
    EXPECT_FALSE(w.pnlPager->isHidden());
    EXPECT_TRUE(w.pgProc->isTabVisible(1));
    EXPECT_EQ(w.DBGridEh1->model()->rowCount(), 1);
  }
}

TEST_F(GestInstanceWindow, GridHeightIsSavedAndTheRuleApplied) {
  NewInstance();
  AppSettings.HPnlIterGrid = 100000;  // far more than the window has
  {
    TfrmGestInstance& w = Open();
    EXPECT_EQ(w.PnlIterHeight(), 320);
    w.close();
    EXPECT_EQ(AppSettings.HPnlIterGrid, w.pnlIter->height());
  }
  window.reset();  // freed before the next setting, which it would save over
  AppSettings.HPnlIterGrid = 50;
  {
    TfrmGestInstance& w = Open();
    EXPECT_EQ(w.PnlIterHeight(), 50);
  }
}

TEST_F(GestInstanceWindow, ScrollingUpdatesTheDocumentItems) {
  NewInstance({{101, QStringLiteral("Domanda"), dsFreeze}, {102, QStringLiteral("Istruttoria"), dsDraft}});
  TfrmGestInstance& w = Open();
  e.dm().IBttInstanceIter.first();
  EXPECT_TRUE(w.lbiModifica->isHidden());
  EXPECT_TRUE(w.lbiPreview->isHidden());
  EXPECT_EQ(w.lbiGenera->Caption(), QStringLiteral("Visualizza documento definitivo"));
  EXPECT_EQ(w.lbiGenera->Description(), QStringLiteral("Visualizza Domanda"));
  e.dm().IBttInstanceIter.last();
  EXPECT_FALSE(w.lbiModifica->isHidden());
  EXPECT_EQ(w.lbiModifica->Description(), QStringLiteral("Modifica Istruttoria"));
  EXPECT_EQ(w.lbiPreview->Description(), QStringLiteral("Anteprima di Istruttoria"));
  EXPECT_EQ(w.lbiGenera->Caption(), kGenera);
  EXPECT_EQ(w.lbiGenera->Description(), QStringLiteral("Produci Istruttoria"));

  // Selecting a produced node moves the grid; one not produced leaves it.
  QTreeWidgetItem* domanda = w.pt->topLevelItem(0);
  QTreeWidgetItem* verbale = domanda->child(0)->child(0);
  w.pt->setCurrentItem(verbale);
  EXPECT_EQ(e.dm().IBttInstanceIter.field(QStringLiteral("NODO_ID"))->asInteger(), 102);
  w.pt->setCurrentItem(domanda);
  EXPECT_EQ(e.dm().IBttInstanceIter.field(QStringLiteral("NODO_ID"))->asInteger(), 101);
  EXPECT_TRUE(w.lbiModifica->isHidden());
}

TEST_F(GestInstanceWindow, CorruptedDataKeepsDocumentItemsHiddenAfterEveryScroll) {
  const int id =
      NewInstance({{101, QStringLiteral("Domanda"), dsComplete}, {102, QStringLiteral("Istruttoria"), dsComplete}});
  // The instance points at an iteration that is not there.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=999 WHERE ISTANZA_ID=%1").arg(id));
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  e.player.InstanceInitialize(true);
  ASSERT_TRUE(e.player.CorruptedData());
  TfrmGestInstance& w = Open();
  for (int step = 0; step < 3; ++step) {
    if (step == 1) e.dm().IBttInstanceIter.first();
    if (step == 2) e.dm().IBttInstanceIter.next();
    EXPECT_TRUE(w.lbiModifica->isHidden()) << step;
    EXPECT_TRUE(w.lbiGenera->isHidden()) << step;
    EXPECT_FALSE(w.lbiPreview->isHidden()) << step;
    EXPECT_TRUE(w.lbiPreview->isEnabled()) << step;
    EXPECT_FALSE(w.lbiCompila->isEnabled()) << step;
    EXPECT_EQ(w.lbiCompila->Caption(), kCompleted);
  }
  EXPECT_EQ(w.lbInfoCompilazione->palette().color(QPalette::Window), kGreen);
  // The commands do nothing.
  w.RipetiCompilazione();
  w.GeneraDocumento();
  EXPECT_TRUE(e.boxes().boxes().isEmpty());
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);
}

TEST_F(GestInstanceWindow, UndoOfACompleteLastDocument) {
  const int id =
      NewInstance({{101, QStringLiteral("Domanda"), dsComplete}, {102, QStringLiteral("Istruttoria"), dsComplete}});
  e.player.InstanceSetStatusCompletato();
  e.dm().Transaction.CommitRetaining();
  TfrmGestInstance& w = Open();
  EXPECT_FALSE(w.lbiCompila->isEnabled());
  e.dm().IBttInstanceIter.first();  // the question names the last one anyway

  e.boxes().answer(MsgButton::No);
  w.RipetiCompilazione();
  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text,
            QStringLiteral("Annullando la compilazione sarà possibile avviare nuovamente la procedura guidata di "
                           "compilazione partendo dal penultimo documento compilato.\r"
                           "Annullare la compilazione dell'ultimo documento (Istruttoria)?"));
  EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(e.boxes().boxes()[0].icon, MsgIcon::Warning);
  EXPECT_EQ(e.boxes().boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);

  e.boxes().answer(MsgButton::Yes);
  w.RipetiCompilazione();
  EXPECT_EQ(e.boxes().boxes().size(), 2);
  // Committed: a rollback of the transaction keeps the undo.
  e.dm().Transaction.RollbackRetaining();
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 1);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT NODO_ID FROM ITER")), 101);
  EXPECT_EQ(e.instanceText(id, "STATO").trimmed(), QStringLiteral("B"));
  EXPECT_TRUE(w.lbiCompila->isEnabled());
  EXPECT_EQ(w.lbiCompila->Caption(), kCompila);
  EXPECT_TRUE(w.lbInfoCompilazione->text().contains(QStringLiteral("Procedimento da completare.")));
}

TEST_F(GestInstanceWindow, UndoOfAFrozenLastDocumentIsRefused) {
  NewInstance({{101, QStringLiteral("Domanda"), dsComplete}, {102, QStringLiteral("Istruttoria"), dsFreeze}});
  TfrmGestInstance& w = Open();
  w.RipetiCompilazione();
  ASSERT_EQ(e.boxes().boxes().size(), 1);
  EXPECT_EQ(e.boxes().boxes()[0].text,
            QStringLiteral("Funzione non applicabile. Lo stato del documento selezionato non è compatibile con "
                           "l'operazione richiesta."));
  EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Informazioni"));
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);
}

TEST_F(GestInstanceWindow, SetAsDraftInTestModeIsCommitted) {
  NewInstance({{101, QStringLiteral("Domanda"), dsFreeze}});
  const int iter = iters[0];
  AppSettings.User.TestMode = true;
  TfrmGestInstance& w = Open();
  ASSERT_NE(w.pmIter, nullptr);
  ASSERT_EQ(w.pmIter->actions().size(), 1);
  EXPECT_EQ(w.pmIter->actions()[0]->text(), QStringLiteral("Imposta come bozza"));
  EXPECT_TRUE(w.lbiModifica->isHidden());
  w.pmIter->actions()[0]->trigger();
  e.dm().Transaction.RollbackRetaining();
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT STATUS FROM ITER WHERE ITER_ID=%1").arg(iter)).s,
            QStringLiteral("B"));
  EXPECT_FALSE(w.lbiModifica->isHidden());
  EXPECT_EQ(w.lbiGenera->Caption(), kGenera);
  AppSettings.User.TestMode = false;
}

TEST_F(GestInstanceWindow, WalkAndDoubleClicks) {
  NewInstance();
  TfrmGestInstance& w = Open();
  // "Procedi alla compilazione": the first document, kept.
  Answer first;
  first.values[QStringLiteral("NOME")] = Variant(QStringLiteral("Mario"));
  e.script.answers.push_back(first);
  Answer pause;  // the second one left as a draft
  pause.result = 8;
  pause.status = dsDraft;
  e.script.answers.push_back(pause);
  w.lbiCompila->Button()->click();
  ASSERT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);
  EXPECT_TRUE(w.lbiExport->isEnabled());
  EXPECT_FALSE(w.lbiImport->isEnabled());
  EXPECT_TRUE(w.lbiPlayRollback->isEnabled());
  EXPECT_EQ(w.pt->topLevelItem(0)->data(0, TProcTree::ProcTreeHtmlRole).toString(),
            QStringLiteral("<img src=\"idx: 1\">&nbsp;<font color=\"clGreen\"><b>Domanda</b></font>"));

  // The newest iteration: the walk goes on from it.
  e.dm().IBttInstanceIter.last();
  const size_t before = e.script.documents().size();
  Answer again = pause;
  e.script.answers.push_back(again);
  w.IterDoubleClick();
  ASSERT_EQ(e.script.documents().size(), before + 1);
  EXPECT_EQ(e.script.documents().back()->title, QStringLiteral("Istruttoria"));

  // An older one: its own form with all fields.
  e.dm().IBttInstanceIter.first();
  Answer edit;
  e.script.answers.push_back(edit);
  w.IterDoubleClick();
  EXPECT_TRUE(e.player.ShowAllIterFields());
  ASSERT_EQ(e.script.documents().size(), before + 2);
  EXPECT_EQ(e.script.documents().back()->title, QStringLiteral("Domanda"));
}

namespace {

// A press and release of the left button in the middle of a widget.
void ClickOn(QWidget* w) {
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  const QPointF global = w->mapToGlobal(local);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    QMouseEvent ev(type, local, global, Qt::LeftButton,
                   type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &ev);
  }
}

}  // namespace

TEST_F(GestInstanceWindow, CommandButtonsStayPutWhateverTheDocumentTitle) {
  const QString longTitle =
      QStringLiteral("Verbale della seduta della commissione giudicatrice per la valutazione delle offerte tecniche ed "
                     "economiche presentate dai concorrenti ammessi alla procedura aperta");
  NewInstance({{101, QStringLiteral("Domanda"), dsComplete},
               {102, longTitle, dsDraft},
               {103, QStringLiteral("Esito"), dsFreeze}});
  TfrmGestInstance& w = Open();
  w.resize(1024, 768);
  QApplication::processEvents();
  TCommandItem* const items[] = {w.lbiCompila,  w.lbiPlayRollback, w.lbiExport, w.lbiImport,
                                 w.lbiModifica, w.lbiPreview,      w.lbiGenera};
  auto buttonTops = [&] {
    QApplication::processEvents();
    QList<int> tops;
    for (TCommandItem* i : items) tops << i->Button()->mapTo(&w, QPoint(0, 0)).y();
    return tops;
  };
  e.dm().IBttInstanceIter.first();
  const QList<int> shortTitle = buttonTops();
  e.dm().IBttInstanceIter.next();
  ASSERT_EQ(w.lbiModifica->Description(), QStringLiteral("Modifica ") + longTitle);
  EXPECT_EQ(buttonTops(), shortTitle) << "a long title moves no button";
  // The whole description is kept for the tooltip; what shows fits the
  // lines given to it and says that text was cut.
  EXPECT_EQ(w.lbiModifica->toolTip(), QStringLiteral("Modifica ") + longTitle);
  const QString shown = w.lbiModifica->DescriptionLabel()->text();
  EXPECT_LE(shown.count(u'\n'), TCommandItem::kDescriptionLines - 1);
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << qPrintable(shown);
  // A frozen document hides two commands; the one left keeps its place.
  e.dm().IBttInstanceIter.last();
  ASSERT_TRUE(w.lbiModifica->isHidden());
  EXPECT_EQ(buttonTops().last(), shortTitle.last());
  // A short description is shown whole.
  EXPECT_EQ(w.lbiGenera->DescriptionLabel()->text(), QStringLiteral("Visualizza Esito"));
}

TEST_F(GestInstanceWindow, OnlyTheButtonRunsACommand) {
  NewInstance();
  TfrmGestInstance& w = Open();
  ASSERT_TRUE(w.lbiImport->isEnabled());
  // A click on the description, or beside the button, asks nothing.
  ClickOn(w.lbiImport->DescriptionLabel());
  ClickOn(w.lbiImport);
  EXPECT_TRUE(e.files.asks.empty());
  // The button asks for the file to import.
  ClickOn(w.lbiImport->Button());
  EXPECT_EQ(e.files.asks.size(), 1u);
}

// ---- where the keyboard is

// The window opens with the keyboard on the first command it offers, and
// that is the one button drawn as focused: none is a default button that
// would look pressed by Enter while the keys go elsewhere.
TEST_F(GestInstanceWindow, TheFocusMarkIsWhereTheKeysGo) {
  NewInstance();
  TfrmGestInstance& w = Open();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  QCoreApplication::processEvents();
  ASSERT_TRUE(w.lbiCompila->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), w.lbiCompila->Button())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "(none)");
  // It shows the focus from the start, before any key is pressed.
  EXPECT_TRUE(testsupport::showsItsFocusNow(w.lbiCompila->Button()));
  for (QPushButton* b : w.findChildren<QPushButton*>())
    EXPECT_FALSE(b->isDefault()) << b->objectName().toStdString();
  // A command button that has the focus shows it.
  EXPECT_TRUE(testsupport::showsKeyboardFocus(w.lbiImport->Button()));
}

// A command that has run does not stay under Enter: after "Importa dati"
// the next Enter does not import again. Enter on a focused command runs it.
TEST_F(GestInstanceWindow, AFinishedCommandIsNotRunAgainByEnter) {
  NewInstance();
  TfrmGestInstance& w = Open();
  w.activateWindow();
  QApplication::setActiveWindow(&w);
  QCoreApplication::processEvents();
  ASSERT_TRUE(w.lbiImport->isEnabled());
  auto pressEnter = [] {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(focus, &press);
    QCoreApplication::processEvents();
  };
  // The keyboard on "Importa dati", as after Tab or a click on it.
  w.lbiImport->Button()->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  pressEnter();
  ASSERT_EQ(e.files.asks.size(), 1u) << "Enter on the focused command runs it";
  EXPECT_NE(QApplication::focusWidget(), w.lbiImport->Button());
  // Where the keyboard went shows it, even in a grid without documents.
  EXPECT_TRUE(testsupport::showsItsFocusNow(QApplication::focusWidget()));
  pressEnter();
  EXPECT_EQ(e.files.asks.size(), 1u) << "the import is not run a second time";
}

namespace {

using testsupport::pressKey;

std::string NameOf(const QWidget* w) {
  if (!w) return "(none)";
  return (QString::fromLatin1(w->metaObject()->className()) + u':' + w->objectName()).toStdString();
}

}  // namespace

// Tab and Shift+Tab leave the documents for the next and the previous
// control; the arrows move between the documents. The document the
// commands act on changes only by the arrows, never by the keyboard
// coming to or leaving the grid.
TEST_F(GestInstanceWindow, TabLeavesTheDocumentsAndKeepsTheSelectedOne) {
  NewInstance({{101, QStringLiteral("Domanda"), dsComplete},
               {102, QStringLiteral("Istruttoria"), dsDraft},
               {103, QStringLiteral("Verbale"), dsDraft}});
  TfrmGestInstance& w = Open();
  QApplication::setActiveWindow(&w);
  QCoreApplication::processEvents();
  struct Case {
    const char* what;
    std::function<QWidget*()> from;  // where the keyboard is first
    int key;
    Qt::KeyboardModifiers modifiers;
    std::function<QWidget*()> to;  // where it goes
    int rowAfter;
  };
  auto grid = [&]() -> QWidget* { return w.dgIter; };
  auto lastCommand = [&]() -> QWidget* { return w.lbiGenera->Button(); };
  const Case cases[] = {
      // Below the grid: the pager, on its tab "STRUTTURA DEL PROCEDIMENTO".
      {"Tab", grid, Qt::Key_Tab, Qt::NoModifier, [&]() -> QWidget* { return w.pgProc->tabBar(); }, 1},
      {"Shift+Tab", grid, Qt::Key_Backtab, Qt::ShiftModifier, lastCommand, 1},
      {"Down", grid, Qt::Key_Down, Qt::NoModifier, grid, 2},
      {"Up", grid, Qt::Key_Up, Qt::NoModifier, grid, 0},
      {"Tab into the grid", lastCommand, Qt::Key_Tab, Qt::NoModifier, grid, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e.dm().IBttInstanceIter.first();
    e.dm().IBttInstanceIter.next();  // "Istruttoria"
    QCoreApplication::processEvents();
    c.from()->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), c.from());
    pressKey(c.from(), c.key, c.modifiers);
    EXPECT_EQ(NameOf(QApplication::focusWidget()), NameOf(c.to()));
    EXPECT_EQ(e.dm().IBttInstanceIter.recNo() - 1, c.rowAfter);
    EXPECT_EQ(w.dgIter->currentIndex().row(), c.rowAfter);
  }
}

// Every stop of the window's Tab order shows that it has the keyboard.
TEST_F(GestInstanceWindow, EveryTabStopShowsItsFocusMark) {
  e.addAttachment(1, QStringLiteral("modulo.pdf"), QByteArray("%PDF-1.4"));
  NewInstance({{101, QStringLiteral("Domanda"), dsComplete}, {102, QStringLiteral("Istruttoria"), dsDraft}});
  TfrmGestInstance& w = Open();
  w.resize(1024, 768);
  QApplication::setActiveWindow(&w);
  QCoreApplication::processEvents();
  for (QWidget* page : {w.pgProcStruttura, w.pgProcAllegati}) {
    SCOPED_TRACE(page->objectName().toStdString());
    w.pgProc->setCurrentWidget(page);
    const testsupport::TabWalk walk = testsupport::walkTabCheckingMarks(w.lbiCompila->Button());
    EXPECT_TRUE(walk.cameBack) << walk.visited.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(walk.unmarked.join(QStringLiteral(", ")).toStdString(), "")
        << walk.visited.join(QStringLiteral(", ")).toStdString();
  }
}
