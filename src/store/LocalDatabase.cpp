#include "store/LocalDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QtEndian>
#include <cerrno>
#include <exception>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/IoErrors.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbFileCheck.h"
#include "store/Datamodule.h"
#include "store/DbUpgrader.h"
#include "store/StepValues.h"
#include "store/uSQLConst.h"

namespace {

// Engine error codes that get a message of their own.
constexpr long long kBadDbFormat = 335544323;   // not a database file
constexpr long long kWrongOds = 335544379;      // made by another engine version
constexpr long long kReadOnlyDb = 335544765;    // read-only database
constexpr long long kNoPerm = 335544352;        // no permission
constexpr long long kAlreadyOpened = 335545107; // the file is held by another engine instance
constexpr long long kDbCorrupt = db::kDatabaseCorrupt;  // the file's pages are broken
constexpr long long kSysRequest = 335544373;    // an operating system call on the file failed
constexpr long long kWriteFailed = 335544737;   // a write to the file failed
constexpr qint64 kLargestPageSize = 32768;      // the largest page the engine writes
constexpr int kSqlTableUnknown = -204;          // a table the statement names does not exist
constexpr int kSqlUnavailable = -902;           // the engine cannot use the file

enum class DbFileKind { Missing, Unreadable, Firebird, Other };

// What the file holds, from its first pages: a Firebird header page (type 1,
// a page size the engine uses, the Firebird mark in the on-disk version),
// or, when the header itself was lost, a first page inventory page (type 2,
// numbered 1) where a page size puts it. Anything else was never made by
// the engine.
DbFileKind inspectDatabaseFile(const QString& fileName) {
  // A file in a folder this user may not enter cannot be seen at all: it
  // is there, but unreadable, not missing.
  struct stat st {};
  if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
    return errno == EACCES ? DbFileKind::Unreadable : DbFileKind::Missing;
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return DbFileKind::Unreadable;
  const qint64 size = f.size();
  const QByteArray header = f.read(32);
  static constexpr int kPageSizes[] = {1024, 2048, 4096, 8192, 16384, 32768};
  if (header.size() >= 20 && quint8(header[0]) == 1) {
    const quint32 pageSize = qFromLittleEndian<quint16>(header.constData() + 16);
    const quint32 ods = qFromLittleEndian<quint16>(header.constData() + 18);
    for (int ps : kPageSizes)
      if (pageSize == quint32(ps) && (ods & 0x8000u) != 0) return DbFileKind::Firebird;
  }
  for (int ps : kPageSizes) {
    if (size < 2 * qint64(ps) || !f.seek(ps)) continue;
    const QByteArray page = f.read(16);
    if (page.size() == 16 && quint8(page[0]) == 2 && qFromLittleEndian<quint32>(page.constData() + 12) == 1) return DbFileKind::Firebird;
  }
  return DbFileKind::Other;
}

// The program may write the file and its folder (the engine writes the
// file; the upgrade and the run claim write beside it).
bool writableHere(const QString& fileName) {
  const QByteArray file = QFile::encodeName(fileName);
  const QByteArray folder = QFile::encodeName(QFileInfo(fileName).absolutePath());
  return ::access(file.constData(), W_OK) == 0 && ::access(folder.constData(), W_OK) == 0;
}

// The engine's own words, after the message, for whoever looks into it.
QString engineDetail(const db::FbError& e) { return QStringLiteral("\n\n") + e.detail(); }

// Why nothing could be opened where the database should be: no file there,
// or a link whose target is gone (the user sees where it pointed).
QString missingFileLine(const QString& fileName) {
  const QFileInfo info(fileName);
  if (info.isSymLink())
    return QStringLiteral("Il percorso è un collegamento a \"%1\", che non esiste.")
        .arg(QDir::toNativeSeparators(info.symLinkTarget()));
  return QStringLiteral("Il file non esiste.");
}

// A write of the engine that failed for lack of room. The engine names the
// full disk when the system said so; a write that came back short it reports
// only as a failed write (with no cause), and then the file system that
// holds the file tells: it has no room left for one more page.
bool writeFoundNoRoom(const db::FbError& e, const QString& fileName) {
  if (e.diskFull()) return true;
  if (!e.hasCode(kWriteFailed)) return false;
  struct statvfs fs {};
  if (::statvfs(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), &fs) != 0) return false;
  return qint64(fs.f_bavail) * qint64(fs.f_frsize) < kLargestPageSize;
}

void addVersionRow(db::FbDatabase& database, int version) {
  db::FbQuery q(database);
  q.setSql(InsertVersionSql());
  q.setInt(QStringLiteral("VERSIONE_ID"), version);
  q.setText(QStringLiteral("COMMENTO"), VersionComment(version));
  q.setDate(QStringLiteral("DATA"), Date());
  q.execute();
}

void upgradeStep(const char* name) {
  if (UpgradeStepHook) UpgradeStepHook(name);
}

// Flushes a file or folder to the disk.
bool syncPath(const QString& path, bool folder) {
  const int fd = ::open(QFile::encodeName(path).constData(), folder ? (O_RDONLY | O_DIRECTORY) : O_RDONLY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Copies source to target (created anew, owner-only until it replaces the
// file, which keeps its own mode) and flushes it to the disk.
bool copyFileSynced(const QString& source, const QString& target) {
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QFile out(target);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray buffer;
  while (!in.atEnd()) {
    buffer = in.read(1 << 20);
    if (buffer.isEmpty() && in.error() != QFileDevice::NoError) return false;
    if (out.write(buffer) != buffer.size()) return false;
  }
  if (!out.flush()) return false;
  out.setPermissions(in.permissions());
  const bool synced = ::fsync(out.handle()) == 0;
  out.close();
  return synced && out.error() == QFileDevice::NoError;
}

// The claim of a run of the program on a database file.
QString runLockName(const QString& dbFileName) { return dbFileName + QStringLiteral(".lock"); }

// The file as it stood before the run claim's probe attached to it. A sound
// file is never written from outside the engine; the probe's counters are
// put back only when the opening that follows is refused for damage, so a
// damaged file is then left as it stood before the run began.
struct ProbedFile {
  QString path;
  db::OpeningSnapshot before;
};
std::optional<ProbedFile>& probedFile() {
  static std::optional<ProbedFile> probed;
  return probed;
}

QString alreadyRunningMessage(const QString& dbFileName) {
  return QStringLiteral("Il programma \u00E8 gi\u00E0 in esecuzione: il Database %1 \u00E8 aperto da un'altra "
                        "copia del programma.")
      .arg(QDir::toNativeSeparators(dbFileName));
}

// Only one program upgrades a file at a time; the lock of a program that
// was stopped is taken over.
QString upgradeLockName(const QString& dbFileName) { return UpgradeCopyFileName(dbFileName) + QStringLiteral(".lock"); }

// Removes the copy that a stopped upgrade left behind, unless another
// program is upgrading right now.
void discardUpgradeLeftover(const QString& dbFileName) {
  const QString copy = UpgradeCopyFileName(dbFileName);
  if (!QFileInfo::exists(copy)) return;
  QLockFile lock(upgradeLockName(dbFileName));
  if (!lock.tryLock(0)) return;
  QFile::remove(copy);
}

enum class CopyUpgrade { Done, Refused, Failed };

// Runs the upgrade on a copy of the file and puts the copy in its place
// when the upgrade and the final check succeed. dm.Database is closed on
// return.
CopyUpgrade upgradeThroughCopy(Tdm& dm, const QString& fileName, const std::function<bool()>& runUpgrade,
                               QString* message) {
  const QString copy = UpgradeCopyFileName(fileName);
  QLockFile lock(upgradeLockName(fileName));
  if (!lock.tryLock(0)) {
    *message = QStringLiteral("Il Database %1 è già in aggiornamento da parte di un altro programma.")
                   .arg(QDir::toNativeSeparators(fileName));
    return CopyUpgrade::Failed;
  }
  dm.DatabaseClose();
  QFile::remove(copy);
  if (!copyFileSynced(fileName, copy)) {
    QFile::remove(copy);
    *message = QStringLiteral("Impossibile preparare la copia del Database %1 per l'aggiornamento "
                              "(spazio su disco insufficiente o cartella non scrivibile).")
                   .arg(QDir::toNativeSeparators(fileName));
    return CopyUpgrade::Failed;
  }
  upgradeStep("copied");
  bool ok = false;
  try {
    dm.Database.open(copy, QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword);
    ok = runUpgrade && runUpgrade();
    // The final check: the copy must carry the current version.
    if (ok) ok = !dm.CheckForDatabaseUpdate();
    dm.DatabaseClose();
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    try {
      dm.DatabaseClose();
    } catch (...) {
    }
    QFile::remove(copy);
    return CopyUpgrade::Refused;
  }
  upgradeStep("checked");
  if (!syncPath(copy, false) || ::rename(QFile::encodeName(copy).constData(),
                                         QFile::encodeName(fileName).constData()) != 0) {
    QFile::remove(copy);
    *message = QStringLiteral("Impossibile sostituire il Database %1 con la copia aggiornata.")
                   .arg(QDir::toNativeSeparators(fileName));
    return CopyUpgrade::Failed;
  }
  syncPath(QFileInfo(fileName).absolutePath(), true);
  upgradeStep("replaced");
  return CopyUpgrade::Done;
}

}  // namespace

QString UpgradeCopyFileName(const QString& dbFileName) { return dbFileName + QStringLiteral(".upgrade"); }

bool CreateLocalDatabase(const QString& path, int version, QString* error) {
  if (version < 1 || version > DBVERSIONE) {
    if (error) *error = QStringLiteral("Versione dello schema non valida: %1.").arg(IntToStr(version));
    return false;
  }
  // Whatever stands at the path (a link too, whether or not it leads
  // anywhere) is the user's and stays: a failed creation removes what it
  // made, so it must have made it.
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) == 0) {
    if (error) *error = QStringLiteral("Il file %1 esiste già.").arg(QDir::toNativeSeparators(path));
    return false;
  }
  if (errno == EACCES) {
    if (error)
      *error = QStringLiteral("Impossibile creare il Database %1: la sua cartella non può essere letta (permessi).")
                   .arg(QDir::toNativeSeparators(path));
    return false;
  }
  db::FbDatabase database;
  try {
    database.createDatabase(path, QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword.isEmpty()
                                                                ? QString::fromLatin1(DEFAULT_DB_PASSWORD)
                                                                : AppSettings.Site.DBPassword);
    // Tables must be committed before rows go in.
    for (const QString& sql : SchemaVersion1Statements()) database.executeImmediate(sql);
    database.commitRetaining();
    {
      db::FbQuery q(database);
      q.setSql(InsertConfSql());
      for (const QString& p : ConfParams()) {
        q.setText(QStringLiteral("PARAM"), p);
        q.execute();
      }
    }
    addVersionRow(database, 1);
    database.commitRetaining();
    for (int v = 2; v <= version; ++v) {
      for (const TUpgradeStatement& s : MetaDataUpgradeStatements()) {
        if (s.version != v) continue;
        const QString sql = UpgradeStatementToRun(database, s);
        if (sql.isEmpty()) continue;
        database.executeImmediate(sql);
        database.commitRetaining();
      }
      addVersionRow(database, v);
      database.commitRetaining();
    }
    database.commit();
    database.close();
  } catch (const db::FbError& e) {
    try {
      database.close();
    } catch (...) {
    }
    QFile::remove(path);
    if (error) *error = e.message();
    return false;
  }
  return true;
}

int ReadDatabaseVersion(db::FbQuery& q, TDatabase& out) {
  out = TDatabase();
  q.close();
  q.setSql(QStringLiteral("select * from VERSIONI order by VERSIONE_ID"));
  q.open();
  bool found = false;
  while (!q.eof()) {
    out.Version = q.asInteger(QStringLiteral("VERSIONE_ID"));
    out.Note = q.asString(QStringLiteral("COMMENTO"));
    out.Date = q.isNull(QStringLiteral("DATA")) ? 0 : q.asDateTime(QStringLiteral("DATA"));
    found = true;
    q.next();
  }
  if (!found) out = TDatabase();
  q.close();
  return out.Version;
}

QString DatabaseOpenErrorMessage(const db::FbError& e, const QString& fileName) {
  const QString file = QDir::toNativeSeparators(fileName);
  // The embedded engine holds the file for one process: another copy of the
  // program has it open.
  if (e.hasCode(kAlreadyOpened)) return alreadyRunningMessage(fileName);
  // A write that found no room: the engine's code is the one of a file it
  // cannot use, but the file is sound and the disk is what to see to.
  if (writeFoundNoRoom(e, fileName))
    return QStringLiteral("Impossibile aprire il Database \"%1\".\n").arg(file) + DiskFullLine(file) + engineDetail(e);
  switch (e.gdsCode()) {
    case db::gds::Login:
      return QStringLiteral("Nome Utente o/e Password errati!") + engineDetail(e);
    case db::gds::Network:
      return QStringLiteral("Impossibile stabilire una connessione con il server %1.").arg(file) + engineDetail(e);
    case kWrongOds:
      return QStringLiteral(
                 "Il Database %1 è stato creato con una versione diversa di Firebird e non può essere "
                 "aperto.")
                 .arg(file) +
             engineDetail(e);
    default:
      break;
  }
  // The engine gives the same few codes for a broken file, a file it may
  // not write and a file that is no database: the file itself tells them
  // apart.
  const bool permissionCode = e.gdsCode() == kReadOnlyDb || e.gdsCode() == kNoPerm;
  const bool fileCode = permissionCode || e.gdsCode() == db::gds::IoError || e.gdsCode() == kBadDbFormat ||
                        e.gdsCode() == kDbCorrupt || e.gdsCode() == kSysRequest || e.sqlCode() == kSqlUnavailable;
  if (fileCode) {
    const QString quoted = u'"' + file + u'"';
    const QString notADatabase = QStringLiteral("Il file %1 non è un Database.").arg(quoted) + engineDetail(e);
    // The folder may not be written (a read-only disk, say), or only the
    // file: the words say which to see to.
    const bool folderWritable =
        ::access(QFile::encodeName(QFileInfo(fileName).absolutePath()).constData(), W_OK) == 0;
    const QString notWritable =
        (folderWritable ? QStringLiteral("Il Database %1 non può essere scritto (permessi).")
                        : QStringLiteral("Il Database %1 non può essere scritto in questa cartella (permessi)."))
            .arg(quoted) +
        engineDetail(e);
    switch (inspectDatabaseFile(fileName)) {
      case DbFileKind::Missing:
        if (e.gdsCode() == kBadDbFormat) return notADatabase;
        if (e.gdsCode() == db::gds::IoError)
          return QStringLiteral("Impossibile stabilire una connessione con il Database %1.\n").arg(file) +
                 missingFileLine(fileName) + engineDetail(e);
        break;
      case DbFileKind::Unreadable:
        return QStringLiteral("Il Database %1 non può essere letto (permessi).").arg(quoted) + engineDetail(e);
      case DbFileKind::Other:
        return notADatabase;
      case DbFileKind::Firebird:
        if (permissionCode || !writableHere(fileName)) return notWritable;
        return QStringLiteral("Il Database %1 è danneggiato.").arg(quoted) + engineDetail(e);
    }
  }
  // Any other refusal: what happened and where, the engine's words after.
  return QStringLiteral("Impossibile aprire il Database \"%1\".").arg(file) + engineDetail(e);
}

DbOpenResult OpenLocalDatabase(Tdm& dm, const std::function<bool()>& runUpgrade) {
  const QString caption = QStringLiteral("Attenzione");
  const QString fileName = dm.DatabaseFileName();
  const QString user = QStringLiteral("SYSDBA");
  db::OpeningSnapshot before;
  // The first pass's connection, kept from the end of that pass until the
  // second has attached: the second then attaches to the file the engine
  // has open instead of opening it anew (the dearest part of an attach).
  db::FbDatabase keeper;
  bool stored = false;  // the opening committed work (an upgrade, values folded)
  const auto closeRefused = [&](const db::FbError& e) {
    try {
      dm.DatabaseClose();
    } catch (...) {
    }
    try {
      keeper.close();
    } catch (...) {
    }
    if (!stored && e.fileDamaged()) before.putBack();
  };
  // The first statement of a pass; false when the file was refused (and
  // that was shown).
  const auto checkVersion = [&](bool* needed) {
    try {
      *needed = dm.CheckForDatabaseUpdate();
      return true;
    } catch (const db::FbError& e) {
      closeRefused(e);
      // A Firebird file without the version table is another program's; a
      // file of the program that cannot be read this far is damaged.
      dm.ShowWarning(e.sqlCode() == kSqlTableUnknown
                         ? QStringLiteral("Il file %1 non è un Database del programma.")
                               .arg(QDir::toNativeSeparators(fileName))
                         : DatabaseOpenErrorMessage(e, fileName),
                     caption);
      return false;
    }
  };
  // Values that a walk interrupted by a crash left with its iterations go
  // into their instances, and the last iteration it kept becomes the active
  // one; only the instances such a walk left marked are looked at, so that
  // an opening with nothing to fold costs next to nothing. Should that
  // fail, the player still reads the values where they are.
  const auto foldLeftValues = [&] {
    try {
      if (FoldStepValues(dm.Database) > 0) {
        stored = true;
        dm.Database.commitRetaining();
      }
    } catch (const db::FbError&) {
      try {
        dm.Database.rollbackRetaining();
      } catch (const db::FbError&) {
      }
    }
  };
  try {
    if (dm.Database.isOpen()) dm.DatabaseClose();
    discardUpgradeLeftover(fileName);
    // An opening refused for damage, before it stored anything, leaves the
    // file as it found it: the engine's counters that it (and the run
    // claim's probe before it) moved on are put back.
    if (probedFile() && probedFile()->path == fileName)
      before = probedFile()->before;
    else
      before = db::OpeningSnapshot::take(fileName);
    probedFile().reset();
    // The first pass reads all that the opening reads on a connection that
    // writes nothing. The garbage that a connection for work meets as it
    // reads (record versions no transaction can see) goes to the engine's
    // collector, which frees it, its index entries and the pages it leaves
    // empty, and writes those pages: were the opening to meet a broken page
    // halfway, the file would be left changed beyond the counters that can
    // be put back. So the connection for work reads only what the first
    // pass has read whole.
    // The first pass is the file's only connection: while another is
    // attached, the engine collects garbage at the start of a transaction
    // even on a connection that collects none.
    dm.Database.open(fileName, user, AppSettings.Site.DBPassword, db::FbDatabase::Access::ReadsOnly, &before);
    bool needed = false;
    if (!checkVersion(&needed)) return DbOpenResult::Failed;
    if (!needed) {
      dm.GetDatabaseVersion();
      // The fold reads what it would fold; the read-only transaction
      // refuses its first write, and the second pass folds for good.
      foldLeftValues();
      dm.OpenTables();
    }
    dm.Database.moveAttachmentTo(keeper);

    dm.Database.open(fileName, user, AppSettings.Site.DBPassword, db::FbDatabase::Access::Work, &before);
    keeper.close();
    if (!checkVersion(&needed)) return DbOpenResult::Failed;
    if (needed) {
      stored = true;
      QString message;
      switch (upgradeThroughCopy(dm, fileName, runUpgrade, &message)) {
        case CopyUpgrade::Done:
          break;
        case CopyUpgrade::Refused:
          return DbOpenResult::UpgradeFailed;
        case CopyUpgrade::Failed:
          dm.ShowWarning(message, caption);
          return DbOpenResult::Failed;
      }
      QCoreApplication::processEvents();
      dm.Database.open(fileName, user, AppSettings.Site.DBPassword);
    }
    dm.GetDatabaseVersion();
    foldLeftValues();
    dm.OpenedFile = ReadDbFileIdentity(fileName);
    dm.OpenTables();
    return DbOpenResult::Opened;
  } catch (const db::FbError& e) {
    const QString msg = e.gdsCode() != 0 ? DatabaseOpenErrorMessage(e, fileName) : e.message();
    closeRefused(e);
    dm.ShowWarning(msg, caption);
  } catch (const std::exception& e) {
    try {
      dm.DatabaseClose();
      keeper.close();
    } catch (...) {
    }
    dm.ShowWarning(QString::fromUtf8(e.what()), caption);
  }
  return DbOpenResult::Failed;
}

TDatabaseRunClaim::TDatabaseRunClaim() = default;
TDatabaseRunClaim::~TDatabaseRunClaim() = default;

bool TDatabaseRunClaim::Claim(Tdm& dm) {
  const QString fileName = dm.DatabaseFileName();
  const auto refuse = [&] {
    m_lock.reset();
    dm.ShowWarning(alreadyRunningMessage(fileName), QStringLiteral("Attenzione"));
    return false;
  };
  // The engine holds the file only while a session is open; a copy that
  // waits at its login holds this claim, which lasts the whole run. The
  // claim of a program that was stopped is taken over; a claim never ages.
  // The claim is a file beside the database: a pipe there would hold the
  // start for good, and a folder would read as another copy's claim.
  const QString what = db::NotARegularFile(runLockName(fileName));
  if (!what.isEmpty()) {
    dm.ShowWarning(QStringLiteral("Impossibile avviare il programma sul Database \"%1\": il percorso %2 non \u00E8 un "
                                  "file ma %3.\rRimuoverlo, poi avviare di nuovo il programma.")
                       .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(runLockName(fileName)), what),
                   QStringLiteral("Attenzione"));
    return false;
  }
  auto lock = std::make_unique<QLockFile>(runLockName(fileName));
  lock->setStaleLockTime(0);
  if (lock->tryLock(0))
    m_lock = std::move(lock);
  else if (lock->error() == QLockFile::LockFailedError)
    return refuse();
  // Another program may hold the file open without a claim.
  if (QFileInfo::exists(fileName)) {
    // The probe only attaches, reading nothing: what it moves on in the
    // header is put back by the opening, should that be refused for damage,
    // or at once when the attach itself is.
    probedFile() = ProbedFile{fileName, db::OpeningSnapshot::take(fileName)};
    try {
      db::FbDatabase probe;
      probe.open(fileName, QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword, db::FbDatabase::Access::ReadsOnly,
                 &probedFile()->before);
      probe.close();
    } catch (const db::FbError& e) {
      if (e.hasCode(kAlreadyOpened)) return refuse();
      if (e.fileDamaged()) probedFile()->before.putBack();
    } catch (const std::exception&) {
    }
  }
  return true;
}
