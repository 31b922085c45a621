// Qt's own texts read in Italian once the program has loaded Qt's Italian
// translation: the file dialogs of export and import, a field's context
// menu, the standard buttons Qt draws.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <memory>

#include "platform/FileDialogs.h"
#include "platform/QtTranslation.h"
#include "platform/ui/QtFileDialogs.h"
#include "support/GuiApp.h"

namespace {

QString plain(QString text) { return text.remove(u'&'); }

// The translation for the test's lifetime, removed afterwards so that the
// other tests of the program see Qt as they always did.
class ItalianQt : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::guiApp();
    m_translator = InstallQtItalianTranslation(*QCoreApplication::instance());
    ASSERT_NE(m_translator, nullptr) << "Qt's Italian translation not found in "
                                     << QtTranslationsFolder().toStdString();
  }
  void TearDown() override {
    if (m_translator) {
      QCoreApplication::removeTranslator(m_translator);
      delete m_translator;
    }
  }

 private:
  QTranslator* m_translator = nullptr;
};

TEST_F(ItalianQt, AFieldsContextMenuIsItalian) {
  QLineEdit edit;
  edit.setText(QStringLiteral("testo"));
  edit.selectAll();
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList texts;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) texts << plain(a->text()).section(u'\t', 0, 0);
  for (const char* wanted : {"Taglia", "Copia", "Incolla", "Seleziona tutto"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(wanted))) << wanted << " not in " << texts.join(u'|').toStdString();
  for (const char* english : {"Cut", "Copy", "Paste", "Select All"})
    EXPECT_FALSE(texts.contains(QString::fromUtf8(english))) << english;
}

// The program's own services ask for the export's and the import's file:
// the dialog that opens reads in Italian.
TEST_F(ItalianQt, TheExportAndImportFileDialogsAreItalian) {
  InstallQtFileDialogs();
  struct Case {
    const char* name;
    std::function<QString()> ask;
    const char* acceptButton;
  };
  const std::vector<Case> cases = {
      {"export (save)",
       [] {
         return AskSaveFileName(QStringLiteral("Esporta"), QStringLiteral("/tmp/dati.xml"),
                                QStringLiteral("File XML (*.xml)"));
       },
       "Salva"},
      {"import (open)",
       [] { return AskOpenFileName(QStringLiteral("Importa"), QStringLiteral("/tmp"), QStringLiteral("File XML (*.xml)")); },
       "Apri"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, QString> labels;
    QStringList buttons;
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      seen = true;
      for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
        if (auto* l = dialog->findChild<QLabel*>(QString::fromLatin1(name)))
          labels[QString::fromLatin1(name)] = plain(l->text());
      if (auto* box = dialog->findChild<QDialogButtonBox*>())
        for (QAbstractButton* b : box->buttons()) buttons << plain(b->text());
      dialog->reject();
    });
    poll.start(20);
    EXPECT_TRUE(c.ask().isEmpty());
    poll.stop();
    ASSERT_TRUE(seen);
    EXPECT_EQ(labels.value(QStringLiteral("lookInLabel")), QStringLiteral("Cerca in:"));
    EXPECT_EQ(labels.value(QStringLiteral("fileNameLabel")), QStringLiteral("Nome del file:"));
    EXPECT_EQ(labels.value(QStringLiteral("fileTypeLabel")), QStringLiteral("File di tipo:"));
    EXPECT_TRUE(buttons.contains(QString::fromUtf8(c.acceptButton))) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Annulla"))) << buttons.join(u'|').toStdString();
  }
  FileDialogService::setInstance(nullptr);
}

}  // namespace
