// Node conditions read their names from two registries, the iteration's own
// (local) and the instance's (global), through a hook that keeps what it
// found for each name with the compiled condition. Whatever changes in
// either registry between two evaluations, the next one must see both
// registries as they are then.
#include <gtest/gtest.h>

#include <QMap>
#include <QSet>
#include <functional>
#include <memory>

#include "documents/uDocExpression.h"
#include "documents/uExprParser.h"
#include "documents/uVarRegistry.h"
#include "support/MessageBoxRecorder.h"
#include "support/RegistryTable.h"

namespace {

class NodeLookup : public ::testing::Test {
 protected:
  NodeLookup() : expr(nullptr, true) {
    local.SetMemTable(localTable.get());
    global.SetMemTable(globalTable.get());
    other.SetMemTable(otherTable.get());
    // As the player asks: the name upper-cased when the text was read, and
    // the memo of the call.
    expr.Interpreter()->OnGetValue = [this](TJvInterpreterExpression*, const QString&, Variant& v,
                                            TJvInterpreterArgs& a, bool& done) {
      ++asked;
      memos << a.Memo;
      if (a.Memo) lent[a.UpperIdentifier] = a.Memo->Lend;
      if (TVarRegistry::GetVarOf(*localReg, *globalReg, a.UpperIdentifier, v, a.Memo)) done = true;
    };
  }

  // The value of the text, or "error" when it failed.
  Variant eval(const QString& text) {
    Variant r;
    return expr.Eval(text, r) ? r : Variant(QStringLiteral("error"));
  }

  // Changes the text of a variable in its table's own row, as an editor of
  // the table would, leaving the row in edit unless post is set.
  static void editText(db::MemTable& t, const char* name, const char* value, bool post) {
    ASSERT_TRUE(t.locate(QStringLiteral("FIELD_NAME"), Variant(name)));
    t.edit();
    t.field(QStringLiteral("VAL_STR"))->setAsString(QString::fromUtf8(value));
    if (post) t.post();
  }
  static void remove(db::MemTable& t, const char* name) {
    ASSERT_TRUE(t.locate(QStringLiteral("FIELD_NAME"), Variant(name)));
    t.deleteRecord();
  }

  MessageBoxRecorder boxes;  // no real box ever shows
  std::unique_ptr<db::MemTable> localTable = testsupport::RegistryTable();
  std::unique_ptr<db::MemTable> globalTable = testsupport::RegistryTable();
  std::unique_ptr<db::MemTable> otherTable = testsupport::RegistryTable();
  TVarRegistry local;
  TVarRegistry global;
  TVarRegistry other;
  TVarRegistry* localReg = &local;
  TVarRegistry* globalReg = &global;
  TDocExpression expr;
  int asked = 0;
  QSet<const TJvHookMemo*> memos;
  QMap<QString, bool> lent;  // by name: whether its value was only compared
};

TEST_F(NodeLookup, EveryChangeOfEitherRegistryIsSeenAtTheNextEvaluation) {
  const QString text = QStringLiteral("TIPO + '|' + COMUNE");
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "G"));
  ASSERT_TRUE(global.SetVar(0, "COMUNE", "TXT", "Roma"));
  ASSERT_TRUE(other.SetVar(0, "TIPO", "TXT", "X"));
  // A table that lacks the column of texts: its registry cannot answer.
  auto broken = std::make_unique<db::MemTable>();
  broken->addField("FIELD_NAME", db::FieldType::String, 64);
  broken->addField("FIELD_TYPE", db::FieldType::String, 8);
  broken->open();
  broken->append();
  broken->field(QStringLiteral("FIELD_NAME"))->setAsString(QStringLiteral("TIPO"));
  broken->field(QStringLiteral("FIELD_TYPE"))->setAsString(QStringLiteral("TXT"));
  broken->post();

  const struct {
    const char* what;
    std::function<void()> change;
    Variant value;
  } steps[] = {
      {"first evaluation", [] {}, Variant("G|Roma")},
      {"a global value written", [&] { ASSERT_TRUE(global.SetVar(0, "COMUNE", "TXT", "Milano")); },
       Variant("G|Milano")},
      {"a local variable hides the global one", [&] { ASSERT_TRUE(local.SetVar(1, "TIPO", "TXT", "L")); },
       Variant("L|Milano")},
      {"a local value changed in the table", [&] { editText(*localTable, "TIPO", "L2", true); },
       Variant("L2|Milano")},
      {"a local row in edit", [&] { editText(*localTable, "TIPO", "in modifica", false); },
       Variant("in modifica|Milano")},
      {"the local edit cancelled", [&] { localTable->cancel(); }, Variant("L2|Milano")},
      {"a global row in edit", [&] { editText(*globalTable, "COMUNE", "Napoli", false); },
       Variant("L2|Napoli")},
      {"the global edit posted", [&] { globalTable->post(); }, Variant("L2|Napoli")},
      {"the local variable deleted", [&] { remove(*localTable, "TIPO"); }, Variant("G|Napoli")},
      {"a global variable deleted", [&] { remove(*globalTable, "COMUNE"); }, Variant("error")},
      {"the global variable added again", [&] { ASSERT_TRUE(global.SetVar(0, "COMUNE", "TXT", "Torino")); },
       Variant("G|Torino")},
      {"the local table swapped", [&] { local.SetMemTable(otherTable.get()); }, Variant("X|Torino")},
      {"a local table that cannot answer", [&] { local.SetMemTable(broken.get()); }, Variant("G|Torino")},
      {"the local table closed", [&] {
         local.SetMemTable(otherTable.get());
         otherTable->close();
       },
       Variant("G|Torino")},
      {"the local table open again", [&] { otherTable->open(); }, Variant("G|Torino")},
      {"no local table", [&] { local.SetMemTable(nullptr); }, Variant("G|Torino")},
      {"no global table", [&] { global.SetMemTable(nullptr); }, Variant("error")},
      {"the hook reads other registries", [&] {
         global.SetMemTable(globalTable.get());
         ASSERT_TRUE(other.SetVar(0, "TIPO", "TXT", "Y"));
         ASSERT_TRUE(other.SetVar(0, "COMUNE", "TXT", "Bari"));
         globalReg = &other;
       },
       Variant("Y|Bari")},
  };
  for (const auto& s : steps) {
    s.change();
    // Once after the change, and again with nothing changed.
    for (int run = 0; run < 2; ++run)
      EXPECT_EQ(eval(text), s.value) << s.what << ", run " << run << ": " << expr.ErrorMessage().toStdString();
  }
}

TEST_F(NodeLookup, TheHookIsAskedEveryNameAtEveryRunWithTheMemoOfThatName) {
  ASSERT_TRUE(global.SetVar(0, "A", "NUM", "1"));
  ASSERT_TRUE(global.SetVar(0, "B", "NUM", "2"));
  EXPECT_EQ(eval(QStringLiteral("A + B")), Variant(3.0));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(memos.size(), 2);
  EXPECT_FALSE(memos.contains(nullptr));
  EXPECT_EQ(eval(QStringLiteral("A + B")), Variant(3.0));
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(memos.size(), 2);  // the same two again
  // Another text keeps its own; the same name twice in a text has two.
  EXPECT_EQ(eval(QStringLiteral("A * A")), Variant(1.0));
  EXPECT_EQ(memos.size(), 4);
  // Texts taking turns each get the answer of their own names.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(eval(QStringLiteral("A")), Variant(1.0));
    EXPECT_EQ(eval(QStringLiteral("B")), Variant(2.0));
  }
}

// A value may be lent by the hook only where the next step compares it and
// drops it: anywhere else it is kept (a result, an argument, a text made
// from it) and must own its characters.
TEST_F(NodeLookup, OnlyAValueComparedAtOnceIsLent) {
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "S"));
  ASSERT_TRUE(global.SetVar(0, "COMUNE", "TXT", "Roma"));
  ASSERT_TRUE(global.SetVar(0, "N", "NUM", "5"));
  const struct {
    const char* text;
    Variant value;
    const char* lentNames;  // the names lent, in alphabetical order
  } cases[] = {
      {"TIPO = 'S'", Variant(true), "TIPO"},
      {"'S' <> TIPO", Variant(false), "TIPO"},
      {"TIPO = COMUNE", Variant(false), "COMUNE"},
      {"(TIPO = 'S') and (COMUNE > 'Milano')", Variant(true), "COMUNE TIPO"},
      {"N * 2 >= 10", Variant(true), ""},
      {"TIPO + 'x' = 'Sx'", Variant(true), ""},
      {"TIPO", Variant("S"), ""},
      {"not (TIPO = 'P')", Variant(true), "TIPO"},
  };
  for (const auto& c : cases) {
    lent.clear();
    // Twice: the second run answers from the memos.
    for (int run = 0; run < 2; ++run) EXPECT_EQ(eval(QString::fromUtf8(c.text)), c.value) << c.text;
    QStringList names;
    for (auto it = lent.cbegin(); it != lent.cend(); ++it)
      if (it.value()) names << it.key();
    EXPECT_EQ(names.join(u' '), QString::fromUtf8(c.lentNames)) << c.text;
  }
  // A result keeps its text after the registry changed under the memo.
  const Variant before = eval(QStringLiteral("TIPO"));
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "P"));
  EXPECT_EQ(eval(QStringLiteral("TIPO")), Variant("P"));
  EXPECT_EQ(eval(QStringLiteral("TIPO = 'P'")), Variant(true));
  EXPECT_EQ(before, Variant("S"));
}

// The same memo handed to the look-up with other registries, or to another
// name's look-up after the registries changed, never answers for them.
TEST_F(NodeLookup, AMemoAnswersOnlyForTheTablesItWasFilledFrom) {
  ASSERT_TRUE(global.SetVar(0, "TIPO", "TXT", "G"));
  ASSERT_TRUE(local.SetVar(1, "TIPO", "TXT", "L"));
  TJvHookMemo memo;
  Variant v;
  ASSERT_TRUE(TVarRegistry::GetVarOf(local, global, QStringLiteral("TIPO"), v, &memo));
  EXPECT_EQ(v, Variant("L"));
  // Pairs that share one of the tables, or none.
  v = Variant();
  ASSERT_TRUE(TVarRegistry::GetVarOf(other, global, QStringLiteral("TIPO"), v, &memo));
  EXPECT_EQ(v, Variant("G"));
  v = Variant();
  EXPECT_FALSE(TVarRegistry::GetVarOf(other, other, QStringLiteral("TIPO"), v, &memo));
  EXPECT_TRUE(v.isEmpty());
  ASSERT_TRUE(TVarRegistry::GetVarOf(local, local, QStringLiteral("TIPO"), v, &memo));
  EXPECT_EQ(v, Variant("L"));
}

}  // namespace
