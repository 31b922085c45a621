// Evaluations per second of typical document expressions: node conditions
// over a registry-like hook, conditions over typed variables with the
// default lookup, and a built-in call. compare_python.py runs the two node
// conditions side by side with Python evaluating them compiled once.
#include <benchmark/benchmark.h>

#include <QHash>

#include "documents/uDocExpression.h"

namespace {

void runEvaluations(benchmark::State& state, TDocExpression& e, const QString& text) {
  Variant r;
  for (auto _ : state) {
    const bool ok = e.Eval(text, r);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}

// The player's way: the names come from a registry, no built-ins.
void BM_NodeCondition(benchmark::State& state) {
  const QHash<QString, Variant> registry = {
      {QStringLiteral("TIPO"), Variant("S")},
      {QStringLiteral("IMPORTO"), Variant(1500.0)},
      {QStringLiteral("COMUNE"), Variant("Roma")},
  };
  TDocExpression e(nullptr, false);
  e.Interpreter()->OnGetValue = [&registry](TJvInterpreterExpression*, const QString& id, Variant& v,
                                            TJvInterpreterArgs&, bool& done) {
    const auto it = registry.constFind(id.toUpper());
    if (it != registry.constEnd()) {
      v = *it;
      done = true;
    }
  };
  runEvaluations(state, e, QStringLiteral("(TIPO = 'S') and (IMPORTO > 1000)"));
}
BENCHMARK(BM_NodeCondition);

void BM_LongerNodeCondition(benchmark::State& state) {
  const QHash<QString, Variant> registry = {
      {QStringLiteral("TIPO"), Variant("S")},
      {QStringLiteral("IMPORTO"), Variant(1500.0)},
      {QStringLiteral("COMUNE"), Variant("Roma")},
  };
  TDocExpression e(nullptr, false);
  e.Interpreter()->OnGetValue = [&registry](TJvInterpreterExpression*, const QString& id, Variant& v,
                                            TJvInterpreterArgs&, bool& done) {
    const auto it = registry.constFind(id.toUpper());
    if (it != registry.constEnd()) {
      v = *it;
      done = true;
    }
  };
  runEvaluations(state, e,
                 QStringLiteral("((TIPO = 'S') or (TIPO = 'P')) and (IMPORTO * 1.2 > 1000) and not (COMUNE = 'Milano')"));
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

}  // namespace

BENCHMARK_MAIN();
