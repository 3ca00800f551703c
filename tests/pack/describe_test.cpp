// The TOML description reader and the JSON record reader name a found value in the same words.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "pack/description.hpp"
#include "pack/meta.hpp"
#include "platform/bytes.hpp"
#include "platform/json/json.hpp"

namespace {

using platform::json::Document;

// "D" of a message "invalid type: D, expected E"; empty when the message is not of that form.
std::string found_in(std::string_view message) {
    constexpr std::string_view prefix = "invalid type: ";
    const auto expected = message.rfind(", expected ");
    if (!message.starts_with(prefix) || expected == std::string_view::npos) return {};
    return std::string(message.substr(prefix.size(), expected - prefix.size()));
}

// What pack.toml's reader says it found: the message is the last line of its report.
std::string toml_found(const std::string& document) {
    const auto pack = pack::parse<pack::PackToml>(platform::as_bytes(document), "pack.toml");
    if (pack) return "(read without fault)";
    std::string_view report = pack.error();
    if (report.ends_with('\n')) report.remove_suffix(1);
    return found_in(report.substr(report.rfind('\n') + 1));
}

// What the reader of installed.json says it found.
std::string json_found(const Document& document) {
    const auto meta = pack::meta_from_json(document);
    if (meta) return "(read without fault)";
    return found_in(meta.error());
}

Document json_text(std::string_view text) {
    auto document = platform::json::parse(text);
    EXPECT_TRUE(document) << text;
    return document ? *document : Document();
}

// JSON text has no infinities and no NaN, but a document built in memory can hold them.
Document json_name(double value) {
    return Document{{"name", value}};
}

TEST(DescribeFoundValue, TomlAndJsonReadersAgree) {
    const std::string tiny_negative = "-0." + std::string(323, '0') + "5";
    struct Case {
        std::string toml;  // a pack.toml document
        Document json;     // given to the installed.json reader
        std::string description;
    };
    // Strings sit where a record is expected, every other value where a string is.
    const Case cases[] = {
        {"index = \"plain\"", json_text(R"("plain")"), R"(string "plain")"},
        {"index = \"\"", json_text(R"("")"), R"(string "")"},
        {R"(index = "a\"b\\c")", json_text(R"("a\"b\\c")"), R"(string "a\"b\\c")"},
        {R"(index = "l1\nl2\r\tx\u0000")", json_text(R"("l1\nl2\r\tx\u0000")"),
         R"(string "l1\nl2\r\tx\0")"},
        {R"(index = "\u0001\u001b\u001F")", json_text(R"("\u0001\u001b\u001F")"),
         R"(string "\u{1}\u{1b}\u{1f}")"},
        {R"(index = "del\u007F")", json_text(R"("del\u007F")"), R"(string "del\u{7f}")"},
        {R"(index = "\u0080\u0085\u009F")", json_text(R"("\u0080\u0085\u009F")"),
         R"(string "\u{80}\u{85}\u{9f}")"},
        {"index = \"Müller\u00A0€😀\"", json_text("\"Müller\u00A0€😀\""),
         "string \"Müller\u00A0€😀\""},
        {"name = 5", json_text(R"({"name":5})"), "integer `5`"},
        {"name = 0", json_text(R"({"name":0})"), "integer `0`"},
        {"name = -17", json_text(R"({"name":-17})"), "integer `-17`"},
        {"name = -9223372036854775808", json_text(R"({"name":-9223372036854775808})"),
         "integer `-9223372036854775808`"},
        {"name = 9223372036854775807", json_text(R"({"name":9223372036854775807})"),
         "integer `9223372036854775807`"},
        {"name = 0.5", json_text(R"({"name":0.5})"), "floating point `0.5`"},
        {"name = 1.0", json_text(R"({"name":1.0})"), "floating point `1.0`"},
        {"name = -0.0", json_text(R"({"name":-0.0})"), "floating point `-0.0`"},
        {"name = 1.5e-7", json_text(R"({"name":1.5e-7})"), "floating point `0.00000015`"},
        {"name = 1e300", json_text(R"({"name":1e300})"),
         "floating point `"
         "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786"
         "3713750804478640437044438328838781769425232353604305756447921847867069828483872009265"
         "7580373783023379478809005936895323497079994508111903896764088007465274278014249457925"
         "8788820056842838115669472196386865459400540160.0`"},
        {"name = -5e-324", json_text(R"({"name":-5e-324})"),
         "floating point `" + tiny_negative + "`"},
        {"name = inf", json_name(std::numeric_limits<double>::infinity()), "floating point `inf`"},
        {"name = -inf", json_name(-std::numeric_limits<double>::infinity()),
         "floating point `-inf`"},
        {"name = nan", json_name(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
        {"name = true", json_text(R"({"name":true})"), "boolean `true`"},
        {"name = false", json_text(R"({"name":false})"), "boolean `false`"},
        {"name = {}", json_text(R"({"name":{}})"), "map"},
        {"name = { a = 1 }", json_text(R"({"name":{"a":1}})"), "map"},
        {"name = []", json_text(R"({"name":[]})"), "sequence"},
        {"name = [1, \"a\"]", json_text(R"({"name":[1,"a"]})"), "sequence"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toml);
        EXPECT_EQ(toml_found(c.toml + "\n"), c.description);
        EXPECT_EQ(json_found(c.json), c.description);
    }
}

}  // namespace
