// The real program on a prepared work folder: it runs up to the login
// dialog (seen on a virtual X display, and still waiting for the user after
// a while offscreen) and, asked to end or with its login dialog closed,
// ends cleanly and writes its settings file.
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define QORP_TEST_HAS_XCB 1
#endif

#include <QDirIterator>
#include <QMap>

#include "app/Program.h"
#include "gateway/uUpdateSwap.h"
#include "support/MessageBoxRecorder.h"
#include "support/VirtualDisplay.h"
#include "support/Unprivileged.h"
#include "platform/DelphiFormat.h"
#include "platform/IniFile.h"
#include "store/Global.h"
#include "store/StoreTestSupport.h"

namespace {

// The lines of a window log, once it holds one of the wanted names (or
// after the time is up).
QStringList WaitForWindowLog(const QString& path, const QStringList& wanted, int ms) {
  QStringList lines;
  for (int waited = 0; waited <= ms; waited += 100) {
    QFile f(path);
    if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& w : wanted)
      if (lines.contains(w)) return lines;
    QThread::msleep(100);
  }
  return lines;
}

}  // namespace

TEST(ProgramRun, WaitsAtTheLoginAndEndsCleanly) {
  const QString exe = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(exe).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/");
  ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
  {
    QFile ini(work + QStringLiteral("qorp.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[USER_SETTINGS]\r\nAPPL_STYLE=3\r\nENTE=Comune di Prova\r\n");
  }

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_WORKDIR"), work);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  const QString log = dir.path() + QStringLiteral("/windows.log");
  env.insert(QStringLiteral("QORP_WINDOW_LOG"), log);
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir.path());
  p.start(exe, {});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Waiting for the user at the login: the dialog was shown and the
  // program is still running.
  const QStringList windows = WaitForWindowLog(log, {QStringLiteral("dlgUserLogin")}, 120000);
  ASSERT_TRUE(windows.contains(QStringLiteral("dlgUserLogin"))) << windows.join(u',').toStdString();
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  // An end that the user did not ask for says why.
  EXPECT_TRUE(p.readAllStandardError().contains("qorp: ricevuto il segnale SIGTERM"));

  // The settings were written at the end: style 7 whatever the file held,
  // the other values kept.
  const IniFile ini(work + QStringLiteral("qorp.ini"));
  EXPECT_EQ(ini.readInteger(QStringLiteral("USER_SETTINGS"), QStringLiteral("APPL_STYLE"), -1), 7);
  EXPECT_EQ(ini.readString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QString()), "Comune di Prova");
  // Nothing was opened without a login: no work folder.
  EXPECT_FALSE(QDir(work + QStringLiteral("LocalTempDir")).exists());
}


// A second copy of the program on the same work folder is refused at
// start, before the user is asked for a name and a password: the only
// window it shows is the message box (its text is checked where the claim
// is made). The first copy, waiting at its login, goes on undisturbed.
TEST(ProgramRun, SecondCopyIsRefusedBeforeTheLogin) {
  const QString exe = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(exe).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/");
  ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
  auto start = [&](QProcess& p, const QString& log) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORP_WORKDIR"), work);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QORP_WINDOW_LOG"), log);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(exe, {});
    return p.waitForStarted(10000);
  };
  const QString firstLog = dir.path() + QStringLiteral("/first.log");
  const QString secondLog = dir.path() + QStringLiteral("/second.log");
  QProcess first;
  ASSERT_TRUE(start(first, firstLog));
  const QStringList firstWindows = WaitForWindowLog(firstLog, {QStringLiteral("dlgUserLogin")}, 120000);
  ASSERT_TRUE(firstWindows.contains(QStringLiteral("dlgUserLogin"))) << firstWindows.join(u',').toStdString();

  QProcess second;
  ASSERT_TRUE(start(second, secondLog));
  const QStringList shown =
      WaitForWindowLog(secondLog, {QStringLiteral("MessageBox"), QStringLiteral("dlgUserLogin")}, 120000);
  ASSERT_FALSE(shown.isEmpty()) << "the second copy showed no window";
  ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 1);
  // Once it has ended its log holds every window it ever showed: the box,
  // and nothing after it.
  EXPECT_EQ(WaitForWindowLog(secondLog, {}, 0).join(u',').toStdString(), "MessageBox");
  // The refusal is also told to whoever started it.
  const QString secondErr = QString::fromUtf8(second.readAllStandardError());
  EXPECT_TRUE(secondErr.contains(QString::fromUtf8("è già in uso"))) << secondErr.toStdString();

  EXPECT_EQ(first.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);
}

namespace {

using testsupport::VirtualDisplay;

// What a short X client (xwininfo) says about the display, once it has
// ended by itself; empty when it failed. Half an answer, read while a busy
// display still answers, would read as "no such window".
QString AskDisplay(const VirtualDisplay& display, const QStringList& args) {
  QProcess q;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display.name());
  q.setProcessEnvironment(env);
  q.start(QStringLiteral("xwininfo"), args);
  if (!q.waitForFinished(60000)) {
    q.kill();
    q.waitForFinished(30000);
    return QString();
  }
  if (q.exitStatus() != QProcess::NormalExit || q.exitCode() != 0) return QString();
  return QString::fromUtf8(q.readAllStandardOutput());
}

// The id of the first window whose title begins with titleStart, 0 if none.
quint32 WindowId(const VirtualDisplay& display, const QString& titleStart) {
  const QString tree = AskDisplay(display, {QStringLiteral("-root"), QStringLiteral("-tree")});
  for (const QString& line : tree.split(u'\n')) {
    if (!line.contains(u'"' + titleStart)) continue;
    bool ok = false;
    const quint32 id = line.trimmed().section(u' ', 0, 0).toUInt(&ok, 16);
    if (ok) return id;
  }
  return 0;
}

// How a program that has ended ended, and what it said on stderr.
std::string HowItEnded(QProcess& program) {
  const QString how = program.exitStatus() == QProcess::NormalExit
                          ? QStringLiteral("with exit code %1").arg(program.exitCode())
                          : QStringLiteral("by signal %1").arg(program.exitCode());
  return (how + QStringLiteral(", stderr: ") + QString::fromUtf8(program.readAllStandardError())).toStdString();
}

// Waits until the program shows a window whose title begins with
// titleStart and returns its id. 0 when the program ended first or the
// window did not come within two minutes; why says which.
quint32 WaitForWindow(const VirtualDisplay& display, const QString& titleStart, QProcess& program, std::string& why) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (const quint32 id = WindowId(display, titleStart)) return id;
    if (program.state() == QProcess::NotRunning || program.waitForFinished(100)) {
      why = "the program ended before it showed the window, " + HowItEnded(program);
      return 0;
    }
    if (waited.elapsed() > 120000) {
      why = "the window was not shown within two minutes";
      return 0;
    }
  }
}

// True when the window is mapped and shown.
bool IsViewable(const VirtualDisplay& display, quint32 window) {
  return AskDisplay(display, {QStringLiteral("-id"), IntToStr(window)}).contains(QStringLiteral("IsViewable"));
}

// Asks a window to close as a window manager does when the user clicks its
// close button (the protocol message WM_DELETE_WINDOW). The X library is
// loaded at run time, so the tests need no link to it.
#ifdef QORP_TEST_HAS_XCB
bool AskWindowToClose(const QString& display, quint32 window) {
  void* lib = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto sym = [lib](const char* name) { return ::dlsym(lib, name); };
  const auto connect = reinterpret_cast<decltype(&xcb_connect)>(sym("xcb_connect"));
  const auto hasError = reinterpret_cast<decltype(&xcb_connection_has_error)>(sym("xcb_connection_has_error"));
  const auto internAtom = reinterpret_cast<decltype(&xcb_intern_atom)>(sym("xcb_intern_atom"));
  const auto internAtomReply = reinterpret_cast<decltype(&xcb_intern_atom_reply)>(sym("xcb_intern_atom_reply"));
  const auto sendEvent = reinterpret_cast<decltype(&xcb_send_event)>(sym("xcb_send_event"));
  const auto flush = reinterpret_cast<decltype(&xcb_flush)>(sym("xcb_flush"));
  const auto disconnect = reinterpret_cast<decltype(&xcb_disconnect)>(sym("xcb_disconnect"));
  bool sent = false;
  if (connect && hasError && internAtom && internAtomReply && sendEvent && flush && disconnect) {
    xcb_connection_t* c = connect(display.toLocal8Bit().constData(), nullptr);
    if (c && !hasError(c)) {
      auto atom = [&](const char* name) -> xcb_atom_t {
        xcb_intern_atom_reply_t* r =
            internAtomReply(c, internAtom(c, 0, static_cast<uint16_t>(::strlen(name)), name), nullptr);
        xcb_atom_t a = XCB_ATOM_NONE;
        if (r) a = r->atom;
        ::free(r);
        return a;
      };
      xcb_client_message_event_t ev = {};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = window;
      ev.type = atom("WM_PROTOCOLS");
      ev.data.data32[0] = atom("WM_DELETE_WINDOW");
      ev.data.data32[1] = XCB_CURRENT_TIME;
      if (ev.type != XCB_ATOM_NONE && ev.data.data32[0] != XCB_ATOM_NONE) {
        sendEvent(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        sent = flush(c) > 0;
      }
    }
    if (c) disconnect(c);
  }
  ::dlclose(lib);
  return sent;
}
#else
bool AskWindowToClose(const QString&, quint32) { return false; }
#endif

}  // namespace

TEST(ProgramRun, CancelledLoginEndsTheProgramCleanly) {
#ifndef QORP_TEST_HAS_XCB
  GTEST_SKIP() << "no X client headers here";
#endif
  const QString exe = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(exe).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
    GTEST_SKIP() << "no virtual X server here";
  VirtualDisplay display;
  ASSERT_TRUE(display.start());

  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/");
  ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
  {
    QFile ini(work + QStringLiteral("qorp.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[USER_SETTINGS]\r\nAPPL_STYLE=5\r\nCOGN=Verdi\r\n");
  }
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_WORKDIR"), work);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display.name());
  p.setProcessEnvironment(env);
  p.start(exe, {});
  ASSERT_TRUE(p.waitForStarted(10000));

  std::string why;
  const quint32 login = WaitForWindow(display, QStringLiteral("Vorane - VER. 1.20\""), p, why);
  ASSERT_NE(login, 0u) << "the login dialog was never shown: " << why;
  ASSERT_EQ(p.state(), QProcess::Running);

  // Closing the login dialog cancels it: the program ends by itself,
  // without a question, and writes its settings file.
  // The window may be listed before it is on the screen and acts on the
  // request only then, so the request is repeated until the program ends.
  // On a busy machine the display and the program answer slowly: the
  // program gets half a minute of requests, then time to finish what the
  // last one started.
  bool ended = false, asked = false;
  for (int i = 0; i < 60 && !ended; ++i) {
    if (IsViewable(display, login)) {
      ASSERT_TRUE(AskWindowToClose(display.name(), login));
      asked = true;
    }
    ended = p.waitForFinished(500);
  }
  if (!ended && asked) ended = p.waitForFinished(60000);
  if (!ended) p.kill();
  ASSERT_TRUE(ended);
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const IniFile ini(work + QStringLiteral("qorp.ini"));
  EXPECT_EQ(ini.readInteger(QStringLiteral("USER_SETTINGS"), QStringLiteral("APPL_STYLE"), -1), 7);
  EXPECT_EQ(ini.readString(QStringLiteral("USER_SETTINGS"), QStringLiteral("COGN"), QString()), "Verdi");
  EXPECT_FALSE(QDir(work + QStringLiteral("LocalTempDir")).exists());
}

TEST(ProgramRun, ShowsTheLoginDialogOnARealDisplay) {
  const QString exe = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(exe).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("xwininfo")).isEmpty())
    GTEST_SKIP() << "no virtual X server here";
  VirtualDisplay display;
  ASSERT_TRUE(display.start());

  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/");
  ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_WORKDIR"), work);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display.name());
  p.setProcessEnvironment(env);
  p.start(exe, {});
  ASSERT_TRUE(p.waitForStarted(10000));

  // The login dialog's caption is "Vorane - VER. " and the version.
  std::string why;
  EXPECT_NE(WaitForWindow(display, QStringLiteral("Vorane - VER. "), p, why), 0u) << why;
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
}

namespace {

bool writeFileAt(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFileAt(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A program ended without a display because its start was refused: exit
// code 1, nothing run, the refusal on stderr; what stderr says.
QString refusedStartMessage(QProcess& p) {
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_FALSE(p.readAllStandardOutput().contains("Vorane"));
  const QString err = QString::fromUtf8(p.readAllStandardError());
  EXPECT_TRUE(err.startsWith(QString::fromUtf8("qorp: Il programma non pu\u00F2 essere avviato.\n")))
      << err.toStdString();
  return err;
}

// A program folder holding the built program and data.txt ("old data"),
// whose update of two files (data.txt, then added/file.txt) was killed
// once data.txt had taken its place. False when it could not be made so.
bool prepareSwapKilledHalfWay(const QString& built, const QString& app) {
  const QString work = app + QStringLiteral("/.qorp-update");
  if (!QDir().mkpath(app) || !QFile::copy(built, app + QStringLiteral("/qorp")) ||
      !writeFileAt(app + QStringLiteral("/data.txt"), "old data") ||
      !writeFileAt(work + QStringLiteral("/new/data.txt"), "new data") ||
      !writeFileAt(work + QStringLiteral("/new/added/file.txt"), "added"))
    return false;
  const QList<TUpdateFile> files = {
      {QStringLiteral("data.txt"), 8, QCryptographicHash::hash("new data", QCryptographicHash::Sha256)},
      {QStringLiteral("added/file.txt"), 5, QCryptographicHash::hash("added", QCryptographicHash::Sha256)}};
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    QString error;
    SwapInUpdate(app, files, error, [&] {
      if (readFileAt(app + QStringLiteral("/data.txt")) == "new data") ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && readFileAt(app + QStringLiteral("/data.txt")) == "new data";
}

}  // namespace

// The program file started from a folder where an update was cut short by
// a kill: before it does anything else (here: print its version) the swap
// is undone, and a download cut short is removed.
TEST(ProgramRun, AnUpdateCutShortIsSettledBeforeTheProgramRuns) {
  const QString built = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(built).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  QTemporaryDir dir;
  const QString app = dir.path() + QStringLiteral("/app");
  const QString work = app + QStringLiteral("/.qorp-update");
  auto version = [&] {
    QProcess p;
    p.start(app + QStringLiteral("/qorp"), {QStringLiteral("--version")});
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    return p.readAllStandardOutput();
  };
  ASSERT_TRUE(prepareSwapKilledHalfWay(built, app));

  EXPECT_TRUE(version().startsWith("Vorane "));
  EXPECT_EQ(readFileAt(app + QStringLiteral("/data.txt")), QByteArray("old data"));
  EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/added")));
  EXPECT_FALSE(QFileInfo::exists(work));

  // A download cut short.
  ASSERT_TRUE(writeFileAt(work + QStringLiteral("/new/data.txt"), "new d"));
  EXPECT_TRUE(version().startsWith("Vorane "));
  EXPECT_FALSE(QFileInfo::exists(work));
  EXPECT_EQ(readFileAt(app + QStringLiteral("/data.txt")), QByteArray("old data"));
}

namespace {

// Every file under root (hidden ones included) with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& root) {
  QMap<QString, QByteArray> out;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile f(path);
    out[QDir(root).relativeFilePath(path)] = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
  }
  return out;
}


// A program folder left mixed by a swap whose journal was then cut short:
// data.txt is already the new one, its old copy is kept, and the journal
// ends in the middle of its first file line.
void prepareDamagedUpdate(const QString& app) {
  const QString work = app + QStringLiteral("/.qorp-update");
  ASSERT_TRUE(writeFileAt(app + QStringLiteral("/data.txt"), "new data"));
  ASSERT_TRUE(writeFileAt(work + QStringLiteral("/old/data.txt"), "old data"));
  ASSERT_TRUE(writeFileAt(work + QStringLiteral("/swap.journal"), "QORP-SWAP 2\nreplace 8 5a1b"));
}

}  // namespace

// Settling the update at the start: a damaged journal refuses the start,
// and the refusal is told in a warning box and on stderr; a folder without
// an update, or with one that is undone, lets the program go on or start
// again.
TEST(ProgramStart, ADamagedJournalRefusesTheStartWithABox) {
  QTemporaryDir dir;
  const QString app = QDir(dir.path()).absoluteFilePath(QStringLiteral("app"));
  ASSERT_TRUE(QDir().mkpath(app));
  QString refusal;
  EXPECT_EQ(SettleUpdateAtStart(app, refusal), TStartUpdate::GoOn);
  EXPECT_TRUE(refusal.isEmpty());

  prepareDamagedUpdate(app);
  const auto before = filesUnder(app);
  EXPECT_EQ(SettleUpdateAtStart(app, refusal), TStartUpdate::Refuse);
  EXPECT_EQ(filesUnder(app), before);
  EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("Il programma non pu\u00F2 essere avviato.\r")))
      << refusal.toStdString();
  EXPECT_TRUE(refusal.contains(QStringLiteral("nella cartella %1 ").arg(app))) << refusal.toStdString();
  EXPECT_TRUE(refusal.contains(QStringLiteral("Reinstallare il programma nella cartella %1, poi cancellare la "
                                              "cartella %1/.qorp-update.")
                                   .arg(app)))
      << refusal.toStdString();
  MessageBoxRecorder boxes;
  TellStartRefused(refusal);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, refusal);
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);

  // The journal whole again (the copy of data.txt is the installed file):
  // the old release comes back and the program starts again from it.
  const QByteArray oldDigest = QCryptographicHash::hash("old data", QCryptographicHash::Sha256).toHex();
  ASSERT_TRUE(writeFileAt(app + QStringLiteral("/.qorp-update/swap.journal"),
                          "QORP-SWAP 2\nreplace 8 " + oldDigest + " data.txt\nend\n"));
  EXPECT_EQ(SettleUpdateAtStart(app, refusal), TStartUpdate::Restart);
  EXPECT_EQ(filesUnder(app), (QMap<QString, QByteArray>{{QStringLiteral("data.txt"), "old data"}}));
}

// The real program in a folder whose update journal is damaged: it neither
// runs nor touches the folder, says why on stderr and ends with code 1;
// with a display it shows the reason in a box first.
TEST(ProgramRun, ADamagedUpdateJournalRefusesTheStartAndChangesNothing) {
  const QString built = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(built).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  QTemporaryDir dir;
  const QString app = QDir(dir.path()).absoluteFilePath(QStringLiteral("app"));
  ASSERT_TRUE(QDir().mkpath(app));
  ASSERT_TRUE(QFile::copy(built, app + QStringLiteral("/qorp")));
  prepareDamagedUpdate(app);
  const auto before = filesUnder(app);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  p.setProcessEnvironment(env);
  p.start(app + QStringLiteral("/qorp"), {QStringLiteral("--version")});
  ASSERT_TRUE(p.waitForFinished(30000));
  const QString err = refusedStartMessage(p);
  EXPECT_TRUE(err.contains(QStringLiteral("nella cartella %1 ").arg(app))) << err.toStdString();
  EXPECT_EQ(filesUnder(app), before);

  // With a display the box comes up (and waits for the user, who is not
  // there: the test ends the program).
  const QString log = dir.path() + QStringLiteral("/windows.log");
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QORP_WINDOW_LOG"), log);
  QProcess q;
  q.setProcessEnvironment(env);
  q.start(app + QStringLiteral("/qorp"), {});
  ASSERT_TRUE(q.waitForStarted(10000));
  bool boxShown = false;
  for (int i = 0; i < 200 && !boxShown && q.state() == QProcess::Running; ++i) {
    QFile f(log);
    boxShown = f.open(QIODevice::ReadOnly) && f.readAll().split('\n').contains("MessageBox");
    if (!boxShown) QThread::msleep(100);
  }
  EXPECT_TRUE(boxShown);
  if (q.state() == QProcess::Running) ::kill(static_cast<pid_t>(q.processId()), SIGKILL);
  ASSERT_TRUE(q.waitForFinished(30000));
  EXPECT_TRUE(QString::fromUtf8(q.readAllStandardError()).contains(QStringLiteral("nella cartella %1 ").arg(app)));
  EXPECT_EQ(filesUnder(app), before);
}

// A work folder the user cannot write (mode 555, another owner) after a
// swap killed half-way: the real program, started by a real user without
// rights, puts the previous file back, cannot remove the journal, and ends
// with a message that names the folder, at this start and the next,
// instead of starting itself again and again.
TEST(ProgramRun, AJournalThatCannotBeRemovedEndsTheStartInsteadOfRestarting) {
  const QString built = QStringLiteral(QORP_BINARY_DIR) + QStringLiteral("/src/qorp");
  if (!QFileInfo(built).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
  QTemporaryDir dir;
  const QString app = QDir(dir.path()).absoluteFilePath(QStringLiteral("app"));
  const QString work = app + QStringLiteral("/.qorp-update");
  ASSERT_TRUE(prepareSwapKilledHalfWay(built, app));
  const testsupport::UserIds user = testsupport::UnprivilegedUser();
  ASSERT_TRUE(testsupport::OpenToAll(dir.path()));
  ASSERT_TRUE(testsupport::GiveTo(app, user));
  ASSERT_TRUE(testsupport::MakeUnwritable(work));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(QString::fromLatin1(name));
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setChildProcessModifier([user] {
      if (!testsupport::BecomeUnprivileged(user)) ::_exit(100);
    });
    p.start(app + QStringLiteral("/qorp"), {QStringLiteral("--version")});
    const bool ended = p.waitForFinished(60000);
    if (!ended) {
      p.kill();
      p.waitForFinished(30000);
    }
    ASSERT_TRUE(ended) << "the program is still starting itself again";
    ASSERT_NE(p.exitCode(), 100) << "cannot run as the user " << user.uid;
    const QString err = refusedStartMessage(p);
    EXPECT_TRUE(err.contains(QStringLiteral("I file precedenti del programma nella cartella %1 sono stati ripristinati")
                                 .arg(app)))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Cancellare la cartella %1 ").arg(work))) << err.toStdString();
    EXPECT_EQ(readFileAt(app + QStringLiteral("/data.txt")), QByteArray("old data"));
    EXPECT_FALSE(QFileInfo::exists(app + QStringLiteral("/added")));
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/swap.journal")));
  }
  ::chmod(QFile::encodeName(work).constData(), 0755);
}

// A work folder that is a link (to the user's documents) refuses the start
// and is left alone, with what it leads to; the refusal names it.
TEST(ProgramStart, AWorkFolderThatIsALinkRefusesTheStart) {
  QTemporaryDir dir;
  const QString app = QDir(dir.path()).absoluteFilePath(QStringLiteral("app"));
  const QString docs = QDir(dir.path()).absoluteFilePath(QStringLiteral("documents"));
  ASSERT_TRUE(writeFileAt(app + QStringLiteral("/qorp"), "program"));
  ASSERT_TRUE(writeFileAt(docs + QStringLiteral("/letter.txt"), "the user's letter"));
  ASSERT_EQ(::symlink(QFile::encodeName(docs).constData(), QFile::encodeName(app + "/.qorp-update").constData()), 0);
  QString refusal;
  EXPECT_EQ(SettleUpdateAtStart(app, refusal), TStartUpdate::Refuse);
  EXPECT_TRUE(refusal.startsWith(QString::fromUtf8("Il programma non pu\u00F2 essere avviato.\r"))) << refusal.toStdString();
  EXPECT_TRUE(refusal.contains(QStringLiteral("%1/.qorp-update non è una cartella").arg(app))) << refusal.toStdString();
  EXPECT_EQ(filesUnder(docs), (QMap<QString, QByteArray>{{QStringLiteral("letter.txt"), "the user's letter"}}));
  EXPECT_TRUE(QFileInfo(app + QStringLiteral("/.qorp-update")).isSymLink());
}
