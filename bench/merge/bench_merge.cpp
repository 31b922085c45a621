// A realistic five-page document merged end to end, from the definition file
// to the merged RTF bytes: 200 fields, a table of 20 rows, a check list and
// IF blocks. Prints the median and best of the runs.
//
//   bench_merge [runs] [--fields N]
//
// "--fields N" gives the letter N fields instead of 200 (an IF block every
// 40 of them, as before), to see how the merge grows with the fields: run it
// under callgrind at 200, 400, 800 and 1,600 with one run each.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "merge/MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "store/ConfManager.h"

using namespace mergetest;

// Builds the letter's definition and registry once, then for each run writes the same bytes to a
// fresh file and times a new merger from construction through Run(); writing the file stays
// outside the timer. The size printed is the RTF length of the last run.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int runs = 20;
  int fieldCount = 200;
  // Any argument other than "--fields" with a value after it is read as the run count, and atoi
  // turns non-numbers into 0, clamped to 1. So a trailing "--fields" with nothing after it sets
  // runs to 1 and leaves 200 fields.
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--fields") == 0 && a + 1 < argc)
      fieldCount = std::max(1, atoi(argv[++a]));
    else
      runs = std::max(1, atoi(argv[a]));
  }
  QTemporaryDir dir;

  QList<FieldDef> defs;
  Registry global;
  QString body = "\\paperw11906\\paperh16838 ";
  // Every fifth field is NUM with value 1000 + i and the rest are TXT. For example, CAMPO0 is NUM
  // 1000 and CAMPO1 is TXT "valore del campo 1". Each field gets the same type in the definition
  // list and in the registry.
  for (int i = 0; i < fieldCount; ++i) {
    const QString name = QStringLiteral("CAMPO%1").arg(i);
    defs.append(FieldDef(name, i % 5 == 0 ? "NUM" : "TXT"));
    global.reg.SetVar(0, name, i % 5 == 0 ? "NUM" : "TXT",
                      i % 5 == 0 ? Variant(1000.0 + i) : Variant(QStringLiteral("valore del campo %1").arg(i)));
    body += QStringLiteral("Paragrafo %1 della lettera con il dato ").arg(i) + field(name) +
            QStringLiteral(" e un testo di riempimento che occupa la riga.\\par ");
    // An IF block follows fields 39, 79, 119 and so on, so 200 fields give 5 blocks and fewer than
    // 40 give none. Each block tests CAMPO0, whose value is always 1000.
    if (i % 40 == 39)
      body += "{\\field{\\*\\fldinst MERGEFIELD X}{\\fldrslt \\{IF(CAMPO0 > 500)\\}}}Testo condizionato.\\par "
              "{\\field{\\*\\fldinst MERGEFIELD Y}{\\fldrslt \\{ENDIF\\}}}";
  }
  // The table's row template has a header row and a row whose first cell holds the STARTCELL
  // field. It goes into the SPESE definition Base64-encoded inside DocTemplate.
  const QString rowTemplate = rtfDoc(
      "\\trowd\\cellx3000\\cellx6000 Voce\\cell Importo\\cell\\row "
      "\\trowd\\cellx3000\\cellx6000 " + field("STARTCELL") + "\\cell \\cell\\row\\pard\\par ");
  defs.append(FieldDef("SPESE", "TBL",
                       QStringLiteral("<DataSource><ColHeader><Field Type=\"TXT\"><Index>0</Index><Name>VOCE</Name></Field>"
                                      "<Field Type=\"NUM\"><Index>1</Index><Name>IMPORTO</Name></Field></ColHeader>"
                                      "<DocTemplate>") +
                           EncodeString(rowTemplate) + QStringLiteral("</DocTemplate></DataSource>")));
  QString rows = QStringLiteral("<FieldValue FieldType=\"TBL\" FieldName=\"SPESE\">");
  // Row r's amount is r*10 followed by ",50" with a comma decimal, so row 3 gives "30,50".
  for (int r = 0; r < 20; ++r)
    rows += QStringLiteral("<ROWDATA><COL ColFieldName=\"VOCE\" ColFieldType=\"TXT\">Voce %1</COL>"
                           "<COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">%2,50</COL></ROWDATA>")
                .arg(r)
                .arg(r * 10);
  rows += QStringLiteral("</FieldValue>");
  global.reg.SetVar(0, "SPESE", "TBL", Variant(rows));
  QString items = QStringLiteral("<DataSource>");
  QString states = QStringLiteral("<FieldValue FieldType=\"CHKL\" FieldName=\"ALL\"><ITEMS>");
  // Ten check-list items. Odd indices are S and even ones N, so five are ticked.
  for (int i = 0; i < 10; ++i) {
    items += QStringLiteral("<Item Value=\"%1\">Allegato %1</Item>").arg(i);
    states += i % 2 ? QStringLiteral("<ITEM>S</ITEM>") : QStringLiteral("<ITEM>N</ITEM>");
  }
  defs.append(FieldDef("ALL", "CHKL", items + QStringLiteral("</DataSource>")));
  global.reg.SetVar(0, "ALL", "CHKL", Variant(states + QStringLiteral("</ITEMS></FieldValue>")));
  body += field("SPESE") + QStringLiteral("Allegati:\\par ") + field("ALL") + QStringLiteral("\\par ");
  const QByteArray defBytes = definition(defs, rtfDoc(body).toLatin1()).toLatin1();

  TConfManager conf;
  std::vector<double> times;
  qint64 size = 0;
  for (int r = 0; r < runs; ++r) {
    const QString defFile = dir.filePath(QStringLiteral("tpl%1.xml").arg(r));
    writeFile(defFile, defBytes);
    QElapsedTimer t;
    t.start();
    TDocMerger merger;
    merger.ObjConf = &conf;
    merger.ObjGlobalRegistry = &global.reg;
    // Both registry pointers name the same registry, so every field resolves from it.
    merger.ObjLocalRegistry = &global.reg;
    merger.AddFiles(defFile, QString());
    if (!merger.Run()) {
      std::fprintf(stderr, "merge failed: %s\n", qPrintable(merger.LastError()));
      return 1;
    }
    times.push_back(t.nsecsElapsed() / 1e6);
    size = merger.RTFOutStream.size();
  }
  // After sorting, the median is the element at size/2, the upper middle one for an even count:
  // with 20 runs it is the 11th fastest.
  std::sort(times.begin(), times.end());
  std::printf("5-page letter (%d fields, 20-row table, check list, IF blocks): median %.1f ms, best %.1f ms "
              "over %d runs; %lld bytes of RTF; target 50 ms\n",
              fieldCount, times[times.size() / 2], times.front(), runs, static_cast<long long>(size));
  return 0;
}
