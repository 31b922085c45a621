#include "textcontrol/RtfHeader.h"


#include "platform/Cp1252.h"
#include "textcontrol/RtfCodePage.h"

namespace rtf {

namespace {

const char* const kPageWords[6] = {"paperw", "paperh", "margl", "margt", "margr", "margb"};

// Words that begin the body when they stand at the document's top level.
bool StartsBody(const Token& tk) {
  switch (tk.type) {
    case TokType::Text:
      // What an edit left of a deleted text is written as nothing: the
      // body starts where a fresh reading of the saved document sees it.
      return !tk.raw.empty();
    case TokType::Hex:
    case TokType::Uni:
      return true;
    case TokType::Symbol:
      return tk.symbol() != '*';
    case TokType::Word:
      return HasWordFlag(tk.name(), kStartsBody);
    default:
      return false;
  }
}

// Groups of a document's head, left out when its body goes elsewhere.
bool IsHeadGroup(std::string_view w) { return HasWordFlag(w, kHeadGroup); }

// Document-wide words left out of a body that goes elsewhere.
bool IsDocWord(std::string_view w) { return HasWordFlag(w, kDocWord); }

int GroupEnd(std::span<const Token> t, int open) {
  int d = 0;
  for (int k = open; k < int(t.size()); ++k) {
    if (t[std::size_t(k)].type == TokType::Open) ++d;
    if (t[std::size_t(k)].type == TokType::Close && --d == 0) return k;
  }
  return int(t.size()) - 1;
}

// The word that names the group opening at `open` ("\*" passed over).
std::string_view GroupWord(std::span<const Token> t, int open, bool& starred) {
  int k = open + 1;
  while (k < int(t.size()) && t[std::size_t(k)].type == TokType::Space) ++k;
  starred = false;
  if (k < int(t.size()) && t[std::size_t(k)].symbol() == '*') {
    starred = true;
    ++k;
  }
  while (k < int(t.size()) && t[std::size_t(k)].type == TokType::Space) ++k;
  return k < int(t.size()) ? t[std::size_t(k)].name() : std::string_view();
}

void ParseFonts(std::span<const Token> t, int open, int close, HeaderInfo& h) {
  int num = -1, charset = 0, depth = 0, skipAt = -1;
  QString name;
  for (int k = open + 1; k < close; ++k) {
    const Token& tk = t[std::size_t(k)];
    if (tk.type == TokType::Open) {
      ++depth;
      bool starred = false;
      GroupWord(t, k, starred);
      if (starred && skipAt < 0) skipAt = depth;
      continue;
    }
    if (tk.type == TokType::Close) {
      if (skipAt == depth) skipAt = -1;
      --depth;
      continue;
    }
    if (skipAt >= 0) continue;
    if (tk.isWord("f") && tk.hasParam) {
      num = tk.param;
      charset = 0;
      name.clear();
    } else if (tk.isWord("fcharset")) {
      charset = tk.param;
    } else if (tk.type == TokType::Text || tk.type == TokType::Hex) {
      const QString s = tk.type == TokType::Text ? TextChars(tk.raw, 1252)
                                                 : QString(Cp1252::decodeByte(static_cast<unsigned char>(tk.param)));
      for (QChar c : s) {
        if (c == QChar(';')) {
          if (num >= 0) h.fonts[num] = FontInfo{name.trimmed(), charset};
          name.clear();
        } else {
          name += c;
        }
      }
    }
  }
}

void ParseColors(std::span<const Token> t, int open, int close, HeaderInfo& h) {
  int r = -1, g = -1, b = -1;
  for (int k = open + 1; k < close; ++k) {
    const Token& tk = t[std::size_t(k)];
    if (tk.isWord("red")) r = tk.param;
    else if (tk.isWord("green")) g = tk.param;
    else if (tk.isWord("blue")) b = tk.param;
    else if (tk.type == TokType::Text) {
      for (char c : tk.raw) {
        if (c != ';') continue;
        if (r < 0 && g < 0 && b < 0)
          h.colors.push_back(-1);
        else
          h.colors.push_back(((r < 0 ? 0 : r & 255) << 16) | ((g < 0 ? 0 : g & 255) << 8) | (b < 0 ? 0 : b & 255));
        r = g = b = -1;
      }
    }
  }
}

}  // namespace

HeaderInfo ParseHeader(std::span<const Token> t) {
  HeaderInfo h;
  const int n = int(t.size());
  int k = 0;
  while (k < n && t[std::size_t(k)].type != TokType::Open) ++k;
  h.bodyStart = h.tablesAt = std::min(k + 1, n);
  if (k >= n) return h;
  int j = k + 1;
  // A missing table goes after the words of the document ("\rtf1\ansi\deff0"),
  // never after a word that already belongs to the body.
  while (j < n && ((t[std::size_t(j)].type == TokType::Word && !StartsBody(t[std::size_t(j)])) ||
                   t[std::size_t(j)].type == TokType::Space))
    ++j;
  h.tablesAt = j;
  bool bodyFound = false;
  for (int i = k + 1; i < n; ++i) {
    const Token& tk = t[std::size_t(i)];
    if (tk.type == TokType::Close) break;  // end of the document
    if (tk.type == TokType::Open) {
      bool starred = false;
      const std::string_view w = GroupWord(t, i, starred);
      const int e = GroupEnd(t, i);
      if (w == "fonttbl" && h.fontTblClose < 0) {
        h.fontTblClose = e;
        ParseFonts(t, i, e, h);
      } else if (w == "colortbl" && h.colorTblClose < 0) {
        h.colorTblClose = e;
        ParseColors(t, i, e, h);
      } else if (!bodyFound && !starred && !IsHeadGroup(w)) {
        bodyFound = true;
        h.bodyStart = i;
      }
      i = e;
      h.scanEnd = e;
      continue;
    }
    if (tk.type == TokType::Word) {
      const std::string_view w = tk.name();
      for (int p = 0; p < 6; ++p)
        if (w == kPageWords[p] && h.pageTok[p] < 0) {
          h.pageTok[p] = i;
          h.page[p] = tk.param;
        }
      if (!bodyFound && w == "deff") h.deff = tk.param;
      if (!bodyFound && w == "uc") h.uc = tk.param;
      if (!bodyFound && w == "ansicpg" && tk.hasParam) h.ansicpg = KnownCodePage(tk.param);
    }
    if (!bodyFound && StartsBody(tk)) {
      bodyFound = true;
      h.bodyStart = i;
    }
    if (!bodyFound) h.bodyStart = i + 1;
    // The page words are read up to the start of the body; after it only
    // font and colour tables (which belong before it) would be looked for.
    h.scanEnd = i;
    if (bodyFound && h.fontTblClose >= 0 && h.colorTblClose >= 0) break;
    if (bodyFound && i > h.bodyStart + 64) break;
  }
  return h;
}

int FontCodePage(const HeaderInfo& h, int font) {
  const auto it = h.fonts.find(font);
  const int cp = it == h.fonts.end() ? 0 : CodePageOfCharset(it->second.charset);
  return cp ? cp : h.ansicpg;
}

int InsertCodePage(const HeaderInfo& h) {
  for (const auto& [num, font] : h.fonts)
    if (const int cp = CodePageOfCharset(font.charset); cp && cp != h.ansicpg) return h.ansicpg == 1252 ? 0 : h.ansicpg;
  return h.ansicpg;
}

TokenList SkeletonTokens(const QString& text) {
  TokenList out = Tokenize(
      "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}"
      "{\\colortbl;\\red0\\green0\\blue0;}\\pard\\plain\\f0\\fs20 ");
  for (Token& tk : TextTokens(text)) out.push_back(std::move(tk));
  out.push_back(MakeWord("par"));
  out.push_back(MakeClose());
  FixSeams(out);
  return out;
}

TokenList ExtractBody(const TokenList& t, const HeaderInfo& h, const std::map<int, int>& fontMap,
                      const std::vector<int>& colorMap, bool& hasTable, int targetCodePage) {
  const bool recode = targetCodePage != h.ansicpg;
  hasTable = false;
  TokenList out;
  const int n = int(t.size());
  int k = 0;
  while (k < n && t[std::size_t(k)].type != TokType::Open) ++k;
  bool anyUni = false;
  int depth = 1;
  for (int i = k + 1; i < n; ++i) {
    const Token& tk = t[std::size_t(i)];
    if (depth == 1) {
      if (tk.type == TokType::Close) break;
      if (tk.type == TokType::Open) {
        bool starred = false;
        const std::string_view w = GroupWord(t, i, starred);
        if (IsHeadGroup(w) || (starred && i < h.bodyStart)) {
          i = GroupEnd(t, i);
          continue;
        }
      } else if (tk.type == TokType::Word && IsDocWord(tk.name())) {
        continue;
      }
    }
    if (tk.type == TokType::Open) ++depth;
    if (tk.type == TokType::Close) --depth;
    if (tk.type == TokType::Uni) anyUni = true;
    if (tk.type == TokType::Word) {
      const std::string_view w = tk.name();
      if (w == "row") hasTable = true;
      if (HasWordFlag(w, kStyleNumber)) continue;
      const bool blank = !tk.raw.empty() && tk.raw.back() == ' ';
      if (tk.hasParam && HasWordFlag(w, kFontNumber)) {
        const auto it = fontMap.find(tk.param);
        if (it != fontMap.end()) {
          out.push_back(MakeWord(w, true, it->second, blank));
          continue;
        }
      } else if (tk.hasParam && HasWordFlag(w, kColorNumber)) {
        if (tk.param >= 0 && tk.param < int(colorMap.size())) {
          out.push_back(MakeWord(w, true, colorMap[std::size_t(tk.param)], blank));
          continue;
        }
      }
    }
    if (recode && (tk.type == TokType::Text || tk.type == TokType::Hex)) {
      // Characters beyond ASCII would read differently in the other code
      // page: they go in as the other document meant them.
      const QString chars = tk.type == TokType::Text
                                ? TextChars(tk.raw, h.ansicpg)
                                : QString(DecodeByte(h.ansicpg, static_cast<unsigned char>(tk.param)));
      bool ascii = true;
      for (QChar ch : chars) ascii = ascii && ch.unicode() < 0x80;
      if (!ascii) {
        for (Token& n : TextTokens(chars, targetCodePage)) out.push_back(std::move(n));
        continue;
      }
    }
    Token c = tk;
    c.tag = 0;
    out.push_back(std::move(c));
  }
  // The last paragraph mark ends the inserted text, not a paragraph of its
  // own: the text joins the paragraph it is put into.
  for (int i = int(out.size()) - 1; i >= 0; --i) {
    const Token& tk = out[std::size_t(i)];
    const bool isChar = tk.type == TokType::Text || tk.type == TokType::Hex || tk.type == TokType::Uni ||
                        (tk.type == TokType::Symbol && tk.symbol() != '*' && tk.symbol() != '-');
    if (tk.isWord("par")) {
      out.erase(out.begin() + i);
      break;
    }
    if (isChar || tk.isWord("cell") || tk.isWord("row") || tk.isWord("tab") || tk.isWord("line")) break;
  }
  if (anyUni) out.insert(out.begin(), MakeWord("uc", true, h.uc));
  FixSeams(out);
  return out;
}

int RgbToColor(int rgb) { return ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF); }
int ColorToRgb(int color) { return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF); }

int CharsetForFont(const QString& name) {
  const QString n = name.trimmed().toLower();
  return (n == QLatin1String("symbol") || n.startsWith(QLatin1String("wingdings")) ||
          n == QLatin1String("webdings"))
             ? 2
             : 0;
}

}  // namespace rtf
