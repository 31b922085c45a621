// The login dialog with the real gateway client against a gateway running
// in the test: the online login with the user's data and the procedure
// list, the version check against the gateway's minimum, the gateway's
// refusals and an unreachable gateway, and the remembered credentials
// working offline afterwards.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "AppTestSupport.h"
#include "gateway/GatewayClient.h"
#include "platform/db/FbQuery.h"
#include "support/FakeGateway.h"

using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;
using fakegw::AnswerXml;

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
      {"gateway unreachable", "pw1", true, "Impossibile stabilire una connessione con il server (7)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stopFirst) {
      const quint16 port = fakegw::FakeGateway::UnusedPort();
      AppSettings.VGW.Server = QStringLiteral("127.0.0.1:%1").arg(port);
      frmMain->SetGateway(std::make_unique<TGatewayClient>());
    }
    env.boxes().clear();
    EXPECT_FALSE(dlgUserLogin->Logic.gwConnect(QStringLiteral("anna"), QString::fromLatin1(c.password), false));
    ASSERT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_EQ(env.boxes().boxes()[0].text, QString::fromUtf8(c.message));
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
}
