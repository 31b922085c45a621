/*
 * Gives tests one row whose field values they set directly. Add creates a Cell owned by the
 * dataset and returns a pointer to it; the test then writes that Cell's public value members, and
 * each As getter returns its member as stored. The cursor is only the public eof flag: it starts
 * false, Next sets it, and only a direct write clears it again.
 */
#pragma once
// A dataset of one row held in memory, for tests that hand dataset fields
// to the engine.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "rtfengine/rpdataset.h"

class OneRowDataSet : public IRpDataSet {
 public:
  class Cell : public IRpField {
   public:
    Cell(OneRowDataSet* ds, QString name, TRpFieldType t) : ds_(ds), name_(std::move(name)), type_(t) {}
    QString FieldName() const override { return name_; }
    TRpFieldType DataType() const override { return type_; }
    IRpDataSet* DataSet() const override { return ds_; }
    QString AsString() const override { return text; }
    // The cast truncates toward zero, so a number of 2.9 reads as 2 and -2.9 as -2.
    long long AsInteger() const override { return (long long)number; }
    long double AsFloat() const override { return number; }
    bool AsBoolean() const override { return boolean; }
    double AsDateTime() const override { return date; }
    QByteArray AsBytes() const override { return bytes; }
    QString text;
    long double number = 0;
    bool boolean = false;
    double date = 0;
    QByteArray bytes;

   private:
    OneRowDataSet* ds_;
    QString name_;
    TRpFieldType type_;
  };

  explicit OneRowDataSet(QString name) : name_(std::move(name)) {}
  Cell* Add(const QString& name, TRpFieldType t) {
    fields_.push_back(std::make_unique<Cell>(this, name, t));
    return fields_.back().get();
  }
  QString Name() const override { return name_; }
  bool Eof() const override { return eof; }
  // Bof is always the opposite of eof, so the single row counts as first until Next is called and
  // never both first and past the end.
  bool Bof() const override { return !eof; }
  void First() override {}
  void Last() override {}
  void Next() override { eof = true; }
  void Prior() override {}
  int FieldCount() const override { return int(fields_.size()); }
  IRpField* Field(int i) const override { return fields_[size_t(i)].get(); }
  // Every bookmark succeeds without moving anything, since the single row is always where a
  // bookmark could point.
  bool GotoBookmark(const QByteArray&) override { return true; }
  bool eof = false;

 private:
  QString name_;
  std::vector<std::unique_ptr<Cell>> fields_;
};
