#pragma once
// The program update component. It fetches the signed control file from the
// update server, asks its owner to validate the version offered, downloads
// the listed files with progress into a staging folder inside the program's
// folder, checks each against its size and digest, and, when its owner
// allows the restart, swaps them in and starts the new program.
//
// The network work runs in a worker thread of its own; every event reaches
// the owner on the thread that created the component (the GUI thread),
// through queued signals. Replacing the files happens on that thread too
// (see uUpdateSwap.h): each file is replaced atomically, the replaced ones
// are kept until the new program has started, a swap or a start that fails
// puts them back, and a swap cut short by a kill is finished or undone
// before the next run (and at the program's next start).
//
// Nothing downloaded is used unless the control file's signature holds and
// every file matches its size and digest; a failure leaves the installed
// files as they were.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "gateway/uUpdateControl.h"
#include "gateway/uUpdateSwap.h"

// Status codes of OnStatus.
enum TUpdateStatus {
  wusConnecting = 1,    // the control file is being fetched
  wusFileNotFound = 2,  // the control file or a listed file is not on the server
  wusDownloading = 3,   // a file is being downloaded
  wusNoNewVersion = 4,  // the version offered was not accepted
  wusFailed = 5,        // the update stopped (network, signature, digest, swap); nothing changed
  wusReady = 6,         // every file downloaded and checked
  wusInstalled = 7,     // the files were swapped and the new program started
  wusNotWritable = 8,   // the program's folder cannot be written: the system's package manager updates it
  wusNotInstalled = 9,  // the restart was refused: nothing was installed
};

// The path of the control file on the update server.
inline const char* const UPDATE_CONTROL_PATH = "/swupdates/qorp/update.inf";
// The maker's public key, used when the settings name none.
inline const char* const DEFAULT_UPDATE_PUBLIC_KEY = "4y019DpIy9xHAT5MbVDL1si81knZ3uyzeyHPMj7w2UU=";

// What the settings say about updates: the control file's address (the
// gateway's server setting: "host", "host:port" or "scheme://host[:port]",
// http or https), the public key (VGW_SETTINGS UPDATE_PUBLIC_KEY, Base64)
// and the request limits shared with the gateway client (CONNECT_TIMEOUT,
// TRANSFER_TIMEOUT, REQUEST_TIMEOUT, MAX_DOWNLOAD_MB). The control file is
// held by all three time bounds; a listed file, like a gateway package, by
// the connect and speed bounds only once the head of its answer is
// complete (see HttpTransfer.h).
struct TUpdateSettings {
  QString ControlUrl;  // empty when the server setting cannot be used
  QByteArray PublicKey;
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  qint64 MaxDownloadBytes = 512LL * 1024 * 1024;
};
TUpdateSettings ReadUpdateSettings();
// The control file's address for a server setting; empty when unusable.
QString UpdateControlUrl(const QString& server);
// True when the program's folder can take new files (checked by creating
// and removing a probe file, so that read-only mounts count as read-only).
bool IsFolderWritable(const QString& folder);

class IWebUpdate {
 public:
  virtual ~IWebUpdate() = default;

  // ---- settings
  QString URL;  // address of the control file
  QString User, Password;
  QByteArray PublicKey;
  QString AppFolder;      // the folder whose files are replaced
  QString AppFile;        // the program started after the swap
  QStringList AppArgs;    // its arguments
  int ConnectTimeoutSec = 30;
  int TransferTimeoutSec = 60;
  int RequestTimeoutSec = 120;
  qint64 MaxDownloadBytes = 512LL * 1024 * 1024;

  // ---- events (on the GUI thread)
  std::function<void(const QString& StatusStr, int StatusCode, int ErrCode)> OnStatus;
  std::function<void(const QString& FileName, qint64 Pos, qint64 Size)> OnFileProgress;
  // Allow arrives True; the owner may refuse.
  std::function<void(const QString& Msg, const QString& Param, bool& Allow)> OnCustomValidate;
  std::function<void(bool& Allow)> OnAppRestart;
  std::function<void()> OnThreadUpdateDone;

  // Starts a run; false when one is running already.
  virtual bool DoThreadUpdate() = 0;
  virtual bool Busy() const = 0;
};

class TWebUpdate : public QObject, public IWebUpdate {
  Q_OBJECT
 public:
  explicit TWebUpdate(QObject* parent = nullptr);
  // Stops a running transfer and waits for the worker.
  ~TWebUpdate() override;

  // Starts the new program; true when it started. Default: a detached
  // process. Tests record the command instead.
  std::function<bool(const QString& program, const QStringList& args)> StartProgram;
  // Ends this program after a successful restart. Default: leaves the
  // event loops.
  std::function<void()> QuitProgram;

  bool DoThreadUpdate() override;
  bool Busy() const override { return m_busy; }

 signals:
  // Raised by the worker thread; delivered queued on the component's thread.
  void workerStatus(const QString& text, int code, int err);
  void workerProgress(const QString& name, qint64 pos, qint64 size);
  void workerControlRead(bool ok);
  void workerStaged(bool ok);

 private:
  void onControlRead(bool ok);
  void onStaged(bool ok);
  void finish();
  void joinWorker();
  // Worker bodies.
  void fetchControl();
  void stageFiles();
  // Brings the work folder to rest: a download goes, a swap is undone.
  void removeWorkFolder();
  QString workFolder() const;

  std::thread m_worker;
  std::atomic<bool> m_cancel{false};
  bool m_busy = false;
  TUpdateControl m_control;  // written by the worker before its signal, read after
  std::unique_ptr<TUpdateFolderLock> m_lock;  // held for the whole run
};

// The sizes of the listed files against the download limit, each and in
// all, without overflow; false with an Italian message when one is above.
bool CheckUpdateSizes(const QList<TUpdateFile>& files, qint64 maxBytes, QString& error);
