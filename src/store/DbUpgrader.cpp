/*
 * Upgrades an open database to the current schema in stages. doUpgrade reads the stored version,
 * runs the metadata statements, checks the system tables for every object those statements create,
 * and then runs the remaining stages, which end by writing the version row. Every stage commits
 * with retaining commits, so a rollback undoes only the work since the last commit. A stage
 * records a failure in sqlError, and a later stage runs only while sqlError is still zero. Each
 * log line is kept in m_log and is also passed to OnLog.
 */
#include "store/DbUpgrader.h"

#include <exception>

#include "platform/MessageBox.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/uSQLConst.h"

std::function<void(const char* step)> UpgradeStepHook;

namespace {
void step(const char* name) {
  if (UpgradeStepHook) UpgradeStepHook(name);
}
const QString kBanner = QStringLiteral("**************************************");
// Engine code, then SQL code, each formatted with thousands separators by the ",0" format and
// joined by a blank.
QString codes(const db::FbError& e) {
  return FormatFloat(QStringLiteral(",0"), e.gdsCode()) + u' ' +
         FormatFloat(QStringLiteral(",0"), e.sqlCode());
}
}  // namespace

// For a statement that adds columns, the first word of each entry is the column name and the whole
// entry is its definition. For example, with entries "NOTE VARCHAR(80)" and "QTY INTEGER", where
// QTY already exists, the result is AddColumnsSql(table, {"NOTE VARCHAR(80)"}).
QString UpgradeStatementToRun(db::FbDatabase& database, const TUpgradeStatement& statement) {
  db::FbQuery q(database);
  if (!statement.addColumns.isEmpty()) {
    QStringList missing;
    q.setSql(SchemaObjectExistsSql(TSchemaObject::Kind::Column));
    for (const QString& c : statement.addColumns) {
      // The same prepared select is reused for each column, so it is closed before its parameters
      // are set again.
      q.close();
      q.setText(QStringLiteral("TABLE_NAME"), statement.table);
      q.setText(QStringLiteral("OBJECT_NAME"), c.section(u' ', 0, 0));
      q.open();
      if (q.eof()) missing << c;
    }
    q.close();
    return missing.isEmpty() ? QString() : AddColumnsSql(statement.table, missing);
  }
  // A statement with no runWhen select always runs.
  if (statement.runWhen.isEmpty()) return statement.sql;
  q.setSql(statement.runWhen);
  q.open();
  const bool found = !q.eof();
  q.close();
  return found ? statement.sql : QString();
}

DbUpgrader::DbUpgrader(db::FbDatabase& database) : Clock(&Now), m_db(database), SQLUpgrade(database) {}

void DbUpgrader::addLog(const QString& line) {
  m_log << line;
  if (OnLog) OnLog(line);
}

QString DbUpgrader::timeText() { return FormatDateTime(QStringLiteral("hh:nn:ss"), Clock()); }

bool DbUpgrader::doUpgrade() {
  // Both the log and the error code are reset, so a second call on the same object starts clean.
  m_log.clear();
  sqlError = 0;
  // A file whose version cannot even be read is not upgraded (and the
  // failure must not read as success when the dialog is closed).
  try {
    db::FbQuery q(m_db);
    dbCurrentVersion = ReadDatabaseVersion(q, AppSettings.DB);
  } catch (const db::FbError& e) {
    addLog(QStringLiteral("Codice Errore: ") + codes(e));
    sqlError = 1;
  } catch (const std::exception&) {
    sqlError = 1;
  }
  if (sqlError == 0) runMetaDataStage();
  if (sqlError == 0) runOtherStages();
  if (sqlError != 0) {
    rollback();
    addLog(QStringLiteral("Errore durante l'aggiornamento (Codice Errore=%1).").arg(IntToStr(sqlError)));
    MessageBoxService::instance().show(QStringLiteral("Errore durante l'aggiornamento."),
                                       QStringLiteral("Avviso"), MsgIcon::Error, MsgButtonSet::Ok,
                                       MsgButton::Ok);
    return false;
  }
  addLog(QStringLiteral("Fine aggiornamento alle ore ") + timeText());
  addLog(QStringLiteral("Aggiornamento eseguito con successo."));
  return true;
}

void DbUpgrader::rollback() {
  try {
    m_db.rollbackRetaining();
  } catch (...) {
    // The connection is gone; there is nothing left to undo.
  }
}

void DbUpgrader::runMetaDataStage() {
  try {
    addLog(QStringLiteral("Inizio aggiornamento alle ore ") + timeText() + QStringLiteral(" ..."));
    // Commits what the connection already holds, so that a rollback during this stage undoes only
    // this stage's statements.
    m_db.commitRetaining();
    step("commit");
    MetaDataUpgradeTo();
    m_db.commitRetaining();
    step("commit");
    // The engine reports an object that is already there and a statement
    // that failed with the same code: only what is really in the database
    // counts as done.
    CheckMetaData();
  } catch (const db::FbError& e) {
    addLog(QStringLiteral("Codice Errore: ") + codes(e));
    sqlError = 1;
    // The result is 1 | 0x90 = 0x91, which doUpgrade logs as "Codice Errore=145". A statement that
    // fails inside SQLMetaData sets only bit 1 and shows as 1.
    sqlError |= 0x90;
    rollback();
  } catch (const std::exception&) {
    sqlError = 1;
    sqlError |= 0x90;
    rollback();
  }
}

void DbUpgrader::runOtherStages() {
  try {
    StoredProcedureUpgradeTo();
    m_db.commitRetaining();
    step("commit");
    // A stage may set sqlError without throwing; the check after each commit keeps later stages
    // from running on top of it.
    if (sqlError != 0) return;
    UdfUpgradeTo();
    m_db.commitRetaining();
    step("commit");
    if (sqlError != 0) return;
    RolesUpgradeTo();
    DataUpgradeTo();
    // Reported after DataUpgradeTo has written the version row, and before that row is committed.
    step("version");
    m_db.commitRetaining();
    step("commit");
  } catch (...) {
    sqlError = 1;
    rollback();
  }
}

void DbUpgrader::MetaDataUpgradeTo() {
  const auto& statements = MetaDataUpgradeStatements();
  int group = 0;
  for (int i = 0; i < int(statements.size()); ++i) {
    const TUpgradeStatement& s = statements[i];
    // The heading is written whenever the version changes between neighbouring statements, so the
    // list must keep each version's statements together. group starts at 0, so the first statement
    // with a nonzero version opens a heading.
    if (s.version != group) {
      group = s.version;
      addLog(kBanner);
      addLog(QStringLiteral("* META DATI %1                        *").arg(IntToStr(group)));
      addLog(kBanner);
    }
    // objectExists uses this index, through SQLMetaData, when the engine reports a failed metadata
    // update; it is reset afterwards so that later calls carry no stale index.
    m_current = i;
    const QString sql = UpgradeStatementToRun(m_db, s);
    if (sql.isEmpty()) {
      // " => OK*" marks work that was found already done and was not run.
      addLog(s.description + QStringLiteral(" => OK*"));
    } else {
      SQLMetaData(sql, s.description);
      if (s.commitAfter) {
        m_db.commitRetaining();
        step("commit");
      }
    }
    m_current = -1;
  }
}

void DbUpgrader::SQLMetaData(const QString& sqlStmt, const QString& sqlDescription) {
  SQLUpgrade.close();
  SQLUpgrade.setParamCheck(false);
  SQLUpgrade.setSql(sqlStmt);
  try {
    SQLUpgrade.execute();
    step("statement");
    addLog(sqlDescription + QStringLiteral(" => OK"));
  } catch (const db::FbError& e) {
    // "Unsuccessful metadata update" is what an object that already exists
    // raises, but also what a statement that truly failed raises: it counts
    // as done only when the statement's objects are there.
    if (e.gdsCode() == db::gds::NoMetadataUpdate && (m_current < 0 || objectExists(m_current))) {
      addLog(sqlDescription + QStringLiteral(" => OK*"));
    } else {
      sqlError |= 1;
      addLog(sqlDescription + QStringLiteral(" => ERROR ") + codes(e));
    }
  }
  SQLUpgrade.close();
}

namespace {
// True when the system tables hold the object.
bool SchemaObjectExists(db::FbQuery& q, const TSchemaObject& o) {
  q.close();
  q.setSql(SchemaObjectExistsSql(o.kind));
  // Each kind's select may take a table, a name, or both, so only the parameters it declares are
  // set.
  if (q.hasParam(QStringLiteral("TABLE_NAME"))) q.setText(QStringLiteral("TABLE_NAME"), o.table);
  if (q.hasParam(QStringLiteral("OBJECT_NAME"))) q.setText(QStringLiteral("OBJECT_NAME"), o.name);
  q.open();
  const bool found = !q.eof();
  q.close();
  return found;
}
}  // namespace

bool DbUpgrader::objectExists(int statementIndex) {
  const TUpgradeStatement& s = MetaDataUpgradeStatements().at(statementIndex);
  db::FbQuery q(m_db);
  for (const TSchemaObject& o : s.objects)
    if (!SchemaObjectExists(q, o)) return false;
  return true;
}

void DbUpgrader::CheckMetaData() {
  const auto& statements = MetaDataUpgradeStatements();
  db::FbQuery q(m_db);
  // Every statement of every version is checked and each missing object is logged; the loop does
  // not stop at the first one.
  for (const TUpgradeStatement& s : statements) {
    for (const TSchemaObject& o : s.objects) {
      if (!SchemaObjectExists(q, o)) {
        sqlError |= 1;
        addLog(QStringLiteral("Verifica: %1 non presente => ERROR").arg(SchemaObjectText(o)));
      }
    }
  }
}

// Updates the row of DBVERSIONE when one exists (logged "OK*") and inserts it otherwise. Both
// texts take the same three parameters, which are bound once the text is chosen.
void DbUpgrader::SetDataBaseVersion() {
  db::FbQuery ttDataUpgrade(m_db);
  ttDataUpgrade.setSql(QStringLiteral("select VERSIONE_ID from VERSIONI where VERSIONE_ID=:VERSIONE_ID"));
  ttDataUpgrade.setInt(QStringLiteral("VERSIONE_ID"), DBVERSIONE);
  ttDataUpgrade.open();
  const bool found = !ttDataUpgrade.eof();
  ttDataUpgrade.close();
  QString logText;
  if (found) {
    ttDataUpgrade.setSql(
        QStringLiteral("update VERSIONI set COMMENTO=:COMMENTO, DATA=:DATA where VERSIONE_ID=:VERSIONE_ID"));
    logText = QStringLiteral("Impostazione Versione DataBase => OK*");
  } else {
    ttDataUpgrade.setSql(InsertVersionSql());
    logText = QStringLiteral("Impostazione Versione DataBase => OK");
  }
  ttDataUpgrade.setInt(QStringLiteral("VERSIONE_ID"), DBVERSIONE);
  ttDataUpgrade.setText(QStringLiteral("COMMENTO"), VersionComment(DBVERSIONE));
  // The integer part of Clock(), that is, its date with no time of day.
  ttDataUpgrade.setDate(QStringLiteral("DATA"), Int(Clock()));
  ttDataUpgrade.execute();
  ttDataUpgrade.close();
  addLog(logText);
}
