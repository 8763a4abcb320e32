#pragma once
// The review window: the items of a repair plan on the left, the shown item's
// texts in eight code views and a six-pane comparison on the right.
#include <QWidget>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "engine/core/record.hpp"
#include "engine/review/review_list.hpp"
#include "engine/review/review_search.hpp"
#include "gui/posting.hpp"
#include "gui/review/code_view.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvane::gui {

// The output folder's absolute, normal form without a final separator: two
// spellings of one folder give one key (one window, one set of settings).
std::string review_folder_key(const std::string& out_dir);

class RepairReviewWindow : public QWidget {
  public:
    RepairReviewWindow(QWidget* owner, const std::string& out_dir, const ReviewAiSettings& ai = {});
    ~RepairReviewWindow() override;

    // False when the plan could not be read (a box said why; nothing changed).
    bool reload();
    // Shows the rows that pass the filters, sorted and grouped as chosen, and
    // keeps the choices and the column widths in the user's settings.
    void refill_list();
    // Selects the item's row (opening its group) and shows the item.
    void select_item(long long index);
    // The output folder as given, and its absolute form (the settings' key).
    const std::string& out_dir() const { return out_dir_; }
    QString settings_key() const;
    // New AI settings from the main window; a request already running keeps
    // the settings it started with.
    void set_ai_settings(const ReviewAiSettings& ai);
    void on_select();
    void show_item(long long index);
    void toggle_left_panel();

    // Actions on the shown item through the repair engine; each re-reads the
    // plan first and reloads the window afterwards.
    void apply_recommended();
    void apply_alternative();
    void revert_current();
    // "Проверено": marks the shown item (asking for a note) or takes the mark off.
    void toggle_reviewed();
    // "Отклонить автоисправление": the extension's method back into the copy.
    void reject_current();
    // Creates fixed-extension when missing and hands it to the file manager
    // without waiting for it.
    void open_fixed();
    // Hands "fixed-extension.patch" to the system's handler; the button is
    // disabled while the output folder has no patch (or an empty one).
    void open_patch();
    // Search (Ctrl+F): in the item list when the focus was in the left panel,
    // else in the code view in front.
    void focus_code_search();
    void hide_code_search();
    void find_in_current_tab(int direction);
    QWidget* search_bar() const { return search_bar_; }
    QLineEdit* search_entry() const { return search_entry_; }
    QLabel* search_status() const { return search_status_; }
    QLabel* search_scope_label() const { return search_scope_label_; }
    QWidget* ai_wait_row() const { return wait_row_; }
    QLabel* ai_status() const { return ai_status_; }

    // The AI second opinion for the shown item, on a worker thread; the result
    // is stored on this thread unless the wait was cancelled.
    void run_ai_analysis();
    void cancel_ai_analysis();
    bool ai_busy() const { return ai_busy_; }

    // "Копировать вкладку": the detail view of the selected tab.
    void copy_current_tab_all();
    // "Экспорт контекста": conflict-context/NNN_Метод.txt and the clipboard.
    void export_conflict_context();

    // Opens a folder or a file with the system's handler (tests record it).
    using FolderOpener = std::function<void(const std::filesystem::path&)>;
    void set_folder_opener(FolderOpener opener) { folder_opener_ = std::move(opener); }

    // For tests and the other parts of the window.
    const ReviewAiSettings& ai_settings() const { return ai_; }
    const Record* current_item() const;
    // A view or pane as filled for the shown item. Views are filled when they
    // are first shown (or asked for here), so showing an item costs only the
    // tab in front.
    CodeView* view(const std::string& key);
    CodeView* pane(const std::string& key);
    QCheckBox* pane_box(const std::string& key) const { return pane_boxes_.at(key); }
    QCheckBox* sync_box() const { return sync_box_; }
    // "Не учитывать пробелы" of the comparison (on at start) and of the Diff
    // tab (off at start).
    QCheckBox* compare_space_box() const { return compare_space_box_; }
    QCheckBox* diff_space_box() const { return diff_space_box_; }
    QTreeWidget* list() const { return list_; }
    QLabel* header() const { return header_; }
    QLabel* information() const { return info_; }
    QLabel* summary() const { return summary_; }
    QLabel* progress() const { return progress_; }
    QLabel* states() const { return states_; }
    QComboBox* filter_box(const std::string& key) const { return filters_.at(key); }
    QLineEdit* text_filter() const { return text_filter_; }
    QTabWidget* outer_tabs() const { return outer_tabs_; }
    QTabWidget* detail_tabs() const { return detail_tabs_; }
    QSplitter* split() const { return split_; }
    QSplitter* compare_split() const { return compare_split_; }
    QPushButton* button(const QString& text) const;
    bool left_panel_shown() const { return left_shown_; }
    // The wheel over the comparison: -1 up, +1 down, one line; `over` is the
    // widget under the pointer.
    void compare_scroll_all(int direction, QWidget* over = nullptr);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void build();
    QWidget* build_left();
    QWidget* build_right();
    QWidget* build_compare();
    QWidget* build_search_bar();
    void on_search_changed();
    void show_search_results();
    void on_tab_changed();
    // The code view that code-scope search works on, with its key
    // ("compare:KEY" or "detail:KEY"); null when there is none.
    std::pair<std::string, CodeView*> search_target();
    std::vector<TextMatch> highlight_search_matches();
    void select_search_match(const std::string& target, CodeView* view,
                             const std::vector<TextMatch>& matches, std::size_t i);
    bool focus_in_left_panel() const;
    void set_search_status(const std::string& text);
    void place_sash();
    QWidget* build_filters();
    ReviewFilter current_filter() const;
    void fill_filter_choices();
    void save_view_settings() const;
    void restore_view_settings();
    QTreeWidgetItem* list_row(long long index) const;
    void show_empty_plan();
    void toggle_details();
    void update_buttons(const Record& item);
    void set_text(const std::string& key, const std::string& text, bool editable);
    // Fills a detail view whose text for the shown item is still pending.
    void ensure_filled(const std::string& key);
    void refresh_apply_buttons();
    // The changed-line styles and markers that the shown item gives one view.
    void mark_changes(const std::string& key);
    const ChangedLines& changes(const std::string& from, const std::string& to);
    void fill_shown_tab();
    void refresh_compare_visibility();
    void render_compare_aligned();
    void ensure_pane_filled(const std::string& key);
    bool compare_in_front() const;
    void compare_scrolled(const std::string& key);
    void compare_hscrolled(const std::string& key);
    QWidget* build_diff_tab(CodeView* view);
    // The Diff tab's text for the shown item by the state of its toggle.
    void refresh_diff_text();
    void apply_text(const std::string& key, const std::string& choice);
    void update_ai_wait_status(long long id);
    void ai_done(long long id, long long item_index, const Record& result);
    void ai_failed(long long id, long long item_index, const std::string& message);
    void finish_ai_wait_ui();
    void refresh_patch_button();
    double ai_elapsed() const;
    // Shows a text in the AI view of an item: now when it is shown, else when
    // it is shown next.
    void set_ai_note(long long item_index, const std::string& text);

    std::string out_dir_;
    ReviewAiSettings ai_;
    Record plan_;
    bool have_item_ = false;
    long long current_index_ = 0;
    std::map<std::string, std::string> compare_raw_;
    // The shown item's text of each detail view, and whether the view still
    // waits for it.
    struct Fill {
        std::string text;
        bool editable = false;
        bool pending = false;
    };
    std::map<std::string, Fill> fills_;
    std::map<std::string, ChangedLines> changes_;  // by "from>to", for the shown item
    std::map<std::string, std::string> aligned_;
    std::map<std::string, std::vector<LineStyle>> tints_;
    std::map<std::string, std::vector<StyleSpan>> word_spans_;
    std::map<std::string, std::vector<std::string>> row_labels_;
    std::map<std::string, long long> compare_first_;  // first line number per pane
    std::map<std::string, bool> pane_pending_;
    bool compare_dirty_ = false;
    std::map<std::string, bool> edited_;
    bool filling_ = false;
    bool syncing_ = false;
    bool left_shown_ = true;
    bool sash_placed_ = false;
    bool ai_busy_ = false;

    QSplitter* split_ = nullptr;
    QWidget* left_ = nullptr;
    QLabel* summary_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* progress_ = nullptr;
    QLabel* states_ = nullptr;
    std::map<std::string, QComboBox*> filters_;
    QLineEdit* text_filter_ = nullptr;
    std::vector<ReviewRow> rows_;
    bool restoring_ = false;
    bool filters_restored_ = false;
    bool details_shown_ = false;
    QPushButton* show_left_ = nullptr;
    QLabel* header_ = nullptr;
    QLabel* info_ = nullptr;
    QTabWidget* outer_tabs_ = nullptr;
    QTabWidget* detail_tabs_ = nullptr;
    std::map<std::string, CodeView*> views_;
    std::map<std::string, CodeView*> panes_;
    std::map<std::string, QWidget*> pane_frames_;
    std::map<std::string, QCheckBox*> pane_boxes_;
    QCheckBox* sync_box_ = nullptr;
    QCheckBox* compare_space_box_ = nullptr;
    QCheckBox* diff_space_box_ = nullptr;
    QSplitter* compare_split_ = nullptr;
    std::map<QString, QPushButton*> buttons_;
    QWidget* wait_row_ = nullptr;
    QLabel* ai_status_ = nullptr;
    QProgressBar* ai_progress_ = nullptr;
    QWidget* search_bar_ = nullptr;
    QLabel* search_scope_label_ = nullptr;
    QLineEdit* search_entry_ = nullptr;
    QLabel* search_status_ = nullptr;
    bool search_list_scope_ = false;
    // (target key, case-folded query) -> the match selected last
    std::map<std::pair<std::string, std::string>, std::size_t> search_cursor_;
    std::string last_pane_;  // the comparison pane that had the focus last
    QMetaObject::Connection focus_connection_;
    std::shared_ptr<UiChannel> channel_;
    long long ai_request_id_ = 0;
    bool ai_cancel_requested_ = false;
    std::chrono::steady_clock::time_point ai_started_;
    // What the AI view shows for an item instead of its stored AI text: the
    // wait, a cancel or a failure of the last request about that item.
    std::map<long long, std::string> ai_notes_;
    FolderOpener folder_opener_;
};

}  // namespace korvane::gui
