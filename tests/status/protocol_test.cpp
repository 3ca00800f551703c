/*
 * Tests the status protocol's byte handling: varints of up to five seven-bit groups, least
 * significant first; the handshake and status request a client sends; the framing of a reply
 * packet after its length prefix; the strict JSON read of the root players counts; and the compact
 * JSON written for a ServerStatus.
 */
#include "status/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status/bytes.hpp"
#include "status/status.hpp"

namespace status {
namespace {

using platform::Bytes;

using status_test::bytes_of;
using status_test::concat;

// One value with its exact encoding, checked both by writing and by reading.
struct VarIntCase {
    std::uint32_t value;
    Bytes bytes;
};

TEST(VarInt, WritesAndReadsSevenBitGroupsLeastSignificantFirst) {
    // For example 300: its low seven bits are 0x2C, written as 0xAC with the continuation bit, and
    // 300 >> 7 = 2 gives 0x02; and 25565 = 199 * 128 + 93 gives 0xDD, then 199 gives 0xC7 and
    // 0x01. Any value with bit 31 set needs five bytes.
    const std::vector<VarIntCase> cases = {
        {0, {0x00}},
        {1, {0x01}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {255, {0xFF, 0x01}},
        {300, {0xAC, 0x02}},
        {25565, {0xDD, 0xC7, 0x01}},
        {2097151, {0xFF, 0xFF, 0x7F}},
        {2097152, {0x80, 0x80, 0x80, 0x01}},
        {2147483647, {0xFF, 0xFF, 0xFF, 0xFF, 0x07}},
        {static_cast<std::uint32_t>(-1), {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {static_cast<std::uint32_t>(INT32_MIN), {0x80, 0x80, 0x80, 0x80, 0x08}},
    };
    for (const auto& c : cases) {
        Bytes written;
        append_varint(written, c.value);
        EXPECT_EQ(written, c.bytes) << c.value;

        // Two bytes after the number check that reading stops at the last group and reports that
        // group count as its length, not the buffer's size.
        auto followed = concat({c.bytes, {0xAA, 0xBB}});
        auto read = read_varint(followed);
        ASSERT_TRUE(read.has_value()) << c.value;
        EXPECT_EQ(read->value, c.value);
        EXPECT_EQ(read->length, c.bytes.size()) << c.value;
    }
}

// With {0xFF, 0xFF, 0xFF, 0xFF, 0x7F} the first four groups give 28 bits and the fifth adds 0x7F
// << 28, whose top three bits lie past bit 31 and are dropped, leaving 0xFFFFFFFF; with 0x70 in
// the fifth byte every bit set lies past bit 31, so the value is 0.
TEST(VarInt, ReadingStopsAtFiveBytesAndDropsBitsPastTheThirtySecond) {
    struct Case {
        Bytes bytes;
        std::optional<std::uint32_t> value;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt},
        {{0x80}, std::nullopt},                                // ends inside the number
        {{0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},              // ends inside the number
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, std::nullopt},        // fifth byte still continues
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x8F, 0x01}, std::nullopt},  // no sixth byte is taken
        {{0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 0xFFFFFFFF},          // the top three bits fall off
        {{0x80, 0x80, 0x80, 0x80, 0x70}, 0},
        {{0x80, 0x00}, 0},  // a longer form than needed is still the number
    };
    for (const auto& c : cases) {
        auto read = read_varint(c.bytes);
        EXPECT_EQ(read ? std::optional(read->value) : std::nullopt, c.value)
            << testing::PrintToString(c.bytes);
    }
}

// Four bytes with the continuation bit set ask for more; a fifth with it set would need a sixth,
// so the reader stops with too_long.
TEST(VarInt, ReaderGivesUpOnTheFifthContinuedByte) {
    VarIntReader reader;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reader.take(0xFF), VarIntReader::Step::more);
    EXPECT_EQ(reader.take(0xFF), VarIntReader::Step::too_long);
}

TEST(StatusRequest, HandshakeForALongHostAndTheGamePort) {
    const std::string host(200, 'h');
    // The expected bytes: D3 01 is the length 211, then packet id 0, the protocol version as the
    // five-byte varint of -1, C8 01 for the host's 200 bytes, the host, port 25565 as big-endian
    // 63 DD, next state 1; the closing 01 00 is a second packet of length 1 holding id 0.
    auto sent = status_request(host, 25565);
    // id 1 + version 5 + host length 2 + host 200 + port 2 + next state 1 = 211.
    auto expected = concat({{0xD3, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0xC8, 0x01},
                            bytes_of(host),
                            {0x63, 0xDD, 0x01, 0x01, 0x00}});
    EXPECT_EQ(sent, expected);
}

TEST(StatusRequest, HostTextGoesUnchanged) {
    // "Ä" takes two UTF-8 bytes, so the 20-character host is 21 bytes (0x15) and the packet is 1 +
    // 5 + 1 + 21 + 2 + 1 = 31 bytes (0x1F); port 1 is written as 00 01.
    auto sent = status_request("Spiel.Ämbrel.example", 1);
    auto expected = concat({{0x1F, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x15},
                            bytes_of("Spiel.Ämbrel.example"),
                            {0x00, 0x01, 0x01, 0x01, 0x00}});
    EXPECT_EQ(sent, expected);
}

// A packet as it follows the length prefix: packet id, then the text field.
Bytes packet(std::string_view json, Bytes packet_id = {0x00}) {
    Bytes out = packet_id;
    append_varint(out, static_cast<std::uint32_t>(json.size()));
    out.insert(out.end(), json.begin(), json.end());
    return out;
}

constexpr std::string_view kGood = R"({"players":{"online":3,"max":20}})";

TEST(ReadReply, FramingOfThePacket) {
    struct Case {
        const char* name;
        Bytes packet;
        std::optional<PlayerCounts> counts;
    };
    const PlayerCounts three_of_twenty{3, 20};
    // The packet id must still be a complete varint of at most five bytes, though its value is not
    // checked; the text length must fit in what remains of the packet, bytes after the text are
    // ignored, and an empty text gives no counts. 0xA1 has the continuation bit set with nothing
    // after it.
    const std::vector<Case> cases = {
        {"plain", packet(kGood), three_of_twenty},
        {"packet id not examined", packet(kGood, {0x05}), three_of_twenty},
        {"five-byte packet id", packet(kGood, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), three_of_twenty},
        {"bytes after the text field", concat({packet(kGood), bytes_of("}garbage")}),
         three_of_twenty},
        {"empty", {}, std::nullopt},
        {"ends inside the packet id", {0x80}, std::nullopt},
        {"packet id runs past five bytes", packet(kGood, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
         std::nullopt},
        {"no text field", {0x00}, std::nullopt},
        {"ends inside the text length", {0x00, 0xA1}, std::nullopt},
        {"text length runs past five bytes",
         {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
         std::nullopt},
        {"text one byte longer than the packet",
         concat({{0x00, static_cast<std::uint8_t>(kGood.size() + 1)}, bytes_of(kGood)}),
         std::nullopt},
        {"text length far beyond the packet",
         concat({{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, bytes_of(kGood)}), std::nullopt},
        {"empty text", {0x00, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_reply(c.packet), c.counts) << c.name;
}

TEST(ReadPlayerCounts, TakesOnlyTheCountsOfTheRootPlayersObject) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<PlayerCounts> counts;
    };
    // 50000 levels of nesting inside description; the expected counts show that this depth in a
    // skipped value does not stop the read.
    std::string deep_description;
    for (int i = 0; i < 50000; ++i) deep_description += R"({"extra":[)";
    for (int i = 0; i < 50000; ++i) deep_description += "]}";
    // A count must be a non-negative integer with no fraction or exponent that fits in 64 bits;
    // only players in the root object counts, and a repeated member's last value wins, so a later
    // players without counts fails and a bad online is overridden by a later good one. The whole
    // text must be one JSON value with only whitespace around it, and strings must be valid UTF-8
    // with no encoded surrogates.
    const std::vector<Case> cases = {
        {"typical server",
         R"({"version":{"name":"1.21.1","protocol":767},"enforcesSecureChat":false,)"
         R"("description":{"text":"Ämbrel \u00a7a"},"favicon":"data:image/png;base64,AAAA",)"
         R"("players":{"max":100,"online":2,"sample":[{"name":"a","id":"0-0"}]}})",
         PlayerCounts{2, 100}},
        {"whitespace around", " \t\r\n{\"players\":{\"online\":0,\"max\":0}}\n ",
         PlayerCounts{0, 0}},
        {"largest counts", R"({"players":{"online":18446744073709551615,"max":1}})",
         PlayerCounts{18446744073709551615u, 1}},
        {"minus zero is the integer zero", R"({"players":{"online":-0,"max":5}})",
         PlayerCounts{0, 5}},
        {"nested members with the same names",
         R"({"players":{"sample":{"online":7,"max":8},"online":1,"max":2},"x":{"players":{}}})",
         PlayerCounts{1, 2}},
        {"repeated members, the last wins",
         R"({"players":{"online":1,"max":1},"players":{"online":4,"online":5,"max":6}})",
         PlayerCounts{5, 6}},
        {"deeply nested description",
         R"({"description":)" + deep_description + R"(,"players":{"online":1,"max":2}})",
         PlayerCounts{1, 2}},

        {"negative", R"({"players":{"online":-1,"max":20}})", std::nullopt},
        {"fraction", R"({"players":{"online":3.0,"max":20}})", std::nullopt},
        {"exponent", R"({"players":{"online":3,"max":2e1}})", std::nullopt},
        {"exponent without fraction", R"({"players":{"online":3E0,"max":20}})", std::nullopt},
        {"past 64 bits", R"({"players":{"online":18446744073709551616,"max":20}})", std::nullopt},
        {"text", R"({"players":{"online":"3","max":20}})", std::nullopt},
        {"boolean", R"({"players":{"online":true,"max":20}})", std::nullopt},
        {"null", R"({"players":{"online":3,"max":null}})", std::nullopt},
        {"object", R"({"players":{"online":{},"max":20}})", std::nullopt},
        {"array", R"({"players":{"online":[3],"max":20}})", std::nullopt},
        {"max missing", R"({"players":{"online":3}})", std::nullopt},
        {"online missing", R"({"players":{"max":20}})", std::nullopt},
        {"players missing", R"({"online":3,"max":20})", std::nullopt},
        {"players an array", R"({"players":[{"online":3,"max":20}]})", std::nullopt},
        {"players a number", R"({"players":3})", std::nullopt},
        {"a later players without counts", R"({"players":{"online":3,"max":20},"players":{}})",
         std::nullopt},
        {"players deeper down", R"({"status":{"players":{"online":3,"max":20}}})", std::nullopt},
        {"root an array", R"([{"players":{"online":3,"max":20}}])", std::nullopt},
        {"a bad count given again as a good one",
         R"({"players":{"online":-3,"max":20,"online":3}})", PlayerCounts{3, 20}},

        {"not JSON", "offline", std::nullopt},
        {"empty", "", std::nullopt},
        {"cut short", R"({"players":{"online":3,"max":20})", std::nullopt},
        {"a character after the value", std::string(kGood) + "x", std::nullopt},
        {"a second value", std::string(kGood) + " {}", std::nullopt},
        {"NUL after the value", std::string(kGood) + std::string("\0x", 2), std::nullopt},
        {"byte-order mark", "\xEF\xBB\xBF" + std::string(kGood), std::nullopt},
        {"invalid UTF-8 in a string",
         R"({"description":")" + std::string("\xC3\x28") + R"(","players":{"online":3,"max":20}})",
         std::nullopt},
        {"surrogate encoded as UTF-8",
         R"({"description":")" + std::string("\xED\xA0\x80") +
             R"(","players":{"online":3,"max":20}})",
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_player_counts(c.json), c.counts) << c.name;
}

// The keys come in the order online, players, max with no spaces; a default ServerStatus writes
// false and zeros, and counts are written in full up to the largest 64-bit value.
TEST(ServerStatusJson, CompactObjectWithTheThreeKeysInOrder) {
    EXPECT_EQ(to_compact_json(ServerStatus{true, 3, 20}),
              R"({"online":true,"players":3,"max":20})");
    EXPECT_EQ(to_compact_json(ServerStatus{}), R"({"online":false,"players":0,"max":0})");
    EXPECT_EQ(to_compact_json(ServerStatus{true, 18446744073709551615u, 0}),
              R"({"online":true,"players":18446744073709551615,"max":0})");
}

}  // namespace
}  // namespace status
