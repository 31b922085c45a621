#pragma once
// Pieces of the instance archive grid: a header whose titles written
// "GROUP|Title" show as two levels (the group over its adjacent columns),
// and the status column drawn as a picture.
#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>

class QTableView;

class TTwoLevelHeader : public QHeaderView {
  Q_OBJECT
 public:
  explicit TTwoLevelHeader(QWidget* parent = nullptr);

  // The group and the title of a section ("" group for a one-level title).
  static void SplitTitle(const QString& title, QString& group, QString& caption);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  QSize sectionSizeFromContents(int logicalIndex) const override;

 private:
  QString groupOf(int logicalIndex) const;
};

// Draws the status key "B", "C", "F" as picture 0, 1, 2 of its list.
class TStatusImageDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit TStatusImageDelegate(QObject* parent = nullptr);
  // The picture index of a status key, -1 for any other text.
  static int ImageIndex(const QString& key);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  QList<QIcon> m_images;
};

// Draws a column's values centred.
class TCenteredDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignCenter;
  }
};

// The width a column needs so that none of the rows in sight has a word cut
// short (a longer text wraps between words): the widest word with the
// cell's margins.
int WidestWordWidth(const QTableView& grid, int column);
