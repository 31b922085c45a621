#pragma once
// The merge form: a small window ("Eleborazione in corso...") shown modal
// and minimised while the merger fills a document and runs the template
// engine; it closes itself when the run ends. The work is the merger's
// (merge/uDocMerger.h); the form only shows that it is under way.
#include <QDialog>

#include "merge/uDocMerger.h"

class TfrmDocMerger : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDocMerger(QWidget* parent = nullptr);

  void AddFiles(const QString& AFieldDefsFileName, const QString& FieldValueFileName) {
    Merger.AddFiles(AFieldDefsFileName, FieldValueFileName);
  }
  // Shows the form minimised and modal; returns when the run has ended and
  // the form has closed itself. The result is RTFMergeResult.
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

// A merge form, not shown (the caller frees it).
TfrmDocMerger* CreateDocMergerInstance(QWidget* parent = nullptr);

// Runs a prepared merger while the merge form is on the screen (minimised),
// as the player's document production does; the result is RTFMergeResult.
bool RunMergeWithForm(TDocMerger& AMerger);
