#pragma once
// Merging a value that is itself an RTF document into the output: its body
// is copied token by token, its fonts, colours and styles are renumbered
// into the engine's tables, and document-level groups are left out.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <vector>

#include "platform/rtf/RtfLexer.h"

class TRpBaseRTFReport;
class TRpStream;

// kwEmptyGroup: "{}", read as one token because it opens and closes nothing
// that the reader keeps.
enum TRPkwType { kwNone = 0, kwOpen, kwClose, kwKeyDest, kwKeyWord, kwKeyChar, kwHexChar, kwChar, kwEmptyGroup };

enum TRPkwActionMethod {
  amSkip = 0, amSave, amSaveChange, amSaveRun, amSkipRun, amSkipBlock, amSaveBlock, amReadBlockRun,
  amSkipInTable
};

struct TRPkwAction {
  const char* n;  // the control word with its backslash, lower case
  TRPkwActionMethod a;
  uint16_t proc;
};

// Looks a lower-case control word up; null when it is not in the table.
const TRPkwAction* RpFindKeyWord(const QByteArray& word);
int RpKeyWordCount();

// Maps numbers of the merged value to numbers of the merged tables.
class TRPReplTable {
 public:
  virtual ~TRPReplTable() = default;
  void AddRepl(int vrepl, int vnew);
  int Old2New(int n);
  void SortReplTable();

 protected:
  struct TRPReplCell {
    int old;
    int nw;
  };
  std::vector<TRPReplCell> FRepl;
  bool FReplSorted = true;
};

class TRPFontStrings : public TRPReplTable {
 public:
  bool Add(const QByteArray& s);
  bool AddNew(const QByteArray& s);
  void AddFromList(const QList<QByteArray>& list);
  int FindNumber(const QByteArray& text) const;
  QByteArray GetString(int i) const;
  int Count() const { return int(FStrings.size()); }

 private:
  struct TRPFontStr {
    int n;
    QByteArray text;
  };
  static bool Split(const QByteArray& s, int& n, QByteArray& text);
  std::vector<TRPFontStr> FStrings;
  int FHighNumber = 0;
};

class TRPColorStrings : public TRPReplTable {
 public:
  bool Add(const QByteArray& s);
  bool AddNew(int oldnumber, const QByteArray& s);
  int FindNumber(const QByteArray& s) const;
  QByteArray GetString(int i) const { return FStrings[size_t(i)]; }
  int Count() const { return int(FStrings.size()); }

 private:
  std::vector<QByteArray> FStrings;
};

class TRPStyleStrings : public TRPReplTable {
 public:
  explicit TRPStyleStrings(TRpStream* owner) : FOwnerRPS(owner) {}
  bool Add(const QByteArray& s);
  bool AddNew(const QByteArray& s);
  // Splits an entry: s becomes the text after the number, tp the kind.
  static QByteArray CutNumber(QByteArray& s, int& tp);
  int FindNumber(const QByteArray& text) const;
  void CorrectNewStyles();
  QByteArray GetString(int i) const;
  int Count() const { return int(FStrings.size()); }

 private:
  struct TRPStyleStr {
    int n;
    int t;  // 0 none, 1 paragraph, 2 character, 3 section, 4 table
    QByteArray text;
    bool isNew;
  };
  static QByteArray Clean(const QByteArray& s);
  TRpStream* FOwnerRPS;
  std::vector<TRPStyleStr> FStrings;
  int FHighNumber = 0;
};

class TRpStream {
 public:
  TRpStream(TRpBaseRTFReport* Owner, const QByteArray& Source);
  void SetOutStream(QIODevice* out) { FOutStream = out; }
  QIODevice* OutStream() const { return FOutStream; }
  // Reads the value and writes its body; false without an output stream.
  bool Process();
  // Output position of the last paragraph mark written, -1 when none.
  int64_t LastParPosition() const { return FLastParPosition; }
  QByteArray LastParDelimeter() const { return FLastParDelimeter; }

  TRPStyleStrings& StyleTable() { return FStyleTable; }
  TRPFontStrings& FontTable() { return FFontTable; }
  TRPColorStrings& ColorTable() { return FColorTable; }

 private:
  TRPkwType ReadNext();
  void ProcessKeyWord();
  void Write(const QByteArray& s);
  void Push(int64_t pos) { FPositionStack.push_back(pos); }
  int64_t Pop();
  // The balanced group that starts at the current position; false (source
  // unchanged) when it does not close.
  bool ReadGroup(QByteArray& group);
  bool SaveGroup();
  bool SkipGroup();
  int64_t GroupEnd(int64_t from) const;  // position after the group, -1 when open
  void ReadFontTable(const QByteArray& g);
  void ReadColorTable(const QByteArray& g);
  void ReadStyleSheet(const QByteArray& g);
  int Param() const;
  int64_t OutPos() const { return FOutBase + FOut.size(); }

  const QByteArray FStream;
  int64_t FPos = 0;
  QIODevice* FOutStream = nullptr;
  QByteArray FOut;  // what the merge writes, flushed to the output at the end
  int64_t FOutBase = 0;
  TRpBaseRTFReport* FOwner;
  int64_t FSize;
  rtf::Lexer FLexer;
  TRPkwType Fkw = kwNone;
  QByteArray FPreWrite;
  QByteArray FLastRead;
  QByteArray FLastKey;
  QByteArray FLastParam;
  QByteArray FLastDelimeter;
  int64_t FLastParPosition = -1;
  QByteArray FLastParDelimeter;
  std::vector<int64_t> FPositionStack;
  QByteArray FDefFont;
  QByteArray FNewDefFont;
  TRPStyleStrings FStyleTable;
  TRPFontStrings FFontTable;
  TRPColorStrings FColorTable;
};

// The bytes of an RTF value given as text: its code-page bytes, each
// character that the code page lacks as "{\uc1\uN?}".
QByteArray RtfValueBytes(const QString& RtfContent);

// The four ways a value reaches the output. The Par forms blank the value's
// last paragraph mark so that it runs on in the field's paragraph.
void InsertRtfMemo(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent);
void InsertRtfMemoPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QString& RtfContent);
void InsertRtfMemoStream(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream);
void InsertRtfMemoStreamPar(TRpBaseRTFReport* Sender, QIODevice* OutputStream, QIODevice* RtfStream);
// The same for a value held as bytes.
void InsertRtfBytes(TRpBaseRTFReport* Sender, QIODevice* OutputStream, const QByteArray& Rtf, bool Par);

// Writes the bytes of s in the ANSI code page.
void WrStream(QIODevice* SOut, const QString& s);
