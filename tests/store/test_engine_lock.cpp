// A program killed while it held a lock of the database engine's shared
// files never holds the next start, while another program keeps those files
// in use: the file is set aside and the database opens.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/mount.h>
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
  // A child that says how its opening ended opens the parent's file,
  // whatever this user can see of it.
  if (!qEnvironmentVariableIsSet("QORP_TEST_LOCK_SAY") && !QFileInfo::exists(file)) {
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

namespace {

// What a case of the engine's folder is made of: the folder a test makes
// things in (every user may make a folder in it, as in the system's
// temporary folder), the engine's folder (room/firebird, unless the case
// puts it elsewhere) and the small disk the case may mount.
struct EngineRoom {
  QString room;
  QString locks;
  std::unique_ptr<SmallFileSystem> disk;
  QString why;  // why the case cannot be made on this machine

  // Puts the engine's folder on a small disk of its own, mounted in room.
  bool onSmallDisk(const char* size) {
    const QString on = room + QStringLiteral("/disco");
    locks = on + QStringLiteral("/firebird");
    if (!QDir().mkpath(on)) return false;
    disk = std::make_unique<SmallFileSystem>(size, on);
    why = disk->why;
    return disk->mounted;
  }
  bool asRoot() {
    why = QStringLiteral("the test must run as root to make what root leaves");
    return ::geteuid() == 0;
  }
};

bool makeFile(const QString& path, mode_t mode) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool makeFolder(const QString& path, mode_t mode) {
  return QDir().mkpath(path) && ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A whole database, made by this process's engine, as the file
// work/Database/QORP.FDB; its bytes (none when it could not be made).
QByteArray makeDatabase(const QString& work) {
  const QString file = work + QStringLiteral("Database/QORP.FDB");
  QString error;
  if (!QDir().mkpath(work + QStringLiteral("Database")) || !CreateLocalDatabase(file, 3, &error)) {
    ADD_FAILURE() << "cannot make the database: " << error.toStdString();
    return QByteArray();
  }
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The folder where the engine keeps its shared files must let it work: a
// folder or a file there that this user may not use (left by a run as root,
// say), a folder that is not one or cannot be made, or a disk with no room
// left or that cannot be written, is named in the message with its cause,
// and never makes a whole database "danneggiato" (nor, on a full disk, ends
// the program). Where the engine can work, the database opens, whatever
// else the folder holds.
TEST(EngineLock, AnEngineFolderThatCannotBeUsedIsNamed) {
  const testsupport::UserIds nobody = testsupport::UnprivilegedUser();
  const struct {
    const char* name;
    RunAs as;
    // Prepares the case; false when this machine cannot make it.
    std::function<bool(EngineRoom&)> prepare;
    // What the box must say after the database's name (%1: the engine's
    // folder, %2: the folder it is in); none: the database opens.
    const char* says;
  } cases[] = {
      {"a folder of its own, not made yet", RunAs::Unprivileged, [](EngineRoom&) { return true; }, nullptr},
      {"root's folder, which only root's group may use", RunAs::Unprivileged,
       [](EngineRoom& r) { return r.asRoot() && makeFolder(r.locks, 0770); },
       "il motore del Database non pu\u00F2 usare la cartella \"%1\", dove tiene i suoi file di lavoro (permessi): la "
       "cartella e i suoi file devono poter essere letti e scritti da ogni utente del programma."},
      // Set with slashes at its end, as the engine then names it.
      {"root's folder, named with slashes at its end", RunAs::Unprivileged,
       [](EngineRoom& r) {
         const bool made = r.asRoot() && makeFolder(r.locks, 0770);
         r.locks += QStringLiteral("//");
         return made;
       },
       "il motore del Database non pu\u00F2 usare la cartella \"%1\", dove tiene i suoi file di lavoro (permessi)"},
      {"a folder open to all holding root's file", RunAs::Unprivileged,
       [](EngineRoom& r) {
         return r.asRoot() && makeFolder(r.locks, 01777) && makeFile(r.locks + QStringLiteral("/fb_init"), 0660);
       },
       "il motore del Database non pu\u00F2 usare il suo file di lavoro \"%1/fb_init\" (permessi)"},
      // Another database's files, and files of others that the engine
      // never opens for this one, are none of this opening's business.
      {"root's files of another database and of other programs", RunAs::Unprivileged,
       [](EngineRoom& r) {
         const QString other = QStringLiteral("_00fe00000000000012345a0000000000");
         return r.asRoot() && makeFolder(r.locks, 01777) &&
                makeFile(r.locks + QStringLiteral("/fb_lock") + other, 0660) &&
                makeFile(r.locks + QStringLiteral("/fb12_monitor") + other, 0660) &&
                makeFile(r.locks + QStringLiteral("/fb_rename_guard"), 0600) &&
                makeFile(r.locks + QStringLiteral("/fbackup.tgz"), 0600);
       },
       nullptr},
      {"a file where the folder should be", RunAs::Unprivileged,
       [](EngineRoom& r) { return makeFile(r.locks, 0777); },
       "il motore del Database non pu\u00F2 tenere i suoi file di lavoro in \"%1\": non \u00E8 una cartella."},
      {"a folder to be made in root's folder", RunAs::Unprivileged,
       [](EngineRoom& r) { return r.asRoot() && ::chmod(QFile::encodeName(r.room).constData(), 0755) == 0; },
       "il motore del Database non pu\u00F2 creare la cartella \"%1\", dove tiene i suoi file di lavoro (permessi): "
       "questo utente non pu\u00F2 scrivere nella cartella \"%2\"."},
      // The engine makes its own folder, not the ones above it.
      {"a folder to be made in a folder not made yet", RunAs::Unprivileged,
       [](EngineRoom& r) {
         r.locks = r.room + QStringLiteral("/manca/firebird");
         return true;
       },
       "il motore del Database non pu\u00F2 creare la cartella \"%1\", dove tiene i suoi file di lavoro: la cartella "
       "\"%2\" non esiste."},
      {"a read-only disk", RunAs::Unprivileged,
       [](EngineRoom& r) {
         return r.onSmallDisk("4m") && makeFolder(r.locks, 01777) &&
                ::mount(nullptr, QFile::encodeName(r.disk->path()).constData(), nullptr, MS_REMOUNT | MS_RDONLY,
                        nullptr) == 0;
       },
       "la cartella \"%1\", dove il motore del Database tiene i suoi file di lavoro, \u00E8 su un disco di sola "
       "lettura."},
      {"a full disk", RunAs::Tester,
       [](EngineRoom& r) { return r.onSmallDisk("1m") && QDir().mkpath(r.locks) && r.disk->fill(); },
       "nella cartella \"%1\", dove il motore del Database tiene i suoi file di lavoro, non c'\u00E8 pi\u00F9 "
       "spazio.\nDisco pieno: %1"},
      // Room for the engine's files, though little more: the opening's own
      // files never count against it.
      {"a disk with a little more room than the engine needs", RunAs::Tester,
       [](EngineRoom& r) {
         return r.onSmallDisk("4m") && QDir().mkpath(r.locks) && r.disk->fill() && r.disk->giveBack(1100 * 1024);
       },
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::OpenToAll(dir.path()));
    const QString work = dir.path() + QStringLiteral("/lavoro/");
    EngineRoom r;
    r.room = dir.path() + QStringLiteral("/motore");
    r.locks = r.room + QStringLiteral("/firebird");
    ASSERT_TRUE(makeFolder(r.room, 01777));
    ASSERT_FALSE(makeDatabase(work).isEmpty());
    if (c.as == RunAs::Unprivileged) {
      ASSERT_TRUE(testsupport::GiveTo(work, nobody));
    }
    if (!c.prepare(r)) {
      ADD_FAILURE() << "cannot make the case here: " << r.why.toStdString();
      continue;
    }
    const ChildEnd end = runSaying(work, r.locks, c.as);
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
    const QString shown = QDir::cleanPath(r.locks);
    const QString says = QString::fromUtf8(c.says)
                             .replace(QStringLiteral("%1"), shown)
                             .replace(QStringLiteral("%2"), QFileInfo(shown).absolutePath());
    EXPECT_TRUE(out.contains(says)) << "expected: " << says.toStdString() << "\n" << out.toStdString();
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
    // Whether the file's folder is closed to the user (root's, mode 700).
    bool closedFolder;
    const char* says;  // %1: the database file
  } cases[] = {
      {"a file only its owner may read", 0600, 0200, false,
       "Il Database \"%1\" non pu\u00F2 essere letto (permessi)."},
      // The folder is the user's: only the file is at fault.
      {"a file all may read, only its owner write", 0644, 0444, false,
       "Il Database \"%1\" non pu\u00F2 essere scritto (permessi)."},
      // The file cannot even be seen, but it is there.
      {"a file in a folder the user may not enter", 0600, 0600, true,
       "Il Database \"%1\" non pu\u00F2 essere letto (permessi)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    ASSERT_TRUE(testsupport::OpenToAll(dir.path()));
    const QString work = dir.path() + QStringLiteral("/lavoro/");
    const QString file = work + QStringLiteral("Database/QORP.FDB");
    const QByteArray before = makeDatabase(work);
    ASSERT_FALSE(before.isEmpty());
    ASSERT_TRUE(testsupport::GiveTo(work, nobody));
    const QByteArray path = QFile::encodeName(file);
    const QByteArray folder = QFile::encodeName(work + QStringLiteral("Database"));
    if (asRoot) {
      ASSERT_EQ(::lchown(path.constData(), 0, 0), 0);
      if (c.closedFolder) {
        ASSERT_EQ(::lchown(folder.constData(), 0, 0), 0);
      }
    }
    ASSERT_EQ(::chmod(path.constData(), asRoot ? c.othersFile : c.ownFile), 0);
    if (c.closedFolder) {
      ASSERT_EQ(::chmod(folder.constData(), asRoot ? 0700 : 0), 0);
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
    ::chmod(folder.constData(), 0755);
    ::chmod(path.constData(), 0600);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == before) << "the refused file was changed";
  }
}

// A damaged database is told as damaged wherever the engine's folder is:
// beside it with a name its own begins with, under a name that a path with
// a blank in it begins with, or holding the database itself.
TEST(EngineLock, ADamagedDatabaseNearTheEngineFolderIsStillDamaged) {
  const struct {
    const char* name;
    const char* work;   // the work folder, in the test's folder
    const char* locks;  // the engine's folder, in the test's folder
  } cases[] = {
      {"a folder named as the database without its extension", "lavoro", "lavoro/Database/QORP"},
      {"a folder whose name begins a path with a blank", "la voro", "la"},
      {"the folder that holds the database", "lavoro", "lavoro/Database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString work = dir.path() + u'/' + QString::fromUtf8(c.work) + u'/';
    const QString file = work + QStringLiteral("Database/QORP.FDB");
    QByteArray bytes = makeDatabase(work);
    ASSERT_FALSE(bytes.isEmpty());
    {
      // The first pointer page (page 3), which every opening reads, zeroed.
      const int pageSize = qFromLittleEndian<quint16>(bytes.constData() + 16);
      ASSERT_GT(bytes.size(), 4 * pageSize);
      bytes.replace(3 * pageSize, pageSize, QByteArray(pageSize, '\0'));
      QFile f(file);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_EQ(f.write(bytes), bytes.size());
    }
    const ChildEnd end = runSaying(work, dir.path() + u'/' + QString::fromUtf8(c.locks), RunAs::Tester);
    ASSERT_TRUE(end.ended) << "the start waited: " << end.out.toStdString();
    EXPECT_TRUE(end.out.contains(QStringLiteral("REFUSED\n"))) << end.out.toStdString();
    EXPECT_TRUE(end.out.contains(QStringLiteral("BOX: Il Database \"%1\" \u00E8 danneggiato.").arg(file)))
        << end.out.toStdString();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == bytes) << "the refused file was changed";
  }
}
