/*
 * Records each message box and answers from its script; construction installs the recorder over
 * the saved previous service, and destruction restores that one.
 */
#include "support/MessageBoxRecorder.h"

MessageBoxRecorder::MessageBoxRecorder() : m_previous(MessageBoxService::installed()) {
  MessageBoxService::setInstance(this);
}

MessageBoxRecorder::~MessageBoxRecorder() {
  // Restores only while still installed, so a service installed after this one stays in place.
  if (MessageBoxService::installed() == this) MessageBoxService::setInstance(m_previous);
}

MsgButton MessageBoxRecorder::show(const QString& text, const QString& caption, MsgIcon icon,
                                   MsgButtonSet buttons, MsgButton defaultButton) {
  m_boxes.append(Box{text, caption, icon, buttons, defaultButton});
  if (!m_script.isEmpty()) return m_script.takeFirst();
  return defaultButton;
}
