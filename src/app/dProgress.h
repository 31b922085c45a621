#pragma once
// The progress window shown while a gateway request runs. While it is
// shown every other window of the program ignores input, so that no second
// operation can start while the request lets events run.
#include <QDialog>
#include <QList>
#include <QPointer>

class QLabel;
class QProgressBar;

class TdlgProgress : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgProgress(QWidget* parent = nullptr);

  QLabel* lbInfo = nullptr;
  QProgressBar* progress = nullptr;
  // The windows it disabled, enabled again when it goes.
  QList<QPointer<QWidget>> FWindowList;
};

// Shows the window (created when there is none) with the caption text and
// disables the program's other windows. WinHandle is the window that asked
// (the main window); it is disabled too.
void StartProgress(QWidget* WinHandle, const QString& aCaption);
// Shows position Pos of Tot.
void StepBy(int Pos, int Tot);
// Enables the windows again and frees the window; nothing without one.
void StopProgress();

extern TdlgProgress* dlgProgress;
