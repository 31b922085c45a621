// The record side of the player: instance creation with its field
// catalogue, status hashes, undo of documents, deletion and corrupted
// instances.
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "documents/uDocField.h"
#include "documents/uVarRegistry.h"

using namespace playertest;

namespace {

struct CatalogueRow {
  QString type;
  QString props;
  QString fromDoc;
  QString fromTrigger;
};

// Reads every FIELDS_IST row of one instance into a map keyed by FIELD_NAME. A repeated name fails
// the test here, but the later row still replaces the earlier one in the map, so the map's size
// counts distinct names only.
QMap<QString, CatalogueRow> Catalogue(Tdm& dm, int istanza) {
  QMap<QString, CatalogueRow> rows;
  db::FbQuery q(dm.Database);
  q.setSql(QStringLiteral("SELECT * FROM FIELDS_IST WHERE ISTANZA_ID=:ID"));
  q.setInt(QStringLiteral("ID"), istanza);
  q.open();
  while (!q.eof()) {
    const QString name = q.asString(QStringLiteral("FIELD_NAME"));
    // Checked before the assignment below, because QMap assignment would otherwise replace an
    // existing row without any sign.
    EXPECT_FALSE(rows.contains(name)) << "two catalogue rows for " << name.toStdString();
    rows[name] = CatalogueRow{q.asString(QStringLiteral("FIELD_TYPE")), q.asString(QStringLiteral("FIELD_PROPS")),
                              q.asString(QStringLiteral("FROM_DOC")), q.asString(QStringLiteral("FROM_TRIGGER"))};
    // Without next() the loop would never reach eof().
    q.next();
  }
  return rows;
}

// Appends an iteration that is complete, with a global value it owns.
int AddCompletedIter(TVoPlayer& p, int node, const QString& title, const QString& var, const QString& value) {
  // IterAppend returns the new iteration's key, which must be positive; the calls that follow take
  // no key and act on the player's current iteration, which this helper relies on being the one
  // just appended.
  const int id = p.IterAppend(node, title);
  EXPECT_GT(id, 0);
  p.IterSetStatus(dsComplete);
  // Records the new iteration and its node as the active ones, so the value set below and later
  // undos start from it.
  p.SetActive(id, node);
  // The iteration's key is passed as the value's owner; the undo tests read this owner back and
  // expect it to drop to 0 once the iteration is removed.
  p.GlobalRegistry()->SetVar(id, var, QStringLiteral("TXT"), Variant(value));
  p.SaveGlobalRegistryData();
  // CommitRetaining makes the saved rows visible to the tests' separate queries while keeping the
  // player's transaction open.
  p.DataModule().Transaction.CommitRetaining();
  return id;
}

}  // namespace

// Each case pairs an id and a status letter with a fixed digest; the ids include a negative one
// and INT_MAX. The last case shows that padding around the letter is trimmed before hashing, since
// id 12 with " C " gives the same digest as with "C".
TEST(PlayerHash, StatusHashIsMd5OfIdStatusAndSalt) {
  PlayerEnv e;
  struct Case {
    int id;
    QString status;
    const char* md5;
  } cases[] = {
      {1, QStringLiteral("B"), "C2E4ABE1B5EC9374AF831B6ADE393D89"},
      {12, QStringLiteral("C"), "2F6946E8BE5C552EB3EE864039056F83"},
      {-5, QStringLiteral("F"), "910AAA1C97521E062A2BA0F669444ACC"},
      {2147483647, QStringLiteral("C"), "206657050E1C5F9478FE98AFA566AFD5"},
      {12, QStringLiteral(" C "), "2F6946E8BE5C552EB3EE864039056F83"},  // letters are trimmed
  };
  // On failure the message shows the id and the letter of the case.
  for (const Case& c : cases)
    EXPECT_EQ(e.player.EncodeMD5(c.status, c.id), QString::fromLatin1(c.md5)) << c.id << c.status.toStdString();
}

TEST(PlayerInstance, CreationWritesInstanceAndOneCatalogueRowPerField) {
  PlayerEnv e;
  // The user name is set here so that W_USER_NAME can be checked against it below.
  AppSettings.User.Username = QStringLiteral("mrossi");
  // Node 102 is the child of 101. IMPORTO appears in both documents with different types and also
  // in the trigger fields, which is the merge case checked below.
  InsertNodes(e.dm(), {
                          {101, 0, QStringLiteral("Domanda"), QString(), QString(),
                           DocXml(QStringLiteral("Domanda"), {{QStringLiteral("NOME")},
                                                               {QStringLiteral("IMPORTO"), QStringLiteral("NUM")}})},
                          {102, 101, QStringLiteral("Verbale"), QString(), QString(),
                           DocXml(QStringLiteral("Verbale"), {{QStringLiteral("IMPORTO"), QStringLiteral("TXT")},
                                                               {QStringLiteral("ESITO"), QStringLiteral("CB")}})},
                      });
  const QString triggers = TriggerFieldsXml({{QStringLiteral("IMPORTO"), QStringLiteral("NUM")},
                                             {QStringLiteral("TIPO"), QStringLiteral("TXT")}});
  const int id = e.create(triggers, QStringLiteral("Pratica 1"));
  ASSERT_GT(id, 0);
  // No message box is expected, because every definition here is readable.
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());

  db::FbQuery q(e.dm().Database);
  q.setSql(QStringLiteral("SELECT * FROM ISTANZE WHERE ISTANZA_ID=:ID"));
  q.setInt(QStringLiteral("ID"), id);
  q.open();
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.asString(QStringLiteral("STATO")), QStringLiteral("B"));
  EXPECT_EQ(q.asString(QStringLiteral("OGGETTO")), QStringLiteral("Pratica 1"));
  // ITER_ID 0 means the new instance has no active iteration yet.
  EXPECT_EQ(q.asInteger(QStringLiteral("ITER_ID")), 0);
  EXPECT_EQ(q.asString(QStringLiteral("W_USER_NAME")), QStringLiteral("mrossi"));
  EXPECT_EQ(q.asString(QStringLiteral("W_TRANSACTION_NUM")), kTrans);
  // The trigger fields are stored exactly as they were passed in.
  EXPECT_EQ(q.asString(QStringLiteral("W_TRIGGER_FIELDS")), triggers);
  q.close();

  const auto rows = Catalogue(e.dm(), id);
  // The four names are NOME, IMPORTO, ESITO and TIPO. They come from six mentions: two per
  // document and two in the trigger fields.
  ASSERT_EQ(rows.size(), 4);
  // The source flags are the letters S and N, not booleans.
  EXPECT_EQ(rows["NOME"].fromDoc, QStringLiteral("S"));
  EXPECT_EQ(rows["NOME"].fromTrigger, QStringLiteral("N"));
  EXPECT_EQ(rows["ESITO"].type, QStringLiteral("CB"));
  EXPECT_EQ(rows["TIPO"].fromDoc, QStringLiteral("N"));
  EXPECT_EQ(rows["TIPO"].fromTrigger, QStringLiteral("S"));
  // Named by two documents and the trigger fields: one row, both flags,
  // the type and definition of the last one read (the trigger fields).
  EXPECT_EQ(rows["IMPORTO"].fromDoc, QStringLiteral("S"));
  EXPECT_EQ(rows["IMPORTO"].fromTrigger, QStringLiteral("S"));
  EXPECT_EQ(rows["IMPORTO"].type, QStringLiteral("NUM"));
  // The stored definition is the Field element as written for the trigger fields. Its exact text
  // therefore depends on how TriggerFieldsXml writes it.
  EXPECT_EQ(rows["IMPORTO"].props, QStringLiteral("<Field Type=\"NUM\"><Name>IMPORTO</Name></Field>"));

  // Loading the instance turns the catalogue into definitions, looked up
  // without regard to case.
  ASSERT_TRUE(e.selectInstance(id));
  // selectInstance must come first, because InstanceInitialize works on the selected instance.
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  // There is one definition per catalogue row.
  EXPECT_EQ(e.player.TriggerFieldDefCount(), 4);
  ASSERT_NE(e.player.FindTriggerFieldDef(QStringLiteral("importo")), nullptr);
  EXPECT_TRUE(e.player.FindTriggerFieldDef(QStringLiteral("importo"))->IsNumber());
  EXPECT_FALSE(e.player.CorruptedData());
}

// A large catalogue shows its progress while its rows are written; a small
// one is written without a progress window.
TEST(PlayerInstance, LargeCatalogueShowsItsProgress) {
  // There are two sizes: 3 fields, which must not show progress, and 2600 fields, which must. The
  // test fixes only which side of the threshold each size falls on.
  struct Case {
    int fields;
    bool progress;
  } cases[] = {{3, false}, {2600, true}};
  for (const Case& c : cases) {
    PlayerEnv e;
    QStringList events;
    int lastPos = 0;
    bool ordered = true;
    e.player.OnProgressStart = [&](const QString& caption) { events << "start " + caption; };
    e.player.OnProgressStep = [&](int pos, int tot) {
      // Once false, ordered stays false. It turns false at the first step whose position does not
      // grow, goes past the total, or reports a total other than the number of fields.
      ordered = ordered && pos > lastPos && pos <= tot && tot == c.fields;
      lastPos = pos;
    };
    e.player.OnProgressEnd = [&] { events << "end"; };
    std::vector<FieldSpec> fields;
    // Builds the names CAMPO_1 to CAMPO_n, each with the default type.
    for (int i = 1; i <= c.fields; ++i) fields.emplace_back(QStringLiteral("CAMPO_%1").arg(i));
    const int id = e.create(TriggerFieldsXml(fields));
    ASSERT_GT(id, 0);
    // The catalogue has exactly one row per trigger field.
    EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM FIELDS_IST WHERE ISTANZA_ID=%1").arg(id)),
              c.fields);
    if (c.progress) {
      // Steps are not logged into events, so this means exactly one start, with this caption, and
      // one end.
      EXPECT_EQ(events, QStringList({"start Creazione dell'istanza: registrazione dei campi...", "end"}));
      EXPECT_TRUE(ordered);
      EXPECT_EQ(lastPos, c.fields);  // it ends full
    } else {
      // A small catalogue produces neither a start nor an end, and lastPos stays 0, so no step was
      // reported either.
      EXPECT_TRUE(events.isEmpty()) << events.join(u',').toStdString();
      EXPECT_EQ(lastPos, 0);
    }
  }
}

TEST(PlayerInstance, EmptySubjectGetsTheDefaultSubject) {
  PlayerEnv e;
  // Both the trigger fields and the subject are empty.
  const int id = e.create(QString(), QString());
  ASSERT_GT(id, 0);
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT OGGETTO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s,
            QStringLiteral("Nuova istanza..."));
}

// Five chained nodes: 101 and 104 hold valid documents, 102 is truncated XML, 103 is well-formed
// but not in DocXml's form, and 105 has no document at all.
TEST(PlayerInstance, UnreadableDefinitionSkipsOnlyThatNodeAndWarnsOnce) {
  PlayerEnv e;
  InsertNodes(e.dm(), {
                          {101, 0, QStringLiteral("Primo"), QString(), QString(),
                           DocXml(QStringLiteral("Primo"), {{QStringLiteral("A")}})},
                          {102, 101, QStringLiteral("Rotto"), QString(), QString(), QByteArray("<Doc><Fields>")},
                          {103, 102, QStringLiteral("Altro"), QString(), QString(), QByteArray("<Altro/>")},
                          {104, 103, QStringLiteral("Ultimo"), QString(), QString(),
                           DocXml(QStringLiteral("Ultimo"), {{QStringLiteral("D")}})},
                          {105, 104, QStringLiteral("Senza documento"), QString(), QString(), QByteArray()},
                      });
  const int id = e.create(TriggerFieldsXml({{QStringLiteral("T")}}));
  ASSERT_GT(id, 0);
  const auto rows = Catalogue(e.dm(), id);
  // QMap keys come back sorted, so this means the fields of 102 and 103 are missing and 104's
  // field is still read after them.
  EXPECT_EQ(rows.keys(), (QList<QString>{QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("T")}));
  // One box is shown for both unreadable nodes. Their names appear quoted and comma-separated,
  // while the node with an empty document is not reported.
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_TRUE(e.env.boxes.boxes()[0].text.contains(QStringLiteral("\"Rotto\", \"Altro\"")))
      << e.env.boxes.boxes()[0].text.toStdString();
  EXPECT_FALSE(e.env.boxes.boxes()[0].text.contains(QStringLiteral("Senza documento")));
}

TEST(PlayerInstance, MalformedTriggerFieldsFailTheCreation) {
  PlayerEnv e;
  const int before = ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE"));
  // Unclosed trigger XML makes create return 0.
  EXPECT_EQ(e.create(QStringLiteral("<TRIGGER_FIELDS><Field>")), 0);
  // No instance row remains, and below no catalogue row either. In this fresh environment that
  // means the whole creation was undone.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ISTANZE")), before);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM FIELDS_IST")), 0);
}

TEST(PlayerInstance, TriggerDefinitionsReadFieldOrFIELDRoots) {
  PlayerEnv e;
  // The instance is created without trigger fields, so its catalogue starts empty.
  const int id = e.create();
  ASSERT_GT(id, 0);
  // Only a well-formed definition whose element is Field or FIELD is kept.
  const char* const props[][2] = {
      {"UPPER", "<FIELD Type=\"NUM\"><Name>UPPER</Name></FIELD>"},
      {"OTHER", "<Campo><Name>OTHER</Name></Campo>"},
      {"ROTTO", "<Field Type=\"NUM\"><Name>ROTTO</Name>"},
      {"MINUSCOLO", "<field Type=\"NUM\"><Name>MINUSCOLO</Name></field>"},
  };
  int key = 9000;
  // The names and XML are spliced into the SQL text. This works only because none of them contains
  // a single quote. The keys run from 9001 to 9004.
  for (const auto& [name, xml] : props)
    Exec(e.dm(), QStringLiteral("INSERT INTO FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_PROPS) VALUES "
                                "(%1, %2, '%3', '%4')")
                     .arg(++key)
                     .arg(id)
                     .arg(QLatin1String(name), QLatin1String(xml)));
  // Replaces the instance's trigger fields with an empty root, leaving the four inserted rows as
  // the only definitions to load.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET W_TRIGGER_FIELDS='<TRIGGER_FIELDS/>' WHERE ISTANZA_ID=%1").arg(id));
  // The dataset is refreshed so the direct SQL changes are seen before the instance is selected.
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  ASSERT_NE(e.player.FindTriggerFieldDef(QStringLiteral("UPPER")), nullptr);
  EXPECT_TRUE(e.player.FindTriggerFieldDef(QStringLiteral("UPPER"))->IsNumber());
  // A root named Campo is rejected, an unclosed element is rejected, and so is the lowercase field
  // root. Only FIELD and Field are accepted.
  EXPECT_EQ(e.player.FindTriggerFieldDef(QStringLiteral("OTHER")), nullptr);
  EXPECT_EQ(e.player.FindTriggerFieldDef(QStringLiteral("ROTTO")), nullptr);
  EXPECT_EQ(e.player.FindTriggerFieldDef(QStringLiteral("MINUSCOLO")), nullptr);
  EXPECT_EQ(e.player.TriggerFieldDefCount(), 1);
}

TEST(PlayerIter, OrdAndHashOfAppendedIterations) {
  PlayerEnv e;
  const int id = e.create();
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  // Nodes 101 and 102 are used as keys only; no node rows are inserted in this test.
  const int first = e.player.IterAppend(101, QStringLiteral("Uno"));
  const int second = e.player.IterAppend(102, QStringLiteral("Due"));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, first);
  e.dm().Transaction.CommitRetaining();
  // ORD starts at 1 within the instance and grows by one per append.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ORD FROM ITER WHERE ITER_ID=%1").arg(first)), 1);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ORD FROM ITER WHERE ITER_ID=%1").arg(second)), 2);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ISTANZA_ID FROM ITER WHERE ITER_ID=%1").arg(second)), id);
  // A new iteration is stored as a draft, with the hash of "B" and its own key.
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT STATUS_HASH FROM ITER WHERE ITER_ID=%1").arg(first)).s,
            e.player.EncodeMD5(QStringLiteral("B"), first));
  EXPECT_EQ(e.player.IterGetStatus(), dsDraft);
}

TEST(PlayerIter, StatusReadsFrozenWhenTheHashDoesNotMatch) {
  PlayerEnv e;
  e.create();
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  const int iter = e.player.IterAppend(101, QStringLiteral("Uno"));
  ASSERT_GT(iter, 0);
  e.dm().Transaction.CommitRetaining();
  // Builds the hash of a letter for this iteration's key.
  auto md5 = [&](const char* s) { return e.player.EncodeMD5(QString::fromLatin1(s), iter); };
  struct Case {
    const char* status;
    QString hash;
    TDocStatus expected;
  } cases[] = {
      {"B", md5("B"), dsDraft},
      {"C", md5("C"), dsComplete},
      {"F", md5("F"), dsFreeze},
      {"B", md5("F"), dsFreeze},      // changed from F to B outside the program
      {"C", QString(), dsFreeze},     // empty hash
      {"X", md5("X"), dsFreeze},      // unknown letter, matching hash
      {"C", md5("C").toLower(), dsFreeze},
  };
  for (const Case& c : cases) {
    db::FbQuery q(e.dm().Database);
    // The row is changed behind the player's back, and its dataset is refreshed before IterLocate
    // positions on the row and returns its key.
    q.setSql(QStringLiteral("UPDATE ITER SET STATUS=:S, STATUS_HASH=:H WHERE ITER_ID=:ID"));
    q.setText(QStringLiteral("S"), QString::fromLatin1(c.status));
    q.setText(QStringLiteral("H"), c.hash);
    q.setInt(QStringLiteral("ID"), iter);
    q.execute();
    e.dm().Transaction.CommitRetaining();
    e.dm().IBttInstanceIter.refresh();
    ASSERT_EQ(e.player.IterLocate(iter), iter);
    // Only a known letter together with its exact hash, in upper case, reads as that letter's
    // status. Every other pair reads as frozen.
    EXPECT_EQ(e.player.IterGetStatus(), c.expected) << c.status << " " << c.hash.toStdString();
  }
}

TEST(PlayerIter, FreezeStateFollowsTheDocuments) {
  PlayerEnv e;
  e.create();
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  // a is completed and owns X.
  const int a = AddCompletedIter(e.player, 101, QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("1"));
  // A draft instance is never marked frozen.
  e.player.IterSetStatus(dsFreeze);
  // Recomputes the instance's state from its documents.
  e.player.InstanceUpdateFreezeState();
  EXPECT_FALSE(e.player.InstanceIsFinished());
  // Completed with every document frozen: frozen.
  e.player.InstanceSetStatusCompletato();
  AddCompletedIter(e.player, 102, QStringLiteral("B"), QStringLiteral("Y"), QStringLiteral("2"));
  // Here a is frozen and B is only complete, so STATO stays C.
  e.player.InstanceUpdateFreezeState();
  EXPECT_EQ(e.dm().IBttProcInstance.field(QStringLiteral("STATO"))->asString(), QStringLiteral("C"));
  // Freezing B leaves every document frozen, so the instance turns to F.
  e.player.IterSetStatus(dsFreeze);
  e.player.InstanceUpdateFreezeState();
  EXPECT_EQ(e.dm().IBttProcInstance.field(QStringLiteral("STATO"))->asString(), QStringLiteral("F"));
  EXPECT_TRUE(e.player.InstanceIsFinished());
  EXPECT_FALSE(e.player.InstanceRollBackEnabled());  // the last document is frozen
  (void)a;
}

TEST(PlayerUndo, UndoTwiceRemovesDocumentsAndReleasesTheirValues) {
  PlayerEnv e;
  const int id = e.create();
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  // Each document owns one value: a owns NOME and b owns ESITO.
  const int a = AddCompletedIter(e.player, 101, QStringLiteral("A"), QStringLiteral("NOME"), QStringLiteral("Anna"));
  const int b = AddCompletedIter(e.player, 102, QStringLiteral("B"), QStringLiteral("ESITO"), QStringLiteral("OK"));
  // A dependent row for b, to check that the undo removes it too.
  Exec(e.dm(), QStringLiteral("INSERT INTO ITER_IST (ITER_ID) VALUES (%1)").arg(b));
  EXPECT_TRUE(e.player.InstanceRollBackEnabled());

  // Preset to 5 so that the undo's write of 0 is visible.
  int code = 5;
  ASSERT_TRUE(e.player.InstanceRollBack(code));
  EXPECT_EQ(code, 0);
  // b and its ITER_IST row are gone, and the instance's active iteration falls back to a.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ITER_ID=%1").arg(b)), 0);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER_IST WHERE ITER_ID=%1").arg(b)), 0);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)), a);
  // The undone document's value stays, owned by nobody; the other keeps
  // its owner. Read back from what is stored.
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  // Preset to -1 so that a write of 0 by GetVar can be told apart.
  int owner = -1;
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("ESITO"), owner).toString(), QStringLiteral("OK"));
  // An owner of 0 means the value is owned by no iteration.
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME"), owner).toString(), QStringLiteral("Anna"));
  EXPECT_EQ(owner, a);

  // A new document after the undo continues the numbering.
  const int c = e.player.IterAppend(103, QStringLiteral("C"));
  e.dm().Transaction.CommitRetaining();
  // ORD is 2 because only a remains after the undo.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ORD FROM ITER WHERE ITER_ID=%1").arg(c)), 2);
  ASSERT_TRUE(e.player.InstanceRollBack(code));  // c is not the active one: a is
  // The two undos together remove both remaining documents, whichever goes first.
  ASSERT_TRUE(e.player.InstanceRollBack(code));
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ISTANZA_ID=%1").arg(id)), 0);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)), 0);
  // With no document left, the instance's registry is emptied.
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s, QString());
  EXPECT_FALSE(e.player.InstanceRollBackEnabled());
  EXPECT_FALSE(e.player.InstanceRollBack(code));  // nothing left to undo
}

TEST(PlayerInstance, DanglingActiveIterationMarksTheInstanceCorrupted) {
  PlayerEnv e;
  const int id = e.create();
  // Points the active iteration at a key that has no ITER row.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=424242 WHERE ISTANZA_ID=%1").arg(id));
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_TRUE(e.player.CorruptedData());
  // A corrupted instance is not walked.
  e.player.InstancePlay();
  // The walk neither shows a form nor appends an iteration.
  EXPECT_TRUE(e.script.forms.empty());
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 0);

  // The flag is recomputed at each InstanceInitialize. Clearing the dangling key clears it again.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=0 WHERE ISTANZA_ID=%1").arg(id));
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_FALSE(e.player.CorruptedData());
}

TEST(PlayerInstance, InitializeWithoutInstanceFails) {
  PlayerEnv e;
  // No instance has been created or selected, so all three calls fail.
  EXPECT_FALSE(e.player.InstanceInitialize(true));
  EXPECT_FALSE(e.player.InstanceIsFinished());
  EXPECT_FALSE(e.player.InstanceDelete());
}

TEST(PlayerDelete, DeletionAsksRemovesEverythingAndRollsBackAFailure) {
  PlayerEnv e;
  InsertNodes(e.dm(), {{101, 0, QStringLiteral("Doc"), QString(), QString(),
                        DocXml(QStringLiteral("Doc"), {{QStringLiteral("A")}})}});
  // The subject contains double quotes, to check how it is quoted in the question.
  const int id = e.create(QString(), QStringLiteral("Pratica \"X\""));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  const int iter = AddCompletedIter(e.player, 101, QStringLiteral("Doc"), QStringLiteral("A"), QStringLiteral("1"));
  // With this row, each of the four tables holds one row of this instance.
  Exec(e.dm(), QStringLiteral("INSERT INTO ITER_IST (ITER_ID) VALUES (%1)").arg(iter));
  auto count = [&](const char* table) {
    return ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM %1").arg(QString::fromLatin1(table)));
  };

  // No: nothing changes.
  e.env.boxes.answer(MsgButton::No);
  EXPECT_FALSE(e.player.InstanceDelete());
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  // The subject follows a \r, between double quotes, and its own quotes are left as they are.
  EXPECT_EQ(e.env.boxes.boxes()[0].text, QStringLiteral("Eliminare irreversibilmente l'istanza \r\"Pratica \"X\"\"?"));
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(count("ISTANZE"), 1);

  // The instance row cannot be deleted: the rows deleted before it come
  // back and the user is told.
  Exec(e.dm(), QStringLiteral("CREATE EXCEPTION E_NODEL 'no'"));
  Exec(e.dm(), QStringLiteral("CREATE TRIGGER T_NODEL FOR ISTANZE BEFORE DELETE AS BEGIN EXCEPTION E_NODEL; END"));
  // After clearing, box 0 is the question and box 1 is the error.
  e.env.boxes.clear();
  e.env.boxes.answer(MsgButton::Yes);
  EXPECT_FALSE(e.player.InstanceDelete());
  ASSERT_EQ(e.env.boxes.boxes().size(), 2);
  // The message, where, and the engine's text naming the refusal.
  const QStringList lines = e.env.boxes.boxes()[1].text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << e.env.boxes.boxes()[1].text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante l'eliminazione dell'istanza."));
  // The second line names the database file with native separators.
  EXPECT_EQ(lines[1], QStringLiteral("Errore del database: ") + QDir::toNativeSeparators(e.env.dbPath()));
  EXPECT_TRUE(lines[2].contains(QStringLiteral("E_NODEL"))) << lines[2].toStdString();
  // Every table is back to one row, so the whole deletion was rolled back, and the instance can
  // still be selected.
  EXPECT_EQ(count("ISTANZE"), 1);
  EXPECT_EQ(count("ITER"), 1);
  EXPECT_EQ(count("ITER_IST"), 1);
  EXPECT_EQ(count("FIELDS_IST"), 1);
  ASSERT_TRUE(e.selectInstance(id));

  Exec(e.dm(), QStringLiteral("DROP TRIGGER T_NODEL"));
  e.env.boxes.clear();
  e.env.boxes.answer(MsgButton::Yes);
  // With the trigger dropped, deletion succeeds and shows only the question.
  EXPECT_TRUE(e.player.InstanceDelete());
  EXPECT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(count("ISTANZE"), 0);
  EXPECT_EQ(count("ITER"), 0);
  EXPECT_EQ(count("ITER_IST"), 0);
  EXPECT_EQ(count("FIELDS_IST"), 0);
}
