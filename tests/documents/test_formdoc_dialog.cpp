// The guided form on a virtual display: widgets found by name, buttons
// clicked, message boxes recorded.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QWheelEvent>
#include <memory>

#include "support/GuiApp.h"
#include "documents/uDocField.h"
#include "documents/ui/dFormDoc.h"
#include "documents/ui/VoCheckList.h"
#include "documents/ui/uFormDocField.h"
#include "platform/Base64.h"
#include "support/FocusMark.h"
#include "support/MessageBoxRecorder.h"

namespace {

using testsupport::guiApp;

// Runs five rounds of pending events, each capped at 10 ms. This gives posted events, queued slots
// and zero-delay timers started by show or click a chance to run before the test reads state.
void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The path is built under the data directory that QORP_TEST_DATA supplies at build time.
QString fixture(const char* name) {
  return QStringLiteral(QORP_TEST_DATA "/documents/formdoc/") + QString::fromUtf8(name);
}

// UTF-8 decoding keeps accented Italian literals intact.
QString str(const char* s) { return QString::fromUtf8(s); }

// The caption a user reads on a button: its text without the "&" that
// marks the mnemonic.
QString caption(const QPushButton* b) { return QString(b->text()).remove(u'&'); }

// The player has no global registry, and its edit mode can be switched per test;
// CheckListClicksCountOnlyInEditMode relies on that switch.
class Player : public GuidedFormPlayer {
 public:
  TVarRegistry* GetGlobalRegistry() const override { return nullptr; }
  bool GetEditMode() const override { return editMode; }
  bool editMode = true;
};

// Calls are counted so tests can see the dialog toggle and close the attachments window.
// AttachCount decides whether the attachments button shows and what its badge reads.
class Attachments : public TFormDocAttachments {
 public:
  int AttachCount() override { return count; }
  void ToggleAttach() override { ++toggles; }
  void CloseAttach() override { ++closes; }
  int count = 0;
  int toggles = 0;
  int closes = 0;
};

// The player's calling order for a document.
std::unique_ptr<TdlgFormDoc> openDoc(const char* file, Player* player, int iterId = 7) {
  // Field definitions must be loaded and rendered before the IF-block expressions are loaded and
  // evaluated by doTreeExpr. RefreshControls comes last so the controls reflect that evaluation.
  // iterId defaults to 7, the owner id the host factory test hands back.
  guiApp();
  auto form = std::make_unique<TdlgFormDoc>();
  form->CreateFormDoc(str("Domanda <b>di</b> prova"), str("Sottotitolo"), nullptr, player, false, iterId);
  EXPECT_TRUE(form->LoadFieldDefsFromXMLFile(fixture(file)));
  EXPECT_TRUE(form->RenderControls(false, 1, 0));
  form->LoadExprFromXMLFile(fixture(file));
  form->doTreeExpr();
  form->RefreshControls();
  return form;
}

template <class T>
T* child(QWidget* w, const char* name) {
  // Matches any descendant by object name; the result is null if none is found or the type
  // differs, so callers assert before using it.
  return w->findChild<T*>(QString::fromUtf8(name));
}

void leave(QWidget* input) {
  // Only a focus-out event is sent, without moving real focus; that event is what re-runs the IF
  // blocks for the field.
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(input, &out);
}

// The form made the active window, so that the keyboard's focus moves in
// it as a user sees it move.
void makeActive(TdlgFormDoc* form) {
  // Both calls are made so that QApplication::focusWidget, which reports the active window's
  // focus, tracks this form.
  form->activateWindow();
  QApplication::setActiveWindow(form);
  settle();
}

// The keyboard moved to `target` as the Tab key moves it.
void focusOn(QWidget* target) {
  // TabFocusReason makes the move look like keyboard navigation to the widgets that react to it.
  target->setFocus(Qt::TabFocusReason);
  settle();
}

// A key pressed on `target`, and what it starts left to finish.
void press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  // Only a press is sent, no release; the settle afterwards lets any deferred handling finish.
  QKeyEvent event(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(target, &event);
  settle();
}

// This text is shown whenever continuing finds problems; the dialog separates its lines with \r.
const QString kProblems = QStringLiteral(
    "Sono state rilevate alcune segnalazioni.\rPer posizionarsi sul campo che ha provocato la segnalazione "
    "selezionare nel riquadro in basso la relativa segnalazione.");

}  // namespace

// Object names are what tests and tools use to find widgets, so each one checked here must exist.
TEST(FormDocDialog, WidgetsHaveStableNames) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("ifblocks.xml", &player);
  form->show();
  settle();
  for (const char* name : {"bNext", "bClose", "bPrev", "bPreview", "bCheck"})
    EXPECT_NE(child<QPushButton>(form.get(), name), nullptr) << name;
  for (const char* name : {"PNL_TIPO", "LBN_TIPO", "LB_TIPO", "TIPO", "PNL_DITTA"})
    EXPECT_NE(child<QWidget>(form.get(), name), nullptr) << name;
  auto* title = child<QLabel>(form.get(), "lbTitle");
  ASSERT_NE(title, nullptr);
  // Shown as it is, never as markup.
  EXPECT_EQ(title->textFormat(), Qt::PlainText);
  EXPECT_EQ(title->text(), str("Domanda <b>di</b> prova"));
  EXPECT_TRUE(child<QLabel>(form.get(), "lbSubTitle")->isVisible());
  EXPECT_EQ(caption(child<QPushButton>(form.get(), "bNext")), str("Continua"));
  EXPECT_EQ(caption(child<QPushButton>(form.get(), "bClose")), str("Esci"));
  EXPECT_EQ(caption(child<QPushButton>(form.get(), "bPrev")), str("Indietro"));
  EXPECT_FALSE(child<QPushButton>(form.get(), "bPrev")->isEnabled());
  EXPECT_FALSE(child<QPushButton>(form.get(), "bCheck")->isVisible());
  // One page and one step per section.
  EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->count(), 3);
  auto* step2 = child<QLabel>(form.get(), "step_2");
  ASSERT_NE(step2, nullptr);
  // A step label reads "Passo n/total", a newline, then the section name.
  EXPECT_EQ(step2->text(), str("Passo 2/3\nImpresa"));
  // The window fills the screen's available area.
  EXPECT_EQ(form->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
}

// DITTA starts disabled and becomes enabled once TIPO holds "S" and focus leaves TIPO, while
// NESTED stays disabled. Clearing TIPO and leaving it disables DITTA again.
TEST(FormDocDialog, LeavingAGoverningFieldReRunsTheIfBlocks) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("ifblocks.xml", &player);
  form->show();
  settle();
  TFormDocField* ditta = form->FindFormFieldByName(str("DITTA"));
  ASSERT_NE(ditta, nullptr);
  EXPECT_FALSE(ditta->GetEnable());
  auto* tipo = child<QLineEdit>(form.get(), "TIPO");
  ASSERT_NE(tipo, nullptr);
  tipo->setText(str("S"));
  // Typing alone changes nothing; leaving the field does.
  EXPECT_FALSE(ditta->GetEnable());
  leave(tipo);
  EXPECT_TRUE(ditta->GetEnable());
  EXPECT_FALSE(form->FindFormFieldByName(str("NESTED"))->GetEnable());
  tipo->setText(QString());
  leave(tipo);
  EXPECT_FALSE(ditta->GetEnable());
}

// In firstempty.xml the first section has no enabled field. After showing, the event loop produces
// one information box naming the section, moves the pager to page 1 and enables Indietro.
TEST(FormDocDialog, AnEmptyFirstSectionIsToldAfterShowing) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("firstempty.xml", &player);
  EXPECT_FALSE(form->SectionHasFieldsEnabled(0));
  form->show();
  // Not while the form is being shown: once it is on the screen.
  EXPECT_TRUE(boxes.boxes().isEmpty());
  settle();
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text,
            str("Le informazioni necessarie per la sezione \r\r\"Passo 1/2 - Introduzione\"\r\rsono state già "
                "precedentemente fornite dall'utente, la invitiamo pertanto a proseguire cliccando il tasto <OK>."));
  EXPECT_EQ(boxes.boxes()[0].caption, str("Informazioni"));
  EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 1);
  EXPECT_TRUE(child<QPushButton>(form.get(), "bPrev")->isEnabled());
}

// steps.xml has three sections. Continua skips section 2 because B is hidden. The next Continua,
// on the last page with the required C empty, keeps the form open and fills the report.
TEST(FormDocDialog, ReportOfARequiredEmptyFieldLeadsToIt) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("steps.xml", &player);
  form->show();
  settle();
  auto* next = child<QPushButton>(form.get(), "bNext");
  auto* pager = child<QStackedWidget>(form.get(), "pager");
  // B is hidden: the second section is skipped with its message.
  next->click();
  ASSERT_EQ(pager->currentIndex(), 2);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_TRUE(boxes.boxes()[0].text.contains(str("\"Passo 2/3 - Secondo\"")));
  boxes.clear();

  next->click();
  EXPECT_TRUE(form->isVisible());
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, kProblems);
  EXPECT_TRUE(child<QTabWidget>(form.get(), "pnlReport")->isVisible());
  EXPECT_EQ(child<QTabWidget>(form.get(), "pnlReport")->tabText(0), str("SEGNALAZIONI"));
  auto* tree = child<QTreeWidget>(form.get(), "tvReport");
  // Every section is checked on the last step; only the current one and
  // those with problems have a root.
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* root = tree->topLevelItem(0);
  EXPECT_EQ(root->text(0), str("Passo 3/3: Terzo"));
  ASSERT_EQ(root->childCount(), 1);
  EXPECT_EQ(root->child(0)->text(0), str("[Segnalazione] Campo C: Campo obbligatorio non compilato"));
  EXPECT_TRUE(root->isExpanded());

  // A click on the line shows the field's page and focuses its input.
  child<QPushButton>(form.get(), "bPrev")->click();
  EXPECT_EQ(pager->currentIndex(), 0);
  child<QTabWidget>(form.get(), "pnlReport")->setVisible(true);
  makeActive(form.get());
  // Emitting itemClicked directly acts as a user click on the report line.
  emit tree->itemClicked(root->child(0), 0);
  settle();
  EXPECT_EQ(pager->currentIndex(), 2);
  EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(form.get(), "C"));

  // Filled in, the last "Continua" completes the document.
  boxes.clear();
  child<QLineEdit>(form.get(), "C")->setText(str("valore"));
  next->click();
  EXPECT_TRUE(boxes.boxes().isEmpty());
  // A completed document closes with result 1 and status dsComplete.
  EXPECT_EQ(form->result(), 1);
  EXPECT_EQ(form->DocStatus(), dsComplete);
  EXPECT_FALSE(form->isVisible());
}

// The answers to the save question map to results: Yes closes with 8, No closes with 2, and Cancel
// keeps the form on its first page. The status stays dsDraft in all three cases.
TEST(FormDocDialog, EsciWithYesNoAndCancel) {
  struct Case {
    MsgButton answer;
    int result;
    bool stays;
  };
  Player player;
  for (const Case& c : {Case{MsgButton::Yes, 8, false}, Case{MsgButton::No, 2, false},
                        Case{MsgButton::Cancel, 0, true}}) {
    MessageBoxRecorder boxes;
    boxes.answer(c.answer);
    auto form = openDoc("steps.xml", &player);
    form->show();
    settle();
    // Something to save (without a change "Esci" leaves at once).
    child<QLineEdit>(form.get(), "A")->setText(str("valore"));
    child<QPushButton>(form.get(), "bClose")->click();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, str("Vuoi salvare le modifiche apportate?"));
    EXPECT_EQ(form->isVisible(), c.stays);
    if (!c.stays) {
      EXPECT_EQ(form->result(), c.result);
    }
    EXPECT_EQ(form->DocStatus(), dsDraft);
    if (c.stays) {
      EXPECT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 0);
    }
  }
}

// The questionnaire's field is built in code, not loaded from XML. Its close button reads Annulla
// and closes with result 2 without asking. It has no step bar, no Indietro and no attachments
// button.
TEST(FormDocDialog, QuestionnaireCancelsWithoutAsking) {
  MessageBoxRecorder boxes;
  guiApp();
  auto form = std::make_unique<TdlgFormDoc>();
  form->CreateFormQuestionnaire(str("Domande"));
  TDocField field(nullptr, str("DF"), str("CONDIZIONE"), str("TXT"));
  form->AddSection(str("Default"));
  form->AddFieldDef(&field);
  ASSERT_TRUE(form->RenderControls(false, 0, 1));
  EXPECT_EQ(form->FormFieldControlCount(), 1);
  form->show();
  settle();
  auto* close = child<QPushButton>(form.get(), "bClose");
  EXPECT_EQ(caption(close), str("Annulla"));
  EXPECT_FALSE(child<QWidget>(form.get(), "stepBar")->isVisible());
  EXPECT_FALSE(child<QPushButton>(form.get(), "bPrev")->isVisible());
  EXPECT_FALSE(child<QPushButton>(form.get(), "bPreview")->isVisible());
  close->click();
  EXPECT_TRUE(boxes.boxes().isEmpty());
  EXPECT_EQ(form->result(), 2);
}

// The questionnaire opens with the keyboard in its first field, a combo
// box, and shows it there before any key is pressed.
TEST(FormDocDialog, TheQuestionnaireShowsWhereTheKeyboardIs) {
  MessageBoxRecorder boxes;
  guiApp();
  QDomDocument doc;
  QFile file(fixture("steps.xml"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  ASSERT_TRUE(doc.setContent(file.readAll()));
  // TIPO's definition is read by hand from steps.xml, and the test requires its type to be CB
  // before building a one-field questionnaire.
  TDocField combo(nullptr, str("DF"), QString(), QString());
  for (QDomElement f = doc.documentElement().firstChildElement(str("Fields")).firstChildElement(str("Field"));
       !f.isNull(); f = f.nextSiblingElement(str("Field")))
    if (f.firstChildElement(str("Name")).text() == str("TIPO")) combo.LoadFromXNode(f);
  ASSERT_EQ(combo.FieldType(), str("CB"));
  auto form = std::make_unique<TdlgFormDoc>();
  form->CreateFormQuestionnaire(str("Per proseguire con la procedure guidata, è necessario compilare i seguenti campi:"));
  form->AddSection(str("Default"));
  form->AddFieldDef(&combo);
  ASSERT_TRUE(form->RenderControls(false, 0, 1));
  form->show();
  makeActive(form.get());
  auto* input = child<QComboBox>(form.get(), "TIPO");
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(QApplication::focusWidget(), input);
  // The check is that focus is drawn on the combo before any key is pressed, not only held by it.
  EXPECT_TRUE(testsupport::showsItsFocusNow(input));

}

// SI and NO act as a group: checking one unchecks the other.
TEST(FormDocDialog, CheckBoxGroupActsLikeRadioButtons) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("steps.xml", &player);
  form->show();
  settle();
  auto* si = child<QCheckBox>(form.get(), "SI");
  auto* no = child<QCheckBox>(form.get(), "NO");
  ASSERT_NE(si, nullptr);
  ASSERT_NE(no, nullptr);
  si->click();
  EXPECT_TRUE(si->isChecked());
  no->click();
  EXPECT_TRUE(no->isChecked());
  EXPECT_FALSE(si->isChecked());
}

TEST(FormDocDialog, TheWheelNeverChangesAComboBox) {
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("steps.xml", &player);
  form->show();
  settle();
  auto* combo = child<QComboBox>(form.get(), "TIPO");
  ASSERT_NE(combo, nullptr);
  ASSERT_GE(combo->count(), 2);
  combo->setCurrentIndex(0);
  const QPointF at(5, 5);
  // A delta of -120 is one wheel notch downward; the index must stay at 0.
  QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(combo, &wheel);
  EXPECT_EQ(combo->currentIndex(), 0);
}

// A count of 3 shows the button with badge "3", and every click toggles. Destroying the form
// closes the attachments window once. A count of 0 hides the button. The global is reset to null
// so later tests have no attachments object.
TEST(FormDocDialog, AttachmentsButton) {
  MessageBoxRecorder boxes;
  Player player;
  Attachments att;
  SetFormDocAttachments(&att);
  {
    att.count = 3;
    auto form = openDoc("steps.xml", &player);
    form->show();
    settle();
    auto* preview = child<QPushButton>(form.get(), "bPreview");
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(caption(preview), str("Allegati"));
    EXPECT_EQ(child<QLabel>(form.get(), "lbAttachBadge")->text(), str("3"));
    preview->click();
    preview->click();
    EXPECT_EQ(att.toggles, 2);
    // From the keyboard: Shift+Tab from "Esci" reaches it ("Indietro",
    // between them, is disabled on the first page), and Enter presses it.
    makeActive(form.get());
    auto* close = child<QPushButton>(form.get(), "bClose");
    focusOn(close);
    press(close, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), preview);
    press(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(att.toggles, 3);
  }
  // Closing the form closes the window.
  EXPECT_EQ(att.closes, 1);
  {
    att.count = 0;
    auto form = openDoc("steps.xml", &player);
    form->show();
    settle();
    EXPECT_FALSE(child<QPushButton>(form.get(), "bPreview")->isVisible());
  }
  SetFormDocAttachments(nullptr);
}

// The load callback is called once per field, in definition order. It answers only for A, with
// value "mostra", owner 7 and done set. The save callback writes name=value, or "-" for a disabled
// field. No "-" appears, so all six fields are enabled at save time, and the unchecked SI and NO
// save as N.
TEST(FormDocDialog, TheHostFactoryDrivesAWholeDocument) {
  MessageBoxRecorder boxes;
  guiApp();
  Player player;
  std::unique_ptr<GuidedFormHost> host = FormDocHostFactory()();
  host->CreateFormDoc(str("Titolo"), QString(), nullptr, &player, false, 7);
  QStringList asked;
  host->SetOnLoadFormFieldValue([&](TDocField*, const QString& name, Variant& value, int& owner, bool& done) {
    asked << name;
    if (name == QLatin1String("A")) {
      value = Variant(str("mostra"));
      owner = 7;
      done = true;
    }
  });
  QStringList saved;
  host->SetOnSaveFormFieldValue([&](GuidedFormField* field, const QString& name, Variant& value) {
    saved << name + QLatin1Char('=') + (field->GetEnable() ? value.toString() : str("-"));
  });
  ASSERT_TRUE(host->LoadFieldDefsFromXMLFile(fixture("steps.xml")));
  ASSERT_TRUE(host->RenderControls(false, 1, 0));
  host->LoadExprFromXMLFile(fixture("steps.xml"));
  host->doTreeExpr();
  host->RefreshControls();
  EXPECT_EQ(asked, (QStringList{str("A"), str("B"), str("C"), str("SI"), str("NO"), str("TIPO")}));
  EXPECT_EQ(host->FormFieldControlCount(), 6);
  EXPECT_EQ(host->SectionCount(), 3);
  // A holds "mostra": the block shows B.
  EXPECT_TRUE(host->SectionHasFieldsEnabled(1));
  host->SaveFormFieldControlValueToFieldValueList(true);
  EXPECT_EQ(saved, (QStringList{str("A=mostra"), str("B="), str("C="), str("SI=N"), str("NO=N"), str("TIPO=")}));
}

// On a malformed file the load returns false and the model keeps a non-empty error text.
TEST(FormDocDialog, AMalformedDefinitionIsALoadError) {
  guiApp();
  TdlgFormDoc form;
  form.CreateFormDoc(str("Titolo"), QString(), nullptr, nullptr, false, 1);
  EXPECT_FALSE(form.LoadFieldDefsFromXMLFile(fixture("broken.xml")));
  EXPECT_FALSE(form.Model()->LoadError().isEmpty());
}

TEST(FormDocDialog, ThreeHundredFieldsInTenSectionsOpenQuickly) {
  guiApp();
  // Mixed types; the first field of each section governs an IF block over
  // the next four.
  static const char* types[] = {"TXT", "NUM", "DT", "CHK", "CB", "TXTA", "DTT", "CF"};
  QString fields;
  QString blocks;
  // Field i goes in section i/30, and every thirtieth field is TXT. For example, i=31 has type
  // types[31%8], which is "NUM", and falls in section 1. i=30 governs a block "F30 = 'S'" over F31
  // to F34. Both each expression and the whole IFBLOCKS text are passed through EncodeString.
  for (int i = 0; i < 300; ++i) {
    const QString type = QString::fromLatin1(i % 30 == 0 ? "TXT" : types[i % 8]);
    fields += QStringLiteral("<Field Type=\"%1\"><Name>F%2</Name><Label>Campo %2</Label><Section>Sezione %3</Section>"
                             "</Field>")
                  .arg(type)
                  .arg(i)
                  .arg(i / 30);
    if (i % 30 == 0) {
      blocks += QStringLiteral("<B NodeType=\"E\" Name=\"B\" Expression=\"%1\">")
                    .arg(EncodeString(QStringLiteral("F%1 = 'S'").arg(i)));
      for (int k = 1; k <= 4; ++k) blocks += QStringLiteral("<F NodeType=\"F\" Name=\"F%1\"/>").arg(i + k);
      blocks += QStringLiteral("</B>");
    }
  }
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("grande.xml"));
  QFile out(file);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write((QStringLiteral("<Doc><DocTitolo>Grande</DocTitolo><Fields>") + fields +
             QStringLiteral("</Fields><FieldsIfCond>") + EncodeString(QStringLiteral("<IFBLOCKS>") + blocks +
                                                                      QStringLiteral("</IFBLOCKS>")) +
             QStringLiteral("</FieldsIfCond></Doc>"))
                .toUtf8());
  out.close();

  QElapsedTimer t;
  t.start();
  TdlgFormDoc form;
  form.CreateFormDoc(str("Grande"), QString(), nullptr, nullptr, false, 1);
  ASSERT_TRUE(form.LoadFieldDefsFromXMLFile(file));
  ASSERT_TRUE(form.RenderControls(false, 1, 0));
  form.LoadExprFromXMLFile(file);
  form.doTreeExpr();
  form.RefreshControls();
  EXPECT_LT(t.elapsed(), 5000);  // the real figure is measured in bench/formdoc
  EXPECT_EQ(form.FormFieldControlCount(), 300);
  EXPECT_EQ(form.SectionCount(), 10);
  // F1 to F4 are disabled because F0 is empty; F5 lies outside every block and stays enabled.
  EXPECT_FALSE(form.FindFormFieldByName(str("F1"))->GetEnable());
  EXPECT_TRUE(form.FindFormFieldByName(str("F5"))->GetEnable());
}

// A report line is reached with a click, or with Enter or Space on the
// line the keyboard is on: the page of its field is shown and the keyboard
// goes to the field.
TEST(FormDocDialog, AComboChoiceEnablingAnEarlierRequiredFieldIsReportedAndReached) {
  // REQ sits on page 0 and starts disabled. Choosing Si in the SWITCH combo on page 1 enables it
  // at once, with no focus-out needed. Continua then reports REQ under the root of section 1. Each
  // of the three ways of reaching the line shows page 0, keeps the report panel visible and
  // focuses REQ.
  enum class Reach { Click, Return, Space };
  for (const Reach reach : {Reach::Click, Reach::Return, Reach::Space}) {
    SCOPED_TRACE(int(reach));
    MessageBoxRecorder boxes;
    Player player;
    auto form = openDoc("decisions.xml", &player);
    form->show();
    settle();
    auto* pager = child<QStackedWidget>(form.get(), "pager");
    EXPECT_FALSE(form->FindFormFieldByName(str("REQ"))->GetEnable());
    child<QPushButton>(form.get(), "bNext")->click();
    ASSERT_EQ(pager->currentIndex(), 1);
    // A choice in the combo box re-runs the blocks at once.
    auto* combo = child<QComboBox>(form.get(), "SWITCH");
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(str("Si")));
    EXPECT_TRUE(form->FindFormFieldByName(str("REQ"))->GetEnable());

    boxes.clear();
    child<QPushButton>(form.get(), "bNext")->click();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->DocStatus(), dsDraft);
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, kProblems);
    auto* tree = child<QTreeWidget>(form.get(), "tvReport");
    ASSERT_GE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), str("Passo 1/2: Primo"));
    ASSERT_EQ(root->childCount(), 1);
    EXPECT_EQ(root->child(0)->text(0), str("[Segnalazione] Richiesto: Campo obbligatorio non compilato"));

    makeActive(form.get());
    if (reach == Reach::Click) {
      emit tree->itemClicked(root->child(0), 0);
    } else {
      tree->setFocus(Qt::TabFocusReason);
      tree->setCurrentItem(root->child(0));
      QKeyEvent key(QEvent::KeyPress, reach == Reach::Return ? Qt::Key_Return : Qt::Key_Space, Qt::NoModifier);
      QApplication::sendEvent(tree, &key);
    }
    settle();
    EXPECT_EQ(pager->currentIndex(), 0);
    EXPECT_TRUE(child<QTabWidget>(form.get(), "pnlReport")->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(form.get(), "REQ"));
    EXPECT_FALSE(child<QPushButton>(form.get(), "bNext")->property("Tag").toInt() == 1);
  }
}

// Clicking the first box of ALLEG enables NOTA only when the player reports edit mode.
TEST(FormDocDialog, CheckListClicksCountOnlyInEditMode) {
  MessageBoxRecorder boxes;
  for (bool editMode : {false, true}) {
    SCOPED_TRACE(editMode);
    Player player;
    player.editMode = editMode;
    auto form = openDoc("decisions.xml", &player);
    form->show();
    settle();
    auto* list = child<TVoCheckList>(form.get(), "ALLEG");
    ASSERT_NE(list, nullptr);
    ASSERT_GE(list->GetCount(), 1);
    EXPECT_FALSE(form->FindFormFieldByName(str("NOTA"))->GetEnable());
    QCheckBox* box = list->Item(0)->findChild<QCheckBox*>();
    ASSERT_NE(box, nullptr);
    box->click();
    settle();
    EXPECT_EQ(form->FindFormFieldByName(str("NOTA"))->GetEnable(), editMode);
  }
}

TEST(FormDocDialog, DebugModeChecksTheWholeForm) {
  MessageBoxRecorder boxes;
  guiApp();
  TdlgFormDoc form;
  form.CreateFormDoc(str("Prova"), QString(), nullptr, nullptr, true, 1);
  ASSERT_TRUE(form.LoadFieldDefsFromXMLFile(fixture("titlesection.xml")));
  ASSERT_TRUE(form.RenderControls(false, 0, 0));
  form.show();
  settle();
  EXPECT_EQ(child<QPushButton>(&form, "bPreview")->text(), str("Anteprima"));
  auto* check = child<QPushButton>(&form, "bCheck");
  ASSERT_TRUE(check->isVisible());
  check->click();
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, str("Controllo dei dati avvenuto con successo. \rNessun messaggio da segnalare."));
  EXPECT_EQ(boxes.boxes()[0].caption, str("Informazioni"));
}

// ---- the keyboard

// Each button that moves through the document, and the attachments
// button, has a mnemonic of its own, in the document and in the
// questionnaire.
TEST(FormDocDialog, ButtonsHaveMnemonicsOfTheirOwn) {
  // The forms are never shown. With attachments, Allegati takes Alt+A; in the questionnaire,
  // Annulla takes Alt+A instead.
  struct Button {
    const char* name;
    const char* caption;
    QKeySequence keys;
  };
  struct Case {
    bool questionnaire;
    int attachments;
    std::vector<Button> buttons;
  };
  const Case cases[] = {
      {false, 0,
       {{"bPrev", "Indietro", QKeySequence(Qt::ALT | Qt::Key_I)},
        {"bClose", "Esci", QKeySequence(Qt::ALT | Qt::Key_E)},
        {"bNext", "Continua", QKeySequence(Qt::ALT | Qt::Key_C)}}},
      {false, 2,
       {{"bPreview", "Allegati", QKeySequence(Qt::ALT | Qt::Key_A)},
        {"bPrev", "Indietro", QKeySequence(Qt::ALT | Qt::Key_I)},
        {"bClose", "Esci", QKeySequence(Qt::ALT | Qt::Key_E)},
        {"bNext", "Continua", QKeySequence(Qt::ALT | Qt::Key_C)}}},
      {true, 2,
       {{"bClose", "Annulla", QKeySequence(Qt::ALT | Qt::Key_A)},
        {"bNext", "Continua", QKeySequence(Qt::ALT | Qt::Key_C)}}},
  };
  Attachments att;
  SetFormDocAttachments(&att);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.questionnaire ? "questionnaire" : "document") + " with " +
                 std::to_string(c.attachments) + " attachments");
    att.count = c.attachments;
    MessageBoxRecorder boxes;
    Player player;
    std::unique_ptr<TdlgFormDoc> form;
    if (c.questionnaire) {
      guiApp();
      form = std::make_unique<TdlgFormDoc>();
      form->CreateFormQuestionnaire(str("Domande"));
    } else {
      form = openDoc("steps.xml", &player);
    }
    for (const Button& b : c.buttons) {
      auto* button = child<QPushButton>(form.get(), b.name);
      ASSERT_NE(button, nullptr) << b.name;
      EXPECT_EQ(caption(button), str(b.caption)) << b.name;
      EXPECT_EQ(button->shortcut(), b.keys) << b.name;
      // The TabFocus bit is needed so Tab and Shift+Tab can reach each button.
      EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << b.name;
    }
    // No two buttons of the window answer the same keys.
    QList<QKeySequence> seen;
    // Hidden buttons and buttons with no shortcut are skipped; every remaining shortcut must be
    // unique.
    for (QPushButton* b : form->findChildren<QPushButton*>()) {
      if (b->isHidden() || b->shortcut().isEmpty()) continue;
      EXPECT_FALSE(seen.contains(b->shortcut())) << b->objectName().toStdString();
      seen << b->shortcut();
    }
  }
  SetFormDocAttachments(nullptr);
}

// Enter in a one-line field acts as "Continua", with its checks; in a text
// area it is a new line; on a focused button it presses that button.
TEST(FormDocDialog, EnterInAOneLineFieldActsAsContinua) {
  struct Case {
    const char* focus;  // object name of the widget that has the focus
    bool nameFilled;    // the required NOME holds a value
    int pageAfter;
    bool problemsTold;
    // The keyboard goes with the page to its field; after problems, to the
    // field to correct.
    const char* focusAfter;
  };
  // With NOME filled, every case except NOTE moves to page 1 with focus on ALTRO. In NOTE, Enter
  // adds a newline and stays. With NOME empty, Enter stays on page 0, shows the problems box once
  // and focuses NOME.
  const Case cases[] = {
      {"NOME", true, 1, false, "ALTRO"},    {"IMPORTO", true, 1, false, "ALTRO"},
      {"DATA", true, 1, false, "ALTRO"},    {"TIPO", true, 1, false, "ALTRO"},
      {"URGENTE", true, 1, false, "ALTRO"}, {"NOTE", true, 0, false, "NOTE"},
      {"IMPORTO", false, 0, true, "NOME"}, {"bNext", true, 1, false, "ALTRO"},
      {"bNext", false, 0, true, "NOME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.focus) + (c.nameFilled ? "" : ", NOME empty"));
    MessageBoxRecorder boxes;
    Player player;
    auto form = openDoc("enterkeys.xml", &player);
    form->show();
    makeActive(form.get());
    auto* pager = child<QStackedWidget>(form.get(), "pager");
    ASSERT_EQ(pager->count(), 2);
    if (c.nameFilled) child<QLineEdit>(form.get(), "NOME")->setText(str("Maria"));
    QWidget* target = child<QWidget>(form.get(), c.focus);
    ASSERT_NE(target, nullptr);
    focusOn(target);
    ASSERT_EQ(QApplication::focusWidget(), target);
    press(target, Qt::Key_Return);
    EXPECT_EQ(pager->currentIndex(), c.pageAfter);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.focusAfter);
    EXPECT_TRUE(form->isVisible());
    if (c.problemsTold) {
      ASSERT_EQ(boxes.boxes().size(), 1);
      EXPECT_EQ(boxes.boxes()[0].text, kProblems);
    } else {
      EXPECT_TRUE(boxes.boxes().empty());
    }
    if (QString::fromLatin1(c.focus) == QLatin1String("NOTE")) {
      // The area held nothing before the press, so one newline shows that Enter was typed into it
      // and not taken as Continua.
      EXPECT_EQ(child<QPlainTextEdit>(form.get(), "NOTE")->toPlainText(), str("\n"));
    }
  }
}

// Enter on a focused "Indietro" goes back with the keyboard; Enter on a
// focused "Esci" asks about the changes; Enter on the last page completes
// the document, as "Continua" does there.
TEST(FormDocDialog, EnterCompletesTheLastPageAndPressesAFocusedEsci) {
  // After moving to page 1, Enter on Indietro returns to page 0 with focus on NOME. Cancel on the
  // save question keeps the form open. Keypad Enter in ALTRO completes with result 1 and status
  // dsComplete, and no new box appears.
  MessageBoxRecorder boxes;
  Player player;
  auto form = openDoc("enterkeys.xml", &player);
  form->show();
  makeActive(form.get());
  child<QLineEdit>(form.get(), "NOME")->setText(str("Maria"));
  child<QPushButton>(form.get(), "bNext")->click();
  ASSERT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 1);

  // Enter on "Indietro": back to the first page, the keyboard in its first
  // field (not on the button next to the one that is now disabled).
  auto* prev = child<QPushButton>(form.get(), "bPrev");
  focusOn(prev);
  press(prev, Qt::Key_Return);
  ASSERT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 0);
  EXPECT_EQ(QApplication::focusWidget(), child<QWidget>(form.get(), "NOME"));
  child<QPushButton>(form.get(), "bNext")->click();
  ASSERT_EQ(child<QStackedWidget>(form.get(), "pager")->currentIndex(), 1);

  boxes.answer(MsgButton::Cancel);
  auto* close = child<QPushButton>(form.get(), "bClose");
  focusOn(close);
  press(close, Qt::Key_Return);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, str("Vuoi salvare le modifiche apportate?"));
  EXPECT_TRUE(form->isVisible());

  auto* other = child<QLineEdit>(form.get(), "ALTRO");
  focusOn(other);
  // Keypad Enter, carrying KeypadModifier, is handled the same as Return.
  press(other, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(form->result(), 1);
  EXPECT_EQ(form->DocStatus(), dsComplete);
  EXPECT_FALSE(form->isVisible());
}
