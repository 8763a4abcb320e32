/*
 * Builds the review window and takes the items of a repair plan through it. A reload reads the
 * plan into rows, the filters and grouping turn the rows into the list, and choosing a row leads
 * to show_item, which gathers that item's texts. These wait in fills_ and compare_raw_ until the
 * tab that needs them is in front. User edits of the two proposal views are tracked in edited_ and
 * decide what the apply buttons offer. filling_ and restoring_ silence the change handlers while
 * the code itself alters the widgets.
 */
#include "gui/review/review_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include "engine/ai/analysis.hpp"
#include "engine/core/json_io.hpp"
#include "engine/core/platform.hpp"
#include "engine/core/text.hpp"
#include "engine/repair/journal.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/review_marks.hpp"
#include "engine/review/ai_request.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/context_export.hpp"
#include "engine/review/item_texts.hpp"
#include "engine/review/review_search.hpp"
#include "gui/dialogs.hpp"
#include "gui/qt_text.hpp"

namespace korvane::gui {

namespace {

// The Diff tab's text: the stored diff or, with "Не учитывать пробелы" on, the
// diff of the same texts that compares lines without their surrounding white space.
std::string diff_view_text(const Record& item, bool ignore_space) {
    return review_display_text(
        "diff", ignore_space ? review_diff_text_ignoring_space(item) : review_diff_text(item));
}

// At this width place_sash still gives the right-hand side all of kRightWidth: 1140 - 830 leaves
// 310 for the list, just above its lower limit of 300.
constexpr int kMinWidth = 1140;
// The right-hand side's width that shows every tab title in full.
constexpr int kRightWidth = 830;

// Paired by position with kComparePaneKeys in build_compare, so both must keep the same order and
// length.
const char* const kPaneTitles[] = {"ДО",          "ПОСЛЕ",        "РАСШИРЕНИЕ", "РЕЗУЛЬТАТ",
                                   "ПРЕДЛОЖЕНИЕ", "АЛЬТЕРНАТИВА", "ПЕРЕНОС ДО", "ПЕРЕНОС ПОСЛЕ"};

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
    // The fixed size stands in when there is no primary screen.
    const QSize avail = screen ? screen->size() : QSize(1280, 800);
    // The size is the screen's less a margin, held between limits. A 1920 x 1080 screen gives 1840
    // x 980, cut to 1420 x 840; a 1280 x 800 one gives 1200 x 700; a 1024 x 768 one gives 944 x
    // 668, raised to 1140 x 668.
    const int w = std::max(avail.width(), 900), h = std::max(avail.height(), 700);
    // At the smallest width the eight tab titles and the button rows of the
    // right-hand side are read in full beside the list.
    resize(std::clamp(w - 80, kMinWidth, 1420), std::clamp(h - 100, 620, 840));
    setMinimumSize(kMinWidth, 560);
    channel_ = std::make_shared<UiChannel>(this);
    build();
    // Ctrl+F belongs to this window, whatever widget in it has the focus.
    qApp->installEventFilter(this);
    // Remembers the compare pane that last had the focus, for search_target. Focus that goes
    // elsewhere, for example to the search entry, leaves the value alone. The connection is kept
    // so that the destructor can cut it.
    focus_connection_ =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            for (const auto& [key, p] : panes_)
                if (now && (now == p || p->isAncestorOf(now))) last_pane_ = key;
        });
    // Comes last, because it fills the widgets that build() creates and shows the first item.
    reload();
}

// The application-wide hooks go first: the widgets' own teardown still moves
// the focus and delivers events, after this window's members are gone.
RepairReviewWindow::~RepairReviewWindow() {
    channel_->close();  // a result still on its way is dropped
    disconnect(focus_connection_);
    qApp->removeEventFilter(this);
}

// Places the sash on the first show only, so hiding and showing the window again keeps the
// position the user gave it.
void RepairReviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (sash_placed_) return;
    sash_placed_ = true;
    // A zero timer runs once control is back in the event loop, after the layout work of this
    // show, so width() is the real one.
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
    // The list is at index 0 with no stretch, so extra width from enlarging the window goes to the
    // right-hand side. toggle_left_panel relies on the same index.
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
    // buttons_ is keyed by the text a button is created with, and handlers look buttons up by that
    // text, so a changed label needs the same change at every lookup.
    buttons_[QStringLiteral("◀")] = hide;
    title_row->addWidget(hide);
    v->addLayout(title_row);
    v->addSpacing(6);
    summary_ = new QLabel;
    summary_->setWordWrap(true);
    summary_->setMaximumWidth(485);
    v->addWidget(summary_);
    progress_ = new QLabel;
    progress_->setObjectName(QStringLiteral("reviewed_progress"));
    v->addWidget(progress_);
    v->addSpacing(4);
    v->addWidget(build_filters());
    v->addSpacing(4);
    list_ = new QTreeWidget;
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // refill_list writes its cell texts in this same order and puts the module's tooltip on column
    // 4, the method.
    list_->setHeaderLabels({QStringLiteral("✔"), QStringLiteral("Состояние"),
                            QStringLiteral("Важность"), QStringLiteral("Объект"),
                            QStringLiteral("Метод")});
    list_->header()->setMinimumSectionSize(24);
    list_->setColumnWidth(0, 34);
    list_->setColumnWidth(1, 110);
    list_->setColumnWidth(2, 80);
    list_->setColumnWidth(3, 120);
    // The last column takes whatever width is left, which is why save_view_settings does not store
    // it.
    list_->header()->setStretchLastSection(true);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Fires for selections made by code too; select_item and refill_list block the list's signals
    // so that on_select answers the user alone.
    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { on_select(); });
    // Connected after the default widths are set. Resizes before the first restore save nothing,
    // as save_view_settings returns until then.
    connect(list_->header(), &QHeaderView::sectionResized, this, [this] { save_view_settings(); });
    v->addWidget(list_, 1);
    return panel;
}

// Creates the filter boxes and their grid. The key given to each box serves as its entry in
// filters_, as part of its object name and as its name in the saved settings.
QWidget* RepairReviewWindow::build_filters() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    auto combo = [this](const std::string& key) {
        auto* c = new QComboBox;
        c->setObjectName(qs("filter_" + key));
        // The width follows a minimum of 8 characters instead of the longest entry, so long values
        // from a plan do not widen the panel.
        c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        c->setMinimumContentsLength(8);
        filters_[key] = c;
        return c;
    };
    QComboBox* status = combo("status");
    // Each entry carries its enum value as an int; current_filter and refill_list cast it back, so
    // the labels can change freely.
    for (const auto& [value, label] : review_status_filter_labels())
        status->addItem(qs(label), static_cast<int>(value));
    QComboBox* reviewed = combo("reviewed");
    for (const auto& [value, label] : review_reviewed_filter_labels())
        reviewed->addItem(qs(label), static_cast<int>(value));
    // These three stay empty here, since their choices depend on the plan; fill_filter_choices
    // fills them on every load.
    combo("severity");
    combo("kind");
    combo("object_kind");
    QComboBox* grouping = combo("grouping");
    for (const auto& [value, label] : review_grouping_labels())
        grouping->addItem(qs(label), static_cast<int>(value));
    QComboBox* sort = combo("sort");
    for (const auto& [value, label] : review_sort_labels())
        sort->addItem(qs(label), static_cast<int>(value));
    text_filter_ = new QLineEdit;
    text_filter_->setObjectName(QStringLiteral("filter_text"));
    text_filter_->setPlaceholderText(QStringLiteral("Объект, модуль или метод"));
    text_filter_->setClearButtonEnabled(true);
    auto label = [](const char* text) { return new QLabel(QString::fromUtf8(text)); };
    grid->addWidget(label("Состояние:"), 0, 0);
    grid->addWidget(status, 0, 1);
    grid->addWidget(reviewed, 0, 2);
    grid->addWidget(label("Важность:"), 1, 0);
    grid->addWidget(filters_.at("severity"), 1, 1);
    grid->addWidget(filters_.at("kind"), 1, 2);
    grid->addWidget(label("Объект:"), 2, 0);
    grid->addWidget(filters_.at("object_kind"), 2, 1);
    grid->addWidget(text_filter_, 2, 2);
    grid->addWidget(label("Группы:"), 3, 0);
    grid->addWidget(grouping, 3, 1);
    grid->addWidget(sort, 3, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    // Connected only after the boxes have their entries. Adding the first entry changes the
    // current index, and refill_list would then use a list_ that build_left has not created yet.
    for (const auto& [key, c] : filters_)
        connect(c, &QComboBox::currentIndexChanged, this, [this] { refill_list(); });
    connect(text_filter_, &QLineEdit::textChanged, this, [this] { refill_list(); });
    return box;
}

// Stacks the header, state and information lines, the shared row, the tabs and the buttons from
// top to bottom. Several widgets are kept as members or in buttons_, because later methods update
// them in place.
QWidget* RepairReviewWindow::build_right() {
    auto* panel = new QWidget;
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(8, 8, 8, 8);
    v->setSpacing(0);
    auto* header_row = new QHBoxLayout;
    header_row->setSpacing(8);  // only between shown widgets
    show_left_ = new QPushButton(QStringLiteral("▶ Найденные места"));
    // Shown only while the left panel is hidden; toggle_left_panel switches the two.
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
    // One line that may be cut at the window's smallest width; a click opens
    // the information lines below it.
    header_->setWordWrap(false);
    header_->setTextFormat(Qt::PlainText);
    // The ignored width hint lets a long header be cut instead of forcing the window wider.
    header_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no click signal, so eventFilter turns the release of a mouse button on it into
    // toggle_details.
    header_->installEventFilter(this);
    auto* details = new QPushButton(QStringLiteral("▸"));
    details->setObjectName(QStringLiteral("details_toggle"));
    details->setFixedWidth(details->fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 8);
    details->setToolTip(QStringLiteral("Показать или скрыть сведения о пункте"));
    connect(details, &QPushButton::clicked, this, [this] { toggle_details(); });
    buttons_[QStringLiteral("▸")] = details;
    header_row->addWidget(details);
    header_row->addWidget(header_, 1);
    v->addLayout(header_row);
    v->addSpacing(2);
    states_ = new QLabel;
    states_->setObjectName(QStringLiteral("states"));
    states_->setTextFormat(Qt::PlainText);
    states_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    v->addWidget(states_);
    v->addSpacing(4);
    info_ = new QLabel;
    info_->setWordWrap(true);
    info_->setMaximumWidth(850);
    info_->setTextFormat(Qt::PlainText);
    info_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info_->setVisible(false);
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
    // A range of 0 to 1 at value 0 draws an idle, empty bar; a range of 0 to 0 would show the
    // moving busy state.
    ai_progress_->setRange(0, 1);
    ai_progress_->setValue(0);
    wait->addWidget(ai_progress_);
    v->addWidget(wait_row_);
    v->addWidget(build_search_bar());

    outer_tabs_ = new QTabWidget;
    detail_tabs_ = new QTabWidget;
    // The tab index equals the position in kReviewViewKeys, and fill_shown_tab, search_target and
    // show_item convert between the two. A tab put in between would break that.
    for (std::size_t i = 0; i < kReviewViewKeys.size(); ++i) {
        const std::string key = kReviewViewKeys[i];
        auto* view = new CodeView(true);
        view->setObjectName(qs("view_" + key));
        // Prose wraps at the view's width; code never does.
        if (key == "ai") view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        view->setReadOnly(true);
        // Only the two proposal views are ever opened for editing, so only they keep an undo
        // history.
        view->setUndoRedoEnabled(key == "recommended" || key == "alternative");
        views_[key] = view;
        if (key == "recommended" || key == "alternative") {
            // A change that arrives while filling_ is set comes from the code loading a text and
            // is ignored. Any other marks the view as edited, which keeps show_item from
            // overwriting it and makes the apply button judge the view's own text.
            connect(view->document(), &QTextDocument::contentsChanged, this, [this, key, view] {
                if (filling_) return;
                edited_[key] = true;
                view->document()->setModified(false);
                view->refresh_gutter();
                refresh_apply_buttons();
            });
        }
        // The diff page is a container around its view, so a tab's widget is not always a
        // CodeView; the views have to be reached through views_.
        detail_tabs_->addTab(key == "diff" ? build_diff_tab(view) : view,
                             qs(review_tab_title(key)));
    }
    outer_tabs_->addTab(detail_tabs_, QStringLiteral("Основная"));
    // Must remain the second page, as compare_in_front tests for index 1.
    outer_tabs_->addTab(build_compare(), QStringLiteral("Сравнение кода"));
    // Connected after the pages are added, because the first addTab already emits currentChanged.
    // The tab is filled before the search looks at it.
    connect(detail_tabs_, &QTabWidget::currentChanged, this, [this] {
        fill_shown_tab();
        on_tab_changed();
    });
    connect(outer_tabs_, &QTabWidget::currentChanged, this, [this] { fill_shown_tab(); });
    v->addWidget(outer_tabs_, 1);
    v->addSpacing(10);

    // Three rows, so that no button text is cut on a window of the smallest
    // size: the changes of the method, the mark and the AI, the texts.
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    auto* row3 = new QHBoxLayout;
    row3->setSpacing(12);
    // The position decides the row: the first four go to the first row, the next three to the
    // second and the rest to the third.
    const char* names[] = {"Применить предложение",
                           "Применить альтернативу",
                           "Отменить ручную правку",
                           "Отклонить автоисправление",
                           "Проверено",
                           "AI-разбор",
                           "Отменить ожидание",
                           "Копировать вкладку",
                           "Экспорт контекста",
                           "Открыть fixed-extension"};
    int n = 0;
    for (const char* name : names) {
        auto* b = new QPushButton(QString::fromUtf8(name));
        b->setMinimumWidth(b->sizeHint().width());
        buttons_[b->text()] = b;
        (n < 4 ? row : n < 7 ? row2 : row3)->addWidget(b);
        ++n;
    }
    // The output folder's patch, beside its copy.
    auto* patch = new QPushButton(QStringLiteral("Открыть патч"));
    patch->setMinimumWidth(patch->sizeHint().width());
    buttons_[patch->text()] = patch;
    row3->addWidget(patch);
    buttons_[QStringLiteral("Проверено")]->setCheckable(true);
    // Uses clicked, not toggled: update_buttons calls setChecked for each item, which emits
    // toggled only, so showing an item does not change its mark.
    connect(buttons_[QStringLiteral("Проверено")], &QPushButton::clicked, this,
            [this] { toggle_reviewed(); });
    connect(buttons_[QStringLiteral("Отклонить автоисправление")], &QPushButton::clicked, this,
            [this] { reject_current(); });
    // Disabled at the start, when there is no request to cancel.
    buttons_[QStringLiteral("Отменить ожидание")]->setEnabled(false);
    connect(buttons_[QStringLiteral("Применить предложение")], &QPushButton::clicked, this,
            [this] { apply_recommended(); });
    connect(buttons_[QStringLiteral("Применить альтернативу")], &QPushButton::clicked, this,
            [this] { apply_alternative(); });
    connect(buttons_[QStringLiteral("Отменить ручную правку")], &QPushButton::clicked, this,
            [this] { revert_current(); });
    connect(buttons_[QStringLiteral("Открыть fixed-extension")], &QPushButton::clicked, this,
            [this] { open_fixed(); });
    connect(buttons_[QStringLiteral("Открыть патч")], &QPushButton::clicked, this,
            [this] { open_patch(); });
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
    row3->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("Обновить"));
    refresh->setMinimumWidth(refresh->sizeHint().width());
    connect(refresh, &QPushButton::clicked, this, [this] { reload(); });
    buttons_[refresh->text()] = refresh;
    row3->addWidget(refresh);
    v->addLayout(row);
    v->addSpacing(6);
    v->addLayout(row2);
    v->addSpacing(6);
    v->addLayout(row3);
    v->addSpacing(8);
    auto* legend = new QLabel(QStringLiteral(
        "ИСПРАВЛЕНО/ПРИМЕНЕНО — код уже находится в fixed-extension. ПРЕДЛОЖЕНИЕ/ВРУЧНУЮ/"
        "ОТКЛОНЕНО — требуется решение. ПРОВЕРИТЬ — автоматически не менялось. БЕЗ ИЗМЕНЕНИЙ — "
        "код не менялся. ✔ — пункт отмечен как проверенный. Копирование: Ctrl+C или ПКМ. "
        "«Экспорт контекста» сохраняет все вкладки одним TXT."));
    legend->setWordWrap(true);
    legend->setMaximumWidth(900);
    v->addWidget(legend);
    return panel;
}

// Builds the bar hidden; focus_code_search shows it in place of the wait row, and hide_code_search
// swaps them back.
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
    // Runs on each change of the text, so the result follows the typing and the remembered
    // positions are dropped with the old query.
    connect(search_entry_, &QLineEdit::textChanged, this, [this] { on_search_changed(); });
    row->addWidget(search_entry_, 1);
    row->addSpacing(4);
    auto narrow = [this](const QString& text, int chars) {
        auto* b = new QPushButton(text);
        // The width is measured in letters M of the button's font, so it grows with the font size.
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
    // Fixed at the width of twelve digits, so a changing status does not resize the entry beside
    // it.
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

// The Diff view under a row with its white-space toggle.
QWidget* RepairReviewWindow::build_diff_tab(CodeView* view) {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(5, 3, 5, 3);
    // show_item and set_text read this box too, so it must exist before the first item is shown.
    diff_space_box_ = new QCheckBox(QStringLiteral("Не учитывать пробелы"));
    diff_space_box_->setObjectName(QStringLiteral("diff_space_box"));
    diff_space_box_->setToolTip(
        QStringLiteral("Сравнивать строки без пробелов и табуляций в начале и в конце"));
    connect(diff_space_box_, &QCheckBox::toggled, this, [this] { refresh_diff_text(); });
    bar->addWidget(diff_space_box_);
    bar->addStretch(1);
    v->addLayout(bar);
    v->addWidget(view, 1);
    return tab;
}

// Recomputes the diff text alone after its toggle changes. Without an item there is nothing to
// compute, and the box's state is used when the next one is shown.
void RepairReviewWindow::refresh_diff_text() {
    const Record* item = current_item();
    if (!item) return;
    // The values are the text, whether it may be edited, and whether it still has to be put into
    // the view.
    fills_["diff"] = {diff_view_text(*item, diff_space_box_->isChecked()), false, true};
    // Fills the view now if its tab is in front; otherwise the entry stays pending until that tab
    // is opened.
    fill_shown_tab();
}

// Creates a box, a titled frame and a view for each key. The frames start outside the splitter,
// and the final refresh_compare_visibility call moves the ticked ones in.
QWidget* RepairReviewWindow::build_compare() {
    auto* tab = new QWidget;
    auto* v = new QVBoxLayout(tab);
    v->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(5, 5, 5, 3);
    bar->setSpacing(5);
    bar->addWidget(new QLabel(QStringLiteral("Панели:")));
    compare_split_ = new QSplitter(Qt::Horizontal);
    for (int i = 0; i < static_cast<int>(std::size(kComparePaneKeys)); ++i) {
        const std::string key = kComparePaneKeys[i];
        auto* box = new QCheckBox(QString::fromUtf8(kPaneTitles[i]));
        // The first three panes are ticked at the start. This is done before connecting, so the
        // handler does not run while the later panes do not exist yet.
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
        auto* pane = new CodeView(true);
        pane->set_row_labels({std::string()});  // the row-number gutter, empty until filled
        pane->setObjectName(qs("pane_" + key));
        pane->setReadOnly(true);
        pane->setUndoRedoEnabled(false);
        // Both scroll bars report under their pane's key, which tells compare_scrolled and
        // compare_hscrolled which position to copy to the others.
        connect(pane->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this, key] { compare_scrolled(key); });
        connect(pane->horizontalScrollBar(), &QScrollBar::valueChanged, this,
                [this, key] { compare_hscrolled(key); });
        fv->addWidget(pane, 1);
        panes_[key] = pane;
        pane_frames_[key] = frame;
        frame->setParent(tab);
        frame->hide();
    }
    bar->addStretch(1);
    // The options get a row of their own: eight pane boxes already fill the
    // width of a window of the smallest size.
    auto* options = new QHBoxLayout;
    options->setContentsMargins(5, 0, 5, 3);
    options->setSpacing(5);
    compare_space_box_ = new QCheckBox(QStringLiteral("Не учитывать пробелы"));
    compare_space_box_->setObjectName(QStringLiteral("compare_space_box"));
    compare_space_box_->setToolTip(
        QStringLiteral("Строки, различающиеся только пробелами в начале и в конце, не выделяются"));
    compare_space_box_->setChecked(true);
    // The option enters the alignment itself as well as the tints, so the whole comparison is
    // computed again, at once only if it is in front.
    connect(compare_space_box_, &QCheckBox::toggled, this, [this] {
        if (compare_raw_.empty()) return;
        compare_dirty_ = true;
        if (compare_in_front()) render_compare_aligned();
    });
    options->addWidget(compare_space_box_);
    options->addSpacing(12);
    // Has no handler: the scroll methods read its state on each movement. Ticking it therefore
    // moves nothing until a pane is scrolled next.
    sync_box_ = new QCheckBox(QStringLiteral("Синхронная прокрутка"));
    sync_box_->setChecked(true);
    options->addWidget(sync_box_);
    options->addStretch(1);
    v->addLayout(bar);
    v->addLayout(options);
    v->addWidget(compare_split_, 1);
    refresh_compare_visibility();
    return tab;
}

// Returns null for an unknown text, where the at() lookups used by the handlers would throw.
QPushButton* RepairReviewWindow::button(const QString& text) const {
    auto it = buttons_.find(text);
    return it == buttons_.end() ? nullptr : it->second;
}

// Gives the list a third of the width, but no more than leaves kRightWidth for the other side, and
// always between 300 and 430. At 1140, min(380, 310) gives 310 and 830; at 1420, min(473, 590) is
// cut to 430, which leaves 990.
void RepairReviewWindow::place_sash() {
    // With the list out of the splitter the first size would go to the right-hand side.
    if (!left_shown_) return;
    const int left = std::clamp(std::min(width() / 3, width() - kRightWidth), 300, 430);
    split_->setSizes({left, std::max(width() - left, 1)});
}

void RepairReviewWindow::toggle_left_panel() {
    if (left_shown_) {
        left_->hide();
        // The window becomes the parent, so the panel and its list stay alive and can still be
        // refilled while hidden.
        left_->setParent(this);  // out of the split
        left_->hide();
        left_shown_ = false;
        show_left_->setVisible(true);
    } else {
        split_->insertWidget(0, left_);
        // Stretch factors are set by index, and the indices shifted while the panel was out, so
        // the list's factor is set again.
        split_->setStretchFactor(0, 0);
        left_->show();
        left_shown_ = true;
        show_left_->setVisible(false);
        show_left_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        // Waits for the event loop, so the sizes are set after the panel is back in the layout.
        QTimer::singleShot(0, this, [this] { place_sash(); });
    }
}

// Looks the item up anew on each call and gives null when none is shown. Do not hold the pointer
// across reload, which replaces plan_.
const Record* RepairReviewWindow::current_item() const {
    return have_item_ ? review_find_item(plan_, current_index_) : nullptr;
}

// Reads everything into locals first. If a step throws, the error is shown, false is returned, and
// plan_, rows_ and the list stay as they were.
bool RepairReviewWindow::reload() {
    Record plan;
    std::optional<std::string> repaired;
    std::vector<ReviewRow> rows;
    try {
        // Runs before the plan is read, so what is loaded reflects the folder after any recovery;
        // a returned text is shown to the user below.
        repaired = recover_output_change(platform::user_path(out_dir_));
        plan = load_repair_plan(platform::user_path(out_dir_));
        rows = review_rows(plan);
    } catch (const std::exception& e) {
        dialogs().message(this, BoxKind::Error, QStringLiteral("Korvane"), qs(e.what()));
        return false;
    }
    if (repaired)
        dialogs().message(this, BoxKind::Information, QStringLiteral("Korvane"), qs(*repaired));
    refresh_patch_button();
    plan_ = std::move(plan);
    rows_ = std::move(rows);
    summary_->setText(qs(review_summary_line(plan_)));
    progress_->setText(qs(review_progress_line(plan_)));
    // The choices must exist before the saved ones are restored, since a saved value is found by
    // searching the box's entries.
    fill_filter_choices();
    // Saved settings are applied on the first successful load only; later loads keep what the user
    // has chosen since.
    if (!restoring_ && !filters_restored_) {
        filters_restored_ = true;
        restore_view_settings();
    }
    refill_list();
    return true;
}

// The iterator visits rows inside groups as well. Group titles carry no index and are passed over.
// Null means that no row has this index, for instance because the filters leave it out.
QTreeWidgetItem* RepairReviewWindow::list_row(long long index) const {
    for (QTreeWidgetItemIterator it(list_); *it; ++it) {
        const QVariant v = (*it)->data(0, Qt::UserRole);
        if (v.isValid() && v.toLongLong() == index) return *it;
    }
    return nullptr;
}

// Selects the row and shows its item. An index without a row changes nothing; find_in_current_tab
// handles that case by calling show_item itself.
void RepairReviewWindow::select_item(long long index) {
    QTreeWidgetItem* row = list_row(index);
    if (!row) return;
    // A row in a closed group is invisible, so its group is opened first.
    if (row->parent()) row->parent()->setExpanded(true);
    {
        // Without the block, on_select would show the item once and the call below a second time.
        const QSignalBlocker block(list_);
        list_->setCurrentItem(row);
        list_->scrollToItem(row);
    }
    if (!(have_item_ && index == current_index_)) edited_.clear();
    show_item(index);
}

ReviewFilter RepairReviewWindow::current_filter() const {
    ReviewFilter f;
    f.status = static_cast<ReviewStatusFilter>(filters_.at("status")->currentData().toInt());
    f.reviewed = static_cast<ReviewedFilter>(filters_.at("reviewed")->currentData().toInt());
    // The first entry of this box and of the next two holds an empty string, so an empty field
    // here stands for no restriction chosen.
    f.severity = filters_.at("severity")->currentData().toString().toStdString();
    f.kind = filters_.at("kind")->currentData().toString().toStdString();
    f.object_kind = filters_.at("object_kind")->currentData().toString().toStdString();
    f.text = text_filter_->text().toStdString();
    return f;
}

// The choices of the severity, kind and object-kind filters are the values
// the plan has; a chosen value stays chosen while the plan still has it.
void RepairReviewWindow::fill_filter_choices() {
    // Ties each box to the ReviewRow field it filters by, so one loop serves all three.
    const std::pair<const char*, std::string ReviewRow::*> columns[] = {
        {"severity", &ReviewRow::severity_code},
        {"kind", &ReviewRow::kind},
        {"object_kind", &ReviewRow::object_kind}};
    // Read in step with the loop through n, so the order must match that of columns.
    const char* const all[] = {"Любая важность", "Любой вид", "Любой объект"};
    int n = 0;
    for (const auto& [key, column] : columns) {
        QComboBox* box = filters_.at(key);
        // Taken before the box is cleared, because clearing loses the current entry.
        const QString chosen = box->currentData().toString();
        // Clearing and adding entries change the current index; each change would otherwise run
        // refill_list on a half-filled box.
        const QSignalBlocker block(box);
        box->clear();
        box->addItem(QString::fromUtf8(all[n++]), QString());
        std::vector<std::string> values = review_row_values(rows_, column);
        // Severities are ordered by their rank and not by their code; values of equal rank keep
        // the order they came in.
        if (column == &ReviewRow::severity_code)
            std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) {
                return review_severity_rank(a) < review_severity_rank(b);
            });
        for (const std::string& value : values)
            box->addItem(
                qs(column == &ReviewRow::severity_code ? review_severity_label(value) : value),
                qs(value));
        const int at = box->findData(chosen);
        // A value the plan no longer has gives -1 from findData, and the box falls back to its
        // first entry.
        box->setCurrentIndex(at < 0 ? 0 : at);
    }
}

// Rebuilds the list from rows_ with the current filters, sorting and grouping, then shows one
// item: the former one if it is still listed, otherwise the first row outside closed groups,
// otherwise the first row of all.
void RepairReviewWindow::refill_list() {
    // Restoring changes several boxes in a row, each with a signal; reload refills once when that
    // is done.
    if (restoring_) return;
    const auto sort = static_cast<ReviewSort>(filters_.at("sort")->currentData().toInt());
    const auto grouping =
        static_cast<ReviewGrouping>(filters_.at("grouping")->currentData().toInt());
    const std::vector<ReviewGroup> groups =
        review_list_groups(rows_, current_filter(), sort, grouping);
    const bool had = have_item_;
    const long long remembered = current_index_;
    long long select = -1, first_any = -1;
    bool grouped = false;
    {
        // Clearing a list with a selected row would report a selection change to on_select in the
        // middle of the rebuild.
        const QSignalBlocker block(list_);
        list_->clear();
        for (const ReviewGroup& group : groups) {
            QTreeWidgetItem* parent = nullptr;
            // A group without a title puts its rows at the top level.
            if (!group.title.empty()) {
                grouped = true;
                parent = new QTreeWidgetItem(list_);
                parent->setText(0, qs(group.title));
                // Spanning works only for an item that is already in a tree, hence after its
                // creation under list_.
                parent->setFirstColumnSpanned(true);
                // Enabled but not selectable, so a click on a title does not pick it as an item.
                parent->setFlags(Qt::ItemIsEnabled);
                QFont bold = parent->font(0);
                bold.setBold(true);
                parent->setFont(0, bold);
            }
            for (const ReviewRow& row : group.rows) {
                const QStringList texts = {row.reviewed ? QStringLiteral("✔") : QString(),
                                           qs(row.status), qs(row.severity), qs(row.object),
                                           qs(row.method)};
                auto* it =
                    parent ? new QTreeWidgetItem(parent, texts) : new QTreeWidgetItem(list_, texts);
                // The plan index is kept on column 0, where list_row and on_select read it.
                it->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(row.index));
                it->setToolTip(4, qs(row.module));
                const bool open = !parent || !group.collapsed;
                // Take a closed group with rows 4 and 5 and an open one with 7 and 9. With nothing
                // remembered, 7 is chosen and first_any is 4. If 5 was shown before, 5 is chosen
                // and stays, as 7 no longer finds select negative; select_item then opens its
                // group.
                if ((select < 0 && open) || (had && row.index == remembered)) select = row.index;
                if (first_any < 0) first_any = row.index;
            }
            if (parent) parent->setExpanded(!group.collapsed);
        }
        // The arrows for opening and closing are drawn only when there are groups.
        list_->setRootIsDecorated(grouped);
    }
    // Each filter change passes through here, so the choices are stored at once without a separate
    // save step.
    save_view_settings();
    // A plan without items is told apart from filters that let nothing through, as each has its
    // own message.
    if (rows_.empty()) {
        show_empty_plan();
        return;
    }
    // Only rows of a closed group pass: the first of them is shown.
    if (select < 0) select = first_any;
    if (select < 0) {
        // Nothing passes the filters.
        have_item_ = false;
        header_->setText(QStringLiteral("Нет пунктов с выбранными условиями."));
        states_->clear();
        info_->clear();
        update_buttons(Record());
        return;
    }
    select_item(select);
}

// Clears the views and panes of the former item and shows a hint in the information line, which is
// made visible even if the details are closed.
void RepairReviewWindow::show_empty_plan() {
    have_item_ = false;
    header_->setText(QStringLiteral("В repair-plan.json нет элементов для просмотра."));
    states_->clear();
    info_->setText(
        QStringLiteral("Если анализ и исправление завершились без ошибок, проверьте summary в "
                       "основном окне."));
    info_->setVisible(true);
    // Drops texts that are still pending, or opening a tab later would bring back the former item.
    fills_.clear();
    // The keys are kept with empty texts: the at() lookups stay valid, and since the map itself is
    // not empty, the next render does run and empties the panes.
    for (const char* key : kComparePaneKeys)
        compare_raw_[key] = std::string();
    changes_.clear();
    compare_dirty_ = true;
    for (const auto& [key, view] : views_) {
        // Emptying a proposal view must not count as the user's edit; the blocked signals and
        // filling_ both prevent that.
        const QSignalBlocker block(view->document());
        filling_ = true;
        view->set_code(std::string());
        filling_ = false;
    }
    update_buttons(Record());
}

void RepairReviewWindow::toggle_details() {
    details_shown_ = !details_shown_;
    // Without an item the line stays visible, because it may hold the hint for an empty plan.
    info_->setVisible(details_shown_ || !have_item_);
    // The key is the button's first text; the text shown changes, the entry in buttons_ does not.
    buttons_.at(QStringLiteral("▸"))
        ->setText(details_shown_ ? QStringLiteral("▾") : QStringLiteral("▸"));
}

// Brings different spellings of one folder to the same text. "/data/out/./fixed/" normalises to
// "/data/out/fixed/", which has no file name, so its parent "/data/out/fixed" is used. A root
// keeps its slash. Links are not resolved, as the normalising works on the text alone.
std::string review_folder_key(const std::string& out_dir) {
    // With an error code given, a failure of absolute() does not throw but yields an empty path.
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(platform::user_path(out_dir), ec);
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return path_text(p);
}

// QSettings takes slashes in a key as group separators, so the folder's path cannot be the name
// itself; its hash is a plain hex string of fixed length, one group per folder.
QString RepairReviewWindow::settings_key() const {
    const QByteArray text = QByteArray::fromStdString(review_folder_key(out_dir_));
    return QStringLiteral("review/") +
           QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha1).toHex());
}

// Kept in the user's settings, never in the output folder.
void RepairReviewWindow::save_view_settings() const {
    // Before the first restore the widgets still hold defaults, and saving them would overwrite
    // the stored choices.
    if (restoring_ || !filters_restored_) return;
    QSettings settings;
    settings.beginGroup(settings_key());
    for (const auto& [key, box] : filters_)
        settings.setValue(qs(key), box->currentData());
    settings.setValue(QStringLiteral("text"), text_filter_->text());
    QList<QVariant> widths;
    // Leaves out the last column: with five columns, widths 0 to 3 are stored.
    for (int c = 0; c + 1 < list_->columnCount(); ++c)
        widths.push_back(list_->columnWidth(c));
    settings.setValue(QStringLiteral("widths"), widths);
    settings.endGroup();
}

void RepairReviewWindow::restore_view_settings() {
    // While set, the boxes' signals do not refill the list, and the column changes below do not
    // save a half-restored state.
    restoring_ = true;
    QSettings settings;
    settings.beginGroup(settings_key());
    for (const auto& [key, box] : filters_) {
        const QVariant value = settings.value(qs(key));
        // A setting that was never saved leaves the box at its present entry.
        if (!value.isValid()) continue;
        const int at = box->findData(value);
        // A saved value that the present plan does not offer is ignored.
        if (at >= 0) box->setCurrentIndex(at);
    }
    text_filter_->setText(settings.value(QStringLiteral("text")).toString());
    const QList<QVariant> widths = settings.value(QStringLiteral("widths")).toList();
    // Stops at the shorter of the stored list and the stored columns, and skips widths that do not
    // convert to a positive number.
    for (int c = 0; c < widths.size() && c + 1 < list_->columnCount(); ++c)
        if (widths[c].toInt() > 0) list_->setColumnWidth(c, widths[c].toInt());
    settings.endGroup();
    restoring_ = false;
}

// Answers a selection by the user. Clearing the selection or picking a group's title leaves the
// shown item as it is.
void RepairReviewWindow::on_select() {
    const auto selected = list_->selectedItems();
    if (selected.isEmpty()) return;
    if (!selected.front()->data(0, Qt::UserRole).isValid()) return;  // a group's title
    const long long index = selected.front()->data(0, Qt::UserRole).toLongLong();
    // Selecting the shown item again keeps its edits; another item starts without them.
    if (!(have_item_ && index == current_index_)) edited_.clear();
    show_item(index);
}

// Fills the view before handing it out, so a caller gets the current text even if the tab was
// never opened.
CodeView* RepairReviewWindow::view(const std::string& key) {
    ensure_filled(key);
    return views_.at(key);
}

// The compare counterpart of view(): it renders a dirty comparison first and fills the pane even
// when it is hidden.
CodeView* RepairReviewWindow::pane(const std::string& key) {
    if (compare_dirty_) render_compare_aligned();
    ensure_pane_filled(key);
    return panes_.at(key);
}

// Loads a text with its styles but does not apply them; ensure_filled does that once the change
// marks are added.
void RepairReviewWindow::set_text(const std::string& key, const std::string& text, bool editable) {
    CodeView* view = views_.at(key);
    // Stays set until the end, so the contentsChanged handler of the proposal views does not take
    // the loading for an edit.
    filling_ = true;
    view->setReadOnly(false);
    view->set_code(text);
    if (key == "diff") {
        // The box must be in the state the text was made with; show_item and refresh_diff_text
        // both read it when they prepare the diff.
        view->add_styles(diff_word_spans(text, diff_space_box_->isChecked()),
                         diff_line_styles(text));
    } else if (key != "ai") {
        view->add_styles(bsl_highlight_spans(text), is_extension_view(key)
                                                        ? extension_block_styles(text)
                                                        : std::vector<LineStyle>{});
    }
    view->document()->setModified(false);
    view->setReadOnly(!editable);
    filling_ = false;
}

// Puts a waiting text into its view, once. An edited proposal is not touched, since show_item
// gives it no new pending entry.
void RepairReviewWindow::ensure_filled(const std::string& key) {
    auto it = fills_.find(key);
    if (it == fills_.end() || !it->second.pending) return;
    it->second.pending = false;
    set_text(key, it->second.text, it->second.editable);
    // The marks are added before apply_styles, so syntax colours and changed lines are drawn in
    // one pass.
    mark_changes(key);
    CodeView* v = views_.at(key);
    v->apply_styles();
    v->refresh_gutter();
}

// Computes the changed lines between two texts of the shown item once per pair: the "before" and
// "after" views both ask for "before>after". show_item and show_empty_plan clear the cache, after
// which an earlier reference is no longer valid.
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
    // Used when the view shows the source of a change; new_side serves the view that shows its
    // outcome.
    auto old_side = [&](const std::string& to, bool with_markers) {
        for (std::size_t i : changes(key, to).old_lines) {
            styles.push_back({i, CodeStyle::ChangedOriginal});
            if (with_markers) v->markers().add(static_cast<long long>(i) + 1, "-");
        }
    };
    auto new_side = [&](const std::string& from) {
        const ChangedLines& ch = changes(from, key);
        // new_lines and new_markers run in parallel: entry k of one belongs to entry k of the
        // other.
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
        // An edited proposal is left out, because compare_raw_ still holds its original text and
        // not what its view shows.
        for (const char* other : {"recommended", "alternative"})
            if (!compare_raw_.at(other).empty() && !edited_[other]) old_side(other, false);
    } else if (key == "result") {
        new_side("extension");
    } else if ((key == "recommended" || key == "alternative") && !compare_raw_.at(key).empty()) {
        new_side("extension");
    } else if (key == "moved_before" && !compare_raw_.at("moved_after").empty()) {
        old_side("moved_after", true);
    } else if (key == "moved_after" && !compare_raw_.at(key).empty()) {
        new_side("moved_before");
    }
    if (!styles.empty()) v->add_styles({}, styles);
}

bool RepairReviewWindow::compare_in_front() const {
    return outer_tabs_->currentIndex() == 1;
}

// Fills only what is in front. The other views stay pending, so stepping through the list does not
// style texts nobody opens.
void RepairReviewWindow::fill_shown_tab() {
    if (compare_in_front()) {
        if (compare_dirty_) render_compare_aligned();
    } else {
        const int i = detail_tabs_->currentIndex();
        if (i >= 0) ensure_filled(kReviewViewKeys[static_cast<std::size_t>(i)]);
    }
}

// Makes the item current, collects its texts and fills the visible tab. An unknown index leaves
// the window unchanged. Callers clear edited_ first when the item differs, since edits still
// recorded there are kept.
void RepairReviewWindow::show_item(long long index) {
    const Record* found = review_find_item(plan_, index);
    if (!found) return;
    const Record item = *found;
    have_item_ = true;
    current_index_ = index;
    header_->setText(qs(review_item_header(item)));
    info_->setText(qs(review_item_information(item)));
    info_->setVisible(details_shown_);
    std::vector<std::string> states;
    const std::string object = review_item_object(item);
    if (!object.empty()) states.push_back(object);
    const std::string words = review_view_states(item);
    if (!words.empty()) states.push_back(words);
    const std::string mark = review_mark_line(item);
    if (!mark.empty()) states.push_back("✔ " + mark);
    states_->setText(qs(join(states, "  ·  ")));
    // Set for each view before it is filled, so that the gutter numbers start from the item's own
    // first line.
    for (const char* key : kReviewViewKeys)
        views_.at(key)->set_first_line_number(review_first_line_number(item, key));
    for (const char* key : kComparePaneKeys)
        compare_first_[key] = review_first_line_number(item, key);

    const std::string result = review_result_text(item);
    // Replaced as a whole with all eight keys, which the at() lookups in the rendering and marking
    // code depend on.
    compare_raw_ = {{"before", review_before_text(item)},
                    {"after", review_after_text(item)},
                    {"extension", review_extension_text(item)},
                    {"result", result},
                    {"recommended", review_recommended_text(item)},
                    {"alternative", review_alternative_text(item)},
                    {"moved_before", review_moved_before_text(item)},
                    {"moved_after", review_moved_after_text(item)}};
    // The cached changes belong to the former item's texts and would mark wrong lines in the new
    // ones.
    changes_.clear();
    for (const char* key : {"before", "after", "extension", "result"})
        fills_[key] = {compare_raw_.at(key), false, true};
    for (const char* key : {"recommended", "alternative"})
        if (!edited_[key]) fills_[key] = {compare_raw_.at(key), true, true};  // an edit stays
    fills_["diff"] = {diff_view_text(item, diff_space_box_->isChecked()), false, true};
    // A note held in ai_notes_ for this item takes precedence over the AI text stored in the plan.
    auto note = ai_notes_.find(index);
    fills_["ai"] = {
        note != ai_notes_.end() ? note->second : review_display_text("ai", review_ai_text(item)),
        false, true};
    const bool moved = !compare_raw_.at("moved_after").empty();
    for (const char* key : {"moved_before", "moved_after"}) {
        fills_[key] = {compare_raw_.at(key), false, true};
        pane_boxes_.at(key)->setVisible(moved);
        // A real change of the box runs refresh_compare_visibility, which may render at once, so
        // compare_raw_ and compare_first_ must already hold the new item here.
        if (pane_boxes_.at(key)->isChecked() != moved) pane_boxes_.at(key)->setChecked(moved);
    }
    // Hiding the current tab makes Qt choose another and emit currentChanged, which fills it; all
    // entries of fills_ therefore have to be ready before this loop.
    for (std::size_t i = 0; i < kReviewViewKeys.size(); ++i)
        detail_tabs_->setTabVisible(static_cast<int>(i),
                                    moved || !is_moved_view(kReviewViewKeys[i]));
    // Set again even if a box change above has rendered already, so the comparison is built from
    // the final state.
    compare_dirty_ = true;
    fill_shown_tab();
    update_buttons(item);
}

// An empty record (nothing shown) disables every action on an item.
void RepairReviewWindow::update_buttons(const Record& item) {
    // have_item_ is tested beside each rule, so the answer for an empty record does not depend on
    // what the review functions return for one.
    const bool shown = have_item_;
    refresh_apply_buttons();
    buttons_.at(QStringLiteral("Отменить ручную правку"))
        ->setEnabled(shown && review_can_revert(item));
    buttons_.at(QStringLiteral("Отклонить автоисправление"))
        ->setEnabled(shown && review_can_reject(item));
    buttons_.at(QStringLiteral("AI-разбор"))
        ->setEnabled(shown && review_can_ask_ai(ai_, item, ai_busy_));
    QPushButton* mark = buttons_.at(QStringLiteral("Проверено"));
    mark->setEnabled(shown);
    // Shows the mark stored in the record, which also corrects the check state that a click has
    // just flipped.
    mark->setChecked(shown && item_reviewed(item));
    for (const char* name : {"Копировать вкладку", "Экспорт контекста"})
        buttons_.at(QString::fromUtf8(name))->setEnabled(shown);
}

// Of the buttons, the AI one alone depends on these settings, so only it is updated; without an
// item it is disabled.
void RepairReviewWindow::set_ai_settings(const ReviewAiSettings& ai) {
    ai_ = normalise_review_ai_settings(ai);
    const Record* item = current_item();
    buttons_.at(QStringLiteral("AI-разбор"))
        ->setEnabled(item && review_can_ask_ai(ai_, *item, ai_busy_));
}

// Each apply button follows the text its view holds now: a text that
// changes nothing leaves its button disabled with the reason.
void RepairReviewWindow::refresh_apply_buttons() {
    // Runs after each edit of a proposal as well as for a new item, so a button can change while
    // the user types.
    const Record* item = have_item_ ? review_find_item(plan_, current_index_) : nullptr;
    static const std::pair<const char*, const char*> kButtons[] = {
        {"recommended", "Применить предложение"}, {"alternative", "Применить альтернативу"}};
    for (const auto& [key, title] : kButtons) {
        QPushButton* b = buttons_.at(QString::fromUtf8(title));
        // An edited view applies its own text; otherwise the item's.
        const std::string text = edited_[key] ? view_raw_text(*views_.at(key)) : fills_[key].text;
        // Without an item a default state is used instead of asking for a rule.
        const ReviewApplyButton state =
            item ? review_apply_button(*item, text) : ReviewApplyButton{};
        b->setEnabled(state.enabled);
        b->setToolTip(qs(state.tooltip));
    }
}

}  // namespace korvane::gui
