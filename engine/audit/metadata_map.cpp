/*
 * Maps the modules of an extension to the XML files of the objects above them and reports how
 * those files fared between BEFORE and AFTER. Each module path yields candidate XML paths, which
 * are looked up in lower case in the three indexes. Files found in BEFORE or AFTER are parsed with
 * expat, whose callbacks fill an IdentityScan with a name and a UUID. For a file present in BEFORE
 * but not in AFTER, similar AFTER paths are ranked, parsed and kept as rename candidates. Parsed
 * AFTER identities are shared by all objects within one call.
 */
#include "engine/audit/metadata_map.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <expat.h>

#include "engine/audit/rename_candidates.hpp"
#include "engine/core/fork_join.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform_read.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/regex.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/xml_stream.hpp"

namespace korvane {

namespace {

// AFTER paths less similar than this are not considered at all, even if their UUID would match.
constexpr double kMetadataPathMin = 0.6;
// From this similarity on, a path is kept as a candidate without a matching name or UUID.
constexpr double kMetadataStrongPath = 0.82;
// Bounds how many AFTER files a single vanished object can cause to be parsed.
constexpr std::size_t kMetadataParsedMax = 30;
constexpr std::size_t kMetadataCandidatesMax = 5;

// Splits at '/' and drops empty components, so "/a//b/" gives "a" and "b", and an empty path gives
// no parts.
std::vector<std::string> path_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// --- XML identity -----------------------------------------------------------

struct IdentityScan {
    // Set once the parser exists, because identity_end needs the handle to stop the parse early.
    XML_Parser parser = nullptr;
    // Per open element: its leading text, and whether a child has started.
    std::vector<std::pair<std::string, bool>> stack;
    std::optional<std::string> name;
    std::optional<std::string> uuid;
};

// A loose shape test: 32 to 40 hex digits or hyphens in any arrangement, which admits UUIDs both
// with hyphens (36 characters) and without (32). The expression is built once, on first use.
const Regex& uuid_text_re() {
    static const Regex re("[0-9a-fA-F-]{32,40}");
    return re;
}

// Opening a child closes the parent's text collection. For <a>x<b/>y</a> the text of a is "x", so
// whitespace and text between children is never gathered.
void XMLCALL identity_start(void* data, const XML_Char*, const XML_Char**) {
    auto* scan = static_cast<IdentityScan*>(data);
    if (!scan->stack.empty()) scan->stack.back().second = true;
    scan->stack.emplace_back(std::string(), false);
}

// Expat may deliver one run of text in several calls, and s is not null-terminated, so pieces are
// appended by length.
void XMLCALL identity_text(void* data, const XML_Char* s, int len) {
    auto* scan = static_cast<IdentityScan*>(data);
    if (scan->stack.empty() || scan->stack.back().second) return;
    scan->stack.back().first.append(s, static_cast<std::size_t>(len));
}

// Takes the first fitting value in the order elements close, at any depth. Elements without
// leading text are ignored, and an id that fails the UUID test leaves the slot open for a later
// one.
void XMLCALL identity_end(void* data, const XML_Char* qname) {
    auto* scan = static_cast<IdentityScan*>(data);
    std::string text;
    if (!scan->stack.empty()) {
        // The text is moved out first, since pop_back destroys the entry that holds it.
        text = std::move(scan->stack.back().first);
        scan->stack.pop_back();
    }
    const std::string_view value = trim(text);
    if (value.empty()) return;
    std::string_view local(qname);
    const std::size_t sep = local.rfind(kXmlNsSeparator);
    if (sep != std::string_view::npos) local.remove_prefix(sep + 1);
    const std::string tag = to_lower(local);
    if (tag == "name" && !scan->name) {
        scan->name = std::string(value);
    } else if ((tag == "uuid" || tag == "id") && !scan->uuid && uuid_text_re().fullmatch(value)) {
        // Lower case makes UUIDs from two dumps comparable with plain equality.
        scan->uuid = to_lower(value);
    }
    if (scan->name && scan->uuid) XML_StopParser(scan->parser, XML_FALSE);
}

}  // namespace

// The name and uuid keys are present in each result, null when not found, so callers can read them
// through a const Record without testing for them.
Record xml_identity(const std::filesystem::path& file) {
    const std::string path = path_text(file);
    Record identity = Record::object();
    identity["name"] = nullptr;
    identity["uuid"] = nullptr;
    identity["path"] = path;

    // Declared before the parser that keeps a pointer to it, so it is destroyed after that parser.
    IdentityScan scan;
    const XmlParserOwner owner =
        make_xml_parser(&scan, identity_start, identity_end, identity_text);
    if (!owner) {
        identity["error"] = "out of memory";
        return identity;
    }
    scan.parser = owner.get();

    std::string error;
    // A file that is not regular or is over the XML limit ends the run.
    const std::unique_ptr<platform::BoundedFile> in = open_xml_file(file);
    if (!in) error = "cannot open file: " + path;
    if (in) {
        // The predicate repeats the condition under which identity_end stops the parser.
        const XmlStreamEnd end =
            stream_xml(owner.get(), *in, 64 * 1024, [&] { return scan.name && scan.uuid; });
        if (end.kind == XmlStreamEnd::Kind::Unreadable) error = "cannot read file: " + path;
        if (end.kind == XmlStreamEnd::Kind::Malformed)
            error = end.expat_error + ": line " + std::to_string(end.line) + ", column " +
                    std::to_string(end.column);
    }

    // Values found before a read or syntax error are still reported, next to the error.
    if (scan.name) identity["name"] = *scan.name;
    if (scan.uuid) identity["uuid"] = *scan.uuid;
    if (!error.empty()) identity["error"] = error;
    return identity;
}

// Builds one XML path per leading directory prefix of at least two components, leaving out the
// last two. "Catalogs/Goods/Ext/ObjectModule.bsl" gives just "Catalogs/Goods.xml"; paths of fewer
// than four components give nothing.
std::vector<std::string> related_metadata_candidates(const std::string& module_rel) {
    const std::vector<std::string> parts = path_components(module_rel);
    std::vector<std::string> result;
    std::unordered_set<std::string> seen;
    std::string prefix;
    // Written as i + 2 <= size because size - 2 would wrap around for short paths.
    for (std::size_t i = 1; i + 2 <= parts.size(); ++i) {
        if (i > 1) prefix += '/';
        prefix += parts[i - 1];
        // The skip comes after the append, as the first component must still be part of the longer
        // prefixes.
        if (i < 2) continue;
        std::string candidate = prefix + ".xml";
        if (seen.insert(to_lower(candidate)).second) result.push_back(std::move(candidate));
    }
    return result;
}

Record targeted_metadata_map(const AnalysisContext& context, const ProgressCallback& progress) {
    // The XML indexes are taken without checking every cached path up front (a
    // dump holds about a hundred thousand XML files, and only a few hundred are
    // used here): an entry counts only once its file is seen to exist, which
    // gives the same result as an index of existing files only. BEFORE and
    // AFTER are indexed side by side.
    fork_join(
        2,
        [&](std::size_t i) {
            context.xml_index(i == 0 ? XmlIndexes::After : XmlIndexes::Before, progress);
        },
        "korvane-xml");
    const PathIndex& old_xml = context.xml_index(XmlIndexes::Before);
    const PathIndex& new_xml = context.xml_index(XmlIndexes::After);
    const PathIndex& ext_xml = context.xml_index(XmlIndexes::Extension, progress);
    // Null means either that the key is not indexed or that the indexed file is gone.
    auto existing = [](const PathIndex& index, const std::string& key) -> const std::string* {
        const std::string* full = index.find(key);
        return full && file_exists(path_from_text(*full)) ? full : nullptr;
    };

    // AFTER files may be candidates of several vanished objects: parse each once.
    std::unordered_map<std::string, Record> identities;
    // References into an unordered_map survive later insertions, so a returned identity stays
    // valid while others are added. Failed parses are cached too.
    auto identity_of = [&identities](const std::string& full) -> const Record& {
        auto it = identities.find(full);
        if (it == identities.end())
            it = identities.emplace(full, xml_identity(path_from_text(full))).first;
        return it->second;
    };

    Record items = Record::array();
    std::unordered_set<std::string> handled;
    for (const auto& [ext_key, module] : context.ext_modules) {
        for (const std::string& candidate : related_metadata_candidates(module.rel_path)) {
            const std::string key = to_lower(candidate);
            // Modules of one object share candidates; the lower-case key makes sure each is
            // reported once.
            if (handled.count(key)) continue;
            const std::string* old_full = existing(old_xml, key);
            const std::string* new_full = existing(new_xml, key);
            const bool in_ext = existing(ext_xml, key) != nullptr;
            if (!old_full && !new_full && !in_ext) continue;
            handled.insert(key);

            Record item = Record::object();
            item["relative_path"] = candidate;
            item["old_exists"] = old_full != nullptr;
            item["new_exists"] = new_full != nullptr;
            item["extension_exists"] = in_ext;
            // Needs no cache: handled lets each BEFORE key through once.
            item["old_identity"] =
                old_full ? xml_identity(path_from_text(*old_full)) : Record(nullptr);
            item["new_identity"] = new_full ? identity_of(*new_full) : Record(nullptr);
            // ADDED covers every case without a BEFORE file, including one found only in the
            // extension.
            const char* status = old_full && new_full ? "SAME_PATH"
                                 : old_full           ? "REMOVED_OR_MOVED"
                                                      : "ADDED";
            item["status"] = status;

            if (old_full && !new_full) {
                // Existence is tested inside the search, so missing files do not use up the limit.
                // Results come with the highest similarity first.
                auto similar = top_similar_index_paths(
                    key, new_xml, kMetadataPathMin, kMetadataParsedMax,
                    [](const std::string& full) { return file_exists(path_from_text(full)); });

                // Points into item, so candidates are collected in kept and item is changed only
                // after the last read of this reference.
                const Record& old_identity = item["old_identity"];
                Record kept = Record::array();
                for (const auto& [new_key, similarity] : similar) {
                    // The key came from this same index, so find cannot return null here.
                    const std::string& full = *new_xml.find(new_key);
                    const Record& identity = identity_of(full);
                    // Without the is_string test two unknown UUIDs would match, as null equals
                    // null. The name test below has the same guard.
                    const bool same_uuid = old_identity["uuid"].is_string() &&
                                           old_identity["uuid"] == identity["uuid"];
                    const bool same_name = old_identity["name"].is_string() &&
                                           old_identity["name"] == identity["name"];
                    // At similarity 0.70 a shared name or UUID is required; at 0.85 the path alone
                    // is enough. Paths dropped here do not count towards the limit checked next.
                    if (!same_uuid && !same_name && similarity < kMetadataStrongPath) continue;
                    if (kept.size() >= kMetadataCandidatesMax) break;
                    Record found = Record::object();
                    found["relative_path"] =
                        lexical_relative_text(path_from_text(full), context.new_root);
                    found["path_similarity"] = round3(similarity);
                    found["same_uuid"] = same_uuid;
                    found["same_name"] = same_name;
                    found["identity"] = identity;
                    kept.push_back(std::move(found));
                }
                // The key is left out when nothing qualified, so readers must allow for its
                // absence.
                if (!kept.empty()) item["rename_candidates"] = std::move(kept);
            }
            items.push_back(std::move(item));
        }
    }
    return items;
}

}  // namespace korvane
