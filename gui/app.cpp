/*
 * Builds the main window and moves its long work off the UI thread. The fields are read into plain
 * structs here, a worker checks dumps, analyses, repairs or tests the AI, and the results come
 * back as calls posted through channel_, which the destructor closes. A run passes through
 * prepare_run() and start_run() and ends in done_analysis(), done_repair() or failed(), with
 * set_busy() marking its start and end. Review windows are kept by output folder in reviews_ and
 * receive the AI settings again when an AI field changes.
 */
#include "gui/app.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/core/json_io.hpp"
#include "engine/core/output_names.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "gui/dialogs.hpp"
#include "gui/help_tabs.hpp"
#include "gui/key_entry.hpp"
#include "gui/qt_text.hpp"
#include "gui/review/code_view.hpp"
#include "gui/review/review_window.hpp"

namespace fs = std::filesystem;

namespace korvane::gui {

namespace {

const QString kTitle = QStringLiteral("Korvane");
const QString kAiTitle = QStringLiteral("Korvane — AI");

// Shows every character of the key entry as "•".
class MaskStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return 0x2022;
        // A delay of 0 masks a typed character at once instead of showing it for a moment first.
        if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// A width of n average characters of the widget's font, plus its frame.
int chars_wide(const QWidget* w, int n) {
    // The digit 0 stands for the average character. With digits 8 pixels wide, n = 24 gives 24 * 8
    // + 14 = 206 pixels.
    return w->fontMetrics().horizontalAdvance(QLatin1Char('0')) * n + 14;
}

ReviewAiSettings review_ai(const desktop::AiSettings& ai) {
    // The values are matched by position, so this order has to follow the fields of
    // ReviewAiSettings. Two neighbouring texts that changed places would still compile.
    return ReviewAiSettings{ai.provider, ai.url, ai.model, ai.key, ai.scope, ai.ollama_context};
}

// One window per output folder: a second open raises the first, so that two
// windows never write one plan.
void default_review_opener(App* owner, const std::string& out_dir, const desktop::AiSettings&) {
    // The settings argument is left unnamed because show_review_window() reads the AI fields
    // itself.
    owner->show_review_window(out_dir);
}

}  // namespace

App::App(const Prefill& prefill, QWidget* parent)
    : QWidget(parent),
      channel_(std::make_shared<UiChannel>(this)),
      review_opener_(default_review_opener),
      prefill_(prefill) {
    setWindowTitle(kTitle + " " + qs(kVersion));
    resize(1180, 790);
    setMinimumSize(950, 620);
    // build() fills the entries from prefill_ and endpoints_, so it has to run after the members
    // are initialized.
    build();
}

App::~App() {
    // Workers share ownership of the channel and may finish after this window is gone. The calls
    // they post use `this`, so the channel is closed before the members are destroyed.
    channel_->close();
}

void App::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    tabs_->addTab(build_audit_tab(), QStringLiteral("Аудит"));
    tabs_->addTab(build_help_tab(), QStringLiteral("Как работать"));
    tabs_->addTab(build_other_solutions_tab(), QStringLiteral("Другие решения"));
    // The provider's first item was selected before its signal was connected, so nothing has set
    // the enabled state of the AI fields yet. This call does it once, after the tabs have created
    // them.
    on_ai_provider_changed();
}

QWidget* App::build_audit_tab() {
    auto* page = new QWidget;
    // Rows are numbered by hand from 0 to 13. A row put in between shifts the numbers after it,
    // including the one in setRowStretch(), which lets the log take the spare height.
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(18, 18, 18, 18);
    grid->setVerticalSpacing(7);
    grid->setColumnStretch(1, 1);

    auto* heading = new QLabel(QStringLiteral("Korvane — анализ, исправление и AI-проверка"));
    QFont heading_font = heading->font();
    heading_font.setPointSize(16);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    grid->addWidget(heading, 0, 0, 1, 3);

    auto* subtitle = new QLabel(
        QStringLiteral("Только готовые XML/BSL-выгрузки. Исходное расширение не меняется — "
                       "работа ведётся в fixed-extension."));
    subtitle->setWordWrap(true);
    subtitle->setContentsMargins(0, 4, 0, 14);
    grid->addWidget(subtitle, 1, 0, 1, 3);

    before_ = new QLineEdit(qs(prefill_.before));
    after_ = new QLineEdit(qs(prefill_.after));
    extension_ = new QLineEdit(qs(prefill_.extension));
    checker_ = new QLineEdit;
    out_ =
        new QLineEdit(qs(prefill_.out.empty() ? desktop::default_output_folder() : prefill_.out));
    // The object names make the entries reachable through QObject::findChild(). Renaming one
    // breaks such a lookup without a compile error.
    for (auto [entry, name] : {std::pair{before_, "before"}, std::pair{after_, "after"},
                               std::pair{extension_, "extension"}, std::pair{checker_, "checker"},
                               std::pair{out_, "out"}})
        entry->setObjectName(QString::fromLatin1(name));
    add_source_row(grid, 2, desktop::kLabelBefore, before_);
    add_source_row(grid, 3, desktop::kLabelAfter, after_);
    add_source_row(grid, 4, desktop::kLabelExtension, extension_);
    add_path_row(grid, 5, QStringLiteral("Checker JSON (необязательно)"), checker_,
                 QStringLiteral("JSON от Tesvar"), false);
    add_path_row(grid, 6, QStringLiteral("Каталог результатов"), out_,
                 QStringLiteral("Каталог результатов"), true);

    // Widgets added to this row have no parent yet. They get one when the row joins the grid,
    // which already belongs to the page, so the addLayout() call is also what gives them an owner.
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Потоков чтения:")));
    workers_ = new QSpinBox;
    workers_->setObjectName(QStringLiteral("workers"));
    workers_->setRange(1, 16);
    // hardware_concurrency() may return 0 when the number is unknown. The range is set first, so
    // setValue() clamps whatever arrives here to 1 to 16.
    workers_->setValue(desktop::default_reader_threads(std::thread::hardware_concurrency()));
    workers_->setFixedWidth(chars_wide(workers_, 5) + 16);
    options->addWidget(workers_);
    options->addSpacing(12);
    batch_ = new QCheckBox(QStringLiteral("Пакет: папка содержит несколько расширений"));
    batch_->setObjectName(QStringLiteral("batch"));
    options->addWidget(batch_);
    options->addSpacing(12);
    options->addWidget(
        new QLabel(QStringLiteral("FAST + кэш индексов; читаются только "
                                  "связанные модули.")));
    options->addStretch(1);
    grid->addLayout(options, 7, 0, 1, 3);

    grid->addWidget(build_ai_frame(), 8, 0, 1, 3);

    bar_ = new QProgressBar;
    bar_->setObjectName(QStringLiteral("progress_bar"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    progress_text_ = new QLabel(QStringLiteral("Готов."));
    progress_text_->setObjectName(QStringLiteral("progress_text"));
    auto* progress = new QVBoxLayout;
    progress->setSpacing(3);
    progress->addWidget(bar_);
    progress->addWidget(progress_text_);
    grid->addLayout(progress, 9, 0, 1, 3);

    auto* buttons = new QHBoxLayout;
    // Takes a pointer to a method that returns nothing and has no arguments, and returns the
    // button so that the caller can keep it for enabling and disabling later.
    auto add_button = [&](const QString& text, void (App::*slot)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, slot] { (this->*slot)(); });
        buttons->addWidget(b);
        return b;
    };
    // Connected by hand because validate_all() returns bool, which does not fit the void method
    // pointer that add_button takes.
    validate_button_ = new QPushButton(QStringLiteral("Проверить выгрузки"));
    connect(validate_button_, &QPushButton::clicked, this, [this] { validate_all(); });
    buttons->addWidget(validate_button_);
    analysis_button_ = add_button(QStringLiteral("Только анализ"), &App::run_analysis);
    repair_button_ = add_button(QStringLiteral("Анализировать и исправлять"), &App::run_repair);
    review_button_ = add_button(QStringLiteral("Проверить предложения"), &App::open_review);
    plan_button_ = add_button(QStringLiteral("План адаптации"), &App::open_adaptation_plan);
    output_button_ = add_button(QStringLiteral("Открыть результаты"), &App::open_output);
    buttons->addStretch(1);
    grid->addLayout(buttons, 10, 0, 1, 3);

    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid->addWidget(line, 11, 0, 1, 3);

    log_ = new QPlainTextEdit;
    log_->setObjectName(QStringLiteral("log"));
    log_->setReadOnly(true);
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Multiplying before dividing keeps the fraction in whole-number arithmetic: a line spacing of
    // 15 gives 15 * 17 / 3 = 85 pixels, a little under six lines.
    log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 17 / 3);
    grid->addWidget(log_, 12, 0, 1, 3);
    grid->setRowStretch(12, 1);
    auto* log_buttons = new QHBoxLayout;
    log_buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("Сохранить журнал"));
    connect(save, &QPushButton::clicked, this, [this] { save_log(); });
    log_buttons->addWidget(save);
    auto* clear = new QPushButton(QStringLiteral("Очистить журнал"));
    connect(clear, &QPushButton::clicked, this, [this] { clear_log(); });
    log_buttons->addWidget(clear);
    grid->addLayout(log_buttons, 13, 0, 1, 3);
    log_->setPlainText(QString());
    // log() writes straight into log_, so these hints have to come after the widget is built.
    log("1. Выберите ДО, ПОСЛЕ и расширение. Для нескольких расширений включите «Пакет».\n");
    log("2. Сначала откройте «План адаптации»: там только места, требующие действия.\n");
    log("3. Для исправления нажмите «Анализировать и исправлять», затем «Проверить "
        "предложения». AI — необязательный второй уровень.\n");
    return page;
}

// Choosing a source through either button also checks it at once, on this thread, and logs the
// result. A path typed into the entry by hand is not checked until validate_all() runs.
void App::add_source_row(QGridLayout* grid, int row, const QString& label, QLineEdit* entry) {
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(entry, row, 1);
    auto* buttons = new QHBoxLayout;
    auto* folder = new QPushButton(QStringLiteral("Папка…"));
    auto* xml = new QPushButton(QStringLiteral("XML…"));
    buttons->addWidget(folder);
    buttons->addWidget(xml);
    grid->addLayout(buttons, row, 2);
    const std::string name = ss(label);
    connect(folder, &QPushButton::clicked, this, [this, entry, label, name] {
        const QString chosen = dialogs().choose_folder(this, label + " — папка выгрузки");
        // An empty result means the dialog was cancelled, and the entry keeps its former text.
        if (chosen.isEmpty()) return;
        entry->setText(chosen);
        validate_one(name, platform::user_path(ss(chosen)));
    });
    connect(xml, &QPushButton::clicked, this, [this, entry, label, name] {
        const QString chosen =
            dialogs().choose_file(this, label + " — XML внутри выгрузки",
                                  file_filters(QStringLiteral("XML"), QStringLiteral("*.xml")));
        if (chosen.isEmpty()) return;
        entry->setText(chosen);
        // The entry keeps the path of the XML file while the check gets the folder around it: for
        // /dump/Configuration.xml the folder checked is /dump. prepare_run() later puts the
        // entry's text through normalize_source().
        validate_one(name, platform::user_path(ss(chosen)).parent_path());
    });
}

// `folder` selects the chooser: a folder, or else a single JSON file. The path is stored without a
// check here and is normalized when a run or one of the opening buttons reads it.
void App::add_path_row(QGridLayout* grid, int row, const QString& label, QLineEdit* entry,
                       const QString& chooser_title, bool folder) {
    grid->addWidget(new QLabel(label), row, 0);
    grid->addWidget(entry, row, 1);
    auto* choose = new QPushButton(QStringLiteral("Выбрать…"));
    grid->addWidget(choose, row, 2, Qt::AlignLeft);
    connect(choose, &QPushButton::clicked, this, [this, entry, chooser_title, folder] {
        const QString chosen =
            folder ? dialogs().choose_folder(this, chooser_title)
                   : dialogs().choose_file(
                         this, chooser_title,
                         file_filters(QStringLiteral("JSON"), QStringLiteral("*.json")));
        if (!chosen.isEmpty()) entry->setText(chosen);
    });
}

QWidget* App::build_ai_frame() {
    auto* frame =
        new QGroupBox(QStringLiteral("AI — необязательно, ничего не применяет "
                                     "автоматически"));
    auto* grid = new QGridLayout(frame);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setColumnStretch(3, 1);

    provider_ = new QComboBox;
    provider_->addItems(
        {QStringLiteral("GigaChat"), QStringLiteral("Ollama"), QStringLiteral("Groq")});
    provider_->setEditable(false);
    provider_->setObjectName(QStringLiteral("ai_provider"));
    provider_->setMinimumWidth(chars_wide(provider_, 12) + 20);
    // The starting URL and model are those of GigaChat, to match the first item of the list, which
    // addItems() has just made current.
    ai_url_ = new QLineEdit(qs(endpoints_.gigachat_api_base));
    ai_model_ = new QLineEdit(QString::fromUtf8(desktop::kDefaultGigachatModel));
    ai_url_->setObjectName(QStringLiteral("ai_url"));
    ai_model_->setObjectName(QStringLiteral("ai_model"));
    ai_model_->setFixedWidth(chars_wide(ai_model_, 24));
    ai_key_ = new QLineEdit;
    ai_key_->setObjectName(QStringLiteral("ai_key"));
    auto* mask = new MaskStyle;
    // setStyle() does not take ownership of the style. As a child of the entry it is deleted
    // together with it.
    mask->setParent(ai_key_);
    ai_key_->setStyle(mask);
    ai_key_->setEchoMode(QLineEdit::Password);
    ai_key_->setMinimumWidth(chars_wide(ai_key_, 44));
    install_entry_clipboard_support(ai_key_);
    ai_scope_ = new QLineEdit(QString::fromUtf8(kDefaultGigachatScope));
    ai_scope_->setObjectName(QStringLiteral("ai_scope"));
    ai_scope_->setFixedWidth(chars_wide(ai_scope_, 24));
    ai_context_ = new QSpinBox;
    ai_context_->setObjectName(QStringLiteral("ai_context"));
    // The arrows visit eight values from 8192 to 65536, but a typed number in between, such as
    // 10000, is within the range and is passed on as it is.
    ai_context_->setRange(8192, 65536);
    ai_context_->setSingleStep(8192);
    ai_context_->setValue(static_cast<int>(desktop::kDefaultOllamaContext));
    ai_context_->setFixedWidth(chars_wide(ai_context_, 10) + 16);
    paste_key_button_ = new QPushButton(QStringLiteral("Вставить ключ"));
    test_ai_button_ = new QPushButton(QStringLiteral("Проверить AI"));

    grid->addWidget(new QLabel(QStringLiteral("Провайдер:")), 0, 0);
    grid->addWidget(provider_, 0, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("URL:")), 0, 2, Qt::AlignRight);
    grid->addWidget(ai_url_, 0, 3);
    grid->addWidget(new QLabel(QStringLiteral("Модель:")), 0, 4);
    grid->addWidget(ai_model_, 0, 5);

    grid->addWidget(new QLabel(QStringLiteral("Authorization / API Key:")), 1, 0);
    grid->addWidget(ai_key_, 1, 1, 1, 2);
    grid->addWidget(paste_key_button_, 1, 3, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Scope:")), 1, 4);
    grid->addWidget(ai_scope_, 1, 5);

    auto* key_note = new QLabel(
        QStringLiteral("Ключ остаётся только в памяти процесса и не записывается в отчёты."));
    grid->addWidget(key_note, 2, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Ollama context:")), 2, 4);
    grid->addWidget(ai_context_, 2, 5);

    auto* ctx_note = new QLabel(QStringLiteral(
        "Для Ollama Korvane передаёт num_ctx сам; большие значения требуют больше RAM."));
    grid->addWidget(ctx_note, 3, 0, 1, 5);
    grid->addWidget(test_ai_button_, 3, 5);

    // This slot is connected before the push below, and Qt calls slots in the order of connection.
    // A provider change can push more than once, because setting the URL fires textChanged while
    // the old model is still there; the push that follows this slot sends the final set.
    connect(provider_, &QComboBox::currentIndexChanged, this, [this] { on_ai_provider_changed(); });
    // Every open review window asks the AI with what this window says now.
    connect(provider_, &QComboBox::currentIndexChanged, this, [this] { push_ai_settings(); });
    for (QLineEdit* entry : {ai_url_, ai_model_, ai_key_, ai_scope_})
        connect(entry, &QLineEdit::textChanged, this, [this] { push_ai_settings(); });
    connect(ai_context_, &QSpinBox::valueChanged, this, [this] { push_ai_settings(); });
    connect(paste_key_button_, &QPushButton::clicked, this,
            [this] { paste_ai_key_from_clipboard(); });
    connect(test_ai_button_, &QPushButton::clicked, this, [this] { test_ai(); });
    return frame;
}

void App::log(const std::string& text) {
    QScrollBar* bar = log_->verticalScrollBar();
    // A separate cursor on the document does the writing, so the text lands at the end wherever
    // the user has clicked or selected. Line breaks are the caller's job, since insertText() adds
    // none.
    QTextCursor cursor(log_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qs(text));
    bar->setValue(bar->maximum());
    // Lines written during a long step on this thread become visible at once.
    if (log_->isVisible()) log_->viewport()->repaint();
}

void App::box(BoxKind kind, const QString& title, const QString& text) {
    dialogs().message(this, kind, title, text);
}

bool App::validate_one(const std::string& label, const std::filesystem::path& source) {
    const desktop::SourceCheck check = desktop::check_source(label, source);
    log(check.line);
    return check.ok;
}

// Blocks its caller but not the window: the nested event loop below goes on handling input and
// painting. The texts and the batch flag are copied first, so edits made during the wait do not
// change what the worker checks.
bool App::validate_all() {
    const desktop::SourceTexts texts{ss(before_->text()), ss(after_->text()),
                                     ss(extension_->text())};
    const bool batch = batch_->isChecked();
    // The checks walk whole dumps, which takes seconds on large ones: they run on
    // a worker while this thread keeps painting and answering, with the buttons
    // that start checks or runs disabled until the answer is back.
    struct Outcome {
        std::mutex mutex;
        std::vector<std::string> lines;
        bool ok = false;
        // Stays false when the loop ends without an answer, for instance because the application
        // is quitting. The result then counts as a failed check.
        bool done = false;
    };
    // Shared ownership lets the worker store its result even if this function has already
    // returned.
    auto outcome = std::make_shared<Outcome>();
    QPushButton* const guarded[] = {validate_button_, analysis_button_, repair_button_};
    // The states are remembered rather than assumed to be enabled: while a run is going on,
    // validate_button_ can still be clicked but the other two are disabled.
    bool enabled[3];
    for (int i = 0; i < 3; ++i) {
        enabled[i] = guarded[i]->isEnabled();
        guarded[i]->setEnabled(false);
    }
    QEventLoop loop;
    // The loop lives in this stack frame. The QPointer turns null when the loop is destroyed, so a
    // late answer does nothing; it is tested inside the posted call, not on the worker.
    QPointer<QEventLoop> waiting(&loop);
    auto channel = channel_;
    start_worker([outcome, texts, batch, channel, waiting] {
        // log() touches widgets and must not be called from the worker, so the lines are collected
        // here and logged after the loop has ended.
        std::vector<std::string> lines;
        bool ok = false;
        try {
            ok = desktop::check_inputs(
                texts, batch, [&lines](const std::string& line) { lines.push_back(line); });
        } catch (const std::exception& e) {
            lines.push_back(std::string("ОШИБКА: ") + e.what() + "\n");
        }
        {
            // The result is stored before the quit is posted, because the code after loop.exec()
            // reads it as soon as the loop ends.
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->lines = std::move(lines);
            outcome->ok = ok;
            outcome->done = true;
        }
        channel->post([waiting] {
            if (waiting) waiting->quit();
        });
    });
    loop.exec();
    for (int i = 0; i < 3; ++i)
        guarded[i]->setEnabled(enabled[i]);
    bool ok = false;
    {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        for (const std::string& line : outcome->lines)
            log(line);
        ok = outcome->done && outcome->ok;
    }
    if (ok) {
        // Asked only when the check has passed. Declining makes the whole check fail, with a line
        // in the log but without the warning box further down.
        if (const auto question = desktop::not_extension_question(texts, batch)) {
            if (!dialogs().question(this, kTitle, qs(*question))) {
                log(desktop::kNotExtensionDeclined);
                return false;
            }
        }
    }
    // The check's result is a line of the log: a run goes on without a box,
    // and only a check that stops it says so in one.
    const std::string text = desktop::inputs_box_text(ok, batch);
    log(text + "\n");
    if (!ok) box(BoxKind::Warning, kTitle, qs(text));
    return ok;
}

// Ordered from the quick test of the thread count to the slow walk through the dumps, then the
// question about swapped versions and the final refusal. An empty result means the reason has
// already been shown or logged, so the caller simply does nothing.
std::optional<desktop::RunInputs> App::prepare_run(bool repair) {
    // The field is read as typed: a text that is not a whole number from 1 to
    // 16 stops the run before anything is checked, and the text stays.
    const std::optional<int> workers = desktop::parse_reader_threads(ss(workers_->cleanText()));
    if (!workers) {
        box(BoxKind::Warning, kTitle, QString::fromUtf8(desktop::kReaderThreadsProblem));
        return std::nullopt;
    }
    if (!validate_all()) return std::nullopt;
    const desktop::SourceTexts texts{ss(before_->text()), ss(after_->text()),
                                     ss(extension_->text())};
    if (const auto question = desktop::swapped_versions_question(texts)) {
        if (!dialogs().question(this, kTitle, qs(*question))) {
            log(desktop::kSwappedVersionsDeclined);
            return std::nullopt;
        }
    }
    desktop::RunInputs in;
    in.before = desktop::normalize_source(ss(before_->text()));
    in.after = desktop::normalize_source(ss(after_->text()));
    in.extension = desktop::normalize_source(ss(extension_->text()));
    in.out = desktop::normalize_output(ss(out_->text()));
    const std::string checker = ss(checker_->text());
    // The checker file is optional: a blank field leaves in.checker unset instead of turning an
    // empty text into a path.
    if (!is_blank(checker)) in.checker = desktop::normalize_output(checker);
    in.workers = *workers;
    in.batch = batch_->isChecked();
    if (auto refusal = desktop::run_refusal(in)) {
        box(BoxKind::Warning, kTitle, qs(*refusal));
        return std::nullopt;
    }

    // The window becomes busy after the last early return, so a refused start cannot leave the run
    // buttons disabled. From here on the end of the run has to call set_busy(false).
    set_busy(true);
    // Remembered for done_repair(), because the user can change the checkbox while the run is
    // going on.
    last_batch_ = in.batch;
    log("\n");
    log(desktop::run_heading(repair, in.batch, in.workers) + "\n");
    log(desktop::input_warnings_text(in));
    if (repair) log("Создаю fixed-extension, предложения и контроль результата...\n");
    return in;
}

void App::run_analysis() {
    if (auto in = prepare_run(false)) start_run(false, std::move(*in));
}

void App::run_repair() {
    if (auto in = prepare_run(true)) start_run(true, std::move(*in));
}

void App::start_run(bool repair, desktop::RunInputs inputs) {
    // A run gets a relay of its own. set_busy(false) stops it but keeps the pointer, so
    // progress_events() can still report the count of the last run; before the first run there is
    // none and the count is 0.
    relay_ = std::make_shared<ProgressRelay>(
        channel_, [this](const ProgressValue& value) { update_progress(value); });
    auto channel = channel_;
    auto relay = relay_;
    // The inputs are moved into the worker, and the channel and relay are copied as shared
    // pointers, so the worker's own code needs no member of the window.
    start_worker([this, channel, relay, repair, inputs = std::move(inputs)] {
        // The engine's own threads, started from here, inherit this priority.
        platform::lower_current_thread_priority();
        // May be called from whichever thread the engine reports on, so it just hands the numbers
        // to the relay. The widgets are changed in update_progress(), which the relay reaches
        // through the channel.
        const ProgressCallback progress = [relay](const std::string& stage, long long current,
                                                  long long total) {
            relay->report(stage, current, total);
        };
        // `this` is used only inside calls that the channel delivers to this
        // window while it exists.
        try {
            std::string text = repair ? desktop::run_repair(inputs, progress)
                                      : desktop::run_analysis(inputs, progress);
            // The two results and the two catch branches below each post one call, and the methods
            // they call begin with set_busy(false). An outcome that posted nothing would leave the
            // run buttons disabled.
            channel->post([this, repair, text = std::move(text)] {
                repair ? done_repair(text) : done_analysis(text);
            });
        } catch (const std::exception& e) {
            // The message is copied into a string because `e` no longer exists when the posted
            // call runs.
            channel->post([this, message = std::string(e.what())] { failed(message); });
        } catch (...) {
            // Something thrown that is not a std::exception has no text to show, but it still has
            // to reach failed() to end the busy state.
            channel->post([this] { failed("Неизвестная ошибка."); });
        }
    });
}

long long App::progress_events() const {
    return relay_ ? relay_->delivered() : 0;
}

void App::update_progress(const ProgressValue& value) {
    progress_text_->setText(qs(value.stage));
    bar_->setValue(desktop::progress_percent(value.current, value.total));
}

void App::set_busy(bool busy) {
    busy_ = busy;
    // The end of a run is shown as it is, never overwritten by its progress.
    if (!busy && relay_) relay_->stop();
    analysis_button_->setEnabled(!busy);
    repair_button_->setEnabled(!busy);
    // The end of a run does not switch this button back on. done_repair() does that after a run
    // for a single extension, so it stays disabled after an analysis, a batch or a failure.
    if (busy) review_button_->setEnabled(false);
}

void App::done_analysis(const std::string& text) {
    set_busy(false);
    // The relay has just been stopped, so the last value shown may be below 100; the full bar is
    // set by hand.
    bar_->setValue(100);
    progress_text_->setText(QStringLiteral("Анализ завершён."));
    log(text);
    box(BoxKind::Information, kTitle,
        QStringLiteral("Анализ завершён.\n\nОткройте «План адаптации» — там показаны только "
                       "места, требующие действия."));
}

void App::done_repair(const std::string& text) {
    set_busy(false);
    // A batch writes a separate results folder for each extension, so the chosen folder is not the
    // place of one plan to review.
    review_button_->setEnabled(!last_batch_);
    bar_->setValue(100);
    progress_text_->setText(QStringLiteral("Анализ и подготовка исправлений завершены."));
    log(text);
    box(BoxKind::Information, kTitle,
        last_batch_ ? QStringLiteral("Пакетная обработка завершена.\nДля каждого расширения "
                                     "создан отдельный каталог результатов.")
                    : QStringLiteral("Подготовка завершена.\n\nAUTO_FIXED уже внесены в "
                                     "fixed-extension.\nДля PROPOSAL_READY нажмите «Проверить "
                                     "предложения»."));
}

void App::failed(const std::string& message) {
    set_busy(false);
    // The bar is left at its last value, and just the text beside it tells that the run has ended.
    progress_text_->setText(QStringLiteral("Ошибка."));
    log("ОШИБКА: " + message + "\n");
    box(BoxKind::Error, kTitle, qs(message));
}

// Reads widgets, so it belongs on the UI thread. The copy it returns can go to a worker while the
// user keeps editing. The texts are taken as typed, without trimming.
desktop::AiSettings App::ai_settings() const {
    desktop::AiSettings s;
    s.provider = ss(provider_->currentText());
    s.url = ss(ai_url_->text());
    s.model = ss(ai_model_->text());
    s.key = ss(ai_key_->text());
    s.scope = ss(ai_scope_->text());
    s.ollama_context = ai_context_->value();
    return s;
}

void App::open_review() {
    const std::string out = desktop::normalize_output(ss(out_->text()));
    std::error_code ec;
    // With an error code, a path that cannot be examined counts as a missing plan instead of
    // throwing out of a button's slot.
    if (!fs::is_regular_file(platform::user_path(out) / output_names::kRepairPlanJson, ec)) {
        box(BoxKind::Warning, kTitle,
            QStringLiteral("Сначала выполните «Анализировать и исправлять»."));
        return;
    }
    try {
        // The opener is a stored function, default_review_opener unless it is replaced. An
        // exception from it, for instance while the window loads its plan, becomes a log line and
        // a box here.
        review_opener_(this, out, ai_settings());
    } catch (const std::exception& e) {
        log(std::string("ОШИБКА ОКНА ПРОВЕРКИ: ") + e.what() + "\n");
        box(BoxKind::Error, kTitle,
            QStringLiteral("Не удалось открыть окно проверки:\n\n") + qs(e.what()));
    }
}

RepairReviewWindow* App::show_review_window(const std::string& out_dir) {
    // Two spellings of the same folder have to give one key, otherwise two windows could work on
    // the same plan. That is why the text of the field is not used as the key directly.
    const std::string key = review_folder_key(out_dir);
    auto it = reviews_.find(key);
    // Entries are not removed from reviews_ when a window closes, so finding the key is not enough
    // and the pointer is tested as well. Without a living window, the new one below takes over the
    // same entry.
    if (it != reviews_.end() && it->second) {
        RepairReviewWindow* window = it->second;
        window->set_ai_settings(review_ai(ai_settings()));
        // show() alone leaves a minimized window minimized. raise() then puts it above the others
        // and activateWindow() asks for the keyboard focus.
        if (window->isMinimized()) window->showNormal();
        window->show();
        window->raise();
        window->activateWindow();
        return window;
    }
    auto* window = new RepairReviewWindow(this, out_dir, review_ai(ai_settings()));
    window->setAttribute(Qt::WA_DeleteOnClose);
    reviews_[key] = window;
    window->show();
    return window;
}

// The pointers are good for immediate use only: once control is back in the event loop, a window
// can be closed, and closing deletes it.
std::vector<RepairReviewWindow*> App::review_windows() const {
    std::vector<RepairReviewWindow*> out;
    for (const auto& [key, window] : reviews_)
        if (window) out.push_back(window);
    return out;
}

void App::push_ai_settings() {
    // Runs on each keystroke in the AI fields, so it stops before reading them while no review
    // window has been opened yet.
    if (reviews_.empty()) return;
    const ReviewAiSettings ai = review_ai(ai_settings());
    for (RepairReviewWindow* window : review_windows())
        window->set_ai_settings(ai);
}

void App::save_log() {
    const QString file =
        dialogs().choose_save_file(this, QStringLiteral("Сохранить журнал"),
                                   file_filters(QStringLiteral("Текст"), QStringLiteral("*.txt")));
    // An empty name means the dialog was cancelled. If writing fails, the text is still in the
    // window and can be saved elsewhere.
    if (file.isEmpty()) return;
    try {
        write_text_file(platform::user_path(ss(file)), view_raw_text(*log_));
    } catch (const std::exception& e) {
        box(BoxKind::Error, kTitle, QStringLiteral("Журнал не сохранён:\n\n") + qs(e.what()));
    }
}

void App::clear_log() {
    log_->clear();
}

void App::open_with_handler(const std::string& path) {
    try {
        platform::open_with_default_handler(platform::user_path(path));
    } catch (const std::exception& e) {
        log(std::string("ОШИБКА: ") + e.what() + "\n");
        box(BoxKind::Error, kTitle, qs(e.what()));
    }
}

void App::open_adaptation_plan() {
    // The folder comes from the field at the moment of the click, so this opens the plan of the
    // folder entered now, which need not be the one the last run wrote to.
    const fs::path plan = platform::user_path(desktop::normalize_output(ss(out_->text()))) /
                          output_names::kAdaptationPlanHtml;
    std::error_code ec;
    if (!fs::is_regular_file(plan, ec)) {
        box(BoxKind::Warning, kTitle,
            QStringLiteral("План адаптации ещё не создан. Сначала выполните анализ."));
        return;
    }
    open_with_handler(path_text(plan));
}

void App::open_output() {
    const std::string out = desktop::normalize_output(ss(out_->text()));
    std::error_code ec;
    // Creating the folder first lets the button work before any run. A folder that already exists
    // is not an error for create_directories().
    fs::create_directories(platform::user_path(out), ec);
    if (ec) {
        const std::string message =
            "Не удалось создать каталог результатов " + out + ": " + ec.message();
        log("ОШИБКА: " + message + "\n");
        box(BoxKind::Error, kTitle, qs(message));
        return;
    }
    open_with_handler(out);
}

void App::on_ai_provider_changed() {
    const desktop::ProviderFields f = desktop::switch_ai_provider(
        ss(provider_->currentText()), ss(ai_url_->text()), ss(ai_model_->text()), endpoints_);
    // The text is set only when it differs, because setText() moves the cursor to the end and
    // clears the undo history even for the same text.
    if (ss(ai_url_->text()) != f.url) ai_url_->setText(qs(f.url));
    if (ss(ai_model_->text()) != f.model) ai_model_->setText(qs(f.model));
    ai_key_->setEnabled(f.key_enabled);
    ai_scope_->setEnabled(f.scope_enabled);
    ai_context_->setEnabled(f.context_enabled);
}

void App::paste_ai_key_from_clipboard() {
    ai_key_->setFocus(Qt::OtherFocusReason);
    entry_paste(ai_key_);
    if (!is_blank(ss(ai_key_->text())))
        progress_text_->setText(QStringLiteral("Authorization Key вставлен из буфера обмена."));
}

// Does not call set_busy(), so a test can go on beside a run; both write to progress_text_, and
// the later message stays.
void App::test_ai() {
    desktop::AiSettings settings = ai_settings();
    if (auto problem = desktop::ai_test_problem(settings.provider, settings.url, settings.model,
                                                settings.key)) {
        box(BoxKind::Warning, kAiTitle, qs(*problem));
        return;
    }
    progress_text_->setText(QStringLiteral("Проверяю AI: ") +
                            qs(std::string(trim(settings.provider))) + " / " +
                            qs(std::string(trim(settings.model))) + "...");
    auto channel = channel_;
    // Copied so that the worker does not read a member of a window that may be closed before the
    // answer comes.
    const AiEndpoints endpoints = endpoints_;
    start_worker([this, channel, settings = std::move(settings), endpoints] {
        try {
            std::string text = desktop::run_ai_test(settings, endpoints);
            channel->post([this, text = std::move(text)] {
                box(BoxKind::Information, kAiTitle, qs(text));
                progress_text_->setText(QStringLiteral("AI доступен."));
            });
        } catch (const std::exception& e) {
            channel->post([this, message = std::string(e.what())] {
                box(BoxKind::Error, kAiTitle, qs(message));
                progress_text_->setText(QStringLiteral("Ошибка AI."));
            });
        }
    });
}

}  // namespace korvane::gui
