// The update dialog: its window, the refusal while two copies run, the
// version check with its message, the two final statuses, the restart
// question with SilentRestart, and the progress bar, against a server in
// the test and a temporary program folder.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>

#include "gateway/ui/dUpdate.h"
#include "platform/IniFile.h"
#include "store/Global.h"
#include "support/MessageBoxRecorder.h"
#include "test_update_server.h"

namespace {

// Returns the marker "<missing>" when the file can't be opened, so a failed comparison prints a
// readable value instead of an empty array.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent folders first, so a path under a fresh temporary folder can be written in one
// call.
void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
}

// Text of the "update not necessary" box; VersionCheck and FinalStatusesTellTheUserAndClose both
// expect it word for word.
const QString kNotNeeded =
    QStringLiteral("Aggiornamento non necessario. Stai già usando la versione più recente di questo software.");
const QString kRestart = QStringLiteral("Si vuole riavviare il programma per rendere effettivo l'aggiornamento?");
// 5000 bytes, so a full download shows the bar as "5000/5000"; publish puts this size and its
// SHA-256 into the control file.
const QByteArray kNewProgram(5000, 'N');

class UpdateDialog : public ::testing::Test {
 protected:
  // Runs once per suite, before any widget exists; updtest::app creates the QApplication only if
  // none exists yet.
  static void SetUpTestSuite() { updtest::app(); }

  // The globals AppSettings and SilentRestart are saved here and restored in TearDown, because
  // tests change them. Each test gets a fresh key pair: the public half goes into the settings
  // file, and the secret half stays in sk for publish to sign with.
  void SetUp() override {
    savedSettings = AppSettings;
    savedSilent = SilentRestart;
    ASSERT_TRUE(GenerateUpdateKeyPair(pk, sk));
    // The settings: the gateway's server is the update server; the key is
    // the test's own.
    AppSettings.Dir.WorkDir = tmp.path() + u'/';
    AppSettings.VGW.Server = server.server();
    IniFile ini(SettingsFileName());
    ini.writeString(QStringLiteral("VGW_SETTINGS"), QStringLiteral("UPDATE_PUBLIC_KEY"), UpdateKeyToText(pk));
    ini.writeInteger(QStringLiteral("VGW_SETTINGS"), QStringLiteral("CONNECT_TIMEOUT"), 5);
    ASSERT_TRUE(ini.save());
    // The installed program starts as "old program", so a test can tell from its bytes whether the
    // swap happened.
    appDir = tmp.path() + QStringLiteral("/app");
    writeFile(appDir + "/qorp", "old program");
    // Built last, after the settings file and the program folder exist.
    makeDialog();
  }
  // Rebuilds the dialog from nothing and clears the recorded starts, bar readings and quit count,
  // so each case of a looping test starts clean. The old dialog is destroyed before the new one is
  // made.
  void makeDialog() {
    dlg.reset();
    started.clear();
    bar.clear();
    quits = 0;
    dlg = std::make_unique<TdlgUpdate>();
    // The name carries this test process's pid, so only the copies started in
    // TwoCopiesRunningRefuseTheSearch carry it.
    dlg->ProgramFileName = QStringLiteral("qorp-upd-%1").arg(QCoreApplication::applicationPid());
    // The hooks below exist only on TWebUpdate; if WebUpdate1 is anything else, the test stops
    // here.
    auto* real = dynamic_cast<TWebUpdate*>(dlg->WebUpdate1.get());
    ASSERT_NE(real, nullptr);
    real->AppFolder = appDir;
    real->AppFile = appDir + "/qorp";
    real->AppArgs = {};
    // Replaced so that a restart records the path it would launch and counts quits, instead of
    // starting a process or ending the test.
    real->StartProgram = [this](const QString& p, const QStringList&) {
      started << p;
      return true;
    };
    real->QuitProgram = [this] { ++quits; };
    // Watch the bar after each progress event, and the end of each run.
    auto progress = dlg->WebUpdate1->OnFileProgress;
    dlg->WebUpdate1->OnFileProgress = [this, progress](const QString& f, qint64 pos, qint64 size) {
      progress(f, pos, size);
      bar << QStringLiteral("%1/%2").arg(dlg->progressbar1->value()).arg(dlg->progressbar1->maximum());
    };
    // done is set after the dialog's own end handler has run, so waitFor returns only once the
    // dialog has reacted to the end of the run.
    auto finished = dlg->WebUpdate1->OnThreadUpdateDone;
    dlg->WebUpdate1->OnThreadUpdateDone = [this, finished] {
      finished();
      done = true;
    };
  }
  // The dialog goes first, before the globals it may read are put back.
  void TearDown() override {
    dlg.reset();
    AppSettings = savedSettings;
    SilentRestart = savedSilent;
  }

  // Publishes a control file, signed with sk, that lists one file "qorp" with its size and hash.
  // With withFile false, the control file is still served but the file itself is not, which is the
  // missing-file case.
  void publish(const QString& version, bool withFile = true) {
    TUpdateControl c;
    c.Version = version;
    c.Files.append({QStringLiteral("qorp"), kNewProgram.size(),
                    QCryptographicHash::hash(kNewProgram, QCryptographicHash::Sha256)});
    if (withFile) server.serve("/swupdates/qorp/qorp", kNewProgram);
    server.serve(UPDATE_CONTROL_PATH, WriteUpdateControl(c, sk));
  }
  // Shows the dialog and presses "Cerca aggiornamenti"; waits for the run.
  bool search() {
    dlg->show();
    QCoreApplication::processEvents();
    // Reset before the click, so a flag left by an earlier run can't end the wait. waitFor returns
    // false after its 30-second limit.
    done = false;
    dlg->bCercaAgg->click();
    return updtest::waitFor(done);
  }
  // Texts of the recorded message boxes, in the order they were shown.
  QStringList boxTexts() const {
    QStringList t;
    for (const auto& b : rec.boxes()) t << b.text;
    return t;
  }

  TAppSettings savedSettings;
  bool savedSilent = true;
  UpdateServer server;
  QTemporaryDir tmp;
  QString appDir;
  QByteArray pk, sk;
  MessageBoxRecorder rec;
  std::unique_ptr<TdlgUpdate> dlg;
  bool done = false;
  QStringList started, bar;
  int quits = 0;
};

}  // namespace

// Showing the dialog and leaving through "Uscita" must not contact the server at all.
TEST_F(UpdateDialog, WindowAsTheUserSeesIt) {
  dlg->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Aggiornamento automatico"));
  EXPECT_EQ(dlg->bCercaAgg->text(), QStringLiteral("Cerca aggiornamenti"));
  EXPECT_EQ(dlg->findChild<QPushButton*>(QStringLiteral("bUscita"))->text(), QStringLiteral("Uscita"));
  EXPECT_TRUE(dlg->lbInfo->text().endsWith(
      QStringLiteral("Per iniziare la verifica scegliere &lt;Cerca aggiornamenti&gt; e seguire le istruzioni")));
  EXPECT_EQ(dlg->progressbar1->value(), 0);
  EXPECT_TRUE(dlg->StatusBar1->currentMessage().isEmpty());
  EXPECT_FALSE(dlg->Auto);
  dlg->bUscita->click();
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_TRUE(server.paths().isEmpty());
}

// The cases expect 2.0 and 1.21 to be accepted and 1.20, 1.3, 1 and "abc" to be refused with a
// box. So 1.3 counts as below 1.20: the parts compare as numbers, since 3 < 20. DATE messages
// leave allow as it came, true or false, and show nothing.
TEST_F(UpdateDialog, VersionCheck) {
  struct Case {
    const char* msg;
    const char* param;
    bool allowBefore;
    bool allowAfter;
    bool told;  // "not necessary" shown
  } cases[] = {
      {"VERSION", "2.0", true, true, false},   {"VERSION", "1.21", true, true, false},
      {"VERSION", "1.20", true, false, true},  {"VERSION", "1.3", true, false, true},
      {"VERSION", "1", true, false, true},     {"VERSION", "abc", true, false, true},
      {"DATE", "1.3", true, true, false},      {"DATE", "2.0", false, false, false},
  };
  // allow is passed by reference and starts from allowBefore, so the case shows whether the call
  // changed it.
  for (const Case& c : cases) {
    rec.clear();
    bool allow = c.allowBefore;
    dlg->WebUpdate1CustomValidate(QString::fromLatin1(c.msg), QString::fromLatin1(c.param), allow);
    EXPECT_EQ(allow, c.allowAfter) << c.msg << ' ' << c.param;
    ASSERT_EQ(rec.boxes().size(), c.told ? 1 : 0) << c.msg << ' ' << c.param;
    if (c.told) {
      EXPECT_EQ(rec.boxes()[0].text, kNotNeeded);
      EXPECT_EQ(rec.boxes()[0].caption, QStringLiteral("Aggiornamento"));
      EXPECT_EQ(rec.boxes()[0].icon, MsgIcon::Information);
    }
  }
}

// Two copies of /bin/sleep, run for 30 seconds under the program's file name, must make the search
// refuse with a warning before any request reaches the server.
TEST_F(UpdateDialog, TwoCopiesRunningRefuseTheSearch) {
  // Two processes that carry the program's file name.
  const QString twin = tmp.path() + u'/' + dlg->ProgramFileName;
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), twin));
  QFile::setPermissions(twin, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QProcess a, b;
  a.start(twin, {QStringLiteral("30")});
  b.start(twin, {QStringLiteral("30")});
  ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
  publish(QStringLiteral("2.0"));
  dlg->show();
  dlg->bCercaAgg->click();
  // About 100 ms of event processing gives a refusal box time to appear and any wrong request time
  // to reach the server.
  for (int i = 0; i < 20; ++i) {  // nothing may happen: give it time to show
    QCoreApplication::processEvents();
    QThread::msleep(5);
  }
  // The processes are killed and reaped before the checks, so they stop whatever the outcome.
  a.kill();
  b.kill();
  a.waitForFinished();
  b.waitForFinished();
  ASSERT_EQ(rec.boxes().size(), 1);
  EXPECT_EQ(rec.boxes()[0].text, QStringLiteral("Sono in esecuzione più istanze del programma \"%1\".\rPer poter "
                                                 "aggiornare il programma è necessario chiudere l'esecuzione delle "
                                                 "altre istanze.")
                                     .arg(dlg->ProgramFileName));
  EXPECT_EQ(rec.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(rec.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_TRUE(server.paths().isEmpty());
  EXPECT_FALSE(dlg->WebUpdate1->Busy());
}

// 1.21 is newer than the current version. Answering Yes sets SilentRestart, replaces the program's
// bytes, starts it once from the program folder and quits once.
TEST_F(UpdateDialog, RestartAnsweredYesSwapsAndRestarts) {
  SilentRestart = false;
  publish(QStringLiteral("1.21"));
  rec.answer(MsgButton::Yes);
  ASSERT_TRUE(search());
  ASSERT_EQ(boxTexts(), QStringList{kRestart});
  EXPECT_EQ(rec.boxes()[0].icon, MsgIcon::Question);
  EXPECT_EQ(rec.boxes()[0].buttons, MsgButtonSet::YesNo);
  EXPECT_TRUE(SilentRestart);
  EXPECT_EQ(readFile(appDir + "/qorp"), kNewProgram);
  EXPECT_EQ(started, QStringList{appDir + "/qorp"});
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(dlg->bCercaAgg->isEnabled());
  EXPECT_FALSE(dlg->StatusBar1->currentMessage().isEmpty());
  // The bar followed the file from 0 to its size, never backwards.
  ASSERT_GE(bar.size(), 2);
  EXPECT_EQ(bar.first(), QStringLiteral("0/5000"));
  EXPECT_EQ(bar.last(), QStringLiteral("5000/5000"));
  // Starts at -1, so the first reading, 0, passes the not-backwards check.
  int previous = -1;
  for (const QString& s : bar) {
    const int v = s.section(u'/', 0, 0).toInt();
    EXPECT_GE(v, previous) << s.toStdString();
    previous = v;
  }
}

// Answering No leaves the old bytes, starts nothing, doesn't quit, and keeps the dialog open with
// the search button usable again.
TEST_F(UpdateDialog, RestartAnsweredNoKeepsTheProgram) {
  SilentRestart = false;
  publish(QStringLiteral("2.0"));
  rec.answer(MsgButton::No);
  ASSERT_TRUE(search());
  ASSERT_EQ(boxTexts(), QStringList{kRestart});
  EXPECT_FALSE(SilentRestart);
  EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray("old program"));
  EXPECT_TRUE(started.isEmpty());
  EXPECT_EQ(quits, 0);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->bCercaAgg->isEnabled());
}

// The same version shows two boxes in order, and a missing file shows one. Either way the dialog
// closes as Rejected and the program is untouched.
TEST_F(UpdateDialog, FinalStatusesTellTheUserAndClose) {
  struct Case {
    const char* what;
    const char* version;
    bool withFile;
    QStringList boxes;
  } cases[] = {
      {"same version", "1.20", true,
       {kNotNeeded, QStringLiteral("Nessuna nuova versione è al momento disponibile")}},
      {"missing file", "1.21", false, {QStringLiteral("Uno o più file non sono stati trovati sul server.")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh dialog per case, since the previous case closed it.
    makeDialog();
    // Removed first, so the missing-file case can't find the file served by the case before it.
    server.remove("/swupdates/qorp/qorp");
    publish(QString::fromLatin1(c.version), c.withFile);
    ASSERT_TRUE(search());
    // One more pass of events lets the dialog's close, which follows the end of the run, take
    // effect.
    QCoreApplication::processEvents();
    EXPECT_EQ(boxTexts(), c.boxes);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray("old program"));
    EXPECT_TRUE(started.isEmpty());
    rec.clear();
  }
}

// The program trusts pk, but the control file is signed with a key from another pair.
TEST_F(UpdateDialog, BadSignatureShowsWhyAndChangesNothing) {
  QByteArray otherPk, otherSk;
  ASSERT_TRUE(GenerateUpdateKeyPair(otherPk, otherSk));
  sk = otherSk;  // published with a key the program does not trust
  publish(QStringLiteral("2.0"));
  ASSERT_TRUE(search());
  EXPECT_TRUE(rec.boxes().isEmpty());
  EXPECT_TRUE(dlg->StatusBar1->currentMessage().contains(QStringLiteral("firma")));
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray("old program"));
  // Only the control file is requested, so a rejected signature stops the run before any download.
  EXPECT_EQ(server.paths(), QList<QByteArray>{UPDATE_CONTROL_PATH});
}

// A reason, however long, is shown whole: it wraps inside the dialog,
// which grows to it; one taller than the screen scrolls inside the
// dialog, which stays on the screen. The user can select it to quote it.
TEST_F(UpdateDialog, ALongReasonIsShownWhole) {
  const QString longReason = QStringLiteral(
      "Impossibile scaricare il file di controllo dell'aggiornamento: la connessione con "
      "aggiornamenti.comune-di-prova.example.it è stata chiusa dal server prima della fine della risposta, "
      "dopo 20 secondi senza dati (il limite di CONNECT_TIMEOUT in qorp.ini); riprovare più tardi o chiedere "
      "all'assistenza di controllare il server.");
  QStringList lines;
  for (int i = 1; i <= 80; ++i)
    lines << QStringLiteral("Il file modulo-%1.dll scaricato non corrisponde al file di controllo.").arg(i);
  struct Case {
    const char* what;
    QString reason;
    bool taller;  // than the screen
  } cases[] = {
      {"a long reason", longReason, false},
      {"a reason taller than the screen", lines.join(u' '), true},
  };
  dlg->show();
  QCoreApplication::processEvents();
  // The available screen area, which the dialog's frame must stay inside in every case.
  const QRect screen = dlg->screen()->availableGeometry();
  const int heightBefore = dlg->height();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dlg->WebUpdate1Status(c.reason, wusFailed, 0);
    QCoreApplication::processEvents();
    QLabel* shown = nullptr;
    // The reason must sit whole in one label; if several labels match, the last one found wins.
    for (QLabel* label : dlg->findChildren<QLabel*>())
      if (label->text() == c.reason) shown = label;
    ASSERT_NE(shown, nullptr) << "no label holds the whole reason";
    EXPECT_TRUE(shown->wordWrap());
    EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Tall enough for every line at its width.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width()));
    EXPECT_TRUE(screen.contains(dlg->frameGeometry()));
    const QRect inDialog(shown->mapTo(dlg.get(), QPoint(0, 0)), shown->size());
    EXPECT_GE(inDialog.left(), 0);
    EXPECT_LE(inDialog.right(), dlg->width() - 1);
    // A label inside a QScrollArea has the viewport as its parent and the area as the viewport's
    // parent.
    auto* area = qobject_cast<QScrollArea*>(shown->parentWidget()->parentWidget());
    if (!c.taller) {
      // All of it in sight at once, the dialog grown to it.
      EXPECT_GT(dlg->height(), heightBefore);
      EXPECT_GE(inDialog.top(), 0);
      EXPECT_LE(inDialog.bottom(), dlg->height() - 1);
      if (area) {
        EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
      }
    } else {
      // The rest is reached by scrolling.
      ASSERT_NE(area, nullptr);
      // The scroll range is the label's height minus the visible viewport height. For example, a
      // label 2000 high in a viewport 600 high scrolls to 1400.
      EXPECT_EQ(area->verticalScrollBar()->maximum(), shown->height() - area->viewport()->height());
      EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    }
  }
  // A short status again: the dialog is as it was.
  dlg->WebUpdate1Status(QStringLiteral("Connessione al server degli aggiornamenti..."), wusConnecting, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(dlg->height(), heightBefore);
}

// A reason that scrolls can be read to its end from the keyboard: the
// status line is then a Tab stop between the dialog's buttons and its keys
// scroll it; a reason in sight whole adds no Tab stop.
TEST_F(UpdateDialog, ALongReasonScrollsFromTheKeyboard) {
  QStringList lines;
  for (int i = 1; i <= 80; ++i)
    lines << QStringLiteral("Il file modulo-%1.dll scaricato non corrisponde al file di controllo.").arg(i);
  const QString tall = lines.join(u' ');
  const QString shortReason = QStringLiteral("Connessione al server degli aggiornamenti...");
  dlg->show();
  dlg->activateWindow();
  QCoreApplication::processEvents();
  TUpdateStatusBar* status = dlg->StatusBar1;
  QScrollBar* bar = status->verticalScrollBar();
  // The widgets Tab visits from the search button, once round.
  auto tabStops = [&] {
    QList<QWidget*> stops;
    dlg->bCercaAgg->setFocus(Qt::OtherFocusReason);
    for (int i = 0; i < 6; ++i) {
      QWidget* from = dlg->focusWidget();
      if (!from) break;
      QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
      QCoreApplication::sendEvent(from, &tab);
      QCoreApplication::processEvents();
      stops << dlg->focusWidget();
    }
    return stops;
  };
  // Sends the key to whichever widget has focus, as a real key press would reach it.
  auto press = [&](int key) {
    QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg->focusWidget(), &ev);
    QCoreApplication::processEvents();
  };
  struct Case {
    const char* what;
    QString reason;
    bool scrolls;
  } cases[] = {
      {"a short reason", shortReason, false},
      {"a reason taller than the screen", tall, true},
      {"a short reason after a tall one", shortReason, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dlg->WebUpdate1Status(c.reason, wusFailed, 0);
    QCoreApplication::processEvents();
    // A positive maximum on the scroll bar is what "scrolls" means throughout the rest of the
    // case.
    ASSERT_EQ(bar->maximum() > 0, c.scrolls);
    const QList<QWidget*> stops = tabStops();
    EXPECT_TRUE(stops.contains(dlg->bUscita));
    EXPECT_EQ(stops.contains(status), c.scrolls);
    EXPECT_EQ(bool(status->focusPolicy() & Qt::TabFocus), c.scrolls);
    if (!c.scrolls) continue;
    // Reached by Tab, with its focus mark; its keys scroll it.
    dlg->bUscita->setFocus(Qt::OtherFocusReason);
    press(Qt::Key_Tab);
    ASSERT_EQ(dlg->focusWidget(), status);
    // The focus mark is a ":focus" rule in the status line's style sheet.
    EXPECT_TRUE(status->styleSheet().contains(QStringLiteral(":focus")));
    EXPECT_EQ(bar->value(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    press(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    press(Qt::Key_Down);
    const int line = bar->value();
    EXPECT_GT(line, 0);
    press(Qt::Key_PageDown);
    const int page = bar->value();
    EXPECT_GT(page, line);
    press(Qt::Key_PageUp);
    EXPECT_LT(bar->value(), page);
    // Reaching 0 with Up shows that PageUp came back to exactly one line down.
    press(Qt::Key_Up);
    EXPECT_EQ(bar->value(), 0);
  }
}

// With Auto set, showing the dialog alone starts the search, and Auto is cleared so it runs only
// once. With 1.20 published, only the control file is fetched.
TEST_F(UpdateDialog, AutoStartsTheSearchOnTheFirstActivation) {
  publish(QStringLiteral("1.20"));
  dlg->Auto = true;
  done = false;
  dlg->show();
  ASSERT_TRUE(updtest::waitFor(done));
  EXPECT_FALSE(dlg->Auto);
  EXPECT_EQ(server.paths(), QList<QByteArray>{UPDATE_CONTROL_PATH});
}

// No fixture here, so the test creates the application itself. The single shot fires inside the
// modal loop of ShowUpdateDialog, checks the global dialog, then closes it. Afterwards the global
// must be null again.
TEST(UpdateDialogShow, OpensModallyWithoutAutoAndIsFreed) {
  updtest::app();
  bool seen = false;
  QTimer::singleShot(0, [&] {
    ASSERT_NE(dlgUpdate, nullptr);
    seen = true;
    EXPECT_TRUE(dlgUpdate->isModal());
    EXPECT_FALSE(dlgUpdate->Auto);
    EXPECT_EQ(dlgUpdate->CurrentVersion, QStringLiteral("1.20"));
    dlgUpdate->bUscita->click();
  });
  ShowUpdateDialog(nullptr, QStringLiteral("1.20"));
  EXPECT_TRUE(seen);
  EXPECT_EQ(dlgUpdate, nullptr);
}
