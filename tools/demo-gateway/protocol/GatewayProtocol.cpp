/*
 * Turns a raw request head into a Request, and builds Responses and answer documents for the
 * gateways. ParseRequestHead keeps the target and the header list, and header, path, queryValue
 * and basicCredentials work each answer out from those on demand. The builders fill a Response,
 * which FormatResponseHead turns into an HTTP/1.0 head whose length header follows the Response's
 * settings and which always asks for the connection to be closed. AnswerXml and Element escape the
 * texts they receive, but payload and attributes are inserted unchanged.
 */
#include "protocol/GatewayProtocol.h"

#include <QUrlQuery>

#include "platform/Cp1252.h"

namespace gwproto {

// A linear scan where the first match wins, so later headers with the same name are never
// returned.
QByteArray Request::header(const QByteArray& name, bool* found) const {
  for (const auto& h : headers) {
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
      if (found) *found = true;
      return h.second;
    }
  }
  if (found) *found = false;
  return QByteArray();
}

QByteArray Request::path() const {
  const qsizetype q = target.indexOf('?');
  return q < 0 ? target : target.left(q);
}

QString Request::queryValue(const QString& name) const {
  const qsizetype q = target.indexOf('?');
  if (q < 0) return QString();
  // The target is read as Latin-1, and QUrlQuery decodes its percent escapes; an absent parameter
  // gives an empty QString.
  const QUrlQuery query(QString::fromLatin1(target.mid(q + 1)));
  return query.queryItemValue(name, QUrl::FullyDecoded);
}

bool Request::basicCredentials(QString& user, QString& password) const {
  bool found = false;
  const QByteArray value = header("Authorization", &found).trimmed();
  // The "Basic " prefix must match exactly, case included, so "basic abc" gives false.
  if (!found || !value.startsWith("Basic ")) return false;
  // With AbortOnBase64DecodingErrors, any invalid character makes the whole value fail instead of
  // being skipped.
  const auto decoded = QByteArray::fromBase64Encoding(value.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return false;
  const QByteArray pair = *decoded;
  // The split is at the first colon, so "ann:a:b" gives user "ann" and password "a:b".
  const qsizetype colon = pair.indexOf(':');
  if (colon < 0) return false;
  user = Cp1252::toUnicode(pair.left(colon));
  password = Cp1252::toUnicode(pair.mid(colon + 1));
  return true;
}

bool ParseRequestHead(const QByteArray& head, Request& out) {
  // out is cleared first, so a false result may leave fields from this head but none from an
  // earlier request.
  out = Request();
  out.rawHead = head;
  QList<QByteArray> lines = head.split('\n');
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  if (lines.isEmpty()) return false;
  const QList<QByteArray> parts = lines[0].split(' ');
  // The request line needs exactly three parts separated by single spaces; a doubled space
  // produces an empty part and fails.
  if (parts.size() != 3 || !parts[2].startsWith("HTTP/")) return false;
  out.method = parts[0];
  out.target = parts[1];
  out.version = parts[2];
  for (qsizetype i = 1; i < lines.size(); ++i) {
    if (lines[i].isEmpty()) break;
    const qsizetype colon = lines[i].indexOf(':');
    // A header line with no colon, or with an empty name, rejects the whole head.
    if (colon <= 0) return false;
    out.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
  }
  return true;
}

QByteArray FormatResponse(const Response& r) { return FormatResponseHead(r) + r.body; }

QByteArray FormatResponseHead(const Response& r) {
  QByteArray out = "HTTP/1.0 " + QByteArray::number(r.status) + ' ' + r.reason + "\r\n";
  for (const auto& h : r.headers) out += h.first + ": " + h.second + "\r\n";
  // announcedLength lets a head claim a length other than the body's own: for example, a body of
  // 10 bytes announced as 20.
  const qint64 len = r.announcedLength >= 0 ? r.announcedLength : r.body.size();
  if (r.length == LengthHeader::Standard) out += "Content-Length: " + QByteArray::number(len) + "\r\n";
  if (r.length == LengthHeader::LowerCase) out += "content-length: " + QByteArray::number(len) + "\r\n";
  out += "Connection: close\r\n\r\n";
  return out;
}

Response XmlResponse(const QByteArray& xml, const QByteArray& charset) {
  Response r;
  r.headers.append(qMakePair(QByteArray("Content-Type"), "text/xml; charset=" + charset));
  r.body = xml;
  return r;
}

Response FileResponse(const QByteArray& bytes, const QString& fileName,
                      const QList<QPair<QByteArray, QByteArray>>& extra) {
  Response r;
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/zip")));
  r.headers.append(qMakePair(QByteArray("Content-Disposition"), "attachment; filename=\"" + fileName.toUtf8() + "\""));
  r.headers += extra;
  r.body = bytes;
  return r;
}

Response StatusResponse(int status, const QByteArray& reason) {
  Response r;
  r.status = status;
  r.reason = reason;
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
  r.body = "<html><body>" + reason + "</body></html>";
  return r;
}

QByteArray AnswerXml(const QString& result, const QString& payload, const QString& message,
                     const QString& responseAttributes) {
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response");
  if (!responseAttributes.isEmpty()) xml += u' ' + responseAttributes;
  xml += QStringLiteral("><result>") + result.toHtmlEscaped() + QStringLiteral("</result>");
  if (!message.isEmpty())
    xml += QStringLiteral("<error><message>") + message.toHtmlEscaped() + QStringLiteral("</message></error>");
  xml += payload + QStringLiteral("</response>\n");
  return xml.toUtf8();
}

QString B64(const QString& text) { return QString::fromLatin1(Cp1252::fromUnicode(text).toBase64()); }

QString Element(const QString& name, const QString& text) {
  return u'<' + name + u'>' + text.toHtmlEscaped() + QStringLiteral("</") + name + u'>';
}

}  // namespace gwproto
