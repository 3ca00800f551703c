// The window layer with the real web view: each test shows one page of pages/, which drives the
// bridge and hands its findings back through the test-only command "test_report".
#include <stdlib.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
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
AssetTable test_pages();
}

namespace {

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("AMBREL_PACK_URL", "not a url", 1);
        auto opened = pw::open_display();
        ASSERT_TRUE(opened.has_value()) << opened.error();
    }

    // Shows `page` until it reports, and returns what it reported.
    Document run(std::string page) {
        std::vector<std::pair<std::string, pw::Served>> ignored;
        return run(std::move(page), ignored);
    }

    Document run(std::string page, std::vector<std::pair<std::string, pw::Served>>& served) {
        auto client = app::make_client();
        EXPECT_TRUE(client.has_value());
        auto state = std::make_unique<app::AppState>(std::move(*client));
        auto outbox = std::make_shared<pw::Outbox>();
        auto commands = std::make_unique<app::Commands>(
            *state, [outbox](std::string_view event, std::string payload) {
                outbox->event(event, std::move(payload));
            });
        auto config = pw::built_in_config();
        config.window.url = std::move(page);
        auto context = pw::make_context(std::move(config), pw::test_pages());
        context.observe_served = [&](std::string_view path, const pw::Served& answer) {
            served.emplace_back(std::string(path), answer);
        };
        Document report;
        auto dispatch = [&](std::string_view name, const Document& args, pw::CommandReply reply) {
            if (name == "test_report") {
                report = args.at("results");
                reply("null");
                pw::close_window();
                return true;
            }
            if (name == "test_window") {
                auto probe = pw::probe_window();
                Document state = Document::object();
                state["maximized"] = probe->maximized;
                state["width"] = probe->width;
                state["height"] = probe->height;
                reply(platform::json::dump_compact(state));
                return true;
            }
            return commands->dispatch(name, args, std::move(reply));
        };
        auto ran = pw::run_window(context, dispatch, outbox);
        EXPECT_TRUE(ran.has_value());
        return report;
    }

    test_support::TempDir home_;
};

std::string policy_of_test_pages() {
    return pw::make_context(pw::built_in_config(), pw::test_pages()).html_policy;
}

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
    EXPECT_TRUE(r["argsNotObject"].contains("error")) << r["argsNotObject"];
    EXPECT_EQ(r["before"], r["after"]);
    EXPECT_EQ(r["before"]["width"], 980);
    EXPECT_EQ(r["before"]["height"], 640);
}

TEST_F(WindowTest, PrepareEventsComeBeforeItsReplyAndStopAfterUnlisten) {
    const Document r = run("events.html");
    ASSERT_TRUE(r.is_object()) << r;
    const std::string rejection =
        r["seen"].size() > 1 ? r["seen"][1]["prepare"].value("error", "") : "";
    EXPECT_TRUE(rejection.starts_with("Ungültige Modpack-Adresse not a url")) << r;
    const Document expected = {
        {{"status", "Prüfe Modpack"}},
        {{"prepare", {{"error", rejection}}}},
        {{"echo", {{"n", 1}}}},
        {{"second", {{"error", rejection}}}},
    };
    EXPECT_EQ(r["seen"], expected);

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
    EXPECT_NE(policy.find("script-src 'self' 'sha256-"), std::string::npos);
    std::map<std::string, pw::Served> by_path(served.begin(), served.end());
    for (const auto* path : {"/policy.html", "/frame.html", "/assets/never-there.webp"}) {
        ASSERT_TRUE(by_path.contains(path)) << path;
        EXPECT_EQ(by_path[path].policy, policy) << path;
    }
    ASSERT_TRUE(by_path.contains("/policy.js"));
    EXPECT_FALSE(by_path["/policy.js"].policy.has_value());
    EXPECT_EQ(by_path["/policy.js"].mime_type, "text/javascript");
    // A missing asset gets index.html.
    EXPECT_NE(by_path["/assets/never-there.webp"].bytes.find("test index"), std::string::npos);
    for (const auto& [path, answer] : served) {
        if (answer.bytes.find("<!DOCTYPE html>") == 0) {
            EXPECT_EQ(answer.policy, policy) << path;
        }
    }
}

TEST_F(WindowTest, ToggleMaximizeAndDoublePressOnADragElement) {
    const Document r = run("maximize.html");
    ASSERT_TRUE(r.is_object()) << r;
    EXPECT_FALSE(r["start"].get<bool>());
    EXPECT_TRUE(r["maximized"].get<bool>());
    EXPECT_TRUE(r["restored"].get<bool>());
    EXPECT_TRUE(r["doublePress"].get<bool>());
}

}  // namespace
