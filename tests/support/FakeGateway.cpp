#include "support/FakeGateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/Cp1252.h"

namespace fakegw {

// ------------------------------------------------------------ server

namespace {

bool sendAll(int fd, const char* data, qsizetype len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= n;
  }
  return true;
}

}  // namespace

FakeGateway::FakeGateway() {
  m_refusal = XmlResponse(AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Credenziali non valide.")));
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0) {
    ::close(m_listen);
    m_listen = -1;
    return;
  }
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
  m_thread = std::thread([this] { run(); });
}

FakeGateway::~FakeGateway() { stop(); }

QString FakeGateway::server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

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

void FakeGateway::stop() {
  if (m_stopping.exchange(true)) return;
  if (m_wake[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
  }
  if (m_thread.joinable()) m_thread.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  for (int& fd : m_wake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

quint16 FakeGateway::UnusedPort() {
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

void FakeGateway::run() {
  while (!m_stopping) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, m_wake[0] >= 0 ? 2 : 1, 200);
    if (n <= 0) continue;
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void FakeGateway::serve(int fd) {
  // The head of the request, up to the blank line (bounded).
  QByteArray head;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!head.contains("\r\n\r\n") && head.size() < 64 * 1024) {
    pollfd p{fd, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline || m_stopping) return;
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, n);
  }
  head.truncate(head.indexOf("\r\n\r\n") + 4);
  Request req;
  const bool parsed = ParseRequestHead(head, req);

  Response answer;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append(req);
    bool authorised = true;
    if (!m_user.isEmpty() || !m_password.isEmpty()) {
      const QByteArray expected =
          "Basic " + Cp1252::fromUnicode(m_user + u':' + m_password).toBase64();
      authorised = req.header("Authorization") == expected;
    }
    if (!parsed)
      answer = StatusResponse(400, "Bad Request");
    else if (!authorised)
      answer = m_refusal;
    else if (m_responses.contains(req.func()))
      answer = m_responses.value(req.func());
    else
      answer = StatusResponse(404, "Not Found");
  }

  if (answer.delivery == Delivery::DropBeforeHead) return;
  const QByteArray bytes = FormatResponse(answer);
  if (answer.delivery == Delivery::Whole) {
    sendAll(fd, bytes.constData(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    pollfd p{fd, POLLIN, 0};
    for (int i = 0; i < 50 && !m_stopping; ++i) {
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
    return;
  }
  const qsizetype headLen = bytes.size() - answer.body.size();
  sendAll(fd, bytes.constData(), headLen + answer.body.size() / 2);
  if (answer.delivery == Delivery::StallInBody) {
    // Nothing more until the client gives up or the server stops.
    pollfd p{fd, POLLIN, 0};
    for (int i = 0; i < 600 && !m_stopping; ++i) {
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
    }
  }
}

}  // namespace fakegw
