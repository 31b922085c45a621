#include "merge/ui/uDocMergerForm.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include "merge/ui/uDocFormOwner.h"

TfrmDocMerger::TfrmDocMerger(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("frmDocMerger"));
  setWindowTitle(QStringLiteral("Elaborazione in corso..."));
  resize(366, 263);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

bool TfrmDocMerger::Merge() {
  FStarted = false;
  // Shown normal, never minimised: under a window manager a minimised
  // dialog takes the windows it belongs to off the screen with it.
  setWindowState(windowState() & ~Qt::WindowMinimized);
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
  return new TfrmDocMerger(parent ? parent : DocFormOwner());
}

bool RunMergeWithForm(TDocMerger& AMerger) {
  // Over the user's window and modal, so nothing else takes input while
  // the merger works; the run itself lets no user input through.
  TfrmDocMerger form(DocFormOwner());
  form.setWindowModality(Qt::ApplicationModal);
  form.show();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  const bool ok = AMerger.Merge();
  form.close();
  return ok;
}
