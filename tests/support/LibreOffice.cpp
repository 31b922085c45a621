#include "support/LibreOffice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace testsupport {

QString SofficePath() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

bool LibreOfficeText(const QString& rtfPath, const QString& outFolder, QString& text, QString* error) {
  text.clear();
  const QString soffice = SofficePath();
  if (soffice.isEmpty()) {
    if (error) *error = QStringLiteral("LibreOffice (soffice) is not installed");
    return false;
  }
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(soffice, {QStringLiteral("-env:UserInstallation=") +
                        QUrl::fromLocalFile(QDir(outFolder).filePath(QStringLiteral("lo-profile"))).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                    QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"), outFolder, rtfPath});
  if (!p.waitForFinished(180000)) {
    p.kill();
    p.waitForFinished();
    if (error) *error = QStringLiteral("LibreOffice did not finish");
    return false;
  }
  QFile t(QDir(outFolder).filePath(QFileInfo(rtfPath).completeBaseName() + QStringLiteral(".txt")));
  if (!t.open(QIODevice::ReadOnly)) {
    if (error) *error = QString::fromLocal8Bit(p.readAll());
    return false;
  }
  text = QString::fromUtf8(t.readAll());
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  return true;
}

}  // namespace testsupport
