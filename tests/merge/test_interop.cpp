// A produced document read by another word processor: LibreOffice turns it
// into plain text, which must say what the merge wrote.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "store/ConfManager.h"
#include "support/LibreOffice.h"
#include "support/MessageBoxRecorder.h"

using namespace mergetest;

namespace {

// A 4x4 red PNG as an RTF picture.
QString pngPicture() {
  QImage img(4, 4, QImage::Format_RGB32);
  img.fill(Qt::red);
  QByteArray png;
  QBuffer b(&png);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  return QStringLiteral("{\\pict\\pngblip\\picw4\\pich4\\picwgoal240\\pichgoal240 ") + QString::fromLatin1(png.toHex()) +
         QStringLiteral("}");
}

QStringList nonEmptyLines(const QString& text) {
  QStringList out;
  for (const QString& l : text.split(u'\n')) {
    const QString t = l.trimmed();
    if (!t.isEmpty()) out << t;
  }
  return out;
}

// The data source of a table field with a text column VOCE and a number
// column IMPORTO, whose rows are one table row each.
QString amountTableSource() {
  const QString rowTemplate = rtfDoc(
      "\\trowd\\cellx3000\\cellx6000 Voce\\cell Importo\\cell\\row "
      "\\trowd\\cellx3000\\cellx6000 " + field("STARTCELL") + "\\cell \\cell\\row\\pard\\par ");
  return QStringLiteral("<DataSource><ColHeader><Field Type=\"TXT\"><Index>0</Index><Name>VOCE</Name></Field>"
                        "<Field Type=\"NUM\"><Index>1</Index><Name>IMPORTO</Name></Field></ColHeader><DocTemplate>") +
         EncodeString(rowTemplate) + QStringLiteral("</DocTemplate></DataSource>");
}

// A produced document saved as `name` in `dir` and read by LibreOffice: the
// plain text in `text`, its lines that are not empty in `lines`. Plain text
// keeps one line per paragraph and per table cell; a picture leaves nothing.
// With `dropBullets` the mark a bullet may show as before its item is taken
// away.
void readByLibreOffice(const QTemporaryDir& dir, const QString& name, const QByteArray& produced, bool dropBullets,
                       QString& text, QStringList& lines) {
  const QString rtfPath = dir.filePath(name);
  ASSERT_TRUE(writeFile(rtfPath, produced));
  QString error;
  ASSERT_TRUE(testsupport::LibreOfficeText(rtfPath, dir.path(), text, &error)) << error.toStdString();
  lines = nonEmptyLines(text);
  if (!dropBullets) return;
  for (QString& l : lines)
    if (l.startsWith(QChar(0x2022)) || l.startsWith(QChar(0x25CF))) l = l.mid(1).trimmed();
}

}  // namespace

TEST(MergeInterop, LibreOfficeReadsAProducedDocument) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  MessageBoxRecorder boxes;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  const QString tableDs = amountTableSource();
  const QString listDs = QStringLiteral("<DataSource><Item Value=\"1\" Encoding=\"Base64\">") + EncodeString("Planimetria") +
                         "</Item><Item Value=\"2\" Encoding=\"Base64\">" + EncodeString("Fotografie") +
                         "</Item><Item Value=\"3\" Encoding=\"Base64\">" + EncodeString("Ricevuta") +
                         "</Item></DataSource>";
  const QString body = "Comune di Forl\\'ec\\par " + pngPicture() +
                       "\\par Richiedente: " + field("NOME") + "\\par "
                       "Importo dovuto: " + field("IMPORTO") + " \\'80\\par " + field("SPESE") +
                       "Allegati:\\par " + field("ALLEGATI") + "\\par Fine.\\par ";
  QList<FieldDef> defs{{"NOME", "TXT"},
                       {"IMPORTO", "NUM", "<DisplayFormat>#,##0.00</DisplayFormat>"},
                       {"SPESE", "TBL", tableDs},
                       {"ALLEGATI", "CHKL", listDs}};
  const QString defFile = dir.filePath("tpl1.xml");
  ASSERT_TRUE(writeFile(defFile, definition(defs, rtfDoc(body).toLatin1()).toLatin1()));

  Registry global;
  global.reg.SetVar(0, "NOME", "TXT", Variant(QString::fromUtf8("Niccolò Perù")));
  global.reg.SetVar(0, "IMPORTO", "NUM", Variant(1234.5));
  global.reg.SetVar(0, "SPESE", "TBL",
                    Variant(QStringLiteral("<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">"
                                           "<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Bollo</COL>"
                                           "<COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">16</COL></ROWDATA>"
                                           "<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Diritti</COL>"
                                           "<COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">50</COL></ROWDATA>"
                                           "</FieldValue>")));
  global.reg.SetVar(0, "ALLEGATI", "CHKL",
                    Variant(QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALLEGATI\"><ITEMS>"
                                           "<ITEM>S</ITEM><ITEM>N</ITEM><ITEM>S</ITEM></ITEMS></FieldValue>")));
  QByteArray produced;
  QString why;
  ASSERT_TRUE(mergeOne(defFile, global.reg, produced, why)) << why.toStdString();

  QString text;
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(readByLibreOffice(dir, "prodotto.rtf", produced, true, text, lines));
  const QStringList expected = {
      QString::fromUtf8("Comune di Forlì"),
      QString::fromUtf8("Richiedente: Niccolò Perù"),
      QString::fromUtf8("Importo dovuto: 1.234,50 €"),
      "Voce", "Importo", "Bollo", "16", "Diritti", "50",
      "Allegati:", "Planimetria", "Ricevuta", "Fine.",
  };
  EXPECT_EQ(lines, expected) << text.toStdString();
}

// Letters that Windows-1252 lacks, in a plain field, a table cell and a
// check-list item, reach another word processor whole.
TEST(MergeInterop, LibreOfficeReadsLettersOutsideTheCodePage) {
  MessageBoxRecorder boxes;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tableDs = amountTableSource();
  // The item's description travels as Base64 in the definition.
  const QString listDs = QStringLiteral("<DataSource><Item Value=\"1\" Encoding=\"Base64\">") +
                         EncodeString(QString::fromUtf16(u"Perizia di \u0141ukasz Wa\u0142\u0119sa")) +
                         QStringLiteral("</Item></DataSource>");
  const QString body = "Richiedente: " + field("NOME") + "\\par " + field("SPESE") + "Allegati:\\par " +
                       field("ALLEGATI") + "\\par Fine.\\par ";
  const QString defFile = dir.filePath("lettere.xml");
  // The file declares ISO-8859-1: what lies beyond it is a character
  // reference.
  QByteArray defBytes;
  for (const uint c : definition({{"NOME", "TXT"}, {"SPESE", "TBL", tableDs}, {"ALLEGATI", "CHKL", listDs}},
                                 rtfDoc(body).toLatin1())
                          .toUcs4())
    defBytes += c < 0x100 ? QByteArray(1, char(c)) : "&#" + QByteArray::number(c) + ';';
  ASSERT_TRUE(writeFile(defFile, defBytes));
  Registry global;
  global.reg.SetVar(0, "NOME", "TXT", Variant(QString::fromUtf16(u"\u0218tef\u0103nescu Ionu\u021B")));
  global.reg.SetVar(0, "SPESE", "TBL",
                    Variant(QString::fromUtf16(u"<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">"
                                               u"<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Dvo\u0159\u00E1k</COL>"
                                               u"<COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">16</COL></ROWDATA>"
                                               u"</FieldValue>")));
  global.reg.SetVar(0, "ALLEGATI", "CHKL",
                    Variant(QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALLEGATI\"><ITEMS>"
                                           "<ITEM>S</ITEM></ITEMS></FieldValue>")));
  // Through the stored form of the registry first, as a walk leaves it.
  QString stored;
  global.reg.SaveToXML(stored);
  ASSERT_TRUE(global.reg.LoadFromXML(stored));
  QByteArray produced;
  QString why;
  ASSERT_TRUE(mergeOne(defFile, global.reg, produced, why)) << why.toStdString();
  const QStringList expected = {
      QString::fromUtf16(u"Richiedente: \u0218tef\u0103nescu Ionu\u021B"),
      "Voce", "Importo", QString::fromUtf16(u"Dvo\u0159\u00E1k"), "16",
      "Allegati:", QString::fromUtf16(u"Perizia di \u0141ukasz Wa\u0142\u0119sa"), "Fine.",
  };
  // The text control's own reading (table cells joined by tabs).
  const QString own = textOf(produced);
  for (const QString& part : {expected[0], expected[3], expected[6]})
    EXPECT_TRUE(own.contains(part)) << part.toStdString() << "\n" << produced.toStdString();

  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  QString text;
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(readByLibreOffice(dir, "lettere.rtf", produced, true, text, lines));
  EXPECT_EQ(lines, expected) << text.toStdString();
}

// Text that the template engine writes itself (a currency format, a
// function's result, a date format) is read back whole too: the euro sign
// and the accented letters, which the engine writes as Windows-1252 bytes,
// must reach a reader that is not Windows as the same characters.
TEST(MergeInterop, LibreOfficeReadsWhatTheEngineWrote) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  MessageBoxRecorder boxes;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  const QString body = QStringLiteral(
      "Importo: \\\\FCUR(IMPORTO)\\\\\\par "
      "Rata: \\\\FCUR(IMPORTO / 5)\\\\\\par "
      "Nome: \\\\UPPER(NOME)\\\\\\par "
      "Data: \\\\FDTM(STRTODATE(DATA),'dddd dd mmmm yyyy')\\\\\\par ");
  // The font table as word processors write it, with the font's charset.
  const QString templateRtf =
      QStringLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}\\f0 ") + body +
      QStringLiteral("}");
  const QString defFile = dir.filePath("tpl2.xml");
  ASSERT_TRUE(writeFile(
      defFile, definition({{"IMPORTO", "NUM"}, {"NOME", "TXT"}, {"DATA", "DT"}}, templateRtf.toLatin1()).toLatin1()));
  Registry global;
  global.reg.SetVar(0, "IMPORTO", "NUM", Variant(1234.5));
  global.reg.SetVar(0, "NOME", "TXT", Variant(QString::fromUtf8("Niccolò Perù")));
  global.reg.SetVar(0, "DATA", "DT", Variant(QStringLiteral("01/12/2027")));
  QByteArray produced;
  QString why;
  ASSERT_TRUE(mergeOne(defFile, global.reg, produced, why)) << why.toStdString();

  QString text;
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(readByLibreOffice(dir, "motore.rtf", produced, false, text, lines));

  const QStringList expected = {QString::fromUtf8("Importo: 1.234,50 €"), QString::fromUtf8("Rata: 246,90 €"),
                                QString::fromUtf8("Nome: NICCOLÒ PERÙ"), QString::fromUtf8("Data: mercoledì 01 dicembre 2027")};
  EXPECT_EQ(lines, expected) << text.toStdString();
}

namespace {

// Runs a poppler tool; its standard output, or false when it is missing or
// fails.
bool runTool(const QString& tool, const QStringList& args, QByteArray& out) {
  const QString path = QStandardPaths::findExecutable(tool);
  if (path.isEmpty()) return false;
  QProcess p;
  p.start(path, args);
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return false;
  out = p.readAllStandardOutput();
  return true;
}

// The dark pixels of a rendered page: what was drawn on it.
qint64 ink(const QString& pngPath) {
  const QImage img = QImage(pngPath).convertToFormat(QImage::Format_Grayscale8);
  qint64 n = 0;
  for (int y = 0; y < img.height(); ++y) {
    const uchar* line = img.constScanLine(y);
    for (int x = 0; x < img.width(); ++x) n += line[x] < 128 ? 1 : 0;
  }
  return n;
}

}  // namespace

// Check boxes of a produced document on a machine without the Windows
// fonts: LibreOffice must draw a ticked and an empty box, not the letters
// that stand for them in a picture font, nor the missing-glyph box.
TEST(MergeInterop, LibreOfficeDrawsCheckBoxesWithoutWindowsFonts) {
  if (testsupport::SofficePath().isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  if (QStandardPaths::findExecutable("pdftotext").isEmpty() || QStandardPaths::findExecutable("pdftoppm").isEmpty())
    GTEST_SKIP() << "poppler-utils (pdftotext, pdftoppm) is not installed";
  MessageBoxRecorder boxes;
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());

  // One page each: the ticked box, the empty box, the label alone.
  const QString body = "Casella: " + field("SI") + "\\par\\page Casella: " + field("NO") +
                       "\\par\\page Casella: \\par ";
  const QString defFile = dir.filePath("tpl3.xml");
  ASSERT_TRUE(writeFile(defFile, definition({{"SI", "CHK"}, {"NO", "CHK"}}, rtfDoc(body).toLatin1()).toLatin1()));
  Registry global;
  global.reg.SetVar(0, "SI", "TXT", Variant(QStringLiteral("S")));
  global.reg.SetVar(0, "NO", "TXT", Variant(QStringLiteral("N")));
  QByteArray produced;
  QString why;
  ASSERT_TRUE(mergeOne(defFile, global.reg, produced, why)) << why.toStdString();

  const QString rtfPath = dir.filePath("caselle.rtf");
  ASSERT_TRUE(writeFile(rtfPath, produced));
  QString pdf, error;
  ASSERT_TRUE(testsupport::LibreOfficePdf(rtfPath, dir.path(), pdf, &error)) << error.toStdString();

  QByteArray textBytes;
  ASSERT_TRUE(runTool("pdftotext", {"-enc", "UTF-8", pdf, "-"}, textBytes));
  const QString text = QString::fromUtf8(textBytes);
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"Casella: \u2611"))) << textBytes.toStdString();
  EXPECT_TRUE(text.contains(QString::fromUtf16(u"Casella: \u2610"))) << textBytes.toStdString();
  for (const char16_t letter : {u'\u00FE', u'\u00A8'}) EXPECT_FALSE(text.contains(QChar(letter))) << textBytes.toStdString();
  EXPECT_FALSE(text.contains(QLatin1String("[X]")));  // the fallback of readers without Unicode

  // Drawn, not the missing-glyph box: the tick adds ink to the empty box,
  // and the empty box adds ink to the label alone.
  QByteArray unused;
  ASSERT_TRUE(runTool("pdftoppm", {"-r", "100", "-gray", "-png", pdf, dir.filePath("pagina")}, unused));
  const qint64 ticked = ink(dir.filePath("pagina-1.png"));
  const qint64 empty = ink(dir.filePath("pagina-2.png"));
  const qint64 label = ink(dir.filePath("pagina-3.png"));
  EXPECT_GT(label, 0);
  EXPECT_GT(empty, label);
  EXPECT_GT(ticked, empty);
}
