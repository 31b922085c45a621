/*
 * Converts stored field values into numbers, texts and dates, and checks Italian tax codes, VAT
 * numbers and typed times. It also keeps the table of text-control file formats and offers small
 * text helpers. The dataset-field overloads pass each field through valueOf, which turns a nullptr
 * field or a failing read into null, and then reuse the Variant conversions. The format table is
 * filled lazily through TcFileTypeList, so TC_GetFileFormat always searches a filled table.
 */
#include "documents/uDocUtils.h"

#include <QDomDocument>
#include <QSaveFile>
#include <algorithm>

#include "platform/Base64.h"
#include "platform/XmlValues.h"
#include "platform/db/DataSet.h"

namespace {

// Settings that read a number with "." as the decimal separator.
const FormatSettings& pointSettings() {
  // Built once by the lambda; an empty thousands separator means TryStrToFloat accepts no
  // grouping, so ConvertToFloat must strip the dots before reading.
  static const FormatSettings fs = [] {
    FormatSettings s = FormatSettings::italian();
    s.DecimalSeparator = u'.';
    s.ThousandSeparator = QChar();
    return s;
  }();
  return fs;
}

// A decimal number made of digits only (blanks around allowed); -1 otherwise.
int digitsOrMinusOne(const QString& text) {
  const QString s = text.trimmed();
  // At most nine digits keep v below 1000000000, inside int, so the loop cannot overflow.
  if (s.isEmpty() || s.size() > 9) return -1;
  int v = 0;
  for (QChar c : s) {
    if (c < u'0' || c > u'9') return -1;
    v = v * 10 + (c.unicode() - u'0');
  }
  return v;
}

bool allDigits(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

// Values of the characters "0" to "Z" in the check character of a tax code;
// the seven characters between "9" and "A" count 0.
constexpr int kOddValues[43] = {
    1,  0,  5,  7,  9,  13, 15, 17, 19, 21,                            // 0-9
    0,  0,  0,  0,  0,  0,  0,                                          // : ; < = > ? @
    1,  0,  5,  7,  9,  13, 15, 17, 19, 21, 2,  4,  18, 20, 11, 3,  6,  // A-Q
    8,  12, 14, 16, 10, 22, 25, 24, 23};                                // R-Z
constexpr int kEvenValues[43] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9,                                              // 0-9
    0, 0, 0, 0, 0, 0, 0,                                                       // : ; < = > ? @
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20,  // A-U
    21, 22, 23, 24, 25};                                                       // V-Z

QStringList& fileTypes() {
  static QStringList list;
  return list;
}

// The two-character pairs are replaced before the single characters, so "a\r\nb" becomes "a<br>b"
// and not "a<br><br>b".
QString replaceLineBreaks(QString s, const QString& with) {
  s.replace(QStringLiteral("\r\n"), with);
  s.replace(QStringLiteral("\n\r"), with);
  s.replace(QStringLiteral("\n"), with);
  s.replace(QStringLiteral("\r"), with);
  return s;
}

}  // namespace

double FieldAsFloat(const Variant& AValue) {
  if (AValue.isNull()) return 0;
  bool ok = false;
  const double v = AValue.toDouble(&ok);
  return ok ? v : 0;
}

QString FieldAsString(const Variant& AValue) {
  if (AValue.isNull()) return QString();
  return AValue.toString();
}

TDateTime FieldAsDate(const Variant& AValue) {
  if (AValue.isNull()) return 0;
  bool ok = false;
  const TDateTime v = AValue.toDateTime(&ok);
  return ok ? v : 0;
}

namespace {
Variant valueOf(const db::Field* AField) {
  // A null value reaches the Variant overloads, which give 0, the empty text or date 0.
  if (!AField) return Variant::null();
  try {
    return AField->asVariant();
  } catch (const std::exception&) {
    return Variant::null();
  }
}
}  // namespace

double FieldAsFloat(const db::Field* AField) { return FieldAsFloat(valueOf(AField)); }
QString FieldAsString(const db::Field* AField) { return FieldAsString(valueOf(AField)); }
TDateTime FieldAsDate(const db::Field* AField) { return FieldAsDate(valueOf(AField)); }

Variant ConvertToFloat(const Variant& AValue) {
  QString s = FieldAsString(AValue);
  // Every thousands separator goes, so that "1.234.567,8" reads too.
  s.remove(u'.');
  // Only the first comma becomes the decimal point: "1.234,5" turns into "1234,5" and then
  // "1234.5", while a second comma leaves a text that TryStrToFloat rejects.
  const int comma = int(s.indexOf(u','));
  if (comma >= 0) s[comma] = u'.';
  if (s.isEmpty()) return Variant::null();
  // Read straight into a double: a number beyond its range is no value
  // rather than an infinity, and one too small for it is zero, hence null.
  double v = 0;
  if (!TryStrToFloat(s, v, pointSettings())) return Variant::null();
  // "0", "0,00" and similar texts read as null, the same as an empty field.
  if (v == 0) return Variant::null();
  return Variant(v);
}

Variant ConvertToDate(const Variant& AValue) {
  const QString s = FieldAsString(AValue);
  // The day, month and year are read at fixed positions 0-1, 3-4 and 6-9; the characters at 2 and
  // 5 are never checked, and TryEncodeDate rejects a day or month out of range.
  if (s.size() != 10) return Variant::null();
  const int day = digitsOrMinusOne(s.mid(0, 2));
  const int month = digitsOrMinusOne(s.mid(3, 2));
  const int year = digitsOrMinusOne(s.mid(6, 4));
  if (day <= 0 || month <= 0 || year <= 0) return Variant::null();
  TDateTime d = 0;
  if (!TryEncodeDate(year, month, day, d)) return Variant::null();
  return Variant::fromDate(d);
}

QString GetFormatFloat(int ADecimal) {
  if (ADecimal <= 0) return QStringLiteral(",0");
  // The count comes from a definition file: a damaged one must not ask for
  // a format of millions of characters. No number shows more than 18
  // meaningful decimals anyway.
  constexpr int kMaxDecimals = 18;
  // For example, 2 gives ",0.00", and 40 is capped at 18 zeros.
  return QStringLiteral(",0.") + QString(std::min(ADecimal, kMaxDecimals), u'0');
}

bool CheckCF(const QString& ToCheck) {
  if (ToCheck.size() != 16) return false;
  int sum = 0;
  for (int i = 0; i < 15; ++i) {
    const char16_t c = ToCheck[i].unicode();
    // Anything outside "0" to "Z" (lower case, blanks, accents) cannot
    // belong to a tax code.
    if (c < u'0' || c > u'Z') return false;
    const int idx = c - u'0';
    // Positions count from 1: odd positions are the even indexes.
    sum += (i % 2 == 0) ? kOddValues[idx] : kEvenValues[idx];
  }
  // The check character is 'A' plus the sum modulo 26; a sum of 29 requires 'D'.
  return ToCheck[15].unicode() == char16_t(u'A' + sum % 26);
}

bool CheckPIVA(const QString& PIVA) {
  QString s = PIVA;
  // The two prefix characters are dropped without checking what they are.
  if (s.size() == 13) s = s.mid(2);
  if (s.size() != 11 || !allDigits(s)) return false;
  int sum = 0;
  for (int i = 0; i < 10; ++i) {
    const int d = s[i].unicode() - u'0';
    if (i % 2 == 0) {
      sum += d;
    } else {
      // The doubled digit counts as the sum of its digits: 7 becomes 14, which counts as 5.
      const int dd = d * 2;
      sum += dd / 10 + dd % 10;
    }
  }
  // A sum of 23 requires check digit 7; a sum of 30 requires 0.
  const int check = sum % 10 == 0 ? 0 : 10 - sum % 10;
  return s[10].unicode() - u'0' == check;
}

bool CheckCFPI(const QString& CFPIVA) { return CheckCF(CFPIVA) || CheckPIVA(CFPIVA); }

bool CheckTIME(const QString& ATime, const FormatSettings& fs) {
  // A text of the wrong length, or one whose separator is not at index 2, is valid only when it is
  // empty.
  if (ATime.size() != 5 || ATime.indexOf(fs.TimeSeparator) != 2) return ATime.isEmpty();
  QString hours = ATime.mid(0, 2).trimmed();
  QString minutes = ATime.mid(3, 2).trimmed();
  // Either hours with two minute digits, or both halves blank. "  :  " becomes "00:00" and passes,
  // while " 9:30" fails the final size test because its hours are one character.
  const bool acceptable = (!hours.isEmpty() && minutes.size() == 2) || (hours.isEmpty() && minutes.isEmpty());
  if (hours.isEmpty()) hours = QStringLiteral("00");
  if (minutes.isEmpty()) minutes = QStringLiteral("00");
  // Only digits: a sign or a hexadecimal prefix is no time (-1).
  const int h = digitsOrMinusOne(hours);
  const int m = digitsOrMinusOne(minutes);
  return acceptable && h >= 0 && h <= 23 && m >= 0 && m <= 59 && hours.size() == 2 && minutes.size() == 2;
}

QString TimeFieldText(const QString& AText) {
  bool separator = false;
  for (const QChar c : AText) {
    if (c == u' ') continue;
    // Only one separator may be skipped: " : " gives the empty text, but "::" is returned
    // unchanged.
    if (c == u':' && !separator) {
      separator = true;
      continue;
    }
    return AText;
  }
  return QString();
}

void TC_LoadFileTypes() {
  QStringList& list = fileTypes();
  if (!list.isEmpty()) return;
  // The position in the list is the format code: ".TXT" is 1, ".TXM" 3, ".HTML" 4, ".RTF" 5,
  // ".DOC" 9 and ".DOCX" 13. The empty entries fill the codes that have no extension.
  list = {QString(),           QStringLiteral(".TXT"), QString(), QStringLiteral(".TXM"),  QStringLiteral(".HTML"),
          QStringLiteral(".RTF"), QString(),           QString(), QString(),               QStringLiteral(".DOC"),
          QString(),           QString(),              QString(), QStringLiteral(".DOCX")};
}

const QStringList& TcFileTypeList() {
  TC_LoadFileTypes();
  return fileTypes();
}

int TC_GetFileFormat(const QString& AFileName) {
  // The extension of the last path component, with its dot.
  const int slash = int(std::max(AFileName.lastIndexOf(u'/'), AFileName.lastIndexOf(u'\\')));
  const int dot = int(AFileName.lastIndexOf(u'.'));
  // A dot before the last slash belongs to a folder name, so "a.b/c" gives -1.
  if (dot < 0 || dot < slash) return -1;
  const QString ext = AFileName.mid(dot).toUpper();
  if (ext.size() < 2) return -1;
  // "report.docx" becomes ".DOCX" and gives 13; an unknown extension gives -1 from indexOf.
  return int(TcFileTypeList().indexOf(ext));
}

QString ExtracExpr(const QString& ABlock) {
  if (!ABlock.startsWith(QLatin1String("{IF("))) return QString();
  // The first ")}" ends the condition: "{IF(a>1)}" gives "a>1".
  const int end = int(ABlock.indexOf(QLatin1String(")}")));
  if (end < 0) return QString();
  return ABlock.mid(4, end - 4);
}

QString nl2br(const QString& s) { return replaceLineBreaks(s, QStringLiteral("<br>")); }

QString nl2sp(const QString& s) { return replaceLineBreaks(s, QStringLiteral(" ")); }

QStringList CheckListLoadValues(const QString& AXML) {
  QStringList values;
  QDomDocument doc;
  // Empty or malformed XML gives the empty list, as does a different root element or a missing
  // ITEMS element.
  if (AXML.isEmpty() || !ParseXmlText(AXML, doc)) return values;
  const QDomElement root = doc.documentElement();
  if (root.tagName() != QLatin1String("FieldValue")) return values;
  const QDomElement items = root.firstChildElement(QStringLiteral("ITEMS"));
  if (items.isNull()) return values;
  for (QDomElement e = items.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) values.append(e.text());
  return values;
}

bool DecodeBase64ToFile(const QString& base64, const QString& FileName) {
  // QSaveFile writes to a temporary file; only commit replaces the target, and cancelWriting
  // discards the temporary file, so a failure leaves an existing file untouched.
  QSaveFile f(FileName);
  if (!f.open(QIODevice::WriteOnly)) return false;
  const QByteArray bytes = DecodeBase64(base64);
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return false;
  }
  return f.commit();
}
