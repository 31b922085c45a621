/*
 * Exercises the settings store and the helpers of store/Global.h with Google Test. The
 * SettingsTest fixture resets the global AppSettings and points its work folder at a fresh
 * temporary directory, so each settings test reads and writes a qorp.ini of its own through
 * LoadIniSettings and SaveIniSettings. Several tests copy a Windows-saved fixture in first and
 * then compare the saved bytes exactly, including CRLF line ends and Windows-1252 text. The plain
 * tests write the global settings they need themselves and cover the password cipher, name and
 * link helpers, process counting and tree cleanup.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include <memory>

#include "platform/Cp1252.h"
#include "store/Global.h"
#include "store/ui/TreeHelpers.h"

namespace {

// Returns the whole file, or the marker text "<missing>" when it cannot be opened, so a comparison
// against expected bytes fails visibly instead of matching an empty file.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE in a void helper returns only from this helper, so the calling test keeps running: a
// failed open is reported here and then again as wrong content later.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Turns bytes into text through Windows-1252, the form in which the cipher's output is compared.
QString fromCp(const QByteArray& b) { return Cp1252::toUnicode(b); }

// The fixture is an ini file as saved on Windows; it is only ever read and then copied into each
// test's own folder.
const QString kFixture = QStringLiteral(QORP_TEST_DATA "/store/qorp_remembered.ini");
// The exact message SaveIniSettings hands back when the password cannot be stored; it is compared
// whole.
const QString kStorePwdMsg = QString::fromUtf8(
    "La password contiene caratteri che non possono essere memorizzati: non verr\u00E0 ricordata.");

// Every test works on a settings file of its own, in a fresh work folder.
class SettingsTest : public ::testing::Test {
 protected:
  // Removed with its contents when the fixture is destroyed, so no test sees another test's
  // settings file.
  QTemporaryDir dir;
  // Replaces the whole global settings object with its defaults before the work folder is set; the
  // trailing slash is kept because the expected settings path is the folder followed directly by
  // the file name.
  void SetUp() override {
    AppSettings = TAppSettings();
    AppSettings.Dir.WorkDir = dir.path() + "/";
  }
  QString ini() const { return dir.path() + "/qorp.ini"; }
  // Copies the shared fixture into this test's folder so that saving can never alter the fixture
  // itself.
  void useFixture() { writeAll(ini(), readAll(kFixture)); }
};

}  // namespace

// SettingsFileName derives the path from AppSettings.Dir.WorkDir as set in SetUp.
TEST_F(SettingsTest, FileNameIsInTheWorkFolder) {
  EXPECT_EQ(SettingsFileName(), dir.path() + "/qorp.ini");
}

TEST_F(SettingsTest, MissingOrGarbledFileGivesDefaults) {
  // Starts with bytes that are not text, holds embedded NULs and an unclosed section header;
  // sizeof minus one drops only the literal's closing NUL and keeps the embedded ones.
  static const char binary[] = "\xff\xfe\x00\x01[USER_SETTINGS\r\nAPPL_STYLE=\r\x00";
  // Three inputs: no file, binary bytes, and well-formed lines whose values do not read as numbers
  // or flags; each must leave every field at its default.
  const QByteArray garbled[] = {
      QByteArray(),  // no file at all
      QByteArray(binary, sizeof(binary) - 1),
      QByteArray("[USER_SETTINGS]\r\nAPPL_STYLE=abc\r\nREMEBERME=si\r\nHPNLITERGRID=12px\r\n"),
  };
  for (int i = 0; i < int(std::size(garbled)); ++i) {
    SCOPED_TRACE(i);
    // Removing the file each round makes case 0 truly fileless, while the later cases write theirs
    // fresh.
    QFile::remove(ini());
    if (i > 0) writeAll(ini(), garbled[i]);
    // A leftover value that LoadIniSettings must clear, which shows that it resets every field
    // rather than setting only the ones it finds.
    AppSettings.User.Username = "stale";
    LoadIniSettings();
    const TAppSettings& s = AppSettings;
    EXPECT_EQ(s.AppStyle, 0);
    EXPECT_EQ(s.VGW.Server, QStringLiteral("gateway.vorane.it"));
    EXPECT_EQ(s.VGW.Resource, QStringLiteral("/vorane_gw/gw.php"));
    EXPECT_FALSE(s.User.RememberMe);
    EXPECT_EQ(s.User.Username, QString());
    EXPECT_EQ(s.User.Password, QString());
    EXPECT_EQ(s.User.Ente, QString());
    EXPECT_EQ(s.User.Cognome, QString());
    EXPECT_EQ(s.User.Nome, QString());
    EXPECT_EQ(s.User.Email, QString());
    EXPECT_EQ(s.HPnlIterGrid, 0);
    // Configuration values also fall back on their built-in defaults whenever the file gives none.
    EXPECT_EQ(s.Site.PortalHost, QStringLiteral("www.kavendo.it"));
    EXPECT_EQ(s.Site.CipherKey, QStringLiteral("571402748163"));
    EXPECT_EQ(s.Site.DBPassword, QStringLiteral("hollowpin"));
  }
}

// The fixture has CRLF lines, keys and section names in mixed letter case, a quoted value and an
// enciphered password, and loading must read all of them.
TEST_F(SettingsTest, ReadsAFileWrittenOnWindows) {
  useFixture();
  LoadIniSettings();
  const TAppSettings& s = AppSettings;
  EXPECT_EQ(s.VGW.Server, QStringLiteral("gw.example.org"));  // key names ignore case
  EXPECT_EQ(s.VGW.Resource, QStringLiteral("/altro/gw.php"));  // quotes dropped
  EXPECT_EQ(s.AppStyle, 3);
  EXPECT_TRUE(s.User.RememberMe);
  EXPECT_EQ(s.User.Username, QStringLiteral("mario.rossi"));
  EXPECT_EQ(s.User.Password, QString::fromUtf8("\u00E0\u00E8\u20AC1"));  // deciphered
  EXPECT_EQ(s.User.Ente, QString::fromUtf8("Comune di Citt\u00E0"));
  EXPECT_EQ(s.User.Cognome, QStringLiteral("Rossi"));
  EXPECT_EQ(s.User.Nome, QStringLiteral("Mario"));
  EXPECT_EQ(s.User.Email, QStringLiteral("mario@comune.it"));
  EXPECT_EQ(s.HPnlIterGrid, 250);
}

// With no file present, saving creates one holding a single USER_SETTINGS section, with the keys
// in the fixed order checked below.
TEST_F(SettingsTest, NewFileInWriteOrder) {
  TUser& u = AppSettings.User;
  u.RememberMe = true;
  u.Username = "mario";
  u.Password = QString::fromUtf8("\u00E0\u00E8\u20AC1");
  u.Ente = QString::fromUtf8("Comune di Citt\u00E0");
  u.Cognome = "Rossi";
  u.Nome = "Mario";
  u.Email = "m@x.it";
  AppSettings.AppStyle = 7;
  AppSettings.HPnlIterGrid = 250;
  // The key is set explicitly so that the enciphered password bytes below are fixed.
  AppSettings.Site.CipherKey = "571402748163";
  // Seeded with a non-empty value so that the check below proves SaveIniSettings empties it on
  // success.
  QString msg = "x";
  ASSERT_TRUE(SaveIniSettings(&msg));
  EXPECT_EQ(msg, QString());
  // The password: E0 E8 80 31 plus the key bytes 35 37 31 34 give 15 1F B1 65.
  EXPECT_EQ(readAll(ini()), QByteArray("[USER_SETTINGS]\r\n"
                                       "REMEBERME=1\r\n"
                                       "USERNAME=mario\r\n"
                                       "PASSWORD=\x15\x1f\xb1" "e\r\n"
                                       "APPL_STYLE=7\r\n"
                                       "HPNLITERGRID=250\r\n"
                                       "ENTE=Comune di Citt\xe0\r\n"
                                       "COGN=Rossi\r\n"
                                       "NOME=Mario\r\n"
                                       "EMAIL=m@x.it\r\n"));
  // The file holds the enciphered password and must be readable and writable by its owner only,
  // mode 0600.
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(ini()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A reload into fresh defaults proves the round trip; the key set above equals the default key,
  // so decoding after the reset gives back the same text.
  AppSettings = TAppSettings();
  AppSettings.Dir.WorkDir = dir.path() + "/";
  LoadIniSettings();
  EXPECT_EQ(AppSettings.User.Password, QString::fromUtf8("\u00E0\u00E8\u20AC1"));
  EXPECT_EQ(AppSettings.User.Username, QStringLiteral("mario"));
  EXPECT_EQ(AppSettings.AppStyle, 7);
}

// With RememberMe off, saving empties the username and password in memory only, while the file
// keeps the stored credentials. The existing file is edited in place: other sections, comments,
// key spelling and line order all stay, and only the changed values are replaced.
TEST_F(SettingsTest, NotRememberedKeepsTheCredentialsInTheFile) {
  useFixture();
  LoadIniSettings();
  AppSettings.User.RememberMe = false;
  AppSettings.AppStyle = 7;
  AppSettings.User.Email = "nuova@comune.it";
  ASSERT_TRUE(SaveIniSettings());
  EXPECT_EQ(AppSettings.User.Username, QString());  // emptied in memory only
  EXPECT_EQ(AppSettings.User.Password, QString());
  // APPL_STYLE, RemeberMe and EMAIL change on their own lines and nothing is appended; the unknown
  // PLUGIN section, comment included, passes through byte for byte.
  EXPECT_EQ(readAll(ini()), QByteArray("[VGW_SETTINGS]\r\n"
                                       "server=gw.example.org\r\n"
                                       "RESOURCE=\"/altro/gw.php\"\r\n"
                                       "\r\n"
                                       "[User_Settings]\r\n"
                                       "APPL_STYLE=7\r\n"
                                       "RemeberMe=0\r\n"
                                       "USERNAME=mario.rossi\r\n"
                                       "PASSWORD=\x15\x1f\xb1" "e\r\n"
                                       "ENTE=Comune di Citt\xe0\r\n"
                                       "COGN=Rossi\r\n"
                                       "NOME=Mario\r\n"
                                       "EMAIL=nuova@comune.it\r\n"
                                       "HPNLITERGRID=250\r\n"
                                       "\r\n"
                                       "[PLUGIN]\r\n"
                                       "; impostazione di un altro programma\r\n"
                                       "Chiave=valore\r\n"));
  // Next start: the credentials are back, for the offline login.
  AppSettings = TAppSettings();
  AppSettings.Dir.WorkDir = dir.path() + "/";
  LoadIniSettings();
  EXPECT_FALSE(AppSettings.User.RememberMe);
  EXPECT_EQ(AppSettings.User.Username, QStringLiteral("mario.rossi"));
  EXPECT_EQ(AppSettings.User.Password, QString::fromUtf8("\u00E0\u00E8\u20AC1"));
}

TEST_F(SettingsTest, PasswordThatCannotStandOnOneLineIsNotRemembered) {
  // The first key byte is 0x35, the second 0x37: D8+35 = 0D (CR), D5+35 = 0A
  // (LF), CB+35 = 00 (NUL), C9+37 = 00 (NUL in second place). U+0100 has no
  // Windows-1252 byte at all.
  const QString bad[] = {QString::fromUtf8("\u00D8abc"), QString::fromUtf8("\u00D5"),
                         QString::fromUtf8("\u00CB"), QString::fromUtf8("a\u00C9"),
                         QString::fromUtf8("x\u0100")};
  // Each round starts from the fixture and asks to remember a new user with a password that cannot
  // be stored; the save succeeds with the warning, and the file keeps the earlier user's
  // credentials unchanged.
  for (const QString& pwd : bad) {
    SCOPED_TRACE(pwd.toStdString());
    useFixture();
    LoadIniSettings();
    AppSettings.User.RememberMe = true;
    AppSettings.User.Username = "nuovo.utente";
    AppSettings.User.Password = pwd;
    QString msg;
    // The save itself still succeeds, because only the credentials are left out, and the caller
    // gets the message to show.
    EXPECT_TRUE(SaveIniSettings(&msg));
    EXPECT_EQ(msg, kStorePwdMsg);
    const QByteArray bytes = readAll(ini());
    // Neither the new username nor the bad password reaches the file: the stored username and
    // password lines are exactly those of the fixture.
    EXPECT_TRUE(bytes.contains("RemeberMe=1\r\nUSERNAME=mario.rossi\r\nPASSWORD=\x15\x1f\xb1" "e\r\n"));
    EXPECT_FALSE(bytes.contains("nuovo.utente"));
  }
}

// Keys the user cannot change, namely the cipher key, the database password, the portal host and
// the gateway server, are taken from the file, but a save must leave their lines as found even
// after the value in memory changes.
TEST_F(SettingsTest, ConfigurationKeysAreReadButNeverWritten) {
  writeAll(ini(),
           "[USER_SETTINGS]\r\nCIPHER_KEY=1\r\nPASSWORD=r\r\nREMEBERME=1\r\n"
           "[DB_SETTINGS]\r\nDB_PASSWORD=altra\r\n"
           "[VGW_SETTINGS]\r\nPORTAL_HOST=portale.example\r\nSERVER=gw.example\r\n");
  LoadIniSettings();
  EXPECT_EQ(AppSettings.Site.CipherKey, QStringLiteral("1"));
  EXPECT_EQ(AppSettings.User.Password, QStringLiteral("A"));  // 0x72 - 0x31 = 0x41
  EXPECT_EQ(AppSettings.Site.DBPassword, QStringLiteral("altra"));
  EXPECT_EQ(AppSettings.Site.PortalHost, QStringLiteral("portale.example"));
  EXPECT_EQ(AppSettings.VGW.Server, QStringLiteral("gw.example"));

  // The server change must not reach the file, whereas the password change does: with the key read
  // from the file, B (0x42) plus 0x31 gives 0x73, which is s.
  AppSettings.VGW.Server = "cambiato";
  AppSettings.User.Password = "B";
  ASSERT_TRUE(SaveIniSettings());
  // User keys missing from the file are added at the end of the existing USER_SETTINGS section,
  // before the next section, in the standard write order, with empty values written as empty.
  EXPECT_EQ(readAll(ini()), QByteArray("[USER_SETTINGS]\r\nCIPHER_KEY=1\r\nPASSWORD=s\r\nREMEBERME=1\r\n"
                                       "USERNAME=\r\nAPPL_STYLE=0\r\nHPNLITERGRID=0\r\n"
                                       "ENTE=\r\nCOGN=\r\nNOME=\r\nEMAIL=\r\n"
                                       "[DB_SETTINGS]\r\nDB_PASSWORD=altra\r\n"
                                       "[VGW_SETTINGS]\r\nPORTAL_HOST=portale.example\r\n"
                                       "SERVER=gw.example\r\n"));
}

// The package limits have defaults, and a value in PACKAGE_SETTINGS replaces one only when it
// reads as a positive integer.
TEST_F(SettingsTest, PackageBoundsComeFromTheFileWithSaneDefaults) {
  struct Case { const char* file; int entries; int totalMB; };
  const Case cases[] = {
      {"", 10000, 512},
      {"[PACKAGE_SETTINGS]\r\nMAX_ENTRIES=50\r\nMAX_TOTAL_MB=8\r\n", 50, 8},
      // Zero, negative or unreadable bounds would refuse every package or none.
      {"[PACKAGE_SETTINGS]\r\nMAX_ENTRIES=0\r\nMAX_TOTAL_MB=-3\r\n", 10000, 512},
      {"[PACKAGE_SETTINGS]\r\nMAX_ENTRIES=molti\r\n", 10000, 512},
  };
  for (const auto& c : cases) {
    // The empty case writes an empty file, which must give the defaults.
    writeAll(ini(), c.file);
    LoadIniSettings();
    EXPECT_EQ(AppSettings.Site.PackageMaxEntries, c.entries) << c.file;
    EXPECT_EQ(AppSettings.Site.PackageMaxTotalMB, c.totalMB) << c.file;
  }
}

// Each clear character's Windows-1252 byte is shifted by the character code of the matching key
// digit, wrapping at 256, and the key repeats when the text is longer. The cases cover the empty
// text, characters outside ASCII, the key starting again, the wrap of the byte value, and bytes
// that Windows-1252 leaves undefined.
TEST(PasswordCipher, ExactBytes) {
  const QString key = QStringLiteral("571402748163");
  struct Case { QString clear; QByteArray cipher; };
  const Case cases[] = {
      {QString(), QByteArray()},
      {QString::fromUtf8("\u00E0\u00E8\u20AC1"), QByteArray("\x15\x1f\xb1\x65")},
      // 61+35, 62+37, 63+31
      {QStringLiteral("abc"), QByteArray("\x96\x99\x94")},
      // Thirteen "A": the key starts again with its first digit.
      {QString(13, u'A'), QByteArray("vxruqsxuyrwtv")},
      // FF+35 wraps round to 34.
      {QString::fromUtf8("\u00FF"), QByteArray("4")},
      // Undefined 1252 bytes round-trip: 81-35 = 4C.
      {QStringLiteral("L"), QByteArray("\x81")},
  };
  // Each case is checked both ways, so encryption and decryption must undo each other on these
  // inputs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear.toStdString());
    EXPECT_EQ(EncryptPwd(c.clear, key), fromCp(c.cipher));
    EXPECT_EQ(DecryptPwd(fromCp(c.cipher), key), c.clear);
  }
  // Without a key of its own the cipher uses the built-in one.
  AppSettings.Site.CipherKey.clear();
  EXPECT_EQ(EncryptPwd(QStringLiteral("abc")), fromCp("\x96\x99\x94"));
}

// Each reserved character becomes an underscore and the result is cut to 255 characters; letters,
// dots and spaces stay, and the empty name stays empty.
TEST(Helpers, SanitizeFileName) {
  struct Case { QString in, expected; };
  const Case cases[] = {
      {"a:b/c", "a_b_c"},
      {":/*\\?><|&\"", "__________"},
      {QString(300, u'x'), QString(255, u'x')},
      {QString::fromUtf8("Citt\u00E0. Delibera n.1"), QString::fromUtf8("Citt\u00E0. Delibera n.1")},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.in), c.expected) << c.in.toStdString();
}

// A valid transaction number is exactly 16 characters, each a digit or an upper-case A to F; lower
// case, a space, a G, and one character too few or too many are all refused.
TEST(Helpers, CheckTransNoFormat) {
  struct Case { const char* in; bool ok; };
  const Case cases[] = {
      {"0123456789ABCDEF", true},  {"FFFFFFFFFFFFFFFF", true}, {"0000000000000000", true},
      {"0123456789abcdef", false}, {"0123456789ABCDE", false}, {"0123456789ABCDEF0", false},
      {"0123456789ABCDEG", false}, {"0123456789ABCD F", false}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckTransNoFormat(c.in), c.ok) << c.in;
}

TEST(Helpers, CheckLinkPrefix) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"", ""},
      {"www.comune.it", "http://www.comune.it"},
      {"http://www.comune.it", "http://www.comune.it"},
      {"HTTP://WWW.COMUNE.IT", "HTTP://WWW.COMUNE.IT"},
      {"Https://x.it/a", "Https://x.it/a"},
      {"ftp://x.it", "http://ftp://x.it"},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckLinkPrefix(c.in), QString(c.out)) << c.in;
}

// Letter case is ignored; only the one portal host together with either its loader script or the
// page parameter naming it gives true, and a loader page on another host gives false.
TEST(Helpers, IsKavendoTarvikURL) {
  struct Case { const char* in; bool yes; };
  const Case cases[] = {
      {"https://www.KAVENDO.it/TarvikLoader.php?id=1", true},
      {"www.kavendo.it/index.php?page=ptarvik&x=1", true},
      {"https://www.kavendo.it/index.php?page=home", false},
      {"https://altro.it/tarvikloader.php", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKavendoTarvikURL(c.in), c.yes) << c.in;
}

// Only the extensions written with a leading dot map to an index, in any letter case; .pptx, a
// missing dot, the empty text and other extensions give -1.
TEST(Helpers, GetFileIconIndex) {
  struct Case { const char* in; int index; };
  const Case cases[] = {{".DOC", 0}, {".docx", 0}, {".Xls", 1}, {".XLSX", 1}, {".pdf", 2},
                        {".PPT", 3}, {".PPTX", -1}, {"DOC", -1}, {"", -1}, {".rtf", -1}};
  for (const Case& c : cases) EXPECT_EQ(GetFileIconIndex(c.in), c.index) << c.in;
}

// The address is built on PortalHost from the settings. The token is percent-encoded so it cannot
// add parameters, and a non-empty redirect is Base64-encoded and then percent-encoded, so + and =
// survive.
TEST(Helpers, PortalSignOnAddress) {
  AppSettings.Site.PortalHost = "www.kavendo.it";
  const QString base = QStringLiteral("https://www.kavendo.it/kavendo/login.php?token=");
  struct Case { QString token, redir, expected; };
  const Case cases[] = {
      {"abc123", "", base + "abc123&login_method=5&vorane=1"},
      // "http://x.it/?a=1" in Base64 is aHR0cDovL3guaXQvP2E9MQ==
      {"abc123", "http://x.it/?a=1",
       base + "abc123&login_method=5&vorane=1&redir_url=aHR0cDovL3guaXQvP2E9MQ%3D%3D"},
      // "~~~" is fn5+: the plus must not arrive as a blank.
      {"t", "~~~", base + "t&login_method=5&vorane=1&redir_url=fn5%2B"},
      // A token cannot add parameters of its own.
      {"a&b=c", "", base + "a%26b%3Dc&login_method=5&vorane=1"},
      // 60 letters: 76 Base64 characters, the line break, then the rest.
      {"t", QString(60, u'a'),
       base + "t&login_method=5&vorane=1&redir_url=" + QStringLiteral("YWFh").repeated(19) + "%0D%0AYWFh"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetKavendoAuthPassTokenURL(c.token, c.redir), c.expected) << c.redir.toStdString();

  // A new host changes the address, which shows the host is read from the settings at each call.
  AppSettings.Site.PortalHost = "portale.example";
  EXPECT_EQ(GetKavendoAuthPassTokenURL("x", ""),
            QStringLiteral("https://portale.example/kavendo/login.php?token=x&login_method=5&vorane=1"));
}

// Both window lookups are expected to find nothing here: the search returns zero and showing a
// window by file name fails.
TEST(Helpers, WindowSearchFindsNothing) {
  EXPECT_EQ(FindWindowExtd("Vorane"), quintptr(0));
  EXPECT_FALSE(ShowWindowProgramByFileName("/tmp/LocalTempDir/documento.rtf"));
}

// IsOffLineMode reports the OffLine flag held in the global settings.
TEST(Helpers, OffLineMode) {
  AppSettings.User.OffLine = true;
  EXPECT_TRUE(IsOffLineMode());
  AppSettings.User.OffLine = false;
  EXPECT_FALSE(IsOffLineMode());
}

TEST(Helpers, ProcessCount) {
  // A copy of sleep under a name of our own, run once and then twice.
  QTemporaryDir tmp;
  // The test's own process id in the name keeps other programs, and other runs of this test, from
  // matching.
  const QString name = QStringLiteral("qorpcnt%1").arg(QCoreApplication::applicationPid());
  const QString exe = tmp.filePath(name);
  ASSERT_TRUE(QFile::copy("/bin/sleep", exe));
  // Owner read and execute are enough for the copy to be started.
  ASSERT_TRUE(QFile::setPermissions(exe, QFile::ReadOwner | QFile::ExeOwner));

  EXPECT_EQ(ProcessCount(name), 0);
  QProcess one, two;
  // A 30-second sleep keeps each copy alive through the counts; both copies are killed below.
  one.start(exe, {"30"});
  ASSERT_TRUE(one.waitForStarted());
  EXPECT_EQ(ProcessCount(name), 1);
  EXPECT_EQ(ProcessCount(name.toUpper()), 1);  // compared upper-cased
  two.start(exe, {"30"});
  ASSERT_TRUE(two.waitForStarted());
  EXPECT_EQ(ProcessCount(name), 2);
  one.kill();
  two.kill();
  // Waiting for both to finish reaps them, so the last count sees none.
  one.waitForFinished();
  two.waitForFinished();
  EXPECT_EQ(ProcessCount(name), 0);

  // This test program itself is found (other copies may run beside it).
  const QString self = QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName();
  EXPECT_GE(ProcessCount(self), 1);
}

namespace {
// A record that counts its own destruction.
struct CountedRecord {
  // Points at a counter owned by the test, which must outlive every record.
  int* freed;
  ~CountedRecord() { ++*freed; }
};
}  // namespace

// FreeTree must release the data under TREE_DATA_ROLE on items at any depth and then empty the
// tree. Each record sits in a shared_ptr inside a QVariant, so it is destroyed when the last copy
// goes, and the counter shows it.
TEST(Helpers, FreeTreeFreesEveryRecordThenClears) {
  // QTreeWidget needs an application object; argc and argv are static because QApplication keeps
  // referring to them for its whole life, and one is made only if none exists yet.
  static int argc = 1;
  static char arg0[] = "tests_store";
  static char* argv[] = {arg0, nullptr};
  if (!qApp) new QApplication(argc, argv);
  int freed = 0;
  // Each call makes a fresh record whose only owner, once setData stores it, is the item's data.
  auto record = [&] {
    return QVariant::fromValue(std::shared_ptr<CountedRecord>(new CountedRecord{&freed}));
  };
  QTreeWidget tree;
  // A root without data, two children with records, a grandchild with one
  // and a second top item without data.
  auto* root = new QTreeWidgetItem(&tree, {QStringLiteral("Indice dei procedimenti")});
  auto* a = new QTreeWidgetItem(root, {QStringLiteral("a")});
  a->setData(0, TREE_DATA_ROLE, record());
  auto* b = new QTreeWidgetItem(root, {QStringLiteral("b")});
  b->setData(0, TREE_DATA_ROLE, record());
  auto* c = new QTreeWidgetItem(a, {QStringLiteral("c")});
  c->setData(0, TREE_DATA_ROLE, record());
  new QTreeWidgetItem(&tree, {QStringLiteral("d")});
  EXPECT_EQ(freed, 0);
  FreeTree(&tree);
  // Three records for the three items with data; the root and d carry none and add nothing.
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(tree.topLevelItemCount(), 0);
  FreeTree(&tree);  // an empty tree, and no tree at all, are fine
  FreeTree(nullptr);
  EXPECT_EQ(freed, 3);
}

// A settings file that is not a small regular file is not read: the program
// starts with the defaults, says why on stderr, and leaves the file alone
// at the end.
TEST_F(SettingsTest, SettingsFileThatIsNoSmallRegularFileIsLeftAlone) {
  // Grows past 1 MiB by whole comment lines, so the file is too large while still being valid ini
  // text.
  QByteArray big("[USER_SETTINGS]\r\nAPPL_STYLE=7\r\nUSERNAME=mario\r\n");
  while (big.size() <= 1024 * 1024) big += "; riempitivo riempitivo riempitivo riempitivo\r\n";
  struct Case {
    const char* what;
    bool fifo;
    const char* says;
  } cases[] = {
      {"FIFO", true, "non \u00E8 un file regolare"},
      {"troppo grande", false, "\u00E8 troppo grande"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(ini());
    // A FIFO without a writer would block a plain open for reading, so its file type has to be
    // refused before any read.
    if (c.fifo)
      ASSERT_EQ(::mkfifo(QFile::encodeName(ini()).constData(), 0600), 0);
    else
      writeAll(ini(), big);
    // Values unlike the defaults, so the checks below show that loading reset them.
    AppSettings.AppStyle = 3;
    AppSettings.User.Username = "stale";
    // Stderr is captured to check the explanation printed for the user.
    testing::internal::CaptureStderr();
    // Loading runs on another thread so that a blocking read cannot hang the test; five seconds is
    // the limit.
    auto load = std::async(std::launch::async, [] { LoadIniSettings(); });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Unblock the reader: the end of the data for a FIFO nobody writes.
      const int fd = ::open(QFile::encodeName(ini()).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      load.wait();
      // The capture is ended here so that the next round can start its own.
      testing::internal::GetCapturedStderr();
      ADD_FAILURE() << "reading the settings file blocked";
      continue;
    }
    const QString said = QString::fromUtf8(testing::internal::GetCapturedStderr());
    // The message quotes the file's full path, says why the file was skipped, and says that the
    // defaults are used.
    EXPECT_TRUE(said.contains(QStringLiteral("\"%1\"").arg(ini()))) << said.toStdString();
    EXPECT_TRUE(said.contains(QString::fromUtf8(c.says))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("impostazioni predefinite"))) << said.toStdString();
    EXPECT_EQ(AppSettings.AppStyle, 0);
    EXPECT_EQ(AppSettings.User.Username, QString());

    // At the end the file is not written over, and the user is told.
    AppSettings.User.RememberMe = true;
    AppSettings.User.Username = "luigi";
    QString msg;
    // A file that was not read must not be overwritten, so saving fails and returns a message
    // naming the path.
    EXPECT_FALSE(SaveIniSettings(&msg));
    EXPECT_EQ(msg, QStringLiteral("Impossibile salvare le impostazioni nel file \"%1\".").arg(ini()));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(ini()).constData(), &st), 0);
    // The FIFO is still a FIFO and the large file keeps its bytes.
    if (c.fifo)
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    else
      EXPECT_EQ(readAll(ini()), big);
  }
}
