// The login dialog with the real gateway client against a gateway running
// in the test: the online login with the user's data and the procedure
// list, the version check against the gateway's minimum, the gateway's
// refusals and an unreachable gateway, and the remembered credentials
// working offline afterwards.
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

#include "AppTestSupport.h"
#include "gateway/GatewayClient.h"
#include "platform/db/FbQuery.h"
#include "support/FakeGateway.h"

using apptest::kDemoPackages;
using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;
using fakegw::AnswerXml;
using fakegw::B64;

namespace {

const QString kUserInfo = QStringLiteral(
    "<userinfo><userid>5</userid><username>anna</username><cognome>Bianchi</cognome><nome>Anna</nome>"
    "<email>anna@example.org</email><ente>Comune di Test</ente><test_mode>N</test_mode></userinfo>");

QByteArray authAnswer(const QString& minVer) {
  return AnswerXml(QStringLiteral("OK"), kUserInfo, QString(),
                   minVer.isNull() ? QString() : QStringLiteral("ply_min_ver=\"%1\"").arg(minVer));
}

// The program's windows with the real gateway client pointed at gw.
void UseGateway(const fakegw::FakeGateway& gw) {
  AppSettings.VGW.Server = gw.server();
  AppSettings.VGW.Resource = QStringLiteral("/vorane_gw/gw.php");
  frmMain->SetGateway(std::make_unique<TGatewayClient>());
}

}  // namespace

TEST(GatewayLogin, OnlineThroughTheDialogThenOfflineWithTheRememberedCredentials) {
  ProgramEnv env(3, false);
  fakegw::FakeGateway gw;
  gw.setCredentials(QStringLiteral("anna"), QStringLiteral("pw1"));
  gw.setXml(QStringLiteral("authuser"), authAnswer(QStringLiteral("1.20")));
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset><record><proc_id>9</proc_id><codice>P09</codice><titolo>%1</titolo>"
                                     "<verid>3</verid><vernum>1.0</vernum><verdata>2024-05-10</verdata></record>"
                                     "</dataset>")
                          .arg(fakegw::B64(QStringLiteral("Autorizzazione")))));
  UseGateway(gw);

  WhenShown(LoginShown, [] {
    dlgUserLogin->edUserName->setText(QStringLiteral("anna"));
    dlgUserLogin->edUserPasswd->setText(QStringLiteral("pw1"));
    dlgUserLogin->cbRememberMe->setChecked(true);
    dlgUserLogin->bConnetti->click();
  });
  frmMain->show();
  ASSERT_TRUE(WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());

  const QList<fakegw::Request> reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2);
  EXPECT_EQ(reqs[0].func(), "authuser");
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic YW5uYTpwdzE=");  // "anna:pw1"
  EXPECT_TRUE(reqs[0].header("User-Agent").startsWith("Vorane Player 1.20 ("));
  EXPECT_EQ(reqs[1].func(), "proclist");
  EXPECT_EQ(reqs[1].header("Authorization"), "Basic YW5uYTpwdzE=");

  // The user's data from the gateway, the procedure list in the database.
  EXPECT_FALSE(AppSettings.User.OffLine);
  EXPECT_EQ(AppSettings.User.UserID, 5);
  EXPECT_EQ(AppSettings.User.Ente, "Comune di Test");
  EXPECT_EQ(frmMain->PanelText(7), "Bianchi");
  EXPECT_EQ(frmMain->PanelText(9), "Anna");
  EXPECT_EQ(frmMain->PanelText(11), "anna@example.org");
  {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT W_TITOLO, SYNC FROM PROC WHERE W_CODICE='P09'"));
    q.open();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.asString(QStringLiteral("W_TITOLO")), "Autorizzazione");
    EXPECT_EQ(q.asString(QStringLiteral("SYNC")), "S");
  }

  // Remembered in the settings file...
  EXPECT_TRUE(AppSettings.User.RememberMe);
  ASSERT_TRUE(SaveIniSettings());
  AppSettings.User.Username.clear();
  AppSettings.User.Password.clear();
  LoadIniSettings();
  EXPECT_EQ(AppSettings.User.Username, "anna");
  EXPECT_EQ(AppSettings.User.Password, "pw1");

  // ...they open an offline session once the gateway is gone.
  gw.stop();
  env.boxes().clear();
  bool offlineOffered = false;
  WhenShown(LoginShown, [&offlineOffered] {
    offlineOffered = dlgUserLogin->cbOfflineMode->isVisible();
    EXPECT_EQ(dlgUserLogin->edUserName->text(), "anna");
    dlgUserLogin->cbOfflineMode->setChecked(true);
    dlgUserLogin->bConnetti->click();
  });
  frmMain->UserReconnect();
  ASSERT_TRUE(WaitFor([] { return !SilentRestart && AppSettings.User.OffLine && frmMain->pgWorkSpace->isVisible(); }));
  EXPECT_TRUE(offlineOffered);
  EXPECT_TRUE(env.boxes().boxes().isEmpty());
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clMaroon\">OFFLINE<font></b>");
  EXPECT_EQ(frmMain->PanelText(7), "Bianchi");  // the data of the last online login
}

// A minimum newer than this program asks to update (No ends the program);
// versions compare as numbers, so "1.3" is older than "1.20".
TEST(GatewayLogin, VersionCheckAgainstTheGatewaysMinimum) {
  ProgramEnv env;
  fakegw::FakeGateway gw;
  gw.setXml(QStringLiteral("proclist"), AnswerXml(QStringLiteral("OK")));
  UseGateway(gw);
  const QString question = QStringLiteral(
      "Il server richiede una versione più aggiornata del programma. Aggiornare il programma alla versione più "
      "recente?");
  struct Case {
    const char* minVer;
    bool asks;
  } cases[] = {{"1.21", true}, {"1.3", false}, {"2.0", true}, {"1.20", false}};
  int terminations = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minVer);
    gw.setXml(QStringLiteral("authuser"), authAnswer(QString::fromLatin1(c.minVer)));
    env.boxes().clear();
    env.boxes().answer(MsgButton::No);
    const bool ok = dlgUserLogin->Logic.gwConnect(QStringLiteral("anna"), QStringLiteral("pw1"), false);
    EXPECT_EQ(ok, !c.asks);
    if (c.asks) {
      ++terminations;
      ASSERT_EQ(env.boxes().boxes().size(), 1);
      EXPECT_EQ(env.boxes().boxes()[0].text, question);
      EXPECT_EQ(env.boxes().boxes()[0].caption, "Informazioni");
    } else {
      EXPECT_TRUE(env.boxes().boxes().isEmpty());
      EXPECT_TRUE(env.dm().Database.isOpen());
    }
    EXPECT_EQ(env.terminations, terminations);
  }
}

// What the user sees when the gateway says no, or cannot be reached.
TEST(GatewayLogin, RefusalsAndUnreachableGateway) {
  ProgramEnv env;
  fakegw::FakeGateway gw;
  gw.setCredentials(QStringLiteral("anna"), QStringLiteral("pw1"));
  gw.setXml(QStringLiteral("authuser"), authAnswer(QStringLiteral("1.20")));
  UseGateway(gw);
  struct Case {
    const char* name;
    const char* password;
    bool stopFirst;
    const char* message;
  } cases[] = {
      {"wrong password", "xx", false, "Credenziali non valide."},  // the gateway's own message
      // The reason in words, without a bare code after it.
      {"gateway unreachable", "pw1", true, "Impossibile contattare il server 127.0.0.1:%1: connessione rifiutata."},
  };
  const quint16 port = fakegw::FakeGateway::UnusedPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopFirst) {
      AppSettings.VGW.Server = QStringLiteral("127.0.0.1:%1").arg(port);
      frmMain->SetGateway(std::make_unique<TGatewayClient>());
    }
    env.boxes().clear();
    EXPECT_FALSE(dlgUserLogin->Logic.gwConnect(QStringLiteral("anna"), QString::fromLatin1(c.password), false));
    ASSERT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_EQ(env.boxes().boxes()[0].text, QString::fromUtf8(c.message).replace(QStringLiteral("%1"), QString::number(port)));
    EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
    EXPECT_FALSE(env.dm().Database.isOpen());
  }

  // A refusal without a message, with status 200: the user's entries are wrong.
  gw.setRefusal(fakegw::XmlResponse(AnswerXml(QStringLiteral("KO"))));
  UseGateway(gw);
  env.boxes().clear();
  EXPECT_FALSE(dlgUserLogin->Logic.gwConnect(QStringLiteral("anna"), QStringLiteral("xx"), false));
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, "Utente o Password errati.");

  // A busy gateway (503) is no broken connection: it is busy, try again
  // shortly.
  gw.setResponse(QStringLiteral("authuser"), fakegw::StatusResponse(503, "Service Unavailable"));
  UseGateway(gw);
  env.boxes().clear();
  EXPECT_FALSE(dlgUserLogin->Logic.gwConnect(QStringLiteral("anna"), QStringLiteral("pw1"), false));
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text.toStdString(),
            "Il server \u00E8 momentaneamente occupato: riprovare tra qualche istante.");
  EXPECT_FALSE(env.dm().Database.isOpen());
}

// Logged in online, the gateway stops: "Scarica procedimento" says that the
// server cannot be reached and why, and the status bar shows OFFLINE.
TEST(GatewayLogin, DownloadWithTheGatewayStoppedSaysWhyAndGoesOffline) {
  ProgramEnv env(3, false);
  quint16 port = 0;
  {
    fakegw::FakeGateway gw;
    gw.setCredentials(QStringLiteral("anna"), QStringLiteral("pw1"));
    gw.setXml(QStringLiteral("authuser"), authAnswer(QStringLiteral("1.20")));
    gw.setXml(QStringLiteral("proclist"), AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset/>")));
    UseGateway(gw);
    port = QUrl(QStringLiteral("http://") + gw.server()).port();
    WhenShown(LoginShown, [] {
      dlgUserLogin->edUserName->setText(QStringLiteral("anna"));
      dlgUserLogin->edUserPasswd->setText(QStringLiteral("pw1"));
      dlgUserLogin->bConnetti->click();
    });
    frmMain->show();
    ASSERT_TRUE(WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }));
    ASSERT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
  }  // the gateway stops here
  int wizard = 0;
  frmMain->OnSelectProc = [&] {
    ++wizard;
    return 0;
  };
  env.boxes().clear();
  frmMain->btnDownload->click();
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text,
            QString::fromUtf8("Impossibile contattare il server 127.0.0.1:%1: connessione rifiutata.\r"
                              "Il programma prosegue in modalità OFFLINE.")
                .arg(port));
  EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
  EXPECT_EQ(wizard, 0);
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clMaroon\">OFFLINE<font></b>");
}

// A purchase whose confirmation is cut off keeps its package and its
// instance; the next online login confirms it without a word to the user,
// and only once. A confirmation that the gateway refuses is told once,
// naming the instance.
TEST(GatewayLogin, UnconfirmedPurchaseIsConfirmedAtTheNextOnlineLogin) {
  ProgramEnv env(3, false);
  fakegw::FakeGateway gw;
  gw.setCredentials(QStringLiteral("anna"), QStringLiteral("pw1"));
  gw.setXml(QStringLiteral("authuser"), authAnswer(QStringLiteral("1.20")));
  const QString record = QStringLiteral(
                             "<dataset><record><proc_id>101</proc_id><codice>CONTR01</codice><titolo>%1</titolo>"
                             "<verid>1011</verid><vernum>1.0</vernum><verdata>2026-03-02</verdata></record>"
                             "</dataset>")
                             .arg(B64(QStringLiteral("Richiesta di contributo")));
  gw.setXml(QStringLiteral("proclist"), AnswerXml(QStringLiteral("OK"), record));
  gw.setXml(QStringLiteral("procitem"), AnswerXml(QStringLiteral("OK"), record));
  QFile zip(kDemoPackages + QStringLiteral("/CONTR01.zip"));
  ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
  const QByteArray package = zip.readAll();
  const auto sell = [&gw, &package](const char* transNo) {
    gw.setResponse(QStringLiteral("starttrans"), fakegw::FileResponse(package, QStringLiteral("CONTR01.zip"),
                                                                      {{QByteArray("X-TransNo"), transNo}}));
  };
  fakegw::Response cut;  // the request is read, then the connection closes
  cut.delivery = fakegw::Delivery::DropBeforeHead;
  gw.setResponse(QStringLiteral("committrans"), cut);
  UseGateway(gw);

  const auto login = [] {
    WhenShown(LoginShown, [] {
      dlgUserLogin->edUserName->setText(QStringLiteral("anna"));
      dlgUserLogin->edUserPasswd->setText(QStringLiteral("pw1"));
      dlgUserLogin->bConnetti->click();
    });
    if (frmMain->isVisible())
      frmMain->UserReconnect();
    else
      frmMain->show();
    return WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); });
  };
  // The gateway functions asked for since the last call, with the
  // transaction and instance of each confirmation.
  const auto asked = [&gw] {
    QStringList out;
    for (const fakegw::Request& r : gw.requests()) {
      out << r.func();
      if (r.func() == u"committrans")
        out.last() += u' ' + r.queryValue(QStringLiteral("t")) + u'/' + r.queryValue(QStringLiteral("i"));
    }
    gw.clearRequests();
    return out;
  };
  const auto instanceOf = [&env](const QString& transNo) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT ISTANZA_ID FROM ISTANZE WHERE W_TRANSACTION_NUM=:T"));
    q.setText(QStringLiteral("T"), transNo);
    q.open();
    return q.eof() ? 0 : q.asInteger(QStringLiteral("ISTANZA_ID"));
  };

  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", "proclist"}));

  // The confirmation of the purchase is cut off.
  sell("0123456789ABCDEF");
  QString transNo;
  ASSERT_EQ(frmMain->StartTrans(101, transNo, 0), TPurchaseResult::NotConfirmed);
  const int first = instanceOf(QStringLiteral("0123456789ABCDEF"));
  ASSERT_GT(first, 0);
  const QString firstConfirm = QStringLiteral("committrans 0123456789ABCDEF/%1").arg(first);
  EXPECT_EQ(asked(), QStringList({"procitem", "starttrans", firstConfirm}));

  // The next login tries again and is cut off again: the user hears nothing.
  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", firstConfirm, "proclist"}));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());

  // The one after that gets through; then nothing is left to confirm.
  gw.setXml(QStringLiteral("committrans"), AnswerXml(QStringLiteral("OK")));
  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", firstConfirm, "proclist"}));
  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", "proclist"}));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());

  // A second purchase, cut off too, whose confirmation the gateway then
  // refuses: told once, naming the instance, and not asked again.
  sell("0123456789ABCDE0");
  gw.setResponse(QStringLiteral("committrans"), cut);
  ASSERT_EQ(frmMain->StartTrans(101, transNo, 0), TPurchaseResult::NotConfirmed);
  const int second = instanceOf(QStringLiteral("0123456789ABCDE0"));
  ASSERT_GT(second, first);
  asked();
  gw.setXml(QStringLiteral("committrans"),
            AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Transazione scaduta.")));
  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", QStringLiteral("committrans 0123456789ABCDE0/%1").arg(second),
                                  "proclist"}));
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text,
            QStringLiteral("La conferma dell'acquisto dell'istanza n. %1 (\"Richiesta di contributo\", transazione "
                           "0123456789ABCDE0) \u00E8 stata rifiutata dal gateway.\rTransazione scaduta.")
                .arg(second));
  EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
  env.boxes().clear();
  ASSERT_TRUE(login());
  EXPECT_EQ(asked(), QStringList({"authuser", "proclist"}));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());
  // Both instances are still there.
  EXPECT_EQ(instanceOf(QStringLiteral("0123456789ABCDEF")), first);
  EXPECT_EQ(instanceOf(QStringLiteral("0123456789ABCDE0")), second);
}
