// The main window: its parts, the status bar, the close question, the
// commands and the deletion of an instance.
#include <QAction>
#include <QHeaderView>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTextDocument>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "app/ArchiveGrid.h"
#include "app/InstanceArchive.h"
#include "app/dProgress.h"
#include <QProgressBar>
#include "platform/db/DataSetModel.h"
#include "platform/db/FbQuery.h"
#include "store/ui/dConf.h"

using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

namespace {

// The user's data of an online session, shown in the status bar.
void ShowOnlineUser(const char* ente, const char* username, const char* cognome, const char* nome,
                    const char* email) {
  AppSettings.User.OffLine = false;
  AppSettings.User.Ente = QString::fromUtf8(ente);
  AppSettings.User.Username = QString::fromUtf8(username);
  AppSettings.User.Cognome = QString::fromUtf8(cognome);
  AppSettings.User.Nome = QString::fromUtf8(nome);
  AppSettings.User.Email = QString::fromUtf8(email);
  frmMain->UpdateStatusBar(false);
}

}  // namespace

TEST(MainWindow, CommandPanelMenuPagerAndGrid) {
  ProgramEnv env;
  TfrmMain& m = *frmMain;
  EXPECT_EQ(m.pnlLeftHeader->text(), "Menu");
  const std::pair<QPushButton*, std::pair<const char*, const char*>> buttons[] = {
      {m.btnConf, {"Impostazione dati ente", "Impostazione dati ente"}},
      {m.btnDownload, {"Scarica procedimento", "Scarica procedimento"}},
      {m.btnEdit, {"Modifica", "Modifica istanza selezionata"}},
      {m.btnDelete, {"Elimina", "Elimina istanza selezionata"}},
      {m.btnEnd, {"Fine lavoro", "Fine sessione di lavoro"}},
  };
  for (const auto& [b, texts] : buttons) {
    EXPECT_EQ(b->text(), QString::fromUtf8(texts.first));
    EXPECT_EQ(b->toolTip(), QString::fromUtf8(texts.second));
  }
  QStringList menus;
  for (QAction* a : m.menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, QStringList({"&Gestione", QString::fromUtf8("&Utilità"), "&?"}));
  auto entries = [](QMenu* menu) {
    QStringList l;
    for (QAction* a : menu->actions()) l << a->text();
    return l;
  };
  EXPECT_EQ(entries(m.mnGestione), QStringList({"Impostazione dati ente", "Fine sessione di lavoro"}));
  // The entity-data dialog is called as the button and the entry that open it.
  ASSERT_NE(dlgConf, nullptr);
  EXPECT_EQ(dlgConf->windowTitle(), m.btnConf->text());
  EXPECT_EQ(entries(m.mnUtilita), QStringList({"Disconnetti", "Software per assistenza remota"}));
  EXPECT_EQ(entries(m.mnHelp),
            QStringList({"Informazioni...", QString::fromUtf8("Verifica aggiornamenti più recenti")}));

  EXPECT_EQ(m.pgWorkSpace->count(), 2);
  EXPECT_EQ(m.pgWorkSpace->widget(0)->findChild<QLabel*>()->text(), "Home");
  EXPECT_EQ(m.pgWorkSpace->widget(1)->findChild<QLabel*>()->text(), "Archivio istanze");
  EXPECT_FALSE(m.ifTree->isVisibleTo(m.tsInstance));

  const char* const titles[] = {" ",
                                "#ID",
                                "PROCEDIMENTO|Codice",
                                "PROCEDIMENTO|Ver.",
                                "PROCEDIMENTO|Data",
                                "TRANSAZIONE|Data",
                                "TRANSAZIONE|Codice utente",
                                "TRANSAZIONE|Numero/ID",
                                "Oggetto"};
  const char* const fields[] = {"STATO",          "ISTANZA_ID",  "LK_PROC_CODICE",
                                "LK_PROC_VER",    "LK_PROC_VER_DATA", "DATA_UMODIFICA",
                                "W_USER_NAME",    "W_TRANSACTION_NUM", "OGGETTO"};
  ASSERT_EQ(m.dgIstModel->columnCount(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(m.dgIstModel->headerData(i, Qt::Horizontal).toString(), QString::fromLatin1(titles[i]));
    EXPECT_EQ(m.dgIstModel->columns().at(i), QString::fromLatin1(fields[i]));
  }
  EXPECT_EQ(m.dgIst->columnWidth(0), 27);
  EXPECT_EQ(m.dgIst->columnWidth(1), 45);
  EXPECT_EQ(m.dgIst->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(m.dgIst->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(MainWindow, TwoLevelTitlesAndStatusPictures) {
  struct {
    const char* title;
    const char* group;
    const char* caption;
  } titles[] = {{"PROCEDIMENTO|Codice", "PROCEDIMENTO", "Codice"},
                {"TRANSAZIONE|Numero/ID", "TRANSAZIONE", "Numero/ID"},
                {"Oggetto", "", "Oggetto"},
                {" ", "", " "}};
  for (const auto& t : titles) {
    QString g, c;
    TTwoLevelHeader::SplitTitle(QString::fromLatin1(t.title), g, c);
    EXPECT_EQ(g, QString::fromLatin1(t.group));
    EXPECT_EQ(c, QString::fromLatin1(t.caption));
  }
  struct {
    const char* key;
    int image;
  } keys[] = {{"B", 0}, {"C", 1}, {"F", 2}, {"B  ", 0}, {"X", -1}, {"", -1}, {"b", -1}};
  for (const auto& k : keys) EXPECT_EQ(TStatusImageDelegate::ImageIndex(QString::fromLatin1(k.key)), k.image) << k.key;
}

TEST(MainWindow, StatusBarShowsUserDataAsText) {
  ProgramEnv env;
  AppSettings.User.Logged = true;
  ShowOnlineUser("<i>Comune & Unione</i>", "a<b>", "D'Amico", "Nome", "x@y.it");
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
  EXPECT_EQ(frmMain->PanelText(1), "<b>&lt;i&gt;Comune &amp; Unione&lt;/i&gt;</b>");
  EXPECT_EQ(frmMain->PanelText(5), "a&lt;b&gt;");
  EXPECT_EQ(frmMain->PanelText(7), "D'Amico");
  EXPECT_EQ(frmMain->PanelText(9), "Nome");
  EXPECT_EQ(frmMain->PanelText(11), "x@y.it");
  EXPECT_EQ(frmMain->PanelText(2).size(), 10);  // dd/mm/yyyy
  EXPECT_EQ(frmMain->PanelText(3).size(), 8);   // hh:mm:ss

  // Not logged in: cleared as for a new login.
  AppSettings.User.Logged = false;
  frmMain->UpdateStatusBar(false);
  for (int i : {0, 1, 5, 7, 9, 11}) EXPECT_TRUE(frmMain->PanelText(i).isEmpty()) << i;
  EXPECT_EQ(frmMain->PanelText(4), "<b>Utente:</b>");
}

TEST(MainWindow, CloseQuestionKeepsTheSessionOnNo) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  env.boxes().answer(MsgButton::No);
  frmMain->close();
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  const auto& box = env.boxes().boxes()[0];
  EXPECT_EQ(box.text, "Chiudere la sessione di lavoro?");
  EXPECT_EQ(box.caption, "Informazioni");
  EXPECT_EQ(box.buttons, MsgButtonSet::YesNo);
  EXPECT_EQ(box.defaultButton, MsgButton::Yes);
  EXPECT_TRUE(frmMain->isVisible());
  EXPECT_TRUE(env.dm().Database.isOpen());

  env.boxes().answer(MsgButton::Yes);
  frmMain->btnEnd->click();
  EXPECT_FALSE(frmMain->isVisible());
  EXPECT_FALSE(env.dm().Database.isOpen());
}

TEST(MainWindow, CommandsReachTheirHooks) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  int edits = 0, abouts = 0, updates = 0;
  frmMain->OnInstanceEdit = [&] { ++edits; };
  frmMain->OnShowAbout = [&] { ++abouts; };
  frmMain->OnShowUpdateDialog = [&] { ++updates; };
  frmMain->btnEdit->click();
  frmMain->acAbout->trigger();
  frmMain->acCheckUpdate->trigger();
  frmMain->acRemoteAssistance->trigger();
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(abouts, 1);
  EXPECT_EQ(updates, 1);
  ASSERT_EQ(env.urls.size(), 1);
  EXPECT_TRUE(env.urls[0].isValid());

  // A gateway request's progress: the main window ignores input meanwhile.
  frmMain->WIOnStart(QString());
  ASSERT_NE(dlgProgress, nullptr);
  EXPECT_EQ(dlgProgress->lbInfo->text(), "Attendere prego...\r");
  EXPECT_FALSE(frmMain->isEnabled());
  frmMain->WIOnProgress(952, 3000);
  EXPECT_EQ(dlgProgress->progress->value(), 952);
  EXPECT_EQ(dlgProgress->progress->maximum(), 3000);
  frmMain->WIOnEnd();
  EXPECT_EQ(dlgProgress, nullptr);
  EXPECT_TRUE(frmMain->isEnabled());
}

TEST(MainWindow, EntityDataFromTheButtonAndTheMenu) {
  ProgramEnv env;
  storetest::RunSql(env.store.dbPath(),
                    {QStringLiteral("update CONF set VAL_STR='Comune di Prova' where PARAM='E_DENOMINAZIONE'")});
  ASSERT_TRUE(env.LoginOffline());
  EXPECT_EQ(env.dm().Conf->FDenominazione, "Comune di Prova");  // loaded at login
  QStringList shown;
  for (int i = 0; i < 2; ++i) {
    WhenShown([] { return dlgConf && dlgConf->isVisible(); }, [&] {
      shown << dlgConf->e_denominazione->text();
      dlgConf->e_citta->setText(i == 0 ? "Forli" : "Cesena");
      dlgConf->bSalva->click();
    });
    if (i == 0)
      frmMain->btnConf->click();
    else
      frmMain->acConf->trigger();
    Variant city;
    ASSERT_TRUE(env.dm().Conf->IsConfVar("E_CITTA", city));
    EXPECT_EQ(city.toString(), i == 0 ? "Forli" : "Cesena");
  }
  EXPECT_EQ(shown, QStringList({"Comune di Prova", "Comune di Prova"}));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());
}

TEST(MainWindow, DownloadFlow) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  ASSERT_TRUE(env.LoginOffline());
  int edits = 0, wizard = 0, bought = 0;
  frmMain->OnInstanceEdit = [&] { ++edits; };
  frmMain->OnSelectProc = [&] {
    ++wizard;
    return bought;
  };
  // Offline and staying offline: nothing happens.
  env.boxes().answer(MsgButton::No);
  frmMain->btnDownload->click();
  EXPECT_EQ(fake->indListCalls, 0);
  EXPECT_EQ(wizard, 0);

  // A failed index refresh: the gateway's message, or the fixed one.
  fake->indListOk = false;
  for (const char* msg : {"Servizio non disponibile.", ""}) {
    env.boxes().clear();
    fake->lastMessage = QString::fromLatin1(msg);
    env.boxes().answer(MsgButton::Yes);  // go online (first time only)
    frmMain->btnDownload->click();
    ASSERT_FALSE(env.boxes().boxes().isEmpty());
    EXPECT_EQ(env.boxes().boxes().last().text,
              *msg ? QString::fromLatin1(msg) : QStringLiteral("Errore durante la sincronizzazione dei dati."));
    EXPECT_EQ(env.boxes().boxes().last().caption, "Attenzione");
  }
  EXPECT_EQ(wizard, 0);

  // A purchase reported as failed opens no instance window.
  fake->indListOk = true;
  env.boxes().clear();
  frmMain->btnDownload->click();
  EXPECT_EQ(wizard, 1);
  EXPECT_EQ(edits, 0);
  bought = 17;
  frmMain->btnDownload->click();
  EXPECT_EQ(wizard, 2);
  EXPECT_EQ(edits, 1);
  EXPECT_TRUE(env.boxes().boxes().isEmpty());
}

// The gateway stopped while the user works online: the download says that
// the server cannot be reached, with the transport's reason, asks it once,
// and the program goes on offline; going online again while it is still
// down keeps the user logged in and offline.
TEST(MainWindow, DownloadWithTheGatewayDownGoesOffline) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  ASSERT_TRUE(env.LoginOffline());
  int wizard = 0;
  frmMain->OnSelectProc = [&] {
    ++wizard;
    return 0;
  };
  AppSettings.User.OffLine = false;  // as after an online login
  frmMain->UpdateStatusBar(false);
  ASSERT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");

  fake->unreachable = true;
  fake->lastMessage = QStringLiteral("Impossibile contattare il server 127.0.0.1:8089: connessione rifiutata.");
  env.boxes().clear();
  frmMain->btnDownload->click();
  EXPECT_EQ(fake->procListCalls, 1);
  EXPECT_EQ(fake->indListCalls, 0) << "a server that cannot be reached is not asked again";
  EXPECT_EQ(wizard, 0);
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text,
            QString::fromUtf8("Impossibile contattare il server 127.0.0.1:8089: connessione rifiutata.\r"
                              "Il programma prosegue in modalità OFFLINE."));
  EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
  EXPECT_TRUE(IsOffLineMode());
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clMaroon\">OFFLINE<font></b>");
  EXPECT_EQ(frmMain->PanelText(5), "mario") << "still logged in";

  // Going online again with the server still down: told again, no login
  // dialog, still offline and logged in.
  env.boxes().clear();
  env.boxes().answer(MsgButton::Yes);
  frmMain->btnDownload->click();
  EXPECT_EQ(fake->authCalls, 1);
  EXPECT_EQ(fake->procListCalls, 1);
  ASSERT_EQ(env.boxes().boxes().size(), 2);
  EXPECT_TRUE(env.boxes().boxes()[1].text.startsWith("Impossibile contattare il server 127.0.0.1:8089"));
  EXPECT_TRUE(IsOffLineMode());
  EXPECT_TRUE(AppSettings.User.Logged);
  EXPECT_TRUE(frmMain->pgWorkSpace->isVisible());

  // The server is back: online again, the download goes on.
  fake->unreachable = false;
  env.boxes().clear();
  env.boxes().answer(MsgButton::Yes);
  frmMain->btnDownload->click();
  EXPECT_EQ(wizard, 1);
  EXPECT_FALSE(IsOffLineMode());
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
}

// ------------------------------------------------------------ deleting an instance

namespace {

int Count(const QString& dbPath, const QString& sql) {
  db::FbDatabase other;
  other.open(dbPath, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  int n = -1;
  {
    db::FbQuery q(other);
    q.setSql(sql);
    q.open();
    n = q.asInteger(QStringLiteral("N"));
  }
  other.rollback();
  other.close();
  return n;
}

// Two instances (10 and 20), each with two iterations, their details and
// two catalogue fields.
void AddInstances(const QString& dbPath) {
  QStringList sql;
  for (int ist : {10, 20}) {
    sql << QStringLiteral(
               "insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, DATA_UMODIFICA) values (%1, 'Pratica %1', 'B', "
               "'2024-01-0%2 10:00:00')")
               .arg(ist)
               .arg(ist / 10);
    for (int it : {1, 2}) {
      sql << QStringLiteral("insert into ITER (ITER_ID, ISTANZA_ID, ORD, STATUS) values (%1, %2, %3, 'B')")
                 .arg(ist + it)
                 .arg(ist)
                 .arg(it);
      sql << QStringLiteral("insert into ITER_IST (ITER_ID) values (%1)").arg(ist + it);
      sql << QStringLiteral("insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME) values (%1, %2, 'F%1')")
                 .arg(ist + it)
                 .arg(ist);
    }
  }
  storetest::RunSql(dbPath, sql);
}

struct Counts {
  int ist, iter, iterIst, fields;
};
Counts CountsOf(const QString& dbPath, int ist) {
  return {Count(dbPath, QStringLiteral("select count(*) N from ISTANZE where ISTANZA_ID=%1").arg(ist)),
          Count(dbPath, QStringLiteral("select count(*) N from ITER where ISTANZA_ID=%1").arg(ist)),
          Count(dbPath, QStringLiteral("select count(*) N from ITER_IST where ITER_ID in (%1, %2)").arg(ist + 1).arg(ist + 2)),
          Count(dbPath, QStringLiteral("select count(*) N from FIELDS_IST where ISTANZA_ID=%1").arg(ist))};
}

}  // namespace

TEST(InstanceDeletion, DeletesAllRowsOfTheInstanceAndCommits) {
  storetest::StoreEnv env;
  AddInstances(env.dbPath());
  Tdm& dm = env.dm();
  dm.IBttProcInstance.refresh();
  ASSERT_TRUE(dm.IBttProcInstance.locate("ISTANZA_ID", db::FbValue::int32(10)));

  // No: nothing changes.
  env.boxes.answer(MsgButton::No);
  EXPECT_FALSE(DeleteCurrentInstance(dm));
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, "Eliminare irreversibilmente l'istanza \r\"Pratica 10\"?");
  EXPECT_EQ(env.boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(env.boxes.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_EQ(env.boxes.boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(CountsOf(env.dbPath(), 10).ist, 1);

  env.boxes.clear();
  env.boxes.answer(MsgButton::Yes);
  EXPECT_TRUE(DeleteCurrentInstance(dm));
  EXPECT_EQ(env.boxes.boxes().size(), 1);
  const Counts gone = CountsOf(env.dbPath(), 10);  // read by another connection: committed
  EXPECT_EQ(gone.ist, 0);
  EXPECT_EQ(gone.iter, 0);
  EXPECT_EQ(gone.iterIst, 0);
  EXPECT_EQ(gone.fields, 0);
  const Counts kept = CountsOf(env.dbPath(), 20);
  EXPECT_EQ(kept.ist, 1);
  EXPECT_EQ(kept.iter, 2);
  EXPECT_EQ(kept.iterIst, 2);
  EXPECT_EQ(kept.fields, 2);
  EXPECT_EQ(dm.IBttProcInstance.recordCount(), 1);
}

TEST(InstanceDeletion, AFailingStepRollsEverythingBack) {
  storetest::StoreEnv env;
  AddInstances(env.dbPath());
  Tdm& dm = env.dm();
  dm.IBttProcInstance.refresh();
  ASSERT_TRUE(dm.IBttProcInstance.locate("ISTANZA_ID", db::FbValue::int32(10)));
  // Another session holds a catalogue row of the instance: its deletion
  // fails at once, after the iterations were deleted.
  db::FbDatabase other;
  other.open(env.dbPath(), QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  other.executeImmediate(QStringLiteral("update FIELDS_IST set FIELD_NAME='X' where FIELDS_IST_ID=11"));
  env.boxes.answer(MsgButton::Yes);
  EXPECT_FALSE(DeleteCurrentInstance(dm));
  other.rollback();
  other.close();
  ASSERT_EQ(env.boxes.boxes().size(), 2);
  EXPECT_EQ(env.boxes.boxes()[1].text, QString::fromUtf8("Errore durante l'eliminazione dell'istanza."));
  EXPECT_EQ(env.boxes.boxes()[1].caption, "Attenzione");
  dm.Transaction.CommitRetaining();  // a later commit stores nothing of it
  const Counts kept = CountsOf(env.dbPath(), 10);
  EXPECT_EQ(kept.ist, 1);
  EXPECT_EQ(kept.iter, 2);
  EXPECT_EQ(kept.iterIst, 2);
  EXPECT_EQ(kept.fields, 2);
  EXPECT_EQ(dm.IBttProcInstance.recordCount(), 2);
}

TEST(InstanceDeletion, FromTheArchiveGrid) {
  ProgramEnv env;
  AddInstances(env.store.dbPath());
  storetest::RunSql(env.store.dbPath(),
                    {QStringLiteral("insert into PROC (PROC_ID, W_CODICE) values (1, 'PRC01')"),
                     QStringLiteral("insert into PROC_VER (PROC_VER_ID, PROC_ID, W_VER) values (5, 1, '2.1')"),
                     QStringLiteral("update ISTANZE set PROC_VER_ID=5 where ISTANZA_ID=20"),
                     QStringLiteral("update ISTANZE set OGGETTO='Pratica 20' || ASCII_CHAR(13) || ASCII_CHAR(10) || "
                                    "'seconda riga' || ASCII_CHAR(13) || ASCII_CHAR(10) || 'terza riga' "
                                    "where ISTANZA_ID=20")});
  ASSERT_TRUE(env.LoginOffline());
  ASSERT_EQ(frmMain->dgIstModel->rowCount(), 2);
  // The procedure's code and version come from the look-up; the subject
  // (a text memo) is drawn as its text.
  auto cell = [](int row, int col) { return frmMain->dgIstModel->index(row, col).data().toString(); };
  EXPECT_EQ(cell(0, 1), "20");
  EXPECT_EQ(cell(0, 2), "PRC01");
  EXPECT_EQ(cell(0, 3), "2.1");
  EXPECT_EQ(cell(0, 8), "Pratica 20\r\nseconda riga\r\nterza riga");
  EXPECT_EQ(cell(1, 2), "");
  EXPECT_EQ(cell(1, 8), "Pratica 10");
  EXPECT_EQ(frmMain->dgIstModel->headerData(1, Qt::Vertical).toInt(), 2);  // record numbers
  // A subject of three lines gets a row tall enough for them.
  QCoreApplication::processEvents();
  EXPECT_GT(frmMain->dgIst->rowHeight(0), frmMain->dgIst->rowHeight(1));
  // Newest change first: instance 20, then 10.
  frmMain->dgIst->selectRow(1);
  EXPECT_EQ(env.dm().IBttProcInstance.field("ISTANZA_ID")->asInteger(), 10);

  // A double click on a row does what "Modifica" does.
  int edits = 0;
  frmMain->OnInstanceEdit = [&] { ++edits; };
  const QPoint at = frmMain->dgIst->visualRect(frmMain->dgIstModel->index(1, 8)).center();
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick}) {
    QMouseEvent e(t, at, frmMain->dgIst->viewport()->mapToGlobal(at), Qt::LeftButton,
                  t == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(frmMain->dgIst->viewport(), &e);
  }
  EXPECT_EQ(edits, 1);
  EXPECT_EQ(env.dm().IBttProcInstance.field("ISTANZA_ID")->asInteger(), 10);
  env.boxes().answer(MsgButton::Yes);
  frmMain->btnDelete->click();
  EXPECT_EQ(CountsOf(env.store.dbPath(), 10).ist, 0);
  EXPECT_EQ(CountsOf(env.store.dbPath(), 20).ist, 1);
  EXPECT_EQ(frmMain->dgIstModel->rowCount(), 1);
}

// ------------------------------------------------------------ statements the archive runs

namespace {

// A subject of 300 characters for instance i, different for each, in words
// that wrap over several lines of the grid.
QString LongSubject(int i) {
  QString s = QStringLiteral("Pratica %1:").arg(i);
  while (s.size() < 300) s += QStringLiteral(" richiesta di contributo");
  s.truncate(300);
  return s;
}

// Lets the grid lay itself out and paints what it shows.
void Settle(QTableView* grid) {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  grid->viewport()->grab();
}

struct ArchiveStatements {
  quint64 login = 0;   // the offline login, which shows the archive
  quint64 show = 0;    // showing the archive again after its rows are read again
  quint64 scroll = 0;  // scrolling through every row, a page at a time
  quint64 moves = 0;   // five moves of the current row
  int rows = 0;
};

// The statements the database layer runs (its work serial moves once for
// each; no transaction ends in between) while the archive of n instances
// with long subjects is shown, scrolled and walked. Each instance also holds
// a registry and trigger fields of some hundreds of characters, as walked
// instances do.
ArchiveStatements CountArchiveStatements(int n) {
  ProgramEnv env;
  QString registry = QStringLiteral("<Registry>");
  for (int f = 1; f <= 20; ++f) registry += QStringLiteral("<Field Name=\"F%1\" Type=\"TXT\">dmFsb3Jl</Field>").arg(f);
  registry += QStringLiteral("</Registry>");
  QStringList sql;
  for (int i = 1; i <= n; ++i)
    sql << QStringLiteral(
               "insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, DATA_UMODIFICA, VR_DATA, W_TRIGGER_FIELDS) values "
               "(%1, '%2', 'B', dateadd(%1 minute to timestamp '2024-01-01 10:00:00'), '%3', '%3')")
               .arg(i)
               .arg(LongSubject(i), registry);
  storetest::RunSql(env.store.dbPath(), sql);
  ArchiveStatements out;
  quint64 at = db::FbDatabase::workSerial();
  const auto counted = [&at] {
    const quint64 now = db::FbDatabase::workSerial(), ran = now - at;
    at = now;
    return ran;
  };
  EXPECT_TRUE(env.LoginOffline());
  QTableView* grid = frmMain->dgIst;
  frmMain->resize(1280, 720);
  Settle(grid);
  out.login = counted();
  out.rows = frmMain->dgIstModel->rowCount();
  // Newest change first: the subject of the last instance tops the list.
  EXPECT_EQ(frmMain->dgIstModel->index(0, 8).data().toString(), LongSubject(n));
  counted();

  env.dm().IBttProcInstance.refresh();
  Settle(grid);
  out.show = counted();

  QScrollBar* bar = grid->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0) << "every row fits: nothing to scroll";
  for (int v = bar->minimum();; v += bar->pageStep()) {
    bar->setValue(v);
    Settle(grid);
    if (v >= bar->maximum()) break;
  }
  out.scroll = counted();

  for (int row = 1; row <= 5; ++row) {
    grid->selectRow(row);
    Settle(grid);
  }
  out.moves = counted();
  EXPECT_EQ(env.dm().IBttProcInstance.field("ISTANZA_ID")->asInteger(), n - 5);
  return out;
}

}  // namespace

// However many instances with long subjects the archive holds, showing it
// reads its rows in one statement, scrolling reads nothing more, and a move
// of the current row reads only the iterations of the instance it lands on.
TEST(MainWindow, ArchiveStatementsDoNotGrowWithTheInstances) {
  const ArchiveStatements few = CountArchiveStatements(30);
  const ArchiveStatements many = CountArchiveStatements(90);
  EXPECT_EQ(few.rows, 30);
  EXPECT_EQ(many.rows, 90);
  EXPECT_EQ(many.login, few.login);
  for (const ArchiveStatements& s : {few, many}) {
    SCOPED_TRACE(s.rows);
    EXPECT_EQ(s.show, 1u);
    EXPECT_EQ(s.scroll, 0u);
    EXPECT_EQ(s.moves, 5u);
  }
}

// ------------------------------------------------------------ fitting and speaking

TEST(MainWindow, FitsA1280PixelScreenAndShowsEveryPanelAtItsWidthWhenThereIsRoom) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  EXPECT_LE(frmMain->minimumSizeHint().width(), 1280);
  EXPECT_LE(frmMain->minimumSize().width(), 1280);
  EXPECT_LE(frmMain->minimumSizeHint().height(), 720);
  // On a wide screen the panels keep their widths (the body's name 300).
  frmMain->resize(1900, 700);
  QCoreApplication::processEvents();
  EXPECT_GE(frmMain->sbPanels[1]->width(), 300);
  EXPECT_GE(frmMain->sbPanels[0]->width(), 60);
}

// At 1024 pixels the labels, the mode, the date and the time are never cut;
// the body and the user's data narrow and end in "…" with the whole text in
// the tooltip; every panel stays inside the window, and the archive's last
// column ("Oggetto") is on the screen.
TEST(MainWindow, StatusBarAndArchiveAreUsableAt1024Pixels) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  ShowOnlineUser("Comune di San Giovanni in Persiceto - Servizi Sociali", "mariateresa.dellacqua",
                 "Dell'Acqua Bianchi", "Maria Teresa", "mariateresa.dellacqua@comune.sangiovanni.example.it");
  ASSERT_LE(frmMain->minimumSizeHint().width(), 1024);
  frmMain->resize(1024, 768);
  QCoreApplication::processEvents();
  ASSERT_EQ(frmMain->width(), 1024);

  const QString whole[12] = {"ONLINE", AppSettings.User.Ente, "", "", "Utente:", AppSettings.User.Username,
                             "Cognome:", AppSettings.User.Cognome, "Nome:", AppSettings.User.Nome, "email:",
                             AppSettings.User.Email};
  for (int i = 0; i < 12; ++i) {
    QLabel* p = frmMain->sbPanels[i];
    SCOPED_TRACE(i);
    const QRect r(p->mapTo(frmMain, QPoint(0, 0)), p->size());
    EXPECT_GE(r.left(), 0);
    EXPECT_LE(r.right(), frmMain->width());
    QTextDocument doc;
    doc.setHtml(p->text());
    const QString shown = doc.toPlainText();
    QFont font = p->font();
    font.setBold(p->text().startsWith(QLatin1String("<b>")));
    // What shows fits the panel.
    EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), p->contentsRect().width()) << qPrintable(shown);
    if (i == 2 || i == 3) {
      EXPECT_EQ(shown.size(), i == 2 ? 10 : 8) << "the clock is whole: " << qPrintable(shown);
    } else if (i % 2 == 0 && i != 0 && i != 2) {
      EXPECT_EQ(shown, whole[i]) << "a caption is never cut";
    } else if (i == 0) {
      EXPECT_EQ(shown, whole[i]) << "the mode is never cut";
    } else {
      EXPECT_TRUE(shown == whole[i] || (shown.endsWith(QChar(0x2026)) && whole[i].startsWith(shown.chopped(1))))
          << qPrintable(shown);
      EXPECT_EQ(p->toolTip(), whole[i]);
    }
  }
  // Something was narrowed: the e-mail address cannot fit whole.
  EXPECT_NE(frmMain->sbPanels[11]->toolTip(), QString());

  // The subject column, with its title, is whole on the screen and keeps
  // room for its text.
  QTableView* grid = frmMain->dgIst;
  const int oggetto = grid->columnViewportPosition(8);
  EXPECT_GE(oggetto, 0);
  EXPECT_LE(oggetto + grid->columnWidth(8), grid->viewport()->width());
  EXPECT_GE(grid->columnWidth(8), 150);
  // On a wide screen it takes the room that is left, at least its 394.
  frmMain->resize(1900, 768);
  QCoreApplication::processEvents();
  EXPECT_EQ(grid->columnViewportPosition(8) + grid->columnWidth(8), grid->viewport()->width());
  EXPECT_GE(grid->columnWidth(8), 394);
}

// The subject column sized by hand keeps that width when the window
// changes size; the other columns sized by hand keep theirs too, the
// subject taking what they leave.
TEST(MainWindow, ArchiveColumnsSizedByHandKeepTheirWidths) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  frmMain->resize(1280, 720);
  QCoreApplication::processEvents();
  QTableView* grid = frmMain->dgIst;
  QHeaderView* header = grid->horizontalHeader();
  // A drag of a column's right edge by 60 pixels, as the mouse does it.
  const auto drag = [header](int column, int by) {
    const QPoint edge(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                      header->height() * 3 / 4);
    const QPoint to = edge + QPoint(by, 0);
    QMouseEvent press(QEvent::MouseButtonPress, edge, header->viewport()->mapToGlobal(edge), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent move(QEvent::MouseMove, to, header->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, to, header->viewport()->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(header->viewport(), &press);
    QCoreApplication::sendEvent(header->viewport(), &move);
    QCoreApplication::sendEvent(header->viewport(), &release);
  };
  const int code = grid->columnWidth(2);
  drag(2, 60);
  ASSERT_EQ(grid->columnWidth(2), code + 60);
  const int subject = grid->columnWidth(8);
  drag(8, 60);
  ASSERT_EQ(grid->columnWidth(8), subject + 60);
  for (const QSize size : {QSize(1900, 768), QSize(1024, 768), QSize(1280, 720)}) {
    frmMain->resize(size);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->columnWidth(2), code + 60) << size.width();
    EXPECT_EQ(grid->columnWidth(8), subject + 60) << size.width();
  }
}

// Room that short texts leave in their panels is given up before a text is
// cut: at 1024 pixels, with the demo user's data, every text is whole, the
// e-mail address included, and the panels stay inside the window.
TEST(MainWindow, StatusBarCutsNoTextWhileTheBarHasRoomForAll) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  ShowOnlineUser("Comune di Vorane", "demo", "Bianchi", "Laura", "laura.bianchi@comune.vorane.example");
  for (const QSize size : {QSize(1024, 768), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    frmMain->resize(size);
    QCoreApplication::processEvents();
    const QString whole[] = {"Comune di Vorane", "demo", "Bianchi", "Laura", "laura.bianchi@comune.vorane.example"};
    const int panels[] = {1, 5, 7, 9, 11};
    for (int k = 0; k < 5; ++k) {
      QLabel* p = frmMain->sbPanels[panels[k]];
      QTextDocument doc;
      doc.setHtml(p->text());
      EXPECT_EQ(doc.toPlainText(), whole[k]);
      const QRect r(p->mapTo(frmMain, QPoint(0, 0)), p->size());
      EXPECT_LE(r.right(), frmMain->width());
    }
  }
}

TEST(MainWindow, StatusTipLeavesModeBodyAndUserPanels) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  frmMain->resize(1280, 700);
  QCoreApplication::processEvents();
  QString before[12];
  for (int i = 0; i < 12; ++i) {
    before[i] = frmMain->sbPanels[i]->text();
    ASSERT_TRUE(frmMain->sbPanels[i]->isVisible()) << i;
  }
  EXPECT_FALSE(frmMain->PanelText(0).isEmpty());
  EXPECT_FALSE(frmMain->PanelText(5).isEmpty());
  // The tip of a command, as the pointer passing over it sends it.
  QStatusTipEvent tip(frmMain->btnDelete->statusTip());
  QCoreApplication::sendEvent(frmMain->btnDelete, &tip);
  QCoreApplication::processEvents();
  EXPECT_EQ(frmMain->sbMain->currentMessage(), QStringLiteral("Elimina istanza selezionata"));
  for (int i = 0; i < 12; ++i) {
    EXPECT_TRUE(frmMain->sbPanels[i]->isVisible()) << i;
    if (i != 2 && i != 3) {  // 2, 3: the clock
      EXPECT_EQ(frmMain->sbPanels[i]->text(), before[i]) << i;
    }
  }
}

TEST(MainWindow, CommandsWhosePartIsMissingSaySo) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  frmMain->OnInstanceEdit = nullptr;
  frmMain->OnInstanceDelete = nullptr;
  frmMain->OnSelectProc = nullptr;
  frmMain->OnShowUpdateDialog = nullptr;
  env.boxes().clear();
  frmMain->btnEdit->click();
  frmMain->btnDelete->click();
  frmMain->btnDownload->click();
  frmMain->acCheckUpdate->trigger();
  ASSERT_EQ(env.boxes().boxes().size(), 4);
  for (const auto& box : env.boxes().boxes()) {
    EXPECT_EQ(box.text, QStringLiteral("Funzione non ancora disponibile."));
    EXPECT_EQ(box.caption, QStringLiteral("Informazioni"));
  }
}

// After an offline login the archive's rows bring the record numbers'
// column (and, with many rows, the vertical scroll bar), which narrow the
// grid's visible width: the subject column follows, so no sideways scroll
// bar appears and the row marker stays in sight.
// A value that cannot wrap (the gateway's transaction number) shows whole:
// its column takes room from the subject, which still fills the rest of
// the grid without a sideways scroll bar.
TEST(MainWindow, ArchiveShowsTheTransactionNumberWhole) {
  for (const QSize size : {QSize(1024, 768), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    ProgramEnv env;
    storetest::RunSql(env.store.dbPath(),
                      {QStringLiteral("insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, DATA_UMODIFICA, W_USER_NAME, "
                                      "W_TRANSACTION_NUM) values (1, 'Richiesta di contributo', 'B', "
                                      "'2026-12-13 20:22:24', 'demo', 'D6D4F2A52FB6FC1E')")});
    frmMain->resize(size);
    ASSERT_TRUE(env.LoginOffline());
    QTableView* grid = frmMain->dgIst;
    const QModelIndex number = grid->model()->index(0, 7);
    ASSERT_EQ(number.data().toString(), "D6D4F2A52FB6FC1E");
    QStyleOptionViewItem option;
    option.initFrom(grid);
    option.widget = grid;
    option.font = grid->font();
    option.fontMetrics = grid->fontMetrics();
    const int wanted = grid->itemDelegate()->sizeHint(option, number).width();
    // The grid lays itself out again as the row and its numbers arrive.
    const auto subjectFills = [grid] {
      return grid->columnViewportPosition(8) + grid->columnWidth(8) == grid->viewport()->width();
    };
    EXPECT_TRUE(WaitFor([&] { return grid->columnWidth(7) >= wanted && subjectFills(); }))
        << grid->columnWidth(7) << " < " << wanted;
    EXPECT_GE(grid->columnWidth(8), 150);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
  }
}

TEST(MainWindow, ArchiveGetsNoSidewaysScrollBarAfterAnOfflineLogin) {
  struct Case {
    const char* name;
    int rows;
    QSize size;
  } cases[] = {
      {"two rows at 1024x768", 2, QSize(1024, 768)},
      {"forty rows at 1024x768", 40, QSize(1024, 768)},
      {"forty rows at 1280x720", 40, QSize(1280, 720)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramEnv env;
    QStringList sql;
    for (int i = 1; i <= c.rows; ++i)
      sql << QStringLiteral("insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, DATA_UMODIFICA) values (%1, "
                            "'Pratica %1', 'B', '2024-01-01 10:00:00')")
                 .arg(i);
    storetest::RunSql(env.store.dbPath(), sql);
    frmMain->resize(c.size);
    ASSERT_TRUE(env.LoginOffline());
    for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
    QTableView* grid = frmMain->dgIst;
    ASSERT_EQ(grid->model()->rowCount(), c.rows);
    EXPECT_GT(grid->verticalHeader()->width(), 0);
    EXPECT_EQ(grid->verticalScrollBar()->isVisible(), c.rows > 20);
    EXPECT_FALSE(grid->horizontalScrollBar()->isVisible());
    EXPECT_EQ(grid->horizontalScrollBar()->maximum(), 0);
    // The subject ends at the visible edge; the first column starts at 0.
    EXPECT_EQ(grid->columnViewportPosition(8) + grid->columnWidth(8), grid->viewport()->width());
    EXPECT_EQ(grid->columnViewportPosition(0), 0);
  }
}
