/*
 * Tests upsert_profile, which writes a profile named ambrel into launcher_profiles.json in the
 * Minecraft folder. Each test writes a starting file into a fresh TempDir through the ProfileTest
 * fixture. It then calls upsert_profile with a version id, a game directory and a memory size in
 * gigabytes, and reads the result back with nlohmann::json. The tests fix the written layout,
 * which members are replaced and which are kept, the javaArgs text, and the refusals that leave
 * the file untouched. The last test decodes the generated icon down to its PNG rows with a local
 * base64 decoder and zlib.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "handoff/handoff.hpp"
#include "platform/json/json.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace handoff {
namespace {

namespace fs = std::filesystem;
using test_support::read_text;
using test_support::write_text;

// Expected after the -Xmx option in every javaArgs value; a later test pins its length at 142
// characters, so an accidental edit to this copy shows.
constexpr std::string_view fixed_java_options =
    "-XX:+UnlockExperimentalVMOptions -XX:+UseG1GC -XX:G1NewSizePercent=20 "
    "-XX:G1ReservePercent=20 -XX:MaxGCPauseMillis=50 -XX:G1HeapRegionSize=32M";
// The exact error texts for a shape upsert_profile does not know and for a file it cannot open;
// the tests compare them in full.
constexpr std::string_view unknown_format = "launcher_profiles.json hat ein unbekanntes Format.";
constexpr std::string_view unreadable =
    "launcher_profiles.json fehlt. Starte den Minecraft Launcher einmal, dann hier nochmal.";

// Accepts only date T time with a literal .000Z, so every written time stamp must be in UTC with
// zero milliseconds.
bool is_time_stamp(const std::string& text) {
    return std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.000Z)"));
}

// Each test gets its own TempDir; minecraft() holds launcher_profiles.json, and game() is the game
// directory handed to upsert_profile, kept outside that folder.
class ProfileTest : public ::testing::Test {
  protected:
    fs::path minecraft() const { return temp_.path() / "minecraft"; }
    fs::path game() const { return temp_.path() / "Ambrel" / "game"; }
    fs::path file() const { return minecraft() / "launcher_profiles.json"; }

    // Parses the file again on each call, so a value read after a second upsert reflects the
    // latest write.
    nlohmann::json written() const { return nlohmann::json::parse(read_text(file())); }
    nlohmann::json profile() const { return written()["profiles"]["ambrel"]; }

    test_support::TempDir temp_;
};

// The whole file comes back sorted at every level, in the two-blank layout without a final line
// feed; a repeated key keeps its last value.
TEST_F(ProfileTest, FirstCallAddsTheProfileAndRewritesTheFileSorted) {
    // Leading blanks, an uppercase key, a non-ASCII escape, empty containers and the key a given
    // twice show how the rewrite treats each; byte order puts Alpha before ambrel before zeta,
    // since A sorts before a.
    write_text(file(),
               R"(  {"version": 3, "profiles": {"zeta": {"type": "latest-release", "name": "Z"},
        "Alpha": {"b": 1.5, "a": [{"y": 1, "x": "\u00e9"}, []]}},
        "settings": {"locale": "de", "enableSnapshots": false, "empty": {}},
        "a": "first", "a": "second"}
)");
    ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-21.1.77", game(), 4));

    // On a first call created and lastUsed are the same, so one time stamp stands for both; the
    // icon is taken as written and checked in its own test.
    const auto profile = this->profile();
    const std::string now = profile["lastUsed"];
    const std::string icon = profile["icon"];
    ASSERT_TRUE(is_time_stamp(now)) << now;
    const std::string expected = R"({
  "a": "second",
  "profiles": {
    "Alpha": {
      "a": [
        {
          "x": "é",
          "y": 1
        },
        []
      ],
      "b": 1.5
    },
    "ambrel": {
      "created": ")" + now + R"(",
      "gameDir": ")" + game().string() +
                                 R"(",
      "icon": ")" + icon + R"(",
      "javaArgs": "-Xmx4G )" + std::string(fixed_java_options) +
                                 R"(",
      "lastUsed": ")" + now + R"(",
      "lastVersionId": "neoforge-21.1.77",
      "name": "Ambrel III",
      "type": "custom"
    },
    "zeta": {
      "name": "Z",
      "type": "latest-release"
    }
  },
  "settings": {
    "empty": {},
    "enableSnapshots": false,
    "locale": "de"
  },
  "version": 3
})";
    EXPECT_EQ(read_text(file()), expected);
    // The new content goes through this .part file first, and none may be left after a success.
    EXPECT_FALSE(fs::exists(minecraft() / "launcher_profiles.json.part"));
}

TEST_F(ProfileTest, SecondCallKeepsCreatedAndTheProfilesOwnMembers) {
    write_text(file(), R"({"profiles": {}})");
    ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-21.1.77", game(), 4));
    // The player edits the profile in the official launcher; an old call's time stamps.
    auto document = written();
    auto& edited = document["profiles"]["ambrel"];
    edited["created"] = "2020-01-02T03:04:05.000Z";
    edited["lastUsed"] = "2020-01-02T03:04:05.000Z";
    edited["name"] = "Mein Modpack";
    edited["javaArgs"] = "-Xmx2G";
    // resolution is a member upsert_profile never writes; it must survive the update.
    edited["resolution"] = {{"width", 1280}, {"height", 720}};
    write_text(file(), document.dump());

    // A new version, game directory and memory size: these overwrite the old values, while created
    // and the foreign member stay.
    ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-21.1.90", game() / "other", 6));
    const auto profile = this->profile();
    EXPECT_EQ(profile["created"], "2020-01-02T03:04:05.000Z");
    EXPECT_NE(profile["lastUsed"], "2020-01-02T03:04:05.000Z");
    EXPECT_TRUE(is_time_stamp(profile["lastUsed"]));
    // The name goes back to Ambrel III even though the player changed it.
    EXPECT_EQ(profile["name"], "Ambrel III");
    EXPECT_EQ(profile["type"], "custom");
    EXPECT_EQ(profile["lastVersionId"], "neoforge-21.1.90");
    EXPECT_EQ(profile["gameDir"], (game() / "other").string());
    EXPECT_EQ(profile["javaArgs"], "-Xmx6G " + std::string(fixed_java_options));
    EXPECT_EQ(profile["resolution"], (nlohmann::json{{"height", 720}, {"width", 1280}}));
    // Nine members: the eight upsert_profile writes plus resolution.
    EXPECT_EQ(profile.size(), 9u);
}

TEST_F(ProfileTest, MissingProfilesGetsAnObjectWithOnlyOurProfile) {
    write_text(file(), R"({"clientToken": "abc", "launcherVersion": {"format": 21}})");
    ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-1", game(), 4));
    const auto document = written();
    EXPECT_EQ(document["clientToken"], "abc");
    EXPECT_EQ(document["launcherVersion"], (nlohmann::json{{"format", 21}}));
    // Only ambrel; no other profile is added.
    ASSERT_EQ(document["profiles"].size(), 1u);
    const auto& profile = document["profiles"]["ambrel"];
    EXPECT_EQ(profile["created"], profile["lastUsed"]);
    // Eight members: created, gameDir, icon, javaArgs, lastUsed, lastVersionId, name and type.
    EXPECT_EQ(profile.size(), 8u);
}

TEST_F(ProfileTest, JavaArgsTakeTheMemoryAsGivenAndTheFixedOptions) {
    // The size is passed through unchecked, so 0 gives -Xmx0G and 64 gives -Xmx64G.
    for (const std::uint32_t ram_gb : {4u, 6u, 64u, 0u}) {
        write_text(file(), "{}");
        ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-1", game(), ram_gb));
        EXPECT_EQ(profile()["javaArgs"],
                  "-Xmx" + std::to_string(ram_gb) + "G " + std::string(fixed_java_options));
    }
    EXPECT_EQ(fixed_java_options.size(), 142u);
}

// A path JSON cannot carry is refused before anything is written: a replaced byte would name a
// folder that does not exist.
TEST_F(ProfileTest, GameDirBytesThatAreNotUtf8AreRefusedAndNothingIsWritten) {
    write_text(file(), R"({"profiles": {}})");
    // The byte 0xFC cannot start a UTF-8 sequence, so this directory name is not valid UTF-8.
    const auto result = upsert_profile(minecraft(), "neoforge-1",
                                       temp_.path() / "j\xFC"
                                                      "rgen" / "game",
                                       4);
    ASSERT_FALSE(result);
    // The message shows the path with U+FFFD in place of the bad byte, which is exactly the lossy
    // form that must not be stored.
    EXPECT_EQ(result.error(), "Der Spielordner " + temp_.path().string() +
                                  "/j\uFFFDrgen/game lässt sich nicht in launcher_profiles.json "
                                  "eintragen: sein Pfad ist kein gültiges UTF-8.");
    // Unchanged byte for byte, because the refusal comes before any write.
    EXPECT_EQ(read_text(file()), R"({"profiles": {}})");
}

TEST_F(ProfileTest, UnknownFormatsAreRefusedAndTheFileStaysAsItWas) {
    // All valid JSON of the wrong shape: a top level that is not an object, profiles that is not
    // an object, or an ambrel entry that is not an object.
    const std::string_view documents[] = {
        "[]",
        R"("text")",
        R"({"profiles": null})",
        R"({"profiles": []})",
        R"({"profiles": 7})",
        R"({"profiles": {"ambrel": "x"}})",
        R"({"profiles": {"ambrel": null}})",
        R"({"profiles": {"ambrel": [{}]}})",
    };
    for (const auto document : documents) {
        write_text(file(), document);
        auto result = upsert_profile(minecraft(), "neoforge-1", game(), 4);
        ASSERT_FALSE(result) << document;
        EXPECT_EQ(result.error(), unknown_format) << document;
        EXPECT_EQ(read_text(file()), document);
    }
}

TEST_F(ProfileTest, UnreadableOrBrokenFilesAreRefused) {
    // With no file at all, the error asks for one run of the official launcher, and no file is
    // created.
    auto missing = upsert_profile(minecraft(), "neoforge-1", game(), 4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), unreadable);
    EXPECT_FALSE(fs::exists(file()));

    // A directory in the file's place is reported like a missing file.
    fs::create_directories(file());
    auto directory = upsert_profile(minecraft(), "neoforge-1", game(), 4);
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), unreadable);
    fs::remove(file());

    // An unclosed object, empty text, a leading UTF-8 byte order mark and content after a complete
    // value all fail to parse; the parser's own text after the prefix is only checked to be
    // present.
    for (const std::string_view broken : {R"({"profiles": {})", "", "\xEF\xBB\xBF{}", "{} {}"}) {
        write_text(file(), broken);
        auto result = upsert_profile(minecraft(), "neoforge-1", game(), 4);
        ASSERT_FALSE(result);
        const std::string prefix = "launcher_profiles.json ist beschädigt: ";
        EXPECT_TRUE(result.error().starts_with(prefix)) << result.error();
        EXPECT_GT(result.error().size(), prefix.size());
        EXPECT_EQ(read_text(file()), broken);
    }
}

TEST_F(ProfileTest, AFailedStoreKeepsTheOldFile) {
    write_text(file(), R"({"profiles": {}})");
    // A directory where the new content is written first.
    fs::create_directories(minecraft() / "launcher_profiles.json.part" / "x");
    auto result = upsert_profile(minecraft(), "neoforge-1", game(), 4);
    ASSERT_FALSE(result);
    // The store failure carries the system's message for the directory that stands in the way.
    EXPECT_EQ(result.error(),
              "launcher_profiles.json konnte nicht gespeichert werden: Is a directory");
    EXPECT_EQ(read_text(file()), R"({"profiles": {}})");
}

// --- the icon ---

std::vector<std::uint8_t> base64_decode(std::string_view text) {
    constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Collects six bits per character and emits a byte whenever eight are pending; for "TQ==", T
    // adds 19, then Q adds 16, giving 12 bits, so (19<<6|16)>>4 = 0x4D goes out and 4 bits remain.
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        // Padding ends the input, and any leftover bits fewer than eight are dropped.
        if (c == '=') break;
        const auto index = alphabet.find(c);
        if (index == std::string_view::npos) ADD_FAILURE() << "not in the alphabet: " << c;
        // Older bits shift out of the 32-bit word, which does not matter, since only the lowest
        // bits are read.
        bits = (bits << 6) | static_cast<std::uint32_t>(index);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

// Reads four bytes from at as a big-endian number, the byte order PNG uses for lengths and CRCs.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// The chunks after the signature, each checked against its CRC.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
    std::vector<Chunk> out;
    // Starts after the 8-byte signature; each chunk has a 4-byte length, a 4-byte type, the data
    // and a 4-byte CRC, hence 12 extra bytes, and a truncated chunk ends the walk.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = big_endian(png, at);
        if (at + 12 + length > png.size()) break;
        Chunk chunk{std::string(png.begin() + at + 4, png.begin() + at + 8),
                    {png.begin() + at + 8, png.begin() + at + 8 + length}};
        // The CRC covers the type and the data but not the length.
        const auto crc = ::crc32(0, png.data() + at + 4, 4 + length);
        EXPECT_EQ(crc, big_endian(png, at + 8 + length)) << chunk.type;
        out.push_back(std::move(chunk));
        at += 12 + length;
    }
    return out;
}

TEST_F(ProfileTest, IconIsA128PixelRgbaPngAsAStandardBase64DataUrl) {
    write_text(file(), "{}");
    ASSERT_TRUE(upsert_profile(minecraft(), "neoforge-1", game(), 4));
    const std::string icon = profile()["icon"];
    const std::string prefix = "data:image/png;base64,";
    ASSERT_TRUE(icon.starts_with(prefix));
    const std::string encoded = icon.substr(prefix.size());
    // Padded standard base64 is always a multiple of four characters; the next check ties the
    // length to the decoded size, e.g. 100 bytes give (102/3)*4 = 136 characters.
    EXPECT_EQ(encoded.size() % 4, 0u);
    const auto png = base64_decode(encoded);
    EXPECT_EQ(encoded.size(), (png.size() + 2) / 3 * 4);

    // The fixed eight-byte signature that opens every PNG file.
    const std::vector<std::uint8_t> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GT(png.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    const auto parts = chunks(png);
    // Exactly three chunks, in this order, with no optional chunks between them.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].type, "IHDR");
    EXPECT_EQ(parts[1].type, "IDAT");
    EXPECT_EQ(parts[2].type, "IEND");
    // 128 x 128, 8 bits, colour type 6 (RGBA), deflate, adaptive filters, not interlaced.
    EXPECT_EQ(parts[0].data,
              (std::vector<std::uint8_t>{0, 0, 0, 128, 0, 0, 0, 128, 8, 6, 0, 0, 0}));

    // Each of the 128 rows: a filter byte and 128 pixels of four bytes.
    std::vector<std::uint8_t> pixels(128 * (1 + 128 * 4) + 1);
    // One byte more than the 65664 expected, so a stream that is too long still decompresses and
    // the size check below reports it.
    uLongf size = pixels.size();
    ASSERT_EQ(::uncompress(pixels.data(), &size, parts[1].data.data(), parts[1].data.size()), Z_OK);
    EXPECT_EQ(size, 128u * (1 + 128 * 4));
    // PNG filter types run from 0 to 4, so every row's first byte must be at most 4.
    for (std::size_t row = 0; row < 128; ++row) EXPECT_LE(pixels[row * (1 + 128 * 4)], 4);
}

}  // namespace
}  // namespace handoff
