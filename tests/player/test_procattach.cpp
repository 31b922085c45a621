// The attachments window and the opening of attachments: placed where the
// form stays readable, with its title bar, toggled, counted, usable over a
// modal form and from the keyboard; a copy is opened only when the desktop
// would show it rather than run it.
#include <gtest/gtest.h>
#include <memory>

#include <QDialog>
#include <QKeyEvent>
#include <QTabWidget>
#include <QFileInfo>
#include <QScreen>
#include <QTableView>
#include <QWindow>

#include "documents/uFormDocModel.h"
#include "documents/ui/dFormDoc.h"
#include "documents/ui/uFormDocField.h"
#include "player/uAttachOpen.h"
#include "player/ui/uGestInstance.h"
#include "player/ui/uProcAttach.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

namespace {

QPoint ExpectedCorner(const QWidget* w) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  return QPoint(screen.left() + screen.width() - w->frameGeometry().width(), screen.top());
}

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void Press(QWidget* target, int key) {
  QKeyEvent ev(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &ev);
  Settle();
}

class FormPlayer : public GuidedFormPlayer {
 public:
  TVarRegistry* GetGlobalRegistry() const override { return nullptr; }
  bool GetEditMode() const override { return true; }
};

bool HasExecBits(const QString& path) {
  return QFileInfo(path).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser);
}

}  // namespace

TEST(ProcAttach, ToggleShowsClosesAndMakesANewWindowAtTheTopRight) {
  GuiApp();
  WindowEnv e;
  e.addAttachment(1, QStringLiteral("modulo.pdf"), QByteArray("%PDF-1.4"), QStringLiteral("Modulo di domanda"));
  e.newInstance();
  e.dm().OpenProcVerAllegati(kProcVer, kTrans);
  ASSERT_TRUE(dlgProcAttach.isNull());

  ToggleAttach();
  Settle();  // placed again once its frame is known
  ASSERT_FALSE(dlgProcAttach.isNull());
  EXPECT_TRUE(dlgProcAttach->isVisible());
  EXPECT_FALSE(dlgProcAttach->isModal());
  EXPECT_EQ(dlgProcAttach->windowTitle(), QStringLiteral("ALLEGATI"));
  EXPECT_EQ(dlgProcAttach->size(), QSize(296, 217));
  EXPECT_EQ(dlgProcAttach->pos(), ExpectedCorner(dlgProcAttach));
  EXPECT_EQ(dlgProcAttach->dgProcAttach->model()->rowCount(), 1);

  ToggleAttach();
  EXPECT_TRUE(dlgProcAttach.isNull());

  ToggleAttach();
  Settle();
  ASSERT_FALSE(dlgProcAttach.isNull());
  EXPECT_TRUE(dlgProcAttach->isVisible());
  EXPECT_EQ(dlgProcAttach->pos(), ExpectedCorner(dlgProcAttach));
  CloseAttach();
  EXPECT_TRUE(dlgProcAttach.isNull());
  CloseAttach();  // nothing to close
}

// Where the window goes, on a screen of 1024x768, for a frame of 298x242
// (the window inside a title bar and thin borders); the guided form fills
// the screen and shows its page from row 74 to row 713.
TEST(ProcAttach, PlacedWhereTheFormStaysReadable) {
  const QRect screen(0, 0, 1024, 768);
  const QSize frame(298, 242);
  const QRect full(0, 0, 1024, 768);
  const QRect page(0, 74, 1024, 640);
  struct Case {
    const char* what;
    QRect form;
    QRect page;
    QList<QRect> fields;
    QPoint at;
  } cases[] = {
      {"no form: the screen's top right", {}, {}, {}, {726, 0}},
      {"room right of the form", {0, 0, 600, 768}, {}, {}, {600, 0}},
      {"room left of the form", {424, 0, 600, 768}, {}, {}, {126, 0}},
      {"room below the form", {0, 0, 1024, 500}, {}, {}, {726, 500}},
      {"room above the form", {0, 300, 1024, 468}, {}, {}, {726, 58}},
      {"a window filling the screen, no page known", full, {}, {}, {726, 0}},
      {"fields on the left: the page's top right", full, page, {{30, 80, 600, 24}, {30, 110, 600, 24}}, {726, 74}},
      {"a note across the page: right under it", full, page, {{0, 74, 1024, 100}, {30, 180, 430, 24}}, {726, 174}},
      {"a gap just tall enough", full, page, {{0, 74, 1024, 10}, {0, 326, 1024, 10}}, {726, 84}},
      {"a gap one row too short", full, page, {{0, 74, 1024, 10}, {0, 325, 1024, 10}}, {726, 335}},
      {"fields out of order", full, page, {{0, 325, 1024, 10}, {0, 74, 1024, 10}}, {726, 335}},
      {"the page full: its bottom right", full, page, {{0, 74, 1024, 300}, {0, 380, 1024, 334}}, {726, 472}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint at = PlaceAttachWindow(frame, screen, c.form, c.page, c.fields);
    EXPECT_EQ(at, c.at);
    const QRect placed(at, frame);
    EXPECT_TRUE(screen.contains(placed));
    if (!c.form.isEmpty() && c.page.isEmpty() && c.form != full) {
      EXPECT_FALSE(placed.intersects(c.form));
    }
  }
  // A second screen right of the first.
  EXPECT_EQ(PlaceAttachWindow(frame, QRect(1024, 0, 1024, 768), {}, {}, {}), QPoint(1750, 0));
}

// Over the guided form the window has a title bar, keeps off the fields of
// the page, takes the keyboard on the first attachment and gives it back
// to the form when Esc or its title bar's button closes it.
TEST(ProcAttach, OverTheGuidedFormKeepsOffTheFieldsAndTakesTheKeyboard) {
  GuiApp();
  WindowEnv e;
  e.addAttachment(1, QStringLiteral("modulo.pdf"), QByteArray("%PDF-1.4"), QStringLiteral("Modulo di domanda"));
  e.addAttachment(2, QStringLiteral("leggimi.txt"), QByteArray("Istruzioni"), QStringLiteral("Istruzioni"));
  e.newInstance();
  e.dm().OpenProcVerAllegati(kProcVer, kTrans);
  FormPlayer player;
  TdlgFormDoc form;
  form.CreateFormDoc(QStringLiteral("Domanda di contributo"), QString(), nullptr, &player, false, 1);
  ASSERT_TRUE(form.LoadFieldDefsFromXMLFile(QStringLiteral(QORP_TEST_DATA "/player/attach_form.xml")));
  ASSERT_TRUE(form.RenderControls(false, 1, 0));
  form.setModal(true);
  form.show();
  Settle();
  ASSERT_EQ(QApplication::activeModalWidget(), &form);
  QWidget* field = form.FindFormFieldByName(QStringLiteral("NOME"))->ControlInput();
  QApplication::setActiveWindow(&form);
  field->setFocus(Qt::TabFocusReason);
  Settle();
  ASSERT_EQ(QApplication::focusWidget(), field);
  const QList<QRect> fields = form.FieldAreas();
  // The note, and caption and input of the three fields.
  ASSERT_EQ(fields.size(), 7);

  for (int showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    ToggleAttach();
    Settle();
    ASSERT_FALSE(dlgProcAttach.isNull());
    TdlgProcAttach* w = dlgProcAttach.data();
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->parentWidget(), &form);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("ALLEGATI"));
    const Qt::WindowFlags flags = w->windowFlags();
    EXPECT_FALSE(flags & Qt::FramelessWindowHint);
    EXPECT_NE(w->windowType(), Qt::Popup);
    EXPECT_NE(w->windowType(), Qt::ToolTip);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    const QRect frame = w->frameGeometry();
    EXPECT_TRUE(form.screen()->availableGeometry().contains(frame));
    // Over the page, not over the title, the steps or the buttons.
    EXPECT_TRUE(form.PageArea().contains(frame));
    for (const QRect& f : fields)
      EXPECT_FALSE(frame.intersects(f)) << f.x() << ',' << f.y() << ' ' << f.width() << 'x' << f.height();
    // The keyboard on the first attachment.
    EXPECT_EQ(QApplication::activeWindow(), w);
    EXPECT_EQ(QApplication::focusWidget(), w->dgProcAttach);
    EXPECT_EQ(w->dgProcAttach->currentIndex().row(), 0);
    // Closed: the keyboard is back in the field.
    if (showing == 1)
      Press(w->dgProcAttach, Qt::Key_Escape);
    else
      w->windowHandle()->close();  // as the title bar's button does
    Settle();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), &form);
    EXPECT_EQ(QApplication::focusWidget(), field);
  }
  CloseAttach();
}

TEST(ProcAttach, UsableOverAModalFormAndClosedWithIt) {
  GuiApp();
  WindowEnv e;
  e.newInstance();
  e.dm().OpenProcVerAllegati(kProcVer, kTrans);
  auto* form = new QDialog;
  form->setModal(true);
  form->show();
  ASSERT_EQ(QApplication::activeModalWidget(), form);
  ShowAttach();
  ASSERT_FALSE(dlgProcAttach.isNull());
  // A child of the modal form is not blocked by it.
  EXPECT_EQ(dlgProcAttach->parentWidget(), form);
  EXPECT_TRUE(dlgProcAttach->isVisible());
  delete form;
  EXPECT_TRUE(dlgProcAttach.isNull());
}

// Above its form only, never above the other programs (a document opened
// from it shows in front of it); and every showing places it again as its
// first showing does, wherever the user dragged it, so that it never comes
// back off the screen.
TEST(ProcAttach, AboveItsFormOnlyAndPlacedAgainAtEveryShowing) {
  GuiApp();
  WindowEnv e;
  e.addAttachment(1, QStringLiteral("modulo.pdf"), QByteArray("%PDF-1.4"), QStringLiteral("Modulo di domanda"));
  e.newInstance();
  e.dm().OpenProcVerAllegati(kProcVer, kTrans);
  QDialog form;
  form.resize(400, 300);
  form.setModal(true);
  form.show();
  Settle();
  ASSERT_EQ(QApplication::activeModalWidget(), &form);
  ShowAttach();
  Settle();
  ASSERT_FALSE(dlgProcAttach.isNull());
  TdlgProcAttach* w = dlgProcAttach.data();
  EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(w->windowType(), Qt::Tool);
  ASSERT_NE(w->windowHandle(), nullptr);
  EXPECT_EQ(w->windowHandle()->transientParent(), form.windowHandle());
  const QRect area = form.screen()->availableGeometry();
  const QRect first = w->frameGeometry();
  ASSERT_TRUE(area.contains(first));

  struct Case {
    const char* what;
    QPoint to;  // where the frame is dragged
    bool esc;   // closed with Esc, else with its title bar's button
  } cases[] = {
      {"a few pixels left at the bottom right, Esc", area.bottomRight() - QPoint(4, 4), true},
      {"a few pixels left at the bottom right, title bar", area.bottomRight() - QPoint(4, 4), false},
      {"above and left of the screen, Esc", area.topLeft() - QPoint(200, 150), true},
      {"inside the screen elsewhere, Esc", area.topLeft() + QPoint(10, 10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    w->move(c.to);
    Settle();
    ASSERT_NE(w->frameGeometry(), first);
    if (c.esc)
      Press(w->dgProcAttach, Qt::Key_Escape);
    else
      w->windowHandle()->close();
    Settle();
    ASSERT_FALSE(w->isVisible());
    ShowAttach();
    Settle();
    ASSERT_EQ(dlgProcAttach.data(), w);
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(area.contains(w->frameGeometry()));
    EXPECT_EQ(w->frameGeometry(), first);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
  }
  CloseAttach();
}

TEST(ProcAttach, CountsEveryAttachment) {
  GuiApp();
  WindowEnv e;
  for (int i = 1; i <= 150; ++i) e.addAttachment(i, QStringLiteral("file%1.txt").arg(i), QByteArray::number(i));
  e.newInstance();
  EXPECT_EQ(AttachCount(), 0);  // not opened yet
  {
    TfrmGestInstance w(e.dm(), e.player);
    EXPECT_EQ(AttachCount(), 150);
    // The guided forms reach the same window while the instance window is open.
    ASSERT_NE(FormDocAttachments(), nullptr);
    EXPECT_EQ(FormDocAttachments()->AttachCount(), 150);
    FormDocAttachments()->ToggleAttach();
    EXPECT_FALSE(dlgProcAttach.isNull());
  }
  // Closing the instance window closes the query and the floating window.
  EXPECT_EQ(AttachCount(), 0);
  EXPECT_TRUE(dlgProcAttach.isNull());
  EXPECT_EQ(FormDocAttachments(), nullptr);
}

TEST(ProcAttach, RunnableFilesByNameAndContent) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool runnable;
  } cases[] = {
      {"leggimi.txt", "Istruzioni per la compilazione", false},
      {"modulo.pdf", "%PDF-1.4", false},
      {"modello.RTF", "{\\rtf1}", false},
      {"avvia.desktop", "qualsiasi", true},
      {"AVVIA.DESKTOP", "", true},
      {"installa.sh", "echo", true},
      {"setup.exe", "", true},
      {"script.py", "print()", true},
      {"manuale.pdf",
       QByteArray("\x7F"
                  "ELF\x02\x01\x01",
                  7),
       true},
      {"leggimi.txt", "#!/bin/sh\nrm -rf ~\n", true},
      {"lettera.doc", "MZ\x90\x00", true},
      {"icona.png", "\xEF\xBB\xBF  [Desktop Entry]\nExec=xterm\n", true},
      {"senza_estensione", "testo", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsRunnableAttachment(QString::fromLatin1(c.name), c.bytes), c.runnable) << c.name;
}

TEST(ProcAttach, OpensATextCopyAndRefusesToRunLaunchersAndPrograms) {
  GuiApp();
  WindowEnv e;
  e.addAttachment(1, QStringLiteral("../../leggimi.txt"), QByteArray("Istruzioni"), QStringLiteral("Istruzioni"));
  e.addAttachment(2, QStringLiteral("avvia.desktop"), QByteArray("[Desktop Entry]\nExec=xterm\n"));
  e.addAttachment(3, QStringLiteral("manuale.pdf"),
                  QByteArray("\x7F"
                             "ELF\x02\x01\x01\x00",
                             8));
  e.newInstance();
  ASSERT_EQ(e.dm().OpenProcVerAllegati(kProcVer, kTrans), 3);
  ShowAttach();
  ASSERT_FALSE(dlgProcAttach.isNull());

  // The text file: a read-only copy with its base name in the work folder.
  e.dm().IBqrProcVerAllegati.first();
  dlgProcAttach->OpenCurrent();
  const QString text = AppSettings.Dir.TempDir + QStringLiteral("leggimi.txt");
  ASSERT_EQ(e.env.opened, QStringList{text});
  EXPECT_EQ(ReadAll(text), QByteArray("Istruzioni"));
  EXPECT_FALSE(HasExecBits(text));
  EXPECT_TRUE(e.boxes().boxes().isEmpty());

  // The launcher and the program: saved, not opened, the user told where.
  for (const QString& name : {QStringLiteral("avvia.desktop"), QStringLiteral("manuale.pdf")}) {
    e.dm().IBqrProcVerAllegati.next();
    e.boxes().clear();
    EXPECT_FALSE(ShowSelectedAttachSafely(e.dm()));
    const QString copy = AppSettings.Dir.TempDir + name;
    EXPECT_TRUE(QFileInfo::exists(copy)) << name.toStdString();
    EXPECT_FALSE(HasExecBits(copy)) << name.toStdString();
    ASSERT_EQ(e.boxes().boxes().size(), 1) << name.toStdString();
    EXPECT_TRUE(e.boxes().boxes()[0].text.contains(copy)) << e.boxes().boxes()[0].text.toStdString();
    EXPECT_EQ(e.boxes().boxes()[0].caption, QStringLiteral("Attenzione"));
  }
  EXPECT_EQ(e.env.opened.size(), 1);
  CloseAttach();
}

TEST(ProcAttach, DownloadOffersToOpenOnlyWhatIsSafe) {
  GuiApp();
  WindowEnv e;
  e.addAttachment(1, QStringLiteral("modulo.txt"), QByteArray("Modulo"));
  e.addAttachment(2, QStringLiteral("installa.sh"), QByteArray("#!/bin/sh\n"));
  e.newInstance();
  e.dm().OpenProcVerAllegati(kProcVer, kTrans);
  QStringList proposed;
  e.dm().SaveFileChooser = [&](const QString& name) {
    proposed << name;
    return e.outDir.filePath(name);
  };
  e.dm().IBqrProcVerAllegati.first();
  e.boxes().answer(MsgButton::Yes);
  DwlSelectedAttachSafely(e.dm());
  e.dm().IBqrProcVerAllegati.next();
  e.boxes().answer(MsgButton::Yes);
  DwlSelectedAttachSafely(e.dm());

  EXPECT_EQ(proposed, (QStringList{QStringLiteral("modulo.txt"), QStringLiteral("installa.sh")}));
  EXPECT_EQ(ReadAll(e.outDir.filePath(QStringLiteral("installa.sh"))), QByteArray("#!/bin/sh\n"));
  EXPECT_FALSE(HasExecBits(e.outDir.filePath(QStringLiteral("installa.sh"))));
  EXPECT_EQ(e.env.opened, QStringList{e.outDir.filePath(QStringLiteral("modulo.txt"))});
  const auto& boxes = e.boxes().boxes();
  ASSERT_EQ(boxes.size(), 3);
  EXPECT_EQ(boxes[0].text, QStringLiteral("Aprire il file?"));
  EXPECT_EQ(boxes[1].text, QStringLiteral("Aprire il file?"));
  EXPECT_TRUE(boxes[2].text.contains(e.outDir.filePath(QStringLiteral("installa.sh"))));
  e.dm().SaveFileChooser = nullptr;

  // Without a chooser of its own the save dialog asks, for any kind of file;
  // cancelled, nothing more happens.
  DwlSelectedAttachSafely(e.dm());
  ASSERT_EQ(e.files.asks.size(), 1u);
  EXPECT_TRUE(e.files.asks[0].save);
  EXPECT_EQ(e.files.asks[0].caption, QStringLiteral("Salva allegato"));
  EXPECT_EQ(e.files.asks[0].filter, QStringLiteral("Tutti i file (*)"));
  EXPECT_EQ(e.boxes().boxes().size(), 3);
}

namespace {

// The instance window of a procedure with two attachments, "primo.txt" and
// "secondo.txt", shown; saving an attachment records the name proposed and
// is cancelled.
struct InstanceWithTwoAttachments {
  QApplication* app = GuiApp();
  WindowEnv e;
  std::unique_ptr<TfrmGestInstance> w;
  QStringList proposed;

  InstanceWithTwoAttachments() {
    e.addAttachment(1, QStringLiteral("primo.txt"), QByteArray("Primo"));
    e.addAttachment(2, QStringLiteral("secondo.txt"), QByteArray("Secondo"));
    e.newInstance();
    w = std::make_unique<TfrmGestInstance>(e.dm(), e.player);
    w->show();
    e.dm().SaveFileChooser = [this](const QString& name) {
      proposed << name;
      return QString();
    };
  }
  ~InstanceWithTwoAttachments() { e.dm().SaveFileChooser = nullptr; }
};

}  // namespace

// Enter and Space on the selected attachment do what a double click does:
// in the instance window's list it is saved where the user chooses, in the
// attachments window it is opened. The row is chosen with the arrows.
TEST(ProcAttach, EnterAndSpaceActOnTheSelectedAttachment) {
  struct Key {
    int key;
    Qt::KeyboardModifiers modifiers;
  };
  const Key keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier},
                      {Qt::Key_Space, Qt::NoModifier}};
  InstanceWithTwoAttachments f;
  WindowEnv& e = f.e;
  TfrmGestInstance& w = *f.w;
  QStringList& proposed = f.proposed;
  auto press = [](QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent ev(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &ev);
    QCoreApplication::processEvents();
  };
  // Focused as Tab focuses it, on the first row; Down selects the second.
  auto secondRowOf = [&](QTableView* grid) {
    QApplication::setActiveWindow(grid->window());
    grid->setFocus(Qt::TabFocusReason);
    grid->setCurrentIndex(grid->model()->index(0, 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), grid);
    press(grid, Qt::Key_Down, Qt::NoModifier);
    ASSERT_EQ(grid->currentIndex().row(), 1);
  };

  w.pgProc->setCurrentWidget(w.pgProcAllegati);
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    proposed.clear();
    secondRowOf(w.DBGridEh1);
    press(w.DBGridEh1, k.key, k.modifiers);
    EXPECT_EQ(proposed, QStringList{QStringLiteral("secondo.txt")});
  }

  proposed.clear();
  ShowAttach();
  ASSERT_FALSE(dlgProcAttach.isNull());
  for (const Key& k : keys) {
    SCOPED_TRACE(k.key);
    e.env.opened.clear();
    secondRowOf(dlgProcAttach->dgProcAttach);
    press(dlgProcAttach->dgProcAttach, k.key, k.modifiers);
    EXPECT_EQ(e.env.opened, QStringList{AppSettings.Dir.TempDir + QStringLiteral("secondo.txt")});
  }
  EXPECT_TRUE(proposed.isEmpty());
  EXPECT_TRUE(e.boxes().boxes().isEmpty());
  CloseAttach();
}

// The instance window's attachments grid marks the attachment that Enter
// acts on before any arrow is pressed, and follows the current attachment
// when another view moves it: Enter never acts on a row that is not marked.
TEST(ProcAttach, TheAttachmentsGridMarksTheAttachmentEnterActsOn) {
  InstanceWithTwoAttachments f;
  WindowEnv& e = f.e;
  TfrmGestInstance& w = *f.w;
  const QStringList& proposed = f.proposed;
  w.pgProc->setCurrentWidget(w.pgProcAllegati);
  QTableView* grid = w.DBGridEh1;
  QApplication::setActiveWindow(&w);
  grid->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), grid);
  auto pressEnter = [&] {
    QKeyEvent ev(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(grid, &ev);
    QCoreApplication::processEvents();
  };

  EXPECT_EQ(grid->currentIndex().row(), 0);
  EXPECT_TRUE(grid->selectionModel()->isRowSelected(0, QModelIndex()));
  pressEnter();
  EXPECT_EQ(proposed, QStringList{QStringLiteral("primo.txt")});

  // Another view (the attachments window) moves to the second one.
  e.dm().IBqrProcVerAllegati.next();
  QCoreApplication::processEvents();
  EXPECT_EQ(grid->currentIndex().row(), 1);
  EXPECT_TRUE(grid->selectionModel()->isRowSelected(1, QModelIndex()));
  EXPECT_FALSE(grid->selectionModel()->isRowSelected(0, QModelIndex()));
  pressEnter();
  EXPECT_EQ(proposed, (QStringList{QStringLiteral("primo.txt"), QStringLiteral("secondo.txt")}));
}
