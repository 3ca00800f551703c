// The window layer with the real web view: each test shows one page of pages/, which drives the
// bridge and hands its findings back through the test-only command "test_report".
#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "paths/paths.hpp"
#include "platform/json/json.hpp"
#include "platform/webview/acl.hpp"
#include "platform/webview/window.hpp"
#include "support/temp_dir.hpp"

namespace pw = platform::webview;
using platform::json::Document;

namespace platform::webview {
// Declared here in the library's namespace; the table it returns goes to make_context in place of
// the app's assets, so run() serves the test pages and policy_of_test_pages derives its policy
// from them.
AssetTable test_pages();
}

namespace {

// One real window per test: SetUp points HOME at a fresh temporary folder and opens the display,
// and run() builds app state, commands and a context around one test page, then blocks in the
// window loop until the page calls test_report.
class WindowTest : public ::testing::Test {
  protected:
    // Data paths are then derived from the temporary HOME alone; the pack URL is set to text that
    // is no URL, which the events test relies on for its "Ungültige Modpack-Adresse not a url"
    // rejection.
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("AMBREL_PACK_URL", "not a url", 1);
        // Without a display no window can open, so the test stops here with the error text rather
        // than failing later inside run_window.
        auto opened = pw::open_display();
        ASSERT_TRUE(opened.has_value()) << opened.error();
    }

    // Shows `page` until it reports, and returns what it reported.
    Document run(std::string page) {
        // Callers that do not look at the served answers still need a vector for the overload that
        // records them.
        std::vector<std::pair<std::string, pw::Served>> ignored;
        return run(std::move(page), ignored);
    }

    // A fresh client, AppState and Commands are built on each call, so nothing carries over from
    // an earlier run; the report stays default-constructed if the window closes before the page
    // calls test_report, which is why each test first asserts it is an object.
    Document run(std::string page, std::vector<std::pair<std::string, pw::Served>>& served) {
        auto client = app::make_client();
        EXPECT_TRUE(client.has_value());
        auto state = std::make_unique<app::AppState>(std::move(*client));
        // Shared because both the Commands event callback and run_window hold it, and test_bytes
        // also pushes events into it directly.
        auto outbox = std::make_shared<pw::Outbox>();
        auto commands = std::make_unique<app::Commands>(
            *state, [outbox](std::string_view event, std::string payload) {
                outbox->event(event, std::move(payload));
            });
        auto config = pw::built_in_config();
        // Only the start page changes; every other setting stays built in, which
        // CommandsAnsweredOrRefused checks through the 980 by 640 size.
        config.window.url = std::move(page);
        auto context = pw::make_context(std::move(config), pw::test_pages());
        // Records each answer of the asset handler with its path; the capture is by reference,
        // which holds because run_window returns before this method does.
        context.observe_served = [&](std::string_view path, const pw::Served& answer) {
            served.emplace_back(std::string(path), answer);
        };
        Document report;
        // Test-only commands are handled here before anything reaches Commands; each returns true
        // to mark the call as handled, and every other name falls through to commands->dispatch.
        auto dispatch = [&](std::string_view name, const Document& args, pw::CommandReply reply) {
            // Keeps the page's results, answers so the page's call settles, then closes the
            // window, which lets run_window return.
            if (name == "test_report") {
                report = args.at("results");
                reply("null");
                pw::close_window();
                return true;
            }
            if (name == "test_window") {
                // Gives the page the window's current maximized flag and size, which the commands
                // and maximize pages compare between steps.
                auto probe = pw::probe_window();
                Document state = Document::object();
                state["maximized"] = probe->maximized;
                state["width"] = probe->width;
                state["height"] = probe->height;
                reply(platform::json::dump_compact(state));
                return true;
            }
            if (name == "test_bytes") {
                // Texts as they may come from outside: bytes that are not UTF-8, and a NUL.
                outbox->event("test/bytes", "\"caf\xe9 \xff\xfe end\"");
                if (args.value("fail", false)) {
                    // The explicit length of 15 keeps the NUL and " b end" after it in the error;
                    // the literal alone would end the string at the NUL.
                    reply(std::unexpected(std::string("caf\xe9 \xff\xfe a\0b end", 15)));
                } else {
                    reply("\"caf\xe9\"");
                }
                return true;
            }
            if (name == "test_restart") {
                // Asked for from a worker, as the update command does.
                restarts_.emplace_back([this, reply = std::move(reply)] {
                    // The callback runs wherever restart_on_main_thread runs it, and its answer
                    // says whether that thread is main_thread_, the thread that runs the window
                    // loop.
                    const std::string answer = pw::restart_on_main_thread([this] {
                        return std::string(std::this_thread::get_id() == main_thread_
                                               ? "ran on the main thread"
                                               : "ran on another thread");
                    });
                    reply(platform::json::dump_compact(Document(answer)));
                });
                return true;
            }
            return commands->dispatch(name, args, std::move(reply));
        };
        // Blocks until the window closes; test_report is the usual way out.
        auto ran = pw::run_window(context, dispatch, outbox);
        EXPECT_TRUE(ran.has_value());
        // The workers from test_restart are joined only after the loop has ended; a restart asked
        // for after that comes back at once, as ARestartAfterTheWindowClosedComesBackAtOnce
        // checks, so the join does not hang. Clearing the vector lets a second run in the same
        // test start empty.
        for (auto& restart : restarts_) restart.join();
        restarts_.clear();
        return report;
    }

    test_support::TempDir home_;
    // Taken when the fixture is built, on the thread that runs the test and hence the window loop.
    const std::thread::id main_thread_ = std::this_thread::get_id();
    // Worker threads started by test_restart, owned here so run() can join them after the loop.
    std::vector<std::thread> restarts_;
};

// The policy make_context derives for the built-in config with the test pages, built again apart
// from any run so it can be compared with what each served document carried.
std::string policy_of_test_pages() {
    return pw::make_context(pw::built_in_config(), pw::test_pages()).html_policy;
}

// The error texts are compared word for word, so any change in their wording fails here; "before"
// and "after" are window probes that must match, showing the refused window commands left the
// built-in 980 by 640 size alone.
TEST_F(WindowTest, CommandsAnsweredOrRefused) {
    const Document r = run("commands.html");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_EQ(r["settings"]["ok"], Document::parse(R"({"ram_gb":4,"optional":{}})"))
        << r["settings"];
    EXPECT_EQ(r["unknown"]["error"], "Command no_such_command not found");
    EXPECT_EQ(r["version"]["ok"], "0.1.0");
    EXPECT_EQ(r["updater"]["error"], "Command plugin:updater|check not allowed by ACL");
    EXPECT_EQ(r["close"]["error"], "Command plugin:window|close not allowed by ACL");
    EXPECT_EQ(r["setSize"]["error"], "Command plugin:window|set_size not allowed by ACL");
    EXPECT_EQ(r["menu"]["error"], "Command plugin:menu|new not found");
    EXPECT_EQ(r["badEvent"]["error"],
              "invalid args `event` for command `listen`: Event name must include only "
              "alphanumeric characters, `-`, `/`, `:` and `_`.");
    EXPECT_EQ(r["noEvent"]["error"],
              "invalid args `event` for command `listen`: missing field `event`");
    EXPECT_EQ(
        r["eventNotText"]["error"],
        "invalid args `event` for command `emit`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(r["noEventId"]["error"],
              "invalid args `eventId` for command `unlisten`: missing field `eventId`");
    EXPECT_EQ(
        r["eventIdNotNumber"]["error"],
        "invalid args `eventId` for command `unlisten`: invalid type: string \"x\", expected u32");
    EXPECT_TRUE(r["argsNotObject"].contains("error")) << r["argsNotObject"];
    EXPECT_EQ(r["unnamedPosted"], 0);
    EXPECT_EQ(r["unnamed"], Document::parse(R"([
        {"error": "invalid command name: expected a string, got number"},
        {"error": "invalid command name: expected a string, got undefined"},
        {"error": "invalid command name: expected a string, got object"}])"));
    EXPECT_EQ(r["before"], r["after"]);
    EXPECT_EQ(r["before"]["width"], 980);
    EXPECT_EQ(r["before"]["height"], 640);
}

TEST_F(WindowTest, PrepareEventsComeBeforeItsReplyAndStopAfterUnlisten) {
    const Document r = run("events.html");
    ASSERT_TRUE(r.is_object()) << r;
    // Read from the second seen entry only when there is one, so a short list fails at the
    // comparison below instead of at indexing; only the start of the text is fixed, the rest is
    // taken as it came.
    const std::string rejection =
        r["seen"].size() > 1 ? r["seen"][1]["prepare"].value("error", "") : "";
    EXPECT_TRUE(rejection.starts_with("Ungültige Modpack-Adresse not a url")) << r;
    // The order is part of the check: the prepare's status event comes before its rejected reply,
    // and after unlisten the second prepare's reply arrives with no status event before it.
    const Document expected = {
        {{"status", "Prüfe Modpack"}},
        {{"prepare", {{"error", rejection}}}},
        {{"echo", {{"n", 1}}}},
        {{"second", {{"error", rejection}}}},
    };
    EXPECT_EQ(r["seen"], expected);

    // The log lies under the data root detected from the HOME that SetUp set, so it holds lines
    // from this test only.
    auto dirs = paths::Dirs::detect();
    ASSERT_TRUE(dirs.has_value());
    std::ifstream log(dirs->root_dir / "logs" / "launcher.log");
    std::stringstream text;
    text << log.rdbuf();
    // One line per failed prepare, each ending in the rejection.
    std::string line;
    int lines = 0;
    while (std::getline(text, line)) {
        ++lines;
        EXPECT_TRUE(line.ends_with(" " + rejection)) << line;
    }
    // Two prepares failed, "prepare" and "second", hence two lines.
    EXPECT_EQ(lines, 2);
}

TEST_F(WindowTest, EveryDocumentCarriesThePolicyAndInlineScriptsDoNotRun) {
    std::vector<std::pair<std::string, pw::Served>> served;
    const Document r = run("policy.html", served);
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_FALSE(r["inlineRan"].get<bool>());
    EXPECT_FALSE(r["frameInlineRan"].get<bool>());
    // The bridge goes into the top frame only.
    EXPECT_FALSE(r["frameHasBridge"].get<bool>());

    const std::string policy = policy_of_test_pages();
    // script-src allows the page's own origin and sha256 hashes; inline scripts that no hash
    // matches stay blocked, which inlineRan and frameInlineRan show.
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos);
    // The map keeps one answer per path; paths served more than once are still covered by the loop
    // over every answer below.
    std::map<std::string, pw::Served> by_path(served.begin(), served.end());
    for (const auto* path : {"/policy.html", "/frame.html", "/assets/never-there.webp"}) {
        ASSERT_TRUE(by_path.contains(path)) << path;
        EXPECT_EQ(by_path[path].policy, policy) << path;
    }
    ASSERT_TRUE(by_path.contains("/policy.js"));
    // Only documents carry the policy; a script is served with none.
    EXPECT_FALSE(by_path["/policy.js"].policy.has_value());
    EXPECT_EQ(by_path["/policy.js"].mime_type, "text/javascript");
    // A missing asset gets index.html.
    EXPECT_NE(by_path["/assets/never-there.webp"].bytes.find("test index"), std::string::npos);
    // Any answer that begins with a doctype, whatever its path, must carry the same policy.
    for (const auto& [path, answer] : served) {
        if (answer.bytes.find("<!DOCTYPE html>") == 0) {
            EXPECT_EQ(answer.policy, policy) << path;
        }
    }
}

// Whatever bytes a text holds, the page gets it as UTF-8 with the bad bytes replaced and the rest
// unchanged; arguments that do not parse get an answer.
TEST_F(WindowTest, TextsReachThePageAsUtf8AndEveryCallIsAnswered) {
    // A data folder whose name holds the byte 0xFF, and a folder where settings.json belongs.
    const std::filesystem::path home = home_.path() / "caf\xff";
    const std::filesystem::path settings = home / ".local/share/Ambrel/settings.json";
    // Creating a folder inside settings.json makes it a directory, so saving the settings fails
    // with EISDIR and the error text carries the path with its 0xFF byte.
    std::filesystem::create_directories(settings / "blocked");
    ::setenv("HOME", home.c_str(), 1);

    const Document r = run("texts.html");
    ASSERT_TRUE(r.is_object()) << r;
    std::string shown_settings = settings.string();
    // The expected path: the single 0xFF byte becomes U+FFFD and every other byte stays.
    shown_settings.replace(shown_settings.find('\xff'), 1, "\uFFFD");
    EXPECT_EQ(r["saveSettings"]["error"],
              shown_settings + " konnte nicht gespeichert werden: " + std::strerror(EISDIR));
    // Each bad byte is one U+FFFD, as the JSON writer replaces them; a NUL stays in the text.
    EXPECT_EQ(r["error"]["error"], std::string("caf\uFFFD \uFFFD\uFFFD a") + '\0' + "b end");
    EXPECT_EQ(r["value"]["ok"], "caf\uFFFD");
    // One event per call of test_bytes.
    EXPECT_EQ(r["events"],
              Document::array({"caf\uFFFD \uFFFD\uFFFD end", "caf\uFFFD \uFFFD\uFFFD end"}));

    // Calls whose arguments have the wrong shape; each error must name the command, and only that
    // prefix is checked since the rest comes from the argument parser.
    const struct {
        const char* key;
        const char* prefix;
    } refused[] = {
        {"keyOfApp", "invalid args for command `get_settings`: "},
        {"keyOfPlugin", "invalid args for command `plugin:app|version`: "},
        {"valueOfApp", "invalid args for command `save_settings`: "},
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(r[c.key].contains("error")) << c.key << ": " << r[c.key];
        EXPECT_TRUE(r[c.key]["error"].get<std::string>().starts_with(c.prefix))
            << c.key << ": " << r[c.key];
    }
    // The restart asked for from a worker ran its callback on the thread that owns the window.
    EXPECT_EQ(r["restart"]["ok"], "ran on the main thread");
}

// Once the window's loop has ended nothing runs a restart; asking for one must not wait for ever.
TEST_F(WindowTest, ARestartAfterTheWindowClosedComesBackAtOnce) {
    // A full run first, so the window loop has started and ended before the restart is asked for.
    ASSERT_TRUE(run("commands.html").is_object());
    auto answer = std::make_shared<std::promise<std::string>>();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // Detached, with the promise and the flag shared, so a restart that never returns cannot hold
    // the test past the 30-second wait below; it only leaves the thread behind.
    std::thread([answer, ran] {
        answer->set_value(pw::restart_on_main_thread([ran] {
            *ran = true;
            return std::string("ran");
        }));
    }).detach();
    auto answered = answer->get_future();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the restart still waits for the ended main loop";
    // After the loop has ended the answer is window_closed_text and the callback never ran.
    EXPECT_EQ(answered.get(), pw::window_closed_text);
    EXPECT_FALSE(*ran);
}

// The page reads the window state through test_window between its steps, and each key holds one
// state it saw.
TEST_F(WindowTest, ToggleMaximizeAndDoublePressOnADragElement) {
    const Document r = run("maximize.html");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_FALSE(r["start"].get<bool>());
    EXPECT_TRUE(r["maximized"].get<bool>());
    EXPECT_TRUE(r["restored"].get<bool>());
    EXPECT_TRUE(r["doublePress"].get<bool>());
}

}  // namespace
