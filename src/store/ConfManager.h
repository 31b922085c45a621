#pragma once
// The public body's own data (the "Ente": name, address, tax code, e-mail
// and the like), kept one row per item in table CONF. The manager loads the
// items, lets the user edit them in the dialog dlgConf, stores them, and
// answers look-ups by name for documents and guided forms.
//
// The program keeps one manager in dm.Conf; BindCtrls gives it the data
// module's transaction, the CONF dataset and the editor (the dialog, which
// reads and writes the items through the manager) after every login.
#include <QObject>
#include <QString>
#include <functional>

#include "platform/Variant.h"

namespace db {
class DataSet;
}
class TdmTransaction;

class TConfManager : public QObject {
  Q_OBJECT
 public:
  explicit TConfManager(QObject* AOwner = nullptr);
  ~TConfManager() override;

  // Shows the items to the user for editing: true when the user confirmed
  // and the items now hold the edited values.
  using TConfEditor = std::function<bool(TConfManager& AManager)>;

  // Stores the three links (none is owned).
  void BindCtrls(TdmTransaction* ATransaction, db::DataSet* AConfDataSet, TConfEditor AFormData);

  // Reads the thirteen items from CONF (a missing row leaves its item
  // empty); True when every row was found.
  bool LoadParams();
  // Writes the thirteen items into their existing rows (missing rows are
  // not created) and commits. Items that cannot be stored whole are refused
  // with a warning before anything is written. On failure the work is
  // rolled back, a warning says so, and the result is False.
  bool SaveParams();
  // Loads the items, lets the editor change them and stores them when the
  // user confirms.
  void Edit();

  // The value of any CONF row by its exact name: a text for a "TXT" row,
  // otherwise VAL_INT, or VAL_FLT when VAL_INT is 0. False (and Null) when
  // there is no such row.
  bool IsConfVar(const QString& AVarName, Variant& AValue);

  // The items, by their CONF key.
  QString FDenominazione;   // E_DENOMINAZIONE
  QString FCitta;           // E_CITTA
  QString FProv;            // E_PROV
  QString FCap;             // E_CAP
  QString FIndirizzo;       // E_INDIRIZZO
  QString FCivico;          // E_NCIVICO
  QString FEmailUfficiale;  // E_EMAIL
  QString FEmailPEC;        // E_PEC
  QString FWeb;             // E_WEB
  QString FTel;             // E_TEL
  QString FFax;             // E_FAX
  QString FBelfiore;        // E_BELFIORE
  QString FCodFis;          // E_CODFIS

  // The longest text an item may have: the length of CONF.VAL_STR.
  static constexpr int kValueMaxLength = 1024;
  int ValueMaxLength() const;
  // The items that cannot be stored whole (too long, or with characters
  // the database cannot hold), one "NAME: reason;" per line in the order of
  // the dialog; empty when every item fits.
  QString CheckValues(int maxChars) const;

  TdmTransaction* Transaction() const { return FTransaction; }
  db::DataSet* ConfDataSet() const { return FConfDataSet; }
  bool HasFormData() const { return static_cast<bool>(FFormData); }

 private:
  // The member that holds the item of a CONF key, nullptr for other keys.
  QString* member(const QString& param);
  void clearMembers();

  TdmTransaction* FTransaction = nullptr;
  db::DataSet* FConfDataSet = nullptr;
  TConfEditor FFormData;
};
