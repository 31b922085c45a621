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
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <curl/curl.h>

#include "gateway/GatewayClient.h"
#include "gateway/uWINET.h"
#include "platform/XmlValues.h"
#include "protocol/LoopbackServer.h"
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

// A server that misbehaves at a pace: after reading the request it sends
// `head` (nothing when empty), then `chunk` every `everyMs` milliseconds (as
// fast as the socket takes at 0; nothing at all when `chunk` is empty)
// until `maxBytes` of body or `maxMs` have gone, then closes. A client that
// goes away ends it early, and so does the end of the test.
class PacedServer {
 public:
  struct Plan {
    QByteArray head;
    QByteArray chunk;
    int everyMs = 0;
    qint64 maxBytes = 0;
    int maxMs = 0;
  };
  explicit PacedServer(const Plan& plan) : m_plan(plan) {
    if (m_server.Listen(0)) m_server.Start([this](int fd) { serve(fd); });
  }
  ~PacedServer() { m_server.Stop(); }
  QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.Port()); }

 private:
  void serve(int fd) {
    QByteArray request;
    if (!m_server.ReadRequestHead(fd, request)) return;
    QElapsedTimer clock;
    clock.start();
    if (!m_plan.head.isEmpty() && !gwproto::LoopbackServer::SendAll(fd, m_plan.head.constData(), m_plan.head.size()))
      return;
    qint64 sent = 0;
    while (!m_server.Stopping() && sent < m_plan.maxBytes && clock.elapsed() < m_plan.maxMs) {
      if (!m_plan.chunk.isEmpty()) {
        const qsizetype n = qMin<qint64>(m_plan.chunk.size(), m_plan.maxBytes - sent);
        if (!gwproto::LoopbackServer::SendAll(fd, m_plan.chunk.constData(), n)) return;
        sent += n;
      }
      if (m_plan.everyMs > 0 || m_plan.chunk.isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(m_plan.chunk.isEmpty() ? 20 : m_plan.everyMs));
    }
  }

  const Plan m_plan;
  gwproto::LoopbackServer m_server;
};

const QByteArray kXmlHead = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n";
const QByteArray kPackageHead =
    "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Disposition: attachment; "
    "filename=\"0123456789ABCDEF.zip\"\r\nConnection: close\r\n\r\n";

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
  EXPECT_FALSE(client.ServerUnreachable());
  EXPECT_EQ(client.HttpStatus(), 404);
  EXPECT_TRUE(client.XmlResponse().isEmpty());
  EXPECT_FALSE(QFile::exists(dest()));
  EXPECT_EQ(log.events, (QStringList{"start()", "end"}));
}

// A refused connection names the server and the reason, and counts as a
// server that cannot be reached; an answer, even a 404, does not.
TEST_F(Transport, RefusedConnectionRaisesErrorThenEndAndShowsItsMessage) {
  const QString server = QStringLiteral("127.0.0.1:%1").arg(FakeGateway::UnusedPort());
  client.Server = server;
  EXPECT_EQ(client.Http_Get(client.callResourceUserAuth), 0);
  EXPECT_EQ(client.ErrorCode(), 7);
  EXPECT_TRUE(client.ServerUnreachable());
  EXPECT_EQ(log.events, (QStringList{"start()", "error(7)", "end"}));
  EXPECT_EQ(log.errorMessage, QStringLiteral("Impossibile contattare il server %1: connessione rifiutata").arg(server));
  client.ShowMessageError();
  ASSERT_EQ(boxes.boxes().size(), 1);
  // The reason is said in words: no bare code after it.
  EXPECT_EQ(boxes.boxes()[0].text,
            QStringLiteral("Impossibile contattare il server %1: connessione rifiutata.").arg(server));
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
  EXPECT_EQ(client.ErrorCode(), wieTooSlow);
  EXPECT_FALSE(QFile::exists(dest()));
}

// Servers that hold the client: each request ends by the bound that fits,
// within a little more than that bound, and the message names it. The speed
// bound is 1 KB/s over TRANSFER_TIMEOUT seconds (here 1), the whole-request
// bound (here 2 s) holds every answer but a package, and a package that
// keeps above the minimum speed arrives however long it takes.
TEST_F(Transport, SlowServersEndByTheBoundThatFits) {
  const QString slow =
      QStringLiteral("Il server ha inviato meno di 1 KB al secondo per 1 secondo: trasferimento interrotto (1001).");
  const QString whole =
      QStringLiteral("Il server non ha completato la risposta entro 2 secondi: richiesta interrotta (1002).");
  QByteArray package(12 * 1024, 'p');
  const QByteArray packageHead = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 12288\r\n"
                                 "Content-Disposition: attachment; filename=\"0123456789ABCDEF.zip\"\r\n\r\n";
  struct Case {
    const char* name;
    PacedServer::Plan plan;
    bool download;
    int status;
    int code;
    QString message;
    qint64 minMs, maxMs;  // when the request must have ended
  };
  const Case cases[] = {
      // 10 bytes a second for 8 s: a bound of about 1 byte a second would wait for all of it.
      {"XML answer dripping", {kXmlHead, "x", 100, 1 << 20, 8000}, false, 0, wieTooSlow, slow, 900, 3000},
      {"package dripping", {kPackageHead, "x", 100, 1 << 20, 8000}, true, 0, wieTooSlow, slow, 900, 3000},
      {"silent after the request", {QByteArray(), QByteArray(), 0, 1 << 20, 8000}, false, 0, wieTooSlow, slow, 900, 3000},
      {"silent after the head", {kXmlHead, QByteArray(), 0, 1 << 20, 8000}, true, 0, wieTooSlow, slow, 900, 3000},
      // 5 KB a second, above the minimum speed, for 8 s.
      {"XML answer that never ends", {kXmlHead, QByteArray(512, 'x'), 100, 1 << 22, 8000}, false, 0,
       wieRequestTimeout, whole, 1900, 4000},
      // 12 KB at 5 KB a second: longer than the whole-request bound.
      {"slow but steady package", {packageHead, package.left(512), 100, 12 * 1024, 8000}, true, 200, wieNone,
       QString(), 2000, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacedServer server(c.plan);
    client.Server = server.server();
    client.TransferTimeoutSec = 1;
    client.RequestTimeoutSec = 2;
    client.FileDest = dest();
    QFile::remove(dest());
    log.events.clear();
    boxes.clear();
    QElapsedTimer clock;
    clock.start();
    const int status = c.download
                           ? client.Http_Get(FormatRequestPath(client.callResourceStartTrans, {1}, {QStringLiteral("P")}))
                           : client.Http_Get(client.callResourceProcList);
    const qint64 took = clock.elapsed();
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(client.ErrorCode(), c.code);
    EXPECT_GE(took, c.minMs);
    EXPECT_LE(took, c.maxMs);
    EXPECT_EQ(log.count(QStringLiteral("end")), 1);
    if (c.code != wieNone) {
      EXPECT_FALSE(QFile::exists(dest()));
      EXPECT_TRUE(client.XmlResponse().isEmpty());
      client.ShowMessageError();
      ASSERT_EQ(boxes.boxes().size(), 1);
      EXPECT_EQ(boxes.boxes()[0].text.toStdString(), c.message.toStdString());
      EXPECT_EQ((log.errorMessage + QStringLiteral(" (%1).").arg(c.code)).toStdString(), c.message.toStdString());
    } else {
      EXPECT_EQ(readFile(dest()), package);
    }
  }
}

// Every answer is held to the smaller of the download limit and the XML
// reader's cap, and is stopped while it is read: the client takes in no
// byte beyond the bound.
TEST_F(Transport, EveryAnswerHeldToTheSmallerSizeBoundWhileReading) {
  const qint64 xmlCap = XmlMaxSize();
  struct Case {
    const char* name;
    QByteArray head;
    qint64 maxDownload;
    qint64 xmlCapSet;
    qint64 bound;
    QString shown;
  };
  const Case cases[] = {
      {"endless XML, download limit the smaller", kXmlHead, 1 << 20, xmlCap, 1 << 20, QStringLiteral("1 MB")},
      {"endless XML, XML cap the smaller", kXmlHead, 512LL << 20, 256 << 10, 256 << 10, QStringLiteral("256 KB")},
      {"XML announced longer than the bound",
       "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 2097152\r\n\r\n", 1 << 20, xmlCap, 0,
       QStringLiteral("1 MB")},
      {"endless package", kPackageHead, 1 << 20, 256 << 10, 1 << 20, QStringLiteral("1 MB")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Up to 80 MB, as fast as the client reads.
    PacedServer server({c.head, QByteArray(64 * 1024, 'x'), 0, 80LL << 20, 20000});
    client.Server = server.server();
    client.MaxDownloadBytes = c.maxDownload;
    SetXmlMaxSize(c.xmlCapSet);
    client.FileDest = dest();
    qint64 taken = 0;
    client.OnProgress = [&taken](TWINET*, int pos, int) { taken += pos; };
    boxes.clear();
    const bool download = c.head.contains("filename=");
    const int status = download
                           ? client.Http_Get(FormatRequestPath(client.callResourceStartTrans, {1}, {QStringLiteral("P")}))
                           : client.Http_Get(client.callResourceProcList);
    SetXmlMaxSize(xmlCap);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(client.ErrorCode(), wieTooLarge);
    EXPECT_LE(taken, c.bound);
    if (c.bound > 0) EXPECT_GT(taken, c.bound / 2);  // it was read, up to the bound
    else EXPECT_EQ(taken, 0);
    EXPECT_TRUE(client.XmlResponse().isEmpty());
    EXPECT_FALSE(QFile::exists(dest()));
    client.ShowMessageError();
    ASSERT_EQ(boxes.boxes().size(), 1);
    EXPECT_EQ(boxes.boxes()[0].text.toStdString(),
              QStringLiteral("La risposta del server supera la dimensione massima consentita (%1) (63).")
                  .arg(c.shown)
                  .toStdString());
  }
}

// Credentials that a Basic header cannot carry as they are never leave the
// client: a colon in the user name would split it, and a character outside
// Windows-1252 would travel as "?".
TEST_F(Transport, CredentialsThatCannotTravelAreNotSent) {
  gw.setXml(QStringLiteral("authuser"), fakegw::AnswerXml(QStringLiteral("OK")));
  struct Case {
    const char* name;
    QString user, password;
    bool sent;
  } cases[] = {
      {"colon in the user name", QStringLiteral("de:mo"), QStringLiteral("pw"), false},
      {"Chinese password", QStringLiteral("mario"), QString::fromUtf8("\u5BC6\u7801"), false},
      {"user name outside the code page", QString::fromUtf8("\u0141ukasz"), QStringLiteral("pw"), false},
      {"character outside the basic plane", QStringLiteral("mario"), QString::fromUtf8("pw\U0001F600"), false},
      // Western accents and the euro sign are 1252 characters; a colon may be in the password.
      {"accents, euro sign, colon in the password", QString::fromUtf8("Nicol\u00F2"), QString::fromUtf8("\u20AC:\u00E8"),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.clearRequests();
    log.events.clear();
    client.User = c.user;
    client.Password = c.password;
    const int status = client.Http_Get(client.callResourceUserAuth);
    EXPECT_EQ(gw.requests().size(), c.sent ? 1 : 0);
    if (c.sent) {
      EXPECT_EQ(status, 200);
      // "Nicolò:€:è" in Windows-1252 is 4E 69 63 6F 6C F2 3A 80 3A E8.
      EXPECT_EQ(gw.requests()[0].header("Authorization"), "Basic Tmljb2zyOoA66A==");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(client.ErrorCode(), wieBadCredentials);
      EXPECT_EQ(log.events, (QStringList{"start()", "error(1003)", "end"}));
    }
  }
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

// Every code of the HTTP library has an Italian reason, never the
// library's own English text; a code that is no transport error has none.
TEST(TransportTexts, EveryLibraryCodeHasAnItalianReason) {
  for (int code = 1; code < CURL_LAST; ++code) {
    SCOPED_TRACE(code);
    const QString reason = GetWinInetError(code);
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_NE(reason.toStdString(), std::string(curl_easy_strerror(static_cast<CURLcode>(code))));
  }
  for (int code : {wieBusy, wieTooSlow, wieRequestTimeout, wieBadCredentials, wieCancelled, wieHeadTooLarge}) {
    SCOPED_TRACE(code);
    EXPECT_FALSE(GetWinInetError(code).isEmpty());
  }
  EXPECT_TRUE(GetWinInetError(0).isEmpty());
  // The failures met most, each in the words a user reads.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {CURLE_PARTIAL_FILE, "La connessione con il server si \u00E8 interrotta prima della fine dei dati"},
      {CURLE_GOT_NOTHING, "Il server non ha inviato alcun dato"},
      {CURLE_RECV_ERROR, "Errore durante la ricezione dei dati dal server"},
      {CURLE_PEER_FAILED_VERIFICATION, "Il certificato di sicurezza del server non \u00E8 valido"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetWinInetError(c.code), QString::fromUtf8(c.text)) << c.code;
}

// A busy gateway (503) is no broken connection: the user reads that the
// server is busy and can try again shortly, in the box and as the link's
// message in place of an operation's fixed one.
TEST_F(Transport, BusyGatewayIsToldAsBusy) {
  const QString busy = QString::fromUtf8("Il server \u00E8 momentaneamente occupato: riprovare tra qualche istante.");
  gw.setResponse(QStringLiteral("authuser"), fakegw::StatusResponse(503, "Service Unavailable"));
  EXPECT_EQ(client.Http_Get(client.callResourceUserAuth), 503);
  EXPECT_EQ(client.ErrorCode(), 0);
  EXPECT_FALSE(client.ServerUnreachable());
  client.ShowMessageError();
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text.toStdString(), busy.toStdString());
  EXPECT_EQ(boxes.boxes()[0].caption, "Attenzione");

  TGatewayClient link;
  link.Configure(gw.server(), kResource, QStringLiteral("UA"));
  gw.setResponse(QStringLiteral("proclist"), fakegw::StatusResponse(503, "Service Unavailable"));
  EXPECT_FALSE(link.VGW_GetProcList());
  EXPECT_EQ(link.HttpStatus(), 503);
  EXPECT_EQ(link.GetLastMessage().toStdString(), busy.toStdString());
  // Another status without an answer keeps the operation's own message.
  gw.setResponse(QStringLiteral("proclist"), fakegw::StatusResponse(500, "Internal Server Error"));
  EXPECT_FALSE(link.VGW_GetProcList());
  EXPECT_TRUE(link.GetLastMessage().isEmpty());
}
