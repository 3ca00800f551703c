/*
 * Turns a parse Error into the text shown to a person. Errors without a position give the message
 * and, if present, the key path. Errors with a position quote the offending source line under a
 * numbered gutter and mark the spot with carets. line_of finds the line by counting newlines,
 * utf8::printable makes it showable, and count_characters measures it in code points so the caret
 * run can be kept within the line.
 */
#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "platform/toml/toml.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::toml {

namespace {

// Line `number` (from 1) without its line ending; empty past the last line.
std::string_view line_of(std::string_view source, std::uint32_t number) {
    std::size_t begin = 0;
    for (std::uint32_t line = 1; line < number; ++line) {
        const std::size_t newline = source.find('\n', begin);
        if (newline == std::string_view::npos) return {};
        begin = newline + 1;
    }
    std::string_view line = source.substr(begin);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so each code point
        // counts once: "é" is two bytes but one character.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

std::string render(std::string_view source, const Error& error) {
    if (!error.position) {
        std::string out = error.message + "\n";
        if (error.key_path) out += "in `" + *error.key_path + "`\n";
        return out;
    }
    const Position& at = *error.position;
    const std::string number = std::to_string(at.line);
    const std::string gutter(number.size() + 1, ' ');
    const std::string line = utf8::printable(line_of(source, at.line));

    // Underline at least one character, and no further than the line's last one.
    const std::size_t characters = count_characters(line);
    // For a 10-character line at column 8, room is 3 (columns 8 to 10). A column past the end,
    // such as 12, still gets room 1.
    const std::size_t room = characters >= at.column ? characters - at.column + 1 : 1;
    const std::size_t carets = std::max<std::size_t>(1, std::min<std::size_t>(at.length, room));

    std::string out = fmt::format("TOML parse error at line {}, column {}\n", at.line, at.column);
    out += gutter + "|\n";
    out += number + " | " + line + "\n";
    // The column's blanks include the one after the bar, so the caret for column 1 lands under the
    // line's first character.
    out += gutter + "|" + std::string(at.column, ' ') + std::string(carets, '^') + "\n";
    out += error.message + "\n";
    return out;
}

}  // namespace platform::toml
