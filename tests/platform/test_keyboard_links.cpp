// A label's links for a user at the keyboard: one Tab stop per link, in
// reading order both ways, each shown selected, Enter following it; a label
// without a link is no stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/ui/KeyboardUse.h"
#include "support/GuiApp.h"
#include "support/KeyPress.h"
#include "support/KeyboardWalk.h"

namespace {

struct Window {
  QWidget window;
  QLineEdit* before = new QLineEdit(&window);
  LinkLabel* label = new LinkLabel(&window);
  QLineEdit* after = new QLineEdit(&window);

  Window() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(label);
    layout->addWidget(after);
    before->setObjectName(QStringLiteral("before"));
    label->setObjectName(QStringLiteral("label"));
    after->setObjectName(QStringLiteral("after"));
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
  }
};

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  testsupport::pressKey(QApplication::focusWidget(), key, modifiers);
}

}  // namespace

// Three links: one with a bold word inside (one stop), one that starts its
// own paragraph (where the label's own walk back would stay on it).
TEST(LinkLabel, EachLinkIsOneStopBothWaysAndEnterFollowsIt) {
  testsupport::guiApp();
  Window w;
  QStringList followed;
  QObject::connect(w.label, &QLabel::linkActivated, [&](const QString& href) { followed << href; });
  w.label->SetLinkText(QStringLiteral("<p>Vedi <a href=\"uno\">la guida</a> e <a href=\"due\"><b>il</b> modulo</a>.</p>"
                                      "<p><a href=\"tre\">Il portale</a></p>"));
  EXPECT_EQ(w.label->LinkCount(), 3);
  EXPECT_EQ(w.label->focusPolicy(), Qt::StrongFocus);

  const std::vector<std::string> forward = {"before", "label [la guida]", "label [il modulo]", "label [Il portale]",
                                            "after"};
  w.before->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(testsupport::walkKeyboard(Qt::Key_Tab, Qt::NoModifier, forward.size() - 1), forward);
  EXPECT_EQ(testsupport::walkKeyboard(Qt::Key_Backtab, Qt::ShiftModifier, forward.size() - 1),
            std::vector<std::string>(forward.rbegin(), forward.rend()));

  for (const char* href : {"uno", "due", "tre"}) {
    SCOPED_TRACE(href);
    press(Qt::Key_Tab);
    followed.clear();
    press(Qt::Key_Return);
    EXPECT_EQ(followed, QStringList{QString::fromLatin1(href)});
    EXPECT_EQ(QApplication::focusWidget(), w.label);
  }
}

// A text without a link makes no stop; one with a link makes one again.
TEST(LinkLabel, ATextWithoutALinkIsNoStop) {
  testsupport::guiApp();
  Window w;
  for (const char* text : {"", "Solo testo, <b>niente</b> collegamenti.", "<a name=\"segno\">Un segno</a> senza indirizzo"}) {
    SCOPED_TRACE(text);
    w.label->SetLinkText(QString::fromUtf8(text));
    EXPECT_EQ(w.label->LinkCount(), 0);
    EXPECT_EQ(w.label->focusPolicy(), Qt::NoFocus);
    w.before->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(testsupport::keyboardAt(), "after");
  }
  w.label->SetLinkText(QStringLiteral("<a href=\"x\">Un collegamento</a>"));
  w.before->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Tab);
  EXPECT_EQ(testsupport::keyboardAt(), "label [Un collegamento]");
}
