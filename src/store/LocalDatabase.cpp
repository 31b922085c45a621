#include "store/LocalDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <exception>

#include "platform/DelphiFormat.h"
#include "platform/db/FbDatabase.h"
#include "store/Datamodule.h"
#include "store/uSQLConst.h"

namespace {

// Engine error codes that get a message of their own.
constexpr long long kBadDbFormat = 335544323;   // not a database file
constexpr long long kWrongOds = 335544379;      // made by another engine version
constexpr long long kReadOnlyDb = 335544765;    // read-only database
constexpr long long kNoPerm = 335544352;        // no permission

void addVersionRow(db::FbDatabase& database, int version) {
  db::FbQuery q(database);
  q.setSql(InsertVersionSql());
  q.setInt(QStringLiteral("VERSIONE_ID"), version);
  q.setText(QStringLiteral("COMMENTO"), VersionComment(version));
  q.setDate(QStringLiteral("DATA"), Date());
  q.execute();
}

}  // namespace

bool CreateLocalDatabase(const QString& path, int version, QString* error) {
  if (version < 1 || version > DBVERSIONE) {
    if (error) *error = QStringLiteral("Versione dello schema non valida: %1.").arg(IntToStr(version));
    return false;
  }
  if (QFileInfo::exists(path)) {
    if (error) *error = QStringLiteral("Il file %1 esiste già.").arg(QDir::toNativeSeparators(path));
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
        database.executeImmediate(s.sql);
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
  switch (e.gdsCode()) {
    case db::gds::IoError:
      return QStringLiteral("Impossibile stabilire una connessione con il Database %1.").arg(file);
    case db::gds::Login:
      return QStringLiteral("Nome Utente o/e Password errati!");
    case db::gds::Network:
      return QStringLiteral("Impossibile stabilire una connessione con il server %1.").arg(file);
    case kBadDbFormat:
      return QStringLiteral("Il file %1 non è un Database valido.").arg(file);
    case kWrongOds:
      return QStringLiteral(
                 "Il Database %1 è stato creato con una versione diversa di Firebird e non può essere "
                 "aperto.")
          .arg(file);
    case kReadOnlyDb:
    case kNoPerm:
      return QStringLiteral("Il Database %1 è in sola lettura o non accessibile in scrittura.").arg(file);
    default:
      break;
  }
  return QStringLiteral("Interbase error") + FormatFloat(QStringLiteral(",0"), e.gdsCode()) +
         u' ' + FormatFloat(QStringLiteral(",0"), e.sqlCode());
}

DbOpenResult OpenLocalDatabase(Tdm& dm, const std::function<bool()>& runUpgrade) {
  const QString caption = QStringLiteral("Attenzione");
  const QString fileName = dm.DatabaseFileName();
  try {
    if (dm.Database.isOpen()) dm.DatabaseClose();
    dm.Database.open(fileName, QStringLiteral("SYSDBA"), AppSettings.Site.DBPassword);
    bool needed = false;
    try {
      needed = dm.CheckForDatabaseUpdate();
    } catch (const db::FbError&) {
      // A Firebird file, but not one of this program (no version table).
      dm.DatabaseClose();
      dm.ShowWarning(QStringLiteral("Il file %1 non è un Database del programma.")
                         .arg(QDir::toNativeSeparators(fileName)),
                     caption);
      return DbOpenResult::Failed;
    }
    if (needed) {
      if (!runUpgrade || !runUpgrade()) {
        dm.DatabaseClose();
        return DbOpenResult::UpgradeFailed;
      }
      QCoreApplication::processEvents();
    }
    dm.GetDatabaseVersion();
    dm.OpenTables();
    return DbOpenResult::Opened;
  } catch (const db::FbError& e) {
    const QString msg = e.gdsCode() != 0 ? DatabaseOpenErrorMessage(e, fileName) : e.message();
    try {
      dm.DatabaseClose();
    } catch (...) {
    }
    dm.ShowWarning(msg, caption);
  } catch (const std::exception& e) {
    try {
      dm.DatabaseClose();
    } catch (...) {
    }
    dm.ShowWarning(QString::fromUtf8(e.what()), caption);
  }
  return DbOpenResult::Failed;
}
