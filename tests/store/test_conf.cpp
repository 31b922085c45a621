// The public body's data: loading, saving, look-up by name and the dialog.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <gtest/gtest.h>

#include "platform/db/FbDatabase.h"
#include "platform/db/FbQuery.h"
#include "store/ConfManager.h"
#include "store/TextFit.h"
#include "store/StoreTestSupport.h"
#include "store/ui/dConf.h"

namespace {

// QApplication keeps references to argc and argv for as long as it lives, so they are kept at
// namespace scope and not on the stack of guiApp.
int argc = 1;
char arg0[] = "tests_store";
char* argv[] = {arg0, nullptr};

QApplication* guiApp() {
  // Made only on the first call; the static keeps that pointer for later calls. When an
  // application object already exists, the cast of it is kept instead of making a second one.
  static QApplication* a = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return a;
}

// Password of the SYSDBA connections that the tests open beside the data module.
const QString kPwd = QString::fromLatin1(DEFAULT_DB_PASSWORD);

// What another connection reads from CONF (committed data only).
struct StoredRow {
  bool found = false;
  QString type, str;
  int i = 0;
};
// Reads through a connection of its own, so it sees only what has been committed. When no row
// matches, the result has found false and empty fields.
StoredRow Stored(const QString& dbPath, const QString& param) {
  db::FbDatabase other;
  other.open(dbPath, QStringLiteral("SYSDBA"), kPwd);
  StoredRow r;
  {
    // Kept in an inner block so that the query is gone before its transaction is rolled back and
    // the connection closed.
    db::FbQuery q(other);
    q.setSql(QStringLiteral("select * from CONF where PARAM=:P"));
    q.setText(QStringLiteral("P"), param);
    q.open();
    if (!q.eof()) {
      r.found = true;
      r.type = q.asString(QStringLiteral("VAL_TYPE"));
      r.str = q.asString(QStringLiteral("VAL_STR"));
      r.i = q.asInteger(QStringLiteral("VAL_INT"));
    }
  }
  // Rolled back because it only read; there is nothing to keep.
  other.rollback();
  other.close();
  return r;
}

// A data module on a version-3 database with its manager bound as after a login.
struct ConfEnv {
  // Declared before conf, so the database is open and the global dm is set when the constructor
  // binds conf to its transaction and dataset. Members are destroyed in reverse order, so conf
  // goes before env.
  storetest::StoreEnv env;
  TConfManager conf;
  // No editor is bound, so these tests cannot use Edit until bindDialog binds one.
  ConfEnv() { conf.BindCtrls(&env.dm().Transaction, &env.dm().IBttConf, nullptr); }
  // Commits through a separate connection, so a later LoadParams or Stored reads the new data.
  void sql(const QStringList& s) { storetest::RunSql(env.dbPath(), s); }
};

// The manager bound to the dialog, as the program binds it after a login.
void bindDialog(ConfEnv& e, TdlgConf& dlg) {
  // The editor holds dlg by reference, so Edit may be called only while that dialog lives.
  e.conf.BindCtrls(&e.env.dm().Transaction, &e.env.dm().IBttConf, [&dlg](TConfManager& m) { return dlg.Edit(m); });
}

// The manager's Edit, with `user` acting in the dialog once it is up; a
// dialog the user's actions leave open is closed after 20 seconds, so that
// a test never hangs.
void editAs(ConfEnv& e, TdlgConf& dlg, const std::function<void()>& user) {
  // Queued before Edit because Edit returns only when the dialog closes. Both timers use dlg as
  // context, so Qt drops them if the dialog is destroyed first.
  QTimer::singleShot(0, &dlg, user);
  // Safety net only: if user leaves the dialog up, rejecting it makes Edit return.
  QTimer::singleShot(20000, &dlg, [&dlg] { dlg.reject(); });
  e.conf.Edit();
}

// The one box that asks for the name the dialog cannot be saved without.
void expectNameRequired(const ConfEnv& e) {
  // A failed ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
  // to stop the test.
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            "Sono state rilevate le seguenti segnalazioni:\r\rDENOMINAZIONE campo obbligatorio;");
}

}  // namespace

TEST(ConfManager, LoadsEveryItemIntoItsMemberAndReportsMissingRows) {
  ConfEnv e;
  // Each item gets its own value, so a member loaded from the wrong row would show. E_NCIVICO
  // feeds FCivico, E_EMAIL feeds FEmailUfficiale and E_BELFIORE feeds FBelfiore.
  e.sql({
      QStringLiteral("update CONF set VAL_STR='Comune di Prova' where PARAM='E_DENOMINAZIONE'"),
      QStringLiteral("update CONF set VAL_STR='Forlì' where PARAM='E_CITTA'"),
      QStringLiteral("update CONF set VAL_STR='FC' where PARAM='E_PROV'"),
      QStringLiteral("update CONF set VAL_STR='47121' where PARAM='E_CAP'"),
      QStringLiteral("update CONF set VAL_STR='Piazza Saffi' where PARAM='E_INDIRIZZO'"),
      QStringLiteral("update CONF set VAL_STR='8' where PARAM='E_NCIVICO'"),
      QStringLiteral("update CONF set VAL_STR='info@comune.it' where PARAM='E_EMAIL'"),
      QStringLiteral("update CONF set VAL_STR='pec@pec.comune.it' where PARAM='E_PEC'"),
      QStringLiteral("update CONF set VAL_STR='www.comune.it' where PARAM='E_WEB'"),
      QStringLiteral("update CONF set VAL_STR='0543 1' where PARAM='E_TEL'"),
      QStringLiteral("update CONF set VAL_STR='0543 2' where PARAM='E_FAX'"),
      QStringLiteral("update CONF set VAL_STR='D704' where PARAM='E_BELFIORE'"),
      QStringLiteral("update CONF set VAL_STR='00606620409' where PARAM='E_CODFIS'"),
  });
  EXPECT_TRUE(e.conf.LoadParams());
  const std::pair<QString, QString> expected[] = {
      {e.conf.FDenominazione, "Comune di Prova"}, {e.conf.FCitta, "Forlì"},
      {e.conf.FProv, "FC"},                       {e.conf.FCap, "47121"},
      {e.conf.FIndirizzo, "Piazza Saffi"},        {e.conf.FCivico, "8"},
      {e.conf.FEmailUfficiale, "info@comune.it"}, {e.conf.FEmailPEC, "pec@pec.comune.it"},
      {e.conf.FWeb, "www.comune.it"},             {e.conf.FTel, "0543 1"},
      {e.conf.FFax, "0543 2"},                    {e.conf.FBelfiore, "D704"},
      {e.conf.FCodFis, "00606620409"},
  };
  // Compares the copies taken right after the load against the wanted texts.
  for (const auto& [got, want] : expected) EXPECT_EQ(got, want);

  // A missing row: its member is emptied, the others still load, result False.
  e.sql({QStringLiteral("delete from CONF where PARAM='E_FAX'")});
  // With the E_FAX row deleted, the load reports false, empties FFax and still loads every other
  // item.
  EXPECT_FALSE(e.conf.LoadParams());
  EXPECT_TRUE(e.conf.FFax.isEmpty());
  EXPECT_EQ(e.conf.FDenominazione, "Comune di Prova");
}

TEST(ConfManager, WithoutDatabaseNothingLoadsNothingSaves) {
  // The database file exists but is not opened, so the bound dataset has no connection.
  storetest::StoreEnv env(3, false);  // not opened
  TConfManager conf;
  conf.FDenominazione = "resto";
  // Fails before any binding and still empties the members: "resto" is cleared.
  EXPECT_FALSE(conf.LoadParams());  // not bound
  EXPECT_TRUE(conf.FDenominazione.isEmpty());
  conf.BindCtrls(&env.dm().Transaction, &env.dm().IBttConf, nullptr);
  EXPECT_FALSE(conf.LoadParams());
  // v is set to 1 beforehand, so the isNull check proves that a failed look-up resets it.
  Variant v = 1;
  EXPECT_FALSE(conf.IsConfVar("E_DENOMINAZIONE", v));
  EXPECT_TRUE(v.isNull());
  // A save without a database fails and says so.
  conf.FDenominazione = "Comune";
  // Only the first line of the box is checked, split on "\r\n"; the lines after it carry the
  // database detail.
  EXPECT_FALSE(conf.SaveParams());
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text.split(QStringLiteral("\r\n")).value(0),
            "Errore durante il salvataggio dei dati dell'Ente.");
}

TEST(ConfManager, SaveWritesOnlyTextOfExistingRowsAndCommits) {
  ConfEnv e;
  // VAL_INT 7 on E_CAP shows that a save touches only the text, and the deleted E_WEB row shows
  // that a save updates existing rows and adds none.
  e.sql({QStringLiteral("update CONF set VAL_INT=7 where PARAM='E_CAP'"),
         QStringLiteral("delete from CONF where PARAM='E_WEB'")});
  e.conf.FDenominazione = "Unione dei Comuni";
  e.conf.FCap = "00100";
  e.conf.FCodFis = "80012345678";
  e.conf.FWeb = "www.non-salvato.it";
  // Members never loaded are empty, so E_PROV is written as an empty text.
  ASSERT_TRUE(e.conf.SaveParams());
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());

  // Committed: another connection reads it.
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "Unione dei Comuni");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_CODFIS").str, "80012345678");
  const StoredRow cap = Stored(e.env.dbPath(), "E_CAP");
  EXPECT_EQ(cap.str, "00100");
  EXPECT_EQ(cap.type, "TXT");
  EXPECT_EQ(cap.i, 7);  // the number columns are left alone
  EXPECT_EQ(Stored(e.env.dbPath(), "E_PROV").str, "");  // saved empty
  EXPECT_FALSE(Stored(e.env.dbPath(), "E_WEB").found);  // never inserted

  // The look-up sees the saved value at once.
  Variant v;
  ASSERT_TRUE(e.conf.IsConfVar("E_DENOMINAZIONE", v));
  EXPECT_EQ(v.toString(), "Unione dei Comuni");
}

TEST(ConfManager, FailedSaveIsRolledBackAndSaysSo) {
  ConfEnv e;
  e.sql({QStringLiteral("update CONF set VAL_STR='Vecchio' where PARAM='E_DENOMINAZIONE'"),
         QStringLiteral("update CONF set VAL_STR='X000' where PARAM='E_BELFIORE'")});
  // Another connection holds an uncommitted change of E_PROV: writing that
  // row fails at once (no wait), after E_BELFIORE ... E_INDIRIZZO were written.
  db::FbDatabase other;
  other.open(e.env.dbPath(), QStringLiteral("SYSDBA"), kPwd);
  // This uncommitted update locks the E_PROV row until other.rollback(), which comes only after
  // the save has failed.
  other.executeImmediate(QStringLiteral("update CONF set VAL_STR='bloccato' where PARAM='E_PROV'"));

  e.conf.FDenominazione = "Nuovo";
  e.conf.FBelfiore = "A001";
  e.conf.FProv = "RM";
  EXPECT_FALSE(e.conf.SaveParams());
  other.rollback();
  other.close();

  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  // The message, where, and the engine's text of the conflict.
  const QStringList lines = e.env.boxes.boxes()[0].text.split(QStringLiteral("\r\n"));
  // Three lines are expected: the message, "Errore del database: " with the native path, and the
  // engine's conflict text.
  ASSERT_EQ(lines.size(), 3) << e.env.boxes.boxes()[0].text.toStdString();
  EXPECT_EQ(lines[0], "Errore durante il salvataggio dei dati dell'Ente.");
  EXPECT_EQ(lines[1], QStringLiteral("Errore del database: ") + QDir::toNativeSeparators(e.env.dbPath()));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("deadlock"))) << lines[2].toStdString();
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(e.env.boxes.boxes()[0].icon, MsgIcon::Warning);

  // Nothing of the failed save is stored, neither in the file nor in what
  // the look-up reads, even after the next commit of the session.
  e.env.dm().Transaction.CommitRetaining();
  EXPECT_EQ(Stored(e.env.dbPath(), "E_BELFIORE").str, "X000");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "Vecchio");
  Variant v;
  ASSERT_TRUE(e.conf.IsConfVar("E_BELFIORE", v));
  EXPECT_EQ(v.toString(), "X000");
}

TEST(ConfManager, IsConfVarByExactNameAndValueKind) {
  ConfEnv e;
  e.sql({
      QStringLiteral("update CONF set VAL_STR='Comune di Prova', VAL_INT=5 where PARAM='E_DENOMINAZIONE'"),
      QStringLiteral("insert into CONF (PARAM, VAL_TYPE, VAL_STR, VAL_INT, VAL_FLT) values "
                     "('N_FLOAT', 'NUM', 'testo', 0, 2.5)"),
      QStringLiteral("insert into CONF (PARAM, VAL_TYPE, VAL_STR, VAL_INT, VAL_FLT) values "
                     "('N_INT', 'INT', '', 3, 9.75)"),
      QStringLiteral("insert into CONF (PARAM, VAL_TYPE, VAL_STR, VAL_INT, VAL_FLT) values "
                     "('N_LOWER', 'txt', 'x', 0, 0)"),
  });
  // found and the type of value are checked for every case. The value itself is compared only for
  // strings, integers and doubles.
  struct Case {
    const char* name;
    bool found;
    // A null Variant stands for "not found", and the look-up must leave v null in that case.
    Variant value;
  } cases[] = {
      {"E_DENOMINAZIONE", true, Variant(QStringLiteral("Comune di Prova"))},
      {"e_denominazione", false, Variant::null()},
      {"E_DENOMINAZIONE ", false, Variant::null()},
      {"N_FLOAT", true, Variant(2.5)},
      {"N_INT", true, Variant(3)},
      {"N_LOWER", true, Variant(0.0)},  // "txt" is not "TXT": a number
      {"NON_ESISTE", false, Variant::null()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to a string, so a miss has to reset v to null for the type check to pass.
    Variant v = QStringLiteral("prima");
    EXPECT_EQ(e.conf.IsConfVar(QString::fromLatin1(c.name), v), c.found);
    EXPECT_EQ(v.type(), c.value.type());
    if (c.value.isString()) {
      EXPECT_EQ(v.toString(), c.value.toString());
    } else if (c.value.type() == Variant::Type::Integer) {
      EXPECT_EQ(v.toInt(), c.value.toInt());
    } else if (c.value.type() == Variant::Type::Double) {
      EXPECT_DOUBLE_EQ(v.toDouble(), c.value.toDouble());
    }
  }
  // Closed dataset: the look-up opens it.
  e.env.dm().IBttConf.close();
  Variant v;
  EXPECT_TRUE(e.conf.IsConfVar("N_INT", v));
}

// ------------------------------------------------------------ the dialog

TEST(ConfDialog, LabelsBoxesAndButtons) {
  // Made before any widget, since widgets need a QApplication.
  guiApp();
  TdlgConf dlg;
  EXPECT_EQ(dlg.objectName(), "dlgConf");
  EXPECT_EQ(dlg.windowTitle(), "Impostazione dati ente");
  // Pairs each box's object name with its label text. e_codice is the box that shows E_BELFIORE,
  // as the edit test shows.
  const char* const expected[][2] = {
      {"e_denominazione", "Denominazione"}, {"e_citta", "Città"},     {"e_prov", "Prov."},
      {"e_cap", "Cap"},                     {"e_indirizzo", "Indirizzo"}, {"e_ncivico", "n. civico"},
      {"e_email", "e-mail"},                {"e_pec", "PEC"},         {"e_web", "Sito Web"},
      {"e_tel", "Tel."},                    {"e_fax", "Fax"},         {"e_codice", "Codice"},
      {"e_codfis", "Codice Fiscale"},
  };
  // Only labels with a buddy are collected, so titles and other texts do not count toward the 13.
  QList<QLabel*> labels;
  for (QLabel* l : dlg.findChildren<QLabel*>())
    if (l->buddy()) labels << l;
  ASSERT_EQ(labels.size(), 13);
  for (const auto& row : expected) {
    auto* box = dlg.findChild<QLineEdit*>(QString::fromLatin1(row[0]));
    ASSERT_NE(box, nullptr) << row[0];
    // The label is found through its buddy, not its name, so a label bound to the wrong box fails
    // here.
    QLabel* label = nullptr;
    for (QLabel* l : labels)
      if (l->buddy() == box) label = l;
    ASSERT_NE(label, nullptr) << row[0];
    // Read as UTF-8 because "Città" is not plain ASCII.
    EXPECT_EQ(label->text(), QString::fromUtf8(row[1]));
  }
  EXPECT_EQ(dlg.findChild<QPushButton*>("bSalva")->text(), "Salva");
  EXPECT_EQ(dlg.findChild<QPushButton*>("bAnnulla")->text(), "Annulla");
}

TEST(ConfDialog, EmptyNameKeepsTheDialogOpenAndStoresNothing) {
  guiApp();
  ConfEnv e;
  TdlgConf dlg;
  bindDialog(e, dlg);
  bool stayedOpen = false;
  // Salva with an empty name must show the warning and leave the dialog up. Annulla then closes
  // it, so Edit returns without the watchdog.
  editAs(e, dlg, [&] {
    dlg.e_denominazione->clear();
    dlg.e_citta->setText("Roma");
    dlg.bSalva->click();
    stayedOpen = dlg.isVisible();
    dlg.bAnnulla->click();
  });
  EXPECT_TRUE(stayedOpen);
  ASSERT_NO_FATAL_FAILURE(expectNameRequired(e));
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, "Attenzione");
  EXPECT_EQ(e.env.boxes.boxes()[0].icon, MsgIcon::Warning);
  // The value in the file is still empty, so nothing was written for the city typed in the box.
  EXPECT_EQ(Stored(e.env.dbPath(), "E_CITTA").str, "");
  EXPECT_TRUE(e.conf.FCitta.isEmpty());  // members stay as loaded
}

TEST(ConfDialog, EditShowsLoadedItemsAndSalvaStoresTheBoxes) {
  guiApp();
  ConfEnv e;
  e.sql({QStringLiteral("update CONF set VAL_STR='Comune A' where PARAM='E_DENOMINAZIONE'"),
         QStringLiteral("update CONF set VAL_STR='H501' where PARAM='E_BELFIORE'")});
  TdlgConf dlg;
  bindDialog(e, dlg);
  QString shownName, shownCode;
  editAs(e, dlg, [&] {
    shownName = dlg.e_denominazione->text();
    // The code box shows E_BELFIORE, loaded as H501.
    shownCode = dlg.e_codice->text();
    dlg.e_denominazione->setText("Comune B");
    dlg.e_codice->setText("F205");
    dlg.e_pec->setText("b@pec.it");
    dlg.bSalva->click();
  });
  EXPECT_EQ(shownName, "Comune A");
  EXPECT_EQ(shownCode, "H501");
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "Comune B");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_BELFIORE").str, "F205");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_PEC").str, "b@pec.it");

  // Annulla: nothing stored, the members keep what was loaded.
  QTimer::singleShot(0, &dlg, [&] {
    // Second opening with no watchdog: the click on Annulla is what closes it.
    dlg.e_denominazione->setText("Comune C");
    dlg.bAnnulla->click();
  });
  // After Annulla, both the member and the file still hold "Comune B" from the first save.
  e.conf.Edit();
  EXPECT_EQ(e.conf.FDenominazione, "Comune B");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "Comune B");
}

// Enter in any box acts as "Salva", with its check.
TEST(ConfDialog, EnterInABoxActsAsSalva) {
  guiApp();
  ConfEnv e;
  TdlgConf dlg;
  bindDialog(e, dlg);
  // Sends Return straight to the box, without giving it focus first.
  auto pressEnter = [](QWidget* w) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  bool stayedOpen = false;
  editAs(e, dlg, [&] {
    dlg.e_denominazione->clear();
    dlg.e_citta->setText("Roma");
    // The name is empty, so Enter in the city box fails the check and the dialog stays open.
    pressEnter(dlg.e_citta);
    stayedOpen = dlg.isVisible();
    dlg.e_denominazione->setText("Comune D");
    // Enter in the last box, now with a name, saves both the name and the "Roma" typed before.
    pressEnter(dlg.e_codfis);
  });
  EXPECT_TRUE(stayedOpen);
  // Exactly one box means only the first Enter was refused.
  ASSERT_NO_FATAL_FAILURE(expectNameRequired(e));
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "Comune D");
  EXPECT_EQ(Stored(e.env.dbPath(), "E_CITTA").str, "Roma");
}

// Enter on a focused "Annulla" cancels: nothing is stored.
TEST(ConfDialog, EnterOnAFocusedAnnullaCancels) {
  guiApp();
  ConfEnv e;
  TdlgConf dlg;
  bindDialog(e, dlg);
  // The stored name before the opening, read back at the end to show it did not change.
  const QString before = Stored(e.env.dbPath(), "E_DENOMINAZIONE").str;
  bool closed = false;
  editAs(e, dlg, [&] {
    // The dialog is made the active window so that setFocus gives the button keyboard focus.
    QApplication::setActiveWindow(&dlg);
    dlg.e_denominazione->setText("Comune E");
    dlg.bAnnulla->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Return on the focused Annulla must reject the dialog, not act as Salva.
    QCoreApplication::sendEvent(dlg.bAnnulla, &press);
    // Read right after sendEvent, because the key is handled while the event is sent.
    closed = !dlg.isVisible();
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(e.env.boxes.boxes().isEmpty());
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, before);
}

// The dialog is kept between openings; whichever box or button the last
// opening ended in, the next one starts in "Denominazione".
TEST(ConfDialog, EveryOpeningStartsInDenominazione) {
  guiApp();
  ConfEnv e;
  TdlgConf dlg;
  bindDialog(e, dlg);
  // Unlike the earlier helper, this one gives the widget focus first, as Tab would.
  auto pressEnter = [](QWidget* w) {
    w->setFocus(Qt::TabFocusReason);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  };
  struct Close {
    const char* name;
    std::function<void()> end;  // ends the first opening
  };
  // Three ways to end the first opening; the second opening after each must start in
  // Denominazione.
  const std::vector<Close> closes = {
      {"Salva by Enter in the last box", [&] { pressEnter(dlg.e_codfis); }},
      {"Annulla by Enter", [&] { pressEnter(dlg.bAnnulla); }},
      {"closed from a middle box",
       [&] {
         // Focus is left in a middle box before the rejection, so the next opening has to move it
         // back.
         dlg.e_tel->setFocus(Qt::TabFocusReason);
         dlg.reject();
       }},
  };
  // dlg and e are shared across the cases, so whatever focus one case leaves carries into the
  // next.
  for (const Close& c : closes) {
    SCOPED_TRACE(c.name);
    QWidget* first = nullptr;
    QWidget* second = nullptr;
    editAs(e, dlg, [&] {
      QApplication::setActiveWindow(&dlg);
      first = dlg.focusWidget();
      dlg.e_denominazione->setText("Comune F");
      c.end();
    });
    editAs(e, dlg, [&] {
      QApplication::setActiveWindow(&dlg);
      second = dlg.focusWidget();
      dlg.reject();
    });
    EXPECT_EQ(first, dlg.e_denominazione);
    EXPECT_EQ(second, dlg.e_denominazione) << (second ? second->objectName().toStdString() : "none");
  }
}

// ------------------------------------------------------------ texts that do not fit

TEST(TextFit, SaysWhatKeepsATextFromBeingStoredWhole) {
  // 1030 is over the 1024 limit, so the length message names both numbers with a dot as the
  // thousands separator.
  const QString longText(1030, u'a');
  struct Case {
    QString value;
    int max;
    QString expected;
  } cases[] = {
      {QStringLiteral("Forl\u00EC \u20AC"), 10, QString()},  // both in the code page
      {QString(1024, u'a'), 1024, QString()},
      {longText, 1024, QStringLiteral("testo troppo lungo (1.030 caratteri, al massimo 1.024)")},
      {QStringLiteral("\u03A9 e \u2264 e \u03A9"), 0, QStringLiteral("caratteri che non possono essere memorizzati: \u03A9 \u2264")},
      {QStringLiteral("abc\U0001F600"), 3,
       QStringLiteral("testo troppo lungo (5 caratteri, al massimo 3); caratteri che non possono essere memorizzati: "
                      "\U0001F600")},
  };
  // Each case traced: "Forlì €" is 7 characters, all in the code page, so "" is returned. 1024 'a'
  // is exactly at the limit and fits. A max of 0 gives no length message for a 9-character text,
  // and Ω, though it appears twice, is listed once. "abc😀" counts 5 because the emoji takes two
  // UTF-16 units; both problems are then joined by "; ".
  for (const Case& c : cases) EXPECT_EQ(TextFitProblem(c.value, c.max), c.expected) << c.value.left(20).toStdString();
}

TEST(ConfManager, ItemsThatDoNotFitAreRefusedBeforeAnythingIsStored) {
  ConfEnv e;
  ASSERT_TRUE(e.conf.LoadParams());
  // Once the data is loaded, the limit read for the values is 1024.
  EXPECT_EQ(e.conf.ValueMaxLength(), 1024);
  e.conf.FDenominazione = QStringLiteral("Comune nuovo");
  // One character over the limit.
  e.conf.FIndirizzo = QString(1025, u'x');
  e.conf.FCitta = QStringLiteral("\u0141\u00F3d\u017A");  // Łódź: Ł and ź are not in the code page
  EXPECT_FALSE(e.conf.SaveParams());
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  // Each refused item is named in upper case, its problems follow, and each line ends in ";" with
  // "\r" between lines. The header differs from both the database-error message and the dialog's
  // check.
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            QStringLiteral("I dati dell'Ente non sono stati salvati:\r\r"
                           "CITT\u00C0: caratteri che non possono essere memorizzati: \u0141 \u017A;\r"
                           "INDIRIZZO: testo troppo lungo (1.025 caratteri, al massimo 1.024);"));
  EXPECT_EQ(e.env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  // Not even the item that fits was written.
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "");
  // The longest text that fits is stored whole.
  e.conf.FIndirizzo = QString(1024, u'x');
  // ì is in the code page, so this city is stored unchanged.
  e.conf.FCitta = QStringLiteral("Forl\u00EC");
  EXPECT_TRUE(e.conf.SaveParams());
  EXPECT_EQ(Stored(e.env.dbPath(), "E_INDIRIZZO").str, QString(1024, u'x'));
  EXPECT_EQ(Stored(e.env.dbPath(), "E_CITTA").str, QStringLiteral("Forl\u00EC"));
}

TEST(ConfDialog, ItemsThatDoNotFitKeepTheDialogOpen) {
  guiApp();
  ConfEnv e;
  TdlgConf dlg;
  bindDialog(e, dlg);
  bool stayedOpen = false;
  editAs(e, dlg, [&] {
    // Ω cannot be stored, so the dialog's own check refuses it under its usual header. The dialog
    // stays open and E_DENOMINAZIONE is not written.
    dlg.e_denominazione->setText(QStringLiteral("Comune \u03A9"));
    dlg.bSalva->click();
    stayedOpen = dlg.isVisible();
    dlg.bAnnulla->click();
  });
  EXPECT_TRUE(stayedOpen);
  ASSERT_EQ(e.env.boxes.boxes().size(), 1);
  EXPECT_EQ(e.env.boxes.boxes()[0].text,
            QStringLiteral("Sono state rilevate le seguenti segnalazioni:\r\r"
                           "DENOMINAZIONE: caratteri che non possono essere memorizzati: \u03A9;"));
  EXPECT_EQ(Stored(e.env.dbPath(), "E_DENOMINAZIONE").str, "");
}
