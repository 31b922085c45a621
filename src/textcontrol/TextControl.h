#pragma once
// The word-processing component that holds a document while a template is
// filled or a merged document is previewed. The document is RTF and is kept
// as its token list (RtfDocument.h): every operation edits tokens in place,
// so whatever an operation does not touch is written back unchanged.
//
// Positions count characters from 0 (the caret) or from 1 (field and cell
// starts). A paragraph mark, a tab, a line break and a cell mark count as one
// character each; text of headers, footers, field instructions and other
// destinations is not part of the document text.
//
// Operations that fail fire OnError, show the component's own error box
// unless the handler cancels it, and throw TTextControlError.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "textcontrol/RtfDocument.h"
#include "textcontrol/TokenStore.h"

class TTextRuler;
class TTextStatusBar;

class TTextControlError : public std::runtime_error {
 public:
  explicit TTextControlError(const QString& message)
      : std::runtime_error(message.toStdString()), FMessage(message) {}
  QString Message() const { return FMessage; }

 private:
  QString FMessage;
};

class TTextControl : public QObject {
  Q_OBJECT

 public:
  // Format codes of Load, Save, LoadFromMemory and SaveToMemoryBuffer.
  enum Format { fmtText = 1, fmtInternal = 3, fmtHtml = 4, fmtRtf = 5, fmtDoc = 9, fmtDocx = 13 };
  // Attributes of TableCellAttribute.
  enum CellAttribute {
    cellBackColor = 4,
    cellBorderLeft = 5,
    cellBorderTop = 6,
    cellBorderRight = 7,
    cellBorderBottom = 8
  };
  enum ListKind { listNone = 1, listBullet = 2 };

  explicit TTextControl(QObject* parent = nullptr);
  ~TTextControl() override;

  // --- Loading and saving -------------------------------------------------
  // Replaces the document with the file's data from byte `offset`. Formats 3
  // and 5 are RTF, 1 plain Windows-1252 text; others raise the error.
  void Load(const QString& fileName, qint64 offset, int format, bool selection = false);
  // Writes the document into the file from byte `offset`, keeping the bytes
  // before it and cutting the file after the document.
  void Save(const QString& fileName, qint64 offset, int format, bool selection = false);
  // `data` is RTF text (characters of the Windows-1252 code page). false
  // replaces the document, true inserts the RTF's content at the caret.
  void LoadFromMemory(const QString& data, int format, bool atCaret);
  // The whole document as RTF text (or plain text for format 1).
  QString SaveToMemoryBuffer(int format);
  QByteArray SaveToBytes(int format);
  // A document in the Mac or a PC character set becomes a Windows-1252
  // document with the same text, for readers that take every "\'hh" as a
  // Windows-1252 byte (the template engine writes its own text so). False,
  // and nothing changed, for a document in any other code page. Fields and
  // tables are read again: their ids start anew.
  bool ToWindows1252();

  // Page width, height and margins left, top, right, bottom (indexes 0-5) of
  // the last load, 0 when the document did not give one; values above 0 set
  // before a save are written into the document.
  int LoadSaveAttribute(int index) const;
  void SetLoadSaveAttribute(int index, int value);

  // The page of a new document: width, height, left, top, right and bottom
  // margin in twips. A4 as word processors write it (11906 by 16838: 297 mm
  // are 16837.8 twips, rounded up) with 1440-twip margins, so that a
  // document that states no page gets the one Word and LibreOffice give it.
  static constexpr int kDefaultPage[6] = {11906, 16838, 1440, 1440, 1440, 1440};

  // Page size and margins in twips (kDefaultPage at start). Loading does
  // not change them: the caller takes what it wants from the load-save
  // attributes or from its own file header.
  int PageWidth() const { return FPage[0]; }
  int PageHeight() const { return FPage[1]; }
  int PageMarginL() const { return FPage[2]; }
  int PageMarginT() const { return FPage[3]; }
  int PageMarginR() const { return FPage[4]; }
  int PageMarginB() const { return FPage[5]; }
  void SetPageWidth(int v) { SetPage(0, v); }
  void SetPageHeight(int v) { SetPage(1, v); }
  void SetPageMarginL(int v) { SetPage(2, v); }
  void SetPageMarginT(int v) { SetPage(3, v); }
  void SetPageMarginR(int v) { SetPage(4, v); }
  void SetPageMarginB(int v) { SetPage(5, v); }

  // --- Fields (merge fields: data = the field name, text = its result) -----
  // The field after `fieldId` in document order (0: the first); 0 after the
  // last.
  int FieldNext(int fieldId, int group = 0);
  int FieldCurrent() const { return FFieldCurrent; }
  void SetFieldCurrent(int fieldId) { FFieldCurrent = fieldId; }
  QString FieldData(int fieldId);
  QString FieldText();
  void SetFieldText(const QString& text);
  // First and last character of the current field, from 1 (an empty field
  // gives FieldEnd = FieldStart - 1). 0 without a current field.
  int FieldStart();
  int FieldEnd();
  // Removes the current field's mark; true removes its text too.
  bool FieldDelete(bool withText);

  // --- Caret and selection ------------------------------------------------
  int SelStart() const { return FSelStart; }
  void SetSelStart(int pos);
  int SelLength() const { return FSelLength; }
  void SetSelLength(int len);
  QString SelText();
  // Replaces the selection (or inserts at the caret) and puts the caret
  // after the new text. CR LF becomes a paragraph mark.
  void SetSelText(const QString& text);
  int TextLength();
  QString Text();  // the document's text, paragraphs ended by CR LF

  // --- Formatting of the selection ------------------------------------------
  // With FormatSelection set, the setters format the selected text; on an
  // empty selection they format the text that is next put at the caret.
  // With LiteralBackslash set, text put into the document writes a backslash
  // so that the template engine never reads it as a field delimiter (values
  // merged into a template are text, never commands).
  bool LiteralBackslash() const { return FLiteralBackslash; }
  void SetLiteralBackslash(bool on) { FLiteralBackslash = on; }
  bool FormatSelection() const { return FFormatSelection; }
  void SetFormatSelection(bool on) { FFormatSelection = on; }
  // Colours are 0x00BBGGRR; 0 is black.
  int ForeColor();
  void SetForeColor(int color);
  QString FontName();
  void SetFontName(const QString& name);
  int FontBold();
  void SetFontBold(int bold);
  // 1 no list, 2 bulleted list, for the paragraph at the caret.
  int ListType();
  void SetListType(int type);

  // --- Tables ------------------------------------------------------------
  int TableAtInputPos();
  int TableRowAtInputPos();
  int TableRows(int tableId);
  int TableColumns(int tableId, int row);
  int TableCellStart(int tableId, int row, int col);
  int TableCellLength(int tableId, int row, int col);
  QString TableCellText(int tableId, int row, int col);
  bool SetTableCellText(int tableId, int row, int col, const QString& text);
  int TableCellAttribute(int tableId, int row, int col, int attribute);
  bool SetTableCellAttribute(int tableId, int row, int col, int attribute, int value);
  // Inserts `count` empty rows with the caret row's formats below (where = 2)
  // or above (where = 1) the caret's row.
  bool TableInsertLines(int where, int count);
  // Deletes the caret's row.
  bool TableDeleteLines();

  // --- Events ------------------------------------------------------------
  // A table came into the document; the handler may give it another id.
  std::function<void(int tableId, int& newTableId)> OnTableCreated;
  // An operation failed; setting cancelDisplay suppresses the error box.
  std::function<void(const QString& message, bool& cancelDisplay)> OnError;
  // How the component's own error box is shown when OnError does not cancel
  // it; the display side installs it (InstallTextControlErrorBox), without
  // one the error is only raised.
  static inline std::function<void(const QString& message)> ErrorDisplay;
  // A key pressed in the view; setting it to 0 discards it.
  std::function<void(int& key)> OnKeyDown;

  // --- Display ----------------------------------------------------------
  // The ruler and status bar are widgets: these four are defined with them
  // (textcontrol/ui), so the document model itself needs no display.
  void SetRulerHandle(TTextRuler* ruler);
  TTextRuler* RulerHandle() const;
  void SetStatusBarHandle(TTextStatusBar* bar);
  TTextStatusBar* StatusBarHandle() const;
  int ZoomFactor() const { return FZoom; }
  void SetZoomFactor(int percent);
  int EditMode() const { return FEditMode; }
  void SetEditMode(int mode);

  // The token list (read-only), for the view and for tests.
  const rtf::TokenList& Tokens() const { return FTokens.Flat(); }

 signals:
  void documentChanged();
  void displayChanged();

 private:
  struct Index;
  struct IndexState;
  struct FieldInfo;
  struct CellInfo;
  struct RowInfo;
  struct TableInfo;
  struct CharFormat;
  struct CharRef;
  struct CharSpan;
  // The index read to the end of the document.
  Index& Idx();
  // The index as far as it has been read.
  Index& X();
  // Reads until `count` characters are known (or the document ends).
  void EnsureChars(int count);
  void Advance(Index& x);
  void Read(Index& x, IndexState& s, int tok);
  void TakeCheckpoint(Index& x, int tok);
  void FinishField(Index& x, int field, int closeTok);
  void Finish(Index& x);
  // Tokens from `tok` on changed: what the index says of them is read again.
  void Invalidate(int tok = 0);
  int FixAround(int a, int b);
  void SetPage(int index, int value);
  void ClampSelection();
  void Changed();
  [[noreturn]] void Fail(const QString& message);
  void SetDocument(rtf::TokenList tokens);
  rtf::TokenList ParseData(const QByteArray& data, int format);
  void ApplyPageAttributes();
  void ReadPageAttributes();

  // Editing primitives over character positions.
  int TokenBeforeChar(int pos);
  int TokenAfterChar(int pos);
  void InsertTokens(int at, rtf::TokenList tokens);
  void EraseTokens(int from, int to);
  void InsertTextAt(int pos, const QString& text, bool keepPrevFormat);
  rtf::TokenList NewText(const QString& text, int pos);
  void SetCaretFormat(const rtf::Token& word);
  void DeleteChars(int pos, int len);
  void EraseChars(std::vector<CharSpan> spans);
  // Bytes of the text token that the character at `pos` takes (read).
  int CharBytes(int pos);
  std::vector<CharSpan> Spans(int pos, int len);
  void ReplaceChars(int pos, int len, const QString& text);
  void FormatRange(int pos, int len, const rtf::TokenList& words);
  // The number of the font `name`, added to the font table when missing.
  // `taken`: the font numbers in use, found at the first new font of a run
  // and kept for the next ones.
  int FontIndex(const QString& name, int charset, std::optional<std::vector<int>>* taken = nullptr);
  // Puts tokens into the head's font or colour table; `add` records in the
  // index's header what they say.
  void InsertIntoHead(int at, rtf::TokenList tokens, const std::function<void(Index&, const rtf::TokenList&)>& add);
  int ColorIndex(int color);
  CharFormat FormatAt(int pos);
  const FieldInfo* CurrentField();
  const FieldInfo* FindField(int fieldId);
  const TableInfo* FindTable(int tableId);
  const CellInfo* FindCell(int tableId, int row, int col);
  bool CaretRow(int& table, int& row);

  mutable rtf::TokenStore FTokens;
  std::unique_ptr<Index> FIndex;
  int FPage[6] = {kDefaultPage[0], kDefaultPage[1], kDefaultPage[2], kDefaultPage[3], kDefaultPage[4], kDefaultPage[5]};
  int FAttr[6] = {0, 0, 0, 0, 0, 0};
  int FFieldCurrent = 0;
  int FFieldCounter = 0;
  int FTableCounter = 0;
  int FSelStart = 0;
  int FSelLength = 0;
  bool FFormatSelection = false;
  bool FLiteralBackslash = false;
  rtf::TokenList FCaretWords;  // formats waiting for text at FCaretPos
  int FCaretPos = -1;
  QPointer<QObject> FRuler;
  QPointer<QObject> FStatusBar;
  int FZoom = 100;
  int FEditMode = 0;
};
