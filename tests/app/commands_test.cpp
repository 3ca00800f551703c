#include "app/commands.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "in_flight.hpp"
#include "platform/os/standins.hpp"
#include "support/descriptors.hpp"
#include "support/sample_pack.hpp"
#include "support/temp_dir.hpp"

namespace app {
namespace {

namespace fs = std::filesystem;
namespace json = platform::json;
using Lines = std::vector<std::string>;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

json::Document parse(std::string_view text) {
    auto document = json::parse(text);
    EXPECT_TRUE(document) << text;
    return document ? *document : json::Document();
}

std::string describe(const CommandResult& result) {
    return result ? "ok " + *result : "error " + result.error();
}

// Everything the page would see, events and answers, in arrival order.
class Journal {
  public:
    EmitEvent emitter() {
        return [this](std::string_view event, std::string payload) {
            add("event " + std::string(event) + " " + payload);
        };
    }
    CommandReply replier(std::string label) {
        return [this, label](CommandResult result) { add(label + " " + describe(result)); };
    }
    // Waits until `count` answers have arrived, then gives every line so far.
    Lines wait_for_answers(std::size_t count) {
        std::unique_lock lock(mutex_);
        arrived_.wait(lock, [&] { return answers_ >= count; });
        return lines_;
    }
    // The same, but gives up after `limit`, for an answer that a fault would hold up for good.
    std::optional<Lines> wait_for_answers(std::size_t count, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return answers_ >= count; })) return {};
        return lines_;
    }

  private:
    void add(std::string line) {
        std::lock_guard lock(mutex_);
        if (!line.starts_with("event ")) ++answers_;
        lines_.push_back(std::move(line));
        arrived_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable arrived_;
    Lines lines_;
    std::size_t answers_ = 0;
};

// A TCP server on 127.0.0.1 that takes connections into its backlog and never answers.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

const pack::PackMeta kMeta{"Ambrel III", "3.0", "1.21.1", "21.1.77"};

// A scratch home (HOME set, XDG_DATA_HOME unset) and a PATH that holds only stand-ins.
class CommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* home = ::getenv("HOME")) saved_home_ = home;
        if (const char* data = ::getenv("XDG_DATA_HOME")) saved_data_home_ = data;
        ::setenv("HOME", home().c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        fs::create_directories(home());
    }
    void TearDown() override {
        ::unsetenv("AMBREL_PACK_URL");
        restore("HOME", saved_home_);
        restore("XDG_DATA_HOME", saved_data_home_);
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    fs::path home() const { return temp_.path() / "home"; }
    fs::path minecraft() const { return home() / ".minecraft"; }
    fs::path root() const { return home() / ".local/share/Ambrel"; }
    fs::path settings_file() const { return root() / "settings.json"; }

    // What play needs besides a prepared pack: the official launcher's profiles and the pack's
    // NeoForge version.
    void install_official_launcher() {
        write(minecraft() / "launcher_profiles.json", R"({"profiles": {}, "version": 3})");
        write(minecraft() / "versions/neoforge-21.1.77/neoforge-21.1.77.json", "{}");
    }

    // A prepared pack and a launcher tool that waits until a line is written to the descriptor
    // returned, so that a play is held up for as long as a test needs.
    int hold_up_play() {
        install_official_launcher();
        state_.pack.store(kMeta);
        const fs::path go = temp_.path() / "go";
        EXPECT_EQ(::mkfifo(go.c_str(), 0600), 0);
        standins_.add("gtk-launch", "read -r answer < '" + go.string() + "'");
        // Held open for reading and writing, so that neither side ever waits for the other to
        // open it, and the go-ahead stays in the pipe until the tool reads it.
        const int go_ahead = ::open(go.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(go_ahead, 0);
        return go_ahead;
    }

    std::future<CommandResult> send(std::string_view name, std::string_view args = "{}") {
        auto promise = std::make_shared<std::promise<CommandResult>>();
        auto answer = promise->get_future();
        EXPECT_TRUE(commands_.dispatch(name, parse(args), [promise](CommandResult result) {
            promise->set_value(std::move(result));
        })) << name;
        return answer;
    }
    CommandResult call(std::string_view name, std::string_view args = "{}") {
        return send(name, args).get();
    }

    test_support::TempDir temp_;
    std::optional<std::string> saved_home_;
    std::optional<std::string> saved_data_home_;
    test_support::StandinPath standins_;
    // The host outlives the client, so the client's open connections close before it stops.
    test_support::SamplePackHost host_;
    SilentServer silent_;
    AppState state_{*platform::http::Client::create("AmbrelLauncher/0.1.0"), {}};
    Journal journal_;
    Commands commands_{
        state_,
        journal_.emitter(),
        {},
        ServerStatusTarget{"127.0.0.1", silent_.port(), std::chrono::milliseconds(100)}};
};

// Each name reaches its own body: the answer in a scratch home tells which body ran.
TEST_F(CommandsTest, EachNameRunsItsOwnBody) {
    ::setenv("AMBREL_PACK_URL", "not a url", 1);
    standins_.add("xdg-open");
    struct Case {
        const char* name;
        const char* args;
        CommandResult expected;
    };
    const Case cases[] = {
        {"prepare", "{}", std::unexpected(pack_url("not a url").error())},
        {"play", "{}", std::unexpected("Das Modpack ist noch nicht bereit.")},
        // Connected, never answered: offline once the limit passes.
        {"server_status", "{}", R"({"online":false,"players":0,"max":0})"},
        {"get_settings", "{}", R"({"ram_gb":4,"optional":{}})"},
        {"save_settings", R"({"settings": {}})", "null"},
        {"open_game_dir", "{}", "null"},
        {"check_update", "{}", "null"},
        {"install_update", "{}", std::unexpected(std::string(updater_unavailable_text))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(call(c.name, c.args)), describe(c.expected)) << c.name;
    }
}

// Anything but an exact name is not ours: false, and the reply is dropped at once, so nothing
// can ever answer it.
TEST_F(CommandsTest, OnlyExactNamesAreHandled) {
    for (const char* name : {"Play", "save_Settings", "PREPARE", "play ", " play", "open_game_dir ",
                             "pla", "install_updat", "server_statu", "", "get_settings\n"}) {
        auto sentinel = std::make_shared<int>(0);
        std::weak_ptr<int> watch = sentinel;
        const bool handled = commands_.dispatch(
            name, json::Document::object(),
            [sentinel = std::move(sentinel)](CommandResult) { ADD_FAILURE() << "answered"; });
        EXPECT_FALSE(handled) << '"' << name << '"';
        EXPECT_TRUE(watch.expired()) << '"' << name << '"';
    }
}

TEST_F(CommandsTest, SaveSettingsClampsTheMemoryAndStoresThePrettyRecord) {
    struct Case {
        const char* args;
        const char* stored;
    };
    const Case cases[] = {
        {R"({"settings": {"ram_gb": 0}})", "{\n  \"ram_gb\": 2,\n  \"optional\": {}\n}"},
        {R"({"settings": {"ram_gb": 1}})", "{\n  \"ram_gb\": 2,\n  \"optional\": {}\n}"},
        {R"({"settings": {"ram_gb": 2}})", "{\n  \"ram_gb\": 2,\n  \"optional\": {}\n}"},
        {R"({"settings": {"ram_gb": 16}})", "{\n  \"ram_gb\": 16,\n  \"optional\": {}\n}"},
        {R"({"settings": {"ram_gb": 17}})", "{\n  \"ram_gb\": 16,\n  \"optional\": {}\n}"},
        {R"({"settings": {"ram_gb": 4294967295}})", "{\n  \"ram_gb\": 16,\n  \"optional\": {}\n}"},
        // Keys no one reads, inside the record and beside it, are dropped.
        {R"({"settings": {"theme": "dark", "ram_gb": 8, "optional": {"a.pw.toml": true}},
             "window": 1})",
         "{\n  \"ram_gb\": 8,\n  \"optional\": {\n    \"a.pw.toml\": true\n  }\n}"},
        // The array form of the record.
        {R"({"settings": [12, {"b.pw.toml": false}]})",
         "{\n  \"ram_gb\": 12,\n  \"optional\": {\n    \"b.pw.toml\": false\n  }\n}"},
        // A repeated key counts once, with its last value, at every level.
        {R"({"settings": {"ram_gb": 3}, "settings": {"ram_gb": 5, "ram_gb": 6}})",
         "{\n  \"ram_gb\": 6,\n  \"optional\": {}\n}"},
    };
    for (const auto& c : cases) {
        fs::remove(settings_file());
        EXPECT_EQ(describe(call("save_settings", c.args)), "ok null") << c.args;
        EXPECT_EQ(contents(settings_file()), c.stored) << c.args;
    }
}

TEST_F(CommandsTest, InvalidArgumentsAreRefusedAndWriteNothing) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"save_settings", "{}",
         "invalid args `settings` for command `save_settings`: missing field `settings`"},
        {"save_settings", R"({"Settings": {"ram_gb": 8}})",
         "invalid args `settings` for command `save_settings`: missing field `settings`"},
        {"save_settings", R"({"settings": {"ram_gb": "8"}})",
         "invalid args `settings` for command `save_settings`: invalid type: string \"8\", "
         "expected u32"},
        {"save_settings", R"({"settings": {"ram_gb": -1}})",
         "invalid args `settings` for command `save_settings`: invalid value: integer `-1`, "
         "expected u32"},
        {"save_settings", R"({"settings": null})",
         "invalid args `settings` for command `save_settings`: invalid type: null, expected "
         "struct Settings"},
        {"save_settings", R"([{"ram_gb": 8}])",
         "invalid args for command `save_settings`: invalid type: sequence, expected a map"},
        {"get_settings", R"("x")",
         "invalid args for command `get_settings`: invalid type: string \"x\", expected a map"},
        {"check_update", "null",
         "invalid args for command `check_update`: invalid type: null, expected a map"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(call(c.command, c.args)), std::string("error ") + c.error) << c.args;
    }
    EXPECT_FALSE(fs::exists(root()));
}

TEST_F(CommandsTest, SaveSettingsReportsAStoreThatFails) {
    fs::create_directories(settings_file() / "in the way");
    EXPECT_EQ(
        describe(call("save_settings", R"({"settings": {"ram_gb": 8}})")),
        "error " + settings_file().string() + " konnte nicht gespeichert werden: Is a directory");
}

TEST_F(CommandsTest, GetSettingsAnswersTheStoredRecordUnclamped) {
    ASSERT_EQ(describe(call("save_settings", R"({"settings": {"ram_gb": 64}})")), "ok null");
    EXPECT_EQ(describe(call("get_settings")), R"(ok {"ram_gb":16,"optional":{}})");

    write(settings_file(), R"({"ram_gb": 64, "optional": {"a.pw.toml": false}})");
    EXPECT_EQ(describe(call("get_settings")), R"(ok {"ram_gb":64,"optional":{"a.pw.toml":false}})");

    write(settings_file(), "not json");
    EXPECT_EQ(describe(call("get_settings")), R"(ok {"ram_gb":4,"optional":{}})");
}

// The failure is logged once, after the first step was announced and before the answer; the pack
// of the last success stays.
TEST_F(CommandsTest, FailingPrepareLogsItsAnswerOnce) {
    ::setenv("AMBREL_PACK_URL", "not a url", 1);
    state_.pack.store(kMeta);
    commands_.dispatch("prepare", json::Document::object(), journal_.replier("prepare"));
    const Lines lines = journal_.wait_for_answers(1);
    const std::string error = pack_url("not a url").error();
    EXPECT_EQ(lines, (Lines{"event status \"Prüfe Modpack\"", "prepare error " + error}));

    const std::string log = contents(root() / "logs/launcher.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(log.ends_with(" " + error + "\n")) << log;
    EXPECT_EQ(state_.pack.load(), kMeta);
}

TEST_F(CommandsTest, PrepareStoresThePackThatPlayThenUses) {
    install_official_launcher();
    standins_.add("gtk-launch");
    host_.set({{.path = "config/ambrel.toml",
                .body = "setting = 1\n",
                .name = {},
                .option_default = std::nullopt},
               {.path = "mods/map.jar",
                .body = "map mod bytes",
                .metafile = true,
                .name = "Karte",
                .option_default = true}});
    ::setenv("AMBREL_PACK_URL", host_.pack_url().c_str(), 1);

    EXPECT_EQ(describe(call("play")), "error Das Modpack ist noch nicht bereit.");
    commands_.dispatch("prepare", json::Document::object(), journal_.replier("prepare"));
    const Lines lines = journal_.wait_for_answers(1);
    const Prepared expected{
        kMeta, {{"mods/map.jar.pw.toml", "Karte", "Beschreibung von map.jar", true}}, false};
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "event status \"Prüfe Modpack\"");
    for (std::size_t i : {1, 2}) {
        EXPECT_TRUE(lines[i].starts_with("event progress {\"done\":")) << lines[i];
        EXPECT_NE(lines[i].find("\"total\":2,"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(lines[3], "prepare ok " + to_compact_json(expected));
    EXPECT_EQ(state_.pack.load(), kMeta);
    EXPECT_FALSE(fs::exists(root() / "logs/launcher.log"));

    EXPECT_EQ(describe(call("play")), "ok null");
    EXPECT_EQ(standins_.calls(), Lines{"gtk-launch [minecraft-launcher]"});
}

// A play held up by its tool holds up the saves behind it, but not the dispatch; they then run
// in call order, so the last save wins.
TEST_F(CommandsTest, InPlaceBodiesRunOneAtATimeInCallOrder) {
    const int go_ahead = hold_up_play();
    ASSERT_GE(go_ahead, 0);

    EXPECT_TRUE(commands_.dispatch("play", json::Document::object(), journal_.replier("play")));
    EXPECT_TRUE(commands_.dispatch("save_settings", parse(R"({"settings": {"ram_gb": 8}})"),
                                   journal_.replier("first save")));
    EXPECT_TRUE(commands_.dispatch("save_settings", parse(R"({"settings": {"ram_gb": 12}})"),
                                   journal_.replier("second save")));
    EXPECT_FALSE(fs::exists(settings_file()));

    ASSERT_EQ(::write(go_ahead, "go\n", 3), 3);
    EXPECT_EQ(journal_.wait_for_answers(3),
              (Lines{"play ok null", "first save ok null", "second save ok null"}));
    ::close(go_ahead);
    EXPECT_EQ(parse(contents(settings_file()))["ram_gb"], 12);
}

// The commands that run as tasks of their own are answered while a play is still held up: none
// of them waits behind the bodies that run in order.
TEST_F(CommandsTest, TaskCommandsDoNotWaitForTheInOrderBodies) {
    ::setenv("AMBREL_PACK_URL", "not a url", 1);
    const int go_ahead = hold_up_play();
    ASSERT_GE(go_ahead, 0);

    EXPECT_TRUE(commands_.dispatch("play", json::Document::object(), journal_.replier("play")));
    const std::vector<std::string> tasks = {"prepare", "server_status", "check_update",
                                            "install_update"};
    for (const std::string& name : tasks) {
        EXPECT_TRUE(commands_.dispatch(name, json::Document::object(), journal_.replier(name)));
    }
    const std::optional<Lines> lines =
        journal_.wait_for_answers(tasks.size(), std::chrono::seconds(60));
    Lines answered;
    for (const std::string& line : lines.value_or(Lines{})) {
        if (!line.starts_with("event ")) answered.push_back(line.substr(0, line.find(' ')));
    }
    std::ranges::sort(answered);
    EXPECT_EQ(answered, (Lines{"check_update", "install_update", "prepare", "server_status"}));

    ASSERT_EQ(::write(go_ahead, "go\n", 3), 3);
    EXPECT_EQ(journal_.wait_for_answers(tasks.size() + 1).back(), "play ok null");
    ::close(go_ahead);
}

TEST_F(CommandsTest, OpenGameDirCreatesTheFolderThenStartsTheTool) {
    standins_.add("xdg-open");
    EXPECT_EQ(describe(call("open_game_dir")), "ok null");
    EXPECT_TRUE(fs::is_directory(root() / "game"));
    EXPECT_EQ(standins_.calls(), Lines{"xdg-open [" + (root() / "game").string() + "]"});
}

// Only a tool that cannot be started is an error; how a started one ends is never looked at.
TEST_F(CommandsTest, OpenGameDirFailsOnlyWhenTheToolCannotStart) {
    struct Case {
        const char* what;
        const char* tool;  // the stand-in's commands after recording; null: none in PATH
        bool root_is_a_file = false;
        const char* expected;
    };
    const Case cases[] = {
        {"tool fails", "exit 1", false, "ok null"},
        {"tool killed", "kill -TERM $$", false, "ok null"},
        {"no tool", nullptr, false,
         "error Ordner konnte nicht geöffnet werden: No such file or directory"},
        {"a file where the data folder belongs", "exit 0", true, "error Not a directory"},
    };
    for (const auto& c : cases) {
        test_support::StandinPath standins;
        if (c.tool) standins.add("xdg-open", c.tool);
        fs::remove_all(root());
        if (c.root_is_a_file) write(root(), "in the way");
        EXPECT_EQ(describe(call("open_game_dir")), c.expected) << c.what;
        if (!c.root_is_a_file) {
            EXPECT_TRUE(fs::is_directory(root() / "game")) << c.what;
        }
        if (!c.tool || c.root_is_a_file) {
            EXPECT_EQ(standins.calls(), Lines{}) << c.what;
        }
    }
}

// The tools get the standard streams and nothing else: not the connections of a status query and
// a download that are under way meanwhile, nor any file of ours.
TEST_F(CommandsTest, TheOpenToolsGetOnlyTheStandardStreams) {
    install_official_launcher();
    state_.pack.store(kMeta);
    struct Case {
        const char* command;
        const char* tool;
        const char* failing = nullptr;  // a tool tried before, which fails
    };
    const Case cases[] = {
        {"open_game_dir", "xdg-open"},
        {"play", "gtk-launch"},
        {"play", "minecraft-launcher", "gtk-launch"},
    };
    for (const auto& c : cases) {
        test_support::StandinPath standins;
        const auto report = standins.scratch() / "descriptors";
        if (c.failing) standins.add(c.failing, "exit 1");
        standins.add(c.tool, test_support::record_descriptors(report));
        app_test::QueryAndDownloadInFlight in_flight(state_.client);

        EXPECT_EQ(describe(call(c.command)), "ok null") << c.tool;
        // Waits for the detached ones too.
        EXPECT_EQ(standins.calls().size(), c.failing ? 2u : 1u) << c.tool;
        EXPECT_TRUE(test_support::only_standard_streams(report)) << c.tool;
        EXPECT_TRUE(in_flight.finish()) << c.tool;
    }
}

}  // namespace
}  // namespace app
