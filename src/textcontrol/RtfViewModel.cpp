#include "textcontrol/RtfViewModel.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include "platform/Cp1252.h"
#include "platform/DelphiFormat.h"
#include "platform/rtf/RtfEscapes.h"
#include "textcontrol/RtfCodePage.h"
#include "textcontrol/RtfHeader.h"

namespace rtf {

namespace {

constexpr double kTwipsPerPixel = 15.0;  // 1440 twips per inch, 96 pixels per inch
constexpr int kMaxColumns = 63;           // the most cells a row can define in RTF

struct CharState {
  bool operator==(const CharState&) const = default;
  int font = -1;
  int size = 24;  // half points
  bool bold = false, italic = false, underline = false, strike = false;
  int color = 0;
  int back = 0;
};

struct ParaState {
  Qt::Alignment align = Qt::AlignLeft;
  int li = 0, ri = 0, fi = 0, sb = 0, sa = 0;
  bool intbl = false;
  bool list = false;
};

struct PictState {
  QByteArray hex;
  QByteArray bin;
  enum Kind { None, Png, Jpeg, Meta } kind = None;
  // What "\picw" and "\pich" count: pixels for bitmaps, hundredths of a
  // millimetre for Windows metafiles, twips for the enhanced metafiles the
  // template engine places (which give no goal size).
  enum Unit { Pixels, Himetric, Twips } unit = Pixels;
  int w = 0, h = 0, goalW = 0, goalH = 0, scaleX = 100, scaleY = 100;
};

// The side of a picture in pixels at 96 dots per inch, before its scale: the
// goal size when the writer gave one, else its own size in the unit of its
// kind, else the pixels its data holds (0: unknown).
double NaturalSide(int goal, int ext, PictState::Unit unit, int decoded) {
  if (goal > 0) return goal / kTwipsPerPixel;
  if (ext > 0) {
    switch (unit) {
      case PictState::Twips: return ext / kTwipsPerPixel;
      case PictState::Himetric: return ext * 96.0 / 2540.0;
      case PictState::Pixels: return double(ext);
    }
  }
  return decoded > 0 ? double(decoded) : 0.0;
}

struct State {
  CharState ch;
  ParaState pa;
  enum Dest { Body, Skip, Pict } dest = Body;
  int pict = -1;  // index of the picture being read
};

// Reads the document and puts what it shows into a QTextDocument. A table
// is made with all its rows at once: Qt rebuilds a table's cell grid at
// every row appended to it, so tables are first counted by a reading that
// builds nothing (`counting`), with the same decisions and the same budget
// as the reading that builds.
class Builder {
 public:
  Builder(const TokenList& t, QTextDocument& doc, int zoom, const ViewLimits& limits, bool counting,
          std::vector<int> tableRows = {})
      : t_(t),
        doc_(doc),
        cur_(&doc),
        zoom_(zoom / 100.0),
        limits_(limits),
        header_(ParseHeader(t)),
        counting_(counting),
        tableRows_(std::move(tableRows)) {}

  // Rows of each table, in the order they began (after a counting run).
  std::vector<int> TableRows() && { return std::move(tableRows_); }

  void Run() {
    std::vector<State> st{State{}};
    st.back().ch.font = header_.deff;
    bool pendingFirst = false, starred = false;
    for (std::size_t i = 0; i < t_.size(); ++i) {
      const Token& tk = t_[i];
      if (tk.type == TokType::Open) {
        st.push_back(st.back());
        // Groups inside a picture (its properties, its id) are not its data.
        if (st[st.size() - 2].dest == State::Pict) st.back().dest = State::Skip;
        pendingFirst = true;
        starred = false;
        continue;
      }
      if (tk.type == TokType::Close) {
        if (st.size() > 1) {
          const State closed = st.back();
          st.pop_back();
          if (closed.dest == State::Pict && closed.pict >= 0 && (st.back().dest != State::Pict))
            EmitPicture(closed);
        }
        if (full_) break;
        pendingFirst = false;
        continue;
      }
      if (tk.type == TokType::Space) continue;
      State& s = st.back();
      if (pendingFirst) {
        if (tk.symbol() == '*') {
          starred = true;
          continue;
        }
        pendingFirst = false;
        const std::string_view w = tk.name();
        if (s.dest == State::Body) {
          if (w == "pict") {
            s.dest = State::Pict;
            pictures_.push_back(PictState{});
            s.pict = int(pictures_.size()) - 1;
          } else if (w == "shppict" || w == "fldrslt" || w == "field") {
            // shown
          } else if (w == "pn") {
            // Bullets in the older form, as the control writes them for a
            // list: the paragraphs of the enclosing group are list items.
            st[st.size() - 2].pa.list = true;
            s.dest = State::Skip;
          } else if (starred || IsHidden(w)) {
            s.dest = State::Skip;
          }
        }
      }
      if (s.dest == State::Skip) continue;
      if (s.dest == State::Pict) {
        ReadPicture(s, tk);
        continue;
      }
      Body(s, tk);
      if (full_) break;
    }
    FinishTable();
    Flush();
    if (full_ && !counting_) {
      // What is shown stays within a fixed budget, whatever the document.
      cur_.movePosition(QTextCursor::End);
      cur_.insertBlock();
      QTextCharFormat f;
      f.setFontItalic(true);
      cur_.insertText(QStringLiteral("[Anteprima interrotta: il documento \u00e8 troppo grande per essere mostrato per intero.]"), f);
    }
  }

 private:
  static bool IsHidden(std::string_view w) { return HasWordFlag(w, kHidden); }

  QTextCharFormat CharFormat(const CharState& c) const {
    QTextCharFormat f;
    const auto it = header_.fonts.find(c.font);
    if (it != header_.fonts.end() && !it->second.name.isEmpty()) f.setFontFamilies({it->second.name});
    f.setFontPointSize(std::max(1.0, c.size / 2.0 * zoom_));
    if (it != header_.fonts.end() && it->second.charset == 2) f.setFontFamilies({});
    f.setFontWeight(c.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(c.italic);
    f.setFontUnderline(c.underline);
    f.setFontStrikeOut(c.strike);
    if (c.color > 0 && c.color < int(header_.colors.size()) && header_.colors[std::size_t(c.color)] >= 0)
      f.setForeground(QColor(QRgb(header_.colors[std::size_t(c.color)])));
    if (c.back > 0 && c.back < int(header_.colors.size()) && header_.colors[std::size_t(c.back)] >= 0)
      f.setBackground(QColor(QRgb(header_.colors[std::size_t(c.back)])));
    return f;
  }

  QTextBlockFormat BlockFormat(const ParaState& p) const {
    QTextBlockFormat f;
    f.setAlignment(p.align);
    f.setLeftMargin(std::max(0.0, p.li / kTwipsPerPixel * zoom_));
    f.setRightMargin(std::max(0.0, p.ri / kTwipsPerPixel * zoom_));
    f.setTextIndent(p.fi / kTwipsPerPixel * zoom_);
    f.setTopMargin(p.sb / kTwipsPerPixel * zoom_);
    f.setBottomMargin(p.sa / kTwipsPerPixel * zoom_);
    return f;
  }

  void Text(const State& s, const QString& text) {
    if (s.pa.intbl)
      EnsureRow();
    else if (inTable_)
      FinishTable();
    if (gap_ != Gap::None && !text.isEmpty()) {
      const Gap gap = gap_;
      gap_ = Gap::None;
      if (gap == Gap::Line)
        EndParagraph(s);
      else
        Text(s, QStringLiteral(" "));
    }
    if (counting_) {
      Take(text.size());
      return;
    }
    if (blockFresh_) {
      cur_.setBlockFormat(BlockFormat(s.pa));
      blockFresh_ = false;
      if (s.pa.list && !cur_.currentList()) {
        if (lastList_ && lastListBlock_ == cur_.block().blockNumber() - 1) {
          lastList_->add(cur_.block());
        } else {
          QTextListFormat lf;
          lf.setStyle(QTextListFormat::ListDisc);
          lastList_ = cur_.createList(lf);
        }
      }
    }
    if (text.isEmpty()) return;
    // Characters of the same format are put in together.
    if (!pending_.isEmpty() && !(pendingCh_ == s.ch)) Flush();
    if (pending_.isEmpty()) pendingCh_ = s.ch;
    pending_ += text.left(qsizetype(Take(text.size())));
  }

  // How many of `count` characters the budget still lets in.
  qint64 Take(qint64 count) {
    qint64 room = std::max<qint64>(0, limits_.maxChars - shown_);
    // A larger zoom makes each line of a cell taller: fewer characters fit.
    if (inTable_)
      room = std::min(room, std::max<qint64>(0, qint64(limits_.maxCellChars / std::max(1.0, zoom_)) - cellChars_));
    if (count > room) {
      count = room;
      full_ = true;
    }
    shown_ += count;
    if (inTable_) cellChars_ += count;
    return count;
  }

  void Flush() {
    if (pending_.isEmpty() || counting_) return;
    cur_.insertText(SymbolText(pendingCh_, pending_), CharFormat(pendingCh_));
    pending_.clear();
  }

  // Picture fonts are seldom installed: the characters a merged document
  // uses from them are shown as the Unicode signs they stand for.
  QString SymbolText(const CharState& c, const QString& text) const {
    const auto it = header_.fonts.find(c.font);
    if (it == header_.fonts.end()) return text;
    const QString name = it->second.name.toLower();
    const bool wingdings = name == QLatin1String("wingdings");
    const bool symbol = name == QLatin1String("symbol");
    if (!wingdings && !symbol) return text;
    QString out = text;
    for (QChar& ch : out) {
      const char16_t u = ch.unicode() >= 0xF000 && ch.unicode() <= 0xF0FF ? ch.unicode() - 0xF000 : ch.unicode();
      if (wingdings) {
        if (u == 0xA8) ch = QChar(0x2610);       // empty box
        else if (u == 0xFE) ch = QChar(0x2611);  // box with a tick
        else if (u == 0xFD) ch = QChar(0x2612);  // box with a cross
        else if (u == 0xFC) ch = QChar(0x2714);  // tick
        else if (u == 0xFB) ch = QChar(0x2718);  // cross
        else if (u == 0x9F) ch = QChar(0x2022);  // bullet
      } else if (u == 0xB7) {
        ch = QChar(0x2022);
      }
    }
    return out;
  }

  void EndParagraph(const State& s) {
    Text(s, QString());
    Flush();
    if (++blocks_ > limits_.maxBlocks) full_ = true;
    if (counting_) return;
    if (cur_.currentList()) lastListBlock_ = cur_.block().blockNumber();
    cur_.insertBlock(BlockFormat(s.pa), CharFormat(s.ch));
    blockFresh_ = true;
  }

  // The cursor in the cell that the next text belongs to; the table and the
  // row are made when their first content comes. The table's cells count
  // against the budget as they are made, whatever they hold.
  void EnsureRow() {
    if (!inTable_ || rowDone_ || cellDirty_) Flush();
    if (!inTable_) {
      inTable_ = true;
      cols_ = std::max(1, int(cellX_.size()));
      row_ = col_ = 0;
      rowDone_ = false;
      cellDirty_ = true;
      Grid(cols_);
      if (counting_) {
        tableRows_.push_back(1);
      } else {
        QTextTableFormat tf;
        tf.setBorder(1);
        tf.setCellPadding(2);
        tf.setCellSpacing(0);
        tf.setBorderCollapse(true);
        QList<QTextLength> widths;
        int prev = 0;
        for (int x : cellX_) {
          widths.append(QTextLength(QTextLength::FixedLength, std::max(4.0, (x - prev) / kTwipsPerPixel * zoom_)));
          prev = x;
        }
        if (!widths.isEmpty()) tf.setColumnWidthConstraints(widths);
        if (!blockFresh_) {
          cur_.insertBlock();
          blockFresh_ = true;
        }
        const int rows = nextTable_ < tableRows_.size() ? std::max(1, tableRows_[nextTable_]) : 1;
        ++nextTable_;
        table_ = cur_.insertTable(rows, cols_, tf);
        ShadeRow();
      }
    } else if (rowDone_) {
      if (++cells_ > limits_.maxBlocks) full_ = true;
      ++row_;
      col_ = 0;
      rowDone_ = false;
      cellDirty_ = true;
      Grid(cols_);
      const int want = std::min(int(cellX_.size()), kMaxColumns);
      if (counting_) {
        ++tableRows_.back();
        if (want > cols_) AddColumns(want - cols_);
      } else {
        // The rows were counted before: appending one is only a fallback.
        if (row_ >= table_->rows()) table_->appendRows(1);
        if (want > cols_) AddColumns(want - cols_);
        ShadeRow();
      }
    }
    if (cellDirty_) {
      // Cells beyond the bound share the last column, their texts one
      // after the other, a blank between them, and a new line after each
      // row's worth of them: Qt lays out many short paragraphs faster than
      // one long one, whose cost grows faster than its length.
      const bool shared = col_ > kMaxColumns - 1;
      if (!shared) {
        sharedCells_ = 0;
        cellChars_ = 0;
        gap_ = Gap::None;
      } else if (++sharedCells_ % kMaxColumns == 0)
        gap_ = Gap::Line;
      else
        gap_ = std::max(gap_, Gap::Blank);
      col_ = std::min(col_, kMaxColumns - 1);
      if (col_ >= cols_) AddColumns(col_ + 1 - cols_);
      if (!counting_) cur_ = table_->cellAt(row_, col_).lastCursorPosition();
      cellDirty_ = false;
      blockFresh_ = !shared;
    }
  }

  // Cells made for the table, counted against the budget.
  void Grid(qint64 cells) {
    grid_ += cells;
    if (grid_ > limits_.maxBlocks) full_ = true;
  }

  void AddColumns(int count) {
    cols_ += count;
    Grid(qint64(count) * (row_ + 1));
    if (!counting_) table_->appendColumns(count);
  }

  void ShadeRow() {
    for (int c = 0; c < cols_ && c < int(cellShade_.size()); ++c) {
      const int idx = cellShade_[std::size_t(c)];
      if (idx > 0 && idx < int(header_.colors.size()) && header_.colors[std::size_t(idx)] >= 0) {
        QTextTableCellFormat f;
        f.setBackground(QColor(QRgb(header_.colors[std::size_t(idx)])));
        table_->cellAt(row_, c).setFormat(f);
      }
    }
  }

  void FinishTable() {
    if (!inTable_) return;
    inTable_ = false;
    gap_ = Gap::None;
    blockFresh_ = true;
    if (counting_) return;
    Flush();
    // Rows counted but never reached (the budget stopped the reading) go.
    if (table_->rows() > row_ + 1) table_->removeRows(row_ + 1, table_->rows() - row_ - 1);
    cur_ = table_->lastCursorPosition();
    cur_.movePosition(QTextCursor::NextBlock);
    table_ = nullptr;
  }

  void Body(State& s, const Token& tk) {
    switch (tk.type) {
      case TokType::Text: {
        Text(s, TextChars(tk.raw, CodePage(s.ch.font)));
        return;
      }
      case TokType::Hex:
        Text(s, QString(DecodeByte(CodePage(s.ch.font), static_cast<unsigned char>(tk.param))));
        return;
      case TokType::Uni:
        Text(s, QString(QChar(UnicodeUnit(tk.param))));
        return;
      case TokType::Symbol: {
        const char c = tk.symbol();
        if (c == '~') Text(s, QString(QChar(0xA0)));
        else if (c == '_') Text(s, QString(QChar(0x2011)));
        else if (c == '{' || c == '}' || c == '\\') Text(s, QString(QChar(c)));
        else if (c == '\r' || c == '\n') EndParagraph(s);
        return;
      }
      case TokType::Word:
        Word(s, tk);
        return;
      default:
        return;
    }
  }

  void Word(State& s, const Token& tk) {
    const std::string_view w = tk.name();
    const int p = tk.param;
    const bool on = !tk.hasParam || p != 0;
    if (w == "plain") {
      s.ch = CharState{};
      s.ch.font = header_.deff;
    } else if (w == "f") s.ch.font = p;
    else if (w == "fs") s.ch.size = std::clamp(p, 2, 3000);
    else if (w == "b") s.ch.bold = on;
    else if (w == "i") s.ch.italic = on;
    else if (w == "ul") s.ch.underline = on;
    else if (w == "ulnone") s.ch.underline = false;
    else if (w == "strike") s.ch.strike = on;
    else if (w == "cf") s.ch.color = p;
    else if (w == "cb" || w == "highlight" || w == "chcbpat") s.ch.back = p;
    else if (w == "pard") s.pa = ParaState{};
    else if (w == "ql") s.pa.align = Qt::AlignLeft;
    else if (w == "qc") s.pa.align = Qt::AlignHCenter;
    else if (w == "qr") s.pa.align = Qt::AlignRight;
    else if (w == "qj") s.pa.align = Qt::AlignJustify;
    else if (w == "li") s.pa.li = p;
    else if (w == "ri") s.pa.ri = p;
    else if (w == "fi") s.pa.fi = p;
    else if (w == "sb") s.pa.sb = p;
    else if (w == "sa") s.pa.sa = p;
    else if (w == "intbl") s.pa.intbl = true;
    else if (w == "itap") s.pa.intbl = p > 0;
    else if (w == "ls") s.pa.list = p > 0;
    else if (w == "trowd") {
      // Word repeats a row's definitions before its end: only the first
      // ones of a row count.
      collectingDefs_ = !inTable_ || rowDone_;
      if (collectingDefs_) {
        cellX_.clear();
        cellShade_.clear();
        pendingShade_ = 0;
      }
    } else if (w == "clcbpat") {
      if (collectingDefs_) pendingShade_ = p;
    } else if (w == "cellx") {
      if (collectingDefs_ && int(cellX_.size()) < kMaxColumns) {
        cellX_.push_back(p);
        cellShade_.push_back(pendingShade_);
        pendingShade_ = 0;
      }
    } else if (w == "cell" || w == "nestcell") {
      State inCell = s;
      inCell.pa.intbl = true;
      Text(inCell, QString());
      Flush();
      if (++cells_ > limits_.maxBlocks) full_ = true;
      ++col_;
      cellDirty_ = true;
    } else if (w == "row") {
      if (inTable_) rowDone_ = true;
      collectingDefs_ = false;
    } else if (w == "par" || w == "sect") {
      EndParagraph(s);
    } else if (w == "page") {
      if (inTable_) FinishTable();
      Flush();
      if (counting_) return;
      QTextBlockFormat bf = BlockFormat(s.pa);
      bf.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
      cur_.insertBlock(bf, CharFormat(s.ch));
      blockFresh_ = false;
    } else if (w == "tab") Text(s, QStringLiteral("\t"));
    else if (w == "line") Text(s, QString(QChar(0x2028)));
    else if (w == "emdash") Text(s, QString(QChar(0x2014)));
    else if (w == "endash") Text(s, QString(QChar(0x2013)));
    else if (w == "bullet") Text(s, QString(QChar(0x2022)));
    else if (w == "lquote") Text(s, QString(QChar(0x2018)));
    else if (w == "rquote") Text(s, QString(QChar(0x2019)));
    else if (w == "ldblquote") Text(s, QString(QChar(0x201C)));
    else if (w == "rdblquote") Text(s, QString(QChar(0x201D)));
  }

  void ReadPicture(State& s, const Token& tk) {
    PictState& p = pictures_[std::size_t(s.pict)];
    const std::string_view w = tk.name();
    if (tk.type == TokType::Word) {
      if (w == "pngblip") {
        p.kind = PictState::Png;
        p.unit = PictState::Pixels;
      } else if (w == "jpegblip") {
        p.kind = PictState::Jpeg;
        p.unit = PictState::Pixels;
      } else if (w == "wmetafile") {
        p.kind = PictState::Meta;
        p.unit = PictState::Himetric;
      } else if (w == "emfblip") {
        p.kind = PictState::Meta;
        p.unit = PictState::Twips;
      } else if (w == "macpict" || w == "dibitmap" || w == "wbitmap") {
        p.kind = PictState::Meta;
        p.unit = PictState::Pixels;
      }
      else if (w == "picw") p.w = tk.param;
      else if (w == "pich") p.h = tk.param;
      else if (w == "picwgoal") p.goalW = tk.param;
      else if (w == "pichgoal") p.goalH = tk.param;
      else if (w == "picscalex") p.scaleX = tk.param;
      else if (w == "picscaley") p.scaleY = tk.param;
    } else if (p.kind == PictState::Meta || p.kind == PictState::None || counting_) {
      // Data that will not be decoded is not kept.
    } else if (tk.type == TokType::Text) {
      if (p.hex.size() + qsizetype(tk.raw.size()) <= limits_.maxPictureBytes * 2)
        p.hex.append(tk.raw.data(), qsizetype(tk.raw.size()));
    } else if (tk.type == TokType::Bin) {
      const std::size_t start = tk.raw.size() - std::size_t(tk.param);
      if (tk.param <= limits_.maxPictureBytes) p.bin = QByteArray(tk.raw.data() + start, tk.param);
    }
  }

  void EmitPicture(const State& s) {
    PictState& p = pictures_[std::size_t(s.pict)];
    if (p.kind == PictState::None) return;
    if (counting_) {
      Text(s, QString());
      if (++blocks_ > limits_.maxBlocks) full_ = true;
      return;
    }
    Flush();
    QImage img;
    QByteArray data;
    QBuffer buf(&data);
    QImageReader reader;
    QSize size;  // of the data, for pictures that are decoded
    if (p.kind == PictState::Png || p.kind == PictState::Jpeg) {
      data = p.bin.isEmpty() ? QByteArray::fromHex(p.hex) : p.bin;
      p.hex.clear();
      p.bin.clear();
      reader.setDevice(&buf);
      reader.setFormat(p.kind == PictState::Png ? "png" : "jpeg");
      size = reader.size();
    }
    // Sizes in floating point: a document may declare any number.
    double wPx = NaturalSide(p.goalW, p.w, p.unit, size.width()) * double(p.scaleX) / 100.0 * zoom_;
    double hPx = NaturalSide(p.goalH, p.h, p.unit, size.height()) * double(p.scaleY) / 100.0 * zoom_;
    if (!(wPx >= 1.0)) wPx = 1.0;
    if (!(hPx >= 1.0)) hPx = 1.0;
    wPx = std::min(wPx, double(limits_.maxPictureSide));
    hPx = std::min(hPx, double(limits_.maxPictureSide));
    if (p.kind == PictState::Png || p.kind == PictState::Jpeg) {
      if (size.isValid() && size.width() <= limits_.maxPictureSide && size.height() <= limits_.maxPictureSide) {
        // Decoded no larger than it is shown, and within the budget of all
        // the pictures of the document.
        const QSize shown(std::max(1, int(wPx * 2)), std::max(1, int(hPx * 2)));
        if (size.width() > shown.width() || size.height() > shown.height()) {
          size = size.scaled(shown, Qt::KeepAspectRatio);
          reader.setScaledSize(size);
        }
        const qint64 pixels = qint64(size.width()) * size.height();
        if (pixels + pixels_ <= limits_.maxPixels) {
          img = reader.read();
          if (!img.isNull()) pixels_ += pixels;
        }
      }
    }
    QString name;
    if (img.isNull()) {
      // A metafile, or a picture that cannot be shown: one small frame,
      // drawn at the picture's size.
      name = QStringLiteral("rtfpict:frame");
      if (!frameAdded_) {
        QImage frame(16, 16, QImage::Format_RGB32);
        frame.fill(QColor(0xEE, 0xEE, 0xEE));
        QPainter painter(&frame);
        painter.setPen(QColor(0x99, 0x99, 0x99));
        painter.drawRect(0, 0, frame.width() - 1, frame.height() - 1);
        painter.end();
        doc_.addResource(QTextDocument::ImageResource, QUrl(name), frame);
        frameAdded_ = true;
      }
    } else {
      name = QStringLiteral("rtfpict:") + IntToStr(s.pict);
      doc_.addResource(QTextDocument::ImageResource, QUrl(name), img);
    }
    QTextImageFormat f;
    f.setName(name);
    f.setWidth(wPx);
    f.setHeight(hPx);
    Text(s, QString());
    cur_.insertImage(f);
    if (++blocks_ > limits_.maxBlocks) full_ = true;
  }

  int CodePage(int font) {
    if (font != cacheFont_) {
      cacheFont_ = font;
      cacheCp_ = FontCodePage(header_, font);
    }
    return cacheCp_;
  }

  const TokenList& t_;
  QTextDocument& doc_;
  QTextCursor cur_;
  double zoom_;
  ViewLimits limits_;
  HeaderInfo header_;
  std::vector<PictState> pictures_;
  bool blockFresh_ = true;
  QTextList* lastList_ = nullptr;
  int lastListBlock_ = -2;
  const bool counting_;
  std::vector<int> tableRows_;  // rows of each table, counted before
  std::size_t nextTable_ = 0;
  QTextTable* table_ = nullptr;
  bool inTable_ = false;
  int cols_ = 0;      // columns of the table being made
  // What goes before the next text of a cell that shares the last column.
  enum class Gap { None, Blank, Line } gap_ = Gap::None;
  int sharedCells_ = 0;  // cells of the row that share the last column so far
  qint64 cellChars_ = 0;  // characters of the cell being filled
  qint64 grid_ = 0;   // cells of the tables made
  int row_ = 0, col_ = 0;
  bool rowDone_ = false, cellDirty_ = false, collectingDefs_ = false;
  std::vector<int> cellX_, cellShade_;
  int pendingShade_ = 0;
  QString pending_;  // text waiting to be put in, all of one format
  CharState pendingCh_;
  qint64 shown_ = 0, pixels_ = 0;
  int blocks_ = 0, cells_ = 0;
  bool full_ = false;
  bool frameAdded_ = false;
  int cacheFont_ = -2, cacheCp_ = 1252;
};

}  // namespace

void BuildViewDocument(const TokenList& tokens, QTextDocument& doc, int zoom, const ViewLimits& limits) {
  doc.clear();
  doc.setUndoRedoEnabled(false);
  zoom = std::clamp(zoom, 10, 400);
  // Tables begin in paragraphs that say they are in one.
  const bool tables = std::any_of(tokens.begin(), tokens.end(), [](const Token& tk) {
    return tk.type == TokType::Word && (tk.name() == "intbl" || tk.name() == "itap");
  });
  std::vector<int> rows;
  if (tables) {
    Builder counter(tokens, doc, zoom, limits, true);
    counter.Run();
    rows = std::move(counter).TableRows();
  }
  // One edit for the whole build: outside an edit every piece put in makes
  // Qt analyse its whole paragraph again to place the cursor after it.
  QTextCursor edit(&doc);
  edit.beginEditBlock();
  Builder(tokens, doc, zoom, limits, false, std::move(rows)).Run();
  edit.endEditBlock();
}

}  // namespace rtf
