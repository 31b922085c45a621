#include "support/LibreOffice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace testsupport {

QString SofficePath() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

namespace {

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
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(soffice, QStringList{QStringLiteral("-env:UserInstallation=") +
                                    QUrl::fromLocalFile(QDir(outFolder).filePath(QStringLiteral("lo-profile"))).toString(),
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
