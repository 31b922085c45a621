// Makes document templates from RTF written in any word processor:
//   txm wrap TEMPLATE.rtf OUT.txm   the ".txm" document file
//   txm docdata TEMPLATE.rtf        the Base64 text for a definition's DocData
#include <QFile>
#include <cstdio>

#include "platform/ToolOptions.h"
#include "textcontrol/RtfDocument.h"
#include "textcontrol/TxmContainer.h"

namespace {

// Printed by Usage and also handed to CheckToolOptions.
const char kUsage[] = "uso: txm wrap MODELLO.rtf USCITA.txm\n     txm docdata MODELLO.rtf\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Reads the whole file into out. It accepts it only if, after trimming surrounding whitespace, it
// starts with "{\rtf". Otherwise it prints the reason and returns false.
bool ReadRtf(const char* path, QByteArray& out) {
  QFile f(QString::fromLocal8Bit(path));
  if (!f.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "impossibile leggere %s\n", path);
    return false;
  }
  out = f.readAll();
  if (!out.trimmed().startsWith("{\\rtf")) {
    std::fprintf(stderr, "%s non e' un documento RTF\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto rc = CheckToolOptions(argc, argv, "txm", kUsage)) return *rc;
  // Fewer than three arguments means there is no command or no template path.
  if (argc < 3) return Usage();
  const QByteArray cmd = argv[1];
  QByteArray rtf;
  // An rtf::RtfError thrown in either command is reported and ends with exit code 1.
  try {
    if (cmd == "wrap" && argc == 4) {
      if (!ReadRtf(argv[2], rtf)) return 1;
      QFile out(QString::fromLocal8Bit(argv[3]));
      const QByteArray bytes = txm::Wrap(rtf);
      // Truncate keeps an older, longer file from leaving stale bytes. A short write counts as
      // failure.
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "impossibile scrivere %s\n", argv[3]);
        return 1;
      }
      return 0;
    }
    if (cmd == "docdata" && argc == 3) {
      if (!ReadRtf(argv[2], rtf)) return 1;
      std::fputs(txm::DocData(rtf).toLatin1().constData(), stdout);
      std::fputs("\n", stdout);
      return 0;
    }
  } catch (const rtf::RtfError& e) {
    std::fprintf(stderr, "documento RTF non valido: %s\n", e.what());
    return 1;
  }
  // An unknown command, or a known one with the wrong argument count, ends here with exit code 2.
  return Usage();
}
