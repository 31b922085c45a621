/*
 * Keeps one shared progress window in the global dlgProgress. StartProgress creates it on first
 * use, disables the visible and enabled top-level windows and records them, and StepBy moves the
 * bar. StopProgress enables the recorded windows again and deletes the window. Each call runs
 * pending events so that the window repaints while the caller goes on working.
 */
#include "app/dProgress.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

TdlgProgress* dlgProgress = nullptr;

TdlgProgress::TdlgProgress(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("dlgProgress"));
  setWindowTitle(QStringLiteral("Attendere prego..."));
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setWindowModality(Qt::ApplicationModal);
  setFixedSize(269, 99);
  lbInfo = new QLabel(QStringLiteral("Caricamento..."), this);
  lbInfo->setObjectName(QStringLiteral("lbInfo"));
  lbInfo->setWordWrap(true);
  progress = new QProgressBar(this);
  progress->setObjectName(QStringLiteral("progress"));
  progress->setTextVisible(true);
  auto* l = new QVBoxLayout(this);
  l->addWidget(lbInfo);
  l->addWidget(progress);
}

void StartProgress(QWidget* WinHandle, const QString& aCaption) {
  (void)WinHandle;  // the asking window is disabled with the others
  // A second StartProgress before StopProgress reuses the window and adds any newly enabled
  // windows to the same list.
  if (!dlgProgress) dlgProgress = new TdlgProgress(nullptr);
  dlgProgress->lbInfo->setText(aCaption);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Windows that are already disabled are skipped, so StopProgress never enables a window that
    // something else had disabled.
    if (w == dlgProgress || !w->isVisible() || !w->isEnabled()) continue;
    w->setEnabled(false);
    dlgProgress->FWindowList.append(w);
  }
  dlgProgress->progress->setEnabled(false);
  dlgProgress->progress->setRange(0, 100);
  dlgProgress->progress->setValue(0);
  dlgProgress->progress->setEnabled(true);
  QCoreApplication::processEvents();
  dlgProgress->show();
  QCoreApplication::processEvents();
}

void StepBy(int Pos, int Tot) {
  if (!dlgProgress) return;
  QProgressBar* bar = dlgProgress->progress;
  bar->setMinimum(0);
  bar->setMaximum(std::max(Tot, 0));
  // A negative Tot counts as 0 and Pos is clamped to the range: Pos 12 with Tot 10 shows 10 of 10,
  // and Tot 0 gives an empty range, which QProgressBar shows as busy.
  bar->setValue(std::clamp(Pos, 0, std::max(Tot, 0)));
  QCoreApplication::processEvents();
}

void StopProgress() {
  if (!dlgProgress) return;
  TdlgProgress* p = dlgProgress;
  // The global is cleared first, so a StepBy or StopProgress that runs while the window closes
  // finds none and does nothing.
  dlgProgress = nullptr;
  p->progress->setEnabled(false);
  p->progress->setValue(0);
  // QPointer is null for a window destroyed since StartProgress, and such a window is skipped.
  for (const QPointer<QWidget>& w : p->FWindowList)
    if (w) w->setEnabled(true);
  p->FWindowList.clear();
  p->close();
  delete p;
}
