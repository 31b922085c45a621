#include "documents/uVarRegistry.h"

#include <QDomDocument>
#include <QHash>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "documents/uDocConst.h"
#include "documents/uDocUtils.h"
#include "documents/uExprParser.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/MessageBox.h"
#include "platform/XmlValues.h"
#include "platform/db/ValueConvert.h"
#include "store/Datamodule.h"

using db::FbValue;

namespace {

const QString kFieldName = QStringLiteral("FIELD_NAME");
const QString kFieldType = QStringLiteral("FIELD_TYPE");
const QString kValFloat = QStringLiteral("VAL_FLOAT");
const QString kValStr = QStringLiteral("VAL_STR");
const QString kValDate = QStringLiteral("VAL_DATE");
const QString kFlagged = QStringLiteral("FLAGGED");
const QString kOwnerId = QStringLiteral("OWNER_ID");

const QString kWarningCaption = QStringLiteral("Attenzione");

// One variable as the Registry XML carries it.
struct Entry {
  QString name;
  QString type;
  int owner = 0;
  QString text;  // the value text, before Base64
};

// The columns a variable is read from.
struct Columns {
  const db::Field* name;
  const db::Field* type;
  const db::Field* valFloat;
  const db::Field* valStr;
  const db::Field* valDate;
  const db::Field* owner;
  explicit Columns(const db::MemTable* t)
      : name(t->field(kFieldName)),
        type(t->field(kFieldType)),
        valFloat(t->field(kValFloat)),
        valStr(t->field(kValStr)),
        valDate(t->field(kValDate)),
        owner(t->field(kOwnerId)) {}
};

// The variable of one row (from 0), with its value text: numbers in the
// Italian general form without grouping ("0" when there is none), dates as
// dd/mm/yyyy (empty when there is none), anything else as stored.
Entry entryAt(const db::MemTable* t, const Columns& c, int r) {
  Entry e;
  e.name = db::valueToString(t->valueAt(r, c.name));
  e.type = db::valueToString(t->valueAt(r, c.type));
  e.owner = int(db::valueToInt64(t->valueAt(r, c.owner)));
  if (e.type == dfNumber) {
    e.text = FloatToStr(db::valueToDouble(t->valueAt(r, c.valFloat)));
  } else if (e.type == dfDate) {
    const FbValue d = t->valueAt(r, c.valDate);
    if (!d.isNull()) e.text = FormatDateTime(QStringLiteral("dd/mm/yyyy"), db::valueToDateTime(d));
  } else {
    e.text = db::valueToString(t->valueAt(r, c.valStr));
  }
  return e;
}

std::vector<Entry> collect(const db::MemTable* t) {
  std::vector<Entry> out;
  if (!t || !t->isActive()) return out;
  const Columns c(t);
  out.reserve(static_cast<size_t>(t->recordCount()));
  for (int r = 0; r < t->recordCount(); ++r) out.push_back(entryAt(t, c, r));
  return out;
}

// Markup characters become references. In an attribute value between double
// quotes the white space that a reader would fold does too; element text
// keeps its line breaks. A character that XML cannot carry (a control
// character, half a pair alone) is a "?", as in a value's bytes: as itself
// or as a reference it would leave a registry that no reader reads.
void appendEscaped(QString& out, const QString& text, bool attribute) {
  const QString s = XmlCarriedText(text);
  for (const QChar ch : s) {
    const char16_t c = ch.unicode();
    switch (c) {
      case u'<': out += QLatin1String("&lt;"); break;
      case u'>': out += QLatin1String("&gt;"); break;
      case u'&': out += QLatin1String("&amp;"); break;
      case u'"': out += QLatin1String("&quot;"); break;
      case u'\t':
      case u'\n':
      case u'\r':
        if (attribute) out += QLatin1String("&#") + QString::number(int(c)) + u';';
        else out += ch;
        break;
      default:
        out += ch;
    }
  }
}

// The file declares ISO-8859-1: whatever lies beyond it is written as a
// character reference. Only attribute values and texts can hold such
// characters here, where a reference is allowed. Carriage returns (the
// Base64 line breaks) are written as references too, so that they read
// back as they were instead of being folded into line feeds.
QString escapeForLatin1File(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (qsizetype i = 0; i < s.size(); ++i) {
    const QChar c = s[i];
    if (c == u'\r') {
      out += QStringLiteral("&#13;");
      continue;
    }
    if (c.unicode() <= 0xFF) {
      out += c;
      continue;
    }
    char32_t code = c.unicode();
    if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
      code = QChar::surrogateToUcs4(c, s[i + 1]);
      ++i;
    }
    out += QStringLiteral("&#") + IntToStr(code) + u';';
  }
  return out;
}

// Text of the file appended to a text, or to bytes in the stored encoding
// (Windows-1252). What is appended here is already within ISO-8859-1:
// everything beyond it has become a character reference.
// A character of an attribute that the stored bytes cannot hold (a control
// of the C1 range that Windows-1252 lacks) goes in as a reference, which an
// attribute value may carry, instead of a "?".
void appendReference(QByteArray& out, char16_t c) {
  out += "&#";
  out += QByteArray::number(int(c));
  out += ';';
}
void appendChars(QString& out, QStringView s) { out += s; }
void appendChars(QByteArray& out, QStringView s) {
  for (const QChar c : s) {
    char b;
    if (Cp1252::encodeChar(c, b))
      out += b;
    else
      appendReference(out, c.unicode());
  }
}
// The same for text kept as ISO-8859-1 bytes (one byte a character).
void appendChars(QString& out, QLatin1StringView s) { out += s; }
void appendChars(QByteArray& out, QLatin1StringView s) {
  // Only the C1 range differs between ISO-8859-1 and Windows-1252.
  const bool plain = std::none_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x80 && b < 0xA0;
  });
  if (plain) {
    out.append(s.data(), s.size());
    return;
  }
  for (const char c : s) {
    char b;
    const auto u = static_cast<unsigned char>(c);
    if (Cp1252::encodeChar(QChar(u), b))
      out += b;
    else
      appendReference(out, u);
  }
}

// The Base64 form of a value straight into a line of the file, as
// escapeForLatin1File(EncodeString(text)) gives it: the text is encoded a
// few thousand lines at a time, so that a value of tens of megabytes is
// never held once more as bytes and once more as a whole Base64 text. Each
// piece is a whole number of 57-byte lines; the line break between two
// pieces is the one that a single encoding puts there. The characters that
// Windows-1252 lacks follow the group that holds their "?" as character
// references, so the stored bytes stay within the declared encoding and
// the letters come back whole.
template <class Out>
void appendBase64Value(Out& out, const QString& text) {
  constexpr qsizetype kLineBytes = 57;
  constexpr qsizetype kPieceBytes = kLineBytes * 4096;
  static const QString kCr = QStringLiteral("&#13;");
  AnsiBytes pending;
  bool first = true;
  auto flush = [&](qsizetype n) {
    if (n <= 0) return;
    if (!first) appendChars(out, QStringLiteral("&#13;\n"));
    first = false;
    const QString b64 = pending.takeBase64(n);
    // Base64 holds no markup: only its carriage returns and the characters
    // beyond ASCII that follow a group become references.
    qsizetype from = 0;
    for (qsizetype i = 0; i < b64.size(); ++i) {
      const QChar c = b64[i];
      if (c != u'\r' && c.unicode() < 0x80) continue;
      appendChars(out, QStringView(b64).sliced(from, i - from));
      if (c == u'\r') {
        appendChars(out, kCr);
      } else {
        char32_t code = c.unicode();
        if (c.isHighSurrogate() && i + 1 < b64.size() && b64[i + 1].isLowSurrogate()) {
          code = QChar::surrogateToUcs4(c, b64[i + 1]);
          ++i;
        }
        appendChars(out, QStringLiteral("&#") + IntToStr(code) + u';');
      }
      from = i + 1;
    }
    appendChars(out, QStringView(b64).sliced(from));
  };
  for (qsizetype pos = 0; pos < text.size();) {
    qsizetype len = std::min(kPieceBytes, text.size() - pos);
    // A surrogate pair stays in one piece: it is one character.
    if (pos + len < text.size() && text.at(pos + len - 1).isHighSurrogate()) --len;
    pending.append(QStringView(text).sliced(pos, len));
    pos += len;
    if (pending.bytes.size() >= kPieceBytes) flush(pending.bytes.size() / kLineBytes * kLineBytes);
  }
  flush(pending.bytes.size());
}

// A value longer than this (in characters) is a large one.
constexpr qsizetype kLargeValue = 256 * 1024;

// The room that appendRegistryLine takes at most for a value of that many
// characters (one byte each, at most).
qsizetype base64Room(qsizetype chars) { return (chars + 2) / 3 * 4 + chars / 57 * 6 + 8; }

// One variable as a line of the Registry XML, the line break and indent
// before it included, ready for a file that declares ISO-8859-1, appended
// to out.
template <class Out>
void appendRegistryLine(Out& out, const Entry& e) {
  QString head = QStringLiteral("\n  <Field Name=\"");
  QString attr;
  appendEscaped(attr, e.name, true);
  head += escapeForLatin1File(attr);
  head += QLatin1String("\" Type=\"");
  attr.clear();
  appendEscaped(attr, e.type, true);
  head += escapeForLatin1File(attr);
  head += QLatin1String("\" Owner=\"");
  head += IntToStr(e.owner);
  head += QLatin1String("\">");
  appendChars(out, head);
  appendBase64Value(out, e.text);
  appendChars(out, QStringLiteral("</Field>"));
}

QString registryLine(const Entry& e) {
  QString line;
  line.reserve(e.name.size() + e.type.size() + base64Room(e.text.size()) + 64);
  appendRegistryLine(line, e);
  return line;
}

// The Registry element of a table: the kept line of each row, or for the
// rows listed in uncached (ascending) a line made on the way.
template <class Out>
void appendRegistry(Out& xml, const db::MemTable* t, const std::vector<QByteArray>& lines,
                    const std::vector<size_t>& uncached) {
  const Columns c(t);
  appendChars(xml, QStringLiteral("<Registry>"));
  auto next = uncached.cbegin();
  for (size_t r = 0; r < lines.size(); ++r) {
    if (next != uncached.cend() && *next == r) {
      appendRegistryLine(xml, entryAt(t, c, static_cast<int>(r)));
      ++next;
    } else {
      appendChars(xml, QLatin1StringView(lines[r]));
    }
  }
  appendChars(xml, QStringLiteral("\n</Registry>\n"));
}

const QString kXmlHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n");

// A variable from the attributes of its element and the text inside it.
Entry makeEntry(const QString& name, const QString& type, const QString& owner, const QString& text) {
  return Entry{name, type, StrToIntDef(owner, 0), DecodeString(text)};
}

// Name, type and value of a Field element; the owner from its attribute.
Entry readEntry(const QDomElement& e) {
  return makeEntry(e.attribute(QStringLiteral("Name")), e.attribute(QStringLiteral("Type")),
                   e.attribute(QStringLiteral("Owner")), e.text());
}

// Whether a variable can be written at all; a warning tells why not.
bool canWrite(const db::MemTable* t, const QString& AFieldName, const QString& upperName) {
  if (upperName.size() > TVarRegistry::MaxNameLength) {
    // Cut to the key's length it would be a name that no lookup finds, or
    // worse, another variable's name.
    DocMessages::ShowWarning(
        QStringLiteral("Il nome della variabile \"%1\" supera i %2 caratteri consentiti: il valore non "
                       "\u00E8 stato salvato.")
            .arg(AFieldName, IntToStr(TVarRegistry::MaxNameLength)),
        kWarningCaption);
    return false;
  }
  if (!t || !t->isActive()) {
    DocMessages::ShowWarning(
        QStringLiteral("Registro delle variabili non disponibile: il valore di \"%1\" non \u00E8 stato "
                       "salvato.")
            .arg(AFieldName),
        kWarningCaption);
    return false;
  }
  return true;
}

// Writes one variable whose row is already known: recNo is the position
// (from 1) of the row holding upperName, 0 when there is none and a row is
// to be appended. An existing row keeps its type and passes to AOwnerID
// when the new value is present and its owner is 0 or higher.
// The columns a variable is written to, found by name once for many writes
// (null for a column the table lacks, which fails the write that needs it).
struct WriteColumns {
  db::Field* name;
  db::Field* type;
  db::Field* valFloat;
  db::Field* valStr;
  db::Field* valDate;
  db::Field* flagged;
  db::Field* owner;
  explicit WriteColumns(const db::MemTable& t)
      : name(t.findField(kFieldName)),
        type(t.findField(kFieldType)),
        valFloat(t.findField(kValFloat)),
        valStr(t.findField(kValStr)),
        valDate(t.findField(kValDate)),
        flagged(t.findField(kFlagged)),
        owner(t.findField(kOwnerId)) {}
};

// A column of the table, or the failure of a table that lacks it.
db::Field* column(db::Field* f, const QString& name) {
  if (!f) throw db::DataSetError(QStringLiteral("Campo '%1' non trovato.").arg(name));
  return f;
}

bool writeVar(db::MemTable& t, const WriteColumns& c, int recNo, int AOwnerID, const QString& AFieldName,
              const QString& upperName, const QString& AFieldType, const Variant& AFieldValue) {
  try {
    const bool found = recNo > 0;
    QString type;
    if (found) {
      if (t.recNo() != recNo) t.setRecNo(recNo);
      t.edit();
      column(c.flagged, kFlagged)->setAsInteger(1);
      type = column(c.type, kFieldType)->asString();
    } else {
      type = AFieldType.toUpper();
      t.append();
      column(c.name, kFieldName)->setAsString(upperName);
      column(c.type, kFieldType)->setAsString(type);
      column(c.owner, kOwnerId)->setAsInteger(AOwnerID);
    }
    bool present = false;
    if (type == dfNumber) {
      const Variant v = ConvertToFloat(AFieldValue);
      column(c.valFloat, kValFloat)->setAsVariant(v);
      present = !v.isNull() && v.toDouble() != 0;
    } else if (type == dfDate) {
      const Variant v = ConvertToDate(AFieldValue);
      column(c.valDate, kValDate)->setAsVariant(v);
      present = !column(c.valDate, kValDate)->isNull() && Trunc(column(c.valDate, kValDate)->asDateTime()) > 0;
    } else {
      const QString text = FieldAsString(AFieldValue);
      column(c.valStr, kValStr)->setAsString(text);
      present = !text.isEmpty();
    }
    if (found && present) {
      const int current = column(c.owner, kOwnerId)->asInteger();
      if (current > AOwnerID || current == 0) column(c.owner, kOwnerId)->setAsInteger(AOwnerID);
    }
    t.post();
    return true;
  } catch (const db::DataSetError& e) {
    t.cancel();
    DocMessages::ShowWarning(
        QStringLiteral("Impossibile salvare il valore di \"%1\": %2").arg(AFieldName, e.message()),
        kWarningCaption);
  } catch (const std::exception& e) {
    t.cancel();
    DocMessages::ShowWarning(QStringLiteral("Impossibile salvare il valore di \"%1\": %2")
                                 .arg(AFieldName, QString::fromUtf8(e.what())),
                             kWarningCaption);
  }
  return false;
}

// The position (from 1) of the row just appended for upperName, or 0 when
// the table does not show it (a filter hides it). A posted new row goes to
// the end of the rows the table shows; where the cursor went after the post
// is not looked at, since a table that hides the new row leaves it on
// another variable's row.
int appendedRowNo(const db::MemTable& t, const QString& upperName) {
  const int count = t.recordCount();
  const db::Field* f = t.findField(kFieldName);
  if (count == 0 || !f) return 0;
  const FbValue v = t.valueAt(count - 1, f);
  return !v.isNull() && v.s == upperName ? count : 0;
}

// Where each variable of a table lies, so that loading many variables
// finds each name at once instead of searching the table for it: the
// upper-case name to its position from 1 (the first row of a name, as a
// search would find it).
class RowIndex {
 public:
  explicit RowIndex(const db::MemTable& t) {
    const db::Field* f = t.findField(kFieldName);
    if (!f) return;
    m_rows.reserve(t.recordCount());
    for (int r = 0; r < t.recordCount(); ++r) {
      const FbValue v = t.valueAt(r, f);
      if (!v.isNull()) m_rows.insert(v.s, r + 1);  // keeps the first row of a name
    }
  }
  int find(const QString& upperName) const { return m_rows.value(upperName, 0); }
  void add(const QString& upperName, int recNo) { m_rows.insert(upperName, recNo); }

  // Writes a variable as SetVar does, keeping the index up to date.
  bool write(db::MemTable* t, int AOwnerID, const QString& AFieldName, const QString& AFieldType,
             const Variant& AFieldValue) {
    const QString name = AFieldName.toUpper();
    if (!canWrite(t, AFieldName, name)) return false;
    const int recNo = find(name);
    if (!m_columns) m_columns.emplace(*t);
    if (!writeVar(*t, *m_columns, recNo, AOwnerID, AFieldName, name, AFieldType, AFieldValue)) return false;
    if (recNo == 0)
      if (const int added = appendedRowNo(*t, name)) add(name, added);
    return true;
  }

 private:
  QHash<QString, int> m_rows;
  std::optional<WriteColumns> m_columns;
};

}  // namespace

TVarRegistry::TVarRegistry(QObject* AOwner) : QObject(AOwner) {}

TVarRegistry::~TVarRegistry() = default;

bool TVarRegistry::tableReady() const { return FMemTable && FMemTable->isActive(); }

Variant TVarRegistry::GetVar(const QString& AFieldName) const {
  int owner = 0;
  return GetVar(AFieldName, owner);
}

namespace {

// Marks the memos that GetVarOf wrote.
constexpr char kNodeLookupMemo = 0;

// The state of a registry's table that every answer depends on: the table
// and its change count, which grows with every change of its rows, values
// or fields and starts apart for every table. False while a row is being
// edited, whose values are read as they stand and change without a count.
bool tableStamp(const db::MemTable* ATable, quint64& AId, quint64& ACount) {
  AId = quint64(quintptr(ATable));
  ACount = ATable ? ATable->changeCount() : 0;
  return !ATable || !ATable->isEditing();
}
// Whether a table is still in the state of its stamp.
bool sameStamp(const db::MemTable* ATable, quint64 AId, quint64 ACount) {
  if (quint64(quintptr(ATable)) != AId) return false;
  return !ATable || (ATable->changeCount() == ACount && !ATable->isEditing());
}

}  // namespace

bool TVarRegistry::GetVarOf(const TVarRegistry& ALocal, const TVarRegistry& AGlobal, const QString& AUpperName,
                            Variant& AValue, TJvHookMemo* AMemo) {
  // Node conditions ask this for every name at every evaluation: the value
  // goes straight into the caller's, and the name is already upper case.
  if (AMemo && AMemo->Owner == &kNodeLookupMemo && sameStamp(ALocal.FMemTable, AMemo->Keys[0], AMemo->Keys[1]) &&
      sameStamp(AGlobal.FMemTable, AMemo->Keys[2], AMemo->Keys[3])) {
    if (!AMemo->Found) return false;
    const Variant& kept = AMemo->Value;
    if (AMemo->Lend && kept.isString()) {
      // The characters borrowed: no reference count to move.
      const QString& text = kept.stringValue();
      AValue = Variant(QString::fromRawData(text.constData(), text.size()));
    } else
      AValue = kept;
    return true;
  }
  return lookUpAndKeep(ALocal, AGlobal, AUpperName, AValue, AMemo);
}

bool TVarRegistry::lookUpAndKeep(const TVarRegistry& ALocal, const TVarRegistry& AGlobal,
                                 const QString& AUpperName, Variant& AValue, TJvHookMemo* AMemo) {
  std::array<quint64, 4> keys;
  bool keep = AMemo && tableStamp(ALocal.FMemTable, keys[0], keys[1]) &&
              tableStamp(AGlobal.FMemTable, keys[2], keys[3]);
  bool found = false;
  try {
    found = ALocal.lookupValue(AUpperName, AValue);
  } catch (const std::exception&) {
    // A local registry that cannot answer leaves the name to the global one,
    // at every ask.
    keep = false;
  }
  if (!found) found = AGlobal.lookupValue(AUpperName, AValue);
  if (keep) {
    AMemo->Owner = &kNodeLookupMemo;
    AMemo->Keys = keys;
    AMemo->Found = found;
    AMemo->Value = found ? AValue : Variant();
  }
  return found;
}

bool TVarRegistry::lookupValue(const QString& AUpperName, Variant& AValue) const {
  // A row being edited is read as it stands, like every read does.
  if (!tableReady() || FMemTable->isEditing()) return readVar(AUpperName, AValue, nullptr);
  const db::MemTable& t = *FMemTable;
  if (FValuesTable != &t || FValuesStamp != t.changeCount() || FValues.size() >= MaxKeptValues) {
    FValues.clear();
    FValuesTable = &t;
    FValuesStamp = t.changeCount();
  }
  auto it = FValues.constFind(AUpperName);
  if (it == FValues.cend()) {
    Variant v;  // stays empty for an unknown name: no read gives an empty value
    readVar(AUpperName, v, nullptr);
    // Keys own their characters: a name that borrows them (raw or static
    // data, which has no shared block, so it is not "shared with" itself)
    // is copied, since its owner may change them.
    const bool ownsCharacters = AUpperName.isSharedWith(AUpperName);
    const QString key = ownsCharacters ? AUpperName : QString(AUpperName.constData(), AUpperName.size());
    it = FValues.insert(key, std::move(v));
  }
  if (it->isEmpty()) return false;
  AValue = *it;
  return true;
}

int TVarRegistry::findRow(const QString& AUpperName) const {
  if (!tableReady()) return 0;
  const db::MemTable& t = *FMemTable;
  if (FRowIndexTable != &t || FRowIndexStamp != t.changeCount()) {
    FRowIndex.clear();
    FRowIndex.reserve(t.recordCount());
    if (const db::Field* f = t.findField(kFieldName)) {
      for (int r = 0; r < t.recordCount(); ++r) {
        const FbValue v = t.valueAt(r, f);
        // The first row of a name, as a search from the top finds it.
        if (!v.isNull() && !FRowIndex.contains(v.s)) FRowIndex.insert(v.s, r + 1);
      }
    }
    FReadColumns = {t.findField(kFieldType), t.findField(kOwnerId), t.findField(kValFloat),
                    t.findField(kValDate), t.findField(kValStr)};
    FRowIndexTable = &t;
    FRowIndexStamp = t.changeCount();
  }
  return FRowIndex.value(AUpperName, 0);
}

Variant TVarRegistry::GetVar(const QString& AFieldName, int& AOwner) const {
  AOwner = 0;
  Variant v;
  if (!readVar(AFieldName.toUpper(), v, &AOwner)) return Variant::null();
  return v;
}

bool TVarRegistry::readVar(const QString& AUpperName, Variant& AValue, int* AOwner) const {
  if (!tableReady() || FMemTable->isEmpty()) return false;
  const db::MemTable& t = *FMemTable;
  const int recNo = findRow(AUpperName);
  if (recNo <= 0) return false;
  const int r = recNo - 1;
  // A table without one of the columns fails as looking the column up does.
  auto column = [&t](const db::Field* f, const QString& name) { return f ? f : t.field(name); };
  const ReadColumns& c = FReadColumns;
  const QString type = db::valueToString(t.valueAt(r, column(c.type, kFieldType)));
  if (AOwner) *AOwner = int(db::valueToInt64(t.valueAt(r, column(c.owner, kOwnerId))));
  if (type == dfNumber) {
    AValue = Variant(db::valueToDouble(t.valueAt(r, column(c.valFloat, kValFloat))));
  } else if (type == dfDate) {
    const TDateTime d = db::valueToDateTime(t.valueAt(r, column(c.valDate, kValDate)));
    AValue = d > 0 ? Variant::fromDate(d) : Variant(QString());
  } else {
    AValue = Variant(db::valueToString(t.valueAt(r, column(c.valStr, kValStr))));
  }
  return true;
}

bool TVarRegistry::SetVar(int AOwnerID, const QString& AFieldName, const QString& AFieldType,
                          const Variant& AFieldValue) {
  const QString name = AFieldName.toUpper();
  if (!canWrite(FMemTable, AFieldName, name)) return false;
  db::MemTable& t = *FMemTable;
  const int recNo = findRow(name);
  const bool linesInSync = lineCacheInSync();
  if (!writeVar(t, WriteColumns(t), recNo, AOwnerID, AFieldName, name, AFieldType, AFieldValue)) return false;
  const int added = recNo > 0 ? 0 : appendedRowNo(t, name);
  lineCacheWritten(linesInSync, recNo > 0 ? recNo : added);
  // The registry's own write keeps the index: a value changed in place, or
  // a row added at the end. A new row the table does not show is in no
  // index; the next look-up builds it again from what the table shows.
  if (recNo > 0) {
    FRowIndexStamp = t.changeCount();
  } else if (added > 0) {
    FRowIndex.insert(name, added);
    FRowIndexStamp = t.changeCount();
  }
  return true;
}

bool TVarRegistry::lineCacheInSync() const {
  return tableReady() && FLineCacheTable == FMemTable && FLineCacheStamp == FMemTable->changeCount() &&
         FLineCache.size() == static_cast<size_t>(FMemTable->recordCount());
}

void TVarRegistry::lineCacheWritten(bool wasInSync, int recNo) const {
  if (!wasInSync || !tableReady()) return;
  const db::MemTable& t = *FMemTable;
  const size_t rows = static_cast<size_t>(t.recordCount());
  if (recNo >= 1 && static_cast<size_t>(recNo) <= FLineCache.size() && rows == FLineCache.size()) {
    FLineCache[static_cast<size_t>(recNo) - 1] = QByteArray();  // changed in place
  } else if (rows == FLineCache.size() + 1 && static_cast<size_t>(recNo) == rows) {
    FLineCache.emplace_back();  // added at the end
  } else {
    return;  // anything else: the whole cache is made again when next needed
  }
  FLineCacheStamp = t.changeCount();
}

qsizetype TVarRegistry::prepareLines(std::vector<size_t>& AUncached) const {
  // The XML of each variable is kept beside the table and made again only
  // for the variables written since: an instance's registry holds
  // thousands of values and is saved at every step of a walk, while a
  // step changes a few dozen of them. The text is what an indenting XML
  // writer gives, the attributes in the order of the format.
  const db::MemTable* t = FMemTable;
  if (!lineCacheInSync()) {
    FLineCache.assign(static_cast<size_t>(t->recordCount()), QByteArray());
    FLineCacheTable = t;
    FLineCacheStamp = t->changeCount();
  }
  const Columns c(t);
  qsizetype size = kXmlHeader.size() + 32;
  // A line of a large value is not kept: it would hold the value's Base64
  // text once more for as long as the registry lives, and making it again
  // costs no more than copying it. Such lines go straight into the text.
  for (size_t r = 0; r < FLineCache.size(); ++r) {
    QByteArray& line = FLineCache[r];
    if (line.isNull()) {
      const Entry e = entryAt(t, c, static_cast<int>(r));
      if (e.text.size() > kLargeValue) {
        AUncached.push_back(r);
        size += e.name.size() * 10 + e.type.size() * 10 + base64Room(e.text.size()) + 64;
        continue;
      }
      // Kept as the ISO-8859-1 bytes it is made of: half the room of the
      // text, and exactly its size (converting the temporary text in place
      // would keep its whole block).
      const QString text = registryLine(e);
      line = text.toLatin1();
    }
    size += line.size();
  }
  return size;
}

void TVarRegistry::SaveToXML(QString& AXML) const {
  if (!tableReady() || FMemTable->isEmpty()) {
    AXML = kXmlHeader + QStringLiteral("<Registry/>\n");
    return;
  }
  std::vector<size_t> uncached;
  const qsizetype size = prepareLines(uncached);
  // Written into the text of an earlier save that nobody holds any more
  // (the one before last, once stored and replaced): a fresh block of this
  // size at every step of a walk costs more than filling an old one.
  QString* buffer = nullptr;
  for (QString& b : FXmlBuffers)
    if (b.isNull() || b.isDetached()) {
      buffer = &b;
      break;
    }
  if (!buffer && FXmlBuffers.size() < 3) buffer = &FXmlBuffers.emplace_back();
  QString fresh;
  QString& xml = buffer ? *buffer : fresh;
  // A registry much smaller than an old text does not keep its block.
  if (xml.capacity() > 2 * size + 65536)
    xml = QString();
  else
    xml.truncate(0);
  xml.reserve(size);
  xml += kXmlHeader;
  appendRegistry(xml, FMemTable, FLineCache, uncached);
  AXML = xml;
}

void TVarRegistry::SaveToXML(QByteArray& AXML) const {
  AXML.clear();
  if (!tableReady() || FMemTable->isEmpty()) {
    appendChars(AXML, kXmlHeader + QStringLiteral("<Registry/>\n"));
    return;
  }
  std::vector<size_t> uncached;
  AXML.reserve(prepareLines(uncached));
  appendChars(AXML, kXmlHeader);
  appendRegistry(AXML, FMemTable, FLineCache, uncached);
}

bool TVarRegistry::LoadFromXML(const QString& AXML) { return readXML(AXML, true); }

bool TVarRegistry::AddFromXML(const QString& AXML) { return readXML(AXML, false); }

bool TVarRegistry::readXML(const QString& AXML, bool AReplace) {
  if (!FMemTable) {
    DocMessages::ShowWarning(QStringLiteral("Registro delle variabili non disponibile: impossibile caricare i valori."),
                             kWarningCaption);
    return false;
  }
  if (AReplace || !FMemTable->isActive()) {
    FMemTable->close();
    FMemTable->open();
  }
  if (AXML.isEmpty()) return true;
  // A registry holds up to hundreds of thousands of variables: it is read in
  // one pass, without the tree of nodes a DOM would build (whose memory
  // grows faster than the text). Every element under the root is a variable
  // whose value is all the text inside it, as a DOM reading took it. Nothing
  // is stored until the whole text has proved well-formed.
  // A character that XML cannot carry, stored as a reference by a build
  // that wrote such references, reads as the "?" it is stored as now.
  std::vector<Entry> entries;
  QXmlStreamAttributes attributes;
  QString text;
  int depth = 0;
  const bool read = ScanXmlText(UncarriedReferencesAsQuestionMarks(AXML), [&](const QXmlStreamReader& r) {
    switch (r.tokenType()) {
      case QXmlStreamReader::StartElement: {
        ++depth;
        if (depth == 1) return r.qualifiedName() == QLatin1String("Registry");
        if (depth == 2) {
          attributes = r.attributes();
          text.clear();
        }
        return true;
      }
      case QXmlStreamReader::Characters:
        if (depth >= 2) text += r.text();
        return true;
      case QXmlStreamReader::EndElement:
        if (depth == 2)
          entries.push_back(makeEntry(attributes.value(QLatin1String("Name")).toString(),
                                      attributes.value(QLatin1String("Type")).toString(),
                                      attributes.value(QLatin1String("Owner")).toString(), text));
        --depth;
        return true;
      default:
        return true;
    }
  });
  if (!read) return false;
  bool ok = true;
  RowIndex rows(*FMemTable);
  for (const Entry& e : entries)
    if (!rows.write(FMemTable, e.owner, e.name, e.type, Variant(e.text))) ok = false;
  if (!FMemTable->isEmpty()) FMemTable->first();
  return ok;
}

QString TVarRegistry::FieldLinesToXML(const QSet<QString>& AUpperNames) const {
  QString xml;
  if (!tableReady()) return xml;
  std::vector<int> recNos;
  recNos.reserve(AUpperNames.size());
  for (const QString& name : AUpperNames)
    if (const int recNo = findRow(name)) recNos.push_back(recNo);
  std::sort(recNos.begin(), recNos.end());
  const Columns c(FMemTable);
  for (int recNo : recNos) xml += registryLine(entryAt(FMemTable, c, recNo - 1));
  return xml;
}

void TVarRegistry::ExportToXML(const QDomNode& ANodeParent) const {
  if (ANodeParent.isNull()) return;
  QDomNode parent = ANodeParent;
  QDomDocument doc = ANodeParent.isDocument() ? ANodeParent.toDocument() : ANodeParent.ownerDocument();
  QDomElement reg = doc.createElement(QStringLiteral("Registry"));
  for (const Entry& e : collect(FMemTable)) {
    QDomElement f = doc.createElement(QStringLiteral("Field"));
    f.setAttribute(QStringLiteral("Name"), e.name);
    f.setAttribute(QStringLiteral("Type"), e.type);
    f.setAttribute(QStringLiteral("Owner"), QStringLiteral("0"));
    const QString text = EncodeString(e.text);
    if (!text.isEmpty()) f.appendChild(doc.createTextNode(text));
    reg.appendChild(f);
  }
  parent.appendChild(reg);
}

bool TVarRegistry::ImportFromXMLNode(const QDomElement& ARegistryNode, int AIstanzaId) {
  if (ARegistryNode.isNull()) return false;
  std::vector<TXmlVar> vars;
  for (QDomElement e = ARegistryNode.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) {
    Entry x = readEntry(e);
    vars.push_back({std::move(x.name), std::move(x.type), std::move(x.text)});
  }
  return ImportVars(vars, AIstanzaId);
}

bool TVarRegistry::ImportVars(std::vector<TXmlVar>& AVars, int AIstanzaId) {
  bool ok = true;
  std::optional<RowIndex> rows;
  for (TXmlVar& x : AVars) {
    TFieldsIst info;
    // Without a catalogue nothing is known, so nothing is imported.
    const bool known = FOnGetIstanzaFieldInfo && FOnGetIstanzaFieldInfo(AIstanzaId, x.Name, info);
    if (!known) continue;
    if (info.FieldType != x.Type) continue;
    if (tableReady() && !rows) rows.emplace(*FMemTable);
    const Variant value(std::exchange(x.Value, QString()));
    if (!(rows ? rows->write(FMemTable, 0, x.Name, x.Type, value) : SetVar(0, x.Name, x.Type, value))) ok = false;
    x = TXmlVar();  // the table holds its own copy of name and type
  }
  return ok;
}

int TVarRegistry::ReplaceOwner(int AOwnerID_pattern, int AOwnerID_replacement) {
  if (!tableReady()) return 0;
  db::MemTable& t = *FMemTable;
  int changed = 0;
  try {
    t.first();
    while (!t.eof()) {
      db::Field* owner = t.field(kOwnerId);
      if (owner->asInteger() == AOwnerID_pattern) {
        const bool linesInSync = lineCacheInSync();
        t.edit();
        owner->setAsInteger(AOwnerID_replacement);
        t.post();
        lineCacheWritten(linesInSync, t.recNo());
        ++changed;
      }
      t.next();
    }
  } catch (const std::exception&) {
    t.cancel();
  }
  return changed;
}
