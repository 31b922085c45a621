// Built-in function dispatch and the operators.
#include "rtfengine/rprtf.h"

namespace {

struct OpTexts {
  const char* unknown;
  const char* mismatch;
};

OpTexts TextsOf(int num) {
  switch (num) {
    case rpf::SYS_AND: return {"Operand type unknown. Operation \"&&\", expression ", "Operator/operand type mismatch. Operation \"&&\", expression "};
    case rpf::SYS_OR: return {"Operand type unknown. Operation \"||\", expression ", "Operator/operand type mismatch. Operation \"||\", expression "};
    case rpf::SYS_LTEQ: return {"Operand type unknown. Operation \"<=\", expression ", "Operator/operand type mismatch. Operation \"<=\", expression "};
    case rpf::SYS_GTEQ: return {"Operand type unknown. Operation \">=\", expression ", "Operator/operand type mismatch. Operation \">=\", expression "};
    case rpf::SYS_NOTEQ: return {"Operand type unknown. Operation \"not equal\", expression ", "Operator/operand type mismatch. Operation \"not equal\", expression "};
    case rpf::SYS_UMINUS: return {"Operand type unknown. Operation unary \"-\", expression ", "Operator/operand type mismatch. Operation unary \"-\", expression "};
    case rpf::SYS_UPLUS: return {"Operand type unknown. Operation unary \"+\", expression ", "Operator/operand type mismatch. Operation unary \"+\", expression "};
    case rpf::SYS_NOT: return {"Operand type unknown. Operation not \"!\", expression ", "Operator/operand type mismatch. Operation not \"!\", expression "};
    case rpf::SYS_MULT: return {"Operand type unknown. Operation \"*\", expression ", "Operator/operand type mismatch. Operation \"*\", expression "};
    case rpf::SYS_DIV: return {"Operand type unknown. Operation \"/\", expression ", "Operator/operand type mismatch. Operation \"/\", expression "};
    case rpf::SYS_PERCENT: return {"Operand type unknown. Operation \"%\", expression ", "Operator/operand type mismatch. Operation \"%\", expression "};
    case rpf::SYS_ADD: return {"Operand type unknown. Operation \"+\", expression ", "Operator/operand type mismatch. Operation \"+\", expression "};
    case rpf::SYS_SUB: return {"Operand type unknown. Operation \"-\", expression ", "Operator/operand type mismatch. Operation \"-\", expression "};
    case rpf::SYS_GT: return {"Operand type unknown. Operation \">\", expression ", "Operator/operand type mismatch. Operation \">\", expression "};
    case rpf::SYS_LT: return {"Operand type unknown. Operation \"<\", expression ", "Operator/operand type mismatch. Operation \"<\", expression "};
    case rpf::SYS_EQ: return {"Operand type unknown. Operation \"=\", expression ", "Operator/operand type mismatch. Operation \"=\", expression "};
    default: return {"", ""};
  }
}

bool IsComparison(int num) {
  return num == rpf::SYS_LTEQ || num == rpf::SYS_GTEQ || num == rpf::SYS_NOTEQ || num == rpf::SYS_GT ||
         num == rpf::SYS_LT || num == rpf::SYS_EQ;
}

bool IsIntegerField(TRpFieldType t) {
  return t == TRpFieldType::ftSmallint || t == TRpFieldType::ftInteger || t == TRpFieldType::ftWord ||
         t == TRpFieldType::ftAutoInc || t == TRpFieldType::ftLargeint;
}

template <typename T>
bool Compare(int num, const T& l, const T& r) {
  switch (num) {
    case rpf::SYS_LTEQ: return l <= r;
    case rpf::SYS_GTEQ: return l >= r;
    case rpf::SYS_NOTEQ: return l != r;
    case rpf::SYS_GT: return l > r;
    case rpf::SYS_LT: return l < r;
    default: return l == r;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Arguments

void TRpRTF::UDFArg2Var(TRpObject* Arg, TRpReportVariable& v, TRpDataType dt) const { ArgToVar(ArgOf(Arg), v, dt); }

// Copies a field or variable argument into v as the kind dt. A field wins when both are set, an
// argument with neither leaves v untouched, and any other dt writes nothing.
void TRpRTF::ArgToVar(const TRpArg& a, TRpReportVariable& v, TRpDataType dt) const {
  if (IRpField* f = a.f) {
    switch (dt) {
      case rpdtString: v.SetAsString(f->AsString()); break;
      case rpdtNumber:
        // Integer field types are read through AsInteger, so a Largeint of 42 is stored as exactly
        // 42.0 rather than passing through AsFloat.
        if (IsIntegerField(f->DataType())) v.SetAsFloat(static_cast<long double>(f->AsInteger()));
        else v.SetAsFloat(f->AsFloat());
        break;
      case rpdtBoolean: v.SetAsBoolean(f->AsBoolean()); break;
      case rpdtDateTime: v.SetAsDateTime(f->AsDateTime()); break;
      default: break;
    }
  } else if (TRpReportVariable* x = a.v) {
    switch (dt) {
      case rpdtString: v.SetAsString(x->AsString()); break;
      case rpdtNumber: v.SetAsFloat(x->AsFloat()); break;
      case rpdtBoolean: v.SetAsBoolean(x->AsBoolean()); break;
      case rpdtDateTime: v.SetAsDateTime(x->AsDateTime()); break;
      default: break;
    }
  }
}

// The kind the operators test: a field's data type is mapped to a variable kind, a variable
// reports its own kind, and an empty argument gives rpdtUnknown, which callers raise as "Operand
// type unknown".
TRpDataType TRpRTF::ArgKind(const TRpArg& a) const {
  if (a.f) return FieldType2VarType(a.f->DataType());
  if (a.v) return a.v->DataType();
  return rpdtUnknown;
}

// Each reading goes through a temporary copy of the argument, as a value
// of the argument's kind would be stored. A whole number below 10^15 (other
// than zero) is stored as its digits and read back unchanged, so it needs no
// copy; nor does true, which always reads back true.
long double TRpRTF::ArgFloat(const TRpArg& a) const {
  // Stays 0 and unset in the copy below when the argument holds neither a field nor a variable.
  long double x = 0;
  bool known = false;
  if (IRpField* f = a.f) {
    x = IsIntegerField(f->DataType()) ? static_cast<long double>(f->AsInteger()) : f->AsFloat();
    known = true;
  } else if (TRpReportVariable* v = a.v) {
    x = v->AsFloat();
    known = true;
  }
  // Fast path. For 42: nonzero, inside the range and equal to its own integer part, so it is
  // returned as read. Values such as 0, 2.5 or 1e15 go through the temporary.
  if (known && x != 0 && x > -1e15L && x < 1e15L && static_cast<long double>(static_cast<long long>(x)) == x)
    return x;
  // The temporary is local and bound to this engine. For an empty argument nothing is set in it,
  // so the result is what an unset variable reads as.
  TRpReportVariable c(const_cast<TRpRTF*>(this));
  c.SetLocal(true);
  if (known) c.SetAsFloat(x);
  return c.AsFloat();
}

// Text is read back through a string-kind temporary filled by ArgToVar, so fields and variables
// share one conversion.
QString TRpRTF::ArgString(const TRpArg& a) const {
  TRpReportVariable c(const_cast<TRpRTF*>(this));
  c.SetLocal(true);
  ArgToVar(a, c, rpdtString);
  return c.AsString();
}

// A true value returns at once. False, or an empty argument, is read back from a temporary, so the
// answer comes from how a variable stores false.
bool TRpRTF::ArgBool(const TRpArg& a) const {
  TRpReportVariable c(const_cast<TRpRTF*>(this));
  c.SetLocal(true);
  // A field is checked before a variable, the same precedence as ArgToVar.
  if (IRpField* f = a.f) {
    if (f->AsBoolean()) return true;
    c.SetAsBoolean(false);
  } else if (TRpReportVariable* v = a.v) {
    if (v->AsBoolean()) return true;
    c.SetAsBoolean(false);
  }
  return c.AsBoolean();
}

TDateTime TRpRTF::ArgDateTime(const TRpArg& a) const {
  TRpReportVariable c(const_cast<TRpRTF*>(this));
  c.SetLocal(true);
  ArgToVar(a, c, rpdtDateTime);
  return c.AsDateTime();
}

// ---------------------------------------------------------------------------
// Dispatch

void TRpRTF::ExecUDF(int udfnumber, TRpUDFArgs& Args, int ArgCount, TRpObject* UDFResult,
                     const QString& ishexpr) {
  // Non-negative numbers name user-defined functions. Every argument that is a non-local report
  // variable must still be known by name before the handler runs.
  if (udfnumber >= 0) {
    for (TRpObject* a : Args) {
      auto* v = RpVariableOf(a);
      // A variable number of 0 from GetVarNumber is treated as "not found".
      if (v && !v->Local() && GetVarNumber(v->Name()) == 0)
        throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                  QStringLiteral(" - report variable ") + v->Name() +
                                  QStringLiteral(" not found"));
    }
    // With no list, or a number past its end, nothing is called and UDFResult keeps its value. A
    // function without OnCalculate is skipped the same way.
    if (FUDFList && udfnumber < FUDFList->Count()) {
      TRpUDF* f = FUDFList->Functions().Items(udfnumber);
      if (f->OnCalculate) f->OnCalculate(this, Args, ArgCount, UDFResult);
    }
    return;
  }
  // Brackets must enclose a report variable, and a non-local one must exist by name. DoFunctions
  // relies on this when it reads Args[0] as a variable.
  if (udfnumber == rpf::BRACKETS) {
    auto* v = Args.empty() ? nullptr : RpVariableOf(Args[0]);
    if (!v)
      throw EIllegalFunctionUse(QStringLiteral("Illegal brackets use in expression: ") + ishexpr +
                                QStringLiteral(" - result type udfrTRpReportVariable expected inside the brackets"));
    if (!v->Local() && GetVarNumber(v->Name()) == 0)
      throw EIllegalFunctionUse(QStringLiteral("Illegal expression: ") + ishexpr +
                                QStringLiteral(" - report variable ") + v->Name() + QStringLiteral(" not found"));
  }
  // Built-ins numbered from CTS to SUM check only their first argument. The test depends on those
  // numbers forming one contiguous range.
  if (udfnumber >= rpf::CTS && udfnumber <= rpf::SUM && !Args.empty()) {
    auto* v = RpVariableOf(Args[0]);
    if (v && !v->Local() && GetVarNumber(v->Name()) == 0)
      throw EIllegalFunctionUse(QStringLiteral("Illegal function use: ") + ishexpr +
                                QStringLiteral(" - report variable ") + v->Name() + QStringLiteral(" not found"));
  }
  // Every built-in goes through InitFunctions first, with the same number and arguments, and only
  // then through DoFunctions.
  InitFunctions(udfnumber, Args, ArgCount, ishexpr);
  DoFunctions(udfnumber, Args, UDFResult, ishexpr);
}

void TRpRTF::DoFunctions(int udfnumber, TRpUDFArgs& Args, TRpObject* UDFResult, const QString& ishexpr) {
  // Null when UDFResult is not a variable. The branches below still check their operands but then
  // write nothing.
  auto* res = RpVariableOf(UDFResult);
  // Past the end of Args this yields nullptr, so a missing argument looks like an absent one
  // instead of an out-of-range index.
  auto arg = [&](size_t i) -> TRpObject* { return i < Args.size() ? Args[i] : nullptr; };
  switch (udfnumber) {
    case rpf::SYS_AND: case rpf::SYS_OR: case rpf::SYS_LTEQ: case rpf::SYS_GTEQ: case rpf::SYS_NOTEQ:
    case rpf::SYS_UMINUS: case rpf::SYS_UPLUS: case rpf::SYS_NOT: case rpf::SYS_MULT: case rpf::SYS_DIV:
    case rpf::SYS_PERCENT: case rpf::SYS_ADD: case rpf::SYS_SUB: case rpf::SYS_GT: case rpf::SYS_LT:
    case rpf::SYS_EQ:
      DoOperator(udfnumber, Args, res, ishexpr);
      return;
    case rpf::IF: case rpf::WHILE: case rpf::ELSIF: {
      TRpObject* a = arg(0);
      bool r;
      if (auto* f = RpFieldOf(a)) {
        // A field whose dataset is at its end reads as false without touching the field. A field
        // with no dataset is read directly.
        r = !(f->DataSet() && f->DataSet()->Eof()) && f->AsBoolean();
      } else if (auto* v = RpVariableOf(a)) {
        r = v->AsBoolean();
      } else {
        // A condition that yields no value (such as a call of SET) is refused.
        RpRaise(QStringLiteral("Operand type unknown. Function \"") + RpBaseFunctionName(udfnumber) +
                QStringLiteral("\", expression ") + ishexpr);
      }
      if (res) res->SetAsBoolean(r);
      return;
    }
    case rpf::BRACKETS:
      // The inner variable's value is passed on as text. ExecUDF, the caller shown here, has
      // already checked that the first argument is a variable.
      if (res) res->SetAsString(RpVariableOf(arg(0))->AsString());
      return;
    // The test part of IIF refuses any condition whose kind is not boolean. The IIF case below
    // instead reads any value as boolean.
    case rpf::SYS_IIF_TEST: {
      TRpObject* a = arg(0);
      if (!IsValueArg(a))
        RpRaise(QStringLiteral("First operand type unknown. Function \"IIF\", expression ") + ishexpr);
      if (ArgKind(a) != rpdtBoolean)
        RpRaise(QStringLiteral("First operand of boolean type expected in function \"IIF\", expression ") + ishexpr);
      if (res) res->SetAsBoolean(ArgBool(a));
      return;
    }
    // These numbers produce no result of their own here.
    case rpf::SYS_IIF_TRUE: case rpf::SYS_IIF_FALSE: case rpf::VAR:
      return;
    case rpf::IIF: {
      TRpObject* t = arg(0);
      if (!IsValueArg(t))
        RpRaise(QStringLiteral("First operand type unknown. Function \"IIF\", expression ") + ishexpr);
      // The condition is read as boolean whatever its kind, and only the chosen branch is checked
      // and read.
      const bool cond = ArgBool(t);
      TRpObject* chosen = cond ? arg(1) : arg(2);
      if (!chosen) return;  // a branch without a value: empty text of no kind
      if (!IsValueArg(chosen))
        RpRaise((cond ? QStringLiteral("Second operand type unknown. Function \"IIF\", expression ")
                      : QStringLiteral("Third operand type unknown. Function \"IIF\", expression ")) +
                ishexpr);
      if (!res) return;
      // The result takes the chosen branch's kind. A branch of unknown kind leaves res unchanged.
      switch (ArgKind(chosen)) {
        case rpdtBoolean: res->SetAsBoolean(ArgBool(chosen)); break;
        case rpdtString: res->SetAsString(ArgString(chosen)); break;
        case rpdtNumber: res->SetAsFloat(ArgFloat(chosen)); break;
        case rpdtDateTime: res->SetAsDateTime(ArgDateTime(chosen)); break;
        default: break;
      }
      return;
    }
    default:
      // Numbers below the built-in range are ignored without error.
      if (udfnumber < -RpBaseFunctionsCount) return;
      // DoVarFunctions gets the raw result object, while DoStdFunctions gets the result as a
      // variable. The first one that reports handling the number ends the search.
      if (DoVarFunctions(udfnumber, Args, UDFResult, ishexpr)) return;
      if (DoStdFunctions(udfnumber, Args, res, ishexpr)) return;
      // String, number, date, variable and dataset functions are not part of
      // this engine build yet.
      throw EIllegalFunctionUse(QStringLiteral("Function ") + RpBaseFunctionName(udfnumber) +
                                QStringLiteral(" is not implemented"));
  }
}

void TRpRTF::DoOperator(int num, TRpUDFArgs& Args, TRpReportVariable* res, const QString& ishexpr) {
  // Both texts are string literals, so the lambdas below can point at them for the whole call.
  const OpTexts tx = TextsOf(num);
  // The messages are made only when they are raised.
  auto unknown = [&]() { return QString::fromLatin1(tx.unknown) + ishexpr; };
  auto mismatch = [&]() { return QString::fromLatin1(tx.mismatch) + ishexpr; };
  // The three unary operators take their single operand from Args[0].
  const bool unary = num == rpf::SYS_UMINUS || num == rpf::SYS_UPLUS || num == rpf::SYS_NOT;
  if (unary) {
    // Each argument is told apart once, for all the readings below.
    const TRpArg a = ArgOf(Args.empty() ? nullptr : Args[0]);
    const TRpDataType k = a.IsValue() ? ArgKind(a) : rpdtUnknown;
    if (k == rpdtUnknown) RpRaise(unknown());
    // "!" needs a boolean, while unary "+" and "-" need a number, so -"abc" is a mismatch rather
    // than a conversion.
    const TRpDataType need = num == rpf::SYS_NOT ? rpdtBoolean : rpdtNumber;
    if (k != need) RpRaise(mismatch());
    if (!res) return;
    if (num == rpf::SYS_NOT) res->SetAsBoolean(!ArgBool(a));
    else if (num == rpf::SYS_UMINUS) res->SetAsFloat(-ArgFloat(a));
    else res->SetAsFloat(ArgFloat(a));
    return;
  }
  // Args[0] is read as the right operand and Args[1] as the left one. Swapping them would change
  // the meaning of "-", "/", "%" and the ordered comparisons.
  const TRpArg right = ArgOf(Args.size() > 0 ? Args[0] : nullptr);
  const TRpArg left = ArgOf(Args.size() > 1 ? Args[1] : nullptr);
  if (!right.IsValue()) RpRaise(unknown());
  if (!left.IsValue()) RpRaise(unknown());
  const TRpDataType kr = ArgKind(right), kl = ArgKind(left);

  if (IsComparison(num)) {
    // Kinds must match exactly, so comparing a number with a string raises a mismatch. Two unknown
    // kinds pass this test and are raised as unknown just below.
    if (kr != kl) RpRaise(mismatch());
    if (kr == rpdtUnknown) RpRaise(unknown());
    bool r = false;
    switch (kl) {
      case rpdtString: {
        const QString l = ArgString(left), rr = ArgString(right);
        // The sign of the case-sensitive compare is tested against 0. For "a" against "b" it is
        // negative, so "<" holds and "=" does not.
        r = Compare(num, l.compare(rr, Qt::CaseSensitive), 0);
        break;
      }
      case rpdtNumber: r = Compare(num, ArgFloat(left), ArgFloat(right)); break;
      case rpdtDateTime: r = Compare(num, ArgDateTime(left), ArgDateTime(right)); break;
      // Booleans are compared as 0 and 1, so false < true.
      case rpdtBoolean: r = Compare(num, int(ArgBool(left)), int(ArgBool(right))); break;
      default: break;
    }
    if (res) res->SetAsBoolean(r);
    return;
  }

  // For the remaining operators an unknown operand is raised before any kind mismatch.
  if (kr == rpdtUnknown || kl == rpdtUnknown) RpRaise(unknown());
  const bool nn = kl == rpdtNumber && kr == rpdtNumber;
  switch (num) {
    case rpf::SYS_AND: case rpf::SYS_OR: {
      if (kl != rpdtBoolean || kr != rpdtBoolean) RpRaise(mismatch());
      const bool l = ArgBool(left), r = ArgBool(right);
      if (res) res->SetAsBoolean(num == rpf::SYS_AND ? (l && r) : (l || r));
      return;
    }
    case rpf::SYS_MULT:
      if (!nn) RpRaise(mismatch());
      if (res) res->SetAsFloat(ArgFloat(left) * ArgFloat(right));
      return;
    case rpf::SYS_DIV: case rpf::SYS_PERCENT: {
      if (!nn) RpRaise(mismatch());
      const long double r = ArgFloat(right);
      // The divisor is checked before the left operand is read. A zero right operand always
      // raises, for "/" and "%" alike.
      if (r == 0)
        RpRaise((num == rpf::SYS_DIV ? QStringLiteral("Division by zero. Operation \"/\", expression ")
                                     : QStringLiteral("Division by zero. Operation \"%\", expression ")) +
                ishexpr);
      const long double l = ArgFloat(left);
      // "%" yields l minus r times Int(l / r). For 7 % 3 that is 7 - 3 * Int(2.33...), so the sign
      // and rounding of the remainder follow Int.
      if (res) res->SetAsFloat(num == rpf::SYS_DIV ? l / r : l - r * Int(l / r));
      return;
    }
    case rpf::SYS_ADD:
      // The kinds are tried in order: two strings concatenate, two numbers add, two datetimes add,
      // and a datetime with a number adds the number to its numeric value in either order.
      if (kl == rpdtString && kr == rpdtString) {
        if (res) res->SetAsString(ArgString(left) + ArgString(right));
      } else if (nn) {
        if (res) res->SetAsFloat(ArgFloat(left) + ArgFloat(right));
      } else if (kl == rpdtDateTime && kr == rpdtDateTime) {
        if (res) res->SetAsDateTime(ArgDateTime(left) + ArgDateTime(right));
      } else if (kl == rpdtDateTime && kr == rpdtNumber) {
        // The sum is long double because ArgFloat returns one; it is narrowed to double for
        // SetAsDateTime.
        if (res) res->SetAsDateTime(double(ArgDateTime(left) + ArgFloat(right)));
      } else if (kl == rpdtNumber && kr == rpdtDateTime) {
        if (res) res->SetAsDateTime(double(ArgFloat(left) + ArgDateTime(right)));
      } else {
        RpRaise(mismatch());
      }
      return;
    case rpf::SYS_SUB:
      if (nn) {
        if (res) res->SetAsFloat(ArgFloat(left) - ArgFloat(right));
      } else if (kl == rpdtDateTime && kr == rpdtDateTime) {
        if (res) res->SetAsDateTime(ArgDateTime(left) - ArgDateTime(right));
      } else if (kl == rpdtDateTime && kr == rpdtNumber) {
        if (res) res->SetAsDateTime(double(ArgDateTime(left) - ArgFloat(right)));
      } else if (kl == rpdtNumber && kr == rpdtDateTime) {
        if (res) res->SetAsDateTime(double(ArgFloat(left) - ArgDateTime(right)));
      } else {
        RpRaise(mismatch());
      }
      return;
    // Any other operator number is ignored.
    default:
      return;
  }
}
