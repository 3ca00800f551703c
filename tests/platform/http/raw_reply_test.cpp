// Replies that are not what an HTTP client expects, from a hand-written peer: the failure must
// name what the peer did, and a reply that never ends must not hold the client.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fetched.hpp"
#include "platform/bytes.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "raw_server.hpp"
#include "support/http_server.hpp"

namespace platform::http {
namespace {

using http_test::Ending;
using http_test::fetch;
using http_test::RawReply;
using http_test::RawServer;
using runtime::block_on;

// What an endless reply sends at most: without a client that stops reading, the peer spends it
// all.
constexpr std::uint64_t budget = 256 * mebibyte;
// What the peer may get out to a client that stops after a small fixed amount: that amount, what
// curl reads in one pass before its callbacks can stop it, and what the two sockets' buffers hold
// on loopback (some MiB each).
constexpr std::uint64_t stopped_early = 64 * mebibyte;

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

RawReply endless(std::string start, std::string repeat) {
    return RawReply{std::move(start), std::move(repeat), budget};
}

TEST(RawReplyTest, FailuresNameWhatTheReplyWas) {
    const std::string flood = repeated("X-Flood: 0123456789abcdef\r\n", 100);
    // A game server's answer to a request it cannot read: a length, a packet number and a text.
    const std::string game_packet =
        std::string{'\x1a', '\x00', '\x18'} + R"({"text":"Outdated client"})";
    RawServer server(std::map<std::string, RawReply>{
        {"/plain", {"this is not the pack host\n", "", 0}},
        {"/status-2000", {"HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\nhi", "", 0}},
        {"/no-status-code", {"HTTP/1.1 OK\r\nContent-Length: 0\r\n\r\n", "", 0}},
        {"/game-server", {game_packet, "", 0}},
        {"/endless-line", endless("HTTP/1.1 200 OK\r\nX-Long: ", std::string(64 * 1024, 'a'))},
        {"/header-flood", endless("HTTP/1.1 200 OK\r\n", flood)},
        {"/continue-then-flood",
         endless("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n", flood)},
        // One interim response, but a huge one.
        {"/early-hints-flood",
         endless("HTTP/1.1 103 Early Hints\r\n", repeated("Link: </a.css>; rel=preload\r\n", 100))},
        {"/endless-interim", endless("", repeated("HTTP/1.1 100 Continue\r\n\r\n", 100))},
        // curl reads a redirect's body before it follows, so a broken one fails the request.
        {"/redirect-with-malformed-body",
         {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nTransfer-Encoding: chunked\r\n\r\n"
          "zz\r\nhello\r\n",
          "", 0, Ending::wait_for_client}},
        {"/reset-before-any-answer", {"", "", 0, Ending::reset}},
        {"/reset-mid-head", {"HTTP/1.1 200 OK\r\nContent-Le", "", 0, Ending::reset}},
        {"/redirect-reset-mid-body",
         {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 100\r\n\r\nonly ten b", "",
          0, Ending::reset}},
        {"/redirect-chunked-reset-mid-body",
         {"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nTransfer-Encoding: chunked\r\n\r\n"
          "5\r\nhello\r\n64\r\nabc",
          "", 0, Ending::reset}},
    });
    auto client = Client::create("AmbrelTest/1.0");
    ASSERT_TRUE(client.has_value()) << client.error();

    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"/plain", "the reply is not HTTP"},
        {"/status-2000", "the reply is not HTTP"},
        {"/no-status-code", "the reply is not HTTP"},
        {"/game-server", "the reply is not HTTP"},
        {"/endless-line", "the response header is too large"},
        {"/header-flood", "the response header is too large"},
        {"/continue-then-flood", "the response header is too large"},
        {"/early-hints-flood", "the response header is too large"},
        {"/endless-interim", "too many interim responses"},
        {"/redirect-with-malformed-body", "the body's chunked encoding is malformed"},
        {"/reset-before-any-answer", "connection reset before the response arrived"},
        {"/reset-mid-head", "connection reset before the response arrived"},
        {"/redirect-reset-mid-body", "connection reset before the response arrived"},
        {"/redirect-chunked-reset-mid-body", "connection reset before the response arrived"},
    };
    for (const auto& c : cases) {
        auto fetched = block_on(fetch(*client, server.url(c.path)));
        EXPECT_EQ(fetched.request_error, c.error) << c.path;
    }
}

// A body that fails after a good head names what broke it: an encoding that cannot be read, a
// reset or a close. Where the encoding is at fault, the peer leaves the connection open until the
// client closes it, so that no close can be what the client saw.
TEST(RawReplyTest, BodyFailuresNameWhatBrokeTheBody) {
    const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string announcing_100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::string malformed = "the body's chunked encoding is malformed";
    const std::string reset = "connection reset before the body was complete";
    const std::string closed = "connection closed before the body was complete";
    struct Case {
        std::string path;
        std::string wire;
        Ending ending;
        std::string body_error;
    };
    const std::vector<Case> cases = {
        {"/size-not-hex", chunked_head + "5\r\nhello\r\nzz\r\nhello\r\n", Ending::wait_for_client,
         malformed},
        {"/size-missing", chunked_head + "\r\nhello\r\n", Ending::wait_for_client, malformed},
        {"/size-of-20-digits", chunked_head + std::string(20, '1') + "\r\nhello",
         Ending::wait_for_client, malformed},
        {"/size-past-63-bits", chunked_head + std::string(16, 'f') + "\r\nhello",
         Ending::wait_for_client, malformed},
        {"/data-without-crlf", chunked_head + "5\r\nhelloXX5\r\nhello\r\n", Ending::wait_for_client,
         malformed},
        {"/trailer-without-lf", chunked_head + "5\r\nhello\r\n0\r\nX-Sum: 1\rX",
         Ending::wait_for_client, malformed},
        {"/reset-after-head", announcing_100, Ending::reset, reset},
        {"/reset-mid-body", announcing_100 + "only ten b", Ending::reset, reset},
        {"/reset-mid-chunk", chunked_head + "5\r\nhello\r\n64\r\nabc", Ending::reset, reset},
        {"/closed-mid-body", announcing_100 + "only ten b", Ending::close, closed},
        {"/closed-mid-chunk", chunked_head + "5\r\nhello\r\n64\r\nabc", Ending::close, closed},
        {"/closed-between-chunks", chunked_head + "5\r\nhello\r\n", Ending::close, closed},
    };
    std::map<std::string, RawReply> replies;
    for (const auto& c : cases) replies[c.path] = RawReply{c.wire, "", 0, c.ending};
    RawServer server(replies);
    auto client = Client::create("AmbrelTest/1.0");
    ASSERT_TRUE(client.has_value()) << client.error();

    for (const auto& c : cases) {
        auto fetched = block_on(fetch(*client, server.url(c.path)));
        EXPECT_EQ(fetched.request_error, "") << c.path;
        EXPECT_EQ(fetched.body_error, c.body_error) << c.path;
    }
}

// The body of a chunked reply of `size` bytes, as it goes on the wire.
std::string chunked(std::size_t size) {
    std::string wire;
    while (size > 0) {
        const std::size_t piece = std::min<std::size_t>(size, 8192);
        wire += fmt::format("{:x}\r\n", piece) + std::string(piece, 'r') + "\r\n";
        size -= piece;
    }
    return wire + "0\r\n\r\n";
}

// curl reads the body of a redirect it follows and throws it away, to use the connection again:
// that body counts toward the request's bound, and a request without one reads no more than
// 64 KiB of it.
TEST(RawReplyTest, ARedirectsBodyIsBounded) {
    test_support::HttpServer target;
    target.get("/small", [](const auto&, auto& res) { res.set_content("target", "text/plain"); });
    target.get(R"(/sized/(\d+))", [](const httplib::Request& req, auto& res) {
        res.set_content(std::string(std::stoull(req.matches[1]), 't'), "application/octet-stream");
    });
    target.start();
    // No "Connection: close": only on a connection kept open does curl read a redirect's body.
    auto redirect = [&target](const std::string& to, const std::string& framing) {
        return "HTTP/1.1 302 Found\r\nLocation: " + target.url(to) + "\r\n" + framing + "\r\n\r\n";
    };
    const std::string endless_chunk = "10000\r\n" + std::string(0x10000, 'r') + "\r\n";
    RawServer server(std::map<std::string, RawReply>{
        {"/endless-chunked",
         endless(redirect("/small", "Transfer-Encoding: chunked"), endless_chunk)},
        {"/announcing-10-gib",
         endless(redirect("/small", "Content-Length: 10737418240"), std::string(0x10000, 'r'))},
        {"/64-kib", {redirect("/small", "Content-Length: 65536") + std::string(65536, 'r'), "", 0}},
        {"/64-kib-and-1",
         {redirect("/small", "Content-Length: 65537") + std::string(65537, 'r'), "", 0}},
        {"/600-kib-then-600-kib",
         {redirect("/sized/614400", "Transfer-Encoding: chunked") + chunked(600 * 1024), "", 0}},
        {"/600-kib-then-400-kib",
         {redirect("/sized/409600", "Content-Length: 614400") + std::string(600 * 1024, 'r'), "",
          0}},
    });
    auto client = Client::create("AmbrelTest/1.0");
    ASSERT_TRUE(client.has_value()) << client.error();

    constexpr std::uint64_t mib = mebibyte;
    struct Case {
        std::string path;
        std::optional<std::uint64_t> limit;
        std::string request_error;
        std::string body_error;
        std::size_t body_size;  // when it reads in full
    };
    const std::vector<Case> cases = {
        {"/endless-chunked", mib, "response larger than 1 MiB", "", 0},
        {"/endless-chunked", std::nullopt, "redirect body larger than 64 KiB", "", 0},
        {"/announcing-10-gib", 64 * mib, "response larger than 64 MiB", "", 0},
        {"/announcing-10-gib", std::nullopt, "redirect body larger than 64 KiB", "", 0},
        {"/64-kib", std::nullopt, "", "", 6},
        {"/64-kib-and-1", std::nullopt, "redirect body larger than 64 KiB", "", 0},
        {"/600-kib-then-600-kib", mib, "", "response larger than 1 MiB", 0},
        {"/600-kib-then-400-kib", mib, "", "", 400 * 1024},
        {"/600-kib-then-400-kib", std::nullopt, "redirect body larger than 64 KiB", "", 0},
    };
    for (const auto& c : cases) {
        RequestOptions options;
        options.body_limit = c.limit;
        auto fetched = block_on(fetch(*client, server.url(c.path), options));
        const std::string name = c.path + (c.limit ? " within " + std::to_string(*c.limit) : "");
        EXPECT_EQ(fetched.request_error, c.request_error) << name;
        EXPECT_EQ(fetched.body_error, c.body_error) << name;
        if (c.request_error.empty() && c.body_error.empty()) {
            EXPECT_EQ(fetched.body.size(), c.body_size) << name;
        }
        const auto sent = server.sent(c.path);
        ASSERT_TRUE(sent.has_value()) << name << ": the peer never finished its answer";
        EXPECT_LT(*sent, stopped_early) << name;
    }
}

}  // namespace
}  // namespace platform::http
