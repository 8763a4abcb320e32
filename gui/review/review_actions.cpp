/*
 * Carries out the review window's button actions on the item it currently shows. Applying,
 * reverting and rejecting take one path: check the item, ask the user, call the engine inside a
 * try block, then reload() so the views follow the plan again; a failure is shown in a box and
 * ends the action. An AI request runs on a worker instead and comes back through channel_ to
 * ai_done or ai_failed. ai_busy_ admits one request at a time, and ai_request_id_ ties callbacks
 * and timer ticks to the request that started them.
 */
#include "gui/review/review_window.hpp"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

#include "engine/ai/analysis.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/record_fields.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/patch.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/review/ai_request.hpp"
#include "engine/review/context_export.hpp"
#include "engine/review/item_texts.hpp"
#include "gui/dialogs.hpp"
#include "gui/qt_text.hpp"

namespace korvane::gui {

// The first argument names the view whose text is taken, the second is the choice handed to the
// engine. That choice is the same whether or not the user edited the text, so the text itself
// always goes along.
void RepairReviewWindow::apply_recommended() {
    apply_text("recommended", "recommended_or_edited");
}

void RepairReviewWindow::apply_alternative() {
    apply_text("alternative", "alternative_or_edited");
}

// The text goes to the engine exactly as the view holds it (no-break spaces
// and line separators included); only paragraph breaks become line feeds.
void RepairReviewWindow::apply_text(const std::string& key, const std::string& choice) {
    if (!have_item_) return;
    // Index and text are fixed before any question is shown, so the engine gets what the view held
    // when the button was pressed.
    const long long index = current_index_;
    const std::string text = view_raw_text(*view(key));
    if (is_blank(text)) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"),
                          QStringLiteral("Текст предложения пуст."));
        return;
    }
    if (!dialogs().question(this, QStringLiteral("Применить исправление"),
                            QStringLiteral("Изменить соответствующий метод в fixed-extension?\n\n"
                                           "Исходная выгрузка расширения останется неизменной.")))
        return;
    try {
        apply_user_resolution(platform::user_path(out_dir_), index, text, choice);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return;  // the view keeps the user's text
    }
    // The proposal view now shows the applied text, the applied view its text.
    edited_[key] = false;
    // After apply_alternative two flags are cleared here, "alternative" and "recommended"; after
    // apply_recommended both lines clear the same one. This happens only once the engine has
    // succeeded, so a failed apply leaves the text marked as edited.
    edited_["recommended"] = false;
    reload();
}

// The plan is read again first: another window (or the console) may have
// changed the item since this one showed it, and only a user's change may be
// reverted.
void RepairReviewWindow::revert_current() {
    if (!have_item_) return;
    const long long index = current_index_;
    // The record is fetched after this reload, so the checks below judge the state just read. The
    // index is compared as well because the selection may have moved: if item 5 was shown and 6 is
    // current now, going on would revert the wrong method.
    if (!reload()) return;
    const Record* item = current_item();
    if (!item || current_index_ != index) return;  // the item is gone; reload said so
    try {
        // A refusal arrives as an exception. It is shown as a warning, not an error, because
        // nothing has been attempted yet.
        check_revertible(*item, index);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"), qs(e.what()));
        return;
    }
    // The status only selects the wording of the question; the engine call below is the same in
    // both cases.
    const bool rejected = rec::text(*item, "status") == "USER_REJECTED";
    if (!dialogs().question(
            this, QStringLiteral("Отменить"),
            rejected ? QStringLiteral("Вернуть в fixed-extension автоисправление этого метода?")
                     : QStringLiteral("Вернуть этот метод к состоянию до ручного подтверждения?")))
        return;
    try {
        revert_user_resolution(platform::user_path(out_dir_), index);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return;
    }
    // Cleared only after the engine has reverted, so a failure above keeps the flag and the user's
    // text.
    edited_["recommended"] = false;  // it shows the proposal again
    reload();
}

void RepairReviewWindow::toggle_reviewed() {
    // A click has already flipped the button, so the early exits that change nothing must set it
    // back by hand.
    QPushButton* button = buttons_.at(QStringLiteral("Проверено"));
    const Record* shown = current_item();
    if (!shown) {
        button->setChecked(false);
        return;
    }
    const long long index = current_index_;
    // The direction comes from the record, not from the button. For an item already reviewed mark
    // is false: no note is asked for, and the mark is removed with an empty note.
    const bool mark = !item_reviewed(*shown);
    std::string note;
    if (mark) {
        const auto typed = dialogs().ask_text(
            this, QStringLiteral("Проверено"),
            QStringLiteral("Заметка (кто проверил и что решил), можно оставить пустой:"),
            qs(rec::text(*shown, "review_note")));
        // No value means the dialog was cancelled. An empty note is a valid answer and goes on to
        // the engine. Unchecking is right here because this branch is reached only for an item not
        // yet reviewed.
        if (!typed) {
            button->setChecked(false);
            return;
        }
        note = std::string(trim(typed->toStdString()));
    }
    try {
        mark_item_reviewed(platform::user_path(out_dir_), index, mark, note);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
    }
    // Also runs after a failure, unlike in the apply, revert and reject actions, because the click
    // has changed the button whether or not the mark was stored.
    reload();
}

// As the revert: the plan is read again first, and the engine refuses an
// item that is no longer AUTO_FIXED.
void RepairReviewWindow::reject_current() {
    if (!have_item_) return;
    const long long index = current_index_;
    if (!reload()) return;
    const Record* item = current_item();
    if (!item || current_index_ != index) return;
    // Checked on the record just read, so the user learns the reason before being asked to
    // confirm. The engine call still needs its own try block, since the plan can change while the
    // question is open.
    if (!review_can_reject(*item)) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"),
                          QStringLiteral("Отклонить можно только автоисправление (ИСПРАВЛЕНО)."));
        return;
    }
    if (!dialogs().question(
            this, QStringLiteral("Отклонить автоисправление"),
            QStringLiteral("Вернуть в fixed-extension метод расширения без автоисправления?\n\n"
                           "Исправленный текст сохранится в user-backups; вернуть его можно "
                           "кнопкой «Отменить ручную правку».")))
        return;
    try {
        reject_auto_fix(platform::user_path(out_dir_), index);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return;
    }
    reload();
}

void RepairReviewWindow::open_fixed() {
    const std::filesystem::path folder = platform::user_path(out_dir_) / "fixed-extension";
    try {
        // An existing folder is no error for this call; a missing one is created first so that
        // there is something to open.
        std::filesystem::create_directories(folder);
        folder_opener_(folder);
    } catch (const std::exception&) {
        // Nothing is reported: the folder can be opened by hand.
    }
}

void RepairReviewWindow::open_patch() {
    // The patch is looked up again at the click, because the button's state dates from the last
    // refresh. If the file has gone since, nothing opens and the refresh at the end disables the
    // button.
    if (auto patch = existing_patch(platform::user_path(out_dir_))) {
        try {
            folder_opener_(*patch);
        } catch (const std::exception&) {
            // Nothing is reported: the file can be opened by hand.
        }
    }
    refresh_patch_button();
}

void RepairReviewWindow::refresh_patch_button() {
    QPushButton* button = buttons_.at(QStringLiteral("Открыть патч"));
    const bool present = existing_patch(platform::user_path(out_dir_)).has_value();
    button->setEnabled(present);
    button->setToolTip(
        present ? QStringLiteral("fixed-extension.patch: изменения модулей fixed-extension "
                                 "относительно исходного расширения, для merge request")
                : QStringLiteral("Патча нет: модули fixed-extension не отличаются от исходного "
                                 "расширения, или исходное расширение недоступно и патч не "
                                 "построить."));
}

// Seconds since the latest request began. The steady clock keeps the figure right when the system
// time is changed during the wait.
double RepairReviewWindow::ai_elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - ai_started_).count();
}

void RepairReviewWindow::set_ai_note(long long item_index, const std::string& text) {
    // Notes are kept per item, so an answer for an item that is no longer shown is stored without
    // touching the views.
    ai_notes_[item_index] = text;
    if (!have_item_ || current_index_ != item_index) return;
    fills_["ai"] = {text, false, true};
    // The view is filled at once only when its tab is in front. The 7 must match the position of
    // "ai" in kReviewViewKeys, which ai_done looks up by name; a change in the tab order has to be
    // carried over here.
    if (!compare_in_front() && detail_tabs_->currentIndex() == 7) ensure_filled("ai");
}

void RepairReviewWindow::run_ai_analysis() {
    const Record* item = current_item();
    if (!item || ai_busy_) return;
    if (ai_.url.empty() || ai_.model.empty()) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"),
                          QStringLiteral("В главном окне заполните AI URL и модель."));
        return;
    }
    if (review_provider_needs_key(ai_.provider) && ai_.key.empty()) {
        dialogs().message(
            this, BoxKind::Warning, QStringLiteral("Korvane"),
            QStringLiteral("Заполните ключ выбранного AI-провайдера в главном окне."));
        return;
    }
    const long long index = current_index_;
    ai_busy_ = true;
    ai_cancel_requested_ = false;
    // Each request gets a new number, and its callbacks and timer carry it. Once request 4 has
    // started, anything still arriving with 3 is dropped.
    const long long id = ++ai_request_id_;
    ai_started_ = std::chrono::steady_clock::now();
    QPushButton* ask = buttons_.at(QStringLiteral("AI-разбор"));
    ask->setEnabled(false);
    ask->setText(QStringLiteral("AI-разбор выполняется..."));
    buttons_.at(QStringLiteral("Отменить ожидание"))->setEnabled(true);
    ai_progress_->setRange(0, 0);  // moving
    update_ai_wait_status(id);
    set_ai_note(index, review_ai_waiting_text(ai_.provider, ai_.model, ai_.context));

    AiAnalysisOptions options;
    options.key = ai_.key;
    options.scope = ai_.scope;
    options.ollama_num_ctx = ai_.context;
    // The worker must not store the answer itself: ai_done does that, after it knows whether the
    // user has cancelled.
    options.persist = false;
    // The worker gets copies of the settings, so later changes in the window don't reach a running
    // request. It doesn't use the window directly: this is only passed on into the functions
    // posted to the channel.
    start_worker([channel = channel_, out = out_dir_, index, id, provider = ai_.provider,
                  url = ai_.url, model = ai_.model, options, this] {
        const RunningWorkers::Scope running;
        try {
            Record result = ai_analyze_repair_item(platform::user_path(out), index, provider, url,
                                                   model, options);
            channel->post(
                [this, id, index, result = std::move(result)] { ai_done(id, index, result); });
        } catch (const std::exception& e) {
            // The message is copied into a string because the exception no longer exists when the
            // posted function runs.
            channel->post([this, id, index, message = std::string(e.what())] {
                ai_failed(id, index, message);
            });
        }
    });
}

void RepairReviewWindow::update_ai_wait_status(long long id) {
    // The function re-arms itself every second, and this test ends the chain. Without the id, a
    // request started within a second of the previous one's end would leave two chains running.
    if (!ai_busy_ || id != ai_request_id_) return;
    ai_status_->setText(
        qs(review_ai_wait_status(ai_.provider, ai_.model, ai_elapsed(), ai_cancel_requested_)));
    channel_->run_later(1000, [this, id] { update_ai_wait_status(id); });
}

void RepairReviewWindow::cancel_ai_analysis() {
    if (!ai_busy_) return;
    // Only a flag is set; the worker runs on and ai_busy_ stays true, so no new request can start
    // until the old one has come back. Later ticks of the status line receive the flag too.
    ai_cancel_requested_ = true;
    buttons_.at(QStringLiteral("Отменить ожидание"))->setEnabled(false);
    ai_status_->setText(
        QStringLiteral("Отмена запрошена. Текущий HTTP-запрос завершится в фоне, "
                       "его результат будет отброшен."));
}

// The AI button follows the shown item again (not simply enabled).
void RepairReviewWindow::finish_ai_wait_ui() {
    ai_busy_ = false;
    QPushButton* ask = buttons_.at(QStringLiteral("AI-разбор"));
    ask->setText(QStringLiteral("AI-разбор"));
    const Record* item = current_item();
    // Judged by the item shown now, which may differ from the one asked about; with no item the
    // button stays disabled.
    ask->setEnabled(item && review_can_ask_ai(ai_, *item, false));
    buttons_.at(QStringLiteral("Отменить ожидание"))->setEnabled(false);
    // A range of 0 to 0 makes the bar move endlessly, so a real range is needed to stop it; the
    // value 0 leaves it empty.
    ai_progress_->setRange(0, 1);
    ai_progress_->setValue(0);
}

void RepairReviewWindow::ai_done(long long id, long long item_index, const Record& result) {
    if (id != ai_request_id_) return;  // an older request
    // Taken before the result is saved, so the reported time covers the wait alone.
    const double elapsed = ai_elapsed();
    const bool cancelled = ai_cancel_requested_;
    finish_ai_wait_ui();
    if (cancelled) {
        ai_status_->setText(QStringLiteral("AI-разбор отменён пользователем — ") +
                            qs(review_format_elapsed(elapsed)));
        set_ai_note(item_index, "AI-разбор отменён. Полученный ответ не сохранён.");
        return;
    }
    try {
        persist_ai_result(platform::user_path(out_dir_), item_index, result);
    } catch (const std::exception& e) {
        ai_status_->setText(QStringLiteral("Не удалось сохранить AI-разбор."));
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane — AI"), qs(e.what()));
        return;
    }
    ai_status_->setText(QStringLiteral("AI-разбор получен за ") +
                        qs(review_format_elapsed(elapsed)));
    // The waiting note set by run_ai_analysis has to go before the reload, or it would still stand
    // in for the stored answer.
    ai_notes_.erase(item_index);
    reload();
    const auto ai_tab =
        std::find(kReviewViewKeys.begin(), kReviewViewKeys.end(), std::string_view("ai"));
    // Tabs and keys share one order, so the key's position is the tab index. The tab comes to the
    // front even if the user has moved to another item.
    detail_tabs_->setCurrentIndex(static_cast<int>(ai_tab - kReviewViewKeys.begin()));
}

// The failure goes to the item that was asked about, shown or not.
void RepairReviewWindow::ai_failed(long long id, long long item_index, const std::string& message) {
    if (id != ai_request_id_) return;
    const double elapsed = ai_elapsed();
    finish_ai_wait_ui();
    ai_status_->setText(QStringLiteral("AI-разбор не получен за ") +
                        qs(review_format_elapsed(elapsed)));
    set_ai_note(item_index, review_ai_failure_text(message));
    // The box comes last, so the buttons, status line and note are already up to date while it is
    // open.
    dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane — AI"), qs(message));
}

void RepairReviewWindow::copy_current_tab_all() {
    const int i = detail_tabs_->currentIndex();
    // Qt gives -1 when there is no current tab, which must not be used as an index into the keys.
    if (i < 0) return;
    view(kReviewViewKeys[static_cast<std::size_t>(i)])->copy_all();
    info_->setText(QStringLiteral("Вся текущая вкладка скопирована в буфер обмена."));
}

// Written from what the views hold now (an unsaved edit included). A folder
// or file that cannot be written is reported; nothing goes to the clipboard.
void RepairReviewWindow::export_conflict_context() {
    const Record* item = current_item();
    if (!item) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"),
                          QStringLiteral("Сначала выберите найденное место."));
        return;
    }
    std::map<std::string, std::string> texts;
    // Every view is read, not just the front tab, and the content is complete before anything is
    // written.
    for (const char* key : kReviewViewKeys)
        texts[key] = view_raw_text(*view(key));
    const std::string content = conflict_context_text(*item, texts);
    const std::filesystem::path file = platform::user_path(out_dir_) / "conflict-context" /
                                       path_from_text(conflict_context_file_name(*item));
    try {
        std::filesystem::create_directories(file.parent_path());
        write_text_file(file, content);
    } catch (const std::exception& e) {
        dialogs().message(
            this, BoxKind::Error, QStringLiteral("Korvane"),
            QStringLiteral("Не удалось сохранить контекст конфликта:\n\n") + qs(e.what()));
        return;
    }
    // Reached only after the file has been written, so the clipboard and the file hold the same
    // content.
    QApplication::clipboard()->setText(qs(content));
    dialogs().message(
        this, BoxKind::Information, QStringLiteral("Korvane — экспорт контекста"),
        QStringLiteral("Контекст сохранён и скопирован в буфер обмена:\n\n") + qs(path_text(file)));
}

}  // namespace korvane::gui
