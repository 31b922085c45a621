/*
 * Compiles each expression text once into the interpreter's compiled form, keeps it by text and
 * runs it on demand. Names met while running are answered through the interpreter's OnGetValue
 * hook. By default that hook is IntepreterGetValue over the typed variables added with AddVar,
 * which falls back to the built-ins in FuncGetValue. Table sums and check-list items are asked of
 * two callbacks, which ConnectFieldValueSource fills from a TDocFieldValueSource by reading
 * FieldValue markup. Eval catches every exception and reports through its Boolean and
 * ErrorMessage. FEvalDepth counts nested evaluations, so one started from a hook leaves the cache
 * to the outer run.
 */
#include "documents/uDocExpression.h"

#include <QDomDocument>
#include <QDomElement>

#include "documents/uDocConst.h"
#include "documents/uDocUtils.h"
#include "platform/MessageBox.h"
#include "platform/XmlValues.h"
#include "platform/VariantOps.h"

namespace {

// A variable's value as the text the lookup hands out; null is the empty
// text.
QString valueAsText(const Variant& v) {
  // Null gives the empty text; a value that does not convert raises a type mismatch, failing the
  // evaluation.
  if (v.isNull()) return QString();
  bool ok = false;
  QString s = v.toString(&ok);
  if (!ok) throw EVariantTypeMismatch();
  return s;
}

// An argument of a built-in taken as text (null as the empty text).
QString argAsText(const Variant& v) {
  // Unlike valueAsText, a value that does not convert quietly becomes the empty text.
  bool ok = false;
  QString s = v.toString(&ok);
  return ok ? s : QString();
}

[[noreturn]] void incompatibleTypes() { throw EJvInterpreterError(ieIncompatibleTypes, -1, QString(), QString()); }

// A stored number that reads as zero ("0", "0,00", "-0"), which the
// conversion of stored numbers gives as null like an empty cell.
bool isZeroText(const QString& text) {
  // One sign is dropped first. Then only zeros, dots and commas may remain, with at least one
  // zero: "-0,00" is true, while "", "," and "0a" are false.
  QString t = text.trimmed();
  if (t.startsWith(u'-') || t.startsWith(u'+')) t.remove(0, 1);
  bool digit = false;
  for (QChar c : t) {
    if (c == u'0')
      digit = true;
    else if (c != u'.' && c != u',')
      return false;
  }
  return digit;
}

}  // namespace

// ---------------------------------------------------------------------------

TDocExpression::TDocExpression(QObject* AOwner, bool AOnDemandGetValue)
    : QObject(AOwner), FInterpreter(std::make_unique<TJvInterpreterProgram>()) {
  // With on-demand lookup no hook is set here, and the owner must install one before any Eval.
  if (!AOnDemandGetValue) {
    FInterpreter->OnGetValue = [this](TJvInterpreterExpression* Sender, const QString& Identifier, Variant& Value,
                                      TJvInterpreterArgs& Args, bool& Done) {
      IntepreterGetValue(Sender, Identifier, Value, Args, Done);
    };
  }
}

TDocExpression::~TDocExpression() = default;

void TDocExpression::SetExpr(const QString& AExpr) {
  FVarsExprDeclared.clear();
  FVarsExprUndeclared.clear();
  // Assigning only when the data differ avoids replacing a shared copy with an equal one.
  if (!FExpr.isSharedWith(AExpr)) FExpr = AExpr;
}

const TJvCompiledExpression* TDocExpression::Compiled(const QString& AExpr,
                                                     std::shared_ptr<const TJvCompiledExpression>& AHold) {
  // Fast path for the text evaluated last, with no hash look-up.
  if (FLastCode && (AExpr.isSharedWith(FLastText) || AExpr == FLastText)) {
    // Sharing the caller's text makes the next look-up a pointer compare;
    // only a text that owns its characters can be shared (raw data, which
    // its owner may change in place, is not).
    if (!AExpr.isSharedWith(FLastText) && AExpr.isSharedWith(AExpr)) FLastText = AExpr;
    return FLastCode.get();
  }
  const auto it = FCompiled.constFind(AExpr);
  // A nested evaluation uses a kept form but leaves FLastText and FLastCode as they are, since the
  // outer run may rely on them.
  if (it != FCompiled.cend() && FEvalDepth > 1) return it.value().get();
  if (it != FCompiled.cend()) {
    FLastText = it.key();
    FLastCode = it.value();
    return FLastCode.get();
  }
  // The text is wrapped as a one-statement program so that its value lands in result. A compile
  // error throws and is caught by Eval.
  AHold = FInterpreter->Compile(QStringLiteral("begin\rresult := ") + AExpr + QStringLiteral(";\rend;"));
  // An evaluation started by a hook while another runs leaves the kept forms
  // alone: the outer one is still running its own.
  if (FEvalDepth > 1) return AHold.get();
  // Keys are copies of their own: a text whose owner changes it in place
  // (raw data) must not change a key.
  const QString key(AExpr.constData(), AExpr.size());
  // A text longer than the whole budget is never kept, though it still becomes the last text. With
  // 256 texts kept, the next new one clears the table and is stored as its only entry.
  if (key.size() <= MaxCompiledChars) {
    // Full: start again rather than track the use of every text.
    if (FCompiled.size() >= MaxCompiled || FCompiledChars + key.size() > MaxCompiledChars) {
      FCompiled.clear();
      FCompiledChars = 0;
    }
    FCompiled.insert(key, AHold);
    FCompiledChars += key.size();
  }
  FLastText = key;
  FLastCode = AHold;
  return AHold.get();
}

// SetExpr runs only for a non-empty text, so each evaluation starts with empty name lists.
bool TDocExpression::Eval(const QString& AExpr, Variant& VResult) {
  if (!AExpr.isEmpty()) SetExpr(AExpr);
  // The guard lowers FEvalDepth on every exit, including exceptions, so a failed nested run cannot
  // leave the depth raised.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(FEvalDepth);
  try {
    // hold keeps a compiled form that was not kept in the cache alive until RunCompiled returns.
    std::shared_ptr<const TJvCompiledExpression> hold;
    FInterpreter->RunCompiled(*Compiled(AExpr, hold));
  } catch (const std::exception& e) {
    FErrorMessage = QString::fromUtf8(e.what());
    return false;
  } catch (...) {
    FErrorMessage = QStringLiteral("Errore nella valutazione dell'espressione");
    return false;
  }
  // VResult is set before the check of unresolved names, so a run that met an unknown name still
  // writes it.
  VResult = Variant(FInterpreter->VResult());
  return FVarsExprUndeclared.isEmpty();
}

void TDocExpression::AddVar(const QString& AVarName, const QString& AVarType, const Variant& AVarValue) {
  // Duplicates are found case-insensitively, because FindVar upper-cases. The index holds raw
  // pointers to the heap objects owned by FVars, and these stay valid as the vector grows.
  if (AVarName.isEmpty() || FindVar(AVarName)) return;
  auto info = std::make_unique<TVarInfo>();
  info->VarName = AVarName.toUpper();
  FVarIndex.insert(info->VarName, info.get());
  info->VarType = AVarType;
  if (AVarValue.isNull())
    info->VarValue = AVarType == dfNumber ? Variant(0) : Variant(QString());
  else
    info->VarValue = AVarValue;
  FVars.push_back(std::move(info));
}

TVarInfo* TDocExpression::FindVar(const QString& AVarName) { return FVarIndex.value(AVarName.toUpper(), nullptr); }

void TDocExpression::IntepreterGetValue(TJvInterpreterExpression* /*Sender*/, const QString& Identifier,
                                        Variant& Value, TJvInterpreterArgs& Args, bool& Done) {
  // The evaluator hands the name upper-cased along with it.
  const QString name = Args.Identifier.isSharedWith(Identifier) && !Args.UpperIdentifier.isNull()
                           ? Args.UpperIdentifier
                           : Identifier.toUpper();
  if (TVarInfo* v = FVarIndex.value(name, nullptr)) {
    const QString& type = v->VarType;
    // These types are answered as text, dates included.
    if (type == dfText || type == dfCheckBox || type == dfComboBox || type == dfPopup || type == dfDate ||
        type == dfPIVA || type == dfCodFis) {
      Value = Variant(valueAsText(v->VarValue));
      Done = true;
      FVarsExprDeclared.append(name);
      return;
    }
    if (type == dfNumber) {
      double d = 0;
      // Numbers are stored as Italian-notation text. Text that does not parse, empty included, is
      // taken as 0.
      if (TryStrToFloat(valueAsText(v->VarValue), d, FormatSettings::italian()))
        Value = Variant(d);
      else
        Value = Variant(0);
      Done = true;
      FVarsExprDeclared.append(name);
      return;
    }
    // A variable of a type that has no value here (text areas, tables,
    // check lists ...): known, but empty, unless the name is a built-in.
    Done = true;
    FuncGetValue(this, Identifier, Value, Args, Done);
    return;
  }
  FuncGetValue(this, Identifier, Value, Args, Done);
  // Any name that is neither a variable nor a built-in is recorded, and Eval then returns false.
  if (!Done) FVarsExprUndeclared.append(name);
}

// ---------------------------------------------------------------------------

void FuncGetValue(TDocExpression* Validator, const QString& Identifier, Variant& Value, TJvInterpreterArgs& Args,
                  bool& Done) {
  // Built-in names match regardless of case.
  const QString name = Identifier.toUpper();
  if (name == QLatin1String("INTTOSTR")) {
    if (Args.Count != 1 || !Args.Values[0].isNumeric()) incompatibleTypes();
    bool ok = false;
    const qint64 i = Args.Values[0].toInt64(&ok);  // halves to even
    if (!ok) incompatibleTypes();
    Value = Variant(IntToStr(i));
    Done = true;
    return;
  }
  if (name == QLatin1String("STRTOINT")) {
    if (Args.Count != 1 || !Args.Values[0].isString()) incompatibleTypes();
    // Text that is not an integer gives 0.
    Value = Variant(StrToIntDef(Args.Values[0].stringValue(), 0));
    Done = true;
    return;
  }
  if (name == QLatin1String("STRTOFLOAT")) {
    if (Args.Count != 1 || !Args.Values[0].isString()) incompatibleTypes();
    double d = 0;
    if (!TryStrToFloat(Args.Values[0].stringValue(), d, FormatSettings::italian())) d = 0.0;
    Value = Variant(d);
    Done = true;
    return;
  }
  // SUM is a second name for TBLCOLSUM.
  const bool tableSum = name == QLatin1String("TBLCOLSUM") || name == QLatin1String("SUM");
  const bool checkList = name == QLatin1String("CHKLITEMVALUE");
  if (!tableSum && !checkList) return;
  if (Args.Count != 2) incompatibleTypes();

  bool done = false;
  QString errorMsg;
  if (tableSum) {
    // The hook starts from 0, and the check-list hook below starts from "S"; a hook that sets Done
    // without a value returns these.
    Value = Variant(0);
    if (!Validator || !Validator->OnGetTableColSum) incompatibleTypes();
    Validator->OnGetTableColSum(Validator, argAsText(Args.Values[0]), argAsText(Args.Values[1]), done, errorMsg,
                                Value);
  } else {
    bool ok = false;
    // The index must convert to an integer; the list name is taken as text.
    const int index = Args.Values[1].toInt(&ok);
    if (!ok) throw EVariantTypeMismatch();
    Value = Variant(QStringLiteral("S"));
    if (!Validator || !Validator->OnGetChekcListItemValue) incompatibleTypes();
    Validator->OnGetChekcListItemValue(Validator, argAsText(Args.Values[0]), index, done, errorMsg, Value);
  }
  if (done) {
    Done = true;
    return;
  }
  // A hook that declines without a message is a wrong call and raises the interpreter error.
  if (errorMsg.isEmpty()) incompatibleTypes();
  // The hook's own explanation; the name then stays unanswered and the
  // evaluation fails.
  DocMessages::ShowWarning(errorMsg, QStringLiteral("Attenzione"));
}

// ---------------------------------------------------------------------------

bool TblColSumFromMarkup(const QString& AMarkup, const QString& AColName, Variant& ASum) {
  // ASum is 0 on every path that does not reach the end, so callers always get a defined value.
  ASum = Variant(0);
  // Empty markup is an empty table and sums to 0 successfully; markup that does not parse fails.
  if (AMarkup.trimmed().isEmpty()) return true;
  QDomDocument doc;
  if (!ParseXmlText(AMarkup, doc)) return false;
  const QDomElement root = doc.documentElement();
  if (root.tagName() != QLatin1String("FieldValue")) return true;
  Variant sum(0);
  try {
    // Each child of the root is a row and each child of a row a cell. Only the first matching cell
    // of a row counts, because of the break below.
    for (QDomElement row = root.firstChildElement(); !row.isNull(); row = row.nextSiblingElement()) {
      for (QDomElement cell = row.firstChildElement(); !cell.isNull(); cell = cell.nextSiblingElement()) {
        if (cell.attribute(QStringLiteral("ColFieldName")).compare(AColName, Qt::CaseInsensitive) != 0 ||
            cell.attribute(QStringLiteral("ColFieldType")) != dfNumber)
          continue;
        const QString text = cell.text();
        // A cell holding "0" converts to null just like an empty one; isZeroText tells the two
        // apart from a cell that is not a number.
        const Variant number = ConvertToFloat(Variant(text));
        if (!number.isNull())
          sum = VariantOps::Add(sum, number);
        else if (!text.trimmed().isEmpty() && !isZeroText(text))
          return false;  // a cell that is no number
        break;
      }
    }
  } catch (const EVariantError&) {
    return false;
  }
  ASum = sum;
  return true;
}

QString CheckListItemValueFromMarkup(const QString& AMarkup, int AIndex) {
  const QStringList states = CheckListLoadValues(AMarkup);
  // AIndex counts from 1, so item 1 is the first stored state. An index of 0, a negative one or
  // one past the end gives the empty text.
  if (AIndex < 1 || AIndex > states.size()) return QString();
  return states.at(AIndex - 1);
}

void ConnectFieldValueSource(TDocExpression& AExpr, const TDocFieldValueSource* ASource) {
  // Each lambda copies the source pointer; the source itself is not copied.
  AExpr.OnGetTableColSum = [ASource](TDocExpression*, const QString& TableName, const QString& ColName, bool& Done,
                                     QString&, Variant& Value) {
    Done = false;
    TDocFieldValueInfo info;
    // Field names are upper-cased before the look-up, as GetFieldValueInfo expects.
    if (!ASource || !ASource->GetFieldValueInfo(TableName.toUpper(), info) || info.FieldType != dfTable) return;
    // This test is exact and case-sensitive, while TblColSumFromMarkup then matches cells without
    // regard to case.
    if (!info.NumericColumns.contains(ColName)) return;
    Variant sum;
    // Markup that does not sum raises a type mismatch, so the whole evaluation fails rather than
    // giving a partial sum.
    if (!TblColSumFromMarkup(info.ValueMarkup, ColName, sum)) throw EVariantTypeMismatch();
    Value = sum;
    Done = true;
  };
  AExpr.OnGetChekcListItemValue = [ASource](TDocExpression*, const QString& CheckListName, int Index, bool& Done,
                                            QString&, Variant& Value) {
    Done = false;
    TDocFieldValueInfo info;
    if (!ASource || !ASource->GetFieldValueInfo(CheckListName.toUpper(), info) ||
        info.FieldType != dfCheckList)
      return;
    // Done is set even for a missing item, which then evaluates to the empty text.
    Value = Variant(CheckListItemValueFromMarkup(info.ValueMarkup, Index));
    Done = true;
  };
}
