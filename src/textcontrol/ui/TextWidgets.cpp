/*
 * The view, ruler and status bar show what a TTextControl holds, and they redraw when the control
 * emits documentChanged or displayChanged. The view builds a new QTextDocument from the control's
 * tokens at its zoom and wraps lines at the page's text width. A burst of document changes is
 * merged into one queued rebuild. The view and the ruler read the page the same way: a positive
 * LoadSaveAttribute in slot 0 (width), 2 (left margin) or 4 (right margin) overrides the control's
 * own page value.
 */
#include "textcontrol/ui/TextWidgets.h"

#include "platform/MessageBox.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTextDocument>

#include "platform/DelphiFormat.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/TextControl.h"

namespace {
// 1440 twips per inch over 96 pixels per inch.
constexpr double kTwipsPerPixel = 15.0;
}

TTextControlView::TTextControlView(TTextControl* control, QWidget* parent) : QTextEdit(parent), FControl(control) {
  setObjectName(QStringLiteral("TextControlView"));
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  setLineWrapMode(QTextEdit::FixedPixelWidth);
  if (FControl) {
    connect(FControl, &TTextControl::documentChanged, this, &TTextControlView::ScheduleRefresh);
    connect(FControl, &TTextControl::displayChanged, this, &TTextControlView::ApplyPage);
  }
  Refresh();
}

void TTextControlView::ApplyPage() {
  if (!FControl) return;
  const int zoom = FControl->ZoomFactor();
  auto page = [&](int k, int fallback) {
    const int v = FControl->LoadSaveAttribute(k);
    return v > 0 ? v : fallback;
  };
  // Text width is the page width minus both margins. For example, 11906 − 1134 − 1134 = 9638
  // twips, which at zoom 100 is 9638 / 15 ≈ 642 px.
  const int width = page(0, FControl->PageWidth()) - page(2, FControl->PageMarginL()) - page(4, FControl->PageMarginR());
  // The 50 px floor keeps the wrap width positive when the margins exceed the width or the zoom is
  // very small.
  setLineWrapColumnOrWidth(std::max(50, int(width / kTwipsPerPixel * zoom / 100.0)));
  setReadOnly(true);
}

void TTextControlView::Refresh() {
  if (!FControl) return;
  // Built apart and then put in place: a document that the view already
  // lays out would be laid out again at every piece put into it (a whole
  // table at every cell).
  auto* doc = new QTextDocument(this);
  rtf::BuildViewDocument(FControl->Tokens(), *doc, FControl->ZoomFactor());
  // The editor drops its own first document itself, not the ones made here.
  QTextDocument* previous = document();
  if (previous && previous->parent() != this) previous = nullptr;
  setDocument(doc);
  // The old document is deleted only after the new one is installed, so the view never holds a
  // freed document.
  delete previous;
  ApplyPage();
}

void TTextControlView::ScheduleRefresh() {
  // Further requests made before the queued call runs are dropped, so several edits lead to one
  // rebuild.
  if (FRefreshPending) return;
  FRefreshPending = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // The flag is cleared before Refresh, so a change that arrives during the rebuild queues
        // another one.
        FRefreshPending = false;
        Refresh();
      },
      Qt::QueuedConnection);
}

void TTextControlView::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (FControl && FControl->OnKeyDown) FControl->OnKeyDown(key);
  // The key is swallowed if OnKeyDown left it at 0, or if EditMode is 2 and the key types text.
  // Any other key reaches QTextEdit, which in read-only mode only moves the caret and selection.
  if (key == 0 || (FControl && FControl->EditMode() == 2 && !event->text().isEmpty())) {
    event->accept();
    return;
  }
  QTextEdit::keyPressEvent(event);
}

TTextRuler::TTextRuler(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TextRuler"));
  setMinimumHeight(25);
}

void TTextRuler::Attach(TTextControl* control) {
  FControl = control;
  if (FControl) connect(FControl, &TTextControl::displayChanged, this, qOverload<>(&QWidget::update));
  update();
}

void TTextRuler::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().window());
  if (!FControl) return;
  // Pixels per twip; at zoom 100 this is 1/15.
  const double scale = FControl->ZoomFactor() / 100.0 / kTwipsPerPixel;
  const int width = FControl->LoadSaveAttribute(0) > 0 ? FControl->LoadSaveAttribute(0) : FControl->PageWidth();
  const int left = FControl->LoadSaveAttribute(2) > 0 ? FControl->LoadSaveAttribute(2) : FControl->PageMarginL();
  const int right = FControl->LoadSaveAttribute(4) > 0 ? FControl->LoadSaveAttribute(4) : FControl->PageMarginR();
  const int x0 = 4;
  p.fillRect(QRectF(x0, 3, width * scale, height() - 6), palette().base());
  p.fillRect(QRectF(x0, 3, left * scale, height() - 6), palette().mid());
  p.fillRect(QRectF(x0 + (width - right) * scale, 3, right * scale, height() - 6), palette().mid());
  p.setPen(palette().text().color());
  const double cm = 1440 / 2.54;  // twips per centimetre
  // One tick every quarter centimetre (≈141.7 twips), up to the page width.
  for (int i = 0; i * cm / 4 <= width; ++i) {
    const double x = x0 + i * cm / 4 * scale;
    // Whole centimetres get 8 px ticks, half centimetres 5 px, quarters 3 px. Labels give the
    // centimetre count and skip 0.
    const int h = i % 4 == 0 ? 8 : (i % 2 == 0 ? 5 : 3);
    p.drawLine(QPointF(x, height() - 4), QPointF(x, height() - 4 - h));
    if (i % 4 == 0 && i > 0) p.drawText(QPointF(x + 2, 12), IntToStr(i / 4));
  }
}

TTextStatusBar::TTextStatusBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TextStatusBar"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  FLabel = new QLabel(this);
  FLabel->setObjectName(QStringLiteral("TextStatusBarLabel"));
  layout->addWidget(FLabel);
  layout->addStretch();
  setMinimumHeight(22);
}

void TTextStatusBar::Attach(TTextControl* control) {
  FControl = control;
  if (FControl) {
    connect(FControl, &TTextControl::displayChanged, this, &TTextStatusBar::Update);
    connect(FControl, &TTextControl::documentChanged, this, &TTextStatusBar::Update);
  }
  Update();
}

QString TTextStatusBar::Caption() const { return FLabel->text(); }

void TTextStatusBar::Update() {
  if (!FControl) {
    FLabel->clear();
    return;
  }
  // The caret's line and column, both from 1.
  const QString before = FControl->Text();
  int line = 1, col = 1, seen = 0;
  for (qsizetype i = 0; i < before.size() && seen < FControl->SelStart(); ++i) {
    if (before[i] == QChar('\r') && i + 1 < before.size() && before[i + 1] == QChar('\n')) {
      ++i;
      ++line;
      col = 1;
    } else {
      ++col;
    }
    ++seen;
  }
  FLabel->setText(QStringLiteral("Riga %1   Col %2   Zoom %3%")
                      .arg(IntToStr(line), IntToStr(col), IntToStr(FControl->ZoomFactor())));
}

// ---------------------------------------------------------------------------
// The control's display handles

void TTextControl::SetRulerHandle(TTextRuler* ruler) {
  FRuler = ruler;
  if (ruler) ruler->Attach(this);
  // The signal also reaches the view and any other listeners, so the whole display picks up the
  // new handle.
  emit displayChanged();
}

// Like the ruler handle: attach the bar so it listens to the control, then signal so everything
// redraws.
void TTextControl::SetStatusBarHandle(TTextStatusBar* bar) {
  FStatusBar = bar;
  if (bar) bar->Attach(this);
  emit displayChanged();
}

TTextRuler* TTextControl::RulerHandle() const { return static_cast<TTextRuler*>(FRuler.data()); }

TTextStatusBar* TTextControl::StatusBarHandle() const { return static_cast<TTextStatusBar*>(FStatusBar.data()); }

void InstallTextControlErrorBox() {
  TTextControl::ErrorDisplay = [](const QString& message) {
    MessageBoxService::instance().show(message, QStringLiteral("Errore"), MsgIcon::Error, MsgButtonSet::Ok,
                                       MsgButton::Ok);
  };
}
