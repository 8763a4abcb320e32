#pragma once
// The main window: sources, options, AI settings, the runs with their
// progress and log, and the help tabs.
#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/ai/providers.hpp"
#include "engine/desktop/ai_settings.hpp"
#include "engine/desktop/runs.hpp"
#include "gui/dialogs.hpp"
#include "gui/posting.hpp"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace korvane::gui {

class RepairReviewWindow;

// Values that only pre-fill the entries (the command line of the program).
struct Prefill {
    std::string before;
    std::string after;
    std::string extension;
    std::string out;
};

class App : public QWidget {
  public:
    explicit App(const Prefill& prefill = {}, QWidget* parent = nullptr);
    ~App() override;

    // Opens the review of an output folder with the AI settings; throws on
    // failure. The default raises the folder's open review window, or opens one.
    using ReviewOpener =
        std::function<void(App* owner, const std::string& out_dir, const desktop::AiSettings& ai)>;
    void set_review_opener(ReviewOpener opener) { review_opener_ = std::move(opener); }
    // Where the AI services live (tests point them at a loopback server).
    void set_ai_endpoints(const AiEndpoints& endpoints) { endpoints_ = endpoints; }

    // Button operations.
    bool validate_all();
    void run_analysis();
    void run_repair();
    void open_review();
    void open_adaptation_plan();
    void open_output();
    void test_ai();
    void paste_ai_key_from_clipboard();
    void on_ai_provider_changed();
    // The review window of an output folder: the open one raised, or a new one.
    RepairReviewWindow* show_review_window(const std::string& out_dir);
    // The open review windows (closed ones are forgotten).
    std::vector<RepairReviewWindow*> review_windows() const;
    // The AI settings of this window, given to every open review window.
    void push_ai_settings();
    // "Сохранить журнал" (a chosen file, UTF-8) and "Очистить журнал".
    void save_log();
    void clear_log();

    // Appends text to the log (callers end lines with a line break).
    void log(const std::string& text);
    desktop::AiSettings ai_settings() const;
    bool busy() const { return busy_; }
    // Progress deliveries of the current or last run (for measurements).
    long long progress_events() const;

  private:
    void build();
    QWidget* build_audit_tab();
    QWidget* build_ai_frame();
    void add_source_row(QGridLayout* grid, int row, const QString& label, QLineEdit* entry);
    void add_path_row(QGridLayout* grid, int row, const QString& label, QLineEdit* entry,
                      const QString& chooser_title, bool folder);
    bool validate_one(const std::string& label, const std::filesystem::path& source);
    std::optional<desktop::RunInputs> prepare_run(bool repair);
    void start_run(bool repair, desktop::RunInputs inputs);
    void update_progress(const ProgressValue& value);
    void set_busy(bool busy);
    void done_analysis(const std::string& text);
    void done_repair(const std::string& text);
    void failed(const std::string& message);
    void open_with_handler(const std::string& path);
    void box(BoxKind kind, const QString& title, const QString& text);

    QLineEdit* before_ = nullptr;
    QLineEdit* after_ = nullptr;
    QLineEdit* extension_ = nullptr;
    QLineEdit* checker_ = nullptr;
    QLineEdit* out_ = nullptr;
    QSpinBox* workers_ = nullptr;
    QCheckBox* batch_ = nullptr;
    QComboBox* provider_ = nullptr;
    QLineEdit* ai_url_ = nullptr;
    QLineEdit* ai_model_ = nullptr;
    QLineEdit* ai_key_ = nullptr;
    QLineEdit* ai_scope_ = nullptr;
    QSpinBox* ai_context_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QPushButton* validate_button_ = nullptr;
    QPushButton* analysis_button_ = nullptr;
    QPushButton* repair_button_ = nullptr;
    QPushButton* review_button_ = nullptr;
    QPushButton* plan_button_ = nullptr;
    QPushButton* output_button_ = nullptr;
    QPushButton* paste_key_button_ = nullptr;
    QPushButton* test_ai_button_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QTabWidget* tabs_ = nullptr;

    bool busy_ = false;
    bool last_batch_ = false;
    std::shared_ptr<UiChannel> channel_;
    std::shared_ptr<ProgressRelay> relay_;
    AiEndpoints endpoints_;
    ReviewOpener review_opener_;
    // Open review windows by the absolute path of their output folder.
    std::map<std::string, QPointer<RepairReviewWindow>> reviews_;
    Prefill prefill_;
};

}  // namespace korvane::gui
