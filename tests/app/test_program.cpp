// The real program, started offscreen on a prepared work folder: it runs up
// to the login (it is still running, waiting for the user, after a while)
// and, asked to end, ends cleanly and writes its settings file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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
