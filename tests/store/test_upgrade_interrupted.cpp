// A program stopped in the middle of the upgrade of its database file: the
// next start upgrades the file as if nothing had happened, and the rows
// that were in it are all still there.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>

#include "store/DbUpgrader.h"
#include "store/StoreTestSupport.h"

namespace {

// Run in a child process on the work folder QORP_TEST_UPGRADE_WORKDIR: opens
// the database as the login does (upgrading it without a dialog). With
// QORP_TEST_UPGRADE_KILL_AT=n the process kills itself at the n-th step of
// the upgrade. Prints each step and the result.
TEST(UpgradeInterrupted, ChildProcess) {
  const QString work = qEnvironmentVariable("QORP_TEST_UPGRADE_WORKDIR");
  if (work.isEmpty()) GTEST_SKIP() << "only run as the child of another test";
  const int killAt = qEnvironmentVariableIntValue("QORP_TEST_UPGRADE_KILL_AT");
  int steps = 0;
  UpgradeStepHook = [&](const char* name) {
    ++steps;
    std::printf("STEP %d %s\n", steps, name);
    std::fflush(stdout);
    if (steps == killAt) ::raise(SIGKILL);
  };
  MessageBoxRecorder boxes;
  AppSettings = TAppSettings();
  TdlgDBUpgrade::StartNow = true;
  {
    Tdm data(work);
    const DbOpenResult r = OpenLocalDatabase(data, [&] {
      DbUpgrader upgrader(data.Database);
      return upgrader.doUpgrade();
    });
    std::printf("RESULT %d STEPS %d VERSION %d\n", int(r), steps, AppSettings.DB.Version);
    std::fflush(stdout);
  }
  UpgradeStepHook = nullptr;
}

struct ChildRun {
  bool killed = false;
  int result = -1;
  int steps = -1;
  int version = -1;
  QByteArray out;
};

QString selfPath() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

// Runs the child on work. killAt > 0 kills it at that step; killAfterMs >= 0
// kills it from here that long after it made its copy.
ChildRun runChild(const QString& work, int killAt, int killAfterMs = -1) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_TEST_UPGRADE_WORKDIR"), work);
  env.insert(QStringLiteral("QORP_TEST_UPGRADE_KILL_AT"), QString::number(killAt));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  p.start(selfPath(), {QStringLiteral("--gtest_filter=UpgradeInterrupted.ChildProcess")});
  ChildRun run;
  if (!p.waitForStarted(10000)) return run;
  if (killAfterMs >= 0) {
    for (int i = 0; i < 300 && !run.out.contains("copied") && p.state() == QProcess::Running; ++i) {
      p.waitForReadyRead(100);
      run.out += p.readAllStandardOutput();
    }
    QThread::msleep(static_cast<unsigned long>(killAfterMs));
    p.kill();
  }
  if (!p.waitForFinished(60000)) p.kill();
  p.waitForFinished(5000);
  run.out += p.readAllStandardOutput();
  run.killed = p.exitStatus() == QProcess::CrashExit;
  const qsizetype at = run.out.indexOf("RESULT ");
  if (at >= 0)
    std::sscanf(run.out.constData() + at, "RESULT %d STEPS %d VERSION %d", &run.result, &run.steps,
                &run.version);
  return run;
}

// A work folder with a version-1 database holding one instance and one
// entity-data value.
QString prepareWorkDir(QTemporaryDir& dir) {
  const QString work = dir.path() + QStringLiteral("/");
  const QString db = storetest::CreateDatabaseFile(work, 1);
  if (db.isEmpty()) return QString();
  storetest::RunSql(db, {QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, STATO, W_TRANSACTION_NUM) "
                                        "VALUES (41, 'B', '0123456789ABCDEF')"),
                         QStringLiteral("UPDATE CONF SET VAL_STR='Comune di Prova' WHERE PARAM='E_DENOMINAZIONE'")});
  return work;
}

// The file is at version 3 with every object of the upgrade and the rows
// it had before.
void expectUpgradedWithRows(const QString& work) {
  db::FbDatabase database;
  database.open(work + QStringLiteral("Database/QORP.FDB"), QStringLiteral("SYSDBA"),
                QString::fromLatin1(DEFAULT_DB_PASSWORD));
  db::FbQuery q(database);
  q.setSql(QStringLiteral("select count(*) from VERSIONI where VERSIONE_ID=3"));
  q.open();
  EXPECT_EQ(q.value(0).i, 1);
  q.close();
  q.setSql(QStringLiteral("select W_TRANSACTION_NUM, W_USER_NAME from ISTANZE where ISTANZA_ID=41"));
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.asString(QStringLiteral("W_TRANSACTION_NUM")), QStringLiteral("0123456789ABCDEF"));
  q.close();
  q.setSql(QStringLiteral("select VAL_STR from CONF where PARAM='E_DENOMINAZIONE'"));
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.asString(QStringLiteral("VAL_STR")), QStringLiteral("Comune di Prova"));
  q.close();
  q.setSql(QStringLiteral("select count(*) from PROC_VER_ALLEGATI"));
  q.open();
  EXPECT_EQ(q.value(0).i, 0);
  q.close();
  database.close();
}

}  // namespace

TEST(UpgradeInterrupted, StoppedAtEveryStepTheNextStartCompletesIt) {
  // How many steps a whole upgrade takes.
  int total = 0;
  {
    QTemporaryDir dir;
    const QString work = prepareWorkDir(dir);
    ASSERT_FALSE(work.isEmpty());
    const ChildRun run = runChild(work, 0);
    ASSERT_FALSE(run.killed) << run.out.constData();
    ASSERT_EQ(run.result, int(DbOpenResult::Opened)) << run.out.constData();
    EXPECT_EQ(run.version, 3);
    total = run.steps;
    // Seven statements, at least one commit, the version row, and the copy
    // made, checked and put in place.
    EXPECT_GE(total, 12);
    expectUpgradedWithRows(work);
    EXPECT_FALSE(QFileInfo::exists(UpgradeCopyFileName(work + QStringLiteral("Database/QORP.FDB"))));
  }
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    QTemporaryDir dir;
    const QString work = prepareWorkDir(dir);
    ASSERT_FALSE(work.isEmpty());
    const ChildRun stopped = runChild(work, k);
    EXPECT_TRUE(stopped.killed) << stopped.out.constData();
    const ChildRun next = runChild(work, 0);
    ASSERT_FALSE(next.killed) << next.out.constData();
    EXPECT_EQ(next.result, int(DbOpenResult::Opened)) << next.out.constData();
    EXPECT_EQ(next.version, 3);
    expectUpgradedWithRows(work);
    EXPECT_FALSE(QFileInfo::exists(UpgradeCopyFileName(work + QStringLiteral("Database/QORP.FDB"))));
  }
}

TEST(UpgradeInterrupted, KilledFromOutsideWhileWritingTheNextStartCompletesIt) {
  // Killed at moments that fall inside the engine's own writes.
  for (int ms : {0, 2, 5, 10, 20, 40, 80, 160}) {
    SCOPED_TRACE(ms);
    QTemporaryDir dir;
    const QString work = prepareWorkDir(dir);
    ASSERT_FALSE(work.isEmpty());
    runChild(work, 0, ms);
    const ChildRun next = runChild(work, 0);
    ASSERT_FALSE(next.killed) << next.out.constData();
    EXPECT_EQ(next.result, int(DbOpenResult::Opened)) << next.out.constData();
    expectUpgradedWithRows(work);
  }
}
