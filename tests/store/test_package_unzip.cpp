// Extraction of a package archive: what lands where, and what is refused
// without leaving anything behind or anything outside the folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/FilePaths.h"
#include "support/MessageBoxRecorder.h"
#include "platform/db/DbDataSet.h"
#include "platform/db/FbDatabase.h"
#include "store/PackageInstaller.h"
#include "test_package_zip.h"

namespace {

// Returns an empty array when the file cannot be opened, so a missing file fails any comparison
// with non-empty expected bytes.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file and folder below root, relative, sorted.
QStringList listTree(const QString& root) {
  QStringList out;
  // Hidden and System widen the listing to entries an ordinary listing skips. Without
  // FollowSymlinks the iterator lists a link but does not descend into it, so a link pointing
  // outside does not pull outside files into the result.
  QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) out.append(QDir(root).relativeFilePath(it.next()));
  // Sorting makes comparisons independent of the order the file system returns entries in.
  out.sort();
  return out;
}

// Each test gets its own temporary directory, which is removed with its content when the fixture
// is destroyed. The archive and the destination sit side by side in "work", so a test can see
// anything that lands beside the destination.
class UnZipTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    // The extra "work" level puts the destination two levels below tmp. An entry such as
    // "../evil.txt" would land in work/evil.txt, which listTree(tmp.path()) then shows.
    work = tmp.path() + QStringLiteral("/work");
    ASSERT_TRUE(QDir().mkpath(work));
    zip = work + QStringLiteral("/P001.zip");
    // dest is not created here. Tests that need an existing folder make it themselves, and the
    // others check it still does not exist after a failure.
    dest = work + QStringLiteral("/P001");
  }
  QTemporaryDir tmp;
  QString work, zip, dest;
};

}  // namespace

TEST_F(UnZipTest, ExtractsFilesAndFoldersWithTheirBytes) {
  QByteArray binary;
  // Holds all 256 byte values, zero included, so truncation at a zero byte or any text-mode
  // conversion would change the bytes read back.
  for (int i = 0; i < 256; ++i) binary.append(char(i));
  // deep/er/b.bin has no folder entries, so its parents must be made from the file's own name.
  // "win\\c.txt" must split at the backslash, "./d.txt" must lose its dot segment, and "empty/"
  // must leave an empty folder.
  ASSERT_TRUE(WriteTestZip(zip, {
                                    {QStringLiteral("proc.xml"), QByteArray("<PROC/>")},
                                    {QStringLiteral("docs/"), {}, ZipItem::Dir},
                                    {QStringLiteral("docs/a.rtf"), QByteArray("{\\rtf1 a}")},
                                    {QStringLiteral("deep/er/b.bin"), binary},  // no folder entries
                                    {QStringLiteral("win\\c.txt"), QByteArray("c")},  // "\" separates
                                    {QStringLiteral("./d.txt"), QByteArray("d")},
                                    {QStringLiteral("empty/"), {}, ZipItem::Dir},
                                }));
  QString cause;
  // dest is passed with a trailing slash here and without one elsewhere, so both forms must work.
  ASSERT_TRUE(ExtractPackage(zip, dest + u'/', TUnZipLimits(), &cause)) << cause.toStdString();
  // Traced: "./d.txt" lands at the top as d.txt, "win\\c.txt" becomes folder win holding c.txt,
  // and deep and deep/er appear though no entry names them.
  EXPECT_EQ(listTree(dest), QStringList({"d.txt", "deep", "deep/er", "deep/er/b.bin", "docs", "docs/a.rtf", "empty",
                                         "proc.xml", "win", "win/c.txt"}));
  EXPECT_EQ(readAll(dest + "/proc.xml"), QByteArray("<PROC/>"));
  EXPECT_EQ(readAll(dest + "/docs/a.rtf"), QByteArray("{\\rtf1 a}"));
  EXPECT_EQ(readAll(dest + "/deep/er/b.bin"), binary);
  EXPECT_EQ(readAll(dest + "/win/c.txt"), QByteArray("c"));
  // Files from a package never get exec bits.
  const QFile::Permissions exec = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser;
  // Masking with every exec flag leaves a non-empty set if any one of them is on.
  EXPECT_EQ(QFileInfo(dest + "/deep/er/b.bin").permissions() & exec, QFile::Permissions());
}

TEST_F(UnZipTest, RefusedArchivesLeaveNothingBehind) {
  // At 2 MiB this is twice the 1 MiB second limit of the "bomb" case, although the archive itself
  // stays small.
  const QByteArray zeros(2 * 1024 * 1024, '\0');  // compresses to a few kilobytes
  // Most cases put a harmless "ok.txt" first, so a refusal must also take back what was written
  // before the bad entry. In "too many entries" the limits {2, 1024} allow two entries, and three
  // one-byte entries can only trip the count.
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    TUnZipLimits limits;
  } cases[] = {
      {"parent folder", {{"ok.txt", "ok"}, {"../evil.txt", "evil"}}, {}},
      {"parent folder inside", {{"ok.txt", "ok"}, {"docs/../../evil.txt", "evil"}}, {}},
      {"parent with backslash", {{"ok.txt", "ok"}, {"docs\\..\\..\\evil.txt", "evil"}}, {}},
      {"absolute", {{"ok.txt", "ok"}, {"/tmp/evil.txt", "evil"}}, {}},
      {"absolute backslash", {{"ok.txt", "ok"}, {"\\evil.txt", "evil"}}, {}},
      {"drive letter", {{"ok.txt", "ok"}, {"C:evil.txt", "evil"}}, {}},
      {"drive letter path", {{"ok.txt", "ok"}, {"c:/evil.txt", "evil"}}, {}},
      {"link", {{"ok.txt", "ok"}, {"link", "/etc/passwd", ZipItem::SymLink}}, {}},
      {"bomb", {{"ok.txt", "ok"}, {"zeros.bin", zeros}}, {10000, 1024 * 1024}},
      {"too many entries", {{"a", "a"}, {"b", "b"}, {"c", "c"}}, {2, 1024}},
  };
  // The same archive and destination are reused for every case, so a leftover from one case would
  // also fail the checks of the next.
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteTestZip(zip, c.items)) << c.what;
    QString cause;
    EXPECT_FALSE(ExtractPackage(zip, dest, c.limits, &cause)) << c.what;
    EXPECT_FALSE(cause.isEmpty()) << c.what;
    EXPECT_FALSE(QFileInfo::exists(dest)) << c.what;
    // Only the archive may remain anywhere under tmp, which catches entries written beside the
    // destination or one level above it.
    EXPECT_EQ(listTree(tmp.path()), QStringList({"work", "work/P001.zip"})) << c.what;
  }
}

TEST_F(UnZipTest, EncryptedEntryIsRefused) {
  // Skipped rather than failed when the linked libzip cannot write AES-256 entries, because the
  // test archive could not be built.
  if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) GTEST_SKIP() << "libzip without AES";
  ASSERT_TRUE(WriteTestZip(zip, {{"ok.txt", "ok"}, {"secret.txt", "secret", ZipItem::Encrypted}}));
  // No cause pointer is passed, so extraction must also work without one.
  EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits()));
  EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST_F(UnZipTest, ExistingFolderKeepsItsOwnFilesOnFailure) {
  // The folder and a user's file exist before extraction. Failure must leave the folder and
  // mine.txt exactly as they were, with no "new" folder and no a.txt.
  ASSERT_TRUE(QDir().mkpath(dest));
  ASSERT_TRUE(WriteFileBytes(dest + "/mine.txt", "mine"));
  ASSERT_TRUE(WriteTestZip(zip, {{"new/a.txt", "a"}, {"../evil.txt", "evil"}}));
  EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits()));
  EXPECT_EQ(listTree(dest), QStringList({"mine.txt"}));
}

TEST_F(UnZipTest, LinkAlreadyInTheFolderIsNotFollowed) {
  // A link left in the folder must not carry an entry outside.
  ASSERT_TRUE(QDir().mkpath(dest));
  ASSERT_TRUE(QDir().mkpath(tmp.path() + "/outside"));
  // On Unix this makes "docs" inside the destination a symbolic link to the outside folder.
  ASSERT_TRUE(QFile::link(tmp.path() + "/outside", dest + "/docs"));
  ASSERT_TRUE(WriteTestZip(zip, {{"docs/evil.txt", "evil"}}));
  // The entry "docs/evil.txt" would pass through that link. Extraction must fail instead, and the
  // outside folder must stay empty.
  EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits()));
  EXPECT_EQ(listTree(tmp.path() + "/outside"), QStringList());
}

TEST_F(UnZipTest, LinkEarlierInTheArchiveCarriesNothingOutside) {
  // An entry that would make a link, followed by entries below the link's
  // name: none may land where the link points.
  const QString outside = tmp.path() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkpath(outside));
  // encodeName gives the path in the local 8-bit encoding, the form a link entry stores as its
  // target.
  const QByteArray target = QFile::encodeName(outside);
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
  } cases[] = {
      {"link, then a file below it", {{"docs", target, ZipItem::SymLink}, {"docs/evil.txt", "evil"}}},
      {"link in a folder, then a file below it",
       {{"docs/", {}, ZipItem::Dir}, {"docs/sub", target, ZipItem::SymLink}, {"docs/sub/evil.txt", "evil"}}},
      // Without a link mode the entry is a plain file holding the path, and
      // a file cannot be a folder too.
      {"link stored as a file, then a file below it", {{"docs", target}, {"docs/evil.txt", "evil"}}},
      {"link, then a file below it in another case", {{"DOCS", target, ZipItem::SymLink}, {"docs/evil.txt", "evil"}}},
  };
  // In the last case, a case-insensitive file system would resolve "docs/evil.txt" through the
  // link "DOCS", so the letter-case difference must not let the second entry through.
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteTestZip(zip, c.items)) << c.what;
    QString cause;
    EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits(), &cause)) << c.what;
    EXPECT_FALSE(cause.isEmpty()) << c.what;
    EXPECT_EQ(listTree(outside), QStringList()) << c.what;
    // The destination did not exist beforehand, so any failure must remove it entirely, including
    // a link made by the first entry.
    EXPECT_FALSE(QFileInfo::exists(dest)) << c.what;
  }
}

TEST_F(UnZipTest, UnreadableArchiveFails) {
  // A file with non-zip bytes and a path that does not exist must both fail, and neither may
  // create the destination.
  ASSERT_TRUE(WriteFileBytes(zip, "this is not a zip archive"));
  EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits()));
  EXPECT_FALSE(ExtractPackage(work + "/missing.zip", dest, TUnZipLimits()));
  EXPECT_FALSE(QFileInfo::exists(dest));
}

TEST_F(UnZipTest, UnZipWarnsOnFailureOnlyWithTheCause) {
  // The recorder collects the boxes the installer raises, so the test can check their text,
  // caption and icon.
  MessageBoxRecorder recorder;
  db::FbDatabase database;  // extraction needs no open database
  db::DbDataSet nodes(database), attachments(database);
  PackageInstaller installer(database, nodes, attachments);

  ASSERT_TRUE(WriteTestZip(zip, {{"proc.xml", "<PROC/>"}}));
  // A successful extraction raises no box and leaves LastMessage empty.
  EXPECT_TRUE(installer.UnZip(zip, dest));
  EXPECT_TRUE(recorder.boxes().isEmpty());
  EXPECT_TRUE(installer.LastMessage().isEmpty());

  ASSERT_TRUE(WriteTestZip(zip, {{"../x", "evil"}}));
  // Limits() hands back limits the installer uses. Raising the entry limit to 5 keeps the single
  // entry under it, so the refusal comes only from the name "../x".
  installer.Limits().MaxEntries = 5;
  EXPECT_FALSE(installer.UnZip(zip, work + "/other"));
  // The expected text is the installer's fixed sentence, a carriage return, then the cause
  // reported by extraction. The box carries the same text.
  const QString expected = QStringLiteral("Errore durante l'estrazione dei file.\rnome non ammesso: ../x");
  EXPECT_EQ(installer.LastMessage(), expected);
  ASSERT_EQ(recorder.boxes().size(), 1);
  EXPECT_EQ(recorder.boxes()[0].text, expected);
  EXPECT_EQ(recorder.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(recorder.boxes()[0].icon, MsgIcon::Warning);
  // The failed call leaves no destination folder behind.
  EXPECT_FALSE(QFileInfo::exists(work + "/other"));
  EXPECT_FALSE(QFileInfo::exists(tmp.path() + "/x"));

  // A folder that already holds something is never extracted into, be it
  // the program's own database folder; an empty one is.
  recorder.clear();
  // The destination already holds QORP.FDB, and the archive has an entry with that name.
  ASSERT_TRUE(QDir().mkpath(work + "/Database"));
  ASSERT_TRUE(WriteFileBytes(work + "/Database/QORP.FDB", "db"));
  ASSERT_TRUE(WriteTestZip(zip, {{"QORP.FDB", "package"}, {"new.txt", "new"}}));
  // The refusal is for the non-empty folder itself, so the file keeps its bytes and new.txt is not
  // added either.
  EXPECT_FALSE(installer.UnZip(zip, work + "/Database/"));
  // The cause names the destination exactly as passed, trailing slash included.
  EXPECT_EQ(installer.LastMessage(), QStringLiteral("Errore durante l'estrazione dei file.\rla cartella di "
                                                    "destinazione non \u00E8 nuova: ") + work + "/Database/");
  EXPECT_EQ(recorder.boxes().size(), 1);
  EXPECT_EQ(listTree(work + "/Database"), QStringList({"QORP.FDB"}));
  EXPECT_EQ(readAll(work + "/Database/QORP.FDB"), QByteArray("db"));
  // An existing but empty folder is accepted. The same archive extracts into it, passed here
  // without a trailing slash.
  ASSERT_TRUE(QDir().mkpath(work + "/empty"));
  EXPECT_TRUE(installer.UnZip(zip, work + "/empty"));
  EXPECT_EQ(listTree(work + "/empty"), QStringList({"QORP.FDB", "new.txt"}));
}

// Two entries that would land on one file make the package ambiguous:
// which of them the installation reads would depend on the order or on
// the file system. Such an archive is refused with its cause.
TEST_F(UnZipTest, AmbiguousEntriesAreRefusedWithTheirCause) {
  // In the "same name" case, docs/b.rtf is renamed to docs/a.rtf after writing, which yields two
  // entries with one name.
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    QByteArray renameFrom, renameTo;  // rewrites the archive after writing it
    QString cause;
  } cases[] = {
      {"same name", {{"proc.xml", "<PROC/>"}, {"docs/a.rtf", "one"}, {"docs/b.rtf", "two"}}, "docs/b.rtf",
       "docs/a.rtf", "nome duplicato: docs/a.rtf"},
      {"case twins", {{"proc.xml", "<PROC/>"}, {"Atto.rtf", "one"}, {"atto.RTF", "two"}}, {}, {},
       "nomi che differiscono solo per maiuscole e minuscole: Atto.rtf, atto.RTF"},
      {"case twins in a folder name", {{"Docs/a.rtf", "one"}, {"docs/b.rtf", "two"}}, {}, {},
       "nomi che differiscono solo per maiuscole e minuscole: Docs, docs"},
      {"file and folder", {{"docs", "a file"}, {"docs/a.rtf", "one"}}, {}, {}, "nome duplicato: docs"},
      {"same name through a backslash", {{"docs/a.rtf", "one"}, {"docs\\a.rtf", "two"}}, {}, {},
       "nome duplicato: docs/a.rtf"},
  };
  // Expected causes, traced: case twins are reported with both names in archive order. For
  // "Docs/a.rtf" and "docs/b.rtf" the twins are the folder segments "Docs, docs". A file "docs"
  // collides with the folder of "docs/a.rtf". "docs\\a.rtf" normalizes to the first entry's name.
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteTestZip(zip, c.items)) << c.what;
    if (!c.renameFrom.isEmpty()) {
      ASSERT_TRUE(RenameInTestZip(zip, c.renameFrom, c.renameTo)) << c.what;
    }
    QString cause;
    EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits(), &cause)) << c.what;
    // The cause is compared as whole text, so it must name the colliding entries in their
    // normalized form.
    EXPECT_EQ(cause, c.cause) << c.what;
    EXPECT_FALSE(QFileInfo::exists(dest)) << c.what;
  }
  // The same folder named twice, once by its own entry, is no ambiguity.
  ASSERT_TRUE(WriteTestZip(zip, {{"docs/", {}, ZipItem::Dir}, {"docs/a.rtf", "one"}, {"docs/b.rtf", "two"}}));
  QString cause;
  EXPECT_TRUE(ExtractPackage(zip, dest, TUnZipLimits(), &cause)) << cause.toStdString();
  EXPECT_EQ(listTree(dest), QStringList({"docs", "docs/a.rtf", "docs/b.rtf"}));
}

TEST_F(UnZipTest, AnEntryNeverReplacesAFileAlreadyThere) {
  ASSERT_TRUE(QDir().mkpath(dest));
  ASSERT_TRUE(WriteFileBytes(dest + "/proc.xml", "mine"));
  // a.txt comes before the conflicting proc.xml, so refusing proc.xml must also remove a.txt.
  ASSERT_TRUE(WriteTestZip(zip, {{"a.txt", "a"}, {"proc.xml", "<PROC/>"}}));
  QString cause;
  EXPECT_FALSE(ExtractPackage(zip, dest, TUnZipLimits(), &cause));
  // The cause names the entry relative to the destination, not the full path.
  EXPECT_EQ(cause, QStringLiteral("file gi\u00E0 presente: proc.xml"));
  EXPECT_EQ(readAll(dest + "/proc.xml"), QByteArray("mine"));
  EXPECT_EQ(listTree(dest), QStringList({"proc.xml"}));
}

TEST(PackageFolderTest, FreshPrivateFolderRemovedWithItsContent) {
  QTemporaryDir tmp;
  const QString area = tmp.path() + QStringLiteral("/LocalTempDir/");
  QString first;
  {
    // Two folders made in the same area must get different paths.
    TPackageFolder a(area);  // the area is made when missing
    TPackageFolder b(area);
    ASSERT_TRUE(a.IsValid()) << a.ErrorText().toStdString();
    ASSERT_TRUE(b.IsValid());
    EXPECT_NE(a.Path(), b.Path());
    first = a.Path();
    EXPECT_TRUE(first.startsWith(area));
    EXPECT_TRUE(first.endsWith(u'/'));
    // Only the owner may have access. No read, write or search bit is set for group or others.
    EXPECT_EQ(QFileInfo(first).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                 QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
    // The archive name and the extraction folder are both derived from Path(), which ends in a
    // slash.
    EXPECT_EQ(a.ZipFileName(), first + QStringLiteral("package.zip"));
    EXPECT_EQ(a.ExtractDir(), first + QStringLiteral("files/"));
    // Whatever is left inside goes with it; a link inside is not followed.
    ASSERT_TRUE(QDir().mkpath(a.ExtractDir() + "docs"));
    ASSERT_TRUE(WriteFileBytes(a.ExtractDir() + "docs/a.rtf", "x"));
    ASSERT_TRUE(WriteFileBytes(tmp.path() + "/keep.txt", "keep"));
    // A link inside the extraction folder points to tmp, which holds keep.txt. Removal must delete
    // the link, not what it points to.
    ASSERT_TRUE(QFile::link(tmp.path(), a.ExtractDir() + "up"));
    const QString second = b.Path();
    // Remove deletes b's folder at once and clears its path.
    b.Remove();
    EXPECT_FALSE(QFileInfo::exists(second));
    EXPECT_TRUE(b.Path().isEmpty());
  }
  // Leaving the scope removes a's folder with the files and the link inside it. The area folder
  // itself and keep.txt outside stay.
  EXPECT_FALSE(QFileInfo::exists(first));
  EXPECT_EQ(listTree(tmp.path()), QStringList({"LocalTempDir", "keep.txt"}));

  // An empty area gives an invalid folder that carries an error text and no path.
  TPackageFolder none(QString{});
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.ErrorText().isEmpty());
  EXPECT_TRUE(none.Path().isEmpty());
}

TEST(ResolvePackageFileTest, NamesStayInsideTheFolder) {
  QTemporaryDir tmp;
  const QString folder = tmp.path() + QStringLiteral("/pkg/");
  // Stored letter case differs from several of the queried names below, so matching must ignore
  // case while returning the stored form.
  ASSERT_TRUE(QDir().mkpath(folder + "Docs/Sub"));
  ASSERT_TRUE(WriteFileBytes(folder + "Docs/Sub/Atto.RTF", "x"));
  ASSERT_TRUE(WriteFileBytes(folder + "top.xml", "x"));
  ASSERT_TRUE(WriteFileBytes(tmp.path() + "/outside.txt", "x"));
  struct Case {
    const char* name;
    TPackageFile expected;
    const char* path;  // relative to the folder when found
  } cases[] = {
      {"top.xml", TPackageFile::Found, "top.xml"},
      {"Docs/Sub/Atto.RTF", TPackageFile::Found, "Docs/Sub/Atto.RTF"},
      {"Docs\\Sub\\Atto.RTF", TPackageFile::Found, "Docs/Sub/Atto.RTF"},
      {"docs\\sub\\atto.rtf", TPackageFile::Found, "Docs/Sub/Atto.RTF"},  // letter case ignored
      {"TOP.XML", TPackageFile::Found, "top.xml"},
      {"Docs/Sub/../../top.xml", TPackageFile::Found, "top.xml"},  // stays inside
      {"", TPackageFile::Missing, ""},
      {"nothere.rtf", TPackageFile::Missing, ""},
      {"Docs", TPackageFile::Missing, ""},  // a folder is no file
      {"../outside.txt", TPackageFile::Outside, ""},
      {"..\\outside.txt", TPackageFile::Outside, ""},
      {"Docs/../../outside.txt", TPackageFile::Outside, ""},
      {"../nothere.txt", TPackageFile::Outside, ""},
      {"/etc/hostname", TPackageFile::Outside, ""},
      {"\\etc\\hostname", TPackageFile::Outside, ""},
      {"C:\\Windows\\win.ini", TPackageFile::Outside, ""},
      {".", TPackageFile::Outside, ""},
  };
  // "../nothere.txt" is reported Outside, not Missing, so escaping the folder is judged apart from
  // whether the file exists. "." names the folder itself and is also Outside.
  for (const Case& c : cases) {
    QString path;
    EXPECT_EQ(ResolvePackageFile(folder, QString::fromLatin1(c.name), path), c.expected) << c.name;
    // For found names, the expected path uses the on-disk letter case joined to the folder and
    // cleaned. For the others, the output path must stay empty.
    const QString expectedPath = *c.path ? QDir::cleanPath(folder + QString::fromLatin1(c.path)) : QString();
    EXPECT_EQ(path, expectedPath) << c.name;
  }
}
