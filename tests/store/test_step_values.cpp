// The instance values a step leaves with its iteration's registry: an
// instruction reads only when it is whole (anything cut short or out of
// place is "cannot be read", never "no values"), both the compressed form
// and the lines as builds before the compression wrote them read, and the
// lines go into an instance's registry after its own variables.
#include <QtEndian>
#include <gtest/gtest.h>
#include <vector>

#include "platform/Base64.h"
#include "store/StepValues.h"

namespace {

const QString kHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");
const QString kLocal = kHeader + QStringLiteral("<Registry>\n  <Field Name=\"LOCALE\" Type=\"TXT\" Owner=\"3\">bG9jYWxl</Field>\n"
                                                "</Registry>\n");
// Two values of a step, "a" and "b".
const QString kLines = QStringLiteral("<Field Name=\"A\" Type=\"TXT\" Owner=\"3\">YQ==</Field>\n"
                                      "  <Field Name=\"B\" Type=\"TXT\" Owner=\"3\">Yg==</Field>");

// The instruction in its compressed form around the given Base64 text.
QString Compressed(const QString& base64) { return kLocal + StepValuesMark() + QStringLiteral(" z\n  ") + base64 + QStringLiteral("?>\n"); }

QString Base64Of(const QByteArray& bytes) {
  QString s = EncodeBase64(bytes);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n  "));
  return s;
}

}  // namespace

TEST(StepValues, AnInstructionReadsOnlyWhenWhole) {
  const QString whole = WithStepValues(kLocal, kLines);
  ASSERT_TRUE(whole.endsWith(QStringLiteral("?>\n")));
  const QByteArray zlib = qCompress(kLines.toUtf8());
  // zlib data whose head announces more bytes than its stream gives.
  QByteArray longer = zlib;
  qToBigEndian<quint32>(quint32(kLines.toUtf8().size() + 10), longer.data());
  struct Case {
    const char* what;
    QString xml;
    bool readable;
    QString lines;
  };
  const QString withReference =
      QStringLiteral("<Field Name=\"N\" Type=\"TXT\" Owner=\"3\">Pz8=&#55357;&#536;</Field>");
  const std::vector<Case> cases = {
      {"no instruction", kLocal, true, QString()},
      {"compressed", whole, true, kLines},
      {"as builds before the compression wrote it",
       kLocal + StepValuesMark() + QStringLiteral("\n  ") + kLines + QStringLiteral("?>\n"), true, kLines},
      {"cut short, as they stand", kLocal + StepValuesMark() + QStringLiteral("\n  ") + kLines, false, QString()},
      {"cut short inside the lines",
       kLocal + StepValuesMark() + QStringLiteral("\n  <Field Name=\"A\" Type=\"TXT\" Owner=\"3\">YQ"), false,
       QString()},
      {"cut short, compressed", whole.left(whole.size() - 3), false, QString()},
      {"cut short in the middle of the Base64", whole.left(whole.indexOf(QStringLiteral(" z")) + 12), false,
       QString()},
      {"a character out of Base64", Compressed(QStringLiteral("eJx*") + Base64Of(zlib).mid(4)), false, QString()},
      {"Base64 of a stream without its end", Compressed(Base64Of(zlib.left(zlib.size() - 6))), false, QString()},
      {"a stream shorter than its head says", Compressed(Base64Of(longer)), false, QString()},
      {"not zlib", Compressed(QStringLiteral("QUJDREVGR0g=")), false, QString()},
      {"nothing after the z", kLocal + StepValuesMark() + QStringLiteral(" z?>\n"), false, QString()},
      {"unknown form", kLocal + StepValuesMark() + QStringLiteral(" q\n  QUJD?>\n"), false, QString()},
      {"lines not well-formed, as they stand",
       kLocal + StepValuesMark() + QStringLiteral("\n  <Field Name=\"A\" Type=\"TXT\" Owner=\"3\">YQ==?>\n"), false,
       QString()},
      {"lines not well-formed, compressed",
       Compressed(Base64Of(qCompress(QByteArrayLiteral("<Field Name=\"A\" Type=\"TXT\" Owner=\"3\">YQ==")))), false,
       QString()},
      {"lines that are not UTF-8", Compressed(Base64Of(qCompress(QByteArrayLiteral("<Field>\xff\xfe</Field>")))),
       false, QString()},
      // Any instruction the program does not know, and a registry that does
      // not read, may hide a step's values.
      {"a name that runs on", kLocal + StepValuesMark() + QStringLiteral("X z\n  QUJD?>\n"), false, QString()},
      {"another instruction", kLocal + QStringLiteral("<?altro dati?>\n"), false, QString()},
      {"another instruction beside the values", whole + QStringLiteral("<?altro dati?>\n"), false, QString()},
      {"a registry that does not read", QStringLiteral("<Registry><Field Name="), false, QString()},
      {"nothing stored", QString(), true, QString()},
      {"a reference to half a pair", WithStepValues(kLocal, withReference), true, withReference},
      {"a reference to half a pair in the iteration's own values",
       kHeader + QStringLiteral("<Registry>\n  ") + withReference + QStringLiteral("\n</Registry>\n"), true,
       QString()},
  };
  for (const Case& c : cases) {
    QString lines = QStringLiteral("x");
    EXPECT_EQ(ReadStepValueLines(c.xml, lines), c.readable) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(StepValueLines(c.xml), c.lines) << c.what;
  }
}

// An instruction whose mark is cut short or has any of its characters
// changed is one the program does not know: it may hold a step's values,
// so it is never taken for "no values".
TEST(StepValues, AMarkCutOrChangedAnywhereIsNeverNoValues) {
  const QString whole = WithStepValues(kLocal, kLines);
  const QString mark = StepValuesMark();
  const qsizetype at = whole.indexOf(mark);
  ASSERT_GT(at, 0);
  int tried = 0;
  for (qsizetype i = 0; i < mark.size(); ++i) {
    // Cut inside the mark (after its first character).
    if (i > 0) {
      QString lines = QStringLiteral("x");
      EXPECT_FALSE(ReadStepValueLines(whole.left(at + i), lines)) << "cut after " << i;
      EXPECT_TRUE(lines.isEmpty());
      ++tried;
    }
    for (const QChar other : {QChar(u'X'), QChar(u' '), QChar(u'a')}) {
      if (mark[i] == other) continue;
      QString changed = whole;
      changed[at + i] = other;
      QString lines = QStringLiteral("x");
      EXPECT_FALSE(ReadStepValueLines(changed, lines)) << changed.mid(at, mark.size()).toStdString();
      EXPECT_TRUE(lines.isEmpty());
      ++tried;
    }
  }
  EXPECT_GT(tried, 3 * mark.size());
}

// The iteration's own registry is what is left without the instruction,
// whatever state the instruction is in.
TEST(StepValues, TheIterationsOwnRegistryIsWhatPrecedesTheInstruction) {
  const QString whole = WithStepValues(kLocal, kLines);
  struct Case {
    const char* what;
    QString xml;
    QString own;
  };
  const std::vector<Case> cases = {
      {"none", kLocal, kLocal},
      {"whole", whole, kLocal},
      {"cut short", whole.left(whole.size() - 3), kLocal},
      {"registry never written, values only", WithStepValues(QString(), kLines),
       kHeader + QStringLiteral("<Registry/>\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutStepValues(c.xml), c.own) << c.what;
  // Carrying other values replaces the ones carried.
  QString back;
  ASSERT_TRUE(ReadStepValueLines(WithStepValues(whole, QStringLiteral("<Field Name=\"C\"/>")), back));
  EXPECT_EQ(back, QStringLiteral("<Field Name=\"C\"/>"));
}

TEST(StepValues, LinesGoAfterTheInstanceRegistrysOwnVariables) {
  const QString line = QStringLiteral("<Field Name=\"A\" Type=\"TXT\" Owner=\"3\">YQ==</Field>");
  const QString own = QStringLiteral("  <Field Name=\"P\" Type=\"TXT\" Owner=\"0\">cA==</Field>\n");
  struct Case {
    const char* what;
    QString instance;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"never written", QString(), kHeader + QStringLiteral("<Registry>\n  ") + line + QStringLiteral("\n</Registry>\n")},
      {"empty registry", kHeader + QStringLiteral("<Registry/>\n"),
       kHeader + QStringLiteral("<Registry>\n  ") + line + QStringLiteral("\n</Registry>\n")},
      {"with variables", kHeader + QStringLiteral("<Registry>\n") + own + QStringLiteral("</Registry>\n"),
       kHeader + QStringLiteral("<Registry>\n") + own + QStringLiteral("\n  ") + line + QStringLiteral("\n</Registry>\n")},
      {"not a registry", kHeader + QStringLiteral("<Registro/>\n"), QString()},
  };
  for (const Case& c : cases) EXPECT_EQ(RegistryWithLines(c.instance, line), c.expected) << c.what;
}
