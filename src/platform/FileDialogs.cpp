/*
 * Holds one unowned service pointer that the accessors and both Ask shortcuts read, so a
 * setInstance call takes effect for every later question.
 */
#include "platform/FileDialogs.h"

namespace {
FileDialogService* g_fileDialogs = nullptr;
}

FileDialogService* FileDialogService::instance() { return g_fileDialogs; }

void FileDialogService::setInstance(FileDialogService* service) { g_fileDialogs = service; }

// No service gives an empty name, the same as cancelling.
QString AskSaveFileName(const QString& caption, const QString& proposed, const QString& filter) {
  return g_fileDialogs ? g_fileDialogs->getSaveFileName(caption, proposed, filter) : QString();
}

QString AskOpenFileName(const QString& caption, const QString& folder, const QString& filter) {
  return g_fileDialogs ? g_fileDialogs->getOpenFileName(caption, folder, filter) : QString();
}
