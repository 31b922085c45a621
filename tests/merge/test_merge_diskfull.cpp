// A merge whose document cannot be written because a disk is full fails,
// and its one warning says so and where, after the usual text, with the
// engine's own text last. The same for a freeze whose document does not fit
// in the database.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "merge/uDocProduction.h"
#include "player/PlayerTestSupport.h"
#include "player/uGestInstanceLogic.h"
#include "store/ConfManager.h"
#include "store/Global.h"
#include "support/MessageBoxRecorder.h"
#include "support/SmallFileSystem.h"

using namespace mergetest;

TEST(MergeDiskFull, EngineWorkFileOnAFullDisk) {
  // A value of 9 MB makes a document past the size that the engine keeps in
  // memory: the rest of its work goes to the temporary folder, here a 1 MB
  // file system.
  QTemporaryDir work;  // the definition and the merge's own files
  ASSERT_TRUE(work.isValid());
  SmallFileSystem fs("1m");
  if (!fs.mounted) GTEST_SKIP() << fs.why.toStdString();
  EnvGuard tmp("TMPDIR", QFile::encodeName(fs.path()));

  MessageBoxRecorder boxes;
  const QString defFile = work.filePath(QStringLiteral("tpl7.xml"));
  ASSERT_TRUE(writeFile(defFile, definition({{"TESTO"}}, rtfDoc("[" + field("TESTO") + "]\\par ").toLatin1()).toLatin1()));
  Registry reg;
  ASSERT_TRUE(reg.reg.SetVar(0, QStringLiteral("TESTO"), QStringLiteral("TXT"),
                             Variant(QString(9 * 1024 * 1024, u'x'))));
  TConfManager conf;
  TDocMerger merger;
  merger.ObjConf = &conf;
  merger.ObjGlobalRegistry = &reg.reg;
  merger.ObjLocalRegistry = &reg.reg;
  merger.AddFiles(defFile, QString());

  EXPECT_FALSE(merger.Merge());
  EXPECT_FALSE(RTFMergeResult);
  EXPECT_TRUE(merger.RTFOutStream.data().isEmpty());
  ASSERT_EQ(boxes.boxes().size(), 1);
  const QStringList lines = boxes.boxes()[0].text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << boxes.boxes()[0].text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante l'elaborazione del documento."));
  // The work file has a name of the engine's own, "rpr" and six characters.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Disco pieno: ") + fs.path() + QStringLiteral("/rpr"))) << lines[1].toStdString();
  EXPECT_EQ(lines[1].size(), QStringLiteral("Disco pieno: ").size() + fs.path().size() + 10);
  EXPECT_EQ(lines[2], QStringLiteral("I/O error during write of file ") + lines[1].mid(13) +
                          QStringLiteral(": No space left on device"));
  EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

TEST(MergeDiskFull, FreezeOnAFullDatabaseDiskIsToldOnceAndKeepsTheEarlierDocument) {
  storetest::DatabaseOnSmallDisk small("24m");
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  playertest::PlayerEnv e;
  SmallFileSystem* disk = e.env.dbDisk.get();
  ASSERT_NE(disk, nullptr);
  if (!disk->mounted) GTEST_SKIP() << disk->why.toStdString();
  AppSettings.Dir.TempDir = work.path() + u'/';
  // Two documents of a template larger than any room the database file
  // keeps inside: each frozen document needs pages of its own.
  const QString body = QString(2 * 1024 * 1024, u'w') + QStringLiteral("[") + field("NOME") + QStringLiteral("]\\par ");
  const QByteArray def = definition({{"NOME"}}, rtfDoc(body).toLatin1()).toLatin1();
  playertest::InsertNodes(e.dm(), {{10, 0, QStringLiteral("Lettera"), QString(), QString(), def},
                                   {11, 10, QStringLiteral("Verbale"), QString(), QString(), def}});
  const int id = e.create();
  ASSERT_TRUE(e.selectInstance(id));
  playertest::Answer a;
  a.values = {{QStringLiteral("NOME"), Variant(QStringLiteral("Anna"))}};
  e.script.answers = {a, playertest::Answer()};
  e.player.InstancePlay();
  ASSERT_TRUE(e.selectInstance(id));
  db::DataSet& iter = e.dm().IBttInstanceIter;
  iter.close();
  iter.open();
  ASSERT_EQ(iter.recordCount(), 2);
  InstallDocumentProduction(e.player, {}, {});
  TGestInstanceLogic logic(e.dm(), e.player);
  const auto status = [&e, id](int row) {
    return playertest::Scalar(e.dm(), QStringLiteral("SELECT STATUS FROM ITER WHERE ISTANZA_ID=%1 ORDER BY ITER_ID "
                                                     "ROWS %2 TO %2")
                                          .arg(id)
                                          .arg(row))
        .s;
  };

  // The first document is frozen (create: yes, view: no).
  iter.first();
  e.env.boxes.answer(MsgButton::Yes);
  e.env.boxes.answer(MsgButton::No);
  logic.GeneraDocumento();
  ASSERT_EQ(status(1), QStringLiteral("F"));
  ASSERT_EQ(e.env.boxes.boxes().size(), 2);

  // The second does not fit: one warning, after the question.
  ASSERT_TRUE(disk->fill());
  e.env.boxes.clear();
  iter.last();
  e.env.boxes.answer(MsgButton::Yes);
  logic.GeneraDocumento();
  ASSERT_EQ(e.env.boxes.boxes().size(), 2);
  const QString text = e.env.boxes.boxes()[1].text;
  const QStringList lines = text.split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 3) << text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante la creazione del documento."));
  EXPECT_EQ(lines[1], QStringLiteral("Disco pieno: ") + QDir::toNativeSeparators(e.env.dbPath())) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("No space left on device"))) << lines[2].toStdString();
  EXPECT_EQ(e.env.boxes.boxes()[1].caption, QStringLiteral("Attenzione"));

  // Room again: the first document is kept frozen with its bytes, the
  // second is as it was, and freezing it now works.
  disk->release();
  EXPECT_EQ(status(1), QStringLiteral("F"));
  EXPECT_EQ(status(2), QStringLiteral("C"));
  EXPECT_GT(playertest::ScalarInt(e.dm(), QStringLiteral("SELECT OCTET_LENGTH(DOC_GEN) FROM ITER WHERE ISTANZA_ID=%1 "
                                                         "ORDER BY ITER_ID ROWS 1 TO 1").arg(id)),
            2 * 1024 * 1024);
  EXPECT_EQ(playertest::ScalarInt(e.dm(), QStringLiteral("SELECT COUNT(*) FROM ITER WHERE ISTANZA_ID=%1 AND DOC_GEN "
                                                         "IS NOT NULL").arg(id)),
            1);
  EXPECT_EQ(playertest::Scalar(e.dm(), QStringLiteral("SELECT STATO FROM ISTANZE WHERE ISTANZA_ID=%1").arg(id)).s,
            QStringLiteral("C"));
  e.env.boxes.clear();
  iter.last();
  e.env.boxes.answer(MsgButton::Yes);
  e.env.boxes.answer(MsgButton::No);
  logic.GeneraDocumento();
  EXPECT_EQ(status(2), QStringLiteral("F"));
  EXPECT_EQ(e.env.boxes.boxes().size(), 2);
}
