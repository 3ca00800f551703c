#include "app/prepare.hpp"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pack/fetch.hpp"
#include "pack/plan.hpp"
#include "platform/fs/fs.hpp"
#include "platform/runtime/blocking.hpp"

namespace app {
namespace {

// One view per optional file, in the pack's order: the saved choice, else the option's default.
std::vector<OptionView> option_views(const pack::Pack& pack, const Settings& settings) {
    std::vector<OptionView> views;
    for (const pack::PackFile& file : pack.files) {
        if (!file.option) continue;
        const pack::PackOption& option = *file.option;
        auto saved = settings.optional.find(option.id);
        views.push_back({option.id, option.name, option.description,
                         saved != settings.optional.end() ? saved->second : option.default_});
    }
    return views;
}

}  // namespace

asio::awaitable<std::expected<Prepared, std::string>> prepare_pack(PrepareEvents events,
                                                                   const AppState& state,
                                                                   paths::Dirs dirs,
                                                                   neoforge::Services services) {
    if (auto made = platform::fs::create_directories(dirs.game_dir); !made) {
        co_return std::unexpected(
            fmt::format("Spielordner konnte nicht angelegt werden: {}", made.error()));
    }
    const Settings settings = read_json<Settings>(dirs.settings_file());
    Installed installed = read_json<Installed>(dirs.installed_file());
    events.status("Prüfe Modpack");

    auto url = pack_url();
    if (!url) co_return std::unexpected(url.error());
    auto fetched = co_await pack::fetch(state.client, std::move(*url));
    if (!fetched) {
        if (!installed.pack) co_return std::unexpected(fetched.error());
        dirs.log(fetched.error());
        co_return Prepared{std::move(*installed.pack), {}, true};
    }
    pack::Pack pack = std::move(*fetched);

    std::vector<OptionView> views = option_views(pack, settings);
    std::map<std::string, bool> selection;
    for (const OptionView& view : views) selection[view.id] = view.enabled;

    // A named job: g++ 12 destroys a temporary argument of a co_await expression twice.
    auto plan_job = [files = pack.files, game_dir = dirs.game_dir, set = installed.files,
                     selection = std::move(selection)] {
        return pack::plan(files, game_dir, set, [&selection](std::string_view id) {
            auto found = selection.find(std::string(id));
            return found != selection.end() && found->second;
        });
    };
    auto planned = co_await platform::runtime::spawn_blocking(std::move(plan_job));
    if (!planned) co_return std::unexpected(planned.error());
    if (!*planned) co_return std::unexpected(planned->error());
    const pack::Plan& plan = **planned;

    // The paths about to be written are recorded before the first of them is: a process killed
    // during the downloads (the window closed) then leaves no file of ours unrecorded, which the
    // next preparation could not delete once the pack no longer wants it. The record written
    // after the sync says exactly what was brought into place.
    const std::filesystem::path record = dirs.installed_file();
    Installed claimed = installed;
    for (const pack::PackFile& file : plan.downloads) claimed.files.insert(file.path);
    if (claimed.files != installed.files) {
        if (auto stored = write_json(record, claimed); !stored) {
            co_return std::unexpected(stored.error());
        }
    }

    auto synced = co_await file_sync::apply(state.client, dirs.game_dir, plan, installed.files,
                                            events.progress);
    if (synced) installed.pack = pack.meta;
    if (auto stored = write_json(record, installed); !stored) {
        co_return std::unexpected(stored.error());
    }
    if (!synced) co_return std::unexpected(synced.error());

    if (!neoforge::is_installed(dirs.minecraft_dir, pack.meta.neoforge)) {
        auto done = co_await neoforge::install(state.client, dirs, pack.meta, events.status,
                                               std::move(services));
        if (!done) co_return std::unexpected(done.error());
    }
    co_return Prepared{std::move(pack.meta), std::move(views), false};
}

}  // namespace app
