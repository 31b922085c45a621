/*
 * Builds a scrolling list of statements, each with a check box, and reports clicks and height
 * changes through callbacks. Each item puts a fixed-width box column beside a word-wrapped
 * rich-text label. The list stacks its items in a vertical layout above a trailing stretch. When a
 * box is clicked, the item calls its click handler with the list as sender. When a label is
 * resized, the list adds up all label heights and calls its own height callback only when that sum
 * changes. Captions are stored as given but shown without picture tags.
 */
#include "documents/ui/VoCheckList.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "documents/uDocUtils.h"

namespace {

// The caption as rich text without pictures: a statement is text, and a
// picture reference could make the program read files or addresses.
QString CaptionHtml(const QString& ACaption) {
  // Matches an img tag whatever its letter case or the spacing after the '<', so no such tag
  // survives in the shown caption.
  static const QRegularExpression img(QStringLiteral("<\\s*img\\b[^>]*>"), QRegularExpression::CaseInsensitiveOption);
  QString html = nl2br(ACaption);
  html.remove(img);
  return html;
}

}  // namespace

TVoCheckListItem::TVoCheckListItem(QWidget* AOwner) : QFrame(AOwner) {
  setFrameShape(QFrame::NoFrame);
  setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  FCBPanel = new QFrame(this);
  FCBPanel->setFrameShape(QFrame::NoFrame);
  // The box column is 18 pixels wide whatever the caption, so every caption starts at the same x.
  FCBPanel->setFixedWidth(18);
  auto* cbLayout = new QVBoxLayout(FCBPanel);
  cbLayout->setContentsMargins(3, 3, 0, 0);
  FCheckBox = new QCheckBox(FCBPanel);
  FCheckBox->setObjectName(QStringLiteral("CheckBox"));
  cbLayout->addWidget(FCheckBox, 0, Qt::AlignTop);
  // The stretch keeps the box at the top beside a caption of several lines.
  cbLayout->addStretch(1);
  row->addWidget(FCBPanel);

  FLBPanel = new QFrame(this);
  FLBPanel->setFrameShape(QFrame::NoFrame);
  auto* lbLayout = new QVBoxLayout(FLBPanel);
  lbLayout->setContentsMargins(3, 3, 3, 10);
  FLabel = new QLabel(FLBPanel);
  FLabel->setObjectName(QStringLiteral("Label"));
  FLabel->setTextFormat(Qt::RichText);
  FLabel->setWordWrap(true);
  FLabel->setOpenExternalLinks(false);
  // The caption can't be selected or used as a link; only the box changes the state.
  FLabel->setTextInteractionFlags(Qt::NoTextInteraction);
  QFont f = FLabel->font();
  f.setPointSize(FONT_SIZE);
  FLabel->setFont(f);
  lbLayout->addWidget(FLabel, 0, Qt::AlignTop);
  row->addWidget(FLBPanel, 1);

  // A wrapped caption's new height reaches the list through this filter (see eventFilter).
  FLabel->installEventFilter(this);
  connect(FCheckBox, &QCheckBox::clicked, this, [this] {
    // An item without a parent widget reports nothing. Inside a list the handler gets the list as
    // sender, not the item.
    if (OnClickItem && parentWidget()) OnClickItem(List ? static_cast<QObject*>(List) : this);
  });
}

TVoCheckListItem::~TVoCheckListItem() = default;

void TVoCheckListItem::SetCaption(const QString& ACaption) {
  // The unfiltered caption is kept, so GetCaption can return img tags that the label does not
  // show.
  FCaption = ACaption;
  FLabel->setText(CaptionHtml(ACaption));
}

void TVoCheckListItem::SetCheckBox(bool AHow) { FCheckBox->setChecked(AHow); }

bool TVoCheckListItem::IsChecked() const { return FCheckBox->isChecked(); }

bool TVoCheckListItem::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FLabel && AEvent->type() == QEvent::Resize) {
    const int h = FLabel->height();
    // FLastHeight starts at -1, so the first resize is always reported. Later resizes to the same
    // height are not.
    if (h != FLastHeight) {
      FLastHeight = h;
      if (OnNewItemHeight) OnNewItemHeight(this, h);
    }
  }
  // The event is never consumed, so the label still handles its own resize.
  return QFrame::eventFilter(AWatched, AEvent);
}

// ---------------------------------------------------------------------------

TVoCheckList::TVoCheckList(QWidget* AOwner) : QScrollArea(AOwner) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // Tab goes from box to box; the list around them shows no focus of its
  // own, so a stop on it would look like a lost keystroke.
  setFocusPolicy(Qt::NoFocus);
  FBox = new QWidget(this);
  FLayout = new QVBoxLayout(FBox);
  FLayout->setContentsMargins(0, 0, 0, 0);
  FLayout->setSpacing(0);
  // The stretch stays the layout's last item; AddItem inserts before it, so the items stay packed
  // at the top.
  FLayout->addStretch(1);
  setWidget(FBox);
}

TVoCheckList::~TVoCheckList() = default;

void TVoCheckList::AddItem(const QString& ATitle, bool AChecked) {
  auto* item = new TVoCheckListItem(FBox);
  // Names run ITEM_0, ITEM_1 and so on, taken from the count before the append below.
  item->setObjectName(QStringLiteral("ITEM_%1").arg(FItems.size()));
  item->List = this;
  // The sender and height are dropped because the list re-sums every label instead.
  item->OnNewItemHeight = [this](QObject*, int) { ItemHeightChanged(); };
  item->OnClickItem = OnClickItems;
  // Items stack from the top in the order of the choices.
  FLayout->insertWidget(FLayout->count() - 1, item);
  item->SetCaption(ATitle);
  item->SetCheckBox(AChecked);
  FItems.append(item);
  // An empty list keeps zero margins; once it has an item, the column is indented 30 pixels on the
  // left.
  FLayout->setContentsMargins(30, 0, 0, 0);
}

QString TVoCheckList::GetItemCaption(int AIndex) const {
  return AIndex >= 0 && AIndex < FItems.size() ? FItems.at(AIndex)->GetCaption() : QString();
}

bool TVoCheckList::IsItemChecked(int AIndex) const {
  // The range test comes first, so an out-of-range index never touches FItems.
  return AIndex >= 0 && AIndex < FItems.size() && FItems.at(AIndex)->IsChecked();
}

void TVoCheckList::SetItemChecked(int AIndex, bool AChecked) {
  if (AIndex >= 0 && AIndex < FItems.size()) FItems.at(AIndex)->SetCheckBox(AChecked);
}

TVoCheckListItem* TVoCheckList::Item(int AIndex) const {
  return AIndex >= 0 && AIndex < FItems.size() ? FItems.at(AIndex) : nullptr;
}

QList<bool> TVoCheckList::States() const {
  QList<bool> states;
  for (const TVoCheckListItem* item : FItems) states.append(item->IsChecked());
  return states;
}

int TVoCheckList::ContentHeight(int AWidth) const {
  // The frame is taken off both sides, and qMax keeps the width at least 1; for example, AWidth 0
  // gives 1.
  const int w = qMax(1, AWidth - 2 * frameWidth());
  // Wrapped labels make the height depend on the width; without that, the size hint's height is
  // used.
  const int h = FLayout->hasHeightForWidth() ? FLayout->totalHeightForWidth(w) : FLayout->totalSizeHint().height();
  return h + 2 * frameWidth();
}

void TVoCheckList::ItemHeightChanged() {
  // The height the items need: each label's height and the item's margins.
  int total = 0;
  for (const TVoCheckListItem* item : FItems) total += item->Label()->height() + 30;
  // Example: labels 40 and 20 high give 70 + 50 = 120. An unchanged total sends nothing.
  if (total == FCalcHeight) return;
  FCalcHeight = total;
  if (OnNewHeight) OnNewHeight(this, FCalcHeight);
}
