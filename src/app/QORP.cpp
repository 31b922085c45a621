// The program: the data module first, then the windows, the message loop,
// and at the end the windows in reverse order and the data module last,
// which writes the settings file.
#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "app/Main.h"
#include "app/Program.h"
#include "store/Datamodule.h"
#include "store/Global.h"

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int) {
  const char c = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// A request to end (the session ends, or the system stops the program)
// closes the program as the end of work does, without a question. The
// signals are caught from the start; they are acted on once events run.
void catchTerminationSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0) return;
  struct sigaction sa = {};
  sa.sa_handler = onTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

void watchTerminationSignals(QObject* parent) {
  if (g_signalPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier] {
    char c;
    [[maybe_unused]] const ssize_t n = ::read(g_signalPipe[0], &c, 1);
    notifier->setEnabled(false);
    SilentRestart = true;
    QCoreApplication::exit(0);
  });
}

}  // namespace

int main(int argc, char** argv) {
  catchTerminationSignals();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("QORP"));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  watchTerminationSignals(&app);

  int rc = 0;
  {
    dm = new Tdm();
    {
      TProgram program(*dm);
      frmMain->showMaximized();
      rc = app.exec();
      // A window still open (the program was asked to end) closes as at
      // the end of work.
      if (frmMain && frmMain->isVisible()) {
        SilentRestart = true;
        frmMain->close();
      }
    }
    delete dm;
    dm = nullptr;
  }
  return rc;
}
