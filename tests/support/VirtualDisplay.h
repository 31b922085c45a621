#pragma once
// A virtual X display of a test's own (Xvfb), ended with the test.
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testsupport {

class VirtualDisplay {
 public:
  // Starts the server and waits until it has told its display number
  // (false when it could not be started or never told it).
  //
  // Xvfb picks a free display number itself and tells it on the pipe, so
  // that tests started side by side never share a display.
  //
  // The server goes on as it is when its last client leaves (-noreset). By
  // default it starts afresh at that moment and drops every connection it
  // has accepted but not yet set up: a program that connects while the
  // test's own short client (xwininfo, xprop, xdotool) leaves cannot open
  // the display and ends. Each fresh start also compiles the keyboard map
  // again, seconds of a busy machine that a short client then waits for.
  bool start() {
    m_server.setStandardErrorFile(QProcess::nullDevice());
    m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-noreset"),
                                            QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"),
                                            QStringLiteral("tcp")});
    if (!m_server.waitForStarted(30000)) return false;
    QByteArray number;
    while (!number.endsWith('\n')) {
      if (!m_server.waitForReadyRead(60000)) return false;
      number += m_server.readAllStandardOutput();
    }
    m_name = u':' + QString::fromLatin1(number).trimmed();
    return m_name.size() > 1;
  }

  // ":" and the display number, as DISPLAY takes it.
  const QString& name() const { return m_name; }

  ~VirtualDisplay() {
    if (m_server.state() == QProcess::NotRunning) return;
    m_server.terminate();
    if (!m_server.waitForFinished(30000)) {
      m_server.kill();
      m_server.waitForFinished(30000);
    }
  }

 private:
  QProcess m_server;
  QString m_name;
};

}  // namespace testsupport
