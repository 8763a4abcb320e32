#include "gui/review/code_view.hpp"

#include <QFontDatabase>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>

#include "engine/core/text.hpp"

namespace korvane::gui {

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

std::string view_raw_text(const QPlainTextEdit& view) {
    QString raw = view.document()->toRawText();
    raw.replace(QChar(0x2029), QChar('\n'));
    return raw.toStdString();
}

namespace {

QFont code_font(int size) {
    QFont f(QStringLiteral("Consolas"), size);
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
    if (with_gutter) {
        gutter_ = new Gutter(this);
        setViewportMargins(gutter_width(), 0, 0, 0);
        connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
            if (dy)
                gutter_->scroll(0, dy);
            else
                gutter_->update(0, rect.y(), gutter_->width(), rect.height());
        });
        connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { gutter_->update(); });
    }
}

int CodeView::gutter_width() const {
    return QFontMetrics(code_font(9)).horizontalAdvance(QLatin1Char('0')) * 8 + 4;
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

QString CodeView::gutter_line(int block_number, GutterLineStyle* style) const {
    // A final line break does not start another numbered line.
    const QTextDocument* doc = document();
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
    markers_.clear();
    spans_.clear();
    lines_.clear();
    text_ = text;
    setExtraSelections({});
    setPlainText(QString::fromStdString(text));
    refresh_gutter();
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

// Character formats go into the blocks' layouts (as a syntax highlighter
// does), so neither the undo stack nor the modified flag sees them.
void CodeView::apply_formats() {
    std::vector<StyleSpan> all = spans_;
    if (!lines_.empty()) {
        const auto line_spans = line_code_point_spans(text_);
        for (const auto& l : lines_)
            if (l.line < line_spans.size() && code_style_look(l.style).foreground)
                all.push_back({line_spans[l.line].first, line_spans[l.line].second, l.style});
    }
    const auto looks = resolve_looks(std::move(all));
    const auto u16 = utf16_positions(text_);
    const int limit = static_cast<int>(u16.back());
    QTextDocument* doc = document();
    std::size_t s = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int bstart = block.position();
        const int bend = bstart + block.length() - 1;
        QList<QTextLayout::FormatRange> ranges;
        while (s < looks.size() && u16[std::min(looks[s].end, u16.size() - 1)] <= bstart)
            ++s;
        for (std::size_t k = s; k < looks.size(); ++k) {
            const int a = u16[std::min(looks[k].start, u16.size() - 1)];
            const int b = std::min(u16[std::min(looks[k].end, u16.size() - 1)], limit);
            if (a > bend) break;
            const int from = std::max(a, bstart), to = std::min(b, bend);
            if (to <= from) continue;
            QTextLayout::FormatRange r;
            r.start = from - bstart;
            r.length = to - from;
            if (looks[k].look.foreground) r.format.setForeground(rgb(looks[k].look.foreground));
            if (looks[k].look.background) r.format.setBackground(rgb(looks[k].look.background));
            if (looks[k].look.bold) r.format.setFontWeight(QFont::Bold);
            ranges.push_back(r);
        }
        if (block.layout()) block.layout()->setFormats(ranges);
    }
    doc->markContentsDirty(0, doc->characterCount());
}

void CodeView::apply_line_backgrounds() {
    QList<QTextEdit::ExtraSelection> selections;
    QTextDocument* doc = document();
    for (const auto& [line, colour] : line_backgrounds(lines_)) {
        const QTextBlock block = doc->findBlockByNumber(static_cast<int>(line));
        if (!block.isValid()) continue;
        QTextEdit::ExtraSelection sel;
        sel.cursor = QTextCursor(block);
        sel.format.setBackground(rgb(colour));
        sel.format.setProperty(QTextFormat::FullWidthSelection, true);
        selections.push_back(sel);
    }
    setExtraSelections(selections);
}

}  // namespace korvane::gui
