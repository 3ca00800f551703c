/*
 * Tests the server status query against a scripted peer on loopback. Each test builds reply bytes,
 * starts a StatusPeer that expects a 22-byte request, and runs query or query_within. It then
 * checks the result and what the peer saw: the exact request, nothing sent after it, and the
 * connection closed. query runs inside a Cancellable so that a hang becomes a failure, while
 * query_within is awaited with block_on under its own bound.
 */
#include "status/status.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "status/bytes.hpp"
#include "status/status_peer.hpp"
#include "support/async.hpp"

namespace status {
namespace {

using namespace std::chrono_literals;
using platform::runtime::block_on;
using test_support::Bytes;
using test_support::PeerReply;
using test_support::StatusPeer;

// What the client must send for `host` (nine bytes long) and `port`, written out by hand.
Bytes expected_request(std::string_view host, std::uint16_t port) {
    // The first byte, 0x13 = 19, counts the bytes after it up to the port's last byte: 1 + 5 + 1 +
    // 9 + 2 + 1. That only holds for a nine-byte host. The trailing 0x01 0x00 is a second packet
    // of length 1.
    Bytes out = {0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09};
    out.insert(out.end(), host.begin(), host.end());
    // The port goes out high byte first, so port 25565 (0x63DD) becomes 0x63 0xDD.
    out.insert(out.end(), {static_cast<std::uint8_t>(port >> 8),
                           static_cast<std::uint8_t>(port & 0xFF), 0x01, 0x01, 0x00});
    return out;
}
// 8 fixed leading bytes, 9 host bytes and 5 trailing bytes.
constexpr std::size_t kRequestSize = 22;

using status_test::bytes_of;
using status_test::concat;

// A whole reply: length, packet id, text field; `padding` bytes of packet after the text.
Bytes reply(std::string_view json, std::uint32_t packet_id = 0, std::size_t padding = 0) {
    // The outer length counts the id, the text length, the text and the padding. For kGood (51
    // bytes) that is 1 + 1 + 51 = 53, a one-byte varint.
    Bytes body;
    append_varint(body, packet_id);
    append_varint(body, static_cast<std::uint32_t>(json.size()));
    body.insert(body.end(), json.begin(), json.end());
    // The spaces lie inside the packet but after the text field, so a reader must skip to the
    // packet's announced end.
    body.resize(body.size() + padding, ' ');
    Bytes out;
    append_varint(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The query without a bound of its own; the bound here only turns a hang into a failure.
std::optional<PlayerCounts> run_query(std::string host, std::uint16_t port) {
    test_support::Cancellable<std::optional<PlayerCounts>> running(query(std::move(host), port));
    if (!running.finished_within(20s)) {
        running.cancel();
        ADD_FAILURE() << "the query kept waiting";
        // After cancel, get waits until the coroutine has delivered whatever query returns once
        // cancelled.
        return running.get();
    }
    return running.get();
}

std::uint16_t closed_port() {
    // Binding port 0 takes a free port, and the acceptor closes when this returns, so nothing
    // listens there afterwards.
    asio::io_context context;
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    return probe.local_endpoint().port();
}

constexpr std::string_view kGood = R"({"players":{"online":3,"max":20},"description":"x"})";

TEST(StatusQuery, SendsTheHandshakeAndStatusRequestInOneGo) {
    // Both hosts are nine bytes long, as expected_request requires.
    for (std::string host : {"127.0.0.1", "localhost"}) {
        StatusPeer peer(kRequestSize, {reply(kGood)});
        EXPECT_EQ(run_query(host, peer.port()), (PlayerCounts{3, 20})) << host;
        auto seen = peer.seen();
        ASSERT_TRUE(seen.has_value()) << host;
        EXPECT_EQ(seen->request, expected_request(host, peer.port())) << host;
        EXPECT_TRUE(seen->after_request.empty()) << "no ping or anything else";
        EXPECT_TRUE(seen->closed) << host;
    }
}

TEST(StatusQuery, RepliesThatDifferOnlyInTheirBytes) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool end_stream;  // the server closes its side after these bytes instead of waiting
        std::optional<PlayerCounts> counts;
    };
    const PlayerCounts good{3, 20};
    // Exactly the largest packet: 3 bytes of text length for a text that fills the rest.
    std::string largest_text = std::string(kGood);
    largest_text.resize(max_reply_length - 1 - 3, ' ');
    // Dropping the last byte leaves the announced length one byte beyond what the peer sends
    // before closing.
    Bytes cut_short = reply(kGood);
    cut_short.pop_back();
    // 0x81 0x80 0x40 decodes to 1 + (0x40 << 14) = 1,048,577. In "text field one byte too long",
    // the packet length is 51 + 2 = 53 and the text length is 52, so the text runs one byte past
    // the packet.
    const std::vector<Case> cases = {
        {"good", reply(kGood), false, good},
        {"packet id 5", reply(kGood, 5), false, good},
        {"bytes after the text field", reply(kGood, 0, 7), false, good},
        {"largest length", reply(largest_text), false, good},
        {"length 1,048,577, nothing more sent", {0x81, 0x80, 0x40}, false, std::nullopt},
        {"length 2^32 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false, std::nullopt},
        {"length runs past five bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, std::nullopt},
        {"text field one byte too long",
         concat({{static_cast<std::uint8_t>(kGood.size() + 2), 0x00,
                  static_cast<std::uint8_t>(kGood.size() + 1)},
                 bytes_of(kGood)}),
         false, std::nullopt},
        {"bad JSON", reply(R"({"players":{"online":3,"max":20})"), false, std::nullopt},
        {"negative count", reply(R"({"players":{"online":-1,"max":20}})"), false, std::nullopt},
        {"fractional count", reply(R"({"players":{"online":3.0,"max":20}})"), false, std::nullopt},
        {"players an array", reply(R"({"players":[3,20]})"), false, std::nullopt},
        {"empty packet", {0x00}, false, std::nullopt},
        {"stream ends inside the length", {0x80}, true, std::nullopt},
        {"stream ends inside the packet", cut_short, true, std::nullopt},
        {"stream ends at once", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // A chunk size of 0 sends the bytes as they are. end_stream closes the peer's side
        // afterwards instead of leaving it open.
        StatusPeer peer(kRequestSize, {c.bytes, 0, c.end_stream});
        EXPECT_EQ(run_query("127.0.0.1", peer.port()), c.counts) << c.name;
        auto seen = peer.seen();
        ASSERT_TRUE(seen.has_value()) << c.name << ": connection left open";
        EXPECT_EQ(seen->request, expected_request("127.0.0.1", peer.port())) << c.name;
        EXPECT_TRUE(seen->after_request.empty()) << c.name;
        EXPECT_TRUE(seen->closed) << c.name;
    }
}

TEST(StatusQuery, ReplyArrivingInSmallPieces) {
    for (std::size_t chunk : {1, 3}) {
        // Packet id 300 needs a two-byte varint. Pieces of 1 and 3 bytes make reads split the
        // varints and the text.
        StatusPeer peer(kRequestSize, {reply(kGood, 300), chunk, false});
        EXPECT_EQ(run_query("127.0.0.1", peer.port()), (PlayerCounts{3, 20})) << chunk;
        auto seen = peer.seen();
        ASSERT_TRUE(seen.has_value());
        EXPECT_TRUE(seen->closed);
    }
}

TEST(StatusQuery, RefusedConnectionGivesNothing) {
    EXPECT_EQ(run_query("127.0.0.1", closed_port()), std::nullopt);
}

TEST(StatusWithin, GoodReplyIsOnlineWithTheCounts) {
    StatusPeer peer(kRequestSize, {reply(R"({"players":{"max":100,"online":42}})")});
    // Uses query_within's default bound.
    auto status = block_on(query_within("127.0.0.1", peer.port()));
    EXPECT_EQ(status, (ServerStatus{true, 42, 100}));
}

TEST(StatusWithin, SilentServerIsOfflineAndItsConnectionClosed) {
    // The bound covers the lookup and the connection too, and a loaded machine may spend all of
    // a short one there; then the server never sees the request. Such a round proves nothing
    // about the silent server, so it is run again with a longer bound.
    for (auto bound = std::chrono::milliseconds(200); bound <= 6400ms; bound *= 2) {
        StatusPeer peer(kRequestSize, {});
        auto status = block_on(query_within("127.0.0.1", peer.port(), bound));
        EXPECT_EQ(status, (ServerStatus{false, 0, 0}));
        // The request did not arrive within this bound, so the round says nothing about the silent
        // server and the next, longer bound is tried.
        if (!peer.request_received()) continue;

        auto seen = peer.seen();
        ASSERT_TRUE(seen.has_value()) << "the connection was left open";
        EXPECT_EQ(seen->request, expected_request("127.0.0.1", peer.port()));
        EXPECT_TRUE(seen->closed);
        return;
    }
    FAIL() << "the request never reached the server within the bound";
}

TEST(StatusWithin, FailuresAreOffline) {
    EXPECT_EQ(block_on(query_within("127.0.0.1", closed_port())), (ServerStatus{false, 0, 0}));
    // Names under .invalid are reserved never to resolve, so this exercises a failed lookup.
    EXPECT_EQ(block_on(query_within("example.invalid", 25565)), (ServerStatus{false, 0, 0}));

    // A players object without max also counts as offline.
    StatusPeer peer(kRequestSize, {reply(R"({"players":{"online":1}})")});
    EXPECT_EQ(block_on(query_within("127.0.0.1", peer.port())), (ServerStatus{false, 0, 0}));
}

}  // namespace
}  // namespace status
