#pragma once
// The data module: the one database connection with its one transaction,
// every shared dataset and in-memory table, and the services that all parts
// of the program use (SQL helpers, storage of a procedure bought on the
// gateway, blob transfer, attachments, offline credential check, message
// boxes, colour theme).
//
// The program creates one instance and keeps it in the global dm; tests
// create their own on a folder of their own.
#include <QObject>
#include <QString>
#include <exception>
#include <functional>

#include "platform/DelphiFormat.h"
#include "platform/db/DbDataSet.h"
#include "platform/db/FbDatabase.h"
#include "platform/db/FbQuery.h"
#include "platform/db/MemTable.h"
#include "store/DbFileWatch.h"

class TVoPlayer;
class TConfManager;

// A procedure as the gateway describes it; LProcID and LProcVerId are the
// local PROC_ID and PROC_VER_ID, filled by the purchase.
struct TWProc {
  int WProcID = 0;
  QString WCodice;
  QString WTitolo;
  QString WPub;
  int WVerid = 0;
  QString WVernum;
  TDateTime WVerdata = 0;
  QString WVernote;
  int LProcID = 0;
  int LProcVerId = 0;
};

// One row of an instance's field catalogue (table FIELDS_IST).
struct TFieldsIst {
  int FieldsIstId = 0;
  int IstanzaId = 0;
  QString FieldName;
  QString FieldType;
  QString FieldProps;
  bool FromDoc = false;
  bool FromTrigger = false;
};

// The one transaction of the connection, as the units of work see it. It
// starts by itself with the first statement and ends its units of work with
// the retaining commit or rollback.
class TdmTransaction {
 public:
  explicit TdmTransaction(db::FbDatabase& database) : m_db(database) {}
  bool InTransaction() const { return m_db.inTransaction(); }
  void StartTransaction() { m_db.startTransaction(); }
  void CommitRetaining() { m_db.commitRetaining(); }
  void RollbackRetaining() { m_db.rollbackRetaining(); }
  void Commit() { m_db.commit(); }
  void Rollback() { m_db.rollback(); }
  db::FbDatabase& DefaultDatabase() const { return m_db; }

 private:
  db::FbDatabase& m_db;
};

class Tdm : public QObject {
  Q_OBJECT
 public:
  // Sets the work folder (workDir, or the one ResolveWorkDir chooses when
  // empty) and reads the settings file.
  explicit Tdm(const QString& workDir = QString(), QObject* parent = nullptr);
  // Writes the settings file.
  ~Tdm() override;

  // ---- connection and transaction
  db::FbDatabase Database;
  TdmTransaction Transaction{Database};
  // The database file: WorkDir + "Database/QORP.FDB".
  QString DatabaseFileName() const;
  // The file as it was opened, to notice that the one at the path is no
  // longer it (set by the opening, cleared by the closing).
  TDbFileIdentity OpenedFile;

  // ---- datasets
  db::DbDataSet IBttProc{Database};
  db::DbDataSet IBttProcVerSync{Database};
  db::DbDataSet IBttNodeSync{Database};
  db::DbDataSet IBqrLookupProcVer{Database};  // before IBttProcInstance: its lookups read it
  db::DbDataSet IBttProcInstance{Database};
  db::DbDataSet IBttInstanceIter{Database};
  db::DbDataSet IBttIstanceFields{Database};
  db::DbDataSet IBttIndice{Database};
  db::DbDataSet IBttConf{Database};
  db::DbDataSet IBttProcVerAllegatiSync{Database};
  db::DbDataSet IBqrProcVerAllegati{Database};
  db::DbDataSet IBqrNodeLookups{Database};
  db::DbDataSet IBqrProcFind{Database};
  db::FbQuery IBQ1{Database};
  db::FbQuery IBQ2{Database};

  // ---- in-memory tables
  db::MemTable mmGlobalVarReg;
  db::MemTable mmLocalVarReg;
  db::MemTable mmTransAviable;
  db::MemTable mmProcVerList;
  db::MemTable mmMieiProcList;

  // ---- objects of other units
  TVoPlayer* VoPlayer = nullptr;  // created and freed by the main window
  TConfManager* Conf = nullptr;   // the entity-data manager, created and freed here

  // ---- life cycle
  // TempDir := LocalTempDir(), created when missing.
  void PrepareDir();
  // WorkDir + "LocalTempDir/": the work folder's temporary area.
  QString LocalTempDir() const;

  // ---- database (opening with its messages: LocalDatabase.h)
  // True when the database lacks the row of the current schema version.
  bool CheckForDatabaseUpdate();
  // Fills AppSettings.DB from the last row of VERSIONI; returns the version
  // (0 when the table is empty).
  int GetDatabaseVersion();
  void OpenTables();
  void DatabaseClose();

  // ---- message boxes (questions default to the negative answer)
  void ShowInfo(const QString& Msg, const QString& Title);
  void ShowWarning(const QString& Msg, const QString& Title);
  bool ShowMessageYesNo(const QString& Msg, const QString& Title);
  bool ShowMessageWarnYesNo(const QString& Msg, const QString& Title);
  bool ShowMessageOkCanc(const QString& Msg, const QString& Title);
  // The message of work that the database (or anything else) refused:
  // AText, then what happened and where ("Disco pieno: " or "Errore del
  // database: " and the database file), then the engine's own text as
  // detail, a line each.
  QString FailureText(const QString& AText, const std::exception& AError) const;
  // Shows FailureText as a warning with the caption "Attenzione".
  void ShowFailure(const QString& AText, const std::exception& AError);

  // ---- SQL helpers (no commit; false or 0 when the statement fails)
  bool DeleteFieldsIst(int AIstanzaID);
  bool DeleteIter(int AIstanzaID);
  bool DeleteIterIst(int AIstanzaID);
  bool DeleteIterDetails(int AIterID);
  bool DeleteIterRecord(int AIterID);
  // Why the last of the delete helpers above that returned false failed
  // (null after one that succeeded), for the caller's message.
  std::exception_ptr LastScratchError() const { return m_lastScratchError; }
  int GetLastIter(int AIstanzaID);
  // Throws db::FbError when the statement fails.
  QString GetNodeInfoCompilazione(int ANodoID);
  bool GetIstanzaFieldInfo(int AIstanzaID, const QString& AFieldName, TFieldsIst& AFiledsIstRecPtr);

  // ---- procedure storage (the current row of IBttProc is the procedure)
  bool SyncProc(TWProc& Proc);
  bool SyncProcVer(TWProc& Proc);

  // ---- blob transfer
  // False when the file cannot be written.
  bool SaveBlobToFile(const QString& AFileName, db::Field* AField);
  // False (field untouched) when the file is missing or unreadable.
  bool SaveFileToBlob(const QString& AFileName, db::Field* AField);

  // ---- attachments of a procedure version (IBqrProcVerAllegati)
  int OpenProcVerAllegati(int AProcVerID, const QString& ATransNo);
  void CloseProcVerAllegati();
  // Writes the current attachment into the work folder and opens it with
  // the desktop's default program.
  bool ShowSelectedAttach();
  // Lets the user save the current attachment, then offers to open it.
  void DwlSelectedAttach();
  // Asks where to save a file (default: a save dialog with "Tutti i file");
  // empty when cancelled. Tests replace it.
  std::function<QString(const QString& proposedName)> SaveFileChooser;

  // ---- other services
  bool UserAuthOffLine(const QString& AUserName, const QString& APasswd);
  bool IsMyProc(const QString& ACodice);
  void SetApplStyle(int Style);

 private:
  void DataModuleCreate(const QString& workDir);
  void DataModuleDestroy();
  void defineDataSets();
  void defineMemTables();
  bool runScratch(db::FbQuery& q, const QString& sql, const QString& param, int value);
  std::exception_ptr m_lastScratchError;
};

// The message of work that the database ADatabaseFile (or anything else)
// refused; see Tdm::FailureText.
QString DatabaseFailureText(const QString& AText, const std::exception& AError, const QString& ADatabaseFile);

// The data module of the program (created by the program's start-up).
extern Tdm* dm;
