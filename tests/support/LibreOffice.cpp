#include "support/LibreOffice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

namespace testsupport {

QString SofficePath() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

namespace {

// The version of the installed LibreOffice ("7.4"), as its own configuration
// gives it next to the program; empty when it cannot be read.
QString InstalledVersion(const QString& soffice) {
  const QString program = QFileInfo(QFileInfo(soffice).canonicalFilePath()).path();
  QFile xcd(program + QStringLiteral("/../share/registry/main.xcd"));
  if (!xcd.open(QIODevice::ReadOnly)) return QString();
  static const QRegularExpression version(QStringLiteral(
      R"(<prop oor:name="ooSetupVersion">\s*<value>([0-9.]+)</value>)"));
  return version.match(QString::fromUtf8(xcd.readAll())).captured(1);
}

// A new profile that says it was last used by this very version. Without it
// LibreOffice takes each new profile for its first start after an update and
// runs its graphics self-tests first: most of the cost of a conversion, and
// nothing a conversion needs.
void SeedProfile(const QString& soffice, const QString& profile) {
  static const QString version = InstalledVersion(soffice);
  if (version.isEmpty() || QFileInfo::exists(profile) || !QDir().mkpath(profile + QStringLiteral("/user"))) return;
  QFile xcu(profile + QStringLiteral("/user/registrymodifications.xcu"));
  if (!xcu.open(QIODevice::WriteOnly)) return;
  xcu.write(QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                "<item oor:path=\"/org.openoffice.Setup/Product\"><prop oor:name=\"ooSetupLastVersion\" "
                "oor:op=\"fuse\"><value>%1</value></prop></item>\n"
                "</oor:items>\n")
                .arg(version)
                .toUtf8());
}

// Runs one conversion of every input (one start of LibreOffice, the costly
// part on a busy machine); each converted file keeps its input's base name.
bool Convert(const QStringList& inPaths, const QString& outFolder, const QString& filter, const QString& suffix,
             QStringList& outPaths, QString* error) {
  outPaths.clear();
  const QString soffice = SofficePath();
  if (soffice.isEmpty()) {
    if (error) *error = QStringLiteral("LibreOffice (soffice) is not installed");
    return false;
  }
  const QString profile = QDir(outFolder).filePath(QStringLiteral("lo-profile"));
  SeedProfile(soffice, profile);
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"), filter,
                                QStringLiteral("--outdir"), outFolder} +
                        inPaths);
  if (!p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished();
    if (error) *error = QStringLiteral("LibreOffice did not finish");
    return false;
  }
  const QString said = QString::fromLocal8Bit(p.readAll());
  for (const QString& inPath : inPaths) {
    outPaths << QDir(outFolder).filePath(QFileInfo(inPath).completeBaseName() + suffix);
    if (!QFileInfo(outPaths.back()).isFile()) {
      if (error) *error = inPath + QStringLiteral(": ") + said;
      return false;
    }
  }
  return true;
}

bool ReadText(const QString& path, QString& text, QString* error) {
  QFile t(path);
  if (!t.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot read ") + path;
    return false;
  }
  text = QString::fromUtf8(t.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return true;
}

const QString kTextFilter = QStringLiteral("txt:Text (encoded):UTF8");

}  // namespace

bool LibreOfficeText(const QString& rtfPath, const QString& outFolder, QString& text, QString* error) {
  QStringList texts;
  const bool ok = LibreOfficeTexts({rtfPath}, outFolder, texts, error);
  text = ok ? texts.front() : QString();
  return ok;
}

bool LibreOfficeTexts(const QStringList& rtfPaths, const QString& outFolder, QStringList& texts, QString* error) {
  texts.clear();
  QStringList paths;
  if (!Convert(rtfPaths, outFolder, kTextFilter, QStringLiteral(".txt"), paths, error)) return false;
  for (const QString& path : paths) {
    QString text;
    if (!ReadText(path, text, error)) {
      texts.clear();
      return false;
    }
    texts << text;
  }
  return true;
}

bool LibreOfficePdf(const QString& rtfPath, const QString& outFolder, QString& pdfPath, QString* error) {
  QStringList paths;
  if (!Convert({rtfPath}, outFolder, QStringLiteral("pdf"), QStringLiteral(".pdf"), paths, error)) return false;
  pdfPath = paths.front();
  return true;
}

}  // namespace testsupport
