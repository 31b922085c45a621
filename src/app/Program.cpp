#include "app/Program.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>

#include "app/AppVersion.h"
#include "gateway/uUpdateSwap.h"

#include "app/Main.h"
#include "app/dUserLogin.h"
#include "store/ConfManager.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/PackageInstaller.h"
#include "store/ui/dConf.h"
#include "store/ui/dDBUpgrade.h"
#include "platform/ui/QtFileDialogs.h"
#include "platform/db/FbDatabase.h"
#include "platform/IoErrors.h"
#include "platform/MessageBox.h"
#include "platform/ui/QtMessageBox.h"
#include "textcontrol/ui/TextWidgets.h"

TProgram::TProgram(Tdm& data) {
  // The windowed answers of the services that logic asks through.
  InstallQtMessageBoxes();
  InstallQtFileDialogs();
  InstallTextControlErrorBox();
  if (!data.Conf) data.Conf = new TConfManager(&data);
  frmMain = new TfrmMain;
  dlgUserLogin = new TdlgUserLogin(frmMain);
  dlgDBUpgrade = new TdlgDBUpgrade(data.Database, frmMain);
  dlgConf = new TdlgConf(frmMain);

  TLoginLogic& login = dlgUserLogin->Logic;
  login.dm = &data;
  login.Gateway = frmMain->VGW();
  login.RunUpgrade = [] { return dlgDBUpgrade && dlgDBUpgrade->Execute(); };
  login.ShowUpdateDialog = [] {
    if (frmMain) frmMain->ShowUpdateDialog();
  };
  login.Terminate = [] {
    if (frmMain) frmMain->Terminate();
  };
  dlgUserLogin->OpenUrl = [](const QUrl& url) {
    if (frmMain && frmMain->OpenUrl) frmMain->OpenUrl(url);
  };
}

TProgram::~TProgram() {
  delete dlgConf;
  dlgConf = nullptr;
  delete dlgDBUpgrade;
  dlgDBUpgrade = nullptr;
  delete dlgUserLogin;
  dlgUserLogin = nullptr;
  delete frmMain;  // clears the global itself
  frmMain = nullptr;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportUnexpectedError(&e);
  } catch (...) {
    ReportUnexpectedError(nullptr);
  }
  return false;
}

void ReportUnexpectedError(const std::exception* AError) {
  // A box that itself fails, or an error raised again by every event while
  // the box is up, is not told a second time.
  static bool reporting = false;
  const QString text = QStringLiteral("Errore imprevisto: l'operazione non è stata completata.");
  if (reporting) {
    std::fprintf(stderr, "qorp: %s %s\n", text.toUtf8().constData(), AError ? AError->what() : "");
    return;
  }
  reporting = true;
  try {
    // What the interrupted operation wrote is not kept half-done.
    if (dm && dm->Transaction.InTransaction()) dm->Transaction.RollbackRetaining();
  } catch (...) {
  }
  try {
    QString message = text;
    if (AError)
      message = dm ? dm->FailureText(text, *AError) : MessageWithCause(text, QString(), QString::fromUtf8(AError->what()));
    StoreMessages::ShowWarning(message, QStringLiteral("Attenzione"));
  } catch (...) {
  }
  reporting = false;
}

namespace {

// The signals that end the program never interrupt any thread: they are
// blocked in every thread (the mask is set before the first thread starts
// and is inherited by all of them) and read as data from a signal file
// descriptor in the event loop. A signal that lands in one of the database
// engine's threads, or that runs the engine's own handler, leaves the engine
// spinning in the detach that follows.
int g_signalFd = -1;
sigset_t g_endSignals;

// A program started from ours gets the usual signals back.
void unblockInChild() { pthread_sigmask(SIG_UNBLOCK, &g_endSignals, nullptr); }

}  // namespace

void CatchTerminationSignals() {
  db::FbDatabase::LeaveTerminationSignalsToProgram();
  if (g_signalFd >= 0) return;
  sigemptyset(&g_endSignals);
  sigaddset(&g_endSignals, SIGTERM);
  sigaddset(&g_endSignals, SIGINT);
  sigaddset(&g_endSignals, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &g_endSignals, nullptr) != 0) return;
  pthread_atfork(nullptr, nullptr, &unblockInChild);
  g_signalFd = ::signalfd(-1, &g_endSignals, SFD_CLOEXEC | SFD_NONBLOCK);
}

void WatchTerminationSignals(QObject* parent) {
  if (g_signalFd < 0) return;
  auto* notifier = new QSocketNotifier(g_signalFd, QSocketNotifier::Read, parent);
  notifier->setObjectName(QStringLiteral("snTerminationSignals"));
  QObject::connect(notifier, &QSocketNotifier::activated, parent, [notifier] {
    signalfd_siginfo info;
    unsigned signo = 0;
    long sender = 0;
    while (::read(g_signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
      signo = info.ssi_signo;
      sender = static_cast<long>(info.ssi_pid);
    }
    // Whoever started the program learns why it ended without the user.
    const char* name = signo == SIGTERM ? "SIGTERM" : signo == SIGINT ? "SIGINT" : signo == SIGHUP ? "SIGHUP" : "?";
    std::fprintf(stderr, "qorp: ricevuto il segnale %s (pid %ld): il programma termina.\n", name,
                 sender);
    notifier->setEnabled(false);
    SilentRestart = true;
    QCoreApplication::exit(0);
  });
}

namespace {

int runProgram(QApplication& app, const std::function<void()>& started) {
  int rc = 0;
  dm = new Tdm();
  {
    TProgram program(*dm);
    // A second copy on the same database is refused before it shows a
    // window or asks the user for anything.
    TDatabaseRunClaim claim;
    if (!claim.Claim(*dm)) {
      // The user saw the reason in a box; a script that started us sees it here.
      std::fprintf(stderr, "qorp: il database %s è già in uso (un'altra copia del programma o un altro programma): "
                   "avvio annullato.\n",
                   QFile::encodeName(dm->DatabaseFileName()).constData());
      rc = 1;
    } else {
      // No other copy works in this folder now: a package folder left by a
      // program stopped during a purchase belongs to nobody.
      if (claim.Held()) RemoveLeftoverPackageFolders(dm->LocalTempDir());
      // The desktop session is ending: the settings are written now, in
      // case the session does not wait for the program to end.
      QObject::connect(&app, &QGuiApplication::commitDataRequest, &app, [] { SaveIniSettings(); });
      frmMain->showMaximized();
      if (started) started();
      rc = app.exec();
      // A window still open (the program was asked to end) closes as at the
      // end of work: the database is closed here, in the program's own
      // flow, never from a signal handler.
      if (frmMain && frmMain->isVisible()) {
        SilentRestart = true;
        frmMain->close();
      }
    }
  }
  delete dm;
  dm = nullptr;
  return rc;
}

}  // namespace

int RunProgram(QApplication& app, const std::function<void()>& started) {
  WatchTerminationSignals(&app);
  try {
    return runProgram(app, started);
  } catch (const std::exception& e) {
    // A start that cannot go on says why, on stderr and on the screen.
    const QString why = QString::fromUtf8(e.what());
    std::fprintf(stderr, "qorp: impossibile avviare il programma: %s\n", why.toUtf8().constData());
    InstallQtMessageBoxes();
    StoreMessages::ShowWarning(QStringLiteral("Impossibile avviare il programma:\r%1").arg(why),
                               QStringLiteral("Attenzione"));
  }
  return 1;
}

namespace {

class ShownWindowLog : public QObject {
 public:
  ShownWindowLog(const QString& path, QObject* parent) : QObject(parent), m_path(path) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* w = static_cast<QWidget*>(watched);
      if (w->isWindow() && !m_seen.contains(w)) {
        m_seen.insert(w);
        QObject::connect(w, &QObject::destroyed, this, [this, w] { m_seen.remove(w); });
        QFile f(m_path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write(w->objectName().toUtf8() + '\n');
      }
    }
    return false;
  }

 private:
  QString m_path;
  QSet<QWidget*> m_seen;
};

const char* const kUsage =
    "uso: qorp [--help | --version]\n"
    "Avvia Vorane. I dati stanno nella cartella indicata da QORP_WORKDIR\n"
    "(il database \"Database/QORP.FDB\", il file delle impostazioni \"qorp.ini\").\n";

}  // namespace

TStartUpdate SettleUpdateAtStart(const QString& folder, QString& refusal) {
  refusal.clear();
  QString error;
  switch (RecoverProgramUpdate(folder, error)) {
    case TUpdateRecovery::Damaged:
    case TUpdateRecovery::Failed:
      // The folder may hold files of two releases: a program started from
      // it could load a library of the other one.
    case TUpdateRecovery::NotAFolder:
      // What a work folder that is a link leads to is no part of the
      // program: nothing there is used, and the user decides what it is.
    case TUpdateRecovery::JournalKept:
      // Started again, the program would roll back the same journal and
      // start again, endlessly: the user must clear the work folder first.
      refusal = QStringLiteral("Il programma non può essere avviato.\r") + error;
      return TStartUpdate::Refuse;
    case TUpdateRecovery::NotRemoved:
      // The program's files are one release; the work folder goes at the
      // next start.
      std::fprintf(stderr, "qorp: %s\n", error.toUtf8().constData());
      return TStartUpdate::GoOn;
    case TUpdateRecovery::RolledBack:
    case TUpdateRecovery::Completed:
      return TStartUpdate::Restart;
    default:
      return TStartUpdate::GoOn;
  }
}

void TellStartRefused(const QString& refusal) {
  QString line = refusal;
  line.replace(u'\r', u'\n');
  std::fprintf(stderr, "qorp: %s\n", line.toUtf8().constData());
  StoreMessages::ShowWarning(refusal, QStringLiteral("Attenzione"));
}

bool RecoverInterruptedUpdate(char** argv, QString& refusal) {
  refusal.clear();
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return true;
  exe[n] = '\0';
  const QString folder = QFileInfo(QFile::decodeName(QByteArray(exe, n))).absolutePath();
  switch (SettleUpdateAtStart(folder, refusal)) {
    case TStartUpdate::Refuse:
      return false;
    case TStartUpdate::Restart:
      // Only returns when the program file is no longer there (it came with
      // the update that was undone): this process then goes on as it is.
      ::execv(exe, argv);
      std::fprintf(stderr, "qorp: impossibile riavviare %s dopo il ripristino dell'aggiornamento.\n", exe);
      return true;
    case TStartUpdate::GoOn:
      return true;
  }
  return true;
}

bool DisplayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
    if (!qEnvironmentVariableIsEmpty(name)) return true;
  return false;
}

void LogShownWindows(QApplication& app) {
  const QString path = qEnvironmentVariable("QORP_WINDOW_LOG");
  if (path.isEmpty()) return;
  app.installEventFilter(new ShownWindowLog(path, &app));
}

bool HandleInfoOptions(int argc, char** argv, int& rc) {
  rc = 0;
  for (int i = 1; i < argc; ++i) {
    const QByteArray a(argv[i]);
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return true;
    }
    if (a == "--version") {
      std::printf("Vorane %s\n", APP_VERSION);
      return true;
    }
  }
  return false;
}

bool RefuseOtherArguments(const QStringList& args, int& rc) {
  rc = 0;
  if (args.size() <= 1) return false;
  std::fprintf(stderr, "qorp: argomento non riconosciuto: %s\n%s", qPrintable(args.at(1)), kUsage);
  rc = 2;
  return true;
}
