/*
 * Tests TDocExpression, which reads variables added with AddVar according to their type code and
 * runs Eval over expression text. Each Eval that gets past an empty text rebuilds the lists of
 * names it found declared or undeclared. Conversion built-ins run without any setup. The table and
 * check-list built-ins need either a TDocFieldValueSource connected with ConnectFieldValueSource
 * or the OnGetTableColSum and OnGetChekcListItemValue hooks. A failing evaluation must return
 * false and leave the caller's result variable as it was. MessageBoxRecorder captures warning
 * dialogs, so tests can assert that none or exactly one was shown.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>

#include "documents/uDocExpression.h"
#include "support/MessageBoxRecorder.h"

namespace {

// Serial day given to Variant::fromDate in the DT case, which expects the variable to read back as
// the text 31/12/2017.
constexpr double kNewYearsEve2017 = 43100.0;  // 31/12/2017

// Reads a data file under QORP_TEST_DATA/documents as UTF-8. If it can't be opened, the test is
// marked failed but keeps running with an empty string, which TblColSumFromMarkup accepts as a
// table with no value.
QString fixture(const char* name) {
  QFile f(QStringLiteral(QORP_TEST_DATA "/documents/") + QString::fromLatin1(name));
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "missing fixture " << name;
    return QString();
  }
  return QString::fromUtf8(f.readAll());
}

// ---- typed variables and the default lookup

TEST(DocExpression, NumberVariable) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("a"), QStringLiteral("NUM"), Variant(2));
  Variant r;
  ASSERT_TRUE(e.Eval(QStringLiteral("a + 1"), r));
  EXPECT_EQ(r, Variant(3.0));
  // Declared names come back upper-cased, so the lower-case a, both as added and as written in the
  // text, is listed as A.
  EXPECT_EQ(e.VarsExprDeclared(), QStringList({"A"}));
  EXPECT_FALSE(e.HasVarsUndeclared());
  EXPECT_TRUE(e.HasVarsDeclared());
}

// Each row gives a type code, the stored value, what the bare name then evaluates to, and whether
// the lookup counts as declared. TXT turns numbers into text and null into ''. NUM reads text with
// a comma decimal, so "1,5" gives 1.5 while "1.5" and "abc" give the integer 0, not a double. DT
// reads back as day/month/year text.
TEST(DocExpression, VariablesReadByType) {
  struct Case {
    const char* type;
    Variant value;
    Variant expected;
    bool declared;
  };
  const Case cases[] = {
      {"TXT", Variant("Mario"), Variant("Mario"), true},
      {"TXT", Variant(5), Variant("5"), true},
      {"TXT", Variant::null(), Variant(""), true},
      {"CHK", Variant("S"), Variant("S"), true},
      {"CB", Variant("B"), Variant("B"), true},
      {"POP", Variant("02"), Variant("02"), true},
      {"PIVA", Variant("01234567890"), Variant("01234567890"), true},
      {"CF", Variant("RSSMRA80A01H501U"), Variant("RSSMRA80A01H501U"), true},
      {"DT", Variant::fromDate(kNewYearsEve2017), Variant("31/12/2017"), true},
      {"NUM", Variant(5), Variant(5.0), true},
      {"NUM", Variant("1,5"), Variant(1.5), true},
      {"NUM", Variant(1234.5), Variant(1234.5), true},
      {"NUM", Variant::null(), Variant(0.0), true},
      {"NUM", Variant("abc"), Variant(0), true},
      {"NUM", Variant("1.5"), Variant(0), true},  // no Italian number
      {"TXTA", Variant("x"), Variant(), false},
      {"TBL", Variant("<FieldValue/>"), Variant(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value.debugText().toStdString());
    TDocExpression e(nullptr, false);
    e.AddVar(QStringLiteral("Campo"), QString::fromLatin1(c.type), c.value);
    // Seeded so that the TXTA and TBL rows prove Eval did overwrite the result, with an empty
    // Variant.
    Variant r(QStringLiteral("untouched"));
    ASSERT_TRUE(e.Eval(QStringLiteral("campo"), r));
    EXPECT_EQ(r, c.expected);
    // TXTA and TBL names resolve but are listed neither as declared nor as undeclared.
    EXPECT_EQ(e.VarsExprDeclared(), c.declared ? QStringList({"CAMPO"}) : QStringList());
    EXPECT_TRUE(e.VarsExprUndeclared().isEmpty());
  }
}

// Names compare without case and are stored upper-cased. A second AddVar under the same name in
// another case does not replace the first, so V stays the TXT "one".
TEST(DocExpression, FirstDefinitionWins) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("v"), QStringLiteral("TXT"), Variant("one"));
  e.AddVar(QStringLiteral("V"), QStringLiteral("NUM"), Variant(2));
  e.AddVar(QString(), QStringLiteral("TXT"), Variant("nameless"));
  ASSERT_NE(e.FindVar(QStringLiteral("v")), nullptr);
  EXPECT_EQ(e.FindVar(QStringLiteral("v"))->VarName, QStringLiteral("V"));
  EXPECT_EQ(e.FindVar(QStringLiteral("V"))->VarType, QStringLiteral("TXT"));
  // An empty name is never found, so the nameless AddVar leaves nothing reachable.
  EXPECT_EQ(e.FindVar(QString()), nullptr);
  Variant r;
  ASSERT_TRUE(e.Eval(QStringLiteral("V"), r));
  EXPECT_EQ(r, Variant("one"));
}

TEST(DocExpression, NameListsAndFailedEvaluations) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("A"), QStringLiteral("NUM"), Variant(1));
  e.AddVar(QStringLiteral("B"), QStringLiteral("TXT"), Variant("x"));

  Variant r;
  ASSERT_TRUE(e.Eval(QStringLiteral("(a + a > 0) and (b = 'x')"), r));
  EXPECT_EQ(r, Variant(true));
  // One entry per occurrence, in reading order, so A appears twice.
  EXPECT_EQ(e.VarsExprDeclared(), QStringList({"A", "A", "B"}));

  // An unknown name: the evaluation fails, the name is listed, the result
  // variable keeps its value.
  Variant kept(QStringLiteral("untouched"));
  EXPECT_FALSE(e.Eval(QStringLiteral("a + zz"), kept));
  EXPECT_EQ(kept, Variant("untouched"));
  // The lists describe only the latest evaluation: this text's A replaces the earlier A, A, B.
  EXPECT_EQ(e.VarsExprDeclared(), QStringList({"A"}));
  EXPECT_EQ(e.VarsExprUndeclared(), QStringList({"ZZ"}));
  EXPECT_TRUE(e.HasVarsUndeclared());
  EXPECT_FALSE(e.ErrorMessage().isEmpty());

  // The empty expression fails and leaves the lists of the last evaluation.
  EXPECT_FALSE(e.Eval(QString(), kept));
  EXPECT_EQ(kept, Variant("untouched"));
  EXPECT_EQ(e.VarsExprUndeclared(), QStringList({"ZZ"}));

  // A syntax error also leaves the result alone.
  EXPECT_FALSE(e.Eval(QStringLiteral("a +"), kept));
  EXPECT_EQ(kept, Variant("untouched"));
  // Unlike the empty text, a syntax error does rebuild the lists, so ZZ from two runs before is
  // gone.
  EXPECT_TRUE(e.VarsExprUndeclared().isEmpty());

  ASSERT_TRUE(e.Eval(QStringLiteral("b"), r));
  EXPECT_EQ(e.VarsExprDeclared(), QStringList({"B"}));
  EXPECT_FALSE(e.HasVarsUndeclared());
}

// A TXTA variable is not readable, so one named like a built-in doesn't hide it. The call still
// reaches INTTOSTR, and the name is not listed as declared.
TEST(DocExpression, VariableOfAnotherTypeStillReachesTheBuiltIns) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("INTTOSTR"), QStringLiteral("TXTA"), Variant("note"));
  Variant r;
  ASSERT_TRUE(e.Eval(QStringLiteral("IntToStr(5)"), r));
  EXPECT_EQ(r, Variant("5"));
  EXPECT_TRUE(e.VarsExprDeclared().isEmpty());
}

// ---- built-in functions

struct BuiltInCase {
  const char* text;
  Variant expected;
  // Defaults to success, so failing rows pass {} for a value that checkCases then does not
  // compare.
  bool ok = true;
};

// Each text gets a fresh seeded result. On success the value must match. On failure the seed must
// survive, and the error message is printed when the outcome differs.
void checkCases(TDocExpression& e, std::initializer_list<BuiltInCase> cases) {
  for (const BuiltInCase& c : cases) {
    SCOPED_TRACE(c.text);
    Variant r(QStringLiteral("untouched"));
    const bool ok = e.Eval(QString::fromUtf8(c.text), r);
    EXPECT_EQ(ok, c.ok) << e.ErrorMessage().toStdString();
    EXPECT_EQ(r, c.ok ? c.expected : Variant("untouched"));
  }
}

// INTTOSTR accepts values beyond the 32-bit range and rejects text, booleans and wrong argument
// counts. STRTOINT gives 0 for any text that is not a plain integer. STRTOFLOAT reads only a comma
// decimal and otherwise gives 0.0. Both reject non-text arguments.
TEST(DocExpression, ConversionBuiltIns) {
  TDocExpression e(nullptr, false);
  checkCases(e, {
                    {"inttostr(12)", Variant("12")},
                    {"IntToStr(-7)", Variant("-7")},
                    {"INTTOSTR(2.5)", Variant("2")},  // halves to even
                    {"INTTOSTR(3.5)", Variant("4")},
                    {"INTTOSTR(2147483648)", Variant("2147483648")},
                    {"inttostr(12) + 'x'", Variant("12x")},
                    {"INTTOSTR('12')", {}, false},
                    {"INTTOSTR(true)", {}, false},
                    {"INTTOSTR()", {}, false},
                    {"INTTOSTR(1, 2)", {}, false},
                    {"STRTOINT('42')", Variant(42)},
                    {"StrToInt('abc')", Variant(0)},
                    {"STRTOINT('1,5')", Variant(0)},
                    {"STRTOINT(42)", {}, false},
                    {"STRTOFLOAT('1,5')", Variant(1.5)},
                    {"STRTOFLOAT('1.5')", Variant(0.0)},
                    {"STRTOFLOAT('abc')", Variant(0.0)},
                    {"STRTOFLOAT(1)", {}, false},
                    {"STRTOFLOAT('1', '2')", {}, false},
                    // The table and check-list built-ins need their hooks.
                    {"TBLCOLSUM('SPESE')", {}, false},
                    {"SUM('SPESE', 'IMPORTO')", {}, false},
                    {"CHKLITEMVALUE('ALLEGATI', 1)", {}, false},
                    {"CHKLITEMVALUE('ALLEGATI')", {}, false},
                });
}

// A document whose table and check-list values come from fixtures.
class FixtureFields : public TDocFieldValueSource {
 public:
  // Each field maps to a type code, its raw value or markup, and a list of column names.
  FixtureFields() {
    fields["SPESE"] = {QStringLiteral("TBL"), fixture("expr_table_spese.xml"), {"IMPORTO", "QTA"}};
    fields["RIMBORSI"] = {QStringLiteral("TBL"), fixture("expr_table_bad_cell.xml"), {"IMPORTO"}};
    fields["ALLEGATI"] = {QStringLiteral("CHKL"), fixture("expr_checklist_allegati.xml"), {}};
    fields["NOME"] = {QStringLiteral("TXT"), QStringLiteral("Mario"), {}};
  }
  // Unknown names return false, which is how TBLCOLSUM('MANCA', ...) comes to fail.
  bool GetFieldValueInfo(const QString& AFieldName, TDocFieldValueInfo& AInfo) const override {
    if (!fields.contains(AFieldName)) return false;
    AInfo = fields.value(AFieldName);
    return true;
  }
  QMap<QString, TDocFieldValueInfo> fields;
};

TEST(DocExpression, TableAndCheckListBuiltInsOverMarkup) {
  MessageBoxRecorder boxes;
  FixtureFields source;
  TDocExpression e(nullptr, false);
  // Routes the table and check-list built-ins to source, so they read the markup that
  // GetFieldValueInfo returns.
  ConnectFieldValueSource(e, &source);
  checkCases(e, {
                    // 1.234,50 + 100,25 + 0; the footer row carries no column type.
                    {"TBLCOLSUM('SPESE', 'IMPORTO')", Variant(1334.75)},
                    {"TBLCOLSUM('SPESE', 'IMPORTO') * 2", Variant(2669.5)},
                    // 2 + (empty) + 3; the table name is upper-cased.
                    {"SUM('spese', 'QTA')", Variant(5.0)},
                    {"TBLCOLSUM('SPESE', 'importo')", {}, false},  // columns compare exactly
                    {"TBLCOLSUM('SPESE', 'DESCR')", {}, false},    // not a number column
                    {"TBLCOLSUM('ALLEGATI', 'IMPORTO')", {}, false},
                    {"TBLCOLSUM('NOME', 'IMPORTO')", {}, false},
                    {"TBLCOLSUM('MANCA', 'IMPORTO')", {}, false},
                    {"TBLCOLSUM('RIMBORSI', 'IMPORTO')", {}, false},  // a cell that is no number
                    {"CHKLITEMVALUE('ALLEGATI', 2)", Variant("S")},
                    {"CHKLITEMVALUE('ALLEGATI', 1)", Variant("N")},
                    {"CHKLITEMVALUE('allegati', 2) = 'S'", Variant(true)},
                    {"CHKLITEMVALUE('ALLEGATI', 0)", Variant("")},
                    {"CHKLITEMVALUE('ALLEGATI', 4)", Variant("")},
                    {"CHKLITEMVALUE('SPESE', 1)", {}, false},
                    {"CHKLITEMVALUE('ALLEGATI', 'x')", {}, false},
                });
  // Failures answered through a connected source are silent; no dialog is shown for any of the
  // failing rows.
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// Calls TblColSumFromMarkup directly. Here column names compare without case, and a text column,
// empty markup or another root element all succeed with 0. Only unparsable markup or a numeric
// cell that doesn't convert return false. These looser results contrast with the failing 'importo'
// and 'DESCR' rows reached through TBLCOLSUM.
TEST(DocExpression, ColumnSumOfMarkup) {
  struct Case {
    const char* what;
    QString markup;
    const char* column;
    bool ok;
    Variant sum;
  };
  const QString spese = fixture("expr_table_spese.xml");
  const Case cases[] = {
      {"number column", spese, "IMPORTO", true, Variant(1334.75)},
      {"names compare without case", spese, "importo", true, Variant(1334.75)},
      {"text column adds nothing", spese, "DESCR", true, Variant(0)},
      {"no value yet", QString(), "IMPORTO", true, Variant(0)},
      {"another root", QStringLiteral("<Other><ROWDATA><COL ColFieldName=\"A\" ColFieldType=\"NUM\">5</COL>"
                                      "</ROWDATA></Other>"),
       "A", true, Variant(0)},
      {"broken markup", QStringLiteral("<FieldValue><ROWDATA>"), "IMPORTO", false, Variant(0)},
      {"a cell that is no number", fixture("expr_table_bad_cell.xml"), "IMPORTO", false, Variant(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Variant sum(QStringLiteral("untouched"));
    // The sum is compared only on success; after a failure its content is not checked.
    EXPECT_EQ(TblColSumFromMarkup(c.markup, QString::fromLatin1(c.column), sum), c.ok);
    if (c.ok) {
      EXPECT_EQ(sum, c.sum);
    }
  }
}

// Replaces the field source with the two hooks. seen records each argument as the hook received
// it, while answer and message steer whether the call is answered and what it reports.
TEST(DocExpression, HooksOfTheBuiltIns) {
  MessageBoxRecorder boxes;
  TDocExpression e(nullptr, false);
  QStringList seen;
  bool answer = true;
  QString message;
  e.OnGetTableColSum = [&](TDocExpression* sender, const QString& table, const QString& col, bool& done,
                           QString& errorMsg, Variant&) {
    EXPECT_EQ(sender, &e);
    seen << table << col;
    // done tells the evaluator whether the hook answered. An unanswered call fails the evaluation,
    // and a non-empty errorMsg is first shown in a dialog.
    done = answer;
    errorMsg = message;
  };
  e.OnGetChekcListItemValue = [&](TDocExpression*, const QString& list, int index, bool& done, QString& errorMsg,
                                  Variant&) {
    seen << list << QString::number(index);
    done = answer;
    errorMsg = message;
  };

  // Answered without setting a value: the starting values are 0 and "S".
  checkCases(e, {{"SUM(1, 'B')", Variant(0)}, {"CHKLITEMVALUE('Lista', 3)", Variant("S")}});
  // Arguments reach the hooks as text in call order, so the number 1 given as a table name arrives
  // as "1".
  EXPECT_EQ(seen, QStringList({"1", "B", "Lista", "3"}));
  EXPECT_TRUE(boxes.boxes().isEmpty());

  // Not answered, no message: the evaluation fails quietly.
  answer = false;
  checkCases(e, {{"CHKLITEMVALUE('Lista', 1)", {}, false}, {"TBLCOLSUM('T', 'C')", {}, false}});
  EXPECT_TRUE(boxes.boxes().isEmpty());

  // Not answered, with a message: it is shown as a warning, then the
  // evaluation fails.
  message = QStringLiteral("Elenco non disponibile");
  checkCases(e, {{"CHKLITEMVALUE('Lista', 1)", {}, false}});
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("Elenco non disponibile"));
  EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_EQ(boxes.boxes()[0].buttons, MsgButtonSet::Ok);
  // Besides the dialog, the failed built-in's name ends up in the undeclared list.
  EXPECT_EQ(e.VarsExprUndeclared(), QStringList({"CHKLITEMVALUE"}));
}

// Once the interpreter's OnGetValue is assigned directly, declared variables and built-ins no
// longer resolve. Only names the new hook answers do, here TIPO, compared without case.
TEST(DocExpression, OwnerHookWithoutBuiltIns) {
  // The node conditions: a hook that answers from the registries only.
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("DICHIARATA"), QStringLiteral("TXT"), Variant("x"));
  e.Interpreter()->OnGetValue = [](TJvInterpreterExpression*, const QString& id, Variant& v, TJvInterpreterArgs&,
                                   bool& done) {
    if (id.toUpper() == QLatin1String("TIPO")) {
      v = Variant("S");
      done = true;
    }
  };
  checkCases(e, {
                    {"TIPO = 'S'", Variant(true)},
                    {"INTTOSTR(1) = '1'", {}, false},
                    {"DICHIARATA = 'x'", {}, false},
                });
  // The built-in is an unknown name there, like the declared variable.
  Variant r;
  EXPECT_FALSE(e.Eval(QStringLiteral("INTTOSTR(1) = '1'"), r));
  // Failures of this kind report the upper-cased name inside the Undeclared Identifier message.
  EXPECT_EQ(e.ErrorMessage(), QStringLiteral("Undeclared Identifier 'INTTOSTR'"));
}

}  // namespace
