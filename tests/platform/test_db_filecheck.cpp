// What a database file's own bytes show before the engine attaches: page
// images made by hand in the engine's layout (type byte first, the page
// number at byte 12, the header's page size at 16 and structure version at
// 18), each judged without the engine.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/db/FbFileCheck.h"
#include "support/SmallFileSystem.h"

namespace {

constexpr int kPs = 4096;

// A sound file of four pages: header, page inventory, a data page, a page
// not yet used (zeros).
QByteArray soundFile() {
  QByteArray f(4 * kPs, '\0');
  f[0] = 1;
  qToLittleEndian<quint16>(kPs, f.data() + 16);
  qToLittleEndian<quint16>(0x800C, f.data() + 18);
  f[kPs] = 2;
  qToLittleEndian<quint32>(1, f.data() + kPs + 12);
  f[2 * kPs] = 5;
  qToLittleEndian<quint32>(2, f.data() + 2 * kPs + 12);
  return f;
}

}  // namespace

TEST(DbFileCheck, DamageIsSeenFromTheBytesAlone) {
  const struct {
    const char* name;
    std::function<void(QByteArray&)> change;
    const char* damage;  // nullptr: nothing seen
  } cases[] = {
      {"sound", [](QByteArray&) {}, nullptr},
      {"pages of every known type", [](QByteArray& f) { f.append(QByteArray(kPs, '\0')); f[4 * kPs] = 10; }, nullptr},
      {"another version of the format", [](QByteArray& f) { qToLittleEndian<quint16>(0x800D, f.data() + 18); },
       nullptr},
      {"no engine mark and no page inventory", [](QByteArray& f) {
         qToLittleEndian<quint16>(0x000C, f.data() + 18);
         f[kPs] = 0;
       },
       nullptr},
      {"no database at all", [](QByteArray& f) { f = QByteArray("testo qualunque\n").repeated(100); }, nullptr},
      {"empty file", [](QByteArray& f) { f.clear(); }, nullptr},
      // What a write cut short by a full disk leaves: whole pages, then a
      // part of one that the engine never reads.
      {"whole pages and a part of one", [](QByteArray& f) { f.chop(100); }, nullptr},
      {"whole pages and a part of a written page",
       [](QByteArray& f) { f.append(QByteArray(kPs / 2, '\0')); f[4 * kPs] = 5; }, nullptr},
      {"whole pages and a part of junk", [](QByteArray& f) { f.append(QByteArray(kPs - 1, '\xA5')); }, nullptr},
      {"header and a part of a page", [](QByteArray& f) { f.truncate(kPs + kPs / 2); },
       "il file non ha pagine dopo quella di intestazione"},
      {"cut inside its header", [](QByteArray& f) { f.truncate(1000); },
       "il file (1000 byte) \u00E8 pi\u00F9 corto della sua pagina di intestazione (4096 byte)"},
      {"header alone", [](QByteArray& f) { f.truncate(kPs); }, "il file non ha pagine dopo quella di intestazione"},
      // Pages between the first and the last are the engine's to judge: an
      // opening reads no more of the file than a few pages, at any size.
      {"junk page between", [](QByteArray& f) { f.replace(2 * kPs, kPs, QByteArray(kPs, 'j')); }, nullptr},
      {"last page junk", [](QByteArray& f) { f[3 * kPs] = char(0xA5); },
       "la pagina 3 \u00E8 di un tipo sconosciuto (165)"},
      {"page inventory lost", [](QByteArray& f) { f[kPs] = 0; },
       "la pagina 1 non \u00E8 l'inventario delle pagine (tipo 0)"},
      {"header lost, page inventory in place", [](QByteArray& f) { f.replace(0, kPs, QByteArray(kPs, '\0')); },
       "la pagina di intestazione (pagina 0) \u00E8 persa o guasta"},
      {"header lost, page inventory in place, a part of a page after",
       [](QByteArray& f) { f.replace(0, kPs, QByteArray(kPs, '\0')); f.append(QByteArray(kPs / 2, '\0')); },
       "la pagina di intestazione (pagina 0) \u00E8 persa o guasta"},
      {"header of another type", [](QByteArray& f) { f[0] = 7; },
       "la pagina di intestazione (pagina 0) \u00E8 persa o guasta"},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("prova.fdb");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray bytes = soundFile();
    c.change(bytes);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
    f.close();
    EXPECT_EQ(db::DatabaseFileDamage(path), c.damage ? QString::fromUtf8(c.damage) : QString());
  }
  EXPECT_EQ(db::DatabaseFileDamage(dir.filePath("manca.fdb")), QString());
  EXPECT_EQ(db::DatabaseFileDamage(dir.path()), QString());  // a folder
}

// Whatever stands at the path, the check returns: a pipe with no writer, a
// device, a folder are told apart from a file by their metadata and never
// read.
TEST(DbFileCheck, APathThatIsNoFileIsNamedAndNeverWaitedOn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString fifo = dir.filePath("pipe.fdb");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString file = dir.filePath("file.fdb");
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(soundFile()), soundFile().size());
  }
  const QString link = dir.filePath("link.fdb");
  ASSERT_TRUE(QFile::link(file, link));
  const QString linkToFifo = dir.filePath("linkpipe.fdb");
  ASSERT_TRUE(QFile::link(fifo, linkToFifo));
  // Links that lead back to themselves, alone or in a ring of two.
  const QString loop = dir.filePath("loop.fdb"), ringA = dir.filePath("a.fdb"), ringB = dir.filePath("b.fdb");
  ASSERT_TRUE(QFile::link(loop, loop));
  ASSERT_TRUE(QFile::link(ringB, ringA));
  ASSERT_TRUE(QFile::link(ringA, ringB));
  const struct {
    QString path;
    const char* what;  // nullptr: a file, or nothing at all
  } cases[] = {
      {loop, "un collegamento che rimanda a se stesso"},
      {ringA, "un collegamento che rimanda a se stesso"},
      {fifo, "una pipe (FIFO)"},
      {linkToFifo, "una pipe (FIFO)"},
      {dir.path(), "una cartella"},
      {QStringLiteral("/dev/null"), "un dispositivo"},
      {file, nullptr},
      {link, nullptr},
      {dir.filePath("manca.fdb"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(db::NotARegularFile(c.path), c.what ? QString::fromUtf8(c.what) : QString());
  }
  // The byte check itself opens a pipe without waiting for a writer.
  auto done = std::async(std::launch::async, [&] { return db::DatabaseFileDamage(fifo); });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the check waits on a pipe with no writer";
    // A writer lets it go, so that the test ends.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  EXPECT_EQ(done.get(), QString());
}

namespace {

// An engine shared file of 64 bytes: the header, then at byte 16 a lock in
// the given state.
QByteArray engineSharedFile(qint32 lockWord, qint32 holder, qint32 kind) {
  QByteArray f(64, '\0');
  qToLittleEndian<qint32>(lockWord, f.data() + 16);
  qToLittleEndian<qint32>(holder, f.data() + 24);
  qToLittleEndian<qint32>(lockWord ? 1 : 0, f.data() + 28);
  qToLittleEndian<qint32>(kind, f.data() + 32);
  return f;
}

// The id of a process that has ended.
qint32 endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return qint32(child);
}

}  // namespace

// Only a shared lock of the engine's whose holder is gone is set aside: a
// free lock, one a live thread holds, a lock that is not shared between
// programs, files that are not the engine's and links stay as they are.
TEST(DbFileCheck, OnlyAnEngineLockWhoseHolderIsGoneIsSetAside) {
  QTemporaryDir dir;
  const qint32 gone = endedProcess();
  const qint32 live = qint32(::gettid());
  // The engine takes its locks in threads of its own: a live thread that is
  // not its process's first one is a live holder too.
  std::promise<qint32> threadId;
  std::promise<void> release;
  std::thread other([&] {
    threadId.set_value(qint32(::gettid()));
    release.get_future().wait();
  });
  const qint32 liveThread = threadId.get_future().get();
  struct Join {
    std::promise<void>& release;
    std::thread& other;
    ~Join() {
      release.set_value();
      other.join();
    }
  } join{release, other};
  ASSERT_NE(liveThread, qint32(::getpid()));
  const struct {
    const char* name;
    QByteArray bytes;
    bool setAside;
  } cases[] = {
      {"fb12_trace", engineSharedFile(2, gone, 128), true},
      {"fb_lock_held", engineSharedFile(1, gone, 128), true},
      {"fb_lock_live", engineSharedFile(2, live, 128), false},
      {"fb_lock_live_thread", engineSharedFile(2, liveThread, 128), false},
      {"fb12_monitor_free", engineSharedFile(0, 0, 128), false},
      {"fb_lock_private", engineSharedFile(2, gone, 0), false},
      {"fb_init", QByteArray(), false},
      {"fb_short", engineSharedFile(2, gone, 128).left(30), false},
      {"altro", engineSharedFile(2, gone, 128), false},
  };
  for (const auto& c : cases) {
    QFile f(dir.filePath(QString::fromUtf8(c.name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
  }
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("altro")), dir.filePath(QStringLiteral("fb_link"))));

  const QStringList setAside = db::SetAsideAbandonedEngineLocks(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setAside.contains(QString::fromUtf8(c.name)), c.setAside);
    EXPECT_EQ(QFile::exists(dir.filePath(QString::fromUtf8(c.name))), !c.setAside);
  }
  EXPECT_EQ(setAside.size(), 2);
  EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("fb_link"))).isSymLink());
  // A folder that is not there sets nothing aside.
  EXPECT_TRUE(db::SetAsideAbandonedEngineLocks(dir.filePath(QStringLiteral("nessuna"))).isEmpty());
}

// The engine maps its shared files into memory, and a page of one that
// finds no disk ends the program: the folder where it keeps them must have
// room for them (1 MiB, its lock table at its fullest). A file system that
// gives no size says nothing of its room; a folder not made yet is measured
// where it will be made, and so is one whose name is no UTF-8.
TEST(DbFileCheck, TheEngineFolderNeedsRoomWhereItLies) {
  SmallFileSystem disk("4m");
  if (!disk.mounted) GTEST_SKIP() << disk.why.toStdString();
  const QString folder = disk.path() + QStringLiteral("/firebird");
  ASSERT_TRUE(QDir().mkpath(folder));
  const auto noRoom = [](const QString& shown) {
    return QStringLiteral("nella cartella \"%1\", dove il motore del Database tiene i suoi file di lavoro, non c'\u00E8 "
                          "pi\u00F9 spazio.\nDisco pieno: %1")
        .arg(shown);
  };
  const QByteArray path = QFile::encodeName(folder);
  const QByteArray notUtf8 = QFile::encodeName(disk.path()) + "/motore\xff/firebird";
  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(disk.giveBack(1100 * 1024));
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(path), QString());
  ASSERT_TRUE(disk.fill());
  ASSERT_TRUE(disk.giveBack(900 * 1024));
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(path), noRoom(folder));
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(path + "//"), noRoom(folder));
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(QFile::encodeName(disk.path()) + "/nuova/firebird"), noRoom(disk.path()));
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(notUtf8), noRoom(disk.path()));
  // A file system without a size: ramfs, or tmpfs without a limit.
  SmallFileSystem unlimited("0");
  ASSERT_TRUE(unlimited.mounted) << unlimited.why.toStdString();
  EXPECT_EQ(db::EngineLockFolderRoomTrouble(QFile::encodeName(unlimited.path()) + "/firebird"), QString());
}

// The engine's own shared files, handed as a database, would make it lock
// against itself for good: they are known by their folder and their names,
// and a database of the user's is never taken for one, wherever it lies.
TEST(DbFileCheck, TheEngineOwnFilesAreKnown) {
  QTemporaryDir dir;
  const QString locks = dir.filePath(QStringLiteral("firebird"));
  ASSERT_TRUE(QDir().mkpath(locks));
  EnvGuard lockFolder("FIREBIRD_LOCK", QFile::encodeName(locks + QStringLiteral("/")));
  const struct {
    const char* file;  // made in the test's folder
    bool engines;
  } cases[] = {
      {"firebird/fb_init", true},
      {"firebird/fb12_trace", true},
      {"firebird/fb_lock_00fe000000000000a1b2c30000000000", true},
      {"firebird/fb_event_00fe000000000000a1b2c30000000000", true},
      {"firebird/fb_rename_guard", true},
      {"firebird/fb_archivio.fdb", false},
      {"firebird/QORP.FDB", false},
      {"fb_init", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = dir.filePath(QString::fromUtf8(c.file));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(db::IsEngineOwnFile(path), c.engines);
  }
  // Reached through a link, or by a path with detours.
  const QString link = dir.filePath(QStringLiteral("collegamento"));
  ASSERT_TRUE(QFile::link(locks + QStringLiteral("/fb_init"), link));
  EXPECT_TRUE(db::IsEngineOwnFile(link));
  EXPECT_TRUE(db::IsEngineOwnFile(locks + QStringLiteral("/../firebird//fb_init")));
}
