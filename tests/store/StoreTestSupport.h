#pragma once
// Test support for everything that works on the local database: a fresh
// work folder in a temporary directory, with "Database/QORP.FDB" at schema
// version 1, 2 or 3, and a data module opened on it (the global dm points
// to it while it lives). Message boxes are recorded, never shown; the
// desktop opener is replaced so that nothing is launched.
//
// Header only, so that the tests of every folder can use it:
//
//   #include "store/StoreTestSupport.h"
//   storetest::StoreEnv env;           // version 3, opened
//   ASSERT_TRUE(env.isOpen());
//   env.dm().IBttProcInstance.append(); ...
//   env.boxes.boxes()                  // the message boxes shown
#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/stat.h>
#include <vector>
#include <memory>

#include "platform/DesktopOpen.h"
#include "support/MessageBoxRecorder.h"
#include "support/SmallFileSystem.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbQuery.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/ui/dDBUpgrade.h"

namespace storetest {

// What can stand at a path where the program expects a file of its own and
// is no file: each maker puts one there, and what names it in a message.
struct NotAFile {
  const char* name;
  std::function<bool(const QString&)> make;
  const char* what;
};
inline std::vector<NotAFile> ThingsThatAreNoFile() {
  return {
      {"pipe with no writer", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
       "una pipe (FIFO)"},
      {"folder", [](const QString& p) { return QDir().mkpath(p); }, "una cartella"},
      {"link to a device", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); },
       "un dispositivo"},
      {"link to itself", [](const QString& p) { return QFile::link(p, p); }, "un collegamento che rimanda a se stesso"},
  };
}


// The folder that keeps the database files made by this build of the test
// program, in the build folder: CTest runs each test in a process of its
// own, and each would otherwise make its own files. A new build of the
// program (a changed schema) has a folder of its own; the folders of earlier
// builds of the same program are removed when it is made.
inline QString SharedTemplateFolder() {
  const QFileInfo exe(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
  const QString root = QStringLiteral(QORP_BINARY_DIR "/tests/db-templates");
  const QString stamp = exe.fileName() + u'-' + QString::number(exe.lastModified().toMSecsSinceEpoch()) + u'-' +
                        QString::number(exe.size());
  const QString folder = root + u'/' + stamp;
  if (QFileInfo::exists(folder)) return folder;
  for (const QString& old : QDir(root).entryList({exe.fileName() + QStringLiteral("-*")}, QDir::Dirs))
    QDir(root + u'/' + old).removeRecursively();
  return QDir().mkpath(folder) ? folder : QString();
}

// A database file at the given schema version, made once per build of the
// test program and copied for every test (making one takes the engine a
// while). Shared by the tests running at the same time, so never opened
// itself: it is read-only.
inline QString TemplateDatabase(int version) {
  static std::map<int, QString> made;
  const auto it = made.find(version);
  if (it != made.end()) return it->second;
  const QString folder = SharedTemplateFolder();
  if (folder.isEmpty()) {
    ADD_FAILURE() << "cannot make the folder of the test databases under " QORP_BINARY_DIR;
    return QString();
  }
  const QString path = folder + QStringLiteral("/template%1.fdb").arg(version);
  if (!QFileInfo::exists(path)) {
    // Made beside it under a name of this process and renamed when whole,
    // so that a test running at the same time never copies half a file.
    const QString part = path + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    QFile::remove(part);
    QString error;
    if (!CreateLocalDatabase(part, version, &error)) {
      ADD_FAILURE() << "cannot create a version " << version << " database: " << error.toStdString();
      return QString();
    }
    QFile::setPermissions(part, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    if (!QFile::rename(part, path)) QFile::remove(part);  // another test made it first
  }
  made[version] = path;
  return path;
}

// Creates workDir + "Database/QORP.FDB" at the given schema version and
// returns its path (empty, with a test failure, when that fails).
inline QString CreateDatabaseFile(const QString& workDir, int version) {
  QDir().mkpath(workDir + QStringLiteral("/Database"));
  const QString path = QDir::cleanPath(workDir + QStringLiteral("/Database/QORP.FDB"));
  const QString source = TemplateDatabase(version);
  if (source.isEmpty()) return QString();
  const bool ok = QFile::copy(source, path) &&
                  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                  QFile::WriteGroup);
  EXPECT_TRUE(ok) << "cannot copy the database to " << path.toStdString();
  return ok ? path : QString();
}

// Runs SQL on a database file through a connection of its own, committing
// it (to prepare files in shapes the program would not make itself).
inline void RunSql(const QString& dbPath, const QStringList& statements) {
  db::FbDatabase database;
  database.open(dbPath, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  for (const QString& s : statements) {
    database.executeImmediate(s);
    database.commitRetaining();
  }
  database.commit();
  database.close();
}

// While one lives, every StoreEnv made puts its "Database" folder on a small
// file system of its own (a tmpfs of the given size; see SmallFileSystem),
// so that a test can fill it and see what a full disk does to the database.
class DatabaseOnSmallDisk {
 public:
  explicit DatabaseOnSmallDisk(const char* size) : m_previous(current()) { current() = size; }
  ~DatabaseOnSmallDisk() { current() = m_previous; }
  DatabaseOnSmallDisk(const DatabaseOnSmallDisk&) = delete;
  DatabaseOnSmallDisk& operator=(const DatabaseOnSmallDisk&) = delete;
  static const char*& current() {
    static const char* size = nullptr;
    return size;
  }

 private:
  const char* m_previous;
};

class StoreEnv {
 public:
  // version 0: no database file at all.
  explicit StoreEnv(int version = 3, bool openNow = true)
      : m_opener([this](const QString& path) {
          opened << path;
          return true;
        }) {
    TdlgDBUpgrade::StartNow = true;
    AppSettings = TAppSettings();
    m_workDir = m_dir.path() + QStringLiteral("/");
    if (DatabaseOnSmallDisk::current()) {
      QDir().mkpath(m_workDir + QStringLiteral("Database"));
      dbDisk = std::make_unique<SmallFileSystem>(DatabaseOnSmallDisk::current(),
                                                 m_workDir + QStringLiteral("Database"));
    }
    if (version > 0) m_dbPath = CreateDatabaseFile(m_workDir, version);
    m_dm = std::make_unique<Tdm>(m_workDir);
    m_previousDm = ::dm;
    ::dm = m_dm.get();
    if (openNow && version > 0) open();
  }
  ~StoreEnv() {
    if (::dm == m_dm.get()) ::dm = m_previousDm;
    m_dm.reset();
    dbDisk.reset();  // after the connection, before the folder goes
  }
  StoreEnv(const StoreEnv&) = delete;
  StoreEnv& operator=(const StoreEnv&) = delete;

  // Opens the database as the login does; an older file is upgraded by the
  // upgrade logic (no dialog), whose log is kept in upgradeLog.
  DbOpenResult open() {
    const DbOpenResult r = OpenLocalDatabase(*m_dm, [this] {
      DbUpgrader upgrader(m_dm->Database);
      const bool ok = upgrader.doUpgrade();
      upgradeLog = upgrader.log();
      return ok;
    });
    EXPECT_EQ(r, DbOpenResult::Opened) << "the test database did not open";
    if (r == DbOpenResult::Opened) m_dm->PrepareDir();
    return r;
  }

  bool isOpen() const { return m_dm && m_dm->Database.isOpen(); }
  Tdm& dm() { return *m_dm; }
  // Ends with "/".
  const QString& workDir() const { return m_workDir; }
  const QString& dbPath() const { return m_dbPath; }

  // Drops the data module (it writes its settings file) and the connection.
  void closeDm() {
    if (::dm == m_dm.get()) ::dm = m_previousDm;
    m_dm.reset();
  }

  // The file system of the "Database" folder, under DatabaseOnSmallDisk.
  std::unique_ptr<SmallFileSystem> dbDisk;
  MessageBoxRecorder boxes;
  // Files handed to the desktop opener.
  QStringList opened;
  QStringList upgradeLog;

 private:
  QTemporaryDir m_dir;
  QString m_workDir;
  QString m_dbPath;
  DesktopOpen::ScopedOpener m_opener;
  std::unique_ptr<Tdm> m_dm;
  Tdm* m_previousDm = nullptr;
};

}  // namespace storetest
