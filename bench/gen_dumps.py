#!/usr/bin/env python3
"""Generates synthetic typical-configuration dumps at the scale of the largest
typical configurations, in the Designer's file layout: BEFORE, AFTER (with a
share of changed, renamed and removed methods and objects) and an extension
that intercepts a given number of typical methods and calls exported methods
of typical common modules and manager modules.

    gen_dumps.py --out DIR [--modules 30000] [--xml 100000] [--ext-modules 300]
                 [--interceptions 1000] [--calls 600] [--seed 1]

Unchanged files of AFTER are hard links to the BEFORE files when the file
system allows it, so the two dumps cost the disk space of one. The script
also writes DIR/needed-files.txt: every file an audit of the extension reads
(the extension itself and the typical files at the extension's paths), which
the benchmark uses to measure the physical floor.
"""
import argparse
import json
import math
import os
import random
import shutil
import uuid

KINDS = [
    # folder, XML element, share of objects, modules it may have
    ("Catalogs", "Catalog", 0.22, ["ObjectModule", "ManagerModule"]),
    ("Documents", "Document", 0.16, ["ObjectModule", "ManagerModule"]),
    ("InformationRegisters", "InformationRegister", 0.14, ["RecordSetModule", "ManagerModule"]),
    ("AccumulationRegisters", "AccumulationRegister", 0.06, ["RecordSetModule", "ManagerModule"]),
    ("DataProcessors", "DataProcessor", 0.12, ["ObjectModule", "ManagerModule"]),
    ("Reports", "Report", 0.10, ["ObjectModule", "ManagerModule"]),
    ("Enums", "Enum", 0.06, ["ManagerModule"]),
    ("ChartsOfCharacteristicTypes", "ChartOfCharacteristicTypes", 0.02, ["ObjectModule", "ManagerModule"]),
    ("BusinessProcesses", "BusinessProcess", 0.01, ["ObjectModule", "ManagerModule"]),
    ("ExchangePlans", "ExchangePlan", 0.01, ["ObjectModule", "ManagerModule"]),
]

SYLLABLES = ["Номен", "Клат", "Ура", "Зак", "Аз", "Кли", "Ент", "Про", "Дажа", "Пост", "Авщ", "Ик",
             "Скл", "Ад", "Цен", "Ооб", "Раз", "Ова", "Ние", "Учет", "Ндс", "Сер", "Вер", "Док",
             "Умент", "Обмен", "Данн", "Ыми", "Рег", "Истр", "Взаимо", "Расчет", "Ов", "Дог",
             "Овор", "Касса", "Банк", "Счет", "Факт", "Ура", "Опер", "Ация", "Отчет", "Плат"]
WORDS = ["Если", "Тогда", "Иначе", "КонецЕсли", "Для", "Каждого", "Из", "Цикл", "КонецЦикла",
         "Возврат", "Новый", "Структура", "Массив", "Запрос", "Выборка", "Истина", "Ложь"]

NS = ('xmlns="http://v8.1c.ru/8.3/MDClasses" xmlns:v8="http://v8.1c.ru/8.1/data/core" '
      'xmlns:xr="http://v8.1c.ru/8.3/xcf/readable" xmlns:xs="http://www.w3.org/2001/XMLSchema" '
      'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" version="2.20"')
BOM = b"\xef\xbb\xbf"
# How the extension's code names the collection of a folder.
COLLECTIONS = {"Catalogs": "Справочники", "Documents": "Документы",
               "InformationRegisters": "РегистрыСведений", "AccumulationRegisters": "РегистрыНакопления",
               "DataProcessors": "Обработки", "Reports": "Отчеты", "Enums": "Перечисления",
               "ChartsOfCharacteristicTypes": "ПланыВидовХарактеристик",
               "BusinessProcesses": "БизнесПроцессы", "ExchangePlans": "ПланыОбмена"}


def ident(rng, parts=(2, 4)):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(*parts)))


def crlf(text):
    return BOM + text.replace("\n", "\r\n").encode("utf-8")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def object_xml(element, name, uid, extra=""):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<MetaDataObject {NS}>\n'
            f'\t<{element} uuid="{uid}">\n\t\t<InternalInfo>\n'
            f'\t\t\t<xr:GeneratedType name="{element}Object.{name}" category="Object">\n'
            f'\t\t\t\t<xr:TypeId>{uuid.uuid4()}</xr:TypeId>\n'
            f'\t\t\t\t<xr:ValueId>{uuid.uuid4()}</xr:ValueId>\n'
            f'\t\t\t</xr:GeneratedType>\n\t\t</InternalInfo>\n'
            f'\t\t<Properties>{extra}\n\t\t\t<Name>{name}</Name>\n'
            f'\t\t\t<Synonym>\n\t\t\t\t<v8:item>\n\t\t\t\t\t<v8:lang>ru</v8:lang>\n'
            f'\t\t\t\t\t<v8:content>{name}</v8:content>\n\t\t\t\t</v8:item>\n\t\t\t</Synonym>\n'
            f'\t\t\t<Comment/>\n\t\t</Properties>\n\t</{element}>\n</MetaDataObject>\n')


def method_text(rng, name, lines, kind=None, params=None, export=None):
    kind = kind or rng.choice(["Процедура", "Функция"])
    if params is None:
        params = ", ".join(ident(rng, (1, 2)) for _ in range(rng.randint(0, 4)))
    export = rng.random() < 0.3 if export is None else export
    out = [f"{kind} {name}({params}){' Экспорт' if export else ''}", "\t"]
    depth = 1
    for i in range(lines):
        r = rng.random()
        pad = "\t" * depth
        if r < 0.12 and depth < 4:
            out.append(f"{pad}Если {ident(rng)}.{ident(rng, (1, 2))}() Тогда")
            depth += 1
        elif r < 0.22 and depth > 1:
            depth -= 1
            out.append("\t" * depth + "КонецЕсли;")
        elif r < 0.27:
            out.append("\t")
        elif r < 0.32:
            out.append(f"{pad}// {' '.join(rng.choice(WORDS) for _ in range(5))}")
        else:
            out.append(f"{pad}{ident(rng)} = {ident(rng)}.{ident(rng, (1, 3))}({ident(rng, (1, 2))}, "
                       f"\"{ident(rng, (1, 2))}\");")
    while depth > 1:
        depth -= 1
        out.append("\t" * depth + "КонецЕсли;")
    if kind == "Функция":
        out.append("\tВозврат Неопределено;")
    out.append("\t")
    out.append("КонецФункции" if kind == "Функция" else "КонецПроцедуры")
    return out


class Module:
    """A module as a list of methods: (name, list of lines)."""

    def __init__(self, rng, size):
        self.methods = []
        total = 0
        n = 0
        while total < size or not self.methods:
            lines = max(3, int(rng.lognormvariate(2.6, 0.9)))
            name = ident(rng) + str(n)
            n += 1
            body = method_text(rng, name, lines)
            self.methods.append([name, body])
            total += sum(len(x) * 2 + 2 for x in body)

    def text(self):
        parts = ["#Если Сервер Или ТолстыйКлиентОбычноеПриложение Или ВнешнееСоединение Тогда", ""]
        for _, body in self.methods:
            parts.extend(body)
            parts.append("")
        parts.append("#КонецЕсли")
        return "\n".join(parts) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--modules", type=int, default=30000)
    ap.add_argument("--xml", type=int, default=100000)
    ap.add_argument("--ext-modules", type=int, default=300)
    ap.add_argument("--interceptions", type=int, default=1000)
    ap.add_argument("--changed-share", type=float, default=0.05, help="typical methods changed AFTER")
    ap.add_argument("--renamed-share", type=float, default=0.01, help="typical methods renamed AFTER")
    ap.add_argument("--removed-share", type=float, default=0.01, help="typical methods removed AFTER")
    ap.add_argument("--objects-removed-share", type=float, default=0.01)
    ap.add_argument("--objects-renamed-share", type=float, default=0.01)
    ap.add_argument("--ic-changed-share", type=float, default=0.5,
                    help="share of &ИзменениеИКонтроль targets whose typical method changed")
    ap.add_argument("--size-median", type=int, default=7000, help="median module size in bytes")
    ap.add_argument("--calls", type=int, default=600,
                    help="calls of exported typical common/manager module methods in the extension")
    ap.add_argument("--seed", type=int, default=1)
    a = ap.parse_args()
    rng = random.Random(a.seed)
    uuid.uuid4 = lambda: uuid.UUID(int=rng.getrandbits(128), version=4)

    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    before, after, ext = (os.path.join(out, x) for x in ("before", "after", "extension"))

    # ---- the typical configuration: objects with modules and forms
    objects = []  # dicts: folder, element, name, uid, modules {rel: Module}, xml [rel]
    bsl_count = xml_count = 0
    sigma = 1.5
    used_names = set()
    while bsl_count < a.modules or xml_count < a.xml:
        r = rng.random()
        acc = 0.0
        for folder, element, share, module_names in KINDS:
            acc += share
            if r <= acc:
                break
        if bsl_count < a.modules and rng.random() < 0.1:
            folder, element, module_names = "CommonModules", "CommonModule", ["Module"]
        name = ident(rng, (2, 5))
        while name in used_names:
            name += rng.choice(SYLLABLES)
        used_names.add(name)
        obj = {"folder": folder, "element": element, "name": name, "uid": str(uuid.uuid4()),
               "modules": {}, "xml": [f"{folder}/{name}.xml"]}
        if bsl_count < a.modules:
            for m in module_names:
                if folder == "CommonModules" or rng.random() < 0.75:
                    size = min(3_500_000, int(rng.lognormvariate(math.log(a.size_median), sigma)))
                    obj["modules"][f"{folder}/{name}/Ext/{m}.bsl"] = size
            if folder != "CommonModules":
                for f in range(rng.randint(0, 3)):
                    form = "Форма" + rng.choice(["Элемента", "Списка", "Выбора", "Документа"]) + str(f)
                    obj["xml"].append(f"{folder}/{name}/Forms/{form}.xml")
                    obj["xml"].append(f"{folder}/{name}/Forms/{form}/Ext/Form.xml")
                    size = min(3_500_000, int(rng.lognormvariate(math.log(a.size_median), sigma)))
                    obj["modules"][f"{folder}/{name}/Forms/{form}/Ext/Form/Module.bsl"] = size
        extra_xml = max(0, int(rng.gauss(1.2, 1.0)))
        for t in range(extra_xml):
            obj["xml"].append(f"{folder}/{name}/Templates/Макет{t}.xml")
        bsl_count += len(obj["modules"])
        xml_count += len(obj["xml"])
        objects.append(obj)

    # Module texts are made lazily from per-module seeds, so only what is written is built.
    def build_module(rel, size):
        mrng = random.Random(f"{a.seed}/{rel}")
        return Module(mrng, size)

    # ---- choose what the extension intercepts
    candidates = [(o, rel) for o in objects for rel in o["modules"]]
    rng.shuffle(candidates)
    ext_targets = []  # (obj, rel)
    seen_objects = set()
    for o, rel in candidates:
        if len(ext_targets) >= a.ext_modules:
            break
        ext_targets.append((o, rel))
        seen_objects.add(id(o))
    target_rels = {rel for _, rel in ext_targets}

    removed_objects = set()
    renamed_objects = {}
    for o in objects:
        if id(o) in seen_objects:
            continue
        r = rng.random()
        if r < a.objects_removed_share:
            removed_objects.add(id(o))
        elif r < a.objects_removed_share + a.objects_renamed_share:
            renamed_objects[id(o)] = o["name"] + "Новый"
    # a few extension modules point at objects that vanish or move
    vanish = max(1, a.ext_modules // 100)
    for o, rel in ext_targets[:vanish]:
        removed_objects.add(id(o))
    for o, rel in ext_targets[vanish:2 * vanish]:
        renamed_objects[id(o)] = o["name"] + "Новый"

    # ---- how many interceptions each extension module gets (exactly the total asked for)
    method_counts = {}
    for o, rel in ext_targets:
        method_counts[rel] = len(build_module(rel, o["modules"][rel]).methods)
    allocation = {rel: 0 for _, rel in ext_targets}
    left = a.interceptions
    while left > 0:
        progress = False
        for _, rel in ext_targets:
            if left == 0:
                break
            if allocation[rel] < method_counts[rel]:
                allocation[rel] += 1
                left -= 1
                progress = True
        if not progress:
            break

    # ---- write BEFORE, build AFTER
    needed = []
    ext_plan = {}  # rel -> (object, module as in BEFORE, [(annotation, method index)])
    stats = {"changed": 0, "renamed": 0, "removed": 0, "ic": 0, "ic_changed": 0}

    def link_or_copy(src, dst):
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        try:
            os.link(src, dst)
        except OSError:
            shutil.copyfile(src, dst)

    for idx, o in enumerate(objects):
        new_name = renamed_objects.get(id(o))
        gone = id(o) in removed_objects
        def after_rel(rel):
            if new_name:
                return rel.replace(f"{o['folder']}/{o['name']}", f"{o['folder']}/{new_name}", 1)
            return rel
        for rel in o["xml"]:
            text = object_xml(o["element"], o["name"], o["uid"]) if rel.count("/") == 1 else \
                object_xml("Form", rel.rsplit("/", 1)[-1][:-4], str(uuid.uuid4()))
            data = crlf(text)
            write(os.path.join(before, rel), data)
            if not gone:
                if new_name and rel.count("/") == 1:
                    write(os.path.join(after, after_rel(rel)),
                          crlf(object_xml(o["element"], new_name, o["uid"])))
                else:
                    link_or_copy(os.path.join(before, rel), os.path.join(after, after_rel(rel)))
        for rel, size in o["modules"].items():
            mod = build_module(rel, size)
            before_text = mod.text()
            write(os.path.join(before, rel), crlf(before_text))
            is_target = rel in target_rels
            mrng = random.Random(f"{a.seed}/after/{rel}")
            plan = []
            if is_target:
                chosen = sorted(mrng.sample(range(len(mod.methods)), allocation[rel]))
                for k, mi in enumerate(chosen):
                    ann = ["ИзменениеИКонтроль", "ИзменениеИКонтроль", "Вместо", "Перед", "После"][k % 5]
                    plan.append([ann, mi])
            changed = False
            planned = {mi: ann for ann, mi in plan}
            for mi, (name, body) in enumerate(mod.methods):
                ann = planned.get(mi)
                r = mrng.random()
                if ann == "ИзменениеИКонтроль":
                    stats["ic"] += 1
                    if mrng.random() < a.ic_changed_share:
                        stats["ic_changed"] += 1
                        # Half of the changes at the start of the method (a clean
                        # merge); the rest where the extension inserts its block near
                        # the end: a line inserted at the same point, or the line
                        # before that point rewritten (conflicts).
                        r2 = mrng.random()
                        line = f"\tДополнительно = {ident(mrng)}.{ident(mrng, (1, 2))}();"
                        if r2 < 0.5 or len(body) < 5:
                            body.insert(2, line)
                        elif r2 < 0.75:
                            body.insert(len(body) - 2, line)
                        else:
                            body[-3] = body[-3] + " // " + ident(mrng)
                        changed = True
                    continue
                if r < a.changed_share:
                    body.insert(2, f"\t{ident(mrng)} = {ident(mrng)}();")
                    stats["changed"] += 1
                    changed = True
                elif r < a.changed_share + a.renamed_share and not ann:
                    body[0] = body[0].replace(f" {name}(", f" {name}Новый(", 1)
                    stats["renamed"] += 1
                    changed = True
                elif r < a.changed_share + a.renamed_share + a.removed_share and not ann:
                    body.clear()
                    stats["removed"] += 1
                    changed = True
            if not gone:
                dst = os.path.join(after, after_rel(rel))
                if changed:
                    write(dst, crlf(mod.text()))
                else:
                    link_or_copy(os.path.join(before, rel), dst)
            if is_target:
                ext_plan[rel] = (o, build_module(rel, size), plan)
                needed.append(os.path.join(before, rel))
                if not gone:
                    needed.append(os.path.join(after, after_rel(rel)))

    # ---- calls of exported methods of typical common and manager modules
    crng = random.Random(f"{a.seed}/calls")
    callable_modules = [(o, rel) for o in objects for rel in o["modules"]
                        if rel.endswith("/Ext/Module.bsl") and o["folder"] == "CommonModules"
                        or rel.endswith("/Ext/ManagerModule.bsl") and o["folder"] in COLLECTIONS]
    crng.shuffle(callable_modules)
    calls_by_module = {}  # extension module rel -> call lines
    ext_rels = list(ext_plan)
    made = 0
    for o, rel in callable_modules:
        if made >= a.calls or not ext_rels:
            break
        exported = [body[0] for _, body in build_module(rel, o["modules"][rel]).methods
                    if body[0].endswith(" Экспорт")]
        if not exported:
            continue
        # Two calls per module on average.
        for header in crng.sample(exported, min(len(exported), crng.randint(1, 3))):
            name = header.split(" ", 1)[1].split("(", 1)[0]
            params = header[header.index("(") + 1:header.rindex(")")]
            count = len([p for p in params.split(",") if p.strip()])
            args = ", ".join(ident(crng, (1, 2)) for _ in range(count))
            target = o["name"] if o["folder"] == "CommonModules" else \
                f"{COLLECTIONS[o['folder']]}.{o['name']}"
            calls_by_module.setdefault(crng.choice(ext_rels), []).append(
                f"\tРезультат = {target}.{name}({args});")
            made += 1
        needed.append(os.path.join(before, rel))
        if os.path.exists(os.path.join(after, rel)):
            needed.append(os.path.join(after, rel))
    stats["calls"] = made

    # ---- the extension
    for rel, (o, mod, plan) in ext_plan.items():
        parts = ["#Если Сервер Или ТолстыйКлиентОбычноеПриложение Или ВнешнееСоединение Тогда", ""]
        for ann, mi in plan:
            name, body = mod.methods[mi]
            header = body[0].replace(f" {name}(", f" Расш_{name}(", 1).replace(" Экспорт", "")
            parts.append(f'&{ann}("{name}")')
            if ann == "ИзменениеИКонтроль":
                copy = [header] + body[1:]
                insert_at = max(1, len(copy) - 2)
                copy[insert_at:insert_at] = ["\t#Вставка", "\tРасш_Проверить(ЭтотОбъект);", "\t#КонецВставки"]
                parts.extend(copy)
            else:
                end = "КонецФункции" if header.startswith("Функция") else "КонецПроцедуры"
                parts.extend([header, "\t", "\tРасш_Журнал.Записать(ЭтотОбъект);", "\t", end])
            parts.append("")
        if rel in calls_by_module:
            parts.extend(["Процедура Расш_ВызовыТиповых()", "\t", *calls_by_module[rel], "\t",
                          "КонецПроцедуры", ""])
        parts.append("#КонецЕсли")
        write(os.path.join(ext, rel), crlf("\n".join(parts) + "\n"))
        obj_rel = f"{o['folder']}/{o['name']}.xml"
        if not os.path.exists(os.path.join(ext, obj_rel)):
            write(os.path.join(ext, obj_rel), crlf(object_xml(
                o["element"], o["name"], str(uuid.uuid4()),
                f"\n\t\t\t<ObjectBelonging>Adopted</ObjectBelonging>\n"
                f"\t\t\t<ExtendedConfigurationObject>{o['uid']}</ExtendedConfigurationObject>")))
        needed.append(os.path.join(ext, rel))

    # The extension's Configuration.xml carries what marks a Designer dump of an extension.
    ext_marks = ("\n\t\t\t<ObjectBelonging>Adopted</ObjectBelonging>"
                 "\n\t\t\t<ConfigurationExtensionPurpose>Customization</ConfigurationExtensionPurpose>"
                 "\n\t\t\t<NamePrefix>Расш_</NamePrefix>")
    for root, name in ((before, "Типовая"), (after, "Типовая"), (ext, "Расш_Доработки")):
        write(os.path.join(root, "Configuration.xml"), crlf(object_xml(
            "Configuration", name, str(uuid.uuid4()), ext_marks if root == ext else "")))
        write(os.path.join(root, "ConfigDumpInfo.xml"), crlf(
            '<?xml version="1.0" encoding="UTF-8"?>\n<ConfigDumpInfo format="Hierarchical" version="2.20">\n'
            f'\t<ConfigVersions><Metadata name="{name}" id="{uuid.uuid4()}"/></ConfigVersions>\n</ConfigDumpInfo>\n'))

    with open(os.path.join(out, "needed-files.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(needed) + "\n")
    summary = {"bsl_before": bsl_count, "xml_before": xml_count, "objects": len(objects),
               "removed_objects": len(removed_objects), "renamed_objects": len(renamed_objects),
               "extension_modules": len(ext_plan),
               "interceptions": sum(len(p) for _, _, p in ext_plan.values()), **stats}
    with open(os.path.join(out, "summary.json"), "w", encoding="utf-8") as f:
        json.dump(summary, f, ensure_ascii=False, indent=2)
    print(json.dumps(summary, ensure_ascii=False))


if __name__ == "__main__":
    main()
