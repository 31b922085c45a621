#include "textcontrol/TextControl.h"

#include <QFile>
#include <QHash>
#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "platform/Cp1252.h"
#include "platform/rtf/RtfEscapes.h"
#include "platform/rtf/RtfWords.h"
#include "textcontrol/RtfCodePage.h"
#include "textcontrol/RtfHeader.h"

using rtf::Token;
using rtf::TokenList;
using rtf::TokType;

namespace {

// A name with every character case folded, as a case-blind comparison of
// two names sees it.
QString FoldedName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    char32_t c = name[i].unicode();
    if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(name[i], name[i + 1]);
      ++i;
    }
    c = QChar::toCaseFolded(c);
    if (QChar::requiresSurrogates(c)) {
      out += QChar(QChar::highSurrogate(c));
      out += QChar(QChar::lowSurrogate(c));
    } else {
      out += QChar(char16_t(c));
    }
  }
  return out;
}

// Characters that stand for marks in the document text.
constexpr char16_t kPara = u'\n';
constexpr char16_t kCell = u'\a';
constexpr char16_t kLine = u'\v';
constexpr char16_t kPage = u'\f';

bool IsTerminator(QChar c) { return c.unicode() == kPara || c.unicode() == kCell; }

// Tokens that make the group they begin a destination (its content no text
// of the document, or a field's parts).
bool BeginsDestination(const Token& tk) {
  if (tk.symbol() == '*') return true;
  if (tk.type != TokType::Word) return false;
  switch (tk.code) {
    case rtf::wPn:
    case rtf::wListtext:
    case rtf::wPntext:
    case rtf::wFldinst:
    case rtf::wField:
    case rtf::wFldrslt:
    case rtf::wStory:
    case rtf::wSkipDest:
      return true;
    default:
      return false;
  }
}

// Tokens that write bytes and so count when a group's first token is looked
// for.
bool Meaningful(const Token& tk) {
  return tk.type != TokType::Space && !(tk.type == TokType::Text && tk.raw.empty());
}

const char* const kPageWords[6] = {"paperw", "paperh", "margl", "margt", "margr", "margb"};

QString MarksToText(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (QChar c : s) {
    switch (c.unicode()) {
      case kPara:
      case kLine:
        out += QStringLiteral("\r\n");
        break;
      case kCell:
        out += QChar('\t');
        break;
      case kPage:
        out += QChar('\f');
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The character a control word stands for in the text, 0 for none.
char16_t WordChar(rtf::WordCode c) {
  switch (c) {
    case rtf::wPar:
    case rtf::wSect:
      return kPara;
    case rtf::wCell:
    case rtf::wNestCell:
      return kCell;
    case rtf::wTab:
      return u'\t';
    case rtf::wLine:
      return kLine;
    case rtf::wPage:
      return kPage;
    case rtf::wEmdash:
      return 0x2014;
    case rtf::wEndash:
      return 0x2013;
    case rtf::wBullet:
      return 0x2022;
    case rtf::wLquote:
      return 0x2018;
    case rtf::wRquote:
      return 0x2019;
    case rtf::wLdblquote:
      return 0x201C;
    case rtf::wRdblquote:
      return 0x201D;
    case rtf::wEmspace:
      return 0x2003;
    case rtf::wEnspace:
      return 0x2002;
    case rtf::wQmspace:
      return 0x2005;
    default:
      return 0;
  }
}

char16_t SymbolChar(char s) {
  switch (s) {
    case '~':
      return 0xA0;
    case '_':
      return 0x2011;
    case '{':
    case '}':
    case '\\':
      return char16_t(s);
    case '\r':
    case '\n':
      return kPara;
    default:
      return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The index: what the token list means as a document.

struct TTextControl::CharRef {
  int tok;
  int off;  // byte of a text token
};

struct TTextControl::CharSpan {
  int tok;
  int off;
  int len;  // bytes of a text token
};

struct ParaInfo {
  int start;     // first character
  int end;       // the terminator's character, -1 for a last paragraph without one
  int firstTok;  // first token after the previous terminator
  int endTok;    // the terminator's token, -1 without one
  bool list;
};

struct TTextControl::FieldInfo {
  int id = 0;
  int openTok = -1;
  int closeTok = -1;  // -1 while the field has not been read to its end
  int rsltOpen = -1;
  int rsltClose = -1;
  QString inst;
  QString name;
  bool merge = false;
  int start = 0;  // characters [start, end) of the result
  int end = 0;
};

struct TTextControl::CellInfo {
  int start;  // first character
  int end;    // the cell mark's character
  int tok;    // the cell mark's token
};

struct TTextControl::RowInfo {
  int startTok;
  int endTok;
  std::vector<CellInfo> cells;
};

struct TTextControl::TableInfo {
  int id = 0;
  int level = 1;  // 1 for a table of the text, 2 and more for tables nested in cells
  std::vector<RowInfo> rows;
};

struct TTextControl::IndexState {
  enum Dest : std::uint8_t { dBody, dSkip, dInst };
  struct GS {
    Dest dest = dBody;
    std::uint8_t itap = 0;  // table level of the paragraph, 0 outside tables
    bool list = false;
    std::uint8_t kind = 0;  // 1 field, 2 field result, 3 header or footer
    int openTok = -1;
    int font = -1;
  };
  struct Level {  // the table being read at one nesting level
    bool rowOpen = false;
    int table = -1;
    RowInfo row{-1, -1, {}};
    int cellStart = 0;
  };
  std::vector<GS> st{GS{}};
  std::vector<std::pair<int, int>> fstack;  // open fields: index in `fields`, group level
  bool pendingFirst = false;
  bool starred = false;
  bool lastCharList = false;
  bool story = false;  // reading a header or footer
  int trailTok = -1;   // a text token whose first byte ended the character before it
  int paraStart = 0;
  int paraFirstTok = 0;
  int depth = 0;
  int tok = 0;  // the next token to read
  std::vector<Level> levels;
  // Sizes of the index when the state was saved.
  std::size_t nChars = 0, nParas = 0, nFields = 0, nTables = 0, nStories = 0;
};

// The index is read lazily from the start of the document, as far as a
// question needs it, and an edit drops only what lies after the last resting
// point (a paragraph end outside groups, fields and tables) before it: filling
// fields from the first to the last reads every part of the document about
// once.
struct TTextControl::Index {
  QString text;
  // Body characters, then those of headers and footers; in blocks, so that a
  // long document's index grows without being copied (and held twice) on
  // the way.
  std::deque<CharRef> chars;
  std::vector<int> lvl;        // groups around each token read (a brace counts outside)
  std::vector<ParaInfo> paras;
  std::vector<FieldInfo> fields;  // in document order: the body's, then those of headers and footers
  std::vector<TableInfo> tables;  // tables of the body, a nested one after the one around it
  std::vector<int> fieldById;     // index in `fields` of each merge field id, -1 for none
  std::vector<std::pair<int, int>> stories;  // header and footer groups of the body's level
  int bodyChars = 0;              // known once complete
  bool complete = false;
  rtf::HeaderInfo header;

  using State = IndexState;
  using GS = IndexState::GS;
  using Level = IndexState::Level;
  static constexpr IndexState::Dest dBody = IndexState::dBody;
  static constexpr IndexState::Dest dSkip = IndexState::dSkip;
  static constexpr IndexState::Dest dInst = IndexState::dInst;
  State s;
  std::vector<State> checkpoints;
  int cacheFont = -2, cacheCp = 1252;
  // The fonts of the header by name (case folded), each name to the lowest
  // number that has it; made when first asked for, kept up to date as fonts
  // are added.
  QHash<QString, int> fontByName;
  bool fontByNameMade = false;

  const QHash<QString, int>& FontsByName() {
    if (!fontByNameMade) {
      for (const auto& [num, font] : header.fonts) fontByName.insert(FoldedName(font.name), num);  // map order: lowest first
      fontByNameMade = true;
    }
    return fontByName;
  }
  void FontAdded(int num) {
    if (!fontByNameMade) return;
    const auto it = header.fonts.find(num);
    if (it == header.fonts.end()) return;
    const QString key = FoldedName(it->second.name);
    const auto have = fontByName.constFind(key);
    if (have == fontByName.cend() || *have > num) fontByName.insert(key, num);
  }

  const FieldInfo* Field(int id) const {
    return id > 0 && id < int(fieldById.size()) && fieldById[std::size_t(id)] >= 0
               ? &fields[std::size_t(fieldById[std::size_t(id)])]
               : nullptr;
  }
  int CodePage(int font) {
    if (font != cacheFont) {
      cacheFont = font;
      cacheCp = rtf::FontCodePage(header, font < 0 ? header.deff : font);
    }
    return cacheCp;
  }
  void Reset(rtf::HeaderInfo h) {  // by value: it may be this index's own
    *this = Index();
    header = std::move(h);
    s.paraFirstTok = h.bodyStart;
    s.st.back().font = h.deff;
  }
};

struct TTextControl::CharFormat {
  int font = 0;
  bool bold = false;
  int color = 0;
};

TTextControl::TTextControl(QObject* parent) : QObject(parent) {
  SetDocument(rtf::SkeletonTokens(QString()));
}

TTextControl::~TTextControl() = default;

TTextControl::Index& TTextControl::X() {
  if (!FIndex) {
    FIndex = std::make_unique<Index>();
    FIndex->Reset(rtf::ParseHeader(FTokens.Flat()));
  }
  return *FIndex;
}

void TTextControl::Invalidate(int tok) {
  if (!FIndex) return;
  Index& x = *FIndex;
  tok = std::max(tok, 0);
  if (tok <= x.header.scanEnd + 1) {
    // The head changed: fonts, colours or where the body starts.
    x.Reset(rtf::ParseHeader(FTokens.Flat()));
    return;
  }
  if (!x.complete && tok >= x.s.tok) return;  // not read yet
  while (!x.checkpoints.empty() && x.checkpoints.back().tok > tok) x.checkpoints.pop_back();
  if (x.checkpoints.empty()) {
    x.Reset(x.header);
    return;
  }
  x.s = x.checkpoints.back();
  x.complete = false;
  x.chars.resize(x.s.nChars);
  x.text.truncate(qsizetype(x.s.nChars));
  x.lvl.resize(std::size_t(x.s.tok));
  x.paras.resize(x.s.nParas);
  for (std::size_t k = x.s.nFields; k < x.fields.size(); ++k) {
    const int id = x.fields[k].id;
    if (id > 0 && id < int(x.fieldById.size())) x.fieldById[std::size_t(id)] = -1;
  }
  x.fields.resize(x.s.nFields);
  x.tables.resize(x.s.nTables);
  x.stories.resize(x.s.nStories);
}

void TTextControl::Changed() { emit documentChanged(); }

void TTextControl::Fail(const QString& message) {
  bool cancel = false;
  if (OnError) OnError(message, cancel);
  // The box itself belongs to the display side, which installs ErrorDisplay.
  if (!cancel && ErrorDisplay) ErrorDisplay(message);
  throw TTextControlError(message);
}

TTextControl::Index& TTextControl::Idx() {
  Index& x = X();
  while (!x.complete) Advance(x);
  return x;
}

void TTextControl::EnsureChars(int count) {
  Index& x = X();
  while (!x.complete && int(x.chars.size()) <= count) Advance(x);
}

// Reads one token of the body, or finishes the index at the end.
void TTextControl::Advance(Index& x) {
  if (x.s.tok >= int(FTokens.size())) {
    Finish(x);
    return;
  }
  const int i = x.s.tok++;
  Read(x, x.s, i);
}

void TTextControl::Read(Index& x, IndexState& s, int i) {
  using GS = Index::GS;
  const Token& tk = FTokens[std::size_t(i)];
  auto pushChar = [&](int tok, int off, char16_t c) {
    x.chars.push_back(CharRef{tok, off});
    x.text.append(QChar(c));
    s.lastCharList = s.st.back().list;
  };
  auto endPara = [&](int tok) {
    x.paras.push_back(ParaInfo{s.paraStart, int(x.chars.size()) - 1, s.paraFirstTok, tok, s.st.back().list});
    s.paraStart = int(x.chars.size());
    s.paraFirstTok = tok + 1;
  };
  auto level = [&](int l) -> Index::Level& {
    if (int(s.levels.size()) < l) s.levels.resize(std::size_t(l));
    return s.levels[std::size_t(l) - 1];
  };
  // Tables deeper than `l` end (a row left open there is no row).
  auto closeBelow = [&](int l) {
    for (int k = int(s.levels.size()); k > l; --k) s.levels[std::size_t(k) - 1] = Index::Level{};
    if (int(s.levels.size()) > l) s.levels.resize(std::size_t(std::max(l, 0)));
  };
  auto openRow = [&](int l, int startTok, int cellStart) {
    Index::Level& lv = level(l);
    lv.rowOpen = true;
    lv.row = RowInfo{startTok, -1, {}};
    lv.cellStart = cellStart;
    if (lv.table < 0) {
      TableInfo t;
      t.level = l;
      x.tables.push_back(std::move(t));
      lv.table = int(x.tables.size()) - 1;
    }
  };
  // A paragraph of table level `l` ended: tables deeper than it are over.
  auto paraEnd = [&](int l) {
    for (int k = int(s.levels.size()); k > l; --k)
      if (!s.levels[std::size_t(k) - 1].rowOpen) {
        closeBelow(k - 1);
      } else {
        break;
      }
  };
  auto cell = [&](int l) {
    closeBelow(l);
    Index::Level& lv = level(l);
    if (!lv.rowOpen) {
      // A row without definitions before its cells: its first cell began
      // with the paragraph.
      openRow(l, s.paraFirstTok, s.paraStart);
    }
    lv.row.cells.push_back(CellInfo{lv.cellStart, int(x.chars.size()), i});
    pushChar(i, 0, kCell);
    lv.cellStart = int(x.chars.size());
    endPara(i);
  };
  auto rowEnd = [&](int l) {
    closeBelow(l);
    Index::Level& lv = level(l);
    if (!lv.rowOpen) return;
    lv.row.endTok = i;
    x.tables[std::size_t(lv.table)].rows.push_back(std::move(lv.row));
    lv.row = RowInfo{-1, -1, {}};
    lv.rowOpen = false;
    // What follows the row mark belongs to what comes next.
    s.paraFirstTok = i + 1;
  };

  if (tk.type == TokType::Open) {
    if (!s.story) x.lvl.push_back(s.depth);
    ++s.depth;
    GS g = s.st.back();
    g.kind = 0;
    g.openTok = i;
    s.st.push_back(g);
    s.pendingFirst = true;
    s.starred = false;
    return;
  }
  if (tk.type == TokType::Close) {
    if (s.depth > 0) --s.depth;
    if (!s.story) x.lvl.push_back(s.depth);
    if (s.st.size() > 1) {
      const GS g = s.st.back();
      s.st.pop_back();
      if (g.kind == 2 && !s.fstack.empty()) {
        FieldInfo& f = x.fields[std::size_t(s.fstack.back().first)];
        f.rsltClose = i;
        f.end = int(x.chars.size());
      } else if (g.kind == 1 && !s.fstack.empty()) {
        const int fi = s.fstack.back().first;
        s.fstack.pop_back();
        FinishField(x, fi, i);
      } else if (g.kind == 3) {
        x.stories.emplace_back(g.openTok, i);
      }
    }
    s.pendingFirst = false;
    if (!s.story && s.depth == 1) TakeCheckpoint(x, i + 1);
    return;
  }
  if (!s.story) x.lvl.push_back(s.depth);
  // An empty text token (the slot of an empty cell's text) writes no bytes:
  // it cannot be what a group begins with when the document is read again.
  if (tk.type == TokType::Space || (tk.type == TokType::Text && tk.raw.empty())) return;
  GS& g = s.st.back();
  if (s.pendingFirst) {
    if (tk.symbol() == '*') {
      s.starred = true;
      return;
    }
    s.pendingFirst = false;
    if (tk.type == TokType::Word && s.st.size() > 1) {
      const rtf::WordCode w = tk.code;
      GS& parent = s.st[s.st.size() - 2];
      if (w == rtf::wPn || w == rtf::wListtext || w == rtf::wPntext) {
        if (w == rtf::wPn && parent.dest == Index::dBody) parent.list = true;
        g.dest = Index::dSkip;
      } else if (w == rtf::wFldinst) {
        if (g.dest != Index::dSkip) g.dest = Index::dInst;
      } else if (w == rtf::wField && !s.starred) {
        if (g.dest == Index::dBody) {
          g.kind = 1;
          FieldInfo f;
          f.openTok = g.openTok;
          x.fields.push_back(std::move(f));
          s.fstack.emplace_back(int(x.fields.size()) - 1, s.depth);
        }
      } else if (w == rtf::wFldrslt) {
        if (g.dest == Index::dBody && !s.fstack.empty() && s.fstack.back().second == s.depth - 1) {
          g.kind = 2;
          FieldInfo& f = x.fields[std::size_t(s.fstack.back().first)];
          f.rsltOpen = g.openTok;
          f.start = int(x.chars.size());
        }
      } else if (w == rtf::wStory) {
        // Headers and footers are read after the body; one inside another
        // destination is none of the document's.
        if (!s.story && g.dest == Index::dBody && s.depth == 2 && !s.starred) g.kind = 3;
        if (!(s.story && s.depth == 1)) g.dest = Index::dSkip;
      } else if (s.starred || w == rtf::wSkipDest) {
        g.dest = Index::dSkip;
      }
    } else if (s.starred) {
      g.dest = Index::dSkip;
    }
  }
  if (g.dest == Index::dSkip) {
    // A nested row ends inside the group of its properties.
    if (tk.code == rtf::wNestRow && !s.story && g.itap >= 2) rowEnd(g.itap);
    return;
  }
  if (g.dest == Index::dInst) {
    if (s.fstack.empty()) return;
    QString& inst = x.fields[std::size_t(s.fstack.back().first)].inst;
    if (tk.type == TokType::Text) {
      inst += rtf::TextChars(tk.raw, 1252);
    } else if (tk.type == TokType::Hex) {
      inst += Cp1252::decodeByte(static_cast<unsigned char>(tk.param));
    } else if (tk.type == TokType::Uni) {
      inst += QChar(rtf::UnicodeUnit(tk.param));
    } else if (tk.type == TokType::Symbol) {
      const char16_t c = SymbolChar(tk.symbol());
      if (c && c != kPara) inst += QChar(c);
    }
    return;
  }
  // Body.
  switch (tk.type) {
    case TokType::Text:
    case TokType::Hex: {  // a "\'hh" made by an edit, read as the text it joins when written
      const int cp = x.CodePage(g.font);
      std::size_t k = s.trailTok == i ? std::size_t(rtf::TextCharLen(tk.raw, 0)) : 0;
      s.trailTok = -1;
      char16_t ch = 0;
      while (k < tk.raw.size()) {
        const int len = rtf::TextCharAt(tk.raw, k, cp, ch);
        const unsigned char b = rtf::TextCharByte(tk.raw, k);
        if (k + std::size_t(len) == tk.raw.size() && len == rtf::TextCharLen(tk.raw, k) && rtf::IsLeadByte(cp, b)) {
          // A lead byte that ends the token: text tokens that an edit put
          // next to each other are read as the one token they are once
          // written, so its trail byte may begin the next one.
          int j = i + 1;
          const int n = int(FTokens.size());
          while (j < n && FTokens[std::size_t(j)].type == TokType::Text && FTokens[std::size_t(j)].raw.empty()) ++j;
          if (j < n && (FTokens[std::size_t(j)].type == TokType::Text || FTokens[std::size_t(j)].type == TokType::Hex)) {
            const unsigned char trail = rtf::TextCharByte(FTokens[std::size_t(j)].raw, 0);
            if (rtf::IsTrailByte(cp, trail)) {
              ch = rtf::DecodePair(cp, b, trail).unicode();
              s.trailTok = j;
            }
          }
        }
        pushChar(i, int(k), ch);
        k += std::size_t(len);
      }
      break;
    }
    case TokType::Uni:
      pushChar(i, 0, rtf::UnicodeUnit(tk.param));
      break;
    case TokType::Symbol: {
      const char16_t c = SymbolChar(tk.symbol());
      if (c == kPara) {
        pushChar(i, 0, c);
        if (!s.story) paraEnd(g.itap);
        endPara(i);
        if (!s.story && s.depth == 1) TakeCheckpoint(x, i + 1);
      } else if (c) {
        pushChar(i, 0, c);
      }
      break;
    }
    case TokType::Word: {
      switch (tk.code) {
        case rtf::wPard:
          g.itap = 0;
          g.list = false;
          break;
        case rtf::wIntbl:
          if (g.itap == 0) g.itap = 1;
          break;
        case rtf::wItap:
          g.itap = std::uint8_t(std::clamp(tk.param, 0, 64));
          break;
        case rtf::wLs:
          g.list = tk.param > 0;
          break;
        case rtf::wF:
          if (tk.hasParam) g.font = tk.param;
          break;
        case rtf::wPlain:
          g.font = x.header.deff;
          break;
        case rtf::wTrowd:
          if (!s.story && !level(1).rowOpen) {
            closeBelow(1);
            openRow(1, i, int(x.chars.size()));
          }
          break;
        case rtf::wRow:
          if (!s.story) rowEnd(1);
          break;
        case rtf::wNestRow:
          if (!s.story) rowEnd(std::max(2, int(g.itap)));
          break;
        default:
          if (const char16_t c = WordChar(tk.code)) {
            if (c == kCell && !s.story) {
              cell(tk.code == rtf::wNestCell ? std::max(2, int(g.itap)) : 1);
            } else if (c == kPara || c == kCell) {
              pushChar(i, 0, c);
              if (!s.story) paraEnd(g.itap);
              endPara(i);
              if (!s.story && s.depth == 1) TakeCheckpoint(x, i + 1);
            } else {
              pushChar(i, 0, c);
            }
          }
      }
      break;
    }
    default:
      break;
  }
}

// A resting point: nothing open but the document's group, so reading can
// start again here after an edit further on.
void TTextControl::TakeCheckpoint(Index& x, int tok) {
  const Index::State& s = x.s;
  if (s.story || s.depth != 1 || !s.fstack.empty() || s.pendingFirst || s.st.size() != 2 ||
      s.st.back().dest != Index::dBody)
    return;
  for (const Index::Level& lv : s.levels)
    if (lv.rowOpen || lv.table >= 0) return;
  if (!x.checkpoints.empty() && tok - x.checkpoints.back().tok < 16) return;
  Index::State c = s;
  c.tok = tok;
  c.nChars = x.chars.size();
  c.nParas = x.paras.size();
  c.nFields = x.fields.size();
  c.nTables = x.tables.size();
  c.nStories = x.stories.size();
  x.checkpoints.push_back(std::move(c));
}

void TTextControl::FinishField(Index& x, int fi, int closeTok) {
  FieldInfo& f = x.fields[std::size_t(fi)];
  f.closeTok = closeTok;
  if (f.rsltOpen < 0) f.start = f.end = int(x.chars.size());
  const QString inst = f.inst.trimmed();
  if (inst.startsWith(QLatin1String("MERGEFIELD"), Qt::CaseInsensitive) &&
      (inst.size() == 10 || inst[10].isSpace())) {
    f.merge = true;
    QString rest = inst.mid(10).trimmed();
    if (rest.startsWith(QChar('"'))) {
      const qsizetype q = rest.indexOf(QChar('"'), 1);
      f.name = q < 0 ? rest.mid(1) : rest.mid(1, q - 1);
    } else {
      qsizetype e = 0;
      while (e < rest.size() && !rest[e].isSpace()) ++e;
      f.name = rest.left(e);
    }
  }
  if (!f.merge) return;
  // Fields keep their ids in the tag of their first token.
  Token& open = FTokens[std::size_t(f.openTok)];
  if (open.tag == 0) open.tag = ++FFieldCounter;
  f.id = open.tag;
  if (f.id >= int(x.fieldById.size())) x.fieldById.resize(std::size_t(std::max(f.id + 1, FFieldCounter + 1)), -1);
  x.fieldById[std::size_t(f.id)] = fi;
}

void TTextControl::Finish(Index& x) {
  Index::State& s = x.s;
  if (int(x.chars.size()) > s.paraStart || x.paras.empty())
    x.paras.push_back(ParaInfo{s.paraStart, -1, s.paraFirstTok, -1,
                               int(x.chars.size()) > s.paraStart ? s.lastCharList : s.st.back().list});
  x.bodyChars = int(x.chars.size());
  const int n = int(FTokens.size());

  // Rows as balanced token spans, so they can be copied and removed whole.
  for (TableInfo& tb : x.tables) {
    for (RowInfo& r : tb.rows) {
      int a = r.startTok, e = r.endTok;
      // A row that begins where the previous paragraph's group closes (its
      // definitions come after its cells) starts after that brace.
      while (a < e && (FTokens[std::size_t(a)].type == TokType::Close || FTokens[std::size_t(a)].type == TokType::Space))
        ++a;
      int d = x.lvl[std::size_t(a)];
      for (int k = a; k <= e; ++k) d = std::min(d, x.lvl[std::size_t(k)]);
      while (x.lvl[std::size_t(a)] > d) {
        int k = a - 1;
        while (k >= 0 && !(FTokens[std::size_t(k)].type == TokType::Open && x.lvl[std::size_t(k)] < x.lvl[std::size_t(a)])) --k;
        if (k < 0) break;
        a = k;
      }
      while (x.lvl[std::size_t(e)] > d) {
        int k = e + 1;
        while (k < n && !(FTokens[std::size_t(k)].type == TokType::Close && x.lvl[std::size_t(k)] < x.lvl[std::size_t(e)])) ++k;
        if (k >= n) break;
        e = k;
      }
      r.startTok = a;
      r.endTok = e;
    }
  }

  // Headers and footers: their text comes after the body's.
  for (const auto& [open, close] : x.stories) {
    Index::State st;
    st.story = true;
    st.st.back().font = x.header.deff;
    st.paraStart = int(x.chars.size());
    st.paraFirstTok = open + 1;
    for (int k = open; k <= close; ++k) Read(x, st, k);
    if (int(x.chars.size()) > st.paraStart) x.paras.push_back(ParaInfo{st.paraStart, -1, st.paraFirstTok, -1, false});
  }
  x.complete = true;

  // Table ids: kept in the tag of the table's first token.
  std::vector<int> created;
  for (std::size_t k = 0; k < x.tables.size(); ++k) {
    if (x.tables[k].rows.empty()) continue;
    Token& first = FTokens[std::size_t(x.tables[k].rows.front().startTok)];
    if (first.tag == 0) {
      first.tag = ++FTableCounter;
      created.push_back(int(k));
    }
    x.tables[k].id = first.tag;
  }
  ClampSelection();
  // Tell about the new tables once the index stands, so the handler may use
  // the component.
  for (int k : created) {
    if (!x.complete || k >= int(x.tables.size())) break;
    const int id = x.tables[std::size_t(k)].id;
    int newId = id;
    if (OnTableCreated) OnTableCreated(id, newId);
    if (!x.complete || k >= int(x.tables.size())) break;
    if (newId > 0 && newId != id) {
      FTokens[std::size_t(x.tables[std::size_t(k)].rows.front().startTok)].tag = newId;
      x.tables[std::size_t(k)].id = newId;
    }
  }
}

// ---------------------------------------------------------------------------
// Loading and saving

TokenList TTextControl::ParseData(const QByteArray& data, int format) {
  if (format == fmtText) return rtf::SkeletonTokens(Cp1252::toUnicode(data));
  qsizetype first = 0;
  while (first < data.size() && QChar::isSpace(uchar(data[first]))) ++first;
  if (first == data.size()) return rtf::SkeletonTokens(QString());
  if (data.mid(first, 5) != "{\\rtf") throw rtf::RtfError("il documento non è in formato RTF");
  return rtf::Tokenize(data);
}

void TTextControl::SetDocument(TokenList tokens) {
  FTokens = rtf::TokenStore(std::move(tokens));
  FIndex.reset();
  FFieldCurrent = 0;
  FFieldCounter = 0;
  FTableCounter = 0;
  FSelStart = 0;
  FSelLength = 0;
  FCaretWords.clear();
  FCaretPos = -1;
}

void TTextControl::ReadPageAttributes() {
  const rtf::HeaderInfo& h = X().header;
  for (int k = 0; k < 6; ++k) FAttr[k] = h.page[k] > 0 ? h.page[k] : 0;
}

void TTextControl::ApplyPageAttributes() {
  for (int k = 0; k < 6; ++k) {
    if (FAttr[k] <= 0) continue;
    const int at = X().header.pageTok[k];  // read again: every change below reads the head again
    if (at >= 0) {
      Token& old = FTokens[std::size_t(at)];
      if (old.param == FAttr[k]) continue;
      const bool blank = !old.raw.empty() && old.raw.back() == ' ';
      Token w = rtf::MakeWord(kPageWords[k], true, FAttr[k], blank);
      w.tag = old.tag;
      old = std::move(w);
      if (std::size_t(at) + 1 < FTokens.size()) rtf::FixSeam(FTokens[std::size_t(at)], FTokens[std::size_t(at) + 1]);
      Invalidate(at);
    } else {
      InsertTokens(X().header.bodyStart, {rtf::MakeWord(kPageWords[k], true, FAttr[k])});
    }
  }
}

void TTextControl::Load(const QString& fileName, qint64 offset, int format, bool) {
  if (format != fmtText && format != fmtInternal && format != fmtRtf)
    Fail(QStringLiteral("Formato di documento non supportato: %1").arg(fileName));
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) Fail(QStringLiteral("Impossibile aprire il file %1").arg(fileName));
  TokenList tokens;
  {
    // The file's bytes are let go once the tokens hold them.
    QByteArray data;
    if (offset <= 0 || f.seek(offset)) data = f.readAll();
    f.close();
    try {
      tokens = ParseData(data, format);
    } catch (const rtf::RtfError& e) {
      Fail(QStringLiteral("Documento non valido (%1): %2").arg(QString::fromUtf8(e.what()), fileName));
    }
  }
  SetDocument(std::move(tokens));
  ReadPageAttributes();
  Idx();  // read whole once, so the tables it holds are announced now
  emit documentChanged();
}

void TTextControl::Save(const QString& fileName, qint64 offset, int format, bool) {
  const QByteArray bytes = SaveToBytes(format);
  QFile f(fileName);
  if (!f.open(QIODevice::ReadWrite) || !f.seek(std::max<qint64>(0, offset)) ||
      f.write(bytes) != bytes.size() || !f.resize(std::max<qint64>(0, offset) + bytes.size())) {
    Fail(QStringLiteral("Impossibile salvare il file %1").arg(fileName));
  }
  f.close();
}

void TTextControl::LoadFromMemory(const QString& data, int format, bool atCaret) {
  if (format != fmtText && format != fmtInternal && format != fmtRtf)
    Fail(QStringLiteral("Formato di documento non supportato."));
  if (atCaret && format == fmtText) {
    // Plain text joins the paragraph at the caret in its format.
    SetSelText(data);
    return;
  }
  TokenList tokens;
  try {
    tokens = ParseData(Cp1252::fromUnicode(data), format);  // the bytes go once the tokens hold them
  } catch (const rtf::RtfError& e) {
    Fail(QStringLiteral("Documento non valido: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!atCaret) {
    SetDocument(std::move(tokens));
    ReadPageAttributes();
    Idx();  // read whole once, so the tables it holds are announced now
    emit documentChanged();
    return;
  }
  // Insertion at the caret: the other document's fonts and colours join
  // this document's tables and its body comes in as one group.
  const rtf::HeaderInfo other = rtf::ParseHeader(tokens);
  std::map<int, int> fontMap;
  std::optional<std::vector<int>> used;  // font numbers taken, found once for all the new fonts
  for (const auto& [num, font] : other.fonts) fontMap[num] = FontIndex(font.name, font.charset, &used);
  std::vector<int> colorMap;
  for (int rgb : other.colors) colorMap.push_back(rgb < 0 ? 0 : ColorIndex(rtf::RgbToColor(rgb)));
  bool hasTable = false;
  TokenList body = rtf::ExtractBody(tokens, other, fontMap, colorMap, hasTable, rtf::InsertCodePage(X().header));
  if (body.empty()) return;
  if (SelLength() > 0) {
    DeleteChars(FSelStart, FSelLength);
    FSelLength = 0;
  }
  Index& x = Idx();
  const int before = x.bodyChars;
  const int pos = std::clamp(FSelStart, 0, int(x.chars.size()));
  TokenList group;
  group.reserve(body.size() + 3);
  group.push_back(rtf::MakeOpen());
  if (hasTable && pos > 0 && !IsTerminator(x.text[pos - 1])) group.push_back(rtf::MakeWord("par", false, 0, true));
  for (Token& tk : body) group.push_back(std::move(tk));
  group.push_back(rtf::MakeClose());
  const int at = TokenBeforeChar(pos);
  InsertTokens(at, std::move(group));
  const int after = Idx().bodyChars;
  FSelStart = pos + (after - before);
  emit documentChanged();
}

QByteArray TTextControl::SaveToBytes(int format) {
  if (format == fmtInternal || format == fmtRtf) {
    ApplyPageAttributes();
    return rtf::Serialize(FTokens.Flat());
  }
  if (format == fmtText) {
    const Index& x = Idx();
    QString s = x.text.left(x.bodyChars);
    if (!s.isEmpty() && s.back().unicode() == kPara) s.chop(1);
    return Cp1252::fromUnicode(MarksToText(s));
  }
  Fail(QStringLiteral("Formato di documento non supportato."));
}

bool TTextControl::ToWindows1252() {
  TokenList tokens = FTokens.Take();
  if (!rtf::RecodeToWindows1252(tokens)) {
    FTokens = rtf::TokenStore(std::move(tokens));
    return false;
  }
  SetDocument(std::move(tokens));
  emit documentChanged();
  return true;
}

QString TTextControl::SaveToMemoryBuffer(int format) { return Cp1252::toUnicode(SaveToBytes(format)); }

int TTextControl::LoadSaveAttribute(int index) const { return index >= 0 && index < 6 ? FAttr[index] : 0; }

void TTextControl::SetLoadSaveAttribute(int index, int value) {
  if (index >= 0 && index < 6) FAttr[index] = value;
}

// ---------------------------------------------------------------------------
// Editing primitives

int TTextControl::TokenBeforeChar(int pos) {
  EnsureChars(pos);
  Index& x = X();
  const int n = int(x.chars.size());
  // The end of the body is no character of the headers after it.
  if (x.complete && pos == x.bodyChars && pos > 0) return TokenAfterChar(pos - 1);
  if (pos < n && !(x.complete && pos == x.bodyChars)) {
    const CharRef c = x.chars[std::size_t(pos)];
    Token& tk = FTokens[std::size_t(c.tok)];
    if (tk.type == TokType::Text && c.off > 0) {
      Token rest = rtf::MakeText(tk.raw.substr(std::size_t(c.off)));
      tk.raw.resize(std::size_t(c.off));
      FTokens.Insert(std::size_t(c.tok) + 1, std::move(rest));
      Invalidate(c.tok);
      return c.tok + 1;
    }
    return c.tok;
  }
  if (n > 0 && pos > 0) return TokenAfterChar(std::min(pos, n) - 1);
  // An empty document: before the closing brace of the document.
  Idx();
  for (int k = int(FTokens.size()) - 1; k >= 0; --k)
    if (FTokens[std::size_t(k)].type == TokType::Close && x.lvl[std::size_t(k)] == 0) return k;
  return int(FTokens.size());
}

int TTextControl::CharBytes(int pos) {
  const Index& x = *FIndex;
  const CharRef c = x.chars[std::size_t(pos)];
  const Token& tk = FTokens[std::size_t(c.tok)];
  if (tk.type != TokType::Text) return int(tk.raw.size());
  // A token's characters are read together and follow one another.
  if (std::size_t(pos) + 1 < x.chars.size() && x.chars[std::size_t(pos) + 1].tok == c.tok)
    return x.chars[std::size_t(pos) + 1].off - c.off;
  return int(tk.raw.size()) - c.off;
}

std::vector<TTextControl::CharSpan> TTextControl::Spans(int pos, int len) {
  const Index& x = *FIndex;
  std::vector<CharSpan> out;
  out.reserve(std::size_t(std::max(len, 0)));
  for (int k = pos; k < pos + len; ++k)
    if (x.text[k].unicode() != kCell) {  // cells stay
      const CharRef c = x.chars[std::size_t(k)];
      out.push_back(CharSpan{c.tok, c.off, CharBytes(k)});
    }
  return out;
}

int TTextControl::TokenAfterChar(int pos) {
  EnsureChars(pos);
  Index& x = X();
  const CharRef c = x.chars[std::size_t(pos)];
  Token& tk = FTokens[std::size_t(c.tok)];
  const int len = CharBytes(pos);
  if (tk.type == TokType::Text && c.off + len < int(tk.raw.size())) {
    Token rest = rtf::MakeText(tk.raw.substr(std::size_t(c.off + len)));
    tk.raw.resize(std::size_t(c.off + len));
    FTokens.Insert(std::size_t(c.tok) + 1, std::move(rest));
    Invalidate(c.tok);
  }
  return c.tok + 1;
}

// Seams are checked between tokens that write bytes; an empty text token (a
// slot kept for the text of an empty cell) writes none. Returns the first
// token that may have changed.
int TTextControl::FixAround(int a, int b) {
  const int n = int(FTokens.size());
  const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  int first = n;
  std::vector<std::pair<int, int>> seams{{a, b}};
  while (!seams.empty()) {
    auto [l, r] = seams.back();
    seams.pop_back();
    while (l >= 0 && FTokens[std::size_t(l)].raw.empty()) --l;
    while (r < n && FTokens[std::size_t(r)].raw.empty()) ++r;
    if (l < 0 || r >= n) {
      first = std::min(first, std::max(r, 0));
      continue;
    }
    // An unfinished "\'" of a damaged document means nothing, but hex
    // digits put right after it would make it a character that takes them
    // (and a "\uN" before it would take that for its fallback): it goes,
    // and the seam it leaves is mended in turn.
    const Token& right = FTokens[std::size_t(r)];
    if (right.type == TokType::Text && isHex(right.raw.front())) {
      int s = l;
      const Token& left = FTokens[std::size_t(l)];
      if (left.type == TokType::Text && left.raw.size() == 1 && isHex(left.raw.front())) {
        s = l - 1;
        while (s >= 0 && FTokens[std::size_t(s)].raw.empty()) --s;
      }
      if (s >= 0 && FTokens[std::size_t(s)].type == TokType::Symbol && FTokens[std::size_t(s)].raw == "\\'") {
        FTokens[std::size_t(s)] = rtf::MakeText(std::string());
        first = std::min(first, s);
        seams.emplace_back(l, r);
        seams.emplace_back(s - 1, s + 1);
        continue;
      }
    }
    // Blanks between "{" and the destination the group is mean nothing
    // there, and are text anywhere else: where an edit leaves them anywhere
    // else, they go.
    const auto blanks = [](const Token& tk) {
      return tk.type == TokType::Space && tk.raw.find_first_not_of(' ') == std::string::npos;
    };
    const auto opensDest = [](const Token& tk) {
      return tk.symbol() == '*' || (tk.type == TokType::Word && rtf::HasWordFlag(tk.name(), rtf::kDestination));
    };
    const int stray = blanks(FTokens[std::size_t(r)]) && FTokens[std::size_t(l)].type != TokType::Open ? r
                      : blanks(FTokens[std::size_t(l)]) && !opensDest(FTokens[std::size_t(r)])   ? l
                                                                                                      : -1;
    if (stray >= 0) {
      FTokens[std::size_t(stray)] = rtf::MakeText(std::string());
      first = std::min(first, stray);
      seams.emplace_back(stray - 1, stray + 1);
      continue;
    }
    rtf::FixSeam(FTokens[std::size_t(l)], FTokens[std::size_t(r)]);
    first = std::min(first, l);
  }
  return first;
}

void TTextControl::InsertTokens(int at, TokenList tokens) {
  if (tokens.empty()) return;
  at = std::clamp(at, 0, int(FTokens.size()));
  const int count = int(tokens.size());
  FTokens.Insert(std::size_t(at), std::move(tokens));
  const int first = std::min(FixAround(at - 1, at), at);
  Invalidate(std::min(first, FixAround(at + count - 1, at + count)));
}

void TTextControl::InsertIntoHead(int at, TokenList tokens, const std::function<void(Index&, const TokenList&)>& add) {
  Index& x = X();
  if (tokens.empty() || at < 0 || at >= x.header.bodyStart) {
    InsertTokens(at, std::move(tokens));
    return;
  }
  const TokenList added = tokens;
  const int count = int(tokens.size());
  FTokens.Insert(std::size_t(at), std::move(tokens));
  // The seams are mended in place (blanks, stray escapes): nothing that the
  // head says changes with them.
  FixAround(at - 1, at);
  FixAround(at + count - 1, at + count);
  // What the head says is moved along past the new tokens instead of being
  // read again (a head may hold thousands of fonts); what the index read of
  // the body lies past them and is read again when asked for.
  const auto shift = [&](int& tok) {
    if (tok >= at) tok += count;
  };
  rtf::HeaderInfo h = std::move(x.header);
  for (int* tok : {&h.scanEnd, &h.fontTblClose, &h.colorTblClose, &h.tablesAt, &h.bodyStart}) shift(*tok);
  for (int& tok : h.pageTok) shift(tok);
  QHash<QString, int> names = std::move(x.fontByName);
  const bool namesMade = x.fontByNameMade;
  x.Reset(std::move(h));
  x.fontByName = std::move(names);
  x.fontByNameMade = namesMade;
  add(x, added);
}

void TTextControl::EraseTokens(int from, int to) {
  from = std::clamp(from, 0, int(FTokens.size()));
  to = std::clamp(to, from, int(FTokens.size()));
  FTokens.Erase(std::size_t(from), std::size_t(to));
  Invalidate(std::min(FixAround(from - 1, from), from));
}

TokenList TTextControl::NewText(const QString& text, int pos) {
  TokenList out = rtf::TextTokens(text, rtf::InsertCodePage(X().header), FLiteralBackslash);
  if (FCaretPos == pos && !FCaretWords.empty() && !out.empty()) {
    TokenList wrapped{rtf::MakeOpen()};
    for (const Token& w : FCaretWords) wrapped.push_back(w);
    wrapped.back().raw.push_back(' ');
    for (Token& tk : out) wrapped.push_back(std::move(tk));
    wrapped.push_back(rtf::MakeClose());
    out = std::move(wrapped);
  }
  FCaretWords.clear();
  FCaretPos = -1;
  return out;
}

void TTextControl::SetCaretFormat(const Token& word) {
  if (FCaretPos != FSelStart) FCaretWords.clear();
  FCaretPos = FSelStart;
  for (auto it = FCaretWords.begin(); it != FCaretWords.end();) {
    if (it->name() == word.name())
      it = FCaretWords.erase(it);
    else
      ++it;
  }
  FCaretWords.push_back(word);
}

void TTextControl::InsertTextAt(int pos, const QString& text, bool keepPrevFormat) {
  if (text.isEmpty()) return;
  EnsureChars(pos);
  Index& x = X();
  pos = std::clamp(pos, 0, int(x.chars.size()));
  const bool after = keepPrevFormat && pos > 0 && !IsTerminator(x.text[pos - 1]);
  const int at = after ? TokenAfterChar(pos - 1) : TokenBeforeChar(pos);
  InsertTokens(at, NewText(text, pos));
}

void TTextControl::DeleteChars(int pos, int len) {
  EnsureChars(std::max(pos, 0) + std::max(len, 0));
  Index& x = X();
  const int n = int(x.chars.size());
  pos = std::clamp(pos, 0, n);
  len = std::clamp(len, 0, n - pos);
  if (len == 0) return;
  EraseChars(Spans(pos, len));
  if (FSelStart >= pos + len)
    FSelStart -= len;
  else if (FSelStart > pos)
    FSelStart = pos;
}

void TTextControl::EraseChars(std::vector<CharSpan> refs) {
  if (refs.empty()) return;
  std::sort(refs.begin(), refs.end(),
            [](const CharSpan& a, const CharSpan& b) { return a.tok != b.tok ? a.tok < b.tok : a.off < b.off; });
  int first = refs.front().tok;
  // From the last character back, so the positions before stay right;
  // emptied tokens go, and only the seams where something changed are
  // mended.
  for (std::size_t k = refs.size(); k > 0;) {
    const int t = refs[k - 1].tok;
    Token& tk = FTokens[std::size_t(t)];
    bool drop = tk.type != TokType::Text;
    for (; k > 0 && refs[k - 1].tok == t; --k)
      if (!drop) tk.raw.erase(std::size_t(refs[k - 1].off), std::size_t(refs[k - 1].len));
    if (drop || tk.raw.empty()) FTokens.Erase(std::size_t(t), std::size_t(t) + 1);
    first = std::min(first, FixAround(t - 1, t));
  }
  Invalidate(first);
}

void TTextControl::ReplaceChars(int pos, int len, const QString& text) {
  if (len <= 0) {
    InsertTextAt(pos, text, false);
    return;
  }
  if (text.isEmpty()) {
    DeleteChars(pos, len);
    return;
  }
  const int caret = FSelStart;
  // The new text goes before the first old character, so it takes its
  // format; the old characters, found before the insertion, go after it.
  const int at = TokenBeforeChar(pos);
  EnsureChars(pos + len);
  Index& x = X();
  const int n = int(x.chars.size());
  len = std::clamp(len, 0, n - pos);
  std::vector<CharSpan> refs = Spans(pos, len);
  TokenList tokens = NewText(text, pos);
  const int count = int(tokens.size());
  InsertTokens(at, std::move(tokens));
  for (CharSpan& r : refs)
    if (r.tok >= at) r.tok += count;
  EraseChars(refs);
  const int added = rtf::TextCharCount(text);
  if (caret >= pos + len)
    FSelStart = caret + added - len;
  else
    FSelStart = std::min(caret, pos);
}

void TTextControl::FormatRange(int pos, int len, const TokenList& words) {
  pos = std::max(pos, 0);
  EnsureChars(pos + std::max(len, 0));
  const int n = int(X().chars.size());
  pos = std::min(pos, n);
  len = std::clamp(len, 0, n - pos);
  if (len == 0 || words.empty()) return;
  if (pos + len < n) TokenBeforeChar(pos + len);
  TokenBeforeChar(pos);
  EnsureChars(pos + len);
  Index& x = X();
  std::vector<int> toks;
  for (int k = pos; k < pos + len; ++k) {
    if (x.text[k].unicode() == kCell) continue;
    const int tk = x.chars[std::size_t(k)].tok;
    if (toks.empty() || toks.back() != tk) toks.push_back(tk);
  }
  // Runs of neighbouring tokens, each wrapped in a group of its own so that
  // no brace of the document is crossed.
  std::vector<std::pair<int, int>> runs;
  for (int tk : toks) {
    if (!runs.empty()) {
      int last = runs.back().second;
      bool joined = true;
      for (int k = last + 1; k < tk; ++k)
        if (FTokens[std::size_t(k)].type != TokType::Space) joined = false;
      if (joined) {
        runs.back().second = tk;
        continue;
      }
    }
    runs.emplace_back(tk, tk);
  }
  for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
    InsertTokens(it->second + 1, {rtf::MakeClose()});
    TokenList open{rtf::MakeOpen()};
    for (const Token& w : words) open.push_back(w);
    if (!open.back().raw.empty() && open.back().raw.back() != ' ') open.back().raw.push_back(' ');
    InsertTokens(it->first, std::move(open));
  }
}

int TTextControl::FontIndex(const QString& name, int charset, std::optional<std::vector<int>>* taken) {
  Index& x = X();
  const rtf::HeaderInfo& h = x.header;
  const auto known = x.FontsByName().constFind(FoldedName(name));
  if (known != x.fontByName.cend()) return *known;
  // A new font takes a number nothing in the document uses yet: text of a
  // damaged document may name fonts its table lacks (it reads in the
  // document's code page), and must not change meaning once one of them
  // turns up in the table. The numbers are looked for once for a run of
  // new fonts (`taken`), and each new one joins them.
  std::optional<std::vector<int>> own;
  std::optional<std::vector<int>>& usedOpt = taken ? *taken : own;
  if (!usedOpt) {
    std::vector<int> found{h.deff};
    for (const auto& [k, font] : h.fonts) found.push_back(k);
    for (const Token& tk : FTokens.Flat())
      if (tk.type == TokType::Word && tk.hasParam && tk.param >= 0 && rtf::HasWordFlag(tk.name(), rtf::kFontNumber))
        found.push_back(tk.param);
    std::sort(found.begin(), found.end());
    usedOpt = std::move(found);
  }
  std::vector<int>& used = *usedOpt;
  int num = used.back() < std::numeric_limits<int>::max() ? std::max(0, used.back() + 1) : -1;
  for (int k = 0; num < 0; ++k)  // every number up to the largest taken: the first gap
    if (!std::binary_search(used.begin(), used.end(), k)) num = k;
  used.insert(std::upper_bound(used.begin(), used.end(), num), num);
  TokenList entry{rtf::MakeOpen(), rtf::MakeWord("f", true, num), rtf::MakeWord("fnil"),
                  rtf::MakeWord("fcharset", true, charset, true)};
  for (Token& tk : rtf::TextTokens(name + QChar(';'))) entry.push_back(std::move(tk));
  entry.push_back(rtf::MakeClose());
  if (h.fontTblClose >= 0) {
    InsertIntoHead(h.fontTblClose, std::move(entry), [num](Index& ix, const TokenList& added) {
      rtf::ParseFontEntries(added, ix.header);
      ix.FontAdded(num);
    });
  } else {
    TokenList tbl{rtf::MakeOpen(), rtf::MakeWord("fonttbl")};
    for (Token& tk : entry) tbl.push_back(std::move(tk));
    tbl.push_back(rtf::MakeClose());
    InsertTokens(h.tablesAt, std::move(tbl));
  }
  return num;
}

int TTextControl::ColorIndex(int color) {
  const int rgb = rtf::ColorToRgb(color);
  const rtf::HeaderInfo& h = X().header;
  for (std::size_t k = 0; k < h.colors.size(); ++k)
    if (h.colors[k] == rgb) return int(k);
  TokenList entry{rtf::MakeWord("red", true, (rgb >> 16) & 255), rtf::MakeWord("green", true, (rgb >> 8) & 255),
                  rtf::MakeWord("blue", true, rgb & 255), rtf::MakeText(";")};
  if (h.colorTblClose >= 0) {
    const int index = int(h.colors.size());
    InsertIntoHead(h.colorTblClose, std::move(entry), [rgb](Index& ix, const TokenList&) { ix.header.colors.push_back(rgb); });
    return index;
  }
  TokenList tbl{rtf::MakeOpen(), rtf::MakeWord("colortbl"), rtf::MakeText(";")};
  for (Token& tk : entry) tbl.push_back(std::move(tk));
  tbl.push_back(rtf::MakeClose());
  InsertTokens(h.fontTblClose >= 0 ? h.fontTblClose + 1 : h.tablesAt, std::move(tbl));
  return 1;
}

TTextControl::CharFormat TTextControl::FormatAt(int pos) {
  EnsureChars(pos);
  Index& x = X();
  CharFormat cur;
  cur.font = x.header.deff;
  if (x.chars.empty()) return cur;
  pos = std::clamp(pos, 0, int(x.chars.size()) - 1);
  const int stop = x.chars[std::size_t(pos)].tok;
  std::vector<CharFormat> st;
  for (int i = 0; i < stop; ++i) {
    const Token& tk = FTokens[std::size_t(i)];
    if (tk.type == TokType::Open) {
      st.push_back(cur);
    } else if (tk.type == TokType::Close) {
      if (!st.empty()) {
        cur = st.back();
        st.pop_back();
      }
    } else if (tk.type == TokType::Word) {
      const std::string_view w = tk.name();
      if (w == "plain") {
        cur = CharFormat{};
        cur.font = x.header.deff;
      } else if (w == "f" && tk.hasParam) {
        cur.font = tk.param;
      } else if (w == "b") {
        cur.bold = !tk.hasParam || tk.param != 0;
      } else if (w == "cf") {
        cur.color = tk.param;
      }
    }
  }
  return cur;
}

// ---------------------------------------------------------------------------
// Fields

const TTextControl::FieldInfo* TTextControl::FindField(int fieldId) {
  if (fieldId <= 0 || fieldId > FFieldCounter) return nullptr;  // never given out
  Index& x = X();
  for (;;) {
    const FieldInfo* f = x.Field(fieldId);
    if (f && f->closeTok >= 0) return f;
    if (x.complete) return nullptr;
    Advance(x);
  }
}

const TTextControl::FieldInfo* TTextControl::CurrentField() { return FindField(FFieldCurrent); }

int TTextControl::FieldNext(int fieldId, int) {
  Index& x = X();
  std::size_t k = 0;
  if (fieldId != 0) {
    const FieldInfo* f = FindField(fieldId);
    if (!f) return 0;
    k = std::size_t(f - x.fields.data()) + 1;
  }
  for (;;) {
    for (; k < x.fields.size() && x.fields[k].closeTok >= 0; ++k)
      if (x.fields[k].merge) return x.fields[k].id;
    if (x.complete) return 0;
    Advance(x);
  }
}

QString TTextControl::FieldData(int fieldId) {
  const FieldInfo* f = FindField(fieldId);
  return f ? f->name : QString();
}

QString TTextControl::FieldText() {
  const FieldInfo* f = CurrentField();
  if (!f) return QString();
  return MarksToText(X().text.mid(f->start, f->end - f->start));
}

int TTextControl::FieldStart() {
  const FieldInfo* f = CurrentField();
  return f ? f->start + 1 : 0;
}

int TTextControl::FieldEnd() {
  const FieldInfo* f = CurrentField();
  return f ? f->end : 0;
}

void TTextControl::SetFieldText(const QString& text) {
  const FieldInfo* fp = CurrentField();
  if (!fp) return;
  const FieldInfo f = *fp;
  const int caret = FSelStart;
  const int oldLen = f.end - f.start;
  const int added = rtf::TextCharCount(text);
  if (oldLen > 0) {
    ReplaceChars(f.start, oldLen, text);
  } else if (!text.isEmpty()) {
    if (f.rsltOpen >= 0) {
      InsertTokens(f.rsltClose, NewText(text, f.start));
    } else {
      TokenList g{rtf::MakeOpen(), rtf::MakeWord("fldrslt", false, 0, true)};
      for (Token& tk : NewText(text, f.start)) g.push_back(std::move(tk));
      g.push_back(rtf::MakeClose());
      InsertTokens(f.closeTok, std::move(g));
    }
  }
  if (caret >= f.end)
    FSelStart = caret + added - oldLen;
  else
    FSelStart = std::min(caret, f.start + added);
  Changed();
}

bool TTextControl::FieldDelete(bool withText) {
  const FieldInfo* fp = CurrentField();
  if (!fp) return false;
  const FieldInfo f = *fp;
  const int caret = FSelStart;
  TokenList keep;
  if (!withText && f.rsltOpen >= 0) {
    int k = f.rsltOpen + 1;
    while (k < f.rsltClose && FTokens[std::size_t(k)].type == TokType::Space) ++k;
    if (k < f.rsltClose && FTokens[std::size_t(k)].isWord("fldrslt")) ++k;
    keep.push_back(rtf::MakeOpen());
    for (; k < f.rsltClose; ++k) keep.push_back(FTokens[std::size_t(k)]);
    keep.push_back(rtf::MakeClose());
  }
  EraseTokens(f.openTok, f.closeTok + 1);
  InsertTokens(f.openTok, std::move(keep));
  if (withText) {
    const int len = f.end - f.start;
    if (caret >= f.end)
      FSelStart = caret - len;
    else if (caret > f.start)
      FSelStart = f.start;
  }
  FFieldCurrent = 0;
  Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Caret, selection and text

int TTextControl::TextLength() { return Idx().bodyChars; }

QString TTextControl::Text() {
  const Index& x = Idx();
  return MarksToText(x.text.left(x.bodyChars));
}

void TTextControl::SetSelStart(int pos) {
  // Clamped against the document now when its index stands, else when the
  // index is next built.
  FSelStart = std::max(0, pos);
  if (FSelStart != FCaretPos) FCaretWords.clear();
  if (FIndex) ClampSelection();
  emit displayChanged();
}

void TTextControl::SetSelLength(int len) {
  FSelLength = std::max(0, len);
  if (FSelLength > 0) FCaretWords.clear();
  if (FIndex) ClampSelection();
  emit displayChanged();
}

void TTextControl::ClampSelection() {
  // Read as far as the selection; it can only be beyond the document once
  // all of it has been read.
  EnsureChars(FSelStart + FSelLength);
  if (!FIndex->complete) return;
  const int n = int(FIndex->chars.size());
  FSelStart = std::clamp(FSelStart, 0, n);
  FSelLength = std::clamp(FSelLength, 0, n - FSelStart);
}

QString TTextControl::SelText() {
  EnsureChars(FSelStart + FSelLength);
  return MarksToText(X().text.mid(FSelStart, FSelLength));
}

void TTextControl::SetSelText(const QString& text) {
  const int pos = FSelStart;
  if (FSelLength > 0) {
    DeleteChars(pos, FSelLength);
    FSelLength = 0;
  }
  InsertTextAt(pos, text, true);
  FSelStart = pos + rtf::TextCharCount(text);
  Changed();
}

// ---------------------------------------------------------------------------
// Formatting

int TTextControl::ForeColor() {
  const CharFormat f = FormatAt(FSelStart);
  const rtf::HeaderInfo& h = X().header;
  if (f.color > 0 && f.color < int(h.colors.size()) && h.colors[std::size_t(f.color)] >= 0)
    return rtf::RgbToColor(h.colors[std::size_t(f.color)]);
  return 0;
}

void TTextControl::SetForeColor(int color) {
  if (!FFormatSelection) return;
  const int idx = ColorIndex(color);
  if (FSelLength <= 0) {
    SetCaretFormat(rtf::MakeWord("cf", true, idx));
    return;
  }
  FormatRange(FSelStart, FSelLength, {rtf::MakeWord("cf", true, idx)});
  Changed();
}

QString TTextControl::FontName() {
  const CharFormat f = FormatAt(FSelStart);
  const auto& fonts = X().header.fonts;
  const auto it = fonts.find(f.font);
  return it == fonts.end() ? QString() : it->second.name;
}

void TTextControl::SetFontName(const QString& name) {
  if (!FFormatSelection || name.isEmpty()) return;
  const int idx = FontIndex(name, rtf::CharsetForFont(name));
  if (FSelLength <= 0) {
    SetCaretFormat(rtf::MakeWord("f", true, idx));
    return;
  }
  FormatRange(FSelStart, FSelLength, {rtf::MakeWord("f", true, idx)});
  Changed();
}

int TTextControl::FontBold() { return FormatAt(FSelStart).bold ? 1 : 0; }

void TTextControl::SetFontBold(int bold) {
  if (!FFormatSelection) return;
  if (FSelLength <= 0) {
    SetCaretFormat(bold ? rtf::MakeWord("b") : rtf::MakeWord("b", true, 0));
    return;
  }
  FormatRange(FSelStart, FSelLength, {bold ? rtf::MakeWord("b") : rtf::MakeWord("b", true, 0)});
  Changed();
}

int TTextControl::ListType() {
  Index& x = Idx();
  for (const ParaInfo& p : x.paras)
    if (FSelStart >= p.start && (p.end < 0 || FSelStart <= p.end)) return p.list ? listBullet : listNone;
  return listNone;
}

void TTextControl::SetListType(int type) {
  if (type == ListType()) return;
  if (type == listBullet) {
    const int sym = FontIndex(QStringLiteral("Symbol"), 2);
    Index& x = Idx();
    const ParaInfo* para = nullptr;
    for (const ParaInfo& p : x.paras)
      if (FSelStart >= p.start && (p.end < 0 || FSelStart <= p.end)) para = &p;
    if (!para) return;
    const ParaInfo p = *para;
    Token star;
    star.type = TokType::Symbol;
    star.raw = "\\*";
    Token dot;
    dot.type = TokType::Hex;
    dot.param = 0xB7;
    dot.raw = "\\'b7";
    // "{\*\pn\pnlvlblt\pnfN\pnindent360{\pntxtb\'b7}}\fi-360\li720 "
    TokenList bullet{rtf::MakeOpen(),
                     star,
                     rtf::MakeWord("pn"),
                     rtf::MakeWord("pnlvlblt"),
                     rtf::MakeWord("pnf", true, sym),
                     rtf::MakeWord("pnindent", true, 360),
                     rtf::MakeOpen(),
                     rtf::MakeWord("pntxtb", false, 0, true),
                     dot,
                     rtf::MakeClose(),
                     rtf::MakeClose(),
                     rtf::MakeWord("fi", true, -360),
                     rtf::MakeWord("li", true, 720, true)};
    {
      // The paragraph goes into a group of its own that starts with the
      // list properties, so the paragraphs after it keep theirs. A last
      // paragraph without a mark ends at the document's closing brace.
      int end = p.endTok;
      if (end < 0) {
        end = int(FTokens.size());
        for (int k = int(FTokens.size()) - 1; k >= 0; --k)
          if (FTokens[std::size_t(k)].type == TokType::Close && x.lvl[std::size_t(k)] == 0) {
            end = k;
            break;
          }
      }
      int at = end;
      for (int j = end - 1; j >= p.firstTok; --j) {
        const Token& tk = FTokens[std::size_t(j)];
        if (tk.type == TokType::Close) {
          int d = 0, k = j;
          for (; k >= p.firstTok; --k) {
            if (FTokens[std::size_t(k)].type == TokType::Close) ++d;
            if (FTokens[std::size_t(k)].type == TokType::Open && --d == 0) break;
          }
          if (k < p.firstTok) break;
          j = k;
          at = j;
          continue;
        }
        if (tk.type == TokType::Open || tk.isWord("pard") || tk.isWord("trowd") || tk.isWord("row")) break;
        at = j;
      }
      InsertTokens(p.endTok < 0 ? end : p.endTok + 1, {rtf::MakeClose()});
      TokenList open{rtf::MakeOpen()};
      for (Token& tk : bullet) open.push_back(std::move(tk));
      InsertTokens(at, std::move(open));
    }
  } else {
    Index& x = Idx();
    const ParaInfo* para = nullptr;
    for (const ParaInfo& p : x.paras)
      if (FSelStart >= p.start && (p.end < 0 || FSelStart <= p.end)) para = &p;
    if (!para) return;
    const int from = std::max(para->firstTok, 0);
    const int to = para->endTok < 0 ? int(FTokens.size()) : para->endTok;
    std::vector<std::pair<int, int>> cut;
    for (int k = from; k < to; ++k) {
      const Token& tk = FTokens[std::size_t(k)];
      if (tk.isWord("ls") || tk.isWord("ilvl")) {
        cut.emplace_back(k, k + 1);
      } else if (tk.type == TokType::Open) {
        int j = k + 1;
        if (j < to && FTokens[std::size_t(j)].symbol() == '*') ++j;
        if (j < to && (FTokens[std::size_t(j)].isWord("pn") || FTokens[std::size_t(j)].isWord("pntext") ||
                       FTokens[std::size_t(j)].isWord("listtext"))) {
          int d = 0, e = k;
          for (; e < to; ++e) {
            if (FTokens[std::size_t(e)].type == TokType::Open) ++d;
            if (FTokens[std::size_t(e)].type == TokType::Close && --d == 0) break;
          }
          cut.emplace_back(k, e + 1);
          k = e;
        }
      }
    }
    for (auto it = cut.rbegin(); it != cut.rend(); ++it) EraseTokens(it->first, it->second);
  }
  Changed();
}

// ---------------------------------------------------------------------------
// Tables

const TTextControl::TableInfo* TTextControl::FindTable(int tableId) {
  const auto& tables = Idx().tables;
  // Several tables may carry the same id: the last one is meant.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it)
    if (it->id == tableId && !it->rows.empty()) return &*it;
  return nullptr;
}

const TTextControl::CellInfo* TTextControl::FindCell(int tableId, int row, int col) {
  const TableInfo* t = FindTable(tableId);
  if (!t || row < 1 || row > int(t->rows.size())) return nullptr;
  const RowInfo& r = t->rows[std::size_t(row) - 1];
  if (col < 1 || col > int(r.cells.size())) return nullptr;
  return &r.cells[std::size_t(col) - 1];
}

bool TTextControl::CaretRow(int& table, int& row) {
  const Index& x = Idx();
  // The innermost table around the caret: a nested one before the cell that
  // holds it.
  bool found = false;
  for (std::size_t t = 0; t < x.tables.size(); ++t) {
    if (found && x.tables[t].level <= x.tables[std::size_t(table)].level) continue;
    const auto& rows = x.tables[t].rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& cells = rows[r].cells;
      if (cells.empty()) continue;
      if (FSelStart >= cells.front().start && FSelStart <= cells.back().end) {
        table = int(t);
        row = int(r);
        found = true;
        break;
      }
    }
  }
  return found;
}

int TTextControl::TableAtInputPos() {
  int t, r;
  return CaretRow(t, r) ? Idx().tables[std::size_t(t)].id : 0;
}

int TTextControl::TableRowAtInputPos() {
  int t, r;
  return CaretRow(t, r) ? r + 1 : 0;
}

int TTextControl::TableRows(int tableId) {
  const TableInfo* t = FindTable(tableId);
  return t ? int(t->rows.size()) : 0;
}

int TTextControl::TableColumns(int tableId, int row) {
  const TableInfo* t = FindTable(tableId);
  if (!t || row < 1 || row > int(t->rows.size())) return 0;
  return int(t->rows[std::size_t(row) - 1].cells.size());
}

int TTextControl::TableCellStart(int tableId, int row, int col) {
  const CellInfo* c = FindCell(tableId, row, col);
  return c ? c->start + 1 : 0;
}

int TTextControl::TableCellLength(int tableId, int row, int col) {
  const CellInfo* c = FindCell(tableId, row, col);
  return c ? c->end - c->start : 0;
}

QString TTextControl::TableCellText(int tableId, int row, int col) {
  const CellInfo* c = FindCell(tableId, row, col);
  return c ? MarksToText(Idx().text.mid(c->start, c->end - c->start)) : QString();
}

bool TTextControl::SetTableCellText(int tableId, int row, int col, const QString& text) {
  const CellInfo* c = FindCell(tableId, row, col);
  if (!c) return false;
  const CellInfo cell = *c;
  const int caret = FSelStart;
  int slot = -1;
  if (cell.end == cell.start) {
    // An empty cell: its text goes where the text of the row it was copied
    // from stood, or else just before the cell mark.
    int from = 0;
    for (const TableInfo& t : Idx().tables)
      for (const RowInfo& r : t.rows)
        for (std::size_t k = 0; k < r.cells.size(); ++k)
          if (r.cells[k].tok == cell.tok) from = k == 0 ? r.startTok : r.cells[k - 1].tok + 1;
    for (int k = from; k < cell.tok; ++k)
      if (FTokens[std::size_t(k)].type == TokType::Text && FTokens[std::size_t(k)].raw.empty()) slot = k;
  }
  if (slot >= 0 && !text.isEmpty()) {
    InsertTokens(slot, NewText(text, cell.start));
  } else {
    ReplaceChars(cell.start, cell.end - cell.start, text);
  }
  const int delta = rtf::TextCharCount(text) - (cell.end - cell.start);
  FSelStart = caret > cell.start ? std::max(cell.start, caret + delta) : caret;
  Changed();
  return true;
}

namespace {

const char* BorderWord(int attribute) {
  switch (attribute) {
    case TTextControl::cellBorderLeft:
      return "clbrdrl";
    case TTextControl::cellBorderTop:
      return "clbrdrt";
    case TTextControl::cellBorderRight:
      return "clbrdrr";
    case TTextControl::cellBorderBottom:
      return "clbrdrb";
    default:
      return nullptr;
  }
}

bool IsBorderPart(const Token& tk) {
  const std::string_view w = tk.name();
  return tk.type == TokType::Word && (w.substr(0, 4) == "brdr" || w == "brsp");
}

// Token ranges [from, to) of the definitions of cell `col` (from 1) in every
// row definition between `s` and `e`; `to` is the cell's "\cellx".
// True when the tokens s..e open and close their own groups inside the
// document's group, so the span can be copied or removed without breaking the
// document's structure (a row that a table nested in a cell cuts in two, or
// one that a stray brace puts around the document's head, cannot).
template <class L>
bool EditableRow(const L& t, const std::vector<int>& lvl, int s, int e) {
  if (s < 0 || e < s || lvl[std::size_t(s)] < 1) return false;
  int d = 0;
  for (int k = s; k <= e; ++k) {
    if (t[std::size_t(k)].type == TokType::Open) ++d;
    if (t[std::size_t(k)].type == TokType::Close && --d < 0) return false;
  }
  return d == 0;
}

template <class L>
std::vector<std::pair<int, int>> CellDefs(const L& t, int s, int e, int col) {
  std::vector<std::pair<int, int>> out;
  int cell = 0, from = -1;
  for (int k = s; k <= e; ++k) {
    const Token& tk = t[std::size_t(k)];
    if (tk.isWord("trowd")) {
      cell = 0;
      from = k + 1;
    } else if (tk.isWord("cellx") && from >= 0) {
      if (++cell == col) out.emplace_back(from, k);
      from = k + 1;
    }
  }
  return out;
}

}  // namespace

int TTextControl::TableCellAttribute(int tableId, int row, int col, int attribute) {
  const TableInfo* t = FindTable(tableId);
  if (!t || row < 1 || row > int(t->rows.size())) return 0;
  const RowInfo& r = t->rows[std::size_t(row) - 1];
  const auto defs = CellDefs(FTokens, r.startTok, r.endTok, col);
  if (defs.empty()) return 0;
  const auto [from, to] = defs.front();
  if (attribute == cellBackColor) {
    for (int k = from; k < to; ++k) {
      const Token& tk = FTokens[std::size_t(k)];
      if (tk.isWord("clcbpat")) {
        const auto& colors = X().header.colors;
        if (tk.param > 0 && tk.param < int(colors.size()) && colors[std::size_t(tk.param)] >= 0)
          return rtf::RgbToColor(colors[std::size_t(tk.param)]);
      }
    }
    return 0xFFFFFF;
  }
  const char* word = BorderWord(attribute);
  if (!word) return 0;
  for (int k = from; k < to; ++k) {
    if (!FTokens[std::size_t(k)].isWord(word)) continue;
    for (int j = k + 1; j < to && (IsBorderPart(FTokens[std::size_t(j)]) || FTokens[std::size_t(j)].type == TokType::Space); ++j) {
      if (FTokens[std::size_t(j)].isWord("brdrnone")) return 0;
      if (FTokens[std::size_t(j)].isWord("brdrw")) return FTokens[std::size_t(j)].param;
    }
  }
  return 0;
}

bool TTextControl::SetTableCellAttribute(int tableId, int row, int col, int attribute, int value) {
  const TableInfo* t = FindTable(tableId);
  if (!t || row < 1 || row > int(t->rows.size())) return false;
  const char* border = BorderWord(attribute);
  if (attribute != cellBackColor && !border) return false;
  const int color = attribute == cellBackColor ? ColorIndex(value) : 0;
  t = FindTable(tableId);
  const RowInfo r = t->rows[std::size_t(row) - 1];
  const auto defs = CellDefs(FTokens, r.startTok, r.endTok, col);
  if (defs.empty()) return false;
  for (auto it = defs.rbegin(); it != defs.rend(); ++it) {
    const auto [from, to] = *it;
    if (attribute == cellBackColor) {
      bool done = false;
      for (int k = from; k < to; ++k) {
        Token& tk = FTokens[std::size_t(k)];
        if (tk.isWord("clcbpat")) {
          const bool blank = tk.raw.back() == ' ';
          tk = rtf::MakeWord("clcbpat", true, color, blank);
          done = true;
        }
      }
      if (!done) InsertTokens(to, {rtf::MakeWord("clcbpat", true, color)});
    } else {
      int cutFrom = -1, cutTo = -1;
      for (int k = from; k < to; ++k) {
        if (!FTokens[std::size_t(k)].isWord(border)) continue;
        int j = k + 1;
        while (j < to && (IsBorderPart(FTokens[std::size_t(j)]) || FTokens[std::size_t(j)].type == TokType::Space)) ++j;
        cutFrom = k;
        cutTo = j;
        break;
      }
      TokenList spec{rtf::MakeWord(border)};
      if (value > 0) {
        spec.push_back(rtf::MakeWord("brdrs"));
        spec.push_back(rtf::MakeWord("brdrw", true, value));
      } else {
        spec.push_back(rtf::MakeWord("brdrnone"));
      }
      if (cutFrom >= 0) {
        EraseTokens(cutFrom, cutTo);
        InsertTokens(cutFrom, std::move(spec));
      } else {
        InsertTokens(to, std::move(spec));
      }
    }
  }
  Changed();
  return true;
}

bool TTextControl::TableInsertLines(int where, int count) {
  int ti, ri;
  if (count < 1 || !CaretRow(ti, ri)) return false;
  Index& x = Idx();
  const RowInfo r = x.tables[std::size_t(ti)].rows[std::size_t(ri)];
  if (!EditableRow(FTokens, x.lvl, r.startTok, r.endTok)) return false;
  // Tokens that carry the row's text go; marks and formats stay.
  // 1: a text token that goes; 2: the first one of a cell, kept empty so
  // the cell's text comes back with the formats it had.
  std::vector<char> isText(std::size_t(r.endTok - r.startTok + 1), 0);
  for (const CellInfo& cell : r.cells) {
    for (int k = cell.start; k < cell.end; ++k) {
      const int tk = x.chars[std::size_t(k)].tok;
      if (tk >= r.startTok && tk <= r.endTok && !isText[std::size_t(tk - r.startTok)])
        isText[std::size_t(tk - r.startTok)] = k == cell.start ? 2 : 1;
    }
  }
  TokenList copy;
  std::vector<char> kept(isText.size(), 0);  // copied as it stands
  for (int k = r.startTok; k <= r.endTok; ++k) {
    const Token& tk = FTokens[std::size_t(k)];
    if (isText[std::size_t(k - r.startTok)] == 2) {
      copy.push_back(rtf::MakeText(std::string()));
      continue;
    }
    if (isText[std::size_t(k - r.startTok)]) continue;
    if (tk.type == TokType::Open) {
      int j = k + 1;
      if (j <= r.endTok && FTokens[std::size_t(j)].symbol() == '*') ++j;
      const std::string_view w = j <= r.endTok ? FTokens[std::size_t(j)].name() : std::string_view();
      if (w == "field" || w == "pict" || w == "shppict" || w == "nonshppict" || w == "object" || w == "shp" ||
          w == "bkmkstart" || w == "bkmkend") {
        int d = 0;
        for (j = k; j <= r.endTok; ++j) {
          if (FTokens[std::size_t(j)].type == TokType::Open) ++d;
          if (FTokens[std::size_t(j)].type == TokType::Close && --d == 0) break;
        }
        k = j;
        continue;
      }
    }
    Token c = tk;
    c.tag = 0;
    copy.push_back(std::move(c));
    kept[std::size_t(k - r.startTok)] = 1;
  }
  // A group whose first token goes with the text (or a field) must not
  // begin with a destination word in the copy: that would hide the rest of
  // the group, cell marks included. Only damaged documents do this.
  for (int k = r.startTok; k <= r.endTok; ++k) {
    if (!kept[std::size_t(k - r.startTok)] || FTokens[std::size_t(k)].type != TokType::Open) continue;
    int j = k + 1;
    while (j <= r.endTok && !Meaningful(FTokens[std::size_t(j)])) ++j;
    if (j > r.endTok || kept[std::size_t(j - r.startTok)]) continue;
    while (j <= r.endTok && !(kept[std::size_t(j - r.startTok)] && Meaningful(FTokens[std::size_t(j)]))) ++j;
    if (j <= r.endTok && BeginsDestination(FTokens[std::size_t(j)])) return false;
  }
  // A cell mark inside a group left behind (a field's result) would give a
  // row with fewer cells: such a row is not copied.
  const int cellsPerRow = int(r.cells.size());
  const rtf::WordCode mark = x.tables[std::size_t(ti)].level > 1 ? rtf::wNestCell : rtf::wCell;
  if (std::count_if(copy.begin(), copy.end(), [mark](const Token& tk) {
        return tk.type == TokType::Word && tk.code == mark;
      }) != cellsPerRow)
    return false;
  rtf::FixSeams(copy);
  TokenList all;
  for (int i = 0; i < count; ++i) all.insert(all.end(), copy.begin(), copy.end());
  if (where == 1) {
    const int tag = FTokens[std::size_t(r.startTok)].tag;
    if (ri == 0 && tag) {
      FTokens[std::size_t(r.startTok)].tag = 0;
      all.front().tag = tag;
    }
    InsertTokens(r.startTok, std::move(all));
    FSelStart += cellsPerRow * count;
  } else {
    InsertTokens(r.endTok + 1, std::move(all));
  }
  Changed();
  return true;
}

bool TTextControl::TableDeleteLines() {
  int ti, ri;
  if (!CaretRow(ti, ri)) return false;
  Index& x = Idx();
  const TableInfo& t = x.tables[std::size_t(ti)];
  const RowInfo r = t.rows[std::size_t(ri)];
  if (!EditableRow(FTokens, x.lvl, r.startTok, r.endTok)) return false;
  if (ri == 0 && t.rows.size() > 1) FTokens[std::size_t(t.rows[1].startTok)].tag = FTokens[std::size_t(r.startTok)].tag;
  const int first = r.cells.front().start;
  const int removed = r.cells.back().end + 1 - first;
  EraseTokens(r.startTok, r.endTok + 1);
  if (FSelStart >= first + removed)
    FSelStart -= removed;
  else if (FSelStart > first)
    FSelStart = first;
  FSelLength = 0;
  Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Display properties

void TTextControl::SetPage(int index, int value) {
  FPage[index] = value;
  emit displayChanged();
}

void TTextControl::SetZoomFactor(int percent) {
  FZoom = std::clamp(percent, 10, 400);
  emit displayChanged();
}

void TTextControl::SetEditMode(int mode) {
  FEditMode = mode;
  emit displayChanged();
}
