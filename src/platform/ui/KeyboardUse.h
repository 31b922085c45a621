#pragma once
// What the program's windows do alike for a user at the keyboard: Enter on
// a focused button presses it, the widget the program hands the keyboard
// to shows its focus mark, and a list whose rows open with a double click
// opens them with Enter and Space too; a label's links are Tab stops.
#include <QLabel>
#include <QtCore/qnamespace.h>
#include <functional>
#include <vector>

class QAbstractItemView;
class QKeyEvent;
class QModelIndex;
class QWidget;

// Enter or the keypad's Enter, with no modifier other than the keypad's.
bool IsPlainEnter(const QKeyEvent* AEvent);

// For a window none of whose buttons is a default button, so that Enter
// acts where the focus mark is: when Enter reached the window while its
// focused widget is a push button, presses that button (when it is shown
// and enabled) and returns true; false when the focus is elsewhere.
bool PressFocusedButton(QWidget* AWindow);

// Hands the keyboard to AWidget and has its window draw focus marks from
// now on. The style draws a focus frame only once the keyboard has moved
// the focus in a window, so without this a focus the program places stays
// unseen until the first Tab.
void GiveKeyboardFocus(QWidget* AWidget, Qt::FocusReason AReason = Qt::OtherFocusReason);

// Has AWindow draw its focus marks from its first showing on. Showing a
// window forgets that the keyboard was placed in it, and the style would
// draw no mark until the user's first Tab.
void ShowFocusMarksFromTheStart(QWidget* AWindow);

// Has AWidget, a list, a tree or a tab bar, show that it has the keyboard
// with a frame in the highlight colour: the style's own mark there is a
// faint dotted line, and none at all while nothing in it is current.
void FrameTheFocus(QWidget* AWidget);

// Enter and Space on the current row of AView call AOpen with the current
// index, as a double click on the row does.
void OpenRowsFromTheKeyboard(QAbstractItemView* AView, std::function<void(const QModelIndex&)> AOpen);

// A label whose links the keyboard reaches as it reaches a button. Each
// link is one Tab stop, shown selected while the keys are on it; Enter
// follows it as a click does (linkActivated); Tab after the last link and
// Shift+Tab before the first go on to the next or the previous control.
// A label whose text holds no link is no Tab stop at all, so the keys never
// rest where nothing shows them. The text is given with SetLinkText, which
// decides that.
class LinkLabel : public QLabel {
 public:
  // AStopPolicy is the focus policy while the text holds a link:
  // Qt::TabFocus where a click must leave the keyboard where it was.
  explicit LinkLabel(QWidget* AParent = nullptr, Qt::FocusPolicy AStopPolicy = Qt::StrongFocus);

  // Rich text; the label becomes a Tab stop exactly when it holds a link.
  void SetLinkText(const QString& AText);
  int LinkCount() const { return int(links().size()); }
  // The link the keys are on, from 0; -1 before the first Tab.
  int CurrentLink() const { return m_link; }

 protected:
  void focusInEvent(QFocusEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;

 private:
  struct Link {
    int start = 0;
    int length = 0;
  };
  // The links of the text as the label lays it out, in reading order.
  std::vector<Link> links() const;
  void selectLink(int AIndex);

  Qt::FocusPolicy m_stopPolicy;
  int m_link = -1;
};
