// Expressions written in fields and conditions: the operators become calls of
// their internal functions with the operands as written, also where an
// operand holds brackets, commas or quote marks, and where a user function
// takes the internal name of an operator.
#include <gtest/gtest.h>

#include <QBuffer>
#include <vector>

#include "EngineMerge.h"
#include "rtfengine/rprtf.h"

namespace {

using enginetest::Doc;
using enginetest::Merge;

// The one-group document around a merged body.

struct Case {
  const char* name;
  QByteArray text;  // a field, or the condition of an IF block
  QString expected;
};

// Each text merged on a fresh engine, standing between before and after.
void ExpectMerged(const std::vector<Case>& cases, const QByteArray& before, const QByteArray& after) {
  for (const Case& c : cases) {
    TRpRTF e;
    EXPECT_EQ(Merge(e, "{\\rtf1 " + before + c.text + after + "}").toStdString(), c.expected.toStdString())
        << c.name;
  }
}

TEST(Expressions, OperandsKeepTheirBracketsCommasAndQuotes) {
  ExpectMerged({
      {"text with a comma and a bracket", "'a,(b'+'c'", Doc("\\lang0 a,(bc")},
      {"call with several arguments", "MID('abcdef',2,3)+'!'", Doc("\\lang0 bcd!")},
      {"nested call and brackets", "(VAL('2')+1)*2", Doc("\\lang0 6")},
      {"condition on a call", "IIF(UPPER('x')='X','si','no')+'.'", Doc("\\lang0 si.")},
      {"signs", "-(2-5)*+2", Doc("\\lang0 6")},
      // The quote mark that opens in the first operand closes only in the
      // second: read back from the call text, the two operands are one
      // argument, which is too few for the operator.
      {"quote marks across operands", "A\\u8220?B+C\\u8221?D",
       QStringLiteral("ERR Illegal function use: SYS_ADD(C") + QChar(0x201D) + QStringLiteral("D,A") +
           QChar(0x201C) + QStringLiteral("B) - number of arguments is less than minimum required")},
  }, "\\\\", "\\\\");
}

TEST(Expressions, ConditionsOnConstantsAndOperands) {
  // Each condition chooses between "vero" and "falso".
  ExpectMerged({
      {"texts holding a comma", "'a,b'='a,b'", Doc("vero")},
      {"texts holding brackets", "'(x'<>'x)'", Doc("vero")},
      {"text holding the other quote mark", "'a\"b'='a\"b'", Doc("vero")},
      {"Boolean words in any case", "true=TRUE", Doc("vero")},
      {"Boolean words that differ", "False=TRUE", Doc("falso")},
      {"number with an exponent", "1.5E1=15", Doc("vero")},
      {"number with a decimal point", "2.50<2.6", Doc("vero")},
      // A name that begins with a Boolean word is that word and another
      // operand, which needs an operator between them.
      {"name beginning with TRUE", "TRUEX",
       "ERR Cannot process an expression: TRUEX error after TRUE operation expected"},
      // A dataset field with no dataset to read it from.
      {"dataset field without its dataset", "A.NOME='x'",
       "ERR Illegal function use: IF(A.NOME='x') - dataset field NOME not found"},
  }, "\\\\IF(", ")\\\\vero\\\\ELSE\\\\falso\\\\ENDIF\\\\");
}

TEST(Expressions, UserFunctionWithAnOperatorsName) {
  // A user function comes before the built-in of the same name, also where
  // the name is the one an operator is compiled into.
  TRpRTF e;
  TRpUDFList list;
  TRpUDF* f = list.Functions().Add();
  f->SetName(QStringLiteral("SYS_ADD"));
  f->SetArgMaxCount(2);
  f->OnCalculate = [](TRpBaseReport*, TRpUDFArgs& args, int n, TRpObject* result) {
    auto* r = RpVariableOf(result);
    if (!r || n != 2) return;
    // The right operand comes first.
    r->SetAsString(RpVariableOf(args[1])->AsString() + QStringLiteral(" e ") + RpVariableOf(args[0])->AsString());
  };
  e.SetUDFList(&list);
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\'uno'+'due'\\\\}").toStdString(), Doc("\\lang0 uno e due").toStdString());
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\IF('a'+'b'='a e b')\\\\vero\\\\ELSE\\\\falso\\\\ENDIF\\\\}").toStdString(),
            Doc("vero").toStdString());
}

TEST(Expressions, UserFunctionNameReadWithoutCaseAndBlanks) {
  // The name is found whatever its case and the blanks around it, in the
  // list and in the call.
  TRpRTF e;
  TRpUDFList list;
  TRpUDF* f = list.Functions().Add();
  f->SetName(QStringLiteral(" Doppio "));
  f->SetArgMinCount(1);
  f->SetArgMaxCount(1);
  f->OnCalculate = [](TRpBaseReport*, TRpUDFArgs& args, int n, TRpObject* result) {
    auto* r = RpVariableOf(result);
    if (r && n == 1) r->SetAsFloat(RpVariableOf(args[0])->AsFloat() * 2);
  };
  e.SetUDFList(&list);
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\doppio(2)\\\\}").toStdString(), Doc("\\lang0 4").toStdString());
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\IF(Doppio(3)=6)\\\\vero\\\\ELSE\\\\falso\\\\ENDIF\\\\}").toStdString(),
            Doc("vero").toStdString());
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\IF(DOPPIA(3)=6)\\\\vero\\\\ELSE\\\\falso\\\\ENDIF\\\\}").toStdString(),
            "ERR Function not found: DOPPIA(3)");
}

}  // namespace
