// Conditions and expressions as the first pass compiles them: expressions
// met again in the same run, many of them in one template, expressions inside
// the operands of others, runs one after the other on the same engine, the
// command words and plain fields, and templates with many blocks.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "EngineMerge.h"
#include "rtfengine/rprtf.h"

namespace {

using enginetest::Doc;
using enginetest::Merge;


// A text value as a field writes it.
QString Text(const QString& v) { return QStringLiteral("\\lang0 ") + v; }

// The template body of one field.
QByteArray Field(const QByteArray& f) { return "\\\\" + f + "\\\\"; }

// A case: the template's body (between "{\rtf1 " and "}") and the document
// it gives, or "ERR " and the message of the error that ends the run.
struct Case {
  const char* name;
  QByteArray body;
  QString expected;
};

// Each case on an engine of its own, with the variables that vars creates.
void ExpectDocs(const std::vector<Case>& cases, const std::function<void(TRpRTF&)>& vars = {}) {
  for (const Case& c : cases) {
    TRpRTF e;
    if (vars) vars(e);
    EXPECT_EQ(Merge(e, "{\\rtf1 " + c.body + "}").toStdString(), c.expected.toStdString()) << c.name;
  }
}

TEST(Conditions, ExpressionsMetAgainInTheSameRun) {
  // Forty expressions that differ, then some of them again, then the same
  // condition three times: each is worth what it says, wherever it stands.
  TRpRTF e;
  e.CreateVar(QStringLiteral("S"), "x");
  QByteArray tpl = "{\\rtf1 ";
  QString expected;
  for (int k = 0; k < 40; ++k) {
    tpl += "\\\\S+'" + QByteArray::number(k) + "'\\\\";
    expected += Text(QStringLiteral("x%1").arg(k));
  }
  tpl += "\\\\S+'3'\\\\\\\\S+'39'\\\\\\\\S+'0'\\\\";
  expected += Text(QStringLiteral("x3")) + Text(QStringLiteral("x39")) + Text(QStringLiteral("x0"));
  for (int k = 0; k < 3; ++k) tpl += "\\\\IF(S='x')\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\";
  expected += QStringLiteral("sisisi");
  tpl += "}";
  EXPECT_EQ(Merge(e, tpl).toStdString(), Doc(expected).toStdString());
}

TEST(Conditions, RunsOneAfterTheOther) {
  // Each run reads its own expressions, also where a later template writes
  // other expressions of the same length where the earlier one had its own.
  TRpRTF e;
  e.CreateVar(QStringLiteral("S"), "x");
  e.CreateVar(QStringLiteral("T"), "y");
  struct Run {
    QByteArray tpl;
    QString expected;
  };
  const Run runs[] = {
      {"{\\rtf1 \\\\S+'a'\\\\\\\\IF(S='x')\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\}", Doc(Text(QStringLiteral("xa")) + "si")},
      {"{\\rtf1 \\\\T+'b'\\\\\\\\IF(T='x')\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\}", Doc(Text(QStringLiteral("yb")) + "no")},
      {"{\\rtf1 \\\\S+'a'\\\\\\\\IF(S='x')\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\}", Doc(Text(QStringLiteral("xa")) + "si")},
  };
  for (const Run& r : runs) EXPECT_EQ(Merge(e, r.tpl).toStdString(), r.expected.toStdString()) << r.tpl.data();
}

TEST(Conditions, ExpressionsInsideOperands) {
  // An operand that is a call with expressions among its arguments: those
  // are compiled while the outer expression is.
  ExpectDocs({
      {"call with expressions as arguments", Field("VAL(MID('123456',1+1,2+1))*2"), Doc(Text(QStringLiteral("468")))},
      {"expression inside a call inside an expression", Field("UPPER('a'+'b')+'c'"), Doc(Text(QStringLiteral("ABc")))},
      {"the same inner expression twice", Field("MID('abcdef',1+1,1+1)+MID('xyz',1+1,1)"),
       Doc(Text(QStringLiteral("bcy")))},
      {"inside a condition", "\\\\IF(VAL(MID('123',1+1,1))=2)\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\", Doc(QStringLiteral("si"))},
  });
}

TEST(Conditions, OperandsOfEveryKind) {
  // Each operand is written as fldnum reads it on its own; a name that reads
  // as a command word is no operand.
  ExpectDocs(
      {
          {"signed number at the beginning", Field("-5+N"), Doc(Text(QStringLiteral("-4")))},
          {"text and name", Field("'a'+S"), Doc(Text(QStringLiteral("ax")))},
          // The braces of a date constant are written escaped in RTF.
          {"dates", Field("IF(\\{2020-01-02\\}<\\{2020-01-03\\})\\\\si\\\\ELSE\\\\no\\\\ENDIF"),
           Doc(QStringLiteral("si"))},
          {"name beginning with E", Field("IF(Eta='e')\\\\si\\\\ELSE\\\\no\\\\ENDIF"), Doc(QStringLiteral("si"))},
          {"name that is the ELSE command", Field("IF(1=ELSE)\\\\si\\\\ENDIF"),
           QStringLiteral("ERR Cannot use ELSE as argument for another expression")},
          {"name beginning with ENDIF", Field("IF(1=endifx)\\\\si\\\\ENDIF"),
           QStringLiteral("ERR Cannot use endifx as argument for another expression")},
          {"name that upper-cases to SCANENTRY", Field("IF(1=\\u383?canentry)\\\\si\\\\ENDIF"),
           QStringLiteral("ERR Cannot use ") + QChar(0x17F) +
               QStringLiteral("canentry as argument for another expression")},
      },
      [](TRpRTF& e) {
        e.CreateVar(QStringLiteral("N"), 1.0L);
        e.CreateVar(QStringLiteral("S"), "x");
        e.CreateVar(QStringLiteral("Eta"), "e");
      });
}

TEST(Conditions, CommandWordsAndPlainFields) {
  ExpectDocs(
      {
          // The long s upper-cases to S: the field is the SCANENTRY command.
          {"command word that upper-cases from another letter", Field("\\u383?canentry"),
           QStringLiteral("ERR Error: Scanentry must be after scan: ") + QChar(0x17F) + QStringLiteral("canentry")},
          {"command word in lower case", Field("endif"),
           QStringLiteral("ERR Error: \"endif\" must be after \"if\": endif")},
          // No ")" after the opening bracket: a call of the function IF.
          {"IF with nothing between its brackets", Field("IF()"),
           QStringLiteral("ERR Illegal function use: IF() - number of arguments is less than minimum required")},
          {"digits", Field("123"), Doc(Text(QStringLiteral("123")))},
          {"digits before a name", Field("1a"),
           QStringLiteral("ERR Cannot process an expression: 1a error after 1 operation expected")},
          {"name beginning with an underscore", Field("_v"), Doc(Text(QStringLiteral("u")))},
          {"name beginning with FALSE", Field("falsey"),
           QStringLiteral("ERR Cannot process an expression: falsey error after FALSE operation expected")},
      },
      [](TRpRTF& e) { e.CreateVar(QStringLiteral("_v"), "u"); });
}

TEST(Conditions, IfFamilyCommandParts) {
  // A command of the IF family is one comma part, which IF and ELSIF must
  // close with their bracket; quote marks and commas inside the condition do
  // not split it.
  ExpectDocs(
      {
          {"comma inside a quoted text", "\\\\IF('a,b'=S)\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\", Doc(QStringLiteral("si"))},
          {"IF with a second part", "\\\\IF(B),x\\\\si\\\\ENDIF\\\\",
           QStringLiteral("ERR Illegal using of \"if\" command: IF(B),x")},
          {"IF not closed by its bracket", "\\\\IF(B)x\\\\si\\\\ENDIF\\\\",
           QStringLiteral("ERR Illegal using of \"if\" keyword: IF(B)x")},
          {"ELSIF with a second part", "\\\\IF(B)\\\\a\\\\ELSIF(B),x\\\\b\\\\ENDIF\\\\",
           QStringLiteral("ERR Illegal using of \"elsif\" command: ELSIF(B),x")},
          {"ELSIF not closed by its bracket", "\\\\IF(B)\\\\a\\\\ELSIF(B)x\\\\b\\\\ENDIF\\\\",
           QStringLiteral("ERR Illegal using of \"elsif\" keyword: ELSIF(B)x")},
          {"ELSIF without IF", "\\\\ELSIF(B)\\\\",
           QStringLiteral("ERR Error: \"elseif\" must be after \"if\": ELSIF(B)")},
          {"ELSE with a second part", "\\\\IF(B)\\\\a\\\\ELSE,x\\\\b\\\\ENDIF\\\\",
           QStringLiteral("ERR Illegal using of \"Else\" command: ELSE,x")},
          {"ELSE after ELSE", "\\\\IF(B)\\\\a\\\\ELSE\\\\b\\\\ELSE\\\\c\\\\ENDIF\\\\",
           QStringLiteral("ERR Error: \"else\" is not expected: ELSE")},
          {"ENDIF with a second part", "\\\\IF(B)\\\\a\\\\ENDIF,x\\\\",
           QStringLiteral("ERR Illegal using of \"endif\" command: ENDIF,x")},
      },
      [](TRpRTF& e) {
        e.CreateVar(QStringLiteral("B"), true);
        e.CreateVar(QStringLiteral("S"), "a,b");
      });
}

TEST(Conditions, TemplateWithManyBlocks) {
  // Seventy chains of four blocks each, then a loop: every block keeps its
  // number and its state while later ones are added.
  TRpRTF e;
  e.CreateVar(QStringLiteral("B"), true);
  e.CreateVar(QStringLiteral("i"), 0.0L);
  QStringList log;
  e.OnScanBefore = [&](TRpScanInfo* s) { log << QStringLiteral("before%1").arg(s->Number()); };
  e.OnScanEof = [&](TRpScanInfo* s) { log << QStringLiteral("eof%1").arg(s->Number()); };
  QByteArray tpl = "{\\rtf1 ";
  for (int k = 0; k < 70; ++k) tpl += "\\\\IF(B)\\\\x\\\\ELSIF(B)\\\\y\\\\ELSE\\\\z\\\\ENDIF\\\\";
  tpl += "\\\\SCAN(),while(i<3)\\\\\\\\i:=i+1\\\\w\\\\ENDSCAN\\\\}";
  EXPECT_EQ(Merge(e, tpl).toStdString(), Doc(QString(70, u'x') + QStringLiteral("www")).toStdString());
  EXPECT_EQ(log, QStringList({QStringLiteral("before281"), QStringLiteral("eof281")}));
}

}  // namespace
