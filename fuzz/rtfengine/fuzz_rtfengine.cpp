// Runs arbitrary bytes as a template. The first byte chooses the options;
// a few report variables of every kind, an RTF value and a small dataset
// (alias A or Q) are always there. Any exception of
// the engine is an accepted outcome; crashes, leaks and undefined behaviour
// are not.
#include <QBuffer>
#include <cstddef>
#include <cstdint>

#include "rtfengine/rprtf.h"

namespace {

// Three rows of a text and a number, so that SCAN over a dataset, dataset
// fields, the aggregates over them and the cursor functions are reached.
class FuzzDataSet : public IRpDataSet {
 public:
  class Fld : public IRpField {
   public:
    Fld(FuzzDataSet* ds, int col) : ds_(ds), col_(col) {}
    QString FieldName() const override { return col_ ? QStringLiteral("N") : QStringLiteral("T"); }
    TRpFieldType DataType() const override { return col_ ? TRpFieldType::ftFloat : TRpFieldType::ftString; }
    IRpDataSet* DataSet() const override { return ds_; }
    QString AsString() const override { return ds_->Eof() ? QString() : QStringLiteral("r{%1}").arg(ds_->pos); }
    long long AsInteger() const override { return ds_->pos; }
    long double AsFloat() const override { return ds_->pos * 1.5L; }
    bool AsBoolean() const override { return ds_->pos % 2; }
    double AsDateTime() const override { return 45000 + ds_->pos; }
    QByteArray AsBytes() const override { return QByteArray(); }

   private:
    FuzzDataSet* ds_;
    int col_;
  };
  QString Name() const override { return QStringLiteral("Q"); }
  bool Eof() const override { return pos >= 3; }
  bool Bof() const override { return pos == 0; }
  void First() override { pos = 0; }
  void Last() override { pos = 2; }
  void Next() override { if (pos < 3) ++pos; }
  void Prior() override { if (pos > 0) --pos; }
  int FieldCount() const override { return 2; }
  IRpField* Field(int i) const override { return i ? const_cast<Fld*>(&n_) : const_cast<Fld*>(&t_); }
  bool GotoBookmark(const QByteArray&) override { return false; }
  int pos = 0;

 private:
  Fld t_{this, 0}, n_{this, 1};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  TRpRTF engine;
  engine.SetOutFile(QString());
  engine.SetOptions(data[0] & 0x7F);
  engine.SetUnicodeByDefault(data[0] & 0x80);
  engine.CreateVar(QStringLiteral("A"), 1.5L);
  engine.CreateVar(QStringLiteral("S"), QStringLiteral("testo {x}\\"));
  engine.CreateVar(QStringLiteral("B"), true);
  engine.CreateVar(QStringLiteral("D"), EncodeDate(2024, 2, 29), true);
  engine.CreateVar(QStringLiteral("F"), QStringLiteral("dd/mm/yyyy"));
  engine.CreateVar(QStringLiteral("R"),
                   QStringLiteral("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier;}}"
                                  "{\\colortbl;\\red1\\green2\\blue3;}\\f1\\cf1 x\\par}"));
  engine.CreateVar(QStringLiteral("I"), 0.0L);
  // Loops stay short and documents small, so that every input finishes
  // quickly; reaching either bound is an accepted outcome.
  engine.SetLoopLimit(200);
  engine.SetMaxOutputSize(8 << 20);
  TRpUDFList udfs;
  TRpUDF* f = udfs.Functions().Add();
  f->SetName(QStringLiteral("ECHO"));
  f->SetArgMaxCount(3);
  f->OnCalculate = [](TRpBaseReport*, TRpUDFArgs& args, int n, TRpObject* result) {
    auto* r = dynamic_cast<TRpReportVariable*>(result);
    if (r && n > 0)
      if (auto* v = dynamic_cast<TRpReportVariable*>(args[0])) r->SetAsString(v->AsString());
  };
  engine.SetUDFList(&udfs);
  QByteArray tpl("{\\rtf1 ");
  tpl.append(reinterpret_cast<const char*>(data + 1), int(size - 1));
  engine.SetTemplateBuffer(tpl);
  QBuffer out;
  out.open(QIODevice::ReadWrite);
  try {
    FuzzDataSet ds;
    engine.ExecuteStream({&ds}, &out);
  } catch (const std::exception&) {
  }
  return 0;
}
