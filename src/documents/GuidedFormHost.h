#pragma once
// What the instance player needs of the guided form, without widgets: the
// player builds one host per document (or per trigger-field questionnaire),
// feeds it definitions and sections, lets it render and evaluate its IF
// blocks, shows it modally and collects the values through the two value
// events. The guided form dialog implements it; tests use a scripted host.
//
// Calling order for a document:
//   CreateFormDoc; SetOnLoadFormFieldValue; SetOnSaveFormFieldValue;
//   LoadFieldDefsFromXMLFile; RenderControls(ShowAllIterFields, steps, 0);
//   LoadExprFromXMLFile (same file); doTreeExpr; RefreshControls;
//   ShowModal; on 1 or 8 SaveFormFieldControlValueToFieldValueList(true).
// For the questionnaire:
//   CreateFormQuestionnaire; the two events; AddFieldDef and AddSection per
//   trigger field; RenderControls(false, steps, queries); ShowModal when a
//   field was rendered; on 1 SaveFormFieldControlValueToFieldValueList(true).
//
// Modal results: 1 the last section passed its checks ("Continua",
// DocStatus dsComplete); 8 the user left with "Esci" keeping the data;
// 2 the user left without keeping it.
#include <QDomElement>
#include <QString>
#include <functional>
#include <memory>

#include "documents/uDocConst.h"
#include "platform/Variant.h"

class TDocField;
class TConfManager;
class TVarRegistry;

// The player as the guided form sees it: IF conditions read the
// instance-wide registry, and a click in a check list is acted on only
// while EditMode is set.
class GuidedFormPlayer {
 public:
  virtual ~GuidedFormPlayer() = default;
  virtual TVarRegistry* GetGlobalRegistry() const = 0;
  virtual bool GetEditMode() const = 0;
};

// One rendered field, as the save event hands it to the player.
class GuidedFormField {
 public:
  virtual ~GuidedFormField() = default;
  // The field's definition (never null).
  virtual TDocField* DocField() const = 0;
  // False when the field is disabled in the form (its IF blocks hide it).
  virtual bool GetEnable() const = 0;
  // Writes a table's or check list's content into ANode, a `FieldValue`
  // element whose FieldType and FieldName the caller has already set.
  virtual void GetValue(QDomElement& ANode) const = 0;
};

// Asked once per candidate field while the form renders. ADone arrives
// false; the handler sets it with the value in AFieldValue, and sets
// AOwnerID to the iteration owning the stored value (0 when none).
using TOnLoadFormFieldValue = std::function<void(TDocField* ADocField, const QString& AFieldName,
                                                 Variant& AFieldValue, int& AOwnerID, bool& ADone)>;
// Fired once per rendered field, in rendering order, when the values are
// collected with the event flag set. Tables and check lists pass false as
// value: the handler builds the value from the field.
using TOnSaveFormFieldValue =
    std::function<void(GuidedFormField* AFormDocField, const QString& AFieldName, Variant& AFieldValue)>;

class GuidedFormHost {
 public:
  virtual ~GuidedFormHost() = default;

  // ---- creation (exactly one of the two, first)
  // A document form. APlayer and AConfVar may be null; ADebugMode is false
  // for the player; AIterID is the iteration whose document is edited.
  virtual void CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager* AConfVar,
                             GuidedFormPlayer* APlayer, bool ADebugMode, int AIterID) = 0;
  // The trigger-field questionnaire: no entity data, no player, owner 0.
  virtual void CreateFormQuestionnaire(const QString& ATitle) = 0;

  // ---- value events
  virtual void SetOnLoadFormFieldValue(TOnLoadFormFieldValue AHandler) = 0;
  virtual void SetOnSaveFormFieldValue(TOnSaveFormFieldValue AHandler) = 0;

  // ---- definitions and sections
  // Appends a definition that stays owned by the caller (not twice the
  // same object).
  virtual void AddFieldDef(TDocField* ADocField) = 0;
  // Appends the trimmed section name unless empty or already there
  // (compared without regard to case).
  virtual void AddSection(const QString& ASectionName) = 0;
  virtual int SectionCount() const = 0;
  // Reads the document definition file. A missing file or a root other
  // than `Doc` loads nothing and is no error. False when the file could not
  // be read or parsed (not well formed, refused, unreadable): the caller
  // treats the document as failed.
  virtual bool LoadFieldDefsFromXMLFile(const QString& AFileName) = 0;

  // ---- rendering and IF blocks
  // Builds the pages and the rendered fields. False when the form could
  // not be built.
  virtual bool RenderControls(bool AShowAllIterFields, int APlayStepCount, int APlayQueryCount) = 0;
  // Records the variables of the IF conditions of the same file.
  virtual void LoadExprFromXMLFile(const QString& AFileName) = 0;
  virtual void doTreeExpr() = 0;
  virtual void RefreshControls() = 0;

  // ---- state
  virtual int FormFieldControlCount() const = 0;
  // Whether section ASectionIndex (from 0, in SectionList order) has at
  // least one enabled field; false for an index outside the list.
  virtual bool SectionHasFieldsEnabled(int ASectionIndex) const = 0;
  virtual TDocStatus DocStatus() const = 0;

  // ---- showing and collecting
  virtual int ShowModal() = 0;
  // Stores every rendered field's value in the form's value list and, with
  // AEnableEventSave, fires the save event for each.
  virtual void SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave) = 0;
};

// Makes a new, not yet created host; the player frees it after use.
using GuidedFormHostFactory = std::function<std::unique_ptr<GuidedFormHost>()>;
