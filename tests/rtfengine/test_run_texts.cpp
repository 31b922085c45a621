// What a run hands on (the names of the variables that its template
// declares) stays as it was after the engine's next run and after the engine
// is gone: the engine keeps the room of its compiled texts from run to run,
// and none of it may show through such a name.
#include <gtest/gtest.h>

#include <memory>

#include "EngineMerge.h"

using enginetest::Merge;

TEST(RunTexts, DeclaredVariablesKeepTheirNamesAfterTheNextRun) {
  TRpRTF e;
  // VAR declares the variables it names, which reach it through the
  // compiled texts.
  ASSERT_EQ(Merge(e, "{\\rtf1 \\\\VAR(NUOVA,ALTRA)\\\\}"), QStringLiteral("{\\rtf1 }"));
  ASSERT_EQ(e.VarList().Count(), 2);
  // A second run with other texts, of the same lengths, in the same room.
  ASSERT_EQ(Merge(e, "{\\rtf1 \\\\VAR(ZZZZZ,QQQQQ)\\\\}"), QStringLiteral("{\\rtf1 }"));
  ASSERT_EQ(e.VarList().Count(), 4);
  EXPECT_EQ(e.VarList().Names(0), QStringLiteral("NUOVA"));
  EXPECT_EQ(e.VarList().Names(1), QStringLiteral("ALTRA"));
  EXPECT_GT(e.GetVarNumber(QStringLiteral("NUOVA")), 0);
  EXPECT_GT(e.GetVarNumber(QStringLiteral("ALTRA")), 0);
}

TEST(RunTexts, ANameTakenFromTheListOutlivesTheEngine) {
  auto e = std::make_unique<TRpRTF>();
  ASSERT_EQ(Merge(*e, "{\\rtf1 \\\\VAR(NUOVA)\\\\}"), QStringLiteral("{\\rtf1 }"));
  ASSERT_EQ(e->VarList().Count(), 1);
  const QString name = e->VarList().Names(0);
  // The engine's texts are filled again, then the engine goes.
  ASSERT_EQ(Merge(*e, "{\\rtf1 \\\\VAR(ZZZZZ)\\\\}"), QStringLiteral("{\\rtf1 }"));
  e.reset();
  EXPECT_EQ(name, QStringLiteral("NUOVA"));
}
