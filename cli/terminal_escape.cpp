/*
 * Rewrites control and direction characters as visible text, either in a whole string or in
 * whatever is written to a stream. TerminalEscaping puts itself in place of the stream's buffer
 * and sets up no put area, so written bytes arrive one at a time in overflow. Bytes that may begin
 * a multi-byte character wait in held_, then go through shown and put to the original buffer. The
 * destructor writes out what is still held before it gives the stream its buffer back, so the
 * stream must outlive this object.
 */
#include "cli/terminal_escape.hpp"

#include <cstdio>

#include "engine/core/bidi.hpp"

namespace korvane {

namespace {

std::string hex_escape(unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

std::string c1_escape(unsigned char second) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(second));
    return buf;
}

bool plain_control(unsigned char c) {
    return (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F;
}

// The lead bytes of the characters that may be escaped: C1 controls (0xC2),
// U+061C (0xD8) and the other direction controls (0xE2).
bool held_lead(unsigned char c) {
    return c == 0xC2 || c == 0xD8 || c == 0xE2;
}

std::size_t sequence_length(unsigned char lead) {
    return lead == 0xE2 ? 3 : 2;
}

bool continuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

}  // namespace

std::string escape_for_terminal(std::string_view raw) {
    const std::string direction_shown = show_bidi_controls(raw);
    const std::string_view text = direction_shown;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (plain_control(c)) {
            out += hex_escape(c);
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += c1_escape(static_cast<unsigned char>(text[++i]));
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

TerminalEscaping::TerminalEscaping(std::ostream& stream, bool active, Escaped escaped)
    : stream_(stream), escaped_(escaped) {
    // rdbuf returns the buffer it replaces. When inactive, target_ stays null, which tells the
    // destructor that there is nothing to undo.
    if (active) target_ = stream_.rdbuf(this);
}

TerminalEscaping::~TerminalEscaping() {
    if (!target_) return;
    put(shown(held_));
    target_->pubsync();
    stream_.rdbuf(target_);
}

std::string TerminalEscaping::shown(std::string_view bytes) const {
    return escaped_ == Escaped::ControlsAndDirection ? escape_for_terminal(bytes)
                                                     : show_bidi_controls(bytes);
}

bool TerminalEscaping::put(std::string_view bytes) {
    const auto n = static_cast<std::streamsize>(bytes.size());
    return n == 0 || target_->sputn(bytes.data(), n) == n;
}

// Bytes that may start an escaped character are held until the character is
// complete (or turns out to be another one), so that a character written in
// pieces is judged whole.
TerminalEscaping::int_type TerminalEscaping::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const auto c = static_cast<unsigned char>(traits_type::to_char_type(ch));
    std::string piece;
    if (!held_.empty()) {
        if (continuation(c)) {
            held_.push_back(static_cast<char>(c));
            // Success is reported although nothing is written yet: E2 80 waits here for its third
            // byte.
            if (held_.size() < sequence_length(static_cast<unsigned char>(held_[0]))) return ch;
            piece = shown(held_);
            held_.clear();
            return put(piece) ? ch : traits_type::eof();
        }
        // The byte does not continue the held character, so the held bytes go out first to keep
        // the order, and the byte is then judged on its own.
        piece = shown(held_);
        held_.clear();
    }
    if (held_lead(c))
        held_.push_back(static_cast<char>(c));
    else if (escaped_ == Escaped::ControlsAndDirection && plain_control(c))
        piece += hex_escape(c);
    else
        piece.push_back(static_cast<char>(c));
    return put(piece) ? ch : traits_type::eof();
}

int TerminalEscaping::sync() {
    // A flush leaves held bytes waiting, since the rest of the character may come with the next
    // write.
    return target_->pubsync();
}

}  // namespace korvane
