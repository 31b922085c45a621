/*
 * Holds the database connection, the datasets for procedures, versions, nodes, instances,
 * iterations, instance fields, the index, CONF and attachments, and several in-memory tables. The
 * constructor first gives each dataset its SQL, key, generator, master link, lookups and
 * calculated fields, then defines the memory tables, sets the work folder, loads the settings and
 * creates the Conf manager. Small services run parameterized statements on the shared scratch
 * queries IBQ1 and IBQ2, each closing the query and replacing its SQL, so two services using the
 * same query must not be in use at once. Procedure storage checks that every text fits its column
 * before writing and rolls the transaction back on any failure, and attachments move between blob
 * fields and files.
 */
#include "store/Datamodule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "platform/DesktopOpen.h"
#include "platform/FileDialogs.h"
#include "platform/FilePaths.h"
#include "platform/IoErrors.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "platform/db/FbError.h"
#include "store/ConfManager.h"
#include "store/Global.h"
#include "store/LocalDatabase.h"
#include "store/TextFit.h"

Tdm* dm = nullptr;

using db::DataSet;
using db::FbValue;
using db::FieldType;

namespace {

// The extension of a file name, dot included, empty when there is none.
QString fileExt(const QString& name) {
  // The last separator of any of the three kinds bounds the search: a dot before it belongs to a
  // folder name. "C:\dir.v1\file" gives an empty result, "a.b.pdf" gives ".pdf" and "name." gives
  // ".".
  const qsizetype dot = name.lastIndexOf(u'.');
  const qsizetype sep = std::max(name.lastIndexOf(u'/'), std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u':')));
  if (dot < 0 || dot < sep) return QString();
  return name.mid(dot);
}

QString defaultSaveChooser(const QString& proposedName) {
  // The proposed name goes into the temporary folder when one is set, otherwise it stays a bare
  // name.
  return AskSaveFileName(QString(),
                         AppSettings.Dir.TempDir.isEmpty() ? proposedName : AppSettings.Dir.TempDir + proposedName,
                         QStringLiteral("Tutti i file (*)"));
}

}  // namespace

Tdm::Tdm(const QString& workDir, QObject* parent) : QObject(parent) {
  setObjectName(QStringLiteral("dm"));
  // The chooser is a replaceable function pointer, so DwlSelectedAttach can be pointed at another
  // way of picking the target.
  SaveFileChooser = &defaultSaveChooser;
  // Datasets and memory tables are defined before DataModuleCreate, which reads the settings and
  // creates Conf last.
  defineDataSets();
  defineMemTables();
  DataModuleCreate(workDir);
}

Tdm::~Tdm() {
  try {
    DataModuleDestroy();
  } catch (...) {
    // Nothing may escape a destructor; the settings stay as they were.
  }
}

void Tdm::DataModuleCreate(const QString& workDir) {
  // Native separators become '/' and a trailing '/' is added, so names can be appended directly:
  // "C:\work" becomes "C:/work/" and the database is then "C:/work/Database/QORP.FDB".
  QString dir = workDir.isEmpty() ? ResolveWorkDir() : QDir::fromNativeSeparators(workDir);
  if (!dir.endsWith(u'/')) dir += u'/';
  AppSettings.Dir.WorkDir = dir;
  LoadIniSettings();
  Conf = new TConfManager(this);
}

void Tdm::DataModuleDestroy() {
  try {
    // A failing close is ignored so that the settings are still saved and Conf is still deleted.
    Database.close();
  } catch (...) {
  }
  QString message;
  SaveIniSettings(&message);
  if (!message.isEmpty()) ShowWarning(message, QStringLiteral("Attenzione"));
  // Conf is a child of this object; deleting it here removes it from the children, and the null
  // keeps later code from using a freed manager.
  delete Conf;
  Conf = nullptr;
}

QString Tdm::DatabaseFileName() const {
  return AppSettings.Dir.WorkDir + QStringLiteral("Database/QORP.FDB");
}

// Errors that are not database errors keep their what() text as the detail with an empty cause.
// For database errors a full disk names the file (or just "database" when no path is known); any
// other error becomes "Errore del database" followed by the path when there is one.
QString DatabaseFailureText(const QString& AText, const std::exception& AError, const QString& ADatabaseFile) {
  const auto* dbError = dynamic_cast<const db::FbError*>(&AError);
  if (!dbError) return MessageWithCause(AText, QString(), QString::fromUtf8(AError.what()));
  const QString where = QDir::toNativeSeparators(ADatabaseFile);
  QString cause = QStringLiteral("Errore del database");
  if (dbError->diskFull())
    cause = DiskFullLine(where.isEmpty() ? QStringLiteral("database") : where);
  else if (!where.isEmpty())
    cause += QStringLiteral(": ") + where;
  return MessageWithCause(AText, cause, dbError->message());
}

QString Tdm::FailureText(const QString& AText, const std::exception& AError) const {
  // Without an open database the default file name is reported, so the message still names a file.
  return DatabaseFailureText(AText, AError, Database.path().isEmpty() ? DatabaseFileName() : Database.path());
}

void Tdm::ShowFailure(const QString& AText, const std::exception& AError) {
  ShowWarning(FailureText(AText, AError), QStringLiteral("Attenzione"));
}

void Tdm::defineDataSets() {
  // An empty generator name leaves the dataset without one: INDICE and CONF are keyed by their own
  // columns.
  auto table = [](db::DbDataSet& ds, const QString& sql, const QString& tableName, const QString& key,
                  const QString& generator) {
    ds.setSelectSql(sql);
    ds.setTableName(tableName);
    ds.setKeyFields({key});
    if (!generator.isEmpty()) ds.setGenerator(generator);
  };
  table(IBttProc, QStringLiteral("select * from PROC"), QStringLiteral("PROC"), QStringLiteral("PROC_ID"),
        QStringLiteral("GEN_PROC_ID"));
  table(IBttProcVerSync, QStringLiteral("SELECT * FROM PROC_VER WHERE W_PROC_VER_ID=:W_PROC_VER_ID"),
        QStringLiteral("PROC_VER"), QStringLiteral("PROC_VER_ID"), QStringLiteral("GEN_PROC_VER_ID"));
  table(IBttNodeSync, QStringLiteral("select * from NODI"), QStringLiteral("NODI"), QStringLiteral("NODO_ID"),
        QStringLiteral("GEN_NODI_ID"));
  table(IBttProcInstance, QStringLiteral("select * from ISTANZE\norder by DATA_UMODIFICA desc"),
        QStringLiteral("ISTANZE"), QStringLiteral("ISTANZA_ID"), QStringLiteral("GEN_ISTANZE_ID"));
  // The archive shows every instance's subject, which may be as long as a
  // procedure's title and more: its rows keep it.
  IBttProcInstance.setKeptFields({QStringLiteral("OGGETTO")});
  table(IBttInstanceIter, QStringLiteral("select * from ITER\nwhere ISTANZA_ID=:ISTANZA_ID\norder by ITER_ID"),
        QStringLiteral("ITER"), QStringLiteral("ITER_ID"), QStringLiteral("GEN_ITER_ID"));
  table(IBttIstanceFields, QStringLiteral("select * from FIELDS_IST\nwhere ISTANZA_ID=:ISTANZA_ID"),
        QStringLiteral("FIELDS_IST"), QStringLiteral("FIELDS_IST_ID"), QStringLiteral("GEN_FIELDS_IST_ID"));
  table(IBttIndice, QStringLiteral("select * from INDICE\norder by W_INDICE_ID"), QStringLiteral("INDICE"),
        QStringLiteral("W_INDICE_ID"), QString());
  table(IBttConf, QStringLiteral("select * from CONF"), QStringLiteral("CONF"), QStringLiteral("PARAM"),
        QString());
  table(IBttProcVerAllegatiSync, QStringLiteral("select * from PROC_VER_ALLEGATI"),
        QStringLiteral("PROC_VER_ALLEGATI"), QStringLiteral("PROC_VER_ALLEGATO_ID"),
        QStringLiteral("GEN_PROC_VER_ALLEGATI_ID"));
  // Both lookup queries are read-only: they get SQL but no table, key or generator.
  IBqrNodeLookups.setSelectSql(QStringLiteral("select * from NODI"));
  IBqrLookupProcVer.setSelectSql(
      QStringLiteral("select p.w_codice,pv.proc_ver_id,  pv.w_ver,pv.w_ver_data from proc_ver pv\n"
                     "left outer join proc p on (p.proc_id=pv.proc_id)"));

  // Master-detail: iterations and field catalogue follow the current instance.
  IBttInstanceIter.setMaster(&IBttProcInstance, QStringLiteral("ISTANZA_ID"));
  // Both details follow the current instance through ISTANZA_ID, so a change of instance re-reads
  // its iterations and fields.
  IBttIstanceFields.setMaster(&IBttProcInstance, QStringLiteral("ISTANZA_ID"));
  IBttInstanceIter.beforePost = [](DataSet& ds) {
    // Every post of an iteration stamps the current time, whatever value the form put there.
    ds.field(QStringLiteral("DATA_UMODIFICA"))->setAsDateTime(Now());
  };

  // The archive shows the procedure code, version and date of each instance.
  IBttProcInstance.addLookupField(QStringLiteral("LK_PROC_CODICE"), FieldType::String, 8,
                                  QStringLiteral("PROC_VER_ID"), &IBqrLookupProcVer,
                                  QStringLiteral("PROC_VER_ID"), QStringLiteral("W_CODICE"));
  // The three lookups resolve PROC_VER_ID through IBqrLookupProcVer, which OpenTables opens before
  // the instances, so the values are there when the instance rows are read.
  IBttProcInstance.addLookupField(QStringLiteral("LK_PROC_VER"), FieldType::String, 8,
                                  QStringLiteral("PROC_VER_ID"), &IBqrLookupProcVer,
                                  QStringLiteral("PROC_VER_ID"), QStringLiteral("W_VER"));
  IBttProcInstance.addLookupField(QStringLiteral("LK_PROC_VER_DATA"), FieldType::Date, 0,
                                  QStringLiteral("PROC_VER_ID"), &IBqrLookupProcVer,
                                  QStringLiteral("PROC_VER_ID"), QStringLiteral("W_VER_DATA"));

  // Attachments: file type and icon from the file name.
  IBqrProcVerAllegati.addCalculatedField(QStringLiteral("FTYPE"), FieldType::String, 16);
  IBqrProcVerAllegati.addCalculatedField(QStringLiteral("CA_ICON"), FieldType::Integer);
  IBqrProcVerAllegati.onCalcFields = [](DataSet& ds) {
    // The extension is taken with its dot and upper-cased: "Verbale.Pdf" gives ".PDF", which also
    // selects the icon.
    const QString ftype = fileExt(ds.field(QStringLiteral("NOME_FILE"))->asString()).toUpper();
    ds.field(QStringLiteral("FTYPE"))->setAsString(ftype);
    ds.field(QStringLiteral("CA_ICON"))->setAsInteger(GetFileIconIndex(ftype));
  };
}

void Tdm::defineMemTables() {
  mmGlobalVarReg.addField(QStringLiteral("FIELD_NAME"), FieldType::String, 64);
  mmGlobalVarReg.addField(QStringLiteral("FIELD_TYPE"), FieldType::String, 8);
  mmGlobalVarReg.addField(QStringLiteral("VAL_FLOAT"), FieldType::Float);
  mmGlobalVarReg.addField(QStringLiteral("VAL_STR"), FieldType::Memo);
  mmGlobalVarReg.addField(QStringLiteral("VAL_DT"), FieldType::DateTime);
  mmGlobalVarReg.addField(QStringLiteral("FLAGGED"), FieldType::Integer);
  mmGlobalVarReg.addField(QStringLiteral("OWNER_ID"), FieldType::Integer);
  mmGlobalVarReg.addField(QStringLiteral("VAL_DATE"), FieldType::DateTime);

  mmLocalVarReg.addField(QStringLiteral("FIELD_NAME"), FieldType::String, 64);
  mmLocalVarReg.addField(QStringLiteral("FIELD_TYPE"), FieldType::String, 8);
  mmLocalVarReg.addField(QStringLiteral("VAL_FLOAT"), FieldType::Float);
  mmLocalVarReg.addField(QStringLiteral("VAL_STR"), FieldType::Memo);
  mmLocalVarReg.addField(QStringLiteral("VAL_DATE"), FieldType::Date);
  mmLocalVarReg.addField(QStringLiteral("VAL_DT"), FieldType::DateTime);
  mmLocalVarReg.addField(QStringLiteral("FLAGGED"), FieldType::Integer);
  mmLocalVarReg.addField(QStringLiteral("OWNER_ID"), FieldType::Integer);
  // Only this table is created here; the other memory tables get their fields only.
  mmLocalVarReg.createTable();

  mmTransAviable.addField(QStringLiteral("token"), FieldType::String, 32);
  mmTransAviable.addField(QStringLiteral("proc_codice"), FieldType::String, 8);
  mmTransAviable.addField(QStringLiteral("proc_titolo"), FieldType::Memo);
  mmTransAviable.addField(QStringLiteral("vor_codice"), FieldType::String, 8);
  mmTransAviable.addField(QStringLiteral("vor_titolo"), FieldType::Memo);
  mmTransAviable.addField(QStringLiteral("decorrenza"), FieldType::Date);
  mmTransAviable.addField(QStringLiteral("scadenza"), FieldType::Date);
  mmTransAviable.addField(QStringLiteral("quantita"), FieldType::Integer);
  mmTransAviable.addField(QStringLiteral("costo"), FieldType::Integer);
  mmTransAviable.addField(QStringLiteral("charged"), FieldType::Integer);
  mmTransAviable.addField(QStringLiteral("residuo"), FieldType::Integer);

  mmProcVerList.addField(QStringLiteral("proc_ver_id"), FieldType::Integer);
  mmProcVerList.addField(QStringLiteral("ver"), FieldType::String, 8);
  mmProcVerList.addField(QStringLiteral("data"), FieldType::Date);
  mmProcVerList.addField(QStringLiteral("note"), FieldType::Memo);

  mmMieiProcList.addField(QStringLiteral("codice"), FieldType::String, 16);
  mmMieiProcList.addField(QStringLiteral("titolo"), FieldType::Memo);
}

QString Tdm::LocalTempDir() const { return AppSettings.Dir.WorkDir + QStringLiteral("LocalTempDir/"); }

void Tdm::PrepareDir() {
  AppSettings.Dir.TempDir = LocalTempDir();
  QDir dir(AppSettings.Dir.TempDir);
  // mkdir makes a single level: the work folder must already exist for the temporary folder to be
  // made.
  if (!dir.exists()) QDir().mkdir(AppSettings.Dir.TempDir);
}

// ------------------------------------------------------------ database

bool Tdm::CheckForDatabaseUpdate() {
  IBQ1.close();
  IBQ1.setSql(QStringLiteral("Select * from VERSIONI where VERSIONE_ID=:vid"));
  IBQ1.setInt(QStringLiteral("vid"), DBVERSIONE);
  IBQ1.open();
  // True, meaning an update is needed, when no VERSIONI row carries DBVERSIONE; errors are not
  // caught and reach the caller.
  const bool needed = IBQ1.eof();
  IBQ1.close();
  return needed;
}

int Tdm::GetDatabaseVersion() { return ReadDatabaseVersion(IBQ1, AppSettings.DB); }

void Tdm::OpenTables() {
  // The lookup queries open first and the master before its detail; DatabaseClose closes them in
  // reverse, then the connection.
  IBqrNodeLookups.open();
  IBqrLookupProcVer.open();
  IBttProc.open();
  IBttProcInstance.open();
  IBttInstanceIter.open();
}

void Tdm::DatabaseClose() {
  IBttInstanceIter.close();
  IBttProcInstance.close();
  IBttProc.close();
  IBqrNodeLookups.close();
  IBqrLookupProcVer.close();
  Database.close();
  // The identity of the open file is reset together with the connection.
  OpenedFile = TDbFileIdentity();
}

// ------------------------------------------------------------ message boxes

void Tdm::ShowInfo(const QString& Msg, const QString& Title) { StoreMessages::ShowInfo(Msg, Title); }
void Tdm::ShowWarning(const QString& Msg, const QString& Title) { StoreMessages::ShowWarning(Msg, Title); }
bool Tdm::ShowMessageYesNo(const QString& Msg, const QString& Title) {
  return StoreMessages::ShowMessageYesNo(Msg, Title);
}
bool Tdm::ShowMessageWarnYesNo(const QString& Msg, const QString& Title) {
  return StoreMessages::ShowMessageWarnYesNo(Msg, Title);
}
bool Tdm::ShowMessageOkCanc(const QString& Msg, const QString& Title) {
  return StoreMessages::ShowMessageOkCanc(Msg, Title);
}

// ------------------------------------------------------------ SQL helpers

bool Tdm::runScratch(db::FbQuery& q, const QString& sql, const QString& param, int value) {
  // The last error is cleared on every call, so after a failure it always belongs to that call;
  // callers get false instead of an exception and can rethrow the stored one.
  m_lastScratchError = nullptr;
  try {
    q.close();
    q.setSql(sql);
    q.prepare();
    q.setInt(param, value);
    q.execute();
    return true;
  } catch (const std::exception&) {
    m_lastScratchError = std::current_exception();
    return false;
  }
}

bool Tdm::DeleteFieldsIst(int AIstanzaID) {
  return runScratch(IBQ1, QStringLiteral("DELETE FROM FIELDS_IST\nWHERE ISTANZA_ID=:istanza_id"),
                    QStringLiteral("istanza_id"), AIstanzaID);
}

bool Tdm::DeleteIter(int AIstanzaID) {
  return runScratch(IBQ1, QStringLiteral("DELETE FROM ITER\nWHERE ISTANZA_ID=:istanza_id"),
                    QStringLiteral("istanza_id"), AIstanzaID);
}

bool Tdm::DeleteIterIst(int AIstanzaID) {
  // The subquery reads ITER, so this must run before DeleteIter removes the iterations of the same
  // instance, or no row of ITER_IST is matched.
  return runScratch(
      IBQ1,
      QStringLiteral("DELETE FROM ITER_IST\nWHERE ITER_ID IN (SELECT ITER_ID FROM ITER WHERE ISTANZA_ID=:istanza_id)"),
      QStringLiteral("istanza_id"), AIstanzaID);
}

bool Tdm::DeleteIterDetails(int AIterID) {
  // Uses IBQ2, not IBQ1, and must run before DeleteIterRecord for the same iteration, while the
  // iteration still exists.
  return runScratch(IBQ2, QStringLiteral("DELETE FROM ITER_IST WHERE ITER_ID=:ITER_ID"), QStringLiteral("ITER_ID"),
                    AIterID);
}

bool Tdm::DeleteIterRecord(int AIterID) {
  return runScratch(IBQ2, QStringLiteral("DELETE FROM ITER WHERE ITER_ID=:ITER_ID"), QStringLiteral("ITER_ID"),
                    AIterID);
}

int Tdm::GetLastIter(int AIstanzaID) {
  try {
    IBQ2.close();
    IBQ2.setSql(QStringLiteral("Select max(ITER_ID) form FROM ITER WHERE ISTANZA_ID=:ISTANZA_ID"));
    IBQ2.prepare();
    IBQ2.setInt(QStringLiteral("ISTANZA_ID"), AIstanzaID);
    IBQ2.open();
    // 0 stands for no iterations, a null maximum and any error alike, so a result of 0 cannot tell
    // them apart.
    if (IBQ2.eof() || IBQ2.value(0).isNull()) return 0;
    return static_cast<int>(IBQ2.value(0).i);
  } catch (const std::exception&) {
    return 0;
  }
}

// Empty when the node does not exist; unlike its neighbours this has no handler, so a database
// error reaches the caller.
QString Tdm::GetNodeInfoCompilazione(int ANodoID) {
  IBQ2.close();
  IBQ2.setSql(QStringLiteral("SELECT W_INFO_COMPILAZIONE FROM NODI WHERE NODO_ID=:nodo_id"));
  IBQ2.prepare();
  IBQ2.setInt(QStringLiteral("nodo_id"), ANodoID);
  IBQ2.open();
  const QString result = IBQ2.eof() ? QString() : IBQ2.asString(QStringLiteral("W_INFO_COMPILAZIONE"));
  IBQ2.close();
  return result;
}

bool Tdm::GetIstanzaFieldInfo(int AIstanzaID, const QString& AFieldName, TFieldsIst& AFiledsIstRecPtr) {
  try {
    IBQ1.close();
    IBQ1.setSql(QStringLiteral("Select * from FIELDS_IST \nWHERE ISTANZA_ID=:istanza_id and FIELD_NAME=:filed_name"));
    IBQ1.prepare();
    IBQ1.setInt(QStringLiteral("istanza_id"), AIstanzaID);
    IBQ1.setText(QStringLiteral("filed_name"), AFieldName);
    IBQ1.open();
    if (IBQ1.eof()) {
      IBQ1.close();
      return false;
    }
    TFieldsIst r;
    r.FieldsIstId = IBQ1.asInteger(QStringLiteral("FIELDS_IST_ID"));
    r.IstanzaId = IBQ1.asInteger(QStringLiteral("ISTANZA_ID"));
    r.FieldName = IBQ1.asString(QStringLiteral("FIELD_NAME"));
    r.FieldType = IBQ1.asString(QStringLiteral("FIELD_TYPE"));
    r.FieldProps = IBQ1.asString(QStringLiteral("FIELD_PROPS"));
    // The two flags are true only for exactly "S": any other text, lower-case "s" included, gives
    // false.
    r.FromDoc = IBQ1.asString(QStringLiteral("FROM_DOC")) == u"S";
    r.FromTrigger = IBQ1.asString(QStringLiteral("FROM_TRIGGER")) == u"S";
    IBQ1.close();
    // The caller's record is replaced only on success; when no row is found or an error occurs it
    // keeps what it held.
    AFiledsIstRecPtr = r;
    return true;
  } catch (const std::exception&) {
    try {
      IBQ1.close();
    } catch (...) {
    }
    return false;
  }
}

// ------------------------------------------------------------ procedure storage

namespace {
// True when every text fits its column whole; otherwise warns (nothing is
// stored cut or changed) and returns false.
bool textsFit(db::DataSet& ds, std::initializer_list<std::pair<const char*, const QString*>> texts) {
  // Only the first text that does not fit is reported. The label comes from the column name, and
  // any column other than the title and version ones is named the version note. A column the
  // dataset does not have is checked against a size of 0.
  for (const auto& [column, value] : texts) {
    const db::Field* f = ds.field(QString::fromLatin1(column));
    const QString problem = TextFitProblem(*value, f ? f->size() : 0);
    if (problem.isEmpty()) continue;
    QString what;
    const QString name = QString::fromLatin1(column);
    if (name == u"W_TITOLO")
      what = QStringLiteral("titolo");
    else if (name == u"W_VER_NUM" || name == u"W_VER")
      what = QStringLiteral("numero di versione");
    else
      what = QStringLiteral("nota della versione");
    StoreMessages::ShowWarning(
        QStringLiteral("Impossibile memorizzare il procedimento, %1: %2.")
            .arg(what, problem),
        QStringLiteral("Attenzione"));
    return false;
  }
  return true;
}
}  // namespace

bool Tdm::SyncProc(TWProc& Proc) {
  try {
    // Pending work is committed first, so that the rollback below undoes only this sync; if that
    // commit fails nothing is written.
    if (Transaction.InTransaction()) Transaction.CommitRetaining();
  } catch (const std::exception&) {
    return false;
  }
  // The lengths are checked only while the procedure dataset is open.
  if (IBttProc.isActive() &&
      !textsFit(IBttProc, {{"W_TITOLO", &Proc.WTitolo}, {"W_VER_NUM", &Proc.WVernum}, {"W_VER_NOTE", &Proc.WVernote}}))
    return false;
  try {
    // Edits the row the procedure dataset stands on: the caller must have it on the procedure
    // being synchronized.
    IBttProc.edit();
    IBttProc.field(QStringLiteral("SYNC"))->setAsString(QStringLiteral("S"));
    IBttProc.field(QStringLiteral("W_TITOLO"))->setAsString(Proc.WTitolo);
    IBttProc.field(QStringLiteral("W_VER_ID"))->setAsInteger(Proc.WVerid);
    IBttProc.field(QStringLiteral("W_VER_NUM"))->setAsString(Proc.WVernum);
    IBttProc.field(QStringLiteral("W_VER_DATA"))->setValue(FbValue::date(Proc.WVerdata));
    IBttProc.field(QStringLiteral("W_VER_NOTE"))->setAsString(Proc.WVernote);
    IBttProc.post();
    // The version is written in the same transaction, and only when both succeed is the work
    // committed; a false from SyncProcVer falls through to the rollback like an exception does.
    if (SyncProcVer(Proc)) {
      Transaction.CommitRetaining();
      return true;
    }
  } catch (const std::exception&) {
  }
  // Neither the procedure row nor its version may reach a later commit
  // half-stored.
  try {
    if (IBttProc.isEditing()) IBttProc.cancel();
    Transaction.RollbackRetaining();
    // After the rollback the rows are read again, so the dataset shows what is really stored.
    if (IBttProc.isActive()) IBttProc.refresh();
  } catch (const std::exception&) {
  }
  return false;
}

bool Tdm::SyncProcVer(TWProc& Proc) {
  bool ok = false;
  try {
    IBttProcVerSync.close();
    // The SQL is set again on every call, so the parameter below always has its statement whatever
    // was set before.
    IBttProcVerSync.setSelectSql(QStringLiteral("SELECT * FROM PROC_VER WHERE W_PROC_VER_ID=:W_PROC_VER_ID"));
    IBttProcVerSync.setParamInt(QStringLiteral("W_PROC_VER_ID"), Proc.WVerid);
    IBttProcVerSync.open();
    if (!textsFit(IBttProcVerSync, {{"W_VER", &Proc.WVernum}, {"W_NOTE", &Proc.WVernote}})) {
      IBttProcVerSync.close();
      return false;
    }
    // An existing version row with this W_PROC_VER_ID is updated; otherwise a new one is appended.
    if (!IBttProcVerSync.isEmpty())
      IBttProcVerSync.edit();
    else
      IBttProcVerSync.append();
    IBttProcVerSync.field(QStringLiteral("PROC_ID"))->setAsInteger(Proc.LProcID);
    IBttProcVerSync.field(QStringLiteral("W_PROC_VER_ID"))->setAsInteger(Proc.WVerid);
    IBttProcVerSync.field(QStringLiteral("W_VER"))->setAsString(Proc.WVernum);
    IBttProcVerSync.field(QStringLiteral("W_VER_DATA"))->setValue(FbValue::date(Proc.WVerdata));
    IBttProcVerSync.field(QStringLiteral("W_NOTE"))->setAsString(Proc.WVernote);
    IBttProcVerSync.post();
    // Read back after the post, so that for an appended row the caller gets the key the row was
    // stored with.
    Proc.LProcVerId = IBttProcVerSync.field(QStringLiteral("PROC_VER_ID"))->asInteger();
    ok = true;
  } catch (const std::exception&) {
    ok = false;
  }
  // Closing happens on success and failure alike; nothing is committed here, as SyncProc commits
  // or rolls back.
  try {
    if (IBttProcVerSync.isEditing()) IBttProcVerSync.cancel();
    IBttProcVerSync.close();
  } catch (const std::exception&) {
  }
  return ok;
}

// ------------------------------------------------------------ blob transfer

bool Tdm::SaveBlobToFile(const QString& AFileName, db::Field* AField) {
  if (!AField) return false;
  try {
    // False for a missing field, a failed write or any exception while reading the blob.
    return WriteFileBytes(AFileName, AField->asBytes());
  } catch (const std::exception&) {
    return false;
  }
}

bool Tdm::SaveFileToBlob(const QString& AFileName, db::Field* AField) {
  if (!AField || !QFileInfo(AFileName).isFile()) return false;
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  // The whole file is read into memory, and the field is changed only after the read has finished
  // without error.
  const QByteArray bytes = f.readAll();
  if (f.error() != QFileDevice::NoError) return false;
  AField->setAsBytes(bytes);
  return true;
}

// ------------------------------------------------------------ attachments

int Tdm::OpenProcVerAllegati(int AProcVerID, const QString& ATransNo) {
  try {
    IBqrProcVerAllegati.close();
    IBqrProcVerAllegati.setSelectSql(
        QStringLiteral("SELECT * FROM PROC_VER_ALLEGATI\n"
                       "WHERE PROC_VER_ID=:PROC_VER_ID AND TRANSACTION_NUM=:TRANSACTION_NUM\n"
                       "ORDER BY PROC_VER_ALLEGATO_ID"));
    IBqrProcVerAllegati.setParamInt(QStringLiteral("PROC_VER_ID"), AProcVerID);
    IBqrProcVerAllegati.setParamText(QStringLiteral("TRANSACTION_NUM"), ATransNo);
    IBqrProcVerAllegati.open();
    // 0 comes back both when there are no attachments and after an error, which alone shows a
    // warning.
    return IBqrProcVerAllegati.recordCount();
  } catch (const std::exception&) {
    ShowWarning(QStringLiteral("Errore durante la chiamata OpenProcVerAllegati."), QStringLiteral("Attenzione"));
    return 0;
  }
}

void Tdm::CloseProcVerAllegati() { IBqrProcVerAllegati.close(); }

bool Tdm::ShowSelectedAttach() {
  WaitCursor wait;
  if (!IBqrProcVerAllegati.isActive() || IBqrProcVerAllegati.isEmpty()) return false;
  // The name comes from the package: only its safe base name, inside the
  // work folder, is used. The copy is written afresh every time, so a stale
  // or planted file is never the one opened.
  const QString name = SafeFileName(IBqrProcVerAllegati.field(QStringLiteral("NOME_FILE"))->asString());
  if (AppSettings.Dir.TempDir.isEmpty()) return false;
  const QString path = PathInside(AppSettings.Dir.TempDir, name);
  if (path.isEmpty()) return false;
  if (!WriteFileBytes(path, IBqrProcVerAllegati.field(QStringLiteral("DATA_FILE"))->asBytes(), true)) {
    ShowWarning(QStringLiteral("Impossibile scrivere il file %1.").arg(QDir::toNativeSeparators(path)),
                QStringLiteral("Attenzione"));
    return false;
  }
  // A true result from ShowWindowProgramByFileName ends here with false, and the desktop is not
  // asked to open the file.
  if (ShowWindowProgramByFileName(path)) return false;
  return DesktopOpen::OpenFile(path);
}

void Tdm::DwlSelectedAttach() {
  if (!IBqrProcVerAllegati.isActive() || IBqrProcVerAllegati.isEmpty()) return;
  const QString proposed = SafeFileName(IBqrProcVerAllegati.field(QStringLiteral("NOME_FILE"))->asString());
  // An empty target, from a cancelled dialog or a missing chooser, ends the download without a
  // message. The chosen path is written as it is, without the temporary-folder check used above.
  const QString target = SaveFileChooser ? SaveFileChooser(proposed) : QString();
  if (target.isEmpty()) return;
  if (!WriteFileBytes(target, IBqrProcVerAllegati.field(QStringLiteral("DATA_FILE"))->asBytes())) {
    ShowWarning(QStringLiteral("Impossibile salvare il file %1.").arg(QDir::toNativeSeparators(target)),
                QStringLiteral("Attenzione"));
    return;
  }
  if (ShowMessageYesNo(QStringLiteral("Aprire il file?"), QStringLiteral("Informazioni")))
    DesktopOpen::OpenFile(target);
}

// ------------------------------------------------------------ other services

bool Tdm::UserAuthOffLine(const QString& AUserName, const QString& APasswd) {
  TUser& u = AppSettings.User;
  // With no stored user name or password the attempt fails and Logged keeps its value; otherwise
  // Logged takes the result, so a wrong attempt also logs out a user who was logged in.
  if (u.Username.isEmpty() || u.Password.isEmpty()) return false;
  u.Logged = AUserName == u.Username && APasswd == u.Password;
  return u.Logged;
}

bool Tdm::IsMyProc(const QString& ACodice) {
  if (!mmMieiProcList.isActive()) return false;
  // A linear scan with an exact, case-sensitive comparison; the column is looked up again for
  // every row.
  for (int row = 0; row < mmMieiProcList.recordCount(); ++row)
    if (mmMieiProcList.valueAt(row, mmMieiProcList.field(QStringLiteral("codice"))).s == ACodice) return true;
  return false;
}

void Tdm::SetApplStyle(int Style) {
  // The look is the platform's; the chosen style is kept and stored.
  AppSettings.AppStyle = Style;
}
