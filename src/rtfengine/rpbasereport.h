#pragma once
// Base classes of the RTF template engine: report variables, the template
// buffer, the compiled item stream, the field language front end and the
// expression compiler (TRpBaseReport), and the RTF layer with the template
// scanner and the text escaping (TRpBaseRTFReport).
#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVarLengthArray>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/DelphiFormat.h"
#include "rtfengine/rpconst.h"
#include "rtfengine/rpdataset.h"
#include "rtfengine/rpfunc.h"

class TRpBaseReport;

// ---------------------------------------------------------------------------
// Report variables

QString DateToVarStr(TDateTime d);
QString DateTimeToVarStr(TDateTime d);
TDateTime VarStrToDate(const QString& s);
TDateTime VarStrToDateTime(const QString& s);
int DataType2Int(TRpDataType t);
TRpDataType Int2DataType(int n);

// The variable store: one entry NAME=value per variable with its type.
// Names are found through an index kept beside the list, so a look-up costs
// the same with five variables or five thousand.
class TRpVarList {
 public:
  // An entry NAME=value is kept cut at its first "=", so that reading a
  // value or a name copies nothing.
  struct Entry {
    QString key;              // the text before the first "=", or all of it
    QString value;            // the text after the first "="
    int eq = -1;              // the place of the first "=", -1 when none
    bool hasType = false;     // a type object exists
    TRpDataType type = rpdtUnknown;
    QString Text() const { return eq < 0 ? key : key + u'=' + value; }
    void SetText(const QString& text);
  };
  int Count() const { return int(FItems.size()); }
  QString Strings(int i) const { return FItems[size_t(i)].Text(); }
  QString Names(int i) const {
    const Entry& e = FItems[size_t(i)];
    return e.eq > 0 ? e.key : QString();
  }
  QString ValueFromIndex(int i) const {
    const Entry& e = FItems[size_t(i)];
    return e.eq > 0 ? e.value : QString();
  }
  int IndexOfName(const QString& name) const;  // -1 when missing
  void Add(const QString& text, bool hasType, TRpDataType type);
  // Adds NAME=value unless a variable of that name exists; false then.
  bool AddNew(const QString& name, const QString& value, TRpDataType type);
  void SetEntry(int i, const QString& text);
  // SetEntry(i, name + "=" + value) without building the text.
  void SetNameValue(int i, const QString& name, const QString& value);
  void SetType(int i, TRpDataType t);
  bool HasType(int i) const { return FItems[size_t(i)].hasType; }
  TRpDataType Type(int i) const { return FItems[size_t(i)].type; }
  void Delete(int i);
  void Clear();
  // The list as plain lines (no types), and assignment from such lines.
  QStringList Lines() const;
  void SetLines(const QStringList& lines);
  // Changes whenever an entry may have moved or changed its name, so that a
  // handle can keep the position it found until then.
  quint64 Generation() const { return FGeneration; }
  // Names compared without regard to case, and a hash that is the same for
  // names that compare equal.
  static bool SameName(QStringView a, QStringView b);
  static size_t NameHash(QStringView name);
  // A name as the index holds it: a view of the entry's own key, which the
  // list never changes while the index holds it (a key that changes is a
  // new text, and the index is made again), and its NameHash made once.
  // Keys are equal under SameName; the hashes tell most other names apart
  // without comparing their texts.
  struct NameKey {
    QStringView text;
    size_t hash;
    friend bool operator==(const NameKey& a, const NameKey& b) noexcept {
      return a.hash == b.hash && SameName(a.text, b.text);
    }
    friend size_t qHash(const NameKey& k, size_t seed) noexcept { return k.hash ^ seed; }
  };

 private:
  void Invalidate();
  void Rebuild() const;
  void IndexEntry(int i) const;  // FItems[i] becomes the first of its name, if none is
  // Entry i's key becomes `key`, the same name under SameName.
  void RecaseKey(int i, const QString& key);

  std::vector<Entry> FItems;
  // Each name and the first entry that has it (its index from 0).
  mutable QHash<NameKey, uint32_t> FIndex;
  mutable bool FIndexValid = true;
  quint64 FGeneration = 0;
};

class TRpReportVariable : public TRpObject {
 public:
  // With an owner: a handle on the owner's variable of that name. Without:
  // a value of its own.
  explicit TRpReportVariable(TRpBaseReport* owner = nullptr, const QString& name = QString());
  TRpReportVariable* AsReportVariable() override { return this; }

  QString AsString() const;
  void SetAsString(const QString& v);
  long double AsFloat() const;
  void SetAsFloat(long double v);
  long long AsInteger() const;
  void SetAsInteger(long long v);
  TDateTime AsDate() const;
  void SetAsDate(TDateTime v);
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);

  TRpDataType DataType() const;
  void SetDataType(TRpDataType t);
  QString DataTypeText() const;
  int DataTypeNumber() const { return DataType2Int(DataType()); }
  QString Name() const { return FVarName; }
  void SetName(const QString& n) {
    FVarName = n;
    FCachedIndex = -1;
  }
  bool Local() const { return FLocal; }
  void SetLocal(bool v);
  void ChangeVarName(const QString& newName);
  // The entry of the handle's name is known to be the i-th (from 0).
  void SetKnownIndex(int i) const;
  // Becomes what a new object of the same owner would be, as a handle on
  // `name` or (local) a value of its own, without being made again.
  void Renew(const QString& name, bool local) {
    // Mostly the same empty name again, for values of an expression.
    if (FVarName.constData() != name.constData() || FVarName.size() != name.size()) FVarName = name;
    FCachedIndex = -1;
    FLocal = local || !FOwnerBaseReport;
    FLocalValue.clear();
    FLocalType = rpdtUnknown;
  }
  // The stored text without conversion, and setting it with a type.
  QString StoredText() const;
  void SetStoredValue(const QString& text, TRpDataType t) { Store(text, t); }

 private:
  int EntryIndex(const char* op) const;
  void Store(const QString& text, TRpDataType t);
  // The texts a Boolean is stored as.
  const QString& BoolText(bool v) const;

  TRpBaseReport* FOwnerBaseReport;
  QString FVarName;
  // The entry found last, valid while the list keeps its generation.
  mutable int FCachedIndex = -1;
  mutable quint64 FCachedGeneration = 0;
  bool FLocal;
  QString FLocalValue;
  TRpDataType FLocalType = rpdtUnknown;
  static const FormatSettings& DefaultFmtSett();
  const FormatSettings& FmtSett;
};

// Results of user functions of picture and stream kind.
class TRpPictureResult : public TRpObject {
 public:
  QByteArray Data;  // the picture file's bytes; empty when none
};
class TRpStreamResult : public TRpObject {
 public:
  QByteArray Data;
};

// ---------------------------------------------------------------------------
// Small helpers of the RTF layer

class TRpColor {
 public:
  uint8_t fr = 0, fg = 0, fb = 0;
  int color() const { return fr + fg * 256 + fb * 65536; }
  void setColor(int c) { fr = uint8_t(c); fg = uint8_t(c >> 8); fb = uint8_t(c >> 16); }
};

class TRpIntStack {
 public:
  void Clear() { FArray.clear(); }
  void Push(int i) { FArray.push_back(i); }
  // Popped at every closing brace of the template: kept inline.
  int Pop() {
    if (FArray.empty()) return 0;
    const int v = FArray.back();
    FArray.pop_back();
    return v;
  }
  int Count() const { return int(FArray.size()); }

 private:
  std::vector<int> FArray;
};

class TRpColorStringList : public QStringList {
 public:
  int UseColor(const QString& s);
};
using TRpFontStringList = QStringList;

struct TRpOutTabRec {
  int64_t n1 = 0, n2 = 0;
  int id = 0;
};

// A growable byte buffer with a position: the compiled item stream. Items
// are a few integers each and are read and written by the thousand, so the
// accesses are plain copies into memory that the stream keeps from run to run.
class TRpMemStream {
 public:
  void Clear() { FSize = FPos = 0; }  // keeps the room for the next run
  void Reserve(int64_t n) {
    if (n > FCap) Grow(n);
  }
  int64_t Position() const { return FPos; }
  void Seek(int64_t p) { FPos = p; }
  int64_t Size() const { return FSize; }
  void Write(const void* p, int n) {
    const int64_t end = FPos + n;
    if (FPos < 0 || end > FCap) Grow(end);
    if (FPos > FSize) std::memset(FBuf.get() + FSize, 0, size_t(FPos - FSize));
    std::memcpy(FBuf.get() + FPos, p, size_t(n));
    FPos = end;
    if (end > FSize) FSize = end;
  }
  // Reads exactly n bytes or raises EIOError.
  void Read(void* p, int n) {
    if (FPos < 0 || FPos + n > FSize) Fail();
    std::memcpy(p, FBuf.get() + FPos, size_t(n));
    FPos += n;
  }
  // Overwrites an integer already written, leaving the position alone.
  void PokeInt32(int64_t at, int32_t v) {
    if (at < 0 || at + 4 > FSize) Fail();
    std::memcpy(FBuf.get() + at, &v, 4);
  }
  void WriteInt32(int32_t v) { Write(&v, 4); }
  int32_t ReadInt32() { int32_t v; Read(&v, 4); return v; }
  void WriteUInt16(uint16_t v) { Write(&v, 2); }
  uint16_t ReadUInt16() { uint16_t v; Read(&v, 2); return v; }
  void WriteByte(uint8_t v) { Write(&v, 1); }
  uint8_t ReadByte() { uint8_t v; Read(&v, 1); return v; }

 private:
  void Grow(int64_t need);
  [[noreturn]] static void Fail();

  std::unique_ptr<char[]> FBuf;
  int64_t FCap = 0, FSize = 0, FPos = 0;
};

// One element of an expression being compiled.
struct TRpOperand {
  QString Text;
  bool IsOperand = false;
  int ArgsNeed = 0;
  bool ReqBoolArg = false;
  bool AllowBoolArg = false;
  bool RetBoolRes = false;
  int Priority = 0;
  int Fldnum = 0;
};

class TRpExpression {
 public:
  void Add(const TRpOperand& op);
  void Add(const QString& MText, bool MIsOperand, int MArgsNeed, bool MReqBoolArg,
           bool MAllowBoolArg, bool MRetBoolRes, int MPriority, int MFldnum);
  TRpOperand GetOperand(int index) const;
  int Count() const { return int(FExpression.size()); }

 private:
  std::vector<TRpOperand> FExpression;
};

class TRpOperationStack {
 public:
  void Push(const TRpOperand& op) { FStack.push_back(op); }
  TRpOperand Pop();
  TRpOperand GetOperation(int index) const;
  int Count() const { return int(FStack.size()); }

 private:
  std::vector<TRpOperand> FStack;
};

// ---------------------------------------------------------------------------

class TRpBaseReport : public TRpObject {
 public:
  TRpBaseReport();
  ~TRpBaseReport() override;
  TRpBaseReport(const TRpBaseReport&) = delete;
  TRpBaseReport& operator=(const TRpBaseReport&) = delete;

  // Properties
  QString InFile() const { return FInFile; }
  void SetInFile(const QString& v);
  QString OutFile() const { return FOutFile; }
  void SetOutFile(const QString& v) { FOutFile = v; }
  TRpVarList& VarList() { return FVarList; }
  void SetVarList(const QStringList& lines) { FVarList.SetLines(lines); }
  QString TrueValue() const { return FTrueValue; }
  const QString& TrueValueRef() const { return FTrueValue; }
  const QString& FalseValueRef() const { return FFalseValue; }
  void SetTrueValue(const QString& v) { FTrueValue = v; }
  QString FalseValue() const { return FFalseValue; }
  void SetFalseValue(const QString& v) { FFalseValue = v; }
  TRpUDFList* UDFList() const { return FUDFList.data(); }
  void SetUDFList(TRpUDFList* list);
  bool UnicodeByDefault() const { return FUnicodeByDefault; }
  void SetUnicodeByDefault(bool v) { FUnicodeByDefault = v; }
  QString DecimalRTerminator() const { return FDecimalRTerminator; }
  void SetDecimalRTerminator(const QString& v) { FDecimalRTerminator = v; }
  QString DecimalRSeparator() const { return FDecimalRSeparator; }
  void SetDecimalRSeparator(const QString& v) { FDecimalRSeparator = v; }
  bool IsExecute() const { return FExecute; }
  static int Version() { return RpEngineVersion; }
  const FormatSettings& FmtSett() const { return FFmtSett; }

  // Report variables
  void CreateVar(const QString& name, bool value);
  void CreateVar(const QString& name, const QString& value);
  void CreateVar(const QString& name, const char* value) { CreateVar(name, QString::fromUtf8(value)); }
  void CreateVar(const QString& name, double value);
  void CreateVar(const QString& name, long double value);
  void CreateVar(const QString& name, TDateTime value, bool IgnoreTime);
  void ClearVars();
  void FreeVar(const QString& name);
  TRpReportVariable* VarByName(const QString& name);
  // VarByName for a variable whose number GetVarNumber has just given.
  TRpReportVariable* VarByNumber(const QString& name, int n);
  // Asked for every variable field: kept inline.
  int GetVarNumber(const QString& ident) const { return FVarList.IndexOfName(ident) + 1; }
  QString GetVarByNumber(int n) const {
    if (n < 1 || n > FVarList.Count()) return QString();
    return FVarList.ValueFromIndex(n - 1);
  }
  TRpDataType GetVarTypeByNumber(int n) const {
    if (n < 1 || n > FVarList.Count() || !FVarList.HasType(n - 1)) return rpdtUnknown;
    return FVarList.Type(n - 1);
  }
  // The stored property of the variable types.
  QByteArray WriteVarDataType() const;
  void ReadVarDataType(const QByteArray& data);

  // Template given as bytes instead of a file.
  void SetTemplateBuffer(const QByteArray& buffer);
  void FreeTemplate();

  // Number and date texts the way variables store them.
  QString NumberToStored(long double v) const;

  // Template access
  char ReadFb();
  void IncPnt(int n) { Fpnt += n; }
  bool FileEof() const { return Fpnt > Flent; }
  static bool Letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
  static bool Digit(QChar c) { return c >= u'0' && c <= u'9'; }
  static bool ZeroOut(const QString& s);
  virtual int CtoN(const QString& alias) const;
  // CtoN of the alias asked for last, kept while a run lasts (the datasets
  // of a run do not change): a SCAN writes the same alias row after row.
  int CtoNOfRun(const QString& alias) const {
    if (!FAliasValid || alias != FAlias) {
      FAliasN = CtoN(alias);
      FAlias = alias;
      FAliasValid = true;
    }
    return FAliasN;
  }
  static QString CreateTmpFileName(const QString& prefix);
  // The folder of the run's work files: the system's temporary folder.
  static QString TempFolder();
  virtual int ShellOpenFile(const QString& fileName, int showCmd);
  static QString geterrrunmsg(int n);

  // Output. Small writes are gathered and handed to the output stream in
  // larger pieces; FlushOut hands over what is gathered, and must come before
  // anything that writes to or asks the position of the stream itself.
  void wr(const QString& s) {
    // Most texts of block items are empty.
    if (FOutf && !s.isEmpty()) wrText(s);
  }
  void wrText(const QString& s);
  // Room for up to n more bytes at the end of the gathered output (null when
  // there is no output); OutEnd(end) keeps the bytes written up to end.
  // Every piece of the output passes here, twice a field: while the room
  // taken last has n bytes left, this only moves the end, without a call.
  char* OutRoom(qsizetype n) {
    if (FOutLimit - FOutEnd > n) {
      char* d = FOutEnd;
      FOutEnd += n;
      return d;
    }
    return OutRoomGrow(n);
  }
  // Ends the output at end, which lies in the room OutRoom gave last.
  void OutEnd(char* end) {
    FOutEnd = end;
    if (!FOutInBuf && FOutEnd - FOutBase >= kOutChunk) FlushOut();
  }
  // Puts the text at d in the output's code page, as wr writes it; returns
  // the end. Takes at most one byte per character.
  static char* EncodeOut(char* d, const QString& s);
  void FlushOut();
  void wrBytes(const QByteArray& b);
  // Template text is most of the output: the usual piece is copied inline.
  void wrBlock(const QByteArray& arb, int64_t index, int64_t ln) {
    if (!FOutf || ln <= 0 || index < 0 || index >= arb.size()) return;
    if (index + ln > arb.size()) ln = arb.size() - index;
    std::memcpy(OutRoom(qsizetype(ln)), arb.constData() + index, size_t(ln));
    if (!FOutInBuf && FOutEnd - FOutBase >= kOutChunk) FlushOut();
  }
  void OutRaw();

  // Compiled texts
  int CmStoreString(const QString& s) {
    FCmStrings.push_back(s);
    return int(FCmStrings.size()) - 1;
  }
  QString CmGetString(int n) const;
  // a + b + c as a text of the compiled stream. Its characters lie in
  // blocks that the engine keeps from run to run, so that building, storing
  // and copying it allocates nothing; it is valid until the next run
  // compiles, like the stream itself.
  QString CmJoin(QStringView a, QStringView b, QStringView c);
  // CmGetString without a copy; valid until the next text is stored.
  const QString& CmStr(int n) const {
    return size_t(unsigned(n)) < FCmStrings.size() ? FCmStrings[size_t(n)] : FCmNoText;
  }
  // The row content of a Field item with its texts left in the text table,
  // read as CmReadField reads it, copying no text.
  // Filled whole by the readers, once per field run: nothing is set before.
  struct TRpRowRef {
    int32_t stestf, Dalias, Field, sout;
    TRpFieldFormat fmt;
    uint8_t ftype;
    int32_t NField;
    uint8_t DefinedType;
    bool Defined;
    int32_t DefinedWord;  // the Defined slot as it is stored
    int64_t at;           // where the row starts in the stream
  };
  void CmReadFieldRef(TRpRowRef& r) {
    CmReadRowRef(r);
    CmReadItemPos();
  }
  void CmReadRowRef(TRpRowRef& r);  // the row alone
  // The items of three texts (CmReadThreeItem) and If items with their
  // texts left in the table: their indices for CmStr.
  void CmReadThreeRef(int32_t& OutStr, int32_t& SPar, uint16_t& n) {
    CmReadBlockHead(OutStr, SPar, n);
    CmReadItemPos();
  }
  void CmReadIfRef(int32_t& OutStr, int32_t& SPar, uint16_t& n, bool& elseflag) {
    CmReadBlockHead(OutStr, SPar, n);
    elseflag = FCmStream.ReadInt32() == 1;
    CmReadItemPos();
  }
  // The two text indices and the block number that block items start with.
  void CmReadBlockHead(int32_t& OutStr, int32_t& SPar, uint16_t& n) {
    unsigned char b[2 * 4 + 2];
    FCmStream.Read(b, int(sizeof b));
    std::memcpy(&OutStr, b, 4);
    std::memcpy(&SPar, b + 4, 4);
    std::memcpy(&n, b + 8, 2);
  }
  // CmReadExprBeginItem with the row's texts left in the table.
  void CmReadExprBeginRef(TRpRowRef& r, bool& InDocument, bool& IsManage, uint16_t& ScanNum);
  // Where a Field item's row holds NField and Defined, from the row's start.
  static constexpr int kRowNFieldAt = 29, kRowDefinedAt = 34;

  // Compiled items
  virtual void CmSaveBlocItem();
  virtual void CmReadBlocItem();
  virtual void CmSaveBalancedBlocItem();
  virtual void CmReadBalancedBlocItem();
  virtual void CmSaveTableBegin();
  virtual void CmReadTableBegin();
  virtual void CmSaveTableEnd();
  virtual void CmReadTableEnd();
  virtual void CmSaveRawItem(const QString& s);
  virtual void CmReadRawItem(QString& s);
  virtual void CmSaveScanItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadScanItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveScanWhileItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadScanWhileItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveIfItem(const QString& OutStr, const QString& SPar, uint16_t n, bool elseflag);
  virtual void CmReadIfItem(QString& OutStr, QString& SPar, uint16_t& n, bool& elseflag);
  virtual void CmSaveScanEntryItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadScanEntryItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveScanFooterItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadScanFooterItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveEndScanItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadEndScanItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveEndIfItem(const QString& OutStr, const QString& SPar, uint16_t n);
  virtual void CmReadEndIfItem(QString& OutStr, QString& SPar, uint16_t& n);
  virtual void CmSaveScanSkipItem(uint16_t n);
  virtual void CmReadScanSkipItem(uint16_t& n);
  virtual void CmSaveScanFirstItem(uint16_t n);
  virtual void CmReadScanFirstItem(uint16_t& n);
  virtual void CmSaveField(int32_t id, const TRpRowContent& FieldContent);
  // CmSaveField of a field as written, with nothing resolved yet: raw is the
  // field between its delimiters, and the texts go to the table as they are.
  void CmSaveWrittenField(int32_t id, const QString& raw, const QString& alias, const QString& field,
                          const QString& sout, const TRpFieldFormat& fmt);
  virtual void CmUpdateField(int32_t n, uint8_t tp, bool defined);
  virtual void CmReadField(TRpRowContent& FieldContent);
  virtual void CmSaveExprBeginItem(const TRpRowContent& FieldContent, bool InDocument, bool IsManage,
                                   uint16_t ScanNum);
  virtual void CmReadExprBeginItem(TRpRowContent& FieldContent, bool& InDocument, bool& IsManage,
                                   uint16_t& ScanNum);
  virtual void CmSaveExprEndItem();
  virtual void CmReadExprEndItem();
  virtual void CmSaveExecuteUDFItem(int32_t udfnumber, int32_t parcount, int32_t iifnumber,
                                    int32_t argnumber, int32_t mainudfnumber);
  virtual void CmReadExecuteUDFItem(int32_t& udfnumber, int32_t& parcount, int32_t& iifnumber,
                                    int32_t& argnumber, int32_t& mainudfnumber);
  void CmSaveBegin();
  void CmSaveEnd();
  void CmSaveFontTable();
  void CmSaveColorTable();
  void CmSaveStyleSheet();
  void CmSaveDocInfo();
  // Read before every item of a run: kept inline.
  void CmReadItemInfo() {
    int32_t head[3];
    FCmStream.Read(head, sizeof head);
    FCmLastId = head[0];
    FCmLastFpnt = Fpnt;
    Fpnt = head[1];
    FCmSkip = head[2];
  }
  void CmReadItemPos() { FCmPos = FCmStream.ReadInt32(); }
  // Passes the payload and back link of the item just read.
  void CmSkipItem() {
    if (FCmSkip < FSzi) CmBadItem();
    FCmStream.Seek(FCmStream.Position() + FCmSkip - FSzi);
    CmReadItemPos();
  }
  [[noreturn]] static void CmBadItem();
  void CreateCmStream();
  void FreeCmStream();
  void SeekToBeginCmStream();
  int32_t CmLastId() const { return FCmLastId; }
  TRpMemStream& CmStream() { return FCmStream; }

  // Quote pairs (implemented by the RTF layer)
  virtual bool LeftQuote(QChar ch) const = 0;
  virtual bool RightQuote(QChar lq, QChar ch) const = 0;
  virtual bool IsQuoted(const QString& s) const = 0;

  // Field language front end
  TRpFieldFormat CheckFormat(QString& s);
  bool SplitArgs(const QString& s, QStringList& list) const;
  bool SplitArgs(QStringView s, QStringList& list) const;
  // The arguments as views of the text, without copies. Where the brackets
  // are left open, SplitArgs adds the closing comma to the last argument.
  using TRpArgViews = QVarLengthArray<QStringView, 8>;
  enum class TRpSplitEnd { Balanced, Unbalanced, LeftOpen };
  TRpSplitEnd SplitArgViews(QStringView s, TRpArgViews& list) const;
  // Whether SplitArgs reads the text back whole where it stands as one
  // argument among others.
  bool IsWholeArgument(QStringView s) const;
  QString DateConstToStr(const QString& s) const;
  bool GetUDFNumber(const QString& s, int& udfnumber) const;
  bool GetUDFNumber(QStringView s, int& udfnumber) const;
  int GetArgMinCount(int udfnumber) const;
  int GetArgMaxCount(int udfnumber) const;
  int GetUDFResultType(int udfnumber) const;
  bool CheckUdfFormat(int udfnumber, const TRpFieldFormat& infmtvar) const;
  bool ProcessUDFName(const QString& fname, QStringList& udfargs, int& udfnumber) const;
  bool ProcessUDFName(QStringView fname, TRpArgViews& udfargs, int& udfnumber) const;
  int GetNextExprField(QString& ex, QString& nextfield, bool DotAsColon, QString& tail) const;
  int ReadExprField(QStringView s, bool DotAsColon, QString& nextfield, qsizetype& used) const;
  int ReadExprField(QStringView s, bool DotAsColon, QString& nextfield, qsizetype& used, bool wholeOnly) const;
  // The same without making the operand's text: colonAt is the place of a
  // "." that the text reads as ":" (-1 for none).
  int ReadExprOperand(QStringView s, bool DotAsColon, qsizetype& used, qsizetype& colonAt) const;

  // Expression compiler
  QString ConvertExpression(QString& ex, bool DotAsColon) const;
  // An expression read and put in postfix order, from which its call text
  // is made: each element an operand as written (with its class, and the
  // place of a "." read as ":") or an operator (its row of the operator
  // table).
  struct TRpExprElement {
    QStringView text;
    int cls = 0;
    const TRpMathID* op = nullptr;
    qsizetype colonAt = -1;
  };
  // The operand's text as the call text writes it.
  static QString ExprOperandText(const TRpExprElement& e);
  // Appends the postfix order of an expression (trimmed) to out; its
  // operands are views of the expression's text.
  // first: the first operand, already read (see TRpRTF::fldnum), or null.
  void ConvertInto(QStringView ex, bool DotAsColon, std::vector<TRpExprElement>& out,
                   const TRpExprElement* first = nullptr) const;
  static QString CallText(const TRpExprElement* postfix, qsizetype count);
  // An expression converted in this run: its elements are
  // FExprElements[first, first + count). Its text lies with the compiled
  // texts, which last the run, and so do the views of its operands.
  struct TRpConvertedExpr {
    QStringView text;
    bool dotAsColon = false;
    int first = 0, count = 0;
    QString call;  // made when first asked for
  };
  // The number of the converted expression (trimmed) in FConvertedExprs:
  // templates repeat the same conditions, which are converted once a run.
  // Compiling may convert more expressions: the numbers stay, references
  // into the lists do not.
  int ConvertExpressionParts(QStringView ex, bool DotAsColon, const TRpExprElement* first = nullptr);
  const TRpExprElement& ExprElement(int ce, int k) const {
    return FExprElements[size_t(FConvertedExprs[size_t(ce)].first + k)];
  }
  int ExprCount(int ce) const { return FConvertedExprs[size_t(ce)].count; }
  QString ConvertedCallText(int ce);
  void ForgetConvertedExprs();
  std::vector<TRpConvertedExpr> FConvertedExprs;
  std::vector<TRpExprElement> FExprElements;
  // A converted expression's text (a view of its copy among the compiled
  // texts) and how a dot reads, and its number in FConvertedExprs.
  struct TRpExprKey {
    QStringView text;
    bool dotAsColon = false;
    friend bool operator==(const TRpExprKey& a, const TRpExprKey& b) {
      return a.dotAsColon == b.dotAsColon && a.text == b.text;
    }
    friend size_t qHash(const TRpExprKey& k, size_t seed) { return qHash(k.text, seed) ^ size_t(k.dotAsColon); }
  };
  QHash<TRpExprKey, int> FExprIndex;
  bool GetNextExprOperation(QString& ex, QString& nextop, bool Unary, QString& tail) const;
  qsizetype ReadExprOperation(QStringView ex, bool Unary, const TRpMathID*& op) const;
  void ResetIifNumber() { FiifNumber = 0; }
  int GetNextIifNumber() { return ++FiifNumber; }

  // The bytes of the template being run.
  const QByteArray& TemplateBytes() const { return FPFile; }
  int Fpnt = 1;  // current template position, counted from 1

 protected:
  void ReadFileBody();
  void CmSaveItemInfo(int32_t id, int32_t skipbytes, int32_t cmfpnt);
  void CmSaveItemPos();
  // Room for n characters of a compiled text (see CmJoin). Mostly the block
  // being filled has it.
  char16_t* CmTextRoom(size_t n) {
    if (FCmTextBlock < FCmTextBlocks.size() && n <= kCmTextBlock - FCmTextUsed) {
      char16_t* d = FCmTextBlocks[FCmTextBlock].get() + FCmTextUsed;
      FCmTextUsed += n;
      return d;
    }
    return CmTextRoomSlow(n);
  }
  char16_t* CmTextRoomSlow(size_t n);
  template <typename Row>
  void CmWriteFieldItem(int32_t id, const int32_t texts[4], const Row& c);
  // An empty text (most fields have no alias or RTF tail) takes no room in
  // the table: it reads back as an empty text.
  int32_t CmTextIndex(const QString& s) { return s.isEmpty() ? -1 : CmStoreString(s); }
  void CmSaveStr(const QString& s) { FCmStream.WriteInt32(CmTextIndex(s)); }
  QString CmReadStr() { return CmGetString(FCmStream.ReadInt32()); }
  void CmSaveRowContent(const TRpRowContent& c);
  void CmReadRowContent(TRpRowContent& c);
  void CmSaveThreeItem(int32_t id, const QString& OutStr, const QString& SPar, uint16_t n);
  void CmReadThreeItem(QString& OutStr, QString& SPar, uint16_t& n);

  // Template buffer
  QString FInFile;
  QString FOutFile = QStringLiteral("outfile.doc");
  QByteArray FPFile;
  int Flent = -1;
  bool FTmLoaded = false;
  int FLastBoundaryPnt = -1;
  int FKwdPnt = -1;

  // Variables
  TRpVarList FVarList;
  std::unique_ptr<TRpReportVariable> FReportVariable;
  QString FTrueValue = QStringLiteral("True");
  QString FFalseValue = QStringLiteral("False");
  QString FDecimalRTerminator = QStringLiteral("=");
  QString FDecimalRSeparator = QStringLiteral("-");
  QPointer<TRpUDFList> FUDFList;
  bool FUnicodeByDefault = false;

  // Run
  bool FExecute = false;
  QStringList FInDList;
  bool FInDListOneCharExists = false;
  int FiifNumber = 0;

  // Streams
  QIODevice* FOutStream = nullptr;
  bool FUseStream = false;
  QIODevice* FOutf = nullptr;
  bool FOutfCreated = false;
  std::unique_ptr<QIODevice> FTmpStream;
  std::unique_ptr<QIODevice> FOwnedOut;
  // The gathered output. While the engine writes, FOutBuf's size is all the
  // room it has taken (through QByteArray::resize), the bytes written run
  // from FOutBase to FOutEnd and the room ends at FOutLimit; the bytes
  // between FOutEnd and FOutLimit are scratch. SettleOut cuts FOutBuf to the
  // bytes written and leaves the three pointers null, so that FOutBuf is
  // exactly the output for whoever reads or writes it next (the work stream
  // over it, the work file); the next OutRoom takes room again. Everything
  // that touches FOutBuf itself settles it first.
  QByteArray FOutBuf;
  char* FOutBase = nullptr;
  char* FOutEnd = nullptr;
  char* FOutLimit = nullptr;
  void SettleOut() {
    if (!FOutEnd) return;
    FOutBuf.resize(FOutEnd - FOutBase);
    FOutBase = FOutEnd = FOutLimit = nullptr;
  }
  // The bytes gathered, settled or not.
  qsizetype OutLen() const { return FOutEnd ? FOutEnd - FOutBase : FOutBuf.size(); }
  // The work output is held in memory: FOutBuf is the work stream's own
  // buffer, and FlushOut only moves the stream's position to its end.
  bool FOutInBuf = false;
  // Output gathered beyond this size is handed to a stream that is not the
  // work buffer itself.
  static constexpr qsizetype kOutChunk = 1 << 16;
  char* OutRoomGrow(qsizetype n);
  qint64 OutPos() const { return FOutInBuf ? OutLen() : (FOutf ? FOutf->pos() : 0) + OutLen(); }

  mutable QString FAlias;
  mutable int FAliasN = -1;
  mutable bool FAliasValid = false;

  // Compiled item stream
  std::vector<std::unique_ptr<char16_t[]>> FCmTextBlocks;  // CmJoin's blocks, all of kCmTextBlock
  std::vector<std::unique_ptr<char16_t[]>> FCmTextLarge;   // texts longer than a block, for one run
  size_t FCmTextBlock = 0;  // the block being filled
  size_t FCmTextUsed = 0;   // characters used in it
  static constexpr size_t kCmTextBlock = 32768;
  TRpMemStream FCmStream;
  std::vector<QString> FCmStrings;
  const QString FCmNoText;  // what CmStr reads outside the table
  // The texts CmLatin1Text gave, kept from run to run for their room, and
  // the place of the next one. A text of an earlier run that nobody holds
  // any more takes the new characters in place; one that someone still holds
  // stays theirs, and its place gets room of its own (QString::resize
  // detaches a shared text).
  std::vector<QString> FCmNames;
  size_t FCmNameAt = 0;
  static constexpr size_t kCmNamesKept = 16384;
  // QString::fromLatin1(bytes, n), mostly in the room of a text it gave in
  // an earlier run. Made beside the scanner, its one user.
  QString CmLatin1Text(const char* bytes, int n);
  int64_t FCmPos = 0;
  int32_t FCmLastId = -9999;
  int FCmLastFpnt = 0;
  int32_t FCmSkip = 0;
  int64_t FCmLastBlocStart = -1;  // start of the last item when it is a Bloc
  static constexpr int FSzi = 4;

  FormatSettings FFmtSett;
};

class TRpBaseRTFReport : public TRpBaseReport {
 public:
  TRpBaseRTFReport();

  int Charset() const { return FCharset; }
  void SetCharset(int v) { FCharset = uint8_t(v); }
  int Lang() const { return FLang; }
  void SetLang(int v) { FLang = uint16_t(v); }
  TRpRTFOptions Options() const { return FOptions; }
  void SetOptions(TRpRTFOptions v) { FOptions = v; }
  bool HasOption(TRpRTFOption o) const { return (FOptions & rpOpt(o)) != 0; }

  static QString CreateFileName(const QString& directory, const QString& prefix);
  static QString CreateFileName(const QString& directory, const QString& prefix,
                                const QString& extension);

  // Quote pairs
  bool LeftQuote(QChar ch) const override;
  bool RightQuote(QChar lq, QChar ch) const override;
  bool IsQuoted(const QString& s) const override;

  // Scanner
  QByteArray getns(int n) const;
  // getns without building a byte array: fills out with n characters.
  void Peek(char* out, int n) const;
  QString GetNextReportField();
  // The field GetNextReportField gave last is a bare name (no RTF, blank,
  // quote or bracket): CutRtString would give it back as its field text.
  bool FieldIsName() const { return FFieldIsName; }
  void CutRtString(const QString& rtstring, QString& fldstring, QString& outstring);
  QString KillPar();
  void SaveToOutTable(int fid);

  // Text escaping
  QString txt2rtf(const QString& s) const;
  // Whether txt2rtf writes the character as "\u" with a fallback.
  bool txtNeedsUnicode(QChar c) const;
  // wr(prefix), wr(txt2rtf(s)), wr(tail), without the intermediate texts.
  void wrTxt(const QString& prefix, const QString& s, const QString& tail);

  // Table writers
  void OutFontTable();
  void OutColorTable();
  void OutStyle();

  // Tables read from the template and regenerated at the end of a run.
  const TRpFontStringList& RTFFont() const { return FRTFFont; }
  TRpColorStringList& RTFColor() { return FRTFColor; }
  const QStringList& RTFStyle() const { return FRTFStyle; }
  const QStringList& RTFDocInfo() const { return FRTFDocInfo; }
  const std::vector<TRpColor>& DocColorTable() const { return FDocColorTable; }
  const std::vector<TRpOutTabRec>& OutTab() const { return FOutTab; }
  int UnicodeSkipCount() const { return FUnicodeSkipCount; }
  void SetUnicodeSkipCount(int v) { FUnicodeSkipCount = v; }
  bool InTable() const { return FInTable; }
  const TRpColor& BasicColor(int i) const { return FColorTable[size_t(i)]; }
  static constexpr int FColorCount = 16;

  // Replaces the regenerated tables once an RTF value has been merged in.
  void SetRTFTables(const QStringList& fonts, const QStringList& colors, const QStringList& styles) {
    FRTFFont = fonts;
    static_cast<QStringList&>(FRTFColor) = colors;
    FRTFStyle = styles;
  }
  // Resets the per-run state of the scanner (tables, flags, \uc stack).
  void ResetScanner();

 protected:
  // Scanner pieces
  bool LookAheadIs(const char* word, int n, bool wholeWord) const;
  bool IsBoundary();
  bool NeedToSkipBlock() const;
  bool isBackSlash(char ch) const;
  bool isLeftQuote(char ch);
  bool isRightQuote(char ch);
  bool DelimiterAhead() const;
  bool GroupAtBrace(const char* w, int j, int& blocEnd);
  bool GroupAtBrace(int& blocEnd);
  void TakeGroup(int what, int& blocEnd);
  void ProcessFontTable();
  void ProcessColorTable();
  void ProcessGroupList(QStringList& list, bool fonts);
  void SkipBlock();
  bool ReadBody(QString& raw);
  bool VisibleText(const char* bytes, qsizetype n);
  bool VisibleText(const QByteArray& bytes) { return VisibleText(bytes.constData(), bytes.size()); }
  bool VisibleTemplateText(int from, int to);

  std::vector<TRpOutTabRec> FOutTab;
  uint8_t FCharset = 1;
  int FQuoteIndex = 0;
  int FQuoteSkip = 0;
  QString FQuoteStr;
  bool FIsFontTable = false, FIsColorTable = false, FIsStyle = false, FIsDocInfo = false;
  bool FInTable = false;
  bool FTableRowOpen = false;
  uint16_t FDocColorCount = 0;
  std::vector<TRpColor> FDocColorTable;
  TRpFontStringList FRTFFont;
  TRpColorStringList FRTFColor;
  QStringList FRTFStyle;
  QStringList FRTFDocInfo;
  uint16_t FLang = 0;
  TRpRTFOptions FOptions = rpOpt(eoGraphicsBinary) | rpOpt(eoDotAsColon);
  int FUnicodeSkipCount = 1;
  TRpIntStack FUcStack;
  std::vector<TRpColor> FColorTable;
  int64_t FAbandonedWork = 0;  // bytes read by field bodies that did not close
  int64_t FKillParWork = 0;    // bytes looked at for the paragraphs of block commands
  bool FFieldIsName = false;
  // The prefix that wrTxt wrote last, as a text and in the output's code
  // page: every value of a run comes with the same one.
  QString FTxtPrefix;
  QByteArray FTxtPrefixBytes = QByteArray(16, '\0');  // at least sixteen bytes, the prefix's first
  qsizetype FTxtPrefixLen = 0;
};
