// The guided walk: node choice by trigger and skip expressions, the
// trigger-field questionnaire, documents kept, paused, cancelled or failed,
// and the values the forms give back.
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "documents/uVarRegistry.h"
#include "support/RegistryTable.h"

using namespace playertest;

namespace {

// Drives the player through guided walks over node trees written straight into the database, then
// checks what it shows and what it stores. Each test builds a PlayerEnv, inserts nodes, creates
// and selects an instance, and queues form answers in e.script.answers. It then calls InstancePlay
// or InstanceEditNode. Each shown form takes the next queued answer and is recorded in
// e.script.forms. Message boxes collect in e.env.boxes. The helpers read back ITER rows, ISTANZE
// columns and the values and owners kept in stored registry XML.
const QString kQuestionnaireTitle =
    QStringLiteral("Per proseguire con la procedura guidata, è necessario compilare i seguenti campi:");

// One ITER row as read by Iters: hash is STATUS_HASH, which the tests compare with EncodeMD5 of
// the status and the row's id, and vrData is the document's own registry XML.
struct IterRow {
  int id;
  int node;
  int ord;
  QString title;
  QString status;
  QString hash;
  QString vrData;
};

// Reads every ITER row in ITER_ID order; the tests take index 0 as the walk's first document and
// index 1 as the one produced after it.
std::vector<IterRow> Iters(Tdm& dm) {
  std::vector<IterRow> rows;
  db::FbQuery q(dm.Database);
  q.setSql(QStringLiteral("SELECT * FROM ITER ORDER BY ITER_ID"));
  q.open();
  while (!q.eof()) {
    // Columns are read by name, so the row keeps its shape whatever order SELECT * returns them
    // in.
    rows.push_back(IterRow{q.asInteger(QStringLiteral("ITER_ID")), q.asInteger(QStringLiteral("NODO_ID")),
                           q.asInteger(QStringLiteral("ORD")), q.asString(QStringLiteral("TITOLO")),
                           q.asString(QStringLiteral("STATUS")), q.asString(QStringLiteral("STATUS_HASH")),
                           q.asString(QStringLiteral("VR_DATA"))});
    q.next();
  }
  return rows;
}

// Pastes the column name and id into the SQL, so column must be a plain column name of ISTANZE;
// returns the text part of the scalar result.
QString InstanceText(Tdm& dm, int id, const char* column) {
  return Scalar(dm, QStringLiteral("SELECT %1 FROM ISTANZE WHERE ISTANZA_ID=%2").arg(QString::fromLatin1(column)).arg(id))
      .s;
}

// The instance's current iteration; the tests expect 0 while no document has been kept.
int InstanceIterId(Tdm& dm, int id) {
  return ScalarInt(dm, QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id));
}

// The value of a variable in a stored registry.
Variant StoredVar(Tdm& dm, const QString& xml, const QString& name, int* owner = nullptr) {
  // Loads the XML into a fresh registry backed by its own memory table, so nothing leaks between
  // calls; an unparsable XML fails the test but still returns whatever GetVar finds.
  TVarRegistry reg;
  const std::unique_ptr<db::MemTable> table = testsupport::RegistryTable();
  reg.SetMemTable(table.get());
  EXPECT_TRUE(reg.LoadFromXML(xml)) << xml.toStdString();
  int o = 0;
  // GetVar also fills o with the owner, which the tests compare with the ITER_ID of the document
  // that gave the value.
  Variant v = reg.GetVar(name, o);
  if (owner) *owner = o;
  (void)dm;
  return v;
}

// A confirmed form: result 1 with complete status, carrying the values the form gives back keyed
// by field name.
Answer Ok(QMap<QString, Variant> values = {}) {
  Answer a;
  a.result = 1;
  a.status = dsComplete;
  a.values = std::move(values);
  return a;
}

// A form closed as a draft: result 8 with draft status, so the document is kept with status B
// instead of C.
Answer CloseDraft(QMap<QString, Variant> values = {}) {
  Answer a;
  a.result = 8;
  a.status = dsDraft;
  a.values = std::move(values);
  return a;
}

// A cancelled form: result 2 with no values; the walk rolls back the document being worked on.
Answer Cancel() {
  Answer a;
  a.result = 2;
  a.status = dsDraft;
  return a;
}

// Root with two alternatives chosen by the trigger field TIPO, and a child
// under the second.
void TriggerTree(PlayerEnv& e) {
  // Each node is id, parent (0 at the top), title, trigger, skip and definition; 121 has no
  // trigger, so it applies whenever 120 was produced. A field with a second entry has that type,
  // as IMPORTO has NUM.
  InsertNodes(e.dm(), {
                          {110, 0, QStringLiteral("Istanza A"), QStringLiteral("TIPO = 'A'"), QString(),
                           DocXml(QStringLiteral("Istanza A"), {{QStringLiteral("NOME")}})},
                          {120, 0, QStringLiteral("Istanza B"), QStringLiteral("TIPO = 'B'"), QString(),
                           DocXml(QStringLiteral("Istanza B"), {{QStringLiteral("NOME")},
                                                                 {QStringLiteral("IMPORTO"), QStringLiteral("NUM")}})},
                          {121, 120, QStringLiteral("Verbale B"), QString(), QString(),
                           DocXml(QStringLiteral("Verbale B"), {{QStringLiteral("ESITO")}})},
                      });
}

// Creation and selection failures are non-fatal checks, so the test goes on and its later checks
// report what went wrong.
int CreateAndSelect(PlayerEnv& e, const QString& triggers = QString()) {
  const int id = e.create(triggers);
  EXPECT_GT(id, 0);
  EXPECT_TRUE(e.selectInstance(id));
  return id;
}

}  // namespace

// One full walk: the questionnaire gives TIPO = 'B', which picks 120 over 110, and 121 then
// follows as 120's only child.
TEST(PlayerWalk, TriggersAndQuestionnaireChooseTheDocumentsUntilTheInstanceIsComplete) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  int finished = 0;
  // Counts finished walks; one InstancePlay that reaches the end must call this exactly once, with
  // the player as sender.
  e.player.OnPlayFinished = [&](TVoPlayer* sender) {
    EXPECT_EQ(sender, &e.player);
    ++finished;
  };
  // The answers are taken in order: questionnaire, then Istanza B, then Verbale B.
  Answer q = Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("B"))}});
  e.script.answers = {q, Ok({{QStringLiteral("NOME"), Variant(QStringLiteral("Bruno"))}}),
                      Ok({{QStringLiteral("ESITO"), Variant(QStringLiteral("Positivo"))}})};
  e.player.InstancePlay();

  // No message box: the walk ran without a warning or an error.
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  // All three answers were used, so no form was skipped and none was shown twice.
  EXPECT_TRUE(e.script.answers.empty());
  ASSERT_EQ(e.script.forms.size(), 3u);
  const ShownForm& quest = e.script.forms[0];
  EXPECT_TRUE(quest.questionnaire);
  EXPECT_EQ(quest.title, kQuestionnaireTitle);
  EXPECT_EQ(quest.fields, QStringList{QStringLiteral("TIPO")});
  EXPECT_FALSE(quest.editMode);
  EXPECT_EQ(e.script.forms[1].title, QStringLiteral("Istanza B"));
  EXPECT_TRUE(e.script.forms[1].editMode);
  // steps numbers the documents in the walk (1, then 2), so the questionnaire does not count,
  // which matches PlayStepCount 2 and PlayQueryCount 1.
  EXPECT_EQ(e.script.forms[1].steps, 1);
  EXPECT_EQ(e.script.forms[2].title, QStringLiteral("Verbale B"));
  EXPECT_EQ(e.script.forms[2].steps, 2);
  EXPECT_FALSE(e.player.EditMode());
  EXPECT_EQ(e.player.PlayStepCount(), 2);
  EXPECT_EQ(e.player.PlayQueryCount(), 1);
  EXPECT_EQ(finished, 1);

  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].node, 120);
  EXPECT_EQ(rows[0].ord, 1);
  EXPECT_EQ(rows[0].title, QStringLiteral("Istanza B"));
  EXPECT_EQ(rows[0].status, QStringLiteral("C"));
  // The hash ties the status to the row, so the same status on another ITER_ID gives another hash.
  EXPECT_EQ(rows[0].hash, e.player.EncodeMD5(QStringLiteral("C"), rows[0].id));
  EXPECT_EQ(rows[1].node, 121);
  EXPECT_EQ(rows[1].ord, 2);
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("C"));
  // After completion the instance points at its last iteration, the one for node 121.
  EXPECT_EQ(InstanceIterId(e.dm(), id), rows[1].id);
  const QString global = InstanceText(e.dm(), id, "VR_DATA");
  int owner = -1;
  // TIPO came from the questionnaire, yet it is kept in the global registry next to the documents'
  // values.
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("TIPO")).toString(), QStringLiteral("B"));
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("NOME"), &owner).toString(), QStringLiteral("Bruno"));
  // NOME is owned by the first iteration and ESITO by the second, so every value remembers the
  // document that gave it.
  EXPECT_EQ(owner, rows[0].id);
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("ESITO"), &owner).toString(), QStringLiteral("Positivo"));
  EXPECT_EQ(owner, rows[1].id);
  // 121 has no children, so it is a leaf and the node just produced ends the tree; 120 is not a
  // leaf because 121 hangs under it.
  EXPECT_TRUE(e.player.IsLastNodeProduced());
  EXPECT_TRUE(e.player.isNodeLeaf(121, kProc, kProcVer, kTrans));
  EXPECT_FALSE(e.player.isNodeLeaf(120, kProc, kProcVer, kTrans));
  // The work folder keeps no definition file.
  EXPECT_TRUE(QDir(AppSettings.Dir.TempDir).entryList(QDir::Files).isEmpty());
}

// Cancelling the questionnaire stops the walk before any node is chosen.
TEST(PlayerWalk, QuestionnaireNotConfirmedChangesNothing) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  e.script.answers = {Cancel()};
  e.player.InstancePlay();
  EXPECT_EQ(e.script.forms.size(), 1u);
  EXPECT_TRUE(Iters(e.dm()).empty());
  // STATO stays B, the value the instance had after creation.
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
}

// Z matches neither trigger: no top-level node applies, and that alone marks the instance
// complete.
TEST(PlayerWalk, UnknownTriggerValueAppliesNoNodeAndCompletesTheInstance) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("Z"))}})};
  e.player.InstancePlay();
  EXPECT_TRUE(Iters(e.dm()).empty());
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("C"));
}

// Traced case: Primo gives LIVELLO = 3, so 111 (LIVELLO > 5) fails and 112 holds, because 3 <= 5
// and TIPO is 'A'.
TEST(PlayerWalk, LaterQuestionnaireLeavesOutFieldsADocumentAlreadyGave) {
  PlayerEnv e;
  InsertNodes(e.dm(), {
                          {110, 0, QStringLiteral("Primo"), QStringLiteral("TIPO = 'A'"), QString(),
                           DocXml(QStringLiteral("Primo"), {{QStringLiteral("LIVELLO"), QStringLiteral("NUM")}})},
                          {111, 110, QStringLiteral("Alto"), QStringLiteral("LIVELLO > 5"), QString(),
                           DocXml(QStringLiteral("Alto"), {{QStringLiteral("NOTE")}})},
                          {112, 110, QStringLiteral("Basso"), QStringLiteral("(LIVELLO <= 5) and (TIPO = 'A')"),
                           QString(), DocXml(QStringLiteral("Basso"), {{QStringLiteral("NOTE")}})},
                      });
  CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  // Answers: questionnaire TIPO, Primo with LIVELLO, the second questionnaire as loaded, then
  // Basso.
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("A"))}}),
                      Ok({{QStringLiteral("LIVELLO"), Variant(3.0)}}), Ok(), Ok()};
  e.player.InstancePlay();

  // Keeps only the questionnaire forms, in the order they were shown.
  const auto quest = e.script.questionnaires();
  ASSERT_EQ(quest.size(), 2u);
  EXPECT_EQ(quest[0]->fields, QStringList{QStringLiteral("TIPO")});
  // The second choice uses LIVELLO (given by the first document) and TIPO
  // (owned by no document): only TIPO is asked, with its current value.
  EXPECT_TRUE(quest[1]->shown);
  EXPECT_EQ(quest[1]->fields, QStringList{QStringLiteral("TIPO")});
  EXPECT_EQ(quest[1]->loaded.value(QStringLiteral("TIPO")).toString(), QStringLiteral("A"));
  // The value the first document saved decides the second choice.
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].node, 112);
}

// A document closed as draft is kept as the current iteration, and its values are already written
// to the instance.
TEST(PlayerWalk, DocumentClosedAsDraftIsKeptAndResumed) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("B"))}}),
                      CloseDraft({{QStringLiteral("NOME"), Variant(QStringLiteral("Bozza"))}})};
  e.player.InstancePlay();
  auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 1u);
  // Status B with the hash built from B, so the hash follows the status actually stored.
  EXPECT_EQ(rows[0].status, QStringLiteral("B"));
  EXPECT_EQ(rows[0].hash, e.player.EncodeMD5(QStringLiteral("B"), rows[0].id));
  EXPECT_EQ(InstanceIterId(e.dm(), id), rows[0].id);
  // The draft's NOME is in the global registry even though the document is not complete.
  EXPECT_EQ(StoredVar(e.dm(), InstanceText(e.dm(), id, "VR_DATA"), QStringLiteral("NOME")).toString(),
            QStringLiteral("Bozza"));
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));

  // The next walk shows the same draft again, with its value, before
  // choosing anything.
  e.script.forms.clear();
  e.script.answers = {Ok(), Ok()};
  e.player.InstancePlay();
  ASSERT_EQ(e.script.forms.size(), 2u);
  // The draft comes back as a document form bound to its own iteration, not as a new
  // questionnaire.
  EXPECT_FALSE(e.script.forms[0].questionnaire);
  EXPECT_EQ(e.script.forms[0].iterId, rows[0].id);
  EXPECT_EQ(e.script.forms[0].loaded.value(QStringLiteral("NOME")).toString(), QStringLiteral("Bozza"));
  EXPECT_EQ(e.script.forms[1].title, QStringLiteral("Verbale B"));
  rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].status, QStringLiteral("C"));
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("C"));
}

// Answers: TIPO B, Istanza B confirmed, Verbale B cancelled, so only the second document is
// undone.
TEST(PlayerWalk, CancelledDocumentIsRolledBack) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("B"))}}), Ok(), Cancel()};
  e.player.InstancePlay();
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 1u);  // the second document is gone again
  EXPECT_EQ(rows[0].node, 120);
  // The instance points back at the kept document, and STATO stays B because the walk did not end.
  EXPECT_EQ(InstanceIterId(e.dm(), id), rows[0].id);
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  // The next walk starts again from the kept document's children.
  e.script.forms.clear();
  e.script.answers = {Ok()};
  e.player.InstancePlay();
  // documents() keeps the document forms only; just Verbale B is shown.
  ASSERT_EQ(e.script.documents().size(), 1u);
  EXPECT_EQ(e.script.documents()[0]->title, QStringLiteral("Verbale B"));
  EXPECT_EQ(Iters(e.dm()).size(), 2u);
}

TEST(PlayerWalk, SkipExpressionsAndBlankTriggers) {
  PlayerEnv e;
  // A blank trigger ("  ") counts as holding, like an empty one.
  InsertNodes(e.dm(), {
                          // "1=" is shorter than 3 characters once trimmed: never skips.
                          {110, 0, QStringLiteral("Salto corto"), QStringLiteral("  "), QStringLiteral(" 1 "),
                           DocXml(QStringLiteral("Salto corto"), {{QStringLiteral("A")}})},
                          {111, 0, QStringLiteral("Mai"), QString(), QString(),
                           DocXml(QStringLiteral("Mai"), {{QStringLiteral("A")}})},
                          {120, 110, QStringLiteral("Saltato"), QString(), QStringLiteral("1 = 1"),
                           DocXml(QStringLiteral("Saltato"), {{QStringLiteral("S")}})},
                          {130, 120, QStringLiteral("Figlio"), QStringLiteral("0"), QString(),
                           DocXml(QStringLiteral("Figlio"), {{QStringLiteral("F")}})},
                          {131, 120, QStringLiteral("Nipote"), QString(), QStringLiteral("X = 1"),
                           DocXml(QStringLiteral("Nipote"), {{QStringLiteral("N")}})},
                          {140, 131, QStringLiteral("Saltato senza figli"), QString(), QStringLiteral("1 = 1"),
                           DocXml(QStringLiteral("Saltato senza figli"), {{QStringLiteral("Z")}})},
                      });
  // No trigger fields at creation, so no questionnaire is shown anywhere in this walk.
  const int id = CreateAndSelect(e);
  // Two answers, one for Salto corto and one for Nipote, the only two documents shown.
  e.script.answers = {Ok(), Ok()};
  e.player.InstancePlay();
  // 110 wins over 111 (both apply, first in order); 120 is skipped and its
  // children are chosen from: 130 does not apply, 131's skip names an
  // unknown variable (reads false) so it is produced; 140 is skipped and
  // has no child: the instance is complete.
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].node, 110);
  EXPECT_EQ(rows[1].node, 131);
  EXPECT_EQ(rows[1].title, QStringLiteral("Nipote"));
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("C"));
  EXPECT_TRUE(e.script.questionnaires().empty());
}

// A definition with no fields produces its document with no form and moves straight on to its
// child.
TEST(PlayerWalk, DocumentWithoutFieldsIsCompletedWithoutAForm) {
  PlayerEnv e;
  InsertNodes(e.dm(), {
                          {110, 0, QStringLiteral("Vuoto"), QString(), QString(), DocXml(QStringLiteral("Vuoto"), {})},
                          {120, 110, QStringLiteral("Pieno"), QString(), QString(),
                           DocXml(QStringLiteral("Pieno"), {{QStringLiteral("A")}})},
                      });
  const int id = CreateAndSelect(e);
  e.script.answers = {Ok()};
  e.player.InstancePlay();
  const auto docs = e.script.documents();
  ASSERT_EQ(docs.size(), 2u);
  // The empty document was not shown, but its definition file did exist in the work folder while
  // it was processed.
  EXPECT_FALSE(docs[0]->shown);
  EXPECT_TRUE(docs[0]->definitionFileExisted);
  EXPECT_TRUE(docs[1]->shown);
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  // The formless document is stored as complete, status C.
  EXPECT_EQ(rows[0].status, QStringLiteral("C"));
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("C"));
}

// Shows which values go to the instance-wide registry, which stay with their document, and who
// owns each one.
TEST(PlayerWalk, LocalAndGlobalValuesWithTheirOwners) {
  PlayerEnv e;
  // A field's fourth entry is a flag: L with S ends up only in the document's own registry, and H
  // with N goes into the instance-wide one.
  InsertNodes(e.dm(),
              {
                  {110, 0, QStringLiteral("Primo"), QString(), QString(),
                   DocXml(QStringLiteral("Primo"),
                          {{QStringLiteral("G"), QStringLiteral("NUM")},
                           {QStringLiteral("L"), QStringLiteral("TXT"), QString(), QStringLiteral("S")},
                           {QStringLiteral("H"), QStringLiteral("TXT"), QString(), QStringLiteral("N")},
                           {QStringLiteral("T"), QStringLiteral("TBL")},
                           {QStringLiteral("SPENTO")}})},
                  // Chosen by the value the first document saved, in the same walk.
                  {120, 110, QStringLiteral("Se G grande"), QStringLiteral("G > 10"), QString(),
                   DocXml(QStringLiteral("Se G grande"), {{QStringLiteral("G"), QStringLiteral("NUM")},
                                                           {QStringLiteral("L"), QStringLiteral("TXT"), QString(),
                                                            QStringLiteral("S")}})},
                  {121, 110, QStringLiteral("Altrimenti"), QString(), QString(),
                   DocXml(QStringLiteral("Altrimenti"), {{QStringLiteral("X")}})},
              });
  const int id = CreateAndSelect(e);
  // Clears the instance-wide values, so the walk starts from an empty global registry.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET VR_DATA=NULL WHERE ISTANZA_ID=%1").arg(id));
  Answer first = Ok({{QStringLiteral("G"), Variant(42.0)},
                     {QStringLiteral("L"), Variant(QStringLiteral("locale"))},
                     {QStringLiteral("H"), Variant(QStringLiteral("globale"))},
                     {QStringLiteral("SPENTO"), Variant(QStringLiteral("mai"))}});
  // A disabled field's value is dropped even though the form returned it.
  first.disabled = {QStringLiteral("SPENTO")};
  // Table field content is given as row XML; it is stored wrapped in a FieldValue element that
  // names its type and field.
  first.tableContent[QStringLiteral("T")] = QStringLiteral("<ROWDATA><ROW A=\"1\"/></ROWDATA>");
  e.script.answers = {first, Ok()};
  e.player.InstancePlay();

  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 2u);
  // Traced case: G = 42 > 10, so 120 holds; 121, with no trigger, also holds but comes later in
  // order.
  EXPECT_EQ(rows[1].node, 120);
  const QString global = InstanceText(e.dm(), id, "VR_DATA");
  int owner = -1;
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("G"), &owner).toDouble(), 42.0);
  EXPECT_EQ(owner, rows[0].id);
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("H")).toString(), QStringLiteral("globale"));
  // L is missing from the instance-wide registry and found only in the first document's own
  // registry.
  EXPECT_TRUE(StoredVar(e.dm(), global, QStringLiteral("L")).isNull());
  EXPECT_TRUE(StoredVar(e.dm(), global, QStringLiteral("SPENTO")).isNull());  // disabled: not saved
  EXPECT_EQ(StoredVar(e.dm(), global, QStringLiteral("T")).toString(),
            QStringLiteral("<FieldValue FieldType=\"TBL\" FieldName=\"T\"><ROWDATA><ROW A=\"1\"/></ROWDATA></FieldValue>"));
  EXPECT_EQ(StoredVar(e.dm(), rows[0].vrData, QStringLiteral("L"), &owner).toString(), QStringLiteral("locale"));
  EXPECT_EQ(owner, rows[0].id);
  // The second document does not show G (owned by the first one) and
  // starts with an empty local registry of its own.
  const auto docs = e.script.documents();
  ASSERT_EQ(docs.size(), 2u);
  // The second document lists G, but G is owned by the first one, so only L is shown, and with no
  // value because its local registry starts empty.
  EXPECT_EQ(docs[1]->fields, QStringList{QStringLiteral("L")});
  EXPECT_TRUE(docs[1]->loaded.value(QStringLiteral("L")).isNull());

  // Editing the first document again shows every field with its values.
  ASSERT_TRUE(e.dm().IBttInstanceIter.locate(QStringLiteral("ITER_ID"), db::FbValue::int32(rows[0].id)));
  e.player.SetShowAllIterFields(true);
  e.script.forms.clear();
  e.script.answers = {Ok({{QStringLiteral("H"), Variant(QStringLiteral("cambiato"))}})};
  // The new H value replaces the instance-wide one when the re-edited document is confirmed.
  e.player.InstanceEditNode();
  ASSERT_EQ(e.script.forms.size(), 1u);
  EXPECT_EQ(e.script.forms[0].loaded.value(QStringLiteral("L")).toString(), QStringLiteral("locale"));
  EXPECT_EQ(StoredVar(e.dm(), InstanceText(e.dm(), id, "VR_DATA"), QStringLiteral("H")).toString(),
            QStringLiteral("cambiato"));
}

// The definition is cut off mid-element, so loading it fails.
TEST(PlayerWalk, DamagedDefinitionEndsTheStepAsAnErrorAndKeepsNoDraft) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Danneggiato"), QString(), QString(),
                        QByteArray("<?xml version=\"1.0\"?><Doc><Fields><Field>")}});
  const int id = CreateAndSelect(e);
  // Creation already warned about this definition; clearing the boxes leaves only the walk's own
  // message to check.
  e.env.boxes.clear();  // the creation's warning about the definition
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text, QStringLiteral("Errore durante il caricamento del documento \"Danneggiato\"."));
  EXPECT_TRUE(Iters(e.dm()).empty());
  EXPECT_EQ(InstanceIterId(e.dm(), id), 0);
  // The failed step leaves no definition file behind in the work folder.
  EXPECT_TRUE(QDir(AppSettings.Dir.TempDir).entryList(QDir::Files).isEmpty());
  // Work posted later is committed alone: still no draft.
  e.player.InstanceSetStatusBozza();
  e.dm().Transaction.CommitRetaining();
  EXPECT_TRUE(Iters(e.dm()).empty());
}

TEST(PlayerWalk, NodeRemovedUnderTheWalkIsAnError) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Sparito"), QString(), QString(),
                        DocXml(QStringLiteral("Sparito"), {{QStringLiteral("A")}})}});
  const int id = CreateAndSelect(e);
  // The hook runs when the document is about to be created and deletes its node in between, so the
  // walk finds it gone.
  e.script.onCreateDoc = [&](int) {
    db::FbQuery q(e.dm().Database);
    q.setSql(QStringLiteral("DELETE FROM NODI WHERE NODO_ID=110"));
    q.execute();
  };
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            QStringLiteral("Il documento \"Sparito\" non è più presente nel procedimento."));
  EXPECT_TRUE(Iters(e.dm()).empty());
  EXPECT_EQ(InstanceIterId(e.dm(), id), 0);
  // The instance keeps no iteration and its STATO stays B.
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));
}

// The definition file is written under the work folder as the node id plus .xml.
TEST(PlayerWalk, UnwritableWorkFolderIsAnError) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Doc"), QString(), QString(),
                        DocXml(QStringLiteral("Doc"), {{QStringLiteral("A")}})}});
  CreateAndSelect(e);
  // A folder in place of the definition file: it cannot be replaced.
  ASSERT_TRUE(QDir().mkpath(AppSettings.Dir.TempDir + QStringLiteral("110.xml/x")));
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            QStringLiteral("Impossibile scrivere la definizione del documento \"Doc\" nella cartella di lavoro."));
  EXPECT_TRUE(Iters(e.dm()).empty());
}

// 'forse' is a string that is neither true nor false, so evaluating the trigger throws and the
// walk stops with a named warning.
TEST(PlayerWalk, TriggerThatIsNoTruthValueStopsWithANamedError) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Strano"), QStringLiteral("'forse'"), QString(),
                        DocXml(QStringLiteral("Strano"), {{QStringLiteral("A")}})}});
  const int id = CreateAndSelect(e);
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  // The message names the document and repeats the expression after a \r line break.
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            QStringLiteral("Errore!\rCondizione del documento \"Strano\" non valida: 'forse'"));
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_TRUE(Iters(e.dm()).empty());
  // Nothing is produced and STATO stays B.
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));
}

// Sets the registries directly and checks how triggers and skips read them.
TEST(PlayerWalk, ExpressionsSeeOnlyTheRegistries) {
  PlayerEnv e;
  CreateAndSelect(e);
  // Initialization must come first so that both registries exist before SetVar is called.
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  e.player.GlobalRegistry()->SetVar(0, QStringLiteral("N"), QStringLiteral("NUM"), Variant(5.0));
  e.player.GlobalRegistry()->SetVar(0, QStringLiteral("S"), QStringLiteral("TXT"), Variant(QStringLiteral("g")));
  // S is in both registries with different values, to show which one the expressions read.
  e.player.LocalRegistry()->SetVar(0, QStringLiteral("S"), QStringLiteral("TXT"), Variant(QStringLiteral("l")));
  struct Case {
    const char* expr;
    bool holds;
  } cases[] = {
      {"", true},
      {"   ", true},
      {"n = 5", true},          // names are upper-cased
      {"S = 'l'", true},        // the local registry first
      {"N > 5", false},
      {"UNKNOWN = 1", false},   // an unknown name reads as false
      {"INTTOSTR(N) = '5'", false},  // no built-in functions here
      {"1", true},
      {"0", false},
      {"'true'", true},
  };
  // Each case reports its own expression when it fails.
  for (const Case& c : cases)
    EXPECT_EQ(e.player.NodeEvalTrigger(QString::fromLatin1(c.expr)), c.holds) << c.expr;
  // A string that is no truth value throws rather than reading as false; 'true' above holds.
  EXPECT_THROW(e.player.NodeEvalTrigger(QStringLiteral("'abc'")), std::exception);
  // " 1 " holds as a trigger but not as a skip, while a full comparison like N=5 skips.
  EXPECT_FALSE(e.player.NodeEvalSkip(QStringLiteral(" 1 ")));
  EXPECT_TRUE(e.player.NodeEvalSkip(QStringLiteral("N=5")));
}

// The database refuses every ITER insert, so no iteration can be added.
TEST(PlayerWalk, IterationThatCannotBeAppendedRollsTheStepBack) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Doc"), QString(), QString(),
                        DocXml(QStringLiteral("Doc"), {{QStringLiteral("A")}})}});
  const int id = CreateAndSelect(e);
  Exec(e.dm(), QStringLiteral("CREATE EXCEPTION E_NOITER 'no'"));
  Exec(e.dm(), QStringLiteral("CREATE TRIGGER T_NOITER FOR ITER BEFORE INSERT AS BEGIN EXCEPTION E_NOITER; END"));
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text, QStringLiteral("Impossibile aggiungere il documento \"Doc\" all'istanza."));
  // The failure comes before any form is shown, and the instance keeps no iteration and STATO B.
  EXPECT_TRUE(e.script.documents().empty());
  EXPECT_TRUE(Iters(e.dm()).empty());
  EXPECT_EQ(InstanceIterId(e.dm(), id), 0);
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO"), QStringLiteral("B"));
}

// Stored XML that cannot be parsed is reported and left as it was, at the document level and at
// the instance level.
TEST(PlayerWalk, StoredValuesThatCannotBeReadAreNeverOverwritten) {
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  // Makes one draft of Istanza B whose own values are then damaged.
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("B"))}}), CloseDraft()};
  e.player.InstancePlay();
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 1u);

  // The draft's own values are damaged: resuming it stops with a warning.
  const QString damaged = QStringLiteral("<Registry><Field Name=");
  // The damaged text has no single quote, so pasting it into the SQL literal is enough.
  Exec(e.dm(), QStringLiteral("UPDATE ITER SET VR_DATA='%1' WHERE ITER_ID=%2").arg(damaged).arg(rows[0].id));
  // Refresh so the iteration dataset reads the changed VR_DATA rather than its cached copy.
  e.dm().IBttInstanceIter.refresh();
  e.script.forms.clear();
  e.player.InstancePlay();
  EXPECT_TRUE(e.script.documents().empty());
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text, QStringLiteral("Impossibile leggere i valori del documento \"Istanza B\"."));
  // The unreadable values are still in the row, byte for byte.
  EXPECT_EQ(Iters(e.dm())[0].vrData, damaged);
  EXPECT_EQ(Iters(e.dm()).size(), 1u);

  // The instance-wide values are damaged: the instance is not worked on.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET VR_DATA='%1' WHERE ISTANZA_ID=%2").arg(damaged).arg(id));
  // Refresh so the instance dataset sees the damaged VR_DATA before it is selected again.
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  // Initialization still succeeds but flags the data as corrupted; rollback then refuses, and a
  // walk changes neither VR_DATA nor the iterations.
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_TRUE(e.player.CorruptedData());
  int code = 0;
  EXPECT_FALSE(e.player.InstanceRollBack(code));
  e.player.InstancePlay();
  EXPECT_EQ(InstanceText(e.dm(), id, "VR_DATA"), damaged);
  EXPECT_EQ(Iters(e.dm()).size(), 1u);
}

// Every ITER update is refused, so saving the document's values fails after its row was inserted.
TEST(PlayerWalk, DocumentWhoseValuesCannotBeStoredIsRolledBack) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Doc"), QString(), QString(),
                        DocXml(QStringLiteral("Doc"), {{QStringLiteral("A")}})}});
  const int id = CreateAndSelect(e);
  Exec(e.dm(), QStringLiteral("CREATE EXCEPTION E_NOUPD 'no'"));
  Exec(e.dm(), QStringLiteral("CREATE TRIGGER T_NOUPD FOR ITER BEFORE UPDATE AS BEGIN EXCEPTION E_NOUPD; END"));
  e.script.answers = {Ok({{QStringLiteral("A"), Variant(QStringLiteral("perso"))}})};
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  // The message, where, and the engine's text naming the refusal.
  const QStringList lines = e.env.boxes.boxes()[0].text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << e.env.boxes.boxes()[0].text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante il salvataggio del documento \"Doc\"."));
  EXPECT_EQ(lines[1], QStringLiteral("Errore del database: ") + QDir::toNativeSeparators(e.env.dbPath()));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("E_NOUPD"))) << lines[2].toStdString();
  EXPECT_TRUE(Iters(e.dm()).empty());
  EXPECT_EQ(InstanceIterId(e.dm(), id), 0);
  // Either no global values were written at all, or they do not include A's value.
  EXPECT_TRUE(InstanceText(e.dm(), id, "VR_DATA").isEmpty() ||
              StoredVar(e.dm(), InstanceText(e.dm(), id, "VR_DATA"), QStringLiteral("A")).isNull());
  // The player has left edit mode after the failed save.
  EXPECT_FALSE(e.player.EditMode());
}

// Re-edits a completed document and cancels; the cancelled value must not reach the database.
TEST(PlayerWalk, EditingADocumentAgainAndCancellingWritesNothing) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Doc"), QString(), QString(),
                        DocXml(QStringLiteral("Doc"), {{QStringLiteral("A")}})}});
  const int id = CreateAndSelect(e);
  e.script.answers = {Ok({{QStringLiteral("A"), Variant(QStringLiteral("primo"))}})};
  e.player.InstancePlay();
  const auto before = Iters(e.dm());
  ASSERT_EQ(before.size(), 1u);
  const QString globalBefore = InstanceText(e.dm(), id, "VR_DATA");

  // The cancelled answer carries a value, so a write would show up in the checks below.
  Answer cancel = Cancel();
  cancel.values[QStringLiteral("A")] = Variant(QStringLiteral("scartato"));
  e.script.answers = {cancel};
  e.player.InstanceEditNode();
  // The single answer was used, so the form was really shown.
  EXPECT_TRUE(e.script.answers.empty());
  // Commits anything the edit left pending, so the checks below would see it.
  e.dm().Transaction.CommitRetaining();  // whatever was left pending
  const auto after = Iters(e.dm());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, QStringLiteral("C"));
  EXPECT_EQ(after[0].vrData, before[0].vrData);
  EXPECT_EQ(InstanceText(e.dm(), id, "VR_DATA"), globalBefore);
  EXPECT_EQ(StoredVar(e.dm(), globalBefore, QStringLiteral("A")).toString(), QStringLiteral("primo"));
}

// A fully frozen instance is final: walking it again must neither reopen it
// nor add a document, whoever asks for the walk.
TEST(PlayerWalk, FrozenInstanceIsNotWalkedAgain) {
  // Completes a walk with TIPO A, giving one complete document, then freezes it by hand.
  PlayerEnv e;
  TriggerTree(e);
  const int id = CreateAndSelect(e, TriggerFieldsXml({{QStringLiteral("TIPO")}}));
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("A"))}}), Ok()};
  e.player.InstancePlay();
  ASSERT_EQ(InstanceText(e.dm(), id, "STATO").trimmed(), QStringLiteral("C"));
  const auto rows = Iters(e.dm());
  ASSERT_EQ(rows.size(), 1u);

  // Every document frozen, and the instance with them.
  Exec(e.dm(), QStringLiteral("UPDATE ITER SET STATUS='F', STATUS_HASH='%1' WHERE ITER_ID=%2")
                   .arg(e.player.EncodeMD5(QStringLiteral("F"), rows[0].id))
                   .arg(rows[0].id));
  // The iteration was set to F with a hash built for F and its own id, so its status and hash
  // still match; the instance is then set to F as well.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET STATO='F' WHERE ISTANZA_ID=%1").arg(id));
  // Both datasets are refreshed so that selection and the walk read the frozen statuses.
  e.dm().IBttProcInstance.refresh();
  e.dm().IBttInstanceIter.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  const QString globalBefore = InstanceText(e.dm(), id, "VR_DATA");
  const int iterBefore = InstanceIterId(e.dm(), id);

  e.script.forms.clear();
  // Answers are queued that would walk the B branch if any form were shown.
  e.script.answers = {Ok({{QStringLiteral("TIPO"), Variant(QStringLiteral("B"))}}), Ok(), Ok()};
  e.player.InstancePlay();
  e.dm().Transaction.CommitRetaining();  // whatever a walk might have left pending

  // No form and no box: the walk does nothing on a frozen instance, and its status, values and
  // iteration stay as they were.
  EXPECT_TRUE(e.script.forms.empty());
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  EXPECT_EQ(InstanceText(e.dm(), id, "STATO").trimmed(), QStringLiteral("F"));
  EXPECT_EQ(InstanceText(e.dm(), id, "VR_DATA"), globalBefore);
  EXPECT_EQ(InstanceIterId(e.dm(), id), iterBefore);
  const auto after = Iters(e.dm());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].status, QStringLiteral("F"));
}
