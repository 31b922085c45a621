// The services of the data module against a real embedded database: SQL
// helpers, procedure storage, blob transfer, attachments, offline login,
// message boxes, and the shared datasets (transaction, master-detail,
// generator keys, lookups).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/DesktopOpen.h"
#include "platform/FilePaths.h"
#include "support/MessageBoxRecorder.h"
#include "platform/db/FbQuery.h"
#include "store/ConfManager.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "store/StoreTestSupport.h"

using db::FbValue;

namespace {

// Returns the file's bytes, or the marker "<missing>" when the file cannot be opened, so a
// comparison with expected content fails visibly instead of matching an empty expectation.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class DmTest : public ::testing::Test {
 protected:
  storetest::StoreEnv env;
  // Members initialize in declaration order, so `env` exists before this reference is bound to its
  // data module; swapping the two lines would bind to an object not yet built.
  Tdm& d = env.dm();

  // Runs on the data module's own connection, so it sees changes of `d.Transaction` not yet
  // committed. LastIterationAndDeletions reads zero rows before its rollback and the old counts
  // after it. Reads the first column of the first row without an eof check, which holds for the
  // `count(*)` queries used here.
  int count(const QString& sql) {
    db::FbQuery q(d.Database);
    q.setSql(sql);
    q.open();
    return q.value(0).i;
  }
  // Statements join the data module's open unit of work: a later RollbackRetaining undoes them, as
  // the update of ISTANZE does in RetainingCommitKeepsCursorAndRollbackDiscardsOnlyTheUnit.
  void exec(const QString& sql) {
    db::FbQuery q(d.Database);
    q.setSql(sql);
    q.execute();
  }
  // The key is read back only after post, because the generator fills ISTANZA_ID during post; in a
  // fresh database the first call returns 1 and the second 2.
  int addInstance(const QString& subject) {
    d.IBttProcInstance.append();
    d.IBttProcInstance.field("OGGETTO")->setAsString(subject);
    d.IBttProcInstance.field("STATO")->setAsString("B");
    d.IBttProcInstance.field("DATA_UMODIFICA")->setAsDateTime(Now());
    d.IBttProcInstance.post();
    return d.IBttProcInstance.field("ISTANZA_ID")->asInteger();
  }
  // Links the new iteration to whichever instance row is current by copying its ISTANZA_ID, so
  // callers position the master first (addInstance or locate).
  int addIter(const QString& title) {
    d.IBttInstanceIter.append();
    d.IBttInstanceIter.field("TITOLO")->setAsString(title);
    d.IBttInstanceIter.field("STATUS")->setAsString("B");
    d.IBttInstanceIter.field("ISTANZA_ID")->setValue(d.IBttProcInstance.field("ISTANZA_ID")->value());
    d.IBttInstanceIter.post();
    return d.IBttInstanceIter.field("ITER_ID")->asInteger();
  }
  // Two attachment sets of the same version under two transaction numbers.
  void addAttachments() {
    exec("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE, DATA_FILE, TRANSACTION_NUM) "
         "values (5, 'Guida.pdf', 'PDF-1', 'AAAA000000000001')");
    exec("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE, DATA_FILE, TRANSACTION_NUM) "
         "values (5, 'tabella.xlsx', 'XLS-1', 'AAAA000000000001')");
    exec("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE, DATA_FILE, TRANSACTION_NUM) "
         "values (5, 'Guida.pdf', 'PDF-2', 'BBBB000000000002')");
    // A name with parent-folder steps, used to check that copies of it stay inside the temp
    // folder.
    exec("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE, DATA_FILE, TRANSACTION_NUM) "
         "values (5, '../../uscita.sh', '#!/bin/sh', 'CCCC000000000003')");
    // A name with no extension: its FTYPE comes back empty and its CA_ICON is -1.
    exec("insert into PROC_VER_ALLEGATI (PROC_VER_ID, NOME_FILE, DATA_FILE, TRANSACTION_NUM) "
         "values (5, 'LEGGIMI', 'x', 'DDDD000000000004')");
    // Committed so that attachment queries opened later read these rows.
    d.Transaction.CommitRetaining();
  }
};

}  // namespace

// ------------------------------------------------------------ life cycle

TEST_F(DmTest, WorkFolderDatabaseNameAndPrepareDir) {
  ASSERT_TRUE(env.isOpen());
  EXPECT_EQ(AppSettings.Dir.WorkDir, env.workDir());
  // The database file lives in the work folder's "Database" subfolder under a fixed name.
  EXPECT_EQ(d.DatabaseFileName(), env.workDir() + "Database/QORP.FDB");
  EXPECT_EQ(AppSettings.Dir.TempDir, env.workDir() + "LocalTempDir/");
  // The temp folder is created when the environment is set up, not on first use.
  EXPECT_TRUE(QFileInfo(AppSettings.Dir.TempDir).isDir());
  EXPECT_FALSE(d.CheckForDatabaseUpdate());
  // The global module pointer refers to this instance, so code reaching the module through `::dm`
  // sees the same datasets.
  EXPECT_EQ(::dm, &d);
  EXPECT_TRUE(d.mmLocalVarReg.isActive());
  EXPECT_FALSE(d.mmGlobalVarReg.isActive());
  EXPECT_EQ(d.VoPlayer, nullptr);
}

// The entity-data manager is made with the data module, which owns it and
// frees it when it goes (after writing the settings file).
TEST_F(DmTest, EntityDataManagerLivesWithTheDataModule) {
  ASSERT_NE(d.Conf, nullptr);
  EXPECT_EQ(d.Conf->parent(), &d);
  // A QPointer turns null when its object is deleted, which lets the check after closing prove
  // that Conf was freed together with the module.
  const QPointer<QObject> conf(d.Conf);
  env.closeDm();
  EXPECT_TRUE(conf.isNull());
}

TEST_F(DmTest, StyleIsKeptAndWrittenToTheSettingsFile) {
  d.SetApplStyle(AS_WIN8);
  // The named style is kept as its number: AS_WIN8 is 11.
  EXPECT_EQ(AppSettings.AppStyle, 11);
  // A number with no named constant is kept as given; nothing limits it to the known styles.
  d.SetApplStyle(42);
  EXPECT_EQ(AppSettings.AppStyle, 42);
  d.SetApplStyle(AS_VISTA);
  // Closing the module writes the settings file; AS_VISTA is then expected there as 9, with a CRLF
  // line end.
  env.closeDm();
  const QByteArray ini = readAll(env.workDir() + "qorp.ini");
  EXPECT_TRUE(ini.contains("APPL_STYLE=9\r\n")) << ini.constData();
}

// A password whose enciphered form would break its line of the settings
// file is not remembered, and the user is told so when the program ends.
TEST_F(DmTest, UnstorablePasswordIsReportedAtTheEnd) {
  AppSettings.User.RememberMe = true;
  AppSettings.User.Username = "mario";
  // 0xD8 plus the first key digit "5" (0x35) gives a carriage return.
  AppSettings.User.Password = QString::fromUtf8("\u00D8abc");
  // The warning box appears only at closing, when the settings are written.
  env.closeDm();
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(env.boxes.boxes()[0].icon, MsgIcon::Warning);
  const QByteArray ini = readAll(env.workDir() + "qorp.ini");
  // The whole PASSWORD key is absent, not written with an empty or partial value.
  EXPECT_FALSE(ini.contains("PASSWORD=")) << ini.constData();
}

// ------------------------------------------------------------ message boxes

TEST_F(DmTest, MessageBoxesDefaultToTheNegativeAnswer) {
  using B = MsgButton;
  using S = MsgButtonSet;
  struct Case {
    const char* name;
    std::function<bool()> call;  // returns the result (true for the void ones)
    MsgIcon icon;
    S buttons;
    // `def` is the default button the box must offer; `answer` is what the recorder replies.
    B def;
    B answer;
    bool expected;
  };
  const Case cases[] = {
      {"info", [&] { d.ShowInfo("m", "Informazioni"); return true; }, MsgIcon::Information, S::Ok, B::Ok, B::Ok, true},
      {"warning", [&] { d.ShowWarning("m", "Attenzione"); return true; }, MsgIcon::Warning, S::Ok, B::Ok, B::Ok, true},
      {"yesno yes", [&] { return d.ShowMessageYesNo("m", "t"); }, MsgIcon::Information, S::YesNo, B::No, B::Yes, true},
      {"yesno no", [&] { return d.ShowMessageYesNo("m", "t"); }, MsgIcon::Information, S::YesNo, B::No, B::No, false},
      {"warnyesno yes", [&] { return d.ShowMessageWarnYesNo("m", "t"); }, MsgIcon::Warning, S::YesNo, B::No, B::Yes, true},
      {"warnyesno no", [&] { return d.ShowMessageWarnYesNo("m", "t"); }, MsgIcon::Warning, S::YesNo, B::No, B::No, false},
      {"okcanc ok", [&] { return d.ShowMessageOkCanc("m", "t"); }, MsgIcon::Information, S::OkCancel, B::Cancel, B::Ok, true},
      {"okcanc cancel", [&] { return d.ShowMessageOkCanc("m", "t"); }, MsgIcon::Information, S::OkCancel, B::Cancel, B::Cancel, false},
  };
  // The recorder is cleared for each case so that index 0 always holds the box of that case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env.boxes.clear();
    env.boxes.answer(c.answer);
    // The void ShowInfo and ShowWarning calls are wrapped to return true, so every case checks the
    // result the same way.
    EXPECT_EQ(c.call(), c.expected);
    ASSERT_EQ(env.boxes.boxes().size(), 1);
    EXPECT_EQ(env.boxes.boxes()[0].icon, c.icon);
    EXPECT_EQ(env.boxes.boxes()[0].buttons, c.buttons);
    EXPECT_EQ(env.boxes.boxes()[0].defaultButton, c.def);
  }
  // Closing a question without a choice takes its default: No.
  env.boxes.clear();
  EXPECT_FALSE(d.ShowMessageYesNo("m", "t"));
}

// ------------------------------------------------------------ datasets

TEST_F(DmTest, GeneratorKeysMasterDetailAndModificationTime) {
  const int first = addInstance("prima");
  const int second = addInstance("seconda");
  // Generator keys start at 1 in a fresh database, and each post takes the next one.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  // The iterations follow the current instance.
  EXPECT_EQ(d.IBttProcInstance.field("ISTANZA_ID")->asInteger(), second);
  EXPECT_TRUE(d.IBttInstanceIter.isEmpty());
  const TDateTime before = Now();
  EXPECT_EQ(addIter("doc A"), 1);
  EXPECT_EQ(addIter("doc B"), 2);
  // TDateTime counts days, so 1.0 / 86400 is one second; the stamp may fall up to a second before
  // `before` and still pass.
  EXPECT_GE(d.IBttInstanceIter.field("DATA_UMODIFICA")->asDateTime(), before - 1.0 / 86400);
  // Moving the master with locate refilters the detail: the first instance has no iterations, the
  // second has both.
  ASSERT_TRUE(d.IBttProcInstance.locate("ISTANZA_ID", FbValue::int32(first)));
  EXPECT_TRUE(d.IBttInstanceIter.isEmpty());
  ASSERT_TRUE(d.IBttProcInstance.locate("ISTANZA_ID", FbValue::int32(second)));
  ASSERT_EQ(d.IBttInstanceIter.recordCount(), 2);
  d.IBttInstanceIter.first();
  EXPECT_EQ(d.IBttInstanceIter.field("TITOLO")->asString(), QStringLiteral("doc A"));
  // The field catalogue follows the instance too.
  d.IBttIstanceFields.open();
  d.IBttIstanceFields.append();
  d.IBttIstanceFields.field("ISTANZA_ID")->setAsInteger(second);
  d.IBttIstanceFields.field("FIELD_NAME")->setAsString("NOME");
  d.IBttIstanceFields.post();
  // The catalogue has its own generator, so its first key is 1 too.
  EXPECT_EQ(d.IBttIstanceFields.field("FIELDS_IST_ID")->asInteger(), 1);
  ASSERT_TRUE(d.IBttProcInstance.locate("ISTANZA_ID", FbValue::int32(first)));
  EXPECT_TRUE(d.IBttIstanceFields.isEmpty());
}

TEST_F(DmTest, RetainingCommitKeepsCursorAndRollbackDiscardsOnlyTheUnit) {
  // Three rows committed, so the rollback below cannot remove them.
  for (const char* s : {"a", "b", "c"}) addInstance(s);
  d.Transaction.CommitRetaining();
  // The cursor is put on the second row to check that it survives the retaining commit and the
  // refresh.
  d.IBttProcInstance.first();
  d.IBttProcInstance.next();
  const int current = d.IBttProcInstance.field("ISTANZA_ID")->asInteger();
  addInstance("kept");
  // The retaining commit keeps the dataset open and a transaction running, so no reopen is needed.
  d.Transaction.CommitRetaining();
  EXPECT_TRUE(d.IBttProcInstance.isActive());
  EXPECT_TRUE(d.Transaction.InTransaction());
  addInstance("dropped");
  exec("update ISTANZE set STATO='C' where ISTANZA_ID=1");
  // Undoes only what followed the last commit: the "dropped" row and the update to 'C'. That
  // leaves a, b, c and "kept", four rows all with state 'B'.
  d.Transaction.RollbackRetaining();
  EXPECT_TRUE(d.Transaction.InTransaction());
  EXPECT_EQ(count("select count(*) from ISTANZE"), 4);
  EXPECT_EQ(count("select count(*) from ISTANZE where STATO='B'"), 4);
  EXPECT_EQ(count("select count(*) from ISTANZE where cast(OGGETTO as varchar(20))='dropped'"), 0);
  // The refreshed dataset still holds the row the cursor was on before.
  d.IBttProcInstance.refresh();
  ASSERT_TRUE(d.IBttProcInstance.locate("ISTANZA_ID", FbValue::int32(current)));
}

TEST_F(DmTest, ArchiveLookupsShowProcedureCodeVersionAndDate) {
  // Keys are given explicitly, so the lookups can join instance 9 to version 4 and procedure 1.
  exec("insert into PROC (PROC_ID, W_CODICE) values (1, 'SUAP01')");
  exec("insert into PROC_VER (PROC_VER_ID, PROC_ID, W_VER, W_VER_DATA) values (4, 1, '2.1', '2025-05-01')");
  exec("insert into ISTANZE (ISTANZA_ID, PROC_VER_ID, STATO) values (9, 4, 'B')");
  d.Transaction.CommitRetaining();
  // Closed and opened again, so every dataset, lookups included, opens anew over the committed
  // rows.
  d.DatabaseClose();
  ASSERT_EQ(env.open(), DbOpenResult::Opened);
  ASSERT_TRUE(d.IBttProcInstance.locate("ISTANZA_ID", FbValue::int32(9)));
  EXPECT_EQ(d.IBttProcInstance.field("LK_PROC_CODICE")->asString(), QStringLiteral("SUAP01"));
  EXPECT_EQ(d.IBttProcInstance.field("LK_PROC_VER")->asString(), QStringLiteral("2.1"));
  EXPECT_EQ(d.IBttProcInstance.field("LK_PROC_VER_DATA")->asDateTime(), EncodeDate(2025, 5, 1));
}

// ------------------------------------------------------------ SQL helpers

TEST_F(DmTest, LastIterationAndDeletions) {
  const int inst = addInstance("x");
  // No iteration yet gives 0, the same as an instance that does not exist.
  EXPECT_EQ(d.GetLastIter(inst), 0);
  EXPECT_EQ(d.GetLastIter(999), 0);
  const int i1 = addIter("1");
  const int i2 = addIter("2");
  // The last iteration is the one added latest, i2 here.
  EXPECT_EQ(d.GetLastIter(inst), i2);
  exec(QStringLiteral("insert into ITER_IST (ITER_ID) values (%1)").arg(i1));
  exec(QStringLiteral("insert into ITER_IST (ITER_ID) values (%1)").arg(i2));
  exec(QStringLiteral("insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME) values (1, %1, 'A')").arg(inst));

  // Committed so the rollback further down returns exactly to this state: two ITER_IST rows, two
  // iterations, one field row.
  d.Transaction.CommitRetaining();

  // Removes only the ITER_IST row of i2, so one row of i1 is left.
  EXPECT_TRUE(d.DeleteIterDetails(i2));
  EXPECT_EQ(count("select count(*) from ITER_IST"), 1);
  // With i2's record gone, the last iteration falls back to i1.
  EXPECT_TRUE(d.DeleteIterRecord(i2));
  EXPECT_EQ(d.GetLastIter(inst), i1);
  EXPECT_TRUE(d.DeleteIterIst(inst));
  EXPECT_TRUE(d.DeleteIter(inst));
  EXPECT_TRUE(d.DeleteFieldsIst(inst));
  EXPECT_EQ(count("select count(*) from ITER_IST"), 0);
  EXPECT_EQ(count("select count(*) from ITER"), 0);
  EXPECT_EQ(count("select count(*) from FIELDS_IST"), 0);
  // The helpers commit nothing: the caller's rollback brings every row back.
  d.Transaction.RollbackRetaining();
  EXPECT_EQ(count("select count(*) from ITER_IST"), 2);
  EXPECT_EQ(count("select count(*) from ITER"), 2);
  EXPECT_EQ(count("select count(*) from FIELDS_IST"), 1);
  // Failures are reported by the result.
  d.DatabaseClose();
  EXPECT_FALSE(d.DeleteIter(inst));
  EXPECT_EQ(d.GetLastIter(inst), 0);
}

TEST_F(DmTest, NodeCompilationNote) {
  exec("insert into NODI (NODO_ID, W_INFO_COMPILAZIONE) values (3, 'Compilare con cura')");
  // A node with no note gives an empty string, the same as a node that does not exist.
  exec("insert into NODI (NODO_ID) values (4)");
  EXPECT_EQ(d.GetNodeInfoCompilazione(3), QStringLiteral("Compilare con cura"));
  EXPECT_EQ(d.GetNodeInfoCompilazione(4), QString());
  EXPECT_EQ(d.GetNodeInfoCompilazione(99), QString());
  d.DatabaseClose();
  // Unlike the deletion helpers, this query lets the engine's error through.
  EXPECT_THROW(d.GetNodeInfoCompilazione(3), db::FbError);
}

TEST_F(DmTest, FieldCatalogueLookup) {
  // FROM_DOC 'S' and FROM_TRIGGER 'N' are read back as true and false.
  exec("insert into FIELDS_IST (FIELDS_IST_ID, ISTANZA_ID, FIELD_NAME, FIELD_TYPE, FIELD_PROPS, FROM_DOC, FROM_TRIGGER) "
       "values (7, 2, 'COGNOME', 'TXT', '<Field Name=\"COGNOME\"/>', 'S', 'N')");
  TFieldsIst rec;
  ASSERT_TRUE(d.GetIstanzaFieldInfo(2, "COGNOME", rec));
  EXPECT_EQ(rec.FieldsIstId, 7);
  EXPECT_EQ(rec.IstanzaId, 2);
  EXPECT_EQ(rec.FieldName, QStringLiteral("COGNOME"));
  EXPECT_EQ(rec.FieldType, QStringLiteral("TXT"));
  EXPECT_EQ(rec.FieldProps, QStringLiteral("<Field Name=\"COGNOME\"/>"));
  EXPECT_TRUE(rec.FromDoc);
  EXPECT_FALSE(rec.FromTrigger);

  // Unknown field, other instance, other letter case: False, record unchanged.
  for (const auto& [inst, name] : {std::pair{2, "NOME"}, std::pair{3, "COGNOME"}, std::pair{2, "cognome"}}) {
    SCOPED_TRACE(name);
    // Values set beforehand show that a failed lookup leaves the record as it was.
    TFieldsIst untouched;
    untouched.FieldName = "prima";
    untouched.FieldsIstId = 42;
    EXPECT_FALSE(d.GetIstanzaFieldInfo(inst, name, untouched));
    EXPECT_EQ(untouched.FieldName, QStringLiteral("prima"));
    EXPECT_EQ(untouched.FieldsIstId, 42);
  }
}

// ------------------------------------------------------------ other services

TEST_F(DmTest, OfflineCredentialCheck) {
  // Each case gives the saved and the typed credentials, the expected result and Logged
  // afterwards. A mismatch in either user or password clears Logged, while an empty saved user or
  // password refuses without touching it.
  const struct {
    const char* savedUser;
    const char* savedPwd;
    const char* user;
    const char* pwd;
    bool result;
    bool loggedAfter;  // Logged starts true to see whether it is touched
  } cases[] = {
      {"mario", "Segreto1", "mario", "Segreto1", true, true},
      {"mario", "Segreto1", "Mario", "Segreto1", false, false},
      {"mario", "Segreto1", "mario", "segreto1", false, false},
      {"mario", "", "mario", "", false, true},       // no saved password: always refused, Logged untouched
      {"", "Segreto1", "", "Segreto1", false, true},
      {"mario", "", "mario", "qualsiasi", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.pwd);
    AppSettings.User.Username = c.savedUser;
    AppSettings.User.Password = c.savedPwd;
    // Reset before each case so that a case leaving Logged as it was can be told apart from one
    // that sets it.
    AppSettings.User.Logged = true;
    EXPECT_EQ(d.UserAuthOffLine(c.user, c.pwd), c.result);
    EXPECT_EQ(AppSettings.User.Logged, c.loggedAfter);
  }
}

TEST_F(DmTest, MyProceduresAreMatchedExactlyOnceTheListIsOpen) {
  EXPECT_FALSE(d.IsMyProc("SUAP01"));  // before the first index refresh
  // An open but empty list still matches nothing.
  d.mmMieiProcList.open();
  EXPECT_FALSE(d.IsMyProc("SUAP01"));
  d.mmMieiProcList.append();
  d.mmMieiProcList.field("codice")->setAsString("SUAP01");
  d.mmMieiProcList.post();
  EXPECT_TRUE(d.IsMyProc("SUAP01"));
  // Matching is exact: another letter case, a prefix and an empty code all fail.
  EXPECT_FALSE(d.IsMyProc("suap01"));
  EXPECT_FALSE(d.IsMyProc("SUAP0"));
  EXPECT_FALSE(d.IsMyProc(""));
}

// ------------------------------------------------------------ procedure storage

TEST_F(DmTest, SyncProcStoresProcedureAndVersionThenUpdatesThem) {
  // A local procedure with key 1, remote id 77 and SYNC 'N', which SyncProc is expected to update.
  exec("insert into PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO) values (1, 'N', 77, 'SUAP01', 'vecchio')");
  d.Transaction.CommitRetaining();
  d.IBttProc.refresh();
  // Every SyncProc call in these tests is made with IBttProc on the procedure's row.
  ASSERT_TRUE(d.IBttProc.locate("W_PROC_ID", FbValue::int32(77)));

  TWProc p;
  p.WProcID = 77;
  // The accented title is stored as is, unlike the character refused in
  // ProcedureTextsThatDoNotFitAreRefusedNotCut.
  p.WTitolo = QStringLiteral("Autorizzazione è nuova");
  p.WVerid = 501;
  p.WVernum = "1.0";
  p.WVerdata = EncodeDate(2025, 2, 3);
  p.WVernote = "prima";
  p.LProcID = 1;
  ASSERT_TRUE(d.SyncProc(p));
  // SyncProc creates the version row and puts its generator key, 1 here, into LProcVerId.
  EXPECT_EQ(p.LProcVerId, 1);
  d.Transaction.RollbackRetaining();  // committed: a rollback now changes nothing
  // SyncProc stores the new title, the version fields and SYNC 'S' in the procedure row.
  EXPECT_EQ(count("select count(*) from PROC where SYNC='S' and W_TITOLO='Autorizzazione è nuova' and "
                  "W_VER_ID=501 and W_VER_NUM='1.0' and W_VER_DATA='2025-02-03' and W_VER_NOTE='prima'"),
            1);
  EXPECT_EQ(count("select count(*) from PROC_VER where PROC_VER_ID=1 and PROC_ID=1 and W_PROC_VER_ID=501 and "
                  "W_VER='1.0' and W_VER_DATA='2025-02-03' and W_NOTE='prima'"),
            1);

  // The same version again: its row is updated, not duplicated.
  p.WVernum = "1.1";
  p.WVernote = "seconda";
  // Reset to 0 so that the check below shows the call finding the existing row of version 501
  // again.
  p.LProcVerId = 0;
  ASSERT_TRUE(d.SyncProc(p));
  EXPECT_EQ(p.LProcVerId, 1);
  EXPECT_EQ(count("select count(*) from PROC_VER"), 1);
  EXPECT_EQ(count("select count(*) from PROC_VER where W_VER='1.1' and W_NOTE='seconda'"), 1);
  // The version dataset is left closed after the call.
  EXPECT_FALSE(d.IBttProcVerSync.isActive());

  // A new version gets a new row.
  p.WVerid = 502;
  // SyncProcVer alone also stores a version; remote id 502 is new, so it gets the next key, 2.
  ASSERT_TRUE(d.SyncProcVer(p));
  EXPECT_EQ(p.LProcVerId, 2);
}

TEST_F(DmTest, FailedVersionLeavesNoHalfStoredProcedure) {
  exec("insert into PROC (PROC_ID, SYNC, W_PROC_ID, W_TITOLO) values (1, 'N', 77, 'vecchio')");
  d.Transaction.CommitRetaining();
  d.IBttProc.refresh();
  ASSERT_TRUE(d.IBttProc.locate("W_PROC_ID", FbValue::int32(77)));
  // A version row that cannot be stored: the generator is gone.
  d.IBttProcVerSync.setGenerator("GEN_DOES_NOT_EXIST");
  TWProc p;
  p.WVerid = 900;
  p.WTitolo = "nuovo";
  p.LProcID = 1;
  // The failed version makes the whole call fail, and LProcVerId keeps 0.
  EXPECT_FALSE(d.SyncProc(p));
  EXPECT_EQ(p.LProcVerId, 0);
  // A later unit of work commits: the procedure row keeps its old values.
  exec("insert into INDICE (W_INDICE_ID) values (1)");
  d.Transaction.CommitRetaining();
  EXPECT_EQ(count("select count(*) from PROC where W_TITOLO='vecchio' and SYNC='N'"), 1);
  EXPECT_EQ(count("select count(*) from PROC_VER"), 0);
  EXPECT_EQ(d.IBttProc.field("W_TITOLO")->asString(), QStringLiteral("vecchio"));
  // IBttProc is not left in edit mode, so no later post of that dataset can store the new title.
  EXPECT_FALSE(d.IBttProc.isEditing());
}

// ------------------------------------------------------------ blob transfer

TEST_F(DmTest, BlobToFileAndBack) {
  // The length is given because the literal holds a NUL byte, which would otherwise end it; the 12
  // bytes mix NUL, 0xFF, an accented byte and CRLF.
  const QByteArray bytes("\x00\x01\xff{\\rtf1 \xe8}\r\n", 12);
  const QString src = env.workDir() + "src.bin";
  {
    QFile f(src);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  d.IBttProcVerAllegatiSync.open();
  d.IBttProcVerAllegatiSync.append();
  d.IBttProcVerAllegatiSync.field("PROC_VER_ID")->setAsInteger(1);
  db::Field* blob = d.IBttProcVerAllegatiSync.field("DATA_FILE");
  ASSERT_TRUE(d.SaveFileToBlob(src, blob));
  d.IBttProcVerAllegatiSync.post();
  // The attachment gets its generator key at post, 1 in a fresh database.
  EXPECT_EQ(d.IBttProcVerAllegatiSync.field("PROC_VER_ALLEGATO_ID")->asInteger(), 1);
  EXPECT_EQ(blob->asBytes(), bytes);

  // A missing file leaves the field as it was.
  d.IBttProcVerAllegatiSync.edit();
  EXPECT_FALSE(d.SaveFileToBlob(env.workDir() + "missing.bin", blob));
  EXPECT_FALSE(d.SaveFileToBlob(env.workDir(), blob));  // a folder is no file
  EXPECT_EQ(blob->asBytes(), bytes);
  d.IBttProcVerAllegatiSync.cancel();

  const QString out = env.workDir() + "out.rtf";
  ASSERT_TRUE(d.SaveBlobToFile(out, blob));
  EXPECT_EQ(readAll(out), bytes);
  // The file is written with no execute bit for owner, group or others.
  EXPECT_EQ(QFileInfo(out).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);
  // Overwritten, not appended.
  ASSERT_TRUE(d.SaveBlobToFile(out, blob));
  EXPECT_EQ(readAll(out), bytes);
  // Paths that cannot be written.
  EXPECT_FALSE(d.SaveBlobToFile(env.workDir() + "no/such/folder/x.rtf", blob));
  // The path names an existing folder, which is not written over.
  EXPECT_FALSE(d.SaveBlobToFile(env.workDir() + "Database", blob));
  EXPECT_FALSE(d.SaveBlobToFile(out, nullptr));
}

// ------------------------------------------------------------ attachments

TEST_F(DmTest, AttachmentsAreSelectedByVersionAndTransactionNumber) {
  addAttachments();
  // Returns the number of rows that match both the version and the transaction number.
  EXPECT_EQ(d.OpenProcVerAllegati(5, "AAAA000000000001"), 2);
  d.IBqrProcVerAllegati.first();
  EXPECT_EQ(d.IBqrProcVerAllegati.field("DATA_FILE")->asBytes(), QByteArray("PDF-1"));
  // FTYPE is the extension in upper case with its dot; CA_ICON is 2 for a PDF, 1 for an XLSX and
  // -1 for a name with no extension.
  EXPECT_EQ(d.IBqrProcVerAllegati.field("FTYPE")->asString(), QStringLiteral(".PDF"));
  EXPECT_EQ(d.IBqrProcVerAllegati.field("CA_ICON")->asInteger(), 2);
  d.IBqrProcVerAllegati.next();
  EXPECT_EQ(d.IBqrProcVerAllegati.field("FTYPE")->asString(), QStringLiteral(".XLSX"));
  EXPECT_EQ(d.IBqrProcVerAllegati.field("CA_ICON")->asInteger(), 1);
  EXPECT_EQ(d.OpenProcVerAllegati(5, "BBBB000000000002"), 1);
  EXPECT_EQ(d.IBqrProcVerAllegati.field("DATA_FILE")->asBytes(), QByteArray("PDF-2"));
  EXPECT_EQ(d.OpenProcVerAllegati(6, "AAAA000000000001"), 0);
  EXPECT_EQ(d.OpenProcVerAllegati(5, "DDDD000000000004"), 1);
  EXPECT_EQ(d.IBqrProcVerAllegati.field("FTYPE")->asString(), QString());
  EXPECT_EQ(d.IBqrProcVerAllegati.field("CA_ICON")->asInteger(), -1);
  d.CloseProcVerAllegati();
  EXPECT_FALSE(d.IBqrProcVerAllegati.isActive());
  EXPECT_TRUE(env.boxes.boxes().isEmpty());

  // With the database closed the call returns 0 and shows a warning that names the failed method.
  d.DatabaseClose();
  EXPECT_EQ(d.OpenProcVerAllegati(5, "AAAA000000000001"), 0);
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, QStringLiteral("Errore durante la chiamata OpenProcVerAllegati."));
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_EQ(env.boxes.boxes()[0].icon, MsgIcon::Warning);
}

TEST_F(DmTest, ShowingAnAttachmentWritesAFreshSafeCopyAndOpensIt) {
  addAttachments();
  // Nothing to show before OpenProcVerAllegati has opened the query.
  EXPECT_FALSE(d.ShowSelectedAttach());  // no query open
  ASSERT_EQ(d.OpenProcVerAllegati(5, "AAAA000000000001"), 2);
  // The copy goes to the temp folder under the attachment's own file name.
  const QString copy = AppSettings.Dir.TempDir + "Guida.pdf";
  // A stale copy (read-only, other content) is replaced.
  ASSERT_TRUE(WriteFileBytes(copy, "vecchio", true));
  EXPECT_TRUE(d.ShowSelectedAttach());
  EXPECT_EQ(readAll(copy), QByteArray("PDF-1"));
  // `env.opened` lists the paths handed to the desktop opener, in order.
  EXPECT_EQ(env.opened, QStringList({copy}));
  // Twice: written again, opened again.
  EXPECT_TRUE(d.ShowSelectedAttach());
  EXPECT_EQ(env.opened.size(), 2);

  // A name that tries to leave the work folder stays inside it, without exec bits.
  ASSERT_EQ(d.OpenProcVerAllegati(5, "CCCC000000000003"), 1);
  EXPECT_TRUE(d.ShowSelectedAttach());
  // The name "../../uscita.sh" ends up as "uscita.sh" directly in the temp folder.
  const QString safe = AppSettings.Dir.TempDir + "uscita.sh";
  EXPECT_EQ(env.opened.last(), safe);
  EXPECT_EQ(readAll(safe), QByteArray("#!/bin/sh"));
  EXPECT_EQ(QFileInfo(safe).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);
  // Nothing is written above the work folder.
  EXPECT_FALSE(QFile::exists(env.workDir() + "../uscita.sh"));

  // The desktop refusing the file gives False.
  DesktopOpen::ScopedOpener refuse([](const QString&) { return false; });
  EXPECT_FALSE(d.ShowSelectedAttach());
  // No current row.
  ASSERT_EQ(d.OpenProcVerAllegati(5, "ZZZZ"), 0);
  EXPECT_FALSE(d.ShowSelectedAttach());
}

TEST_F(DmTest, DownloadingAnAttachmentAsksWhereThenWhetherToOpen) {
  addAttachments();
  ASSERT_EQ(d.OpenProcVerAllegati(5, "CCCC000000000003"), 1);
  QStringList proposed;
  QString target = env.workDir() + "scelto.sh";
  // The chooser records the proposed name and returns `target`; an empty `target` acts as a
  // cancelled choice.
  d.SaveFileChooser = [&](const QString& name) {
    proposed << name;
    return target;
  };
  env.boxes.answer(MsgButton::Yes);
  d.DwlSelectedAttach();
  // The proposed name is the attachment's name without its folder steps.
  EXPECT_EQ(proposed, QStringList({"uscita.sh"}));
  EXPECT_EQ(readAll(target), QByteArray("#!/bin/sh"));
  EXPECT_EQ(QFileInfo(target).permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther), 0);
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].text, QStringLiteral("Aprire il file?"));
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Informazioni"));
  // The question defaults to No, so closing it without a choice leaves the file unopened.
  EXPECT_EQ(env.boxes.boxes()[0].defaultButton, MsgButton::No);
  EXPECT_EQ(env.opened, QStringList({target}));

  // No: saved, not opened.
  env.boxes.clear();
  env.opened.clear();
  env.boxes.answer(MsgButton::No);
  d.DwlSelectedAttach();
  EXPECT_TRUE(env.opened.isEmpty());

  // Cancelled choice: nothing written, nothing asked.
  env.boxes.clear();
  // Empty target: the download stops before writing or asking.
  target.clear();
  d.DwlSelectedAttach();
  EXPECT_TRUE(env.boxes.boxes().isEmpty());

  // A target that cannot be written is reported, not offered for opening.
  target = env.workDir() + "no/such/dir/x";
  d.DwlSelectedAttach();
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  EXPECT_TRUE(env.opened.isEmpty());
}

TEST_F(DmTest, ProcedureTextsThatDoNotFitAreRefusedNotCut) {
  exec("insert into PROC (PROC_ID, SYNC, W_PROC_ID, W_TITOLO) values (1, 'N', 77, 'vecchio')");
  d.Transaction.CommitRetaining();
  d.IBttProc.refresh();
  ASSERT_TRUE(d.IBttProc.locate("W_PROC_ID", FbValue::int32(77)));
  TWProc p;
  p.WVerid = 501;
  p.WVernum = "1.0";
  p.WTitolo = "nuovo";
  p.LProcID = 1;
  // A note one character longer than its column (4096).
  p.WVernote = QString(4097, u'n');
  EXPECT_FALSE(d.SyncProc(p));
  ASSERT_EQ(env.boxes.boxes().size(), 1);
  // The counts are written with a dot as thousands separator: 4097 shows as "4.097".
  EXPECT_EQ(env.boxes.boxes()[0].text,
            QStringLiteral("Impossibile memorizzare il procedimento, nota della versione: testo troppo lungo "
                           "(4.097 caratteri, al massimo 4.096)."));
  EXPECT_EQ(env.boxes.boxes()[0].caption, QStringLiteral("Attenzione"));
  // A character the code page cannot hold.
  p.WVernote = QStringLiteral("norma \u2264 2025");
  EXPECT_FALSE(d.SyncProc(p));
  // The second refusal adds a second box, whose text names the character that cannot be held.
  ASSERT_EQ(env.boxes.boxes().size(), 2);
  EXPECT_TRUE(env.boxes.boxes()[1].text.endsWith(
      QStringLiteral("nota della versione: caratteri che non possono essere memorizzati: \u2264.")));
  // Committed before checking, so the counts prove that the refused calls stored nothing at all.
  d.Transaction.CommitRetaining();
  EXPECT_EQ(count("select count(*) from PROC where W_TITOLO='vecchio' and SYNC='N'"), 1);
  EXPECT_EQ(count("select count(*) from PROC_VER"), 0);
  // The longest note that fits is stored whole, in both tables.
  p.WVernote = QString(4096, u'n');
  ASSERT_TRUE(d.SyncProc(p));
  EXPECT_EQ(count("select count(*) from PROC where char_length(W_VER_NOTE)=4096"), 1);
  EXPECT_EQ(count("select count(*) from PROC_VER where char_length(W_NOTE)=4096"), 1);
}
