/*
 * Checks whether what an extension adopts still stands in the typical configuration after the
 * update, and turns discrepancies into findings. run_load_check indexes the XML files of the three
 * dumps, Checker compares adopted objects and then their parts, and adopted forms go to a check of
 * their own whose findings are appended. AFTER decides the verdict; BEFORE serves to tell whether
 * the discrepancy is older than the update. Verdicts hold raw pointers into cached files and kept
 * copies, so those containers must keep their addresses until the run ends. The other functions
 * count the findings, phrase the counts and store them in the report.
 */
#include "engine/audit/load_check.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/audit/diagnostics.hpp"
#include "engine/audit/load_forms.hpp"
#include "engine/audit/load_objects.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/configuration_info.hpp"
#include "engine/dumps/paths.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Texts may name {subject} (what the extension adopts, "Справочник.Товары" or
// "Справочник.Товары, реквизит Цена"), {old_name}, {new_name}, {old_uuid},
// {new_uuid}, {extension_type}, {new_type}, {file}, {dump}, {error}.
constexpr LoadRule kRules[] = {
    {kAdoptedObjectMissing, "CRITICAL",
     "В типовой конфигурации ПОСЛЕ обновления нет того, что расширение заимствует: {subject}.",
     "Платформа не подключит расширение, пока в нём заимствовано то, чего нет в конфигурации.",
     "Найдите, чем типовая конфигурация заменила {subject}; перенесите доработки туда и удалите "
     "заимствование из расширения."},
    {kAdoptedObjectRenamed, "CRITICAL",
     "Типовая конфигурация переименовала то, что расширение заимствует: {subject} теперь "
     "называется {new_name} (тот же идентификатор).",
     "Расширение ссылается на прежнее имя {old_name}: после обновления платформа его не "
     "подключит.",
     "Откройте расширение в конфигураторе и переименуйте объект в расширении: {old_name} → "
     "{new_name}; затем проверьте код, который обращается к нему по имени."},
    {kAdoptedObjectReplaced, "HIGH",
     "В типовой конфигурации ПОСЛЕ под именем {subject} другой объект: идентификатор сменился "
     "({old_uuid} → {new_uuid}).",
     "Расширение заимствовало объект с прежним идентификатором; платформа может не сопоставить "
     "его с новым или сопоставить неверно.",
     "Заново заимствуйте {subject} из обновлённой конфигурации и проверьте доработки расширения."},
    {kAdoptedAttributeTypeChanged, "HIGH",
     "Тип заимствованного реквизита {subject} изменился: в расширении {extension_type}, в "
     "типовой конфигурации ПОСЛЕ {new_type}.",
     "Код расширения и его формы рассчитаны на прежний тип; платформа сверяет тип заимствованного "
     "реквизита при подключении.",
     "Обновите тип реквизита в расширении (заимствуйте его заново) и проверьте код, который с ним "
     "работает."},
    {kLoadXmlUnreadable, "REVIEW",
     "Проверка загрузки: не удалось прочитать {file} ({dump}): {error}.",
     "Без этого файла нельзя проверить, подключится ли расширение к {subject}.",
     "Откройте файл в текстовом редакторе и исправьте его или выгрузите конфигурацию в файлы "
     "заново."},
};

// Starts with a space because make() appends it to a finished message.
constexpr const char* kAlreadyBeforeTail =
    " Так было и в конфигурации ДО обновления: обновление этого не меняло (расширение, видимо, "
    "написано для конфигурации на её основе).";

// Falls back to the last rule, the one for an unreadable file, so a reference can be returned for
// any code. A new rule added at the end of the table would change that fallback.
const LoadRule& rule_of(std::string_view code) {
    for (const LoadRule& rule : kRules)
        if (rule.code == code) return rule;
    return kRules[std::size(kRules) - 1];
}

// Russian words of the parts, for labels.
std::string part_word(const std::string& kind) {
    // Built once and shared by all calls. A kind that is not in the table is shown under its XML
    // name, so an unfamiliar part still gets a label.
    static const std::map<std::string, std::string> kWords = {
        {"Attribute", "Реквизит"},
        {"TabularSection", "ТабличнаяЧасть"},
        {"Dimension", "Измерение"},
        {"Resource", "Ресурс"},
        {"Command", "Команда"},
        {"EnumValue", "ЗначениеПеречисления"},
        {"Form", "Форма"},
        {"Template", "Макет"},
        {"AddressingAttribute", "РеквизитАдресации"},
        {"AccountingFlag", "ПризнакУчета"},
        {"ExtDimensionAccountingFlag", "ПризнакУчетаСубконто"},
        {"Column", "Графа"},
        {"URLTemplate", "ШаблонURL"},
        {"Operation", "Операция"},
    };
    const auto found = kWords.find(kind);
    return found == kWords.end() ? kind : found->second;
}

// The folder of the files of parts listed by name ("Forms" for forms).
std::optional<std::string> listed_folder(const std::string& kind) {
    // The name is given as it is written on disk. Index keys are in lower case, so callers lower
    // it before they build a key.
    if (kind == "Form") return std::string("Forms");
    if (kind == "Template") return std::string("Templates");
    return std::nullopt;
}

bool same_text(const std::string& a, const std::string& b) {
    return to_lower(a) == to_lower(b);
}

// "catalogs/товары.xml" -> "catalogs/товары".
std::string without_xml(const std::string& key) {
    // The length test leaves a bare ".xml" as it is, so the result is not empty for a key that
    // consists of the extension alone.
    return key.size() > 4 && to_lower(key).ends_with(".xml") ? key.substr(0, key.size() - 4) : key;
}

std::string last_segment(const std::string& key) {
    const std::size_t slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

// One typical dump and what the check has read of it.
class TypicalSide {
  public:
    TypicalSide(const LoadDump& dump, std::string label) : dump_(dump), label_(std::move(label)) {}

    const std::string& label() const { return label_; }

    // The full path of a file of the index, when it is still there.
    std::optional<fs::path> file(const std::string& key) const {
        const std::string* full = dump_.xml ? dump_.xml->find(key) : nullptr;
        if (!full || !file_exists(path_from_text(*full))) return std::nullopt;
        return path_from_text(*full);
    }
    // whole() reads the complete file, head() reads just enough to learn the object's identity.
    // Searching a folder by UUID or looking at a form's own file needs only the head.
    const ObjectXml* whole(const std::string& key) { return read(key, whole_, false); }
    const ObjectXml* head(const std::string& key) { return read(key, heads_, true); }

    // The key of the object of a folder ("catalogs") whose UUID is `uuid`:
    // the heads of that folder's object files are read once, on demand.
    std::string key_by_uuid(const std::string& folder, const std::string& uuid) {
        // try_emplace reports whether the folder is new, so its files are scanned on the first
        // request and later ones go straight to the map. The reference to the slot stays good
        // during the scan, since head() adds to another map.
        auto [slot, fresh] = uuids_.try_emplace(folder);
        if (fresh && dump_.xml) {
            const std::string prefix = folder + "/";
            for (const auto& [key, full] : *dump_.xml) {
                // Only files directly in the folder describe its objects. For "catalogs", the key
                // "catalogs/товары.xml" passes and "catalogs/товары/forms/форма.xml" has another
                // slash after the prefix and is skipped.
                if (!key.starts_with(prefix) || key.find('/', prefix.size()) != std::string::npos)
                    continue;
                const ObjectXml* object = head(key);
                if (object && object->object())
                    slot->second[to_lower(object->object()->uuid)] = key;
            }
        }
        const auto found = slot->second.find(to_lower(uuid));
        return found == slot->second.end() ? std::string() : found->second;
    }

  private:
    const ObjectXml* read(const std::string& key, std::unordered_map<std::string, ObjectXml>& cache,
                          bool head_only) {
        // A file already read whole also answers a request for its head. The reverse does not
        // hold: whole() passes whole_ as its cache, so a file known by its head alone is read
        // again in full.
        if (const auto it = whole_.find(key); it != whole_.end()) return &it->second;
        if (const auto it = cache.find(key); it != cache.end()) return &it->second;
        const auto path = file(key);
        if (!path) return nullptr;
        ObjectXml object = head_only ? read_object_head(*path) : read_object_xml(*path);
        // Callers keep the returned pointer. Elements of an unordered_map do not move when it
        // grows, so earlier pointers outlive later reads; erasing an entry or switching to a
        // container that relocates its elements would break them. A file that failed to parse is
        // cached too, with its error, and is not tried again.
        return &cache.emplace(key, std::move(object)).first->second;
    }

    LoadDump dump_;
    std::string label_;
    std::unordered_map<std::string, ObjectXml> whole_;
    std::unordered_map<std::string, ObjectXml> heads_;
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> uuids_;
};

// How one adopted thing stands in one typical dump.
struct Verdict {
    // An empty code alone does not mean a match: error must be empty as well, since a file that
    // could not be read leaves the code empty.
    std::string code;  // "" when it matches
    std::string found_name;
    std::string found_uuid;
    std::string found_key;  // the typical object file
    // Points into found_file or into the checker's kept copies, and is owned by neither the
    // verdict nor its user.
    const XmlPart* found = nullptr;
    const ObjectXml* found_file = nullptr;
    std::string error;  // a typical file that could not be read
    std::string error_key;

    bool matches() const { return code.empty() && error.empty(); }
    bool located() const { return found != nullptr; }
};

// The new name takes part in the comparison: renamed to "Номенклатура" before the update and to
// "Продукция" after it are two different discrepancies, although the code is the same.
bool same_verdict(const Verdict& a, const Verdict& b) {
    return a.code == b.code && same_text(a.found_name, b.found_name);
}

Verdict unreadable(const std::string& key, const ObjectXml* object) {
    Verdict v;
    // A null object means that the file was gone by the time it was read, which has no parser
    // error to quote.
    v.error = object ? object->error : std::string("файл не найден");
    v.error_key = key;
    return v;
}

// Matches a part among the parts of the same kind under the matched parent:
// by the UUID it extends, then by name.
Verdict match_among(const XmlPart& ext, const std::vector<const XmlPart*>& candidates) {
    Verdict v;
    // The identifier is tried on all candidates before any name is. Suppose the extension's "Цена"
    // extends U1, and the typical object now has "Цена" with U9 and "ЦенаБазовая" with U1. The
    // result is a rename to "ЦенаБазовая", where a search by name first would have reported a
    // replaced part.
    if (!ext.extended.empty()) {
        for (const XmlPart* c : candidates) {
            if (!same_text(c->uuid, ext.extended)) continue;
            v.found = c;
            v.found_name = c->name;
            if (!same_text(c->name, ext.name)) v.code = kAdoptedObjectRenamed;
            return v;
        }
    }
    for (const XmlPart* c : candidates) {
        if (!same_text(c->name, ext.name)) continue;
        v.found = c;
        v.found_name = c->name;
        v.found_uuid = c->uuid;
        // Reached only when no candidate carries the extended UUID. It is called a replacement
        // just when both identifiers are known; if either is empty, the equal name is accepted as
        // a match.
        if (!ext.extended.empty() && !c->uuid.empty()) v.code = kAdoptedObjectReplaced;
        return v;
    }
    v.code = kAdoptedObjectMissing;
    return v;
}

// Matches an adopted object (its file key in the extension) in a typical dump.
Verdict match_object(TypicalSide& side, const std::string& ext_key, const XmlPart& ext) {
    const std::string folder = ext_key.substr(0, ext_key.find('/'));
    // The tests go from the cheapest to the dearest: the same path, then the UUID among all
    // objects of the same folder. "Replaced" is settled last, because an object whose old name was
    // taken by another one should be reported as renamed.
    const bool same_path = side.file(ext_key).has_value();
    if (same_path) {
        const ObjectXml* object = side.whole(ext_key);
        // A file that cannot be read ends the matching at once, since neither a match nor a
        // replacement could be told from it.
        if (!object || !object->read) return unreadable(ext_key, object);
        // An extension object that names no UUID is matched by its path alone.
        if (ext.extended.empty() || same_text(object->object()->uuid, ext.extended)) {
            Verdict v;
            v.found_key = ext_key;
            v.found_file = object;
            v.found = object->object();
            v.found_name = v.found->name;
            return v;
        }
    }
    if (!ext.extended.empty()) {
        const std::string key = side.key_by_uuid(folder, ext.extended);
        if (!key.empty()) {
            const ObjectXml* object = side.whole(key);
            // The search by UUID read only the head, so the full read of the same file can still
            // fail here.
            if (!object || !object->read) return unreadable(key, object);
            Verdict v;
            v.code = kAdoptedObjectRenamed;
            v.found_key = key;
            v.found_file = object;
            v.found = object->object();
            // The key is in lower case, so the name taken from it is a fallback for a file that
            // gives none.
            v.found_name = v.found->name.empty() ? without_xml(last_segment(key)) : v.found->name;
            return v;
        }
    }
    Verdict v;
    // Only an object with a known extended UUID gets here with the same path, because one without
    // it was accepted above. So the replacement rests on two identifiers that differ.
    if (same_path) {
        v.code = kAdoptedObjectReplaced;
        v.found_key = ext_key;
        v.found_file = side.whole(ext_key);
        v.found = v.found_file->object();
        v.found_name = v.found->name;
        v.found_uuid = v.found->uuid;
        return v;
    }
    v.code = kAdoptedObjectMissing;
    return v;
}

// One adopted thing of the extension with where it is written.
struct Adopted {
    // Not owned. It may point at a local of the caller, so an Adopted must not be kept beyond the
    // call it is built for.
    const XmlPart* part = nullptr;
    std::string subject;        // "Справочник.Товары, реквизит Цена"
    std::string part_label;     // "Реквизит.Цена" ("" for the object)
    std::string extension_rel;  // the extension's file, relative
    fs::path extension_file;
};

// Everything the check learned about one adopted object of the extension.
struct ObjectCheck {
    std::string ext_key;
    std::string label;  // "Справочник.Товары"
    fs::path ext_file;
    std::string ext_rel;
    ObjectXml ext;
    Verdict after, before;
};

// One run of the check over the extension's adopted objects. The constructor gathers the form and
// template files, and run() then walks the object files and collects findings. The index of the
// extension must not be null and must outlive the checker, as must the typical ones that are
// given.
class Checker {
  public:
    Checker(const LoadDump& extension, const LoadDump& before, const LoadDump& after)
        : ext_(extension), before_(before, "ДО"), after_(after, "ПОСЛЕ") {
        collect_listed_files();
    }

    Record run() {
        for (const auto& [key, full] : ext_xml()) {
            // One slash marks an object file such as "catalogs/товары.xml". Deeper files belong to
            // an object and are reached through it.
            if (std::count(key.begin(), key.end(), '/') != 1 || !key.ends_with(".xml")) continue;
            check_object(key, path_from_text(full));
        }
        // Puts findings in the order of the extension's files and lines, whatever order the index
        // gave. Those with the same file and line stay in the order they were found.
        std::stable_sort(findings_.begin(), findings_.end(), [](const Record& a, const Record& b) {
            const std::string fa = to_lower(rec::text(a, "extension_file"));
            const std::string fb = to_lower(rec::text(b, "extension_file"));
            if (fa != fb) return fa < fb;
            return rec::integer(a, "extension_line", 0) < rec::integer(b, "extension_line", 0);
        });
        Record out = Record::array();
        // The findings are moved out, so run() is good for one call.
        for (Record& f : findings_)
            out.push_back(std::move(f));
        return out;
    }

  private:
    const PathIndex& ext_xml() const { return *ext_.xml; }

    // The extension's form and template files by their object's folder
    // ("documents/заказ" -> {"Form", "ФормаДокумента"}): an object file need
    // not list them all.
    void collect_listed_files() {
        for (const auto& [key, full] : ext_xml()) {
            // Three slashes fit "catalogs/товары/forms/форма.xml". The part before the second
            // slash, "catalogs/товары", becomes the key of the map, and the segment between the
            // second and the third, "forms", gives the kind.
            if (std::count(key.begin(), key.end(), '/') != 3 || !key.ends_with(".xml")) continue;
            const std::size_t second = key.find('/', key.find('/') + 1);
            const std::size_t third = key.find('/', second + 1);
            const std::string folder = key.substr(second + 1, third - second - 1);
            const std::string kind = folder == "forms"       ? "Form"
                                     : folder == "templates" ? "Template"
                                                             : "";
            if (kind.empty()) continue;
            // The name is the stem of the real path, not of the key, so it keeps its letter case
            // for the messages.
            listed_files_[key.substr(0, second)].emplace_back(
                kind, path_text(path_from_text(full).stem()));
        }
    }

    // Adds the forms and templates that only have files as parts of the object.
    void add_listed_parts(ObjectXml& ext, const std::string& key) const {
        const auto found = listed_files_.find(without_xml(key));
        if (found == listed_files_.end()) return;
        for (const auto& entry : found->second) {
            // Named, not bound: a lambda may not capture a structured binding in C++20.
            const std::string& kind = entry.first;
            const std::string& name = entry.second;
            // Only direct parts of the object, those with parent 0, are compared, so a form that
            // the object does list is not checked twice.
            const bool listed =
                std::any_of(ext.parts.begin(), ext.parts.end(), [&](const XmlPart& p) {
                    return p.parent == 0 && p.kind == kind && same_text(p.name, name);
                });
            if (listed) continue;
            XmlPart part;
            part.kind = kind;
            part.name = name;
            // Index 0 is the object itself. Entries are added at the end, which keeps each parent
            // ahead of its parts, as check_parts requires.
            part.parent = 0;
            ext.parts.push_back(std::move(part));
        }
    }

    std::string rel_of(const fs::path& full) const {
        return text_after_root(path_text(ext_.root), path_text(full));
    }

    void check_object(const std::string& key, const fs::path& file) {
        // The properties are read first and the whole file only for an adopted object, which
        // spares a full read of the extension's own objects.
        const ObjectProperties properties = read_object_properties(file);
        const std::string label = object_label(key);
        if (!properties.error.empty()) {
            unreadable_extension(file, label, properties.error);
            return;
        }
        // A well-formed file without Properties (Ext/Splash.xml) describes no object.
        if (!properties.read) return;
        // An object with no such property, or with another value, is the extension's own and has
        // nothing to match in the typical dumps.
        if (!properties.object_belonging || !same_text(*properties.object_belonging, "Adopted"))
            return;
        ObjectCheck check;
        check.ext_key = key;
        check.label = label;
        check.ext_file = file;
        check.ext_rel = rel_of(file);
        check.ext = read_object_xml(file);
        if (!check.ext.read) {
            unreadable_extension(file, label, check.ext.error);
            return;
        }
        // Must come before the object() calls below: adding to the vector of parts may move its
        // elements and leave earlier pointers dangling.
        add_listed_parts(check.ext, key);
        check.after = match_object(after_, key, *check.ext.object());
        check.before = match_object(before_, key, *check.ext.object());
        // Absent from both dumps: the adopted-objects notice speaks of it.
        if (check.after.code == kAdoptedObjectMissing && check.before.code == kAdoptedObjectMissing)
            return;
        Adopted adopted{check.ext.object(), label, "", check.ext_rel, file};
        // report() adds the finding and also decides whether the parts are worth a look.
        if (!report(adopted, check.after, check.before)) return;
        check_parts(check);
    }

    // "Справочник.Товары" for catalogs/товары.xml, in the file's letter case.
    std::string object_label(const std::string& key) const {
        // The key is in lower case, so the label is built from the indexed path, which keeps the
        // letters of the file name. The key itself serves if the index has no path for it.
        const std::string* full = ext_xml().find(key);
        const std::string rel = full ? rel_of(path_from_text(*full)) : key;
        const std::string stem = without_xml(rel);
        const std::string name = last_segment(stem);
        std::string label = metadata_label_from_module(stem + "/");
        // The label may come back with the object's name at its end after a space. It is cut off,
        // so that "Справочник Товары" and the name "Товары" give "Справочник.Товары" and not the
        // name twice.
        if (label.ends_with(" " + name)) label = label.substr(0, label.size() - name.size() - 1);
        return label + "." + name;
    }

    // Adds the finding of a verdict; true when the parts can be checked.
    bool report(const Adopted& adopted, const Verdict& after, const Verdict& before) {
        // Without a readable AFTER file there is no verdict, so the finding says just that and the
        // parts are left out. An unreadable BEFORE file gives no finding here; it only prevents
        // the claim that the discrepancy is an old one.
        if (!after.error.empty()) {
            unreadable_typical(adopted, after_, after);
            return false;
        }
        if (after.matches()) return true;
        // The discrepancy is called old only when BEFORE was readable and led to the same code and
        // the same found name.
        const bool already = before.error.empty() && same_verdict(before, after);
        Record details = Record::object();
        details["subject"] = adopted.subject;
        details["old_name"] = adopted.part->name;
        details["new_name"] = after.found_name;
        details["old_uuid"] = adopted.part->extended;
        details["new_uuid"] = after.found_uuid;
        Record finding = make(adopted, after.code, details, already);
        add_fragments(finding, adopted, before, after);
        findings_.push_back(std::move(finding));
        // Under a replaced object every part has another identifier: only a
        // renamed one is looked into.
        return after.located() && after.code == kAdoptedObjectRenamed;
    }

    Record make(const Adopted& adopted, std::string_view code, Record details, bool already) {
        // Takes the object's label off the front of the subject: "Справочник.Товары,
        // Реквизит.Цена" gives "Справочник.Товары". The subject of an object has no comma and is
        // taken whole.
        const std::string object = adopted.subject.substr(0, adopted.subject.find(", "));
        Record finding =
            make_load_finding(rule_of(code), object, adopted.part_label, adopted.extension_rel,
                              adopted.part->line_begin, std::move(details), already);
        if (already) finding["message"] = rec::text(finding, "message") + kAlreadyBeforeTail;
        return finding;
    }

    void add_fragments(Record& finding, const Adopted& adopted, const Verdict& before,
                       const Verdict& after) {
        finding["extension_xml_text"] =
            xml_fragment(adopted.extension_file, adopted.part->line_begin, adopted.part->line_end);
        finding["old_xml_text"] = fragment_of(before_, before);
        finding["new_xml_text"] = fragment_of(after_, after);
    }

    std::string fragment_of(TypicalSide& side, const Verdict& v) const {
        // A missing thing has no place in the typical dump, so its fragment is empty. For a form
        // or template, found_key is the file of its object, and the lines are those of the entry
        // there.
        if (!v.found || v.found_key.empty()) return {};
        const auto path = side.file(v.found_key);
        return path ? xml_fragment(*path, v.found->line_begin, v.found->line_end) : std::string();
    }

    void unreadable_extension(const fs::path& file, const std::string& label,
                              const std::string& error) {
        Record details = Record::object();
        details["subject"] = label;
        details["file"] = rel_of(file);
        details["dump"] = "расширение";
        details["error"] = error.empty() ? std::string("файл не прочитан") : error;
        // A blank part stands in for the object that could not be read, because make() takes the
        // line from a part. It is a local, which is enough since make() finishes with it before
        // the return.
        XmlPart whole;
        Adopted adopted{&whole, label, "", rel_of(file), file};
        findings_.push_back(make(adopted, kLoadXmlUnreadable, std::move(details), false));
    }

    void unreadable_typical(const Adopted& adopted, TypicalSide& side, const Verdict& v) {
        Record details = Record::object();
        details["subject"] = adopted.subject;
        // The full path is shown when the file is still there; if it is gone, its key in the index
        // is all there is to name it by.
        const auto path = side.file(v.error_key);
        details["file"] = path ? path_text(*path) : v.error_key;
        details["dump"] = side.label();
        details["error"] = v.error;
        findings_.push_back(make(adopted, kLoadXmlUnreadable, std::move(details), false));
    }

    // The parts of the adopted object, in document order (a parent before its parts).
    void check_parts(const ObjectCheck& check) {
        const std::vector<XmlPart>& parts = check.ext.parts;
        // Both lists run parallel to the extension's parts: entry i is the typical counterpart of
        // part i, or null when there is none to look under. Since a parent comes before its parts,
        // its entry is final when they are reached.
        std::vector<const XmlPart*> after_of(parts.size(), nullptr);
        std::vector<const XmlPart*> before_of(parts.size(), nullptr);
        std::vector<std::string> label_of(parts.size());
        // Entry 0 is the object, already matched by check_object, and the rest of the walk hangs
        // on it.
        after_of[0] = check.after.found;
        before_of[0] = check.before.found;
        PartFiles after_files{&after_, check.after.found_key, check.after.found_file};
        PartFiles before_files{&before_, check.before.found_key, check.before.found_file};
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const XmlPart& part = parts[i];
            // A null parent closes the whole branch below it: the parent was not adopted, was not
            // found, could not be read or was replaced. One missing tabular section thus gives one
            // finding, not one more for each of its columns.
            if (part.parent < 0 || !after_of[part.parent]) continue;
            // The object's own label is left empty, so a direct part reads "ТабличнаяЧасть.Товары"
            // and an attribute inside it "ТабличнаяЧасть.Товары.Реквизит.Цена".
            const std::string& parent_label = label_of[part.parent];
            label_of[i] = (parent_label.empty() ? "" : parent_label + ".") + part_word(part.kind) +
                          "." + part.name;
            Adopted adopted{&part, check.label + ", " + label_of[i], label_of[i], check.ext_rel,
                            check.ext_file};
            XmlPart listed;  // a form or template: its own file says whether it is adopted
            if (const auto folder = listed_folder(part.kind)) {
                if (!read_listed(check, part, *folder, listed, adopted)) continue;
            } else if (!same_text(part.belonging, "Adopted")) {
                continue;
            }
            // read_listed fills the kind whenever it succeeds, so an empty kind means that the
            // part is described by the object file itself.
            const XmlPart& ext_part = listed.kind.empty() ? part : listed;
            adopted.part = &ext_part;
            Verdict after = match_part(after_files, ext_part, after_of[part.parent], part);
            // With no counterpart of the parent in BEFORE there is nothing to search, and the part
            // counts as missing there.
            Verdict before = before_of[part.parent]
                                 ? match_part(before_files, ext_part, before_of[part.parent], part)
                                 : missing();
            if (!report(adopted, after, before)) continue;
            after_of[i] = after.found;
            // A part that was replaced or missing in BEFORE leaves null here, so the parts below
            // it are taken as missing in that dump.
            before_of[i] =
                before.matches() || before.code == kAdoptedObjectRenamed ? before.found : nullptr;
            check_type(adopted, ext_part, after, before);
        }
    }

    static Verdict missing() {
        Verdict v;
        v.code = kAdoptedObjectMissing;
        return v;
    }

    // Where the parts of one matched typical object are.
    struct PartFiles {
        // The three belong together: key and file name the same typical object, and side is the
        // dump that read it. The pointers are borrowed, and both are used only when a matched
        // parent exists.
        TypicalSide* side;
        std::string key;
        const ObjectXml* file;
    };

    // The extension's file of a form or template: read, and whether adopted.
    bool read_listed(const ObjectCheck& check, const XmlPart& part, const std::string& folder,
                     XmlPart& listed, Adopted& adopted) {
        // Follows the layout of the dump: "catalogs/товары.xml", "Forms" and "ФормаЭлемента" give
        // "catalogs/товары/forms/формаэлемента.xml".
        const std::string key = without_xml(check.ext_key) + "/" + to_lower(folder) + "/" +
                                to_lower(part.name) + ".xml";
        const std::string* full = ext_xml().find(key);
        if (!full) return false;
        const fs::path file = path_from_text(*full);
        const ObjectXml own = read_object_xml(file);
        // From here on the finding points at the form's or template's own file, because the
        // adoption and the lines of the part are written there and not in the object file.
        adopted.extension_rel = rel_of(file);
        adopted.extension_file = file;
        if (!own.read) {
            Record details = Record::object();
            details["subject"] = adopted.subject;
            details["file"] = adopted.extension_rel;
            details["dump"] = "расширение";
            details["error"] = own.error;
            XmlPart whole;
            Adopted at{&whole, adopted.subject, adopted.part_label, adopted.extension_rel, file};
            findings_.push_back(make(at, kLoadXmlUnreadable, std::move(details), false));
            return false;
        }
        if (!same_text(own.object()->belonging, "Adopted")) return false;
        listed = *own.object();
        // The kind of the entry is kept, as the candidates are filtered by it. It also tells
        // check_parts that the copy was filled.
        listed.kind = part.kind;
        if (listed.name.empty()) listed.name = part.name;
        return true;
    }

    // Matches a part under the typical part `parent` of a matched object file.
    // Forms and templates are listed by name: their UUIDs are in their own
    // files, whose heads are read; a file the object does not list counts too.
    Verdict match_part(const PartFiles& files, const XmlPart& ext, const XmlPart* parent,
                       const XmlPart& listed_in) {
        std::vector<const XmlPart*> candidates;
        const std::vector<XmlPart>& parts = files.file->parts;
        // Entries name their parent by index, so the pointer is turned back into its place in the
        // parts; for the object itself that is 0.
        const int parent_index = static_cast<int>(parent - parts.data());
        const auto folder = listed_folder(listed_in.kind);
        if (folder) {
            // The file of the same name usually is the one: only when it is
            // not are the other forms' heads read.
            if (auto same = same_named_listed(files, ext, parent_index, listed_in.kind, *folder))
                return *same;
        }
        bool named = false;
        for (const XmlPart& p : parts) {
            if (p.parent != parent_index || p.kind != listed_in.kind) continue;
            // Remembers whether the object file lists this name at all, which decides below if an
            // unlisted file has to be looked for.
            named = named || same_text(p.name, ext.name);
            // The entry of a form or template is replaced by a copy that carries the UUID from its
            // own file, so that match_among can compare identifiers. Other parts have theirs in
            // the object file and are used in place.
            candidates.push_back(folder ? with_own_uuid(files, *folder, p) : &p);
        }
        if (folder && !named) {
            XmlPart unlisted;
            unlisted.kind = listed_in.kind;
            unlisted.name = ext.name;
            // The file must really be in the dump; without this test a form that was deleted would
            // become a candidate by its bare name and pass as found.
            if (files.side->file(listed_key(files.key, *folder, ext.name)))
                candidates.push_back(with_own_uuid(files, *folder, unlisted));
        }
        Verdict v = match_among(ext, candidates);
        v.found_key = files.key;
        v.found_file = files.file;
        return v;
    }

    // The verdict when the typical file of the same name extends the same
    // UUID (or the extension names none); nothing otherwise.
    std::optional<Verdict> same_named_listed(const PartFiles& files, const XmlPart& ext,
                                             int parent_index, const std::string& kind,
                                             const std::string& folder) {
        const ObjectXml* head = files.side->head(listed_key(files.key, folder, ext.name));
        // An absent or unreadable head is not reported here: the caller goes on to compare all
        // entries of that kind.
        if (!head || !head->read) return std::nullopt;
        // The name is the same but the identifier is not, so the form may have been renamed and
        // its old name reused. Only the full comparison can tell.
        if (!ext.extended.empty() && !same_text(head->object()->uuid, ext.extended))
            return std::nullopt;
        Verdict v;
        for (const XmlPart& p : files.file->parts)
            if (p.parent == parent_index && p.kind == kind && same_text(p.name, ext.name))
                v.found = &p;  // the object's entry, for the fragment
        if (!v.found) {
            XmlPart unlisted;
            unlisted.kind = kind;
            unlisted.name = ext.name;
            // The object does not list the form, yet its file exists. A bare entry is kept to give
            // the verdict something to point at, because a null found would read as "not located".
            v.found = &kept_parts_.emplace_back(std::move(unlisted));
        }
        v.found_name = v.found->name;
        v.found_key = files.key;
        v.found_file = files.file;
        return v;
    }

    static std::string listed_key(const std::string& object_key, const std::string& folder,
                                  const std::string& name) {
        return without_xml(object_key) + "/" + to_lower(folder) + "/" + to_lower(name) + ".xml";
    }

    // A copy of a form or template entry with the UUID of its own file; kept
    // for the whole run, since verdicts point at it.
    const XmlPart* with_own_uuid(const PartFiles& files, const std::string& folder,
                                 const XmlPart& entry) {
        // The cached entry is left untouched. The copy keeps its lines, so the fragment can still
        // be cut from the object file.
        XmlPart copy = entry;
        const ObjectXml* head = files.side->head(listed_key(files.key, folder, entry.name));
        // If the head cannot be read, the entry's own UUID stays. When that is empty, match_among
        // accepts an equal name without calling the part replaced.
        if (head && head->read) copy.uuid = head->object()->uuid;
        return &kept_parts_.emplace_back(std::move(copy));
    }

    void check_type(const Adopted& adopted, const XmlPart& ext, const Verdict& after,
                    const Verdict& before) {
        // Types are compared only when both the extension and AFTER state one; a part without a
        // type is not a discrepancy.
        if (!ext.has_type || ext.type.empty() || !after.found || !after.found->has_type) return;
        // The comparison is by meaning, not by text, so types that are merely written differently
        // give no finding.
        if (same_type_meaning(ext.type, after.found->type)) return;
        // Asks whether the extension already disagreed with BEFORE, not whether BEFORE equals
        // AFTER. If the extension has a string, BEFORE a number and AFTER a date, the mismatch
        // counts as an old one.
        const bool already = before.found && before.found->has_type &&
                             !same_type_meaning(ext.type, before.found->type);
        Record details = Record::object();
        details["subject"] = adopted.subject;
        details["extension_type"] = type_meaning_text(ext.type);
        details["new_type"] = type_meaning_text(after.found->type);
        if (before.found && before.found->has_type)
            details["old_type"] = type_meaning_text(before.found->type);
        Record finding = make(adopted, kAdoptedAttributeTypeChanged, std::move(details), already);
        add_fragments(finding, adopted, before, after);
        findings_.push_back(std::move(finding));
    }

    LoadDump ext_;
    TypicalSide before_;
    TypicalSide after_;
    std::vector<Record> findings_;
    // Maps an object's key without ".xml" to the kind and name of each of its form and template
    // files. It is filled once in the constructor and only read afterwards.
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> listed_files_;
    // A deque, because verdicts hold pointers to its elements: adding at the end of a deque does
    // not move those already there, while a vector would.
    std::deque<XmlPart> kept_parts_;
};

}  // namespace

std::string load_rule_title(std::string_view code) {
    static const std::map<std::string_view, std::string_view> kTitles = {
        {kAdoptedObjectMissing, "Заимствованного объекта или его части нет после обновления"},
        {kAdoptedObjectRenamed, "Заимствованный объект или его часть переименованы"},
        {kAdoptedObjectReplaced, "Под именем заимствованного объекта теперь другой объект"},
        {kAdoptedAttributeTypeChanged, "Изменился тип заимствованного реквизита"},
        {kLoadXmlUnreadable, "Не удалось прочитать XML-файл для проверки загрузки"},
    };
    // A code without a title of its own still gets a readable heading with the code in it.
    const auto found = kTitles.find(code);
    return found == kTitles.end() ? "Проверка загрузки: " + std::string(code)
                                  : std::string(found->second);
}

// The list is built on the first call and lives to the end of the program, so the returned span
// and the pointers from find_load_rule stay valid.
std::span<const LoadRule> load_rules() {
    // The rules of objects and their parts, then those of forms.
    static const std::vector<LoadRule> all = [] {
        std::vector<LoadRule> rules(std::begin(kRules), std::end(kRules));
        const std::vector<LoadRule>& forms = form_load_rules();
        rules.insert(rules.end(), forms.begin(), forms.end());
        return rules;
    }();
    return all;
}

// Returns null for an unknown code, unlike rule_of, which always yields some rule. If a code were
// listed twice, the first entry would win, and object rules come before form rules.
const LoadRule* find_load_rule(std::string_view code) {
    for (const LoadRule& rule : load_rules())
        if (rule.code == code) return &rule;
    return nullptr;
}

Record check_adopted_objects(const LoadDump& extension, const LoadDump& before,
                             const LoadDump& after) {
    // Checker dereferences this index without a test, so the null case has to end here. For the
    // typical dumps a null index is allowed and acts as a dump with no files.
    if (!extension.xml) return Record::array();
    return Checker(extension, before, after).run();
}

Record load_findings_summary(const Record& findings) {
    Record counts = Record::object();
    counts["count"] = 0;
    // The known severities start at zero, so readers find the same fields even in an empty report
    // or when the argument is not an array.
    for (const char* key : {"CRITICAL", "HIGH", "REVIEW", "INFO"})
        counts[key] = 0;
    if (!findings.is_array()) return counts;
    counts["count"] = static_cast<long long>(findings.size());
    for (const Record& f : findings) {
        // A severity outside the four gets a slot of its own. That slot is null at first, not a
        // number, and therefore starts at 1.
        Record& slot = counts[rec::text(f, "severity")];
        slot = slot.is_number_integer() ? slot.get<long long>() + 1 : 1;
    }
    return counts;
}

// One line of NAME=number pairs in a fixed order. REVIEW and INFO findings are included in the
// total but have no number of their own.
std::string load_findings_console_line(const Record& findings) {
    const Record counts = load_findings_summary(findings);
    return "LOAD_FINDINGS=" + std::to_string(rec::integer(counts, "count", 0)) +
           " CRITICAL=" + std::to_string(rec::integer(counts, "CRITICAL", 0)) +
           " HIGH=" + std::to_string(rec::integer(counts, "HIGH", 0));
}

std::string load_findings_person_line(const Record& findings) {
    const Record counts = load_findings_summary(findings);
    const long long critical = rec::integer(counts, "CRITICAL", 0);
    const long long high = rec::integer(counts, "HIGH", 0);
    // Only the two upper severities are looked at; REVIEW and INFO findings do not change this
    // line.
    if (critical == 0 && high == 0) return "Проверка загрузки: замечаний нет";
    return "Проверка загрузки: " +
           count_text(critical, "критическое", "критических", "критических") + ", " +
           count_text(high, "предупреждение", "предупреждения", "предупреждений");
}

bool has_critical_load_finding(const Record& findings) {
    return rec::integer(load_findings_summary(findings), "CRITICAL", 0) != 0;
}

namespace {

// The extension's adopted forms with their typical files: a form whose own
// XML (".../Forms/<Имя>.xml", "CommonForms/<Имя>.xml") says Adopted and that
// has "Ext/Form.xml". A form without that file in AFTER is left to the check
// of adopted parts, which reports it missing or renamed.
std::vector<AdoptedFormFiles> adopted_form_files(const AnalysisContext& context,
                                                 const PathIndex& ext, const PathIndex& before,
                                                 const PathIndex& after) {
    static constexpr std::string_view kFormXml = "/ext/form.xml";
    static constexpr std::string_view kModule = "/ext/form/module.bsl";
    const std::string ext_root = path_text(context.ext_root);
    std::vector<AdoptedFormFiles> forms;
    for (const auto& item : ext) {
        const std::string& key = item.first;
        if (!key.ends_with(kFormXml)) continue;
        // Takes the suffix off: "catalogs/товары/forms/формаэлемента/ext/form.xml" gives
        // "catalogs/товары/forms/формаэлемента". With ".xml" added that is the form's own
        // description, and with kModule added the key of its module.
        const std::string form_key = key.substr(0, key.size() - kFormXml.size());
        const std::string* descriptor = ext.find(form_key + ".xml");
        const std::string* after_form = after.find(key);
        if (descriptor == nullptr || after_form == nullptr) continue;
        const ObjectXml own = read_object_xml(path_from_text(*descriptor));
        // The form's own file decides whether it is adopted; forms that the extension brought
        // itself have no typical counterpart to compare with.
        if (!own.read || own.object() == nullptr || !same_text(own.object()->belonging, "Adopted"))
            continue;
        // "Catalogs/Товары/Forms/ФормаЭлемента" or "CommonForms/Форма", as the file writes it.
        const std::string form_rel = text_after_root(ext_root, *descriptor);
        // Four characters are the ".xml" of the descriptor, which the key it was found under is
        // known to end with.
        const std::string stem = form_rel.substr(0, form_rel.size() - 4);
        const std::string form_name = stem.substr(stem.rfind('/') + 1);
        AdoptedFormFiles form;
        const std::size_t forms_at = stem.rfind("/Forms/");
        // "Catalogs/Товары/Forms/ФормаЭлемента" belongs to the object "Catalogs/Товары" and
        // becomes the part "Форма.ФормаЭлемента". A common form has no owner, so its whole stem is
        // the object and the part is just "Форма".
        const std::string object_stem =
            forms_at == std::string::npos ? stem : stem.substr(0, forms_at);
        const std::string object_name = object_stem.substr(object_stem.rfind('/') + 1);
        std::string label = metadata_label_from_module(object_stem + "/");
        if (label.ends_with(" " + object_name))
            label = label.substr(0, label.size() - object_name.size() - 1);
        form.object = label + "." + object_name;
        form.part = forms_at == std::string::npos ? "Форма" : "Форма." + form_name;
        form.extension_form = path_from_text(item.second);
        form.extension_form_file = text_after_root(ext_root, item.second);
        const std::string module_key = form_key + std::string(kModule);
        // Turns ".../Ext/Form.xml" into ".../Ext/Form/Module.bsl". The index of the extension used
        // here holds XML files, so the module is looked for on disk.
        const fs::path ext_module =
            path_from_text(item.second.substr(0, item.second.size() - 4) + "/Module.bsl");
        if (file_exists(ext_module)) form.extension_module = ext_module;
        // The BEFORE form and the modules of both dumps are optional and stay unset when not
        // indexed. The AFTER form is certain to exist, as forms without it were skipped above.
        if (const std::string* f = before.find(key)) form.before_form = path_from_text(*f);
        if (const std::string* m = context.old_index.find(module_key))
            form.before_module = path_from_text(*m);
        form.after_form = path_from_text(*after_form);
        if (const std::string* m = context.new_index.find(module_key))
            form.after_module = path_from_text(*m);
        forms.push_back(std::move(form));
    }
    return forms;
}

}  // namespace

Record run_load_check(const AnalysisContext& context) {
    // The three indexes are locals handed on by address, so they have to live until both checks
    // below are done. All of them go through the memo of the context.
    const PathIndex ext =
        index_xml_paths_unverified(context.ext_root, "РАСШ", {}, context.index_memo);
    const PathIndex before =
        index_xml_paths_unverified(context.old_root, "ДО", {}, context.index_memo);
    const PathIndex after =
        index_xml_paths_unverified(context.new_root, "ПОСЛЕ", {}, context.index_memo);
    Record findings = check_adopted_objects({context.ext_root, &ext}, {context.old_root, &before},
                                            {context.new_root, &after});
    // The adopted forms: their event interceptions, command actions and the
    // typical elements the extension refers to.
    for (Record& finding : check_adopted_forms(adopted_form_files(context, ext, before, after),
                                               cached_form_modules()))
        findings.push_back(std::move(finding));
    return findings;
}

void add_load_findings(Record& report, Record findings) {
    // The plan receives its copy first, because the findings are moved into the report below. Both
    // places are assigned rather than appended to, so a second run replaces the earlier findings.
    // A report without a plan does not get one.
    if (report.contains("adaptation_plan") && report["adaptation_plan"].is_object())
        report["adaptation_plan"]["load_findings"] = findings;
    report.erase("load_findings");
    report["load_findings"] = std::move(findings);
}

// Changes the caller's report in place and returns the same object, so that the call can be
// chained.
Record& load_check_stage(const AnalysisContext& context, Record& report) {
    add_load_findings(report, run_load_check(context));
    return report;
}

}  // namespace korvane
