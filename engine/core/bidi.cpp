/*
 * Finds invisible direction controls in UTF-8 text by searching for their lead bytes, and can put
 * visible names in their place. find_bidi_controls runs one scan per lead byte, has control_at
 * decode each hit, and merges both results into text order. The test for presence and the
 * replacement work from that list.
 */
#include "engine/core/bidi.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

// The control whose UTF-8 form starts at `at` (a lead byte 0xD8 or 0xE2), or 0.
char32_t control_at(std::string_view s, std::size_t at) {
    // char may be signed, so bytes are made unsigned before they are compared with values such as
    // 0xD8.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (byte(at) == 0xD8) return at + 1 < s.size() && byte(at + 1) == 0x9C ? 0x061C : 0;
    if (at + 2 >= s.size()) return 0;
    const unsigned char mid = byte(at + 1);
    const unsigned char last = byte(at + 2);
    if ((mid != 0x80 && mid != 0x81) || last < 0x80 || last > 0xBF) return 0;
    // The second bytes 0x80 and 0x81 cover U+2000 to U+207F. For example, E2 81 A6 gives 0x2000 |
    // 0x40 | 0x26 = U+2066.
    const char32_t cp = 0x2000u | ((mid & 0x0Fu) << 6) | (last & 0x3Fu);
    return is_bidi_control(cp) ? cp : 0;
}

// Every occurrence of the lead byte `lead` that starts a control.
void scan_lead(std::string_view s, unsigned char lead, std::vector<BidiControl>& out) {
    const char* const begin = s.data();
    const char* const end = begin + s.size();
    const char* at = begin;
    while (at < end) {
        const void* hit = std::memchr(at, lead, static_cast<std::size_t>(end - at));
        if (!hit) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - begin);
        if (const char32_t cp = control_at(s, offset))
            out.push_back({offset, cp == 0x061C ? 2u : 3u, cp});
        at = static_cast<const char*>(hit) + 1;
    }
}

}  // namespace

bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

std::vector<BidiControl> find_bidi_controls(std::string_view utf8) {
    std::vector<BidiControl> found;
    scan_lead(utf8, 0xE2, found);
    const std::size_t three_byte = found.size();
    scan_lead(utf8, 0xD8, found);
    // Each scan is already in ascending order, so a merge is needed only when both found
    // something; three_byte marks where the second run begins.
    if (three_byte != 0 && three_byte != found.size())
        std::inplace_merge(
            found.begin(), found.begin() + static_cast<long>(three_byte), found.end(),
            [](const BidiControl& a, const BidiControl& b) { return a.offset < b.offset; });
    return found;
}

bool has_bidi_controls(std::string_view utf8) {
    return !find_bidi_controls(utf8).empty();
}

std::string code_point_name(char32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

std::string show_bidi_controls(std::string_view utf8) {
    const std::vector<BidiControl> found = find_bidi_controls(utf8);
    if (found.empty()) return std::string(utf8);
    std::string out;
    // "<U+061C>" takes 8 bytes in place of 2, the largest growth, so 6 extra bytes per control are
    // enough.
    out.reserve(utf8.size() + found.size() * 6);
    std::size_t done = 0;
    for (const BidiControl& c : found) {
        out.append(utf8.substr(done, c.offset - done));
        out += "<" + code_point_name(c.code_point) + ">";
        // Copying resumes after the control's own bytes, so they are left out of the result.
        done = c.offset + c.length;
    }
    out.append(utf8.substr(done));
    return out;
}

}  // namespace korvane
