#pragma once
// Readers of single values in XML documents (the gateway's answers and the
// description file of a procedure package): an attribute or the text of a
// child element, as text, integer or date. A missing value reads as the
// empty text, 0 or the zero date; only a malformed 10-character date raises.
//
// Also the one way outside XML becomes a DOM document: the declared encoding
// is honoured (UTF-8 when none is declared; ISO-8859-1 and windows-1252
// through our own code-page tables), and no DTD or entity is ever loaded.
#include <QByteArray>
#include <QDomDocument>
#include <QDomNode>
#include <QString>
#include <QXmlStreamReader>
#include <functional>
#include <memory>

#include "platform/DelphiFormat.h"

class QIODevice;

// Text of the first child element named AChildNodeName (exact name), its
// Base64 form decoded when AB64Decode; empty when there is no such child.
QString GetChildNodeValueAsString(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode = false);
// The same text as an integer; 0 when absent, empty or not a number.
int GetChildNodeValueAsInteger(const QDomNode& AParentNode, const QString& AChildNodeName,
                               bool AB64Decode = false);
// The same text through ConvDate (may raise EConvertError); 0 when absent.
TDateTime GetChildNodeValueAsDate(const QDomNode& AParentNode, const QString& AChildNodeName,
                                  bool AB64Decode = false);
// The same text through ConvDateTime; 0 when absent or unreadable.
TDateTime GetChildNodeValueAsDateTime(const QDomNode& AParentNode, const QString& AChildNodeName);

// The attribute's value; empty when the node is no element or lacks it.
QString GetAttribAsString(const QDomNode& ANode, const QString& AttribName);
// The attribute's value as an integer; 0 when absent or not a number.
int GetAttribAsIntger(const QDomNode& ANode, const QString& AttribName);
// True when ANode is an element that carries the attribute (even empty).
bool HasAttrib(const QDomNode& ANode, const QString& AttribName);

// "yyyy-mm-dd": exactly 10 characters give the date of characters 1-4
// (year), 6-7 (month) and 9-10 (day); the characters at 5 and 8 are not
// looked at. Any other length gives 0. Non-digits or a day that does not
// exist raise EConvertError.
TDateTime ConvDate(const QString& d);
// "yyyy-mm-dd hh:nn:ss" (the time may be left out); 0 when unreadable.
TDateTime ConvDateTime(const QString& dt);

// Outside XML (packages, definitions, registry and export files, gateway
// answers, field values) becomes a DOM document only through the two readers
// below. Before any tree is built the input is read once, linearly, and
// refused when it carries a document type declaration (so no entity of any
// kind, internal or external, is ever expanded), nests elements deeper than
// XmlMaxDepth, or is larger than the size limit. A refusal names the limit
// reached, in Italian; a malformed document gives "riga R, colonna C: ...".

// Deepest element nesting accepted (the document element is level 1).
constexpr int XmlMaxDepth = 256;
// Default size limit: 64 MB of bytes (or 64 M characters of text).
constexpr qint64 XmlDefaultMaxSize = 64LL * 1024 * 1024;

// The size limit in force for every reader (bytes for ParseXmlBytes,
// characters for ParseXmlText); values below 1 restore the default.
qint64 XmlMaxSize();
void SetXmlMaxSize(qint64 limit);

// Parses XML bytes into doc. The declared encoding is honoured. False, with
// the reason in errorText, when the bytes are refused or not well-formed.
bool ParseXmlBytes(const QByteArray& bytes, QDomDocument& doc, QString* errorText = nullptr);
// The same for XML already held as text (an encoding declaration in it is
// not looked at).
bool ParseXmlText(const QString& text, QDomDocument& doc, QString* errorText = nullptr);

// Whether XML can carry the character at all, as itself or as a character
// reference: tab, line feed, carriage return, U+0020 to U+D7FF, U+E000 to
// U+FFFD and the characters beyond the basic plane. Half of a surrogate
// pair alone, U+FFFE, U+FFFF and the other control characters cannot be
// carried: a reader refuses the whole document that holds one.
constexpr bool XmlCarries(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}
// The text with a "?" for each character that XML cannot carry (a pair is
// one character, and carried); the text itself when it holds none.
QString XmlCarriedText(const QString& text);

// XML text in which a character reference to a character that XML cannot
// carry ("&#55357;", "&#65534;") reads as "?", as the character is stored
// now; the text itself when it holds none. Registries and export files
// written with such references would otherwise read nowhere. Comments,
// processing instructions and CDATA sections are left as they stand: no
// reference is read there.
QString UncarriedReferencesAsQuestionMarks(const QString& xml);

// How XmlStreamInput reads character references to characters that XML
// cannot carry: as a fault of the document, or as "?" (see
// UncarriedReferencesAsQuestionMarks; for a device, in files read through
// one of our single-byte code pages, the form of registries and export
// files).
enum class XmlUncarriedReferences { Refused, AsQuestionMarks };

// Reads XML held as text in one pass without building a tree, for inputs
// too large for one, through XmlStreamInput below: the same refusals as
// ParseXmlText, met in the same pass. visit sees each token that passes
// them, the reader standing on it (it may read the token's name, attributes
// and text, not move the reader), the end of the document included;
// returning false ends the reading, which then gives false with errorText
// untouched. A refused or malformed input gives false after the tokens
// before the fault have been seen.
using XmlTokenVisitor = std::function<bool(const QXmlStreamReader&)>;
bool ScanXmlText(const QString& text, const XmlTokenVisitor& visit, QString* errorText = nullptr);

// The one bounded reader, in one streaming pass; every reader above checks
// its input through it before a tree is built. The declared encoding is
// honoured as above, and a document type declaration, an entity reference,
// nesting beyond XmlMaxDepth or input beyond XmlMaxSize() ends the pass
// with the refusals above. Bytes are read in pieces, and text is handed over
// as the reader gives it, without copies of the whole input.
class XmlReferenceMender;
class XmlStreamInput {
 public:
  // Reads from an open device (not owned), which must outlive the object.
  // A device that knows its size is refused over the limit before any of it
  // is read.
  explicit XmlStreamInput(QIODevice* ADevice,
                          XmlUncarriedReferences AReferences = XmlUncarriedReferences::Refused);
  // Reads bytes already in memory (shared, not copied).
  explicit XmlStreamInput(const QByteArray& ABytes,
                          XmlUncarriedReferences AReferences = XmlUncarriedReferences::Refused);
  // Reads text already in memory; the size limit counts its characters and
  // an encoding declaration in it is not looked at.
  explicit XmlStreamInput(const QString& AText);
  ~XmlStreamInput();
  XmlStreamInput(const XmlStreamInput&) = delete;
  XmlStreamInput& operator=(const XmlStreamInput&) = delete;

  // The next token. Invalid once the input is refused or malformed (see
  // errorText()); EndDocument after the whole document was read.
  QXmlStreamReader::TokenType next();
  // The reader positioned on the last token (names, attributes, text).
  const QXmlStreamReader& reader() const { return m_reader; }
  // Elements open after the last token: 1 at the document element's
  // start, 0 again at its end.
  int depth() const { return m_depth; }
  bool failed() const { return !m_error.isEmpty(); }
  const QString& errorText() const { return m_error; }

 private:
  bool feed();
  QXmlStreamReader::TokenType fail(const QString& reason);

  QXmlStreamReader m_reader;
  std::unique_ptr<QIODevice> m_ownDevice;
  std::unique_ptr<XmlReferenceMender> m_mender;  // when references read as "?"
  QIODevice* m_device = nullptr;
  bool m_asText = false;  // pieces go in as text decoded by our code pages
  bool m_cp1252 = false;
  qint64 m_read = 0;
  int m_depth = 0;
  QString m_error;
};
