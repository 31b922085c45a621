// The demo gateway as a server on 127.0.0.1, under clients that misbehave:
// a download cut half-way, a client that asks for a package and never
// reads it, a client that guesses passwords, many clients at once; and the
// gateway program ended by SIGTERM whatever its clients do.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

#include "DemoGateway.h"

namespace {

const QString kFixtures = QStringLiteral(QORP_TEST_DATA "/app/demo-gateway");
const QString kDemoCatalogue = QStringLiteral(QORP_TEST_DATA "/../../demo/catalogue.json");
const QString kDemoPackages = QStringLiteral(QORP_BINARY_DIR "/demo/packages");
const QString kGatewayProgram = QStringLiteral(QORP_BINARY_DIR "/tools/demo-gateway/qorp-demo-gateway");

// A client socket, closed when it goes.
class Client {
 public:
  explicit Client(quint16 port, int receiveBuffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return m_fd >= 0; }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // One gateway request, as the program sends it.
  bool send(const QString& query, const QByteArray& user, const QByteArray& password) {
    const QByteArray head = "GET /vorane_gw/gw.php?" + query.toLatin1() + "&tk=1 HTTP/1.0\r\nAuthorization: Basic " +
                            (user + ':' + password).toBase64() + "\r\n\r\n";
    return m_fd >= 0 && ::send(m_fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL) == head.size();
  }
  // Reads until the server closes, maxBytes came, or timeoutMs passed;
  // *closed tells whether the server closed.
  QByteArray read(int timeoutMs, qint64 maxBytes = -1, bool* closed = nullptr) {
    QByteArray out;
    if (closed) *closed = false;
    QElapsedTimer t;
    t.start();
    char buf[65536];
    while (m_fd >= 0 && (maxBytes < 0 || out.size() < maxBytes)) {
      const qint64 left = timeoutMs - t.elapsed();
      if (left <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, int(left)) <= 0) continue;
      const qint64 want = maxBytes < 0 ? qint64(sizeof buf) : qMin<qint64>(sizeof buf, maxBytes - out.size());
      const ssize_t n = ::recv(m_fd, buf, size_t(want), 0);
      if (n <= 0) {
        if (closed) *closed = true;
        break;
      }
      out.append(buf, n);
    }
    return out;
  }
  // Waits until the server closed or reset the connection, without reading.
  bool waitEnded(int timeoutMs) const {
    pollfd p{m_fd, POLLRDHUP, 0};
    return m_fd >= 0 && ::poll(&p, 1, timeoutMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  // Bytes that arrived and wait to be read.
  int pending() const {
    int n = 0;
    return m_fd >= 0 && ::ioctl(m_fd, FIONREAD, &n) == 0 ? n : 0;
  }

 private:
  int m_fd = -1;
};

struct Reply {
  bool complete = false;  // the server closed after its answer
  QByteArray head, body;
  std::string result() const {
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("<result>([^<]*)</result>")).match(QString::fromUtf8(body));
    return m.hasMatch() ? m.captured(1).toStdString() : std::string();
  }
  QString header(const char* name) const {
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\r\n%1: ([^\r]*)\r\n").arg(QLatin1String(name))).match(QString::fromLatin1(head));
    return m.hasMatch() ? m.captured(1) : QString();
  }
};

Reply Split(const QByteArray& bytes, bool closed) {
  Reply r;
  const qsizetype end = bytes.indexOf("\r\n\r\n");
  r.complete = closed && end >= 0;
  r.head = end >= 0 ? bytes.left(end + 2) : bytes;
  r.body = end >= 0 ? bytes.mid(end + 4) : QByteArray();
  return r;
}

Reply Get(quint16 port, const QString& query, const QByteArray& user = "demo", const QByteArray& password = "demo",
          int timeoutMs = 10000) {
  Client c(port);
  if (!c.send(query, user, password)) return Reply();
  bool closed = false;
  const QByteArray bytes = c.read(timeoutMs, -1, &closed);
  return Split(bytes, closed);
}

std::string Residuo(quint16 port, const QString& code) {
  const Reply r = Get(port, QStringLiteral("func=checktrans&c=") + code);
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("<residuo>([^<]*)</residuo>")).match(QString::fromUtf8(r.body));
  return m.hasMatch() ? QByteArray::fromBase64(m.captured(1).toLatin1()).toStdString() : std::string();
}

// A folder with the test catalogue and its one package, GRANDE.zip, of the
// size given.
struct Catalogue {
  QTemporaryDir dir;
  explicit Catalogue(qint64 packageBytes) {
    QFile f(packages() + QStringLiteral("/GRANDE.zip"));
    QDir().mkpath(packages());
    if (f.open(QIODevice::WriteOnly)) {
      const QByteArray block(1024 * 1024, 'P');
      for (qint64 left = packageBytes; left > 0; left -= block.size()) f.write(block.left(qMin<qint64>(left, block.size())));
    }
  }
  QString catalogue() const { return kFixtures + QStringLiteral("/catalogo.json"); }
  QString packages() const { return dir.filePath(QStringLiteral("pacchetti")); }
  QString state() const { return dir.filePath(QStringLiteral("stato.json")); }
};

// The gateway in this process on a free port.
struct Served {
  DemoGateway gw;
  bool start(const QString& catalogue, const QString& packages, const QString& state) {
    gw.Verbose = false;
    QString error;
    if (!gw.Load(catalogue, packages, state, error) || !gw.Listen(0, error)) {
      ADD_FAILURE() << qPrintable(error);
      return false;
    }
    gw.Start();
    return true;
  }
  quint16 port() const { return gw.Port(); }
};

}  // namespace

// The package cut after 300 bytes: the purchase failed, nothing is
// charged; the purchase tried again and confirmed is charged once.
TEST(DemoGatewayServer, ADownloadCutHalfWayCostsNothing) {
  QTemporaryDir dir;
  Served s;
  ASSERT_TRUE(s.start(kDemoCatalogue, kDemoPackages, dir.filePath(QStringLiteral("stato.json"))));
  {
    Client cut(s.port());
    ASSERT_TRUE(cut.send(QStringLiteral("func=starttrans&c=CONTR01&v=0"), "demo", "demo"));
    EXPECT_EQ(cut.read(10000, 300).size(), 300);
  }
  EXPECT_EQ(Residuo(s.port(), QStringLiteral("CONTR01")), "10");
  const Reply retry = Get(s.port(), QStringLiteral("func=starttrans&c=CONTR01&v=0"));
  ASSERT_TRUE(retry.complete);
  EXPECT_TRUE(retry.body.startsWith("PK"));
  EXPECT_EQ(Residuo(s.port(), QStringLiteral("CONTR01")), "10");
  const QString trans = retry.header("X-TransNo");
  EXPECT_EQ(Get(s.port(), QStringLiteral("func=committrans&t=%1&i=1").arg(trans)).result(), "OK");
  EXPECT_EQ(Residuo(s.port(), QStringLiteral("CONTR01")), "7");
}

// A client asks for a package far larger than the socket buffers and never
// reads it. Another user logs in meanwhile, and SIGTERM ends the gateway
// program within 2 s although that client still holds its connection.
TEST(DemoGatewayServer, AClientThatNeverReadsHoldsNeitherOtherLoginsNorTheEnd) {
  Catalogue cat(48LL * 1024 * 1024);
  QProcess gateway;
  gateway.setProcessChannelMode(QProcess::SeparateChannels);
  gateway.setStandardErrorFile(QProcess::nullDevice());
  gateway.start(kGatewayProgram, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--catalogue"), cat.catalogue(),
                                  QStringLiteral("--packages"), cat.packages(), QStringLiteral("--state"), cat.state()});
  ASSERT_TRUE(gateway.waitForStarted(10000));
  QByteArray line;
  QElapsedTimer t;
  t.start();
  while (!line.contains('\n') && t.elapsed() < 20000) {
    gateway.waitForReadyRead(100);
    line += gateway.readAllStandardOutput();
  }
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("^Gateway dimostrativo in ascolto su 127\\.0\\.0\\.1:(\\d+)\n")).match(QString::fromLatin1(line));
  ASSERT_TRUE(m.hasMatch()) << line.constData();
  const quint16 port = quint16(m.captured(1).toUInt());

  Client stalled(port, 4096);
  ASSERT_TRUE(stalled.send(QStringLiteral("func=starttrans&c=GRANDE&v=0"), "demo", "demo"));
  // The gateway has begun to answer it.
  t.restart();
  while (stalled.pending() == 0 && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(stalled.pending(), 0);

  t.restart();
  const Reply login = Get(port, QStringLiteral("func=authuser"), "rossi", "rossi", 3000);
  EXPECT_EQ(login.result(), "OK");
  EXPECT_LT(t.elapsed(), 3000);

  t.restart();
  gateway.terminate();  // SIGTERM
  const bool ended = gateway.waitForFinished(2000);
  const qint64 took = t.elapsed();
  EXPECT_TRUE(ended) << "still running " << took << " ms after SIGTERM";
  if (ended) {
    EXPECT_EQ(gateway.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(gateway.exitCode(), 0);
  } else {
    gateway.kill();
    gateway.waitForFinished(5000);
  }
}

// Wrong passwords for one user name: the first three answer at once, then
// each waits longer than the one before (1 s, then 2 s); meanwhile another
// user logs in at once; a name that does not exist is treated the same.
TEST(DemoGatewayServer, RepeatedWrongPasswordsForANameWaitLongerEachTime) {
  Catalogue cat(1024);
  Served s;
  ASSERT_TRUE(s.start(cat.catalogue(), cat.packages(), cat.state()));
  for (const QByteArray& name : {QByteArray("demo"), QByteArray("nessuno")}) {
    SCOPED_TRACE(name.constData());
    // The wait counts from the moment the gateway noted the failure before,
    // a little before its answer reached this client: 50 ms of slack.
    struct Try {
      qint64 atLeastMs;
    } tries[] = {{0}, {0}, {0}, {1000 - 50}, {2000 - 50}};
    int n = 0;
    for (const Try& tr : tries) {
      SCOPED_TRACE(++n);
      QElapsedTimer t;
      t.start();
      if (n < 5) {
        EXPECT_EQ(Get(s.port(), QStringLiteral("func=authuser"), name, "sbagliata").result(), "KO");
        EXPECT_GE(t.elapsed(), tr.atLeastMs);
        continue;
      }
      // The last try waits in its own connection; another user goes on.
      Client waiting(s.port());
      ASSERT_TRUE(waiting.send(QStringLiteral("func=authuser"), name, "sbagliata"));
      QElapsedTimer other;
      other.start();
      EXPECT_EQ(Get(s.port(), QStringLiteral("func=authuser"), "rossi", "rossi").result(), "OK");
      EXPECT_LT(other.elapsed(), 1000);
      bool closed = false;
      const Reply r = Split(waiting.read(10000, -1, &closed), closed);
      EXPECT_EQ(r.result(), "KO");
      EXPECT_GE(t.elapsed(), tr.atLeastMs);
    }
  }
}

// Many users buying at once: every purchase and confirmation is recorded,
// none lost, and the state file agrees after a restart.
TEST(DemoGatewayServer, PurchasesFromManyClientsAtOnceAreAllRecorded) {
  Catalogue cat(2048);
  Served s;
  ASSERT_TRUE(s.start(cat.catalogue(), cat.packages(), cat.state()));
  constexpr int kClients = 6;
  constexpr int kEach = 10;
  std::atomic<int> confirmed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&, c] {
      for (int i = 0; i < kEach; ++i) {
        const Reply buy = Get(s.port(), QStringLiteral("func=starttrans&c=GRANDE&v=0"));
        const QString trans = buy.header("X-TransNo");
        if (!buy.complete || buy.body.size() != 2048 || trans.isEmpty()) continue;
        if (Get(s.port(), QStringLiteral("func=committrans&t=%1&i=%2").arg(trans).arg(c * 100 + i + 1)).result() == "OK")
          ++confirmed;
      }
    });
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(confirmed.load(), kClients * kEach);
  // 1000 credits, 60 purchases at 2 each.
  EXPECT_EQ(Residuo(s.port(), QStringLiteral("GRANDE")), "880");
  s.gw.Stop();
  Served again;
  ASSERT_TRUE(again.start(cat.catalogue(), cat.packages(), cat.state()));
  EXPECT_EQ(again.gw.CreditLeft(QStringLiteral("demo")), 880);
}

// A client that connects and sends nothing, and one that asks for a large
// package and never reads it, are each ended by the gateway once its time
// limit passed without progress: the connection is closed or reset.
TEST(DemoGatewayServer, ClientsThatMakeNoProgressAreEndedAfterTheTimeLimit) {
  Catalogue cat(48LL * 1024 * 1024);
  Served s;
  s.gw.IoTimeoutMs = 300;
  ASSERT_TRUE(s.start(cat.catalogue(), cat.packages(), cat.state()));
  struct Case {
    const char* what;
    bool asks;
  } cases[] = {{"sends nothing", false}, {"never reads", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(s.port(), 4096);
    if (c.asks) {
      ASSERT_TRUE(client.send(QStringLiteral("func=starttrans&c=GRANDE&v=0"), "demo", "demo"));
    }
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(client.waitEnded(10000));
    EXPECT_GE(t.elapsed(), 300);
  }
  // Nothing was charged for the package that was not taken.
  EXPECT_EQ(s.gw.CreditLeft(QStringLiteral("demo")), 1000);
}

// More clients than the gateway serves at once: the one beyond the cap is
// told at once that the gateway is busy; once the others went, a login
// succeeds again.
TEST(DemoGatewayServer, AClientBeyondTheCapIsToldTheGatewayIsBusy) {
  Catalogue cat(1024);
  Served s;
  ASSERT_TRUE(s.start(cat.catalogue(), cat.packages(), cat.state()));
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 32; ++i) idle.push_back(std::make_unique<Client>(s.port()));
  QElapsedTimer t;
  t.start();
  // The idle connections are accepted one by one; the first answer that
  // comes is the refusal of the 33rd.
  const Reply busy = Get(s.port(), QStringLiteral("func=authuser"), "rossi", "rossi", 5000);
  EXPECT_TRUE(busy.head.startsWith("HTTP/1.0 503 ")) << busy.head.constData();
  EXPECT_LT(t.elapsed(), 5000);
  idle.clear();
  t.restart();
  std::string result;
  while (result != "OK" && t.elapsed() < 5000) result = Get(s.port(), QStringLiteral("func=authuser"), "rossi", "rossi").result();
  EXPECT_EQ(result, "OK");
}

// The gateway program killed in the middle of a save (the system ends it
// when the file passes a size limit), then started again: the save leaves
// one temporary file of the gateway's own shape and no state file, and the
// next start removes that file, keeps the user's copies of the state file
// beside it (whatever their name) and creates the state anew.
TEST(DemoGatewayServer, ASaveCutShortByAKillIsCleanedUpAndTheUsersCopiesAreKept) {
  Catalogue cat(1024);
  QProcess killed;
  killed.setStandardErrorFile(QProcess::nullDevice());
  killed.setChildProcessModifier([] {
    const rlimit limit{200, 200};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGXFSZ, &byDefault, nullptr);
  });
  killed.start(kGatewayProgram, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--catalogue"), cat.catalogue(),
                                 QStringLiteral("--packages"), cat.packages(), QStringLiteral("--state"), cat.state()});
  ASSERT_TRUE(killed.waitForStarted(10000));
  if (!killed.waitForFinished(30000)) {
    killed.kill();
    killed.waitForFinished(5000);
    FAIL() << "the gateway did not end at the size limit";
  }
  EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);

  const QDir dir(cat.dir.path());
  const QStringList left = dir.entryList(QDir::Files | QDir::Hidden);
  ASSERT_EQ(left.size(), 1) << qPrintable(left.join(u' '));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^stato\\.json\\.tmp-([A-Z][a-z][0-9]){3}$")).match(left[0]).hasMatch())
      << qPrintable(left[0]);
  EXPECT_EQ(QFileInfo(dir.filePath(left[0])).size(), 200);

  // Copies a user made, among them one of the shape that earlier gateways
  // gave their temporary files, which cannot be told from a copy.
  const QStringList copies = {QStringLiteral("stato.json.backup"), QStringLiteral("stato.json.2024v1"),
                              QStringLiteral("stato.json.orig01"), QStringLiteral("stato.json.aB3xY9"),
                              QStringLiteral("stato.json.tmp-backup")};
  for (const QString& name : copies) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\"versione\": 2}");
  }
  Served s;
  ASSERT_TRUE(s.start(cat.catalogue(), cat.packages(), cat.state()));
  EXPECT_FALSE(QFile::exists(dir.filePath(left[0])));
  for (const QString& name : copies) EXPECT_TRUE(QFile::exists(dir.filePath(name))) << qPrintable(name);
  EXPECT_TRUE(QFile::exists(cat.state()));
  EXPECT_EQ(s.gw.CreditLeft(QStringLiteral("demo")), 1000);
}
