// Merging a value that is itself an RTF document into the output.
#include "rtfengine/rprtf_rtfvalue.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <cstdint>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/rtf/RtfEscapes.h"
#include "platform/rtf/RtfWords.h"
#include "rtfengine/rprtf.h"

namespace {

using rtf::IsDigit;

// A number of a table entry (its digits at p), read as a control word's
// parameter is.
int DigitsValue(const QByteArray& s, int p, int* end) {
  // ReadParam parses the digits at p the same way a control word's parameter is parsed. When end
  // is given, it receives the position after the number, so callers can go on scanning from there.
  const rtf::ParamRead r = rtf::ReadParam(s.constData(), s.size(), p);
  if (end) *end = int(r.end);
  return r.value;
}

QByteArray Num(int n) { return QByteArray::number(n); }

// Position after the group whose depth is depth0 at from, -1 when the group
// does not close.
int64_t GroupEndFrom(const QByteArray& s, int64_t from, int depth0) {
  return rtf::GroupEnd(s.constData(), s.size(), from, depth0);
}

// The inner groups of a table group, each from its brace to the matching one.
QList<QByteArray> InnerGroups(const QByteArray& g) {
  QList<QByteArray> r;
  // There is no depth bound, so a deeply nested entry is still cut out whole instead of ending the
  // scan.
  rtf::Limits unbounded;
  unbounded.maxDepth = INT_MAX;
  rtf::Lexer lx(g.constData(), g.size(), unbounded, 1);
  for (;;) {
    const rtf::Lexeme x = lx.Next();
    if (x.kind == rtf::LexKind::End) break;
    if (x.kind != rtf::LexKind::Open && x.kind != rtf::LexKind::EmptyGroup) continue;
    // Each group is taken from its opening brace at depth 0 to its matching close. Seeking past it
    // keeps the groups nested inside an entry from being listed as entries of their own.
    const int64_t e = GroupEndFrom(g, x.begin, 0);
    // A group that never closes ends the list; the entries found before it are kept.
    if (e < 0) break;
    r.append(g.mid(x.begin, e - x.begin));
    lx.Seek(e);
  }
  return r;
}

// Replaces the number after word (followed directly by digits) through map,
// at every occurrence or at the first only.
template <typename Map>
QByteArray RenumberWord(const QByteArray& text, const char* word, bool all, Map map) {
  // For example, with word "\f", the text "\f2\fs20" becomes "\f" plus map(2), followed by "\fs20"
  // unchanged. In "\fs20" the letters are followed by 's', not a digit, so it is not a match.
  const int wl = int(std::strlen(word));
  QByteArray out;
  int p = 0;
  bool done = false;
  while (p < text.size()) {
    // Once done is set, which happens only when all is false, the rest of the text is copied byte
    // for byte.
    if (!done && text.mid(p, wl) == word && p + wl < text.size() && IsDigit(text.at(p + wl))) {
      int e = 0;
      const int n = DigitsValue(text, p + wl, &e);
      out += word + Num(map(n));
      p = e;
      if (!all) done = true;
      continue;
    }
    out += text.at(p);
    ++p;
  }
  return out;
}

}  // namespace

// ValueWords casts a table value straight into TRPkwActionMethod, so the two enumerations must
// agree member by member.
static_assert(int(rtf::vaSkip) == amSkip && int(rtf::vaSave) == amSave && int(rtf::vaSaveChange) == amSaveChange &&
              int(rtf::vaSaveRun) == amSaveRun && int(rtf::vaSkipRun) == amSkipRun &&
              int(rtf::vaSkipBlock) == amSkipBlock && int(rtf::vaSaveBlock) == amSaveBlock &&
              int(rtf::vaReadBlockRun) == amReadBlockRun && int(rtf::vaSkipInTable) == amSkipInTable);

namespace {

// The value actions of the control-word table, in the table's order, with
// the names written with their backslash.
struct ValueWords {
  std::vector<std::string> names;
  std::vector<TRPkwAction> rows;
  int count = 0;
  ValueWords() {
    const int n = rtf::WordTableSize();
    // Reserving the full size up front keeps names from reallocating. A reallocation could move
    // short strings and leave the c_str pointers stored in rows dangling.
    names.reserve(std::size_t(n));
    rows.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
      const rtf::WordInfo& w = rtf::WordTable()[i];
      names.push_back(std::string("\\") + w.name);
      // A negative value is stored as 0. The row at index i always belongs to table entry i.
      rows.push_back({names.back().c_str(), TRPkwActionMethod(std::max<int>(w.value, 0)), w.valueProc});
      // count holds only the words that carry an action, not the table size.
      if (w.value != rtf::vaNone) ++count;
    }
  }
};

const ValueWords& TheValueWords() {
  // The table is built once, on first use, and shared by every lookup after that.
  static const ValueWords words;
  return words;
}

}  // namespace

const TRPkwAction* RpFindKeyWord(const QByteArray& word) {
  // The lookup drops the backslash. Because rows follow the table's order, the entry's index in
  // the table also selects its row.
  if (!word.startsWith('\\')) return nullptr;
  const rtf::WordInfo* w = rtf::FindWord(std::string_view(word.constData() + 1, std::size_t(word.size() - 1)));
  // A known word without an action is treated like an unknown one, and null is returned.
  if (!w || w->value == rtf::vaNone) return nullptr;
  return &TheValueWords().rows[std::size_t(w - rtf::WordTable())];
}

int RpKeyWordCount() { return TheValueWords().count; }

// ---------------------------------------------------------------------------
// Number maps

void TRPReplTable::AddRepl(int vrepl, int vnew) {
  // Pairs are only appended. Sorting is put off until the first lookup.
  FRepl.push_back({vrepl, vnew});
  FReplSorted = false;
}

void TRPReplTable::SortReplTable() {
  // A stable sort keeps pairs with the same old number in the order they were added. lower_bound
  // then finds the first of them, so the earliest mapping wins.
  std::stable_sort(FRepl.begin(), FRepl.end(), [](const TRPReplCell& a, const TRPReplCell& b) { return a.old < b.old; });
  FReplSorted = true;
}

int TRPReplTable::Old2New(int n) {
  if (FRepl.empty()) return n;
  if (!FReplSorted) SortReplTable();
  auto it = std::lower_bound(FRepl.begin(), FRepl.end(), n,
                             [](const TRPReplCell& c, int v) { return c.old < v; });
  // A number with no mapping comes back unchanged. For example, with pairs (1,5) and (3,7),
  // Old2New(3) is 7 and Old2New(2) is 2.
  return it != FRepl.end() && it->old == n ? it->nw : n;
}

// ---------------------------------------------------------------------------
// Fonts

bool TRPFontStrings::Split(const QByteArray& s, int& n, QByteArray& text) {
  // An entry such as "{\f0\froman Times;}" splits into n=0 and text "\froman Times;}". The text
  // keeps the closing brace, so GetString only has to put back "{\f" and the number.
  if (s.size() <= 5 || !s.startsWith("{\\f") || !IsDigit(s.at(3)) || !s.endsWith('}')) return false;
  int e = 0;
  n = DigitsValue(s, 3, &e);
  text = s.mid(e);
  return true;
}

bool TRPFontStrings::Add(const QByteArray& s) {
  int n = 0;
  QByteArray text;
  if (!Split(s, n, text)) return false;
  // Entries added here keep their own numbers. FHighNumber tracks the largest one so that new
  // fonts are numbered past all of them.
  FStrings.push_back({n, text});
  FHighNumber = std::max(FHighNumber, n);
  return true;
}

bool TRPFontStrings::AddNew(const QByteArray& s) {
  int n = 0;
  QByteArray text;
  if (!Split(s, n, text)) return false;
  // A font of the value is matched by everything after its number. For example, if the highest
  // number is 3 and "{\f0\fswiss Arial;}" matches no entry, the font gets 4 and the map gets
  // (0,4).
  const int i = FindNumber(text);
  int nw;
  if (i >= 0) {
    nw = FStrings[size_t(i)].n;
  } else {
    nw = ++FHighNumber;
    FStrings.push_back({nw, text});
  }
  AddRepl(n, nw);
  return true;
}

void TRPFontStrings::AddFromList(const QList<QByteArray>& list) {
  for (const QByteArray& s : list) Add(s);
}

int TRPFontStrings::FindNumber(const QByteArray& text) const {
  // The result is the entry's position in the list, not its font number; it is -1 when no entry
  // matches.
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i].text == text) return int(i);
  return -1;
}

QByteArray TRPFontStrings::GetString(int i) const {
  const TRPFontStr& f = FStrings[size_t(i)];
  return "{\\f" + Num(f.n) + f.text;
}

// ---------------------------------------------------------------------------
// Colours

bool TRPColorStrings::Add(const QByteArray& s) {
  // A colour's number is its position in the list, so the order of the entries must be kept.
  if (!s.endsWith(';')) return false;
  FStrings.push_back(s);
  return true;
}

bool TRPColorStrings::AddNew(int oldnumber, const QByteArray& s) {
  if (!s.endsWith(';')) return false;
  int i = FindNumber(s);
  if (i < 0) {
    FStrings.push_back(s);
    i = int(FStrings.size()) - 1;
  }
  // The old number maps to a list position. For example, if the value's colour 1 equals the
  // document's third entry, the map gets (1,2); an unmatched colour is appended and mapped to the
  // new last index.
  AddRepl(oldnumber, i);
  return true;
}

int TRPColorStrings::FindNumber(const QByteArray& s) const {
  for (size_t i = 0; i < FStrings.size(); ++i)
    if (FStrings[i] == s) return int(i);
  return -1;
}

// ---------------------------------------------------------------------------
// Styles

QByteArray TRPStyleStrings::Clean(const QByteArray& s) {
  QByteArray r;
  r.reserve(s.size());
  for (char c : s)
    if (uint8_t(c) >= 32) r += c;
  return r;
}

// An entry whose style word has no number (such as one that begins with
// \sa or \sb) is taken as an entry without a style word rather than failing
// the whole document.
QByteArray TRPStyleStrings::CutNumber(QByteArray& s, int& tp) {
  if (s.size() <= 5) {
    tp = 0;
    return "0";
  }
  int from = -1;
  // For example, "{\s2\snext0 Heading;}" gives tp 1 and the number "2", and s becomes "\snext0
  // Heading;}". "{\*\cs10 Name;}" gives tp 2, the number "10" and s " Name;}".
  if (s.at(1) == '\\' && s.at(2) == 's' && IsDigit(s.at(3))) {
    tp = 1;
    from = 3;
  } else {
    const QByteArray five = s.mid(1, 5), three = s.mid(1, 3);
    if (five == "\\*\\cs") tp = 2, from = 6;
    else if (five == "\\*\\ds") tp = 3, from = 6;
    else if (five == "\\*\\ts") tp = 4, from = 6;
    else if (three == "\\cs") tp = 2, from = 4;
    else if (three == "\\ds") tp = 3, from = 4;
    else if (three == "\\ts") tp = 4, from = 4;
    // A style word with no digits right after it counts as no style word.
    if (from >= 0 && (from >= s.size() || !IsDigit(s.at(from)))) from = -1;
  }
  if (from < 0) {
    // Such an entry gets number 0 and type 1. Only its opening brace is cut from s.
    tp = 1;
    s = s.mid(1);
    return "0";
  }
  int e = from;
  while (e < s.size() && IsDigit(s.at(e))) ++e;
  const QByteArray num = s.mid(from, e - from);
  s = s.mid(e);
  return num;
}

bool TRPStyleStrings::Add(const QByteArray& entry) {
  QByteArray s = Clean(entry);
  if (s.size() <= 5 || !s.startsWith('{') || !s.endsWith(";}")) return false;
  int tp = 0;
  const int n = DigitsValue(CutNumber(s, tp), 0, nullptr);
  // An entry added here keeps its number and is marked as not new, so CorrectNewStyles leaves it
  // alone.
  FStrings.push_back({n, tp, s, false});
  FHighNumber = std::max(FHighNumber, n);
  return true;
}

bool TRPStyleStrings::AddNew(const QByteArray& entry) {
  QByteArray s = Clean(entry);
  if (s.size() <= 5 || !s.startsWith('{') || !s.endsWith(";}")) return false;
  int tp = 0;
  const int n = DigitsValue(CutNumber(s, tp), 0, nullptr);
  // \sbasedon and \slink refer to other styles whose numbers change in the merge, so an entry that
  // has either is never matched. It always gets a new number instead.
  bool matchable = !s.contains("\\sbasedon") && !s.contains("\\slink");
  const int sn = s.indexOf("\\snext");
  if (matchable && sn >= 0) {
    int e = 0;
    const bool digits = sn + 6 < s.size() && IsDigit(s.at(sn + 6));
    // An entry is matchable only if its \snext names the style itself. For example, "\s3\snext3"
    // can match, while "\s3\snext0" cannot.
    matchable = digits && DigitsValue(s, sn + 6, &e) == n;
  }
  const int i = matchable ? FindNumber(s) : -1;
  int nw;
  if (i >= 0) {
    nw = FStrings[size_t(i)].n;
  } else {
    nw = ++FHighNumber;
    // New entries are marked so that CorrectNewStyles renumbers their references later.
    FStrings.push_back({nw, tp, s, true});
  }
  AddRepl(n, nw);
  return true;
}

int TRPStyleStrings::FindNumber(const QByteArray& text) const {
  // The key removes the \snext word and its digits, so "\snext3 Title;}" and "\snext7 Title;}"
  // both become " Title;}". The flag has keeps an entry with \snext from matching one without it.
  auto key = [](const QByteArray& t, bool& has) {
    const int p = t.indexOf("\\snext");
    has = p >= 0;
    if (!has) return t;
    int e = p + 6;
    while (e < t.size() && IsDigit(t.at(e))) ++e;
    return t.left(p) + t.mid(e);
  };
  bool h1 = false;
  const QByteArray k1 = key(text, h1);
  for (size_t i = 0; i < FStrings.size(); ++i) {
    bool h2 = false;
    const QByteArray k2 = key(FStrings[i].text, h2);
    if (h1 == h2 && k1 == k2) return int(i);
  }
  return -1;
}

void TRPStyleStrings::CorrectNewStyles() {
  for (TRPStyleStr& st : FStrings) {
    if (!st.isNew) continue;
    QByteArray t = st.text;
    // Every font and colour reference is renumbered, using the font and colour maps as they stand
    // when this runs.
    t = RenumberWord(t, "\\f", true, [&](int n) { return FOwnerRPS->FontTable().Old2New(n); });
    t = RenumberWord(t, "\\cf", true, [&](int n) { return FOwnerRPS->ColorTable().Old2New(n); });
    for (const char* w : {"\\snext", "\\sbasedon", "\\slink"})
      t = RenumberWord(t, w, false, [&](int n) { return Old2New(n); });
    st.text = t;
    // Clearing the mark keeps a later call from passing numbers that are already new through the
    // map a second time.
    st.isNew = false;
  }
}

QByteArray TRPStyleStrings::GetString(int i) const {
  const TRPStyleStr& st = FStrings[size_t(i)];
  switch (st.t) {
    // The prefix is rebuilt from the type that CutNumber recorded and from the number, which may
    // have been renumbered.
    case 1: return "{\\s" + Num(st.n) + st.text;
    case 2: return "{\\*\\cs" + Num(st.n) + st.text;
    case 3: return "{\\ds" + Num(st.n) + st.text;
    case 4: return "{\\*\\ts" + Num(st.n) + st.text;
    default: return "{" + st.text;
  }
}

// ---------------------------------------------------------------------------
// The reader

TRpStream::TRpStream(TRpBaseRTFReport* Owner, const QByteArray& Source)
    : FStream(Source),
      FOwner(Owner),
      FSize(Source.size()),
      FLexer(FStream.constData(), FStream.size()),
      FStyleTable(this) {}

int64_t TRpStream::Pop() {
  // Callers take -1 to mean that no group is open.
  if (FPositionStack.empty()) return -1;
  const int64_t p = FPositionStack.back();
  FPositionStack.pop_back();
  return p;
}

TRPkwType TRpStream::ReadNext() {
  FLastRead.clear();
  FLastKey.clear();
  FLastParam.clear();
  FLastDelimeter.clear();
  const char* s = FStream.constData();
  const rtf::Lexeme x = FLexer.Next();
  // FPos follows the lexer and is moved again below whenever a lexeme is cut short or extended.
  FPos = FLexer.Pos();
  // A value nested deeper than the bound ends there.
  if (x.fault == rtf::LexFault::Depth) return kwNone;
  // A NUL byte ends the value.
  auto upToNul = [&](TRPkwType kw) {
    // For example, for the text "ab", a NUL byte and "cd", this read returns "ab" and resumes at
    // the NUL. The next read then finds nothing before the NUL and returns kwNone, which ends
    // Process.
    const void* nul = std::memchr(s + x.begin, 0, size_t(x.end - x.begin));
    const int64_t end = nul ? static_cast<const char*>(nul) - s : x.end;
    if (end == x.begin) return kwNone;
    FLastRead = FStream.mid(x.begin, end - x.begin);
    if (end != x.end) {
      FLexer.Seek(end);
      FPos = end;
    }
    return kw;
  };
  switch (x.kind) {
    case rtf::LexKind::End:
      return kwNone;
    case rtf::LexKind::Open:
      FLastRead = "{";
      return kwOpen;
    case rtf::LexKind::Close:
      FLastRead = "}";
      return kwClose;
    case rtf::LexKind::EmptyGroup:
      FLastRead = "{}";
      return kwEmptyGroup;
    case rtf::LexKind::Hex:
      // A hex character is always the four bytes: backslash, quote and two digits.
      FLastRead = FStream.mid(x.begin, 4);
      return kwHexChar;
    case rtf::LexKind::Symbol: {
      const char n = x.end - x.begin == 2 ? s[x.begin + 1] : 0;
      if (n == '*') {
        FLastRead = "\\*";
        return kwKeyDest;
      }
      if (n == '\'') {
        // "\'" and any two bytes is one character of the value.
        if (x.begin + 4 > FSize) return kwNone;
        FLastRead = FStream.mid(x.begin, 4);
        FLexer.Seek(x.begin + 4);
        FPos = x.begin + 4;
        return kwHexChar;
      }
      if (n == '-' || n == '\\' || n == '_' || n == '{' || n == '}' || n == '~') {
        FLastRead = FStream.mid(x.begin, 2);
        return kwKeyChar;
      }
      // Any other control symbol returns kwNone, which Process treats as the end of the value.
      return kwNone;
    }
    case rtf::LexKind::Word:
    case rtf::LexKind::Uni:
    case rtf::LexKind::Bin:
      // FLastKey is the backslash and the letters. FLastParam is the digits, and FLastDelimeter
      // records whether a blank ended the word.
      FLastKey = FStream.mid(x.begin, 1 + x.nameLen);
      FLastParam = FStream.mid(x.paramBegin, x.paramEnd - x.paramBegin);
      if (x.blank) FLastDelimeter = " ";
      if (!x.hasParam && !x.blank && x.end < FSize && s[x.end] == '-') {
        // A hyphen right after the letters is the start of a parameter
        // even when no digit follows it: it goes with the word.
        int64_t e = x.end + 1;
        FLastParam = "-";
        // For example, "\fi- " gives FLastParam "-" and a blank delimiter, and reading goes on
        // after the blank.
        if (e < FSize && s[e] == ' ') {
          FLastDelimeter = " ";
          ++e;
        }
        FLexer.Seek(e);
        FPos = e;
        FLastRead = FStream.mid(x.begin, e - x.begin);
        return kwKeyWord;
      }
      if (x.kind == rtf::LexKind::Bin) {
        // Binary data is carried over as it stands, so that its bytes are
        // never taken for braces or control words.
        FLastRead = FStream.mid(x.begin, x.end - x.begin);
        return kwKeyWord;
      }
      return upToNul(kwKeyWord);
    case rtf::LexKind::Text:
    case rtf::LexKind::Newlines:
    case rtf::LexKind::Blanks:
      return upToNul(kwChar);
  }
  return kwNone;
}

void TRpStream::Write(const QByteArray& s) {
  // Bytes held back in FPreWrite, an opening brace or "\*", reach the output only when something
  // follows them. A handler can therefore drop them together with the whole group.
  FOut += FPreWrite;
  FOut += s;
  FPreWrite.clear();
}

int TRpStream::Param() const { return StrToInt(QString::fromLatin1(FLastParam)); }

bool TRpStream::Process() {
  // Output collects in FOut and goes to the stream in one write, when the value ends.
  if (!FOutStream) return false;
  FOutBase = FOutStream->pos();
  FOut.clear();
  for (;;) {
    Fkw = ReadNext();
    switch (Fkw) {
      case kwNone: {
        // Groups of the value whose brace was written are closed, so that a
        // value cut short cannot leave the document's own groups unbalanced.
        size_t open = FPositionStack.size();
        // For example, with two open groups and the last "{" still held back, only one closing
        // brace is written.
        if (open > 0 && FPreWrite.startsWith('{')) --open;
        FPreWrite.clear();
        FOut += QByteArray(int(open), '}');
        RpWriteAll(FOutStream, FOut);
        FOut.clear();
        return true;
      }
      case kwOpen:
        // FPos is already past the brace, so the brace itself is at FPos - 1. The empty Write
        // first flushes any brace that is still held back.
        Push(FPos - 1);
        Write(QByteArray());
        FPreWrite = "{";
        break;
      case kwEmptyGroup:
        Write(QByteArray());
        Write("{}");
        break;
      case kwClose:
        Pop();
        Write("}");
        break;
      case kwKeyDest:
        // Adding "\*" to the held-back brace lets ProcessKeyWord see "{\*" before anything of the
        // group is written.
        FPreWrite += "\\*";
        break;
      case kwKeyWord:
        ProcessKeyWord();
        break;
      default:
        Write(FLastRead);
        break;
    }
  }
}

void TRpStream::ProcessKeyWord() {
  // Unknown words act as amSkip with proc 0.
  const TRPkwAction* act = RpFindKeyWord(FLastKey.toLower());
  const TRPkwActionMethod am = act ? act->a : amSkip;
  const int proc = act ? act->proc : 0;
  const bool inTable = FOwner && FOwner->InTable();
  switch (am) {
    case amSkip:
      // An unknown word that opens an ignorable group ("{\*\word ...}")
      // takes its group with it, so that its content never shows as text.
      if (!act && FPreWrite == "{\\*") {
        const int64_t start = Pop();
        // The whole group is skipped from its brace at depth 0. The held-back "{\*" is dropped, so
        // nothing of the group reaches the output.
        const int64_t end = start < 0 ? -1 : GroupEndFrom(FStream, start, 0);
        if (end >= 0) {
          FPreWrite.clear();
          FPos = end;
          FLexer.LeaveGroup(end);
          return;
        }
        // When the group does not close, its start is put back so the closing brace still pops it.
        if (start >= 0) Push(start);
      }
      if (FLastDelimeter == " ") Write("\r");
      return;
    case amSave:
      Write(FLastRead);
      return;
    case amSaveChange: {
      QByteArray w;
      switch (proc) {
        // For example, if the value's font 0 was mapped to 4, a \f0 of the value is written as
        // "\f4".
        case 6: w = "\\f" + Num(FFontTable.Old2New(Param())); break;
        case 7: w = "\\cb" + Num(FColorTable.Old2New(Param())); break;
        case 8: w = FLastKey + Num(FColorTable.Old2New(Param())); break;
        case 9: w = "\\s" + Num(FStyleTable.Old2New(Param())); break;
        case 10: w = "\\cs" + Num(FStyleTable.Old2New(Param())); break;
        case 11: w = "\\ds" + Num(FStyleTable.Old2New(Param())); break;
        // FNewDefFont is the value's default font as renumbered by ReadFontTable.
        case 12: w = "\\plain\\f" + FNewDefFont; break;
        case 13: w = "\\highlight" + Num(FColorTable.Old2New(Param())); break;
        // Within a table of the document, this word is written as "\line"; otherwise it is written
        // as "\row".
        case 14: w = inTable ? "\\line" : "\\row"; break;
        case 15: w = "\\pnf" + Num(FFontTable.Old2New(Param())); break;
        case 16: w = inTable ? "\\pard\\intbl" : "\\pard"; break;
        case 17:
          if (inTable) return;
          w = FLastKey + Num(FColorTable.Old2New(Param()));
          break;
        case 19: w = "\\ts" + Num(FStyleTable.Old2New(Param())); break;
        default: return;
      }
      // The word's delimiter is kept, so text that follows does not join the rewritten word.
      Write(w + FLastDelimeter);
      return;
    }
    case amSaveRun:
      if (proc == 18) {
        // Flushing first makes the recorded position that of "\par" itself, after any held-back
        // bytes.
        Write(QByteArray());
        FLastParPosition = OutPos();
        FLastParDelimeter = FLastDelimeter;
        Write("\\par" + FLastDelimeter);
      } else if (proc == 3) {
        Write(FLastRead);
      }
      return;
    case amSkipRun:
      // The raw parameter is kept until ReadFontTable maps it.
      if (proc == 1) FDefFont = FLastParam;
      return;
    case amSkipBlock: case amSaveBlock: case amReadBlockRun: {
      const int64_t start = Pop();
      if (start < 0) return;
      // Whether the group's brace is still held back, or something of the
      // group has already been written before this word.
      const bool pending = FPreWrite.startsWith('{');
      // If the brace is still held back, the end is found from the brace at depth 0. Otherwise the
      // end is found from the current position, which is one level inside the group.
      const int64_t end = pending ? GroupEndFrom(FStream, start, 0) : GroupEndFrom(FStream, FPos, 1);
      if (end < 0) {
        // A group that does not close stays where it is and is read on.
        Push(start);
        return;
      }
      if (am == amReadBlockRun) {
        // The readers always get the whole group, from its brace to its matching close.
        const QByteArray g = FStream.mid(start, GroupEndFrom(FStream, start, 0) - start);
        if (proc == 2) ReadFontTable(g);
        else if (proc == 4) ReadColorTable(g);
        else if (proc == 5) ReadStyleSheet(g);
      }
      if (pending) {
        FPreWrite.clear();
        if (am == amSaveBlock) Write(FStream.mid(start, end - start));
      } else if (am == amSaveBlock) {
        // The brace is already out, so the rest of the group, including its close, is written to
        // balance it.
        Write(FStream.mid(FPos, end - FPos));
      } else {
        // A dropped group whose brace was already written still gets its closing brace.
        Write("}");
      }
      FPos = end;
      // The lexer is moved past the group as well, so reading resumes after it.
      FLexer.LeaveGroup(end);
      return;
    }
    case amSkipInTable:
      // A dropped word ended by a blank leaves a carriage return, so that
      // the word before it does not run into the text after it.
      if (!inTable) Write(FLastRead);
      else if (FLastDelimeter == " ") Write("\r");
      return;
  }
}

void TRpStream::ReadFontTable(const QByteArray& g) {
  // A group of 16 bytes or fewer is left unread.
  if (g.size() <= 16) return;
  for (const QByteArray& e : InnerGroups(g)) FFontTable.AddNew(e);
  // A default font that was never recorded counts as 0. Its new number is kept for proc 12.
  const int def = FDefFont.isEmpty() ? 0 : StrToInt(QString::fromLatin1(FDefFont));
  FNewDefFont = Num(FFontTable.Old2New(def));
}

void TRpStream::ReadColorTable(const QByteArray& g) {
  if (g.size() <= 11) return;
  int n = 0;
  QByteArray entry;
  for (int64_t p = 10; p < g.size(); ++p) {
    const char c = g.at(p);
    // Line breaks carry no meaning inside a colour entry.
    if (c == '\r' || c == '\n') continue;
    entry += c;
    // Each ';' ends an entry, and the entry's number is its position counting from 0. For example,
    // ";\red255\green0\blue0;}" gives ";" as 0 and the red entry as 1. Bytes after the last ';'
    // are never an entry.
    if (c == ';') {
      FColorTable.AddNew(n++, entry);
      entry.clear();
    }
  }
}

void TRpStream::ReadStyleSheet(const QByteArray& g) {
  if (g.size() <= 17) return;
  for (const QByteArray& e : InnerGroups(g)) FStyleTable.AddNew(e);
  // Renumbering waits until the whole sheet is read, so references to styles later in the sheet
  // are mapped too.
  FStyleTable.CorrectNewStyles();
}

// ---------------------------------------------------------------------------
// Entry routines

void WrStream(QIODevice* SOut, const QString& s) {
  // The text is written in code page 1252, and a null device writes nothing.
  if (SOut) SOut->write(Cp1252::fromUnicode(s));
}

void InsertRtfBytes(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QByteArray& Rtf, bool Par) {
  TRpStream rs(Sender, Rtf);
  rs.SetOutStream(OutputStream);
  QList<QByteArray> fonts;
  // The document's tables are loaded with their own numbers. The value's entries then merge into
  // them during Process, and the merged tables are handed back through SetRTFTables.
  for (const QString& e : Sender->RTFFont()) fonts.append(Cp1252::fromUnicode(e));
  rs.FontTable().AddFromList(fonts);
  for (const QString& e : Sender->RTFColor()) rs.ColorTable().Add(Cp1252::fromUnicode(e));
  for (const QString& e : Sender->RTFStyle()) rs.StyleTable().Add(Cp1252::fromUnicode(e));
  rs.Process();
  QStringList f, c, s;
  for (int i = 0; i < rs.FontTable().Count(); ++i) f.append(Cp1252::toUnicode(rs.FontTable().GetString(i)));
  for (int i = 0; i < rs.ColorTable().Count(); ++i) c.append(Cp1252::toUnicode(rs.ColorTable().GetString(i)));
  for (int i = 0; i < rs.StyleTable().Count(); ++i) s.append(Cp1252::toUnicode(rs.StyleTable().GetString(i)));
  Sender->SetRTFTables(f, c, s);
  if (Par && OutputStream && rs.LastParPosition() >= 0) {
    const qint64 here = OutputStream->pos();
    RpSeek(OutputStream, rs.LastParPosition());
    // The last "\par" and its delimiter are overwritten in place with carriage returns, for
    // example five bytes for "\par ". The stream is then put back where it was.
    RpWriteAll(OutputStream, QByteArray(4 + rs.LastParDelimeter().size(), '\r'));
    RpSeek(OutputStream, here);
  }
}

// The bytes of an RTF value given as text. RTF is written in the code page,
// so a character that it lacks (a typed name merged with FRTF) would be a
// "?"; it becomes a Unicode character instead, in a group of its own so the
// fallback count holds whatever the value's "\uc" says. A pair is its two
// halves.
QByteArray RtfValueBytes(const QString& RtfContent) {
  QByteArray out = Cp1252::fromUnicode(RtfContent);
  // If every character became one byte and no '?' appeared, nothing was replaced, and the plain
  // conversion is used as it stands.
  if (out.size() == RtfContent.size() && !out.contains('?')) return out;
  out.clear();
  out.reserve(RtfContent.size() + 16);
  for (const QChar c : RtfContent) {
    char b;
    if (Cp1252::encodeChar(c, b))
      out += b;
    else
      out += "{\\uc1\\u" + QByteArray::number(int(std::int16_t(c.unicode()))) + "?}";
  }
  return out;
}

void InsertRtfMemo(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent) {
  // The memo forms leave the last paragraph mark in place; the Par forms that follow blank it.
  InsertRtfBytes(Sender, OutputStream, RtfValueBytes(RtfContent), false);
}

void InsertRtfMemoPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent) {
  InsertRtfBytes(Sender, OutputStream, RtfValueBytes(RtfContent), true);
}

static QByteArray ReadWhole(QIODevice* s) {
  if (!s) return QByteArray();
  // The whole device is read from its start, whatever its current position.
  s->seek(0);
  return s->readAll();
}

void InsertRtfMemoStream(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream) {
  InsertRtfBytes(Sender, OutputStream, ReadWhole(RtfStream), false);
}

void InsertRtfMemoStreamPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream) {
  InsertRtfBytes(Sender, OutputStream, ReadWhole(RtfStream), true);
}

// The engine's writer of FRTF values.
void TRpRTF::InsertRtfValue(const QByteArray& rtf, const TRpFieldFormat&) {
  // Unless eoKeepFrtfPar is set, the value's last paragraph mark is blanked.
  InsertRtfBytes(this, FOutf, rtf, !HasOption(eoKeepFrtfPar));
}
