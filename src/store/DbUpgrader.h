#pragma once
// The upgrade of an older database file to the current schema version. It
// needs no display: the dialog TdlgDBUpgrade shows its log.
#include <QString>
#include <QStringList>
#include <functional>

#include "platform/DelphiFormat.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbQuery.h"

// Called at every step of an upgrade: after each statement and each commit,
// and around the copy that is upgraded in place of the file. Only tests set
// it (to stop the program at a chosen step); it is empty otherwise.
extern std::function<void(const char* step)> UpgradeStepHook;

struct TUpgradeStatement;
// The text to run for the statement's work that is still to do: empty when
// it is all done (its runWhen select finds no row, or the table has every
// column it adds); for a statement that adds columns, only the missing
// ones. Throws db::FbError.
QString UpgradeStatementToRun(db::FbDatabase& database, const TUpgradeStatement& statement);

class DbUpgrader {
 public:
  explicit DbUpgrader(db::FbDatabase& database);

  // Each log line as it is written (the dialog appends it to its memo).
  std::function<void(const QString&)> OnLog;
  // The clock of the log's times and of the version row's date.
  std::function<TDateTime()> Clock;

  // Runs the whole upgrade; True on success. On failure the error box
  // "Errore durante l'aggiornamento." (caption "Avviso") has been shown.
  bool doUpgrade();

  // The stages and steps of doUpgrade.
  void MetaDataUpgradeTo();
  void SQLMetaData(const QString& sqlStmt, const QString& sqlDescription);
  void StoredProcedureUpgradeTo() {}
  void UdfUpgradeTo() {}
  void RolesUpgradeTo() {}
  void DataUpgradeTo() { SetDataBaseVersion(); }
  void SetDataBaseVersion();
  // Checks in the system tables that every object of the metadata stage
  // exists; logs each missing one and marks the error.
  void CheckMetaData();

  quint16 sqlError = 0;
  int dbCurrentVersion = 0;
  const QStringList& log() const { return m_log; }

 private:
  void addLog(const QString& line);
  void runMetaDataStage();
  void runOtherStages();
  void rollback();
  bool objectExists(int statementIndex);
  QString timeText();

  db::FbDatabase& m_db;
  db::FbQuery SQLUpgrade;
  QStringList m_log;
  int m_current = -1;  // index of the statement SQLMetaData is running
};
