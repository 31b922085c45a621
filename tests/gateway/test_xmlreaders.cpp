// The gateway's XML value readers: present, missing and malformed values.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>

#include "gateway/uWINET.h"

namespace {

// Serial numbers worked out by hand: days since 30/12/1899.
constexpr double kDate_2024_05_10 = 45422;  // 1/1/2024 is 45292, +31+29+31+30 = 45413, +9
// 1 February 2000 is 36557, and 2000 is a leap year (divisible by 400), so 29 February is 28 days
// later.
constexpr double kDate_2000_02_29 = 36585;  // 1/1/2000 is 36526, +31 (January) +28
// Serial 0 is 30/12/1899. ConvDate also returns 0 for text it does not take as a date, so 0 means
// both that day and "no date".
constexpr double kDate_1899_12_31 = 1;

// EXPECT rather than ASSERT, so a parse failure is reported and the test goes on with the empty
// document.
QDomDocument parse(const char* xml) {
  QDomDocument doc;
  QString err;
  EXPECT_TRUE(ParseXmlBytes(QByteArray(xml), doc, &err)) << err.toStdString();
  return doc;
}

// Two codice children check that the first one wins. "big" lies beyond the int range, and "nested"
// checks that the text of inner elements is joined.
const char* kRecord =
    "<record id=\"42\" neg=\"-7\" word=\"abc\" empty=\"\" big=\"99999999999\" blank=\" 5\">"
    "<proc_id>17</proc_id>"
    "<codice>P&amp;01</codice>"
    "<titolo>UHJvY2VkaW1lbnRv</titolo>"   // "Procedimento"
    "<accent>w6g=</accent>"               // not 1252 bytes of "è" but its UTF-8: decoded per byte
    "<acc1252>6A==</acc1252>"             // 0xE8: "è" in Windows-1252
    "<num64>NDI=</num64>"                 // "42"
    "<bad>12a</bad>"
    "<empty/>"
    "<verdata>2024-05-10</verdata>"
    "<shortdate>2024-5-10</shortdate>"
    "<baddate>2024-13-01</baddate>"
    "<letters>2024-0a-01</letters>"
    "<slashes>2000/02/29</slashes>"
    "<dt>2024-05-10 12:30:15</dt>"
    "<dtbad>10/05/2024 12:30:15</dtbad>"
    "<dtdateonly>2024-05-10</dtdateonly>"
    "<nested>a<b>b</b>c</nested>"
    "<codice>second</codice>"
    "</record>";

}  // namespace

TEST(XmlReaders, ChildNodeValueAsString) {
  const QDomDocument doc = parse(kRecord);
  const QDomElement r = doc.documentElement();
  struct Case {
    const char* name;
    bool decode;
    QString expected;
  } cases[] = {
      {"codice", false, QStringLiteral("P&01")},  // the first of two, entity resolved
      {"titolo", false, QStringLiteral("UHJvY2VkaW1lbnRv")},
      {"titolo", true, QStringLiteral("Procedimento")},
      {"acc1252", true, QStringLiteral("\u00E8")},
      {"accent", true, QStringLiteral("\u00C3\u00A8")},  // bytes C3 A8 read as 1252
      {"nested", false, QStringLiteral("abc")},
      {"empty", false, QString()},
      {"missing", false, QString()},
      {"missing", true, QString()},
      {"CODICE", false, QString()},  // names are compared with their case
  };
  // A missing child gives an empty string with or without decoding, and names are compared with
  // their case.
  for (const Case& c : cases)
    EXPECT_EQ(GetChildNodeValueAsString(r, QString::fromLatin1(c.name), c.decode), c.expected) << c.name;
}

TEST(XmlReaders, ChildNodeValueAsInteger) {
  const QDomDocument doc = parse(kRecord);
  const QDomElement r = doc.documentElement();
  struct Case {
    const char* name;
    bool decode;
    int expected;
  } cases[] = {
      {"proc_id", false, 17}, {"num64", true, 42}, {"num64", false, 0},  // "NDI=" is no number
      {"bad", false, 0},      {"empty", false, 0}, {"missing", false, 0},
  };
  // Malformed, empty and missing values all read as 0, so 0 cannot tell them apart.
  for (const Case& c : cases)
    EXPECT_EQ(GetChildNodeValueAsInteger(r, QString::fromLatin1(c.name), c.decode), c.expected) << c.name;
}

TEST(XmlReaders, AttributesAsStringAndInteger) {
  const QDomDocument doc = parse(kRecord);
  const QDomElement r = doc.documentElement();
  EXPECT_EQ(GetAttribAsString(r, QStringLiteral("word")), QStringLiteral("abc"));
  EXPECT_EQ(GetAttribAsString(r, QStringLiteral("missing")), QString());
  EXPECT_EQ(GetAttribAsString(r, QStringLiteral("ID")), QString());  // case counts
  EXPECT_TRUE(HasAttrib(r, QStringLiteral("empty")));
  EXPECT_FALSE(HasAttrib(r, QStringLiteral("missing")));
  struct Case {
    const char* name;
    int expected;
  } cases[] = {{"id", 42}, {"neg", -7}, {"word", 0}, {"empty", 0}, {"missing", 0}, {"big", 0}};
  for (const Case& c : cases) EXPECT_EQ(GetAttribAsIntger(r, QString::fromLatin1(c.name)), c.expected) << c.name;
  // A node that is not an element has no attributes.
  EXPECT_EQ(GetAttribAsString(r.firstChildElement(QStringLiteral("codice")).firstChild(), QStringLiteral("id")),
            QString());
  // A null node reads as 0.
  EXPECT_EQ(GetAttribAsIntger(QDomNode(), QStringLiteral("id")), 0);
}

// ConvDate looks at the length first: only exactly 10 characters are parsed, and any other length
// gives 0.
TEST(XmlReaders, ConvDateTable) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"2024-05-10", kDate_2024_05_10},
      {"2000/02/29", kDate_2000_02_29},  // the separators are not looked at
      {"1899-12-31", kDate_1899_12_31},
      {"", 0},
      {"2024-5-10", 0},    // 9 characters: no date
      {"2024-05-10 ", 0},  // 11 characters: no date
  };
  for (const Case& c : cases) EXPECT_EQ(ConvDate(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// These ten-character strings raise an error instead of returning 0. 2023 is not a leap year,
// April has 30 days, month 00 and year 0000 are out of range, and letters or a space break a
// field.
TEST(XmlReaders, ConvDateRaisesOnTenBadCharacters) {
  for (const char* text : {"2024-13-01", "2023-02-29", "2024-00-10", "0000-01-01", "2024-0a-01", "20x4-01-01",
                           " 2024-1-01", "2024-04-31"})
    EXPECT_THROW(ConvDate(QString::fromLatin1(text)), EConvertError) << text;
}

// The child reader follows ConvDate: the 9-character "2024-5-10" gives 0, while an impossible
// ten-character date raises.
TEST(XmlReaders, ChildNodeValueAsDate) {
  const QDomDocument doc = parse(kRecord);
  const QDomElement r = doc.documentElement();
  EXPECT_EQ(GetChildNodeValueAsDate(r, QStringLiteral("verdata")), kDate_2024_05_10);
  EXPECT_EQ(GetChildNodeValueAsDate(r, QStringLiteral("slashes")), kDate_2000_02_29);
  EXPECT_EQ(GetChildNodeValueAsDate(r, QStringLiteral("shortdate")), 0);
  EXPECT_EQ(GetChildNodeValueAsDate(r, QStringLiteral("missing")), 0);
  EXPECT_EQ(GetChildNodeValueAsDate(r, QStringLiteral("empty")), 0);
  EXPECT_THROW(GetChildNodeValueAsDate(r, QStringLiteral("baddate")), EConvertError);
  EXPECT_THROW(GetChildNodeValueAsDate(r, QStringLiteral("letters")), EConvertError);
}

// Unlike ConvDate, ConvDateTime returns 0 instead of raising for month 13 or hour 25, and it
// accepts a date with no time.
TEST(XmlReaders, ConvDateTimeAndChildDateTime) {
  // 12:30:15 is (12*3600 + 30*60 + 15) / 86400 = 45015 / 86400 of a day.
  const double time = 45015.0 / 86400.0;
  // EXPECT_DOUBLE_EQ is used because the time fraction is not exact in binary.
  EXPECT_DOUBLE_EQ(ConvDateTime(QStringLiteral("2024-05-10 12:30:15")), kDate_2024_05_10 + time);
  EXPECT_DOUBLE_EQ(ConvDateTime(QStringLiteral("2024-05-10")), kDate_2024_05_10);
  for (const char* text : {"", "10/05/2024 12:30:15", "2024-13-10 10:00:00", "2024-05-10 25:00:00", "abc"})
    EXPECT_EQ(ConvDateTime(QString::fromLatin1(text)), 0) << text;

  const QDomDocument doc = parse(kRecord);
  const QDomElement r = doc.documentElement();
  EXPECT_DOUBLE_EQ(GetChildNodeValueAsDateTime(r, QStringLiteral("dt")), kDate_2024_05_10 + time);
  EXPECT_DOUBLE_EQ(GetChildNodeValueAsDateTime(r, QStringLiteral("dtdateonly")), kDate_2024_05_10);
  EXPECT_EQ(GetChildNodeValueAsDateTime(r, QStringLiteral("dtbad")), 0);
  EXPECT_EQ(GetChildNodeValueAsDateTime(r, QStringLiteral("missing")), 0);
}

// Byte 0x80 is U+0080 in ISO-8859-1 but the euro sign U+20AC in windows-1252. Without a
// declaration the bytes are read as UTF-8, and a UTF-8 byte order mark is skipped.
TEST(XmlReaders, ParseHonoursTheDeclaredEncoding) {
  struct Case {
    QByteArray bytes;
    QString expected;
  } cases[] = {
      {QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE8\x80</a>"), QStringLiteral("\u00E8\u0080")},
      {QByteArray("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\xE8\x80</a>"), QStringLiteral("\u00E8\u20AC")},
      {QByteArray("<?xml version='1.0' encoding='UTF-8'?><a>\xC3\xA8</a>"), QStringLiteral("\u00E8")},
      {QByteArray("<a>\xC3\xA8</a>"), QStringLiteral("\u00E8")},  // no declaration: UTF-8
      {QByteArray("\xEF\xBB\xBF<a>\xC3\xA8</a>"), QStringLiteral("\u00E8")},
  };
  for (const Case& c : cases) {
    QDomDocument doc;
    QString err;
    ASSERT_TRUE(ParseXmlBytes(c.bytes, doc, &err)) << err.toStdString();
    EXPECT_EQ(doc.documentElement().text(), c.expected) << c.bytes.toStdString();
  }
}

// Covers empty input, an unclosed element, a mismatched close, an unquoted attribute and bare
// text. Each error text starts with "riga ".
TEST(XmlReaders, ParseRefusesMalformedXmlWithPlace) {
  for (const char* xml : {"", "<a>", "<a></b>", "<a x=1/>", "text only"}) {
    QDomDocument doc;
    QString err;
    EXPECT_FALSE(ParseXmlBytes(QByteArray(xml), doc, &err)) << xml;
    EXPECT_TRUE(err.startsWith(QStringLiteral("riga "))) << err.toStdString();
  }
}

// The DOCTYPE declares an external entity pointing at a local file. The element text stays empty,
// so nothing from that file is read in, whatever the parser returns.
TEST(XmlReaders, ParseLoadsNoExternalEntity) {
  const QByteArray xml =
      "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><a>&x;</a>";
  QDomDocument doc;
  ParseXmlBytes(xml, doc);
  EXPECT_EQ(doc.documentElement().text(), QString());
}
