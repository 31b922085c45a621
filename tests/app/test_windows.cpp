// The About box, the progress window and the version chooser.
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>

#include "AppTestSupport.h"
#include "app/Splash.h"
#include "app/dProgress.h"
#include "app/uSelectProcVer.h"

using apptest::WaitFor;
using apptest::WhenShown;

// The box is run twice: once through exec(), closed with its button, and once with show() so that
// clicks on its pictures can be checked while it stays open.
TEST(AboutBox, VersionsAndClosing) {
  apptest::guiApp();
  AppSettings.DB.Version = 2;  // the box shows the version the program needs
  TSplashForm about;
  // The software version text is fixed, while the database text reads 3 even though the setting
  // was just made 2.
  EXPECT_EQ(about.lbVersion->text(), "Software ver.:1.20");
  EXPECT_EQ(about.lbDBVersion->text(), "Database ver.:3");
  EXPECT_EQ(about.bChiudi->text(), "CHIUDI");
  EXPECT_EQ(about.size(), QSize(572, 479));
  EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
  QList<QUrl> urls;
  // OpenUrl is replaced with a recorder, so a click that would open a page only appends the
  // address here.
  about.OpenUrl = [&](const QUrl& u) { urls << u; };
  // exec() runs its own event loop until the box closes, so the button click has to be queued to
  // run once the box is visible, or the test would block.
  WhenShown([&] { return about.isVisible(); }, [&] { about.bChiudi->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);
  // Closing through the button must not open any page.
  EXPECT_TRUE(urls.isEmpty());

  // Only a left-button release at (1,1) is sent, straight to the widget with no press before it,
  // so the pictures must react to the release alone.
  auto click = [](QWidget* w) {
    QMouseEvent e(QEvent::MouseButtonRelease, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::NoButton,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  // The two small pictures open the maker's page and leave the box open.
  about.show();
  click(about.Image3);
  click(about.Image4);
  EXPECT_TRUE(about.isVisible());
  ASSERT_EQ(urls.size(), 2);
  // Only the scheme is checked, so the address itself can change without breaking the test.
  EXPECT_EQ(urls[0].scheme(), "https");
  // The large picture and the background close it.
  click(about.Image2);
  EXPECT_FALSE(about.isVisible());
  about.show();
  // The background panel has no member of its own and is found by its object name, so renaming it
  // breaks this line.
  click(about.findChild<QWidget*>("pnlBackground"));
  EXPECT_FALSE(about.isVisible());
}

TEST(ProgressWindow, DisablesEveryOtherWindowUntilStopped) {
  apptest::guiApp();
  StopProgress();  // without a start: nothing
  EXPECT_EQ(dlgProgress, nullptr);

  // hidden is never shown and alreadyOff is disabled before the start, so the test can see that
  // hidden windows are skipped and that a window already off is not turned on by the stop.
  QWidget main, other, alreadyOff, hidden;
  main.setObjectName("main");
  other.setObjectName("other");
  alreadyOff.setObjectName("alreadyOff");
  main.show();
  other.show();
  alreadyOff.show();
  alreadyOff.setEnabled(false);

  // The text is shown as given, trailing carriage return included.
  StartProgress(&main, "Attendere prego....\r");
  ASSERT_NE(dlgProgress, nullptr);
  EXPECT_TRUE(dlgProgress->isVisible());
  EXPECT_TRUE(dlgProgress->isEnabled());
  EXPECT_EQ(dlgProgress->lbInfo->text(), "Attendere prego....\r");
  EXPECT_EQ(dlgProgress->windowModality(), Qt::ApplicationModal);
  EXPECT_FALSE(main.isEnabled());  // the asking window too
  EXPECT_FALSE(other.isEnabled());
  EXPECT_TRUE(hidden.isEnabled());
  EXPECT_EQ(dlgProgress->progress->value(), 0);

  // Absolute positions, whatever came before.
  struct {
    int pos, tot;
    const char* shown;
  } steps[] = {{300, 1000, "30%"}, {100, 1000, "10%"}, {1024, 3000, "34%"}, {3000, 3000, "100%"}};
  for (const auto& s : steps) {
    StepBy(s.pos, s.tot);
    EXPECT_EQ(dlgProgress->progress->maximum(), s.tot);
    EXPECT_EQ(dlgProgress->progress->value(), s.pos);
    EXPECT_EQ(dlgProgress->progress->text(), QString::fromLatin1(s.shown));
  }

  // A second start while shown keeps one window.
  TdlgProgress* first = dlgProgress;
  StartProgress(&main, "ancora");
  EXPECT_EQ(dlgProgress, first);
  EXPECT_EQ(dlgProgress->lbInfo->text(), "ancora");

  StopProgress();
  EXPECT_EQ(dlgProgress, nullptr);
  EXPECT_TRUE(main.isEnabled());
  EXPECT_TRUE(other.isEnabled());
  EXPECT_FALSE(alreadyOff.isEnabled());  // was off before: stays off
  StepBy(5, 10);  // after the stop: nothing
  EXPECT_EQ(dlgProgress, nullptr);
}

namespace {

// Empties the table if it is already open, otherwise creates it, then adds rows with ids from 101
// up; with rows at 0 it stays empty and there is no first row to move to.
void FillVersions(db::MemTable& t, int rows) {
  if (t.isActive()) t.emptyTable();
  else t.createTable();
  for (int i = 1; i <= rows; ++i) {
    t.append();
    t.field("proc_ver_id")->setAsInteger(100 + i);
    t.field("ver")->setAsString(QStringLiteral("1.%1").arg(i));
    t.field("note")->setAsString(QStringLiteral("Versione %1").arg(i));
    t.post();
  }
  if (rows > 0) t.first();
}

// The chooser is reached through its global pointer, which is null while no chooser is open.
bool ChooserShown() { return dlgSelectProcVer && dlgSelectProcVer->isVisible(); }

}  // namespace

TEST(VersionChooser, ReturnsTheChosenVersionOrZero) {
  apptest::guiApp();
  storetest::StoreEnv env(3, false);
  FillVersions(env.dm().mmProcVerList, 3);

  QString caption;
  QStringList titles;
  WhenShown(ChooserShown, [&] {
    caption = dlgSelectProcVer->windowTitle();
    for (int c = 0; c < 3; ++c) titles << dlgSelectProcVer->model->headerData(c, Qt::Horizontal).toString();
    // Row 1 is the second row, whose id is 100 + 2, the 102 the call must return.
    dlgSelectProcVer->dgPopup->selectRow(1);
    dlgSelectProcVer->bSeleziona->click();
  });
  EXPECT_EQ(SelectProcVerList("Procedimento X"), 102);
  EXPECT_EQ(caption, "Procedimento X");
  EXPECT_EQ(titles, QStringList({"Ver.", "Data", "Note"}));
  // The chooser is gone once the call returns, so its global pointer is null again.
  EXPECT_EQ(dlgSelectProcVer, nullptr);

  WhenShown(ChooserShown, [] { dlgSelectProcVer->bAnnulla->click(); });
  EXPECT_EQ(SelectProcVerList("Procedimento X"), 0);

  // With no versions, pressing the select button still returns 0.
  FillVersions(env.dm().mmProcVerList, 0);
  WhenShown(ChooserShown, [] { dlgSelectProcVer->bSeleziona->click(); });
  EXPECT_EQ(SelectProcVerList("Vuoto"), 0);
}
