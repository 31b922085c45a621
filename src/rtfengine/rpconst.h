#pragma once
// Constants, tables and exception classes of the RTF template engine.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <stdexcept>

// The engine's own exceptions. The general exception class of the engine's
// type errors is std::runtime_error itself.
class ERpEngineError : public std::runtime_error {
 public:
  explicit ERpEngineError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
};
class EBadRtfFormat : public ERpEngineError { using ERpEngineError::ERpEngineError; };
class EIOError : public ERpEngineError {
 public:
  using ERpEngineError::ERpEngineError;
  // A failed write or read of a file: the file (empty when the device has no
  // name) and whether the file system had no room left, so that a caller can
  // tell the user where and why.
  EIOError(const QString& msg, const QString& path, bool diskFull)
      : ERpEngineError(msg), Path(path), DiskFull(diskFull) {}
  QString Path;
  bool DiskFull = false;
};
class EIllegalScanUse : public ERpEngineError { using ERpEngineError::ERpEngineError; };
class EIllegalFunctionUse : public ERpEngineError { using ERpEngineError::ERpEngineError; };
class EIllegalIFUse : public ERpEngineError { using ERpEngineError::ERpEngineError; };

class QIODevice;
// Output of a run. Every byte handed to a device is checked: a short or
// failed write, read or flush raises EIOError with the file's name and the
// system's reason, so that a run never ends as a success with a document cut
// short.
void RpWriteAll(QIODevice* d, const char* p, qint64 n);
inline void RpWriteAll(QIODevice* d, const QByteArray& b) { RpWriteAll(d, b.constData(), b.size()); }
// Hands what a file device still buffers to the system.
void RpFlush(QIODevice* d);
void RpSeek(QIODevice* d, qint64 pos);
// Reads exactly n bytes (at most 1 GB at a time).
QByteArray RpReadExactly(QIODevice* d, qint64 n);

// Raises the general exception class with a text.
[[noreturn]] void RpRaise(const QString& msg);
// The text of any exception, as the engine records it in LastErrMsg.
QString RpErrorText(const std::exception& e);

// Base of every object that can stand as a function argument or result.
class TRpReportVariable;
class IRpField;

class TRpObject {
 public:
  virtual ~TRpObject() = default;
  // What the object is: asked of every operand of every operator, where a
  // run-time type test would cost more than the operation.
  virtual TRpReportVariable* AsReportVariable() { return nullptr; }
  virtual IRpField* AsRpField() { return nullptr; }
};
inline TRpReportVariable* RpVariableOf(TRpObject* o) { return o ? o->AsReportVariable() : nullptr; }
inline IRpField* RpFieldOf(TRpObject* o) { return o ? o->AsRpField() : nullptr; }

enum TRpDataType { rpdtUnknown = 0, rpdtString = 1, rpdtNumber = 2, rpdtBoolean = 3, rpdtDateTime = 4 };

enum TRpRTFOption {
  eoGraphicsWmfCompatible = 0,
  eoGraphicsBinary,
  eoClearMissedFields,
  eoDotAsColon,
  eoNumericFormatClearZero,
  eoKeepFrtfPar,
  eoProcessFormFields
};
using TRpRTFOptions = unsigned;  // bit set of TRpRTFOption
constexpr TRpRTFOptions rpOpt(TRpRTFOption o) { return 1u << unsigned(o); }

// Result kinds of template functions.
constexpr int udfrNil = 0;
constexpr int udfrTRpReportVariable = 1;
constexpr int udfrTPicture = 2;
constexpr int udfrTMemoryStream = 3;

// Format functions.
enum TRpFormatNumber {
  fmtNOFORMAT = 0, fmtFEXP, fmtFFIX, fmtFNUM, fmtFCUR, fmtFIMG, fmtFLNK,
  fmtFFIXR, fmtFNUMR, fmtFDTM, fmtFBOOL, fmtFRTF
};
enum class TRpFloatForm { none, exponent, fixed, number, currency };

struct TRpBaseFormatIDs {
  int id;
  const char* name;
  int argmin;
  int argmax;
  unsigned argtype;  // bit set of accepted result kinds
  bool isfloat;
  TRpFloatForm floatformat;
};
constexpr int RpBaseFormatsCount = 12;
extern const TRpBaseFormatIDs RpBaseFormatsArr[RpBaseFormatsCount];

struct TRPBaseFunctionIDs {
  int id;
  const char* name;
  int argmin;
  int argmax;
  int ResultType;
};
constexpr int RpBaseFunctionsCount = 68;
extern const TRPBaseFunctionIDs RpBaseFunctionsArr[RpBaseFunctionsCount];
// Name of a built-in by its (negative) number; empty when out of range.
QString RpBaseFunctionName(int udfnumber);

// Built-in function numbers used by the engine itself.
namespace rpf {
constexpr int SUM = -1, CTN = -2, CTS = -3, VAR = -4;
constexpr int SYS_AND = -5, SYS_OR = -6, SYS_LTEQ = -7, SYS_GTEQ = -8, SYS_NOTEQ = -9;
constexpr int SYS_UMINUS = -10, SYS_UPLUS = -11, SYS_NOT = -12, SYS_MULT = -13, SYS_DIV = -14;
constexpr int SYS_PERCENT = -15, SYS_ADD = -16, SYS_SUB = -17, SYS_GT = -18, SYS_LT = -19;
constexpr int IF = -20, WHILE = -21, BRACKETS = -22, SYS_EQ = -23, SET = -24;
constexpr int IIF = -62, ELSIF = -63, SYS_LET = -65;
constexpr int SYS_IIF_TEST = -66, SYS_IIF_TRUE = -67, SYS_IIF_FALSE = -68;
}  // namespace rpf

// Operator symbols and their internal function names.
struct TRpMathID {
  const char* symbol;
  const char* sysname;
  int operands;
  int priority;
  bool ReqBoolArg;
  bool AllowBoolArg;
  bool RetBoolRes;
};
constexpr int RpMathIDsCount = 21;
extern const TRpMathID RpMathIDs[RpMathIDsCount];
const TRpMathID* RpFindMathID(const QString& symbol);

// Block kinds of the template language.
constexpr int rplngScan = 0, rplngScanEntry = 1, rplngScanFooter = 2, rplngEndScan = 3;
constexpr int rplngIf = 4, rplngElse = 5, rplngEndIf = 6, rplngElsIf = 7;
extern const bool RpBaseLangControl[8][8];

// Item ids of the compiled stream.
namespace rpi {
constexpr int32_t Begin = -9999, End = -10000;
constexpr int32_t Bloc = -5, BalancedBloc = -10, TableBegin = -6, TableEnd = -7, Raw = -16;
constexpr int32_t Scan = -3, ScanWhile = -21, ScanEntry = -11, ScanFooter = -12, EndScan = -4;
constexpr int32_t EndIf = -24, If = -23, ScanSkip = -22, ScanFirst = -26;
constexpr int32_t ExprBegin = -13, ExprEnd = -14, ExecuteUDF = -15;
constexpr int32_t FontTable = -17, ColorTable = -18, StyleSheet = -19, DocInfo = -20;
}  // namespace rpi

// Field classes returned by the classifier.
namespace rpc {
constexpr int Scan = -3, ScanEntry = -11, ScanFooter = -12, EndScan = -4;
constexpr int If = -23, EndIf = -24, Else = -25, ElsIf = -27;
constexpr int Variable = 0, Call = 1, Number = 2, Text = 3, Boolean = 4, Date = 5;
constexpr int DotField = -1, ColonField = -2, Expression = -13, NoField = -5;
}  // namespace rpc

// Content kinds of a compiled field.
constexpr uint8_t rcdata = 0, rcsimple = 1, rcnottext = 2;

struct TRpFieldFormat {
  int fmtnumber = 0;
  int precision = 18;  // also ImgFmt (FIMG) and NDtStr (FDTM)
  int decimals = 2;
};

struct TRpRowContent {
  QString stestf;
  QString Dalias;
  QString Field;
  QString sout;
  int32_t NField = -1;
  TRpFieldFormat fmt;
  uint8_t ftype = rcsimple;
  uint8_t DefinedType = rcsimple;
  bool Defined = false;
};

constexpr int RpEngineVersion = 310;
constexpr int RpMaxLens = 10000;
// Limits that keep hostile templates from exhausting the stack.
constexpr int RpMaxCallDepth = 200;
constexpr int RpMaxOperandStack = 100000;
