#pragma once
// A code view of the review: a plain-text editor without line wrapping, styled
// from the engine's spans without touching its undo stack or modified flag,
// full-width line backgrounds, and an optional gutter with absolute line
// numbers and change markers painted from the first visible block.
#include <QPlainTextEdit>
class QMenu;
#include <QTextBlock>
#include <QTextCharFormat>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/review/code_styles.hpp"

namespace korvane::gui {

// Code-point positions of a UTF-8 text turned into UTF-16 positions (the
// document positions of a view holding that text): result[i] is the UTF-16
// index of code point i; result has one more entry for the end.
std::vector<int> utf16_positions(std::string_view utf8);

// The view's text as it is, only paragraph separators turned into line feeds.
std::string view_raw_text(const QPlainTextEdit& view);

class CodeView : public QPlainTextEdit {
  public:
    explicit CodeView(bool with_gutter, QWidget* parent = nullptr);

    // Replaces the whole text and clears every style and marker.
    void set_code(const std::string& text);
    // Adds spans (code points of the text last set) and whole-line styles;
    // they accumulate until clear_styles and show after apply_styles (so a view
    // filled in several steps is formatted once).
    void add_styles(const std::vector<StyleSpan>& spans, const std::vector<LineStyle>& lines);
    void apply_styles();
    void clear_styles();
    void clear_line_styles(const std::vector<CodeStyle>& which);
    const std::vector<LineStyle>& line_styles() const { return lines_; }
    // The full-width background painted behind a line (0xRRGGBB; 0 for none).
    std::uint32_t line_background(int block_number) const;

    // Search highlights (code points of the text last set or adopted):
    // search_hit on every match, search_current on the selected one.
    void set_search_matches(const std::vector<std::pair<std::size_t, std::size_t>>& hits,
                            long long current);
    std::size_t search_hit_count() const;
    // The document position of a code point of that text.
    int document_position(std::size_t code_point) const;
    // The user typed into the view since its text was set.
    bool edited_since_set() const { return edited_since_set_; }
    // Takes the view's current text as its styled text: the given spans and
    // extension-block lines replace the old ones (other line styles and the
    // markers stay on their lines).
    void adopt_current_text(const std::vector<StyleSpan>& spans,
                            const std::vector<LineStyle>& block_lines);
    const std::string& styled_text() const { return text_; }

    // Clipboard: the selection or the whole text exactly as the view holds it
    // (no-break spaces and line separators included; paragraph breaks as line
    // feeds). Copying without a selection leaves the clipboard alone.
    std::string selected_raw_text() const;
    void copy_selection();
    void copy_all();
    // Selects everything, the cursor at the start, scrolled to the top.
    void select_all_text();
    // The context menu of the view: "Копировать", "Выделить всё",
    // "Копировать всю вкладку".
    QMenu* make_context_menu();

    // A gutter that shows one label per block instead of numbers and markers
    // (the comparison panes: each row's own line number, none on virtual
    // rows); it is as wide as the longest label. An empty list goes back to
    // numbers and markers.
    void set_row_labels(std::vector<std::string> labels);

    LineMarkers& markers() { return markers_; }
    void set_first_line_number(long long n);
    long long first_line_number() const { return first_number_; }
    // The gutter lines currently visible, top to bottom, as painted.
    std::vector<QString> visible_gutter_lines() const;
    QWidget* gutter() const { return gutter_; }
    void refresh_gutter();
    // Document positions of the direction controls (bidi.hpp) in the visible
    // lines: each is marked by a bar in kDirectionMarker.
    std::vector<int> visible_direction_controls() const;
    static constexpr std::uint32_t kDirectionMarker = 0xD00000;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    friend class Gutter;
    void paint_gutter(QPaintEvent* event);
    QString gutter_line(int block_number, GutterLineStyle* style) const;
    void apply_formats();
    // Formats one block from looks_ unless done since the last apply; true
    // when its formats changed.
    bool format_block(const QTextBlock& block);
    void format_visible_blocks();
    void apply_line_backgrounds();
    void paint_direction_controls();
    int gutter_width() const;

    QWidget* gutter_ = nullptr;
    std::string text_;
    std::vector<StyleSpan> spans_;
    std::vector<LineStyle> lines_;
    // The resolved looks in document (UTF-16) positions, sorted and disjoint.
    struct LookRange {
        int from = 0;
        int to = 0;
        const QTextCharFormat* format = nullptr;
    };
    std::vector<LookRange> looks_;
    std::vector<char> formatted_;  // per block: formats set since the last apply
    bool lazy_ = false;            // blocks are formatted when first painted
    LineMarkers markers_;
    std::vector<QString> row_labels_;
    int gutter_chars_ = 8;
    long long first_number_ = 1;
    bool setting_ = false;
    bool edited_since_set_ = false;
};

}  // namespace korvane::gui
