// The guided form's logic without widgets: loading a definition, the IF
// tree and its evaluation, the owner rule, the look-up chain of the
// conditions, collecting values, the walk through the sections, the checks
// and the report.
#include <gtest/gtest.h>

#include <QDomElement>
#include <functional>
#include <memory>
#include <vector>

#include "documents/uDocConst.h"
#include "documents/uDocField.h"
#include "documents/uFormDocModel.h"
#include "documents/uVarRegistry.h"
#include "platform/db/MemTable.h"
#include "support/MessageBoxRecorder.h"
#include "support/RegistryTable.h"

namespace {

// Builds the path of a definition under the test data folder by plain string joining, with no
// check that the file exists; the missing-file test depends on that.
QString fixture(const char* name) {
  return QStringLiteral(QORP_TEST_DATA "/documents/formdoc/") + QString::fromUtf8(name);
}

// Shorthand for UTF-8 literals, so that the accented Italian texts compare equal to what the model
// produces.
QString str(const char* s) { return QString::fromUtf8(s); }

// The error text FakeView gives its definition when a required field is empty; the report tests
// expect it at the end of the report line for that field.
const QString kRequired = QStringLiteral("Campo obbligatorio non compilato");

// A rendered field without widgets: a text value, or a check box.
class FakeView : public TFormFieldView {
 public:
  // The initial value becomes the text only when it is neither null nor empty, so a field rendered
  // without a value starts with an empty text and, if required, fails CheckData.
  FakeView(TDocField* ADef, const Variant& AValue) : def(ADef) {
    if (!AValue.isNull() && !AValue.isEmpty()) text = AValue.toString();
  }
  TDocField* DocField() const override { return def; }
  bool GetEnable() const override { return enabled; }
  void GetValue(QDomElement&) const override {}
  // A check box answers "S" or "N" from its checked flag and a band answers null, whatever the
  // text holds; any other field answers its text, so a test changes what the model reads by
  // assigning text or checked directly.
  Variant CurrentValue() const override {
    if (def->IsCheckBox()) return Variant(checked ? QStringLiteral("S") : QStringLiteral("N"));
    if (def->IsBand()) return Variant::null();
    return Variant(text);
  }
  void SetEnable(bool AEnable) override { enabled = AEnable; }
  // The error flag and the definition's last error are cleared first, so a check that passes after
  // one that failed leaves no stale message. Disabled fields and check boxes always pass here, so
  // any flag on a required box comes from the model's group check, not from this view.
  bool CheckData() override {
    requiredError = false;
    def->SetFieldLastError(QString());
    if (!enabled || def->IsCheckBox()) return true;
    if (def->Required() && text.isEmpty()) {
      requiredError = true;
      def->SetFieldLastError(kRequired);
      return false;
    }
    return true;
  }
  bool RequiredError() const override { return requiredError; }
  void SetRequiredError(bool AValue) override { requiredError = AValue; }
  // Only records the flag, so a test can see whether the model switched error mode off again after
  // checking.
  void SetErrorCheckMode(bool AOn) override { errorMode = AOn; }
  bool HasCheckBox() const override { return def->IsCheckBox(); }
  bool IsChecked() const override { return checked; }
  // The only way the model can change a box's state in this fake, so the group tests that expect a
  // box to become unchecked are watching calls to this method.
  void SetCheckedQuiet(bool AChecked) override { checked = AChecked; }

  // The fields are public so tests can change value, visibility and state behind the model's back,
  // as a user or an IF block would; every view starts enabled and unchecked.
  TDocField* def;
  QString text;
  bool enabled = true;
  bool checked = false;
  bool requiredError = false;
  bool errorMode = false;
};

// What the dialog does when it renders, with fake fields.
struct Form {
  // The model under test; it only holds pointers to the views and definitions owned by the two
  // vectors below.
  TFormDocModel m;
  std::vector<std::unique_ptr<FakeView>> views;
  std::vector<std::unique_ptr<TDocField>> defs;  // definitions added from outside

  // Creates a document field with its label equal to its name, then hands it to the model and
  // registers its section. The same section name given again is expected to add no new section:
  // the group tests place three fields in "S" and find all of them in section 0.
  TDocField* def(const QString& name, const QString& type = QStringLiteral("TXT"), const QString& section = {},
                 bool required = false) {
    defs.push_back(std::make_unique<TDocField>(nullptr, fkDocField, name, type));
    TDocField* d = defs.back().get();
    d->SetFieldSection(section);
    d->SetRequired(required);
    d->SetFieldLabel(name);
    m.AddFieldDef(d);
    m.AddSection(section);
    return d;
  }

  // Follows the dialog's order: reset, then for each definition in list order skip non-candidates,
  // let PrepareField apply the owner rule and supply the initial value, place the field in its
  // section and register a view. Empty sections are dropped last, and the wizard is then started
  // at its first step. showAll, steps and queries are passed to the owner rule unchanged.
  void render(bool showAll = false, int steps = 0, int queries = 0) {
    m.BeginRender();
    for (TDocField* d : m.FieldDefsList()) {
      if (!m.IsCandidate(d)) continue;
      Variant initial;
      if (!m.PrepareField(d, showAll, steps, queries, initial)) continue;
      const int section = m.PlaceField(d->FieldSection());
      views.push_back(std::make_unique<FakeView>(d, initial));
      m.AddRenderedField(views.back().get(), section);
    }
    m.RemoveEmptySections();
    m.WizardInit();
  }

  // Linear search by exact, case-sensitive name; it returns null when no view has that name.
  FakeView* view(const char* name) {
    for (auto& v : views)
      if (v->def->FieldName() == QLatin1String(name)) return v.get();
    return nullptr;
  }

  // Names in rendering order, which the rendering tests compare against to see which fields were
  // kept or dropped.
  QStringList renderedNames() const {
    QStringList names;
    for (const auto& v : views) names << v->def->FieldName();
    return names;
  }

  // Section names after rendering, so a test sees which sections survived RemoveEmptySections.
  QStringList sectionNames() const {
    QStringList names;
    for (const TSectionInfo& s : m.SectionList()) names << s.Name;
    return names;
  }
};

// A player whose global registry is backed by an in-memory table from the test support; the table
// is created before it is attached, and editMode can be switched by a test.
class FakePlayer : public GuidedFormPlayer {
 public:
  FakePlayer() {
    table = testsupport::RegistryTable();
    registry.SetMemTable(table.get());
  }
  // The interface method is const but hands out a mutable registry, hence the const_cast.
  TVarRegistry* GetGlobalRegistry() const override { return const_cast<TVarRegistry*>(&registry); }
  bool GetEditMode() const override { return editMode; }
  std::unique_ptr<db::MemTable> table;
  TVarRegistry registry;
  bool editMode = true;
};

}  // namespace

// ---------------------------------------------------------------------------
// loading

TEST(FormDocLoad, ReadsTitleSubtitleFieldsAndSections) {
  // The fixture's title, subtitle, file name and integer id are read from the root of the
  // definition.
  TFormDocModel m;
  ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("ifblocks.xml")));
  EXPECT_EQ(m.DocTitle(), str("Domanda di contributo"));
  EXPECT_EQ(m.DocSubTitle(), str("Compilare con cura"));
  EXPECT_EQ(m.DocFileName(), str("domanda.rtf"));
  EXPECT_EQ(m.DocID(), 42);
  // Only the Field children are definitions.
  ASSERT_EQ(m.FieldDefsList().size(), 8u);
  EXPECT_EQ(m.FieldDefsList()[0]->FieldName(), str("TIPO"));
  EXPECT_EQ(m.FieldDefsList()[0]->FieldKind(), QString(fkDocField));
  // " Richiedente " and "richiedente" are one section, as first written
  // (trimmed); "Impresa" and "IMPRESA" too.
  QStringList names;
  for (const TSectionInfo& s : m.SectionList()) names << s.Name;
  // Sections keep the order in which they are first named by a field.
  EXPECT_EQ(names, (QStringList{str("Richiedente"), str("Impresa"), str("Altro")}));
}

// type_node "E" marks a block with a name and condition, "F" a field it governs (with no
// condition), and any other letter is stored as it stands.
TEST(FormDocLoad, BuildsTheIfTreeWithNestedBlocks) {
  TFormDocModel m;
  ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("ifblocks.xml")));
  const auto& roots = m.IfTree();
  ASSERT_EQ(roots.size(), 4u);
  EXPECT_EQ(roots[0]->Info.type_node, str("E"));
  EXPECT_EQ(roots[0]->Info.FieldName, str("Blocco 1"));
  EXPECT_EQ(roots[0]->Info.Expr, str("TIPO = 'S'"));
  ASSERT_EQ(roots[0]->Children.size(), 5u);
  EXPECT_EQ(roots[0]->Children[0]->Info.type_node, str("F"));
  EXPECT_EQ(roots[0]->Children[0]->Info.FieldName, str("DITTA"));
  EXPECT_TRUE(roots[0]->Children[0]->Info.Expr.isEmpty());
  // The fifth child of the first block is itself a block, so conditions nest to any depth the file
  // gives.
  const TIFTreeNode& nested = *roots[0]->Children[4];
  EXPECT_EQ(nested.Info.FieldName, str("Blocco 2"));
  EXPECT_EQ(nested.Info.Expr, str("NOME = 'X'"));
  EXPECT_EQ(nested.Children.size(), 2u);
  EXPECT_EQ(roots[2]->Info.type_node, str("F"));
  EXPECT_EQ(roots[3]->Info.type_node, str("X"));  // kept, ignored
}

// Each block uses its own model, so nothing carries over between the two loads.
TEST(FormDocLoad, SectionsWithoutNamesAndDocumentIds) {
  {
    // No section named: the title names the only one.
    TFormDocModel m;
    ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("titlesection.xml")));
    ASSERT_EQ(m.SectionList().size(), 1u);
    EXPECT_EQ(m.SectionList()[0].Name, str("Verbale"));
  }
  {
    // No title either; an id that is no integer is ignored.
    TFormDocModel m;
    ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("nosection.xml")));
    EXPECT_TRUE(m.SectionList().empty());
    EXPECT_EQ(m.DocID(), 0);
    EXPECT_EQ(m.FieldDefsList().size(), 2u);
  }
}

// Both cases return true with no error and an empty model, so the result alone cannot tell a
// missing file from one that defines nothing.
TEST(FormDocLoad, MissingFileOrOtherRootLoadsNothingWithoutError) {
  for (const char* name : {"does-not-exist.xml", "otherroot.xml"}) {
    SCOPED_TRACE(name);
    TFormDocModel m;
    EXPECT_TRUE(m.LoadFieldDefsFromXMLFile(fixture(name)));
    EXPECT_TRUE(m.LoadError().isEmpty());
    EXPECT_TRUE(m.FieldDefsList().empty());
    EXPECT_TRUE(m.DocTitle().isEmpty());
  }
}

// Either broken part of the definition makes the load fail and leaves a message in LoadError.
TEST(FormDocLoad, MalformedDefinitionOrConditionsIsALoadError) {
  for (const char* name : {"broken.xml", "brokenif.xml"}) {
    SCOPED_TRACE(name);
    TFormDocModel m;
    EXPECT_FALSE(m.LoadFieldDefsFromXMLFile(fixture(name)));
    EXPECT_FALSE(m.LoadError().isEmpty());
  }
}

// Loading again replaces the IF tree, so a file without conditions leaves it empty rather than
// keeping the previous file's blocks.
TEST(FormDocLoad, ADocumentWithoutConditionsAfterOneWithThemHasNoIfTree) {
  TFormDocModel m;
  ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("ifblocks.xml")));
  ASSERT_FALSE(m.IfTree().empty());
  ASSERT_TRUE(m.LoadFieldDefsFromXMLFile(fixture("titlesection.xml")));
  EXPECT_TRUE(m.IfTree().empty());
}

// With neither section names nor a title, rendering still yields one unnamed section, so the
// wizard always has at least one step: "Passo 1/1".
TEST(FormDocLoad, NoSectionAndNoTitleRendersOneUnnamedPage) {
  Form f;
  ASSERT_TRUE(f.m.LoadFieldDefsFromXMLFile(fixture("nosection.xml")));
  f.render();
  ASSERT_EQ(f.m.SectionCount(), 1);
  EXPECT_EQ(f.m.SectionList()[0].Name, QString());
  EXPECT_EQ(f.renderedNames(), (QStringList{str("UNO"), str("DUE")}));
  EXPECT_EQ(f.m.StepCaption(0), str("Passo 1/1"));
}

// ---------------------------------------------------------------------------
// IF blocks

class FormDocIf : public ::testing::Test {
 protected:
  // Loads and renders only; each test loads the conditions itself, because that step is part of
  // what some tests check.
  void SetUp() override {
    ASSERT_TRUE(f.m.LoadFieldDefsFromXMLFile(fixture("ifblocks.xml")));
    f.render();
  }
  // Puts the values the conditions read into the two views, then re-evaluates every block against
  // the current values.
  void evaluate(const char* tipo, const char* nome) {
    f.view("TIPO")->text = str(tipo);
    f.view("NOME")->text = str(nome);
    f.m.RerunIF();
  }
  Form f;
};

// Names are upper-cased, listed once in the order first met, and looked up without regard to case.
TEST_F(FormDocIf, RecordsEachConditionNameOnceUpperCased) {
  f.m.LoadExprFromXMLFile(fixture("ifblocks.xml"));
  // TIPO is read by two blocks; NOME by the nested one.
  EXPECT_EQ(f.m.VarOfExpList(), (QStringList{str("TIPO"), str("NOME")}));
  EXPECT_TRUE(f.m.IsExprVar(str("tipo")));
  EXPECT_FALSE(f.m.IsExprVar(str("DITTA")));
}

TEST_F(FormDocIf, BlocksEnableAndHideTheirFields) {
  struct Case {
    const char* tipo;
    const char* nome;
    bool ditta, twoblk, nested, pivad, topf, always;
  };
  // Each case lists the enabled state expected for DITTA, TWOBLK, NESTED, PIVA_D, TOPF and ALWAYS.
  // With "Z"/"X", block 1 is false yet TWOBLK stays shown, so a field in several blocks is enabled
  // when any of them holds.
  const Case cases[] = {
      // Every block false: governed fields hidden; the top field and the
      // field under the root stay.
      {"", "", false, false, false, false, true, true},
      // Block 1 true, block 3 false: a field in both is shown; the nested
      // block is false.
      {"S", "", true, true, false, false, true, true},
      {"S", "X", true, true, true, true, true, true},
      // The nested condition holds but its enclosing block does not.
      {"", "X", false, false, false, false, true, true},
      {"Z", "X", false, true, false, false, true, true},
  };
  // The same order the dialog uses: load the conditions, build the tree, then refresh the controls
  // once before any evaluation.
  f.m.LoadExprFromXMLFile(fixture("ifblocks.xml"));
  f.m.doTreeExpr();
  f.m.RefreshControls();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tipo) + "/" + c.nome);
    evaluate(c.tipo, c.nome);
    EXPECT_EQ(f.view("DITTA")->enabled, c.ditta);
    EXPECT_EQ(f.view("TWOBLK")->enabled, c.twoblk);
    EXPECT_EQ(f.view("NESTED")->enabled, c.nested);
    EXPECT_EQ(f.view("PIVA_D")->enabled, c.pivad);
    EXPECT_EQ(f.view("TOPF")->enabled, c.topf);
    EXPECT_EQ(f.view("ALWAYS")->enabled, c.always);
    // TIPO belongs to no block, so it stays enabled in every case.
    EXPECT_TRUE(f.view("TIPO")->enabled);
  }
}

TEST(FormDocLookup, FormFieldsThenEntityDataThenTheInstanceRegistry) {
  Form f;
  f.def(str("TIPO"));
  f.def(str("minuscolo"));
  FakePlayer player;
  player.registry.SetVar(3, str("MINUSCOLO"), str("TXT"), Variant(str("dal registro")));
  player.registry.SetVar(3, str("TIPO"), str("TXT"), Variant(str("non letto")));
  player.registry.SetVar(3, str("ENTE_NOME"), str("TXT"), Variant(str("non letto")));
  // The player is set before rendering, so that lookups made while rendering can reach the
  // registry.
  f.m.Player = &player;
  f.render();
  f.view("TIPO")->text = str("dal modulo");
  f.view("minuscolo")->text = str("non visto");
  // Entity data is asked from the form only for names the form lacks.
  f.m.ConfLookup = [](const QString& name, Variant& value) {
    if (name != QLatin1String("ENTE_NOME")) return false;
    value = Variant(str("Comune di Prova"));
    return true;
  };

  Variant r;
  // "tipo" is upper-cased to TIPO and found in the form, whose value wins over the registry's "non
  // letto".
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("tipo"), r));
  EXPECT_EQ(r.toString(), str("dal modulo"));
  // A form field named in lower case is never found by a condition.
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("minuscolo"), r));
  EXPECT_EQ(r.toString(), str("dal registro"));
  // ENTE_NOME is not a form field, so it reaches ConfLookup, which sees the name upper-cased; that
  // answer wins over the registry entry of the same name.
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("Ente_Nome"), r));
  EXPECT_EQ(r.toString(), str("Comune di Prova"));
  // A name no source knows makes Eval fail instead of yielding an empty value.
  EXPECT_FALSE(f.m.ExprEval()->Eval(str("NESSUNO"), r));
  // Built-ins are still offered.
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("INTTOSTR(5)"), r));
  EXPECT_EQ(r.toString(), str("5"));
}

TEST(FormDocLookup, CheckListItemsAnsweredFromTheLiveValue) {
  Form f;
  TDocField* list = f.def(str("ALLEGATI"), str("CHKL"));
  // done = true tells the model that the handler supplied the value, here the XML of a list with
  // two items.
  f.m.OnLoadFormFieldValue = [](TDocField*, const QString&, Variant& value, int&, bool& done) {
    value = Variant(str("<FieldValue FieldType=\"CHKL\" FieldName=\"ALLEGATI\"><ITEMS>"
                        "<ITEM>N</ITEM><ITEM>S</ITEM></ITEMS></FieldValue>"));
    done = true;
  };
  f.render();
  // The loaded XML is kept on the definition as its value string.
  EXPECT_TRUE(list->ValueAsString.contains(str("<ITEM>S</ITEM>")));
  Variant r;
  // Item indexes start at 1, so item 2 is the second <ITEM>, "S". Index 3, past the two items,
  // gives an empty string, while an unknown list makes Eval fail.
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("CHKLITEMVALUE('allegati', 2)"), r));
  EXPECT_EQ(r.toString(), str("S"));
  ASSERT_TRUE(f.m.ExprEval()->Eval(str("CHKLITEMVALUE('ALLEGATI', 3)"), r));
  EXPECT_EQ(r.toString(), QString());
  // A click in that list must re-run the blocks.
  EXPECT_TRUE(f.m.IsExprVar(str("ALLEGATI")));
  EXPECT_FALSE(f.m.ExprEval()->Eval(str("CHKLITEMVALUE('NESSUNA', 1)"), r));
}

// ---------------------------------------------------------------------------
// rendering: which fields, with which value

TEST(FormDocRender, OwnerRule) {
  struct Case {
    int owner, iter;
    bool showAll;
    int steps, queries;
    bool shown;
  };
  // Read from the cases: a field is shown when editing everything, when its owner is 0 or
  // negative, when the owner is the current iteration, or on the walk's first questionnaire
  // (iteration 0, no steps, one query). For example, owner 5 in iteration 7 is hidden.
  const Case cases[] = {
      {5, 7, false, 2, 0, false},  // given in another iteration
      {7, 7, false, 2, 0, true},
      {0, 7, false, 2, 0, true},
      {-1, 7, false, 2, 0, true},
      {5, 7, true, 2, 0, true},    // every field when editing one document
      {5, 0, false, 0, 1, true},   // the walk's first questionnaire
      {5, 0, false, 0, 2, false},
      {5, 7, false, 0, 1, false},
      {5, 0, false, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.owner << " " << c.iter << " " << c.showAll << " " << c.steps << " "
                                    << c.queries);
    EXPECT_EQ(TFormDocModel::OwnerRuleShows(c.owner, c.iter, c.showAll, c.steps, c.queries), c.shown);
  }
}

TEST(FormDocRender, AsksEachCandidateOnceAndLeavesOutOtherIterations) {
  Form f;
  f.def(str("A"));
  f.def(str("ALTRA_ITER"));
  f.def(str("CALCOLATO"))->SetFieldCalculate(str("S"));
  f.def(str(""));
  f.def(str("ENTE_NOME"));
  f.def(str("SOLO_DEF"));
  TDocField* table = f.def(str("TAB"), str("TBL"));
  table->SetDataSetDefaultXML(str("<FieldValue/>"));
  // A field of another kind, added twice to check that the model keeps a single entry for it.
  f.defs.push_back(std::make_unique<TDocField>(nullptr, fkGroField, str("GRUPPO"), str("TXT")));
  f.m.AddFieldDef(f.defs.back().get());
  f.m.AddFieldDef(f.defs.back().get());  // the same object is not added twice
  f.m.OwnerIterID = 7;
  f.m.ConfLookup = [](const QString& name, Variant& value) {
    value = Variant(str("x"));
    return name == QLatin1String("ENTE_NOME");
  };
  QStringList asked;
  // Only A and ALTRA_ITER are answered; the others leave done false, so the model falls back on
  // its own default.
  f.m.OnLoadFormFieldValue = [&](TDocField*, const QString& name, Variant& value, int& owner, bool& done) {
    asked << name;
    if (name == QLatin1String("A")) {
      value = Variant(str("valore di A"));
      owner = 7;
      done = true;
    } else if (name == QLatin1String("ALTRA_ITER")) {
      value = Variant(str("di un'altra"));
      owner = 5;
      done = true;
    }
  };
  // Iteration 7 with two steps: ALTRA_ITER, owned by iteration 5, is asked but dropped by the
  // owner rule. CALCOLATO, the unnamed field, ENTE_NOME (which ConfLookup answers) and GRUPPO are
  // never asked and not rendered.
  f.render(false, 2, 0);
  EXPECT_EQ(asked, (QStringList{str("A"), str("ALTRA_ITER"), str("SOLO_DEF"), str("TAB")}));
  EXPECT_EQ(f.renderedNames(), (QStringList{str("A"), str("SOLO_DEF"), str("TAB")}));
  EXPECT_EQ(f.view("A")->text, str("valore di A"));
  EXPECT_EQ(f.view("TAB")->text, str("<FieldValue/>"));  // a fixed table's default rows
  // The value list is searched without regard to case and holds only the values of rendered
  // fields.
  EXPECT_EQ(f.m.FieldValueOf(str("a")).toString(), str("valore di A"));
  EXPECT_TRUE(f.m.FieldValueOf(str("ALTRA_ITER")).isNull());
}

TEST(FormDocRender, ValuesAreCollectedOncePerRenderedFieldInOrder) {
  Form f;
  f.def(str("B"));
  f.def(str("A"));
  f.def(str("TAB"), str("TBL"));
  f.def(str("CK"), str("CHK"));
  f.render();
  f.view("B")->text = str("bi");
  f.view("A")->text = str("a");
  f.view("CK")->checked = true;
  QStringList saved;
  QList<Variant> values;
  f.m.OnSaveFormFieldValue = [&](GuidedFormField* field, const QString& name, Variant& value) {
    EXPECT_EQ(field->DocField()->FieldName(), name);
    saved << name;
    values << value;
  };
  // Values come out in rendering order, which is the order of definition, not of name.
  f.m.SaveFormFieldControlValueToFieldValueList(true);
  EXPECT_EQ(saved, (QStringList{str("B"), str("A"), str("TAB"), str("CK")}));
  EXPECT_EQ(values[0].toString(), str("bi"));
  // A table's value is built by the handler from the field itself.
  EXPECT_TRUE(values[2].isBoolean());
  EXPECT_FALSE(values[2].boolValue());
  EXPECT_EQ(values[3].toString(), str("S"));
  EXPECT_EQ(f.m.FieldValueList().size(), 4u);
  EXPECT_EQ(f.m.FieldValueOf(str("b")).toString(), str("bi"));

  // Without the flag only the value list changes.
  saved.clear();
  f.view("A")->text = str("nuovo");
  // With false the handler is not called, but the existing entries are updated in place: still
  // four, with A's new text.
  f.m.SaveFormFieldControlValueToFieldValueList(false);
  EXPECT_TRUE(saved.isEmpty());
  EXPECT_EQ(f.m.FieldValueOf(str("A")).toString(), str("nuovo"));
  EXPECT_EQ(f.m.FieldValueList().size(), 4u);
}

// ---------------------------------------------------------------------------
// sections and steps

namespace {

// The two halves of the skip message; \r\r breaks the lines around the quoted step caption.
const QString kSkipHead = QStringLiteral("Le informazioni necessarie per la sezione \r\r\"");
const QString kSkipTail = QStringLiteral(
    "\"\r\rsono state già precedentemente fornite dall'utente, la invitiamo pertanto a proseguire "
    "cliccando il tasto <OK>.");

// The expected skip message for a step caption such as "Passo 2/3 - Secondo".
QString skipText(const char* step) { return kSkipHead + str(step) + kSkipTail; }

}  // namespace

TEST(FormDocSteps, SkipMessageText) {
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.def(str("C"), str("TXT"), str("Terzo"));
  f.render();
  // Index 1 is the second of three sections, hence "Passo 2/3" followed by its name.
  EXPECT_EQ(f.m.SectionEmptyMessage(1),
            str("Le informazioni necessarie per la sezione \r\r\"Passo 2/3 - Secondo\"\r\rsono state già "
                "precedentemente fornite dall'utente, la invitiamo pertanto a proseguire cliccando il tasto <OK>."));
}

TEST(FormDocSteps, ASectionNeedingNoInputIsSkippedWithItsMessage) {
  MessageBoxRecorder boxes;
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.def(str("C"), str("TXT"), str("Terzo"));
  f.render();
  // With its only field hidden, section 1 needs no input, so Next from section 0 passes over it to
  // section 2 with one information box.
  f.view("B")->enabled = false;
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Moved);
  EXPECT_EQ(f.m.WizardPageCurr(), 2);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, skipText("Passo 2/3 - Secondo"));
  EXPECT_EQ(boxes.boxes()[0].caption, str("Informazioni"));
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Information);

  // Back lands on the first section, telling about the second again.
  boxes.clear();
  // Going back from section 2 passes over section 1 again, landing on 0 and repeating its message.
  f.m.WizardPrev();
  EXPECT_EQ(f.m.WizardPageCurr(), 0);
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, skipText("Passo 2/3 - Secondo"));
}

TEST(FormDocSteps, TwoSkippedSectionsAtTheEnd) {
  MessageBoxRecorder boxes;
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.def(str("C"), str("TXT"), str("Terzo"));
  f.render();
  f.view("B")->enabled = false;
  f.view("C")->enabled = false;
  // When every section after the current one is empty, the last one is made current anyway, with a
  // message for each section passed.
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Moved);
  // The last section is made current anyway, after two messages.
  EXPECT_EQ(f.m.WizardPageCurr(), 2);
  ASSERT_EQ(boxes.boxes().size(), 2);
  EXPECT_EQ(boxes.boxes()[0].text, skipText("Passo 2/3 - Secondo"));
  EXPECT_EQ(boxes.boxes()[1].text, skipText("Passo 3/3 - Terzo"));
  // Next on the last section completes the document.
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Completed);
  EXPECT_EQ(f.m.DocStatus(), dsComplete);
}

TEST(FormDocSteps, AnEmptyFirstSectionIsPassedAtShow) {
  MessageBoxRecorder boxes;
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.render();
  f.view("A")->enabled = false;
  // The first section is passed as soon as the form is shown, making section 1 current without any
  // message yet.
  EXPECT_TRUE(f.m.ShowSkipsFirstSection());
  EXPECT_EQ(f.m.WizardPageCurr(), 1);
  // Step 0 itself is told once the form is on the screen.
  EXPECT_TRUE(boxes.boxes().isEmpty());
  f.view("A")->enabled = true;
  Form g;
  g.def(str("A"), str("TXT"), str("Primo"));
  g.render();
  // With a single section that has input, nothing is passed.
  EXPECT_FALSE(g.m.ShowSkipsFirstSection());
}

TEST(FormDocSteps, ARemovedEmptySectionRenumbersTheSteps) {
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  // A section with no fields, counted until rendering removes it.
  f.m.AddSection(str("Vuota"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.def(str("C"), str("TXT"), str("Terzo"));
  ASSERT_EQ(f.m.SectionCount(), 4);
  f.render();
  EXPECT_EQ(f.sectionNames(), (QStringList{str("Primo"), str("Secondo"), str("Terzo")}));
  // After the removal the steps are renumbered over three sections, so the former third section
  // becomes "Passo 2/3".
  EXPECT_EQ(f.m.StepCaption(1), str("Passo 2/3"));
  EXPECT_EQ(f.m.StepDescription(1), str("Secondo"));
  // The fields move down with their sections.
  EXPECT_EQ(f.m.FieldSectionIndex(0), 0);
  EXPECT_EQ(f.m.FieldSectionIndex(1), 1);
  EXPECT_EQ(f.m.FieldSectionIndex(2), 2);
}

TEST(FormDocSteps, AFieldOfAnUnknownSectionGoesToTheFirst) {
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("B"), str("TXT"), str("Secondo"));
  f.m.BeginRender();
  // Section names are matched after trimming and without regard to case; an unknown or empty name
  // goes to section 0.
  EXPECT_EQ(f.m.PlaceField(str("  secondo ")), 1);
  EXPECT_EQ(f.m.PlaceField(str("Non esiste")), 0);
  EXPECT_EQ(f.m.PlaceField(QString()), 0);
  // Both fields that fell back to section 0 are counted there: 2.
  EXPECT_EQ(f.m.SectionList()[0].FieldCount, 2);
}

TEST(FormDocSteps, ASectionNeedsInputWhenAnyOfItsFieldsIsEnabled) {
  // The first field hidden, a later one required and shown: the section
  // is not skipped and its required field is checked.
  MessageBoxRecorder boxes;
  Form f;
  f.def(str("A"), str("TXT"), str("Primo"));
  f.def(str("NASCOSTO"), str("TXT"), str("Secondo"));
  f.def(str("OBBLIGATORIO"), str("TXT"), str("Secondo"), true);
  f.def(str("C"), str("TXT"), str("Terzo"));
  f.render();
  f.view("NASCOSTO")->enabled = false;
  // One enabled field is enough, so the section is not passed and its empty required field then
  // blocks Next.
  EXPECT_TRUE(f.m.SectionHasFieldsEnabled(1));
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Moved);
  EXPECT_EQ(f.m.WizardPageCurr(), 1);
  EXPECT_TRUE(boxes.boxes().isEmpty());
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Problems);
  EXPECT_EQ(f.m.WizardPageCurr(), 1);
  // Every field hidden: no input needed.
  f.view("OBBLIGATORIO")->enabled = false;
  EXPECT_FALSE(f.m.SectionHasFieldsEnabled(1));
  // An index past the last section counts as needing no input.
  EXPECT_FALSE(f.m.SectionHasFieldsEnabled(9));
}

// ---------------------------------------------------------------------------
// checks and the report

TEST(FormDocReport, ARequiredEmptyFieldKeepsTheUserInItsSection) {
  Form f;
  // Angle brackets in the section name check the escaping of the report heading.
  f.def(str("A"), str("TXT"), str("Dati <generali>"));
  TDocField* d = f.def(str("DITTA"), str("TXT"), str("Dati <generali>"), true);
  d->SetFieldLabel(str("Ragione <b>sociale</b> & co"));
  f.def(str("C"), str("TXT"), str("Fine"));
  f.render();
  // The empty required field keeps the wizard on section 0 and the document a draft.
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Problems);
  EXPECT_EQ(f.m.WizardPageCurr(), 0);
  EXPECT_EQ(f.m.DocStatus(), dsDraft);
  ASSERT_EQ(f.m.Report().size(), 1u);
  const TReportRoot& root = f.m.Report()[0];
  // Each report root is headed by the step caption and the escaped section name.
  EXPECT_EQ(root.Html, str("Passo 1/2: Dati &lt;generali&gt;"));
  ASSERT_EQ(root.Lines.size(), 1u);
  // The label comes from the package: escaped.
  EXPECT_EQ(root.Lines[0].first,
            str("<img src=\"idx: 1\">&nbsp;<font color=\"clRed\"><b>[Segnalazione] Ragione &lt;b&gt;sociale&lt;/b&gt; "
                "&amp; co</b>:</font> Campo obbligatorio non compilato"));
  // Each line also records the field's name, its section and its rendered index: DITTA is the
  // second rendered field, index 1.
  EXPECT_EQ(root.Lines[0].second.FieldName, str("DITTA"));
  EXPECT_EQ(root.Lines[0].second.SectionIndex, 0);
  EXPECT_EQ(root.Lines[0].second.FieldIndex, 1);
  // The check ran in error mode and left it.
  EXPECT_FALSE(f.view("DITTA")->errorMode);

  f.view("DITTA")->text = str("Rossi srl");
  // Once filled, the step moves on, and the report is rebuilt with one root and no lines.
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Moved);
  EXPECT_EQ(f.m.WizardPageCurr(), 1);
  ASSERT_EQ(f.m.Report().size(), 1u);
  EXPECT_TRUE(f.m.Report()[0].Lines.empty());
}

TEST(FormDocReport, TheLastContinuaChecksEverySection) {
  // A required field that an IF block enabled after its section was
  // passed is still found before the document is complete.
  Form f;
  f.def(str("TIPO"), str("TXT"), str("Primo"));
  f.def(str("DITTA"), str("TXT"), str("Primo"), true);
  f.def(str("FINE"), str("TXT"), str("Secondo"));
  f.render();
  // DITTA is hidden while section 0 is passed, then shown again on the last step.
  f.view("DITTA")->enabled = false;
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Moved);
  ASSERT_EQ(f.m.WizardPageCurr(), 1);
  f.view("DITTA")->enabled = true;
  // Next on the last step checks every section, giving a root per section, with DITTA's problem
  // under section 0.
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Problems);
  EXPECT_EQ(f.m.DocStatus(), dsDraft);
  ASSERT_EQ(f.m.Report().size(), 2u);
  EXPECT_EQ(f.m.Report()[0].Html, str("Passo 1/2: Primo"));
  ASSERT_EQ(f.m.Report()[0].Lines.size(), 1u);
  EXPECT_EQ(f.m.Report()[0].Lines[0].second.FieldName, str("DITTA"));
  EXPECT_EQ(f.m.Report()[0].Lines[0].second.SectionIndex, 0);
  EXPECT_EQ(f.m.Report()[1].Html, str("Passo 2/2: Secondo"));
  EXPECT_TRUE(f.m.Report()[1].Lines.empty());

  f.view("DITTA")->text = str("Rossi srl");
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Completed);
  EXPECT_EQ(f.m.DocStatus(), dsComplete);
}

TEST(FormDocReport, ASingleSectionWithARequiredFieldIsNotCompleteEmpty) {
  Form f;
  f.def(str("INTRO"), str("TXT"), str("Unica"));
  f.def(str("DATO"), str("TXT"), str("Unica"), true);
  f.render();
  // One enabled required field still makes the only section need input, so an empty value keeps
  // the document a draft.
  f.view("INTRO")->enabled = false;
  EXPECT_TRUE(f.m.SectionHasFieldsEnabled(0));
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Problems);
  EXPECT_EQ(f.m.DocStatus(), dsDraft);
}

class FormDocGroups : public ::testing::Test {
 protected:
  // TESTO, SI and NO get rendered indexes 0, 1 and 2 in section "S"; the two required boxes differ
  // only in the case of their group name.
  void SetUp() override {
    f.def(str("TESTO"), str("TXT"), str("S"));
    for (const char* name : {"SI", "NO"}) {
      TDocField* d = f.def(str(name), str("CHK"), str("S"), true);
      d->SetFieldGroup(name == std::string("SI") ? str("Scelta") : str("SCELTA"));
    }
    f.render();
  }
  Form f;
};

TEST_F(FormDocGroups, TwoRequiredBoxesNeitherCheckedAreBothFlagged) {
  int req = 0;
  int warn = 0;
  TReportRoot root;
  // The count returned equals the required problems: neither box is checked, so both are flagged
  // with the group error text.
  EXPECT_EQ(f.m.CheckSectionData(&root, 0, req, warn), 2);
  EXPECT_EQ(req, 2);
  EXPECT_EQ(warn, 0);
  ASSERT_EQ(root.Lines.size(), 2u);
  // A failing group says why.
  EXPECT_TRUE(root.Lines[0].first.endsWith(TFormDocModel::GroupErrorText())) << root.Lines[0].first.toStdString();
  EXPECT_FALSE(TFormDocModel::GroupErrorText().isEmpty());

  // One checked box satisfies the group for both, since the check ignores case; null stands for no
  // report.
  f.view("SI")->checked = true;
  EXPECT_EQ(f.m.CheckSectionData(nullptr, 0, req, warn), 0);
  EXPECT_FALSE(f.view("SI")->requiredError);
  EXPECT_FALSE(f.view("NO")->requiredError);
}

TEST_F(FormDocGroups, CheckingOneUnchecksTheOthersOfExactlyThatGroup) {
  f.view("SI")->checked = true;
  // "Scelta" and "SCELTA" are one group for the check, not for the rule.
  f.view("NO")->checked = true;
  // Checking NO leaves SI alone: "Scelta" and "SCELTA" are different groups for the exclusive
  // rule, so the result is empty.
  EXPECT_TRUE(f.m.ProcessFieldGroup(2).empty());

  TDocField* d = f.def(str("FORSE"), str("CHK"), str("S"));
  d->SetFieldGroup(str("SCELTA"));
  f.views.push_back(std::make_unique<FakeView>(d, Variant()));
  // AddRenderedField returns the new field's index, 3, which ProcessFieldGroup takes.
  const int forse = f.m.AddRenderedField(f.views.back().get(), 0);
  f.view("FORSE")->checked = true;
  // FORSE shares exactly NO's group name, so checking it unchecks NO and returns NO's index; SI is
  // untouched.
  EXPECT_EQ(f.m.ProcessFieldGroup(forse), std::vector<int>{2});
  EXPECT_FALSE(f.view("NO")->checked);
  EXPECT_TRUE(f.view("SI")->checked);
  // An unchecked box changes nothing.
  f.view("FORSE")->checked = false;
  f.view("NO")->checked = true;
  // Processing a box that is not checked changes nothing and returns nothing.
  EXPECT_TRUE(f.m.ProcessFieldGroup(forse).empty());
}

TEST_F(FormDocGroups, AGroupHiddenByIfBlocksIsNotChecked) {
  f.view("SI")->enabled = false;
  f.view("NO")->enabled = false;
  int req = 0;
  int warn = 0;
  // Hidden boxes are not checked, so the only section passes and Next completes.
  EXPECT_EQ(f.m.CheckSectionData(nullptr, 0, req, warn), 0);
  EXPECT_EQ(f.m.NextClicked(), TNextOutcome::Completed);
}

TEST(FormDocExit, EsciAsksAndTheQuestionnaireDoesNot) {
  struct Case {
    MsgButton answer;
    int result;
  };
  // The answers map to 8 for Yes, 2 for No and 0 for Cancel; one question is asked each time, with
  // Yes as the default.
  for (const Case& c : {Case{MsgButton::Yes, 8}, Case{MsgButton::No, 2}, Case{MsgButton::Cancel, 0}}) {
    MessageBoxRecorder boxes;
    boxes.answer(c.answer);
    TFormDocModel m;
    EXPECT_EQ(m.ExitClicked(), c.result);
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, str("Vuoi salvare le modifiche apportate?"));
    EXPECT_EQ(boxes.boxes()[0].caption, str("Informazioni"));
    EXPECT_EQ(boxes.boxes()[0].buttons, MsgButtonSet::YesNoCancel);
    EXPECT_EQ(boxes.boxes()[0].defaultButton, MsgButton::Yes);
  }
  MessageBoxRecorder boxes;
  TFormDocModel q;
  q.QuestionnaireMode = true;
  // In questionnaire mode the result is 2 and no question is asked.
  EXPECT_EQ(q.ExitClicked(), 2);
  EXPECT_TRUE(boxes.boxes().isEmpty());
}

// Once the shown values are remembered, "Esci" asks only when leaving would
// store something else: a visible field holding another value. A value put
// back, or a change in a field hidden by IF blocks (which stores nothing),
// leaves at once without keeping (2).
TEST(FormDocExit, EsciAsksOnlyAboutAChangeThatWouldBeStored) {
  struct Case {
    const char* name;
    std::function<void(Form&)> change;
    bool asks;
  };
  const Case cases[] = {
      {"nothing", [](Form&) {}, false},
      {"a text", [](Form& f) { f.view("TESTO")->text = str("Maria"); }, true},
      {"a text put back",
       [](Form& f) {
         f.view("TESTO")->text = str("Maria");
         // The text is put back to the remembered value, so the values compare equal again.
         f.view("TESTO")->text = str("Anna");
       },
       false},
      {"a box", [](Form& f) { f.view("CASELLA")->checked = true; }, true},
      {"a hidden field", [](Form& f) {
         // The changed text is in a hidden field, which is not counted as a change.
         f.view("NASCOSTO")->enabled = false;
         f.view("NASCOSTO")->text = str("altro");
       },
       false},
      {"a field shown again with its value", [](Form& f) {
         // The field is shown again with the text it had, so nothing differs.
         f.view("NASCOSTO")->enabled = false;
         f.view("NASCOSTO")->enabled = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder boxes;
    boxes.answer(MsgButton::Yes);
    Form f;
    f.def(str("TESTO"));
    f.def(str("CASELLA"), str("CHK"));
    f.def(str("NASCOSTO"));
    f.render();
    // Set before RememberShownValues, so "Anna" is the baseline that later values are compared
    // with.
    f.view("TESTO")->text = str("Anna");
    f.m.RememberShownValues();
    EXPECT_FALSE(f.m.ValuesChanged());
    c.change(f);
    EXPECT_EQ(f.m.ValuesChanged(), c.asks);
    // The recorder answers Yes, so a change gives 8 after one question; otherwise the result is 2
    // and no box is shown.
    EXPECT_EQ(f.m.ExitClicked(), c.asks ? 8 : 2);
    EXPECT_EQ(boxes.boxes().size(), c.asks ? 1 : 0);
  }
}
