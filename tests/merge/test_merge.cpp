/*
 * Tests of the whole merge: each test writes a definition holding fields and a template, fills a
 * registry, runs the merger and reads the produced RTF back through the text control to compare
 * its text, fonts or table cells. MergeEnv bundles what a run needs (temporary folder,
 * configuration, two registries, merger, message-box recorder), so a test only sets values and
 * calls merge. The field tests check one writer per field type, check marks, IF blocks, registry
 * scope, check lists, tables and column sums. The run tests cover .txm page headers, error boxes,
 * failure on missing pieces, the shared RTFMergeResult flag, the removal of work files and the
 * field bound.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "documents/uDocField.h"
#include "merge/uDocMerger.h"
#include "store/ConfManager.h"
#include "support/MessageBoxRecorder.h"

using namespace mergetest;

namespace {

// Members are built in declaration order and destroyed in reverse, so the recorder exists before
// the merger and outlives it, catching any box the merger shows.
struct MergeEnv {
  // The one definition name of every env; MissingPiecesAreFailuresNotEmptySuccesses expects
  // exactly this name to remain when the file is not a definition.
  MergeEnv() { defFile = dir.filePath("tpl7.xml"); }
  // Writes the definition, merges it and returns the run's result.
  bool merge(const QList<FieldDef>& fields, const QString& body, bool withDocData = true) {
    // Every call rewrites the same file, so the definition is the one given to this call.
    writeFile(defFile, definition(fields, rtfDoc(body).toLatin1(), withDocData).toLatin1());
    // The registries and configuration are wired in before AddFiles and Run; fields without
    // ScopeLocal read global, local ones read local.
    merger.ObjConf = &conf;
    merger.ObjGlobalRegistry = &global.reg;
    merger.ObjLocalRegistry = &local.reg;
    merger.AddFiles(defFile, QString());
    return merger.Run();
  }
  // Reads the whole output buffer, whatever the stream's position, which the run leaves at 0.
  QString text() const { return textOf(merger.RTFOutStream.data()); }
  // Only plain files count: used to check that a run removed the definition and its work files.
  QStringList filesLeft() const { return QDir(dir.path()).entryList(QDir::Files); }

  MessageBoxRecorder boxes;
  QTemporaryDir dir;
  QString defFile;
  TConfManager conf;
  Registry global, local;
  TDocMerger merger;
};

// b64 fills this pattern: the tag, then the Base64 of the text, as the definition carries CalcFunc
// and DocTemplate.
const QString kB64 = QStringLiteral("<%1>%2</%1>");

QString b64(const QString& tag, const QString& text) { return kB64.arg(tag, EncodeString(text)); }

}  // namespace

// Each field type through its writer: the text that replaces the field.
TEST(FieldMerge, WritersByTypeAndValue) {
  // stored says whether a value is set in the registry, value is its text, and expected is what
  // must stand between "[name:" and "]".
  struct Case {
    const char* name;
    const char* type;
    QString extra;
    bool stored;
    QString value;
    QString expected;
  };
  // Combo and popup fields write the description of the stored code: "M" gives "Milano", while a
  // code not listed, "X", is written as it is.
  const QString items = QStringLiteral("<DataSource><Item Value=\"R\">Roma</Item><Item Value=\"M\">Milano</Item></DataSource>");
  // Empty text, an empty popup and an empty time give ten underscores; an undefined field and one
  // with DocMergeDisable give nothing; only an uppercase "S" ticks a box. "1/2/2024" is not in
  // dd/mm/yyyy form and gives the date mask. IMPORTO is stored as 1234.5, so IMPORTO * 2 gives
  // 2469, and "2469,00" with the format 0.00; a formula naming an unknown variable gives nothing.
  const QList<Case> cases = {
      {"TESTO", "TXT", {}, true, "  Mario  ", "Mario"},
      {"VUOTO", "TXT", {}, true, "", "__________"},
      {"ASSENTE", "TXT", {}, false, "", ""},
      {"SPENTO", "TXT", "<DocMergeDisable>S</DocMergeDisable>", true, "nascosto", ""},
      {"SPUNTA", "CHK", {}, true, "S", QString(QChar(0x2611))},
      {"NONSPUNTA", "CHK", {}, true, "s", QString(QChar(0x2610))},
      {"CITTA", "CB", items, true, "M", "Milano"},
      {"CITTA2", "CB", items, true, "X", "X"},
      {"CITTA3", "POP", items, true, "", "__________"},
      {"IMPORTO", "NUM", {}, true, "1234,5", "1234,5"},
      {"IMPORTOF", "NUM", "<DisplayFormat>#,##0.00</DisplayFormat>", true, "1234,5", "1.234,50"},
      {"IMPORTOV", "NUM", "<DisplayFormat>#,##0.00</DisplayFormat>", true, "", "0"},
      {"DATA", "DT", {}, true, "01/02/2024", "01/02/2024"},
      {"DATA2", "DT", {}, true, "1/2/2024", "__/__/____"},
      {"ORA", "DTT", {}, true, "09:30", "09:30"},
      {"ORAVUOTA", "DTT", {}, true, "", "__________"},
      // What earlier versions stored for an empty time: the mask's text.
      {"ORADUEPUNTI", "DTT", {}, true, ":", "__________"},
      {"ORAMASCHERA", "DTT", {}, true, "  :  ", "__________"},
      {"DOPPIO", "NUM", "<Calculate>S</Calculate>" + b64("CalcFunc", "IMPORTO * 2"), false, "", "2469"},
      {"DOPPIOF", "NUM", "<Calculate>S</Calculate><DisplayFormat>0.00</DisplayFormat>" + b64("CalcFunc", "IMPORTO * 2"),
       false, "", "2469,00"},
      {"ROTTO", "NUM", "<Calculate>S</Calculate>" + b64("CalcFunc", "NONESISTE + 1"), false, "", ""},
  };
  MergeEnv env;
  QList<FieldDef> defs;
  QString body;
  for (const Case& c : cases) {
    // One paragraph per case, so line i of the text belongs to case i.
    body += QStringLiteral("[%1:").arg(c.name) + field(c.name) + QStringLiteral("]\\par ");
    // ASSENTE stays in the template but gets no definition.
    if (QString::fromLatin1(c.name) != QLatin1String("ASSENTE")) defs.append(FieldDef(c.name, c.type, c.extra));
    if (c.stored) {
      const QString t = QString::fromLatin1(c.type);
      // A NUM case with a value is stored as the number 1234.5, whatever its text; every other
      // case, an empty NUM included, is stored as text under TXT.
      const Variant v = (t == "NUM" && !c.value.isEmpty()) ? Variant(1234.5) : Variant(c.value);
      env.global.reg.SetVar(0, c.name, t == "NUM" && !c.value.isEmpty() ? QStringLiteral("NUM") : QStringLiteral("TXT"), v);
    }
  }
  ASSERT_TRUE(env.merge(defs, body)) << env.merger.LastError().toStdString();
  // The last paragraph's CR LF leaves an empty element at the end, so lines has one more element
  // than cases; ASSERT_LT stops an index past the end.
  const QStringList lines = env.text().split(QStringLiteral("\r\n"));
  for (int i = 0; i < cases.size(); ++i) {
    ASSERT_LT(i, lines.size());
    EXPECT_EQ(lines[i], QStringLiteral("[%1:%2]").arg(cases[i].name, cases[i].expected)) << cases[i].name;
  }
  // No writer, even for an undefined field or a broken formula, may show a box.
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

// Check marks reach the produced document, through the engine, as Unicode
// boxes in a font that Windows has, with "[X]" and "[ ]" for readers that
// know no Unicode; nothing of the picture font is left.
TEST(FieldMerge, CheckMarksAreUnicodeBoxes) {
  MergeEnv env;
  // The values are stored as TXT while the fields are defined as CHK: the definition chooses the
  // writer.
  env.global.reg.SetVar(0, "SI", "TXT", Variant(QStringLiteral("S")));
  env.global.reg.SetVar(0, "NO", "TXT", Variant(QStringLiteral("N")));
  ASSERT_TRUE(env.merge({{"SI", "CHK"}, {"NO", "CHK"}}, "A" + field("SI") + "B" + field("NO") + "C\\par "))
      << env.merger.LastError().toStdString();
  const QByteArray out = env.merger.RTFOutStream.data();
  EXPECT_TRUE(out.contains("{\\uc3\\u9745[X]}")) << out.toStdString();
  EXPECT_TRUE(out.contains("{\\uc3\\u9744[ ]}")) << out.toStdString();
  EXPECT_TRUE(out.contains("\\fcharset0 Segoe UI Symbol;")) << out.toStdString();
  EXPECT_FALSE(out.contains("Wingdings")) << out.toStdString();
  // The bytes 0xFE and 0xA8 are the picture-font letters the boxes must not fall back to.
  EXPECT_FALSE(out.contains("\\'fe")) << out.toStdString();
  EXPECT_FALSE(out.contains("\\'a8")) << out.toStdString();
  EXPECT_EQ(env.text(), QString::fromUtf16(u"A\u2611B\u2610C\r\n"));
  // the boxes are in that font, the letters around them are not
  TTextControl tc;
  tc.LoadFromMemory(Cp1252::toUnicode(out), TTextControl::fmtRtf, false);
  // Positions 0 to 4 hold A, the ticked box, B, the empty box and C, so the fonts alternate.
  const QString fonts[] = {"Arial", "Segoe UI Symbol", "Arial", "Segoe UI Symbol", "Arial"};
  for (int pos = 0; pos < 5; ++pos) {
    tc.SetSelStart(pos);
    EXPECT_EQ(tc.FontName(), fonts[pos]) << pos;
  }
}

// IFBlockCommand turns an IF label into the engine's command between backslashes: "and" and "or",
// in any case ("OR" too), become && and ||, but not inside quotes nor inside a longer word such as
// "xor". IF_Tag takes only uppercase IF( and ENDIF; ELSE is not a tag.
TEST(FieldMerge, IfFieldsBecomeEngineCommands) {
  const struct {
    const char* label;
    const char* command;
  } cases[] = {
      {"{IF(A = 1 and B = 2)}", "\\IF(A = 1 && B = 2)\\"},
      {"{IF(x or y)}", "\\IF(x || y)\\"},
      {"{IF(xor)}", "\\IF(xor)\\"},
      {"{ENDIF}", "\\ENDIF\\"},
      {"{IF(A = ' and ' OR B = \" or \")}", "\\IF(A = ' and ' || B = \" or \")\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TDocMerger::IFBlockCommand(QString::fromUtf8(c.label)), QString::fromUtf8(c.command)) << c.label;
  EXPECT_TRUE(TDocMerger::IF_Tag("{IF(A)}"));
  EXPECT_TRUE(TDocMerger::IF_Tag("{ENDIF}"));
  EXPECT_FALSE(TDocMerger::IF_Tag("{ELSE}"));
  EXPECT_FALSE(TDocMerger::IF_Tag("{if(A)}"));
}

// IF fields run in the engine after the field merge: the text between the
// blocks stays or goes by the condition.
TEST(FieldMerge, IfBlocksAreEvaluatedByTheEngine) {
  MergeEnv env;
  env.global.reg.SetVar(0, "TIPO", "TXT", Variant(QStringLiteral("A")));
  // The IF label is the field's shown result, with escaped braces; X and Y are not among the
  // defined fields.
  const QString ifField = QStringLiteral("{\\field{\\*\\fldinst MERGEFIELD X}{\\fldrslt \\{IF(TIPO = 'A')\\}}}");
  const QString endField = QStringLiteral("{\\field{\\*\\fldinst MERGEFIELD Y}{\\fldrslt \\{ENDIF\\}}}");
  ASSERT_TRUE(env.merge({{"TIPO", "TXT"}}, "prima " + ifField + "dentro" + endField + " dopo\\par "))
      << env.merger.LastError().toStdString();
  EXPECT_EQ(env.text(), "prima dentro dopo\r\n");

  MergeEnv other;
  other.global.reg.SetVar(0, "TIPO", "TXT", Variant(QStringLiteral("B")));
  ASSERT_TRUE(other.merge({{"TIPO", "TXT"}}, "prima " + ifField + "dentro" + endField + " dopo\\par "));
  // With TIPO "B" the text between the blocks goes but the spaces around it stay, hence two
  // spaces.
  EXPECT_EQ(other.text(), "prima  dopo\r\n");
}

TEST(FieldMerge, ValuesComeFromEntityDataThenTheRightRegistry) {
  // G has no ScopeLocal and reads "globale" though local holds "locale"; L is local and only
  // global has a value, so L shows the empty mark.
  MergeEnv env;
  env.global.reg.SetVar(0, "G", "TXT", Variant(QStringLiteral("globale")));
  env.local.reg.SetVar(0, "G", "TXT", Variant(QStringLiteral("locale")));
  env.global.reg.SetVar(0, "L", "TXT", Variant(QStringLiteral("globale")));
  ASSERT_TRUE(env.merge({{"G", "TXT"}, {"L", "TXT", "<ScopeLocal>S</ScopeLocal>"}},
                        "[" + field("G") + "][" + field("L") + "]\\par "));
  // A local field never reads the instance-wide registry.
  EXPECT_EQ(env.text(), "[globale][__________]\r\n");
}

TEST(FieldMerge, ChecklistBecomesBulletsOfTickedItems) {
  MergeEnv env;
  // Item 3 holds a CR LF, which the produced text shows as a space.
  const QString items = QStringLiteral("<DataSource>") + "<Item Value=\"1\" Encoding=\"Base64\">" + EncodeString("Uno") +
                        "</Item><Item Value=\"2\" Encoding=\"Base64\">" + EncodeString("Due") +
                        "</Item><Item Value=\"3\" Encoding=\"Base64\">" + EncodeString("Tre\r\nrighe") +
                        "</Item><Item Value=\"4\" Encoding=\"Base64\">" + EncodeString("Quattro") +
                        "</Item></DataSource>";
  env.global.reg.SetVar(0, "ALL", "CHKL",
                        Variant(QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALL\"><ITEMS>"
                                               "<ITEM>S</ITEM><ITEM>N</ITEM><ITEM>S</ITEM></ITEMS></FieldValue>")));
  ASSERT_TRUE(env.merge({{"ALL", "CHKL", items}}, "Allegati:\\par " + field("ALL") + "\\par fine\\par "))
      << env.merger.LastError().toStdString();
  // Items 1 and 3 ticked; the fourth has no value and stays out.
  EXPECT_EQ(env.text(), "Allegati:\r\nUno\r\nTre righe\r\nfine\r\n");
  // The ticked items form a list: the output carries either \pn paragraph numbering or a \ls list.
  EXPECT_TRUE(env.merger.RTFOutStream.data().contains("\\pn") || env.merger.RTFOutStream.data().contains("\\ls"));
}

TEST(FieldMerge, TableBuiltRowByRowWithFooter) {
  MergeEnv env;
  // The second row, with STARTCELL in its first cell, is the row filled once per data row.
  const QString rowTemplate = rtfDoc(
      "\\trowd\\cellx2000\\cellx4000 Voce\\cell Importo\\cell\\row "
      "\\trowd\\cellx2000\\cellx4000 " + field("STARTCELL") + "\\cell \\cell\\row\\pard\\par ");
  const QString columns = QStringLiteral(
      "<ColHeader><Field Type=\"TXT\"><Index>0</Index><Name>VOCE</Name></Field>"
      "<Field Type=\"NUM\"><Index>1</Index><Name>IMPORTO</Name><FooterFunc>SUM</FooterFunc></Field></ColHeader>");
  const QString ds = QStringLiteral("<DataSource>") + columns +
                     b64("DocTemplate", rowTemplate) + QStringLiteral("</DataSource>");
  // The second row's VOCE is Base64, marked by its Encoding attribute; the footer holds 10,5 + 4,5
  // = 15 as stored.
  env.global.reg.SetVar(
      0, "SPESE", "TBL",
      Variant(QStringLiteral(
                  "<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">"
                  "<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Viaggio</COL>"
                  "<COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">10,5</COL></ROWDATA>"
                  "<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\" Encoding=\"Base64\">") +
              EncodeString("Vitto") +
              QStringLiteral(
                  "</COL><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">4,5</COL></ROWDATA>"
                  "<FOOTERDATA><COL ColFieldName=\"VOCE\"></COL><COL ColFieldName=\"IMPORTO\" "
                  "HasFooter=\"S\">15</COL></FOOTERDATA></FieldValue>")));
  ASSERT_TRUE(env.merge({{"SPESE", "TBL", ds}}, "Spese:\\par " + field("SPESE") + "fine\\par "))
      << env.merger.LastError().toStdString();
  TTextControl tc;
  tc.LoadFromMemory(Cp1252::toUnicode(env.merger.RTFOutStream.data()), TTextControl::fmtRtf, false);
  // Header, two data rows, the footer; no spare row.
  int table = 0;
  // Moves the caret until it falls inside a table; TableAtInputPos gives 0 outside any table.
  for (int pos = 0; pos < tc.TextLength() && table == 0; ++pos) {
    tc.SetSelStart(pos);
    table = tc.TableAtInputPos();
  }
  ASSERT_GT(table, 0);
  // Rows count from 1: header, Viaggio, Vitto, footer.
  ASSERT_EQ(tc.TableRows(table), 4);
  EXPECT_EQ(tc.TableCellText(table, 1, 1), "Voce");
  EXPECT_EQ(tc.TableCellText(table, 2, 1), "Viaggio");
  EXPECT_EQ(tc.TableCellText(table, 2, 2), "10,5");
  EXPECT_EQ(tc.TableCellText(table, 3, 1), "Vitto");
  EXPECT_EQ(tc.TableCellText(table, 4, 2), "15");
  // The footer cell is grey (0xCCCCCC), its first cell has no top border, and its text is bold.
  EXPECT_EQ(tc.TableCellAttribute(table, 4, 2, TTextControl::cellBackColor), 0xCCCCCC);
  EXPECT_EQ(tc.TableCellAttribute(table, 4, 1, TTextControl::cellBorderTop), 0);
  // The selection runs from just before the footer cell to inside it, so its first character is
  // included.
  tc.SetSelStart(tc.TableCellStart(table, 4, 2) - 1);
  tc.SetSelLength(2);
  EXPECT_EQ(tc.FontBold(), 1);
}

TEST(FieldMerge, ColumnSumsCountEmptyAndZeroCellsAsZero) {
  MergeEnv env;
  // A table definition with columns and no DocTemplate, read here only through TBLCOLSUM.
  const QString columns = QStringLiteral(
      "<DataSource><ColHeader><Field Type=\"NUM\"><Index>0</Index><Name>IMPORTO</Name></Field></ColHeader></DataSource>");
  env.global.reg.SetVar(0, "T", "TBL",
                        Variant(QStringLiteral(
                            "<FieldValue FieldType=\"TBL\" FieldName=\"T\">"
                            "<ROWDATA><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">1.000,5</COL></ROWDATA>"
                            "<ROWDATA><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">0</COL></ROWDATA>"
                            "<ROWDATA><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\"></COL></ROWDATA>"
                            "</FieldValue>")));
  ASSERT_TRUE(env.merge({{"T", "TBL", columns},
                         {"TOT", "NUM", "<Calculate>S</Calculate>" + b64("CalcFunc", "TBLCOLSUM('T', 'IMPORTO')")}},
                        "[" + field("TOT") + "]\\par "))
      << env.merger.LastError().toStdString();
  // "1.000,5" reads with the dot as thousands separator, so 1000.5; "0" and the empty cell add 0,
  // giving 1000,5.
  EXPECT_EQ(env.text(), "[1000,5]\r\n");
}

// A value is only text: no backslash or brace in it can run a template
// command of the engine.
TEST(FieldMerge, BackslashAndBracesInValuesStayText) {
  MergeEnv env;
  // B is a report variable of the run: a value that names it between
  // backslashes must not pull it in.
  env.global.reg.SetVar(0, "A", "TXT", Variant(QStringLiteral("x \\B\\ {y}")));
  env.global.reg.SetVar(0, "B", "TXT", Variant(QStringLiteral("segreto")));
  ASSERT_TRUE(env.merge({{"A", "TXT"}, {"B", "TXT"}}, "[" + field("A") + "]\\par "))
      << env.merger.LastError().toStdString();
  EXPECT_EQ(env.text(), "[x \\B\\ {y}]\r\n");
}

// ---------------------------------------------------------------- the run

TEST(MergeRun, TxmPageOfVersion23AndOfOtherVersions) {
  QTemporaryDir dir;
  const QByteArray body = rtfDoc("x\\par ").toLatin1();
  {
    const QString path = dir.filePath("a.txm");
    txm::Page page;
    // The page values written into a version 23 header and expected back after loading.
    page.LeftMargin = 1000;
    page.TopMargin = 1100;
    page.RightMargin = 1200;
    page.BottomMargin = 1300;
    page.Height = 16000;
    page.Width = 11000;
    ASSERT_TRUE(txm::WriteHeader(path, page));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Bytes 30 and 31 are reserved; the document starts at byte 32.
    f.seek(30);
    f.write("\x7f\x7f");  // reserved bytes are never examined
    f.seek(32);
    f.write(body);
    f.close();
    TDocMerger m;
    ASSERT_TRUE(m.TC_LoadFile(path));
    EXPECT_EQ(m.TC.PageMarginL(), 1000);
    EXPECT_EQ(m.TC.PageMarginT(), 1100);
    EXPECT_EQ(m.TC.PageMarginR(), 1200);
    EXPECT_EQ(m.TC.PageMarginB(), 1300);
    EXPECT_EQ(m.TC.PageHeight(), 16000);
    EXPECT_EQ(m.TC.PageWidth(), 11000);
    EXPECT_EQ(m.TC.Text(), "x\r\n");
  }
  {
    const QString path = dir.filePath("b.txm");
    // Version 22 carries no page data: the loaded page takes 1440 margins and an 11906 by 16837
    // page.
    QByteArray bytes("\x16\x00\x00\x00", 4);  // version 22: the document follows at once
    writeFile(path, bytes + body);
    TDocMerger m;
    ASSERT_TRUE(m.TC_LoadFile(path));
    EXPECT_EQ(m.TC.PageMarginL(), 1440);
    EXPECT_EQ(m.TC.PageMarginB(), 1440);
    EXPECT_EQ(m.TC.PageWidth(), 11906);
    EXPECT_EQ(m.TC.PageHeight(), 16837);
    EXPECT_EQ(m.TC.Text(), "x\r\n");
  }
  {
    // Saved as a .txm of version 23 and read back.
    TDocMerger m;
    m.TC.LoadFromMemory(rtfDoc("y\\par "), TTextControl::fmtRtf, false);
    m.TC.SetPageWidth(12000);
    m.TC.SetPageMarginT(900);
    const QString path = dir.filePath("c.txm");
    // TC_SaveFile writes version 23: the header ends, and the document begins, at offset 32.
    ASSERT_TRUE(m.TC_SaveFile(path));
    txm::Page page;
    qint64 offset = 0;
    ASSERT_TRUE(txm::ReadHeader(path, page, offset));
    EXPECT_EQ(offset, 32);
    EXPECT_EQ(page.Width, 12000);
    EXPECT_EQ(page.TopMargin, 900);
  }
}

// A template that cannot be read or a document that cannot be written is
// told in Italian, naming the file.
TEST(MergeRun, FilesThatCannotBeOpenedOrSavedAreToldInItalian) {
  QTemporaryDir dir;
  const QString shortHeader = dir.filePath("corto.txm");
  // 0x17 is version 23, but the file ends two bytes in, before the header does.
  writeFile(shortHeader, QByteArray("\x17\x00", 2));  // cut inside the header
  struct Case {
    const char* name;
    bool save;
    QString path;
    QString box;
  };
  const QString missing = dir.filePath("manca.txm");
  const QString noFolder = dir.filePath("nessuna/cartella/lettera.txm");
  const std::vector<Case> cases = {
      {"missing template", false, missing, QStringLiteral("Impossibile aprire il file %1.").arg(missing)},
      {"header cut short", false, shortHeader, QStringLiteral("Impossibile aprire il file %1.").arg(shortHeader)},
      {"folder not there", true, noFolder, QStringLiteral("Impossibile salvare il file %1.").arg(noFolder)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder per case, so each failure must show exactly one box, captioned "Errore".
    MessageBoxRecorder boxes;
    TDocMerger m;
    // The control holds a document, so a save has something to write.
    m.TC.LoadFromMemory(rtfDoc("y\\par "), TTextControl::fmtRtf, false);
    EXPECT_FALSE(c.save ? m.TC_SaveFile(c.path) : m.TC_LoadFile(c.path));
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text, c.box);
    EXPECT_EQ(boxes.boxes()[0].caption, u"Errore");
  }
}

TEST(MergeRun, WholeMergeKeepsPageAndRemovesEveryWorkFile) {
  MergeEnv env;
  env.global.reg.SetVar(0, "NOME", "TXT", Variant(QStringLiteral("Anna")));
  env.global.reg.SetVar(0, "IMPORTO", "NUM", Variant(12.5));
  const QString body = "\\paperw11000\\paperh16000\\margl1000 Gentile " + field("NOME") + ", \\'e8 dovuto " +
                       field("IMPORTO") + " \\'80.\\par ";
  ASSERT_TRUE(env.merge({{"NOME", "TXT"}, {"IMPORTO", "NUM"}}, body)) << env.merger.LastError().toStdString();
  // RTFMergeResult is read without an object: it reflects the last run, whichever merger ran it.
  EXPECT_TRUE(RTFMergeResult);
  // The run leaves the output stream rewound to its start.
  EXPECT_EQ(env.merger.RTFOutStream.pos(), 0);
  // \'e8 and \'80 are the Windows-1252 bytes of è and €; 12.5 is written as "12,5".
  EXPECT_EQ(env.text(), QString::fromUtf8("Gentile Anna, è dovuto 12,5 €.\r\n"));
  // The run removes the definition file and every work file it made in the folder.
  EXPECT_TRUE(env.filesLeft().isEmpty()) << env.filesLeft().join(",").toStdString();
}

TEST(MergeRun, MissingPiecesAreFailuresNotEmptySuccesses) {
  {
    // No DocData: the definition is removed, nothing is produced.
    MergeEnv env;
    // Without DocData the run fails, writes nothing and still removes the definition.
    EXPECT_FALSE(env.merge({{"A"}}, "x", false));
    EXPECT_FALSE(RTFMergeResult);
    EXPECT_TRUE(env.merger.RTFOutStream.data().isEmpty());
    EXPECT_TRUE(env.filesLeft().isEmpty());
  }
  {
    // No Doc element: the file is not a definition and stays.
    MergeEnv env;
    // A root other than Doc: the file is not a definition and is left in place.
    writeFile(env.defFile, "<Altro/>");
    env.merger.ObjConf = &env.conf;
    env.merger.ObjGlobalRegistry = &env.global.reg;
    env.merger.AddFiles(env.defFile, QString());
    EXPECT_FALSE(env.merger.Run());
    EXPECT_EQ(env.filesLeft(), QStringList{"tpl7.xml"});
  }
  {
    // A missing file and no entity data are failures too.
    MergeEnv env;
    env.merger.ObjConf = &env.conf;
    // A definition file that does not exist makes Run fail.
    env.merger.AddFiles(env.dir.filePath("manca.xml"), QString());
    EXPECT_FALSE(env.merger.Run());
    // ObjConf is never set here: with no entity data the run fails even with a full definition.
    MergeEnv noConf;
    writeFile(noConf.defFile, definition({{"A"}}, rtfDoc("x").toLatin1()).toLatin1());
    noConf.merger.ObjGlobalRegistry = &noConf.global.reg;
    noConf.merger.AddFiles(noConf.defFile, QString());
    EXPECT_FALSE(noConf.merger.Run());
  }
}

// A failing run of a second merger turns the shared flag false again, after the first one's
// success set it.
TEST(MergeRun, StaleSuccessNeverLeaksIntoAFailedRun) {
  MergeEnv ok;
  ASSERT_TRUE(ok.merge({{"A"}}, "[" + field("A") + "]\\par "));
  EXPECT_TRUE(RTFMergeResult);
  MergeEnv bad;
  EXPECT_FALSE(bad.merge({{"A"}}, "x", false));
  EXPECT_FALSE(RTFMergeResult);
}

TEST(MergeRun, TwoFieldsDifferingOnlyInCaseFailWithTheWarning) {
  MergeEnv env;
  env.merger.ObjConf = &env.conf;
  env.merger.ObjGlobalRegistry = &env.global.reg;
  // Two field names equal but for case.
  writeFile(env.defFile, definition({{"Nome"}, {"NOME"}}, rtfDoc("[" + field("NOME") + "]\\par ").toLatin1()).toLatin1());
  env.merger.AddFiles(env.defFile, QString());
  // Merge is called directly, not Run; it fails with one warning box and still removes the work
  // files.
  EXPECT_FALSE(env.merger.Merge());
  EXPECT_FALSE(RTFMergeResult);
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, "Errore durante l'elaborazione del documento.");
  EXPECT_EQ(env.boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(env.boxes.boxes()[0].icon, MsgIcon::Warning);
  EXPECT_TRUE(env.filesLeft().isEmpty());
}

TEST(MergeRun, ChkItemValueTemplateFunction) {
  MergeEnv env;
  env.global.reg.SetVar(0, "ALL", "CHKL",
                        Variant(QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALL\"><ITEMS>"
                                               "<ITEM>S</ITEM><ITEM>N</ITEM></ITEMS></FieldValue>")));
  // CHKLITEMVALUE gives the stored S or N of an item counted from 1; item 0, item 3 (past the two
  // stored) and an unknown field give nothing.
  const QString body = "[\\\\CHKLITEMVALUE('ALL', 1)\\\\][\\\\CHKLITEMVALUE('ALL', 2)\\\\]"
                       "[\\\\CHKLITEMVALUE('ALL', 0)\\\\][\\\\CHKLITEMVALUE('ALL', 3)\\\\]"
                       "[\\\\CHKLITEMVALUE('NONE', 1)\\\\]\\par ";
  ASSERT_TRUE(env.merge({{"ALL", "CHKL", "<DataSource><Item Value=\"1\">a</Item><Item Value=\"2\">b</Item></DataSource>"}},
                        body))
      << env.merger.LastError().toStdString();
  EXPECT_EQ(env.text(), "[S][N][][][]\r\n");
}

// No field is ever left unmerged in silence: past the bound the merge fails.
TEST(MergeRun, FieldBoundFailsInsteadOfLeavingFields) {
  QString body;
  // Six occurrences of the field A, one per paragraph.
  for (int i = 0; i < 6; ++i) body += field("A") + "\\par ";
  {
    MergeEnv env;
    env.merger.MaxFields = 6;
    // A bound equal to the number of fields lets the run merge them all.
    EXPECT_TRUE(env.merge({{"A"}}, body));
  }
  {
    MergeEnv env;
    env.merger.MaxFields = 5;
    // One field over the bound: the run fails and leaves the output empty.
    EXPECT_FALSE(env.merge({{"A"}}, body));
    EXPECT_TRUE(env.merger.RTFOutStream.data().isEmpty());
  }
}
