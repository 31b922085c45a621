#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "platform/IniFile.h"

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

int fileMode(const QString& path) {
  struct stat st;
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
  return int(st.st_mode & 07777);
}

class IniFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path(const QString& name = QStringLiteral("test.ini")) { return dir.filePath(name); }
};

}  // namespace

TEST_F(IniFileTest, ReadsValuesAsWindowsProfilesDo) {
  writeAll(path(),
           "; commento iniziale\r\n"
           "orphan=before any section\r\n"
           "[Main]\r\n"
           "  Name =  \"  spaced  \"  \r\n"
           "Single='x'\r\n"
           "Mixed=\"y'\r\n"
           "Lone=\"\r\n"
           "Empty=\r\n"
           "Num= 42 \r\n"
           "Neg=-7\r\n"
           "Bad=12abc\r\n"
           "Flag=2\r\n"
           "Zero=0\r\n"
           "Euro=\x80\xE0\xA0\r\n"
           "Eq=a=b\r\n"
           ";Hidden=1\r\n"
           "[main]\r\n"
           "Name=second copy\r\n"
           "Other=only in the second copy\r\n");
  IniFile ini(path());
  EXPECT_FALSE(ini.unreadable());

  struct Case { const char* section; const char* key; QString expected; };
  const Case strings[] = {
      {"MAIN", "name", QStringLiteral("  spaced  ")},  // names ignore case; one quote pair goes
      {"main", "SINGLE", QStringLiteral("x")},
      {"Main", "Mixed", QStringLiteral("\"y'")},        // quotes that do not match stay
      {"Main", "Lone", QStringLiteral("\"")},
      {"Main", "Empty", QString()},                     // present but empty: not the default
      {"Main", "Euro", QString::fromUtf8("\u20AC\u00E0\u00A0")},  // 1252 bytes; a no-break space is kept
      {"Main", "Eq", QStringLiteral("a=b")},
      {"Main", "Hidden", QStringLiteral("def")},        // a comment is no key
      {"Main", "orphan", QStringLiteral("def")},        // keys before any section belong to none
      {"Main", "Other", QStringLiteral("def")},         // the first copy of a section is the one read
      {"Nessuna", "Name", QStringLiteral("def")},
  };
  for (const Case& c : strings)
    EXPECT_EQ(ini.readString(c.section, c.key, QStringLiteral("def")), c.expected) << c.key;

  struct IntCase { const char* key; int def; int expected; };
  const IntCase ints[] = {{"Num", 5, 42}, {"Neg", 5, -7}, {"Bad", 5, 5}, {"Name", 9, 9},
                          {"Empty", 3, 3}, {"Missing", 11, 11}};
  for (const IntCase& c : ints) EXPECT_EQ(ini.readInteger("Main", c.key, c.def), c.expected) << c.key;

  struct BoolCase { const char* key; bool def; bool expected; };
  const BoolCase bools[] = {{"Flag", false, true},  {"Neg", false, true},   {"Zero", true, false},
                            {"Missing", true, true}, {"Missing", false, false}, {"Bad", true, true},
                            {"Bad", false, false}};
  for (const BoolCase& c : bools) EXPECT_EQ(ini.readBool("Main", c.key, c.def), c.expected) << c.key;

  EXPECT_TRUE(ini.sectionExists("MAIN"));
  EXPECT_FALSE(ini.sectionExists("Altro"));
  EXPECT_TRUE(ini.valueExists("main", "EMPTY"));
  EXPECT_FALSE(ini.valueExists("main", "Hidden"));
}

TEST_F(IniFileTest, UpdatesInPlaceKeepingEverythingElse) {
  writeAll(path(),
           "; impostazioni\r\n"
           "[ALTRO]\r\n"
           "Sconosciuta=resta\r\n"
           "\r\n"
           "[User_Settings]\r\n"
           "Nome=Mario\r\n"
           "; nota dell'utente\r\n"
           "\r\n"
           "[FINE]\r\n"
           "x=1\r\n");
  IniFile ini(path());
  EXPECT_TRUE(ini.writeString("USER_SETTINGS", "NOME", "Lucia"));      // replaced where it stands
  EXPECT_TRUE(ini.writeString("USER_SETTINGS", "EMAIL", "l@x.it"));    // end of its section
  EXPECT_TRUE(ini.writeInteger("NUOVA", "N", -12));                    // new section at the end
  EXPECT_TRUE(ini.writeBool("NUOVA", "B", true));
  EXPECT_TRUE(ini.writeBool("NUOVA", "C", false));
  EXPECT_TRUE(ini.writeString("FINE", "Città", QString::fromUtf8("\u20AC 5")));
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(readAll(path()),
            QByteArray("; impostazioni\r\n"
                       "[ALTRO]\r\n"
                       "Sconosciuta=resta\r\n"
                       "\r\n"
                       "[User_Settings]\r\n"
                       "Nome=Lucia\r\n"
                       "; nota dell'utente\r\n"
                       "EMAIL=l@x.it\r\n"
                       "\r\n"
                       "[FINE]\r\n"
                       "x=1\r\n"
                       "Citt\xE0=\x80 5\r\n"
                       "\r\n"
                       "[NUOVA]\r\n"
                       "N=-12\r\n"
                       "B=1\r\n"
                       "C=0\r\n"));
}

TEST_F(IniFileTest, LineEnds) {
  // A new file gets CR LF; a file with LF line ends keeps them.
  {
    IniFile ini(path("new.ini"));
    ini.writeString("S", "K", "v");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readAll(path("new.ini")), QByteArray("[S]\r\nK=v\r\n"));
  }
  writeAll(path("lf.ini"), "[S]\nK=v");  // no line end after the last line either
  {
    IniFile ini(path("lf.ini"));
    EXPECT_EQ(ini.readString("S", "K", ""), QStringLiteral("v"));
    ini.writeString("S", "L", "w");
    ASSERT_TRUE(ini.save());
    EXPECT_EQ(readAll(path("lf.ini")), QByteArray("[S]\nK=v\nL=w\n"));
  }
}

TEST_F(IniFileTest, ValuesThatReadingWouldChangeAreQuoted) {
  const QString values[] = {QStringLiteral(" a"),  QStringLiteral("b "),   QStringLiteral("\"q\""),
                            QStringLiteral("'s'"), QStringLiteral("\t"),   QStringLiteral("\"\""),
                            QStringLiteral("\""),  QStringLiteral("a\"b"), QStringLiteral("plain")};
  {
    IniFile ini(path());
    for (int i = 0; i < int(std::size(values)); ++i)
      ASSERT_TRUE(ini.writeString("S", QStringLiteral("K%1").arg(i), values[i]));
    ASSERT_TRUE(ini.save());
  }
  EXPECT_EQ(readAll(path()), QByteArray("[S]\r\n"
                                        "K0=\" a\"\r\n"
                                        "K1=\"b \"\r\n"
                                        "K2=\"\"q\"\"\r\n"
                                        "K3=\"'s'\"\r\n"
                                        "K4=\"\t\"\r\n"
                                        "K5=\"\"\"\"\r\n"
                                        "K6=\"\r\n"
                                        "K7=a\"b\r\n"
                                        "K8=plain\r\n"));
  IniFile back(path());
  for (int i = 0; i < int(std::size(values)); ++i)
    EXPECT_EQ(back.readString("S", QStringLiteral("K%1").arg(i), "?"), values[i]) << i;
}

TEST_F(IniFileTest, RefusesWhatCannotStandOnOneLine) {
  writeAll(path(), "[S]\r\nK=old\r\n");
  IniFile ini(path());
  struct Case { QString section, key, value; };
  const Case cases[] = {
      {"S", "K", QStringLiteral("a\rb")},
      {"S", "K", QStringLiteral("a\nb")},
      {"S", "K", QString(QChar(0)) + "x"},
      {"S]", "K", "v"},
      {"S", "K=", "v"},
      {"S", "", "v"},
      {"", "K", "v"},
      {"S", " K", "v"},
      {"S", ";K", "v"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ini.writeString(c.section, c.key, c.value)) << c.section.toStdString() << "/"
                                                            << c.key.toStdString();
  EXPECT_FALSE(ini.modified());
  EXPECT_EQ(ini.readString("S", "K", ""), QStringLiteral("old"));
  EXPECT_TRUE(IniFile::isStorable(QStringLiteral("\x01\x1f\t")));
  EXPECT_FALSE(IniFile::isStorable(QStringLiteral("\r")));
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
  writeAll(path(),
           "[A]\r\nk=1\r\nK=dup\r\nj=2\r\n\r\n[B]\r\nx=1\r\n[a]\r\nz=3\r\n[C]\r\ny=2\r\n");
  IniFile ini(path());
  ini.deleteKey("a", "K");  // every copy of the key goes
  EXPECT_FALSE(ini.valueExists("A", "k"));
  EXPECT_TRUE(ini.valueExists("A", "j"));
  ini.deleteKey("A", "missing");
  ini.eraseSection("A");  // both copies of the section
  EXPECT_FALSE(ini.sectionExists("A"));
  EXPECT_FALSE(ini.valueExists("A", "z"));
  ini.eraseSection("nessuna");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(readAll(path()), QByteArray("[B]\r\nx=1\r\n[C]\r\ny=2\r\n"));
}

// A long section is read and thinned out in one pass each: the keys with
// their values as readString gives them (first copy of a key, quotes
// dropped), and deleteKeys removes the named keys of that section only,
// without regard to case, leaving every other line as it stood.
TEST_F(IniFileTest, SectionValuesAndManyKeysDeletedInOnePass) {
  const QByteArray before = "; note\r\n[A]\r\nk=1\r\nj = \"due\" \r\nK=dup\r\n; in A\r\nm=\r\n\r\n"
                            "[B]\r\nk=b\r\n[a]\r\nj=copy\r\n";
  writeAll(path(), before);
  IniFile ini(path());
  using Pairs = QList<QPair<QString, QString>>;
  EXPECT_EQ(ini.readSectionValues("a"), Pairs({{"k", "1"}, {"j", "due"}, {"m", ""}}));
  for (const auto& [key, value] : ini.readSectionValues("A")) EXPECT_EQ(ini.readString("A", key, "-"), value);
  EXPECT_TRUE(ini.readSectionValues("nessuna").isEmpty());

  struct Case {
    const char* name;
    QString section;
    QStringList keys;
    QByteArray after;
  } cases[] = {
      {"nothing named", "A", {}, before},
      {"no such section", "Z", {"k"}, before},
      {"no such key", "A", {"x"}, before},
      {"keys in other letters, every copy", "a", {"K", "M"},
       "; note\r\n[A]\r\nj = \"due\" \r\n; in A\r\n\r\n[B]\r\nk=b\r\n[a]\r\nj=copy\r\n"},
      {"the first copy of the section only", "A", {"j"},
       "; note\r\n[A]\r\nk=1\r\nK=dup\r\n; in A\r\nm=\r\n\r\n[B]\r\nk=b\r\n[a]\r\nj=copy\r\n"},
      {"another section", "B", {"k"}, "; note\r\n[A]\r\nk=1\r\nj = \"due\" \r\nK=dup\r\n; in A\r\nm=\r\n\r\n[B]\r\n[a]\r\nj=copy\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeAll(path(), before);
    IniFile one(path());
    one.deleteKeys(c.section, c.keys);
    EXPECT_EQ(one.modified(), c.after != before);
    EXPECT_EQ(one.toBytes(), c.after);
  }
}

TEST_F(IniFileTest, SaveIsAtomicWithOwnerOnlyMode) {
  writeAll(path(), "[S]\r\nK=v\r\n");
  ::chmod(QFile::encodeName(path()).constData(), 0644);
  IniFile ini(path());
  ini.writeString("S", "K", "w");
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(fileMode(path()), 0600);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"test.ini"});  // no temporary left

  IniFile other(path("other.ini"));
  other.setMode(0640);
  other.writeString("S", "K", "v");
  ASSERT_TRUE(other.save());
  EXPECT_EQ(fileMode(path("other.ini")), 0640);

  IniFile nowhere(dir.filePath("missing-folder/x.ini"));
  nowhere.writeString("S", "K", "v");
  EXPECT_FALSE(nowhere.save());
}

TEST_F(IniFileTest, BadFilesGiveDefaultsAndAreNotDestroyed) {
  // A garbled file: binary bytes, NULs, broken headers.
  static const char raw[] = "\x00\xff\xfe[\x01=\x02\n[broken\r=nothing\r\n\x00K=\x00\n";
  const QByteArray garbage(raw, sizeof(raw) - 1);
  writeAll(path(), garbage);
  {
    IniFile ini(path());
    EXPECT_EQ(ini.readString("S", "K", "def"), QStringLiteral("def"));
    EXPECT_EQ(ini.readInteger("S", "K", 7), 7);
    EXPECT_TRUE(ini.writeString("S", "K", "v"));
    ASSERT_TRUE(ini.save());
  }
  EXPECT_EQ(IniFile(path()).readString("S", "K", ""), QStringLiteral("v"));

  // A path that cannot be read as a file: defaults, and save refuses.
  ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ini"));
  IniFile unreadable(path("folder.ini"));
  EXPECT_TRUE(unreadable.unreadable());
  EXPECT_EQ(unreadable.readBool("S", "K", true), true);
  unreadable.writeString("S", "K", "v");
  EXPECT_FALSE(unreadable.save());
  EXPECT_TRUE(QFileInfo(path("folder.ini")).isDir());

  // A missing file reads as empty and is created by the first save.
  IniFile missing(path("nuovo.ini"));
  EXPECT_FALSE(missing.unreadable());
  EXPECT_FALSE(missing.sectionExists("S"));
}

TEST_F(IniFileTest, UnchangedValuesKeepTheirBytes) {
  // Values written again with what they already read as keep their quotes,
  // blanks and the key's spelling; only the changed value is rewritten.
  const QByteArray original =
      "[USER_SETTINGS]\r\n"
      "ente = \"Comune di Prova\"\r\n"
      "COGN='Rossi'\r\n"
      "NOME=  Anna  \r\n"
      "EMAIL=a@b.it\r\n";
  writeAll(path(), original);
  {
    IniFile ini(path());
    EXPECT_TRUE(ini.writeString("USER_SETTINGS", "ENTE", "Comune di Prova"));
    EXPECT_TRUE(ini.writeString("USER_SETTINGS", "COGN", "Rossi"));
    EXPECT_TRUE(ini.writeString("USER_SETTINGS", "NOME", "Anna"));
    EXPECT_FALSE(ini.modified());
    ASSERT_TRUE(ini.save());
  }
  EXPECT_EQ(readAll(path()), original);
  {
    IniFile ini(path());
    EXPECT_TRUE(ini.writeString("USER_SETTINGS", "EMAIL", "c@d.it"));
    EXPECT_TRUE(ini.writeString("USER_SETTINGS", "COGN", "Rossi"));
    ASSERT_TRUE(ini.save());
  }
  EXPECT_EQ(readAll(path()), QByteArray("[USER_SETTINGS]\r\n"
                                        "ente = \"Comune di Prova\"\r\n"
                                        "COGN='Rossi'\r\n"
                                        "NOME=  Anna  \r\n"
                                        "EMAIL=c@d.it\r\n"));
}

TEST_F(IniFileTest, FileWithUtf8ByteOrderMark) {
  // "Città" and "€" as UTF-8 after the mark; the first section is found.
  writeAll(path(), "\xEF\xBB\xBF[USER_SETTINGS]\r\nENTE=Citt\xC3\xA0 \xE2\x82\xAC\r\nAPPL_STYLE=3\r\n");
  IniFile ini(path());
  EXPECT_EQ(ini.readString("USER_SETTINGS", "ENTE", "?"), QString::fromUtf8("Citt\u00E0 \u20AC"));
  EXPECT_EQ(ini.readInteger("USER_SETTINGS", "APPL_STYLE", -1), 3);
  // Saved again in the same form: the mark and UTF-8 stay.
  EXPECT_TRUE(ini.writeInteger("USER_SETTINGS", "APPL_STYLE", 7));
  EXPECT_TRUE(ini.writeString("USER_SETTINGS", "NOME", QString::fromUtf8("N\u00F2")));
  ASSERT_TRUE(ini.save());
  EXPECT_EQ(readAll(path()), QByteArray("\xEF\xBB\xBF[USER_SETTINGS]\r\nENTE=Citt\xC3\xA0 \xE2\x82\xAC\r\n"
                                        "APPL_STYLE=7\r\nNOME=N\xC3\xB2\r\n"));
  // A mark before bytes that are not UTF-8: the rest reads as Windows-1252.
  writeAll(path("bad.ini"), "\xEF\xBB\xBF[S]\r\nK=Citt\xE0\r\n");
  IniFile bad(path("bad.ini"));
  EXPECT_EQ(bad.readString("S", "K", "?"), QString::fromUtf8("Citt\u00E0"));
}

// Opens the writing end of a FIFO and closes it again, so that a reader
// blocked on it sees the end of the data.
static void releaseFifo(const QString& fifo) {
  const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

// Loads the file on another thread: a reader that blocks fails the test
// instead of hanging it.
static bool loadsWithoutBlocking(const QString& file, bool* unreadable, QString* value) {
  auto load = std::async(std::launch::async, [file] {
    IniFile ini(file);
    return std::make_pair(ini.unreadable(), ini.readString("S", "K", "def"));
  });
  if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    releaseFifo(file);
    load.wait();
    return false;
  }
  const auto r = load.get();
  *unreadable = r.first;
  *value = r.second;
  return true;
}

// A settings file is small and a regular file: anything else (a device, a
// FIFO, through a link or not, or a file grown too large) is not read at
// all, gives the defaults, and is never written over.
TEST_F(IniFileTest, OnlySmallRegularFilesAreRead) {
  const QString fifo = path("fifo.ini");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(fifo, path("to-fifo.ini")));
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path("zero.ini")));
  // Over 1 MB of lines; the key comes last, past the bound.
  QByteArray big("[S]\r\n");
  while (big.size() <= 1024 * 1024) big += "; riempitivo riempitivo riempitivo riempitivo\r\n";
  big += "K=letto\r\n";
  writeAll(path("big.ini"), big);
  // Exactly at the bound is still a settings file.
  QByteArray edge("[S]\r\nK=letto\r\n");
  edge += QByteArray(1024 * 1024 - edge.size() - 2, ';') + "\r\n";
  ASSERT_EQ(edge.size(), 1024 * 1024);
  writeAll(path("edge.ini"), edge);

  struct Case {
    const char* name;
    bool refused;
  } cases[] = {
      {"fifo.ini", true}, {"to-fifo.ini", true}, {"big.ini", true},
      {"edge.ini", false}, {"zero.ini", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(QString::fromLatin1(c.name));
    bool unreadable = false;
    QString value;
    ASSERT_TRUE(loadsWithoutBlocking(file, &unreadable, &value));
    EXPECT_EQ(unreadable, c.refused);
    EXPECT_EQ(value, c.refused ? QStringLiteral("def") : QStringLiteral("letto"));
    if (!c.refused) continue;
    const QFileInfo before(file);
    IniFile ini(file);
    ini.writeString("S", "K", "nuovo");
    EXPECT_FALSE(ini.save());
    const QFileInfo after(file);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.symLinkTarget(), before.symLinkTarget());
  }
  EXPECT_EQ(readAll(path("big.ini")), big);
  struct stat st;
  ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
