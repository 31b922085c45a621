#pragma once
// The instance player: the one object that knows how an instance of a
// procedure and its iterations (one document each) are kept in the local
// database, and that walks the user, document by document, down the
// procedure's tree of nodes.
//
// Record side: creation of an instance with its field catalogue, loading of
// an instance, the two variable registries (instance-wide and per
// iteration), iteration rows with their status and status hash, instance
// states, undo of the last document and deletion of an instance.
//
// Walk: at each step the children of the node of the last compiled document
// are looked at; their trigger and skip expressions (which see the two
// registries only) choose the next node, asking first in a questionnaire for
// any trigger field they use; an iteration is appended for the chosen node
// and its document is shown in the guided form; each kept step is one
// commit, a cancelled step is rolled back.
//
// Everything works on the data module's shared datasets and its one
// transaction; "commit" and "roll back" are the retaining forms.
#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "documents/GuidedFormHost.h"
#include "documents/uDocConst.h"
#include "platform/Variant.h"
#include "store/DbFileWatch.h"

class Tdm;
class TDocExpression;
class TDocField;
class TVarRegistry;
class TJvInterpreterExpression;
class TJvInterpreterArgs;
class QDomElement;
namespace db {
class FbQuery;
}

// The bytes of a BLOB as text, read in the Windows-1252 code page.
QString BlobToString(const QByteArray& ABytes);

class TVoPlayer : public QObject, public GuidedFormPlayer {
  Q_OBJECT

 public:
  // The player works on the given data module (the global dm when null);
  // its registries keep their values in the data module's two memory
  // tables.
  explicit TVoPlayer(QObject* AOwner = nullptr, Tdm* ADm = nullptr);
  ~TVoPlayer() override;

  // ---- injected services
  // Makes the guided form of a document or of the questionnaire. Without it
  // no form can be shown and a document step ends as an error.
  GuidedFormHostFactory FormFactory;
  // Raised when the walk completes the instance.
  std::function<void(TVoPlayer* Sender)> OnPlayFinished;
  // The progress window of long work (the catalogue of a large instance
  // being created): shown with a caption, moved to position Pos of Tot,
  // closed. Without them the work runs without one.
  std::function<void(const QString& ACaption)> OnProgressStart;
  std::function<void(int Pos, int Tot)> OnProgressStep;
  std::function<void()> OnProgressEnd;

  // Document production and freezing are done elsewhere: these hooks are
  // called by the operations of the same names when set (false otherwise).
  std::function<bool(TVoPlayer&)> OnIterRTFFreeze;
  std::function<void(TVoPlayer&)> OnIterRTFPreview;
  std::function<bool(TVoPlayer&)> OnIterRTFSysEditor;
  bool IterRTFFreeze();
  void IterRTFPreview();
  bool IterRTFSysEditor();

  // ---- properties
  TVarRegistry* GlobalRegistry() const { return FGlobalRegistry; }
  TVarRegistry* LocalRegistry() const { return FLocalRegistry; }
  bool CorruptedData() const { return FCorruptedData; }
  void SetCorruptedData(bool v) { FCorruptedData = v; }
  bool EditMode() const { return FEditMode; }
  void SetEditMode(bool v) { FEditMode = v; }
  bool ShowAllIterFields() const { return FShowAllIterFields; }
  void SetShowAllIterFields(bool v) { FShowAllIterFields = v; }
  int PlayStepCount() const { return FPlayStepCount; }
  void SetPlayStepCount(int v) { FPlayStepCount = v; }
  int PlayQueryCount() const { return FPlayQueryCount; }
  void SetPlayQueryCount(int v) { FPlayQueryCount = v; }

  int InstanceID() const { return FInstanceID; }
  int ProcID() const { return FProcID; }
  int ProcVerID() const { return FProcVerID; }
  int ActiveNode() const { return FActiveNode; }
  int ActiveIter() const { return FActiveIter; }
  const QString& TransNo() const { return FTransNo; }
  bool IterCompleted() const { return FIterCompleted; }
  const QStringList& FieldOfExpList() const { return FFieldOfExpList; }
  Tdm& DataModule() const { return *FDm; }

  // GuidedFormPlayer
  TVarRegistry* GetGlobalRegistry() const override { return FGlobalRegistry; }
  bool GetEditMode() const override { return FEditMode; }

  // ---- instances
  // Creates an instance with its field catalogue and commits; the new
  // ISTANZA_ID, 0 on failure (everything rolled back, no message). A node
  // whose document definition cannot be read adds no field; the instance
  // is still created and one warning names the documents concerned.
  int InstanceCreate(int ALProdID, int ALProdVerID, const QString& ATransNo, const QString& XMLTriggerFileds,
                     const QString& ASubject);
  // Asks, then deletes the current instance with its iterations and
  // catalogue in one commit. False when refused or failed (rolled back,
  // with a warning).
  bool InstanceDelete();
  // Loads the current instance into the player. False without one. With
  // RefreshIterTable the active iteration is the one the instance records
  // or, when a walk kept later ones and could not record its end, the last
  // of them.
  bool InstanceInitialize(bool RefreshIterTable);
  // Writes the global registry into the instance and commits.
  bool InstanceFinalize(bool RefreshIterTable);
  // Undoes the work not yet committed (rows being edited are cancelled, the
  // transaction rolled back, the instance's rows read again) and puts the
  // registries back to what the instance stores.
  void UndoPendingWork();
  bool InstanceIsFinished();
  bool InstanceIsComplete(int AInstanceID);
  bool InstanceSetStatus(const QString& AStatus);
  bool InstanceSetStatusBozza();
  bool InstanceSetStatusCompletato();
  bool InstanceSetStatusFreezen();
  // Marks a completed instance frozen when all its documents are; always
  // false (nothing is committed here).
  bool InstanceUpdateFreezeState();
  // Undoes the last compiled document of the current instance. When the
  // database refused it, RollBackFailure() gives why (null otherwise).
  bool InstanceRollBack(int& stCode);
  std::exception_ptr RollBackFailure() const { return FRollBackFailure; }
  bool InstanceRollBackEnabled();

  // ---- iterations
  // Appends an iteration in state "B" with its hash; its ITER_ID, -1 on
  // failure (nothing committed).
  int IterAppend(int ANodeID, const QString& ATitle);
  // The next ORD of the instance, 0 on a database error.
  int IterGetOrd();
  int IterLocate(int AIterID);
  bool IterIsEmpty();
  // The status of the current iteration; a status that does not match its
  // hash reads as frozen.
  TDocStatus IterGetStatus();
  bool IterSetStatus(TDocStatus AStatus);
  bool IterSetActiveIter(int Id);
  bool IterSetGlobal();
  bool IterSetLocal();
  bool IterClearGlobal();
  // Writes the whole global registry into the instance, which then no
  // longer needs the values that kept steps stored with their iterations.
  bool SaveGlobalRegistryData();
  // Loads the global registry as stored: the instance's registry and the
  // values that kept steps stored since with their iterations.
  bool LoadGlobalRegistryData();

  // ---- trigger-field definitions (the instance's catalogue)
  void LoadTriggerFieldDefsFromXML(const QString& AXML);
  void AddTriggerFieldDef(TDocField* ADocField);
  TDocField* FindTriggerFieldDef(const QString& AFieldName) const;
  int TriggerFieldDefCount() const { return static_cast<int>(FTriggerFieldDefList.size()); }

  // The status hash: MD5 of ITER_ID, status letter and salt, as 32
  // upper-case hexadecimal digits.
  QString EncodeMD5(const QString& value, int pid) const;

  // ---- the walk
  void InstancePlay();
  void InstanceEditNode();
  // NODO_ID of the chosen child of AParentID; 0 when none applies, -1 when
  // the questionnaire was not confirmed, -100 on an error.
  int NodeSelect(int AParentID, QString& NodeTitle);
  bool NodeEvalTrigger(const QString& ATriggerExpr);
  bool NodeEvalSkip(const QString& ASkipExpr);
  // Throws std::runtime_error when the value cannot be read as a truth
  // value.
  bool NodeEvalExpr(const QString& ANodeExpr);
  void doEnumTriggerFieldDefs(const QString& AExpr);
  void PutFieldTriggerDetected(const QString& AFieldName);
  int QForm(const QString& Title);
  TIterAction IterEdit();
  // Modal result of the document's form (1 when not shown); -1 when the
  // document could not be prepared (a warning has been shown).
  int IterWizardDocForm(const QString& Title, const QString& SubTitle, int IterID, int NodoID);
  void SetActive(int AIterID, int ANodeID);
  // Whether the current iteration is the instance's active one (as
  // InstanceInitialize finds it).
  bool IsLastNodeProduced();
  bool isNodeLeaf(int nodeId, int procId, int procVerId, const QString& transactionNo);

  // The evaluator's identifier hooks.
  void TriggerFieldEnum(TJvInterpreterExpression* Sender, const QString& Identifier, Variant& Value,
                        TJvInterpreterArgs& Args, bool& Done);
  void TriggerFieldGetValue(TJvInterpreterExpression* Sender, const QString& Identifier, Variant& Value,
                            TJvInterpreterArgs& Args, bool& Done);

  // The guided form's value events.
  void OnLoadFormFieldValue(TDocField* ADocField, const QString& AFieldName, Variant& AFieldValue,
                            int& AFieldOwnerID, bool& ADone);
  void OnSaveFormFieldValue(GuidedFormField* AFormDocField, const QString& AFieldName, Variant& AFieldValue);

  // The markup stored for a table or check-list value: a FieldValue element
  // with FieldType and FieldName (in that order) and the content the field
  // writes.
  static QString BuildFieldValueMarkup(GuidedFormField* AFormDocField, const QString& AFieldName);

 private:
  // The instance-wide values of the walk's steps. A kept step stores only
  // the values it changed, with its own iteration, so that its cost does not
  // grow with the instance; the whole registry goes into the instance when
  // the walk ends (and whenever it is saved on its own).
  // The instance registry and the values left with the recorded iteration
  // ARecordedIter and the later ones; false when any of them does not read.
  bool loadGlobalValues(const QString& AInstanceXml, int AInstanceID, int ARecordedIter);
  // The iteration's own registry; false when a stored one does not read.
  bool loadLocalValues(const QString& AIterXml);
  void storeStepValues(int AIterID);
  // Takes the instance values changed since as iteration AIterID's own;
  // false when the step has changed none.
  bool takeStepChanges(int AIterID);
  // The registry text AIterXml of iteration AIterID with the instance
  // values its step has changed so far.
  QString withStepValues(int AIterID, const QString& AIterXml);
  void clearStepValues();
  // Forgets, in memory only, which iterations hold instance values and
  // which values the step has changed.
  void forgetStepValues();
  // The current iteration's registry text for ALocalXml, keeping the
  // instance values that a kept step left with it and the instance's
  // registry does not hold yet.
  QString withCarriedValues(const QString& ALocalXml);
  // The active iteration the instance row holds.
  int recordedActiveIter();
  // Puts the last kept iteration (as active) into the instance row, with
  // the whole registry when asked or when steps left values with their
  // iterations; no commit.
  void recordWalk(bool AWithRegistry);
  // Records the walk in the instance, clears its mark and commits, when
  // there is anything to record or clear.
  void finishWalk();
  // Deletes the walk's mark, when it has one; no commit.
  void clearWalkMark();

  // Whether the file at the database's path is still the one the engine
  // writes into; when not, the walk is stopped here (with the message) and
  // nothing more goes into a file that took its place.
  bool databaseFileIsOurs();
  // The key of the next iteration appended.
  int nextIterKey();
  // Checks the file, then commits; false when the file is no longer ours.
  bool commitStep();
  // The file that was found replaced (its identity), so that it is told
  // once and nothing more is written for it.
  TDbFileIdentity FLostFile;

  void commitPending();
  void commit();
  void rollback();
  void rollbackStep();
  void clearTriggerFieldDefs();
  void instanceCreateFields(QStringList& AUnreadable);
  void attachFormEvents(GuidedFormHost& AForm);
  int currentIterID();
  void warnDocument(const QString& AText);
  // A statement of the player's own, prepared once and kept: the walk runs
  // the same few selects at every step.
  db::FbQuery& ownQuery(std::unique_ptr<db::FbQuery>& AQuery, const QString& ASql);

  std::unique_ptr<db::FbQuery> FChildrenQuery;
  std::unique_ptr<db::FbQuery> FOrdQuery;
  std::unique_ptr<db::FbQuery> FIterKeyQuery;
  // The iteration keys taken from the generator and not used yet.
  long long FIterKeyNext = 0;
  long long FIterKeyLast = -1;
  std::exception_ptr FRollBackFailure;
  std::unique_ptr<db::FbQuery> FXDocQuery;
  std::unique_ptr<db::FbQuery> FInfoQuery;
  std::unique_ptr<db::FbQuery> FStepValuesQuery;
  std::unique_ptr<db::FbQuery> FLastIterQuery;

  Tdm* FDm;
  QString FSalt;
  int FInstanceID = 0;
  int FProcID = 0;
  int FProcVerID = 0;
  int FActiveNode = 0;
  int FActiveIter = 0;
  QString FTransNo;
  bool FIterCompleted = false;
  TDocExpression* FTriggerExpValidator = nullptr;
  // name -> definition, first definition of a name wins; names upper-cased
  // in the index.
  std::vector<std::unique_ptr<TDocField>> FTriggerFieldDefList;
  QHash<QString, TDocField*> FTriggerFieldDefIndex;
  QStringList FFieldOfExpList;
  TVarRegistry* FGlobalRegistry = nullptr;
  TVarRegistry* FLocalRegistry = nullptr;
  bool FCorruptedData = false;
  // Whether the iteration's own registry last loaded read; the title of
  // the document whose own values made the instance read as damaged.
  bool FLocalRegistryRead = true;
  QString FUnreadDocument;
  // Whether the walk under way is marked in the database (see StepValues.h).
  bool FWalkMarked = false;
  bool FEditMode = false;
  bool FShowAllIterFields = false;
  int FPlayStepCount = 0;
  int FPlayQueryCount = 0;
  // Names written into the global registry since it was last stored.
  QSet<QString> FGlobalChanged;
  bool FWalking = false;  // inside InstancePlay's steps
  // The last iteration the walk has kept (committed): the instance's active
  // one, recorded in its row when the walk ends.
  int FKeptIter = 0;
  // The iteration that carries the values of the last kept step, and the
  // names of all the values it carries (a draft kept again adds to them).
  int FStepValuesIter = 0;
  QSet<QString> FStepValuesNames;
  // The iterations that carry values not yet in the instance's registry.
  QList<int> FStepValuesIters;
  // Why the last node choice failed (node and expression), shown under
  // "Errore!".
  QString FSelectErrorDetail;
};
