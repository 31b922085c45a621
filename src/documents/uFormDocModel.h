#pragma once
// The guided form without its widgets: the document definition (title,
// subtitle, fields, sections), the IF-block tree and its evaluation, the
// rule deciding which fields are rendered, the name look-up of the IF
// conditions, the walk through the sections with its checks, the report of
// problems and the collection of values.
//
// The dialog renders one field view per field to show and hands it here;
// everything the form decides is decided in this class, so that it runs
// without a display.
#include <QDomElement>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "documents/GuidedFormHost.h"
#include "documents/uDocConst.h"
#include "documents/uDocExpression.h"
#include "documents/uDocUtils.h"
#include "platform/Variant.h"

class TDocField;
struct TDocDefinitionXml;
class TConfManager;

// One rendered field as the form's logic sees it. The dialog wraps its
// field control in one of these; tests use plain objects.
class TFormFieldView : public GuidedFormField {
 public:
  // The current value, as the control holds it (null for bands, false for
  // tables and check lists).
  virtual Variant CurrentValue() const = 0;
  // What the input shows where it is no value yet (a date typed wrong, kept
  // as typed and taken as empty): the user's work all the same. Empty for
  // the other inputs.
  virtual QString PendingText() const { return QString(); }
  virtual void SetEnable(bool AEnable) = 0;
  // The field's own check; sets RequiredError and the definition's
  // FieldLastError.
  virtual bool CheckData() = 0;
  virtual bool RequiredError() const = 0;
  virtual void SetRequiredError(bool AValue) = 0;
  // While set, a failed check shows the caption in red.
  virtual void SetErrorCheckMode(bool AOn) = 0;
  // Whether the input is a check box, and its state.
  virtual bool HasCheckBox() const = 0;
  virtual bool IsChecked() const = 0;
  // Changes the box without running the form's handlers.
  virtual void SetCheckedQuiet(bool AChecked) = 0;
};

// The attachments window of the procedure version, as the form reaches it.
class TFormDocAttachments {
 public:
  virtual ~TFormDocAttachments() = default;
  virtual int AttachCount() = 0;
  virtual void ToggleAttach() = 0;
  virtual void CloseAttach() = 0;
};
// The attachments window the forms use (not owned); none by default.
TFormDocAttachments* FormDocAttachments();
void SetFormDocAttachments(TFormDocAttachments* AAttachments);

// One entry of the value list.
struct TDocFieldValue {
  QString FieldName;
  Variant FieldValue;
};

// One node of the IF tree: its record and its child nodes.
struct TIFTreeNode {
  TIFNodeInfo Info;
  std::vector<std::unique_ptr<TIFTreeNode>> Children;
};

// One section: a page and a step of the form.
struct TSectionInfo {
  QString Name;
  int FieldCount = 0;
};

// What a line of the report leads to.
struct TNodeWarnInfo {
  QString FieldName;
  int SectionIndex = -1;
  int FieldIndex = -1;  // position among the rendered fields
};

// One root of the report with its lines (rich text, package text escaped).
struct TReportRoot {
  QString Html;
  std::vector<std::pair<QString, TNodeWarnInfo>> Lines;
};

// What a click on "Continua" led to.
enum class TNextOutcome { Moved, Completed, Problems };

class TFormDocModel : public QObject {
 public:
  explicit TFormDocModel(QObject* AOwner = nullptr);
  ~TFormDocModel() override;

  // ---- set-up
  TConfManager* ConfVar = nullptr;
  GuidedFormPlayer* Player = nullptr;
  int OwnerIterID = 0;
  bool QuestionnaireMode = false;
  bool DebugMode = false;
  TOnLoadFormFieldValue OnLoadFormFieldValue;
  TOnSaveFormFieldValue OnSaveFormFieldValue;
  // The entity datum of a name: true with the value when there is one.
  // Installed from ConfVar by SetConfVar (none in the questionnaire).
  std::function<bool(const QString& AName, Variant& AValue)> ConfLookup;
  void SetConfVar(TConfManager* AConfVar);

  // ---- definition
  // Reads the document definition file. A missing file or a root other
  // than `Doc` loads nothing and is no error. False, with LoadError(), when
  // the file cannot be read or parsed, or its IF blocks cannot.
  bool LoadFieldDefsFromXMLFile(const QString& AFileName);
  const QString& LoadError() const { return FLoadError; }
  const QString& PackageFileName() const { return FPackageFileName; }
  const QString& DocTitle() const { return FDocTitle; }
  const QString& DocSubTitle() const { return FDocSubTitle; }
  const QString& DocFileName() const { return FDocFileName; }
  int DocID() const { return FDocID; }
  void AddFieldDef(TDocField* ADocField);
  void AddSection(const QString& ASectionName);
  const std::vector<TDocField*>& FieldDefsList() const { return FFieldDefsList; }
  const std::vector<TSectionInfo>& SectionList() const { return FSectionList; }
  const std::vector<std::unique_ptr<TIFTreeNode>>& IfTree() const { return FIfTree; }

  // ---- rendering
  // Starts rendering: no rendered field yet; a document that names no
  // section gets one unnamed section.
  void BeginRender();
  // The definitions rendering considers, in order (document fields with a
  // name, not calculated, not entity data).
  bool IsCandidate(TDocField* ADocField);
  // Whether a field whose stored value is owned by iteration AOwner is
  // shown in the form of iteration AIterID.
  static bool OwnerRuleShows(int AOwner, int AIterID, bool AShowAllIterFields, int APlayStepCount,
                             int APlayQueryCount);
  // Asks the load event for the field's value and decides whether it is
  // rendered; when it is, AInitial receives its initial value.
  bool PrepareField(TDocField* ADocField, bool AShowAllIterFields, int APlayStepCount, int APlayQueryCount,
                    Variant& AInitial);
  // The section a field goes to (its trimmed name, else the first one);
  // counts the field there.
  int PlaceField(const QString& ASectionName);
  // Appends a rendered field (not owned) in section ASectionIndex and runs
  // its check once. Its number (tag) is the position returned.
  int AddRenderedField(TFormFieldView* AView, int ASectionIndex);
  // Removes the sections that received no field; returns the removed
  // indexes, each as it was at the moment of its removal.
  std::vector<int> RemoveEmptySections();

  // ---- IF blocks
  // Records the names the IF conditions of the file read.
  void LoadExprFromXMLFile(const QString& AFileName);
  void doTreeExpr();
  void RefreshControls();
  void ResetIFCondControls();
  // Reset, evaluate, refresh.
  void RerunIF();
  // Whether a change of the field named so must re-run the IF blocks.
  bool IsExprVar(const QString& AFieldName) const;
  const QStringList& VarOfExpList() const { return FVarOfExpList; }
  TDocExpression* ExprEval() const { return FExprEval; }

  // ---- values and look-ups
  int FormFieldControlCount() const { return int(FFields.size()); }
  TFormFieldView* FindFormFieldControlByTag(int ATag) const;
  // The last rendered field of exactly that name.
  TFormFieldView* FindFormFieldByName(const QString& AFieldName) const;
  int FindFormFieldIndexByName(const QString& AFieldName) const;
  // The current value of the first rendered field of exactly that name.
  Variant FormFieldByName(const QString& AFieldName) const;
  int FieldSectionIndex(int AFieldIndex) const;
  int FieldValueIndexOf(const QString& AFieldName) const;
  Variant FieldValueOf(const QString& AFieldName) const;
  void AddFieldValue(const QString& AFieldName, const Variant& AValue);
  const std::vector<TDocFieldValue>& FieldValueList() const { return FFieldValueList; }
  void SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave);

  // ---- sections and steps
  int WizardPageCurr() const { return FWizardPageCurr; }
  int SectionCount() const { return int(FSectionList.size()); }
  bool IsLastSection() const { return FWizardPageCurr >= SectionCount() - 1; }
  // "Passo k/n" and the section's name.
  QString StepCaption(int AIndex) const;
  QString StepDescription(int AIndex) const;
  // Whether a section needs input: any of its fields is enabled.
  bool SectionHasFieldsEnabled(int ASectionIndex) const;
  // The text that tells that section AStepIndex needs no input.
  QString SectionEmptyMessage(int AStepIndex) const;
  void ShowMessageSectionEmpty(int AStepIndex) const;
  // Called whenever the current section changes (the dialog shows its page).
  std::function<void(int ASectionIndex)> OnSectionChanged;
  void WizardInit();
  // Makes a section current without walking (a line of the report).
  void GoToSection(int AIndex);
  void WizardNext();
  void WizardPrev();
  // At show: when the first section needs no input, moves on; true when
  // step 0 must then be reported as skipped (once the form is on screen).
  bool ShowSkipsFirstSection();

  // ---- checks and report
  bool CheckFieldData(int AFieldIndex);
  bool CheckGroupData(int AFieldIndex);
  // The check-box group rule after a click: the other boxes of the group
  // are unchecked. Returns the fields that were changed.
  std::vector<int> ProcessFieldGroup(int AFieldIndex);
  // Checks the fields of one section; lines go under ARoot when given.
  int CheckSectionData(TReportRoot* ARoot, int ASectionIndex, int& ARequiredErrors, int& AWarnings);
  // "Continua": checks the current section (every section on the last
  // one), fills the report and completes or moves forward.
  TNextOutcome NextClicked();
  const std::vector<TReportRoot>& Report() const { return FReport; }
  static QString ReportLineHtml(const QString& AFieldLabel, const QString& AError);
  static QString GroupErrorText();
  // Remembers the values the user is shown before touching anything.
  void RememberShownValues();
  // Whether leaving now would store anything other than what was shown: a
  // field the user can see holds another value (one typed and then typed
  // back holds the same). Fields hidden by IF blocks store nothing and do
  // not count. True when nothing was remembered.
  bool ValuesChanged() const;
  // "Esci": 8 keep the data, 2 leave it, 0 stay. Without changes there is
  // nothing to keep: 2 without a question.
  int ExitClicked();
  // The whole-form check of debug mode; true when nothing was flagged.
  bool CheckAll(int& ARequiredErrors);

  TDocStatus DocStatus() const { return FDocStatus; }
  void SetDocStatus(TDocStatus AStatus) { FDocStatus = AStatus; }

  // The identifier hook of the IF conditions.
  void ExprGetValue(const QString& Identifier, Variant& Value, TJvInterpreterArgs& Args, bool& Done);

 private:
  struct FieldEntry {
    TFormFieldView* View = nullptr;
    int SectionIndex = 0;
    bool IFEnable = false;
    int IFCount = 0;
  };
  void ClearIfTree();
  bool BuildIfTree(const QDomElement& AParent, std::vector<std::unique_ptr<TIFTreeNode>>& AInto, int ADepth);
  void EvalTreeNode(const TIFTreeNode& ANode, bool AEnclosing);
  void RecordExprVars(const QDomElement& AParent, int ADepth);
  void AddExprVar(const QString& AName);
  // Reads the definition file (with the field definitions when asked); a
  // missing file reads as an empty one. False, with FLoadError, when it
  // cannot be read or is not well-formed.
  bool ReadDefinition(const QString& AFileName, bool AWithFields, TDocDefinitionXml& ADef);
  void ChangeSection(int AIndex);
  void CheckListGetValue(const QString& ACheckListName, int AIndex, bool& ADone, Variant& AValue);

  QString FPackageFileName;
  QString FLoadError;
  QString FDocTitle;
  QString FDocSubTitle;
  QString FDocFileName;
  int FDocID = 0;
  std::vector<TDocField*> FFieldDefsList;
  std::vector<TSectionInfo> FSectionList;
  std::vector<std::unique_ptr<TIFTreeNode>> FIfTree;
  QStringList FVarOfExpList;
  QSet<QString> FVarOfExpSet;
  TDocExpression* FExprEval = nullptr;
  bool FExprModeXML = false;
  std::vector<FieldEntry> FFields;
  QHash<QString, int> FFirstByName;
  QHash<QString, int> FLastByName;
  QHash<QString, std::vector<int>> FGroups;  // upper-cased group -> check-box fields
  std::vector<TDocFieldValue> FFieldValueList;
  QHash<QString, int> FValueIndex;  // upper-cased name -> position
  int FWizardPageCurr = 0;
  TDocStatus FDocStatus = dsDraft;
  std::vector<TReportRoot> FReport;
  // One per rendered field, as RememberShownValues found them.
  std::vector<QString> FShownValues;
  bool FShownValuesKept = false;
  QString ValueText(const FieldEntry& AField) const;
};
