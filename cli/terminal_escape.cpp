#include "cli/terminal_escape.hpp"

#include <cstdio>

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

}  // namespace

std::string escape_for_terminal(std::string_view text) {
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

TerminalEscaping::TerminalEscaping(std::ostream& stream, bool active) : stream_(stream) {
    if (active) target_ = stream_.rdbuf(this);
}

TerminalEscaping::~TerminalEscaping() {
    if (!target_) return;
    if (after_c2_) target_->sputc(static_cast<char>(0xC2));
    target_->pubsync();
    stream_.rdbuf(target_);
}

TerminalEscaping::int_type TerminalEscaping::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const auto c = static_cast<unsigned char>(traits_type::to_char_type(ch));
    std::string piece;
    if (after_c2_) {
        after_c2_ = false;
        if (c >= 0x80 && c <= 0x9F) {
            piece = c1_escape(c);
        } else {
            piece.push_back(static_cast<char>(0xC2));
            if (c == 0xC2) {
                after_c2_ = true;
            } else {
                piece += plain_control(c) ? hex_escape(c) : std::string(1, static_cast<char>(c));
            }
        }
    } else if (c == 0xC2) {
        after_c2_ = true;
    } else {
        piece = plain_control(c) ? hex_escape(c) : std::string(1, static_cast<char>(c));
    }
    const auto n = static_cast<std::streamsize>(piece.size());
    if (n != 0 && target_->sputn(piece.data(), n) != n) return traits_type::eof();
    return ch;
}

int TerminalEscaping::sync() {
    return target_->pubsync();
}

}  // namespace korvane
