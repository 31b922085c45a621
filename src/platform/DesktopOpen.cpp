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
QString& currentProgram() {
  static QString program = QStringLiteral("xdg-open");
  return program;
}
int& running() {
  static int count = 0;
  return count;
}

// The one rule, whenever the opener ends: only a normal end with status 0
// says that a program has the file or address.
bool handedOver(QProcess::ExitStatus status, int exitCode) {
  return status == QProcess::NormalExit && exitCode == 0;
}

// Starts the opener program on one argument and returns at once; a failure
// it reports is told through tellFailure when it ends. False when the
// argument cannot be given to it.
bool startOpenerProgram(const QString& argument, std::function<void()> tellFailure) {
  // A leading dash would be read as an option (paths given here are
  // absolute and addresses start with their scheme).
  if (argument.isEmpty() || argument.startsWith(u'-')) return false;
  auto* process = new QProcess;
  process->setProgram(currentProgram());
  process->setArguments({argument});
  // Its complaints stay on the terminal, as they always were; it reads nothing.
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setStandardInputFile(QProcess::nullDevice());
  // The object lives until the opener ends: deleting it earlier would end
  // the program the opener runs in the foreground.
  auto ended = [process, tell = std::move(tellFailure)](bool handed) {
    process->disconnect();  // one answer per opener
    if (!handed && tell) tell();
    --running();
    process->deleteLater();
  };
  QObject::connect(process, &QProcess::finished, process,
                   [ended](int exitCode, QProcess::ExitStatus status) { ended(handedOver(status, exitCode)); });
  // An opener that cannot start ends without a status (no finished signal).
  QObject::connect(process, &QProcess::errorOccurred, process, [ended](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) ended(false);
  });
  ++running();
  process->start();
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
  const bool opened = current() ? current()(path) : startOpenerProgram(absolute, [absolute] { warnFile(absolute); });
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
    opened = startOpenerProgram(QString::fromUtf8(url.toEncoded()), [address] { warnUrl(address); });
  if (!opened) warnUrl(address);
  return opened;
}

ScopedUrlOpener::ScopedUrlOpener(UrlOpener opener) : m_previous(currentUrlOpener()) {
  currentUrlOpener() = std::move(opener);
}

ScopedUrlOpener::~ScopedUrlOpener() { currentUrlOpener() = std::move(m_previous); }

ScopedOpenerProgram::ScopedOpenerProgram(QString program) : m_previous(currentProgram()) {
  currentProgram() = std::move(program);
}

ScopedOpenerProgram::~ScopedOpenerProgram() { currentProgram() = std::move(m_previous); }

int RunningOpeners() { return running(); }

}  // namespace DesktopOpen
