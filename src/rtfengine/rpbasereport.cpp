#include "rtfengine/rpbasereport.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Cp1252.h"

namespace {

QString Pad(long long v, int width) {
  QString s = IntToStr(v);
  while (s.size() < width) s.prepend(u'0');
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Date encodings of report variables

QString DateToVarStr(TDateTime d) {
  int y, m, dd;
  DecodeDate(d, y, m, dd);
  return u'{' + Pad(y, 4) + u'-' + Pad(m, 2) + u'-' + Pad(dd, 2) + u'}';
}

QString DateTimeToVarStr(TDateTime d) {
  int y, m, dd, h, n, s, ms;
  DecodeDate(d, y, m, dd);
  DecodeTime(d, h, n, s, ms);
  return u'{' + Pad(y, 4) + u'-' + Pad(m, 2) + u'-' + Pad(dd, 2) + u',' + Pad(h, 2) + u':' +
         Pad(n, 2) + u':' + Pad(s, 2) + u':' + Pad(ms, 3) + u'}';
}

static TDateTime VarStrDatePart(const QString& s) {
  const int y = StrToInt(s.mid(1, 4));
  const int m = StrToInt(s.mid(6, 2));
  const int d = StrToInt(s.mid(9, 2));
  return EncodeDate(y, m, d);
}

TDateTime VarStrToDate(const QString& s) {
  if (s.size() < 12) RpRaise(s + QStringLiteral(" is not a valid date value"));
  return VarStrDatePart(s);
}

TDateTime VarStrToDateTime(const QString& s) {
  if (s.size() < 12) RpRaise(s + QStringLiteral(" is not a valid datetime value"));
  TDateTime d = VarStrDatePart(s);
  if (s.size() == 25 && s.at(11) == u',') {
    const int h = StrToInt(s.mid(12, 2));
    const int n = StrToInt(s.mid(15, 2));
    const int sec = StrToInt(s.mid(18, 2));
    const int ms = StrToInt(s.mid(21, 3));
    const TDateTime t = EncodeTime(h, n, sec, ms);
    d = d >= 0 ? d + t : d - t;
  }
  return d;
}

int DataType2Int(TRpDataType t) {
  switch (t) {
    case rpdtString: return 0;
    case rpdtNumber: return 1;
    case rpdtBoolean: return 2;
    case rpdtDateTime: return 3;
    default: return -1;
  }
}

TRpDataType Int2DataType(int n) {
  switch (n) {
    case 0: return rpdtString;
    case 1: return rpdtNumber;
    case 2: return rpdtBoolean;
    case 3: return rpdtDateTime;
    default: return rpdtUnknown;
  }
}

TRpDataType FieldType2VarType(TRpFieldType ft) {
  switch (ft) {
    case TRpFieldType::ftString: case TRpFieldType::ftMemo: case TRpFieldType::ftFixedChar:
    case TRpFieldType::ftWideString: case TRpFieldType::ftWideMemo:
      return rpdtString;
    case TRpFieldType::ftSmallint: case TRpFieldType::ftInteger: case TRpFieldType::ftWord:
    case TRpFieldType::ftFloat: case TRpFieldType::ftCurrency: case TRpFieldType::ftBCD:
    case TRpFieldType::ftAutoInc: case TRpFieldType::ftLargeint:
      return rpdtNumber;
    case TRpFieldType::ftBoolean: return rpdtBoolean;
    case TRpFieldType::ftDate: case TRpFieldType::ftTime: case TRpFieldType::ftDateTime:
      return rpdtDateTime;
    default: return rpdtUnknown;
  }
}

// ---------------------------------------------------------------------------
// TRpVarList

void TRpVarList::Entry::SetText(const QString& text) {
  eq = int(text.indexOf(u'='));
  if (eq < 0) {
    key = text;
    value.clear();
  } else {
    key = text.left(eq);
    value = text.mid(eq + 1);
  }
}

bool TRpVarList::SameName(QStringView a, QStringView b) {
  // A name is mostly looked up as it was created, and mostly compared with
  // other ASCII names: those differ at the first ASCII pair that differs in
  // more than case, or in their length. Any other character is left to the
  // full folding.
  const qsizetype n = a.size();
  const char16_t* x = reinterpret_cast<const char16_t*>(a.constData());
  const char16_t* y = reinterpret_cast<const char16_t*>(b.constData());
  if (n == b.size()) {
    // Equal as they are, compared four units at a time.
    qsizetype k = 0;
    for (; k + 4 <= n; k += 4) {
      uint64_t p, q;
      std::memcpy(&p, x + k, 8);
      std::memcpy(&q, y + k, 8);
      if (p != q) break;
    }
    while (k < n && x[k] == y[k]) ++k;
    if (k == n) return true;
    for (qsizetype i = 0; i < n; ++i) {
      char16_t c = x[i], d = y[i];
      if (c == d) continue;
      if (c >= 0x80 || d >= 0x80) return a.compare(b, Qt::CaseInsensitive) == 0;
      if (c >= 'A' && c <= 'Z') c = char16_t(c + 32);
      if (d >= 'A' && d <= 'Z') d = char16_t(d + 32);
      if (c != d) return false;
    }
    return true;
  }
  auto ascii = [](const char16_t* p, qsizetype len) {
    for (qsizetype i = 0; i < len; ++i)
      if (p[i] >= 0x80) return false;
    return true;
  };
  if (ascii(x, n) && ascii(y, b.size())) return false;
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

namespace {

// Hashes the code units of a name with the 0x20 bit set, four at a time:
// an ASCII letter and its other case give the same unit, so the hash of an
// ASCII name does not depend on case (other characters merely collide more).
// Sets `ascii` false when a unit is not ASCII and, with kEq, `eq` true when
// a unit is "=".
template <bool kEq>
[[gnu::always_inline]] inline size_t FoldedUnitsHash(QStringView s, bool& ascii, bool& eq) {
  const char* p = reinterpret_cast<const char*>(s.constData());
  size_t n = size_t(s.size());
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ n;
  uint64_t all = 0, eqs = 0;
  constexpr uint64_t kCase = 0x0020002000200020ULL;
  constexpr uint64_t kOnes = 0x0001000100010001ULL, kHighs = 0x8000800080008000ULL;
  // A unit of x that is "=" is a zero unit of x ^ "====", which sets its
  // high bit here (a borrow may set others, but only after a zero unit).
  auto eqUnits = [&](uint64_t x) {
    const uint64_t z = x ^ (kOnes * u'=');
    return (z - kOnes) & ~z & kHighs;
  };
  if (n >= 4) {
    // A length that is not a multiple of four ends with the last four units,
    // overlapping those already taken: equal texts still hash alike.
    const char* last = p + 2 * (n - 4);
    for (; n >= 4; n -= 4, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      all |= w;
      if constexpr (kEq) eqs |= eqUnits(w);
      h = (h ^ (w | kCase)) * 0x100000001b3ULL;
      h ^= h >> 29;
    }
    if (n > 0) {
      uint64_t w;
      std::memcpy(&w, last, 8);
      all |= w;
      if constexpr (kEq) eqs |= eqUnits(w);
      h = (h ^ (w | kCase)) * 0x100000001b3ULL;
    }
  } else {
    // One to three units, taken as the low units of one word.
    uint64_t w = 0;
    if (n >= 2) {
      uint32_t lo;
      std::memcpy(&lo, p, 4);
      w = lo;
      if (n == 3) {
        uint16_t hi;
        std::memcpy(&hi, p + 4, 2);
        w |= uint64_t(hi) << 32;
      }
    } else if (n == 1) {
      uint16_t u;
      std::memcpy(&u, p, 2);
      w = u;
    }
    static constexpr uint64_t kUsed[4] = {0, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFFFFFF};
    const uint64_t used = kUsed[n];
    all |= w;
    if constexpr (kEq) eqs |= eqUnits(w | ~used) & used;
    h = (h ^ (w | (kCase & used))) * 0x100000001b3ULL;
  }
  if (all & 0xFF80FF80FF80FF80ULL) ascii = false;
  if (eqs) eq = true;
  // The index takes the low bits: fold the high ones in.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return size_t(h);
}

// NameHash and, with kEq, whether the name holds "=".
template <bool kEq>
[[gnu::always_inline]] inline size_t NameHashOf(QStringView name, bool& eq) {
  // Names that compare equal fold to the same text; an ASCII name folds to
  // its lower case, which the unit hash does not tell from the name itself.
  bool ascii = true;
  const size_t h = FoldedUnitsHash<kEq>(name, ascii, eq);
  if (ascii) return h;
  bool foldedEq = false;
  return FoldedUnitsHash<false>(name.toString().toCaseFolded(), ascii, foldedEq);
}

// Two texts with the same characters, case included.
inline bool SameUnits(const QString& a, const QString& b) {
  return a.size() == b.size() && std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0;
}

}  // namespace

size_t TRpVarList::NameHash(QStringView name) {
  bool eq = false;
  return NameHashOf<false>(name, eq);
}

void TRpVarList::IndexEntry(int i) const {
  const Entry& e = FItems[size_t(i)];
  if (e.eq <= 0) return;  // no name: never found
  // An earlier entry of that name stays the one found.
  const qsizetype before = FIndex.size();
  uint32_t& at = FIndex[NameKey{e.key, NameHash(e.key)}];
  if (FIndex.size() != before) at = uint32_t(i);
}

int TRpVarList::IndexOfName(const QString& name) const {
  if (!FIndexValid) Rebuild();
  bool eq = false;
  const auto it = FIndex.constFind(NameKey{name, NameHashOf<false>(name, eq)});
  return it == FIndex.cend() ? -1 : int(*it);
}

void TRpVarList::Rebuild() const {
  FIndex.clear();
  FIndex.reserve(qsizetype(FItems.size()));
  for (size_t i = 0; i < FItems.size(); ++i) IndexEntry(int(i));
  FIndexValid = true;
}

void TRpVarList::Invalidate() {
  FIndexValid = false;
  ++FGeneration;
}

void TRpVarList::Add(const QString& text, bool hasType, TRpDataType type) {
  Entry e;
  e.SetText(text);
  e.hasType = hasType;
  e.type = type;
  FItems.push_back(std::move(e));
  if (FIndexValid) IndexEntry(int(FItems.size()) - 1);
}

bool TRpVarList::AddNew(const QString& name, const QString& value, TRpDataType type) {
  if (!FIndexValid) Rebuild();
  // An entry is found by the part of its text before the first "=". A name
  // holding "=", or an empty one (its entry starts with "="), is no name that
  // a look-up could give, so it is always added.
  // The hashing tells whether the name holds "=".
  bool eq = false;
  const size_t h = NameHashOf<true>(name, eq);
  if (!eq && !name.isEmpty()) {
    // One look-up both tells whether the name exists and makes its place.
    const qsizetype before = FIndex.size();
    uint32_t& at = FIndex[NameKey{name, h}];
    if (FIndex.size() == before) return false;
    at = uint32_t(FItems.size());
    FItems.push_back(Entry{name, value, int(name.size()), true, type});
    // The key views the entry's own copy of the name, which shares its
    // characters with `name`: they stay while the entry keeps its key.
    return true;
  }
  Entry e;
  e.SetText(name + u'=' + value);
  e.hasType = true;
  e.type = type;
  FItems.push_back(std::move(e));
  IndexEntry(int(FItems.size()) - 1);
  return true;
}

// The index views each entry's key, so a key never changes its characters
// under it: a key that becomes another name makes the index again, one that
// becomes the same name in another case moves its place to the new text,
// and one that stays the same text keeps its characters.
void TRpVarList::SetEntry(int i, const QString& text) {
  Entry& e = FItems[size_t(i)];
  const int eqOld = e.eq;
  const QString oldKey = e.key;
  e.SetText(text);
  if (eqOld != e.eq || (eqOld > 0 && !SameName(oldKey, e.key))) {
    Invalidate();
    return;
  }
  if (eqOld > 0) {
    const QString key = e.key;
    e.key = oldKey;
    RecaseKey(i, key);
  }
}

void TRpVarList::SetNameValue(int i, const QString& name, const QString& value) {
  Entry& e = FItems[size_t(i)];
  if (name.contains(u'=')) {
    SetEntry(i, name + u'=' + value);
    return;
  }
  if (e.eq == int(name.size()) && e.eq > 0 && SameName(e.key, name)) {
    RecaseKey(i, name);
  } else if (e.eq != int(name.size()) || e.eq > 0) {
    e.key = name;
    Invalidate();
  }
  e.value = value;
  e.eq = int(name.size());
}

void TRpVarList::RecaseKey(int i, const QString& key) {
  Entry& e = FItems[size_t(i)];
  if (SameUnits(e.key, key)) return;
  if (FIndexValid) {
    const NameKey old{e.key, NameHash(e.key)};
    const auto it = FIndex.constFind(old);
    if (it != FIndex.cend() && *it == uint32_t(i)) {
      FIndex.remove(old);
      e.key = key;
      FIndex.insert(NameKey{e.key, old.hash}, uint32_t(i));
      return;
    }
  }
  e.key = key;
}

void TRpVarList::Delete(int i) {
  FItems.erase(FItems.begin() + i);
  Invalidate();
}

void TRpVarList::Clear() {
  FItems.clear();
  Invalidate();
  // The list is usually filled again with as many names for the next run:
  // the index gets that room at once instead of growing step by step.
  const qsizetype names = FIndex.size();
  FIndex.clear();
  FIndex.reserve(names);
  FIndexValid = true;
}

void TRpVarList::SetType(int i, TRpDataType t) {
  FItems[size_t(i)].hasType = true;
  FItems[size_t(i)].type = t;
}

QStringList TRpVarList::Lines() const {
  QStringList l;
  for (const auto& e : FItems) l << e.Text();
  return l;
}

void TRpVarList::SetLines(const QStringList& lines) {
  FItems.clear();
  Invalidate();
  for (const auto& l : lines) {
    Entry e;
    e.SetText(l);
    FItems.push_back(std::move(e));
  }
}

// ---------------------------------------------------------------------------
// TRpReportVariable

TRpReportVariable::TRpReportVariable(TRpBaseReport* owner, const QString& name)
    : FOwnerBaseReport(owner), FVarName(name), FLocal(owner == nullptr),
      FmtSett(owner ? owner->FmtSett() : DefaultFmtSett()) {}

// The settings of a value made without an engine; an engine's values share
// the engine's own, which never change after it is created.
const FormatSettings& TRpReportVariable::DefaultFmtSett() {
  static const FormatSettings f = FormatSettings::italian();
  return f;
}

const QString& TRpReportVariable::BoolText(bool v) const {
  static const QString t = QStringLiteral("True"), f = QStringLiteral("False");
  if (!FOwnerBaseReport) return v ? t : f;
  const QString& tv = FOwnerBaseReport->TrueValueRef();
  const QString& fv = FOwnerBaseReport->FalseValueRef();
  if (tv == fv) return v ? t : f;
  return v ? tv : fv;
}

int TRpReportVariable::EntryIndex(const char* op) const {
  if (FOwnerBaseReport && FCachedIndex >= 0 &&
      FCachedGeneration == FOwnerBaseReport->VarList().Generation() &&
      FCachedIndex < FOwnerBaseReport->VarList().Count())
    return FCachedIndex;
  const int i = FOwnerBaseReport ? FOwnerBaseReport->VarList().IndexOfName(FVarName) : -1;
  if (i >= 0) {
    FCachedIndex = i;
    FCachedGeneration = FOwnerBaseReport->VarList().Generation();
  }
  if (i < 0)
    throw EIOError(QString::fromLatin1(op) + QStringLiteral(": report variable not found: ") +
                   FVarName);
  return i;
}

void TRpReportVariable::SetKnownIndex(int i) const {
  if (!FOwnerBaseReport || i < 0) return;
  FCachedIndex = i;
  FCachedGeneration = FOwnerBaseReport->VarList().Generation();
}

QString TRpReportVariable::StoredText() const {
  if (FLocal) return FLocalValue;
  return FOwnerBaseReport->VarList().ValueFromIndex(EntryIndex("Get variable"));
}

void TRpReportVariable::Store(const QString& text, TRpDataType t) {
  if (FLocal) {
    FLocalValue = text;
    FLocalType = t;
    return;
  }
  TRpVarList& l = FOwnerBaseReport->VarList();
  const int i = EntryIndex("Set variable");
  l.SetNameValue(i, FVarName, text);
  l.SetType(i, t);
}

QString TRpReportVariable::AsString() const {
  QString s = StoredText();
  const TRpDataType t = DataType();
  if (t == rpdtNumber) {
    if (FmtSett.DecimalSeparator != u'.') {
      const int p = s.indexOf(u'.');
      if (p >= 0) s[p] = FmtSett.DecimalSeparator;
    }
  } else if (t == rpdtDateTime && s.size() > 11) {
    if (s.at(11) == u',') return DateTimeToStr(VarStrToDateTime(s), FmtSett);
    return DateToStr(VarStrToDate(s), FmtSett);
  }
  return s;
}

void TRpReportVariable::SetAsString(const QString& v) { Store(v, rpdtString); }

namespace {

// Whole numbers below 10^15 are written by FloatToStr as their plain digits
// and read back exactly; they are most of the numbers a template counts
// with, so they skip the general number formatting and parsing.
bool WholeNumberText(long double v, QString& out) {
  if (!(v != 0 && v > -1e15L && v < 1e15L)) return false;
  const long long n = static_cast<long long>(v);
  if (static_cast<long double>(n) != v) return false;
  out = QString::number(n);
  return true;
}

bool ParseWholeNumber(const QString& s, long double& v) {
  const qsizetype len = s.size();
  qsizetype i = 0;
  const bool neg = len > 0 && s.at(0) == u'-';
  if (neg) i = 1;
  if (i >= len || len - i > 15) return false;
  long long n = 0;
  for (; i < len; ++i) {
    const char16_t c = s.at(i).unicode();
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  v = neg ? -static_cast<long double>(n) : static_cast<long double>(n);
  return true;
}

}  // namespace

long double TRpReportVariable::AsFloat() const {
  // A value of its own is read in place; the rest works on a copy.
  QString copy;
  const QString& stored = FLocal ? FLocalValue : (copy = StoredText());
  long double whole = 0;
  if (ParseWholeNumber(stored, whole)) return whole;
  QString s = stored;
  if (s.trimmed().isEmpty()) s = QStringLiteral("0");
  if (FmtSett.DecimalSeparator != u'.') {
    const int p = s.indexOf(u'.');
    if (p >= 0) s[p] = FmtSett.DecimalSeparator;
  }
  return StrToFloat(s, FmtSett);
}

void TRpReportVariable::SetAsFloat(long double v) {
  QString s;
  if (WholeNumberText(v, s)) {
    Store(s, rpdtNumber);
    return;
  }
  s = FloatToStr(v, FmtSett);
  if (FmtSett.DecimalSeparator != u'.') s.replace(FmtSett.DecimalSeparator, u'.');
  Store(s, rpdtNumber);
}

long long TRpReportVariable::AsInteger() const {
  QString s = StoredText();
  if (s.trimmed().isEmpty()) return 0;
  long long v = 0;
  if (!TryStrToInt64(s, v))
    throw EConvertError(("'" + s + "' is not a valid integer value").toStdString());
  return v;
}

void TRpReportVariable::SetAsInteger(long long v) { Store(IntToStr(v), rpdtNumber); }

TDateTime TRpReportVariable::AsDate() const { return VarStrToDate(StoredText()); }
void TRpReportVariable::SetAsDate(TDateTime v) { Store(DateToVarStr(v), rpdtDateTime); }
TDateTime TRpReportVariable::AsDateTime() const { return VarStrToDateTime(StoredText()); }
void TRpReportVariable::SetAsDateTime(TDateTime v) { Store(DateTimeToVarStr(v), rpdtDateTime); }

bool TRpReportVariable::AsBoolean() const {
  QString copy;  // a value of its own is read in place
  const QString& s = FLocal ? FLocalValue : (copy = StoredText());
  if (FOwnerBaseReport ? s == FOwnerBaseReport->TrueValueRef() : s == QLatin1String("True")) return true;
  // Upper-cased, an ASCII text is TRUE only when it is those four letters in
  // any case; only another text needs the full upper-casing.
  for (const QChar c : s)
    if (c.unicode() >= 0x80) return s.toUpper() == QLatin1String("TRUE");
  return s.size() == 4 && s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0;
}

void TRpReportVariable::SetAsBoolean(bool v) { Store(BoolText(v), rpdtBoolean); }

TRpDataType TRpReportVariable::DataType() const {
  if (FLocal) return FLocalType;
  const int i = EntryIndex("Get variable");
  const TRpVarList& l = FOwnerBaseReport->VarList();
  return l.HasType(i) ? l.Type(i) : rpdtUnknown;
}

void TRpReportVariable::SetDataType(TRpDataType t) {
  if (FLocal) {
    FLocalType = t;
    return;
  }
  FOwnerBaseReport->VarList().SetType(EntryIndex("Set variable"), t);
}

QString TRpReportVariable::DataTypeText() const {
  switch (DataType()) {
    case rpdtString: return QStringLiteral("String");
    case rpdtNumber: return QStringLiteral("Number");
    case rpdtBoolean: return QStringLiteral("Boolean");
    case rpdtDateTime: return QStringLiteral("DateTime");
    default: return QStringLiteral("Unknown");
  }
}

void TRpReportVariable::SetLocal(bool v) {
  if (v == FLocal) return;
  FLocal = v;
  FLocalValue.clear();
  FLocalType = rpdtUnknown;
}

void TRpReportVariable::ChangeVarName(const QString& newName) {
  if (!FLocal) {
    TRpVarList& l = FOwnerBaseReport->VarList();
    const int i = l.IndexOfName(FVarName);
    if (i < 0) throw EIOError(QStringLiteral("Report variable not found: ") + FVarName);
    if (l.IndexOfName(newName) >= 0)
      throw EIOError(QStringLiteral("Can't set variable name to ") + newName +
                     QStringLiteral(", because variable with the same name already exists"));
    l.SetNameValue(i, newName, l.ValueFromIndex(i));
  }
  SetName(newName);
}

// ---------------------------------------------------------------------------
// Small helpers


int TRpColorStringList::UseColor(const QString& s) {
  const int i = indexOf(s);
  if (i >= 0) return i;
  if (isEmpty()) append(QStringLiteral(";"));
  append(s);
  return size() - 1;
}

void TRpMemStream::Grow(int64_t need) {
  if (FPos < 0) Fail();
  int64_t cap = qMax<int64_t>(4096, FCap);
  while (cap < need) cap *= 2;
  std::unique_ptr<char[]> b(new char[size_t(cap)]);
  if (FSize > 0) std::memcpy(b.get(), FBuf.get(), size_t(FSize));
  FBuf = std::move(b);
  FCap = cap;
}

void TRpMemStream::Fail() { throw EIOError(QStringLiteral("Undefined argument in UDF")); }

void TRpExpression::Add(const TRpOperand& op) {
  if (op.ReqBoolArg && !op.AllowBoolArg)
    RpRaise(QStringLiteral("TRpExpression Add  - cannot set AllowBoolArg to false when ReqBoolArg is true"));
  FExpression.push_back(op);
}

void TRpExpression::Add(const QString& MText, bool MIsOperand, int MArgsNeed, bool MReqBoolArg,
                        bool MAllowBoolArg, bool MRetBoolRes, int MPriority, int MFldnum) {
  Add(TRpOperand{MText, MIsOperand, MArgsNeed, MReqBoolArg, MAllowBoolArg, MRetBoolRes, MPriority,
                 MFldnum});
}

TRpOperand TRpExpression::GetOperand(int index) const {
  if (index < 0 || index >= Count())
    RpRaise(QStringLiteral("TRpExpression GetOperand ") + IntToStr(index) +
            QStringLiteral(" - invalid index of operand"));
  return FExpression[size_t(index)];
}

TRpOperand TRpOperationStack::GetOperation(int index) const {
  if (index < 0 || index >= Count())
    RpRaise(QStringLiteral("TRpOperationStack GetOperation ") + IntToStr(index) +
            QStringLiteral(" - invalid index of operation"));
  return FStack[size_t(index)];
}

TRpOperand TRpOperationStack::Pop() {
  TRpOperand op = GetOperation(Count() - 1);
  FStack.pop_back();
  return op;
}

// ---------------------------------------------------------------------------
// TRpBaseReport: properties, variables, template

TRpBaseReport::TRpBaseReport() : FFmtSett(FormatSettings::italian()) {
  FReportVariable = std::make_unique<TRpReportVariable>(this);
}

TRpBaseReport::~TRpBaseReport() = default;

void TRpBaseReport::SetInFile(const QString& v) {
  if (v != FInFile) FTmLoaded = false;
  FInFile = v;
}

void TRpBaseReport::SetUDFList(TRpUDFList* list) {
  if (list == FUDFList.data()) return;
  if (FExecute) throw EIllegalFunctionUse(QStringLiteral("Can't set UDFList while executing report"));
  if (list && list->Version() != RpEngineVersion)
    throw EIllegalFunctionUse(QStringLiteral("TRpRTF version ") + IntToStr(RpEngineVersion) +
                              QStringLiteral(" doesn't equal TRpUDFList version ") +
                              IntToStr(list->Version()));
  FUDFList = list;
}

QString TRpBaseReport::NumberToStored(long double v) const {
  QString s;
  if (WholeNumberText(v, s)) return s;
  s = FloatToStr(v, FFmtSett);
  if (FFmtSett.DecimalSeparator != u'.') s.replace(FFmtSett.DecimalSeparator, u'.');
  return s;
}

[[noreturn, gnu::noinline]] static void VariableExists(const QString& name) {
  throw EIOError(QStringLiteral("Can't add report variable ") + name + QStringLiteral(" - variable already exists"));
}

// Kept small, so that every CreateVar takes it in: variables are created by
// the hundred before each run.
static inline void AddNewVar(TRpVarList& l, const QString& name, const QString& value, TRpDataType type) {
  // A name that starts and ends with a visible ASCII character (the usual
  // case) has nothing to trim, and is passed on as it is.
  auto visible = [](QChar c) { return c.unicode() > 32 && c.unicode() < 127; };
  const bool bare = !name.isEmpty() && visible(name.front()) && visible(name.back());
  if (!(bare ? l.AddNew(name, value, type) : l.AddNew(name.trimmed(), value, type))) VariableExists(name);
}

void TRpBaseReport::CreateVar(const QString& name, bool value) {
  AddNewVar(FVarList, name, value ? FTrueValue : FFalseValue, rpdtBoolean);
}

void TRpBaseReport::CreateVar(const QString& name, const QString& value) {
  AddNewVar(FVarList, name, value, rpdtString);
}

void TRpBaseReport::CreateVar(const QString& name, double value) {
  CreateVar(name, static_cast<long double>(value));
}

void TRpBaseReport::CreateVar(const QString& name, long double value) {
  AddNewVar(FVarList, name, NumberToStored(value), rpdtNumber);
}

void TRpBaseReport::CreateVar(const QString& name, TDateTime value, bool IgnoreTime) {
  AddNewVar(FVarList, name, IgnoreTime ? DateToVarStr(value) : DateTimeToVarStr(value), rpdtDateTime);
}

void TRpBaseReport::ClearVars() {
  FVarList.Clear();
  FReportVariable->SetName(QString());
}

void TRpBaseReport::FreeVar(const QString& name) {
  const int i = FVarList.IndexOfName(name);
  if (i >= 0) FVarList.Delete(i);
}

TRpReportVariable* TRpBaseReport::VarByName(const QString& name) {
  FReportVariable->SetName(name);
  return FReportVariable.get();
}

TRpReportVariable* TRpBaseReport::VarByNumber(const QString& name, int n) {
  FReportVariable->SetName(name);
  FReportVariable->SetKnownIndex(n - 1);
  return FReportVariable.get();
}


QByteArray TRpBaseReport::WriteVarDataType() const {
  TRpMemStream s;
  s.WriteInt32(FVarList.Count());
  for (int i = 0; i < FVarList.Count(); ++i)
    s.WriteInt32(DataType2Int(FVarList.HasType(i) ? FVarList.Type(i) : rpdtUnknown));
  QByteArray out;
  s.Seek(0);
  out.resize(int(s.Size()));
  s.Read(out.data(), out.size());
  return out;
}

void TRpBaseReport::ReadVarDataType(const QByteArray& data) {
  if (data.size() < 4) return;
  int32_t count;
  std::memcpy(&count, data.constData(), 4);
  for (int i = 0; i < count && 4 + 4 * (i + 1) <= data.size() && i < FVarList.Count(); ++i) {
    int32_t v;
    std::memcpy(&v, data.constData() + 4 + 4 * i, 4);
    FVarList.SetType(i, Int2DataType(v));
  }
}

void TRpBaseReport::SetTemplateBuffer(const QByteArray& buffer) {
  if (FExecute) throw EIOError(QStringLiteral("Can't set template while executing report"));
  FPFile = buffer;
  Flent = buffer.size();
  FTmLoaded = true;
  FInFile.clear();
}

void TRpBaseReport::FreeTemplate() {
  FPFile.clear();
  FTmLoaded = false;
  Fpnt = 1;
  Flent = -1;
}

void TRpBaseReport::ReadFileBody() {
  if (!FTmLoaded) {
    QFileInfo fi(FInFile);
    if (FInFile.isEmpty() || !fi.exists() || fi.isDir())
      throw EIOError(QStringLiteral("Can't read file ") + FInFile);
    const qint64 size = fi.size();
    QFile f(FInFile);
    if (!f.open(QIODevice::ReadOnly))
      throw EIOError(QStringLiteral("Can't read report template from file: ") + FInFile);
    FPFile = f.readAll();
    Flent = FPFile.size();
    if (FPFile.size() < size)
      throw EIOError(QStringLiteral("Can't read report template from file: ") + FInFile);
  }
  Fpnt = 1;
}

char TRpBaseReport::ReadFb() {
  while (Fpnt >= 1 && Fpnt <= Flent) {
    const char b = FPFile.at(Fpnt - 1);
    ++Fpnt;
    const unsigned char u = static_cast<unsigned char>(b);
    if (u >= 32 || u == 10 || u == 9) return b;
  }
  if (Fpnt < 1) Fpnt = 1;
  return 26;
}

bool TRpBaseReport::ZeroOut(const QString& s) {
  for (QChar c : s)
    if (Digit(c) && c != u'0') return false;
  return true;
}

int TRpBaseReport::CtoN(const QString& alias) const {
  // Read at every dataset field of every row: no copies of the lines.
  const QString a = alias.trimmed().toUpper();
  if (a.isEmpty()) return -1;
  auto lookup = [&](int& out) {
    for (const QString& line : FInDList) {
      const qsizetype eq = line.indexOf(u'=');
      if (eq > 0 && QStringView(line).left(eq) == a) {
        out = StrToIntDef(line.mid(eq + 1), -1);
        return true;
      }
    }
    return false;
  };
  int n = -1;
  if (FInDListOneCharExists && a.size() == 1 && lookup(n)) return n;
  if (a.size() == 1 && a.at(0) >= u'A' && a.at(0) <= u'Z') return a.at(0).unicode() - u'A';
  if (lookup(n)) return n;
  return -1;
}

QString TRpBaseReport::TempFolder() {
  // A TMPDIR that names no folder gives an empty path: the files would go to
  // the root folder, or nowhere. The system's own folder stands in for it.
  const QString dir = QDir::tempPath();
  if (!dir.isEmpty() && QFileInfo(dir).isDir()) return dir;
  const QString sys = QStringLiteral("/tmp");
  if (QFileInfo(sys).isDir()) return sys;
  throw EIOError(QStringLiteral("Can't create temporary file: the temporary folder ") +
                     QString::fromLocal8Bit(qgetenv("TMPDIR")) + QStringLiteral(" does not exist"),
                 QString::fromLocal8Bit(qgetenv("TMPDIR")), false);
}

QString TRpBaseReport::CreateTmpFileName(const QString& prefix) {
  QTemporaryFile f(TempFolder() + u'/' + prefix + QStringLiteral("XXXXXX"));
  f.setAutoRemove(false);
  if (!f.open()) throw EIOError(QStringLiteral("Can't create temporary file"));
  const QString name = f.fileName();
  f.close();
  return name;
}

int TRpBaseReport::ShellOpenFile(const QString& fileName, int) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(fileName)) ? 42 : 31;
}

QString TRpBaseReport::geterrrunmsg(int n) {
  switch (n) {
    case 0: return QStringLiteral("The operating system is out of memory or resources.");
    case 2: return QStringLiteral("The specified file was not found.");
    case 3: return QStringLiteral("The specified path was not found.");
    case 5: return QStringLiteral("The operating system denied access to the specified file.");
    case 8: return QStringLiteral("There was not enough memory to complete the operation.");
    case 11: return QStringLiteral("The .EXE file is invalid (non-Win32 .EXE or error in .EXE image).");
    case 26: return QStringLiteral("A sharing violation occurred.");
    case 27: return QStringLiteral("The filename association is incomplete or invalid.");
    case 28: return QStringLiteral("The DDE transaction could not be completed because the request timed out.");
    case 29: return QStringLiteral("The DDE transaction failed.");
    case 30: return QStringLiteral("The DDE transaction could not be completed because other DDE transactions were being processed.");
    case 31: return QStringLiteral("There is no application associated with the given filename extension.");
    case 32: return QStringLiteral("The specified dynamic-link library was not found.");
    default: return QStringLiteral("Reason unknown.");
  }
}

// ---------------------------------------------------------------------------
// Output

void TRpBaseReport::FlushOut() {
  SettleOut();
  if (FOutInBuf) {
    if (FOutf) FOutf->seek(FOutBuf.size());
    return;
  }
  if (FOutf && !FOutBuf.isEmpty()) RpWriteAll(FOutf, FOutBuf);
  // Emptied, keeping its room for the next piece.
  FOutBuf.resize(0);
}

char* TRpBaseReport::OutRoomGrow(qsizetype n) {
  if (!FOutf) return nullptr;
  // What the work stream wrote to the buffer since it was settled is part
  // of the output.
  const qsizetype len = OutLen();
  SettleOut();
  // At least half as much again, so that a growing output is copied a
  // bounded number of times; then all the room the array holds is taken.
  if (FOutBuf.capacity() - len <= n) FOutBuf.reserve(qMax(len + n + 1, len + len / 2 + 4096));
  FOutBuf.resize(FOutBuf.capacity());
  FOutBase = FOutBuf.data();
  FOutLimit = FOutBase + FOutBuf.size();
  char* d = FOutBase + len;
  FOutEnd = d + n;
  return d;
}
// The text in the code page of the output, as Cp1252::fromUnicode gives it.
char* TRpBaseReport::EncodeOut(char* d, const QString& s) {
  const char16_t* c = reinterpret_cast<const char16_t*>(s.constData());
  const qsizetype n = s.size();
  qsizetype i = 0;
#if defined(__SSE2__)
  // Output text is mostly ASCII: copied eight units at a time up to the
  // first other character.
  const __m128i high = _mm_set1_epi16(short(0xFF80));
  for (; i + 8 <= n; i += 8, d += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, high), _mm_setzero_si128())) != 0xFFFF) break;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
  }
#endif
  for (; i < n; ++i) {
    const char16_t u = c[i];
    if (u < 0x80) {
      *d++ = char(u);
      continue;
    }
    char b;
    if (Cp1252::encodeChar(QChar(u), b)) {
      *d++ = b;
    } else {
      // A surrogate pair is one character: one '?'.
      if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(c[i + 1])) ++i;
      *d++ = '?';
    }
  }
  return d;
}

void TRpBaseReport::wrText(const QString& s) { OutEnd(EncodeOut(OutRoom(s.size()), s)); }

void TRpBaseReport::wrBytes(const QByteArray& b) {
  if (!FOutf || b.isEmpty()) return;
  std::memcpy(OutRoom(b.size()), b.constData(), size_t(b.size()));
  if (!FOutInBuf && FOutEnd - FOutBase >= kOutChunk) FlushOut();
}

void TRpBaseReport::OutRaw() {
  QString s;
  CmReadRawItem(s);
  wr(s);
}

// ---------------------------------------------------------------------------
// Compiled item stream

QString TRpBaseReport::CmGetString(int n) const {
  if (n < 0 || size_t(n) >= FCmStrings.size()) return QString();
  return FCmStrings[size_t(n)];
}

char16_t* TRpBaseReport::CmTextRoomSlow(size_t n) {
  if (n > kCmTextBlock) {
    FCmTextLarge.push_back(std::make_unique<char16_t[]>(n));
    return FCmTextLarge.back().get();
  }
  if (FCmTextBlock < FCmTextBlocks.size() && FCmTextUsed + n > kCmTextBlock) {
    ++FCmTextBlock;
    FCmTextUsed = 0;
  }
  if (FCmTextBlock == FCmTextBlocks.size()) FCmTextBlocks.push_back(std::make_unique<char16_t[]>(kCmTextBlock));
  char16_t* d = FCmTextBlocks[FCmTextBlock].get() + FCmTextUsed;
  FCmTextUsed += n;
  return d;
}

// A text over characters of the blocks, which stay put until the next run
// compiles.
static inline QString BlockText(const char16_t* at, qsizetype len) {
  return QString::fromRawData(reinterpret_cast<const QChar*>(at), len);
}

QString TRpBaseReport::CmJoin(QStringView a, QStringView b, QStringView c) {
  const size_t n = size_t(a.size() + b.size() + c.size());
  char16_t* d = CmTextRoom(n);
  // An empty part may have no characters at all to copy from.
  char16_t* at = d;
  for (const QStringView part : {a, b, c}) {
    if (part.isEmpty()) continue;
    std::memcpy(at, part.utf16(), size_t(part.size()) * 2);
    at += part.size();
  }
  return BlockText(d, qsizetype(n));
}

void TRpBaseReport::CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt) {
  const int32_t head[3] = {id, cmfpnt, skipbytes + FSzi};
  FCmStream.Write(head, sizeof head);
  FCmLastId = id;
}

void TRpBaseReport::CmSaveItemPos() {
  FCmStream.WriteInt32(int32_t(FCmPos));
  FCmPos = FCmStream.Position();
}

void TRpBaseReport::CmBadItem() { throw EIOError(QStringLiteral("Undefined argument in UDF")); }

void TRpBaseReport::CreateCmStream() {
  FCmStream.Clear();
  // Room for the items of a template of this size, so that the stream and
  // the text table rarely grow while the template is compiled.
  FCmStream.Reserve(qMax(1000, Flent / 2));
  FCmStrings.clear();
  FCmNameAt = 0;
  FCmStrings.reserve(size_t(qMax(64, Flent / 16)));
  // The texts of the last run are no longer looked at: their room is used
  // again.
  FCmTextBlock = 0;
  FCmTextUsed = 0;
  FCmTextLarge.clear();
  FAliasValid = false;
  FCmPos = 0;
  FCmLastId = -9999;
  FCmLastBlocStart = -1;
}

void TRpBaseReport::FreeCmStream() {
  FCmStream.Clear();
  FCmStrings.clear();
  FAliasValid = false;
}

void TRpBaseReport::SeekToBeginCmStream() {
  FCmStream.Seek(0);
  FCmLastId = -9999;
  FCmLastFpnt = 0;
  FCmPos = 0;
}


void TRpBaseReport::CmSaveBegin() {
  CmSaveItemInfo(rpi::Begin, 0, Fpnt);
  CmSaveItemPos();
}
void TRpBaseReport::CmSaveEnd() {
  CmSaveItemInfo(rpi::End, 0, Fpnt);
  CmSaveItemPos();
}
void TRpBaseReport::CmSaveFontTable() { CmSaveItemInfo(rpi::FontTable, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmSaveColorTable() { CmSaveItemInfo(rpi::ColorTable, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmSaveStyleSheet() { CmSaveItemInfo(rpi::StyleSheet, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmSaveDocInfo() { CmSaveItemInfo(rpi::DocInfo, 0, Fpnt); CmSaveItemPos(); }

void TRpBaseReport::CmReadBlocItem() { CmReadItemPos(); }
void TRpBaseReport::CmSaveBalancedBlocItem() {
  CmSaveItemInfo(rpi::BalancedBloc, 0, Fpnt);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadBalancedBlocItem() { CmReadItemPos(); }
void TRpBaseReport::CmSaveTableBegin() { CmSaveItemInfo(rpi::TableBegin, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmReadTableBegin() { CmReadItemPos(); }
void TRpBaseReport::CmSaveTableEnd() { CmSaveItemInfo(rpi::TableEnd, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmReadTableEnd() { CmReadItemPos(); }

void TRpBaseReport::CmSaveRawItem(const QString& s) {
  CmSaveItemInfo(rpi::Raw, FSzi, Fpnt);
  CmSaveStr(s);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadRawItem(QString& s) {
  s = CmReadStr();
  CmReadItemPos();
}

void TRpBaseReport::CmSaveThreeItem(int32_t id, const QString& OutStr, const QString& SPar, uint16_t n) {
  CmSaveItemInfo(id, 2 * FSzi + 2, Fpnt);
  CmSaveStr(OutStr);
  CmSaveStr(SPar);
  FCmStream.WriteUInt16(n);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadThreeItem(QString& OutStr, QString& SPar, uint16_t& n) {
  OutStr = CmReadStr();
  SPar = CmReadStr();
  n = FCmStream.ReadUInt16();
  CmReadItemPos();
}

void TRpBaseReport::CmSaveScanItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::Scan, o, s, n); }
void TRpBaseReport::CmReadScanItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }
void TRpBaseReport::CmSaveScanWhileItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::ScanWhile, o, s, n); }
void TRpBaseReport::CmReadScanWhileItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }
void TRpBaseReport::CmSaveScanEntryItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::ScanEntry, o, s, n); }
void TRpBaseReport::CmReadScanEntryItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }
void TRpBaseReport::CmSaveScanFooterItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::ScanFooter, o, s, n); }
void TRpBaseReport::CmReadScanFooterItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }
void TRpBaseReport::CmSaveEndScanItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::EndScan, o, s, n); }
void TRpBaseReport::CmReadEndScanItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }
void TRpBaseReport::CmSaveEndIfItem(const QString& o, const QString& s, uint16_t n) { CmSaveThreeItem(rpi::EndIf, o, s, n); }
void TRpBaseReport::CmReadEndIfItem(QString& o, QString& s, uint16_t& n) { CmReadThreeItem(o, s, n); }

void TRpBaseReport::CmSaveIfItem(const QString& OutStr, const QString& SPar, uint16_t n, bool elseflag) {
  CmSaveItemInfo(rpi::If, 3 * FSzi + 2, Fpnt);
  CmSaveStr(OutStr);
  CmSaveStr(SPar);
  FCmStream.WriteUInt16(n);
  FCmStream.WriteInt32(elseflag ? 1 : 0);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadIfItem(QString& OutStr, QString& SPar, uint16_t& n, bool& elseflag) {
  OutStr = CmReadStr();
  SPar = CmReadStr();
  n = FCmStream.ReadUInt16();
  elseflag = FCmStream.ReadInt32() == 1;
  CmReadItemPos();
}

void TRpBaseReport::CmSaveScanSkipItem(uint16_t n) {
  CmSaveItemInfo(rpi::ScanSkip, 2, Fpnt);
  FCmStream.WriteUInt16(n);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadScanSkipItem(uint16_t& n) {
  n = FCmStream.ReadUInt16();
  CmReadItemPos();
}
void TRpBaseReport::CmSaveScanFirstItem(uint16_t n) {
  CmSaveItemInfo(rpi::ScanFirst, 2, Fpnt);
  FCmStream.WriteUInt16(n);
  CmSaveItemPos();
}
void TRpBaseReport::CmReadScanFirstItem(uint16_t& n) {
  n = FCmStream.ReadUInt16();
  CmReadItemPos();
}

constexpr int kRowContentSize = 4 * 4 + 3 * 4 + 1 + 4 + 1 + 4;
static_assert(TRpBaseReport::kRowNFieldAt == 4 * 4 + 3 * 4 + 1 && TRpBaseReport::kRowDefinedAt == kRowContentSize - 4);

namespace {

// The row content as it lies in the stream, written and read in one piece
// (and an item holding it).
template <int N>
struct ItemBytes {
  unsigned char b[N];
  template <typename T>
  void put(int at, T v) { std::memcpy(b + at, &v, sizeof v); }
  template <typename T>
  T get(int at) const {
    T v;
    std::memcpy(&v, b + at, sizeof v);
    return v;
  }
};
using RowBytes = ItemBytes<kRowContentSize>;

}  // namespace

namespace {
// The row content as it lies in the stream, from `at` on.
template <typename Bytes, typename Row>
void PutRowContent(Bytes& r, int at, const Row& c, const int32_t texts[4]) {
  for (int k = 0; k < 4; ++k) r.template put<int32_t>(at + 4 * k, texts[k]);
  r.template put<int32_t>(at + 16, c.fmt.fmtnumber);
  r.template put<int32_t>(at + 20, c.fmt.precision);
  r.template put<int32_t>(at + 24, c.fmt.decimals);
  r.template put<uint8_t>(at + 28, c.ftype);
  r.template put<int32_t>(at + 29, c.NField);
  r.template put<uint8_t>(at + 33, c.DefinedType);
  r.template put<int32_t>(at + 34, c.Defined ? 1 : 0);
}

// The part of a field's row content beside its texts, as a field as written
// has it before its run: nothing resolved yet.
struct UnresolvedRow {
  const TRpFieldFormat& fmt;
  uint8_t ftype = rcsimple;
  int32_t NField = -1;
  uint8_t DefinedType = rcsimple;
  bool Defined = false;
};
}  // namespace

void TRpBaseReport::CmSaveRowContent(const TRpRowContent& c) {
  RowBytes r;
  const int32_t texts[4] = {CmTextIndex(c.stestf), CmTextIndex(c.Dalias), CmTextIndex(c.Field),
                            CmTextIndex(c.sout)};
  PutRowContent(r, 0, c, texts);
  FCmStream.Write(r.b, kRowContentSize);
}

namespace {
// A row's fields from its bytes; each text index goes through text(), which
// keeps it as an index or reads its text.
template <typename Row, typename Text>
void DecodeRow(const RowBytes& r, Row& c, Text text) {
  c.stestf = text(r.get<int32_t>(0));
  c.Dalias = text(r.get<int32_t>(4));
  c.Field = text(r.get<int32_t>(8));
  c.sout = text(r.get<int32_t>(12));
  c.fmt.fmtnumber = r.get<int32_t>(16);
  c.fmt.precision = r.get<int32_t>(20);
  c.fmt.decimals = r.get<int32_t>(24);
  c.ftype = r.get<uint8_t>(28);
  c.NField = r.get<int32_t>(29);
  c.DefinedType = r.get<uint8_t>(33);
  c.Defined = r.get<int32_t>(34) == 1;
}
}  // namespace

void TRpBaseReport::CmReadRowRef(TRpRowRef& c) {
  RowBytes r;
  c.at = FCmStream.Position();
  FCmStream.Read(r.b, kRowContentSize);
  DecodeRow(r, c, [](int32_t i) { return i; });
  c.DefinedWord = r.get<int32_t>(kRowDefinedAt);
}

void TRpBaseReport::CmReadExprBeginRef(TRpRowRef& c, bool& InDocument, bool& IsManage, uint16_t& ScanNum) {
  CmReadRowRef(c);
  ItemBytes<2 * 4 + 2> r;
  FCmStream.Read(r.b, int(sizeof r.b));
  InDocument = r.get<int32_t>(0) == 1;
  IsManage = r.get<int32_t>(4) == 1;
  ScanNum = r.get<uint16_t>(8);
  CmReadItemPos();
}

void TRpBaseReport::CmReadRowContent(TRpRowContent& c) {
  RowBytes r;
  FCmStream.Read(r.b, kRowContentSize);
  DecodeRow(r, c, [this](int32_t i) { return CmGetString(i); });
}

template <typename Row>
void TRpBaseReport::CmWriteFieldItem(int32_t id, const int32_t texts[4], const Row& c) {
  // A field is the most frequent item: its frame, content and back link go
  // in one write.
  ItemBytes<12 + kRowContentSize + 4> item;
  item.put<int32_t>(0, id);
  item.put<int32_t>(4, int32_t(Fpnt));
  item.put<int32_t>(8, kRowContentSize + FSzi);
  PutRowContent(item, 12, c, texts);
  item.put<int32_t>(12 + kRowContentSize, int32_t(FCmPos));
  FCmStream.Write(item.b, int(sizeof item.b));
  FCmLastId = id;
  FCmPos = FCmStream.Position();
}

void TRpBaseReport::CmSaveField(int32_t id, const TRpRowContent& FieldContent) {
  const int32_t texts[4] = {CmTextIndex(FieldContent.stestf), CmTextIndex(FieldContent.Dalias),
                            CmTextIndex(FieldContent.Field), CmTextIndex(FieldContent.sout)};
  CmWriteFieldItem(id, texts, FieldContent);
}

// It runs for nearly every field: what it calls is taken in, storing the
// texts too.
[[gnu::flatten]] void TRpBaseReport::CmSaveWrittenField(int32_t id, const QString& raw, const QString& alias, const QString& field,
                                       const QString& sout, const TRpFieldFormat& fmt) {
  // The field as it stood: the raw field between its delimiters, in the
  // blocks of the compiled texts, which is only ever written back. The field
  // text stays a text of its own: it is handed on (to the variable handle,
  // for one), and must not change when the blocks are filled again.
  const qsizetype n = raw.size() + 4;
  char16_t* d = CmTextRoom(size_t(n));
  // Names are short: copied four characters at a time (the last four
  // overlapping), not through a call.
  const char16_t* src = reinterpret_cast<const char16_t*>(raw.constData());
  const qsizetype len = raw.size();
  if (len >= 4) {
    for (qsizetype k = 0; k + 4 <= len; k += 4) std::memcpy(d + 2 + k, src + k, 8);
    std::memcpy(d + 2 + len - 4, src + len - 4, 8);
  } else {
    for (qsizetype k = 0; k < len; ++k) d[2 + k] = src[k];
  }
  d[0] = d[1] = d[n - 2] = d[n - 1] = u'\\';
  int32_t texts[4] = {CmStoreString(BlockText(d, n)), -1, -1, -1};
  if (!alias.isEmpty()) texts[1] = CmStoreString(alias);
  if (!field.isEmpty()) texts[2] = CmStoreString(field);
  if (!sout.isEmpty()) texts[3] = CmStoreString(sout);
  CmWriteFieldItem(id, texts, UnresolvedRow{fmt});
}

void TRpBaseReport::CmReadField(TRpRowContent& FieldContent) {
  CmReadRowContent(FieldContent);
  CmReadItemPos();
}

void TRpBaseReport::CmUpdateField(int32_t n, uint8_t tp, bool defined) {
  // The stream stands at the start of the Field item: pass the frame, the
  // four text indices, the format and ftype.
  FCmStream.Seek(FCmStream.Position() + 3 * 4 + 4 * 4 + 3 * 4 + 1);
  FCmStream.WriteInt32(n);
  FCmStream.WriteByte(tp);
  FCmStream.WriteInt32(defined ? 1 : 0);
  CmReadItemPos();
}

void TRpBaseReport::CmSaveExprBeginItem(const TRpRowContent& FieldContent, bool InDocument,
                                        bool IsManage, uint16_t ScanNum) {
  CmSaveItemInfo(rpi::ExprBegin, kRowContentSize + 2 * FSzi + 2, Fpnt);
  CmSaveRowContent(FieldContent);
  FCmStream.WriteInt32(InDocument ? 1 : 0);
  FCmStream.WriteInt32(IsManage ? 1 : 0);
  FCmStream.WriteUInt16(ScanNum);
  CmSaveItemPos();
}

void TRpBaseReport::CmReadExprBeginItem(TRpRowContent& FieldContent, bool& InDocument, bool& IsManage,
                                        uint16_t& ScanNum) {
  CmReadRowContent(FieldContent);
  InDocument = FCmStream.ReadInt32() == 1;
  IsManage = FCmStream.ReadInt32() == 1;
  ScanNum = FCmStream.ReadUInt16();
  CmReadItemPos();
}

void TRpBaseReport::CmSaveExprEndItem() { CmSaveItemInfo(rpi::ExprEnd, 0, Fpnt); CmSaveItemPos(); }
void TRpBaseReport::CmReadExprEndItem() { CmReadItemPos(); }

void TRpBaseReport::CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber,
                                         int32_t argnumber, int32_t mainudfnumber) {
  CmSaveItemInfo(rpi::ExecuteUDF, 5 * FSzi, Fpnt);
  FCmStream.WriteInt32(udfnumber);
  FCmStream.WriteInt32(parcount);
  FCmStream.WriteInt32(iifnumber);
  FCmStream.WriteInt32(argnumber);
  FCmStream.WriteInt32(mainudfnumber);
  CmSaveItemPos();
}

void TRpBaseReport::CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber,
                                         int32_t& argnumber, int32_t& mainudfnumber) {
  // The five numbers and the back link in one read.
  int32_t v[6];
  FCmStream.Read(v, int(sizeof v));
  udfnumber = v[0];
  parcount = v[1];
  iifnumber = v[2];
  argnumber = v[3];
  mainudfnumber = v[4];
  FCmPos = v[5];
}
