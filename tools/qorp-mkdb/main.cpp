// Creates the local database that ships with the program, at the current
// schema version: qorp-mkdb <path of the new .FDB file>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "platform/DelphiFormat.h"
#include "platform/ToolOptions.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"

int main(int argc, char** argv) {
  static const char kUsage[] = "uso: qorp-mkdb <file .FDB da creare>\n";
  if (const auto rc = CheckToolOptions(argc, argv, "qorp-mkdb", kUsage)) return *rc;
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString path = QFileInfo(args.at(1)).absoluteFilePath();
  QDir().mkpath(QFileInfo(path).absolutePath());
  // The administrator password comes from the settings file of the work
  // folder when there is one (QORP_WORKDIR), else its default.
  const QString workDir = qEnvironmentVariable("QORP_WORKDIR");
  if (!workDir.isEmpty()) {
    AppSettings.Dir.WorkDir = QDir::fromNativeSeparators(workDir);
    if (!AppSettings.Dir.WorkDir.endsWith(u'/')) AppSettings.Dir.WorkDir += u'/';
    LoadIniSettings();
  }
  QString error;
  if (!CreateLocalDatabase(path, DBVERSIONE, &error)) {
    std::fprintf(stderr, "qorp-mkdb: %s\n", qPrintable(error));
    return 1;
  }
  const QString done = QStringLiteral("Creato %1 (versione %2)").arg(QDir::toNativeSeparators(path), IntToStr(DBVERSIONE));
  std::printf("%s\n", qPrintable(done));
  return 0;
}
