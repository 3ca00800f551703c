/*
 * Tests add_server, which makes sure the game directory's servers.dat lists the given host. The
 * ServersTest fixture writes and reads the file through platform::nbt, so each expectation is a
 * whole root compound compared with EXPECT_EQ. The cases fix where the new entry goes, that every
 * other tag survives a rewrite, and that an exact listing leaves the file untouched. They also
 * check that unreadable or unexpected files are refused with the file left as it was.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "handoff/handoff.hpp"
#include "platform/nbt/nbt.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace handoff {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;
namespace nbt = platform::nbt;

// The host every test adds; existing entries are matched against it byte for byte.
constexpr std::string_view host = "play.ambrel.example";

nbt::Value text(std::string_view value) {
    return {std::string(value)};
}

// A server entry as add_server writes it: a compound with a string name and a string ip.
nbt::Value entry(std::string_view name, std::string_view ip) {
    return {nbt::Compound{{"name", text(name)}, {"ip", text(ip)}}};
}

class ServersTest : public ::testing::Test {
  protected:
    fs::path game() const { return temp_.path() / "game"; }
    fs::path file() const { return game() / "servers.dat"; }

    // Encodes root with nbt::write and stores the bytes unchanged; an encoding failure is recorded
    // as fatal but only ends this helper, not the test.
    void put_root(const nbt::Compound& root) const {
        auto bytes = nbt::write(root);
        ASSERT_TRUE(bytes) << bytes.error();
        write_text(file(), platform::as_text(*bytes));
    }
    // On a parse failure it records the error and returns an empty compound, so the comparison
    // that follows fails as well.
    nbt::Compound read_root() const {
        const std::string bytes = read_text(file());
        auto root = nbt::read(platform::as_bytes(bytes));
        EXPECT_TRUE(root) << root.error();
        return root ? *root : nbt::Compound{};
    }

    test_support::TempDir temp_;
};

TEST_F(ServersTest, WithoutAFileCreatesOneWithOnlyOurEntry) {
    // game() has not been created yet, and add_server still stores the file there.
    ASSERT_TRUE(add_server(game(), host));
    const std::string bytes = read_text(file());
    // An uncompressed root compound with the empty name.
    EXPECT_TRUE(bytes.starts_with(std::string_view("\x0A\x00\x00", 3)));
    // The new entry is named Ambrel, inside a list typed Compound.
    const nbt::Compound expected{
        {"servers", {nbt::List{nbt::TagType::Compound, {entry("Ambrel", host)}}}},
    };
    EXPECT_EQ(read_root(), expected);
    EXPECT_FALSE(fs::exists(game() / "servers.dat.part"));
}

TEST_F(ServersTest, AppendsAfterTheOtherEntriesAndKeepsEveryValue) {
    // Members add_server never writes, such as icon and acceptTextures, must come back unchanged.
    const nbt::Value other_server{nbt::Compound{
        {"name", text("Freunde")},
        {"ip", text("mc.example.org:25566")},
        {"icon", text("iVBORw0KGgo=")},
        {"acceptTextures", {std::int8_t{1}}},
        {"hidden", {std::int8_t{0}}},
    }};
    // An extra root member with every other tag type, including a list of lists, shows that a
    // rewrite keeps each kind intact.
    nbt::Compound root{
        {"servers", {nbt::List{nbt::TagType::Compound, {other_server, entry("Zwei", "10.0.0.2")}}}},
        {"extra",
         {nbt::Compound{{"longs", {nbt::LongArray{1, -2}}},
                        {"ints", {nbt::IntArray{3}}},
                        {"bytes", {nbt::ByteArray{4}}},
                        {"double", {0.25}},
                        {"float", {-1.0f}},
                        {"short", {std::int16_t{-3}}},
                        {"long", {std::int64_t{1} << 40}},
                        {"int", {std::int32_t{5}}},
                        {"nested", {nbt::List{nbt::TagType::List, {{nbt::List{}}}}}}}}},
    };
    put_root(root);
    ASSERT_TRUE(add_server(game(), host));
    // The expectation is the original root with the new entry appended last.
    std::get<nbt::List>(root["servers"].data).items.push_back(entry("Ambrel", host));
    EXPECT_EQ(read_root(), root);
}

TEST_F(ServersTest, AnEmptyListAsTheGameWritesItTakesTheEntry) {
    // An empty list typed End, the form the game writes; add_server turns it into a Compound list.
    put_root({{"servers", {nbt::List{nbt::TagType::End, {}}}}});
    ASSERT_TRUE(add_server(game(), host));
    EXPECT_EQ(
        read_root(),
        (nbt::Compound{{"servers", {nbt::List{nbt::TagType::Compound, {entry("Ambrel", host)}}}}}));
}

TEST_F(ServersTest, TheExactHostAlreadyListedLeavesTheFileUnwritten) {
    // Written by hand with a root name, which a rewrite would drop; the match is not first.
    static constexpr char raw[] =
        "\x0A\x00\x04root"
        "\x09\x00\x07servers\x0A\x00\x00\x00\x03"
        "\x08\x00\x02ip\x00\x05other\x00"
        "\x08\x00\x02ip\x00\x13play.ambrel.example\x08\x00\x04name\x00\x05Meins\x00"
        "\x03\x00\x02ip\x00\x00\x00\x01\x00"
        "\x00";
    // sizeof counts the terminating zero, which is not part of the file.
    const std::string_view file_bytes(raw, sizeof raw - 1);
    write_text(file(), file_bytes);
    ASSERT_TRUE(add_server(game(), host));
    // Still byte for byte the same, so the root name survives.
    EXPECT_EQ(read_text(file()), file_bytes);
}

// Only an exact, byte-for-byte match in a string tag named ip counts as listed.
TEST_F(ServersTest, AnythingButTheExactHostGetsASecondEntry) {
    // A port, different case, a trailing dot, a byte array named ip, and the host under another
    // key; each gets the new entry appended.
    const nbt::Value near_misses[] = {
        entry("Mit Port", "play.ambrel.example:25565"),
        entry("Groß", "Play.Ambrel.Example"),
        entry("Punkt", "play.ambrel.example."),
        {nbt::Compound{{"ip", {nbt::ByteArray{'p'}}}, {"name", text("play.ambrel.example")}}},
        {nbt::Compound{{"address", text("play.ambrel.example")}}},
    };
    for (const auto& near_miss : near_misses) {
        put_root({{"servers", {nbt::List{nbt::TagType::Compound, {near_miss}}}}});
        ASSERT_TRUE(add_server(game(), host));
        const nbt::Compound expected{
            {"servers", {nbt::List{nbt::TagType::Compound, {near_miss, entry("Ambrel", host)}}}}};
        EXPECT_EQ(read_root(), expected);
    }
}

TEST_F(ServersTest, RefusesWhatItCannotReadAndLeavesTheFileAsItWas) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;
    };
    // Encodes a root for the cases that are well-formed NBT of the wrong shape.
    const auto written = [](const nbt::Compound& root) {
        return std::string(platform::as_text(nbt::write(root).value()));
    };
    const Case cases[] = {
        {"gzip", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10),
         "servers.dat: gzip-compressed NBT is not supported"},
        {"cut off", std::string("\x0A\x00\x00\x09\x00\x07servers", 12),
         "servers.dat: unexpected end of data"},
        {"empty", "", "servers.dat: unexpected end of data"},
        {"servers an int", written({{"servers", {std::int32_t{1}}}}),
         "servers.dat: unbekanntes Format"},
        {"servers a compound", written({{"servers", {nbt::Compound{}}}}),
         "servers.dat: unbekanntes Format"},
        // Passed over when looking, but a compound cannot join a list of strings.
        {"servers a list of strings",
         written({{"servers", {nbt::List{nbt::TagType::String, {text("x")}}}}}),
         "servers.dat: list element of another type than the list's"},
    };
    // Each case must give its exact error text and leave its bytes in place.
    for (const auto& c : cases) {
        write_text(file(), c.bytes);
        auto result = add_server(game(), host);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error(), c.error) << c.what;
        EXPECT_EQ(read_text(file()), c.bytes) << c.what;
    }
}

TEST_F(ServersTest, ReadAndStoreFailuresCarryTheSystemsText) {
    // A directory in the file's place makes the read fail with the system's text.
    fs::create_directories(file());
    auto unreadable = add_server(game(), host);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), "servers.dat: Is a directory");
    fs::remove(file());

    // A directory in the way of the .part file makes the store fail; since there was no file
    // before, none appears.
    fs::create_directories(game() / "servers.dat.part" / "x");
    auto unstored = add_server(game(), host);
    ASSERT_FALSE(unstored);
    EXPECT_EQ(unstored.error(), "servers.dat: Is a directory");
    EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace handoff
