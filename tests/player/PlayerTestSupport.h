/*
 * Gives player tests a procedure written straight into the test database, document definition XML
 * built from field specs, and a guided form driven by a script instead of a user. PlayerEnv points
 * the player's FormFactory at ScriptedFactory, so every form the player opens is a
 * ScriptedFormHost that shares one FormScript. The host loads definitions, renders fields by the
 * owner rule and, on ShowModal, copies a ShownForm snapshot into the script. It then takes the
 * next queued Answer and applies it to its fields, which it hands back through the player's save
 * callback. Tests queue answers before driving the player and assert on script.forms afterwards.
 */
#pragma once
// Test support for the instance player: procedure nodes written straight
// into the test database, small document definitions, and a scripted
// guided form that renders like the real one (owner rule included), answers
// ShowModal from a script and saves scripted values.
#include <QDomDocument>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "documents/GuidedFormHost.h"
#include "documents/uDocField.h"
#include "platform/XmlValues.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "store/StoreTestSupport.h"

namespace playertest {

// Every inserted node row and every create() use these three keys, so an instance always finds the
// nodes inserted by InsertNodes.
const QString kTrans = QStringLiteral("T-001");
constexpr int kProc = 1;
constexpr int kProcVer = 1;

// One field of a test document definition.
struct FieldSpec {
  // A spec made from a name alone is a text field with no section; an empty scopeLocal writes no
  // ScopeLocal element at all.
  FieldSpec(QString n, QString t = QStringLiteral("TXT"), QString sec = QString(), QString local = QString())
      : name(std::move(n)), type(std::move(t)), section(std::move(sec)), scopeLocal(std::move(local)) {}
  QString name;
  QString type;
  QString section;
  QString scopeLocal;  // "S": per-iteration
};

// Escapes only what element content needs: quotes are left alone, so the result belongs between
// tags, not inside an attribute value.
inline QString xmlEsc(QString s) {
  s.replace(u'&', QStringLiteral("&amp;"));
  s.replace(u'<', QStringLiteral("&lt;"));
  s.replace(u'>', QStringLiteral("&gt;"));
  return s;
}

inline QString fieldXml(const FieldSpec& f) {
  // The type goes into the attribute as it is, unescaped, and scopeLocal is likewise written raw
  // at the next step.
  QString x = QStringLiteral("<Field Type=\"%1\"><Name>%2</Name>").arg(f.type, xmlEsc(f.name));
  if (!f.section.isEmpty()) x += QStringLiteral("<Section>%1</Section>").arg(xmlEsc(f.section));
  if (!f.scopeLocal.isEmpty()) x += QStringLiteral("<ScopeLocal>%1</ScopeLocal>").arg(f.scopeLocal);
  return x + QStringLiteral("</Field>");
}

// A document definition file with its fields.
inline QByteArray DocXml(const QString& title, const std::vector<FieldSpec>& fields) {
  // The declaration says ISO-8859-1 and the text is encoded with toLatin1, so the bytes match what
  // they declare; names and titles should stay within Latin-1.
  QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Doc><DocTitolo>%1</DocTitolo><Fields>")
                  .arg(xmlEsc(title));
  for (const FieldSpec& f : fields) x += fieldXml(f);
  x += QStringLiteral("</Fields></Doc>");
  return x.toLatin1();
}

// The package's trigger fields.
inline QString TriggerFieldsXml(const std::vector<FieldSpec>& fields) {
  QString x = QStringLiteral("<TRIGGER_FIELDS>");
  for (const FieldSpec& f : fields) x += fieldXml(f);
  return x + QStringLiteral("</TRIGGER_FIELDS>");
}

// One node row of the test procedure.
struct NodeSpec {
  int id;
  int parent;
  QString title;
  QString trigger;
  QString skip;
  QByteArray xdoc;
};

// One prepared statement is reused for every row, and the commit comes only after all of them, so
// the player sees the whole tree at once.
inline void InsertNodes(Tdm& dm, const std::vector<NodeSpec>& nodes) {
  db::FbQuery q(dm.Database);
  q.setSql(QStringLiteral(
      "INSERT INTO NODI (NODO_ID, PARENT_ID, PROC_ID, PROC_VER_ID, W_TRANSACTION_NUM, W_TITOLO, W_TRIGGER, W_SKIP, "
      "W_XDOC) VALUES (:ID, :PARENT, :PROC, :VER, :TRANS, :TITLE, :TRIG, :SKIP, :XDOC)"));
  for (const NodeSpec& n : nodes) {
    q.setInt(QStringLiteral("ID"), n.id);
    q.setInt(QStringLiteral("PARENT"), n.parent);
    q.setInt(QStringLiteral("PROC"), kProc);
    q.setInt(QStringLiteral("VER"), kProcVer);
    q.setText(QStringLiteral("TRANS"), kTrans);
    q.setText(QStringLiteral("TITLE"), n.title);
    q.setText(QStringLiteral("TRIG"), n.trigger);
    q.setText(QStringLiteral("SKIP"), n.skip);
    // A default-constructed xdoc stores SQL NULL, while an empty but non-null QByteArray stores
    // zero bytes, so tests can tell "no document" from "empty document".
    if (n.xdoc.isNull())
      q.setNull(QStringLiteral("XDOC"));
    else
      q.setBytes(QStringLiteral("XDOC"), n.xdoc);
    q.execute();
  }
  dm.Transaction.CommitRetaining();
}

// Runs a statement on the data module's connection and commits it.
inline void Exec(Tdm& dm, const QString& sql) {
  db::FbQuery q(dm.Database);
  q.setSql(sql);
  q.execute();
  q.close();
  dm.Transaction.CommitRetaining();
}

// The first column of the first row of a select (null when none).
inline db::FbValue Scalar(Tdm& dm, const QString& sql) {
  db::FbQuery q(dm.Database);
  q.setSql(sql);
  q.open();
  // With no row the result is an explicit null rather than a read past the end of the cursor.
  db::FbValue v = q.eof() ? db::FbValue::null() : q.value(0);
  q.close();
  return v;
}

inline int ScalarInt(Tdm& dm, const QString& sql) {
  const db::FbValue v = Scalar(dm, sql);
  // No row, a null value and a stored 0 all give 0; the value is narrowed to int.
  return v.isNull() ? 0 : static_cast<int>(v.i);
}

// ------------------------------------------------------------- scripted form

// What one ShowModal answers.
struct Answer {
  // Result 1 and a complete status unless a test says otherwise; ShowModal returns 2 only when the
  // queue is empty.
  int result = 1;
  TDocStatus status = dsComplete;
  QMap<QString, Variant> values;  // by field name; others keep their loaded value
  QSet<QString> disabled;         // fields disabled in the form
  QMap<QString, QString> tableContent;  // inner markup written by a table's GetValue
};

// What a form looked like when it was shown (or would have been).
struct ShownForm {
  // A copy taken when the form is shown, so later changes in the host do not alter what tests
  // assert on.
  bool questionnaire = false;
  QString title;
  QString subTitle;
  int iterId = 0;
  QStringList fields;  // rendered, in order
  QMap<QString, Variant> loaded;
  QMap<QString, int> owners;
  bool editMode = false;
  bool definitionFileExisted = false;
  bool shown = false;
  int steps = 0;
  int queries = 0;
};

// Shared by reference by every host the factory creates, so it must outlive the player and all its
// forms.
struct FormScript {
  std::deque<Answer> answers;
  std::vector<ShownForm> forms;
  GuidedFormPlayer* player = nullptr;
  // Called when a document form is created (before its definition is
  // written), with the iteration id.
  std::function<void(int)> onCreateDoc;
  // Called when a form is about to be shown; may hang or end the process.
  std::function<void(const ShownForm&)> onShow;
  QStringList definitionFiles;

  // The pointers point into forms and are invalidated once another form is pushed, so read them
  // only after the player is done.
  std::vector<const ShownForm*> questionnaires() const {
    std::vector<const ShownForm*> r;
    for (const ShownForm& f : forms)
      if (f.questionnaire) r.push_back(&f);
    return r;
  }
  std::vector<const ShownForm*> documents() const {
    std::vector<const ShownForm*> r;
    for (const ShownForm& f : forms)
      if (!f.questionnaire) r.push_back(&f);
    return r;
  }
};

// Holds the value ShowModal assigns from the answer; enabled_ and content_ likewise come only from
// the answer.
class ScriptedField : public GuidedFormField {
 public:
  ScriptedField(TDocField* def, Variant value) : def_(def), value_(std::move(value)) {}
  TDocField* DocField() const override { return def_; }
  bool GetEnable() const override { return enabled_; }
  void GetValue(QDomElement& ANode) const override {
    if (content_.isEmpty()) return;
    QDomDocument part;
    // Wrapping in <R> lets the scripted content be several sibling nodes or plain text; each is
    // imported whole into the target document. A parse failure fails the test and returns with
    // nothing appended.
    ASSERT_TRUE(ParseXmlText(QStringLiteral("<R>") + content_ + QStringLiteral("</R>"), part));
    for (QDomNode n = part.documentElement().firstChild(); !n.isNull(); n = n.nextSibling())
      ANode.appendChild(ANode.ownerDocument().importNode(n, true));
  }

  TDocField* def_;
  Variant value_;
  bool enabled_ = true;
  QString content_;
};

class ScriptedFormHost : public GuidedFormHost {
 public:
  explicit ScriptedFormHost(FormScript& script) : script_(script) {}

  void CreateFormDoc(const QString& ATitle, const QString& ASubTitle, TConfManager*, GuidedFormPlayer* APlayer,
                     bool, int AIterID) override {
    shown_.title = ATitle;
    shown_.subTitle = ASubTitle;
    shown_.iterId = AIterID;
    player_ = APlayer;
    if (script_.onCreateDoc) script_.onCreateDoc(AIterID);
  }
  void CreateFormQuestionnaire(const QString& ATitle) override {
    shown_.questionnaire = true;
    shown_.title = ATitle;
  }
  void SetOnLoadFormFieldValue(TOnLoadFormFieldValue h) override { load_ = std::move(h); }
  void SetOnSaveFormFieldValue(TOnSaveFormFieldValue h) override { save_ = std::move(h); }
  // Duplicates are dropped by pointer identity, so the same definition added twice renders once.
  void AddFieldDef(TDocField* d) override {
    for (TDocField* x : defs_)
      if (x == d) return;
    defs_.push_back(d);
  }
  void AddSection(const QString& s) override {
    const QString t = s.trimmed();
    // Sections are trimmed and compared case-insensitively; blank names are ignored.
    if (!t.isEmpty() && !sections_.contains(t, Qt::CaseInsensitive)) sections_ << t;
  }
  int SectionCount() const override { return static_cast<int>(sections_.size()); }
  // A missing or unreadable file counts as success with no fields, as does a root other than Doc;
  // only unparsable bytes give false. Sections are cleared here but defs_ is not, so a second call
  // adds to the fields already known.
  bool LoadFieldDefsFromXMLFile(const QString& AFileName) override {
    script_.definitionFiles << AFileName;
    sections_.clear();
    QFile f(AFileName);
    shown_.definitionFileExisted = f.exists();
    if (!f.open(QIODevice::ReadOnly)) return true;
    QDomDocument doc;
    if (!ParseXmlBytes(f.readAll(), doc)) return false;
    const QDomElement root = doc.documentElement();
    if (root.tagName() != QLatin1String("Doc")) return true;
    const QDomElement fields = root.firstChildElement(QStringLiteral("Fields"));
    for (QDomElement e = fields.firstChildElement(QStringLiteral("Field")); !e.isNull();
         e = e.nextSiblingElement(QStringLiteral("Field"))) {
      owned_.push_back(std::make_unique<TDocField>(nullptr, QStringLiteral("DF"), QString(), QString()));
      owned_.back()->LoadFromXNode(e);
      AddFieldDef(owned_.back().get());
      AddSection(owned_.back()->FieldSection());
    }
    // When no field names a section, the document title becomes the single section.
    if (sections_.isEmpty()) AddSection(root.firstChildElement(QStringLiteral("DocTitolo")).text());
    return true;
  }
  bool RenderControls(bool AShowAll, int ASteps, int AQueries) override {
    shown_.steps = ASteps;
    shown_.queries = AQueries;
    fields_.clear();
    for (TDocField* d : defs_) {
      if (d->FieldName().isEmpty()) continue;
      Variant v;
      int owner = 0;
      bool done = false;
      if (load_) load_(d, d->FieldName(), v, owner, done);
      const int I = shown_.iterId;
      // Example: with iterId 3, steps 2 and no show-all, a field owned by iteration 5 is hidden,
      // and one owned by 3 or by 0 is shown. The last clause shows everything for a single query
      // with no steps outside any iteration.
      const bool show = AShowAll || owner == I || owner <= 0 || (ASteps <= 0 && AQueries <= 1 && I <= 0);
      if (!show) continue;
      // A value counts as loaded only when the load callback set done; otherwise the field starts
      // null.
      fields_.push_back(std::make_unique<ScriptedField>(d, done ? v : Variant::null()));
      shown_.fields << d->FieldName();
      shown_.loaded[d->FieldName()] = done ? v : Variant::null();
      shown_.owners[d->FieldName()] = owner;
    }
    return true;
  }
  void LoadExprFromXMLFile(const QString&) override {}
  void doTreeExpr() override {}
  void RefreshControls() override {}
  int FormFieldControlCount() const override { return static_cast<int>(fields_.size()); }
  // True for every valid section index as soon as any field was rendered, without checking which
  // section the fields belong to.
  bool SectionHasFieldsEnabled(int i) const override { return i >= 0 && i < SectionCount() && !fields_.empty(); }
  TDocStatus DocStatus() const override { return status_; }
  // The snapshot is recorded and onShow runs before the answer is taken, so both see the loaded
  // values, not the answered ones.
  int ShowModal() override {
    shown_.shown = true;
    shown_.editMode = player_ ? player_->GetEditMode() : false;
    script_.forms.push_back(shown_);
    if (script_.onShow) script_.onShow(shown_);
    EXPECT_FALSE(script_.answers.empty()) << "no scripted answer for " << shown_.title.toStdString();
    if (script_.answers.empty()) return 2;
    answer_ = script_.answers.front();
    script_.answers.pop_front();
    status_ = answer_.status;
    for (auto& f : fields_) {
      const QString n = f->def_->FieldName();
      if (answer_.values.contains(n)) f->value_ = answer_.values.value(n);
      if (answer_.disabled.contains(n)) f->enabled_ = false;
      if (answer_.tableContent.contains(n)) f->content_ = answer_.tableContent.value(n);
    }
    return answer_.result;
  }
  void SaveFormFieldControlValueToFieldValueList(bool AEnableEventSave) override {
    if (!AEnableEventSave || !save_) return;
    for (auto& f : fields_) {
      // Tables and check lists always save false as their value; their markup reaches the document
      // through GetValue and tableContent.
      Variant v = (f->def_->IsTable() || f->def_->IsCheckList()) ? Variant(false) : f->value_;
      save_(f.get(), f->def_->FieldName(), v);
    }
  }
  ~ScriptedFormHost() override {
    // Forms created but never shown are still recorded, so tests can check what the player built
    // and then skipped.
    if (!shown_.shown) script_.forms.push_back(shown_);  // kept for assertions
  }

 private:
  FormScript& script_;
  ShownForm shown_;
  GuidedFormPlayer* player_ = nullptr;
  TOnLoadFormFieldValue load_;
  TOnSaveFormFieldValue save_;
  std::vector<TDocField*> defs_;
  std::vector<std::unique_ptr<TDocField>> owned_;
  QStringList sections_;
  std::vector<std::unique_ptr<ScriptedField>> fields_;
  TDocStatus status_ = dsDraft;
  Answer answer_;
};

inline GuidedFormHostFactory ScriptedFactory(FormScript& script) {
  // The lambda captures the script by reference; each call makes a fresh host bound to it.
  return [&script]() -> std::unique_ptr<GuidedFormHost> { return std::make_unique<ScriptedFormHost>(script); };
}

// A test database with a player on it.
class PlayerEnv {
 public:
  // env is declared before player, so it is constructed first and env.dm() is valid in this
  // initializer; reordering the members would break that.
  PlayerEnv() : player(nullptr, &env.dm()) {
    player.FormFactory = ScriptedFactory(script);
    script.player = &player;
  }
  Tdm& dm() { return env.dm(); }

  // Creates an instance over the nodes already inserted.
  int create(const QString& triggerXml = QString(), const QString& subject = QStringLiteral("Pratica di prova")) {
    return player.InstanceCreate(kProc, kProcVer, kTrans, triggerXml, subject);
  }
  // Moves the instance dataset to an instance.
  bool selectInstance(int id) {
    // Returns whether the instance row was found; on success the dataset's current row is that
    // instance.
    return dm().IBttProcInstance.locate(QStringLiteral("ISTANZA_ID"), db::FbValue::int32(id));
  }

  storetest::StoreEnv env;
  FormScript script;
  TVoPlayer player;
};

}  // namespace playertest
