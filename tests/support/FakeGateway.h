#pragma once
// A gateway that runs inside the test program: an HTTP/1.0 server on
// 127.0.0.1 and a port the system chooses, in a thread of its own (plain
// POSIX sockets). It records every request line and its headers, checks
// the Basic credentials it was given, answers each gateway function
// ("func" of the query) with the answer set for it, and can serve files
// with chosen headers, answer without a length, drop the connection, or be
// stopped so that connections are refused.
//
//   fakegw::FakeGateway gw;
//   gw.setCredentials("mario", "segreto");
//   gw.setXml("authuser", "<response><result>OK</result></response>");
//   client.Server = gw.server();            // "127.0.0.1:<port>"
//   ... gw.requests()[0].target ...
//
// The protocol helpers (ParseRequestHead, FormatResponse, the answer
// builders) are those of the demo gateway (protocol/GatewayProtocol.h).
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <mutex>

#include "protocol/GatewayProtocol.h"
#include "protocol/LoopbackServer.h"

namespace fakegw {

// The protocol helpers live with the demo gateway, which shares them.
using gwproto::AnswerXml;
using gwproto::B64;
using gwproto::Delivery;
using gwproto::FileResponse;
using gwproto::FormatResponse;
using gwproto::LengthHeader;
using gwproto::ParseRequestHead;
using gwproto::Request;
using gwproto::Response;
using gwproto::StatusResponse;
using gwproto::XmlResponse;

class FakeGateway {
 public:
  // Starts listening at once.
  FakeGateway();
  // Stops the server.
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  quint16 port() const { return m_server.Port(); }
  // "127.0.0.1:<port>", what the client's server setting takes.
  QString server() const;

  // Requests must carry Basic credentials for this user and password
  // (Windows-1252 bytes, one line); any other request gets `refusal`.
  // Empty user and password: no check.
  void setCredentials(const QString& user, const QString& password);
  void setRefusal(const Response& refusal);

  // The answer to one gateway function; functions without one get 404.
  void setResponse(const QString& func, const Response& r);
  void setXml(const QString& func, const QByteArray& xml) { setResponse(func, XmlResponse(xml)); }

  QList<Request> requests() const;
  void clearRequests();

  // Stops listening: from now on connections are refused.
  void stop();

  // A port on 127.0.0.1 where nothing listens (for refused connections).
  static quint16 UnusedPort();

 private:
  void serve(int fd);

  gwproto::LoopbackServer m_server;
  mutable std::mutex m_mutex;
  QList<Request> m_requests;
  QMap<QString, Response> m_responses;
  QString m_user, m_password;
  Response m_refusal;
};

}  // namespace fakegw
