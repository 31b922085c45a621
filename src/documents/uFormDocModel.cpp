/*
 * Holds one form document: it reads the field definitions and the IF-block tree from a package's
 * XML, keeps the rendered field views with indexes by name and group, and drives a wizard over the
 * sections. The conditions are evaluated by a TDocExpression whose hook resolves names through
 * ExprGetValue: first the form's fields, then configuration, then the player's global registry. A
 * render runs BeginRender, then PrepareField, PlaceField and AddRenderedField for each field, then
 * RemoveEmptySections. Values move between the views and FFieldValueList, which
 * SaveFormFieldControlValueToFieldValueList fills and PrepareField reads. IsExprVar tells which
 * names the conditions read, so that a change to one of them can be followed by RerunIF.
 */
#include "documents/uFormDocModel.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include "documents/uDocField.h"
#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/MessageBox.h"
#include "platform/XmlValues.h"
#include "store/ConfManager.h"

namespace {

// Set by SetFormDocAttachments; this file only stores the pointer and returns it.
TFormDocAttachments* gAttachments = nullptr;

const QString kCaptionInfo = QStringLiteral("Informazioni");

// Used by ExprGetValue: an empty value counts as absent, so the next source is asked.
bool isNoValue(const Variant& v) { return v.isNull() || v.isEmpty(); }

// A condition's result as a truth value: numbers are true when not 0, and
// anything that converts to no truth value is false.
bool truthOf(const Variant& v) {
  bool ok = false;
  const bool b = v.toBool(&ok);
  return ok && b;
}

// A null, empty or unconvertible value gives a null string.
QString textOf(const Variant& v) {
  if (v.isNull() || v.isEmpty()) return QString();
  bool ok = false;
  QString s = v.toString(&ok);
  return ok ? s : QString();
}

}  // namespace

TFormDocAttachments* FormDocAttachments() { return gAttachments; }
void SetFormDocAttachments(TFormDocAttachments* AAttachments) { gAttachments = AAttachments; }

// Both hooks capture this: the evaluator calls back into the model for every name it does not know
// and for every check-list item.
TFormDocModel::TFormDocModel(QObject* AOwner) : QObject(AOwner) {
  FExprEval = new TDocExpression(this, true);
  FExprEval->Interpreter()->OnGetValue = [this](TJvInterpreterExpression*, const QString& Identifier,
                                                Variant& Value, TJvInterpreterArgs& Args, bool& Done) {
    ExprGetValue(Identifier, Value, Args, Done);
  };
  FExprEval->OnGetChekcListItemValue = [this](TDocExpression*, const QString& CheckListName, int Index,
                                              bool& Done, QString&, Variant& Value) {
    CheckListGetValue(CheckListName, Index, Done, Value);
  };
}

TFormDocModel::~TFormDocModel() = default;

// The lookup captures the manager's pointer itself, so assigning ConfVar elsewhere leaves
// ConfLookup unchanged until SetConfVar runs again.
void TFormDocModel::SetConfVar(TConfManager* AConfVar) {
  ConfVar = AConfVar;
  if (AConfVar)
    ConfLookup = [AConfVar](const QString& AName, Variant& AValue) { return AConfVar->IsConfVar(AName, AValue); };
  else
    ConfLookup = nullptr;
}

// ---------------------------------------------------------------------------
// definition

bool TFormDocModel::ReadDefinition(const QString& AFileName, bool AWithFields, TDocDefinitionXml& ADef) {
  // ADef is reset first, so a failure never leaves data from an earlier definition. A missing file
  // is not an error: the call returns true with the reset definition.
  ADef = TDocDefinitionXml();
  if (!QFileInfo(AFileName).isFile()) return true;
  QFile f(AFileName);
  if (!f.open(QIODevice::ReadOnly)) {
    FLoadError = QStringLiteral("Impossibile leggere il file di definizione del documento \"%1\".")
                     .arg(QFileInfo(AFileName).fileName());
    return false;
  }
  // One streaming pass: a definition may hold fields with very many choices
  // or columns, which a tree of the whole file would multiply.
  static const QStringList texts = {QStringLiteral("DocTitolo"), QStringLiteral("DocSubTitolo"),
                                    QStringLiteral("DocFileName"), QStringLiteral("DocID"),
                                    QStringLiteral("FieldsIfCond")};
  QString why;
  // Only these five texts are kept; AWithFields decides whether the field definitions are parsed
  // as well.
  if (!ReadDocDefinitionXml(f, texts, AWithFields, ADef, &why)) {
    FLoadError = QStringLiteral("Il file di definizione del documento non è valido: %1").arg(why);
    return false;
  }
  return true;
}

bool TFormDocModel::LoadFieldDefsFromXMLFile(const QString& AFileName) {
  // The state is cleared up front, so a failed load leaves no sections. FLoadError holds a reason
  // only when the call returns false.
  FPackageFileName = AFileName;
  FLoadError.clear();
  FSectionList.clear();

  TDocDefinitionXml def;
  if (!ReadDefinition(AFileName, true, def)) return false;
  // A file that is not a document definition loads nothing but still succeeds.
  if (!def.IsDoc) return true;
  const auto text = [&](const char* name) { return def.Texts.constFind(QLatin1String(name)); };

  if (auto e = text("DocTitolo"); e != def.Texts.constEnd()) FDocTitle = *e;
  if (auto e = text("DocSubTitolo"); e != def.Texts.constEnd()) FDocSubTitle = DecodeString(*e);
  if (auto e = text("DocFileName"); e != def.Texts.constEnd()) FDocFileName = *e;
  if (auto e = text("DocID"); e != def.Texts.constEnd()) {
    bool ok = false;
    // The number is read in base 10 and checked, so a DocID that is not a number keeps the
    // previous FDocID.
    const int id = e->toInt(&ok, 10);
    if (ok) FDocID = id;
  }

  if (def.HasFields) {
    for (std::unique_ptr<TDocField>& f : def.Fields) {
      // Ownership passes from the definition's unique_ptr to this object, which becomes the
      // field's QObject parent.
      TDocField* d = f.release();
      d->setParent(this);
      AddFieldDef(d);
      // Sections are listed in the order their first field appears; if no field names a section,
      // the title names the only one.
      AddSection(d->FieldSection());
    }
    if (FSectionList.empty()) AddSection(FDocTitle);
  }

  ClearIfTree();
  if (auto cond = text("FieldsIfCond"); cond != def.Texts.constEnd()) {
    QDomDocument ifDoc;
    QString why;
    if (!ParseXmlText(DecodeString(*cond), ifDoc, &why)) {
      FLoadError = QStringLiteral("Le condizioni del documento non sono valide: %1").arg(why);
      return false;
    }
    const QDomElement ifRoot = ifDoc.documentElement();
    if (ifRoot.tagName() != QLatin1String("IFBLOCKS")) {
      FLoadError = QStringLiteral("Le condizioni del documento non sono valide: manca l'elemento IFBLOCKS.");
      return false;
    }
    BuildIfTree(ifRoot, FIfTree, 0);
  }
  return true;
}

void TFormDocModel::ClearIfTree() { FIfTree.clear(); }

bool TFormDocModel::BuildIfTree(const QDomElement& AParent, std::vector<std::unique_ptr<TIFTreeNode>>& AInto,
                                int ADepth) {
  // Children nested deeper than XmlMaxDepth are not read.
  if (ADepth > XmlMaxDepth) return false;
  for (QDomElement n = AParent.firstChildElement(); !n.isNull(); n = n.nextSiblingElement()) {
    auto node = std::make_unique<TIFTreeNode>();
    node->Info.type_node = n.attribute(QStringLiteral("NodeType"));
    node->Info.FieldName = n.attribute(QStringLiteral("Name"));
    node->Info.Expr = DecodeString(n.attribute(QStringLiteral("Expression")));
    // Only E nodes keep an expression and children; every other node, such as the F nodes that
    // name fields, stays a leaf.
    if (node->Info.type_node != QLatin1String("E")) node->Info.Expr.clear();
    if (node->Info.type_node == QLatin1String("E")) BuildIfTree(n, node->Children, ADepth + 1);
    AInto.push_back(std::move(node));
  }
  return true;
}

// The check compares pointers, so a definition already listed is skipped, but two definitions with
// the same name both stay.
void TFormDocModel::AddFieldDef(TDocField* ADocField) {
  if (!ADocField) return;
  for (TDocField* d : FFieldDefsList)
    if (d == ADocField) return;
  FFieldDefsList.push_back(ADocField);
}

// Names are trimmed and compared ignoring case, so "Dati " and "dati" make one section; a blank
// name adds nothing.
void TFormDocModel::AddSection(const QString& ASectionName) {
  const QString name = ASectionName.trimmed();
  if (name.isEmpty()) return;
  for (const TSectionInfo& s : FSectionList)
    if (s.Name.compare(name, Qt::CaseInsensitive) == 0) return;
  FSectionList.push_back(TSectionInfo{name, 0});
}

// ---------------------------------------------------------------------------
// rendering

void TFormDocModel::BeginRender() {
  // Clears only the indexes and counts of the previous render; definitions, sections and stored
  // values stay.
  FFields.clear();
  FFirstByName.clear();
  FLastByName.clear();
  FGroups.clear();
  FWizardPageCurr = 0;
  for (TSectionInfo& s : FSectionList) s.FieldCount = 0;
  // A document that names no section, and has no title to name one after,
  // still shows its fields: on one unnamed page.
  if (FSectionList.empty()) FSectionList.push_back(TSectionInfo{QString(), 0});
}

bool TFormDocModel::IsCandidate(TDocField* ADocField) {
  if (!ADocField) return false;
  // Only document fields that have a name and are not calculated with "S" are candidates.
  if (ADocField->FieldKind() != fkDocField) return false;
  if (ADocField->FieldCalculate() == QLatin1String("S")) return false;
  if (ADocField->FieldName().isEmpty()) return false;
  // Entity data is never asked for in a form.
  if (ConfLookup) {
    Variant v;
    if (ConfLookup(ADocField->FieldName(), v)) return false;
  }
  return true;
}

bool TFormDocModel::OwnerRuleShows(int AOwner, int AIterID, bool AShowAllIterFields, int APlayStepCount,
                                   int APlayQueryCount) {
  // Example: owner 5 with iteration 0, no play steps and one query shows, because the iteration is
  // 0 or less; with iteration 3 it does not. An owner of 0 or less always shows.
  if (AShowAllIterFields || AOwner == AIterID || AOwner <= 0) return true;
  if (APlayStepCount <= 0 && APlayQueryCount <= 1) return AIterID <= 0;
  return false;
}

bool TFormDocModel::PrepareField(TDocField* ADocField, bool AShowAllIterFields, int APlayStepCount,
                                 int APlayQueryCount, Variant& AInitial) {
  const QString name = ADocField->FieldName();
  Variant value;
  int owner = 0;
  bool done = false;
  // The hook may supply a value (done) and the field's owner iteration. The owner rule runs before
  // the value is stored, so a field that is not shown adds nothing to the value list.
  if (OnLoadFormFieldValue) OnLoadFormFieldValue(ADocField, name, value, owner, done);
  if (!OwnerRuleShows(owner, OwnerIterID, AShowAllIterFields, APlayStepCount, APlayQueryCount)) return false;
  if (done) AddFieldValue(name, value);
  // The initial value is the stored value, else the definition's default XML text, else null.
  const int i = FieldValueIndexOf(name);
  if (i >= 0)
    AInitial = FFieldValueList[i].FieldValue;
  else if (!ADocField->DataSetDefaultXML().isEmpty())
    AInitial = Variant(ADocField->DataSetDefaultXML());
  else
    AInitial = Variant::null();
  // A check list reads its items from ValueAsString, so it must be set before CheckListGetValue is
  // asked.
  if (ADocField->IsCheckList()) ADocField->ValueAsString = textOf(AInitial);
  return true;
}

// An unknown or blank section name puts the field in the first section.
int TFormDocModel::PlaceField(const QString& ASectionName) {
  const QString name = ASectionName.trimmed();
  int index = 0;
  if (!name.isEmpty()) {
    for (int i = 0; i < int(FSectionList.size()); ++i)
      if (FSectionList[i].Name.compare(name, Qt::CaseInsensitive) == 0) {
        index = i;
        break;
      }
  }
  // Makes sure index 0 exists even when BeginRender has not added the unnamed page.
  if (FSectionList.empty()) FSectionList.push_back(TSectionInfo{QString(), 0});
  FSectionList[index].FieldCount++;
  return index;
}

int TFormDocModel::AddRenderedField(TFormFieldView* AView, int ASectionIndex) {
  const int index = int(FFields.size());
  // The field's position in FFields is its tag for FindFormFieldControlByTag.
  FFields.push_back(FieldEntry{AView, ASectionIndex, false, 0});
  const QString name = AView->DocField()->FieldName();
  // With duplicate names, the first view gives the value to expressions (FormFieldByName) and the
  // last view is what the name look-ups return.
  if (!FFirstByName.contains(name)) FFirstByName.insert(name, index);
  FLastByName.insert(name, index);
  const QString group = AView->DocField()->FieldGroup();
  // Groups are keyed upper-case and hold only views that have a check box.
  if (!group.isEmpty() && AView->HasCheckBox()) FGroups[group.toUpper()].push_back(index);
  // The new field is checked at once, so group and required marks hold from its first value.
  CheckFieldData(index);
  return index;
}

// Removes one empty section per pass and renumbers the section indexes of later fields. Each
// returned index counts in the list left by the earlier removals: sections A (empty), B and C
// (empty) give {0, 1}.
std::vector<int> TFormDocModel::RemoveEmptySections() {
  std::vector<int> removed;
  for (;;) {
    int empty = -1;
    for (int i = 0; i < int(FSectionList.size()); ++i)
      if (FSectionList[i].FieldCount == 0) {
        empty = i;
        break;
      }
    if (empty < 0) break;
    FSectionList.erase(FSectionList.begin() + empty);
    for (FieldEntry& f : FFields)
      if (f.SectionIndex > empty) --f.SectionIndex;
    removed.push_back(empty);
  }
  return removed;
}

// ---------------------------------------------------------------------------
// IF blocks

void TFormDocModel::AddExprVar(const QString& AName) {
  // Each name is kept once, upper-cased; the list keeps the order of first use.
  const QString name = AName.toUpper();
  if (name.isEmpty() || FVarOfExpSet.contains(name)) return;
  FVarOfExpSet.insert(name);
  FVarOfExpList.append(name);
}

bool TFormDocModel::IsExprVar(const QString& AFieldName) const { return FVarOfExpSet.contains(AFieldName.toUpper()); }

void TFormDocModel::LoadExprFromXMLFile(const QString& AFileName) {
  // Evaluates every condition once only to record, through ExprGetValue, the names it reads.
  // FLoadError is saved and restored, so this pass cannot replace a load's error.
  FExprModeXML = true;
  TDocDefinitionXml def;
  const QString keepError = FLoadError;
  const bool read = ReadDefinition(AFileName, false, def);
  FLoadError = keepError;
  // Missing or unreadable conditions simply record no variable.
  if (!read || !def.IsDoc) return;
  const auto cond = def.Texts.constFind(QStringLiteral("FieldsIfCond"));
  if (cond == def.Texts.constEnd()) return;
  QDomDocument ifDoc;
  if (!ParseXmlText(DecodeString(*cond), ifDoc)) return;
  const QDomElement ifRoot = ifDoc.documentElement();
  if (ifRoot.tagName() != QLatin1String("IFBLOCKS")) return;
  RecordExprVars(ifRoot, 0);
}

void TFormDocModel::RecordExprVars(const QDomElement& AParent, int ADepth) {
  if (ADepth > XmlMaxDepth) return;
  for (QDomElement n = AParent.firstChildElement(); !n.isNull(); n = n.nextSiblingElement()) {
    if (n.attribute(QStringLiteral("NodeType")) != QLatin1String("E")) continue;
    const QString expr = DecodeString(n.attribute(QStringLiteral("Expression")));
    Variant ignored;
    // The result is thrown away: only the names the hook sees matter. Children are visited even
    // when their parent is false, so every variable is recorded.
    FExprEval->Eval(expr, ignored);
    RecordExprVars(n, ADepth + 1);
  }
}

void TFormDocModel::doTreeExpr() {
  // Switches recording off, so later runs add no expression variables.
  FExprModeXML = false;
  for (const auto& node : FIfTree) EvalTreeNode(*node, true);
}

void TFormDocModel::EvalTreeNode(const TIFTreeNode& ANode, bool AEnclosing) {
  FExprModeXML = false;
  bool c = false;
  if (ANode.Info.type_node == QLatin1String("E")) {
    Variant result;
    // A failed evaluation counts as false and disables the block's fields.
    if (FExprEval->Eval(ANode.Info.Expr, result)) c = truthOf(result);
  }
  // A block takes effect only when every enclosing block is true, so a false parent disables every
  // field nested under it.
  const bool e = AEnclosing && c;
  for (const auto& child : ANode.Children) {
    if (child->Info.type_node != QLatin1String("F")) continue;
    const int i = FindFormFieldIndexByName(child->Info.FieldName);
    if (i < 0) continue;
    FieldEntry& f = FFields[i];
    // The view is switched at once, and IFEnable also accumulates: a field named in several blocks
    // ends up enabled when any one of them enabled it, which RefreshControls then applies.
    f.View->SetEnable(e);
    f.IFEnable = f.IFEnable || e;
    f.IFCount++;
  }
  for (const auto& child : ANode.Children)
    if (child->Info.type_node == QLatin1String("E")) EvalTreeNode(*child, e);
}

void TFormDocModel::RefreshControls() {
  for (FieldEntry& f : FFields) {
    // ftFieldTop fields stay enabled whatever the blocks say; fields that no block named keep
    // their current state.
    if (f.View->DocField()->FieldTag() & ftFieldTop)
      f.View->SetEnable(true);
    else if (f.IFCount > 0)
      f.View->SetEnable(f.IFEnable);
  }
}

void TFormDocModel::ResetIFCondControls() {
  for (FieldEntry& f : FFields) {
    f.IFEnable = false;
    f.IFCount = 0;
  }
}

// The order matters: the counts are reset before evaluation, and RefreshControls applies the
// accumulated result.
void TFormDocModel::RerunIF() {
  ResetIFCondControls();
  doTreeExpr();
  RefreshControls();
}

void TFormDocModel::ExprGetValue(const QString& Identifier, Variant& Value, TJvInterpreterArgs& Args, bool& Done) {
  // The name is looked up upper-cased. Each source is asked only when the one before gave null or
  // empty: form field, then configuration, then global registry.
  const QString name = Identifier.toUpper();
  Variant v = FormFieldByName(name);
  if (isNoValue(v)) {
    v = Variant::null();
    if (ConfLookup) {
      Variant conf;
      if (ConfLookup(name, conf)) v = conf;
    }
  }
  if (isNoValue(v) && Player) {
    if (TVarRegistry* reg = Player->GetGlobalRegistry()) v = reg->GetVar(name);
  }
  if (!isNoValue(v)) {
    Value = v;
    Done = true;
    // In recording mode, a name that resolved to a value becomes an expression variable.
    if (FExprModeXML) AddExprVar(name);
    return;
  }
  // Names with no value go to the built-in functions with their original spelling; a name still
  // unanswered is listed as undeclared.
  FuncGetValue(FExprEval, Identifier, Value, Args, Done);
  if (!Done) {
    FExprEval->VarsExprUndeclared().append(name);
    return;
  }
  // A click in that check list must re-run the blocks.
  if (name == QLatin1String("CHKLITEMVALUE") && Args.Count > 0) AddExprVar(textOf(Args.Values[0]));
}

// The item comes from the check list's ValueAsString markup. A name that is not found, or a field
// that is not a check list, leaves ADone false.
void TFormDocModel::CheckListGetValue(const QString& ACheckListName, int AIndex, bool& ADone, Variant& AValue) {
  ADone = false;
  TFormFieldView* view = FindFormFieldByName(ACheckListName.toUpper());
  if (!view || !view->DocField()->IsCheckList()) return;
  AValue = Variant(CheckListItemValueFromMarkup(view->DocField()->ValueAsString, AIndex));
  ADone = true;
}

// ---------------------------------------------------------------------------
// values and look-ups

TFormFieldView* TFormDocModel::FindFormFieldControlByTag(int ATag) const {
  // Tags are FFields indexes; a tag out of range gives nullptr.
  if (ATag < 0 || ATag >= int(FFields.size())) return nullptr;
  return FFields[ATag].View;
}

int TFormDocModel::FindFormFieldIndexByName(const QString& AFieldName) const {
  return FLastByName.value(AFieldName, -1);
}

TFormFieldView* TFormDocModel::FindFormFieldByName(const QString& AFieldName) const {
  const int i = FindFormFieldIndexByName(AFieldName);
  return i < 0 ? nullptr : FFields[i].View;
}

// Returns the current value of the first view with that name, or null when there is none.
Variant TFormDocModel::FormFieldByName(const QString& AFieldName) const {
  const int i = FFirstByName.value(AFieldName, -1);
  if (i < 0) return Variant::null();
  return FFields[i].View->CurrentValue();
}

int TFormDocModel::FieldSectionIndex(int AFieldIndex) const {
  if (AFieldIndex < 0 || AFieldIndex >= int(FFields.size())) return -1;
  return FFields[AFieldIndex].SectionIndex;
}

int TFormDocModel::FieldValueIndexOf(const QString& AFieldName) const {
  // Case is ignored because FValueIndex is keyed by the upper-cased name.
  return FValueIndex.value(AFieldName.toUpper(), -1);
}

Variant TFormDocModel::FieldValueOf(const QString& AFieldName) const {
  const int i = FieldValueIndexOf(AFieldName);
  return i < 0 ? Variant::null() : FFieldValueList[i].FieldValue;
}

void TFormDocModel::AddFieldValue(const QString& AFieldName, const Variant& AValue) {
  // An existing entry is overwritten in place and keeps its original spelling; a new one is
  // indexed under the upper-cased name.
  const int i = FieldValueIndexOf(AFieldName);
  if (i >= 0) {
    FFieldValueList[i].FieldValue = AValue;
    return;
  }
  FValueIndex.insert(AFieldName.toUpper(), int(FFieldValueList.size()));
  FFieldValueList.push_back(TDocFieldValue{AFieldName, AValue});
}

void TFormDocModel::SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave) {
  for (FieldEntry& f : FFields) {
    TDocField* def = f.View->DocField();
    // A table or a check list is written by the event's handler from the
    // field itself.
    Variant value = (def->IsTable() || def->IsCheckList()) ? Variant(false) : f.View->CurrentValue();
    AddFieldValue(def->FieldName(), value);
    // The same value also goes to OnSaveFormFieldValue, but only when AEnableEventSave is set.
    if (AEnableEventSave && OnSaveFormFieldValue) OnSaveFormFieldValue(f.View, def->FieldName(), value);
  }
}

// ---------------------------------------------------------------------------
// sections and steps

QString TFormDocModel::StepCaption(int AIndex) const {
  // Example: index 1 of 5 sections gives "Passo 2/5".
  return QStringLiteral("Passo %1/%2").arg(AIndex + 1).arg(SectionCount());
}

QString TFormDocModel::StepDescription(int AIndex) const {
  if (AIndex < 0 || AIndex >= SectionCount()) return QString();
  return FSectionList[AIndex].Name;
}

// True when any field of the section is enabled; an index out of range gives false.
bool TFormDocModel::SectionHasFieldsEnabled(int ASectionIndex) const {
  if (ASectionIndex < 0 || ASectionIndex >= SectionCount()) return false;
  for (const FieldEntry& f : FFields)
    if (f.SectionIndex == ASectionIndex && f.View->GetEnable()) return true;
  return false;
}

QString TFormDocModel::SectionEmptyMessage(int AStepIndex) const {
  return QStringLiteral("Le informazioni necessarie per la sezione \r\r\"") + StepCaption(AStepIndex) +
         QStringLiteral(" - ") + StepDescription(AStepIndex) +
         QStringLiteral("\"\r\rsono state già precedentemente fornite dall'utente, la invitiamo pertanto a "
                        "proseguire cliccando il tasto <OK>.");
}

void TFormDocModel::ShowMessageSectionEmpty(int AStepIndex) const {
  // A negative index is the wizard's "nothing skipped" and shows nothing.
  if (AStepIndex < 0 || AStepIndex >= SectionCount()) return;
  DocMessages::ShowInfo(SectionEmptyMessage(AStepIndex), kCaptionInfo);
}

void TFormDocModel::ChangeSection(int AIndex) {
  // The index is not bounds-checked here; GoToSection checks it before calling.
  FWizardPageCurr = AIndex;
  if (OnSectionChanged) OnSectionChanged(AIndex);
}

void TFormDocModel::WizardInit() { ChangeSection(0); }

void TFormDocModel::GoToSection(int AIndex) {
  if (AIndex >= 0 && AIndex < SectionCount()) ChangeSection(AIndex);
}

// Moves forward past sections that have no enabled field. A skipped section's notice appears after
// the next section is shown: from page 0, with section 1 empty and section 2 enabled, page 1 is
// shown, then page 2, then the notice for step 2. If the last section is empty too, the walk stops
// on it and its notice comes after the loop.
void TFormDocModel::WizardNext() {
  int skipped = -1;
  while (FWizardPageCurr < SectionCount() - 1) {
    ChangeSection(FWizardPageCurr + 1);
    ShowMessageSectionEmpty(skipped);
    if (SectionHasFieldsEnabled(FWizardPageCurr)) {
      skipped = -1;
      break;
    }
    skipped = FWizardPageCurr;
  }
  ShowMessageSectionEmpty(skipped);
}

// The same walk as WizardNext, going backwards.
void TFormDocModel::WizardPrev() {
  int skipped = -1;
  while (FWizardPageCurr > 0) {
    ChangeSection(FWizardPageCurr - 1);
    ShowMessageSectionEmpty(skipped);
    if (SectionHasFieldsEnabled(FWizardPageCurr)) {
      skipped = -1;
      break;
    }
    skipped = FWizardPageCurr;
  }
  ShowMessageSectionEmpty(skipped);
}

bool TFormDocModel::ShowSkipsFirstSection() {
  // Skips only when the first section has nothing to fill; with no sections nothing happens.
  if (SectionCount() < 1 || SectionHasFieldsEnabled(0)) return false;
  WizardNext();
  return true;
}

// ---------------------------------------------------------------------------
// checks and report

bool TFormDocModel::CheckFieldData(int AFieldIndex) {
  if (AFieldIndex < 0 || AFieldIndex >= int(FFields.size())) return true;
  TFormFieldView* view = FFields[AFieldIndex].View;
  // Members of a group are checked as a group; any other field checks itself.
  if (!view->DocField()->FieldGroup().isEmpty() && view->HasCheckBox()) return CheckGroupData(AFieldIndex);
  return view->CheckData();
}

QString TFormDocModel::GroupErrorText() { return QStringLiteral("Selezionare almeno una casella del gruppo"); }

bool TFormDocModel::CheckGroupData(int AFieldIndex) {
  TFormFieldView* given = FFields[AFieldIndex].View;
  const auto it = FGroups.constFind(given->DocField()->FieldGroup().toUpper());
  if (it == FGroups.constEnd()) return true;
  const std::vector<int>& members = *it;
  bool anyEnabled = false;
  bool anyChecked = false;
  for (int m : members) {
    anyEnabled = anyEnabled || FFields[m].View->GetEnable();
    anyChecked = anyChecked || FFields[m].View->IsChecked();
  }
  // A group that IF blocks have hidden entirely asks for nothing.
  const bool result = anyChecked || !anyEnabled;
  for (int m : members) {
    TFormFieldView* v = FFields[m].View;
    // Each required member is flagged when the group fails; members that are not required are
    // cleared.
    const bool flagged = !result && v->DocField()->Required();
    v->SetRequiredError(flagged);
    v->DocField()->SetFieldLastError(flagged ? GroupErrorText() : QString());
  }
  // When the group's last member is required, the given field takes the group's outcome too, even
  // if it is not required itself.
  if (!members.empty() && FFields[members.back()].View->DocField()->Required()) {
    given->SetRequiredError(!result);
    given->DocField()->SetFieldLastError(result ? QString() : GroupErrorText());
  }
  return result;
}

std::vector<int> TFormDocModel::ProcessFieldGroup(int AFieldIndex) {
  std::vector<int> changed;
  if (AFieldIndex < 0 || AFieldIndex >= int(FFields.size())) return changed;
  TFormFieldView* view = FFields[AFieldIndex].View;
  const QString group = view->DocField()->FieldGroup();
  // Checking a box makes it the only checked box of its group; unchecking one changes nothing.
  if (!view->HasCheckBox() || !view->IsChecked() || group.isEmpty()) return changed;
  const auto it = FGroups.constFind(group.toUpper());
  if (it == FGroups.constEnd()) return changed;
  for (int m : *it) {
    TFormFieldView* other = FFields[m].View;
    // FGroups matches group names ignoring case; this exact comparison keeps groups written
    // differently apart.
    if (other->DocField()->FieldGroup() != group) continue;
    if (other->DocField()->FieldName() == view->DocField()->FieldName()) continue;
    // Others are unchecked quietly, and their indexes are returned so the caller can refresh them.
    if (other->IsChecked()) {
      other->SetCheckedQuiet(false);
      changed.push_back(m);
    }
  }
  return changed;
}

QString TFormDocModel::ReportLineHtml(const QString& AFieldLabel, const QString& AError) {
  // The label and the error are escaped; the rest is fixed markup.
  return QStringLiteral("<img src=\"idx: 1\">&nbsp;<font color=\"clRed\"><b>[Segnalazione] ") +
         AFieldLabel.toHtmlEscaped() + QStringLiteral("</b>:</font> ") + AError.toHtmlEscaped();
}

int TFormDocModel::CheckSectionData(TReportRoot* ARoot, int ASectionIndex, int& ARequiredErrors, int& AWarnings) {
  ARequiredErrors = 0;
  AWarnings = 0;
  int flagged = 0;
  for (int i = 0; i < int(FFields.size()); ++i) {
    if (FFields[i].SectionIndex != ASectionIndex) continue;
    TFormFieldView* view = FFields[i].View;
    // Error check mode is switched on only around this one check.
    view->SetErrorCheckMode(true);
    CheckFieldData(i);
    view->SetErrorCheckMode(false);
    // Only required errors are counted and reported; each line records the field's name, section
    // and index.
    if (!view->RequiredError()) continue;
    ++ARequiredErrors;
    ++flagged;
    if (ARoot) {
      TDocField* def = view->DocField();
      ARoot->Lines.emplace_back(ReportLineHtml(def->FieldLabel(), def->FieldLastError()),
                                TNodeWarnInfo{def->FieldName(), ASectionIndex, i});
    }
  }
  return flagged;
}

TNextOutcome TFormDocModel::NextClicked() {
  FReport.clear();
  const int current = FWizardPageCurr;
  const bool last = IsLastSection();
  int errors = 0;
  // On the last section every section is checked; otherwise only the current one is.
  for (int s = 0; s < SectionCount(); ++s) {
    // Before completing, every section is checked: an IF block may have
    // enabled a required field in a section already passed.
    if (s != current && !last) continue;
    TReportRoot root;
    root.Html = (StepCaption(s) + QStringLiteral(": ") + StepDescription(s)).toHtmlEscaped();
    int req = 0;
    int warn = 0;
    CheckSectionData(&root, s, req, warn);
    errors += req;
    // The current section's heading always appears, even with no lines; any other section appears
    // only when it has problems.
    if (s == current || !root.Lines.empty()) FReport.push_back(std::move(root));
  }
  // Any required error keeps the wizard on the current page.
  if (errors > 0) return TNextOutcome::Problems;
  if (last) {
    FDocStatus = dsComplete;
    return TNextOutcome::Completed;
  }
  WizardNext();
  return TNextOutcome::Moved;
}

bool TFormDocModel::CheckAll(int& ARequiredErrors) {
  FReport.clear();
  ARequiredErrors = 0;
  // Unlike NextClicked, this always checks every section, and only sections with problems appear
  // in the report.
  for (int s = 0; s < SectionCount(); ++s) {
    TReportRoot root;
    root.Html = (StepCaption(s) + QStringLiteral(": ") + StepDescription(s)).toHtmlEscaped();
    int req = 0;
    int warn = 0;
    CheckSectionData(&root, s, req, warn);
    ARequiredErrors += req;
    if (!root.Lines.empty()) FReport.push_back(std::move(root));
  }
  return ARequiredErrors == 0;
}

QString TFormDocModel::ValueText(const FieldEntry& AField) const {
  TDocField* def = AField.View->DocField();
  if (def->IsTable() || def->IsCheckList()) {
    // Their value is the markup the player stores.
    QDomDocument doc;
    QDomElement node = doc.createElement(QStringLiteral("FieldValue"));
    doc.appendChild(node);
    AField.View->GetValue(node);
    return doc.toString(-1);
  }
  const Variant value = AField.View->CurrentValue();
  // The text combines type, value and pending text, so the same text with a different type counts
  // as a change.
  return QString::number(int(value.type())) + u':' + value.toString() + u'\n' + AField.View->PendingText();
}

// The snapshot is kept in FFields order, which ValuesChanged compares index by index.
void TFormDocModel::RememberShownValues() {
  FShownValues.clear();
  FShownValues.reserve(FFields.size());
  for (const FieldEntry& f : FFields) FShownValues.push_back(ValueText(f));
  FShownValuesKept = true;
}

bool TFormDocModel::ValuesChanged() const {
  // No snapshot, or a different number of fields, counts as changed; disabled fields are not
  // compared.
  if (!FShownValuesKept || FShownValues.size() != FFields.size()) return true;
  for (size_t i = 0; i < FFields.size(); ++i)
    if (FFields[i].View->GetEnable() && ValueText(FFields[i]) != FShownValues[i]) return true;
  return false;
}

int TFormDocModel::ExitClicked() {
  // Returns 2 in questionnaire mode or when nothing changed. Otherwise the answer decides: Yes
  // gives 8, No gives 2, anything else gives 0.
  if (QuestionnaireMode) return 2;
  // Leaving without a change is leaving without keeping: the stored
  // document stays exactly as it was, and a document already complete is
  // not turned back into a draft by a save nobody asked for.
  if (!ValuesChanged()) return 2;
  switch (DocMessages::ShowMessageYesNoCanc(QStringLiteral("Vuoi salvare le modifiche apportate?"), kCaptionInfo)) {
    case MsgButton::Yes:
      return 8;
    case MsgButton::No:
      return 2;
    default:
      return 0;
  }
}
