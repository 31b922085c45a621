// The preview form: caption, the whole stream whatever its position, no
// editing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QKeyEvent>
#include <QTimer>

#include "MergeTestSupport.h"
#include "merge/ui/uDocMergerForm.h"
#include "merge/ui/uDocViewer.h"
#include "support/GuiApp.h"
#include "support/MessageBoxRecorder.h"
#include "textcontrol/ui/TextWidgets.h"

using testsupport::guiApp;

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
  form.TC.OnKeyDown(key);
  EXPECT_EQ(key, 0);
}

TEST(DocumentPreview, EmptyStreamShowsAnEmptyDocument) {
  ASSERT_NE(guiApp(), nullptr);
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  bool shown = false;
  QString caption, text;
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
  EXPECT_TRUE(text.isEmpty() || text == "\r\n");
  EXPECT_EQ(frmDocViewer, nullptr);
}

TEST(MergeForm, CaptionAndRunOnShow) {
  ASSERT_NE(guiApp(), nullptr);
  MessageBoxRecorder boxes;
  TfrmDocMerger* form = CreateDocMergerInstance();
  EXPECT_EQ(form->windowTitle(), "Eleborazione in corso...");
  EXPECT_EQ(form->size(), QSize(366, 263));
  // Nothing queued: the run fails, says so once, and the form closes itself.
  form->Merge();
  EXPECT_FALSE(RTFMergeResult);
  EXPECT_FALSE(form->isVisible());
  ASSERT_EQ(boxes.boxes().size(), 1);
  EXPECT_EQ(boxes.boxes()[0].text, "Errore durante l'eleborazione del documento.");
  delete form;
}
