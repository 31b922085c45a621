#include "store/ui/dConf.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/DelphiFormat.h"
#include "platform/MessageBox.h"
#include "store/ConfManager.h"

TdlgConf* dlgConf = nullptr;

TdlgConf::TdlgConf(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgConf"));
  // The same text as the main window's button and menu entry that open it.
  setWindowTitle(QStringLiteral("Impostazione dati ente"));
  setModal(true);

  auto* form = new QFormLayout;
  form->setObjectName(QStringLiteral("formLayout"));
  int n = 0;
  auto row = [&](QLineEdit*& box, const char* name, const QString& caption) {
    box = new QLineEdit(this);
    box->setObjectName(QString::fromLatin1(name));
    auto* label = new QLabel(caption, this);
    label->setObjectName(QStringLiteral("Label") + IntToStr(++n));
    label->setBuddy(box);
    form->addRow(label, box);
  };
  row(e_denominazione, "e_denominazione", QStringLiteral("Denominazione"));
  row(e_citta, "e_citta", QStringLiteral("Città"));
  row(e_prov, "e_prov", QStringLiteral("Prov."));
  row(e_cap, "e_cap", QStringLiteral("Cap"));
  row(e_indirizzo, "e_indirizzo", QStringLiteral("Indirizzo"));
  row(e_ncivico, "e_ncivico", QStringLiteral("n. civico"));
  row(e_email, "e_email", QStringLiteral("e-mail"));
  row(e_pec, "e_pec", QStringLiteral("PEC"));
  row(e_web, "e_web", QStringLiteral("Sito Web"));
  row(e_tel, "e_tel", QStringLiteral("Tel."));
  row(e_fax, "e_fax", QStringLiteral("Fax"));
  row(e_codice, "e_codice", QStringLiteral("Codice"));
  row(e_codfis, "e_codfis", QStringLiteral("Codice Fiscale"));

  bAnnulla = new QPushButton(QStringLiteral("Annulla"), this);
  bAnnulla->setObjectName(QStringLiteral("bAnnulla"));
  // Enter on "Annulla" while it has the focus cancels, as its focus mark
  // says; from anywhere else Enter stays with "Salva".
  bAnnulla->setAutoDefault(true);
  bSalva = new QPushButton(QStringLiteral("Salva"), this);
  bSalva->setObjectName(QStringLiteral("bSalva"));
  bSalva->setAutoDefault(false);
  // Enter in any box saves, with the same checks as "Salva".
  bSalva->setDefault(true);
  connect(bAnnulla, &QPushButton::clicked, this, &QDialog::reject);
  connect(bSalva, &QPushButton::clicked, this, &TdlgConf::SalvaClick);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(bAnnulla);
  buttons->addWidget(bSalva);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(form);
  outer->addLayout(buttons);
  resize(520, sizeHint().height());
}

bool TdlgConf::CheckData() {
  QString problems;
  if (e_denominazione->text().isEmpty()) problems += QStringLiteral("DENOMINAZIONE campo obbligatorio;");
  // What cannot be stored whole is said here, while the user can still
  // change it, instead of being cut when saved.
  TConfManager entered;
  FromForm(entered);
  const QString fit = entered.CheckValues(m_manager ? m_manager->ValueMaxLength() : TConfManager::kValueMaxLength);
  if (!fit.isEmpty()) {
    if (!problems.isEmpty()) problems += u'\r';
    problems += fit;
  }
  if (problems.isEmpty()) return true;
  StoreMessages::ShowWarning(QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r") +
                                 QStringLiteral("\r") + problems,
                             QStringLiteral("Attenzione"));
  return false;
}

void TdlgConf::SalvaClick() {
  if (CheckData()) accept();
}

void TdlgConf::ToForm(const TConfManager& m) {
  e_denominazione->setText(m.FDenominazione);
  e_citta->setText(m.FCitta);
  e_prov->setText(m.FProv);
  e_cap->setText(m.FCap);
  e_indirizzo->setText(m.FIndirizzo);
  e_ncivico->setText(m.FCivico);
  e_email->setText(m.FEmailUfficiale);
  e_pec->setText(m.FEmailPEC);
  e_web->setText(m.FWeb);
  e_tel->setText(m.FTel);
  e_fax->setText(m.FFax);
  e_codice->setText(m.FBelfiore);
  e_codfis->setText(m.FCodFis);
}

void TdlgConf::FromForm(TConfManager& m) const {
  m.FDenominazione = e_denominazione->text();
  m.FCitta = e_citta->text();
  m.FProv = e_prov->text();
  m.FCap = e_cap->text();
  m.FIndirizzo = e_indirizzo->text();
  m.FCivico = e_ncivico->text();
  m.FEmailUfficiale = e_email->text();
  m.FEmailPEC = e_pec->text();
  m.FWeb = e_web->text();
  m.FTel = e_tel->text();
  m.FFax = e_fax->text();
  m.FBelfiore = e_codice->text();
  m.FCodFis = e_codfis->text();
}

bool TdlgConf::Edit(TConfManager& AManager) {
  ToForm(AManager);
  // The dialog is kept between openings: each one starts in the first
  // box, not where the last one was left.
  e_denominazione->setFocus(Qt::OtherFocusReason);
  m_manager = &AManager;
  const int result = exec();
  m_manager = nullptr;
  if (result != QDialog::Accepted) return false;
  FromForm(AManager);
  return true;
}
