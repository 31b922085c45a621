#pragma once
// The file-name questions (save as, open) go through one injectable service,
// like the message boxes: logic asks, the display side answers. Without an
// installed service there is nobody to ask and the answer is "cancelled"
// (an empty name).
#include <QString>

class FileDialogService {
 public:
  virtual ~FileDialogService() = default;
  // The name chosen for saving (the service asks before overwriting an
  // existing file); empty when cancelled. proposed may carry a folder.
  virtual QString getSaveFileName(const QString& caption, const QString& proposed, const QString& filter) = 0;
  // The name of an existing file chosen for reading; empty when cancelled.
  virtual QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter) = 0;

  // The service in use, or nullptr when none is installed.
  static FileDialogService* instance();
  // Installs a service (not owned); nullptr removes it.
  static void setInstance(FileDialogService* service);
};

// Shortcuts that answer "cancelled" when no service is installed.
QString AskSaveFileName(const QString& caption, const QString& proposed, const QString& filter);
QString AskOpenFileName(const QString& caption, const QString& folder, const QString& filter);
