// Whole templates run through both passes, compared byte for byte with the
// expected documents under tests/data/rtfengine/*.case.
//
// Case file: sections introduced by lines "--- name"; the template and the
// expected output are raw bytes (the line break before the next marker is not
// part of them), with %{hh} standing for any byte.
//   --- vars       one per line: NAME=S:text | NAME=N:number | NAME=B:1/0 |
//                  NAME=D:yyyy-mm-dd | NAME=T:yyyy-mm-dd hh:nn:ss
//   --- options    option names separated by blanks (replace the defaults)
//   --- props      TrueValue=..., FalseValue=..., Lang=..., Charset=...,
//                  UnicodeByDefault=1, LoopLimit=..., MaxOutputSize=...,
//                  MaxBlockNesting=..., UDF=NAME:min:max:result (a function
//                  whose handler joins its arguments' texts with "|")
//                  ImageBaseDir=folder (under tests/data/rtfengine)
//   --- template
//   --- expect     or --- error with "Class: message"
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

#include "rtfengine/rprtf.h"

namespace {

// One parsed case file: its name and the body of each section, keyed by the name after "--- ". A
// section name that appears twice keeps only the later body, because the loader assigns rather
// than appends.
struct GoldenCase {
  QString name;
  std::map<QString, QByteArray> sections;
};

// Lets googletest print a failing parameter by its case name instead of dumping the bytes of the
// section map.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name.toStdString(); }

// Turns each "%{hh}" into the single byte with hex value hh and copies every other byte unchanged.
// For "x%{0a}y", i reaches '%', checks that '{' follows and '}' sits four places on, appends byte
// 0x0A, and skips to the '}' so the loop's ++i lands on 'y'. A "%{" too close to the end to hold
// its closing brace stays literal. Digits that are not hex make toInt return 0, so they give a
// zero byte.
QByteArray Unescape(const QByteArray& in) {
  QByteArray out;
  for (int i = 0; i < in.size(); ++i) {
    if (in.at(i) == '%' && i + 4 < in.size() && in.at(i + 1) == '{' && in.at(i + 4) == '}') {
      out.append(char(in.mid(i + 2, 2).toInt(nullptr, 16)));
      i += 4;
    } else {
      out.append(in.at(i));
    }
  }
  return out;
}

// Reads every *.case file in the data folder in name order and skips any that cannot be opened.
// Lines before the first marker are dropped, because flush stores nothing while no section is
// current. Lines are joined again with '\n', except the last line of the file. flush then chops
// one trailing '\n', the line break before the next marker. So "--- template", "{\rtf1 x}", "---
// expect" stores "{\rtf1 x}". A '\r' from CRLF files stays in the bodies, but section names are
// trimmed.
std::vector<GoldenCase> LoadCases() {
  std::vector<GoldenCase> cases;
  QDir dir(QStringLiteral(QORP_TEST_DATA "/rtfengine"));
  for (const QString& f : dir.entryList({QStringLiteral("*.case")}, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(f));
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray all = file.readAll();
    GoldenCase c;
    // completeBaseName drops only the last suffix, so "a.b.case" becomes "a.b".
    c.name = QFileInfo(f).completeBaseName();
    QString current;
    QByteArray body;
    const QList<QByteArray> lines = all.split('\n');
    auto flush = [&]() {
      if (!current.isEmpty()) {
        if (body.endsWith('\n')) body.chop(1);
        c.sections[current] = body;
      }
      body.clear();
    };
    for (int i = 0; i < lines.size(); ++i) {
      const QByteArray& l = lines[i];
      if (l.startsWith("--- ")) {
        flush();
        current = QString::fromLatin1(l.mid(4).trimmed());
        continue;
      }
      body += l;
      if (i + 1 < lines.size()) body += '\n';
    }
    flush();
    cases.push_back(c);
  }
  return cases;
}

// Builds the option set from blank-separated names, starting from none, so the section replaces
// the engine's defaults. An empty section clears every option. simplified() folds newlines and
// runs of blanks, so names may span lines. A word not in the table makes names.at throw
// std::out_of_range.
TRpRTFOptions ParseOptions(const QByteArray& text) {
  static const std::map<QByteArray, TRpRTFOption> names = {
      {"eoGraphicsWmfCompatible", eoGraphicsWmfCompatible}, {"eoGraphicsBinary", eoGraphicsBinary},
      {"eoClearMissedFields", eoClearMissedFields},         {"eoDotAsColon", eoDotAsColon},
      {"eoNumericFormatClearZero", eoNumericFormatClearZero}, {"eoKeepFrtfPar", eoKeepFrtfPar},
      {"eoProcessFormFields", eoProcessFormFields}};
  TRpRTFOptions o = 0;
  for (const QByteArray& w : text.simplified().split(' '))
    if (!w.isEmpty()) o |= rpOpt(names.at(w));
  return o;
}

// Applies the case in this order: options, then props, then vars. Each props line is split at its
// first '=', so a value may itself hold '='. Unknown keys and lines without '=' are ignored. The
// UDF list belongs to the caller, so it lives as long as the engine that points to it. The engine
// is given the list only when at least one UDF line was read.
void Prepare(TRpRTF& e, TRpUDFList& udfs, const GoldenCase& c) {
  if (c.sections.count(QStringLiteral("options"))) e.SetOptions(ParseOptions(c.sections.at(QStringLiteral("options"))));
  if (c.sections.count(QStringLiteral("props"))) {
    for (const QByteArray& l : c.sections.at(QStringLiteral("props")).split('\n')) {
      const int eq = l.indexOf('=');
      if (eq < 0) continue;
      const QByteArray k = l.left(eq);
      const QString v = QString::fromUtf8(l.mid(eq + 1));
      if (k == "TrueValue") e.SetTrueValue(v);
      else if (k == "FalseValue") e.SetFalseValue(v);
      else if (k == "Lang") e.SetLang(v.toInt());
      else if (k == "Charset") e.SetCharset(v.toInt());
      else if (k == "UnicodeByDefault") e.SetUnicodeByDefault(v == u"1");
      else if (k == "LoopLimit") e.SetLoopLimit(v.toInt());
      else if (k == "MaxOutputSize") e.SetMaxOutputSize(v.toLongLong());
      else if (k == "MaxBlockNesting") e.SetMaxBlockNesting(v.toInt());
      else if (k == "ImageBaseDir") e.SetImageBaseDir(QStringLiteral(QORP_TEST_DATA "/rtfengine/") + v);
      else if (k == "UDF") {
        // A UDF value must carry all four fields: name, minimum, maximum and result type.
        const QStringList p = v.split(u':');
        TRpUDF* f = udfs.Functions().Add();
        f->SetName(p[0]);
        f->SetArgMaxCount(p[2].toInt());
        f->SetArgMinCount(p[1].toInt());
        f->SetResultType(p[3].toInt());
        // The handler joins the texts of its arguments with '|'; any argument that is not a report
        // variable shows as "?". For arguments "a" and "b" the result is "a|b". The result is set
        // only when it is a TRpReportVariable.
        f->OnCalculate = [](TRpBaseReport*, TRpUDFArgs& args, int n, TRpObject* result) {
          QStringList texts;
          for (int i = 0; i < n; ++i) {
            auto* v = dynamic_cast<TRpReportVariable*>(args[size_t(i)]);
            texts << (v ? v->AsString() : QStringLiteral("?"));
          }
          if (auto* r = dynamic_cast<TRpReportVariable*>(result)) r->SetAsString(texts.join(u'|'));
        };
      }
    }
    if (udfs.Count() > 0) e.SetUDFList(&udfs);
  }
  // Each line is NAME=K:value. The kind letter sits just after '=', and the value starts two bytes
  // later, past the ':'. For "X=S:hi" the name is "X", the kind is "S" and the value is "hi". D
  // and T read fixed offsets of "yyyy-mm-dd hh:nn:ss" (0, 5, 8, then 11, 14, 17). They differ in
  // the third CreateVar argument. For N, std::stold throws on text that is not a number. Unknown
  // kinds are skipped.
  if (c.sections.count(QStringLiteral("vars"))) {
    for (const QByteArray& l : c.sections.at(QStringLiteral("vars")).split('\n')) {
      const int eq = l.indexOf('=');
      if (eq < 0) continue;
      const QString name = QString::fromUtf8(l.left(eq));
      const QByteArray kind = l.mid(eq + 1, 1);
      const QString v = QString::fromUtf8(l.mid(eq + 3));
      if (kind == "S") e.CreateVar(name, v);
      else if (kind == "N") e.CreateVar(name, static_cast<long double>(std::stold(v.toStdString())));
      else if (kind == "B") e.CreateVar(name, v == u"1");
      else if (kind == "D") e.CreateVar(name, EncodeDate(v.mid(0, 4).toInt(), v.mid(5, 2).toInt(), v.mid(8, 2).toInt()), true);
      else if (kind == "T")
        e.CreateVar(name, EncodeDate(v.mid(0, 4).toInt(), v.mid(5, 2).toInt(), v.mid(8, 2).toInt()) +
                              EncodeTime(v.mid(11, 2).toInt(), v.mid(14, 2).toInt(), v.mid(17, 2).toInt(), 0),
                    false);
    }
  }
}

// The first class in the list that the exception is, or derives from, names it. Anything else is
// reported as "Exception".
QString ClassName(const std::exception& e) {
  if (dynamic_cast<const EBadRtfFormat*>(&e)) return QStringLiteral("EBadRtfFormat");
  if (dynamic_cast<const EIOError*>(&e)) return QStringLiteral("EIOError");
  if (dynamic_cast<const EIllegalScanUse*>(&e)) return QStringLiteral("EIllegalScanUse");
  if (dynamic_cast<const EIllegalFunctionUse*>(&e)) return QStringLiteral("EIllegalFunctionUse");
  if (dynamic_cast<const EIllegalIFUse*>(&e)) return QStringLiteral("EIllegalIFUse");
  if (dynamic_cast<const EConvertError*>(&e)) return QStringLiteral("EConvertError");
  return QStringLiteral("Exception");
}

// Shows a 60-byte window that starts 20 bytes before the offset, clamped at 0. Bytes other than
// letters, digits and the listed punctuation are percent-encoded, so control and high bytes print
// as %hh.
QString Show(const QByteArray& b, int from) {
  return QString::fromLatin1(b.mid(qMax(0, from - 20), 60).toPercentEncoding(" {}\\;:=,.()'\"|"));
}

class Golden : public ::testing::TestWithParam<GoldenCase> {};

// A thrown error becomes "Class: message". The engine must then also report failure and hold the
// same message in LastErrMsg.
TEST_P(Golden, MergesToTheExpectedBytes) {
  const GoldenCase& c = GetParam();
  TRpRTF engine;
  TRpUDFList udfs;
  engine.SetOutFile(QString());
  Prepare(engine, udfs, c);
  ASSERT_TRUE(c.sections.count(QStringLiteral("template"))) << c.name.toStdString();
  engine.SetTemplateBuffer(Unescape(c.sections.at(QStringLiteral("template"))));
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  QString error;
  try {
    engine.ExecuteStream({}, &out);
  } catch (const std::exception& e) {
    error = ClassName(e) + QStringLiteral(": ") + RpErrorText(e);
    EXPECT_FALSE(engine.ExecuteSuccessful());
    EXPECT_EQ(engine.LastErrMsg(), RpErrorText(e));
  }
  // An error section wins over expect: the case checks the error text only, so no expect section
  // is needed there.
  if (c.sections.count(QStringLiteral("error"))) {
    EXPECT_EQ(error, QString::fromUtf8(c.sections.at(QStringLiteral("error")))) << c.name.toStdString();
    return;
  }
  ASSERT_TRUE(error.isEmpty()) << c.name.toStdString() << ": " << error.toStdString();
  EXPECT_TRUE(engine.ExecuteSuccessful());
  EXPECT_EQ(engine.LastErrMsg(), QStringLiteral("No errors."));
  const QByteArray expected = Unescape(c.sections.at(QStringLiteral("expect")));
  const QByteArray actual = out.data();
  // Finds the first offset where the two differ. For expected "abc" and actual "abd" that is 2.
  // For actual "ab" it is also 2, and the case still fails because expected is longer, so a
  // correct prefix is not taken for a match.
  int diff = 0;
  while (diff < expected.size() && diff < actual.size() && expected.at(diff) == actual.at(diff)) ++diff;
  if (diff < expected.size() || diff < actual.size()) {
    ADD_FAILURE() << c.name.toStdString() << ": first difference at offset " << diff << "\n expected: "
                  << Show(expected, diff).toStdString() << "\n actual:   " << Show(actual, diff).toStdString()
                  << "\n whole actual: " << actual.toStdString();
  }
}

// Test names allow only letters, digits and '_', so each '-' becomes '_'. Two files whose names
// differ only in '-' versus '_' would give the same test name.
INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(LoadCases()),
                         [](const ::testing::TestParamInfo<GoldenCase>& i) {
                           QString n = i.param.name;
                           n.replace(u'-', u'_');
                           return n.toStdString();
                         });

}  // namespace
