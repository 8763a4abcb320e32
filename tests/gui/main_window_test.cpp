// The main window driven like a user drives it: clicks, typed text, chosen
// files; message boxes and choosers answered by a recording stand-in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <deque>
#include <filesystem>
#include <thread>

#include "ai_test_server.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/plural.hpp"
#include "engine/repair/acceptance.hpp"
#include "gui/app.hpp"
#include "gui/dialogs.hpp"
#include "gui/posting.hpp"
#include "gui/review/review_window.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using gui::App;
using gui::BoxKind;
using testing::contains;
using testing::TempDir;

// Builds the real application window over a temporary copy of the examples and operates it through
// its widgets, with message boxes and choosers replaced by an object that records and answers
// them. A click runs its handler at once, while the results of a run come back from a worker
// thread as calls posted to the user interface thread. The tests therefore check the immediate
// effects first and then spin the event loop until the completion box appears. The last tests
// drive the posting channel and the progress relay directly, without a window.
struct Box {
    BoxKind kind;
    QString title;
    QString text;
};

// Stands in for the modal dialogs, which would block a test for lack of a user. Answers are queued
// before the click that needs them and taken from the front, so several choosers in one test are
// served in the order they open.
class RecordingDialogs : public gui::Dialogs {
  public:
    void message(QWidget*, BoxKind kind, const QString& title, const QString& text) override {
        boxes.push_back({kind, title, text});
    }
    QString choose_folder(QWidget*, const QString& title) override {
        titles.push_back(title);
        // A folder chooser has no filter, but an empty one is recorded so that titles and filters
        // keep the same length and their last entries belong to the same chooser.
        filters.push_back(QString());
        return next();
    }
    QString choose_save_file(QWidget*, const QString& title, const QString& f) override {
        titles.push_back(title);
        filters.push_back(f);
        return next();
    }
    QString choose_file(QWidget*, const QString& title, const QString& f) override {
        titles.push_back(title);
        filters.push_back(f);
        return next();
    }
    // Questions are recorded and answered from `replies` (yes when none is left).
    bool question(QWidget*, const QString& title, const QString& text) override {
        // Questions go into their own list, so the box counts that wait_for_boxes relies on are
        // not moved by them.
        questions.push_back({BoxKind::Information, title, text});
        if (replies.empty()) return true;
        const bool reply = replies.front();
        replies.pop_front();
        return reply;
    }
    QString next() {
        // A null string plays the part of the Cancel button, so a test cancels a chooser simply by
        // leaving the queue empty.
        if (answers.empty()) return {};
        // Copied before pop_front, which destroys the element that front refers to.
        QString a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<Box> boxes;
    std::vector<Box> questions;
    std::deque<bool> replies;
    std::deque<QString> answers;
    std::vector<QString> titles;
    std::vector<QString> filters;
};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// A std::string could also convert to a path, but the overload above is an exact match for it, so
// only real paths come here.
QString q(const fs::path& p) {
    return QString::fromStdString(path_text(p));
}

// Gives each test its own copy of the example dumps, its own window and its own recorder, so edits
// to files or fields do not carry over to the next test.
class MainWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Installed before the window is built, so that a dialog opened from the start is already
        // recorded.
        gui::set_dialogs(&dialogs);
        const fs::path examples = testing::source_dir() / "examples";
        for (const char* d : {"before", "after", "extension"})
            fs::copy(examples / d, dir / d, fs::copy_options::recursive);
        // Only the path is set; the folder is not created here. SourceAndPathChoosers relies on
        // that when it uses the path as a bad dump.
        out = dir / "out";
        app =
            std::make_unique<App>(gui::Prefill{path_text(dir / "before"), path_text(dir / "after"),
                                               path_text(dir / "extension"), path_text(out)});
        app->show();
    }
    void TearDown() override {
        // The window is destroyed while the recorder is still installed, so that a dialog opened
        // on the way out would not reach a null pointer or a real box.
        app.reset();
        gui::set_dialogs(nullptr);
    }

    template <class T>
    T* child(const char* name) {
        // Looks the widget up by object name, so renaming it in the window breaks the tests.
        // EXPECT is used because ASSERT needs a function returning void; the failure then prints
        // the name that was not found.
        T* w = app->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(w) << name;
        return w;
    }
    QPushButton* button(const char* text) {
        for (QPushButton* b : app->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(text)) return b;
        ADD_FAILURE() << "no button " << text;
        return nullptr;
    }
    // The n-th button with this text (the source rows share theirs).
    QPushButton* button(const char* text, int n) {
        // The comparison of the counter is reached only for buttons whose text matches, so n
        // counts from zero among those alone: n = 2 with "XML…" is the third source row.
        int seen = 0;
        for (QPushButton* b : app->findChildren<QPushButton*>())
            if (b->text() == QString::fromUtf8(text) && seen++ == n) return b;
        ADD_FAILURE() << "no button " << text << " #" << n;
        return nullptr;
    }
    QString log_text() { return child<QPlainTextEdit>("log")->toPlainText(); }
    QString last_log_line() {
        // The log ends with a newline, which would give an empty last part; skipping empty parts
        // makes back() the last line written.
        const QStringList lines = log_text().split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? QString() : lines.back();
    }
    QString progress_text() { return child<QLabel>("progress_text")->text(); }
    int bar() { return child<QProgressBar>("progress_bar")->value(); }
    bool enabled(const char* text) { return button(text)->isEnabled(); }

    // Waits until the window has shown `count` boxes and is idle again.
    void wait_for_boxes(std::size_t count, int ms = 120000) {
        // Waits for both conditions, since a box alone does not prove that the buttons have been
        // released. The count covers the boxes since the list was last cleared, so callers that
        // already have some pass the old size plus one. qWaitFor processes events, which is what
        // lets a worker's posted completion arrive.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return dialogs.boxes.size() >= count && !app->busy(); }, ms))
            << "boxes: " << dialogs.boxes.size();
    }
    const Box& last_box() { return dialogs.boxes.back(); }

    // Declared before app, so it is destroyed after it and outlives the window.
    RecordingDialogs dialogs;
    TempDir dir;
    fs::path out;
    std::unique_ptr<App> app;
};

// Uses a second window without prefilled paths, because the one from the fixture already has its
// fields set. The texts, sizes and defaults pinned here are what a user sees on first start.
TEST_F(MainWindow, StartState) {
    App plain;
    EXPECT_EQ(plain.windowTitle(), QString("Korvane ") + kVersion);
    EXPECT_EQ(plain.size(), QSize(1180, 790));
    EXPECT_EQ(plain.minimumSize(), QSize(950, 620));
    auto* tabs = plain.findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Аудит");
    EXPECT_EQ(tabs->tabText(1), "Как работать");
    EXPECT_EQ(tabs->tabText(2), "Другие решения");
    EXPECT_EQ(plain.findChild<QLineEdit*>("out")->text(), q(fs::current_path() / "korvane-output"));
    EXPECT_EQ(plain.findChild<QLineEdit*>("before")->text(), "");
    const int workers = plain.findChild<QSpinBox*>("workers")->value();
    // Only the range is fixed, not one value, so the default may be any number from 2 to 8.
    EXPECT_GE(workers, 2);
    EXPECT_LE(workers, 8);
    EXPECT_FALSE(plain.findChild<QCheckBox*>("batch")->isChecked());
    EXPECT_EQ(plain.findChild<QLabel*>("progress_text")->text(), "Готов.");
    EXPECT_EQ(plain.findChild<QPlainTextEdit*>("log")->toPlainText(),
              "1. Выберите ДО, ПОСЛЕ и расширение. Для нескольких расширений включите «Пакет».\n"
              "2. Сначала откройте «План адаптации»: там только места, требующие действия.\n"
              "3. Для исправления нажмите «Анализировать и исправлять», затем «Проверить "
              "предложения». AI — необязательный второй уровень.\n");
    for (QPushButton* b : plain.findChildren<QPushButton*>())
        if (!b->text().startsWith("Открыть сайт")) {
            // The review button is enabled here too, although no plan exists. Clicking it then
            // gives a warning, as OpenResultsAndDefaultHandler checks; only a run without a usable
            // plan disables it.
            EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        }

    // AI defaults: GigaChat with its URL, model and scope; the key masked.
    const desktop::AiSettings ai = plain.ai_settings();
    EXPECT_EQ(ai.provider, "GigaChat");
    EXPECT_EQ(ai.url, AiEndpoints{}.gigachat_api_base);
    EXPECT_EQ(ai.model, "GigaChat-2-Pro");
    EXPECT_EQ(ai.scope, "GIGACHAT_API_PERS");
    EXPECT_EQ(ai.ollama_context, 24576);
    EXPECT_EQ(ai.key, "");
    auto* key = plain.findChild<QLineEdit*>("ai_key");
    EXPECT_EQ(key->echoMode(), QLineEdit::Password);
    // The masking character is asked of the entry's own style with the entry passed in, so a style
    // that changes it for this widget is taken into account.
    EXPECT_EQ(key->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, key), 0x2022);
    EXPECT_TRUE(key->isEnabled());
    EXPECT_TRUE(plain.findChild<QLineEdit*>("ai_scope")->isEnabled());
    // The provider decides which fields can be edited: with GigaChat the key and scope are open
    // and the context size is closed, with Ollama it is the other way round.
    EXPECT_FALSE(plain.findChild<QSpinBox*>("ai_context")->isEnabled());

    auto* help = plain.findChild<QPlainTextEdit*>("help_text");
    ASSERT_TRUE(help);
    EXPECT_TRUE(help->isReadOnly());
    // Paragraphs are separated by a blank line, so the index also fixes the order: the AI heading
    // is the ninth part and its text the tenth and last.
    const QStringList paragraphs = help->toPlainText().split("\n\n");
    ASSERT_EQ(paragraphs.size(), 10);
    EXPECT_EQ(paragraphs[0], "БЫСТРЫЙ СТАРТ");
    EXPECT_EQ(paragraphs[8], "AI — ВТОРОЕ МНЕНИЕ");
    EXPECT_TRUE(
        paragraphs[9].startsWith("AI не обязателен и никогда не применяется автоматически."));
}

TEST_F(MainWindow, AnalysisByClicks) {
    // A plan left by an earlier repair does not enable the review after an analysis.
    testing::write_file_bytes(out / "repair-plan.json", "{}");
    button("Только анализ")->click();
    // The check's result is a line of the log, not a box.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(contains(log_text().toStdString(), "\nВходные данные готовы.\n"));
    // Busy until the posted completion arrives.
    EXPECT_TRUE(app->busy());
    // These checks must come before the first wait. Only the three buttons that start a run or
    // depend on its plan are locked; the dump check, the results, the AI test and the entries stay
    // usable.
    EXPECT_FALSE(enabled("Только анализ"));
    EXPECT_FALSE(enabled("Анализировать и исправлять"));
    EXPECT_FALSE(enabled("Проверить предложения"));
    EXPECT_TRUE(enabled("Проверить выгрузки"));
    EXPECT_TRUE(enabled("План адаптации"));
    EXPECT_TRUE(enabled("Открыть результаты"));
    EXPECT_TRUE(enabled("Проверить AI"));
    EXPECT_TRUE(child<QLineEdit>("before")->isEnabled());

    wait_for_boxes(1);
    EXPECT_EQ(last_box().kind, BoxKind::Information);
    EXPECT_EQ(last_box().text,
              "Анализ завершён.\n\nОткройте «План адаптации» — там показаны только "
              "места, требующие действия.");
    EXPECT_EQ(progress_text(), "Анализ завершён.");
    EXPECT_EQ(bar(), 100);
    EXPECT_TRUE(enabled("Только анализ"));
    EXPECT_TRUE(enabled("Анализировать и исправлять"));
    // Still disabled although repair-plan.json was put there before the run: an analysis makes no
    // plan of its own, so the one on disk does not belong to it.
    EXPECT_FALSE(enabled("Проверить предложения"));
    const std::string log = log_text().toStdString();
    // The header names the reader threads with the Russian plural that fits the number, such as 1
    // поток, 2 потока, 5 потоков, so the expected text is built from the current value.
    const int workers = child<QSpinBox>("workers")->value();
    // Each fragment is looked for on its own, so the order of the log lines is not checked here.
    // Two of them are built from the report on disk, which ties the log to the files written.
    for (const std::string& line : std::vector<std::string>{
             "Конфигурация ДО: OK — XML: ", "Конфигурация ПОСЛЕ: OK", "Расширение: OK",
             "ConfigDumpInfo.xml, Configuration.xml\n",
             std::string("\n\n=== АНАЛИЗ ") + kVersion + " / ОДНО РАСШИРЕНИЕ / " +
                 count_text(workers, "поток", "потока", "потоков") + " ===\n",
             // The seven result lines as the files written by this run give them.
             desktop::analysis_result_text(
                 parse_json(testing::read_file_bytes(out / "korvane-report.json")),
                 Record{{"adaptation_html", path_text(out / "adaptation-plan.html")}}),
             // The console's line of the call check.
             "CALL_FINDINGS=" +
                 std::to_string(parse_json(testing::read_file_bytes(
                     out / "korvane-report.json"))["call_findings"]
                                    .size()) +
                 "\n"})
        EXPECT_TRUE(contains(log, line)) << line << "\n---\n" << log;
    EXPECT_TRUE(fs::is_regular_file(out / "adaptation-plan.html"));
}

TEST_F(MainWindow, RepairByClicksThenReview) {
    button("Анализировать и исправлять")->click();
    EXPECT_TRUE(contains(log_text().toStdString(), std::string("=== АНАЛИЗ + ИСПРАВЛЕНИЕ ") +
                                                       kVersion + " / ОДНО РАСШИРЕНИЕ / "));
    const int workers = child<QSpinBox>("workers")->value();
    // No event has been processed since the click, so results posted by the worker cannot have
    // been appended yet and the log must end with the opening lines of the run.
    EXPECT_TRUE(log_text().endsWith(" / " + q(count_text(workers, "поток", "потока", "потоков")) +
                                    " ===\nСоздаю fixed-extension, предложения и контроль "
                                    "результата...\n"));
    wait_for_boxes(1);
    EXPECT_EQ(last_box().text,
              "Подготовка завершена.\n\nAUTO_FIXED уже внесены в fixed-extension."
              "\nДля PROPOSAL_READY нажмите «Проверить предложения».");
    EXPECT_EQ(progress_text(), "Анализ и подготовка исправлений завершены.");
    EXPECT_TRUE(enabled("Проверить предложения"));
    const std::string log = log_text().toStdString();
    // The six result lines agree with the plan and the validation written.
    const Record bundle = {
        {"repair", parse_json(testing::read_file_bytes(out / "repair-plan.json"))},
        {"validation", parse_json(testing::read_file_bytes(out / "fixed-validation.json"))}};
    // The expected lines are computed again from the two files on disk with the function for the
    // result text, so a log that disagrees with the saved plan or validation fails.
    const std::string expected = desktop::repair_result_text(
        bundle, Record{{"fixed_extension", path_text(out / "fixed-extension")}});
    // Checks the expectation itself, because a log and a validation that both report a failure
    // would otherwise match each other.
    EXPECT_TRUE(contains(expected, "Контроль fixed-extension: OK\n")) << expected;
    EXPECT_TRUE(
        contains(log, "Создаю fixed-extension, предложения и контроль результата...\n" + expected))
        << log;
    // The lines the console prints after the counts, with its texts.
    const Record validation = parse_json(testing::read_file_bytes(out / "fixed-validation.json"));
    const Record report = parse_json(testing::read_file_bytes(out / "korvane-report.json"));
    // The platform headline and the call count are searched as one string, so they have to stand
    // next to each other in this order.
    EXPECT_TRUE(contains(
        log, platform_check_headline(validation["platform_check"]) +
                 "\nCALL_FINDINGS=" + std::to_string(report["call_findings"].size()) + "\n"))
        << log;
    EXPECT_TRUE(fs::is_directory(out / "fixed-extension"));

    // The review gets the output folder and a snapshot of the AI settings.
    std::string seen_out;
    desktop::AiSettings seen_ai;
    // Replaces the opening of the real window by a function that stores its arguments. It refers
    // to local variables, and the second set_review_opener below swaps it out while they still
    // exist.
    app->set_review_opener([&](App* owner, const std::string& o, const desktop::AiSettings& ai) {
        EXPECT_EQ(owner, app.get());
        seen_out = o;
        seen_ai = ai;
    });
    // Typed after the run has ended, which shows that the settings are read when the review is
    // opened and not when the repair started.
    child<QLineEdit>("ai_key")->setText("секрет-ключ");
    button("Проверить предложения")->click();
    EXPECT_EQ(seen_out, path_text(out));
    EXPECT_EQ(seen_ai.key, "секрет-ключ");
    EXPECT_EQ(seen_ai.provider, "GigaChat");

    // A failing review is logged and shown; the window carries on.
    app->set_review_opener([](App*, const std::string&, const desktop::AiSettings&) {
        // An exception thrown by the opener must end in one error box and one log line and must
        // not leave the click handler.
        throw KorvaneError("план повреждён");
    });
    const std::size_t before = dialogs.boxes.size();
    button("Проверить предложения")->click();
    ASSERT_EQ(dialogs.boxes.size(), before + 1);
    EXPECT_EQ(last_box().kind, BoxKind::Error);
    EXPECT_EQ(last_box().text, "Не удалось открыть окно проверки:\n\nплан повреждён");
    EXPECT_TRUE(log_text().endsWith("ОШИБКА ОКНА ПРОВЕРКИ: план повреждён\n"));
    // The log is searched after a successful and a failed opening, so neither path may write the
    // key.
    EXPECT_FALSE(contains(log_text().toStdString(), "секрет-ключ"));
}

// One review window per output folder: a second open raises it; the AI
// settings typed in the main window reach it at once.
TEST_F(MainWindow, OneReviewWindowPerFolderWithLiveAiSettings) {
    fs::create_directories(out);
    // A hand-written plan with a single item is enough to open the review, so no repair has to run
    // in this test.
    testing::write_file_bytes(
        out / "repair-plan.json",
        dump_json(Record{
            {"items", Record::array({Record{
                          {"index", 1}, {"status", "REVIEW_ONLY"}, {"old_method_text", "А"}}})}}));
    button("Проверить предложения")->setEnabled(true);
    app->open_review();
    ASSERT_EQ(app->review_windows().size(), 1u);
    gui::RepairReviewWindow* first = app->review_windows().front();
    EXPECT_TRUE(first->isVisible());
    // The same folder, spelled differently: the same window.
    child<QLineEdit>("out")->setText(q(out / "."));
    // The output field now ends in "/.", so windows must be matched by the folder they stand for
    // and not by the text typed.
    app->open_review();
    ASSERT_EQ(app->review_windows().size(), 1u);
    EXPECT_EQ(app->review_windows().front(), first);

    // The provider is chosen first because switching it can fill in that provider's own URL and
    // model, which would overwrite values typed earlier.
    child<QComboBox>("ai_provider")->setCurrentText("Ollama");
    child<QLineEdit>("ai_url")->setText("http://127.0.0.1:11434");
    child<QLineEdit>("ai_model")->setText("новая-модель");
    child<QSpinBox>("ai_context")->setValue(16384);
    // The open window is asked directly, without being opened again, so the change must have been
    // pushed to it while the fields were edited.
    EXPECT_EQ(first->ai_settings().provider, "Ollama");
    EXPECT_EQ(first->ai_settings().url, "http://127.0.0.1:11434");
    EXPECT_EQ(first->ai_settings().model, "новая-модель");
    EXPECT_EQ(first->ai_settings().context, 16384);
    EXPECT_TRUE(first->button("AI-разбор")->isEnabled());
    child<QLineEdit>("ai_model")->setText("");
    // An empty model is enough to disable the analysis in the open review, so the button follows
    // the fields as well as the stored settings.
    EXPECT_FALSE(first->button("AI-разбор")->isEnabled());

    // Closed, it is forgotten; the next open makes a new one.
    first->close();
    // Qt leaves deferred deletes aside during ordinary event processing outside a running loop, so
    // they are sent explicitly here. Without this the closed window could still be listed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->review_windows().empty());
    app->open_review();
    EXPECT_EQ(app->review_windows().size(), 1u);
}

TEST_F(MainWindow, LogIsSavedToAFileAndCleared) {
    app->log("ВНИМАНИЕ: строка журнала\n");
    const fs::path file = dir / "журнал.txt";
    dialogs.answers = {q(file)};
    button("Сохранить журнал")->click();
    EXPECT_EQ(dialogs.titles.back(), "Сохранить журнал");
    // The file is expected to hold the text of the log with the line ends of the platform, hence
    // the conversion before comparing.
    EXPECT_EQ(testing::read_file_bytes(file), to_native_line_ends(log_text().toStdString()));
    EXPECT_TRUE(contains(testing::read_file_bytes(file), "ВНИМАНИЕ: строка журнала"));
    // Cancelled: nothing written.
    fs::remove(file);
    // The queue of answers is used up, so the chooser returns an empty string as if cancelled. The
    // file was removed first, so finding it again would prove an unwanted write.
    button("Сохранить журнал")->click();
    EXPECT_FALSE(fs::exists(file));
    button("Очистить журнал")->click();
    EXPECT_EQ(log_text(), "");
}

TEST_F(MainWindow, BatchRepairByClicks) {
    const fs::path many = dir / "extensions";
    for (const char* name : {"first", "second"}) {
        // The target folder is created first, so the recursive copy puts the contents of the
        // extension straight into it: extensions/first holds the dump itself and not a further
        // "extension" folder.
        fs::create_directories(many / name);
        fs::copy(dir / "extension", many / name, fs::copy_options::recursive);
    }
    child<QLineEdit>("extension")->setText(q(many));
    child<QCheckBox>("batch")->setChecked(true);
    button("Анализировать и исправлять")->click();
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(
        contains(log_text().toStdString(), "Конфигурации готовы, пакет расширений найден.\n"));
    // The package is made of the sub-folders of the chosen folder, and the log lists their names
    // together with the count.
    EXPECT_TRUE(
        contains(log_text().toStdString(), "Пакет: найдено расширений: 2 — first, second\n"));
    EXPECT_TRUE(contains(log_text().toStdString(), " / ПАКЕТ / "));
    wait_for_boxes(1);
    EXPECT_EQ(last_box().text,
              "Пакетная обработка завершена.\nДля каждого расширения создан "
              "отдельный каталог результатов.");
    // The batch writes its plans below one folder per extension, so there is no single plan in the
    // output folder for the review to open.
    EXPECT_FALSE(enabled("Проверить предложения"));
    EXPECT_TRUE(contains(log_text().toStdString(),
                         "Пакетный ремонт завершён. Расширений: 2\nС ошибками контроля "
                         "fixed-extension: 0\nИтог: " +
                             path_text(out / "batch-summary.html") + "\n"));

    // After a batch the plans lie in the sub-folders.
    button("План адаптации")->click();
    EXPECT_EQ(last_box().kind, BoxKind::Warning);
    EXPECT_EQ(last_box().text, "План адаптации ещё не создан. Сначала выполните анализ.");
}

TEST_F(MainWindow, FailingRunReturnsToIdle) {
    // A file where the output folder should be: nothing can be written below it.
    testing::write_file_bytes(dir / "occupied", "x");
    // The parent of this path is a regular file, so creating the output folder fails even for a
    // user with full rights, which removing write permission would not ensure.
    child<QLineEdit>("out")->setText(q(dir / "occupied" / "out"));
    // Both kinds of run are tried in the same window, so the second also shows that the first
    // failure left the window able to start again.
    for (const char* run : {"Только анализ", "Анализировать и исправлять"}) {
        const std::size_t before = dialogs.boxes.size();
        button(run)->click();
        wait_for_boxes(before + 1);
        EXPECT_EQ(last_box().kind, BoxKind::Error) << run;
        EXPECT_EQ(last_box().title, "Korvane");
        EXPECT_FALSE(last_box().text.isEmpty());
        EXPECT_EQ(progress_text(), "Ошибка.");
        // The log line and the box must carry the same message, whatever the platform's wording
        // for the failure is.
        EXPECT_TRUE(log_text().endsWith("ОШИБКА: " + last_box().text + "\n")) << run;
        EXPECT_TRUE(enabled("Только анализ"));
        EXPECT_TRUE(enabled("Анализировать и исправлять"));
        EXPECT_FALSE(enabled("Проверить предложения"));
    }
    // What the user typed is still there.
    EXPECT_EQ(child<QLineEdit>("out")->text(), q(dir / "occupied" / "out"));
    // A failure must not reset the form, or the user would have to enter the paths again before
    // the next try.
    EXPECT_EQ(child<QLineEdit>("before")->text(), q(dir / "before"));
}

// Goes through unusable inputs one at a time, checking that the click ends in a single warning and
// that no worker is started.
TEST_F(MainWindow, BadInputsStartNoRun) {
    struct Case {
        const char* field;
        QString text;
        const char* log_line;
    } cases[] = {
        // A blank BEFORE does not hide the check of AFTER.
        {"before", "  ", "Конфигурация ДО: НЕ ВЫБРАНО\nКонфигурация ПОСЛЕ: OK — XML: "},
        {"after", "/nonexistent/korvane/dump", "Конфигурация ПОСЛЕ: ОШИБКА — Конфигурация ПОСЛЕ"},
        {"extension", "", "Расширение: НЕ ВЫБРАНО\n"},
    };
    for (const auto& c : cases) {
        auto* entry = child<QLineEdit>(c.field);
        // The good value is put back at the end of each round, so that only one field is wrong at
        // a time.
        const QString kept = entry->text();
        entry->setText(c.text);
        dialogs.boxes.clear();
        button("Только анализ")->click();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << c.field;
        EXPECT_EQ(last_box().kind, BoxKind::Warning);
        EXPECT_EQ(last_box().text, "Есть неподходящие выгрузки. Смотрите журнал.");
        EXPECT_TRUE(contains(log_text().toStdString(), c.log_line)) << c.field;
        EXPECT_FALSE(app->busy());
        // The log keeps growing over the rounds, so a missing header here means that neither this
        // case nor an earlier one started a run.
        EXPECT_FALSE(contains(log_text().toStdString(), "=== АНАЛИЗ"));
        EXPECT_EQ(entry->text(), c.text);
        entry->setText(kept);
    }
    // A reader-thread field that is not a whole number stops before the checks.
    auto* workers = child<QSpinBox>("workers");
    // setValue would clamp a number into the allowed range, so the text is put into the line edit
    // inside the spin box, as typing would leave it. The value "0" is a whole number but lies
    // below the lower limit of 1.
    auto* field = workers->findChild<QLineEdit*>();
    ASSERT_TRUE(field);
    child<QLineEdit>("before")->setText(q(dir / "before"));
    for (const QString& text : {QString(""), QString("abc"), QString("0")}) {
        field->setText(text);
        dialogs.boxes.clear();
        button("Анализировать и исправлять")->click();
        ASSERT_EQ(dialogs.boxes.size(), 1u) << text.toStdString();
        EXPECT_EQ(last_box().text, "Потоков чтения: укажите целое число от 1 до 16.");
        EXPECT_FALSE(app->busy());
    }
}

// A configuration chosen as the extension: the dump check asks; "no" stops
// there (no box, no run), "yes" goes on to the run.
TEST_F(MainWindow, NotAnExtensionIsAskedAtTheDumpCheck) {
    // The BEFORE dump is a valid configuration, so it can be read without an error; only its kind
    // is wrong, which is why the user is asked and not refused.
    child<QLineEdit>("extension")->setText(q(dir / "before"));
    const QString question = "Расширение: это не расширение (ТорговляПример_3.1.1). Продолжить?";
    dialogs.replies = {false};
    button("Только анализ")->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].title, "Korvane");
    EXPECT_EQ(dialogs.questions[0].text, question);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(app->busy());
    // Declining is noted as the last line of the log, so the reason why nothing started remains
    // visible without a box.
    EXPECT_TRUE(log_text().endsWith(desktop::kNotExtensionDeclined));
    EXPECT_FALSE(contains(log_text().toStdString(), "=== АНАЛИЗ"));

    dialogs.replies = {true};
    button("Проверить выгрузки")->click();
    // The earlier refusal is not remembered, and a yes is not either: three clicks give three
    // questions. The dump check alone starts no run, so a yes here only ends with the line that
    // the input is ready.
    ASSERT_EQ(dialogs.questions.size(), 2u);
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_TRUE(log_text().endsWith("Входные данные готовы.\n"));

    dialogs.replies = {true};
    button("Только анализ")->click();
    EXPECT_EQ(dialogs.questions.size(), 3u);
    wait_for_boxes(1);
    EXPECT_EQ(last_box().kind, BoxKind::Information);
    EXPECT_TRUE(contains(log_text().toStdString(), "=== АНАЛИЗ"));
}

// BEFORE newer than AFTER: the run asks before it starts; "no" starts
// nothing, "yes" runs, and the plan keeps the warning.
TEST_F(MainWindow, SwappedVersionsAreAskedBeforeTheRun) {
    // The two dumps are exchanged in the fields only; both are valid, so the version comparison is
    // the only thing that can object.
    child<QLineEdit>("before")->setText(q(dir / "after"));
    child<QLineEdit>("after")->setText(q(dir / "before"));
    const QString question =
        "Похоже, ДО и ПОСЛЕ перепутаны: ДО — 3.1.2, ПОСЛЕ — 3.1.1. Продолжить?";

    // The dump check alone asks nothing.
    button("Проверить выгрузки")->click();
    // The order of versions matters for a run, not for whether the dumps can be read, so checking
    // them alone stays silent.
    EXPECT_TRUE(dialogs.questions.empty());

    dialogs.replies = {false};
    button("Анализировать и исправлять")->click();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0].text, question);
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(log_text().endsWith(desktop::kSwappedVersionsDeclined));
    EXPECT_FALSE(contains(log_text().toStdString(), "=== АНАЛИЗ"));

    dialogs.replies = {true};
    // The earlier clicks may have shown boxes, so the wait is for one more than the present
    // number.
    const std::size_t shown = dialogs.boxes.size();
    button("Анализировать и исправлять")->click();
    ASSERT_EQ(dialogs.questions.size(), 2u);
    wait_for_boxes(shown + 1);
    EXPECT_EQ(last_box().kind, BoxKind::Information);
    const Record plan = parse_json(testing::read_file_bytes(out / "repair-plan.json"));
    // The saved warning is the text of the question without the final request to continue, so the
    // plan still shows later that the run went ahead against the advice.
    EXPECT_EQ(plan["run_context"]["input_warnings"],
              Record::array({"Похоже, ДО и ПОСЛЕ перепутаны: ДО — 3.1.2, ПОСЛЕ — 3.1.1."}));
}

TEST_F(MainWindow, SourceAndPathChoosers) {
    auto* before = child<QLineEdit>("before");
    const QString xml = q(dir / "before" / "ConfigDumpInfo.xml");
    dialogs.answers = {xml};
    // Index 0 is the BEFORE row; the AFTER and extension rows follow as 1 and 2, as the calls
    // below use them.
    button("XML…", 0)->click();
    EXPECT_EQ(dialogs.titles.back(), "Конфигурация ДО — XML внутри выгрузки");
#ifdef _WIN32
    EXPECT_EQ(dialogs.filters.back(), "XML (*.xml);;Все файлы (*.*)");
#else
    // Outside Windows a file may have no dot in its name, so the pattern for all files is a single
    // star there.
    EXPECT_EQ(dialogs.filters.back(), "XML (*.xml);;Все файлы (*)");
#endif
    // The field keeps the path of the chosen XML file, not its folder, and the check must still
    // accept it as the BEFORE dump.
    EXPECT_EQ(before->text(), xml);
    EXPECT_TRUE(last_log_line().startsWith("Конфигурация ДО: OK — XML: "))
        << last_log_line().toStdString();

    // The folder chooser of the AFTER row; a bad folder is logged at once.
    const int lines = log_text().count('\n');
    // Nothing has created this folder yet, so it serves as a choice that cannot be a dump.
    dialogs.answers = {q(dir / "out")};
    button("Папка…", 1)->click();
    EXPECT_EQ(dialogs.titles.back(), "Конфигурация ПОСЛЕ — папка выгрузки");
    EXPECT_EQ(child<QLineEdit>("after")->text(), q(dir / "out"));
    // Counting newlines shows that choosing a folder checks that one row only and does not report
    // on the other two.
    EXPECT_EQ(log_text().count('\n'), lines + 1);
    EXPECT_TRUE(log_text().contains("Конфигурация ПОСЛЕ: ОШИБКА — "));

    // Cancelling changes nothing.
    const QString log_before = log_text();
    // Both earlier answers have been taken, so this chooser is cancelled and neither the field nor
    // the log may change.
    button("XML…", 2)->click();
    EXPECT_EQ(child<QLineEdit>("extension")->text(), q(dir / "extension"));
    EXPECT_EQ(log_text(), log_before);

    // The checker and output choosers only fill their entries.
    dialogs.answers = {q(dir / "checker.json"), q(dir / "elsewhere")};
    button("Выбрать…", 0)->click();
    EXPECT_EQ(dialogs.titles.back(), "JSON от Tesvar");
    EXPECT_TRUE(dialogs.filters.back().startsWith("JSON (*.json);;Все файлы ("));
    button("Выбрать…", 1)->click();
    EXPECT_EQ(dialogs.titles.back(), "Каталог результатов");
    EXPECT_EQ(child<QLineEdit>("checker")->text(), q(dir / "checker.json"));
    EXPECT_EQ(child<QLineEdit>("out")->text(), q(dir / "elsewhere"));
    // Unlike the three source rows, these two choosers run no check, so the log is the same as
    // before the cancelled choice.
    EXPECT_EQ(log_text(), log_before);
}

TEST_F(MainWindow, OpenResultsAndDefaultHandler) {
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Neither of the two levels exists, so opening the results has to create the whole path.
    const fs::path fresh = dir / "new" / "results";
    child<QLineEdit>("out")->setText(q(fresh));

    // No default handler: the folder is still created, the window says why
    // nothing opened and stays idle.
    ::setenv("PATH", path_text(dir / "no-bin").c_str(), 1);
    // PATH now names a folder that does not exist, so xdg-open cannot be found even if the machine
    // has it installed.
    button("Открыть результаты")->click();
    EXPECT_TRUE(fs::is_directory(fresh));
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(last_box().kind, BoxKind::Error);
    EXPECT_TRUE(last_box().text.contains("xdg-open")) << last_box().text.toStdString();
    EXPECT_TRUE(last_box().text.contains(q(fresh)));
    EXPECT_TRUE(log_text().endsWith("ОШИБКА: " + last_box().text + "\n"));
    EXPECT_FALSE(app->busy());

    // With a handler the folder is handed over and nothing is shown.
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path seen = dir / "seen.txt";
    testing::write_file_bytes(bin / "xdg-open",
                              "#!/bin/sh\nprintf '%s' \"$1\" > '" + path_text(seen) + "'\n");
    // The script needs the execute permission before it can be started by name through PATH.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", path_text(bin).c_str(), 1);
    const std::size_t boxes = dialogs.boxes.size();
    button("Открыть результаты")->click();
    // The handler is a separate process and may end after the click returns. The shell creates the
    // file before printf fills it, so the wait also asks for a size above zero.
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(seen) && fs::file_size(seen) > 0; }, 5000));
    EXPECT_EQ(testing::read_file_bytes(seen), path_text(fresh));
    EXPECT_EQ(dialogs.boxes.size(), boxes);

    // The adaptation plan is opened only when it exists.
    button("План адаптации")->click();
    EXPECT_EQ(last_box().text, "План адаптации ещё не создан. Сначала выполните анализ.");
    testing::write_file_bytes(fresh / "adaptation-plan.html", "<html/>");
    // Removed so that the next wait cannot be satisfied by the path recorded for the previous
    // call.
    fs::remove(seen);
    button("План адаптации")->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(seen) && fs::file_size(seen) > 0; }, 5000));
    EXPECT_EQ(testing::read_file_bytes(seen), path_text(fresh / "adaptation-plan.html"));

    // The review needs a plan first.
    button("Проверить предложения")->click();
    EXPECT_EQ(last_box().kind, BoxKind::Warning);
    // The folder holds an adaptation plan by now but no repair plan, and only the latter lets the
    // review open.
    EXPECT_EQ(last_box().text, "Сначала выполните «Анализировать и исправлять».");
    ::setenv("PATH", old_path.c_str(), 1);
}

TEST_F(MainWindow, ProviderSwitchAndConnectionTest) {
    // Proxy settings from the surrounding environment could send the requests for the local test
    // server elsewhere, so they are cleared; the system proxy lookup is replaced below for the
    // same reason.
    testing::clear_proxy_environment();
    testing::FakeAiServer server;
    AiEndpoints endpoints;
    endpoints.gigachat_oauth_url = server.origin() + "/api/v2/oauth";
    endpoints.system_proxy = [] { return std::string(); };
    app->set_ai_endpoints(endpoints);

    auto* provider = child<QComboBox>("ai_provider");
    auto* url = child<QLineEdit>("ai_url");
    auto* model = child<QLineEdit>("ai_model");
    provider->setCurrentText("Ollama");
    // The URL still had the default of the old provider, so the switch replaces it. A custom URL
    // is kept, as the change back to GigaChat shows later.
    EXPECT_EQ(url->text(), q(endpoints.ollama_url));
    EXPECT_EQ(model->text(), "qwen3-coder:30b");
    EXPECT_FALSE(child<QLineEdit>("ai_key")->isEnabled());
    EXPECT_FALSE(child<QLineEdit>("ai_scope")->isEnabled());
    EXPECT_TRUE(child<QSpinBox>("ai_context")->isEnabled());

    // Ollama needs no key: the test goes to the server.
    url->setText(q(server.origin()));
    button("Проверить AI")->click();
    // Read straight after the click, before events are processed, so the message of the running
    // test cannot have been replaced by its result yet.
    EXPECT_EQ(progress_text(), "Проверяю AI: Ollama / qwen3-coder:30b...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.boxes.empty(); }, 30000));
    EXPECT_EQ(last_box().kind, BoxKind::Information);
    EXPECT_EQ(last_box().title, "Korvane — AI");
    EXPECT_TRUE(
        last_box().text.startsWith("Соединение работает.\nПровайдер: Ollama\nМодель: "
                                   "qwen3-coder:30b\nТранспорт: Ollama API\nОтвет: "))
        << last_box().text.toStdString();
    EXPECT_EQ(progress_text(), "AI доступен.");

    // A server that does not answer: an error box and "Ошибка AI.".
    url->setText(QString("http://127.0.0.1:%1").arg(testing::closed_port()));
    button("Проверить AI")->click();
    // Waits for the second box because the first, from the successful test, is still in the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.boxes.size() == 2; }, 30000));
    EXPECT_EQ(last_box().kind, BoxKind::Error);
    EXPECT_EQ(last_box().title, "Korvane — AI");
    EXPECT_EQ(progress_text(), "Ошибка AI.");

    // GigaChat keeps a custom URL; without a key the test warns before any request.
    url->setText(q(server.origin() + "/api"));
    provider->setCurrentText("GigaChat");
    EXPECT_EQ(url->text(), q(server.origin() + "/api"));
    // Only the URL was changed by hand, so the switch keeps it but still brings in the provider's
    // own model.
    EXPECT_EQ(model->text(), "GigaChat-2-Pro");
    const std::size_t requests = server.request_count();
    button("Проверить AI")->click();
    EXPECT_EQ(last_box().kind, BoxKind::Warning);
    EXPECT_EQ(last_box().text, "Для выбранного облачного AI вставьте API/Authorization Key.");
    model->setText(" ");
    button("Проверить AI")->click();
    // The key is still missing at this point, yet the warning is about the URL and the model, so
    // those are checked before the key. A model of one space counts as empty.
    EXPECT_EQ(last_box().text, "Заполните URL и модель.");
    // The counter was read before the two refused clicks, so an equal number shows that neither
    // sent a request.
    EXPECT_EQ(server.request_count(), requests);

    // With a key the GigaChat test runs; the key shows up nowhere in the window.
    model->setText("GigaChat-2-Pro");
    child<QLineEdit>("ai_key")->setText("очень-секретный-ключ");
    const std::size_t before = dialogs.boxes.size();
    button("Проверить AI")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.boxes.size() == before + 1; }, 30000));
    EXPECT_EQ(last_box().kind, BoxKind::Information) << last_box().text.toStdString();
    EXPECT_TRUE(last_box().text.contains("Транспорт: Прямое HTTPS-соединение\n"));
    // The boxes from the whole test are searched, then the log and the progress line, because a
    // key could leak through an error text as well as through a success message.
    for (const Box& b : dialogs.boxes)
        EXPECT_FALSE(b.text.contains("очень-секретный-ключ"));
    EXPECT_FALSE(log_text().contains("очень-секретный-ключ"));
    EXPECT_FALSE(progress_text().contains("очень-секретный-ключ"));
}

TEST_F(MainWindow, KeyEntryClipboard) {
    auto* key = child<QLineEdit>("ai_key");
    QClipboard* clipboard = QApplication::clipboard();

    // "Вставить ключ": a key copied with its line break, or wrapped, lands on one line.
    struct Case {
        QString clipboard;
        QString key;
    } cases[] = {{"abc-123\n", "abc-123"}, {"  part1\r\npart2\r\n", "part1part2"}};
    // Outer spaces and line breaks are dropped and an inner break is closed up, so "
    // part1\r\npart2\r\n" becomes "part1part2" and not two parts with a space between.
    for (const auto& c : cases) {
        key->clear();
        clipboard->setText(c.clipboard);
        button("Вставить ключ")->click();
        EXPECT_EQ(key->text(), c.key);
        // Focus is only demanded when the window is active, because a platform without a real
        // window manager may never activate it.
        EXPECT_TRUE(key->hasFocus() || !app->isActiveWindow());
        EXPECT_EQ(progress_text(), "Authorization Key вставлен из буфера обмена.");
    }

    // Ctrl+V replaces the selection; Shift+Insert pastes at the cursor.
    key->setText("AAAABBBB");
    // Starts at position 4 and covers 4 characters, that is BBBB, so pasting "cc" with its newline
    // removed leaves "AAAAcc". With the cursor at 0 the next paste gives "ccAAAAcc".
    key->setSelection(4, 4);
    clipboard->setText("cc\n");
    QTest::keyClick(key, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(key->text(), "AAAAcc");
    key->setCursorPosition(0);
    QTest::keyClick(key, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(key->text(), "ccAAAAcc");

    // Ctrl+A, Ctrl+X: the key moves to the clipboard.
    QTest::keyClick(key, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(key->selectedText(), "ccAAAAcc");
    QTest::keyClick(key, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(key->text(), "");
    EXPECT_EQ(clipboard->text(), "ccAAAAcc");

    // Copy without a selection keeps the clipboard.
    key->setText("zz");
    key->deselect();
    QTest::keyClick(key, Qt::Key_C, Qt::ControlModifier);
    // The clipboard still holds what was cut before, so Ctrl+C with nothing selected must not
    // empty it or copy the whole key.
    EXPECT_EQ(clipboard->text(), "ccAAAAcc");

    // An image is not text: a warning, the entry unchanged; the progress line
    // looks at the field, which is still filled.
    auto* image = new QMimeData;
    image->setImageData(QImage(4, 4, QImage::Format_RGB32));
    // The clipboard takes ownership of the object, so the test must not delete it.
    clipboard->setMimeData(image);
    dialogs.boxes.clear();
    button("Вставить ключ")->click();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(last_box().kind, BoxKind::Warning);
    EXPECT_EQ(last_box().title, "Korvane — буфер обмена");
    EXPECT_EQ(last_box().text, "В буфере обмена нет текста.");
    EXPECT_EQ(key->text(), "zz");

    // A disabled entry (Ollama) takes no paste.
    child<QComboBox>("ai_provider")->setCurrentText("Ollama");
    clipboard->setText("new");
    button("Вставить ключ")->click();
    // The entry is disabled for Ollama, and the button must respect that even though the clipboard
    // now has usable text.
    EXPECT_EQ(key->text(), "zz");
    EXPECT_FALSE(log_text().contains("zz"));
}

TEST_F(MainWindow, ClosingDuringARunDropsItsCalls) {
    button("Анализировать и исправлять")->click();
    // Without a run in progress the rest of the test would pass without proving anything, so it
    // stops here if none has started.
    ASSERT_TRUE(app->busy());
    const std::size_t boxes = dialogs.boxes.size();
    app.reset();  // the window goes while the worker runs
    ASSERT_TRUE(QTest::qWaitFor([] { return gui::RunningWorkers::count() == 0; }, 120000));
    // The workers have ended, but calls they posted could still be waiting. Running the loop a
    // little longer gives a call that was wrongly kept the chance to show a box.
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialogs.boxes.size(), boxes);
}

TEST(UiChannel, CallsRunInOrderAndTheTargetsEndClosesIt) {
    // Held by a pointer so that the test can destroy it in the middle while the channel lives on.
    auto target = std::make_unique<QObject>();
    auto channel = std::make_shared<gui::UiChannel>(target.get());
    std::vector<int> ran;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(channel->post([&ran, i] { ran.push_back(i); }));
    });
    // The worker can be joined before the event loop runs, which shows that post only queues a
    // call and does not wait for it. The list needs no lock, because the calls run on this thread.
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 100; }, 5000));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);

    // A call still waiting when the target goes never runs, and what it holds
    // is released; later posts are refused without close() having been called.
    auto held = std::make_shared<int>(7);
    EXPECT_TRUE(channel->post([&ran, held] { ran.push_back(-1); }));
    // One reference is the local variable and the other sits in the waiting call. When the target
    // is destroyed the count falls back to 1, so the call and what it captured have been released.
    EXPECT_EQ(held.use_count(), 2);
    target.reset();
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_FALSE(channel->post([&ran] { ran.push_back(-2); }));
    QCoreApplication::processEvents();
    // Still the hundred entries from the worker: neither -1 from the dropped call nor -2 from the
    // refused one was added.
    EXPECT_EQ(ran.size(), 100u);
}

TEST(ProgressRelay, LastValueWinsAndFewEvents) {
    QObject target;
    auto channel = std::make_shared<gui::UiChannel>(&target);
    std::vector<gui::ProgressValue> seen;
    auto relay = std::make_shared<gui::ProgressRelay>(
        channel, [&](const gui::ProgressValue& v) { seen.push_back(v); });
    // Four threads make 5000 reports each, and one more follows, 20001 in total. This thread
    // processes no events meanwhile, so one posted call per report would leave that many in the
    // queue.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([relay] {
            for (int i = 0; i < 5000; ++i)
                relay->report("чтение", i, 5000);
        });
    for (auto& t : threads)
        t.join();
    // Reported after the threads have been joined, so it is certain to be the last value and the
    // one the window must end up showing.
    relay->report("готово", 7, 7);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !seen.empty() && seen.back().stage == "готово"; }, 5000));
    // At most one call was ever queued, so the queue held far fewer than 20001.
    EXPECT_LE(seen.size(), 2u);
    EXPECT_EQ(seen.back().current, 7);
    EXPECT_EQ(relay->delivered(), static_cast<long long>(seen.size()));

    // Once the window is gone nothing more is delivered.
    channel->close();
    // The relay itself is still alive here; only its channel is closed, and that alone must keep
    // the value from arriving.
    relay->report("поздно", 1, 1);
    QTest::qWait(20);
    EXPECT_EQ(seen.back().stage, "готово");
}

TEST(ProgressRelay, DeliveriesSpacedAndNoneAfterStop) {
    QObject target;
    auto channel = std::make_shared<gui::UiChannel>(&target);
    std::vector<gui::ProgressValue> seen;
    std::vector<qint64> at;  // when each delivery arrived
    QElapsedTimer clock;
    clock.start();
    // The time and the value are stored in the same call, so both lists have the same length and
    // the same index means the same delivery.
    auto relay = std::make_shared<gui::ProgressRelay>(channel, [&](const gui::ProgressValue& v) {
        at.push_back(clock.elapsed());
        seen.push_back(v);
    });
    relay->report("первый", 1, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 5000));
    // Reported right after the first delivery, so it has to be held back until the interval is
    // over, but not lost.
    relay->report("второй", 2, 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 5000));
    // Allows five milliseconds less than the interval, since timers and the clock do not agree to
    // the millisecond.
    EXPECT_GE(at[1] - at[0], gui::ProgressRelay::kMinIntervalMs - 5);
    EXPECT_EQ(seen[1].stage, "второй");

    // A delivery waiting for its interval when the run ends never arrives.
    relay->report("третий", 3, 3);
    // Lets the relay take up the third report and start waiting for its interval, so that stop has
    // a pending delivery to cancel.
    QCoreApplication::processEvents();
    relay->stop();
    // Twice the interval is long enough for the held delivery to appear if stop had not cancelled
    // it. The report after that checks that a stopped relay takes nothing new either.
    QTest::qWait(gui::ProgressRelay::kMinIntervalMs * 2);
    relay->report("четвёртый", 3, 3);
    QTest::qWait(20);
    EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace korvane
