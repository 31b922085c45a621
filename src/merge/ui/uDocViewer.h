#pragma once
// The preview of a merged document: read-only, maximised, with the text
// control's ruler and status bar.
#include <QDialog>
#include <QIODevice>

#include "textcontrol/TextControl.h"

class QKeyEvent;
class TTextRuler;
class TTextStatusBar;
class TTextControlView;

class TfrmDocViewer : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmDocViewer(QWidget* parent = nullptr);
  ~TfrmDocViewer() override;

  // Loads the whole stream (from its start, whatever its position) into the
  // control as RTF in the Windows-1252 code page.
  void TC_LoadFromStream(QIODevice* AStream);
  // Sets the caption, loads the stream and prepares the view, as showing
  // does.
  void Prepare(const QString& ATitle, QIODevice* AStream);

  TTextControl TC;
  TTextRuler* TCRuler1 = nullptr;
  TTextStatusBar* TCStatusBar1 = nullptr;
  TTextControlView* View = nullptr;

 protected:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  QIODevice* FStream = nullptr;
};

// Shows the document modally ("Anteprima di: <title>") and frees the form
// when the user closes it.
void RTFPreview(const QString& ATitle, QIODevice* AStream);

// The form shown by RTFPreview while it is open, else nullptr.
extern TfrmDocViewer* frmDocViewer;
