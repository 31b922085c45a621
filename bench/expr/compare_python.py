#!/usr/bin/env python3
"""Runs the node-condition benchmarks and Python on the same conditions.

Usage: compare_python.py PATH/TO/bench_expr

Python evaluates each condition compiled once, its names in a dictionary
like the benchmark's registry. Two Python forms are timed: with "and"/"or",
which skip an operand once the result is known, and with "&"/"|", which
evaluate every operand as the expression language does (its "and" and "or"
never skip, so every name is asked of the hook). Both sides are timed in
turns, best of several rounds, since a loaded machine moves single runs.
Prints ns per evaluation and the ratio ours/Python (below 1: ours is faster).
"""
import json
import subprocess
import sys
import timeit

NAMES = {"TIPO": "S", "IMPORTO": 1500.0, "COMUNE": "Roma"}
CONDITIONS = {
    "BM_NodeCondition": (
        "(TIPO == 'S') and (IMPORTO > 1000)",
        "(TIPO == 'S') & (IMPORTO > 1000)",
    ),
    "BM_LongerNodeCondition": (
        "((TIPO == 'S') or (TIPO == 'P')) and (IMPORTO * 1.2 > 1000) and not (COMUNE == 'Milano')",
        "((TIPO == 'S') | (TIPO == 'P')) & (IMPORTO * 1.2 > 1000) & (not (COMUNE == 'Milano'))",
    ),
}
ROUNDS = 5


def python_ns(text):
    code = compile(text, "<condition>", "eval")
    names = dict(NAMES)
    timer = timeit.Timer("eval(code, names)", globals={"code": code, "names": names})
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=3, number=number)) / number * 1e9


def ours_ns(bench, name):
    out = subprocess.run(
        [bench, "--benchmark_filter=^%s$" % name, "--benchmark_format=json", "--benchmark_min_time=0.3"],
        check=True, capture_output=True, text=True).stdout
    runs = json.loads(out)["benchmarks"]
    return min(r["real_time"] for r in runs)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    bench = sys.argv[1]
    for name, (skipping, every) in CONDITIONS.items():
        best = {"ours": float("inf"), "skipping": float("inf"), "every": float("inf")}
        for _ in range(ROUNDS):
            best["ours"] = min(best["ours"], ours_ns(bench, name))
            best["skipping"] = min(best["skipping"], python_ns(skipping))
            best["every"] = min(best["every"], python_ns(every))
        print("%s: ours %.0f ns, Python %.0f ns with and/or (ratio %.2f), %.0f ns with &/| (ratio %.2f)" % (
            name, best["ours"], best["skipping"], best["ours"] / best["skipping"], best["every"],
            best["ours"] / best["every"]))


if __name__ == "__main__":
    main()
