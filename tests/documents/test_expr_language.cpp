/*
 * Tests the expression language under TDocExpression. TJvInterpreterParser splits text into
 * tokens, TokenTyp classifies a token and Prior gives operator binding strength. Evaluation
 * through TDocExpression's interpreter covers priorities, literals, errors and error codes,
 * variant arithmetic, indexing, argument lists, stack limits and the order of hook calls. The
 * ExprEval fixture installs an OnGetValue hook that answers a few test functions and a table of
 * variables, then falls back to FuncGetValue for built-ins. The hook records every name it is
 * asked for, and unresolved names go to VarsExprUndeclared.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

#include "documents/uDocExpression.h"
#include "documents/uExprParser.h"

namespace {

// 31 December 2017 is day 43100 counted from 30 December 1899.
constexpr double kNewYearsEve2017 = 43100.0;

// ---- lexer

TEST(ExprLexer, SplitsTokens) {
  TJvInterpreterParser p;
  // Comments of all three forms and the line break vanish. #65 comes back as the literal 'A', and
  // 1..2 splits into 1, .., 2 rather than a double.
  p.SetSource(QStringLiteral("a>=b..c <> 'x''y' #65 $1F 12.5 1..2 (* c *) { d } // e\r+"));
  QStringList tokens;
  // Token returns the next token's text and an empty string at the end.
  for (QString t = p.Token(); !t.isEmpty(); t = p.Token()) tokens << t;
  const QStringList expected = {"a",      ">=",  "b",    "..", "c", "<>", "'x''y'", "'A'",
                                "$1F",    "12.5", "1",   "..", "2", "+"};
  EXPECT_EQ(tokens, expected);
}

TEST(ExprLexer, BrokenRemarks) {
  // Each text has an unmatched or unclosed comment delimiter; in the last one the inner ( doesn't
  // open anything that closes. All must throw code 101.
  for (const char* src : {"}", "5 *)", "{ open", "(* open", "5 (* ( *"}) {
    SCOPED_TRACE(src);
    TJvInterpreterParser p;
    p.SetSource(QString::fromUtf8(src));
    try {
      while (!p.Token().isEmpty()) {
      }
      ADD_FAILURE() << "no error";
    } catch (const EJvInterpreterError& e) {
      EXPECT_EQ(e.ErrCode, 101);
      EXPECT_EQ(e.Message(), QStringLiteral("Error in remark"));
    }
  }
}

// Keywords match without case, but andx stays an identifier. 1a, $1G, 1.2.3, a bare $ and a
// non-ASCII letter are all unknown, while 12. is a double and the comma is ttCol.
TEST(ExprLexer, TokenKinds) {
  struct Case {
    const char* text;
    TTokenKind kind;
  };
  const Case cases[] = {
      {"", ttEmpty},           {"(", ttLB},           {")", ttRB},           {"*", ttMul},
      {"+", ttPlus},           {",", ttCol},          {"-", ttMinus},        {".", ttPoint},
      {"/", ttDiv},            {":", ttColon},        {";", ttSemicolon},    {"<", ttLess},
      {"=", ttEqu},            {">", ttGreater},      {"[", ttLS},           {"]", ttRS},
      {"\"", ttDoubleQuote},   {"7", ttInteger},      {"$1f", ttInteger},    {"$", ttUnknown},
      {"$1G", ttUnknown},      {"..", ttDoublePoint}, {"<=", ttEquLess},     {"<>", ttNotEqu},
      {">=", ttEquGreater},    {"123", ttInteger},    {"12.5", ttDouble},    {"12.", ttDouble},
      {"1.2.3", ttUnknown},    {"'x'", ttString},     {"AnD", ttAnd},        {"or", ttOr},
      {"NOT", ttNot},          {"div", ttIntDiv},     {"Mod", ttMod},        {"shl", ttShl},
      {"shr", ttShr},          {"xor", ttXor},        {"True", ttTrue},      {"false", ttFalse},
      {"begin", ttBegin},      {"END", ttEnd},        {"DownTo", ttDownTo},  {"implementation", ttImplementation},
      {"then", ttThen},        {"in", ttIn},          {"_a1", ttIdentifier}, {"Importo", ttIdentifier},
      {"andx", ttIdentifier},  {"1a", ttUnknown},     {"\u00E8", ttUnknown}, {"@", ttUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TokenTyp(QString::fromUtf8(c.text)), c.kind);
  }
}

TEST(ExprLexer, Priorities) {
  struct Case {
    TTokenKind kind;
    int prior;
  };
  // Higher binds tighter. >= and <= sit below =, <, > and <>, and kinds that aren't operators get
  // 0.
  const Case cases[] = {
      {ttNot, 8},     {ttMul, 6},        {ttDiv, 6},      {ttIntDiv, 6},  {ttMod, 6},      {ttShl, 6},
      {ttShr, 6},     {ttAnd, 5},        {ttPlus, 4},     {ttMinus, 4},   {ttOr, 4},       {ttEqu, 3},
      {ttGreater, 3}, {ttLess, 3},       {ttNotEqu, 3},   {ttXor, 3},     {ttEquGreater, 2}, {ttEquLess, 2},
      {ttLB, 0},      {ttIdentifier, 0}, {ttSemicolon, 0}, {ttEmpty, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Prior(c.kind), c.prior) << c.kind;
}

// ---- evaluation

// An evaluator whose hook answers from a table of variables and a few test
// functions, then the built-ins, like the owners of the program do.
class ExprEval : public ::testing::Test {
 protected:
  ExprEval() : expr(nullptr, true) {
    vars = {
        {"A", Variant(1)},
        {"B", Variant(2)},
        {"C", Variant(3)},
        {"I", Variant(7)},
        {"X", Variant(2.5)},
        {"S", Variant("abc")},
        {"EMPTYTXT", Variant("")},
        {"E", Variant()},
        {"N", Variant::null()},
        {"D", Variant::fromDate(kNewYearsEve2017)},
        {"T", Variant(true)},
        {"F", Variant(false)},
        {"TIPO", Variant("S")},
        {"IMPORTO", Variant(1500)},
    };
    // COUNT returns the number of arguments and LEN the size of its first argument's array. NAMES
    // joins the argument names, and FLAGS reports HasResult and Indexed. PICK multiplies its index
    // by 10 and sets ReturnIndexed so the interpreter doesn't apply the index again. Names in vars
    // are looked up upper-cased.
    expr.Interpreter()->OnGetValue = [this](TJvInterpreterExpression*, const QString& id, Variant& v,
                                            TJvInterpreterArgs& args, bool& done) {
      // Records each name in the order the interpreter asks, before any case change; later tests
      // compare this list.
      asked << id;
      const QString name = id.toUpper();
      if (name == "COUNT") {
        v = Variant(args.Count);
        done = true;
      } else if (name == "LEN") {
        v = Variant(int(args.Values[0].arrayValue().size()));
        done = true;
      } else if (name == "NAMES") {
        QStringList names;
        for (int i = 0; i < args.Count; ++i) names << args.Names[i];
        v = Variant(names.join(u','));
        done = true;
      } else if (name == "FLAGS") {
        v = Variant(QString::fromLatin1(args.HasResult ? "R" : "") + (args.Indexed ? "I" : ""));
        done = true;
      } else if (name == "PICK") {
        v = Variant(args.Values[0].int32Value() * 10);
        args.ReturnIndexed = true;
        done = true;
      } else if (vars.contains(name)) {
        v = vars.value(name);
        done = true;
      } else {
        FuncGetValue(&expr, id, v, args, done);
        // Mirrors TDocExpression's own reporting, so names no one answers land in the undeclared
        // list.
        if (!done) expr.VarsExprUndeclared().append(name);
      }
    };
  }

  // The value, or a description of the failure.
  ::testing::AssertionResult evaluates(const QString& text, const Variant& expected) {
    // Seeded so that a success which forgets to set the result shows up as "gave untouched".
    Variant r(QStringLiteral("untouched"));
    if (!expr.Eval(text, r))
      return ::testing::AssertionFailure() << "failed: " << expr.ErrorMessage().toStdString();
    if (r != expected) return ::testing::AssertionFailure() << "gave " << r.debugText().toStdString();
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult fails(const QString& text) {
    // A failure passes only if the result still holds its seed.
    Variant r(QStringLiteral("untouched"));
    if (expr.Eval(text, r)) return ::testing::AssertionFailure() << "gave " << r.debugText().toStdString();
    if (r != Variant(QStringLiteral("untouched"))) return ::testing::AssertionFailure() << "result was changed";
    return ::testing::AssertionSuccess();
  }

  TDocExpression expr;
  QMap<QString, Variant> vars;
  QStringList asked;
};

struct Case {
  const char* text;
  Variant expected;  // ignored when the evaluation must fail
  bool ok = true;
};
const Variant kFail;


TEST_F(ExprEval, PrioritiesAndGrouping) {
  // Worked priorities: 1 or 2 and 4 is 1 or (2 and 4) = 1 or 0 = 1. In 1 shl 3 + 1 and 1 + 1 shl
  // 3, shl binds tighter, so both give 8 + 1. Equal priorities run left to right, so 16 shr 2 * 2
  // = 4 * 2 and 7 mod 4 * 2 = 3 * 2. not on an integer is bitwise, so not 5 = -6, and True
  // compares equal to -1.
  const Case cases[] = {
      {"1 + 2 * 3", Variant(7)},
      {"(1 + 2) * 3", Variant(9)},
      {"10 - 4 - 3", Variant(3)},
      {"2 * 3 * 4", Variant(24)},
      {"100 / 10 / 5", Variant(2.0)},
      {"7 / 2", Variant(3.5)},
      {"7 div 2", Variant(3)},
      {"7 mod 2", Variant(1)},
      {"2 * 3 div 4", Variant(1)},
      {"7 mod 4 * 2", Variant(6)},
      {"1 shl 3 + 1", Variant(9)},
      {"1 + 1 shl 3", Variant(9)},
      {"16 shr 2 * 2", Variant(8)},
      {"1 or 2 and 4", Variant(1)},
      {"T or F and F", Variant(true)},
      {"1 + 2 = 3", Variant(true)},
      // "and" binds tighter than the comparisons: A = (1 and 3) = -1.
      {"A = 1 and 3 = -1", Variant(true)},
      {"(A = 1) and (3 = -1)", Variant(false)},
      // not binds tightest: (not 1) = 2.
      {"not A = B", Variant(false)},
      {"not (A = B)", Variant(true)},
      // >= and <= bind looser than =: A >= (B = C), that is 1 >= False.
      {"A >= B = C", Variant(true)},
      {"(A >= B) = C", Variant(false)},
      {"3 >= 2 <= 1", Variant(true)},
      {"1 < 2 = True", Variant(true)},
      // xor sits with the comparisons: ((2 = 2) xor 1) = 1.
      {"2 = 2 xor 1 = 1", Variant(false)},
      {"-2 * 3", Variant(-6)},
      {"2 * -3", Variant(-6)},
      {"- 2 + 3", Variant(1)},
      {"+5", Variant(5)},
      {"-(2 + 3)", Variant(-5)},
      {"2 - -3", Variant(5)},
      {"--2", Variant(2)},
      {"+'abc'", Variant("abc")},
      {"not T", Variant(false)},
      {"not 5", Variant(-6)},
      {"not not 5", Variant(5)},
      {"(TIPO = 'S') and (IMPORTO > 1000)", Variant(true)},
      {"(TIPO = 'N') or (IMPORTO <= 1000)", Variant(false)},
      // Without brackets: IMPORTO > (1000 and TIPO) = 'S', and 'S' is no integer.
      {"IMPORTO > 1000 and TIPO = 'S'", kFail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
    else
      EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
  }
}

TEST_F(ExprEval, LiteralsAndComments) {
  // Adjacent literals and #n codes join without a plus. A doubled quote inside a literal is one
  // quote. A $ prefix is hex, and 2147483648 becomes a 64-bit integer. Exponents, double quotes,
  // line breaks inside a literal and values past 64 bits fail.
  const Case cases[] = {
      {"'it''s'", Variant("it's")},
      {"'a' #65", Variant("aA")},
      {"'a'#13'b'", Variant("a\rb")},
      {"#39", Variant("'")},
      {"#128", Variant(QString(QChar(0x20AC)))},  // the euro sign of the ANSI code page
      {"''", Variant("")},
      {"'' + 'x'", Variant("x")},
      {"$1F", Variant(31)},
      {"$ff", Variant(255)},
      {"12.50", Variant(12.5)},
      {"2147483647", Variant(2147483647)},
      {"2147483648", Variant(2147483648LL)},
      {"true", Variant(true)},
      {"FALSE", Variant(false)},
      {"{ a comment } 5", Variant(5)},
      {"(* c *) 5", Variant(5)},
      {"5 // note", Variant(5)},
      {"5 {a} + {b} 1", Variant(6)},
      {"1 +\r\n2", Variant(3)},
      {"'{x}' + '(*y*)'", Variant("{x}(*y*)")},  // no comments inside a literal
      {"'http://ente.it'", Variant("http://ente.it")},
      {"'abc", kFail, false},
      {"'ab\rcd'", kFail, false},
      {"\"a\"", kFail, false},
      {"5 { without end", kFail, false},
      {"5 }", kFail, false},
      {"5 *)", kFail, false},
      {"1e5", kFail, false},
      {"1.2.3", kFail, false},
      {"99999999999999999999", kFail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
    else
      EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
  }
}

TEST_F(ExprEval, SyntaxAndRunErrorsFail) {
  // A mix of syntax errors, statements, assignment, sets, member access, division by zero, type
  // mismatches, unknown names and unclosed argument lists. fails also checks that the result was
  // left alone.
  for (const char* text : {"", "()", "1 2", "1 +", "(1", "1)", "A B", "1 'a'", "'a' 1", "1 (2)", "(1) 2",
                           "1 not 2", "2 * = 3", "1 * > 0", "1 + 2 - ( * 3)", "(= 1)", "1;", "1; 2",
                           "begin 1 end", "result := 2", "1 end", "1 = 1 then",
                           "1 in [1]", "S.LEN", "* 2", "1 +* 2", "(1 + 2) + (* 3)", "1 @ 2", "'abc' * 2", "1 / 0",
                           "1 div 0", "1 mod 0", "1 = 'x'", "UNKNOWN", "CreateOleObject('Word.Application')",
                           "GetActiveOleObject('Word.Application')", "COUNT(1,)", "COUNT(1", "COUNT(1]"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(fails(QString::fromUtf8(text)));
  }
}

TEST_F(ExprEval, NamesTheLanguageKnows) {
  // Names the interpreter resolves itself. NULL and result give null, and type names called as
  // functions convert their argument; STRING uses a comma decimal. Out-of-range byte and word, a
  // type name without a call, or extra arguments fail.
  const Case cases[] = {
      {"NULL", Variant::null()},
      {"null", Variant::null()},
      {"result", Variant::null()},
      {"RESULT = NULL", Variant(true)},
      {"string(5)", Variant("5")},
      {"STRING(2.5)", Variant("2,5")},
      {"integer('7')", Variant(7)},
      {"integer(2.5)", Variant(2)},
      {"double(3)", Variant(3.0)},
      {"boolean(0)", Variant(false)},
      {"char(65)", Variant("A")},
      {"tdatetime('31/12/2017')", Variant::fromDate(kNewYearsEve2017)},
      {"byte(300)", kFail, false},
      {"word(-1)", kFail, false},
      {"string", kFail, false},
      {"longint(1, 2)", kFail, false},
      {"TObject(1)", kFail, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
    else
      EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
  }
  // None of them ever reached the hook.
  EXPECT_TRUE(asked.isEmpty()) << asked.join(u' ').toStdString();
}

TEST_F(ExprEval, IndexingAText) {
  // Text indexes start at 1 and take exactly one index. 0, past the end, an empty text or a number
  // as the base all fail.
  const Case cases[] = {
      {"S[2]", Variant("b")},
      {"S[1] + S[3]", Variant("ac")},
      {"S[A + 1]", Variant("b")},
      {"S[0]", kFail, false},
      {"S[4]", kFail, false},
      {"S[1, 2]", kFail, false},
      {"EMPTYTXT[1]", kFail, false},
      {"A[1]", kFail, false},
      {"PICK[2]", Variant(20)},  // the hook applied the index itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
    else
      EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
  }
}

TEST_F(ExprEval, VariantRules) {
  // E is empty and N is null. E + 1 gives 1 and E * 1 gives 0. N spreads through arithmetic yet
  // compares below 0 and acts as false in and/or. Dates add whole days, and text with a comma
  // decimal converts. Two texts compare as strings ('10' < '9'), text against a number compares
  // numerically. True counts as -1, so T + 1 = 0. The 32-bit overflow moves to a 64-bit integer.
  const Case cases[] = {
      {"E", Variant()},
      {"E + 1", Variant(1)},
      {"E + E", Variant()},
      // Only an identifier that opens its expression may leave it empty.
      {"(E)", kFail, false},
      {"-E", kFail, false},
      {"not E", kFail, false},
      {"1 + (E)", kFail, false},
      {"(E) + E", kFail, false},
      {"E * 1", Variant(0)},
      {"E = ''", Variant(true)},
      {"N + 1", Variant::null()},
      {"N = N", Variant(true)},
      {"N < 0", Variant(true)},
      {"N = 0", Variant(false)},
      {"N and F", Variant(false)},
      {"N or T", Variant(true)},
      {"D + 1", Variant::fromDate(43101)},
      {"D - 1", Variant::fromDate(43099)},
      {"D - (D - 1)", Variant(1.0)},
      {"D = '31/12/2017'", Variant(true)},
      {"D < '01/01/2018'", Variant(true)},
      {"S + 'def'", Variant("abcdef")},
      {"S + 1", kFail, false},
      {"'2,5' * 2", Variant(5.0)},
      {"'1.5' * 1", kFail, false},
      {"'10' < '9'", Variant(true)},
      {"'10' < 9", Variant(false)},
      {"T + 1", Variant(0)},
      {"T = -1", Variant(true)},
      {"T and 'false'", Variant(false)},
      {"X * 2", Variant(5.0)},
      {"I / 2", Variant(3.5)},
      {"I div 2", Variant(3)},
      {"2147483647 + 1", Variant(2147483648LL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok)
      EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
    else
      EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
  }
}

TEST_F(ExprEval, ArgumentLists) {
  // COUNT without brackets receives no arguments, and in COUNT(COUNT(1, 2), 3) the outer call sees
  // two. NAMES gives a name only for bare identifiers, so B + 1 leaves a gap. FLAGS alone has
  // neither flag, inside a sum it gets HasResult, and with an index it gets Indexed.
  const Case cases[] = {
      {"COUNT()", Variant(0)},
      {"COUNT", Variant(0)},
      {"COUNT(1, 2, 3)", Variant(3)},
      {"COUNT(COUNT(1, 2), 3)", Variant(2)},
      {"LEN([1, 2, 3])", Variant(3)},
      {"LEN([])", Variant(0)},
      {"NAMES(A, B + 1, C)", Variant("A,,C")},
      {"FLAGS", Variant("")},
      {"FLAGS + ''", Variant("R")},
      {"FLAGS[1]", Variant("I")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(evaluates(QString::fromUtf8(c.text), c.expected));
  }
  auto list = [](int n) {
    QStringList items;
    for (int i = 0; i < n; ++i) items << QStringLiteral("1");
    return items.join(u',');
  };
  // Argument lists and array literals accept 33 items; 34 fail.
  EXPECT_TRUE(evaluates("COUNT(" + list(33) + ")", Variant(33)));
  EXPECT_TRUE(fails("COUNT(" + list(34) + ")"));
  EXPECT_TRUE(evaluates("LEN([" + list(33) + "])", Variant(33)));
  EXPECT_TRUE(fails("LEN([" + list(34) + "])"));
}

TEST_F(ExprEval, ErrorCodes) {
  struct Coded {
    const char* text;
    int code;
    const char* message;  // checked when given
  };
  // The end of the text is reported as a ';' found. (E) fails like an empty expression because an
  // empty value is allowed only for a leading identifier.
  const Coded cases[] = {
      {"", 103, "Expression expected but ';' found"},
      {"()", 103, "Expression expected but ')' found"},
      {"1 2", 110, "Missing operator or semicolon"},
      {"UNKNOWN + 1", 104, "Undeclared Identifier 'UNKNOWN'"},
      {"'abc' * 2", 53, "Type mismatch"},
      {"1 / 0", 6, nullptr},
      {"5 { open", 101, "Error in remark"},
      {"(1", 103, "')' expected but ';' found"},
      {"(E)", 103, "Expression expected but ';' found"},
      {"2 * = 3", 103, "Expression expected but '=' found"},
      {"1e5", 110, "Missing operator or semicolon"},
      {"S.X", 109, nullptr},
      {"S[4]", 171, nullptr},
      {"S[1, 2]", 172, nullptr},
      {"A[1]", 176, nullptr},
      {"[S]", 108, nullptr},
      {"[1 + 2]", 103, nullptr},
      {"INTTOSTR('1')", 183, "Incompatible types: '' and ''"},
  };
  for (const Coded& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_TRUE(fails(QString::fromUtf8(c.text)));
    // The code comes from the interpreter's last error, which a failed Eval leaves in place.
    EXPECT_EQ(expr.Interpreter()->LastError().ErrCode, c.code);
    if (c.message) {
      EXPECT_EQ(expr.ErrorMessage(), QString::fromUtf8(c.message));
    }
  }
}

TEST_F(ExprEval, StackOfTwoHundredValues) {
  // n terms of a sum keep n - 1 values on the stack at the deepest point.
  auto sum = [](int n) {
    QStringList terms;
    for (int i = 0; i < n; ++i) terms << QStringLiteral("1");
    return terms.join(u'+');
  };
  // 201 terms need 200 stack values, the limit; 202 need 201 and overflow.
  EXPECT_TRUE(evaluates(sum(201), Variant(201)));
  EXPECT_TRUE(fails(sum(202)));
  EXPECT_EQ(expr.ErrorMessage(), QStringLiteral("Expression is too complex - overflow"));
  // The stack starts empty again on the next run.
  EXPECT_TRUE(evaluates(sum(201), Variant(201)));
}

TEST_F(ExprEval, NestingIsBounded) {
  auto nested = [](const QString& open, int n, const QString& inner, const QString& close) {
    return open.repeated(n) + inner + close.repeated(n);
  };
  // Every bracket level leaves one value on the stack of 200.
  EXPECT_TRUE(evaluates(nested("(", 199, "1", ")"), Variant(1)));
  // 199 brackets plus the inner value fit in 200; 200 brackets don't.
  EXPECT_TRUE(fails(nested("(", 200, "1", ")")));
  // Deep texts fail instead of exhausting the thread's stack.
  EXPECT_TRUE(fails(nested("(", 50000, "1", ")")));
  EXPECT_TRUE(fails(nested("-", 50000, "1", "")));
  EXPECT_TRUE(fails(nested("not ", 50000, "1", "")));
  EXPECT_TRUE(fails(nested("COUNT(", 50000, "1", ")")));
  EXPECT_TRUE(fails(nested("LEN([", 50000, "1", "])")));
  // Moderate depths still evaluate; 100 negations cancel out to 1.
  EXPECT_TRUE(evaluates(nested("COUNT(", 60, "1", ")"), Variant(1)));
  EXPECT_TRUE(evaluates(nested("-", 100, "1", ""), Variant(1)));
}

TEST_F(ExprEval, HookOrderAndNoShortCircuit) {
  // Arguments are fetched before their function and operands left to right, giving A, B, COUNT, C
  // and 2 + 3 = 5.
  EXPECT_TRUE(evaluates("COUNT(A, B) + C", Variant(5)));
  EXPECT_EQ(asked, QStringList({"A", "B", "COUNT", "C"}));

  asked.clear();
  // or and and evaluate both sides: T already decides the or, yet A and B are still asked for.
  EXPECT_TRUE(evaluates("T or (A = B)", Variant(true)));
  EXPECT_EQ(asked, QStringList({"T", "A", "B"}));

  asked.clear();
  // The right side runs even though F decides the and, so the unknown ZZ makes the whole
  // evaluation fail and is listed.
  EXPECT_TRUE(fails("F and (ZZ = 1)"));
  EXPECT_EQ(asked, QStringList({"F", "ZZ"}));
  EXPECT_EQ(expr.VarsExprUndeclared(), QStringList({"ZZ"}));
}

}  // namespace
