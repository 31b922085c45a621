#include "gateway/uUpdate.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "gateway/HttpTransfer.h"
#include "gateway/uWINET.h"
#include "platform/DelphiFormat.h"
#include "platform/FilePaths.h"
#include "platform/IniFile.h"
#include "store/Global.h"

namespace {

// One GET through the program's HTTP driver, on the worker thread. The body
// of a 200 answer goes to sink, which returns a code other than wieNone to
// stop the transfer; other answers are not read. The result is the
// driver's code; status receives the HTTP status (0 when none arrived) and
// failure what a message needs to tell why the request failed. The
// whole-request bound holds the control file; a listed file, which may be
// large, is held by the speed bound only once its head has come whole, as
// a gateway package is: a head that never ends is ended by the bound.
int fetchUrl(const QString& url, const IWebUpdate& s, const std::atomic<bool>& cancel, bool wholeRequestBound,
             const std::function<int(const char*, size_t)>& sink, long& status, TTransferFailure& failure) {
  THttpGet get;
  get.Url = url.toUtf8();
  get.User = s.User;
  get.Password = s.Password;
  get.ConnectTimeoutSec = s.ConnectTimeoutSec;
  get.TransferTimeoutSec = s.TransferTimeoutSec;
  get.RequestTimeoutSec = s.RequestTimeoutSec;
  if (!wholeRequestBound) {
    get.OnHead = [&get](long answerStatus, const QByteArray&) {
      if (answerStatus == 200) get.RequestBound = false;
      return int(wieNone);
    };
  }
  get.Cancel = &cancel;
  get.OnBody = sink;
  // Credentials that a Basic header cannot carry as they are (a letter
  // outside Windows-1252 would travel as "?") never leave the program, as
  // with the gateway.
  const int rc = CredentialsProblem(s.User, s.Password).isEmpty() ? get.Run() : int(wieBadCredentials);
  status = rc == wieNone ? get.Status() : 0;
  failure = TTransferFailure();
  failure.Code = rc;
  failure.Host = QUrl(url).authority();
  failure.OsErrno = get.OsErrno();
  failure.ConnectTimeoutSec = s.ConnectTimeoutSec;
  failure.TransferTimeoutSec = s.TransferTimeoutSec;
  failure.RequestTimeoutSec = s.RequestTimeoutSec;
  return rc;
}

// Why a request to the update server failed, in Italian, beginning with a
// small letter so that it can follow a colon.
QString failureText(const TTransferFailure& failure) {
  QString text = TransferFailureText(failure);
  if (!text.isEmpty()) text[0] = text[0].toLower();
  return text;
}

// The address of a listed file: the control file's folder and the name,
// each part percent-encoded.
QString fileUrl(const QString& controlUrl, const QString& name) {
  QString base = controlUrl.left(controlUrl.lastIndexOf(u'/') + 1);
  QStringList parts;
  for (const QString& p : name.split(u'/')) parts << QString::fromLatin1(QUrl::toPercentEncoding(p));
  return base + parts.join(u'/');
}

QString statusText(long status) {
  // A busy server (503) asks for a later try, not for a fault to be sought.
  if (status == 503)
    return QStringLiteral("Il server degli aggiornamenti è momentaneamente occupato: riprovare tra qualche istante.");
  return QStringLiteral("Il server degli aggiornamenti ha risposto con l'errore %1: aggiornamento annullato.")
      .arg(status);
}

}  // namespace

// ------------------------------------------------------------ settings

QString UpdateControlUrl(const QString& server) {
  const QString base = GatewayBaseUrl(server);
  return base.isEmpty() ? QString() : base + QLatin1String(UPDATE_CONTROL_PATH);
}

TUpdateSettings ReadUpdateSettings() {
  TUpdateSettings r;
  r.ControlUrl = UpdateControlUrl(AppSettings.VGW.Server);
  const IniFile ini(SettingsFileName());
  const QString section = QStringLiteral("VGW_SETTINGS");
  r.PublicKey = UpdatePublicKeyFromText(
      ini.readString(section, QStringLiteral("UPDATE_PUBLIC_KEY"), QLatin1String(DEFAULT_UPDATE_PUBLIC_KEY)));
  const TTransferLimits limits = ReadTransferLimits();
  r.ConnectTimeoutSec = limits.ConnectTimeoutSec;
  r.TransferTimeoutSec = limits.TransferTimeoutSec;
  r.RequestTimeoutSec = limits.RequestTimeoutSec;
  r.MaxDownloadBytes = limits.MaxDownloadBytes;
  return r;
}

bool CheckUpdateSizes(const QList<TUpdateFile>& files, qint64 maxBytes, QString& error) {
  // Every digit counts here (a floating-point format would round sizes of
  // more than 15 digits), so the integer is grouped by hand.
  auto bytes = [](qint64 n) {
    QString digits = IntToStr(n);
    const QChar sep = FormatSettings::italian().ThousandSeparator;
    for (qsizetype at = digits.size() - 3; at > (digits.startsWith(u'-') ? 1 : 0); at -= 3) digits.insert(at, sep);
    return digits;
  };
  qint64 total = 0;
  for (const TUpdateFile& f : files) {
    if (f.Size < 0 || f.Size > maxBytes) {
      error = QStringLiteral("Il file %1 dell'aggiornamento (%2 byte) supera la dimensione massima consentita "
                             "(%3 byte, impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")
                  .arg(f.Name, bytes(f.Size), bytes(maxBytes));
      return false;
    }
    // A signed control file may list thousands of files of any size: the
    // sum must never wrap round to a small or negative number.
    if (__builtin_add_overflow(total, f.Size, &total) || total > maxBytes) {
      error = QStringLiteral("L'aggiornamento supera la dimensione massima consentita (%1 byte in tutto, "
                             "impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")
                  .arg(bytes(maxBytes));
      return false;
    }
  }
  return true;
}

bool IsFolderWritable(const QString& folder) {
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) return false;
  const QByteArray probe = QFile::encodeName(QDir(folder).absoluteFilePath(
      QStringLiteral(".qorp-write-probe-%1").arg(QCoreApplication::applicationPid())));
  if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0) return false;
  ::unlink(probe.constData());  // one left behind by a copy that crashed
  FILE* f = std::fopen(probe.constData(), "wx");
  if (!f) return false;
  std::fclose(f);
  ::unlink(probe.constData());
  return true;
}

// ------------------------------------------------------------ component

TWebUpdate::TWebUpdate(QObject* parent) : QObject(parent) {
  AppFolder = QCoreApplication::applicationDirPath();
  AppFile = QCoreApplication::applicationFilePath();
  AppArgs = QCoreApplication::arguments().mid(1);
  StartProgram = [](const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
  };
  QuitProgram = [] { QCoreApplication::exit(0); };
  connect(this, &TWebUpdate::workerStatus, this,
          [this](const QString& text, int code, int err) {
            if (OnStatus) OnStatus(text, code, err);
          },
          Qt::QueuedConnection);
  connect(this, &TWebUpdate::workerProgress, this,
          [this](const QString& name, qint64 pos, qint64 size) {
            if (OnFileProgress) OnFileProgress(name, pos, size);
          },
          Qt::QueuedConnection);
  connect(this, &TWebUpdate::workerControlRead, this, &TWebUpdate::onControlRead, Qt::QueuedConnection);
  connect(this, &TWebUpdate::workerStaged, this, &TWebUpdate::onStaged, Qt::QueuedConnection);
}

TWebUpdate::~TWebUpdate() {
  m_cancel = true;
  joinWorker();
  if (m_busy) removeWorkFolder();
}

void TWebUpdate::joinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

QString TWebUpdate::workFolder() const { return QDir(AppFolder).absoluteFilePath(QLatin1String(UPDATE_WORK_FOLDER)); }

void TWebUpdate::removeWorkFolder() {
  QString error;
  RecoverUpdateFolder(AppFolder, error);
}

bool TWebUpdate::DoThreadUpdate() {
  if (m_busy) return false;
  joinWorker();
  m_busy = true;
  m_cancel = false;
  m_control = TUpdateControl();
  auto refuse = [this](const QString& text, int code) {
    emit workerStatus(text, code, 0);
    QMetaObject::invokeMethod(this, &TWebUpdate::finish, Qt::QueuedConnection);
    return true;
  };
  if (!IsFolderWritable(AppFolder)) {
    // Nothing is fetched: a system-wide installation is updated by the
    // system's package manager.
    return refuse(QStringLiteral("Il programma è installato in una cartella che non si può modificare: "
                                 "l'aggiornamento deve venire dal gestore dei pacchetti del sistema."),
                  wusNotWritable);
  }
  m_lock = std::make_unique<TUpdateFolderLock>(AppFolder);
  if (!m_lock->Held()) {
    m_lock.reset();
    return refuse(QStringLiteral("Un'altra copia del programma sta aggiornando la cartella del programma: "
                                 "aggiornamento annullato."),
                  wusFailed);
  }
  // A swap that an earlier run left half done is undone before anything
  // else, so that this run neither builds on a mix nor deletes the files
  // that were replaced.
  QString error;
  switch (RecoverUpdateFolder(AppFolder, error)) {
    case TUpdateRecovery::Failed:
    case TUpdateRecovery::Damaged:
    case TUpdateRecovery::NotRemoved:
    case TUpdateRecovery::NotAFolder:
    case TUpdateRecovery::JournalKept:
      return refuse(error, wusFailed);
    default:
      break;
  }
  m_worker = std::thread([this] { fetchControl(); });
  return true;
}

void TWebUpdate::finish() {
  joinWorker();
  m_busy = false;
  m_lock.reset();
  if (OnThreadUpdateDone) OnThreadUpdateDone();
}

void TWebUpdate::fetchControl() {
  if (URL.isEmpty()) {
    emit workerStatus(QStringLiteral("Indirizzo del server degli aggiornamenti non valido."), wusFailed, 0);
    emit workerControlRead(false);
    return;
  }
  emit workerStatus(QStringLiteral("Connessione al server degli aggiornamenti..."), wusConnecting, 0);
  QByteArray bytes;
  bool tooLarge = false;
  long status = 0;
  QString error;
  TTransferFailure failure;
  const int rc = fetchUrl(
      URL, *this, m_cancel, true,
      [&](const char* data, size_t len) {
        if (bytes.size() + static_cast<qint64>(len) > kUpdateControlMaxBytes) {
          tooLarge = true;
          return int(wieTooLarge);
        }
        bytes.append(data, static_cast<qsizetype>(len));
        return int(wieNone);
      },
      status, failure);
  if (m_cancel) {
    emit workerControlRead(false);
    return;
  }
  if (tooLarge) {
    emit workerStatus(QStringLiteral("Il file di controllo dell'aggiornamento non è valido: è troppo grande."),
                      wusFailed, 0);
  } else if (rc != wieNone) {
    emit workerStatus(
        QStringLiteral("Impossibile scaricare il file di controllo dell'aggiornamento: %1.").arg(failureText(failure)),
        wusFailed, rc);
  } else if (status == 404 || status == 410) {
    emit workerStatus(QStringLiteral("Il file di controllo dell'aggiornamento non è stato trovato sul server."),
                      wusFileNotFound, static_cast<int>(status));
  } else if (status != 200) {
    emit workerStatus(statusText(status), wusFailed, static_cast<int>(status));
  } else {
    TUpdateControl control;
    if (!ReadUpdateControl(bytes, PublicKey, control, error)) {
      emit workerStatus(error, wusFailed, 0);
    } else {
      if (!CheckUpdateSizes(control.Files, MaxDownloadBytes, error)) {
        emit workerStatus(error, wusFailed, 0);
      } else {
        m_control = control;
        emit workerControlRead(true);
        return;
      }
    }
  }
  emit workerControlRead(false);
}

void TWebUpdate::onControlRead(bool ok) {
  joinWorker();
  if (!ok || m_cancel) {
    finish();
    return;
  }
  bool allow = true;
  if (OnCustomValidate) OnCustomValidate(QStringLiteral("VERSION"), m_control.Version, allow);
  if (!allow) {
    if (OnStatus) OnStatus(QStringLiteral("Nessuna nuova versione disponibile."), wusNoNewVersion, 0);
    finish();
    return;
  }
  // Each listed name must stay inside the program's folder also once the
  // links that exist there are followed.
  for (const TUpdateFile& f : m_control.Files) {
    if (PathInside(AppFolder, f.Name).isEmpty()) {
      if (OnStatus)
        OnStatus(QStringLiteral("Il file di controllo dell'aggiornamento nomina un file fuori dalla cartella "
                                "del programma: aggiornamento annullato."),
                 wusFailed, 0);
      finish();
      return;
    }
  }
  m_worker = std::thread([this] { stageFiles(); });
}

void TWebUpdate::stageFiles() {
  const QString stage = workFolder() + QStringLiteral("/new");
  // What an earlier run left goes, without following a link in its place.
  QString leftover;
  const TUpdateRecovery rest = RecoverUpdateFolder(AppFolder, leftover);
  if ((rest != TUpdateRecovery::Nothing && rest != TUpdateRecovery::Cleaned) || !QDir().mkpath(stage)) {
    emit workerStatus(QStringLiteral("Impossibile preparare la cartella dell'aggiornamento."), wusFailed, 0);
    emit workerStaged(false);
    return;
  }
  for (const TUpdateFile& entry : m_control.Files) {
    emit workerStatus(QStringLiteral("Scaricamento di %1...").arg(entry.Name), wusDownloading, 0);
    const QString path = stage + u'/' + entry.Name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      emit workerStatus(QStringLiteral("Impossibile scrivere il file %1: aggiornamento annullato.").arg(entry.Name),
                        wusFailed, 0);
      emit workerStaged(false);
      return;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 pos = 0;
    bool tooLarge = false, writeFailed = false;
    long status = 0;
    TTransferFailure transfer;
    emit workerProgress(entry.Name, 0, entry.Size);
    const int rc = fetchUrl(
        fileUrl(URL, entry.Name), *this, m_cancel, false,
        [&](const char* data, size_t len) {
          if (pos + static_cast<qint64>(len) > entry.Size) {
            tooLarge = true;
            return int(wieTooLarge);
          }
          if (out.write(data, static_cast<qint64>(len)) != static_cast<qint64>(len)) {
            writeFailed = true;
            return int(wieWriteFailed);
          }
          hash.addData(QByteArrayView(data, static_cast<qsizetype>(len)));
          pos += static_cast<qint64>(len);
          emit workerProgress(entry.Name, pos, entry.Size);
          return int(wieNone);
        },
        status, transfer);
    // On the disk before the swap can give it the place of an installed file.
    if (!writeFailed && (!out.flush() || ::fsync(out.handle()) != 0)) writeFailed = true;
    out.close();
    QString failure;
    int code = wusFailed, err = 0;
    const QString mismatch =
        QStringLiteral("Il file %1 scaricato non corrisponde al file di controllo: aggiornamento annullato.")
            .arg(entry.Name);
    if (m_cancel) {
      failure = QStringLiteral("Aggiornamento interrotto.");
    } else if (tooLarge) {
      failure = mismatch;
    } else if (writeFailed) {
      failure = QStringLiteral("Impossibile scrivere il file %1: aggiornamento annullato.").arg(entry.Name);
    } else if (rc != wieNone) {
      failure = QStringLiteral("Impossibile scaricare il file %1: %2.").arg(entry.Name, failureText(transfer));
      err = rc;
    } else if (status == 404 || status == 410) {
      failure = QStringLiteral("Il file %1 non è stato trovato sul server.").arg(entry.Name);
      code = wusFileNotFound;
      err = static_cast<int>(status);
    } else if (status != 200) {
      failure = statusText(status);
      err = static_cast<int>(status);
    } else if (pos != entry.Size || hash.result() != entry.Sha256) {
      failure = mismatch;
    }
    if (!failure.isEmpty()) {
      emit workerStatus(failure, code, err);
      emit workerStaged(false);
      return;
    }
  }
  emit workerStaged(true);
}

void TWebUpdate::onStaged(bool ok) {
  joinWorker();
  if (!ok || m_cancel) {
    removeWorkFolder();
    finish();
    return;
  }
  if (OnStatus) OnStatus(QStringLiteral("Aggiornamento scaricato e verificato."), wusReady, 0);
  bool allow = true;
  if (OnAppRestart) OnAppRestart(allow);
  if (!allow) {
    removeWorkFolder();
    if (OnStatus) OnStatus(QStringLiteral("Aggiornamento non installato."), wusNotInstalled, 0);
    finish();
    return;
  }
  QString error;
  if (!SwapInUpdate(AppFolder, m_control.Files, error)) {
    removeWorkFolder();
    if (OnStatus) OnStatus(error, wusFailed, 0);
    finish();
    return;
  }
  if (!StartProgram || !StartProgram(AppFile, AppArgs)) {
    QString undoError;
    const bool restored = UndoUpdateSwap(AppFolder, undoError);
    removeWorkFolder();
    if (OnStatus)
      OnStatus(restored ? QStringLiteral("Impossibile avviare la nuova versione del programma: ripristinati i file "
                                         "precedenti.")
                        : QStringLiteral("Impossibile avviare la nuova versione del programma. %1").arg(undoError),
               wusFailed, 0);
    finish();
    return;
  }
  // The new program runs: the old files are no longer needed.
  CompleteUpdateSwap(AppFolder);
  if (OnStatus) OnStatus(QStringLiteral("Aggiornamento installato: riavvio del programma."), wusInstalled, 0);
  finish();
  if (QuitProgram) QuitProgram();
}
