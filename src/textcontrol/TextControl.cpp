#include "textcontrol/TextControl.h"

#include <QFile>
#include <algorithm>
#include <map>
#include <set>

#include "platform/Cp1252.h"
#include "textcontrol/RtfHeader.h"

using rtf::Token;
using rtf::TokenList;
using rtf::TokType;

namespace {

// Characters that stand for marks in the document text.
constexpr char16_t kPara = u'\n';
constexpr char16_t kCell = u'\a';
constexpr char16_t kLine = u'\v';
constexpr char16_t kPage = u'\f';

bool IsTerminator(QChar c) { return c.unicode() == kPara || c.unicode() == kCell; }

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
  int closeTok = -1;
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
  std::vector<RowInfo> rows;
};

struct TTextControl::Index {
  QString text;
  std::vector<CharRef> chars;
  std::vector<int> lvl;  // groups around each token (a brace counts outside)
  std::vector<ParaInfo> paras;
  std::vector<FieldInfo> fields;  // every field, in document order
  std::vector<TableInfo> tables;
  std::vector<int> fieldById;  // index in `fields` of each merge field id, -1 for none
  const FieldInfo* Field(int id) const {
    return id > 0 && id < int(fieldById.size()) && fieldById[std::size_t(id)] >= 0
               ? &fields[std::size_t(fieldById[std::size_t(id)])]
               : nullptr;
  }
  rtf::HeaderInfo header;
  std::vector<int> newTables;  // tables without id yet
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

void TTextControl::Invalidate() { FIndex.reset(); }

void TTextControl::Changed() {
  Invalidate();
  emit documentChanged();
}

void TTextControl::Fail(const QString& message) {
  bool cancel = false;
  if (OnError) OnError(message, cancel);
  // The box itself belongs to the display side, which installs ErrorDisplay.
  if (!cancel && ErrorDisplay) ErrorDisplay(message);
  throw TTextControlError(message);
}

TTextControl::Index& TTextControl::Idx() {
  if (FIndex) return *FIndex;
  auto idx = std::make_unique<Index>();
  Index& x = *idx;
  const TokenList& t = FTokens;
  const int n = int(t.size());
  x.lvl.resize(std::size_t(n));
  x.chars.reserve(std::size_t(n));
  x.text.reserve(n);
  x.header = rtf::ParseHeader(t);

  enum Dest : std::uint8_t { dBody, dSkip, dInst };
  struct GS {
    Dest dest = dBody;
    bool intbl = false;
    bool list = false;
    std::uint8_t kind = 0;  // 1 field, 2 field result
    int openTok = -1;
  };
  struct FieldCtx {
    FieldInfo f;
    int lvl;
  };
  std::vector<GS> st{GS{}};
  std::vector<FieldCtx> fstack;
  bool pendingFirst = false;
  bool starred = false;
  int paraStart = 0;
  int paraFirstTok = x.header.bodyStart;
  bool rowOpen = false;
  bool tableOpen = false;
  RowInfo row{};
  int cellStart = 0;
  int lastBodyTok = x.header.bodyStart;

  bool lastCharList = false;  // list state at the last character
  auto pushChar = [&](int tok, int off, char16_t c) {
    x.chars.push_back(CharRef{tok, off});
    x.text.append(QChar(c));
    lastCharList = st.back().list;
  };
  auto endPara = [&](int tok) {
    x.paras.push_back(ParaInfo{paraStart, int(x.chars.size()) - 1, paraFirstTok, tok, st.back().list});
    paraStart = int(x.chars.size());
    paraFirstTok = tok + 1;
  };
  auto openRow = [&](int startTok) {
    rowOpen = true;
    row = RowInfo{startTok, -1, {}};
    cellStart = int(x.chars.size());
    if (!tableOpen) {
      x.tables.push_back(TableInfo{});
      tableOpen = true;
    }
  };

  int depth = 0;
  for (int i = 0; i < n; ++i) {
    const Token& tk = t[std::size_t(i)];
    if (tk.type == TokType::Open) {
      x.lvl[std::size_t(i)] = depth++;
      GS g = st.back();
      g.kind = 0;
      g.openTok = i;
      st.push_back(g);
      pendingFirst = true;
      starred = false;
      continue;
    }
    if (tk.type == TokType::Close) {
      if (depth > 0) --depth;
      x.lvl[std::size_t(i)] = depth;
      if (st.size() > 1) {
        const GS g = st.back();
        st.pop_back();
        if (g.kind == 2 && !fstack.empty()) {
          fstack.back().f.rsltClose = i;
          fstack.back().f.end = int(x.chars.size());
        } else if (g.kind == 1 && !fstack.empty()) {
          FieldInfo f = std::move(fstack.back().f);
          fstack.pop_back();
          f.closeTok = i;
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
          x.fields.push_back(std::move(f));
        }
      }
      pendingFirst = false;
      continue;
    }
    x.lvl[std::size_t(i)] = depth;
    if (tk.type == TokType::Space) continue;
    GS& g = st.back();
    if (pendingFirst) {
      if (tk.symbol() == '*') {
        starred = true;
        continue;
      }
      pendingFirst = false;
      if (tk.type == TokType::Word && st.size() > 1) {
        const rtf::WordCode w = tk.code;
        GS& parent = st[st.size() - 2];
        if (w == rtf::wPn || w == rtf::wListtext || w == rtf::wPntext) {
          if (w == rtf::wPn && parent.dest == dBody) parent.list = true;
          g.dest = dSkip;
        } else if (w == rtf::wFldinst) {
          if (g.dest != dSkip) g.dest = dInst;
        } else if (w == rtf::wField && !starred) {
          if (g.dest == dBody) {
            g.kind = 1;
            FieldCtx c;
            c.f.openTok = g.openTok;
            c.lvl = depth;
            fstack.push_back(std::move(c));
          }
        } else if (w == rtf::wFldrslt) {
          if (g.dest == dBody && !fstack.empty() && fstack.back().lvl == depth - 1) {
            g.kind = 2;
            fstack.back().f.rsltOpen = g.openTok;
            fstack.back().f.start = int(x.chars.size());
          }
        } else if (starred || w == rtf::wSkipDest) {
          g.dest = dSkip;
        }
      } else if (starred) {
        g.dest = dSkip;
      }
    }
    if (g.dest == dSkip) continue;
    if (g.dest == dInst) {
      if (fstack.empty()) continue;
      QString& inst = fstack.back().f.inst;
      if (tk.type == TokType::Text) {
        inst += Cp1252::toUnicode(QByteArray(tk.raw.data(), qsizetype(tk.raw.size())));
      } else if (tk.type == TokType::Hex) {
        inst += Cp1252::decodeByte(static_cast<unsigned char>(tk.param));
      } else if (tk.type == TokType::Uni) {
        inst += QChar(char16_t(tk.param < 0 ? tk.param + 65536 : tk.param));
      } else if (tk.type == TokType::Symbol) {
        const char16_t c = SymbolChar(tk.symbol());
        if (c && c != kPara) inst += QChar(c);
      }
      continue;
    }
    // Body.
    lastBodyTok = i;
    switch (tk.type) {
      case TokType::Text:
        for (int k = 0; k < int(tk.raw.size()); ++k)
          pushChar(i, k, Cp1252::decodeByte(static_cast<unsigned char>(tk.raw[std::size_t(k)])).unicode());
        break;
      case TokType::Hex:
        pushChar(i, 0, Cp1252::decodeByte(static_cast<unsigned char>(tk.param)).unicode());
        break;
      case TokType::Uni:
        pushChar(i, 0, char16_t(tk.param < 0 ? tk.param + 65536 : tk.param));
        break;
      case TokType::Symbol: {
        const char16_t c = SymbolChar(tk.symbol());
        if (c == kPara) {
          pushChar(i, 0, c);
          if (!g.intbl && !rowOpen) tableOpen = false;
          endPara(i);
        } else if (c) {
          pushChar(i, 0, c);
        }
        break;
      }
      case TokType::Word: {
        switch (tk.code) {
          case rtf::wPard:
            g.intbl = false;
            g.list = false;
            break;
          case rtf::wIntbl:
            g.intbl = true;
            break;
          case rtf::wItap:
            g.intbl = tk.param > 0;
            break;
          case rtf::wLs:
            g.list = tk.param > 0;
            break;
          case rtf::wTrowd:
            if (!rowOpen) openRow(i);
            break;
          case rtf::wRow:
            if (rowOpen) {
              row.endTok = i;
              x.tables.back().rows.push_back(std::move(row));
              rowOpen = false;
              // What follows the row mark belongs to what comes next.
              paraFirstTok = i + 1;
            }
            break;
          default:
            if (const char16_t c = WordChar(tk.code)) {
              if (c == kCell) {
                if (!rowOpen) {
                  // A row without definitions before its cells: its first
                  // cell began with the paragraph.
                  openRow(paraFirstTok);
                  cellStart = paraStart;
                }
                row.cells.push_back(CellInfo{cellStart, int(x.chars.size()), i});
                pushChar(i, 0, c);
                cellStart = int(x.chars.size());
                endPara(i);
              } else if (c == kPara) {
                pushChar(i, 0, c);
                if (!g.intbl && !rowOpen) tableOpen = false;
                endPara(i);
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
  if (int(x.chars.size()) > paraStart || x.paras.empty())
    x.paras.push_back(
        ParaInfo{paraStart, -1, paraFirstTok, -1, int(x.chars.size()) > paraStart ? lastCharList : st.back().list});
  (void)lastBodyTok;
  // A row whose cells were never closed by "\row" is not a row.
  for (auto it = x.tables.begin(); it != x.tables.end();) {
    if (it->rows.empty())
      it = x.tables.erase(it);
    else
      ++it;
  }

  // Rows as balanced token spans, so they can be copied and removed whole.
  for (TableInfo& tb : x.tables) {
    for (RowInfo& r : tb.rows) {
      int s = r.startTok, e = r.endTok;
      // A row that begins where the previous paragraph's group closes (its
      // definitions come after its cells) starts after that brace.
      while (s < e && (t[std::size_t(s)].type == TokType::Close || t[std::size_t(s)].type == TokType::Space)) ++s;
      int d = x.lvl[std::size_t(s)];
      for (int k = s; k <= e; ++k) d = std::min(d, x.lvl[std::size_t(k)]);
      while (x.lvl[std::size_t(s)] > d) {
        int k = s - 1;
        while (k >= 0 && !(t[std::size_t(k)].type == TokType::Open && x.lvl[std::size_t(k)] < x.lvl[std::size_t(s)])) --k;
        if (k < 0) break;
        s = k;
      }
      while (x.lvl[std::size_t(e)] > d) {
        int k = e + 1;
        while (k < n && !(t[std::size_t(k)].type == TokType::Close && x.lvl[std::size_t(k)] < x.lvl[std::size_t(e)])) ++k;
        if (k >= n) break;
        e = k;
      }
      r.startTok = s;
      r.endTok = e;
    }
  }

  // Ids: fields and tables keep theirs in the tag of their first token.
  std::sort(x.fields.begin(), x.fields.end(),
            [](const FieldInfo& a, const FieldInfo& b) { return a.openTok < b.openTok; });
  for (std::size_t k = 0; k < x.fields.size(); ++k) {
    FieldInfo& f = x.fields[k];
    if (!f.merge) continue;
    Token& open = FTokens[std::size_t(f.openTok)];
    if (open.tag == 0) open.tag = ++FFieldCounter;
    f.id = open.tag;
    if (f.id >= int(x.fieldById.size())) x.fieldById.resize(std::size_t(std::max(f.id + 1, FFieldCounter + 1)), -1);
    x.fieldById[std::size_t(f.id)] = int(k);
  }
  for (std::size_t k = 0; k < x.tables.size(); ++k) {
    Token& first = FTokens[std::size_t(x.tables[k].rows.front().startTok)];
    if (first.tag == 0) {
      first.tag = ++FTableCounter;
      x.newTables.push_back(int(k));
    }
    x.tables[k].id = first.tag;
  }
  FIndex = std::move(idx);
  ClampSelection();
  // Tell about the new tables once the index stands, so the handler may use
  // the component.
  const std::vector<int> created = std::move(FIndex->newTables);
  FIndex->newTables.clear();
  for (int k : created) {
    const int id = FIndex->tables[std::size_t(k)].id;
    int newId = id;
    if (OnTableCreated) OnTableCreated(id, newId);
    if (!FIndex) break;
    if (newId > 0 && newId != id) {
      FTokens[std::size_t(FIndex->tables[std::size_t(k)].rows.front().startTok)].tag = newId;
      FIndex->tables[std::size_t(k)].id = newId;
    }
  }
  if (!FIndex) return Idx();
  return *FIndex;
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
  FTokens = std::move(tokens);
  FFieldCurrent = 0;
  FFieldCounter = 0;
  FTableCounter = 0;
  FSelStart = 0;
  FSelLength = 0;
  FCaretWords.clear();
  FCaretPos = -1;
  Invalidate();
}

void TTextControl::ReadPageAttributes() {
  const rtf::HeaderInfo h = rtf::ParseHeader(FTokens);
  for (int k = 0; k < 6; ++k) FAttr[k] = h.page[k] > 0 ? h.page[k] : 0;
}

void TTextControl::ApplyPageAttributes() {
  rtf::HeaderInfo h = rtf::ParseHeader(FTokens);
  for (int k = 0; k < 6; ++k) {
    if (FAttr[k] <= 0) continue;
    if (h.pageTok[k] >= 0) {
      Token& old = FTokens[std::size_t(h.pageTok[k])];
      if (old.param == FAttr[k]) continue;
      const bool blank = !old.raw.empty() && old.raw.back() == ' ';
      Token w = rtf::MakeWord(kPageWords[k], true, FAttr[k], blank);
      w.tag = old.tag;
      old = std::move(w);
      if (std::size_t(h.pageTok[k]) + 1 < FTokens.size())
        rtf::FixSeam(FTokens[std::size_t(h.pageTok[k])], FTokens[std::size_t(h.pageTok[k]) + 1]);
    } else {
      InsertTokens(h.bodyStart, {rtf::MakeWord(kPageWords[k], true, FAttr[k])});
      h = rtf::ParseHeader(FTokens);
    }
    Invalidate();
  }
}

void TTextControl::Load(const QString& fileName, qint64 offset, int format, bool) {
  if (format != fmtText && format != fmtInternal && format != fmtRtf)
    Fail(QStringLiteral("Formato di documento non supportato: %1").arg(fileName));
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) Fail(QStringLiteral("Impossibile aprire il file %1").arg(fileName));
  QByteArray data;
  if (offset > 0 && !f.seek(offset)) {
    data.clear();
  } else {
    data = f.readAll();
  }
  f.close();
  TokenList tokens;
  try {
    tokens = ParseData(data, format);
  } catch (const rtf::RtfError& e) {
    Fail(QStringLiteral("Documento non valido (%1): %2").arg(QString::fromUtf8(e.what()), fileName));
  }
  SetDocument(std::move(tokens));
  ReadPageAttributes();
  Idx();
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
  const QByteArray bytes = Cp1252::fromUnicode(data);
  TokenList tokens;
  try {
    tokens = ParseData(bytes, format);
  } catch (const rtf::RtfError& e) {
    Fail(QStringLiteral("Documento non valido: %1").arg(QString::fromUtf8(e.what())));
  }
  if (!atCaret) {
    SetDocument(std::move(tokens));
    ReadPageAttributes();
    Idx();
    emit documentChanged();
    return;
  }
  // Insertion at the caret: the other document's fonts and colours join
  // this document's tables and its body comes in as one group.
  const rtf::HeaderInfo other = rtf::ParseHeader(tokens);
  std::map<int, int> fontMap;
  for (const auto& [num, font] : other.fonts) fontMap[num] = FontIndex(font.name, font.charset);
  std::vector<int> colorMap;
  for (int rgb : other.colors) colorMap.push_back(rgb < 0 ? 0 : ColorIndex(rtf::RgbToColor(rgb)));
  bool hasTable = false;
  TokenList body = rtf::ExtractBody(tokens, other, fontMap, colorMap, hasTable);
  if (body.empty()) return;
  if (SelLength() > 0) {
    DeleteChars(FSelStart, FSelLength);
    FSelLength = 0;
  }
  Index& x = Idx();
  const int before = int(x.chars.size());
  const int pos = std::clamp(FSelStart, 0, before);
  TokenList group;
  group.reserve(body.size() + 3);
  group.push_back(rtf::MakeOpen());
  if (hasTable && pos > 0 && !IsTerminator(x.text[pos - 1])) group.push_back(rtf::MakeWord("par", false, 0, true));
  for (Token& tk : body) group.push_back(std::move(tk));
  group.push_back(rtf::MakeClose());
  const int at = TokenBeforeChar(pos);
  InsertTokens(at, std::move(group));
  const int after = int(Idx().chars.size());
  FSelStart = pos + (after - before);
  emit documentChanged();
}

QByteArray TTextControl::SaveToBytes(int format) {
  if (format == fmtInternal || format == fmtRtf) {
    ApplyPageAttributes();
    return rtf::Serialize(FTokens);
  }
  if (format == fmtText) {
    QString s = Idx().text;
    if (!s.isEmpty() && s.back().unicode() == kPara) s.chop(1);
    return Cp1252::fromUnicode(MarksToText(s));
  }
  Fail(QStringLiteral("Formato di documento non supportato."));
}

QString TTextControl::SaveToMemoryBuffer(int format) { return Cp1252::toUnicode(SaveToBytes(format)); }

int TTextControl::LoadSaveAttribute(int index) const { return index >= 0 && index < 6 ? FAttr[index] : 0; }

void TTextControl::SetLoadSaveAttribute(int index, int value) {
  if (index >= 0 && index < 6) FAttr[index] = value;
}

// ---------------------------------------------------------------------------
// Editing primitives

int TTextControl::TokenBeforeChar(int pos) {
  Index& x = Idx();
  const int n = int(x.chars.size());
  if (pos < n) {
    const CharRef c = x.chars[std::size_t(pos)];
    Token& tk = FTokens[std::size_t(c.tok)];
    if (tk.type == TokType::Text && c.off > 0) {
      Token rest = rtf::MakeText(tk.raw.substr(std::size_t(c.off)));
      tk.raw.resize(std::size_t(c.off));
      FTokens.insert(FTokens.begin() + c.tok + 1, std::move(rest));
      Invalidate();
      return c.tok + 1;
    }
    return c.tok;
  }
  if (n > 0) return TokenAfterChar(n - 1);
  // An empty document: before the closing brace of the document.
  for (int k = int(FTokens.size()) - 1; k >= 0; --k)
    if (FTokens[std::size_t(k)].type == TokType::Close && x.lvl[std::size_t(k)] == 0) return k;
  return int(FTokens.size());
}

int TTextControl::TokenAfterChar(int pos) {
  Index& x = Idx();
  const CharRef c = x.chars[std::size_t(pos)];
  Token& tk = FTokens[std::size_t(c.tok)];
  if (tk.type == TokType::Text && c.off + 1 < int(tk.raw.size())) {
    Token rest = rtf::MakeText(tk.raw.substr(std::size_t(c.off) + 1));
    tk.raw.resize(std::size_t(c.off) + 1);
    FTokens.insert(FTokens.begin() + c.tok + 1, std::move(rest));
    Invalidate();
  }
  return c.tok + 1;
}

namespace {
// Seams are checked between tokens that write bytes; an empty text token (a
// slot kept for the text of an empty cell) writes none.
void FixAround(TokenList& t, int a, int b) {
  while (a >= 0 && t[std::size_t(a)].raw.empty()) --a;
  while (b < int(t.size()) && t[std::size_t(b)].raw.empty()) ++b;
  if (a >= 0 && b < int(t.size())) rtf::FixSeam(t[std::size_t(a)], t[std::size_t(b)]);
}
}  // namespace

void TTextControl::InsertTokens(int at, TokenList tokens) {
  if (tokens.empty()) return;
  at = std::clamp(at, 0, int(FTokens.size()));
  const int count = int(tokens.size());
  FTokens.insert(FTokens.begin() + at, std::make_move_iterator(tokens.begin()),
                 std::make_move_iterator(tokens.end()));
  FixAround(FTokens, at - 1, at);
  FixAround(FTokens, at + count - 1, at + count);
  Invalidate();
}

void TTextControl::EraseTokens(int from, int to) {
  from = std::clamp(from, 0, int(FTokens.size()));
  to = std::clamp(to, from, int(FTokens.size()));
  FTokens.erase(FTokens.begin() + from, FTokens.begin() + to);
  FixAround(FTokens, from - 1, from);
  Invalidate();
}

TokenList TTextControl::NewText(const QString& text, int pos) {
  TokenList out = rtf::TextTokens(text);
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
  Index& x = Idx();
  pos = std::clamp(pos, 0, int(x.chars.size()));
  const bool after = keepPrevFormat && pos > 0 && !IsTerminator(x.text[pos - 1]);
  const int at = after ? TokenAfterChar(pos - 1) : TokenBeforeChar(pos);
  InsertTokens(at, NewText(text, pos));
}

void TTextControl::DeleteChars(int pos, int len) {
  Index& x = Idx();
  const int n = int(x.chars.size());
  pos = std::clamp(pos, 0, n);
  len = std::clamp(len, 0, n - pos);
  if (len == 0) return;
  std::vector<CharRef> refs;
  refs.reserve(std::size_t(len));
  for (int k = pos; k < pos + len; ++k)
    if (x.text[k].unicode() != kCell) refs.push_back(x.chars[std::size_t(k)]);  // cells stay
  EraseChars(refs);
  if (FSelStart >= pos + len)
    FSelStart -= len;
  else if (FSelStart > pos)
    FSelStart = pos;
}

void TTextControl::EraseChars(const std::vector<CharRef>& refs) {
  std::vector<char> drop(FTokens.size(), 0);
  for (auto it = refs.rbegin(); it != refs.rend(); ++it) {
    Token& tk = FTokens[std::size_t(it->tok)];
    if (tk.type == TokType::Text) {
      tk.raw.erase(std::size_t(it->off), 1);
      if (tk.raw.empty()) drop[std::size_t(it->tok)] = 1;
    } else {
      drop[std::size_t(it->tok)] = 1;
    }
  }
  TokenList kept;
  kept.reserve(FTokens.size());
  for (std::size_t k = 0; k < FTokens.size(); ++k)
    if (!drop[k]) kept.push_back(std::move(FTokens[k]));
  FTokens = std::move(kept);
  rtf::FixSeams(FTokens);
  Invalidate();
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
  Index& x = Idx();
  const int n = int(x.chars.size());
  len = std::clamp(len, 0, n - pos);
  std::vector<CharRef> refs;
  for (int k = pos; k < pos + len; ++k)
    if (x.text[k].unicode() != kCell) refs.push_back(x.chars[std::size_t(k)]);
  TokenList tokens = NewText(text, pos);
  const int count = int(tokens.size());
  InsertTokens(at, std::move(tokens));
  for (CharRef& r : refs)
    if (r.tok >= at) r.tok += count;
  EraseChars(refs);
  const int added = rtf::TextCharCount(text);
  if (caret >= pos + len)
    FSelStart = caret + added - len;
  else
    FSelStart = std::min(caret, pos);
}

void TTextControl::FormatRange(int pos, int len, const TokenList& words) {
  Index& x0 = Idx();
  const int n = int(x0.chars.size());
  pos = std::clamp(pos, 0, n);
  len = std::clamp(len, 0, n - pos);
  if (len == 0 || words.empty()) return;
  if (pos + len < n) TokenBeforeChar(pos + len);
  TokenBeforeChar(pos);
  Index& x = Idx();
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
  Invalidate();
}

int TTextControl::FontIndex(const QString& name, int charset) {
  rtf::HeaderInfo h = rtf::ParseHeader(FTokens);
  for (const auto& [num, font] : h.fonts)
    if (font.name.compare(name, Qt::CaseInsensitive) == 0) return num;
  int num = h.deff + 1;
  for (const auto& [k, font] : h.fonts) num = std::max(num, k + 1);
  TokenList entry{rtf::MakeOpen(), rtf::MakeWord("f", true, num), rtf::MakeWord("fnil"),
                  rtf::MakeWord("fcharset", true, charset, true)};
  for (Token& tk : rtf::TextTokens(name + QChar(';'))) entry.push_back(std::move(tk));
  entry.push_back(rtf::MakeClose());
  if (h.fontTblClose >= 0) {
    InsertTokens(h.fontTblClose, std::move(entry));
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
  rtf::HeaderInfo h = rtf::ParseHeader(FTokens);
  for (std::size_t k = 0; k < h.colors.size(); ++k)
    if (h.colors[k] == rgb) return int(k);
  TokenList entry{rtf::MakeWord("red", true, (rgb >> 16) & 255), rtf::MakeWord("green", true, (rgb >> 8) & 255),
                  rtf::MakeWord("blue", true, rgb & 255), rtf::MakeText(";")};
  if (h.colorTblClose >= 0) {
    InsertTokens(h.colorTblClose, std::move(entry));
    return int(h.colors.size());
  }
  TokenList tbl{rtf::MakeOpen(), rtf::MakeWord("colortbl"), rtf::MakeText(";")};
  for (Token& tk : entry) tbl.push_back(std::move(tk));
  tbl.push_back(rtf::MakeClose());
  InsertTokens(h.fontTblClose >= 0 ? h.fontTblClose + 1 : h.tablesAt, std::move(tbl));
  return 1;
}

TTextControl::CharFormat TTextControl::FormatAt(int pos) {
  Index& x = Idx();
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

const TTextControl::FieldInfo* TTextControl::CurrentField() { return Idx().Field(FFieldCurrent); }

int TTextControl::FieldNext(int fieldId, int) {
  const Index& x = Idx();
  std::size_t k = 0;
  if (fieldId != 0) {
    const FieldInfo* f = x.Field(fieldId);
    if (!f) return 0;
    k = std::size_t(f - x.fields.data()) + 1;
  }
  for (; k < x.fields.size(); ++k)
    if (x.fields[k].merge) return x.fields[k].id;
  return 0;
}

QString TTextControl::FieldData(int fieldId) {
  const FieldInfo* f = Idx().Field(fieldId);
  return f ? f->name : QString();
}

QString TTextControl::FieldText() {
  const FieldInfo* f = CurrentField();
  if (!f) return QString();
  return MarksToText(Idx().text.mid(f->start, f->end - f->start));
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

int TTextControl::TextLength() { return int(Idx().chars.size()); }

QString TTextControl::Text() { return MarksToText(Idx().text); }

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
  const int n = int(FIndex->chars.size());
  FSelStart = std::clamp(FSelStart, 0, n);
  FSelLength = std::clamp(FSelLength, 0, n - FSelStart);
}

QString TTextControl::SelText() { return MarksToText(Idx().text.mid(FSelStart, FSelLength)); }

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
  const rtf::HeaderInfo& h = Idx().header;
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
  const auto& fonts = Idx().header.fonts;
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
    if (it->id == tableId) return &*it;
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
  for (std::size_t t = 0; t < x.tables.size(); ++t) {
    const auto& rows = x.tables[t].rows;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const auto& cells = rows[r].cells;
      if (cells.empty()) continue;
      if (FSelStart >= cells.front().start && FSelStart <= cells.back().end) {
        table = int(t);
        row = int(r);
        return true;
      }
    }
  }
  return false;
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
bool EditableRow(const TokenList& t, const std::vector<int>& lvl, int s, int e) {
  if (s < 0 || e < s || lvl[std::size_t(s)] < 1) return false;
  int d = 0;
  for (int k = s; k <= e; ++k) {
    if (t[std::size_t(k)].type == TokType::Open) ++d;
    if (t[std::size_t(k)].type == TokType::Close && --d < 0) return false;
  }
  return d == 0;
}

std::vector<std::pair<int, int>> CellDefs(const TokenList& t, int s, int e, int col) {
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
        const auto& colors = Idx().header.colors;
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
  }
  // A cell mark inside a group left behind (a field's result) would give a
  // row with fewer cells: such a row is not copied.
  const int cellsPerRow = int(r.cells.size());
  if (std::count_if(copy.begin(), copy.end(), [](const Token& tk) {
        return tk.type == TokType::Word && (tk.code == rtf::wCell || tk.code == rtf::wNestCell);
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
