#include "engine/bsl/declaration.hpp"

#include "engine/bsl/bsl.hpp"
#include "engine/bsl/signatures.hpp"
#include "engine/core/text.hpp"

namespace korvane {

namespace {

// The line without its comment: "//" outside a string literal starts one.
std::string_view code_part(std::string_view line) {
    ParamTextReader reader;
    for (std::size_t i = 0; i < line.size();) {
        if (!reader.in_string() && line.compare(i, 2, "//") == 0) return line.substr(0, i);
        reader.read(line, i);
    }
    return line;
}

bool is_export_line(std::string_view line) {
    return to_lower(trim(code_part(line))) == "экспорт";
}

std::string collapse_spaces(std::string_view text) {
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        if (is_space(utf8_next(text, i))) {
            space = true;
            continue;
        }
        if (space && !out.empty()) out.push_back(' ');
        space = false;
        out.append(text.substr(from, i - from));
    }
    return out;
}

}  // namespace

MethodDeclaration method_declaration(const std::vector<std::string>& lines) {
    MethodDeclaration result;
    if (lines.empty()) return result;
    result.line_count = 1;
    const std::size_t open = lines[0].find('(');
    if (open == std::string::npos || lines.size() < 2) return result;

    ParamTextReader reader;
    std::size_t i = open;
    reader.read(lines[0], i);
    std::string params;
    // The last line is the method's end and never part of the declaration.
    for (std::size_t li = 0; li + 1 < lines.size(); ++li) {
        const std::string_view line = lines[li];
        if (li > 0) {
            i = 0;
            params.push_back(' ');
        }
        while (i < line.size()) {
            if (!reader.in_string() && line.compare(i, 2, "//") == 0) break;
            const std::size_t at = i;
            const ParamTextReader::Step step = reader.read(line, i);
            if (step == ParamTextReader::Step::Close && reader.depth() == 0) {
                result.closed = true;
                result.close_line = li;
                result.close_column = at;
                result.params_text = std::move(params);
                result.line_count = li + 1;
                const bool export_follows = trim(code_part(line.substr(i))).empty() &&
                                            li + 2 < lines.size() && is_export_line(lines[li + 1]);
                if (export_follows) ++result.line_count;
                return result;
            }
            params.append(line.substr(at, i - at));
        }
        reader.end_string();
    }
    return result;
}

MethodParts split_method_text(std::string_view text) {
    MethodParts parts;
    std::vector<std::string> lines = split_lines(text);
    if (lines.empty()) return parts;
    const std::size_t head = method_declaration(lines).line_count;
    parts.end = lines.back();
    if (lines.size() <= 2) {
        parts.declaration.push_back(std::move(lines.front()));
        return parts;
    }
    parts.declaration.assign(std::make_move_iterator(lines.begin()),
                             std::make_move_iterator(lines.begin() + static_cast<long>(head)));
    parts.body.assign(std::make_move_iterator(lines.begin() + static_cast<long>(head)),
                      std::make_move_iterator(lines.end() - 1));
    return parts;
}

std::vector<std::string> declaration_params(const MethodDeclaration& declaration) {
    std::vector<std::string> params;
    if (!declaration.closed) return params;
    for (const std::string& param : split_params(declaration.params_text))
        params.push_back(collapse_spaces(param));
    return params;
}

std::optional<std::pair<std::string, std::string>> retarget_declaration(
    std::string_view extension_text, std::string_view typical_text) {
    const std::vector<std::string> ext = split_lines(extension_text);
    const std::vector<std::string> typical = split_lines(typical_text);
    const MethodDeclaration ext_decl = method_declaration(ext);
    const MethodDeclaration typical_decl = method_declaration(typical);
    if (!ext_decl.closed || !typical_decl.closed) return std::nullopt;
    const auto ext_head = kMethodStartRe().match(ext.front());
    const auto typical_head = kMethodStartRe().match(typical.front());
    if (!ext_head || !typical_head) return std::nullopt;

    std::vector<std::string> lines(
        typical.begin(), typical.begin() + static_cast<long>(typical_decl.close_line) + 1);
    std::string& close = lines.back();
    close.erase(typical_decl.close_column + 1);
    close += ext[ext_decl.close_line].substr(ext_decl.close_column + 1);
    for (std::size_t i = ext_decl.close_line + 1; i < ext_decl.line_count; ++i)
        lines.push_back(ext[i]);
    lines.front().replace(typical_head->start(2), typical_head->end(2) - typical_head->start(2),
                          ext_head->group(2));

    const bool same_kind = to_lower(ext_head->group(1)) == to_lower(typical_head->group(1));
    return std::make_pair(join(lines, "\n"), same_kind ? ext.back() : typical.back());
}

}  // namespace korvane
