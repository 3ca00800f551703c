/*
 * Reads the four TOML string forms from a Cursor and returns their decoded values. read_string
 * picks the form from the opening quotes, and read_single_line and read_multiline then walk the
 * text one byte at a time. Basic (double-quoted) strings hand each backslash to read_escape, which
 * appends the decoded character. Raw control characters other than tab are refused. In multi-line
 * strings, read_quote_run decides which quotes close the string. Failures come back as an Error
 * marked at the string's start or at the offending escape or character.
 */
#include "platform/toml/strings.hpp"

#include "platform/utf8/utf8.hpp"

namespace platform::toml::detail {

namespace {

// Control characters other than tab may not appear raw in any string.
bool is_forbidden_control(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is the only control character let through; DEL (0x7F) is refused along with the C0
    // range.
    return (u < 0x20 && c != '\t') || u == 0x7F;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit; callers test for d < 0.
    return -1;
}

// Reads the escape sequence whose backslash is under the cursor.
std::expected<void, Error> read_escape(Cursor& cursor, std::string& out) {
    const Mark start = cursor.mark();
    // Steps onto the escape's letter. `start` stays on the backslash, so errors underline from
    // there.
    cursor.advance();
    if (cursor.at_end()) return std::unexpected(cursor.error_at(start, "invalid escape sequence"));
    const char kind = cursor.peek();
    const auto simple = [&](char c) {
        out += c;
        cursor.advance();
        return std::expected<void, Error>{};
    };
    switch (kind) {
        case 'b':
            return simple('\b');
        case 't':
            return simple('\t');
        case 'n':
            return simple('\n');
        case 'f':
            return simple('\f');
        case 'r':
            return simple('\r');
        case 'e':
            return simple('\x1B');
        case '"':
            return simple('"');
        case '\\':
            return simple('\\');
        case 'x':
        case 'u':
        case 'U':
            break;
        default: {
            // An unknown printable letter is underlined together with its backslash (length 2). A
            // control byte after the backslash gets only the backslash underlined.
            const bool printable = static_cast<unsigned char>(kind) >= 0x20 && kind != 0x7F;
            return std::unexpected(
                cursor.error_at(start, "invalid escape sequence", printable ? 2 : 1));
        }
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : 8;
    std::uint32_t code = 0;
    for (std::size_t i = 1; i <= digits; ++i) {
        const int d = cursor.has(i) ? hex_digit(cursor.peek(i)) : -1;
        if (d < 0) {
            return std::unexpected(cursor.error_at(start, "invalid escape sequence", 2));
        }
        // Eight digits always fit: the largest, FFFFFFFF, is exactly 2^32-1.
        code = code * 16 + static_cast<std::uint32_t>(d);
    }
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::unexpected(cursor.error_at(start, "escape is not a Unicode scalar value",
                                               static_cast<std::uint32_t>(digits + 2)));
    }
    // Skips the letter and the digits; the backslash was passed at the start.
    cursor.advance(digits + 1);
    utf8::append(out, static_cast<char32_t>(code));
    return {};
}

// A one-line string: a basic string (`"`) reads escapes, a literal string (`'`) takes every
// character as it stands.
std::expected<std::string, Error> read_single_line(Cursor& cursor, char quote) {
    const Mark start = cursor.mark();
    cursor.advance();
    std::string out;
    while (true) {
        // A one-line string may not contain a line break, so meeting one (or the end) before the
        // closing quote means the string was never closed.
        if (cursor.at_end() || cursor.peek() == '\n' || cursor.peek() == '\r') {
            return std::unexpected(cursor.error_at(start, "unterminated string"));
        }
        const char c = cursor.peek();
        if (c == quote) {
            cursor.advance();
            return out;
        }
        // Only basic strings have escapes; in a literal string a backslash stays as written.
        if (quote == '"' && c == '\\') {
            if (auto r = read_escape(cursor, out); !r) return std::unexpected(r.error());
            continue;
        }
        if (is_forbidden_control(c)) {
            return std::unexpected(cursor.error_here("control character in string"));
        }
        out += c;
        cursor.advance();
    }
}

// Handles a run of `quote` inside a multi-line string: fewer than three are content; three
// close the string, and up to two more just before them are content too.
// Returns true when the string is closed.
std::expected<bool, Error> read_quote_run(Cursor& cursor, char quote, std::string& out) {
    std::size_t run = 0;
    while (cursor.has(run) && cursor.peek(run) == quote) ++run;
    // For `a""` followed by other text, the run of 2 is appended as content and reading goes on.
    if (run < 3) {
        out.append(run, quote);
        cursor.advance(run);
        return false;
    }
    // Three closing quotes plus at most two content quotes make five. Six or more is an error
    // underlined across the whole run.
    if (run > 5) {
        const Mark at = cursor.mark();
        return std::unexpected(cursor.error_at(at, "too many quotes at the end of a string",
                                               static_cast<std::uint32_t>(run)));
    }
    // For a run of 5, two quotes are content and the last three close the string.
    out.append(run - 3, quote);
    cursor.advance(run);
    return true;
}

// A backslash at the end of a line (blanks may follow it) joins the next non-blank text.
bool at_line_ending_backslash(const Cursor& cursor) {
    // Starts at 1 to look past the backslash itself. Spaces and tabs may sit between it and the LF
    // or CRLF ending.
    std::size_t i = 1;
    while (cursor.peek(i) == ' ' || cursor.peek(i) == '\t') ++i;
    return cursor.peek(i) == '\n' || (cursor.peek(i) == '\r' && cursor.peek(i + 1) == '\n');
}

void skip_blanks_and_newlines(Cursor& cursor) {
    // Spaces, tabs and any number of line endings after the backslash are dropped, so the text
    // resumes at the next non-blank character.
    while (cursor.peek() == ' ' || cursor.peek() == '\t' || cursor.at_newline()) {
        if (cursor.at_newline()) {
            cursor.skip_newline();
        } else {
            cursor.advance();
        }
    }
}

std::expected<std::string, Error> read_multiline(Cursor& cursor, char quote) {
    const Mark start = cursor.mark();
    cursor.advance(3);
    // A line ending right after the opening delimiter is trimmed and is not part of the value.
    if (cursor.at_newline()) cursor.skip_newline();
    std::string out;
    while (true) {
        if (cursor.at_end()) {
            // Underlines the three opening quotes.
            return std::unexpected(cursor.error_at(start, "unterminated multi-line string", 3));
        }
        const char c = cursor.peek();
        if (c == quote) {
            auto closed = read_quote_run(cursor, quote, out);
            if (!closed) return std::unexpected(closed.error());
            if (*closed) return out;
            continue;
        }
        if (cursor.at_newline()) {
            // Line endings read as "\n" whatever the file uses.
            out += '\n';
            cursor.skip_newline();
            continue;
        }
        if (c == '\\' && quote == '"') {
            // Line-ending backslashes exist only in basic multi-line strings. The backslash is
            // passed first, then the blanks and newlines after it.
            if (at_line_ending_backslash(cursor)) {
                cursor.advance();
                skip_blanks_and_newlines(cursor);
            } else if (auto r = read_escape(cursor, out); !r) {
                return std::unexpected(r.error());
            }
            continue;
        }
        if (is_forbidden_control(c)) {
            return std::unexpected(cursor.error_here("control character in string"));
        }
        out += c;
        cursor.advance();
    }
}

}  // namespace

std::expected<std::string, Error> read_string(Cursor& cursor, bool allow_multiline) {
    const char quote = cursor.peek();
    // Only three quotes of the same kind make a multi-line string. `""` followed by other text is
    // an empty single-line string.
    const bool multiline = cursor.starts_with(quote == '"' ? "\"\"\"" : "'''");
    if (multiline) {
        if (!allow_multiline) {
            return std::unexpected(
                cursor.error_at(cursor.mark(), "a key cannot be a multi-line string", 3));
        }
        return read_multiline(cursor, quote);
    }
    return read_single_line(cursor, quote);
}

}  // namespace platform::toml::detail
