// A scripted guided walk on the embedded database: a chain of documents,
// each chosen by a trigger expression over a value the previous document
// saved, each with its fields, every form confirmed at once. Reports the
// player's own time per step; the form's part (loading the definition,
// rendering, showing) is measured apart and left out. Run by hand:
//   bench_player [documents=200] [fields=50] [distinct|shared]
// "distinct" (the default): every document has fields of its own, so the
// instance-wide registry grows to documents x fields values; "shared":
// every document uses the same field names (the form shows them all).
// The player's time should stay under 20 ms per step. The forced writes of
// each step (pages the engine writes, counted in its monitoring tables,
// reading the counter included) are reported for the first and the last
// step beside those of one small update and its commit: they must not grow
// with the documents already walked, and stay within twice those (a step
// writes its iteration's row and registry, an entry in each of the two
// indexes of ITER and the commit; now and then a new page, the
// generator's page). BENCH_STEPS=1 prints every step's writes.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "documents/uDocField.h"
#include "platform/db/FbQuery.h"
#include "player/uPlayer.h"

namespace {

// Processor time of the process in nanoseconds: in the program itself
// (the embedded engine included) and in the system on its behalf (the
// page writes of the commits among them).
struct Cpu {
  qint64 user = 0, system = 0;
  static Cpu now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {qint64(u.ru_utime.tv_sec) * 1000000000LL + qint64(u.ru_utime.tv_usec) * 1000LL,
            qint64(u.ru_stime.tv_sec) * 1000000000LL + qint64(u.ru_stime.tv_usec) * 1000LL};
  }
};

qint64 g_formNs = 0;  // time spent in the form's own work
int g_shown = 0;
db::FbDatabase* g_db = nullptr;
std::vector<long long> g_writesAtShow;  // the database's page writes as each form is shown
QElapsedTimer g_walkClock;
std::vector<qint64> g_playerNsAtShow;  // the walk's time less the form's own work, as each form is shown

// Pages the engine has written to the database file so far; the file is
// opened with synchronous writes, so each one is a forced write.
long long PageWrites(db::FbDatabase& ADb) { return ADb.pageWritesSoFar(); }

struct FormTimer {
  QElapsedTimer t;
  FormTimer() { t.start(); }
  ~FormTimer() { g_formNs += t.nsecsElapsed(); }
};

class BenchField : public GuidedFormField {
 public:
  BenchField(TDocField* d, Variant v) : def(d), value(std::move(v)) {}
  TDocField* DocField() const override { return def; }
  bool GetEnable() const override { return true; }
  void GetValue(QDomElement&) const override {}
  TDocField* def;
  Variant value;
};

// A form that loads and renders like the real one and confirms at once,
// giving every field a new value.
class BenchHost : public bench::DefinitionFormHost {
 public:
  bool LoadFieldDefsFromXMLFile(const QString& name) override {
    FormTimer timer;
    return DefinitionFormHost::LoadFieldDefsFromXMLFile(name);
  }
  bool RenderControls(bool, int, int) override {
    FormTimer timer;
    for (TDocField* d : defs) {
      Variant v;
      int owner = 0;
      bool done = false;
      load(d, d->FieldName(), v, owner, done);
      fields.push_back(std::make_unique<BenchField>(d, v));
    }
    return true;
  }
  int FormFieldControlCount() const override { return static_cast<int>(fields.size()); }
  int ShowModal() override {
    ++g_shown;
    g_playerNsAtShow.push_back(g_walkClock.nsecsElapsed() - g_formNs);
    g_writesAtShow.push_back(PageWrites(*g_db));
    for (auto& f : fields) f->value = Variant(QStringLiteral("valore %1 %2").arg(g_shown).arg(f->def->FieldName()));
    return 1;
  }
  void SaveFormFieldControlValueToFieldValueList(bool) override {
    for (auto& f : fields) save(f.get(), f->def->FieldName(), f->value);
  }

  std::vector<std::unique_ptr<BenchField>> fields;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int documents = argc > 1 ? std::atoi(argv[1]) : 200;
  const int fieldsPerDoc = argc > 2 ? std::atoi(argv[2]) : 50;
  const bool shared = argc > 3 && QByteArray(argv[3]) == "shared";
  bench::CountingBoxes boxes;
  bench::BenchDatabase base;
  if (!base.ok()) return 1;
  Tdm& dm = base.dm();

  // The chain of nodes: document i applies when a value of document i-1
  // says so.
  {
    db::FbQuery q(dm.Database);
    q.setSql(QStringLiteral("INSERT INTO NODI (NODO_ID, PARENT_ID, PROC_ID, PROC_VER_ID, W_TRANSACTION_NUM, "
                            "W_TITOLO, W_TRIGGER, W_XDOC) VALUES (:ID, :PARENT, 1, 1, 'B', :TITLE, :TRIG, :XDOC)"));
    for (int i = 1; i <= documents; ++i) {
      QString x = QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Doc><DocTitolo>Documento %1"
                                 "</DocTitolo><Fields>")
                      .arg(i);
      for (int k = 1; k <= fieldsPerDoc; ++k)
        x += QStringLiteral("<Field Type=\"TXT\"><Name>%1F%2</Name><Label>Campo %2</Label></Field>")
                 .arg(shared ? QString() : QStringLiteral("D%1_").arg(i))
                 .arg(k);
      x += QStringLiteral("</Fields></Doc>");
      q.setInt(QStringLiteral("ID"), i);
      q.setInt(QStringLiteral("PARENT"), i - 1);
      q.setText(QStringLiteral("TITLE"), QStringLiteral("Documento %1").arg(i));
      q.setText(QStringLiteral("TRIG"), i == 1 ? QString()
                                        : shared ? QStringLiteral("F1 <> ''")
                                                 : QStringLiteral("D%1_F1 <> ''").arg(i - 1));
      q.setBytes(QStringLiteral("XDOC"), x.toLatin1());
      q.execute();
    }
    dm.Transaction.CommitRetaining();
  }

  g_db = &dm.Database;
  TVoPlayer player(nullptr, &dm);
  player.FormFactory = [] { return std::unique_ptr<GuidedFormHost>(new BenchHost()); };
  player.SetShowAllIterFields(true);
  QElapsedTimer t;
  t.start();
  if (player.InstanceCreate(1, 1, QStringLiteral("B"), QString(), QStringLiteral("Banco di prova")) <= 0) return 1;
  const qint64 createNs = t.nsecsElapsed();

  // The floor under any step: one small update and its commit, which the
  // engine writes through to the disk.
  t.restart();
  const long long refWrites0 = PageWrites(dm.Database);
  {
    db::FbQuery q(dm.Database);
    q.setSql(QStringLiteral("UPDATE ISTANZE SET STATO='B'"));
    for (int i = 0; i < documents; ++i) {
      q.execute();
      dm.Transaction.CommitRetaining();
    }
  }
  const qint64 commitNs = t.nsecsElapsed();
  const long long refWrites = PageWrites(dm.Database) - refWrites0;
  // What reading the counter costs itself (its own transaction).
  const long long probe0 = PageWrites(dm.Database);
  const long long probeWrites = PageWrites(dm.Database) - probe0;
  t.restart();
  for (int i = 0; i < documents; ++i) dm.Transaction.CommitRetaining();
  const qint64 emptyCommitNs = t.nsecsElapsed();

  t.restart();
  const Cpu cpu0 = Cpu::now();
  g_walkClock.start();
  player.InstancePlay();
  const qint64 walkNs = t.nsecsElapsed();
  g_playerNsAtShow.push_back(g_walkClock.nsecsElapsed() - g_formNs);
  g_writesAtShow.push_back(PageWrites(dm.Database));
  const Cpu cpu1 = Cpu::now();
  const qint64 walkUserNs = cpu1.user - cpu0.user;
  const qint64 walkSystemNs = cpu1.system - cpu0.system;
  if (g_shown != documents || boxes.count != 0) {
    std::fprintf(stderr, "the walk showed %d documents of %d\n", g_shown, documents);
    return 1;
  }
  const double playerMs = (walkNs - g_formNs) / 1e6;
  std::printf("instance creation (%d nodes, %d catalogue fields): %.1f ms\n", documents, documents * fieldsPerDoc,
              createNs / 1e6);
  std::printf("walk of %d documents x %d fields (%s names): %.1f ms in all, form %.1f ms, player %.1f ms\n",
              documents, fieldsPerDoc, shared ? "shared" : "distinct", walkNs / 1e6, g_formNs / 1e6, playerMs);
  std::printf("player per step: %.2f ms (%.2f of the 20 ms limit)\n", playerMs / documents,
              playerMs / documents / 20.0);
  std::printf("processor time per step (player and form): %.2f ms in the program, %.2f ms in the system\n",
              walkUserNs / 1e6 / documents, walkSystemNs / 1e6 / documents);
  std::printf("reference: one small update and its commit: %.2f ms; player per step / commit: %.1f\n",
              commitNs / 1e6 / documents, playerMs / (commitNs / 1e6));
  // Step i's writes run from its form to the next one; after the last form
  // come that document's step and the end of the walk (the instance
  // completed, its registry written whole once).
  const auto stepWrites = [](size_t i) { return g_writesAtShow[i + 1] - g_writesAtShow[i]; };
  const size_t forms = g_writesAtShow.size() - 1;
  if (forms >= 2) {
    long long most = 0;
    for (size_t i = 0; i + 1 < forms; ++i) most = std::max(most, stepWrites(i));
    if (qEnvironmentVariableIsSet("BENCH_STEPS"))
      for (size_t i = 0; i < forms; ++i) std::printf("%lld ", stepWrites(i));
    // A step's time runs from its form to the next one (reading the write
    // counter included), the form's own work left out.
    const auto stepMs = [](size_t i) { return (g_playerNsAtShow[i + 1] - g_playerNsAtShow[i]) / 1e6; };
    std::printf("player time per step: first %.2f ms, last %.2f ms\n", stepMs(0), stepMs(forms - 2));
    std::printf("forced writes (pages) per step: first %lld, last %lld, most %lld, mean %.1f; last document with "
                "the end of the walk: %lld\n",
                stepWrites(0), stepWrites(forms - 2), most,
                double(g_writesAtShow[forms - 1] - g_writesAtShow[0]) / double(forms - 1), stepWrites(forms - 1));
  }
  std::printf("reference: forced writes of one small update and its commit: %.1f (reading the counter: %lld)\n",
              double(refWrites) / documents, probeWrites);
  std::printf("reference: a commit with nothing to write: %.2f ms\n", emptyCommitNs / 1e6 / documents);
  return 0;
}
