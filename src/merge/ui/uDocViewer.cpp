#include "merge/ui/uDocViewer.h"

#include <QFrame>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <memory>

#include "merge/ui/uDocFormOwner.h"
#include "platform/Cp1252.h"
#include "textcontrol/ui/TextWidgets.h"

TfrmDocViewer* frmDocViewer = nullptr;

namespace {

// Esc, and the platform's shortcut for closing a window, leave the preview
// as they leave the user's other windows.
bool IsCloseKey(QKeyEvent* AEvent) {
  return AEvent->matches(QKeySequence::Cancel) || AEvent->matches(QKeySequence::Close);
}

}  // namespace

TfrmDocViewer::TfrmDocViewer(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowSystemMenuHint) {
  setObjectName(QStringLiteral("frmDocViewer"));
  setWindowTitle(QStringLiteral("Anteprima"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  TCRuler1 = new TTextRuler(this);
  TCRuler1->setObjectName(QStringLiteral("TCRuler1"));
  TCRuler1->setFixedHeight(25);
  outer->addWidget(TCRuler1);
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("Panel2"));
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Sunken);
  auto* inner = new QVBoxLayout(panel);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(0);
  View = new TTextControlView(&TC, panel);
  View->setObjectName(QStringLiteral("TC"));
  inner->addWidget(View, 1);
  TCStatusBar1 = new TTextStatusBar(panel);
  TCStatusBar1->setObjectName(QStringLiteral("TCStatusBar1"));
  TCStatusBar1->setFixedHeight(22);
  inner->addWidget(TCStatusBar1);
  outer->addWidget(panel, 1);
  // Every key is discarded: the document can be scrolled, not changed. The
  // keys that close the window are taken before the control sees them.
  TC.OnKeyDown = [](int& key) { key = 0; };
  View->installEventFilter(this);
}

bool TfrmDocViewer::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == View && AEvent->type() == QEvent::KeyPress && IsCloseKey(static_cast<QKeyEvent*>(AEvent))) {
    reject();
    return true;
  }
  return QDialog::eventFilter(AWatched, AEvent);
}

void TfrmDocViewer::keyPressEvent(QKeyEvent* AEvent) {
  if (IsCloseKey(AEvent)) {
    reject();
    return;
  }
  QDialog::keyPressEvent(AEvent);
}

TfrmDocViewer::~TfrmDocViewer() {
  if (frmDocViewer == this) frmDocViewer = nullptr;
}

void TfrmDocViewer::TC_LoadFromStream(QIODevice* AStream) {
  QByteArray bytes;
  if (AStream) {
    const qint64 pos = AStream->pos();
    AStream->seek(0);
    bytes = AStream->readAll();
    AStream->seek(pos);
  }
  TC.LoadFromMemory(Cp1252::toUnicode(bytes), TTextControl::fmtRtf, false);
}

void TfrmDocViewer::Prepare(const QString& ATitle, QIODevice* AStream) {
  setWindowTitle(QStringLiteral("Anteprima di: %1").arg(ATitle));
  FStream = AStream;
  TC.SetRulerHandle(TCRuler1);
  TC.SetStatusBarHandle(TCStatusBar1);
  // A document the control cannot read is shown empty, never half.
  TC.OnError = [](const QString&, bool& cancelDisplay) { cancelDisplay = true; };
  try {
    TC_LoadFromStream(FStream);
  } catch (const TTextControlError&) {
    TC.LoadFromMemory(QString(), TTextControl::fmtRtf, false);
  }
  TC.SetZoomFactor(100);
  TC.SetEditMode(2);
  View->Refresh();
}

void RTFPreview(const QString& ATitle, QIODevice* AStream) {
  // Over the window the user works in: the window manager keeps the
  // preview above it and gives it back the focus when the preview closes.
  auto form = std::make_unique<TfrmDocViewer>(DocFormOwner());
  frmDocViewer = form.get();
  form->Prepare(ATitle, AStream);
  form->setWindowState(Qt::WindowMaximized);
  form->exec();
}
