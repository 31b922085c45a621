// The guided form for a user at the keyboard: the links of the notes are
// Tab stops that Enter follows, a wrong entry brings the keyboard back to
// the field to correct, and "Esci" asks about saving only when something
// was changed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableView>
#include <QUrl>
#include <functional>
#include <memory>

#include "documents/test_fieldctl_support.h"
#include "documents/test_formdoc_support.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/dFormDoc.h"
#include "documents/ui/uFormDocField.h"
#include "platform/DesktopOpen.h"
#include "support/FocusMark.h"
#include "support/GuiApp.h"
#include "support/KeyboardWalk.h"
#include "support/MessageBoxRecorder.h"

namespace {

using testsupport::guiApp;

void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Lets events run until the condition holds or a generous time has gone.
bool waitFor(const std::function<bool()>& ACondition) {
  QDeadlineTimer deadline(10000);
  while (!ACondition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

QString fixture(const char* name) {
  return QStringLiteral(QORP_TEST_DATA "/documents/formdoc/") + QString::fromUtf8(name);
}

QString str(const char* s) { return QString::fromUtf8(s); }

class Player : public GuidedFormPlayer {
 public:
  TVarRegistry* GetGlobalRegistry() const override { return nullptr; }
  bool GetEditMode() const override { return true; }
};

using StoredValues = QMap<QString, QString>;

// The player's calling order for a document with the values it has stored,
// then shown and made the active window.
std::unique_ptr<TdlgFormDoc> openShown(const char* file, Player* player, const StoredValues& stored = {}) {
  return formtest::openShown(
      fixture(file), player, 7, [stored](TDocField*, const QString& name, Variant& value, int& owner, bool& done) {
        if (!stored.contains(name)) return;
        value = Variant(stored.value(name));
        owner = 7;
        done = true;
      });
}

template <class T>
T* child(QWidget* w, const char* name) {
  return w->findChild<T*>(QString::fromUtf8(name));
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  testsupport::pressKey(target, key, modifiers);
  settle();
}

void pressOnFocus(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  press(focused, key, modifiers);
}

std::string where() { return testsupport::keyboardAt(); }

// The mark of the field the keyboard is in: the form's colour behind its
// input, and the window drawing focus frames. (Taking the keyboard away to
// compare pictures would be leaving a wrong date once more.)
bool showsTheFieldBeingFilled(QWidget* AInput) {
  return AInput && AInput->hasFocus() && AInput->window()->testAttribute(Qt::WA_KeyboardFocusChange) &&
         AInput->palette().color(QPalette::Base) == QColor(QRgb(clFieldFocused));
}

const QString kProblems = QStringLiteral(
    "Sono state rilevate alcune segnalazioni.\rPer posizionarsi sul campo che ha provocato la segnalazione "
    "selezionare nel riquadro in basso la relativa segnalazione.");

}  // namespace

// ---- links in the notes

// Tab walks the page in reading order and stops on each link of a note, the
// link shown selected; a note without a link, and one whose field an IF
// block hides, is no stop. Shift+Tab walks the same stops back. Once the
// hidden field shows, its link is a stop too.
TEST(FormDocKeyboard, TabAndShiftTabStopOnEachLinkOfTheNotes) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openShown("keyboard.xml", &player);
  EXPECT_EQ(child<QLabel>(form.get(), "LBN_EMAIL")->focusPolicy(), Qt::NoFocus);

  const std::vector<std::string> forward = {"NOME",
                                            "EMAIL",
                                            "LBN_PRIVACY [Informativa sulla privacy]",
                                            "PRIVACY",
                                            "LBN_RIFERIMENTO [guida]",
                                            "LBN_RIFERIMENTO [Modulo di domanda]",
                                            "RIFERIMENTO",
                                            "DATA",
                                            "CODICE",
                                            "IMPORTO",
                                            "bClose",
                                            "bNext"};
  child<QWidget>(form.get(), "NOME")->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_EQ(testsupport::walkKeyboard(Qt::Key_Tab, Qt::NoModifier, forward.size() - 1), forward);
  EXPECT_EQ(testsupport::walkKeyboard(Qt::Key_Backtab, Qt::ShiftModifier, forward.size() - 1),
            std::vector<std::string>(forward.rbegin(), forward.rend()));
  EXPECT_TRUE(boxes.boxes().isEmpty());

  // NOME reading MOSTRA shows NASCOSTO, whose link then comes after the
  // amount.
  auto* nome = child<QLineEdit>(form.get(), "NOME");
  nome->setText(str("MOSTRA"));
  child<QWidget>(form.get(), "IMPORTO")->setFocus(Qt::TabFocusReason);
  settle();
  ASSERT_TRUE(form->FindFormFieldByName(str("NASCOSTO"))->GetEnable());
  pressOnFocus(Qt::Key_Tab);
  EXPECT_EQ(where(), "LBN_NASCOSTO [Altro]");
  pressOnFocus(Qt::Key_Tab);
  EXPECT_EQ(where(), "NASCOSTO");
}

// The keys coming into the page from the buttons below it (Tab wrapping
// round to the first stop, Shift+Tab back to the last) bring the stop they
// reach into sight: a user never types into, or follows, what is scrolled
// away.
TEST(FormDocKeyboard, TabIntoThePageFromTheButtonsBringsTheStopIntoSight) {
  const struct {
    const char* name;
    const char* from;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool scrolledToBottom;
    const char* reached;
  } cases[] = {
      {"Tab from Continua, the page at its bottom", "bNext", Qt::Key_Tab, Qt::NoModifier, true, "NOME"},
      {"Shift+Tab from Esci, the page at its top", "bClose", Qt::Key_Backtab, Qt::ShiftModifier, false, "IMPORTO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    Player player;
    auto form = openShown("keyboard.xml", &player);
    form->resize(form->width(), 320);
    settle();
    QScrollArea* page = nullptr;
    for (QWidget* w = child<QWidget>(form.get(), c.reached); w && !page; w = w->parentWidget())
      page = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(page, nullptr);
    QScrollBar* bar = page->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page must be taller than the window";
    bar->setValue(c.scrolledToBottom ? bar->maximum() : 0);
    child<QWidget>(form.get(), c.from)->setFocus(Qt::TabFocusReason);
    settle();
    pressOnFocus(c.key, c.modifiers);
    QWidget* reached = QApplication::focusWidget();
    ASSERT_EQ(reached, child<QWidget>(form.get(), c.reached)) << where();
    const QRect inViewport(reached->mapTo(page->viewport(), QPoint(0, 0)), reached->size());
    EXPECT_TRUE(page->viewport()->rect().contains(inViewport))
        << inViewport.y() << " outside 0.." << page->viewport()->height();
  }
}

// Each link shows where the keys are, and Enter follows the link the keys
// are on, as a click does, without moving on through the document.
TEST(FormDocKeyboard, EnterFollowsTheSelectedLinkOfANote) {
  MessageBoxRecorder boxes;
  Player player;
  QStringList opened;
  DesktopOpen::ScopedUrlOpener opener([&](const QUrl& url) {
    opened << url.toString();
    return true;
  });
  auto form = openShown("keyboard.xml", &player);
  child<QLineEdit>(form.get(), "NOME")->setText(str("Maria"));
  struct Stop {
    const char* label;
    int tabs;  // from the e-mail field
    const char* url;
  };
  const Stop stops[] = {
      {"LBN_PRIVACY", 1, "https://www.example.it/privacy"},
      {"LBN_RIFERIMENTO", 3, "https://www.example.it/guida"},
      {"LBN_RIFERIMENTO", 4, "http://www.example.it/modulo"},
  };
  for (const Stop& s : stops) {
    SCOPED_TRACE(s.url);
    child<QWidget>(form.get(), "EMAIL")->setFocus(Qt::TabFocusReason);
    settle();
    for (int i = 0; i < s.tabs; ++i) pressOnFocus(Qt::Key_Tab);
    auto* label = child<QLabel>(form.get(), s.label);
    ASSERT_EQ(QApplication::focusWidget(), label) << where();
    EXPECT_TRUE(testsupport::showsItsFocusNow(label));
    opened.clear();
    pressOnFocus(Qt::Key_Return);
    EXPECT_EQ(opened, QStringList{str(s.url)});
    EXPECT_EQ(QApplication::focusWidget(), label);
    EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 0);
    EXPECT_TRUE(form->isVisible());
  }
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// The page's keyboard goes to its first field, never to a link above it.
TEST(FormDocKeyboard, APageOpensInItsFirstFieldNotOnALink) {
  MessageBoxRecorder boxes;
  guiApp();
  TDocField field(nullptr, str("DF"), str("PRIVACY"), str("CHK"));
  field.SetFieldLabel(str("Ho letto l'informativa"));
  field.SetNote(str("Leggere l'informativa."));
  field.SetFieldLinkAddr(str("https://www.example.it/privacy"));
  field.SetFieldLinkDescr(str("Informativa"));
  TdlgFormDoc form;
  form.CreateFormQuestionnaire(str("Domande"));
  form.AddSection(str("Default"));
  form.AddFieldDef(&field);
  ASSERT_TRUE(form.RenderControls(false, 0, 1));
  form.show();
  form.activateWindow();
  QApplication::setActiveWindow(&form);
  settle();
  EXPECT_EQ(where(), "PRIVACY");
  pressOnFocus(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(where(), "LBN_PRIVACY [Informativa]");
}

// ---- a wrong entry

// A date that does not exist is told when the keyboard leaves it, however it
// leaves, when Enter is pressed in it and when "Indietro" would take its
// page away; once the warning is read the keyboard is in the date with the
// text as typed, so the user corrects it there.
TEST(FormDocKeyboard, AfterAWrongDateTheKeyboardIsBackInTheDate) {
  struct Case {
    const char* how;
    const char* date;  // the date field, on the page shown
    std::function<void(TdlgFormDoc*)> act;
    int page;  // shown after the warning
  };
  const Case cases[] = {
      {"Tab", "DATA", [](TdlgFormDoc*) { pressOnFocus(Qt::Key_Tab); }, 0},
      {"Shift+Tab", "DATA", [](TdlgFormDoc*) { pressOnFocus(Qt::Key_Backtab, Qt::ShiftModifier); }, 0},
      {"a click in another field", "DATA",
       [](TdlgFormDoc* f) {
         child<QWidget>(f, "NOME")->setFocus(Qt::MouseFocusReason);
         settle();
       },
       0},
      // Not "Continua" as well: one message, about the date.
      {"Enter", "DATA", [](TdlgFormDoc*) { pressOnFocus(Qt::Key_Return); }, 0},
      // As with the mouse or Alt+I: the keyboard stays in the date.
      {"Indietro", "SCADENZA", [](TdlgFormDoc* f) { child<QPushButton>(f, "bPrev")->click(); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    MessageBoxRecorder boxes;
    Player player;
    auto form = openShown("keyboard.xml", &player);
    child<QLineEdit>(form.get(), "NOME")->setText(str("Maria"));
    if (c.page == 1) child<QPushButton>(form.get(), "bNext")->click();
    ASSERT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), c.page);
    auto* date = child<QLineEdit>(form.get(), c.date);
    date->setFocus(Qt::TabFocusReason);
    settle();
    fieldtest::typeText(date, str("31/02/2027"));
    c.act(form.get());
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text,
              str("La data \"31/02/2027\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa."));
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == date; })) << where();
    EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), c.page);
    EXPECT_EQ(date->text(), str("31/02/2027"));
    EXPECT_TRUE(showsTheFieldBeingFilled(date));
    // Corrected, it is left as any field is.
    date->clear();
    fieldtest::typeText(date, str("28/02/2027"));
    c.act(form.get());
    EXPECT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(date->text(), str("28/02/2027"));
  }
}

// "Continua" that finds problems tells them and puts the keyboard in a
// field to correct: the one it is in when that is flagged, else the first
// flagged on the page shown, else the first on the page that has one.
TEST(FormDocKeyboard, ContinuaWithProblemsPutsTheKeyboardInTheFirstFieldToCorrect) {
  struct Case {
    const char* name;
    std::function<void(TdlgFormDoc*)> act;
    const char* focusAfter;
    int pageAfter;
  };
  const Case cases[] = {
      {"a wrong tax code, Enter on Continua",
       [](TdlgFormDoc* f) {
         child<QLineEdit>(f, "NOME")->setText(str("Maria"));
         auto* code = child<QLineEdit>(f, "CODICE");
         code->setFocus(Qt::TabFocusReason);
         fieldtest::typeText(code, str("RSSMRA80A41H501X"));
         auto* next = child<QPushButton>(f, "bNext");
         next->setFocus(Qt::TabFocusReason);
         press(next, Qt::Key_Return);
       },
       "CODICE", 0},
      {"a required name left empty, Enter in the amount",
       [](TdlgFormDoc* f) {
         auto* amount = child<QWidget>(f, "IMPORTO");
         amount->setFocus(Qt::TabFocusReason);
         press(amount, Qt::Key_Return);
       },
       "NOME", 0},
      {"a wrong date where the keyboard is, the name empty too, Continua clicked",
       [](TdlgFormDoc* f) {
         auto* date = child<QLineEdit>(f, "DATA");
         date->setFocus(Qt::TabFocusReason);
         fieldtest::typeText(date, str("30/02/2027"));
         child<QPushButton>(f, "bNext")->click();
       },
       "DATA", 0},
      {"the name emptied, Enter on the last page",
       [](TdlgFormDoc* f) {
         auto* nome = child<QLineEdit>(f, "NOME");
         nome->setText(str("Maria"));
         child<QPushButton>(f, "bNext")->click();
         ASSERT_EQ(child<QStackedWidget>(f, "pager")->currentIndex(), 1);
         nome->clear();
         auto* other = child<QWidget>(f, "ALTRO");
         other->setFocus(Qt::TabFocusReason);
         press(other, Qt::Key_Return);
       },
       "NOME", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    Player player;
    auto form = openShown("keyboard.xml", &player);
    c.act(form.get());
    settle();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes().back().text, kProblems);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), c.pageAfter);
    EXPECT_TRUE(waitFor([&] { return where() == c.focusAfter; })) << where();
    EXPECT_TRUE(showsTheFieldBeingFilled(QApplication::focusWidget()));
  }
}

// ---- "Esci"

namespace {

// Each field of changes.xml as the player has stored it; the form shows
// some of them in its own way (capitals, two-digit days), which is no
// change of the user's.
StoredValues storedChanges() {
  return {{str("NOME"), str("Maria")},
          {str("IMPORTO"), str("12,5")},
          {str("DATA"), str("01/04/2027")},
          {str("TIPO"), str("D")},
          {str("URGENTE"), str("S")},
          {str("NOTE"), str("riga uno\r\nriga due")},
          {str("CODICE"), str("rssmra80a41h501y")},
          {str("SPESE"), str("<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\"><ROWDATA>"
                             "<COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Carta</COL>"
                             "<COL ColFieldName=\"COSTO\" ColFieldType=\"NUM\">12,50</COL></ROWDATA></FieldValue>")}};
}

// Typed after what the field holds.
void typeIn(TdlgFormDoc* form, const char* name, const QString& text) {
  QWidget* w = child<QWidget>(form, name);
  w->setFocus(Qt::TabFocusReason);
  settle();
  press(w, Qt::Key_End);
  fieldtest::typeText(w, text);
  settle();
}

void backspaces(int count) {
  for (int i = 0; i < count; ++i) pressOnFocus(Qt::Key_Backspace);
}

}  // namespace

// Leaving with "Esci" asks "Vuoi salvare le modifiche apportate?" exactly
// when a value would be stored other than the one shown at the start. A
// value typed and typed back is the value shown: there is nothing to save,
// and leaving keeps the stored document as it was (result 2, as "No").
TEST(FormDocKeyboard, EsciAsksOnlyWhenSomethingWasChanged) {
  struct Case {
    const char* name;
    std::function<void(TdlgFormDoc*)> act;
    bool asks;
    // Saving is refused: a date that does not read would be stored empty,
    // over the stored one.
    bool wrongDate = false;
  };
  const Case cases[] = {
      {"nothing touched", [](TdlgFormDoc*) {}, false},
      {"Tab through every field",
       [](TdlgFormDoc* f) {
         child<QWidget>(f, "NOME")->setFocus(Qt::TabFocusReason);
         settle();
         for (int i = 0; i < 14; ++i) pressOnFocus(Qt::Key_Tab);
       },
       false},
      {"to the second page and back",
       [](TdlgFormDoc* f) {
         child<QPushButton>(f, "bNext")->click();
         child<QPushButton>(f, "bPrev")->click();
       },
       false},
      {"a name typed", [](TdlgFormDoc* f) { typeIn(f, "NOME", str("na")); }, true},
      {"a name typed and typed back",
       [](TdlgFormDoc* f) {
         typeIn(f, "NOME", str("na"));
         backspaces(2);
       },
       false},
      {"an amount typed", [](TdlgFormDoc* f) { typeIn(f, "IMPORTO", str("1")); }, true},
      // 12,50 is the amount shown.
      {"a zero after the decimals", [](TdlgFormDoc* f) { typeIn(f, "IMPORTO", str("0")); }, false},
      // Kept as typed but no date: the user's work all the same.
      {"a wrong date",
       [](TdlgFormDoc* f) {
         child<QLineEdit>(f, "DATA")->clear();
         typeIn(f, "DATA", str("31/02/2027"));
       },
       true, true},
      {"another date",
       [](TdlgFormDoc* f) {
         child<QLineEdit>(f, "DATA")->clear();
         typeIn(f, "DATA", str("02/04/2027"));
       },
       true},
      {"the same date typed again",
       [](TdlgFormDoc* f) {
         child<QLineEdit>(f, "DATA")->clear();
         typeIn(f, "DATA", str("01/04/2027"));
       },
       false},
      {"another choice", [](TdlgFormDoc* f) { child<QComboBox>(f, "TIPO")->setCurrentIndex(0); }, true},
      {"the box unchecked", [](TdlgFormDoc* f) { child<QCheckBox>(f, "URGENTE")->click(); }, true},
      {"the box unchecked and checked again",
       [](TdlgFormDoc* f) {
         child<QCheckBox>(f, "URGENTE")->click();
         child<QCheckBox>(f, "URGENTE")->click();
       },
       false},
      {"a line of notes typed", [](TdlgFormDoc* f) { typeIn(f, "NOTE", str("x")); }, true},
      {"another tax code",
       [](TdlgFormDoc* f) {
         child<QLineEdit>(f, "CODICE")->clear();
         typeIn(f, "CODICE", str("RSSMRA80A41H501X"));
       },
       true},
      {"a row added", [](TdlgFormDoc* f) { child<QPushButton>(f, "btnAppend")->click(); }, true},
      {"a cell still being typed in",
       [](TdlgFormDoc* f) {
         auto* grid = child<QTableView>(f, "SPESE");
         grid->setFocus(Qt::TabFocusReason);
         grid->setCurrentIndex(grid->model()->index(0, 0));
         grid->edit(grid->currentIndex());
         settle();
         QWidget* editor = QApplication::focusWidget();
         ASSERT_NE(editor, grid);
         ASSERT_TRUE(grid->isAncestorOf(editor));
         press(editor, Qt::Key_End);
         fieldtest::typeText(editor, str(" e penne"));
       },
       true},
      {"a statement ticked",
       [](TdlgFormDoc* f) { child<TVoCheckList>(f, "ALLEG")->Item(0)->findChild<QCheckBox*>()->click(); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    boxes.answer(MsgButton::Yes);
    Player player;
    auto form = openShown("changes.xml", &player, storedChanges());
    ASSERT_EQ(child<QLineEdit>(form.get(), "CODICE")->text(), str("RSSMRA80A41H501Y"));
    ASSERT_EQ(child<QLineEdit>(form.get(), "DATA")->text(), str("01/04/2027"));
    c.act(form.get());
    settle();
    boxes.clear();
    // With the mouse: the keyboard stays where it was.
    child<QPushButton>(form.get(), "bClose")->click();
    settle();
    if (c.wrongDate) {
      // Yes is answered with the date to correct, the keyboard in it and
      // the text as typed; No then leaves without saving.
      ASSERT_EQ(boxes.boxes().size(), 2);
      EXPECT_EQ(boxes.boxes()[0].text, str("Vuoi salvare le modifiche apportate?"));
      EXPECT_EQ(boxes.boxes()[1].text,
                str("La data \"31/02/2027\" non \u00E8 valida.\rScrivere una data esistente nella forma gg/mm/aaaa."));
      EXPECT_TRUE(form->isVisible());
      EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(form.get(), "DATA"));
      EXPECT_EQ(child<QLineEdit>(form.get(), "DATA")->text(), str("31/02/2027"));
      boxes.clear();
      boxes.answer(MsgButton::No);
      child<QPushButton>(form.get(), "bClose")->click();
      settle();
      ASSERT_EQ(boxes.boxes().size(), 1);
      EXPECT_EQ(form->result(), 2);
    } else if (c.asks) {
      ASSERT_EQ(boxes.boxes().size(), 1);
      EXPECT_EQ(boxes.boxes()[0].text, str("Vuoi salvare le modifiche apportate?"));
      EXPECT_EQ(form->result(), 8);
    } else {
      EXPECT_TRUE(boxes.boxes().isEmpty());
      EXPECT_EQ(form->result(), 2);
    }
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->DocStatus(), dsDraft);
  }
}

// Kept after the question, the change is what the player stores: the cell
// that was being typed in, too.
TEST(FormDocKeyboard, ACellBeingTypedInIsKeptWithEsci) {
  MessageBoxRecorder boxes;
  boxes.answer(MsgButton::Yes);
  Player player;
  auto form = openShown("changes.xml", &player, storedChanges());
  auto* grid = child<QTableView>(form.get(), "SPESE");
  grid->setFocus(Qt::TabFocusReason);
  grid->setCurrentIndex(grid->model()->index(0, 0));
  grid->edit(grid->currentIndex());
  settle();
  pressOnFocus(Qt::Key_End);
  fieldtest::typeText(QApplication::focusWidget(), str(" e penne"));
  child<QPushButton>(form.get(), "bClose")->click();
  settle();
  ASSERT_EQ(form->result(), 8);
  QString saved;
  form->SetOnSaveFormFieldValue([&](GuidedFormField* field, const QString& name, Variant&) {
    if (name != QLatin1String("SPESE")) return;
    QDomDocument doc;
    QDomElement node = doc.createElement(str("FieldValue"));
    doc.appendChild(node);
    field->GetValue(node);
    saved = doc.toString(-1);
  });
  form->SaveFormFieldControlValueToFieldValueList(true);
  EXPECT_TRUE(saved.contains(str(">Carta e penne</COL>"))) << saved.toStdString();
}
