/*
 * Tests how settings.json and installed.json are read, stored and answered to the page, and how
 * the modpack address is chosen. Reading is lenient at the top level: a missing file, a directory,
 * or any text that does not match a known shape in full yields the default `Settings` or the empty
 * `Installed`, never an error. Storing writes an indented, sorted form that reads back equal.
 * `to_compact_json`, `settings_from_json` and `installed_from_json` work on JSON values directly,
 * and only the latter two report shape errors. `pack_url` takes an override, the environment or
 * the built-in host.
 */
#include "app/records.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "app/config.hpp"
#include "paths/paths.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;

// Each call to `file` overwrites the same record.json, so the cases of one loop share a single
// path and run strictly one after another.
class RecordFileTest : public ::testing::Test {
  protected:
    fs::path file(const std::string& text) {
        const auto path = temp_.path() / "record.json";
        // Truncation keeps the tail of a longer earlier case from surviving under a shorter one;
        // binary mode keeps "\r\n" and the BOM bytes exactly as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }
    test_support::TempDir temp_;
};

// Both an object and a two-element array `[ram_gb, optional]` are accepted. A duplicate top-level
// key makes the whole text the defaults, while a duplicate key inside `optional` keeps the last
// value. `ram_gb` is a u32: 4294967295 is read and 4294967296 falls back.
TEST_F(RecordFileTest, SettingsShapes) {
    struct Case {
        std::string text;
        Settings expected;
    };
    // The defaults have `ram_gb` 4 and no options, which is why a case that sets only `optional`
    // expects 4.
    const Settings defaults;
    const Case cases[] = {
        {R"({"ram_gb": 8})", {8, {}}},
        {R"({"optional": {"mods/a.pw.toml": false}})", {4, {{"mods/a.pw.toml", false}}}},
        {R"({"ram_gb": 6, "optional": {"b": true, "a": false}, "theme": [1, {"x": null}]})",
         {6, {{"a", false}, {"b", true}}}},
        {R"({"optional": {"a": true, "a": false}})", {4, {{"a", false}}}},
        {R"({"ram_gb": 64})", {64, {}}},
        {R"({"ram_gb": 0})", {0, {}}},
        {R"({"ram_gb": 4294967295})", {4294967295u, {}}},
        {" \t\r\n{\"ram_gb\": 3}\r\n ", {3, {}}},
        {"[]", defaults},
        {"[8]", {8, {}}},
        {R"([8, {"x": true}])", {8, {{"x", true}}}},
        {"{}", defaults},
        // Everything below reads as the defaults.
        {R"({"ram_gb": 8, "ram_gb": 8})", defaults},
        {R"({"optional": {}, "optional": {}})", defaults},
        {R"({"ram_gb": -1})", defaults},
        {R"({"ram_gb": 8.0})", defaults},
        {R"({"ram_gb": "8"})", defaults},
        {R"({"ram_gb": null})", defaults},
        {R"({"ram_gb": 4294967296})", defaults},
        {R"({"optional": {"a": 1}})", defaults},
        {R"({"optional": ["a"]})", defaults},
        {"[8, {}, 1]", defaults},
        {"\xEF\xBB\xBF{\"ram_gb\": 8}", defaults},
        {R"({"ram_gb": 8} {"ram_gb": 9})", defaults},
        {R"({"ram_gb": 8} x)", defaults},
        {"null", defaults},
        {"8", defaults},
        {"\"text\"", defaults},
        {"true", defaults},
        {"", defaults},
        {R"({"ram_gb": 8)", defaults},
    };
    // The failing text is printed with each mismatch, since one test covers every case.
    for (const auto& c : cases) {
        EXPECT_EQ(read_json<Settings>(file(c.text)), c.expected) << c.text;
    }
    // A missing file is the normal first start, so it gives the defaults, and no error reaches the
    // caller.
    EXPECT_EQ(read_json<Settings>(temp_.path() / "missing.json"), defaults);
    EXPECT_EQ(read_json<Settings>(temp_.path()), defaults);  // a directory
}

// `files` is a set, so duplicates collapse and order is sorted. A missing `files` key voids the
// record even when `pack` is valid, while unknown extra keys are ignored.
TEST_F(RecordFileTest, InstalledShapes) {
    const pack::PackMeta meta{"Ambrel III", "1.2", "1.21.1", "21.1.77"};
    const std::string meta_json =
        R"({"name": "Ambrel III", "version": "1.2", "minecraft": "1.21.1", "neoforge": "21.1.77"})";
    struct Case {
        std::string text;
        Installed expected;
    };
    // No pack meta and no files; every rejected shape below compares equal to this.
    const Installed empty;
    const Case cases[] = {
        {R"({"files": []})", empty},
        {R"({"pack": null, "files": ["mods/a.jar", "config/b.toml", "mods/a.jar"]})",
         {std::nullopt, {"config/b.toml", "mods/a.jar"}}},
        {R"({"pack": )" + meta_json + R"(, "files": ["x"], "other": 1})", {meta, {"x"}}},
        {R"([null, ["x"]])", {std::nullopt, {"x"}}},
        {R"([["Ambrel III", "1.2", "1.21.1", "21.1.77"], []])", {meta, {}}},
        // Everything below reads as the empty record.
        {R"({"pack": )" + meta_json + "}", empty},
        {R"({"files": [], "files": []})", empty},
        {R"({"files": [1]})", empty},
        {R"({"files": "x"})", empty},
        {R"({"pack": {"name": "x"}, "files": []})", empty},
        {R"({"pack": 5, "files": []})", empty},
        {R"([null])", empty},
        {R"([null, [], 1])", empty},
        {"null", empty},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_json<Installed>(file(c.text)), c.expected) << c.text;
    }
}

// The parent "Ambrel" directory does not exist beforehand, so `write_json` creates it. The stored
// text has two-space indents and no final newline, and option keys come out sorted: "mods/a…"
// before "mods/b".
TEST_F(RecordFileTest, StoredRecordsHaveTheirExactFormAndReadBack) {
    const auto path = temp_.path() / "Ambrel" / "settings.json";
    ASSERT_TRUE(write_json(path, Settings{}));
    EXPECT_EQ(read_text(path), "{\n  \"ram_gb\": 4,\n  \"optional\": {}\n}");

    const Settings settings{12, {{"mods/b", true}, {"mods/a \"quoted\"\n", false}}};
    ASSERT_TRUE(write_json(path, settings));
    EXPECT_EQ(read_text(path),
              "{\n  \"ram_gb\": 12,\n  \"optional\": {\n    \"mods/a \\\"quoted\\\"\\n\": false,\n"
              "    \"mods/b\": true\n  }\n}");
    EXPECT_EQ(read_json<Settings>(path), settings);

    const auto installed_path = temp_.path() / "Ambrel" / "installed.json";
    ASSERT_TRUE(write_json(installed_path, Installed{}));
    EXPECT_EQ(read_text(installed_path), "{\n  \"pack\": null,\n  \"files\": []\n}");
    const Installed installed{pack::PackMeta{"Ä\x01\x7f", "", "1.21.1", "21.1.77"},
                              {"b/ä.jar", "a\tb"}};
    ASSERT_TRUE(write_json(installed_path, installed));
    EXPECT_EQ(read_text(installed_path),
              "{\n  \"pack\": {\n    \"name\": \"Ä\\u0001\x7f\",\n    \"version\": \"\",\n"
              "    \"minecraft\": \"1.21.1\",\n    \"neoforge\": \"21.1.77\"\n  },\n"
              "  \"files\": [\n    \"a\\tb\",\n    \"b/ä.jar\"\n  ]\n}");
    EXPECT_EQ(read_json<Installed>(installed_path), installed);
}

// A directory at the target path makes the store fail; the message starts with the full path so
// the log shows which record was lost.
TEST_F(RecordFileTest, StoringFailureNamesThePath) {
    const auto path = temp_.path() / "settings.json";
    fs::create_directories(path / "blocked");
    auto written = write_json(path, Settings{});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), path.string() + " konnte nicht gespeichert werden: Is a directory");
}

// The compact form has no whitespace, and keys follow the field order (`ram_gb`, `optional`;
// `pack`, `options`, `offline`), not sorted order. Backslash, \b and \f are escaped.
TEST(RecordJsonTest, CompactReplies) {
    EXPECT_EQ(to_compact_json(Settings{}), R"({"ram_gb":4,"optional":{}})");
    const Prepared prepared{pack::PackMeta{"P", "", "1.21.1", "21.1.77"},
                            {{"mods/a.pw.toml", "A", "Beschreibung \\ \b\f", true}},
                            false};
    EXPECT_EQ(
        to_compact_json(prepared),
        R"({"pack":{"name":"P","version":"","minecraft":"1.21.1","neoforge":"21.1.77"},)"
        R"("options":[{"id":"mods/a.pw.toml","name":"A","description":"Beschreibung \\ \b\f",)"
        R"("enabled":true}],"offline":false})");
    EXPECT_EQ(to_compact_json(Prepared{pack::PackMeta{"P", "1", "m", "n"}, {}, true}),
              R"({"pack":{"name":"P","version":"1","minecraft":"m","neoforge":"n"},)"
              R"("options":[],"offline":true})");
}

// Unlike `read_json`, these conversions report the first mismatch: a wrong root names the record
// struct, a wrong field names the type expected for it, u32 for `ram_gb`.
TEST(RecordJsonTest, ShapeErrorsNameTheRecord) {
    auto settings = settings_from_json(platform::json::Document(5));
    ASSERT_FALSE(settings);
    EXPECT_EQ(settings.error(), "invalid type: integer `5`, expected struct Settings");
    auto text = settings_from_json(platform::json::parse(R"({"ram_gb": "8"})").value());
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "invalid type: string \"8\", expected u32");
    auto installed = installed_from_json(platform::json::Document("x"));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid type: string \"x\", expected struct Installed");
}

TEST(PackUrlTest, OverrideAndBuiltInAddress) {
    auto built_in = pack_url(std::nullopt);
    ASSERT_TRUE(built_in) << built_in.error();
    EXPECT_EQ(built_in->href(), "https://" + std::string(config::pack_host) + "/pack.toml");

    auto given = pack_url("http://127.0.0.1:8080/a b/pack.toml");
    ASSERT_TRUE(given) << given.error();
    EXPECT_EQ(given->href(), "http://127.0.0.1:8080/a%20b/pack.toml");

    // Not valid Unicode: the built-in address stands in.
    EXPECT_EQ(pack_url("http://x/\xFF")->href(), built_in->href());

    // An empty or relative address is an error whose text quotes the input verbatim, which is why
    // " pack.toml" leaves two spaces after "Modpack-Adresse".
    auto empty = pack_url("");
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().starts_with("Ungültige Modpack-Adresse : ")) << empty.error();
    auto relative = pack_url(" pack.toml");
    ASSERT_FALSE(relative);
    EXPECT_TRUE(relative.error().starts_with("Ungültige Modpack-Adresse  pack.toml: "))
        << relative.error();
}

TEST(PackUrlTest, ReadsTheEnvironment) {
    ::setenv("AMBREL_PACK_URL", "https://mirror.example/p/pack.toml", 1);
    // Without an argument `pack_url` reads AMBREL_PACK_URL; the variable is removed before any
    // assertion, so a failure here cannot leak it into later tests, and the second call shows the
    // built-in host returning.
    auto url = pack_url();
    ::unsetenv("AMBREL_PACK_URL");
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), "https://mirror.example/p/pack.toml");
    EXPECT_EQ(pack_url()->hostname(), config::pack_host);
}

}  // namespace
}  // namespace app
