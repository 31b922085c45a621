// The rendered fields of the guided form: the input each type gets, the
// value put in and read back, the field's own check with its messages,
// enabling by IF blocks, and the layout facts stored definitions rely on.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QAbstractItemView>
#include <QDomDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWheelEvent>
#include <functional>

#include "documents/test_fieldctl_support.h"
#include "documents/uDocField.h"
#include "documents/ui/uFieldEditors.h"
#include "documents/ui/uFormDocField.h"
#include "support/MessageBoxRecorder.h"

using namespace fieldtest;

namespace {

const QString kNotFilled = QStringLiteral("Campo obbligatorio non compilato");

QString text(const Variant& v) { return v.toString(); }

}  // namespace

// ---- the check over the field types

struct CheckCase {
  const char* title;
  const char* field;
  bool required;
  Variant initial;
  std::function<void(Host&)> enter;  // what the user does; may be empty
  bool ok;
  const char* message;
};

class FieldCheck : public ::testing::TestWithParam<CheckCase> {};

// Renders the field with its initial value and required flag, lets the case act on it, then checks
// four things together: the result of CheckData, RequiredError as its exact negation, that no
// warning is ever raised, and that the last error text equals the case's message (empty when the
// check passes).
TEST_P(FieldCheck, GivesTheMessageOfItsType) {
  // The recorder keeps any message box from showing while the field is built and checked; this
  // test never looks at the boxes it records.
  MessageBoxRecorder boxes;
  const CheckCase& c = GetParam();
  auto h = render(QString::fromLatin1(c.field), c.initial, c.required);
  // An empty std::function would throw std::bad_function_call if called, so cases with no user
  // action are skipped here.
  if (c.enter) c.enter(*h);
  // CheckData runs on the state left by enter, so a case that only stores an initial value checks
  // what the editor made of that value.
  EXPECT_EQ(h->field->CheckData(), c.ok);
  EXPECT_EQ(h->field->RequiredError(), !c.ok);
  EXPECT_FALSE(h->field->Warning());
  EXPECT_EQ(h->def->FieldLastError(), QString::fromUtf8(c.message));
  EXPECT_TRUE(h->def->FieldLastWarning().isEmpty());
}

namespace {

// Types the text into the host's input through typeText, so it goes through the editor as keys
// would and meets its masks, casing and length limits. The captured pointer is a string literal in
// every case, so it lives as long as the lambda.
auto typed(const char* s) {
  return [s](Host& h) { typeText(h.input(), QString::fromUtf8(s)); };
}
// Sets the line edit's text in one call instead of typing it. It relies on the ORA input being a
// QLineEdit, because input<QLineEdit>() is used without a null check.
auto timeText(const char* s) {
  return [s](Host& h) { h.input<QLineEdit>()->setText(QString::fromLatin1(s)); };
}

// The null Variant stands for "no stored value" in the tables below.
const Variant none = Variant::null();

}  // namespace

// Each case is named by its title, so titles must be unique and made only of letters, digits and
// underscores. The cases show that a check box set to "N", a number zero and a table, check list,
// band or unsupported field all pass even when required. A disabled field passes without being
// checked. An entry that is filled but invalid gets "Campo obbligatorio non valido" when required
// and "Campo non valido" otherwise, while tax code and VAT fields have their own messages.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldCheck,
    ::testing::Values(
        CheckCase{"TextRequiredEmpty", "NOME", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"TextRequiredFilled", "NOME", true, none, typed("Anna"), true, ""},
        CheckCase{"TextOptionalEmpty", "NOME", false, none, {}, true, ""},
        CheckCase{"TextAreaRequiredEmpty", "NOTE", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"TextAreaRequiredFilled", "NOTE", true, Variant("riga"), {}, true, ""},
        CheckCase{"DateRequiredEmpty", "DATA", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"DateRequiredTyped", "DATA", true, none, typed("31/12/2017"), true, ""},
        CheckCase{"DateRequiredNoDate", "DATA", true, Variant("31/02/2017"), {}, false,
                  "Campo obbligatorio non compilato"},
        CheckCase{"DateOptionalEmpty", "DATA", false, none, {}, true, ""},
        // Typed text that is no date stays in the editor and is never taken.
        CheckCase{"DateOptionalImpossible", "DATA", false, none, typed("31/02/2027"), false, "Campo non valido"},
        CheckCase{"DateRequiredImpossible", "DATA", true, none, typed("31/02/2027"), false,
                  "Campo obbligatorio non valido"},
        CheckCase{"DateOptionalShort", "DATA", false, none, typed("1/1/2027"), false, "Campo non valido"},
        CheckCase{"CheckBoxRequiredUnchecked", "PRIVACY", true, Variant("N"), {}, true, ""},
        CheckCase{"ComboRequiredNone", "TIPO", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"ComboRequiredUnknownKey", "TIPO", true, Variant("Z"), {}, false,
                  "Campo obbligatorio non compilato"},
        CheckCase{"ComboRequiredChosen", "TIPO", true, Variant("B"), {}, true, ""},
        CheckCase{"PickListRequiredNull", "COMUNE", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"PickListRequiredChosen", "COMUNE", true, Variant("K2"), {}, true, ""},
        CheckCase{"NumberRequiredEmpty", "IMPORTO", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"NumberRequiredZero", "IMPORTO", true, Variant(0.0), {}, true, ""},
        CheckCase{"NumberRequiredZeroText", "IMPORTO", true, Variant("0"), {}, true, ""},
        CheckCase{"TimeRequiredEmptyMask", "ORA", true, none, {}, false, "Campo obbligatorio non compilato"},
        CheckCase{"TimeOptionalEmptyMask", "ORA", false, none, {}, true, ""},
        CheckCase{"TimeOptionalOutOfRange", "ORA", false, none, timeText("25:00"), false, "Campo non valido"},
        CheckCase{"TimeRequiredOutOfRange", "ORA", true, none, timeText("25:00"), false,
                  "Campo obbligatorio non valido"},
        CheckCase{"TimeOptionalValid", "ORA", false, none, timeText("09:30"), true, ""},
        CheckCase{"TaxCodeRequiredEmpty", "CODFIS", true, none, {}, false, "Codice Fiscale non compilato"},
        CheckCase{"TaxCodeOptionalInvalid", "CODFIS", false, none, typed("RSSMRA80A01H501X"), false,
                  "Codice Fiscale non valido"},
        CheckCase{"TaxCodeTypedLowerCase", "CODFIS", true, none, typed("rssmra80a01h501u"), true, ""},
        CheckCase{"VatRequiredEmpty", "PARTIVA", true, none, {}, false, "P.Iva non compilata"},
        CheckCase{"VatInvalid", "PARTIVA", false, none, typed("01234567890"), false, "P.Iva non valida"},
        CheckCase{"VatValid", "PARTIVA", true, none, typed("01234567897"), true, ""},
        CheckCase{"VatValidWithPrefix", "PARTIVA", true, none, typed("IT01234567897"), true, ""},
        CheckCase{"EitherRequiredEmpty", "CFPIVA", true, none, {}, false, "Campo non compilato"},
        CheckCase{"EitherVatNumber", "CFPIVA", true, none, typed("01234567897"), true, ""},
        CheckCase{"EitherTaxCode", "CFPIVA", false, none, typed("RSSMRA80A01H501U"), true, ""},
        CheckCase{"EitherInvalid", "CFPIVA", false, none, typed("XYZ"), false, "Campo non valido"},
        CheckCase{"TableRequired", "SPESE", true, none, {}, true, ""},
        CheckCase{"CheckListRequired", "ALLEGATI", true, none, {}, true, ""},
        CheckCase{"BandRequired", "BANDA", true, none, {}, true, ""},
        CheckCase{"UnsupportedRequired", "STRANO", true, none, {}, true, ""},
        CheckCase{"DisabledRequiredEmpty", "NOME", true, none, [](Host& h) { h.field->SetEnable(false); }, true,
                  ""}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.title); });

// The caption is 0x80 red after a failing check in normal mode and only turns 0xFF red in
// fmErrorCheck. A later good check clears the last error.
TEST(FieldCheckState, ErrorClearsOnTheNextGoodCheckAndColoursOnlyInErrorMode) {
  MessageBoxRecorder boxes;
  auto h = render("NOME", none, true);
  // The palette is read again at each call, so every expectation sees the colour the label has at
  // that moment.
  const auto captionColour = [&] { return h->field->ControlLabel()->palette().color(QPalette::WindowText); };
  EXPECT_FALSE(h->field->CheckData());
  EXPECT_EQ(captionColour(), QColor(0x80, 0, 0)) << "an ordinary check keeps the caption colour";
  h->field->SetFieldMode(fmErrorCheck);
  EXPECT_FALSE(h->field->CheckData());
  EXPECT_EQ(captionColour(), QColor(0xFF, 0, 0));
  // The mode is set back before typing, so the passing check runs in normal mode, and the caption
  // is expected at 0x80 again afterwards.
  h->field->SetFieldMode(fmNormal);
  typeText(h->input(), "Anna");
  EXPECT_TRUE(h->field->CheckData());
  EXPECT_TRUE(h->def->FieldLastError().isEmpty());
  EXPECT_EQ(captionColour(), QColor(0x80, 0, 0));
}

// ---- values in and out

struct RoundTrip {
  const char* title;
  const char* field;
  // The value handed to render as the field's stored content before anything is read.
  Variant stored;
  const char* shown;  // the text the input shows (nullptr: not a text input)
  // What GetValue must return. A null expects null, a number is compared as a double, and anything
  // else is compared by its text.
  Variant read;
};

class FieldRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

// Each case renders a fresh field from its stored value, compares the text the widget shows (when
// the case gives one), then compares what GetValue hands back.
TEST_P(FieldRoundTrip, ReadsBackWhatWasStored) {
  MessageBoxRecorder boxes;
  const RoundTrip& c = GetParam();
  auto h = render(QString::fromLatin1(c.field), c.stored);
  // input<T>() gives null when the input is another kind of widget, so at most one of the three
  // reads below fills shown. If none matches, shown stays empty.
  if (c.shown) {
    QString shown;
    if (auto* e = h->input<QLineEdit>()) shown = e->text();
    if (auto* e = h->input<QPlainTextEdit>()) shown = e->toPlainText();
    if (auto* e = h->input<QComboBox>()) shown = e->currentText();
    EXPECT_EQ(shown, QString::fromUtf8(c.shown));
  }
  const Variant v = h->field->GetValue();
  // Comparing by the kind of the expected value lets a numeric result pass within a few units of
  // the last place, and lets a text match whatever Variant type carries the same characters.
  if (c.read.isNull()) {
    EXPECT_TRUE(v.isNull());
  } else if (c.read.isNumeric()) {
    ASSERT_TRUE(v.isNumeric());
    EXPECT_DOUBLE_EQ(v.toDouble(), c.read.toDouble());
  } else {
    EXPECT_EQ(text(v), text(c.read));
  }
}

// A number is shown in Italian notation with a thousands dot and two decimals, and null or
// non-numeric input reads back as 0. Dashes and the date serial 43100.0 both show as 31/12/2017,
// while "1/1/2017" is not taken. Only an exact "S" keeps a check box checked. A combo shows the
// label of its key and reads "" for an unknown key. Text-area line breaks are shown as "\n" and
// read back as "\r\n". A band and an unsupported field read null.
INSTANTIATE_TEST_SUITE_P(
    Types, FieldRoundTrip,
    ::testing::Values(
        RoundTrip{"Text", "NOME", Variant("Anna"), "Anna", Variant("Anna")},
        RoundTrip{"TextNull", "NOME", none, "", Variant("")},
        RoundTrip{"NumberItalianText", "IMPORTO", Variant("1234,5"), "1.234,50", Variant(1234.5)},
        RoundTrip{"NumberDouble", "IMPORTO", Variant(1234.5), "1.234,50", Variant(1234.5)},
        RoundTrip{"NumberZero", "IMPORTO", Variant(0.0), "0,00", Variant(0.0)},
        RoundTrip{"NumberNull", "IMPORTO", none, "", Variant(0.0)},
        RoundTrip{"NumberNotANumber", "IMPORTO", Variant("abc"), "", Variant(0.0)},
        RoundTrip{"DateSlashes", "DATA", Variant("31/12/2017"), "31/12/2017", Variant("31/12/2017")},
        RoundTrip{"DateDashes", "DATA", Variant("31-12-2017"), "31/12/2017", Variant("31/12/2017")},
        RoundTrip{"DateValue", "DATA", Variant::fromDate(43100.0), "31/12/2017", Variant("31/12/2017")},
        RoundTrip{"DateNotADate", "DATA", Variant("1/1/2017"), "", Variant("")},
        RoundTrip{"CheckBoxChecked", "PRIVACY", Variant("S"), nullptr, Variant("S")},
        RoundTrip{"CheckBoxOther", "PRIVACY", Variant("s"), nullptr, Variant("N")},
        RoundTrip{"CheckBoxNull", "PRIVACY", none, nullptr, Variant("N")},
        RoundTrip{"ComboKey", "TIPO", Variant("B"), "Beta", Variant("B")},
        RoundTrip{"ComboKeyAbsent", "TIPO", Variant("Z"), "", Variant("")},
        RoundTrip{"PickListRepeatedKey", "COMUNE", Variant("K1"), "Ultimo", Variant("K1")},
        RoundTrip{"PickListNull", "COMUNE", none, "", Variant("")},
        RoundTrip{"Time", "ORA", Variant("09:30"), "09:30", Variant("09:30")},
        // A time left with its empty mask is stored empty; so is one that
        // an earlier version stored as the mask.
        RoundTrip{"TimeEmpty", "ORA", none, ":", Variant("")},
        RoundTrip{"TimeStoredAsSeparator", "ORA", Variant(":"), ":", Variant("")},
        RoundTrip{"TimeStoredAsBlankMask", "ORA", Variant("  :  "), ":", Variant("")},
        RoundTrip{"TaxCodeStoredLowerCase", "CODFIS", Variant("rssmra80a01h501u"), "RSSMRA80A01H501U",
                  Variant("RSSMRA80A01H501U")},
        RoundTrip{"TextAreaLines", "NOTE", Variant("uno\r\ndue"), "uno\ndue", Variant("uno\r\ndue")},
        RoundTrip{"Band", "BANDA", Variant("x"), nullptr, none},
        RoundTrip{"Unsupported", "STRANO", Variant("x"), nullptr, none}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.title); });

// The second typeText appends to what is already there: "1234,5" then "9" makes "1234,59", which
// reads back as 1234.59.
TEST(FieldValues, TypedNumberInItalianNotationReadsBackAsTheSameNumber) {
  MessageBoxRecorder boxes;
  auto h = render("IMPORTO");
  typeText(h->input(), "1234,5");
  EXPECT_DOUBLE_EQ(h->field->GetValue().toDouble(), 1234.5);
  typeText(h->input(), "9");
  EXPECT_DOUBLE_EQ(h->field->GetValue().toDouble(), 1234.59);
}

// Names typed with letters that Windows-1252 lacks come out of the field
// whole, in a one-line and in a multi-line text.
TEST(FieldValues, TypedLettersOutsideTheCodePageReadBackWhole) {
  // The recorder keeps any box raised while these fields are built from showing.
  MessageBoxRecorder boxes;
  const struct {
    const char* field;
    QString typed;
  } cases[] = {
      {"NOME", QString::fromUtf16(u"\u0141\u0119k\u0103")},  // five characters at most
      {"NOTE", QString::fromUtf16(u"\u0218tef\u0103nescu Ionu\u021B")},
      {"NOTE", QString::fromUtf16(u"Dvo\u0159\u00E1k \u0395\u03BB\u03AD\u03BD\u03B7")},
  };
  // Each case gets its own freshly rendered host, so no text carries over from one case to the
  // next.
  for (const auto& c : cases) {
    auto h = render(QString::fromLatin1(c.field));
    typeText(h->input(), c.typed);
    EXPECT_EQ(text(h->field->GetValue()), c.typed) << c.field;
  }
}

// A maximum length counts code units: a character outside the basic plane
// (two units) that crosses it, typed, pasted or stored, is dropped whole,
// never kept as half a character.
TEST(FieldValues, ALengthLimitKeepsNoHalfOfACharacter) {
  // One character outside the basic plane, made of two UTF-16 code units. NOME takes five units:
  // after "Anna" one is left and the character is dropped, after "Ann" two are left and it fits. A
  // paste loses the character and the "b" after it. A stored value is cut back to "Anna". The tax
  // code has one unit left after fifteen letters, which are also upper-cased.
  MessageBoxRecorder boxes;
  const QString smile = QStringLiteral("\U0001F600");
  const struct {
    const char* what;
    const char* field;
    Variant stored;
    QString typed;   // before the character, key by key
    bool paste;      // the character comes pasted with the text after it
    QString value;
  } cases[] = {
      {"typed where one unit is left", "NOME", Variant::null(), QStringLiteral("Anna"), false, QStringLiteral("Anna")},
      {"typed where two units are left", "NOME", Variant::null(), QStringLiteral("Ann"), false,
       QStringLiteral("Ann") + smile},
      {"pasted", "NOME", Variant::null(), QStringLiteral("Anna"), true, QStringLiteral("Anna")},
      {"stored", "NOME", Variant(QStringLiteral("Anna") + smile), QString(), false, QStringLiteral("Anna")},
      {"typed into a tax code", "CODFIS", Variant::null(), QStringLiteral("rssmra80a01h501"), false,
       QStringLiteral("RSSMRA80A01H501")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = render(QString::fromLatin1(c.field), c.stored);
    typeText(h->input(), c.typed);
    // Only the cases without a stored value get the character now; the stored case already holds
    // it from render.
    if (c.stored.isNull()) {
      if (c.paste) {
        h->input<QLineEdit>()->insert(smile + QStringLiteral("b"));
      } else {
        // One key that gives the whole character, as an input method does.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, smile);
        QApplication::sendEvent(h->input(), &press);
      }
    }
    EXPECT_EQ(text(h->field->GetValue()), c.value);
    // The editor's own text must match the value too, so the limit is kept by the widget and not
    // only when the value is read.
    EXPECT_EQ(h->input<QLineEdit>()->text(), c.value);
  }
}

// Both the definition's maximum and the editor's range are set to 100. A value of 150 is brought
// back to 100 when the editor loses focus.
TEST(FieldValues, NumberOutsideItsRangeIsBroughtBackOnLeaving) {
  MessageBoxRecorder boxes;
  auto h = render("IMPORTO");
  h->def->SetMaxValue(100);
  auto* e = h->input<TNumberFieldEdit>();
  ASSERT_NE(e, nullptr);
  e->SetRange(0, 100);
  e->SetValue(Variant(150.0));
  // A focus-out event sent directly needs no real focus. The same event object is sent again
  // below.
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(e, &out);
  EXPECT_DOUBLE_EQ(h->field->GetValue().toDouble(), 100.0);
  // Without either end set there is no range.
  e->SetRange(0, 0);
  e->SetValue(Variant(-5000.0));
  QApplication::sendEvent(e, &out);
  EXPECT_DOUBLE_EQ(h->field->GetValue().toDouble(), -5000.0);
}

// Typing into a pick list raises one information box and leaves its text at "Secondo", the label
// that key K2 shows, so the choice is made only through the button.
TEST(FieldValues, PickListTypingTellsTheUserToUseTheButton) {
  MessageBoxRecorder boxes;
  auto h = render("COMUNE", Variant("K2"));
  typeText(h->input(), "a");
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Selezionare un elemento con l'apposito pulsante a destra.");
  EXPECT_EQ(boxes.boxes()[0].caption, "Informazioni");
  EXPECT_EQ(h->input<QPlainTextEdit>()->toPlainText(), "Secondo");
}

TEST(FieldValues, ArrowKeysAndWheelLeaveComboAndDateAlone) {
  MessageBoxRecorder boxes;
  auto combo = render("TIPO", Variant("A"));
  pressKey(combo->input(), Qt::Key_Down);
  // One notch of the wheel downwards. The same event is sent to the combo box and to the date
  // editor.
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(combo->input(), &wheel);
  EXPECT_EQ(text(combo->field->GetValue()), "A");

  auto date = render("DATA", Variant("31/12/2017"));
  pressKey(date->input(), Qt::Key_Up);
  pressKey(date->input(), Qt::Key_Down);
  QApplication::sendEvent(date->input(), &wheel);
  EXPECT_EQ(text(date->field->GetValue()), "31/12/2017");
}

// The arrows never change a combo box's choice, with or without Alt+Up;
// Alt+Down and F4 open its list, where the choice is made.
TEST(FieldValues, AltDownAndF4OpenTheComboBoxListTheArrowsChangeNothing) {
  // Each case renders a new host, so a list opened by one key cannot be seen by the next case.
  struct Case {
    const char* keys;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool opens;
  };
  const Case cases[] = {
      {"Down", Qt::Key_Down, Qt::NoModifier, false}, {"Up", Qt::Key_Up, Qt::NoModifier, false},
      {"Alt+Up", Qt::Key_Up, Qt::AltModifier, false}, {"Alt+Down", Qt::Key_Down, Qt::AltModifier, true},
      {"F4", Qt::Key_F4, Qt::NoModifier, true},
  };
  MessageBoxRecorder boxes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    auto h = render("TIPO", Variant("A"));
    // The page is shown because a combo box's list can only become visible on a widget that is
    // shown.
    h->page->show();
    auto* combo = h->input<QComboBox>();
    ASSERT_NE(combo, nullptr);
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers);
    QApplication::sendEvent(combo, &press);
    // Lets pending events run so the list has opened before its visibility is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(combo->view()->isVisible(), c.opens);
    EXPECT_EQ(text(h->field->GetValue()), "A");
    // Closes any open list before the host goes out of scope at the end of the loop body.
    combo->hidePopup();
  }
  // No key in any case may raise a message box.
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// ---- leaving a date field

struct DateLeave {
  const char* title;
  const char* typed;
  // Text the editor must hold after the focus-out. A date it can read comes back with slashes;
  // anything else stays as typed.
  const char* shown;    // the editor's text after leaving
  const char* warning;  // the box the user is shown, or nullptr
};

class DateFieldLeave : public ::testing::TestWithParam<DateLeave> {};

// The text is typed, then a Tab focus-out is sent. A date that cannot be read stays in the editor
// and brings up one "Attenzione" box with the case's text.
TEST_P(DateFieldLeave, KeepsWhatCannotBeReadAndSaysSo) {
  MessageBoxRecorder boxes;
  const DateLeave& c = GetParam();
  auto h = render("DATA");
  auto* e = h->input<QLineEdit>();
  ASSERT_NE(e, nullptr);
  typeText(e, QString::fromUtf8(c.typed));
  QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(e, &out);
  EXPECT_EQ(e->text(), QString::fromUtf8(c.shown));
  if (!c.warning) {
    // The streamed message is only built when the expectation fails, which happens only when a box
    // was recorded, so the first box always exists when it is read.
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].text.toStdString();
    return;
  }
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, QString::fromUtf8(c.warning));
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
}

// Dashes are rewritten as slashes. 29 February is accepted in 2028 but not in 2027. A one-digit
// day or month and month 13 are refused. In the messages, "\r" separates the two lines.
INSTANTIATE_TEST_SUITE_P(
    Texts, DateFieldLeave,
    ::testing::Values(
        DateLeave{"ValidDate", "28/02/2027", "28/02/2027", nullptr},
        DateLeave{"OtherSeparator", "28-02-2027", "28/02/2027", nullptr},
        DateLeave{"LeapDay", "29/02/2028", "29/02/2028", nullptr},
        DateLeave{"Empty", "", "", nullptr},
        DateLeave{"NoSuchDay", "31/02/2027",
                  "31/02/2027",
                  "La data \"31/02/2027\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa."},
        DateLeave{"NotALeapYear", "29/02/2027", "29/02/2027",
                  "La data \"29/02/2027\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa."},
        DateLeave{"ShortForm", "1/1/2027", "1/1/2027",
                  "La data \"1/1/2027\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa."},
        DateLeave{"MonthThirteen", "01/13/2027", "01/13/2027",
                  "La data \"01/13/2027\" non è valida.\rScrivere una data esistente nella forma gg/mm/aaaa."}),
    [](const ::testing::TestParamInfo<DateLeave>& info) { return std::string(info.param.title); });

// ---- layout facts

TEST(FieldLayout, CaptionsGetAColonUnlessTheyEndInOneOrAQuestionMark) {
  // A colon is added to "Nome" but not to a caption ending in "?". An empty caption stays empty
  // and gets no colon.
  MessageBoxRecorder boxes;
  EXPECT_EQ(render("NOME")->field->ControlLabel()->text(), "Nome:");
  EXPECT_EQ(render("DOMANDA")->field->ControlLabel()->text(), "Confermi?");
  EXPECT_EQ(render("SENZAETICHETTA")->field->ControlLabel()->text(), "");
  // A check box's caption is its own label, without the colon.
  EXPECT_EQ(render("PRIVACY")->field->ControlLabel()->text(), "Accetto");
}

// The panel, the note label and the caption label are named with PNL_, LBN_ and LB_ before the
// field name. The input carries the bare name, so findChild on the page finds it.
TEST(FieldLayout, WidgetsAreNamedAfterTheField) {
  MessageBoxRecorder boxes;
  auto h = render("NOME");
  EXPECT_EQ(h->field->ControlPanel()->objectName(), "PNL_NOME");
  EXPECT_EQ(h->field->ControlLabelNote()->objectName(), "LBN_NOME");
  EXPECT_EQ(h->field->ControlLabel()->objectName(), "LB_NOME");
  EXPECT_EQ(h->input()->objectName(), "NOME");
  EXPECT_EQ(h->page->findChild<QLineEdit*>("NOME"), h->input());
}

TEST(FieldLayout, WidthsWrittenBackIntoTheDefinition) {
  MessageBoxRecorder boxes;
  struct W {
    const char* field;
    int width;  // what the definition holds afterwards
  };
  // DATA is defined 300 wide, TIPO -20, CODFIS 400; the others have none.
  for (const W& w : {W{"NOME", 400}, W{"DATA", 120}, W{"PRIVACY", 16}, W{"TIPO", 0}, W{"TIPO0", 300},
                     W{"IMPORTO", 120}, W{"CODFIS", 150}, W{"CFPIVA", 150}, W{"PARTIVA", 120}, W{"ORA", 50},
                     W{"COMUNE", 0}, W{"NOTE", 0}}) {
    // Each field is rendered afresh, and what the definition then holds is checked. DATA's 300
    // becomes 120, TIPO's -20 becomes 0, CODFIS's 400 becomes 150, and fields with no width get
    // their type's default.
    auto h = render(QString::fromLatin1(w.field));
    EXPECT_EQ(h->def->FieldWidth(), w.width) << w.field;
  }
  // The date edit is 120 wide whatever its definition says; the combo box
  // of width 0 is 300 wide; the one of negative width fills its row.
  auto date = render("DATA");
  EXPECT_EQ(date->input()->maximumWidth(), 120);
  auto combo0 = render("TIPO0");
  EXPECT_EQ(combo0->input()->maximumWidth(), 300);
  auto comboNeg = render("TIPO");
  // QWIDGETSIZE_MAX is Qt's largest allowed width, meaning the edit is not capped.
  EXPECT_EQ(comboNeg->input()->maximumWidth(), QWIDGETSIZE_MAX);
}

// The tax code is upper-cased and cut at 16 characters. The VAT field, upper-cased with its IT
// prefix, stops at 13. NOME stops at 5.
TEST(FieldLayout, CapitalsAsTypedAndLengthCaps) {
  MessageBoxRecorder boxes;
  auto cf = render("CODFIS");
  typeText(cf->input(), "rssmra80a01h501uxyz");
  EXPECT_EQ(cf->input<QLineEdit>()->text(), "RSSMRA80A01H501U");
  auto piva = render("PARTIVA");
  typeText(piva->input(), "it012345678975");
  EXPECT_EQ(piva->input<QLineEdit>()->text(), "IT01234567897");
  auto nome = render("NOME");
  typeText(nome->input(), "Annalisa");
  EXPECT_EQ(nome->input<QLineEdit>()->text(), "Annal") << "maximum length 5";
}

// An unknown type raises one warning box while it is rendered. It leaves a push button naming the
// field, its caption and its type, and it always passes the check.
TEST(FieldLayout, UnsupportedTypeWarnsOnceAndLeavesAButton) {
  MessageBoxRecorder boxes;
  auto h = render("STRANO");
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_EQ(boxes.boxes()[0].text,
            QString::fromUtf8("Il campo \"STRANO\" di tipo \"XYZ\" non è supportato dalla versione corrente del "
                              "programma. Per utilizzare il campo, è necessario scaricare l'ultima versione del "
                              "programma facendo clic sull'apposito pulsante nel menu \"?\"."));
  auto* b = h->input<QPushButton>();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), "Campo: STRANO (Campo strano) Tipo: XYZ");
  EXPECT_TRUE(h->field->CheckData());
}

// A band has no input and shows its label in bold in the note label. A second render shows its
// caption label hidden.
TEST(FieldLayout, BandShowsItsNoteOrLabelInBold) {
  MessageBoxRecorder boxes;
  auto h = render("BANDA");
  EXPECT_EQ(h->input(), nullptr);
  EXPECT_EQ(h->field->ControlLabelNote()->text(), "<b>Dati del richiedente</b>");
  h = render("BANDA");
  EXPECT_TRUE(h->field->ControlLabel()->isHidden());

  // The host is built by hand so the note and the note flag can be set on the definition before
  // CreateControls runs. In that mode each "\r\n" of the note becomes "<br>" under a heading, and
  // the tooltip keeps the raw text.
  auto note = std::make_unique<Host>();
  note->def = loadDef("BANDA");
  note->def->SetNote(QStringLiteral("riga uno\r\nriga due"));
  note->def->SetFieldBandAsNote(true);
  note->field = std::make_unique<TFormDocField>(nullptr, note->def.get(), Variant::null());
  note->field->CreateControls(note->page.get());
  EXPECT_EQ(note->field->ControlLabelNote()->text(),
            "<img src=\"idx: 9\">&nbsp;<b>Nota informativa</b><hr><br>riga uno<br>riga due");
  EXPECT_EQ(note->field->ControlLabelNote()->toolTip(), "riga uno\r\nriga due");
}

// ---- enabling

TEST(FieldEnable, DisabledFieldShrinksToOnePixelAndComesBack) {
  MessageBoxRecorder boxes;
  auto h = render("NOME", none, true);
  // The page and the panel are shown so the panel has a real height to compare against.
  h->page->show();
  h->field->ControlLabelNote()->show();
  h->field->ControlPanel()->show();
  // The height before disabling, which SetEnable(true) must give back exactly.
  const int shown = h->field->ControlPanel()->height();
  EXPECT_GT(shown, 1);
  h->field->SetEnable(false);
  EXPECT_FALSE(h->field->GetEnable());
  EXPECT_EQ(h->field->ControlPanel()->height(), 1);
  EXPECT_TRUE(h->input()->isHidden());
  EXPECT_TRUE(h->field->CheckData()) << "a disabled field is not checked";
  h->field->SetEnable(true);
  EXPECT_EQ(h->field->ControlPanel()->height(), shown);
  // NOME is still empty and required, so once it is enabled again its check fails.
  EXPECT_FALSE(h->field->CheckData());
}

// Three calls to SetExprEnable with false, true and false leave the count at 3 and the state true.
// ResetExprEnable clears both.
TEST(FieldEnable, IfStateCollectsEveryBlock) {
  MessageBoxRecorder boxes;
  auto h = render("NOME");
  EXPECT_FALSE(h->field->IFCondControlEnable());
  EXPECT_EQ(h->field->IFCondControlCount(), 0);
  h->field->SetExprEnable(false);
  h->field->SetExprEnable(true);
  h->field->SetExprEnable(false);
  EXPECT_TRUE(h->field->IFCondControlEnable());
  EXPECT_EQ(h->field->IFCondControlCount(), 3);
  h->field->ResetExprEnable();
  EXPECT_FALSE(h->field->IFCondControlEnable());
  EXPECT_EQ(h->field->IFCondControlCount(), 0);
}

TEST(FieldEnable, HandlersReceiveTheInputWithItsTag) {
  MessageBoxRecorder boxes;
  // The host is built here without render, so the GUI application is made sure of first.
  guiApp();
  Host h;
  h.def = loadDef("PRIVACY");
  h.field = std::make_unique<TFormDocField>(nullptr, h.def.get(), Variant("N"));
  QList<int> clicks;
  QList<int> changes;
  // Both handlers are set before CreateControls and read the "Tag" property of the object that
  // sent the event.
  h.field->OnClickHandler = [&](QObject* s) { clicks.append(s->property("Tag").toInt()); };
  h.field->OnChangeHandler = [&](QObject* s) { changes.append(s->property("Tag").toInt()); };
  h.field->CreateControls(h.page.get());
  // The tag is set after the controls exist and still reaches the input, since the click reports
  // 7.
  h.field->SetTag(7);
  // One click fires exactly one click and one change call and turns the value from "N" to "S".
  h.input<QCheckBox>()->click();
  EXPECT_EQ(clicks, QList<int>{7});
  EXPECT_EQ(changes, QList<int>{7});
  EXPECT_EQ(text(h.field->GetValue()), "S");
}
