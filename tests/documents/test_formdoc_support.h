#pragma once
// What the tests of the guided form dialog share: the form opened as the
// player opens a document, then shown as the user meets it.
#include <QApplication>
#include <memory>

#include "documents/ui/dFormDoc.h"
#include "support/GuiApp.h"

namespace formtest {

// The player's calling order for the document of iteration AIterID, its
// stored values given by ALoad when there is one; then shown and made the
// active window, so that the keyboard moves in it as the user sees it move.
inline std::unique_ptr<TdlgFormDoc> openShown(const QString& AFile, GuidedFormPlayer* APlayer, int AIterID = 1,
                                              TOnLoadFormFieldValue ALoad = {}) {
  testsupport::guiApp();
  auto form = std::make_unique<TdlgFormDoc>();
  form->CreateFormDoc(QStringLiteral("Prova"), QString(), nullptr, APlayer, false, AIterID);
  if (ALoad) form->SetOnLoadFormFieldValue(std::move(ALoad));
  EXPECT_TRUE(form->LoadFieldDefsFromXMLFile(AFile));
  EXPECT_TRUE(form->RenderControls(false, 1, 0));
  form->LoadExprFromXMLFile(AFile);
  form->doTreeExpr();
  form->RefreshControls();
  form->show();
  form->activateWindow();
  QApplication::setActiveWindow(form.get());
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return form;
}

}  // namespace formtest
