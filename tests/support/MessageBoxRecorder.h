#pragma once
// A message-box service for tests: records every box and answers from a
// script, or with the box's default button when the script is empty.
#include <QList>
#include <QString>

#include "platform/MessageBox.h"

class MessageBoxRecorder : public MessageBoxService {
 public:
  struct Box {
    QString text;
    QString caption;
    MsgIcon icon;
    MsgButtonSet buttons;
    MsgButton defaultButton;
  };

  MessageBoxRecorder();            // installs itself
  ~MessageBoxRecorder() override;  // restores the previous service

  MsgButton show(const QString& text, const QString& caption, MsgIcon icon, MsgButtonSet buttons,
                 MsgButton defaultButton) override;

  void answer(MsgButton b) { m_script.append(b); }
  const QList<Box>& boxes() const { return m_boxes; }
  void clear() { m_boxes.clear(); m_script.clear(); }

 private:
  QList<Box> m_boxes;
  QList<MsgButton> m_script;
  MessageBoxService* m_previous = nullptr;
};
