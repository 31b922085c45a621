#include "documents/ui/uFormDocField.h"

#include <QEvent>

#include "documents/uDocField.h"

TFormDocField::TFormDocField(QObject* AOwner, TDocField* ADocField, const Variant& ADocFieldValue)
    : QObject(AOwner), FDocField(ADocField), FValue(ADocFieldValue) {}

TFormDocField::~TFormDocField() = default;

void TFormDocField::CreateControls(QWidget* AParent) { Q_UNUSED(AParent); }
Variant TFormDocField::GetValue(const QDomElement& ANode) { Q_UNUSED(ANode); return Variant::null(); }
bool TFormDocField::CheckData() { return true; }
void TFormDocField::SetEnable(bool AEnable) { FControlEnable = AEnable; }
void TFormDocField::SetExprEnable(bool AEnable) {
  FIFCondControlEnable = FIFCondControlEnable || AEnable;
  ++FIFCondControlCount;
}
void TFormDocField::ResetExprEnable() {
  FIFCondControlEnable = false;
  FIFCondControlCount = 0;
}
void TFormDocField::DrawFieldStatus() {}
void TFormDocField::UpdateValue() {}
QString TFormDocField::DataGrid_GetColProperty(const QString&, const QString&) const { return {}; }
void TFormDocField::SetControlFocused(bool) {}
void TFormDocField::PopupSelect() {}
void TFormDocField::NoteLinkActivated(const QString&) {}
QString TFormDocField::FieldName() const { return FDocField ? FDocField->FieldName() : QString(); }
TVoCheckList* TFormDocField::CheckList() const { return nullptr; }
TTableData* TFormDocField::TableData() const { return nullptr; }
void TFormDocField::SetTag(int ATag) { FTag = ATag; }
bool TFormDocField::eventFilter(QObject* AWatched, QEvent* AEvent) { return QObject::eventFilter(AWatched, AEvent); }
