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

  void answer(MsgButton b) { script_.append(b); }
  const QList<Box>& boxes() const { return boxes_; }
  void clear() { boxes_.clear(); script_.clear(); }

 private:
  QList<Box> boxes_;
  QList<MsgButton> script_;
  MessageBoxService* previous_ = nullptr;
};
