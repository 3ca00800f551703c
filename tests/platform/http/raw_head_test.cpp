// Response heads that only a hand-written server sends: the client must check the status of the
// response whose body it delivers, whichever heads come before it.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fetched.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "raw_server.hpp"

namespace platform::http {
namespace {

using http_test::fetch;
using http_test::RawServer;
using runtime::block_on;

// A raw response: a status line, header lines, then the body as it goes on the wire.
std::string raw(const std::string& status, const std::vector<std::string>& headers,
                const std::string& body = "") {
    std::string text = "HTTP/1.1 " + status + "\r\n";
    for (const auto& header : headers) text += header + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

TEST(RawHeadTest, TheStatusCheckedIsThatOfTheDeliveredResponse) {
    std::map<std::string, std::string> responses = {
        {"/gone", raw("404 Not Found", {"Content-Length: 10"}, "error page")},
        {"/gone-empty", raw("404 Not Found", {"Content-Length: 0"})},
        {"/fine", raw("200 OK", {"Content-Length: 4"}, "fine")},
        {"/fine-empty", raw("200 OK", {"Content-Length: 0"})},
        {"/locations-named-first",
         raw("302 Found", {"Location: /gone", "Location: ", "Content-Length: 0"})},
        {"/locations-empty-first",
         raw("302 Found", {"Location: ", "Location: /fine", "Content-Length: 0"})},
        {"/location-empty",
         raw("302 Found", {"Location: ", "Content-Length: 13"}, "redirect page")},
        {"/not-modified", raw("304 Not Modified", {"Location: /fine"})},
        {"/continue-then-missing", "HTTP/1.1 100 Continue\r\n\r\n" +
                                       raw("404 Not Found", {"Content-Length: 10"}, "error page")},
        {"/to-gone",
         raw("301 Moved Permanently", {"Location: /gone", "Content-Length: 5"}, "moved")},
        {"/to-gone-empty", raw("302 Found", {"Location: /gone-empty", "Content-Length: 0"})},
        {"/to-fine-empty", raw("307 Temporary Redirect", {"Location: /fine-empty"})},
        {"/to-ftp", raw("302 Found", {"Location: ftp://127.0.0.1/file", "Content-Length: 0"})},
        {"/chunked-trailers", raw("200 OK", {"Transfer-Encoding: chunked", "Trailer: Location"},
                                  "5\r\nhello\r\n6\r\n world\r\n0\r\nLocation: /gone\r\n\r\n")},
    };
    // /hop/0 -> /hop/1 -> ... -> /hop/11, which answers.
    for (int hop = 0; hop <= 10; ++hop) {
        responses["/hop/" + std::to_string(hop)] = raw(
            "302 Found", {"Location: /hop/" + std::to_string(hop + 1), "Content-Length: 3"}, "hop");
    }
    responses["/hop/11"] = raw("200 OK", {"Content-Length: 7"}, "arrived");
    RawServer server(std::move(responses));
    auto client = Client::create("AmbrelTest/1.0");
    ASSERT_TRUE(client.has_value()) << client.error();

    struct Case {
        std::string path;
        std::string request_error;  // empty: get() succeeds and the body reads in full
        std::string body;
    };
    const std::vector<Case> cases = {
        // curl follows the first Location that names a target.
        {"/locations-named-first", "HTTP status 404 Not Found", ""},
        {"/locations-empty-first", "", "fine"},
        // Nowhere to go: the redirect is the answer.
        {"/location-empty", "", "redirect page"},
        {"/not-modified", "", "fine"},
        {"/continue-then-missing", "HTTP status 404 Not Found", ""},
        {"/to-gone", "HTTP status 404 Not Found", ""},
        {"/to-gone-empty", "HTTP status 404 Not Found", ""},
        {"/to-fine-empty", "", ""},
        {"/hop/1", "", "arrived"},  // ten redirects
        {"/hop/0", "too many redirects", ""},
        {"/to-ftp", "unsupported URL scheme", ""},
        {"/chunked-trailers", "", "hello world"},
    };
    for (const auto& c : cases) {
        auto fetched = block_on(fetch(*client, server.url(c.path)));
        EXPECT_EQ(fetched.request_error, c.request_error) << c.path;
        EXPECT_EQ(fetched.body_error, "") << c.path;
        EXPECT_EQ(fetched.body, c.body) << c.path;
    }
}

}  // namespace
}  // namespace platform::http
