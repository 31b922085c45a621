// Blocks and aggregates against datasets held in memory: loops over rows,
// the loop events, accumulators over fields, the cursor functions, and the
// bound on while loops.
#include <gtest/gtest.h>

#include <QBuffer>
#include <vector>

#include "EngineMerge.h"
#include "MemDataSet.h"
#include "rtfengine/rprtf.h"

namespace {

using enginetest::Merge;

TEST(DatasetLoops, WalkEveryRowAndAccumulate) {
  struct Case {
    const char* name;
    std::vector<MemRow> rows;
    QByteArray tpl;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"sum over the rows, reset in the first pass",
       ThreeRows(),
       "{\\rtf1 \\\\SCAN(A)\\\\\\\\A.NOME\\\\;\\\\SUM(A.PREZZO,tot)\\\\\\\\ENDSCAN\\\\=\\\\tot\\\\}",
       QStringLiteral("{\\rtf1 \\lang0 uno;\\lang0 due;\\lang0 tre;=\\lang0 6}")},
      {"counts of non-zero numbers and non-blank texts",
       {{QStringLiteral("a"), 0}, {QStringLiteral(" "), 5}, {QStringLiteral("c"), 2}},
       "{\\rtf1 \\\\SCAN(A),CTN(A.PREZZO,n),CTS(A.NOME,s)\\\\\\\\ENDSCAN\\\\\\\\n\\\\/\\\\s\\\\}",
       QStringLiteral("{\\rtf1 \\lang0 2/\\lang0 2}")},
      {"an empty dataset still runs the body once, its fields blank",
       {},
       "{\\rtf1 <\\\\SCAN(A)\\\\[\\\\A.NOME\\\\]\\\\ENDSCAN\\\\>}",
       QStringLiteral("{\\rtf1 <[ ]>}")},
      {"noeof skips the body of an empty dataset",
       {},
       "{\\rtf1 <\\\\SCAN(A),noeof\\\\[\\\\A.NOME\\\\]\\\\ENDSCAN\\\\>}",
       QStringLiteral("{\\rtf1 <>}")},
      {"a second loop over the same dataset starts from its first row",
       ThreeRows(),
       "{\\rtf1 \\\\SCAN(A)\\\\x\\\\ENDSCAN\\\\|\\\\SCAN(A),noeof\\\\y\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 xxx|yyy}")},
      {"a field at the end of its dataset adds nothing",
       ThreeRows(),
       "{\\rtf1 \\\\SCAN(A)\\\\\\\\ENDSCAN\\\\\\\\SUM(A.PREZZO,t)\\\\\\\\t\\\\}",
       QStringLiteral("{\\rtf1 \\lang0 0}")},
      {"cursor functions move and test the dataset",
       ThreeRows(),
       "{\\rtf1 \\\\BOF(A)\\\\,\\\\NEXT(A)\\\\\\\\A.NOME\\\\,\\\\LAST(A)\\\\\\\\A.NOME\\\\,\\\\PRIOR(A)\\\\\\\\A.NOME\\\\,"
       "\\\\NEXT(A)\\\\\\\\NEXT(A)\\\\\\\\EOF(A)\\\\,\\\\FIRST(A)\\\\\\\\A.NOME\\\\\\\\EOF(A)\\\\}",
       QStringLiteral("{\\rtf1 \\lang0 True,\\lang0 due,\\lang0 tre,\\lang0 due,\\lang0 True,\\lang0 uno\\lang0 False}")},
      {"a dataset field cannot be an accumulator",
       ThreeRows(),
       "{\\rtf1 \\\\SUM(1,A.PREZZO)\\\\}",
       QStringLiteral("ERR Illegal function use: SUM(1,A.PREZZO) - report variable expected as second argument of "
                      "function \"SUM\"")},
  };
  for (const Case& c : cases) {
    MemDataSet ds(c.rows);
    TRpRTF e;
    EXPECT_EQ(Merge(e, c.tpl, {&ds}), c.expected) << c.name;
  }
}

TEST(DatasetLoops, EventsFollowTheBlock) {
  MemDataSet ds(ThreeRows());
  TRpRTF e;
  QStringList log;
  e.OnScanBefore = [&](TRpScanInfo* s) { log << QStringLiteral("before%1").arg(s->Number()); };
  e.OnScanRecord = [&](TRpScanInfo*) { log << QStringLiteral("record"); };
  e.OnScanEof = [&](TRpScanInfo* s) { log << QStringLiteral("eof%1").arg(s->Number()); };
  const QString out = Merge(e, "{\\rtf1 \\\\SCAN(A)\\\\x\\\\ENDSCAN\\\\\\\\SCAN(),while(1=2),noeof\\\\y\\\\ENDSCAN\\\\}",
                            {&ds});
  EXPECT_EQ(out, QStringLiteral("{\\rtf1 xxx}"));
  EXPECT_EQ(log, QStringList({QStringLiteral("before1"), QStringLiteral("record"), QStringLiteral("record"),
                              QStringLiteral("record"), QStringLiteral("eof1"), QStringLiteral("before2"),
                              QStringLiteral("eof2")}));
}

TEST(Loops, PassesAreCountedOverTheWholeRun) {
  TRpRTF e;
  EXPECT_EQ(e.LoopLimit(), 1000000);
  e.SetLoopLimit(5);
  e.CreateVar(QStringLiteral("X"), true);
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\SCAN(),while(X)\\\\x\\\\ENDSCAN\\\\}"),
            QStringLiteral("ERR Loop limit exceeded: more than 5 loop passes in one run, in command SCAN(),while(X)"));
  EXPECT_FALSE(e.ExecuteSuccessful());

  // A body that moves its own dataset back never reaches the end either.
  MemDataSet ds(ThreeRows());
  TRpRTF g;
  g.SetLoopLimit(5);
  EXPECT_EQ(Merge(g, "{\\rtf1 \\\\SCAN(A)\\\\\\\\PRIOR(A)\\\\\\\\ENDSCAN\\\\}", {&ds}),
            QStringLiteral("ERR Loop limit exceeded: more than 5 loop passes in one run, in command SCAN(A)"));

  // Passes of every loop add up, nested ones included: two outer passes and
  // five inner ones each make 12, which a limit of 12 allows and 11 not.
  const QByteArray nested = "{\\rtf1 \\\\SCAN(),while(j<2)\\\\\\\\j:=j+1\\\\\\\\i:=0\\\\"
                            "\\\\SCAN(),while(i<5)\\\\\\\\i:=i+1\\\\x\\\\ENDSCAN\\\\|\\\\ENDSCAN\\\\}";
  for (int limit : {12, 11}) {
    TRpRTF f;
    f.SetLoopLimit(limit);
    f.CreateVar(QStringLiteral("i"), 0.0L);
    f.CreateVar(QStringLiteral("j"), 0.0L);
    EXPECT_EQ(Merge(f, nested),
              limit == 12 ? QStringLiteral("{\\rtf1 xxxxx|xxxxx|}")
                          : QStringLiteral("ERR Loop limit exceeded: more than 11 loop passes in one run, in command "
                                           "SCAN(),while(i<5)"))
        << limit;
  }

  // A skipped loop makes no pass.
  TRpRTF h;
  h.SetLoopLimit(1);
  EXPECT_EQ(Merge(h, "{\\rtf1 \\\\SCAN(),while(1=2),noeof\\\\y\\\\ENDSCAN\\\\"
                     "\\\\SCAN(),while(1=2)\\\\z\\\\ENDSCAN\\\\}"),
            QStringLiteral("{\\rtf1 z}"));
}

TEST(Blocks, EmptyBracketPairsGoInOnePass) {
  struct Case {
    QString in, out;
  };
  const std::vector<Case> cases = {
      {QStringLiteral("{}"), QString()},
      {QStringLiteral("{{}}"), QStringLiteral("{}")},
      {QStringLiteral("{}{}"), QString()},
      {QStringLiteral("}{"), QStringLiteral("}{")},
      {QStringLiteral("{{}"), QStringLiteral("{")},
      {QStringLiteral("}{}{"), QStringLiteral("}{")},
  };
  struct Probe : TRpRTF {
    using TRpRTF::RemoveEmptyBrackets;
  };
  for (const Case& c : cases) EXPECT_EQ(Probe::RemoveEmptyBrackets(c.in), c.out) << c.in.toStdString();
}

// What an IF(B) block whose body is "x" gives, with what stands before the
// command (since the last paragraph mark) and after it (up to the next).
struct ParagraphCase {
  const char* name;
  QByteArray before, after;
  QByteArray out;
};
void ExpectParagraphs(const std::vector<ParagraphCase>& cases) {
  for (const ParagraphCase& c : cases) {
    TRpRTF e;
    e.CreateVar(QStringLiteral("B"), true);
    const QByteArray tpl = "{\\rtf1 " + c.before + "\\\\IF(B)\\\\" + c.after + "\\par x\\\\ENDIF\\\\}";
    EXPECT_EQ(Merge(e, tpl), QString::fromLatin1(c.out)) << c.name;
  }
}

TEST(Blocks, ParagraphOfACommandGoesUnlessItShowsText) {
  // A command followed in its paragraph only by what shows nothing (blanks,
  // a non-breaking blank, "[" and "]", a character that the field text
  // leaves to the RTF) takes the paragraph mark with it, and that text
  // stays; a letter keeps the paragraph.
  ExpectParagraphs({
      {"a curly quote mark", "", "\x93", "{\\rtf1 \x93x}"},
      {"a non-breaking blank", "", "\xa0", "{\\rtf1 \xa0x}"},
      {"blanks and brackets", "", " [ ]", "{\\rtf1  [ ]x}"},
      {"a letter", "", "\xe0", "{\\rtf1 \xe0\\par x}"},
      {"a control word alone", "", "\\b ", "{\\rtf1 \\b x}"},
      {"control words, then a letter", "", "\\b\\i a", "{\\rtf1 \\b\\i a\\par x}"},
      {"an escaped brace", "", "\\{", "{\\rtf1 \\{\\par x}"},
      {"a quote mark by its control word", "", "\\lquote ", "{\\rtf1 \\lquote \\par x}"},
  });
}

TEST(Blocks, TextBeforeACommandKeepsItsParagraph) {
  // What stands between the last paragraph mark and the command counts too:
  // control words show nothing, text after them does.
  ExpectParagraphs({
      {"control words only", "z\\par \\b\\i ", "", "{\\rtf1 z\\par \\b\\i x}"},
      {"control words, then a letter", "z\\par \\b\\i a", "", "{\\rtf1 z\\par \\b\\i a\\par x}"},
      {"a letter", "z\\par a", "", "{\\rtf1 z\\par a\\par x}"},
  });
}

TEST(Blocks, RunsAgainWithFreshState) {
  // A second run of the same engine compiles its blocks from scratch: the
  // ELSIF levels of the first run do not leak into the second.
  TRpRTF e;
  e.CreateVar(QStringLiteral("N"), 2.0L);
  const QByteArray tpl = "{\\rtf1 \\\\IF(N=1)\\\\a\\\\ELSIF(N=2)\\\\b\\\\ENDIF\\\\}";
  EXPECT_EQ(Merge(e, tpl), QStringLiteral("{\\rtf1 b}"));
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\IF(N=1)\\\\a\\\\ELSIF(N=2)\\\\}"),
            QStringLiteral("ERR Endif expected, but end of document found"));
  EXPECT_EQ(Merge(e, tpl), QStringLiteral("{\\rtf1 b}"));
}

}  // namespace
