// The RTF value merge on its own: the control-word table, the number maps,
// the three merged tables, the paragraph blanking, dataset fields holding
// RTF, and the failures the merge lets through.
#include <gtest/gtest.h>

#include <QBuffer>

#include "OneRowDataSet.h"
#include "rtfengine/rprtf.h"
#include "rtfengine/rprtf_rtfvalue.h"

namespace {

TEST(RtfValueTable, LookupOfControlWords) {
  EXPECT_EQ(RpKeyWordCount(), 648);  // 650 rows, two of them repeated
  struct Row {
    const char* word;
    int action;
    int proc;
  };
  const Row rows[] = {
      {"\\absh", amSave, 0},          {"\\zwnj", amSave, 0},        {"\\f", amSaveChange, 6},
      {"\\cb", amSaveChange, 7},      {"\\ulc", amSaveChange, 8},   {"\\s", amSaveChange, 9},
      {"\\cs", amSaveChange, 10},     {"\\ds", amSaveChange, 11},   {"\\plain", amSaveChange, 12},
      {"\\highlight", amSaveChange, 13}, {"\\row", amSaveChange, 14}, {"\\pnf", amSaveChange, 15},
      {"\\pard", amSaveChange, 16},   {"\\clcfpat", amSaveChange, 17}, {"\\ts", amSaveChange, 19},
      {"\\par", amSaveRun, 18},       {"\\bin", amSaveRun, 3},      {"\\deff", amSkipRun, 1},
      {"\\fonttbl", amReadBlockRun, 2}, {"\\colortbl", amReadBlockRun, 4}, {"\\stylesheet", amReadBlockRun, 5},
      {"\\pict", amSaveBlock, 0},     {"\\info", amSkipBlock, 0},   {"\\xmlopen", amSkipBlock, 0},
      {"\\cell", amSkipInTable, 0},   {"\\trwwidthb", amSkipInTable, 0}, {"\\rtf", amSkip, 0},
      {"\\charscalex", amSave, 0},    {"\\mdefjc", amSave, 0},
  };
  for (const Row& r : rows) {
    const TRPkwAction* a = RpFindKeyWord(r.word);
    ASSERT_NE(a, nullptr) << r.word;
    EXPECT_EQ(int(a->a), r.action) << r.word;
    EXPECT_EQ(int(a->proc), r.proc) << r.word;
  }
  for (const char* w : {"\\xyz", "\\PAR", "\\picw", "\\", "\\aaa", "\\zzzz"}) EXPECT_EQ(RpFindKeyWord(w), nullptr) << w;
}

TEST(RtfValueTable, NumberMapsAndTables) {
  TRPFontStrings fonts;
  EXPECT_EQ(fonts.Old2New(7), 7);  // empty map: unchanged
  EXPECT_TRUE(fonts.Add("{\\f2\\fswiss Arial;}"));
  EXPECT_FALSE(fonts.Add("{\\fx Arial;}"));
  EXPECT_FALSE(fonts.Add("{\\f2}"));
  EXPECT_TRUE(fonts.AddNew("{\\f5\\fswiss Arial;}"));   // same text: number 2
  EXPECT_TRUE(fonts.AddNew("{\\f0\\froman Times;}"));   // new: highest + 1
  EXPECT_EQ(fonts.Old2New(5), 2);
  EXPECT_EQ(fonts.Old2New(0), 3);
  EXPECT_EQ(fonts.Old2New(9), 9);
  EXPECT_EQ(fonts.GetString(1).toStdString(), "{\\f3\\froman Times;}");

  TRPColorStrings colors;
  EXPECT_TRUE(colors.Add(";"));
  EXPECT_FALSE(colors.Add("\\red1"));
  EXPECT_TRUE(colors.AddNew(0, " ;"));  // compared byte for byte: a new colour
  EXPECT_TRUE(colors.AddNew(1, ";"));
  EXPECT_EQ(colors.Old2New(0), 1);
  EXPECT_EQ(colors.Old2New(1), 0);

  int tp = -1;
  struct Cut {
    const char* entry;
    const char* number;
    int kind;
    const char* text;
  };
  const Cut cuts[] = {
      {"{\\s3\\ql Titolo;}", "3", 1, "\\ql Titolo;}"},
      {"{\\*\\cs10 \\additive Car;}", "10", 2, " \\additive Car;}"},
      {"{\\*\\ts11\\tsrowd Tab;}", "11", 4, "\\tsrowd Tab;}"},
      {"{\\ds4 Sez;}", "4", 3, " Sez;}"},
      {"{\\cs7 Car;}", "7", 2, " Car;}"},
      {"{\\ql Normal;}", "0", 1, "\\ql Normal;}"},
      // a style word without its number is an entry without a style word
      {"{\\sa120 Normal;}", "0", 1, "\\sa120 Normal;}"},
      {"{\\cs Car;}", "0", 1, "\\cs Car;}"},
  };
  for (const Cut& c : cuts) {
    QByteArray s = c.entry;
    EXPECT_EQ(TRPStyleStrings::CutNumber(s, tp).toStdString(), c.number) << c.entry;
    EXPECT_EQ(tp, c.kind) << c.entry;
    EXPECT_EQ(s.toStdString(), c.text) << c.entry;
  }
}

// Merges values through the engine's writer of FRTF with the given tables.
std::string MergeValue(const QByteArray& templ, const QString& value, TRpRTFOptions opts,
                       std::string* error = nullptr) {
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetOptions(opts);
  e.CreateVar(QStringLiteral("V"), value);
  e.SetTemplateBuffer(templ);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  try {
    e.ExecuteStream({}, &out);
  } catch (const std::exception& x) {
    if (error) *error = RpErrorText(x).toStdString();
    return "error";
  }
  return out.data().toStdString();
}

// An RTF value holding letters that the code page lacks, as a typed name
// merged with FRTF does, keeps them as Unicode characters; letters already
// written as "\u" pass as they are.
TEST(RtfValueMerge, LettersOutsideTheCodePageBecomeUnicode) {
  const TRpRTFOptions keep = rpOpt(eoKeepFrtfPar);
  struct Case {
    QString value;
    const char* out;
  } cases[] = {
      {QString::fromUtf16(u"{\u0218tef\u0103n}"), "{\\rtf1 {{\\uc1\\u536?}tef{\\uc1\\u259?}n}}"},
      {QString::fromUtf16(u"{\\b \u0141}"), "{\\rtf1 {\\b {\\uc1\\u321?}}}"},
      // 0xD83D and 0xDE00 as signed numbers
      {QString::fromUtf16(u"{x\U0001F600}"), "{\\rtf1 {x{\\uc1\\u-10179?}{\\uc1\\u-8704?}}}"},
      {QStringLiteral("{\\uc1\\u536?tef}"), "{\\rtf1 {\\uc1\\u536?tef}}"},
      {QString::fromUtf16(u"{perch\u00E9?}"), "{\\rtf1 {perch\xE9?}}"},  // within the code page: its byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(MergeValue("{\\rtf1 \\\\FRTF(V)\\\\}", c.value, keep), c.out) << c.value.toStdString();
}

TEST(RtfValueMerge, FailuresAndSoundBehaviour) {
  const TRpRTFOptions keep = rpOpt(eoKeepFrtfPar);
  std::string err;
  // A renumbered word without its number fails with the conversion error.
  EXPECT_EQ(MergeValue("{\\rtf1 \\\\FRTF(V)\\\\}", QStringLiteral("{\\f x}"), keep, &err), "error");
  EXPECT_FALSE(err.empty());
  // A paragraph mark that is the first thing written in its group: exactly
  // its four bytes are blanked and both braces stay.
  EXPECT_EQ(MergeValue("{\\rtf1 \\\\FRTF(V)\\\\}", QStringLiteral("{\\rtf1\\par}"), 0), "{\\rtf1 {\r\r\r\r}}");
  EXPECT_EQ(MergeValue("{\\rtf1 \\\\FRTF(V)\\\\}", QStringLiteral("{\\rtf1\\par}"), keep), "{\\rtf1 {\\par}}");
  // Only the last paragraph mark goes.
  EXPECT_EQ(MergeValue("{\\rtf1 \\\\FRTF(V)\\\\}", QStringLiteral("{a\\par b\\par}"), 0),
            "{\\rtf1 {a\\par b\r\r\r\r}}");
  // A colour entry broken over lines matches the same colour of the template.
  EXPECT_EQ(MergeValue("{\\rtf1{\\colortbl;\\red9\\green8\\blue7;}\\\\FRTF(V)\\\\}",
                       QStringLiteral("{{\\colortbl;\\red9\r\n\\green8\\blue7;}\\cf1 x}"), keep),
            "{\\rtf1{\\colortbl;\\red9\\green8\\blue7;}{\\cf1 x}}");
  // Table cell colours are dropped inside a table and renumbered outside
  // (the template has no font table, so no table is written).
  EXPECT_EQ(MergeValue("{\\rtf1 \\trowd\\intbl \\\\FRTF(V)\\\\\\cell\\row\\pard \\\\FRTF(V)\\\\}",
                       QStringLiteral("{{\\colortbl;\\red1\\green1\\blue1;}\\clcbpat1 x}"), keep),
            "{\\rtf1 \\trowd\\intbl {x}\\cell\\row\\pard {\\clcbpat1 x}}");
  // A value that styles its first entry with \sa merges like any other.
  EXPECT_EQ(MergeValue("{\\rtf1{\\stylesheet{\\s1 Titolo;}}\\\\FRTF(V)\\\\}",
                       QStringLiteral("{{\\stylesheet{\\sa120 Normale;}{\\s1 Titolo;}}\\s1 x}"), keep),
            "{\\rtf1{\\stylesheet{\\s1 Titolo;}{\\s2\\sa120 Normale;}}{\\s1 x}}");
}

TEST(RtfValueMerge, DatasetFieldsGoThroughTheStreamRoutines) {
  OneRowDataSet ds(QStringLiteral("T"));
  auto* memo = ds.Add(QStringLiteral("NOTE"), TRpFieldType::ftMemo);
  memo->bytes = QByteArray("{\\rtf1{\\fonttbl{\\f0\\fnil Verdana;}}\\f0 Nota \\'e0\\par}");
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetTemplateBuffer("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}}\\\\FRTF(T.NOTE)\\\\}");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({&ds}, &out);
  EXPECT_EQ(out.data().toStdString(),
            "{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fnil Verdana;}}{\\f1 Nota \\'e0\r\r\r\r}}");
}

}  // namespace
