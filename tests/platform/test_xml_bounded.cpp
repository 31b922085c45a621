#include <gtest/gtest.h>

#include <QBuffer>
#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>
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

// Every hostile form is refused quickly and the reason names what was met.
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
    QElapsedTimer t;
    t.start();
    const Outcome b = parseBytes(c.xml);
    const Outcome s = parseText(QString::fromUtf8(c.xml));
    EXPECT_LT(t.elapsed(), 1000) << c.name;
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
