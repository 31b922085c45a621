/*
 * Paints grid cells as small rounded, coloured badges instead of their text. Document status keys
 * get a colour and their letter; file-type keys 0 to 3 get a plain colour; any other key gets only
 * the normal item background. Both badge delegates go through drawBadge, which draws the view's
 * item panel first so selection and hover still show. A third delegate draws its column's text
 * grey and bold.
 */
#include "player/ui/uPlayerDelegates.h"

#include <QApplication>
#include <QPainter>

namespace {

void drawBadge(QPainter* p, const QStyleOptionViewItem& option, const QColor& colour, const QString& letter) {
  QStyle* style = option.widget ? option.widget->style() : QApplication::style();
  style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, p, option.widget);
  if (!colour.isValid()) return;
  // A 20x100 cell gives a 16 px square, centred in the cell; cells too small for a side above 2
  // keep just the background.
  const int side = qMin(option.rect.height(), option.rect.width()) - 4;
  if (side <= 2) return;
  const QRect r(option.rect.center().x() - side / 2, option.rect.center().y() - side / 2, side, side);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  p->setPen(colour.darker(130));
  p->setBrush(colour);
  p->drawRoundedRect(r, 3, 3);
  if (letter.isEmpty()) {
    p->restore();
    return;
  }
  p->setPen(Qt::white);
  QFont f = option.font;
  f.setBold(true);
  // The letter is 5 px smaller than the square, never below 6 px: a 16 px square gives an 11 px
  // letter.
  f.setPixelSize(qMax(6, side - 5));
  p->setFont(f);
  p->drawText(r, Qt::AlignCenter, letter);
  p->restore();
}

}  // namespace

void TDocStatusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // The key is shown only as the badge's letter, never as cell text.
  opt.text.clear();
  const QString key = index.data().toString().trimmed();
  QColor colour;
  if (key == QLatin1String("B"))
    colour = QColor(241, 114, 14);
  else if (key == QLatin1String("C"))
    colour = QColor(0, 155, 78);
  else if (key == QLatin1String("F"))
    colour = QColor(40, 90, 170);
  // An unknown key leaves the colour invalid, so drawBadge stops after the background.
  drawBadge(painter, opt, colour, colour.isValid() ? key : QString());
}

void TFileIconDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  opt.text.clear();
  static const QColor colours[] = {QColor(128, 128, 128), QColor(200, 40, 40), QColor(40, 90, 170), QColor(0, 140, 70)};
  bool ok = false;
  const int key = index.data().toString().trimmed().toInt(&ok);
  // Text that is not a number, or a number outside 0 to 3 (which would read past colours), gets
  // only the background.
  if (!ok || key < 0 || key > 3) {
    drawBadge(painter, opt, QColor(), QString());
    return;
  }
  drawBadge(painter, opt, colours[key], QString());
}

void TGreyBoldDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->font.setBold(true);
  option->palette.setColor(QPalette::Text, QColor(128, 128, 128));
  // HighlightedText is set as well, so selected rows stay grey instead of taking the selection's
  // text colour.
  option->palette.setColor(QPalette::HighlightedText, QColor(128, 128, 128));
}
