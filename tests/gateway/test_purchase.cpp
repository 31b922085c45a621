// The purchase against a gateway running in the test and a real local
// database: the credit check, the whole sequence (description, download,
// installation, new instance, confirmation), its refusals, names from the
// gateway that must not become paths, and the portal's sign-on token.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>

#include "gateway/GatewayClient.h"
#include "gateway/ui/dWzTrans.h"
#include "gateway/uPurchase.h"
#include "gateway/uWINET.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "store/StoreTestSupport.h"
#include "store/test_package_zip.h"
#include "support/FakeGateway.h"
#include "support/GuiApp.h"

using fakegw::AnswerXml;
using fakegw::B64;
using fakegw::FakeGateway;

namespace {

using Entries = QList<QPair<int, QString>>;  // instance, transaction number

const QString kResource = QStringLiteral("/vorane_gw/gw.php");
const QString kPackage = QStringLiteral(QORP_TEST_DATA "/gateway/purchase");
const QString kTransNo = QStringLiteral("0123456789ABCDEF");
// Compared with EXPECT_DOUBLE_EQ against asDateTime, so dates come back as whole-day doubles with
// no time part. February counts 29 days because 2024 is a leap year.
constexpr double kDate_2024_05_10 = 45422;  // 1/1/2024 is 45292, then +31+29+31+30+9
// 2024 has 366 days, so 45292 + 366 gives the 45658 of the first of January 2025; adding 364
// reaches the thirty-first of December.
constexpr double kDate_2025_12_31 = 46022;  // 1/1/2025 is 45658, then +364

// Returns an empty array when the file cannot be opened, so missing test data shows up as a failed
// comparison or an empty package rather than an exception.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Builds the procitem answer for gateway procedure 10 with version id verId, version number 2 and
// date 2024-05-10. The code goes into the XML escaped but not base64-encoded, so odd codes such as
// "../x" or an empty one reach the parser exactly as given. Title and notes are base64, like the
// other text values. The two-argument arg fills %1 and %2, then each later arg fills the lowest
// marker left: %3 with verId, %4 with the notes.
QString procItemXml(const QString& code, int verId = 7) {
  return QString::fromUtf8(AnswerXml(
      QStringLiteral("OK"),
      QStringLiteral("<dataset><record><proc_id>10</proc_id><codice>%1</codice><titolo>%2</titolo><pubb>S</pubb>"
                     "<verid>%3</verid><vernum>2</vernum><verdata>2024-05-10</verdata><vernote>%4</vernote>"
                     "</record></dataset>")
          .arg(code.toHtmlEscaped(), B64(QStringLiteral("Licenza commerciale")))
          .arg(verId)
          .arg(B64(QStringLiteral("Seconda versione")))));
}

// One credit package of a checktrans answer, under any element name.
QString creditPackage(const QString& element, const QString& token, int cost, int residuo) {
  // Wraps the base64 of text in an element called name, the form every field of a credit package
  // takes here.
  const auto v = [](const QString& name, const QString& text) {
    return QStringLiteral("<%1>%2</%1>").arg(name, B64(text));
  };
  // charged is 100 - residuo, so charged and residuo always add up to the quantita of 100. For
  // example, residuo 40 gives charged 60, which the credit check test reads back. The outer
  // element name is a parameter so that a package can also be sent under a name other than
  // "record".
  return u'<' + element + u'>' + v(QStringLiteral("token"), token) + v(QStringLiteral("proc_codice"), QStringLiteral("P01")) +
         v(QStringLiteral("proc_titolo"), QStringLiteral("Licenza commerciale")) +
         v(QStringLiteral("vor_codice"), QStringLiteral("V100")) +
         v(QStringLiteral("vor_titolo"), QStringLiteral("Pacchetto cento crediti")) +
         v(QStringLiteral("decorrenza"), QStringLiteral("2024-05-10")) +
         v(QStringLiteral("scadenza"), QStringLiteral("2025-12-31")) +
         v(QStringLiteral("costo"), QString::number(cost)) + v(QStringLiteral("quantita"), QStringLiteral("100")) +
         v(QStringLiteral("charged"), QString::number(100 - residuo)) +
         v(QStringLiteral("residuo"), QString::number(residuo)) + QStringLiteral("</") + element + u'>';
}

// Each test gets a fresh local store and a fake gateway that expects the user's credentials. The
// client is configured against that gateway, and a player is registered on the data module. The
// store holds one PROC row for gateway procedure 10, code P01, version 6 and an old title. Files
// placed in the work folders must survive every purchase. Fixed answers for procitem, starttrans
// (the zipped package plus a transaction number) and committrans let StartTrans run to Done unless
// a test replaces one of them.
class Purchase : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env.isOpen());
    // The user is set both in the application settings and on the fake gateway. WholePurchase then
    // checks that each request carries "mario:segreto" as Basic authorization, and the instance's
    // W_USER_NAME comes from this user.
    AppSettings.User.Username = QStringLiteral("mario");
    AppSettings.User.Password = QStringLiteral("segreto");
    gw.setCredentials(QStringLiteral("mario"), QStringLiteral("segreto"));
    client.VGW.DataModule = &env.dm();
    client.Configure(gw.server(), kResource, QStringLiteral("Vorane Player test"));
    // The client's progress hooks only count windows opened and closed and record the wait-cursor
    // states. The whole purchase expects four of each, and the sign-on token test expects none.
    TGatewayProgress progress;
    progress.OnStart = [this](const QString&) { ++starts; };
    progress.OnEnd = [this] { ++ends; };
    progress.WaitCursor = [this](bool on) { cursor << on; };
    client.SetProgress(progress);
    // The fixture owns the player while the data module keeps a plain pointer to it. TearDown
    // clears that pointer; members are destroyed in reverse order of declaration, so player goes
    // before env.
    player = std::make_unique<TVoPlayer>(nullptr, &env.dm());
    env.dm().VoPlayer = player.get();

    // Stands for a procedure already known locally under an old title and version 6. Tests check
    // that a purchase overwrites both with the gateway's description, or leaves "Titolo vecchio"
    // when the purchase stops before that point.
    exec(QStringLiteral("INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID) "
                        "VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', 10, 'P01', 'Titolo vecchio', 6)"));
    // Commit, then reopen IBttProc so the dataset sees the new row. EmptyProcedureTableIsAnError
    // repeats the same three steps after its DELETE.
    env.dm().Transaction.CommitRetaining();
    env.dm().IBttProc.close();
    env.dm().IBttProc.open();
    // The local key from the generator, distinct from the gateway id 10 the tests pass to
    // StartTrans.
    procId = scalar(QStringLiteral("SELECT PROC_ID FROM PROC WHERE W_PROC_ID=10")).toInt();

    // Files of the work folder that look like a purchase's but are not the
    // program's: no purchase may touch them.
    tempArea = AppSettings.Dir.TempDir;
    // The paths below are built by plain concatenation, so they depend on tempArea being set and
    // ending with a separator.
    ASSERT_FALSE(tempArea.isEmpty());
    // Two of these files are named like the P01 package and its folder. The third sits in a folder
    // called x, the name the path-like codes in the name test point at.
    for (const QString& f : {tempArea + QStringLiteral("P01.zip"), tempArea + QStringLiteral("P01/keep.txt"),
                             env.workDir() + QStringLiteral("x/keep.txt")}) {
      // Creates the P01 and x folders first so that opening the file for writing can succeed.
      QDir().mkpath(QFileInfo(f).path());
      QFile file(f);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write("mine");
      sentinels << f;
    }

    // The package is written into its own temporary folder, outside tempArea, so the copy being
    // served never counts as a leftover. Tests that need another archive rewrite the same path.
    ASSERT_TRUE(WriteTestZip(zipPath(), {{QStringLiteral("proc.xml"), readFile(kPackage + QStringLiteral("/proc.xml"))},
                                         {QStringLiteral("defs/domanda.xml"),
                                          readFile(kPackage + QStringLiteral("/defs/domanda.xml"))}}));
    gw.setXml(QStringLiteral("procitem"), procItemXml(QStringLiteral("P01")).toUtf8());
    // Served as a file download named pacchetto.zip, with the transaction number in the X-TransNo
    // header. Several tests swap in another response for starttrans.
    gw.setResponse(QStringLiteral("starttrans"),
                   fakegw::FileResponse(readFile(zipPath()), QStringLiteral("pacchetto.zip"),
                                        {{QByteArray("X-TransNo"), kTransNo.toLatin1()}}));
    // A plain OK confirmation, so StartTrans ends in Done unless a test replaces the committrans
    // answer.
    gw.setXml(QStringLiteral("committrans"), AnswerXml(QStringLiteral("OK")));
  }
  void TearDown() override { env.dm().VoPlayer = nullptr; }

  QString zipPath() const { return zipDir.filePath(QStringLiteral("pacchetto.zip")); }

  void exec(const QString& sql) {
    db::FbQuery q(env.dm().Database);
    q.setSql(sql);
    q.execute();
  }
  // Returns a null QVariant when there is no row or the value is SQL NULL, so toInt gives 0 and
  // toString gives an empty string. Values are read back as text through the first column's name,
  // and callers convert them. A non-empty text argument is bound to the :T parameter.
  QVariant scalar(const QString& sql, const QString& text = QString()) {
    db::FbQuery q(env.dm().Database);
    q.setSql(sql);
    if (!text.isEmpty()) q.setText(QStringLiteral("T"), text);
    q.open();
    if (q.eof()) return QVariant();
    const db::FbValue& v = q.value(0);
    if (v.isNull()) return QVariant();
    return QVariant(q.asString(q.columns()[0].name));
  }
  // The argument is pasted after FROM, so callers can add a WHERE clause, as in "ISTANZE WHERE
  // ISTANZA_ID=…".
  int count(const QString& table) {
    return scalar(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt();
  }
  // The function names of the requests the fake gateway received since its last clearRequests, in
  // arrival order.
  QStringList funcs() const {
    QStringList out;
    for (const fakegw::Request& r : gw.requests()) out << r.func();
    return out;
  }
  // Everything in the temporary area besides the files put there by the test.
  QStringList leftovers() const {
    QStringList out;
    // Hidden is included so dot-files left by a purchase count too, and Subdirectories walks into
    // nested folders.
    QDirIterator it(tempArea, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      // A prefix test, so it skips the sentinel P01.zip, the P01 folder and everything in it, and
      // any other entry whose name begins with P01.
      if (!p.startsWith(tempArea + QStringLiteral("P01"))) out << p;
    }
    return out;
  }
  void expectSentinelsKept() {
    // A sentinel that was deleted reads back as an empty array and fails, just as one that was
    // overwritten does.
    for (const QString& f : sentinels) EXPECT_EQ(readFile(f), QByteArray("mine")) << f.toStdString();
  }

  storetest::StoreEnv env;
  FakeGateway gw;
  TGatewayClient client;
  std::unique_ptr<TVoPlayer> player;
  QTemporaryDir zipDir;
  QString tempArea;
  QStringList sentinels;
  int procId = 0;
  int starts = 0, ends = 0;
  // Wait-cursor states, in order, from both the client's progress hooks and any TPurchase whose
  // WaitCursor a test points here.
  QList<bool> cursor;
};

TEST_F(Purchase, WholePurchaseInstallsCreatesTheInstanceAndConfirms) {
  // The credit check runs first, as the wizard does, so this test sees all four requests of a
  // purchase.
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") + creditPackage(QStringLiteral("record"), QStringLiteral("ABCDEF1234"), 5, 40) +
                          QStringLiteral("</dataset>")));
  // Version 0 means no version was chosen, and the request then carries no v parameter.
  ASSERT_TRUE(client.VGW_CheckTrans(QStringLiteral("P01"), 0));

  TPurchase purchase(env.dm(), client);
  // Hooked to the same list as the client, so the first and last states cover the purchase's own
  // cursor as well.
  purchase.WaitCursor = [this](bool on) { cursor << on; };
  QString transNo;
  // With version 0, procitem is asked with vid=0, and starttrans takes its version, 7, from the
  // description the gateway returned.
  ASSERT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Done);
  EXPECT_EQ(transNo, kTransNo);
  const int instance = purchase.InstanceID();
  ASSERT_GT(instance, 0);
  EXPECT_TRUE(env.boxes.boxes().isEmpty());

  // The four requests in order, each with the user's credentials.
  ASSERT_EQ(funcs(), QStringList({"checktrans", "procitem", "starttrans", "committrans"}));
  const QList<fakegw::Request> req = gw.requests();
  for (const fakegw::Request& r : req)
    EXPECT_EQ(r.header("Authorization"), "Basic " + QByteArray("mario:segreto").toBase64());
  EXPECT_EQ(req[0].queryValue(QStringLiteral("c")), u"P01");
  EXPECT_FALSE(req[0].target.contains("&v="));
  EXPECT_EQ(req[1].queryValue(QStringLiteral("id")), u"10");
  EXPECT_EQ(req[1].queryValue(QStringLiteral("vid")), u"0");
  EXPECT_EQ(req[2].queryValue(QStringLiteral("c")), u"P01");
  // 7 is the verid of the procitem answer, because no version was chosen.
  EXPECT_EQ(req[2].queryValue(QStringLiteral("v")), u"7");
  EXPECT_EQ(req[3].queryValue(QStringLiteral("t")), kTransNo);
  // The confirmation carries both the transaction number from the download and the id of the
  // instance just created.
  EXPECT_EQ(req[3].queryValue(QStringLiteral("i")), QString::number(instance));
  // One progress window per request; the database-wait cursor around it all.
  EXPECT_EQ(starts, 4);
  EXPECT_EQ(ends, 4);
  ASSERT_FALSE(cursor.isEmpty());
  EXPECT_TRUE(cursor.first());
  EXPECT_FALSE(cursor.last());

  // The procedure and its version as the gateway described them.
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_TITOLO FROM PROC WHERE PROC_ID=") + QString::number(procId)).toString(),
            u"Licenza commerciale");
  // The procedure's current version moves from 6 to the gateway's 7.
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_VER_ID FROM PROC WHERE PROC_ID=") + QString::number(procId)).toInt(), 7);
  // The version row is found by the gateway's version id and is linked to the local procedure key.
  // W_VER holds the vernum 2 as text.
  const int procVer = scalar(QStringLiteral("SELECT PROC_VER_ID FROM PROC_VER WHERE W_PROC_VER_ID=7")).toInt();
  ASSERT_GT(procVer, 0);
  EXPECT_EQ(scalar(QStringLiteral("SELECT PROC_ID FROM PROC_VER WHERE W_PROC_VER_ID=7")).toInt(), procId);
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_VER FROM PROC_VER WHERE W_PROC_VER_ID=7")).toString(), u"2");
  db::FbQuery ver(env.dm().Database);
  ver.setSql(QStringLiteral("SELECT W_VER_DATA FROM PROC_VER WHERE W_PROC_VER_ID=7"));
  ver.open();
  // The verdata 2024-05-10 of the description, compared as a day number.
  EXPECT_DOUBLE_EQ(ver.asDateTime(QStringLiteral("W_VER_DATA")), kDate_2024_05_10);

  // The package's nodes under the transaction number.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM NODI WHERE W_TRANSACTION_NUM=:T"), kTransNo).toInt(), 2);
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM NODI WHERE PROC_ID=%1 AND PROC_VER_ID=%2")
                       .arg(procId)
                       .arg(procVer))
                .toInt(),
            2);

  // The new instance, with its subject and its field catalogue.
  const QString where = QStringLiteral(" FROM ISTANZE WHERE ISTANZA_ID=") + QString::number(instance);
  EXPECT_EQ(scalar(QStringLiteral("SELECT STATO") + where).toString(), u"B");
  // The instance's subject is the procedure title from the description.
  EXPECT_EQ(scalar(QStringLiteral("SELECT OGGETTO") + where).toString(), u"Licenza commerciale");
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_TRANSACTION_NUM") + where).toString(), kTransNo);
  EXPECT_EQ(scalar(QStringLiteral("SELECT PROC_VER_ID") + where).toInt(), procVer);
  // The settings user from SetUp.
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_USER_NAME") + where).toString(), u"mario");
  // The instance's field catalogue holds at least the RICHIEDENTE and TIPO fields.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM FIELDS_IST WHERE ISTANZA_ID=%1 AND FIELD_NAME IN "
                                  "('RICHIEDENTE','TIPO')")
                       .arg(instance))
                .toInt(),
            2);

  // Nothing left in the temporary area, and nothing of others removed.
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  expectSentinelsKept();
}

TEST_F(Purchase, TestModeVersionIsAskedForAndStored) {
  // The description names version 5, while the call below asks for version 3.
  gw.setXml(QStringLiteral("procitem"), procItemXml(QStringLiteral("P01"), 5).toUtf8());
  TPurchase purchase(env.dm(), client);
  QString transNo;
  // A non-zero version is passed straight to the gateway on both requests.
  ASSERT_EQ(purchase.StartTrans(10, transNo, 3), TPurchaseResult::Done);
  const QList<fakegw::Request> req = gw.requests();
  // Three requests, because this test makes no credit check.
  ASSERT_EQ(req.size(), 3);
  EXPECT_EQ(req[0].queryValue(QStringLiteral("vid")), u"3");
  // The chosen version wins over the one the description names.
  EXPECT_EQ(req[1].queryValue(QStringLiteral("v")), u"3");
  // The version row is stored under the chosen id 3, not the described 5.
  EXPECT_EQ(count(QStringLiteral("PROC_VER WHERE W_PROC_VER_ID=3")), 1);
}

TEST_F(Purchase, RefusedDownloadShowsTheGatewayMessageAndStoresNothing) {
  // An XML answer where a package was expected counts as a refusal even with result OK. Its
  // message is shown as is.
  gw.setXml(QStringLiteral("starttrans"),
            AnswerXml(QStringLiteral("OK"), QString(), QStringLiteral("Credito insufficiente.")));
  TPurchase purchase(env.dm(), client);
  QString transNo;
  // Nothing was installed, so there is no transaction number and no instance id.
  EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
  EXPECT_TRUE(transNo.isEmpty());
  EXPECT_EQ(purchase.InstanceID(), 0);
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, u"Credito insufficiente.");
  EXPECT_EQ(env.boxes.boxes()[0].caption, u"Attenzione");
  // No confirmation goes out after a refused download.
  EXPECT_EQ(funcs(), QStringList({"procitem", "starttrans"}));
  EXPECT_EQ(count(QStringLiteral("NODI")), 0);
  EXPECT_EQ(count(QStringLiteral("ISTANZE")), 0);
  EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
  expectSentinelsKept();
}

// Each case fails after starttrans and before the installer. Answers without a message of their
// own get the purchase's fallback texts: the transaction error, its "(*)" variant for a refusal
// that cannot be parsed, or the download error. A stall cut short by the speed bound gets a text
// naming that bound.
TEST_F(Purchase, DownloadFailuresFallBackToTheirOwnTexts) {
  struct Case {
    const char* name;
    fakegw::Response answer;
    QString expected;
  };
  fakegw::Response numberOnly;
  // The headers of a package, but no body and no file name.
  numberOnly.headers = {{QByteArray("Content-Type"), QByteArray("application/zip")},
                        {QByteArray("X-TransNo"), kTransNo.toLatin1()}};
  fakegw::Response stalled = fakegw::FileResponse(readFile(zipPath()), QStringLiteral("pacchetto.zip"),
                                                  {{QByteArray("X-TransNo"), kTransNo.toLatin1()}});
  // The body stops partway through and the connection stays open.
  stalled.delivery = fakegw::Delivery::StallInBody;
  const std::vector<Case> cases = {
      {"package without a transaction number", fakegw::FileResponse(readFile(zipPath()), QStringLiteral("pacchetto.zip")),
       QStringLiteral("Errore durante la transazione.")},
      {"refusal that is not XML", fakegw::XmlResponse("<response><result>KO"),
       QStringLiteral("Errore durante la transazione (*).")},
      {"gateway error page", fakegw::StatusResponse(500, "Internal Server Error"),
       QStringLiteral("Errore durante il download del file.")},
      // A valid number, but no file name and nothing in the body.
      {"transaction number without a package", numberOnly, QStringLiteral("Errore durante il download del file.")},
      // Half the package, then nothing: the speed bound ends it and says so.
      {"package that stalls", stalled,
       QStringLiteral("Il server ha inviato meno di 1 KB al secondo per 1 secondo: trasferimento interrotto.")},
  };
  // One second, so the stall case ends quickly; the expected text names exactly this one second.
  client.VGW.TransferTimeoutSec = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Boxes and requests are cleared on each pass, so each case is judged only on its own.
    env.boxes.clear();
    gw.clearRequests();
    gw.setResponse(QStringLiteral("starttrans"), c.answer);
    TPurchase purchase(env.dm(), client);
    int installs = 0;
    // Counts calls and would refuse the install. A count of zero shows that the failure was caught
    // before installing.
    purchase.Install = [&installs](const QString&, const QString&, const TContextDataImport&, QString&) {
      ++installs;
      return false;
    };
    QString transNo;
    EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
    EXPECT_TRUE(transNo.isEmpty());
    EXPECT_EQ(installs, 0);  // nothing reaches the installer
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    EXPECT_EQ(env.boxes.boxes()[0].text, c.expected);
    EXPECT_EQ(funcs(), QStringList({"procitem", "starttrans"}));
    EXPECT_EQ(count(QStringLiteral("NODI")), 0);
    // Even a partly received package is removed.
    EXPECT_TRUE(leftovers().isEmpty());
  }
}

// Whatever link brought the number, a package file that is missing or
// empty is a failed download.
TEST_F(Purchase, NumberWithoutAPackageFileNeverReachesTheInstaller) {
  // Overrides only the download: it always returns a well-formed transaction number and, when
  // asked, creates a zero-length file at the destination.
  struct NumberOnlyLink : TUnreachableGateway {
    bool writeEmptyFile = false;
    QString VGW_DownloadPackage(const QString& AFileDest, const TWProc&) override {
      // The temporary QFile creates the file empty and closes it when destroyed at the end of the
      // statement.
      if (writeEmptyFile) QFile(AFileDest).open(QIODevice::WriteOnly);
      return QStringLiteral("0123456789ABCDEF");
    }
  };
  for (const bool emptyFile : {false, true}) {
    SCOPED_TRACE(emptyFile ? "empty file" : "no file");
    NumberOnlyLink link;
    link.writeEmptyFile = emptyFile;
    TPurchase purchase(env.dm(), link);
    int installs = 0;
    purchase.Install = [&installs](const QString&, const QString&, const TContextDataImport&, QString&) {
      ++installs;
      // Accepts any install, so only the purchase's own check of the file can stop it.
      return true;
    };
    // Only the gateway id and code are set, which is enough to reach the download.
    TWProc proc;
    proc.WProcID = 10;
    proc.WCodice = QStringLiteral("P01");
    QString transNo, xml;
    // Called directly with the link above, which is why no gateway request or box is checked here.
    EXPECT_FALSE(purchase.VGW_StartTrans(proc, transNo, xml));
    EXPECT_EQ(installs, 0);
    EXPECT_TRUE(transNo.isEmpty());
    EXPECT_TRUE(purchase.LastMessage().isEmpty());  // the purchase then says "Errore durante il download del file."
    EXPECT_TRUE(leftovers().isEmpty());
  }
}

TEST_F(Purchase, PackageThatCannotBeInstalledCreatesNoInstance) {
  // An archive without proc.xml.
  ASSERT_TRUE(WriteTestZip(zipPath(), {{QStringLiteral("altro.txt"), QByteArray("x")}}));
  gw.setResponse(QStringLiteral("starttrans"),
                 fakegw::FileResponse(readFile(zipPath()), kTransNo + QStringLiteral(".zip")));
  TPurchase purchase(env.dm(), client);
  QString transNo;
  EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
  // Only the last box is checked, since more than one may be shown.
  ASSERT_FALSE(env.boxes.boxes().isEmpty());
  EXPECT_EQ(env.boxes.boxes().last().text, u"Errore durante il download del file.");
  EXPECT_EQ(funcs(), QStringList({"procitem", "starttrans"}));
  EXPECT_EQ(count(QStringLiteral("NODI")), 0);
  EXPECT_EQ(count(QStringLiteral("ISTANZE")), 0);
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(Purchase, FailedConfirmationKeepsTheInstalledPackageAndTheInstance) {
  gw.setXml(QStringLiteral("committrans"),
            AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Transazione scaduta.")));
  TPurchase purchase(env.dm(), client);
  QString transNo;
  // Installation and instance creation happen before the confirmation, so a refused confirmation
  // yields NotConfirmed and keeps the number.
  EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::NotConfirmed);
  EXPECT_EQ(transNo, kTransNo);
  const int instance = purchase.InstanceID();
  ASSERT_GT(instance, 0);
  EXPECT_EQ(funcs(), QStringList({"procitem", "starttrans", "committrans"}));
  EXPECT_EQ(count(QStringLiteral("ISTANZE WHERE ISTANZA_ID=") + QString::number(instance)), 1);
  // The installed nodes stay as well.
  EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM NODI WHERE W_TRANSACTION_NUM=:T"), kTransNo).toInt(), 2);
  // The new instance is the current row, the one the main window opens.
  EXPECT_EQ(env.dm().IBttProcInstance.field(QStringLiteral("ISTANZA_ID"))->asInteger(), instance);
  EXPECT_TRUE(leftovers().isEmpty());
}

// The purchase is remembered before its confirmation leaves, so that a
// confirmation cut off on its way (or the program ended meanwhile) can be
// sent again; a confirmed purchase is forgotten.
TEST_F(Purchase, ConfirmationIsRememberedUntilTheGatewayConfirms) {
  // The link as the purchase sees it, which looks at what is remembered at
  // the moment the confirmation leaves.
  struct Watching : IGatewayLink {
    explicit Watching(TGatewayClient& c) : c(c) {}
    void Configure(const QString& s, const QString& r, const QString& u) override { c.Configure(s, r, u); }
    bool VGW_UserAuth(const QString& u, const QString& p, QString& m) override { return c.VGW_UserAuth(u, p, m); }
    bool VGW_GetProcList() override { return c.VGW_GetProcList(); }
    bool VGW_GetIndListExt() override { return c.VGW_GetIndListExt(); }
    TWProc VGW_GetProcItem(int a, int b) override { return c.VGW_GetProcItem(a, b); }
    QString VGW_DownloadPackage(const QString& f, const TWProc& p) override { return c.VGW_DownloadPackage(f, p); }
    bool VGW_CommitTrans(const QString& t, int i) override {
      whileSent = UnconfirmedPurchases();
      return c.VGW_CommitTrans(t, i);
    }
    int HttpStatus() const override { return c.HttpStatus(); }
    QString PlayerMinVer() const override { return c.PlayerMinVer(); }
    QString GetLastMessage() const override { return c.GetLastMessage(); }
    void ShowMessageError() override { c.ShowMessageError(); }
    TGatewayClient& c;
    Entries whileSent;
  } link(client);

  fakegw::Response cut;  // the request is read, then the connection closes
  cut.delivery = fakegw::Delivery::DropBeforeHead;
  struct Case {
    const char* name;
    fakegw::Response answer;
    TPurchaseResult result;
    bool remembered;
  };
  const std::vector<Case> cases = {
      {"confirmed", fakegw::XmlResponse(AnswerXml(QStringLiteral("OK"))), TPurchaseResult::Done, false},
      {"connection cut", cut, TPurchaseResult::NotConfirmed, true},
      {"gateway error page", fakegw::StatusResponse(502, "Bad Gateway"), TPurchaseResult::NotConfirmed, true},
      {"refused", fakegw::XmlResponse(AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Riprovare."))),
       TPurchaseResult::NotConfirmed, true},
  };
  // A distinct number for each case, so entries from earlier cases that were kept can be told
  // apart from the current one.
  const char* transNos[] = {"0123456789ABCDE1", "0123456789ABCDE2", "0123456789ABCDE3", "0123456789ABCDE4"};
  // Grows only by the cases that must stay remembered; a confirmed purchase never joins it.
  Entries expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    gw.setResponse(QStringLiteral("starttrans"),
                   fakegw::FileResponse(readFile(zipPath()), QStringLiteral("pacchetto.zip"),
                                        {{QByteArray("X-TransNo"), QByteArray(transNos[i])}}));
    gw.setResponse(QStringLiteral("committrans"), c.answer);
    TPurchase purchase(env.dm(), link);
    QString transNo;
    ASSERT_EQ(purchase.StartTrans(10, transNo, 0), c.result);
    const int instance = purchase.InstanceID();
    ASSERT_GT(instance, 0);
    const QPair<int, QString> entry(instance, QString::fromLatin1(transNos[i]));
    // Already in the settings file while the confirmation was on its way.
    EXPECT_EQ(link.whileSent, expected + Entries{entry});
    // A confirmed purchase is forgotten after the fact, while the unconfirmed ones accumulate
    // across cases.
    if (c.remembered) expected << entry;
    EXPECT_EQ(UnconfirmedPurchases(), expected);
  }
  // No box appears in any case, including the refusal that carries "Riprovare.".
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

// At the next online login the confirmations still due are sent again,
// quietly; only a refusal by the gateway is told, once, naming the instance.
TEST_F(Purchase, UnconfirmedPurchasesAreConfirmedAtTheNextLogin) {
  fakegw::Response cut;
  cut.delivery = fakegw::Delivery::DropBeforeHead;
  // The connection is cut, so the purchase ends NotConfirmed and stays remembered for the login
  // cases below.
  gw.setResponse(QStringLiteral("committrans"), cut);
  TPurchase purchase(env.dm(), client);
  QString transNo;
  ASSERT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::NotConfirmed);
  const int instance = purchase.InstanceID();
  ASSERT_GT(instance, 0);
  const Entries remembered = {qMakePair(instance, kTransNo)};
  ASSERT_EQ(UnconfirmedPurchases(), remembered);
  // Format of each request as the loop below records it: function, then transaction
  // number/instance id.
  const QString confirm = QStringLiteral("committrans %1/%2").arg(kTransNo).arg(instance);
  // The refusal text names the instance, the procedure title and the transaction number. A reason
  // from the gateway follows it after a carriage return.
  const QString refusal =
      QStringLiteral("La conferma dell'acquisto dell'istanza n. %1 (\"Licenza commerciale\", transazione "
                     "0123456789ABCDEF) \u00E8 stata rifiutata dal gateway.")
          .arg(instance);

  struct Case {
    const char* name;
    fakegw::Response answer;
    QString user;     // the user of this login
    QString entry;    // the transaction number remembered (empty: the purchase's)
    int entryId;      // the instance remembered (0: the purchase's)
    QStringList asked;
    bool kept;
    QStringList boxes;
  };
  const auto xml = [](const char* result, const QString& message = QString()) {
    return fakegw::XmlResponse(AnswerXml(QString::fromLatin1(result), QString(), message));
  };
  // A "200 OK" whose body is not the gateway's answer: a proxy or captive
  // portal put it in the way, and the confirmation may or may not have
  // reached the gateway.
  const auto page = [](const QByteArray& type, const QByteArray& body) {
    fakegw::Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), type));
    r.body = body;
    return r;
  };
  // Answers that are not the gateway's own document, a connection cut and an error page keep the
  // entry without a box. OK forgets it, and the user name matches regardless of letter case. KO
  // forgets it and tells the refusal. Another user's entry is kept with no request. An entry whose
  // instance is gone, or whose number is not the one its instance holds, is dropped without a
  // request.
  const std::vector<Case> cases = {
      {"proxy's HTML page", page("text/html; charset=utf-8",
                                 "<html><head><title>Accesso alla rete</title></head><body>Accedi</body></html>"),
       QStringLiteral("mario"), QString(), 0, {confirm}, true, {}},
      {"garbage", page("text/xml", QByteArray("\x01\xFF\xFEKO\x00<<", 8)), QStringLiteral("mario"), QString(), 0,
       {confirm}, true, {}},
      {"empty body", page("text/xml", QByteArray()), QStringLiteral("mario"), QString(), 0, {confirm}, true, {}},
      {"another XML document", page("text/xml", "<?xml version=\"1.0\"?><result>KO</result>"),
       QStringLiteral("mario"), QString(), 0, {confirm}, true, {}},
      {"gateway's document with another result", xml("ERR", QStringLiteral("?")), QStringLiteral("mario"), QString(),
       0, {confirm}, true, {}},
      {"confirmed", xml("OK"), QStringLiteral("mario"), QString(), 0, {confirm}, false, {}},
      {"user name in other letters", xml("OK"), QStringLiteral("Mario"), QString(), 0, {confirm}, false, {}},
      {"connection cut", cut, QStringLiteral("mario"), QString(), 0, {confirm}, true, {}},
      {"gateway error page", fakegw::StatusResponse(500, "Internal Server Error"), QStringLiteral("mario"),
       QString(), 0, {confirm}, true, {}},
      {"refused with a reason", xml("KO", QStringLiteral("Transazione scaduta.")), QStringLiteral("mario"),
       QString(), 0, {confirm}, false, {refusal + QStringLiteral("\rTransazione scaduta.")}},
      {"refused without a reason", xml("KO"), QStringLiteral("mario"), QString(), 0, {confirm}, false, {refusal}},
      {"another user's purchase", xml("OK"), QStringLiteral("luigi"), QString(), 0, {}, true, {}},
      {"instance deleted", xml("OK"), QStringLiteral("mario"), QString(), instance + 100, {}, false, {}},
      {"transaction of another instance", xml("OK"), QStringLiteral("mario"), QStringLiteral("FEDCBA9876543210"), 0,
       {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Zero and empty in a case mean the purchase's own instance and number.
    const int id = c.entryId ? c.entryId : instance;
    const QString trans = c.entry.isEmpty() ? kTransNo : c.entry;
    // Each case starts from exactly one remembered entry. From the second case on the entry is
    // already gone, and Forget still returns true.
    ASSERT_TRUE(ForgetUnconfirmedPurchase(instance));
    ASSERT_TRUE(RememberUnconfirmedPurchase(id, trans));
    gw.setResponse(QStringLiteral("committrans"), c.answer);
    gw.clearRequests();
    env.boxes.clear();
    // The login user for this case; with luigi, mario's purchase is neither sent nor dropped.
    AppSettings.User.Username = c.user;
    ConfirmUnconfirmedPurchases(env.dm(), client);
    QStringList asked;
    for (const fakegw::Request& r : gw.requests())
      asked << r.func() + u' ' + r.queryValue(QStringLiteral("t")) + u'/' + r.queryValue(QStringLiteral("i"));
    EXPECT_EQ(asked, c.asked);
    const Entries left = c.kept ? Entries{qMakePair(id, trans)} : Entries();
    EXPECT_EQ(UnconfirmedPurchases(), left);
    QStringList texts;
    for (const auto& b : env.boxes.boxes()) {
      texts << b.text;
      EXPECT_EQ(b.caption, u"Attenzione");
    }
    EXPECT_EQ(texts, c.boxes);
    // Told once: the next login neither asks nor tells again.
    if (!c.kept) {
      gw.clearRequests();
      env.boxes.clear();
      ConfirmUnconfirmedPurchases(env.dm(), client);
      EXPECT_TRUE(gw.requests().isEmpty());
      EXPECT_TRUE(env.boxes.boxes().isEmpty());
    }
    // Clears this case's entry, whatever the outcome, before the next case remembers its own.
    ForgetUnconfirmedPurchase(id);
  }
  // The instance stays whatever the gateway said.
  EXPECT_EQ(count(QStringLiteral("ISTANZE WHERE ISTANZA_ID=") + QString::number(instance)), 1);
}

// Entries that are no instance and transaction number (a settings file
// edited by hand) are dropped without a request; the rest of the file is
// kept as it was.
TEST_F(Purchase, UnusableEntriesOfTheSettingsFileAreDropped) {
  {
    QFile ini(SettingsFileName());
    // Appending keeps whatever the settings file already held. ENTE in a USER section is the text
    // that must survive the rewrite.
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Append));
    // A key that is not a number, a negative key, and a value that is a path rather than a
    // transaction number.
    ini.write("\r\n[USER]\r\nENTE=Comune di Prova\r\n[UNCONFIRMED_TRANS]\r\nabc=0123456789ABCDEF\r\n"
              "-4=0123456789ABCDEF\r\n7=../../x\r\n");
  }
  // None of the three is reported as a remembered purchase.
  EXPECT_TRUE(UnconfirmedPurchases().isEmpty());
  ConfirmUnconfirmedPurchases(env.dm(), client);
  EXPECT_TRUE(funcs().isEmpty());
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  QFile ini(SettingsFileName());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray text = ini.readAll();
  EXPECT_FALSE(text.contains("abc=")) << text.constData();
  EXPECT_FALSE(text.contains("-4=")) << text.constData();
  EXPECT_FALSE(text.contains("7=")) << text.constData();
  EXPECT_TRUE(text.contains("ENTE=Comune di Prova")) << text.constData();
}

// Ten thousand remembered purchases (a file grown over years, or made by
// hand) are settled at the login in one read of the section, one query and
// one write: each valid purchase confirmed once, the junk and those whose
// instance was deleted dropped, another user's kept, and the rest of the
// settings file left byte for byte as it was.
TEST_F(Purchase, TenThousandRememberedPurchasesAreSettledInOnePass) {
  // A gateway that confirms everything at once, counting what it was asked.
  struct Confirming : TUnreachableGateway {
    // Counts each transaction number/instance pair asked and confirms every one, so nothing stays
    // remembered for a failed confirmation.
    bool VGW_CommitTrans(const QString& t, int i) override {
      ++asked[QStringLiteral("%1/%2").arg(t).arg(i)];
      return true;
    }
    QHash<QString, int> asked;
  } link;

  // Sixteen upper-case hex digits, zero-padded. For example, 0xA0000 becomes "00000000000A0000",
  // the same form as kTransNo.
  const auto transNo = [](int i) { return QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toUpper(); };
  // 2000 real instances, of which the first 100 belong to luigi. Each of the 2000 is followed by
  // two entries for deleted instances and two junk lines: 4000 + 4000 + 2000 = 10000 entries.
  constexpr int kValid = 2000, kOthers = 100, kDeleted = 4000, kJunk = 4000;
  {
    db::FbQuery q(env.dm().Database);
    // Only the id, number and user are filled, which is all the confirmation looks at here.
    q.setSql(QStringLiteral("INSERT INTO ISTANZE (ISTANZA_ID, W_TRANSACTION_NUM, W_USER_NAME) VALUES (:I, :T, :U)"));
    for (int i = 0; i < kValid; ++i) {
      q.setInt(QStringLiteral("I"), 500000 + i);
      q.setText(QStringLiteral("T"), transNo(0xA0000 + i));
      // The login user stays mario from SetUp, so luigi's 100 are another user's purchases.
      q.setText(QStringLiteral("U"), i < kOthers ? QStringLiteral("luigi") : QStringLiteral("mario"));
      q.execute();
    }
    env.dm().Transaction.CommitRetaining();
  }
  // The text around the section, expected back unchanged byte for byte, CRLF line ends included.
  const QByteArray head = "[USER_SETTINGS]\r\nENTE=Comune di Prova\r\nREMEBERME=1\r\n\r\n";
  const QByteArray tail = "[VGW_SETTINGS]\r\nSERVER=127.0.0.1:8089\r\n";
  // kept starts with the same section header and receives only luigi's lines, the one part of the
  // section that must remain.
  QByteArray section = "[UNCONFIRMED_TRANS]\r\n", kept = section;
  for (int i = 0; i < kValid; ++i) {
    const QByteArray line = QByteArray::number(500000 + i) + '=' + transNo(0xA0000 + i).toLatin1() + "\r\n";
    section += line;
    if (i < kOthers) kept += line;
    // Between them, entries of deleted instances and junk.
    for (int j = 0; j < 2; ++j) {
      // n runs from 0 to 3999. Deleted ids 700000–703999 and junk keys 800000–803999 never meet
      // the 500000 range inserted above.
      const int n = 2 * i + j;
      // No ISTANZE row exists for these ids, so they count as deleted instances.
      section += QByteArray::number(700000 + n) + '=' + transNo(0xB0000 + n).toLatin1() + "\r\n";
      // The five patterns repeat with n % 5: a letter before the key, a negative key, a lower-case
      // number, a path as the value, and a key with a leading zero. For example, n = 4 gives
      // "0800004=0123456789ABCDEF".
      static const char* const junk[] = {"x%1=0123456789ABCDEF", "-%1=0123456789ABCDEF", "%1=0123456789abcdef",
                                         "%1=../../%1", "0%1=0123456789ABCDEF"};
      section += QString::fromLatin1(junk[n % 5]).arg(800000 + n).toLatin1() + "\r\n";
    }
  }
  // Minus one for the section header line, leaving one line per entry.
  ASSERT_EQ(section.count('\n') - 1, kValid + kDeleted + kJunk);
  {
    QFile ini(SettingsFileName());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(head + section + tail);
  }

  // Processor time, not wall time. With this link no request goes over the network.
  const std::clock_t start = std::clock();
  ConfirmUnconfirmedPurchases(env.dm(), link);
  const double cpu = double(std::clock() - start) / CLOCKS_PER_SEC;
  std::printf("[ info ] %d remembered purchases settled in %.3f s of processor time\n",
              kValid + kDeleted + kJunk, cpu);
  // Linear work takes a fraction of a second; the bound leaves room for a
  // busy machine and a debug build.
  EXPECT_LT(cpu, 5.0);

  // 1900 distinct pairs: mario's valid instances only. The count of 1 per pair below shows that
  // none was sent twice.
  EXPECT_EQ(link.asked.size(), kValid - kOthers);
  for (int i = kOthers; i < kValid; ++i)
    EXPECT_EQ(link.asked.value(QStringLiteral("%1/%2").arg(transNo(0xA0000 + i)).arg(500000 + i)), 1) << i;
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  QFile ini(SettingsFileName());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  // Only luigi's 100 lines remain in the section; head and tail are unchanged.
  EXPECT_EQ(ini.readAll(), head + kept + tail);
}

TEST_F(Purchase, NamesFromTheGatewayThatCouldBePathsStopThePurchase) {
  struct Case {
    const char* name;
    QString code;
    QByteArray transNo;
    QString message;
    QStringList requests;
  };
  // The code is checked before download, so only procitem is requested. The transaction number is
  // checked after starttrans returns it.
  const QString badCode = QStringLiteral(
      "Il codice del procedimento ricevuto dal gateway non \u00E8 valido: il procedimento non pu\u00F2 essere "
      "scaricato.");
  const QString badTrans = QStringLiteral("Il numero di transazione ricevuto dal gateway non \u00E8 valido.");
  const std::vector<Case> cases = {
      {"parent folder", QStringLiteral("../x"), kTransNo.toLatin1(), badCode, {"procitem"}},
      {"absolute path", QStringLiteral("/tmp/x"), kTransNo.toLatin1(), badCode, {"procitem"}},
      {"65 characters", QString(65, u'A'), kTransNo.toLatin1(), badCode, {"procitem"}},
      {"empty", QString(), kTransNo.toLatin1(), badCode, {"procitem"}},
      {"transaction number with a path", QStringLiteral("P01"), QByteArray("../../x"), badTrans,
       {"procitem", "starttrans"}},
      {"transaction number in lower case", QStringLiteral("P01"), QByteArray("0123456789abcdef"), badTrans,
       {"procitem", "starttrans"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.boxes.clear();
    gw.clearRequests();
    // procItemXml escapes the code, so it arrives exactly as written in the case.
    gw.setXml(QStringLiteral("procitem"), procItemXml(c.code).toUtf8());
    gw.setResponse(QStringLiteral("starttrans"), fakegw::FileResponse(readFile(zipPath()), QStringLiteral("p.zip"),
                                                                      {{QByteArray("X-TransNo"), c.transNo}}));
    TPurchase purchase(env.dm(), client);
    QString transNo;
    EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
    EXPECT_TRUE(transNo.isEmpty());
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    EXPECT_EQ(env.boxes.boxes()[0].text, c.message);
    EXPECT_EQ(funcs(), c.requests);
    // Whichever check fails, nothing is installed and no files are left or removed.
    EXPECT_EQ(count(QStringLiteral("NODI")), 0);
    EXPECT_EQ(count(QStringLiteral("ISTANZE")), 0);
    EXPECT_TRUE(leftovers().isEmpty());
    expectSentinelsKept();
    // A refused code is refused before the procedure's row is touched.
    if (c.requests.size() == 1) {
      EXPECT_EQ(scalar(QStringLiteral("SELECT W_TITOLO FROM PROC WHERE PROC_ID=") + QString::number(procId)).toString(),
                u"Titolo vecchio");
    }
  }
}

TEST_F(Purchase, UnknownProcedureOrFailedDescriptionStopsSilently) {
  // Procedure 99 has no local row, so the purchase stops before any request and shows no box.
  TPurchase purchase(env.dm(), client);
  QString transNo;
  EXPECT_EQ(purchase.StartTrans(99, transNo, 0), TPurchaseResult::Failed);
  EXPECT_TRUE(funcs().isEmpty());
  // An OK answer whose record carries none of the description's fields also fails, after procitem
  // only, silently.
  gw.setXml(QStringLiteral("procitem"), AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><riga/></dataset>")));
  EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
  EXPECT_EQ(funcs(), QStringList({"procitem"}));
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
  // A failed description leaves the local title as it was.
  EXPECT_EQ(scalar(QStringLiteral("SELECT W_TITOLO FROM PROC WHERE PROC_ID=") + QString::number(procId)).toString(),
            u"Titolo vecchio");
}

TEST_F(Purchase, EmptyProcedureTableIsAnError) {
  // Unlike the unknown id above, an empty procedure table is reported with a box.
  exec(QStringLiteral("DELETE FROM PROC"));
  env.dm().Transaction.CommitRetaining();
  env.dm().IBttProc.close();
  env.dm().IBttProc.open();
  TPurchase purchase(env.dm(), client);
  QString transNo;
  EXPECT_EQ(purchase.StartTrans(10, transNo, 0), TPurchaseResult::Failed);
  EXPECT_TRUE(funcs().isEmpty());
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].caption, u"Attenzione");
}

TEST_F(Purchase, CreditCheckFillsPackagesAndNeverKeepsStaleOnes) {
  // The memory table the credit check fills, one row per package.
  db::MemTable& t = env.dm().mmTransAviable;
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset>") +
                                                creditPackage(QStringLiteral("record"), QStringLiteral("ABCDEF1234"), 5, 40) +
                                                creditPackage(QStringLiteral("altro"), QStringLiteral("ZZ"), 7, 1) +
                                                QStringLiteral("</dataset>")));
  ASSERT_TRUE(client.VGW_CheckTrans(QStringLiteral("A&B"), 3));
  // The code travels as one value; the version only when one was chosen.
  EXPECT_EQ(gw.requests().last().queryValue(QStringLiteral("c")), u"A&B");
  EXPECT_EQ(gw.requests().last().queryValue(QStringLiteral("v")), u"3");
  ASSERT_EQ(t.recordCount(), 2);
  t.first();
  EXPECT_EQ(t.field(QStringLiteral("token"))->asString(), u"ABCDEF1234");
  EXPECT_EQ(t.field(QStringLiteral("vor_codice"))->asString(), u"V100");
  EXPECT_EQ(t.field(QStringLiteral("vor_titolo"))->asString(), u"Pacchetto cento crediti");
  EXPECT_EQ(t.field(QStringLiteral("proc_titolo"))->asString(), u"Licenza commerciale");
  EXPECT_DOUBLE_EQ(t.field(QStringLiteral("decorrenza"))->asDateTime(), kDate_2024_05_10);
  EXPECT_DOUBLE_EQ(t.field(QStringLiteral("scadenza"))->asDateTime(), kDate_2025_12_31);
  EXPECT_EQ(t.field(QStringLiteral("costo"))->asInteger(), 5);
  EXPECT_EQ(t.field(QStringLiteral("quantita"))->asInteger(), 100);
  // 100 minus the residuo of 40.
  EXPECT_EQ(t.field(QStringLiteral("charged"))->asInteger(), 60);
  EXPECT_EQ(t.field(QStringLiteral("residuo"))->asInteger(), 40);
  t.next();
  EXPECT_EQ(t.field(QStringLiteral("token"))->asString(), u"ZZ");

  // The next procedure has no package: nothing of the previous one stays.
  gw.setXml(QStringLiteral("checktrans"), AnswerXml(QStringLiteral("OK")));
  EXPECT_TRUE(client.VGW_CheckTrans(QStringLiteral("P02"), 0));
  EXPECT_EQ(t.recordCount(), 0);

  // A refusal keeps the gateway's message and leaves no package either.
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset>") +
                                                creditPackage(QStringLiteral("record"), QStringLiteral("T"), 1, 1) +
                                                QStringLiteral("</dataset>")));
  // Refills the table with one package, so the refusal below has a row it must clear.
  ASSERT_TRUE(client.VGW_CheckTrans(QStringLiteral("P01"), 0));
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Utente senza crediti.")));
  // KO makes the check return false and keeps the gateway's text as the last message.
  EXPECT_FALSE(client.VGW_CheckTrans(QStringLiteral("P01"), 0));
  EXPECT_EQ(client.GetLastMessage(), u"Utente senza crediti.");
  EXPECT_EQ(t.recordCount(), 0);

  // A date that does not exist fails the check as a whole.
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><record><decorrenza>") +
                                                B64(QStringLiteral("2024-13-01")) +
                                                QStringLiteral("</decorrenza></record></dataset>")));
  EXPECT_FALSE(client.VGW_CheckTrans(QStringLiteral("P01"), 0));
  EXPECT_EQ(client.GetLastMessage(), u"Errore durante la chiamata CheckTrans.");
  EXPECT_EQ(t.recordCount(), 0);
}

TEST_F(Purchase, SignOnTokenWithTheGivenCredentialsAndNoProgressWindow) {
  // The fake gateway is given luigi/pw, the credentials passed to VGW_GetAuthPassToken below,
  // rather than the mario/segreto of the settings.
  gw.setCredentials(QStringLiteral("luigi"), QStringLiteral("pw"));
  struct Case {
    const char* name;
    QByteArray answer;
    QString token;
    QString error;
  };
  const std::vector<Case> cases = {
      {"token", AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><item><auth_pass_token>") +
                                                    B64(QStringLiteral("tok-123")) +
                                                    QStringLiteral("</auth_pass_token></item></dataset>")),
       QStringLiteral("tok-123"), QString()},
      {"empty dataset", AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset/>")), QString(), QString()},
      {"refused", AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Utente non abilitato.")), QString(),
       QStringLiteral("Utente non abilitato.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.clearRequests();
    cursor.clear();
    gw.setXml(QStringLiteral("getauthpasstoken"), c.answer);
    // Preset so that each case shows the error is overwritten, even when it becomes empty.
    QString error = QStringLiteral("stale");
    EXPECT_EQ(client.VGW_GetAuthPassToken(QStringLiteral("luigi"), QStringLiteral("pw"), error), c.token);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(funcs(), QStringList({"getauthpasstoken"}));
    // The wait cursor goes on and off once per call, but starts and ends stay at zero, so no
    // progress window opens.
    EXPECT_EQ(cursor, QList<bool>({true, false}));
  }
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(ends, 0);
}

TEST_F(Purchase, ThroughTheWizard) {
  // The wizard's widgets need a running application object.
  ASSERT_NE(testsupport::guiApp(), nullptr);
  // Puts P01 in the local index that BuildProcIndex reads. The row with parent 0 appears as the
  // first child of the first top-level item.
  exec(QStringLiteral("INSERT INTO INDICE (W_INDICE_ID, W_PARENT_ID, W_ORD, W_TITOLO, W_PROC_ID, W_PROC_CODICE, "
                      "W_PROC_TITOLO) VALUES (1, 0, 1, 'Licenza', 10, 'P01', 'Licenza commerciale')"));
  env.dm().Transaction.CommitRetaining();
  gw.setXml(QStringLiteral("checktrans"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") + creditPackage(QStringLiteral("record"), QStringLiteral("ABCDEF1234"), 5, 40) +
                          QStringLiteral("</dataset>")));
  TWzTransServices services;
  services.dm = &env.dm();
  services.Gateway = &client;
  // Each purchase the wizard starts builds its own TPurchase on the fixture's data module and
  // client.
  services.StartTrans = [this](int id, QString& trans, int ver) {
    TPurchase purchase(env.dm(), client);
    return purchase.StartTrans(id, trans, ver);
  };
  TdlgWzTrans w(services);
  w.BuildProcIndex();
  QTreeWidgetItem* p01 = w.tv->topLevelItem(0)->child(0);
  ASSERT_NE(p01, nullptr);
  w.tv->setCurrentItem(p01);
  // Moving from the selection page leads to the summary page, where Next must be enabled for the
  // selected procedure.
  w.BtnNext();
  ASSERT_EQ(w.pgMain->currentIndex(), 1);
  EXPECT_TRUE(w.bNext->isEnabled());
  // The second step runs the purchase, and the result page shows the success text and the
  // transaction number.
  w.BtnNext();
  ASSERT_EQ(w.pgMain->currentIndex(), 2);
  EXPECT_EQ(w.lbMessage->text(), u"Transazione eseguita con successo.");
  EXPECT_EQ(w.lbTransNo->text(), kTransNo);
  // The captions the user reads on the summary and result pages.
  QStringList captions;
  for (const QLabel* l : w.findChildren<QLabel*>()) captions << l->text();
  for (const QString& caption : {QStringLiteral("Procedimento che si intende scaricare"),
                                 QString::fromUtf8("Codice attivazione su cui \u00E8 stata eseguita la transazione:")})
    EXPECT_TRUE(captions.contains(caption)) << caption.toStdString();
  // By the result page the wizard has made the same four requests, in the same order, as the
  // direct purchase.
  EXPECT_EQ(funcs(), QStringList({"checktrans", "procitem", "starttrans", "committrans"}));
  // The last step closes the dialog as accepted and keeps the gateway id of the procedure.
  w.BtnNext();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_EQ(w.Logic.FProcSelected, 10);
  EXPECT_EQ(count(QStringLiteral("ISTANZE")), 1);
  EXPECT_TRUE(leftovers().isEmpty());
  EXPECT_TRUE(env.boxes.boxes().isEmpty());
}

}  // namespace
