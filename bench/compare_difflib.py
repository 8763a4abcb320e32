#!/usr/bin/env python3
"""Times Python's difflib and korvane's SequenceMatcher (bench/matcher_bench) on
the very same inputs and prints the speed-up for each workload.

    python3 bench/compare_difflib.py BUILD/bench/matcher_bench
    python3 bench/compare_difflib.py BUILD            # finds bench/matcher_bench in it

The inputs are generated here (seeded) into a temporary folder that is handed
to the benchmark through KORVANE_DIFFLIB_BENCH_DATA:
  1. two 3,000-line method bodies with 5% of the lines changed:
     SequenceMatcher(None, a, b).get_opcodes() (lines, autojunk on);
  2. 100,000 pairs of path-like names of 30-80 characters (Cyrillic included):
     SequenceMatcher(None, s1, s2).ratio() for each pair.
Both sides build a fresh matcher each time. The script also checks that the
C++ results agree (number of opcodes, sum of the ratios).
"""
import argparse
import difflib
import json
import os
import random
import subprocess
import sys
import tempfile
import time

SEED = 424242

NAMES = ["Результат", "Запрос", "Выборка", "СтрокаТаблицы", "Параметры", "Ссылка", "Документ",
         "Сумма", "Количество", "Номенклатура", "Контрагент"]
POPULAR = ["", "КонецЕсли;", "Иначе", "КонецЦикла;", "\tКонецЕсли;", "\t\tИначе"]
PARTS = ["CommonModules", "Catalogs", "Documents", "DataProcessors", "Reports", "ОбщегоНазначения",
         "ОбщегоНазначенияСервер", "ОбщегоНазначенияКлиент", "РаботаСФайлами", "Номенклатура",
         "Контрагенты", "РеализацияТоваровУслуг", "Ext", "Forms", "ФормаЭлемента", "ФормаСписка"]
ENDS = ["Module.bsl", "ObjectModule.bsl", "ManagerModule.bsl", "Form.xml", "Template.xml"]
EDIT_CHARS = "абвгдежзиклмнопрстуфхцчшщыэюяABCDEFXYZ_/."


def code_line(rng):
    v, w, n = rng.choice(NAMES), rng.choice(NAMES), rng.randrange(1000)
    kind = rng.randrange(8)
    if kind < 2:
        return rng.choice(POPULAR)
    return [
        "\tЕсли %s.%s = %d Тогда" % (v, w, n),
        "\t%s = %s.Получить(%d);" % (v, w, n),
        "\tДля Каждого %s%d Из %s Цикл" % (v, n, w),
        "\t\t%s.Добавить(\"%s%d\");" % (v, w, n),
        "\t// %s %s %d" % (v, w, n),
        "\t\t%s.%s = %s.%s + %d;" % (v, w, v, w, n),
    ][kind - 2]


def method_bodies(rng, n=3000, changed=0.05):
    a = [code_line(rng) for _ in range(n)]
    b = list(a)
    # Change 5% of the lines: replace, delete or insert after (from the end, so
    # that the indices stay valid).
    for i in sorted(rng.sample(range(n), int(n * changed)), reverse=True):
        op = rng.randrange(3)
        if op == 0:
            b[i] = code_line(rng)
        elif op == 1:
            del b[i]
        else:
            b.insert(i + 1, code_line(rng))
    return a, b


def path_like(rng):
    while True:
        parts = [rng.choice(PARTS) for _ in range(rng.randint(1, 3))]
        s = "/".join(parts) + "/Ext/" + rng.choice(ENDS)
        if 30 <= len(s) <= 80:
            return s


def variant(rng, s):
    out = []
    for ch in s:
        r = rng.random()
        if r < 0.04:
            out.append(rng.choice(EDIT_CHARS))
        elif r < 0.07:
            continue
        elif r < 0.10:
            out.append(ch + rng.choice(EDIT_CHARS))
        else:
            out.append(ch)
    t = "".join(out)
    if rng.random() < 0.3:
        t = t.replace("Сервер", "Клиент").replace("Module", "Form")
    return t[:80] if len(t) > 80 else (t + "/Ext/Module.bsl")[:max(30, len(t))]


def path_pairs(rng, count=100000):
    pool = [path_like(rng) for _ in range(5000)]
    pairs = []
    for _ in range(count):
        s1 = rng.choice(pool)
        s2 = variant(rng, s1) if rng.random() < 0.6 else rng.choice(pool)
        pairs.append((s1, s2))
    return pairs


def best_of(fn, repeat):
    """Runs fn repeat times; returns (best wall seconds, best CPU seconds, result)."""
    best_wall = best_cpu = result = None
    for _ in range(repeat):
        w0, c0 = time.perf_counter(), time.process_time()
        result = fn()
        wall, cpu = time.perf_counter() - w0, time.process_time() - c0
        best_wall = wall if best_wall is None else min(best_wall, wall)
        best_cpu = cpu if best_cpu is None else min(best_cpu, cpu)
    return best_wall, best_cpu, result


def find_binary(arg):
    if os.path.isdir(arg):
        for rel in ("bench/matcher_bench", "matcher_bench"):
            p = os.path.join(arg, rel)
            if os.path.isfile(p) and os.access(p, os.X_OK):
                return p
        sys.exit("no matcher_bench under %s (build it: cmake --build %s --target matcher_bench)" % (arg, arg))
    if not os.path.isfile(arg):
        sys.exit("no such file: %s" % arg)
    return arg


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("binary", help="path of matcher_bench, or a build folder that has bench/matcher_bench")
    ap.add_argument("--repeat", type=int, default=3, help="Python runs per workload (the best is kept)")
    ap.add_argument("--min-time", default="1", help="--benchmark_min_time for the C++ side (seconds)")
    args = ap.parse_args()
    binary = find_binary(args.binary)

    rng = random.Random(SEED)
    a, b = method_bodies(rng)
    pairs = path_pairs(rng)
    for s1, s2 in pairs:
        assert "\t" not in s1 + s2 and "\n" not in s1 + s2

    with tempfile.TemporaryDirectory(prefix="korvane-difflib-bench-") as tmp:
        for name, lines in (("method_a.txt", a), ("method_b.txt", b)):
            with open(os.path.join(tmp, name), "w", encoding="utf-8", newline="\n") as f:
                f.write("".join(line + "\n" for line in lines))
        with open(os.path.join(tmp, "pairs.tsv"), "w", encoding="utf-8", newline="\n") as f:
            f.write("".join("%s\t%s\n" % p for p in pairs))

        print("inputs: method bodies %d / %d lines; %d name pairs (%d-%d chars)" % (
            len(a), len(b), len(pairs), min(len(s) for p in pairs for s in p),
            max(len(s) for p in pairs for s in p)))
        print("Python %s difflib: timing (best of %d) ..." % (sys.version.split()[0], args.repeat), flush=True)

        def py_method():
            return difflib.SequenceMatcher(None, a, b).get_opcodes()

        def py_ratios():
            total = 0.0
            for s1, s2 in pairs:
                total += difflib.SequenceMatcher(None, s1, s2).ratio()
            return total

        py_method_wall, py_method_cpu, opcodes = best_of(py_method, max(args.repeat, 5))
        py_ratio_wall, py_ratio_cpu, ratio_sum = best_of(py_ratios, args.repeat)

        print("C++ %s: running ..." % binary, flush=True)
        env = dict(os.environ, KORVANE_DIFFLIB_BENCH_DATA=tmp)
        out = subprocess.run(
            [binary, "--benchmark_format=json", "--benchmark_min_time=%s" % args.min_time,
             "--benchmark_filter=^(MethodBodyOpcodes|PathRatios)$"],
            env=env, check=True, stdout=subprocess.PIPE).stdout
        report = {bm["name"]: bm for bm in json.loads(out)["benchmarks"]}

    unit_s = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}

    def seconds(name, key):
        return report[name][key] * unit_s[report[name]["time_unit"]]

    ok = True
    if int(report["MethodBodyOpcodes"]["opcodes"]) != len(opcodes):
        print("MISMATCH: C++ gave %d opcodes, Python %d" % (report["MethodBodyOpcodes"]["opcodes"], len(opcodes)))
        ok = False
    if abs(report["PathRatios"]["ratio_sum"] - ratio_sum) > 1e-6 * max(1.0, ratio_sum):
        print("MISMATCH: C++ ratio sum %.9f, Python %.9f" % (report["PathRatios"]["ratio_sum"], ratio_sum))
        ok = False

    rows = [
        ("get_opcodes, 3,000-line bodies, 5% changed", py_method_cpu, py_method_wall,
         seconds("MethodBodyOpcodes", "cpu_time"), seconds("MethodBodyOpcodes", "real_time")),
        ("ratio() x %d path-like names" % len(pairs), py_ratio_cpu, py_ratio_wall,
         seconds("PathRatios", "cpu_time"), seconds("PathRatios", "real_time")),
    ]
    print()
    print("CPU time of one run (wall-clock time in brackets); Python: best of its runs,")
    print("C++: Google Benchmark's mean over its iterations.")
    print("%-44s %22s %22s %16s" % ("workload", "Python", "C++", "speed-up"))
    for label, pc, pw, cc, cw in rows:
        print("%-44s %9.2f ms (%7.2f) %9.3f ms (%7.3f) %6.1fx (%5.1fx)" % (
            label, pc * 1e3, pw * 1e3, cc * 1e3, cw * 1e3, pc / cc, pw / cw))
    print("(results agree: %d opcodes, ratio sum %.6f)" % (len(opcodes), ratio_sum) if ok else "RESULTS DIFFER")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
