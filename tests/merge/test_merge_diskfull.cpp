// A merge whose document cannot be written because a disk is full fails,
// and its one warning says so and where, after the usual text, with the
// engine's own text last.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "MergeTestSupport.h"
#include "merge/uDocMerger.h"
#include "store/ConfManager.h"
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
  EXPECT_EQ(lines[0], QStringLiteral("Errore durante l'eleborazione del documento."));
  // The work file has a name of the engine's own, "rpr" and six characters.
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("Disco pieno: ") + fs.path() + QStringLiteral("/rpr"))) << lines[1].toStdString();
  EXPECT_EQ(lines[1].size(), QStringLiteral("Disco pieno: ").size() + fs.path().size() + 10);
  EXPECT_EQ(lines[2], QStringLiteral("I/O error during write of file ") + lines[1].mid(13) +
                          QStringLiteral(": No space left on device"));
  EXPECT_EQ(boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(QDir(fs.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}
