// Database files that cannot be used: a damaged file of the program, a file
// in a folder the program cannot write, a file that is no database at all.
// The user reads what happened and where; the engine's code comes after, as
// detail. Nothing is written to the file.
#include <QCryptographicHash>
#include <QtEndian>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <linux/falloc.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include "store/LocalDatabase.h"
#include "store/StoreTestSupport.h"
#include "support/FileBytes.h"

namespace {

using testsupport::readAll;
using testsupport::writeAll;

// The page size written in a database header (bytes 16 and 17, little end).
int headerPageSize(const QByteArray& file) {
  if (file.size() < 18) return 0;
  return int(quint8(file[16])) | int(quint8(file[17])) << 8;
}

// The database file at `path` changed by `damage`; `bytes` gets what it now
// holds.
void damageFile(const QString& path, const std::function<void(QByteArray&)>& damage, QByteArray& bytes) {
  bytes = readAll(path);
  ASSERT_GT(headerPageSize(bytes), 0);
  damage(bytes);
  ASSERT_TRUE(writeAll(path, bytes));
}

QString damaged(const QString& path) {
  return QStringLiteral("Il Database \"%1\" \u00E8 danneggiato.").arg(path);
}
QString notWritable(const QString& path) {
  return QStringLiteral("Il Database \"%1\" non pu\u00F2 essere scritto in questa cartella (permessi).").arg(path);
}
QString notADatabase(const QString& path) {
  return QStringLiteral("Il file \"%1\" non \u00E8 un Database.").arg(path);
}

// The one box shown by a failed opening: its first line, and the detail
// lines after it.
struct Shown {
  QString first;
  QString detail;
};

Shown openAndCollect(storetest::StoreEnv& env, bool* upgradeAsked) {
  const DbOpenResult r = OpenLocalDatabase(env.dm(), [&] { return *upgradeAsked = true; });
  EXPECT_EQ(r, DbOpenResult::Failed);
  EXPECT_FALSE(env.dm().Database.isOpen());
  EXPECT_EQ(env.boxes.boxes().size(), 1);
  if (env.boxes.boxes().isEmpty()) return {};
  EXPECT_EQ(env.boxes.boxes().first().caption, QStringLiteral("Attenzione"));
  const QString text = env.boxes.boxes().first().text;
  const int nl = text.indexOf(u'\n');
  return {text.left(nl), nl < 0 ? QString() : text.mid(nl + 1).trimmed()};
}

// A read-only view of a folder (a bind mount), undone when it ends; or,
// where mounting is not allowed, the folder and its files made immutable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(const QString& folder) : m_folder(folder) {
    if (run("mount", {"--bind", folder, folder})) {
      if (run("mount", {"-o", "remount,bind,ro", folder})) {
        m_mounted = true;
        return;
      }
      run("umount", {folder});
    }
    const QStringList files = QDir(folder).entryList(QDir::Files);
    QStringList args{"+i", folder};
    for (const QString& f : files) args << folder + u'/' + f;
    if (run("chattr", args)) {
      m_immutable = args.mid(1);
    }
  }
  ~ReadOnlyFolder() {
    if (m_mounted) run("umount", {m_folder});
    if (!m_immutable.isEmpty()) run("chattr", QStringList{"-i"} + m_immutable);
  }
  bool ok() const { return m_mounted || !m_immutable.isEmpty(); }

 private:
  static bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  }
  QString m_folder;
  bool m_mounted = false;
  QStringList m_immutable;
};

}  // namespace

// The program's own file, broken in the ways a disk or a cut copy breaks it:
// the message says it is damaged, with the engine's code as detail.
TEST(DbDamage, DamagedProgramFileSaysDamaged) {
  const struct {
    const char* name;
    // Changes the file's bytes.
    std::function<void(QByteArray&)> damage;
    // The engine attaches before it meets the damage.
    bool attaches = false;
  } cases[] = {
      // A page the engine reads when it attaches (the first pointer page).
      {"zeroed page", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.replace(3 * ps, ps, QByteArray(ps, '\0'));
       }},
      // The header itself lost: the pages behind it are still the program's.
      {"zeroed header page", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.replace(0, ps, QByteArray(ps, '\0'));
       }},
      // The engine attaches; the first read of the version table fails.
      {"zeroed page of the version table", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         const int page = int(f.indexOf("Versione 1") / ps);
         ASSERT_GT(page, 0);
         f.replace(page * ps, ps, QByteArray(ps, '\0'));
       },
       true},
      {"cut in half", [](QByteArray& f) { f.truncate(f.size() / 2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString path = env.dbPath();
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(path, c.damage, bytes));
    bool upgradeAsked = false;
    const Shown shown = openAndCollect(env, &upgradeAsked);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_EQ(shown.first.toStdString(), damaged(path).toStdString());
    // The engine's own code follows as detail.
    EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
    // The program wrote nothing (an engine that attached keeps its own
    // counters in the file, in place).
    if (c.attaches)
      EXPECT_EQ(readAll(path).size(), bytes.size());
    else
      EXPECT_TRUE(readAll(path) == bytes);
  }
}

// A file that is not a Firebird database at all, whatever its name.
TEST(DbDamage, FileThatIsNoDatabaseSaysSo) {
  const struct {
    const char* name;
    QByteArray content;
  } cases[] = {
      {"text", QByteArray("questo non \xC3\xA8 un database\n").repeated(50)},
      {"one short line", QByteArray("QORP\n")},
      {"zeros", QByteArray(16384, '\0')},
      {"header only", QByteArray("\x01\x00\x39\x30", 4) + QByteArray(4092, '\xff')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(0, false);
    QDir().mkpath(env.workDir() + "Database");
    const QString path = env.workDir() + "Database/QORP.FDB";
    ASSERT_TRUE(writeAll(path, c.content));
    bool upgradeAsked = false;
    const Shown shown = openAndCollect(env, &upgradeAsked);
    EXPECT_FALSE(upgradeAsked);
    EXPECT_EQ(shown.first.toStdString(), notADatabase(path).toStdString());
    EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
    EXPECT_EQ(readAll(path), c.content);
  }
}

// A sound database in a folder the program cannot write: as root, only a
// read-only mount or an immutable file stops the engine from writing.
TEST(DbDamage, ReadOnlyDataFolderSaysPermissions) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  const QByteArray before = readAll(path);
  bool upgradeAsked = false;
  Shown shown;
  {
    ReadOnlyFolder ro(env.workDir() + "Database");
    if (!ro.ok()) GTEST_SKIP() << "neither a read-only bind mount nor chattr +i is allowed here";
    shown = openAndCollect(env, &upgradeAsked);
  }
  EXPECT_FALSE(upgradeAsked);
  EXPECT_EQ(shown.first.toStdString(), notWritable(path).toStdString());
  EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();
  EXPECT_EQ(readAll(path), before);
}

namespace {

QByteArray sha256Of(const QString& path) {
  return QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex();
}

// Opens the damaged file at path, then again as a new run does (its claim
// first, then the login's opening): both refused as damaged, without asking
// for an upgrade, and the file left byte for byte. The first refusal's box.
Shown refusedAndLeftAsItWas(storetest::StoreEnv& env, const QString& path) {
  const QByteArray before = sha256Of(path);
  bool upgradeAsked = false;
  const Shown shown = openAndCollect(env, &upgradeAsked);
  EXPECT_EQ(shown.first.toStdString(), damaged(path).toStdString());
  EXPECT_EQ(sha256Of(path), before);
  env.boxes.clear();
  TDatabaseRunClaim claim;
  EXPECT_TRUE(claim.Claim(env.dm()));
  EXPECT_EQ(openAndCollect(env, &upgradeAsked).first.toStdString(), damaged(path).toStdString());
  EXPECT_EQ(sha256Of(path), before);
  EXPECT_FALSE(upgradeAsked);
  return shown;
}

}  // namespace

// A file of the program that its own bytes show to be broken is refused
// before the engine attaches to it: the engine would write its counters
// into the header first, and whoever repairs the file needs it as it was.
TEST(DbDamage, FileBrokenByItsOwnBytesIsLeftByteForByte) {
  const struct {
    const char* name;
    std::function<void(QByteArray&)> damage;
  } cases[] = {
      {"cut to a piece of its header", [](QByteArray& f) { f.truncate(headerPageSize(f) / 4); }},
      {"cut after its header", [](QByteArray& f) { f.truncate(headerPageSize(f)); }},
      // Pages of junk where the engine meets them only after attaching.
      {"junk page of the version table", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         const int page = int(f.indexOf("Versione 1") / ps);
         ASSERT_GT(page, 0);
         f.replace(page * ps, ps, QByteArray("spazzatura ").repeated(ps / 11 + 1).left(ps));
       }},
      {"junk page at the end", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.append(QByteArray(ps, '\xA5'));
       }},
      {"header page of another type", [](QByteArray& f) { f[0] = 5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString path = env.dbPath();
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(path, c.damage, bytes));
    refusedAndLeftAsItWas(env, path);
  }
}

// A write of the opening that finds the disk full: the engine gives the same
// code as for a file it cannot use, but its text names the full disk, so the
// box says the disk is full and where, not that the sound file is damaged.
TEST(DbDamage, FullDiskAtOpeningSaysDiskFullNotDamaged) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  const QString engineText = QStringLiteral("I/O error during \"write\" operation for file \"%1\"\n"
                                            "-Error while trying to write to file\n-No space left on device")
                                 .arg(path);
  for (const long long gds : {db::gds::IoError, 335544335LL /* file appears corrupt */}) {
    SCOPED_TRACE(gds);
    const QString text = DatabaseOpenErrorMessage(db::FbError(gds, -902, engineText), path);
    const QStringList lines = text.split(u'\n');
    ASSERT_GE(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Impossibile aprire il Database \"%1\".").arg(path));
    EXPECT_EQ(lines[1], QStringLiteral("Disco pieno: %1").arg(path));
    EXPECT_FALSE(text.contains(QStringLiteral("danneggiato"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("No space left on device"))) << text.toStdString();
  }
}

// The same with the engine's own write: a file whose free pages are holes
// (a copy made sparse, a file system that takes room only as pages are
// written) on a disk with no room left. The engine reports the short write
// with no cause; the disk tells.
TEST(DbDamage, FullDiskAtTheFirstWriteOfAnOpeningSaysDiskFull) {
  storetest::DatabaseOnSmallDisk small("24m");
  storetest::StoreEnv env(3, false);
  SmallFileSystem* disk = env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  const QString path = env.dbPath();
  const QByteArray bytes = readAll(path);
  {
    // Every block of zeros becomes a hole: the same bytes, no room taken.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int holes = 0;
    for (qint64 at = 0; at + 4096 <= bytes.size(); at += 4096)
      if (bytes.mid(at, 4096).count('\0') == 4096 &&
          ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, 4096) == 0)
        ++holes;
    ::close(fd);
    ASSERT_GT(holes, 0);
    ASSERT_TRUE(readAll(path) == bytes);
  }
  ASSERT_TRUE(disk->fill());
  bool upgradeAsked = false;
  const Shown shown = openAndCollect(env, &upgradeAsked);
  EXPECT_FALSE(upgradeAsked);
  EXPECT_EQ(shown.first, QStringLiteral("Impossibile aprire il Database \"%1\".").arg(path));
  EXPECT_TRUE(shown.detail.startsWith(QStringLiteral("Disco pieno: %1\n").arg(path))) << shown.detail.toStdString();
  EXPECT_FALSE(shown.detail.contains(QStringLiteral("danneggiato"))) << shown.detail.toStdString();
  EXPECT_TRUE(shown.detail.contains(QStringLiteral("335.544."))) << shown.detail.toStdString();

  // Room again: the same file opens.
  disk->release();
  env.boxes.clear();
  EXPECT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Opened);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

namespace {

// The rows of table ISTANZE, read through a connection of its own.
int instanceCount(const QString& path) {
  db::FbDatabase database;
  database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  db::FbQuery q(database);
  q.setSql(QStringLiteral("select count(*) as N from ISTANZE"));
  q.open();
  const int n = q.eof() ? -1 : q.asInteger(QStringLiteral("N"));
  q.close();
  database.close();
  return n;
}

// Stores instances of a long subject, each committed on its own, from key
// `first` until the engine fails to write or `count` are stored; the
// number stored.
int storeUntilAWriteFails(db::FbDatabase& database, int first, int count) {
  db::FbQuery q(database);
  q.setSql(QStringLiteral("insert into ISTANZE (ISTANZA_ID, PROC_ID, PROC_VER_ID, STATO, OGGETTO) "
                          "values (:ID, 1, 1, 'B', :OGGETTO)"));
  int stored = 0;
  try {
    for (int i = first; i < first + count; ++i) {
      q.setInt(QStringLiteral("ID"), i);
      q.setText(QStringLiteral("OGGETTO"), QStringLiteral("Oggetto %1 ").arg(i).repeated(2000));
      q.execute();
      q.close();
      database.commitRetaining();
      ++stored;
    }
  } catch (const db::FbError&) {
    try {
      database.rollbackRetaining();
    } catch (const db::FbError&) {
    }
  }
  return stored;
}

}  // namespace

// A file of whole pages and a part of one, as a write that a full disk cut
// short leaves it: the engine counts whole pages and never reads the part,
// so the file opens and keeps every value.
TEST(DbDamage, WholePagesAndAPartOfOneOpen) {
  const struct {
    const char* name;
    std::function<void(QByteArray&)> addPart;
  } cases[] = {
      {"half a page of zeros", [](QByteArray& f) { f.append(QByteArray(headerPageSize(f) / 2, '\0')); }},
      {"the first 4096 bytes of a page written", [](QByteArray& f) {
         const int ps = headerPageSize(f);
         f.append(f.mid(f.size() - ps, 4096));
       }},
      {"all of a page but one byte", [](QByteArray& f) { f.append(QByteArray(headerPageSize(f) - 1, '\xA5')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(env.dbPath(), c.addPart, bytes));
    ASSERT_NE(bytes.size() % headerPageSize(bytes), 0);
    EXPECT_EQ(env.open(), DbOpenResult::Opened);
    EXPECT_TRUE(env.boxes.boxes().isEmpty());
  }
}

// The same made the hard way, on a real small disk: the engine's own write
// comes back short when the disk fills, and the file ends past a page
// boundary. While the disk is full an opening that fails says so; once
// there is room the file opens with every value stored before.
TEST(DbDamage, FileThatAFullDiskCutShortOpensWithEveryValue) {
  storetest::DatabaseOnSmallDisk small("24m");
  storetest::StoreEnv env(3, false);
  SmallFileSystem* disk = env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  const QString path = env.dbPath();
  const int ps = headerPageSize(readAll(path));
  ASSERT_GT(ps, 4096);
  int stored = 0;
  {
    db::FbDatabase database;
    database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
    stored = storeUntilAWriteFails(database, 1, 5);
    ASSERT_EQ(stored, 5);
    // Room for a part of one page only.
    ASSERT_TRUE(disk->fill());
    ASSERT_TRUE(disk->giveBack(4096));
    stored += storeUntilAWriteFails(database, 100, 10000);
    try {
      database.close();
    } catch (const db::FbError&) {
    }
  }
  const qint64 size = QFileInfo(path).size();
  ASSERT_NE(size % ps, 0) << "the engine's last write was not cut short: " << size << " bytes";

  // Still full: never "danneggiato".
  const DbOpenResult whileFull = OpenLocalDatabase(env.dm(), [] { return false; });
  if (whileFull == DbOpenResult::Failed) {
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    const QString text = env.boxes.boxes().first().text;
    EXPECT_FALSE(text.contains(QStringLiteral("danneggiato"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Disco pieno: %1").arg(path))) << text.toStdString();
  } else {
    EXPECT_EQ(whileFull, DbOpenResult::Opened);
    env.dm().DatabaseClose();
  }

  disk->release();
  env.boxes.clear();
  EXPECT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Opened);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  env.dm().DatabaseClose();
  EXPECT_EQ(instanceCount(path), stored);
}

namespace {

// The first page of the given type after the page inventory, or -1.
int firstPageOfType(const QByteArray& f, int type) {
  const int ps = headerPageSize(f);
  for (int p = 2; (p + 1) * ps <= f.size(); ++p)
    if (quint8(f[p * ps]) == type) return p;
  return -1;
}

// The page that holds the first row of the version table.
int versionTablePage(const QByteArray& f) { return int(f.indexOf("Versione 1") / headerPageSize(f)); }

// The first pointer page of a table (a page of type 4 that names the
// table's relation id at byte 26), or -1. The program's first table is
// relation 128, the first id the engine gives to a table of the user.
constexpr int kFirstTableOfTheProgram = 128;
int pointerPageOf(const QByteArray& f, int relation) {
  const int ps = headerPageSize(f);
  for (int p = 2; (p + 1) * ps <= f.size(); ++p)
    if (quint8(f[p * ps]) == 4 && qFromLittleEndian<quint16>(f.constData() + p * ps + 26) == relation) return p;
  return -1;
}

// The data page (type 5, its relation id at byte 20) of the engine's table
// of columns (relation 5) that holds the definition of a column of the
// program, or -1. The opening reads it when it prepares its statements.
int columnDefinitionPage(const QByteArray& f, const char* column) {
  const int ps = headerPageSize(f);
  for (qsizetype at = f.indexOf(column); at >= 0; at = f.indexOf(column, at + 1)) {
    const int p = int(at / ps);
    if (quint8(f[qsizetype(p) * ps]) == 5 && qFromLittleEndian<quint16>(f.constData() + qsizetype(p) * ps + 20) == 5)
      return p;
  }
  return -1;
}

// A page of zeros, of junk text, or of bytes 0xA5 (whose flags byte marks
// the page encrypted, in a file the program never encrypts).
QByteArray brokenPage(char fill, int ps) {
  if (fill == 'j') return QByteArray("spazzatura ").repeated(ps / 11 + 1).left(ps);
  return QByteArray(ps, fill == 'a' ? '\xA5' : '\0');
}

}  // namespace

// Files whose pages the engine reads at the opening and refuses: the
// opening writes the engine's counters (the header, the states of its
// transactions) before it meets the broken page, and puts them back when
// it is refused, so that the file is left byte for byte. The message says
// what happened in Italian, with the engine's own words after it.
TEST(DbDamage, RefusedOpeningLeavesTheFileByteForByte) {
  const auto firstTable = [](const QByteArray& f) { return pointerPageOf(f, kFirstTableOfTheProgram); };
  const auto columnsOfInstances = [](const QByteArray& f) { return columnDefinitionPage(f, "OGGETTO"); };
  const struct {
    const char* name;
    std::function<int(const QByteArray&)> page;
    char fill;  // 0: zeros; 'j': junk text; 'a': bytes 0xA5
  } cases[] = {
      // Read by the attach: the relation of pages and the system tables.
      {"zeroed pointer page of the page relation", [](const QByteArray&) { return 3; }, 0},
      {"junk pointer page of the page relation", [](const QByteArray&) { return 3; }, 'j'},
      {"zeroed first data page", [](const QByteArray& f) { return firstPageOfType(f, 5); }, 0},
      {"junk first data page", [](const QByteArray& f) { return firstPageOfType(f, 5); }, 'j'},
      // Read when the opening's first transaction starts.
      {"zeroed transaction inventory page", [](const QByteArray& f) { return firstPageOfType(f, 3); }, 0},
      {"junk transaction inventory page", [](const QByteArray& f) { return firstPageOfType(f, 3); }, 'j'},
      // Read by the opening's first statement.
      {"zeroed page of the version table", versionTablePage, 0},
      {"junk page of the version table", versionTablePage, 'j'},
      {"page of the version table marked encrypted", versionTablePage, 'a'},
      // Met after the engine has read pages whose garbage (record versions
      // no transaction sees any more) it collects as it reads: the opening
      // reads before anything collects it.
      {"zeroed pointer page of the program's first table", firstTable, 0},
      {"junk pointer page of the program's first table", firstTable, 'j'},
      {"pointer page of the program's first table marked encrypted", firstTable, 'a'},
      {"zeroed page of the definitions of the instances' columns", columnsOfInstances, 0},
      {"junk page of the definitions of the instances' columns", columnsOfInstances, 'j'},
      {"page of the definitions of the instances' columns marked encrypted", columnsOfInstances, 'a'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(3, false);
    const QString path = env.dbPath();
    QByteArray bytes;
    ASSERT_NO_FATAL_FAILURE(damageFile(path, [&](QByteArray& f) {
      const int ps = headerPageSize(f);
      const int page = c.page(f);
      ASSERT_GT(page, 1);
      f.replace(page * ps, ps, brokenPage(c.fill, ps));
    }, bytes));
    const Shown shown = refusedAndLeftAsItWas(env, path);
    // The engine's code and its own text, after "Dettaglio".
    EXPECT_TRUE(shown.detail.startsWith(QStringLiteral("Dettaglio: Interbase error 335.54"))) << shown.detail.toStdString();
    EXPECT_TRUE(shown.detail.contains(QStringLiteral(" - "))) << shown.detail.toStdString();
  }
}

namespace {

// A database whose instances were changed many times, each change
// committed, and partly deleted: its pages hold record versions that no
// transaction sees any more, which the engine collects as it reads them.
void makeGarbage(const QString& path) {
  db::FbDatabase database;
  database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  ASSERT_EQ(storeUntilAWriteFails(database, 1, 40), 40);
  db::FbQuery q(database);
  for (int round = 0; round < 15; ++round) {
    q.setSql(QStringLiteral("update ISTANZE set OGGETTO=:OGGETTO, STATO=:STATO"));
    q.setText(QStringLiteral("OGGETTO"), QStringLiteral("Giro %1 ").arg(round).repeated(300));
    q.setText(QStringLiteral("STATO"), round % 2 ? QStringLiteral("C") : QStringLiteral("B"));
    q.execute();
    q.close();
    database.commitRetaining();
  }
  q.setSql(QStringLiteral("delete from ISTANZE where ISTANZA_ID > 30"));
  q.execute();
  q.close();
  database.commit();
  database.close();
}

}  // namespace

// A whole database full of garbage (rows changed many times, each change
// committed, and rows deleted) opens at once with every value: reading it
// first without collecting garbage refuses nothing, and the engine's
// collector then frees what the connection for work meets.
TEST(DbDamage, WholeDatabaseFullOfGarbageOpensWithEveryValue) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  makeGarbage(path);
  const QByteArray before = readAll(path);
  EXPECT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Opened);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  env.dm().DatabaseClose();
  // The engine worked on the file (its counters, the garbage it collected).
  EXPECT_FALSE(readAll(path) == before);
  EXPECT_EQ(instanceCount(path), 30);
}

namespace {

// The record versions the engine has collected in the open database so far
// (old versions purged, deleted rows expunged), by any of its connections
// or its own collector; read in a transaction of its own, so that each call
// sees the figures of that moment.
long long versionsCollected(const QString& path) {
  db::FbDatabase database;
  database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD),
                db::FbDatabase::Access::ReadsOnly);
  db::FbQuery q(database);
  q.setSql(QStringLiteral("select cast(r.MON$RECORD_PURGES + r.MON$RECORD_EXPUNGES as bigint) as N "
                          "from MON$RECORD_STATS r join MON$DATABASE d on d.MON$STAT_ID = r.MON$STAT_ID"));
  q.open();
  const long long n = q.eof() ? -1 : (long long)(q.asFloat(QStringLiteral("N")));
  q.close();
  database.close();
  return n;
}

}  // namespace

// The garbage of a whole database is still collected while the program
// works on it: the engine's collector frees the versions that the
// opening's reads have met, so that the file does not grow with every
// change.
TEST(DbDamage, GarbageMetByTheOpeningIsCollectedWhileTheProgramWorks) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  ASSERT_NO_FATAL_FAILURE(makeGarbage(path));
  ASSERT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Opened);
  long long collected = 0;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       std::chrono::steady_clock::now() < deadline;) {
    collected = versionsCollected(path);
    if (collected >= 40) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // 30 rows with old versions, 10 deleted rows.
  EXPECT_GE(collected, 40);
  env.dm().DatabaseClose();
  EXPECT_EQ(instanceCount(path), 30);
}

namespace {

// Every page of a database broken in turn, in a few parts that run side by
// side: the pages of a part are every fourth. The database is fresh, or full
// of garbage: a page that holds only old versions of rows is then no
// current data, and the opening, which reads current data only, may open.
constexpr int kSweepParts = 4;
struct SweepPart {
  const char* name;
  char fill;  // as brokenPage(); 'm': zeros, junk and 0xA5 on every third page each
  int part;
  bool garbage = false;  // the file of makeGarbage(), not a fresh one
};

// Its name, in the test's name.
void PrintTo(const SweepPart& part, std::ostream* out) { *out << part.name; }

class DbDamageSweep : public ::testing::TestWithParam<SweepPart> {};

}  // namespace

// Whichever page is broken, an opening that the engine refuses leaves the
// file byte for byte as it was; one that succeeds is fine too.
TEST_P(DbDamageSweep, EveryRefusedOpeningLeavesTheFileByteForByte) {
  const SweepPart& c = GetParam();
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  if (c.garbage) {
    ASSERT_NO_FATAL_FAILURE(makeGarbage(path));
  }
  const QByteArray fresh = readAll(path);
  const int ps = headerPageSize(fresh);
  ASSERT_GT(ps, 0);
  const int pages = int(fresh.size() / ps);
  ASSERT_GT(pages, 100);
  int refused = 0;
  for (int p = c.part; p < pages; p += kSweepParts) {
    QByteArray bytes = fresh;
    const char fill = c.fill == 'm' ? "\0ja"[(p / kSweepParts) % 3] : c.fill;
    bytes.replace(qsizetype(p) * ps, ps, brokenPage(fill, ps));
    ASSERT_TRUE(writeAll(path, bytes));
    const QByteArray before = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    env.boxes.clear();
    if (OpenLocalDatabase(env.dm(), [] { return false; }) == DbOpenResult::Opened) {
      env.dm().DatabaseClose();
      continue;
    }
    ++refused;
    const QByteArray after = readAll(path);
    QString changed;
    for (qsizetype q = 0; q * ps < after.size(); ++q)
      if (after.mid(q * ps, ps) != bytes.mid(q * ps, ps)) changed += QString::number(q) + u' ';
    EXPECT_EQ(sha256Of(path), before) << "changed: " << changed.toStdString() << " page " << p << " (type " << int(quint8(fresh[qsizetype(p) * ps]))
                                      << "): "
                                      << (env.boxes.boxes().isEmpty() ? std::string()
                                                                       : env.boxes.boxes().first().text.toStdString());
  }
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(EveryPage, DbDamageSweep,
                         ::testing::Values(SweepPart{"Zeros1", 0, 0}, SweepPart{"Zeros2", 0, 1},
                                           SweepPart{"Zeros3", 0, 2}, SweepPart{"Zeros4", 0, 3},
                                           SweepPart{"Junk1", 'j', 0}, SweepPart{"Junk2", 'j', 1},
                                           SweepPart{"Junk3", 'j', 2}, SweepPart{"Junk4", 'j', 3},
                                           SweepPart{"Garbage1", 'm', 0, true},
                                           SweepPart{"Garbage2", 'm', 1, true},
                                           SweepPart{"Garbage3", 'm', 2, true},
                                           SweepPart{"Garbage4", 'm', 3, true}),
                         [](const ::testing::TestParamInfo<SweepPart>& info) { return std::string(info.param.name); });

// Whatever the engine says at an opening, the box says in Italian what
// happened and where, and the engine's code and text follow: never a bare
// code.
TEST(DbDamage, EveryRefusalIsSaidInItalianWithTheEnginesWords) {
  storetest::StoreEnv env(3, false);
  const QString path = env.dbPath();
  const struct {
    long long gds;
    int sql;
    const char* engineText;
    const char* first;  // %1: the path
    const char* codes;
  } cases[] = {
      {335544325, -924, "bad parameters on attach or create database\n-CHARACTER SET WIN1252 is not defined",
       "Impossibile aprire il Database \"%1\".", "335.544.325 -924"},
      {335544382, -901, "Cannot attach active shadow file", "Impossibile aprire il Database \"%1\".",
       "335.544.382 -901"},
      // The engine cannot use the file, which is the program's: damaged.
      {335544333, -902, "internal Firebird consistency check (decompression overran buffer (179))",
       "Il Database \"%1\" \u00E8 danneggiato.", "335.544.333 -902"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gds);
    const QString text = DatabaseOpenErrorMessage(db::FbError(c.gds, c.sql, QString::fromUtf8(c.engineText)), path);
    const QString engine = QString::fromUtf8(c.engineText).simplified();
    EXPECT_EQ(text.toStdString(), (QString::fromUtf8(c.first).arg(path) + QStringLiteral("\n\nDettaglio: Interbase error ") +
                                   QString::fromUtf8(c.codes) + QStringLiteral(" - ") + engine)
                                      .toStdString());
  }
}

// A pipe, a folder or a device where the database should be: the start
// never waits on it, and the box names what stands there.
TEST(DbDamage, PathThatIsNoFileIsRefusedAtOnce) {
  const std::vector<storetest::NotAFile> cases = storetest::ThingsThatAreNoFile();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storetest::StoreEnv env(0, false);
    QDir().mkpath(env.workDir() + "Database");
    const QString path = env.workDir() + "Database/QORP.FDB";
    ASSERT_TRUE(c.make(path));
    // A watchdog lets a waiting opening go (a writer for the pipe) once a
    // generous deadline has passed, so that the test ends and says so.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false, waited = false;
    std::thread watchdog([&] {
      std::unique_lock<std::mutex> lock(m);
      if (cv.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) return;
      waited = true;
      while (!finished) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return finished; });
      }
    });
    TDatabaseRunClaim claim;
    EXPECT_TRUE(claim.Claim(env.dm()));
    EXPECT_EQ(OpenLocalDatabase(env.dm(), [] { return false; }), DbOpenResult::Failed);
    {
      std::lock_guard<std::mutex> lock(m);
      finished = true;
    }
    cv.notify_all();
    watchdog.join();
    EXPECT_FALSE(waited) << "the opening waited on what stands at the path";
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    EXPECT_EQ(env.boxes.boxes().first().text,
              QStringLiteral("Impossibile aprire il Database \"%1\": il percorso non \u00E8 un file ma %2.")
                  .arg(path, QString::fromUtf8(c.what)));
  }
}
