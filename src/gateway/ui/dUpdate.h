#pragma once
// The program update dialog: it refuses to update while more than one copy
// of the program runs, lets the update component fetch and check the
// update, decides whether the version offered is newer than the running
// one, asks before the restart and shows the progress.
#include <QDialog>
#include <QScrollArea>
#include <memory>

#include "gateway/uUpdate.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The dialog's status bar: one text, which is also where the dialog says
// why an update was refused or failed. Such a reason can be long, and the
// user must be able to read and quote all of it: the text wraps, the bar
// grows with it up to the height it is allowed and scrolls beyond that,
// and it can be selected and copied. While it scrolls it is a Tab stop
// whose keys scroll it, so that a keyboard user reads it to the end.
class TUpdateStatusBar : public QScrollArea {
  Q_OBJECT
 public:
  explicit TUpdateStatusBar(QWidget* parent = nullptr);

  void showMessage(const QString& text);
  void clearMessage();
  QString currentMessage() const;
  // The label that shows the text.
  QLabel* textLabel() const { return m_text; }
  // The most the bar may grow to, its frame included.
  void setMaximumGrowth(int height);
  int maximumGrowth() const { return m_maxGrowth; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // A Tab stop exactly while the text is taller than the bar.
  void updateTabStop();
  // The height of the whole text at the bar's width, frame included.
  int textHeightForWidth(int width) const;
  QLabel* m_text = nullptr;
  int m_maxGrowth = QWIDGETSIZE_MAX;
};

class TdlgUpdate : public QDialog {
  Q_OBJECT
 public:
  // component: the update component to use (the real one when empty).
  explicit TdlgUpdate(QWidget* parent = nullptr, std::unique_ptr<IWebUpdate> component = {});
  ~TdlgUpdate() override;

  // Start the search at once on the first activation (the field "auto" of
  // the dialog; the name is a keyword here).
  bool Auto = false;
  // The running program's version, which the server's must exceed.
  QString CurrentVersion = QStringLiteral("1.20");
  // The program's file name (no folder), whose running copies are counted.
  QString ProgramFileName;

  QLabel* lbInfo = nullptr;
  QLabel* imgUpdate = nullptr;
  QProgressBar* progressbar1 = nullptr;
  QPushButton* bCercaAgg = nullptr;
  QPushButton* bUscita = nullptr;
  TUpdateStatusBar* StatusBar1 = nullptr;
  std::unique_ptr<IWebUpdate> WebUpdate1;

  void bCercaAggClick();
  void WebUpdate1CustomValidate(const QString& Msg, const QString& Param, bool& Allow);
  void WebUpdate1Status(const QString& StatusStr, int StatusCode, int ErrCode);
  void WebUpdate1FileProgress(const QString& FileName, qint64 Pos, qint64 Size);
  void WebUpdate1AppRestart(bool& Allow);
  void WebUpdate1ThreadUpdateDone();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void FormShow();
  void FormActivate();
  void setWorking(bool working);
  // Shows a status and lets the dialog grow to the text within the screen.
  void showStatus(const QString& text);
  void fitToScreen();
  bool m_activated = false;
  bool m_restarting = false;  // the restart was allowed
  bool m_silentBefore = false;
};

// The dialog while it is shown (nullptr otherwise).
extern TdlgUpdate* dlgUpdate;

// Creates the dialog, shows it modally and frees it.
void ShowUpdateDialog(QWidget* parent, const QString& currentVersion);
