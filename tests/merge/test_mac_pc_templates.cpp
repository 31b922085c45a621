// Templates in the Mac and PC character sets: the text control fills its
// fields in the template's own set and the template engine writes its
// values as Windows-1252 bytes; the produced document must read the same
// text in both, here and in another word processor.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "store/ConfManager.h"
#include "support/LibreOffice.h"
#include "support/MessageBoxRecorder.h"

using namespace mergetest;

namespace {

struct Template {
  const char* word;    // the character set
  const char* aGrave;  // its bytes of a with grave and e with acute
  const char* eAcute;
};

const Template kTemplates[] = {
    {"mac", "\\'88", "\\'8e"},
    {"pc", "\\'85", "\\'82"},
    {"pca", "\\'85", "\\'82"},
};

// A field A that the text control fills, B that the engine writes, a
// check box C (a character no code page here has), and text of the
// template's own.
QByteArray templateRtf(const Template& t) {
  return QByteArray("{\\rtf1\\") + t.word + "\\deff0{\\fonttbl{\\f0\\froman Times;}}\\f0 Citt" + t.aGrave + ": " +
         field(QStringLiteral("A")).toLatin1() + "\\par Luogo: \\\\B\\\\\\par Perch" + t.eAcute + " no.\\par Casella: " +
         field(QStringLiteral("C")).toLatin1() + "\\par }";
}

bool produce(const QString& folder, const Template& t, QByteArray& out, QString& why) {
  const QString defFile = QDir(folder).filePath(QStringLiteral("tpl7.xml"));
  const QString def = definition({{"A", "TXT"}, {"B", "TXT"}, {"C", "CHK"}}, templateRtf(t));
  if (!writeFile(defFile, def.toLatin1())) return false;
  Registry global;
  const Variant value(QString::fromUtf16(u"citt\u00e0 perch\u00e9"));
  global.reg.SetVar(0, "A", "TXT", value);
  global.reg.SetVar(0, "B", "TXT", value);
  global.reg.SetVar(0, "C", "CHK", Variant(QStringLiteral("S")));
  return mergeOne(defFile, global.reg, out, why);
}

const char16_t* const kLines[] = {u"Citt\u00e0: citt\u00e0 perch\u00e9", u"Luogo: citt\u00e0 perch\u00e9",
                                  u"Perch\u00e9 no.", u"Casella: \u2611"};

}  // namespace

TEST(MacPcTemplates, ProducedDocumentReadsTheValuesOfBothWriters) {
  MessageBoxRecorder boxes;
  for (const Template& t : kTemplates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray rtf;
    QString why;
    ASSERT_TRUE(produce(dir.path(), t, rtf, why)) << t.word << ": " << why.toStdString();
    // one code page for the engine's bytes and the control's
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252\\deff0")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("citt\\'E0 perch\\'E9")) << rtf.constData();
    EXPECT_TRUE(rtf.contains("\\u9745")) << rtf.constData();
    QString expected;
    for (const char16_t* l : kLines) expected += QString::fromUtf16(l) + QStringLiteral("\r\n");
    EXPECT_EQ(textOf(rtf), expected) << t.word;
  }
}

TEST(MacPcTemplates, LibreOfficeReadsTheProducedDocument) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  MessageBoxRecorder boxes;
  // Every document is read back in one start of LibreOffice.
  QTemporaryDir out;
  ASSERT_TRUE(out.isValid());
  QStringList rtfPaths;
  for (const Template& t : kTemplates) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray rtf;
    QString why;
    ASSERT_TRUE(produce(dir.path(), t, rtf, why)) << t.word << ": " << why.toStdString();
    rtfPaths << out.filePath(QStringLiteral("prodotto-%1.rtf").arg(rtfPaths.size() + 1));
    ASSERT_TRUE(writeFile(rtfPaths.back(), rtf));
  }
  QStringList texts;
  QString error;
  ASSERT_TRUE(testsupport::LibreOfficeTexts(rtfPaths, out.path(), texts, &error)) << error.toStdString();
  QStringList expected;
  for (const char16_t* l : kLines) expected << QString::fromUtf16(l);
  int i = 0;
  for (const Template& t : kTemplates) {
    QStringList lines;
    for (const QString& l : texts[i].split(u'\n'))
      if (!l.trimmed().isEmpty()) lines << l.trimmed();
    EXPECT_EQ(lines, expected) << t.word << ": " << texts[i].toStdString();
    ++i;
  }
}
