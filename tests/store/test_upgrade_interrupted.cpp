// A program stopped in the middle of the upgrade of its database file: the
// next start upgrades the file as if nothing had happened, and the rows
// that were in it are all still there.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "store/DbUpgrader.h"
#include "store/StoreTestSupport.h"

namespace {

struct ChildRun {
  bool killed = false;
  int result = -1;
  int steps = -1;
  int version = -1;
  QByteArray out;
};

// Opens the database of work as the login does (upgrading it without a
// dialog), calling step at each step of the upgrade.
ChildRun openAsTheLogin(const QString& work, const std::function<void(int, const char*)>& step) {
  ChildRun run;
  int steps = 0;
  UpgradeStepHook = [&](const char* name) {
    ++steps;
    if (step) step(steps, name);
  };
  MessageBoxRecorder boxes;
  AppSettings = TAppSettings();
  TdlgDBUpgrade::StartNow = true;
  {
    Tdm data(work);
    run.result = int(OpenLocalDatabase(data, [&] {
      DbUpgrader upgrader(data.Database);
      return upgrader.doUpgrade();
    }));
    run.version = AppSettings.DB.Version;
  }
  UpgradeStepHook = nullptr;
  run.steps = steps;
  return run;
}

// Run in a child process on the work folder QORP_TEST_UPGRADE_WORKDIR: opens
// the database as the login does. With QORP_TEST_UPGRADE_KILL_AT=n the
// process kills itself at the n-th step of the upgrade. Prints each step and
// the result.
TEST(UpgradeInterrupted, ChildProcess) {
  const QString work = qEnvironmentVariable("QORP_TEST_UPGRADE_WORKDIR");
  if (work.isEmpty()) GTEST_SKIP() << "only run as the child of another test";
  const int killAt = qEnvironmentVariableIntValue("QORP_TEST_UPGRADE_KILL_AT");
  const ChildRun run = openAsTheLogin(work, [&](int steps, const char* name) {
    std::printf("STEP %d %s\n", steps, name);
    std::fflush(stdout);
    if (steps == killAt) ::raise(SIGKILL);
  });
  std::printf("RESULT %d STEPS %d VERSION %d\n", run.result, run.steps, run.version);
  std::fflush(stdout);
}

// The next start after a stop, made in this process: the engine here has
// never seen the stopped file, so it finds it as a new program would, without
// paying for another start of the engine.
ChildRun startAgain(const QString& work) { return openAsTheLogin(work, nullptr); }

QString selfPath() { return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")); }

// One run of the child on a work folder. killAt > 0 makes it kill itself at
// that step of the upgrade.
class Child {
 public:
  Child(const QString& work, int killAt) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORP_TEST_UPGRADE_WORKDIR"), work);
    env.insert(QStringLiteral("QORP_TEST_UPGRADE_KILL_AT"), QString::number(killAt));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(selfPath(), {QStringLiteral("--gtest_filter=UpgradeInterrupted.ChildProcess")});
    m_started = m_process.waitForStarted(10000);
  }

  // Kills the child from here that long after it made its copy.
  void killAfterCopy(int ms) {
    if (!m_started) return;
    for (int i = 0; i < 300 && !m_out.contains("copied") && m_process.state() == QProcess::Running; ++i) {
      m_process.waitForReadyRead(100);
      m_out += m_process.readAllStandardOutput();
    }
    QThread::msleep(static_cast<unsigned long>(ms));
    m_process.kill();
  }

  ChildRun finish() {
    ChildRun run;
    if (!m_started) return run;
    // Generous: on a machine under load a start of the engine alone can
    // take seconds.
    if (!m_process.waitForFinished(180000)) m_process.kill();
    m_process.waitForFinished(5000);
    run.out = m_out + m_process.readAllStandardOutput();
    run.killed = m_process.exitStatus() == QProcess::CrashExit;
    const qsizetype at = run.out.indexOf("RESULT ");
    if (at >= 0)
      std::sscanf(run.out.constData() + at, "RESULT %d STEPS %d VERSION %d", &run.result, &run.steps,
                  &run.version);
    return run;
  }

 private:
  QProcess m_process;
  QByteArray m_out;
  bool m_started = false;
};

// Runs the child on work. killAt > 0 kills it at that step; killAfterMs >= 0
// kills it from here that long after it made its copy.
ChildRun runChild(const QString& work, int killAt, int killAfterMs = -1) {
  Child child(work, killAt);
  if (killAfterMs >= 0) child.killAfterCopy(killAfterMs);
  return child.finish();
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

// A work folder holding a copy of the database of the prepared folder from.
QString copyWorkDir(const QString& from, QTemporaryDir& dir) {
  const QString work = dir.path() + QStringLiteral("/");
  const QString db = QStringLiteral("Database/QORP.FDB");
  if (!QDir().mkpath(work + QStringLiteral("Database")) || !QFile::copy(from + db, work + db)) return QString();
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
  // The starting folder is made once and copied for every stop.
  QTemporaryDir baseDir;
  const QString base = prepareWorkDir(baseDir);
  ASSERT_FALSE(base.isEmpty());
  // How many steps a whole upgrade takes.
  int total = 0;
  {
    QTemporaryDir dir;
    const QString work = copyWorkDir(base, dir);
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
  // A few stops at a time, each on a folder of its own: a child spends most
  // of its life starting the engine and waiting for its forced writes.
  constexpr int kAtOnce = 4;
  for (int first = 1; first <= total; first += kAtOnce) {
    const int count = std::min(kAtOnce, total - first + 1);
    std::vector<std::unique_ptr<QTemporaryDir>> dirs;
    QStringList works;
    for (int i = 0; i < count; ++i) {
      dirs.push_back(std::make_unique<QTemporaryDir>());
      works << copyWorkDir(base, *dirs.back());
      ASSERT_FALSE(works.back().isEmpty());
    }
    std::vector<std::unique_ptr<Child>> stopped;
    for (int i = 0; i < count; ++i) stopped.push_back(std::make_unique<Child>(works[i], first + i));
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(first + i);
      const ChildRun run = stopped[i]->finish();
      EXPECT_TRUE(run.killed) << run.out.constData();
    }
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(first + i);
      const ChildRun run = startAgain(works[i]);
      EXPECT_EQ(run.result, int(DbOpenResult::Opened));
      EXPECT_EQ(run.version, 3);
      expectUpgradedWithRows(works[i]);
      EXPECT_FALSE(QFileInfo::exists(UpgradeCopyFileName(works[i] + QStringLiteral("Database/QORP.FDB"))));
    }
  }
}

TEST(UpgradeInterrupted, KilledFromOutsideWhileWritingTheNextStartCompletesIt) {
  QTemporaryDir baseDir;
  const QString base = prepareWorkDir(baseDir);
  ASSERT_FALSE(base.isEmpty());
  // Killed at moments that fall inside the engine's own writes.
  for (int ms : {0, 2, 5, 10, 20, 40, 80, 160}) {
    SCOPED_TRACE(ms);
    QTemporaryDir dir;
    const QString work = copyWorkDir(base, dir);
    ASSERT_FALSE(work.isEmpty());
    runChild(work, 0, ms);
    const ChildRun next = startAgain(work);
    EXPECT_EQ(next.result, int(DbOpenResult::Opened));
    expectUpgradedWithRows(work);
  }
}
