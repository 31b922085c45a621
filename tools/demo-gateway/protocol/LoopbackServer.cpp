#include "protocol/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace gwproto {

LoopbackServer::~LoopbackServer() { Stop(); }

bool LoopbackServer::Listen(quint16 port, QString* error) {
  m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  // SO_REUSEADDR lets a restarted server bind the same port while old connections are still in
  // TIME_WAIT.
  if (m_listen >= 0) ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from other machines
  addr.sin_port = htons(port);
  // On failure the socket is closed and m_listen is left at -1, so Serve returns at once.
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
  // With port 0 the system picks a free port, and getsockname reports which one, so Port() returns
  // the real number.
  m_port = ntohs(addr.sin_port);
  // If the pipe cannot be created, both ends stay -1: WakeFd returns -1, and only m_stopping,
  // checked once per 200 ms round, ends Serve.
  if (::pipe(m_wake) != 0) m_wake[0] = m_wake[1] = -1;
  return true;
}

void LoopbackServer::Serve(const Handler& handler) {
  while (!m_stopping && m_listen >= 0) {
    pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int n = ::poll(fds, m_wake[0] >= 0 ? 2 : 1, 200);
    // Reaping happens on timeouts too, so a finished worker is joined within about 200 ms even
    // when no client connects.
    if (m_maxConnections > 1) reap(false);
    if (n <= 0) continue;
    // Any event on the wake pipe ends the loop; the byte is not read.
    if (m_wake[0] >= 0 && fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    if (fd < 0) continue;
    // In this mode the handler runs on the serving thread, so later clients wait in the listen
    // backlog of 16.
    if (m_maxConnections <= 1) {
      handler(fd);
      ::close(fd);
      continue;
    }
    if (int(m_workers.size()) >= m_maxConnections) {
      refuseBusy(fd);
      ::close(fd);
      continue;
    }
    auto w = std::make_unique<Worker>();
    Worker* raw = w.get();
    try {
      // handler is captured by reference; this holds only because Serve joins every worker before
      // it returns. raw stays valid because its unique_ptr stays in the list until the thread is
      // joined.
      raw->thread = std::thread([this, &handler, fd, raw] {
        handler(fd);
        ::close(fd);
        raw->done = true;
      });
    } catch (const std::system_error&) {
      // No thread to be had: as busy as at the cap.
      refuseBusy(fd);
      ::close(fd);
      continue;
    }
    m_workers.push_back(std::move(w));
  }
  // Woken by a signal or stopped: the connections still open see the flag
  // at their next wait, which is never longer than a tenth of a second.
  m_stopping = true;
  // Waits for every running handler to return before Serve itself returns.
  reap(true);
}

void LoopbackServer::reap(bool all) {
  for (auto it = m_workers.begin(); it != m_workers.end();) {
    if (all || (*it)->done) {
      (*it)->thread.join();
      it = m_workers.erase(it);
    } else {
      ++it;
    }
  }
}

void LoopbackServer::refuseBusy(int fd) const {
  static const char kBusy[] =
      "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/html\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // Never waits: a client that cannot take these few bytes gets nothing.
  [[maybe_unused]] const ssize_t n = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void LoopbackServer::Start(Handler handler) {
  m_thread = std::thread([this, handler = std::move(handler)] { Serve(handler); });
}

void LoopbackServer::Stop() {
  // exchange makes Stop run only once, so the call from the destructor after an explicit Stop does
  // nothing.
  if (m_stopped.exchange(true)) return;
  m_stopping = true;
  if (m_wake[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &c, 1);
  }
  // The serving thread is joined before the listening socket and the pipe are closed, so it never
  // polls a closed descriptor.
  if (m_thread.joinable()) m_thread.join();
  reap(true);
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_ioTimeoutMs);
  while (!head.contains("\r\n\r\n")) {
    // The deadline counts from the start, not from the last data. The size check comes before each
    // read, so a head may grow past 64 KB by one read of up to 4096 bytes and still succeed if
    // that read completes it.
    if (head.size() > 64 * 1024 || std::chrono::steady_clock::now() > deadline || m_stopping) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    head.append(buf, n);
  }
  // Any body bytes that came in the same read are dropped.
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

bool LoopbackServer::Send(int fd, const char* data, qsizetype len) const {
  using Clock = std::chrono::steady_clock;
  const auto idleLimit = std::chrono::milliseconds(m_ioTimeoutMs);
  // About 1 KB/s on average: one millisecond per byte beyond the idle limit.
  const auto deadline = Clock::now() + idleLimit + std::chrono::milliseconds(len);
  auto lastProgress = Clock::now();
  while (len > 0) {
    if (m_stopping) return false;
    const auto now = Clock::now();
    if (now - lastProgress > idleLimit || now > deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    // The socket was reported writable, and MSG_DONTWAIT keeps a partial send from blocking;
    // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE.
    const ssize_t n = ::send(fd, data, size_t(len), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    data += n;
    len -= n;
    lastProgress = Clock::now();
  }
  return true;
}

void LoopbackServer::Abort(int fd) {
  // Linger on with a zero timeout makes close send a reset and discard unsent data.
  const linger now{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

bool LoopbackServer::Pause(qint64 ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_stopping) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    // Sleeping in steps of at most 50 ms means a Stop is noticed within that time.
    std::this_thread::sleep_for(qMin(left, std::chrono::milliseconds(50)));
  }
  return false;
}

void LoopbackServer::FinishSending(int fd, int waitMs) const {
  ::shutdown(fd, SHUT_WR);
  WaitForClose(fd, waitMs);
}

void LoopbackServer::WaitForClose(int fd, int waitMs) const {
  char buf[4096];
  pollfd p{fd, POLLIN, 0};
  // The wait runs in steps of 100 ms, and data the client still sends is read and thrown away. It
  // ends when recv reports a close or an error, after waitMs, or when the server stops.
  for (int waited = 0; waited < waitMs && !m_stopping; waited += 100)
    if (::poll(&p, 1, 100) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
}

}  // namespace gwproto
