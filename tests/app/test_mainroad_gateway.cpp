// The demo gateway on its own: who may log in, what the catalogue offers,
// and a purchase that spends credit for good (kept across restarts), with
// the refusals a user meets when the credit runs out or a transaction is
// confirmed twice.
#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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

TEST(DemoGateway, PurchasesSpendCreditForGoodUntilItRunsOut) {
  Gateway g;
  g.start();
  auto residuo = [&](const QString& code) {
    const QDomElement ds = Answer(g.gw->Handle(Req(QStringLiteral("func=checktrans&c=") + code))).firstChildElement(QStringLiteral("dataset"));
    const QDomElement first = ds.firstChildElement();
    return QStringLiteral("%1/%2").arg(B64Child(first, "residuo"), B64Child(first, "costo"));
  };
  EXPECT_EQ(residuo(QStringLiteral("CONTR01")), "10/3");
  EXPECT_EQ(residuo(QStringLiteral("OSP01")), "10/4");

  // A purchase answers with the package and a 16-digit transaction number.
  gwproto::Response buy = g.gw->Handle(Req(QStringLiteral("func=starttrans&c=CONTR01&v=1012")));
  const QString trans = Header(buy, "X-TransNo");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{16}$")).match(trans).hasMatch()) << qPrintable(trans);
  EXPECT_EQ(Header(buy, "Content-Type"), "application/zip");
  EXPECT_TRUE(buy.body.startsWith("PK"));
  EXPECT_EQ(residuo(QStringLiteral("CONTR01")), "7/3");

  // Confirmed once, with the instance's id; a second time refused.
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=committrans&t=%1&i=1").arg(trans)))), "OK");
  const gwproto::Response again = g.gw->Handle(Req(QStringLiteral("func=committrans&t=%1&i=1").arg(trans)));
  EXPECT_EQ(Result(again), "KO");
  EXPECT_EQ(Message(again), QStringLiteral("La transazione %1 e' gia' stata confermata.").arg(trans));
  EXPECT_EQ(Result(g.gw->Handle(Req(QStringLiteral("func=committrans&t=0000000000000000&i=1")))), "KO");

  // The procedure now counts among the user's own.
  const QDomElement mine =
      Answer(g.gw->Handle(Req(QStringLiteral("func=indlistext")))).firstChildElement(QStringLiteral("datasetMieiProc"));
  EXPECT_EQ(mine.firstChildElement(QStringLiteral("record")).firstChildElement(QStringLiteral("codice")).text(), "CONTR01");

  // A restart keeps the credit spent: 7 - 4 = 3, then 3 - 3 = 0.
  g.start();
  EXPECT_EQ(residuo(QStringLiteral("OSP01")), "7/4");
  EXPECT_EQ(Header(g.gw->Handle(Req(QStringLiteral("func=starttrans&c=OSP01&v=0"))), "Content-Type"), "application/zip");
  EXPECT_EQ(Header(g.gw->Handle(Req(QStringLiteral("func=starttrans&c=CONTR01&v=0"))), "Content-Type"), "application/zip");
  EXPECT_EQ(g.gw->CreditLeft(QStringLiteral("demo")), 0);

  // Without credit: refused in XML, nothing charged, no package.
  const gwproto::Response refused = g.gw->Handle(Req(QStringLiteral("func=starttrans&c=OSP01&v=0")));
  EXPECT_EQ(Result(refused), "KO");
  EXPECT_EQ(Message(refused), "Credito insufficiente per l'acquisto del procedimento.");
  EXPECT_TRUE(Header(refused, "X-TransNo").isEmpty());
  EXPECT_EQ(residuo(QStringLiteral("OSP01")), "0/4");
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
