#!/usr/bin/env python3
"""Compares two output folders of korvane-cli, one made on Linux and one on
Windows (under Wine), file by file.

Equal means: the same files, and every file the same bytes once
  - absolute paths are written in one form: each folder given with --root is
    replaced by its name (a Windows form such as Z:\\work\\examples\\before,
    also JSON-escaped or with a \\\\?\\ prefix, and its separators after it
    become "/");
  - line ends are LF (CR LF on Windows, as the file conventions say);
  - started_at, finished_at and duration_seconds, and the header lines that
    show them ("Запуск <время>, <секунды> с."), are set to fixed values;
  - a file URI of a Windows path (file:///Z:/...) loses the slash before the
    drive, so that it reads like the Linux one (file:///work/...) once the
    folder is replaced;
  - the path cache's folder (Korvane-cache-..., under each system's temporary
    folder) is one name.
Module files (.bsl) keep their own line ends and are compared as they are.

  compare_outputs.py LINUX_OUT WINDOWS_OUT --root NAME=LINUX_PATH=WINDOWS_PATH ...

Prints the differences and exits with 1 when there are any.
"""
import argparse
import difflib
import re
import sys
from pathlib import Path

TIME_KEYS = ("started_at", "finished_at", "duration_seconds", "startTimeUtc", "endTimeUtc")
SEPARATOR = r"(?:\\\\|\\|/)"
NAME_CHAR = r"[^\s\"'<>|\\/;,)]"


def path_pattern(path, windows):
    parts = [re.escape(p) for p in Path(path).parts if p not in ("/", "")]
    if windows:
        # Z:\work\... as Wine names the Unix folder, optionally \\?\ first.
        head = r"(?:\\\\\\\\\?\\\\|\\\\\?\\)?[A-Za-z]:" + SEPARATOR
        body = SEPARATOR.join(parts)
    else:
        head = "/"
        body = "/".join(parts)
    return re.compile(head + body + r"((?:" + SEPARATOR + NAME_CHAR + r"+)*)")


def replace_paths(text, roots, windows):
    for name, pattern in roots:
        def tail(m, name=name):
            return "<" + name + ">" + re.sub(SEPARATOR, "/", m.group(1))
        text = pattern.sub(tail, text)
    return text


def fix_system_places(text, windows):
    if windows:
        text = re.sub(r"file:///(?=[A-Za-z]:)", "file://", text)
    return re.sub(r'("location"\s*:\s*)"[^"]*Korvane-cache[^"]*"', r'\1"<кэш>"', text)


def fix_times(text):
    for key in TIME_KEYS:
        text = re.sub(r'("' + key + r'"\s*:\s*)("[^"]*"|[-0-9.eE+]+|null)', r'\1"<' + key + '>"', text)
    text = re.sub(r"Запуск \d{4}-\d\d-\d\d \d\d:\d\d:\d\d, [0-9.,]+ (?:с|мин)\.?",
                  "Запуск <время>, <длительность>", text)
    return text


def normalised(path, roots, windows):
    data = path.read_bytes()
    if path.suffix.lower() == ".bsl":
        return data.decode("utf-8", "replace")
    text = data.decode("utf-8", "replace").replace("\r\n", "\n")
    return fix_times(replace_paths(fix_system_places(text, windows), roots, windows))


def files_of(folder):
    return sorted(str(p.relative_to(folder)).replace("\\", "/") for p in folder.rglob("*") if p.is_file())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("linux")
    ap.add_argument("windows")
    ap.add_argument("--root", action="append", default=[], help="NAME=LINUX_PATH=WINDOWS_PATH")
    args = ap.parse_args()
    linux_roots, windows_roots = [], []
    for root in args.root:
        name, lpath, wpath = root.split("=", 2)
        linux_roots.append((name, path_pattern(lpath, False)))
        windows_roots.append((name, path_pattern(wpath, True)))
    left, right = Path(args.linux), Path(args.windows)
    lfiles, rfiles = files_of(left), files_of(right)
    problems = 0
    for only, side in ((sorted(set(lfiles) - set(rfiles)), "Linux"), (sorted(set(rfiles) - set(lfiles)), "Windows")):
        for f in only:
            print(f"только в выводе {side}: {f}")
            problems += 1
    for rel in sorted(set(lfiles) & set(rfiles)):
        a = normalised(left / rel, linux_roots, False)
        b = normalised(right / rel, windows_roots, True)
        if a != b:
            problems += 1
            print(f"различается: {rel}")
            diff = difflib.unified_diff(a.splitlines(), b.splitlines(), "linux/" + rel, "windows/" + rel, lineterm="", n=1)
            for i, line in enumerate(diff):
                if i >= 40:
                    print("  …")
                    break
                print("  " + line)
    print(f"файлов сравнено: {len(set(lfiles) & set(rfiles))}, различий: {problems}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
