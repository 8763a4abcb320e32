#!/usr/bin/env python3
"""Generates synthetic typical-configuration dumps at the scale of the largest
typical configurations, in the Designer's file layout: BEFORE, AFTER (with a
share of changed, renamed and removed methods and objects) and an extension
that intercepts a given number of typical methods and calls exported methods
of typical common modules and manager modules.

    gen_dumps.py --out DIR [--modules 30000] [--xml 100000] [--ext-modules 300]
                 [--interceptions 1000] [--calls 600] [--adopted-forms 300]
                 [--form-interceptions 200] [--seed 1]

The extension also adopts objects with one form each: the adopted form's
Form.xml carries the typical form as its base and intercepts typical form
events, element events and command actions. The XML files those objects and
forms have in BEFORE and AFTER are written at realistic sizes (object XML
median about 1.7 KB, Form.xml median about 13 KB with a tail to 300 KB, as in
a real dump); other XML files, which an audit only lists, stay small.
DIR/load-files.txt lists the XML files the load check of those objects reads
and DIR/adopted-forms.tsv the adopted forms with their files.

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


FORM_NS = ('xmlns="http://v8.1c.ru/8.3/xcf/logform" xmlns:v8="http://v8.1c.ru/8.1/data/core" '
           'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" version="2.20"')
FORM_EVENTS = ["OnCreateAtServer", "OnOpen", "BeforeWrite", "AfterWrite", "NotificationProcessing",
               "OnReadAtServer", "BeforeClose", "ChoiceProcessing"]
ELEMENT_EVENTS = ["OnChange", "StartChoice", "Clearing"]
CALL_TYPES = ["Before", "After", "Override"]


def sized(rng, median, sigma, cap):
    return min(cap, max(400, int(rng.lognormvariate(math.log(median), sigma))))


def padded_object_xml(element, name, uid, size, extra=""):
    """An object XML of about `size` bytes: attributes in ChildObjects."""
    text = object_xml(element, name, uid, extra)
    head, tail = text.rsplit(f"\t</{element}>", 1)
    attrs = []
    total = len(text.encode("utf-8"))
    n = 0
    while total < size:
        a = (f'\t\t\t<Attribute uuid="{uuid.uuid4()}">\n\t\t\t\t<Properties>\n'
             f'\t\t\t\t\t<Name>Реквизит{n}</Name>\n\t\t\t\t\t<Type>\n'
             f'\t\t\t\t\t\t<v8:Type>xs:string</v8:Type>\n\t\t\t\t\t</Type>\n'
             f'\t\t\t\t</Properties>\n\t\t\t</Attribute>\n')
        attrs.append(a)
        total += len(a.encode("utf-8"))
        n += 1
    child = "\t\t<ChildObjects>\n" + "".join(attrs) + "\t\t</ChildObjects>\n" if attrs else ""
    return head + child + f"\t</{element}>" + tail


class Form:
    """A managed form over the methods of its module: form events, fields with
    events and commands with actions named by those methods, and plain fields
    up to a size."""

    def __init__(self, rng, handlers, size):
        self.events = []    # (event, handler)
        self.fields = []    # (group, name, [(event, handler)])
        self.commands = []  # (name, id, handler)
        free = list(handlers)
        for event in FORM_EVENTS[:min(len(FORM_EVENTS), max(1, len(free) // 4))]:
            self.events.append((event, free.pop(0)))
        n = 0
        group = 0
        while free and len(self.commands) < 3:
            self.commands.append((f"Команда{len(self.commands)}", str(len(self.commands) + 1),
                                  free.pop()))
        approx = 900 + 120 * len(self.events) + 250 * len(self.commands)
        while approx < size or n < 2:
            events = []
            if free and rng.random() < 0.3:
                events.append((rng.choice(ELEMENT_EVENTS), free.pop(0)))
            self.fields.append((f"Группа{group}", f"Поле{n}", events))
            approx += 420 + 60 * len(events)
            n += 1
            if n % 8 == 0:
                group += 1

    def body(self, intercept=None, base=False):
        """The form body; `intercept` maps ("form", event) / ("field", name, event) /
        ("command", name) to (call type, extension handler)."""
        out = ['\t<AutoCommandBar name="ФормаКоманднаяПанель" id="-1">\n\t\t<ChildItems>\n']
        for name, cid, _ in self.commands:
            out.append(f'\t\t\t<Button name="Форма{name}" id="{1000 + int(cid)}">\n'
                       f'\t\t\t\t<Type>CommandBarButton</Type>\n'
                       f'\t\t\t\t<CommandName>{"0" if base else "Form.Command." + name}</CommandName>\n'
                       f'\t\t\t</Button>\n')
        out.append('\t\t</ChildItems>\n\t</AutoCommandBar>\n')
        if not base:
            out.append('\t<Events>\n')
            for event, handler in self.events:
                out.append(self._event(2, event, handler, intercept, ("form", event)))
            out.append('\t</Events>\n')
        out.append('\t<ChildItems>\n')
        current = None
        for i, (group, name, events) in enumerate(self.fields):
            if group != current:
                if current is not None:
                    out.append('\t\t\t</ChildItems>\n\t\t</UsualGroup>\n')
                out.append(f'\t\t<UsualGroup name="{group}" id="{2000 + i}">\n'
                           f'\t\t\t<Title><v8:item><v8:lang>ru</v8:lang><v8:content>{group}'
                           f'</v8:content></v8:item></Title>\n\t\t\t<ChildItems>\n')
                current = group
            out.append(f'\t\t\t\t<InputField name="{name}" id="{3000 + 3 * i}">\n')
            if not base:
                out.append(f'\t\t\t\t\t<DataPath>Объект.{name}</DataPath>\n')
                out.append(f'\t\t\t\t\t<Title><v8:item><v8:lang>ru</v8:lang><v8:content>Поле '
                           f'{name}</v8:content></v8:item></Title>\n')
                if events:
                    out.append('\t\t\t\t\t<Events>\n')
                    for event, handler in events:
                        out.append(self._event(6, event, handler, intercept, ("field", name, event)))
                    out.append('\t\t\t\t\t</Events>\n')
            out.append(f'\t\t\t\t\t<ContextMenu name="{name}КонтекстноеМеню" id="{3001 + 3 * i}"/>\n'
                       f'\t\t\t\t\t<ExtendedTooltip name="{name}РасширеннаяПодсказка" '
                       f'id="{3002 + 3 * i}"/>\n\t\t\t\t</InputField>\n')
        if current is not None:
            out.append('\t\t\t</ChildItems>\n\t\t</UsualGroup>\n')
        out.append('\t</ChildItems>\n\t<Attributes>\n\t\t<Attribute name="Объект" id="1">\n'
                   '\t\t\t<MainAttribute>true</MainAttribute>\n\t\t</Attribute>\n\t</Attributes>\n')
        out.append('\t<Commands>\n')
        for name, cid, handler in self.commands:
            hit = (intercept or {}).get(("command", name))
            action = (f'<Action callType="{hit[0]}">{hit[1]}</Action>' if hit
                      else "" if intercept is not None else f'<Action>{handler}</Action>')
            out.append(f'\t\t<Command name="{name}" id="{cid}">\n\t\t\t{action}\n\t\t</Command>\n')
        out.append('\t</Commands>\n')
        return "".join(out)

    @staticmethod
    def _event(depth, event, handler, intercept, key):
        """A typical handler, or in the extension's form (`intercept` given) its
        interception; the extension's form leaves out what it does not intercept."""
        hit = (intercept or {}).get(key)
        tabs = "\t" * depth
        if hit:
            return f'{tabs}<Event name="{event}" callType="{hit[0]}">{hit[1]}</Event>\n'
        return "" if intercept is not None else f'{tabs}<Event name="{event}">{handler}</Event>\n'

    def typical(self):
        return f'<?xml version="1.0" encoding="UTF-8"?>\n<Form {FORM_NS}>\n{self.body()}</Form>\n'

    def adopted(self, intercept):
        base = self.body(base=True).replace("\n\t", "\n\t\t")
        return (f'<?xml version="1.0" encoding="UTF-8"?>\n<Form {FORM_NS}>\n'
                f'{self.body(intercept)}\t<BaseForm version="2.20">\n\t{base}\t</BaseForm>\n</Form>\n')

    def without_field_event(self):
        """The same form without its first field that has an event."""
        copy = Form.__new__(Form)
        copy.events, copy.commands = self.events, self.commands
        drop = next((i for i, f in enumerate(self.fields) if f[2]), None)
        copy.fields = [f for i, f in enumerate(self.fields) if i != drop]
        return copy

    def targets(self):
        """Every typical handler the extension may intercept, as (key, handler)."""
        out = [(("form", e), h) for e, h in self.events]
        out += [(("command", n), h) for n, _, h in self.commands]
        out += [(("field", n, e), h) for _, n, evs in self.fields for e, h in evs]
        return out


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
    ap.add_argument("--adopted-forms", type=int, default=300,
                    help="objects the extension adopts with one of their forms")
    ap.add_argument("--form-interceptions", type=int, default=200,
                    help="typical form events, element events and command actions intercepted")
    ap.add_argument("--form-element-removed-share", type=float, default=0.05,
                    help="share of adopted forms whose AFTER form loses a field with an event")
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

    # ---- objects the extension adopts with one of their forms
    frng = random.Random(f"{a.seed}/forms")
    with_forms = [o for o in objects if id(o) not in removed_objects and id(o) not in renamed_objects]
    frng.shuffle(with_forms)
    adopted_forms = {}  # id(object) -> (Form.xml rel, module rel, Form)
    for o in with_forms:
        if len(adopted_forms) >= a.adopted_forms:
            break
        form_rel = next((r for r in o["xml"] if r.endswith("/Ext/Form.xml")), None)
        module_rel = form_rel and form_rel[:-len("Form.xml")] + "Form/Module.bsl"
        if not form_rel or module_rel not in o["modules"]:
            continue
        handlers = [name for name, _ in build_module(module_rel, o["modules"][module_rel]).methods]
        form = Form(frng, handlers, sized(frng, 13000, 0.96, 300_000))
        adopted_forms[id(o)] = (form_rel, module_rel, form)
    # The XML of adopted objects at realistic sizes.
    sized_objects = set(adopted_forms) | {id(o) for o, _ in ext_targets}
    form_uids = {}  # form metadata XML rel -> uuid
    load_files = []

    for idx, o in enumerate(objects):
        new_name = renamed_objects.get(id(o))
        gone = id(o) in removed_objects
        def after_rel(rel):
            if new_name:
                return rel.replace(f"{o['folder']}/{o['name']}", f"{o['folder']}/{new_name}", 1)
            return rel
        adopted = adopted_forms.get(id(o))
        object_size = sized(frng, 1700, 0.92, 140_000) if id(o) in sized_objects else 0
        for rel in o["xml"]:
            if rel.count("/") == 1:
                text = padded_object_xml(o["element"], o["name"], o["uid"], object_size)
            elif adopted and rel == adopted[0]:
                text = adopted[2].typical()
            else:
                form_uids[rel] = str(uuid.uuid4())
                text = object_xml("Form", rel.rsplit("/", 1)[-1][:-4], form_uids[rel])
            data = crlf(text)
            write(os.path.join(before, rel), data)
            if adopted and (rel.count("/") == 1 or rel == adopted[0] or
                            rel == adopted[0][:-len("/Ext/Form.xml")] + ".xml"):
                load_files.append(os.path.join(before, rel))
                if not gone:
                    load_files.append(os.path.join(after, after_rel(rel)))
            if gone:
                continue
            if new_name and rel.count("/") == 1:
                write(os.path.join(after, after_rel(rel)),
                      crlf(padded_object_xml(o["element"], new_name, o["uid"], object_size)))
            elif adopted and rel == adopted[0] and frng.random() < a.form_element_removed_share:
                write(os.path.join(after, rel), crlf(adopted[2].without_field_event().typical()))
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

    # ---- the adopted forms: intercepted typical handlers, the typical form as the base
    left = a.form_interceptions
    rows = []
    marks = ("\n\t\t\t<ObjectBelonging>Adopted</ObjectBelonging>"
             "\n\t\t\t<ExtendedConfigurationObject>{}</ExtendedConfigurationObject>")
    for o in objects:
        if id(o) not in adopted_forms:
            continue
        form_rel, module_rel, form = adopted_forms[id(o)]
        targets = form.targets()
        if targets:
            turn = len(rows) % len(targets)
            targets = targets[turn:] + targets[:turn]
        take = min(2, len(targets), left)
        left -= take
        intercept = {}
        module = ["#Если Сервер Или ТолстыйКлиентОбычноеПриложение Или ВнешнееСоединение Тогда", ""]
        for k, (key, handler) in enumerate(targets[:take]):
            call_type = CALL_TYPES[(len(rows) + k) % 3]
            intercept[key] = (call_type, f"Расш_{handler}{call_type}")
            module += [f"Процедура Расш_{handler}{call_type}()", "\tРасш_Журнал.Записать(ЭтотОбъект);",
                       "КонецПроцедуры", ""]
        module.append("#КонецЕсли")
        write(os.path.join(ext, form_rel), crlf(form.adopted(intercept)))
        write(os.path.join(ext, module_rel), crlf("\n".join(module) + "\n"))
        meta_rel = form_rel[:-len("/Ext/Form.xml")] + ".xml"
        form_name = meta_rel.rsplit("/", 1)[-1][:-4]
        write(os.path.join(ext, meta_rel), crlf(object_xml(
            "Form", form_name, str(uuid.uuid4()), marks.format(form_uids.get(meta_rel, "")))))
        obj_rel = f"{o['folder']}/{o['name']}.xml"
        if not os.path.exists(os.path.join(ext, obj_rel)):
            write(os.path.join(ext, obj_rel), crlf(object_xml(
                o["element"], o["name"], str(uuid.uuid4()), marks.format(o["uid"]))))
        load_files += [os.path.join(ext, x) for x in (obj_rel, meta_rel, form_rel)]
        needed += [os.path.join(ext, module_rel), os.path.join(before, module_rel),
                   os.path.join(after, module_rel)]
        rows.append("\t".join([f"{o['element']}.{o['name']}", f"Форма.{form_name}", form_rel,
                               module_rel]))
    stats["adopted_forms"] = len(rows)
    stats["form_interceptions"] = a.form_interceptions - left
    with open(os.path.join(out, "adopted-forms.tsv"), "w", encoding="utf-8") as f:
        f.write("\n".join(rows) + "\n")
    with open(os.path.join(out, "load-files.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(load_files) + "\n")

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
