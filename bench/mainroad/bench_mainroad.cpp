// The main road without the human, on the embedded database against the
// demo gateway (in-process, on 127.0.0.1): login with the catalogue and
// index refresh, purchase and installation of "Richiesta di contributo",
// the walk of all its documents with scripted answers (a form that
// answers at once stands for the guided form), and the freezing of every
// document (template filled and run through the template engine). Reports
// the time of each stage; the whole road should take under 2 s of the
// program's own work. Run by hand:  bench_mainroad [rounds=3] [instances=1]
// With more instances, each round also walks and freezes that many
// instances of the bought version one after another in the same database,
// and reports the resident memory as they go.
#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "DemoGateway.h"
#include "documents/GuidedFormHost.h"
#include "documents/uDocField.h"
#include "gateway/GatewayClient.h"
#include "gateway/uPurchase.h"
#include "merge/uDocProduction.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"
#include "store/Datamodule.h"
#include "store/Global.h"
#include "support/ProcMemory.h"

namespace {

// The answers by field name; tables and check lists by their content.
QMap<QString, Variant> Answers() {
  QMap<QString, Variant> a;
  auto t = [&](const char* n, const char* v) { a[QString::fromLatin1(n)] = Variant(QString::fromUtf8(v)); };
  auto n = [&](const char* name, double v) { a[QString::fromLatin1(name)] = Variant(v); };
  t("TIPO_RICHIEDENTE", "AS");
  t("COGNOME", "Rossi"); t("NOME", "Giulia"); t("CODICE_FISCALE", "RSSGLI85M41H501S");
  t("DATA_NASCITA", "01/08/1985"); t("COMUNE_NASCITA", "Roma"); t("INDIRIZZO_RESIDENZA", "Via Garibaldi 12, Vorane");
  t("EMAIL", "giulia.rossi@example.org"); t("DENOMINAZIONE_ASSOCIAZIONE", "Associazione Musicale Vorane");
  t("CF_ASSOCIAZIONE", "01234567897"); t("TITOLO_INIZIATIVA", "Festa della musica 2027");
  t("DESCRIZIONE_INIZIATIVA", "Concerti all'aperto nel centro storico."); t("SETTORE", "CUL");
  t("DATA_INIZIO", "21/06/2027"); t("DATA_FINE", "23/06/2027"); n("NUM_PARTECIPANTI", 800);
  n("IMPORTO_RICHIESTO", 4000); n("NUM_RATE", 2); t("MODALITA_PAGAMENTO", "IBAN");
  t("IBAN", "IT60X0542811101000000123456"); t("RECAPITO_PEC", "S"); t("RECAPITO_POSTA", "N"); t("PRIVACY", "S");
  t("DATA_DOMANDA", "15/03/2027"); t("ESTREMI_STATUTO", "atto notarile rep. 1234"); t("DATA_COSTITUZIONE", "10/01/2015");
  t("ISCRIZIONE_REGISTRO", "S"); t("NUMERO_ISCRIZIONE", "42/2016"); n("COFINANZIAMENTO", 100);
  t("PROTOCOLLO", "2027/0815"); t("DATA_PROTOCOLLO", "20/03/2027"); t("ORA_PROTOCOLLO", "10:30");
  t("RESPONSABILE", "Anna Verdi"); t("NOTE_ISTRUTTORIA", "Verificare il piano delle spese.");
  return a;
}

const char* kRows =
    "<ROWDATA><COL ColFieldName=\"DESCRIZIONE\" ColFieldType=\"TXT\">Noleggio impianto audio</COL>"
    "<COL ColFieldName=\"CATEGORIA\" ColFieldType=\"TXT\">Noleggi</COL><COL ColFieldName=\"QUANTITA\" ColFieldType=\"NUM\">2</COL>"
    "<COL ColFieldName=\"PREZZO_UNITARIO\" ColFieldType=\"NUM\">150,00</COL><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">300,00</COL>"
    "<COL ColFieldName=\"FATTURA\" ColFieldType=\"TXT\">S</COL></ROWDATA>"
    "<ROWDATA><COL ColFieldName=\"DESCRIZIONE\" ColFieldType=\"TXT\">Stampa locandine</COL>"
    "<COL ColFieldName=\"CATEGORIA\" ColFieldType=\"TXT\">Materiali</COL><COL ColFieldName=\"QUANTITA\" ColFieldType=\"NUM\">500</COL>"
    "<COL ColFieldName=\"PREZZO_UNITARIO\" ColFieldType=\"NUM\">0,40</COL><COL ColFieldName=\"IMPORTO\" ColFieldType=\"NUM\">200,00</COL>"
    "<COL ColFieldName=\"FATTURA\" ColFieldType=\"TXT\">N</COL></ROWDATA>"
    "<FOOTERDATA><COL ColFieldName=\"IMPORTO\" HasFooter=\"S\">500,00</COL></FOOTERDATA>";

class ScriptedField : public GuidedFormField {
 public:
  ScriptedField(TDocField* d, Variant v) : def(d), value(std::move(v)) {}
  TDocField* DocField() const override { return def; }
  bool GetEnable() const override { return true; }
  void GetValue(QDomElement& node) const override {
    QDomDocument doc;
    if (def->IsTable()) {
      doc.setContent(QStringLiteral("<x>") + QString::fromLatin1(kRows) + QStringLiteral("</x>"));
    } else {
      doc.setContent(QStringLiteral("<x><ITEMS><ITEM Index=\"0\">S</ITEM><ITEM Index=\"1\">S</ITEM><ITEM Index=\"2\">N</ITEM></ITEMS></x>"));
    }
    for (QDomElement e = doc.documentElement().firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
      node.appendChild(node.ownerDocument().importNode(e, true));
  }
  TDocField* def;
  Variant value;
};

// A form that reads the definition as the guided form does and confirms at
// once with the scripted answers.
class ScriptedHost : public bench::DefinitionFormHost {
 public:
  bool RenderControls(bool, int, int) override {
    static const QMap<QString, Variant> answers = Answers();
    for (TDocField* d : defs) {
      if (d->IsCalcField() || d->FieldName().startsWith(QStringLiteral("E_"))) continue;
      Variant v;
      int owner = 0;
      bool done = false;
      load(d, d->FieldName(), v, owner, done);
      if (owner > 0) continue;  // given in another document
      if (!answers.contains(d->FieldName()) && !d->IsTable() && !d->IsCheckList()) continue;
      fields.push_back(std::make_unique<ScriptedField>(d, answers.value(d->FieldName())));
    }
    return true;
  }
  int FormFieldControlCount() const override { return static_cast<int>(fields.size()); }
  int ShowModal() override { return 1; }
  void SaveFormFieldControlValueToFieldValueList(bool) override {
    for (auto& f : fields) {
      Variant v = f->def->IsTable() || f->def->IsCheckList() ? Variant(false) : f->value;
      save(f.get(), f->def->FieldName(), v);
    }
  }

  std::vector<std::unique_ptr<ScriptedField>> fields;
};

double ms(qint64 ns) { return double(ns) / 1e6; }

// Resident kB of the process's mappings by kind: the C heap, other
// anonymous memory (where the database engine keeps its pools and page
// cache) and files.
QString ResidentByKind() {
  QFile f(QStringLiteral("/proc/self/smaps"));
  if (!f.open(QIODevice::ReadOnly)) return QString();
  long heap = 0, anon = 0, files = 0;
  long* current = nullptr;
  for (const QByteArray& line : f.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() >= 5 && parts[0].contains('-') && !parts[0].endsWith(':')) {
      const QByteArray path = parts.size() >= 6 ? parts[5] : QByteArray();
      current = path == "[heap]" ? &heap : path.isEmpty() ? &anon : &files;
    } else if (current && parts.size() >= 2 && parts[0] == "Rss:") {
      *current += parts[1].toLong();
    }
  }
  return QStringLiteral("heap %1 kB, other anonymous %2 kB, files %3 kB").arg(heap).arg(anon).arg(files);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const int instances = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  bench::CountingBoxes boxes;
  for (int round = 1; round <= rounds; ++round) {
    bench::BenchDatabase base;
    if (!base.ok()) return 1;
    Tdm& dm = base.dm();
    const QString workDir = base.workDir();
    QString error;

    DemoGateway gateway;
    gateway.Verbose = false;
    if (!gateway.Load(QStringLiteral(QORP_SOURCE_DIR "/demo/catalogue.json"), QStringLiteral(QORP_BINARY_DIR "/demo/packages"),
                      workDir + QStringLiteral("stato.json"), error) ||
        !gateway.Listen(0, error)) {
      std::fprintf(stderr, "demo gateway: %s\n", qPrintable(error));
      return 1;
    }
    gateway.Start();

    TVoPlayer player(nullptr, &dm);
    dm.VoPlayer = &player;
    player.FormFactory = [] { return std::unique_ptr<GuidedFormHost>(new ScriptedHost()); };

    QElapsedTimer t;
    // Login, procedure list and index.
    t.start();
    TGatewayClient client;
    client.Configure(QStringLiteral("127.0.0.1:%1").arg(gateway.Port()), QStringLiteral("/vorane_gw/gw.php"),
                     QStringLiteral("Vorane Player 1.20 (bench)"));
    QString message;
    AppSettings.User.Username = QStringLiteral("demo");
    AppSettings.User.Password = QStringLiteral("demo");
    const bool logged = client.VGW_UserAuth(QStringLiteral("demo"), QStringLiteral("demo"), message) &&
                        client.VGW_GetProcList() && client.VGW_GetIndListExt();
    const qint64 loginNs = t.nsecsElapsed();
    if (!logged) {
      std::fprintf(stderr, "login failed: %s\n", qPrintable(message));
      return 1;
    }

    // Purchase: item, download, installation, instance, confirmation.
    t.restart();
    TPurchase purchase(dm, client);
    QString transNo;
    const TPurchaseResult bought = purchase.StartTrans(101, transNo, 0);
    const qint64 buyNs = t.nsecsElapsed();
    if (bought != TPurchaseResult::Done) {
      std::fprintf(stderr, "purchase failed: %s\n", qPrintable(purchase.LastMessage()));
      return 1;
    }

    // The walk of all the documents.
    t.restart();
    if (!player.InstanceInitialize(true)) return 1;
    player.InstancePlay();
    const qint64 walkNs = t.nsecsElapsed();

    // Every document frozen.
    QList<int> iters;
    {
      db::FbQuery q(dm.Database);
      q.setSql(QStringLiteral("SELECT ITER_ID FROM ITER WHERE ISTANZA_ID=%1 ORDER BY ORD").arg(purchase.InstanceID()));
      q.open();
      for (; !q.eof(); q.next()) iters << q.asInteger(QStringLiteral("ITER_ID"));
    }
    t.restart();
    int frozen = 0;
    for (int id : iters)
      if (player.IterLocate(id) > 0 && DocIterRTFFreeze(player, {})) ++frozen;
    const qint64 freezeNs = t.nsecsElapsed();

    const qint64 total = loginNs + buyNs + walkNs + freezeNs;
    std::printf("round %d: login %.1f ms, purchase and install %.1f ms, walk of %d documents %.1f ms, freezing %d documents %.1f ms; "
                "total %.1f ms (%.2f of the 2 s budget); resident %ld kB\n",
                round, ms(loginNs), ms(buyNs), int(iters.size()), ms(walkNs), frozen, ms(freezeNs), ms(total),
                ms(total) / 2000.0, testsupport::StatusKb("VmRSS"));
    std::fflush(stdout);
    // Further instances of the bought version (its nodes belong to the
    // purchase's transaction), each walked and frozen in the same session,
    // for the memory a long working day takes.
    if (instances > 1) {
      int procId = 0, verId = 0;
      QString triggers;
      {
        db::FbQuery q(dm.Database);
        q.setSql(QStringLiteral("SELECT PROC_ID, PROC_VER_ID, W_TRIGGER_FIELDS FROM ISTANZE WHERE ISTANZA_ID=%1")
                     .arg(purchase.InstanceID()));
        q.open();
        if (!q.eof()) {
          procId = q.asInteger(QStringLiteral("PROC_ID"));
          verId = q.asInteger(QStringLiteral("PROC_VER_ID"));
          triggers = q.asString(QStringLiteral("W_TRIGGER_FIELDS"));
        }
      }
      QElapsedTimer all;
      all.start();
      for (int n = 2; n <= instances; ++n) {
        const int id = player.InstanceCreate(procId, verId, transNo, triggers,
                                             QStringLiteral("Istanza %1").arg(n));
        dm.IBttProcInstance.refresh();
        if (id <= 0 || !dm.IBttProcInstance.locate(QStringLiteral("ISTANZA_ID"), db::FbValue::int32(id)) ||
            !player.InstanceInitialize(true)) {
          std::fprintf(stderr, "instance %d could not be created\n", n);
          return 1;
        }
        player.InstancePlay();
        QList<int> ids;
        {
          db::FbQuery q(dm.Database);
          q.setSql(QStringLiteral("SELECT ITER_ID FROM ITER WHERE ISTANZA_ID=%1 ORDER BY ORD").arg(id));
          q.open();
          for (; !q.eof(); q.next()) ids << q.asInteger(QStringLiteral("ITER_ID"));
        }
        int done = 0;
        for (int iter : ids)
          if (player.IterLocate(iter) > 0 && DocIterRTFFreeze(player, {})) ++done;
        if (done != iters.size()) {
          std::fprintf(stderr, "instance %d: %d of %d documents frozen\n", n, done, int(ids.size()));
          return 1;
        }
        if (n % 50 == 0 || n == 10 || n == instances)
          std::printf("instance %d: resident %ld kB (%s), %.1f ms an instance so far\n", n,
                      testsupport::StatusKb("VmRSS"), qPrintable(ResidentByKind()), ms(all.nsecsElapsed()) / (n - 1));
        std::fflush(stdout);
      }
      // What the archive's rows (every instance with its registry) hold
      // of it.
      dm.IBttProcInstance.close();
      ::malloc_trim(0);
      std::printf("archive closed: resident %ld kB (%s)\n", testsupport::StatusKb("VmRSS"), qPrintable(ResidentByKind()));
    }
    dm.VoPlayer = nullptr;
    gateway.Stop();
  }
  if (boxes.count) std::fprintf(stderr, "%d message boxes\n", boxes.count);
  return 0;
}
