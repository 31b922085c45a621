#pragma once
// The visible parts of the text control: a read-only view of the document,
// a ruler and a status bar. They show what the TTextControl holds and keep
// no state of their own.
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

class QLabel;
#include "textcontrol/TextControl.h"

// The document as a reader sees it, at the control's zoom. Every key goes to
// the control's OnKeyDown first; a key set to 0 is discarded.
class TTextControlView : public QTextEdit {
  Q_OBJECT

 public:
  explicit TTextControlView(TTextControl* control, QWidget* parent = nullptr);
  TTextControl* Control() const { return FControl; }
  // Rebuilds the display from the document.
  void Refresh();
  // Rebuilds it once the current operation has returned to the event loop,
  // so a run of edits costs one rebuild.
  void ScheduleRefresh();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyPage();
  QPointer<TTextControl> FControl;
  bool FRefreshPending = false;
};

// Page width and margins in centimetres, at the control's zoom.
class TTextRuler : public QWidget {
  Q_OBJECT

 public:
  explicit TTextRuler(QWidget* parent = nullptr);
  void Attach(TTextControl* control);
  QSize sizeHint() const override { return QSize(400, 25); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<TTextControl> FControl;
};

// Caret line and column, and the zoom.
class TTextStatusBar : public QWidget {
  Q_OBJECT

 public:
  explicit TTextStatusBar(QWidget* parent = nullptr);
  void Attach(TTextControl* control);
  QString Caption() const;
  QSize sizeHint() const override { return QSize(400, 22); }

 private:
  void Update();
  QPointer<TTextControl> FControl;
  QLabel* FLabel = nullptr;
};

// Makes every text control show its own error box (through the message-box
// service) when an operation fails and OnError does not cancel it.
void InstallTextControlErrorBox();
