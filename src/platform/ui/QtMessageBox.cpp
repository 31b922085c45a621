#include "platform/ui/QtMessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <cstdio>

#include "platform/MessageBox.h"

namespace {

// The Qt message box: icon, Italian buttons, the default button. Escape
// picks Cancel (or No on a Yes/No box); a box closed without any button
// gives the default one.
class QtMessageBoxService : public MessageBoxService {
 public:
  MsgButton show(const QString& text, const QString& caption, MsgIcon icon, MsgButtonSet buttons,
                 MsgButton defaultButton) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
      // No windows to show it in (a tool without a GUI): say it on stderr.
      std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
      return defaultButton;
    }

    const QPointer<QWidget> owner = QApplication::activeWindow();
    QMessageBox box(owner);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.setWindowTitle(caption);
    // Messages are plain text; CR (alone or before LF) separates lines.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(u'\r', u'\n');
    box.setTextFormat(Qt::PlainText);
    box.setText(shown);
    // The text can be selected and copied (an address that could not be
    // opened, an error to pass on to the support).
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    switch (icon) {
      case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
      case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
      case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
      case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    }

    struct Def { MsgButton id; QMessageBox::StandardButton std; const char16_t* label; const char* name; };
    static const Def defs[] = {
        {MsgButton::Ok, QMessageBox::Ok, u"OK", "btnOk"},
        {MsgButton::Yes, QMessageBox::Yes, u"S\u00EC", "btnYes"},
        {MsgButton::No, QMessageBox::No, u"No", "btnNo"},
        {MsgButton::Cancel, QMessageBox::Cancel, u"Annulla", "btnCancel"},
    };
    QList<MsgButton> wanted;
    switch (buttons) {
      case MsgButtonSet::Ok: wanted = {MsgButton::Ok}; break;
      case MsgButtonSet::OkCancel: wanted = {MsgButton::Ok, MsgButton::Cancel}; break;
      case MsgButtonSet::YesNo: wanted = {MsgButton::Yes, MsgButton::No}; break;
      case MsgButtonSet::YesNoCancel:
        wanted = {MsgButton::Yes, MsgButton::No, MsgButton::Cancel};
        break;
    }
    QList<QPair<QAbstractButton*, MsgButton>> made;
    for (const Def& d : defs) {
      if (!wanted.contains(d.id)) continue;
      QPushButton* b = box.addButton(d.std);
      b->setText(QString::fromUtf16(d.label));
      b->setObjectName(QString::fromLatin1(d.name));
      made.append({b, d.id});
      if (d.id == defaultButton) box.setDefaultButton(b);
    }
    if (wanted.size() == 1) box.setEscapeButton(made.front().first);

    box.exec();
    // The keyboard goes back to the window the message was about. A window
    // manager does this by itself; without one the display would leave the
    // keyboard nowhere once the box is gone.
    if (owner && owner->isVisible()) owner->activateWindow();
    QAbstractButton* clicked = box.clickedButton();
    for (const auto& m : made)
      if (m.first == clicked) return m.second;
    return defaultButton;
  }
};

}  // namespace

void InstallQtMessageBoxes() {
  static QtMessageBoxService service;
  MessageBoxService::setDefault(&service);
}
