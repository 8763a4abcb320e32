#include "engine/dumps/context.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/core/fork_join.hpp"
#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/platform.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

bool ends_with_ci(std::string_view name, std::string_view lower_suffix) {
    if (name.size() < lower_suffix.size()) return false;
    std::string_view tail = name.substr(name.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower_suffix[i]) return false;
    }
    return true;
}

fs::path strip_trailing_separators(fs::path p) {
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

fs::path expand_user(const std::string& path) {
    bool tilde = path == "~" || path.rfind("~/", 0) == 0;
#ifdef _WIN32
    tilde = tilde || path.rfind("~\\", 0) == 0;
#endif
    if (!tilde) return path_from_text(path);
    const char* home = std::getenv("HOME");
#ifdef _WIN32
    if (!home || !*home) home = std::getenv("USERPROFILE");
#endif
    if (!home || !*home) return path_from_text(path);
    std::string rest = path.substr(1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
        rest.erase(0, 1);
    fs::path out = path_from_text(home);
    if (!rest.empty()) out /= path_from_text(rest);
    return out;
}

// Absolute form with links and ".." resolved as far as the path exists.
fs::path resolve_path(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.empty() ? fs::current_path(ec) : fs::absolute(p, ec);
    if (ec) abs = p;
    fs::path resolved = fs::weakly_canonical(abs, ec);
    if (ec) resolved = abs.lexically_normal();
    return strip_trailing_separators(resolved);
}

std::string resolve_text(const std::string& root) {
    return path_text(resolve_path(path_from_text(root)));
}

// The root as given, without trailing separators: the base of the full paths.
std::string root_base(const std::string& root) {
    if (root.empty()) return root;
    return path_text(strip_trailing_separators(path_from_text(root)));
}

// A cached relative path must stay below its root.
bool safe_relative_path(const std::string& rel) {
    if (rel.empty() || rel.find('\0') != std::string::npos) return false;
    if (rel.front() == '/' || rel.front() == '\\') return false;
    if (rel.size() >= 2 && rel[1] == ':') return false;
    std::size_t start = 0;
    while (start <= rel.size()) {
        std::size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

std::string cache_key(const std::string& resolved_root) {
    return sha256_hex(resolved_root).substr(0, 20);
}

// Runs two jobs on two named threads and waits for both; the first job's
// failure wins when both fail.
void run_pair(const std::string& prefix, const std::function<void()>& first,
              const std::function<void()>& second) {
    fork_join(
        2, [&](std::size_t i) { (i == 0 ? first : second)(); }, prefix);
}

// The relative-path key. ASCII and the basic Cyrillic block are lower-cased
// here directly (their full lower-casing is a plain offset); anything else goes
// through the general Unicode lower-casing.
void lower_key_in_place(std::string& out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto c = static_cast<unsigned char>(out[i]);
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') out[i] = static_cast<char>(c + 32);
            continue;
        }
        auto d = i + 1 < out.size() ? static_cast<unsigned char>(out[i + 1]) : 0;
        if (c == 0xD0 && d >= 0x80 && d <= 0xBF) {
            if (d <= 0x8F) {  // U+0400..U+040F -> U+0450..U+045F
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d + 0x10);
            } else if (d <= 0x9F) {  // U+0410..U+041F -> U+0430..U+043F
                out[i + 1] = static_cast<char>(d + 0x20);
            } else if (d <= 0xAF) {  // U+0420..U+042F -> U+0440..U+044F
                out[i] = static_cast<char>(0xD1);
                out[i + 1] = static_cast<char>(d - 0x20);
            }
        } else if (!(c == 0xD1 && d >= 0x80 && d <= 0x9F)) {
            // The part already done is lower-cased the same way.
            out = to_lower(out);
            return;
        }
        ++i;
    }
}

std::string path_key(std::string_view rel) {
    std::string out(rel);
    lower_key_in_place(out);
    return out;
}

// Reads a path cache file without building a document: only schema,
// fingerprint and the list of paths are kept.
class CacheReader : public nlohmann::json_sax<Record> {
  public:
    std::optional<double> schema;
    std::optional<std::string> fingerprint;
    std::optional<std::vector<std::string>> paths;
    bool paths_ok = true;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return number(v); }
    bool string(string_t& v) override {
        if (depth_ == 2 && in_paths_) {
            paths->push_back(std::move(v));
            return true;
        }
        value();
        if (depth_ == 1 && key_ == "fingerprint") fingerprint = std::move(v);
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
        if (depth_ == 1 && key_ == "paths") {
            paths.emplace();
            paths_ok = true;
            in_paths_ = true;
        } else {
            value();
        }
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        if (depth_ == 1) in_paths_ = false;
        return true;
    }
    bool key(string_t& k) override {
        if (depth_ == 1) key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    bool top_is_object() const { return is_object_; }

  private:
    // Any value other than what is recorded: a non-string inside the path list
    // spoils the list; a repeated key drops what the earlier one gave.
    bool value() {
        if (depth_ == 2 && in_paths_) paths_ok = false;
        if (depth_ == 1) {
            if (key_ == "schema") schema.reset();
            if (key_ == "fingerprint") fingerprint.reset();
            if (key_ == "paths") paths.reset();
        }
        return true;
    }
    bool number(double v) {
        value();
        if (depth_ == 1 && key_ == "schema") schema = v;
        return true;
    }

    int depth_ = 0;
    bool in_paths_ = false;
    bool is_object_ = false;
    std::string key_;
};

// The cache file as this program (or any writer of compact JSON without
// escapes) writes it: {"schema": 2, "root": "...", "fingerprint": "...",
// "paths": ["...", ...]}. Returns false on anything else, and the general
// reader takes over.
class FastCacheReader {
  public:
    std::optional<double> schema;
    std::optional<std::string> fingerprint;
    std::optional<std::vector<std::string>> paths;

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
                if (!integer()) return false;
            } else if (key == "root") {
                std::string_view ignored;
                if (!string(ignored)) return false;
            } else if (key == "fingerprint") {
                std::string_view v;
                if (!string(v)) return false;
                fingerprint = std::string(v);
            } else if (key == "paths") {
                if (!list()) return false;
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
    bool integer() {
        std::size_t start = pos_;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9')
            ++pos_;
        if (pos_ == start || pos_ - start > 9 || (t_[start] == '0' && pos_ - start > 1))
            return false;
        schema = static_cast<double>(std::stol(std::string(t_.substr(start, pos_ - start))));
        return true;
    }
    bool list() {
        if (t_[pos_] != '[') return false;
        ++pos_;
        paths.emplace();
        if (!skip_ws()) return false;
        if (t_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            std::string_view v;
            if (!string(v)) return false;
            paths->emplace_back(v);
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

    std::string_view t_;
    std::size_t pos_ = 0;
};

// Runs body(begin, end) over [0, n) in contiguous chunks on up to `threads`
// threads (the calling thread takes the first chunk); the first failure is
// rethrown once every chunk is done.
void parallel_chunks(std::size_t n, int threads,
                     const std::function<void(std::size_t, std::size_t)>& body) {
    const std::size_t parts = std::max<std::size_t>(
        1, std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), n / 2048));
    if (parts <= 1) {
        body(0, n);
        return;
    }
    const std::size_t step = (n + parts - 1) / parts;
    fork_join((n + step - 1) / step,
              [&](std::size_t p) { body(p * step, std::min(n, (p + 1) * step)); }, "korvane-io");
}

struct IndexTexts {
    const char* kind;
    const char* suffix;
    const char* other_kind;
    const char* other_suffix;
    bool report_cache_hit;
    long long every;
    bool verify_cached = true;  // check that every cached path still exists
};

// Builds the index from a cached list: one existence check per path, spread
// over worker threads for long lists. The list's strings become the keys.
PathIndex index_from_cache(const std::string& base, std::vector<std::string>&& rels, bool verify) {
    std::vector<std::string> full(rels.size());
    dumps_platform::RootHandle handle(base);
    parallel_chunks(rels.size(), worker_count(std::nullopt), [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            if (verify && !handle.exists(rels[i])) continue;
            full[i] = dumps_platform::join_root(base, rels[i]);
            lower_key_in_place(rels[i]);
        }
    });
    PathIndex index;
    index.reserve(rels.size());
    for (std::size_t i = 0; i < rels.size(); ++i) {
        if (!full[i].empty()) index.put(std::move(rels[i]), std::move(full[i]));
    }
    return index;
}

// Indexes kept in memory while an IndexMemoScope lives, keyed by kind,
// verification and root, each with the root's fingerprint when it was made.
struct IndexMemo {
    std::mutex mutex;
    int scopes = 0;
    std::unordered_map<std::string, std::pair<std::string, PathIndex>> entries;
};

IndexMemo& index_memo() {
    static IndexMemo memo;
    return memo;
}

std::string memo_key(const std::string& root, const IndexTexts& texts) {
    return std::string(texts.kind) + (texts.verify_cached ? "|v|" : "|u|") + root;
}

// The memorised index of a root whose fingerprint has not changed since.
std::optional<PathIndex> memo_lookup(const std::string& key, const std::string& fingerprint) {
    IndexMemo& memo = index_memo();
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.scopes == 0) return std::nullopt;
    auto it = memo.entries.find(key);
    if (it == memo.entries.end() || it->second.first != fingerprint) return std::nullopt;
    return it->second.second;
}

void memo_store(const std::string& key, const std::string& fingerprint, const PathIndex& index) {
    IndexMemo& memo = index_memo();
    std::lock_guard<std::mutex> lock(memo.mutex);
    if (memo.scopes == 0) return;
    memo.entries[key] = {fingerprint, index};
}

PathIndex index_paths_uncached(const std::string& root, const std::string& label,
                               const ProgressCallback& progress, const IndexTexts& texts);

PathIndex index_paths(const std::string& root, const std::string& label,
                      const ProgressCallback& progress, const IndexTexts& texts) {
    bool memo_active;
    {
        std::lock_guard<std::mutex> lock(index_memo().mutex);
        memo_active = index_memo().scopes > 0;
    }
    if (!memo_active) return index_paths_uncached(root, label, progress, texts);
    std::string fingerprint;
    try {
        fingerprint = root_fingerprint(root);
    } catch (...) {
        return index_paths_uncached(root, label, progress, texts);
    }
    const std::string key = memo_key(root, texts);
    if (auto kept = memo_lookup(key, fingerprint)) {
        // Reported like a hit of the on-disk cache, which it stands for.
        if (texts.report_cache_hit) {
            auto n = static_cast<long long>(kept->size());
            emit_progress(progress, "Индекс " + label + ": кэш, " + std::to_string(n) + " BSL", n,
                          n);
        }
        return std::move(*kept);
    }
    PathIndex index = index_paths_uncached(root, label, progress, texts);
    memo_store(key, fingerprint, index);
    return index;
}

PathIndex index_paths_uncached(const std::string& root, const std::string& label,
                               const ProgressCallback& progress, const IndexTexts& texts) {
    const bool bsl = std::string_view(texts.kind) == "bsl";
    const std::string base = root_base(root);
    if (auto cached = load_path_cache(root, texts.kind)) {
        PathIndex index = index_from_cache(base, std::move(*cached), texts.verify_cached);
        if (texts.report_cache_hit) {
            auto n = static_cast<long long>(index.size());
            emit_progress(progress, "Индекс " + label + ": кэш, " + std::to_string(n) + " BSL", n,
                          n);
        }
        return index;
    }

    emit_progress(progress, bsl ? "Индексирую " + label + "…" : "Индексирую XML " + label + "…", 0,
                  0);
    // Values hold the relative paths during the walk and become full paths
    // after it. The walk lists the other kind as well, so that its index is
    // served from the cache instead of a second walk of the same tree.
    PathIndex index;
    std::vector<std::string> other;
    long long count = 0;
    dumps_platform::walk_tree(base, [&](const dumps_platform::WalkEntry& e) {
        if (e.is_dir) return true;
        if (ends_with_ci(e.name, texts.other_suffix)) {
            other.emplace_back(e.rel);
            return true;
        }
        if (!ends_with_ci(e.name, texts.suffix)) return true;
        index.put(path_key(e.rel), std::string(e.rel));
        ++count;
        if (count % texts.every == 0) {
            emit_progress(progress,
                          bsl ? "Индексирую " + label + ": " + std::to_string(count) + " BSL"
                              : "XML " + label + ": " + std::to_string(count),
                          count, 0);
        }
        return true;
    });
    std::vector<std::string> rels;
    rels.reserve(index.size());
    for (auto& item : index) {
        std::string full = dumps_platform::join_root(base, item.second);
        rels.push_back(std::move(item.second));
        item.second = std::move(full);
    }
    if (bsl) {
        auto n = static_cast<long long>(index.size());
        emit_progress(progress, "Индекс " + label + ": " + std::to_string(n) + " BSL", n, n);
    }
    save_path_cache(root, texts.kind, rels);
    save_path_cache(root, texts.other_kind, other);
    return index;
}

// A JSON string literal as the engine writes it.
void append_json_string(std::string& out, const std::string& s) {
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

template <class V>
struct MapMatch {
    std::string key;
    const V* value = nullptr;
};

template <class V>
std::optional<MapMatch<V>> match_in(const std::string& rel_path, const OrderedMap<V>& map) {
    std::string key = path_key(rel_path);
    if (const V* v = map.find(key)) return MapMatch<V>{std::move(key), v};

    std::vector<std::string_view> parts;
    std::string_view rest(rel_path);
    while (!rest.empty()) {
        std::size_t cut = rest.find_first_of("/\\");
        std::string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    const std::size_t top = std::min<std::size_t>(parts.size(), 7);
    if (top < 2) return std::nullopt;

    // One scan counts, for every suffix length, the entries ending with it.
    std::vector<std::string> suffixes(top + 1);
    for (std::size_t n = 2; n <= top; ++n) {
        std::string joined;
        for (std::size_t i = parts.size() - n; i < parts.size(); ++i) {
            if (!joined.empty()) joined.push_back('/');
            joined.append(parts[i]);
        }
        suffixes[n] = path_key(joined);
    }
    std::vector<std::size_t> counts(top + 1, 0);
    std::vector<const typename OrderedMap<V>::value_type*> firsts(top + 1, nullptr);
    for (const auto& item : map) {
        for (std::size_t n = 2; n <= top; ++n) {
            if (!ends_with(item.first, suffixes[n])) continue;
            if (counts[n]++ == 0) firsts[n] = &item;
        }
    }
    for (std::size_t n = top; n >= 2; --n) {
        if (counts[n] == 1) return MapMatch<V>{firsts[n]->first, &firsts[n]->second};
        // A shorter suffix matches everything a longer one does.
        if (counts[n] > 1) return std::nullopt;
    }
    return std::nullopt;
}

std::string relative_to(const std::string& root, const std::string& path) {
    fs::path r = strip_trailing_separators(path_from_text(root));
    fs::path p = path_from_text(path);
    fs::path rel = p.lexically_relative(r);
    if (rel.empty() || *rel.begin() == "..") {
        throw KorvaneError("Файл " + path + " не находится внутри каталога " + root);
    }
    auto u8 = rel.generic_u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

[[maybe_unused]] const bool cache_root_prepared = [] {
    try {
        dumps_platform::ensure_private_dir(path_text(cache_root()));
    } catch (...) {
        // Without a usable cache folder every index is built by a walk.
    }
    return true;
}();

}  // namespace

std::string normalize_source_path(const std::string& path) {
    fs::path resolved = resolve_path(expand_user(path));
    std::error_code ec;
    const std::string ext = path_text(resolved.extension());
    if (ext.size() == 4 && ends_with_ci(ext, ".xml") && fs::is_regular_file(resolved, ec)) {
        return path_text(resolved.parent_path());
    }
    return path_text(resolved);
}

std::string quick_validate_dump(const std::string& path, const std::string& label) {
    std::string root = normalize_source_path(path);
    std::error_code ec;
    if (!fs::is_directory(path_from_text(root), ec)) {
        throw KorvaneError(label + ": каталог не найден: " + root);
    }
    bool has_bsl = false, has_xml = false;
    dumps_platform::walk_tree(root, [&](const dumps_platform::WalkEntry& e) {
        has_bsl = has_bsl || ends_with_ci(e.name, ".bsl");
        has_xml = has_xml || ends_with_ci(e.name, ".xml");
        return !(has_bsl && has_xml);
    });
    if (!has_bsl) {
        throw KorvaneError(label + ": не найдено ни одного .bsl. Нужна полная выгрузка XML/BSL.");
    }
    if (!has_xml) throw KorvaneError(label + ": не найдено XML. Нужна полная выгрузка 1С.");
    return root;
}

int worker_count(std::optional<long long> workers, unsigned processor_count) {
    if (workers) return static_cast<int>(std::clamp<long long>(*workers, 1, 16));
    long long cpus = processor_count == 0 ? 4 : processor_count;
    return static_cast<int>(std::clamp<long long>(cpus, 2, 8));
}

int worker_count(std::optional<long long> workers) {
    return worker_count(workers, std::thread::hardware_concurrency());
}

fs::path cache_root() {
    if (const char* over = std::getenv("KORVANE_CACHE_DIR"); over && *over) {
        return path_from_text(over);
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
    return tmp / ("Korvane-cache-v07" + dumps_platform::user_folder_suffix());
}

std::string root_fingerprint(const std::string& root) {
    const std::string resolved = resolve_text(root);
    std::vector<std::string> markers;
    for (const char* name : {"ConfigDumpInfo.xml", "Configuration.xml"}) {
        std::string rel;
        std::string direct = dumps_platform::join_root(resolved, name);
        if (dumps_platform::is_regular_file(direct)) {
            rel = name;
        } else {
            std::error_code ec;
            for (fs::directory_iterator it(path_from_text(resolved), ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (!it->is_directory(ec)) continue;
                std::string sub = path_text(it->path().filename());
                if (dumps_platform::is_regular_file(
                        dumps_platform::join_root(resolved, sub + "/" + name))) {
                    rel = sub + "/" + name;
                    break;
                }
            }
        }
        if (rel.empty()) continue;
        auto st = dumps_platform::stamp(dumps_platform::join_root(resolved, rel));
        if (!st) continue;
        markers.push_back(rel + ":" + std::to_string(st->size) + ":" +
                          std::to_string(st->mtime_ns));
    }
    if (markers.empty()) {
        auto st = dumps_platform::stamp(resolved);
        if (!st) throw KorvaneError("Каталог не найден: " + resolved);
        markers.push_back("root:" + std::to_string(st->mtime_ns));
    }
    return sha256_hex(resolved + "|" + join(markers, "|"));
}

fs::path cache_file(const std::string& root, const std::string& kind) {
    return cache_root() / path_from_text(kind + "-" + cache_key(resolve_text(root)) + ".json");
}

std::optional<std::vector<std::string>> load_path_cache(const std::string& root,
                                                        const std::string& kind) {
    try {
        if (!dumps_platform::is_private_dir(path_text(cache_root()))) return std::nullopt;
        fs::path file = cache_file(root, kind);
        // A file that another user owns or could have written is not used,
        // even in a folder that is private now.
        if (!dumps_platform::is_private_file(path_text(file))) return std::nullopt;
        const std::string text = read_file(file);
        std::optional<double> schema;
        std::optional<std::string> fingerprint;
        std::optional<std::vector<std::string>> paths;
        FastCacheReader fast;
        if (fast.parse(text)) {
            schema = fast.schema;
            fingerprint = std::move(fast.fingerprint);
            paths = std::move(fast.paths);
        } else {
            CacheReader reader;
            if (!Record::sax_parse(text, &reader) || !reader.top_is_object()) return std::nullopt;
            if (!reader.paths_ok) return std::nullopt;
            schema = reader.schema;
            fingerprint = std::move(reader.fingerprint);
            paths = std::move(reader.paths);
        }
        if (schema != static_cast<double>(kCacheSchema) || !paths) return std::nullopt;
        if (fingerprint != root_fingerprint(root)) return std::nullopt;
        // A path that is not a plain relative path below the root means a
        // foreign or tampered file: none of it is trusted.
        for (const std::string& rel : *paths) {
            if (!safe_relative_path(rel)) return std::nullopt;
        }
        return paths;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Temporary files of saves that were killed half-way. One younger than ten
// minutes may belong to a run that is saving right now and stays.
void remove_stale_temporaries(const std::string& dir) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (fs::directory_iterator it(path_from_text(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code entry_ec;
        if (it->path().extension() != ".tmp" || it->is_symlink(entry_ec) ||
            !it->is_regular_file(entry_ec))
            continue;
        const auto time = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && time < limit) fs::remove(it->path(), entry_ec);
    }
}

}  // namespace

void save_path_cache(const std::string& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths) {
    try {
        const std::string dir = path_text(cache_root());
        if (!dumps_platform::ensure_private_dir(dir)) return;
        remove_stale_temporaries(dir);
        const std::string resolved = resolve_text(root);
        // The same text as dump_json(record, -1), written directly.
        std::string text = "{\"schema\": " + std::to_string(kCacheSchema) + ", \"root\": ";
        append_json_string(text, resolved);
        text += ", \"fingerprint\": ";
        append_json_string(text, root_fingerprint(root));
        text += ", \"paths\": [";
        std::size_t total = text.size() + 2;
        for (const auto& rel : rel_paths)
            total += rel.size() + 4;
        text.reserve(total);
        for (std::size_t i = 0; i < rel_paths.size(); ++i) {
            if (i != 0) text += ", ";
            append_json_string(text, rel_paths[i]);
        }
        text += "]}";
        const std::string stem = kind + "-" + cache_key(resolved);
        dumps_platform::write_replace(dir, stem, dumps_platform::join_root(dir, stem + ".json"),
                                      text);
    } catch (...) {
        // The run goes on without a cache.
    }
}

PathIndex index_bsl_paths(const std::string& root, const std::string& label,
                          const ProgressCallback& progress) {
    static const IndexTexts texts{"bsl", ".bsl", "xml", ".xml", true, 1000};
    return index_paths(root, label, progress, texts);
}

PathIndex index_xml_paths(const std::string& root, const std::string& label,
                          const ProgressCallback& progress) {
    static const IndexTexts texts{"xml", ".xml", "bsl", ".bsl", false, 3000};
    return index_paths(root, label, progress, texts);
}

IndexMemoScope::IndexMemoScope() {
    std::lock_guard<std::mutex> lock(index_memo().mutex);
    ++index_memo().scopes;
}

IndexMemoScope::~IndexMemoScope() {
    std::lock_guard<std::mutex> lock(index_memo().mutex);
    if (--index_memo().scopes == 0) index_memo().entries.clear();
}

bool file_exists(const std::string& full_path) {
    std::error_code ec;
    return std::filesystem::exists(path_from_text(full_path), ec);
}

PathIndex index_xml_paths_unverified(const std::string& root, const std::string& label,
                                     const ProgressCallback& progress) {
    static const IndexTexts texts{"xml", ".xml", "bsl", ".bsl", false, 3000, false};
    return index_paths(root, label, progress, texts);
}

std::optional<std::string> find_matching_path(const std::string& rel_path, const PathIndex& index) {
    auto m = match_in(rel_path, index);
    if (!m) return std::nullopt;
    return std::move(m->key);
}

const ModuleInfo* find_matching_module(const std::string& rel_path, const ModuleMap& modules) {
    if (!modules.dump_matches.empty()) {
        auto it = modules.dump_matches.find(path_key(rel_path));
        if (it != modules.dump_matches.end()) {
            return it->second.empty() ? nullptr : modules.find(it->second);
        }
    }
    auto m = match_in(rel_path, modules);
    return m ? m->value : nullptr;
}

ModuleInfo load_module_path(const std::string& root, const std::string& path) {
    std::string rel = relative_to(root, path);
    try {
        return load_module(path_from_text(path), std::move(rel));
    } catch (const KorvaneError&) {
        throw;
    } catch (const std::exception& e) {
        // E.g. a folder where the file was: the message must still name it.
        throw KorvaneError("Не удалось прочитать файл " + path + ": " + e.what());
    }
}

ModuleMap load_modules_parallel(const std::string& root, const std::vector<std::string>& paths,
                                int workers, const std::string& label,
                                const ProgressCallback& progress) {
    std::vector<const std::string*> unique;
    {
        std::unordered_map<std::string_view, bool> seen;
        seen.reserve(paths.size());
        for (const auto& p : paths)
            if (seen.emplace(p, true).second) unique.push_back(&p);
    }
    ModuleMap modules;
    const auto total = static_cast<long long>(unique.size());
    if (total == 0) {
        emit_progress(progress, label + ": 0 модулей", 0, 0);
        return modules;
    }
    emit_progress(progress, label + ": 0/" + std::to_string(total), 0, total);

    struct Finished {
        std::optional<ModuleInfo> module;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Finished> finished;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    int running = 0;

    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            std::size_t i = next.fetch_add(1);
            if (i >= unique.size()) break;
            Finished f;
            try {
                f.module = load_module_path(root, *unique[i]);
            } catch (...) {
                f.error = std::current_exception();
                failed = true;
            }
            std::lock_guard lock(mutex);
            finished.push_back(std::move(f));
            ready.notify_one();
        }
    };

    const int pool = static_cast<int>(std::clamp<long long>(workers, 1, total));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(pool));
    for (int i = 0; i < pool; ++i) {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        try {
            threads.emplace_back([&, i] {
                set_thread_name("korvane-io_" + std::to_string(i));
                work();
                std::lock_guard lock(mutex);
                --running;
                ready.notify_one();
            });
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    if (threads.empty()) work();

    std::exception_ptr first_error;
    long long done = 0;
    std::unique_lock lock(mutex);
    while (true) {
        ready.wait(lock, [&] { return !finished.empty() || running == 0; });
        if (finished.empty()) break;
        Finished f = std::move(finished.front());
        finished.pop_front();
        lock.unlock();
        if (f.error) {
            if (!first_error) first_error = f.error;
        } else if (!first_error) {
            std::string key = path_key(f.module->rel_path);
            modules.put(std::move(key), std::move(*f.module));
            ++done;
            emit_progress(progress,
                          label + ": " + std::to_string(done) + "/" + std::to_string(total), done,
                          total);
        }
        lock.lock();
    }
    lock.unlock();
    for (auto& t : threads)
        t.join();
    if (first_error) std::rethrow_exception(first_error);
    return modules;
}

AnalysisContext build_context(const std::string& old_root, const std::string& new_root,
                              const std::string& ext_root, const ProgressCallback& progress,
                              std::optional<long long> workers) {
    AnalysisContext ctx;
    ctx.workers = worker_count(workers);

    emit_progress(progress, "Проверяю источники…", 0, 0);
    ctx.old_root = quick_validate_dump(old_root, kLabelBefore);
    ctx.new_root = quick_validate_dump(new_root, kLabelAfter);
    ctx.ext_root = quick_validate_dump(ext_root, kLabelExtension);

    emit_progress(progress, "Строю индексы ДО/ПОСЛЕ в " + std::to_string(ctx.workers) + " потоков…",
                  0, 2);
    run_pair(
        "korvane-index", [&] { ctx.old_index = index_bsl_paths(ctx.old_root, "ДО", progress); },
        [&] { ctx.new_index = index_bsl_paths(ctx.new_root, "ПОСЛЕ", progress); });

    // The extension's .bsl list is never cached; its XML list, taken by the same
    // walk, is saved for the metadata stage.
    std::vector<std::string> ext_files;
    std::vector<std::string> ext_xml;
    dumps_platform::walk_tree(ctx.ext_root, [&](const dumps_platform::WalkEntry& e) {
        if (e.is_dir) return true;
        if (ends_with_ci(e.name, ".bsl")) {
            ext_files.push_back(dumps_platform::join_root(ctx.ext_root, e.rel));
        } else if (ends_with_ci(e.name, ".xml")) {
            ext_xml.emplace_back(e.rel);
        }
        return true;
    });
    save_path_cache(ctx.ext_root, "xml", ext_xml);
    ctx.ext_modules = load_modules_parallel(ctx.ext_root, ext_files, ctx.workers,
                                            "Читаю модули расширения", progress);

    const auto n = static_cast<long long>(ctx.ext_modules.size());
    emit_progress(progress, "Сопоставляю модули расширения с ДО/ПОСЛЕ…", 0, n);
    std::vector<std::string> old_needed, new_needed;
    std::unordered_map<std::string, std::string> old_matches, new_matches;
    long long i = 0;
    for (const auto& [key, module] : ctx.ext_modules) {
        ++i;
        auto old_match = find_matching_path(module.rel_path, ctx.old_index);
        if (old_match) old_needed.push_back(*ctx.old_index.find(*old_match));
        old_matches.emplace(key, old_match.value_or(std::string()));
        auto new_match = find_matching_path(module.rel_path, ctx.new_index);
        if (new_match) new_needed.push_back(*ctx.new_index.find(*new_match));
        new_matches.emplace(key, new_match.value_or(std::string()));
        if (i % 10 == 0 || i == n) {
            emit_progress(progress,
                          "Сопоставляю модули: " + std::to_string(i) + "/" + std::to_string(n), i,
                          n);
        }
    }

    run_pair(
        "korvane-side",
        [&] {
            ctx.old_modules = load_modules_parallel(ctx.old_root, old_needed, ctx.workers,
                                                    "Читаю нужные модули ДО", progress);
        },
        [&] {
            ctx.new_modules = load_modules_parallel(ctx.new_root, new_needed, ctx.workers,
                                                    "Читаю нужные модули ПОСЛЕ", progress);
        });

    // Later stages match extension paths against these few loaded modules; the
    // answers of the whole indexes go with them, so that a suffix that is
    // unique among the loaded modules but not in the dump matches nothing.
    ctx.old_modules.dump_matches = std::move(old_matches);
    ctx.new_modules.dump_matches = std::move(new_matches);

    emit_progress(progress,
                  "Загружено: ДО " + std::to_string(ctx.old_modules.size()) + "/" +
                      std::to_string(ctx.old_index.size()) + ", ПОСЛЕ " +
                      std::to_string(ctx.new_modules.size()) + "/" +
                      std::to_string(ctx.new_index.size()) + ", РАСШ " + std::to_string(n),
                  1, 1);
    return ctx;
}

}  // namespace korvane
