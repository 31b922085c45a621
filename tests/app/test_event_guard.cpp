// The program's last guard: an exception thrown from a slot reaches the
// event loop, which shows it in a warning with its cause and goes on, and
// the database work the slot left uncommitted is rolled back.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "app/Program.h"
#include "store/StoreTestSupport.h"
#include "support/MessageBoxRecorder.h"

namespace {

// Says on stderr what the boxes were (lines joined by "|") and ends the
// process: 0 when the loop went on after the exception.
[[noreturn]] void ReportAndExit(const MessageBoxRecorder& boxes, bool loopWentOn, bool extra = true) {
  for (const auto& b : boxes.boxes()) {
    QString text = b.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("|"));
    std::fprintf(stderr, "BOX <%s> <%s>\n", b.caption.toUtf8().constData(), text.toUtf8().constData());
  }
  std::fflush(stderr);
  std::_Exit(loopWentOn && extra && boxes.boxes().size() == 1 ? 0 : 3);
}

// The process's application object, made in the child of a death test
// where none exists yet.
void SlotThrows() {
  static int argc = 1;
  static char name[] = "tests_app";
  static char* argv[] = {name, nullptr};
  TApplication app(argc, argv);
  MessageBoxRecorder boxes;
  bool wentOn = false;
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, [] { throw std::runtime_error("guasto di prova"); });
  QTimer::singleShot(0, &button, [&button] { button.click(); });
  QTimer::singleShot(0, &app, [&wentOn] { wentOn = true; });
  QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  app.exec();
  ReportAndExit(boxes, wentOn);
}

void SlotLeavesDatabaseWork() {
  static int argc = 1;
  static char name[] = "tests_app";
  static char* argv[] = {name, nullptr};
  TApplication app(argc, argv);
  storetest::StoreEnv env;
  bool wentOn = false;
  QTimer::singleShot(0, &app, [&env] {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("INSERT INTO PROC (PROC_ID, W_CODICE, W_TITOLO) VALUES (77, 'X', 'Lasciato')"));
    q.execute();
    q.close();
    throw std::runtime_error("interrotto");
  });
  QTimer::singleShot(0, &app, [&wentOn] { wentOn = true; });
  QTimer::singleShot(0, &app, [] { QCoreApplication::quit(); });
  app.exec();
  env.dm().Transaction.CommitRetaining();
  db::FbQuery q(env.dm().Database);
  q.setSql(QStringLiteral("SELECT COUNT(*) FROM PROC WHERE PROC_ID=77"));
  q.open();
  const bool rolledBack = q.value(0).i == 0;
  q.close();
  ReportAndExit(env.boxes, wentOn, rolledBack);
}

}  // namespace

TEST(EventLoopGuard, ExceptionFromASlotIsShownAndTheLoopGoesOn) {
  // Each case runs in a process of its own, which has no application
  // object yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SlotThrows(), testing::ExitedWithCode(0),
              "BOX <Attenzione> <Errore imprevisto: l'operazione non è stata completata.\\|guasto di prova>");
}

TEST(EventLoopGuard, DatabaseWorkOfTheFailedSlotIsRolledBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(SlotLeavesDatabaseWork(), testing::ExitedWithCode(0),
              "BOX <Attenzione> <Errore imprevisto: l'operazione non è stata completata.\\|interrotto>");
}
