// check_update and install_update against a release server on 127.0.0.1, with keys and
// signatures made by minisign and a scratch application directory.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "app/commands.hpp"
#include "platform/updater/test_release.hpp"
#include "platform/updater/test_signing.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

// Declared so `posix_spawn` can hand the test's own environment, including AMBREL_TEST_PID_FILE,
// to the child program.
extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;
namespace updater = platform::updater;

// Turns a command result into one string, "ok " plus the JSON answer or "error " plus the text, so
// each expectation is a single comparison.
std::string describe(const CommandResult& result) {
    return result ? "ok " + *result : "error " + result.error();
}

// Keeps a scratch directory with two minisign keys (`key_` is the one the target trusts, `other_`
// signs archives that must be rejected), an application tree under opt/ambrel-launcher, and a
// local release server. The server's handlers run on its own threads, so `mutex_` guards every
// field they read or the test changes: the manifest, the served files and the recorded restarts.
class UpdateCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        key_ = test_support::make_signing_key(dir_.path(), "release");
        other_ = test_support::make_signing_key(dir_.path(), "other");
        fs::create_directories(app_parent());
        test_support::make_application_dir(app_dir());
        // Answers with whatever status `serve_manifest` last set; only a 200 carries a body, so
        // 204 and 404 replies come empty.
        server_.get("/launcher/latest.json",
                    [this](const httplib::Request&, httplib::Response& response) {
                        std::lock_guard lock(mutex_);
                        response.status = manifest_status_;
                        if (manifest_status_ == 200) {
                            response.set_content(manifest_, "application/json");
                        }
                    });
        // `matches[1]` is the name after /files/, the key `publish` stored under; any other name
        // gets 404.
        server_.get(R"(/files/(.+))",
                    [this](const httplib::Request& request, httplib::Response& response) {
                        std::lock_guard lock(mutex_);
                        auto found = files_.find(request.matches[1]);
                        if (found == files_.end()) {
                            response.status = 404;
                            return;
                        }
                        response.set_content(found->second, "application/octet-stream");
                    });
        // Sends half of a valid release archive and closes, so the download ends short of a whole
        // archive.
        server_.get("/cut.tar.gz", [](const httplib::Request&, httplib::Response& response) {
            test_support::send_half_then_close(response, release("#!/bin/sh\n"));
        });
        // Started only after every route is registered, so no request can reach a server without
        // its handlers.
        server_.start();
    }

    fs::path app_parent() const { return dir_.path() / "opt"; }
    fs::path app_dir() const { return app_parent() / "ambrel-launcher"; }

    // A whole application tree whose launcher executable has the given text, packed as an archive.
    static std::string release(std::string executable) {
        return test_support::make_archive(test_support::release_entries(std::move(executable)));
    }
    // Serves `archive` under /files/NAME; gives the Base64 of its signature by `key`.
    std::string publish(const std::string& name, const std::string& archive,
                        const test_support::SigningKey& key, std::string comment) {
        // `sign_file` signs a file on disk, so the archive is written there as well as kept in
        // `files_` for serving. The trusted comment such as "version:0.2.0" is signed too, and the
        // updater compares it with the manifest's version.
        const fs::path file = dir_.path() / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << archive;
        std::lock_guard lock(mutex_);
        files_[name] = archive;
        return test_support::sign_file(key, file, comment);
    }
    void serve_manifest(int status, std::string manifest = "") {
        std::lock_guard lock(mutex_);
        manifest_status_ = status;
        manifest_ = std::move(manifest);
    }
    // A release manifest with exactly one platform entry, so a test can offer an archive to this
    // platform or to another one only.
    std::string manifest(std::string_view version, std::string_view platform, std::string_view url,
                         std::string_view signature) {
        return fmt::format(
            R"({{"version":"{}","platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})", version,
            platform, url, signature);
    }

    // Targets version 0.1.0 on linux-x86_64 with the application directory above. The restart
    // callback records the executable and returns instead of replacing the process;
    // `install_update` then answers with the returned text as its error, as the first test
    // expects.
    UpdateTarget target(std::string key) {
        updater::Settings settings{server_.url("/launcher/latest.json"),
                                   std::move(key),
                                   "0.1.0",
                                   {"linux-x86_64"},
                                   app_dir()};
        return {std::move(settings), [this](const fs::path& executable) {
                    std::lock_guard lock(mutex_);
                    restarted_.push_back(executable);
                    return std::string("recorded restart");
                }};
    }
    // A fresh `Commands` per call, so one call's target cannot carry into the next. The reply
    // arrives through the callback, and the promise blocks until it has; `dispatch` returning true
    // means the name was known.
    CommandResult call(std::string_view name, std::string key) {
        Commands commands(state_, {}, {}, {}, target(std::move(key)));
        std::promise<CommandResult> answer;
        EXPECT_TRUE(commands.dispatch(name, platform::json::Document::object(),
                                      [&](CommandResult result) { answer.set_value(result); }));
        return answer.get_future().get();
    }
    // Returns a copy under the lock, since the restart callback may append from another thread.
    std::vector<fs::path> restarted() {
        std::lock_guard lock(mutex_);
        return restarted_;
    }

    test_support::TempDir dir_;
    test_support::SigningKey key_, other_;
    std::mutex mutex_;
    // Until a test serves a manifest, the endpoint says there is no update.
    int manifest_status_ = 204;
    std::string manifest_;
    std::map<std::string, std::string> files_;
    std::vector<fs::path> restarted_;
    AppState state_{*platform::http::Client::create("AmbrelLauncher/0.1.0"), {}};
    // Declared last, so it is destroyed first and its handler threads stop before the mutex and
    // maps they use are destroyed.
    test_support::HttpServer server_;
};

TEST_F(UpdateCommands, InstallsANewerReleaseAndRestarts) {
    const std::string signature =
        publish("new.tar.gz", release("#!/bin/sh\necho new\n"), key_, "version:0.2.0");
    serve_manifest(200,
                   manifest("v0.2.0", "linux-x86_64", server_.url("/files/new.tar.gz"), signature));
    // The manifest gives "v0.2.0" and the check answers "0.2.0", the version without its leading
    // "v".
    EXPECT_EQ(describe(call("check_update", key_.public_base64)), R"(ok "0.2.0")");
    EXPECT_EQ(describe(call("install_update", key_.public_base64)),
              "error Update fehlgeschlagen: recorded restart");
    EXPECT_EQ(restarted(), std::vector<fs::path>{app_dir() / "ambrel-launcher"});
    EXPECT_EQ(test_support::read_text(app_dir() / "ambrel-launcher"), "#!/bin/sh\necho new\n");
    // The old tree is gone; nothing else stands beside the new one.
    std::vector<fs::path> beside;
    // Lists the parent after the install: a leftover old tree or an unpacking directory would show
    // up here beside the application directory.
    for (const auto& entry : fs::directory_iterator(app_parent())) beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<fs::path>{app_dir()});
}

// Each case asks check_update, then install_update, against the same manifest and key. After every
// case a snapshot of the whole scratch directory must equal the one taken before, so a failed
// install may not leave even a temporary file, and no case may reach the restart.
TEST_F(UpdateCommands, EveryFailureLeavesTheApplicationAsItWas) {
    const std::string good = publish("good.tar.gz", release("#!/bin/sh\n"), key_, "version:0.2.0");
    // The good archive's signature, other bytes served.
    const std::string tampered = good;
    {
        std::lock_guard lock(mutex_);
        files_["tampered.tar.gz"] = release("#!/bin/sh\necho evil\n");
    }
    const std::string by_other =
        publish("other.tar.gz", release("#!/bin/sh\n"), other_, "version:0.2.0");
    auto leaving_entries = test_support::release_entries("#!/bin/sh\n");
    // A symbolic link inside the tree whose target climbs three levels up, out of the application
    // directory.
    leaving_entries.push_back({"ambrel-launcher/up", "", AE_IFLNK, 0777, "../../.."});
    const std::string leaving = publish(
        "leaving.tar.gz", test_support::make_archive(leaving_entries), key_, "version:0.2.0");

    const std::string key = key_.public_base64;
    const struct {
        const char* what;
        int status;
        std::string manifest;
        std::string key;
        std::string check,
            install;  // expected answers; an install answer ending in "…" is a prefix
    } cases[] = {
        {"no update (204)", 204, "", key, "ok null", "error Kein Update verfügbar."},
        {"endpoint 404", 404, "", key, "ok null", "error Update-Prüfung fehlgeschlagen: …"},
        {"same version", 200,
         manifest("0.1.0", "linux-x86_64", server_.url("/files/good.tar.gz"), good), key, "ok null",
         "error Kein Update verfügbar."},
        {"older version", 200,
         manifest("0.0.1", "linux-x86_64", server_.url("/files/good.tar.gz"), good), key, "ok null",
         "error Kein Update verfügbar."},
        {"same version, no entry for this platform", 200,
         manifest("0.1.0", "darwin-x86_64", server_.url("/files/good.tar.gz"), good), key,
         "ok null", "error Kein Update verfügbar."},
        {"no entry for this platform", 200,
         manifest("0.2.0", "darwin-x86_64", server_.url("/files/good.tar.gz"), good), key,
         "ok null", "error Update-Prüfung fehlgeschlagen: …"},
        {"archive 404", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/files/gone.tar.gz"), good), key,
         R"(ok "0.2.0")", "error Update fehlgeschlagen: Download request failed with status: 404"},
        {"bad signature", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/files/tampered.tar.gz"), tampered), key,
         R"(ok "0.2.0")", "error Update fehlgeschlagen: signature does not match the archive"},
        {"another key id", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/files/other.tar.gz"), by_other), key,
         R"(ok "0.2.0")", "error Update fehlgeschlagen: signature key id does not match"},
        {"signed for another version", 200,
         manifest("0.3.0", "linux-x86_64", server_.url("/files/good.tar.gz"), good), key,
         R"(ok "0.3.0")",
         "error Update fehlgeschlagen: signature was made for version `0.2.0`, not 0.3.0"},
        {"truncated download", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/cut.tar.gz"), good), key, R"(ok "0.2.0")",
         "error Update fehlgeschlagen: …"},
        {"entry leaving the tree", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/files/leaving.tar.gz"), leaving), key,
         R"(ok "0.2.0")", "error Update fehlgeschlagen: link `ambrel-launcher/up` leaves the tree"},
        {"no key in this build", 200,
         manifest("0.2.0", "linux-x86_64", server_.url("/files/good.tar.gz"), good), "", "ok null",
         "error " + std::string(updater_unavailable_text)},
    };
    // Taken after every `publish` call, so the archives written into the scratch directory are
    // part of the compared state.
    const std::string before = test_support::snapshot(dir_.path());
    for (const auto& c : cases) {
        serve_manifest(c.status, c.manifest);
        EXPECT_EQ(describe(call("check_update", c.key)), c.check) << c.what;
        const std::string answer = describe(call("install_update", c.key));
        // The "…" marks a prefix; it is three bytes in UTF-8, hence size() - 3. The answer must
        // also be longer than the prefix, so some cause follows the fixed text.
        if (c.install.ends_with("…")) {
            const std::string prefix = c.install.substr(0, c.install.size() - 3);
            EXPECT_TRUE(answer.starts_with(prefix) && answer.size() > prefix.size())
                << c.what << ": " << answer;
        } else {
            EXPECT_EQ(answer, c.install) << c.what;
        }
        EXPECT_EQ(test_support::snapshot(dir_.path()), before) << c.what;
    }
    // No case, including those where the download worked, may have reached the restart.
    EXPECT_TRUE(restarted().empty());
}

// With an empty key both commands answer without contacting the server, which the request count of
// zero confirms.
TEST_F(UpdateCommands, WithoutAKeyNothingIsFetched) {
    EXPECT_EQ(describe(call("check_update", "")), "ok null");
    EXPECT_EQ(describe(call("install_update", "")),
              "error " + std::string(updater_unavailable_text));
    EXPECT_EQ(server_.request_count(), 0u);
}

// A separate program runs install_update with the real restart; the new executable, a script,
// records its process id, which must be the program's own.
TEST_F(UpdateCommands, RestartsTheNewVersionInTheSameProcess) {
    // The new executable is a script that writes its own process id into the file named by
    // AMBREL_TEST_PID_FILE, so a restart that replaces the process leaves the spawned program's
    // pid there.
    const std::string signature =
        publish("new.tar.gz", release("#!/bin/sh\necho $$ > \"$AMBREL_TEST_PID_FILE\"\n"), key_,
                "version:0.2.0");
    serve_manifest(200,
                   manifest("0.2.0", "linux-x86_64", server_.url("/files/new.tar.gz"), signature));
    const fs::path pid_file = dir_.path() / "pid";
    ::setenv("AMBREL_TEST_PID_FILE", pid_file.c_str(), 1);
    std::string program = AMBREL_UPDATE_PROGRAM;
    std::string endpoint = server_.url("/launcher/latest.json");
    std::string key = key_.public_base64;
    std::string dir = app_dir().string();
    // The program takes the manifest endpoint, the trusted public key and the application
    // directory, in that order.
    char* arguments[] = {program.data(), endpoint.data(), key.data(), dir.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unsetenv("AMBREL_TEST_PID_FILE");
    // The exit status is that of the script, which replaced the program, so a zero shows the
    // restart ran and the script finished.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The pid written must be the child's own: a restart that started a new process would write a
    // different one.
    EXPECT_EQ(test_support::read_text(pid_file), std::to_string(child) + "\n");
    EXPECT_EQ(test_support::read_text(app_dir() / "ambrel-launcher"),
              "#!/bin/sh\necho $$ > \"$AMBREL_TEST_PID_FILE\"\n");
    // As after the in-process install, only the replaced application directory may remain in the
    // parent.
    std::vector<fs::path> beside;
    for (const auto& entry : fs::directory_iterator(app_parent())) beside.push_back(entry.path());
    EXPECT_EQ(beside, std::vector<fs::path>{app_dir()});
}

}  // namespace
}  // namespace app
