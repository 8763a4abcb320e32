#!/usr/bin/env python3
"""Compares Korvane's line-level three-way merge with `git merge-file` on the
same method bodies: every &ИзменениеИКонтроль method of a generated extension
(bench/gen_dumps.py) with its typical method BEFORE and AFTER.

    compare_merge.py DUMPS_DIR MERGE_BENCH_BINARY

Prints the time of each tool over all methods, how many merged cleanly, and
the speed ratio. git merge-file runs once per method (as a user would run
it); Korvane's merge runs in-process over all of them.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

HEADER = re.compile(r"^\s*(Процедура|Функция)\s+([A-Za-zА-Яа-яЁё_][A-Za-zА-Яа-яЁё0-9_]*)\s*\(", re.I)
END = re.compile(r"^\s*(КонецПроцедуры|КонецФункции)\s*;?\s*$", re.I)
ANNOTATION = re.compile(r'^\s*&\s*ИзменениеИКонтроль\s*\(\s*"([^"]+)"\s*\)\s*$', re.I)


def read_lines(path):
    with open(path, encoding="utf-8-sig") as f:
        return f.read().replace("\r\n", "\n").replace("\r", "\n").split("\n")


def methods(lines):
    """name (lower-cased) -> (body lines, annotation target or None)"""
    out = {}
    pending = None
    i = 0
    while i < len(lines):
        line = lines[i]
        a = ANNOTATION.match(line)
        if a:
            pending = a.group(1)
            i += 1
            continue
        h = HEADER.match(line)
        if h:
            j = i + 1
            while j < len(lines) and not END.match(lines[j]):
                j += 1
            out[h.group(2).lower()] = (lines[i + 1:j], pending)
            pending = None
            i = j + 1
            continue
        i += 1
    return out


def main():
    dumps, binary = sys.argv[1], sys.argv[2]
    ext_root = os.path.join(dumps, "extension")
    cases = tempfile.mkdtemp(prefix="korvane-merge-")
    n = 0
    for folder, _, files in os.walk(ext_root):
        for name in files:
            if not name.endswith(".bsl"):
                continue
            rel = os.path.relpath(os.path.join(folder, name), ext_root)
            before = os.path.join(dumps, "before", rel)
            after = os.path.join(dumps, "after", rel)
            if not (os.path.exists(before) and os.path.exists(after)):
                continue
            ext_methods = methods(read_lines(os.path.join(folder, name)))
            old = methods(read_lines(before))
            new = methods(read_lines(after))
            for body, target in ext_methods.values():
                if not target:
                    continue
                key = target.lower()
                if key not in old or key not in new or old[key][0] == new[key][0]:
                    continue
                case = os.path.join(cases, f"{n:05d}")
                os.makedirs(case)
                for fname, lines in (("base.txt", old[key][0]), ("theirs.txt", new[key][0]),
                                     ("ours.txt", body)):
                    with open(os.path.join(case, fname), "w", encoding="utf-8") as f:
                        f.write("\n".join(lines) + "\n")
                n += 1
    print(f"methods whose typical body changed: {n}")

    clean_git = 0
    t0 = time.perf_counter()
    for c in sorted(os.listdir(cases)):
        d = os.path.join(cases, c)
        r = subprocess.run(["git", "merge-file", "-p", os.path.join(d, "ours.txt"),
                            os.path.join(d, "base.txt"), os.path.join(d, "theirs.txt")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        clean_git += r.returncode == 0
    git_s = time.perf_counter() - t0

    env = dict(os.environ, KORVANE_MERGE_CASES=cases)
    out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_min_time=1"],
                         env=env, capture_output=True, text=True, check=True).stdout
    bench = json.loads(out)["benchmarks"][0]
    ours_s = bench["real_time"] / 1000.0  # reported in milliseconds
    clean_ours = int(bench["clean"])
    print(f"git merge-file: {git_s * 1000:.1f} ms for {n} methods "
          f"({git_s / max(n, 1) * 1e6:.0f} us each, one process per method), clean {clean_git}")
    print(f"Korvane merge:  {ours_s * 1000:.3f} ms for {n} methods "
          f"({ours_s / max(n, 1) * 1e6:.1f} us each, in-process), clean {clean_ours}")
    print(f"ratio git/Korvane: {git_s / ours_s:.0f}x")


if __name__ == "__main__":
    main()
