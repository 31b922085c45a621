// A program killed while it held a lock of the database engine's shared
// files never holds the next start, while another program keeps those files
// in use: the file is set aside and the database opens.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <unistd.h>

#include "store/StoreTestSupport.h"
#include "support/SmallFileSystem.h"
#include "support/Unprivileged.h"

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
  const DbOpenResult opened = OpenLocalDatabase(data, [] { return false; });
  if (qEnvironmentVariableIsSet("QORP_TEST_LOCK_SAY")) {
    // Says how the opening ended, for the parent to judge.
    std::printf("%s\n", opened == DbOpenResult::Opened ? "OPENED" : "REFUSED");
    for (const auto& box : boxes.boxes()) std::printf("BOX: %s\n", box.text.toUtf8().constData());
    data.DatabaseClose();
    std::printf("CHILD DONE\n");
    return;
  }
  ASSERT_EQ(opened, DbOpenResult::Opened)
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

void startChild(QProcess& p, const QString& work, const QString& lockFolder, bool hold, bool say = false) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_TEST_LOCK_WORKDIR"), work);
  env.insert(QStringLiteral("FIREBIRD_LOCK"), lockFolder);
  if (hold) env.insert(QStringLiteral("QORP_TEST_LOCK_HOLD"), QStringLiteral("1"));
  if (say) env.insert(QStringLiteral("QORP_TEST_LOCK_SAY"), QStringLiteral("1"));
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

namespace {

// The user a case runs its child as: the tests' own, or one without rights
// over what root made.
enum class RunAs { Tester, Unprivileged };

// How a child that says how its opening ended came to its end.
struct ChildEnd {
  bool ended = false;     // by itself, before the deadline
  bool bySignal = false;  // killed by a signal (a crash, say)
  QString out;            // what it printed
};

ChildEnd runSaying(const QString& work, const QString& lockFolder, RunAs as) {
  QProcess p;
  if (as == RunAs::Unprivileged)
    p.setChildProcessModifier([user = testsupport::UnprivilegedUser()] {
      if (!testsupport::BecomeUnprivileged(user)) ::_exit(97);
    });
  startChild(p, work, lockFolder, false, true);
  ChildEnd end;
  end.ended = p.waitForFinished(120000);
  if (!end.ended) {
    p.kill();
    p.waitForFinished(10000);
  }
  end.bySignal = end.ended && p.exitStatus() != QProcess::NormalExit;
  end.out = QString::fromUtf8(p.readAll());
  return end;
}

}  // namespace

// The folder where the engine keeps its shared files must let it work: a
// folder or a file there of another user (left by a run as root, say), or a
// disk with no room left for them, is named in the message, and never makes
// a whole database "danneggiato" (nor, on a full disk, ends the program).
// Where it can work, the database opens.
TEST(EngineLock, AnEngineFolderThatCannotBeUsedIsNamed) {
  const testsupport::UserIds nobody = testsupport::UnprivilegedUser();
  const struct {
    const char* name;
    RunAs as;
    // Prepares the engine's folder `locks`, in the temporary folder `room`;
    // false when this machine cannot make the case.
    std::function<bool(const QString& locks, std::unique_ptr<SmallFileSystem>& disk, QString* why)> prepare;
    // What the box must name (%1: the engine's folder); none: it opens.
    const char* says;
  } cases[] = {
      {"a folder of its own, not made yet", RunAs::Unprivileged,
       [](const QString&, std::unique_ptr<SmallFileSystem>&, QString*) { return true; }, nullptr},
      {"root's folder, which only root's group may use", RunAs::Unprivileged,
       [&](const QString& locks, std::unique_ptr<SmallFileSystem>&, QString* why) {
         *why = QStringLiteral("the test must run as root to make root's folder");
         return ::geteuid() == 0 && QDir().mkpath(locks) && ::chmod(QFile::encodeName(locks).constData(), 0770) == 0;
       },
       "la cartella \"%1\", dove tiene i suoi file di lavoro (permessi)"},
      {"a folder open to all holding root's file", RunAs::Unprivileged,
       [&](const QString& locks, std::unique_ptr<SmallFileSystem>&, QString* why) {
         *why = QStringLiteral("the test must run as root to make root's file");
         QFile f(locks + QStringLiteral("/fb_init"));
         return ::geteuid() == 0 && QDir().mkpath(locks) && ::chmod(QFile::encodeName(locks).constData(), 01777) == 0 &&
                f.open(QIODevice::WriteOnly) && f.setPermissions(QFile::ReadOwner | QFile::WriteOwner |
                                                                 QFile::ReadGroup | QFile::WriteGroup);
       },
       "il suo file di lavoro \"%1/fb_init\" (permessi)"},
      {"a full disk", RunAs::Tester,
       [](const QString& locks, std::unique_ptr<SmallFileSystem>& disk, QString* why) {
         disk = std::make_unique<SmallFileSystem>("1m", QFileInfo(locks).absolutePath());
         *why = disk->why;
         return disk->mounted && QDir().mkpath(locks) && disk->fill();
       },
       "non c'\u00E8 pi\u00F9 spazio.\nDisco pieno: %1"},
      {"a small disk with room for the engine", RunAs::Tester,
       [](const QString& locks, std::unique_ptr<SmallFileSystem>& disk, QString* why) {
         disk = std::make_unique<SmallFileSystem>("16m", QFileInfo(locks).absolutePath());
         *why = disk->why;
         return disk->mounted;
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::OpenToAll(dir.path()));
    const QString work = dir.path() + QStringLiteral("/lavoro/");
    const QString room = dir.path() + QStringLiteral("/motore");
    const QString locks = room + QStringLiteral("/firebird");
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("Database")));
    ASSERT_TRUE(QDir().mkpath(room));
    // Like the system's temporary folder: every user may make a folder in it.
    ASSERT_EQ(::chmod(QFile::encodeName(room).constData(), 01777), 0);
    QString error;
    // A whole database, made by this process's engine in its own folder.
    ASSERT_TRUE(CreateLocalDatabase(work + QStringLiteral("Database/QORP.FDB"), 3, &error)) << error.toStdString();
    if (c.as == RunAs::Unprivileged) {
      ASSERT_TRUE(testsupport::GiveTo(work, nobody));
    }
    std::unique_ptr<SmallFileSystem> disk;
    QString why;
    if (!c.prepare(locks, disk, &why)) {
      ADD_FAILURE() << "cannot make the case here: " << why.toStdString();
      continue;
    }
    const ChildEnd end = runSaying(work, locks, c.as);
    const QString& out = end.out;
    ASSERT_TRUE(end.ended) << "the start waited: " << out.toStdString();
    EXPECT_FALSE(end.bySignal) << "the program ended by a signal: " << out.toStdString();
    ASSERT_TRUE(out.contains(QStringLiteral("CHILD DONE"))) << out.toStdString();
    if (!c.says) {
      EXPECT_TRUE(out.contains(QStringLiteral("OPENED\n"))) << out.toStdString();
      continue;
    }
    EXPECT_TRUE(out.contains(QStringLiteral("REFUSED\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("BOX: Impossibile aprire il Database \"%1Database/QORP.FDB\": ").arg(work)))
        << out.toStdString();
    EXPECT_TRUE(out.contains(QString::fromUtf8(c.says).arg(locks))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("danneggiato"))) << out.toStdString();
  }
}

// A database that this user may not read, or read but not write, is refused
// for its permissions, in words that say which, and left as it was.
TEST(EngineLock, ADatabaseThisUserMayNotUseSaysWhy) {
  const testsupport::UserIds nobody = testsupport::UnprivilegedUser();
  const bool asRoot = ::geteuid() == 0;
  const struct {
    const char* name;
    // The file's mode: another user's file when the test runs as root, the
    // user's own otherwise (whose owner bits are the ones that hold).
    mode_t othersFile, ownFile;
    const char* says;  // %1: the database file
  } cases[] = {
      {"a file only its owner may read", 0600, 0200, "Il Database \"%1\" non pu\u00F2 essere letto (permessi)."},
      {"a file all may read, only its owner write", 0644, 0444,
       "Il Database \"%1\" non pu\u00F2 essere scritto in questa cartella (permessi)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::OpenToAll(dir.path()));
    const QString work = dir.path() + QStringLiteral("/lavoro/");
    const QString file = work + QStringLiteral("Database/QORP.FDB");
    ASSERT_TRUE(QDir().mkpath(work + QStringLiteral("Database")));
    QString error;
    ASSERT_TRUE(CreateLocalDatabase(file, 3, &error)) << error.toStdString();
    ASSERT_TRUE(testsupport::GiveTo(work, nobody));
    const QByteArray path = QFile::encodeName(file);
    if (asRoot) {
      ASSERT_EQ(::lchown(path.constData(), 0, 0), 0);
    }
    ASSERT_EQ(::chmod(path.constData(), asRoot ? c.othersFile : c.ownFile), 0);
    QByteArray before;
    {
      ::chmod(path.constData(), 0600 | (asRoot ? c.othersFile : c.ownFile));
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      before = f.readAll();
      ::chmod(path.constData(), asRoot ? c.othersFile : c.ownFile);
    }
    // The engine's folder, the child's own (the system's may hold root's).
    const QString room = dir.path() + QStringLiteral("/motore");
    ASSERT_TRUE(QDir().mkpath(room));
    ASSERT_EQ(::chmod(QFile::encodeName(room).constData(), 01777), 0);
    const ChildEnd end = runSaying(work, room + QStringLiteral("/firebird"), RunAs::Unprivileged);
    const QString& out = end.out;
    ASSERT_TRUE(end.ended) << "the start waited: " << out.toStdString();
    ASSERT_TRUE(out.contains(QStringLiteral("CHILD DONE"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("REFUSED\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("BOX: ") + QString::fromUtf8(c.says).arg(file))) << out.toStdString();
    ::chmod(path.constData(), 0600);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before) << "the refused file was changed";
  }
}
