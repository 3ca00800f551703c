/*
 * Checks platform::json through parse() and the functions that take its result: member order and
 * repeated keys as parsed, sorted() and member() choosing the last of repeated keys, what may
 * surround a value, the nesting limit, pretty printing and describe(). Each test asserts the parse
 * succeeded before looking further, so a parse failure shows as such and not as a wrong value.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace json = platform::json;

TEST(Json, KeepsMemberOrderAndRepeatedKeys) {
    // `b` appears twice: items() yields both in document order, while sorted() keeps only the
    // last, 3, and also orders the members inside `a`.
    auto doc = json::parse(R"({"b":1,"a":{"z":1,"y":2},"b":3})");
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& [key, value] : doc->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "b"}));
    // Generic use: keys sorted at every level, the last of repeated keys wins.
    EXPECT_EQ(json::sorted(*doc).dump(), R"({"a":{"y":2,"z":1},"b":3})");
}

TEST(Json, MemberLookupTakesTheLastOfRepeatedKeys) {
    struct Case {
        std::string_view text, key;
        // nullopt means no member is found; a member holding null is the text "null", so the two
        // cases stay apart.
        std::optional<std::string_view> found;  // the member as compact JSON
    };
    const Case cases[] = {
        {R"({"a":1,"b":2,"a":3})", "a", "3"},
        {R"({"a":{"x":1},"a":null})", "a", "null"},  // a null member is still found
        {R"({"a":1,"b":2,"a":3})", "b", "2"},
        {R"({"a":1})", "A", std::nullopt},  // keys compare byte for byte
        {R"({"a":1})", "", std::nullopt},
        {R"({"":1})", "", "1"},
        {R"({})", "a", std::nullopt},
        {R"([["a",1]])", "a", std::nullopt},  // only objects have members
        {R"("a")", "a", std::nullopt},
        {"null", "a", std::nullopt},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        const json::Document* found = json::member(*doc, c.key);
        // Presence is checked first so that a missing member is never dereferenced below.
        ASSERT_EQ(found != nullptr, c.found.has_value()) << c.text << " " << c.key;
        if (found) {
            EXPECT_EQ(json::dump_compact(*found), *c.found) << c.text << " " << c.key;
        }
    }
}

TEST(Json, OnlyWhitespaceMaySurroundTheValue) {
    EXPECT_TRUE(json::parse(" \n\t{}\r\n "));
    EXPECT_FALSE(json::parse("\xEF\xBB\xBF{}"));
    EXPECT_FALSE(json::parse("{} {}"));
    using std::string_literals::operator""s;
    // The `s` suffix keeps the embedded NUL in the string; without it the literal would end at the
    // NUL and read as a valid "{}".
    EXPECT_FALSE(json::parse("{}\0 {\"a\": 1}"s));
    EXPECT_FALSE(json::parse("{\"a\": \"x\0y\"}"s));
    EXPECT_FALSE(json::parse(""));
}

TEST(Json, RefusesDocumentsNestedTooDeeply) {
    // 128 levels pass and 129 fail, so the limit sits exactly between them.
    const std::string fine = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(json::parse(fine));
    for (std::size_t depth : {129, 500'000}) {
        const std::string deep = std::string(depth, '[') + std::string(depth, ']');
        auto doc = json::parse(deep);
        ASSERT_FALSE(doc) << depth;
        EXPECT_EQ(doc.error(), "recursion limit exceeded");
        // The same depth built from objects, each `{"a":` opening a level: depth 2 gives
        // {"a":{"a":1}}.
        const std::string objects = [&] {
            std::string text;
            for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
            return text + "1" + std::string(depth, '}');
        }();
        EXPECT_FALSE(json::parse(objects)) << depth;
    }
}

TEST(Json, PrettyLayout) {
    auto doc = json::parse(R"({"a":{},"b":[],"c":{"d":[1,"é"]}})");
    ASSERT_TRUE(doc);
    EXPECT_EQ(json::dump_pretty(*doc),
              "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": {\n    \"d\": [\n      1,\n      \"é\"\n"
              "    ]\n  }\n}");
}

TEST(Json, DescribesFoundValues) {
    struct Case {
        std::string_view text, description;
    };
    // "1.0" is described as floating point though its value is whole: the kind follows the text,
    // not the value.
    const Case cases[] = {
        {"5", "integer `5`"},
        {"-5", "integer `-5`"},
        {"1.0", "floating point `1.0`"},
        {"2.5", "floating point `2.5`"},
        {"true", "boolean `true`"},
        {R"("a\"b")", R"(string "a\"b")"},
        {"null", "null"},
        {"{}", "map"},
        {"[]", "sequence"},
    };
    for (const auto& c : cases) {
        auto doc = json::parse(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(json::describe(*doc), c.description);
    }
}

}  // namespace
