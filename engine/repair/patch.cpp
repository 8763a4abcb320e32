/*
 * Writes the difference between the source extension and the fixed one as a patch in git's format.
 * extension_patch gathers the module paths, chooses the bytes of both sides and joins the results
 * of file_patch. For one file the bytes are split into lines, compared into opcodes, cut into
 * groups with context and printed as hunks. The lines are views into the byte strings, so those
 * strings must outlive the comparison and the printing. Line ends belong to the lines, so a change
 * from CR LF to LF shows up as a difference.
 */
#include "engine/repair/patch.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <set>
#include <system_error>
#include <vector>

#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_read.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Unchanged lines shown on each side of a change.
constexpr int kContext = 3;

// The lines of a file split at LF, each with its LF (the last one may lack it).
std::vector<std::string_view> lf_lines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    // "a\nb" gives "a\n" and "b". A final LF adds no empty line after it, and empty input gives no
    // lines.
    while (from < bytes.size()) {
        const std::size_t lf = bytes.find('\n', from);
        const std::size_t end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        lines.push_back(bytes.substr(from, end - from));
        from = end;
    }
    return lines;
}

// The opcodes of two line lists: the common head and tail are equal runs, the
// rest goes through the matcher (a method replaced in a long module costs
// only its own lines).
std::vector<Opcode> line_opcodes(const std::vector<std::string_view>& a,
                                 const std::vector<std::string_view>& b) {
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    // The tail is limited to what the head left over, so the two runs cannot overlap. For x,y,z
    // against x,y,y,z the head is 2 and the tail 1, which leaves nothing of the first list and one
    // "y" of the second.
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::vector<Opcode> codes;
    if (head > 0) codes.push_back({OpTag::Equal, 0, head, 0, head});
    const std::vector<std::string> mid_a(a.begin() + static_cast<std::ptrdiff_t>(head),
                                         a.end() - static_cast<std::ptrdiff_t>(tail));
    const std::vector<std::string> mid_b(b.begin() + static_cast<std::ptrdiff_t>(head),
                                         b.end() - static_cast<std::ptrdiff_t>(tail));
    // The middle parts differ in their first and last lines, or one of them is empty, so the
    // matcher adds no equal run that touches the head or tail. Both are empty only for identical
    // lists.
    if (!mid_a.empty() || !mid_b.empty()) {
        SequenceMatcher matcher = SequenceMatcher::lines(mid_a, mid_b);
        // The matcher counts from the start of the middle part; adding the head turns its
        // positions back into positions in the whole file.
        for (Opcode code : matcher.opcodes()) {
            code.i1 += head;
            code.i2 += head;
            code.j1 += head;
            code.j2 += head;
            codes.push_back(code);
        }
    }
    if (tail > 0)
        codes.push_back({OpTag::Equal, a.size() - tail, a.size(), b.size() - tail, b.size()});
    return codes;
}

// difflib's get_grouped_opcodes over the given opcodes.
std::vector<std::vector<Opcode>> grouped(std::vector<Opcode> codes, std::size_t n) {
    std::vector<std::vector<Opcode>> groups;
    if (codes.empty()) return groups;
    Opcode& first = codes.front();
    // Keeps only the last n lines of a leading equal run: 0..10 with n = 3 becomes 7..10. The test
    // before the subtraction prevents unsigned wraparound in short runs.
    if (first.tag == OpTag::Equal) {
        first.i1 = std::max(first.i1, first.i2 > n ? first.i2 - n : 0);
        first.j1 = std::max(first.j1, first.j2 > n ? first.j2 - n : 0);
    }
    Opcode& last = codes.back();
    // A trailing equal run is cut to its first n lines.
    if (last.tag == OpTag::Equal) {
        last.i2 = std::min(last.i2, last.i1 + n);
        last.j2 = std::min(last.j2, last.j1 + n);
    }
    std::vector<Opcode> group;
    for (Opcode code : codes) {
        // An equal run too long to serve as shared context splits the hunk. With n = 3, a run
        // 20..30 closes one group with 20..23 and opens the next with 27..30; a run of exactly 6
        // lines stays whole and joins its neighbours.
        if (code.tag == OpTag::Equal && code.i2 - code.i1 > 2 * n) {
            group.push_back({code.tag, code.i1, std::min(code.i2, code.i1 + n), code.j1,
                             std::min(code.j2, code.j1 + n)});
            groups.push_back(std::move(group));
            group.clear();
            code.i1 = std::max(code.i1, code.i2 - n);
            code.j1 = std::max(code.j1, code.j2 - n);
        }
        group.push_back(code);
    }
    // A last group made of one equal run holds no change and would print a hunk of context only.
    if (!group.empty() && !(group.size() == 1 && group.front().tag == OpTag::Equal))
        groups.push_back(std::move(group));
    return groups;
}

// Turns a zero-based half-open range into hunk header form. (4, 7) gives "5,3" and (4, 5) gives
// "5", as a length of 1 is left out; the empty (4, 4) gives "4,0", naming the line before it.
std::string range_text(std::size_t start, std::size_t stop) {
    std::size_t beginning = start + 1;
    const std::size_t length = stop - start;
    if (length == 1) return std::to_string(beginning);
    if (length == 0) --beginning;
    return std::to_string(beginning) + "," + std::to_string(length);
}

// A line carries its own LF. Without one, an LF is added to end the patch line, and the marker
// after it tells the reader that the file has none there.
void add_line(std::string& out, char mark, std::string_view line) {
    out.push_back(mark);
    if (!line.empty() && line.back() == '\n') {
        out.append(line);
        return;
    }
    out.append(line);
    out.append("\n\\ No newline at end of file\n");
}

// A name as git writes it: in double quotes with C escapes when it holds a
// quote, a backslash or a control character; as it stands otherwise (UTF-8
// included, which git apply reads either way).
std::string git_name(std::string_view prefix, std::string_view rel) {
    const std::string name = std::string(prefix) + std::string(rel);
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        // Plain char may be signed, and UTF-8 bytes would then be negative and pass for control
        // characters; the cast prevents that.
        const auto u = static_cast<unsigned char>(c);
        return c == '"' || c == '\\' || u < 0x20 || u == 0x7F;
    });
    if (plain) return name;
    std::string quoted = "\"";
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\a':
                quoted += "\\a";
                break;
            case '\b':
                quoted += "\\b";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\v':
                quoted += "\\v";
                break;
            case '\f':
                quoted += "\\f";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    // Other control characters become a backslash and three octal digits: 0x1F
                    // gives \037 and 0x7F gives \177. The array has no terminating zero, hence the
                    // explicit length 4.
                    const char digits[] = {'\\', static_cast<char>('0' + (u >> 6)),
                                           static_cast<char>('0' + ((u >> 3) & 7)),
                                           static_cast<char>('0' + (u & 7))};
                    quoted.append(digits, 4);
                } else {
                    quoted.push_back(c);
                }
        }
    }
    return quoted + "\"";
}

bool is_module_name(const std::string& rel) {
    // Guards the subtraction below, which would wrap around for a shorter name.
    if (rel.size() < 4) return false;
    std::string tail = rel.substr(rel.size() - 4);
    // Lowers ASCII letters only, independent of the locale, so ".BSL" is accepted as well.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return tail == ".bsl";
}

// The "/"-separated relative paths of the modules below `root`; nullopt when
// the folder cannot be walked completely.
std::optional<std::set<std::string>> module_paths(const fs::path& root) {
    // The sorted set gives the patch a stable file order and absorbs paths that are added twice.
    std::set<std::string> found;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // The type check has its own error code; sharing `ec` would let one entry overwrite the
        // state of the walk. An entry whose type cannot be read is skipped.
        std::error_code type_ec;
        if (!fs::is_regular_file(it->symlink_status(type_ec))) continue;
        const auto generic = it->path().lexically_relative(root).generic_u8string();
        const std::string rel(reinterpret_cast<const char*>(generic.data()), generic.size());
        if (is_module_name(rel)) found.insert(rel);
    }
    // A failed step ends the loop just as the normal end does, so only `ec` tells a partial list
    // from a full one.
    if (ec) return std::nullopt;
    return found;
}

}  // namespace

// A null old_bytes means that the file is new, which differs from a pointer to an empty string: an
// existing empty file. Equal contents give an empty result, so unchanged files leave no trace in
// the patch.
std::string file_patch(std::string_view rel, const std::string* old_bytes,
                       std::string_view new_bytes) {
    if (old_bytes != nullptr && *old_bytes == new_bytes) return {};
    const std::string a_name = git_name("a/", rel), b_name = git_name("b/", rel);
    // git ends a name that holds a space with a tab on these lines.
    const std::string tab = rel.find(' ') != std::string_view::npos ? "\t" : "";
    std::string out = "diff --git " + a_name + " " + b_name + "\n";
    if (old_bytes == nullptr) {
        out += "new file mode 100644\n";
        // A new empty file has no lines to show, so the header alone describes it.
        if (new_bytes.empty()) return out;
    }
    out += "--- " + (old_bytes == nullptr ? std::string("/dev/null") : a_name + tab) + "\n";
    out += "+++ " + b_name + tab + "\n";
    // A new file is compared with an empty list; two added lines then give the hunk header "@@
    // -0,0 +1,2 @@".
    const std::vector<std::string_view> a =
        old_bytes == nullptr ? std::vector<std::string_view>{} : lf_lines(*old_bytes);
    const std::vector<std::string_view> b = lf_lines(new_bytes);
    for (const std::vector<Opcode>& group : grouped(line_opcodes(a, b), kContext)) {
        // The opcodes of a group follow each other without gaps, so the first start and the last
        // end give the range on either side.
        out += "@@ -" + range_text(group.front().i1, group.back().i2) + " +" +
               range_text(group.front().j1, group.back().j2) + " @@\n";
        for (const Opcode& code : group) {
            if (code.tag == OpTag::Equal) {
                for (std::size_t i = code.i1; i < code.i2; ++i)
                    add_line(out, ' ', a[i]);
                continue;
            }
            // Removed lines come before added ones. An insertion has an empty range in `a` and a
            // deletion an empty range in `b`, so these two loops serve the replace, delete and
            // insert cases alike.
            for (std::size_t i = code.i1; i < code.i2; ++i)
                add_line(out, '-', a[i]);
            for (std::size_t j = code.j1; j < code.j2; ++j)
                add_line(out, '+', b[j]);
        }
    }
    return out;
}

// nullopt means that the patch could not be built, while an empty string means that no compared
// module differs.
std::optional<std::string> extension_patch(const fs::path& source_root, const fs::path& fixed_root,
                                           const PendingFiles& pending) {
    std::error_code ec;
    if (!fs::is_directory(source_root, ec)) return std::nullopt;
    std::optional<std::set<std::string>> modules = module_paths(fixed_root);
    // An incomplete list of modules would give a patch that silently leaves out changes, so none
    // is made.
    if (!modules) return std::nullopt;
    // Pending modules are added even when the walk did not find them on disk.
    for (const auto& [rel, bytes] : pending)
        if (is_module_name(rel)) modules->insert(rel);
    std::string patch;
    try {
        for (const std::string& rel : *modules) {
            // Bytes in `pending` take precedence over the file on disk, which is read only when no
            // entry is waiting for that path.
            auto waiting = pending.find(rel);
            const std::string fixed = waiting != pending.end()
                                          ? waiting->second
                                          : platform::read_bounded_file(
                                                fixed_root / path_from_text(rel), kModuleReadLimit);
            const fs::path source = source_root / path_from_text(rel);
            std::optional<std::string> original;
            // Without a source file `original` stays empty, and file_patch gets a null pointer and
            // writes the module as new.
            if (fs::exists(fs::symlink_status(source, ec)))
                original = platform::read_bounded_file(source, kModuleReadLimit);
            patch += file_patch(rel, original ? &*original : nullptr, fixed);
        }
    } catch (const std::exception&) {
        // One module that fails discards the whole patch, so the caller never receives a partial
        // one.
        return std::nullopt;
    }
    return patch;
}

std::optional<fs::path> existing_patch(const fs::path& out_dir) {
    const fs::path file = out_dir / output_names::kFixedExtensionPatch;
    std::error_code ec;
    // A link does not count as a patch, since symlink_status reports the link itself and not its
    // target.
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    // An empty file counts as no patch, and so does one whose size cannot be read.
    if (ec || size == 0) return std::nullopt;
    return file;
}

}  // namespace korvane
