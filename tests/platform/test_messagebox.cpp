/*
 * Checks the message helpers of the two families, StoreMessages and DocMessages, first through a
 * MessageBoxRecorder and then through the real Qt boxes that InstallQtMessageBoxes puts in place.
 * Constructing a recorder makes it the installed MessageBoxService. It records every box it is
 * asked for and answers from its queue of scripted buttons in order, falling back to the box's
 * default button once the queue is empty. Destroying a recorder puts the previous service back.
 * The Qt test cannot answer inline, because each helper call blocks in a modal box, so a polling
 * timer has to be armed before each call.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "platform/MessageBox.h"
#include "platform/ui/QtMessageBox.h"
#include "support/MessageBoxRecorder.h"

namespace {

// Each helper, called through the recorder: its icon, buttons and default,
// and what it answers to every button.
struct HelperCase {
  const char* name;
  std::function<int()> call;  // the helper's result as an int (bools as 0/1)
  MsgIcon icon;
  MsgButtonSet buttons;
  MsgButton def;
  int resultOnDefault;
  QList<QPair<MsgButton, int>> answers;
};

// Lets helpers that return nothing fit the int-returning call field; the -1 matches
// resultOnDefault in every Ok-only case of the table.
int unit(std::function<void()> f) {
  f();
  return -1;
}

// The bare carriage return reaches the recorder unchanged (the text check in the helper test);
// conversion to newlines is checked only on the Qt box.
const QString kMsg = QStringLiteral("Testo\rseconda riga");
const QString kTitle = QStringLiteral("Informazioni");

// The two families differ only in their defaults: Store's questions default to No or Cancel and
// answer 0, while Doc's default to Yes or Ok and answer 1.
QList<HelperCase> helperCases() {
  using M = MsgButton;
  return {
      {"Store ShowInfo", [] { return unit([] { StoreMessages::ShowInfo(kMsg, kTitle); }); },
       MsgIcon::Information, MsgButtonSet::Ok, M::Ok, -1, {}},
      {"Store ShowWarning", [] { return unit([] { StoreMessages::ShowWarning(kMsg, kTitle); }); },
       MsgIcon::Warning, MsgButtonSet::Ok, M::Ok, -1, {}},
      {"Store ShowMessageYesNo", [] { return int(StoreMessages::ShowMessageYesNo(kMsg, kTitle)); },
       MsgIcon::Information, MsgButtonSet::YesNo, M::No, 0, {{M::Yes, 1}, {M::No, 0}}},
      {"Store ShowMessageWarnYesNo",
       [] { return int(StoreMessages::ShowMessageWarnYesNo(kMsg, kTitle)); }, MsgIcon::Warning,
       MsgButtonSet::YesNo, M::No, 0, {{M::Yes, 1}, {M::No, 0}}},
      {"Store ShowMessageOkCanc", [] { return int(StoreMessages::ShowMessageOkCanc(kMsg, kTitle)); },
       MsgIcon::Information, MsgButtonSet::OkCancel, M::Cancel, 0, {{M::Ok, 1}, {M::Cancel, 0}}},
      {"Doc ShowInfo", [] { return unit([] { DocMessages::ShowInfo(kMsg, kTitle); }); },
       MsgIcon::Information, MsgButtonSet::Ok, M::Ok, -1, {}},
      {"Doc ShowWarning", [] { return unit([] { DocMessages::ShowWarning(kMsg, kTitle); }); },
       MsgIcon::Warning, MsgButtonSet::Ok, M::Ok, -1, {}},
      {"Doc ShowMessageYesNo", [] { return int(DocMessages::ShowMessageYesNo(kMsg, kTitle)); },
       MsgIcon::Information, MsgButtonSet::YesNo, M::Yes, 1, {{M::Yes, 1}, {M::No, 0}}},
      {"Doc ShowMessageWarnYesNo",
       [] { return int(DocMessages::ShowMessageWarnYesNo(kMsg, kTitle)); }, MsgIcon::Warning,
       MsgButtonSet::YesNo, M::Yes, 1, {{M::Yes, 1}, {M::No, 0}}},
      {"Doc ShowMessageOkCanc", [] { return int(DocMessages::ShowMessageOkCanc(kMsg, kTitle)); },
       MsgIcon::Information, MsgButtonSet::OkCancel, M::Ok, 1, {{M::Ok, 1}, {M::Cancel, 0}}},
      // The three-way question returns the standard results 6, 7 and 2.
      {"Doc ShowMessageYesNoCanc", [] { return int(DocMessages::ShowMessageYesNoCanc(kMsg, kTitle)); },
       MsgIcon::Information, MsgButtonSet::YesNoCancel, M::Yes, 6,
       {{M::Yes, 6}, {M::No, 7}, {M::Cancel, 2}}},
  };
}

}  // namespace

TEST(MessageHelpers, IconsButtonsDefaultsAndResults) {
  for (const HelperCase& c : helperCases()) {
    SCOPED_TRACE(c.name);
    MessageBoxRecorder rec;
    // A fresh recorder has an empty script, so this first call is answered with the default
    // button.
    EXPECT_EQ(c.call(), c.resultOnDefault);  // no scripted answer: the default button
    ASSERT_EQ(rec.boxes().size(), 1);
    const MessageBoxRecorder::Box& box = rec.boxes().front();
    EXPECT_EQ(box.text, kMsg);
    EXPECT_EQ(box.caption, kTitle);
    EXPECT_EQ(box.icon, c.icon);
    EXPECT_EQ(box.buttons, c.buttons);
    EXPECT_EQ(box.defaultButton, c.def);
    for (const auto& a : c.answers) {
      rec.answer(a.first);
      EXPECT_EQ(c.call(), a.second) << int(a.first);
    }
    // One box for the default call plus one per scripted answer; for the three-way case that is 1
    // + 3 = 4.
    EXPECT_EQ(rec.boxes().size(), 1 + c.answers.size());
  }
}

TEST(MessageBoxRecorder, ScriptIsUsedInOrderAndPreviousServiceRestored) {
  MessageBoxRecorder outer;
  {
    MessageBoxRecorder inner;
    EXPECT_EQ(MessageBoxService::installed(), &inner);
    inner.answer(MsgButton::Yes);
    inner.answer(MsgButton::No);
    EXPECT_TRUE(StoreMessages::ShowMessageYesNo("a", "t"));
    EXPECT_FALSE(DocMessages::ShowMessageYesNo("b", "t"));
    EXPECT_TRUE(DocMessages::ShowMessageYesNo("c", "t"));  // script used up: default Yes
    EXPECT_EQ(inner.boxes().size(), 3);
    // While the inner recorder is installed, boxes never reach the outer one.
    EXPECT_TRUE(outer.boxes().isEmpty());
  }
  EXPECT_EQ(MessageBoxService::installed(), &outer);
  StoreMessages::ShowInfo("d", "t");
  EXPECT_EQ(outer.boxes().size(), 1);
}

namespace {

// Creates the application only once per process, on the offscreen platform unless a platform is
// already chosen. argc and argv are static because QApplication keeps referring to them. If a
// plain QCoreApplication already exists, the cast yields null and the caller skips.
QApplication* guiApp() {
  if (!QCoreApplication::instance()) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tests_platform";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
  }
  return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Waits for the modal box, lets the check look at it, then acts on it.
void whenBoxShows(std::function<void(QMessageBox*)> act) {
  // The timer lives on the heap and is freed with deleteLater because it must outlast this
  // function. Every 10 ms it looks for a visible modal QMessageBox and stops at the first one, so
  // each arming acts on exactly one box.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(box);
  });
  timer->start();
}

}  // namespace

TEST(QtMessageBox, ShowsItalianButtonsAndReturnsTheChoice) {
  if (!guiApp()) GTEST_SKIP() << "another kind of application object already exists";
  // The Qt boxes must be the only service; any live recorder would intercept the calls.
  ASSERT_EQ(MessageBoxService::installed(), nullptr);
  InstallQtMessageBoxes();

  QString seenText, seenTitle, seenDefault;
  QStringList seenButtons;
  QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
  whenBoxShows([&](QMessageBox* box) {
    seenText = box->text();
    seenTitle = box->windowTitle();
    seenIcon = box->icon();
    // Sorting object name and text pairs makes the check independent of the order in which the box
    // lays out its buttons.
    for (QAbstractButton* b : box->buttons()) seenButtons << b->objectName() + ":" + b->text();
    seenButtons.sort();
    seenDefault = box->defaultButton() ? box->defaultButton()->objectName() : QString();
    box->findChild<QPushButton*>("btnYes")->click();
  });
  // Both the "\r\n" pair and the lone "\r" must come out as single newlines.
  EXPECT_TRUE(StoreMessages::ShowMessageWarnYesNo(QStringLiteral("Uno\r\nDue\rTre"), "Attenzione"));
  EXPECT_EQ(seenText, QStringLiteral("Uno\nDue\nTre"));
  EXPECT_EQ(seenTitle, QStringLiteral("Attenzione"));
  EXPECT_EQ(seenIcon, QMessageBox::Warning);
  EXPECT_EQ(seenButtons, (QStringList{"btnNo:No", QString::fromUtf8("btnYes:S\u00EC")}));
  EXPECT_EQ(seenDefault, QStringLiteral("btnNo"));

  // Escape on the three-way question gives Cancel (2), not the default.
  QStringList threeWay;
  whenBoxShows([&](QMessageBox* box) {
    for (QAbstractButton* b : box->buttons()) threeWay << b->text();
    threeWay.sort();
    // The key event is sent directly to the box. Escape yields Cancel even though Yes is the
    // default on this question.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(box, &press);
  });
  EXPECT_EQ(DocMessages::ShowMessageYesNoCanc("Salvare?", "Informazioni"), MsgButton::Cancel);
  EXPECT_EQ(threeWay, (QStringList{"Annulla", "No", QString::fromUtf8("S\u00EC")}));

  // Rich text in a message is shown as it is, not interpreted.
  // The text can be selected with the mouse, to copy an address or an error.
  QString shown;
  // Starting from AutoText means the check below passes only if the box actually set PlainText.
  Qt::TextFormat format = Qt::AutoText;
  Qt::TextInteractionFlags interaction;
  whenBoxShows([&](QMessageBox* box) {
    shown = box->text();
    format = box->textFormat();
    interaction = box->textInteractionFlags();
    box->findChild<QPushButton*>("btnOk")->click();
  });
  StoreMessages::ShowInfo("<b>grassetto</b>", "Informazioni");
  EXPECT_EQ(shown, QStringLiteral("<b>grassetto</b>"));
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_TRUE(interaction.testFlag(Qt::TextSelectableByMouse));
}
