// Templates built to keep the engine busy: deep nesting, loops inside loops,
// loops that write without end, many block commands in one paragraph and
// long tables of conditions. Each must end quickly, with the right error
// or the right document; the time is only checked against a generous bound.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <functional>

#include "rtfengine/rprtf.h"

namespace {

constexpr qint64 kFastMs = 3000;  // each case takes a few milliseconds

struct Outcome {
  QString error;  // "Class: message", empty on success
  QByteArray out;
  qint64 ms = 0;
};

QString ClassOf(const std::exception& e) {
  if (dynamic_cast<const EBadRtfFormat*>(&e)) return QStringLiteral("EBadRtfFormat");
  if (dynamic_cast<const EIOError*>(&e)) return QStringLiteral("EIOError");
  if (dynamic_cast<const EIllegalScanUse*>(&e)) return QStringLiteral("EIllegalScanUse");
  if (dynamic_cast<const EIllegalIFUse*>(&e)) return QStringLiteral("EIllegalIFUse");
  return QStringLiteral("other");
}

Outcome RunTemplate(const QByteArray& tpl, const std::function<void(TRpRTF&)>& prepare = {},
            const QByteArray& before = QByteArray()) {
  TRpRTF e;
  e.SetOutFile(QString());
  if (prepare) prepare(e);
  e.SetTemplateBuffer(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  out.write(before);
  Outcome r;
  QElapsedTimer t;
  t.start();
  try {
    e.ExecuteStream({}, &out);
  } catch (const std::exception& ex) {
    r.error = ClassOf(ex) + QStringLiteral(": ") + RpErrorText(ex);
  }
  r.ms = t.elapsed();
  r.out = out.data();
  return r;
}

QByteArray Repeat(const QByteArray& s, int n) {
  QByteArray r;
  r.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST(Limits, DeepNestingEndsAtTheBound) {
  struct Case {
    const char* name;
    QByteArray tpl;
    QString error;
  };
  const QByteArray open = "\\\\IF(B)\\\\";
  const QByteArray close = "\\\\ENDIF\\\\";
  const QByteArray scan = "\\\\SCAN(),while(B),noeof\\\\";
  const QString tooDeep = QStringLiteral(
      "EBadRtfFormat: Blocks nested too deeply: more than 1000 IF and SCAN commands one inside the other, at "
      "command ");
  const std::vector<Case> cases = {
      {"100,000 IFs closed", "{\\rtf1 " + Repeat(open + "x", 100000) + Repeat(close, 100000) + "}",
       tooDeep + QStringLiteral("IF(B)")},
      {"100,000 IFs never closed", "{\\rtf1 " + Repeat(open + "x\\par ", 100000) + "}",
       tooDeep + QStringLiteral("IF(B)")},
      {"loops and conditions mixed", "{\\rtf1 " + Repeat(open + scan, 50000) + "}",
       tooDeep + QStringLiteral("IF(B)")},
      {"just past the bound", "{\\rtf1 " + Repeat(open, 1001) + Repeat(close, 1001) + "}",
       tooDeep + QStringLiteral("IF(B)")},
  };
  for (const Case& c : cases) {
    const Outcome r = RunTemplate(c.tpl, [](TRpRTF& e) { e.CreateVar(QStringLiteral("B"), true); });
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_LT(r.ms, kFastMs) << c.name;
  }
}

TEST(Limits, NestingUpToTheBoundRuns) {
  // 1,000 IFs one inside the other, true and false, closed in their own
  // paragraphs: the true ones write their text, a false one skips the rest.
  for (bool value : {true, false}) {
    const QByteArray tpl = "{\\rtf1 " + Repeat("\\\\IF(B)\\\\x", 1000) + Repeat("\\\\ENDIF\\\\", 1000) + "}";
    const Outcome r = RunTemplate(tpl, [&](TRpRTF& e) { e.CreateVar(QStringLiteral("B"), value); });
    EXPECT_EQ(r.error, QString());
    EXPECT_EQ(r.out, value ? "{\\rtf1 " + QByteArray(1000, 'x') + "}" : QByteArray("{\\rtf1 }"));
    EXPECT_LT(r.ms, kFastMs);
  }
}

TEST(Limits, LoopsInsideLoopsShareOneBudget) {
  // Three loops of 1,000 passes each would make 10^9 passes; the run stops
  // when all loops together reach the limit.
  const QByteArray tpl =
      "{\\rtf1 \\\\SCAN(),while(i<1000)\\\\\\\\i:=i+1\\\\\\\\j:=0\\\\"
      "\\\\SCAN(),while(j<1000)\\\\\\\\j:=j+1\\\\\\\\k:=0\\\\"
      "\\\\SCAN(),while(k<1000)\\\\\\\\k:=k+1\\\\"
      "\\\\ENDSCAN\\\\\\\\ENDSCAN\\\\\\\\ENDSCAN\\\\}";
  const Outcome r = RunTemplate(
      tpl,
      [](TRpRTF& e) {
        e.SetLoopLimit(100000);
        for (const char* v : {"i", "j", "k"}) e.CreateVar(QString::fromLatin1(v), 0.0L);
      },
      "earlier content");
  EXPECT_EQ(r.error, QStringLiteral("EIllegalScanUse: Loop limit exceeded: more than 100000 loop passes in one run, "
                                    "in command SCAN(),while(k<1000)"));
  EXPECT_EQ(r.out, QByteArray("earlier content"));
  EXPECT_LT(r.ms, kFastMs);
}

TEST(Limits, EndlessLoopStopsAtTheDefaultBudget) {
  // A loop inside a loop, neither of which ever ends, under the default
  // bounds: the million passes of the budget run out first (within well
  // under a second), and the target is left as it was.
  const QByteArray tpl = "{\\rtf1 \\\\SCAN(),while(B)\\\\x\\\\SCAN(),while(B)\\\\y\\\\ENDSCAN\\\\\\\\ENDSCAN\\\\}";
  const Outcome r = RunTemplate(
      tpl, [](TRpRTF& e) { e.CreateVar(QStringLiteral("B"), true); }, "earlier content");
  EXPECT_EQ(r.error, QStringLiteral("EIllegalScanUse: Loop limit exceeded: more than 1000000 loop passes in one run, "
                                    "in command SCAN(),while(B)"));
  EXPECT_EQ(r.out, QByteArray("earlier content"));
  EXPECT_LT(r.ms, 10000);
}

TEST(Limits, OutputIsBounded) {
  // A loop that never ends and writes 1 KB per pass stops at the output
  // bound, long before its passes run out, and leaves the target as it was.
  const QByteArray tpl = "{\\rtf1 \\\\SCAN(),while(B)\\\\" + QByteArray(1024, 'a') + "\\\\ENDSCAN\\\\}";
  const Outcome r = RunTemplate(
      tpl,
      [](TRpRTF& e) {
        EXPECT_EQ(e.MaxOutputSize(), 256LL * 1024 * 1024);
        e.SetMaxOutputSize(16LL * 1024 * 1024);
        e.CreateVar(QStringLiteral("B"), true);
      },
      "earlier content");
  EXPECT_EQ(r.error,
            QStringLiteral("EIOError: Output size limit exceeded: the merged document would be larger than 16777216 bytes"));
  EXPECT_EQ(r.out, QByteArray("earlier content"));
  EXPECT_LT(r.ms, kFastMs);
}

TEST(Limits, LargeDocumentComesOutWhole) {
  // A loop that writes 10 MB: the work output outgrows memory and goes on in
  // a temporary file; the document still comes out whole, behind its
  // regenerated font table, in place of what the stream held.
  const QByteArray body(1000, 'a');
  const QByteArray tpl = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\\\SCAN(),while(i<10000)\\\\\\\\i:=i+1\\\\" + body +
                         "\\\\ENDSCAN\\\\}";
  const Outcome r = RunTemplate(
      tpl, [](TRpRTF& e) { e.CreateVar(QStringLiteral("i"), 0.0L); }, "earlier content");
  EXPECT_EQ(r.error, QString());
  EXPECT_EQ(r.out.size(), 28 + 10000 * 1000 + 1);
  EXPECT_TRUE(r.out == "{\\rtf1{\\fonttbl{\\f0 Arial;}}" + Repeat(body, 10000) + "}");
  EXPECT_LT(r.ms, 10000);
}

TEST(Limits, ManyCommandsInOneParagraph) {
  struct Case {
    const char* name;
    QByteArray tpl;
    QByteArray expected;
  };
  // Commands that share their paragraph with text keep its mark.
  QByteArray thousandIfs = "{\\rtf1 " + Repeat("\\\\IF(B)\\\\x\\\\ENDIF\\\\ ", 1000) + "\\par}";
  QByteArray thousandX = "{\\rtf1 " + Repeat("x ", 1000) + "\\par}";
  // One row per condition, a single paragraph mark at the end: each command
  // is looked at only as far as the text next to it.
  QByteArray table = "{\\rtf1 ";
  QByteArray tableOut = "{\\rtf1 ";
  for (int i = 0; i < 1000; ++i) {
    table += "\\trowd\\cellx1000\\intbl \\\\IF(B)\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\\\cell\\row ";
    tableOut += "\\trowd\\cellx1000\\intbl si\\cell\\row ";
  }
  table += "\\pard\\par}";
  tableOut += "\\pard\\par}";
  // Commands alone in their paragraphs take their paragraph marks with them.
  QByteArray alone = "{\\rtf1 " + Repeat("\\\\IF(B)\\\\\\par x\\par \\\\ENDIF\\\\\\par ", 1000) + "}";
  QByteArray aloneOut = "{\\rtf1 " + Repeat("x\\par ", 1000) + "}";
  const std::vector<Case> cases = {
      {"1,000 conditions in one paragraph", thousandIfs, thousandX},
      {"1,000 table rows with a condition each", table, tableOut},
      {"1,000 conditions each alone in its paragraph", alone, aloneOut},
  };
  for (const Case& c : cases) {
    const Outcome r = RunTemplate(c.tpl, [](TRpRTF& e) { e.CreateVar(QStringLiteral("B"), true); });
    EXPECT_EQ(r.error, QString()) << c.name;
    EXPECT_EQ(r.out, c.expected) << c.name;
    EXPECT_LT(r.ms, kFastMs) << c.name;
  }
}

TEST(Limits, ManyVariables) {
  // 5,000 variables created and each read back once.
  QByteArray tpl = "{\\rtf1 ";
  QByteArray expected = "{\\rtf1 ";
  for (int i = 0; i < 5000; ++i) {
    tpl += "\\\\V" + QByteArray::number(i) + "\\\\;";
    expected += "\\lang0 v" + QByteArray::number(i) + ";";
  }
  tpl += "}";
  expected += "}";
  const Outcome r = RunTemplate(tpl, [](TRpRTF& e) {
    for (int i = 0; i < 5000; ++i) e.CreateVar(QStringLiteral("v%1").arg(i), QStringLiteral("v%1").arg(i));
  });
  EXPECT_EQ(r.error, QString());
  EXPECT_EQ(r.out, expected);
  EXPECT_LT(r.ms, kFastMs);
}

}  // namespace
