// Response heads that only a hand-written server sends: the client must check the status of the
// response whose body it delivers, whichever heads come before it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fetched.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "support/loopback_listener.hpp"

namespace platform::http {
namespace {

using http_test::fetch;
using runtime::block_on;

// Serves canned raw responses by request path on 127.0.0.1, one connection at a time; each
// connection carries one request and is closed after the answer.
class RawServer {
  public:
    explicit RawServer(std::map<std::string, std::string> responses)
        : responses_(std::move(responses)) {
        const auto listener = test_support::listen_on_loopback(16);
        listener_ = listener.socket;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }

    ~RawServer() {
        // Wakes the blocked accept() with an error.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void serve() {
        while (true) {
            int connection = ::accept(listener_, nullptr, nullptr);
            if (connection < 0) return;
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            auto got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        // "GET /path HTTP/1.1"
        auto start = request.find(' ') + 1;
        auto path = request.substr(start, request.find(' ', start) - start);
        auto found = responses_.find(path);
        std::string response = found != responses_.end()
                                   ? found->second
                                   : "HTTP/1.1 500 No Such Case\r\nContent-Length: 0\r\n"
                                     "Connection: close\r\n\r\n";
        std::size_t sent = 0;
        while (sent < response.size()) {
            auto wrote =
                ::send(connection, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    std::map<std::string, std::string> responses_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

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
