#pragma once
// The named, typed values that users enter in the guided forms, kept in an
// in-memory table handed over by the registry's owner, with the iteration
// that owns each value, and their `Registry` XML:
//
//   <?xml version="1.0" encoding="ISO-8859-1"?>
//   <Registry>
//     <Field Name="IMPORTO" Type="NUM" Owner="7">MTIzNCw1</Field>
//   </Registry>
//
// The text of a Field is the Base64 form of the value text: numbers in the
// Italian form without grouping ("1234,5"), dates as dd/mm/yyyy, other
// types as stored.
//
// The table has the columns FIELD_NAME (text 64, the upper-case key),
// FIELD_TYPE (text 8), VAL_FLOAT (float), VAL_STR (memo), VAL_DATE (date or
// date-time), VAL_DT (date-time, unused), FLAGGED (integer) and OWNER_ID
// (integer). The registry neither creates nor frees it.
#include <QDomElement>
#include <QDomNode>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "platform/Variant.h"
#include "platform/db/MemTable.h"

struct TFieldsIst;  // one row of an instance's field catalogue (store/Datamodule.h)
struct TJvHookMemo;  // documents/uExprParser.h

class TVarRegistry : public QObject {
  Q_OBJECT

 public:
  // The longest variable name the table keeps.
  static constexpr int MaxNameLength = 64;

  // Asks an instance's field catalogue for a field: true, with the record
  // filled, when the catalogue has it. The owner connects it (the player
  // to the data module's catalogue); without one an import takes nothing.
  using TFieldInfoLookup =
      std::function<bool(int AIstanzaID, const QString& AFieldName, TFieldsIst& AFieldsIst)>;

  explicit TVarRegistry(QObject* AOwner = nullptr);
  ~TVarRegistry() override;

  db::MemTable* MemTable() const { return FMemTable; }
  void SetMemTable(db::MemTable* ATable) { FMemTable = ATable; }

  const TFieldInfoLookup& OnGetIstanzaFieldInfo() const { return FOnGetIstanzaFieldInfo; }
  void SetOnGetIstanzaFieldInfo(TFieldInfoLookup ALookup) { FOnGetIstanzaFieldInfo = std::move(ALookup); }

  // The value of a variable (name compared upper-cased): a Double for
  // "NUM" (0 when it has none), a Date for "DT" (the empty text when it has
  // none), the text for any other type; Null for an unknown name. AOwner
  // receives the owning iteration, 0 when none.
  Variant GetVar(const QString& AFieldName, int& AOwner) const;
  Variant GetVar(const QString& AFieldName) const;
  // The lookup of a name in expressions that read a node's registries: the
  // local one first, then the global one. True, with the value in AValue,
  // when either knows the upper-case name; a local registry that fails to
  // answer counts as not knowing it.
  // With AMemo (the memo of one name of a compiled expression) the answer
  // is kept there and given again, without a look-up, while neither table
  // has changed in any way (values, rows, fields, another table, a row
  // being edited) since. When the evaluator marked the memo Lend, a text
  // given from it borrows the memo's characters: it is for the evaluator's
  // very next step only, so a hook hands it over as it is and keeps no copy.
  static bool GetVarOf(const TVarRegistry& ALocal, const TVarRegistry& AGlobal, const QString& AUpperName,
                       Variant& AValue, TJvHookMemo* AMemo = nullptr);

  // Writes a variable. A new one takes the upper-cased name and type and
  // the owner; an existing one keeps its type, and passes to AOwnerID when
  // the new value is present and the current owner is 0 or higher than
  // AOwnerID. False, after a warning that tells why, when the value could
  // not be stored (no table, a name longer than 64 characters, a table
  // error); nothing is then changed.
  bool SetVar(int AOwnerID, const QString& AFieldName, const QString& AFieldType,
              const Variant& AFieldValue);

  // The Registry XML of every variable. The content stays as it is; the
  // XML of variables not written since the last save is not made again.
  void SaveToXML(QString& AXML) const;
  // The same XML as the bytes it is stored as (Windows-1252), made
  // straight into them: a large registry is never held as text as well.
  void SaveToXML(QByteArray& AXML) const;
  // Replaces the whole content by the variables of a Registry XML text
  // (empty when the text is empty or holds no Registry). False when the
  // text is not well-formed, holds no Registry, or a variable could not
  // be stored.
  bool LoadFromXML(const QString& AXML);
  // The Field lines of the Registry XML for the named variables only
  // (upper-case names; unknown ones are left out), in table order: what a
  // few writes changed, to be stored apart from the whole registry.
  QString FieldLinesToXML(const QSet<QString>& AUpperNames) const;
  // Like LoadFromXML, but the variables of the text are written over the
  // current content, in order and by the rules of SetVar, instead of
  // replacing it: the whole registry followed by later changes of some of
  // its variables reads as the registry after those changes.
  bool AddFromXML(const QString& AXML);
  // Adds a Registry element with every variable under ANodeParent (a node
  // of another document); every Owner is written as 0.
  void ExportToXML(const QDomNode& ANodeParent) const;
  // Merges the variables of a Registry element, each with owner 0, keeping
  // only those that the instance's field catalogue knows with the same
  // type. False when the node is missing or a variable could not be stored.
  bool ImportFromXMLNode(const QDomElement& ARegistryNode, int AIstanzaId);
  // One variable of a Registry XML read without a tree: name and type as
  // written, the value text already decoded.
  struct TXmlVar {
    QString Name;
    QString Type;
    QString Value;
  };
  // The same merge from variables already read; each value is moved into
  // the table, so a large one is never held twice.
  bool ImportVars(std::vector<TXmlVar>& AVars, int AIstanzaId);
  // Gives every variable owned by the pattern the replacement owner;
  // returns how many changed.
  int ReplaceOwner(int AOwnerID_pattern, int AOwnerID_replacement);

 private:
  bool tableReady() const;
  bool readXML(const QString& AXML, bool AReplace);
  // The row (from 1) of a variable, 0 when there is none. Names are found
  // through an index of the table, built again only when the table changed
  // behind the registry's back.
  int findRow(const QString& AUpperName) const;
  // GetVar for an upper-case name, writing the value into AValue (and the
  // owner into *AOwner when given); false for an unknown name (AValue
  // untouched).
  bool readVar(const QString& AUpperName, Variant& AValue, int* AOwner) const;
  // GetVarOf past its memo: looks the name up and keeps the answer in AMemo
  // (when given) if it may be given again.
  [[gnu::noinline]] static bool lookUpAndKeep(const TVarRegistry& ALocal, const TVarRegistry& AGlobal,
                                              const QString& AUpperName, Variant& AValue, TJvHookMemo* AMemo);

  db::MemTable* FMemTable = nullptr;
  mutable QHash<QString, int> FRowIndex;
  mutable const db::MemTable* FRowIndexTable = nullptr;
  mutable quint64 FRowIndexStamp = 0;
  // The columns a read takes, found again with the index: fields change
  // only while the table is closed, and opening it changes the table.
  struct ReadColumns {
    const db::Field* type = nullptr;
    const db::Field* owner = nullptr;
    const db::Field* valFloat = nullptr;
    const db::Field* valDate = nullptr;
    const db::Field* valStr = nullptr;
  };
  mutable ReadColumns FReadColumns;
  // The values node conditions asked for, as GetVar gives them (empty for
  // an unknown name), until the table changes: conditions ask the same few
  // names at every choice of a node.
  bool lookupValue(const QString& AUpperName, Variant& AValue) const;
  static constexpr int MaxKeptValues = 4096;
  mutable QHash<QString, Variant> FValues;
  mutable const db::MemTable* FValuesTable = nullptr;
  mutable quint64 FValuesStamp = 0;
  // The XML line of each row (null: to be made again), valid while the
  // table has not changed behind the registry's back. A line holds nothing
  // beyond ISO-8859-1 and is kept as those bytes.
  bool lineCacheInSync() const;
  // Brings the kept lines up to date, except those of large values, which
  // are listed (ascending) in AUncached; returns room enough for the text.
  qsizetype prepareLines(std::vector<size_t>& AUncached) const;
  // After the registry's own write of row recNo (from 1): that line is made
  // again at the next save, when the cache was in step before the write.
  void lineCacheWritten(bool wasInSync, int recNo) const;
  mutable std::vector<QByteArray> FLineCache;
  mutable const db::MemTable* FLineCacheTable = nullptr;
  mutable quint64 FLineCacheStamp = 0;
  // Texts of earlier saves, filled again once no one else holds them.
  mutable std::deque<QString> FXmlBuffers;
  TFieldInfoLookup FOnGetIstanzaFieldInfo;
};
