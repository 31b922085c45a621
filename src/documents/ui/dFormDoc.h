#pragma once
// The guided form: the modal window in which the user fills in one document
// of an instance, section by section, or answers the trigger-field
// questionnaire of the guided walk. What it decides lives in TFormDocModel;
// the dialog builds the pages, the step bar, the rendered fields and the
// report of problems, and passes the user's actions on.
//
// Widget names: "lbTitle", "lbSubTitle", "stepBar" (steps "step_<k>"),
// "pager" (pages "page_<k>"), "pnlReport" with the tree "tvReport",
// "pnlButtons" with "bNext", "bClose", "bPrev", "bPreview", "bCheck"; each
// field's panel, note, caption and input are "PNL_", "LBN_", "LB_" + its
// name and its bare name.
#include <QDialog>
#include <memory>
#include <vector>

#include "documents/GuidedFormHost.h"
#include "documents/uFormDocModel.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;
class QWidget;
class TFormDocField;

class TdlgFormDoc : public QDialog, public GuidedFormHost {
  Q_OBJECT

 public:
  explicit TdlgFormDoc(QWidget* AParent = nullptr);
  ~TdlgFormDoc() override;

  // ---- GuidedFormHost
  void CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager* AConfVar,
                     GuidedFormPlayer* APlayer, bool ADebugMode, int AIterID) override;
  void CreateFormQuestionnaire(const QString& ATitle) override;
  void SetOnLoadFormFieldValue(TOnLoadFormFieldValue AHandler) override;
  void SetOnSaveFormFieldValue(TOnSaveFormFieldValue AHandler) override;
  void AddFieldDef(TDocField* ADocField) override;
  void AddSection(const QString& ASectionName) override;
  int SectionCount() const override;
  bool LoadFieldDefsFromXMLFile(const QString& AFileName) override;
  bool RenderControls(bool AShowAllIterFields, int APlayStepCount, int APlayQueryCount) override;
  void LoadExprFromXMLFile(const QString& AFileName) override;
  void doTreeExpr() override;
  void RefreshControls() override;
  int FormFieldControlCount() const override;
  bool SectionHasFieldsEnabled(int ASectionIndex) const override;
  TDocStatus DocStatus() const override;
  int ShowModal() override;
  void SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave) override;

  // ---- more of the form
  TFormDocModel* Model() const { return FModel; }
  // The rendered field at position ATag, or nullptr.
  TFormDocField* FindFormFieldControlByTag(int ATag) const;
  // The last rendered field of exactly that name, or nullptr.
  TFormDocField* FindFormFieldByName(const QString& AFieldName) const;
  // The scrolling page of a section, or nullptr.
  QScrollArea* PageScroller(int ASectionIndex) const;
  // Where the current page shows on the screen, and the rectangles in
  // which its fields draw their captions, inputs and notes there (screen
  // coordinates, within the page): a window that floats over the form
  // keeps off them.
  QRect PageArea() const;
  QList<QRect> FieldAreas() const;
  bool QuestionnaireMode() const { return FModel->QuestionnaireMode; }
  bool DebugMode() const { return FModel->DebugMode; }
  int OwnerIterID() const { return FModel->OwnerIterID; }

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 public slots:
  // Escape and the window's close button act as "Esci".
  void reject() override;

 private:
  class FieldView;

  void BuildWindow();
  void SetupFormSize();
  void SetupAttachButton();
  void BuildSectionPage(int AIndex);
  void RebuildStepBar();
  void SectionChanged(int AIndex);
  void WizardButtonsEnable();
  void FillReportTree();
  void ShowReport(bool AShow);
  void NextClick();
  void PrevClick();
  void CloseClick();
  // Before "Esci" saves: false, with the warning shown and the keyboard in
  // it, when an enabled date field holds a text that is no date.
  bool ConfirmDatesBeforeSaving();
  // Shows page ASection (the report kept) and scrolls AInput, when given,
  // into sight.
  void ShowFieldPage(int ASection, QWidget* AInput);
  void PreviewClick();
  void CheckClick();
  void ReportItemClicked(QTreeWidgetItem* AItem);
  // Shows the first field the report flags and puts the keyboard in it.
  void GoToFirstProblem();
  void FieldEnter(int AIndex);
  void FieldExit(int AIndex);
  void FieldClick(int AIndex);
  void FieldChange(int AIndex);
  void FieldCheckListClick(int AIndex);
  // The rendered field whose input holds AWidget, or nullptr.
  TFormDocField* FieldOfWidget(QWidget* AWidget) const;

  TFormDocModel* FModel;
  std::vector<TFormDocField*> FFields;
  std::vector<std::unique_ptr<FieldView>> FViews;
  struct Page {
    QScrollArea* Scroller = nullptr;
    QVBoxLayout* Layout = nullptr;
  };
  std::vector<Page> FPages;

  QLabel* FTitle = nullptr;
  QLabel* FSubTitle = nullptr;
  QWidget* FStepBar = nullptr;
  std::vector<QLabel*> FSteps;
  QSplitter* FSplitter = nullptr;
  QStackedWidget* FPager = nullptr;
  QTabWidget* FReportPanel = nullptr;
  QTreeWidget* FReportTree = nullptr;
  QPushButton* FNext = nullptr;
  QPushButton* FClose = nullptr;
  QPushButton* FPrev = nullptr;
  QPushButton* FPreview = nullptr;
  QLabel* FPreviewBadge = nullptr;
  QPushButton* FCheck = nullptr;
  bool FShownOnce = false;
  bool FKeepReport = false;
};

// The two ways the player creates the form; the caller frees it.
TdlgFormDoc* CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager* AConfVar,
                           GuidedFormPlayer* APlayer, bool ADebugMode, int AIterID);
TdlgFormDoc* CreateFormQuestionnaire(const QString& ATitle);

// The factory the program hands the player: a new, not yet created form.
GuidedFormHostFactory FormDocHostFactory();
