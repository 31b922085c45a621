// A database file that another program holds open.
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <QDir>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <sys/stat.h>

#include "store/LocalDatabase.h"
#include "store/StoreTestSupport.h"

// Run in a child process: keeps the file given in QORP_TEST_HOLD_DB open
// for a few seconds.
TEST(DbLock, HolderProcess) {
  const QString path = qEnvironmentVariable("QORP_TEST_HOLD_DB");
  if (path.isEmpty()) GTEST_SKIP() << "only run as the holder of another test";
  // It only reads, and leaves the garbage it meets to others, so that
  // whatever changes in the file meanwhile is the tested program's doing,
  // not its own engine's collector's.
  db::FbDatabase other;
  other.open(path, "SYSDBA", "x", db::FbDatabase::Access::ReadsOnly);
  db::FbQuery q(other);
  q.setSql("select count(*) from ISTANZE");
  q.open();
  std::printf("HOLDING\n");
  std::fflush(stdout);
  QThread::sleep(20);  // the test ends it sooner
}

namespace {

QString alreadyRunning(const QString& dbPath) {
  return QStringLiteral("Il programma \u00E8 gi\u00E0 in esecuzione: il Database %1 \u00E8 aperto da un'altra "
                        "copia del programma.")
      .arg(dbPath);
}

// Starts DbLock.HolderProcess on the file and waits until it holds it.
bool startHolder(QProcess& holder, const QString& dbPath) {
  QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  pe.insert("QORP_TEST_HOLD_DB", dbPath);
  holder.setProcessEnvironment(pe);
  holder.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {"--gtest_filter=DbLock.HolderProcess"});
  if (!holder.waitForStarted(10000)) return false;
  QByteArray out;
  for (int i = 0; i < 100 && !out.contains("HOLDING"); ++i) {
    holder.waitForReadyRead(200);
    out += holder.readAllStandardOutput();
  }
  return out.contains("HOLDING");
}

}  // namespace

// One run of the program claims its database file at start: a second run
// on the same file is told at once, with the message the login gives, and
// the file is free again when the first run ends.
TEST(DbRunClaim, SecondRunOnTheSameFileIsRefused) {
  storetest::StoreEnv env(3, false);
  auto firstRun = std::make_unique<TDatabaseRunClaim>();
  EXPECT_TRUE(firstRun->Claim(env.dm()));
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  EXPECT_FALSE(env.dm().Database.isOpen());

  TDatabaseRunClaim secondRun;
  EXPECT_FALSE(secondRun.Claim(env.dm()));
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, alreadyRunning(env.dbPath()));
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));

  firstRun.reset();
  env.boxes.clear();
  TDatabaseRunClaim thirdRun;
  EXPECT_TRUE(thirdRun.Claim(env.dm()));
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

// A file that another program holds open is refused at start as well.
TEST(DbRunClaim, FileHeldByAnotherProgramIsRefusedAtStart) {
  storetest::StoreEnv env(3, false);
  QProcess holder;
  ASSERT_TRUE(startHolder(holder, env.dbPath()));
  TDatabaseRunClaim run;
  EXPECT_FALSE(run.Claim(env.dm()));
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, alreadyRunning(env.dbPath()));
  EXPECT_FALSE(env.dm().Database.isOpen());
  holder.kill();
  holder.waitForFinished();
}

// Without a database file there is nothing to refuse here: the login says
// what is wrong with the file.
TEST(DbRunClaim, MissingFileIsLeftToTheLogin) {
  storetest::StoreEnv env(0, false);
  TDatabaseRunClaim run;
  EXPECT_TRUE(run.Claim(env.dm()));
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

TEST(DbLock, FileHeldByAnotherProgramGivesMessage) {
  storetest::StoreEnv env(3, false);
  QProcess holder;
  QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
  pe.insert("QORP_TEST_HOLD_DB", env.dbPath());
  holder.setProcessEnvironment(pe);
  const QString self = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
  ASSERT_FALSE(self.isEmpty());
  holder.start(self, {"--gtest_filter=DbLock.HolderProcess"});
  ASSERT_TRUE(holder.waitForStarted(10000));
  QByteArray out;
  for (int i = 0; i < 100 && !out.contains("HOLDING"); ++i) {
    holder.waitForReadyRead(200);
    out += holder.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains("HOLDING")) << out.constData();
  const QByteArray before = [&] { QFile f(env.dbPath()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  const DbOpenResult r = OpenLocalDatabase(env.dm(), [] { return true; });
  EXPECT_EQ(r, DbOpenResult::Failed);
  EXPECT_FALSE(env.dm().Database.isOpen());
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  // Another copy of the program holds the file: that is what the user is told.
  EXPECT_EQ(env.boxes.boxes()[0].text,
            QStringLiteral("Il programma \u00E8 gi\u00E0 in esecuzione: il Database %1 \u00E8 aperto da un'altra "
                           "copia del programma.")
                .arg(env.dbPath()));
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  const QByteArray after = [&] { QFile f(env.dbPath()); f.open(QIODevice::ReadOnly); return f.readAll(); }();
  EXPECT_TRUE(after == before) << "the held file was written";
  holder.kill();
  holder.waitForFinished();
}

// What stands where the claim's file goes and is no file (a pipe, a folder,
// a device, a link to itself) is named, and the start refused at once: a
// pipe would hold it for good, and a folder is no other copy's claim.
TEST(DbRunClaim, AClaimPathThatIsNoFileIsNamedAndNeverWaitedOn) {
  const std::vector<storetest::NotAFile> cases = storetest::ThingsThatAreNoFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString lockPath = env.dbPath() + QStringLiteral(".lock");
    ASSERT_TRUE(c.make(lockPath));
    TDatabaseRunClaim run;
    auto claimed = std::async(std::launch::async, [&] { return run.Claim(env.dm()); });
    if (claimed.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the claim waits on what stands at " << lockPath.toStdString();
      // A writer lets it go, so that the test ends.
      const int fd = ::open(QFile::encodeName(lockPath).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    EXPECT_FALSE(claimed.get());
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    EXPECT_TRUE(env.boxes.boxes()[0].text.contains(
        QStringLiteral("il percorso %1 non \u00E8 un file ma %2.").arg(lockPath, QString::fromUtf8(c.what))))
        << env.boxes.boxes()[0].text.toStdString();
    EXPECT_FALSE(run.Held());
  }
}
