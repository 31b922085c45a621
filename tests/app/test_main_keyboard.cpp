// The main window from the keyboard: where the keys are after the login
// and that it shows, Enter on a focused command, and Tab through the
// archive without changing the selected instance.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>

#include "AppTestSupport.h"
#include "platform/db/DataSetModel.h"
#include "support/FocusMark.h"

using apptest::ProgramEnv;
using apptest::WaitFor;
using testsupport::pressKey;

namespace {

// The main window made the active window after an offline login.
void Activate() {
  frmMain->activateWindow();
  QApplication::setActiveWindow(frmMain);
  QCoreApplication::processEvents();
}


QString NameOf(const QWidget* w) { return w ? w->objectName() : QStringLiteral("(none)"); }

}  // namespace

// After the login the keyboard is on the first command, "Impostazione dati
// ente", and its focus mark shows before any key is pressed.
TEST(MainWindowKeyboard, TheFirstCommandShowsTheKeyboardFromTheStart) {
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  Activate();
  ASSERT_TRUE(WaitFor([] { return QApplication::focusWidget() == frmMain->btnConf; }))
      << NameOf(QApplication::focusWidget()).toStdString();
  EXPECT_TRUE(testsupport::showsItsFocusNow(frmMain->btnConf));
}

// Enter on a focused command runs it, as Space does; Enter elsewhere runs
// no command.
TEST(MainWindowKeyboard, EnterOnAFocusedCommandPressesIt) {
  struct Case {
    const char* focus;
    int key;
    Qt::KeyboardModifiers modifiers;
    int edits;
    int deletions;
  };
  const Case cases[] = {
      {"btnEdit", Qt::Key_Return, Qt::NoModifier, 1, 0},
      {"btnEdit", Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
      {"btnDelete", Qt::Key_Return, Qt::NoModifier, 0, 1},
      {"btnEdit", Qt::Key_Space, Qt::NoModifier, 1, 0},
      {"dgIst", Qt::Key_Return, Qt::NoModifier, 0, 0},
  };
  ProgramEnv env;
  ASSERT_TRUE(env.LoginOffline());
  Activate();
  int edits = 0, deletions = 0;
  frmMain->OnInstanceEdit = [&] { ++edits; };
  frmMain->OnInstanceDelete = [&] {
    ++deletions;
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + " key " + std::to_string(c.key));
    edits = deletions = 0;
    QWidget* target = frmMain->findChild<QWidget*>(QString::fromLatin1(c.focus));
    ASSERT_NE(target, nullptr);
    target->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), target);
    pressKey(target, c.key, c.modifiers);
    EXPECT_EQ(edits, c.edits);
    EXPECT_EQ(deletions, c.deletions);
  }
}

// Tab and Shift+Tab leave the archive for the commands beside it; the
// arrows move between the instances, and only they change which one the
// commands act on.
TEST(MainWindowKeyboard, TabLeavesTheArchiveAndKeepsTheSelectedInstance) {
  ProgramEnv env;
  QStringList sql;
  for (int i = 1; i <= 3; ++i)
    sql << QStringLiteral("insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, DATA_UMODIFICA) values (%1, "
                          "'Pratica %1', 'B', '2024-01-01 10:00:00')")
               .arg(i);
  storetest::RunSql(env.store.dbPath(), sql);
  ASSERT_TRUE(env.LoginOffline());
  Activate();
  QTableView* grid = frmMain->dgIst;
  ASSERT_EQ(grid->model()->rowCount(), 3);
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    const char* focusAfter;
    int rowAfter;
  };
  // From the second instance.
  const Case cases[] = {
      {Qt::Key_Tab, Qt::NoModifier, "btnConf", 1},       // round to the first command
      {Qt::Key_Backtab, Qt::ShiftModifier, "btnEnd", 1},  // back to the last command
      {Qt::Key_Down, Qt::NoModifier, "dgIst", 2},
      {Qt::Key_Up, Qt::NoModifier, "dgIst", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focusAfter);
    frmMain->dgIstModel->setCurrentRow(1);
    grid->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), grid);
    ASSERT_EQ(grid->currentIndex().row(), 1);
    pressKey(grid, c.key, c.modifiers);
    EXPECT_EQ(NameOf(QApplication::focusWidget()).toStdString(), c.focusAfter);
    EXPECT_EQ(frmMain->dgIstModel->currentRow(), c.rowAfter);
  }
}

// Every stop of the window's Tab order shows that it has the keyboard: the
// commands and the archive.
TEST(MainWindowKeyboard, EveryTabStopShowsItsFocusMark) {
  ProgramEnv env;
  storetest::RunSql(env.store.dbPath(), {QStringLiteral("insert into ISTANZE (ISTANZA_ID, OGGETTO, STATO, "
                                                        "DATA_UMODIFICA) values (1, 'Pratica 1', 'B', "
                                                        "'2024-01-01 10:00:00')")});
  ASSERT_TRUE(env.LoginOffline());
  Activate();
  const testsupport::TabWalk walk = testsupport::walkTabCheckingMarks(frmMain->btnConf);
  EXPECT_TRUE(walk.cameBack);
  EXPECT_EQ(walk.visited.join(QStringLiteral(", ")).toStdString(),
            "QPushButton:btnConf, QPushButton:btnDownload, QPushButton:btnEdit, QPushButton:btnDelete, "
            "QPushButton:btnEnd, QTableView:dgIst");
  EXPECT_EQ(walk.unmarked.join(QStringLiteral(", ")).toStdString(), "");
}
