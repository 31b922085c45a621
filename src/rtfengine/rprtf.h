#pragma once
// The RTF template engine component: the block stack, the compile and execute
// driver, the built-in function dispatch and the value writers.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "rtfengine/rpbasereport.h"
#include "rtfengine/rprtf_pictures.h"

class TRpRTF;

// One block (SCAN, IF, ELSE, ELSIF) of a run.
class TRpScanInfo {
 public:
  TRpScanInfo(TRpRTF* owner, int number, int level, int rplngId, int cmpos, int pnt, IRpDataSet* ds,
              bool page, bool noeof, bool iswhile, const QString& whileString);

  TRpRTF* FOwnerReport;
  int32_t FNumber;
  int32_t FLevel;
  int32_t FrplngId;
  int32_t FScanPnt;
  int32_t FCmPosition;
  int32_t FEntryCmPosition;
  int32_t FScanEntryPnt;
  bool FIsEntry = false;
  int32_t FFooterCmPosition;
  int32_t FScanFooterPnt;
  bool FIsFooter = false;
  IRpDataSet* FDataSet;
  bool FUseBookMarkList = false;
  const QList<QByteArray>* FBookMarkList = nullptr;
  int32_t FBookMarkPos = 0;
  bool FNewPage;
  bool FNoEof;
  bool FIsWhile;
  QString FWhileString;
  bool FIsCompleted = false;
  bool FFirstPass = true;
  bool FScanManageResult = false;
  bool FBalance = false;
  int32_t FFullBalance = 0;
  QString FEmptyBalanceS;
  bool FSkipBracesKnown = false;  // FEmptyBalanceS has been collected

  int Number() const { return FNumber; }
  int ScanLevel() const { return FLevel; }
  int RpLngId() const { return FrplngId; }
  IRpDataSet* DataSet() const { return FDataSet; }
  // Walk only the given rows, in the list's order; none clears the choice.
  void SetSelectedRows(const QList<QByteArray>* list) {
    FBookMarkList = list;
    if (!list) FUseBookMarkList = false;
  }
  void SetUseSelectedRows(bool v) { FUseBookMarkList = v; }
};

// The blocks of one run: a stack of open blocks while compiling, a table with
// a current block while executing.
class TRpScans {
 public:
  explicit TRpScans(TRpRTF* owner) : FOwnerReport(owner) {}
  void EnterScan(int m_cmpos, int m_pnt, IRpDataSet* Ds, bool m_page, bool m_noeof, bool m_iswhile,
                 const QString& swh, int mrplngId);
  void ExitScan();
  void SetScanEntry(int m_cmpos, int m_pnt);
  void SetScanFooter(int m_cmpos, int m_pnt);
  int GetCurrentScanNum() const;
  TRpScanInfo* GetTopScanInfo() const;
  // Set and read at every block item and expression: kept inline.
  void SetCurrentScan(int n) {
    FNum = uint16_t(n);
    const TRpScanInfo* s = Block(n);
    FScLevel = s ? uint16_t(s->FLevel) : 0;
  }
  TRpScanInfo* GetCurrentScanInfo() const { return FNum == 0 ? nullptr : Block(FNum); }
  void GoFirst();
  void GoNext();
  bool NotDataSetEof() const;
  bool NotEof() const;
  bool LastManageResult() const;
  int GetScanpnt() const;
  int GetScanEntryPnt() const;

  int ScElsIfCount() const { return FElsIfCount; }
  void SetScElsIfCount(int v) { FElsIfCount = uint16_t(v); }
  int ScLevel() const { return FScLevel; }
  int ScCount() const { return FScCount; }
  int ScLevelMax() const { return FScLevelMax; }
  TRpScanInfo* Block(int n) const {  // 1-based; null when out of range
    if (n < 1 || n > int(FArrScanInfo.size())) return nullptr;
    // The table hands out its blocks for changing, as it did when it held
    // them by pointer.
    return const_cast<TRpScanInfo*>(&FArrScanInfo[size_t(n - 1)]);
  }
  TRpRTF* OwnerReport() const { return FOwnerReport; }

 private:
  TRpRTF* FOwnerReport;
  std::vector<TRpScanInfo> FArrScanInfo;
  uint16_t FScCount = 0;
  uint16_t FScLevel = 0;
  std::vector<uint16_t> FScanNum;
  uint16_t FScLevelMax = 0;
  uint16_t FNum = 0;
  uint16_t FElsIfCount = 0;
};

using TRpOnScanEvent = std::function<void(TRpScanInfo*)>;

class TRpRTF : public TRpBaseRTFReport {
 public:
  TRpRTF();
  ~TRpRTF() override;

  bool DisableControls() const { return FDisableControls; }
  void SetDisableControls(bool v) { FDisableControls = v; }
  std::function<void(TRpRTF*)> OnFinished;
  TRpOnScanEvent OnScanBefore, OnScanRecord, OnScanEof;

  // Runs the template with the datasets and writes the merged document into
  // OutStream, which afterwards holds exactly that document, positioned at 0.
  void ExecuteStream(const QList<IRpDataSet*>& DS, QIODevice* OutStream);
  // The same into the file OutFile.
  void Execute(const QList<IRpDataSet*>& DS);
  void ExecuteOpen(const QList<IRpDataSet*>& DS, int ShowCmd);
  bool ExecuteSuccessful() const { return FExecuteSuccessful; }
  QString LastErrMsg() const { return FLastErrMsg; }
  bool ManageResult() const { return FManageResult; }
  // Loop passes a whole run may make, all loops together, before it fails.
  int LoopLimit() const { return FLoopLimit; }
  void SetLoopLimit(int v) { FLoopLimit = v; }
  // IF and SCAN commands that may stand one inside the other.
  int MaxBlockNesting() const { return FMaxBlockNesting; }
  void SetMaxBlockNesting(int v) { FMaxBlockNesting = v; }
  // Bytes the merged document may grow to before the run fails.
  qint64 MaxOutputSize() const { return FMaxOutputSize; }
  void SetMaxOutputSize(qint64 v) { FMaxOutputSize = v; }
  TRpScans* Scans() const { return FScs.get(); }
  // Pictures: the event offered each picture's size and frame, the folder
  // that FIMG reads picture files from (empty: the template file's folder)
  // and the largest picture file read.
  TRpOnImageFormat OnImageFormat;
  QString ImageBaseDir() const { return FImageBaseDir; }
  void SetImageBaseDir(const QString& v) { FImageBaseDir = v; }
  qint64 ImageMaxSize() const { return FImageMaxSize; }
  void SetImageMaxSize(qint64 v) { FImageMaxSize = v; }

  void UDFArg2Var(TRpObject* Arg, TRpReportVariable& v, TRpDataType dt) const;
  void ExecUDF(int udfnumber, TRpUDFArgs& Args, int ArgCount, TRpObject* UDFResult, const QString& ishexpr);

  // Value writers
  void WriteVarRTF(const QString& s, const TRpFieldFormat& fmt, const QString& soutrtf);
  void WriteFieldRTF(IRpField* Fld, const TRpFieldFormat& fmt, const QString& soutrtf);
  QString GetFieldString(IRpField* Fld, const TRpFieldFormat& fmt);
  void MakeFloatString(QString& s, const TRpFieldFormat& fmt) const;
  void WriteLink(const QString& s, const QString& soutrtf);

  // Field classification of the compile pass.
  int fldnum(QString& tst, TRpFieldFormat& fformat) { return fldnum(tst, fformat, nullptr); }
  // The same; for an expression, first receives its first operand as read
  // (the text a view of tst's beginning), which the conversion need not read again.
  int fldnum(QString& tst, TRpFieldFormat& fformat, TRpExprElement* first);

 protected:
  virtual void PutField();
  void ExecReport(const QList<IRpDataSet*>& DS);

  // Built-in functions. InitFunctions acts for VAR and the aggregates.
  virtual void DoFunctions(int udfnumber, TRpUDFArgs& Args, TRpObject* UDFResult, const QString& ishexpr);
  virtual void InitFunctions(int udfnumber, TRpUDFArgs& Args, int ArgCount, const QString& ishexpr);
  // The string, number and date functions; false for any other number.
  bool DoStdFunctions(int udfnumber, TRpUDFArgs& Args, TRpReportVariable* res, const QString& ishexpr);
  virtual void DefineFieldNumber(TRpRowContent& rc);

  // Block commands and their items.
  virtual void CompileBlockCommand(int cls, const QString& raw, const QString& fldname,
                                   const QString& fldoutstr);
  virtual void ExecBlockItem(int32_t id);
  // parts: the number of the command's comma parts; cmd: the first one.
  void ProcessIfDefinition(qsizetype parts, const QString& cmd, const QString& fldname, const QString& fldoutstr);
  void ProcessElsIfDefinition(qsizetype parts, const QString& cmd, const QString& fldname, const QString& fldoutstr);
  void ProcessElseDefinition(qsizetype parts, const QString& fldname, const QString& fldoutstr);
  void ProcessEndIfDefinition(qsizetype parts, const QString& fldname, const QString& fldoutstr);
  void ProcessScanDefinition(int cls, const QStringList& parts, const QString& fldname,
                             const QString& fldoutstr);
  void CompileScanFunctions(const QStringList& parts, int from, const QString& fldname);
  void CompileCondition(const QString& text, int ScanNum);
  void SkipIfBlock(TRpScanInfo* b, const QString& SPar);
  void SkipScanBlock(TRpScanInfo* b, const QString& SPar);
  void SkipBlockItems(TRpScanInfo* b, const QString& SPar, bool initExpressions);
  void InitSkipUDF(QString* sout = nullptr);
  // The brace balance of one pass of every loop, in one walk over the items.
  void CountLoopBalances();
  void CheckOutputSize() const;
  void SpillWorkToFile();
  void CountPass(int n);
  void OpenBlock(int cmpos, IRpDataSet* ds, bool page, bool noeof, bool iswhile, const QString& cond,
                 int rplngId, const QString& command);
  static QString RemoveEmptyBrackets(const QString& s);
  // VAR, SET, :=, the aggregates and the dataset cursor functions; false
  // for any other number.
  bool DoVarFunctions(int udfnumber, TRpUDFArgs& Args, TRpObject* UDFResult, const QString& ishexpr);

  // Writers of pictures and of RTF values.
  virtual void WriteGraphicVarRTF(const QString& s, const TRpFieldFormat& fmt, const QString& soutrtf);
  virtual void WriteGraphicRTF(IRpField* Fld, const TRpFieldFormat& fmt, const QString& soutrtf);
  virtual void WritePictureResult(TRpPictureResult* pic, const TRpFieldFormat& fmt);
  virtual void InsertRtfValue(const QByteArray& rtf, const TRpFieldFormat& fmt);
  void WritePicture(const TRpPicture& pic, const TRpFieldFormat& fmt);
  void WritePictureWMF(const TRpPicture& pic, const TRpFieldFormat& fmt);
  // The picture group's header; frameW and frameH receive the physical size.
  QString MakeRTFString(const TRpPicture& pic, const TRpFieldFormat& fmt, bool wmf, int& frameW, int& frameH);
  void WriteGraphicBits(const QByteArray& data);
  // Reads a picture file of the allowed folder; false when it cannot.
  bool LoadPictureFile(const QString& name, TRpPicture& pic) const;

  // Compile steps offered to the block commands.
  // Compiles a call as an expression; returns false (after writing the field
  // back, or only its RTF) when the text calls no known function. ScanNum -1
  // stands for the innermost open block.
  bool CompileCall(const QString& text, const QString& ownText, const QString& fldoutstr,
                   const TRpFieldFormat& fmt, bool InDocument = true, bool IsManage = false,
                   int ScanNum = -1);
  void CompileArgs(int udfnumber, const TRpArgViews& args, int iifnumber, int argnumber,
                   int mainudfnumber, int depth);
  // The start of a compiled call: its ExprBegin item (ScanNum -1: the
  // innermost open block), and the error when the field's format function
  // does not take the call's result.
  void SaveExprBegin(int num, const QString& ownText, const QString& fldoutstr, const TRpFieldFormat& fmt,
                     bool InDocument, bool IsManage, int ScanNum);
  [[noreturn]] static void FormatMismatch(const TRpFieldFormat& fmt, const QString& callText);
  // The content of an operand's Field item (a variable, constant or dataset
  // field inside an expression or call).
  const TRpRowContent& OperandContent(const QString& field, const TRpFieldFormat& fmt);
  TRpRowContent FOperandRow, FExprBeginRow;
  // One argument (the i-th) of a call of udfnumber; local is the call's own
  // IIF number.
  void CompileArg(QStringView arg, int i, int udfnumber, int local, int depth);
  // An expression's operators compiled straight from their postfix order,
  // as the calls of its call text would be; false when that text must be
  // read instead (see ReadsAsTree).
  bool ReadsAsTree(int ce) const;
  void CompileExprNode(int ce, const int* size, int node, int iifnumber, int argnumber, int mainudfnumber,
                       int depth);
  void CompileExprTree(int ce, int iifnumber, int argnumber, int mainudfnumber, int depth);
  // An operand of a converted expression, the i-th of the operator udfnumber.
  void CompileOperand(const TRpExprElement& e, int i, int udfnumber, int depth);
  void CompileField(int cls, const QString& raw, const QString& fldname, const QString& fldoutstr,
                    const TRpFieldFormat& fmt);
  void ExecField(int32_t id);
  void ExecVarField();  // ExecField of a variable
  // The number (from 1) of the variable that a Field item names, 0 when
  // there is none; see FVarStamp. An item outside every loop runs once:
  // there is nothing to keep for it.
  int ItemVarNumber(const TRpRowRef& r) {
    if (r.at < FLoopItemsFrom || r.at >= FLoopItemsTo) return GetVarNumber(CmStr(r.Field));
    return LoopItemVarNumber(r);
  }
  int LoopItemVarNumber(const TRpRowRef& r);
  void ExecuteExpression();
  IRpDataSet* DataSetOf(const TRpRowContent& rc) const;
  IRpField* FieldOf(const TRpRowContent& rc) const;

  QString DefLang;
  QString FLangPrefix;  // "\lang", DefLang and a blank, written before every text value
  bool FManageResult = false;
  std::unique_ptr<TRpScans> FScs;
  QList<IRpDataSet*> FDFiles;

  // Operand stack, owned objects and noted IIF numbers of one expression.
  struct ExprState;
  void SkipIifPart(int endnumber, int iifcommandnumber, ExprState& st);
  // A third argument NORESET of SUM, CTN and CTS becomes a local false.
  void ApplyNoReset(int udfnumber, TRpUDFArgs& args, ExprState& st);
  TRpReportVariable* NewLocal(ExprState& st);
  TRpReportVariable* NewVariable(ExprState& st, const QString& name, bool local = false);
  std::unique_ptr<ExprState> FExprState;

 private:
  void CreateTmpStream();
  void SetOutf(bool workInFile);
  void Assemble(QByteArray* workMem);
  void FreeRun();
  void DisControls(const QList<IRpDataSet*>& DS);
  void RunFrame(const QList<IRpDataSet*>& DS, const std::function<void()>& AfterRun);
  void EnaControls(const QList<IRpDataSet*>& DS);

  // Argument helpers of the built-ins
  // An argument told apart once: a dataset field, or else a report
  // variable; neither when it has no value. The helpers below read it so.
  struct TRpArg {
    IRpField* f;
    TRpReportVariable* v;
    bool IsValue() const { return f || v; }
  };
  static TRpArg ArgOf(TRpObject* o) {
    IRpField* f = RpFieldOf(o);
    return {f, f ? nullptr : RpVariableOf(o)};
  }
  bool IsValueArg(TRpObject* o) const { return ArgOf(o).IsValue(); }
  TRpDataType ArgKind(TRpObject* o) const { return ArgKind(ArgOf(o)); }
  long double ArgFloat(TRpObject* o) const { return ArgFloat(ArgOf(o)); }
  QString ArgString(TRpObject* o) const { return ArgString(ArgOf(o)); }
  bool ArgBool(TRpObject* o) const { return ArgBool(ArgOf(o)); }
  TDateTime ArgDateTime(TRpObject* o) const { return ArgDateTime(ArgOf(o)); }
  TRpDataType ArgKind(const TRpArg& a) const;
  long double ArgFloat(const TRpArg& a) const;
  QString ArgString(const TRpArg& a) const;
  bool ArgBool(const TRpArg& a) const;
  TDateTime ArgDateTime(const TRpArg& a) const;
  void ArgToVar(const TRpArg& a, TRpReportVariable& v, TRpDataType dt) const;
  void DoOperator(int udfnumber, TRpUDFArgs& Args, TRpReportVariable* res, const QString& ishexpr);
  // fldnum's reading of a field that is no command, plain name or digits.
  [[gnu::noinline]] int FieldClassRead(QString& tst, TRpFieldFormat& fformat, TRpExprElement* first);

  // Block language state of one run.
  std::vector<int> FElsIfChains;     // pending ELSIF levels of each open IF chain
  std::vector<QString> FBlockCommands;  // command text by block number
  std::vector<int> FBlockParents;    // enclosing block by block number (0: none)
  QStringList FCommandParts;         // the parts of the block command being compiled
  long long FRunPasses = 0;          // loop passes made so far in the run
  int FOpenCommands = 0;             // IF and SCAN commands open while compiling
  int FLoopLimit = 1000000;
  int FMaxBlockNesting = 1000;
  qint64 FMaxOutputSize = 256LL * 1024 * 1024;
  // Work output beyond this size goes to a temporary file.
  static constexpr qsizetype kWorkInMemory = 8 * 1024 * 1024;
  QString FImageBaseDir;
  qint64 FImageMaxSize = 20 * 1024 * 1024;

  bool FDisableControls = true;
  std::vector<bool> FControlStatus;
  bool FExecuteSuccessful = false;
  QString FLastErrMsg = QStringLiteral("No errors.");
  int64_t FWritten = 0;
  QByteArray FWorkMem;  // the work output of the run being assembled
  qint64 FWorkOrigin = 0;  // where the work starts in the work stream
  // A variable's number, once found, is kept in its Field item (in the
  // NField slot, which variable items do not use) with this stamp in the
  // Defined slot: it holds while the stamp is the current one. The stamp
  // changes with every run and whenever the variable list may have moved
  // its entries. Items are written with 0 or 1 there, which no stamp is.
  int32_t FVarStamp = 1;
  // The items from the first loop's start to the last loop's end: only
  // they can run more than once in a run.
  int64_t FLoopItemsFrom = 0, FLoopItemsTo = 0;
  quint64 FVarStampGeneration = 0;
  void NewVarStamp() {
    FVarStamp = FVarStamp == INT32_MAX ? 2 : FVarStamp + 1;
    FVarStampGeneration = FVarList.Generation();
  }
};
