/*
 * Every box passes through instance(), which picks the service and counts the call; each helper
 * here calls it once per box, so shownCount() matches the boxes they asked for. The choice goes:
 * the service set with setInstance, then the one set with setDefault, then a static stderr service
 * that answers with the default button. The Store and Doc helper families differ only in their
 * default button, so with no one to answer, a Store question returns false and a Doc question
 * returns true.
 */
#include "platform/MessageBox.h"

#include <cstdio>

namespace {

// Without a display there is nobody to ask: the box is said on stderr and
// its default button is the answer. The program installs the windowed
// service at start-up (InstallQtMessageBoxes).
class StderrMessageBoxService : public MessageBoxService {
 public:
  // Icon and button set are ignored; caption and text go out as UTF-8 on one line.
  MsgButton show(const QString& text, const QString& caption, MsgIcon, MsgButtonSet,
                 MsgButton defaultButton) override {
    std::fprintf(stderr, "%s: %s\n", caption.toUtf8().constData(), text.toUtf8().constData());
    return defaultButton;
  }
};

// Created on first use and kept for the rest of the run, so instance() always has a reference to
// return.
StderrMessageBoxService& fallbackService() {
  static StderrMessageBoxService service;
  return service;
}

// Neither pointer is owned; a null one passes the choice to the next in line.
MessageBoxService* g_default = nullptr;
MessageBoxService* g_service = nullptr;
unsigned long long g_shown = 0;

// True only when the answer equals positive: with the stderr fallback, a Store Yes/No box gets No
// and yields false.
bool ask(const QString& msg, const QString& title, MsgIcon icon, MsgButtonSet set, MsgButton def,
         MsgButton positive) {
  return MessageBoxService::instance().show(msg, title, icon, set, def) == positive;
}

}  // namespace

MessageBoxService& MessageBoxService::instance() {
  // Counted before the choice, so a box is counted whichever service shows it, a recorder
  // included.
  ++g_shown;
  if (g_service) return *g_service;
  return g_default ? *g_default : fallbackService();
}

unsigned long long MessageBoxService::shownCount() { return g_shown; }

void MessageBoxService::setDefault(MessageBoxService* service) { g_default = service; }

void MessageBoxService::setInstance(MessageBoxService* service) { g_service = service; }

MessageBoxService* MessageBoxService::installed() { return g_service; }

namespace StoreMessages {
void ShowInfo(const QString& msg, const QString& title) {
  MessageBoxService::instance().show(msg, title, MsgIcon::Information, MsgButtonSet::Ok, MsgButton::Ok);
}
void ShowWarning(const QString& msg, const QString& title) {
  MessageBoxService::instance().show(msg, title, MsgIcon::Warning, MsgButtonSet::Ok, MsgButton::Ok);
}
bool ShowMessageYesNo(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Information, MsgButtonSet::YesNo, MsgButton::No, MsgButton::Yes);
}
bool ShowMessageWarnYesNo(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Warning, MsgButtonSet::YesNo, MsgButton::No, MsgButton::Yes);
}
bool ShowMessageOkCanc(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Information, MsgButtonSet::OkCancel, MsgButton::Cancel, MsgButton::Ok);
}
}  // namespace StoreMessages

namespace DocMessages {
void ShowInfo(const QString& msg, const QString& title) {
  MessageBoxService::instance().show(msg, title, MsgIcon::Information, MsgButtonSet::Ok, MsgButton::Ok);
}
void ShowWarning(const QString& msg, const QString& title) {
  MessageBoxService::instance().show(msg, title, MsgIcon::Warning, MsgButtonSet::Ok, MsgButton::Ok);
}
bool ShowMessageYesNo(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Information, MsgButtonSet::YesNo, MsgButton::Yes, MsgButton::Yes);
}
bool ShowMessageWarnYesNo(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Warning, MsgButtonSet::YesNo, MsgButton::Yes, MsgButton::Yes);
}
bool ShowMessageOkCanc(const QString& msg, const QString& title) {
  return ask(msg, title, MsgIcon::Information, MsgButtonSet::OkCancel, MsgButton::Ok, MsgButton::Ok);
}
MsgButton ShowMessageYesNoCanc(const QString& msg, const QString& title) {
  return MessageBoxService::instance().show(msg, title, MsgIcon::Information,
                                            MsgButtonSet::YesNoCancel, MsgButton::Yes);
}
}  // namespace DocMessages
