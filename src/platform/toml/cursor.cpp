/*
 * Moves a cursor through the text and turns marks into positions. Line and column grow as bytes
 * pass, and a span that runs past its first line is cut at that line's end, which a scan finds and
 * one cached line answers again.
 */
#include "platform/toml/cursor.hpp"

#include <algorithm>

namespace platform::toml::detail {

namespace {

bool starts_character(char c) {
    // UTF-8 continuation bytes (10xxxxxx) start no character, so a two-byte 'é' adds only one to
    // the column.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

void Cursor::advance(std::size_t n) {
    const std::size_t end = std::min(text_.size(), offset_ + n);
    for (; offset_ < end; ++offset_) {
        const char c = text_[offset_];
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else if (starts_character(c)) {
            ++column_;
        }
    }
}

std::uint32_t Cursor::line_end_column(const Mark& start) const {
    // The cache answers only for the same line, and only when start lies at or before the stored
    // end column.
    if (cached_line_ == start.line && cached_end_column_ >= start.column) {
        return cached_end_column_;
    }
    std::uint32_t column = start.column;
    for (std::size_t i = start.offset; i < text_.size(); ++i) {
        const char c = text_[i];
        if (c == '\n' || c == '\r') break;
        if (starts_character(c)) ++column;
    }
    cached_line_ = start.line;
    cached_end_column_ = column;
    return column;
}

Position Cursor::span_from(const Mark& start) const {
    const std::uint32_t end = line_ == start.line ? column_ : line_end_column(start);
    return {start.line, start.column, std::max<std::uint32_t>(1, end - start.column)};
}

Error Cursor::error_at(const Mark& start, std::string message, std::uint32_t length) const {
    return {std::move(message),
            Position{start.line, start.column, std::max<std::uint32_t>(1, length)}, std::nullopt};
}

}  // namespace platform::toml::detail
