#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QElapsedTimer>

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
