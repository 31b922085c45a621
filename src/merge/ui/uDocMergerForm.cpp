#include "merge/ui/uDocMergerForm.h"

#include <QApplication>
#include <QMetaObject>
#include <QScreen>

TfrmDocMerger::TfrmDocMerger(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("frmDocMerger"));
  setWindowTitle(QStringLiteral("Eleborazione in corso..."));
  resize(366, 263);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

bool TfrmDocMerger::Merge() {
  FStarted = false;
  setWindowState(Qt::WindowMinimized);
  exec();
  return RTFMergeResult;
}

void TfrmDocMerger::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (FStarted) return;
  FStarted = true;
  // The run starts once the modal loop runs, so that the form is on the
  // screen while it works and closes only after showing has returned.
  QMetaObject::invokeMethod(this, "DoMerge", Qt::QueuedConnection);
}

void TfrmDocMerger::DoMerge() {
  Merger.Merge();  // a failure shows its warning before the form closes
  accept();
}

TfrmDocMerger* CreateDocMergerInstance(QWidget* parent) {
  return new TfrmDocMerger(parent ? parent : QApplication::activeWindow());
}

bool RunMergeWithForm(TDocMerger& AMerger) {
  TfrmDocMerger form(QApplication::activeWindow());
  form.setWindowState(Qt::WindowMinimized);
  form.show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const bool ok = AMerger.Merge();
  form.close();
  return ok;
}
