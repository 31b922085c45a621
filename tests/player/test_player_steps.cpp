// How a kept step of the walk is stored: what it writes does not grow with
// the documents already walked; at any moment the committed steps can be
// read back whole (also from a copy of the file, as a crash leaves it);
// an instance stored whole by an earlier version reads and walks as before;
// and a database file replaced under a running walk stops it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>

#include "PlayerTestSupport.h"
#include "documents/uVarRegistry.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "store/StepValues.h"
#include "support/RegistryTable.h"

using namespace playertest;

namespace {

// A chain of documents, each the only child of the one before, with
// fields D<i>_F<k> (document 1 also has PRIMA, stored by earlier versions).
void InsertChain(Tdm& dm, int documents, int fields) {
  std::vector<NodeSpec> nodes;
  for (int i = 1; i <= documents; ++i) {
    std::vector<FieldSpec> spec;
    for (int k = 1; k <= fields; ++k) spec.emplace_back(QStringLiteral("D%1_F%2").arg(i).arg(k));
    if (i == 1) spec.emplace_back(QStringLiteral("PRIMA"));
    nodes.push_back(NodeSpec{100 + i, i == 1 ? 0 : 100 + i - 1, QStringLiteral("Documento %1").arg(i), QString(),
                             QString(), DocXml(QStringLiteral("Documento %1").arg(i), spec)});
  }
  InsertNodes(dm, nodes);
}

Answer Fill(int document, int fields, int result = 1, TDocStatus status = dsComplete, const QString& text = "valore") {
  Answer a;
  a.result = result;
  a.status = status;
  for (int k = 1; k <= fields; ++k)
    a.values[QStringLiteral("D%1_F%2").arg(document).arg(k)] = Variant(QStringLiteral("%1 %2.%3").arg(text).arg(document).arg(k));
  return a;
}

// A registry of our own over a table of our own.
struct Registry {
  Registry() { reg.SetMemTable(table.get()); }
  std::unique_ptr<db::MemTable> table = testsupport::RegistryTable();
  TVarRegistry reg;
};

QStringList Column(db::FbDatabase& database, const QString& sql) {
  QStringList out;
  db::FbQuery q(database);
  q.setSql(sql);
  q.open();
  while (!q.eof()) {
    out << q.value(0).s;
    q.next();
  }
  q.close();
  return out;
}

int InstanceIterId(Tdm& dm, int id) {
  return ScalarInt(dm, QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id));
}

// The registry an iteration keeps, as stored.
QString IterRegistryText(Tdm& dm, int iterId) {
  return Scalar(dm, QStringLiteral("SELECT VR_DATA FROM ITER WHERE ITER_ID=%1").arg(iterId)).s;
}

// The iteration stored first (the lowest identifier).
int FirstIterId(Tdm& dm) { return ScalarInt(dm, QStringLiteral("SELECT MIN(ITER_ID) FROM ITER")); }

int Median(std::vector<long long> v) {
  std::sort(v.begin(), v.end());
  return static_cast<int>(v[v.size() / 2]);
}

}  // namespace

// Old code wrote the whole instance registry at every step: at 30 documents
// of 40 fields its blob alone is a dozen pages more than at the start.
TEST(PlayerSteps, PageWritesOfAStepDoNotGrowWithTheDocumentsWalked) {
  constexpr int kDocuments = 32;
  constexpr int kFields = 40;
  PlayerEnv e;
  InsertChain(e.dm(), kDocuments, kFields);
  ASSERT_GT(e.create(), 0);
  for (int i = 1; i <= kDocuments; ++i) e.script.answers.push_back(Fill(i, kFields));
  std::vector<long long> atForm;
  e.script.onShow = [&](const ShownForm&) { atForm.push_back(e.dm().Database.pageWritesSoFar()); };
  e.player.InstancePlay();
  ASSERT_EQ(atForm.size(), size_t(kDocuments));
  ASSERT_GE(atForm.front(), 0) << "the engine's page counter cannot be read";
  std::vector<long long> steps;  // step i: from form i to form i+1
  for (size_t i = 0; i + 1 < atForm.size(); ++i) steps.push_back(atForm[i + 1] - atForm[i]);
  const std::vector<long long> early(steps.begin() + 1, steps.begin() + 6);
  const std::vector<long long> late(steps.end() - 5, steps.end());
  // Counted, not timed: a step writes a handful of pages whatever the
  // instance holds: its iteration's row and registry, one entry in each of
  // the two indexes of ITER, the header and the transaction page of the
  // commit, and the page of reading the counter (7). A new page for the
  // registries (three writes more: the page, its pointer page and the
  // page inventory) comes every dozen steps, the generator's page every
  // sixteen. Writing the instance row at every step, or the document's 40
  // values as they stand (a new page every other step), goes past 8 on
  // average.
  EXPECT_LE(Median(late), Median(early)) << "early " << Median(early) << ", late " << Median(late);
  EXPECT_LE(Median(late), 7);
  long long all = 0, most = 0;
  for (long long x : steps) {
    all += x;
    most = std::max(most, x);
  }
  EXPECT_LE(double(all) / double(steps.size()), 8.0) << "pages in all " << all << " for " << steps.size() << " steps";
  EXPECT_LE(most, 11);
  // The instance ends with its whole registry.
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT STATO FROM ISTANZE")).s, QStringLiteral("C"));
  Registry r;
  ASSERT_TRUE(r.reg.LoadFromXML(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s));
  EXPECT_EQ(r.table->recordCount(), kDocuments * kFields + 1);  // and PRIMA
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D32_F40")).toString(), QStringLiteral("valore 32.40"));
  EXPECT_TRUE(Column(e.dm().Database, QStringLiteral("SELECT ITER_ID FROM ITER WHERE VR_DATA CONTAINING '") +
                                          StepValuesMark() + u'\'')
                  .isEmpty());
}

// Each version of a row is a page the commit writes through to the disk: a
// kept step writes its iteration once, the document's values and the
// instance values it changed together, and leaves the instance row alone
// (the walk records its active iteration when it ends). Counted in the
// engine's own statistics of the player's attachment, read from a second
// one (each reading in a transaction of its own).
TEST(PlayerSteps, AStepUpdatesItsIterationOnceAndNotTheInstance) {
  constexpr int kDocuments = 6;
  PlayerEnv e;
  InsertChain(e.dm(), kDocuments, 3);
  ASSERT_GT(e.create(), 0);
  for (int i = 1; i <= kDocuments; ++i) e.script.answers.push_back(Fill(i, 3));
  const int attachment = ScalarInt(e.dm(), QStringLiteral("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"));
  db::FbDatabase monitor;
  monitor.open(e.dm().Database.path(), QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  const auto counts = [&] {
    const QStringList row = Column(
        monitor, QStringLiteral("SELECT CAST(r.MON$RECORD_INSERTS AS BIGINT) || ' ' || "
                                "CAST(r.MON$RECORD_UPDATES AS BIGINT) FROM MON$RECORD_STATS r JOIN MON$ATTACHMENTS a "
                                "ON a.MON$STAT_ID=r.MON$STAT_ID WHERE a.MON$ATTACHMENT_ID=%1")
                     .arg(attachment));
    monitor.commit();
    return row.value(0);
  };
  std::vector<QString> atForm;
  e.script.onShow = [&](const ShownForm&) { atForm.push_back(counts()); };
  e.player.InstancePlay();
  ASSERT_EQ(atForm.size(), size_t(kDocuments));
  for (size_t i = 1; i + 1 < atForm.size(); ++i) {
    const QStringList a = atForm[i].split(u' '), b = atForm[i + 1].split(u' ');
    ASSERT_EQ(a.size(), 2) << atForm[i].toStdString();
    ASSERT_EQ(b.size(), 2) << atForm[i + 1].toStdString();
    // Step i kept (its iteration updated) and step i+1 appended.
    EXPECT_EQ(b[0].toLongLong() - a[0].toLongLong(), 1) << "step " << i;
    EXPECT_EQ(b[1].toLongLong() - a[1].toLongLong(), 1) << "step " << i;
  }
  // The walk's end records the last document as the active one.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ITER_ID FROM ISTANZE")),
            ScalarInt(e.dm(), QStringLiteral("SELECT MAX(ITER_ID) FROM ITER")));
  // The values are all there, with the iterations and then in the instance.
  Registry r;
  ASSERT_TRUE(r.reg.LoadFromXML(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s));
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D4_F3")).toString(), QStringLiteral("valore 4.3"));
}

// The walk takes its iteration keys from the generator a block at a time
// (each number taken is a write of the generator's page): the keys follow
// the steps, and the generator stays past every key, so a key taken
// elsewhere afterwards meets none of them.
TEST(PlayerSteps, IterationKeysComeFromTheGeneratorABlockAtATime) {
  constexpr int kDocuments = 5;
  PlayerEnv e;
  InsertChain(e.dm(), kDocuments, 1);
  ASSERT_GT(e.create(), 0);
  const long long before = ScalarInt(e.dm(), QStringLiteral("SELECT GEN_ID(GEN_ITER_ID, 0) FROM RDB$DATABASE"));
  for (int i = 1; i <= kDocuments; ++i) e.script.answers.push_back(Fill(i, 1));
  e.player.InstancePlay();
  const QStringList keys = Column(e.dm().Database, QStringLiteral("SELECT CAST(ITER_ID AS VARCHAR(20)) FROM ITER ORDER BY ORD"));
  ASSERT_EQ(keys.size(), kDocuments);
  for (int i = 0; i < kDocuments; ++i) EXPECT_EQ(keys[i].toLongLong(), before + 1 + i);
  // One block for the whole walk, not one number per step.
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT GEN_ID(GEN_ITER_ID, 0) FROM RDB$DATABASE")), before + 16);
  EXPECT_GT(ScalarInt(e.dm(), QStringLiteral("SELECT GEN_ID(GEN_ITER_ID, 1) FROM RDB$DATABASE")),
            keys.last().toLongLong());
}

// A crash leaves on the disk what was committed: a copy of the file taken
// while a form is on the screen, opened the way the program opens it,
// holds every kept step whole and nothing of the one being edited. A draft
// kept twice carries the values of both its steps.
TEST(PlayerSteps, EveryCommittedStepIsWholeInACopyTakenAtAnyForm) {
  PlayerEnv e;
  InsertChain(e.dm(), 4, 2);
  const int id = e.create();
  ASSERT_GT(id, 0);
  Answer draft = Fill(2, 1, 1, dsDraft, QStringLiteral("bozza"));  // D2_F1 only, kept as a draft
  Answer second = Fill(2, 2);
  second.values.remove(QStringLiteral("D2_F1"));  // the draft's value stays as it was
  e.script.answers = {Fill(1, 2), draft, second, Fill(3, 2), Fill(4, 2)};

  QTemporaryDir copies;
  int shown = 0;
  struct Expected {
    QStringList iterations;        // statuses of the committed iterations
    QMap<QString, QString> values;  // committed values
    QStringList absent;
  };
  const QString v11 = QStringLiteral("valore 1.1"), v12 = QStringLiteral("valore 1.2");
  const std::vector<Expected> expected = {
      {{}, {}, {QStringLiteral("D1_F1")}},
      {{QStringLiteral("C")}, {{QStringLiteral("D1_F1"), v11}, {QStringLiteral("D1_F2"), v12}}, {QStringLiteral("D2_F1")}},
      {{QStringLiteral("C"), QStringLiteral("B")},
       {{QStringLiteral("D1_F2"), v12}, {QStringLiteral("D2_F1"), QStringLiteral("bozza 2.1")},
        {QStringLiteral("D2_F2"), QString()}},  // the draft saved it empty
       {QStringLiteral("D3_F1")}},
      {{QStringLiteral("C"), QStringLiteral("C")},
       {{QStringLiteral("D2_F1"), QStringLiteral("bozza 2.1")}, {QStringLiteral("D2_F2"), QStringLiteral("valore 2.2")}},
       {QStringLiteral("D3_F1")}},
      {{QStringLiteral("C"), QStringLiteral("C"), QStringLiteral("C")},
       {{QStringLiteral("D1_F1"), v11}, {QStringLiteral("D2_F1"), QStringLiteral("bozza 2.1")},
        {QStringLiteral("D3_F2"), QStringLiteral("valore 3.2")}},
       {QStringLiteral("D4_F1")}},
  };
  e.script.onShow = [&](const ShownForm&) {
    const Expected& want = expected[size_t(shown)];
    const QString copy = copies.path() + QStringLiteral("/copia%1.fdb").arg(shown);
    ++shown;
    ASSERT_TRUE(QFile::copy(e.dm().Database.path(), copy));
    db::FbDatabase database;
    database.open(copy, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
    FoldStepValues(database);  // what opening the file does
    database.commitRetaining();
    EXPECT_EQ(Column(database, QStringLiteral("SELECT STATUS FROM ITER ORDER BY ITER_ID")), want.iterations);
    // The last document kept is the active one (0 before the first).
    EXPECT_EQ(Column(database, QStringLiteral("SELECT CAST(COALESCE(ITER_ID, 0) AS VARCHAR(20)) FROM ISTANZE")),
              Column(database, QStringLiteral("SELECT CAST(COALESCE(MAX(ITER_ID), 0) AS VARCHAR(20)) FROM ITER")))
        << "form " << shown;
    Registry r;
    const QStringList global = Column(database, QStringLiteral("SELECT VR_DATA FROM ISTANZE"));
    ASSERT_EQ(global.size(), 1);
    EXPECT_TRUE(r.reg.LoadFromXML(global[0]) || global[0].isEmpty());
    for (auto it = want.values.cbegin(); it != want.values.cend(); ++it)
      EXPECT_EQ(r.reg.GetVar(it.key()).toString(), it.value()) << "form " << shown << " " << it.key().toStdString();
    for (const QString& name : want.absent)
      EXPECT_TRUE(r.reg.GetVar(name).isNull()) << "form " << shown << " " << name.toStdString();
    database.close();
  };
  e.player.InstancePlay();  // stops at the draft
  ASSERT_TRUE(e.selectInstance(id));
  e.player.InstancePlay();  // resumes it
  EXPECT_EQ(shown, 5);
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
}

// An instance whose registry an earlier version stored whole, owners
// included, walks on; the values of a crash (left with the iterations)
// are read by every reader of the instance: the walk, the undo of the last
// document, the opening of the database.
TEST(PlayerSteps, RegistryStoredWholeAndValuesLeftWithIterationsReadTheSame) {
  PlayerEnv e;
  InsertChain(e.dm(), 3, 1);
  const int id = e.create();
  ASSERT_GT(id, 0);
  // As stored by the earlier version: PRIMA "vecchio", owner 0.
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET VR_DATA='<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                              "<Registry>\n  <Field Name=\"PRIMA\" Type=\"TXT\" Owner=\"0\">dmVjY2hpbw==</Field>\n"
                              "</Registry>\n' WHERE ISTANZA_ID=%1")
                   .arg(id));
  e.dm().IBttProcInstance.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  Answer first = Fill(1, 1);
  Answer second = Fill(2, 1);
  second.result = 8;  // closed: the walk pauses
  e.script.answers = {first, second};
  e.player.InstancePlay();
  ASSERT_EQ(e.script.forms.size(), 2u);
  EXPECT_EQ(e.script.forms[0].loaded.value(QStringLiteral("PRIMA")).toString(), QStringLiteral("vecchio"));
  const int iter2 = InstanceIterId(e.dm(), id);

  // A crash after a later step: its value lies with its iteration only
  // ("nuovo", written by iteration 2, which already owned it).
  Exec(e.dm(), QStringLiteral("UPDATE ITER SET VR_DATA=VR_DATA || '<?vorane-valori-istanza\n"
                              "  <Field Name=\"D2_F1\" Type=\"TXT\" Owner=\"%1\">bnVvdm8=</Field>?>\n' "
                              "WHERE ITER_ID=%1")
                   .arg(iter2));
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  int owner = -1;
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("D2_F1"), owner).toString(), QStringLiteral("nuovo"));
  EXPECT_EQ(owner, iter2);
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("PRIMA")).toString(), QStringLiteral("vecchio"));
  EXPECT_FALSE(e.player.CorruptedData());

  // Undoing the last document keeps its values, owned by nobody, in the
  // instance, and leaves no value with the iterations.
  int stCode = -1;
  ASSERT_TRUE(e.player.InstanceRollBack(stCode));
  Registry r;
  ASSERT_TRUE(r.reg.LoadFromXML(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s));
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D2_F1"), owner).toString(), QStringLiteral("nuovo"));
  EXPECT_EQ(owner, 0);
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("valore 1.1"));
  EXPECT_TRUE(Column(e.dm().Database, QStringLiteral("SELECT ITER_ID FROM ITER WHERE VR_DATA CONTAINING '") +
                                          StepValuesMark() + u'\'')
                  .isEmpty());
}

// A chain of two documents walked to the end, one field each, the second
// left as a draft when asked: the instance's id (0 when it could not be
// created).
static int WalkTwoDocuments(PlayerEnv& e, bool secondAsDraft = false) {
  InsertChain(e.dm(), 2, 1);
  const int id = e.create();
  if (id <= 0) return 0;
  e.script.answers = {Fill(1, 1), secondAsDraft ? Fill(2, 1, 8, dsDraft) : Fill(2, 1)};
  e.player.InstancePlay();
  return id;
}

// Leaves the instance marked as walked on, committed, as a walk that the
// program could not end leaves it.
static void LeaveWalkMark(Tdm& dm, int instanceId) {
  MarkWalkUnderway(dm.Database, instanceId);
  dm.Transaction.CommitRetaining();
}

// Puts a registry text into an iteration, committed.
static void SetIterRegistry(Tdm& dm, int iterId, const QString& text) {
  db::FbQuery q(dm.Database);
  q.setSql(QStringLiteral("UPDATE ITER SET VR_DATA=:v WHERE ITER_ID=:id"));
  q.setText(QStringLiteral("v"), text);
  q.setInt(QStringLiteral("id"), iterId);
  q.execute();
  q.close();
  dm.Transaction.CommitRetaining();
}

// The values a crash left with the iterations go into the instance when
// the database is opened; the iterations' own registries stay as they were.
TEST(PlayerSteps, OpeningTheDatabasePutsValuesLeftWithIterationsIntoTheInstance) {
  PlayerEnv e;
  const int id = WalkTwoDocuments(e);
  ASSERT_GT(id, 0);
  const int last = InstanceIterId(e.dm(), id);
  const QString local = IterRegistryText(e.dm(), last);
  // Two values of two interrupted steps on the same iteration, the later
  // one last: it wins.
  const QString carried = WithStepValues(
      local, QStringLiteral("<Field Name=\"D2_F1\" Type=\"TXT\" Owner=\"%1\">cHJpbW8=</Field>\n"
                            "  <Field Name=\"D2_F1\" Type=\"TXT\" Owner=\"%1\">c2Vjb25kbw==</Field>")
                 .arg(last));
  SetIterRegistry(e.dm(), last, carried);
  LeaveWalkMark(e.dm(), id);
  e.dm().DatabaseClose();
  ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
  Registry r;
  ASSERT_TRUE(r.reg.LoadFromXML(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s));
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D2_F1")).toString(), QStringLiteral("secondo"));
  EXPECT_EQ(r.reg.GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("valore 1.1"));
  EXPECT_EQ(IterRegistryText(e.dm(), last), local);
}

// A walk records the instance's active iteration when it ends. One that
// could not (the program stopped while a form was on the screen) leaves an
// older iteration recorded, or none for a first walk: every reader of the
// active iteration then takes the last iteration kept, and opening the
// database records it.
namespace {

struct StaleCase {
  const char* name;
  bool noneRecorded;  // a first walk: ITER_ID 0, else the first iteration
};

class PlayerActiveIterNotRecorded : public ::testing::TestWithParam<StaleCase> {
 protected:
  // Three documents kept, the third as a draft (closed, the walk pauses);
  // then the instance row as an interrupted walk leaves it.
  void SetUp() override {
    InsertChain(e.dm(), 4, 1);
    id = e.create();
    ASSERT_GT(id, 0);
    e.script.answers = {Fill(1, 1), Fill(2, 1), Fill(3, 1, 8, dsDraft)};
    e.player.InstancePlay();
    ASSERT_EQ(e.script.forms.size(), 3u);
    const QStringList keys =
        Column(e.dm().Database, QStringLiteral("SELECT CAST(ITER_ID AS VARCHAR(20)) FROM ITER ORDER BY ITER_ID"));
    ASSERT_EQ(keys.size(), 3);
    for (const QString& k : keys) iters.push_back(k.toInt());
    ASSERT_EQ(InstanceIterId(e.dm(), id), iters[2]);
    Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=%1 WHERE ISTANZA_ID=%2")
                     .arg(GetParam().noneRecorded ? 0 : iters[0])
                     .arg(id));
    LeaveWalkMark(e.dm(), id);
    e.dm().IBttProcInstance.refresh();
    ASSERT_TRUE(e.selectInstance(id));
  }
  PlayerEnv e;
  int id = 0;
  std::vector<int> iters;
};

}  // namespace

TEST_P(PlayerActiveIterNotRecorded, ReadsTheLastKeptIterationAsActive) {
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_FALSE(e.player.CorruptedData());
  EXPECT_EQ(e.player.ActiveIter(), iters[2]);
  EXPECT_EQ(e.player.ActiveNode(), 103);
  // The instance window: the last document is the one the walk goes on
  // from, the one before is not.
  EXPECT_TRUE(e.player.IsLastNodeProduced());
  ASSERT_EQ(e.player.IterLocate(iters[1]), iters[1]);
  EXPECT_FALSE(e.player.IsLastNodeProduced());
}

TEST_P(PlayerActiveIterNotRecorded, TheWalkResumesTheLastDraftAndRecordsIt) {
  e.script.answers = {Fill(3, 1, 8, dsDraft, QStringLiteral("ancora"))};
  e.player.InstancePlay();
  ASSERT_EQ(e.script.forms.size(), 4u);
  EXPECT_EQ(e.script.forms[3].title, QStringLiteral("Documento 3"));
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 3);
  EXPECT_EQ(InstanceIterId(e.dm(), id), iters[2]);
}

TEST_P(PlayerActiveIterNotRecorded, UndoRemovesTheLastKeptIteration) {
  int stCode = -1;
  ASSERT_TRUE(e.player.InstanceRollBack(stCode));
  EXPECT_EQ(Column(e.dm().Database, QStringLiteral("SELECT CAST(ITER_ID AS VARCHAR(20)) FROM ITER ORDER BY ITER_ID")),
            (QStringList{QString::number(iters[0]), QString::number(iters[1])}));
  EXPECT_EQ(InstanceIterId(e.dm(), id), iters[1]);
}

TEST_P(PlayerActiveIterNotRecorded, OpeningTheDatabaseRecordsIt) {
  e.dm().DatabaseClose();
  ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
  EXPECT_EQ(InstanceIterId(e.dm(), id), iters[2]);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerActiveIterNotRecorded,
                         ::testing::Values(StaleCase{"OlderIterationRecorded", false},
                                           StaleCase{"NoneRecorded", true}),
                         [](const ::testing::TestParamInfo<StaleCase>& i) { return std::string(i.param.name); });

// An instance whose recorded iteration is gone stays damaged: no later
// iteration is taken for it, neither by the player nor when the database
// is opened.
TEST(PlayerSteps, ARecordedIterationThatIsGoneStillReadsAsDamaged) {
  PlayerEnv e;
  const int id = WalkTwoDocuments(e, true);
  ASSERT_GT(id, 0);
  ASSERT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER")), 2);
  const int gone = FirstIterId(e.dm()) + 1000;
  Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=%1 WHERE ISTANZA_ID=%2").arg(gone).arg(id));
  e.dm().DatabaseClose();
  ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
  EXPECT_EQ(InstanceIterId(e.dm(), id), gone);
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_TRUE(e.player.CorruptedData());
}

// The instance values a step changed go with its iteration compressed:
// read back line for line, passed over by the reader of the iteration's
// own registry, and a small part of what the lines take as they stand
// (each byte a step stores fills the database's pages). Lines stored as
// they stand by earlier versions read the same; a compressed part that
// cannot be read says so.
// The values a step carries keep letters that Windows-1252 lacks through
// the stored bytes of the iteration and into the instance's registry.
TEST(PlayerSteps, StepValuesKeepLettersOutsideTheCodePage) {
  const QString name = QString::fromUtf16(u"\u0218tef\u0103nescu Ionu\u021B");
  Registry step;
  ASSERT_TRUE(step.reg.SetVar(7, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(name)));
  const QString lines = step.reg.FieldLinesToXML({QStringLiteral("NOME")});
  const QString local = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry/>\n");
  // As the database gives the iteration's registry back: its bytes.
  const QString stored = Cp1252::toUnicode(Cp1252::fromUnicode(WithStepValues(local, lines)));
  QString back;
  ASSERT_TRUE(ReadStepValueLines(stored, back));
  EXPECT_EQ(back, lines.trimmed());
  Registry instance;
  ASSERT_TRUE(instance.reg.LoadFromXML(RegistryWithLines(QString(), back)));
  int owner = 0;
  EXPECT_EQ(instance.reg.GetVar(QStringLiteral("NOME"), owner), Variant(name));
  EXPECT_EQ(owner, 7);
}

TEST(PlayerSteps, StepValuesGoCompressedAndReadBack) {
  QString lines;
  for (int k = 1; k <= 50; ++k)
    lines += QStringLiteral("\n  <Field Name=\"D128_F%1\" Type=\"TXT\" Owner=\"1043\">%2</Field>")
                 .arg(k)
                 .arg(QString::fromLatin1(QStringLiteral("valore 128.%1").arg(k).toLatin1().toBase64()));
  lines = lines.trimmed();
  const QString local = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Registry>\n"
                                       "  <Field Name=\"LOCALE\" Type=\"TXT\" Owner=\"1043\">bG9jYWxl</Field>\n"
                                       "</Registry>\n");
  const QString stored = WithStepValues(local, lines);
  EXPECT_LT(stored.size() - local.size(), lines.size() / 4) << stored.toStdString();
  QString back;
  ASSERT_TRUE(ReadStepValueLines(stored, back));
  EXPECT_EQ(back, lines);
  EXPECT_EQ(WithoutStepValues(stored), local);
  Registry own;
  ASSERT_TRUE(own.reg.LoadFromXML(stored));
  EXPECT_EQ(own.table->recordCount(), 1);
  EXPECT_EQ(own.reg.GetVar(QStringLiteral("LOCALE")).toString(), QStringLiteral("locale"));

  struct Case {
    const char* what;
    QString xml;
    bool readable;
    QString lines;
  };
  const QString plain = QStringLiteral("<Field Name=\"A\" Type=\"TXT\" Owner=\"7\">YQ==</Field>");
  const std::vector<Case> cases = {
      {"none", local, true, QString()},
      {"as they stand", local + StepValuesMark() + QStringLiteral("\n  ") + plain + QStringLiteral("?>\n"), true, plain},
      {"not zlib", local + StepValuesMark() + QStringLiteral(" z\n  QUJDREVGR0g=?>\n"), false, QString()},
      {"unknown form", local + StepValuesMark() + QStringLiteral(" q\n  QUJD?>\n"), false, QString()},
  };
  for (const Case& c : cases) {
    QString l = QStringLiteral("x");
    EXPECT_EQ(ReadStepValueLines(c.xml, l), c.readable) << c.what;
    EXPECT_EQ(l, c.lines) << c.what;
  }
}

// Values left with an iteration that cannot be read are not lost without
// a word: opening the database leaves them where they are and the
// instance reads as damaged.
TEST(PlayerSteps, StepValuesThatCannotBeReadLeaveTheInstanceDamaged) {
  PlayerEnv e;
  const int id = WalkTwoDocuments(e);
  ASSERT_GT(id, 0);
  const int last = InstanceIterId(e.dm(), id);
  Exec(e.dm(), QStringLiteral("UPDATE ITER SET VR_DATA=VR_DATA || '%1 z\n  QUJDREVGR0g=?>\n' WHERE ITER_ID=%2")
                   .arg(StepValuesMark())
                   .arg(last));
  const QString before = IterRegistryText(e.dm(), last);
  e.dm().DatabaseClose();
  ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
  EXPECT_EQ(IterRegistryText(e.dm(), last), before);
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_TRUE(e.player.CorruptedData());
}

// Editing a document again writes the whole instance registry: the values
// an interrupted walk left with its iterations are in it, and are taken
// off the iterations, where they would be read again over the new ones.
TEST(PlayerSteps, EditingADocumentTakesTheValuesLeftWithIterations) {
  PlayerEnv e;
  const int id = WalkTwoDocuments(e, true);
  ASSERT_GT(id, 0);
  const int last = InstanceIterId(e.dm(), id);
  const int first = FirstIterId(e.dm());
  // As a walk interrupted after the second step leaves it: the second
  // step's value of D1_F1 lies with its iteration.
  SetIterRegistry(
      e.dm(), last,
      WithStepValues(IterRegistryText(e.dm(), last),
                     QStringLiteral("<Field Name=\"D1_F1\" Type=\"TXT\" Owner=\"%1\">dmVjY2hpbw==</Field>").arg(first)));
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("vecchio"));

  ASSERT_EQ(e.player.IterLocate(first), first);
  Answer edit = Fill(1, 1, 1, dsComplete, QStringLiteral("nuovo"));
  e.script.answers = {edit};
  e.player.InstanceEditNode();
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("nuovo 1.1"));
  EXPECT_TRUE(Column(e.dm().Database, QStringLiteral("SELECT ITER_ID FROM ITER WHERE VR_DATA CONTAINING '") +
                                          StepValuesMark() + u'\'')
                  .isEmpty());
}

// Only the values left with the recorded iteration or a later one count:
// a walk that ends writes the whole registry and records its iteration, so
// values left with an older one are outdated (a build that records the
// active iteration at every step walked on over them) and must not win,
// neither when the player reads the instance nor when the database is
// opened.
TEST(PlayerSteps, OnlyValuesLeftWithTheRecordedIterationOrALaterOneCount) {
  struct Case {
    const char* what;
    bool leftWithFirst;      // else with the last iteration
    bool firstRecorded;      // else the last one is recorded
    const char* expected;    // D2_F1 as read
    bool folded;             // the instruction is taken off its iteration
  };
  const std::vector<Case> cases = {
      {"older than the recorded one", true, false, "valore 2.1", false},
      {"the recorded one", false, false, "lasciato", true},
      {"after the recorded one", false, true, "lasciato", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerEnv e;
    const int id = WalkTwoDocuments(e);
    ASSERT_GT(id, 0);
    const int last = InstanceIterId(e.dm(), id);
    const int first = FirstIterId(e.dm());
    const int with = c.leftWithFirst ? first : last;
    const QString carried =
        WithStepValues(IterRegistryText(e.dm(), with),
                       QStringLiteral("<Field Name=\"D2_F1\" Type=\"TXT\" Owner=\"%1\">bGFzY2lhdG8=</Field>").arg(with));
    SetIterRegistry(e.dm(), with, carried);
    if (c.firstRecorded) Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=%1 WHERE ISTANZA_ID=%2").arg(first).arg(id));
    LeaveWalkMark(e.dm(), id);
    e.dm().IBttProcInstance.refresh();

    ASSERT_TRUE(e.selectInstance(id));
    ASSERT_TRUE(e.player.InstanceInitialize(true));
    EXPECT_FALSE(e.player.CorruptedData());
    EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("D2_F1")).toString(), QString::fromLatin1(c.expected));

    e.dm().DatabaseClose();
    ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
    Registry r;
    ASSERT_TRUE(r.reg.LoadFromXML(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s));
    EXPECT_EQ(r.reg.GetVar(QStringLiteral("D2_F1")).toString(), QString::fromLatin1(c.expected));
    EXPECT_EQ(r.reg.GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("valore 1.1"));
    EXPECT_EQ(InstanceIterId(e.dm(), id), last);
    EXPECT_EQ(IterRegistryText(e.dm(), with) == carried,
              !c.folded);
    ASSERT_TRUE(e.selectInstance(id));
    ASSERT_TRUE(e.player.InstanceInitialize(true));
    EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("D2_F1")).toString(), QString::fromLatin1(c.expected));
  }
}

// Values left with an iteration that do not read whole (cut short, not
// Base64, a compressed stream without its end, lines that are not
// well-formed), or held by an instruction whose mark was damaged, are
// never taken for "no values": opening the database leaves the instance
// and its iterations byte for byte as they were, and the player reads the
// instance as damaged.
TEST(PlayerSteps, ValuesThatDoNotReadWholeLeaveTheInstanceAsItIs) {
  const QString mark = StepValuesMark();
  const QString plain = QStringLiteral("<Field Name=\"D2_F1\" Type=\"TXT\" Owner=\"1\">bGFzY2lhdG8=</Field>");
  const QString whole = WithStepValues(QString(), plain);
  const QString packed = whole.mid(whole.indexOf(mark));
  QByteArray zlib = qCompress(plain.toUtf8());
  zlib.chop(6);
  QString noEnd = EncodeBase64(zlib);
  noEnd.remove(QStringLiteral("\r\n"));
  struct Case {
    const char* what;
    QString instruction;
  };
  const std::vector<Case> cases = {
      {"cut short, as they stand", mark + QStringLiteral("\n  ") + plain},
      {"cut short, compressed", packed.left(packed.size() - 3)},
      {"not Base64", mark + QStringLiteral(" z\n  eJx*QUJD?>\n")},
      {"a stream without its end", mark + QStringLiteral(" z\n  ") + noEnd + QStringLiteral("?>\n")},
      {"lines not well-formed", mark + QStringLiteral("\n  <Field Name=\"D2_F1\">bGFz?>\n")},
      // The mark damaged: an instruction the program does not know.
      {"a character of the mark changed", QString(packed).replace(QStringLiteral("valori"), QStringLiteral("vXlori"))},
      {"the mark cut short", mark.left(12)},
      {"the mark's opening changed", QStringLiteral("X") + packed.mid(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerEnv e;
    const int id = WalkTwoDocuments(e);
    ASSERT_GT(id, 0);
    const int last = InstanceIterId(e.dm(), id);
    const int first = FirstIterId(e.dm());
    const QString local = IterRegistryText(e.dm(), last);
    SetIterRegistry(e.dm(), last, local + c.instruction);
    // As a walk interrupted after its first step leaves the instance.
    Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET ITER_ID=%1 WHERE ISTANZA_ID=%2").arg(first).arg(id));
    LeaveWalkMark(e.dm(), id);
    const QString instance = Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s;

    e.dm().DatabaseClose();
    ASSERT_EQ(e.env.open(), DbOpenResult::Opened);
    EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE")).s, instance);
    EXPECT_EQ(InstanceIterId(e.dm(), id), first);
    EXPECT_EQ(IterRegistryText(e.dm(), last),
              local + c.instruction);
    ASSERT_TRUE(e.selectInstance(id));
    ASSERT_TRUE(e.player.InstanceInitialize(true));
    EXPECT_TRUE(e.player.CorruptedData());
  }
}

// The registry of the iteration the instance stands on that does not read
// makes the instance damaged: its document would be saved over it empty,
// and the next document chosen without its values.
TEST(PlayerSteps, AnIterationsOwnRegistryThatDoesNotReadLeavesTheInstanceDamaged) {
  PlayerEnv e;
  const int id = WalkTwoDocuments(e);
  ASSERT_GT(id, 0);
  const int last = InstanceIterId(e.dm(), id);
  SetIterRegistry(e.dm(), last, QStringLiteral("<Registry><Field Name="));
  e.dm().IBttInstanceIter.refresh();
  ASSERT_TRUE(e.selectInstance(id));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_TRUE(e.player.CorruptedData());
  ASSERT_EQ(e.player.IterLocate(last), last);
  ASSERT_TRUE(e.player.InstanceInitialize(false));
  EXPECT_TRUE(e.player.CorruptedData());
}

// A walk is marked as under way from its start until it ends, and opening
// the database looks only at marked instances: what it reads does not grow
// with the instances and iterations the database holds (counted in the
// engine's statistics of the attachment, read from a second one).
TEST(PlayerSteps, OpeningLooksOnlyAtInstancesWhoseWalkDidNotEnd) {
  PlayerEnv e;
  InsertChain(e.dm(), 2, 1);
  const int id = e.create();
  ASSERT_GT(id, 0);
  const QString marks = QStringLiteral("SELECT COUNT(*) FROM ITER_IST WHERE ITER_ID<0");
  std::vector<int> during;
  e.script.onShow = [&](const ShownForm&) { during.push_back(ScalarInt(e.dm(), marks)); };
  e.script.answers = {Fill(1, 1), Fill(2, 1)};
  e.player.InstancePlay();
  EXPECT_EQ(during, (std::vector<int>{1, 1}));
  EXPECT_EQ(ScalarInt(e.dm(), marks), 0);

  // Forty more instances of three iterations each, walked to the end.
  constexpr int kInstances = 40;
  for (int i = 1; i <= kInstances; ++i) {
    Exec(e.dm(), QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, ITER_ID, STATO, VR_DATA) VALUES (%1, %2, 'C', "
                                "'<Registry/>')")
                     .arg(1000 + i)
                     .arg(100000 + 3 * i + 2));
    for (int k = 0; k < 3; ++k)
      Exec(e.dm(), QStringLiteral("INSERT INTO ITER (ITER_ID, ISTANZA_ID, ORD, STATUS, VR_DATA) VALUES (%1, %2, %3, 'C', "
                                  "'<Registry/>')")
                       .arg(100000 + 3 * i + k)
                       .arg(1000 + i)
                       .arg(k + 1));
  }
  e.dm().Transaction.CommitRetaining();
  const QString path = e.dm().Database.path();
  e.dm().DatabaseClose();
  db::FbDatabase database;
  database.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  db::FbDatabase monitor;
  monitor.open(path, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
  const QStringList attachment = Column(database, QStringLiteral("SELECT CAST(CURRENT_CONNECTION AS VARCHAR(20)) FROM RDB$DATABASE"));
  ASSERT_EQ(attachment.size(), 1);
  const auto reads = [&] {
    const QStringList row = Column(
        monitor, QStringLiteral("SELECT CAST(r.MON$RECORD_SEQ_READS + r.MON$RECORD_IDX_READS AS VARCHAR(20)) FROM "
                                "MON$RECORD_STATS r JOIN MON$ATTACHMENTS a ON a.MON$STAT_ID=r.MON$STAT_ID WHERE "
                                "a.MON$ATTACHMENT_ID=%1")
                     .arg(attachment[0]));
    monitor.commit();
    return row.value(0).toLongLong();
  };
  EXPECT_EQ(FoldStepValues(database), 0);  // the statements and the tables' descriptions are read once
  const long long before = reads();
  EXPECT_EQ(FoldStepValues(database), 0);
  const long long after = reads();
  EXPECT_LT(after - before, kInstances) << "rows read: " << after - before;
  database.close();
  monitor.close();
}

// ------------------------------------------------ database file replaced

namespace {

enum class Replace { RenamedOver, Deleted, CopiedOverInPlace, OtherCopiedOverInPlace };

struct ReplaceCase {
  const char* name;
  Replace how;
  bool salvaged;  // the committed steps are copied out of the open file
};

class PlayerDbFileReplaced : public ::testing::TestWithParam<ReplaceCase> {};

QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST_P(PlayerDbFileReplaced, StopsTheWalkAndLosesNothingCommitted) {
  const ReplaceCase c = GetParam();
  PlayerEnv e;
  InsertChain(e.dm(), 4, 1);
  const int id = e.create();
  ASSERT_GT(id, 0);
  const QString path = e.dm().Database.path();
  QTemporaryDir other;
  // An earlier copy of the same database, or another database.
  const QString otherPath = other.path() + QStringLiteral("/altro.fdb");
  if (c.how == Replace::OtherCopiedOverInPlace) {
    ASSERT_FALSE(storetest::CreateDatabaseFile(other.path(), 3).isEmpty());
    ASSERT_TRUE(QFile::rename(other.path() + QStringLiteral("/Database/QORP.FDB"), otherPath));
  } else {
    ASSERT_TRUE(QFile::copy(path, otherPath));
  }
  e.script.answers = {Fill(1, 1), Fill(2, 1), Fill(3, 1), Fill(4, 1)};
  QByteArray replacement;
  e.script.onShow = [&](const ShownForm&) {
    if (e.script.forms.size() != 2) return;  // the second document is on the screen
    replacement = FileBytes(otherPath);
    switch (c.how) {
      case Replace::RenamedOver:
        ASSERT_EQ(::rename(QFile::encodeName(otherPath).constData(), QFile::encodeName(path).constData()), 0);
        break;
      case Replace::Deleted:
        ASSERT_TRUE(QFile::remove(path));
        replacement.clear();
        break;
      case Replace::CopiedOverInPlace:
      case Replace::OtherCopiedOverInPlace: {
        QFile f(path);  // the same file, its content written over
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(replacement), replacement.size());
        f.close();
        break;
      }
    }
  };
  e.player.InstancePlay();
  ASSERT_EQ(e.script.forms.size(), 2u);  // the walk stopped
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  const QString text = e.env.boxes.boxes().front().text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Il file del database %1 è stato sostituito o eliminato mentre il "
                                             "programma lo stava usando: il documento in corso non è stato salvato.")
                                  .arg(QDir::toNativeSeparators(path))))
      << text.toStdString();
  // Nothing more reaches the file now at the path, not even when the
  // program lets its database go.
  e.dm().DatabaseClose();
  if (c.how == Replace::Deleted)
    EXPECT_FALSE(QFile::exists(path));
  else
    EXPECT_TRUE(FileBytes(path) == replacement) << "the file at the path was written";

  const QString salvage = path + QStringLiteral(".recuperato");
  EXPECT_EQ(QFile::exists(salvage), c.salvaged);
  if (c.salvaged) {
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(salvage))) << text.toStdString();
    // The copy holds the first step whole and nothing of the second.
    db::FbDatabase database;
    database.open(salvage, QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
    FoldStepValues(database);
    EXPECT_EQ(Column(database, QStringLiteral("SELECT STATUS FROM ITER")), QStringList{QStringLiteral("C")});
    Registry r;
    EXPECT_TRUE(r.reg.LoadFromXML(Column(database, QStringLiteral("SELECT VR_DATA FROM ISTANZE")).value(0)));
    EXPECT_EQ(r.reg.GetVar(QStringLiteral("D1_F1")).toString(), QStringLiteral("valore 1.1"));
    EXPECT_TRUE(r.reg.GetVar(QStringLiteral("D2_F1")).isNull());
    database.close();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerDbFileReplaced,
                         ::testing::Values(ReplaceCase{"RenamedOver", Replace::RenamedOver, true},
                                           ReplaceCase{"Deleted", Replace::Deleted, true},
                                           ReplaceCase{"CopiedOverInPlace", Replace::CopiedOverInPlace, false},
                                           ReplaceCase{"OtherCopiedOverInPlace", Replace::OtherCopiedOverInPlace,
                                                       false}),
                         [](const ::testing::TestParamInfo<ReplaceCase>& i) { return std::string(i.param.name); });
