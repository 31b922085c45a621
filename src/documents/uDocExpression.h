#pragma once
// The evaluator of document expressions: node trigger and skip conditions,
// IF-block conditions, calculated fields and calculated table columns.
// An evaluation never raises: it succeeds or fails as a Boolean. The names
// an expression used are recorded in two lists (resolved as variables, not
// resolved at all), and the built-in functions INTTOSTR, STRTOINT,
// STRTOFLOAT, TBLCOLSUM, SUM and CHKLITEMVALUE are offered to every
// identifier hook through FuncGetValue.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "documents/uExprParser.h"
#include "platform/Variant.h"

class TDocExpression;

// One typed variable of the default identifier lookup.
struct TVarInfo {
  QString VarName;  // upper case
  QString VarType;  // a field type code ("TXT", "NUM", ...)
  Variant VarValue;
};

// The sum of a table column (TBLCOLSUM, SUM). Set Done with the sum in
// Value; leave Done false to fail the evaluation (with ErrorMsg, the message
// is shown to the user first).
using TOnGetTableColSum = std::function<void(TDocExpression* Sender, const QString& TableName,
                                             const QString& ColName, bool& Done, QString& ErrorMsg,
                                             Variant& Value)>;
// The value of one check-list item (CHKLITEMVALUE), Index counting from 1.
using TOnGetCheckListItemValue = std::function<void(TDocExpression* Sender, const QString& CheckListName,
                                                    int Index, bool& Done, QString& ErrorMsg, Variant& Value)>;

class TDocExpression : public QObject {
 public:
  // With AOnDemandGetValue false the default lookup over the typed
  // variables (IntepreterGetValue) answers the names; with true the owner
  // installs its own hook on Interpreter()->OnGetValue.
  TDocExpression(QObject* AOwner, bool AOnDemandGetValue);
  ~TDocExpression() override;

  TJvInterpreterProgram* Interpreter() const { return FInterpreter.get(); }

  // Empties both name lists and keeps the text.
  void SetExpr(const QString& AExpr);
  const QString& Expr() const { return FExpr; }

  // Evaluates AExpr. True with the value in VResult when it evaluated and
  // no name was left undeclared; false otherwise, with VResult untouched.
  // An empty AExpr fails and leaves the name lists of the last evaluation.
  // A text is compiled at its first evaluation and its compiled form kept
  // (at most MaxCompiled texts, MaxCompiledChars characters in all); the
  // names are asked of the hooks at every evaluation.
  bool Eval(const QString& AExpr, Variant& VResult);

  static constexpr int MaxCompiled = 256;
  static constexpr qsizetype MaxCompiledChars = 256 * 1024;
  // How many compiled texts are kept now.
  int CompiledCount() const { return int(FCompiled.size()); }

  // Adds a typed variable unless the name is empty or already there (the
  // first definition wins). Null is kept as the empty text, or as 0 for a
  // "NUM" variable.
  void AddVar(const QString& AVarName, const QString& AVarType, const Variant& AVarValue);
  // The variable named AVarName (compared upper-cased), or nullptr.
  TVarInfo* FindVar(const QString& AVarName);

  bool HasVarsDeclared() const { return !FVarsExprDeclared.isEmpty(); }
  bool HasVarsUndeclared() const { return !FVarsExprUndeclared.isEmpty(); }
  // Upper-case names in the order met, repeats kept. Identifier hooks add
  // to them.
  QStringList& VarsExprDeclared() { return FVarsExprDeclared; }
  QStringList& VarsExprUndeclared() { return FVarsExprUndeclared; }

  // The message of the last failed evaluation.
  const QString& ErrorMessage() const { return FErrorMessage; }

  TOnGetTableColSum OnGetTableColSum;
  TOnGetCheckListItemValue OnGetChekcListItemValue;

  // The default identifier hook over the typed variables.
  void IntepreterGetValue(TJvInterpreterExpression* Sender, const QString& Identifier, Variant& Value,
                          TJvInterpreterArgs& Args, bool& Done);

 private:
  // The compiled form of AExpr; AHold keeps one that is not kept otherwise.
  const TJvCompiledExpression* Compiled(const QString& AExpr, std::shared_ptr<const TJvCompiledExpression>& AHold);

  std::unique_ptr<TJvInterpreterProgram> FInterpreter;
  QHash<QString, std::shared_ptr<const TJvCompiledExpression>> FCompiled;
  qsizetype FCompiledChars = 0;
  QString FLastText;  // the text last evaluated and its compiled form
  std::shared_ptr<const TJvCompiledExpression> FLastCode;
  int FEvalDepth = 0;
  QString FExpr;
  std::vector<std::unique_ptr<TVarInfo>> FVars;
  QHash<QString, TVarInfo*> FVarIndex;  // by the upper-case name
  QStringList FVarsExprDeclared;
  QStringList FVarsExprUndeclared;
  QString FErrorMessage;
};

// The built-in functions, for any identifier hook to call with its own
// evaluator as Validator. Sets Value and Done for a built-in; leaves both as
// they were for any other name. A wrong call raises EJvInterpreterError.
void FuncGetValue(TDocExpression* Validator, const QString& Identifier, Variant& Value,
                  TJvInterpreterArgs& Args, bool& Done);

// ---- table and check-list values read from their FieldValue markup

// The sum of a column over the rows of a table value: every child of the
// FieldValue root adds the text of its first cell whose ColFieldName equals
// AColName (without regard to case) and whose ColFieldType is "NUM", read in
// the Italian notation ("1.234,50"); an empty cell counts as 0. False when a
// cell is no number. Markup that does not parse, or has another root, sums
// to 0.
bool TblColSumFromMarkup(const QString& AMarkup, const QString& AColName, Variant& ASum);
// The state ("S" or "N") of item AIndex (from 1) of a check-list value, or
// the empty text when there is no such item.
QString CheckListItemValueFromMarkup(const QString& AMarkup, int AIndex);

// What the table and check-list built-ins need to know of a document's
// field. The guided form and the merge provide it.
struct TDocFieldValueInfo {
  QString FieldType;            // the field type code: "TBL", "CHKL", ...
  QString ValueMarkup;          // the stored value (FieldValue markup for tables and check lists)
  QStringList NumericColumns;   // a table's columns of type "NUM", by its column definitions
};

class TDocFieldValueSource {
 public:
  virtual ~TDocFieldValueSource() = default;
  // The field named AFieldName (upper case); false when there is none.
  virtual bool GetFieldValueInfo(const QString& AFieldName, TDocFieldValueInfo& AInfo) const = 0;
};

// Installs OnGetTableColSum and OnGetChekcListItemValue answering from the
// source (not owned; it must outlive the evaluator's use): a sum only for a
// table field and one of its "NUM" columns (exact name), an item value only
// for a check-list field. Anything else is left unanswered.
void ConnectFieldValueSource(TDocExpression& AExpr, const TDocFieldValueSource* ASource);
