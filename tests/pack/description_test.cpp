/*
 * Tests the TOML readers for pack.toml, index.toml and per-file .pw.toml records, all reached
 * through pack::parse, which takes raw bytes plus a label and returns either the record or an
 * error text. Successful reads are checked field by field. Failures are compared either as whole
 * texts or through message_of, which keeps only the last line of a "{label} ist fehlerhaft: …"
 * report. The cases fix the order in which faults are reported, the positional array forms each
 * record accepts, the defaults of absent fields, and that bytes which are not UTF-8 are refused
 * with a separate text. The read and expect_faults helpers let each table of cases go down the
 * same path.
 */
#include "pack/description.hpp"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"

namespace {

// Turns the text into bytes with platform::as_bytes so every test can pass literal documents; the
// label is the name that begins each error text.
template <class T>
std::expected<T, std::string> read(std::string_view document, std::string_view label) {
    return pack::parse<T>(platform::as_bytes(document), label);
}

// The message of a "{label} ist fehlerhaft: {report}" text: the report's last line. Empty when
// the text is not of that form.
std::string message_of(const std::string& error, std::string_view label) {
    // The prefix must match the label exactly, so callers pass the same label here as they gave to
    // read.
    const std::string prefix = std::string(label) + " ist fehlerhaft: ";
    // Every "fehlerhaft" report ends in a newline; the not-UTF-8 text "… ist kein gültiger Text."
    // has neither the prefix nor the newline and yields an empty string.
    if (!error.starts_with(prefix) || !error.ends_with('\n')) return {};
    std::string_view report = std::string_view(error).substr(prefix.size());
    report.remove_suffix(1);
    // For "pack.toml ist fehlerhaft: missing field `name`\n" the report has no inner newline, so
    // the whole report "missing field `name`" is returned; for a positioned report this keeps the
    // line after the caret line.
    const auto start = report.rfind('\n');
    return std::string(start == std::string_view::npos ? report : report.substr(start + 1));
}

constexpr std::string_view kVersions = R"(
[versions]
minecraft = "1.21.1"
neoforge = "21.1.77"
)";

// A complete index table, appended to documents that test other keys so the required `index` is
// present; each document it follows already ends in a newline.
constexpr std::string_view kIndexRef = R"(
[index]
file = "index.toml"
hash-format = "sha256"
hash = "ABCDEF"
)";

// Undeclared keys at every level (author, pack-format, extra, options) are skipped without fault,
// and every versions entry is kept, fabric included; comparing with std::map makes entry order
// irrelevant.
TEST(PackTomlTest, ReadsEveryFieldAndSkipsUndeclaredKeys) {
    const std::string document = std::string(R"(
name = "Ambrel III"
version = "3.2.0"
author = "someone"
pack-format = 1
[index]
file = "index.toml"
hash-format = "sha256"
hash = "ABCDEF"
extra = { nested = [1, 2.5, true] }
[versions]
minecraft = "1.21.1"
neoforge = "21.1.77"
fabric = "unused"
[options]
acceptable-game-versions = ["1.21"]
)");
    const auto pack = read<pack::PackToml>(document, "pack.toml");
    ASSERT_TRUE(pack.has_value()) << pack.error();
    EXPECT_EQ(pack->name, "Ambrel III");
    EXPECT_EQ(pack->version, "3.2.0");
    EXPECT_EQ(pack->index.file, "index.toml");
    EXPECT_EQ(pack->index.hash_format, "sha256");
    EXPECT_EQ(pack->index.hash, "ABCDEF");
    const std::map<std::string, std::string> versions{
        {"fabric", "unused"}, {"minecraft", "1.21.1"}, {"neoforge", "21.1.77"}};
    EXPECT_EQ(pack->versions, versions);
}

// An empty name is accepted, an absent version becomes std::nullopt, and an empty inline table
// satisfies the required versions map.
TEST(PackTomlTest, AbsentVersionIsNoneAndEmptyVersionsPass) {
    const auto pack = read<pack::PackToml>(
        std::string("name = \"\"\nversions = {}\n") + std::string(kIndexRef), "pack.toml");
    ASSERT_TRUE(pack.has_value()) << pack.error();
    EXPECT_EQ(pack->name, "");
    EXPECT_EQ(pack->version, std::nullopt);
    EXPECT_TRUE(pack->versions.empty());
}

// The three documents write the same table as an inline table, as dotted keys with bare,
// literal-quoted and basic-quoted segments, and as an array read by position as file, hash-format,
// hash, whose elements past the third are ignored.
TEST(PackTomlTest, AcceptsEveryWayOfWritingTheIndexTable) {
    const std::string_view documents[] = {
        R"(name = "p"
index = { file = "index.toml", hash-format = "sha256", hash = "ABCDEF" }
versions = {})",
        R"(name = "p"
index.file = "index.toml"
index.'hash-format' = "sha256"
"index".hash = 'ABCDEF'
versions = {})",
        R"(name = "p"
index = ["index.toml", "sha256", "ABCDEF", "ignored", 42]
versions = {})",
    };
    for (const auto document : documents) {
        SCOPED_TRACE(document);
        const auto pack = read<pack::PackToml>(document, "pack.toml");
        ASSERT_TRUE(pack.has_value()) << pack.error();
        EXPECT_EQ(pack->index.file, "index.toml");
        EXPECT_EQ(pack->index.hash_format, "sha256");
        EXPECT_EQ(pack->index.hash, "ABCDEF");
    }
}

// A date-time where a table is expected reads as a table with no declared keys; versions has no
// required keys, so it passes as empty, while the same value for index faults with a missing
// `file`.
TEST(PackTomlTest, DateTimeForVersionsReadsAsEmptyTable) {
    const auto pack = read<pack::PackToml>(
        std::string("name = \"p\"\nversions = 1979-05-27T07:32:00Z\n") + std::string(kIndexRef),
        "pack.toml");
    ASSERT_TRUE(pack.has_value()) << pack.error();
    EXPECT_TRUE(pack->versions.empty());
}

// Faults without a source position carry no "TOML parse error" header, only the message and a
// newline. Each empty document names the first required field in key order for its record type;
// once name is given and the index comes from kIndexRef, `versions` is the one reported.
TEST(ParseTest, PositionlessFaultsAreTheMessageAlone) {
    EXPECT_EQ(read<pack::PackToml>("", "pack.toml").error(),
              "pack.toml ist fehlerhaft: missing field `name`\n");
    EXPECT_EQ(read<pack::IndexToml>("", "index.toml").error(),
              "index.toml ist fehlerhaft: missing field `hash-format`\n");
    EXPECT_EQ(read<pack::MetaToml>("", "mods/sodium.pw.toml").error(),
              "mods/sodium.pw.toml ist fehlerhaft: missing field `name`\n");
    EXPECT_EQ(
        read<pack::PackToml>(std::string("name = \"p\"\n") + std::string(kIndexRef), "pack.toml")
            .error(),
        "pack.toml ist fehlerhaft: missing field `versions`\n");
}

// A positioned report gives a 1-based line and column, an empty gutter line, the numbered source
// line, and carets under the whole value: one for `5`, five for `false`. Column 8 is the first
// character after "name = ".
TEST(ParseTest, PositionedFaultsShowTheSourceLine) {
    EXPECT_EQ(read<pack::PackToml>("name = 5\n", "pack.toml").error(),
              "pack.toml ist fehlerhaft: TOML parse error at line 1, column 8\n"
              "  |\n"
              "1 | name = 5\n"
              "  |        ^\n"
              "invalid type: integer `5`, expected a string\n");
    EXPECT_EQ(
        read<pack::MetaToml>("name = \"Sodium\"\nside = false\n", "mods/sodium.pw.toml").error(),
        "mods/sodium.pw.toml ist fehlerhaft: TOML parse error at line 2, column 8\n"
        "  |\n"
        "2 | side = false\n"
        "  |        ^^^^^\n"
        "invalid type: boolean `false`, expected a string\n");
}

// Each case breaks UTF-8 by a different rule. The expected text is the same for both record types
// and has no TOML report, and the truncated case also lacks a closing quote, so the encoding check
// must come before any TOML reading.
TEST(ParseTest, RefusesBytesThatAreNotUtf8BeforeReadingToml) {
    const struct {
        std::string_view bytes;
        const char* what;
    } cases[] = {
        {"name = \"M\xFC"
         "ller\"\n",
         "Latin-1 umlaut"},
        {"name = \"\xC0\xAF\"\n", "overlong slash"},
        {"name = \"\xED\xA0\x80\"\n", "surrogate"},
        {"name = \"\xF4\x90\x80\x80\"\n", "above U+10FFFF"},
        {"name = \"\xE2\x82", "truncated sequence"},
        {"\xFF", "stray byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read<pack::PackToml>(c.bytes, "pack.toml").error(),
                  "pack.toml ist kein gültiger Text.");
        EXPECT_EQ(read<pack::MetaToml>(c.bytes, "mods/x.pw.toml").error(),
                  "mods/x.pw.toml ist kein gültiger Text.");
    }
}

// Valid two-, three- and four-byte characters pass into the field unchanged.
TEST(ParseTest, MultiByteTextPasses) {
    const auto pack = read<pack::PackToml>(
        std::string("name = \"Müller 🌲 日本\"\nversions = {}\n") + std::string(kIndexRef),
        "pack.toml");
    ASSERT_TRUE(pack.has_value()) << pack.error();
    EXPECT_EQ(pack->name, "Müller 🌲 日本");
}

TEST(ParseTest, TomlSyntaxFaultsCarryTheReadersReport) {
    const auto duplicate = read<pack::PackToml>("name = \"a\"\nname = \"b\"\n", "pack.toml");
    ASSERT_FALSE(duplicate.has_value());
    EXPECT_TRUE(
        duplicate.error().starts_with("pack.toml ist fehlerhaft: TOML parse error at line 2"))
        << duplicate.error();
    EXPECT_NE(message_of(duplicate.error(), "pack.toml").find("duplicate key"), std::string::npos)
        << duplicate.error();

    const auto broken = read<pack::IndexToml>("hash-format = \n", "index.toml");
    ASSERT_FALSE(broken.has_value());
    EXPECT_TRUE(broken.error().starts_with("index.toml ist fehlerhaft: TOML parse error at line 1"))
        << broken.error();
}

// One failing document and the exact last line its report must end with.
struct FaultCase {
    std::string_view document;
    std::string_view message;
};

// ASSERT_FALSE returns from this helper, so an unexpected success stops the remaining cases of
// that table.
template <class T>
void expect_faults(std::string_view label, std::span<const FaultCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const auto result = read<T>(c.document, label);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(message_of(result.error(), label), c.message) << result.error();
    }
}

// In "name = 1\nindex = 2" the index fault wins although name comes first in the text, and in the
// versions case `aaa = 2` is reported before the earlier `zzz = 1`, so map entries follow byte
// order too. In the nested case the index's missing `hash-format` comes before the wrong name for
// the same reason.
TEST(PackTomlTest, ReportsTheFirstFault) {
    const FaultCase cases[] = {
        // A value present comes before a key absent.
        {"name = 5\n", "invalid type: integer `5`, expected a string"},
        {"version = 5\n", "invalid type: integer `5`, expected a string"},
        // Keys are read in byte order: index < name < version < versions.
        {"name = 1\nindex = 2\n", "invalid type: integer `2`, expected struct IndexRef"},
        {"versions = 1\nversion = 2\nname = \"p\"\n",
         "invalid type: integer `2`, expected a string"},
        {"name = \"p\"\nversions = { minecraft = \"1.21\", zzz = 1, aaa = 2 }\n",
         "invalid type: integer `2`, expected a string"},
        // A nested record's fault is reported at its key's turn, before later keys.
        {"name = 1\n[index]\nfile = \"index.toml\"\n", "missing field `hash-format`"},
        {"versions = {}\nindex = [\"a\", \"b\", \"c\"]\n", "missing field `name`"},
    };
    expect_faults<pack::PackToml>("pack.toml", cases);
}

// A positional IndexRef array shorter than three elements faults on length, but elements are
// checked in turn first, so ["index.toml", 1] reports the integer. Key names are matched exactly:
// `hash_format` does not stand for `hash-format` and `Name` not for `name`. A date counts as an
// empty table, and date-times and inline tables count as maps where a string is expected.
TEST(PackTomlTest, ReportsWrongShapes) {
    const FaultCase cases[] = {
        {"name = \"p\"\nindex = \"index.toml\"\n",
         "invalid type: string \"index.toml\", expected struct IndexRef"},
        {"name = \"p\"\nindex = true\n", "invalid type: boolean `true`, expected struct IndexRef"},
        {"name = \"p\"\nindex = [\"index.toml\", \"sha256\"]\n",
         "invalid length 2, expected struct IndexRef with 3 elements"},
        {"name = \"p\"\nindex = []\n",
         "invalid length 0, expected struct IndexRef with 3 elements"},
        {"name = \"p\"\nindex = [\"index.toml\", 1, \"x\"]\n",
         "invalid type: integer `1`, expected a string"},
        {"name = \"p\"\nindex = [\"index.toml\", 1]\n",
         "invalid type: integer `1`, expected a string"},
        {"name = \"p\"\nindex = 1979-05-27\n", "missing field `file`"},
        {"name = \"p\"\n[index]\nfile = \"index.toml\"\nhash_format = \"sha256\"\nhash = \"x\"\n",
         "missing field `hash-format`"},
        {"Name = \"p\"\n", "missing field `name`"},
        {"name = \"p\"\nversions = 5\n", "invalid type: integer `5`, expected a map"},
        {"name = \"p\"\nversions = [\"1.21\"]\n", "invalid type: sequence, expected a map"},
        {"name = \"p\"\nversions = { minecraft = 1979-05-27 }\n",
         "invalid type: map, expected a string"},
        {"name = \"p\"\nversions = { minecraft = { id = \"1.21\" } }\n",
         "invalid type: map, expected a string"},
        {"name = [\"p\"]\n", "invalid type: sequence, expected a string"},
    };
    expect_faults<pack::PackToml>("pack.toml", cases);
}

TEST(ParseTest, DescribesTheFoundValue) {
    const FaultCase cases[] = {
        {"name = -17\n", "invalid type: integer `-17`, expected a string"},
        {"name = 0x1F\n", "invalid type: integer `31`, expected a string"},
        {"name = 1.5\n", "invalid type: floating point `1.5`, expected a string"},
        {"name = 2.0\n", "invalid type: floating point `2.0`, expected a string"},
        {"name = -0.0\n", "invalid type: floating point `-0.0`, expected a string"},
        {"name = 1e20\n",
         "invalid type: floating point `100000000000000000000.0`, expected a string"},
        {"name = 1.5e-7\n", "invalid type: floating point `0.00000015`, expected a string"},
        {"name = inf\n", "invalid type: floating point `inf`, expected a string"},
        {"name = -inf\n", "invalid type: floating point `-inf`, expected a string"},
        {"name = nan\n", "invalid type: floating point `NaN`, expected a string"},
        {"name = true\n", "invalid type: boolean `true`, expected a string"},
        {"name = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string"},
        {"name = 07:32:00\n", "invalid type: map, expected a string"},
        {"name = {}\n", "invalid type: map, expected a string"},
        {"name = []\n", "invalid type: sequence, expected a string"},
        {"index = \"a\\\"b\\\\c\\td\\u0001\\u007F\"\n",
         "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\\u{7f}\", expected struct IndexRef"},
        {"index = '''\nline1\nline2'''\n",
         "invalid type: string \"line1\\nline2\", expected struct IndexRef"},
        {"index = \"Müller\"\n", "invalid type: string \"Müller\", expected struct IndexRef"},
    };
    expect_faults<pack::PackToml>("pack.toml", cases);
}

// Entries keep document order. Absent hash-format and alias become std::nullopt and absent flags
// false, unknown keys inside entries and at top level (generator) are ignored, and `Metafile` or
// `meta_file` do not set metafile.
TEST(IndexTomlTest, ReadsEntriesInDocumentOrder) {
    const auto index = read<pack::IndexToml>(R"(
hash-format = "sha256"
generator = { name = "tool", version = 3 }

[[files]]
file = "mods/sodium.pw.toml"
hash = "aa"
metafile = true
unknown = 1979-05-27

[[files]]
file = "config/a.cfg"
hash = "bb"
hash-format = "sha1"
alias = "config/b.cfg"
preserve = true

[[files]]
file = "options.txt"
hash = "cc"

[[files]]
file = "Metafile_Upper"
hash = "dd"
Metafile = true
meta_file = "x"
)",
                                             "index.toml");
    ASSERT_TRUE(index.has_value()) << index.error();
    EXPECT_EQ(index->hash_format, "sha256");
    ASSERT_EQ(index->files.size(), 4u);

    const auto& meta = index->files[0];
    EXPECT_EQ(meta.file, "mods/sodium.pw.toml");
    EXPECT_EQ(meta.hash, "aa");
    EXPECT_EQ(meta.hash_format, std::nullopt);
    EXPECT_EQ(meta.alias, std::nullopt);
    EXPECT_TRUE(meta.metafile);
    EXPECT_FALSE(meta.preserve);

    const auto& aliased = index->files[1];
    EXPECT_EQ(aliased.hash_format, "sha1");
    EXPECT_EQ(aliased.alias, "config/b.cfg");
    EXPECT_FALSE(aliased.metafile);
    EXPECT_TRUE(aliased.preserve);

    EXPECT_EQ(index->files[2].file, "options.txt");
    EXPECT_FALSE(index->files[2].metafile);
    EXPECT_FALSE(index->files[2].preserve);

    // Keys differing in case or spelling are not the flag.
    EXPECT_FALSE(index->files[3].metafile);
}

// An absent files key and an empty array both give an empty list, so files is optional.
TEST(IndexTomlTest, NoFilesMeansNoEntries) {
    for (const auto document : {std::string_view("hash-format = \"sha1\"\n"),
                                std::string_view("hash-format = \"sha1\"\nfiles = []\n")}) {
        const auto index = read<pack::IndexToml>(document, "index.toml");
        ASSERT_TRUE(index.has_value()) << index.error();
        EXPECT_TRUE(index->files.empty());
    }
}

// Positional entries are read as file, hash, hash-format, alias, metafile, preserve. Four elements
// are enough, with both flags then false, and elements past the sixth, of any type, are ignored.
TEST(IndexTomlTest, ReadsPositionalEntries) {
    const auto index = read<pack::IndexToml>(R"(
hash-format = "sha256"
files = [
  ["a.jar", "aa", "sha1", "b.jar"],
  ["c.jar", "cc", "sha512", "d.jar", true],
  ["e.jar", "ee", "sha1", "f.jar", false, true, "ignored", { any = 1 }],
]
)",
                                             "index.toml");
    ASSERT_TRUE(index.has_value()) << index.error();
    ASSERT_EQ(index->files.size(), 3u);
    const auto& first = index->files[0];
    EXPECT_EQ(first.file, "a.jar");
    EXPECT_EQ(first.hash, "aa");
    EXPECT_EQ(first.hash_format, "sha1");
    EXPECT_EQ(first.alias, "b.jar");
    EXPECT_FALSE(first.metafile);
    EXPECT_FALSE(first.preserve);
    EXPECT_TRUE(index->files[1].metafile);
    EXPECT_FALSE(index->files[1].preserve);
    EXPECT_FALSE(index->files[2].metafile);
    EXPECT_TRUE(index->files[2].preserve);
}

// Both a [files] table and a date count as a map where the array of entries is expected, and a
// date inside the array is read as an entry with no keys, so `file` is reported missing.
TEST(IndexTomlTest, ReportsWrongShapes) {
    const FaultCase cases[] = {
        {"hash_format = \"sha1\"\n", "missing field `hash-format`"},
        {"hash-format = \"sha1\"\nfiles = \"mods\"\n",
         "invalid type: string \"mods\", expected a sequence"},
        {"hash-format = \"sha1\"\n[files]\nfile = \"a\"\n",
         "invalid type: map, expected a sequence"},
        {"hash-format = \"sha1\"\nfiles = 1979-05-27\n", "invalid type: map, expected a sequence"},
        {"hash-format = \"sha1\"\nfiles = [1]\n",
         "invalid type: integer `1`, expected struct IndexEntry"},
        {"hash-format = \"sha1\"\nfiles = [1979-05-27]\n", "missing field `file`"},
        {"hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\n", "missing field `hash`"},
        {"hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"b\"\nmetafile = \"true\"\n",
         "invalid type: string \"true\", expected a boolean"},
        {"hash-format = \"sha1\"\n[[files]]\nfile = \"a\"\nhash = \"b\"\npreserve = 1\n",
         "invalid type: integer `1`, expected a boolean"},
        {"hash-format = \"sha1\"\nfiles = [[\"a\", \"b\", \"sha1\"]]\n",
         "invalid length 3, expected struct IndexEntry with 6 elements"},
        // Elements are read in turn: a wrong one is reported before the array's shortness.
        {"hash-format = \"sha1\"\nfiles = [[1, \"a\", \"b\"]]\n",
         "invalid type: integer `1`, expected a string"},
        {"hash-format = \"sha1\"\nfiles = [[\"a\", \"b\", \"sha1\", \"c\", \"true\"]]\n",
         "invalid type: string \"true\", expected a boolean"},
        // The first faulty entry is the one reported, and a fault in `files` comes before the
        // missing `hash-format`.
        {"[[files]]\nfile = \"a\"\nhash = \"b\"\n[[files]]\nfile = 2\n[[files]]\nfile = 3\n",
         "invalid type: integer `2`, expected a string"},
    };
    expect_faults<pack::IndexToml>("index.toml", cases);
}

// A complete download table, appended so MetaToml's required download is present while other keys
// are tested.
constexpr std::string_view kDownload = R"(
[download]
url = "https://cdn.example.org/sodium.jar"
hash-format = "sha512"
hash = "ff"
)";

// Undeclared keys such as x-note and the whole [update.modrinth] table are skipped, and the TOML
// key `default` lands in the field default_.
TEST(MetaTomlTest, ReadsEveryField) {
    const auto meta = read<pack::MetaToml>(R"(
name = "Sodium"
filename = "sodium-0.6.jar"
side = "both"
x-note = [1, 2]

[download]
url = "https://cdn.example.org/sodium.jar"
hash-format = "sha512"
hash = "ff"
mode = "url"

[option]
optional = true
default = true
description = "Schnellere Grafik"

[update.modrinth]
mod-id = "AANobbMI"
)",
                                           "mods/sodium.pw.toml");
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->name, "Sodium");
    EXPECT_EQ(meta->filename, "sodium-0.6.jar");
    EXPECT_EQ(meta->side, "both");
    EXPECT_EQ(meta->download.url, "https://cdn.example.org/sodium.jar");
    EXPECT_EQ(meta->download.hash_format, "sha512");
    EXPECT_EQ(meta->download.hash, "ff");
    EXPECT_EQ(meta->download.mode, "url");
    ASSERT_TRUE(meta->option.has_value());
    EXPECT_TRUE(meta->option->optional);
    EXPECT_TRUE(meta->option->default_);
    EXPECT_EQ(meta->option->description, "Schnellere Grafik");
}

// side, url, mode and the option table may all be absent and become std::nullopt. No value is
// checked for meaning: a hash of "not hex", a url of "not a url", an empty hash and any side or
// mode text are all accepted.
TEST(MetaTomlTest, OptionalPartsMayBeAbsentAndAnyTextPasses) {
    const auto meta = read<pack::MetaToml>(R"(
name = "Lib"
filename = "lib.jar"
[download]
hash-format = "md5"
hash = "not hex"
)",
                                           "lib.pw.toml");
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->side, std::nullopt);
    EXPECT_EQ(meta->download.url, std::nullopt);
    EXPECT_EQ(meta->download.mode, std::nullopt);
    EXPECT_EQ(meta->download.hash_format, "md5");
    EXPECT_EQ(meta->option, std::nullopt);

    const auto odd = read<pack::MetaToml>(
        std::string("name = \"X\"\nfilename = \"x.jar\"\nside = \"SERVER\"\n"
                    "download = { url = \"not a url\", hash-format = \"crc\", hash = \"\", "
                    "mode = \"metadata:curseforge\" }\n"),
        "x.pw.toml");
    ASSERT_TRUE(odd.has_value()) << odd.error();
    EXPECT_EQ(odd->side, "SERVER");
    EXPECT_EQ(odd->download.mode, "metadata:curseforge");
}

// Unlike the other positional forms, an option array of any length passes, read as optional,
// default, description with missing elements false or empty and extras ignored. An empty table or
// a date gives all defaults, yet option still has a value whenever the key is present.
TEST(MetaTomlTest, OptionTakesDefaultsInEveryShortForm) {
    const struct {
        std::string_view option;
        bool optional;
        bool default_;
        std::string_view description;
    } cases[] = {
        {"option = [true]", true, false, ""},
        {"option = []", false, false, ""},
        {"option = [false, true, \"d\", \"ignored\"]", false, true, "d"},
        {"option = {}", false, false, ""},
        {"option = 1979-05-27", false, false, ""},
        {"option = { description = \"only text\" }", false, false, "only text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const auto meta =
            read<pack::MetaToml>(std::string("name = \"M\"\nfilename = \"m.jar\"\n") +
                                     std::string(c.option) + "\n" + std::string(kDownload),
                                 "m.pw.toml");
        ASSERT_TRUE(meta.has_value()) << meta.error();
        ASSERT_TRUE(meta->option.has_value());
        EXPECT_EQ(meta->option->optional, c.optional);
        EXPECT_EQ(meta->option->default_, c.default_);
        EXPECT_EQ(meta->option->description, c.description);
    }
}

// A positional download is read as url, hash-format, hash, mode.
TEST(MetaTomlTest, ReadsPositionalDownload) {
    const auto meta = read<pack::MetaToml>(
        "name = \"M\"\nfilename = \"m.jar\"\n"
        "download = [\"https://x.example/m.jar\", \"sha1\", \"ab\", \"url\"]\n",
        "m.pw.toml");
    ASSERT_TRUE(meta.has_value()) << meta.error();
    EXPECT_EQ(meta->download.url, "https://x.example/m.jar");
    EXPECT_EQ(meta->download.hash_format, "sha1");
    EXPECT_EQ(meta->download.hash, "ab");
    EXPECT_EQ(meta->download.mode, "url");
}

// A three-element download faults on length because the positional form needs all four. A
// date-time as download reports `hash-format`, not `url`, since url is optional. `option = 1` is
// placed before the [download] header, because keys after a table header belong to that table.
TEST(MetaTomlTest, ReportsWrongShapes) {
    const std::string head = "name = \"M\"\nfilename = \"m.jar\"\n";
    const std::string download(kDownload);
    const struct {
        std::string document;
        std::string_view message;
    } cases[] = {
        {head + "download = [\"https://x.example/m.jar\", \"sha1\", \"ab\"]\n",
         "invalid length 3, expected struct MetaDownload with 4 elements"},
        {head + "download = 1979-05-27T07:32:00\n", "missing field `hash-format`"},
        {head + "download = \"https://x.example/m.jar\"\n",
         "invalid type: string \"https://x.example/m.jar\", expected struct MetaDownload"},
        {head + "[download]\nurl = \"u\"\nhash = \"ab\"\n", "missing field `hash-format`"},
        {head + "[download]\nurl = 5\nhash-format = \"sha1\"\nhash = \"ab\"\n",
         "invalid type: integer `5`, expected a string"},
        {head + download + "[option]\noptional = \"yes\"\n",
         "invalid type: string \"yes\", expected a boolean"},
        {head + "option = 1\n" + download, "invalid type: integer `1`, expected struct MetaOption"},
        {head + "option = [1]\n" + download, "invalid type: integer `1`, expected a boolean"},
        {head + "side = 1\n", "invalid type: integer `1`, expected a string"},
        {"filename = \"m.jar\"\n" + download, "missing field `name`"},
        {head, "missing field `download`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // The label carries a directory part, and message_of has to be given the same one to match
        // the prefix.
        const auto meta = read<pack::MetaToml>(c.document, "mods/m.pw.toml");
        ASSERT_FALSE(meta.has_value());
        EXPECT_EQ(message_of(meta.error(), "mods/m.pw.toml"), c.message) << meta.error();
    }
}

}  // namespace
