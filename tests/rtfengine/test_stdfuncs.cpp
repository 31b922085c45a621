// String, number and date functions: the argument checks with their exact
// texts, the undefined cases that must fail cleanly, dataset fields as
// arguments and the clock functions.
#include <gtest/gtest.h>

#include <QBuffer>

#include "OneRowDataSet.h"
#include "rtfengine/rprtf.h"

namespace {


// Runs "{\rtf1 " + body + "}" with a few variables and a function NOTHING
// that yields no value; returns the output without the frame, or the error.
std::string Merge(const QByteArray& body, IRpDataSet* ds = nullptr) {
  // A fresh engine per call, so variables, the function list and any failure never carry over from
  // one case to the next.
  TRpRTF e;
  // The merged text is read back from the in-memory buffer handed to ExecuteStream below, not from
  // a file.
  e.SetOutFile(QString());
  e.CreateVar(QStringLiteral("S"), QStringLiteral("abc"));
  // N is 2.5, a number with a fraction: MID(S,1,N) and INTPOWER(2,N) use it to reach conversion
  // failures, and POWER(-8,N) takes a fractional power of a negative number.
  e.CreateVar(QStringLiteral("N"), 2.5L);
  // B is boolean, neither string, number nor date, so it trips the kind checks of LOWER, STR's
  // third argument, POWER, STRTOTIME and DAY.
  e.CreateVar(QStringLiteral("B"), true);
  // D serves the date functions and is the wrong kind for MID, STRTODATE and STOD.
  e.CreateVar(QStringLiteral("D"), EncodeDate(2024, 3, 5), true);
  // BIG is 3000000000, above the 32-bit signed limit of 2147483647; BIG*BIG*BIG is 2.7e28, past
  // even 64 bits, which gives the overflow case of ROUND.
  e.CreateVar(QStringLiteral("BIG"), 3000000000.0L);
  TRpUDFList udfs;
  // NOTHING is declared with a nil result type, so NOTHING() yields a value with no type at all,
  // the input for every "type unknown" check.
  TRpUDF* f = udfs.Functions().Add();
  f->SetName(QStringLiteral("NOTHING"));
  f->SetResultType(udfrNil);
  // udfs lives on this stack frame until the function returns, past the run that calls NOTHING.
  e.SetUDFList(&udfs);
  // The frame "{\rtf1 " is seven bytes and the closing brace one; both are cut off again from the
  // output at the end.
  e.SetTemplateBuffer("{\\rtf1 " + body + "}");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  QList<IRpDataSet*> list;
  // Without a dataset the run gets an empty list; names like T.NOME only resolve when one is
  // passed.
  if (ds) list << ds;
  // Handlers are tried in order, so a conversion or engine error is reported under its own prefix
  // rather than the plain "Exception: " one.
  try {
    e.ExecuteStream(list, &out);
  } catch (const EConvertError& x) {
    // Only the prefix of this text is checked by the tests, so what() is used as it stands.
    return "EConvertError: " + std::string(x.what());
  } catch (const ERpEngineError& x) {
    return "Engine: " + RpErrorText(x).toStdString();
  } catch (const std::exception& x) {
    return "Exception: " + RpErrorText(x).toStdString();
  }
  QByteArray r = out.data();
  // Strips the frame: output "{\rtf1 \lang0 12}" is 17 bytes, and mid(7, 9) leaves "\lang0 12".
  return r.mid(7, r.size() - 8).toStdString();
}

// A template body and the whole text Merge must return for it, prefix included.
struct ErrCase {
  const char* body;
  const char* error;
};

// Each argument is checked in order: first "type unknown" (no value at all),
// then its kind; every text is followed by the expression.
TEST(StdFunctions, ArgumentChecksGiveTheirExactTexts) {
  // Cases come in pairs for one argument position, wrong kind and no value; the texts differ in
  // small ways ("Function" or "Functions", "in function" or "in functions") and are compared
  // exactly.
  const ErrCase cases[] = {
      {"\\\\TRIM(NOTHING())\\\\", "Exception: Operand type unknown. Function \"TRIM\", expression TRIM(NOTHING())"},
      {"\\\\TRIM(N)\\\\", "Exception: Operand of string type expected. Function \"TRIM\", expression TRIM(N)"},
      {"\\\\UPPER(1)\\\\", "Exception: Operand of string type expected. Function \"UPPER\", expression UPPER(1)"},
      {"\\\\LOWER(B)\\\\", "Exception: Operand of string type expected. Function \"LOWER\", expression LOWER(B)"},
      {"\\\\MID(N,1)\\\\",
       "Exception: First operand of string type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression MID(N,1)"},
      {"\\\\COPY(NOTHING(),1)\\\\",
       "Exception: First operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression COPY(NOTHING(),1)"},
      {"\\\\SUBSTR(S,'1')\\\\",
       "Exception: Second operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression SUBSTR(S,'1')"},
      {"\\\\MID(S,NOTHING())\\\\",
       "Exception: Second operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression MID(S,NOTHING())"},
      {"\\\\MID(S,1,D)\\\\",
       "Exception: Third operand of numeric type expected in functions \"MID\", \"COPY\", \"SUBSTR\", expression MID(S,1,D)"},
      {"\\\\MID(S,1,NOTHING())\\\\",
       "Exception: Third operand type unknown. Functions \"MID\", \"COPY\", \"SUBSTR\", expression MID(S,1,NOTHING())"},
      {"\\\\POS(1,S)\\\\", "Exception: First operand of string type expected in function \"POS\", expression POS(1,S)"},
      {"\\\\POS(S,1)\\\\", "Exception: Second operand of string type expected in functions \"POS\", expression POS(S,1)"},
      {"\\\\POS(S,NOTHING())\\\\", "Exception: Second operand type unknown. Functions \"POS\", expression POS(S,NOTHING())"},
      {"\\\\STR(S)\\\\", "Exception: First operand of numeric type expected in function \"STR\", expression STR(S)"},
      {"\\\\STR(NOTHING())\\\\", "Exception: First operand type unknown. Functions \"STR\", expression STR(NOTHING())"},
      {"\\\\STR(N,S)\\\\", "Exception: Second operand of numeric type expected in functions \"STR\", expression STR(N,S)"},
      {"\\\\STR(N,NOTHING())\\\\", "Exception: Second operand type unknown. Function \"STR\", expression STR(N,NOTHING())"},
      {"\\\\STR(N,1,B)\\\\", "Exception: Third operand of numeric type expected in function \"STR\", expression STR(N,1,B)"},
      {"\\\\VAL(N)\\\\", "Exception: Operand of string type expected. Function \"VAL\", expression VAL(N)"},
      {"\\\\FORMATFLOAT(1,N)\\\\",
       "Exception: First operand of string type expected in function \"FLOATFORMAT\", expression FORMATFLOAT(1,N)"},
      {"\\\\FORMATFLOAT('0',S)\\\\",
       "Exception: Second operand of numeric type expected in functions \"FLOATFORMAT\", expression FORMATFLOAT('0',S)"},
      {"\\\\INT(S)\\\\", "Exception: Operand of numeric type expected. Function \"INT\", expression INT(S)"},
      {"\\\\FRAC(NOTHING())\\\\", "Exception: Operand type unknown. Function \"FRAC\", expression FRAC(NOTHING())"},
      {"\\\\ROUND(S)\\\\", "Exception: First operand of numeric type expected in function \"ROUND\", expression ROUND(S)"},
      {"\\\\ROUND(N,S)\\\\", "Exception: Second operand of numeric type expected in functions \"ROUND\", expression ROUND(N,S)"},
      {"\\\\POWER(S,1)\\\\", "Exception: First operand of numeric type expected in function \"POWER\", expression POWER(S,1)"},
      {"\\\\POWER(NOTHING(),1)\\\\", "Exception: First operand type unknown. Functions \"POWER\", expression POWER(NOTHING(),1)"},
      {"\\\\POWER(1,B)\\\\", "Exception: Second operand of numeric type expected in functions \"POWER\", expression POWER(1,B)"},
      {"\\\\INTPOWER(2,S)\\\\",
       "Exception: Second operand of integer numeric type expected in functions \"INTPOWER\", expression INTPOWER(2,S)"},
      {"\\\\INTPOWER(2,NOTHING())\\\\",
       "Exception: Second operand type unknown. Function \"INTPOWER\", expression INTPOWER(2,NOTHING())"},
      {"\\\\DATETOSTR(S)\\\\", "Exception: Operand of date/time type expected. Function \"DATETOSTR\", expression DATETOSTR(S)"},
      {"\\\\DATETIMETOSTR(N)\\\\",
       "Exception: Operand of date/time type expected. Function \"DATETIMETOSTR\", expression DATETIMETOSTR(N)"},
      {"\\\\TIMETOSTR(NOTHING())\\\\", "Exception: Operand type unknown. Function \"TIMETOSTR\", expression TIMETOSTR(NOTHING())"},
      {"\\\\STRTODATE(D)\\\\", "Exception: Operand of string type expected. Function \"STRTODATE\", expression STRTODATE(D)"},
      {"\\\\STRTODATETIME(1)\\\\",
       "Exception: Operand of string type expected. Function \"STRTODATETIME\", expression STRTODATETIME(1)"},
      {"\\\\STRTOTIME(B)\\\\", "Exception: Operand of string type expected. Function \"STRTOTIME\", expression STRTOTIME(B)"},
      {"\\\\YEAR(S)\\\\", "Exception: Operand of date/time type expected. Function \"YEAR\", expression YEAR(S)"},
      {"\\\\MONTH(N)\\\\", "Exception: Operand of date/time type expected. Function \"MONTH\", expression MONTH(N)"},
      {"\\\\DAY(B)\\\\", "Exception: Operand of date/time type expected. Function \"DAY\", expression DAY(B)"},
      {"\\\\SYEAR(S)\\\\", "Exception: Operand of date/time type expected. Function \"SYEAR\", expression SYEAR(S)"},
      {"\\\\SMONTH(NOTHING())\\\\", "Exception: Operand type unknown. Function \"SMONTH\", expression SMONTH(NOTHING())"},
      {"\\\\SDAY(1)\\\\", "Exception: Operand of date/time type expected. Function \"SDAY\", expression SDAY(1)"},
      {"\\\\DTOS(S)\\\\", "Exception: Operand of date/time type expected. Function \"DTOS\", expression DTOS(S)"},
      {"\\\\STOD(D)\\\\", "Exception: Operand of string type expected. Function \"STOD\", expression STOD(D)"},
      {"\\\\STOD('2024035')\\\\",
       "Exception: Operand of string type YYYYMMDD expected. Function \"STOD\", expression STOD('2024035')"},
  };
  // Each body runs in its own engine, and is printed when its text does not match.
  for (const ErrCase& c : cases) EXPECT_EQ(Merge(c.body), c.error) << c.body;
}

// Conversions that the platform refuses keep the platform's error class.
TEST(StdFunctions, ConversionFailuresPropagateAsConversionErrors) {
  // Every argument here passes the kind checks, so the failure comes from converting the value
  // itself.
  const char* bodies[] = {
      "\\\\MID(S,1.5)\\\\",            // a start with a fraction
      "\\\\MID(S,1,N)\\\\",            // a count with a fraction
      "\\\\STOD('20241301')\\\\",      // month 13
      "\\\\STOD('2024AB01')\\\\",      // not digits
      "\\\\STRTODATE('31/02/2024')\\\\",
      "\\\\STRTODATE('ieri')\\\\",
      "\\\\STRTOTIME('25:00:00')\\\\",
      "\\\\INTPOWER(2,N)\\\\",
  };
  // rfind(prefix, 0) == 0 is a starts-with test: only "EConvertError: " is checked, not the
  // message; the second Merge call just repeats the run to print its result.
  for (const char* b : bodies) EXPECT_EQ(Merge(b).rfind("EConvertError: ", 0), 0u) << b << " -> " << Merge(b);
}

// The cases without a defined result fail with a message instead of
// producing infinities, NaNs or a wrapped integer.
TEST(StdFunctions, UndefinedArithmeticFails) {
  // These texts follow the same "Function ..., expression ..." pattern as the argument checks.
  const ErrCase cases[] = {
      {"\\\\POWER(0,-1)\\\\", "Exception: Division by zero. Function \"POWER\", expression POWER(0,-1)"},
      {"\\\\INTPOWER(0,-2)\\\\", "Exception: Division by zero. Function \"INTPOWER\", expression INTPOWER(0,-2)"},
      {"\\\\POWER(-8,N)\\\\", "Exception: Invalid floating point operation. Function \"POWER\", expression POWER(-8,N)"},
      {"\\\\POWER(0,-0.5)\\\\", "Exception: Division by zero. Function \"POWER\", expression POWER(0,-0.5)"},
      {"\\\\POWER(10,5000)\\\\", "Exception: Floating point overflow. Function \"POWER\", expression POWER(10,5000)"},
      {"\\\\ROUND(BIG*BIG*BIG,0)\\\\",
       "Exception: Numeric overflow. Function \"ROUND\", expression ROUND(BIG*BIG*BIG,0)"},
  };
  for (const ErrCase& c : cases) EXPECT_EQ(Merge(c.body), c.error) << c.body;
}

// Beyond the 32-bit range ROUND still rounds (whole part kept in 64 bits).
TEST(StdFunctions, RoundBeyondThirtyTwoBits) {
  // 3000000000.5 becomes 3000000001 and its negative twin -3000000001, so a half rounds away from
  // zero in both directions even past 32 bits.
  EXPECT_EQ(Merge("\\\\ROUND(BIG+0.5)\\\\"), "\\lang0 3000000001");
  // BIG*3 is 9000000000, over four times the 32-bit limit, and comes back whole.
  EXPECT_EQ(Merge("\\\\ROUND(BIG*3,-3)\\\\"), "\\lang0 9000000000");
  EXPECT_EQ(Merge("\\\\ROUND(0-BIG-0.5)\\\\"), "\\lang0 -3000000001");
}

TEST(StdFunctions, DatasetFieldsAsArguments) {
  // The dataset's name T is what the template uses before the dot, as in T.NOME.
  OneRowDataSet ds(QStringLiteral("T"));
  // Two leading blanks and one trailing one, so TRIM and MID show different results on the same
  // field.
  ds.Add(QStringLiteral("NOME"), TRpFieldType::ftString)->text = QStringLiteral("  Rossi ");
  auto* n = ds.Add(QStringLiteral("PEZZI"), TRpFieldType::ftInteger);
  // An integer field gets both its number and its text; STR and MID read it as a number.
  n->number = 3;
  n->text = QStringLiteral("3");
  ds.Add(QStringLiteral("NATO"), TRpFieldType::ftDate)->date = EncodeDate(1970, 3, 5);
  // FOTO is left with no value of any kind, for the failing TRIM below.
  ds.Add(QStringLiteral("FOTO"), TRpFieldType::ftBlob);
  // TRIM gives "Rossi"; MID(T.NOME,3,3) starts after the two blanks, so positions count from 1,
  // giving "Ros"; DTOS gives YYYYMMDD; STR(3,3) pads to width 3 as "  3". Each merged value
  // carries its own "\lang0 " and the ";" pass through.
  EXPECT_EQ(Merge("\\\\TRIM(T.NOME)+'|'\\\\;\\\\MID(T.NOME,3,T.PEZZI)\\\\;\\\\DTOS(T.NATO)\\\\;\\\\STR(T.PEZZI,3)\\\\",
                &ds),
            "\\lang0 Rossi|;\\lang0 Ros;\\lang0 19700305;\\lang0   3");
  // A field of no value kind is a value of unknown kind: the kind check fails.
  EXPECT_EQ(Merge("\\\\TRIM(T.FOTO)\\\\", &ds),
            "Exception: Operand of string type expected. Function \"TRIM\", expression TRIM(T.FOTO)");
}

TEST(StdFunctions, ClockFunctions) {
  TRpRTF e;
  // Calls a built-in function by its number, with no template and no arguments; the checks below
  // treat -42, -43 and -44 as now, today and the time of day.
  auto call = [&](int num) {
    // A local report variable receives the result, whose type must be date/time.
    TRpReportVariable r(&e);
    r.SetLocal(true);
    TRpUDFArgs none;
    e.ExecUDF(num, none, 0, &r, QStringLiteral("x"));
    EXPECT_EQ(r.DataType(), rpdtDateTime);
    return r.AsDateTime();
  };
  // Now() taken before and after the three calls brackets the instant the clock functions read.
  const TDateTime before = Now();
  const TDateTime now = call(-42);
  const TDateTime today = call(-43);
  const TDateTime time = call(-44);
  const TDateTime after = Now();
  // One second of slack, 1/86400 of a day since TDateTime counts in days, on each side for the
  // clock's resolution.
  EXPECT_GE(now, before - 1.0 / 86400);
  EXPECT_LE(now, after + 1.0 / 86400);
  // Int drops the fraction, so equality means exactly midnight; together with today + 1 > now it
  // puts now within that same day.
  EXPECT_EQ(today, Int(today));  // midnight
  EXPECT_LE(today, now);
  EXPECT_GT(today + 1, now);
  // Only the time of day is kept: day 0, a fraction in [0, 1).
  EXPECT_GE(time, 0);  // day 0
  EXPECT_LT(time, 1);
}

}  // namespace
