// Plain fields from the template to the document: bare names and names the
// field splitter cleans, the field as it stood written back when no variable
// answers, many fields over several runs of one engine, the paragraph of a
// block command among bytes that reading passes over, and variable names
// short enough to be hashed in one piece.
#include <gtest/gtest.h>

#include "EngineMerge.h"
#include "rtfengine/rprtf.h"

namespace {

using enginetest::Doc;
using enginetest::Merge;

std::string S(const QString& s) { return s.toStdString(); }


TEST(PlainFields, BareNamesAndNamesTheSplitterCleans) {
  struct Case {
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"\\\\AB\\\\", "\\lang0 uno"},
      {"\\\\ab\\\\", "\\lang0 uno"},
      // A blank makes no bare name: the splitter takes it away.
      {"\\\\A B\\\\", "\\lang0 uno"},
      {"\\'5cAB\\'5c", "\\lang0 uno"},
      // No variable: the field goes back as it stood, between "\\" whatever
      // delimiters it had, blanks and all.
      {"\\\\NOPE\\\\", "\\\\NOPE\\\\"},
      {"\\'5cNOPE\\'5c", "\\\\NOPE\\\\"},
      {"\\\\NO PE\\\\", "\\\\NO PE\\\\"},
      {"x\\\\AB\\\\y\\\\NOPE\\\\z", "x\\lang0 unoy\\\\NOPE\\\\z"},
      // RTF in the field goes after the value, also after a bare name.
      {"\\\\{\\b AB}\\\\", "\\lang0 uno{\\b }"},
      {"\\\\AB\\\\\\\\{\\b A B}\\\\", "\\lang0 uno\\lang0 uno{\\b }"},
      {"\\\\12\\\\", "\\lang0 12"},
  };
  TRpRTF e;
  e.CreateVar(QStringLiteral("AB"), QStringLiteral("uno"));
  for (const auto& c : cases)
    EXPECT_EQ(S(Merge(e, Doc(QByteArray(c.body)))), S(Doc(c.expected))) << c.body;
}

// Thousands of fields fill more than one block of compiled texts, block
// commands keep their texts for the run, and the engine runs templates one
// after another: every field reads its own name in every run.
TEST(PlainFields, ManyFieldsOverSeveralRuns) {
  TRpRTF e;
  constexpr int kCount = 5000;
  for (int i = 0; i < kCount; ++i) e.CreateVar(QStringLiteral("V%1").arg(i), QStringLiteral("%1").arg(i));
  e.CreateVar(QStringLiteral("N1"), 1.0);
  auto make = [](const QByteArray& prefix) {
    QByteArray tpl = "{\\rtf1 ", doc = "{\\rtf1 ";
    for (int i = 0; i < kCount; ++i) {
      const QByteArray n = QByteArray::number(i);
      tpl += "\\\\" + prefix + n + "\\\\ ";
      doc += prefix == "V" ? "\\lang0 " + n + " " : "\\\\" + prefix + n + "\\\\ ";
      if (i % 100 == 0) {
        tpl += "\\\\IF(N1=1)\\\\si" + n + "\\\\ELSE\\\\no\\\\ENDIF\\\\";
        doc += "si" + n;
      }
    }
    return std::make_pair(tpl + "\\\\NOPE\\\\}", doc + "\\\\NOPE\\\\}");
  };
  const auto shortNames = make("V");
  const auto longNames = make("UN_NOME_PIU_LUNGO_DI_TRENTADUE_CARATTERI_");
  for (const auto* run : {&shortNames, &shortNames, &longNames, &shortNames}) {
    const QString out = Merge(e, run->first);
    EXPECT_EQ(out.size(), run->second.size());
    EXPECT_TRUE(out == QString::fromLatin1(run->second));
  }
}

TEST(PlainFields, KillParAmongBytesThatReadingPassesOver) {
  struct Case {
    QByteArray tpl;
    const char* result;
    char nextByte;  // the byte at the read position afterwards
  };
  const Case cases[] = {
      // Carriage returns and other control bytes are passed over, a line
      // feed is kept; control words alone show nothing.
      {"{\\rtf1\\par \\\\IF(A)\\\\\\row\r\n\\line \\par next}", "\\row\n\\line ", 'n'},
      {QByteArray("{\\rtf1\\par \\\\IF(A)\\\\\x01\\row\\par next}"), "\\row", 'n'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\ro\r\nw\\par next}", "\\ro\nw", 'n'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\b\r\\b0\r\\i\r\\i0\r\\ul\r\\ulnone\r\\par next}", "\\b\\b0\\i\\i0\\ul\\ulnone", 'n'},
      // Text after a passed-over byte, met once the stretch is long enough
      // to be looked at, keeps the paragraph.
      {"{\\rtf1\\par \\\\IF(A)\\\\\r\n\\ul\\ulnone x\\par next}", "", '\r'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\ul\r\\ulnone\r\\b\r\\b0 x\\i\\par next}", "", '\\'},
  };
  for (const auto& c : cases) {
    TRpRTF p;
    p.SetTemplateBuffer(c.tpl);
    p.Fpnt = 1;
    p.CreateCmStream();
    EXPECT_EQ(S(p.GetNextReportField()), "IF(A)") << c.tpl.toStdString();
    EXPECT_EQ(S(p.KillPar()), c.result) << c.tpl.toStdString();
    EXPECT_EQ(p.TemplateBytes().at(p.Fpnt - 1), c.nextByte) << c.tpl.toStdString();
  }
}

// Names of one to six characters with "=" at every place: the entry is found
// by the part before the first "=" and the name can be given again; names
// without one are refused the second time, in any case.
TEST(PlainFields, ShortVariableNamesWithAndWithoutEquals) {
  struct Case {
    const char16_t* name;
    const char* key;  // what finds the entry, "" for nothing
    bool again;       // the name can be created a second time
  };
  const Case cases[] = {
      {u"=", "", true},           {u"A=", "A", true},        {u"=A", "", true},
      {u"A=B", "A", true},        {u"AB=", "AB", true},      {u"ABCD=", "ABCD", true},
      {u"AB=CDE", "AB", true},    {u"ABCDE=", "ABCDE", true}, {u"A", "A", false},
      {u"AB", "AB", false},       {u"ABC", "ABC", false},    {u"ABCDE", "ABCDE", false},
      // A unit whose low byte is that of "=" is no "=".
      {u"\u013D", "\u013D", false}, {u"A\u013DB", "A\u013DB", false},
  };
  for (const auto& c : cases) {
    TRpRTF e;
    const QString name = QString::fromUtf16(c.name);
    e.CreateVar(name, QStringLiteral("v"));
    const std::string again = c.again ? "no error" : "Can't add report variable " + S(name.toLower()) +
                                                         " - variable already exists";
    std::string got = "no error";
    try {
      e.CreateVar(name.toLower(), QStringLiteral("w"));
    } catch (const std::exception& ex) {
      got = S(RpErrorText(ex));
    }
    EXPECT_EQ(got, again) << S(name);
    const QString key = QString::fromUtf8(c.key);
    if (!key.isEmpty()) {
      EXPECT_EQ(e.GetVarNumber(key.toLower()), 1) << S(name);
    }
    EXPECT_EQ(e.VarList().Count(), c.again ? 2 : 1) << S(name);
  }
}

}  // namespace
