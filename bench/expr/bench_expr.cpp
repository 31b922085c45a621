// Evaluations per second of typical document expressions: node conditions
// over a registry-like hook, conditions over typed variables with the
// default lookup, and a built-in call. compare_python.py runs the two node
// conditions side by side with Python evaluating them compiled once.
//
// "bench_expr --evaluations=N [2|5]" skips the timing and only evaluates
// the two-term (2) or five-term (5) node condition N times, for counting
// instructions under callgrind, which stay the same on a loaded machine:
//   valgrind --tool=callgrind bench_expr --evaluations=100000 5
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "documents/uDocConst.h"
#include "documents/uDocExpression.h"
#include "documents/uVarRegistry.h"
#include "platform/db/MemTable.h"
#include "BenchSupport.h"

namespace {

void runEvaluations(benchmark::State& state, TDocExpression& e, const QString& literal) {
  // A node's text comes from its package: characters of its own, not a
  // literal of the program.
  const QString text(literal.constData(), literal.size());
  Variant r;
  for (auto _ : state) {
    const bool ok = e.Eval(text, r);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

const QString kNodeCondition = QStringLiteral("(TIPO = 'S') and (IMPORTO > 1000)");
const QString kLongerNodeCondition =
    QStringLiteral("((TIPO = 'S') or (TIPO = 'P')) and (IMPORTO * 1.2 > 1000) and not (COMUNE = 'Milano')");

// The two registries a player reads node conditions from, over the same
// tables the data module hands them: the iteration's own (local) and the
// instance's (global). TIPO is local, IMPORTO and COMUNE global, so names
// are found in either.
struct NodeRegistries {
  std::unique_ptr<db::MemTable> localTable = bench::RegistryTable();
  std::unique_ptr<db::MemTable> globalTable = bench::RegistryTable();
  TVarRegistry local;
  TVarRegistry global;
  NodeRegistries() {
    local.SetMemTable(localTable.get());
    global.SetMemTable(globalTable.get());
    local.SetVar(1, QStringLiteral("TIPO"), dfText, Variant("S"));
    global.SetVar(0, QStringLiteral("IMPORTO"), dfNumber, Variant(1500.0));
    global.SetVar(0, QStringLiteral("COMUNE"), dfText, Variant("Roma"));
  }
};

// The player's way: the names come from the registries, no built-ins; the
// name upper-cased when the text was read and the memo of the call, looked
// up as the player's TriggerFieldGetValue does.
void useRegistry(TDocExpression& e, const NodeRegistries& registries) {
  e.Interpreter()->OnGetValue = [&registries](TJvInterpreterExpression*, const QString&, Variant& v,
                                              TJvInterpreterArgs& args, bool& done) {
    done = TVarRegistry::GetVarOf(registries.local, registries.global, args.UpperIdentifier, v, args.Memo);
  };
}

void BM_NodeCondition(benchmark::State& state) {
  TDocExpression e(nullptr, false);
  const NodeRegistries registries;
  useRegistry(e, registries);
  runEvaluations(state, e, kNodeCondition);
}
BENCHMARK(BM_NodeCondition);

void BM_LongerNodeCondition(benchmark::State& state) {
  TDocExpression e(nullptr, false);
  const NodeRegistries registries;
  useRegistry(e, registries);
  runEvaluations(state, e, kLongerNodeCondition);
}
BENCHMARK(BM_LongerNodeCondition);

// A calculated column: typed variables and the default lookup.
void BM_CalculatedColumn(benchmark::State& state) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("QTA"), QStringLiteral("NUM"), Variant(3));
  e.AddVar(QStringLiteral("PREZZO"), QStringLiteral("NUM"), Variant(12.5));
  e.AddVar(QStringLiteral("IVA"), QStringLiteral("NUM"), Variant(22));
  runEvaluations(state, e, QStringLiteral("QTA * PREZZO * (100 + IVA) / 100"));
}
BENCHMARK(BM_CalculatedColumn);

void BM_BuiltIn(benchmark::State& state) {
  TDocExpression e(nullptr, false);
  e.AddVar(QStringLiteral("ANNO"), QStringLiteral("NUM"), Variant(2017));
  runEvaluations(state, e, QStringLiteral("'Anno ' + INTTOSTR(ANNO)"));
}
BENCHMARK(BM_BuiltIn);

// Evaluates one node condition ACount times; 1 when it failed.
int countEvaluations(long ACount, const QString& ALiteral) {
  const QString text(ALiteral.constData(), ALiteral.size());
  TDocExpression e(nullptr, false);
  const NodeRegistries registries;
  useRegistry(e, registries);
  Variant r;
  for (long i = 0; i < ACount; ++i) {
    if (!e.Eval(text, r)) return 1;
  }
  std::printf("%ld evaluations, last value %s\n", ACount, qPrintable(r.debugText()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--evaluations=", 14) == 0) {
    const long count = std::atol(argv[1] + 14);
    const bool longer = argc >= 3 && std::strcmp(argv[2], "5") == 0;
    return countEvaluations(count, longer ? kLongerNodeCondition : kNodeCondition);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
