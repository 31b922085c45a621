// The program's windows under a real window manager (Xvfb and openbox):
// "Anteprima documento" and "Crea documento definitivo" in the instance
// window run the merge form and the preview form; neither may take the
// main window or the instance window off the screen (iconified, hidden or
// unmapped), and closing the preview gives the focus back to the instance
// window.
//
// The test starts a display and the window manager, then runs this same
// test program again inside that display (QT_QPA_PLATFORM=xcb), where the
// real main window, login and instance window run with a real database;
// that run asks the X server about its windows with xprop and xwininfo.
// Skipped when Xvfb, openbox, xprop or xwininfo is missing.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "AppTestSupport.h"
#include "merge/MergeTestSupport.h"
#include "player/PlayerTestSupport.h"
#include "player/uPlayer.h"
#include "support/VirtualDisplay.h"

using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

namespace {

const char kInsideVar[] = "QORP_TEST_INSIDE_WM_DISPLAY";
const QString kChildTest = QStringLiteral("MergeFormUnderWindowManager.InsideTheDisplay");

// Stdout of a short X client; empty when it failed or hung.
QString XClient(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(15000)) {
    p.kill();
    p.waitForFinished();
    return QString();
  }
  return p.exitCode() == 0 ? QString::fromLocal8Bit(p.readAllStandardOutput()) : QString();
}

QString Hex(WId id) { return QStringLiteral("0x%1").arg(quint64(id), 0, 16); }

// What the X server and the window manager say about one client window.
struct XState {
  bool viewable = false;  // mapped, and every ancestor too
  QString wmState;        // ICCCM state set by the window manager: Normal, Iconic, ...
  QString netState;       // the _NET_WM_STATE atoms, comma separated
  QString Text() const {
    return QStringLiteral("%1, WM_STATE %2, _NET_WM_STATE [%3]")
        .arg(viewable ? QStringLiteral("viewable") : QStringLiteral("NOT viewable"),
             wmState.isEmpty() ? QStringLiteral("none") : wmState, netState);
  }
  // On the screen for the user: mapped, in the normal state, not hidden.
  bool OnScreen() const {
    return viewable && wmState == QLatin1String("Normal") && !netState.contains(QLatin1String("_NET_WM_STATE_HIDDEN"));
  }
};

XState StateOf(WId id) {
  XState s;
  const QString info = XClient(QStringLiteral("xwininfo"), {QStringLiteral("-id"), Hex(id)});
  s.viewable = info.contains(QLatin1String("Map State: IsViewable"));
  const QString props =
      XClient(QStringLiteral("xprop"), {QStringLiteral("-id"), Hex(id), QStringLiteral("WM_STATE"), QStringLiteral("_NET_WM_STATE")});
  const QRegularExpressionMatch ws = QRegularExpression(QStringLiteral("window state: (\\w+)")).match(props);
  if (ws.hasMatch()) s.wmState = ws.captured(1);
  const QRegularExpressionMatch ns = QRegularExpression(QStringLiteral("_NET_WM_STATE\\(ATOM\\) = ([^\\n]*)")).match(props);
  if (ns.hasMatch()) s.netState = ns.captured(1).trimmed();
  return s;
}

// The window the window manager calls active; 0 when none.
WId ActiveWindow() {
  const QString out = XClient(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("window id # (0x[0-9a-fA-F]+)")).match(out);
  return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : WId(0);
}

// Returns once the window manager has handled every request the program
// made so far: it manages windows in the order they are mapped, so once a
// window mapped now has its WM_STATE, the earlier ones have been dealt
// with. The probe takes no focus.
bool WindowManagerCaughtUp() {
  QWidget probe(nullptr, Qt::Window | Qt::WindowDoesNotAcceptFocus);
  probe.setAttribute(Qt::WA_ShowWithoutActivating);
  probe.setWindowTitle(QStringLiteral("probe"));
  probe.setGeometry(0, 0, 16, 16);
  probe.show();
  const WId id = probe.winId();
  const bool managed = WaitFor([id] { return StateOf(id).wmState == QLatin1String("Normal"); }, 30000);
  probe.hide();
  return managed;
}

QWidget* Shown(const QString& objectName) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == objectName && w->isVisible()) return w;
  return nullptr;
}

// A process of the test, ended on every way out of the test.
struct Owned {
  QProcess p;
  ~Owned() {
    if (p.state() == QProcess::NotRunning) return;
    p.terminate();
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished(5000);
    }
  }
};

}  // namespace

TEST(MergeFormUnderWindowManager, PreviewAndFreezeKeepTheMainAndInstanceWindowsOnTheScreen) {
  if (qEnvironmentVariableIsSet(kInsideVar)) GTEST_SKIP() << "this is the run inside the display";
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
  if (xvfb.isEmpty() || openbox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
    GTEST_SKIP() << "Xvfb, openbox, xprop or xwininfo is not installed";
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  ASSERT_FALSE(self.isEmpty());

  // Declared first, ended last.
  testsupport::VirtualDisplay x;
  Owned wm, run;
  QTemporaryDir home;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  const QString display = x.name();

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
  // The window manager with its shipped settings, not the user's.
  QProcessEnvironment wmEnv = env;
  wmEnv.insert(QStringLiteral("HOME"), home.path());
  wmEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  wm.p.setProcessEnvironment(wmEnv);
  wm.p.setProcessChannelMode(QProcess::MergedChannels);
  const QString wmLog = home.filePath(QStringLiteral("openbox.log"));
  wm.p.setStandardOutputFile(wmLog);
  wm.p.start(openbox, {QStringLiteral("--sm-disable")});
  ASSERT_TRUE(wm.p.waitForStarted(30000)) << "openbox did not start";
  // openbox is ready once it has announced itself on the root window.
  QElapsedTimer t;
  t.start();
  bool ready = false;
  while (!ready && t.elapsed() < 30000 && wm.p.state() == QProcess::Running) {
    QProcess q;
    q.setProcessEnvironment(env);
    q.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
    q.waitForFinished(10000);
    ready = q.readAllStandardOutput().contains("window id #");
    if (!ready) QThread::msleep(100);
  }
  if (!ready) {
    QFile log(wmLog);
    log.open(QIODevice::ReadOnly);
    FAIL() << "openbox did not take over the display: " << log.readAll().constData();
  }

  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QString::fromLatin1(kInsideVar), QStringLiteral("1"));
  env.remove(QStringLiteral("GTEST_OUTPUT"));  // the report is this run's
  run.p.setProcessEnvironment(env);
  run.p.setProcessChannelMode(QProcess::MergedChannels);
  run.p.start(self, {QStringLiteral("--gtest_filter=") + kChildTest});
  ASSERT_TRUE(run.p.waitForStarted(30000));
  const bool ended = run.p.waitForFinished(300000);
  const QByteArray out = run.p.readAll();
  ASSERT_TRUE(ended) << "the run inside the display did not end within 5 minutes:\n" << out.constData();
  EXPECT_EQ(run.p.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains(("[       OK ] " + kChildTest).toUtf8())) << "the run inside the display did not pass:\n"
                                                                     << out.constData();
}

// The part that runs inside the display; skipped in an ordinary run.
TEST(MergeFormUnderWindowManager, InsideTheDisplay) {
  if (!qEnvironmentVariableIsSet(kInsideVar)) GTEST_SKIP() << "runs only inside the display the test above starts";
  ProgramEnv env;
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  ASSERT_TRUE(env.LoginOffline());
  Tdm& dm = env.dm();
  ASSERT_NE(dm.VoPlayer, nullptr);
  TVoPlayer& player = *dm.VoPlayer;
  const WId mainId = frmMain->winId();
  ASSERT_TRUE(WaitFor([&] { return StateOf(mainId).OnScreen(); }, 30000))
      << "the main window never came on the screen: " << qPrintable(StateOf(mainId).Text());

  // A procedure of one document, an instance on it and a completed
  // iteration, as a walk leaves them.
  using namespace playertest;
  Exec(dm, QStringLiteral("INSERT INTO PROC (PROC_ID, W_CODICE, W_TITOLO) VALUES (%1, 'WM01', 'Procedura')").arg(kProc));
  Exec(dm, QStringLiteral("INSERT INTO PROC_VER (PROC_VER_ID, PROC_ID, W_VER) VALUES (%1, %2, '1')").arg(kProcVer).arg(kProc));
  const QString body = QStringLiteral("Gentile ") + mergetest::field(QStringLiteral("NOME")) + QStringLiteral(",\\par ");
  InsertNodes(dm, {{101, 0, QStringLiteral("Lettera"), QString(), QString(),
                    mergetest::definition({{"NOME", "TXT"}}, mergetest::rtfDoc(body).toLatin1()).toLatin1()}});
  const int instance = player.InstanceCreate(kProc, kProcVer, kTrans, QString(), QStringLiteral("Pratica di prova"));
  ASSERT_GT(instance, 0);
  dm.IBttProcInstance.refresh();
  ASSERT_TRUE(dm.IBttProcInstance.locate(QStringLiteral("ISTANZA_ID"), db::FbValue::int32(instance)));
  ASSERT_TRUE(player.InstanceInitialize(true));
  const int iter = player.IterAppend(101, QStringLiteral("Lettera"));
  ASSERT_GT(iter, 0);
  player.IterSetStatus(dsComplete);
  player.SetActive(iter, 101);
  player.IterSetActiveIter(iter);
  player.GlobalRegistry()->SetVar(iter, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Anna")));
  player.SaveGlobalRegistryData();
  dm.Transaction.CommitRetaining();

  // What was seen, checked once the instance window is closed again.
  struct Seen {
    bool windowShown = false;
    bool previewShown = false;
    QString previewCaption;
    XState preview, mainDuringPreview, instDuringPreview;
    bool caughtUpAfterPreview = false, activeAfterPreview = false, qtActiveAfterPreview = false;
    XState mainAfterPreview, instAfterPreview;
    QString boxesOfFreeze;
    QString statusAfterFreeze;
    bool caughtUpAfterFreeze = false, activeAfterFreeze = false;
    XState mainAfterFreeze, instAfterFreeze;
    QString activeText;
  } seen;

  WhenShown(
      [] { return Shown(QStringLiteral("frmGestInstance")) != nullptr; },
      [&] {
        QWidget* window = Shown(QStringLiteral("frmGestInstance"));
        const WId instId = window->winId();
        // As for a user: the instance window is on the screen and has the
        // focus, for the window manager and for the program, before a click.
        seen.windowShown = WaitFor(
            [&] {
              return QApplication::activeWindow() == window && StateOf(instId).OnScreen() && ActiveWindow() == instId;
            },
            30000);
        if (!seen.windowShown) {
          window->close();
          return;
        }

        // "Anteprima documento": looked at while it is open, then closed.
        WhenShown(
            [] { return Shown(QStringLiteral("frmDocViewer")) != nullptr; },
            [&] {
              QWidget* viewer = Shown(QStringLiteral("frmDocViewer"));
              const WId viewerId = viewer->winId();
              seen.previewCaption = viewer->windowTitle();
              seen.previewShown = WaitFor([&] { return StateOf(viewerId).OnScreen(); }, 30000);
              seen.preview = StateOf(viewerId);
              seen.mainDuringPreview = StateOf(mainId);
              seen.instDuringPreview = StateOf(instId);
              viewer->close();
            },
            60000);
        window->findChild<QPushButton*>(QStringLiteral("lbiPreviewButton"))->click();
        seen.caughtUpAfterPreview = WindowManagerCaughtUp();
        seen.activeAfterPreview = WaitFor([&] { return ActiveWindow() == instId; }, 20000);
        seen.qtActiveAfterPreview = WaitFor([&] { return QApplication::activeWindow() == window; }, 10000);
        seen.activeText = Hex(ActiveWindow());
        seen.mainAfterPreview = StateOf(mainId);
        seen.instAfterPreview = StateOf(instId);

        // "Crea documento definitivo": Yes to creating it, No to viewing it.
        env.boxes().clear();
        env.boxes().answer(MsgButton::Yes);
        env.boxes().answer(MsgButton::No);
        window->findChild<QPushButton*>(QStringLiteral("lbiGeneraButton"))->click();
        for (const auto& b : env.boxes().boxes()) seen.boxesOfFreeze += b.text + u'|';
        seen.statusAfterFreeze = Scalar(dm, QStringLiteral("SELECT STATUS FROM ITER WHERE ITER_ID=%1").arg(iter)).s;
        seen.caughtUpAfterFreeze = WindowManagerCaughtUp();
        seen.activeAfterFreeze = WaitFor([&] { return ActiveWindow() == instId; }, 20000);
        seen.mainAfterFreeze = StateOf(mainId);
        seen.instAfterFreeze = StateOf(instId);
        window->close();
      },
      60000);
  frmMain->InstanceEdit();

  ASSERT_TRUE(seen.windowShown) << "the instance window never came on the screen as the active window";
  ASSERT_TRUE(seen.previewShown) << "the preview never came on the screen: " << qPrintable(seen.preview.Text());
  EXPECT_EQ(seen.previewCaption, "Anteprima di: Lettera");
  EXPECT_TRUE(seen.preview.netState.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")) &&
              seen.preview.netState.contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_HORZ")))
      << "the preview is not maximised: " << qPrintable(seen.preview.Text());
  EXPECT_TRUE(seen.mainDuringPreview.OnScreen()) << "main window during the preview: " << qPrintable(seen.mainDuringPreview.Text());
  EXPECT_TRUE(seen.instDuringPreview.OnScreen()) << "instance window during the preview: " << qPrintable(seen.instDuringPreview.Text());

  ASSERT_TRUE(seen.caughtUpAfterPreview) << "the window manager never managed the probe window";
  EXPECT_TRUE(seen.mainAfterPreview.OnScreen()) << "main window after the preview: " << qPrintable(seen.mainAfterPreview.Text());
  EXPECT_TRUE(seen.instAfterPreview.OnScreen()) << "instance window after the preview: " << qPrintable(seen.instAfterPreview.Text());
  EXPECT_TRUE(seen.activeAfterPreview) << "after the preview the active window is " << qPrintable(seen.activeText)
                                       << ", not the instance window";
  EXPECT_TRUE(seen.qtActiveAfterPreview) << "after the preview the program's active window is not the instance window";

  EXPECT_EQ(seen.boxesOfFreeze, "Creare il documento \"Lettera\"?|Visualizzare il documento \"Lettera\"?|");
  EXPECT_EQ(seen.statusAfterFreeze, "F") << "the document was not frozen";
  ASSERT_TRUE(seen.caughtUpAfterFreeze) << "the window manager never managed the probe window";
  EXPECT_TRUE(seen.mainAfterFreeze.OnScreen()) << "main window after the freeze: " << qPrintable(seen.mainAfterFreeze.Text());
  EXPECT_TRUE(seen.instAfterFreeze.OnScreen()) << "instance window after the freeze: " << qPrintable(seen.instAfterFreeze.Text());
  EXPECT_TRUE(seen.activeAfterFreeze) << "after the freeze the instance window is not the active window";

  // Back in the main window once the instance window is closed.
  EXPECT_TRUE(WaitFor([&] { return StateOf(mainId).OnScreen() && ActiveWindow() == mainId; }, 20000))
      << "main window after the instance window closed: " << qPrintable(StateOf(mainId).Text());
}
