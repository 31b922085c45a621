/*
 * Loads, checks and stores the thirteen items of the public body, each held in a QString member
 * and kept as one dataset row found by its PARAM key, with the text in VAL_STR. kParamOrder fixes
 * the order of reading and writing, and member maps a key to its member through a table of member
 * pointers. Until BindCtrls has given a dataset, LoadParams, SaveParams and IsConfVar return
 * false, and Edit does nothing without an editor. Edit chains LoadParams, the editor callback and
 * SaveParams, and SaveParams checks every item against the column length before it writes any row.
 */
#include "store/ConfManager.h"

#include "store/TextFit.h"

#include <exception>

#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "platform/db/DataSet.h"
#include "store/Datamodule.h"

namespace {

// The order in which the items are read and written.
const char* const kParamOrder[] = {"E_BELFIORE", "E_CAP",           "E_CITTA", "E_NCIVICO", "E_CODFIS",
                                   "E_DENOMINAZIONE", "E_EMAIL", "E_PEC",   "E_FAX",     "E_TEL",
                                   "E_INDIRIZZO",     "E_PROV",  "E_WEB"};

const QString kParam = QStringLiteral("PARAM");
const QString kValStr = QStringLiteral("VAL_STR");

}  // namespace

TConfManager::TConfManager(QObject* AOwner) : QObject(AOwner) {
  setObjectName(QStringLiteral("Conf"));
}

TConfManager::~TConfManager() = default;

void TConfManager::BindCtrls(TdmTransaction* ATransaction, db::DataSet* AConfDataSet, TConfEditor AFormData) {
  FTransaction = ATransaction;
  FConfDataSet = AConfDataSet;
  FFormData = std::move(AFormData);
}

// A linear, case-sensitive search over the thirteen entries; the pointer-to-member yields this
// object's own field, so the result stays valid as long as the manager does.
QString* TConfManager::member(const QString& param) {
  static const struct {
    const char* param;
    QString TConfManager::*field;
  } kMembers[] = {
      {"E_DENOMINAZIONE", &TConfManager::FDenominazione}, {"E_CITTA", &TConfManager::FCitta},
      {"E_PROV", &TConfManager::FProv},                   {"E_CAP", &TConfManager::FCap},
      {"E_INDIRIZZO", &TConfManager::FIndirizzo},         {"E_NCIVICO", &TConfManager::FCivico},
      {"E_EMAIL", &TConfManager::FEmailUfficiale},        {"E_PEC", &TConfManager::FEmailPEC},
      {"E_WEB", &TConfManager::FWeb},                     {"E_TEL", &TConfManager::FTel},
      {"E_FAX", &TConfManager::FFax},                     {"E_BELFIORE", &TConfManager::FBelfiore},
      {"E_CODFIS", &TConfManager::FCodFis},
  };
  for (const auto& m : kMembers)
    if (param == QLatin1String(m.param)) return &(this->*(m.field));
  return nullptr;
}

void TConfManager::clearMembers() {
  // The result is dereferenced unchecked: every key in kParamOrder must also have an entry in
  // kMembers.
  for (const char* p : kParamOrder) member(QString::fromLatin1(p))->clear();
}

bool TConfManager::LoadParams() {
  WaitCursor cursor(Qt::BusyCursor);
  // The items are cleared before the dataset check, so even without a dataset every item ends up
  // empty.
  clearMembers();
  if (!FConfDataSet) return false;
  bool all = true;
  try {
    // Closing and opening again re-reads the rows, so values committed since the last open are
    // seen.
    FConfDataSet->close();
    FConfDataSet->open();
    for (const char* p : kParamOrder) {
      const QString param = QString::fromLatin1(p);
      // A missing row leaves its item empty and makes the result false, but the other items are
      // still read.
      if (FConfDataSet->locate(kParam, db::FbValue::text(param)))
        *member(param) = FConfDataSet->field(kValStr)->asString();
      else
        all = false;
    }
  } catch (const std::exception&) {
    // The database is not there (closed, or the table is missing): the
    // items stay empty.
    return false;
  }
  return all;
}

int TConfManager::ValueMaxLength() const {
  // The real column size wins when the dataset is open and the field reports one above 0;
  // otherwise the fixed 1024 is used.
  if (FConfDataSet && FConfDataSet->isActive())
    if (const db::Field* f = FConfDataSet->field(kValStr); f && f->size() > 0) return f->size();
  return kValueMaxLength;
}

QString TConfManager::CheckValues(int maxChars) const {
  // The items with the names of their boxes, as the dialog shows them.
  const std::pair<const char*, const QString*> items[] = {
      {"DENOMINAZIONE", &FDenominazione}, {"CITT\u00C0", &FCitta},   {"PROV.", &FProv},
      {"CAP", &FCap},                     {"INDIRIZZO", &FIndirizzo}, {"N. CIVCO", &FCivico},
      {"E-MAIL", &FEmailUfficiale},       {"PEC", &FEmailPEC},        {"SITO WEB", &FWeb},
      {"TEL.", &FTel},                    {"FAX", &FFax},             {"CODICE", &FBelfiore},
      {"CODICE FISCALE", &FCodFis}};
  QString problems;
  // The entries follow the dialog's order, not kParamOrder. With two failing items the result
  // reads "PEC: reason;\rFAX: reason;", with a carriage return between entries and none after the
  // last.
  for (const auto& [name, value] : items) {
    const QString problem = TextFitProblem(*value, maxChars);
    if (problem.isEmpty()) continue;
    if (!problems.isEmpty()) problems += u'\r';
    problems += QString::fromUtf8(name) + QStringLiteral(": ") + problem + u';';
  }
  return problems;
}

bool TConfManager::SaveParams() {
  WaitCursor cursor(Qt::BusyCursor);
  if (!FConfDataSet || !FTransaction) return false;
  // Nothing is cut or changed on the way: an item that cannot be stored
  // whole stops the save before anything is written.
  if (const QString problems = CheckValues(ValueMaxLength()); !problems.isEmpty()) {
    StoreMessages::ShowWarning(QStringLiteral("I dati dell'Ente non sono stati salvati:\r\r") + problems,
                               QStringLiteral("Attenzione"));
    return false;
  }
  QString message = QStringLiteral("Errore durante il salvataggio dei dati dell'Ente.");
  try {
    // Pending work is committed first, so that the rollback in the handler undoes only the rows of
    // this save.
    FTransaction->CommitRetaining();
    FConfDataSet->close();
    FConfDataSet->open();
    for (const char* p : kParamOrder) {
      const QString param = QString::fromLatin1(p);
      // A key without a row is skipped: rows are updated, never created.
      if (!FConfDataSet->locate(kParam, db::FbValue::text(param))) continue;
      FConfDataSet->edit();
      FConfDataSet->field(kValStr)->setAsString(*member(param));
      FConfDataSet->post();
    }
    FTransaction->CommitRetaining();
    return true;
  } catch (const std::exception& e) {
    message = DatabaseFailureText(message, e, FTransaction->DefaultDatabase().path());
    // Undo every row written so far, so that the table is never left half
    // saved, and read the rows again so that look-ups see what is stored.
    try {
      // Each step of the cleanup has its own try, so a failing cancel or rollback does not stop
      // the steps after it.
      if (FConfDataSet->isEditing()) FConfDataSet->cancel();
    } catch (...) {
    }
    try {
      FTransaction->RollbackRetaining();
    } catch (...) {
    }
    try {
      FConfDataSet->close();
      FConfDataSet->open();
    } catch (...) {
    }
  }
  // Reached only through the handler; a successful save has already returned true.
  StoreMessages::ShowWarning(message, QStringLiteral("Attenzione"));
  return false;
}

void TConfManager::Edit() {
  if (!FFormData) return;
  // The result of LoadParams is ignored: the editor opens even when some rows are missing, with
  // those items empty.
  LoadParams();
  if (FFormData(*this)) SaveParams();
}

// Unlike LoadParams, the dataset is opened only when it is closed, never re-read. A row whose
// VAL_INT is 0 gives VAL_FLT instead: with VAL_INT 0 and VAL_FLT 2.5 the value is 2.5, so a stored
// integer 0 comes back as a float.
bool TConfManager::IsConfVar(const QString& AVarName, Variant& AValue) {
  AValue = Variant::null();
  if (!FConfDataSet) return false;
  try {
    if (!FConfDataSet->isActive()) FConfDataSet->open();
    if (!FConfDataSet->locate(kParam, db::FbValue::text(AVarName))) return false;
    if (FConfDataSet->field(QStringLiteral("VAL_TYPE"))->asString() == QLatin1String("TXT")) {
      AValue = Variant(FConfDataSet->field(kValStr)->asString());
    } else {
      const int i = FConfDataSet->field(QStringLiteral("VAL_INT"))->asInteger();
      AValue = Variant(i);
      if (i == 0) AValue = Variant(FConfDataSet->field(QStringLiteral("VAL_FLT"))->asFloat());
    }
    return true;
  } catch (const std::exception&) {
    AValue = Variant::null();
    return false;
  }
}
