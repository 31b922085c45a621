// Tab on the pages of the guided forms a user meets (the demo procedures'
// documents): it visits exactly the inputs the user sees, top to bottom and
// left to right, then the buttons that move through the document, so that
// what is typed after a Tab lands in the next field, never in a widget the
// user cannot see, and a user without a mouse reaches "Continua".
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "documents/test_fieldctl_support.h"
#include "documents/test_formdoc_support.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/dFormDoc.h"
#include "documents/ui/uFormDocField.h"
#include "documents/ui/uTableField.h"
#include "store/PackageInstaller.h"
#include "support/GuiApp.h"
#include "support/MessageBoxRecorder.h"

namespace {

using testsupport::guiApp;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A definition of a demo procedure as the program installs it: taken from
// the package that the build makes of the procedure's sources.
QString demoDefinition(const QString& AProcAndFile) {
  static QTemporaryDir dir;
  static QSet<QString> extracted;
  const QString proc = AProcAndFile.section(u'/', 0, 0);
  if (!extracted.contains(proc)) {
    const QString zip = QStringLiteral(QORP_BINARY_DIR "/demo/packages/") + proc + QStringLiteral(".zip");
    QString cause;
    EXPECT_TRUE(ExtractPackage(zip, dir.path() + u'/' + proc, TUnZipLimits(), &cause)) << cause.toStdString();
    extracted.insert(proc);
  }
  return dir.path() + u'/' + AProcAndFile;
}

class Player : public GuidedFormPlayer {
 public:
  TVarRegistry* GetGlobalRegistry() const override { return nullptr; }
  bool GetEditMode() const override { return true; }
};

// A procedure version with one attachment: the form shows "Allegati".
class OneAttachment : public TFormDocAttachments {
 public:
  OneAttachment() { SetFormDocAttachments(this); }
  ~OneAttachment() override { SetFormDocAttachments(nullptr); }
  int AttachCount() override { return 1; }
  void ToggleAttach() override {}
  void CloseAttach() override {}
};

// The player's calling order for a document, then shown and active.
std::unique_ptr<TdlgFormDoc> openShown(const QString& AFile, Player* APlayer) {
  return formtest::openShown(AFile, APlayer);
}

// What a user operates with the keyboard in one rendered field: a link in
// its note; its input; the pick list's button; a table's toolbar buttons
// and its grid; each box of a check list.
std::vector<QWidget*> keyboardStops(TFormDocField* AField) {
  std::vector<QWidget*> stops;
  if (!AField->GetEnable() || !AField->ControlInput()) return stops;
  if (AField->ControlLabelNote()->text().contains(QLatin1String("<A HREF"), Qt::CaseInsensitive))
    stops.push_back(AField->ControlLabelNote());
  if (TTableFieldWidget* table = AField->TableWidget()) {
    for (const char* name : {"btnAppend", "btnDelete", "btnRefresh"})
      if (auto* b = table->findChild<QPushButton*>(QString::fromLatin1(name))) stops.push_back(b);
    stops.push_back(AField->ControlInput());
  } else if (TVoCheckList* list = AField->CheckList()) {
    for (QCheckBox* box : list->findChildren<QCheckBox*>(QStringLiteral("CheckBox"))) stops.push_back(box);
  } else {
    stops.push_back(AField->ControlInput());
    if (AField->BtnPopup()) stops.push_back(AField->BtnPopup());
  }
  stops.erase(std::remove_if(stops.begin(), stops.end(),
                             [](QWidget* w) { return !w->isVisible() || !w->isEnabled(); }),
              stops.end());
  return stops;
}

// Reading order on the page: by the top edge, then by the left edge.
void sortByReadingOrder(std::vector<QWidget*>& AWidgets, QWidget* APage) {
  std::stable_sort(AWidgets.begin(), AWidgets.end(), [APage](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(APage, QPoint(0, 0));
    const QPoint pb = b->mapTo(APage, QPoint(0, 0));
    return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
  });
}

QString describe(QWidget* w) {
  if (!w) return QStringLiteral("(nessuno)");
  QString name = w->objectName();
  for (QWidget* p = w->parentWidget(); name.isEmpty() || name == QLatin1String("CheckBox"); p = p->parentWidget()) {
    if (!p) break;
    if (!p->objectName().isEmpty()) name = p->objectName() + u'/' + (name.isEmpty() ? QStringLiteral("?") : name);
  }
  return QString::fromLatin1(w->metaObject()->className()) + u':' + name +
         (w->isVisible() ? QString() : QStringLiteral(" (invisibile)"));
}

std::string describeAll(const std::vector<QWidget*>& AWidgets) {
  QStringList out;
  for (QWidget* w : AWidgets) out << describe(w);
  return out.join(QStringLiteral(", ")).toStdString();
}

void pressTab(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
  QApplication::sendEvent(w, &release);
  settle();
}

// From the first stop, Tab until the focus comes back to it (or too many
// presses); the widgets that had the focus, in order.
std::vector<QWidget*> walkTab(QWidget* AFirst, size_t ALimit) {
  std::vector<QWidget*> visited;
  AFirst->setFocus(Qt::TabFocusReason);
  settle();
  QWidget* w = QApplication::focusWidget();
  visited.push_back(w);
  while (w && visited.size() <= ALimit) {
    pressTab(w);
    w = QApplication::focusWidget();
    if (w == AFirst) break;
    visited.push_back(w);
  }
  return visited;
}

struct DemoDocument {
  const char* file;
  int pages;  // sections that keep fields
};

class DemoFormTab : public ::testing::TestWithParam<DemoDocument> {};

}  // namespace

TEST_P(DemoFormTab, VisitsTheVisibleInputsOfEveryPageInReadingOrder) {
  MessageBoxRecorder boxes;
  OneAttachment attachments;
  Player player;
  auto form = openShown(demoDefinition(QString::fromLatin1(GetParam().file)), &player);
  auto* pager = form->findChild<QStackedWidget*>(QStringLiteral("pager"));
  ASSERT_NE(pager, nullptr);
  ASSERT_EQ(pager->count(), GetParam().pages);
  for (int page = 0; page < pager->count(); ++page) {
    SCOPED_TRACE(page);
    pager->setCurrentIndex(page);
    settle();
    QWidget* content = form->PageScroller(page)->widget();
    std::vector<QWidget*> expected;
    for (int i = 0; TFormDocField* f = form->FindFormFieldControlByTag(i); ++i)
      if (f->SecionIndex() == page)
        for (QWidget* w : keyboardStops(f)) expected.push_back(w);
    sortByReadingOrder(expected, content);
    ASSERT_FALSE(expected.empty());
    // After the last field, the attachments button and the buttons that
    // move through the document, left to right, and then round to the
    // first field again.
    for (const char* name : {"bPreview", "bPrev", "bClose", "bNext"}) {
      auto* b = form->findChild<QPushButton*>(QString::fromLatin1(name));
      ASSERT_NE(b, nullptr) << name;
      if (b->isVisible() && b->isEnabled()) expected.push_back(b);
    }
    const std::vector<QWidget*> visited = walkTab(expected.front(), expected.size() + 3);
    EXPECT_EQ(describeAll(visited), describeAll(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoFormTab,
                         ::testing::Values(DemoDocument{"CONTR01/defs/domanda.xml", 3},
                                           DemoDocument{"CONTR01/defs/requisiti.xml", 2},
                                           DemoDocument{"CONTR01/defs/spese.xml", 1},
                                           DemoDocument{"CONTR01/defs/avvio.xml", 1},
                                           DemoDocument{"OSP01/defs/domanda_osp.xml", 3},
                                           DemoDocument{"OSP01/defs/autorizzazione.xml", 1}),
                         [](const ::testing::TestParamInfo<DemoDocument>& info) {
                           std::string s = info.param.file;
                           std::replace_if(
                               s.begin(), s.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
                           return s;
                         });

// The user's own walk on the first page of "Domanda": the applicant's data
// typed field after field with Tab between them, the association's fields
// hidden (the applicant is not an association).
TEST(DemoFormKeyboard, TypingWithTabOnTheApplicantPageFillsEachFieldInTurn) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openShown(demoDefinition(QStringLiteral("CONTR01/defs/domanda.xml")), &player);
  struct Entry {
    const char* field;
    const char* typed;
    const char* kept;  // the editor's text after leaving it
  };
  const Entry entries[] = {
      {"COGNOME", "Rossi", "Rossi"},
      {"NOME", "Maria", "Maria"},
      {"CODICE_FISCALE", "rssmra80a41h501u", "RSSMRA80A41H501U"},
      {"DATA_NASCITA", "01/04/1980", "01/04/1980"},
      {"COMUNE_NASCITA", "Roma", "Roma"},
      {"INDIRIZZO_RESIDENZA", "Via Roma 1", "Via Roma 1"},
      {"EMAIL", "maria.rossi@example.it", "maria.rossi@example.it"},
  };
  auto* first = form->findChild<QLineEdit*>(QStringLiteral("COGNOME"));
  ASSERT_NE(first, nullptr);
  first->setFocus(Qt::TabFocusReason);
  settle();
  for (const Entry& e : entries) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName().toStdString(), e.field);
    fieldtest::typeText(focused, QString::fromLatin1(e.typed));
    pressTab(focused);
  }
  // The Tab after the e-mail lands on a field too, never on a widget the
  // user cannot see.
  QWidget* after = QApplication::focusWidget();
  ASSERT_NE(after, nullptr);
  EXPECT_TRUE(after->isVisible());
  EXPECT_NE(form->FindFormFieldByName(after->objectName()), nullptr) << describe(after).toStdString();
  for (const Entry& e : entries) {
    auto* edit = form->findChild<QLineEdit*>(QString::fromLatin1(e.field));
    ASSERT_NE(edit, nullptr) << e.field;
    EXPECT_EQ(edit->text(), QString::fromLatin1(e.kept)) << e.field;
  }
  EXPECT_TRUE(boxes.boxes().empty());
}

// A table with rows: Tab walks its cells once and then goes on to the next
// field, so the fields after a table stay within reach of the keyboard.
TEST(DemoFormKeyboard, TabLeavesATableAfterItsLastCell) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openShown(demoDefinition(QStringLiteral("CONTR01/defs/spese.xml")), &player);
  auto* append = form->findChild<QPushButton*>(QStringLiteral("btnAppend"));
  ASSERT_NE(append, nullptr);
  append->click();
  settle();
  auto* grid = form->findChild<QTableView*>(QStringLiteral("SPESE"));
  ASSERT_NE(grid, nullptr);
  ASSERT_EQ(grid->model()->rowCount(), 1);
  // Descrizione, Categoria, Quantità, Prezzo unitario, Importo, Con fattura.
  ASSERT_EQ(grid->model()->columnCount(), 6);
  grid->setFocus(Qt::TabFocusReason);
  grid->setCurrentIndex(grid->model()->index(0, 0));
  settle();
  for (int column = 1; column < 6; ++column) {
    pressTab(grid);
    ASSERT_EQ(QApplication::focusWidget(), grid) << column;
    EXPECT_EQ(grid->currentIndex().column(), column);
  }
  pressTab(grid);
  QWidget* after = QApplication::focusWidget();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->objectName().toStdString(), "COFINANZIAMENTO");
  // And back: Shift+Tab from the next field lands in the grid.
  QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QApplication::sendEvent(after, &back);
  settle();
  EXPECT_EQ(QApplication::focusWidget(), grid);
}

// The form opens with the keyboard in its first field, never on a button
// where a key would leave the page or the document.
TEST(DemoFormKeyboard, TheFormOpensWithTheKeyboardInItsFirstField) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openShown(demoDefinition(QStringLiteral("CONTR01/defs/domanda.xml")), &player);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_EQ(focused->objectName().toStdString(), "COGNOME") << describe(focused).toStdString();
}
