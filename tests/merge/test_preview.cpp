// The preview form: caption, the whole stream whatever its position, no
// editing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <vector>

#include "MergeTestSupport.h"
#include "textcontrol/TcTestSupport.h"
#include "merge/ui/uDocMergerForm.h"
#include "merge/ui/uDocViewer.h"
#include "rtfengine/rprtf.h"
#include "support/GuiApp.h"
#include "support/MessageBoxRecorder.h"
#include "textcontrol/RtfViewModel.h"
#include "textcontrol/ui/TextWidgets.h"

using testsupport::guiApp;

// Prepare is given a stream left standing at its end by the write above and is still expected to
// show it from its start; the escaped code-page bytes must come out as è and €, and the single
// \par as one CR LF at the end of the text.
TEST(DocumentPreview, ShowsTheWholeStreamReadOnly) {
  ASSERT_NE(guiApp(), nullptr);
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  stream.write(mergetest::rtfDoc("Anteprima con \\'e8 e \\'80\\par ").toLatin1());
  // The stream stands at its end: it is still shown whole.
  TfrmDocViewer form;
  form.Prepare(QStringLiteral("Delibera"), &stream);
  EXPECT_EQ(form.windowTitle(), "Anteprima di: Delibera");
  EXPECT_EQ(form.TC.Text(), QString::fromUtf8("Anteprima con è e €\r\n"));
  EXPECT_EQ(form.TC.EditMode(), 2);
  EXPECT_EQ(form.TC.ZoomFactor(), 100);
  EXPECT_EQ(form.TC.RulerHandle(), form.TCRuler1);
  EXPECT_EQ(form.TC.StatusBarHandle(), form.TCStatusBar1);
  int key = Qt::Key_A;
  // The key code is passed by reference, and the control is expected to set it to 0 so the press
  // goes no further and the text stays as it was.
  form.TC.OnKeyDown(key);
  EXPECT_EQ(key, 0);
}

// The preview is left with Esc or the platform's close shortcut, as the
// user's other windows are; any other key still changes nothing and keeps
// it open.
TEST(DocumentPreview, EscAndTheCloseShortcutCloseItOtherKeysChangeNothing) {
  ASSERT_NE(guiApp(), nullptr);
  struct Case {
    const char* name;
    QKeyCombination key;
    const char* text;
    bool closes;
  };
  // Of the seven fixed cases only plain Esc closes; Shift+Esc and the editing keys must leave the
  // form open with its text untouched.
  std::vector<Case> cases = {
      {"Esc", QKeyCombination(Qt::Key_Escape), "\x1b", true},
      {"letter", QKeyCombination(Qt::Key_A), "a", false},
      {"Delete", QKeyCombination(Qt::Key_Delete), "", false},
      {"Backspace", QKeyCombination(Qt::Key_Backspace), "\b", false},
      {"Return", QKeyCombination(Qt::Key_Return), "\r", false},
      {"Ctrl+X", QKeyCombination(Qt::ControlModifier, Qt::Key_X), "", false},
      {"Shift+Esc", QKeyCombination(Qt::ShiftModifier, Qt::Key_Escape), "", false},
  };
  // Only bindings of one key combination are added, because a single press and release can carry
  // just one combination.
  for (const QKeySequence& seq : QKeySequence::keyBindings(QKeySequence::Close))
    if (seq.count() == 1) cases.push_back({"close shortcut", seq[0], "", true});
  // Seven is the number of fixed cases, so the count exceeds it only if at least one close binding
  // was added; with exactly one binding it becomes 8.
  ASSERT_GT(cases.size(), 7u) << "the platform has no close shortcut";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + QKeySequence(c.key).toString().toStdString());
    QBuffer stream;
    stream.open(QIODevice::ReadWrite);
    stream.write(mergetest::rtfDoc("Testo fisso\\par ").toLatin1());
    TfrmDocViewer form;
    form.Prepare(QStringLiteral("Delibera"), &stream);
    form.show();
    form.View->setFocus();
    // Press and release are delivered synchronously to the view with sendEvent, so the visibility
    // check right after sees their effect without running an event loop.
    QKeyEvent press(QEvent::KeyPress, c.key.key(), c.key.keyboardModifiers(), QString::fromLatin1(c.text));
    QCoreApplication::sendEvent(form.View, &press);
    QKeyEvent release(QEvent::KeyRelease, c.key.key(), c.key.keyboardModifiers(), QString::fromLatin1(c.text));
    QCoreApplication::sendEvent(form.View, &release);
    EXPECT_EQ(form.isVisible(), !c.closes);
    if (c.closes) {
      // Closing through these keys must end the dialog as rejected, not accepted.
      EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    EXPECT_EQ(form.TC.Text(), "Testo fisso\r\n");
  }
}

// A logo of 200 x 100 pixels that the template engine placed is previewed
// at 200 x 100 (zoom 100, 96 dots per inch), whichever metafile and data
// form the engine wrote it in.
TEST(DocumentPreview, PicturesPlacedByTheEngineAtTheirSize) {
  ASSERT_NE(guiApp(), nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QImage logo(200, 100, QImage::Format_RGB32);
  logo.fill(Qt::darkGreen);
  ASSERT_TRUE(logo.save(dir.filePath(QStringLiteral("logo.png")), "PNG"));
  struct Case {
    const char* what;
    TRpRTFOptions options;
  };
  // An options value of 0 sets no engine flag, which gives the hexadecimal enhanced metafile.
  const Case cases[] = {
      {"enhanced metafile, binary", rpOpt(eoGraphicsBinary)},
      {"enhanced metafile, hexadecimal", 0},
      {"Windows metafile", rpOpt(eoGraphicsWmfCompatible) | rpOpt(eoGraphicsBinary)},
  };
  for (const Case& c : cases) {
    TRpRTF engine;
    engine.SetOutFile(QString());
    engine.SetOptions(c.options);
    engine.SetImageBaseDir(dir.path());
    engine.CreateVar(QStringLiteral("LOGO"), QStringLiteral("logo.png"));
    engine.SetTemplateBuffer("{\\rtf1{\\fonttbl{\\f0 Arial;}}Intestazione\\par \\\\FIMG(LOGO)\\\\\\par}");
    QBuffer out;
    out.open(QIODevice::ReadWrite);
    ASSERT_NO_THROW(engine.ExecuteStream({}, &out)) << c.what;
    // On failure the first 300 bytes of the output are printed to show what the engine wrote
    // instead.
    ASSERT_TRUE(out.data().contains("{\\pict")) << c.what << out.data().left(300).toStdString();

    QTextDocument doc;
    // The output is tokenized and built into a document at zoom 100, the zoom at which 200 pixels
    // are expected.
    rtf::BuildViewDocument(rtf::Tokenize(out.data()), doc, 100);
    const QList<QSizeF> sizes = ImageSizes(doc);
    ASSERT_EQ(sizes.size(), 1) << c.what;
    // the Windows metafile counts hundredths of a millimetre, rounded: 5292
    // and 2646 are 200.01 and 100.01 pixels
    EXPECT_NEAR(sizes[0].width(), 200, 0.05) << c.what;
    // The 0.05 tolerance covers the 0.01 pixel left over from rounding to hundredths of a
    // millimetre.
    EXPECT_NEAR(sizes[0].height(), 100, 0.05) << c.what;
  }
}

TEST(DocumentPreview, EmptyStreamShowsAnEmptyDocument) {
  ASSERT_NE(guiApp(), nullptr);
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  bool shown = false;
  QString caption, text;
  // RTFPreview runs its own modal loop, so the check is queued on a zero timer; it reads the
  // global form while it is shown and then rejects it to end that loop.
  QTimer::singleShot(0, [&] {
    if (frmDocViewer) {
      shown = frmDocViewer->isVisible();
      caption = frmDocViewer->windowTitle();
      text = frmDocViewer->TC.Text();
      frmDocViewer->reject();
    }
  });
  RTFPreview(QStringLiteral("Vuoto"), &stream);
  EXPECT_TRUE(shown);
  EXPECT_EQ(caption, "Anteprima di: Vuoto");
  // Either no text at all or a single empty line counts as an empty document.
  EXPECT_TRUE(text.isEmpty() || text == "\r\n");
  // Once RTFPreview returns, the global form pointer is expected to be null again.
  EXPECT_EQ(frmDocViewer, nullptr);
}

TEST(MergeForm, CaptionAndRunOnShow) {
  ASSERT_NE(guiApp(), nullptr);
  MessageBoxRecorder boxes;
  TfrmDocMerger* form = CreateDocMergerInstance();
  EXPECT_EQ(form->windowTitle(), "Elaborazione in corso...");
  EXPECT_EQ(form->size(), QSize(366, 263));
  // Nothing queued: the run fails, says so once, and the form closes itself.
  form->Merge();
  EXPECT_FALSE(RTFMergeResult);
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Errore durante l'elaborazione del documento.");
  // The test owns the form returned by CreateDocMergerInstance, so it deletes it after the checks.
  delete form;
}
