// The confirmation of a purchase through a proxy that answers it with a
// page of its own ("200 OK", HTML), in front of the real demo gateway,
// which records whether the confirmation reached it. Neither order is a
// refusal: whether the gateway saw the confirmation or not, the client
// keeps the purchase, tells the user nothing, and confirms it at a later
// login, when the gateway itself answers; the credit is charged once.
#include <QDomDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>

#include "AppTestSupport.h"
#include "DemoGateway.h"
#include "gateway/GatewayClient.h"
#include "gateway/uPurchase.h"
#include "platform/db/FbQuery.h"

using apptest::kDemoCatalogue;
using apptest::kDemoPackages;
using apptest::LoginShown;
using apptest::ProgramEnv;
using apptest::WaitFor;
using apptest::WhenShown;

namespace {


// A proxy on 127.0.0.1 in front of a gateway: it forwards each request and
// relays the answer, except the confirmations ("committrans"), which it
// answers with a captive portal's page, after forwarding them or without.
class PageProxy {
 public:
  enum class Confirm { Relay, PageAfterForwarding, PageOnly };

  explicit PageProxy(quint16 target) : m_target(target) {
    m_server.Listen(0);
    m_server.Start([this](int fd) { serve(fd); });
  }
  ~PageProxy() { m_server.Stop(); }
  QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.Port()); }

  std::atomic<Confirm> confirm{Confirm::Relay};

 private:
  // The whole answer of the gateway to one request head.
  QByteArray forward(const QByteArray& head) const {
    QByteArray answer;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return answer;
    timeval limit{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_target);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        gwproto::LoopbackServer::SendAll(s, head.constData(), head.size())) {
      char buf[4096];
      for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    }
    ::close(s);
    return answer;
  }

  void serve(int fd) {
    QByteArray head;
    if (!m_server.ReadRequestHead(fd, head)) return;
    gwproto::Request req;
    const bool confirmation = gwproto::ParseRequestHead(head, req) && req.func() == u"committrans";
    const Confirm mode = confirmation ? confirm.load() : Confirm::Relay;
    QByteArray answer;
    if (mode != Confirm::PageOnly) answer = forward(head);
    if (mode != Confirm::Relay) {
      gwproto::Response page;
      page.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
      page.body = "<!DOCTYPE html>\n<html><head><title>Rete ospiti</title></head>"
                  "<body><p>Accettare le condizioni d'uso per navigare.</p></body></html>";
      answer = gwproto::FormatResponse(page);
    }
    gwproto::LoopbackServer::SendAll(fd, answer.constData(), answer.size());
    m_server.FinishSending(fd, 2000);
  }

  quint16 m_target;
  gwproto::LoopbackServer m_server;
};

gwproto::Request GatewayRequest(const QString& query) {
  gwproto::Request r;
  r.method = "GET";
  r.version = "HTTP/1.0";
  r.target = "/vorane_gw/gw.php?" + query.toLatin1() + "&tk=1";
  r.headers.append({"Authorization", "Basic " + QByteArray("demo:demo").toBase64()});
  return r;
}

}  // namespace

TEST(PurchaseThroughAProxy, APageInsteadOfTheConfirmationIsNoRefusalWhetherOrNotTheGatewaySawIt) {
  ProgramEnv env(3, false);
  QTemporaryDir gwDir;
  DemoGateway gateway;
  gateway.Verbose = false;
  QString error;
  ASSERT_TRUE(gateway.Load(kDemoCatalogue, kDemoPackages, gwDir.filePath(QStringLiteral("stato.json")), error))
      << qPrintable(error);
  ASSERT_TRUE(gateway.Listen(0, error)) << qPrintable(error);
  gateway.Start();
  PageProxy proxy(gateway.Port());
  AppSettings.VGW.Server = proxy.server();
  AppSettings.VGW.Resource = QStringLiteral("/vorane_gw/gw.php");
  frmMain->SetGateway(std::make_unique<TGatewayClient>());

  const auto login = [] {
    WhenShown(LoginShown, [] {
      dlgUserLogin->edUserName->setText(QStringLiteral("demo"));
      dlgUserLogin->edUserPasswd->setText(QStringLiteral("demo"));
      dlgUserLogin->bConnetti->click();
    });
    if (frmMain->isVisible())
      frmMain->UserReconnect();
    else
      frmMain->show();
    return WaitFor([] { return !SilentRestart && frmMain->pgWorkSpace->isVisible(); }, 30000);
  };
  // Confirmations that reached the gateway so far.
  const auto reached = [&gateway] { return gateway.Served().count(QStringLiteral("committrans")); };
  const auto status = [&gateway](const QString& transNo) {
    QDomDocument doc;
    doc.setContent(gateway.Handle(GatewayRequest(QStringLiteral("func=gettrans&t=") + transNo)).body);
    return doc.documentElement()
        .firstChildElement(QStringLiteral("transaction"))
        .firstChildElement(QStringLiteral("status"))
        .text();
  };
  const QString demo = QStringLiteral("demo");

  ASSERT_TRUE(login());
  ASSERT_EQ(gateway.CreditLeft(demo), 10);

  // The purchase's own confirmation gets the page: not confirmed, remembered.
  proxy.confirm = PageProxy::Confirm::PageOnly;
  QString transNo;
  ASSERT_EQ(frmMain->StartTrans(101, transNo, 0), TPurchaseResult::NotConfirmed);
  ASSERT_EQ(UnconfirmedPurchases().size(), 1);
  const QPair<int, QString> entry = UnconfirmedPurchases().first();
  EXPECT_EQ(entry.second, transNo);
  EXPECT_EQ(reached(), 0);
  env.boxes().clear();

  struct Step {
    const char* name;
    PageProxy::Confirm confirm;
    int reached;       // confirmations the gateway has had, after the login
    QString status;    // the transaction at the gateway
    int credit;        // the credit left
    bool remembered;   // the client still has the purchase to confirm
  } steps[] = {
      // The confirmation never reaches the gateway: nothing charged, and
      // the transaction stays open to be confirmed later.
      {"page, gateway not reached", PageProxy::Confirm::PageOnly, 0, "APERTA", 10, true},
      // The gateway confirms and charges, the client sees only the page: it
      // must not tell the user the purchase was refused.
      {"page, gateway reached", PageProxy::Confirm::PageAfterForwarding, 1, "CONFERMATA", 7, true},
      // The gateway's own answer to the repeated confirmation: OK, charged
      // no second time, and the client forgets the purchase.
      {"gateway's answer", PageProxy::Confirm::Relay, 2, "CONFERMATA", 7, false},
      // Nothing left to confirm.
      {"nothing more", PageProxy::Confirm::Relay, 2, "CONFERMATA", 7, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    proxy.confirm = s.confirm;
    ASSERT_TRUE(login());
    EXPECT_TRUE(env.boxes().boxes().isEmpty());
    EXPECT_EQ(reached(), s.reached);
    EXPECT_EQ(status(transNo), s.status);
    EXPECT_EQ(gateway.CreditLeft(demo), s.credit);
    const QList<QPair<int, QString>> left = UnconfirmedPurchases();
    EXPECT_EQ(left.size(), s.remembered ? 1 : 0);
    if (s.remembered && !left.isEmpty()) {
      EXPECT_EQ(left.first(), entry);
    }
  }
  // The instance is there throughout.
  db::FbQuery q(env.dm().Database);
  q.setSql(QStringLiteral("SELECT COUNT(*) FROM ISTANZE WHERE ISTANZA_ID=:I AND W_TRANSACTION_NUM=:T"));
  q.setInt(QStringLiteral("I"), entry.first);
  q.setText(QStringLiteral("T"), transNo);
  q.open();
  EXPECT_EQ(q.asInteger(q.columns()[0].name), 1);
}
