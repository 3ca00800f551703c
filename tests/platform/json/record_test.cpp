/*
 * Checks json::read_record against a table of fields for Sample, one field per presence kind and
 * per member type the records use. read() parses the text and hands the document, the record name
 * and the table to read_record. The cases then pin down the exact record or error string for
 * objects, arrays and other values.
 */
#include "platform/json/record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace {

namespace json = platform::json;
using json::Presence;
using json::read_member;

// One member of each presence and of each member type the records use.
struct Sample {
    std::string id;
    std::optional<std::string> label;
    // Defaulted members keep this initializer when absent: an object holding only `id` reads back
    // a count of 7.
    std::uint32_t count = 7;
    std::set<std::string> tags;
    std::map<std::string, bool> flags;

    friend bool operator==(const Sample&, const Sample&) = default;
};

// Table order fixes the array positions, `id` first and `flags` last, and the table's size is the
// 5 named in array length errors.
constexpr std::array<json::Field<Sample>, 5> kFields{{
    {"id", Presence::required, read_member<&Sample::id>},
    {"label", Presence::optional, read_member<&Sample::label>},
    {"count", Presence::defaulted, read_member<&Sample::count>},
    {"tags", Presence::defaulted, read_member<&Sample::tags>},
    {"flags", Presence::defaulted, read_member<&Sample::flags>},
}};

std::expected<Sample, std::string> read(std::string_view text) {
    auto document = json::parse(text);
    // Prefixed so that a broken test text cannot be mistaken for an error that read_record
    // reports.
    if (!document) return std::unexpected("unparsable test input: " + document.error());
    return json::read_record<Sample>(*document, "Sample", kFields);
}

TEST(JsonRecord, ReadsObjectsAndArraysByTheFieldTable) {
    struct Case {
        std::string_view text;
        // Either the whole record, compared member by member through the defaulted ==, or the
        // exact error message.
        std::expected<Sample, std::string> result;
    };
    // For arrays the last member without a default is `label`, at index 1, so ["a",null] is long
    // enough and ["a"] is not. [5,null,3,[],{},1] reports trailing characters although its first
    // element has the wrong type, while [5,null] has a fitting length and so reports that type. A
    // repeated key is reported as a duplicate even when the repeat holds the wrong type, as
    // `"id":5` shows.
    const Case cases[] = {
        // Objects: only `id` is needed; undeclared keys are skipped whatever they hold.
        {R"({"id":"a"})", Sample{"a", std::nullopt, 7, {}, {}}},
        {R"({"x":[1,{"y":null}],"count":0,"id":"a","label":null})",
         Sample{"a", std::nullopt, 0, {}, {}}},
        {R"({"id":"a","label":"L","count":4294967295,"tags":["b","a","b"],)"
         R"("flags":{"f":true,"e":false,"f":false}})",
         Sample{"a", "L", 4294967295u, {"a", "b"}, {{"e", false}, {"f", false}}}},
        {R"({"label":"L"})", std::unexpected("missing field `id`")},
        {R"({"id":"a","id":"a"})", std::unexpected("duplicate field `id`")},
        {R"({"id":"a","label":null,"label":null})", std::unexpected("duplicate field `label`")},
        // Members are read in document order: the first fault there is the one reported.
        {R"({"count":-1,"id":"a","id":"b"})",
         std::unexpected("invalid value: integer `-1`, expected u32")},
        {R"({"id":"a","id":5})", std::unexpected("duplicate field `id`")},
        {R"({"label":5})", std::unexpected("invalid type: integer `5`, expected a string")},
        {R"({"id":"a","count":4294967296})",
         std::unexpected("invalid value: integer `4294967296`, expected u32")},
        {R"({"id":"a","count":8.0})",
         std::unexpected("invalid type: floating point `8.0`, expected u32")},
        {R"({"id":"a","tags":"b"})",
         std::unexpected("invalid type: string \"b\", expected a sequence")},
        {R"({"id":"a","tags":[null]})", std::unexpected("invalid type: null, expected a string")},
        {R"({"id":"a","flags":[]})", std::unexpected("invalid type: sequence, expected a map")},
        {R"({"id":"a","flags":{"f":1}})",
         std::unexpected("invalid type: integer `1`, expected a boolean")},
        // Arrays: up to the last member without a default every element is needed, an
        // optional one included; the length is judged before any element is read.
        {R"(["a",null])", Sample{"a", std::nullopt, 7, {}, {}}},
        {R"(["a","L",3,["t"],{"f":true}])", Sample{"a", "L", 3, {"t"}, {{"f", true}}}},
        {R"(["a"])", std::unexpected("invalid length 1, expected struct Sample with 5 elements")},
        {R"([5])", std::unexpected("invalid length 1, expected struct Sample with 5 elements")},
        {R"([])", std::unexpected("invalid length 0, expected struct Sample with 5 elements")},
        {R"(["a",null,3,[],{},1])", std::unexpected("trailing characters")},
        {R"([5,null,3,[],{},1])", std::unexpected("trailing characters")},
        {R"([5,null])", std::unexpected("invalid type: integer `5`, expected a string")},
        // Anything else names the record.
        {"null", std::unexpected("invalid type: null, expected struct Sample")},
        {"\"a\"", std::unexpected("invalid type: string \"a\", expected struct Sample")},
        {"true", std::unexpected("invalid type: boolean `true`, expected struct Sample")},
    };
    for (const auto& c : cases) {
        // The input text goes with each failure, the only way to tell which case broke.
        EXPECT_EQ(read(c.text), c.result) << c.text;
    }
}

}  // namespace
