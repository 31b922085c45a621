// The merge finds a document field by name, whatever the case the template
// writes it in, at a cost that does not grow with the fields defined.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>

#include "MergeTestSupport.h"
#include "documents/uDocField.h"
#include "merge/uDocMerger.h"

using namespace mergetest;

namespace {

// Loads a definition with these fields into the merger.
bool loadFields(TDocMerger& merger, const QTemporaryDir& dir, const QList<FieldDef>& fields) {
  const QString defFile = dir.filePath(QStringLiteral("tpl1.xml"));
  return writeFile(defFile, definition(fields, rtfDoc(QStringLiteral("x\\par ")).toLatin1()).toLatin1()) &&
         merger.LoadDocTemplate(defFile);
}

// The best time, in nanoseconds, of looking up each name once.
qint64 bestLookupTime(const TDocMerger& merger, const QStringList& names) {
  qint64 best = -1;
  // The best of many short rounds: a busy machine delays some of them.
  for (int round = 0; round < 15; ++round) {
    QElapsedTimer t;
    t.start();
    int found = 0;
    for (const QString& n : names) found += merger.FindFieldByName(n) != nullptr;
    const qint64 ns = t.nsecsElapsed();
    EXPECT_EQ(found, names.size() / 2);
    best = best < 0 ? ns : std::min(best, ns);
  }
  return best;
}

}  // namespace

TEST(FieldLookup, NamesAreFoundWithoutRegardToCaseAndTheFirstDefinitionWins) {
  QTemporaryDir dir;
  TDocMerger merger;
  // The second "Nome" differs from the first by its type only.
  ASSERT_TRUE(loadFields(merger, dir,
                         {{"Nome", "TXT"}, {QString::fromUtf8("CITTÀ"), "TXT"}, {"importo", "NUM"}, {"Nome", "NUM"}}));
  ASSERT_EQ(merger.FieldDefs().size(), 4u);
  struct Case {
    QString asked;
    int expected;  // index in FieldDefs, -1 none
  } cases[] = {
      {"Nome", 0},
      {"NOME", 0},
      {"nome", 0},
      {QString::fromUtf8("città"), 1},
      {QString::fromUtf8("CITTÀ"), 1},
      {"CITTA", -1},  // an accent is part of the name
      {"IMPORTO", 2},
      {"Cognome", -1},
      {"", -1},
      {"Nome ", -1},
  };
  for (const Case& c : cases) {
    const TDocField* expected = c.expected < 0 ? nullptr : merger.FieldDefs()[size_t(c.expected)];
    EXPECT_EQ(merger.FindFieldByName(c.asked), expected) << c.asked.toStdString();
  }
  EXPECT_EQ(merger.FindFieldByName("nome")->FieldType(), "TXT");
}

// A second definition loaded by the same merger adds its fields to those of
// the first: every name is found, and a name given again still finds its
// first definition.
TEST(FieldLookup, FieldsOfALaterDefinitionAreFoundToo) {
  QTemporaryDir dir;
  TDocMerger merger;
  ASSERT_TRUE(loadFields(merger, dir, {{"PRIMO", "TXT"}}));
  ASSERT_TRUE(loadFields(merger, dir, {{"SECONDO", "TXT"}, {"Primo", "NUM"}}));
  ASSERT_EQ(merger.FieldDefs().size(), 3u);
  EXPECT_EQ(merger.FindFieldByName("primo"), merger.FieldDefs()[0]);
  EXPECT_EQ(merger.FindFieldByName("Secondo"), merger.FieldDefs()[1]);
}

// A merge looks a field up once per template field: a look-up that walks
// the definitions makes a document of n fields cost n squared. Sixteen times
// the definitions must not make the same look-ups much slower (a walk makes
// them about sixteen times slower); times are compared, not measured, so a
// busy machine slows both alike.
TEST(FieldLookup, LookUpTimeDoesNotGrowWithTheDefinitions) {
  QStringList names;
  for (int i = 0; i < 2000; ++i) {
    names << QStringLiteral("campo_%1").arg(i % 200);     // defined in both
    names << QStringLiteral("ASSENTE_%1").arg(i % 200);   // defined in neither
  }
  qint64 times[2] = {0, 0};
  const int counts[2] = {250, 4000};
  for (int k = 0; k < 2; ++k) {
    QList<FieldDef> fields;
    // The names looked up come last, where a walk finds them last.
    for (int i = 0; i < counts[k] - 200; ++i) fields.append(FieldDef(QStringLiteral("ALTRO_%1").arg(i)));
    for (int i = 0; i < 200; ++i) fields.append(FieldDef(QStringLiteral("CAMPO_%1").arg(i)));
    QTemporaryDir dir;
    TDocMerger merger;
    ASSERT_TRUE(loadFields(merger, dir, fields));
    ASSERT_EQ(merger.FieldDefs().size(), size_t(counts[k]));
    times[k] = bestLookupTime(merger, names);
  }
  EXPECT_LT(times[1], 4 * times[0]) << "250 fields: " << times[0] << " ns, 4000 fields: " << times[1] << " ns";
}
