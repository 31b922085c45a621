#include "platform/ui/QtFileDialogs.h"

#include <QApplication>
#include <QFileDialog>

#include "platform/FileDialogs.h"

namespace {

class QtFileDialogService : public FileDialogService {
 public:
  QString getSaveFileName(const QString& caption, const QString& proposed, const QString& filter) override {
    // QFileDialog asks before overwriting an existing file.
    return QFileDialog::getSaveFileName(QApplication::activeWindow(), caption, proposed, filter);
  }
  QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter) override {
    return QFileDialog::getOpenFileName(QApplication::activeWindow(), caption, folder, filter);
  }
};

}  // namespace

void InstallQtFileDialogs() {
  static QtFileDialogService service;
  FileDialogService::setInstance(&service);
}
