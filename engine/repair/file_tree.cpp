/*
 * Creates, copies, moves and deletes files and folder trees, and turns text into usable file
 * names. Reported failures are gathered in a std::error_code and leave as a KorvaneError that
 * carries the path and the system's message, while discard_tree swallows them. Entry types are
 * read with symlink_status, so the recursive helpers treat a link as an entry of its own and do
 * not descend through it. No state is kept between calls.
 */
#include "engine/repair/file_tree.hpp"

#include <iterator>
#include <system_error>
#include <vector>

#include "engine/core/json_io.hpp"
#include "engine/core/record.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/paths.hpp"

namespace fs = std::filesystem;

namespace korvane {

[[noreturn]] void throw_file_error(const std::string& what, const fs::path& p,
                                   const std::error_code& ec) {
    throw KorvaneError(what + " " + path_text(p) + ": " + ec.message());
}

namespace {

bool filename_char(char32_t cp) {
    return (cp >= U'A' && cp <= U'Z') || (cp >= U'a' && cp <= U'z') || (cp >= U'0' && cp <= U'9') ||
           cp == U'_' || cp == U'.' || cp == U'-' || (cp >= U'А' && cp <= U'я') || cp == U'Ё' ||
           cp == U'ё';
}

}  // namespace

// Works on code points, so `limit` counts characters rather than bytes and a two-byte Cyrillic
// letter is not split. For example, "Отчёт (2) / май" becomes "Отчёт_2_май": the runs " (" and ")
// / " each collapse to one underscore.
std::string safe_filename(const std::string& text, std::size_t limit) {
    std::vector<char32_t> cps;
    bool in_run = false;
    for (char32_t cp : utf8_decode(text)) {
        if (filename_char(cp)) {
            cps.push_back(cp);
            // An underscore of the text itself is a kept character and ends the run, so "a _b"
            // gives "a__b".
            in_run = false;
        } else if (!in_run) {
            cps.push_back(U'_');
            in_run = true;
        }
    }
    std::size_t first = 0, last = cps.size();
    while (first < last && cps[first] == U'_')
        ++first;
    while (last > first && cps[last - 1] == U'_')
        --last;
    std::string out;
    // Empty text, or text made only of underscores and replaced characters, is trimmed to nothing,
    // and a file name cannot be empty.
    if (first == last) {
        out = "item";
    } else {
        for (std::size_t i = first; i < last; ++i)
            utf8_append(out, cps[i]);
    }
    std::vector<char32_t> result = utf8_decode(out);
    if (result.size() <= limit) return out;
    std::string cut;
    for (std::size_t i = 0; i < limit; ++i)
        utf8_append(cut, result[i]);
    return cut;
}

void copy_file_keeping_time(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) throw_file_error("Не удалось скопировать", from, ec);
    // The copy may take over read-only permissions from the source, which would hinder later
    // rewriting. A failure here is dropped by the clear below; only the copy and the time transfer
    // can stop the run.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    ec.clear();
    auto time = fs::last_write_time(from, ec);
    // Set last, because writing the content gives the copy a new modification time.
    if (!ec) fs::last_write_time(to, time, ec);
    if (ec) throw_file_error("Не удалось перенести время изменения", from, ec);
}

namespace {

std::string system_message(const std::error_code& ec) {
    return ec.message();
}

// Adds the owner's write (and, for folders, search) permission to everything
// below `p` without following links, so that the tree can be removed.
void make_tree_removable(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    // Changing permissions through a link would alter its target, which may lie outside the tree.
    if (ec || fs::is_symlink(st)) return;
    if (fs::is_directory(st)) {
        // The folder must be opened up before it is listed, or its entries could not be reached.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            make_tree_removable(it->path());
    } else {
        fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
    }
}

}  // namespace

void check_output_folder(const fs::path& out_dir, const std::vector<DumpRoot>& roots) {
    check_output_apart(out_dir, roots);
}

// Removes a file or folder with all its content; a link is removed, never its target.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st) && !fs::is_symlink(st)) return;
    // The plain removal is tried first; permissions are touched only after it fails, and the
    // second failure is the one reported.
    fs::remove_all(p, ec);
    if (!ec) return;
    make_tree_removable(p);
    ec.clear();
    fs::remove_all(p, ec);
    if (ec) throw KorvaneError("Не удалось удалить " + path_text(p) + ": " + system_message(ec));
}

void create_folder(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    if (ec || !fs::is_directory(p))
        throw KorvaneError("Не удалось создать папку " + path_text(p) + ": " + system_message(ec));
}

void move_into_place(const fs::path& from, const fs::path& to) {
    // A rename cannot replace a folder that has content, so the old target goes first. The rename
    // also needs both paths on the same file system.
    remove_tree(to);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        throw KorvaneError("Не удалось переместить " + path_text(from) + " в " + path_text(to) +
                           ": " + system_message(ec));
    }
}

// The comparison is lexical and does not touch the disk. For "user-backups/a/b.txt" below
// `out_dir`, the loop tests "user-backups" and "user-backups/a" but not the last part, the target
// itself. Folders that do not exist yet pass.
void check_no_links_between(const fs::path& out_dir, const fs::path& target) {
    const fs::path rel = target.lexically_relative(out_dir);
    if (rel.empty() || *rel.begin() == "..") {
        throw KorvaneError("Файл " + path_text(target) + " лежит вне папки результатов " +
                           path_text(out_dir) + "; запись не выполнена.");
    }
    fs::path folder = out_dir;
    std::error_code ec;
    for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        folder /= *part;
        if (fs::is_symlink(fs::symlink_status(folder, ec))) {
            throw KorvaneError("Папка " + path_text(folder) +
                               " в папке результатов является ссылкой; запись вне папки "
                               "результатов не выполняется.");
        }
    }
}

// Unlike remove_tree, this makes no second attempt with changed permissions, so read-only content
// may stay behind.
void discard_tree(const fs::path& p) noexcept {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec || (!fs::exists(st) && !fs::is_symlink(st))) return;
    fs::remove_all(p, ec);
}

// Creates only the last folder of `dst`, so its parent must exist. An existing `dst` folder is
// accepted and files of the same name in it are overwritten.
void copy_tree_keeping_links(const fs::path& src, const fs::path& dst) {
    std::error_code ec;
    fs::create_directory(dst, ec);
    if (ec) throw_file_error("Не удалось создать папку", dst, ec);
    fs::directory_iterator it(src, ec);
    if (ec) throw_file_error("Не удалось прочитать папку", src, ec);
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path from = it->path();
        const fs::path to = dst / from.filename();
        fs::file_status st = fs::symlink_status(from, ec);
        if (ec) throw_file_error("Не удалось прочитать", from, ec);
        if (fs::is_symlink(st)) {
            fs::copy_symlink(from, to, ec);
            if (ec) throw_file_error("Не удалось скопировать ссылку", from, ec);
        } else if (fs::is_directory(st)) {
            copy_tree_keeping_links(from, to);
        } else if (fs::is_regular_file(st)) {
            copy_file_keeping_time(from, to);
        }
        // Sockets, pipes and devices are not part of a dump and are left out.
    }
    // A failed increment turns the iterator into the end iterator and leaves the loop with `ec`
    // set; without this test a partly read folder would pass as a complete copy.
    if (ec) throw_file_error("Не удалось прочитать папку", src, ec);
    // A folder's time is kept where the file system allows it; unlike a
    // file's, it is no reason to stop the run.
    auto time = fs::last_write_time(src, ec);
    // Done after the entries are copied, since creating them changes the folder's own time.
    if (!ec) fs::last_write_time(dst, time, ec);
}

}  // namespace korvane
