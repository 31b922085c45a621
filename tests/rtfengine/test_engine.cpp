// Report variables, user functions, the compiled item stream, the block
// stack, the operators' kind tables, the scanner primitives and the run frame.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include "rtfengine/rprtf.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }

template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return S(RpErrorText(e));
  }
  return "no error";
}

// ---------------------------------------------------------------------------
// Report variables

TEST(Variables, StoredFormsAndConversions) {
  TRpRTF e;
  e.CreateVar(QStringLiteral("Importo"), 1234.5L);
  e.CreateVar(QStringLiteral("Vuoto"), QString());
  e.CreateVar(QStringLiteral("Flag"), true);
  e.CreateVar(QStringLiteral("Giorno"), EncodeDate(2024, 3, 5), true);
  e.CreateVar(QStringLiteral("Momento"), EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 15, 123), false);
  EXPECT_EQ(S(e.GetVarByNumber(1)), "1234.5");
  EXPECT_EQ(S(e.VarByName(QStringLiteral("IMPORTO"))->AsString()), "1234,5");
  EXPECT_EQ(e.VarByName(QStringLiteral("importo"))->AsFloat(), 1234.5L);
  EXPECT_EQ(e.VarByName(QStringLiteral("Vuoto"))->AsFloat(), 0.0L);
  EXPECT_EQ(e.VarByName(QStringLiteral("Vuoto"))->AsInteger(), 0);
  EXPECT_EQ(S(e.GetVarByNumber(3)), "True");
  EXPECT_EQ(S(e.GetVarByNumber(4)), "{2024-03-05}");
  EXPECT_EQ(S(e.GetVarByNumber(5)), "{2024-03-05,14:30:15:123}");
  EXPECT_EQ(S(e.VarByName(QStringLiteral("Giorno"))->AsString()), "05/03/2024");
  EXPECT_EQ(e.GetVarTypeByNumber(5), rpdtDateTime);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("MOMENTO")), 5);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("Altro")), 0);
  EXPECT_EQ(ErrorOf([&] { e.CreateVar(QStringLiteral("IMPORTO"), QStringLiteral("x")); }),
            "Can't add report variable IMPORTO - variable already exists");
  EXPECT_EQ(e.VarList().Count(), 5);
}

TEST(Variables, TextsThatReadAsTrue) {
  // True is the component's TrueValue, or any text that upper-cases to TRUE.
  TRpRTF e;
  e.SetTrueValue(QStringLiteral("Sì"));
  e.SetFalseValue(QStringLiteral("No"));
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"Sì", true}, {"true", true}, {"TrUe", true}, {"TRUE", true}, {"sì", false},
               {"truex", false}, {"tru", false}, {" true", false}, {"trüe", false}, {"", false}};
  for (const auto& c : cases) {
    TRpReportVariable v(&e);
    v.SetLocal(true);
    v.SetAsString(QString::fromUtf8(c.text));
    EXPECT_EQ(v.AsBoolean(), c.value) << c.text;
  }
}

TEST(Variables, BooleansAndTheSharedHandle) {
  TRpRTF e;
  e.SetTrueValue(QStringLiteral("S"));
  e.SetFalseValue(QStringLiteral("N"));
  e.CreateVar(QStringLiteral("A"), QStringLiteral("true"));
  e.CreateVar(QStringLiteral("B"), QStringLiteral("S"));
  e.CreateVar(QStringLiteral("C"), QStringLiteral("1"));
  EXPECT_TRUE(e.VarByName(QStringLiteral("A"))->AsBoolean());
  EXPECT_TRUE(e.VarByName(QStringLiteral("B"))->AsBoolean());
  EXPECT_FALSE(e.VarByName(QStringLiteral("C"))->AsBoolean());
  TRpReportVariable* a = e.VarByName(QStringLiteral("A"));
  TRpReportVariable* b = e.VarByName(QStringLiteral("B"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(S(a->AsString()), "S");
  b->SetAsBoolean(false);
  EXPECT_EQ(S(e.VarList().Strings(1)), "B=N");
  // Equal texts of the two values fall back to True and False.
  e.SetFalseValue(QStringLiteral("S"));
  b->SetAsBoolean(true);
  EXPECT_EQ(S(e.GetVarByNumber(2)), "True");
  EXPECT_EQ(ErrorOf([&] { e.VarByName(QStringLiteral("Z"))->AsString(); }),
            "Get variable: report variable not found: Z");
  EXPECT_EQ(ErrorOf([&] { e.VarByName(QStringLiteral("Z"))->SetAsInteger(1); }),
            "Set variable: report variable not found: Z");
}

TEST(Variables, DateTexts) {
  EXPECT_EQ(S(DateToVarStr(EncodeDate(987, 1, 2))), "{0987-01-02}");
  EXPECT_EQ(VarStrToDate(QStringLiteral("{2024-03-05}")), EncodeDate(2024, 3, 5));
  EXPECT_EQ(VarStrToDateTime(QStringLiteral("{2024-03-05}")), EncodeDate(2024, 3, 5));
  EXPECT_EQ(ErrorOf([] { VarStrToDate(QStringLiteral("{2024-3-5}")); }), "{2024-3-5} is not a valid date value");
  EXPECT_EQ(ErrorOf([] { VarStrToDateTime(QStringLiteral("{24}")); }), "{24} is not a valid datetime value");
  EXPECT_THROW(VarStrToDate(QStringLiteral("{2024-13-01}")), EConvertError);
  EXPECT_THROW(VarStrToDate(QStringLiteral("{2024-xx-01}")), EConvertError);
}

TEST(Variables, RenamesTypesAndTheStoredTypeTable) {
  TRpRTF e;
  e.CreateVar(QStringLiteral("A"), QStringLiteral("1"));
  e.CreateVar(QStringLiteral("B"), 2.0);
  TRpReportVariable v(&e, QStringLiteral("A"));
  EXPECT_EQ(ErrorOf([&] { v.ChangeVarName(QStringLiteral("b")); }),
            "Can't set variable name to b, because variable with the same name already exists");
  v.ChangeVarName(QStringLiteral("C"));
  EXPECT_EQ(S(e.VarList().Strings(0)), "C=1");
  EXPECT_EQ(S(v.DataTypeText()), "String");
  const QByteArray stored = e.WriteVarDataType();
  EXPECT_EQ(stored, QByteArray::fromHex("02000000" "00000000" "01000000"));
  e.ReadVarDataType(QByteArray::fromHex("02000000" "02000000" "ffffffff"));
  EXPECT_EQ(e.GetVarTypeByNumber(1), rpdtBoolean);
  EXPECT_EQ(e.GetVarTypeByNumber(2), rpdtUnknown);
  e.FreeVar(QStringLiteral("c"));
  EXPECT_EQ(e.VarList().Count(), 1);
  e.ClearVars();
  EXPECT_EQ(e.VarList().Count(), 0);
}

TEST(Variables, LookUpFollowsEveryChangeOfTheList) {
  TRpRTF e;
  for (int i = 0; i < 3000; ++i) e.CreateVar(QStringLiteral("Campo%1").arg(i), QStringLiteral("v%1").arg(i));
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("CAMPO2999")), 3000);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("campo0")), 1);
  // A handle keeps finding its variable while others come and go.
  TRpReportVariable h(&e, QStringLiteral("campo10"));
  EXPECT_EQ(S(h.AsString()), "v10");
  e.FreeVar(QStringLiteral("Campo5"));
  EXPECT_EQ(S(h.AsString()), "v10");
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("CAMPO10")), 10);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("Campo5")), 0);
  // Renamed: found by the new name only.
  TRpReportVariable r(&e, QStringLiteral("Campo7"));
  r.ChangeVarName(QStringLiteral("Nuovo"));
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("campo7")), 0);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("NUOVO")), 7);
  EXPECT_EQ(S(h.AsString()), "v10");
  e.CreateVar(QStringLiteral("Campo7"), QStringLiteral("di nuovo"));
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("campo7")), 3000);
  // Lines given as a whole: the first of two equal names is the one found,
  // and a line without "=" or starting with it names nothing.
  e.SetVarList({QStringLiteral("X=1"), QStringLiteral("x=2"), QStringLiteral("=3"), QStringLiteral("Y")});
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("X")), 1);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("Y")), 0);
  EXPECT_EQ(ErrorOf([&] { h.AsString(); }), "Get variable: report variable not found: campo10");
  e.ClearVars();
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("X")), 0);
}

// A value stored through a handle that writes the name in another case
// gives the entry that case; the list stays indexed (no look-up position is
// lost) and every name is still found.
TEST(Variables, StoresThroughHandlesInAnotherCaseKeepEveryNameFound) {
  TRpRTF e;
  for (int i = 0; i < 100; ++i) e.CreateVar(QStringLiteral("Campo%1").arg(i), QStringLiteral("v%1").arg(i));
  const quint64 generation = e.VarList().Generation();
  struct Case {
    const char* handle;
    const char* value;
  } cases[] = {{"CAMPO50", "a"}, {"CAMPO50", "b"}, {"campo50", "c"}, {"Campo50", "d"}, {"cAMPO7", "e"}};
  for (const Case& c : cases) {
    TRpReportVariable h(&e, QString::fromLatin1(c.handle));
    h.SetAsString(QString::fromLatin1(c.value));
    const int i = e.GetVarNumber(QString::fromLatin1(c.handle)) - 1;
    ASSERT_GE(i, 0) << c.handle;
    EXPECT_EQ(S(e.VarList().Names(i)), c.handle);
    EXPECT_EQ(S(e.VarList().ValueFromIndex(i)), c.value);
  }
  EXPECT_EQ(e.VarList().Generation(), generation);
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(e.GetVarNumber(QStringLiteral("campo%1").arg(i)), i + 1) << i;
    EXPECT_EQ(e.GetVarNumber(QStringLiteral("CAMPO%1").arg(i)), i + 1) << i;
  }
  EXPECT_EQ(S(e.VarList().Strings(50)), "Campo50=d");
  EXPECT_EQ(S(e.VarList().Strings(7)), "cAMPO7=e");
}

TEST(Variables, NamesFoundWithoutRegardToCase) {
  TRpRTF e;
  // Names that differ only by a letter or in length among many others, so
  // that a look-up meets several names on its way.
  for (int i = 0; i < 500; ++i) e.CreateVar(QStringLiteral("Campo%1").arg(i), QStringLiteral("v%1").arg(i));
  e.CreateVar(QStringLiteral("Citt\u00e0"), QStringLiteral("accento"));
  e.CreateVar(QStringLiteral("Campi"), QStringLiteral("plurale"));
  const struct {
    const char16_t* name;
    int number;
  } cases[] = {
      {u"campo1", 2},          {u"CAMPO10", 11},        {u"Campo100", 101},
      {u"cAmPo499", 500},      {u"CITT\u00c0", 501},   {u"citt\u00e0", 501},
      {u"CAMPI", 502},         {u"Campo", 0},           {u"Campo5000", 0},
      {u"Citta", 0},           {u"CITT\u00c0X", 0},    {u"Camp\u00f2", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(e.GetVarNumber(QString::fromUtf16(c.name)), c.number) << S(QString::fromUtf16(c.name));
}

TEST(Variables, NamesOfEveryLengthAndNamesThatNameNothing) {
  TRpRTF e;
  // Names of 1 to 12 characters, each also created in another case or with
  // a character that differs from a letter by the case bit alone.
  for (int n = 1; n <= 12; ++n) {
    const QString name = QStringLiteral("abcdefghijkl").left(n);
    e.CreateVar(name, QStringLiteral("v%1").arg(n));
    EXPECT_EQ(ErrorOf([&] { e.CreateVar(name.toUpper(), QStringLiteral("x")); }),
              "Can't add report variable " + S(name.toUpper()) + " - variable already exists");
    QString other = name;
    other[n - 1] = QChar(u'@');  // "@" and "`" are no letters: other names
    e.CreateVar(other, QStringLiteral("at%1").arg(n));
    other[n - 1] = QChar(u'`');
    e.CreateVar(other, QStringLiteral("grave%1").arg(n));
  }
  for (int n = 1; n <= 12; ++n) {
    const QString name = QStringLiteral("ABCDEFGHIJKL").left(n);
    EXPECT_EQ(S(e.GetVarByNumber(e.GetVarNumber(name))), "v" + std::to_string(n));
    QString other = name;
    other[n - 1] = QChar(u'@');
    EXPECT_EQ(S(e.GetVarByNumber(e.GetVarNumber(other))), "at" + std::to_string(n));
    other[n - 1] = QChar(u'`');
    EXPECT_EQ(S(e.GetVarByNumber(e.GetVarNumber(other))), "grave" + std::to_string(n));
  }
  // Letters beyond ASCII whose two cases differ in more than one bit, at
  // the end of names of several lengths.
  for (const char16_t* name : {u"\u00ff", u"abcd\u00ff", u"abcdefghi\u00ff"}) {
    e.CreateVar(QString::fromUtf16(name), QStringLiteral("y"));
    const QString upper = QString::fromUtf16(name).toUpper();  // ends with U+0178
    EXPECT_EQ(S(e.GetVarByNumber(e.GetVarNumber(upper))), "y") << S(upper);
  }
  // An empty name and a name holding "=" give entries that no look-up finds,
  // so they can be created again.
  const int before = e.VarList().Count();
  e.CreateVar(QString(), QStringLiteral("vuoto"));
  e.CreateVar(QStringLiteral(" "), QStringLiteral("ancora"));  // trimmed: empty
  e.CreateVar(QStringLiteral("Q=B"), QStringLiteral("1"));
  e.CreateVar(QStringLiteral("Q=B"), QStringLiteral("2"));
  EXPECT_EQ(e.VarList().Count(), before + 4);
  EXPECT_EQ(e.GetVarNumber(QString()), 0);
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("Q=B")), 0);
  // The entry Q=B=1 is found by its name Q, the part before the first "=".
  EXPECT_EQ(e.GetVarNumber(QStringLiteral("q")), before + 3);
  EXPECT_EQ(S(e.GetVarByNumber(before + 3)), "B=1");
  EXPECT_EQ(ErrorOf([&] { e.CreateVar(QStringLiteral("Q"), QStringLiteral("3")); }),
            "Can't add report variable Q - variable already exists");
}

// A name holding "=" anywhere, in names long and short: the entry is found
// by the part before the first "=", holds the rest in its value, and the
// name can be given again.
TEST(Variables, NamesHoldingEqualsAtEveryPlace) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;  // the value of the entry, for the value "v"
  };
  const Case cases[] = {
      {"AB=C", "AB", "C=v"},
      {"ABCDEFG=12345678", "ABCDEFG", "12345678=v"},
      {"ABCDEFGH=1", "ABCDEFGH", "1=v"},
      {"ABCDEFGHIJ=K=L", "ABCDEFGHIJ", "K=L=v"},
      {"ABCDEFGHIJKLMNO=", "ABCDEFGHIJKLMNO", "=v"},
      {"ABCDEFGHIJKLMNOP=Q", "ABCDEFGHIJKLMNOP", "Q=v"},
  };
  for (const Case& c : cases) {
    TRpRTF e;
    e.CreateVar(QString::fromLatin1(c.name), QStringLiteral("v"));
    e.CreateVar(QString::fromLatin1(c.name), QStringLiteral("w"));
    EXPECT_EQ(e.VarList().Count(), 2) << c.name;
    EXPECT_EQ(e.GetVarNumber(QString::fromLatin1(c.key).toLower()), 1) << c.name;
    EXPECT_EQ(S(e.GetVarByNumber(1)), c.value) << c.name;
    EXPECT_EQ(e.GetVarNumber(QString::fromLatin1(c.name)), 0) << c.name;
  }
}

TEST(Variables, WholeNumbersStoredLikeAnyNumber) {
  struct Case {
    long double v;
    const char* stored;
  };
  const Case cases[] = {{1, "1"},         {-1, "-1"},
                        {100, "100"},     {999999999999999.0L, "999999999999999"},
                        {-999999999999999.0L, "-999999999999999"},
                        {0.5L, "0.5"},    {0, "0"},
                        {1e15L, "1E15"},  {2.5e-3L, "0.0025"}};
  for (const Case& c : cases) {
    TRpRTF e;
    e.CreateVar(QStringLiteral("N"), c.v);
    EXPECT_EQ(S(e.GetVarByNumber(1)), c.stored) << double(c.v);
    EXPECT_EQ(e.VarByName(QStringLiteral("N"))->AsFloat(), c.v) << double(c.v);
    TRpReportVariable local(&e);
    local.SetLocal(true);
    local.SetAsFloat(c.v);
    EXPECT_EQ(S(local.StoredText()), c.stored) << double(c.v);
  }
}

TEST(UserFunctions, NamesCountsAndListVersion) {
  TRpUDFList list;
  TRpUDF* f = list.Functions().Add();
  EXPECT_EQ(ErrorOf([&] { f->SetName(QStringLiteral("1ABC")); }), "Illegal function name 1ABC");
  f->SetName(QStringLiteral(" A_1 "));
  EXPECT_EQ(S(f->Name()), "A_1");
  TRpUDF* g = list.Functions().Add();
  EXPECT_EQ(ErrorOf([&] { g->SetName(QStringLiteral("a_1")); }), "User defined function with name a_1 already exists");
  g->SetArgMinCount(3);
  EXPECT_EQ(g->ArgMaxCount(), 3);
  g->SetArgMaxCount(1);
  EXPECT_EQ(g->ArgMinCount(), 1);
  EXPECT_EQ(list.FindFunction(QStringLiteral("a_1")), 0);
  TRpRTF e;
  TRpUDFList old;
  old.SetVersionForTest(300);
  EXPECT_EQ(ErrorOf([&] { e.SetUDFList(&old); }), "TRpRTF version 310 doesn't equal TRpUDFList version 300");
  {
    TRpUDFList temp;
    e.SetUDFList(&temp);
    EXPECT_EQ(e.UDFList(), &temp);
  }
  EXPECT_EQ(e.UDFList(), nullptr);
}

// ---------------------------------------------------------------------------
// Item stream and block stack

class ItemProbe : public TRpRTF {
 public:
  using TRpRTF::CmSaveItemInfo;
  void Start() {
    CreateCmStream();
    CmSaveBegin();
  }
};

TEST(ItemStream, LengthsBackLinksAndJoinedText) {
  ItemProbe p;
  p.Start();
  p.Fpnt = 5;
  p.CmSaveBlocItem();
  p.Fpnt = 9;
  p.CmSaveBlocItem();  // extends the same item
  TRpRowContent rc;
  rc.stestf = QStringLiteral("\\\\X\\\\");
  rc.Field = QStringLiteral("X");
  rc.fmt.fmtnumber = 3;
  p.CmSaveField(0, rc);
  p.CmSaveExprBeginItem(rc, true, false, 7);
  p.CmSaveIfItem(QStringLiteral("o"), QStringLiteral("s"), 2, true);
  p.CmSaveExecuteUDFItem(-16, 2, 0, 0, 0);
  p.Fpnt = 12;
  p.CmSaveBlocItem();
  p.CmSaveEnd();

  p.SeekToBeginCmStream();
  p.Fpnt = 0;
  struct Seen {
    int id, pos, len;
  };
  const std::vector<Seen> expected = {{-9999, 1, 4}, {-5, 9, 4},  {0, 9, 42}, {-13, 9, 52},
                                      {-23, 9, 18},  {-15, 9, 24}, {-5, 12, 4}, {-10000, 12, 4}};
  for (const Seen& s : expected) {
    const int64_t start = p.CmStream().Position();
    p.CmReadItemInfo();
    EXPECT_EQ(p.CmLastId(), s.id);
    EXPECT_EQ(p.Fpnt, s.pos);
    p.CmSkipItem();  // lands on the next id; the back link names this item's start
    p.CmStream().Seek(p.CmStream().Position() - 4);
    EXPECT_EQ(p.CmStream().ReadInt32(), int32_t(start)) << s.id;
  }
  EXPECT_EQ(p.CmStream().Position(), p.CmStream().Size());
}

TEST(ItemStream, JoinedTextsKeepTheirCharactersForTheWholeRun) {
  TRpRTF e;
  for (int run = 0; run < 2; ++run) {
    e.CreateCmStream();
    // Enough texts to fill several blocks, one longer than a block.
    std::vector<std::pair<QString, QString>> made;
    for (int i = 0; i < 3000; ++i) {
      const QString mid = i == 1500 ? QString(40000, u'x') : QStringLiteral("campo%1-%2").arg(i).arg(run);
      made.emplace_back(e.CmJoin(u"\\\\", mid, u"\\\\"), QStringLiteral("\\\\") + mid + QStringLiteral("\\\\"));
      e.CmStoreString(made.back().first);
    }
    for (int i = 0; i < 3000; ++i) {
      ASSERT_EQ(made[size_t(i)].first, made[size_t(i)].second) << i;
      ASSERT_EQ(e.CmGetString(i), made[size_t(i)].second) << i;
    }
    e.FreeCmStream();
  }
}

TEST(ItemStream, FieldUpdateInPlace) {
  ItemProbe p;
  p.Start();
  TRpRowContent rc;
  rc.stestf = QStringLiteral("s");
  rc.Dalias = QStringLiteral("A");
  rc.Field = QStringLiteral("F");
  rc.sout = QStringLiteral("o");
  rc.fmt = {2, 10, 3};
  const int64_t start = p.CmStream().Position();
  p.CmSaveField(-2, rc);
  p.CmSaveEnd();
  p.CmStream().Seek(start);
  p.CmUpdateField(4, rcdata, true);
  const int64_t after = p.CmStream().Position();
  p.CmStream().Seek(start);
  p.CmReadItemInfo();
  TRpRowContent back;
  p.CmReadField(back);
  EXPECT_EQ(p.CmStream().Position(), after);
  EXPECT_EQ(S(back.stestf), "s");
  EXPECT_EQ(S(back.Dalias), "A");
  EXPECT_EQ(S(back.Field), "F");
  EXPECT_EQ(S(back.sout), "o");
  EXPECT_EQ(back.fmt.fmtnumber, 2);
  EXPECT_EQ(back.fmt.precision, 10);
  EXPECT_EQ(back.fmt.decimals, 3);
  EXPECT_EQ(back.ftype, rcsimple);
  EXPECT_EQ(back.NField, 4);
  EXPECT_EQ(back.DefinedType, rcdata);
  EXPECT_TRUE(back.Defined);
}

TEST(BlockStack, StackAndTable) {
  TRpRTF e;
  TRpScans s(&e);
  s.ExitScan();
  EXPECT_EQ(s.ScLevel(), 0);
  s.EnterScan(10, 3, nullptr, false, false, true, QStringLiteral("IF(A)"), rplngIf);
  s.EnterScan(20, 7, nullptr, false, false, true, QString(), rplngElse);
  EXPECT_EQ(s.GetCurrentScanNum(), 2);
  EXPECT_EQ(s.GetTopScanInfo()->FLevel, 2);
  s.ExitScan();
  EXPECT_EQ(s.GetCurrentScanNum(), 1);
  s.ExitScan();
  EXPECT_EQ(s.ScLevelMax(), 0);
  EXPECT_EQ(s.GetCurrentScanNum(), 0);
  s.SetCurrentScan(2);
  EXPECT_EQ(s.ScLevel(), 2);
  EXPECT_EQ(s.GetCurrentScanInfo()->FCmPosition, 20);
  EXPECT_TRUE(s.NotDataSetEof());
  EXPECT_FALSE(s.NotEof());  // a while block follows the last condition result
  s.SetCurrentScan(0);
  EXPECT_EQ(s.ScLevel(), 0);
  EXPECT_EQ(s.GetCurrentScanInfo(), nullptr);
}

// ---------------------------------------------------------------------------
// Operators

struct Val {
  enum Kind { none, str, num, boolean, date, empty } kind;
  const char* text;
};

TEST(Operators, KindTablesResultsAndErrors) {
  struct Case {
    int fn;
    Val left, right;
    const char* result;  // stored text, or the error text
    TRpDataType type;
  };
  const Val n10{Val::num, "10"}, n4{Val::num, "4"}, n0{Val::num, "0"}, sab{Val::str, "ab"}, scd{Val::str, "cd"};
  const Val t{Val::boolean, "True"}, f{Val::boolean, "False"}, d28{Val::date, "{2024-02-28}"};
  const Val d01{Val::date, "{2024-03-01}"}, one{Val::num, "1"}, unk{Val::none, ""}, gap{Val::empty, ""};
  const Case cases[] = {
      {rpf::SYS_SUB, n10, n4, "6", rpdtNumber},
      {rpf::SYS_DIV, n10, n4, "2.5", rpdtNumber},
      {rpf::SYS_MULT, n10, n4, "40", rpdtNumber},
      {rpf::SYS_PERCENT, {Val::num, "-7"}, {Val::num, "3"}, "-1", rpdtNumber},
      {rpf::SYS_ADD, sab, scd, "abcd", rpdtString},
      {rpf::SYS_ADD, d28, one, "{2024-02-29,00:00:00:000}", rpdtDateTime},
      {rpf::SYS_ADD, one, d28, "{2024-02-29,00:00:00:000}", rpdtDateTime},
      {rpf::SYS_SUB, d01, d28, "{1900-01-01,00:00:00:000}", rpdtDateTime},
      {rpf::SYS_LT, {Val::str, "abc"}, {Val::str, "abd"}, "True", rpdtBoolean},
      {rpf::SYS_LT, {Val::str, "B"}, {Val::str, "a"}, "True", rpdtBoolean},
      {rpf::SYS_EQ, {Val::str, "a"}, {Val::str, "A"}, "False", rpdtBoolean},
      {rpf::SYS_LT, f, t, "True", rpdtBoolean},
      {rpf::SYS_GTEQ, d01, d28, "True", rpdtBoolean},
      {rpf::SYS_NOTEQ, n10, n4, "True", rpdtBoolean},
      {rpf::SYS_OR, f, t, "True", rpdtBoolean},
      {rpf::SYS_AND, t, one, "Operator/operand type mismatch. Operation \"&&\", expression E", rpdtUnknown},
      {rpf::SYS_ADD, sab, one, "Operator/operand type mismatch. Operation \"+\", expression E", rpdtUnknown},
      {rpf::SYS_SUB, sab, scd, "Operator/operand type mismatch. Operation \"-\", expression E", rpdtUnknown},
      {rpf::SYS_EQ, sab, one, "Operator/operand type mismatch. Operation \"=\", expression E", rpdtUnknown},
      {rpf::SYS_EQ, unk, unk, "Operand type unknown. Operation \"=\", expression E", rpdtUnknown},
      {rpf::SYS_NOTEQ, unk, one, "Operator/operand type mismatch. Operation \"not equal\", expression E", rpdtUnknown},
      {rpf::SYS_MULT, unk, one, "Operand type unknown. Operation \"*\", expression E", rpdtUnknown},
      {rpf::SYS_GT, gap, one, "Operand type unknown. Operation \">\", expression E", rpdtUnknown},
      {rpf::SYS_DIV, n10, n0, "Division by zero. Operation \"/\", expression E", rpdtUnknown},
      {rpf::SYS_PERCENT, n10, n0, "Division by zero. Operation \"%\", expression E", rpdtUnknown},
      {rpf::SYS_DIV, sab, n0, "Operator/operand type mismatch. Operation \"/\", expression E", rpdtUnknown},
  };
  TRpRTF e;
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TRpReportVariable>> keep;
    auto make = [&](const Val& v) -> TRpObject* {
      if (v.kind == Val::empty) return nullptr;
      keep.push_back(std::make_unique<TRpReportVariable>(&e));
      keep.back()->SetLocal(true);
      static const TRpDataType types[] = {rpdtUnknown, rpdtString, rpdtNumber, rpdtBoolean, rpdtDateTime};
      keep.back()->SetStoredValue(QString::fromUtf8(v.text), types[v.kind]);
      return keep.back().get();
    };
    TRpUDFArgs args{make(c.right), make(c.left)};
    TRpReportVariable res(&e);
    res.SetLocal(true);
    const std::string err = ErrorOf([&] { e.ExecUDF(c.fn, args, 2, &res, QStringLiteral("E")); });
    if (c.type == rpdtUnknown) {
      EXPECT_EQ(err, c.result) << c.fn << " " << c.left.text << " " << c.right.text;
    } else {
      EXPECT_EQ(err, "no error") << c.fn;
      EXPECT_EQ(S(res.StoredText()), c.result) << c.fn << " " << c.left.text << " " << c.right.text;
      EXPECT_EQ(res.DataType(), c.type) << c.fn;
    }
  }
}

TEST(Operators, UnaryIifAndBrackets) {
  TRpRTF e;
  auto local = [&](const QString& text, TRpDataType t) {
    auto v = std::make_unique<TRpReportVariable>(&e);
    v->SetLocal(true);
    v->SetStoredValue(text, t);
    return v;
  };
  auto num = local(QStringLiteral("12.5"), rpdtNumber);
  auto yes = local(QStringLiteral("True"), rpdtBoolean);
  auto no = local(QStringLiteral("False"), rpdtBoolean);
  TRpReportVariable res(&e);
  res.SetLocal(true);
  TRpUDFArgs a1{num.get()};
  e.ExecUDF(rpf::SYS_UMINUS, a1, 1, &res, QStringLiteral("E"));
  EXPECT_EQ(S(res.StoredText()), "-12.5");
  EXPECT_EQ(ErrorOf([&] { e.ExecUDF(rpf::SYS_NOT, a1, 1, &res, QStringLiteral("E")); }),
            "Operator/operand type mismatch. Operation not \"!\", expression E");
  TRpUDFArgs gap{nullptr};
  EXPECT_EQ(ErrorOf([&] { e.ExecUDF(rpf::SYS_UMINUS, gap, 1, &res, QStringLiteral("E")); }),
            "Operand type unknown. Operation unary \"-\", expression E");
  // A bracketed number comes back as text.
  TRpReportVariable br(&e);
  br.SetLocal(true);
  e.ExecUDF(rpf::BRACKETS, a1, 1, &br, QStringLiteral("E"));
  EXPECT_EQ(br.DataType(), rpdtString);
  EXPECT_EQ(S(br.StoredText()), "12,5");
  // IIF: the chosen branch, or an empty text of no kind for a branch without value.
  TRpReportVariable r1(&e);
  r1.SetLocal(true);
  TRpUDFArgs iif{yes.get(), nullptr, num.get()};
  e.ExecUDF(rpf::IIF, iif, 3, &r1, QStringLiteral("E"));
  EXPECT_EQ(r1.DataType(), rpdtUnknown);
  EXPECT_EQ(S(r1.StoredText()), "");
  TRpUDFArgs iif2{no.get(), nullptr, num.get()};
  e.ExecUDF(rpf::IIF, iif2, 3, &r1, QStringLiteral("E"));
  EXPECT_EQ(r1.DataType(), rpdtNumber);
  EXPECT_EQ(S(r1.StoredText()), "12.5");
  TRpUDFArgs test{num.get()};
  EXPECT_EQ(ErrorOf([&] { e.ExecUDF(rpf::SYS_IIF_TEST, test, 1, &r1, QStringLiteral("E")); }),
            "First operand of boolean type expected in function \"IIF\", expression E");
  // A user function without a handler leaves its result as it was made.
  TRpUDFList list;
  list.Functions().Add()->SetName(QStringLiteral("F"));
  e.SetUDFList(&list);
  TRpReportVariable r2(&e);
  r2.SetLocal(true);
  TRpReportVariable missing(&e, QStringLiteral("NOPE"));
  TRpUDFArgs u{num.get()};
  e.ExecUDF(0, u, 1, &r2, QStringLiteral("F(1)"));
  EXPECT_EQ(r2.DataType(), rpdtUnknown);
  TRpUDFArgs u2{&missing};
  EXPECT_EQ(ErrorOf([&] { e.ExecUDF(0, u2, 1, &r2, QStringLiteral("F(NOPE)")); }),
            "Illegal function use: F(NOPE) - report variable NOPE not found");
}

// ---------------------------------------------------------------------------
// Scanner primitives

class ScanProbe : public TRpRTF {
 public:
  using TRpRTF::FLastBoundaryPnt;
  void Load(const QByteArray& b) {
    SetTemplateBuffer(b);
    Fpnt = 1;
    CreateCmStream();
  }
  void ScanAll() {
    int guard = 0;
    while (!FileEof() && ++guard < 100) GetNextReportField();
  }
  // The items made so far, each as a letter and the position it carries:
  // B text, T table begin, E table end, P group passed through, F font table.
  std::string Items() {
    std::string r;
    SeekToBeginCmStream();
    while (CmStream().Position() < CmStream().Size()) {
      CmReadItemInfo();
      const int id = CmLastId();
      const char k = id == rpi::Bloc ? 'B' : id == rpi::TableBegin ? 'T' : id == rpi::TableEnd ? 'E'
                   : id == rpi::BalancedBloc ? 'P' : id == rpi::FontTable ? 'F' : '?';
      r += (r.empty() ? "" : " ") + std::string(1, k) + std::to_string(Fpnt);
      CmSkipItem();
    }
    return r;
  }
};

TEST(Scanner, ReadFbSkipsControlBytesButLineFeeds) {
  ScanProbe p;
  p.Load(QByteArray("\r\nA\x01", 4));
  EXPECT_EQ(p.ReadFb(), '\n');
  EXPECT_EQ(p.ReadFb(), 'A');
  EXPECT_EQ(p.ReadFb(), char(26));
  EXPECT_TRUE(p.FileEof());
}

TEST(Scanner, FieldsDelimitersAndQuotes) {
  struct Case {
    const char* tpl;
    std::vector<std::string> fields;  // non-empty raw fields in order
    bool formFields = false;
  };
  const Case cases[] = {
      {"{\\rtf1 x\\'5cNOME\\'5c y}", {"NOME"}},
      {"{\\rtf1 \\\\A\\\\ \\\\B\\'5c}", {"A", "B"}},
      {"{\\rtf1 \\\\'a\\\\b'\\\\}", {"'a\\\\b'"}},
      {"{\\rtf1 \\\\\x93x\\\\y\x94\\\\}", {"\u201Cx\\\\y\u201D"}},
      {"{\\rtf1 \\\\\\ldblquote x\\rdblquote\\\\}", {"\\ldblquote x\\rdblquote"}},
      {"{\\rtf1 \\\\A\\par B\\\\}", {}},
      {"{\\rtf1 \\\\\\*x\\\\}", {"\\*x"}},
      {"{\\rtf1 {\\pict \\\\A\\\\}\\\\B\\\\}", {"B"}},
      {"{\\rtf1 {\\pict\\bin3 }}}}\\\\B\\\\}", {"B"}},
      // Upper-case hexadecimal delimiters.
      {"a\\'5CNOME\\'5Cb", {"NOME"}},
      // Line breaks after a backslash are passed over: "\\" then "*" is no
      // delimiter.
      {"a\\\\\r\n*x\\\\B\\\\c", {"B"}},
      // Groups passed through whole, looked for with a "*" or after a line
      // break, and a group whose word only begins like a table's.
      {"{\\*\\fldinst \\\\A\\\\}\\\\B\\\\", {"B"}},
      {"{\r\n\\pict \\\\A\\\\}\\\\B\\\\", {"B"}},
      {"{\\field \\\\A\\\\}\\\\B\\\\", {"B"}},
      {"{\\field \\\\A\\\\}\\\\B\\\\", {"A", "B"}, true},
      {"{\\fonttblx \\\\A\\\\}", {"A"}},
      // Bodies that run to the end of the template; a delimiter at its end.
      {"a\\\\NOME", {}},
      {"\\\\'NO\\\\ME", {}},
      {"x\\\\", {}},
  };
  for (const auto& c : cases) {
    ScanProbe p;
    if (c.formFields) p.SetOptions(rpOpt(eoProcessFormFields));
    p.Load(QByteArray(c.tpl));
    std::vector<std::string> got;
    int guard = 0;
    while (!p.FileEof() && ++guard < 100) {
      const QString f = p.GetNextReportField();
      if (!f.isEmpty()) got.push_back(S(f));
    }
    EXPECT_EQ(got, c.fields) << c.tpl;
  }
}

// Field texts take the room of the texts of the run before: one that the
// caller still holds keeps its characters, and the new ones read right
// whether they are shorter or longer than the texts they replace.
TEST(Scanner, FieldTextsOfEarlierRunsStayWithWhoHoldsThem) {
  ScanProbe p;
  auto compile = [&](const char* tpl) {
    p.Load(QByteArray(tpl));
    std::vector<std::string> got;
    int guard = 0;
    while (!p.FileEof() && ++guard < 100) {
      const QString f = p.GetNextReportField();
      if (f.isEmpty()) continue;
      p.CmStoreString(f);
      got.push_back(S(f));
    }
    return got;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(compile("{\\rtf1 \\\\NOME\\\\ \\\\COGNOME\\\\ \\\\CITTA\\\\}"), (V{"NOME", "COGNOME", "CITTA"}));
  const QString held = p.CmGetString(1);
  p.FreeCmStream();
  EXPECT_EQ(compile("{\\rtf1 \\\\AB\\\\ \\\\XYZW\\\\ \\\\Q\\\\ \\\\UNNOMEMOLTOPIULUNGODEGLIALTRI\\\\}"),
            (V{"AB", "XYZW", "Q", "UNNOMEMOLTOPIULUNGODEGLIALTRI"}));
  EXPECT_EQ(S(held), "COGNOME");
  EXPECT_EQ(S(p.CmGetString(0)), "AB");
  EXPECT_EQ(S(p.CmGetString(3)), "UNNOMEMOLTOPIULUNGODEGLIALTRI");
  // A new compile without freeing the last one first.
  EXPECT_EQ(compile("{\\rtf1 \\\\CAMPOSEDICICARAT\\\\x\\\\Z\\\\}"), (V{"CAMPOSEDICICARAT", "Z"}));
  EXPECT_EQ(S(held), "COGNOME");
  EXPECT_EQ(S(p.CmGetString(0)), "CAMPOSEDICICARAT");
  EXPECT_EQ(S(p.CmGetString(1)), "Z");
  // Lengths that are no multiple of eight, in the room of a longer text.
  EXPECT_EQ(compile("{\\rtf1 \\\\TREDICICARATT\\\\ \\\\NOVECARAT\\\\}"), (V{"TREDICICARATT", "NOVECARAT"}));
  EXPECT_EQ(S(p.CmGetString(0)), "TREDICICARATT");
  EXPECT_EQ(S(held), "COGNOME");
}

TEST(Scanner, ControlWordsCutByLineBreaksLongOrAtTheEnd) {
  struct Case {
    QByteArray tpl;
    std::string items;
    int boundary;  // position of the last paragraph-like word, or -1
  };
  const Case cases[] = {
      // A line break inside a word is passed over by the look-ahead: \pard
      // (no region open), \intbl, and \row, after which the position
      // moves three bytes on, here onto the line feed.
      {"{\\rtf1 \\pa\r\nrd\\intbl A\\ro\r\nw B}", "B15 T15 B27 E27 B32", 23},
      // Words at the very end: past the end reads as no letter, and a
      // control byte that is the last byte is taken as it is.
      {"x\\par", "B6", 2},
      {"x\\par\r", "B6", 2},
      {"x\\pa\r", "B5", -1},
      {"x\\pa\rr", "B7", 2},
      {"x\\trowd", "B2 T2 B8", 2},
      // 32-letter words: \intbl and \pard are tested as beginnings, \trowd
      // as a whole word.
      {"\\intbl" + QByteArray(27, 'x') + " a\\pard" + QByteArray(28, 'y') + " b\\trowd" + QByteArray(27, 'z') +
           " c",
       "T1 B41 E41 B106", -1},
      // A font table after a line break: the position moves eight bytes on
      // from the brace.
      {"{\r\n\\fonttbl{\\f0 A;}}x", "F21 B22", -1},
      // A field that never closes stays text.
      {"a\\\\NOME", "B8", -1},
  };
  for (const auto& c : cases) {
    ScanProbe p;
    p.Load(c.tpl);
    p.ScanAll();
    EXPECT_EQ(p.Items(), c.items) << c.tpl.toStdString();
    EXPECT_EQ(p.FLastBoundaryPnt, c.boundary) << c.tpl.toStdString();
  }
  ScanProbe p;
  p.Load("{\r\n\\fonttbl{\\f0 A;}}x");
  p.ScanAll();
  EXPECT_EQ(p.RTFFont(), QStringList{QStringLiteral("{\\f0 A;}")});
}

TEST(Scanner, UnicodeSkipCountFollowsUcAndGroups) {
  const std::pair<const char*, int> cases[] = {
      {"{\\uc2 a}", 1},
      {"\\uc2 {\\uc0 }", 2},
      {"\\uc\r\n5 b\\ucx7", 5},
      {"a\\UC3", 3},
  };
  for (const auto& [tpl, count] : cases) {
    ScanProbe p;
    p.Load(QByteArray(tpl));
    p.ScanAll();
    EXPECT_EQ(p.UnicodeSkipCount(), count) << tpl;
  }
}

TEST(Scanner, TablesOfTheTemplate) {
  ScanProbe p;
  p.Load("{\\rtf1{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}\r\n{\\f1\r\n Times;}}"
         "{\\colortbl ;\\red255\\green0\\blue0;\\red1\\green2\\blue300;}{\\fonttbl{\\f9 X;}}}");
  while (!p.FileEof()) p.GetNextReportField();
  // Inside an entry a carriage return is dropped and a line feed kept.
  EXPECT_EQ(p.RTFFont(),
            (QStringList{QStringLiteral("{\\f0\\fswiss\\fcharset1 Arial;}"), QStringLiteral("{\\f1\n Times;}")}));
  EXPECT_EQ(p.RTFColor(), (QStringList{QStringLiteral(" ;"), QStringLiteral("\\red255\\green0\\blue0;"),
                                       QStringLiteral("\\red1\\green2\\blue44;")}));
  ASSERT_EQ(p.DocColorTable().size(), 2u);
  EXPECT_EQ(p.DocColorTable()[1].color(), 1 + 2 * 256 + 44 * 65536);
  TRpColorStringList l;
  EXPECT_EQ(l.UseColor(QStringLiteral("\\red0\\green0\\blue255;")), 1);
  EXPECT_EQ(S(l.at(0)), ";");
  EXPECT_EQ(l.UseColor(QStringLiteral("\\red0\\green0\\blue255;")), 1);
}

TEST(Scanner, KillParRemovesTheParagraphOfALoneKeyword) {
  struct Case {
    const char* tpl;
    const char* result;
    char nextByte;  // the byte at the read position afterwards
  };
  const Case cases[] = {
      {"{\\rtf1\\par \\\\IF(A)\\\\{\\b }\\par next}", "{\\b }", 'n'},
      {"{\\rtf1\\par x\\\\IF(A)\\\\\\par next}", "", '\\'},
      {"{\\rtf1\\par \\\\IF(A)\\\\ y\\par next}", "", ' '},
      {"{\\rtf1\\par \\\\IF(A)\\\\ no paragraph}", "", ' '},
      // A carriage return is passed over, a line feed is kept.
      {"{\\rtf1\\par \\\\IF(A)\\\\{\\b }\r\n\\par next}", "{\\b }\n", 'n'},
      // Control words show nothing, but \u with a digit and the quote words.
      {"{\\rtf1\\par \\\\IF(A)\\\\\\row\\line x\\par next}", "", '\\'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\row\\line \\par next}", "\\row\\line ", 'n'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\ul\\uc1\\par next}", "\\ul\\uc1", 'n'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\lquotex\\par next}", "\\lquotex", 'n'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\rquote\\par next}", "", '\\'},
      {"{\\rtf1\\par \\\\IF(A)\\\\\\u8364?\\par next}", "", '\\'},
  };
  for (const auto& c : cases) {
    ScanProbe p;
    p.Load(QByteArray(c.tpl));
    EXPECT_EQ(S(p.GetNextReportField()), "IF(A)") << c.tpl;
    EXPECT_EQ(S(p.KillPar()), c.result) << c.tpl;
    EXPECT_EQ(p.TemplateBytes().at(p.Fpnt - 1), c.nextByte) << c.tpl;
  }
}

TEST(Scanner, KillParLooksAtALongStretchBeforeTheKeyword) {
  // More than 64 bytes of RTF between the last paragraph mark and the
  // keyword: visible text at their end keeps the paragraph.
  const QByteArray groups = QByteArray("{\\b }").repeated(20);
  ScanProbe kept;
  kept.Load("{\\rtf1\\par " + groups + "\\i x\\\\IF(A)\\\\\\par next}");
  EXPECT_EQ(S(kept.GetNextReportField()), "IF(A)");
  EXPECT_EQ(S(kept.KillPar()), "");
  EXPECT_EQ(kept.TemplateBytes().at(kept.Fpnt - 1), '\\');
  ScanProbe removed;
  removed.Load("{\\rtf1\\par " + groups + "\\i \\\\IF(A)\\\\\\par next}");
  EXPECT_EQ(S(removed.GetNextReportField()), "IF(A)");
  EXPECT_EQ(S(removed.KillPar()), "");
  EXPECT_EQ(removed.TemplateBytes().at(removed.Fpnt - 1), 'n');
}

TEST(Scanner, CtoNAndEscaping) {
  TRpRTF e;
  EXPECT_EQ(e.CtoN(QStringLiteral("b")), 1);
  EXPECT_EQ(e.CtoN(QStringLiteral("AB")), -1);
  EXPECT_EQ(e.CtoN(QStringLiteral(" ")), -1);
  EXPECT_EQ(S(e.txt2rtf(QStringLiteral("a\\{b}\t\u00E0\n\r\x0b\x0c\u20AC"))),
            "a\\\\\\{b\\}\\tab \\'E0\n\\par \\line \\page \u20AC");
  e.SetUnicodeByDefault(true);
  EXPECT_EQ(S(e.txt2rtf(QStringLiteral("x\u20AC\u0416"))), "{\\uc1 x\\u8364 \\'80\\u1046 \\'3F}");
  EXPECT_EQ(S(e.txt2rtf(QStringLiteral("x"))), "x");
}

// ---------------------------------------------------------------------------
// Writers

TEST(Writers, NumbersAndBooleans) {
  TRpRTF e;
  struct Case {
    int fmt, precision, decimals;
    const char* in;
    bool clearZero;
    const char* out;
  };
  const Case cases[] = {
      {fmtFFIXR, 18, 2, "12.5", false, "12-50"},
      {fmtFFIXR, 18, 2, "12", false, "12="},
      {fmtFFIXR, 18, 0, "12", false, "12="},
      {fmtFNUMR, 18, 2, "1234", false, "1.234="},
      {fmtFNUM, 18, 2, "1234,5", false, "1.234,50"},
      {fmtFFIX, 18, 1, "0", true, ""},
      {fmtFFIX, 18, 1, "0", false, "0,0"},
      {fmtFNUM, 18, 2, "abc", false, "abc"},
      {fmtFNUM, 18, 2, "  ", false, "  "},
  };
  for (const auto& c : cases) {
    e.SetOptions(c.clearZero ? rpOpt(eoNumericFormatClearZero) : 0);
    QString s = QString::fromUtf8(c.in);
    e.MakeFloatString(s, TRpFieldFormat{c.fmt, c.precision, c.decimals});
    EXPECT_EQ(S(s), c.out) << c.in;
  }
}

TEST(Writers, TextValuesEscapedAndInTheOutputCodePage) {
  struct Case {
    const char16_t* value;
    bool unicode;  // UnicodeByDefault
    const char* out;
  };
  const Case cases[] = {
      {u"testo semplice di venti", false, "testo semplice di venti"},
      {u"a\tb\vc\fd\re\nf", false, "a\\tab b\\line c\\page d\\par e\nf"},
      {u"ab\\cd{ef}gh", false, "ab\\\\cd\\{ef\\}gh"},
      {u"aaaaaaaaaaaaaaaa{b}", false, "aaaaaaaaaaaaaaaa\\{b\\}"},  // after two plain blocks of eight
      {u"Citt\u00e0 \u00e8 pi\u00f9", false, "Citt\\'E0 \\'E8 pi\\'F9"},
      // U+0080 is a control that the code page lacks (its byte 0x80 is the
      // euro sign): a Unicode character, like every other it lacks.
      {u"\u0080\u00ff\u007f\u0001 ctrl", false, "{\\uc1 \\u128 \\'3F\\'FF\x7f\x01 ctrl}"},
      {u"\u20ac 100", false, "\x80 100"},            // the euro sign is a byte of the code page
      // No byte for it: "\u" with "?" for readers without Unicode.
      {u"\u03a9mega", false, "{\\uc1 \\u937 \\'3Fmega}"},
      // Romanian, Polish and Czech letters; U+0218 is 536.
      {u"\u0218tef\u0103nescu", false, "{\\uc1 \\u536 \\'3Ftef\\u259 \\'3Fnescu}"},
      {u"\u0141ukasz Wa\u0142\u0119sa", false,
       "{\\uc1 \\u321 \\'3Fukasz Wa\\u322 \\'3F\\u281 \\'3Fsa}"},
      // Above 0x7FFF "\u" is negative: U+FB01 is 64257 - 65536.
      {u"\uFB01ne", false, "{\\uc1 \\u-1279 \\'3Fne}"},
      // A pair is its two halves, 0xD83D and 0xDE00, each with a fallback.
      {u"\U0001F600ok", false, "{\\uc1 \\u-10179 \\'3F\\u-8704 \\'3Fok}"},
      // Found after whole plain blocks, or after a letter of the code page:
      // the whole value is still one group.
      {u"abcdefghijklmnop \u0218", false, "{\\uc1 abcdefghijklmnop \\u536 \\'3F}"},
      {u"Citt\u00e0 \u0218", false, "{\\uc1 Citt\\'E0 \\u536 \\'3F}"},
      {u"pair: \U0001F600\U0001F600!", false,
       "{\\uc1 pair: \\u-10179 \\'3F\\u-8704 \\'3F\\u-10179 \\'3F\\u-8704 \\'3F!}"},
      {u"\u03a91", true, "{\\uc1 \\u937 \\'3F1}"},
      {u"\u20ac", true, "{\\uc1 \\u8364 \\'80}"},
      {u"Citt\u00e0 {x}", true, "Citt\\'E0 \\{x\\}"},  // nothing beyond Latin-1: no group
  };
  for (const auto& c : cases) {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetUnicodeByDefault(c.unicode);
    const QString value = QString::fromUtf16(c.value);
    e.CreateVar(QStringLiteral("V"), value);
    e.SetTemplateBuffer("{\\rtf1 \\\\V\\\\}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    EXPECT_EQ(out.data(), QByteArray("{\\rtf1 \\lang0 ") + c.out + "}") << S(value);
  }
  // Half a pair alone is no character: a "?", whatever UnicodeByDefault
  // says, beside a Unicode letter too.
  const struct {
    QString value;
    bool unicode;
    const char* out;
  } halves[] = {
      {QString(QChar(0xD83D)) + u'x', false, "?x"},
      {QString(QChar(0xD83D)) + u'x', true, "?x"},
      {QString(QChar(0xDE00)) + u'x', true, "?x"},
      {QStringLiteral("x") + QChar(0xD83D), true, "x?"},
      {QStringLiteral("\u0218") + QChar(0xDE00), true, "{\\uc1 \\u536 \\'3F?}"},
  };
  for (const auto& c : halves) {
    TRpRTF e;
    e.SetOutFile(QString());
    e.SetUnicodeByDefault(c.unicode);
    e.CreateVar(QStringLiteral("V"), c.value);
    e.SetTemplateBuffer("{\\rtf1 \\\\V\\\\}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    EXPECT_EQ(out.data(), QByteArray("{\\rtf1 \\lang0 ") + c.out + "}") << c.unicode;
  }
}

// ---------------------------------------------------------------------------
// Run frame

TEST(RunFrame, StreamHoldsExactlyTheLastDocument) {
  TRpRTF e;
  e.SetOutFile(QString());
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  out.write(QByteArray(100, 'z'));
  e.CreateVar(QStringLiteral("A"), QStringLiteral("xyz"));
  e.SetTemplateBuffer("{\\rtf1 \\\\A\\\\}");
  e.ExecuteStream({}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1 \\lang0 xyz}"));
  EXPECT_EQ(out.pos(), 0);
  e.SetTemplateBuffer("{\\rtf1}");
  e.ExecuteStream({}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1}"));
}

TEST(RunFrame, OneEngineRunsTemplatesAfterOneAnother) {
  TRpRTF e;
  e.SetOutFile(QString());
  struct Run {
    std::vector<std::pair<const char*, const char*>> vars;
    const char* tpl;
    const char* expected;
  };
  const Run runs[] = {
      {{{"NOME", "Mario"}, {"COGNOME", "Rossi"}},
       "{\\rtf1 \\\\NOME\\\\ \\\\COGNOME\\\\}",
       "{\\rtf1 \\lang0 Mario \\lang0 Rossi}"},
      {{{"CO", "a"}, {"NOMECOMPLETODELRICHIEDENTE", "b{c}"}},
       "{\\rtf1 \\\\CO\\\\-\\\\NOMECOMPLETODELRICHIEDENTE\\\\}",
       "{\\rtf1 \\lang0 a-\\lang0 b\\{c\\}}"},
      {{{"NOME", "Anna"}, {"COGNOME", "Bianchi"}},
       "{\\rtf1 \\\\COGNOME\\\\, \\\\NOME\\\\}",
       "{\\rtf1 \\lang0 Bianchi, \\lang0 Anna}"},
  };
  for (int round = 0; round < 2; ++round)
    for (const Run& r : runs) {
      e.ClearVars();
      for (const auto& v : r.vars) e.CreateVar(QString::fromLatin1(v.first), QString::fromLatin1(v.second));
      e.SetTemplateBuffer(QByteArray(r.tpl));
      QBuffer out;
      out.open(QIODevice::ReadWrite);
      e.ExecuteStream({}, &out);
      EXPECT_EQ(out.data(), QByteArray(r.expected)) << r.tpl << " round " << round;
    }
  // The language written before each value follows the engine's setting
  // from run to run, also between languages of the same length.
  for (const int lang : {1040, 1033, 1040, 7, 0}) {
    e.ClearVars();
    e.CreateVar(QStringLiteral("A"), QStringLiteral("x"));
    e.SetLang(lang);
    e.SetTemplateBuffer("{\\rtf1 \\\\A\\\\\\\\A\\\\}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream({}, &out);
    const QByteArray l = "\\lang" + QByteArray::number(lang) + " x";
    EXPECT_EQ(out.data(), "{\\rtf1 " + l + l + "}") << lang;
  }
}

TEST(RunFrame, FilesAndFailures) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString tpl = dir.filePath(QStringLiteral("t.rtf"));
  {
    QFile f(tpl);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{\\rtf1 \\\\1+1\\\\}");
  }
  TRpRTF e;
  e.SetInFile(tpl);
  e.SetOutFile(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1 \\lang0 2}"));
  EXPECT_FALSE(QFile::exists(tpl));  // the template named as output is gone
  EXPECT_EQ(ErrorOf([&] { e.ExecuteStream({}, &out); }), "Can't read file " + S(tpl));
  EXPECT_FALSE(e.ExecuteSuccessful());
  EXPECT_EQ(S(e.LastErrMsg()), "Can't read file " + S(tpl));
  EXPECT_FALSE(e.IsExecute());

  // Output to a file.
  e.SetTemplateBuffer("{\\rtf1 x}");
  const QString outFile = dir.filePath(QStringLiteral("o.rtf"));
  e.SetOutFile(outFile);
  e.Execute({});
  QFile f(outFile);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("{\\rtf1 x}"));
  EXPECT_TRUE(e.ExecuteSuccessful());
  EXPECT_EQ(S(e.LastErrMsg()), "No errors.");

  // A failed run leaves the caller's stream untouched.
  QBuffer keep;
  keep.open(QIODevice::ReadWrite);
  keep.write("old");
  e.SetOutFile(QString());
  e.SetTemplateBuffer("{\\rtf1 \\\\1/0\\\\}");
  EXPECT_THROW(e.ExecuteStream({}, &keep), std::runtime_error);
  EXPECT_EQ(keep.data(), QByteArray("old"));
}

TEST(RunFrame, EndlessUnterminatedFieldsAreRefused) {
  // Every delimiter opens a quote that never closes: each one would be read
  // to the field length limit again.
  QByteArray t("{\\rtf1 ");
  while (t.size() < 30000) t += "\\\\\xab";
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetTemplateBuffer(t);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  EXPECT_EQ(ErrorOf([&] { e.ExecuteStream({}, &out); }), "Template too complex: too many unterminated fields");
  // An ordinary document with a few unterminated fields still runs.
  e.SetTemplateBuffer("{\\rtf1 l'uomo \\\\ d'oro\\par \\\\x}");
  e.ExecuteStream({}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1 l'uomo \\\\ d'oro\\par \\\\x}"));
}

TEST(RunFrame, ColoursAddedDuringTheRunFollowTheFontTable) {
  // A template without a colour table gets one after its font table when the
  // run used colours.
  TRpRTF e;
  TRpUDFList list;
  TRpUDF* f = list.Functions().Add();
  f->SetName(QStringLiteral("BLU"));
  f->OnCalculate = [](TRpBaseReport* sender, TRpUDFArgs&, int, TRpObject*) {
    static_cast<TRpRTF*>(sender)->RTFColor().UseColor(QStringLiteral("\\red0\\green0\\blue255;"));
  };
  e.SetUDFList(&list);
  e.SetOutFile(QString());
  e.SetTemplateBuffer("{\\rtf1{\\fonttbl{\\f0 A;}}{\\info{\\author X}}\\\\BLU()\\\\}");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1{\\fonttbl{\\f0 A;}}{\\colortbl;\\red0\\green0\\blue255;}\\lang0 }"));
}

TEST(RunFrame, OnFinishedAfterSuccessOnly) {
  TRpRTF e;
  e.SetOutFile(QString());
  int calls = 0;
  e.OnFinished = [&](TRpRTF*) { ++calls; };
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.SetTemplateBuffer("{\\rtf1}");
  e.ExecuteStream({}, &out);
  e.SetTemplateBuffer("nope");
  EXPECT_THROW(e.ExecuteStream({}, &out), EBadRtfFormat);
  EXPECT_EQ(calls, 1);
}

}  // namespace
