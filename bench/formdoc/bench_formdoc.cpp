// Opening a guided form: loading the definition, rendering every field on
// its page and evaluating the IF blocks, offscreen. Run by hand:
//   QT_QPA_PLATFORM=offscreen bench_formdoc
// A realistic document has 300 fields in 10 sections (it must open in
// under 300 ms); the hostile one 3000 fields in 100 sections.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "documents/ui/dFormDoc.h"
#include "platform/Base64.h"

namespace {

// Fields of mixed types; the first field of each section governs an IF
// block over the next four fields of the section.
QString definition(int fields, int sections) {
  static const char* types[] = {"TXT", "NUM", "DT", "CHK", "CB", "TXTA", "DTT", "CF"};
  QString f;
  QString blocks;
  const int perSection = fields / sections;
  for (int i = 0; i < fields; ++i) {
    const int s = i / perSection;
    const QString type = QString::fromLatin1(i % perSection == 0 ? "TXT" : types[i % 8]);
    f += QStringLiteral("<Field Type=\"%1\"%2><Name>F%3</Name><Label>Campo %3</Label><Section>Sezione %4</Section>")
             .arg(type, i % 7 == 0 ? QStringLiteral(" Required=\"S\"") : QString())
             .arg(i)
             .arg(s);
    if (type == QLatin1String("CB"))
      f += QStringLiteral("<DataSource><Item Value=\"A\">Prima</Item><Item Value=\"B\">Seconda</Item></DataSource>");
    f += QStringLiteral("</Field>");
    if (i % perSection == 0) {
      blocks += QStringLiteral("<B NodeType=\"E\" Name=\"Blocco %1\" Expression=\"%2\">")
                    .arg(s)
                    .arg(EncodeString(QStringLiteral("F%1 = 'S'").arg(i)));
      for (int k = 1; k <= 4 && i + k < fields; ++k)
        blocks += QStringLiteral("<F NodeType=\"F\" Name=\"F%1\"/>").arg(i + k);
      blocks += QStringLiteral("</B>");
    }
  }
  return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Doc><DocTitolo>Prova</DocTitolo><Fields>") + f +
         QStringLiteral("</Fields><FieldsIfCond>") +
         EncodeString(QStringLiteral("<IFBLOCKS>") + blocks + QStringLiteral("</IFBLOCKS>")) +
         QStringLiteral("</FieldsIfCond></Doc>");
}

double openOnce(const QString& file) {
  QElapsedTimer t;
  t.start();
  TdlgFormDoc form;
  form.CreateFormDoc(QStringLiteral("Prova"), QString(), nullptr, nullptr, false, 1);
  form.LoadFieldDefsFromXMLFile(file);
  form.RenderControls(false, 1, 0);
  form.LoadExprFromXMLFile(file);
  form.doTreeExpr();
  form.RefreshControls();
  return t.nsecsElapsed() / 1e6;
}

void run(const char* label, int fields, int sections, int rounds, const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("doc_%1.xml").arg(fields));
  QFile out(file);
  out.open(QIODevice::WriteOnly);
  out.write(definition(fields, sections).toUtf8());
  out.close();
  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) ms.push_back(openOnce(file));
  std::sort(ms.begin(), ms.end());
  std::printf("%-10s %5d fields %4d sections: median %8.1f ms  best %8.1f ms  (%d rounds)\n", label, fields, sections,
              ms[ms.size() / 2], ms.front(), rounds);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  run("realistic", 300, 10, 9, dir);
  run("hostile", 3000, 100, 3, dir);
  return 0;
}
