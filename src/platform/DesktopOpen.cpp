#include "platform/DesktopOpen.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QProcess>
#include <QUrl>

#include "platform/MessageBox.h"

namespace DesktopOpen {

namespace {
Opener& current() {
  static Opener opener;
  return opener;
}
UrlOpener& currentUrlOpener() {
  static UrlOpener opener;
  return opener;
}
OpenerProgram& currentProgram() {
  static OpenerProgram program;
  return program;
}

// The opener program's own failures: 1 a wrong call, 2 a file that is not
// there, 3 no program or method that takes it. Any other status is that of
// the program it ran, which has been handed the file or address.
bool handedNothing(int exitCode) { return exitCode >= 1 && exitCode <= 3; }

// Runs the opener program on one argument and tells whether the argument
// reached a program. A failure the program reports after the wait is told
// through tellLateFailure.
bool runOpenerProgram(const QString& argument, std::function<void()> tellLateFailure) {
  // A leading dash would be read as an option (paths given here are
  // absolute and addresses start with their scheme).
  if (argument.isEmpty() || argument.startsWith(u'-')) return false;
  const OpenerProgram settings = currentProgram();
  auto* process = new QProcess;
  process->setProgram(settings.program);
  process->setArguments({argument});
  // Its complaints stay on the terminal, as they always were; it reads nothing.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  process->start();
  if (!process->waitForStarted(settings.waitMs)) {
    delete process;
    return false;
  }
  if (process->waitForFinished(settings.waitMs)) {
    const bool handed = process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0;
    delete process;
    return handed;
  }
  // Still running: it runs the program it chose. The object lives on until
  // the opener ends (deleting it would end the program), and an opener that
  // then says it found nothing is still told.
  QObject::connect(process, &QProcess::finished, process,
                   [process, tell = std::move(tellLateFailure)](int exitCode, QProcess::ExitStatus status) {
                     if (status == QProcess::NormalExit && handedNothing(exitCode) && tell) tell();
                     process->deleteLater();
                   });
  return true;
}

void warnFile(const QString& path) {
  // The desktop says so only on stderr; the user would see nothing happen.
  StoreMessages::ShowWarning(QStringLiteral("Impossibile aprire il file:\r%1\r"
                                            "Nessun programma disponibile per aprirlo.")
                                 .arg(QDir::toNativeSeparators(path)),
                             QStringLiteral("Attenzione"));
}

void warnUrl(const QString& address) {
  StoreMessages::ShowWarning(QStringLiteral("Impossibile aprire l'indirizzo:\r%1\r"
                                            "Nessun programma disponibile per aprirlo.")
                                 .arg(address),
                             QStringLiteral("Attenzione"));
}
}  // namespace

bool OpenFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const bool opened = current() ? current()(path) : runOpenerProgram(absolute, [absolute] { warnFile(absolute); });
  if (!opened) warnFile(absolute);
  return opened;
}

void SetOpener(Opener opener) { current() = std::move(opener); }

ScopedOpener::ScopedOpener(Opener opener) : m_previous(current()) { current() = std::move(opener); }

ScopedOpener::~ScopedOpener() { current() = std::move(m_previous); }

bool OpenUrl(const QUrl& url) {
  const QString address = url.toString();
  bool opened = false;
  if (currentUrlOpener())
    opened = currentUrlOpener()(url);
  else if (url.isValid() && !url.scheme().isEmpty())
    opened = runOpenerProgram(QString::fromUtf8(url.toEncoded()), [address] { warnUrl(address); });
  if (!opened) warnUrl(address);
  return opened;
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener opener) : m_previous(currentUrlOpener()) {
  currentUrlOpener() = std::move(opener);
}

ScopedUrlOpener::~ScopedUrlOpener() { currentUrlOpener() = std::move(m_previous); }

ScopedOpenerProgram::ScopedOpenerProgram(OpenerProgram program) : m_previous(currentProgram()) {
  currentProgram() = std::move(program);
}

ScopedOpenerProgram::~ScopedOpenerProgram() { currentProgram() = std::move(m_previous); }

}  // namespace DesktopOpen
