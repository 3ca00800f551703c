#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/toml/value.hpp"

namespace platform::toml::detail {

// Nesting beyond this many tables and arrays ends in an error, so that neither reading nor
// destroying a document can exhaust the stack.
inline constexpr int kMaxDepth = 128;

// A place in the text: byte offset, and line and column (in characters) counted from 1.
struct Mark {
    std::size_t offset = 0;
    std::uint32_t line = 1;
    std::uint32_t column = 1;
};

// Walks the text byte by byte, keeping line and character column up to date as it goes, so a
// position costs nothing however long the line is.
class Cursor {
  public:
    Cursor(std::string_view text, std::size_t start) : text_(text), offset_(start) {}

    bool at_end() const { return offset_ >= text_.size(); }
    // The byte `ahead` places on, or '\0' past the end (check at_end() where NUL matters).
    char peek(std::size_t ahead = 0) const {
        const std::size_t i = offset_ + ahead;
        return i < text_.size() ? text_[i] : '\0';
    }
    bool has(std::size_t ahead) const { return offset_ + ahead < text_.size(); }
    bool starts_with(std::string_view s) const { return text_.substr(offset_).starts_with(s); }
    // A line feed, or a carriage return followed by one.
    bool at_newline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    void advance(std::size_t n = 1);
    void skip_newline() { advance(peek() == '\r' ? 2 : 1); }

    Mark mark() const { return {offset_, line_, column_}; }
    std::size_t offset() const { return offset_; }
    std::string_view text() const { return text_; }

    // The span from `start` to here, cut at the end of start's line when it runs on.
    Position span_from(const Mark& start) const;
    // The error at `start`, `length` characters long.
    Error error_at(const Mark& start, std::string message, std::uint32_t length = 1) const;
    // The error at the character under the cursor.
    Error error_here(std::string message) const { return error_at(mark(), std::move(message)); }

  private:
    std::uint32_t line_end_column(const Mark& start) const;

    std::string_view text_;
    std::size_t offset_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    // Column just past the last character of one line, remembered because nested values that
    // run over several lines all ask about the same line.
    mutable std::uint32_t cached_line_ = 0;
    mutable std::uint32_t cached_end_column_ = 0;
};

}  // namespace platform::toml::detail
