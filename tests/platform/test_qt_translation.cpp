// Qt's own texts read in Italian once the program has loaded Qt's Italian
// translation: the file dialogs of export and import, a field's context
// menu, the standard buttons Qt draws.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <algorithm>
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
    UseItalianLocale();
  }
  void TearDown() override {
    QLocale::setDefault(m_locale);
    if (m_translator) {
      QCoreApplication::removeTranslator(m_translator);
      delete m_translator;
    }
  }

 private:
  QTranslator* m_translator = nullptr;
  QLocale m_locale;  // the default before the test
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
    const char* proposedName;  // in the file-name box
  };
  const std::vector<Case> cases = {
      {"export (save)",
       [] {
         return AskSaveFileName(QStringLiteral("Esporta"), QStringLiteral("/tmp/dati.xml"),
                                QStringLiteral("File XML (*.xml)"));
       },
       "Salva", "dati.xml"},
      {"import (open)",
       [] { return AskOpenFileName(QStringLiteral("Importa"), QStringLiteral("/tmp"), QStringLiteral("File XML (*.xml)")); },
       "Apri", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QMap<QString, QString> labels;
    QString fileName;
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
      if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) fileName = edit->text();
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
    EXPECT_EQ(fileName, QString::fromLatin1(c.proposedName));
  }
  FileDialogService::setInstance(nullptr);
}

// Sizes, dates and folders in the program's file dialogs read in Italian
// whatever the machine's locale; each column is as wide as its title and
// what it shows, and the window as wide as its own title, which names the
// procedure.
TEST_F(ItalianQt, TheFileDialogsListReadsInItalianAndFitsItsTitles) {
  InstallQtFileDialogs();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("archivio")));
  {
    QFile f(dir.filePath(QStringLiteral("dati.xml")));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_EQ(f.write(QByteArray(5000, 'x')), 5000);
    ASSERT_TRUE(f.flush());
    // 13 December 2026, 10:30 on the machine's clock, whatever its zone.
    ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2026, 12, 13), QTime(10, 30)), QFileDevice::FileModificationTime));
  }
  const QString title = QStringLiteral("Seleziona file XML per importazione dati - Procedimento: ID: #12; "
                                       "Codice: CONTR01; Ver: 1");
  struct Shown {
    QMap<QString, QStringList> rows;  // name -> size, type, date
    QList<int> widths, needed, contents;  // of the list's columns
    int listWidth = 0;
    int dialogWidth = 0;
  } shown;
  bool seen = false;
  QTimer poll;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list || !list->model()) return;
    // The folder is read in the background: its two entries, then the size
    // and date of the file, come when they come.
    const QAbstractItemModel* m = list->model();
    const QModelIndex root = list->rootIndex();
    QMap<QString, QStringList> rows;
    for (int r = 0; r < m->rowCount(root); ++r) {
      QStringList cells;
      for (int c = 1; c < 4; ++c) cells << m->index(r, c, root).data().toString();
      rows[m->index(r, 0, root).data().toString()] = cells;
    }
    const bool complete = rows.size() == 2 && !rows.value(QStringLiteral("dati.xml")).value(0).isEmpty() &&
                          !rows.value(QStringLiteral("dati.xml")).value(2).isEmpty();
    if (!complete && waited.elapsed() < 60000) return;
    seen = true;
    shown.rows = rows;
    QHeaderView* header = list->header();
    for (int i = 0; i < header->count(); ++i) {
      shown.widths << header->sectionSize(i);
      shown.needed << header->sectionSizeHint(i);
      shown.contents << static_cast<QAbstractItemView*>(list)->sizeHintForColumn(i);
    }
    shown.listWidth = list->viewport()->width();
    shown.dialogWidth = dialog->width();
    dialog->reject();
  });
  poll.start(20);
  EXPECT_TRUE(AskOpenFileName(title, dir.path(), QStringLiteral("File XML (*.xml)")).isEmpty());
  poll.stop();
  ASSERT_TRUE(seen);
  // 5000 bytes are 4.8828 units of 1024.
  EXPECT_EQ(shown.rows.value(QStringLiteral("dati.xml")).value(0), QStringLiteral("4,88 kB"));
  EXPECT_EQ(shown.rows.value(QStringLiteral("dati.xml")).value(2), QStringLiteral("13/12/26 10:30"));
  EXPECT_EQ(shown.rows.value(QStringLiteral("archivio")).value(1), QStringLiteral("Cartella"));
  ASSERT_EQ(shown.widths.size(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_GE(shown.widths[i], shown.needed[i]) << "column " << i;
  // Size, type and date show whole, each in at most a third of the list.
  for (int i = 1; i < 4; ++i)
    EXPECT_GE(shown.widths[i], std::min(shown.contents[i], shown.listWidth / 3)) << "column " << i;
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GT(shown.dialogWidth, QFontMetrics(bold).horizontalAdvance(title));
  FileDialogService::setInstance(nullptr);
}

}  // namespace
