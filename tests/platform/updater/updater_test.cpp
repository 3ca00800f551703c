/*
 * Tests creating a Checker, checking the manifest and downloading the archive against a local HTTP
 * server. The fixture makes two key pairs and a release archive, and writes the archive to
 * `release.tar.gz` so that `signature` can sign it. It then registers routes: a manifest whose
 * status and body `serve` sets between cases, the archive, a 404, a cut-off archive, an endless
 * body and a body that only announces a length. `checker` and `update` build the inputs for
 * `check` and `download`, whose results are awaited with `block_on`.
 */
#include "platform/updater/updater.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/runtime/runtime.hpp"
#include "platform/updater/test_release.hpp"
#include "platform/updater/test_signing.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace platform::updater {
namespace {

namespace fs = std::filesystem;
using runtime::block_on;

// An absent header gives an empty string, so the comparison fails with a readable value instead of
// an error.
std::string header(const httplib::Headers& headers, const std::string& name) {
    auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
}

// A script with a long tail that does not compress: its archive arrives in many pieces.
std::string executable() {
    // The 256 KiB of random bytes keep the archive large after gzip.
    return "#!/bin/sh\nexit 0\n" + test_support::random_bytes(256 * 1024);
}

class Updater : public ::testing::Test {
  protected:
    void SetUp() override {
        key_ = test_support::make_signing_key(dir_.path(), "release");
        other_ = test_support::make_signing_key(dir_.path(), "other");
        archive_ = test_support::make_archive(test_support::release_entries(executable()));
        std::ofstream(dir_.path() / "release.tar.gz", std::ios::binary) << archive_;
        // The lock pairs with the one in `serve`, which changes the status and body between cases
        // while the server answers requests.
        server_.get("/latest.json", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            response.status = manifest_status_;
            // A body is set only for status 200, so the 204, 404 and 500 cases arrive empty.
            if (manifest_status_ == 200) response.set_content(manifest_, "application/json");
        });
        server_.get("/release.tar.gz",
                    [this](const httplib::Request&, httplib::Response& response) {
                        response.set_content(archive_, "application/octet-stream");
                    });
        server_.get("/missing.tar.gz", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("not here", "text/plain");
        });
        server_.get("/cut.tar.gz", [this](const httplib::Request&, httplib::Response& response) {
            test_support::send_half_then_close(response, archive_);
        });
        server_.get("/endless.json", [](const httplib::Request&, httplib::Response& response) {
            test_support::send_endless(response, std::string(64 * 1024, ' '));
        });
        // The first capture is the length the response announces before it closes, while the rest
        // of the path is free, so one route can stand in for both a manifest and an archive.
        server_.get(R"(/announced/(\d+)/.*)", [](const httplib::Request& request,
                                                 httplib::Response& response) {
            test_support::announce_then_close(response, std::stoull(request.matches[1]));
        });
        server_.start();
    }

    // The settings hold the endpoint, the fixture's public key, the running version and the single
    // platform key `linux-x86_64`.
    Checker checker(std::string version = "0.1.0", std::string endpoint = "/latest.json") {
        Settings settings{
            server_.url(endpoint), key_.public_base64, std::move(version), {"linux-x86_64"}, {}};
        auto made = Checker::create(std::move(settings));
        EXPECT_TRUE(made) << made.error();
        return std::move(*made);
    }
    void serve(int status, std::string manifest = "") {
        std::lock_guard lock(mutex_);
        manifest_status_ = status;
        manifest_ = std::move(manifest);
    }
    std::string signature(const test_support::SigningKey& key, std::string_view comment) {
        return test_support::sign_file(key, dir_.path() / "release.tar.gz", comment);
    }
    // Every update claims version 0.2.0, so a signature whose trusted comment names another
    // version is refused.
    Update update(std::string path, std::string signature) {
        return {"0.2.0", server_.url(path), std::move(signature)};
    }

    test_support::TempDir dir_;
    test_support::SigningKey key_, other_;
    std::string archive_;
    std::mutex mutex_;
    int manifest_status_ = 200;
    std::string manifest_;
    test_support::HttpServer server_;
};

// A 204 means no update, while any other non-200 status is an error. An equal version, one that
// differs only in build metadata, a lower prerelease, or an older version all give no update. A
// newer version with no archive for this platform, or with no platforms at all, is an error, and
// the release may name its version in `name` and give a single top-level archive.
TEST_F(Updater, ChecksTheManifest) {
    const std::string entry = R"({"url":"https://h/a.tar.gz","signature":"c2ln"})";
    const struct {
        int status;
        std::string manifest;
        std::string expected;  // "none", "update <version> <url>" or "error"
    } cases[] = {
        {204, "", "none"},
        {404, "", "error"},
        {500, "", "error"},
        {200, R"({"version":"v0.2.0","platforms":{"linux-x86_64":)" + entry + "}}",
         "update 0.2.0 https://h/a.tar.gz"},
        {200, R"({"name":"0.2.0-rc.1","url":"https://h/b","signature":"s"})",
         "update 0.2.0-rc.1 https://h/b"},
        {200, R"({"version":"0.1.0","platforms":{"linux-x86_64":)" + entry + "}}", "none"},
        {200, R"({"version":"0.1.0+later","platforms":{"linux-x86_64":)" + entry + "}}", "none"},
        {200, R"({"version":"0.1.0-rc.9","platforms":{"linux-x86_64":)" + entry + "}}", "none"},
        {200, R"({"version":"0.0.9","platforms":{"linux-x86_64":)" + entry + "}}", "none"},
        // The version decides before the platform: no newer release, no matter which archives.
        {200, R"({"version":"0.1.0","platforms":{"darwin-x86_64":)" + entry + "}}", "none"},
        {200, R"({"version":"0.0.9","platforms":{}})", "none"},
        {200, R"({"version":"0.2.0","platforms":{"darwin-x86_64":)" + entry + "}}", "error"},
        {200, R"({"version":"0.2.0"})", "error"},
        {200, "not json", "error"},
    };
    for (const auto& c : cases) {
        serve(c.status, c.manifest);
        // Each case gets a new checker whose running version is 0.1.0.
        auto found = block_on(check(checker()));
        // The result is an error, an empty optional for no update, or the update found.
        std::string seen = !found    ? "error"
                           : !*found ? "none"
                                     : "update " + (*found)->version + " " + (*found)->url;
        EXPECT_EQ(seen, c.expected) << c.status << " " << c.manifest;
    }
    // Every request across all cases must send these headers, with the agent naming the running
    // version.
    for (const auto& request : server_.requests()) {
        EXPECT_EQ(header(request.headers, "Accept"), "application/json");
        EXPECT_EQ(header(request.headers, "User-Agent"), "ambrel-updater/0.1.0");
    }
}

// The connection is expected to fail, and the check must report that as an error, not as no
// update.
TEST_F(Updater, AnUnreachableEndpointFailsTheCheck) {
    Settings settings{
        "http://127.0.0.1:1/latest.json", key_.public_base64, "0.1.0", {"linux-x86_64"}, {}};
    auto made = Checker::create(std::move(settings));
    ASSERT_TRUE(made);
    EXPECT_FALSE(block_on(check(*made)));
}

// Creating the checker validates the key and the version before any request, so the server never
// sees one.
TEST_F(Updater, ObtainingTheCheckerNeedsAKeyAndAVersion) {
    const struct {
        std::string key, version, expected;
    } cases[] = {
        {"", "0.1.0", std::string(no_key_text)},
        {"bm90IGEga2V5", "0.1.0", "the update public key is not a minisign public-key file"},
        {key_.public_base64, "1.0", "invalid version `1.0`: expected major.minor.patch"},
    };
    for (const auto& c : cases) {
        auto made = Checker::create({server_.url("/latest.json"), c.key, c.version, {}, {}});
        ASSERT_FALSE(made) << c.key;
        EXPECT_EQ(made.error(), c.expected);
    }
    EXPECT_EQ(server_.request_count(), 0u);
}

// The progress callback gets each chunk's length and the announced total, and the last callback
// runs once the download has finished.
TEST_F(Updater, DownloadsAndVerifiesTheArchive) {
    std::size_t received = 0;
    std::optional<std::uint64_t> announced;
    bool finished = false;
    auto bytes = block_on(download(
        checker(), update("/release.tar.gz", signature(key_, "version:0.2.0")),
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            received += length;
            announced = total;
        },
        [&] { finished = true; }));
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), archive_);
    // Collected in one buffer of the announced length, never grown on the way.
    EXPECT_EQ(bytes->capacity(), archive_.size());
    EXPECT_EQ(received, archive_.size());
    EXPECT_EQ(announced, archive_.size());
    EXPECT_TRUE(finished);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0].headers, "Accept"), "application/octet-stream");
    EXPECT_EQ(header(requests[0].headers, "User-Agent"), "ambrel-updater/0.1.0");
}

// The cut-off archive must fail, but its message is not fixed, so an empty expected text skips the
// comparison.
TEST_F(Updater, ADownloadFailsOnAnyFault) {
    const std::string good = signature(key_, "version:0.2.0");
    const std::string other_version = signature(key_, "version:0.3.0");
    const std::string other_key = signature(other_, "version:0.2.0");
    const struct {
        std::string path, signature, expected;
    } cases[] = {
        {"/missing.tar.gz", good, "Download request failed with status: 404"},
        {"/release.tar.gz", other_key, "signature key id does not match"},
        {"/release.tar.gz", other_version, "signature was made for version `0.3.0`, not 0.2.0"},
        {"/cut.tar.gz", good, ""},
    };
    for (const auto& c : cases) {
        auto bytes = block_on(download(checker(), update(c.path, c.signature), {}, {}));
        ASSERT_FALSE(bytes) << c.path;
        if (!c.expected.empty()) {
            EXPECT_EQ(bytes.error(), c.expected) << c.path;
        }
    }
}

TEST_F(Updater, ManifestAndArchiveLargerThanTheirBoundsFail) {
    // 1 MiB is 1048576 bytes, so announcing 1048577 is one byte over, while the endless body
    // announces nothing and has to be refused while it is being read.
    for (const std::string endpoint : {"/endless.json", "/announced/1048577/latest.json"}) {
        auto found = block_on(check(checker("0.1.0", endpoint)));
        ASSERT_FALSE(found) << endpoint;
        EXPECT_EQ(found.error(), "response larger than 1 MiB") << endpoint;
    }

    // 256 MiB plus one byte, that is 268435457, is announced for the archive.
    const std::string path =
        "/announced/" + std::to_string(256 * 1024 * 1024 + 1) + "/release.tar.gz";
    bool finished = false;
    auto bytes = block_on(download(checker(), update(path, signature(key_, "version:0.2.0")), {},
                                   [&] { finished = true; }));
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error(), "response larger than 256 MiB");
    // The finishing callback must not run when the download fails.
    EXPECT_FALSE(finished);
}

}  // namespace
}  // namespace platform::updater
