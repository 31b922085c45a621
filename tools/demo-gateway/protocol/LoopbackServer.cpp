#include "protocol/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace gwproto {

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Listen(quint16 port, QString* error) {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  if (m_listen >= 0) ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
  addr.sin_port = htons(port);
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m_listen, 16) != 0) {
    if (error)
      *error = QStringLiteral("impossibile ascoltare su 127.0.0.1:%1 (%2)")
                   .arg(port)
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
    return false;
  }
  socklen_t len = sizeof addr;
  ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
  m_port = ntohs(addr.sin_port);
  if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
  return true;
}

void LoopbackServer::Serve(const Handler& handler) {
  while (!m_stopping && m_listen >= 0) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, m_wake[0] >= 0 ? 2 : 1, 200);
    if (n <= 0) continue;
    if (m_wake[0] >= 0 && fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    handler(fd);
    ::close(fd);
  }
}

void LoopbackServer::Start(Handler handler) {
  m_thread = std::thread([this, handler = std::move(handler)] { Serve(handler); });
}

void LoopbackServer::Stop() {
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

bool LoopbackServer::ReadRequestHead(int fd, QByteArray& head) const {
  head.clear();
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!head.contains("\r\n\r\n")) {
    if (head.size() > 64 * 1024 || std::chrono::steady_clock::now() > deadline || m_stopping) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, n);
  }
  head.truncate(head.indexOf("\r\n\r\n") + 4);
  return true;
}

bool LoopbackServer::SendAll(int fd, const char* data, qsizetype len) {
  while (len > 0) {
    const ssize_t n = ::send(fd, data, size_t(len), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= n;
  }
  return true;
}

void LoopbackServer::FinishSending(int fd, int waitMs) const {
  ::shutdown(fd, SHUT_WR);
  WaitForClose(fd, waitMs);
}

void LoopbackServer::WaitForClose(int fd, int waitMs) const {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  for (int waited = 0; waited < waitMs && !m_stopping; waited += 100)
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
}

}  // namespace gwproto
