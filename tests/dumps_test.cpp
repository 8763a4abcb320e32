#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/core/hash.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/context.hpp"
#include "engine/dumps/platform.hpp"
#include "engine/dumps/sources.hpp"
#include "tests/test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::TempDir;
using testing::write_file_bytes;

std::string txt(const fs::path& p) {
    return path_text(p);
}

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        korvane::testing::set_env(name, value.c_str());
    }
    ~ScopedEnv() {
        if (old_)
            korvane::testing::set_env(name_, old_->c_str());
        else
            korvane::testing::unset_env(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Collects progress reports from any number of threads.
class Recorder {
  public:
    ProgressCallback callback() {
        return [this](const std::string& stage, long long current, long long total) {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(stage, current, total);
        };
    }
    std::vector<std::tuple<std::string, long long, long long>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (auto& c : calls())
            out.push_back(std::get<0>(c));
        return out;
    }
    bool has(const std::string& text) {
        auto t = texts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    bool has(const std::string& text, long long current, long long total) {
        auto c = calls();
        return std::find(c.begin(), c.end(), std::make_tuple(text, current, total)) != c.end();
    }
    // The reports whose text begins with the prefix, in order.
    std::vector<std::tuple<std::string, long long, long long>> starting(const std::string& prefix) {
        std::vector<std::tuple<std::string, long long, long long>> out;
        for (auto& c : calls())
            if (std::get<0>(c).rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

  private:
    std::mutex mutex_;
    std::vector<std::tuple<std::string, long long, long long>> calls_;
};

const char* kMethod = "Процедура Тест() Экспорт\r\n\tА = 1;\r\nКонецПроцедуры\r\n";

// A dump folder: the two top-level XML files plus the given module files.
fs::path make_dump(const fs::path& root, const std::vector<std::string>& modules,
                   const std::string& dump_info = "<ConfigDumpInfo/>") {
    write_file_bytes(root / "Configuration.xml", "<Configuration/>");
    write_file_bytes(root / "ConfigDumpInfo.xml", dump_info);
    for (const auto& rel : modules)
        write_file_bytes(root / path_from_text(rel), kMethod);
    return root;
}

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const KorvaneError& e) {
        return e.what();
    }
    return "<no error>";
}

// Every test of this file gets its own cache folder.
class Dumps : public ::testing::Test {
  protected:
    TempDir scratch;
    TempDir cache_home;
    // The scratch folder by its resolved name, so that expected paths compare equal.
    fs::path work = fs::canonical(scratch.path());
    fs::path cache_dir = cache_home / "Korvane-cache";
    ScopedEnv cache_env{"KORVANE_CACHE_DIR", txt(cache_dir)};
};

TEST_F(Dumps, NormalizeSourcePath) {
    fs::path dump = make_dump(work / "Выгрузка ДО 1", {"CommonModules/Общий/Ext/Module.bsl"});
    write_file_bytes(dump / "Catalogs" / "Товары.XML", "<x/>");
    write_file_bytes(dump / "base.cf", "cf");
    const std::string root = txt(dump);
    struct Case {
        std::string in;
        std::string out;
    };
    std::vector<Case> cases = {
        {txt(dump / "ConfigDumpInfo.xml"), root},
        {txt(dump / "Catalogs" / "Товары.XML"), txt(dump / "Catalogs")},
        {root + "/", root},
        {root + "//", root},
        {txt(dump / "Catalogs" / ".." / "Configuration.xml"), root},
        // Not an XML file and not a folder: returned unchanged, rejected later.
        {txt(dump / "base.cf"), txt(dump / "base.cf")},
        {txt(work / "нет такого" / "x.xml") + "/", txt(work / "нет такого" / "x.xml")},
    };
#ifndef _WIN32
    // MinGW's std::filesystem makes no symbolic links on Windows.
    fs::create_directory_symlink(dump, work / "link");
    cases.push_back({txt(work / "link" / "Configuration.xml"), root});
    cases.push_back({txt(work / "link"), root});
#endif
    for (const auto& c : cases)
        EXPECT_EQ(path_text(normalize_source_path(path_from_text(c.in))), c.out) << c.in;

    ScopedEnv home("HOME", txt(work));
    EXPECT_EQ(path_text(normalize_source_path(path_from_text("~/Выгрузка ДО 1/Configuration.xml"))),
              root);
    EXPECT_EQ(path_text(normalize_source_path(path_from_text("~"))), txt(work));

    fs::path cwd = fs::current_path();
    fs::current_path(dump);
    EXPECT_EQ(path_text(normalize_source_path(path_from_text("Configuration.xml"))), root);
    EXPECT_EQ(path_text(normalize_source_path(path_from_text(""))), root);
    fs::current_path(cwd);
}

TEST_F(Dumps, QuickValidationMessages) {
    fs::path good = make_dump(work / "good dump", {"Catalogs/А/Ext/ObjectModule.bsl"});
    fs::path xml_only = work / "xml only";
    write_file_bytes(xml_only / "Configuration.xml", "<x/>");
    write_file_bytes(xml_only / "Ext" / "Module.txt", "");
    fs::path bsl_only = work / "bsl only";
    write_file_bytes(bsl_only / "Ext" / "Module.bsl", kMethod);
    fs::path folder_named_bsl = work / "folder named bsl";
    write_file_bytes(folder_named_bsl / "Configuration.xml", "<x/>");
    fs::create_directories(folder_named_bsl / "Модуль.bsl");
    write_file_bytes(work / "base.cf", "cf");

    const std::string label = "Конфигурация ДО";
    EXPECT_EQ(path_text(quick_validate_dump(good / "ConfigDumpInfo.xml", label)), txt(good));
    EXPECT_EQ(path_text(quick_validate_dump(path_from_text(txt(good) + "/"), label)), txt(good));
    EXPECT_EQ(path_text(quick_validate_dump(folder_named_bsl, label)), txt(folder_named_bsl));
    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {work / "base.cf", label + ": каталог не найден: " + txt(work / "base.cf")},
        {work / "missing", label + ": каталог не найден: " + txt(work / "missing")},
        {xml_only, label + ": не найдено ни одного .bsl. Нужна полная выгрузка XML/BSL."},
        {bsl_only, label + ": не найдено XML. Нужна полная выгрузка 1С."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of([&] { quick_validate_dump(c.path, label); }), c.message) << c.path;
    }
}

TEST_F(Dumps, InspectSourceCountsAndFlags) {
    fs::path dump = work / "dump";
    write_file_bytes(dump / "CONFIGURATION.XML", "<x/>");
    write_file_bytes(dump / "Sub" / "ConfigDumpInfo.xml", "<x/>");
    write_file_bytes(dump / "A" / "Ext" / "Module.bsl", kMethod);
    write_file_bytes(dump / "A" / "Ext" / "ObjectModule.BSL", kMethod);
    write_file_bytes(dump / "A.xml", "<x/>");
    write_file_bytes(dump / "old" / "base.cf", "");
    write_file_bytes(dump / "old" / "ext.CFE", "");
    write_file_bytes(dump / ".bsl", "");  // a hidden name, no extension
    fs::create_directories(dump / "Folder.bsl");

    Record r = inspect_source(dump / "A.xml");
    // The path as JSON writes it (a Windows path's backslashes doubled).
    EXPECT_EQ(dump_json(r, -1),
              "{\"path\": " + dump_json(Record(txt(dump)), -1) +
                  ", \"exists\": true, \"is_dir\": true, \"bsl_count\": 2, \"xml_count\": 3, "
                  "\"cf_count\": 1, \"cfe_count\": 1, \"config_dump_info\": true, "
                  "\"configuration_xml\": true}");

    Record missing = inspect_source(work / "nothing");
    EXPECT_FALSE(missing["exists"].get<bool>());
    EXPECT_EQ(missing["bsl_count"], 0);
    Record file = inspect_source(dump / "old" / "base.cf");
    EXPECT_TRUE(file["exists"].get<bool>());
    EXPECT_FALSE(file["is_dir"].get<bool>());
    EXPECT_EQ(file["cf_count"], 0);
}

TEST_F(Dumps, FullValidationMessages) {
    const std::string label = "Расширение";
    fs::path bare = work / "bare dump";  // neither top-level XML file
    write_file_bytes(bare / "Catalogs" / "А.xml", "<x/>");
    write_file_bytes(bare / "Catalogs" / "А" / "Ext" / "ObjectModule.bsl", kMethod);
    fs::path cf_folder = work / "cf folder";
    write_file_bytes(cf_folder / "Расширение.cfe", "");
    write_file_bytes(cf_folder / "readme.xml", "");
    fs::path xml_only = work / "xml only";
    write_file_bytes(xml_only / "Configuration.xml", "<x/>");
    fs::path bsl_only = work / "bsl only";
    write_file_bytes(bsl_only / "Module.bsl", kMethod);
    write_file_bytes(work / "config.cf", "");

    EXPECT_EQ(validate_dump_source(bare, label), bare);
    Record flags = inspect_source(bare);
    EXPECT_FALSE(flags["config_dump_info"].get<bool>());
    EXPECT_FALSE(flags["configuration_xml"].get<bool>());

    struct Case {
        fs::path path;
        std::string message;
    };
    const Case cases[] = {
        {work / "config.cf", label + ": источник не найден: " + txt(work / "config.cf")},
        {cf_folder, label + ": выбрана папка с .cf/.cfe, но это не выгрузка конфигурации в файлы. "
                            "Korvane 0.1.1 ожидает каталог, созданный командой 1С 'Выгрузить "
                            "конфигурацию в файлы', где присутствуют XML и .bsl."},
        {xml_only, label +
                       ": в каталоге не найдено ни одного .bsl. Выберите каталог полной выгрузки "
                       "конфигурации/расширения в файлы XML/BSL."},
        {bsl_only, label + ": найдены .bsl, но нет XML. Нужна полная выгрузка 1С, а не отдельная "
                           "папка модулей."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(message_of([&] { validate_dump_source(c.path, label); }), c.message) << c.path;
    }
}

TEST(WorkerCount, ClampsGivenAndProcessorCounts) {
    struct Case {
        std::optional<long long> given;
        unsigned processors;
        int expected;
    };
    const Case cases[] = {
        {std::nullopt, 32, 8}, {std::nullopt, 1, 2}, {std::nullopt, 0, 4},
        {std::nullopt, 6, 6},  {0, 32, 1},           {-3, 4, 1},
        {40, 1, 16},           {5, 32, 5},           {16, 0, 16},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(worker_count(c.given, c.processors), c.expected)
            << (c.given ? std::to_string(*c.given) : "none") << " / " << c.processors;
    }
    int own = worker_count(std::nullopt);
    EXPECT_GE(own, 2);
    EXPECT_LE(own, 8);
}

TEST_F(Dumps, IndexWalkThenCacheHit) {
    std::vector<std::string> modules;
    // Enough files for the cached list to be checked in parallel chunks.
    for (int i = 0; i < 4500; ++i) {
        modules.push_back("Catalogs/Справочник " + std::to_string(i) + "/Ext/ObjectModule.bsl");
    }
    modules.push_back("CommonModules/ОбщийМодуль/Ext/MODULE.BSL");
    fs::path dump = make_dump(work / "Дамп с пробелами", modules);
    write_file_bytes(dump / "Catalogs" / "Справочник 1.xml", "<x/>");
    const std::string root = txt(dump) + "/";  // a trailing separator changes nothing

    Recorder cold;
    PathIndex index = index_bsl_paths(path_from_text(root), "ДО", cold.callback());
    ASSERT_EQ(index.size(), 4501u);
    const std::string* full = index.find("commonmodules/общиймодуль/ext/module.bsl");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(*full, txt(dump / "CommonModules" / "ОбщийМодуль" / "Ext" / "MODULE.BSL"));
    EXPECT_EQ(cold.calls(), (std::vector<std::tuple<std::string, long long, long long>>{
                                {"Индексирую ДО…", 0, 0},
                                {"Индексирую ДО: 1000 BSL", 1000, 0},
                                {"Индексирую ДО: 2000 BSL", 2000, 0},
                                {"Индексирую ДО: 3000 BSL", 3000, 0},
                                {"Индексирую ДО: 4000 BSL", 4000, 0},
                                {"Индекс ДО: 4501 BSL", 4501, 4501}}));

    // The cache folder is private and the file is the compact JSON of the index.
#ifndef _WIN32
    struct stat st;
    ASSERT_EQ(::stat(cache_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    fs::path file = cache_file(path_from_text(root), "bsl");
    EXPECT_EQ(file.parent_path(), cache_dir);
    EXPECT_EQ(file.filename().string(), "bsl-" + sha256_hex(txt(dump)).substr(0, 20) + ".json");
    // Every folder of the dump once, with the time it has, the root as ".".
    const Record written = parse_json(testing::read_file_bytes(file));
    std::set<std::string> folders{"."};
    for (const auto& e : fs::recursive_directory_iterator(dump))
        if (e.is_directory()) folders.insert(e.path().lexically_relative(dump).generic_string());
    const Record& dirs = written["dirs"];
    ASSERT_EQ(dirs.size(), folders.size());
    std::set<std::string> listed;
    for (const auto& d : dirs)
        listed.insert(d.get<std::string>());
    EXPECT_EQ(listed, folders);
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const fs::path folder = dump / path_from_text(dirs[i].get<std::string>());
        EXPECT_EQ(written["dir_mtimes"][i], dumps_platform::stamp(folder)->mtime_ns) << dirs[i];
    }
    Record expected;
    expected["schema"] = 4;
    expected["root"] = txt(dump);
    expected["fingerprint"] = root_fingerprint(path_from_text(root));
    expected["dirs"] = dirs;
    expected["dir_mtimes"] = written["dir_mtimes"];
    expected["paths"] = Record::array();
    for (const auto& [key, path] : index) {
        expected["paths"].push_back(text_after_root(txt(dump), path));
    }
    expected["sha256"] = written["sha256"];
    EXPECT_EQ(written["sha256"].get<std::string>().size(), 64u);
    EXPECT_EQ(testing::read_file_bytes(file), dump_json(expected, -1));
    for (const auto& e : fs::directory_iterator(cache_dir)) {
        EXPECT_EQ(e.path().extension(), ".json") << "no temporary file stays behind";
    }

    Recorder warm;
    PathIndex again = index_bsl_paths(dump, "ПОСЛЕ", warm.callback());
    EXPECT_EQ(warm.texts(), std::vector<std::string>{"Индекс ПОСЛЕ: кэш, 4501 BSL"});
    EXPECT_TRUE(warm.has("Индекс ПОСЛЕ: кэш, 4501 BSL", 4501, 4501));
    ASSERT_EQ(again.size(), index.size());
    EXPECT_TRUE(std::equal(again.begin(), again.end(), index.begin()));

    // Files deleted from both ends of the list leave the index; the rest keeps
    // its order. Their folders get their times back, so the cached list is
    // used and its existence check drops them.
    const auto& items = index.items();
    for (const std::string* gone : {&items.front().second, &items.back().second}) {
        const fs::path file_path = path_from_text(*gone);
        const std::int64_t time = dumps_platform::stamp(file_path.parent_path())->mtime_ns;
        fs::remove(file_path);
        ASSERT_TRUE(dumps_platform::set_modification_time(file_path.parent_path(), time));
    }
    Recorder pruned_progress;
    PathIndex pruned = index_bsl_paths(path_from_text(root), "ДО", pruned_progress.callback());
    EXPECT_TRUE(pruned_progress.has("Индекс ДО: кэш, 4499 BSL", 4499, 4499));
    ASSERT_EQ(pruned.size(), items.size() - 2);
    EXPECT_TRUE(std::equal(pruned.begin(), pruned.end(), items.begin() + 1));

    // The walk listed the XML files too: the XML index comes from the cache.
    Recorder xml;
    PathIndex xml_index = index_xml_paths(path_from_text(root), "ДО", xml.callback());
    EXPECT_TRUE(xml.calls().empty());
    EXPECT_EQ(xml_index.size(), 3u);
    EXPECT_NE(xml_index.find("catalogs/справочник 1.xml"), nullptr);
}

TEST_F(Dumps, IndexKeysAreFullyLowerCased) {
    const std::vector<std::string> modules = {
        "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ/Ext/Module.bsl",
        "ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏ ёђџ/Ext/Module.bsl",
        "Ѣ Ѳ Ӑ/Ext/Module.bsl",
        "ÉCOLE İstanbul ΣΟΦΊΑΣ/Ext/Module.bsl",
        "Mixed Ящик Box/Ext/Module.bsl",
    };
    fs::path dump = make_dump(work / "dump", modules);
    for (int run = 0; run < 2; ++run) {  // walked, then from the cache
        PathIndex index = index_bsl_paths(dump, "ДО", nullptr);
        ASSERT_EQ(index.size(), modules.size());
        for (const auto& rel : modules)
            EXPECT_TRUE(index.contains(to_lower(rel))) << rel << run;
    }
}

TEST_F(Dumps, CacheFollowsTheDumpFiles) {
    fs::path dump = make_dump(work / "dump", {"A/Ext/Module.bsl", "B/Ext/Module.bsl"}, "v1");
    const std::string root = txt(dump);
    EXPECT_EQ(index_bsl_paths(path_from_text(root), "ДО", nullptr).size(), 2u);

    // A deleted file and a new one are seen although the marker files are
    // unchanged: their folders' times changed.
    fs::remove(dump / "A" / "Ext" / "Module.bsl");
    write_file_bytes(dump / "C" / "Ext" / "Module.bsl", kMethod);
    Recorder warm;
    PathIndex index = index_bsl_paths(path_from_text(root), "ДО", warm.callback());
    EXPECT_TRUE(warm.has("Индексирую ДО…"));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_NE(index.find("b/ext/module.bsl"), nullptr);
    EXPECT_NE(index.find("c/ext/module.bsl"), nullptr);

    // Writing the dump again rewrites ConfigDumpInfo.xml: the index is rebuilt.
    std::string before = root_fingerprint(path_from_text(root));
    write_file_bytes(dump / "ConfigDumpInfo.xml", "version 2");
    EXPECT_NE(root_fingerprint(path_from_text(root)), before);
    Recorder rebuilt;
    index = index_bsl_paths(path_from_text(root), "ДО", rebuilt.callback());
    EXPECT_TRUE(rebuilt.has("Индексирую ДО…"));
    EXPECT_EQ(index.size(), 2u);
    EXPECT_NE(index.find("c/ext/module.bsl"), nullptr);
    auto cached = load_path_cache(path_from_text(root), "bsl");
    ASSERT_TRUE(cached);
    EXPECT_EQ(std::set<std::string>(cached->begin(), cached->end()),
              (std::set<std::string>{"B/Ext/Module.bsl", "C/Ext/Module.bsl"}));
}

TEST_F(Dumps, RootFingerprintMarkers) {
    // Without either marker file the root folder's own time is the identity.
    fs::path bare = work / "bare";
    write_file_bytes(bare / "Ext" / "Module.bsl", kMethod);
    std::string first = root_fingerprint(bare);
    EXPECT_EQ(first.size(), 64u);
    write_file_bytes(bare / "Ext" / "Other.bsl", kMethod);  // the root folder is unchanged
    EXPECT_EQ(root_fingerprint(bare), first);
    const std::int64_t five_seconds = 5'000'000'000;
    ASSERT_TRUE(dumps_platform::set_modification_time(
        bare, dumps_platform::stamp(bare)->mtime_ns + five_seconds));
    EXPECT_NE(root_fingerprint(bare), first);

    // A marker one level below counts when the root has none.
    fs::path nested = work / "nested";
    write_file_bytes(nested / "inner" / "ConfigDumpInfo.xml", "one");
    std::string nested_first = root_fingerprint(nested);
    ASSERT_TRUE(dumps_platform::set_modification_time(
        nested, dumps_platform::stamp(nested)->mtime_ns + five_seconds));
    EXPECT_EQ(root_fingerprint(nested), nested_first);
    write_file_bytes(nested / "inner" / "ConfigDumpInfo.xml", "longer");
    EXPECT_NE(root_fingerprint(nested), nested_first);

    // The same folder reached by another spelling has the same identity.
    EXPECT_EQ(root_fingerprint(path_from_text(txt(nested) + "/inner/..")),
              root_fingerprint(nested));
}

TEST_F(Dumps, BadCacheFilesAreMisses) {
    fs::path dump = make_dump(work / "dump", {"A/Ext/Module.bsl"});
    write_file_bytes(dump / "Outside.bsl", kMethod);
    const std::string root = txt(dump);
    ASSERT_EQ(index_bsl_paths(dump, "ДО", nullptr).size(), 2u);
    fs::path file = cache_file(path_from_text(root), "bsl");
    const std::string written = testing::read_file_bytes(file);
    const Record good = parse_json(written);
    ASSERT_EQ(good["paths"].size(), 2u);
    const auto paths = good["paths"].get<std::vector<std::string>>();
    // The written file with one member changed (a null value removes it).
    auto with = [&](const char* key, const Record& value) {
        Record changed = good;
        if (value.is_null())
            changed.erase(key);
        else
            changed[key] = value;
        return dump_json(changed, -1);
    };
    auto paths_with = [&](const std::string& extra) {
        Record list = good["paths"];
        list.push_back(extra);
        return with("paths", list);
    };
    Record times = good["dir_mtimes"];
    times[0] = times[0].get<long long>() + 1;
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"corrupt JSON", written.substr(0, 40)},
        {"schema 2", with("schema", 2)},
        // Lists of schema 3 are in the order the file system listed the folders.
        {"schema 3", with("schema", 3)},
        {"schema as text", with("schema", "4")},
        {"stale fingerprint", with("fingerprint", std::string(64, '0'))},
        {"paths not a list", with("paths", Record{{"A/Ext/Module.bsl", 1}})},
        {"non-text path", with("paths", Record::array({paths[0], 7}))},
        {"absolute path", paths_with(txt(work / "x.bsl"))},
        {"climbing path", paths_with("A/../../x.bsl")},
        {"backslash climb", paths_with("..\\x.bsl")},
        {"not an object", dump_json(good["paths"], -1)},
        {"trailing text", written + "]"},
        {"paths repeated", written.substr(0, written.size() - 1) + ", \"paths\": 1}"},
        // Damage that leaves valid JSON: the digest no longer fits.
        {"a path removed by hand", with("paths", Record::array({paths[0]}))},
        {"a path changed", with("paths", Record::array({paths[0], paths[1] + "x"}))},
        {"a folder time changed", with("dir_mtimes", times)},
        {"a folder left out", with("dirs", Record::array({"."}))},
        {"no digest", with("sha256", nullptr)},
        {"digest of other contents", with("sha256", sha256_hex("x"))},
        {"no folders", with("dirs", nullptr)},
        {"folder times not numbers", with("dir_mtimes", Record::array({"1"}))},
        {"folder climbing", with("dirs", Record::array({"..", ".."}))},
    };
    // Valid JSON of other writers is read as well.
    std::string escaped = written;
    for (std::size_t at = escaped.find("Ext/"); at != std::string::npos;
         at = escaped.find("Ext/", at + 5))
        escaped.replace(at, 4, "Ext\\/");
    Record reordered = Record::object();
    reordered["sha256"] = good["sha256"];
    for (auto it = good.begin(); it != good.end(); ++it)
        if (it.key() != "sha256") reordered[it.key()] = it.value();
    const Case accepted[] = {
        {"as written", written},
        {"schema 4.0", with("schema", 4.0)},
        {"escapes", escaped},
        {"indented", dump_json(good)},
        {"other keys", with("extra", Record::array({nullptr, Record::object()}))},
        {"other order", dump_json(reordered, -1)},
    };
    for (const auto& c : accepted) {
        write_file_bytes(file, c.text);
        const auto loaded = load_path_cache(path_from_text(root), "bsl");
        ASSERT_TRUE(loaded) << c.what;
        EXPECT_EQ(*loaded, paths) << c.what;
    }

    for (const auto& c : cases) {
        write_file_bytes(file, c.text);
        EXPECT_FALSE(load_path_cache(path_from_text(root), "bsl")) << c.what;
        Recorder progress;
        PathIndex index = index_bsl_paths(path_from_text(root), "ДО", progress.callback());
        EXPECT_TRUE(progress.has("Индексирую ДО…")) << c.what;
        EXPECT_EQ(index.size(), 2u) << c.what;
        ASSERT_TRUE(load_path_cache(path_from_text(root), "bsl"))
            << c.what << ": rewritten by the walk";
    }
}

// The cached list follows every file added, removed or renamed anywhere in the
// dump, though the marker files stay as they were; a dump left alone is
// served from the cache.
TEST_F(Dumps, CacheSeesFilesAddedRemovedAndRenamed) {
    const std::vector<std::string> modules = {"Catalogs/Товары/Ext/ObjectModule.bsl",
                                              "Catalogs/Товары/Forms/Форма/Ext/Form/Module.bsl",
                                              "CommonModules/Общий/Ext/Module.bsl"};
    using Change = std::function<void(const fs::path&)>;
    const struct {
        const char* what;
        Change change;
        std::set<std::string> keys;
    } cases[] = {
        {"nothing changed",
         [](const fs::path&) {},
         {"catalogs/товары/ext/objectmodule.bsl", "catalogs/товары/forms/форма/ext/form/module.bsl",
          "commonmodules/общий/ext/module.bsl"}},
        {"module added beside another",
         [](const fs::path& d) {
             write_file_bytes(d / "CommonModules/Общий/Ext/Other.bsl", kMethod);
         },
         {"catalogs/товары/ext/objectmodule.bsl", "catalogs/товары/forms/форма/ext/form/module.bsl",
          "commonmodules/общий/ext/module.bsl", "commonmodules/общий/ext/other.bsl"}},
        {"module removed",
         [](const fs::path& d) { fs::remove(d / "Catalogs/Товары/Ext/ObjectModule.bsl"); },
         {"catalogs/товары/forms/форма/ext/form/module.bsl", "commonmodules/общий/ext/module.bsl"}},
        {"module renamed",
         [](const fs::path& d) {
             fs::rename(d / "CommonModules/Общий/Ext/Module.bsl",
                        d / "CommonModules/Общий/Ext/Module2.bsl");
         },
         {"catalogs/товары/ext/objectmodule.bsl", "catalogs/товары/forms/форма/ext/form/module.bsl",
          "commonmodules/общий/ext/module2.bsl"}},
        {"folder renamed deep down",
         [](const fs::path& d) {
             fs::rename(d / "Catalogs/Товары/Forms/Форма", d / "Catalogs/Товары/Forms/Форма2");
         },
         {"catalogs/товары/ext/objectmodule.bsl",
          "catalogs/товары/forms/форма2/ext/form/module.bsl",
          "commonmodules/общий/ext/module.bsl"}},
        {"folder of a new object copied with its times",
         [](const fs::path& d) {
             const fs::path copy = d / "CommonModules/Новый";
             fs::copy(d / "CommonModules/Общий", copy, fs::copy_options::recursive);
             for (const char* sub : {"", "/Ext"})
                 ASSERT_TRUE(dumps_platform::set_modification_time(
                     path_from_text(txt(copy) + sub),
                     dumps_platform::stamp(path_from_text(txt(d / "CommonModules/Общий") + sub))
                         ->mtime_ns));
         },
         {"catalogs/товары/ext/objectmodule.bsl", "catalogs/товары/forms/форма/ext/form/module.bsl",
          "commonmodules/общий/ext/module.bsl", "commonmodules/новый/ext/module.bsl"}},
        {"file replaced by a folder of the same name",
         [](const fs::path& d) {
             fs::remove(d / "CommonModules/Общий/Ext/Module.bsl");
             write_file_bytes(d / "CommonModules/Общий/Ext/Module.bsl/Inner.bsl", kMethod);
         },
         {"catalogs/товары/ext/objectmodule.bsl", "catalogs/товары/forms/форма/ext/form/module.bsl",
          "commonmodules/общий/ext/module.bsl/inner.bsl"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(work / "dump");
        const fs::path dump = make_dump(work / "dump", modules);
        ASSERT_EQ(index_bsl_paths(dump, "ДО", nullptr).size(), modules.size());
        const std::string fingerprint = root_fingerprint(dump);
        c.change(dump);
        ASSERT_EQ(root_fingerprint(dump), fingerprint);
        Recorder progress;
        const PathIndex index = index_bsl_paths(dump, "ДО", progress.callback());
        std::set<std::string> keys;
        for (const auto& [key, full] : index)
            keys.insert(key);
        EXPECT_EQ(keys, c.keys);
        const bool unchanged = std::string(c.what) == "nothing changed";
        EXPECT_EQ(progress.has("Индексирую ДО…"), !unchanged);
        EXPECT_EQ(progress.has("Индекс ДО: кэш, 3 BSL", 3, 3), unchanged);
        // The walk that noticed the change saved a cache that is used next.
        Recorder next;
        EXPECT_EQ(index_bsl_paths(dump, "ДО", next.callback()).size(), c.keys.size());
        EXPECT_TRUE(next.has("Индекс ДО: кэш, " + std::to_string(c.keys.size()) + " BSL"));
    }
}

TEST_F(Dumps, UnusableCacheFolderStillIndexes) {
    fs::path dump = make_dump(work / "dump", {"A/Ext/Module.bsl"});
    write_file_bytes(cache_dir, "a file where the cache folder should be");
    for (int run = 0; run < 2; ++run) {
        Recorder progress;
        EXPECT_EQ(index_bsl_paths(dump, "ДО", progress.callback()).size(), 1u);
        EXPECT_TRUE(progress.has("Индексирую ДО…")) << run;
    }
    EXPECT_FALSE(load_path_cache(dump, "bsl"));
}

TEST_F(Dumps, ConcurrentSavesKeepTheCacheWhole) {
    fs::path dump = make_dump(work / "dump", {"A/Ext/Module.bsl"});
    const std::string root = txt(dump);
    std::vector<std::string> small{"A/Ext/Module.bsl"};
    std::vector<std::string> large(3000, "A/Ext/Module.bsl");
    std::vector<dumps_platform::DirStamp> dirs;
    dumps_platform::walk_tree(
        dump, [](const dumps_platform::WalkEntry&) { return true; }, &dirs);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                save_path_cache(path_from_text(root), "bsl", t % 2 ? small : large, dirs);
                auto got = load_path_cache(path_from_text(root), "bsl");
                if (!got || (got->size() != 1 && got->size() != 3000)) ++bad;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(cache_dir)) {
        ++files;
        EXPECT_EQ(e.path().extension(), ".json");
    }
    EXPECT_EQ(files, 1u);
}

// Reports list what a walk finds, so the walk must give one order whatever
// order the file system lists a folder in (creation order, hash order, NTFS).
TEST_F(Dumps, WalkAndIndexFollowNameOrder) {
    const fs::path dump = work / "dump";
    for (const char* rel : {"Б/Ext/Module.bsl", "a/Ext/Module.bsl", "Zeta.bsl", "B/Ext/Module.bsl",
                            "Я.bsl", "a/Forms/Форма.xml", "m/n/Module.bsl", "Q.bsl", "b.bsl",
                            "ё.bsl", "Ж/Module.bsl", "c/Module.bsl"})
        write_file_bytes(dump / path_from_text(rel), kMethod);
    std::string walked;
    dumps_platform::walk_tree(dump, [&](const dumps_platform::WalkEntry& e) {
        walked += std::string(e.rel) + " ";
        return true;
    });
    // Each folder's entries in byte order of their UTF-8 names, then its
    // sub-folders one after another.
    EXPECT_EQ(walked,
              "B Q.bsl Zeta.bsl a b.bsl c m Б Ж Я.bsl ё.bsl "
              "B/Ext B/Ext/Module.bsl a/Ext a/Forms a/Ext/Module.bsl a/Forms/Форма.xml "
              "c/Module.bsl m/n m/n/Module.bsl Б/Ext Б/Ext/Module.bsl Ж/Module.bsl ");
    std::string keys;
    for (const auto& [key, full] : index_bsl_paths(dump, "ДО", nullptr))
        keys += key + " ";
    EXPECT_EQ(keys,
              "q.bsl zeta.bsl b.bsl я.bsl ё.bsl b/ext/module.bsl a/ext/module.bsl "
              "c/module.bsl m/n/module.bsl б/ext/module.bsl ж/module.bsl ");
}

TEST(RelativePathMatching, ExactCaseAndSuffixRules) {
    PathIndex index;
    for (const char* key : {
             "catalogs/товары/ext/objectmodule.bsl",
             "conf/documents/заказ/ext/objectmodule.bsl",
             "documents/счет/forms/форма/ext/form/module.bsl",
             "documents/акт/forms/форма/ext/form/module.bsl",
             "ext/sessionmodule.bsl",
             "xa/b/c/d/e/f/g/h.bsl",
             "y/b/c/d/e/f/g/h.bsl",
             "one.bsl",
         }) {
        index.put(key, std::string("/root/") + key);
    }
    struct Case {
        const char* rel;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"Catalogs/Товары/Ext/ObjectModule.bsl", "catalogs/товары/ext/objectmodule.bsl"},
        {"CATALOGS/ТОВАРЫ/EXT/OBJECTMODULE.BSL", "catalogs/товары/ext/objectmodule.bsl"},
        // Extension root chosen one level higher: an extra leading component.
        {"Расширение/Catalogs/Товары/Ext/ObjectModule.bsl", "catalogs/товары/ext/objectmodule.bsl"},
        // Typical root one level higher than the extension's.
        {"Documents/Заказ/Ext/ObjectModule.bsl", "conf/documents/заказ/ext/objectmodule.bsl"},
        // Only the shared tail matches two modules.
        {"Documents/Платеж/Forms/Форма/Ext/Form/Module.bsl", std::nullopt},
        // Two components: the only entry ending with the whole path.
        {"Ext/SessionModule.bsl", "ext/sessionmodule.bsl"},
        {"Ext/ManagedApplicationModule.bsl", std::nullopt},
        // One component: exact key only.
        {"One.bsl", "one.bsl"},
        {"ObjectModule.bsl", std::nullopt},
        // Suffixes are plain text and at most seven components long: the
        // eight-component suffix would single out "xa/...", the seven-component
        // one matches both entries.
        {"a/b/c/d/e/f/g/h.bsl", std::nullopt},
        {"Missing/Catalogs/Склад/Ext/ObjectModule.bsl", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(find_matching_path(c.rel, index), c.key) << c.rel;

    ModuleMap modules;
    ModuleInfo info;
    info.rel_path = "catalogs/товары/ext/objectmodule.bsl";
    modules.put(info.rel_path, info);
    info.rel_path = "Ext/SessionModule.bsl";
    modules.put("ext/sessionmodule.bsl", info);
    const ModuleInfo* m = find_matching_module("Ext/Catalogs/Товары/Ext/ObjectModule.bsl", modules);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rel_path, "catalogs/товары/ext/objectmodule.bsl");
    EXPECT_EQ(find_matching_module("EXT/SESSIONMODULE.BSL", modules),
              modules.find("ext/sessionmodule.bsl"));
    // Any other object module of the extension lands on the only one stored.
    EXPECT_EQ(find_matching_module("Catalogs/Склад/Ext/ObjectModule.bsl", modules), m);
    EXPECT_EQ(find_matching_module("Catalogs/Склад/Ext/ManagerModule.bsl", modules), nullptr);
}

// The path helpers answer "below" and "inside" in different ways on purpose;
// each keeps its own answer for the cases where they part.
TEST(PathHelpers, BelowAndInsideSideBySide) {
    const fs::path root = path_from_text("/data/ДО");
    EXPECT_EQ(relative_below(root / "", root / "Catalogs" / "Т.xml"), "Catalogs/Т.xml");
    EXPECT_THROW(relative_below(root, path_from_text("/data/ДОП/x.bsl")), KorvaneError);

    EXPECT_EQ(lexical_relative_text(root / "a" / "b.xml", root), "a/b.xml");
    EXPECT_EQ(lexical_relative_text(path_from_text("/data/ПОСЛЕ/b.xml"), root), "../ПОСЛЕ/b.xml");
    EXPECT_EQ(lexical_relative_text(fs::path("rel/b.xml"), root), "rel/b.xml");

    EXPECT_EQ(text_after_root("/data/ДО", "/data/ДО//Catalogs\\Т.xml"), "Catalogs/Т.xml");
    EXPECT_EQ(text_after_root("/data/ДО", "/other\\x.bsl"), "/other/x.bsl");
    EXPECT_EQ(text_after_root("/data/ДО", "/data/ДО"), "/data/ДО");

    struct Case {
        const char* inner;
        const char* outer;
        bool within;  // part by part, on resolved paths
        bool inside;  // lexical, on comparable paths
    };
    const Case cases[] = {
        {"/a/b", "/a/b", true, true},
        {"/a/b/c", "/a/b", true, true},
        {"/a/bc", "/a/b", false, false},
        {"/a", "/a/b", false, false},
        // A trailing separator of the outer path: an empty last part.
        {"/a/b/c", "/a/b/", false, true},
    };
    for (const Case& c : cases) {
        const fs::path inner = c.inner, outer = c.outer;
        EXPECT_EQ(is_within(inner, outer), c.within) << c.inner << " in " << c.outer;
        EXPECT_EQ(same_or_inside(inner, outer), c.inside) << c.inner << " in " << c.outer;
    }
#ifndef _WIN32
    // Letter case counts part by part here, and never for comparable paths.
    EXPECT_FALSE(is_within(fs::path("/A/b"), fs::path("/a")));
    EXPECT_TRUE(same_or_inside(comparable_path(fs::path("/нет-такой/Ä/Б")),
                               comparable_path(fs::path("/НЕТ-ТАКОЙ/ä"))));
#endif
#ifdef _WIN32
    GTEST_SKIP() << "the rest makes symbolic links, which MinGW's std::filesystem cannot make on "
                    "Windows";
#endif
    TempDir tmp;
    fs::create_directories(tmp / "real");
    fs::create_symlink(tmp / "real", tmp / "link");
    EXPECT_TRUE(is_within(resolve_path(tmp / "link" / "x"), resolve_path(tmp / "real")));
    EXPECT_TRUE(same_or_inside(comparable_path(tmp / "link" / "x"), comparable_path(tmp / "real")));
    // Strictly inside, with links resolved: a link leading out does not count.
    const fs::path base = resolve_path(tmp / "real");
    fs::create_directories(tmp / "elsewhere");
    fs::create_symlink(tmp / "elsewhere", tmp / "real" / "out");
    EXPECT_TRUE(resolves_strictly_inside(tmp / "real" / "a" / "m.bsl", base));
    EXPECT_TRUE(resolves_strictly_inside(tmp / "link" / "m.bsl", base));
    EXPECT_FALSE(resolves_strictly_inside(tmp / "real", base));
    EXPECT_FALSE(resolves_strictly_inside(tmp / "real" / "out" / "m.bsl", base));
    EXPECT_FALSE(resolves_strictly_inside(tmp / "real" / ".." / "m.bsl", base));
}

TEST_F(Dumps, ParallelLoading) {
    fs::path root = work / "Корень с пробелом";
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) {
        fs::path p = root / "CommonModules" / ("Модуль" + std::to_string(i)) / "Ext" / "Module.bsl";
        write_file_bytes(p, "Процедура П" + std::to_string(i) + "()\nКонецПроцедуры\n");
        paths.push_back(txt(p));
    }
    paths.push_back(paths[3]);  // duplicates are loaded once

    ModuleInfo one = load_module_path(path_from_text(txt(root) + "/"), path_from_text(paths[7]));
    EXPECT_EQ(one.rel_path, "CommonModules/Модуль7/Ext/Module.bsl");
    EXPECT_EQ(one.abs_path, paths[7]);
    EXPECT_TRUE(one.methods.contains("п7"));

    ModuleMap reference;
    for (int workers : {1, 4, 16}) {
        Recorder progress;
        ModuleMap map = load_modules_parallel(root, paths, workers, "Читаю", progress.callback());
        ASSERT_EQ(map.size(), 40u) << workers;
        auto calls = progress.calls();
        ASSERT_EQ(calls.size(), 41u);
        EXPECT_EQ(calls.front(), std::make_tuple(std::string("Читаю: 0/40"), 0LL, 40LL));
        for (long long done = 1; done <= 40; ++done) {
            EXPECT_EQ(calls[static_cast<std::size_t>(done)],
                      std::make_tuple("Читаю: " + std::to_string(done) + "/40", done, 40LL));
        }
        // The map keeps the order of the paths, whichever module finished first.
        int position = 0;
        for (const auto& [key, module] : map)
            EXPECT_EQ(key, "commonmodules/модуль" + std::to_string(position++) + "/ext/module.bsl")
                << workers;
        for (int i = 0; i < 40; ++i) {
            const std::string key = "commonmodules/модуль" + std::to_string(i) + "/ext/module.bsl";
            const ModuleInfo* m = map.find(key);
            ASSERT_NE(m, nullptr) << key;
            EXPECT_TRUE(m->methods.contains("п" + std::to_string(i)));
            if (workers == 1) {
                reference.put(key, *m);
            } else {
                EXPECT_EQ(m->hash, reference.find(key)->hash);
            }
        }
    }

    Recorder empty;
    EXPECT_TRUE(load_modules_parallel(root, {}, 4, "Пусто", empty.callback()).empty());
    EXPECT_EQ(
        empty.calls(),
        (std::vector<std::tuple<std::string, long long, long long>>{{"Пусто: 0 модулей", 0, 0}}));

    // A missing file fails the load with a message naming it; a throwing
    // progress callback changes nothing.
    auto with_missing = paths;
    const std::string missing = txt(root / "Нет" / "Ext" / "Отсутствует.bsl");
    with_missing.insert(with_missing.begin() + 5, missing);
    std::string message = message_of([&] {
        load_modules_parallel(root, with_missing, 3, "Читаю",
                              [](const std::string&, long long, long long) {
                                  throw std::runtime_error("display gone");
                              });
    });
    EXPECT_NE(message.find(missing), std::string::npos) << message;
    ModuleMap quiet = load_modules_parallel(
        root, paths, 3, "Читаю",
        [](const std::string&, long long, long long) { throw std::runtime_error("display gone"); });
    EXPECT_EQ(quiet.size(), 40u);
}

struct ContextDumps {
    fs::path before, after, ext;
};

ContextDumps make_context_dumps(const fs::path& base) {
    ContextDumps d;
    d.before = make_dump(base / "ДО 1.0", {
                                              "Catalogs/Товары/Ext/ObjectModule.bsl",
                                              "Catalogs/Товары/Ext/ManagerModule.bsl",
                                              "CommonModules/Общий/Ext/Module.bsl",
                                              "CommonModules/Второй/Ext/Module.bsl",
                                              "Documents/Акт/Ext/ObjectModule.bsl",
                                          });
    d.after = make_dump(base / "ПОСЛЕ 2.0", {
                                                "Catalogs/Товары/Ext/ObjectModule.bsl",
                                                "CommonModules/Общий/Ext/Module.bsl",
                                                "CommonModules/Второй/Ext/Module.bsl",
                                                "Documents/Акт/Ext/ObjectModule.bsl",
                                                "Documents/Новый/Ext/ObjectModule.bsl",
                                            });
    // The extension dump sits one level lower than its root: paths carry "Ext1/".
    // Its own common module shares only "Ext/Module.bsl" with two typical ones.
    d.ext = base / "Расширение";
    write_file_bytes(d.ext / "Configuration.xml", "<x/>");
    for (const char* rel :
         {"Ext1/Catalogs/Товары/Ext/ObjectModule.bsl", "Ext1/catalogs/товары/ext/managermodule.bsl",
          "Ext1/CommonModules/Свой/Ext/Module.bsl"}) {
        write_file_bytes(d.ext / path_from_text(rel), kMethod);
    }
    return d;
}

TEST_F(Dumps, ContextBuild) {
    ContextDumps d = make_context_dumps(work);
    Recorder cold;
    AnalysisContext ctx =
        build_context(d.before / "ConfigDumpInfo.xml", path_from_text(txt(d.after) + "/"), d.ext,
                      cold.callback(), 3);
    EXPECT_EQ(path_text(ctx.old_root), txt(d.before));
    EXPECT_EQ(path_text(ctx.new_root), txt(d.after));
    EXPECT_EQ(path_text(ctx.ext_root), txt(d.ext));
    EXPECT_EQ(ctx.workers, 3);
    EXPECT_EQ(ctx.old_index.size(), 5u);
    EXPECT_EQ(ctx.new_index.size(), 5u);
    EXPECT_EQ(ctx.ext_modules.size(), 3u);
    std::set<std::string> old_keys, new_keys;
    for (const auto& [key, m] : ctx.old_modules)
        old_keys.insert(key);
    for (const auto& [key, m] : ctx.new_modules)
        new_keys.insert(key);
    EXPECT_EQ(old_keys, (std::set<std::string>{"catalogs/товары/ext/objectmodule.bsl",
                                               "catalogs/товары/ext/managermodule.bsl"}));
    EXPECT_EQ(new_keys, (std::set<std::string>{"catalogs/товары/ext/objectmodule.bsl"}));
    EXPECT_NE(ctx.ext_modules.find("ext1/catalogs/товары/ext/managermodule.bsl"), nullptr);

    auto calls = cold.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_tuple(std::string("Проверяю источники…"), 0LL, 0LL));
    EXPECT_EQ(calls[1],
              std::make_tuple(std::string("Строю индексы ДО/ПОСЛЕ в 3 потока…"), 0LL, 2LL));
    EXPECT_EQ(calls.back(),
              std::make_tuple(std::string("Загружено: ДО 2/5, ПОСЛЕ 1/5, РАСШ 3"), 1LL, 1LL));
    for (const char* label : {"ДО", "ПОСЛЕ"}) {
        const std::string l = label;
        EXPECT_TRUE(cold.has("Индексирую " + l + "…", 0, 0)) << l;
        EXPECT_TRUE(cold.has("Индекс " + l + ": 5 BSL", 5, 5)) << l;
    }
    using Calls = std::vector<std::tuple<std::string, long long, long long>>;
    EXPECT_EQ(cold.starting("Читаю модули расширения"),
              (Calls{{"Читаю модули расширения: 0/3", 0, 3},
                     {"Читаю модули расширения: 1/3", 1, 3},
                     {"Читаю модули расширения: 2/3", 2, 3},
                     {"Читаю модули расширения: 3/3", 3, 3}}));
    EXPECT_EQ(cold.starting("Сопоставляю"),
              (Calls{{"Сопоставляю модули расширения с ДО/ПОСЛЕ…", 0, 3},
                     {"Сопоставляю модули: 3/3", 3, 3}}));
    EXPECT_EQ(cold.starting("Читаю нужные модули ДО"),
              (Calls{{"Читаю нужные модули ДО: 0/2", 0, 2},
                     {"Читаю нужные модули ДО: 1/2", 1, 2},
                     {"Читаю нужные модули ДО: 2/2", 2, 2}}));
    EXPECT_EQ(cold.starting("Читаю нужные модули ПОСЛЕ"),
              (Calls{{"Читаю нужные модули ПОСЛЕ: 0/1", 0, 1},
                     {"Читаю нужные модули ПОСЛЕ: 1/1", 1, 1}}));
    // The index stage ends before the extension is read.
    auto texts = cold.texts();
    auto first_ext = std::find(texts.begin(), texts.end(), "Читаю модули расширения: 0/3");
    for (auto it = first_ext; it != texts.end(); ++it)
        EXPECT_EQ(it->rfind("Индекс", 0), std::string::npos);

    // A second run takes both indexes from the cache.
    Recorder warm;
    AnalysisContext again = build_context(d.before, d.after, d.ext, warm.callback(), 2);
    EXPECT_TRUE(warm.has("Индекс ДО: кэш, 5 BSL", 5, 5));
    EXPECT_TRUE(warm.has("Индекс ПОСЛЕ: кэш, 5 BSL", 5, 5));
    EXPECT_TRUE(warm.starting("Индексирую").empty());
    EXPECT_EQ(again.old_modules.size(), 2u);
    EXPECT_TRUE(warm.has("Строю индексы ДО/ПОСЛЕ в 2 потока…", 0, 2));
}

TEST_F(Dumps, ContextBuildFailuresAndEdgeCases) {
    ContextDumps d = make_context_dumps(work);
    // A bad source stops the build before anything is indexed.
    Recorder failed;
    std::string message = message_of(
        [&] { build_context(d.before, d.after, work / "нет", failed.callback(), std::nullopt); });
    EXPECT_EQ(message, "Расширение: каталог не найден: " + txt(work / "нет"));
    EXPECT_EQ(failed.texts(), std::vector<std::string>{"Проверяю источники…"});
    message = message_of([&] { build_context(work / "нет", work / "нет2", d.ext, nullptr, 2); });
    EXPECT_EQ(message, "Конфигурация ДО: каталог не найден: " + txt(work / "нет"));

    // The only ".bsl" entry of the extension is a folder: no modules at all.
    fs::path hollow = work / "hollow";
    write_file_bytes(hollow / "Configuration.xml", "<x/>");
    fs::create_directories(hollow / "Модуль.bsl");
    Recorder empty;
    AnalysisContext ctx = build_context(d.before, d.after, hollow, empty.callback(), 2);
    EXPECT_TRUE(ctx.ext_modules.empty());
    EXPECT_TRUE(empty.has("Читаю модули расширения: 0 модулей", 0, 0));
    EXPECT_TRUE(empty.has("Читаю нужные модули ДО: 0 модулей", 0, 0));
    EXPECT_TRUE(empty.starting("Сопоставляю модули:").empty());
    EXPECT_TRUE(empty.has("Загружено: ДО 0/5, ПОСЛЕ 0/5, РАСШ 0", 1, 1));

    // A callback that always throws is harmless.
    AnalysisContext quiet = build_context(
        d.before, d.after, d.ext,
        [](const std::string&, long long, long long) { throw std::runtime_error("boom"); }, 2);
    EXPECT_EQ(quiet.old_modules.size(), 2u);

    // A typical module that vanished after indexing fails the build by name.
    fs::path gone = d.after / "Catalogs" / "Товары" / "Ext" / "ObjectModule.bsl";
    index_bsl_paths(d.after, "ПОСЛЕ", nullptr);
    const std::int64_t ext_time = dumps_platform::stamp(gone.parent_path())->mtime_ns;
    fs::remove(gone);
    // The cache drops it now, so the file must vanish between index and load:
    // make the cached list name a file that is a folder instead, its folder
    // keeping its time as if the change came after the check.
    fs::create_directories(gone);
    ASSERT_TRUE(dumps_platform::set_modification_time(gone.parent_path(), ext_time));
    message = message_of([&] { build_context(d.before, d.after, d.ext, nullptr, 2); });
    EXPECT_NE(message.find(txt(gone)), std::string::npos) << message;
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// User text (UTF-8, as the console and the window receive it) names the file
// system entry with exactly those characters: a folder made from it is found
// again under the same text, component by component.
TEST_F(Dumps, UserTextBecomesThePathItNames) {
    const std::string base = txt(work);
    const std::vector<std::string> names = {"Результаты", "Отчёт ü 2026", "plain", "日本"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = base + "/out/" + name;
        const fs::path p = platform::user_path(text);
        // The same characters, separators in the system's form.
        EXPECT_EQ(path_text(p), path_text(path_from_text(text).make_preferred()));
        EXPECT_EQ(path_text(p.filename()), name);
        fs::create_directories(p);
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(work / "out"))
        found.insert(path_text(entry.path().filename()));
    EXPECT_EQ(found, std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(path_text(platform::user_path("")), "");
}

// With a memo the second index of an unchanged root comes from memory (the
// cache file is no longer needed); a rewritten dump is indexed again; without
// a memo nothing is kept.
TEST_F(Dumps, IndexMemoServesUnchangedRootsOnly) {
    fs::path dump = make_dump(
        work / "Дамп", {"CommonModules/А/Ext/Module.bsl", "Catalogs/Б/Ext/ObjectModule.bsl"});
    const std::string root = txt(dump);
    {
        IndexMemo memo;
        Recorder first;
        PathIndex a = index_bsl_paths(path_from_text(root), "ДО", first.callback(), &memo);
        ASSERT_EQ(a.size(), 2u);
        fs::remove(cache_file(path_from_text(root), "bsl"));
        write_file_bytes(dump / "Catalogs/В/Ext/ObjectModule.bsl",
                         kMethod);  // unseen: same fingerprint
        Recorder second;
        PathIndex b = index_bsl_paths(path_from_text(root), "ДО", second.callback(), &memo);
        EXPECT_EQ(b.items(), a.items());
        EXPECT_EQ(second.texts(), (std::vector<std::string>{"Индекс ДО: кэш, 2 BSL"}));

        // A new dump writes ConfigDumpInfo.xml: the memory copy is not used.
        write_file_bytes(dump / "ConfigDumpInfo.xml", "<ConfigDumpInfo version=\"2\"/>");
        Recorder third;
        PathIndex c = index_bsl_paths(path_from_text(root), "ДО", third.callback(), &memo);
        EXPECT_EQ(c.size(), 3u);
        EXPECT_TRUE(third.has("Индексирую ДО…"));
    }
    // Without a memo every call goes to the on-disk cache.
    fs::remove(cache_file(path_from_text(root), "bsl"));
    Recorder outside;
    PathIndex d = index_bsl_paths(path_from_text(root), "ДО", outside.callback());
    EXPECT_EQ(d.size(), 3u);
    EXPECT_TRUE(outside.has("Индексирую ДО…"));
    write_file_bytes(dump / "Catalogs/Г/Ext/ObjectModule.bsl", kMethod);
    fs::remove(cache_file(path_from_text(root), "bsl"));
    EXPECT_EQ(index_bsl_paths(path_from_text(root), "ДО", nullptr).size(), 4u);
}

// A memo that keeps only folder checks holds no index, and the second list of
// a root (written by the same walk as the first) is served without a second
// check of its folders: a file added in between is seen by the next run only.
TEST_F(Dumps, FolderChecksMemoChecksEachRootOnce) {
    const fs::path dump = make_dump(work / "Дамп", {"CommonModules/А/Ext/Module.bsl"});
    write_file_bytes(dump / "CommonModules/А.xml", "<MetaDataObject/>");
    ASSERT_EQ(index_bsl_paths(dump, "ДО", nullptr).size(), 1u);  // writes both caches

    IndexMemo checks(IndexMemo::Keeps::FolderChecks);
    Recorder bsl;
    EXPECT_EQ(index_bsl_paths(dump, "ДО", bsl.callback(), &checks).size(), 1u);
    EXPECT_EQ(bsl.texts(), (std::vector<std::string>{"Индекс ДО: кэш, 1 BSL"}));
    write_file_bytes(dump / "CommonModules/Б.xml", "<MetaDataObject/>");
    // Configuration.xml, ConfigDumpInfo.xml and А.xml, as the walk saw them.
    EXPECT_EQ(index_xml_paths(dump, "ДО", nullptr, &checks).size(), 3u);
    EXPECT_EQ(checks.size(), 0u);

    IndexMemo next_run(IndexMemo::Keeps::FolderChecks);
    EXPECT_EQ(index_xml_paths(dump, "ДО", nullptr, &next_run).size(), 4u);
}

// Deferred checks answer from the cache at once and tell afterwards whether
// the dump was still the one the cache describes; a changed list is forgotten,
// so the run that starts again walks the dump.
TEST_F(Dumps, DeferredFolderChecksAreConfirmedAfterTheRun) {
    const fs::path dump = make_dump(work / "Дамп", {"CommonModules/А/Ext/Module.bsl"});
    ASSERT_EQ(index_bsl_paths(dump, "ДО", nullptr).size(), 1u);  // writes both caches

    IndexMemo quiet(IndexMemo::Keeps::FolderChecks);
    quiet.checked_folders().set_deferred(true);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &quiet).size(), 1u);
    EXPECT_GT(index_xml_paths(dump, "ДО", nullptr, &quiet).size(), 0u);
    EXPECT_TRUE(quiet.checked_folders().confirm());

    // A module restored into the dump after its cache was written.
    write_file_bytes(dump / "CommonModules/Б/Ext/Module.bsl", "Процедура Б()\nКонецПроцедуры\n");
    IndexMemo changed(IndexMemo::Keeps::FolderChecks);
    changed.checked_folders().set_deferred(true);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &changed).size(), 1u);  // from the cache
    EXPECT_FALSE(changed.checked_folders().confirm());
    changed.checked_folders().set_deferred(false);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &changed).size(), 2u);  // walked again

    IndexMemo next_run(IndexMemo::Keeps::FolderChecks);
    next_run.checked_folders().set_deferred(true);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &next_run).size(), 2u);
    EXPECT_TRUE(next_run.checked_folders().confirm());

    // A module deleted while its folder got its time back: the folders look
    // unchanged, the listed file is checked beside the run as well.
    const fs::path gone = dump / "CommonModules/Б/Ext/Module.bsl";
    const auto time = fs::last_write_time(gone.parent_path());
    fs::remove(gone);
    fs::last_write_time(gone.parent_path(), time);
    IndexMemo deleted(IndexMemo::Keeps::FolderChecks);
    deleted.checked_folders().set_deferred(true);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &deleted).size(), 2u);  // from the cache
    EXPECT_FALSE(deleted.checked_folders().confirm());
    deleted.checked_folders().set_deferred(false);
    EXPECT_EQ(index_bsl_paths(dump, "ДО", nullptr, &deleted).size(), 1u);  // checked first
}

// Two runs on two threads, each with its own memo, index the same two dumps
// over and over (the BSL and the unverified XML lists): every answer is the
// dump's list, each memo holds exactly the entries of its own run, and one
// run's memo never answers for a dump that only the other run indexed.
TEST_F(Dumps, RunsWithTheirOwnMemosShareNothing) {
    const fs::path x = make_dump(
        work / "Икс", {"CommonModules/А/Ext/Module.bsl", "Catalogs/Б/Ext/ObjectModule.bsl"});
    const fs::path y = make_dump(work / "Игрек", {"CommonModules/В/Ext/Module.bsl"});
    const auto x_keys = index_bsl_paths(x, "ДО", nullptr).items();
    const auto y_keys = index_bsl_paths(y, "ПОСЛЕ", nullptr).items();
    const std::size_t x_xml = index_xml_paths(x, "ДО", nullptr).size();
    ASSERT_EQ(x_keys.size(), 2u);
    ASSERT_EQ(y_keys.size(), 1u);
    ASSERT_GT(x_xml, 0u);

    IndexMemo first_run, second_run;
    std::atomic<int> wrong{0};
    auto run = [&](IndexMemo* memo, bool both) {
        for (int i = 0; i < 40; ++i) {
            if (index_bsl_paths(x, "ДО", nullptr, memo).items() != x_keys) ++wrong;
            if (index_xml_paths_unverified(x, "ДО", nullptr, memo).size() != x_xml) ++wrong;
            if (both && index_bsl_paths(y, "ПОСЛЕ", nullptr, memo).items() != y_keys) ++wrong;
        }
    };
    std::thread one(run, &first_run, true);
    std::thread two(run, &second_run, false);
    one.join();
    two.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(first_run.size(), 3u);   // X: BSL and XML; Y: BSL
    EXPECT_EQ(second_run.size(), 2u);  // X only

    // Y changes unseen (same fingerprint, no cache file): the first run's memo
    // still answers with its copy, the second run has none and walks the dump.
    fs::remove(cache_file(y, "bsl"));
    write_file_bytes(y / "CommonModules/Г/Ext/Module.bsl", kMethod);
    EXPECT_EQ(index_bsl_paths(y, "ПОСЛЕ", nullptr, &first_run).size(), 1u);
    EXPECT_EQ(index_bsl_paths(y, "ПОСЛЕ", nullptr, &second_run).size(), 2u);
    EXPECT_EQ(second_run.size(), 3u);
}

}  // namespace
}  // namespace korvane
