#include "gui/review/review_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "engine/ai/analysis.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/resolutions.hpp"
#include "engine/review/ai_request.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/context_export.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/review_search.hpp"
#include "gui/dialogs.hpp"

namespace korvane::gui {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

const char* const kTitles[] = {"Типовая ДО",
                               "Типовая ПОСЛЕ",
                               "Расширение ДО исправления",
                               "Результат fixed-extension",
                               "Предложение",
                               "Альтернатива",
                               "Diff",
                               "AI-разбор"};
const char* const kPaneTitles[] = {"ДО",        "ПОСЛЕ",       "РАСШИРЕНИЕ",
                                   "РЕЗУЛЬТАТ", "ПРЕДЛОЖЕНИЕ", "АЛЬТЕРНАТИВА"};

bool extension_side(const std::string& key) {
    return key == "extension" || key == "result" || key == "recommended" || key == "alternative";
}

}  // namespace

RepairReviewWindow::RepairReviewWindow(QWidget* owner, const std::string& out_dir,
                                       const ReviewAiSettings& ai)
    : QWidget(owner, Qt::Window),
      out_dir_(out_dir),
      ai_(normalise_review_ai_settings(ai)),
      folder_opener_(
          [](const std::filesystem::path& p) { platform::open_with_default_handler(p); }) {
    setWindowTitle(QStringLiteral("Проверка и применение исправлений"));
    QScreen* screen = QApplication::primaryScreen();
    const QSize avail = screen ? screen->size() : QSize(1280, 800);
    const int w = std::max(avail.width(), 900), h = std::max(avail.height(), 700);
    resize(std::clamp(w - 80, 860, 1420), std::clamp(h - 100, 620, 840));
    setMinimumSize(820, 560);
    channel_ = std::make_shared<UiChannel>(this);
    build();
    // Ctrl+F belongs to this window, whatever widget in it has the focus.
    qApp->installEventFilter(this);
    focus_connection_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            for (const auto& [key, p] : panes_)
                if (now && (now == p || p->isAncestorOf(now))) last_pane_ = key;
        });
    reload();
}

// The application-wide hooks go first: the widgets' own teardown still moves
// the focus and delivers events, after this window's members are gone.
RepairReviewWindow::~RepairReviewWindow() {
    channel_->close();  // a result still on its way is dropped
    disconnect(focus_connection_);
    qApp->removeEventFilter(this);
}

void RepairReviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (sash_placed_) return;
    sash_placed_ = true;
    QTimer::singleShot(0, this, [this] { place_sash(); });
}

void RepairReviewWindow::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("review_split"));
    left_ = build_left();
    split_->addWidget(left_);
    split_->addWidget(build_right());
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    layout->addWidget(split_);
}

QWidget* RepairReviewWindow::build_left() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(0);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Найденные места"));
    QFont f = title->font();
    f.setPointSize(12);
    f.setBold(true);
    title->setFont(f);
    title_row->addWidget(title);
    title_row->addStretch(1);
    auto* hide = new QPushButton(QStringLiteral("◀"));
    hide->setFixedWidth(hide->fontMetrics().horizontalAdvance(QStringLiteral("MMM")) + 8);
    connect(hide, &QPushButton::clicked, this, [this] { toggle_left_panel(); });
    buttons_[QStringLiteral("◀")] = hide;
    title_row->addWidget(hide);
    v->addLayout(title_row);
    v->addSpacing(6);
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    summary_->setMaximumWidth(485);
    v->addWidget(summary_);
    v->addSpacing(4);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHeaderLabels(
        {QStringLiteral("Состояние"), QStringLiteral("Важность"), QStringLiteral("Метод")});
    list_->setColumnWidth(0, 135);
    list_->setColumnWidth(1, 80);
    list_->setColumnWidth(2, 285);
    list_->header()->setMinimumSectionSize(65);
    list_->header()->setStretchLastSection(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { on_select(); });
    v->addWidget(list_, 1);
    return panel;
}

QWidget* RepairReviewWindow::build_right() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(0);
    auto* header_row = new QHBoxLayout;
    header_row->setSpacing(8);  // only between shown widgets
    show_left_ = new QPushButton(QStringLiteral("▶ Найденные места"));
    show_left_->setVisible(false);
    show_left_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(show_left_, &QPushButton::clicked, this, [this] { toggle_left_panel(); });
    buttons_[show_left_->text()] = show_left_;
    header_row->addWidget(show_left_);
    header_ = new QLabel(QStringLiteral("Выберите строку слева."));
    QFont f = header_->font();
    f.setPointSize(12);
    f.setBold(true);
    header_->setFont(f);
    header_->setWordWrap(true);
    header_->setMaximumWidth(850);
    header_->setTextFormat(Qt::PlainText);
    header_row->addWidget(header_, 1);
    header_row->addStretch(0);
    v->addLayout(header_row);
    v->addSpacing(4);
    info_ = new QLabel;
    info_->setWordWrap(true);
    info_->setMaximumWidth(850);
    info_->setTextFormat(Qt::PlainText);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    v->addWidget(info_);
    v->addSpacing(8);
    // One row holds either the AI wait row or the search bar.
    wait_row_ = new QWidget;
    auto* wait = new QHBoxLayout(wait_row_);
    wait->setContentsMargins(0, 0, 0, 0);
    wait->setSpacing(8);
    ai_status_ = new QLabel;
    ai_status_->setTextFormat(Qt::PlainText);
    wait->addWidget(ai_status_, 1);
    ai_progress_ = new QProgressBar;
    ai_progress_->setFixedWidth(150);
    ai_progress_->setTextVisible(false);
    ai_progress_->setRange(0, 1);
    ai_progress_->setValue(0);
    wait->addWidget(ai_progress_);
    v->addWidget(wait_row_);
    v->addWidget(build_search_bar());

    outer_tabs_ = new QTabWidget;
    detail_tabs_ = new QTabWidget;
    for (std::size_t i = 0; i < kReviewViewKeys.size(); ++i) {
        const std::string key = kReviewViewKeys[i];
        auto* view = new CodeView(true);
        view->setObjectName(qs("view_" + key));
        view->setReadOnly(true);
        view->setUndoRedoEnabled(key == "recommended" || key == "alternative");
        views_[key] = view;
        if (key == "recommended" || key == "alternative") {
            connect(view->document(), &QTextDocument::contentsChanged, this, [this, key, view] {
                if (filling_) return;
                edited_[key] = true;
                view->document()->setModified(false);
                view->refresh_gutter();
            });
        }
        detail_tabs_->addTab(view, qs(kTitles[i]));
    }
    outer_tabs_->addTab(detail_tabs_, QStringLiteral("Основная"));
    outer_tabs_->addTab(build_compare(), QStringLiteral("Сравнение кода"));
    connect(detail_tabs_, &QTabWidget::currentChanged, this, [this] {
        fill_shown_tab();
        on_tab_changed();
    });
    connect(outer_tabs_, &QTabWidget::currentChanged, this, [this] { fill_shown_tab(); });
    v->addWidget(outer_tabs_, 1);
    v->addSpacing(10);

    // Two rows, so that no button text is cut on a window of the smallest size.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(12);
    const char* names[] = {"Применить предложение",  "Применить альтернативу",
                           "Отменить ручную правку", "AI-разбор",
                           "Отменить ожидание",      "Копировать вкладку",
                           "Экспорт контекста",      "Открыть fixed-extension"};
    int n = 0;
    for (const char* name : names) {
        auto* b = new QPushButton(QString::fromUtf8(name));
        b->setMinimumWidth(b->sizeHint().width());
        buttons_[b->text()] = b;
        (n < 5 ? row : row2)->addWidget(b);
        ++n;
    }
    buttons_[QStringLiteral("Отменить ожидание")]->setEnabled(false);
    connect(buttons_[QStringLiteral("Применить предложение")], &QPushButton::clicked, this,
            [this] { apply_recommended(); });
    connect(buttons_[QStringLiteral("Применить альтернативу")], &QPushButton::clicked, this,
            [this] { apply_alternative(); });
    connect(buttons_[QStringLiteral("Отменить ручную правку")], &QPushButton::clicked, this,
            [this] { revert_current(); });
    connect(buttons_[QStringLiteral("Открыть fixed-extension")], &QPushButton::clicked, this,
            [this] { open_fixed(); });
    connect(buttons_[QStringLiteral("AI-разбор")], &QPushButton::clicked, this,
            [this] { run_ai_analysis(); });
    connect(buttons_[QStringLiteral("Отменить ожидание")], &QPushButton::clicked, this,
            [this] { cancel_ai_analysis(); });
    connect(buttons_[QStringLiteral("Копировать вкладку")], &QPushButton::clicked, this,
            [this] { copy_current_tab_all(); });
    connect(buttons_[QStringLiteral("Экспорт контекста")], &QPushButton::clicked, this,
            [this] { export_conflict_context(); });
    row->addStretch(1);
    row2->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Обновить"));
    refresh->setMinimumWidth(refresh->sizeHint().width());
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    buttons_[refresh->text()] = refresh;
    row2->addWidget(refresh);
    v->addLayout(row);
    v->addSpacing(6);
    v->addLayout(row2);
    v->addSpacing(8);
    auto* legend = new QLabel(QStringLiteral(
        "ИСПРАВЛЕНО/ПРИМЕНЕНО — код уже находится в fixed-extension. ПРЕДЛОЖЕНИЕ/ВРУЧНУЮ — "
        "требуется решение. ПРОВЕРИТЬ — автоматически не менялось. БЕЗ ИЗМЕНЕНИЙ — код не "
        "менялся. Копирование: Ctrl+C или ПКМ. «Экспорт контекста» сохраняет все вкладки одним "
        "TXT."));
    legend->setWordWrap(true);
    legend->setMaximumWidth(900);
    v->addWidget(legend);
    return panel;
}

QWidget* RepairReviewWindow::build_search_bar() {
    search_bar_ = new QWidget;
    auto* row = new QHBoxLayout(search_bar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    search_scope_label_ = new QLabel(QStringLiteral("Найти в текущем коде:"));
    row->addWidget(search_scope_label_);
    row->addSpacing(6);
    search_entry_ = new QLineEdit;
    search_entry_->setObjectName(QStringLiteral("search_entry"));
    connect(search_entry_, &QLineEdit::textChanged, this, [this] { on_search_changed(); });
    row->addWidget(search_entry_, 1);
    row->addSpacing(4);
    auto narrow = [this](const QString& text, int chars) {
        auto* b = new QPushButton(text);
        b->setFixedWidth(b->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('M'))));
        b->setFocusPolicy(Qt::NoFocus);  // the focus stays where the search came from
        return b;
    };
    QPushButton* prev = narrow(QStringLiteral("◀"), 4);
    connect(prev, &QPushButton::clicked, this, [this] { find_in_current_tab(-1); });
    row->addWidget(prev);
    QPushButton* next = narrow(QStringLiteral("▶"), 4);
    connect(next, &QPushButton::clicked, this, [this] { find_in_current_tab(1); });
    row->addWidget(next);
    row->addSpacing(6);
    search_status_ = new QLabel;
    search_status_->setFixedWidth(
        search_status_->fontMetrics().horizontalAdvance(QString(12, QLatin1Char('0'))));
    search_status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(search_status_);
    row->addSpacing(4);
    QPushButton* close = narrow(QStringLiteral("×"), 3);
    connect(close, &QPushButton::clicked, this, [this] { hide_code_search(); });
    row->addWidget(close);
    search_bar_->hide();
    return search_bar_;
}

QWidget* RepairReviewWindow::build_compare() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(5, 5, 5, 3);
    bar->setSpacing(5);
    bar->addWidget(new QLabel(QStringLiteral("Панели:")));
    compare_split_ = new QSplitter(Qt::Horizontal);
    for (int i = 0; i < 6; ++i) {
        const std::string key = kComparePaneKeys[i];
        auto* box = new QCheckBox(QString::fromUtf8(kPaneTitles[i]));
        box->setChecked(i < 3);
        connect(box, &QCheckBox::toggled, this, [this] { refresh_compare_visibility(); });
        pane_boxes_[key] = box;
        bar->addWidget(box);
        auto* frame = new QWidget;
        auto* fv = new QVBoxLayout(frame);
        fv->setContentsMargins(0, 0, 0, 0);
        fv->setSpacing(2);
        auto* title = new QLabel(QString::fromUtf8(kPaneTitles[i]));
        QFont f = title->font();
        f.setPointSize(9);
        f.setBold(true);
        title->setFont(f);
        title->setAlignment(Qt::AlignCenter);
        fv->addWidget(title);
        auto* pane = new CodeView(false);
        pane->setObjectName(qs("pane_" + key));
        pane->setReadOnly(true);
        pane->setUndoRedoEnabled(false);
        connect(pane->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this, key] { compare_scrolled(key); });
        fv->addWidget(pane, 1);
        panes_[key] = pane;
        pane_frames_[key] = frame;
        frame->setParent(tab);
        frame->hide();
    }
    bar->addStretch(1);
    sync_box_ = new QCheckBox(QStringLiteral("Синхронная прокрутка"));
    sync_box_->setChecked(true);
    bar->addWidget(sync_box_);
    v->addLayout(bar);
    v->addWidget(compare_split_, 1);
    refresh_compare_visibility();
    return tab;
}

QPushButton* RepairReviewWindow::button(const QString& text) const {
    auto it = buttons_.find(text);
    return it == buttons_.end() ? nullptr : it->second;
}

void RepairReviewWindow::place_sash() {
    if (!left_shown_) return;
    const int left = std::clamp(width() / 3, 300, 430);
    split_->setSizes({left, std::max(width() - left, 1)});
}

void RepairReviewWindow::toggle_left_panel() {
    if (left_shown_) {
        left_->hide();
        left_->setParent(this);  // out of the split
        left_->hide();
        left_shown_ = false;
        show_left_->setVisible(true);
    } else {
        split_->insertWidget(0, left_);
        split_->setStretchFactor(0, 0);
        left_->show();
        left_shown_ = true;
        show_left_->setVisible(false);
        show_left_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        QTimer::singleShot(0, this, [this] { place_sash(); });
    }
}

const Record* RepairReviewWindow::current_item() const {
    return have_item_ ? review_find_item(plan_, current_index_) : nullptr;
}

bool RepairReviewWindow::reload() {
    Record plan;
    try {
        plan = load_repair_plan(platform::user_path(out_dir_));
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return false;
    }
    const bool had = have_item_;
    const long long remembered = current_index_;
    plan_ = std::move(plan);
    const QSignalBlocker block(list_);
    list_->clear();
    summary_->setText(qs(review_summary_line(plan_)));
    QTreeWidgetItem* select = nullptr;
    for (const ReviewRow& row : review_rows(plan_)) {
        auto* it = new QTreeWidgetItem(list_, {qs(row.status), qs(row.severity), qs(row.method)});
        it->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.index));
        if (!select || (had && row.index == remembered)) select = it;
    }
    if (!select) {
        have_item_ = false;
        header_->setText(QStringLiteral("В repair-plan.json нет элементов для просмотра."));
        info_->setText(
            QStringLiteral("Если анализ и исправление завершились без ошибок, проверьте summary в "
                           "основном окне."));
        return true;
    }
    // Keep an edited proposal or alternative while the same item stays shown.
    const long long index = select->data(0, Qt::UserRole).toLongLong();
    if (!(had && index == remembered)) edited_.clear();
    list_->setCurrentItem(select);
    list_->scrollToItem(select);
    show_item(index);
    return true;
}

void RepairReviewWindow::on_select() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    const long long index = selected.front()->data(0, Qt::UserRole).toLongLong();
    if (!(have_item_ && index == current_index_)) edited_.clear();
    show_item(index);
}

CodeView* RepairReviewWindow::view(const std::string& key) {
    ensure_filled(key);
    return views_.at(key);
}

CodeView* RepairReviewWindow::pane(const std::string& key) {
    if (compare_dirty_) render_compare_aligned();
    ensure_pane_filled(key);
    return panes_.at(key);
}

void RepairReviewWindow::set_text(const std::string& key, const std::string& text, bool editable) {
    CodeView* view = views_.at(key);
    filling_ = true;
    view->setReadOnly(false);
    view->set_code(text);
    if (key == "diff") {
        view->add_styles({}, diff_line_styles(text));
    } else if (key != "ai") {
        view->add_styles(bsl_highlight_spans(text), extension_side(key)
                                                        ? extension_block_styles(text)
                                                        : std::vector<LineStyle>{});
    }
    view->document()->setModified(false);
    view->setReadOnly(!editable);
    filling_ = false;
}

void RepairReviewWindow::ensure_filled(const std::string& key) {
    auto it = fills_.find(key);
    if (it == fills_.end() || !it->second.pending) return;
    it->second.pending = false;
    set_text(key, it->second.text, it->second.editable);
    mark_changes(key);
    CodeView* v = views_.at(key);
    v->apply_styles();
    v->refresh_gutter();
}

const ChangedLines& RepairReviewWindow::changes(const std::string& from, const std::string& to) {
    const std::string key = from + ">" + to;
    auto it = changes_.find(key);
    if (it == changes_.end())
        it = changes_.emplace(key, changed_lines(compare_raw_.at(from), compare_raw_.at(to))).first;
    return it->second;
}

// Before → after and extension → result mark both sides (the source with "-");
// extension → proposal and extension → alternative style the extension view
// without markers and mark the proposal's side, when that text is not empty.
void RepairReviewWindow::mark_changes(const std::string& key) {
    CodeView* v = views_.at(key);
    std::vector<LineStyle> styles;
    auto old_side = [&](const std::string& to, bool with_markers) {
        for (std::size_t i : changes(key, to).old_lines) {
            styles.push_back({i, CodeStyle::ChangedOriginal});
            if (with_markers) v->markers().add(static_cast<long long>(i) + 1, "-");
        }
    };
    auto new_side = [&](const std::string& from) {
        const ChangedLines& ch = changes(from, key);
        for (std::size_t k = 0; k < ch.new_lines.size(); ++k) {
            styles.push_back({ch.new_lines[k], CodeStyle::ChangedResult});
            v->markers().add(static_cast<long long>(ch.new_lines[k]) + 1, ch.new_markers[k]);
        }
    };
    if (key == "before") {
        old_side("after", true);
    } else if (key == "after") {
        new_side("before");
    } else if (key == "extension") {
        old_side("result", true);
        for (const char* other : {"recommended", "alternative"})
            if (!compare_raw_.at(other).empty() && !edited_[other]) old_side(other, false);
    } else if (key == "result") {
        new_side("extension");
    } else if ((key == "recommended" || key == "alternative") && !compare_raw_.at(key).empty()) {
        new_side("extension");
    }
    if (!styles.empty()) v->add_styles({}, styles);
}

bool RepairReviewWindow::compare_in_front() const {
    return outer_tabs_->currentIndex() == 1;
}

void RepairReviewWindow::fill_shown_tab() {
    if (compare_in_front()) {
        if (compare_dirty_) render_compare_aligned();
    } else {
        const int i = detail_tabs_->currentIndex();
        if (i >= 0) ensure_filled(kReviewViewKeys[static_cast<std::size_t>(i)]);
    }
}

void RepairReviewWindow::show_item(long long index) {
    const Record* found = review_find_item(plan_, index);
    if (!found) return;
    const Record item = *found;
    have_item_ = true;
    current_index_ = index;
    header_->setText(qs(review_item_header(item)));
    info_->setText(qs(review_item_information(item)));
    for (const char* key : kReviewViewKeys)
        views_.at(key)->set_first_line_number(review_first_line_number(item, key));

    const std::string result = review_result_text(item);
    compare_raw_ = {{"before", review_before_text(item)},
                    {"after", review_after_text(item)},
                    {"extension", review_extension_text(item)},
                    {"result", result},
                    {"recommended", review_recommended_text(item)},
                    {"alternative", review_alternative_text(item)}};
    changes_.clear();
    for (const char* key : {"before", "after", "extension", "result"})
        fills_[key] = {compare_raw_.at(key), false, true};
    for (const char* key : {"recommended", "alternative"})
        if (!edited_[key]) fills_[key] = {compare_raw_.at(key), true, true};  // an edit stays
    fills_["diff"] = {review_diff_text(item), false, true};
    auto note = ai_notes_.find(index);
    fills_["ai"] = {note != ai_notes_.end() ? note->second : review_ai_text(item), false, true};
    for (std::size_t i = 0; i < kReviewViewKeys.size(); ++i)
        detail_tabs_->setTabText(static_cast<int>(i),
                                 qs(review_view_title(item, kReviewViewKeys[i])));
    compare_dirty_ = true;
    fill_shown_tab();

    const bool apply = review_can_apply(item);
    buttons_.at(QStringLiteral("Применить предложение"))->setEnabled(apply);
    buttons_.at(QStringLiteral("Применить альтернативу"))->setEnabled(apply);
    buttons_.at(QStringLiteral("Отменить ручную правку"))->setEnabled(review_can_revert(item));
    buttons_.at(QStringLiteral("AI-разбор"))->setEnabled(review_can_ask_ai(ai_, item, ai_busy_));
}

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
    edited_["recommended"] = false;
    reload();
}

// The plan is read again first: another window (or the console) may have
// changed the item since this one showed it, and only a user's change may be
// reverted.
void RepairReviewWindow::revert_current() {
    if (!have_item_) return;
    const long long index = current_index_;
    if (!reload()) return;
    const Record* item = current_item();
    if (!item || current_index_ != index) return;  // the item is gone; reload said so
    try {
        check_revertible(*item, index);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Warning, QStringLiteral("Korvane"), qs(e.what()));
        return;
    }
    if (!dialogs().question(
            this, QStringLiteral("Отменить"),
            QStringLiteral("Вернуть этот метод к состоянию до ручного подтверждения?")))
        return;
    try {
        revert_user_resolution(platform::user_path(out_dir_), index);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return;
    }
    edited_["recommended"] = false;  // it shows the proposal again
    reload();
}

void RepairReviewWindow::open_fixed() {
    const std::filesystem::path folder = platform::user_path(out_dir_) / "fixed-extension";
    try {
        std::filesystem::create_directories(folder);
        folder_opener_(folder);
    } catch (const std::exception&) {
        // Nothing is reported: the folder can be opened by hand.
    }
}

double RepairReviewWindow::ai_elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - ai_started_).count();
}

void RepairReviewWindow::set_ai_note(long long item_index, const std::string& text) {
    ai_notes_[item_index] = text;
    if (!have_item_ || current_index_ != item_index) return;
    fills_["ai"] = {text, false, true};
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
    options.persist = false;
    start_worker([channel = channel_, out = out_dir_, index, id, provider = ai_.provider,
                  url = ai_.url, model = ai_.model, options, this] {
        const RunningWorkers::Scope running;
        try {
            Record result = ai_analyze_repair_item(platform::user_path(out), index, provider, url,
                                                   model, options);
            channel->post(
                [this, id, index, result = std::move(result)] { ai_done(id, index, result); });
        } catch (const std::exception& e) {
            channel->post([this, id, index, message = std::string(e.what())] {
                ai_failed(id, index, message);
            });
        }
    });
}

void RepairReviewWindow::update_ai_wait_status(long long id) {
    if (!ai_busy_ || id != ai_request_id_) return;
    ai_status_->setText(
        qs(review_ai_wait_status(ai_.provider, ai_.model, ai_elapsed(), ai_cancel_requested_)));
    channel_->run_later(1000, [this, id] { update_ai_wait_status(id); });
}

void RepairReviewWindow::cancel_ai_analysis() {
    if (!ai_busy_) return;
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
    ask->setEnabled(item && review_can_ask_ai(ai_, *item, false));
    buttons_.at(QStringLiteral("Отменить ожидание"))->setEnabled(false);
    ai_progress_->setRange(0, 1);
    ai_progress_->setValue(0);
}

void RepairReviewWindow::ai_done(long long id, long long item_index, const Record& result) {
    if (id != ai_request_id_) return;  // an older request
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
    ai_notes_.erase(item_index);
    reload();
    detail_tabs_->setCurrentIndex(detail_tabs_->count() - 1);
}

// The failure goes to the item that was asked about, shown or not.
void RepairReviewWindow::ai_failed(long long id, long long item_index, const std::string& message) {
    if (id != ai_request_id_) return;
    const double elapsed = ai_elapsed();
    finish_ai_wait_ui();
    ai_status_->setText(QStringLiteral("AI-разбор не получен за ") +
                        qs(review_format_elapsed(elapsed)));
    set_ai_note(item_index, review_ai_failure_text(message));
    dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane — AI"), qs(message));
}

void RepairReviewWindow::copy_current_tab_all() {
    const int i = detail_tabs_->currentIndex();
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
    QApplication::clipboard()->setText(qs(content));
    dialogs().message(
        this, BoxKind::Information, QStringLiteral("Korvane — экспорт контекста"),
        QStringLiteral("Контекст сохранён и скопирован в буфер обмена:\n\n") + qs(path_text(file)));
}

void RepairReviewWindow::refresh_compare_visibility() {
    for (auto& [key, frame] : pane_frames_) {
        frame->hide();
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
    compare_split_->setSizes(equal);
    if (compare_raw_.empty()) return;
    compare_dirty_ = true;
    if (compare_in_front()) render_compare_aligned();
}

// All six texts take part in the alignment (a hidden pane's insertions still
// add virtual lines to the shown ones); only the shown panes are filled now.
void RepairReviewWindow::render_compare_aligned() {
    if (compare_raw_.empty()) return;
    compare_dirty_ = false;
    aligned_ = align_on_base(compare_raw_.at("after"), compare_raw_);
    tints_ = compare_line_styles(aligned_);
    for (const char* key : kComparePaneKeys) {
        pane_pending_[key] = true;
        if (pane_boxes_.at(key)->isChecked()) ensure_pane_filled(key);
    }
    if (!search_entry_->text().isEmpty() && compare_in_front()) highlight_search_matches();
}

void RepairReviewWindow::ensure_pane_filled(const std::string& key) {
    if (!pane_pending_[key]) return;
    pane_pending_[key] = false;
    CodeView* p = panes_.at(key);
    const std::string& text = aligned_.at(key);
    syncing_ = true;
    p->set_code(text);
    p->add_styles(bsl_highlight_spans(text), tints_.at(key));
    p->apply_styles();
    p->verticalScrollBar()->setValue(0);
    p->horizontalScrollBar()->setValue(0);
    syncing_ = false;
}

void RepairReviewWindow::compare_scrolled(const std::string& key) {
    if (syncing_ || !sync_box_->isChecked()) return;
    syncing_ = true;
    const int top = panes_.at(key)->verticalScrollBar()->value();
    for (const char* other : kComparePaneKeys)
        if (other != key && pane_boxes_.at(other)->isChecked())
            panes_.at(other)->verticalScrollBar()->setValue(top);
    syncing_ = false;
}

void RepairReviewWindow::compare_scroll_all(int direction, QWidget* over) {
    std::vector<CodeView*> shown;
    for (const char* key : kComparePaneKeys)
        if (pane_boxes_.at(key)->isChecked()) shown.push_back(panes_.at(key));
    if (shown.empty()) return;
    if (sync_box_->isChecked()) {
        // The pane under the pointer (else the first shown) moves one line and
        // the others follow through its scroll bar, so all keep the same top row.
        CodeView* lead = shown.front();
        for (CodeView* pane : shown)
            if (over && (over == pane || pane->isAncestorOf(over))) lead = pane;
        QScrollBar* bar = lead->verticalScrollBar();
        bar->setValue(bar->value() + direction);
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    for (CodeView* pane : shown)
        if (focus && (focus == pane || pane->isAncestorOf(focus))) {
            pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->value() + direction);
            return;
        }
}

bool RepairReviewWindow::focus_in_left_panel() const {
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (w == left_ || w == list_) return true;
    return false;
}

void RepairReviewWindow::set_search_status(const std::string& text) {
    search_status_->setText(qs(text));
}

void RepairReviewWindow::focus_code_search() {
    search_list_scope_ = focus_in_left_panel();
    search_scope_label_->setText(search_list_scope_ ? QStringLiteral("Найти в найденных местах:")
                                                    : QStringLiteral("Найти в текущем коде:"));
    wait_row_->hide();
    search_bar_->show();
    search_entry_->setFocus();
    search_entry_->selectAll();
    show_search_results();
}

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
    const QString status = search_status_->text();
    highlight_search_matches();
    if (search_list_scope_ && search_bar_->isVisible()) search_status_->setText(status);
}

std::pair<std::string, CodeView*> RepairReviewWindow::search_target() {
    if (compare_in_front()) {
        if (compare_dirty_) render_compare_aligned();
        std::string key;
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
        v->adopt_current_text(bsl_highlight_spans(text), extension_side(key)
                                                             ? extension_block_styles(text)
                                                             : std::vector<LineStyle>{});
    }
    return {"detail:" + key, v};
}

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
    i %= matches.size();
    std::vector<std::pair<std::size_t, std::size_t>> hits;
    hits.reserve(matches.size());
    for (const TextMatch& m : matches)
        hits.emplace_back(m.start, m.end);
    view->set_search_matches(hits, static_cast<long long>(i));
    QTextCursor cursor(view->document());
    cursor.setPosition(view->document_position(matches[i].start));
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    search_cursor_[{target, case_fold(search_entry_->text().toStdString())}] = i;
    set_search_status(review_search_position_status(i, matches.size()));
}

void RepairReviewWindow::find_in_current_tab(int direction) {
    const std::string query = search_entry_->text().toStdString();
    if (query.empty()) {
        focus_code_search();
        return;
    }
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
        for (int r = 0; r < list_->topLevelItemCount(); ++r) {
            QTreeWidgetItem* row = list_->topLevelItem(r);
            if (row->data(0, Qt::UserRole).toLongLong() != found[pos]) continue;
            const QSignalBlocker block(list_);
            list_->setCurrentItem(row);
            list_->scrollToItem(row);
        }
        if (!(have_item_ && current_index_ == found[pos])) edited_.clear();
        show_item(found[pos]);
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

bool RepairReviewWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this) {
            const bool ctrl = key->modifiers() & Qt::ControlModifier;
            const std::string symbol = QKeySequence(key->key()).toString().toStdString();
            if (review_is_find_key(ctrl, symbol, key->nativeVirtualKey(), key->nativeScanCode())) {
                focus_code_search();
                return true;
            }
            if (watched == search_entry_) {
                if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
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
        compare_scroll_all(d.y() > 0 ? -1 : 1, qobject_cast<QWidget*>(watched));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace korvane::gui
