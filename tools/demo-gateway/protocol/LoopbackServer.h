#pragma once
// The small HTTP server under the gateways that run on this machine (the
// demo gateway and the one the tests run in-process): it listens on
// 127.0.0.1 only, hands every connection to a handler on its own thread,
// and stops at once when asked, also from a signal handler.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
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

  // Serves until Stop() (blocking), or in a thread of its own.
  void Serve(const Handler& handler);
  void Start(Handler handler);
  // Stops serving and listening: from now on connections are refused.
  void Stop();
  bool Stopping() const { return m_stopping; }

  // The head of a request, up to and with its blank line (at most 64 KB,
  // within 10 s); false when none came.
  bool ReadRequestHead(int fd, QByteArray& head) const;
  // Sends every byte; false when the client went away.
  static bool SendAll(int fd, const char* data, qsizetype len);
  // Closes the sending side and waits up to waitMs for the client to close,
  // so that it reads everything before the socket goes.
  void FinishSending(int fd, int waitMs) const;
  // Waits up to waitMs, or until the client closes or the server stops.
  void WaitForClose(int fd, int waitMs) const;

 private:
  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  quint16 m_port = 0;
  std::atomic<bool> m_stopping{false};
  std::thread m_thread;
};

}  // namespace gwproto
