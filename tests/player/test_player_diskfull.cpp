// Work of the instance window on a database whose disk is full: the import
// of instance data, a step of the guided walk and the freeze of a document
// each fail with one warning that says the disk is full and where the
// database is, roll their own work back, and leave what was committed
// before as it was; once there is room again the same database works on.
#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "player/uInstanceData.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

// The database's tmpfs: room for the database file of the tests and a
// little more, which the tests fill before the write that must fail.
const char* const kDiskSize = "24m";

// A text larger than any free room the database file keeps inside.
QString BigText() { return QString(3 * 1024 * 1024, u'z'); }

// The same, also once compressed (a walk step compresses the instance
// values it stores with its iteration): letters that follow no pattern.
QString BigNoiseText() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString text(3 * 1024 * 1024, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (QChar& c : text) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = QLatin1Char(kLetters[x % 64]);
  }
  return text;
}

QString ImportFile(const QString& value) {
  return QStringLiteral(
             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><ExportProc><Procedimento Codice=\"ABC\" "
             "Versione=\"2\">Altra</Procedimento><Registry><Field Name=\"NOME\" Type=\"TXT\" Owner=\"0\">%1</Field>"
             "</Registry></ExportProc>")
      .arg(EncodeString(value));
}

// The one warning of a write that found the disk full, split into `lines`:
// the first says what failed, the second names the database whose disk is
// full, the third holds the system's own words; the caption is "Attenzione".
void ExpectDiskFullWarning(const MessageBoxRecorder::Box& box, const QString& dbPath, QStringList& lines) {
  lines = box.text.split(QStringLiteral("\r\n"));
  ASSERT_GE(lines.size(), 3) << box.text.toStdString();
  EXPECT_EQ(lines[1], QStringLiteral("Disco pieno: ") + QDir::toNativeSeparators(dbPath)) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("No space left on device"))) << lines[2].toStdString();
  EXPECT_EQ(box.caption, QStringLiteral("Attenzione"));
}

// The iterations of instance `id` that meet `where` (an SQL condition
// starting with " AND", or nothing for all of them).
int IterCount(PlayerEnv& e, int id, const QString& where) {
  return ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ISTANZA_ID=%1%2").arg(id).arg(where));
}

}  // namespace

TEST(DiskFull, ImportSaysTheDiskIsFullAndKeepsTheStoredValues) {
  storetest::DatabaseOnSmallDisk small(kDiskSize);
  WindowEnv e;
  SmallFileSystem* disk = e.env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  const int id = e.newInstance();
  e.player.GlobalRegistry()->SetVar(0, QStringLiteral("NOME"), QStringLiteral("TXT"), Variant(QStringLiteral("Mario")));
  e.player.SaveGlobalRegistryData();
  e.dm().Transaction.CommitRetaining();
  const QString before = e.instanceText(id, "VR_DATA");
  ASSERT_TRUE(before.contains(QStringLiteral("Name=\"NOME\""))) << before.toStdString();

  const QString path = e.outDir.filePath(QStringLiteral("grande.xml"));
  WriteAll(path, ImportFile(BigText()).toLatin1());
  ASSERT_TRUE(disk->fill());
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  EXPECT_FALSE(ImportaDatiProcedimento(e.dm(), e.player, false, true));

  ASSERT_EQ(e.boxes().boxes().size(), 2);  // the question, then the one warning
  const auto& box = e.boxes().boxes()[1];
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(ExpectDiskFullWarning(box, e.env.dbPath(), lines));
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante l'importazione dei dati. Operazione annullata."));
  EXPECT_TRUE(box.text.contains(QStringLiteral("No space left on device"))) << box.text.toStdString();
  EXPECT_EQ(box.icon, MsgIcon::Warning);
  // The registry in memory is the stored one again.
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")).toString(), QStringLiteral("Mario"));

  // Room again: the database is as it was, and the same import now works.
  disk->release();
  EXPECT_EQ(e.instanceText(id, "VR_DATA"), before);
  e.boxes().clear();
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  EXPECT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  ASSERT_EQ(e.boxes().boxes().size(), 2);
  EXPECT_EQ(e.boxes().boxes()[1].text, QStringLiteral("Importazione dati terminata con successo."));
  e.dm().Transaction.RollbackRetaining();
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")).toString(), BigText());
  EXPECT_NE(e.instanceText(id, "VR_DATA"), before);
  SetInstanceDataDialogFolder(QString());
}

namespace {

Answer Done(const QString& field, const QString& value, int result = 1) {
  Answer a;
  a.result = result;
  a.status = dsComplete;
  a.values = {{field, Variant(value)}};
  return a;
}

// A walk's player on a database whose disk the test fills; skipped where
// no small disk can be mounted.
class DiskFullWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(disk, nullptr);
    if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
    AppSettings.Dir.TempDir = e.env.workDir() + QStringLiteral("LocalTempDir/");
  }

  storetest::DatabaseOnSmallDisk small{kDiskSize};
  PlayerEnv e;
  SmallFileSystem* disk = e.env.dbDisk.get();
};

}  // namespace

TEST_F(DiskFullWalk, WalkStepSaysTheDiskIsFullOnceAndKeepsTheEarlierDocument) {
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Domanda"), QString(), QString(),
                        DocXml(QStringLiteral("Domanda"), {{QStringLiteral("NOME")}})},
                       {111, 110, QStringLiteral("Verbale"), QString(), QString(),
                        DocXml(QStringLiteral("Verbale"), {{QStringLiteral("ESITO")}})}});
  const int id = e.create();
  ASSERT_TRUE(e.selectInstance(id));
  // The first document is kept (closed with save), the walk pauses.
  e.script.answers = {Done(QStringLiteral("NOME"), QStringLiteral("Mario"), 8)};
  e.player.InstancePlay();
  const auto count = [this, id](const QString& where) { return IterCount(e, id, where); };
  ASSERT_EQ(count(QString()), 1);
  const int first = ScalarInt(e.dm(), QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id));
  const QString registry = Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s;
  ASSERT_TRUE(registry.contains(QStringLiteral("Name=\"NOME\""))) << registry.toStdString();
  ASSERT_TRUE(e.env.boxes.boxes().isEmpty());

  // The second document's value does not fit on the disk.
  ASSERT_TRUE(disk->fill());
  e.script.answers = {Done(QStringLiteral("ESITO"), BigNoiseText())};
  e.player.InstancePlay();
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(ExpectDiskFullWarning(e.env.boxes.boxes()[0], e.env.dbPath(), lines));
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Errore durante il salvataggio del documento"))) << lines[0].toStdString();
  EXPECT_FALSE(e.player.EditMode());

  // Room again: the first document and its value are as they were, the
  // second was not kept, and the walk offers it again.
  disk->release();
  EXPECT_EQ(count(QString()), 1);
  EXPECT_EQ(count(QStringLiteral(" AND STATUS='C'")), 1);
  EXPECT_EQ(ScalarInt(e.dm(), QStringLiteral("SELECT ITER_ID FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)), first);
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s, registry);
  e.env.boxes.clear();
  e.script.forms.clear();
  e.script.answers = {Done(QStringLiteral("ESITO"), QStringLiteral("Positivo"))};
  e.player.InstancePlay();
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  ASSERT_EQ(e.script.documents().size(), 1u);
  EXPECT_EQ(e.script.documents()[0]->title, QStringLiteral("Verbale"));
  EXPECT_EQ(count(QString()), 2);
  EXPECT_EQ(Scalar(e.dm(), QStringLiteral("SELECT STATO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s,
            QStringLiteral("C"));
}

// The last document of a walk is kept and only the mark of completion finds
// the disk full: the one warning says that the document was kept and the
// instance is completed at the next walk, which then does so without asking
// for the document again.
TEST_F(DiskFullWalk, CompletionAfterTheLastKeptDocumentSaysTheDocumentIsKept) {
  InsertNodes(e.dm(), {{110, 0, QStringLiteral("Domanda"), QString(), QString(),
                        DocXml(QStringLiteral("Domanda"), {{QStringLiteral("NOME")}})}});
  const int id = e.create();
  ASSERT_TRUE(e.selectInstance(id));
  const auto count = [this, id](const QString& where) { return IterCount(e, id, where); };
  const auto stato = [this, id] {
    return Scalar(e.dm(), QStringLiteral("SELECT STATO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s.trimmed();
  };
  const QString before = stato();
  ASSERT_NE(before, QStringLiteral("C"));

  // The step keeps the value compressed with its document; the completion
  // writes the instance's registry whole, which does not fit.
  ASSERT_TRUE(disk->fill());
  e.script.answers = {Done(QStringLiteral("NOME"), BigText())};
  e.player.InstancePlay();
  ASSERT_EQ(e.script.documents().size(), 1u);
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  QStringList lines;
  ASSERT_NO_FATAL_FAILURE(ExpectDiskFullWarning(e.env.boxes.boxes()[0], e.env.dbPath(), lines));
  EXPECT_EQ(lines[0], QStringLiteral("Il documento \u00E8 stato salvato, ma non \u00E8 stato possibile segnare "
                                     "l'istanza come completata: lo sar\u00E0 alla prossima apertura della "
                                     "compilazione guidata (\"Procedi alla compilazione\")."));

  // The document is kept, the instance not completed yet.
  disk->release();
  EXPECT_EQ(count(QStringLiteral(" AND STATUS='C'")), 1);
  EXPECT_EQ(stato(), before);

  // The next walk completes it and asks for nothing.
  e.env.boxes.clear();
  e.script.forms.clear();
  e.script.answers.clear();
  e.player.InstancePlay();
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  EXPECT_TRUE(e.script.documents().empty());
  EXPECT_EQ(count(QString()), 1);
  EXPECT_EQ(stato(), QStringLiteral("C"));
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")).toString(), BigText());
}
