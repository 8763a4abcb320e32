// The review window on a small plan: list order and summary, what each status
// shows, button states, the comparison's alignment, tints and scrolling, the
// gutter after scrolling and editing, an edit surviving "Обновить", load errors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QThread>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWheelEvent>
#include <filesystem>
#include <sstream>

#include <sys/stat.h>

#include "ai_test_server.hpp"
#include "cli/plan_cli.hpp"
#include "engine/ai/analysis.hpp"
#include "engine/core/difflib.hpp"
#include "engine/core/json_io.hpp"
#include "engine/repair/plan.hpp"
#include "engine/repair/prepare.hpp"
#include "engine/review/compare_align.hpp"
#include "engine/review/context_export.hpp"
#include "gui/dialogs.hpp"
#include "gui/review/review_window.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace korvane {
namespace {

using gui::RepairReviewWindow;

// Stands in for the program's message boxes while a test runs. Shown boxes and asked questions are
// stored as "title: text", and the replies come from the two preset fields, so nothing waits for a
// click and a test can compare the whole wording.
class BoxRecorder : public gui::Dialogs {
  public:
    // The kind of box is dropped here, so no test can tell a warning from an error by the record;
    // the title and the text are what can be checked.
    void message(QWidget*, gui::BoxKind, const QString& title, const QString& text) override {
        boxes.push_back(title + ": " + text);
    }
    bool question(QWidget*, const QString& title, const QString& text) override {
        questions.push_back(title + ": " + text);
        return answer;
    }
    // Records the title alone, not the prompt or the initial text, and replies with the preset
    // note.
    std::optional<QString> ask_text(QWidget*, const QString& title, const QString&,
                                    const QString&) override {
        questions.push_back(title);
        return note;
    }
    // An empty optional plays the user cancelling the input, which is different from confirming an
    // empty text.
    std::optional<QString> note = QStringLiteral("Иванов: принято");
    std::vector<QString> boxes;
    std::vector<QString> questions;
    bool answer = true;
};

// Builds n lines numbered from 0, each closed by a line break: numbered(2, "a") gives
// "a0;\na1;\n". Because of the last break an editor shows one more, empty, block than there are
// lines.
std::string numbered(int n, const char* prefix) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += std::string(prefix) + std::to_string(i) + ";\n";
    return out;
}

// Three items whose statuses lead to different headers, buttons and tabs. Their order in the array
// is the plan order, which differs from the order of the list (3, 2, 1), and several tests depend
// on that difference.
Record sample_plan() {
    Record items = Record::array();
    items.push_back({{"index", 1},
                     {"status", "NO_CHANGE"},
                     {"severity", "OK"},
                     {"annotation", "После"},
                     {"target_method", "ПриЗаписи"},
                     {"extension_module", "Documents/Заказ/Ext/ObjectModule.bsl"},
                     {"extension_method", "Расш_ПриЗаписи"},
                     {"old_method_text", "A\nB0\nC"},
                     {"new_method_text", "A\nB\nC"},
                     {"extension_method_text", "A\nX\nB\nC"},
                     {"baseline_method_text", "A\nX\nB\nC"},
                     {"extension_method_lines", {10, 13}}});
    // The line ranges fit the texts: 120 to 419 is 300 lines, as many as numbered(300, ...) makes,
    // and 50 to 52 covers the three lines of the extension's method. The gutter test computes its
    // numbers from these, so text and range have to change together.
    items.push_back({{"index", 2},
                     {"status", "PROPOSAL_READY"},
                     {"severity", "HIGH"},
                     {"annotation", "ИзменениеИКонтроль"},
                     {"target_method", "Проведение"},
                     {"extension_module", "CommonModules/М/Ext/Module.bsl"},
                     {"extension_method", "Расш_Проведение"},
                     {"old_method_text", numbered(300, "Старая")},
                     {"new_method_text", numbered(300, "Новая")},
                     {"extension_method_text", "Процедура П()\n\tа = 1;\nКонецПроцедуры\n"},
                     {"old_method_lines", {120, 419}},
                     {"extension_method_lines", {50, 52}},
                     {"proposal",
                      {{"recommended_text", "Процедура П()\n\tа = 2;\nКонецПроцедуры\n"},
                       {"alternative_text", ""},
                       {"recommended_strategy", "merge"},
                       {"rationale", "потому что"}}}});
    // Leaves out the annotation and the target method and holds null for the proposal, so the
    // window has to cope with absent and null fields. The text for the proposal tab then comes
    // from user_applied_text.
    items.push_back({{"index", 3},
                     {"status", "USER_APPLIED"},
                     {"severity", "CRITICAL"},
                     {"extension_module", "x"},
                     {"extension_method", "y"},
                     {"user_applied_text", "применено"},
                     {"extension_method_text", "было"},
                     {"proposal", nullptr},
                     {"human", nullptr}});
    Record plan = Record::object();
    plan["items"] = items;
    return plan;
}

// Gives each test a temporary folder with the sample plan, a recorder for the boxes and a shown
// window on that folder. The methods text() and pane() read two different sets of widgets that
// share key names: "before" is both a detail tab and a comparison pane, and the pane's text can
// hold extra alignment rows.
class ReviewWindow : public ::testing::Test {
  protected:
    // The recorder is installed and the plan written before the window is made, because the
    // constructor already loads the folder and may raise a box. The AI settings are filled in
    // because the AI button's state depends on them as well as on the item; no test of this
    // fixture sends a request.
    void SetUp() override {
        gui::set_dialogs(&boxes);
        write_plan(sample_plan());
        ReviewAiSettings ai;
        ai.provider = "Ollama";
        ai.url = "http://127.0.0.1:1";
        ai.model = "m";
        window = std::make_unique<RepairReviewWindow>(nullptr, path_text(dir.path()), ai);
        window->show();
        QApplication::processEvents();
    }
    // The window goes first, so that as long as it exists its boxes still reach the recorder.
    void TearDown() override {
        window.reset();
        gui::set_dialogs(nullptr);
    }
    // Replaces the plan on disk. An existing window keeps showing what it loaded until reload() is
    // called.
    void write_plan(const Record& plan) {
        write_text_file(dir / "repair-plan.json", dump_json(plan));
    }
    std::string text(const char* key) { return gui::view_raw_text(*window->view(key)); }
    std::string pane(const char* key) { return gui::view_raw_text(*window->pane(key)); }
    // The rows of the sample plan in its list order before the to-do order:
    // #2 (PROPOSAL_READY), #3 (USER_APPLIED), #1 (NO_CHANGE).
    void select_row(int row) {
        // The argument is a position in this table, not a row of the tree: 0 selects item 2, which
        // is the second row of the list. It has to be 0, 1 or 2.
        const long long index[] = {2, 3, 1};
        window->select_item(index[row]);
        QApplication::processEvents();
    }

    testing::TempDir dir;
    BoxRecorder boxes;
    std::unique_ptr<RepairReviewWindow> window;
};

// Checks the list and the summary once, then walks through the three items and compares the
// header, the state line, the buttons and the proposal text with a table.
TEST_F(ReviewWindow, ListSummaryAndEachStatus) {
    // The to-do order: severity first; the unchanged item in its closed group.
    QTreeWidget* list = window->list();
    // Two items plus one group row make three; the unchanged item is counted inside its group, not
    // at the top level.
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The CRITICAL item 3 stands before the HIGH item 2 although its change is already applied:
    // severity outranks the need for a decision.
    EXPECT_EQ(list->topLevelItem(0)->text(1), QStringLiteral("ПРИМЕНЕНО"));
    EXPECT_EQ(list->topLevelItem(1)->text(1), QStringLiteral("ПРЕДЛОЖЕНИЕ"));
    EXPECT_EQ(list->topLevelItem(1)->text(3), QStringLiteral("Общий модуль.М"));
    QTreeWidgetItem* unchanged = list->topLevelItem(2);
    EXPECT_EQ(unchanged->text(0), QStringLiteral("Без изменений логики (1)"));
    EXPECT_FALSE(unchanged->isExpanded());
    ASSERT_EQ(unchanged->childCount(), 1);
    EXPECT_EQ(unchanged->child(0)->text(4), QStringLiteral("ПриЗаписи"));
    EXPECT_EQ(window->progress()->text(), QStringLiteral("Проверено 0 из 3"));
    // The four counters split the total: item 2 needs a decision, item 3 is fixed and item 1 is
    // unchanged, so 1 + 0 + 1 + 1 = 3.
    EXPECT_EQ(window->summary()->text(),
              QStringLiteral("Всего: 3   требуют решения: 1   проверить: 0   исправлено: 1   "
                             "без изменений: 1"));
    // One row of expectations. The apply flag covers both apply buttons, and row is the argument
    // of select_row().
    struct Case {
        int row;
        const char* header;
        const char* states;
        bool apply, revert, ai;
        const char* recommended;
    };
    // The tab titles stay short; the state words are in the line under the header.
    const Case cases[] = {
        {0, "#2  ПРЕДЛОЖЕНО — НЕ ПРИМЕНЕНО  &ИзменениеИКонтроль(\"Проведение\")",
         "Общий модуль.М  ·  Результат: без изменений · Предложение: не применено", true, false,
         true, "Процедура П()\n\tа = 2;\nКонецПроцедуры\n"},
        {1, "#3  ПРИМЕНЕНО ПОЛЬЗОВАТЕЛЕМ  &(\"\")", "Результат: изменен · Предложение: применено",
         false, true, false, "применено"},
        {2, "#1  НЕ ИЗМЕНЕНО  &После(\"ПриЗаписи\")", "Документ.Заказ  ·  Результат: без изменений",
         false, false, true, ""},
    };
    for (const auto& c : cases) {
        select_row(c.row);
        EXPECT_EQ(window->header()->text(), QString::fromUtf8(c.header)) << c.row;
        EXPECT_EQ(window->states()->text(), QString::fromUtf8(c.states)) << c.row;
        EXPECT_EQ(window->detail_tabs()->tabText(3), QStringLiteral("Результат")) << c.row;
        EXPECT_EQ(window->detail_tabs()->tabText(4), QStringLiteral("Предложение")) << c.row;
        EXPECT_EQ(window->button("Применить предложение")->isEnabled(), c.apply) << c.row;
        // Item 2 has an empty alternative text and the button is still expected to be enabled: its
        // state follows the item's status, and an empty text is dealt with when the user tries to
        // apply it.
        EXPECT_EQ(window->button("Применить альтернативу")->isEnabled(), c.apply) << c.row;
        EXPECT_EQ(window->button("Отменить ручную правку")->isEnabled(), c.revert) << c.row;
        EXPECT_EQ(window->button("AI-разбор")->isEnabled(), c.ai) << c.row;
        // For the applied item this is the text the user applied, since its proposal is null; for
        // the unchanged item the tab is empty.
        EXPECT_EQ(text("recommended"), c.recommended) << c.row;
    }
    // No request is running, so there is nothing to stop waiting for, whichever item is shown.
    EXPECT_FALSE(window->button("Отменить ожидание")->isEnabled());
}

// Follows the comparison from aligned rows through the painted tint to scrolling. It switches
// between the outer tabs and between items, so the later steps depend on the selection and the
// scroll positions left by the earlier ones.
TEST_F(ReviewWindow, ComparisonAlignsTintsAndScrollsTogether) {
    select_row(2);  // item 1: AFTER A,B,C; EXTENSION A,X,B,C; BEFORE A,B0,C
    // The three texts are laid out on four common rows: A, X, B or B0, C. X exists in the
    // extension alone, so the other two panes get an empty row there, and B0 shares a row with B
    // because it is its changed form.
    EXPECT_EQ(pane("after"), "A\n\nB\nC");
    EXPECT_EQ(pane("extension"), "A\nX\nB\nC");
    EXPECT_EQ(pane("before"), "A\n\nB0\nC");
    using V = std::vector<LineStyle>;
    // Rows count from 0 and include the inserted empty ones. The tints agree with a comparison
    // against the AFTER pane: the extension differs from it in row 1 (X against nothing), the old
    // version in row 2 (B0 against B). Row 1 of the old version is empty on both sides and gets no
    // tint.
    EXPECT_EQ(window->pane("extension")->line_styles(), (V{{1, CodeStyle::CompareChanged}}));
    EXPECT_EQ(window->pane("before")->line_styles(), (V{{2, CodeStyle::CompareChanged}}));
    // Tints are painted across the whole row, so an empty row shows its tint too.
    window->outer_tabs()->setCurrentIndex(1);
    // The tab has just come to the front; its panes need their layout and size before a picture of
    // them means anything.
    QApplication::processEvents();
    gui::CodeView* ext = window->pane("extension");
    const QImage shot = ext->viewport()->grab().toImage();
    // Reads a pixel 3 columns from the right edge at the middle height of a row. The short texts
    // end far to the left of it, so the colour found is the row's background. The mask removes the
    // alpha byte, because the expected values are plain RGB.
    auto right_edge = [&](int block) {
        const QRect r = ext->cursorRect(QTextCursor(ext->document()->findBlockByNumber(block)));
        return shot.pixelColor(shot.width() - 3, r.center().y()).rgb() & 0xFFFFFF;
    };
    // The changed row is tinted out to the edge, while its unchanged neighbour above stays white,
    // so the tint is not simply the pane's background.
    EXPECT_EQ(right_edge(1), 0xFFF0B8u);
    EXPECT_EQ(right_edge(0), 0xFFFFFFu);
    window->outer_tabs()->setCurrentIndex(0);

    // Panes follow each other through their scroll bars.
    select_row(0);  // 300-line methods
    // The bars are fetched after the item was changed to the long methods; with the four-row item
    // there would be nothing to scroll.
    auto* before = window->pane("before")->verticalScrollBar();
    auto* after = window->pane("after")->verticalScrollBar();
    auto* result = window->pane("result")->verticalScrollBar();
    // Moving one bar in code is enough to move the other pane: the coupling hangs on the bar's
    // value and not on the wheel or the mouse.
    before->setValue(40);
    EXPECT_EQ(after->value(), 40);
    EXPECT_EQ(result->value(), 0);  // hidden panes stay
    // With the flag off the panes drift apart: one stands at 60, the other stays at 40.
    window->sync_box()->setChecked(false);
    before->setValue(60);
    EXPECT_EQ(after->value(), 40);
    window->sync_box()->setChecked(true);

    // The wheel: one line per event; a purely horizontal event does not scroll down.
    QWheelEvent horizontal(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(-120, 0), Qt::NoButton,
                           Qt::NoModifier, Qt::NoScrollPhase, false);
    // The vertical part of this event is 0. A handler that asks merely "is it positive, else go
    // down" would scroll here, so the value has to stay at 40.
    QApplication::sendEvent(window->pane("after")->viewport(), &horizontal);
    EXPECT_EQ(after->value(), 40);
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    // One notch of the wheel is 120 units. Qt's usual default would move about three lines for it,
    // and the expected value of 41 fixes one line.
    QApplication::sendEvent(window->pane("after")->viewport(), &down);
    EXPECT_EQ(after->value(), 41);
    // The panes stood at 60 and 40 when the flag was switched on again, and both end at 41.
    // Synchronous scrolling brings them to the same row and does not preserve an earlier distance.
    EXPECT_EQ(before->value(), 41);

    // Unchecking every pane leaves the split empty; the wheel does nothing.
    for (const char* key : kComparePaneKeys)
        window->pane_box(key)->setChecked(false);
    EXPECT_EQ(window->compare_split()->count(), 0);
    // There is no check right after this call: getting past it with no pane in the split is the
    // test.
    window->compare_scroll_all(1);
    // This pane was hidden during the whole test, so it shows that a pane can be put into an
    // emptied split, not just kept in it.
    window->pane_box("result")->setChecked(true);
    EXPECT_EQ(window->compare_split()->count(), 1);
}

// One item whose versions differ in indentation, in one word and in width.
Record whitespace_plan() {
    // The long word makes the lines wider than a pane, which gives the sideways scroll bars a
    // range to move in.
    const std::string wide(200, 'w');
    // The line "а = 1;" is indented with a tab here and with four spaces in the other two
    // versions, so it differs in white space alone.
    const std::string ext = "Процедура П()\n\tа = 1;\n\tб = " + wide + ";\nКонецПроцедуры";
    const std::string rec =
        "Процедура П()\n    а = 1;\n\tб = " + wide + ";\n\tв = 2;\nКонецПроцедуры";
    Record items = Record::array();
    // The old text equals the extension's text, so both panes must get equal tints. The new text
    // has one line more (20 to 24 against 7 to 10), and it differs from the recommended text in a
    // single character, 3 against 2, which is the case for marking one word inside a line.
    items.push_back({{"index", 1},
                     {"status", "PROPOSAL_READY"},
                     {"severity", "HIGH"},
                     {"annotation", "ИзменениеИКонтроль"},
                     {"target_method", "П"},
                     {"extension_module", "CommonModules/М/Ext/Module.bsl"},
                     {"extension_method", "П"},
                     {"old_method_text", ext},
                     {"new_method_text",
                      "Процедура П()\n    а = 1;\n\tб = " + wide + ";\n\tв = 3;\nКонецПроцедуры"},
                     {"extension_method_text", ext},
                     {"old_method_lines", {7, 10}},
                     {"new_method_lines", {20, 24}},
                     {"extension_method_lines", {100, 103}},
                     {"proposal",
                      {{"recommended_text", rec},
                       {"alternative_text", ""},
                       {"recommended_diff", unified_diff_of_texts(ext, rec, 800)}}}});
    Record plan = Record::object();
    plan["items"] = items;
    return plan;
}

// The colour painted under the character at a document position of a pane.
std::uint32_t colour_at(gui::CodeView* view, int position) {
    // Takes a fresh picture at each call, so it sees the current painting, but the position has to
    // be inside the visible part of the pane. The point lies 3 pixels right of the character's
    // left edge and 1 pixel below its top, where the background shows rather than the glyph.
    QTextCursor c(view->document());
    c.setPosition(position);
    const QRect r = view->cursorRect(c);
    const QImage shot = view->viewport()->grab().toImage();
    return shot.pixelColor(r.left() + 3, r.top() + 1).rgb() & 0xFFFFFF;
}

// Works on the plan with the white space differences: first the tints and the gutters with the
// option on, then the option off and on again, then sideways scrolling between the panes.
TEST_F(ReviewWindow, ComparisonWhiteSpaceToggleWordsAndGutters) {
    write_plan(whitespace_plan());
    // The window was opened on the sample plan; from here on it shows the single item of the new
    // one.
    ASSERT_TRUE(window->reload());
    window->outer_tabs()->setCurrentIndex(1);
    QApplication::processEvents();
    using V = std::vector<LineStyle>;
    const CodeStyle C = CodeStyle::CompareChanged;
    // On at start: the re-indented line 2 is not tinted, the new line 4 is,
    // and "3" against "2" is the changed word.
    ASSERT_TRUE(window->compare_space_box()->isChecked());
    // In these two panes row 3 is the inserted empty row opposite "в = 3;". It is tinted because
    // AFTER has text there, unlike an empty row that faces another empty one.
    EXPECT_EQ(window->pane("before")->line_styles(), (V{{3, C}}));
    EXPECT_EQ(window->pane("extension")->line_styles(), (V{{3, C}}));
    gui::CodeView* after = window->pane("after");
    const QTextBlock row4 = after->document()->findBlockByNumber(3);
    // Guards the positions used below: if the alignment put another line into row 3, the offsets
    // would point at the wrong characters.
    ASSERT_EQ(row4.text(), QStringLiteral("\tв = 3;"));
    window->pane_box("recommended")->setChecked(true);
    gui::CodeView* rec = window->pane("recommended");
    // The recommended pane has only now entered the split, and its cursor rectangles are of use
    // once it has been laid out.
    QApplication::processEvents();
    // Within "\tв = 2;" the tab is at offset 0, the letter at 1, the equals sign at 3 and the
    // digit at 5. So word is the changed digit, and word - 4 is the letter, which lies in the same
    // row but outside the changed word.
    const int word = rec->document()->findBlockByNumber(3).position() + 5;
    EXPECT_EQ(colour_at(rec, word), 0xFFD24Du);
    EXPECT_EQ(colour_at(rec, word - 4), 0xFFF0B8u);
    // Each pane numbers its own lines; the virtual row has no number.
    EXPECT_EQ(
        after->visible_gutter_lines(),
        (std::vector<QString>{QStringLiteral("20"), QStringLiteral("21"), QStringLiteral("22"),
                              QStringLiteral("23"), QStringLiteral("24")}));
    // The numbers are padded on the left to the widest one, hence " 7" beside "10". There are four
    // of them for five rows.
    EXPECT_EQ(window->pane("before")->visible_gutter_lines(),
              (std::vector<QString>{QStringLiteral(" 7"), QStringLiteral(" 8"),
                                    QStringLiteral(" 9"), QStringLiteral("10")}));
    // Four lines of the method plus the inserted row: that row is a real block of the document, so
    // block numbers in a pane are not line numbers of the method.
    EXPECT_EQ(window->pane("before")->document()->blockCount(), 5);

    window->compare_space_box()->setChecked(false);
    QApplication::processEvents();
    // Without the option, row 1 counts as changed too, since a tab is compared with four spaces.
    EXPECT_EQ(window->pane("before")->line_styles(), (V{{1, C}, {3, C}}));
    EXPECT_EQ(window->pane("extension")->line_styles(), (V{{1, C}, {3, C}}));
    window->compare_space_box()->setChecked(true);
    // Checked without running the event loop in between: the styles have to be up to date when the
    // toggle returns.
    EXPECT_EQ(window->pane("before")->line_styles(), (V{{3, C}}));

    // Sideways scrolling follows the synchronous flag like the vertical one.
    QScrollBar* before_h = window->pane("before")->horizontalScrollBar();
    QScrollBar* after_h = after->horizontalScrollBar();
    // A bar cuts a value to its maximum. Were the range shorter than 60, the equal values below
    // could come from the cut and not from the panes following each other.
    ASSERT_GT(before_h->maximum(), 60);
    before_h->setValue(60);
    EXPECT_EQ(after_h->value(), 60);
    EXPECT_EQ(window->pane("result")->horizontalScrollBar()->value(), 0);  // hidden
    window->sync_box()->setChecked(false);
    before_h->setValue(20);
    EXPECT_EQ(after_h->value(), 60);
    window->sync_box()->setChecked(true);
    // The coupling works from either side. The other pane stood at 20 and this one at 60, and both
    // end at 30.
    after_h->setValue(30);
    EXPECT_EQ(before_h->value(), 30);
}

// Compares two texts of the diff tab: the one stored in the plan, and the one shown when white
// space is ignored. The stored one must come back unchanged after switching forth and back.
TEST_F(ReviewWindow, DiffTabWhiteSpaceToggle) {
    write_plan(whitespace_plan());
    ASSERT_TRUE(window->reload());
    window->outer_tabs()->setCurrentIndex(0);
    window->detail_tabs()->setCurrentIndex(6);
    QApplication::processEvents();
    // Kept for the last check. It contains the re-indented line as removed, which is what the
    // option makes disappear.
    const std::string stored = text("diff");
    EXPECT_NE(stored.find("-\tа = 1;"), std::string::npos);
    ASSERT_FALSE(window->diff_space_box()->isChecked());
    window->diff_space_box()->setChecked(true);
    QApplication::processEvents();
    const std::string ignoring = text("diff");
    EXPECT_EQ(ignoring.find("-\tа = 1;"), std::string::npos);
    // The line is now context and is shown with the tab of the old side, not with the four spaces
    // of the new one.
    EXPECT_NE(ignoring.find(" \tа = 1;"), std::string::npos);
    EXPECT_NE(ignoring.find("+\tв = 2;"), std::string::npos);
    // Counting from 0, the hunk header is row 2, the three lines common to both versions are rows
    // 3 to 5 and the added line is row 6. No row is styled as removed.
    EXPECT_EQ(window->view("diff")->line_styles(),
              (std::vector<LineStyle>{{2, CodeStyle::DiffHunk}, {6, CodeStyle::DiffAdd}}));
    // The choice stays for the next item shown; off gives the stored diff back.
    ASSERT_TRUE(window->reload());
    // Loading the plan again shows the item anew, so the text has to be worked out again under the
    // option that is still set.
    EXPECT_EQ(text("diff"), ignoring);
    window->diff_space_box()->setChecked(false);
    EXPECT_EQ(text("diff"), stored);
}

// Reads the gutter of two detail views: the long old method while it scrolls, and the editable
// proposal while it changes. After that it checks how long an unsaved edit lives.
TEST_F(ReviewWindow, GutterFollowsScrollingAndEditing) {
    select_row(0);
    gui::CodeView* before = window->view("before");
    window->outer_tabs()->setCurrentIndex(0);
    window->detail_tabs()->setCurrentIndex(0);
    QApplication::processEvents();
    auto lines = before->visible_gutter_lines();
    ASSERT_FALSE(lines.empty());
    // The number starts at the first line given in the plan for the old method, not at 1, so it
    // names the line in the module. The minus marks a line that the new version does not have.
    EXPECT_EQ(lines.front(), QStringLiteral("-   120"));
    QScrollBar* bar = before->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Without this the next check could pass on an unscrolled view, where 120 + 0 is the first
    // number as well.
    ASSERT_GT(bar->value(), 0);
    lines = before->visible_gutter_lines();
    ASSERT_FALSE(lines.empty());
    // The bar of this view counts in lines, so its value is the number of lines scrolled off the
    // top and can be added to the first line number.
    EXPECT_EQ(lines.front(), QString::asprintf("-   %d", 120 + bar->value()));
    // The empty block after the final line break has no number.
    EXPECT_EQ(lines.back(), QStringLiteral("-   419"));

    window->detail_tabs()->setCurrentIndex(4);
    gui::CodeView* rec = window->view("recommended");
    QApplication::processEvents();
    EXPECT_EQ(rec->visible_gutter_lines(),
              (std::vector<QString>{QStringLiteral("     50"), QStringLiteral("●    51"),
                                    QStringLiteral("     52")}));
    rec->moveCursor(QTextCursor::Start);
    rec->setFocus();
    // Return at the very start puts an empty line before the text, which moves each following line
    // down by one.
    QTest::keyClick(rec, Qt::Key_Return);
    QApplication::processEvents();
    // The document's own modified flag stays clear after typing, so it must not be used to find
    // out whether there is an unsaved edit.
    EXPECT_FALSE(rec->document()->isModified());
    // The numbers are counted afresh and reach 53, while the dot stays on the second row, although
    // the changed text has moved down to the third. The mark belongs to the row and is not
    // recomputed by typing.
    EXPECT_EQ(rec->visible_gutter_lines(),
              (std::vector<QString>{QStringLiteral("     50"), QStringLiteral("●    51"),
                                    QStringLiteral("     52"), QStringLiteral("     53")}));
    // The edit survives "Обновить" while the same item stays shown.
    const std::string edited = text("recommended");
    EXPECT_EQ(edited, "\nПроцедура П()\n\tа = 2;\nКонецПроцедуры\n");
    QTest::mouseClick(window->button("Обновить"), Qt::LeftButton);
    EXPECT_EQ(text("recommended"), edited);
    // Another item and back: the plan's text again.
    select_row(1);
    select_row(0);
    EXPECT_EQ(text("recommended"), "Процедура П()\n\tа = 2;\nКонецПроцедуры\n");
}

// Hands the key press straight to the given widget, so a handler is reached whatever the window
// system thinks of the focus. No release follows and the event carries no text, so it serves for
// shortcuts and not for typing.
void press(QWidget* w, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QKeyEvent e(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w, &e);
}

// One search bar serves the detail views, the comparison panes and the list; what had the focus
// when it was opened decides where it looks. The test walks through the three in turn and keeps
// using the same entry, so the text set earlier is still in effect later.
TEST_F(ReviewWindow, SearchInCodeAndInTheList) {
    select_row(0);  // item 2: BEFORE Старая0..299, AFTER Новая0..299
    window->detail_tabs()->setCurrentIndex(0);
    gui::CodeView* before = window->view("before");
    before->setFocus();
    QApplication::processEvents();
    press(before, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(window->search_bar()->isVisible());
    // The bar and the row for waiting on the AI take turns: opening one hides the other, and
    // Escape reverses it.
    EXPECT_FALSE(window->ai_wait_row()->isVisible());
    EXPECT_EQ(window->search_scope_label()->text(), QStringLiteral("Найти в текущем коде:"));
    // The search ignores case. Старая29 gives one match and Старая290 to Старая299 give ten, which
    // makes 11; the status shows just the count until the first step.
    window->search_entry()->setText(QStringLiteral("СТАРАЯ29"));  // Старая29, Старая290..299
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("11 совп."));
    EXPECT_EQ(before->search_hit_count(), 11u);
    QLineEdit* entry = window->search_entry();
    press(entry, Qt::Key_Return, Qt::ShiftModifier);  // the first previous: the last match
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("11/11"));
    press(entry, Qt::Key_Return);  // wraps to the first
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("1/11"));
    // The semicolon in the expected text matters: without it the search for the position could
    // also mean Старая290. The cursor is placed at the start of the match.
    EXPECT_EQ(
        before->textCursor().position(),
        QString::fromStdString(gui::view_raw_text(*before)).indexOf(QStringLiteral("Старая29;")));
    press(entry, Qt::Key_Return);
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("2/11"));
    // One more character forgets the position.
    entry->setText(QStringLiteral("старая29;"));
    // A changed text starts stepping afresh. If the old position 2 were kept, there would be no
    // such match among the one that is left.
    press(entry, Qt::Key_Return);
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("1/1"));
    // Another detail tab is highlighted at once and stepping starts again.
    entry->setText(QStringLiteral("новая1"));
    window->detail_tabs()->setCurrentIndex(1);
    // Matches are Новая1, Новая10 to Новая19 and Новая100 to Новая199: 1 + 10 + 100 = 111. The
    // count is there without another Return, so changing the tab runs the search again.
    EXPECT_EQ(window->view("after")->search_hit_count(), 111u);
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("111 совп."));

    // The comparison: the pane that had the focus before the entry took it.
    window->outer_tabs()->setCurrentIndex(1);
    window->pane("after")->setFocus();
    QApplication::processEvents();
    press(window->pane("after"), Qt::Key_F, Qt::ControlModifier);
    // The entry takes the focus as soon as the bar opens. The pane to search therefore has to be
    // remembered before that, which the two counts below confirm.
    EXPECT_TRUE(entry->hasFocus());
    press(entry, Qt::Key_Return);
    EXPECT_EQ(window->pane("after")->search_hit_count(), 111u);
    EXPECT_EQ(window->pane("before")->search_hit_count(), 0u);
    // Closing the bar also removes the highlights in the pane.
    press(entry, Qt::Key_Escape);
    EXPECT_FALSE(window->search_bar()->isVisible());
    EXPECT_TRUE(window->ai_wait_row()->isVisible());
    EXPECT_EQ(window->pane("after")->search_hit_count(), 0u);
    window->outer_tabs()->setCurrentIndex(0);

    // The list, opened with Ctrl+F on a Cyrillic layout (the key that carries F).
    window->list()->setFocus();
    QApplication::processEvents();
    // The key code and the text are those of the Cyrillic letter, so nothing but the native scan
    // code 41 ties this event to the F key. A handler that compares the key code with Qt::Key_F
    // would miss it.
    QKeyEvent cyrillic(QEvent::KeyPress, 0x410, Qt::ControlModifier, 41, 0, 0, QStringLiteral("а"));
    QApplication::sendEvent(window->list(), &cyrillic);
    ASSERT_TRUE(window->search_bar()->isVisible());
    EXPECT_EQ(window->search_scope_label()->text(), QStringLiteral("Найти в найденных местах:"));
    entry->setText(QStringLiteral("при"));  // ПриЗаписи, and "применено" in two status words
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("3 совп."));
    // The fourth step wraps round to the first match, which leaves the selection on the match that
    // the next checks look at.
    for (const char* expected : {"1/3", "2/3", "3/3", "1/3"}) {
        press(entry, Qt::Key_Return);
        EXPECT_EQ(window->search_status()->text(), QString::fromUtf8(expected));
    }
    // The first match is item 1, although the list shows it last and inside a closed group: the
    // steps follow the plan and reach into collapsed groups.
    EXPECT_EQ(window->header()->text().left(3), QStringLiteral("#1 "));  // plan order
    EXPECT_EQ(window->list()->currentItem()->data(0, Qt::UserRole).toLongLong(), 1);
    entry->setText(QStringLiteral("нет такого"));
    // A search without matches must not move the selection; the item found before stays shown.
    press(entry, Qt::Key_Return);
    EXPECT_EQ(window->search_status()->text(), QStringLiteral("0 совп."));
    EXPECT_EQ(window->header()->text().left(3), QStringLiteral("#1 "));
    press(entry, Qt::Key_Escape);
    EXPECT_TRUE(window->list()->hasFocus());
    // Other Ctrl combinations pass on.
    press(window->list(), Qt::Key_G, Qt::ControlModifier);
    EXPECT_FALSE(window->search_bar()->isVisible());
}

// Loads damaged, invalid, empty and missing plans one after another and checks what stays on the
// screen. The list of boxes is counted along the way and cleared once, so the expected sizes
// depend on the order of the steps.
TEST_F(ReviewWindow, LoadErrorsAndTheLeftPanel) {
    select_row(2);
    const QString header = window->header()->text();
    testing::write_file_bytes(dir / "repair-plan.json", "{broken");
    window->reload();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(
        boxes.boxes[0].startsWith(QStringLiteral("Korvane: Файл repair-plan.json повреждён")));
    // A failed load replaces nothing: the header and the three rows are still those of the last
    // good plan.
    EXPECT_EQ(window->header()->text(), header);
    EXPECT_EQ(window->list()->topLevelItemCount(), 3);

    // An index that is not a whole number is a damaged plan, not an empty list.
    Record bad_index = sample_plan();
    // The place 1 in the array is named "№2" in the message, which counts elements from 1. It has
    // to use the position, as the index field itself cannot be read.
    bad_index["items"][1]["index"] = "второй";
    write_plan(bad_index);
    window->reload();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1], QStringLiteral("Korvane: Файл repair-plan.json повреждён: у элемента "
                                             "№2 поле index не является целым числом."));
    EXPECT_EQ(window->header()->text(), header);
    EXPECT_EQ(window->list()->topLevelItemCount(), 3);

    Record empty = Record::object();
    empty["items"] = Record::array();
    write_plan(empty);
    window->reload();
    // An empty plan is valid and does replace the shown one, with a line in the header in place of
    // a box.
    EXPECT_EQ(window->header()->text(),
              QStringLiteral("В repair-plan.json нет элементов для просмотра."));

    // Nothing shown: export refuses and writes nothing.
    boxes.boxes.clear();
    window->export_conflict_context();
    EXPECT_EQ(boxes.boxes,
              std::vector<QString>{QStringLiteral("Korvane: Сначала выберите найденное место.")});
    // The refusal comes before the folder is created, so not even an empty folder is left.
    EXPECT_FALSE(fs::exists(dir / "conflict-context"));

    window->toggle_left_panel();
    // The left panel is taken out of the splitter and not just made narrow, and the button that
    // appears is the way to get it back.
    EXPECT_EQ(window->split()->count(), 1);
    EXPECT_TRUE(window->button("▶ Найденные места")->isVisible());
    window->toggle_left_panel();
    EXPECT_EQ(window->split()->count(), 2);
    EXPECT_FALSE(window->button("▶ Найденные места")->isVisible());

    fs::remove(dir / "repair-plan.json");
    RepairReviewWindow fresh(nullptr, path_text(dir.path()));
    EXPECT_EQ(fresh.header()->text(), QStringLiteral("Выберите строку слева."));
    // Counted since the list was cleared: one box from the refused export and one from this
    // window, which found no plan.
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

// Picks an entry by its visible text, as a user would, and lets the window react before returning.
// An unknown text is reported as a failure by name.
QComboBox* choose(QComboBox* box, const char* text) {
    const int at = box->findText(QString::fromUtf8(text));
    EXPECT_GE(at, 0) << text;
    box->setCurrentIndex(at);
    QApplication::processEvents();
    return box;
}

// Walks the whole tree from top to bottom and gathers the item numbers. Group rows carry no number
// and are skipped, while children of a closed group are counted, and so would be rows that are
// merely hidden: the filters have to take rows out of the tree.
std::vector<long long> shown_indexes(QTreeWidget* list) {
    std::vector<long long> out;
    for (QTreeWidgetItemIterator it(list); *it; ++it)
        if ((*it)->data(0, Qt::UserRole).isValid())
            out.push_back((*it)->data(0, Qt::UserRole).toLongLong());
    return out;
}

// The filters narrow the list; the choices are kept for the folder in the
// user's settings and come back with the next window of that folder only.
TEST_F(ReviewWindow, FiltersNarrowTheListAndAreKeptPerFolder) {
    using Ids = std::vector<long long>;
    EXPECT_EQ(shown_indexes(window->list()), (Ids{3, 2, 1}));
    choose(window->filter_box("status"), "Требуют решения");
    EXPECT_EQ(shown_indexes(window->list()), (Ids{2}));
    // The details follow the filter: the item shown is the one that passes it.
    EXPECT_EQ(window->header()->text().left(3), QStringLiteral("#2 "));
    choose(window->filter_box("status"), "Все");
    // The text filter ignores case and looks into the module's path, where item 1 has "Заказ".
    window->text_filter()->setText(QStringLiteral("ЗАКАЗ"));
    EXPECT_EQ(shown_indexes(window->list()), (Ids{1}));
    window->text_filter()->setText(QStringLiteral("нет такого"));
    EXPECT_EQ(shown_indexes(window->list()), Ids{});
    EXPECT_EQ(window->header()->text(), QStringLiteral("Нет пунктов с выбранными условиями."));
    // With no item left to act on, the actions are off, just as with an empty plan.
    EXPECT_FALSE(window->button("Проверено")->isEnabled());
    EXPECT_FALSE(window->button("Экспорт контекста")->isEnabled());
    window->text_filter()->clear();
    choose(window->filter_box("severity"), "КРИТИЧНО");
    EXPECT_EQ(shown_indexes(window->list()), (Ids{3}));
    choose(window->filter_box("severity"), "Любая важность");
    choose(window->filter_box("grouping"), "По объекту");
    QTreeWidget* list = window->list();
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // The module "x" of item 3 names no known object, so that item goes into a group of its own.
    // It still comes first because it is the most severe.
    EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Без объекта (1)"));
    EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("Общий модуль.М (1)"));
    EXPECT_TRUE(list->topLevelItem(1)->isExpanded());
    choose(window->filter_box("status"), "Требуют решения");
    // The state left here, two choices and a column width, is what the next window is expected to
    // pick up.
    window->list()->setColumnWidth(3, 177);

    // The first window is still open at this moment, so the choices must have been saved when they
    // were made and not when a window closes.
    RepairReviewWindow again(nullptr, path_text(dir.path()));
    EXPECT_EQ(again.filter_box("status")->currentText(), QStringLiteral("Требуют решения"));
    EXPECT_EQ(again.filter_box("grouping")->currentText(), QStringLiteral("По объекту"));
    EXPECT_EQ(again.list()->columnWidth(3), 177);
    EXPECT_EQ(shown_indexes(again.list()), (Ids{2}));
    // Nothing is written into the output folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    testing::TempDir other;
    write_text_file(other / "repair-plan.json", dump_json(sample_plan()));
    RepairReviewWindow elsewhere(nullptr, path_text(other.path()));
    EXPECT_EQ(elsewhere.filter_box("status")->currentText(), QStringLiteral("Все"));
    EXPECT_EQ(shown_indexes(elsewhere.list()), (Ids{3, 2, 1}));
}

// Follows the mark through the plan on disk, the button, the counter, the list and the filter,
// then through taking it off and through a cancelled note.
TEST_F(ReviewWindow, MarkReviewedWithANoteAndTakeItOff) {
    select_row(0);  // item 2
    QPushButton* mark = window->button("Проверено");
    ASSERT_TRUE(mark->isEnabled());
    EXPECT_FALSE(mark->isChecked());
    mark->click();
    // Read back from the file, so it proves that the click was saved and not merely shown. Place 1
    // of the array is item 2.
    const Record plan = load_repair_plan(dir.path());
    const Record& item = plan["items"][1];
    EXPECT_EQ(item["reviewed"], true);
    EXPECT_EQ(item["review_note"], "Иванов: принято");
    // The time depends on the moment of the run, so just its length is checked.
    EXPECT_EQ(item["reviewed_at"].get<std::string>().size(), 19u);
    EXPECT_EQ(window->header()->text().left(3), QStringLiteral("#2 "));
    EXPECT_TRUE(mark->isChecked());
    EXPECT_EQ(window->progress()->text(), QStringLiteral("Проверено 1 из 3"));
    EXPECT_EQ(window->list()->currentItem()->text(0), QStringLiteral("✔"));
    EXPECT_NE(window->states()->text().indexOf(QStringLiteral("✔ Проверено ")), -1);
    EXPECT_TRUE(window->states()->text().endsWith(QStringLiteral(": Иванов: принято")));
    // The filter of reviewed items sees it.
    choose(window->filter_box("reviewed"), "Проверенные");
    EXPECT_EQ(shown_indexes(window->list()), std::vector<long long>{2});
    choose(window->filter_box("reviewed"), "Все");

    mark->click();  // off again: the note stays
    const Record after = load_repair_plan(dir.path());
    EXPECT_EQ(after["items"][1]["reviewed"], false);
    // Taking the mark off changes the flag and keeps the note in the plan.
    EXPECT_EQ(after["items"][1]["review_note"], "Иванов: принято");
    EXPECT_FALSE(mark->isChecked());
    EXPECT_EQ(window->progress()->text(), QStringLiteral("Проверено 0 из 3"));

    boxes.note.reset();  // the note is cancelled: nothing changes
    mark->click();
    EXPECT_EQ(load_repair_plan(dir.path())["items"][1]["reviewed"], false);
    // A checkable button switches itself on when clicked, before the window has asked for the
    // note. After a cancel the window has to switch it back, or the button would contradict the
    // plan.
    EXPECT_FALSE(mark->isChecked());
}

// An empty plan is a valid one: the window puts a line in place of an item and turns off each
// action that needs one, including copying and exporting.
TEST_F(ReviewWindow, EmptyPlanShowsAPlaceholderAndDisablesEveryAction) {
    write_plan(Record{{"items", Record::array()}});
    window->reload();
    EXPECT_EQ(window->header()->text(),
              QStringLiteral("В repair-plan.json нет элементов для просмотра."));
    EXPECT_TRUE(window->information()->isVisibleTo(window.get()));
    for (const char* name :
         {"Применить предложение", "Применить альтернативу", "Отменить ручную правку", "AI-разбор",
          "Проверено", "Отклонить автоисправление", "Копировать вкладку", "Экспорт контекста"})
        EXPECT_FALSE(window->button(QString::fromUtf8(name))->isEnabled()) << name;
    EXPECT_EQ(text("before"), "");
}

// Puts a folder back into the state of a snapshot taken earlier.
void restore(const fs::path& root, const std::map<std::string, std::string>& files) {
    // Clearing the folder first matters: files that appeared after the snapshot would otherwise
    // survive and spoil a later comparison of the two states.
    fs::remove_all(root);
    for (const auto& [rel, bytes] : files) {
        // A folder is kept in a snapshot as an entry with this mark for its content, which is how
        // empty folders come back too.
        if (bytes == "<dir>") {
            fs::create_directories(root / path_from_text(rel));
            continue;
        }
        fs::create_directories((root / path_from_text(rel)).parent_path());
        testing::write_file_bytes(root / path_from_text(rel), bytes);
    }
}

// The window's apply and revert leave the files that korvane-plan leaves for
// the same item and text: the plan, the module in fixed-extension, the backup
// and the validation files.
class ReviewActions : public ::testing::Test {
  protected:
    // Runs the real preparation on the example sources, so the folder holds a full set of output
    // files, and then looks for an item to act on. The window opens last, on the finished folder.
    void SetUp() override {
        gui::set_dialogs(&boxes);
        const fs::path examples = testing::source_dir() / "examples";
        out = dir / "out";
        Record bundle =
            prepare_repairs(path_text(examples / "before"), path_text(examples / "after"),
                            path_text(examples / "extension"), path_text(out), std::nullopt, {}, 1);
        write_repair_reports(bundle, out);
        const Record plan = load_repair_plan(out);
        // Needs a ready proposal with a non-empty alternative, since the tests apply both texts
        // and an empty one would be refused. The status is tested first, because an item in
        // another state may have null for its proposal.
        for (const Record& item : plan["items"])
            if (item["status"] == "PROPOSAL_READY" &&
                !item["proposal"]["alternative_text"].empty()) {
                index = item["index"].get<long long>();
                break;
            }
        // 0 means that the examples hold no fitting item; the test then ends here and does not run
        // on with a wrong number.
        ASSERT_GT(index, 0);
        window = std::make_unique<RepairReviewWindow>(nullptr, path_text(out));
        // Records the paths in place of starting the system's file manager or viewer.
        window->set_folder_opener([this](const fs::path& p) { opened.push_back(p); });
        window->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        window.reset();
        gui::set_dialogs(nullptr);
    }
    // Runs the console program's code inside the test process. On a failure its error output is
    // added to the report, since nothing is printed to a console.
    int console(std::vector<std::string> args) {
        std::ostringstream o, e;
        const int status = run_plan_cli(args, o, e);
        EXPECT_EQ(status, 0) << e.str();
        return status;
    }
    // Reads the plan from disk at each call, so it shows what was written and not what the window
    // holds in memory. The item is the one in the index field, which a test may point elsewhere;
    // an unknown number gives a null record.
    Record item() {
        const Record plan = load_repair_plan(out);
        for (const Record& i : plan["items"])
            if (i["index"] == index) return i;
        return {};
    }

    testing::TempDir dir;
    fs::path out;
    long long index = 0;
    BoxRecorder boxes;
    std::vector<fs::path> opened;
    std::unique_ptr<RepairReviewWindow> window;
};

// Does each step twice from the same starting state, once in the window and once through the
// console, and compares the whole folders byte by byte. A value in those files that depended on
// the program or on the moment of the run would break the equality.
TEST_F(ReviewActions, ApplyAndRevertLeaveWhatTheConsoleLeaves) {
    const auto prepared = testing::snapshot(out);
    window->show_item(index);
    // An edit with a no-break space, typed into the alternative view.
    gui::CodeView* alt = window->view("alternative");
    QTextCursor cursor(alt->document()->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral("\n\t// проверено\u00A0вручную"));
    const std::string edited = gui::view_raw_text(*alt);
    // Qt's usual plain text of a document turns a no-break space into an ordinary one. This makes
    // sure that the character is there before its way through the apply is tested.
    ASSERT_NE(edited.find("\xC2\xA0"), std::string::npos);

    window->apply_alternative();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(boxes.questions[0],
              QStringLiteral("Применить исправление: Изменить соответствующий метод в "
                             "fixed-extension?\n\nИсходная выгрузка расширения останется "
                             "неизменной."));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().toStdString();
    EXPECT_EQ(item()["status"], "USER_APPLIED");
    EXPECT_EQ(item()["user_applied_text"], edited);
    EXPECT_NE(window->states()->text().indexOf(QStringLiteral("Предложение: применено")), -1);
    // After the apply the main proposal view shows the text that was applied, although it was
    // typed into the alternative view.
    EXPECT_EQ(gui::view_raw_text(*window->view("recommended")), edited);
    EXPECT_TRUE(window->button("Отменить ручную правку")->isEnabled());
    const auto applied = testing::snapshot(out);

    restore(out, prepared);
    const fs::path text_file = dir / "text.bsl";
    // The file ends with one line break more than the view's text. The folders can be equal only
    // if the console leaves that break out of the applied text.
    testing::write_file_bytes(text_file, edited + "\n");
    console({"apply", std::to_string(index), "--out", path_text(out), "--text-file",
             path_text(text_file), "--choice", "alternative_or_edited"});
    EXPECT_EQ(testing::snapshot(out), applied);

    // The console has changed the folder behind the window, so the window loads it again before it
    // acts on it.
    window->reload();
    window->revert_current();
    EXPECT_EQ(boxes.questions.back(),
              QStringLiteral("Отменить: Вернуть этот метод к состоянию до ручного подтверждения?"));
    EXPECT_EQ(item()["status"], "PROPOSAL_READY");
    const auto reverted = testing::snapshot(out);
    // Puts the console at the same starting point as the window had: the state after the apply.
    restore(out, applied);
    console({"revert", std::to_string(index), "--out", path_text(out)});
    EXPECT_EQ(testing::snapshot(out), reverted);
    EXPECT_TRUE(boxes.boxes.empty());
}

// "Отклонить автоисправление" leaves what `korvane-plan reject` leaves, and
// "Отменить ручную правку" brings the automatic fix back.
TEST_F(ReviewActions, RejectAutoFixAndUndo) {
    // Takes the first item that was fixed automatically and points the index field at it, so that
    // item() reads this one for the rest of the test.
    long long fixed = 0;
    const Record plan = load_repair_plan(out);
    for (const Record& i : plan["items"])
        if (i["status"] == "AUTO_FIXED" && fixed == 0) fixed = i["index"].get<long long>();
    ASSERT_GT(fixed, 0);
    index = fixed;
    const auto prepared = testing::snapshot(out);
    window->select_item(fixed);
    EXPECT_TRUE(window->button("Отклонить автоисправление")->isEnabled());
    EXPECT_FALSE(window->button("Отменить ручную правку")->isEnabled());
    window->button("Отклонить автоисправление")->click();
    ASSERT_EQ(boxes.questions.size(), 1u);
    EXPECT_TRUE(boxes.questions[0].startsWith(QStringLiteral("Отклонить автоисправление: ")));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().toStdString();
    EXPECT_EQ(item()["status"], "USER_REJECTED");
    // The length covers "#", the digits, two spaces and three letters, that is 6 plus the number
    // of digits. The comparison therefore works for a number of any length.
    EXPECT_EQ(window->header()->text().left(6 + static_cast<int>(std::to_string(fixed).size())),
              QString::fromStdString("#" + std::to_string(fixed) + "  АВТ"));
    // After a rejection the result tab holds the extension's own method, without the automatic
    // fix.
    EXPECT_EQ(gui::view_raw_text(*window->view("result")),
              item()["extension_method_text"].get<std::string>());
    EXPECT_FALSE(window->button("Отклонить автоисправление")->isEnabled());
    EXPECT_TRUE(window->button("Отменить ручную правку")->isEnabled());
    const auto rejected = testing::snapshot(out);
    restore(out, prepared);
    console({"reject", std::to_string(fixed), "--out", path_text(out)});
    EXPECT_EQ(testing::snapshot(out), rejected);

    window->reload();
    window->button("Отменить ручную правку")->click();
    // The same button asks a different question here than after a manual apply, because undoing a
    // rejection puts the automatic fix back and not the original text.
    EXPECT_EQ(boxes.questions.back(),
              QStringLiteral("Отменить: Вернуть в fixed-extension автоисправление этого метода?"));
    EXPECT_EQ(item()["status"], "AUTO_FIXED");
    EXPECT_TRUE(window->button("Отклонить автоисправление")->isEnabled());
    EXPECT_TRUE(boxes.boxes.empty());
}

// Goes through the ways an action can be turned down: blank text, the answer "no", a status
// changed on disk and a missing module. Each step builds on the folder left by the one before.
TEST_F(ReviewActions, RefusalsWriteNothing) {
    const auto prepared = testing::snapshot(out);
    window->show_item(index);
    // Only blanks: a warning, no question.
    window->view("recommended")->setPlainText(QStringLiteral(" \n\t\n"));
    window->apply_recommended();
    EXPECT_EQ(boxes.boxes,
              std::vector<QString>{QStringLiteral("Korvane: Текст предложения пуст.")});
    EXPECT_TRUE(boxes.questions.empty());
    // Answered no.
    boxes.boxes.clear();
    boxes.answer = false;
    window->apply_alternative();
    // Exactly one question and an unchanged folder: the blank text above was refused without
    // asking, and the "no" stopped the apply before its first write.
    EXPECT_EQ(boxes.questions.size(), 1u);
    EXPECT_EQ(testing::snapshot(out), prepared);

    // Applied, then a hand edit of the plan makes the item an automatic fix
    // while the window still shows it as the user's change: revert refuses.
    boxes.answer = true;
    window->apply_alternative();
    ASSERT_EQ(item()["status"], "USER_APPLIED");
    Record plan = load_repair_plan(out);
    for (Record& i : plan["items"])
        if (i["index"] == index) i["status"] = "AUTO_FIXED";
    // Changes the file without telling the window, which still holds the item as applied by the
    // user.
    testing::write_file_bytes(out / "repair-plan.json", dump_json(plan));
    const auto edited = testing::snapshot(out);
    boxes.questions.clear();
    window->revert_current();
    // The status on disk is read before the user is asked, so there is no question about an action
    // that cannot go ahead.
    EXPECT_TRUE(boxes.questions.empty());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(
        boxes.boxes[0].contains(QStringLiteral("имеет статус AUTO_FIXED, а не USER_APPLIED")));
    // The refusal also brings the window up to date with the file: the button goes off for an
    // automatic fix.
    EXPECT_FALSE(window->button("Отменить ручную правку")->isEnabled());
    EXPECT_EQ(testing::snapshot(out), edited);

    // A module of fixed-extension deleted meanwhile: the engine's message in a box.
    boxes.boxes.clear();
    fs::remove_all(out / "fixed-extension");
    window->apply_recommended();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].startsWith(QStringLiteral("Korvane: ")))
        << boxes.boxes[0].toStdString();

    // "Открыть fixed-extension" creates the missing folder and hands it over.
    window->open_fixed();
    EXPECT_TRUE(fs::is_directory(out / "fixed-extension"));
    EXPECT_EQ(opened, std::vector<fs::path>{out / "fixed-extension"});
}

// "Открыть патч" hands the folder's patch to the system's handler; an apply
// rewrites the patch, and without a patch (or with an empty one) the button
// is disabled and says why.
TEST_F(ReviewActions, OpenPatchFollowsTheFoldersPatch) {
    const fs::path patch = out / "fixed-extension.patch";
    // The content before the apply, kept to show that the apply writes a new patch. It must not be
    // empty, or the button would be disabled from the start.
    const std::string repaired = testing::read_file_bytes(patch);
    ASSERT_FALSE(repaired.empty());
    QPushButton* button = window->button("Открыть патч");
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isEnabled());
    window->open_patch();
    EXPECT_EQ(opened, std::vector<fs::path>{patch});

    window->show_item(index);
    window->apply_recommended();
    EXPECT_EQ(item()["status"], "USER_APPLIED");
    EXPECT_NE(testing::read_file_bytes(patch), repaired);
    EXPECT_TRUE(button->isEnabled());

    // The file is first emptied and then removed; both must look the same to the user. The order
    // matters, as the second pass takes away the file written by the first.
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty" : "absent");
        if (empty)
            testing::write_file_bytes(patch, "");
        else
            fs::remove(patch);
        window->reload();
        EXPECT_FALSE(button->isEnabled());
        EXPECT_TRUE(button->toolTip().startsWith(QStringLiteral("Патча нет")))
            << button->toolTip().toStdString();
        opened.clear();
        // Called directly, past the disabled button: the method has to check for the patch itself.
        window->open_patch();
        EXPECT_TRUE(opened.empty());
    }
}

// Puts a no-break space into the proposal and follows it through the export file, the clipboard
// and a copied selection. Along the way it checks that exporting leaves the plan alone.
TEST_F(ReviewActions, ExportAndClipboardKeepTextsExactly) {
    window->show_item(index);
    Record shown;
    {
        const Record plan = load_repair_plan(out);
        for (const Record& i : plan["items"])
            if (i["index"] == index) shown = i;
    }
    // An unsaved edit with a no-break space in the proposal view.
    gui::CodeView* rec = window->view("recommended");
    QTextCursor cursor(rec->document());
    // A new cursor stands at the start of the document, so the edit becomes its first line; the
    // selection test below relies on that.
    cursor.insertText(QStringLiteral("// правка\u00A0вручную\n"));
    const std::string edited = gui::view_raw_text(*rec);

    window->export_conflict_context();
    const fs::path file =
        out / "conflict-context" / path_from_text(conflict_context_file_name(shown));
    ASSERT_TRUE(fs::is_regular_file(file));
    const std::string bytes = testing::read_file_bytes(file);
    const std::string bar(24, '=');
    // The section holds the text as it stands in the view, with the unsaved edit, and not the
    // proposal from the plan. Two line breaks separate it from the next heading.
    EXPECT_NE(
        bytes.find(bar + " ПРЕДЛОЖЕНИЕ " + bar + "\n" + edited + "\n\n" + bar + " АЛЬТЕРНАТИВА "),
        std::string::npos);
    EXPECT_TRUE(bytes.starts_with("Korvane — контекст конфликта\nВерсия: "));
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), bytes);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0],
              QStringLiteral("Korvane — экспорт контекста: Контекст сохранён и скопирован в буфер "
                             "обмена:\n\n") +
                  QString::fromStdString(path_text(file)));
    // The plan still holds the proposal; exporting again replaces the file.
    EXPECT_EQ(item()["proposal"]["recommended_text"], shown["proposal"]["recommended_text"]);
    window->export_conflict_context();
    // One file after two exports: the name depends on the item, so repeated exports do not pile
    // up.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(out / "conflict-context"), fs::directory_iterator()),
        1);

    // Ctrl+A, Ctrl+C in a read-only view copies it whole, exactly.
    window->detail_tabs()->setCurrentIndex(0);
    gui::CodeView* before = window->view("before");
    before->setFocus();
    press(before, Qt::Key_A, Qt::ControlModifier);
    // Some other content is put there first; otherwise an earlier copy could make the next check
    // pass.
    QApplication::clipboard()->setText(QStringLiteral("прежнее"));
    press(before, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), gui::view_raw_text(*before));
    // Selecting everything leaves the cursor at the start of the text, whereas Qt's own command
    // leaves it at the end.
    EXPECT_EQ(before->textCursor().position(), 0);
    // Without a selection the clipboard keeps its content.
    before->moveCursor(QTextCursor::Start);
    // Moving the cursor has dropped the selection, so this press must not replace the clipboard
    // with an empty text.
    press(before, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), gui::view_raw_text(*before));
    // The selection of the edited view keeps its no-break space.
    QTextCursor line(rec->document());
    line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    rec->setTextCursor(line);
    press(rec, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("// правка\u00A0вручную"));
    // "Копировать вкладку" copies the detail tab in front and says so.
    window->detail_tabs()->setCurrentIndex(4);
    window->button("Копировать вкладку")->click();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), edited);
    EXPECT_EQ(window->information()->text(),
              QStringLiteral("Вся текущая вкладка скопирована в буфер обмена."));
    // The caller owns the menu that the pane builds, hence the smart pointer.
    std::unique_ptr<QMenu> menu(window->pane("before")->make_context_menu());
    QStringList entries;
    for (QAction* a : menu->actions())
        entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("Копировать"), QStringLiteral("Выделить всё"),
                           QStringLiteral("-"), QStringLiteral("Копировать всю вкладку")}));
    EXPECT_FALSE(menu->isTearOffEnabled());
}

// Runs the event loop until `done` holds (at most 20 s).
template <class F>
bool wait_until(F done) {
    // The events are processed between the checks because a result from a worker reaches the
    // window through this thread's event loop; merely sleeping would not let it arrive. The loop
    // runs up to 2000 times with 10 ms pauses, and the last check tells a result from a timeout.
    for (int i = 0; i < 2000 && !done(); ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
    return done();
}

// Three requests to a local server: one cancelled, one answered while another item is shown, and
// one failed. The delays keep the window in its waiting state long enough to look at it and to
// change the selection.
TEST_F(ReviewActions, AiRequestOnAWorker) {
    // A proxy set in the environment could send the request past the local server.
    testing::clear_proxy_environment();
    testing::FakeAiServer server;
    auto answer = [](int delay_ms, int status) {
        // The values are copied into the reply function because it is called later, when the
        // arguments of answer() no longer exist.
        return [delay_ms, status](const httplib::Request&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            Record body = {{"model", "m"},
                           {"message", {{"role", "assistant"}, {"content", "сырой ответ"}}},
                           {"done", true}};
            return testing::Reply{status, status == 200 ? body.dump() : "{\"error\":\"сбой\"}"};
        };
    };
    ReviewAiSettings ai;
    ai.provider = "Ollama";
    ai.url = server.origin();
    ai.model = "m";
    // Replaces the fixture's window, which was made without AI settings, by one that points at the
    // local server.
    window = std::make_unique<RepairReviewWindow>(nullptr, path_text(out), ai);
    window->show();
    window->show_item(index);
    window->detail_tabs()->setCurrentIndex(7);
    const auto prepared = testing::snapshot(out);
    QPushButton* ask = window->button("AI-разбор");
    QPushButton* cancel = window->button("Отменить ожидание");

    // Waiting, then cancelled: the answer is dropped and nothing is written.
    server.respond("/api/chat", answer(1500, 200));
    window->run_ai_analysis();
    window->run_ai_analysis();  // a second press while waiting starts nothing
    EXPECT_TRUE(window->ai_busy());
    EXPECT_FALSE(ask->isEnabled());
    EXPECT_EQ(ask->text(), QStringLiteral("AI-разбор выполняется..."));
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(
        window->ai_status()->text().startsWith(QStringLiteral("Ожидаем Ollama / m — 00:0")));
    EXPECT_EQ(gui::view_raw_text(*window->view("ai")),
              "Ожидаем ответ Ollama / m...\nКонтекст Ollama: 24576\n"
              "AI ничего не изменяет в fixed-extension.");
    // Cancelling turns the button off at once, but the window counts as busy until the worker has
    // come back; that is why the test waits before it looks at the final state.
    window->cancel_ai_analysis();
    EXPECT_FALSE(cancel->isEnabled());
    ASSERT_TRUE(wait_until([&] { return !window->ai_busy(); }));
    EXPECT_TRUE(window->ai_status()->text().startsWith(
        QStringLiteral("AI-разбор отменён пользователем — 00:0")));
    EXPECT_EQ(gui::view_raw_text(*window->view("ai")),
              "AI-разбор отменён. Полученный ответ не сохранён.");
    EXPECT_EQ(testing::snapshot(out), prepared);
    // Shows that the second press did not reach the server, which the button's state alone would
    // not prove.
    EXPECT_EQ(server.requests("/api/chat").size(), 1u);
    EXPECT_TRUE(ask->isEnabled());
    EXPECT_EQ(ask->text(), QStringLiteral("AI-разбор"));

    // Another item is selected while waiting; the result is stored for the
    // item that was asked about and the other item stays shown.
    long long other = 0;
    for (int r = 0; r < window->list()->topLevelItemCount(); ++r) {
        // Rows without a number are groups and are passed over; the first item other than the one
        // asked about is taken.
        const QVariant v = window->list()->topLevelItem(r)->data(0, Qt::UserRole);
        if (v.isValid() && v.toLongLong() != index && other == 0) other = v.toLongLong();
    }
    window->run_ai_analysis();
    window->show_item(other);
    // The button stays off for the other item as well: one request at a time for the whole window,
    // not one per item.
    EXPECT_FALSE(window->button("AI-разбор")->isEnabled());
    // The other item shows its own text and not the waiting text. A search backwards from position
    // 0 finds a match just at the start, so this is a "starts with" check.
    EXPECT_EQ(gui::view_raw_text(*window->view("ai")).rfind("AI-разбор ещё не выполнен.", 0), 0u);
    ASSERT_TRUE(wait_until([&] { return !window->ai_busy(); }));
    EXPECT_TRUE(
        window->ai_status()->text().startsWith(QStringLiteral("AI-разбор получен за 00:0")));
    EXPECT_EQ(window->current_item()->at("index"), other);
    EXPECT_EQ(window->detail_tabs()->currentIndex(), 7);
    // The answer is kept in two places, in the item of the plan and in a file of its own, both
    // under the item that was asked about.
    EXPECT_TRUE(item().contains("ai_analysis"));
    EXPECT_TRUE(fs::is_regular_file(out / "ai" / ai_result_file_name(index)));
    window->show_item(index);
    EXPECT_NE(gui::view_raw_text(*window->view("ai")).find("Сырой ответ:\nсырой ответ"),
              std::string::npos);

    // A failure: its text goes to the item asked about, not the one shown.
    server.respond("/api/chat", answer(800, 500));
    window->run_ai_analysis();
    window->show_item(other);
    boxes.boxes.clear();
    ASSERT_TRUE(wait_until([&] { return !window->ai_busy(); }));
    EXPECT_TRUE(window->ai_status()->text().startsWith(QStringLiteral("AI-разбор не получен за")));
    // A failure is reported in a box even though the item concerned is not on the screen; its text
    // waits in that item's tab.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].startsWith(QStringLiteral("Korvane — AI: ")));
    EXPECT_EQ(gui::view_raw_text(*window->view("ai")).rfind("AI-разбор ещё не выполнен.", 0), 0u);
    // The expected state is worked out for the item now shown, with the busy flag off, because not
    // every status allows a request.
    EXPECT_EQ(window->button("AI-разбор")->isEnabled(),
              review_can_ask_ai(ai, *window->current_item(), false));
    window->show_item(index);
    EXPECT_EQ(gui::view_raw_text(*window->view("ai")).rfind("ОШИБКА AI:\n", 0), 0u);
}

TEST(ReviewCodeView, Utf16PositionsAndRawText) {
    // One entry per character plus one for the end. The letter takes one UTF-16 unit, the emoji
    // takes two, though four bytes in UTF-8, and the last letter one: 0, 1, 3, 4. This turns
    // places in UTF-8 text into positions in a Qt document.
    EXPECT_EQ(gui::utf16_positions("a\xF0\x9F\x98\x80"
                                   "б"),
              (std::vector<int>{0, 1, 3, 4}));
    gui::CodeView view(false);
    const std::string text = "а\xC2\xA0б\xE2\x80\xA8в\n\tг\n";  // no-break space, U+2028
    view.set_code(text);
    view.add_styles(bsl_highlight_spans(text), {});
    view.apply_styles();
    // Both special characters would be lost in Qt's plain text: the no-break space becomes a space
    // and U+2028 a line break.
    EXPECT_EQ(gui::view_raw_text(view), text);
    // Colouring must not look like an edit. If it made an undo step, the user's first undo would
    // take away colours in place of typing.
    EXPECT_FALSE(view.document()->isModified());
    EXPECT_FALSE(view.document()->isUndoAvailable());
}

// A direction control takes no room and reorders its line: the view draws a
// bar at its place, and the text (and so apply, copy and export) keeps it.
TEST(ReviewCodeView, DirectionControlsAreMarkedAndKept) {
    gui::CodeView view(false);
    // The view needs a size and has to be shown, because the controls are looked up in the visible
    // part alone.
    view.resize(400, 200);
    view.show();
    const std::string text = "А = 1; // \u202Eтекст\u2066\nБ = 2;\n";
    view.set_code(text);
    QApplication::processEvents();
    const std::vector<int> controls = view.visible_direction_controls();
    // Ten characters, "А = 1; // ", come before the first control; it takes position 10, the word
    // fills 11 to 15 and the second control is at 16.
    ASSERT_EQ(controls, (std::vector<int>{10, 16}));
    const QImage shot = view.viewport()->grab().toImage();
    for (const int position : controls) {
        QTextCursor cursor(view.document());
        cursor.setPosition(position);
        const QRect at = view.cursorRect(cursor);
        // The bar is looked for at the left edge of the character's place, at half the height of
        // the line. A control has no width of its own, so no glyph covers it.
        EXPECT_EQ(shot.pixelColor(at.left(), at.center().y()),
                  QColor::fromRgb(gui::CodeView::kDirectionMarker))
            << position;
    }
    EXPECT_EQ(gui::view_raw_text(view), text);
    view.select_all_text();
    EXPECT_EQ(view.selected_raw_text(), text);
    // A new text without controls must clear the list, so that no bar is drawn at an old place.
    view.set_code("Б = 2;\n");
    EXPECT_TRUE(view.visible_direction_controls().empty());
}

// A plan that is a named pipe (or a device, or over its limit) is not read:
// the window says why instead of showing it, and does not wait on the pipe.
TEST(ReviewWindowPlan, PlanThatIsNotARegularFileIsRefusedWithItsName) {
    BoxRecorder boxes;
    gui::set_dialogs(&boxes);
    testing::TempDir dir;
    const fs::path plan = dir / "repair-plan.json";
    // Opening a named pipe for reading normally blocks until someone opens it for writing, which
    // nobody does here. A window that opened the file before checking its kind would hang the
    // test.
    ASSERT_EQ(mkfifo(path_text(plan).c_str(), 0600), 0);
    {
        // The window lives in an inner block so that it is gone before the recorder is taken away.
        RepairReviewWindow window(nullptr, path_text(dir.path()));
        EXPECT_EQ(window.list()->topLevelItemCount(), 0);
    }
    gui::set_dialogs(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(boxes.boxes[0].contains(QString::fromStdString(path_text(plan))))
        << boxes.boxes[0].toStdString();
    EXPECT_TRUE(boxes.boxes[0].contains(QStringLiteral("это не обычный файл")))
        << boxes.boxes[0].toStdString();
}

// A read-only view formats its blocks as they come into view: a block painted
// after scrolling carries the keyword colour of its own text.
TEST(ReviewCodeView, BlocksScrolledIntoViewAreFormatted) {
    gui::CodeView view(true);
    view.setReadOnly(true);
    // A small view holds a few of the lines, so the last one lies far outside when the text is
    // set.
    view.resize(400, 200);
    view.show();
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += i == 399 ? "x = 1;\nКонецЕсли;" : "x = 1;\n";
    view.set_code(text);
    view.add_styles(bsl_highlight_spans(text), {});
    view.apply_styles();
    QApplication::processEvents();
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    QApplication::processEvents();
    // Paints at once, without waiting for the event loop, so the formats of the last block are
    // there when they are read.
    view.viewport()->repaint();
    const QTextBlock last = view.document()->lastBlock();
    // Read from the block's layout, where colours can be set without touching the document's
    // content; the clear modified flag below goes with that.
    const auto formats = last.layout()->formats();
    ASSERT_EQ(formats.size(), 1);
    EXPECT_EQ(formats[0].start, 0);
    // The keyword has nine letters, and the semicolon after it is not part of the coloured range.
    EXPECT_EQ(formats[0].length, 9);
    EXPECT_EQ(formats[0].format.foreground().color(), QColor(0x00, 0x00, 0xCC));
    EXPECT_FALSE(view.document()->isModified());
}

}  // namespace
}  // namespace korvane
