/*
 * Shows source text in a QPlainTextEdit with styled ranges, tinted lines and an optional number
 * gutter. The view keeps its own UTF-8 copy of the text, and styles refer to it by code point or
 * by line, while Qt counts UTF-16 units, so ranges are converted before they reach the document.
 * Callers set the text first, then add styles, then apply them; setting the text discards earlier
 * styles. In a read-only view the conversion happens at once, but blocks receive their formats
 * only during painting.
 */
#include "gui/review/code_view.hpp"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <map>

#include "engine/core/bidi.hpp"
#include "engine/core/text.hpp"

namespace korvane::gui {

// Entry i is the UTF-16 offset of code point i, and one extra entry holds the total length, so an
// end position can be looked up too. For "a", a character above U+FFFF and "b" the result is 0, 1,
// 3, 4. An empty text gives a single 0.
std::vector<int> utf16_positions(std::string_view utf8) {
    std::vector<int> out;
    out.reserve(utf8.size() + 1);
    int u16 = 0;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        out.push_back(u16);
        const char32_t cp = utf8_next(utf8, pos);
        u16 += cp > 0xFFFF ? 2 : 1;
    }
    out.push_back(u16);
    return out;
}

// toPlainText() would turn no-break spaces into ordinary ones; the raw text keeps them, and only
// the block separator U+2029 has to become a line feed.
std::string view_raw_text(const QPlainTextEdit& view) {
    QString raw = view.document()->toRawText();
    raw.replace(QChar(0x2029), QChar('\n'));
    return raw.toStdString();
}

namespace {

QFont code_font(int size) {
    QFont f(QStringLiteral("Consolas"), size);
    // QFontInfo describes the font really matched, so a proportional substitute for a missing
    // Consolas is noticed and replaced by the system's fixed font.
    if (!QFontInfo(f).fixedPitch()) {
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSize(size);
    }
    return f;
}

QColor rgb(std::uint32_t c) {
    return QColor((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
}

}  // namespace

// Holds no content of its own: painting is passed back to the view, which knows the blocks and
// their positions. It is a child of the view and so is destroyed with it.
class Gutter : public QWidget {
  public:
    explicit Gutter(CodeView* view) : QWidget(view), view_(view) {
        setFont(code_font(9));
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent* event) override { view_->paint_gutter(event); }

  private:
    CodeView* view_;
};

CodeView::CodeView(bool with_gutter, QWidget* parent) : QPlainTextEdit(parent) {
    setFont(code_font(10));
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabStopDistance(4 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        // setPlainText() emits this signal as well; the flag that set_code() raises keeps its own
        // change from counting as an edit.
        if (!setting_) edited_since_set_ = true;
    });
    if (with_gutter) {
        gutter_ = new Gutter(this);
        setViewportMargins(gutter_width(), 0, 0, 0);
        // A nonzero dy means the text scrolled, and the gutter's pixels are moved along with it;
        // otherwise the strip beside the changed area is repainted.
        connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
            if (dy)
                gutter_->scroll(0, dy);
            else
                gutter_->update(0, rect.y(), gutter_->width(), rect.height());
        });
        connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { gutter_->update(); });
    }
}

// The extra 4 pixels are the 2 pixel margin that paint_gutter() leaves on each side of the text.
int CodeView::gutter_width() const {
    return QFontMetrics(code_font(9)).horizontalAdvance(QLatin1Char('0')) * gutter_chars_ + 4;
}

// Labels replace the computed line numbers until an empty list is set. The width follows the
// longest label plus one character: 3 characters give max(4, 6) = 6 and 7 give 8, while no labels
// give 8.
void CodeView::set_row_labels(std::vector<std::string> labels) {
    row_labels_.clear();
    row_labels_.reserve(labels.size());
    int chars = 0;
    for (const std::string& label : labels) {
        row_labels_.push_back(QString::fromStdString(label));
        chars = std::max(chars, static_cast<int>(row_labels_.back().size()));
    }
    // Room for five digits at least, so that most items keep the margin.
    const int wanted = row_labels_.empty() ? 8 : std::max(chars + 1, 6);
    if (!gutter_) return;
    gutter_->update();
    if (wanted == gutter_chars_) return;  // a new margin lays the view out again
    gutter_chars_ = wanted;
    setViewportMargins(gutter_width(), 0, 0, 0);
    const QRect cr = contentsRect();
    gutter_->setGeometry(QRect(cr.left(), cr.top(), gutter_width(), cr.height()));
    gutter_->update();
}

void CodeView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (gutter_) {
        const QRect cr = contentsRect();
        gutter_->setGeometry(QRect(cr.left(), cr.top(), gutter_width(), cr.height()));
    }
}

void CodeView::set_first_line_number(long long n) {
    first_number_ = n;
    refresh_gutter();
}

void CodeView::refresh_gutter() {
    if (gutter_) gutter_->update();
}

// Row labels take precedence, and rows beyond the list are blank. Otherwise the text comes from
// the marker and number of that block. On the early return for a final empty block the style stays
// untouched, so callers set a default first.
QString CodeView::gutter_line(int block_number, GutterLineStyle* style) const {
    if (!row_labels_.empty()) {
        if (style) *style = GutterLineStyle::Plain;
        return block_number >= 0 && static_cast<std::size_t>(block_number) < row_labels_.size()
                   ? row_labels_[static_cast<std::size_t>(block_number)]
                   : QString();
    }
    // A final line break does not start another numbered line.
    const QTextDocument* doc = document();
    // The text "a\nb\n" makes three blocks, and the last holds just its separator, so it gets no
    // number. Block 0 is exempt: an empty document still shows its first number.
    if (block_number > 0 && block_number == doc->blockCount() - 1 && doc->lastBlock().length() <= 1)
        return {};
    LineMarkers one;
    const std::string marker = markers_.at(block_number + 1);
    if (!marker.empty()) one.add(1, marker);
    const GutterText g = gutter_text(1, first_number_ + block_number, one);
    if (style) *style = g.styles.front();
    return QString::fromStdString(g.text);
}

void CodeView::paint_gutter(QPaintEvent* event) {
    QPainter painter(gutter_);
    painter.fillRect(event->rect(), rgb(0xF3F3F3));
    QTextBlock block = firstVisibleBlock();
    // Adding contentOffset() turns document coordinates into viewport ones, which match the
    // gutter's because both start at the same height.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int line_height = qRound(blockBoundingRect(block).height());
    const int width = gutter_->width();
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = qRound(blockBoundingRect(block).height());
        if (block.isVisible() && top + height >= event->rect().top()) {
            GutterLineStyle style = GutterLineStyle::Plain;
            const QString text = gutter_line(block.blockNumber(), &style);
            if (!text.isEmpty()) {
                QColor fg = rgb(0x666666);
                if (style == GutterLineStyle::Changed) {
                    painter.fillRect(0, top, width, height, rgb(0xDFF4DF));
                    fg = rgb(0x006000);
                } else if (style == GutterLineStyle::Removed) {
                    painter.fillRect(0, top, width, height, rgb(0xF9DADA));
                    fg = rgb(0x900000);
                }
                painter.setPen(fg);
                painter.drawText(2, top, width - 4, line_height, Qt::AlignLeft | Qt::AlignVCenter,
                                 text);
            }
        }
        top += height;
        block = block.next();
    }
}

std::vector<QString> CodeView::visible_gutter_lines() const {
    std::vector<QString> out;
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    const int bottom = viewport()->height();
    while (block.isValid() && top < bottom) {
        const QString line = gutter_line(block.blockNumber(), nullptr);
        if (!line.isEmpty()) out.push_back(line);
        top += qRound(blockBoundingRect(block).height());
        block = block.next();
    }
    return out;
}

void CodeView::set_code(const std::string& text) {
    // Old ranges and format flags refer to blocks about to vanish, so they go before the new text
    // arrives. Row labels and the first line number are kept.
    markers_.clear();
    spans_.clear();
    lines_.clear();
    text_ = text;
    looks_.clear();
    formatted_.clear();
    lazy_ = false;
    setting_ = true;
    setPlainText(QString::fromStdString(text));
    setting_ = false;
    edited_since_set_ = false;
    refresh_gutter();
}

namespace {
bool is_search_style(CodeStyle s) {
    return s == CodeStyle::SearchHit || s == CodeStyle::SearchCurrent;
}
}  // namespace

void CodeView::set_search_matches(const std::vector<std::pair<std::size_t, std::size_t>>& hits,
                                  long long current) {
    const bool had = std::any_of(spans_.begin(), spans_.end(),
                                 [](const StyleSpan& s) { return is_search_style(s.style); });
    if (!had && hits.empty()) return;
    std::erase_if(spans_, [](const StyleSpan& s) { return is_search_style(s.style); });
    for (const auto& [a, b] : hits)
        spans_.push_back({a, b, CodeStyle::SearchHit});
    // The current hit is added on top of its ordinary span, and an index that is negative or too
    // large marks none. Three hits with current 1 give four spans, and search_hit_count() still
    // says 3.
    if (current >= 0 && static_cast<std::size_t>(current) < hits.size())
        spans_.push_back({hits[static_cast<std::size_t>(current)].first,
                          hits[static_cast<std::size_t>(current)].second,
                          CodeStyle::SearchCurrent});
    apply_formats();
}

std::size_t CodeView::search_hit_count() const {
    return static_cast<std::size_t>(
        std::count_if(spans_.begin(), spans_.end(),
                      [](const StyleSpan& s) { return s.style == CodeStyle::SearchHit; }));
}

// Counts as utf16_positions() does, but stops at the wanted place and builds no table. A position
// past the end gives the length of the text.
int CodeView::document_position(std::size_t code_point) const {
    std::size_t pos = 0, cp = 0;
    int u16 = 0;
    while (pos < text_.size() && cp < code_point) {
        u16 += utf8_next(text_, pos) > 0xFFFF ? 2 : 1;
        ++cp;
    }
    return u16;
}

// Takes the edited document as the new base without resetting it, so cursor and undo history
// survive. text_ has to be refreshed before styling, since spans are counted in it. The spans are
// replaced entirely, but of the line styles only the three extension ones are.
void CodeView::adopt_current_text(const std::vector<StyleSpan>& spans,
                                  const std::vector<LineStyle>& block_lines) {
    text_ = view_raw_text(*this);
    spans_ = spans;
    std::erase_if(lines_, [](const LineStyle& l) {
        return l.style == CodeStyle::ExtensionInsert || l.style == CodeStyle::ExtensionDelete ||
               l.style == CodeStyle::ExtensionMarker;
    });
    lines_.insert(lines_.end(), block_lines.begin(), block_lines.end());
    edited_since_set_ = false;
    apply_styles();
}

void CodeView::clear_styles() {
    spans_.clear();
    lines_.clear();
    apply_formats();
    apply_line_backgrounds();
}

void CodeView::clear_line_styles(const std::vector<CodeStyle>& which) {
    auto gone = [&](CodeStyle s) {
        return std::find(which.begin(), which.end(), s) != which.end();
    };
    std::erase_if(lines_, [&](const LineStyle& l) { return gone(l.style); });
    std::erase_if(spans_, [&](const StyleSpan& s) { return gone(s.style); });
    apply_formats();
    apply_line_backgrounds();
}

void CodeView::add_styles(const std::vector<StyleSpan>& spans,
                          const std::vector<LineStyle>& lines) {
    spans_.insert(spans_.end(), spans.begin(), spans.end());
    lines_.insert(lines_.end(), lines.begin(), lines.end());
}

void CodeView::apply_styles() {
    apply_formats();
    apply_line_backgrounds();
}

namespace {

// One shared character format per look: building a format (and its brushes)
// for every range costs more than the rest of the styling together.
const QTextCharFormat& format_for(const CodeStyleLook& look) {
    // Elements of a std::map keep their address as it grows, which lets looks_ store pointers to
    // these formats.
    static std::map<std::uint64_t, QTextCharFormat> cache;
    // Foreground fills the upper 32 bits, and the 24-bit background moves up by one to leave the
    // lowest bit for bold, so different looks get different keys.
    const std::uint64_t key = (std::uint64_t{look.foreground} << 32) |
                              (std::uint64_t{look.background} << 1) | (look.bold ? 1 : 0);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    QTextCharFormat f;
    if (look.foreground) f.setForeground(rgb(look.foreground));
    if (look.background) f.setBackground(rgb(look.background));
    if (look.bold) f.setFontWeight(QFont::Bold);
    return cache.emplace(key, f).first->second;
}

}  // namespace

// Character formats go into the blocks' layouts (as a syntax highlighter
// does), so neither the undo stack nor the modified flag sees them. Line
// styles take part in the precedence too: a search hit on a tinted row is
// covered by the tint, as the style order says. A read-only view formats a
// block only when it is first painted, so filling a long text costs the page
// in view; an editable view formats every block now, since edits move blocks.
void CodeView::apply_formats() {
    std::vector<StyleSpan> all = spans_;
    if (!lines_.empty()) {
        const auto line_spans = line_code_point_spans(text_);
        for (const auto& l : lines_)
            if (l.line < line_spans.size())
                all.push_back({line_spans[l.line].first, line_spans[l.line].second, l.style});
    }
    const auto looks = resolve_looks(std::move(all));
    // text_ must match the document here, or the offsets would point at other characters.
    const auto u16 = utf16_positions(text_);
    const std::size_t last = u16.size() - 1;
    looks_.clear();
    looks_.reserve(looks.size());
    for (const auto& l : looks) {
        // A range beyond the end is cut to the text, and one that becomes empty is dropped.
        const int from = u16[std::min(l.start, last)], to = u16[std::min(l.end, last)];
        if (to > from) looks_.push_back({from, to, &format_for(l.look)});
    }
    QTextDocument* doc = document();
    formatted_.assign(static_cast<std::size_t>(doc->blockCount()), 0);
    lazy_ = isReadOnly();
    if (lazy_) {
        viewport()->update();
        return;
    }
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
        format_block(block);
    // Formats set on a layout do not cause a redraw by themselves; marking the contents dirty
    // makes Qt lay the blocks out again.
    doc->markContentsDirty(0, doc->characterCount());
}

// Returns true when the block's layout was changed, which tells the caller what to mark dirty.
// Blocks beyond the flag table are formatted on every call.
bool CodeView::format_block(const QTextBlock& block) {
    const auto n = static_cast<std::size_t>(block.blockNumber());
    if (n < formatted_.size()) {
        if (formatted_[n]) return false;
        formatted_[n] = 1;
    }
    QTextLayout* layout = block.layout();
    if (!layout) return false;
    const int bstart = block.position();
    const int bend = bstart + block.length() - 1;
    QList<QTextLayout::FormatRange> ranges;
    // The search relies on looks_ being sorted and without overlaps; it finds the first range
    // ending after the block starts. For a block at 10 with length 6, a range 12 to 20 is cut to
    // 15 and stored as start 2, length 3.
    auto it = std::upper_bound(looks_.begin(), looks_.end(), bstart,
                               [](int pos, const LookRange& r) { return pos < r.to; });
    for (; it != looks_.end() && it->from < bend; ++it) {
        const int from = std::max(it->from, bstart), to = std::min(it->to, bend);
        if (to > from) ranges.push_back({from - bstart, to - from, *it->format});
    }
    if (ranges.isEmpty() && layout->formats().isEmpty()) return false;
    layout->setFormats(ranges);
    return true;
}

void CodeView::format_visible_blocks() {
    if (!lazy_) return;
    int from = -1, to = -1;
    const int bottom = viewport()->height();
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    while (block.isValid() && top <= bottom) {
        if (format_block(block)) {
            if (from < 0) from = block.position();
            to = block.position() + block.length();
        }
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    if (from >= 0) document()->markContentsDirty(from, to - from);
}

// The full-width background of each line rides on its block (the block's user
// state holds the colour), so it follows the text when lines are inserted
// above it and costs nothing until the line is painted.
void CodeView::apply_line_backgrounds() {
    const auto colours = line_backgrounds(lines_);
    auto next = colours.begin();
    std::size_t line = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next(), ++line) {
        while (next != colours.end() && next->first < line)
            ++next;
        // State -1 is Qt's default for a block and means no tint.
        const int state =
            next != colours.end() && next->first == line ? static_cast<int>(next->second) : -1;
        if (block.userState() != state) block.setUserState(state);
    }
    viewport()->update();
}

std::uint32_t CodeView::line_background(int block_number) const {
    const QTextBlock block = document()->findBlockByNumber(block_number);
    return block.isValid() && block.userState() >= 0 ? static_cast<std::uint32_t>(block.userState())
                                                     : 0;
}

std::string CodeView::selected_raw_text() const {
    const QTextCursor c = textCursor();
    if (!c.hasSelection()) return {};
    QString raw =
        document()->toRawText().mid(c.selectionStart(), c.selectionEnd() - c.selectionStart());
    raw.replace(QChar(0x2029), QChar('\n'));
    return raw.toStdString();
}

void CodeView::copy_selection() {
    if (!textCursor().hasSelection()) return;
    QApplication::clipboard()->setText(QString::fromStdString(selected_raw_text()));
}

void CodeView::copy_all() {
    QApplication::clipboard()->setText(QString::fromStdString(view_raw_text(*this)));
}

void CodeView::select_all_text() {
    QTextCursor c(document());
    // The anchor goes to the end and the cursor to the start, so that showing the cursor does not
    // scroll the view to the bottom.
    c.movePosition(QTextCursor::End);
    c.setPosition(0, QTextCursor::KeepAnchor);
    setTextCursor(c);
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
}

QMenu* CodeView::make_context_menu() {
    auto* menu = new QMenu(this);
    menu->setTearOffEnabled(false);
    menu->addAction(QStringLiteral("Копировать"), this, [this] { copy_selection(); });
    menu->addAction(QStringLiteral("Выделить всё"), this, [this] { select_all_text(); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Копировать всю вкладку"), this, [this] { copy_all(); });
    return menu;
}

void CodeView::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        if (event->key() == Qt::Key_C) {
            copy_selection();
            return;
        }
        if (event->key() == Qt::Key_A) {
            select_all_text();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void CodeView::contextMenuEvent(QContextMenuEvent* event) {
    setFocus();
    QMenu* menu = make_context_menu();
    // popup() returns at once, so the menu must outlive this function and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CodeView::mousePressEvent(QMouseEvent* event) {
    // The press is not passed on, so the selection survives for the menu's copy command.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        setFocus();
        QMenu* menu = make_context_menu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
        return;
    }
    QPlainTextEdit::mousePressEvent(event);
}

// Formats come first because painting reads them, then the tints, the text above them, and last
// the bars. The tint painter has its own scope since it must end before the base class opens a
// painter on the same viewport.
void CodeView::paintEvent(QPaintEvent* event) {
    format_visible_blocks();
    {
        QPainter painter(viewport());
        const QRect area = event->rect();
        const int width = viewport()->width();
        QTextBlock block = firstVisibleBlock();
        QPointF offset = contentOffset();
        while (block.isValid()) {
            const QRectF r = blockBoundingRect(block).translated(offset);
            if (r.top() > area.bottom()) break;
            // The tint starts at 0 and spans the viewport, so it stays full width when the code is
            // scrolled sideways.
            if (block.isVisible() && block.userState() >= 0 && r.bottom() >= area.top())
                painter.fillRect(QRectF(0, r.top(), width, r.height()),
                                 rgb(static_cast<std::uint32_t>(block.userState())));
            offset.ry() += r.height();
            block = block.next();
        }
    }
    QPlainTextEdit::paintEvent(event);
    paint_direction_controls();
}

// Returns document positions in UTF-16 units, ready for a QTextCursor. Only visible blocks are
// scanned, but each over its full length, including parts scrolled out sideways.
std::vector<int> CodeView::visible_direction_controls() const {
    std::vector<int> positions;
    QTextBlock block = firstVisibleBlock();
    qreal top = blockBoundingGeometry(block).translated(contentOffset()).top();
    const int bottom = viewport()->height();
    while (block.isValid() && top < bottom) {
        const QString text = block.text();
        for (int i = 0; i < text.size(); ++i)
            if (is_bidi_control(text[i].unicode())) positions.push_back(block.position() + i);
        top += blockBoundingRect(block).height();
        block = block.next();
    }
    return positions;
}

// A direction control takes no room on screen: a red bar at its place shows
// that it is there, while the document keeps the character.
void CodeView::paint_direction_controls() {
    const std::vector<int> positions = visible_direction_controls();
    if (positions.empty()) return;
    QPainter painter(viewport());
    QTextCursor cursor(document());
    for (const int position : positions) {
        cursor.setPosition(position);
        const QRect at = cursorRect(cursor);
        painter.fillRect(QRect(at.left() - 1, at.top(), 3, at.height()), rgb(kDirectionMarker));
    }
}

}  // namespace korvane::gui
