/*
 * Turns three dump folders into one AnalysisContext. build_context checks the roots, indexes the
 * BEFORE and AFTER module paths side by side, reads the extension's modules, and then loads from
 * BEFORE and AFTER just the modules whose paths match one of them. That order is binding: matching
 * needs both indexes and the extension's modules, and the two last loads need the matches. The XML
 * indexes are left out here and built by XmlIndexes::get on first request. A failure in a step
 * leaves as an exception, so no half-filled context is returned.
 */
#include "engine/dumps/context.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "engine/core/fork_join.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/platform.hpp"

namespace fs = std::filesystem;

namespace korvane {

namespace {

// Runs two jobs on two named threads and waits for both; the first job's
// failure wins when both fail.
void run_pair(const std::string& prefix, const std::function<void()>& first,
              const std::function<void()>& second) {
    // Index 0 runs `first` and index 1 runs `second`.
    fork_join(
        2, [&](std::size_t i) { (i == 0 ? first : second)(); }, prefix);
}

}  // namespace

// Returns the normalised root, which the caller must go on using: later steps join and cut paths
// against it. The label only names the source in the error text.
fs::path quick_validate_dump(const fs::path& path, const std::string& label) {
    const fs::path root = normalize_source_path(path);
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        throw KorvaneError(label + ": каталог не найден: " + path_text(root));
    }
    bool has_bsl = false, has_xml = false;
    // The callback returns false once both kinds have been seen, so a complete dump need not be
    // walked to its end.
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

// An explicit count is clamped to 1..16, so 0 becomes 1 and 40 becomes 16. Without one the
// processor count decides within 2..8: 1 gives 2, 32 gives 8, and an unknown count (0) gives 4.
int worker_count(std::optional<long long> workers, unsigned processor_count) {
    if (workers) return static_cast<int>(std::clamp<long long>(*workers, 1, 16));
    long long cpus = processor_count == 0 ? 4 : processor_count;
    return static_cast<int>(std::clamp<long long>(cpus, 2, 8));
}

int worker_count(std::optional<long long> workers) {
    return worker_count(workers, std::thread::hardware_concurrency());
}

ModuleInfo load_module_path(const fs::path& root, const fs::path& path) {
    std::string rel = relative_below(root, path);
    try {
        // A KorvaneError from here passes unchanged; other exceptions are wrapped so that the text
        // names the file.
        return load_module(path, std::move(rel));
    } catch (const KorvaneError&) {
        throw;
    } catch (const std::exception& e) {
        // E.g. a folder where the file was: the message must still name it.
        throw KorvaneError("Не удалось прочитать файл " + path_text(path) + ": " + e.what());
    }
}

// Reader threads claim indexes from a shared counter and queue their results; the calling thread
// alone takes them off the queue, counts them and reports progress. The first failure taken from
// the queue is thrown once all threads have ended.
ModuleMap load_modules_parallel(const fs::path& root, const std::vector<std::string>& paths,
                                int workers, const std::string& label,
                                const ProgressCallback& progress) {
    // Holds pointers into `paths` and not copies, which is valid because `paths` outlives the
    // call. A repeated path keeps its first place and is read once.
    std::vector<const std::string*> unique;
    {
        std::unordered_map<std::string_view, bool> seen;
        seen.reserve(paths.size());
        for (const auto& p : paths)
            if (seen.emplace(p, true).second) unique.push_back(&p);
    }
    ModuleMap modules;
    const auto total = static_cast<long long>(unique.size());
    // Returning here also protects the clamp of the pool size below, whose upper bound must not be
    // under 1.
    if (total == 0) {
        emit_progress(progress, label + ": 0 модулей", 0, 0);
        return modules;
    }
    emit_progress(progress, label + ": 0/" + std::to_string(total), 0, total);

    struct Finished {
        std::size_t index = 0;
        std::optional<ModuleInfo> module;
        std::exception_ptr error;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Finished> finished;
    std::atomic<std::size_t> next{0};
    // Tells the readers to claim nothing more; files already being read are finished. Relaxed
    // loads suffice because the flag carries no data: results and errors travel under the mutex.
    std::atomic<bool> failed{false};
    // Guarded by `mutex`: the number of threads that may still queue a result.
    int running = 0;

    auto work = [&] {
        while (!failed.load(std::memory_order_relaxed)) {
            // Each index is handed out exactly once, so no two threads read the same file and no
            // slot of `loaded` is written twice.
            std::size_t i = next.fetch_add(1);
            if (i >= unique.size()) break;
            Finished f;
            f.index = i;
            try {
                f.module = load_module_path(root, path_from_text(*unique[i]));
            } catch (...) {
                // An exception leaving a thread function would end the process, so it is carried
                // to the calling thread instead.
                f.error = std::current_exception();
                failed = true;
            }
            std::lock_guard lock(mutex);
            finished.push_back(std::move(f));
            ready.notify_one();
        }
    };

    // There are never more threads than modules: 8 workers for 3 modules start 3.
    const int pool = static_cast<int>(std::clamp<long long>(workers, 1, total));
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(pool));
    for (int i = 0; i < pool; ++i) {
        {
            // Counted before the thread exists, so that its own decrement can never come first.
            std::lock_guard lock(mutex);
            ++running;
        }
        try {
            threads.emplace_back([&, i] {
                set_thread_name("korvane-io_" + std::to_string(i));
                work();
                // Lowered only after the thread's last push, so zero running threads with an empty
                // queue means that nothing more can arrive. The notification also wakes the caller
                // when this thread found no work.
                std::lock_guard lock(mutex);
                --running;
                ready.notify_one();
            });
        } catch (const std::system_error&) {
            // The system refused another thread: take the count back and carry on with those
            // already started.
            std::lock_guard lock(mutex);
            --running;
            break;
        }
    }
    // With no thread at all the caller does the reading itself; the results wait in the queue and
    // the loop below handles them as usual.
    if (threads.empty()) work();

    std::exception_ptr first_error;
    long long done = 0;
    // Modules finish in any order; the map keeps the order of `paths`, so
    // that every stage and report that walks it comes out the same each run.
    std::vector<std::optional<ModuleInfo>> loaded(unique.size());
    std::unique_lock lock(mutex);
    while (true) {
        ready.wait(lock, [&] { return !finished.empty() || running == 0; });
        // The wait ended with nothing queued, so no reader is left.
        if (finished.empty()) break;
        Finished f = std::move(finished.front());
        finished.pop_front();
        // The lock is released while progress is reported, so a slow callback does not hold up the
        // readers.
        lock.unlock();
        // After a failure the loop still empties the queue until the readers stop, but drops their
        // modules and reports no further progress.
        if (f.error) {
            if (!first_error) first_error = f.error;
        } else if (!first_error) {
            loaded[f.index] = std::move(f.module);
            ++done;
            emit_progress(progress,
                          label + ": " + std::to_string(done) + "/" + std::to_string(total), done,
                          total);
        }
        lock.lock();
    }
    lock.unlock();
    // Joining comes before the rethrow: the threads use locals of this function, and destroying a
    // joinable std::thread ends the process.
    for (auto& t : threads)
        t.join();
    if (first_error) std::rethrow_exception(first_error);
    // Without an error every index was claimed and loaded, so each slot holds a module here and
    // can be dereferenced.
    for (std::optional<ModuleInfo>& module : loaded) {
        // The key is built first, because the move on the next line takes `rel_path` away with the
        // module.
        std::string key = path_key(module->rel_path);
        modules.put(std::move(key), std::move(*module));
    }
    return modules;
}

// Builds the index of a side once; threads asking at the same time wait for it and then share it.
// If building throws, the flag stays unset and the next call tries again. Progress goes to the
// caller that builds, and the returned reference points into this object.
const PathIndex& XmlIndexes::get(const AnalysisContext& context, Side side,
                                 const ProgressCallback& progress) {
    std::call_once(once_[side], [&] {
        // Indexed by `side`, so the order must follow the values of the enum.
        static const char* const labels[] = {"ДО", "ПОСЛЕ", "РАСШ"};
        const std::filesystem::path& root = side == Before  ? context.old_root
                                            : side == After ? context.new_root
                                                            : context.ext_root;
        index_[side] = index_xml_paths_unverified(root, labels[side], progress, context.index_memo);
    });
    return index_[side];
}

AnalysisContext build_context(const fs::path& old_root, const fs::path& new_root,
                              const fs::path& ext_root, const ProgressCallback& progress,
                              std::optional<long long> workers, IndexMemo* memo) {
    AnalysisContext ctx;
    ctx.workers = worker_count(workers);
    // The pointer is kept, not the object: the memo must live as long as XmlIndexes::get may still
    // be called with this context.
    ctx.index_memo = memo;

    emit_progress(progress, "Проверяю источники…", 0, 0);
    // The checks run one after another, so the first bad source ends the run before any indexing
    // starts.
    ctx.old_root = quick_validate_dump(old_root, kLabelBefore);
    ctx.new_root = quick_validate_dump(new_root, kLabelAfter);
    ctx.ext_root = quick_validate_dump(ext_root, kLabelExtension);

    emit_progress(
        progress,
        "Строю индексы ДО/ПОСЛЕ в " + count_text(ctx.workers, "поток", "потока", "потоков") + "…",
        0, 2);
    // Each job writes its own member of `ctx`, so the results need no lock; `progress` and `memo`
    // are used from both threads.
    run_pair(
        "korvane-index",
        [&] { ctx.old_index = index_bsl_paths(ctx.old_root, "ДО", progress, memo); },
        [&] { ctx.new_index = index_bsl_paths(ctx.new_root, "ПОСЛЕ", progress, memo); });

    // The extension's .bsl list is never cached; its XML list, taken by the same
    // walk, is saved for the metadata stage.
    std::vector<std::string> ext_files;
    std::vector<std::string> ext_xml;
    std::vector<dumps_platform::DirStamp> ext_dirs;
    const std::string ext_text = path_text(ctx.ext_root);
    dumps_platform::walk_tree(
        ctx.ext_root,
        [&](const dumps_platform::WalkEntry& e) {
            // Folders leave before the suffix tests, so a folder whose name ends in ".bsl" is not
            // taken for a module.
            if (e.is_dir) return true;
            if (ends_with_ci(e.name, ".bsl")) {
                // Modules get full paths because load_modules_parallel opens them as given; the
                // XML paths stay relative to the root for the cache.
                ext_files.push_back(dumps_platform::join_root(ext_text, e.rel));
            } else if (ends_with_ci(e.name, ".xml")) {
                ext_xml.emplace_back(e.rel);
            }
            return true;
        },
        &ext_dirs);
    save_path_cache(ctx.ext_root, "xml", ext_xml, ext_dirs);
    // The walk gives the folder's listing order, which differs between file
    // systems: the modules are taken in the order of their paths.
    std::sort(ext_files.begin(), ext_files.end());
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
        // The match is a key of the index, and `find` gives the path stored under it. Several
        // extension modules may lead to the same path; the loader drops the repeats.
        if (old_match) old_needed.push_back(*ctx.old_index.find(*old_match));
        // No match is recorded as an empty text, so every extension module has an entry in the
        // answers.
        old_matches.emplace(key, old_match.value_or(std::string()));
        auto new_match = find_matching_path(module.rel_path, ctx.new_index);
        if (new_match) new_needed.push_back(*ctx.new_index.find(*new_match));
        new_matches.emplace(key, new_match.value_or(std::string()));
        // Reports every tenth module and the last one: 23 modules give 10, 20 and 23.
        if (i % 10 == 0 || i == n) {
            emit_progress(progress,
                          "Сопоставляю модули: " + std::to_string(i) + "/" + std::to_string(n), i,
                          n);
        }
    }

    // Both sides load at once and each may use the full worker count, so 4 workers can mean 8
    // reader threads.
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
    // The answers are attached after the loads, since assigning a loaded map replaces the whole
    // object and would discard them.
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
