// Producing, previewing, freezing and opening the document of an iteration,
// against a real database and a walk made by the player.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "merge/uDocProduction.h"
#include "platform/DesktopOpen.h"
#include "player/PlayerTestSupport.h"
#include "store/Global.h"

using namespace playertest;

namespace {

// The node's title. The open test expects its '/' and ':' to become '_' in the name of the file
// that is opened. The hook test expects the preview to show it unchanged.
const QString kTitle = QStringLiteral("Lettera a/b: prova");

// Builds the scenario each test needs: a temporary work directory used as the app's temp
// directory, one document node that declares NOME (text) and IMPORTO (number), an instance walked
// once by the scripted player, and the id of that instance's first iteration.
struct ProductionEnv {
  // Passing false builds a definition with no template, so the merge fails; the failure test
  // relies on this.
  explicit ProductionEnv(bool withTemplate = true) {
    // Production writes its files here, so workFiles() can show whether previewing or a failed
    // freeze left anything behind.
    AppSettings.Dir.TempDir = work.path() + u'/';
    // "\\'e8" is the RTF escape for byte 0xE8, which the tests read back as "è". IMPORTO 12.5 is
    // expected to merge as "12,5".
    const QString body = QStringLiteral("Gentile ") + mergetest::field("NOME") + QStringLiteral(", \\'e8 dovuto ") +
                         mergetest::field("IMPORTO") + QStringLiteral(".\\par ");
    const QString def = mergetest::definition({{"NOME", "TXT"}, {"IMPORTO", "NUM"}},
                                              mergetest::rtfDoc(body).toLatin1(), withTemplate);
    InsertNodes(e.dm(), {{10, 0, kTitle, QString(), QString(), def.toLatin1()}});
    id = e.create();
    e.selectInstance(id);
    Answer a;
    a.values = {{QStringLiteral("NOME"), Variant(QStringLiteral("Anna"))},
                {QStringLiteral("IMPORTO"), Variant(12.5)}};
    // One scripted answer fills both fields during the walk.
    e.script.answers = {a};
    e.player.InstancePlay();
    // The instance is selected again after the walk so the iteration dataset is read as the walk
    // left it.
    e.selectInstance(id);
    db::DataSet& it = e.dm().IBttInstanceIter;
    if (!it.isActive()) it.open();
    it.first();
    // iterId stays 0 when the walk left no iteration, which is why every test asserts it is
    // positive first.
    iterId = it.isEmpty() ? 0 : it.field(QStringLiteral("ITER_ID"))->asInteger();
  }
  // Reads one column of this iteration through a fresh scalar query, so the value comes from the
  // database and not from the open dataset.
  QString iterText(const char* column) {
    return Scalar(e.dm(), QStringLiteral("SELECT %1 FROM ITER WHERE ITER_ID=%2").arg(QLatin1String(column)).arg(iterId))
        .s;
  }
  QStringList workFiles() const { return QDir(work.path()).entryList(QDir::Files); }

  QTemporaryDir work;
  PlayerEnv e;
  int id = 0;
  int iterId = 0;
};

}  // namespace

TEST(DocumentProduction, FreezeStoresTheMergedBytesWithStatusAndHash) {
  ProductionEnv p;
  ASSERT_GT(p.iterId, 0);
  // The walk leaves the iteration in status "C"; the freeze must move it to "F".
  ASSERT_EQ(p.iterText("STATUS"), "C");

  // What the preview shows is what freezing stores.
  QBuffer preview;
  preview.open(QIODevice::ReadWrite);
  // Previewing streams the merged RTF into the buffer, and the global RTFMergeResult reports
  // whether the merge succeeded.
  IterRTFSaveToStream(p.e.player, preview);
  ASSERT_TRUE(RTFMergeResult);
  EXPECT_EQ(mergetest::textOf(preview.data()), QString::fromUtf8("Gentile Anna, è dovuto 12,5.\r\n"));
  // Previewing must leave no file in the temp directory; any leftover names are printed on
  // failure.
  EXPECT_TRUE(p.workFiles().isEmpty()) << p.workFiles().join(",").toStdString();

  ASSERT_TRUE(DocIterRTFFreeze(p.e.player, {}));
  db::FbQuery q(p.e.dm().Database);
  q.setSql(QStringLiteral("SELECT DOC_GEN, STATUS, STATUS_HASH FROM ITER WHERE ITER_ID=:ID"));
  q.setInt(QStringLiteral("ID"), p.iterId);
  q.open();
  // Byte-for-byte equality ties the stored DOC_GEN to what the preview produced.
  EXPECT_EQ(q.asBytes(QStringLiteral("DOC_GEN")), preview.data());
  EXPECT_EQ(q.asString(QStringLiteral("STATUS")), "F");
  // The hash must be the player's EncodeMD5 of the new status "F" together with this iteration id.
  EXPECT_EQ(q.asString(QStringLiteral("STATUS_HASH")), p.e.player.EncodeMD5(QStringLiteral("F"), p.iterId));
  q.close();
  // The only document is frozen: so is the instance, in the same commit.
  EXPECT_EQ(Scalar(p.e.dm(), QStringLiteral("SELECT STATO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(p.id)).s, "F");
  // Both are committed: another connection sees them.
  {
    db::FbDatabase other;
    // A second connection sees only committed rows, so it shows the freeze committed both tables.
    other.open(p.e.env.dbPath(), QStringLiteral("SYSDBA"), QString::fromLatin1(DEFAULT_DB_PASSWORD));
    db::FbQuery o(other);
    o.setSql(QStringLiteral("SELECT I.STATO, T.STATUS FROM ISTANZE I JOIN ITER T ON T.ISTANZA_ID = I.ISTANZA_ID "
                            "WHERE T.ITER_ID=:ID"));
    o.setInt(QStringLiteral("ID"), p.iterId);
    o.open();
    ASSERT_FALSE(o.eof());
    EXPECT_EQ(o.asString(QStringLiteral("STATO")), "F");
    EXPECT_EQ(o.asString(QStringLiteral("STATUS")), "F");
    o.close();
    other.close();
  }
  // A successful freeze raises no message box.
  EXPECT_TRUE(p.e.env.boxes.boxes().isEmpty());
}

TEST(DocumentProduction, FailedMergeLeavesTheIterationAsItWas) {
  ProductionEnv p(false);  // the definition carries no template
  ASSERT_GT(p.iterId, 0);
  // The hash is captured first so the test can show the failed freeze left it unchanged.
  const QString before = p.iterText("STATUS_HASH");
  EXPECT_FALSE(DocIterRTFFreeze(p.e.player, {}));
  EXPECT_FALSE(RTFMergeResult);
  EXPECT_EQ(p.iterText("STATUS"), "C");
  EXPECT_EQ(p.iterText("STATUS_HASH"), before);
  // DOC_GEN stays null because nothing was stored.
  EXPECT_TRUE(Scalar(p.e.dm(), QStringLiteral("SELECT DOC_GEN FROM ITER WHERE ITER_ID=%1").arg(p.iterId)).isNull());
  ASSERT_FALSE(p.e.env.boxes.boxes().isEmpty());
  // The failure reaches the user as a message box with this text.
  EXPECT_EQ(p.e.env.boxes.boxes().back().text, "Errore durante l'elaborazione del documento.");
  EXPECT_TRUE(p.workFiles().isEmpty());
}

TEST(DocumentProduction, FrozenDocumentOpensFromASafeCopy) {
  ProductionEnv p;
  ASSERT_TRUE(DocIterRTFFreeze(p.e.player, {}));
  QStringList opened;
  // For its lifetime, the scoped opener records the path it is given instead of launching an
  // editor. Returning true reports the open as successful.
  DesktopOpen::ScopedOpener opener([&](const QString& path) {
    opened << path;
    return true;
  });
  // An older file of the same name is replaced.
  const QString expected = p.work.path() + QStringLiteral("/Lettera a_b_ prova.rtf");
  // A stale file with the target name is written first, to check that opening overwrites it rather
  // than choosing another name.
  mergetest::writeFile(expected, "vecchio");
  ASSERT_TRUE(DocIterRTFSysEditor(p.e.player));
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], expected);
  QFile f(expected);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(mergetest::textOf(f.readAll()), QString::fromUtf8("Gentile Anna, è dovuto 12,5.\r\n"));
  // The copy that is opened must carry no execute permission for owner, group or others.
  EXPECT_FALSE(QFileInfo(expected).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

TEST(DocumentProduction, PlayerHooksRunTheProduction) {
  ProductionEnv p;
  QString shownTitle;
  QByteArray shownBytes;
  // Hooks the production into the player. The lambda stands in for the preview window and receives
  // the title and a stream of the merged bytes.
  InstallDocumentProduction(p.e.player, {}, [&](const QString& title, QIODevice& stream) {
    shownTitle = title;
    shownBytes = stream.readAll();
  });
  // The player's own preview and freeze entry points now run the merge through the installed
  // production.
  p.e.player.IterRTFPreview();
  EXPECT_EQ(shownTitle, kTitle);
  EXPECT_EQ(mergetest::textOf(shownBytes), QString::fromUtf8("Gentile Anna, è dovuto 12,5.\r\n"));
  EXPECT_TRUE(p.e.player.IterRTFFreeze());
  EXPECT_EQ(p.iterText("STATUS"), "F");
}
