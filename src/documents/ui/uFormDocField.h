#pragma once
// One rendered field of the guided form: for one field definition a panel
// (its row on the page) with a rich-text note above, a caption and an input
// chosen by the field type; the initial value put into the input, the value
// read back, the field's own check, and showing or hiding when IF blocks
// enable or disable it.
//
// Widget names: the panel "PNL_" + field name, the note "LBN_" + field
// name, the caption "LB_" + field name, the input the bare field name.
//
// The form wires its handlers (enter, exit, click, change, check-list click)
// before CreateControls; they receive the input control as sender, whose
// "Tag" property (SetTag) numbers the field on the form.
#include <QDomElement>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "platform/Variant.h"
#include "platform/ui/KeyboardUse.h"

class QLabel;
class QWidget;
class QFrame;
class QPushButton;
class TDocField;
class TVoCheckList;
class TTableData;
class TTableFieldWidget;

enum TFieldMode { fmNormal = 0, fmErrorCheck = 1 };

using TNotifyEvent = std::function<void(QObject* Sender)>;

// Colours of the guided form's fields (RGB).
inline constexpr unsigned clFieldFocused = 0xFDEB9F;    // focused input
inline constexpr unsigned clFieldCaption = 0x800000;    // caption, also of required fields
inline constexpr unsigned clFieldCaptionError = 0xFF0000;
inline constexpr unsigned clFieldBand = 0xC8E2FC;       // band panel

class TFormDocField : public QObject {
  Q_OBJECT

 public:
  // Keeps the definition (not owned) and a copy of the value; no controls yet.
  TFormDocField(QObject* AOwner, TDocField* ADocField, const Variant& ADocFieldValue);
  ~TFormDocField() override;

  // Builds the note, the panel, the input with its initial value and the
  // caption. The panel gets AParent (the form places it on its page).
  void CreateControls(QWidget* AParent = nullptr);

  // The current value by type: texts, dates ("dd/mm/yyyy" or empty) and
  // times as text; "S"/"N" for a check box; the chosen key of a combo box
  // ("" when none) or of a pick list; a number as a Double (0 when empty).
  // A table or check list writes its rows or items into ANode when one is
  // given and returns false. Null for a band or an unsupported type.
  Variant GetValue(const QDomElement& ANode = QDomElement());

  // The field's own check; the message goes into the definition's
  // FieldLastError. A field without input, or disabled, passes.
  bool CheckData();

  void SetEnable(bool AEnable);
  bool GetEnable() const { return FControlEnable; }
  // Records the outcome of one IF block governing the field.
  void SetExprEnable(bool AEnable);
  void ResetExprEnable();
  // Caption red while RequiredError is set in error-check mode.
  void DrawFieldStatus();
  // Check list: refreshes the live copy of its value in the definition's
  // ValueAsString.
  void UpdateValue();
  // The state ("S", "N") of item AIndex (from 1) of a check list at its
  // last refresh (its ValueAsString); the empty text when there is none.
  static QString CheckListItemValue(const TDocField* ACheckListField, int AIndex);
  // Table: the display format of a column ("displayformat"); empty otherwise.
  QString DataGrid_GetColProperty(const QString& AColName, const QString& AProperty) const;
  // Background of the input for the focused or unfocused state.
  void SetControlFocused(bool AFocused);

  // Pick list: opens the list of choices and takes the user's choice.
  void PopupSelect();
  // A click on a link of the note.
  void NoteLinkActivated(const QString& ALink);

  // Check list: builds the items from a stored value; writes ITEMS into a
  // FieldValue element (returns false, as GetValue does).
  void LoadCheckListDataset(const QString& AValue);
  bool SaveCheckListDataSet(const QDomElement& ANode);
  // Table: loads the rows of a stored value; writes them into a FieldValue
  // element.
  void LoadTableDataset(const QString& AValue);
  bool SaveTableDataSet(const QDomElement& ANode);
  // Recomputes the panel's height from the note and the field's type.
  void UpdatePanelHeight();

  // ---- properties
  TDocField* DocField() const { return FDocField; }
  QString FieldName() const;
  const Variant& Value() const { return FValue; }
  QFrame* ControlPanel() const { return FControlPanel.data(); }
  QLabel* ControlLabelNote() const { return FControlLabelNote; }
  QLabel* ControlLabel() const { return FControlLabel; }
  QWidget* ControlInput() const { return FControlInput; }
  QPushButton* BtnPopup() const { return FBtnPopup; }
  TVoCheckList* CheckList() const { return FCheckList; }
  TTableData* TableData() const { return FTableData.get(); }
  TTableFieldWidget* TableWidget() const { return FTableWidget; }

  // Number of the field on its form (the input's "Tag" property).
  int Tag() const { return FTag; }
  void SetTag(int ATag);

  bool IFCondControlEnable() const { return FIFCondControlEnable; }
  void SetIFCondControlEnable(bool v) { FIFCondControlEnable = v; }
  int IFCondControlCount() const { return FIFCondControlCount; }
  void SetIFCondControlCount(int v) { FIFCondControlCount = v; }
  int SecionIndex() const { return FSecionIndex; }
  void SetSecionIndex(int v) { FSecionIndex = v; }
  bool RequiredError() const { return FRequiredError; }
  void SetRequiredError(bool v) { FRequiredError = v; }
  bool Warning() const { return FWarning; }
  void SetWarning(bool v) { FWarning = v; }
  TFieldMode FieldMode() const { return FFieldMode; }
  void SetFieldMode(TFieldMode v) { FFieldMode = v; }
  int HeightOffset() const { return FHeightOffset; }

  // Handlers the form wires in before CreateControls.
  TNotifyEvent OnEnterHandler;
  TNotifyEvent OnExitHandler;
  TNotifyEvent OnClickHandler;
  TNotifyEvent OnChangeHandler;
  TNotifyEvent OnClickCheckListHandler;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateNoteLabel();
  void CreatePanel(QWidget* AParent);
  void CreateInput();
  void CreateCaption();
  void ArrangeBand();
  void SetInitialValue();
  int CheckListPanelHeight(bool ANoteVisible) const;
  void WireInput(QWidget* AInput, bool AWithClick);
  void FireChange();
  QString InputText() const;

  TDocField* FDocField;
  Variant FValue;
  QPointer<QFrame> FControlPanel;
  LinkLabel* FControlLabelNote = nullptr;
  QLabel* FControlLabel = nullptr;
  QWidget* FControlInput = nullptr;
  QWidget* FInputRow = nullptr;
  QPushButton* FBtnPopup = nullptr;
  TTableFieldWidget* FTableWidget = nullptr;
  TVoCheckList* FCheckList = nullptr;
  std::unique_ptr<TTableData> FTableData;
  bool FUpdatingHeight = false;
  bool FControlEnable = true;
  bool FIFCondControlEnable = false;
  int FIFCondControlCount = 0;
  int FSecionIndex = 0;
  bool FRequiredError = false;
  bool FWarning = false;
  TFieldMode FFieldMode = fmNormal;
  int FHeightOffset = 28;
  int FTag = 0;
  int FNoteHeight = 0;
};
