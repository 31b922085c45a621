// The program update: the version rule, the signed control file, and the
// update component against a server in the test with a temporary program
// folder (staging, digests, names, swap and its undo, restart).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>
#include <sodium.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "gateway/uUpdate.h"
#include "gateway/uUpdateControl.h"
#include "gateway/uUpdateSwap.h"
#include "test_update_server.h"

namespace {

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray sha(const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256); }

// Signs a body written by hand (the writer refuses unsafe names).
QByteArray signBody(const QByteArray& body, const QByteArray& sk) {
  QByteArray sig(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(body.constData()), body.size(),
                       reinterpret_cast<const unsigned char*>(sk.constData()));
  return body + "signature " + sig.toBase64() + '\n';
}

QString mode(const QString& path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QStringLiteral("-");
  return QString::number(st.st_mode & 0777, 8);
}

}  // namespace

// ------------------------------------------------------------ version rule

TEST(UpdateVersion, ServerVersionAgainstTheRunningOne) {
  struct Case {
    const char* server;
    bool newer;
  } cases[] = {
      {"2.0", true},    {"1.21", true},  {"1.20", false}, {"1.3", false},   {"1", false},
      {"abc", false},   {"1.020", false}, {"", false},    {"1.", false},    {".5", false},
      {"2.0.3", false}, {"1.2a", false}, {"10.0", true},  {"1.100", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUpdateVersionNewer(QString::fromLatin1(c.server), QStringLiteral("1.20")), c.newer) << c.server;
}

// ------------------------------------------------------------ control file

TEST(UpdateControl, FixtureMadeByTheToolReadsBack) {
  const QString dir = QStringLiteral(QORP_TEST_DATA "/gateway/update/");
  const QByteArray pk = UpdatePublicKeyFromText(QString::fromLatin1(readFile(dir + "test.pub")));
  ASSERT_EQ(pk.size(), 32);
  TUpdateControl c;
  QString error;
  ASSERT_TRUE(ReadUpdateControl(readFile(dir + "update.inf"), pk, c, error)) << error.toStdString();
  EXPECT_EQ(c.Version, QStringLiteral("1.21"));
  ASSERT_EQ(c.Files.size(), 2);
  EXPECT_EQ(c.Files[0].Name, QStringLiteral("a.txt"));
  EXPECT_EQ(c.Files[0].Size, 6);  // "hello\n"
  EXPECT_EQ(c.Files[0].Sha256.toHex(), QByteArray("5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03"));
  EXPECT_EQ(c.Files[1].Name, QStringLiteral("sub/b c.bin"));
  EXPECT_EQ(c.Files[1].Size, 2);  // "x\n"

  // The folder lists the same files as the tool signed.
  QList<TUpdateFile> listed;
  ASSERT_TRUE(ListUpdateFolder(dir + "dist", listed, error));
  ASSERT_EQ(listed.size(), 2);
  EXPECT_EQ(listed[1].Name, c.Files[1].Name);
  EXPECT_EQ(listed[1].Sha256, c.Files[1].Sha256);
}

TEST(UpdateControl, RefusesWhatIsNotSignedByTheKeyOrNotWellFormed) {
  QByteArray pk, sk, otherPk, otherSk;
  ASSERT_TRUE(GenerateUpdateKeyPair(pk, sk));
  ASSERT_TRUE(GenerateUpdateKeyPair(otherPk, otherSk));
  TUpdateControl good;
  good.Version = QStringLiteral("1.21");
  good.Files.append({QStringLiteral("qorp"), 3, sha("abc")});
  const QByteArray signedGood = WriteUpdateControl(good, sk);
  const QByteArray body = signedGood.left(signedGood.indexOf("signature "));
  QByteArray tampered = signedGood;
  tampered.replace("version 1.21", "version 9.99");

  struct Case {
    const char* what;
    QByteArray bytes;
    QByteArray key;
    bool ok;
  } cases[] = {
      {"good", signedGood, pk, true},
      {"other key", signedGood, otherPk, false},
      {"tampered", tampered, pk, false},
      {"no signature", body, pk, false},
      {"garbled signature", body + "signature ####\n", pk, false},
      {"text after the signature", signedGood + "file 1 00 x\n", pk, false},
      {"no header", signBody("version 1.21\n", sk), pk, false},
      {"no version", signBody("QORP-UPDATE 1\n", sk), pk, false},
      {"parent folder",
       signBody("QORP-UPDATE 1\nversion 1.21\nfile 3 " + sha("abc").toHex() + " ../evil\n", sk), pk, false},
      {"absolute", signBody("QORP-UPDATE 1\nversion 1.21\nfile 3 " + sha("abc").toHex() + " /etc/x\n", sk), pk,
       false},
      {"twice",
       signBody("QORP-UPDATE 1\nversion 1.21\nfile 3 " + sha("abc").toHex() + " a\nfile 3 " + sha("abc").toHex() +
                    " a\n",
                sk),
       pk, false},
      {"upper-case digest",
       signBody("QORP-UPDATE 1\nversion 1.21\nfile 3 " + sha("abc").toHex().toUpper() + " a\n", sk), pk, false},
      {"unknown line", signBody("QORP-UPDATE 1\nversion 1.21\nrun rm -rf\n", sk), pk, false},
      {"CR LF lines", signBody("QORP-UPDATE 1\r\nversion 1.21\r\n", sk), pk, true},
  };
  for (const Case& c : cases) {
    TUpdateControl out;
    QString error;
    EXPECT_EQ(ReadUpdateControl(c.bytes, c.key, out, error), c.ok) << c.what;
    EXPECT_EQ(error.isEmpty(), c.ok) << c.what;
  }
}

TEST(UpdateControl, NamesThatLeaveTheProgramFolderAreUnsafe) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"qorp", true},       {"lib/libx.so.1", true}, {"a b.txt", true},      {"../x", false},
      {"a/../../x", false}, {"/etc/passwd", false},  {"a\\b", false},        {"", false},
      {"a//b", false},      {"./a", false},          {"a/", false},          {".qorp-update/x", false},
      {"x\ny", false},      {".hidden", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeUpdateName(QString::fromUtf8(c.name)), c.safe) << c.name;
}

TEST(UpdateSettings, ControlFileAddressFromTheServerSetting) {
  struct Case {
    const char* server;
    const char* url;
  } cases[] = {
      {"updates.example.it", "http://updates.example.it/swupdates/qorp/update.inf"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080/swupdates/qorp/update.inf"},
      {"https://updates.example.it/", "https://updates.example.it/swupdates/qorp/update.inf"},
      {"ftp://updates.example.it", ""},
      {"host/path?x", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UpdateControlUrl(QString::fromLatin1(c.server)), QString::fromLatin1(c.url)) << c.server;
}

// ------------------------------------------------------------ component

namespace {

class UpdateRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { updtest::app(); }
  void SetUp() override {
    ASSERT_TRUE(GenerateUpdateKeyPair(pk, sk));
    appDir = tmp.path() + QStringLiteral("/app");
    QDir().mkpath(appDir);
    writeFile(appDir + "/qorp", "old program");
    ::chmod(QFile::encodeName(appDir + "/qorp").constData(), 0755);
    writeFile(appDir + "/data/x.txt", "old data");
    u.URL = UpdateControlUrl(server.server());
    u.PublicKey = pk;
    u.AppFolder = appDir;
    u.AppFile = appDir + "/qorp";
    u.AppArgs = {QStringLiteral("--login")};
    u.ConnectTimeoutSec = 5;
    u.TransferTimeoutSec = 5;
    u.StartProgram = [this](const QString& p, const QStringList& a) {
      started << p + u' ' + a.join(u' ');
      // The new program is in place when it starts.
      startedWith = readFile(appDir + "/qorp");
      return startOk;
    };
    u.QuitProgram = [this] { ++quits; };
    u.OnStatus = [this](const QString& s, int code, int) {
      codes << code;
      lastStatus = s;
    };
    u.OnFileProgress = [this](const QString& f, qint64 pos, qint64 size) {
      progress << QStringLiteral("%1 %2/%3").arg(f).arg(pos).arg(size);
    };
    u.OnCustomValidate = [this](const QString& msg, const QString& param, bool& allow) {
      validated << msg + u'=' + param;
      allow = allowVersion;
    };
    u.OnAppRestart = [this](bool& allow) {
      ++restartQuestions;
      allow = allowRestart;
    };
    u.OnThreadUpdateDone = [this] { done = true; };
  }

  // Publishes a release: the files, and a control file listing them.
  void publish(const QString& version, const QList<QPair<QString, QByteArray>>& files) {
    TUpdateControl c;
    c.Version = version;
    for (const auto& f : files) {
      c.Files.append({f.first, f.second.size(), sha(f.second)});
      server.serve(path(f.first), f.second);
    }
    server.serve(UPDATE_CONTROL_PATH, WriteUpdateControl(c, sk));
  }
  static QByteArray path(const QString& name) {
    return QByteArray("/swupdates/qorp/") + QUrl::toPercentEncoding(name, "/");
  }
  bool run() {
    done = false;
    EXPECT_TRUE(u.DoThreadUpdate());
    return updtest::waitFor(done);
  }
  // The program folder as it was before the update.
  void expectUntouched() {
    EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray("old program"));
    EXPECT_EQ(readFile(appDir + "/data/x.txt"), QByteArray("old data"));
    EXPECT_FALSE(QFile::exists(appDir + "/new.txt"));
    EXPECT_FALSE(QFileInfo::exists(appDir + "/.qorp-update"));
    EXPECT_TRUE(started.isEmpty());
    EXPECT_EQ(quits, 0);
  }
  int fileRequests() const {
    int n = 0;
    for (const QByteArray& p : server.paths())
      if (p != UPDATE_CONTROL_PATH) ++n;
    return n;
  }

  UpdateServer server;
  QTemporaryDir tmp;
  QString appDir;
  QByteArray pk, sk;
  TWebUpdate u;
  bool done = false, allowVersion = true, allowRestart = true, startOk = true;
  QList<int> codes;
  QString lastStatus;
  QStringList progress, validated, started;
  QByteArray startedWith;
  int restartQuestions = 0, quits = 0;
};

const QByteArray kNewProgram(3000, 'P');

}  // namespace

TEST_F(UpdateRun, GoodUpdateIsStagedSwappedAndTheNewProgramStarted) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram},
                                   {QStringLiteral("data/x.txt"), "new data"},
                                   {QStringLiteral("new dir/new.txt"), "brand new"}});
  ASSERT_TRUE(run());
  EXPECT_EQ(validated, QStringList{QStringLiteral("VERSION=1.21")});
  EXPECT_EQ(restartQuestions, 1);
  EXPECT_EQ(readFile(appDir + "/qorp"), kNewProgram);
  EXPECT_EQ(readFile(appDir + "/data/x.txt"), QByteArray("new data"));
  EXPECT_EQ(readFile(appDir + "/new dir/new.txt"), QByteArray("brand new"));
  // A replaced file hands its permissions on; a new one is never executable.
  EXPECT_EQ(mode(appDir + "/qorp"), QStringLiteral("755"));
  EXPECT_EQ(mode(appDir + "/new dir/new.txt"), QStringLiteral("644"));
  EXPECT_EQ(started, QStringList{appDir + "/qorp --login"});
  EXPECT_EQ(startedWith, kNewProgram);
  EXPECT_EQ(quits, 1);
  // The old files were kept only until the start.
  EXPECT_FALSE(QFileInfo::exists(appDir + "/.qorp-update"));
  ASSERT_FALSE(codes.isEmpty());
  EXPECT_EQ(codes.first(), wusConnecting);
  EXPECT_TRUE(codes.contains(wusDownloading));
  EXPECT_EQ(codes.mid(codes.size() - 2), (QList<int>{wusReady, wusInstalled}));
  // Progress of each file from 0 to its size, in order.
  ASSERT_GE(progress.size(), 6);
  EXPECT_EQ(progress.first(), QStringLiteral("qorp 0/3000"));
  EXPECT_TRUE(progress.contains(QStringLiteral("qorp 3000/3000")));
  EXPECT_LT(progress.indexOf(QStringLiteral("qorp 3000/3000")), progress.indexOf(QStringLiteral("data/x.txt 0/8")));
  EXPECT_EQ(progress.last(), QStringLiteral("new dir/new.txt 9/9"));
  EXPECT_FALSE(u.Busy());
}

// Credentials that a Basic header cannot carry as they are never leave the
// program, as with the gateway: a letter outside Windows-1252 would travel
// as "?". The message is the gateway client's own.
TEST_F(UpdateRun, CredentialsThatCannotTravelAreNotSent) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  const struct {
    const char* what;
    QString user, password;
    bool sent;
  } cases[] = {
      {"user name outside the code page", QStringLiteral("\u0141ukasz"), QStringLiteral("pw"), false},
      {"password outside the code page", QStringLiteral("mario"), QStringLiteral("\u5BC6\u7801"), false},
      {"a character outside the basic plane", QStringLiteral("mario"), QStringLiteral("pw\U0001F600"), false},
      {"a colon in the user name", QStringLiteral("de:mo"), QStringLiteral("pw"), false},
      // Western accents and the euro sign are characters of the code page.
      {"accents and the euro sign", QStringLiteral("Nicol\u00F2"), QStringLiteral("\u20AC:\u00E8"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    codes.clear();
    lastStatus.clear();
    u.User = c.user;
    u.Password = c.password;
    const qsizetype asked = server.paths().size();
    ASSERT_TRUE(run());
    if (c.sent) {
      EXPECT_GT(server.paths().size(), asked);
      EXPECT_EQ(codes.last(), wusInstalled);
      continue;
    }
    EXPECT_EQ(server.paths().size(), asked);
    EXPECT_EQ(codes.last(), wusFailed);
    EXPECT_EQ(lastStatus.toStdString(),
              "Impossibile scaricare il file di controllo dell'aggiornamento: il nome utente o la password "
              "contengono caratteri che non possono essere inviati al server.");
    expectUntouched();
  }
}

TEST_F(UpdateRun, RestartRefusedInstallsNothing) {
  allowRestart = false;
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  ASSERT_TRUE(run());
  EXPECT_EQ(restartQuestions, 1);
  EXPECT_EQ(codes.last(), wusNotInstalled);
  expectUntouched();
}

TEST_F(UpdateRun, VersionNotAcceptedDownloadsNothing) {
  allowVersion = false;
  publish(QStringLiteral("1.20"), {{QStringLiteral("qorp"), kNewProgram}});
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusNoNewVersion);
  EXPECT_EQ(fileRequests(), 0);
  EXPECT_EQ(restartQuestions, 0);
  expectUntouched();
}

TEST_F(UpdateRun, MissingFilesAreReportedAsNotFound) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}, {QStringLiteral("data/x.txt"), "new"}});
  server.remove(path(QStringLiteral("data/x.txt")));
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFileNotFound);
  EXPECT_EQ(restartQuestions, 0);
  expectUntouched();

  // Without a control file at all, the same status.
  codes.clear();
  server.remove(UPDATE_CONTROL_PATH);
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFileNotFound);
  expectUntouched();
}

TEST_F(UpdateRun, UntrustedUpdatesChangeNothing) {
  QByteArray otherPk, otherSk;
  ASSERT_TRUE(GenerateUpdateKeyPair(otherPk, otherSk));
  const QByteArray head = "QORP-UPDATE 1\nversion 1.21\n";
  struct Case {
    const char* what;
    QByteArray control;
    QByteArray served;  // the bytes served as "qorp"
    bool downloads;     // whether any listed file may be fetched
  } cases[] = {
      {"signed by another key",
       signBody(head + "file 3000 " + sha(kNewProgram).toHex() + " qorp\n", otherSk), kNewProgram, false},
      {"not signed", head + "file 3000 " + sha(kNewProgram).toHex() + " qorp\n", kNewProgram, false},
      {"wrong digest", signBody(head + "file 3000 " + sha("other").toHex() + " qorp\n", sk), kNewProgram, true},
      {"wrong size", signBody(head + "file 2999 " + sha(kNewProgram).toHex() + " qorp\n", sk), kNewProgram, true},
      {"longer than listed", signBody(head + "file 10 " + sha(kNewProgram).toHex() + " qorp\n", sk), kNewProgram,
       true},
      {"parent folder", signBody(head + "file 3000 " + sha(kNewProgram).toHex() + " ../qorp\n", sk), kNewProgram,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codes.clear();
    server.serve(UPDATE_CONTROL_PATH, c.control);
    server.serve("/swupdates/qorp/qorp", c.served);
    server.serve("/swupdates/qorp/../qorp", c.served);
    const int before = fileRequests();
    ASSERT_TRUE(run());
    EXPECT_EQ(codes.last(), wusFailed);
    EXPECT_FALSE(lastStatus.isEmpty());
    if (!c.downloads) {
      EXPECT_EQ(fileRequests(), before);
    }
    EXPECT_EQ(restartQuestions, 0);
    expectUntouched();
  }
}

TEST_F(UpdateRun, ALinkLeadingOutOfTheFolderIsRefused) {
  const QString outside = tmp.path() + QStringLiteral("/outside");
  QDir().mkpath(outside);
  ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(appDir + "/lib").constData()), 0);
  publish(QStringLiteral("1.21"), {{QStringLiteral("lib/evil.so"), "evil"}});
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFailed);
  EXPECT_FALSE(QFile::exists(outside + "/evil.so"));
  EXPECT_EQ(fileRequests(), 0);
}

TEST_F(UpdateRun, ASwapOrAStartThatFailsPutsTheOldFilesBack) {
  // The second file's place holds a folder: its swap fails after the
  // first file was replaced.
  QDir().mkpath(appDir + "/plugins/x");
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram},
                                   {QStringLiteral("new.txt"), "brand new"},
                                   {QStringLiteral("plugins"), "a file"}});
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFailed);
  expectUntouched();
  EXPECT_EQ(mode(appDir + "/qorp"), QStringLiteral("755"));
  EXPECT_TRUE(QFileInfo(appDir + "/plugins/x").isDir());

  // All files swapped, but the new program does not start.
  QDir(appDir + "/plugins").removeRecursively();
  startOk = false;
  codes.clear();
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFailed);
  EXPECT_EQ(started.size(), 1);
  started.clear();
  expectUntouched();
  EXPECT_FALSE(QFile::exists(appDir + "/plugins"));
}

TEST_F(UpdateRun, AFolderThatCannotBeWrittenDownloadsNothing) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  u.AppFolder = tmp.path() + QStringLiteral("/missing");
  ASSERT_TRUE(run());
  EXPECT_EQ(codes, QList<int>{wusNotWritable});
  EXPECT_TRUE(server.paths().isEmpty());

  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the administrator";
  u.AppFolder = appDir;
  ::chmod(QFile::encodeName(appDir).constData(), 0555);
  codes.clear();
  ASSERT_TRUE(run());
  ::chmod(QFile::encodeName(appDir).constData(), 0755);
  EXPECT_EQ(codes, QList<int>{wusNotWritable});
  EXPECT_TRUE(server.paths().isEmpty());
  expectUntouched();
}

TEST_F(UpdateRun, ServerThatCannotBeReachedFails) {
  u.URL = QStringLiteral("http://127.0.0.1:1/swupdates/qorp/update.inf");
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFailed);
  expectUntouched();
}

TEST_F(UpdateRun, ClosingWhileDownloadingStopsAndCleansUp) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  {
    TWebUpdate other;
    other.URL = u.URL;
    other.PublicKey = pk;
    other.AppFolder = appDir;
    other.StartProgram = [this](const QString& p, const QStringList&) {
      started << p;
      return true;
    };
    ASSERT_TRUE(other.DoThreadUpdate());
    EXPECT_TRUE(other.Busy());
    EXPECT_FALSE(other.DoThreadUpdate());
  }  // destroyed mid-run
  expectUntouched();
}

TEST_F(UpdateRun, SizesAboveTheLimitAreRefusedBeforeAnyDownload) {
  auto line = [](qint64 size, const QByteArray& name) {
    return "file " + QByteArray::number(size) + ' ' + sha("x").toHex() + ' ' + name + '\n';
  };
  const QByteArray head = "QORP-UPDATE 1\nversion 1.21\n";
  // 9,224 files of 999,999,999,999,999 bytes: together more than a signed
  // 64-bit number holds.
  QByteArray many = head;
  for (int i = 0; i < 9224; ++i)
    many += line(999999999999999LL, QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0')).toLatin1());
  // The largest limit MAX_DOWNLOAD_MB can set: 2,147,483,647 MB.
  const qint64 largestLimit = 2147483647LL * 1024 * 1024;
  struct Case {
    const char* what;
    qint64 limit;
    QByteArray body;
    QString message;
  } cases[] = {
      {"one file above the limit", 10000, head + line(10001, "qorp"),
       QStringLiteral("Il file qorp dell'aggiornamento (10.001 byte) supera la dimensione massima consentita "
                      "(10.000 byte, impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")},
      {"each below, together above", 10000, head + line(6000, "qorp") + line(4001, "data/x.txt"),
       QStringLiteral("L'aggiornamento supera la dimensione massima consentita (10.000 byte in tutto, "
                      "impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")},
      {"a sum that wraps, default limit", 512LL * 1024 * 1024, many,
       QStringLiteral("Il file f0000 dell'aggiornamento (999.999.999.999.999 byte) supera la dimensione massima "
                      "consentita (536.870.912 byte, impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")},
      {"a sum that wraps, largest limit", largestLimit, many,
       QStringLiteral("L'aggiornamento supera la dimensione massima consentita (2.251.799.812.636.672 byte in "
                      "tutto, impostazione MAX_DOWNLOAD_MB): aggiornamento annullato.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codes.clear();
    u.MaxDownloadBytes = c.limit;
    server.serve(UPDATE_CONTROL_PATH, signBody(c.body, sk));
    const int before = fileRequests();
    ASSERT_TRUE(run());
    EXPECT_EQ(codes.last(), wusFailed);
    EXPECT_EQ(lastStatus.toStdString(), c.message.toStdString());
    EXPECT_EQ(fileRequests(), before);
    EXPECT_EQ(restartQuestions, 0);
    expectUntouched();
  }

  // Exactly at the limit, in all, the update goes on.
  codes.clear();
  u.MaxDownloadBytes = 10000;
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), QByteArray(6000, 'Q')},
                                   {QStringLiteral("data/x.txt"), QByteArray(4000, 'D')}});
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusInstalled);
  EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray(6000, 'Q'));
}

// A run of the component finds the swap of an earlier run cut short by a
// kill and puts the previous release back before anything else, even when
// it then installs nothing.
TEST_F(UpdateRun, ASwapCutShortIsUndoneByTheNextRun) {
  const QList<QPair<QString, QByteArray>> files = {{QStringLiteral("qorp"), kNewProgram},
                                                   {QStringLiteral("data/x.txt"), "new data"},
                                                   {QStringLiteral("new.txt"), "brand new"}};
  QList<TUpdateFile> list;
  for (const auto& f : files) {
    writeFile(appDir + "/.qorp-update/new/" + f.first, f.second);
    list.append({f.first, f.second.size(), sha(f.second)});
  }
  // Killed as soon as the new program is in place, the rest still old.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    QString error;
    SwapInUpdate(appDir, list, error, [this] {
      if (readFile(appDir + "/qorp") == kNewProgram) ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(readFile(appDir + "/qorp"), kNewProgram);
  ASSERT_EQ(readFile(appDir + "/data/x.txt"), QByteArray("old data"));

  allowVersion = false;
  publish(QStringLiteral("1.20"), {{QStringLiteral("qorp"), kNewProgram}});
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusNoNewVersion);
  expectUntouched();
  EXPECT_EQ(mode(appDir + "/qorp"), QStringLiteral("755"));
}

// Another copy of the program is updating the same folder: this run
// fetches nothing and leaves the other's download alone.
TEST_F(UpdateRun, AFolderBeingUpdatedByAnotherCopyIsLeftAlone) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  writeFile(appDir + "/.qorp-update/new/qorp", "half of it");
  {
    TUpdateFolderLock other(appDir);
    ASSERT_TRUE(other.Held());
    ASSERT_TRUE(run());
  }
  EXPECT_EQ(codes, QList<int>{wusFailed});
  EXPECT_EQ(lastStatus.toStdString(), "Un'altra copia del programma sta aggiornando la cartella del programma: "
                                      "aggiornamento annullato.");
  EXPECT_TRUE(server.paths().isEmpty());
  EXPECT_EQ(readFile(appDir + "/.qorp-update/new/qorp"), QByteArray("half of it"));
}

// A work folder that is a link (to the user's documents) is never used by
// an update run: nothing is fetched, nothing is removed through it, and
// the run says what it is.
TEST_F(UpdateRun, AWorkFolderThatIsALinkIsRefusedAndLeftAlone) {
  publish(QStringLiteral("1.21"), {{QStringLiteral("qorp"), kNewProgram}});
  const QString docs = tmp.path() + QStringLiteral("/documents");
  writeFile(docs + "/letter.txt", "the user's letter");
  writeFile(docs + "/new/qorp", "the user's own file");
  ASSERT_EQ(::symlink(QFile::encodeName(docs).constData(), QFile::encodeName(appDir + "/.qorp-update").constData()), 0);
  ASSERT_TRUE(run());
  EXPECT_EQ(codes, QList<int>{wusFailed});
  EXPECT_TRUE(lastStatus.startsWith(
      QStringLiteral("La cartella degli aggiornamenti del programma %1/.qorp-update non è una cartella ma un "
                     "collegamento o un file").arg(appDir)))
      << lastStatus.toStdString();
  EXPECT_TRUE(server.paths().isEmpty());
  EXPECT_EQ(readFile(docs + "/letter.txt"), QByteArray("the user's letter"));
  EXPECT_EQ(readFile(docs + "/new/qorp"), QByteArray("the user's own file"));
  EXPECT_EQ(readFile(appDir + "/qorp"), QByteArray("old program"));
  EXPECT_TRUE(QFileInfo(appDir + "/.qorp-update").isSymLink());
}

// Every way a request to the update server fails ends in an Italian
// sentence that names the file and the reason, as the gateway client's own
// messages do (the same driver and the same texts): never the HTTP
// library's English. The control file is held by the whole-request bound
// as every gateway answer is; a listed file only by the speed bound.
TEST_F(UpdateRun, TransferFailuresAreToldInItalianWithTheBoundThatEndedThem) {
  using Plan = UpdateServer::Plan;
  const QByteArray control = [&] {
    TUpdateControl c;
    c.Version = QStringLiteral("1.21");
    c.Files.append({QStringLiteral("qorp"), kNewProgram.size(), sha(kNewProgram)});
    return WriteUpdateControl(c, sk);
  }();
  const QString prefix = QStringLiteral("Impossibile scaricare il file di controllo dell'aggiornamento: ");
  struct Case {
    const char* what;
    Plan controlPlan;
    Plan filePlan;
    int requestSec;
    QString message;
  } cases[] = {
      // 10 bytes every 200 ms: 50 bytes a second, below 1 KB a second.
      {"control file dripping", Plan{200, -1, 10, 200}, Plan{}, 30,
       prefix + "il server ha inviato meno di 1 KB al secondo per 1 secondo: trasferimento interrotto."},
      // 2 KB every 100 ms, above the minimum speed, past the 2-second bound
      // (80 KB take about 4 seconds).
      {"control file that takes too long", Plan{200, -1, 2048, 100}, Plan{}, 2,
       prefix + "il server non ha completato la risposta entro 2 secondi: richiesta interrotta."},
      {"busy server", Plan{503, -1, 0, 0}, Plan{}, 30,
       QStringLiteral("Il server degli aggiornamenti è momentaneamente occupato: riprovare tra qualche istante.")},
      // 3000 bytes announced, 1000 sent, then the connection closes.
      {"file cut short", Plan{}, Plan{200, 3000, 0, 0}, 30,
       QStringLiteral("Impossibile scaricare il file qorp: la connessione con il server si è interrotta prima "
                      "della fine dei dati.")},
      // A listed file's head is held by the whole-request bound until it is
      // complete: 40 KB a second, fast enough for the speed bound, never
      // ending.
      {"file whose head never ends", Plan{}, Plan{200, -1, 0, 100, 0, 4096}, 2,
       QStringLiteral("Impossibile scaricare il file qorp: il server non ha completato la risposta entro 2 secondi: "
                      "richiesta interrotta.")},
      // One head line of 200 KB, above what the HTTP library takes.
      {"file with a huge head line", Plan{}, Plan{200, -1, 0, 0, 200 * 1024, 0}, 30,
       QStringLiteral("Impossibile scaricare il file qorp: il server ha inviato un'intestazione della risposta "
                      "troppo lunga.")},
      {"control file with a huge head line", Plan{200, -1, 0, 0, 200 * 1024, 0}, Plan{}, 30,
       prefix + "il server ha inviato un'intestazione della risposta troppo lunga."},
      // A listed file's body is not held by the whole-request bound: 3000
      // bytes at 1.5 KB a second take 2 seconds, the bound is 1 second.
      {"slow but steady file", Plan{}, Plan{200, -1, 150, 100}, 1, QString()},
  };
  u.TransferTimeoutSec = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    codes.clear();
    lastStatus.clear();
    writeFile(appDir + "/qorp", "old program");
    u.RequestTimeoutSec = c.requestSec;
    // The long control file is never read whole: its bytes do not matter.
    const bool slowControl = c.controlPlan.chunk == 2048;
    server.serve(UPDATE_CONTROL_PATH, slowControl ? QByteArray(80 * 1024, 'x') : control, c.controlPlan);
    server.serve("/swupdates/qorp/qorp", c.filePlan.announced > 0 ? kNewProgram.left(1000) : kNewProgram,
                 c.filePlan);
    ASSERT_TRUE(run());
    if (c.message.isEmpty()) {
      EXPECT_EQ(codes.last(), wusInstalled);
      EXPECT_EQ(readFile(appDir + "/qorp"), kNewProgram);
    } else {
      EXPECT_EQ(codes.last(), wusFailed);
      EXPECT_EQ(lastStatus.toStdString(), c.message.toStdString());
      expectUntouched();
    }
  }
}

// A server that cannot be reached is named with the reason, in the words
// of the gateway client's own message.
TEST_F(UpdateRun, ARefusedConnectionNamesTheServerInItalian) {
  u.URL = QStringLiteral("http://127.0.0.1:1/swupdates/qorp/update.inf");
  ASSERT_TRUE(run());
  EXPECT_EQ(codes.last(), wusFailed);
  EXPECT_EQ(lastStatus.toStdString(),
            "Impossibile scaricare il file di controllo dell'aggiornamento: impossibile contattare il server "
            "127.0.0.1:1: connessione rifiutata.");
  expectUntouched();
}
