// The program ended by a signal while a user is logged in (the desktop
// session ends, the system stops it, Ctrl+C): it ends with exit code 0,
// closes its database and writes its settings, every time.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "platform/IniFile.h"

namespace {

// Run in a child process on the work folder QORP_WORKDIR: the program as
// main runs it, with the remembered user logged in offline; prints SESSION
// once the session is open and ENDED with the exit code at the end.
TEST(ProgramSignals, SessionChild) {
  if (!qEnvironmentVariableIsSet("QORP_TEST_SIGNAL_CHILD")) GTEST_SKIP() << "only run as the child of another test";
  CatchTerminationSignals();
  QApplication* app = apptest::guiApp();
  MessageBoxRecorder boxes;
  CreateGatewayLink = [] { return std::make_unique<TUnreachableGateway>(); };
  const int rc = RunProgram(*app, [] {
    apptest::WhenShown(apptest::LoginShown, [] {
      dlgUserLogin->cbOfflineMode->setChecked(true);
      dlgUserLogin->edUserPasswd->setText(QStringLiteral("segreto"));
      dlgUserLogin->bConnetti->click();
    });
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
      if (!AppSettings.User.Logged || SilentRestart || !dm || !dm->Database.isOpen()) return;
      poll->stop();
      // Something the session changed, to be found in the settings file.
      AppSettings.User.Ente = QStringLiteral("Comune dopo il segnale");
      std::printf("SESSION\n");
      std::fflush(stdout);
    });
    poll->start(20);
  });
  std::printf("ENDED %d\n", rc);
  std::fflush(stdout);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(boxes.boxes().isEmpty()) << boxes.boxes()[0].text.toStdString();
}

}  // namespace

TEST(ProgramSignals, EachSignalDuringASessionEndsCleanlyWithTheSettingsWritten) {
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  ASSERT_FALSE(self.isEmpty());
  const char* names[] = {"SIGTERM", "SIGINT", "SIGHUP"};
  const int sigs[] = {SIGTERM, SIGINT, SIGHUP};
  // The hang this guards against came only in some runs.
  for (int round = 0; round < 4; ++round) {
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::string(names[s]) + " round " + std::to_string(round));
      QTemporaryDir dir;
      const QString work = dir.path() + QStringLiteral("/");
      ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
      {
        IniFile ini(work + QStringLiteral("qorp.ini"));
        ini.writeBool(QStringLiteral("USER_SETTINGS"), QStringLiteral("REMEBERME"), true);
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("USERNAME"), QStringLiteral("mario"));
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("PASSWORD"),
                        EncryptPwd(QStringLiteral("segreto"), QString::fromLatin1(ENCRYPT_KEY)));
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QStringLiteral("Comune prima"));
        ASSERT_TRUE(ini.save());
      }
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QORP_WORKDIR"), work);
      env.insert(QStringLiteral("QORP_TEST_SIGNAL_CHILD"), QStringLiteral("1"));
      p.setProcessEnvironment(env);
      p.start(self, {QStringLiteral("--gtest_filter=ProgramSignals.SessionChild")});
      ASSERT_TRUE(p.waitForStarted(10000));
      QByteArray out;
      for (int i = 0; i < 300 && !out.contains("SESSION") && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        out += p.readAllStandardOutput();
      }
      ASSERT_TRUE(out.contains("SESSION")) << out.constData() << p.readAllStandardError().constData();
      ::kill(static_cast<pid_t>(p.processId()), sigs[s]);
      const bool ended = p.waitForFinished(20000);
      if (!ended) {
        p.kill();
        p.waitForFinished(5000);
      }
      out += p.readAllStandardOutput();
      ASSERT_TRUE(ended) << "the program hung after " << names[s];
      EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(p.exitCode(), 0) << out.constData();
      EXPECT_TRUE(out.contains("ENDED 0")) << out.constData();
      const IniFile ini(work + QStringLiteral("qorp.ini"));
      EXPECT_EQ(ini.readString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QString()),
                QStringLiteral("Comune dopo il segnale"));
      EXPECT_EQ(ini.readInteger(QStringLiteral("USER_SETTINGS"), QStringLiteral("APPL_STYLE"), -1), 7);
    }
  }
}
