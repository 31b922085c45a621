// The merge form and the preview form belong to the window the user works
// in: shown over it (its child, so the window manager keeps them above it
// and hands the focus back to it), and never minimised, because under a
// window manager a minimised child takes its parents off the screen.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>

#include "MergeTestSupport.h"
#include "merge/ui/uDocMergerForm.h"
#include "merge/ui/uDocViewer.h"
#include "platform/MessageBox.h"
#include "support/GuiApp.h"

using testsupport::guiApp;

namespace {

// What a form looked like at one moment.
struct FormSeen {
  bool shown = false;
  Qt::WindowStates state;
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QString caption;
  QSize size;
  bool ownerOnScreen = false;  // the owner visible and not minimised then
};

FormSeen Look(const QString& objectName, QWidget* owner) {
  FormSeen s;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != objectName || !w->isVisible()) continue;
    s.shown = true;
    s.state = w->windowState();
    s.parent = w->parentWidget();
    s.modality = w->windowModality();
    s.caption = w->windowTitle();
    s.size = w->size();
  }
  s.ownerOnScreen = owner->isVisible() && !(owner->windowState() & Qt::WindowMinimized);
  return s;
}

// An empty queue makes the run fail with its warning; the warning comes
// while the form is on the screen, so the box service looks at the form.
class FormAtWarning : public MessageBoxService {
 public:
  explicit FormAtWarning(QWidget* owner) : m_owner(owner), m_previous(MessageBoxService::installed()) {
    MessageBoxService::setInstance(this);
  }
  ~FormAtWarning() override { MessageBoxService::setInstance(m_previous); }
  MsgButton show(const QString& text, const QString&, MsgIcon, MsgButtonSet, MsgButton defaultButton) override {
    texts << text;
    seen = Look(QStringLiteral("frmDocMerger"), m_owner);
    return defaultButton;
  }
  QStringList texts;
  FormSeen seen;

 private:
  QWidget* m_owner;
  MessageBoxService* m_previous;
};

// Runs the action inside the modal loop of a window standing for the
// instance window.
void InsideModalOwner(QDialog& owner, const std::function<void()>& action) {
  owner.setObjectName(QStringLiteral("owner"));
  owner.resize(400, 300);
  QTimer::singleShot(0, &owner, [&] {
    action();
    owner.accept();
  });
  owner.exec();
}

}  // namespace

TEST(MergeFormOwner, TheFormIsShownOverTheUsersWindowNeverMinimised) {
  ASSERT_NE(guiApp(), nullptr);
  struct Case {
    const char* name;
    std::function<bool()> run;
  };
  const std::vector<Case> cases = {
      {"the program's run while the merger works", [] {
         TDocMerger merger;
         return RunMergeWithForm(merger);
       }},
      {"the form's own run", [] {
         std::unique_ptr<TfrmDocMerger> form(CreateDocMergerInstance());
         return form->Merge();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDialog owner;
    FormAtWarning probe(&owner);
    bool result = true;
    InsideModalOwner(owner, [&] { result = c.run(); });
    EXPECT_FALSE(result);
    ASSERT_EQ(probe.texts, QStringList{QStringLiteral("Errore durante l'elaborazione del documento.")});
    const FormSeen& s = probe.seen;
    ASSERT_TRUE(s.shown) << "the form was not on the screen while the run worked";
    EXPECT_FALSE(s.state & Qt::WindowMinimized);
    EXPECT_EQ(s.parent, &owner);
    EXPECT_NE(s.modality, Qt::NonModal);
    EXPECT_EQ(s.caption, "Elaborazione in corso...");
    EXPECT_EQ(s.size, QSize(366, 263));
    EXPECT_TRUE(s.ownerOnScreen);
    // The form is gone once the run has ended.
    EXPECT_FALSE(Look(QStringLiteral("frmDocMerger"), &owner).shown);
  }
}

TEST(MergeFormOwner, ThePreviewIsShownMaximisedOverTheUsersWindow) {
  ASSERT_NE(guiApp(), nullptr);
  QDialog owner;
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  stream.write(mergetest::rtfDoc("Anteprima\\par ").toLatin1());
  FormSeen seen;
  bool ownerAfter = false;
  InsideModalOwner(owner, [&] {
    QTimer::singleShot(0, [&] {
      seen = Look(QStringLiteral("frmDocViewer"), &owner);
      if (frmDocViewer) frmDocViewer->close();
    });
    RTFPreview(QStringLiteral("Lettera"), &stream);
    ownerAfter = owner.isVisible() && !(owner.windowState() & Qt::WindowMinimized);
  });
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.caption, "Anteprima di: Lettera");
  EXPECT_TRUE(seen.state & Qt::WindowMaximized);
  EXPECT_FALSE(seen.state & Qt::WindowMinimized);
  EXPECT_EQ(seen.parent, &owner);
  EXPECT_NE(seen.modality, Qt::NonModal);
  EXPECT_TRUE(seen.ownerOnScreen);
  EXPECT_TRUE(ownerAfter);
  EXPECT_EQ(frmDocViewer, nullptr);
}
