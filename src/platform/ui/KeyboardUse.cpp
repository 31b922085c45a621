#include "platform/ui/KeyboardUse.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTextBlock>
#include <QTextDocument>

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

// ---------------------------------------------------------------------------

LinkLabel::LinkLabel(QWidget* AParent, Qt::FocusPolicy AStopPolicy) : QLabel(AParent), m_stopPolicy(AStopPolicy) {
  setTextFormat(Qt::RichText);
  setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  setFocusPolicy(Qt::NoFocus);
  // A short link in a long note is a small mark: the frame shows at a
  // glance where the keys went, the selection which link they are on.
  new FocusFrameOverlay(this);
}

void LinkLabel::SetLinkText(const QString& AText) {
  setText(AText);
  m_link = -1;
  setFocusPolicy(links().empty() ? Qt::NoFocus : m_stopPolicy);
}

std::vector<LinkLabel::Link> LinkLabel::links() const {
  std::vector<Link> found;
  if (textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text()))) return found;
  // The label lays its text out in a document of its own, built from the
  // same markup: positions agree. One link may span several runs of text
  // (a bold word inside it); they are one stop.
  QTextDocument doc;
  doc.setHtml(text());
  QString lastHref;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment run = it.fragment();
      const QTextCharFormat format = run.charFormat();
      const QString href = format.isAnchor() ? format.anchorHref() : QString();
      if (href.isEmpty()) continue;
      if (!found.empty() && found.back().start + found.back().length == run.position() && href == lastHref) {
        found.back().length += run.length();
      } else {
        found.push_back(Link{run.position(), run.length()});
        lastHref = href;
      }
    }
  return found;
}

void LinkLabel::selectLink(int AIndex) {
  const std::vector<Link> all = links();
  if (AIndex < 0 || AIndex >= int(all.size())) return;
  m_link = AIndex;
  // Selected as text is: drawn in the highlight colour, plain to see, and
  // what Enter follows.
  setSelection(all[AIndex].start, all[AIndex].length);
}

void LinkLabel::focusInEvent(QFocusEvent* AEvent) {
  QLabel::focusInEvent(AEvent);
  const int count = LinkCount();
  if (count == 0) return;
  switch (AEvent->reason()) {
    case Qt::TabFocusReason:
      selectLink(0);
      break;
    case Qt::BacktabFocusReason:
      selectLink(count - 1);
      break;
    case Qt::MouseFocusReason:
      // The click itself follows the link under the mouse.
      break;
    default:
      // The keyboard comes back (the window activated again, the program
      // placing it): the link it was on shows again.
      if (selectedText().isEmpty()) selectLink(m_link >= 0 && m_link < count ? m_link : 0);
      break;
  }
}

bool LinkLabel::focusNextPrevChild(bool ANext) {
  // The label's own walk over its links finds a link that starts its line
  // again when going back, and would hold Shift+Tab there: the walk is
  // counted here instead.
  if (hasFocus()) {
    const int target = m_link + (ANext ? 1 : -1);
    if (m_link >= 0 && target >= 0 && target < LinkCount()) {
      selectLink(target);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(ANext);
}
