#pragma once
// Every message box of the program goes through one injectable service, so
// that tests can record the boxes and script the answers.
#include <QFlags>
#include <QString>
#include <memory>

enum class MsgIcon { Information, Warning, Error, Question };

// The answer of a box. The numbers are fixed (1 OK to 7 No) and never
// reused, so that an answer written out as a number keeps its meaning.
enum class MsgButton { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

enum class MsgButtonSet { Ok, OkCancel, YesNo, YesNoCancel };

class MessageBoxService {
 public:
  virtual ~MessageBoxService() = default;
  // Shows the box and returns the button pressed (the default button when the
  // box is closed without a choice).
  virtual MsgButton show(const QString& text, const QString& caption, MsgIcon icon,
                         MsgButtonSet buttons, MsgButton defaultButton) = 0;

  // The service in use: the one installed with setInstance (tests), else the
  // default (the windowed one, once the program has set it), else a service
  // that writes the box on stderr and answers with its default button.
  static MessageBoxService& instance();
  // How many boxes were asked for so far (every box goes through
  // instance()): lets a command see whether the work it called has already
  // told the user of its failure, so that it is not told twice.
  static unsigned long long shownCount();
  // Installs a service (not owned); nullptr restores the default one.
  static void setInstance(MessageBoxService* service);
  // The service installed with setInstance, or nullptr when the default is in use.
  static MessageBoxService* installed();
  // Sets the default service (not owned), normally the windowed one.
  static void setDefault(MessageBoxService* service);
};

// The two families of helpers. The data module's questions default to the
// negative answer, the document helpers' questions to Yes or OK.
namespace StoreMessages {
void ShowInfo(const QString& msg, const QString& title);
void ShowWarning(const QString& msg, const QString& title);
bool ShowMessageYesNo(const QString& msg, const QString& title);      // default No
bool ShowMessageWarnYesNo(const QString& msg, const QString& title);  // default No
bool ShowMessageOkCanc(const QString& msg, const QString& title);     // default Cancel
}  // namespace StoreMessages

namespace DocMessages {
void ShowInfo(const QString& msg, const QString& title);
void ShowWarning(const QString& msg, const QString& title);
bool ShowMessageYesNo(const QString& msg, const QString& title);      // default Yes
bool ShowMessageWarnYesNo(const QString& msg, const QString& title);  // default Yes
bool ShowMessageOkCanc(const QString& msg, const QString& title);     // default OK
MsgButton ShowMessageYesNoCanc(const QString& msg, const QString& title);  // default Yes
}  // namespace DocMessages
