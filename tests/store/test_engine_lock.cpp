// A program killed while it held a lock of the database engine's shared
// files never holds the next start, while another program keeps those files
// in use: the file is set aside and the database opens.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>
#include <unistd.h>

#include "store/StoreTestSupport.h"

namespace {

// Run in a child process whose engine keeps its shared files in the folder
// FIREBIRD_LOCK names: opens the database of the work folder
// QORP_TEST_LOCK_WORKDIR as the login does, creating it first when missing.
TEST(EngineLock, ChildProcess) {
  const QString work = qEnvironmentVariable("QORP_TEST_LOCK_WORKDIR");
  if (work.isEmpty()) GTEST_SKIP() << "only run as the child of another test";
  MessageBoxRecorder boxes;
  AppSettings = TAppSettings();
  const QString file = work + QStringLiteral("Database/QORP.FDB");
  QString error;
  if (!QFileInfo::exists(file)) {
    QDir().mkpath(work + QStringLiteral("Database"));
    ASSERT_TRUE(CreateLocalDatabase(file, 3, &error)) << error.toStdString();
  }
  Tdm data(work);
  ASSERT_EQ(OpenLocalDatabase(data, [] { return false; }), DbOpenResult::Opened)
      << (boxes.boxes().isEmpty() ? std::string() : boxes.boxes()[0].text.toStdString());
  if (qEnvironmentVariableIsSet("QORP_TEST_LOCK_HOLD")) {
    // Holds the database open until it is killed.
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) ::pause();
  }
  data.DatabaseClose();
  std::printf("CHILD DONE\n");
}

void startChild(QProcess& p, const QString& work, const QString& lockFolder, bool hold) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_TEST_LOCK_WORKDIR"), work);
  env.insert(QStringLiteral("FIREBIRD_LOCK"), lockFolder);
  if (hold) env.insert(QStringLiteral("QORP_TEST_LOCK_HOLD"), QStringLiteral("1"));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {QStringLiteral("--gtest_filter=EngineLock.ChildProcess")});
}

// The child run to its end, or killed after a generous deadline; its output.
QByteArray runChild(const QString& work, const QString& lockFolder, bool& ended) {
  QProcess p;
  startChild(p, work, lockFolder, false);
  ended = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(10000);
  }
  return p.readAll();
}

}  // namespace

TEST(EngineLock, ALockLeftByAKilledProgramNeverHoldsTheNextStart) {
  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/lavoro/");
  const QString locks = dir.path() + QStringLiteral("/motore");
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir().mkpath(locks));
  // Two programs use the engine: one goes on (it keeps the shared files in
  // use, so that the next program joins them as they are), the other is
  // killed.
  auto startHolder = [&](QProcess& p, const QString& folder) {
    QDir().mkpath(folder);
    startChild(p, folder, locks, true);
    QByteArray said;
    while (!said.contains("READY") && p.waitForReadyRead(120000)) said += p.readAll();
    return said.contains("READY");
  };
  QProcess stays, killed;
  ASSERT_TRUE(startHolder(stays, dir.path() + QStringLiteral("/altro/")));
  ASSERT_TRUE(startHolder(killed, work));
  const qint64 gone = killed.processId();
  killed.kill();
  ASSERT_TRUE(killed.waitForFinished(60000));
  struct EndAtLast {
    QProcess& p;
    ~EndAtLast() {
      p.kill();
      p.waitForFinished(60000);
    }
  } endStays{stays};
  QByteArray out;
  const QString trace = locks + QStringLiteral("/fb12_trace");
  ASSERT_TRUE(QFileInfo::exists(trace)) << "the engine keeps no shared file in FIREBIRD_LOCK";

  // Its lock, as a program killed while holding it leaves it: taken, its
  // holder gone.
  {
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray head = f.read(40);
    ASSERT_EQ(head.size(), 40);
    ASSERT_EQ(qFromLittleEndian<qint32>(head.constData() + 16), 0) << "the lock is free between programs";
    ASSERT_TRUE(qFromLittleEndian<qint32>(head.constData() + 32) & 128) << "a lock shared between programs";
    qToLittleEndian<qint32>(2, head.data() + 16);
    qToLittleEndian<qint32>(qint32(gone), head.data() + 24);
    qToLittleEndian<qint32>(1, head.data() + 28);
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(head), 40);
  }

  bool ended = false;
  out = runChild(work, locks, ended);
  EXPECT_TRUE(ended) << "the next start waited on the lock: " << out.constData();
  EXPECT_TRUE(out.contains("CHILD DONE")) << out.constData();
  EXPECT_TRUE(out.contains("bloccato da un programma terminato")) << out.constData();
}
