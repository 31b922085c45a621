// The real program on a prepared work folder: it runs up to the login
// dialog (seen on a virtual X display, and still waiting for the user after
// a while offscreen) and, asked to end, ends cleanly and writes its settings
// file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "store/Global.h"
#include "store/StoreTestSupport.h"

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
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(dir.path());
  p.start(exe, {});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Waiting for the user at the login: still running.
  EXPECT_FALSE(p.waitForFinished(2500));
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000));
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);

  // The settings were written at the end: style 7 whatever the file held,
  // the other values kept.
  const IniFile ini(work + QStringLiteral("qorp.ini"));
  EXPECT_EQ(ini.readInteger(QStringLiteral("USER_SETTINGS"), QStringLiteral("APPL_STYLE"), -1), 7);
  EXPECT_EQ(ini.readString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QString()), "Comune di Prova");
  // Nothing was opened without a login: no work folder.
  EXPECT_FALSE(QDir(work + QStringLiteral("LocalTempDir")).exists());
}

namespace {

// A virtual X display of our own, ended with the test.
struct VirtualDisplay {
  QProcess server;
  QString name;

  bool start() {
    for (int n = 90; n < 140; ++n) {
      if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
          QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
        continue;
      name = QStringLiteral(":%1").arg(n);
      server.start(QStringLiteral("Xvfb"), {name, QStringLiteral("-screen"), QStringLiteral("0"),
                                             QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                             QStringLiteral("tcp")});
      if (!server.waitForStarted(5000)) return false;
      for (int i = 0; i < 50; ++i) {
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))) return true;
        if (server.state() != QProcess::Running) break;
        QThread::msleep(100);
      }
      server.kill();
      server.waitForFinished(2000);
    }
    return false;
  }
  ~VirtualDisplay() {
    if (server.state() != QProcess::NotRunning) {
      server.terminate();
      if (!server.waitForFinished(3000)) server.kill();
    }
  }
};

// The titles of the windows on the display.
QString WindowTitles(const QString& display) {
  QProcess q;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("DISPLAY"), display);
  q.setProcessEnvironment(env);
  q.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
  q.waitForFinished(5000);
  return QString::fromUtf8(q.readAllStandardOutput());
}

}  // namespace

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
  env.insert(QStringLiteral("DISPLAY"), display.name);
  p.setProcessEnvironment(env);
  p.start(exe, {});
  ASSERT_TRUE(p.waitForStarted(10000));

  // The login dialog's caption is "Vorane - VER. " and the version.
  bool loginShown = false;
  for (int i = 0; i < 150 && !loginShown; ++i) {
    loginShown = WindowTitles(display.name).contains(QStringLiteral("\"Vorane - VER. "));
    if (!loginShown) QThread::msleep(100);
  }
  EXPECT_TRUE(loginShown);
  ASSERT_EQ(p.state(), QProcess::Running);
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000));
  EXPECT_EQ(p.exitCode(), 0);
}
