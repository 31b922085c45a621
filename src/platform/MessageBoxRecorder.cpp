/*
 * A test service that installs itself when built, remembering the service it displaced, and logs
 * each box before answering from the scripted queue.
 */
#include "platform/MessageBoxRecorder.h"

MessageBoxRecorder::MessageBoxRecorder() : previous_(MessageBoxService::installed()) {
  MessageBoxService::setInstance(this);
}

MessageBoxRecorder::~MessageBoxRecorder() {
  // Restores only while still installed, so a service installed later is not pushed out.
  if (MessageBoxService::installed() == this) MessageBoxService::setInstance(previous_);
}

MsgButton MessageBoxRecorder::show(const QString& text, const QString& caption, MsgIcon icon,
                                   MsgButtonSet buttons, MsgButton defaultButton) {
  boxes_.append(Box{text, caption, icon, buttons, defaultButton});
  if (!script_.isEmpty()) return script_.takeFirst();
  return defaultButton;
}
