/*
 * Tests the TOML reader through its public parse and render calls. Parsed values carry a position:
 * a line, a column counted in characters, and a length. Tables keep their keys in definition
 * order, and redefinitions and malformed input fail with a message and a position. render lays an
 * error out under its source line. The lookup helper walks a parsed table by dotted path so
 * position checks can reach nested values and array elements, and the error tables go through
 * expect_error, which compares only a message prefix.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/toml/toml.hpp"

namespace platform::toml {
namespace {

// The value at a path such as "a.b.2.c", where numbers index arrays.
const Value* lookup(const Table& root, const std::string& path) {
    const Table* table = &root;
    const Value* value = nullptr;
    std::size_t begin = 0;
    // Runs once per dot-separated part. After the last part, begin becomes path.size() + 1 and the
    // loop stops, so "a.b" visits "a" and then "b".
    while (begin <= path.size()) {
        // A missing dot gives npos, which is clamped to the path's end so the last part runs to
        // it.
        const std::size_t dot = std::min(path.find('.', begin), path.size());
        const std::string part = path.substr(begin, dot - begin);
        // Inside an array the part is read as an index: for "p.1.x", "1" picks the second element
        // of array p.
        if (value != nullptr && value->is_array()) {
            const std::size_t index = std::stoul(part);
            if (index >= value->as_array().size()) return nullptr;
            value = &value->as_array()[index];
        } else {
            if (table == nullptr) return nullptr;
            value = table->find(part);
            if (value == nullptr) return nullptr;
        }
        // Only a table can be searched by a following name part. A scalar leaves table null, so
        // any further name part returns nullptr.
        table = value->is_table() ? &value->as_table() : nullptr;
        begin = dot + 1;
    }
    return value;
}

// One position check: the document, the dotted path of the value, and the expected line, column
// and length.
struct PositionCase {
    std::string document;
    std::string path;
    Position expected;
};

// Columns count characters, not bytes: in `t = { a = "§", b = 10 }` the 10 starts at column 20
// even though § takes two bytes. A length runs only to the end of the starting line, so a `{`
// followed by a newline has length 1 and `"""ab` has length 5. Header tables point at their key
// inside the brackets, and an implicit table takes the position of a later header that defines it.
// Trailing comments and CR LF endings stay out of spans.
TEST(TomlPositions, ValuesAndTablesKnowWhereTheyStart) {
    const std::vector<PositionCase> cases = {
        {"a = 1", "a", {1, 5, 1}},
        {"a = 'text'  # note", "a", {1, 5, 6}},
        {"t = { a = \"§\", b = 10 }", "t.b", {1, 20, 2}},
        {"s = \"§§\"\nn = 3.5", "n", {2, 5, 3}},
        {"k = \"€€€\" \nl = [ \"€\", 42 ]", "l.1", {2, 12, 2}},
        {"[a.b]\nc = 1", "a.b", {1, 2, 3}},
        {"[ a . 'b' ]\n", "a.b", {1, 3, 7}},
        {"[a.b]\n[a]\n", "a", {2, 2, 1}},
        {"[a.b]\n", "a", {1, 2, 1}},
        {"[[p]]\nx = 1\n[[p]]\nx = 2", "p", {1, 3, 1}},
        {"[[p]]\nx = 1\n[[p]]\nx = 2", "p.1", {3, 3, 1}},
        {"[[p]]\nx = 1\n[[p]]\nx = 2", "p.1.x", {4, 5, 1}},
        {"x.y.z = 1", "x", {1, 1, 1}},
        {"x.y.z = 1", "x.y", {1, 3, 1}},
        {"x . \"ÿ\" . z = 1", "x.ÿ", {1, 5, 3}},
        {"t = {a = 1}", "t", {1, 5, 7}},
        {"t = {\n  a = 1,\n}", "t", {1, 5, 1}},
        {"t = {\n  a = [1,\n 2]}", "t.a", {2, 7, 3}},
        {"s = \"\"\"ab\ncd\"\"\"", "s", {1, 5, 5}},
        {"d = 1979-05-27 07:32:00Z # c", "d", {1, 5, 20}},
        {"a = 1\r\nb = true\r\n", "b", {2, 5, 4}},
        {"\xEF\xBB\xBF"
         "a = 1",
         "a",
         {1, 5, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto doc = parse(c.document);
        ASSERT_TRUE(doc) << doc.error().message;
        const Value* value = lookup(*doc, c.path);
        ASSERT_NE(value, nullptr) << c.path;
        EXPECT_EQ(value->position.line, c.expected.line);
        EXPECT_EQ(value->position.column, c.expected.column);
        EXPECT_EQ(value->position.length, c.expected.length);
    }
}

// Top-level order follows where each key first appears. m comes before c because [m.n] creates it
// implicitly, and the later [m] does not move it. y.a is appended to y after y.b, even though a is
// defined between them.
TEST(TomlTables, KeepKeysInDefinitionOrder) {
    const auto doc = parse("z = 1\ny.b = 2\na = 3\ny.a = 4\n[m.n]\n[c]\n[m]\nq = 5\n[[b]]\n");
    ASSERT_TRUE(doc) << doc.error().message;
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc->entries) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "y", "a", "m", "c", "b"}));
    const Table& y = doc->find("y")->as_table();
    ASSERT_EQ(y.entries.size(), 2u);
    EXPECT_EQ(y.entries[0].first, "b");
    EXPECT_EQ(y.entries[1].first, "a");
    const Table& m = doc->find("m")->as_table();
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].first, "n");
    EXPECT_EQ(m.entries[1].first, "q");
}

struct ErrorCase {
    std::string document;
    std::string message;
    std::uint32_t line;
    std::uint32_t column;
};

// Checks only that the message starts with the expected text, so details after it may vary. The
// position must be present and points at the offending token, e.g. the second b at column 13 in `a
// = {b = 1, b = 2}`.
void expect_error(const ErrorCase& c) {
    SCOPED_TRACE(c.document);
    const auto doc = parse(c.document);
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().message.substr(0, c.message.size()), c.message);
    ASSERT_TRUE(doc.error().position);
    EXPECT_EQ(doc.error().position->line, c.line);
    EXPECT_EQ(doc.error().position->column, c.column);
}

TEST(TomlRedefinition, EveryKindIsADuplicateKey) {
    const std::vector<ErrorCase> cases = {
        {"a = 1\na = 2", "duplicate key", 2, 1},
        {"a = 1\n\"a\" = 2", "duplicate key", 2, 1},
        {"[a]\n[a]", "duplicate key", 2, 2},
        {"[a]\nb = 1\n[a.b]", "duplicate key", 3, 4},
        {"[a]\nb.c = 1\n[a.b]", "duplicate key", 3, 4},
        {"[t]\nx.y = 1\n[t.x.y]", "duplicate key", 3, 6},
        {"a = {b = 1}\n[a]", "duplicate key", 2, 2},
        {"a = {b = 1}\n[a.c]", "duplicate key", 2, 2},
        {"a = {b = 1}\na.c = 2", "duplicate key", 2, 1},
        {"a = {b = {c = 1}}\n[a.b]", "duplicate key", 2, 2},
        {"a = {b = 1, b = 2}", "duplicate key", 1, 13},
        {"a = {b.c = 1, b = 2}", "duplicate key", 1, 15},
        {"[[a]]\n[a]", "duplicate key", 2, 2},
        {"[a]\n[[a]]", "duplicate key", 2, 3},
        {"a = []\n[[a]]", "duplicate key", 2, 3},
        {"a = [{}]\n[a.b]", "duplicate key", 2, 2},
        {"[a.b.c]\nz = 9\n[a]\nb.c.t = 1", "duplicate key", 4, 3},
        {"[a.b]\n[a]\nb.c = 1", "duplicate key", 3, 1},
        {"a.b = 1\na.b.c = 2", "duplicate key", 2, 3},
        {"a.b = 1\na.b = 2", "duplicate key", 2, 3},
        {"[a.b.c]\n[a]\nb.x = 1\n[a.b]", "duplicate key", 4, 4},
        {"[[a.b]]\n[a]\nb.c = 1", "duplicate key", 3, 1},
        {"a = 1\n[a]", "duplicate key", 2, 2},
        {"a = 1\n[a.b]", "duplicate key", 2, 2},
    };
    for (const auto& c : cases) expect_error(c);
}

// Each document must parse; when one does not, the parser's message is shown beside it.
TEST(TomlRedefinition, AllowedReopenings) {
    for (const char* document : {
             "[a.b]\n[a]\nc = 1",           // implicit table defined later
             "[a]\nb.c = 1\n[a.b.d]",       // sub-table of a dotted one
             "[[a]]\n[a.b]\n[[a]]\n[a.b]",  // one per array element
             "[a.b.c]\n[a]\nb.x = 1",       // dotted keys in an implicit one
             "a.b = 1\na.c = 2\n[a.d]",
         }) {
        const auto doc = parse(document);
        EXPECT_TRUE(doc) << document << ": " << (doc ? "" : doc.error().message);
    }
}

// Escape errors point at the backslash, and number, date and time errors point at the value's
// first character. A bare carriage return points at itself, column 6 in `a = 1\rb = 2`. The quote
// error points at the first of the six quotes that follow x.
TEST(TomlErrors, CarryMessageAndPosition) {
    const std::vector<ErrorCase> cases = {
        // Inputs that drive a packaged reader into undefined behaviour.
        {"a = \"\"\"x\\§\n\"\"\"", "invalid escape sequence", 1, 9},
        {"[a]§\n", "expected a new line after a table header", 1, 4},
        {"a = \"\\u00\"", "invalid escape sequence", 1, 6},
        {"a = \"\\uD800\"", "escape is not a Unicode scalar value", 1, 6},
        {"a = \"\\U00110000\"", "escape is not a Unicode scalar value", 1, 6},
        {"§ = 1", "expected a key", 1, 1},
        {"a = 9223372036854775808", "integer out of range", 1, 5},
        {"a = -9223372036854775809", "integer out of range", 1, 5},
        {"a = 0x8000000000000000", "integer out of range", 1, 5},
        {"a = 012", "leading zeros are not allowed", 1, 5},
        {"a = 1__0", "invalid integer", 1, 5},
        {"a = 1e400", "float out of range", 1, 5},
        {"a = 2023-02-29", "date out of range", 1, 5},
        {"a = 2024-04-31T10:00", "date out of range", 1, 5},
        {"a = 24:00", "time out of range", 1, 5},
        {"a = 10:00Z", "invalid time", 1, 5},
        {"a = 1\rb = 2", "expected a new line after a value, found carriage return", 1, 6},
        {"# x\x7F\na = 1", "control character in comment", 1, 4},
        {"x = 1\n\n\n\ns = \"ab\x01\"", "control character in string", 5, 8},
        {"a = [1 2]", "expected `,` or `]` in array", 1, 8},
        {"a = {b = 1,,}", "expected a key", 1, 12},
        {"a 1", "expected `=` after a key", 1, 3},
        {"a = \"\"\"x\"\"\"\"\"\"", "too many quotes at the end of a string", 1, 9},
    };
    for (const auto& c : cases) expect_error(c);
}

// The column counts the characters before the bad sequence. In the comment case é takes one
// column, so the error falls at column 4.
TEST(TomlErrors, InvalidUtf8IsRefusedWhereItStarts) {
    const std::vector<ErrorCase> cases = {
        {"a = \"\xFF\"", "invalid UTF-8", 1, 6},
        {"a = \"é\"\nb = \"\xED\xA0\x80\"", "invalid UTF-8", 2, 6},  // a surrogate
        {"# é\xC0\xAF", "invalid UTF-8", 1, 4},                      // overlong '/'
        {"a = 1 # \xE2\x82", "invalid UTF-8", 1, 9},                 // cut short
        {"a = \"\xF4\x90\x80\x80\"", "invalid UTF-8", 1, 6},         // past U+10FFFF
    };
    for (const auto& c : cases) expect_error(c);
}

// Each document nests 100000 levels deep through arrays, inline tables, header keys or dotted
// keys, some closed and some not, and each must return an error.
TEST(TomlNesting, DeepDocumentsEndInAnError) {
    constexpr std::size_t kDepth = 100000;
    auto repeat = [](std::string_view unit, std::size_t times) {
        std::string out;
        out.reserve(unit.size() * times);
        for (std::size_t i = 0; i < times; ++i) out += unit;
        return out;
    };
    const std::vector<std::string> documents = {
        "a = " + repeat("[", kDepth),
        "a = " + repeat("[", kDepth) + repeat("]", kDepth),
        "a = " + repeat("{a = ", kDepth) + "1" + repeat("}", kDepth),
        repeat("[", kDepth),
        "[" + repeat("a.", kDepth) + "a]",
        "[[" + repeat("a.", kDepth) + "a]]",
        repeat("a.", kDepth) + "a = 1",
        "a = " + repeat("{b.c.d = ", kDepth),
    };
    for (const auto& document : documents) {
        const auto doc = parse(document);
        EXPECT_FALSE(doc) << document.substr(0, 20);
    }
    // Even though this array is never closed, the error reports depth, so the limit is met before
    // the end of the input.
    EXPECT_EQ(parse("a = " + repeat("[", kDepth)).error().message, "too deeply nested");
    // 100 levels still parse, so the limit lies between 100 and 100000.
    EXPECT_TRUE(parse("a = " + repeat("[", 100) + repeat("]", 100)));
}

// The layout is a header with line and column, an empty gutter bar, the source line after its
// number, a caret line with the caret under the column counted in characters, and the message.
TEST(TomlRender, FiveLineLayout) {
    const Error error{"invalid string", Position{1, 5, 1}, std::nullopt};
    EXPECT_EQ(render("a = §x", error),
              "TOML parse error at line 1, column 5\n"
              "  |\n"
              "1 | a = §x\n"
              "  |     ^\n"
              "invalid string\n");
}

TEST(TomlRender, TwoDigitGutterAndCaretsKeptOnTheLine) {
    std::string source;
    for (int i = 1; i <= 9; ++i) source += "k" + std::to_string(i) + " = 1\r\n";
    source += "ab = \"€x\r\n";
    // A length of 40 from column 6 would run past the line, so the carets stop at its end,
    // covering the three characters `"€x`.
    const Error long_span{"unterminated string", Position{10, 6, 40}, std::nullopt};
    EXPECT_EQ(render(source, long_span),
              "TOML parse error at line 10, column 6\n"
              "   |\n"
              "10 | ab = \"€x\n"
              "   |      ^^^\n"
              "unterminated string\n");
    // Column 9 is one past the line's eight characters, and a length of 0 still draws one caret
    // there.
    const Error past_end{"expected a value", Position{10, 9, 0}, std::nullopt};
    EXPECT_EQ(render(source, past_end),
              "TOML parse error at line 10, column 9\n"
              "   |\n"
              "10 | ab = \"€x\n"
              "   |         ^\n"
              "expected a value\n");
}

// The parser marks the whole token `1.2.3`, five characters starting at column 11.
TEST(TomlRender, ReportsARealParseError) {
    const std::string source = "name = \"pack\"\nversion = 1.2.3\n";
    const auto doc = parse(source);
    ASSERT_FALSE(doc);
    EXPECT_EQ(render(source, doc.error()),
              "TOML parse error at line 2, column 11\n"
              "  |\n"
              "2 | version = 1.2.3\n"
              "  |           ^^^^^\n"
              "invalid float\n");
}

// Without a position only the message is written, followed by an `in` line when the third field
// holds a path; no source line is shown.
TEST(TomlRender, WithoutPosition) {
    EXPECT_EQ(render("", Error{"missing field", std::nullopt, "a.b"}), "missing field\nin `a.b`\n");
    EXPECT_EQ(render("", Error{"missing field", std::nullopt, std::nullopt}), "missing field\n");
}

}  // namespace
}  // namespace platform::toml
