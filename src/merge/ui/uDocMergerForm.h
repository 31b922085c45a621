#pragma once
// The merge form: a small window ("Elaborazione in corso...") shown modal
// over the user's window while the merger fills a document and runs the
// template engine; it closes itself when the run ends. The work is the
// merger's (merge/uDocMerger.h); the form only shows that it is under way.
// It is never minimised: under a window manager a minimised dialog takes
// the windows it belongs to (the instance window, the main window) off the
// screen with it.
#include <QDialog>

#include "merge/uDocMerger.h"

class TfrmDocMerger : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDocMerger(QWidget* parent = nullptr);

  void AddFiles(const QString& AFieldDefsFileName, const QString& FieldValueFileName) {
    Merger.AddFiles(AFieldDefsFileName, FieldValueFileName);
  }
  // Shows the form modal over its owner; returns when the run has ended
  // and the form has closed itself. The result is RTFMergeResult.
  bool Merge();

  TDocMerger Merger;
  QBuffer& RTFOutStream = Merger.RTFOutStream;

 protected:
  void showEvent(QShowEvent* e) override;

 private slots:
  void DoMerge();

 private:
  // Only Merge() starts the form's own run: a form merely shown while
  // another merger works (RunMergeWithForm) must not run its empty queue.
  bool FStarted = true;
};

// A merge form, not shown (the caller frees it); without a parent it
// belongs to the window the user works in (DocFormOwner).
TfrmDocMerger* CreateDocMergerInstance(QWidget* parent = nullptr);

// Runs a prepared merger while the merge form is on the screen over the
// user's window, as the player's document production does; the result is
// RTFMergeResult.
bool RunMergeWithForm(TDocMerger& AMerger);
