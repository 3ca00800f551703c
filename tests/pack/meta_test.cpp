/*
 * Tests the JSON form of the four-string pack metadata record. The compact and indented outputs
 * must match exactly, and output escapes only quote, backslash and control bytes while passing
 * multibyte UTF-8 through. parse_meta must accept an object in any field order or a four-element
 * array, with a fixed error text for each kind of failure. The escaping test also checks that
 * parse_meta reads back what to_compact_json wrote.
 */
#include "pack/meta.hpp"

#include <gtest/gtest.h>

namespace {

using pack::PackMeta;

TEST(PackMetaJson, CompactAndPrettyForms) {
    // An empty version is still written as an empty string; no field is left out.
    const PackMeta meta{"Ambrel III", "", "1.21.1", "21.1.77"};
    EXPECT_EQ(pack::to_compact_json(meta),
              R"({"name":"Ambrel III","version":"","minecraft":"1.21.1","neoforge":"21.1.77"})");
    // The indented form uses two spaces, puts a space after each colon, and has no trailing
    // newline.
    EXPECT_EQ(pack::to_pretty_json(meta),
              "{\n  \"name\": \"Ambrel III\",\n  \"version\": \"\",\n  \"minecraft\": \"1.21.1\",\n"
              "  \"neoforge\": \"21.1.77\"\n}");
}

TEST(PackMetaJson, EscapesOnlyWhatJsonRequires) {
    // Covers a quote, a backslash, a line feed, a control byte below 0x20, non-ASCII UTF-8 and a
    // tab.
    const PackMeta meta{"a\"b\\c\nd\x01", "Größe €", "", "\t"};
    const std::string text = pack::to_compact_json(meta);
    EXPECT_EQ(text,
              R"({"name":"a\"b\\c\nd\u0001","version":"Größe €","minecraft":"","neoforge":"\t"})");
    EXPECT_EQ(pack::parse_meta(text), meta);
}

TEST(PackMetaJson, Reads) {
    const PackMeta abcd{"a", "b", "c", "d"};
    struct Case {
        std::string_view text;
        std::expected<PackMeta, std::string> result;
    };
    // Unknown fields of any shape are skipped, but a field that appears twice fails, and string
    // fields reject numbers and null. An array must have exactly four elements, and the length
    // error is reported even when an element also has the wrong type. A fifth element counts as
    // trailing characters.
    const Case cases[] = {
        {R"({"name":"a","version":"b","minecraft":"c","neoforge":"d"})", abcd},
        {R"( {"neoforge":"d","minecraft":"c","version":"b","name":"a"} )", abcd},
        {R"({"name":"a","future":{"x":[1,2]},"version":"b","minecraft":"c","neoforge":"d"})", abcd},
        {R"(["a","b","c","d"])", abcd},
        {R"({"name":"a","version":"b","minecraft":"c"})",
         std::unexpected("missing field `neoforge`")},
        {R"({"name":"a","name":"x","version":"b","minecraft":"c","neoforge":"d"})",
         std::unexpected("duplicate field `name`")},
        {R"({"name":5,"version":"b","minecraft":"c","neoforge":"d"})",
         std::unexpected("invalid type: integer `5`, expected a string")},
        {R"({"name":null,"version":"b","minecraft":"c","neoforge":"d"})",
         std::unexpected("invalid type: null, expected a string")},
        {R"(["a","b","c"])",
         std::unexpected("invalid length 3, expected struct PackMeta with 4 elements")},
        {R"(["a",5,"c"])",
         std::unexpected("invalid length 3, expected struct PackMeta with 4 elements")},
        {R"(["a","b","c","d","e"])", std::unexpected("trailing characters")},
        {R"("a")", std::unexpected("invalid type: string \"a\", expected struct PackMeta")},
        {R"(1.5)", std::unexpected("invalid type: floating point `1.5`, expected struct PackMeta")},
        {R"(true)", std::unexpected("invalid type: boolean `true`, expected struct PackMeta")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pack::parse_meta(c.text), c.result) << c.text;
    }
}

TEST(PackMetaJson, RefusesAByteOrderMarkAndBrokenText) {
    // A leading UTF-8 byte order mark, an unclosed object, and non-whitespace after the value each
    // make parsing fail.
    EXPECT_FALSE(pack::parse_meta("\xEF\xBB\xBF[\"a\",\"b\",\"c\",\"d\"]"));
    EXPECT_FALSE(pack::parse_meta(R"({"name":"a")"));
    EXPECT_FALSE(pack::parse_meta(R"(["a","b","c","d"] x)"));
}

}  // namespace
