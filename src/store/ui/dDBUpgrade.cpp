/*
 * Runs the database upgrade and shows its log in a read-only, fixed-pitch text box, one appended
 * line per message from the upgrader. Showing the dialog queues FormActivate, which starts the
 * upgrade only on the first showing in a program run. A successful upgrade closes the dialog by
 * itself; otherwise it stays open until "Continua". Either way OnDbUpgradeClose picks the result,
 * which Execute returns as true or false.
 */
#include "store/ui/dDBUpgrade.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/MessageBox.h"
#include "store/Global.h"

TdlgDBUpgrade* dlgDBUpgrade = nullptr;
// Shared by every instance: FormActivate clears it, so later showings never run the upgrade again.
bool TdlgDBUpgrade::StartNow = true;

// ---------------------------------------------------------------- dialog

TdlgDBUpgrade::TdlgDBUpgrade(db::FbDatabase& database, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_upgrader(database) {
  setObjectName(QStringLiteral("dlgDBUpgrade"));
  setWindowTitle(QStringLiteral("Esito aggiornamento Database"));
  setModal(true);
  resize(560, 420);

  auto* layout = new QVBoxLayout(this);
  m_caption = new QLabel(QStringLiteral("Esito aggiornamento Database"), this);
  m_caption->setObjectName(QStringLiteral("lbCaption"));
  m_caption->setStyleSheet(QStringLiteral("font-weight: bold; padding: 4px;"));
  layout->addWidget(m_caption);

  sqlMemo = new QPlainTextEdit(this);
  sqlMemo->setObjectName(QStringLiteral("sqlMemo"));
  sqlMemo->setReadOnly(true);
  sqlMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The banners of the log line up only in a fixed-pitch font.
  sqlMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(sqlMemo, 1);

  btnContinua = new QPushButton(QStringLiteral("Continua"), this);
  btnContinua->setObjectName(QStringLiteral("btnContinua"));
  layout->addWidget(btnContinua);
  connect(btnContinua, &QPushButton::clicked, this, &TdlgDBUpgrade::OnDbUpgradeClose);

  // The upgrader is a member, so this callback never outlives the dialog whose text box it writes
  // to.
  m_upgrader.OnLog = [this](const QString& line) { sqlMemo->appendPlainText(line); };
}

bool TdlgDBUpgrade::Execute() { return exec() == QDialog::Accepted; }

bool TdlgDBUpgrade::doUpgrade() {
  sqlMemo->clear();
  // The cursor is restored after the catch-all, so an exception cannot leave it waiting; it counts
  // as a failed upgrade.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  bool ok = false;
  try {
    ok = m_upgrader.doUpgrade();
  } catch (...) {
    ok = false;
  }
  QApplication::restoreOverrideCursor();
  return ok;
}

void TdlgDBUpgrade::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect r = screen->availableGeometry();
    move(r.center() - rect().center());
  }
  // The upgrade starts once the dialog is on screen.
  QMetaObject::invokeMethod(this, &TdlgDBUpgrade::FormActivate, Qt::QueuedConnection);
}

void TdlgDBUpgrade::FormActivate() {
  if (!StartNow) return;
  StartNow = false;
  // Lets the dialog paint before the upgrade holds the event loop.
  QCoreApplication::processEvents();
  if (doUpgrade()) QMetaObject::invokeMethod(this, &TdlgDBUpgrade::OnDbUpgradeClose, Qt::QueuedConnection);
}

void TdlgDBUpgrade::OnDbUpgradeClose() {
  // Decided by the upgrader's sqlError, not by doUpgrade's result: any nonzero code rejects.
  if (m_upgrader.sqlError != 0)
    done(QDialog::Rejected);
  else
    done(QDialog::Accepted);
}
