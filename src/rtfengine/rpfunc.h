/*
 * Declares user-defined template functions and their containers. TRpUDF holds a name, argument
 * bounds, a result-type code and the OnCalculate handler. TRpUDFCollection owns the functions and
 * points back to its TRpUDFList, and SetName goes through that pointer to refuse a duplicate name.
 * The list builds its collection with itself as owner and carries a version number.
 */
#pragma once
// User-defined template functions.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "rtfengine/rpconst.h"

class TRpBaseReport;
class TRpUDFList;

using TRpUDFArgs = std::vector<TRpObject*>;
// Sender, Args, ArgCount, UDFResult.
using TRpUDFOnCalculate = std::function<void(TRpBaseReport*, TRpUDFArgs&, int, TRpObject*)>;

class TRpUDFCollection;

class TRpUDF {
 public:
  // With no collection, or a collection without an owner, names are not checked for duplicates.
  explicit TRpUDF(TRpUDFCollection* collection = nullptr) : FCollection(collection) {}

  QString Name() const { return FName; }
  void SetName(const QString& value);
  int ArgMinCount() const { return FArgMinCount; }
  void SetArgMinCount(int value);
  int ArgMaxCount() const { return FArgMaxCount; }
  void SetArgMaxCount(int value);
  int ResultType() const { return FResultType; }
  void SetResultType(int value) { FResultType = uint8_t(value); }
  TRpUDFOnCalculate OnCalculate;

  void Assign(const TRpUDF& other);
  QString GetDisplayName() const;
  static bool CheckName(const QString& name);

 private:
  friend class TRpUDFCollection;
  // A back pointer that the function does not own.
  TRpUDFCollection* FCollection;
  QString FName;
  uint16_t FArgMinCount = 0;
  uint16_t FArgMaxCount = 0;
  uint8_t FResultType = udfrTRpReportVariable;
};

class TRpUDFCollection {
 public:
  explicit TRpUDFCollection(TRpUDFList* owner) : FOwner(owner) {}
  TRpUDF* Add();
  int Count() const { return int(FItems.size()); }
  // at() throws std::out_of_range for an index outside 0..Count()-1.
  TRpUDF* Items(int i) const { return FItems.at(size_t(i)).get(); }
  void Clear() { FItems.clear(); }
  void Assign(const TRpUDFCollection& other);
  TRpUDFList* Owner() const { return FOwner; }

 private:
  TRpUDFList* FOwner;
  // Each function lives in its own heap object, so a pointer returned by Add stays valid while the
  // vector grows, until Clear or Assign destroys it.
  std::vector<std::unique_ptr<TRpUDF>> FItems;
};

// A QObject so that an engine holding it learns when it is destroyed.
class TRpUDFList : public QObject {
  Q_OBJECT
 public:
  // The collection's owner is this list, which SetName later queries.
  explicit TRpUDFList(QObject* parent = nullptr) : QObject(parent), FFunctions(this) {}
  TRpUDFCollection& Functions() { return FFunctions; }
  const TRpUDFCollection& Functions() const { return FFunctions; }
  // Replaces the current functions with copies of those in value.
  void SetFunctions(const TRpUDFCollection& value) { FFunctions.Assign(value); }
  int Count() const { return FFunctions.Count(); }
  int Version() const { return FVersion; }
  void SetVersionForTest(int v) { FVersion = v; }
  int FindFunction(const QString& name) const;

 private:
  TRpUDFCollection FFunctions;
  int FVersion = RpEngineVersion;
};
