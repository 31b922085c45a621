#pragma once
// The small HTTP server under the gateways that run on this machine (the
// demo gateway and the one the tests run in-process): it listens on
// 127.0.0.1 only, hands every connection to a handler (one after the other
// on its own thread, or each on a thread of its own up to a cap), and
// stops at once when asked, also from a signal handler.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace gwproto {

class LoopbackServer {
 public:
  // Called with the socket of one connection; the server closes it after.
  using Handler = std::function<void(int fd)>;

  LoopbackServer() = default;
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Listens on 127.0.0.1:port (0: a port the system chooses). False, with
  // the reason in *error, when the port cannot be had.
  bool Listen(quint16 port, QString* error = nullptr);
  quint16 Port() const { return m_port; }
  // Writing one byte here makes Serve() return (safe from a signal handler).
  int WakeFd() const { return m_wake[1]; }

  // Connections served at the same time (set before serving). 1, the
  // default, serves them one after the other; with more, each has a thread
  // of its own, and a connection beyond the cap is answered "503 Service
  // Unavailable" at once instead of waiting behind the others.
  void SetMaxConnections(int n) { m_maxConnections = qMax(1, n); }
  // How long a read or a write may make no progress (10 s by default).
  void SetIoTimeoutMs(int ms) { m_ioTimeoutMs = qMax(1, ms); }

  // Serves until Stop() or a byte on WakeFd() (blocking), or in a thread
  // of its own; either way it returns only when every connection ended.
  void Serve(const Handler& handler);
  void Start(Handler handler);
  // Stops serving and listening: from now on connections are refused.
  void Stop();
  bool Stopping() const { return m_stopping; }

  // The head of a request, up to and with its blank line (at most 64 KB,
  // within the I/O time limit); false when none came.
  bool ReadRequestHead(int fd, QByteArray& head) const;
  // Sends every byte; false when the client went away.
  static bool SendAll(int fd, const char* data, qsizetype len);
  // Sends every byte unless the client stops reading (nothing taken for
  // the I/O time limit, or less than about 1 KB/s over the whole answer)
  // or the server stops; false then.
  bool Send(int fd, const char* data, qsizetype len) const;
  // Makes the closing of this socket a reset, dropping what the client did
  // not take (for a client that stopped reading).
  static void Abort(int fd);
  // Waits ms milliseconds; false when the server stopped meanwhile.
  bool Pause(qint64 ms) const;
  // Closes the sending side and waits up to waitMs for the client to close,
  // so that it reads everything before the socket goes.
  void FinishSending(int fd, int waitMs) const;
  // Waits up to waitMs, or until the client closes or the server stops.
  void WaitForClose(int fd, int waitMs) const;

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // Joins the connection threads that ended (all of them with all = true).
  void reap(bool all);
  void refuseBusy(int fd) const;

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  quint16 m_port = 0;
  int m_maxConnections = 1;
  int m_ioTimeoutMs = 10000;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_stopped{false};
  std::thread m_thread;
  // Only the serving thread touches the list (and Stop, once that ended).
  std::list<std::unique_ptr<Worker>> m_workers;
};

}  // namespace gwproto
