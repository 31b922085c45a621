#include "platform/XmlValues.h"

#include <QDomElement>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "platform/Base64.h"
#include "platform/Cp1252.h"

namespace {

QString childText(const QDomNode& parent, const QString& name, bool b64Decode, bool* found = nullptr) {
  const QDomElement child = parent.firstChildElement(name);
  if (found) *found = !child.isNull();
  if (child.isNull()) return QString();
  const QString text = child.text();
  return b64Decode ? DecodeString(text) : text;
}

int toIntegerOrZero(const QString& text) {
  int v = 0;
  return TryStrToInt(text, v) ? v : 0;
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

int digitsAt(const QString& s, int from, int count) {
  int v = 0;
  for (int i = from; i < from + count; ++i) v = v * 10 + (s[i].unicode() - u'0');
  return v;
}

// The encoding named by the XML declaration at the start of the bytes
// (lower-cased), or an empty text when there is none.
QString declaredEncoding(const QByteArray& bytes) {
  const QString head = QString::fromLatin1(bytes.left(512));
  static const QRegularExpression decl(
      QStringLiteral("^\\s*<\\?xml\\s[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
  const QRegularExpressionMatch m = decl.match(head);
  return m.hasMatch() ? m.captured(1).toLower() : QString();
}

}  // namespace

QString GetChildNodeValueAsString(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode) {
  return childText(AParentNode, AChildNodeName, AB64Decode);
}

int GetChildNodeValueAsInteger(const QDomNode& AParentNode, const QString& AChildNodeName,
                               bool AB64Decode) {
  return toIntegerOrZero(childText(AParentNode, AChildNodeName, AB64Decode));
}

TDateTime GetChildNodeValueAsDate(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode) {
  bool found = false;
  const QString text = childText(AParentNode, AChildNodeName, AB64Decode, &found);
  return found ? ConvDate(text) : 0;
}

TDateTime GetChildNodeValueAsDateTime(const QDomNode& AParentNode, const QString& AChildNodeName) {
  bool found = false;
  const QString text = childText(AParentNode, AChildNodeName, false, &found);
  return found ? ConvDateTime(text) : 0;
}

QString GetAttribAsString(const QDomNode& ANode, const QString& AttribName) {
  const QDomElement e = ANode.toElement();
  if (e.isNull()) return QString();
  return e.attribute(AttribName);
}

int GetAttribAsIntger(const QDomNode& ANode, const QString& AttribName) {
  return toIntegerOrZero(GetAttribAsString(ANode, AttribName));
}

bool HasAttrib(const QDomNode& ANode, const QString& AttribName) {
  const QDomElement e = ANode.toElement();
  return !e.isNull() && e.hasAttribute(AttribName);
}

TDateTime ConvDate(const QString& d) {
  if (d.size() != 10) return 0;
  for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!isAsciiDigit(d[i]))
      throw EConvertError(QStringLiteral("'%1' non \u00E8 una data valida").arg(d).toStdString());
  return EncodeDate(digitsAt(d, 0, 4), digitsAt(d, 5, 2), digitsAt(d, 8, 2));
}

TDateTime ConvDateTime(const QString& dt) {
  FormatSettings fs = FormatSettings::italian();
  fs.DateSeparator = u'-';
  fs.TimeSeparator = u':';
  fs.ShortDateFormat = QStringLiteral("yyyy-mm-dd");
  fs.LongTimeFormat = QStringLiteral("hh:nn:ss");
  fs.ShortTimeFormat = QStringLiteral("hh:nn");
  TDateTime v = 0;
  return TryStrToDateTime(dt, v, fs) ? v : 0;
}

bool ParseXmlBytes(const QByteArray& bytes, QDomDocument& doc, QString* errorText) {
  QString msg;
  int line = 0, column = 0;
  bool ok = false;
  const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
  const bool utf8Bom = bytes.startsWith("\xEF\xBB\xBF");
  const QString enc = (utf16 || utf8Bom) ? QString() : declaredEncoding(bytes);
  if (enc == u"iso-8859-1" || enc == u"latin1" || enc == u"iso_8859-1" || enc == u"us-ascii") {
    ok = doc.setContent(QString::fromLatin1(bytes), &msg, &line, &column);
  } else if (enc == u"windows-1252" || enc == u"cp1252") {
    ok = doc.setContent(Cp1252::toUnicode(bytes), &msg, &line, &column);
  } else {
    // UTF-8 (declared, marked or by default), UTF-16 and whatever else the
    // XML reader itself knows.
    ok = doc.setContent(bytes, &msg, &line, &column);
  }
  if (!ok && errorText)
    *errorText = QStringLiteral("riga %1, colonna %2: %3").arg(IntToStr(line), IntToStr(column), msg);
  return ok;
}
