/*
 * Implements the in-test gateway: the constructor sets a default refusal and starts the loopback
 * server, which hands each connection to serve. The setters and serve share the credentials,
 * answers and request log, and every access to them happens under m_mutex. serve reads a request
 * head, logs it, picks an answer and sends it as its Delivery mode says.
 */
#include "support/FakeGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include "platform/Cp1252.h"

namespace fakegw {

// ------------------------------------------------------------ server

FakeGateway::FakeGateway() {
  // The default refusal is a KO XML answer, used until setRefusal replaces it.
  m_refusal = XmlResponse(AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Credenziali non valide.")));
  if (m_server.Listen(0)) m_server.Start([this](int fd) { serve(fd); });
}

FakeGateway::~FakeGateway() { stop(); }

QString FakeGateway::server() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.Port()); }

void FakeGateway::setCredentials(const QString& user, const QString& password) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_user = user;
  m_password = password;
}

void FakeGateway::setRefusal(const Response& refusal) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusal = refusal;
}

void FakeGateway::setResponse(const QString& func, const Response& r) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_responses[func] = r;
}

QList<Request> FakeGateway::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void FakeGateway::clearRequests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.clear();
}

void FakeGateway::stop() { m_server.Stop(); }

quint16 FakeGateway::UnusedPort() {
  // Binding with a zeroed port lets the system pick a free one, which getsockname then reads back.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound but never listening: connections are refused
  return ntohs(addr.sin_port);
}

void FakeGateway::serve(int fd) {
  QByteArray head;
  if (!m_server.ReadRequestHead(fd, head)) return;
  Request req;
  const bool parsed = ParseRequestHead(head, req);

  Response answer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append(req);
    bool authorised = true;
    // The check runs only when a user or a password is set. Example: "mario" and "segreto" must
    // arrive as "Basic " followed by the base64 of the Windows-1252 bytes "mario:segreto".
    if (!m_user.isEmpty() || !m_password.isEmpty()) {
      const QByteArray expected =
          "Basic " + Cp1252::fromUnicode(m_user + u':' + m_password).toBase64();
      authorised = req.header("Authorization") == expected;
    }
    // The order matters: an unparsable head gets 400 before credentials are looked at, and a
    // refused login never reaches a configured answer.
    if (!parsed)
      answer = StatusResponse(400, "Bad Request");
    else if (!authorised)
      answer = m_refusal;
    else if (m_responses.contains(req.func()))
      answer = m_responses.value(req.func());
    else
      answer = StatusResponse(404, "Not Found");
  }

  // The connection gets no bytes at all.
  if (answer.delivery == Delivery::DropBeforeHead) return;
  const QByteArray bytes = FormatResponse(answer);
  if (answer.delivery == Delivery::Whole) {
    gwproto::LoopbackServer::SendAll(fd, bytes.constData(), bytes.size());
    m_server.FinishSending(fd, 5000);
    return;
  }
  // The head is the formatted bytes minus the body. Example: 100 bytes with a 40-byte body gives a
  // 60-byte head, so 80 bytes are sent.
  const qsizetype headLen = bytes.size() - answer.body.size();
  gwproto::LoopbackServer::SendAll(fd, bytes.constData(), headLen + answer.body.size() / 2);
  if (answer.delivery == Delivery::StallInBody) {
    // Nothing more until the client gives up or the server stops.
    m_server.WaitForClose(fd, 60000);
  }
}

}  // namespace fakegw
