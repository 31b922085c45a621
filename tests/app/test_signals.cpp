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
  // One program per signal, the three side by side, each in a folder of its
  // own.
  struct Run {
    QTemporaryDir dir;
    QString work;
    QProcess process;
    QByteArray out;
  };
  // The hang this guards against came only in some runs.
  for (int round = 0; round < 4; ++round) {
    Run runs[3];
    for (int s = 0; s < 3; ++s) {
      Run& r = runs[s];
      r.work = r.dir.path() + QStringLiteral("/");
      ASSERT_FALSE(storetest::CreateDatabaseFile(r.work, 3).isEmpty());
      {
        IniFile ini(r.work + QStringLiteral("qorp.ini"));
        ini.writeBool(QStringLiteral("USER_SETTINGS"), QStringLiteral("REMEBERME"), true);
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("USERNAME"), QStringLiteral("mario"));
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("PASSWORD"),
                        EncryptPwd(QStringLiteral("segreto"), QString::fromLatin1(ENCRYPT_KEY)));
        ini.writeString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QStringLiteral("Comune prima"));
        ASSERT_TRUE(ini.save());
      }
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("QORP_WORKDIR"), r.work);
      env.insert(QStringLiteral("QORP_TEST_SIGNAL_CHILD"), QStringLiteral("1"));
      r.process.setProcessEnvironment(env);
      r.process.start(self, {QStringLiteral("--gtest_filter=ProgramSignals.SessionChild")});
      ASSERT_TRUE(r.process.waitForStarted(10000));
    }
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::string(names[s]) + " round " + std::to_string(round));
      Run& r = runs[s];
      QProcess& p = r.process;
      // Generous: a start on a busy machine can take long.
      for (int i = 0; i < 1200 && !r.out.contains("SESSION") && p.state() == QProcess::Running; ++i) {
        p.waitForReadyRead(100);
        r.out += p.readAllStandardOutput();
      }
      ASSERT_TRUE(r.out.contains("SESSION")) << r.out.constData() << p.readAllStandardError().constData();
      ::kill(static_cast<pid_t>(p.processId()), sigs[s]);
    }
    for (int s = 0; s < 3; ++s) {
      SCOPED_TRACE(std::string(names[s]) + " round " + std::to_string(round));
      Run& r = runs[s];
      QProcess& p = r.process;
      const bool ended = p.waitForFinished(60000);
      if (!ended) {
        p.kill();
        p.waitForFinished(5000);
      }
      r.out += p.readAllStandardOutput();
      EXPECT_TRUE(ended) << "the program hung after " << names[s];
      if (!ended) continue;
      EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(p.exitCode(), 0) << r.out.constData();
      EXPECT_TRUE(r.out.contains("ENDED 0")) << r.out.constData();
      const IniFile ini(r.work + QStringLiteral("qorp.ini"));
      EXPECT_EQ(ini.readString(QStringLiteral("USER_SETTINGS"), QStringLiteral("ENTE"), QString()),
                QStringLiteral("Comune dopo il segnale"));
      EXPECT_EQ(ini.readInteger(QStringLiteral("USER_SETTINGS"), QStringLiteral("APPL_STYLE"), -1), 7);
    }
  }
}
