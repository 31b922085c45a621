// Table tests of the field language: operands, argument lists, format
// functions, field classes, the field splitter and the expression compiler.
#include <gtest/gtest.h>

#include "rtfengine/rprtf.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }

// Each row gives the returned class, the operand read off the front and the rest left in tail.
// When no operand can be read, next is empty and tail holds the whole text. From the rows: a
// second '.' ends a number ("1.2.3" leaves ".3"); a '-' after digits ends it ("3-2"); Boolean
// words match as an upper-cased prefix ("TRUEVALUE" leaves "VALUE"); with dotAsColon "A.B" comes
// back as "A:B"; blanks inside a name stay ("A B").
TEST(Operands, GetNextExprFieldReadsTheFirstOperand) {
  struct Case {
    const char* text;
    bool dotAsColon;
    int cls;
    const char* next;
    const char* tail;
  };
  const Case cases[] = {
      {"3.14", true, 2, "3.14", ""},
      {"-3", true, 2, "-3", ""},
      {".5", true, 2, ".5", ""},
      {"1e3", true, 2, "1e3", ""},
      {"1E+3*2", true, 2, "1E+3", "*2"},
      {"1.2.3", true, 2, "1.2", ".3"},
      {"3-2", true, 2, "3", "-2"},
      {"5.", true, -5, "", "5."},
      {"'abc'", true, 3, "'abc'", ""},
      {"\"a,b\"+X", true, 3, "\"a,b\"", "+X"},
      {"'ab", true, -5, "", "'ab"},
      {"{2024-02-10}", true, 5, "{2024-02-10}", ""},
      {"{2024-2-10}", true, -5, "", "{2024-2-10}"},
      {"TRUEVALUE", true, 4, "TRUE", "VALUE"},
      {"false", true, 4, "FALSE", ""},
      {"A.B", true, -2, "A:B", ""},
      {"A.B", false, -1, "A.B", ""},
      {"ALIAS:Campo+1", true, -2, "ALIAS:Campo", "+1"},
      {"A.(3)", false, -1, "A.(3)", ""},
      {"X:=5", true, 0, "X", ":=5"},
      {"FOO(a,(b),')')+1", true, 1, "FOO(a,(b),')')", "+1"},
      {"FOO(a", true, -5, "", "FOO(a"},
      {"A B+1", true, 0, "A B", "+1"},
      {"NOME'S", true, 0, "NOME", "'S"},
      {"(X)", true, -13, "", "(X)"},
      {"-X", true, -13, "", "-X"},
      {"!X", true, -13, "", "!X"},
      {")X", true, -5, "", ")X"},
      {"=X", true, -5, "", "=X"},
      {"", true, -5, "", ""},
      {"\u00C0rea", true, 0, "\u00C0rea", ""},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QString ex = QString::fromUtf8(c.text), next, tail;
    const int cls = e.GetNextExprField(ex, next, c.dotAsColon, tail);
    EXPECT_EQ(cls, c.cls) << c.text;
    EXPECT_EQ(S(next), c.next) << c.text;
    EXPECT_EQ(S(tail), c.tail) << c.text;
  }
}

// Blanks around an argument are kept, and text of blanks only gives no arguments, while "," gives
// two empty ones. Guillemets group like quote marks. On unbalanced brackets the call returns false
// but still leaves what it split, e.g. "a,(b" gives "a" and "(b,".
TEST(Operands, SplitArgsHonoursQuotesAndBrackets) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a,'b,c',f(d,e)", true, {"a", "'b,c'", "f(d,e)"}},
      {"a)", false, {"a"}},
      {"a,(b", false, {"a", "(b,"}},
      {"", true, {}},
      {"  ", true, {}},
      {" a , b ", true, {" a ", " b "}},
      {"\u00ABx,y\u00BB,z", true, {"\u00ABx,y\u00BB", "z"}},
      {",", true, {"", ""}},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QStringList l;
    EXPECT_EQ(e.SplitArgs(QString::fromUtf8(c.text), l), c.ok) << c.text;
    std::vector<std::string> got;
    for (const auto& a : l) got.push_back(S(a));
    EXPECT_EQ(got, c.args) << c.text;
  }
}

// fldnum returns the class of a field and, for a format function, leaves only its inner expression
// in t and fills the format. Rows without a format function expect 0, 18 and 2. From the rows:
// "FNUM(TOTALE,10:2)" yields precision 10 and 2 decimals; "FIMG(LOGO,0:3)" and "FIMG(LOGO,4:3)"
// yield precision 3 and 4; "FIMG(LOGO)" yields 0.
TEST(Fields, FldnumClassifiesAndTakesOffFormats) {
  struct Case {
    const char* text;
    int cls;
    const char* after;
    int fmt, precision, decimals;
  };
  const Case cases[] = {
      {"SCAN(X)", -3, "SCAN(X)", 0, 18, 2},
      {"SCANENTRY", -11, "SCANENTRY", 0, 18, 2},
      {"scanfooter,SUM(A,B)", -12, "scanfooter,SUM(A,B)", 0, 18, 2},
      {"ENDSCAN", -4, "ENDSCAN", 0, 18, 2},
      {"IF(A>1)", -23, "IF(A>1)", 0, 18, 2},
      {"IF()", 1, "IF()", 0, 18, 2},
      {"ENDIF", -24, "ENDIF", 0, 18, 2},
      {"ELSEIF(X)", -25, "ELSEIF(X)", 0, 18, 2},
      {"ELSIF(B)", -27, "ELSIF(B)", 0, 18, 2},
      {"FNUM(TOTALE,10:2)", 0, "TOTALE", 3, 10, 2},
      {"FNUM(TOTALE,2)", 0, "TOTALE", 3, 18, 2},
      {"fexp(X,0:4)", 0, "X", 1, 18, 4},
      {"FCUR(TOTALE)", 0, "TOTALE", 4, 18, 2},
      {"FIMG(LOGO,0:3)", 0, "LOGO", 5, 3, 2},
      {"FIMG(LOGO,4:3)", 0, "LOGO", 5, 4, 2},
      {"FIMG(LOGO)", 0, "LOGO", 5, 0, 2},
      {"FBOOL(F)", 0, "F", 10, 18, 2},
      {"NOFORMAT(X)", 1, "NOFORMAT(X)", 0, 18, 2},
      {"FNUM(A+1)", -13, "A+1", 3, 18, 2},
      {"TRUEVALUE", -13, "TRUEVALUE", 0, 18, 2},
      {"X:=5", -13, "X:=5", 0, 18, 2},
      {"A.B", -2, "A:B", 0, 18, 2},
      {"'x'", 3, "'x'", 0, 18, 2},
      {"", -5, "", 0, 18, 2},
      {"5.", -5, "5.", 0, 18, 2},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QString t = QString::fromUtf8(c.text);
    TRpFieldFormat f;
    EXPECT_EQ(e.fldnum(t, f), c.cls) << c.text;
    EXPECT_EQ(S(t), c.after) << c.text;
    EXPECT_EQ(f.fmtnumber, c.fmt) << c.text;
    EXPECT_EQ(f.precision, c.precision) << c.text;
    EXPECT_EQ(f.decimals, c.decimals) << c.text;
  }
}

// Each text must throw EIllegalFunctionUse. If nothing is thrown, ADD_FAILURE records it; any
// other exception type escapes and fails the test.
TEST(Fields, FormatFunctionErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"FNUM(TOTALE,2a)", "Illegal use of format function TOTALE - cannot understand argument 2a"},
      {"FNUM(T,:2)", "Illegal use of format function T - cannot understand argument :2"},
      {"FNUM(T,2:)", "Illegal use of format function T - cannot understand argument 2:"},
      {"FDTM(D)", "Illegal format function use: FDTM(D) - number of arguments is less than minimum required"},
      {"FBOOL(A,B)", "Illegal format function use: FBOOL(A,B) - number of arguments is more than maximum allowed"},
      {"FNUM(A,(2)", "Brackets balance violation in format function FNUM(A,(2)"},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QString t = QString::fromUtf8(c.text);
    TRpFieldFormat f;
    try {
      e.fldnum(t, f);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const EIllegalFunctionUse& ex) {
      EXPECT_EQ(RpErrorText(ex).toStdString(), c.message);
    }
  }
}

// The date format text is kept in the engine's string table, and f.precision holds its index.
// Asking for an index 100 further on returns an empty string rather than throwing.
TEST(Fields, FdtmKeepsItsDateFormatInTheTextTable) {
  TRpRTF e;
  QString t = QStringLiteral("FDTM(D,'dd/mm')");
  TRpFieldFormat f;
  EXPECT_EQ(e.fldnum(t, f), 0);
  EXPECT_EQ(f.fmtnumber, 9);
  EXPECT_EQ(S(e.CmGetString(f.precision)), "'dd/mm'");
  EXPECT_EQ(S(e.CmGetString(f.precision + 100)), "");
}

// A known name returns true, with its arguments split as SplitArgs would and a number in n. An
// unknown name, or text left after the closing bracket, returns false. Too few arguments throw
// instead. A bare bracketed expression is accepted too.
TEST(Fields, ProcessUDFNameFindsFunctionsAndCountsArguments) {
  TRpRTF e;
  QStringList args;
  int n = 0;
  EXPECT_TRUE(e.ProcessUDFName(QStringLiteral("iif(A,'x,y',B)"), args, n));
  EXPECT_EQ(n, -62);
  EXPECT_EQ(args, (QStringList{QStringLiteral("A"), QStringLiteral("'x,y'"), QStringLiteral("B")}));
  // Cleared so each check sees only what the next call leaves in args.
  args.clear();
  EXPECT_TRUE(e.ProcessUDFName(QStringLiteral("(A+1)"), args, n));
  EXPECT_EQ(n, -22);
  args.clear();
  EXPECT_TRUE(e.ProcessUDFName(QStringLiteral("NOW()"), args, n));
  EXPECT_TRUE(args.isEmpty());
  EXPECT_FALSE(e.ProcessUDFName(QStringLiteral("NOPE(1)"), args, n));
  EXPECT_FALSE(e.ProcessUDFName(QStringLiteral("UPPER(1)x"), args, n));
  try {
    e.ProcessUDFName(QStringLiteral("IIF(A,B)"), args, n);
    ADD_FAILURE();
  } catch (const EIllegalFunctionUse& ex) {
    EXPECT_EQ(S(RpErrorText(ex)),
              "Illegal function use: IIF(A,B) - number of arguments is less than minimum required");
  }
  // A user function hides a built-in of the same name.
  TRpUDFList list;
  // Registered as "Upper" but looked up as "UPPER", so the lookup ignores case. The user function
  // then takes number 0, while "lower" still resolves to a built-in.
  list.Functions().Add()->SetName(QStringLiteral("Upper"));
  e.SetUDFList(&list);
  EXPECT_TRUE(e.GetUDFNumber(QStringLiteral("UPPER"), n));
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(e.GetUDFNumber(QStringLiteral("lower"), n));
  EXPECT_EQ(n, -30);
}

TEST(Splitter, CutRtStringSeparatesFieldTextAndRtf) {
  struct Case {
    const char* raw;
    int skip;  // \uc value in force
    const char* field;
    const char* tail;
    int skipAfter;
  };
  const Case cases[] = {
      {"{\\b NAME}", 1, "NAME", "{\\b }", 1},
      {"\\u8364?", 1, "\u20AC", "", 1},
      {"\\u8364?", 0, "\u20AC?", "", 0},
      {"\\uc2 A", 1, "A", "\\uc2 ", 2},
      {"A B", 1, "AB", "", 1},
      {"[A B]+1", 1, "A B+1", "", 1},
      {"'a b'", 1, "'a b'", "", 1},
      {"\\'e0", 1, "\u00E0", "", 1},
      {"A\\~B", 1, "AB", "", 1},
      {"\\lquote x\\rquote ", 1, "'x'", "", 1},
      {"\\ldblquote x\\rdblquote", 1, "\u201Cx\u201D", "", 1},
      {"A\\\\B", 1, "A\\B", "", 1},
      {"\\{2024-01-02\\}", 1, "{2024-01-02}", "", 1},
      {"X^2", 1, "X2", "^", 1},
      {"\\fs24\\b X", 1, "X", "\\fs24\\b ", 1},
      {"{\\*\\pntext 1.}X", 1, "X", "{\\*\\pntext 1.}", 1},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    e.SetUnicodeSkipCount(c.skip);
    QString f, o;
    e.CutRtString(QString::fromUtf8(c.raw), f, o);
    EXPECT_EQ(S(f), c.field) << c.raw;
    EXPECT_EQ(S(o), c.tail) << c.raw;
    EXPECT_EQ(e.UnicodeSkipCount(), c.skipAfter) << c.raw;
  }
}

// RightQuote(open, close) is true when close ends a quote that open began. A closing guillemet
// also closes itself, but an opening curly quote does not. IsQuoted needs at least one character
// between matching marks and no third mark of the same kind.
TEST(QuotePairs, LeftRightAndIsQuoted) {
  TRpRTF e;
  EXPECT_TRUE(e.RightQuote(QChar(0x00AB), QChar(0x00BB)));
  EXPECT_TRUE(e.RightQuote(QChar(0x00BB), QChar(0x00BB)));
  EXPECT_TRUE(e.RightQuote(QChar(0x201C), QChar(0x201D)));
  EXPECT_FALSE(e.RightQuote(QChar(0x201C), QChar(0x201C)));
  EXPECT_FALSE(e.LeftQuote(QChar(u'[')));
  EXPECT_TRUE(e.IsQuoted(QStringLiteral("'ab'")));
  EXPECT_FALSE(e.IsQuoted(QStringLiteral("''")));
  EXPECT_FALSE(e.IsQuoted(QStringLiteral("'a'b'")));
  EXPECT_FALSE(e.IsQuoted(QStringLiteral("'ab\"")));
}

// Each operator becomes a call with the right operand first. "a-b-c" builds SYS_SUB(b,a) first,
// then wraps it as the second argument of SYS_SUB(c,...). A leading "-5" stays a literal, but "-1"
// after a comparison becomes SYS_UMINUS(1).
TEST(Compiler, ConvertExpressionBuildsOperatorCalls) {
  struct Case {
    const char* ex;
    const char* call;
  };
  const Case cases[] = {
      {"A=1&&B>2", "SYS_AND(SYS_GT(2,B),SYS_EQ(1,A))"},
      {"-X+1", "SYS_ADD(1,SYS_UMINUS(X))"},
      {"-5+X", "SYS_ADD(X,-5)"},
      {"Y*-X", "SYS_MULT(SYS_UMINUS(X),Y)"},
      {"N:=N+1", "SYS_LET(SYS_ADD(1,N),N)"},
      {"a+(b*c+d)*e", "SYS_ADD(SYS_MULT(e,SYS_ADD(d,SYS_MULT(c,b))),a)"},
      {"a-b-c", "SYS_SUB(c,SYS_SUB(b,a))"},
      {"!!A", "SYS_NOT(SYS_NOT(A))"},
      {"X>=-1", "SYS_GTEQ(SYS_UMINUS(1),X)"},
      {"X<-1", "SYS_LT(SYS_UMINUS(1),X)"},
      {"A<>B||A!=C", "SYS_OR(SYS_NOTEQ(C,A),SYS_NOTEQ(B,A))"},
      {"A%B/C", "SYS_DIV(C,SYS_PERCENT(B,A))"},
      {"F(1,2)+'x'", "SYS_ADD('x',F(1,2))"},
      {"+(A)", "SYS_UPLUS(A)"},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QString ex = QString::fromUtf8(c.ex);
    EXPECT_EQ(S(e.ConvertExpression(ex, true)), c.call) << c.ex;
  }
}

// Each message repeats the expression as written and, where the compiler knows it, what came
// before the failing token.
TEST(Compiler, ConvertExpressionErrors) {
  struct Case {
    const char* ex;
    const char* message;
  };
  const Case cases[] = {
      {"A&&-B", "Cannot process an expression: A&&-B error after A \"u-\" not expected"},
      {"A=!B", "Cannot process an expression: A=!B error after A \"!\" not expected"},
      {"A=>B", "Cannot process an expression: A=>B error after A \">\" not expected"},
      {"(X)", "Operation or function name missed in expression: (X), operand: X"},
      {"A(B", "Cannot process an expression: A(B"},
      {"*A", "Cannot process an expression: *A"},
      {"(*A)", "Cannot process an expression: (*A) error after  \"*\" not expected"},
      {"A)+(B", "Cannot process an expression: A)+(B - number of \")\" is more than number of \"(\" brackets"},
      {"(A+B", "Cannot process an expression: (A+B \")\" expected"},
      {"A+B*", "Unexpected end of expression: A+B*"},
      {"A+B!C", "Cannot process an expression: A+B!C error after AB \"!\" not expected"},
      {"(A)B", "Cannot process an expression: (A)B error after A operation expected"},
      {"A&B", "Cannot process an expression: A&B error after A"},
      {"A+'x", "Cannot process an expression: A+'x error after A"},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    QString ex = QString::fromUtf8(c.ex);
    try {
      const QString r = e.ConvertExpression(ex, true);
      ADD_FAILURE() << c.ex << " gave " << S(r);
    } catch (const EIllegalFunctionUse& x) {
      EXPECT_EQ(S(RpErrorText(x)), c.message) << c.ex;
    }
  }
}

// Add with these arguments must throw, and so must Pop on an empty stack, whose message names
// index -1. The GetOperand(0) check compares the message only if a std::runtime_error is thrown.
TEST(Compiler, OperandAndStackGuards) {
  TRpExpression ex;
  EXPECT_THROW(ex.Add(QStringLiteral("&&"), false, 2, true, false, true, 3, 0), std::runtime_error);
  try {
    ex.GetOperand(0);
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(S(RpErrorText(e)), "TRpExpression GetOperand 0 - invalid index of operand");
  }
  TRpOperationStack st;
  try {
    st.Pop();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(S(RpErrorText(e)), "TRpOperationStack GetOperation -1 - invalid index of operation");
  }
}

}  // namespace
