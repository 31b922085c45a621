// A program killed during a purchase leaves its private package folder in
// the work folder's temporary area. The next program that holds the
// database removes it at start, and nothing else; a copy that is refused
// because another one runs leaves the area alone.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

#include "store/StoreTestSupport.h"

namespace {

const QString kExe = QStringLiteral(QORP_BINARY_DIR "/src/qorp");

bool writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

// A package folder as a purchase killed after the extraction leaves it:
// the archive, the files extracted at several depths, and a link that
// points out of the work folder.
void makeLeftover(const QString& folder, const QString& outside) {
  ASSERT_TRUE(writeFile(folder + "/package.zip", QByteArray(15 * 1024 * 1024, 'z')));
  ASSERT_TRUE(writeFile(folder + "/files/proc.xml", "<PROC/>"));
  ASSERT_TRUE(writeFile(folder + "/files/doc/a/b/modulo.rtf", "{\\rtf1 }"));
  ASSERT_TRUE(QFile::link(outside, folder + "/files/doc/fuori"));
  ASSERT_TRUE(QFile::setPermissions(folder + "/files/doc/a/b/modulo.rtf", QFile::ReadOwner));
}

// The names of the windows the program showed, once one of the wanted ones
// is there (or after the time is up).
QStringList waitForWindows(const QString& log, const QStringList& wanted, int ms) {
  QStringList lines;
  for (int waited = 0; waited <= ms; waited += 100) {
    QFile f(log);
    if (f.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString& w : wanted)
      if (lines.contains(w)) return lines;
    QThread::msleep(100);
  }
  return lines;
}

bool start(QProcess& p, const QString& work, const QString& log) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_WORKDIR"), work);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("QORP_WINDOW_LOG"), log);
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(work);
  p.start(kExe, {});
  return p.waitForStarted(10000);
}

void stop(QProcess& p) {
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(15000)) {
    p.kill();
    p.waitForFinished(5000);
  }
}

// A work folder with a database, and a folder out of it holding a file
// that no cleaning may touch.
class StartupCleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!QFileInfo(kExe).isExecutable()) GTEST_SKIP() << "the qorp program is not built";
    ASSERT_TRUE(dir.isValid());
    ASSERT_FALSE(storetest::CreateDatabaseFile(work, 3).isEmpty());
    ASSERT_TRUE(writeFile(outside + "/importante.txt", "da non toccare"));
  }

  QTemporaryDir dir;
  const QString work = dir.path() + QStringLiteral("/work/");
  const QString area = work + QStringLiteral("LocalTempDir/");
  const QString outside = dir.path() + QStringLiteral("/outside");
};

}  // namespace

TEST_F(StartupCleanup, LeftoverPackageFolderIsRemovedAtStartAndNothingElse) {
  makeLeftover(area + "pkg-a1B2c3", outside);
  makeLeftover(area + "pkg-ZZZZZZ", outside);
  // What the program did not make stays: other names, a file with the
  // name of a package folder, and a link with such a name to a folder out
  // of the work folder.
  ASSERT_TRUE(writeFile(area + "pkg-abc/x.txt", "x"));
  ASSERT_TRUE(writeFile(area + "pkg-abcdefg/x.txt", "x"));
  ASSERT_TRUE(writeFile(area + "pkg-f1l3ab", "un file"));
  ASSERT_TRUE(writeFile(area + "mio-documento.rtf", "mio"));
  ASSERT_TRUE(QFile::link(outside, area + "pkg-L1nk00"));

  QProcess p;
  const QString log = dir.path() + QStringLiteral("/windows.log");
  ASSERT_TRUE(start(p, work, log));
  const QStringList shown = waitForWindows(log, {QStringLiteral("dlgUserLogin")}, 30000);
  EXPECT_TRUE(shown.contains(QStringLiteral("dlgUserLogin"))) << shown.join(u',').toStdString();
  stop(p);
  EXPECT_EQ(p.exitCode(), 0);

  EXPECT_FALSE(QFileInfo::exists(area + "pkg-a1B2c3"));
  EXPECT_FALSE(QFileInfo::exists(area + "pkg-ZZZZZZ"));
  QStringList left = QDir(area).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  left.sort();
  EXPECT_EQ(left.join(u',').toStdString(), "mio-documento.rtf,pkg-L1nk00,pkg-abc,pkg-abcdefg,pkg-f1l3ab");
  EXPECT_TRUE(QFileInfo(area + "pkg-L1nk00").isSymLink());
  // The link was never followed: the folder it points to is whole.
  QFile kept(outside + "/importante.txt");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("da non toccare"));
  EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u',').toStdString(),
            "importante.txt");
}

// While one copy runs (its purchase may be writing its package folder), a
// second copy is refused and removes nothing.
TEST_F(StartupCleanup, CopyRefusedBecauseAnotherRunsLeavesPackageFoldersAlone) {

  QProcess first;
  const QString firstLog = dir.path() + QStringLiteral("/first.log");
  ASSERT_TRUE(start(first, work, firstLog));
  const QStringList shown = waitForWindows(firstLog, {QStringLiteral("dlgUserLogin")}, 30000);
  ASSERT_TRUE(shown.contains(QStringLiteral("dlgUserLogin"))) << shown.join(u',').toStdString();
  // The first copy's package folder, made while it holds the database.
  makeLeftover(area + "pkg-InUse1", outside);

  QProcess second;
  const QString secondLog = dir.path() + QStringLiteral("/second.log");
  ASSERT_TRUE(start(second, work, secondLog));
  const QStringList secondShown =
      waitForWindows(secondLog, {QStringLiteral("MessageBox"), QStringLiteral("dlgUserLogin")}, 30000);
  EXPECT_EQ(secondShown.join(u',').toStdString(), "MessageBox");
  stop(second);
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(QFileInfo::exists(area + "pkg-InUse1/files/doc/a/b/modulo.rtf"));
  EXPECT_EQ(QFileInfo(area + "pkg-InUse1/package.zip").size(), 15 * 1024 * 1024);

  EXPECT_EQ(first.state(), QProcess::Running);
  stop(first);
  EXPECT_EQ(first.exitCode(), 0);
}
