// A text is compiled once and its compiled form run again: the form must be
// the one of the text as it is now, the names must be asked at every run,
// and a run must fail or succeed as reading the text afresh would.
#include <gtest/gtest.h>

#include <QMap>
#include <algorithm>
#include <functional>
#include <QStringList>

#include "documents/uDocExpression.h"
#include "documents/uExprParser.h"
#include "platform/VariantOps.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

class CompiledExpr : public ::testing::Test {
 protected:
  CompiledExpr() : expr(nullptr, true) {
    vars = {{"A", Variant(1)}, {"B", Variant(2)}};
    expr.Interpreter()->OnGetValue = [this](TJvInterpreterExpression*, const QString& id, Variant& v,
                                            TJvInterpreterArgs&, bool& done) {
      asked << id;
      const QString name = id.toUpper();
      if (name == "N") {
        v = Variant(++counter);
        done = true;
      } else if (name == "INNER" && inner) {
        inner();
        v = Variant(100);
        done = true;
      } else if (vars.contains(name)) {
        v = vars.value(name);
        done = true;
      } else {
        expr.VarsExprUndeclared().append(name);
      }
    };
  }

  // The value, or "error" and the code of a failure.
  Variant outcome(const QString& text) {
    Variant r(QStringLiteral("untouched"));
    if (expr.Eval(text, r)) return r;
    EXPECT_EQ(r, Variant(QStringLiteral("untouched"))) << text.toStdString();
    return Variant(QStringLiteral("error %1").arg(expr.Interpreter()->LastError().ErrCode));
  }

  TDocExpression expr;
  QMap<QString, Variant> vars;
  QStringList asked;
  int counter = 0;
  std::function<void()> inner;
};

TEST_F(CompiledExpr, AChangedTextIsNotRunWithTheFormOfTheOldOne) {
  // Changed in place, at the same length.
  QString text = QStringLiteral("A + 1");
  EXPECT_EQ(outcome(text), Variant(2));
  EXPECT_EQ(outcome(text), Variant(2));
  text[4] = u'2';
  EXPECT_EQ(outcome(text), Variant(3));

  // Characters its owner changes behind the text's back.
  QChar buffer[] = {u'A', u' ', u'+', u' ', u'4'};
  const QString raw = QString::fromRawData(buffer, 5);
  EXPECT_EQ(outcome(raw), Variant(5));
  buffer[4] = u'5';
  EXPECT_EQ(outcome(raw), Variant(6));
  buffer[2] = u'*';
  EXPECT_EQ(outcome(raw), Variant(5));

  // Texts of one length taking turns.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(outcome(QStringLiteral("A + 7")), Variant(8));
    EXPECT_EQ(outcome(QStringLiteral("A * 7")), Variant(7));
    EXPECT_EQ(outcome(QStringLiteral("B * 7")), Variant(14));
  }
}

TEST_F(CompiledExpr, NamesAreAskedAtEveryRun) {
  EXPECT_EQ(outcome(QStringLiteral("N * 10")), Variant(10));
  EXPECT_EQ(outcome(QStringLiteral("N * 10")), Variant(20));
  vars["A"] = Variant(5);
  EXPECT_EQ(outcome(QStringLiteral("A + N")), Variant(8));
  vars["A"] = Variant(QStringLiteral("x"));
  EXPECT_EQ(outcome(QStringLiteral("A + 'y'")), Variant(QStringLiteral("xy")));
  // A name known at one run and unknown at the next.
  vars.remove("A");
  EXPECT_EQ(outcome(QStringLiteral("A + 'y'")), Variant(QStringLiteral("error 104")));
  EXPECT_EQ(expr.VarsExprUndeclared(), QStringList({"A"}));
  EXPECT_EQ(asked, QStringList({"N", "N", "A", "N", "A", "A"}));
}

TEST_F(CompiledExpr, EveryRunFailsOrSucceedsAsReadingTheTextAfresh) {
  // Each text runs three times; the names asked and the outcome must be the
  // same each time, whatever the text's fault and however late it shows.
  struct Case {
    const char* text;
    Variant expected;
    QStringList asked;
  };
  const Case cases[] = {
      {"(A = 1) and (B = 2)", Variant(true), {"A", "B"}},
      {"A + )", Variant("error 103"), {"A"}},                 // the names before the fault are asked
      {"A + ZZ + B", Variant("error 104"), {"A", "ZZ"}},      // and no name after an unknown one
      {"A B", Variant("error 110"), {"A"}},
      {"B div (A - A)", Variant("error 6"), {"B", "A", "A"}},
      {"A * 'x'", Variant("error 53"), {"A"}},
      {"A + B { open", Variant("error 101"), {"A"}},         // B is asked only once the token after it is read
      {"[A, B]", Variant::fromSet(0x6), {"A", "B"}},
      {"B[1]", Variant("error 176"), {"B"}},
      {"A.X", Variant("error 109"), {"A"}},
      {"null + A", Variant::null(), {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (int run = 0; run < 3; ++run) {
      asked.clear();
      EXPECT_EQ(outcome(QString::fromUtf8(c.text)), c.expected) << "run " << run;
      EXPECT_EQ(asked, c.asked) << "run " << run;
    }
  }
}

TEST_F(CompiledExpr, ChecksOnValuesAreMadeAtEveryRun) {
  // One compiled text, values that pass and fail its checks in turn.
  struct Step {
    Variant a;
    const char* text;
    Variant expected;
  };
  const Step steps[] = {
      {Variant(3), "(A)", Variant(3)},
      {Variant(), "(A)", Variant("error 103")},  // only an identifier opening its expression may be empty
      {Variant(4), "(A)", Variant(4)},
      {Variant(3), "[A]", Variant::fromSet(0x8)},
      {Variant(40), "[A]", Variant("error 108")},
      {Variant(QStringLiteral("abc")), "[A]", Variant("error 108")},
      {Variant(QStringLiteral("abc")), "A[2]", Variant("b")},
      {Variant(7), "A[2]", Variant("error 176")},
      {Variant(QStringLiteral("abc")), "A[4]", Variant("error 171")},
      {Variant(2), "byte(A * 100)", Variant(200)},
      {Variant(3), "byte(A * 100)", Variant("error 53")},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    vars["A"] = s.a;
    EXPECT_EQ(outcome(QString::fromUtf8(s.text)), s.expected) << s.a.debugText().toStdString();
  }
}

TEST_F(CompiledExpr, KeptFormsAreBoundedInNumber) {
  int most = 0;
  for (int i = 0; i < 2 * TDocExpression::MaxCompiled + 3; ++i) {
    ASSERT_EQ(outcome(QStringLiteral("A + %1").arg(i)), Variant(1 + i));
    EXPECT_GE(expr.CompiledCount(), 1);
    EXPECT_LE(expr.CompiledCount(), TDocExpression::MaxCompiled);
    most = std::max(most, expr.CompiledCount());
  }
  // The bound is reached before forms are dropped, not sooner.
  EXPECT_EQ(most, TDocExpression::MaxCompiled);
  // Texts whose forms were dropped are compiled again.
  EXPECT_EQ(outcome(QStringLiteral("A + 0")), Variant(1));
  EXPECT_EQ(outcome(QStringLiteral("A + 1")), Variant(2));
}

TEST_F(CompiledExpr, KeptFormsAreBoundedInSize) {
  const qsizetype half = TDocExpression::MaxCompiledChars / 2;
  auto longText = [](int value, qsizetype size) {
    QString t = QStringLiteral("A + %1 {").arg(value);
    return t + QString(size - t.size() - 1, u'x') + u'}';
  };
  EXPECT_EQ(outcome(QStringLiteral("B")), Variant(2));
  EXPECT_EQ(expr.CompiledCount(), 1);
  EXPECT_EQ(outcome(longText(1, half)), Variant(2));
  EXPECT_EQ(expr.CompiledCount(), 2);
  // Two such texts are more than the bound: the forms kept start again.
  EXPECT_EQ(outcome(longText(2, half + 1)), Variant(3));
  EXPECT_EQ(expr.CompiledCount(), 1);
  // A text larger than the bound is never kept, and still runs.
  const QString huge = longText(3, TDocExpression::MaxCompiledChars + 1);
  EXPECT_EQ(outcome(huge), Variant(4));
  EXPECT_EQ(expr.CompiledCount(), 1);
  EXPECT_EQ(outcome(huge), Variant(4));
  EXPECT_EQ(outcome(longText(2, half + 1)), Variant(3));
}

TEST_F(CompiledExpr, AHookEvaluatingAgainLeavesTheRunningTextIntact) {
  // While the outer text runs, its hook evaluates more texts than are kept.
  int innerSum = 0;
  inner = [&] {
    for (int i = 0; i < TDocExpression::MaxCompiled + 10; ++i) {
      Variant r;
      if (expr.Eval(QStringLiteral("B * %1").arg(i), r)) innerSum += r.int32Value();
    }
  };
  // Left of INNER and right of it, a text only this run uses.
  EXPECT_EQ(outcome(QStringLiteral("A + INNER * 2 + B + 1000")), Variant(1203));
  EXPECT_EQ(innerSum, 2 * (TDocExpression::MaxCompiled + 9) * (TDocExpression::MaxCompiled + 10) / 2);
  EXPECT_EQ(outcome(QStringLiteral("A + INNER * 2 + B + 1000")), Variant(1203));
}

TEST_F(CompiledExpr, HooksGetTheNameUpperCasedAsWellAsWritten) {
  QStringList upper;
  expr.Interpreter()->OnGetValue = [&](TJvInterpreterExpression*, const QString& id, Variant& v,
                                       TJvInterpreterArgs& args, bool& done) {
    asked << id;
    upper << args.UpperIdentifier;
    v = Variant(args.Count > 0 ? args.Values[0].int32Value() + 1 : 2);
    done = true;
  };
  // Plain names, a call and an index; the same names run twice.
  for (int run = 0; run < 2; ++run) {
    asked.clear();
    upper.clear();
    EXPECT_EQ(outcome(QStringLiteral("importo + Tipo_2 + succ(x) + succ(Succ(3))")), Variant(12)) << run;
    EXPECT_EQ(asked, QStringList({"importo", "Tipo_2", "x", "succ", "Succ", "succ"})) << run;
    EXPECT_EQ(upper, QStringList({"IMPORTO", "TIPO_2", "X", "SUCC", "SUCC", "SUCC"})) << run;
  }
}

// The operators on the kinds conditions mostly meet are worked out on a
// short way; it must give what the operators give everywhere else, errors
// included, with values from the hook and from the text alike.
TEST(CompiledExprOperators, CommonKindsGiveTheGeneralResults) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<QString, Variant>> values = {
      {"3", Variant(3)},          {"-7", Variant(-7)},       {"2.5", Variant(2.5)},
      {"0", Variant(0)},          {"0.0", Variant(0.0)},     {"", Variant(1e300)},
      {"'S'", Variant("S")},      {"'Roma'", Variant("Roma")}, {"''", Variant(QString())},
      {"'1,5'", Variant("1,5")},  {"true", Variant(true)},   {"false", Variant(false)},
      {"", Variant(nan)},         {"5000000000", Variant(5000000000LL)},
  };  // "": no literal writes the value
  // Each operator of the text with the general operation it stands for.
  using Operation = std::function<Variant(const Variant&, const Variant&)>;
  const auto cmp = [](TVarCmp c) -> Operation {
    return [c](const Variant& x, const Variant& y) { return VariantOps::Compare(c, x, y); };
  };
  const auto bin = [](TVarOp o) -> Operation {
    return [o](const Variant& x, const Variant& y) { return VariantOps::BinaryOp(o, x, y); };
  };
  const std::pair<const char*, Operation> ops[] = {
      {"=", cmp(TVarCmp::Eq)},  {"<>", cmp(TVarCmp::Ne)}, {"<", cmp(TVarCmp::Lt)},   {">", cmp(TVarCmp::Gt)},
      {"<=", cmp(TVarCmp::Le)}, {">=", cmp(TVarCmp::Ge)}, {"+", bin(TVarOp::Add)},   {"-", bin(TVarOp::Sub)},
      {"*", bin(TVarOp::Mul)},  {"/", bin(TVarOp::Div)},  {"and", bin(TVarOp::And)}, {"or", bin(TVarOp::Or)},
      {"xor", bin(TVarOp::Xor)}};
  auto general = [](const Operation& operation, const Variant& a, const Variant& b) -> Variant {
    try {
      return operation(a, b);
    } catch (const EVariantDivByZero&) {
      return Variant("error 6");
    } catch (const EVariantError&) {
      return Variant("error 53");
    }
  };
  TDocExpression expr(nullptr, true);
  Variant a, b;
  expr.Interpreter()->OnGetValue = [&](TJvInterpreterExpression*, const QString& id, Variant& v,
                                       TJvInterpreterArgs&, bool& done) {
    v = id == "A" ? a : b;
    done = true;
  };
  auto outcome = [&](const QString& text) {
    Variant r;
    if (expr.Eval(text, r)) return r;
    return Variant(QStringLiteral("error %1").arg(expr.Interpreter()->LastError().ErrCode));
  };
  auto same = [](const Variant& x, const Variant& y) {
    return x == y || (x.type() == Variant::Type::Double && y.type() == Variant::Type::Double &&
                      std::isnan(x.doubleValue()) && std::isnan(y.doubleValue()));
  };
  for (const auto& [textA, valueA] : values)
    for (const auto& [textB, valueB] : values)
      for (const auto& [op, operation] : ops) {
        a = valueA;
        b = valueB;
        const Variant expected = general(operation, valueA, valueB);
        const QString fromHook = QStringLiteral("A %1 B").arg(QLatin1String(op));
        EXPECT_TRUE(same(outcome(fromHook), expected))
            << textA.toStdString() << " " << op << " " << textB.toStdString() << ": "
            << outcome(fromHook).debugText().toStdString() << " expected " << expected.debugText().toStdString();
        // A constant on the right, where the text can write one.
        if (!textB.isEmpty()) {
          const QString withConst = QStringLiteral("A %1 %2").arg(QLatin1String(op), textB);
          EXPECT_TRUE(same(outcome(withConst), expected)) << withConst.toStdString() << " with A "
                                                          << valueA.debugText().toStdString();
        }
      }
  // Worked by hand: the node conditions of a procedure and their edges.
  const struct {
    Variant a, b;
    const char* text;
    Variant expected;
  } cases[] = {
      {Variant("S"), Variant(1500.0), "(A = 'S') and (B > 1000)", Variant(true)},
      {Variant("P"), Variant(1500.0), "((A = 'S') or (A = 'P')) and (B * 1.2 > 1000) and not (A = 'Milano')",
       Variant(true)},
      {Variant("S"), Variant(800.0), "(A = 'S') and (B * 1.2 > 1000)", Variant(false)},
      {Variant(3), Variant(3.0), "A = B", Variant(true)},
      {Variant(3), Variant(2.5), "A < B", Variant(false)},
      {Variant(2.5), Variant(0), "A / B", Variant("error 6")},
      {Variant(1e300), Variant(1e300), "A * B", Variant("error 53")},
      {Variant(2.5), Variant(4), "A * B - 1", Variant(9.0)},
      {Variant(true), Variant(false), "not A or B", Variant(false)},
      {Variant("s"), Variant("S"), "A <> B", Variant(true)},
  };
  for (const auto& c : cases) {
    a = c.a;
    b = c.b;
    EXPECT_EQ(outcome(QString::fromLatin1(c.text)), c.expected) << c.text;
  }
}

// A failed run reports the position (from 1) of the step that failed, at its
// first run and again from the compiled form, however many names the hook
// answered before it. A step is placed at the token that follows what it
// reads: an operator at the token after its right operand, a name at the
// token after the name.
TEST(CompiledExprPositions, AFailureReportsThePositionOfItsStep) {
  TJvInterpreterExpression e;
  e.OnGetValue = [](TJvInterpreterExpression*, const QString& id, Variant& v, TJvInterpreterArgs&, bool& done) {
    if (id == QLatin1String("BOOM")) throw std::runtime_error("guasto");
    if (id == QLatin1String("A")) v = Variant(1);
    if (id == QLatin1String("S")) v = Variant(QStringLiteral("x"));
    done = !v.isEmpty();
  };
  const struct {
    const char* text;
    int code;
    int pos;
  } cases[] = {
      {"A div 0", ieForeign, 8},                   // at the end, after "0"
      {"A + S", ieTypeMismatch, 6},                // at the end, after "S"
      {"A + B", ieUnknownIdentifier, 6},           // at the end, after "B"
      {"(A = 1) and (S - 1 > 0)", ieTypeMismatch, 20},  // at ">", after "1"
      {"(S = 'x') or (A + BOOM > 0)", ieForeign, 24},   // at ">", after "BOOM"
      {"A + (S * 2) + A", ieTypeMismatch, 11},     // at ")", after "2"
  };
  for (const auto& c : cases) {
    e.SetSource(QString::fromLatin1(c.text));
    for (int run = 0; run < 2; ++run) {
      EXPECT_ANY_THROW(e.Run()) << c.text;
      EXPECT_EQ(e.LastError().ErrCode, c.code) << c.text << ", run " << run;
      EXPECT_EQ(e.LastError().ErrPos, c.pos) << c.text << ", run " << run;
    }
  }
}

}  // namespace
