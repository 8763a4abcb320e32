// What a Windows user meets: Cyrillic arguments, Russian console text, long
// paths, the programs' manifest, the output folder's lock and the system proxy.
// The suite runs under Wine in CI; the Windows-only cases skip elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/ai/transport.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/platform_console.hpp"
#include "engine/core/platform_lock.hpp"
#include "engine/core/text.hpp"
#include "engine/dumps/path_cache.hpp"
#include "engine/dumps/paths.hpp"
#include "tests/test_support.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace korvane {
namespace {

using korvane::testing::contains;
using korvane::testing::TempDir;

TEST(LongPathForm, AbsolutePathsTakeTheExtendedForm) {
    struct Case {
        std::wstring path;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"C:\\Выгрузки\\ERP", L"\\\\?\\C:\\Выгрузки\\ERP"},
        {L"c:/Выгрузки/ERP/Forms/./Форма/../Ext", L"\\\\?\\c:\\Выгрузки\\ERP\\Forms\\Ext"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\a\\..\\..\\b\\", L"\\\\?\\C:\\b"},
        {L"\\\\server\\share\\Выгрузки\\ERP", L"\\\\?\\UNC\\server\\share\\Выгрузки\\ERP"},
        {L"//server/share", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\server\\share\\..\\x", L"\\\\?\\UNC\\server\\share\\x"},
        // Already extended, relative, relative to a drive, no share: as given.
        {L"\\\\?\\C:\\x/y", L"\\\\?\\C:\\x/y"},
        {L"\\\\.\\pipe\\korvane", L"\\\\.\\pipe\\korvane"},
        {L"Выгрузки\\ERP", L"Выгрузки\\ERP"},
        {L"C:Выгрузки", L"C:Выгрузки"},
        {L"\\\\server", L"\\\\server"},
        {L"", L""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(platform::long_path_form(cases[i].path) == cases[i].expected) << "case " << i;
}

TEST(LongPathForm, DeepFilesAreReadThroughThePlatformLayer) {
    // Deep form folders of large dumps pass 260 characters; Wine does not
    // enforce the limit, so this shows the long form opens what it names.
    TempDir tmp;
    fs::path deep = tmp.path();
    while (utf8_length(path_text(deep)) < 300)
        deep /= "ОченьДлинноеИмяПапкиФормы";
    fs::create_directories(deep);
    const fs::path file = deep / "Module.bsl";
    testing::write_file_bytes(file, "Процедура А()\nКонецПроцедуры\n");
    EXPECT_EQ(testing::read_file_bytes(platform::long_path(file)),
              "Процедура А()\nКонецПроцедуры\n");
}

TEST(WindowsPrograms, ManifestsAllowLongPaths) {
#ifndef _WIN32
    GTEST_SKIP() << "a program's manifest is a resource of a Windows build";
#else
    for (const char* program : {KORVANE_CLI_PATH, KORVANE_PLAN_PATH}) {
        const std::string manifest = platform::embedded_manifest(program);
        ASSERT_FALSE(manifest.empty()) << program;
        EXPECT_TRUE(contains(manifest, "<longPathAware")) << manifest;
        EXPECT_TRUE(contains(manifest, ">true</longPathAware>")) << manifest;
        EXPECT_TRUE(contains(manifest, "http://schemas.microsoft.com/SMI/2016/WindowsSettings"));
    }
#endif
}

TEST(ConsolePrograms, CyrillicArgumentsAndMessagesStayWhole) {
    // The folder names reach the program through the command line and come
    // back in its message on the redirected standard error.
    TempDir tmp;
    const fs::path before = tmp.path() / "Выгрузки ДО — ёжик";
    for (const char* program : {KORVANE_CLI_PATH}) {
        const platform::ProcessResult run = platform::run_process(
            program,
            {"--before", path_text(before), "--after", path_text(tmp.path() / "ПОСЛЕ"),
             "--extension", path_text(tmp.path() / "Расширение")},
            std::chrono::seconds(120));
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_TRUE(contains(run.err, "каталог не найден: " + path_text(before))) << run.err;
    }
}

TEST(UserPaths, ShownInTheSystemsForm) {
    const fs::path typed = platform::user_path("C:/Выгрузки/ERP");
#ifdef _WIN32
    EXPECT_EQ(path_text(typed), "C:\\Выгрузки\\ERP");
    EXPECT_EQ(path_text(platform::user_path("\\\\server/share/ERP")), "\\\\server\\share\\ERP");
#else
    EXPECT_EQ(path_text(typed), "C:/Выгрузки/ERP");
#endif
}

// A user folder, the cache folder and the key may hold Cyrillic letters,
// which the ANSI code page of Windows turns into question marks.
TEST(Environment, CyrillicValuesArriveWhole) {
    const std::string home = "C:/Users/Иван Петров";
    const std::string cache = "D:/Кэш Korvane";
    const std::string key = "ключ-Ёж==";
    testing::set_env("KORVANE_TEST_VALUE", key);
    EXPECT_EQ(platform::environment_value("KORVANE_TEST_VALUE"), key);
    testing::unset_env("KORVANE_TEST_VALUE");
    EXPECT_EQ(platform::environment_value("KORVANE_TEST_VALUE"), std::nullopt);

    const std::optional<std::string> old_home = platform::environment_value("HOME");
    const std::optional<std::string> old_cache = platform::environment_value("KORVANE_CACHE_DIR");
    testing::set_env("HOME", home);
    testing::set_env("KORVANE_CACHE_DIR", cache);
    const fs::path expanded = expand_user(path_from_text("~/Выгрузки"));
    const fs::path cache_folder = cache_root();
    const std::pair<const char*, std::optional<std::string>> saved[] = {
        {"HOME", old_home}, {"KORVANE_CACHE_DIR", old_cache}};
    for (const auto& [name, old] : saved) {
        if (old)
            testing::set_env(name, *old);
        else
            testing::unset_env(name);
    }
    EXPECT_EQ(path_text(expanded), path_text(path_from_text(home) / path_from_text("Выгрузки")));
    EXPECT_EQ(path_text(cache_folder), cache);
}

TEST(FolderLock, LeavesNothingInTheFolder) {
    TempDir tmp;
    {
        platform::FolderLock lock(tmp.path());
        EXPECT_THROW(platform::FolderLock second(tmp.path()), KorvaneError);
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
    platform::FolderLock again(tmp.path());
}

// The console's repair of the examples into a folder with a Cyrillic name.
void repair_examples(const fs::path& out) {
    const fs::path examples = testing::source_dir() / "examples";
    const platform::ProcessResult run = platform::run_process(
        KORVANE_CLI_PATH,
        {"--before", path_text(examples / "before"), "--after", path_text(examples / "after"),
         "--extension", path_text(examples / "extension"), "--out", path_text(out), "--repair"},
        std::chrono::seconds(300));
    ASSERT_TRUE(run.exit_code == 0 || run.exit_code == 2) << run.err;
}

// Proposal files are named after their module and method, Cyrillic included,
// in the folder and in the plan alike.
TEST(ConsolePrograms, ProposalFilesAreNamedByTheirMethods) {
    TempDir tmp;
    const fs::path out = tmp.path() / "Результат";
    ASSERT_NO_FATAL_FAILURE(repair_examples(out));
    const Record plan = parse_json(testing::read_file_bytes(out / "repair-plan.json"));
    int proposals = 0;
    for (const Record& item : plan["items"]) {
        if (!item.contains("proposal_recommended_file")) continue;
        ++proposals;
        const std::string method = item["target_method"].get<std::string>();
        for (const char* key : {"proposal_recommended_file", "proposal_alternative_file"}) {
            const fs::path file = path_from_text(item[key].get<std::string>());
            EXPECT_TRUE(fs::is_regular_file(file)) << path_text(file);
            EXPECT_TRUE(contains(path_text(file.filename()), "_" + method + "_"))
                << path_text(file);
        }
    }
    EXPECT_GT(proposals, 0);
}

TEST(ConsolePrograms, RepairLeavesNoLockFileInTheOutputFolder) {
    TempDir tmp;
    const fs::path out = tmp.path() / "Результат";
    ASSERT_NO_FATAL_FAILURE(repair_examples(out));
    EXPECT_FALSE(fs::exists(out / ".korvane-lock"));
    EXPECT_TRUE(fs::exists(out / "repair-plan.json"));
}

#ifdef _WIN32

// A console of the test's own, so that WriteConsoleW has a screen to write to.
class OwnConsole {
  public:
    OwnConsole() {
        had_console_ = GetConsoleWindow() != nullptr;
        if (!had_console_) allocated_ = AllocConsole() != 0;
        screen_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
    }
    ~OwnConsole() {
        if (screen_ != INVALID_HANDLE_VALUE) CloseHandle(screen_);
        if (allocated_) FreeConsole();
    }
    HANDLE screen() const { return screen_; }
    // The characters of the first row, without the trailing blanks.
    std::wstring first_row() const {
        std::wstring row(80, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen_, row.data(), static_cast<DWORD>(row.size()), {0, 0},
                                    &read);
        row.resize(read);
        while (!row.empty() && row.back() == L' ')
            row.pop_back();
        return row;
    }

  private:
    bool had_console_ = false;
    bool allocated_ = false;
    HANDLE screen_ = INVALID_HANDLE_VALUE;
};

TEST(ConsoleText, RussianReachesTheConsoleAsCharacters) {
    OwnConsole console;
    if (console.screen() == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console could be created";
    // A code page that cannot show Cyrillic: bytes written as they are would
    // come out as other letters.
    SetConsoleOutputCP(437);
    ASSERT_TRUE(platform::write_console_text(console.screen(), "Проверка: ёж"));
    EXPECT_EQ(console.first_row(), L"Проверка: ёж");
}

TEST(ConsoleText, RedirectedTextIsUtf8) {
    TempDir tmp;
    const fs::path file = tmp.path() / "out.txt";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::write_console_text(h, "Проверка: ёж\n"));
    CloseHandle(h);
    EXPECT_EQ(testing::read_file_bytes(file), "Проверка: ёж\n");
}

// Sets a value of the current user's Internet settings for one test and
// removes it after.
class InternetSetting {
  public:
    InternetSetting(const wchar_t* name, DWORD type, const void* data, DWORD size) : name_(name) {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_,
                        nullptr);
        ok_ = key_ && RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size) ==
                          ERROR_SUCCESS;
    }
    ~InternetSetting() {
        if (key_) {
            RegDeleteValueW(key_, name_);
            RegCloseKey(key_);
        }
    }
    bool ok() const { return ok_; }

  private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
    const wchar_t* name_;
    HKEY key_ = nullptr;
    bool ok_ = false;
};

TEST(SystemProxy, ReadFromTheUsersInternetSettings) {
    const DWORD on = 1;
    const std::wstring server = L"http=proxy.local:3128;https=proxy.example:8080";
    InternetSetting enable(L"ProxyEnable", REG_DWORD, &on, sizeof on);
    InternetSetting proxy(L"ProxyServer", REG_SZ, server.c_str(),
                          static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
    ASSERT_TRUE(enable.ok() && proxy.ok());
    EXPECT_EQ(windows_proxy(), "http://proxy.example:8080");
    const DWORD off = 0;
    InternetSetting disable(L"ProxyEnable", REG_DWORD, &off, sizeof off);
    EXPECT_EQ(windows_proxy(), "");
}

#endif

}  // namespace
}  // namespace korvane
