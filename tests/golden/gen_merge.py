#!/usr/bin/env python3
"""Writes tests/golden/merge_vectors.json: reference results of the line-level
three-way merge for tests/merge_test.cpp.

The edits come straight from Python's difflib (SequenceMatcher(None, base,
variant, autojunk=False).get_opcodes()), so the vectors pin down which matching
blocks are chosen when lines repeat. The merge primitives below are a small
independent model of the C++ code in engine/repair/merge.cpp, used as a
differential oracle over curated and random bodies.

Deterministic (fixed seed). Usage: python3 tests/golden/gen_merge.py [output.json]

Case fields:
  name, base, updated, extension          - bodies (lists of lines);
  extension_edits, typical_edits          - [tag, start, end, replacement];
  clean, merged (null when not clean), conflicts ([ext_index, typical_index]);
  typical_priority, extension_priority    - {lines, skipped ([tag, start, end, replacement])};
  same_point, combined (same-point insertions only), combined_all
                                          - combined also with the other edits;
  boundaries                              - [pos, left, right] over the typical edits;
  similarity                              - ratio of base and extension.
"""
import difflib
import json
import os
import random
import sys

SEED = 20240612


def key(line):
    """Lines are compared without the spaces and tabs around them."""
    return line.strip(" \t")


def line_edits(base, variant):
    sm = difflib.SequenceMatcher(None, [key(x) for x in base], [key(x) for x in variant],
                                 autojunk=False)
    return [(tag, i1, i2, list(variant[j1:j2]))
            for tag, i1, i2, j1, j2 in sm.get_opcodes() if tag != "equal"]


def same_edit(a, b):
    return a[1] == b[1] and a[2] == b[2] and [key(x) for x in a[3]] == [key(x) for x in b[3]]


def edits_conflict(a, b):
    if same_edit(a, b):
        return False
    a_ins, b_ins = a[1] == a[2], b[1] == b[2]
    if a_ins and b_ins:
        return a[1] == b[1]
    if a_ins:
        return b[1] <= a[1] <= b[2]
    if b_ins:
        return a[1] <= b[1] <= a[2]
    return max(a[1], b[1]) < min(a[2], b[2])


def edit_has_conflict(edit, others):
    return any(not same_edit(edit, o) and edits_conflict(edit, o) for o in others)


def delta_before(pos, edits):
    d = 0
    for _, s, e, r in edits:
        if s == e:
            if s < pos:
                d += len(r)
        elif e <= pos:
            d += len(r) - (e - s)
    return d


def map_boundary(pos, edits, side="left"):
    shift = 0
    for _, s, e, r in sorted(edits, key=lambda x: (x[1], x[2])):
        mapped = s + shift
        if pos < s:
            break
        if s == e:
            if pos == s:
                return mapped if side == "left" else mapped + len(r)
            shift += len(r)
            continue
        if pos == s:
            return mapped
        if pos < e:
            return mapped if side == "left" else mapped + len(r)
        shift += len(r) - (e - s)
        if pos == e:
            return pos + shift
    return pos + shift


def three_way(base, updated, extension):
    ext = line_edits(base, extension)
    typ = line_edits(base, updated)
    present = set()
    conflicts = []
    for i, x in enumerate(ext):
        for j, t in enumerate(typ):
            if same_edit(x, t):
                present.add(i)
            elif edits_conflict(x, t):
                conflicts.append([i, j])
    if conflicts:
        return ext, typ, False, None, conflicts
    ops = []
    for i, x in enumerate(ext):
        if i in present:
            continue
        ops.append((x[1] + delta_before(x[1], typ), x[2] + delta_before(x[2], typ), x[3]))
    merged = list(updated)
    for s, e, r in sorted(ops, key=lambda o: (o[0], o[1]), reverse=True):
        merged[s:e] = r
    return ext, typ, True, merged, []


def apply_ext(updated, ext, typ, skip_conflicts):
    skipped = []
    ops = []
    for x in ext:
        if any(same_edit(x, t) for t in typ):
            continue
        conflict = edit_has_conflict(x, typ)
        if conflict and skip_conflicts:
            skipped.append(x)
            continue
        if x[1] == x[2] and not conflict:
            p = map_boundary(x[1], typ, "right")
            ops.append((p, p, x))
        else:
            ops.append((map_boundary(x[1], typ, "left"), map_boundary(x[2], typ, "right"), x))
    ops.sort(key=lambda o: (o[0], o[1]))
    kept = []
    reached = 0
    for op in ops:
        if op[0] < reached:
            skipped.append(op[2])
            continue
        kept.append(op)
        reached = max(reached, op[1])
    lines = list(updated)
    for s, e, x in reversed(kept):
        lines[s:e] = x[3]
    return lines, skipped


def same_point(ext, typ):
    pairs = [(x, t) for x in ext for t in typ if not same_edit(x, t) and edits_conflict(x, t)]
    return bool(pairs) and all(x[1] == x[2] and t[1] == t[2] and x[1] == t[1] for x, t in pairs)


def combine(updated, ext, typ, with_others):
    ops = []
    for x in ext:
        if any(same_edit(x, t) for t in typ):
            continue
        if edit_has_conflict(x, typ):
            if x[1] == x[2]:
                p = map_boundary(x[1], typ, "right")
                ops.append((p, p, x))
        elif with_others:
            if x[1] == x[2]:
                p = map_boundary(x[1], typ, "right")
                ops.append((p, p, x))
            else:
                ops.append((map_boundary(x[1], typ, "left"), map_boundary(x[2], typ, "right"), x))
    lines = list(updated)
    for s, e, x in sorted(ops, key=lambda o: (o[0], o[1]), reverse=True):
        lines[s:e] = x[3]
    return lines


def edit_json(x):
    return [x[0], x[1], x[2], x[3]]


def case(name, base, updated, extension):
    ext, typ, clean, merged, conflicts = three_way(base, updated, extension)
    tp_lines, tp_skipped = apply_ext(updated, ext, typ, True)
    ep_lines, ep_skipped = apply_ext(updated, ext, typ, False)
    sp = same_point(ext, typ)
    return {
        "name": name,
        "base": base,
        "updated": updated,
        "extension": extension,
        "extension_edits": [edit_json(x) for x in ext],
        "typical_edits": [edit_json(x) for x in typ],
        "clean": clean,
        "merged": merged,
        "conflicts": conflicts,
        "typical_priority": {"lines": tp_lines, "skipped": [edit_json(x) for x in tp_skipped]},
        "extension_priority": {"lines": ep_lines, "skipped": [edit_json(x) for x in ep_skipped]},
        "same_point": sp,
        "combined": combine(updated, ext, typ, False),
        "combined_all": combine(updated, ext, typ, True),
        "boundaries": [[p, map_boundary(p, typ, "left"), map_boundary(p, typ, "right")]
                       for p in range(len(base) + 1)],
        "similarity": difflib.SequenceMatcher(None, base, extension, autojunk=False).ratio(),
    }


# Bodies where lines repeat, so that the matcher's choice of blocks decides
# the positions of the edits.
IF_BLOCK = ["\tЕсли А Тогда", "\t\tБ();", "\tКонецЕсли;"]
CURATED = [
    ("repeated_end_if_insert_second_block",
     IF_BLOCK + IF_BLOCK,
     IF_BLOCK + ["\tЕсли В Тогда", "\t\tГ();", "\tКонецЕсли;"] + IF_BLOCK,
     IF_BLOCK + IF_BLOCK + ["\tД();"]),
    ("duplicate_line_deleted_on_both_sides_differently",
     ["А();", "А();", "Б();", "А();"],
     ["А();", "Б();", "А();"],
     ["А();", "А();", "Б();"]),
    ("blank_lines_shift_anchor",
     ["", "А();", "", "Б();", ""],
     ["", "А();", "", "", "Б();", ""],
     ["", "А();", "Новая();", "", "Б();", ""]),
    ("same_insertion_in_repeated_context",
     ["КонецЕсли;", "КонецЕсли;", "КонецЕсли;"],
     ["КонецЕсли;", "Х();", "КонецЕсли;", "КонецЕсли;"],
     ["КонецЕсли;", "КонецЕсли;", "Х();", "КонецЕсли;"]),
    ("longest_block_prefers_earliest",
     ["а", "б", "а", "б", "в"],
     ["а", "б", "в"],
     ["а", "б", "а", "б", "г", "в"]),
    ("indentation_does_not_count",
     ["\tА = 1;", "\tБ = 2;"],
     ["    А = 1;", "\tБ = 2;"],
     ["\tА = 1;", "\tБ = 3;"]),
    ("whitespace_only_extension_lines_keep_the_updated_version",
     ["\tА = 1;", "\t", "\tБ = 2;", "\tВ = 3;"],
     ["\tА = 1;", "\t", "\tБ = 2;", "\tТ = 0;", "\tВ = 3;"],
     ["  А = 1;", "", "\tБ = 2; ", "\tВ = 30;"]),
    ("same_change_with_other_indentation_is_present",
     ["а", "б", "в"],
     ["а", "\tБ", "в"],
     ["а", "  Б", "в"]),
    ("two_extension_edits_inside_one_typical_range",
     ["а", "б", "в", "г", "д"],
     ["а", "Х", "д"],
     ["а", "Б", "в", "Г", "д"]),
    ("same_point_insertions_with_edit_further_down",
     ["а", "б", "в", "г"],
     ["а", "Т1", "Т2", "б", "в", "г"],
     ["а", "Р1", "б", "в", "Г"]),
]

ALPHABET = ["А = 1;", "КонецЕсли;", "", "Б();", "\tВ = А;", "Возврат;"]


def mutate(rng, lines, count):
    out = list(lines)
    for _ in range(count):
        kind = rng.choice(["replace", "delete", "insert"])
        if kind != "insert" and not out:
            kind = "insert"
        if kind == "insert":
            pos = rng.randint(0, len(out))
            out[pos:pos] = [rng.choice(ALPHABET + ["Новое%d();" % rng.randint(0, 9)])
                            for _ in range(rng.randint(1, 2))]
        else:
            s = rng.randrange(len(out))
            e = min(len(out), s + rng.randint(1, 2))
            out[s:e] = ([] if kind == "delete" else
                        [rng.choice(ALPHABET + ["Замена%d;" % rng.randint(0, 9)])])
    return out


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "merge_vectors.json")
    rng = random.Random(SEED)
    cases = [case(*c) for c in CURATED]
    for n in range(80):
        base = [rng.choice(ALPHABET) for _ in range(rng.randint(0, 9))]
        updated = mutate(rng, base, rng.randint(0, 3))
        extension = mutate(rng, base, rng.randint(0, 3))
        cases.append(case("random_%03d" % n, base, updated, extension))
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump({"cases": cases}, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
