// The main window's logic without widgets: checks of the sources, result
// texts, progress, the AI provider switch and connection test, key pasting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ai_test_server.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/desktop/ai_settings.hpp"
#include "engine/desktop/runs.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using testing::contains;
using testing::TempDir;

// A minimal dump: the two marker files chosen by the flags and one module.
void make_dump(const fs::path& root, bool dump_info = true, bool configuration = true) {
    // Making the deepest folder first also creates CommonModules, where М.xml goes. The module
    // gives one XML and one BSL file whatever the flags are, so with both markers a dump counts 1
    // + 1 + 1 = 3 XML files.
    fs::create_directories(root / "CommonModules" / "М" / "Ext");
    if (dump_info) testing::write_file_bytes(root / "ConfigDumpInfo.xml", "<x/>");
    if (configuration) testing::write_file_bytes(root / "Configuration.xml", "<x/>");
    testing::write_file_bytes(root / "CommonModules" / "М.xml", "<x/>");
    testing::write_file_bytes(root / "CommonModules" / "М" / "Ext" / "Module.bsl",
                              "Процедура А()\nКонецПроцедуры\n");
}

// Returns the log lines in the order check_inputs sent them. The verdict goes out through ok,
// which is written without a null test, so callers must pass a valid pointer.
std::vector<std::string> collect(const desktop::SourceTexts& texts, bool batch, bool* ok) {
    std::vector<std::string> lines;
    *ok = desktop::check_inputs(texts, batch, [&](const std::string& l) { lines.push_back(l); });
    return lines;
}

// A total of zero or less gives 0, as does a negative current value; a current value above the
// total is held at 100. The rows with a total of 200 fix how exact halves round, to the even
// neighbour: 1/200 is 0.5 and gives 0, 3/200 is 1.5 and gives 2.
TEST(DesktopProgress, PercentOfCurrentAndTotal) {
    struct Case {
        long long current, total;
        int percent;
    } cases[] = {
        {0, 0, 0},   {7, 0, 0},   {7, -3, 0}, {1, 2, 50},  {2, 3, 67},  {1, 3, 33},
        {5, 5, 100}, {9, 5, 100}, {-4, 5, 0}, {1, 200, 0}, {3, 200, 2}, {999, 1000, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::progress_percent(c.current, c.total), c.percent)
            << c.current << "/" << c.total;
}

// The field takes a whole number from 1 to 16, with white space around it and a leading plus
// allowed. Other text gives no value instead of a corrected one: 17 is not lowered to 16, and 4a
// is not read as 4. The eleven-digit row exceeds a 32-bit int, so overflow has to be noticed.
TEST(DesktopReaderThreads, FieldTextAndDefault) {
    struct Case {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"4", 4},
        {" 16 ", 16},
        {"+2", 2},
        {"1", 1},
        {"0", {}},
        {"17", {}},
        {"-1", {}},
        {"", {}},
        {"   ", {}},
        {"3.5", {}},
        {"abc", {}},
        {"4a", {}},
        {"99999999999", {}},
        {"\xD9\xA3", {}},
        {"2 3", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::parse_reader_threads(c.text), c.value) << "'" << c.text << "'";

    // The default follows the processor count but stays between 2 and 8: 1 becomes 2, 3 stays 3,
    // 64 becomes 8. Zero gives 4, since std::thread::hardware_concurrency may return 0 when the
    // count is unknown.
    const std::pair<unsigned, int> defaults[] = {{0, 4}, {1, 2}, {2, 2}, {3, 3}, {8, 8}, {64, 8}};
    for (const auto& [cpus, expected] : defaults)
        EXPECT_EQ(desktop::default_reader_threads(cpus), expected) << cpus;
}

// Missing marker files do not make a source unusable: the row with neither marker still expects
// ok, and its line says so.
TEST(DesktopSources, MarkersAndOkLine) {
    struct Case {
        bool dump_info, configuration;
        const char* markers;
    } cases[] = {
        {true, true, "ConfigDumpInfo.xml, Configuration.xml"},
        {true, false, "ConfigDumpInfo.xml"},
        {false, true, "Configuration.xml"},
        {false, false, "главный XML не найден"},
    };
    for (const auto& c : cases) {
        Record info = {{"config_dump_info", c.dump_info}, {"configuration_xml", c.configuration}};
        EXPECT_EQ(desktop::source_markers(info), c.markers);
        TempDir dir;
        make_dump(dir / "d", c.dump_info, c.configuration);
        const desktop::SourceCheck check = desktop::check_source("Расширение", dir / "d");
        EXPECT_TRUE(check.ok);
        // The bool flags add as 0 or 1 to the one module XML, so the four rows expect 3, 2, 2 and
        // 1 XML files.
        EXPECT_EQ(check.line,
                  "Расширение: OK — XML: " + std::to_string(1 + c.dump_info + c.configuration) +
                      ", BSL: 1; " + c.markers + "\n");
    }
    TempDir dir;
    const desktop::SourceCheck missing = desktop::check_source("Конфигурация ДО", dir / "нет");
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.line.starts_with("Конфигурация ДО: ОШИБКА — Конфигурация ДО"))
        << missing.line;
    EXPECT_TRUE(missing.line.ends_with("\n"));
}

TEST(DesktopSources, NormalizeSourceAndOutput) {
    TempDir dir;
    make_dump(dir / "dump");
    // The marker paths below are compared with the normalized folder, not with the raw path, so
    // the test does not depend on how normalize_source spells a folder.
    const std::string root = desktop::normalize_source(path_text(dir / "dump"));
    // A marker file, in any letter case of its extension, stands for its folder.
    testing::write_file_bytes(dir / "dump" / "Other.XML", "<x/>");
    EXPECT_EQ(
        desktop::normalize_source("  " + path_text(dir / "dump" / "ConfigDumpInfo.xml") + "\n"),
        root);
    EXPECT_EQ(desktop::normalize_source(path_text(dir / "dump" / "Other.XML")), root);
    // A missing .xml file is taken as it is.
    EXPECT_EQ(desktop::normalize_source(path_text(dir / "dump" / "none.xml")),
              path_text(dir / "dump" / "none.xml"));

    // The user's folder: HOME, or on Windows USERPROFILE when HOME is not set.
    std::string home = platform::environment_value("HOME").value_or(std::string());
#ifdef _WIN32
    if (home.empty()) home = platform::environment_value("USERPROFILE").value_or(std::string());
#endif
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(desktop::normalize_output(" ~/korvane-out "),
              path_text(path_from_text(home) / "korvane-out"));
    EXPECT_EQ(desktop::normalize_output("~"), home);
    // A bare tilde or a tilde with a slash means the home folder. In ~other it is an ordinary
    // character of a relative name, not another user's home as a shell would read it.
    EXPECT_EQ(desktop::normalize_output("~other/x"),
              path_text(fs::current_path() / "~other" / "x"));
    EXPECT_EQ(desktop::normalize_output("rel"), path_text(fs::current_path() / "rel"));
    EXPECT_EQ(desktop::default_output_folder(), path_text(fs::current_path() / "korvane-output"));
}

// check_inputs sends three lines in a fixed order, BEFORE, AFTER, extension, even when an early
// source fails, so a line can be tied to its source by position. One unfit source is enough to
// make the verdict false.
TEST(DesktopSources, CheckInputsLogsEveryLabel) {
    TempDir dir;
    make_dump(dir / "after");
    make_dump(dir / "ext");
    bool ok = true;
    // A blank BEFORE does not stop the check of AFTER.
    auto lines = collect({" ", path_text(dir / "after"), path_text(dir / "ext")}, false, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Конфигурация ДО: НЕ ВЫБРАНО\n");
    EXPECT_TRUE(lines[1].starts_with("Конфигурация ПОСЛЕ: OK — XML: 3, BSL: 1;")) << lines[1];
    EXPECT_TRUE(lines[2].starts_with("Расширение: OK")) << lines[2];
    EXPECT_EQ(desktop::inputs_box_text(ok, false), "Есть неподходящие выгрузки. Смотрите журнал.");

    // A source given as its ConfigDumpInfo.xml is the dump folder.
    lines = collect({path_text(dir / "after" / "ConfigDumpInfo.xml"), path_text(dir / "after"), ""},
                    false, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("Конфигурация ДО: OK")) << lines[0];
    EXPECT_EQ(lines[2], "Расширение: НЕ ВЫБРАНО\n");

    lines = collect({path_text(dir / "after"), path_text(dir / "after"), path_text(dir / "ext")},
                    false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(desktop::inputs_box_text(ok, false), "Входные данные готовы.");
    EXPECT_EQ(desktop::inputs_box_text(true, true),
              "Конфигурации готовы, пакет расширений найден.");
}

TEST(DesktopSources, BatchLineNamesEightAndMore) {
    TempDir dir;
    make_dump(dir / "typ");
    for (int n = 1; n <= 10; ++n) {
        // Zero padding makes name order equal number order, ext01 to ext09 and then ext10. With
        // plain numbers ext10 would sort right after ext1 and change the expected list.
        std::string name = n < 10 ? "ext0" : "ext";
        name += std::to_string(n);
        make_dump(dir / "many" / name);
    }
    // Exactly eight entries are the edge of the limit: the line lists them in full without dots.
    // Ten entries show eight names and dots, but still the full count.
    for (const char* name : {"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"})
        make_dump(dir / "eight" / name);
    fs::create_directories(dir / "empty");
    const std::string typ = path_text(dir / "typ");

    struct Case {
        const char* folder;
        bool ok;
        const char* line;
    } cases[] = {
        {"many", true,
         "Пакет: найдено расширений: 10 — ext01, ext02, ext03, ext04, ext05, ext06, ext07, "
         "ext08...\n"},
        {"eight", true, "Пакет: найдено расширений: 8 — e1, e2, e3, e4, e5, e6, e7, e8\n"},
        {"empty", false, "Пакет: не найдено отдельных XML/BSL-выгрузок расширений.\n"},
    };
    for (const auto& c : cases) {
        // ok starts as the opposite of the expected verdict, so a call that left it untouched
        // would fail the row.
        bool ok = !c.ok;
        auto lines = collect({typ, typ, path_text(dir / c.folder)}, true, &ok);
        EXPECT_EQ(ok, c.ok) << c.folder;
        ASSERT_EQ(lines.size(), 3u) << c.folder;
        EXPECT_EQ(lines[2], c.line);
    }
}

// The questions the window asks: an extension entry that is a configuration
// (at the dump check) and BEFORE newer than AFTER (before a run).
TEST(DesktopSources, QuestionsAboutInputsInTheWrongPlace) {
    const fs::path examples = testing::source_dir() / "examples";
    const std::string before = path_text(examples / "before");
    const std::string after = path_text(examples / "after");
    const std::string extension = path_text(examples / "extension");
    // A dump with a module but no Configuration.xml: there is no version or kind to read, so
    // neither question can be asked.
    testing::TempDir bare;
    testing::write_file_bytes(bare / "CommonModules/М/Ext/Module.bsl", "Процедура А()\n");
    struct Case {
        desktop::SourceTexts texts;
        bool batch;
        const char* extension_question;  // "" for none
        const char* versions_question;
    };
    // The second row pads the extension path with spaces, and the question must still come. The
    // fourth gives 3.1.2 as BEFORE and 3.1.1 as AFTER, so newer stands before older. The fifth has
    // equal versions, which raise no question, and names the extension by its Configuration.xml,
    // which stands for the folder.
    const Case cases[] = {
        {{before, after, extension}, false, "", ""},
        {{before, after, " " + before + " "},
         false,
         "Расширение: это не расширение (ТорговляПример_3.1.1). Продолжить?",
         ""},
        // A batch folder is not a dump; its entries are found by the batch.
        {{before, after, before}, true, "", ""},
        {{after, before, extension},
         false,
         "",
         "Похоже, ДО и ПОСЛЕ перепутаны: ДО — 3.1.2, ПОСЛЕ — 3.1.1. Продолжить?"},
        {{after, after, path_text(examples / "after" / "Configuration.xml")},
         false,
         "Расширение: это не расширение (ТорговляПример_3.1.2). Продолжить?",
         ""},
        // Nothing to tell without Configuration.xml or without an entry.
        {{path_text(bare.path()), before, path_text(bare.path())}, false, "", ""},
        {{"", before, ""}, false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texts.before + " | " + c.texts.after + " | " + c.texts.extension);
        EXPECT_EQ(desktop::not_extension_question(c.texts, c.batch).value_or(""),
                  c.extension_question);
        EXPECT_EQ(desktop::swapped_versions_question(c.texts).value_or(""), c.versions_question);
    }
}

TEST(DesktopRuns, HeadingAndResultTexts) {
    // The noun agrees with the count of threads.
    EXPECT_EQ(desktop::run_heading(false, false, 4),
              std::string("=== АНАЛИЗ ") + kVersion + " / ОДНО РАСШИРЕНИЕ / 4 потока ===");
    // The first flag adds the repair to the title, the second picks ПАКЕТ over ОДНО РАСШИРЕНИЕ.
    // The three counts cover the three Russian noun forms: 1 поток, 4 потока, 16 потоков.
    EXPECT_EQ(desktop::run_heading(true, true, 16),
              std::string("=== АНАЛИЗ + ИСПРАВЛЕНИЕ ") + kVersion + " / ПАКЕТ / 16 потоков ===");
    EXPECT_EQ(desktop::run_heading(false, true, 1),
              std::string("=== АНАЛИЗ ") + kVersion + " / ПАКЕТ / 1 поток ===");

    // Missing counts are 0; the report HTML stands in for a missing plan HTML.
    EXPECT_EQ(desktop::analysis_result_text(Record::object(), Record{{"html", "/o/r.html"}}),
              "ТРЕБУЮТ ИСПРАВЛЕНИЯ: 0\nНУЖНО ПРОВЕРИТЬ: 0\nНУЖНО УТОЧНИТЬ: 0\nБЕЗ ИЗМЕНЕНИЙ: "
              "0\nИзменённых сигнатур: 0\nПодсказок переименования: 0\nПлан адаптации: "
              "/o/r.html\n");
    Record report = {{"adaptation_plan",
                      {{"summary", {{"must_fix", 9}, {"review", 2}, {"clarify", 5}, {"ok", 3}}}}},
                     {"signature_summary", {{"changed_hooks", 1}, {"rename_hints", 2}}}};
    EXPECT_EQ(desktop::analysis_result_text(
                  report, Record{{"html", "/o/r.html"}, {"adaptation_html", "/o/a.html"}}),
              "ТРЕБУЮТ ИСПРАВЛЕНИЯ: 9\nНУЖНО ПРОВЕРИТЬ: 2\nНУЖНО УТОЧНИТЬ: 5\nБЕЗ ИЗМЕНЕНИЙ: "
              "3\nИзменённых сигнатур: 1\nПодсказок переименования: 2\nПлан адаптации: "
              "/o/a.html\n");

    // The control is OK just for a JSON true. A false, a missing validation and the string "true"
    // give ERROR, so a check that did not run is not shown as passed.
    struct RepairCase {
        Record validation;
        const char* control;
    } repair_cases[] = {{Record{{"ok", true}}, "OK"},
                        {Record{{"ok", false}}, "ERROR"},
                        {Record(), "ERROR"},
                        {Record{{"ok", "true"}}, "ERROR"}};
    for (const auto& c : repair_cases) {
        Record bundle = {{"repair", {{"summary", {{"AUTO_FIXED", 1}, {"MANUAL_REQUIRED", 8}}}}}};
        // The null row stands for a bundle without the validation key, so the key is left out
        // rather than stored as null.
        if (!c.validation.is_null()) bundle["validation"] = c.validation;
        EXPECT_EQ(
            desktop::repair_result_text(bundle, Record{{"fixed_extension", "/o/fixed-extension"}}),
            std::string("AUTO_FIXED: 1\nPROPOSAL_READY: 0\nMANUAL_REQUIRED: 8\nREVIEW_ONLY: "
                        "0\nКонтроль fixed-extension: ") +
                c.control + "\nИсправленная копия: /o/fixed-extension\n");
    }
    // The run's patch, when it wrote one, is named after the copy.
    EXPECT_TRUE(desktop::repair_result_text(Record{{"repair", Record::object()}},
                                            Record{{"fixed_extension", "/o/fixed-extension"},
                                                   {"repair_patch", "/o/fixed-extension.patch"}})
                    .ends_with("Исправленная копия: /o/fixed-extension\nПатч исправлений для "
                               "ревью: /o/fixed-extension.patch\n"));

    // validation_ok is false in two of the five entries, and true, null and absent in one each.
    // Just an explicit false counts as a control error, so the repair text shows 2, while both
    // texts give the array length, 5.
    Record batch = {
        {"extensions",
         Record::array({Record{{"validation_ok", false}}, Record{{"validation_ok", true}},
                        Record{{"validation_ok", nullptr}}, Record::object(),
                        Record{{"validation_ok", false}}})},
        {"paths", {{"html", "/o/batch-summary.html"}}}};
    EXPECT_EQ(desktop::batch_analysis_result_text(batch),
              "Пакетный анализ завершён. Расширений: 5\nHTML: /o/batch-summary.html\n");
    EXPECT_EQ(desktop::batch_repair_result_text(batch),
              "Пакетный ремонт завершён. Расширений: 5\nС ошибками контроля fixed-extension: "
              "2\nИтог: /o/batch-summary.html\n");
}

// Runs the analysis and then the repair on the example dumps into one output folder. Each returned
// text is compared with the JSON file in that folder, which is read after the run, so the expected
// numbers follow the examples instead of being fixed here.
TEST(DesktopRuns, ExamplesEndToEndAndFailure) {
    TempDir dir;
    const fs::path examples = testing::source_dir() / "examples";
    desktop::RunInputs in;
    in.before = path_text(examples / "before");
    in.after = path_text(examples / "after");
    in.extension = path_text(examples / "extension");
    in.out = path_text(dir / "out");
    in.workers = 2;
    // The counter is atomic so that the callback may be called from worker threads; in.workers
    // asks for two.
    std::atomic<long long> calls{0};
    ProgressCallback progress = [&](const std::string&, long long, long long) { ++calls; };
    const std::string analysis = desktop::run_analysis(in, progress);
    // The texts agree with the files the runs wrote.
    const fs::path out = dir / "out";
    const Record report = parse_json(read_file(out / "korvane-report.json"));
    const Record plan = report["adaptation_plan"]["summary"];
    EXPECT_TRUE(analysis.starts_with(
        "ТРЕБУЮТ ИСПРАВЛЕНИЯ: " + std::to_string(plan["must_fix"].get<long long>()) +
        "\nНУЖНО ПРОВЕРИТЬ: " + std::to_string(plan["review"].get<long long>()) + "\n"))
        << analysis;
    // Guards against an empty match: with no findings both sides would say 0 and agree.
    EXPECT_GT(plan["must_fix"].get<long long>(), 0);
    EXPECT_TRUE(contains(analysis, "План адаптации: " + path_text(out / "adaptation-plan.html")));
    const std::string repair = desktop::run_repair(in, progress);
    const Record summary = parse_json(read_file(out / "repair-plan.json"))["summary"];
    EXPECT_TRUE(repair.starts_with(
        "AUTO_FIXED: " + std::to_string(summary["AUTO_FIXED"].get<long long>()) +
        "\nPROPOSAL_READY: " + std::to_string(summary["PROPOSAL_READY"].get<long long>()) +
        "\nMANUAL_REQUIRED: " + std::to_string(summary["MANUAL_REQUIRED"].get<long long>()) + "\n"))
        << repair;
    EXPECT_GT(summary["PROPOSAL_READY"].get<long long>(), 0);
    EXPECT_TRUE(contains(repair, "Контроль fixed-extension: OK\n"));
    EXPECT_GT(calls.load(), 0);

    // An output folder that is a file cannot be written: the failure goes through.
    testing::write_file_bytes(dir / "file", "x");
    in.out = path_text(dir / "file");
    EXPECT_ANY_THROW(desktop::run_analysis(in, progress));
    EXPECT_ANY_THROW(desktop::run_repair(in, progress));
}

// Both spellings are read, a name followed by its value and name=value, and the last value of a
// repeated option wins. Other options are passed over without an error, and so is a known one at
// the end of the list with no value. A name must match in full: --beforex=1 does not set before.
TEST(DesktopStartArgs, OnlyPrefillOptions) {
    struct Case {
        std::vector<std::string> args;
        desktop::StartValues v;
    } cases[] = {
        {{}, {}},
        {{"--before", "B", "--after=A", "--extension", "E", "--out", "O"}, {"B", "A", "E", "O"}},
        {{"-platform", "offscreen", "--out"}, {}},
        {{"--before", "1", "--before", "2", "--unknown", "x"}, {"2", "", "", ""}},
        {{"--beforex=1"}, {}},
    };
    for (const auto& c : cases) {
        const auto v = desktop::parse_start_args(c.args);
        EXPECT_EQ(v.before, c.v.before);
        EXPECT_EQ(v.after, c.v.after);
        EXPECT_EQ(v.extension, c.v.extension);
        EXPECT_EQ(v.out, c.v.out);
    }
}

// The URL and the model are judged separately: a custom value stays, while a blank one or one that
// belongs to another provider becomes the new provider's default. The three flags at the end of
// the expected fields follow from the provider alone, whatever the URL and model were.
TEST(DesktopAiSettings, ProviderSwitchTable) {
    const AiEndpoints e;
    const std::string giga = e.gigachat_api_base;
    const std::string groq = e.groq_api_origin + "/openai/v1";
    const std::string ollama = e.ollama_url;
    // The mixed rows show how a value's owner is recognized. Port 11434 marks an Ollama address
    // even on a custom host, so switching to GigaChat drops it, while port 8080 on the same host
    // stays. Host names are matched in any letter case. A model need not be a default:
    // GigaChat-Max is replaced under Ollama, but qwen2.5 stays under Groq.
    struct Case {
        const char* provider;
        std::string url, model;
        desktop::ProviderFields expected;
    } cases[] = {
        // Defaults of each provider from another provider's defaults.
        {"Ollama", giga, "GigaChat-2-Pro", {ollama, "qwen3-coder:30b", false, false, true}},
        {"Groq", giga, "GigaChat-2-Pro", {groq, "openai/gpt-oss-120b", true, false, false}},
        {"GigaChat", groq, "openai/gpt-oss-120b", {giga, "GigaChat-2-Pro", true, true, false}},
        {"GigaChat", ollama, "qwen3-coder:30b", {giga, "GigaChat-2-Pro", true, true, false}},
        // Custom values that belong to no other provider stay.
        {"GigaChat",
         "http://10.0.0.5:8080",
         "llama3",
         {"http://10.0.0.5:8080", "llama3", true, true, false}},
        {"GigaChat", "http://10.0.0.5:11434", "llama3", {giga, "llama3", true, true, false}},
        {"Groq",
         "http://x:1",
         "qwen3-coder:30b",
         {"http://x:1", "openai/gpt-oss-120b", true, false, false}},
        {"Groq", "http://x:1", "qwen2.5", {"http://x:1", "qwen2.5", true, false, false}},
        {"Groq", "https://GIGACHAT.devices.sberbank.ru/api", "m", {groq, "m", true, false, false}},
        {"Ollama",
         "https://api.groq.com/openai/v1",
         "openai/gpt-oss-120b",
         {ollama, "qwen3-coder:30b", false, false, true}},
        {"Ollama",
         "http://gpu-box:11434",
         "GigaChat-Max",
         {"http://gpu-box:11434", "qwen3-coder:30b", false, false, true}},
        // Blank values get the defaults; surrounding white space goes.
        {" groq ", "  ", " ", {groq, "openai/gpt-oss-120b", true, false, false}},
        {"Ollama", " http://h:1 ", " llama3 ", {"http://h:1", "llama3", false, false, true}},
        // Any other provider name is treated as Ollama.
        {"LocalAI", "", "", {ollama, "qwen3-coder:30b", false, false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::switch_ai_provider(c.provider, c.url, c.model, e), c.expected)
            << c.provider << " " << c.url << " " << c.model;

    // The domain tests follow the configured hosts.
    AiEndpoints private_hosts;
    // With the API base moved here, this host counts as GigaChat's, so going to Ollama replaces
    // the URL. A test tied to the built-in host name would take it for a custom address and keep
    // it.
    private_hosts.gigachat_api_base = "https://llm.bank.example.org/api";
    EXPECT_EQ(desktop::switch_ai_provider("Ollama", "https://llm.bank.example.org/api", "m",
                                          private_hosts)
                  .url,
              private_hosts.ollama_url);
}

// The URL and model are checked before the key: the last row lacks both a model and a key and
// expects the message about the fields. White space counts as empty. GigaChat and Groq need a key,
// Ollama does not, and "groq" in lower case is recognized.
TEST(DesktopAiSettings, TestProblemsAndBoxText) {
    struct Case {
        const char* provider;
        const char* url;
        const char* model;
        const char* key;
        std::optional<std::string> problem;
    } cases[] = {
        {"GigaChat", "u", "m", "k", {}},
        {"Ollama", "u", "m", "", {}},
        {"GigaChat", "u", "m", " ", "Для выбранного облачного AI вставьте API/Authorization Key."},
        {"groq", "u", "m", "", "Для выбранного облачного AI вставьте API/Authorization Key."},
        {"Ollama", " ", "m", "", "Заполните URL и модель."},
        {"GigaChat", "u", "", "", "Заполните URL и модель."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::ai_test_problem(c.provider, c.url, c.model, c.key), c.problem)
            << c.provider << "/" << c.url << "/" << c.model << "/" << c.key;

    // Ж takes two bytes in UTF-8, so the answer is 400 letters or 800 bytes. The expected 600
    // bytes are 300 whole letters; a cut inside a letter would leave broken text.
    std::string answer;
    for (int i = 0; i < 400; ++i)
        answer += "Ж";
    const std::string text =
        desktop::ai_test_success_text("Ollama", "qwen3-coder:30b", "Ollama API", answer);
    EXPECT_EQ(text,
              "Соединение работает.\nПровайдер: Ollama\nМодель: qwen3-coder:30b\nТранспорт: "
              "Ollama API\nОтвет: " +
                  answer.substr(0, 600));

    AiEndpoints e;
    e.system_proxy = [] { return std::string("http://proxy.corp:3128"); };
    EXPECT_EQ(desktop::ai_transport_text("GigaChat", e),
              "Windows proxy http://proxy.corp:3128 / Negotiate");
    e.system_proxy = [] { return std::string(); };
    EXPECT_EQ(desktop::ai_transport_text("gigachat", e), "Прямое HTTPS-соединение");
    EXPECT_EQ(desktop::ai_transport_text("Ollama", e), "Ollama API");
    EXPECT_EQ(desktop::ai_transport_text("Groq", e), "Groq API (OpenAI-совместимый)");
}

TEST(DesktopAiSettings, ConnectionTestAgainstLoopbackServer) {
    // Proxy variables of the surrounding environment could send the loopback requests elsewhere,
    // so they are cleared before the first one.
    testing::clear_proxy_environment();
    testing::FakeAiServer server;
    AiEndpoints e;
    e.gigachat_oauth_url = server.origin() + "/api/v2/oauth";
    e.groq_api_origin = server.origin();
    e.system_proxy = [] { return std::string(); };

    desktop::AiSettings ollama{"Ollama", " " + server.origin() + " ", " llama3 ", "", "", 8192};
    const std::string text = desktop::run_ai_test(ollama, e);
    EXPECT_TRUE(
        text.starts_with("Соединение работает.\nПровайдер: Ollama\nМодель: llama3\n"
                         "Транспорт: Ollama API\nОтвет: "))
        << text;
    // The test sends no context size to Ollama.
    ASSERT_EQ(server.requests("/api/chat").size(), 1u);
    EXPECT_FALSE(contains(server.requests("/api/chat")[0].body, "num_ctx"));

    desktop::AiSettings giga{"GigaChat", server.origin() + "/api", "GigaChat-2-Pro", " key\n", "  ",
                             0};
    const std::string giga_text = desktop::run_ai_test(giga, e);
    EXPECT_TRUE(contains(giga_text, "Транспорт: Прямое HTTPS-соединение\n")) << giga_text;
    ASSERT_EQ(server.requests("/api/v2/oauth").size(), 1u);
    // A blank scope is the personal scope.
    EXPECT_TRUE(contains(server.requests("/api/v2/oauth")[0].body, "GIGACHAT_API_PERS"));

    server.respond("/openai/v1/chat/completions",
                   testing::Reply{401, R"({"error":{"message":"Invalid API Key"}})"});
    desktop::AiSettings groq{
        "Groq", server.origin() + "/openai/v1", "openai/gpt-oss-120b", "secret-key", "", 0};
    // A try block is used instead of EXPECT_THROW because the message itself is checked: it must
    // carry the status 401 and must not repeat the key. ADD_FAILURE covers the case of no
    // exception.
    try {
        desktop::run_ai_test(groq, e);
        ADD_FAILURE() << "a refused key must fail";
    } catch (const std::exception& ex) {
        EXPECT_FALSE(contains(ex.what(), "secret-key")) << ex.what();
        EXPECT_TRUE(contains(ex.what(), "401")) << ex.what();
    }
}

// Line breaks are removed wherever they stand, so a key wrapped over two lines is joined again.
// Other white space goes just at the ends: the inner space of "a b" stays. The literal with
// escaped bytes is split in two because a hex escape takes in as many hex digits as follow, and a,
// b and c are hex digits.
TEST(DesktopAiSettings, PastedKeyCleaning) {
    struct Case {
        const char* pasted;
        const char* key;
    } cases[] = {
        {"abc", "abc"},
        {"abc\n", "abc"},
        {"abc\r\n", "abc"},
        {"ab\ncd", "abcd"},
        {"ab\r\ncd\r\n", "abcd"},
        {"  \tabc  ", "abc"},
        {"\xC2\xA0"
         "abc\xE2\x80\xA8",
         "abc"},
        {"a b", "a b"},
        {"\n\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(desktop::clean_pasted_key(c.pasted), c.key) << c.pasted;
}

TEST(PlatformDefaultHandler, StartsTheHandlerOrSaysItIsMissing) {
#ifdef _WIN32
    GTEST_SKIP() << "the shell's open action is not scripted here";
#else
    TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path seen = dir / "seen.txt";
#ifdef __APPLE__
    const fs::path handler = bin / "open";
#else
    const fs::path handler = bin / "xdg-open";
#endif
    // The script stores its first argument without a line break, so the file must equal the path
    // exactly. It gets by with shell built-ins, as PATH names just this folder when it runs. Its
    // status 3 stands for a handler that starts but fails.
    testing::write_file_bytes(handler,
                              "#!/bin/sh\nprintf '%s' \"$1\" > '" + seen.string() + "'\nexit 3\n");
    fs::permissions(handler, fs::perms::owner_all);

    // getenv returns a pointer into the environment, which set_env is about to change, so the
    // value is copied into a string first.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    korvane::testing::set_env("PATH", bin.c_str());
    const fs::path target = dir / "папка с пробелом";
    EXPECT_NO_THROW(platform::open_with_default_handler(target));  // exit status 3 is ignored
    // The call may return before the handler has run, so the test polls for the file, at most 200
    // times 10 ms, about 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(seen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file when it opens the redirection, before printf writes, so the file
    // can exist while still empty; the pause leaves time for the write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::read_file_bytes(seen), target.string());

    korvane::testing::set_env("PATH", (dir / "nothing").c_str());
    try {
        platform::open_with_default_handler(target);
        ADD_FAILURE() << "a missing handler must be reported";
    } catch (const KorvaneError& e) {
        EXPECT_TRUE(contains(e.what(), "Откройте вручную: " + path_text(target))) << e.what();
    }
    // The environment belongs to the whole process, so PATH is put back for tests that run later.
    korvane::testing::set_env("PATH", old_path.c_str());
#endif
}

}  // namespace
}  // namespace korvane
