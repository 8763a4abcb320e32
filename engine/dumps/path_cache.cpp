#include "engine/dumps/path_cache.hpp"

#include <chrono>
#include <string_view>
#include <system_error>
#include <utility>

#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/dumps/platform.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

std::string cache_key(const std::string& resolved_root) {
    return sha256_hex(resolved_root).substr(0, 20);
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
        if (!st) continue;
        markers.push_back(rel + ":" + std::to_string(st->size) + ":" +
                          std::to_string(st->mtime_ns));
    }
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

std::optional<std::vector<std::string>> load_path_cache(const fs::path& root,
                                                        const std::string& kind) {
    try {
        if (!dumps_platform::is_private_dir(cache_root())) return std::nullopt;
        fs::path file = cache_file(root, kind);
        // A file that another user owns or could have written is not used,
        // even in a folder that is private now.
        if (!dumps_platform::is_private_file(file)) return std::nullopt;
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
void remove_stale_temporaries(const fs::path& dir) {
    std::error_code ec;
    const auto limit = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        if (it->path().extension() != ".tmp" || it->is_symlink(entry_ec) ||
            !it->is_regular_file(entry_ec))
            continue;
        const auto time = fs::last_write_time(it->path(), entry_ec);
        if (!entry_ec && time < limit) fs::remove(it->path(), entry_ec);
    }
}

}  // namespace

void save_path_cache(const fs::path& root, const std::string& kind,
                     const std::vector<std::string>& rel_paths) {
    try {
        const fs::path dir = cache_root();
        if (!dumps_platform::ensure_private_dir(dir)) return;
        remove_stale_temporaries(dir);
        const std::string resolved = path_text(resolve_path(root));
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
        dumps_platform::write_replace(dir, stem, dir / path_from_text(stem + ".json"), text);
    } catch (...) {
        // The run goes on without a cache.
    }
}

}  // namespace korvane
