// A walk killed in the middle (the process ends without any clean-up):
// after a restart the database opens and holds every committed step and
// nothing of the step that was being edited.
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/types.h>

#include "PlayerTestSupport.h"
#include "store/LocalDatabase.h"

using namespace playertest;

namespace {

constexpr int kChainLength = 10;
constexpr int kKillAtForm = 6;  // the sixth document is on the screen when the process dies

// A data module opened on an existing work folder, as the program opens it.
struct OpenedDm {
  explicit OpenedDm(const QString& workDir) : dm(workDir) {
    previous = ::dm;
    ::dm = &dm;
    opened = OpenLocalDatabase(dm, [] { return true; }) == DbOpenResult::Opened;
    if (opened) dm.PrepareDir();
  }
  ~OpenedDm() {
    if (::dm == &dm) ::dm = previous;
  }
  Tdm dm;
  Tdm* previous = nullptr;
  bool opened = false;
};

}  // namespace

// Run only as the child process of the test below.
TEST(PlayerCrash, ChildWalk) {
  const QString workDir = qEnvironmentVariable("QORP_PLAYER_CHILD_DIR");
  if (workDir.isEmpty()) GTEST_SKIP() << "only run by PlayerCrash.KilledWalkKeepsCommittedSteps";
  MessageBoxRecorder boxes;
  OpenedDm o(workDir);
  ASSERT_TRUE(o.opened);
  FormScript script;
  TVoPlayer player(nullptr, &o.dm);
  player.FormFactory = ScriptedFactory(script);
  for (int i = 1; i <= kChainLength; ++i) {
    Answer a;
    a.values[QStringLiteral("V%1").arg(i)] = Variant(QStringLiteral("valore %1").arg(i));
    script.answers.push_back(a);
  }
  script.onShow = [&](const ShownForm&) {
    std::printf("SHOWN %d\n", static_cast<int>(script.forms.size()));
    std::fflush(stdout);
    if (static_cast<int>(script.forms.size()) == kKillAtForm)
      for (;;) QThread::sleep(1);  // waits for the kill
  };
  ASSERT_TRUE(o.dm.IBttProcInstance.locate(QStringLiteral("OGGETTO"), db::FbValue::text(QStringLiteral("Lunga"))));
  player.InstancePlay();
  ADD_FAILURE() << "the walk was expected to be killed";
}

TEST(PlayerCrash, KilledWalkKeepsCommittedSteps) {
  QTemporaryDir dir;
  const QString workDir = dir.path() + QStringLiteral("/");
  ASSERT_FALSE(storetest::CreateDatabaseFile(workDir, 3).isEmpty());
  MessageBoxRecorder boxes;
  {
    OpenedDm o(workDir);
    ASSERT_TRUE(o.opened);
    std::vector<NodeSpec> nodes;
    for (int i = 1; i <= kChainLength; ++i)
      nodes.push_back(NodeSpec{100 + i, i == 1 ? 0 : 100 + i - 1, QStringLiteral("Documento %1").arg(i), QString(),
                               QString(), DocXml(QStringLiteral("Documento %1").arg(i), {{QStringLiteral("V%1").arg(i)}})});
    InsertNodes(o.dm, nodes);
    TVoPlayer player(nullptr, &o.dm);
    ASSERT_GT(player.InstanceCreate(kProc, kProcVer, kTrans, QString(), QStringLiteral("Lunga")), 0);
    o.dm.DatabaseClose();
  }

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QORP_PLAYER_CHILD_DIR"), workDir);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::SeparateChannels);
  child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--gtest_filter=PlayerCrash.ChildWalk")});
  ASSERT_TRUE(child.waitForStarted(30000));
  QByteArray out;
  const QByteArray marker = QByteArray("SHOWN ") + QByteArray::number(kKillAtForm);
  while (!out.contains(marker) && child.state() == QProcess::Running) {
    child.waitForReadyRead(60000);
    out += child.readAllStandardOutput();
  }
  ASSERT_TRUE(out.contains(marker)) << out.toStdString() << child.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(child.waitForFinished(30000));
  EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

  OpenedDm o(workDir);
  ASSERT_TRUE(o.opened);
  db::FbQuery q(o.dm.Database);
  q.setSql(QStringLiteral("SELECT ITER_ID, NODO_ID, ORD, STATUS FROM ITER ORDER BY ORD"));
  q.open();
  std::vector<int> iterIds;
  while (!q.eof()) {
    const int n = static_cast<int>(iterIds.size()) + 1;
    EXPECT_EQ(q.asInteger(QStringLiteral("NODO_ID")), 100 + n);
    EXPECT_EQ(q.asInteger(QStringLiteral("ORD")), n);
    EXPECT_EQ(q.asString(QStringLiteral("STATUS")), QStringLiteral("C"));
    iterIds.push_back(q.asInteger(QStringLiteral("ITER_ID")));
    q.next();
  }
  q.close();
  ASSERT_EQ(static_cast<int>(iterIds.size()), kKillAtForm - 1);
  EXPECT_EQ(ScalarInt(o.dm, QStringLiteral("SELECT ITER_ID FROM ISTANZE")), iterIds.back());
  EXPECT_EQ(Scalar(o.dm, QStringLiteral("SELECT STATO FROM ISTANZE")).s, QStringLiteral("B"));
  const QString global = Scalar(o.dm, QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s;
  EXPECT_TRUE(global.contains(QStringLiteral("\"V5\""))) << global.toStdString();
  EXPECT_FALSE(global.contains(QStringLiteral("\"V6\""))) << global.toStdString();
  // The walk the program could not end was marked, and the opening that
  // took its steps into the instance cleared the mark.
  EXPECT_EQ(ScalarInt(o.dm, QStringLiteral("SELECT COUNT(*) FROM ITER_IST WHERE ITER_ID<0")), 0);

  // The player resumes: the next document is the sixth again.
  FormScript script;
  TVoPlayer player(nullptr, &o.dm);
  player.FormFactory = ScriptedFactory(script);
  Answer cancel;
  cancel.result = 2;
  script.answers = {cancel};
  ASSERT_TRUE(o.dm.IBttProcInstance.locate(QStringLiteral("OGGETTO"), db::FbValue::text(QStringLiteral("Lunga"))));
  player.InstancePlay();
  ASSERT_EQ(script.forms.size(), 1u);
  EXPECT_EQ(script.forms[0].title, QStringLiteral("Documento %1").arg(kKillAtForm));
}
