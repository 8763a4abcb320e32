/*
 * Makes a change of several files in the output folder all-or-nothing by means of a write-ahead
 * journal. A commit gathers the new bytes of the files, the patch and the plan, checks their
 * paths, stores everything in one journal file and then replays it into place. Recovery parses a
 * journal left by a stopped run and sends it through the same replay. The journal is deleted only
 * after the last step has succeeded, so its presence means that a change is still unfinished.
 * commit_output_change and recover_output_change_locked take no folder lock themselves;
 * recover_output_change does.
 */
#include "engine/repair/journal.hpp"

#include <cstddef>
#include <exception>
#include <system_error>
#include <utility>

#include "engine/core/hash.hpp"
#include "engine/core/interruption.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/repair/file_tree.hpp"
#include "engine/repair/output_set.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/repair/resolutions.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// The first line of a journal must equal this text exactly, or parsing refuses the file as an
// unknown format.
constexpr const char* kMagic = "KORVANE-JOURNAL 1";
// Folders of the output folder that a change may write into.
constexpr const char* kChangeDirs[] = {output_names::kFixedExtensionDir, "user-backups",
                                       output_names::kAiDir};

constexpr const char* kRecovered =
    "Предыдущее изменение папки результатов было прервано. Korvane завершил его по журналу "
    ".korvane-journal: fixed-extension, резервные копии методов и repair-plan.json снова "
    "согласованы.";

struct Journal {
    std::vector<OutputFile> files;
    // Files removed after the files are written: the patch when it can no
    // longer be built (the source extension is gone).
    std::vector<fs::path> removed;
    // Stored in the journal header too, so that a recovery repeats the validation the stopped
    // change had asked for.
    bool revalidate = false;
};

// The files directly in the output folder that a change rewrites with the plan.
bool is_plan_file(const fs::path& rel) {
    for (const char* name : kPlanFiles)
        if (rel == fs::path(name)) return true;
    return rel == fs::path(output_names::kFixedExtensionPatch);
}

// A journal path is relative, without "..", and names a plan file or a file
// inside one of the folders a change may write.
bool allowed_relative(const fs::path& rel) {
    // The root tests matter on Windows, where "C:name" and "\name" are not absolute and yet leave
    // the output folder when joined to it.
    if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    std::size_t parts = 0;
    for (const fs::path& part : rel) {
        // An empty part comes from a trailing slash, so a path that ends in a separator is refused
        // as well.
        if (part == ".." || part == "." || part.empty()) return false;
        ++parts;
    }
    // A single name must be a plan file, which keeps a change from targeting a whole folder:
    // "user-backups/a.txt" passes, "user-backups" alone does not.
    if (parts == 1) return is_plan_file(rel);
    for (const char* dir : kChangeDirs)
        if (*rel.begin() == fs::path(dir)) return true;
    return false;
}

void check_target(const fs::path& out_dir, const fs::path& rel) {
    if (!allowed_relative(rel)) {
        throw KorvaneError("Изменение папки результатов затрагивает недопустимый путь «" +
                           path_text(rel) + "»; ничего не записано.");
    }
    check_no_links_between(out_dir, out_dir / rel);
}

// The new patch of the copy against the plan's source extension, with the
// change's files of the copy in place of those on disk; nullopt when it
// cannot be built.
std::optional<std::string> patch_after(const fs::path& out_dir, const OutputChange& change) {
    // A plan without the key, or with a value that is not a string, yields no patch rather than an
    // error.
    const Record source =
        change.plan.is_object() ? change.plan.value("source_extension", Record()) : Record();
    if (!source.is_string() || source.get_ref<const std::string&>().empty()) return std::nullopt;
    const fs::path copy_dir(output_names::kFixedExtensionDir);
    // The patch is computed before any file of the change reaches the disk, so the new bytes are
    // handed over separately, keyed by the UTF-8 path inside the copy with forward slashes.
    PendingFiles pending;
    for (const OutputFile& file : change.files) {
        const fs::path rel = file.relative.lexically_normal();
        if (rel.empty() || *rel.begin() != copy_dir) continue;
        const auto generic = rel.lexically_relative(copy_dir).generic_u8string();
        pending[std::string(reinterpret_cast<const char*>(generic.data()), generic.size())] =
            file.bytes;
    }
    return extension_patch(path_from_text(source.get<std::string>()),
                           out_dir / output_names::kFixedExtensionDir, pending);
}

// The plan files of the change, the JSON last, as the bytes on disk.
std::vector<OutputFile> plan_files(const OutputChange& change) {
    if (!change.plan.is_object()) throw KorvaneError("План исправлений должен быть объектом JSON.");
    std::vector<OutputFile> files;
    // Without the text reports the plan is stored as given, and its summary is not recomputed.
    if (!change.plan_texts) {
        files.push_back(
            {output_names::kRepairPlanJson, to_native_line_ends(dump_json(change.plan))});
        return files;
    }
    Record repair = change.plan;
    // Recomputed before any of the three files is rendered, so that the text, HTML and JSON show
    // the same totals.
    repair["summary"] = repair_summary(repair["items"]);
    files.push_back({output_names::kRepairPlanTxt, to_native_line_ends(repair_report_txt(repair))});
    files.push_back(
        {output_names::kRepairPlanHtml, to_native_line_ends(repair_report_html(repair))});
    files.push_back({output_names::kRepairPlanJson, to_native_line_ends(dump_json(repair))});
    return files;
}

// The layout is the magic line, a header on one line, then the bytes of the files joined in list
// order. Two files of 3 and 5 bytes give an 8-byte payload and the sizes 3 and 5, from which
// parsing cuts [0, 3) and [3, 8). The checksum is taken over the payload.
std::string journal_bytes(const Journal& journal) {
    std::string payload;
    Record list = Record::array();
    for (const OutputFile& file : journal.files) {
        list.push_back({{"path", path_text(file.relative)}, {"size", file.bytes.size()}});
        payload += file.bytes;
    }
    Record header = {{"files", std::move(list)},
                     {"revalidate", journal.revalidate},
                     {"sha256", sha256_hex(payload)}};
    if (!journal.removed.empty()) {
        Record removed = Record::array();
        for (const fs::path& rel : journal.removed)
            removed.push_back(path_text(rel));
        header["removed"] = std::move(removed);
    }
    // The header must stay free of raw line breaks, because parsing takes the second newline of
    // the file as its end.
    return std::string(kMagic) + "\n" + dump_json(header, -1) + "\n" + payload;
}

// The message tells the user that nothing was changed, so call this only before replay writes its
// first file.
[[noreturn]] void damaged(const fs::path& file, const std::string& why) {
    throw KorvaneError("Журнал прерванного изменения папки результатов повреждён (" + why +
                       "): " + path_text(file) +
                       ". Ничего не изменено; сверьте fixed-extension с repair-plan.json и удалите "
                       "этот файл или запустите исправление заново.");
}

Journal parse_journal(const fs::path& file, const std::string& bytes) {
    const std::size_t first = bytes.find('\n');
    if (first == std::string::npos || bytes.compare(0, first, kMagic) != 0)
        damaged(file, "неизвестный формат");
    const std::size_t second = bytes.find('\n', first + 1);
    if (second == std::string::npos) damaged(file, "нет заголовка");
    Record header;
    try {
        header = parse_json(std::string_view(bytes).substr(first + 1, second - first - 1));
    } catch (const std::exception&) {
        damaged(file, "заголовок не читается");
    }
    const std::string_view payload = std::string_view(bytes).substr(second + 1);
    // The order of the tests matters: the type checks come first, so that indexing and get() below
    // them work on values of the expected kind. A payload cut short fails the checksum here.
    if (!header.is_object() || !header.contains("files") || !header["files"].is_array() ||
        !header.value("sha256", Record()).is_string() ||
        header["sha256"].get<std::string>() != sha256_hex(payload))
        damaged(file, "контрольная сумма не совпадает");
    Journal journal;
    journal.revalidate = header.value("revalidate", Record(false)) == Record(true);
    std::size_t at = 0;
    for (const Record& entry : header["files"]) {
        if (!entry.is_object() || !entry.value("path", Record()).is_string() ||
            !entry.value("size", Record()).is_number_unsigned())
            damaged(file, "неверная запись о файле");
        const std::size_t size = entry["size"].get<std::size_t>();
        // `at` does not exceed the payload size, so the subtraction cannot wrap, whereas `at +
        // size` could overflow with a huge size. With 8 bytes, `at` 3 and size 6, the test is 6 >
        // 5 and the journal is refused.
        if (size > payload.size() - at) damaged(file, "неверный размер файла");
        journal.files.push_back({path_from_text(entry["path"].get<std::string>()),
                                 std::string(payload.substr(at, size))});
        at += size;
    }
    // The sizes must use up the payload exactly; a remainder means that the list and the bytes do
    // not belong together.
    if (at != payload.size()) damaged(file, "лишние данные");
    // The key is written only when something is to be removed, so its absence means an empty list.
    const Record removed = header.value("removed", Record::array());
    if (!removed.is_array()) damaged(file, "неверный список удаляемых файлов");
    for (const Record& entry : removed) {
        if (!entry.is_string()) damaged(file, "неверный список удаляемых файлов");
        journal.removed.push_back(path_from_text(entry.get<std::string>()));
    }
    return journal;
}

// The "<name>.tmp-<hex>" files beside `target`: what stopped writes of it left.
std::vector<fs::path> temporaries_of(const fs::path& target) {
    // The names are collected first and deleted by the caller afterwards, so the folder is not
    // altered while it is being listed. A folder that cannot be read gives an empty or partial
    // list, not an error.
    const std::string prefix = path_text(target.filename()) + ".tmp-";
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (path_text(it->path().filename()).starts_with(prefix) &&
            fs::is_regular_file(it->symlink_status(ec)))
            found.push_back(it->path());
    }
    return found;
}

bool has_temporaries_of(const fs::path& target) {
    return !temporaries_of(target).empty();
}

void remove_temporaries_of(const fs::path& target) {
    std::error_code ec;
    for (const fs::path& file : temporaries_of(target))
        fs::remove(file, ec);
}

// Writes the journal's files into place, validates again when asked, removes
// the journal and the leftovers of stopped writes. Replaying it is harmless:
// every file gets its complete new bytes again.
void replay(const fs::path& out_dir, const Journal& journal) {
    // Every path is checked before the first write, so a refused one leaves the folder as it was.
    // Recovery depends on this check, since its paths come from the journal on disk.
    for (const OutputFile& file : journal.files)
        check_target(out_dir, file.relative);
    for (const fs::path& rel : journal.removed)
        check_target(out_dir, rel);
    for (const OutputFile& file : journal.files) {
        const fs::path target = out_dir / file.relative;
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) throw_file_error("Не удалось создать папку", target.parent_path(), ec);
        write_bytes_file(target, file.bytes);
        interruption_point("journal-file-written");
    }
    for (const fs::path& rel : journal.removed) {
        std::error_code ec;
        // Removing a file that is already gone is not an error, which lets a second replay pass
        // this step.
        fs::remove(out_dir / rel, ec);
        if (ec) throw_file_error("Не удалось удалить", out_dir / rel, ec);
        interruption_point("journal-file-removed");
    }
    // Runs after the files are in place, so that it sees the new state. If it throws, the journal
    // stays and the next recovery repeats the whole replay.
    if (journal.revalidate) refresh_validation_after_user_change(out_dir);
    interruption_point("journal-applied");
    std::error_code ec;
    // This ends the change. Deleting the journal any earlier would leave a stop in the remaining
    // steps with nothing to resume from.
    fs::remove(out_dir / kJournalFile, ec);
    if (ec) throw_file_error("Не удалось удалить", out_dir / kJournalFile, ec);
    for (const OutputFile& file : journal.files)
        remove_temporaries_of(out_dir / file.relative);
    for (const fs::path& rel : journal.removed)
        remove_temporaries_of(out_dir / rel);
    // The validation files need not be entries of the journal, so their leftovers are looked for
    // by name.
    for (const char* name : {output_names::kFixedValidationJson, output_names::kFixedValidationTxt})
        remove_temporaries_of(out_dir / name);
}

}  // namespace

void commit_output_change(const fs::path& out_dir, const OutputChange& change) {
    Journal journal;
    journal.files = change.files;
    // The patch is rewritten with the plan, whatever the change: it always
    // tells what the copy holds beside that plan.
    if (auto patch = patch_after(out_dir, change))
        journal.files.push_back({output_names::kFixedExtensionPatch, std::move(*patch)});
    else
        journal.removed.push_back(output_names::kFixedExtensionPatch);
    // Appended after the patch, which makes the plan JSON the last file that replay writes.
    for (OutputFile& file : plan_files(change))
        journal.files.push_back(std::move(file));
    journal.revalidate = change.revalidate;
    for (OutputFile& file : journal.files) {
        // Normalised before the check, which refuses "." and ".." parts: "user-backups/./a.txt"
        // becomes "user-backups/a.txt" and passes, while "user-backups/../x" becomes "x" and is
        // refused. The check precedes the journal write, because a journal with a refused path
        // would fail at each recovery.
        file.relative = file.relative.lexically_normal();
        check_target(out_dir, file.relative);
    }
    // The point of no return: an exception before this line leaves the output files untouched, and
    // once the journal is written a stopped change is completed by recovery.
    write_bytes_file(out_dir / kJournalFile, journal_bytes(journal));
    interruption_point("journal-written");
    replay(out_dir, journal);
}

// The caller must already hold the folder lock, since this replays files and deletes temporaries
// that a running change might be using. The result is empty when there was no journal to replay.
std::optional<std::string> recover_output_change_locked(const fs::path& out_dir) {
    const fs::path file = out_dir / kJournalFile;
    std::error_code ec;
    std::optional<std::string> said;
    if (fs::exists(fs::symlink_status(file, ec))) {
        // symlink_status does not follow links, so a link or a folder under the journal's name is
        // refused instead of read.
        if (!fs::is_regular_file(fs::symlink_status(file, ec))) damaged(file, "не обычный файл");
        replay(out_dir, parse_journal(file, read_file(file)));
        said = kRecovered;
    }
    // A change stopped while its journal was written changed nothing else.
    remove_temporaries_of(file);
    return said;
}

std::optional<std::string> recover_output_change(const fs::path& out_dir) {
    std::error_code ec;
    const bool journal = fs::exists(fs::symlink_status(out_dir / kJournalFile, ec));
    // A look without the lock, so that the usual case of nothing to recover does not need it.
    if (!journal && !has_temporaries_of(out_dir / kJournalFile)) return std::nullopt;
    std::optional<platform::FolderLock> lock;
    try {
        lock.emplace(out_dir);
    } catch (const KorvaneError&) {
        // A journal being written by a change that runs now is that change's own.
        if (journal) throw;
        return std::nullopt;
    }
    // Looks for the journal again now that the lock is held, because another process may have
    // finished or recovered the change since the first look. `lock` lives until the return and
    // covers the whole recovery.
    return recover_output_change_locked(out_dir);
}

}  // namespace korvane
