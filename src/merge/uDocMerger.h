#pragma once
// The production of one document of an iteration. The player writes the
// node's definition file to the work folder; the merger loads the document's
// template (a ".txm" text-control document carried Base64 in the definition)
// into its text control, takes the value of every document field from the
// public body's data or the player's two registries, fills the template
// field by field, saves it as RTF and runs the RTF template engine over that
// file, with one report variable per field, into RTFOutStream.
//
// The merger needs no display: the merge form (merge/ui) only shows that
// work is under way while Merge runs.
#include <QBuffer>
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/Variant.h"
#include "textcontrol/TextControl.h"

class TDocField;
class TDocExpression;
class TVoPlayer;
class TVarRegistry;
class TConfManager;
class TRpRTF;
class TRpUDFList;
class QDomElement;

// True when the last run really produced a document; false from the start
// of every run until it has.
extern bool RTFMergeResult;

// Placeholders for values that are missing.
inline const QString FIELD_TEXT_EMPTY_VALUE = QStringLiteral("__________");
inline const QString FIELD_CB_EMPTY_VALUE = QStringLiteral("__________");
inline const QString FIELD_DATE_EMPTY_VALUE = QStringLiteral("__/__/____");
inline const QString FIELD_NUM_EMPTY_VALUE = QStringLiteral("0");

// Check marks: the Unicode ballot boxes, so that every reader shows them
// whatever fonts it has (a picture font such as Wingdings exists only on
// Windows). The font has both on Windows; elsewhere a reader takes them from
// any font that has them. Readers without Unicode show "[X]" and "[ ]".
inline const QString CHECK_MARK_TICKED = QStringLiteral("\u2611");
inline const QString CHECK_MARK_EMPTY = QStringLiteral("\u2610");
inline const QString CHECK_MARK_FONT = QStringLiteral("Segoe UI Symbol");

// The fields one document may hold before the merge gives up. Far above any
// real document: reaching it fails the merge instead of leaving fields
// unmerged.
inline constexpr int MAX_MERGE_FIELDS = 100000;

class TDocMerger : public QObject {
  Q_OBJECT

 public:
  explicit TDocMerger(QObject* AOwner = nullptr);
  ~TDocMerger() override;

  // Queues a definition file; the second name is kept and not used.
  void AddFiles(const QString& AFieldDefsFileName, const QString& FieldValueFileName);
  // Runs the queued documents. False (and RTFMergeResult false) when no
  // document was produced or a step failed; the caller shows the warning.
  bool Run();
  // Run, and on failure the warning "Errore durante l'elaborazione del
  // documento." (caption "Attenzione").
  bool Merge();

  // The merged RTF of the last run, from position 0.
  QBuffer RTFOutStream;
  TVoPlayer* ObjPlayer = nullptr;
  TConfManager* ObjConf = nullptr;
  // The registries read for the values; taken from ObjPlayer when not set.
  TVarRegistry* ObjGlobalRegistry = nullptr;
  TVarRegistry* ObjLocalRegistry = nullptr;
  // Fields one document may hold; reaching it fails the merge.
  int MaxFields = MAX_MERGE_FIELDS;

  const std::vector<TDocField*>& FieldDefs() const { return FFieldDefs; }
  const QStringList& MergedFileList() const { return FMergedFileList; }
  // Why the last run failed (for tests and logs; the user sees the warning).
  const QString& LastError() const { return FLastError; }
  // What the user is told after the warning of a failed run (the cause and
  // where, then the engine's text); empty when there is nothing to add.
  const QString& FailureCause() const { return FFailureCause; }

  // The two text controls: the template, and the scratch document in which
  // a table is built row by row.
  TTextControl TC;
  TTextControl TCShadow;

  // ---- steps of a run
  bool LoadDocTemplate(const QString& APackageFileName);
  bool LoadDocFieldValuesS();
  bool TC_LoadFile(const QString& AFileName);
  bool TC_SaveFile(const QString& AFileName);

  // ---- the field merge
  void MergeDocument();
  TDocField* FindFieldByName(const QString& AFieldName) const;
  QString CheckListItemValue(const TDocField* ACheckListField, int AIndex) const;
  Variant TblColSum(const TDocField* ATableField, const QString& AColFieldName) const;
  void FieldMergeAsText(const QString& AValue, bool ADisabled);
  void FieldMergeAsDate(const QString& AValue);
  void FieldMergeAsCheckBox(const QString& AValue);
  void FieldMergeAsComboBox(const TDocField* ADocField);
  void FieldMergeAsCalculate(const TDocField* ADocField);
  void FieldMergeAsTable(const TDocField* ADocField);
  void FieldMergeAsCheckList(const TDocField* ADocField);
  void FieldMergeIFBlock(const QString& ALabel);
  void BuildTableAtPos(const TDocField* ADocField);
  void BuildCheckListAtPos(const TDocField* ADocField);
  static bool IF_Tag(const QString& ALabel);
  // The IF field's text as an engine command: " OR " and " AND " outside
  // string literals become " || " and " && ", braces become backslashes.
  static QString IFBlockCommand(const QString& ALabel);
  void TCShadowTableCreated(int TableId, int& NewTableId);

 private:
  void DoMergeS();
  void ClearFieldDefs();
  void RemoveWorkFiles();
  // Replaces the current field by the text, black (and in the font, when
  // one is given).
  void ReplaceFieldText(const QString& AText, const QString& AFontName = QString());
  void SelectCurrentFieldBlack();
  QString FormatNumber(const QString& AFormat, long double AValue, bool& AOk) const;
  void FindTableByStartFieldCell(int& AStartRow);
  TVarRegistry* GlobalRegistry() const;
  TVarRegistry* LocalRegistry() const;

  QStringList FMergeFieldDefsList;
  QStringList FMergeFieldValuesList;
  QStringList FMergedFileList;
  QStringList FWorkFiles;
  QString FCurrentDocument;
  QString FTCCurrentFileName;
  std::vector<TDocField*> FFieldDefs;
  // Each case-folded field name and the first definition of that name: a
  // template names its fields by hand in any case, and a merge looks one up
  // per template field, so the look-up must not walk the list.
  QHash<QString, TDocField*> FFieldByName;
  int FTableID = -1;
  TDocExpression* FExprEval = nullptr;
  std::unique_ptr<TRpUDFList> FUDFList;
  std::unique_ptr<TRpRTF> RpRTF1;
  QString FLastError;
  QString FFailureCause;
};
