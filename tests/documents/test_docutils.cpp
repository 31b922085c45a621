/*
 * Tests the document utility helpers against fixed tables of inputs. The areas covered are
 * conversion of Italian-formatted text and variants to numbers, dates and strings, and number
 * format patterns. They also cover tax-code, VAT-number and time checks, file-format lookup, small
 * text helpers, checklist XML parsing, base64 decoding to a file and a few constants. Most tests
 * loop over a local Case array and stream the input into each expectation, so a failure names its
 * row. The only state shared between tests is the file-type table, which TC_LoadFileTypes fills
 * before TC_GetFileFormat reads it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "documents/uDocConst.h"
#include "documents/uDocUtils.h"

namespace {

// Serial day number shared by the conversion tests; FieldAsString is expected to render it as the
// day/month/year text noted beside it.
constexpr double kNewYearsEve2017 = 43100.0;  // 31/12/2017

// ---- conversions

TEST(ConvertToFloat, ItalianNumbersAndNull) {
  // The value member is read only when isNull is false; null rows leave it 0.
  struct Case {
    Variant in;
    bool isNull;
    double value;
  };
  // The rows fix ConvertToFloat's rules. A point is always dropped as grouping and a comma is the
  // decimal mark. Blanks around the number are allowed and an exponent may follow. A result of
  // zero, including underflow, is null, and overflow is null rather than infinity. More than one
  // comma is null, and a date variant never converts.
  const Case cases[] = {
      {Variant("1.234,5"), false, 1234.5},
      {Variant("1234,5"), false, 1234.5},
      {Variant("-1,5"), false, -1.5},
      {Variant("12.5"), false, 125},  // the point is a thousands separator
      {Variant("1.5"), false, 15},
      {Variant("1.234.567,8"), false, 1234567.8},  // every thousands separator goes
      {Variant(" 7 "), false, 7},
      {Variant("1,5E3"), false, 1500},
      {Variant("0"), true, 0},  // zero is no value
      {Variant("0,0"), true, 0},
      {Variant("abc"), true, 0},
      {Variant(""), true, 0},
      {Variant("1,2,3"), true, 0},
      {Variant("12,"), false, 12},
      {Variant(), true, 0},
      {Variant::null(), true, 0},
      {Variant(2.5), false, 2.5},  // a number goes through its text and back
      {Variant(3), false, 3},
      {Variant(1e20), false, 1e20},
      {Variant(1.5e-7), false, 1.5e-7},
      {Variant::fromDate(kNewYearsEve2017), true, 0},
      {Variant("1E400"), true, 0},   // beyond a double: no value, not infinity
      {Variant("1E-400"), true, 0},  // too small for a double: zero, so null
  };
  for (const auto& c : cases) {
    const Variant r = ConvertToFloat(c.in);
    if (c.isNull) {
      EXPECT_TRUE(r.isNull()) << c.in.debugText().toStdString() << " gave " << r.debugText().toStdString();
    } else {
      // ASSERT rather than EXPECT: a result that is not a Double ends the test before its
      // doubleValue is compared.
      ASSERT_EQ(r.type(), Variant::Type::Double) << c.in.debugText().toStdString();
      EXPECT_DOUBLE_EQ(r.doubleValue(), c.value) << c.in.debugText().toStdString();
    }
  }
}

// Round trip: FieldAsString writes a double with a comma and no grouping, and ConvertToFloat must
// read that text back within a relative 1e-14. So the written text has to carry about 15
// significant digits, as 1.0/3.0 shows.
TEST(ConvertToFloat, StoredTextReadsBackTheSameNumber) {
  const double values[] = {1234.5, -0.001, 1.0 / 3.0, 123456789.125, 1e-9, 9.87654321e15};
  for (double v : values) {
    const QString text = FieldAsString(Variant(v));
    const Variant back = ConvertToFloat(Variant(text));
    ASSERT_EQ(back.type(), Variant::Type::Double) << text.toStdString();
    // 15 significant digits survive.
    EXPECT_NEAR(back.doubleValue(), v, std::abs(v) * 1e-14) << text.toStdString();
  }
  EXPECT_EQ(FieldAsString(Variant(1234.5)), QStringLiteral("1234,5"));
  EXPECT_EQ(FieldAsString(Variant(1234567.25)), QStringLiteral("1234567,25"));  // no grouping
}

// ConvertToDate takes exactly ten characters, day, month and year, with any single separator
// character. The text must name a real calendar day: a leap day passes, while a day past the
// month's end, day or month 00, month 13 and year 0000 are null. A trailing blank fails the length
// rule, and a Date variant comes back unchanged.
TEST(ConvertToDate, DayMonthYearTexts) {
  struct Case {
    Variant in;
    bool isNull;
    double value;
  };
  const Case cases[] = {
      {Variant("31/12/2017"), false, kNewYearsEve2017},
      {Variant("31-12-2017"), false, kNewYearsEve2017},  // any separator
      {Variant("31.12.2017"), false, kNewYearsEve2017},
      {Variant("29/02/2024"), false, 45351},
      {Variant("31/02/2017"), true, 0},
      {Variant("1/1/2017"), true, 0},  // not ten characters
      {Variant("00/01/2017"), true, 0},
      {Variant("01/00/2017"), true, 0},
      {Variant("01/01/0000"), true, 0},
      {Variant("aa/01/2017"), true, 0},
      {Variant("01/13/2017"), true, 0},
      {Variant("31/12/2017 "), true, 0},
      {Variant(""), true, 0},
      {Variant::null(), true, 0},
      {Variant(), true, 0},
      {Variant::fromDate(kNewYearsEve2017), false, kNewYearsEve2017},  // a date as text and back
  };
  for (const auto& c : cases) {
    const Variant r = ConvertToDate(c.in);
    if (c.isNull) {
      EXPECT_TRUE(r.isNull()) << c.in.debugText().toStdString() << " gave " << r.debugText().toStdString();
    } else {
      ASSERT_EQ(r.type(), Variant::Type::Date) << c.in.debugText().toStdString();
      // Exact comparison is fine here because every expected value is a whole day serial.
      EXPECT_EQ(r.dateValue(), c.value) << c.in.debugText().toStdString();
    }
  }
}

// The FieldAs helpers never return null. Null, empty and unparsable inputs collapse to 0 or an
// empty QString, so a bad value reads the same as zero. FieldAsFloat on a Date gives its serial,
// and FieldAsDate keeps a fractional part, such as the +0.5 below.
TEST(FieldAs, NullEmptyAndBadTextGiveZero) {
  EXPECT_EQ(FieldAsFloat(Variant::null()), 0);
  EXPECT_EQ(FieldAsFloat(Variant()), 0);
  EXPECT_EQ(FieldAsFloat(Variant("abc")), 0);
  EXPECT_EQ(FieldAsFloat(Variant("")), 0);
  EXPECT_EQ(FieldAsFloat(Variant("1234,5")), 1234.5);
  EXPECT_EQ(FieldAsFloat(Variant(7)), 7);
  EXPECT_EQ(FieldAsFloat(Variant::fromDate(kNewYearsEve2017)), kNewYearsEve2017);

  EXPECT_EQ(FieldAsString(Variant::null()), QString());
  EXPECT_EQ(FieldAsString(Variant()), QString());
  EXPECT_EQ(FieldAsString(Variant("x")), QStringLiteral("x"));
  EXPECT_EQ(FieldAsString(Variant(-2.5)), QStringLiteral("-2,5"));
  EXPECT_EQ(FieldAsString(Variant::fromDate(kNewYearsEve2017)), QStringLiteral("31/12/2017"));

  EXPECT_EQ(FieldAsDate(Variant::null()), 0);
  EXPECT_EQ(FieldAsDate(Variant()), 0);
  EXPECT_EQ(FieldAsDate(Variant("domani")), 0);
  EXPECT_EQ(FieldAsDate(Variant("31/12/2017")), kNewYearsEve2017);
  EXPECT_EQ(FieldAsDate(Variant::fromDate(kNewYearsEve2017 + 0.5)), kNewYearsEve2017 + 0.5);
}

// GetFormatFloat builds ",0" and, for n > 0, a point plus n zeros. A negative count gives ",0",
// and any count above 18 is clamped to 18.
TEST(GetFormatFloat, ThousandsAndDecimals) {
  EXPECT_EQ(GetFormatFloat(0), QStringLiteral(",0"));
  EXPECT_EQ(GetFormatFloat(2), QStringLiteral(",0.00"));
  EXPECT_EQ(GetFormatFloat(3), QStringLiteral(",0.000"));
  EXPECT_EQ(GetFormatFloat(-1), QStringLiteral(",0"));
  // A damaged definition's decimal count is bounded.
  EXPECT_EQ(GetFormatFloat(18), QStringLiteral(",0.") + QString(18, u'0'));
  EXPECT_EQ(GetFormatFloat(2147483647), QStringLiteral(",0.") + QString(18, u'0'));
  // The formats drive the formatting module as the grid does.
  EXPECT_EQ(FormatFloat(GetFormatFloat(2), 1234.5), QStringLiteral("1.234,50"));
  // With zero decimals the value is rounded: 1234567.5 becomes "1.234.568".
  EXPECT_EQ(FormatFloat(GetFormatFloat(0), 1234567.5), QStringLiteral("1.234.568"));
}

// ---- validators

TEST(CheckCF, TaxCodes) {
  // CheckCF requires exactly 16 upper-case ASCII characters whose last one matches the check
  // computed over the first 15. Letters standing in for digits are accepted in odd and even
  // positions alike. The check character must be the one computed from the code as written, so the
  // plain code's check fails once a digit is replaced.
  struct Case {
    const char* code;
    bool valid;
  };
  const Case cases[] = {
      {"RSSMRA85T10A562S", true},
      {"RSSMRA85T10A56NH", true},   // omocodic: last digit replaced by a letter
      {"RSSMRA85T10A5S2E", true},   // omocodic in an even position
      {"ZXYWVU99Q88K123W", true},
      {"BCDEFGHIJKLOP45W", true},
      {"CBEDGFIHKJOLUNWS", true},
      {"XPXQXRXTXVXYXZXZ", true},
      {"RSSMRA85T10A5:2M", true},   // the characters between 9 and A count 0
      {"RSSMRA85T10A562X", false},  // wrong check character
      {"RSSMRA85T10A56NS", false},  // omocodic with the plain code's check character
      {"RSSMRA85T10A562", false},   // 15 characters
      {"RSSMRA85T10A562SS", false}, // 17 characters
      {"rssmra85t10a562s", false},  // no case folding
      {"RSSMRA85T10A562s", false},
      {"RSS RA85T10A562S", false},  // a blank
      {"RSS\u00C8RA85T10A562S", false},
      {"", false},
  };
  // fromUtf8 turns the accented row into a single non-ASCII character, which must fail.
  for (const auto& c : cases) EXPECT_EQ(CheckCF(QString::fromUtf8(c.code)), c.valid) << c.code;
}

TEST(CheckPIVA, VatNumbers) {
  // CheckPIVA accepts 11 digits whose last digit checks out, so all zeros pass. It also accepts 13
  // characters whose first two can be anything. Every other length, a letter among the digits or a
  // leading blank is rejected.
  struct Case {
    const char* number;
    bool valid;
  };
  const Case cases[] = {
      {"01234567897", true},
      {"12345678903", true},
      {"00000000000", true},
      {"IT01234567897", true},  // country prefix
      {"XX01234567897", true},  // any two characters
      {"01234567890", false},
      {"12345678901", false},
      {"012345678971", false},  // 12 digits
      {"0123456789", false},
      {"0123456789A", false},
      {"IT0123456789", false},
      {"IT012345678970", false},
      {" 1234567890", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckPIVA(QString::fromUtf8(c.number)), c.valid) << c.number;
}

// CheckCFPI passes when either the tax-code or the VAT-number check would; a null QString fails
// both.
TEST(CheckCFPI, EitherForm) {
  EXPECT_TRUE(CheckCFPI(QStringLiteral("RSSMRA85T10A562S")));
  EXPECT_TRUE(CheckCFPI(QStringLiteral("01234567897")));
  EXPECT_TRUE(CheckCFPI(QStringLiteral("IT12345678903")));
  EXPECT_FALSE(CheckCFPI(QStringLiteral("RSSMRA85T10A562X")));
  EXPECT_FALSE(CheckCFPI(QStringLiteral("01234567890")));
  EXPECT_FALSE(CheckCFPI(QString()));
}

TEST(CheckTIME, HoursAndMinutes) {
  // Valid forms are exactly HH:MM with an hour of 00–23 and a minute of 00–59, the blank mask "  :
  // ", or the empty string. A half-filled mask, a single-digit hour, a sign, seconds or five
  // blanks are all rejected.
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"09:30", true},  {"23:59", true},  {"00:00", true},  {"  :  ", true},  {"", true},
      {"9:30", false},  {"24:00", false}, {"12:60", false}, {" 9:30", false}, {"12:3 ", false},
      {"12:  ", false}, {"  :30", false}, {"ab:cd", false}, {"12-30", false}, {"1:230", false},
      {"+1:30", false}, {"12:30:00", false}, {"     ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckTIME(QString::fromUtf8(c.text)), c.valid) << '"' << c.text << '"';

  // The overload taking FormatSettings matches only its TimeSeparator: with a point as separator,
  // the colon form fails.
  FormatSettings fs = FormatSettings::italian();
  fs.TimeSeparator = u'.';
  EXPECT_TRUE(CheckTIME(QStringLiteral("09.30"), fs));
  EXPECT_FALSE(CheckTIME(QStringLiteral("09:30"), fs));
}

// What a time field keeps: the mask's separator, alone or with its blanks,
// is no time; everything else stays as it stands.
TEST(TimeFieldText, EmptyMaskReadsAsEmpty) {
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {"", ""},           {":", ""},          {"  :  ", ""},      {" :", ""},         {"   ", ""},
      {"09:30", "09:30"}, {"12:  ", "12:  "}, {"  :30", "  :30"}, {"::", "::"},       {" : : ", " : : "},
      {"ab", "ab"},       {"9", "9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeFieldText(QString::fromUtf8(c.text)), QString::fromUtf8(c.kept)) << '"' << c.text << '"';
}

// ---- text-control formats

TEST(TcFileFormats, TableAndLookUp) {
  // The list is indexed by format code, with empty entries for codes that have no extension. The
  // lookup matches only the last suffix of the final path component, ignoring case, and returns
  // that index. A missing suffix, a bare trailing dot, an unknown suffix or a dot in a directory
  // name give -1.
  TC_LoadFileTypes();
  TC_LoadFileTypes();  // a second call changes nothing
  const QStringList& list = TcFileTypeList();
  // ASSERT on the size keeps the element comparison from running against a table of the wrong
  // shape.
  ASSERT_EQ(list.size(), 14);
  const QStringList expected = {"", ".TXT", "", ".TXM", ".HTML", ".RTF", "", "", "", ".DOC", "", "", "", ".DOCX"};
  EXPECT_EQ(list, expected);

  struct Case {
    const char* name;
    int code;
  };
  const Case cases[] = {
      {"modello.rtf", 5},  {"a.docx", 13},       {"a.txm", 3},          {"A.TXT", 1},     {"pagina.Html", 4},
      {"a.doc", 9},        {"a.pdf", -1},        {"senza_estensione", -1}, {"a.", -1},    {"", -1},
      {"cartella.rtf/documento", -1},             {"C:\\dir.rtf\\file", -1}, {"/tmp/x.y/modello.RTF", 5},
      {"archivio.txt.docx", 13},
  };
  for (const auto& c : cases) EXPECT_EQ(TC_GetFileFormat(QString::fromUtf8(c.name)), c.code) << c.name;
}

// ---- text helpers

TEST(ExtracExpr, ConditionOfAnIfField) {
  // ExtracExpr returns the text between a leading, upper-case "{IF(" and the ")}" that closes it,
  // untrimmed, with inner parentheses kept. A leading blank, lower-case "if" or a missing close
  // gives an empty string.
  struct Case {
    const char* block;
    const char* expr;
  };
  const Case cases[] = {
      {"{IF(a > 1)}", "a > 1"},
      {"{IF(x = 1)} e altro testo", "x = 1"},
      {" {IF(x = 1)}", ""},  // a leading blank
      {"{IF(f(x))}", "f(x)"},
      {"{IF( a )}", " a "},  // nothing is trimmed
      {"{IF()}", ""},
      {"{if(x)}", ""},
      {"{IF(x", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtracExpr(QString::fromUtf8(c.block)), QString::fromUtf8(c.expr)) << c.block;
}

TEST(LineBreaks, ToBrAndToBlanks) {
  struct Case {
    const char* in;
    const char* br;
    const char* sp;
  };
  const Case cases[] = {
      {"a\r\nb\n\rc\nd", "a<br>b<br>c<br>d", "a b c d"},
      {"a\rb", "a<br>b", "a b"},
      {"a\r\r\nb", "a<br><br>b", "a  b"},
      {"a\n\r\nb", "a<br><br>b", "a  b"},  // CR LF first, then the lone LF
      {"riga", "riga", "riga"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nl2br(QString::fromUtf8(c.in)), QString::fromUtf8(c.br)) << c.in;
    EXPECT_EQ(nl2sp(QString::fromUtf8(c.in)), QString::fromUtf8(c.sp)) << c.in;
  }
}

// The sample file under QORP_TEST_DATA must give three item states in document order.
TEST(CheckListLoadValues, ItemStatesInDocumentOrder) {
  QFile f(QStringLiteral(QORP_TEST_DATA "/documents/checklist_allegati.xml"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString xml = QString::fromUtf8(f.readAll());
  EXPECT_EQ(CheckListLoadValues(xml), (QStringList{"N", "S", "N"}));

  struct Case {
    const char* xml;
    QStringList values;
  };
  // Only a FieldValue root with an ITEMS child yields values: the text of every ITEMS child,
  // whatever its element name. Any other root, malformed XML or plain text gives an empty list.
  const Case cases[] = {
      {"<FieldValue><ITEMS><ITEM>S</ITEM><X>N</X></ITEMS></FieldValue>", {"S", "N"}},  // names not read
      {"<FieldValue FieldType=\"CHKL\"><ITEMS/></FieldValue>", {}},
      {"<FieldValue><OTHER/></FieldValue>", {}},
      {"<Valore><ITEMS><ITEM>S</ITEM></ITEMS></Valore>", {}},
      {"<FieldValue><ITEMS><ITEM>S</ITEM>", {}},  // not well formed
      {"testo qualsiasi", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(CheckListLoadValues(QString::fromUtf8(c.xml)), c.values) << c.xml;
}

TEST(DecodeBase64ToFile, WritesOrReplacesTheFile) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("out.bin"));

  // Line breaks and characters outside the alphabet are skipped.
  ASSERT_TRUE(DecodeBase64ToFile(QStringLiteral("SGVsbG8s\r\nIG1v*bmRvIQ=="), path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("Hello, mondo!"));
  // Closing releases the handle so the next decode can replace the file before it is reopened and
  // read.
  f.close();

  // An existing file is replaced, bytes above 127 kept as they are.
  ASSERT_TRUE(DecodeBase64ToFile(QStringLiteral("AAEC/w=="), path));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("\x00\x01\x02\xff", 4));
  f.close();

  // An empty input still succeeds and truncates the file to zero bytes.
  ASSERT_TRUE(DecodeBase64ToFile(QString(), path));
  EXPECT_EQ(QFileInfo(path).size(), 0);

  // A file that cannot be written is a failure, not an exception.
  EXPECT_FALSE(DecodeBase64ToFile(QStringLiteral("AAEC"), dir.filePath(QStringLiteral("manca/out.bin"))));
  EXPECT_FALSE(DecodeBase64ToFile(QStringLiteral("AAEC"), dir.path()));
}

// ---- constants

TEST(DocConst, RecordsAndTexts) {
  // Pinning the record size makes any change to DOC_DATA's layout fail here.
  EXPECT_EQ(sizeof(DOC_DATA), 26u);
  EXPECT_EQ(CONTROL_VERSION_230, 23);
  EXPECT_EQ(QString(dfCFPI), QStringLiteral("CFPI"));
  EXPECT_TRUE(QStringLiteral("TXT") == dfText);
  EXPECT_FALSE(QStringLiteral("txt") == dfText);  // compared exactly
  // ftFieldTop shares no bit with ftCopia or ftBandAsNote, so they can be tested independently
  // within one flags value.
  EXPECT_EQ(ftFieldTop & (ftCopia | ftBandAsNote), 0);
}

}  // namespace
