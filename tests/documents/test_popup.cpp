// The pick-list dialog driven through its real modal loop: cancel, choose
// with the button, choose with a double click, and no dataset at all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <functional>

#include "documents/test_fieldctl_support.h"
#include "documents/ui/dFieldPopup.h"
#include "documents/ui/uTableField.h"
#include "platform/db/MemTable.h"
#include "support/FocusMark.h"
#include "support/MessageBoxRecorder.h"

using namespace fieldtest;

namespace {

// Returns the first visible pick-list dialog among the top-level windows, or nullptr when none is
// open; the tests use it both to find the dialog that SelectFromPopup shows and to check that none
// was shown.
TdlgFieldPopup* openDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<TdlgFieldPopup*>(w); d && d->isVisible()) return d;
  return nullptr;
}

// Runs the action on the dialog once it is on the screen.
void whenShown(std::function<void(TdlgFieldPopup*)> action) {
  // SelectFromPopup blocks in the dialog's modal loop, so the action can only run from a timer
  // that fires inside that loop; it polls every 10 ms until the dialog is visible.
  auto* timer = new QTimer();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (TdlgFieldPopup* d = openDialog()) {
      // Stopped and scheduled for deletion before the action runs, so the action runs at most
      // once.
      timer->stop();
      timer->deleteLater();
      action(d);
    }
  });
  timer->start();
}

struct Choices {
  // Kept for the whole test, because ds() reaches the data source through this definition.
  std::unique_ptr<TDocField> def = loadDef("COMUNE");
  db::MemTable* ds() { return def->DataSourceDefs(); }
};

}  // namespace

TEST(PickList, CancelKeepsThePreviousChoice) {
  guiApp();
  Choices c;
  QString value = QStringLiteral("K2");
  QString descr = QStringLiteral("Secondo");
  int startRow = -1;
  QString title;
  QSize size;
  QString column;
  // Everything is read inside the modal loop, before the cancel closes the dialog, and checked
  // only after SelectFromPopup has returned.
  whenShown([&](TdlgFieldPopup* d) {
    startRow = d->Grid()->currentIndex().row();
    title = d->windowTitle();
    size = d->size();
    column = d->Grid()->model()->headerData(0, Qt::Horizontal).toString();
    d->BtnAnnulla()->click();
  });
  // Cancel returns false and leaves value and descr as they were; a start row of 1 shows that the
  // dialog opens on the row of the current value K2.
  EXPECT_FALSE(SelectFromPopup(QStringLiteral("Comune:"), c.ds(), value, descr));
  EXPECT_EQ(startRow, 1) << "opens on the current choice";
  EXPECT_EQ(title, "Comune:");
  EXPECT_EQ(size, QSize(611, 346));
  EXPECT_EQ(column, "Descrizione");
  EXPECT_EQ(value, "K2");
  EXPECT_EQ(descr, "Secondo");
}

TEST(PickList, ChooseWithTheButton) {
  guiApp();
  Choices c;
  QString value = QStringLiteral("K2");
  QString descr;
  whenShown([](TdlgFieldPopup* d) {
    // Row 2 is chosen with the select button, which gives value K1 and description "Ultimo".
    d->Grid()->setCurrentIndex(d->Grid()->model()->index(2, 0));
    d->BtnSeleziona()->click();
  });
  EXPECT_TRUE(SelectFromPopup(QStringLiteral("Comune"), c.ds(), value, descr));
  EXPECT_EQ(value, "K1");
  EXPECT_EQ(descr, "Ultimo");
}

TEST(PickList, ChooseWithADoubleClick) {
  guiApp();
  Choices c;
  QString value;
  QString descr;
  // The grid's double-click signal is emitted directly on row 0, so the choice is made without the
  // select button.
  whenShown([](TdlgFieldPopup* d) { emit d->Grid()->doubleClicked(d->Grid()->model()->index(0, 0)); });
  EXPECT_TRUE(SelectFromPopup(QStringLiteral("Comune"), c.ds(), value, descr));
  EXPECT_EQ(value, "K1");
  EXPECT_EQ(descr, "Primo");
}

TEST(PickList, NoDatasetOpensNothing) {
  guiApp();
  QString value = QStringLiteral("X");
  QString descr = QStringLiteral("Y");
  // With no dataset the call returns false at once, so no whenShown is needed and no dialog
  // appears.
  EXPECT_FALSE(SelectFromPopup(QStringLiteral("Comune"), nullptr, value, descr));
  EXPECT_EQ(value, "X");
  EXPECT_EQ(descr, "Y");
  EXPECT_EQ(openDialog(), nullptr);
}

TEST(PickList, FieldButtonTakesTheChoice) {
  MessageBoxRecorder boxes;
  // The field starts without a value and fails CheckData, so the later pass comes only from the
  // choice made in the dialog.
  auto h = render("COMUNE", Variant::null(), true);
  EXPECT_FALSE(h->field->CheckData());
  QString title;
  whenShown([&](TdlgFieldPopup* d) {
    title = d->windowTitle();
    d->Grid()->setCurrentIndex(d->Grid()->model()->index(1, 0));
    d->BtnSeleziona()->click();
  });
  // Opens the dialog through the field itself; the dialog's title is the field's label, and
  // choosing row 1 stores K2 while the editor shows its description.
  h->field->BtnPopup()->click();
  EXPECT_EQ(title, "Comune:");
  EXPECT_EQ(h->field->GetValue().toString(), "K2");
  EXPECT_EQ(h->input<QPlainTextEdit>()->toPlainText(), "Secondo");
  EXPECT_TRUE(h->field->CheckData());
  EXPECT_EQ(h->field->BtnPopup()->text(), ". . .");
}

// Tab reaches the pick-list button and the table's toolbar buttons; each
// shows that it has the keyboard, so a key is never pressed on a button
// the user cannot see is focused.
TEST(PickList, KeyboardFocusShowsOnTheFieldButtons) {
  MessageBoxRecorder boxes;
  struct Case {
    const char* field;
    std::function<QPushButton*(TFormDocField*)> button;
  };
  const Case cases[] = {
      {"COMUNE", [](TFormDocField* f) { return f->BtnPopup(); }},
      {"SPESE", [](TFormDocField* f) { return f->TableWidget()->BtnAppend(); }},
      {"SPESE", [](TFormDocField* f) { return f->TableWidget()->BtnDelete(); }},
      {"SPESE", [](TFormDocField* f) { return f->TableWidget()->BtnRefresh(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    auto h = render(QString::fromLatin1(c.field));
    // Each field is shown and made active, so its button is visible when its focus look is
    // checked.
    h->page->show();
    QApplication::setActiveWindow(h->page.get());
    QCoreApplication::processEvents();
    QPushButton* button = c.button(h->field.get());
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    // Because the button is not auto-default, Enter in the form never presses it.
    EXPECT_FALSE(button->autoDefault()) << "never the form's default button";
    EXPECT_TRUE(testsupport::showsKeyboardFocus(button)) << button->objectName().toStdString();
  }
}
