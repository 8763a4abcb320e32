/*
 * Keeps the list of a dump's relative paths in a JSON file per root and kind, so that a later run
 * can take the list without walking the folders. Saving records the paths, the folders with their
 * modification times, a fingerprint of the root and a digest of it all. Loading accepts the file
 * only if it is private, whole and of the same fingerprint, and then compares the folder times.
 * CheckedFolders remembers comparisons already made, or moves them to side threads; in that mode
 * lists are handed out before they are verified, and confirm tells afterwards whether they held.
 * Failures while loading or saving only mean that there is no cache.
 */
#include "engine/dumps/path_cache.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/core/fork_join.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/platform_thread.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/dumps/platform.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Twenty hex digits, 80 bits of the hash, stand for the root in the file name. The text must come
// from the resolved path, as it does in cache_file and save_path_cache; otherwise a saved file
// would not be found again.
std::string cache_key(const std::string& resolved_root) {
    return sha256_hex(resolved_root).substr(0, 20);
}

// The members of a cache file as read; checked_contents judges them.
struct CacheMembers {
    std::optional<double> schema;
    std::optional<std::string> fingerprint;
    std::optional<std::vector<std::string>> dirs;
    std::optional<std::vector<std::int64_t>> dir_mtimes;
    std::optional<std::vector<std::string>> paths;
    std::optional<std::string> digest;
};

// Reads a path cache file without building a document: only the members of
// CacheMembers are kept.
class CacheReader : public nlohmann::json_sax<Record> {
  public:
    CacheMembers got;
    // Once false it stays false for the rest of the reading, and parse_path_cache then rejects the
    // file, even if a repeated key later brings a good list.
    bool lists_ok = true;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    // The parser reports negative integers here and the others through number_unsigned, so both
    // have to feed the time list. A time before the epoch arrives by this way.
    bool number_integer(number_integer_t v) override {
        if (in_list_ == List::mtimes && depth_ == 2) {
            got.dir_mtimes->push_back(static_cast<std::int64_t>(v));
            return true;
        }
        return number(static_cast<double>(v));
    }
    bool number_unsigned(number_unsigned_t v) override {
        // A number above INT64_MAX cannot be a stored time. It falls through to number, which
        // marks the list as spoilt instead of letting the cast wrap.
        if (in_list_ == List::mtimes && depth_ == 2 &&
            v <= static_cast<number_unsigned_t>(INT64_MAX)) {
            got.dir_mtimes->push_back(static_cast<std::int64_t>(v));
            return true;
        }
        return number(static_cast<double>(v));
    }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        if (depth_ == 2 && in_list_ == List::paths) {
            got.paths->push_back(std::move(v));
            return true;
        }
        if (depth_ == 2 && in_list_ == List::dirs) {
            got.dirs->push_back(std::move(v));
            return true;
        }
        // Has to come before the assignments: it clears what an earlier member of the same name
        // left, and would otherwise clear the new text.
        value();
        if (depth_ == 1 && key_ == "fingerprint") got.fingerprint = std::move(v);
        if (depth_ == 1 && key_ == "sha256") got.digest = std::move(v);
        return true;
    }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        if (depth_ == 0) is_object_ = true;
        value();
        ++depth_;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        // Only a list that is a direct member of the top object is collected. Calling emplace
        // starts it afresh, so a repeated key replaces the earlier list instead of adding to it.
        if (depth_ == 1 && key_ == "paths") {
            got.paths.emplace();
            in_list_ = List::paths;
        } else if (depth_ == 1 && key_ == "dirs") {
            got.dirs.emplace();
            in_list_ = List::dirs;
        } else if (depth_ == 1 && key_ == "dir_mtimes") {
            got.dir_mtimes.emplace();
            in_list_ = List::mtimes;
        } else {
            value();
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        // Depth 1 after the decrement means that the member's own list has closed. A nested array
        // ends at depth 2 or more and leaves in_list_ as it was.
        if (depth_ == 1) in_list_ = List::none;
        return true;
    }
    bool key(string_t& k) override {
        // Keys of nested objects are passed over, so a "schema" inside another member is not
        // mistaken for the file's own.
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    bool top_is_object() const { return is_object_; }

  private:
    enum class List { none, paths, dirs, mtimes };

    // Any value other than what is recorded: a value of another type inside
    // a list spoils the list; a repeated key drops what the earlier one gave.
    bool value() {
        if (depth_ == 2 && in_list_ != List::none) lists_ok = false;
        if (depth_ == 1) {
            if (key_ == "schema") got.schema.reset();
            if (key_ == "fingerprint") got.fingerprint.reset();
            if (key_ == "sha256") got.digest.reset();
            if (key_ == "paths") got.paths.reset();
            if (key_ == "dirs") got.dirs.reset();
            if (key_ == "dir_mtimes") got.dir_mtimes.reset();
        }
        return true;
    }
    bool number(double v) {
        value();
        if (depth_ == 1 && key_ == "schema") got.schema = v;
        return true;
    }

    // 0 is outside the document, 1 among the members of the top object, and 2 inside a list or
    // object that is the value of such a member.
    int depth_ = 0;
    List in_list_ = List::none;
    bool is_object_ = false;
    std::string key_;
};

// The cache file as this program (or any writer of compact JSON without
// escapes) writes it: {"schema": 3, "root": "...", "fingerprint": "...",
// "dirs": ["...", ...], "dir_mtimes": [n, ...], "paths": ["...", ...],
// "sha256": "..."}. Returns false on anything else, and the general reader
// takes over.
class FastCacheReader {
  public:
    CacheMembers got;

    // Members may come in any order, and a repeated one replaces the earlier. Missing members are
    // not noticed here; checked_contents finds them. After a false result got may be half filled
    // and must not be used.
    bool parse(std::string_view text) {
        t_ = text;
        pos_ = 0;
        if (!skip_ws() || t_[pos_] != '{') return false;
        ++pos_;
        while (true) {
            std::string_view key;
            if (!skip_ws() || !string(key) || !skip_ws() || t_[pos_] != ':') return false;
            ++pos_;
            if (!skip_ws()) return false;
            if (key == "schema") {
                if (!schema()) return false;
            } else if (key == "root") {
                std::string_view ignored;
                if (!string(ignored)) return false;
            } else if (key == "fingerprint" || key == "sha256") {
                std::string_view v;
                if (!string(v)) return false;
                (key == "sha256" ? got.digest : got.fingerprint) = std::string(v);
            } else if (key == "paths") {
                if (!text_list(got.paths)) return false;
            } else if (key == "dirs") {
                if (!text_list(got.dirs)) return false;
            } else if (key == "dir_mtimes") {
                if (!number_list(got.dir_mtimes)) return false;
            } else {
                return false;
            }
            if (!skip_ws()) return false;
            if (t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (t_[pos_] != '}') return false;
            ++pos_;
            return !skip_ws();  // nothing may follow
        }
    }

  private:
    // Skips white space; false at the end of the text.
    bool skip_ws() {
        // The other readers look at t_[pos_] without a bounds check, so a true result from here,
        // or a check of their own, has to come before each such look.
        while (pos_ < t_.size() &&
               (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\r' || t_[pos_] == '\t'))
            ++pos_;
        return pos_ < t_.size();
    }
    bool string(std::string_view& out) {
        if (t_[pos_] != '"') return false;
        std::size_t end = t_.find('"', pos_ + 1);
        if (end == std::string_view::npos) return false;
        std::string_view body = t_.substr(pos_ + 1, end - pos_ - 1);
        bool ascii = true;
        for (char ch : body) {
            auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == '\\') return false;
            ascii = ascii && c < 0x80;
        }
        if (!ascii && !utf8_valid(body)) return false;
        out = body;
        pos_ = end + 1;
        return true;
    }
    // An integer that fits 64 bits, optionally negative.
    bool integer(std::int64_t& out) {
        const bool negative = t_[pos_] == '-';
        if (negative) ++pos_;
        const std::size_t start = pos_;
        // A negative number may go one further than a positive one, because INT64_MIN has no
        // positive counterpart.
        const std::uint64_t limit = static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0);
        std::uint64_t value = 0;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
            const auto digit = static_cast<std::uint64_t>(t_[pos_] - '0');
            // Tests before multiplying, so that value cannot overflow. With the positive limit
            // 9223372036854775807 and value 922337203685477580, a digit 7 still passes, while for
            // 8 the right side drops to 922337203685477579 and the number is refused.
            if (value > (limit - digit) / 10) return false;
            value = value * 10 + digit;
            ++pos_;
        }
        const std::size_t digits = pos_ - start;
        // JSON allows no leading zeros: "0" passes and "07" does not. The count is tested first
        // because start may lie at the end of the text. A fraction such as 1.5 stops at the point,
        // where the caller finds neither a comma nor a closing bracket.
        if (digits == 0 || (t_[start] == '0' && digits > 1)) return false;
        out = negative ? static_cast<std::int64_t>(0 - value) : static_cast<std::int64_t>(value);
        return true;
    }
    bool schema() {
        std::int64_t value = 0;
        if (t_[pos_] == '-' || !integer(value)) return false;
        got.schema = static_cast<double>(value);
        return true;
    }
    // Runs `element` for each element of a list; false on anything but a list.
    template <class Element>
    bool list(Element element) {
        if (t_[pos_] != '[') return false;
        ++pos_;
        if (!skip_ws()) return false;
        if (t_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            // Reached only at the start of an element, so a comma directly before the closing
            // bracket fails, as JSON demands.
            if (!element()) return false;
            if (!skip_ws()) return false;
            if (t_[pos_] == ']') {
                ++pos_;
                return true;
            }
            if (t_[pos_] != ',') return false;
            ++pos_;
            if (!skip_ws()) return false;
        }
    }
    bool text_list(std::optional<std::vector<std::string>>& out) {
        out.emplace();
        return list([&] {
            std::string_view v;
            if (!string(v)) return false;
            out->emplace_back(v);
            return true;
        });
    }
    bool number_list(std::optional<std::vector<std::int64_t>>& out) {
        out.emplace();
        return list([&] {
            std::int64_t v = 0;
            if (!integer(v)) return false;
            out->push_back(v);
            return true;
        });
    }

    std::string_view t_;
    std::size_t pos_ = 0;
};

// A JSON string literal as the engine writes it.
void append_json_string(std::string& out, const std::string& s) {
    // Text with a quote, a backslash, a control character or invalid UTF-8 goes through dump_json;
    // anything else can be copied between quotes as it is.
    bool plain = utf8_valid(s);
    for (char ch : s) {
        if (!plain) break;
        auto c = static_cast<unsigned char>(ch);
        plain = c >= 0x20 && c != '"' && c != '\\';
    }
    if (!plain) {
        out += dump_json(Record(s), -1);
        return;
    }
    out.push_back('"');
    out += s;
    out.push_back('"');
}

// The digest of what a cache file says: fingerprint, folders with their
// times and paths, each part with its length, so that no two contents share
// a text.
std::string contents_digest(const PathCacheContents& contents) {
    Sha256 digest;
    // The length in front keeps the borders of the parts visible: "ab" and "c" give 2:ab1:c, while
    // "a" and "bc" give 1:a2:bc.
    auto part = [&digest](std::string_view text) {
        digest.update(std::to_string(text.size()));
        digest.update(":");
        digest.update(text);
    };
    // The reader recomputes this digest, so a change to the tag, to the parts or to their order
    // makes the existing cache files unreadable and their lists are built anew.
    part("korvane-path-cache-3");
    part(contents.fingerprint);
    part(std::to_string(contents.dirs.size()));
    for (const auto& d : contents.dirs) {
        part(d.rel);
        part(std::to_string(d.mtime_ns));
    }
    part(std::to_string(contents.paths.size()));
    for (const std::string& rel : contents.paths)
        part(rel);
    return digest.hex();
}

// A folder of a cache file: the root (".") or a plain relative path below it.
bool safe_dir(const std::string& rel) {
    return rel == "." || safe_relative_path(rel);
}

// The contents of a file that has every member, of this schema, whole (its
// digest fits) and naming nothing outside its root.
std::optional<PathCacheContents> checked_contents(CacheMembers got) {
    // An empty optional compares unequal to a number, so a missing schema is refused along with a
    // wrong one.
    if (got.schema != static_cast<double>(kCacheSchema) || !got.paths || !got.dirs ||
        !got.dir_mtimes || !got.fingerprint || !got.digest)
        return std::nullopt;
    // Each folder is paired with its time by position, hence the equal sizes. An empty folder list
    // is refused because the later comparison would have nothing to compare and would pass for any
    // state of the dump.
    if (got.dirs->empty() || got.dirs->size() != got.dir_mtimes->size()) return std::nullopt;
    PathCacheContents contents;
    contents.fingerprint = std::move(*got.fingerprint);
    contents.paths = std::move(*got.paths);
    contents.dirs.reserve(got.dirs->size());
    for (std::size_t i = 0; i < got.dirs->size(); ++i)
        contents.dirs.push_back({std::move((*got.dirs)[i]), (*got.dir_mtimes)[i]});
    // A damaged file (a path lost, a time changed) no longer has its digest.
    if (*got.digest != contents_digest(contents)) return std::nullopt;
    // A path that is not a plain relative path below the root means a
    // foreign or tampered file: none of it is trusted.
    for (const std::string& rel : contents.paths)
        if (!safe_relative_path(rel)) return std::nullopt;
    for (const auto& d : contents.dirs)
        if (!safe_dir(d.rel)) return std::nullopt;
    return contents;
}

// Runs during static initialisation, where an exception that got out would end the program; that
// is why everything is caught.
[[maybe_unused]] const bool cache_root_prepared = [] {
    try {
        dumps_platform::ensure_private_dir(cache_root());
    } catch (...) {
        // Without a usable cache folder every index is built by a walk.
    }
    return true;
}();

}  // namespace

fs::path cache_root() {
    // A folder given by the environment is used exactly as it stands, without the per-user suffix.
    // An empty value counts as not set.
    if (auto over = platform::environment_value("KORVANE_CACHE_DIR"); over && !over->empty()) {
        return path_from_text(*over);
    }
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) {
#ifdef _WIN32
        tmp = "C:\\Windows\\Temp";
#else
        tmp = "/tmp";
#endif
    }
    // Each user of a shared temporary folder gets a folder of their own.
    return tmp / ("Korvane-cache-v08" + dumps_platform::user_folder_suffix());
}

// Each marker file found adds its relative path, size and time, such as
// "Configuration.xml:1200:55", and the resolved root is put in front. A cache made for another
// folder, or before a marker file was rewritten, therefore has another fingerprint.
std::string root_fingerprint(const fs::path& root) {
    const fs::path resolved_root = resolve_path(root);
    const std::string resolved = path_text(resolved_root);
    std::vector<std::string> markers;
    for (const char* name : {"ConfigDumpInfo.xml", "Configuration.xml"}) {
        std::string rel;
        if (dumps_platform::is_regular_file(resolved_root / name)) {
            rel = name;
        } else {
            std::error_code ec;
            // The marker may also lie one level down, in a direct subfolder; the first one met is
            // taken. Deeper folders are not searched.
            for (fs::directory_iterator it(resolved_root, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (!it->is_directory(ec)) continue;
                if (dumps_platform::is_regular_file(it->path() / name)) {
                    rel = path_text(it->path().filename()) + "/" + name;
                    break;
                }
            }
        }
        if (rel.empty()) continue;
        auto st = dumps_platform::stamp(resolved_root / path_from_text(rel));
        // A file that vanished since it was found adds no marker.
        if (!st) continue;
        markers.push_back(rel + ":" + std::to_string(st->size) + ":" +
                          std::to_string(st->mtime_ns));
    }
    // Without marker files the time of the root folder itself has to do. If that cannot be read
    // either, this throws; load_path_cache and save_path_cache catch it.
    if (markers.empty()) {
        auto st = dumps_platform::stamp(resolved_root);
        if (!st) throw KorvaneError("Каталог не найден: " + resolved);
        markers.push_back("root:" + std::to_string(st->mtime_ns));
    }
    return sha256_hex(resolved + "|" + join(markers, "|"));
}

fs::path cache_file(const fs::path& root, const std::string& kind) {
    return cache_root() /
           path_from_text(kind + "-" + cache_key(path_text(resolve_path(root))) + ".json");
}

namespace {

// True when `holds(i)` holds for every i below n; long ranges are split over
// the worker threads, and the first miss stops them all.
template <typename Holds>
bool holds_for_all(std::size_t n, const Holds& holds, bool parallel = true) {
    // One part for each full 2048 items, at least one and at most the worker count. For 5000 items
    // that is 2 parts with a step of 2500. With no items there is one part with an empty range,
    // and the result is true.
    const std::size_t parts =
        parallel ? std::clamp<std::size_t>(n / 2048, 1,
                                           static_cast<std::size_t>(worker_count(std::nullopt)))
                 : 1;
    const std::size_t step = (n + parts - 1) / parts;
    std::atomic<bool> all{true};
    fork_join(
        parts,
        [&](std::size_t p) {
            // The step is rounded up, so the last part could reach beyond n and is cut off here.
            const std::size_t end = std::min(n, (p + 1) * step);
            // The flag only ever goes from true to false and guards no other data, so relaxed
            // order is enough; a late look costs a few more checks and nothing else.
            for (std::size_t i = p * step; i < end && all.load(std::memory_order_relaxed); ++i) {
                if (!holds(i)) all.store(false, std::memory_order_relaxed);
            }
        },
        "korvane-io");
    return all.load();
}

}  // namespace

// A file added, removed or renamed anywhere below the root changes the time
// of the folder that holds it.
bool dirs_unchanged(const fs::path& root, const std::vector<dumps_platform::DirStamp>& dirs) {
    // One handle on the root serves all the lookups, which name their folders relative to it.
    // Times must be equal, not merely no newer, so a folder restored with an older time counts as
    // changed too.
    const dumps_platform::RootHandle handle(strip_trailing_separators(root));
    return holds_for_all(dirs.size(), [&](std::size_t i) {
        return handle.dir_mtime(dirs[i].rel) == dirs[i].mtime_ns;
    });
}

namespace {

// The deferred checks: one thread each, at a lower priority, so that they
// take what the run leaves idle.
bool dirs_unchanged_beside(const fs::path& root,
                           const std::vector<dumps_platform::DirStamp>& dirs) {
    // Changes the thread that calls it, so this function belongs on a thread of its own, as
    // defer_check starts it. The false at the end keeps the check from being split over workers.
    platform::lower_thread_priority();
    const dumps_platform::RootHandle handle(strip_trailing_separators(root));
    return holds_for_all(
        dirs.size(),
        [&](std::size_t i) { return handle.dir_mtime(dirs[i].rel) == dirs[i].mtime_ns; }, false);
}

// Looks only at whether each path still exists; a file whose text has changed still counts as
// present.
bool files_present_beside(const fs::path& root, const std::vector<std::string>& rels) {
    platform::lower_thread_priority();
    const dumps_platform::RootHandle handle(strip_trailing_separators(root));
    return holds_for_all(
        rels.size(), [&](std::size_t i) { return handle.exists(rels[i]); }, false);
}

}  // namespace

// Text that the fast reader can read is judged once, and a refusal by checked_contents is final.
// The general reader is for text of another form, such as paths with escapes, and starts with
// empty members so that nothing half read is carried over.
std::optional<PathCacheContents> parse_path_cache(std::string_view text) {
    try {
        FastCacheReader fast;
        if (fast.parse(text)) return checked_contents(std::move(fast.got));
        CacheReader reader;
        if (!Record::sax_parse(text, &reader) || !reader.top_is_object() || !reader.lists_ok)
            return std::nullopt;
        return checked_contents(std::move(reader.got));
    } catch (...) {
        return std::nullopt;
    }
}

std::string path_cache_text(const std::string& root_text, const PathCacheContents& contents) {
    // The same text as dump_json(record, -1), written directly.
    std::string text = "{\"schema\": " + std::to_string(kCacheSchema) + ", \"root\": ";
    append_json_string(text, root_text);
    text += ", \"fingerprint\": ";
    append_json_string(text, contents.fingerprint);
    // Estimates the size so that a list of many paths does not keep reallocating the text. A path
    // needs 4 characters more for its quotes and separator; a folder needs 4 as well, plus up to
    // 20 for its time with sign and 2 for the separator after it.
    std::size_t total = text.size() + 100;
    for (const auto& rel : contents.paths)
        total += rel.size() + 4;
    for (const auto& d : contents.dirs)
        total += d.rel.size() + 26;
    text.reserve(total);
    text += ", \"dirs\": [";
    for (std::size_t i = 0; i < contents.dirs.size(); ++i) {
        if (i != 0) text += ", ";
        append_json_string(text, contents.dirs[i].rel);
    }
    text += "], \"dir_mtimes\": [";
    // Written in the same order as the folders above, because the reader joins name and time by
    // their position.
    for (std::size_t i = 0; i < contents.dirs.size(); ++i) {
        if (i != 0) text += ", ";
        text += std::to_string(contents.dirs[i].mtime_ns);
    }
    text += "], \"paths\": [";
    for (std::size_t i = 0; i < contents.paths.size(); ++i) {
        if (i != 0) text += ", ";
        append_json_string(text, contents.paths[i]);
    }
    text += "], \"sha256\": \"" + contents_digest(contents) + "\"}";
    return text;
}

// Reduces a folder list to its count and a hash, so that the whole list need not be kept for
// comparing. The order of the folders matters: the same folders listed differently give another
// value.
CheckedFolders::Seen CheckedFolders::seen(const std::vector<dumps_platform::DirStamp>& dirs) {
    // FNV-1a over each folder's text, a separator and its time.
    std::uint64_t hash = 1469598103934665603ULL;
    auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    };
    for (const auto& d : dirs) {
        for (const char c : d.rel)
            mix(static_cast<unsigned char>(c));
        mix(0);
        // All eight bytes of the time go in, lowest first. The cast to unsigned makes the shift
        // work on the plain bits for negative times too.
        for (int shift = 0; shift < 64; shift += 8)
            mix(static_cast<unsigned char>(static_cast<std::uint64_t>(d.mtime_ns) >> shift));
    }
    return Seen{dirs.size(), hash};
}

bool CheckedFolders::contains(const std::string& key,
                              const std::vector<dumps_platform::DirStamp>& dirs) const {
    // Hashing a long list takes time and touches no shared state, so it is done before the lock is
    // taken.
    const Seen wanted = seen(dirs);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = checked_.find(key);
    return it != checked_.end() && it->second == wanted;
}

void CheckedFolders::add(const std::string& key,
                         const std::vector<dumps_platform::DirStamp>& dirs) {
    const Seen value = seen(dirs);
    std::lock_guard<std::mutex> lock(mutex_);
    checked_[key] = value;
}

// Uses wait and not get, because get would rethrow an exception from the side thread inside a
// destructor. The outcomes themselves are dropped.
CheckedFolders::~CheckedFolders() {
    // A run that ended early still waits for its side threads.
    for (Pending& p : pending_)
        if (p.unchanged.valid()) p.unchanged.wait();
}

void CheckedFolders::set_deferred(bool deferred) {
    std::lock_guard<std::mutex> lock(mutex_);
    deferred_ = deferred;
}

bool CheckedFolders::deferred() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return deferred_;
}

// Starts the comparison on a side thread and returns at once. The root is copied and the list
// moved into the task, since it runs on after this call has returned.
void CheckedFolders::defer_check(const std::string& key, const fs::path& root,
                                 std::vector<dumps_platform::DirStamp> dirs) {
    const Seen value = seen(dirs);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = checked_.find(key);
    // The same list under the same key is already verified or under way, so no second thread is
    // started for it.
    if (it != checked_.end() && it->second == value) return;
    // Entered before the outcome is known; confirm takes the entry out again if the folders turn
    // out to have changed.
    checked_[key] = value;
    pending_.push_back({key, std::async(std::launch::async, [root, dirs = std::move(dirs)] {
                            return dirs_unchanged_beside(root, dirs);
                        })});
}

// Every call starts a check, without a look at earlier ones. The empty key stands for "no folder
// entry", so a miss makes confirm return false without forgetting any folders.
void CheckedFolders::defer_files_check(const fs::path& root, std::vector<std::string> rels) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(
        {std::string(), std::async(std::launch::async, [root, rels = std::move(rels)] {
             return files_present_beside(root, rels);
         })});
}

// Waits for the checks started so far and returns true when all of them held, or when there were
// none. After false, at least one list handed out earlier no longer fits the disk. Checks started
// while this waits are left for the next call.
bool CheckedFolders::confirm() {
    std::vector<Pending> waiting;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole list out under the lock lets the waiting below happen without it, so
        // other threads can go on using the object.
        waiting.swap(pending_);
    }
    bool all = true;
    for (Pending& p : waiting) {
        bool unchanged = false;
        try {
            unchanged = p.unchanged.get();
        } catch (...) {
            unchanged = false;  // a folder that cannot be read is not the one listed
        }
        if (unchanged) continue;
        // The loop goes on after a miss, so that every outdated entry is forgotten and not just
        // the first.
        all = false;
        std::lock_guard<std::mutex> lock(mutex_);
        checked_.erase(p.key);
    }
    return all;
}

// Returns the paths, or nullopt when the list has to be built by a walk. The file's owner and
// rights are checked before it is read, and its fingerprint before the folder times, which may
// take a lookup for each of many folders.
std::optional<std::vector<std::string>> load_path_cache(const fs::path& root,
                                                        const std::string& kind,
                                                        CheckedFolders* checked) {
    try {
        if (!dumps_platform::is_private_dir(cache_root())) return std::nullopt;
        fs::path file = cache_file(root, kind);
        // A file that another user owns or could have written is not used,
        // even in a folder that is private now.
        if (!dumps_platform::is_private_file(file)) return std::nullopt;
        auto contents = parse_path_cache(read_file(file));
        const std::string fingerprint = root_fingerprint(root);
        if (!contents || contents->fingerprint != fingerprint) return std::nullopt;
        // With the fingerprint in the key, a dump whose marker files change during the run does
        // not meet the entry made for its earlier state.
        const std::string key = path_text(resolve_path(root)) + "|" + fingerprint;
        // In this mode the paths are returned before the folders have been compared, so the caller
        // must call confirm before relying on the result.
        if (checked && checked->deferred()) {
            checked->defer_check(key, root, std::move(contents->dirs));
        } else if (!checked || !checked->contains(key, contents->dirs)) {
            if (!dirs_unchanged(root, contents->dirs)) return std::nullopt;
            // Only a comparison that succeeded is remembered; after a miss the next load looks at
            // the folders again.
            if (checked) checked->add(key, contents->dirs);
        }
        return std::move(contents->paths);
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Temporary files of saves that were killed half-way. One younger than ten
// minutes may belong to a run that is saving right now and stays.
void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code for each entry keeps one unreadable file from ending the sweep,
        // which stops when ec is set.
        std::error_code entry_ec;
        // The link test is needed because is_regular_file follows links and would accept one that
        // points to a file.
        if (it->path().extension() != ".tmp" || it->is_symlink(entry_ec) ||
            !it->is_regular_file(entry_ec))
            continue;
        const auto time = fs::last_write_time(it->path(), entry_ec);
        // The age counts only if the time could be read. A file written 11 minutes ago is removed,
        // one of 9 minutes stays.
        if (!entry_ec && time < limit) fs::remove(it->path(), entry_ec);
    }
}

}  // namespace

// The paths and the folders must come from the same listing, since a later load judges the paths
// by these folder times. A save with no folders is written but refused on loading.
void save_path_cache(const fs::path& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths,
                     const std::vector<dumps_platform::DirStamp>& dirs) {
    try {
        const fs::path dir = cache_root();
        if (!dumps_platform::ensure_private_dir(dir)) return;
        remove_stale_temporaries(dir);
        const std::string resolved = path_text(resolve_path(root));
        PathCacheContents contents;
        contents.fingerprint = root_fingerprint(root);
        contents.dirs = dirs;
        contents.paths = rel_paths;
        const std::string text = path_cache_text(resolved, contents);
        // Must build the same name as cache_file, which is where load_path_cache looks.
        const std::string stem = kind + "-" + cache_key(resolved);
        dumps_platform::write_replace(dir, stem, dir / path_from_text(stem + ".json"), text);
    } catch (...) {
        // The run goes on without a cache.
    }
}

}  // namespace korvane
