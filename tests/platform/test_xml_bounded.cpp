#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <QBuffer>
#include <QDomDocument>
#include <QDomElement>
#include <QXmlStreamReader>

#include "platform/XmlValues.h"

namespace {

struct Outcome {
  bool ok;
  QString error;
};

Outcome parseBytes(const QByteArray& xml) {
  QDomDocument doc;
  QString err;
  const bool ok = ParseXmlBytes(xml, doc, &err);
  return {ok, err};
}

Outcome parseText(const QString& xml) {
  QDomDocument doc;
  QString err;
  const bool ok = ParseXmlText(xml, doc, &err);
  return {ok, err};
}

QByteArray nested(int depth) {
  QByteArray xml;
  xml.reserve(depth * 7);
  for (int i = 0; i < depth; ++i) xml += "<a>";
  for (int i = 0; i < depth; ++i) xml += "</a>";
  return xml;
}

// Restores the size limit whatever a test does with it.
struct SizeLimitGuard {
  ~SizeLimitGuard() { SetXmlMaxSize(0); }
};

}  // namespace

TEST(XmlBounded, TextVariantReadsLikeTheBytes) {
  QDomDocument doc;
  QString err;
  ASSERT_TRUE(ParseXmlText(QStringLiteral("<R><N a=\"1\">\u00E8 &amp; &lt;</N></R>"), doc, &err))
      << err.toStdString();
  const QDomElement n = doc.documentElement().firstChildElement(QStringLiteral("N"));
  EXPECT_EQ(n.text(), QStringLiteral("\u00E8 & <"));
  EXPECT_EQ(n.attribute(QStringLiteral("a")), QStringLiteral("1"));
}

// Every hostile form is refused and the reason names what was met: the
// DOCTYPE before any entity is expanded, the nesting at its limit, so the
// work done never grows with what the document would unfold to.
TEST(XmlBounded, HostileDocumentsAreRefusedWithTheirCause) {
  QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 12; ++i)
    laughs += QByteArray("<!ENTITY e") + QByteArray::number(i) + " \"" +
              (i == 1 ? QByteArray("&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;")
                      : QByteArray("&e") + QByteArray::number(i - 1) + ";&e" + QByteArray::number(i - 1) +
                            ";&e" + QByteArray::number(i - 1) + ";&e" + QByteArray::number(i - 1) + ";") +
              "\">";
  laughs += "]><r>&e11;</r>";

  struct Case {
    const char* name;
    QByteArray xml;
    const char* cause;
  };
  const Case cases[] = {
      {"internal entity expansion", laughs, "DOCTYPE"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>", "DOCTYPE"},
      {"external DTD", "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>", "DOCTYPE"},
      {"bare DOCTYPE", "<!DOCTYPE a><a/>", "DOCTYPE"},
      {"deep nesting", nested(100000), "annidamento oltre il limite di 256 livelli"},
      {"one level too deep", nested(257), "annidamento oltre il limite di 256 livelli"},
  };
  for (const Case& c : cases) {
    const Outcome b = parseBytes(c.xml);
    const Outcome s = parseText(QString::fromUtf8(c.xml));
    EXPECT_FALSE(b.ok) << c.name;
    EXPECT_FALSE(s.ok) << c.name;
    EXPECT_TRUE(b.error.startsWith(QStringLiteral("documento XML rifiutato"))) << b.error.toStdString();
    EXPECT_TRUE(b.error.contains(QLatin1String(c.cause))) << c.name << ": " << b.error.toStdString();
    EXPECT_TRUE(s.error.contains(QLatin1String(c.cause))) << c.name << ": " << s.error.toStdString();
  }
}

TEST(XmlBounded, NestingUpToTheLimitIsRead) {
  QDomDocument doc;
  QString err;
  ASSERT_TRUE(ParseXmlBytes(nested(256), doc, &err)) << err.toStdString();
  int depth = 0;
  for (QDomElement e = doc.documentElement(); !e.isNull(); e = e.firstChildElement()) ++depth;
  EXPECT_EQ(depth, 256);
}

TEST(XmlBounded, SizeLimitIsSettableAndNamed) {
  SizeLimitGuard guard;
  EXPECT_EQ(XmlMaxSize(), XmlDefaultMaxSize);
  const QByteArray xml = "<a>0123456789</a>";  // 17 bytes
  SetXmlMaxSize(17);
  EXPECT_TRUE(parseBytes(xml).ok);
  EXPECT_TRUE(parseText(QString::fromLatin1(xml)).ok);

  SetXmlMaxSize(16);
  const Outcome b = parseBytes(xml);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, QStringLiteral("documento XML rifiutato: dimensione di 17 byte oltre il limite di 16 byte"));
  const Outcome s = parseText(QString::fromLatin1(xml));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error,
            QStringLiteral("documento XML rifiutato: dimensione di 17 caratteri oltre il limite di 16 caratteri"));

  SetXmlMaxSize(0);
  EXPECT_EQ(XmlMaxSize(), XmlDefaultMaxSize);
}

TEST(XmlBounded, DefaultLimitRefusesAnOversizedInput) {
  QByteArray xml = "<a>";
  xml += QByteArray(XmlDefaultMaxSize, 'x');
  xml += "</a>";
  const Outcome b = parseBytes(xml);
  EXPECT_FALSE(b.ok);
  EXPECT_TRUE(b.error.contains(QStringLiteral("oltre il limite di 67108864 byte"))) << b.error.toStdString();
}

TEST(XmlBounded, MalformedTextGivesItsPlace) {
  for (const char* xml : {"", "<a>", "<a></b>", "<a>&x;</a>"}) {
    const Outcome s = parseText(QString::fromLatin1(xml));
    EXPECT_FALSE(s.ok) << xml;
    EXPECT_TRUE(s.error.startsWith(QStringLiteral("riga "))) << xml << ": " << s.error.toStdString();
  }
}

TEST(XmlBounded, AFailedParseLeavesNoEarlierTree) {
  QDomDocument doc;
  ASSERT_TRUE(ParseXmlText(QStringLiteral("<old/>"), doc));
  EXPECT_FALSE(ParseXmlText(QStringLiteral("<!DOCTYPE a><a/>"), doc));
  EXPECT_TRUE(doc.documentElement().isNull());
}

namespace {

// What the streaming reader makes of an input: the outcome, and the
// elements and text it handed over (adjacent text joined).
struct Stream {
  bool ok = false;
  QString error;
  QStringList seen;
  int tokens = 0;
};

Stream stream(XmlStreamInput& in) {
  Stream out;
  for (;;) {
    const QXmlStreamReader::TokenType t = in.next();
    if (t == QXmlStreamReader::Invalid) {
      out.error = in.errorText();
      return out;
    }
    ++out.tokens;
    const QXmlStreamReader& r = in.reader();
    if (t == QXmlStreamReader::StartElement) out.seen << QStringLiteral("<%1 %2>").arg(r.name()).arg(in.depth());
    if (t == QXmlStreamReader::Characters) {
      if (!out.seen.isEmpty() && out.seen.last().startsWith(u'"'))
        out.seen.last().insert(out.seen.last().size() - 1, r.text());
      else
        out.seen << QStringLiteral("\"%1\"").arg(r.text());
    }
    if (t == QXmlStreamReader::EndDocument) {
      out.ok = true;
      return out;
    }
  }
}

}  // namespace

// The one streaming reader behind every entry point: bytes, a device and
// text give the same refusals with the same reasons as the tree readers,
// and the same elements and text.
TEST(XmlBounded, EveryInputOfTheStreamRefusesAndReadsAsTheTree) {
  const QByteArray cases[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><R a=\"1\"><N>\xC3\xA8 &amp; &#8364;</N><M/></R>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><R><N>\xE8\x80</N></R>",
      "<?xml version=\"1.0\" encoding=\"windows-1252\"?><R><N>\xE8\x80</N></R>",
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>",
      "<a>&x;</a>",
      nested(257),
      "<a><b></a>",
      "<a>",
      "",
      "<a/><b/>",
  };
  for (const QByteArray& xml : cases) {
    SCOPED_TRACE(xml.left(80).toStdString());
    const Outcome tree = parseBytes(xml);
    XmlStreamInput fromBytes(xml);
    const Stream b = stream(fromBytes);
    QBuffer device;
    device.setData(xml);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    XmlStreamInput fromDevice(&device);
    const Stream d = stream(fromDevice);
    EXPECT_EQ(b.ok, tree.ok);
    EXPECT_EQ(b.error, tree.error);
    EXPECT_EQ(d.ok, b.ok);
    EXPECT_EQ(d.error, b.error);
    EXPECT_EQ(d.seen, b.seen);
    // The same document as text: the tree's text reader, ScanXmlText and
    // the stream over the text agree with each other.
    QDomDocument doc;
    const bool decoded = ParseXmlBytes(xml, doc);
    const QString text = decoded ? doc.toString(-1) : QString::fromUtf8(xml);
    const Outcome treeText = parseText(text);
    XmlStreamInput fromText(text);
    const Stream t = stream(fromText);
    QString why;
    int visited = 0;
    const bool scanned = ScanXmlText(text, [&](const QXmlStreamReader&) { return ++visited > 0; }, &why);
    EXPECT_EQ(t.ok, treeText.ok);
    EXPECT_EQ(t.error, treeText.error);
    EXPECT_EQ(scanned, t.ok);
    EXPECT_EQ(why, t.error);
    EXPECT_EQ(visited, t.tokens);
    if (decoded) {
      EXPECT_EQ(t.seen, b.seen);
    }
  }
}

// A device that knows its size is refused over the limit before any of it
// is read; one that does not is refused once the limit is passed.
TEST(XmlBounded, AnOversizedDeviceIsRefusedBeforeItIsRead) {
  SizeLimitGuard guard;
  QByteArray xml = "<a>";
  for (int i = 0; i < 3000; ++i) xml += "<b>" + QByteArray(1000, 'x') + "</b>";
  xml += "</a>";
  SetXmlMaxSize(2 * 1024 * 1024);
  QBuffer device;
  device.setData(xml);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  XmlStreamInput in(&device);
  EXPECT_EQ(in.next(), QXmlStreamReader::Invalid);
  EXPECT_EQ(in.errorText(), QStringLiteral("documento XML rifiutato: dimensione di %1 byte oltre il limite di 2097152 byte")
                                .arg(xml.size()));
  EXPECT_EQ(device.pos(), 0);
}

namespace {

// The children of an element as "kind:text", elements by their name.
QStringList childrenOf(const QDomElement& e) {
  QStringList out;
  for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (n.isElement())
      out << QStringLiteral("e:") + n.toElement().tagName();
    else if (n.isCDATASection())
      out << QStringLiteral("c:") + n.nodeValue();
    else if (n.isText())
      out << QStringLiteral("t:") + n.nodeValue();
    else if (n.isComment())
      out << QStringLiteral("!:") + n.nodeValue();
    else if (n.isProcessingInstruction())
      out << QStringLiteral("?:") + n.nodeName();
  }
  return out;
}

}  // namespace

// Text of blanks written as character references, or of blanks that are no
// XML whitespace, is content the author wrote and stays in the tree, in its
// place among the other children; layout written as plain whitespace does
// not. Bytes and text read alike.
TEST(XmlBounded, BlanksWrittenAsReferencesAreContent) {
  const struct {
    const char* name;
    QByteArray xml;
    QStringList children;  // of the document element
  } cases[] = {
      {"one blank", "<a>&#32;</a>", {"t: "}},
      {"one tab", "<a>&#9;</a>", {"t:\t"}},
      {"hexadecimal line breaks", "<a>&#xD;&#xA;</a>", {"t:\r\n"}},
      {"plain blanks around a reference", "<a> &#32; </a>", {"t:   "}},
      {"non-breaking space as a reference", "<a>&#160;</a>", {QStringLiteral("t:\u00A0")}},
      {"non-breaking space written as it is", "<a>\xC2\xA0</a>", {QStringLiteral("t:\u00A0")}},
      {"plain layout", "<a>\n  <b/>\n  <c/>\n</a>", {"e:b", "e:c"}},
      {"plain blanks alone", "<a>   </a>", {}},
      {"among elements, comments and CDATA",
       "<a>&#32;<b/>\n<c>&#9;</c>&#9;<!--n-->&#32;<![CDATA[ ]]>&#10;<?p d?>&#32;</a>",
       {"t: ", "e:b", "e:c", "t:\t", "!:n", "t: ", "c: ", "t:\n", "?:p", "t: "}},
      {"next to kept text", "<a>x<b/>&#32;<!--n-->y</a>", {"t:x", "e:b", "t: ", "!:n", "t:y"}},
      {"Latin-1 bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a><b/>\xA0</a>",
       {"e:b", QStringLiteral("t:\u00A0")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDomDocument fromBytes;
    ASSERT_TRUE(ParseXmlBytes(c.xml, fromBytes));
    EXPECT_EQ(childrenOf(fromBytes.documentElement()), c.children);
    if (c.xml.startsWith("<?")) continue;  // bytes of a declared code page
    QDomDocument fromText;
    ASSERT_TRUE(ParseXmlText(QString::fromUtf8(c.xml), fromText));
    EXPECT_EQ(childrenOf(fromText.documentElement()), c.children);
  }
  // Nested elements keep their own.
  QDomDocument doc;
  ASSERT_TRUE(ParseXmlBytes("<r><f><v>&#32;</v><w> </w></f><g>&#9;</g></r>", doc));
  const QDomElement f = doc.documentElement().firstChildElement("f");
  EXPECT_EQ(f.firstChildElement("v").text(), " ");
  EXPECT_EQ(f.firstChildElement("w").text(), "");
  EXPECT_EQ(doc.documentElement().firstChildElement("g").text(), "\t");
}

namespace {

// What a stream reads: "e:" and the name with each attribute as "@name=value"
// of every element, "t:" and the text, "!:" a comment, "?:" an
// instruction's target and data; "refused" when it does not read whole.
QStringList readStream(XmlStreamInput& in) {
  QStringList out;
  bool text = false;  // the last entry is a text
  for (;;) {
    const QXmlStreamReader::TokenType t = in.next();
    if (t != QXmlStreamReader::Characters) text = false;
    const QXmlStreamReader& r = in.reader();
    switch (t) {
      case QXmlStreamReader::Invalid:
        return {QStringLiteral("refused")};
      case QXmlStreamReader::EndDocument:
        return out;
      case QXmlStreamReader::StartElement: {
        QString e = QStringLiteral("e:") + r.name().toString();
        for (const QXmlStreamAttribute& a : r.attributes())
          e += QStringLiteral(" @") + a.name().toString() + u'=' + a.value().toString();
        out << e;
        break;
      }
      case QXmlStreamReader::Characters:
        // Text that comes in more than one piece is one text.
        if (r.isWhitespace()) break;
        if (text)
          out.back() += r.text();
        else
          out << QStringLiteral("t:") + r.text().toString();
        text = true;
        continue;
      case QXmlStreamReader::Comment:
        out << QStringLiteral("!:") + r.text().toString();
        break;
      case QXmlStreamReader::ProcessingInstruction:
        out << QStringLiteral("?:") + r.processingInstructionTarget().toString() + u' ' +
                   r.processingInstructionData().toString();
        break;
      default:
        break;
    }
  }
}

}  // namespace

// Registries and export files written with references to characters that
// XML cannot carry read with each such reference as "?", as the character
// is stored now; references XML allows, and what is no reference (in a
// comment, an instruction, a CDATA section, an escaped "&"), stay as they
// are. Every other reader still refuses such a document.
TEST(XmlBounded, ReferencesToCharactersXmlCannotCarryReadAsQuestionMarksWhereAsked) {
  const QByteArray decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const struct {
    const char* what;
    QByteArray xml;
    QStringList read;
  } cases[] = {
      {"half a pair", "<R>a&#55357;b</R>", {"e:R", "t:a?b"}},
      {"the other half, in hexadecimal", "<R>&#xDE00;</R>", {"e:R", "t:?"}},
      {"U+FFFE and U+FFFF", "<R>&#65534;&#xffff;</R>", {"e:R", "t:??"}},
      {"a control character in an attribute", "<R a=\"x&#1;y\"/>", {"e:R @a=x?y"}},
      {"a number beyond every character", "<R>&#1114112;&#99999999999;</R>", {"e:R", "t:??"}},
      {"NUL", "<R>&#0;</R>", {"e:R", "t:?"}},
      {"after a comment, an instruction and a section", "<R><!--x--><?p y?><![CDATA[z]]>&#65535;</R>",
       {"e:R", "!:x", "?:p y", "t:z?"}},
  };
  const struct {
    const char* what;
    QByteArray xml;
    QStringList read;
  } kept[] = {
      {"references XML allows", "<R>&#1046;&#13;&#x1F600;&#9;</R>",
       {"e:R", QStringLiteral("t:\u0416\r\U0001F600\t")}},
      {"in a comment", "<R><!-- &#55357; --></R>", {"e:R", "!: &#55357; "}},
      {"in an instruction", "<R><?p &#55357;?></R>", {"e:R", "?:p &#55357;"}},
      {"in a CDATA section", "<R><![CDATA[&#55357;]]></R>", {"e:R", "t:&#55357;"}},
      {"an escaped ampersand", "<R>&amp;#55357;</R>", {"e:R", "t:&#55357;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XmlStreamInput asked(decl + c.xml, XmlUncarriedReferences::AsQuestionMarks);
    EXPECT_EQ(readStream(asked), c.read);
    const QString mended = UncarriedReferencesAsQuestionMarks(QString::fromLatin1(c.xml));
    XmlStreamInput text(mended);
    EXPECT_EQ(readStream(text), c.read);
    XmlStreamInput plain(decl + c.xml);
    EXPECT_EQ(readStream(plain), QStringList{QStringLiteral("refused")});
  }
  for (const auto& c : kept) {
    SCOPED_TRACE(c.what);
    XmlStreamInput asked(decl + c.xml, XmlUncarriedReferences::AsQuestionMarks);
    EXPECT_EQ(readStream(asked), c.read);
    const QString text = QString::fromLatin1(c.xml);
    EXPECT_EQ(UncarriedReferencesAsQuestionMarks(text), text);
  }
}

namespace {

// A device that hands over its bytes a few at a time (the declaration
// first, whole), as a slow source would.
class Trickle : public QIODevice {
 public:
  Trickle(QByteArray bytes, qsizetype first, qsizetype step) : m_bytes(std::move(bytes)), m_first(first), m_step(step) {
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  }
  bool isSequential() const override { return true; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qsizetype n = std::min<qsizetype>({qsizetype(maxSize), m_pos == 0 ? m_first : m_step, m_bytes.size() - m_pos});
    std::memcpy(data, m_bytes.constData() + m_pos, size_t(n));
    m_pos += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  QByteArray m_bytes;
  qsizetype m_first, m_step, m_pos = 0;
};

}  // namespace

// A file is read in pieces: a reference, or the opening of a comment, cut
// by the end of a piece reads as it would whole.
TEST(XmlBounded, AReferenceCutBetweenTwoPiecesReadsAsAWholeOne) {
  const QByteArray decl = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
  const struct {
    QByteArray xml;
    QStringList read;
  } cases[] = {
      {"<R><Q>ab&#55357;cd&#x1F600;</Q><!--&#55357;--><?p &#65534;?><![CDATA[&#1;]]>&#xFFFE;</R>",
       {"e:R", "e:Q", QStringLiteral("t:ab?cd\U0001F600"), "!:&#55357;", "?:p &#65534;", "t:&#1;?"}},
      {"<R a=\"&#65535;&#1046;\">&amp;#55357;&</R>", {"refused"}},  // a bare "&" stays a fault
      {"<R a=\"&#65535;&#1046;\">&amp;#55357;</R>", {QStringLiteral("e:R @a=?\u0416"), "t:&#55357;"}},
  };
  for (const auto& c : cases) {
    for (qsizetype step = 1; step <= 12; ++step) {
      SCOPED_TRACE(c.xml.toStdString() + " in pieces of " + std::to_string(step));
      Trickle device(decl + c.xml, decl.size(), step);
      XmlStreamInput in(&device, XmlUncarriedReferences::AsQuestionMarks);
      EXPECT_EQ(readStream(in), c.read);
    }
  }
}
