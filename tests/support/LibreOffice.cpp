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

// Runs one conversion; the converted file keeps the input's base name.
bool Convert(const QString& inPath, const QString& outFolder, const QString& filter, const QString& suffix,
             QString& outPath, QString* error) {
  const QString soffice = SofficePath();
  if (soffice.isEmpty()) {
    if (error) *error = QStringLiteral("LibreOffice (soffice) is not installed");
    return false;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(soffice, {QStringLiteral("-env:UserInstallation=") +
                        QUrl::fromLocalFile(QDir(outFolder).filePath(QStringLiteral("lo-profile"))).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--convert-to"), filter,
                    QStringLiteral("--outdir"), outFolder, inPath});
  if (!p.waitForFinished(180000)) {
    p.kill();
    p.waitForFinished();
    if (error) *error = QStringLiteral("LibreOffice did not finish");
    return false;
  }
  outPath = QDir(outFolder).filePath(QFileInfo(inPath).completeBaseName() + suffix);
  if (!QFileInfo(outPath).isFile()) {
    if (error) *error = QString::fromLocal8Bit(p.readAll());
    return false;
  }
  return true;
}

}  // namespace

bool LibreOfficeText(const QString& rtfPath, const QString& outFolder, QString& text, QString* error) {
  text.clear();
  QString path;
  if (!Convert(rtfPath, outFolder, QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral(".txt"), path, error))
    return false;
  QFile t(path);
  if (!t.open(QIODevice::ReadOnly)) {
    if (error) *error = QStringLiteral("cannot read ") + path;
    return false;
  }
  text = QString::fromUtf8(t.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return true;
}

bool LibreOfficePdf(const QString& rtfPath, const QString& outFolder, QString& pdfPath, QString* error) {
  return Convert(rtfPath, outFolder, QStringLiteral("pdf"), QStringLiteral(".pdf"), pdfPath, error);
}

}  // namespace testsupport
