/*
 * Tests for the HTTP client, each run against a local test server and a fresh client built in
 * SetUp with a fixed user agent. Each test registers its handlers first, then starts the server,
 * then drives fetches to completion with block_on. Failures are checked where they surface:
 * request_error when get() fails on the status line and headers, body_error when reading the body
 * fails afterwards. Several handlers hold back their response until the server is released, which
 * fixes what the client has or has not received at the moment a check runs.
 */
#include "platform/http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fetched.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task_set.hpp"
#include "platform/runtime/timeout.hpp"
#include "support/async.hpp"
#include "support/http_server.hpp"

namespace platform::http {
namespace {

using namespace std::chrono_literals;
using http_test::fetch;
using http_test::Fetched;
using runtime::block_on;

// Sent as the User-Agent header; ReadsBodiesAndSendsTheUserAgent checks it on every request the
// server recorded.
constexpr const char* agent = "AmbrelTest/1.0";

// Bytes that differ from one position to the next, so that a piece lost, doubled or misplaced
// shows.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    // 251 is an odd prime, so the pattern repeats every 251 bytes and no power-of-two shift lines
    // it up with itself. For example, i = 1 gives 7 and i = 36 gives 252 % 251 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    return bytes;
}

class ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion in SetUp skips the test body, so no test runs with an empty client_.
        auto created = Client::create(agent);
        ASSERT_TRUE(created.has_value()) << created.error();
        client_.emplace(*created);
    }

    Fetched fetch_path(const std::string& path) {
        // Fetched keeps the request-phase error, the body-phase error, the status and the body
        // apart, so a test can tell which phase failed.
        return block_on(fetch(*client_, server_.url(path)));
    }

    test_support::HttpServer server_;
    std::optional<Client> client_;
};

TEST_F(ClientTest, ReadsBodiesAndSendsTheUserAgent) {
    server_.get("/hello",
                [](const auto&, auto& res) { res.set_content("hello world", "text/plain"); });
    server_.get("/empty", [](const auto&, auto& res) { res.set_content("", "text/plain"); });
    // 3 MiB + 17 = 3145745 bytes. The odd tail means the last piece is short.
    const std::string big = patterned(3 * 1024 * 1024 + 17);
    server_.get("/big", [&big](const auto&, auto& res) {
        res.set_content(big, "application/octet-stream");
    });
    server_.start();

    EXPECT_EQ(fetch_path("/hello").body, "hello world");
    auto empty = fetch_path("/empty");
    // Concatenating the two errors checks in one expectation that neither phase failed.
    EXPECT_EQ(empty.request_error + empty.body_error, "");
    EXPECT_EQ(empty.body, "");
    // Larger than the client's buffer, so the transfer pauses and resumes on the way.
    EXPECT_TRUE(fetch_path("/big").body == big);

    for (const auto& request : server_.requests()) {
        // Dereferences find() directly, so this relies on the header being present on every
        // request.
        EXPECT_EQ(request.headers.find("User-Agent")->second, agent) << request.path;
    }
}

TEST_F(ClientTest, RequestPhaseErrors) {
    server_.get("/missing", [](const auto&, auto& res) {
        res.status = 404;
        res.set_content("no such thing", "text/plain");
    });
    server_.get("/broken", [](const auto&, auto& res) { res.status = 503; });
    server_.get("/to-ftp",
                [](const auto&, auto& res) { res.set_redirect("ftp://127.0.0.1/file"); });
    server_.get("/to-file", [](const auto&, auto& res) { res.set_redirect("file:///etc/passwd"); });
    server_.get("/loop", [](const auto&, auto& res) { res.set_redirect("/loop"); });
    // libcurl follows a Location even on a 304: the status that counts is the one it ends at.
    server_.get("/not-modified", [](const auto&, auto& res) {
        res.status = 304;
        res.set_header("Location", "/missing");
    });
    server_.start();

    // Binding to port 0 takes a free ephemeral port. Closing the acceptor at the end of the block
    // leaves that port with no listener, so a connection to it is refused.
    std::uint16_t closed_port;
    {
        asio::io_context context;
        asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
        closed_port = probe.local_endpoint().port();
    }

    struct Case {
        std::string url;
        std::string error;
    };
    std::vector<Case> cases = {
        {server_.url("/missing"), "HTTP status 404 Not Found"},
        {server_.url("/broken"), "HTTP status 503 Service Unavailable"},
        {server_.url("/to-ftp"), "unsupported URL scheme"},
        {server_.url("/to-file"), "unsupported URL scheme"},
        {server_.url("/loop"), "too many redirects"},
        {server_.url("/not-modified"), "HTTP status 404 Not Found"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "connection refused"},
        {"ftp://127.0.0.1/file", "unsupported URL scheme"},
        {"file:///etc/passwd", "unsupported URL scheme"},
        {"http://exa mple.com:99999/", "invalid URL"},
        {"http://example.invalid/", "could not resolve host example.invalid"},
    };
    for (const auto& c : cases) {
        auto fetched = block_on(fetch(*client_, c.url));
        // Only the request phase is compared: every case here fails before any body is read.
        EXPECT_EQ(fetched.request_error, c.error) << c.url;
    }
}

TEST_F(ClientTest, FollowsRedirects) {
    server_.get("/old", [](const auto&, auto& res) { res.set_redirect("/new"); });
    server_.get("/new",
                [](const auto&, auto& res) { res.set_content("moved here", "text/plain"); });
    server_.start();
    EXPECT_EQ(fetch_path("/old").body, "moved here");
}

TEST_F(ClientTest, BodyCutShortIsAnErrorOfTheRead) {
    server_.get("/short", [](const auto&, auto& res) {
        // The response announces 100 bytes. The first call sends 10; returning false on the next
        // call (offset 10) drops the connection with 90 bytes still owed.
        res.set_content_provider(100, "application/octet-stream",
                                 [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset > 0) return false;  // closes the connection
                                     sink.write("only ten b", 10);
                                     return true;
                                 });
    });
    server_.start();
    auto fetched = fetch_path("/short");
    // The head arrived whole, so get() succeeds and the shortfall shows only when the body is
    // read.
    EXPECT_EQ(fetched.request_error, "");
    EXPECT_EQ(fetched.body_error, "connection closed before the body was complete");
}

// A request's bound on its body: a length announced past it fails before any of the body is
// read, a body that grows past it fails as soon as it does, and a status error comes first.
TEST_F(ClientTest, BodiesStopAtTheRequestsBound) {
    auto size_of = [](const httplib::Request& request) {
        // matches[1] is the run of digits captured by the route's regex, so /sized/1024 answers
        // with 1024 bytes.
        return static_cast<std::size_t>(std::stoull(request.matches[1]));
    };
    server_.get(R"(/sized/(\d+))", [size_of](const auto& req, auto& res) {
        res.set_content(std::string(size_of(req), 'x'), "application/octet-stream");
    });
    server_.get(R"(/announced/(\d+))", [size_of](const auto& req, auto& res) {
        test_support::announce_then_close(res, size_of(req));
    });
    server_.get(R"(/missing/(\d+))", [size_of](const auto& req, auto& res) {
        res.status = 404;
        test_support::announce_then_close(res, size_of(req));
    });
    server_.get(R"(/chunked/(\d+))", [size_of](const auto& req, auto& res) {
        res.set_chunked_content_provider(
            "application/octet-stream",
            [left = size_of(req)](std::size_t, httplib::DataSink& sink) mutable {
                // Pieces of at most 1000 bytes. /chunked/1025 sends 1000 and then 25, crossing the
                // 1024-byte bound on its second piece; /chunked/1024 sends 1000 and then 24 and
                // ends exactly at it.
                const std::string piece(std::min<std::size_t>(left, 1000), 'x');
                left -= piece.size();
                if (!sink.write(piece.data(), piece.size())) return false;
                if (left == 0) sink.done();
                return true;
            });
    });
    server_.get("/endless", [](const auto&, auto& res) {
        test_support::send_endless(res, std::string(1000, 'x'));
    });
    server_.start();

    // Limits print in the unit they divide evenly: 1024 shows as "1 KiB", 3 MiB as "3 MiB", and
    // 1000 as "1000 bytes".
    constexpr std::uint64_t kib = kibibyte;
    constexpr std::uint64_t mib = mebibyte;
    struct Case {
        std::string path;
        std::uint64_t limit;
        bool read_any_status;
        std::string request_error;
        long status;  // of a response that get() hands over
        std::string body_error;
        std::size_t body_size;  // when it reads in full
    };
    // 67108865 is 64 MiB + 1 and 68719476736 is 64 GiB: both announce more than the bound allows.
    // The two /missing cases differ only in read_any_status. Without it the 404 is the error; with
    // it the 404 response is handed over and its body then runs into the bound.
    const std::vector<Case> cases = {
        {"/sized/1024", kib, false, "", 200, "", 1024},
        {"/announced/1025", kib, false, "", 200, "response larger than 1 KiB", 0},
        {"/chunked/1024", kib, false, "", 200, "", 1024},
        {"/chunked/1025", kib, false, "", 200, "response larger than 1 KiB", 0},
        {"/endless", kib, false, "", 200, "response larger than 1 KiB", 0},
        // Well past the client's buffer, so the transfer pauses on the way: bytes that curl hands
        // over again after a pause count once.
        {"/chunked/3145728", 3 * mib, false, "", 200, "", 3 * mib},
        {"/sized/3145728", 3 * mib, false, "", 200, "", 3 * mib},
        {"/endless", 3 * mib, false, "", 200, "response larger than 3 MiB", 0},
        {"/endless", 1000, false, "", 200, "response larger than 1000 bytes", 0},
        {"/announced/67108865", 64 * mib, false, "", 200, "response larger than 64 MiB", 0},
        {"/announced/68719476736", 64 * mib, false, "", 200, "response larger than 64 MiB", 0},
        {"/missing/1048576", kib, false, "HTTP status 404 Not Found", 0, "", 0},
        {"/missing/1048576", kib, true, "", 404, "response larger than 1 KiB", 0},
    };
    for (const auto& c : cases) {
        RequestOptions options;
        options.read_any_status = c.read_any_status;
        options.body_limit = c.limit;
        // Without the bound an endless body would never end: the guard only turns that into a
        // failure.
        auto fetched =
            block_on(runtime::timeout(60s, fetch(*client_, server_.url(c.path), options)));
        const std::string name = c.path + " within " + std::to_string(c.limit);
        ASSERT_TRUE(fetched.has_value()) << name << " did not end";
        EXPECT_EQ(fetched->request_error, c.request_error) << name;
        // The status is only meaningful when get() handed over a response.
        if (c.request_error.empty()) {
            EXPECT_EQ(fetched->status, c.status) << name;
        }
        EXPECT_EQ(fetched->body_error, c.body_error) << name;
        if (c.request_error.empty() && c.body_error.empty()) {
            // The size is checked only when the body was read in full.
            EXPECT_EQ(fetched->body.size(), c.body_size) << name;
        }
    }
}

// A whole body of announced length fills one buffer of exactly that length, never grown on the
// way (a grown one ends larger than its contents, and was held twice while it moved); one that
// announces none still reads whole.
TEST_F(ClientTest, AWholeBodyOfAnnouncedLengthFillsOneBufferOfThatLength) {
    // Many of curl's pieces long, and of a length that no doubling buffer ends at.
    const std::string body = patterned(3 * mebibyte + 17);
    server_.get("/announced", [&body](const auto&, auto& res) {
        res.set_content(body, "application/octet-stream");
    });
    server_.get("/chunked", [&body](const auto&, auto& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [&body](std::size_t offset, httplib::DataSink& sink) {
                // The offset is the count already sent, so each call sends the next slice of up to
                // 64 KiB and marks the stream done at the last one. No length is announced.
                const std::size_t piece =
                    std::min<std::size_t>(64 * kibibyte, body.size() - offset);
                if (!sink.write(body.data() + offset, piece)) return false;
                if (offset + piece == body.size()) sink.done();
                return true;
            });
    });
    server_.start();

    struct Case {
        std::string url;
        std::optional<std::uint64_t> limit;
        std::string body_error;
        bool one_buffer;  // the body ends in a buffer of its own length
    };
    // body.size() is 3145745, so a limit of one less gives 3145744 and the message below. Chunked
    // cases announce no length, so their buffer may grow and its capacity is not checked. A limit
    // of nullopt sets no bound at all.
    const std::vector<Case> cases = {
        {server_.url("/announced"), 4 * mebibyte, "", true},
        {server_.url("/announced"), body.size(), "", true},
        {server_.url("/announced"), body.size() - 1, "response larger than 3145744 bytes", false},
        {server_.url("/chunked"), 4 * mebibyte, "", false},
        {server_.url("/chunked"), std::nullopt, "", false},
    };
    struct Read {
        std::string error;
        std::string body;
        std::size_t capacity = 0;
    };
    for (const auto& c : cases) {
        RequestOptions options;
        options.body_limit = c.limit;
        auto read = block_on(
            [](Client client, std::string url, RequestOptions options) -> asio::awaitable<Read> {
                auto response = co_await client.get(std::move(url), std::move(options));
                if (!response) co_return Read{"get: " + response.error(), "", 0};
                auto all = co_await response->read_all();
                if (!all) co_return Read{all.error(), "", 0};
                // The buffer's capacity is recorded so it can be compared with the body's length
                // after the read.
                co_return Read{"", std::string(as_text(*all)), all->capacity()};
            }(*client_, c.url, options));
        const std::string name = c.url + " within " + (c.limit ? std::to_string(*c.limit) : "none");
        EXPECT_EQ(read.error, c.body_error) << name;
        // A failed read has no body to compare.
        if (!c.body_error.empty()) continue;
        EXPECT_TRUE(read.body == body) << name;
        if (c.one_buffer) {
            EXPECT_EQ(read.capacity, body.size()) << name;
        }
    }
}

TEST_F(ClientTest, SinkReceivesChunksAndMayStopEarly) {
    // After the first piece the handler blocks in wait_released, so the client has received only
    // "first" when the sink returns false.
    server_.get("/chunks", [this](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain",
                                         [this](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0) {
                                                 sink.write("first", 5);
                                                 return true;
                                             }
                                             // Everything after the first piece waits until the
                                             // test is over.
                                             server_.wait_released();
                                             sink.write("second", 6);
                                             sink.done();
                                             return true;
                                         });
    });
    server_.start();

    auto outcome = block_on([](Client client, std::string url) -> asio::awaitable<std::string> {
        auto response = co_await client.get(std::move(url));
        if (!response) co_return "get: " + response.error();
        std::string seen;
        auto sink = [&seen](ByteView chunk) {
            seen += as_text(chunk);
            // Returning false asks the read to stop after this chunk.
            return false;
        };
        auto read = co_await response->read(std::move(sink));
        // Stopping from the sink is not an error: the read succeeds with only what the sink saw.
        if (!read) co_return "read: " + read.error();
        co_return seen;
    }(*client_, server_.url("/chunks")));
    // Only the first piece was taken, even though the rest of the stream is still pending.
    EXPECT_EQ(outcome, "first");
}

TEST_F(ClientTest, ConcurrentRequestsFromSeveralThreadsRunAtOnce) {
    server_.get("/slow", [](const auto&, auto& res) {
        // Each answer takes 300 ms, so requests that run one after another would never overlap at
        // the server.
        std::this_thread::sleep_for(300ms);
        res.set_content("slow answer", "text/plain");
    });
    server_.start();

    constexpr int threads = 4;
    constexpr int per_thread = 5;
    std::vector<std::future<int>> done;
    for (int t = 0; t < threads; ++t) {
        done.push_back(std::async(std::launch::async, [this] {
            // Each thread runs its own block_on and starts all of its five fetches at once, so up
            // to 20 requests can be in flight together.
            return block_on([](Client client, std::string url) -> asio::awaitable<int> {
                runtime::TaskSet<Fetched> tasks;
                for (int i = 0; i < per_thread; ++i) tasks.spawn(fetch(client, url));
                int good = 0;
                // next() yields until every spawned fetch has finished; a result counts only if it
                // holds a Fetched whose body is the expected answer.
                while (auto result = co_await tasks.next()) {
                    if (*result && (*result)->body == "slow answer") ++good;
                }
                co_return good;
            }(*client_, server_.url("/slow")));
        }));
    }
    int good = 0;
    for (auto& d : done) good += d.get();
    // 4 threads × 5 requests = 20 good answers.
    EXPECT_EQ(good, threads * per_thread);
    // Sequential requests would never overlap; a few at once prove the transfers run in parallel.
    EXPECT_GE(server_.max_in_flight(), 4u);
}

TEST_F(ClientTest, SequentialRequestsReuseTheConnection) {
    server_.get("/again", [](const auto&, auto& res) { res.set_content("x", "text/plain"); });
    server_.start();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch_path("/again").body, "x");
    auto copy = *client_;  // a copy shares the pool
    EXPECT_EQ(block_on(fetch(copy, server_.url("/again"))).body, "x");

    std::set<int> ports;
    for (const auto& request : server_.requests()) ports.insert(request.remote_port);
    // The server saw the client's remote port, so a single port across all four requests means
    // they all went over one connection.
    EXPECT_EQ(ports.size(), 1u);
}

TEST_F(ClientTest, GetCompletesOnTheHeadBeforeTheBodyIsSent) {
    server_.get("/stream", [this](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain",
                                         [this](std::size_t, httplib::DataSink& sink) {
                                             // Nothing of the body is sent until release(), so
                                             // get() can only finish here if it completes on the
                                             // head alone.
                                             server_.wait_released();
                                             sink.write("late body", 9);
                                             sink.done();
                                             return true;
                                         });
    });
    server_.start();

    auto fetched = block_on([](Client client, std::string url,
                               test_support::HttpServer& server) -> asio::awaitable<Fetched> {
        Fetched fetched;
        auto response = co_await runtime::timeout(30s, client.get(std::move(url)));
        // An empty outer optional means the 30 s timeout fired first.
        if (!response) {
            fetched.request_error = "no head while the body was held back";
            co_return fetched;
        }
        if (!*response) {
            fetched.request_error = response->error();
            co_return fetched;
        }
        // Release only after the head arrived; releasing earlier would let the body through and
        // prove nothing.
        server.release();
        auto body = co_await (*response)->read_all();
        if (body) fetched.body = std::string(as_text(*body));
        co_return fetched;
    }(*client_, server_.url("/stream"), server_));
    EXPECT_EQ(fetched.request_error, "");
    EXPECT_EQ(fetched.body, "late body");
}

// A transfer that would stall until the end of the test is cancelled from the test's thread.
TEST_F(ClientTest, CancellingEndsAStalledTransferPromptly) {
    // /no-head holds the response before its head is sent, and /no-body holds it after the first
    // piece of the body, so cancellation is exercised in both the request and the body phase.
    server_.get("/no-head", [this](const auto&, auto& res) {
        server_.wait_released();
        res.set_content("too late", "text/plain");
    });
    server_.get("/no-body", [this](const auto&, auto& res) {
        res.set_chunked_content_provider("text/plain",
                                         [this](std::size_t offset, httplib::DataSink& sink) {
                                             if (offset == 0) {
                                                 sink.write("start", 5);
                                                 return true;
                                             }
                                             server_.wait_released();
                                             sink.done();
                                             return true;
                                         });
    });
    server_.start();

    std::size_t expected_requests = 0;
    for (std::string path : {"/no-head", "/no-body"}) {
        test_support::Cancellable<Fetched> transfer(fetch(*client_, server_.url(path)));
        // The count is cumulative, so the second pass waits for the server to have seen two
        // requests in all.
        ASSERT_TRUE(server_.wait_for_requests(++expected_requests));
        transfer.cancel();
        // Long before the server would let go.
        ASSERT_TRUE(transfer.finished_within(20s)) << path;
        auto fetched = transfer.get();
        // Depending on the phase, the cancellation lands in either error field; the concatenation
        // accepts either one.
        EXPECT_EQ(fetched.request_error + fetched.body_error, "operation was cancelled") << path;
    }
}

TEST_F(ClientTest, DroppingATaskSetAbandonsItsTransfers) {
    std::atomic<int> finished_streams = 0;
    server_.get("/endless", [this, &finished_streams](const auto&, auto& res) {
        res.set_chunked_content_provider(
            "text/plain",
            [](std::size_t, httplib::DataSink& sink) {
                // Writes until the client goes away.
                std::this_thread::sleep_for(5ms);
                // Returning the write's result ends the stream once a write fails; the second
                // callback then counts the stream as finished.
                return sink.write("more ", 5);
            },
            [&finished_streams](bool) { ++finished_streams; });
    });
    server_.start();

    block_on([](Client client, std::string url,
                test_support::HttpServer& server) -> asio::awaitable<void> {
        runtime::TaskSet<Fetched> tasks;
        for (int i = 0; i < 3; ++i) tasks.spawn(fetch(client, url));
        // The coroutine waits on a timer rather than sleeping the thread, so its executor keeps
        // running between checks. Once three requests arrived it returns, and the TaskSet with its
        // unfinished fetches goes out of scope.
        while (server.request_count() < 3) {
            asio::steady_timer pause(co_await asio::this_coro::executor, 10ms);
            co_await pause.async_wait(asio::use_awaitable);
        }
    }(*client_, server_.url("/endless"), server_));

    // The server sees every connection go away once its writes fail.
    for (int i = 0; i < 3000 && finished_streams < 3; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(finished_streams.load(), 3);
}

// The descriptor of ours whose socket is bound to this local port; -1 when there is none.
int socket_on_local_port(int port) {
    // Each entry name in /proc/self/fd is one of this process's open descriptor numbers.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in address{};
        socklen_t length = sizeof address;
        // getsockname fails on descriptors that are not sockets, so those are skipped. Only IPv4
        // sockets are matched, and the port is converted from network byte order before comparing.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            return fd;
        }
    }
    return -1;
}

// libcurl opens its connections without close-on-exec; a program that anything in the process
// starts would then hold them open for as long as it runs.
TEST_F(ClientTest, ConnectionsAreClosedOnExec) {
    server_.get("/trickle", [this](const auto&, auto& res) {
        test_support::send_rest_when_released(server_, res, "start", " end");
    });
    server_.start();

    test_support::Cancellable<Fetched> transfer(fetch(*client_, server_.url("/trickle")));
    ASSERT_TRUE(server_.wait_for_requests(1));
    // The remote port the server recorded is the client's local port, which finds the client's own
    // socket.
    const int connection = socket_on_local_port(server_.requests().front().remote_port);
    ASSERT_GE(connection, 0);
    // F_GETFD returns the descriptor flags, and FD_CLOEXEC must be set among them.
    EXPECT_NE(::fcntl(connection, F_GETFD) & FD_CLOEXEC, 0);
    // Releasing lets the rest of the body follow, so the transfer ends with both parts.
    server_.release();
    EXPECT_EQ(transfer.get().body, "start end");
}

}  // namespace
}  // namespace platform::http
