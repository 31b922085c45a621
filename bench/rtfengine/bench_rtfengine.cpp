// Merges a generated template of about 1 MB holding 5,000 fields (variables,
// expressions, IIF and format functions) and reports the throughput.
#include <QBuffer>
#include <QElapsedTimer>
#include <cstdio>

#include "rtfengine/rprtf.h"

int main() {
  QByteArray tpl("{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}\\f0\r\n");
  const char* fields[] = {"\\\\NOME\\\\", "\\\\FNUM(IMPORTO,2)\\\\", "\\\\IMPORTO*2+1\\\\",
                          "\\\\IIF(IMPORTO>100,'alto','basso')\\\\", "\\\\{\\b COGNOME}\\\\"};
  QByteArray filler;
  while (filler.size() < 190) filler += "Testo del documento con {\\i formattazione} e paragrafi. ";
  int n = 0;
  while (n < 5000) {
    tpl += filler;
    tpl += fields[n % 5];
    tpl += "\\par\r\n";
    ++n;
  }
  tpl += "}";
  TRpRTF engine;
  engine.SetOutFile(QString());
  engine.CreateVar(QStringLiteral("NOME"), QStringLiteral("Mario"));
  engine.CreateVar(QStringLiteral("COGNOME"), QStringLiteral("Rossi"));
  engine.CreateVar(QStringLiteral("IMPORTO"), 1234.5L);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  const int runs = 5;
  QElapsedTimer t;
  t.start();
  for (int i = 0; i < runs; ++i) {
    engine.SetTemplateBuffer(tpl);
    engine.ExecuteStream({}, &out);
  }
  const double secs = t.nsecsElapsed() / 1e9 / runs;
  std::printf("template %lld bytes, %d fields, output %lld bytes\n", (long long)tpl.size(), n,
              (long long)out.size());
  std::printf("%.1f ms per run, %.2f MB/s, %.0f fields/s\n", secs * 1000, tpl.size() / secs / 1e6, n / secs);
  return 0;
}
