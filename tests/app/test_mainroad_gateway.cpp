// The demo gateway on its own: who may log in, what the catalogue offers,
// and purchases that spend credit for good once confirmed (kept across
// restarts), with the refusals a user meets when the credit runs out or a
// transaction is confirmed for another instance.
#include <QDomDocument>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "DemoGateway.h"
#include "platform/Base64.h"
#include "platform/Cp1252.h"

namespace {

const QString kCatalogue = QStringLiteral(QORP_TEST_DATA "/../../demo/catalogue.json");
const QString kPackages = QStringLiteral(QORP_BINARY_DIR "/demo/packages");

gwproto::Request Req(const QString& query, const QByteArray& user = "demo", const QByteArray& password = "demo") {
  gwproto::Request r;
  r.method = "GET";
  r.version = "HTTP/1.0";
  r.target = "/vorane_gw/gw.php?" + query.toLatin1() + "&tk=1";
  if (!user.isEmpty()) r.headers.append({"Authorization", "Basic " + (user + ':' + password).toBase64()});
  return r;
}

QDomElement Answer(const gwproto::Response& r) {
  static QDomDocument doc;
  doc.setContent(r.body);
  return doc.documentElement();
}

QString Result(const gwproto::Response& r) { return Answer(r).firstChildElement(QStringLiteral("result")).text(); }
QString Message(const gwproto::Response& r) {
  return Answer(r).firstChildElement(QStringLiteral("error")).firstChildElement(QStringLiteral("message")).text();
}
QString Header(const gwproto::Response& r, const QByteArray& name) {
  for (const auto& h : r.headers)
    if (h.first == name) return QString::fromLatin1(h.second);
  return QString();
}
QString B64Child(const QDomElement& e, const char* name) {
  return Cp1252::toUnicode(DecodeBase64(e.firstChildElement(QString::fromLatin1(name)).text()));
}

struct Gateway {
  QTemporaryDir dir;
  std::unique_ptr<DemoGateway> gw;
  QString state() const { return dir.filePath(QStringLiteral("stato.json")); }
  void start() {
    gw = std::make_unique<DemoGateway>();
    gw->Verbose = false;
    QString error;
    ASSERT_TRUE(gw->Load(kCatalogue, kPackages, state(), error)) << qPrintable(error);
  }
  // "left/cost" of the first credit package offered for a procedure.
  QString residuo(const QString& code) {
    const QDomElement ds = Answer(gw->Handle(Req(QStringLiteral("func=checktrans&c=") + code))).firstChildElement(QStringLiteral("dataset"));
    const QDomElement first = ds.firstChildElement();
    return QStringLiteral("%1/%2").arg(B64Child(first, "residuo"), B64Child(first, "costo"));
  }
  // Starts a purchase of the current version; the transaction number.
  QString buy(const QString& code) {
    return Header(gw->Handle(Req(QStringLiteral("func=starttrans&c=%1&v=0").arg(code))), "X-TransNo");
  }
  gwproto::Response commit(const QString& trans, int instance) {
    return gw->Handle(Req(QStringLiteral("func=committrans&t=%1&i=%2").arg(trans).arg(instance)));
  }
  QString status(const QString& trans) {
    return Answer(gw->Handle(Req(QStringLiteral("func=gettrans&t=") + trans)))
        .firstChildElement(QStringLiteral("transaction"))
        .firstChildElement(QStringLiteral("status"))
        .text();
  }
};

}  // namespace

TEST(DemoGateway, LoginNeedsTheDemoCredentialsAndGivesTheUsersData) {
  Gateway g;
  g.start();
  struct Case {
    QByteArray user, password;
    QString result;
  } cases[] = {{"demo", "demo", "OK"}, {"demo", "Demo", "KO"}, {"demo", "", "KO"}, {"mario", "demo", "KO"}, {"", "", "KO"}};
  for (const Case& c : cases) {
    const gwproto::Response r = g.gw->Handle(Req(QStringLiteral("func=authuser"), c.user, c.password));
    SCOPED_TRACE((c.user + ":" + c.password).constData());
    EXPECT_EQ(Result(r), c.result);
    EXPECT_EQ(Answer(r).attribute(QStringLiteral("ply_min_ver")), "1.20");
    if (c.result == "KO") {
      EXPECT_EQ(Message(r), "Nome utente o password non validi.");
    }
  }
  const QDomElement info = Answer(g.gw->Handle(Req(QStringLiteral("func=authuser")))).firstChildElement(QStringLiteral("userinfo"));
  EXPECT_EQ(info.firstChildElement(QStringLiteral("username")).text(), "demo");
  EXPECT_EQ(info.firstChildElement(QStringLiteral("ente")).text(), "Comune di Vorane");
  EXPECT_EQ(info.firstChildElement(QStringLiteral("test_mode")).text(), "S");

  // Every other function wants the credentials too.
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=proclist"), "demo", "x"))), "KO");
  // The password is kept only as a salted hash.
  QFile f(g.state());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray state = f.readAll();
  EXPECT_FALSE(state.contains("\"password\""));
  EXPECT_TRUE(state.contains("\"hash\""));
}

TEST(DemoGateway, CatalogueOffersTwoProceduresInTwoSectionsWithTheirVersions) {
  Gateway g;
  g.start();
  const QDomElement list = Answer(g.gw->Handle(Req(QStringLiteral("func=proclist")))).firstChildElement(QStringLiteral("dataset"));
  QStringList codes;
  for (QDomElement r = list.firstChildElement(QStringLiteral("record")); !r.isNull(); r = r.nextSiblingElement())
    codes << r.firstChildElement(QStringLiteral("codice")).text() + u'/' + r.firstChildElement(QStringLiteral("vernum")).text() +
                 u'/' + B64Child(r, "titolo");
  EXPECT_EQ(codes, QStringList({QStringLiteral("CONTR01/1.1/Richiesta di contributo"),
                                QStringLiteral("OSP01/2.0/Autorizzazione occupazione suolo pubblico")}));

  const QDomElement versions =
      Answer(g.gw->Handle(Req(QStringLiteral("func=procverlist&id=102")))).firstChildElement(QStringLiteral("dataset"));
  QStringList vers;
  for (QDomElement r = versions.firstChildElement(QStringLiteral("record")); !r.isNull(); r = r.nextSiblingElement())
    vers << r.firstChildElement(QStringLiteral("proc_ver_id")).text() + u' ' + r.firstChildElement(QStringLiteral("ver")).text();
  EXPECT_EQ(vers, QStringList({QStringLiteral("1021 1.0"), QStringLiteral("1022 2.0")}));

  // The index: a heading per section (no procedure), each procedure under its heading.
  const QDomElement index = Answer(g.gw->Handle(Req(QStringLiteral("func=indlistext")))).firstChildElement(QStringLiteral("datasetIndice"));
  QStringList rows;
  for (QDomElement r = index.firstChildElement(QStringLiteral("record")); !r.isNull(); r = r.nextSiblingElement())
    rows << QStringLiteral("%1<%2 %3 %4")
                .arg(r.firstChildElement(QStringLiteral("indice_id")).text(), r.firstChildElement(QStringLiteral("parent_id")).text(),
                     r.firstChildElement(QStringLiteral("proc_id")).text(), B64Child(r, "titolo"));
  EXPECT_EQ(rows, QStringList({QStringLiteral("1<0 0 Contributi e sovvenzioni"), QStringLiteral("2<1 101 Richiesta di contributo"),
                               QStringLiteral("3<0 0 Suolo pubblico e commercio"),
                               QStringLiteral("4<3 102 Autorizzazione occupazione suolo pubblico")}));
}

TEST(DemoGateway, PurchasesSpendCreditWhenConfirmedUntilItRunsOut) {
  Gateway g;
  g.start();
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "10/3");
  EXPECT_EQ(g.residuo(QStringLiteral("OSP01")), "10/4");

  // A purchase answers with the package and a 16-digit transaction number.
  gwproto::Response buy = g.gw->Handle(Req(QStringLiteral("func=starttrans&c=CONTR01&v=1012")));
  const QString trans = Header(buy, "X-TransNo");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(trans).hasMatch()) << qPrintable(trans);
  EXPECT_EQ(Header(buy, "Content-Type"), "application/zip");
  EXPECT_TRUE(buy.body.startsWith("PK"));
  // Nothing is spent before the confirmation; 10 - 3 = 7 after it.
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "10/3");
  EXPECT_EQ(Result(g.commit(trans, 1)), "OK");
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "7/3");
  EXPECT_EQ(Result(g.commit(QStringLiteral("0000000000000000"), 1)), "KO");

  // The procedure now counts among the user's own.
  const QDomElement mine =
      Answer(g.gw->Handle(Req(QStringLiteral("func=indlistext")))).firstChildElement(QStringLiteral("datasetMieiProc"));
  EXPECT_EQ(mine.firstChildElement(QStringLiteral("record")).firstChildElement(QStringLiteral("codice")).text(), "CONTR01");

  // A restart keeps the credit spent: 7 - 4 = 3, then 3 - 3 = 0.
  g.start();
  EXPECT_EQ(g.residuo(QStringLiteral("OSP01")), "7/4");
  EXPECT_EQ(Result(g.commit(g.buy(QStringLiteral("OSP01")), 2)), "OK");
  EXPECT_EQ(Result(g.commit(g.buy(QStringLiteral("CONTR01")), 3)), "OK");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 0);

  // Without credit: refused in XML, nothing charged, no package.
  const gwproto::Response refused = g.gw->Handle(Req(QStringLiteral("func=starttrans&c=OSP01&v=0")));
  EXPECT_EQ(Result(refused), "KO");
  EXPECT_EQ(Message(refused), "Credito insufficiente per l'acquisto del procedimento.");
  EXPECT_TRUE(Header(refused, "X-TransNo").isEmpty());
  EXPECT_EQ(g.residuo(QStringLiteral("OSP01")), "0/4");
}

// A purchase whose package never reached the user, and the purchase tried
// again, cost nothing until one of them is confirmed; an unconfirmed one
// may still be confirmed later (after a restart too) and is charged then.
TEST(DemoGateway, UnconfirmedPurchasesCostNothingAndStayConfirmable) {
  Gateway g;
  g.start();
  const QString lost = g.buy(QStringLiteral("CONTR01"));
  const QString retry = g.buy(QStringLiteral("CONTR01"));
  ASSERT_FALSE(lost.isEmpty());
  ASSERT_FALSE(retry.isEmpty());
  EXPECT_NE(lost, retry);
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "10/3");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 10);
  EXPECT_EQ(Result(g.commit(retry, 1)), "OK");
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "7/3");
  EXPECT_EQ(g.status(lost), "APERTA");
  EXPECT_EQ(g.status(retry), "CONFERMATA");

  g.start();
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 7);
  EXPECT_EQ(Result(g.commit(lost, 2)), "OK");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 4);

  // Purchases started while the credit sufficed for each, confirmed one
  // after the other: 4 - 4 = 0, then nothing is left for the second.
  const QString first = g.buy(QStringLiteral("OSP01"));
  const QString second = g.buy(QStringLiteral("OSP01"));
  EXPECT_EQ(Result(g.commit(first, 3)), "OK");
  const gwproto::Response noCredit = g.commit(second, 4);
  EXPECT_EQ(Result(noCredit), "KO");
  EXPECT_EQ(Message(noCredit), QStringLiteral("Credito insufficiente per confermare la transazione %1.").arg(second));
  EXPECT_EQ(g.status(second), "APERTA");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 0);
}

// A confirmation whose answer was lost is sent again with the same
// instance: it is confirmed already, so the answer is OK and nothing more
// is charged; another instance cannot take over the purchase.
TEST(DemoGateway, ConfirmingAgainWithTheSameInstanceIsOkWithAnotherRefused) {
  Gateway g;
  g.start();
  const QString trans = g.buy(QStringLiteral("OSP01"));
  ASSERT_FALSE(trans.isEmpty());
  struct Case {
    QString trans;
    int instance;
    bool restartBefore;
    QString result, message;
  } cases[] = {
      {trans, 7, false, "OK", ""},
      {trans, 7, false, "OK", ""},
      {trans, 8, false, "KO", QStringLiteral("La transazione %1 e' gia' stata confermata per un'altra istanza.").arg(trans)},
      {trans, 0, false, "KO", "Identificativo dell'istanza non valido."},
      {trans, 7, true, "OK", ""},
      {trans, 8, false, "KO", QStringLiteral("La transazione %1 e' gia' stata confermata per un'altra istanza.").arg(trans)},
      {"ABCDEF0123456789", 7, false, "KO", "Transazione ABCDEF0123456789 non trovata."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.trans).arg(c.instance).toStdString());
    if (c.restartBefore) g.start();
    const gwproto::Response r = g.commit(c.trans, c.instance);
    EXPECT_EQ(Result(r), c.result);
    if (!c.message.isEmpty()) {
      EXPECT_EQ(Message(r), c.message);
    }
    EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 6);
  }
}

// The state file of the earlier gateway charged a purchase when it began:
// its open purchases give their credit back, its confirmed ones keep it.
TEST(DemoGateway, AnEarlierStateFileGivesBackTheCreditOfOpenPurchases) {
  Gateway g;
  ASSERT_TRUE(QFile::copy(QStringLiteral(QORP_TEST_DATA "/app/demo-gateway/stato-precedente.json"), g.state()));
  QFile(g.state()).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  g.start();
  // 10 credits, 4 spent on a confirmed purchase, 3 held by an open one.
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 6);
  EXPECT_EQ(g.residuo(QStringLiteral("CONTR01")), "6/3");
  g.start();
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 6);
  EXPECT_EQ(Result(g.commit(QStringLiteral("1111111111111111"), 6)), "OK");
  EXPECT_EQ(Result(g.commit(QStringLiteral("2222222222222222"), 5)), "OK");
  g.start();
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 3);
  EXPECT_EQ(g.status(QStringLiteral("1111111111111111")), "CONFERMATA");
  // The users of the earlier file still log in.
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=authuser")))), "OK");
}

// Wrong passwords in a row for a name: three cost nothing, then each try
// waits for the one before to be 1, 2, 4, 8 times the first wait old, and
// no longer than 8 times; the right password waits its turn too, and ends
// the waits.
TEST(DemoGateway, TheWaitAfterWrongPasswordsGrowsToACapAndTheRightPasswordEndsIt) {
  Gateway g;
  g.start();
  // A unit long enough that an answer without a wait stays well below it
  // even on a busy machine.
  constexpr qint64 d = 400;
  g.gw->LoginDelayMs = d;
  struct Case {
    QByteArray password;
    QString result;
    qint64 minMs, maxMs;  // -1: no upper bound
  } cases[] = {
      {"x", "KO", 0, d - 5},          {"x", "KO", 0, d - 5},          {"x", "KO", 0, d - 5},
      {"x", "KO", d - 5, -1},         {"x", "KO", 2 * d - 5, -1},     {"x", "KO", 4 * d - 5, -1},
      {"x", "KO", 8 * d - 5, -1},     {"x", "KO", 8 * d - 5, 16 * d}, {"demo", "OK", 8 * d - 5, 16 * d},
      {"x", "KO", 0, d - 5},          {"x", "KO", 0, d - 5},          {"x", "KO", 0, d - 5},
      {"x", "KO", d - 5, -1},
  };
  // A wait counts from the failure before it, which falls inside the
  // previous request: the lower bound is measured from that request's start
  // (the test's own pauses between requests shorten the wait, not the span),
  // the upper bound on the request alone.
  int n = 0;
  QElapsedTimer sincePrevious;
  sincePrevious.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(++n);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=authuser"), "demo", c.password))), c.result);
    const qint64 took = t.elapsed();
    EXPECT_GE(sincePrevious.elapsed(), c.minMs);
    if (c.maxMs >= 0) {
      EXPECT_LE(took, c.maxMs);
    }
    sincePrevious = t;
  }
}

// Guesses sent side by side take their turns one after the other; one whose
// turn would come too late is refused at once, and a try still waiting when
// the gateway stops ends with the gateway.
TEST(DemoGateway, AGuessWhoseTurnIsTooFarIsRefusedAtOnceAndWaitsEndWithTheGateway) {
  Gateway g;
  g.start();
  g.gw->LoginDelayMs = 20000;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=authuser"), "demo", "x"))), "KO");
  // Two more side by side: one waits 20 s for its turn, and leaves the
  // other a wait of 40 s, which is refused at once.
  const QString tooMany = QStringLiteral("Troppi tentativi di accesso non riusciti per l'utente demo: riprovare tra qualche minuto.");
  std::atomic<int> done{0};
  QString answers[2];
  std::thread tries[2];
  for (int i = 0; i < 2; ++i)
    tries[i] = std::thread([&, i] {
      answers[i] = Message(g.gw->Handle(Req(QStringLiteral("func=authuser"), "demo", "x")));
      ++done;
    });
  QElapsedTimer t;
  t.start();
  while (done.load() == 0 && t.elapsed() < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(done.load(), 1);
  t.restart();
  g.gw->Stop();
  for (std::thread& th : tries) th.join();
  // Ended by the stop, well before the 20 s its turn would have taken
  // (the margin is for a busy machine).
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_EQ(answers[0], tooMany);
  EXPECT_EQ(answers[1], tooMany);
}

TEST(DemoGateway, ItemsAndTokensAndUnknownRequests) {
  Gateway g;
  g.start();
  const QDomElement rec = Answer(g.gw->Handle(Req(QStringLiteral("func=procitem&id=101&vid=1011"))))
                              .firstChildElement(QStringLiteral("dataset"))
                              .firstChildElement(QStringLiteral("record"));
  EXPECT_EQ(rec.firstChildElement(QStringLiteral("verid")).text(), "1011");
  EXPECT_EQ(rec.firstChildElement(QStringLiteral("vernum")).text(), "1.0");
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=procitem&id=999&vid=0")))), "KO");
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=starttrans&c=NESSUNO&v=0")))), "KO");

  const QDomElement tok = Answer(g.gw->Handle(Req(QStringLiteral("func=getauthpasstoken"))))
                              .firstChildElement(QStringLiteral("dataset"))
                              .firstChildElement();
  EXPECT_EQ(B64Child(tok, "auth_pass_token").size(), 32);
  EXPECT_EQ(g.gw->Handle(Req(QStringLiteral("func=sconosciuta"))).status, 404);
}

// A state file that does not hold what the gateway writes is refused at the
// start, with a message that names the value, and is left as it was: read
// as it stands, each of these would give wrong credit (a negative quantity
// or charge adds credit, a charge too large for an int reads as 0, a
// version written as text runs the upgrade again and gives back the credit
// of open purchases) or lock every user out.
TEST(DemoGateway, AStateFileWithAValueItDoesNotWriteIsRefusedAndLeftAsItIs) {
  Gateway g;
  g.start();
  ASSERT_FALSE(g.buy(QStringLiteral("CONTR01")).isEmpty());  // one open purchase, trans_id 1
  QFile file(g.state());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject base = QJsonDocument::fromJson(file.readAll()).object();
  file.close();
  ASSERT_EQ(base.value(QStringLiteral("credits")).toArray().size(), 1);
  ASSERT_EQ(base.value(QStringLiteral("transactions")).toArray().size(), 1);

  // Sets one member of one element of an array of the state.
  const auto inArray = [](const char* array, const char* key, const QJsonValue& v) {
    return [=](QJsonObject& s) {
      QJsonArray a = s.value(QLatin1String(array)).toArray();
      QJsonObject first = a[0].toObject();
      if (v.isUndefined())
        first.remove(QLatin1String(key));
      else
        first.insert(QLatin1String(key), v);
      a[0] = first;
      s.insert(QLatin1String(array), a);
    };
  };
  const auto top = [](const char* key, const QJsonValue& v) {
    return [=](QJsonObject& s) { s.insert(QLatin1String(key), v); };
  };
  const QString integer = QStringLiteral("un numero intero da %1 a %2");
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> change;
    QString where, value, expected;
  };
  const std::vector<Case> cases = {
      {"negative quantity", inArray("credits", "quantita", -5), "credits[0].quantita", "-5", integer.arg(0).arg(1000000)},
      {"negative charge", inArray("credits", "charged", -1000), "credits[0].charged", "-1000", integer.arg(0).arg(10)},
      {"charge beyond an int", inArray("credits", "charged", 3e9), "credits[0].charged", "3000000000",
       integer.arg(0).arg(10)},
      {"charge above the quantity", inArray("credits", "charged", 11), "credits[0].charged", "11", integer.arg(0).arg(10)},
      {"quantity with decimals", inArray("credits", "quantita", 2.5), "credits[0].quantita", "2.5",
       integer.arg(0).arg(1000000)},
      {"quantity as text", inArray("credits", "quantita", QStringLiteral("10")), "credits[0].quantita", "\"10\"",
       integer.arg(0).arg(1000000)},
      {"quantity missing", inArray("credits", "quantita", QJsonValue(QJsonValue::Undefined)), "credits[0].quantita",
       "(mancante)", integer.arg(0).arg(1000000)},
      {"impossible date", inArray("credits", "scadenza", QStringLiteral("2030-02-30")), "credits[0].scadenza",
       "\"2030-02-30\"", "una data aaaa-mm-gg"},
      {"version as text", top("versione", QStringLiteral("2")), "versione", "\"2\"", integer.arg(1).arg(2)},
      {"version of a later gateway", top("versione", 3), "versione", "3", integer.arg(1).arg(2)},
      {"users not a list", top("users", QJsonObject{{QStringLiteral("demo"), 1}}), "users", "(un oggetto)",
       "un elenco"},
      {"credits not a list", top("credits", QStringLiteral("tutti")), "credits", "\"tutti\"", "un elenco"},
      {"user name not a text", inArray("users", "username", 7), "users[0].username", "7", "un testo non vuoto"},
      {"password hash cut short", inArray("users", "hash", QStringLiteral("abc")), "users[0].hash", "\"abc\"",
       "64 cifre esadecimali"},
      {"purchase in an unknown state", inArray("transactions", "stato", QStringLiteral("PAGATA")),
       "transactions[0].stato", "\"PAGATA\"", "\"APERTA\" o \"CONFERMATA\""},
      {"negative cost", inArray("transactions", "costo", -3), "transactions[0].costo", "-3",
       integer.arg(0).arg(1000000)},
      {"transaction number that is no number", inArray("transactions", "trans_num", QStringLiteral("../x")),
       "transactions[0].trans_num", "\"../x\"", "16 cifre esadecimali maiuscole"},
      {"next id already given", top("next_trans_id", 1), "next_trans_id", "1", integer.arg(2).arg(2147483648)},
      {"next id beyond the last", top("next_trans_id", 2147483649.0), "next_trans_id", "2147483649",
       integer.arg(2).arg(2147483648)},
      // The last id given, and the next one said to be that one again.
      {"last id given twice", inArray("transactions", "trans_id", 2147483647), "next_trans_id", "2",
       integer.arg(2147483648).arg(2147483648)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject state = base;
    c.change(state);
    const QByteArray bytes = QJsonDocument(state).toJson(QJsonDocument::Indented);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    DemoGateway gw;
    gw.Verbose = false;
    QString error;
    EXPECT_FALSE(gw.Load(kCatalogue, kPackages, g.state(), error));
    EXPECT_EQ(error, QStringLiteral("%1: valore non valido in %2: %3 (atteso %4); il file non e' stato modificato")
                         .arg(g.state(), c.where, c.value, c.expected));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    file.close();
  }

  // The file as the gateway wrote it starts, and is not written again.
  const QByteArray good = QJsonDocument(base).toJson(QJsonDocument::Indented);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(good);
  file.close();
  g.start();
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 10);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), good);
}

// The state file read as JSON and written back after a change.
QJsonObject ReadState(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}
QByteArray FileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Transaction ids run up to 2147483647. The purchase that takes the last
// one is sold and recorded, and stays confirmable after a restart; the
// next purchase cannot be numbered and is refused, the file unchanged.
TEST(DemoGateway, ThePurchaseThatTakesTheLastIdIsSoldAndTheNextIsRefused) {
  Gateway g;
  g.start();
  QJsonObject state = ReadState(g.state());
  state.insert(QStringLiteral("next_trans_id"), 2147483647);
  ASSERT_TRUE(WriteFile(g.state(), QJsonDocument(state).toJson()));
  g.start();

  const QString last = g.buy(QStringLiteral("CONTR01"));
  ASSERT_FALSE(last.isEmpty());
  state = ReadState(g.state());
  EXPECT_EQ(state.value(QStringLiteral("next_trans_id")).toDouble(), 2147483648.0);
  EXPECT_EQ(state.value(QStringLiteral("transactions")).toArray()[0].toObject().value(QStringLiteral("trans_id")).toDouble(),
            2147483647.0);

  g.start();
  const QByteArray before = FileBytes(g.state());
  const gwproto::Response refused = g.gw->Handle(Req(QStringLiteral("func=starttrans&c=OSP01&v=0")));
  EXPECT_EQ(Result(refused), "KO");
  EXPECT_EQ(Message(refused),
            "Impossibile numerare la transazione: il gateway ha gia' usato l'ultimo numero disponibile.");
  EXPECT_TRUE(Header(refused, "X-TransNo").isEmpty());
  EXPECT_EQ(FileBytes(g.state()), before);

  EXPECT_EQ(Result(g.commit(last, 1)), "OK");
  EXPECT_EQ(Answer(g.gw->Handle(Req(QStringLiteral("func=gettrans&t=") + last)))
                .firstChildElement(QStringLiteral("transaction"))
                .firstChildElement(QStringLiteral("trans_id"))
                .text(),
            "2147483647");
  g.start();
  EXPECT_EQ(g.status(last), "CONFERMATA");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 7);
}

// A state file (or a catalogue) that is not a JSON object is refused with
// what is wrong in Italian and where: line and column as an editor shows
// them, the column counted in characters.
TEST(DemoGateway, AFileThatIsNoJsonObjectIsToldInItalianWithThePlace) {
  Gateway g;
  const QString catalogue = g.dir.filePath(QStringLiteral("catalogo.json"));
  ASSERT_TRUE(QFile::copy(kCatalogue, catalogue));
  QFile(catalogue).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const QString invalid = QStringLiteral("%1 non e' un file JSON valido: %2");
  struct Case {
    const char* name;
    bool isCatalogue;
    QByteArray bytes;
    QString message;  // %1: the file
  } cases[] = {
      {"a minus without digits", false, "{\n  \"next_trans_id\": -x\n}\n",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("numero non valido (riga 2, colonna 21)"))},
      {"a minus without digits after a letter beyond the basic plane", false,
       "{\"ente\": \"\xf0\x9f\x98\x80\", \"x\": -y}",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("numero non valido (riga 1, colonna 21)"))},
      {"a second closing brace", false, "{\"users\": []}\n}\n",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("altro testo dopo la fine del documento (riga 2, colonna 1)"))},
      {"a list in place of the object", false, "\n  [{\"versione\": 2}]\n",
       QStringLiteral("%1 non e' un file valido: il documento e' un elenco JSON, non un oggetto (riga 2, colonna 3)")},
      {"cut inside a text after an accented letter", false, "{\"ente\": \"Citt\xc3\xa0",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("testo senza le virgolette di chiusura (riga 1, colonna 16)"))},
      {"cut inside a number", false, "{\"next_trans_id\": 12",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("il file finisce dentro un numero (riga 1, colonna 21)"))},
      {"empty", false, "", invalid.arg(QStringLiteral("%1"), QStringLiteral("il file e' vuoto"))},
      {"only blanks", false, " \n\t\n", invalid.arg(QStringLiteral("%1"), QStringLiteral("il file e' vuoto"))},
      {"catalogue with text after it", true, "{}\n\n  ]",
       invalid.arg(QStringLiteral("%1"), QStringLiteral("altro testo dopo la fine del documento (riga 3, colonna 3)"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = c.isCatalogue ? catalogue : g.state();
    ASSERT_TRUE(WriteFile(file, c.bytes));
    if (c.isCatalogue) QFile::remove(g.state());
    DemoGateway gw;
    gw.Verbose = false;
    QString error;
    EXPECT_FALSE(gw.Load(catalogue, kPackages, g.state(), error));
    EXPECT_EQ(error.toStdString(), c.message.arg(file).toStdString());
    EXPECT_EQ(FileBytes(file), c.bytes);
  }
}

// A state file of the earlier gateway, which charged a purchase when it
// began: each package must have been charged at least what its open
// purchases cost, since the upgrade gives that back. One that was not is
// refused as it stands; whole files, and files of this gateway (whose open
// purchases are not charged yet), start.
TEST(DemoGateway, AnEarlierStateFileWhoseChargeDoesNotCoverItsOpenPurchasesIsRefused) {
  const QJsonObject earlier = ReadState(QStringLiteral(QORP_TEST_DATA "/app/demo-gateway/stato-precedente.json"));
  ASSERT_FALSE(earlier.isEmpty());
  // In that file: 10 credits, charged 7; purchase 0 open (3 credits),
  // purchase 1 confirmed (4 credits), both on the one package.
  const auto set = [](QJsonObject& s, const char* array, int i, const char* key, const QJsonValue& v) {
    QJsonArray a = s.value(QLatin1String(array)).toArray();
    QJsonObject o = a[i].toObject();
    o.insert(QLatin1String(key), v);
    a[i] = o;
    s.insert(QLatin1String(array), a);
  };
  const auto reopen = [&](QJsonObject& s) {
    set(s, "transactions", 1, "stato", QStringLiteral("APERTA"));
    set(s, "transactions", 1, "istanza_id", 0);
  };
  const QString atLeast = QStringLiteral("almeno %1, quanto costano le transazioni aperte del pacchetto");
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> change;
    QString value, expected;  // expected empty: it starts
    int credit;               // the credit left once started
  };
  const std::vector<Case> cases = {
      {"charged less than the open purchase", [&](QJsonObject& s) { set(s, "credits", 0, "charged", 2); }, "2",
       atLeast.arg(3), 0},
      {"charged just the open purchase", [&](QJsonObject& s) { set(s, "credits", 0, "charged", 3); }, "", "", 10},
      {"two open purchases, charged one and a bit",
       [&](QJsonObject& s) {
         reopen(s);
         set(s, "credits", 0, "charged", 6);
       },
       "6", atLeast.arg(7), 0},
      {"two open purchases, charged both",
       [&](QJsonObject& s) {
         reopen(s);
         set(s, "credits", 0, "charged", 7);
       },
       "", "", 10},
      {"open purchases costing more than the package",
       [&](QJsonObject& s) {
         reopen(s);
         set(s, "credits", 0, "quantita", 5);
         set(s, "credits", 0, "charged", 5);
       },
       "5", atLeast.arg(7), 0},
      {"an open purchase on a package no longer there",
       [&](QJsonObject& s) {
         set(s, "transactions", 0, "token", QStringLiteral("ALTRO"));
         set(s, "credits", 0, "charged", 0);
       },
       "", "", 10},
      {"this gateway's file charges open purchases only when confirmed",
       [&](QJsonObject& s) {
         s.insert(QStringLiteral("versione"), 2);
         set(s, "credits", 0, "charged", 2);
       },
       "", "", 8},
      {"version 1, charged less than the open purchase",
       [&](QJsonObject& s) {
         s.insert(QStringLiteral("versione"), 1);
         set(s, "credits", 0, "charged", 0);
       },
       "0", atLeast.arg(3), 0},
      {"version 1 as the earlier gateway wrote it", [](QJsonObject& s) { s.insert(QStringLiteral("versione"), 1); }, "",
       "", 6},
      {"the file as the earlier gateway wrote it", [](QJsonObject&) {}, "", "", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway g;
    QJsonObject state = earlier;
    c.change(state);
    const QByteArray bytes = QJsonDocument(state).toJson();
    ASSERT_TRUE(WriteFile(g.state(), bytes));
    DemoGateway gw;
    gw.Verbose = false;
    QString error;
    if (c.expected.isEmpty()) {
      EXPECT_TRUE(gw.Load(kCatalogue, kPackages, g.state(), error)) << qPrintable(error);
      EXPECT_EQ(gw.CreditLeft(QStringLiteral("demo")), c.credit);
      continue;
    }
    EXPECT_FALSE(gw.Load(kCatalogue, kPackages, g.state(), error));
    EXPECT_EQ(error.toStdString(),
              QStringLiteral("%1: valore non valido in credits[0].charged: %2 (atteso %3); il file non e' stato modificato")
                  .arg(g.state(), c.value, c.expected)
                  .toStdString());
    EXPECT_EQ(FileBytes(g.state()), bytes);
  }
}

// A save cut short by a kill leaves its temporary file beside the state
// file; the next start removes it, and nothing else: not the user's copies
// of the state file, whatever their name, nor a link of the temporary
// file's shape, nor anything of another file.
TEST(DemoGateway, TheTemporaryFileOfASaveCutShortIsRemovedAtTheNextStart) {
  Gateway g;
  g.start();
  const QString left = g.state() + QStringLiteral(".tmp-Qa7Zk3Bm5");
  const QStringList others = {
      g.state() + QStringLiteral(".backup"),         g.state() + QStringLiteral(".2024v1"),
      g.state() + QStringLiteral(".orig01"),         g.state() + QStringLiteral(".aB3xY9"),
      g.state() + QStringLiteral(".tmp-backup"),     g.state() + QStringLiteral(".tmp-Qa7Zk3"),
      g.state() + QStringLiteral(".tmp-Qa7Zk3Bm5x"), g.state() + QStringLiteral(".tmp-qA7zK3bM5"),
      g.state() + QStringLiteral(".bak"),            g.dir.filePath(QStringLiteral("altro.json.tmp-Qa7Zk3Bm5")),
      g.state() + QStringLiteral(".tmp-Qa7Zk3Bm5\n")};
  const QStringList all = others + QStringList{left};
  for (const QString& f : all) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("{\"versione\": 2, \"us");
  }
  const QString link = g.state() + QStringLiteral(".tmp-Xy1Zw2Vu3");
  ASSERT_TRUE(QFile::link(others[0], link));
  g.start();
  EXPECT_FALSE(QFile::exists(left));
  for (const QString& f : others) EXPECT_TRUE(QFile::exists(f)) << qPrintable(f);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 10);
  // Saves leave nothing of their own behind.
  ASSERT_FALSE(g.buy(QStringLiteral("CONTR01")).isEmpty());
  QStringList after = QDir(g.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
  after.removeOne(QStringLiteral("stato.json"));
  after.removeOne(QFileInfo(link).fileName());
  for (const QString& f : others) after.removeOne(QFileInfo(f).fileName());
  EXPECT_TRUE(after.isEmpty()) << qPrintable(after.join(u' '));
}
