#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <iterator>
#include <sys/stat.h>

#include "platform/FilePaths.h"

namespace {

int fileMode(const QString& path) {
  struct stat st;
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool touch(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

TEST(WorkDir, Choice) {
  const QString user = QStringLiteral("/home/u/.local/share/qorp");
  struct Case { QString env, exe; bool writable; QString expected; };
  const Case cases[] = {
      {"/srv/qorp", "/opt/qorp", true, "/srv/qorp/"},    // the variable wins
      {"/srv/qorp/", "/opt/qorp", false, "/srv/qorp/"},
      {"/srv//a/../b", "/opt/qorp", true, "/srv/b/"},
      {"", "/opt/qorp", true, "/opt/qorp/"},             // the executable's folder
      {"", "/opt/qorp", false, user + "/"},              // not writable: per-user folder
      {"", "", true, user + "/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseWorkDir(c.env, c.exe, c.writable, user), c.expected) << c.env.toStdString();
}

TEST(WorkDir, EnvironmentVariableNamesTheFolderAndItIsCreated) {
  QTemporaryDir tmp;
  const QString wanted = tmp.path() + QStringLiteral("/lavoro/qorp");
  const QByteArray saved = qgetenv("QORP_WORKDIR");
  const bool had = qEnvironmentVariableIsSet("QORP_WORKDIR");
  qputenv("QORP_WORKDIR", QFile::encodeName(wanted));
  const QString got = ResolveWorkDir();
  if (had) qputenv("QORP_WORKDIR", saved); else qunsetenv("QORP_WORKDIR");
  EXPECT_EQ(got, wanted + "/");
  EXPECT_TRUE(QFileInfo(wanted).isDir());
}

TEST(SafeFileName, ReducesOutsideNames) {
  const QString a251(251, u'a');
  struct Case { QString in; QString expected; };
  const Case cases[] = {
      {"relazione.pdf", "relazione.pdf"},
      {"../../etc/passwd", "passwd"},
      {"C:\\Documenti\\modulo.rtf", "modulo.rtf"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"/", "file"},
      {"cartella/", "file"},
      {".bashrc", "bashrc"},
      {"...a", "a"},
      {" . nascosto ", "nascosto"},
      {QStringLiteral("a\x01""b\tc\nd\x7f"), "abcd"},
      {QString::fromUtf8("nome\u202Efdp.exe"), "nomefdp.exe"},  // no direction override
      {QString::fromUtf8("Citt\u00E0 \u20AC.rtf"), QString::fromUtf8("Citt\u00E0 \u20AC.rtf")},
      {"  spazi  ", "spazi"},
      {QString(300, u'a') + ".pdf", a251 + ".pdf"},
      {QString(300, u'x'), QString(255, u'x')},
      // 2-byte letters: 125 of them (250 bytes) + ".rtf" (4) fit, 126 would not.
      {QString(128, QChar(0xE0)) + ".rtf", QString(125, QChar(0xE0)) + ".rtf"},
      // An "extension" too long to keep is cut like the rest of the name.
      {"a." + QString(300, u'b'), "a." + QString(253, u'b')},
  };
  for (const Case& c : cases) {
    const QString got = SafeFileName(c.in);
    EXPECT_EQ(got, c.expected) << c.in.toStdString();
    EXPECT_LE(got.toUtf8().size(), 255);
  }
  // Four-byte characters are never split: 63 of them make 252 bytes.
  const QString smile = QString::fromUtf8("\U0001F600");
  EXPECT_EQ(SafeFileName(smile.repeated(64)), smile.repeated(63));
  EXPECT_EQ(SafeFileName("..", "allegato"), QStringLiteral("allegato"));
}

TEST(PathInside, StaysInsideTheFolder) {
  QTemporaryDir tmp;
  const QString base = QFileInfo(tmp.path()).canonicalFilePath();
  ASSERT_TRUE(QDir(base).mkdir("sub"));
  struct Case { QString name; QString expected; };
  const Case cases[] = {
      {"a.txt", base + "/a.txt"},
      {"sub/a.txt", base + "/sub/a.txt"},
      {"a/./b", base + "/a/b"},
      {"sub/../a.txt", base + "/a.txt"},
      {"../a.txt", ""},
      {"sub/../../a", ""},
      {"/etc/passwd", ""},
      {"", ""},
      {".", ""},
      {"sub/..", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathInside(base, c.name), c.expected) << c.name.toStdString();
    EXPECT_EQ(PathInside(base + "/", c.name), c.expected) << c.name.toStdString();
  }

  // A link that leads out of the folder is refused; one that stays in is fine.
  QTemporaryDir outside;
  ASSERT_TRUE(QFile::link(outside.path(), base + "/fuori"));
  ASSERT_TRUE(QFile::link(base + "/sub", base + "/dentro"));
  EXPECT_EQ(PathInside(base, "fuori/x.txt"), QString());
  EXPECT_EQ(PathInside(base, "fuori"), QString());
  EXPECT_EQ(PathInside(base, "dentro/x.txt"), base + "/dentro/x.txt");
}

TEST(PathsInside, OneCheckerAnswersEveryNameAsPathInside) {
  // One checker asked many names in turn, parents before and after their
  // children, with links on the way: what it remembers of one name must not
  // change the answer for another.
  QTemporaryDir tmp;
  QTemporaryDir outside;
  const QString base = QFileInfo(tmp.path()).canonicalFilePath();
  ASSERT_TRUE(QDir(base).mkpath("sub/deep"));
  ASSERT_TRUE(WriteFileBytes(base + "/sub/a.txt", "a"));
  ASSERT_TRUE(QFile::link(outside.path(), base + "/fuori"));           // leads out
  ASSERT_TRUE(QFile::link(outside.path(), base + "/sub/fuori"));       // leads out, one level down
  ASSERT_TRUE(QFile::link(base + "/sub/deep", base + "/sub/dentro"));  // stays in
  ASSERT_TRUE(QFile::link(base + "/sub/a.txt", base + "/collegato.txt"));
  ASSERT_TRUE(QFile::link(outside.path() + "/nulla", base + "/rotto"));  // leads nowhere
  struct Case { QString name; QString expected; };
  const Case cases[] = {
      {"nuova/x.txt", base + "/nuova/x.txt"},
      {"nuova", base + "/nuova"},
      {"nuova/y/z.txt", base + "/nuova/y/z.txt"},
      {"sub/a.txt", base + "/sub/a.txt"},
      {"sub/nuovo.txt", base + "/sub/nuovo.txt"},
      {"sub/fuori/x.txt", ""},
      {"sub/fuori", ""},
      {"sub/x/../fuori/y", ""},
      {"sub/deep/x.txt", base + "/sub/deep/x.txt"},
      {"sub/dentro/x.txt", base + "/sub/dentro/x.txt"},
      {"sub", base + "/sub"},
      {"fuori/x.txt", ""},
      {"fuori", ""},
      {"sub/a.txt/x", base + "/sub/a.txt/x"},  // nothing exists below a file
      {"collegato.txt", base + "/collegato.txt"},
      {"rotto", base + "/rotto"},  // a link to nothing is not followed
      {"nuova/../sub/fuori/x", ""},
      {"../x", ""},
      {"", ""},
  };
  PathsInside checker(base);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(checker.path(c.name), c.expected);
    EXPECT_EQ(PathInside(base, c.name), c.expected);
  }
  // Asked again, in reverse order, the answers stay.
  for (auto it = std::rbegin(cases); it != std::rend(cases); ++it) {
    SCOPED_TRACE(it->name.toStdString());
    EXPECT_EQ(checker.path(it->name), it->expected);
  }
  // A folder that does not exist yet holds no links.
  PathsInside missing(base + "/manca");
  EXPECT_EQ(missing.path("a/b"), base + "/manca/a/b");
  EXPECT_EQ(missing.path("../fuori/b"), QString());
  EXPECT_EQ(PathsInside(QString()).path("a"), QString());
}

TEST(WriteFileBytes, ModesAndReplacement) {
  QTemporaryDir tmp;
  const QString p = tmp.filePath("doc.rtf");

  ASSERT_TRUE(WriteFileBytes(p, "uno"));
  EXPECT_EQ(readAll(p), QByteArray("uno"));
  EXPECT_EQ(fileMode(p), 0644);

  ASSERT_TRUE(WriteFileBytes(p, "due", true));
  EXPECT_EQ(fileMode(p), 0444);
  // A read-only copy from an earlier write is written fresh.
  ASSERT_TRUE(WriteFileBytes(p, "tre"));
  EXPECT_EQ(readAll(p), QByteArray("tre"));
  EXPECT_EQ(fileMode(p), 0644);

  // Exec bits of a file already there do not survive.
  const QString exe = tmp.filePath("script.sh");
  ASSERT_TRUE(touch(exe));
  ::chmod(QFile::encodeName(exe).constData(), 0755);
  ASSERT_TRUE(WriteFileBytes(exe, "#!/bin/sh\n"));
  EXPECT_EQ(fileMode(exe), 0644);

  // A link in the file's place is replaced, and its target left alone.
  QTemporaryDir outside;
  const QString target = outside.filePath("victim.txt");
  ASSERT_TRUE(touch(target, "intatto"));
  const QString link = tmp.filePath("link.txt");
  ASSERT_TRUE(QFile::link(target, link));
  ASSERT_TRUE(WriteFileBytes(link, "nuovo"));
  EXPECT_FALSE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(link), QByteArray("nuovo"));
  EXPECT_EQ(readAll(target), QByteArray("intatto"));

  EXPECT_FALSE(WriteFileBytes(tmp.filePath("manca/x.txt"), "x"));
}

TEST(TempFileRemover, RemovesOnEveryExitPath) {
  QTemporaryDir tmp;
  const QString a = tmp.filePath("a.tmp");
  const QString b = tmp.filePath("b.tmp");
  const QString kept = tmp.filePath("kept.tmp");

  auto work = [&](bool leaveEarly) {
    TempFileRemover remover(a);
    remover.add(b);
    touch(a);
    touch(b);
    if (leaveEarly) return false;
    return true;
  };
  work(true);
  EXPECT_FALSE(QFile::exists(a));
  EXPECT_FALSE(QFile::exists(b));
  work(false);
  EXPECT_FALSE(QFile::exists(a));

  {
    TempFileRemover remover(kept);
    touch(kept);
    remover.release();
  }
  EXPECT_TRUE(QFile::exists(kept));
}
