/*
 * Parses a whole TOML document into a Table in one pass over the text. The text must first pass a
 * UTF-8 check, and an opening byte order mark is skipped. parse then reads one line at a time: a
 * comment, an empty line, a [table] or [[array]] header that switches the current table, or a
 * key/value pair. Values are read by recursive descent on a shared Cursor, each reader leaving it
 * just past what it took. The first error, with its position, ends the parse.
 */
#include <expected>
#include <string>

#include "platform/toml/cursor.hpp"
#include "platform/toml/datetime.hpp"
#include "platform/toml/numbers.hpp"
#include "platform/toml/strings.hpp"
#include "platform/toml/toml.hpp"
#include "platform/toml/tree.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::toml {

namespace {

using detail::Cursor;
using detail::Key;
using detail::KeyPart;
using detail::Mark;
using detail::Node;
using Done = std::expected<void, Error>;

// Only ASCII letters, digits, '_' and '-' qualify; no byte of a multi-byte character does.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Characters that can make up a number or a date-time.
bool is_scalar_char(char c) {
    // Letters are included for exponents, 'T', 'Z', inf and nan, so "1979-05-27T07:32:00Z" and
    // "-1.5e+3" each read as one run.
    return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

void skip_blanks(Cursor& cursor) {
    while (cursor.peek() == ' ' || cursor.peek() == '\t') cursor.advance();
}

// What to call the character under the cursor in an error.
std::string describe_here(const Cursor& cursor) {
    // This is checked first because past the end peek returns '\0', which would otherwise count as
    // a control character.
    if (cursor.at_end()) return "end of file";
    const char c = cursor.peek();
    if (c == '\n' || cursor.at_newline()) return "end of line";
    if (c == '\r') return "carriage return without line feed";
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "control character";
    return "unexpected character";
}

Error unexpected_here(const Cursor& cursor, std::string_view expected) {
    return cursor.error_here(std::string(expected) + ", found " + describe_here(cursor));
}

// From '#' up to the line ending, which stays for the caller.
Done skip_comment(Cursor& cursor) {
    cursor.advance();
    while (!cursor.at_end() && !cursor.at_newline()) {
        const auto u = static_cast<unsigned char>(cursor.peek());
        // Tabs are allowed; all other C0 controls and DEL are not, including a '\r' with no '\n'
        // after it.
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            return std::unexpected(cursor.error_here("control character in comment"));
        }
        cursor.advance();
    }
    return {};
}

// Blanks, comments and line endings, as allowed inside arrays and inline tables.
Done skip_blanks_comments_newlines(Cursor& cursor) {
    // Stops at the first other byte, and also at the end of the text, where peek gives '\0' and
    // nothing matches.
    while (true) {
        skip_blanks(cursor);
        if (cursor.peek() == '#') {
            if (auto r = skip_comment(cursor); !r) return r;
        } else if (cursor.at_newline()) {
            cursor.skip_newline();
        } else {
            return {};
        }
    }
}

// The rest of a line after a header or key/value pair: blanks, maybe a comment, then the line
// ending or the end of the text.
Done finish_line(Cursor& cursor, std::string_view after) {
    skip_blanks(cursor);
    if (cursor.peek() == '#') {
        if (auto r = skip_comment(cursor); !r) return r;
    }
    // The end of the text also ends the last line, so a final line needs no line ending.
    if (cursor.at_end()) return {};
    if (cursor.at_newline()) {
        cursor.skip_newline();
        return {};
    }
    return std::unexpected(
        unexpected_here(cursor, "expected a new line after " + std::string(after)));
}

std::expected<KeyPart, Error> read_key_part(Cursor& cursor) {
    const Mark start = cursor.mark();
    const char c = cursor.peek();
    if (c == '"' || c == '\'') {
        auto name = detail::read_string(cursor, false);
        if (!name) return std::unexpected(name.error());
        return KeyPart{std::move(*name), cursor.span_from(start)};
    }
    const std::size_t begin = cursor.offset();
    while (is_bare_key_char(cursor.peek())) cursor.advance();
    // An empty run means the text here starts with a byte no key may begin with, such as '=' or a
    // line ending.
    if (cursor.offset() == begin) return std::unexpected(unexpected_here(cursor, "expected a key"));
    return KeyPart{std::string(cursor.text().substr(begin, cursor.offset() - begin)),
                   cursor.span_from(start)};
}

// One or more parts joined by dots, blanks allowed around the dots.
std::expected<Key, Error> read_key(Cursor& cursor) {
    Key key;
    while (true) {
        auto part = read_key_part(cursor);
        if (!part) return std::unexpected(part.error());
        key.push_back(std::move(*part));
        skip_blanks(cursor);
        // Blanks after the last part are already skipped, so callers find '=' or ']' right at the
        // cursor; `a . b.c` gives three parts.
        if (cursor.peek() != '.') return key;
        cursor.advance();
        skip_blanks(cursor);
    }
}

// The span of a whole key, all of which lies on one line.
Position key_span(const Key& key) {
    const Position& first = key.front().position;
    const Position& last = key.back().position;
    // For `a.b` at column 1, the first part starts at 1 and the last, at 3, is 1 long, which gives
    // length 3.
    return {first.line, first.column, last.column + last.length - first.column};
}

std::expected<Value, Error> read_value(Cursor& cursor, int depth);
Done read_keyval(Cursor& cursor, Node& table);

std::expected<Value, Error> read_array(Cursor& cursor, int depth) {
    const Mark start = cursor.mark();
    // Checked before the bracket is consumed, so the error points at the '[' that nests too
    // deeply.
    if (depth > detail::kMaxDepth) return std::unexpected(cursor.error_here("too deeply nested"));
    cursor.advance();
    Array items;
    while (true) {
        if (auto r = skip_blanks_comments_newlines(cursor); !r) return std::unexpected(r.error());
        if (cursor.peek() == ']') break;
        auto item = read_value(cursor, depth + 1);
        if (!item) return item;
        items.push_back(std::move(*item));
        if (auto r = skip_blanks_comments_newlines(cursor); !r) return std::unexpected(r.error());
        if (cursor.peek() == ',') {
            // After a comma the loop returns to the skip and the ']' check, so a trailing comma
            // before ']' is accepted.
            cursor.advance();
            continue;
        }
        if (cursor.peek() == ']') break;
        return std::unexpected(unexpected_here(cursor, "expected `,` or `]` in array"));
    }
    // Consumes the closing ']' so the span includes it; a span over several lines is cut at the
    // end of the first.
    cursor.advance();
    return Value{std::move(items), cursor.span_from(start)};
}

std::expected<Value, Error> read_inline_table(Cursor& cursor, int depth) {
    const Mark start = cursor.mark();
    if (depth > detail::kMaxDepth) return std::unexpected(cursor.error_here("too deeply nested"));
    cursor.advance();
    Node table;
    // Keys go into this local node, which records its depth, and the node becomes a Table once '}'
    // is reached.
    table.depth = depth;
    while (true) {
        if (auto r = skip_blanks_comments_newlines(cursor); !r) return std::unexpected(r.error());
        if (cursor.peek() == '}') break;
        if (auto r = read_keyval(cursor, table); !r) return std::unexpected(r.error());
        if (auto r = skip_blanks_comments_newlines(cursor); !r) return std::unexpected(r.error());
        if (cursor.peek() == ',') {
            cursor.advance();
            continue;
        }
        if (cursor.peek() == '}') break;
        return std::unexpected(unexpected_here(cursor, "expected `,` or `}` in inline table"));
    }
    cursor.advance();
    return Value{detail::to_table(table), cursor.span_from(start)};
}

// A number or date-time: a run of the characters they are made of, where a date may be
// followed by a blank and a time.
std::expected<Value, Error> read_scalar(Cursor& cursor) {
    const Mark start = cursor.mark();
    const std::size_t begin = cursor.offset();
    while (is_scalar_char(cursor.peek())) cursor.advance();
    std::string_view token = cursor.text().substr(begin, cursor.offset() - begin);
    // A 10-byte date followed by a blank and "dd:" takes the blank and the time into the same
    // token, so "1979-05-27 07:32:00" reads as one date-time.
    if (token.size() == 10 && detail::looks_like_datetime(token) && cursor.peek() == ' ' &&
        is_digit(cursor.peek(1)) && is_digit(cursor.peek(2)) && cursor.peek(3) == ':') {
        cursor.advance();
        while (is_scalar_char(cursor.peek())) cursor.advance();
        token = cursor.text().substr(begin, cursor.offset() - begin);
    }
    // Measured before parsing so that an error underlines the whole token rather than one
    // character.
    const auto length = static_cast<std::uint32_t>(cursor.span_from(start).length);
    // Date-times are tried first, since "1979-05-27" would otherwise go to the integer parser.
    // Floats come next, as a token with '.', 'e' or 'E', or one ending in inf or nan, cannot be an
    // integer.
    if (detail::looks_like_datetime(token)) {
        auto datetime = detail::parse_datetime(token);
        if (!datetime) return std::unexpected(cursor.error_at(start, datetime.error(), length));
        return Value{*datetime, cursor.span_from(start)};
    }
    if (detail::looks_like_float(token)) {
        auto number = detail::parse_float(token);
        if (!number) return std::unexpected(cursor.error_at(start, number.error(), length));
        return Value{*number, cursor.span_from(start)};
    }
    auto number = detail::parse_integer(token);
    if (!number) return std::unexpected(cursor.error_at(start, number.error(), length));
    return Value{*number, cursor.span_from(start)};
}

std::expected<Value, Error> read_value(Cursor& cursor, int depth) {
    const Mark start = cursor.mark();
    const char c = cursor.peek();
    if (cursor.at_end()) return std::unexpected(unexpected_here(cursor, "expected a value"));
    if (c == '"' || c == '\'') {
        auto text = detail::read_string(cursor, true);
        if (!text) return std::unexpected(text.error());
        return Value{std::move(*text), cursor.span_from(start)};
    }
    if (c == '[') return read_array(cursor, depth);
    if (c == '{') return read_inline_table(cursor, depth);
    for (const bool word : {true, false}) {
        const std::string_view spelled = word ? "true" : "false";
        // A word counts only when no scalar character follows, so "trueish" is not taken as true
        // and then fails as a value.
        if (cursor.starts_with(spelled) && !is_scalar_char(cursor.peek(spelled.size()))) {
            cursor.advance(spelled.size());
            return Value{word, cursor.span_from(start)};
        }
    }
    // 'i' and 'n' start inf and nan; a sign or a digit may start a number or a date.
    if (is_digit(c) || c == '+' || c == '-' || c == 'i' || c == 'n') return read_scalar(cursor);
    return std::unexpected(unexpected_here(cursor, "expected a value"));
}

// "key = value" into `table`.
Done read_keyval(Cursor& cursor, Node& table) {
    auto key = read_key(cursor);
    if (!key) return std::unexpected(key.error());
    if (cursor.peek() != '=') {
        return std::unexpected(unexpected_here(cursor, "expected `=` after a key"));
    }
    cursor.advance();
    skip_blanks(cursor);
    // The slot is made before the value is read, and read_value gets the slot's depth, so nesting
    // is counted from where the value is placed in the tree.
    auto slot = detail::add_value_slot(table, *key);
    if (!slot) return std::unexpected(slot.error());
    auto value = read_value(cursor, (*slot)->depth);
    if (!value) return std::unexpected(value.error());
    (*slot)->value = std::move(*value);
    return {};
}

// "[key]" or "[[key]]"; makes the table it names the current one.
Done read_header(Cursor& cursor, Node& root, Node*& current) {
    // The second byte decides: "[[" opens an array table, while "[ [a]]" is a plain header whose
    // key starts with '[' and fails.
    const bool array = cursor.peek(1) == '[';
    cursor.advance(array ? 2 : 1);
    skip_blanks(cursor);
    auto key = read_key(cursor);
    if (!key) return std::unexpected(key.error());
    const std::string_view close = array ? "]]" : "]";
    // read_key has skipped the blanks before the close, but the two brackets of "]]" must be
    // adjacent; "] ]" does not close an array table header.
    if (!cursor.starts_with(close)) {
        return std::unexpected(unexpected_here(cursor, array ? "expected `]]` after a table name"
                                                             : "expected `]` after a table name"));
    }
    cursor.advance(close.size());
    auto table = array ? detail::open_array_table(root, *key, key_span(*key))
                       : detail::open_table(root, *key, key_span(*key));
    if (!table) return std::unexpected(table.error());
    current = *table;
    return {};
}

// The position of the first ill-formed byte, counting characters of the valid text before it.
Position position_of_byte(std::string_view text, std::size_t offset) {
    // A fresh cursor walks the valid prefix from the start. For "é" (2 bytes) followed by a bad
    // byte at offset 2, the column is 2.
    Cursor cursor(text, 0);
    cursor.advance(offset);
    const Mark at = cursor.mark();
    return {at.line, at.column, 1};
}

}  // namespace

std::expected<Table, Error> parse(std::string_view text) {
    if (auto bad = utf8::find_invalid(text)) {
        return std::unexpected(Error{"invalid UTF-8", position_of_byte(text, *bad), std::nullopt});
    }
    // A byte order mark may open the text; it is not part of the document.
    Cursor cursor(text, text.starts_with("\xEF\xBB\xBF") ? 3 : 0);
    Node root;
    Node* current = &root;
    while (true) {
        skip_blanks(cursor);
        if (cursor.at_end()) break;
        Done line;
        if (cursor.peek() == '#') {
            line = finish_line(cursor, "a comment");
        } else if (cursor.at_newline()) {
            cursor.skip_newline();
        } else if (cursor.peek() == '[') {
            line = read_header(cursor, root, current);
            if (line) line = finish_line(cursor, "a table header");
        } else {
            // Key/value pairs go into the table named by the last header, or into the root before
            // any header.
            line = read_keyval(cursor, *current);
            if (line) line = finish_line(cursor, "a value");
        }
        if (!line) return std::unexpected(line.error());
    }
    return detail::to_table(root);
}

}  // namespace platform::toml
