/*
 * Fills and scrolls the side-by-side compare panes of the review window and runs its text search.
 * A change of item, shown panes or options marks the comparison dirty; one render then computes
 * aligned texts, tints and row labels, and a pane receives them only when it is needed. The code
 * search works on the view in front, which is brought up to date first, so match offsets fit the
 * text it holds. search_cursor_ remembers the last position per target and query, and syncing_
 * keeps scrolling done by the code from coming back through the scroll handlers.
 */
#include "gui/review/review_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWheelEvent>

#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/moved_compare.hpp"
#include "engine/review/review_search.hpp"
#include "gui/qt_text.hpp"

namespace korvane::gui {

// Empties the splitter and refills it in the order of kComparePaneKeys, so a pane that is ticked
// again returns to its own place instead of the end.
void RepairReviewWindow::refresh_compare_visibility() {
    for (auto& [key, frame] : pane_frames_) {
        frame->hide();
        // Losing its parent takes the frame out of the splitter; the splitter's parent then owns
        // it while it is not shown. The splitter must therefore already sit in its tab, or the
        // frame would stay a parentless widget.
        frame->setParent(nullptr);
        frame->setParent(compare_split_->parentWidget());
        frame->hide();
    }
    for (const char* key : kComparePaneKeys)
        if (pane_boxes_.at(key)->isChecked()) {
            compare_split_->addWidget(pane_frames_.at(key));
            pane_frames_.at(key)->show();
        }
    for (int i = 0; i < compare_split_->count(); ++i)
        compare_split_->setStretchFactor(i, 1);
    QList<int> equal;
    for (int i = 0; i < compare_split_->count(); ++i)
        equal.push_back(1000);
    // QSplitter shares out its real width in proportion to these numbers, so 1000 each means equal
    // panes, not 1000 pixels.
    compare_split_->setSizes(equal);
    // Still empty while build_compare runs, before an item or an empty plan was shown; only the
    // layout is set then.
    if (compare_raw_.empty()) return;
    compare_dirty_ = true;
    // With another tab in front the flag stays set, and fill_shown_tab, search_target or pane()
    // does the render later.
    if (compare_in_front()) render_compare_aligned();
}

// All six versions of the method take part in the alignment (a hidden pane's
// insertions still add virtual lines to the shown ones); the moved method's
// panes are aligned apart. Only the shown panes are filled now.
void RepairReviewWindow::render_compare_aligned() {
    if (compare_raw_.empty()) return;
    // Cleared before the work: the highlighting at the end goes through search_target, which would
    // start this render again if the flag were still set.
    compare_dirty_ = false;
    const bool space = compare_space_box_->isChecked();
    // A copy, because the moved method's two keys are removed from it while compare_raw_ must keep
    // them for add_moved_compare_panes.
    std::map<std::string, std::string> versions = compare_raw_;
    versions.erase("moved_before");
    versions.erase("moved_after");
    const std::string& after = compare_raw_.at("after");
    const CompareRows rows = align_compare_rows(after, versions, space);
    aligned_ = compare_row_texts(rows, after, versions);
    tints_ = compare_line_styles(aligned_, space);
    word_spans_ = compare_word_spans(aligned_, space);
    // With virtual lines inserted, a row's position no longer gives its line number, so the gutter
    // gets labels made from each row's source line and the pane's first line number.
    for (const auto& [key, lines] : rows.lines)
        row_labels_[key] = row_number_labels(lines, compare_first_[key]);
    // Must run before the panes are filled, since ensure_pane_filled reads aligned_ and tints_
    // with at(), which throws for a missing key.
    add_moved_compare_panes(aligned_, tints_, compare_raw_.at("moved_before"),
                            compare_raw_.at("moved_after"));
    // The moved method's panes are aligned apart: their own numbering, no word tints.
    for (const char* key : {"moved_before", "moved_after"}) {
        // Set to empty rather than left out: this drops the previous item's values and keeps the
        // at() lookups in ensure_pane_filled valid.
        row_labels_[key] = {};
        word_spans_[key] = {};
    }
    for (const char* key : kComparePaneKeys) {
        // A hidden pane is marked too but not filled, so pane() or a search can still fill it on
        // demand from the stored texts.
        pane_pending_[key] = true;
        if (pane_boxes_.at(key)->isChecked()) ensure_pane_filled(key);
    }
    // The panes hold new text now, so matches found in the old one no longer apply.
    if (!search_entry_->text().isEmpty() && compare_in_front()) highlight_search_matches();
}

// Moves the prepared text, labels and styles into one pane. A second call does nothing until
// render_compare_aligned marks the pane pending again.
void RepairReviewWindow::ensure_pane_filled(const std::string& key) {
    if (!pane_pending_[key]) return;
    pane_pending_[key] = false;
    CodeView* p = panes_.at(key);
    const std::string& text = aligned_.at(key);
    // Replacing the text and resetting the scroll bars can emit valueChanged; without this flag,
    // filling one pane would drag the other shown panes to the top.
    syncing_ = true;
    p->set_code(text);
    p->set_row_labels(row_labels_.at(key));
    std::vector<StyleSpan> spans = bsl_highlight_spans(text);
    const auto& words = word_spans_.at(key);
    spans.insert(spans.end(), words.begin(), words.end());
    p->add_styles(spans, tints_.at(key));
    p->apply_styles();
    p->verticalScrollBar()->setValue(0);
    p->horizontalScrollBar()->setValue(0);
    syncing_ = false;
}

// Gives the other shown panes the same scroll value. The alignment makes equal rows correspond, so
// with this pane at row 120 the others go to 120 too, or to their own end if they are shorter.
void RepairReviewWindow::compare_scrolled(const std::string& key) {
    if (syncing_ || !sync_box_->isChecked()) return;
    // Each setValue below emits valueChanged for its pane, which calls this method again; the flag
    // ends that at the first line.
    syncing_ = true;
    const int top = panes_.at(key)->verticalScrollBar()->value();
    for (const char* other : kComparePaneKeys)
        if (other != key && pane_boxes_.at(other)->isChecked())
            panes_.at(other)->verticalScrollBar()->setValue(top);
    syncing_ = false;
}

// The sideways counterpart of compare_scrolled. A scroll bar clamps to its own range: asked for
// 500, a pane that ends at 300 stays at 300.
void RepairReviewWindow::compare_hscrolled(const std::string& key) {
    if (syncing_ || !sync_box_->isChecked()) return;
    syncing_ = true;
    const int left = panes_.at(key)->horizontalScrollBar()->value();
    for (const char* other : kComparePaneKeys)
        if (other != key && pane_boxes_.at(other)->isChecked())
            panes_.at(other)->horizontalScrollBar()->setValue(left);
    syncing_ = false;
}

// Moves by one row for a wheel event: direction is -1 for up and 1 for down, and over is the
// widget under the pointer. Nothing happens when no pane is shown.
void RepairReviewWindow::compare_scroll_all(int direction, QWidget* over) {
    std::vector<CodeView*> shown;
    for (const char* key : kComparePaneKeys)
        if (pane_boxes_.at(key)->isChecked()) shown.push_back(panes_.at(key));
    if (shown.empty()) return;
    if (sync_box_->isChecked()) {
        // The pane under the pointer (else the first shown) moves one line and
        // the others follow through its scroll bar, so all keep the same top row.
        CodeView* lead = shown.front();
        // The wheel event arrives at a pane's viewport, a child of the CodeView, so the ancestor
        // test is what finds the pane.
        for (CodeView* pane : shown)
            if (over && (over == pane || pane->isAncestorOf(over))) lead = pane;
        QScrollBar* bar = lead->verticalScrollBar();
        bar->setValue(bar->value() + direction);
        return;
    }
    // The pointer is not consulted here: without synchronous scrolling the shown pane that has the
    // focus moves, and if none has it, nothing does.
    QWidget* focus = QApplication::focusWidget();
    for (CodeView* pane : shown)
        if (focus && (focus == pane || pane->isAncestorOf(focus))) {
            pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->value() + direction);
            return;
        }
}

// Climbs from the focused widget through its parents, so the focus in a filter field counts as the
// left panel as well as the list itself. No focus at all gives false.
bool RepairReviewWindow::focus_in_left_panel() const {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w == left_ || w == list_) return true;
    return false;
}

void RepairReviewWindow::set_search_status(const std::string& text) {
    search_status_->setText(qs(text));
}

void RepairReviewWindow::focus_code_search() {
    // Read before the search entry takes the focus below, because after that the focus is in the
    // right-hand side and the answer would be lost.
    search_list_scope_ = focus_in_left_panel();
    search_scope_label_->setText(search_list_scope_ ? QStringLiteral("Найти в найденных местах:")
                                                    : QStringLiteral("Найти в текущем коде:"));
    wait_row_->hide();
    search_bar_->show();
    search_entry_->setFocus();
    search_entry_->selectAll();
    // The entry keeps its text between searches, so an earlier query shows its result at once, and
    // being selected it is replaced by the first key typed.
    show_search_results();
}

// Gives the focus back to the side the search worked on and, for code, removes the highlights. The
// query and search_cursor_ stay, so a reopened search goes on from where it was.
void RepairReviewWindow::hide_code_search() {
    search_bar_->hide();
    wait_row_->show();
    if (search_list_scope_) {
        list_->setFocus();
    } else if (auto [key, target] = search_target(); target) {
        target->set_search_matches({}, -1);
        target->setFocus();
    }
    set_search_status({});
}

void RepairReviewWindow::on_search_changed() {
    search_cursor_.clear();
    show_search_results();
}

// The list scope shows its count; the code scope highlights the matches.
void RepairReviewWindow::show_search_results() {
    if (search_list_scope_) {
        const std::string q = search_entry_->text().toStdString();
        // A blank query leaves the status empty instead of showing a count.
        set_search_status(is_blank(q)
                              ? std::string()
                              : review_search_count_status(review_list_search(plan_, q).size()));
    } else {
        highlight_search_matches();
    }
}

// The query is highlighted in the new target even with the bar closed; the
// status of a list-scope search that is open stays.
void RepairReviewWindow::on_tab_changed() {
    search_cursor_.clear();
    // highlight_search_matches writes the status itself, so the list's status has to be taken
    // before the call and put back after it.
    const QString status = search_status_->text();
    highlight_search_matches();
    if (search_list_scope_ && search_bar_->isVisible()) search_status_->setText(status);
}

// Returns the view to search and its key for search_cursor_, such as "compare:after" or
// "detail:diff". The view is filled before it is returned. With the comparison in front but no
// pane ticked, the current detail tab is used; with no tab either, the pointer is null.
std::pair<std::string, CodeView*> RepairReviewWindow::search_target() {
    if (compare_in_front()) {
        if (compare_dirty_) render_compare_aligned();
        std::string key;
        // The pane that last had the focus wins while its box is ticked; otherwise the loop takes
        // the first ticked pane.
        if (!last_pane_.empty() && pane_boxes_.at(last_pane_)->isChecked()) key = last_pane_;
        for (const char* k : kComparePaneKeys)
            if (key.empty() && pane_boxes_.at(k)->isChecked()) key = k;
        if (!key.empty()) {
            ensure_pane_filled(key);
            return {"compare:" + key, panes_.at(key)};
        }
    }
    const int i = detail_tabs_->currentIndex();
    if (i < 0) return {"", nullptr};
    const std::string key = kReviewViewKeys[static_cast<std::size_t>(i)];
    ensure_filled(key);
    CodeView* v = views_.at(key);
    if (v->edited_since_set()) {
        // The user's edit: search its current text, styled again for it.
        const std::string text = view_raw_text(*v);
        v->adopt_current_text(bsl_highlight_spans(text), is_extension_view(key)
                                                             ? extension_block_styles(text)
                                                             : std::vector<LineStyle>{});
    }
    return {"detail:" + key, v};
}

// Marks the matches with none selected (-1) and shows their count. An empty query clears both the
// marks and the status.
std::vector<TextMatch> RepairReviewWindow::highlight_search_matches() {
    auto [key, target] = search_target();
    if (!target) return {};
    const std::string query = search_entry_->text().toStdString();
    if (query.empty()) {
        target->set_search_matches({}, -1);
        set_search_status({});
        return {};
    }
    std::vector<TextMatch> matches = find_text_matches(target->styled_text(), query);
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    hits.reserve(matches.size());
    for (const TextMatch& m : matches)
        hits.emplace_back(m.start, m.end);
    target->set_search_matches(hits, -1);
    set_search_status(review_search_count_status(matches.size()));
    return matches;
}

void RepairReviewWindow::select_search_match(const std::string& target, CodeView* view,
                                             const std::vector<TextMatch>& matches, std::size_t i) {
    // Wraps the position, so with 5 matches 7 becomes 2. The list must not be empty, as the
    // remainder by zero is undefined; find_in_current_tab returns earlier in that case.
    i %= matches.size();
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    hits.reserve(matches.size());
    for (const TextMatch& m : matches)
        hits.emplace_back(m.start, m.end);
    view->set_search_matches(hits, static_cast<long long>(i));
    QTextCursor cursor(view->document());
    // The match offset counts in styled_text(), so it is converted to a document position before
    // the cursor can use it.
    cursor.setPosition(view->document_position(matches[i].start));
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    search_cursor_[{target, case_fold(search_entry_->text().toStdString())}] = i;
    set_search_status(review_search_position_status(i, matches.size()));
}

// Goes to the next match for 1 and the previous one for -1, in the list or in the code according
// to the scope chosen when the bar was opened. An empty query only opens the bar.
void RepairReviewWindow::find_in_current_tab(int direction) {
    const std::string query = search_entry_->text().toStdString();
    if (query.empty()) {
        focus_code_search();
        return;
    }
    // The list scope trims the key, so " abc " and "abc" share one position; in code the spaces
    // are part of what is searched for.
    const std::string folded = case_fold(search_list_scope_ ? std::string(trim(query)) : query);
    if (search_list_scope_) {
        const std::vector<long long> found = review_list_search(plan_, query);
        if (found.empty()) {
            set_search_status(review_search_count_status(0));
            return;
        }
        auto it = search_cursor_.find({"list", folded});
        std::optional<std::size_t> remembered;
        if (it != search_cursor_.end()) remembered = it->second;
        const std::size_t pos = review_search_step(remembered, direction, found.size());
        // A row hidden by the filters is still shown on the right.
        if (list_row(found[pos])) {
            select_item(found[pos]);
        } else {
            // Edits belong to the item on show, so they are dropped only when another item takes
            // its place.
            if (!(have_item_ && current_index_ == found[pos])) edited_.clear();
            show_item(found[pos]);
        }
        // Stored after the item is shown: that can hide the current tab, and the tab change then
        // runs on_tab_changed, which clears search_cursor_ and rewrites the status.
        search_cursor_[{"list", folded}] = pos;
        set_search_status(review_search_position_status(pos, found.size()));
        return;
    }
    auto [key, target] = search_target();
    if (!target) {
        focus_code_search();
        return;
    }
    // The matches are highlighted together with the selected one (one restyle).
    const std::vector<TextMatch> matches = find_text_matches(target->styled_text(), query);
    if (matches.empty()) {
        target->set_search_matches({}, -1);
        set_search_status(review_search_count_status(0));
        return;
    }
    auto it = search_cursor_.find({key, folded});
    std::optional<std::size_t> remembered;
    if (it != search_cursor_.end()) remembered = it->second;
    select_search_match(key, target, matches,
                        review_search_step(remembered, direction, matches.size()));
}

// Installed on the whole application, so it sees events of widgets in other windows too; each
// branch checks what it was given. Returning true ends the event's delivery, false lets it go on.
bool RepairReviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseButtonRelease) {
        toggle_details();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Keeps the shortcuts to this window. Objects that are not widgets give a null pointer
        // here and their key presses pass on.
        if (widget && widget->window() == this) {
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            const std::string symbol = QKeySequence(key->key()).toString().toStdString();
            // The native codes are passed beside the key's name because the scan code stands for
            // the physical key, whatever letter the active layout puts on it.
            if (review_is_find_key(ctrl, symbol, key->nativeVirtualKey(), key->nativeScanCode())) {
                focus_code_search();
                return true;
            }
            if (watched == search_entry_) {
                if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                    // Enter goes forward, Shift+Enter back.
                    find_in_current_tab(key->modifiers() & Qt::ShiftModifier ? -1 : 1);
                    return true;
                }
                if (key->key() == Qt::Key_Escape) {
                    hide_code_search();
                    return true;
                }
            }
        }
        return false;
    }
    if (event->type() == QEvent::Wheel) {
        bool over_pane = false;
        for (const auto& [key, p] : panes_)
            if (watched == p->viewport()) over_pane = true;
        if (!over_pane) return false;
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint d = wheel->angleDelta();
        if (d.y() == 0) return false;  // a purely horizontal wheel scrolls sideways only
        // A positive y means the wheel turned away from the user, so the text moves up. Each event
        // counts as one row whatever its size, and it is consumed, so the pane's own wheel
        // scrolling does not add to it.
        compare_scroll_all(d.y() > 0 ? -1 : 1, qobject_cast<QWidget*>(watched));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvane::gui
