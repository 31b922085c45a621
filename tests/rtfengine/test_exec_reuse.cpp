// Fields and conditions that run again in every pass of a loop keep what
// they found the first time only while it still holds: the variable list
// may change between passes (an event frees, renames or creates variables).
// And a document made in memory becomes the caller's buffer with its tables
// put in front, whatever the tables grew to during the run.
#include <gtest/gtest.h>

#include <QBuffer>

#include <functional>
#include <vector>

#include "EngineMerge.h"
#include "MemDataSet.h"
#include "rtfengine/rprtf.h"

namespace {

using enginetest::Merge;

TEST(ExecReuse, VariableListChangedBetweenPasses) {
  struct Case {
    const char* name;
    std::function<void(TRpRTF&)> setup;   // the variables before the run
    std::function<void(TRpRTF&)> second;  // done when the second pass starts
    QByteArray tpl;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"a variable before the one written is freed: the entries move",
       [](TRpRTF& e) {
         e.CreateVar(QStringLiteral("A"), QStringLiteral("a"));
         e.CreateVar(QStringLiteral("B"), QStringLiteral("b"));
         e.CreateVar(QStringLiteral("C"), QStringLiteral("c"));
         e.CreateVar(QStringLiteral("D"), QStringLiteral("d"));
       },
       [](TRpRTF& e) { e.FreeVar(QStringLiteral("A")); },
       "{\\rtf1 \\\\SCAN(A)\\\\[\\\\C\\\\]\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 [\\lang0 c][\\lang0 c][\\lang0 c]}")},
      {"a variable missing in the first pass is created for the second",
       [](TRpRTF& e) { e.CreateVar(QStringLiteral("ALTRA"), QStringLiteral("x")); },
       [](TRpRTF& e) { e.CreateVar(QStringLiteral("NUOVA"), QStringLiteral("n")); },
       "{\\rtf1 \\\\SCAN(A)\\\\[\\\\NUOVA\\\\]\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 [\\\\NUOVA\\\\][\\lang0 n][\\lang0 n]}")},
      {"a variable renamed, and a new one of its old name",
       [](TRpRTF& e) {
         e.CreateVar(QStringLiteral("PRIMA"), QStringLiteral("p"));
         e.CreateVar(QStringLiteral("NOMEX"), QStringLiteral("vecchio"));
       },
       [](TRpRTF& e) {
         e.VarByName(QStringLiteral("NOMEX"))->ChangeVarName(QStringLiteral("NOMEY"));
         e.CreateVar(QStringLiteral("NOMEX"), QStringLiteral("nuovo"));
       },
       "{\\rtf1 \\\\SCAN(A)\\\\[\\\\NOMEX\\\\|\\\\NOMEY\\\\]\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 [\\lang0 vecchio|\\\\NOMEY\\\\][\\lang0 nuovo|\\lang0 vecchio][\\lang0 nuovo|\\lang0 vecchio]}")},
      {"a variable freed: the field is written as it stood",
       [](TRpRTF& e) {
         e.CreateVar(QStringLiteral("UNO"), QStringLiteral("1"));
         e.CreateVar(QStringLiteral("DUE"), QStringLiteral("2"));
       },
       [](TRpRTF& e) { e.FreeVar(QStringLiteral("DUE")); },
       "{\\rtf1 \\\\SCAN(A)\\\\[\\\\DUE\\\\]\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 [\\lang0 2][\\\\DUE\\\\][\\\\DUE\\\\]}")},
      {"the variable of a condition moves: the condition reads the same one",
       [](TRpRTF& e) {
         e.CreateVar(QStringLiteral("P"), 5.0L);
         e.CreateVar(QStringLiteral("K"), 1.0L);
         e.CreateVar(QStringLiteral("Q"), 2.0L);
       },
       [](TRpRTF& e) { e.FreeVar(QStringLiteral("P")); },
       "{\\rtf1 \\\\SCAN(A)\\\\<\\\\IF(K=1)\\\\si\\\\ELSE\\\\no\\\\ENDIF\\\\>\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 <si><si><si>}")},
      {"a number variable written in every pass, its list cleared and made again",
       [](TRpRTF& e) { e.CreateVar(QStringLiteral("T"), 1.5L); },
       [](TRpRTF& e) {
         e.ClearVars();
         e.CreateVar(QStringLiteral("Z"), 9.0L);
         e.CreateVar(QStringLiteral("T"), 2.5L);
       },
       "{\\rtf1 \\\\SCAN(A)\\\\[\\\\T\\\\]\\\\ENDSCAN\\\\}",
       QStringLiteral("{\\rtf1 [\\lang0 1,5][\\lang0 2,5][\\lang0 2,5]}")},
  };
  for (const Case& c : cases) {
    MemDataSet ds(ThreeRows());
    TRpRTF e;
    c.setup(e);
    int records = 0;
    e.OnScanRecord = [&](TRpScanInfo*) {
      if (++records == 2) c.second(e);
    };
    EXPECT_EQ(Merge(e, c.tpl, {&ds}), c.expected) << c.name;
    EXPECT_EQ(records, 3) << c.name;
  }
}

// A second run compiles the template again: nothing found in the first run
// is taken for the second, whose variables lie elsewhere.
TEST(ExecReuse, EveryRunLooksItsVariablesUp) {
  TRpRTF e;
  const QByteArray tpl = "{\\rtf1 \\\\SCAN(A)\\\\\\\\V\\\\;\\\\ENDSCAN\\\\}";
  MemDataSet ds(ThreeRows());
  e.CreateVar(QStringLiteral("V"), QStringLiteral("uno"));
  e.CreateVar(QStringLiteral("W"), QStringLiteral("due"));
  EXPECT_EQ(Merge(e, tpl, {&ds}), QStringLiteral("{\\rtf1 \\lang0 uno;\\lang0 uno;\\lang0 uno;}"));
  e.ClearVars();
  e.CreateVar(QStringLiteral("W"), QStringLiteral("tre"));
  e.CreateVar(QStringLiteral("V"), QStringLiteral("quattro"));
  EXPECT_EQ(Merge(e, tpl, {&ds}), QStringLiteral("{\\rtf1 \\lang0 quattro;\\lang0 quattro;\\lang0 quattro;}"));
}

// A memory stream receives the document with its regenerated tables, also
// when the run added far more to them than the template held.
TEST(MemoryOutput, TablesInFrontOfTheWork) {
  TRpUDFList list;
  TRpUDF* f = list.Functions().Add();
  f->SetName(QStringLiteral("COLORI"));
  f->OnCalculate = [](TRpBaseReport* sender, TRpUDFArgs&, int, TRpObject*) {
    for (int i = 0; i < 40; ++i)
      static_cast<TRpRTF*>(sender)->RTFColor().UseColor(QStringLiteral("\\red%1\\green0\\blue0;").arg(i));
  };
  QByteArray colours = "{\\colortbl;";
  for (int i = 0; i < 40; ++i) colours += "\\red" + QByteArray::number(i) + "\\green0\\blue0;";
  colours += "}";
  struct Case {
    const char* name;
    QByteArray tpl;
    QByteArray expected;
  };
  const std::vector<Case> cases = {
      {"tables as the template had them", "{\\rtf1{\\fonttbl{\\f0 A;}}x\\par y}",
       "{\\rtf1{\\fonttbl{\\f0 A;}}x\\par y}"},
      {"a colour table that outgrows the room kept for the tables",
       "{\\rtf1{\\fonttbl{\\f0 A;}}x\\\\COLORI()\\\\y}",
       "{\\rtf1{\\fonttbl{\\f0 A;}}" + colours + "x\\lang0 y}"},
      {"no tables at all", "{\\rtf1 x}", "{\\rtf1 x}"},
  };
  for (const Case& c : cases) {
    TRpRTF e;
    e.SetUDFList(&list);
    e.SetOutFile(QString());
    e.SetTemplateBuffer(c.tpl);
    // The stream writes into an array of the caller's, of which someone else
    // holds a copy: the copy keeps what it held.
    QByteArray target = "earlier content, longer than the document";
    const QByteArray copy = target;
    QBuffer out(&target);
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    EXPECT_EQ(target, c.expected) << c.name;
    EXPECT_EQ(out.pos(), 0) << c.name;
    EXPECT_EQ(copy, QByteArray("earlier content, longer than the document")) << c.name;
    // The stream goes on like any other afterwards.
    out.seek(out.size());
    out.write("!");
    EXPECT_EQ(target, c.expected + "!") << c.name;
  }
}

// The bound on the output counts the work written, not the room kept in
// front of it for the tables: "{\rtf1" and " abc}" make 11 bytes.
TEST(MemoryOutput, BoundCountsOnlyTheWork) {
  for (const qint64 bound : {11, 10}) {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetMaxOutputSize(bound);
    EXPECT_EQ(Merge(e, "{\\rtf1{\\fonttbl{\\f0 A;}} abc}"),
              bound == 11 ? QStringLiteral("{\\rtf1{\\fonttbl{\\f0 A;}} abc}")
                          : QStringLiteral("ERR Output size limit exceeded: the merged document would be larger than "
                                           "10 bytes"))
        << bound;
  }
}

// Values of every short length, plain or with a character to escape at
// their first or last place, come out escaped the same way.
TEST(MemoryOutput, ShortValuesEscaped) {
  struct Case {
    const char16_t* value;
    const char* out;
  };
  const Case cases[] = {
      {u"abc", "abc"},
      {u"abc}", "abc\\}"},
      {u"{abc", "\\{abc"},
      {u"abcdefg", "abcdefg"},
      {u"abcdef\\", "abcdef\\\\"},
      {u"caff\u00e8", "caff\\'E8"},
      {u"abcdefgh", "abcdefgh"},
      {u"abcdefghi", "abcdefghi"},
      {u"abcdefgh{", "abcdefgh\\{"},
      {u"{bcdefghi", "\\{bcdefghi"},
      {u"abcdefghijklmn\t", "abcdefghijklmn\\tab "},
      {u"abcdefghijklmnop", "abcdefghijklmnop"},
      {u"abcdefghijklmno}", "abcdefghijklmno\\}"},
      {u"abcdefghijklmnopq", "abcdefghijklmnopq"},
  };
  for (const Case& c : cases) {
    TRpRTF e;
    e.CreateVar(QStringLiteral("V"), QString::fromUtf16(c.value));
    EXPECT_EQ(Merge(e, "{\\rtf1 \\\\V\\\\}"), QStringLiteral("{\\rtf1 \\lang0 ") + QString::fromLatin1(c.out) + u'}')
        << c.out;
  }
}

// A dataset text is written without its trailing blanks, however many.
TEST(MemoryOutput, DatasetTextLosesTrailingBlanks) {
  MemDataSet ds({{QStringLiteral("ab  "), 1}, {QStringLiteral("   "), 2}, {QStringLiteral(" a b "), 3}});
  TRpRTF e;
  EXPECT_EQ(Merge(e, "{\\rtf1 \\\\SCAN(A)\\\\[\\\\A.NOME\\\\]\\\\ENDSCAN\\\\}", {&ds}),
            QStringLiteral("{\\rtf1 [\\lang0 ab][\\lang0 ][\\lang0  a b]}"));
}

// A stream class of the caller's built on QBuffer sees the whole document
// written through it.
TEST(MemoryOutput, DerivedBufferSeesEveryWrite) {
  class CountingBuffer : public QBuffer {
   public:
    qint64 written = 0;

   protected:
    qint64 writeData(const char* data, qint64 len) override {
      written += len;
      return QBuffer::writeData(data, len);
    }
  };
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetTemplateBuffer("{\\rtf1{\\fonttbl{\\f0 A;}}x\\par y}");
  CountingBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({}, &out);
  const QByteArray doc = "{\\rtf1{\\fonttbl{\\f0 A;}}x\\par y}";
  EXPECT_EQ(out.data(), doc);
  EXPECT_EQ(out.written, doc.size());
}

}  // namespace
