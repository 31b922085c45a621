#pragma once
// A dataset of rows held in memory, for the tests and the benchmark of the
// engine that walk a dataset: each row has a name (field NOME, a text) and
// an amount (field PREZZO, a number), and a cursor moves over the rows.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "platform/DelphiFormat.h"
#include "rtfengine/rpdataset.h"

struct MemRow {
  QString nome;
  long double prezzo;
};

// Three rows that the loop tests walk.
inline std::vector<MemRow> ThreeRows() {
  return {{QStringLiteral("uno"), 1}, {QStringLiteral("due"), 2}, {QStringLiteral("tre"), 3}};
}

class MemDataSet : public IRpDataSet {
 public:
  class Cell : public IRpField {
   public:
    Cell(MemDataSet* ds, int col) : ds_(ds), col_(col) {}
    QString FieldName() const override { return col_ == 0 ? QStringLiteral("NOME") : QStringLiteral("PREZZO"); }
    TRpFieldType DataType() const override { return col_ == 0 ? TRpFieldType::ftString : TRpFieldType::ftFloat; }
    IRpDataSet* DataSet() const override { return ds_; }
    // At the end of the dataset a field reads empty.
    QString AsString() const override {
      const MemRow* r = ds_->Current();
      if (!r) return QString();
      return col_ == 0 ? r->nome : FloatToStr(r->prezzo);
    }
    long long AsInteger() const override { return (long long)AsFloat(); }
    long double AsFloat() const override {
      const MemRow* r = ds_->Current();
      return r ? r->prezzo : 0;
    }
    bool AsBoolean() const override { return false; }
    double AsDateTime() const override { return 0; }
    QByteArray AsBytes() const override { return QByteArray(); }

   private:
    MemDataSet* ds_;
    int col_;
  };

  explicit MemDataSet(std::vector<MemRow> rows, QString name = QStringLiteral("Righe"))
      : rows_(std::move(rows)), name_(std::move(name)) {
    fields_.push_back(std::make_unique<Cell>(this, 0));
    fields_.push_back(std::make_unique<Cell>(this, 1));
  }
  QString Name() const override { return name_; }
  bool Eof() const override { return pos >= int(rows_.size()); }
  bool Bof() const override { return pos == 0; }
  void First() override { pos = 0; }
  void Last() override { pos = rows_.empty() ? 0 : int(rows_.size()) - 1; }
  void Next() override {
    if (pos < int(rows_.size())) ++pos;
  }
  void Prior() override {
    if (pos > 0) --pos;
  }
  int FieldCount() const override { return 2; }
  IRpField* Field(int i) const override { return fields_[size_t(i)].get(); }
  bool GotoBookmark(const QByteArray&) override { return false; }
  const MemRow* Current() const { return Eof() ? nullptr : &rows_[size_t(pos)]; }

  int pos = 0;

 private:
  std::vector<MemRow> rows_;
  QString name_;
  std::vector<std::unique_ptr<Cell>> fields_;
};
