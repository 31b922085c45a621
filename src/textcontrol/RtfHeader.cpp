#include "textcontrol/RtfHeader.h"


#include "platform/Cp1252.h"
#include "platform/rtf/RtfEscapes.h"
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
  // "\ansicpg" names the code page itself; the character set word only
  // says which family the document comes from, so the code page wins over
  // it wherever the two stand.
  int charsetCp = 1252, explicitCp = 0;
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
      if (!bodyFound && w == "ansicpg" && tk.hasParam && KnownCodePage(tk.param) == tk.param) explicitCp = tk.param;
      if (!bodyFound && !tk.hasParam) {
        if (const int cp = CharsetWordCodePage(w)) charsetCp = cp;
      }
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
  h.ansicpg = explicitCp ? explicitCp : charsetCp;
  return h;
}

void ParseFontEntries(std::span<const Token> t, HeaderInfo& h) { ParseFonts(t, -1, int(t.size()), h); }

int CharsetWordCodePage(std::string_view word) {
  if (word == "ansi") return 1252;
  if (word == "mac") return 10000;
  if (word == "pc") return 437;
  if (word == "pca") return 850;
  return 0;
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

namespace {

// The one fallback character of a "\uN": where it begins in the token and
// its byte; false when the token has none, or more than one.
bool SingleFallback(const Token& tk, std::size_t& at, unsigned char& byte) {
  const std::string& r = tk.raw;
  std::size_t k = 2;
  if (k < r.size() && r[k] == '-') ++k;
  while (k < r.size() && r[k] >= '0' && r[k] <= '9') ++k;
  if (k < r.size() && r[k] == ' ') ++k;
  at = k;
  if (r.size() - k == 1 && r[k] != '\\') {
    byte = static_cast<unsigned char>(r[k]);
    return true;
  }
  if (r.size() - k == 4 && r[k] == '\\' && r[k + 1] == '\'') {
    byte = TextCharByte(r, k);
    return true;
  }
  return false;
}

// The tokens of one character beyond ASCII in a Windows-1252 document.
void Append1252(TokenList& out, std::string& run, QChar ch) {
  static const char kHex[] = "0123456789abcdef";
  char b = 0;
  if (Cp1252::encodeChar(ch, b)) {
    const unsigned char u = static_cast<unsigned char>(b);
    run += std::string("\\'") + kHex[u >> 4] + kHex[u & 15];
    return;
  }
  if (!run.empty()) out.push_back(MakeText(std::move(run)));
  run.clear();
  for (Token& t : TextTokens(QString(ch), 1252)) out.push_back(std::move(t));
}

}  // namespace

bool IsMacOrPcCodePage(int codePage) { return codePage == 10000 || codePage == 437 || codePage == 850; }

bool RecodeToWindows1252(TokenList& t) {
  const HeaderInfo h = ParseHeader(t);
  const int from = h.ansicpg;
  if (!IsMacOrPcCodePage(from)) return false;
  const int n = int(t.size());
  int k = 0;
  while (k < n && t[std::size_t(k)].type != TokType::Open) ++k;
  bool hasCpg = false;
  for (int i = k + 1; i < h.bodyStart && i < n; ++i)
    if (t[std::size_t(i)].isWord("ansicpg")) hasCpg = true;

  // The font of each open group: text in a font whose character set has
  // a code page of its own keeps its bytes; so does text in a symbol font,
  // whose bytes are glyph numbers rather than characters.
  auto recodes = [&](int font) {
    const auto it = h.fonts.find(font);
    if (it != h.fonts.end() && it->second.charset == 2) return false;
    return FontCodePage(h, font) == from;
  };
  std::vector<int> fonts{h.deff};
  TokenList out;
  out.reserve(t.size() + 8);
  int depth = 0, fontTblDepth = -1;
  for (int i = 0; i < n; ++i) {
    Token& tk = t[std::size_t(i)];
    if (tk.type == TokType::Open) {
      ++depth;
      fonts.push_back(fonts.back());
      bool starred = false;
      if (fontTblDepth < 0 && GroupWord(t, i, starred) == "fonttbl") fontTblDepth = depth;
    } else if (tk.type == TokType::Close) {
      if (depth == fontTblDepth) fontTblDepth = -1;
      --depth;
      if (fonts.size() > 1) fonts.pop_back();
    }
    const int font = fonts.back();
    if (tk.type == TokType::Word) {
      const bool blank = !tk.raw.empty() && tk.raw.back() == ' ';
      const std::string_view w = tk.name();
      if (depth == 1 && i < h.bodyStart && !tk.hasParam && CharsetWordCodePage(w)) {
        // The set becomes "\ansi", and "\ansicpg1252" follows it unless the
        // document names a code page already (rewritten below).
        if (w != "ansi" || !hasCpg) {
          out.push_back(MakeWord("ansi", false, 0, blank && hasCpg));
          if (!hasCpg) out.push_back(MakeWord("ansicpg", true, 1252, blank));
          hasCpg = true;
          continue;
        }
      } else if (depth == 1 && i < h.bodyStart && w == "ansicpg") {
        out.push_back(MakeWord("ansicpg", true, 1252, blank));
        continue;
      } else if (fontTblDepth > 0 && w == "fcharset" && CodePageOfCharset(tk.param) == from) {
        // Its text is now Windows-1252 like the rest.
        out.push_back(MakeWord("fcharset", true, 0, blank));
        continue;
      } else if (w == "f" && tk.hasParam) {
        fonts.back() = tk.param;
      } else if (w == "plain") {
        fonts.back() = h.deff;
      }
    } else if ((tk.type == TokType::Text || tk.type == TokType::Hex) && recodes(font)) {
      bool beyondAscii = tk.type == TokType::Hex ? tk.param >= 0x80 : false;
      for (std::size_t p = 0; p < tk.raw.size() && !beyondAscii; p += std::size_t(TextCharLen(tk.raw, p)))
        beyondAscii = TextCharByte(tk.raw, p) >= 0x80;
      if (beyondAscii) {
        std::string run;
        if (tk.type == TokType::Hex) {
          Append1252(out, run, DecodeByte(from, static_cast<unsigned char>(tk.param)));
        } else {
          for (std::size_t p = 0; p < tk.raw.size();) {
            const int len = TextCharLen(tk.raw, p);
            const unsigned char b = TextCharByte(tk.raw, p);
            if (b < 0x80)
              run.append(tk.raw, p, std::size_t(len));
            else
              Append1252(out, run, DecodeByte(from, b));
            p += std::size_t(len);
          }
        }
        if (!run.empty()) out.push_back(MakeText(std::move(run)));
        continue;
      }
    } else if (tk.type == TokType::Uni && tk.lack == 0 && FontCodePage(h, font) == from) {
      std::size_t at = 0;
      unsigned char fb = 0;
      const QChar ch(UnicodeUnit(tk.param));
      char b = 0;
      if (SingleFallback(tk, at, fb) && (fb >= 0x80 || fb == '?')) {
        if (ch.unicode() >= 0x80 && Cp1252::encodeChar(ch, b)) {
          // A character that Windows-1252 has needs no Unicode form.
          std::string run;
          Append1252(out, run, ch);
          out.push_back(MakeText(std::move(run)));
        } else if (fb >= 0x80) {
          // Its fallback was a byte of the old code page.
          Token c = tk;
          c.raw.resize(at);
          c.raw.push_back('?');
          out.push_back(std::move(c));
        } else {
          out.push_back(std::move(tk));
        }
        continue;
      }
    }
    out.push_back(std::move(tk));
  }
  t = std::move(out);
  return true;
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
