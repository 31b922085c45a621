#!/usr/bin/env python3
"""Runs the template engine's benchmark and Jinja2 on the same documents.

Usage: compare_jinja2.py PATH/TO/bench_rtfengine

The engine's time covers creating the variables, compiling and running the
template; Jinja2's covers rendering a template compiled beforehand. Needs the
Debian package python3-jinja2. Prints the times and the ratio engine/Jinja2
(below 1 means the engine is faster).
"""
import json
import os
import subprocess
import sys
import tempfile
import timeit

import jinja2


def jinja_ms(folder, name):
    with open(os.path.join(folder, name + ".j2"), encoding="latin-1") as f:
        source = f.read()
    with open(os.path.join(folder, name + ".json"), encoding="utf-8") as f:
        values = json.load(f)
    template = jinja2.Environment().from_string(source)
    template.render(**values)
    best = float("inf")
    runs = 5 if len(source) > 100000 else 50
    for _ in range(5):
        best = min(best, timeit.timeit(lambda: template.render(**values), number=runs) / runs)
    return best * 1000.0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with tempfile.TemporaryDirectory() as folder:
        lines = subprocess.run([sys.argv[1], "--jinja", folder], check=True, capture_output=True,
                               text=True).stdout.splitlines()
        print("%-8s %12s %12s %10s" % ("case", "engine ms", "jinja2 ms", "ratio"))
        for line in lines:
            name, ms, size, out = line.split()
            engine = float(ms)
            if os.path.exists(os.path.join(folder, name + ".j2")):
                j = jinja_ms(folder, name)
                print("%-8s %12.3f %12.3f %10.2f" % (name, engine, j, engine / j))
            else:
                print("%-8s %12.3f %12s %10s   (template %s bytes)" % (name, engine, "-", "-", size))


if __name__ == "__main__":
    main()
