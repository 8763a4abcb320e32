/*
 * Compares the calls that extension modules make into typical modules with the declarations those
 * modules hold before and after an update, and turns each broken call into a finding. Calls are
 * gathered first and grouped by object key, so a typical module is read once however many calls
 * name it. The BEFORE tables must be loaded first, because they decide which AFTER modules are
 * requested. Both sets sit in one request vector that worker threads fill and the final pass reads
 * by index. Findings come out in order of lower-cased extension path, then in text order within a
 * module.
 */
#include "engine/audit/calls.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/audit/call_scan.hpp"
#include "engine/bsl/bsl.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/fork_join.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// ---------------------------------------------------------------- methods

struct MethodInfo {
    // Declaration facts of one method, the only thing kept from a typical module once it has been
    // read.
    bool exported = false;
    // False when the header could not be read as a parameter list. The counts below then mean
    // nothing, and the argument check is skipped.
    bool params_known = false;
    // Parameters without a default value, so the smallest number of arguments a call may pass;
    // total is the largest.
    int required = 0;
    int total = 0;
    std::string declaration;
};

using MethodTable = std::unordered_map<std::string, MethodInfo>;

// A parameter declaration with a default value: [Знач] Имя = …
bool has_default_value(std::string_view param) {
    const std::vector<BslToken> tokens = bsl_code_tokens(param);
    std::size_t i = 0;
    // The by-value keyword stands before the name, so it is stepped over to leave the name and "="
    // as the next two tokens. "Знач А = 1" and "А = 1" both give true, "Знач А" gives false.
    if (i < tokens.size() && tokens[i].is(BslKeyword::Val)) ++i;
    return i + 1 < tokens.size() && tokens[i].kind == BslTokenKind::Identifier &&
           tokens[i + 1].is_operator("=");
}

// Takes the flags, the raw header and the parameter texts from method_signature, then counts those
// without a default. For "(А, Б = 1, В = 2)" that gives required 1 and total 3.
MethodInfo method_info(const BslMethod& method) {
    const Record sig = method_signature(&method);
    MethodInfo info;
    info.exported = sig["export"].get<bool>();
    info.declaration = sig["raw"].get<std::string>();
    const Record& params = sig["params"];
    info.total = static_cast<int>(params.size());
    for (const auto& p : params)
        if (!has_default_value(p.get<std::string>())) ++info.required;
    // An empty list means no parameters only when the header really has an
    // empty list; a header that did not parse (a comment after it, an
    // unclosed list) leaves the count unknown.
    info.params_known = true;
    if (params.empty()) {
        const std::string& raw = info.declaration;
        // First opening and last closing parenthesis, so whatever lies between them must be blank.
        // "Процедура А()" is a known empty list; with "()" followed by a comment that has its own
        // parentheses, the span is not blank and the count stays unknown.
        const std::size_t open = raw.find('(');
        const std::size_t close = raw.rfind(')');
        info.params_known = open != std::string::npos && close != std::string::npos &&
                            close > open &&
                            is_blank(std::string_view(raw).substr(open + 1, close - open - 1));
    }
    return info;
}

// Builds the same kind of table as scan_declarations, but from an already parsed module. Names are
// folded with identifier_key on both sides, since the map's own keys are not relied on to have
// that form.
MethodTable table_of(const MethodMap& methods, const std::unordered_set<std::string>& wanted) {
    MethodTable table;
    for (const auto& [key, method] : methods) {
        std::string name = identifier_key(method.name);
        if (wanted.count(name)) table[std::move(name)] = method_info(method);
    }
    return table;
}

// The wanted name must already be in identifier_key form; only the method names are folded here.
bool defines_method(const MethodMap& methods, const std::string& wanted) {
    for (const auto& [key, method] : methods)
        if (identifier_key(method.name) == wanted) return true;
    return false;
}

// D0 and D1 lead the Russian letters that may_be_end tests byte by byte. Any other non-ASCII lead
// byte, such as that of a no-break space, is left for the expression to judge.
bool other_non_ascii(unsigned char b0) {
    return b0 >= 0x80 && b0 != 0xD0 && b0 != 0xD1;
}

// К к, then after four more letters П п Ф ф: КонецПроцедуры / КонецФункции
// (the letters of "Конец" are two bytes in any letter case).
bool may_be_end(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' ||
                               line[i] == '\f' || line[i] == '\r'))
        ++i;
    // Reading past the end yields 0, which matches none of the bytes tested below, so short lines
    // need no separate length checks.
    const auto at = [&](std::size_t k) {
        return k < line.size() ? static_cast<unsigned char>(line[k]) : 0;
    };
    const unsigned char b0 = at(i), b1 = at(i + 1);
    if (other_non_ascii(b0)) return true;
    if (!(b0 == 0xD0 && (b1 == 0x9A || b1 == 0xBA))) return false;
    // "Конец" takes five letters of two bytes, so the sixth letter starts 10 bytes after the
    // first. D0 9F and D0 BF are П and п, D0 A4 is Ф, and D1 84 is ф.
    const unsigned char c0 = at(i + 10), c1 = at(i + 11);
    return (c0 == 0xD0 && (c1 == 0x9F || c1 == 0xBF || c1 == 0xA4)) || (c0 == 0xD1 && c1 == 0x84);
}

// The lines of a text split at CR LF, lone CR and LF, as the method parser
// numbers them, without copying the text.
std::vector<std::string_view> bsl_lines(std::string_view text) {
    // The views point into the caller's text, which must outlive them. The result is never empty:
    // an empty text gives one empty line, and a final line break adds an empty last line.
    std::vector<std::string_view> lines;
    lines.reserve(text.size() / 32 + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF counts as one break; without this step each such pair would add an empty line and
        // shift the numbering.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// The declarations of the wanted methods of a module (keys as
// identifier_key gives them), read without the rest of the parse: the same
// walk as the method parser (headers only outside methods, a method runs to
// its end line; a later method of the same name replaces an earlier one).
MethodTable scan_declarations(std::string_view text,
                              const std::unordered_set<std::string>& wanted) {
    // Only the cheap byte tests run on every line; the expressions run just on lines that pass
    // them. Keys are compared in identifier_key form, the same form as the wanted set.
    const std::vector<std::string_view> lines = bsl_lines(text);
    MethodTable table;
    const Regex& start_re = kMethodStartRe();
    const Regex& end_re = kMethodEndRe();
    std::size_t i = 0;
    while (i < lines.size()) {
        std::optional<Match> header;
        if (may_be_method_header(lines[i])) header = start_re.match(lines[i]);
        if (!header) {
            ++i;
            continue;
        }
        // A method with no end line runs to the end of the text, so nothing after its header is
        // taken for another declaration.
        std::size_t end = lines.size() - 1;
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            if (may_be_end(lines[j]) && end_re.match(lines[j])) {
                end = j;
                break;
            }
        }
        std::string key = identifier_key(header->group(2));
        if (wanted.count(key)) {
            // Only the fields set here are filled, and the object goes no further than
            // method_info.
            BslMethod method;
            method.kind = header->str(1);
            method.async = header_is_async(lines[i], *header);
            method.name = header->str(2);
            const std::size_t last = std::min(end, i + 19);
            for (std::size_t k = i; k <= last; ++k) {
                if (k > i) method.text.push_back('\n');
                method.text.append(lines[k]);
            }
            table[std::move(key)] = method_info(method);
        } else {
            table.erase(key);
        }
        // Continues after the end line, so text inside a body that looks like a header is not
        // matched.
        i = end + 1;
    }
    return table;
}

// ---------------------------------------------------------------- locals

// Names used as variables in tokens [from, to) of a module's code: assigned
// (a name, not a member, followed by "="), declared with Перем or taken by a
// Для Каждого loop.
void collect_locals(const std::vector<BslToken>& code, std::size_t from, std::size_t to,
                    std::unordered_set<std::string>& out) {
    for (std::size_t i = from; i < to; ++i) {
        const BslToken& t = code[i];
        // The token before the range may be looked at, so a range that starts right after a full
        // stop still sees a member. In "Объект.Поле = 1", Поле is therefore not a variable.
        const bool member = i > 0 && code[i - 1].is_operator(".");
        if (t.kind == BslTokenKind::Identifier && !member && i + 1 < to &&
            code[i + 1].is_operator("=")) {
            out.insert(identifier_key(t.text));
        } else if (t.is(BslKeyword::Each) && i + 1 < to &&
                   code[i + 1].kind == BslTokenKind::Identifier) {
            out.insert(identifier_key(code[i + 1].text));
        } else if (t.is(BslKeyword::Var)) {
            // One declaration may list several names, so each identifier up to the semicolon is
            // taken.
            for (std::size_t j = i + 1; j < to && !code[j].is_operator(";"); ++j)
                if (code[j].kind == BslTokenKind::Identifier)
                    out.insert(identifier_key(code[j].text));
        }
    }
}

// One extension module prepared for the check.
struct ExtensionModule {
    // Points into the extension modules of the context, which must outlive this object.
    const ModuleInfo* module = nullptr;
    // The code tokens of the module text, comments left out.
    std::vector<BslToken> code;
    // Candidates in text order; many turn out not to name a typical module and are dropped later
    // by object key.
    std::vector<TypicalCall> calls;
    // Locals per method start line (0: the module body), built on demand.
    std::map<int, std::unordered_set<std::string>> locals;

    // The tokens on lines first…last (1-based, inclusive).
    std::pair<std::size_t, std::size_t> token_range(int first, int last) const {
        auto by_line = [](const BslToken& t, int line) { return t.line < line; };
        const auto from = std::lower_bound(code.begin(), code.end(), first, by_line);
        const auto to = std::lower_bound(from, code.end(), last + 1, by_line);
        return {static_cast<std::size_t>(from - code.begin()),
                static_cast<std::size_t>(to - code.begin())};
    }

    void collect_lines(int first, int last, std::unordered_set<std::string>& names) const {
        const auto [from, to] = token_range(first, last);
        collect_locals(code, from, to, names);
    }

    // Both the header line and the end line count as inside the method. A null result means the
    // line belongs to the module body.
    const BslMethod* method_at(int line) const {
        for (const auto& [key, method] : module->methods)
            if (method.start_line <= line && line <= method.end_line) return &method;
        return nullptr;
    }

    const std::unordered_set<std::string>& locals_at(const BslMethod* method) {
        // Lines start at 1, so 0 cannot clash with a method's start line.
        const int slot = method ? method->start_line : 0;
        auto found = locals.find(slot);
        if (found != locals.end()) return found->second;
        // The set is filled through this reference and returned by reference; elements of a
        // std::map stay in place when later calls add other slots.
        std::unordered_set<std::string>& names = locals[slot];
        if (method) {
            const Record signature = method_signature(method);
            for (const auto& p : signature["param_names"])
                names.insert(identifier_key(p.get<std::string>()));
            // Starts below the first header line, whose parameter names were already taken from
            // the signature.
            collect_lines(method->start_line + 1, method->end_line, names);
        }
        // Module variables and the module body, outside every method.
        int next = 1;
        std::vector<std::pair<int, int>> spans;
        for (const auto& [key, m] : module->methods)
            spans.emplace_back(m.start_line, m.end_line);
        // The gap walk needs spans in line order, which the iteration order of the method map is
        // not assumed to give.
        std::sort(spans.begin(), spans.end());
        const int last_line = code.empty() ? 0 : code.back().line;
        for (const auto& [start, end] : spans) {
            if (start > next) collect_lines(next, start - 1, names);
            // Taking the larger value keeps the position from moving back if spans overlap.
            next = std::max(next, end + 1);
        }
        if (next <= last_line) collect_lines(next, last_line, names);
        return names;
    }
};

// The code is the key into kCallTexts, so the strings in both places must stay the same.
struct CallCase {
    const char* code;
    const char* severity;
};

constexpr CallCase kModuleRemoved{"CALL_MODULE_REMOVED", "CRITICAL"};
constexpr CallCase kMethodRemoved{"CALL_METHOD_REMOVED", "CRITICAL"};
constexpr CallCase kMethodNotExported{"CALL_METHOD_NOT_EXPORTED", "CRITICAL"};
constexpr CallCase kArgumentsMismatch{"CALL_ARGUMENTS_MISMATCH", "HIGH"};

// The `after` pointer may be null for the two "removed" cases, which do not use it. The last
// branch dereferences both it and call.arguments, so an arguments mismatch must come with both
// set.
std::string call_message(const CallCase& c, const TypicalCall& call, const MethodInfo* after) {
    const std::string target = call.object + "." + call.method;
    const std::string code = c.code;
    if (code == kModuleRemoved.code)
        return "Вызываемый типовой модуль " + call.object +
               " был в конфигурации ДО и не найден ПОСЛЕ обновления: вызов " + target +
               "() перестанет работать.";
    if (code == kMethodRemoved.code)
        return "Экспортный метод " + target +
               " был в конфигурации ДО и отсутствует ПОСЛЕ обновления.";
    if (code == kMethodNotExported.code)
        return "Метод " + target +
               " ПОСЛЕ обновления больше не экспортный: из расширения его вызвать нельзя.";
    // Required 2 of total 2 prints "2", while required 1 of total 3 prints "от 1 до 3".
    std::string expected =
        after->required == after->total
            ? std::to_string(after->total)
            : "от " + std::to_string(after->required) + " до " + std::to_string(after->total);
    return "Вызов " + target + " передаёт аргументов: " + std::to_string(*call.arguments) +
           ", а ПОСЛЕ обновления метод принимает " + expected + ".";
}

// Both ends are inclusive: required 1 and total 3 accept 1, 2 or 3 arguments. Meaningful only when
// params_known is set.
bool fits(const MethodInfo& info, int n) {
    return info.required <= n && n <= info.total;
}

// Reads the declarations of the given typical modules on `workers` threads.
// A module the context already parsed is taken from it.
struct ModuleRequest {
    // The pointers are borrowed from the path index, the module map and the set of called methods,
    // and must stay valid until load_tables returns. A null `loaded` means the file has to be
    // read.
    const std::string* full_path = nullptr;
    const ModuleInfo* loaded = nullptr;
    const std::unordered_set<std::string>* wanted = nullptr;
    MethodTable table;
};

// A module's text as read_text decodes it, without copying a UTF-8 file.
std::string module_text(const std::string& full_path) {
    std::string bytes = platform::read_bounded_file(path_from_text(full_path), kModuleReadLimit);
    if (!utf8_valid(bytes)) return decode_text(bytes);
    // Drops the three-byte UTF-8 mark, which would otherwise stand before the first line's text
    // and hide a header there.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    return bytes;
}

// Loads requests[first…].
void load_tables(std::vector<ModuleRequest>& requests, int workers, std::size_t first = 0) {
    // Each index is handed out once, so a worker writes its own request's table without a lock.
    // The vector must not grow while the workers run.
    std::atomic<std::size_t> next{first};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= requests.size()) return;
            ModuleRequest& r = requests[i];
            try {
                r.table = r.loaded ? table_of(r.loaded->methods, *r.wanted)
                                   : scan_declarations(module_text(*r.full_path), *r.wanted);
            } catch (...) {
                // Keeps only the first failure. The workers go on with the remaining requests, and
                // the exception is raised again on the calling thread after the fork has finished.
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    // The inner minimum stops the unsigned subtraction from wrapping when `first` lies past the
    // end. With 5 requests, first = 3 and 8 workers, two threads are asked for.
    const std::size_t threads =
        std::min<std::size_t>(requests.size() - std::min(first, requests.size()),
                              static_cast<std::size_t>(std::max(1, workers)));
    fork_join(
        threads, [&](std::size_t) { work(); }, "korvane-calls");
    if (failure) std::rethrow_exception(failure);
}

const ModuleInfo* loaded_module(const ModuleMap& modules, const std::string& key) {
    return modules.find(key);
}

// Report texts of one finding code. The row order of the table below is also the order that
// call_codes returns.
struct CallText {
    const char* code;
    const char* rule;
    const char* action;
};

constexpr CallText kCallTexts[] = {
    {"CALL_MODULE_REMOVED", "Вызываемый типовой модуль удалён обновлением",
     "Найти, куда перенесены модуль или его методы в новой версии, и исправить вызов."},
    {"CALL_METHOD_REMOVED", "Вызываемый экспортный метод удалён обновлением",
     "Найти замену метода в новой версии типовой конфигурации (перенос, переименование) и "
     "исправить вызов."},
    {"CALL_METHOD_NOT_EXPORTED", "Вызываемый метод больше не экспортный",
     "Найти экспортный метод, заменяющий этот, или перенести нужную логику в расширение."},
    {"CALL_ARGUMENTS_MISMATCH", "Число аргументов вызова не подходит к новой сигнатуре",
     "Сверить вызов с новой сигнатурой метода и передать нужные аргументы."},
};

// Compares by content, not by pointer, and gives null for an unknown code, which the two public
// functions turn into an empty string.
const CallText* call_text(std::string_view code) {
    for (const auto& t : kCallTexts)
        if (code == t.code) return &t;
    return nullptr;
}

}  // namespace

std::string call_rule_text(std::string_view code) {
    const CallText* t = call_text(code);
    return t ? t->rule : "";
}

std::string call_action_text(std::string_view code) {
    const CallText* t = call_text(code);
    return t ? t->action : "";
}

const std::vector<std::string>& call_codes() {
    // Built from the table on the first call and kept for the whole run, so the returned reference
    // stays valid and a new row shows up without further changes.
    static const std::vector<std::string> codes = [] {
        std::vector<std::string> out;
        for (const auto& t : kCallTexts)
            out.emplace_back(t.code);
        return out;
    }();
    return codes;
}

Record analyze_typical_calls(const AnalysisContext& context, const ProgressCallback& progress) {
    emit_progress(progress, "Проверяю вызовы типовых модулей…", 0, 0);
    // These map an object key to the path key of its module, so a call and files from different
    // dumps can be matched without comparing paths.
    const auto before_layout = layout_of(context.old_index);
    const auto after_layout = layout_of(context.new_index);
    const auto ext_layout = layout_of(context.ext_modules);

    // 1. Calls of every extension module, in path order.
    std::vector<ExtensionModule> modules;
    modules.reserve(context.ext_modules.size());
    for (const auto& [key, module] : context.ext_modules) {
        ExtensionModule em;
        em.module = &module;
        em.code = bsl_code_tokens(module.text);
        em.calls = find_typical_calls(em.code);
        // A module without candidate calls cannot give a finding, so its tokens are not kept.
        if (em.calls.empty()) continue;
        modules.push_back(std::move(em));
    }
    {
        // The sort key is computed once per module rather than in each comparison. It fixes the
        // order of the findings independently of the order of the module map.
        std::vector<std::pair<std::string, ExtensionModule>> keyed;
        keyed.reserve(modules.size());
        for (auto& em : modules) {
            std::string key = to_lower(em.module->rel_path);
            keyed.emplace_back(std::move(key), std::move(em));
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        modules.clear();
        for (auto& [key, em] : keyed)
            modules.push_back(std::move(em));
    }

    // 2. The typical modules those calls name, BEFORE and AFTER, with the
    //    methods called in each.
    std::unordered_map<std::string, std::unordered_set<std::string>> wanted;
    for (const auto& em : modules) {
        for (const auto& call : em.calls) {
            std::string object =
                object_key(call.manager ? call.collection : kCommonModules, call.name);
            // A call whose object had no module BEFORE is dropped here, which also removes most
            // ordinary variable and property chains.
            if (before_layout.count(object))
                wanted[std::move(object)].insert(identifier_key(call.method));
        }
    }
    std::vector<ModuleRequest> requests;
    // Slots are indexes rather than pointers, because the request vector grows again for the AFTER
    // modules and may move its elements.
    std::unordered_map<std::string, std::size_t> before_table, after_table;
    auto request = [&](const PathIndex& index, const ModuleMap& loaded,
                       std::unordered_map<std::string, std::size_t>& slots,
                       const std::string& object, const std::string& key,
                       const std::unordered_set<std::string>& methods) {
        slots[object] = requests.size();
        ModuleRequest r;
        r.full_path = index.find(key);
        r.loaded = loaded_module(loaded, key);
        // Borrows the set held in `wanted`, which is not changed after the collecting loop above.
        r.wanted = &methods;
        requests.push_back(std::move(r));
    };
    for (const auto& [object, methods] : wanted)
        request(context.old_index, context.old_modules, before_table, object,
                before_layout.at(object), methods);
    // Must finish before the next loop, which reads these tables to choose the AFTER modules.
    load_tables(requests, context.workers);
    // Only an object that exports a called method BEFORE can yield a finding,
    // so only those need their AFTER module.
    const std::size_t before_count = requests.size();
    for (const auto& [object, slot] : before_table) {
        // The tables hold only called methods, so one exported entry is enough to need the AFTER
        // module.
        bool exports_called = false;
        for (const auto& [name, info] : requests[slot].table)
            exports_called = exports_called || info.exported;
        auto after = after_layout.find(object);
        if (exports_called && after != after_layout.end())
            request(context.new_index, context.new_modules, after_table, object, after->second,
                    wanted.at(object));
    }
    // Starts at the first AFTER request, so the BEFORE tables are not read a second time.
    load_tables(requests, context.workers, before_count);

    // 3. The findings.
    Record findings = Record::array();
    for (auto& em : modules) {
        // One set per extension module: the same method called twice on one line is reported once,
        // while calls on different lines each get a finding.
        std::set<std::tuple<int, std::string, std::string>> seen;
        for (const auto& call : em.calls) {
            const std::string object =
                object_key(call.manager ? call.collection : kCommonModules, call.name);
            auto before_slot = before_table.find(object);
            if (before_slot == before_table.end()) continue;
            const MethodTable& before = requests[before_slot->second].table;
            const std::string method = identifier_key(call.method);
            auto before_method = before.find(method);
            // A method that was missing or not exported BEFORE was not callable then, so its
            // absence now is no effect of the update.
            if (before_method == before.end() || !before_method->second.exported) continue;

            const CallCase* found = nullptr;
            const MethodInfo* after_info = nullptr;
            auto after_slot = after_table.find(object);
            // No AFTER slot means the module is gone. The other reason for a missing slot, no
            // called method being exported BEFORE, was already ruled out by the check above.
            if (after_slot == after_table.end()) {
                found = &kModuleRemoved;
            } else {
                const MethodTable& after = requests[after_slot->second].table;
                auto after_method = after.find(method);
                if (after_method == after.end()) {
                    found = &kMethodRemoved;
                } else if (!after_method->second.exported) {
                    found = &kMethodNotExported;
                    after_info = &after_method->second;
                } else {
                    after_info = &after_method->second;
                    const MethodInfo& old_info = before_method->second;
                    // Reports only a call that stopped fitting. If the method took 1 to 2
                    // arguments and now takes exactly 3, a call with 2 is reported, but one with 4
                    // is not, since it did not fit BEFORE either. An unknown BEFORE list does not
                    // hold a finding back.
                    if (call.arguments && after_info->params_known &&
                        !fits(*after_info, *call.arguments) &&
                        (!old_info.params_known || fits(old_info, *call.arguments)))
                        found = &kArgumentsMismatch;
                }
            }
            if (!found) continue;

            // The extension's own module of the same object may define the method.
            auto ext_object = ext_layout.find(object);
            if (ext_object != ext_layout.end() &&
                defines_method(context.ext_modules.find(ext_object->second)->methods, method))
                continue;
            // A variable of the same name is not the module.
            const int line = call.line;
            const BslMethod* enclosing = em.method_at(line);
            // A manager call is tested by its collection word, so "Справочники.Товары" gives
            // "справочники"; a module call is tested by the module name.
            const std::string first_word = identifier_key(
                call.manager ? std::string_view(call.object).substr(0, call.object.find('.'))
                             : std::string_view(call.name));
            // Done this late because building the locals is costly, and most calls never reach
            // this point.
            if (em.locals_at(enclosing).count(first_word)) continue;
            if (!seen.emplace(line, object, method).second) continue;

            const std::string& typical_key = before_layout.at(object);
            Record finding = Record::object();
            finding["type"] = "call";
            finding["severity"] = found->severity;
            finding["code"] = found->code;
            finding["extension_module"] = em.module->rel_path;
            finding["extension_method"] = enclosing ? Record(enclosing->name) : Record(nullptr);
            finding["line"] = line;
            finding["object"] = call.object;
            finding["method"] = call.method;
            finding["arguments"] = call.arguments ? Record(*call.arguments) : Record(nullptr);
            finding["typical_module"] =
                text_after_root(path_text(context.old_root), *context.old_index.find(typical_key));
            finding["before_declaration"] = before_method->second.declaration;
            // Null when the module or the method is gone; otherwise the declaration that the call
            // no longer suits.
            finding["after_declaration"] =
                after_info ? Record(after_info->declaration) : Record(nullptr);
            finding["message"] = call_message(*found, call, after_info);
            findings.push_back(std::move(finding));
        }
    }
    // The first number counts BEFORE and AFTER modules together, so an object present in both may
    // add two.
    emit_progress(progress,
                  "Вызовы типовых модулей: прочитано " + std::to_string(requests.size()) +
                      ", замечаний " + std::to_string(findings.size()),
                  1, 1);
    return findings;
}

Record& check_typical_calls(const AnalysisContext& context, Record& report,
                            const ProgressCallback& progress) {
    Record findings = analyze_typical_calls(context, progress);
    // The copy for the plan is made before the list is moved into the report; in the reverse order
    // the plan would receive a moved-from value.
    if (report.contains("adaptation_plan") && report["adaptation_plan"].is_object())
        report["adaptation_plan"]["call_findings"] = findings;
    report["call_findings"] = std::move(findings);
    return report;
}

}  // namespace korvane
