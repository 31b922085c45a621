// Template variables (VAR, SET, :=), the accumulating functions SUM, CTN
// and CTS, and the functions that test and move a dataset's cursor.
#include "rtfengine/rprtf.h"

namespace {

bool IsAggregate(int n) { return n == rpf::SUM || n == rpf::CTN || n == rpf::CTS; }

// Function numbers of the cursor functions EOF, BOF, NEXT, PRIOR, FIRST and LAST, which are
// matched only by the last case of DoVarFunctions.
constexpr int fnEOF = -33, fnBOF = -34, fnNEXT = -35, fnPRIOR = -36, fnFIRST = -37, fnLAST = -38;

// A report variable named NORESET in any case, with or without blanks around it, counts. A field,
// a constant or an empty place gives false.
bool IsNoReset(TRpObject* o) {
  auto* v = RpVariableOf(o);
  return v && v->Name().trimmed().toUpper() == QLatin1String("NORESET");
}

QString Quoted(int udfnumber) { return u'"' + RpBaseFunctionName(udfnumber) + u'"'; }

}  // namespace

// Prepares VAR and the accumulating functions before the expression is run. Other function numbers
// return without effect.
void TRpRTF::InitFunctions(int udfnumber, TRpUDFArgs& Args, int ArgCount, const QString& ishexpr) {
  if (udfnumber == rpf::VAR) {
    for (TRpObject* a : Args) {
      auto* v = RpVariableOf(a);
      if (!v || v->Local() || v->Name().trimmed().isEmpty())
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - VAR function may be used only with variable identifiers"));
    }
    // Variables are created only after every argument has passed the check above, so one bad
    // identifier leaves none of them declared.
    for (TRpObject* a : Args) {
      auto* v = static_cast<TRpReportVariable*>(a);
      // An already declared variable keeps its value, so a second VAR of the same name does not
      // clear it.
      if (GetVarNumber(v->Name()) == 0) CreateVar(v->Name(), QString());
    }
    return;
  }
  // Only SUM, CTN and CTS need an accumulator prepared.
  if (!IsAggregate(udfnumber)) return;
  // The accumulator must be a named report variable; a dataset field, a
  // constant or a call's empty place cannot hold a running total.
  auto* acc = Args.size() > 1 ? RpVariableOf(Args[1]) : nullptr;
  if (!acc || acc->Local() || acc->Name().trimmed().isEmpty())
    throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                              QStringLiteral(" - report variable expected as second argument of function ") +
                              Quoted(udfnumber));
  // A new accumulator starts at 0.0.
  if (GetVarNumber(acc->Name()) == 0) CreateVar(acc->Name(), 0.0L);
  // The total is reset unless the call has exactly three places and the third is NORESET. For
  // example, SUM(x,t,NORESET) keeps t, while SUM(x,t) resets it.
  const bool reset = !(ArgCount == 3 && Args.size() == 3 && IsNoReset(Args[2]));
  if (!reset) return;
  const TRpScanInfo* cur = FScs ? FScs->GetCurrentScanInfo() : nullptr;
  // A call outside any block always resets. Inside a block it resets only on that block's first
  // pass, so a loop's total builds up over its passes and restarts when the loop starts again.
  const bool outside = !FScs || FScs->ScLevel() == 0 || !cur;
  if (outside || cur->FFirstPass) acc->SetAsInteger(0);
}

// Returns true when the number is one of the functions handled here, and false so that other
// handlers can try it.
bool TRpRTF::DoVarFunctions(int udfnumber, TRpUDFArgs& Args, TRpObject* UDFResult, const QString& ishexpr) {
  // A missing place gives null, so short argument lists reach the checks below instead of reading
  // past the end.
  auto arg = [&](size_t i) -> TRpObject* { return i < Args.size() ? Args[i] : nullptr; };
  switch (udfnumber) {
    case rpf::SET:
    case rpf::SYS_LET: {
      // For SET the target is the first place. For := the target, the left operand, is the second
      // place and the value is the first.
      const bool set = udfnumber == rpf::SET;
      TRpObject* target = set ? arg(0) : arg(1);
      TRpObject* value = set ? arg(1) : arg(0);
      auto* var = RpVariableOf(target);
      if (!var)
        throw EIllegalFunctionUse(
            (set ? QStringLiteral("Illegal function use: ") : QStringLiteral("Illegal expression: ")) + ishexpr +
            (set ? QStringLiteral(" - variable expected as a first argument of function \"SET\"")
                 : QStringLiteral(" - variable expected as a left argument of operation \":=\"")));
      if (var->Local() || var->Name().trimmed().isEmpty())
        throw EIllegalFunctionUse(
            (set ? QStringLiteral("Illegal function use: ") : QStringLiteral("Illegal expression: ")) + ishexpr +
            (set ? QStringLiteral(" - variable identifier expected as a first argument of function \"SET\"")
                 : QStringLiteral(" - variable identifier expected as a left argument of operation \":=\"")));
      if (!IsValueArg(value))
        RpRaise(set ? QStringLiteral("Second operand type unknown. Function \"SET\", expression ") + ishexpr
                    : QStringLiteral("Right argument type unknown. Operation \":=\", expression ") + ishexpr);
      const TRpDataType kind = ArgKind(value);
      if (kind == rpdtUnknown)
        RpRaise(set ? QStringLiteral("Operand type unknown. Function \"SET\", expression ") + ishexpr
                    : QStringLiteral("Right argument type unknown. Operation \":=\", expression ") + ishexpr);
      // The value is converted by its kind through a local temporary. Any kind other than boolean,
      // string or number is stored as a date-time.
      TRpReportVariable copy(this);
      copy.SetLocal(true);
      UDFArg2Var(value, copy, kind);
      switch (kind) {
        case rpdtBoolean: var->SetAsBoolean(copy.AsBoolean()); break;
        case rpdtString: var->SetAsString(copy.AsString()); break;
        case rpdtNumber: var->SetAsFloat(copy.AsFloat()); break;
        default: var->SetAsDateTime(copy.AsDateTime()); break;
      }
      return true;
    }
    case rpf::SUM:
    case rpf::CTN:
    case rpf::CTS: {
      TRpObject* value = arg(0);
      auto* acc = RpVariableOf(arg(1));
      if (!acc || acc->Local())
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - report variable expected as second argument of function ") +
                                  Quoted(udfnumber));
      if (!IsValueArg(value))
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - value expected as first argument of function ") +
                                  Quoted(udfnumber));
      // A field whose dataset is at its end adds nothing, so the pass after the last row is not
      // counted. For example, with a total of 10, SUM of 3.5 gives 13.5. CTN adds 1 for any
      // non-zero number, and CTS adds 1 for a string that is not blank after trimming, so "  "
      // adds 0.
      long double total = acc->AsFloat();
      auto* fld = RpFieldOf(value);
      if (!(fld && fld->DataSet() && fld->DataSet()->Eof())) {
        if (udfnumber == rpf::SUM) total += ArgFloat(value);
        else if (udfnumber == rpf::CTN) total += ArgFloat(value) != 0 ? 1 : 0;
        else total += ArgString(value).trimmed().isEmpty() ? 0 : 1;
      }
      // The total is written back even when nothing was added.
      acc->SetAsFloat(total);
      return true;
    }
    case fnEOF: case fnBOF: case fnNEXT: case fnPRIOR: case fnFIRST: case fnLAST: {
      const QString name = Quoted(udfnumber);
      auto* v = RpVariableOf(arg(0));
      if (!v)
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - dataset identifier expected as argument of function ") + name);
      const QString alias = v->Name().trimmed();
      if (v->Local() || alias.isEmpty())
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - dataset identifier expected as a first argument of function ") +
                                  name);
      // The trimmed variable name is the dataset alias, and CtoN turns it into an index into
      // FDFiles. That index must be in range and its slot filled.
      const int n = CtoN(alias);
      if (n < 0 || n >= FDFiles.size() || !FDFiles[n])
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - dataset alias not found: ") + alias);
      IRpDataSet* ds = FDFiles[n];
      // Only EOF and BOF give a result, and only when the result holder is a variable. The other
      // four just move the cursor.
      auto* res = RpVariableOf(UDFResult);
      switch (udfnumber) {
        case fnEOF: if (res) res->SetAsBoolean(ds->Eof()); break;
        case fnBOF: if (res) res->SetAsBoolean(ds->Bof()); break;
        case fnNEXT: ds->Next(); break;
        case fnPRIOR: ds->Prior(); break;
        case fnFIRST: ds->First(); break;
        default: ds->Last(); break;
      }
      return true;
    }
    default:
      // The number is not one of these functions.
      return false;
  }
}
