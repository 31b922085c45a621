#pragma once
// The floating window with the attachments of the procedure version that
// the instance window opened (the data module's attachments query). The
// guided form shows and hides it with its "Allegati" button; it stays
// above that form, not above other programs, and usable while that form is
// modal.
#include <QDialog>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QRect>

class QTableView;
class QPlainTextEdit;
class Tdm;
class TFormDocAttachments;
namespace db {
class DataSetModel;
}

class TdlgProcAttach : public QDialog {
  Q_OBJECT
 public:
  explicit TdlgProcAttach(Tdm& ADm, QWidget* AParent = nullptr);

  QTableView* dgProcAttach = nullptr;
  QPlainTextEdit* mmDescrizione = nullptr;
  db::DataSetModel* dsProcVerAllegati = nullptr;

  // Double click on a row, or Enter or Space on it: a copy is written to
  // the work folder and opened, unless the desktop would run it.
  void OpenCurrent();

  // Places the window where it leaves the form in front readable
  // (PlaceAttachWindow), shows it and hands it the keyboard, on the
  // current attachment.
  void PlaceAndShow();

 public slots:
  void done(int AResult) override;

 protected:
  bool event(QEvent* AEvent) override;

 private:
  void showDescription();
  // Once the window manager has framed the window: its frame is known,
  // and the window placed again when the guess was wrong.
  void takeFrame();
  // Moves the frame to where PlaceAttachWindow puts a frame of these
  // margins around the window.
  void place(const QMargins& AFrame);
  Tdm& m_dm;
  // Placed with a guess of the frame that the window manager has not
  // drawn yet: placed again once the real frame is known.
  bool m_frameGuessed = false;
  QMargins m_guess;
};

// The top left corner of the attachments window's frame, of size AFrame,
// on a screen whose free area is AScreen, for the form in front whose
// frame is AForm, whose current page shows in APage and whose fields draw
// in AFields (all in screen coordinates). The form must stay readable: the
// window goes beside the form where the screen has room for it; else over
// the page's right-hand side where no field draws, as high as it fits;
// else at the page's bottom right, clear of the form's title, steps and
// buttons. Without a form (AForm empty): the screen's top right corner.
// Always inside AScreen where the window fits in it, so that its title
// bar can be reached.
QPoint PlaceAttachWindow(const QSize& AFrame, const QRect& AScreen, const QRect& AForm, const QRect& APage,
                         const QList<QRect>& AFields);

// The window, or null: at program start and after CloseAttach.
extern QPointer<TdlgProcAttach> dlgProcAttach;

// Creates the window when there is none and, when it is not shown, places
// it (PlaceAttachWindow) and shows it, modeless.
void ShowAttach();
// Closes and frees the window.
void CloseAttach();
// CloseAttach when the window is shown, ShowAttach otherwise.
void ToggleAttach();
// All the attachments of the query the instance window opened.
int AttachCount();

// Makes the functions above the attachments window of the guided forms
// for as long as the object lives.
class TProcAttachInstaller {
 public:
  TProcAttachInstaller();
  ~TProcAttachInstaller();
  TProcAttachInstaller(const TProcAttachInstaller&) = delete;
  TProcAttachInstaller& operator=(const TProcAttachInstaller&) = delete;

 private:
  class Service;
  Service* m_service;
  TFormDocAttachments* m_previous;
};
