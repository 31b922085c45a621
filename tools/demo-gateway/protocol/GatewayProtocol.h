#pragma once
// The gateway's side of the protocol, shared by the demo gateway and the
// gateway that the tests run in-process: reading a request head, and
// writing answers (XML documents, file downloads, plain statuses) as the
// client expects them.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace gwproto {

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
  // User and password of a Basic Authorization header (Windows-1252 bytes);
  // false when the request carries none or it cannot be read.
  bool basicCredentials(QString& user, QString& password) const;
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
// The same without the body (sent on its own, a large one is not copied).
QByteArray FormatResponseHead(const Response& r);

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
// One element with escaped text: <name>text</name>.
QString Element(const QString& name, const QString& text);

}  // namespace gwproto
