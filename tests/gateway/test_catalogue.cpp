// The catalogue requests against a gateway running in the test and a real
// local database: the login's user data, the procedure list with its
// all-or-nothing import, the index with the user's own procedures, the
// versions of a procedure, and the shell's wrappers with their progress.
#include <gtest/gtest.h>

#include <QFile>

#include <vector>

#include "gateway/GatewayClient.h"
#include "gateway/uWINET.h"
#include "platform/db/FbQuery.h"
#include "store/StoreTestSupport.h"
#include "support/FakeGateway.h"

using fakegw::AnswerXml;
using fakegw::B64;
using fakegw::FakeGateway;

namespace {

// Gateway path the client is pointed at; the limits test expects the proclist URL to be this path
// plus "?func=proclist".
const QString kResource = QStringLiteral("/vorane_gw/gw.php");
constexpr double kDate_2024_05_10 = 45422;  // days since 30/12/1899: 1/1/2024 is 45292, +31+29+31+30+9

// Builds one proclist record with title and note Base64-encoded by B64, and code, version number
// and date as plain text. Each arg call fills the lowest-numbered markers still left: id goes to
// %1, code and title to %2 and %3, verId to %4, and version number, date and note to %5 to %7.
// Reordering the calls would put values under the wrong elements. A default-constructed date, as
// P03 gets, yields an empty verdata element.
QString procRecord(int id, const QString& code, const QString& title, int verId, const QString& verNum,
                   const QString& verDate, const QString& note = QString()) {
  return QStringLiteral(
             "<record><proc_id>%1</proc_id><codice>%2</codice><titolo>%3</titolo><pubb>S</pubb>"
             "<verid>%4</verid><vernum>%5</vernum><verdata>%6</verdata><vernote>%7</vernote></record>")
      .arg(id)
      .arg(code, B64(title))
      .arg(verId)
      .arg(verNum, verDate, B64(note));
}

// One PROC row as read back by row(). verDate is the raw double from asDateTime, so it is compared
// with day counts such as kDate_2024_05_10.
struct ProcRow {
  int procId;
  QString sync;
  int wProcId;
  QString title;
  int verId;
  QString verNum;
  double verDate;
  QString note;
};

// gtest builds a new fixture for each test, so every test starts from its own StoreEnv, fake
// gateway and client. The seed is two PROC rows, P01 and P02, both offered (SYNC 'S').
class Catalogue : public ::testing::Test {
 protected:
  // Points the client at the test database and the fake server before any request, then seeds the
  // two procedures that later lists update, keep or mark.
  void SetUp() override {
    // An ASSERT in SetUp stops the test here if the database did not open, so no test runs against
    // a missing store.
    ASSERT_TRUE(env.isOpen());
    client.DataModule = &env.dm();
    client.Server = gw.server();
    client.SetResource(kResource);
    // Two procedures known from an earlier list.
    exec(QStringLiteral("INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID) "
                        "VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', 10, 'P01', 'Vecchio titolo', 1)"));
    // Each GEN_ID call advances the generator, so P01 and P02 get distinct local ids independent
    // of their gateway ids 10 and 20.
    exec(QStringLiteral("INSERT INTO PROC (PROC_ID, SYNC, W_PROC_ID, W_CODICE, W_TITOLO, W_VER_ID) "
                        "VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', 20, 'P02', 'Secondo', 1)"));
    // Commits the seed while keeping the transaction open. The failing-import tests call
    // RollbackRetaining and then expect exactly these rows back; without this commit the rollback
    // would also drop the seed.
    env.dm().Transaction.CommitRetaining();
    // P01's local id is kept so the refresh tests can prove a known code updates its row in place
    // instead of getting a new one.
    p01 = row(QStringLiteral("P01")).procId;
  }

  // Runs a statement that returns no rows. It does not commit, which the bad-date test uses to
  // leave work pending before an import.
  void exec(const QString& sql) {
    db::FbQuery q(env.dm().Database);
    q.setSql(sql);
    q.execute();
  }
  // The table text is appended raw to the SQL, so callers may pass "INDICE WHERE ..." to count a
  // filtered set.
  int count(const QString& table) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT COUNT(*) AS N FROM ") + table);
    q.open();
    return q.asInteger(QStringLiteral("N"));
  }
  // Looks a procedure up by its gateway code. A missing code fails the test with the code in the
  // message. If several rows matched, only the first would be read, so the duplicate-code test
  // also checks the count.
  ProcRow row(const QString& code) {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT * FROM PROC WHERE W_CODICE=:C"));
    q.setText(QStringLiteral("C"), code);
    q.open();
    EXPECT_FALSE(q.eof()) << code.toStdString();
    return {q.asInteger(QStringLiteral("PROC_ID")),   q.asString(QStringLiteral("SYNC")),
            q.asInteger(QStringLiteral("W_PROC_ID")), q.asString(QStringLiteral("W_TITOLO")),
            q.asInteger(QStringLiteral("W_VER_ID")),  q.asString(QStringLiteral("W_VER_NUM")),
            q.asDateTime(QStringLiteral("W_VER_DATA")), q.asString(QStringLiteral("W_VER_NOTE"))};
  }

  // Holds the test database and its data module; the client and the assertions both use it.
  storetest::StoreEnv env;
  // Fake server that answers each func with the XML or response set for it and records the
  // requests it gets.
  FakeGateway gw;
  // Request object under test, wired to env and gw in SetUp.
  TWINET client;
  // Local PROC_ID of the seeded P01, read after the seed is committed.
  int p01 = 0;
};

}  // namespace

// Kept ids for known codes, new rows for new ones, SYNC telling which the
// last list offered.
TEST_F(Catalogue, ProcListRefreshKeepsIdsAddsRowsAndMarksSync) {
  // First list: P01 again, with a new gateway id 11 and a new title; a new code P03 with an empty
  // date; an unknown <other/> element; and no P02.
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") +
                          procRecord(11, QStringLiteral("P01"), QStringLiteral("Licenza è nuova"), 5,
                                     QStringLiteral("1.2"), QStringLiteral("2024-05-10"), QStringLiteral("Nota")) +
                          procRecord(30, QStringLiteral("P03"), QStringLiteral("Terzo"), 7, QStringLiteral("2.0"),
                                     QString()) +
                          QStringLiteral("<other/></dataset>")));
  // On failure the client's message is printed, so a refused answer shows its reason.
  ASSERT_TRUE(client.ProcList()) << client.GetLastMessage().toStdString();
  // A successful import leaves no message behind.
  EXPECT_TRUE(client.GetLastMessage().isEmpty());
  // Two seeded rows plus the new P03. The <other/> element adds no row.
  EXPECT_EQ(count(QStringLiteral("PROC")), 3);

  const ProcRow a = row(QStringLiteral("P01"));
  EXPECT_EQ(a.procId, p01);  // the same row, although the gateway's id changed
  EXPECT_EQ(a.sync, "S");
  EXPECT_EQ(a.wProcId, 11);
  EXPECT_EQ(a.title, QStringLiteral("Licenza è nuova"));
  EXPECT_EQ(a.verId, 5);
  EXPECT_EQ(a.verNum, "1.2");
  EXPECT_DOUBLE_EQ(a.verDate, kDate_2024_05_10);
  EXPECT_EQ(a.note, "Nota");

  EXPECT_EQ(row(QStringLiteral("P02")).sync, "N");  // no longer offered, but kept

  const ProcRow c = row(QStringLiteral("P03"));
  // The new row gets a local id from the generator, after the seeded ones.
  EXPECT_GT(c.procId, p01);
  EXPECT_EQ(c.sync, "S");
  EXPECT_EQ(c.wProcId, 30);
  EXPECT_DOUBLE_EQ(c.verDate, 0);  // an empty date: the zero date

  // The dataset of the procedures shows the new list.
  EXPECT_TRUE(env.dm().IBttProc.isActive());
  // After the import the procedures dataset is open and shows all three rows, the one marked 'N'
  // included.
  EXPECT_EQ(env.dm().IBttProc.recordCount(), 3);

  // The same list again, now offering P02 too and no longer P03.
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") +
                          procRecord(11, QStringLiteral("P01"), QStringLiteral("Licenza è nuova"), 5,
                                     QStringLiteral("1.2"), QStringLiteral("2024-05-10"), QStringLiteral("Nota")) +
                          procRecord(21, QStringLiteral("P02"), QStringLiteral("Secondo"), 2, QStringLiteral("1.1"),
                                     QStringLiteral("2024-05-10")) +
                          QStringLiteral("</dataset>")));
  // Second list: P02 is offered again with new values and P03 is not. This checks that marking
  // works in both directions.
  ASSERT_TRUE(client.ProcList());
  // Still three rows: P02 reuses its row and P03 keeps its own.
  EXPECT_EQ(count(QStringLiteral("PROC")), 3);
  const ProcRow a2 = row(QStringLiteral("P01"));
  EXPECT_EQ(a2.procId, p01);
  EXPECT_EQ(a2.sync, "S");
  EXPECT_EQ(a2.title, QStringLiteral("Licenza è nuova"));
  const ProcRow b2 = row(QStringLiteral("P02"));
  EXPECT_EQ(b2.sync, "S");
  EXPECT_EQ(b2.wProcId, 21);
  EXPECT_EQ(b2.verNum, "1.1");
  EXPECT_EQ(row(QStringLiteral("P03")).sync, "N");
  // A code dropped from the list is neither deleted nor renumbered.
  EXPECT_EQ(row(QStringLiteral("P03")).procId, c.procId);
}

// A code listed twice: the later record's values stand, in one row.
TEST_F(Catalogue, ProcListCodeListedTwiceKeepsOneRow) {
  // The same code P05 twice, with different ids, titles and versions.
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") +
                          procRecord(50, QStringLiteral("P05"), QStringLiteral("Primo"), 1, QStringLiteral("1.0"),
                                     QStringLiteral("2024-05-10")) +
                          procRecord(51, QStringLiteral("P05"), QStringLiteral("Secondo"), 2, QStringLiteral("2.0"),
                                     QStringLiteral("2024-05-10")) +
                          QStringLiteral("</dataset>")));
  ASSERT_TRUE(client.ProcList());
  // Two seeded rows plus a single P05 row; the second record did not add another.
  EXPECT_EQ(count(QStringLiteral("PROC")), 3);
  const ProcRow r = row(QStringLiteral("P05"));
  // The values come from the later record: gateway id 51, not 50.
  EXPECT_EQ(r.wProcId, 51);
  EXPECT_EQ(r.title, "Secondo");
  EXPECT_EQ(r.verNum, "2.0");
}

// One bad record takes the whole import back; work posted before the
// import was committed first and stays.
TEST_F(Catalogue, BadDateRollsTheWholeImportBack) {
  // An uncommitted row inserted before the import. Its survival after the rollback below shows the
  // import commits earlier work before it starts.
  exec(QStringLiteral("INSERT INTO PROC (PROC_ID, SYNC, W_CODICE) VALUES (GEN_ID(GEN_PROC_ID, 1), 'S', 'PENDING')"));
  // A valid first record and a second with month 13, so the failure comes after P01 has already
  // been handled.
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset>") +
                          procRecord(11, QStringLiteral("P01"), QStringLiteral("Nuovo"), 5, QStringLiteral("1.2"),
                                     QStringLiteral("2024-05-10")) +
                          procRecord(40, QStringLiteral("P04"), QStringLiteral("Quarto"), 1, QStringLiteral("1.0"),
                                     QStringLiteral("2024-13-01")) +
                          QStringLiteral("</dataset>")));
  // The bad date refuses the whole list.
  EXPECT_FALSE(client.ProcList());
  // The message counts records from 1, quotes the code and the raw value, names the element and
  // the expected format, and ends by stating nothing changed.
  EXPECT_EQ(client.GetLastMessage(),
            "Elenco dei procedimenti ricevuto dal gateway non valido: record n. 2 (codice \"P04\"), il valore "
            "\"2024-13-01\" di verdata non \u00E8 una data nel formato aaaa-mm-gg. Nessun dato \u00E8 stato "
            "modificato.");
  env.dm().Transaction.RollbackRetaining();  // nothing of the import may be left to commit
  // Two seeded rows plus PENDING, and no P04.
  EXPECT_EQ(count(QStringLiteral("PROC")), 3);
  const ProcRow a = row(QStringLiteral("P01"));
  // P01's update from the good first record was undone as well: it keeps gateway id 10 and its old
  // title.
  EXPECT_EQ(a.wProcId, 10);
  EXPECT_EQ(a.title, "Vecchio titolo");
  EXPECT_EQ(a.sync, "S");
  // P02 was not marked 'N' either, so the SYNC marking belongs to the same rolled-back import.
  EXPECT_EQ(row(QStringLiteral("P02")).sync, "S");
  EXPECT_EQ(row(QStringLiteral("PENDING")).sync, "S");
}

// Every value of a procedure list must read as its type: one record that
// does not refuses the whole list, and the message names the record by its
// place among the records and, when it has one, its code.
TEST_F(Catalogue, ProcListValueThatDoesNotReadAsItsTypeRefusesTheWholeList) {
  // A valid first record, so each case shows that the changes from records before the bad one are
  // discarded too.
  const QString good = procRecord(11, QStringLiteral("P01"), QStringLiteral("Nuovo"), 5, QStringLiteral("1.2"),
                                  QStringLiteral("2024-05-10"));
  // A valid Base64 title that the cases can drop in where a record needs one.
  const QString title = B64(QStringLiteral("Quarto"));
  // The second record of each list; "%T" stands for a valid title.
  const auto bad = [&title](const char* inner) {
    // Wraps a case's inner XML in a record element after putting the title in place of the %T
    // marker.
    return QStringLiteral("<record>") + QString::fromUtf8(inner).replace(QStringLiteral("%T"), title) +
           QStringLiteral("</record>");
  };
  // One malformed second record, with the detail part of the refusal message it must produce.
  struct Case {
    const char* name;
    QString record;
    QString detail;  // what the message says of the record
  };
  // The empty record reports proc_id first, so proc_id is checked before codice, and the label
  // carries a code only when one was read. Identifiers must be plain decimal integers from 1 up
  // that fit 32 bits. Titles and notes must be well-formed Base64. Dates must be real dates
  // written yyyy-mm-dd with leading zeros. Nested records and child elements inside a value are
  // refused.
  const std::vector<Case> cases = {
      {"empty record", QStringLiteral("<record/>"), QStringLiteral("record n. 2, manca il valore di proc_id")},
      {"record without a code", bad("<proc_id>40</proc_id><titolo>%T</titolo>"),
       QStringLiteral("record n. 2, manca il valore di codice")},
      {"proc_id not a number", bad("<proc_id>abc</proc_id><codice>P04</codice>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"abc\" di proc_id non \u00E8 un identificativo "
                      "valido (numero intero positivo)")},
      {"proc_id beyond 32 bits", bad("<proc_id>99999999999</proc_id><codice>P04</codice>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"99999999999\" di proc_id non \u00E8 un "
                      "identificativo valido (numero intero positivo)")},
      {"proc_id negative", bad("<proc_id>-5</proc_id><codice>P04</codice>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"-5\" di proc_id non \u00E8 un identificativo "
                      "valido (numero intero positivo)")},
      {"proc_id zero", bad("<proc_id>0</proc_id><codice>P04</codice>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"0\" di proc_id non \u00E8 un identificativo "
                      "valido (numero intero positivo)")},
      {"verid in exponent notation", bad("<proc_id>40</proc_id><codice>P04</codice><verid>1e3</verid>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"1e3\" di verid non \u00E8 un identificativo "
                      "valido (numero intero positivo)")},
      {"verid in hexadecimal", bad("<proc_id>40</proc_id><codice>P04</codice><verid>$1F</verid>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"$1F\" di verid non \u00E8 un identificativo "
                      "valido (numero intero positivo)")},
      {"title with a character outside Base64", bad("<proc_id>40</proc_id><codice>P04</codice><titolo>Quarto!</titolo>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"Quarto!\" di titolo non \u00E8 un testo in "
                      "Base64")},
      {"title of a length no Base64 text has", bad("<proc_id>40</proc_id><codice>P04</codice><titolo>QUJD=</titolo>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"QUJD=\" di titolo non \u00E8 un testo in Base64")},
      {"note with padding in the middle", bad("<proc_id>40</proc_id><codice>P04</codice><vernote>QQ==QUJD</vernote>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"QQ==QUJD\" di vernote non \u00E8 un testo in "
                      "Base64")},
      {"date in words", bad("<proc_id>40</proc_id><codice>P04</codice><verdata>ieri</verdata>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"ieri\" di verdata non \u00E8 una data nel "
                      "formato aaaa-mm-gg")},
      {"date that does not exist", bad("<proc_id>40</proc_id><codice>P04</codice><verdata>2024-99-99</verdata>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"2024-99-99\" di verdata non \u00E8 una data nel "
                      "formato aaaa-mm-gg")},
      {"date without leading zeros", bad("<proc_id>40</proc_id><codice>P04</codice><verdata>2024-5-1</verdata>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"2024-5-1\" di verdata non \u00E8 una data nel "
                      "formato aaaa-mm-gg")},
      {"date with other separators", bad("<proc_id>40</proc_id><codice>P04</codice><verdata>2024/05/10</verdata>"),
       QStringLiteral("record n. 2 (codice \"P04\"), il valore \"2024/05/10\" di verdata non \u00E8 una data nel "
                      "formato aaaa-mm-gg")},
      {"nested record",
       bad("<proc_id>40</proc_id><codice>P04</codice><record><proc_id>41</proc_id><codice>P05</codice></record>"),
       QStringLiteral("record n. 2 (codice \"P04\"), contiene un record annidato")},
      {"value holding elements", bad("<proc_id>40</proc_id><codice>P04</codice><vernum>1.<b>0</b></vernum>"),
       QStringLiteral("record n. 2 (codice \"P04\"), l'elemento vernum contiene altri elementi invece di un "
                      "valore")},
  };
  // Each case runs on the same fixture. The rollback at the end of each pass returns the store to
  // the seed before the next case.
  for (const Case& c : cases) {
    // Adds the case name to any failure inside this pass.
    SCOPED_TRACE(c.name);
    // The good record always comes first and the bad one second, matching "record n. 2" in every
    // expected message.
    gw.setXml(QStringLiteral("proclist"),
              AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset>") + good + c.record +
                                                  QStringLiteral("</dataset>")));
    EXPECT_FALSE(client.ProcList());
    EXPECT_EQ(client.GetLastMessage(),
              QStringLiteral("Elenco dei procedimenti ricevuto dal gateway non valido: ") + c.detail +
                  QStringLiteral(". Nessun dato \u00E8 stato modificato."));
    // Nothing of the list stays, not even its good first record.
    env.dm().Transaction.RollbackRetaining();
    // Two rows here, because this test inserts no pending row.
    EXPECT_EQ(count(QStringLiteral("PROC")), 2);
    const ProcRow a = row(QStringLiteral("P01"));
    EXPECT_EQ(a.wProcId, 10);
    EXPECT_EQ(a.title, "Vecchio titolo");
    EXPECT_EQ(row(QStringLiteral("P02")).sync, "S");
  }
}

// What the gateway may write around a value still reads: blanks and line
// breaks around a number, a Base64 text broken into lines, an empty date,
// a missing version.
TEST_F(Catalogue, ProcListValuesWithBlanksAndLineBreaksStillRead) {
  // Padded and line-broken values: a proc_id surrounded by CR LF and spaces, a Base64 title split
  // by CR LF, an empty date, and no verid at all.
  gw.setXml(QStringLiteral("proclist"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><record><proc_id>\r\n  41\r\n</proc_id>"
                                                           "<codice>P06</codice><titolo>QUJD\r\nREVG</titolo>"
                                                           "<vernum>1.0</vernum><verdata></verdata>"
                                                           "<vernote>QQ==</vernote></record></dataset>")));
  ASSERT_TRUE(client.ProcList()) << client.GetLastMessage().toStdString();
  const ProcRow r = row(QStringLiteral("P06"));
  // The blanks around the number are ignored.
  EXPECT_EQ(r.wProcId, 41);
  EXPECT_EQ(r.title, "ABCDEF");
  // A missing verid reads as 0 and is not refused.
  EXPECT_EQ(r.verId, 0);
  EXPECT_EQ(r.verNum, "1.0");
  EXPECT_DOUBLE_EQ(r.verDate, 0);
  EXPECT_EQ(r.note, "A");
  EXPECT_EQ(r.sync, "S");
}

// The same rule in the index, the user's own procedures and the versions:
// the table keeps what it held, and the message names the record.
TEST_F(Catalogue, IndexOwnProceduresAndVersionsRefuseValuesThatDoNotRead) {
  // A committed index row that a successful index list must replace.
  exec(QStringLiteral("INSERT INTO INDICE (W_INDICE_ID, W_TITOLO) VALUES (99, 'Vecchio')"));
  env.dm().Transaction.CommitRetaining();
  // A heading without procedure may carry a proc_id below zero.
  const QString heading = QStringLiteral("<record><indice_id>1</indice_id><parent_id>0</parent_id><ord>1</ord>"
                                         "<titolo>%1</titolo><proc_id>-1</proc_id></record>")
                              .arg(B64(QStringLiteral("Edilizia")));
  // The indlistext answer carries two datasets: the index and the user's own procedures.
  gw.setXml(QStringLiteral("indlistext"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<datasetIndice>") + heading +
                                                QStringLiteral("</datasetIndice><datasetMieiProc><record><codice>P01"
                                                               "</codice></record></datasetMieiProc>")));
  ASSERT_TRUE(client.IndListExt()) << client.GetLastMessage().toStdString();
  // The index is replaced wholesale: row 99 is gone and only heading 1 remains, whose proc_id of
  // -1 was accepted.
  EXPECT_EQ(count(QStringLiteral("INDICE")), 1);
  EXPECT_TRUE(env.dm().IsMyProc(QStringLiteral("P01")));

  // One malformed indlistext answer and the full message it must produce.
  struct Case {
    const char* name;
    QString indice;  // empty: no datasetIndice
    QString mine;
    QString message;
  };
  const QString mineP02 = QStringLiteral("<datasetMieiProc><record><codice>P02</codice></record></datasetMieiProc>");
  const QString suffix = QStringLiteral(". Nessun dato \u00E8 stato modificato.");
  const QString indexPrefix = QStringLiteral("Indice dei procedimenti ricevuto dal gateway non valido: ");
  // In index records the label is the raw indice_id, not a code. ord must be an integer but may be
  // any integer, so its message omits "positivo". In every index case the valid own-procedure
  // dataset for P02 is also sent, and the checks below show it is not applied either. The last
  // case sends no index at all.
  const std::vector<Case> cases = {
      {"index id not a number",
       QStringLiteral("<datasetIndice><record><indice_id>2</indice_id></record><record><indice_id>x</indice_id>"
                      "</record></datasetIndice>"),
       mineP02,
       indexPrefix + QStringLiteral("record n. 2 (indice_id \"x\"), il valore \"x\" di indice_id non \u00E8 un "
                                    "identificativo valido (numero intero positivo)") +
           suffix},
      {"empty index record", QStringLiteral("<datasetIndice><record/></datasetIndice>"), mineP02,
       indexPrefix + QStringLiteral("record n. 1, manca il valore di indice_id") + suffix},
      {"order in decimals",
       QStringLiteral("<datasetIndice><record><indice_id>3</indice_id><ord>1.5</ord></record></datasetIndice>"),
       mineP02,
       indexPrefix + QStringLiteral("record n. 1 (indice_id \"3\"), il valore \"1.5\" di ord non \u00E8 un "
                                    "numero intero valido") +
           suffix},
      {"procedure title not Base64",
       QStringLiteral("<datasetIndice><record><indice_id>3</indice_id><proc_titolo>Permesso di costruire"
                      "</proc_titolo></record></datasetIndice>"),
       mineP02,
       indexPrefix + QStringLiteral("record n. 1 (indice_id \"3\"), il valore \"Permesso di costruire\" di "
                                    "proc_titolo non \u00E8 un testo in Base64") +
           suffix},
      {"own procedure without a code", QString(),
       QStringLiteral("<datasetMieiProc><record><codice>P02</codice></record><record/></datasetMieiProc>"),
       QStringLiteral("Elenco dei procedimenti dell'utente ricevuto dal gateway non valido: record n. 2, manca il "
                      "valore di codice") +
           suffix},
  };
  // After each case the index still holds heading 1 alone, P01 is still one of the user's
  // procedures and P02 is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gw.setXml(QStringLiteral("indlistext"), AnswerXml(QStringLiteral("OK"), c.indice + c.mine));
    EXPECT_FALSE(client.IndListExt());
    EXPECT_EQ(client.GetLastMessage(), c.message);
    // Any leftover work is dropped before the counts are checked.
    env.dm().Transaction.RollbackRetaining();
    EXPECT_EQ(count(QStringLiteral("INDICE")), 1);
    EXPECT_EQ(count(QStringLiteral("INDICE WHERE W_INDICE_ID=1")), 1);
    EXPECT_TRUE(env.dm().IsMyProc(QStringLiteral("P01")));
    EXPECT_FALSE(env.dm().IsMyProc(QStringLiteral("P02")));
  }

  // The versions of a procedure: a version id that is no id.
  gw.setXml(QStringLiteral("procverlist"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><record><proc_ver_id>5</proc_ver_id><ver>1.2</ver>"
                                                           "</record></dataset>")));
  ASSERT_TRUE(client.ProcVerList(11));
  // A valid first version and a second with a negative id.
  gw.setXml(QStringLiteral("procverlist"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><record><proc_ver_id>6</proc_ver_id></record>"
                                                           "<record><proc_ver_id>-6</proc_ver_id><ver>1.3</ver>"
                                                           "</record></dataset>")));
  EXPECT_FALSE(client.ProcVerList(11));
  EXPECT_EQ(client.GetLastMessage(),
            QStringLiteral("Elenco delle versioni ricevuto dal gateway non valido: record n. 2 (proc_ver_id \"-6\"), "
                           "il valore \"-6\" di proc_ver_id non \u00E8 un identificativo valido (numero intero "
                           "positivo)") +
                suffix);
  // The refused list leaves the table as the valid list filled it. It is neither emptied nor
  // partly filled with version 6.
  db::MemTable& t = env.dm().mmProcVerList;
  ASSERT_EQ(t.recordCount(), 1);
  t.first();
  EXPECT_EQ(t.field(QStringLiteral("proc_ver_id"))->asInteger(), 5);
}

// Answers that change nothing: no dataset, a refusal, malformed XML, a
// status other than 200.
TEST_F(Catalogue, ProcListAnswersThatChangeNothing) {
  // Each case pairs a whole HTTP response with the result and message ProcList must give.
  struct Case {
    const char* name;
    fakegw::Response response;
    bool result;
    QString message;
  } cases[] = {
      {"OK without dataset", fakegw::XmlResponse(AnswerXml(QStringLiteral("OK"))), true, QString()},
      {"refused with a message",
       fakegw::XmlResponse(AnswerXml(QStringLiteral("KO"), QStringLiteral("<dataset/>"),
                                     QStringLiteral("Servizio sospeso."))),
       false, QStringLiteral("Servizio sospeso.")},
      {"malformed", fakegw::XmlResponse("<response><result>OK</result>"), false, QString()},
      {"DOCTYPE", fakegw::XmlResponse("<!DOCTYPE r [<!ENTITY x \"y\">]><response><result>OK</result></response>"),
       false, QString()},
      {"not found", fakegw::StatusResponse(404, "Not Found"), false, QString()},
  };
  // Every case leaves PROC as seeded: still two rows with P02 marked 'S'. So an OK answer without
  // a dataset does not count as an empty list, unlike the empty <dataset/> in the wrapper test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // setResponse controls the raw body and the status, so malformed XML and a 404 can be served.
    gw.setResponse(QStringLiteral("proclist"), c.response);
    EXPECT_EQ(client.ProcList(), c.result);
    EXPECT_EQ(client.GetLastMessage(), c.message);
    EXPECT_EQ(row(QStringLiteral("P02")).sync, "S");
    EXPECT_EQ(count(QStringLiteral("PROC")), 2);
  }
}

TEST_F(Catalogue, UserAuthFillsTheUserDataOrClearsIt) {
  // A complete userinfo block. test_mode 'S' is the value that sets TestMode.
  const QString info = QStringLiteral(
      "<userinfo><userid>77</userid><username>mario.rossi</username><cognome>Rossi</cognome>"
      "<nome>Mario</nome><email>m@example.org</email><ente>Comune di Prova</ente>"
      "<test_mode>S</test_mode></userinfo>");
  // The extra attribute text carries ply_min_ver, which the client reports through PlayerMinVer.
  gw.setXml(QStringLiteral("authuser"),
            AnswerXml(QStringLiteral("OK"), info, QString(), QStringLiteral("ply_min_ver=\"1.21\"")));
  // A preset user name that the answer's username must overwrite.
  AppSettings.User.Username = QStringLiteral("mario");
  ASSERT_TRUE(client.UserAuth());
  const TUser& u = AppSettings.User;
  EXPECT_EQ(u.UserID, 77);
  EXPECT_EQ(u.Username, "mario.rossi");
  EXPECT_EQ(u.Cognome, "Rossi");
  EXPECT_EQ(u.Nome, "Mario");
  EXPECT_EQ(u.Email, "m@example.org");
  EXPECT_EQ(u.Ente, "Comune di Prova");
  EXPECT_TRUE(u.TestMode);
  EXPECT_EQ(client.PlayerMinVer(), "1.21");
  // The status of the last HTTP exchange is kept on the client.
  EXPECT_EQ(client.HttpStatus(), 200);

  // Refused, without user data: the earlier data go, the user name stays.
  gw.setXml(QStringLiteral("authuser"),
            AnswerXml(QStringLiteral("KO"), QString(), QStringLiteral("Utente non abilitato.")));
  EXPECT_FALSE(client.UserAuth());
  EXPECT_EQ(client.GetLastMessage(), "Utente non abilitato.");
  EXPECT_EQ(u.UserID, 0);
  EXPECT_TRUE(u.Cognome.isEmpty() && u.Nome.isEmpty() && u.Email.isEmpty() && u.Ente.isEmpty());
  EXPECT_FALSE(u.TestMode);
  EXPECT_EQ(u.Username, "mario.rossi");
  EXPECT_TRUE(client.PlayerMinVer().isEmpty());

  // "s" in lower case is not test mode.
  gw.setXml(QStringLiteral("authuser"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<userinfo><test_mode>s</test_mode></userinfo>")));
  // An OK answer with only test_mode succeeds. The comparison is case-sensitive, so 's' leaves
  // TestMode off.
  EXPECT_TRUE(client.UserAuth());
  EXPECT_FALSE(u.TestMode);
}

TEST_F(Catalogue, IndListExtReplacesTheIndexAndTheUsersOwnProcedures) {
  // A committed index row that the first list must replace.
  exec(QStringLiteral("INSERT INTO INDICE (W_INDICE_ID, W_TITOLO) VALUES (99, 'Vecchio')"));
  env.dm().Transaction.CommitRetaining();
  // A root heading with proc_id 0 and a child under it (parent 1) linked to P01.
  const QString indice = QStringLiteral(
                             "<datasetIndice>"
                             "<record><indice_id>1</indice_id><parent_id>0</parent_id><ord>1</ord>"
                             "<titolo>%1</titolo><codice_raccolta>R1</codice_raccolta><proc_id>0</proc_id>"
                             "</record>"
                             "<record><indice_id>2</indice_id><parent_id>1</parent_id><ord>2</ord>"
                             "<titolo>%2</titolo><proc_id>11</proc_id><proc_codice>P01</proc_codice>"
                             "<proc_titolo>%2</proc_titolo></record>"
                             "</datasetIndice>")
                             .arg(B64(QStringLiteral("Edilizia")), B64(QStringLiteral("Permesso")));
  // The user's own procedures: P01 with a Base64 title.
  const QString mine = QStringLiteral(
                           "<datasetMieiProc><record><codice>P01</codice><titolo>%1</titolo></record>"
                           "</datasetMieiProc>")
                           .arg(B64(QStringLiteral("Permesso")));
  gw.setXml(QStringLiteral("indlistext"), AnswerXml(QStringLiteral("OK"), indice + mine));
  ASSERT_TRUE(client.IndListExt()) << client.GetLastMessage().toStdString();
  // The two new headings replace row 99.
  EXPECT_EQ(count(QStringLiteral("INDICE")), 2);
  {
    db::FbQuery q(env.dm().Database);
    q.setSql(QStringLiteral("SELECT * FROM INDICE WHERE W_INDICE_ID=2"));
    q.open();
    EXPECT_EQ(q.asInteger(QStringLiteral("W_PARENT_ID")), 1);
    EXPECT_EQ(q.asString(QStringLiteral("W_TITOLO")), "Permesso");
    EXPECT_EQ(q.asString(QStringLiteral("W_PROC_CODICE")), "P01");
  }
  EXPECT_TRUE(env.dm().IsMyProc(QStringLiteral("P01")));
  EXPECT_FALSE(env.dm().IsMyProc(QStringLiteral("P02")));
  // The own procedures also land in the memory table, with the title decoded.
  EXPECT_EQ(env.dm().mmMieiProcList.field(QStringLiteral("titolo"))->asString(), "Permesso");

  // Only the user's own procedures: the index stays as it is.
  gw.setXml(QStringLiteral("indlistext"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<datasetMieiProc><record><codice>P02</codice>"
                                                           "</record></datasetMieiProc>")));
  ASSERT_TRUE(client.IndListExt());
  EXPECT_EQ(count(QStringLiteral("INDICE")), 2);
  EXPECT_TRUE(env.dm().IsMyProc(QStringLiteral("P02")));
  EXPECT_FALSE(env.dm().IsMyProc(QStringLiteral("P01")));

  // Two rows with one id: the index keeps its content, the own
  // procedures are not touched.
  gw.setXml(QStringLiteral("indlistext"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<datasetIndice><record><indice_id>5</indice_id>"
                                                           "</record><record><indice_id>5</indice_id></record>"
                                                           "</datasetIndice>") +
                                                mine));
  EXPECT_FALSE(client.IndListExt());
  EXPECT_EQ(client.GetLastMessage(), "Errore durante il salvataggio di IndImport.");
  // The index keeps its two earlier rows, and the valid own list sent with it was not applied.
  EXPECT_EQ(count(QStringLiteral("INDICE")), 2);
  EXPECT_TRUE(env.dm().IsMyProc(QStringLiteral("P02")));
}

TEST_F(Catalogue, ProcVerListFillsTheMemoryTableOrLeavesIt) {
  // Two versions; the second has no date and no note.
  gw.setXml(QStringLiteral("procverlist"),
            AnswerXml(QStringLiteral("OK"),
                      QStringLiteral("<dataset><record><proc_ver_id>5</proc_ver_id><ver>1.2</ver>"
                                     "<data>2024-05-10</data><vernote>%1</vernote></record>"
                                     "<record><proc_ver_id>6</proc_ver_id><ver>1.3</ver></record></dataset>")
                          .arg(B64(QStringLiteral("Prima")))));
  ASSERT_TRUE(client.ProcVerList(11));
  // One request was sent, and the procedure id reached the gateway as the id query value.
  ASSERT_EQ(gw.requests().size(), 1);
  EXPECT_EQ(gw.requests()[0].queryValue(QStringLiteral("id")), "11");
  db::MemTable& t = env.dm().mmProcVerList;
  ASSERT_EQ(t.recordCount(), 2);
  t.first();
  EXPECT_EQ(t.field(QStringLiteral("proc_ver_id"))->asInteger(), 5);
  EXPECT_EQ(t.field(QStringLiteral("ver"))->asString(), "1.2");
  EXPECT_DOUBLE_EQ(t.field(QStringLiteral("data"))->asDateTime(), kDate_2024_05_10);
  EXPECT_EQ(t.field(QStringLiteral("note"))->asString(), "Prima");

  // February 30 passes the pattern but is not a real date.
  gw.setXml(QStringLiteral("procverlist"),
            AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset><record><proc_ver_id>7</proc_ver_id>"
                                                           "<data>2024-02-30</data></record></dataset>")));
  EXPECT_FALSE(client.ProcVerList(11));
  EXPECT_EQ(client.GetLastMessage(),
            "Elenco delle versioni ricevuto dal gateway non valido: record n. 1 (proc_ver_id \"7\"), il valore "
            "\"2024-02-30\" di data non \u00E8 una data nel formato aaaa-mm-gg. Nessun dato \u00E8 stato modificato.");
  // The refused list leaves both earlier versions in place.
  EXPECT_EQ(t.recordCount(), 2);
}

// The shell's wrappers: the login with the given credentials, no progress
// window and the wait cursor; the catalogue with the remembered credentials
// and the progress window.
TEST_F(Catalogue, WrappersSetCredentialsProgressAndCursor) {
  // The wrapper configures its own VGW client; only the data module is set by hand.
  TGatewayClient link;
  link.Configure(gw.server(), kResource, QStringLiteral("UA"));
  link.VGW.DataModule = &env.dm();
  // Records the progress callbacks and cursor changes in the order the wrapper makes them.
  QStringList seen;
  TGatewayProgress p;
  p.OnStart = [&seen](const QString& url) { seen << QStringLiteral("start(%1)").arg(url); };
  p.OnEnd = [&seen] { seen << QStringLiteral("end"); };
  p.OnProgress = [&seen](int, int) { seen << QStringLiteral("progress"); };
  p.WaitCursor = [&seen](bool on) { seen << (on ? QStringLiteral("wait") : QStringLiteral("normal")); };
  link.SetProgress(p);

  // The fake gateway accepts these credentials and refuses others with its own message.
  gw.setCredentials(QStringLiteral("anna"), QStringLiteral("pw"));
  gw.setXml(QStringLiteral("authuser"), AnswerXml(QStringLiteral("OK")));
  // Starts with a stale text to show that a successful login clears the message.
  QString message = QStringLiteral("old");
  EXPECT_TRUE(link.VGW_UserAuth(QStringLiteral("anna"), QStringLiteral("pw"), message));
  EXPECT_TRUE(message.isEmpty());
  // The login only switches the wait cursor on and back off; it opens no progress window.
  EXPECT_EQ(seen, (QStringList{"wait", "normal"}));

  // Wrong password: the fake's refusal message reaches the caller.
  EXPECT_FALSE(link.VGW_UserAuth(QStringLiteral("anna"), QStringLiteral("xx"), message));
  EXPECT_EQ(message, "Credenziali non valide.");
  // A refused login still arrives as HTTP 200; the refusal is in the XML.
  EXPECT_EQ(link.HttpStatus(), 200);

  seen.clear();
  // VGW_GetProcList takes no credentials, so it must send the remembered ones, which the fake
  // checks.
  AppSettings.User.Username = QStringLiteral("anna");
  AppSettings.User.Password = QStringLiteral("pw");
  gw.setXml(QStringLiteral("proclist"), AnswerXml(QStringLiteral("OK"), QStringLiteral("<dataset/>")));
  EXPECT_TRUE(link.VGW_GetProcList());
  // The progress window is opened first and closed last; the callback received an empty text for
  // its URL.
  EXPECT_EQ(seen.first(), "start()");
  EXPECT_EQ(seen.last(), "end");
  EXPECT_TRUE(seen.contains(QStringLiteral("progress")));
  EXPECT_EQ(row(QStringLiteral("P01")).sync, "N");  // an empty list offers nothing
}

// Answers are read in the encoding they declare.
TEST_F(Catalogue, AnswersReadInTheirDeclaredEncoding) {
  // The same surname sent in four encodings must always read as "Cerè".
  struct Case {
    const char* name;
    QByteArray declaration;
    QByteArray surname;  // "Cerè" in that encoding
  } cases[] = {
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "Cer\xC3\xA8"},
      {"no declaration", "", "Cer\xC3\xA8"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Cer\xE8"},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>", "Cer\xE8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is assembled from raw bytes, so the declaration comes first and the surname bytes
    // go out unconverted.
    gw.setXml(QStringLiteral("authuser"), c.declaration + "<response><result>OK</result><userinfo><cognome>" +
                                              c.surname + "</cognome></userinfo></response>");
    ASSERT_TRUE(client.UserAuth());
    EXPECT_EQ(AppSettings.User.Cognome, QStringLiteral("Cerè"));
  }
}

// The limits of the requests come from the settings file, with defaults.
TEST_F(Catalogue, RequestLimitsFromTheSettings) {
  // A fresh wrapper, configured before the settings file has a VGW_SETTINGS section, so the
  // defaults apply.
  TGatewayClient link;
  link.Configure(gw.server(), kResource, QStringLiteral("UA"));
  EXPECT_EQ(link.VGW.ConnectTimeoutSec, 30);
  EXPECT_EQ(link.VGW.TransferTimeoutSec, 60);
  EXPECT_EQ(link.VGW.RequestTimeoutSec, 120);
  // The default download limit is 512 MiB.
  EXPECT_EQ(link.VGW.MaxDownloadBytes, 512LL * 1024 * 1024);
  EXPECT_EQ(link.VGW.callResourceProcList, "/vorane_gw/gw.php?func=proclist");
  {
    // The braces close the file when the block ends, so the new lines are on disk before Configure
    // reads them again.
    QFile ini(SettingsFileName());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Append));
    ini.write("\r\n[VGW_SETTINGS]\r\nCONNECT_TIMEOUT=5\r\nTRANSFER_TIMEOUT=0\r\nREQUEST_TIMEOUT=45\r\n"
              "MAX_DOWNLOAD_MB=2\r\n");
  }
  // Configure reads the settings file again each time it is called.
  link.Configure(gw.server(), kResource, QStringLiteral("UA"));
  EXPECT_EQ(link.VGW.ConnectTimeoutSec, 5);
  EXPECT_EQ(link.VGW.TransferTimeoutSec, 60);  // 0 is no usable value
  EXPECT_EQ(link.VGW.RequestTimeoutSec, 45);
  // MAX_DOWNLOAD_MB is converted to bytes: 2 times 1024 times 1024 is 2097152.
  EXPECT_EQ(link.VGW.MaxDownloadBytes, 2LL * 1024 * 1024);
}
