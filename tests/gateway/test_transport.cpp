// The gateway client's transport against a gateway running in the test:
// the request it sends, XML answers and file downloads with their headers,
// the events, and every way a request can fail.
#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QCoreApplication>
#include <memory>

#include "gateway/uWINET.h"
#include "support/FakeGateway.h"
#include "support/MessageBoxRecorder.h"

using fakegw::FakeGateway;
using fakegw::FileResponse;
using fakegw::Response;

namespace {

const QString kResource = QStringLiteral("/vorane_gw/gw.php");

// The events of one request, in order: "start()", "progress(1024,3000)",
// "error(<code>)", "end".
struct EventLog {
  QStringList events;
  QString errorMessage;
  void attach(TWINET& c) {
    c.OnStart = [this](TWINET*, const QString& url) { events << QStringLiteral("start(%1)").arg(url); };
    c.OnEnd = [this](TWINET*) { events << QStringLiteral("end"); };
    c.OnProgress = [this](TWINET*, int pos, int tot) {
      events << QStringLiteral("progress(%1,%2)").arg(pos).arg(tot);
    };
    c.OnError = [this](TWINET*, const QString& msg, int code) {
      events << QStringLiteral("error(%1)").arg(code);
      errorMessage = msg;
    };
  }
  int count(const QString& e) const { return static_cast<int>(events.count(e)); }
};

// Bytes 0..n-1 of a recognisable pattern.
QByteArray pattern(int n) {
  QByteArray b(n, '\0');
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  return b;
}

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    client.Server = gw.server();
    client.SetResource(kResource);
    client.UserAgent = QStringLiteral("Vorane Player 1.20 (Test)");
    client.ConnectTimeoutSec = 5;
    client.TransferTimeoutSec = 5;
    log.attach(client);
    ASSERT_TRUE(dir.isValid());
  }
  QString dest(const QString& name = QStringLiteral("pkg.zip")) const { return dir.filePath(name); }
  QByteArray readFile(const QString& path) const {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  int download(const Response& r) {
    gw.setResponse(QStringLiteral("starttrans"), r);
    client.FileDest = dest();
    return client.Http_Get(FormatRequestPath(client.callResourceStartTrans, {3}, {QStringLiteral("P01")}));
  }

  FakeGateway gw;
  TWINET client;
  EventLog log;
  QTemporaryDir dir;
  MessageBoxRecorder boxes;
};

}  // namespace

// The request line, the user agent and the Basic credentials, which are
// left out altogether when there are none.
TEST_F(Transport, RequestLineAndHeadersWithAndWithoutCredentials) {
  gw.setXml(QStringLiteral("authuser"), fakegw::AnswerXml(QStringLiteral("OK")));
  client.User = QStringLiteral("mario");
  client.Password = QStringLiteral("segreto");
  ASSERT_EQ(client.Http_Get(client.callResourceUserAuth), 200);
  client.User.clear();
  client.Password.clear();
  ASSERT_EQ(client.Http_Get(client.callResourceUserAuth), 200);

  const QList<fakegw::Request> reqs = gw.requests();
  ASSERT_EQ(reqs.size(), 2);
  for (const fakegw::Request& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.version, "HTTP/1.0");
    EXPECT_EQ(r.path(), "/vorane_gw/gw.php");
    // "?func=authuser" followed by "&tk=" and the tick count.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^/vorane_gw/gw\\.php\\?func=authuser&tk=-?[0-9]+$"))
                    .match(QString::fromLatin1(r.target))
                    .hasMatch())
        << r.target.constData();
    EXPECT_EQ(r.header("User-Agent"), "Vorane Player 1.20 (Test)");
  }
  // "mario:segreto" in Base64.
  EXPECT_EQ(reqs[0].header("Authorization"), "Basic bWFyaW86c2VncmV0bw==");
  bool found = true;
  reqs[1].header("Authorization", &found);
  EXPECT_FALSE(found);
}

// Query values travel percent-encoded; long credentials stay on one line.
TEST_F(Transport, QueryValuesEncodedAndLongCredentialsOnOneLine) {
  gw.setXml(QStringLiteral("checktrans"), fakegw::AnswerXml(QStringLiteral("OK")));
  const QString code = QStringLiteral("A&B+C D");
  ASSERT_EQ(client.Http_Get(FormatRequestPath(client.callResourceCheckTrans, {}, {code})), 200);
  ASSERT_EQ(gw.requests().size(), 1);
  EXPECT_TRUE(gw.requests()[0].target.startsWith("/vorane_gw/gw.php?func=checktrans&c=A%26B%2BC%20D&tk="))
      << gw.requests()[0].target.constData();
  EXPECT_EQ(gw.requests()[0].queryValue(QStringLiteral("c")), code);

  // 70 bytes: 30 of user name, the colon, 39 of password.
  const QString user = QString(30, u'u');
  const QString password = QString(39, u'p');
  ASSERT_EQ((user + u':' + password).size(), 70);
  gw.setCredentials(user, password);
  gw.setXml(QStringLiteral("authuser"), fakegw::AnswerXml(QStringLiteral("OK")));
  gw.clearRequests();
  client.User = user;
  client.Password = password;
  ASSERT_EQ(client.Http_Get(client.callResourceUserAuth), 200);
  ASSERT_EQ(gw.requests().size(), 1);
  const QByteArray auth = gw.requests()[0].header("Authorization");
  EXPECT_FALSE(auth.contains('\r') || auth.contains('\n'));
  // 70 bytes make 96 Base64 characters.
  EXPECT_EQ(auth.size(), QByteArray("Basic ").size() + 96);
  EXPECT_TRUE(client.XmlResponse().contains("<result>OK</result>"));  // not the fake's refusal
}

TEST_F(Transport, XmlAnswerKeptAsReceivedWithItsEvents) {
  // 1500 bytes: one slice of 1024 and one of 476.
  QByteArray xml = "<response><result>OK</result><pad>";
  xml += QByteArray(1500 - xml.size() - QByteArray("</pad></response>").size(), 'x');
  xml += "</pad></response>";
  ASSERT_EQ(xml.size(), 1500);
  gw.setResponse(QStringLiteral("proclist"), fakegw::XmlResponse(xml, "ISO-8859-1"));
  QList<int> chunks;
  client.OnReceiveMessageResponse = [&chunks](TWINET*, const char*, int len) { chunks << len; };
  EXPECT_EQ(client.Http_Get(client.callResourceProcList), 200);
  EXPECT_EQ(client.XmlResponse(), xml);
  EXPECT_FALSE(client.FileDowloaded());
  EXPECT_EQ(chunks, (QList<int>{1024, 476}));
  EXPECT_EQ(log.events, (QStringList{"start()", "progress(1024,1500)", "progress(476,1500)", "end"}));
  EXPECT_EQ(client.ErrorCode(), 0);
}

TEST_F(Transport, DownloadWritesTheFileWithSlicesOf1024AndOneEnd) {
  const QByteArray bytes = pattern(3000);
  const int status = download(FileResponse(bytes, QStringLiteral("pacchetto.zip"),
                                           {qMakePair(QByteArray("X-TransNo"), QByteArray("TX-0001"))}));
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(client.FileDowloaded());
  EXPECT_EQ(readFile(dest()), bytes);
  EXPECT_EQ(client.TransactionNo(), "TX-0001");
  EXPECT_EQ(client.DownloadedFileName(), "pacchetto.zip");
  EXPECT_TRUE(client.XmlResponse().isEmpty());
  EXPECT_EQ(log.events,
            (QStringList{"start()", "progress(1024,3000)", "progress(1024,3000)", "progress(952,3000)", "end"}));
}

// Where the transaction number comes from: X-TransNo, else the ETag without
// its quotes, else a file name of 16 upper-case hexadecimal digits.
TEST_F(Transport, TransactionNumberPrecedence) {
  using H = QList<QPair<QByteArray, QByteArray>>;
  const QString hexName = QStringLiteral("0123456789ABCDEF.zip");
  struct Case {
    const char* name;
    QString fileName;
    H headers;
    QString expected;
  } cases[] = {
      {"X-TransNo first", hexName,
       H{{"X-TransNo", " 77AA "}, {"ETag", "\"ETAG1\""}}, QStringLiteral("77AA")},
      {"ETag without quotes", hexName, H{{"ETag", "\"ETAG1\""}}, QStringLiteral("ETAG1")},
      {"names in other case", hexName, H{{"x-transno", "LOW1"}, {"etag", "\"E\""}}, QStringLiteral("LOW1")},
      {"hexadecimal file name", hexName, H{}, QStringLiteral("0123456789ABCDEF")},
      {"lower-case hexadecimal", QStringLiteral("0123456789abcdef.zip"), H{}, QString()},
      {"plain file name", QStringLiteral("package.zip"), H{}, QString()},
      {"15 digits", QStringLiteral("0123456789ABCDE.zip"), H{}, QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(download(FileResponse(pattern(100), c.fileName, c.headers)), 200);
    EXPECT_EQ(client.TransactionNo(), c.expected);
    EXPECT_EQ(client.DownloadedFileName(), c.fileName);
  }
}

// A status other than 200 is returned as is: no body, no error.
TEST_F(Transport, NotFoundIsAStatusNotAnError) {
  client.FileDest = dest();
  EXPECT_EQ(client.Http_Get(client.callResourceGetMieiProc), 404);  // the fake answers 404 to what it lacks
  EXPECT_EQ(client.ErrorCode(), 0);
  EXPECT_EQ(client.HttpStatus(), 404);
  EXPECT_TRUE(client.XmlResponse().isEmpty());
  EXPECT_FALSE(QFile::exists(dest()));
  EXPECT_EQ(log.events, (QStringList{"start()", "end"}));
}

TEST_F(Transport, RefusedConnectionRaisesErrorThenEndAndShowsItsMessage) {
  client.Server = QStringLiteral("127.0.0.1:%1").arg(FakeGateway::UnusedPort());
  EXPECT_EQ(client.Http_Get(client.callResourceUserAuth), 0);
  EXPECT_EQ(client.ErrorCode(), 7);
  EXPECT_EQ(log.events, (QStringList{"start()", "error(7)", "end"}));
  EXPECT_EQ(log.errorMessage, "Impossibile stabilire una connessione con il server");
  client.ShowMessageError();
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Impossibile stabilire una connessione con il server (7).");
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(boxes.boxes()[0].icon, MsgIcon::Warning);
}

// The fall-back texts when the code has no text of its own.
TEST_F(Transport, ShowMessageErrorFallbackTexts) {
  client.ShowMessageError();  // no error yet
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Errore di connessione con il server.");
  EXPECT_TRUE(GetWinInetError(9999).isEmpty());
}

// A lower-case length is a length; without one the body ends with the
// connection.
TEST_F(Transport, LengthInLowerCaseAndNoLengthAtAll) {
  const QByteArray bytes = pattern(2100);
  Response r = FileResponse(bytes, QStringLiteral("0123456789ABCDEF.zip"));
  r.length = fakegw::LengthHeader::LowerCase;
  EXPECT_EQ(download(r), 200);
  EXPECT_EQ(readFile(dest()), bytes);
  EXPECT_EQ(log.events,
            (QStringList{"start()", "progress(1024,2100)", "progress(1024,2100)", "progress(52,2100)", "end"}));

  log.events.clear();
  r.length = fakegw::LengthHeader::None;
  EXPECT_EQ(download(r), 200);
  EXPECT_TRUE(client.FileDowloaded());
  EXPECT_EQ(readFile(dest()), bytes);
  EXPECT_EQ(client.TransactionNo(), "0123456789ABCDEF");
  EXPECT_EQ(log.events,
            (QStringList{"start()", "progress(1024,0)", "progress(1024,0)", "progress(52,0)", "end"}));
}

// Every failed download: status 0, the error code, one end, no file left
// behind and no transaction number.
TEST_F(Transport, FailedDownloads) {
  const QByteArray bytes = pattern(3000);
  const auto hdr = QList<QPair<QByteArray, QByteArray>>{{"X-TransNo", "TX-9"}};
  struct Case {
    const char* name;
    Response response;
    qint64 bound;
    bool unwritable;
    int code;
  };
  Response tooLong = FileResponse(bytes, QStringLiteral("a.zip"), hdr);
  Response tooLongUnannounced = tooLong;
  tooLongUnannounced.length = fakegw::LengthHeader::None;
  Response empty = FileResponse(QByteArray(), QStringLiteral("a.zip"), hdr);
  Response dropped = tooLong;
  dropped.delivery = fakegw::Delivery::DropInBody;
  Response silent = tooLong;
  silent.delivery = fakegw::Delivery::DropBeforeHead;
  const Case cases[] = {
      {"over the bound, announced", tooLong, 2000, false, wieTooLarge},
      {"over the bound, not announced", tooLongUnannounced, 2000, false, wieTooLarge},
      {"destination cannot be written", tooLong, 1 << 20, true, wieWriteFailed},
      {"nothing to write", empty, 1 << 20, false, wieNothingReceived},
      {"connection dropped in the body", dropped, 1 << 20, false, 18},
      {"connection dropped before the answer", silent, 1 << 20, false, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.events.clear();
    QFile::remove(dest());
    client.MaxDownloadBytes = c.bound;
    gw.setResponse(QStringLiteral("starttrans"), c.response);
    client.FileDest = c.unwritable ? dir.filePath(QStringLiteral("missing/folder/pkg.zip")) : dest();
    EXPECT_EQ(client.Http_Get(FormatRequestPath(client.callResourceStartTrans, {1}, {QStringLiteral("P")})), 0);
    EXPECT_EQ(client.ErrorCode(), c.code);
    EXPECT_FALSE(client.FileDowloaded());
    EXPECT_TRUE(client.TransactionNo().isEmpty());
    EXPECT_FALSE(QFile::exists(client.FileDest));
    EXPECT_EQ(log.count(QStringLiteral("end")), 1);
    EXPECT_EQ(log.count(QStringLiteral("error(%1)").arg(c.code)), 1);
    EXPECT_EQ(log.events.last(), "end");
  }
}

TEST_F(Transport, ServerSettingWithSchemeAndPortOrUnusable) {
  gw.setXml(QStringLiteral("proclist"), fakegw::AnswerXml(QStringLiteral("OK")));
  client.Server = QStringLiteral("http://127.0.0.1:%1/").arg(gw.port());
  EXPECT_EQ(client.Http_Get(client.callResourceProcList), 200);
  for (const char* bad : {"ftp://127.0.0.1", "user@127.0.0.1", "", "127.0.0.1/other path"}) {
    SCOPED_TRACE(bad);
    client.Server = QString::fromLatin1(bad);
    log.events.clear();
    EXPECT_EQ(client.Http_Get(client.callResourceProcList), 0);
    EXPECT_EQ(client.ErrorCode(), wieBadServer);
    EXPECT_EQ(log.events, (QStringList{"start()", "error(3)", "end"}));
  }
}

// A transfer that stops sending is given up after the transfer timeout.
TEST_F(Transport, StalledTransferTimesOut) {
  Response stalled = FileResponse(pattern(3000), QStringLiteral("a.zip"));
  stalled.delivery = fakegw::Delivery::StallInBody;
  client.TransferTimeoutSec = 1;
  EXPECT_EQ(download(stalled), 0);
  EXPECT_EQ(client.ErrorCode(), 28);
  EXPECT_FALSE(QFile::exists(dest()));
}

// Events run while the request waits (user input excluded), but a second
// request from inside one is refused and the first one goes on.
TEST_F(Transport, EventsRunDuringARequestButNothingReEnters) {
  int argc = 1;
  char name[] = "tests_gateway";
  char* argv[] = {name, nullptr};
  std::unique_ptr<QCoreApplication> app;
  if (!QCoreApplication::instance()) app = std::make_unique<QCoreApplication>(argc, argv);
  gw.setXml(QStringLiteral("proclist"), fakegw::AnswerXml(QStringLiteral("OK")));
  Response slow = FileResponse(pattern(3000), QStringLiteral("a.zip"));
  slow.delivery = fakegw::Delivery::StallInBody;  // keeps the request waiting until the timeout
  gw.setResponse(QStringLiteral("starttrans"), slow);
  client.TransferTimeoutSec = 1;
  client.FileDest = dest();
  int inner = -1;
  int innerCode = -1;
  QTimer::singleShot(0, [&] {
    inner = client.Http_Get(client.callResourceProcList);
    innerCode = client.ErrorCode();
  });
  client.Http_Get(FormatRequestPath(client.callResourceStartTrans, {1}, {QStringLiteral("P")}));
  EXPECT_EQ(inner, 0);
  EXPECT_EQ(innerCode, wieBusy);
  EXPECT_EQ(log.count(QStringLiteral("start()")), 1);
  EXPECT_EQ(log.count(QStringLiteral("end")), 1);
  EXPECT_EQ(gw.requests().size(), 1);
}
