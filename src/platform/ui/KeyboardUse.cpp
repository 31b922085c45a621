#include "platform/ui/KeyboardUse.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>

bool IsPlainEnter(const QKeyEvent* AEvent) {
  const bool enter = AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
  return enter && (AEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool PressFocusedButton(QWidget* AWindow) {
  auto* button = qobject_cast<QPushButton*>(AWindow ? AWindow->focusWidget() : nullptr);
  if (!button) return false;
  if (button->isVisible() && button->isEnabled()) button->click();
  return true;
}

void GiveKeyboardFocus(QWidget* AWidget, Qt::FocusReason AReason) {
  if (!AWidget) return;
  AWidget->window()->setAttribute(Qt::WA_KeyboardFocusChange);
  AWidget->setFocus(AReason);
}

namespace {

// The frame drawn over a widget while it has the keyboard, for widgets
// whose look a style sheet cannot frame without upsetting it (a tab bar's
// tabs lose their width).
class FocusFrameOverlay : public QWidget {
 public:
  explicit FocusFrameOverlay(QWidget* AOwner) : QWidget(AOwner) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    AOwner->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    auto* owner = static_cast<QWidget*>(AWatched);
    if (AEvent->type() == QEvent::FocusIn) {
      setGeometry(owner->rect());
      raise();
      show();
    } else if (AEvent->type() == QEvent::FocusOut) {
      hide();
    } else if (AEvent->type() == QEvent::Resize) {
      setGeometry(owner->rect());
    }
    return false;
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

}  // namespace

void FrameTheFocus(QWidget* AWidget) {
  if (qobject_cast<QTabBar*>(AWidget))
    new FocusFrameOverlay(AWidget);
  else
    AWidget->setStyleSheet(QStringLiteral("QAbstractScrollArea:focus { border: 2px solid palette(highlight); }"));
}

namespace {

class FocusMarksKeeper : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::Show || AEvent->type() == QEvent::WindowActivate)
      if (auto* window = qobject_cast<QWidget*>(AWatched)) window->setAttribute(Qt::WA_KeyboardFocusChange);
    return false;
  }
};

class RowOpener : public QObject {
 public:
  RowOpener(QAbstractItemView* AView, std::function<void(const QModelIndex&)> AOpen)
      : QObject(AView), m_view(AView), m_open(std::move(AOpen)) {}

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    if (AWatched != m_view || AEvent->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    const bool space = key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier;
    if (!space && !IsPlainEnter(key)) return false;
    const QModelIndex current = m_view->currentIndex();
    if (!current.isValid()) return false;
    m_open(current);
    return true;
  }

 private:
  QAbstractItemView* m_view;
  std::function<void(const QModelIndex&)> m_open;
};

}  // namespace

void ShowFocusMarksFromTheStart(QWidget* AWindow) {
  AWindow->installEventFilter(new FocusMarksKeeper(AWindow));
}

void OpenRowsFromTheKeyboard(QAbstractItemView* AView, std::function<void(const QModelIndex&)> AOpen) {
  AView->installEventFilter(new RowOpener(AView, std::move(AOpen)));
}
