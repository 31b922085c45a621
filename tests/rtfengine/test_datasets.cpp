// Dataset fields given to a run: references by alias and name or number,
// their texts and kinds, the end of the dataset and the dataset controls.
#include <gtest/gtest.h>

#include <QBuffer>
#include <memory>
#include <vector>

#include "rtfengine/rprtf.h"

namespace {

class FakeDataSet;

// Every reading of the field returns what the constructor was given. The text goes out unchanged,
// so "Rossi  " reaches the engine with its trailing spaces and AsString does no formatting of its
// own.
class FakeField : public IRpField {
 public:
  // num feeds both AsFloat and AsInteger, which truncates it by a cast. b and dt default to false
  // and 0 for kinds that do not use them.
  FakeField(FakeDataSet* ds, QString name, TRpFieldType t, QString text, long double num = 0, bool b = false,
            double dt = 0)
      : ds_(ds), name_(std::move(name)), type_(t), text_(std::move(text)), num_(num), b_(b), dt_(dt) {}
  QString FieldName() const override { return name_; }
  TRpFieldType DataType() const override { return type_; }
  IRpDataSet* DataSet() const override;
  QString AsString() const override { return text_; }
  long long AsInteger() const override { return (long long)num_; }
  long double AsFloat() const override { return num_; }
  bool AsBoolean() const override { return b_; }
  double AsDateTime() const override { return dt_; }
  QByteArray AsBytes() const override { return QByteArray(); }

 private:
  FakeDataSet* ds_;
  QString name_;
  TRpFieldType type_;
  QString text_;
  long double num_;
  bool b_;
  double dt_;
};

// Holds one fixed row. Eof is whatever the test sets, Bof is always true, and the moves do
// nothing. The control calls are only counted: ControlsDisabled reports the disabled field, which
// those calls never change.
class FakeDataSet : public IRpDataSet {
 public:
  QString name = QStringLiteral("Clienti");
  bool eof = false;
  bool disabled = false;
  int disableCalls = 0, enableCalls = 0;
  std::vector<std::unique_ptr<FakeField>> fields;
  QString Name() const override { return name; }
  bool Eof() const override { return eof; }
  bool Bof() const override { return true; }
  void First() override {}
  void Last() override {}
  void Next() override {}
  void Prior() override {}
  int FieldCount() const override { return int(fields.size()); }
  // The vector is indexed directly, so i must lie in 0..FieldCount()-1.
  IRpField* Field(int i) const override { return fields[size_t(i)].get(); }
  bool GotoBookmark(const QByteArray&) override { return true; }
  bool ControlsDisabled() const override { return disabled; }
  void DisableControls() override { ++disableCalls; }
  void EnableControls() override { ++enableCalls; }
};

// Defined after FakeDataSet so that ds_ converts to IRpDataSet* with the class complete.
IRpDataSet* FakeField::DataSet() const { return ds_; }

// The order of the fields matters because a field can be named by number. In the test below, A:(3)
// prints 05/03/1970, which is NATO, the fourth field, so the numbers count from 0.
std::unique_ptr<FakeDataSet> MakeClienti() {
  auto ds = std::make_unique<FakeDataSet>();
  // Each call passes its arguments after ds.get(), which ties every field to the dataset that owns
  // it.
  auto add = [&](auto... a) { ds->fields.push_back(std::make_unique<FakeField>(ds.get(), a...)); };
  add(QStringLiteral("NOME"), TRpFieldType::ftString, QStringLiteral("Rossi  "));
  add(QStringLiteral("Importo"), TRpFieldType::ftFloat, QStringLiteral("1234,5"), 1234.5L);
  add(QStringLiteral("ATTIVO"), TRpFieldType::ftBoolean, QStringLiteral("True"), 0, true);
  add(QStringLiteral("NATO"), TRpFieldType::ftDate, QStringLiteral("05/03/1970"), 0, false, EncodeDate(1970, 3, 5));
  add(QStringLiteral("CREATO"), TRpFieldType::ftDateTime, QStringLiteral("05/03/2024 14:30:00"), 0, false,
      EncodeDate(2024, 3, 5) + EncodeTime(14, 30, 0, 0));
  add(QStringLiteral("PEZZI"), TRpFieldType::ftInteger, QStringLiteral("3"), 3);
  return ds;
}

// Merge clears the output file so that the run writes only to the buffer, and it passes exactly
// one dataset, which the template reaches as A or by its name.
QByteArray Merge(TRpRTF& e, IRpDataSet* ds, const QByteArray& tpl) {
  e.SetOutFile(QString());
  e.SetTemplateBuffer(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({ds}, &out);
  return out.data();
}

// Expected results: A.NOME prints "Rossi" without its trailing spaces. IMPORTO prints its own
// text, and FNUM with 2 decimals gives 1.234,50. CREATO prints as a date only. A:IMPORTO*A:PEZZI
// is 1234.5*3 = 3703.5. A:MANCA (no such field) and B:NOME (no second dataset) stay as written.
// The run disables and enables controls once each.
TEST(DataSets, FieldsByAliasNameAndNumber) {
  auto ds = MakeClienti();
  TRpRTF e;
  const QByteArray out =
      Merge(e, ds.get(),
          "{\\rtf1 \\\\A.NOME\\\\|\\\\CLIENTI:IMPORTO\\\\|\\\\FNUM(A:importo,2)\\\\|\\\\A:ATTIVO\\\\|"
          "\\\\A:(3)\\\\|\\\\A:CREATO\\\\|\\\\A:MANCA\\\\|\\\\A:IMPORTO*A:PEZZI\\\\|\\\\B:NOME\\\\}");
  EXPECT_EQ(out, QByteArray("{\\rtf1 \\lang0 Rossi|\\lang0 1234,5|\\lang0 1.234,50|\\lang0 True|"
                            "\\lang0 05/03/1970|\\lang0 05/03/2024|\\\\A:MANCA\\\\|\\lang0 3703,5|\\\\B:NOME\\\\}"));
  EXPECT_EQ(ds->disableCalls, 1);
  EXPECT_EQ(ds->enableCalls, 1);
}

// At the end of the data a field prints nothing but its surrounding RTF. Because the dataset was
// disabled already, the run never enables it. Inside an expression, a missing field raises
// EIllegalFunctionUse instead.
TEST(DataSets, EndOfDataAndMissingFieldsInExpressions) {
  auto ds = MakeClienti();
  ds->eof = true;
  ds->disabled = true;  // controls that were disabled before stay disabled
  TRpRTF e;
  EXPECT_EQ(Merge(e, ds.get(), "{\\rtf1 [\\\\{\\b A.NOME}\\\\]}"), QByteArray("{\\rtf1 [ {\\b }]}"));
  EXPECT_EQ(ds->enableCalls, 0);
  try {
    Merge(e, ds.get(), "{\\rtf1 \\\\A:XX+1\\\\}");
    ADD_FAILURE();
  } catch (const EIllegalFunctionUse& x) {
    EXPECT_EQ(RpErrorText(x), QStringLiteral("Illegal function use: A:XX+1 - dataset field XX not found"));
  }
  // With the option a missing field leaves only its RTF.
  e.SetOptions(rpOpt(eoDotAsColon) | rpOpt(eoClearMissedFields));
  EXPECT_EQ(Merge(e, ds.get(), "{\\rtf1 \\\\{\\i A.XX}\\\\}"), QByteArray("{\\rtf1 {\\i }}"));
}

// The second dataset is named "a", so A:NOME finds it by name rather than taking the first
// dataset. B, the second dataset by position, is that same one, so both fields print Bianchi.
TEST(DataSets, OneCharacterDataSetNamesWinOverTheAlphabet) {
  auto first = MakeClienti();
  auto second = MakeClienti();
  second->name = QStringLiteral("a");
  second->fields[0] = std::make_unique<FakeField>(second.get(), QStringLiteral("NOME"), TRpFieldType::ftString,
                                                 QStringLiteral("Bianchi"));
  TRpRTF e;
  e.SetOutFile(QString());
  e.SetTemplateBuffer("{\\rtf1 \\\\A:NOME\\\\ \\\\B:NOME\\\\}");
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  e.ExecuteStream({first.get(), second.get()}, &out);
  EXPECT_EQ(out.data(), QByteArray("{\\rtf1 \\lang0 Bianchi \\lang0 Bianchi}"));
}

}  // namespace

namespace {

// The same template run on the datasets in two orders. Aliases given by name keep pointing at
// their own dataset, while A follows whichever dataset comes first in the run.
TEST(DataSets, AliasesFollowTheDataSetsOfEachRun) {
  auto clienti = MakeClienti();
  auto fornitori = MakeClienti();
  fornitori->name = QStringLiteral("Fornitori");
  fornitori->fields[0] = std::make_unique<FakeField>(fornitori.get(), QStringLiteral("NOME"),
                                                     TRpFieldType::ftString, QStringLiteral("Verdi"));
  const QByteArray tpl = "{\\rtf1 \\\\CLIENTI.NOME\\\\ \\\\FORNITORI.NOME\\\\ \\\\A.NOME\\\\ \\\\CLIENTI.NOME\\\\}";
  TRpRTF e;
  e.SetOutFile(QString());
  auto run = [&](QList<IRpDataSet*> sets) {
    // The template is loaded again before each run, so nothing compiled in the previous run
    // carries over.
    e.SetTemplateBuffer(tpl);
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    e.ExecuteStream(sets, &out);
    return out.data();
  };
  // A names the first dataset of the run.
  EXPECT_EQ(run({clienti.get(), fornitori.get()}),
            QByteArray("{\\rtf1 \\lang0 Rossi \\lang0 Verdi \\lang0 Rossi \\lang0 Rossi}"));
  EXPECT_EQ(run({fornitori.get(), clienti.get()}),
            QByteArray("{\\rtf1 \\lang0 Rossi \\lang0 Verdi \\lang0 Verdi \\lang0 Rossi}"));
}

}  // namespace
