// A letter written with LibreOffice (lo_letter.fodt, turned into RTF with
// "soffice --headless --convert-to rtf"): fields in the body, a nested table,
// the header and the footer, characters written as "\uN\'hh". Filling it
// changes the fields and nothing else; LibreOffice reads the result back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/Cp1252.h"
#include "support/LibreOffice.h"
#include "textcontrol/TcTestSupport.h"
#include "textcontrol/TextControl.h"

namespace {

struct Value {
  const char* field;
  const char16_t* text;
  const char* bytes;  // how the value is written into this Windows-1252 document
};

const Value kValues[] = {
    {"NOME", u"Mario Rossi", "Mario Rossi"},
    {"CITTA", u"Forl\u00ec", "Forl\\'ec"},
    {"IMPORTO", u"\u20ac 12,50", "\\'80 12,50"},
    {"PROT", u"2026/15", "2026/15"},
    {"UFFICIO", u"SUAP", "SUAP"},
};

QByteArray ReplaceLast(QByteArray s, const QByteArray& from, const QByteArray& to) {
  const qsizetype at = s.lastIndexOf(from);
  if (at >= 0) s.replace(at, from.size(), to);
  return s;
}

// Fills every field the way the merge does; returns the names in the order
// visited.
QStringList FillAll(TTextControl& tc) {
  QStringList seen;
  for (int id = tc.FieldNext(0, 0), visits = 0; id != 0 && visits < 20; id = tc.FieldNext(0, 0), ++visits) {
    tc.SetFieldCurrent(id);
    const QString name = tc.FieldData(id);
    seen << name;
    QString value;
    for (const Value& v : kValues)
      if (name == QLatin1String(v.field)) value = QString::fromUtf16(v.text);
    FillCurrent(tc, value);
  }
  return seen;
}

}  // namespace

TEST(LibreOfficeLetter, FillChangesTheFieldsAndNothingElse) {
  const QByteArray original = Fixture("lo_letter.rtf");
  TTextControl tc;
  LoadRtf(tc, original);
  QString expectedText = tc.Text();
  EXPECT_TRUE(expectedText.contains(QString::fromUtf16(u"dell\u20191% \u2013 perch\u00e9 \u201ccos\u00ec\u201d")));
  // body first, then the header and the footer of the page (their copies
  // in the page style table are not the document's)
  EXPECT_EQ(FillAll(tc), QStringList({"NOME", "CITTA", "IMPORTO", "PROT", "UFFICIO"}));

  QByteArray expected = original;
  for (const Value& v : kValues) {
    const QString placeholder = QStringLiteral("<%1>").arg(QLatin1String(v.field));
    expectedText.replace(placeholder, QString::fromUtf16(v.text));
    expected = ReplaceLast(expected,
                           QByteArray("{\\field{\\*\\fldinst  MERGEFIELD ") + v.field + " }{\\fldrslt <" + v.field +
                               ">}}",
                           QByteArray("{{\\cf1 ") + v.bytes + "}}");
  }
  EXPECT_EQ(tc.Text(), expectedText);
  EXPECT_EQ(tc.SaveToBytes(5), expected);
  TTextControl again;
  LoadRtf(again, tc.SaveToBytes(5));
  EXPECT_EQ(again.Text(), expectedText);
  EXPECT_EQ(again.FieldNext(0, 0), 0);
}

TEST(LibreOfficeLetter, LibreOfficeReadsTheFilledLetter) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  TTextControl tc;
  LoadRtf(tc, Fixture("lo_letter.rtf"));
  FillAll(tc);
  const QString rtfPath = dir.filePath(QStringLiteral("filled.rtf"));
  tc.Save(rtfPath, 0, 5, false);

  QString text, error;
  ASSERT_TRUE(testsupport::LibreOfficeText(rtfPath, dir.path(), text, &error)) << error.toStdString();
  const QStringList lines = text.split(QStringLiteral("\n"));
  ASSERT_GE(lines.size(), 3);
  EXPECT_EQ(lines[0].trimmed(), QStringLiteral("Spett.le Mario Rossi,"));
  EXPECT_EQ(lines[1].trimmed(), QString::fromUtf16(u"la tassa \u00e8 di \u20ac 100 e la sanzione \u00e8 dell\u20191% "
                                                   u"\u2013 perch\u00e9 \u201ccos\u00ec\u201d \u00e8 stabilito."));
  EXPECT_EQ(lines[2].trimmed(), QString::fromUtf16(u"Citt\u00e0 di residenza: Forl\u00ec (gi\u00e0 indicata)."));
}
