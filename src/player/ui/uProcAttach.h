#pragma once
// The floating window with the attachments of the procedure version that
// the instance window opened (the data module's attachments query). The
// guided form shows and hides it with its "Allegati" button; it stays on
// top and usable while that form is modal.
#include <QDialog>
#include <QPointer>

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

 private:
  void showDescription();
  Tdm& m_dm;
};

// The window, or null: at program start and after CloseAttach.
extern QPointer<TdlgProcAttach> dlgProcAttach;

// Creates the window when there is none and shows it at the screen's top
// right corner, modeless.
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
