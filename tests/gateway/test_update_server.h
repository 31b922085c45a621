#pragma once
// A small HTTP server on 127.0.0.1 for the update tests: it serves bytes by
// path (404 for anything else) and records the paths asked for. A path can
// also be served with another status, announcing a length other than the
// body's, or slowly (a chunk every so many milliseconds).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

class UpdateServer {
 public:
  UpdateServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_listen, 16);
    socklen_t len = sizeof addr;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~UpdateServer() {
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
  }

  QString server() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
  // How a path is served: its status; the length announced (-1: the
  // body's); the body sent in chunks of `chunk` bytes (0: at once), one
  // every `everyMs` milliseconds. The head can hold one line of
  // `longHeadLine` bytes; or, with `endlessHead` bytes, it never ends: a
  // line of that many bytes every `everyMs` milliseconds, until the client
  // goes (or 64 MB were sent).
  struct Plan {
    int status = 200;
    qint64 announced = -1;
    int chunk = 0;
    int everyMs = 0;
    int longHeadLine = 0;
    int endlessHead = 0;
  };
  void serve(const QByteArray& path, const QByteArray& body) { serve(path, body, Plan{}); }
  void serve(const QByteArray& path, const QByteArray& body, const Plan& plan) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_files[path] = body;
    m_plans[path] = plan;
  }
  void remove(const QByteArray& path) {
    std::lock_guard<std::mutex> l(m_mutex);
    m_files.remove(path);
  }
  QList<QByteArray> paths() const {
    std::lock_guard<std::mutex> l(m_mutex);
    return m_paths;
  }

 private:
  void run() {
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(m_listen, nullptr, nullptr);
      if (fd < 0) continue;
      answer(fd);
      ::close(fd);
    }
  }
  void answer(int fd) {
    QByteArray head;
    char buf[4096];
    while (!head.contains("\r\n\r\n") && head.size() < 65536) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, n);
    }
    const QList<QByteArray> parts = head.left(head.indexOf("\r\n")).split(' ');
    const QByteArray path = parts.size() > 1 ? parts[1] : QByteArray();
    QByteArray answerHead, body;
    Plan plan;
    {
      std::lock_guard<std::mutex> l(m_mutex);
      m_paths.append(path);
      if (m_files.contains(path)) {
        body = m_files[path];
        plan = m_plans[path];
        answerHead = "HTTP/1.0 " + QByteArray::number(plan.status) + (plan.status == 200 ? " OK" : " Error") +
               "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               QByteArray::number(plan.announced >= 0 ? plan.announced : body.size()) +
               "\r\nConnection: close\r\n\r\n";
      } else {
        answerHead = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
    }
    if (plan.endlessHead > 0) {
      if (!sendAll(fd, "HTTP/1.0 200 OK\r\n")) return;
      const QByteArray line = "X-Pad: " + QByteArray(plan.endlessHead, 'h') + "\r\n";
      for (qint64 sent = 0; sent < 64LL * 1024 * 1024 && !m_stop; sent += line.size()) {
        if (!sendAll(fd, line)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(plan.everyMs));
      }
      return;
    }
    if (plan.longHeadLine > 0) answerHead.insert(answerHead.indexOf("\r\n") + 2, "X-Long: " + QByteArray(plan.longHeadLine, 'h') + "\r\n");
    if (!sendAll(fd, answerHead)) return;
    const qsizetype chunk = plan.chunk > 0 ? plan.chunk : qMax<qsizetype>(1, body.size());
    for (qsizetype at = 0; at < body.size() && !m_stop; at += chunk) {
      if (at > 0 && plan.everyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(plan.everyMs));
      if (!sendAll(fd, body.mid(at, chunk))) return;
    }
    ::shutdown(fd, SHUT_WR);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) > 0) ::recv(fd, buf, sizeof buf, 0);
  }

  static bool sendAll(int fd, const QByteArray& out) {
    qsizetype sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(fd, out.constData() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  }

  int m_listen = -1;
  quint16 m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  QMap<QByteArray, QByteArray> m_files;
  QMap<QByteArray, Plan> m_plans;
  QList<QByteArray> m_paths;
};

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace updtest {

// The application object of the update tests (widgets offscreen).
inline void app() {
  static int argc = 1;
  static char arg0[] = "tests_gateway";
  static char* argv[] = {arg0, nullptr};
  if (!QCoreApplication::instance()) new QApplication(argc, argv);
}

// Runs the event loop until done is set (false after the timeout).
inline bool waitFor(const bool& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done && t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (!done) QThread::msleep(2);
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  return done;
}

}  // namespace updtest
