#include "platform/XmlValues.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QDomElement>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/rtf/RtfEscapes.h"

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

// How bytes are turned into text: by the XML reader itself (UTF-8, declared,
// marked or by default, UTF-16 and whatever else it knows), or through one of
// our single-byte code pages, by the declaration at the start of the bytes.
enum class ByteEncoding { Reader, Latin1, Cp1252 };

ByteEncoding byteEncoding(const QByteArray& head) {
  if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") || head.startsWith("\xEF\xBB\xBF"))
    return ByteEncoding::Reader;
  static const QRegularExpression decl(
      QStringLiteral("^\\s*<\\?xml\\s[^>]*?encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
  const QRegularExpressionMatch m = decl.match(QString::fromLatin1(head.left(512)));
  const QString enc = m.hasMatch() ? m.captured(1).toLower() : QString();
  if (enc == u"iso-8859-1" || enc == u"latin1" || enc == u"iso_8859-1" || enc == u"us-ascii")
    return ByteEncoding::Latin1;
  if (enc == u"windows-1252" || enc == u"cp1252") return ByteEncoding::Cp1252;
  return ByteEncoding::Reader;
}

std::atomic<qint64> g_xmlMaxSize{XmlDefaultMaxSize};

bool refuse(QString* errorText, const QString& reason) {
  if (errorText) *errorText = reason;
  return false;
}

QString sizeRefusal(qint64 size, qint64 limit, const char* unit) {
  return QStringLiteral("documento XML rifiutato: dimensione di %1 %3 oltre il limite di %2 %3")
      .arg(QString::number(size), QString::number(limit), QString::fromLatin1(unit));
}

QString placed(qint64 line, qint64 column, const QString& msg) {
  return QStringLiteral("riga %1, colonna %2: %3").arg(QString::number(line), QString::number(column), msg);
}

QString dtdRefusal(const QXmlStreamReader& r) {
  return QStringLiteral("documento XML rifiutato: dichiarazione DOCTYPE non ammessa (riga %1, colonna %2)")
      .arg(QString::number(r.lineNumber()), QString::number(r.columnNumber()));
}

QString entityRefusal(const QXmlStreamReader& r) {
  return QStringLiteral("documento XML rifiutato: riferimento a entit\u00E0 non ammesso (riga %1, colonna %2)")
      .arg(QString::number(r.lineNumber()), QString::number(r.columnNumber()));
}

QString depthRefusal(const QXmlStreamReader& r) {
  return QStringLiteral("documento XML rifiutato: annidamento oltre il limite di %1 livelli (riga %2, colonna %3)")
      .arg(QString::number(XmlMaxDepth), QString::number(r.lineNumber()), QString::number(r.columnNumber()));
}

// One linear pass over the input before any tree is built, through the one
// bounded reader: what it refuses costs no more than the input read up to
// that point. Every token that passes its checks, the end of the document
// included, is shown to visit (when given), which ends the pass early by
// returning false.
template <typename Input>
bool prescan(const Input& input, QString* errorText, const XmlTokenVisitor* visit = nullptr) {
  XmlStreamInput in(input);
  for (;;) {
    const QXmlStreamReader::TokenType token = in.next();
    if (token == QXmlStreamReader::Invalid) return refuse(errorText, in.errorText());
    if (visit && !(*visit)(in.reader())) return false;
    if (token == QXmlStreamReader::EndDocument) return true;
  }
}

// Text that the tree builder leaves out although it is content. XML counts
// as layout only text made of its four whitespace characters written as
// they are (which the one-pass readers skip too); the tree builder also
// drops text whose characters are all blanks by a wider measure: blanks
// written as character references ("&#32;", "&#9;", which the author
// wrote on purpose, since layout is never written so) and blanks outside
// XML's four (U+00A0). Such text is a value like any other: a check box's
// checked value " ", a label of one tab.
bool treeDropsContent(const QXmlStreamReader& r) {
  return r.isCharacters() && !r.isCDATA() && !r.isWhitespace() && r.text().trimmed().isEmpty();
}

// Puts the text that the tree builder dropped (treeDropsContent) back in
// its place. The input is read again by a reader like the builder's own,
// token by token beside the tree, so that each dropped text goes between
// the nodes it stood between. Should the tree not match the tokens in any
// way, the tree is left as it was built.
template <typename Input>
void restoreDroppedText(const Input& input, QDomDocument& doc) {
  QXmlStreamReader r(input);
  r.setNamespaceProcessing(false);
  struct Level {
    QDomNode parent;
    QDomNode last;  // the node of the last token read inside parent
  };
  struct Insert {
    QDomNode parent, after;
    QString text;
  };
  std::vector<Level> open;
  std::vector<Insert> inserts;
  bool rootSeen = false;
  const auto nextNode = [](const Level& l) { return l.last.isNull() ? l.parent.firstChild() : l.last.nextSibling(); };
  // Steps over the node of the current token; false when it is not there.
  const auto take = [&](bool fits) {
    Level& l = open.back();
    const QDomNode n = nextNode(l);
    if (n.isNull() || !fits) return false;
    l.last = n;
    return true;
  };
  while (!r.atEnd()) {
    const QXmlStreamReader::TokenType t = r.readNext();
    if (t == QXmlStreamReader::Invalid) return;
    if (open.empty()) {
      if (t != QXmlStreamReader::StartElement) continue;
      const QDomElement root = doc.documentElement();
      if (rootSeen || root.isNull() || root.tagName() != r.qualifiedName()) return;
      rootSeen = true;
      open.push_back({root, QDomNode()});
      continue;
    }
    const QDomNode n = nextNode(open.back());
    switch (t) {
      case QXmlStreamReader::StartElement:
        if (!take(n.isElement() && n.toElement().tagName() == r.qualifiedName())) return;
        open.push_back({n, QDomNode()});
        break;
      case QXmlStreamReader::EndElement:
        open.pop_back();
        break;
      case QXmlStreamReader::Characters:
        if (r.isWhitespace()) break;
        if (treeDropsContent(r)) {
          inserts.push_back({open.back().parent, open.back().last, r.text().toString()});
          break;
        }
        if (!take((n.isText() || n.isCDATASection()) && n.nodeValue() == r.text())) return;
        break;
      case QXmlStreamReader::Comment:
        if (!take(n.isComment())) return;
        break;
      case QXmlStreamReader::ProcessingInstruction:
        if (!take(n.isProcessingInstruction())) return;
        break;
      default:
        break;
    }
  }
  if (!open.empty() || !rootSeen) return;
  // Last first: texts that follow the same node keep their order.
  for (auto it = inserts.rbegin(); it != inserts.rend(); ++it) {
    const QDomText text = doc.createTextNode(it->text);
    if (it->after.isNull())
      it->parent.insertBefore(text, it->parent.firstChild());
    else
      it->parent.insertAfter(text, it->after);
  }
}

template <typename Input>
bool parseChecked(const Input& input, QDomDocument& doc, QString* errorText) {
  bool dropped = false;
  const XmlTokenVisitor seeDropped = [&dropped](const QXmlStreamReader& r) {
    if (!dropped && treeDropsContent(r)) dropped = true;
    return true;
  };
  if (!prescan(input, errorText, &seeDropped)) return false;
  QString msg;
  int line = 0, column = 0;
  if (doc.setContent(input, &msg, &line, &column)) {
    if (dropped) restoreDroppedText(input, doc);
    return true;
  }
  if (errorText) *errorText = placed(line, column, msg);
  return false;
}

// A character reference at the start of text ("&#" and decimal digits, or
// "&#x" and hexadecimal ones, then ";"): its length, 0 when the text does
// not start with one, -1 when it may still become one with more text. The
// value of a number beyond the code space is 0x110000.
qsizetype referenceAt(QStringView s, char32_t& value) {
  value = 0;
  if (s.size() < 2) return s.size() == 1 && s[0] == u'&' ? -1 : 0;
  if (s[0] != u'&' || s[1] != u'#') return 0;
  qsizetype i = 2;
  const bool hex = i < s.size() && s[i] == u'x';
  if (hex) ++i;
  const qsizetype digitsFrom = i;
  for (; i < s.size(); ++i) {
    const char16_t c = s[i].unicode();
    const int d = hex ? rtf::HexDigitValue(c) : rtf::IsDigit(c) ? c - u'0' : -1;
    if (d < 0) break;
    value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(d), 0x110000);
  }
  if (i == s.size()) return -1;
  return s[i] == u';' && i > digitsFrom ? i + 1 : 0;
}

}  // namespace

QString XmlCarriedText(const QString& text) {
  QString out;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
      if (!out.isNull()) out += QStringView(text).sliced(i, 2);
      ++i;
      continue;
    }
    const bool carried = XmlCarries(c.unicode());
    if (carried && out.isNull()) continue;
    // The first one found: the text up to it is copied, then each character.
    if (out.isNull()) {
      out.reserve(n);
      out = text.left(i);
    }
    out += carried ? c : QChar(u'?');
  }
  return out.isNull() ? text : out;
}

// Puts "?" for the character references to characters that XML cannot
// carry, in text that arrives a piece at a time: what may be the start of
// a reference, or of a comment, an instruction or a CDATA section, that the
// next piece completes is held back until then.
class XmlReferenceMender {
 public:
  QString take(QStringView piece, bool last);

 private:
  enum class Mode { Content, Comment, Instruction, CData };
  Mode m_mode = Mode::Content;
  QString m_held;
  char16_t m_prev[2] = {0, 0};  // the two characters before, inside a comment, instruction or section
};

QString XmlReferenceMender::take(QStringView piece, bool last) {
  // A reference of more characters than this has leading zeros beyond
  // reason: it is left for the reader to judge.
  constexpr qsizetype kLongestHeld = 64;
  QString in = std::exchange(m_held, QString());
  in += piece;
  QString out;
  out.reserve(in.size());
  const qsizetype n = in.size();
  qsizetype i = 0;
  const auto holdRest = [&] {
    if (!last && n - i <= kLongestHeld) {
      m_held = in.sliced(i);
    } else {
      out += QStringView(in).sliced(i);
    }
    i = n;
  };
  while (i < n) {
    if (m_mode != Mode::Content) {
      const char16_t c = in[i++].unicode();
      out += QChar(c);
      const bool closed = c == u'>' && (m_mode == Mode::Instruction ? m_prev[1] == u'?'
                                        : m_mode == Mode::Comment  ? m_prev[0] == u'-' && m_prev[1] == u'-'
                                                                   : m_prev[0] == u']' && m_prev[1] == u']');
      if (closed) {
        m_mode = Mode::Content;
        m_prev[0] = m_prev[1] = 0;
      } else {
        m_prev[0] = m_prev[1];
        m_prev[1] = c;
      }
      continue;
    }
    const QChar c = in[i];
    if (c == u'&') {
      char32_t value = 0;
      const qsizetype len = referenceAt(QStringView(in).sliced(i), value);
      if (len < 0) {
        holdRest();
      } else if (len == 0) {
        out += c;
        ++i;
      } else {
        if (XmlCarries(value))
          out += QStringView(in).sliced(i, len);
        else
          out += u'?';
        i += len;
      }
      continue;
    }
    if (c == u'<') {
      static const QString kOpeners[] = {QStringLiteral("<!--"), QStringLiteral("<?"), QStringLiteral("<![CDATA[")};
      static const Mode kModes[] = {Mode::Comment, Mode::Instruction, Mode::CData};
      const QStringView rest = QStringView(in).sliced(i);
      bool opened = false, partial = false;
      for (size_t k = 0; k < std::size(kOpeners); ++k) {
        if (rest.startsWith(kOpeners[k])) {
          out += kOpeners[k];
          i += kOpeners[k].size();
          m_mode = kModes[k];
          opened = true;
          break;
        }
        if (QStringView(kOpeners[k]).startsWith(rest)) partial = true;
      }
      if (opened) continue;
      if (partial) {
        holdRest();
        continue;
      }
      out += c;
      ++i;
      continue;
    }
    qsizetype j = i + 1;
    while (j < n && in[j] != u'&' && in[j] != u'<') ++j;
    out += QStringView(in).sliced(i, j - i);
    i = j;
  }
  return out;
}

QString UncarriedReferencesAsQuestionMarks(const QString& xml) {
  // Mostly there is none: the text is handed back as it is.
  bool any = false;
  for (qsizetype at = xml.indexOf(QLatin1String("&#")); at >= 0 && !any; at = xml.indexOf(QLatin1String("&#"), at + 2)) {
    char32_t value = 0;
    any = referenceAt(QStringView(xml).sliced(at), value) > 0 && !XmlCarries(value);
  }
  if (!any) return xml;
  return XmlReferenceMender().take(xml, true);
}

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

qint64 XmlMaxSize() { return g_xmlMaxSize.load(std::memory_order_relaxed); }

void SetXmlMaxSize(qint64 limit) {
  g_xmlMaxSize.store(limit < 1 ? XmlDefaultMaxSize : limit, std::memory_order_relaxed);
}

bool ParseXmlBytes(const QByteArray& bytes, QDomDocument& doc, QString* errorText) {
  doc.clear();
  const qint64 limit = XmlMaxSize();
  if (bytes.size() > limit) return refuse(errorText, sizeRefusal(bytes.size(), limit, "byte"));
  switch (byteEncoding(bytes)) {
    case ByteEncoding::Latin1: return parseChecked(QString::fromLatin1(bytes), doc, errorText);
    case ByteEncoding::Cp1252: return parseChecked(Cp1252::toUnicode(bytes), doc, errorText);
    case ByteEncoding::Reader: break;
  }
  return parseChecked(bytes, doc, errorText);
}

bool ParseXmlText(const QString& text, QDomDocument& doc, QString* errorText) {
  doc.clear();
  return parseChecked(text, doc, errorText);
}

bool ScanXmlText(const QString& text, const XmlTokenVisitor& visit, QString* errorText) {
  return prescan(text, errorText, &visit);
}

XmlStreamInput::XmlStreamInput(QIODevice* ADevice, XmlUncarriedReferences AReferences) : m_device(ADevice) {
  if (AReferences == XmlUncarriedReferences::AsQuestionMarks) m_mender = std::make_unique<XmlReferenceMender>();
}

XmlStreamInput::XmlStreamInput(const QByteArray& ABytes, XmlUncarriedReferences AReferences) {
  if (AReferences == XmlUncarriedReferences::AsQuestionMarks) m_mender = std::make_unique<XmlReferenceMender>();
  auto buffer = std::make_unique<QBuffer>();
  buffer->setData(ABytes);
  buffer->open(QIODevice::ReadOnly);
  m_device = buffer.get();
  m_ownDevice = std::move(buffer);
}

XmlStreamInput::XmlStreamInput(const QString& AText) : m_reader(AText) {
  const qint64 limit = XmlMaxSize();
  if (AText.size() > limit) fail(sizeRefusal(AText.size(), limit, "caratteri"));
}

XmlStreamInput::~XmlStreamInput() = default;

QXmlStreamReader::TokenType XmlStreamInput::fail(const QString& reason) {
  if (m_error.isEmpty()) m_error = reason.isEmpty() ? QStringLiteral("documento XML non valido") : reason;
  return QXmlStreamReader::Invalid;
}

// One more piece of the input into the reader; false at the end of it or
// when the size limit is passed (then failed()).
bool XmlStreamInput::feed() {
  // Single-byte code pages can be cut anywhere; the reader itself keeps
  // the pieces of a character that other encodings split.
  constexpr qint64 kPiece = 1 << 20;
  if (!m_device) return false;
  const qint64 limit = XmlMaxSize();
  // The whole size, when the device knows it, says more than the limit, and
  // is refused before anything of it is read.
  const qint64 size = m_device->isSequential() ? 0 : m_device->size();
  if (m_read == 0 && size > limit) {
    fail(sizeRefusal(size, limit, "byte"));
    return false;
  }
  const QByteArray piece = m_device->read(kPiece);
  if (piece.isEmpty()) {
    // The end of the input: what the mender held back goes in as it is.
    if (!m_asText || !m_mender) return false;
    const QString rest = m_mender->take(QStringView(), true);
    if (rest.isEmpty()) return false;
    m_reader.addData(rest);
    return true;
  }
  if (m_read == 0) {
    const ByteEncoding enc = byteEncoding(piece);
    m_cp1252 = enc == ByteEncoding::Cp1252;
    m_asText = enc != ByteEncoding::Reader;
  }
  m_read += piece.size();
  if (m_read > limit) {
    fail(sizeRefusal(qMax(size, m_read), limit, "byte"));
    return false;
  }
  if (!m_asText) {
    m_reader.addData(piece);
    return true;
  }
  const QString text = m_cp1252 ? Cp1252::toUnicode(piece) : QString::fromLatin1(piece);
  m_reader.addData(m_mender ? m_mender->take(text, false) : text);
  return true;
}

QXmlStreamReader::TokenType XmlStreamInput::next() {
  if (failed()) return QXmlStreamReader::Invalid;
  for (;;) {
    const QXmlStreamReader::TokenType t = m_reader.readNext();
    if (m_reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
      if (feed()) continue;
      if (failed()) return QXmlStreamReader::Invalid;
    }
    if (m_reader.hasError())
      return fail(placed(m_reader.lineNumber(), m_reader.columnNumber(), m_reader.errorString()));
    switch (t) {
      case QXmlStreamReader::DTD:
        return fail(dtdRefusal(m_reader));
      case QXmlStreamReader::EntityReference:
        return fail(entityRefusal(m_reader));
      case QXmlStreamReader::StartElement:
        if (++m_depth > XmlMaxDepth) return fail(depthRefusal(m_reader));
        break;
      case QXmlStreamReader::EndElement:
        --m_depth;
        break;
      default:
        break;
    }
    return t;
  }
}
