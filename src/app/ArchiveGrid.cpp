/*
 * Draws the instance archive grid's pieces. TTwoLevelHeader splits each horizontal header title at
 * its first '|' into a group and a caption. It doubles each section's height and paints the group
 * across the upper half of each run of adjacent sections that share it, with the caption below.
 * TStatusImageDelegate draws the status key as one of three coloured dots. WidestWordWidth
 * measures the widest word in a column's visible rows.
 */
#include "app/ArchiveGrid.h"

#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QStyleOptionHeader>
#include <QTableView>

TTwoLevelHeader::TTwoLevelHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setObjectName(QStringLiteral("dgIstHeader"));
  setSectionsClickable(false);
}

void TTwoLevelHeader::SplitTitle(const QString& title, QString& group, QString& caption) {
  // Only the first bar splits: "A|B|C" gives group "A" and caption "B|C".
  const qsizetype bar = title.indexOf(u'|');
  if (bar < 0) {
    group.clear();
    caption = title;
  } else {
    group = title.left(bar);
    caption = title.mid(bar + 1);
  }
}

QString TTwoLevelHeader::groupOf(int logicalIndex) const {
  if (!model()) return QString();
  QString group, caption;
  SplitTitle(model()->headerData(logicalIndex, orientation()).toString(), group, caption);
  return group;
}

QSize TTwoLevelHeader::sectionSizeFromContents(int logicalIndex) const {
  QSize s = QHeaderView::sectionSizeFromContents(logicalIndex);
  s.setHeight(s.height() * 2);
  return s;
}

void TTwoLevelHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (!rect.isValid() || !model()) return;
  QString group, caption;
  SplitTitle(model()->headerData(logicalIndex, orientation()).toString(), group, caption);

  QStyleOptionHeader opt;
  initStyleOption(&opt);
  opt.section = logicalIndex;
  opt.textAlignment = Qt::AlignCenter;
  if (group.isEmpty()) {
    opt.rect = rect;
    opt.text = caption;
    style()->drawControl(QStyle::CE_Header, &opt, painter, this);
    return;
  }
  // A 40-pixel section gives 20 pixels to each row; with an odd height the caption row below gets
  // the extra pixel.
  const int half = rect.height() / 2;
  // The group's cell spans the adjacent sections of the same group; each
  // section paints its own slice of it.
  int first = visualIndex(logicalIndex), last = first;
  while (first > 0 && groupOf(this->logicalIndex(first - 1)) == group) --first;
  while (last < count() - 1 && groupOf(this->logicalIndex(last + 1)) == group) ++last;
  const int left = sectionViewportPosition(this->logicalIndex(first));
  const int right = sectionViewportPosition(this->logicalIndex(last)) + sectionSize(this->logicalIndex(last));
  painter->save();
  // Each section draws the whole group cell, spanning left to right over the run, but clipped to
  // its own top half. The slices that separate repaints leave therefore still join into one cell.
  painter->setClipRect(QRect(rect.left(), rect.top(), rect.width(), half));
  opt.rect = QRect(left, rect.top(), right - left, half);
  opt.text = group;
  style()->drawControl(QStyle::CE_Header, &opt, painter, this);
  painter->restore();
  opt.rect = QRect(rect.left(), rect.top() + half, rect.width(), rect.height() - half);
  opt.text = caption;
  style()->drawControl(QStyle::CE_Header, &opt, painter, this);
}

namespace {
QIcon dot(const QColor& c) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(c.darker(150));
  p.setBrush(c);
  p.drawEllipse(2, 2, 12, 12);
  return QIcon(pm);
}
}  // namespace

TStatusImageDelegate::TStatusImageDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  // Draft, completed, frozen.
  m_images = {dot(QColor(240, 190, 40)), dot(QColor(60, 170, 60)), dot(QColor(40, 90, 200))};
}

int TStatusImageDelegate::ImageIndex(const QString& key) {
  const QString k = key.trimmed();
  // Keys are trimmed first, so a padded " B" still maps to picture 0.
  if (k == QLatin1String("B")) return 0;
  if (k == QLatin1String("C")) return 1;
  if (k == QLatin1String("F")) return 2;
  return -1;
}

void TStatusImageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const int image = ImageIndex(opt.text);
  // Without its text, the style draws only the cell's background, selection and focus, and not the
  // key letter.
  opt.text.clear();
  opt.features &= ~QStyleOptionViewItem::HasDisplay;
  const QWidget* w = opt.widget;
  QStyle* st = w ? w->style() : nullptr;
  if (st) st->drawControl(QStyle::CE_ItemViewItem, &opt, painter, w);
  if (image >= 0) {
    // QRect(0,0,16,16).center() is (7,7), so the picture's top-left corner lands 7 pixels up and
    // left of the cell's centre.
    const QRect r = QRect(0, 0, 16, 16);
    m_images[image].paint(painter, QRect(opt.rect.center() - r.center(), r.size()));
  }
}

int WidestWordWidth(const QTableView& grid, int column) {
  const QAbstractItemModel* model = grid.model();
  if (!model) return 0;
  const int first = grid.rowAt(0);
  if (first < 0) return 0;
  // When the rows end above the viewport's bottom, rowAt gives -1, and the scan runs to the
  // model's last row.
  int last = grid.rowAt(grid.viewport()->height() - 1);
  if (last < 0) last = model->rowCount() - 1;
  const QFontMetrics fm(grid.font());
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  int widest = 0;
  for (int row = first; row <= last; ++row)
    for (const QString& word : model->index(row, column).data().toString().split(blanks, Qt::SkipEmptyParts))
      widest = std::max(widest, fm.horizontalAdvance(word));
  if (widest == 0) return 0;
  // The item's text margins, as the style draws them on each side.
  const int margin = grid.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &grid) + 1;
  // A 60-pixel word with a focus-frame metric of 1 gives a margin of 2, so 60 + 4 + 1 = 65.
  return widest + 2 * margin + 1;
}
