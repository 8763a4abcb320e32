#!/usr/bin/env python3
"""Writes tests/golden/difflib_vectors.json: golden results of Python's difflib
for tests/difflib_test.cpp (korvane::SequenceMatcher must give exactly these).

Deterministic (fixed seed): running it again on the same Python gives the same
file. Usage: python3 tests/golden/gen_difflib.py [output.json] [--seed N]
(--seed is for ad-hoc fuzzing with other data; the committed file uses the default).

Every case is compared by a fresh SequenceMatcher(None, a, b, autojunk=...) per
quantity (Python's get_grouped_opcodes() trims the cached opcode list in place,
so reusing one matcher would change later answers).

Case fields:
  name, kind ("lines" | "chars"), autojunk,
  a, b            - list of strings (lines) or a string (chars);
  a_hex, b_hex    - instead of a/b for chars cases whose bytes are not valid
                    UTF-8: the bytes in hex; Python decodes them with
                    "surrogateescape" (korvane maps a bad byte to 0xDC00 + byte);
  blocks          - get_matching_blocks() as [a, b, size];
  opcodes         - get_opcodes() as [tag, i1, i2, j1, j2];
  grouped         - {"0"|"1"|"3": list(get_grouped_opcodes(n))};
  ratio, quick_ratio, real_quick_ratio;
  longest         - [alo, ahi, blo, bhi, i, j, k] for find_longest_match;
  lines cases also: fromfile, tofile, unified3, unified0 =
      list(unified_diff(a, b, fromfile, tofile, n=3|0, lineterm="")).
"""
import difflib
import json
import os
import random
import sys

SEED = 20240611
if "--seed" in sys.argv:
    k = sys.argv.index("--seed")
    SEED = int(sys.argv[k + 1])
    del sys.argv[k:k + 2]
rng = random.Random(SEED)

BSL_POPULAR = ["", "КонецЕсли;", "Иначе", "КонецЦикла;", "\tКонецЕсли;", "\t\tИначе", "КонецПроцедуры",
               "Возврат;", "// ------------------------------------------------------------"]


def sm(a, b, autojunk):
    return difflib.SequenceMatcher(None, a, b, autojunk=autojunk)


def blocks(a, b, aj):
    return [list(m) for m in sm(a, b, aj).get_matching_blocks()]


def opcodes(a, b, aj):
    return [list(o) for o in sm(a, b, aj).get_opcodes()]


def grouped(a, b, aj, n):
    return [[list(o) for o in g] for g in sm(a, b, aj).get_grouped_opcodes(n)]


def longest_queries(a, b, aj, count):
    out = []
    la, lb = len(a), len(b)
    m = sm(a, b, aj)
    queries = [(0, la, 0, lb)]
    for _ in range(count):
        alo = rng.randint(0, la)
        ahi = rng.randint(alo, la)
        blo = rng.randint(0, lb)
        bhi = rng.randint(blo, lb)
        queries.append((alo, ahi, blo, bhi))
    for alo, ahi, blo, bhi in queries:
        i, j, k = m.find_longest_match(alo, ahi, blo, bhi)
        out.append([alo, ahi, blo, bhi, i, j, k])
    return out


def make_case(name, kind, a, b, autojunk, raw=None, fromfile="", tofile="", queries=4):
    case = {"name": name, "kind": kind, "autojunk": autojunk}
    if raw is not None:
        case["a_hex"], case["b_hex"] = raw[0].hex(), raw[1].hex()
    else:
        case["a"], case["b"] = a, b
    case["blocks"] = blocks(a, b, autojunk)
    case["opcodes"] = opcodes(a, b, autojunk)
    case["grouped"] = {str(n): grouped(a, b, autojunk, n) for n in (0, 1, 3)}
    case["ratio"] = sm(a, b, autojunk).ratio()
    case["quick_ratio"] = sm(a, b, autojunk).quick_ratio()
    case["real_quick_ratio"] = sm(a, b, autojunk).real_quick_ratio()
    case["longest"] = longest_queries(a, b, autojunk, queries)
    if kind == "lines":
        case["fromfile"], case["tofile"] = fromfile, tofile
        case["unified3"] = list(difflib.unified_diff(a, b, fromfile, tofile, n=3, lineterm=""))
        case["unified0"] = list(difflib.unified_diff(a, b, fromfile, tofile, n=0, lineterm=""))
    return case


def mutate(seq, rate, pool):
    """Copy of seq with about rate of its elements replaced, deleted or inserted."""
    out = []
    for x in seq:
        r = rng.random()
        if r < rate / 3:
            out.append(rng.choice(pool))
        elif r < 2 * rate / 3:
            continue
        elif r < rate:
            out.append(x)
            out.append(rng.choice(pool))
        else:
            out.append(x)
    return out


def bsl_text(n, popular_share):
    names = ["Результат", "Запрос", "Выборка", "Строка", "Стр", "Таблица", "Параметры", "Ссылка"]
    lines = []
    for _ in range(n):
        if rng.random() < popular_share:
            lines.append(rng.choice(BSL_POPULAR))
        else:
            v = rng.choice(names)
            kind = rng.randrange(5)
            if kind == 0:
                lines.append("\tЕсли %s.%s = %d Тогда" % (v, rng.choice(names), rng.randrange(40)))
            elif kind == 1:
                lines.append("\t%s = %s.Получить(%d);" % (v, rng.choice(names), rng.randrange(60)))
            elif kind == 2:
                lines.append("\tДля Каждого %s Из %s Цикл" % (v, rng.choice(names)))
            elif kind == 3:
                lines.append("\t\t%s.Добавить(\"%s\");" % (v, rng.choice(names)))
            else:
                lines.append("Процедура Обработать%s%d()" % (v, rng.randrange(30)))
    return lines


PATH_PARTS = ["CommonModules", "Catalogs", "Documents", "DataProcessors", "Reports",
              "ОбщегоНазначения", "ОбщегоНазначенияСервер", "ОбщегоНазначенияКлиент",
              "РаботаСФайлами", "Номенклатура", "Контрагенты", "РеализацияТоваровУслуг",
              "Ext", "Forms", "Form", "ФормаЭлемента", "ФормаСписка", "Templates"]
PATH_ENDS = ["Module.bsl", "ObjectModule.bsl", "ManagerModule.bsl", "Form.xml", "Template.xml"]


def path_like():
    parts = [rng.choice(PATH_PARTS) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.7:
        parts.append("Ext")
    parts.append(rng.choice(PATH_ENDS))
    return "/".join(parts)


def mutate_str(s, rate, alphabet):
    return "".join(mutate(list(s), rate, alphabet))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "difflib_vectors.json")
    cases = []

    # Edge cases.
    for aj in (True, False):
        cases.append(make_case("lines_both_empty", "lines", [], [], aj))
        cases.append(make_case("lines_a_empty", "lines", [], ["x", "y", "z"], aj, fromfile="old", tofile="new"))
        cases.append(make_case("lines_b_empty", "lines", ["x", "y", "z"], [], aj))
        cases.append(make_case("lines_single_same", "lines", ["x"], ["x"], aj))
        cases.append(make_case("lines_single_diff", "lines", ["x"], ["y"], aj))
        cases.append(make_case("lines_a_single", "lines", ["x"], ["y", "x", "y"], aj))
        same = [str(i % 7) for i in range(25)]
        cases.append(make_case("lines_identical", "lines", same, list(same), aj))
        cases.append(make_case("chars_both_empty", "chars", "", "", aj))
        cases.append(make_case("chars_a_empty", "chars", "", "abc", aj))
        cases.append(make_case("chars_b_empty", "chars", "Модуль", "", aj))
        cases.append(make_case("chars_single", "chars", "я", "я", aj))
        cases.append(make_case("chars_identical", "chars", "CommonModules/Модуль.bsl",
                               "CommonModules/Модуль.bsl", aj))
    # The docstring examples of difflib.
    cases.append(make_case("doc_qabxcd", "chars", "qabxcd", "abycdf", True))
    cases.append(make_case("doc_abxcd", "chars", "abxcd", "abcd", True))
    cases.append(make_case("doc_space_abcd", "chars", " abcd", "abcd abcd", True))
    seq = [str(i) for i in range(1, 40)]
    seq2 = list(seq)
    seq2[8:8] = ["i"]
    seq2[20] += "x"
    seq2[23:28] = []
    seq2[30] += "y"
    cases.append(make_case("doc_grouped", "lines", seq, seq2, True, fromfile="a.txt", tofile="b.txt"))

    # Random line lists with many repeats over a small alphabet.
    for t in range(70):
        alpha = [chr(ord("A") + k) for k in range(rng.randint(1, 6))]
        if t % 3 == 0:
            alpha = ["Иначе", "КонецЕсли;", "", "Возврат;", "\tА = 1;"][: rng.randint(1, 5)]
        la, lb = rng.randint(0, 40), rng.randint(0, 40)
        a = [rng.choice(alpha) for _ in range(la)]
        b = mutate(a, 0.3, alpha)[:lb] if rng.random() < 0.6 else [rng.choice(alpha) for _ in range(lb)]
        aj = t % 2 == 0
        cases.append(make_case("lines_random_%d" % t, "lines", a, b, aj,
                               fromfile="a/%d.bsl" % t if t % 4 else "", tofile="b/%d.bsl" % t if t % 4 else ""))

    # Texts of 200+ lines with popular lines, sizes around the autojunk threshold.
    for t, (lb, share) in enumerate([(199, 0.3), (200, 0.3), (201, 0.3), (199, 0.5), (200, 0.5),
                                     (230, 0.4), (300, 0.35), (420, 0.3), (260, 0.6), (350, 0.2)]):
        b = bsl_text(lb, share)
        a = mutate(b, 0.12, BSL_POPULAR + bsl_text(20, 0.0))
        if t % 3 == 1:
            a, b = b[: lb - 20], a  # the long side is a: b's length decides, not a's
        for aj in (True, False):
            cases.append(make_case("bsl_%d_%d_%s" % (t, lb, "aj" if aj else "noaj"), "lines", a, b, aj,
                                   fromfile="before/Module.bsl", tofile="after/Module.bsl", queries=6))
    # Exactly at the threshold: b has 199 / 200 lines and a line repeated 4 times
    # (> 200 // 100 + 1 = 3): popular only for 200; plus matches that run over it.
    for lb in (199, 200):
        b = ["u%d" % i for i in range(lb)]
        for p in (5, 50, 51, 150):
            b[p] = "x"
        a = ["x", "q", "u49", "x", "x", "u52", "u150", "u151"]
        for aj in (True, False):
            cases.append(make_case("threshold_%d_%s" % (lb, "aj" if aj else "noaj"), "lines", a, b, aj))

    # Character sequences: path-like names (ASCII and Cyrillic).
    for t in range(80):
        s1 = path_like()
        r = rng.random()
        if r < 0.4:
            s2 = path_like()
        elif r < 0.8:
            s2 = mutate_str(s1, 0.15, "абвгдеёжзийклмнопрстуфхцчшщыьэюяABCXYZ/._")
        else:
            s2 = s1.replace("Сервер", "Клиент").replace("Module", "Form")
        cases.append(make_case("path_%d" % t, "chars", s1, s2, t % 5 != 4, queries=3))
    # Short strings over tiny alphabets: many equal-length candidate matches,
    # so the tie-breaking of find_longest_match decides the result.
    for t in range(60):
        alpha = rng.choice(["ab", "abc", "аб", "абв", "aб", "/.", "ёе"])
        s1 = "".join(rng.choice(alpha) for _ in range(rng.randint(0, 14)))
        s2 = "".join(rng.choice(alpha) for _ in range(rng.randint(0, 14)))
        cases.append(make_case("tie_%d" % t, "chars", s1, s2, True, queries=4))
    # Long character sequences (>= 200 code points) with popular characters.
    for t in range(6):
        s1 = " ".join(path_like() for _ in range(rng.randint(4, 9)))
        s2 = mutate_str(s1, 0.1, "абвгд /.")
        for aj in (True, False):
            cases.append(make_case("long_chars_%d_%s" % (t, "aj" if aj else "noaj"), "chars", s1, s2, aj,
                                   queries=4))
    # Bytes that are not valid UTF-8 (Python: surrogateescape).
    for t, (ra, rb) in enumerate([
        (b"ab\xffcd", b"ab\xfecd\xff"),
        (b"\xd0\x9c\xd0", b"\xd0\x9c\xd0\xbe"),
        (b"\xe2\x82x\xe2\x82\xac", b"\xe2\x82\xac\xe2\x82"),
        (b"\xed\xa0\x80\xc0\xaf", b"\xed\xa0\x80\xef\xbf\xbd"),
        (b"\xf0\x9f\x98\x80\xf0\x9f\x98", b"\xf4\x90\x80\x80\xf0\x9f\x98\x80"),
    ]):
        a = ra.decode("utf-8", "surrogateescape")
        b = rb.decode("utf-8", "surrogateescape")
        cases.append(make_case("bad_utf8_%d" % t, "chars", a, b, True, raw=(ra, rb), queries=3))

    doc = {
        "generator": "tests/golden/gen_difflib.py",
        "seed": SEED,
        "python": sys.version.split()[0],
        "cases": cases,
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False, separators=(",", ":"))
        f.write("\n")
    print("%s: %d cases, %d bytes" % (out_path, len(cases), os.path.getsize(out_path)))


if __name__ == "__main__":
    main()
