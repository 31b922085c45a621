#pragma once
// A check list: a scrolling column of statements, each with its own check
// box and a rich-text caption. Captions never open links and never load
// images.
#include <QFrame>
#include <QList>
#include <QScrollArea>
#include <QString>
#include <functional>

#include "documents/uDocConst.h"

class QCheckBox;
class QLabel;
class QVBoxLayout;
class TVoCheckList;

using TNotifyEvent = std::function<void(QObject* Sender)>;

class TVoCheckListItem : public QFrame {
  Q_OBJECT
 public:
  explicit TVoCheckListItem(QWidget* AOwner = nullptr);
  ~TVoCheckListItem() override;

  void SetCaption(const QString& ACaption);
  const QString& GetCaption() const { return FCaption; }
  void SetCheckBox(bool AHow);
  bool IsChecked() const;
  QCheckBox* CheckBox() const { return FCheckBox; }
  QLabel* Label() const { return FLabel; }

  TNotifyNewHeight OnNewItemHeight;
  TNotifyEvent OnClickItem;
  // The list that reports the item's clicks.
  TVoCheckList* List = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  QFrame* FCBPanel;
  QCheckBox* FCheckBox;
  QFrame* FLBPanel;
  QLabel* FLabel;
  QString FCaption;
  int FLastHeight = -1;
};

class TVoCheckList : public QScrollArea {
  Q_OBJECT
 public:
  explicit TVoCheckList(QWidget* AOwner = nullptr);
  ~TVoCheckList() override;

  // Appends a statement; its position is the count before adding.
  void AddItem(const QString& ATitle, bool AChecked);
  int GetCount() const { return static_cast<int>(FItems.size()); }
  // The empty text outside 0..count-1.
  QString GetItemCaption(int AIndex) const;
  // False outside 0..count-1.
  bool IsItemChecked(int AIndex) const;
  void SetItemChecked(int AIndex, bool AChecked);
  TVoCheckListItem* Item(int AIndex) const;
  QList<bool> States() const;
  // The total height the items ask for.
  int CalcHeight() const { return FCalcHeight; }
  // The height the statements take when the list is AWidth pixels wide,
  // as they are laid out (wrapped captions included).
  int ContentHeight(int AWidth) const;

  TNotifyNewHeight OnNewHeight;
  // Handed to every item added afterwards.
  TNotifyEvent OnClickItems;

 private:
  void ItemHeightChanged();

  QWidget* FBox;
  QVBoxLayout* FLayout;
  QList<TVoCheckListItem*> FItems;
  int FCalcHeight = 0;
};
