/*
 * Implements naming, argument bounds and copying for user-defined functions, and their lookup by
 * name. A new name is trimmed, then refused if the owning list already finds it (ignoring case) or
 * if it is not an identifier. The two argument bounds stay ordered: setting one past the other
 * drags the other along.
 */
#include "rtfengine/rpfunc.h"

void TRpUDF::SetName(const QString& value) {
  if (value == FName) return;
  const QString name = value.trimmed();
  if (FCollection && FCollection->Owner() && FCollection->Owner()->FindFunction(name) >= 0)
    throw EIllegalFunctionUse(QStringLiteral("User defined function with name ") + name +
                              QStringLiteral(" already exists"));
  // An empty name is accepted without the identifier check.
  if (!name.isEmpty() && !CheckName(name))
    throw EIllegalFunctionUse(QStringLiteral("Illegal function name ") + name);
  FName = name;
}

void TRpUDF::SetArgMinCount(int value) {
  // The value is kept in 16 bits, so -1 is stored as 65535. Setting min 5 while max is 2 raises
  // max to 5.
  FArgMinCount = uint16_t(value);
  if (FArgMinCount > FArgMaxCount) FArgMaxCount = FArgMinCount;
}

void TRpUDF::SetArgMaxCount(int value) {
  FArgMaxCount = uint16_t(value);
  if (FArgMaxCount < FArgMinCount) FArgMinCount = FArgMaxCount;
}

// FCollection is not copied, so the copy stays in its own collection.
void TRpUDF::Assign(const TRpUDF& other) {
  OnCalculate = other.OnCalculate;
  FName = other.FName;
  FArgMinCount = other.FArgMinCount;
  FArgMaxCount = other.FArgMaxCount;
  FResultType = other.FResultType;
}

QString TRpUDF::GetDisplayName() const {
  return FName.isEmpty() ? QStringLiteral("TRpUDF") : FName;
}

// "x1" and "_a" pass and "1x" fails. An empty name passes.
bool TRpUDF::CheckName(const QString& name) {
  for (int i = 0; i < name.size(); ++i) {
    const QChar c = name.at(i);
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    if (!(letter || (digit && i > 0))) return false;
  }
  return true;
}

TRpUDF* TRpUDFCollection::Add() {
  // The function gets this collection as its back pointer, which lets SetName reach the owning
  // list.
  FItems.push_back(std::make_unique<TRpUDF>(this));
  return FItems.back().get();
}

void TRpUDFCollection::Assign(const TRpUDFCollection& other) {
  // Self-assignment must stop here, because clearing would destroy the source items.
  if (&other == this) return;
  FItems.clear();
  for (const auto& f : other.FItems) Add()->Assign(*f);
}

int TRpUDFList::FindFunction(const QString& name) const {
  const QString n = name.trimmed();
  for (int i = 0; i < FFunctions.Count(); ++i)
    if (FFunctions.Items(i)->Name().trimmed().compare(n, Qt::CaseInsensitive) == 0) return i;
  return -1;
}
