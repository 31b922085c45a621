// The login dialog and its logic: offline and online logins, the version
// check, the opening of the database with its upgrade, cancel and logout.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTextDocumentFragment>
#include <cstring>

#include "AppTestSupport.h"
#include "app/uLogin.h"
#include "platform/db/FbQuery.h"
#include "store/ui/dDBUpgrade.h"

using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

// Versions compare by the numbers of their parts: "1.3" is older than "1.20".
TEST(LoginVersion, NumericComparisonOfVersionTexts) {
  // Each case pairs a version text a with b and whether a counts as newer. Worked through:
  // "1.20.1" is newer than "1.20" because its extra part is above zero, while "1.20.0" is not, so
  // a trailing zero part adds nothing. "1.2" is older than "1.20" because 2 is less than 20. The
  // empty text is never newer.
  struct {
    const char* a;
    const char* b;
    bool greater;
  } cases[] = {
      {"1.3", "1.20", false},   {"1.20", "1.20", false}, {"", "1.20", false},   {"1.21", "1.20", true},
      {"1.20.1", "1.20", true}, {"1.2", "1.20", false},  {"2", "1.20", true},   {"2.0", "1.20", true},
      {"1.19", "1.20", false},  {"10.0", "9.0", true},   {"1.20.0", "1.20", false},
  };
  // The streamed pair names the failing case in the gtest output; without it a failure would point
  // only at this one EXPECT for all eleven cases.
  for (const auto& c : cases)
    EXPECT_EQ(IsVersionGreater(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.greater)
        << c.a << " vs " << c.b;
}

TEST(LoginDialog, CaptionsButtonColourAndOfflineChoice) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  // The caption carries the program's version, the same 1.20 that the gateway tests find in the
  // User-Agent and compare against the gateway's minimum.
  EXPECT_EQ(d.windowTitle(), "Vorane - VER. 1.20");
  EXPECT_EQ(d.AdvPanel2->text(), "<b>Vorane - VER. 1.20</b>");
  EXPECT_EQ(d.Label1->text(), "Nome utente:");
  EXPECT_EQ(d.Label2->text(), "Password:");
  EXPECT_EQ(d.edUserPasswd->echoMode(), QLineEdit::Password);
  EXPECT_EQ(d.cbRememberMe->text(), "Ricordami");
  EXPECT_EQ(d.cbOfflineMode->text(), "Lavora in modalità OFFLINE");
  EXPECT_EQ(d.AdvSmoothButton1->text(), "Annulla");
  EXPECT_TRUE(d.lbLogin->text().contains("Non riesci ad accedere al tuo account?"));
  EXPECT_TRUE(d.lbReg->text().contains("Non sei ancora registrato?"));
  EXPECT_TRUE(d.lbCheckSWUpdate->text().contains(
      "Fai clic qui per verificare se esiste una versione più recente del programma."));

  // Showing the dialog fills the boxes from the remembered credentials of the default ProgramEnv,
  // expected here to be mario and segreto. The offline box appears beside them, and clearing the
  // password at the end of this test hides it.
  d.show();
  EXPECT_TRUE(d.cbOfflineMode->isVisible());
  EXPECT_FALSE(d.cbOfflineMode->isChecked());
  EXPECT_EQ(d.edUserName->text(), "mario");
  EXPECT_EQ(d.edUserPasswd->text(), "segreto");
  // With a user name already filled in, the focus skips to the password box.
  EXPECT_EQ(d.focusWidget(), d.edUserPasswd);  // the user name is there: the password is next
  EXPECT_EQ(d.bConnetti->text(), "Entra");
  // ConnectButtonColor reads the colour of Entra: blue while online, dark red once the offline box
  // is ticked. Both the colour and the text of the button follow the check box.
  EXPECT_EQ(d.ConnectButtonColor(), QColor(0, 128, 192));
  d.cbOfflineMode->setChecked(true);
  EXPECT_EQ(d.bConnetti->text(), "Entra in modalità OFFLINE");
  EXPECT_EQ(d.ConnectButtonColor(), QColor(166, 0, 0));
  d.hide();

  // Shown again: the offline choice starts unchecked.
  d.show();
  EXPECT_FALSE(d.cbOfflineMode->isChecked());
  EXPECT_EQ(d.bConnetti->text(), "Entra");
  d.hide();

  // A fixed border: neither side can be changed.
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  // withOffline keeps the fixed height with the offline box shown, so the forced-online layout
  // below can be shown to be shorter rather than to leave an empty gap.
  const int withOffline = d.height();

  // Forced online (reconnection): no offline choice.
  d.ForceOnlineMode = true;
  d.show();
  EXPECT_FALSE(d.cbOfflineMode->isVisible());
  EXPECT_EQ(d.minimumSize(), d.maximumSize());
  EXPECT_LT(d.height(), withOffline);  // no gap where the check box was
  d.hide();
  d.ForceOnlineMode = false;

  // No remembered password: no offline choice.
  AppSettings.User.Password.clear();
  d.show();
  EXPECT_FALSE(d.cbOfflineMode->isVisible());
  d.hide();
}

TEST(LoginDialog, WithoutRememberMeBoxesStartEmptyButOfflineIsOffered) {
  // ProgramEnv(3, false) gives a version-3 database and, as the checks show, no remembered user
  // name or password and Ricordami unticked. The offline box is still expected to be visible here,
  // unlike the cleared-password case above, so both cases must be kept in mind when changing the
  // rule for showing it.
  ProgramEnv env(3, false);
  dlgUserLogin->show();
  EXPECT_FALSE(dlgUserLogin->cbRememberMe->isChecked());
  EXPECT_TRUE(dlgUserLogin->edUserName->text().isEmpty());
  EXPECT_TRUE(dlgUserLogin->edUserPasswd->text().isEmpty());
  EXPECT_TRUE(dlgUserLogin->cbOfflineMode->isVisible());
  // With no user name to show, the focus starts in the user-name box and not in the password box.
  EXPECT_EQ(dlgUserLogin->focusWidget(), dlgUserLogin->edUserName);
  dlgUserLogin->hide();
}

TEST(LoginDialog, EnterInEitherBoxActsAsEntra) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  // sendEvent delivers the key press at once to the widget, so the message box and the state of
  // the dialog can be checked right after the call without running the event loop.
  auto pressEnter = [](QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  d.show();
  // An empty password gives the first refusal. This shows that Enter ran the same checks as Entra
  // and that the dialog stays open after a refusal.
  d.edUserPasswd->clear();
  pressEnter(d.edUserName);
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, "Utente o Password non impostati.");
  EXPECT_TRUE(d.isVisible());

  d.edUserPasswd->setText("segreto");
  d.cbOfflineMode->setChecked(true);
  pressEnter(d.edUserPasswd);
  // Still one box: the offline login that succeeded added no message, closed the dialog as
  // Accepted and opened the database.
  EXPECT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(env.dm().Database.isOpen());
}

// Enter on either check box logs in as well, with the same checks as a
// click on "Entra".
TEST(LoginDialog, EnterOnEitherCheckBoxActsAsEntra) {
  // A fresh ProgramEnv for each check box keeps the accepted login and the open database of the
  // first run from affecting the second.
  for (const char* name : {"cbRememberMe", "cbOfflineMode"}) {
    SCOPED_TRACE(name);
    ProgramEnv env;
    TdlgUserLogin& d = *dlgUserLogin;
    d.show();
    // findChild looks each check box up by its object name, so these names must match the ones the
    // dialog gives its widgets.
    auto* box = d.findChild<QCheckBox*>(QString::fromLatin1(name));
    ASSERT_NE(box, nullptr);
    // Enter can only be tested on a visible box; cbOfflineMode is visible here because the default
    // env remembers a password.
    ASSERT_TRUE(box->isVisible());
    auto pressEnter = [box] {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(box, &press);
    };
    d.edUserPasswd->clear();
    pressEnter();
    ASSERT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_EQ(env.boxes().boxes()[0].text, "Utente o Password non impostati.");
    EXPECT_TRUE(d.isVisible());

    d.edUserPasswd->setText("segreto");
    // Ticking offline lets the second Enter succeed without any gateway, against the remembered
    // mario and segreto.
    d.cbOfflineMode->setChecked(true);
    pressEnter();
    EXPECT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
}

// Enter goes where the focus mark is: on a focused "Annulla" it cancels;
// once the focus has moved on, Enter is "Entra" again.
TEST(LoginDialog, EnterOnAFocusedAnnullaCancels) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  d.show();
  // Making the dialog the active window lets setFocus take effect, so the key presses follow the
  // real focus and the button that has it.
  QApplication::setActiveWindow(&d);
  auto pressEnter = [](QWidget* w) {
    w->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  d.edUserPasswd->clear();
  // Annulla gets the focus first, then pressEnter moves it to the password box before sending
  // Enter. The refusal message proves that Enter acts as Entra once the focus has left Annulla.
  d.AdvSmoothButton1->setFocus();
  pressEnter(d.edUserPasswd);
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, "Utente o Password non impostati.");
  EXPECT_TRUE(d.isVisible());

  // Enter on the focused Annulla rejects the dialog and shows no message: the count stays at the
  // one box from before.
  pressEnter(d.AdvSmoothButton1);
  EXPECT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Rejected);
}

TEST(LoginDialog, PortalLinksOpenTheirPages) {
  ProgramEnv env;
  // Each link is driven by emitting linkActivated with a placeholder href. The test checks the URL
  // the program asks to open, which env.urls records in order: first the login page, then the
  // registration page.
  emit dlgUserLogin->lbLogin->linkActivated("#");
  emit dlgUserLogin->lbReg->linkActivated("#");
  ASSERT_EQ(env.urls.size(), 2);
  EXPECT_EQ(env.urls[0].path(), "/kavendo/index.php");
  EXPECT_EQ(env.urls[0].query(), "page=login&vorane=1");
  EXPECT_EQ(env.urls[1].path(), "/kavendo/index.php");
  EXPECT_EQ(env.urls[1].query(), "page=login&login_method=1&vorane=1");
  int updates = 0;
  // OnShowUpdateDialog is replaced by a counter, so the update link is seen as one call and adds
  // nothing to env.urls.
  frmMain->OnShowUpdateDialog = [&] { ++updates; };
  emit dlgUserLogin->lbCheckSWUpdate->linkActivated("#");
  EXPECT_EQ(updates, 1);

  // The two pictures open the portal's home page.
  for (QLabel* picture : {dlgUserLogin->Image3, dlgUserLogin->Image4}) {
    // A left-button release is sent straight to each picture. Both are expected to open the same
    // URL, the root path on DEFAULT_PORTAL_HOST, so env.urls grows from 2 to 4.
    QMouseEvent click(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &click);
  }
  ASSERT_EQ(env.urls.size(), 4);
  EXPECT_EQ(env.urls[2], env.urls[3]);
  EXPECT_EQ(env.urls[2].path(), "/");
  EXPECT_EQ(env.urls[2].host(), QString::fromLatin1(DEFAULT_PORTAL_HOST));
}

// The three links are reached by Tab after the buttons, in the order they
// are shown, each with a mark where the keys are; Enter follows the link it
// is on (never "Entra"), and Tab goes on past the last one.
TEST(LoginDialog, TabReachesTheThreeLinksAndEnterFollowsThem) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  int updates = 0;
  frmMain->OnShowUpdateDialog = [&] { ++updates; };
  d.show();
  QApplication::setActiveWindow(&d);
  d.edUserPasswd->clear();  // "Entra" by mistake would say so
  // press sends to whichever widget has the focus at that moment, so each Tab decides where the
  // next key lands.
  auto press = [](Qt::Key key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(QApplication::focusWidget(), &e);
  };
  // Starting on Annulla with a tab reason puts the focus chain just before the links, so three
  // Tabs visit lbLogin, lbReg and lbCheckSWUpdate in that order.
  d.AdvSmoothButton1->setFocus(Qt::TabFocusReason);
  struct Stop {
    QLabel* link;
    const char* query;  // of the portal page opened, nullptr for the update dialog
  };
  const Stop stops[] = {
      {d.lbLogin, "page=login&vorane=1"},
      {d.lbReg, "page=login&login_method=1&vorane=1"},
      {d.lbCheckSWUpdate, nullptr},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.link->objectName().toStdString());
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), s.link);
    // The link is shown selected while the keys are on it.
    EXPECT_EQ(s.link->selectedText(), QTextDocumentFragment::fromHtml(s.link->text()).toPlainText());
    // The counts taken before Enter let the check see exactly one new URL for a portal link, or
    // exactly one update call and no URL for the update link.
    const qsizetype urlsBefore = env.urls.size();
    const int updatesBefore = updates;
    press(Qt::Key_Return);
    if (s.query) {
      ASSERT_EQ(env.urls.size(), urlsBefore + 1);
      EXPECT_EQ(env.urls.last().path(), "/kavendo/index.php");
      EXPECT_EQ(env.urls.last().query(), QString::fromLatin1(s.query));
      EXPECT_EQ(updates, updatesBefore);
    } else {
      EXPECT_EQ(env.urls.size(), urlsBefore);
      EXPECT_EQ(updates, updatesBefore + 1);
    }
    // No message box and a visible dialog show that Enter was not taken as Entra; with the
    // password cleared, Entra would have said that it was not set.
    EXPECT_TRUE(env.boxes().boxes().isEmpty());
    EXPECT_TRUE(d.isVisible());
  }
  press(Qt::Key_Tab);
  // One more Tab leaves the last link but stays inside the dialog. Which widget it lands on is not
  // pinned down.
  EXPECT_NE(QApplication::focusWidget(), d.lbCheckSWUpdate);
  EXPECT_TRUE(d.isAncestorOf(QApplication::focusWidget()));
  // Shift+Tab walks back over each link in one stop, and on past the first.
  auto back = [] {
    QKeyEvent e(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QCoreApplication::sendEvent(QApplication::focusWidget(), &e);
  };
  for (QLabel* link : {d.lbCheckSWUpdate, d.lbReg, d.lbLogin}) {
    SCOPED_TRACE(link->objectName().toStdString());
    back();
    ASSERT_EQ(QApplication::focusWidget(), link);
    EXPECT_EQ(link->selectedText(), QTextDocumentFragment::fromHtml(link->text()).toPlainText());
  }
  back();
  // One Shift+Tab past lbLogin lands back on Annulla, the stop the forward walk began from.
  EXPECT_EQ(QApplication::focusWidget(), d.AdvSmoothButton1);
  d.hide();
}

// Each failing entry keeps the dialog open with its message; the database
// stays closed.
TEST(LoginFlow, RefusedEntriesKeepTheDialogOpen) {
  ProgramEnv env;
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    bool offline;
    const char* message;
  } cases[] = {
      {"empty password", "mario", "", true, "Utente o Password non impostati."},
      {"empty user", "", "segreto", false, "Utente o Password non impostati."},
      {"wrong password", "mario", "Segreto", true, "Utente o Password errati."},
      {"user in other case", "Mario", "segreto", true, "Utente o Password errati."},
      {"gateway unreachable", "mario", "segreto", false, "Errore di connessione con il server."},
  };
  // The same env and dialog serve every case. The boxes are cleared and the dialog shown again
  // each time, so each case starts from its own entries. The cases show that the offline check
  // compares both user name and password with case mattering, so "Mario" and "Segreto" fail
  // against mario and segreto.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.boxes().clear();
    dlgUserLogin->show();
    dlgUserLogin->edUserName->setText(QString::fromLatin1(c.user));
    dlgUserLogin->edUserPasswd->setText(QString::fromLatin1(c.password));
    dlgUserLogin->cbOfflineMode->setChecked(c.offline);
    dlgUserLogin->bConnetti->click();
    EXPECT_TRUE(dlgUserLogin->isVisible());
    // result() stays Rejected after a refusal because nothing accepted the dialog.
    EXPECT_EQ(dlgUserLogin->result(), QDialog::Rejected);
    ASSERT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_EQ(env.boxes().boxes()[0].text, QString::fromLatin1(c.message));
    EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
    EXPECT_EQ(env.boxes().boxes()[0].icon, MsgIcon::Warning);
    EXPECT_FALSE(env.dm().Database.isOpen());
    dlgUserLogin->hide();
  }
  // After all five refusals no user is marked as logged in.
  EXPECT_FALSE(AppSettings.User.Logged);
}

// After a refusal the next try starts clean: the password typed again
// replaces the refused one instead of being appended to it.
TEST(LoginFlow, RefusedPasswordIsSelectedForTheNextTry) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  // type sends one key press per character, with key code 0 and the character as its text. The
  // line edit's selection then decides whether the typing replaces the text or is added to it.
  auto type = [](QWidget* w, const QString& text) {
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(w, &press);
    }
  };
  auto pressEnter = [](QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  d.show();
  d.cbOfflineMode->setChecked(true);
  d.edUserPasswd->clear();
  type(d.edUserPasswd, QStringLiteral("Segreto"));
  pressEnter(d.edUserPasswd);
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, "Utente o Password errati.");
  EXPECT_EQ(d.focusWidget(), d.edUserPasswd);
  // The selection covers all seven characters of "Segreto", the whole refused password, which is
  // why the next typing replaces it and does not extend it.
  EXPECT_EQ(d.edUserPasswd->selectionStart(), 0);
  EXPECT_EQ(d.edUserPasswd->selectionLength(), 7);
  type(d.edUserPasswd, QStringLiteral("segreto"));
  EXPECT_EQ(d.edUserPasswd->text(), "segreto");
  pressEnter(d.edUserPasswd);
  EXPECT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

// The box the user has to fill in after a refusal has the focus.
TEST(LoginFlow, RefusalPutsTheFocusWhereTheNextTryBegins) {
  ProgramEnv env;
  TdlgUserLogin& d = *dlgUserLogin;
  struct Case {
    const char* user;
    const char* password;
    // The focus goes to the user name whenever it is empty, whatever the password is. Otherwise it
    // goes to the password with all of it selected, which is a length of zero when the password
    // was empty.
    bool onUserName;
  } cases[] = {
      {"", "segreto", true},
      {"", "", true},
      {"mario", "", false},
      {"mario", "Segreto", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    d.show();
    d.cbOfflineMode->setChecked(true);
    d.edUserName->setText(QString::fromLatin1(c.user));
    d.edUserPasswd->setText(QString::fromLatin1(c.password));
    // Entra gets the focus before the click, so the focus seen afterwards must have been moved by
    // the refusal and cannot be left over from an earlier step.
    d.bConnetti->setFocus();
    d.bConnetti->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.focusWidget(), c.onUserName ? d.edUserName : d.edUserPasswd);
    if (!c.onUserName) {
      EXPECT_EQ(d.edUserPasswd->selectionLength(), int(std::strlen(c.password)));
    }
    d.hide();
  }
}

TEST(LoginFlow, OnlineRefusalsShowTheGatewaysWord) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  // SetGateway takes the unique_ptr, so frmMain owns the gateway; fake keeps a raw pointer to
  // steer and inspect it for as long as frmMain holds it.
  frmMain->SetGateway(std::move(gw));
  // "Vorane Player 1.20" is the first 18 characters of the user agent: the program name followed
  // by its version.
  EXPECT_EQ(fake->userAgent.left(18), "Vorane Player 1.20");
  struct Case {
    const char* message;
    int status;
    const char* shown;  // nullptr: the transport error
  } cases[] = {
      {"Account sospeso.", 200, "Account sospeso."},
      {"", 200, "Utente o Password errati."},
      {"", 0, nullptr},
      {"", 503, nullptr},
  };
  fake->authOk = false;
  // With authOk false every case is a refusal. The message and the status decide the outcome:
  // status 200 shows the gateway's message or, if it is empty, "Utente o Password errati."; status
  // 0 or 503 shows no box here and counts one transport error.
  for (const Case& c : cases) {
    env.boxes().clear();
    fake->transportErrors = 0;
    fake->authMessage = QString::fromUtf8(c.message);
    fake->status = c.status;
    EXPECT_FALSE(dlgUserLogin->Logic.gwConnect("mario", "segreto", false));
    if (c.shown) {
      ASSERT_EQ(env.boxes().boxes().size(), 1);
      EXPECT_EQ(env.boxes().boxes()[0].text, QString::fromUtf8(c.shown));
      EXPECT_EQ(fake->transportErrors, 0);
    } else {
      EXPECT_TRUE(env.boxes().boxes().isEmpty());
      EXPECT_EQ(fake->transportErrors, 1);
    }
  }
  EXPECT_FALSE(env.dm().Database.isOpen());
}

// A user name with a colon, or characters that Windows-1252 lacks, would
// reach the gateway (and the remembered credentials) as something else: the
// login refuses them before any comparison or request.
TEST(LoginFlow, CredentialsThatCannotTravelAreRefused) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  // west is the common ending of every message about characters outside the accepted set.
  const QString west = QString::fromUtf8("sono ammessi solo i caratteri dell'alfabeto latino occidentale.");
  struct Case {
    const char* name;
    const char* user;  // UTF-8
    const char* password;
    bool offline;
    QString message;
  } cases[] = {
      {"colon in the user name", "de:mo", "pw", false,
       QString::fromUtf8("Il nome utente non pu\u00F2 contenere il carattere \":\".")},
      {"colon in the user name, offline", "mario:x", "segreto", true,
       QString::fromUtf8("Il nome utente non pu\u00F2 contenere il carattere \":\".")},
      {"Chinese password", "mario", "\u5BC6\u7801", false,
       QString::fromUtf8("La password contiene caratteri non ammessi: ") + west},
      {"Chinese password, offline", "mario", "\u5BC6\u7801", true,
       QString::fromUtf8("La password contiene caratteri non ammessi: ") + west},
      {"Polish user name", "\u0141ukasz \u0141\u00F3d\u017A", "pw", false,
       QString::fromUtf8("Il nome utente contiene caratteri non ammessi (\u0141 \u017A): ") + west},
  };
  // Every refusal comes before any request: authCalls stays zero and the database stays closed,
  // online and offline alike. The Polish case lists only Ł and ź because ó is accepted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.boxes().clear();
    EXPECT_FALSE(dlgUserLogin->Logic.gwConnect(QString::fromUtf8(c.user), QString::fromUtf8(c.password), c.offline));
    ASSERT_EQ(env.boxes().boxes().size(), 1);
    EXPECT_EQ(env.boxes().boxes()[0].text, c.message);
    EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
    EXPECT_EQ(fake->authCalls, 0);
    EXPECT_FALSE(env.dm().Database.isOpen());
  }
  // A colon in the password and western accents travel as they are.
  EXPECT_TRUE(dlgUserLogin->Logic.gwConnect(QString::fromUtf8("Nicol\u00F2"), QString::fromUtf8("a:\u20AC"), false));
  // The credentials that are accepted reach the gateway once and unchanged: the colon in the
  // password, ò and € are passed on as typed.
  EXPECT_EQ(fake->authCalls, 1);
  EXPECT_EQ(fake->lastUser, QString::fromUtf8("Nicol\u00F2"));
  EXPECT_EQ(fake->lastPassword, QString::fromUtf8("a:\u20AC"));
}

TEST(LoginFlow, NewerProgramRequiredOffersTheUpdate) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  int updates = 0;
  frmMain->OnShowUpdateDialog = [&] { ++updates; };
  const QString question = QString::fromUtf8(
      "Il server richiede una versione più aggiornata del programma. Aggiornare il programma alla versione più "
      "recente?");

  // A minimum of 1.21 against this program's 1.20 asks the update question. Answering Yes opens
  // the update dialog once and does not end the program, but the login still fails.
  fake->minVer = "1.21";
  env.boxes().answer(MsgButton::Yes);
  EXPECT_FALSE(dlgUserLogin->Logic.gwConnect("mario", "segreto", false));
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, question);
  EXPECT_EQ(env.boxes().boxes()[0].caption, "Informazioni");
  // No is the default button, so a plain Enter on the question does not start the update.
  EXPECT_EQ(env.boxes().boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(env.terminations, 0);

  env.boxes().clear();
  env.boxes().answer(MsgButton::No);
  EXPECT_FALSE(dlgUserLogin->Logic.gwConnect("mario", "segreto", false));
  // Answering No ends the program. The test goes on afterwards, so the end is only counted in
  // env.terminations. The update dialog is not opened again.
  EXPECT_EQ(env.terminations, 1);
  EXPECT_EQ(updates, 1);
  EXPECT_FALSE(env.dm().Database.isOpen());

  // The same version, an older one, or none is no reason to update: the
  // login goes on.
  for (const char* v : {"1.20", "", "1.3"}) {
    env.boxes().clear();
    fake->minVer = QString::fromLatin1(v);
    // An empty minimum counts as no requirement, and "1.3" is older than "1.20" when the parts
    // compare as numbers, so all three logins go on online.
    EXPECT_TRUE(dlgUserLogin->Logic.gwConnect("mario", "segreto", false)) << v;
    EXPECT_TRUE(env.boxes().boxes().isEmpty());
    EXPECT_TRUE(env.dm().Database.isOpen());
    EXPECT_FALSE(AppSettings.User.OffLine);
  }
}

TEST(LoginFlow, StartUpPostsOneLoginAndOfflineLoginOpensTheSession) {
  ProgramEnv env;
  EXPECT_EQ(AppSettings.AppStyle, AS_SILVER2007);
  EXPECT_EQ(frmMain->windowTitle(), "Vorane");
  EXPECT_FALSE(frmMain->pgWorkSpace->isVisibleTo(frmMain));
  EXPECT_FALSE(frmMain->pnlLeft->isVisibleTo(frmMain));
  ASSERT_TRUE(env.LoginOffline());
  // LoginOffline runs one offline login. The count shows that start-up posted exactly one login
  // request.
  EXPECT_EQ(frmMain->LoginRequestCount(), 1);
  // Later activations post nothing more.
  frmMain->activateWindow();
  QCoreApplication::processEvents();
  EXPECT_EQ(frmMain->LoginRequestCount(), 1);

  EXPECT_TRUE(env.boxes().boxes().isEmpty());
  EXPECT_TRUE(env.dm().Database.isOpen());
  EXPECT_TRUE(env.dm().IBttProcInstance.isActive());
  EXPECT_EQ(AppSettings.DB.Version, 3);
  EXPECT_TRUE(AppSettings.User.OffLine);
  EXPECT_TRUE(QDir(env.store.workDir() + "LocalTempDir").exists());
  // After the login the configuration reads from IBttConf, which is already open with the entity's
  // data.
  EXPECT_EQ(env.dm().Conf->ConfDataSet(), &env.dm().IBttConf);
  EXPECT_TRUE(env.dm().IBttConf.isActive());  // entity data loaded
  EXPECT_EQ(frmMain->pgWorkSpace->currentWidget(), frmMain->tsInstance);
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clMaroon\">OFFLINE<font></b>");
  EXPECT_EQ(frmMain->PanelText(1), "<b>Comune di Prova</b>");
  EXPECT_EQ(frmMain->PanelText(5), "mario");
  EXPECT_EQ(frmMain->PanelText(11), "mario@example.org");
}

TEST(LoginFlow, OnlineLoginRefreshesTheProcedureList) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  WhenShown(LoginShown, [] {
    dlgUserLogin->edUserName->setText("anna");
    dlgUserLogin->edUserPasswd->setText("pw1");
    // With Ricordami unticked, RememberMe ends up false, while Username still holds the user of
    // this session.
    dlgUserLogin->cbRememberMe->setChecked(false);
    dlgUserLogin->bConnetti->click();
  });
  frmMain->show();
  // WaitFor polls until the workspace is visible and SilentRestart is off, because the login runs
  // from a request posted when the window is shown and not inside show().
  ASSERT_TRUE(WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }));
  EXPECT_EQ(fake->lastUser, "anna");
  EXPECT_EQ(fake->procListCalls, 1);
  EXPECT_FALSE(AppSettings.User.OffLine);
  EXPECT_FALSE(AppSettings.User.RememberMe);
  EXPECT_EQ(AppSettings.User.Username, "anna");
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
  // Rossi and Mario come from the fake gateway's user data; nothing typed here supplies them.
  EXPECT_EQ(frmMain->PanelText(7), "Rossi");
  EXPECT_EQ(frmMain->PanelText(9), "Mario");
}

TEST(LoginFlow, CancelEndsWithoutQuestionAndWithoutDatabase) {
  ProgramEnv env;
  WhenShown(LoginShown, [] { dlgUserLogin->AdvSmoothButton1->click(); });
  frmMain->show();
  // Cancelling the first login closes the main window with no question and leaves the database
  // closed; SilentRestart is expected to be set afterwards.
  ASSERT_TRUE(WaitFor([] { return !frmMain->isVisible(); }));
  EXPECT_TRUE(env.boxes().boxes().isEmpty());
  EXPECT_FALSE(env.dm().Database.isOpen());
  EXPECT_TRUE(SilentRestart);
}

TEST(LoginFlow, OlderDatabaseIsUpgradedAtLogin) {
  // ProgramEnv(2) starts from a version-2 database. The offline login upgrades it to 3 without
  // ending the program, hides the upgrade dialog and leaves its success line last in the log.
  ProgramEnv env(2);
  ASSERT_TRUE(env.LoginOffline());
  EXPECT_EQ(AppSettings.DB.Version, 3);
  EXPECT_EQ(env.terminations, 0);
  EXPECT_FALSE(dlgDBUpgrade->isVisible());
  EXPECT_EQ(dlgDBUpgrade->sqlMemo->toPlainText().split('\n').last(), "Aggiornamento eseguito con successo.");
}

TEST(LoginFlow, FailedUpgradeEndsTheProgram) {
  ProgramEnv env(2);
  // A table in the way of the version-3 one makes the upgrade fail.
  storetest::RunSql(env.store.dbPath(),
                    {QStringLiteral("CREATE TABLE PROC_VER_ALLEGATI (ID INTEGER NOT NULL, NOME VARCHAR(10))")});
  // The watcher waits until the upgrade dialog shows an SQL error, then presses Continua, which
  // leads to the error box and the end of the program.
  WhenShown([] { return dlgDBUpgrade->isVisible() && dlgDBUpgrade->sqlError() != 0; },
            [] { dlgDBUpgrade->btnContinua->click(); });
  dlgUserLogin->show();
  dlgUserLogin->cbOfflineMode->setChecked(true);
  // The upgrade and its failure run within the click, so the checks below see their outcome as
  // soon as the call returns.
  dlgUserLogin->bConnetti->click();
  EXPECT_EQ(env.terminations, 1);
  EXPECT_TRUE(dlgUserLogin->isVisible());  // closed by the end of the program, not by the login
  ASSERT_FALSE(env.boxes().boxes().isEmpty());
  // The last box is checked because more than one may be shown on the way to the end.
  EXPECT_EQ(env.boxes().boxes().last().text, "Errore durante l'aggiornamento.");
  EXPECT_EQ(env.boxes().boxes().last().caption, "Avviso");
  dlgUserLogin->hide();
}

TEST(LoginFlow, LogoutClosesTheDatabaseAndAsksForAnotherLogin) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  AppSettings.User.Cognome = "Bianchi";
  // A surname is set and the status bar refreshed, so there is a previous user's value to see
  // cleared before the next login.
  frmMain->UpdateStatusBar(false);
  bool clearedBeforeLogin = false;
  bool dbClosedMeanwhile = false;
  WhenShown(LoginShown, [&] {
    // The status bar keeps its labels and none of the previous user's values.
    clearedBeforeLogin = frmMain->PanelText(7).isEmpty() && frmMain->PanelText(5).isEmpty() &&
                         frmMain->PanelText(0).isEmpty() && frmMain->PanelText(4) == "<b>Utente:</b>" &&
                         frmMain->PanelText(6) == "<b>Cognome:</b>" && frmMain->PanelText(8) == "<b>Nome</b>:" &&
                         frmMain->PanelText(10) == "<b>email:</b>";
    dbClosedMeanwhile = !env.dm().Database.isOpen() && !frmMain->pgWorkSpace->isVisible();
    dlgUserLogin->AdvSmoothButton1->click();
  });
  // Disconnecting closes the database, clears the user's values in the status bar and asks for a
  // new login. The watcher cancels that login, which closes the main window.
  frmMain->acDisconnect->trigger();
  ASSERT_TRUE(WaitFor([] { return !frmMain->isVisible(); }));
  // Two login requests: the one from start-up and the one from the logout.
  EXPECT_EQ(frmMain->LoginRequestCount(), 2);
  EXPECT_TRUE(clearedBeforeLogin);
  EXPECT_TRUE(dbClosedMeanwhile);
  EXPECT_TRUE(env.boxes().boxes().isEmpty());  // cancelled: no close question
}

TEST(LoginFlow, OfflineSessionAsksBeforeGoingOnline) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  ASSERT_TRUE(env.LoginOffline());
  const QString question =
      QString::fromUtf8("Attenzione questa operazione non è consentita in modalità OFFLINE.\rVuoi passare alla "
                        "modalità ONLINE?");
  env.boxes().answer(MsgButton::No);
  // With No, CheckConnection refuses without calling the gateway and the session stays offline.
  EXPECT_FALSE(frmMain->CheckConnection());
  ASSERT_EQ(env.boxes().boxes().size(), 1);
  EXPECT_EQ(env.boxes().boxes()[0].text, question);
  EXPECT_EQ(env.boxes().boxes()[0].caption, "Informazioni");
  EXPECT_EQ(env.boxes().boxes()[0].icon, MsgIcon::Information);
  EXPECT_EQ(env.boxes().boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(fake->authCalls, 0);
  EXPECT_TRUE(AppSettings.User.OffLine);

  env.boxes().clear();
  env.boxes().answer(MsgButton::Yes);
  // With Yes, one authentication takes the session online and the status bar turns to ONLINE.
  EXPECT_TRUE(frmMain->CheckConnection());
  EXPECT_EQ(fake->authCalls, 1);
  EXPECT_FALSE(AppSettings.User.OffLine);
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
}

TEST(LoginFlow, RefusedReconnectionOffersOnlineLoginOnlyThenLogsOut) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  gw->authOk = false;
  frmMain->SetGateway(std::move(gw));
  ASSERT_TRUE(env.LoginOffline());
  env.boxes().answer(MsgButton::Yes);
  // offlineOffered starts true, so the check fails if the login dialog is never shown.
  bool offlineOffered = true;
  WhenShown(LoginShown, [&] {
    offlineOffered = dlgUserLogin->cbOfflineMode->isVisible();
    dlgUserLogin->AdvSmoothButton1->click();
  });
  // After the refused reconnection the program asks for a new login.
  EXPECT_FALSE(frmMain->CheckConnection());
  // The reconnection login is online only: the offline box is hidden even though offline
  // credentials exist.
  EXPECT_FALSE(offlineOffered);
  EXPECT_FALSE(env.dm().Database.isOpen());
  EXPECT_EQ(frmMain->LoginRequestCount(), 2);
  // The second login request, made after the refused reconnection, is cancelled too, and that
  // closes the main window.
  WhenShown(LoginShown, [] { dlgUserLogin->AdvSmoothButton1->click(); });
  ASSERT_TRUE(WaitFor([] { return !frmMain->isVisible(); }));
}

TEST(LoginDialog, PortalHostFromTheSettingsIsShownAsText) {
  // guiApp supplies an application object without a ProgramEnv, so the global portal host is saved
  // here and put back by hand.
  apptest::guiApp();
  const QString saved = AppSettings.Site.PortalHost;
  // The markup in the host must show as literal characters: the label is plain text, so the tags
  // are not rendered.
  AppSettings.Site.PortalHost = QStringLiteral("<b>portale</b>.example");
  {
    TdlgUserLogin d;
    EXPECT_EQ(d.Image4->text(), "<b>portale</b>.example");
    EXPECT_EQ(d.Image4->textFormat(), Qt::PlainText);
  }
  // EXPECT, not ASSERT, is used above so that this restore runs even when a check fails.
  AppSettings.Site.PortalHost = saved;
}

TEST(LoginFlow, AnotherUserAfterLogoutReplacesTheStatusBarData) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  frmMain->SetGateway(std::move(gw));
  ASSERT_TRUE(env.LoginOffline());
  AppSettings.User.Cognome = "Bianchi";
  AppSettings.User.Nome = "Luigi";
  frmMain->UpdateStatusBar(false);
  ASSERT_EQ(frmMain->PanelText(7), "Bianchi");

  WhenShown(LoginShown, [] {
    dlgUserLogin->edUserName->setText("anna");
    dlgUserLogin->edUserPasswd->setText("pw1");
    // Offline is unticked, so the new user logs in online and the gateway's data replace Bianchi
    // and Luigi.
    dlgUserLogin->cbOfflineMode->setChecked(false);
    dlgUserLogin->bConnetti->click();
  });
  frmMain->acDisconnect->trigger();
  // Waiting for the second login request keeps the check from passing on the session that was open
  // before the logout.
  ASSERT_TRUE(WaitFor([] {
    return frmMain->LoginRequestCount() == 2 && !SilentRestart && frmMain->pgWorkSpace->isVisible();
  }));
  EXPECT_TRUE(env.dm().Database.isOpen());
  EXPECT_EQ(frmMain->PanelText(0), "<b><font color=\"clHighlight\">ONLINE<font></b>");
  EXPECT_EQ(frmMain->PanelText(5), "anna");
  EXPECT_EQ(frmMain->PanelText(7), "Rossi");
  EXPECT_EQ(frmMain->PanelText(9), "Mario");
}

// A server that cannot be reached leaves the offline login as the only way
// in, and that needs credentials remembered at an earlier online login:
// without them the failure says how to get there next time.
TEST(LoginFlow, UnreachableServerWithoutRememberedCredentialsSaysOfflineNeedsRememberMe) {
  ProgramEnv env;
  auto gw = std::make_unique<apptest::FakeGateway>();
  apptest::FakeGateway* fake = gw.get();
  frmMain->SetGateway(std::move(gw));
  const QString hint =
      QString::fromUtf8("Per lavorare in modalità OFFLINE occorre aver spuntato \"Ricordami\" in un precedente "
                        "accesso ONLINE.");
  struct Case {
    const char* name;
    bool remembered;    // credentials kept from an earlier online login
    bool unreachable;
    const char* message;  // the gateway's word
    const char* transport;  // the transport's reason
    int status;
    const char* shown;  // nullptr: the transport error box
  } cases[] = {
      {"unreachable, nothing remembered, reason given", false, true, "Server non trovato.", "", 0,
       "Server non trovato.\r%1"},
      {"unreachable, nothing remembered, the transport's reason", false, true, "",
       "Impossibile stabilire una connessione con il server 127.0.0.1:9", 0,
       "Impossibile stabilire una connessione con il server 127.0.0.1:9.\r%1"},
      {"unreachable, nothing remembered, no reason", false, true, "", "", 0,
       "Impossibile contattare il server.\r%1"},
      {"unreachable, credentials remembered", true, true, "Server non trovato.", "", 0, "Server non trovato."},
      {"unreachable, remembered, no reason", true, true, "", "", 0, nullptr},
      {"reached, wrong password, nothing remembered", false, false, "", "", 200, "Utente o Password errati."},
      {"reached, gateway error, nothing remembered", false, false, "", "", 503, nullptr},
  };
  // Every case is a refused authentication. Remembered credentials, whether the server is reached,
  // the gateway's message and the transport's reason decide what is shown.
  fake->authOk = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The remembered credentials are set for each case straight in the settings, without any
    // earlier login.
    AppSettings.User.Username = c.remembered ? QStringLiteral("mario") : QString();
    AppSettings.User.Password = c.remembered ? QStringLiteral("segreto") : QString();
    env.boxes().clear();
    fake->transportErrors = 0;
    fake->unreachable = c.unreachable;
    fake->authMessage = QString::fromUtf8(c.message);
    fake->transportText = QString::fromUtf8(c.transport);
    fake->status = c.status;
    EXPECT_FALSE(dlgUserLogin->Logic.gwConnect("anna", "pw1", false));
    if (c.shown) {
      ASSERT_EQ(env.boxes().boxes().size(), 1);
      QString expected = QString::fromUtf8(c.shown);
      // The hint is appended only when the server is unreachable and nothing is remembered. Worked
      // through: the transport reason "...127.0.0.1:9" is shown as "...127.0.0.1:9." followed by a
      // carriage return and the hint. With no reason at all, "Impossibile contattare il server."
      // stands in front of the hint.
      if (expected.contains(QStringLiteral("%1"))) expected = expected.arg(hint);
      EXPECT_EQ(env.boxes().boxes()[0].text, expected);
      EXPECT_EQ(env.boxes().boxes()[0].caption, "Attenzione");
      EXPECT_EQ(fake->transportErrors, 0);
    } else {
      EXPECT_TRUE(env.boxes().boxes().isEmpty());
      // With credentials remembered and no reason, or with status 503, the login shows no box of
      // its own and counts one transport error.
      EXPECT_EQ(fake->transportErrors, 1);
    }
    EXPECT_FALSE(env.dm().Database.isOpen());
  }
}
