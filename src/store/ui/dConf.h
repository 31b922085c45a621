#pragma once
// The dialog in which the user edits the public body's data: thirteen
// labelled boxes, "Annulla" and "Salva". "Salva" closes it with OK only
// when the name of the body is filled in and every item can be stored whole.
#include <QDialog>
#include <QString>

class QLineEdit;
class QLabel;
class QPushButton;
class TConfManager;

class TdlgConf : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgConf(QWidget* parent = nullptr);

  // True when the data can be saved; otherwise shows the list of problems.
  bool CheckData();

  // Copies the manager's items into the boxes, or back.
  void ToForm(const TConfManager& AManager);
  void FromForm(TConfManager& AManager) const;
  // Shows the manager's items modally; with "Salva" the edited values go
  // back into the manager and the result is true.
  bool Edit(TConfManager& AManager);

  QLineEdit* e_denominazione = nullptr;
  QLineEdit* e_citta = nullptr;
  QLineEdit* e_prov = nullptr;
  QLineEdit* e_cap = nullptr;
  QLineEdit* e_indirizzo = nullptr;
  QLineEdit* e_ncivico = nullptr;
  QLineEdit* e_email = nullptr;
  QLineEdit* e_pec = nullptr;
  QLineEdit* e_web = nullptr;
  QLineEdit* e_tel = nullptr;
  QLineEdit* e_fax = nullptr;
  QLineEdit* e_codice = nullptr;
  QLineEdit* e_codfis = nullptr;
  QPushButton* bAnnulla = nullptr;
  QPushButton* bSalva = nullptr;

 private slots:
  void SalvaClick();

 private:
  TConfManager* m_manager = nullptr;  // the one being edited
};

// Created hidden at start-up by the program.
extern TdlgConf* dlgConf;
