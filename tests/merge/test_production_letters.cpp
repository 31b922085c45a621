// A name with letters that Windows-1252 lacks, from the guided form to the
// frozen document: walked, stored, read back from the database, exported,
// imported into another instance, merged and frozen, and read by another
// word processor, with every letter kept.
#include <gtest/gtest.h>

#include <QFile>
#include <QTextDocument>

#include "MergeTestSupport.h"
#include "merge/uDocProduction.h"
#include "player/test_gestinstance_support.h"
#include "player/uInstanceData.h"
#include "support/LibreOffice.h"
#include "textcontrol/RtfViewModel.h"

using namespace iwtest;

namespace {

const QString kName = QString::fromUtf16(u"\u0218tef\u0103nescu Ionu\u021B");

// One document that quotes NOME through a merge field and through a field of
// the template engine.
std::vector<NodeSpec> LetterNode() {
  const QString body = QStringLiteral("Gentile ") + mergetest::field("NOME") +
                       QStringLiteral(" (\\\\NOME\\\\).\\par ");
  const QString def = mergetest::definition({{"NOME", "TXT"}}, mergetest::rtfDoc(body).toLatin1());
  return {{10, 0, QStringLiteral("Lettera"), QString(), QString(), def.toLatin1()}};
}

// Walks the instance's one document with the given values.
void Walk(WindowEnv& e, int id, const QMap<QString, Variant>& values) {
  Answer a;
  a.values = values;
  e.script.answers = {a};
  ASSERT_TRUE(e.selectInstance(id));
  e.player.InstancePlay();
}

int FirstIter(WindowEnv& e, int id) {
  return ScalarInt(e.dm(), QStringLiteral("SELECT MIN(ITER_ID) FROM ITER WHERE ISTANZA_ID=%1").arg(id));
}

}  // namespace

TEST(DocumentProduction, LettersOutsideTheCodePageTravelTheWholeRoad) {
  WindowEnv e(QStringLiteral("ABC"), QStringLiteral("2"), LetterNode());
  const int first = e.newInstance(QStringLiteral("Prima"));
  Walk(e, first, {{QStringLiteral("NOME"), Variant(kName)}});
  ASSERT_GT(FirstIter(e, first), 0);

  // Stored: the registry text in the database names each letter by a
  // reference, and holds nothing the code page lacks.
  const QString stored =
      Scalar(e.dm(), QStringLiteral("SELECT VR_DATA FROM ISTANZE WHERE ISTANZA_ID=%1").arg(first)).s;
  EXPECT_TRUE(stored.contains(QStringLiteral("P3Rl&#536;Zj9u&#259;ZXNjdSBJb251Pw==&#539;"))) << stored.toStdString();
  // Read back from the database into a fresh registry.
  ASSERT_TRUE(e.selectInstance(first));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")), Variant(kName));

  // Exported, then imported into a new instance of the same procedure.
  const QString path = e.outDir.filePath(QStringLiteral("lettere.xml"));
  e.files.answer(path);
  ASSERT_TRUE(EsportaDatiProcedimento(e.dm(), e.player, false));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray exported = file.readAll();
  file.close();
  EXPECT_TRUE(exported.contains("P3Rl&#536;Zj9u&#259;ZXNjdSBJb251Pw==&#539;")) << exported.toStdString();
  const int second = e.newInstance(QStringLiteral("Seconda"));
  e.files.answer(path);
  e.boxes().answer(MsgButton::Yes);
  ASSERT_TRUE(ImportaDatiProcedimento(e.dm(), e.player, false, true));
  ASSERT_TRUE(e.selectInstance(second));
  ASSERT_TRUE(e.player.InstanceInitialize(true));
  EXPECT_EQ(e.player.GlobalRegistry()->GetVar(QStringLiteral("NOME")), Variant(kName));

  // The second instance's document, walked with the imported value, then
  // previewed and frozen.
  Walk(e, second, {});
  const int iterId = FirstIter(e, second);
  ASSERT_GT(iterId, 0);
  ASSERT_TRUE(e.selectInstance(second));
  db::DataSet& it = e.dm().IBttInstanceIter;
  if (!it.isActive()) it.open();
  ASSERT_TRUE(it.locate(QStringLiteral("ITER_ID"), db::FbValue::int32(iterId)));
  ASSERT_TRUE(DocIterRTFFreeze(e.player, {}));
  db::FbQuery q(e.dm().Database);
  q.setSql(QStringLiteral("SELECT DOC_GEN FROM ITER WHERE ITER_ID=:ID"));
  q.setInt(QStringLiteral("ID"), iterId);
  q.open();
  const QByteArray frozen = q.asBytes(QStringLiteral("DOC_GEN"));
  q.close();
  // Both the merge field and the engine's field carry "\u" with a fallback:
  // U+0218 536, U+0103 259, U+021B 539.
  for (const char* letter : {"\\u536", "\\u259", "\\u539"})
    EXPECT_GE(frozen.count(letter), 2) << letter << "\n" << frozen.toStdString();
  const QString line = QStringLiteral("Gentile ") + kName + QStringLiteral(" (") + kName + QStringLiteral(").");
  EXPECT_EQ(mergetest::textOf(frozen), line + QStringLiteral("\r\n"));
  // The preview draws the same letters.
  QTextDocument shown;
  rtf::BuildViewDocument(rtf::Tokenize(frozen), shown, 100);
  EXPECT_EQ(shown.toPlainText().trimmed(), line);

  // Another word processor reads the same letters.
  if (testsupport::SofficePath().isEmpty()) return;  // LibreOffice is not installed
  const QString rtfPath = e.outDir.filePath(QStringLiteral("lettera.rtf"));
  ASSERT_TRUE(mergetest::writeFile(rtfPath, frozen));
  QString text, error;
  ASSERT_TRUE(testsupport::LibreOfficeText(rtfPath, e.outDir.path(), text, &error)) << error.toStdString();
  EXPECT_EQ(text.trimmed(), line) << text.toStdString();
}
