// A work folder whose name holds letters outside ASCII works whatever the
// locale the program was started in.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "store/StoreTestSupport.h"

namespace {

// Run in a child process started under the C locale, on the work folder
// QORP_TEST_PATH_WORKDIR: creates the database there when it is missing,
// opens it as the login does and writes a row.
TEST(AccentedWorkDir, ChildProcess) {
  const QString work = qEnvironmentVariable("QORP_TEST_PATH_WORKDIR");
  if (work.isEmpty()) GTEST_SKIP() << "only run as the child of another test";
  MessageBoxRecorder boxes;
  AppSettings = TAppSettings();
  TdlgDBUpgrade::StartNow = true;
  const QString file = work + QStringLiteral("Database/QORP.FDB");
  QString error;
  if (!QFileInfo::exists(file)) {
    QDir().mkpath(work + QStringLiteral("Database"));
    ASSERT_TRUE(CreateLocalDatabase(file, 1, &error)) << error.toStdString();
  }
  Tdm data(work);
  ASSERT_EQ(OpenLocalDatabase(data,
                              [&] {
                                DbUpgrader upgrader(data.Database);
                                return upgrader.doUpgrade();
                              }),
            DbOpenResult::Opened)
      << (boxes.boxes().isEmpty() ? std::string() : boxes.boxes()[0].text.toStdString());
  EXPECT_EQ(AppSettings.DB.Version, 3);
  data.IBQ1.setSql(QStringLiteral("insert into ISTANZE (ISTANZA_ID, STATO) values (1, 'B')"));
  data.IBQ1.execute();
  data.Transaction.CommitRetaining();
  data.DatabaseClose();
  std::printf("CHILD DONE\n");
}

}  // namespace

TEST(AccentedWorkDir, CreatedUpgradedAndOpenedUnderTheCLocale) {
  QTemporaryDir dir;
  for (const QString& name : {QStringLiteral("Cartella \u00F2"), QStringLiteral("Spese \u20AC 2026")}) {
    SCOPED_TRACE(name.toStdString());
    const QString work = dir.path() + u'/' + name + u'/';
    ASSERT_TRUE(QDir().mkpath(work));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QORP_TEST_PATH_WORKDIR"), work);
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANG"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")),
            {QStringLiteral("--gtest_filter=AccentedWorkDir.ChildProcess")});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray out = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << out.constData();
    EXPECT_TRUE(out.contains("CHILD DONE")) << out.constData();
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("Database/QORP.FDB")));
  }
}
