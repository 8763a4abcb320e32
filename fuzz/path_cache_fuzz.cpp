// A path cache file is outside input: the reader takes any bytes and accepts
// only a whole file of paths below its root, the writer writes back what it
// accepted, and every path it accepts becomes a SARIF location of exactly that
// file.
#include <cctype>
#include <string>

#include "engine/dumps/path_cache.hpp"
#include "engine/dumps/paths.hpp"
#include "engine/reports/sarif.hpp"
#include "fuzz/fuzz_support.hpp"

using namespace korvane;
using korvane::fuzz::check;

namespace {

std::string percent_decoded(const std::string& uri) {
    // Handles 0-9 and upper-case A-F. For "%D0" the two digits are 13 and 0, so the byte is 13 *
    // 16 + 0 = 208.
    auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        // The bound makes sure both digits exist: in "%41" the sign is at 0 and 0 + 2 < 3 holds. A
        // "%" nearer the end is copied as it stands.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            out.push_back(static_cast<char>(digit(uri[i + 1]) * 16 + digit(uri[i + 2])));
            i += 2;
        } else {
            out.push_back(uri[i]);
        }
    }
    return out;
}

bool same(const PathCacheContents& a, const PathCacheContents& b) {
    // The sizes are compared first, so the loop below can index both folder lists with one
    // counter. Order counts too.
    if (a.fingerprint != b.fingerprint || a.paths != b.paths || a.dirs.size() != b.dirs.size())
        return false;
    for (std::size_t i = 0; i < a.dirs.size(); ++i)
        if (a.dirs[i].rel != b.dirs[i].rel || a.dirs[i].mtime_ns != b.dirs[i].mtime_ns)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto contents = parse_path_cache(text);
    // Refusing the input is a normal outcome; the properties below are promised for accepted
    // files.
    if (!contents) return 0;
    check(!contents->dirs.empty(), "an accepted file lists the root folder");
    for (const auto& d : contents->dirs)
        check(d.rel == "." || safe_relative_path(d.rel), "folders stay below the root");
    for (const std::string& rel : contents->paths) {
        check(safe_relative_path(rel), "paths stay below the root");
        const std::string uri = uri_reference(rel);
        for (std::size_t i = 0; i < uri.size(); ++i) {
            const char c = uri[i];
            const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                               (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                               c == '~' || c == '/';
            // The cast is needed because isxdigit() is undefined for a negative char, which a byte
            // above 127 can be.
            check(plain || (c == '%' && i + 2 < uri.size() &&
                            std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
                            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))),
                  "a location holds only unreserved characters, \"/\" and escapes");
        }
        check(percent_decoded(uri) == rel, "a location names exactly its file");
    }
    // The second reading is compared with the first one, not with the input bytes, so the writer
    // may lay the file out differently. `back` is tested before it is dereferenced.
    const auto back = parse_path_cache(path_cache_text("/корень", *contents));
    check(back && same(*back, *contents), "the writer writes back what the reader accepted");
    return 0;
}
