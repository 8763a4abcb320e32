/*
 * Detects a method whose body has become a single call and looks up the method that call names,
 * returning its texts from before and after an update. delegation_call works on the tokens of one
 * method and needs no dump. find_moved_logic runs it on both versions, stops when both name the
 * same callee, and then chooses the module to search: the intercepted module through the context's
 * module maps, or a common module through the path indexes. Identifiers are compared through
 * identifier_key, never as raw text. An empty optional means that no moved logic was established.
 */
#include "engine/repair/moved_logic.hpp"

#include <utility>
#include <vector>

#include "engine/audit/call_scan.hpp"
#include "engine/bsl/declaration.hpp"
#include "engine/bsl/reader.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/matching.hpp"
#include "engine/dumps/paths.hpp"

namespace korvane {

namespace {

// Accepts the Russian and the English name of the call; both go through identifier_key, like the
// name being tested.
bool is_continue_call(std::string_view name) {
    const std::string key = identifier_key(name);
    return key == identifier_key("ПродолжитьВызов") || key == identifier_key("ProceedWithCall");
}

// The code tokens of a method's body: no comments, no preprocessor lines.
std::vector<BslToken> body_code(const std::string& body_text) {
    // The tokens are copied, but their text still points into body_text, so the caller has to keep
    // that string alive while it uses the result.
    std::vector<BslToken> out;
    for (const BslToken& t : bsl_code_tokens(body_text))
        if (t.kind != BslTokenKind::Preprocessor) out.push_back(t);
    return out;
}

// Index just past the ")" that closes the "(" at `open`, or 0 when it does not close.
std::size_t after_arguments(const std::vector<BslToken>& tokens, std::size_t open) {
    // Nested calls only move the depth. In `F(A(1), 2);` with `open` at 1, the depth goes 1, 2, 1,
    // 0 and the result is 9, the index of ";".
    int depth = 0;
    for (std::size_t i = open; i < tokens.size(); ++i) {
        if (tokens[i].is_operator("(")) ++depth;
        if (tokens[i].is_operator(")") && --depth == 0) return i + 1;
    }
    // A real result is at least 1, so 0 is free to mean failure.
    return 0;
}

// The object name of a module path: the common module's or the object's
// folder, or the form's for a form module.
std::string module_object_name(const std::string& module_path) {
    // Starts with one empty part so that parts.back() is valid before the first separator.
    std::vector<std::string> parts(1);
    for (char c : module_path) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    // Stopping one short of the end keeps parts[i + 1] in range.
    // "Documents/Order/Forms/Main/Ext/Form/Module.bsl" gives "Main".
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (to_lower(parts[i]) == "forms") return parts[i + 1];
    // The folder just above "Ext" names the object: "CommonModules/Sales/Ext/Module.bsl" gives
    // "Sales". The test on `i` keeps a leading "Ext" from reading before the first part.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (to_lower(parts[i]) == "ext" && i > 0) return parts[i - 1];
    return parts.size() > 1 ? parts[1] : module_path;
}

// The module of the common module `name` in a dump: the loaded one when the
// context holds it, else read from its path.
std::optional<ModuleInfo> common_module(const PathIndex& index, const ModuleMap& loaded,
                                        const std::filesystem::path& root,
                                        const std::string& name) {
    // Index keys are reduced by layout_key before the comparison, so the entry is found by a scan
    // and not by a direct lookup. The first match decides.
    const std::string wanted = object_key(kCommonModules, name);
    for (const auto& [key, full_path] : index) {
        if (layout_key(key) != wanted) continue;
        if (const ModuleInfo* module = loaded.find(key)) return *module;
        return load_module_path(root, path_from_text(full_path));
    }
    return std::nullopt;
}

}  // namespace

// Consumes the tokens from left to right with `i`; a token left over at the end rejects the body.
// `Возврат Sales.Calc(A) + 1;` fails because the arguments end at "+", which is neither ";" nor
// the end.
std::optional<DelegationCall> delegation_call(const BslMethod& method) {
    const MethodParts parts = split_method_text(method.text);
    const std::string body = join(parts.body, "\n");  // the tokens point into it
    const std::vector<BslToken> tokens = body_code(body);
    std::size_t i = 0;
    if (i < tokens.size() && tokens[i].is(BslKeyword::Return)) ++i;
    if (i < tokens.size() && tokens[i].is(BslKeyword::Await)) ++i;
    DelegationCall call;
    // One qualifier at most is taken. For `A.B.C()` this step removes "A.", and the next check
    // fails because "B" is followed by a full stop and not by "(".
    if (i + 1 < tokens.size() && tokens[i].kind == BslTokenKind::Identifier &&
        tokens[i + 1].is_operator(".")) {
        // Copied into a string because the token text dies with `body` when the function returns.
        call.module = std::string(tokens[i].text);
        i += 2;
    }
    if (i + 1 >= tokens.size() || tokens[i].kind != BslTokenKind::Identifier ||
        !tokens[i + 1].is_operator("("))
        return std::nullopt;
    call.method = std::string(tokens[i].text);
    std::size_t end = after_arguments(tokens, i + 1);
    if (end == 0) return std::nullopt;
    while (end < tokens.size() && tokens[end].is_operator(";"))
        ++end;
    if (end != tokens.size() || is_continue_call(call.method)) return std::nullopt;
    // An unqualified call to its own name is recursion. A qualified one passes here, since the
    // module's name is unknown at this point; find_moved_logic rejects it later.
    if (call.module.empty() && identifier_key(call.method) == identifier_key(method.name))
        return std::nullopt;
    return call;
}

std::string MovedLogic::target() const {
    return module + "." + method;
}

std::optional<MovedLogic> find_moved_logic(const AnalysisContext& context,
                                           const std::string& module_path,
                                           const BslMethod& old_method,
                                           const BslMethod& new_method) {
    const std::optional<DelegationCall> call = delegation_call(new_method);
    if (!call) return std::nullopt;
    // An empty `before` does not end the search: a method that did its own work earlier is just
    // the case wanted.
    const std::optional<DelegationCall> before = delegation_call(old_method);
    if (before && identifier_key(before->module) == identifier_key(call->module) &&
        identifier_key(before->method) == identifier_key(call->method))
        return std::nullopt;

    const std::string own_name = module_object_name(module_path);
    // Only a common module can be called by its own name. In common module "Sales" the call
    // `Sales.Calc()` stays in the same module, while in a document named "Sales" it goes to the
    // common module.
    const bool own_common =
        layout_key(to_lower(module_path)) == object_key(kCommonModules, own_name);
    const bool same_module = call->module.empty() || (own_common && identifier_key(call->module) ==
                                                                        identifier_key(own_name));

    std::optional<ModuleInfo> old_module, new_module;
    if (same_module) {
        if (const ModuleInfo* m = find_matching_module(module_path, context.new_modules))
            new_module = *m;
        if (const ModuleInfo* m = find_matching_module(module_path, context.old_modules))
            old_module = *m;
    } else {
        new_module =
            common_module(context.new_index, context.new_modules, context.new_root, call->module);
        // Leaves before the BEFORE dump is searched, since without the AFTER module there is no
        // result.
        if (!new_module) return std::nullopt;
        old_module =
            common_module(context.old_index, context.old_modules, context.old_root, call->module);
    }
    if (!new_module) return std::nullopt;
    const BslMethod* callee = new_module->methods.find_name(call->method);
    if (callee == nullptr) return std::nullopt;
    // Catches the qualified self-call, such as `Sales.Calc()` inside Calc of common module Sales,
    // which delegation_call lets through.
    if (same_module && identifier_key(callee->name) == identifier_key(new_method.name))
        return std::nullopt;

    MovedLogic moved;
    moved.module = same_module ? own_name : module_object_name(new_module->rel_path);
    moved.method = callee->name;
    moved.new_method_text = callee->text;
    // The BEFORE side is optional: when its module or the callee is absent, old_method_text stays
    // empty and the result is still returned.
    if (old_module) {
        if (const BslMethod* old_callee = old_module->methods.find_name(call->method))
            moved.old_method_text = old_callee->text;
    }
    return moved;
}

}  // namespace korvane
