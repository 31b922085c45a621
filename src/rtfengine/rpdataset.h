#pragma once
// The small dataset interface a caller hands to a run of the engine. The
// merge form runs without datasets; other callers implement these classes.
#include <QByteArray>
#include <QString>

#include "rtfengine/rpconst.h"

enum class TRpFieldType {
  ftUnknown, ftString, ftMemo, ftFixedChar, ftWideString, ftWideMemo,
  ftSmallint, ftInteger, ftWord, ftFloat, ftCurrency, ftBCD, ftAutoInc, ftLargeint,
  ftBoolean, ftDate, ftTime, ftDateTime, ftBlob, ftGraphic
};

class IRpDataSet;

// A field of a dataset; it can stand as a function argument.
class IRpField : public TRpObject {
 public:
  IRpField* AsRpField() override { return this; }
  virtual QString FieldName() const = 0;
  virtual TRpFieldType DataType() const = 0;
  virtual IRpDataSet* DataSet() const = 0;
  virtual QString AsString() const = 0;      // the field's text
  virtual long long AsInteger() const = 0;
  virtual long double AsFloat() const = 0;   // also the currency value
  virtual bool AsBoolean() const = 0;
  virtual double AsDateTime() const = 0;
  virtual QByteArray AsBytes() const = 0;    // blob content
};

class IRpDataSet {
 public:
  virtual ~IRpDataSet() = default;
  virtual QString Name() const = 0;  // the component name, an alias in templates
  virtual bool Eof() const = 0;
  virtual bool Bof() const = 0;
  virtual void First() = 0;
  virtual void Last() = 0;
  virtual void Next() = 0;
  virtual void Prior() = 0;
  virtual int FieldCount() const = 0;
  virtual IRpField* Field(int index) const = 0;
  virtual bool GotoBookmark(const QByteArray& bookmark) = 0;
  virtual bool ControlsDisabled() const { return false; }
  virtual void DisableControls() {}
  virtual void EnableControls() {}
};

// Kind of a dataset field's value.
TRpDataType FieldType2VarType(TRpFieldType ft);
