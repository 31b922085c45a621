// The purchase wizard offscreen on a real local database: the index tree
// (pictures, captions, entries the catalogue lacks or has withdrawn), the
// search in and out of test mode, the credit summary, the version chosen in
// test mode and the outcome page.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>

#include <vector>

#include "gateway/GatewayLink.h"
#include "gateway/ui/dWzTrans.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/FbQuery.h"
#include "store/StoreTestSupport.h"
#include "support/GuiApp.h"

namespace {

// 2024 is a leap year, so February adds 29 days. The same serial is bound as the version date in
// proc() and as "decorrenza", which is why both the tree captions and the summary read 10/05/2024.
constexpr double kDate_2024_05_10 = 45422;  // 1/1/2024 is 45292, then +31+29+31+30+9
// Because 2024 is a leap year, 45658 is 45292 + 366. 31/12/2025 is day 364 of a non-leap year, and
// the summary shows it as "al 31/12/2025".
constexpr double kDate_2025_12_31 = 46022;  // 1/1/2025 is 45658, then +364

// Describes one credit package that the stub hands back. The summary works out the remaining
// credit as residuo minus costo, for example 40 - 5 = 35.
struct Package {
  QString token;
  int costo;
  int residuo;
};

// A gateway link that answers the wizard's two requests from the test.
class StubGateway : public TUnreachableGateway {
 public:
  // Keeps the data module because the check request writes its answer straight into
  // dm.mmTransAviable, and the wizard reads it from there.
  explicit StubGateway(Tdm& d) : dm(d) {}
  // Records every call, then rebuilds the table so that rows from an earlier call cannot linger.
  // It returns checkOk whether or not a row was added, so "ok with no package" can be tested.
  bool VGW_CheckTrans(const QString& AProcCodice, int AProcVerID) override {
    checks << qMakePair(AProcCodice, AProcVerID);
    db::MemTable& t = dm.mmTransAviable;
    // Closing and then recreating the table leaves it empty before the rows for this call are
    // appended.
    t.close();
    t.createTable();
    for (const Package& p : packages) {
      t.append();
      t.field(QStringLiteral("token"))->setAsString(p.token);
      t.field(QStringLiteral("proc_codice"))->setAsString(QStringLiteral("P01"));
      t.field(QStringLiteral("proc_titolo"))->setAsString(QStringLiteral("Permesso di costruire"));
      t.field(QStringLiteral("vor_codice"))->setAsString(QStringLiteral("V100"));
      t.field(QStringLiteral("vor_titolo"))->setAsString(QStringLiteral("Pacchetto cento crediti"));
      t.field(QStringLiteral("decorrenza"))->setValue(db::FbValue::date(kDate_2024_05_10));
      t.field(QStringLiteral("scadenza"))->setValue(db::FbValue::date(kDate_2025_12_31));
      t.field(QStringLiteral("quantita"))->setAsInteger(100);
      t.field(QStringLiteral("costo"))->setAsInteger(p.costo);
      t.field(QStringLiteral("residuo"))->setAsInteger(p.residuo);
      t.post();
    }
    return checkOk;
  }
  // Only records the procedure id and returns the flag. The version list itself is picked by
  // services.SelectProcVerList.
  bool VGW_GetProcVerList(int AProcID) override {
    verLists << AProcID;
    return verListOk;
  }
  // The wizard shows this text when the check fails. An empty message makes it fall back to its
  // own generic error text.
  QString GetLastMessage() const override { return message; }

  Tdm& dm;
  // Both flags start out true, so only the failure cases need to touch them.
  bool checkOk = true;
  bool verListOk = true;
  QString message;
  std::vector<Package> packages;
  // Holds one (procedure code, version) pair per check. Version 0 is what the wizard sends when no
  // test-mode version was chosen.
  QList<QPair<QString, int>> checks;
  QList<int> verLists;
};

class Wizard : public ::testing::Test {
 protected:
  // The INDICE and PROC rows are inserted and committed before IBttProc is reopened, so the
  // reopened dataset reads the rows added here.
  void SetUp() override {
    ASSERT_NE(testsupport::guiApp(), nullptr);
    ASSERT_TRUE(env.isOpen());
    // This user name later comes back as FTRansInfo.user_name on the summary.
    AppSettings.User.Username = QStringLiteral("mario");
    // Procedures of the catalogue: offered and in the index, withdrawn,
    // offered but outside the index, and one with "%" in its title.
    proc(10, "P01", "Permesso di costruire", "S");
    // SYNC "N" is what makes P02 withdrawn: it gets picture 3, cannot be chosen, and no search
    // finds it.
    proc(20, "P02", "Autorizzazione ritirata", "N");
    // P04 has no INDICE row, so only a search in test mode finds it.
    proc(40, "P04", "Solo in prova", "S");
    // The "%" in this title lets the search tests check that the LIKE pattern characters are taken
    // literally.
    proc(50, "P05", "Sconto 100% commercio", "S");
    // The index: two headings, procedures under them, one entry whose
    // procedure is not in the catalogue and one that is its own parent.
    indice(1, 0, 1, "Edilizia", 0, "");
    // The W_PROC_ID here (10) matches the W_PROC_ID of the P01 row, not the PROC_ID from the
    // generator. This is the id the wizard selects and buys.
    indice(2, 1, 1, "Permesso di costruire", 10, "P01");
    indice(3, 1, 2, "Autorizzazione ritirata", 20, "P02");
    // Procedure id 30 has no PROC row, so the caption gets an empty version number and the
    // serial-zero date 30/12/1899.
    indice(4, 1, 3, "Sconosciuto", 30, "P03");
    indice(5, 0, 2, "Commercio", 0, "");
    indice(6, 5, 1, "Sconto 100% commercio", 50, "P05");
    // An entry whose parent is itself never hangs under the root, so the tree leaves it out.
    indice(7, 7, 1, "Anello", 0, "");
    env.dm().Transaction.CommitRetaining();
    env.dm().IBttProc.close();
    env.dm().IBttProc.open();
    // The user's own procedures.
    db::MemTable& mine = env.dm().mmMieiProcList;
    mine.close();
    mine.createTable();
    // P01 is the only entry in the user's list, which is why it alone gets picture 2.
    mine.append();
    mine.field(QStringLiteral("codice"))->setAsString(QStringLiteral("P01"));
    mine.post();

    services.dm = &env.dm();
    services.Gateway = &gateway;
    // The purchase stub records (id, version), fills in a fixed transaction number, and returns
    // whatever outcome the test set beforehand.
    services.StartTrans = [this](int id, QString& trans, int ver) {
      purchases << qMakePair(id, ver);
      trans = QStringLiteral("0123456789ABCDEF");
      return outcome;
    };
    // Returns chosenVersion as the user's choice. 0 stands for a cancelled chooser.
    services.SelectProcVerList = [this](const QString& title) {
      chooserTitles << title;
      return chosenVersion;
    };
  }

  // PROC_ID comes from the generator and so differs from wid. Version number '2' and the date give
  // the "(Ver. 2 del 10/05/2024)" suffix.
  void proc(int wid, const char* code, const char* title, const char* sync) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral(
        "INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID, W_VER_NUM, W_VER_DATA) "
        "VALUES (GEN_ID(GEN_PROC_ID, 1), :S, :W, :C, :T, 1, '2', :D)"));
    q.setText(QStringLiteral("S"), QString::fromLatin1(sync));
    q.setInt(QStringLiteral("W"), wid);
    q.setText(QStringLiteral("C"), QString::fromLatin1(code));
    q.setText(QStringLiteral("T"), QString::fromLatin1(title));
    q.setDate(QStringLiteral("D"), kDate_2024_05_10);
    q.execute();
  }
  // The :T parameter appears twice in the SQL, so the heading title and the procedure title get
  // the same text.
  void indice(int id, int parent, int ord, const char* title, int procId, const char* code) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral(
        "INSERT INTO INDICE (W_INDICE_ID, W_PARENT_ID, W_ORD, W_TITOLO, W_PROC_ID, W_PROC_CODICE, W_PROC_TITOLO) "
        "VALUES (:I, :P, :O, :T, :W, :C, :T)"));
    q.setInt(QStringLiteral("I"), id);
    q.setInt(QStringLiteral("P"), parent);
    q.setInt(QStringLiteral("O"), ord);
    q.setText(QStringLiteral("T"), QString::fromLatin1(title));
    q.setInt(QStringLiteral("W"), procId);
    q.setText(QStringLiteral("C"), QString::fromLatin1(code));
    q.execute();
  }

  // Each wizard has its tree built from the SetUp rows. FormShow is called only by the tests that
  // look at the context menus.
  std::unique_ptr<TdlgWzTrans> makeWizard() {
    auto w = std::make_unique<TdlgWzTrans>(services);
    w->BuildProcIndex();
    return w;
  }
  // Walks the tree in pre-order and returns the first caption with that prefix. Procedure captions
  // start with their code, so "P01" finds the procedure and "Indice" finds the root. Returns
  // nullptr when nothing matches.
  static QTreeWidgetItem* find(QTreeWidget* tv, const QString& captionStart) {
    for (QTreeWidgetItemIterator it(tv); *it; ++it)
      if ((*it)->text(0).startsWith(captionStart)) return *it;
    return nullptr;
  }
  // Moves the cursor of IBqrProcFind itself, reading every row from the first onward in the
  // dataset's own order.
  static QStringList codes(Tdm& d) {
    QStringList out;
    db::DbDataSet& ds = d.IBqrProcFind;
    for (ds.first(); !ds.eof(); ds.next()) out << ds.field(QStringLiteral("W_CODICE"))->asString();
    return out;
  }
  // Selects P01 in the tree and goes to the summary.
  void toSummary(TdlgWzTrans& w) {
    w.tv->setCurrentItem(find(w.tv, QStringLiteral("P01")));
    w.BtnNext();
  }

  // env is declared before gateway, and members are initialised in declaration order. This matters
  // because gateway's initialiser calls env.dm().
  storetest::StoreEnv env;
  StubGateway gateway{env.dm()};
  TWzTransServices services;
  TPurchaseResult outcome = TPurchaseResult::Done;
  // Starts at 0, which the wizard treats as a cancelled chooser.
  int chosenVersion = 0;
  QList<QPair<int, int>> purchases;
  QStringList chooserTitles;
};

TEST_F(Wizard, IndexTreeShowsHeadingsAndProceduresWithTheirPictures) {
  auto w = makeWizard();
  EXPECT_EQ(w->windowTitle(), u"Procedura guidata");
  EXPECT_EQ(w->lbInfo->text(),
            u"Selezionare il procedimento desiderato e fare clic sul pulsante \"<Avanti>\"");
  ASSERT_EQ(w->tv->topLevelItemCount(), 1);
  QTreeWidgetItem* root = w->tv->topLevelItem(0);
  EXPECT_EQ(root->text(0), u"Indice dei procedimenti");
  // The picture index sits under UserRole + 1: 0 for the root, 1 for a heading, 2 for the user's
  // own procedure, and 3 for a withdrawn or unknown one.
  EXPECT_EQ(root->data(0, Qt::UserRole + 1).toInt(), 0);
  EXPECT_TRUE(root->isExpanded());
  ASSERT_EQ(root->childCount(), 2);  // the entry that is its own parent is left out
  EXPECT_EQ(root->child(0)->text(0), u"Edilizia");
  EXPECT_EQ(root->child(1)->text(0), u"Commercio");

  struct Row {
    QString caption;
    int image;
  };
  // The children follow W_ORD 1, 2, 3 as inserted in SetUp.
  const std::vector<Row> edilizia = {
      {QStringLiteral("P01 - Permesso di costruire (Ver. 2 del 10/05/2024)"), 2},    // the user's own
      {QStringLiteral("P02 - Autorizzazione ritirata (Ver. 2 del 10/05/2024)"), 3},  // withdrawn
      {QStringLiteral("P03 - Sconosciuto (Ver.  del 30/12/1899)"), 3},               // not in the catalogue
  };
  QTreeWidgetItem* heading = root->child(0);
  EXPECT_EQ(heading->data(0, Qt::UserRole + 1).toInt(), 1);
  ASSERT_EQ(heading->childCount(), static_cast<int>(edilizia.size()));
  for (int i = 0; i < heading->childCount(); ++i) {
    EXPECT_EQ(heading->child(i)->text(0), edilizia[static_cast<size_t>(i)].caption);
    EXPECT_EQ(heading->child(i)->data(0, Qt::UserRole + 1).toInt(), edilizia[static_cast<size_t>(i)].image);
  }
  EXPECT_EQ(find(w->tv, QStringLiteral("Anello")), nullptr);

  // Only a procedure that the catalogue offers can be chosen.
  const std::vector<std::pair<QString, int>> selections = {
      {QStringLiteral("P01"), 10}, {QStringLiteral("P02"), 0}, {QStringLiteral("P03"), 0},
      {QStringLiteral("Edilizia"), 0}, {QStringLiteral("P05"), 50}, {QStringLiteral("Indice"), 0}};
  // FTreeSelected holds the W_PROC_ID only for an offered procedure. It is 0 for withdrawn or
  // unknown entries, headings and the root. P05 is not one of the user's procedures but can still
  // be chosen.
  for (const auto& [caption, id] : selections) {
    SCOPED_TRACE(caption.toStdString());
    w->tv->setCurrentItem(find(w->tv, caption));
    EXPECT_EQ(w->Logic.FTreeSelected, id);
  }
  // The loop ended on the root, so P01 is picked again to read its code and title.
  w->tv->setCurrentItem(find(w->tv, QStringLiteral("P01")));
  EXPECT_EQ(w->Logic.FTreeCodice, u"P01");
  EXPECT_EQ(w->Logic.FTreeTitolo, u"Permesso di costruire");
}

TEST_F(Wizard, NextWithoutSelectionAsksForOne) {
  auto w = makeWizard();
  // With no current item, the wizard shows a box, stays on page 0, and never calls the gateway.
  w->BtnNext();
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, u"Selezionare un procedimento.");
  EXPECT_EQ(env.boxes.boxes()[0].caption, u"Informazioni");
  EXPECT_EQ(w->pgMain->currentIndex(), 0);
  EXPECT_TRUE(gateway.checks.isEmpty());
  // The search tab without a row is no selection either.
  w->pgProcFind->setCurrentIndex(1);
  w->BtnNext();
  // The count is 2 because boxes pile up within one test.
  EXPECT_EQ(env.boxes.boxes().size(), 2);
  EXPECT_EQ(w->pgMain->currentIndex(), 0);
}

TEST_F(Wizard, CreditCheckFailuresStayOnTheFirstPage) {
  struct Case {
    const char* name;
    bool ok;
    QString message;
    QString shown;  // empty: no box
  };
  const std::vector<Case> cases = {
      {"gateway message", false, QStringLiteral("Credito scaduto."), QStringLiteral("Credito scaduto.")},
      {"no message", false, QString(),
       QStringLiteral("Errore durante la verifica della transazione. Riprovare, se l'errore persiste contattare "
                      "l'assistenza tecnica.")},
      {"no credit package", true, QString(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The box recorder belongs to env, which lives for the whole test, so it is cleared for each
    // case.
    env.boxes.clear();
    gateway.checkOk = c.ok;
    gateway.message = c.message;
    // With no packages, the table is left empty after the check. An ok answer with nothing to pay
    // with still keeps page 0 and shows no box.
    gateway.packages.clear();
    auto w = makeWizard();
    toSummary(*w);
    EXPECT_EQ(w->pgMain->currentIndex(), 0);
    EXPECT_EQ(w->bNext->text(), u"Avanti");
    if (c.shown.isEmpty()) {
      EXPECT_TRUE(env.boxes.boxes().isEmpty());
    } else {
      ASSERT_EQ(env.boxes.boxes().size(), 1);
      EXPECT_EQ(env.boxes.boxes()[0].text, c.shown);
      EXPECT_EQ(env.boxes.boxes()[0].caption, u"Attenzione");
    }
  }
  // Every case selects P01. Version 0 is sent because no test-mode version was chosen.
  EXPECT_EQ(gateway.checks.last(), qMakePair(QStringLiteral("P01"), 0));
}

TEST_F(Wizard, SummaryShowsTheFirstPackageAndEnablesThePurchaseWhenCreditSuffices) {
  struct Case {
    Package package;
    QString identifier;
    QString remain;
    bool enabled;  // also: no line saying the credit is short
    QString heading;
  };
  const QString buy = QStringLiteral("Verificare i dati della transazione e fare clic sul pulsante \"<Acquista>\"");
  const QString check = QStringLiteral("Verificare i dati della transazione");
  // The remaining credit is residuo - costo: 40 - 5 = 35 and 7 - 7 = 0 still enable the purchase,
  // while 3 - 8 = -5 disables it. The 10-character token keeps its first six characters; the 3-
  // and 4-character tokens are fully starred.
  const std::vector<Case> cases = {
      {{QStringLiteral("ABCDEF1234"), 5, 40}, QStringLiteral("ABCDEF**** validit\u00E0 dal 10/05/2024 al 31/12/2025"),
       QStringLiteral("35"), true, buy},
      {{QStringLiteral("XYZ"), 7, 7}, QStringLiteral("*** validit\u00E0 dal 10/05/2024 al 31/12/2025"),
       QStringLiteral("0"), true, buy},
      {{QStringLiteral("1234"), 8, 3}, QStringLiteral("**** validit\u00E0 dal 10/05/2024 al 31/12/2025"),
       QStringLiteral("-5"), false, check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package.token.toStdString());
    // A second package never shows: the first one pays.
    gateway.packages = {c.package, {QStringLiteral("ALTRO"), 1, 99}};
    auto w = makeWizard();
    toSummary(*w);
    ASSERT_EQ(w->pgMain->currentIndex(), 1);
    EXPECT_EQ(w->bNext->text(), u"Acquista");
    EXPECT_EQ(w->bNext->isEnabled(), c.enabled);
    // These labels come from the package row: vor_codice, vor_titolo, the masked token with its
    // dates, and quantita 100.
    EXPECT_EQ(w->lbToken1->text(), u"V100");
    EXPECT_EQ(w->lbToken2->text(), u"Pacchetto cento crediti");
    EXPECT_EQ(w->lbToken3->text(), c.identifier);
    EXPECT_EQ(w->lbToken4->text(), u"100");
    EXPECT_EQ(w->lbProcCodice->text(), u"P01");
    EXPECT_EQ(w->lbProcTitolo->text(), u"Permesso di costruire");
    EXPECT_EQ(w->lbProcCosto->text(), QString::number(c.package.costo));
    EXPECT_EQ(w->edProcCost->text(), QString::number(c.package.costo));
    EXPECT_EQ(w->edCreditCurrent->text(), QString::number(c.package.residuo));
    EXPECT_EQ(w->edCreditRemain->text(), c.remain);
    EXPECT_EQ(w->Logic.FTRansInfo.user_name, u"mario");
    // A greyed "Acquista" is explained on the page, next to the credit.
    auto* why = w->findChild<QLabel*>(QStringLiteral("lbCreditWarning"));
    ASSERT_NE(why, nullptr);
    // isVisibleTo is checked against the summary page, so the test works without showing the
    // dialog.
    EXPECT_EQ(why->isVisibleTo(w->pgMain->widget(1)), !c.enabled);
    if (!c.enabled) {
      EXPECT_EQ(why->text(), u"Credito insufficiente per acquistare questo procedimento.");
    }
    // The heading mentions "<Acquista>" only when the button is enabled.
    EXPECT_EQ(w->lbInfo->text(), c.heading);
  }
}

TEST_F(Wizard, OutcomePageForEachPurchaseResult) {
  struct Case {
    const char* name;
    TPurchaseResult result;
    QString message;
    QColor colour;
    QString button;
    int dialogResult;
  };
  const std::vector<Case> cases = {
      {"done", TPurchaseResult::Done, QStringLiteral("Transazione eseguita con successo."), QColor(0, 0x80, 0x80),
       QStringLiteral("Fine"), QDialog::Accepted},
      {"not confirmed", TPurchaseResult::NotConfirmed,
       QStringLiteral("Il procedimento \u00E8 stato installato, ma non \u00E8 stato possibile confermare l'acquisto "
                      "con il gateway."),
       QColor(0xFF, 0, 0), QStringLiteral("Fine"), QDialog::Accepted},
      {"failed", TPurchaseResult::Failed, QStringLiteral("Errore durante l'esecuzione della transazione."),
       QColor(0xFF, 0, 0), QStringLiteral("Chiudi"), QDialog::Rejected},
  };
  // A single package is enough. Its cost of 5 appears as lbTransCost.
  gateway.packages = {{QStringLiteral("ABCDEF1234"), 5, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    outcome = c.result;
    // The stub reads outcome at purchase time, so it is set before the wizard is built. purchases
    // is cleared so each case counts only its own call.
    purchases.clear();
    auto w = makeWizard();
    toSummary(*w);
    ASSERT_EQ(w->pgMain->currentIndex(), 1);
    w->BtnNext();
    ASSERT_EQ(purchases.size(), 1);
    // The purchase gets W_PROC_ID 10 and version 0, since no version was chosen outside test mode.
    EXPECT_EQ(purchases[0], qMakePair(10, 0));
    EXPECT_EQ(w->pgMain->currentIndex(), 2);
    EXPECT_TRUE(w->bCanc->isHidden());
    EXPECT_EQ(w->lbMessage->text(), c.message);
    EXPECT_EQ(w->lbMessage->palette().color(QPalette::WindowText), c.colour);
    EXPECT_EQ(w->bNext->text(), c.button);
    EXPECT_EQ(w->lbInfo->text(), u"Esito della transazione");
    if (c.result != TPurchaseResult::Failed) {
      EXPECT_EQ(w->lbTransNo->text(), u"0123456789ABCDEF");
      EXPECT_EQ(w->lbTransCost->text(), u"5");
      EXPECT_EQ(w->lbTransVor->text(), u"V100 - Pacchetto cento crediti");
      EXPECT_EQ(w->lbTransProc->text(), u"P01 - Permesso di costruire");
      // The date label depends on the current day, so only its length (dd/mm/yyyy) is checked.
      EXPECT_EQ(w->lbTransDate->text().size(), 10);
    } else {
      EXPECT_TRUE(w->lbTransNo->text().isEmpty());
    }
    // On the outcome page, the button closes the dialog: Accepted unless the purchase failed.
    w->BtnNext();
    EXPECT_EQ(w->result(), c.dialogResult);
    EXPECT_EQ(w->Logic.FProcSelected, 10);
  }
}

// Enter as a keyboard user presses it, in the widget that has the focus
// (passed on to the dialog when the widget leaves it).
void pressEnter(QWidget* target) {
  // sendEvent delivers each event straight to the given widget, so the caller must pass the widget
  // that has the focus.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(target, &release);
}

TEST_F(Wizard, EnterGoesForwardAndNeverCancels) {
  gateway.packages = {{QStringLiteral("ABCDEF1234"), 5, 40}};
  auto w = makeWizard();
  // The dialog is shown and events are processed so that focus and the default button are settled
  // before Enter is pressed.
  w->show();
  QApplication::processEvents();
  EXPECT_TRUE(w->bNext->isDefault());
  EXPECT_FALSE(w->bCanc->isDefault());
  EXPECT_FALSE(w->bCanc->autoDefault());  // Enter on a focused "Annulla" would cancel

  // First page: with the focus where the wizard puts it, Enter is "Avanti".
  QWidget* focus = w->focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_NE(focus, w->bCanc);
  w->tv->setCurrentItem(find(w->tv, QStringLiteral("P01")));
  pressEnter(w->focusWidget());
  // The dialog staying open shows that this Enter moved forward rather than rejecting.
  EXPECT_TRUE(w->isVisible());
  ASSERT_EQ(w->pgMain->currentIndex(), 1);
  EXPECT_EQ(gateway.checks.size(), 1);
  EXPECT_TRUE(w->bNext->isDefault());

  // Summary: Enter is "Acquista"; result: Enter is "Fine".
  pressEnter(w->focusWidget() ? w->focusWidget() : w.get());
  ASSERT_EQ(w->pgMain->currentIndex(), 2);
  EXPECT_EQ(purchases.size(), 1);
  pressEnter(w->focusWidget() ? w->focusWidget() : w.get());
  EXPECT_FALSE(w->isVisible());
  EXPECT_EQ(w->result(), QDialog::Accepted);
}

TEST_F(Wizard, EnterInTheSearchBoxSearchesAndStaysOnTheFirstPage) {
  gateway.packages = {{QStringLiteral("ABCDEF1234"), 5, 40}};
  auto w = makeWizard();
  w->show();
  w->pgProcFind->setCurrentIndex(1);
  w->edSearch->setFocus();
  QApplication::processEvents();
  w->edSearch->setText(QStringLiteral("sconto"));
  // The lowercase "sconto" still finds "Sconto 100% commercio". The wizard neither advances nor
  // calls the gateway.
  pressEnter(w->edSearch);
  EXPECT_EQ(codes(env.dm()), QStringList({"P05"}));
  EXPECT_EQ(w->pgMain->currentIndex(), 0);
  EXPECT_TRUE(gateway.checks.isEmpty());
  EXPECT_TRUE(w->isVisible());
}

TEST_F(Wizard, SearchFindsOfferedProceduresAndTakesPatternCharactersLiterally) {
  struct Case {
    const char* name;
    bool testMode;
    QString term;
    QStringList found;  // ordered by title
  };
  // Ordered by title: "Permesso…" < "Sconto…" < "Solo in prova", so P04 comes last in test mode.
  // "%" alone finds only P05, and "P_1" finds nothing, even though P01 would match it as a
  // pattern.
  const std::vector<Case> cases = {
      {"everything in the index", false, QString(), {"P01", "P05"}},
      {"everything offered", true, QString(), {"P01", "P05", "P04"}},
      {"by title, any case", false, QStringLiteral("  costruire "), {"P01"}},
      {"by code", true, QStringLiteral("p04"), {"P04"}},
      {"percent sign", false, QStringLiteral("0%"), {"P05"}},
      {"percent sign alone", true, QStringLiteral("%"), {"P05"}},
      {"underscore", true, QStringLiteral("P_1"), {}},
      {"withdrawn", true, QStringLiteral("ritirata"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // AppSettings is global, so each case sets TestMode before building its wizard.
    AppSettings.User.TestMode = c.testMode;
    auto w = makeWizard();
    w->pgProcFind->setCurrentIndex(1);
    w->edSearch->setText(c.term);
    // Emits the signal directly, without any key event.
    QMetaObject::invokeMethod(w->edSearch, "returnPressed");
    EXPECT_EQ(codes(env.dm()), c.found);
    // The grid shows the same rows as the query dataset.
    EXPECT_EQ(w->dgFindModel->rowCount(), static_cast<int>(c.found.size()));
  }
}

TEST_F(Wizard, TheActiveTabDecidesWhatIsBought) {
  gateway.packages = {{QStringLiteral("ABCDEF1234"), 5, 40}};
  auto w = makeWizard();
  w->tv->setCurrentItem(find(w->tv, QStringLiteral("P01")));
  w->pgProcFind->setCurrentIndex(1);
  // P01 is still current in the tree, yet P05 is what gets checked and bought, because the search
  // tab is the active one.
  w->ProcFind(QStringLiteral("sconto"));
  w->BtnNext();
  ASSERT_EQ(w->pgMain->currentIndex(), 1);
  EXPECT_EQ(gateway.checks.last(), qMakePair(QStringLiteral("P05"), 0));
  EXPECT_EQ(w->Logic.FProcSelected, 50);
  EXPECT_EQ(w->Logic.FProcTitolo, u"Sconto 100% commercio");
}

TEST_F(Wizard, TestModeVersionChoiceAppliesToCheckAndPurchase) {
  AppSettings.User.TestMode = true;
  gateway.packages = {{QStringLiteral("ABCDEF1234"), 5, 40}};
  auto w = makeWizard();
  // FormShow sets the context menu policy of both views according to TestMode.
  w->FormShow();
  EXPECT_EQ(w->tv->contextMenuPolicy(), Qt::CustomContextMenu);
  EXPECT_EQ(w->dgFind->contextMenuPolicy(), Qt::CustomContextMenu);

  QTreeWidgetItem* p01 = find(w->tv, QStringLiteral("P01"));
  w->tv->setCurrentItem(p01);
  chosenVersion = 55;
  // Asks the gateway for the version list of W_PROC_ID 10, then offers the chooser under the tree
  // caption.
  w->Selezionaversione1Click();
  EXPECT_EQ(gateway.verLists, QList<int>({10}));
  EXPECT_EQ(chooserTitles, QStringList({p01->text(0)}));
  EXPECT_EQ(w->Logic.FTestVerSelected, 55);

  // Cancelling the chooser goes back to the current version.
  chosenVersion = 0;
  w->Selezionaversione1Click();
  EXPECT_EQ(w->Logic.FTestVerSelected, 0);
  // A version list that cannot be had chooses nothing.
  chosenVersion = 55;
  gateway.verListOk = false;
  w->Selezionaversione1Click();
  EXPECT_EQ(w->Logic.FTestVerSelected, 0);
  gateway.verListOk = true;

  // From the grid, with the row's title.
  w->ProcFind(QStringLiteral("P01"));
  // From the grid, the chooser gets the row's bare title, not the tree caption with its code and
  // version.
  w->MenuItem1Click();
  EXPECT_EQ(chooserTitles.last(), u"Permesso di costruire");
  EXPECT_EQ(w->Logic.FTestVerSelected, 55);

  w->BtnNext();
  ASSERT_EQ(w->pgMain->currentIndex(), 1);
  // The chosen version 55 reaches both the credit check and the purchase.
  EXPECT_EQ(gateway.checks.last(), qMakePair(QStringLiteral("P01"), 55));
  w->BtnNext();
  EXPECT_EQ(purchases.last(), qMakePair(10, 55));
}

TEST_F(Wizard, OutsideTestModeThereIsNoVersionMenu) {
  AppSettings.User.TestMode = false;
  auto w = makeWizard();
  w->FormShow();
  EXPECT_EQ(w->tv->contextMenuPolicy(), Qt::NoContextMenu);
  EXPECT_EQ(w->dgFind->contextMenuPolicy(), Qt::NoContextMenu);
}

}  // namespace
