// The real program under Xvfb against the demo gateway: a fresh data
// folder (database made by qorp-mkdb, a settings file naming the gateway),
// the online login typed into the login dialog, and the main window
// reached with the catalogue fetched. Skipped when Xvfb or xdotool is
// missing.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include "DemoGateway.h"
#include "support/VirtualDisplay.h"

namespace {

const QString kBin = QStringLiteral(QORP_BINARY_DIR);

// Returns the trimmed stdout only when xdotool exits with code 0; a non-zero exit or a hang past
// timeoutMs (killed, then reaped) both give an empty string, so callers cannot tell failure from
// no output.
QString Xdo(const QStringList& args, const QProcessEnvironment& env, int timeoutMs = 10000) {
  QProcess p;
  p.setProcessEnvironment(env);
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished();
    return QString();
  }
  return p.exitCode() == 0 ? QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed() : QString();
}

// The id of the first visible window whose name matches, waiting for it.
QString WaitForWindow(const QString& pattern, const QProcessEnvironment& env, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    // Each match is printed on its own line, so the first line is the first match; --onlyvisible
    // leaves out windows that exist but are not mapped yet.
    const QString ids = Xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"), pattern}, env);
    if (!ids.isEmpty()) return ids.split(u'\n').first();
    // Polls every 200 ms until timeoutMs has passed; the empty string means no window appeared in
    // time.
    QThread::msleep(200);
  }
  return QString();
}

}  // namespace

// Skipping happens before any assertion, so a machine without Xvfb or xdotool reports a skip
// rather than a failure.
TEST(MainRoadXvfb, TheProgramLogsInOnlineAndReachesTheMainWindowWithTheCatalogue) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  const QString qorp = kBin + QStringLiteral("/src/qorp");
  const QString mkdb = kBin + QStringLiteral("/tools/qorp-mkdb/qorp-mkdb");
  if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  ASSERT_TRUE(QFile::exists(qorp) && QFile::exists(mkdb)) << "the program and qorp-mkdb are built with the tests";

  QTemporaryDir work;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // QORP_WORKDIR points the program at the temporary folder, and the fixed locale and time zone
  // keep its output the same on every machine.
  env.insert(QStringLiteral("QORP_WORKDIR"), work.path());
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
  env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
  {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(mkdb, {work.filePath(QStringLiteral("Database/QORP.FDB"))});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
  }

  DemoGateway gateway;
  gateway.Verbose = false;
  QString error;
  ASSERT_TRUE(gateway.Load(QStringLiteral(QORP_TEST_DATA "/../../demo/catalogue.json"), kBin + QStringLiteral("/demo/packages"),
                           work.filePath(QStringLiteral("stato.json")), error))
      << qPrintable(error);
  ASSERT_TRUE(gateway.Listen(0, error)) << qPrintable(error);
  gateway.Start();
  {
    QFile ini(work.filePath(QStringLiteral("qorp.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The braces close the file, so the settings are on disk before the program starts and reads
    // them.
    ini.write(QStringLiteral("[VGW_SETTINGS]\r\nSERVER=127.0.0.1:%1\r\n").arg(gateway.Port()).toLatin1());
  }

  // A display of our own.
  testsupport::VirtualDisplay x;
  ASSERT_TRUE(x.start()) << "Xvfb did not start";
  // DISPLAY is added only after qorp-mkdb has run, so only the program itself uses the virtual
  // display.
  env.insert(QStringLiteral("DISPLAY"), x.name());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

  QProcess program;
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(work.path());
  program.start(qorp, {});
  ASSERT_TRUE(program.waitForStarted(20000));

  // The pattern is a regular expression: the login dialog's title starts with "Vorane - VER.",
  // while the main window's title is exactly "Vorane".
  const QString login = WaitForWindow(QStringLiteral("^Vorane - VER\\."), env, 60000);
  EXPECT_FALSE(login.isEmpty()) << "the login dialog was never shown";
  if (!login.isEmpty()) {
    // --sync waits until the dialog actually has the focus, so the typed keys reach it: "demo",
    // Tab to the next field, "demo", then Return.
    Xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), login}, env);
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("demo")}, env);
    Xdo({QStringLiteral("key"), QStringLiteral("Tab")}, env);
    Xdo({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), QStringLiteral("demo")}, env);
    Xdo({QStringLiteral("key"), QStringLiteral("Return")}, env);
    // The main window ("Vorane") with the catalogue fetched after the login.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && !gateway.Served().contains(QStringLiteral("proclist"))) QThread::msleep(200);
    const QStringList served = gateway.Served();
    ASSERT_GE(served.size(), 2) << qPrintable(served.join(u' '));
    EXPECT_EQ(served[0], "authuser");
    EXPECT_EQ(served[1], "proclist");
    EXPECT_FALSE(WaitForWindow(QStringLiteral("^Vorane$"), env, 120000).isEmpty()) << "the main window was never shown";
  }

  // The program is ended before the gateway stops, so the gateway is still answering while the
  // program is running.
  program.terminate();
  if (!program.waitForFinished(20000)) {
    program.kill();
    program.waitForFinished();
  }
  gateway.Stop();
}
