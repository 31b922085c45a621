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
// builders) do not depend on the server, so that a stand-alone demo
// gateway can reuse them.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <thread>

namespace fakegw {

// One request as it reached the gateway.
struct Request {
  QByteArray method;   // "GET"
  QByteArray target;   // "/vorane_gw/gw.php?func=authuser&tk=123"
  QByteArray version;  // "HTTP/1.0"
  QList<QPair<QByteArray, QByteArray>> headers;  // in order, as sent
  QByteArray rawHead;  // the whole head, request line included

  // The first header of that name (compared without regard to case);
  // found tells whether it was there.
  QByteArray header(const QByteArray& name, bool* found = nullptr) const;
  // The decoded value of a query parameter of the target ("" when absent).
  QString queryValue(const QString& name) const;
  QString func() const { return queryValue(QStringLiteral("func")); }
  // The path of the target, without the query.
  QByteArray path() const;
};

// Parses a request head (up to and including the blank line). False when
// it is not a request line followed by headers.
bool ParseRequestHead(const QByteArray& head, Request& out);

// How the length of an answer is told.
enum class LengthHeader {
  Standard,   // "Content-Length: n"
  LowerCase,  // "content-length: n"
  None,       // no length: the body ends with the connection
};

// What happens to the connection.
enum class Delivery {
  Whole,           // the head and the whole body
  DropBeforeHead,  // the request is read, then the connection is closed
  DropInBody,      // the head and half of the body, then the connection is closed
  StallInBody,     // the head and half of the body, then nothing (until the client gives up)
};

struct Response {
  int status = 200;
  QByteArray reason = "OK";
  QList<QPair<QByteArray, QByteArray>> headers;  // besides the length
  QByteArray body;
  LengthHeader length = LengthHeader::Standard;
  // When set, this length is announced instead of the body's own.
  qint64 announcedLength = -1;
  Delivery delivery = Delivery::Whole;
};

// The bytes of a response: status line, headers, length, blank line, body.
QByteArray FormatResponse(const Response& r);

// An XML answer ("text/xml; charset=...") with the given document.
Response XmlResponse(const QByteArray& xml, const QByteArray& charset = "UTF-8");
// A file download: content type "application/zip", the file name in a
// Content-Disposition header, and the extra headers given.
Response FileResponse(const QByteArray& bytes, const QString& fileName,
                      const QList<QPair<QByteArray, QByteArray>>& extra = {});
// A plain status without body ("404 Not Found" and the like).
Response StatusResponse(int status, const QByteArray& reason);

// The standard answer document: <response> with <result>, the payload
// markup, and <error><message> when message is not empty; attributes of
// <response> as given ("ply_min_ver=\"1.20\"").
QByteArray AnswerXml(const QString& result, const QString& payload = QString(), const QString& message = QString(),
                     const QString& responseAttributes = QString());
// Base64 of the Windows-1252 bytes of a text, as the gateway writes it.
QString B64(const QString& text);

class FakeGateway {
 public:
  // Starts listening at once.
  FakeGateway();
  // Stops the server.
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  quint16 port() const { return m_port; }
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
  void run();
  void serve(int fd);

  int m_listen = -1;
  int m_wake[2] = {-1, -1};
  quint16 m_port = 0;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  mutable std::mutex m_mutex;
  QList<Request> m_requests;
  QMap<QString, Response> m_responses;
  QString m_user, m_password;
  Response m_refusal;
};

}  // namespace fakegw
