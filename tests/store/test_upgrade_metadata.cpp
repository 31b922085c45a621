// A version-1 file brought up to the current version has the same metadata
// as a file made at the current version, as the database's own metadata
// extraction tool prints it.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "store/StoreTestSupport.h"

namespace {

// The metadata of a database file as "isql-fb -x" prints it, without the
// line that names the file itself.
QString ExtractMetadata(const QString& isql, const QString& dbPath) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  p.setProcessEnvironment(env);
  p.start(isql, {QStringLiteral("-x"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                 QString::fromLatin1(DEFAULT_DB_PASSWORD), dbPath});
  if (!p.waitForFinished(60000)) {
    p.kill();
    return QString();
  }
  QStringList lines;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n'))
    if (!line.contains(QStringLiteral("CREATE DATABASE"))) lines << line;
  return lines.join(u'\n');
}

}  // namespace

TEST(UpgradeMetadata, UpgradedVersion1EqualsAFreshFile) {
  const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
  if (isql.isEmpty()) GTEST_SKIP() << "isql-fb (firebird3.0-utils) is not installed";

  QString upgraded;
  {
    // A version-1 file as the first version made it, with rows in ITER_IST.
    storetest::StoreEnv env(1, false);
    storetest::RunSql(env.dbPath(), {QStringLiteral("insert into ITER_IST (ITER_ID) values (5)")});
    ASSERT_EQ(env.open(), DbOpenResult::Opened);
    env.closeDm();
    upgraded = ExtractMetadata(isql, env.dbPath());
  }
  QTemporaryDir dir;
  const QString fresh = dir.filePath(QStringLiteral("fresh.fdb"));
  QString error;
  ASSERT_TRUE(CreateLocalDatabase(fresh, DBVERSIONE, &error)) << error.toStdString();
  const QString made = ExtractMetadata(isql, fresh);

  // What the upgrade must add besides the new table: the indexes and the
  // NOT NULL of ITER_IST.ITER_ID.
  for (const char* part : {"CREATE TABLE PROC_VER_ALLEGATI", "CREATE TABLE ITER_IST (ITER_ID INTEGER NOT NULL)",
                           "CREATE INDEX IX_ITER_IST_ITER ON ITER_IST (ITER_ID)",
                           "CREATE INDEX IX_ITER_ISTANZA ON ITER (ISTANZA_ID)",
                           "CREATE INDEX IX_FIELDS_IST_ISTANZA ON FIELDS_IST (ISTANZA_ID)"})
    ASSERT_TRUE(made.contains(QString::fromLatin1(part))) << part << "\n" << made.toStdString();
  EXPECT_EQ(upgraded, made);
}
