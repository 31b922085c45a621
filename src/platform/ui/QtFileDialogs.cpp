#include "platform/ui/QtFileDialogs.h"

#include <algorithm>

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QTreeView>

#include "platform/FileDialogs.h"

namespace {

// Qt's file list writes sizes and dates with the machine's locale, and
// calls a folder "Folder" whatever the language: here they follow the
// program's own locale, as the rest of the dialog does. Sizes count in
// units of 1024 with the names Italian users know ("kB", "MB").
class TFileColumnsInLocale : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const bool folder = files->isDir(source);
    switch (index.column()) {
      case 1:
        if (!folder) return QLocale().formattedDataSize(files->size(source), 2, QLocale::DataSizeTraditionalFormat);
        break;
      case 2:
        if (folder) return QStringLiteral("Cartella");
        break;
      case 3:
        return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
      default: break;
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt's file dialog, showing its list in the program's locale, with columns
// as wide as their titles and what they show, and a window as wide as its
// own title (the title names the procedure and would otherwise be cut by the
// window's frame).
class TFileDialog : public QFileDialog {
 public:
  TFileDialog(QWidget* parent, const QString& caption, const QString& path, const QString& filter)
      : QFileDialog(parent, caption, path, filter) {
    // The widgets are there only when the desktop gives no dialog of its own.
    if (!findChild<QTreeView*>()) return;
    auto* columns = new TFileColumnsInLocale(this);
    setProxyModel(columns);
    // A folder's entries are read in the background.
    if (auto* files = qobject_cast<QFileSystemModel*>(columns->sourceModel()))
      connect(files, &QFileSystemModel::directoryLoaded, this, [this] { fitColumns(); });
  }

 protected:
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    fitColumns();
    // The frame's title font is the desktop's: room for a bold title and for
    // the frame's icon and buttons.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    int wanted = fm.horizontalAdvance(windowTitle()) + 8 * fm.height();
    if (const QScreen* s = screen()) wanted = std::min(wanted, s->availableGeometry().width());
    if (width() < wanted) resize(wanted, height());
  }

 private:
  // Widens a column cut short; the name keeps the room that is left, and
  // no other column takes more than a third of the list.
  void fitColumns() {
    auto* list = findChild<QTreeView*>();
    if (!list) return;
    QHeaderView* header = list->header();
    for (int i = 0; i < header->count(); ++i) {
      int wanted = header->sectionSizeHint(i);
      if (i > 0) {
        const int shown = static_cast<QAbstractItemView*>(list)->sizeHintForColumn(i);
        wanted = std::max(wanted, std::min(shown, list->viewport()->width() / 3));
      }
      if (header->sectionSize(i) < wanted) header->resizeSection(i, wanted);
    }
  }
};

QString ask(QFileDialog::AcceptMode mode, const QString& caption, const QString& path, const QString& filter) {
  TFileDialog dialog(QApplication::activeWindow(), caption, path, filter);
  dialog.setAcceptMode(mode);
  // Saving asks before overwriting an existing file.
  dialog.setFileMode(mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return QString();
  return dialog.selectedFiles().value(0);
}

class QtFileDialogService : public FileDialogService {
 public:
  QString getSaveFileName(const QString& caption, const QString& proposed, const QString& filter) override {
    return ask(QFileDialog::AcceptSave, caption, proposed, filter);
  }
  QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter) override {
    return ask(QFileDialog::AcceptOpen, caption, folder, filter);
  }
};

}  // namespace

void InstallQtFileDialogs() {
  static QtFileDialogService service;
  FileDialogService::setInstance(&service);
}
