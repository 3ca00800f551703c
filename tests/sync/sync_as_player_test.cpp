// The file sync as players run it, as an ordinary user, for whom a read-only folder is one.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pack/hash.hpp"
#include "pack/plan.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json/json.hpp"
#include "support/as_player.hpp"
#include "support/document_host.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using PathSet = std::set<std::string>;
using Json = platform::json::Document;

struct Outcome {
    std::optional<std::string> error;  // none when the run succeeded
    PathSet installed;                 // as the run left it
};

void serve_body(std::string body, httplib::Response& response) {
    response.set_content(body, "application/octet-stream");
}

class SyncAsPlayer : public ::testing::Test {
  protected:
    // A file for the plan, named "Mod <last part of its path>", that the host serves.
    Json serve(const std::string& path, const std::string& body) {
        const std::string at = "/files/" + std::to_string(served_++);
        host_.put(at, body);
        pack::Hasher hasher(pack::HashAlgo::sha1);
        hasher.update(platform::as_bytes(body));
        return {{"path", path},
                {"name", "Mod " + fs::path(path).filename().string()},
                {"url", host_.url(at)},
                {"hash_format", "sha1"},
                {"hash", std::move(hasher).finish()}};
    }

    // Runs the sync as the player; every download is wanted.
    Outcome apply_as_player(const std::vector<Json>& downloads,
                            const std::vector<std::string>& stale, const PathSet& installed) {
        Json plan = {{"downloads", downloads}, {"stale", stale}, {"installed", installed}};
        PathSet wanted;
        for (const Json& file : downloads) wanted.insert(file["path"].get<std::string>());
        plan["wanted"] = wanted;
        auto run = test_support::run_as_player(
            AMBREL_SYNC_PROGRAM, {game_.string(), platform::json::dump_compact(plan)}, dir_.path());
        auto out = platform::json::parse(run.output);
        if (!run.exited || (run.status != 0 && run.status != 1) || !out) {
            ADD_FAILURE() << fmt::format("the program failed ({}): {}", run.status, run.output);
            return {};
        }
        const Json& error = (*out)["error"];
        return {error.is_null() ? std::nullopt : std::optional(error.get<std::string>()),
                (*out)["installed"].get<PathSet>()};
    }

    test_support::TempDir dir_;
    fs::path game_ = dir_.path() / "game";
    test_support::DocumentHost<std::string> host_{serve_body};
    int served_ = 0;
};

// A file the launcher installed where the pack now wants a folder, in a folder the player may not
// write: it cannot be deleted, and the run stops on that, naming it, before any download.
TEST_F(SyncAsPlayer, InstalledFileInTheWayThatCannotBeDeletedStopsTheRun) {
    struct Case {
        std::string in_the_way;  // a file the launcher installed, in a read-only folder
        std::string shown;       // how the text shows its path
    };
    const Case cases[] = {
        {"extra", "extra"},
        {"config/old", "config/old"},
        {"config/a\nb", "config/a\\x0ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ASSERT_TRUE(platform::fs::remove_all_forced(game_));
        test_support::write_text(game_ / c.in_the_way, "the old single file");
        fs::create_directories(game_ / "mods");
        const std::map<std::string, std::string> before = test_support::files_below(game_);
        const std::vector<Json> downloads = {serve(c.in_the_way + "/x.txt", "x"),
                                             serve("mods/a.jar", "a")};
        const fs::path read_only = (game_ / c.in_the_way).parent_path();
        fs::permissions(read_only, fs::perms(0555));
        const std::size_t requests = host_.server().request_count();

        const Outcome outcome =
            apply_as_player(downloads, {c.in_the_way}, {c.in_the_way, "kept.txt"});
        fs::permissions(read_only, fs::perms(0755));

        EXPECT_EQ(outcome.error,
                  c.shown + " konnte nicht gelöscht werden: " + std::strerror(EACCES));
        EXPECT_EQ(test_support::files_below(game_), before);
        EXPECT_EQ(host_.server().request_count(), requests);
        EXPECT_EQ(outcome.installed, (PathSet{c.in_the_way, "kept.txt"}));
    }
}

}  // namespace
