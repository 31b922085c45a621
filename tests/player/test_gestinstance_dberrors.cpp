// Commands of the instance window whose write the database refuses: each
// says so in one warning with the cause and where, and nothing of it stays,
// instead of letting the error out of the command.
#include <gtest/gtest.h>

#include "player/uGestInstanceLogic.h"
#include "test_gestinstance_support.h"

using namespace iwtest;

TEST(GestInstanceDbErrors, StateChangesThatTheDatabaseRefusesAreToldAndUndone) {
  struct Case {
    const char* name;
    bool undo;               // undo of the last document, else set as draft
    QString trigger;         // refuses the change
    QString expectedFirst;   // first line of the warning
    QString checkSql;        // what must still be stored
    QString checkValue;
  };
  const Case cases[] = {
      {"undo of the last document refused",
       true,
       QStringLiteral("CREATE TRIGGER T_NO FOR ITER BEFORE DELETE AS BEGIN EXCEPTION E_NO; END"),
       QStringLiteral("Errore durante l'esecuzione. Operazione annullata."),
       QStringLiteral("SELECT CAST(COUNT(*) AS VARCHAR(9)) FROM ITER"), QStringLiteral("2")},
      {"undo of the last document, then the instance back to draft",
       true,
       QStringLiteral("CREATE TRIGGER T_NO FOR ISTANZE BEFORE UPDATE AS BEGIN IF (NEW.STATO <> OLD.STATO) THEN "
                      "EXCEPTION E_NO; END"),
       QStringLiteral("Errore durante il salvataggio dello stato dell'istanza."),
       QStringLiteral("SELECT STATO FROM ISTANZE"), QStringLiteral("C")},
      {"document set as draft (test mode)",
       false,
       QStringLiteral("CREATE TRIGGER T_NO FOR ITER BEFORE UPDATE AS BEGIN IF (NEW.STATUS <> OLD.STATUS) THEN "
                      "EXCEPTION E_NO; END"),
       QStringLiteral("Errore durante il salvataggio dello stato del documento."),
       QStringLiteral("SELECT MIN(STATUS) FROM ITER"), QStringLiteral("C")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowEnv e;
    const int id = e.newInstance();
    e.addIter(101, QStringLiteral("Domanda"), dsComplete);
    e.addIter(102, QStringLiteral("Istruttoria"), dsComplete);
    Exec(e.dm(), QStringLiteral("UPDATE ISTANZE SET STATO='C' WHERE ISTANZA_ID=%1").arg(id));
    e.dm().IBttProcInstance.refresh();
    ASSERT_TRUE(e.selectInstance(id));
    Exec(e.dm(), QStringLiteral("CREATE EXCEPTION E_NO 'rifiutato'"));
    Exec(e.dm(), c.trigger);
    ASSERT_TRUE(e.player.InstanceInitialize(true));
    e.dm().IBttInstanceIter.last();
    TGestInstanceLogic logic(e.dm(), e.player);
    AppSettings.User.TestMode = true;
    e.boxes().answer(MsgButton::Yes);
    if (c.undo)
      logic.RipetiCompilazione();
    else
      logic.ImpostaComeBozza();
    AppSettings.User.TestMode = false;

    ASSERT_FALSE(e.boxes().boxes().isEmpty());
    const auto& box = e.boxes().boxes().back();
    const QStringList lines = box.text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3) << box.text.toStdString();
    EXPECT_EQ(lines[0], c.expectedFirst);
    EXPECT_EQ(lines[1], QStringLiteral("Errore del database: ") + QDir::toNativeSeparators(e.env.dbPath()));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("E_NO"))) << lines[2].toStdString();
    EXPECT_EQ(box.caption, QStringLiteral("Attenzione"));
    // Nothing half-done waits for the next commit.
    e.dm().Transaction.CommitRetaining();
    EXPECT_EQ(Scalar(e.dm(), c.checkSql).s.trimmed(), c.checkValue);
  }
}
