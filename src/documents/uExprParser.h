#pragma once
// The expression language of documents and procedure nodes: the lexer, the
// token kinds with their priorities and the evaluator over Variant values.
// Expressions come from downloaded packages, so the evaluator reads exactly
// one expression (optionally inside the one "result := ...;" block that
// document expressions are wrapped in) and nothing else: no statements, no
// declarations, no automation objects, no external functions.
//
// Every identifier and function call that the language does not know itself
// goes to the OnGetValue hook with the call's evaluated arguments.
//
// A text is read once into a compiled form: the steps the reading would
// take, in the same order (constants, identifier look-ups, operators and the
// checks that depend on values), with a syntax error kept as a last step
// that fails. Running the compiled form calls the hooks and fails exactly
// where and when reading the text would have; hooks are always asked again,
// since the values behind the names change between runs.
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Variant.h"

// ---- token kinds

using TTokenKind = int;

inline constexpr TTokenKind ttUnknown = -1;  // not a valid token
inline constexpr TTokenKind ttEmpty = 0;     // end of text
inline constexpr TTokenKind ttIdentifier = 10;
inline constexpr TTokenKind ttInteger = 11;
inline constexpr TTokenKind ttDouble = 12;
inline constexpr TTokenKind ttString = 13;
inline constexpr TTokenKind ttBoolean = 14;

inline constexpr TTokenKind ttNot = 21;
inline constexpr TTokenKind ttMul = 22;
inline constexpr TTokenKind ttDiv = 23;
inline constexpr TTokenKind ttIntDiv = 24;
inline constexpr TTokenKind ttMod = 25;
inline constexpr TTokenKind ttAnd = 26;
inline constexpr TTokenKind ttPlus = 27;
inline constexpr TTokenKind ttMinus = 28;
inline constexpr TTokenKind ttOr = 29;
inline constexpr TTokenKind ttEqu = 30;
inline constexpr TTokenKind ttGreater = 31;
inline constexpr TTokenKind ttLess = 32;
inline constexpr TTokenKind ttNotEqu = 33;
inline constexpr TTokenKind ttEquGreater = 34;
inline constexpr TTokenKind ttEquLess = 35;
inline constexpr TTokenKind ttShl = 36;
inline constexpr TTokenKind ttShr = 37;
inline constexpr TTokenKind ttXor = 38;

inline constexpr TTokenKind ttLB = 40;            // (
inline constexpr TTokenKind ttRB = 41;            // )
inline constexpr TTokenKind ttCol = 42;           // ,
inline constexpr TTokenKind ttPoint = 43;         // .
inline constexpr TTokenKind ttColon = 44;         // :
inline constexpr TTokenKind ttSemicolon = 45;     // ;
inline constexpr TTokenKind ttLS = 46;            // [
inline constexpr TTokenKind ttRS = 47;            // ]
inline constexpr TTokenKind ttDoublePoint = 48;   // ..
inline constexpr TTokenKind ttDoubleQuote = 49;   // the double-quote character (no string delimiter)

inline constexpr TTokenKind ttFalse = 63;
inline constexpr TTokenKind ttTrue = 65;
// Keywords of the statement layer: they end an expression when met inside one.
inline constexpr TTokenKind ttBegin = 66;
inline constexpr TTokenKind ttEnd = 67;
inline constexpr TTokenKind ttIf = 68;
inline constexpr TTokenKind ttThen = 69;
inline constexpr TTokenKind ttElse = 70;
inline constexpr TTokenKind ttWhile = 71;
inline constexpr TTokenKind ttDo = 72;
inline constexpr TTokenKind ttRepeat = 73;
inline constexpr TTokenKind ttUntil = 74;
inline constexpr TTokenKind ttProcedure = 75;
inline constexpr TTokenKind ttFunction = 76;
inline constexpr TTokenKind ttFor = 77;
inline constexpr TTokenKind ttTo = 78;
inline constexpr TTokenKind ttBreak = 79;
inline constexpr TTokenKind ttContinue = 80;
inline constexpr TTokenKind ttVar = 81;
inline constexpr TTokenKind ttTry = 82;
inline constexpr TTokenKind ttFinally = 83;
inline constexpr TTokenKind ttExcept = 84;
inline constexpr TTokenKind ttOn = 85;
inline constexpr TTokenKind ttRaise = 86;
inline constexpr TTokenKind ttExternal = 87;
inline constexpr TTokenKind ttUnit = 88;
inline constexpr TTokenKind ttUses = 89;
inline constexpr TTokenKind ttConst = 90;
inline constexpr TTokenKind ttPublic = 91;
inline constexpr TTokenKind ttPrivate = 92;
inline constexpr TTokenKind ttProtected = 93;
inline constexpr TTokenKind ttPublished = 94;
inline constexpr TTokenKind ttProperty = 95;
inline constexpr TTokenKind ttClass = 96;
inline constexpr TTokenKind ttType = 97;
inline constexpr TTokenKind ttInterface = 98;
inline constexpr TTokenKind ttImplementation = 99;
inline constexpr TTokenKind ttExit = 100;
inline constexpr TTokenKind ttArray = 101;
inline constexpr TTokenKind ttOf = 102;
inline constexpr TTokenKind ttCase = 103;
inline constexpr TTokenKind ttProgram = 104;
inline constexpr TTokenKind ttIn = 105;
inline constexpr TTokenKind ttRecord = 106;
inline constexpr TTokenKind ttDownTo = 107;

// The kind of a token text.
TTokenKind TokenTyp(QStringView Token);
// The keyword kind of a text (compared without regard to case), or -1.
TTokenKind PaTokenizeTag(QStringView TokenStr);
// The binding priority of an operator (a higher number binds tighter); 0 for
// every other kind.
int Prior(TTokenKind TTyp);

// ---- errors

// Error codes of the expression layer.
enum : int {
  ieInternal = 2,
  ieForeign = 6,  // any other failure during evaluation; its own message
  ieExpressionOverflow = 8,
  ieRecordNotDefined = 31,
  ieTypeMismatch = 53,
  ieBadRemark = 101,
  ieExpected = 103,
  ieUnknownIdentifier = 104,
  ieIntegerRequired = 108,
  ieClassRequired = 109,
  ieMissingOperator = 110,
  ieArrayIndexOutOfBounds = 171,
  ieArrayTooManyParams = 172,
  ieArrayNotEnoughParams = 173,
  ieArrayRequired = 176,
  ieIncompatibleTypes = 183,
};

class EJvInterpreterError : public std::exception {
 public:
  EJvInterpreterError() = default;
  EJvInterpreterError(int AErrCode, int AErrPos, const QString& AErrName1 = QString(),
                      const QString& AErrName2 = QString());
  // A foreign failure (code 6) with its own message.
  static EJvInterpreterError Foreign(const QString& AMessage, int AErrPos = -1);

  int ErrCode = 0;
  int ErrPos = -1;  // character position from 1, -1 when unknown
  QString ErrName1;
  QString ErrName2;
  QString ErrMessage;  // the formatted message
  int ErrLine = 0;
  QString ErrUnitName;
  int ExceptionPos = -1;

  void Assign(const EJvInterpreterError& AError) { *this = AError; }
  void Clear();
  QString Message() const { return ErrMessage; }
  const char* what() const noexcept override;

 private:
  std::string FWhat;
};

// The text of an error code, with its %s place holders not yet filled.
QString InterpreterErrorText(int ACode);

// ---- lexer

class TJvInterpreterParser {
 public:
  void SetSource(const QString& Value);
  const QString& Source() const { return FSource; }
  // Back to the start of the text.
  void Init() { FPos = 0; }
  // The next token text (empty at the end of the text). A "#65" character
  // code comes back as the one-character literal "'A'". Raises 101 on a
  // broken comment.
  QString Token();
  int Pos() const { return FPos; }
  void SetPos(int APos) { FPos = APos; }

  // The next token for the evaluator: its kind, its text (a view into the
  // source) and, for a text literal, its value. beg is the index of its
  // first character.
  struct TToken {
    TTokenKind kind = ttEmpty;
    QStringView text;
    QString strValue;
    int beg = 0;
  };
  void Next(TToken& tok);

 private:
  void SkipBlanksAndComments();
  QString FSource;
  int FPos = 0;
};

// ---- arguments of one call

class TJvInterpreterExpression;

// What a hook found for one name of a compiled text, kept with the compiled
// form from run to run, so that a hook asked the same name again can answer
// without looking it up. Only the hook that wrote it reads it: it marks it
// with an address of its own (Owner) and decides itself, from the Keys it
// wrote, whether what it kept still holds. The evaluator hands it over and
// never looks inside.
struct TJvHookMemo {
  const void* Owner = nullptr;  // nullptr: nothing kept
  std::array<quint64, 4> Keys{};
  bool Found = false;
  Variant Value;
  // Set by the evaluator when the text was read: the name's value is only
  // compared, by the very next step, and then dropped. The hook may then
  // answer with a text that borrows the characters of a value it keeps in
  // this memo (QString::fromRawData) instead of sharing it, which spares
  // counting references twice at every run.
  bool Lend = false;
};

class TJvInterpreterArgs {
 public:
  static constexpr int MaxArgs = 33;

  int Count = 0;
  std::array<Variant, MaxArgs> Values;
  std::array<Variant::Type, MaxArgs> Types{};
  std::array<QString, MaxArgs> Names;  // the identifier of an argument written as one plain identifier
  bool HasVars = false;
  bool Indexed = false;        // written with "[" (an index, not a call)
  bool ReturnIndexed = false;  // the hook has applied the index itself
  bool HasResult = false;      // the value is used
  bool Assignment = false;
  const void* Obj = nullptr;   // no hook of this program answers with objects
  int ObjTyp = 0;
  QString Identifier;
  // The identifier upper-cased, made once when the text is read: hooks that
  // look names up upper-cased take it instead of upper-casing Identifier at
  // every call. Null when the caller of a hook did not set it.
  QString UpperIdentifier;
  // The memo of this call of the compiled text being run, for the hook to
  // use; nullptr when the hook is asked from elsewhere.
  TJvHookMemo* Memo = nullptr;

  void Clear() {
    Count = 0;
    HasVars = false;
    Indexed = false;
    ReturnIndexed = false;
    HasResult = false;
    Assignment = false;
    Obj = nullptr;
    ObjTyp = 0;
    Memo = nullptr;
  }
  void Delete(int Index);
};

// The identifier hook: Value starts empty and Done false; the handler sets
// both to claim the name.
using TJvInterpreterGetValue = std::function<void(TJvInterpreterExpression* Sender, const QString& Identifier,
                                                  Variant& Value, TJvInterpreterArgs& Args, bool& Done)>;

// ---- evaluator

// The compiled form of one text (immutable but for the memos hooks keep in
// it; may be shared between runs and kept by a cache).
struct TJvCompiledExpression;
struct TJvCompiledExpressionCall;

class TJvInterpreterExpression {
 public:
  static constexpr int StackSize = 200;
  // Nesting of brackets, signs and calls; deeper texts fail as too complex.
  static constexpr int MaxDepth = 256;

  TJvInterpreterExpression() = default;
  virtual ~TJvInterpreterExpression() = default;
  TJvInterpreterExpression(const TJvInterpreterExpression&) = delete;
  TJvInterpreterExpression& operator=(const TJvInterpreterExpression&) = delete;

  const QString& Source() const { return FParser.Source(); }
  // Sets the text; the compiled form of the old text is dropped.
  void SetSource(const QString& Value);

  // Evaluates the source as one expression that must end the text; the value
  // goes to VResult. Raises EJvInterpreterError (or lets a hook's own
  // exception through) on any failure, leaving VResult empty. The source is
  // compiled at its first run and the compiled form reused until it changes.
  void Run();

  // Reads AText (which becomes the source) into its compiled form, with the
  // grammar of this class. Never raises for a faulty text: the error is the
  // compiled form's last step.
  std::shared_ptr<const TJvCompiledExpression> Compile(const QString& AText);
  // Runs a compiled form as Run does.
  void RunCompiled(const TJvCompiledExpression& ACode);

  const Variant& VResult() const { return FVResult; }
  const EJvInterpreterError& LastError() const { return FLastError; }

  TJvInterpreterGetValue OnGetValue;

  // Asks the names the language knows itself, then OnGetValue; true when
  // one of them answered.
  bool GetValue(const QString& Identifier, Variant& Value, TJvInterpreterArgs& Args);
  // Applies the indexes in Args to Variable.
  virtual void GetElement(const Variant& Variable, Variant& Value, TJvInterpreterArgs& Args);

  // Position of the current token (from 1) and after it.
  int PosBeg() const { return FTok.beg + 1; }
  int PosEnd() const { return FParser.Pos() + 1; }

 protected:
  // Reads the whole text; the base reads one bare expression.
  virtual void CompileTop();

  void NextToken();
  void Back();
  [[noreturn]] void ErrorExpected(const QString& Exp);
  [[noreturn]] void Error(int ACode, const QString& AName1 = QString(), const QString& AName2 = QString());
  void Expression1();

  TJvInterpreterParser FParser;
  TJvInterpreterParser::TToken FTok;
  TTokenKind TTyp = ttEmpty;
  TTokenKind PrevTTyp = ttEmpty;
  // While set, "result" names the block's own result variable.
  bool FResultIsVariable = false;

 private:
  // Reading (compiling): each routine appends the steps that evaluating its
  // part of the text takes.
  void Expression(TTokenKind OpTyp);
  Variant TokenValue() const;
  void InternalGetValue();
  int ReadArgs(QStringList& Names, TTokenKind Close);
  void SetConstructor();
  void Push();
  void Pop();
  void Emit(int AOp, int AArg = 0, int AArg2 = 0);
  // Whether the last step is a comparison, whose value is never empty.
  bool endsInComparison() const;
  void lendToComparison();

  // Running.
  Variant Execute(const TJvCompiledExpression& ACode);
  void Resolve(const TJvCompiledExpressionCall& ACall, TJvInterpreterArgs& Args, Variant* AStack, int& ASp);
  bool ResolveName(int AKind, const QString& AName, Variant& Value, TJvInterpreterArgs& Args);
  std::unique_ptr<TJvInterpreterArgs>* ArgsFor(const TJvCompiledExpression& ACode);

  // State of one reading. FStackPtr follows the evaluator's stack of
  // StackSize values, whose overflow is an error of the text.
  TJvCompiledExpression* FCode = nullptr;
  int FStackPtr = -1;
  int FDepth = 0;
  int FVmDepth = 0;
  bool FBacked = false;
  qint64 FTokenCount = 0;

  std::shared_ptr<const TJvCompiledExpression> FCompiled;  // of the source
  std::vector<std::unique_ptr<TJvInterpreterArgs>> FArgsPool;  // one per call of the text, reused
  std::vector<std::vector<std::unique_ptr<TJvInterpreterArgs>>> FNestedArgs;
  std::vector<Variant> FVm;  // the value stack of a run, reused
  int FRunDepth = 0;
  Variant FVResult;
  EJvInterpreterError FLastError;
};

// The runner that document expressions use. Besides a bare expression it
// accepts the one block "begin" CR "result := " expression ";" CR "end;"
// and takes the value assigned to result. Any other statement, declaration
// or text after the block makes the run fail.
// Inside the block, "result" is the block's result variable: null until the
// block assigns it, and never asked of the hook.
class TJvInterpreterProgram : public TJvInterpreterExpression {
 protected:
  void CompileTop() override;
};
