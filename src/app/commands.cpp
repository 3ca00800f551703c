/*
 * Routes each page command, by exact name, through a fixed table to a body and the place it runs.
 * dispatch either posts an in-order body onto one strand of the blocking pool or spawns a task
 * body on a fresh strand of the worker pool. Both routes first require the arguments to be a JSON
 * object, and both turn any exception into the runtime's background failure text, so every
 * dispatched call gets one reply. All bodies read one shared CommandContext, and prepare stores
 * its pack in the AppState that play reads later.
 */
#include "app/commands.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <asio.hpp>

#include "app/play.hpp"
#include "app/prepare.hpp"
#include "app/records.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/os/os.hpp"
#include "platform/runtime/blocking.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/webview/arguments.hpp"

namespace app {

namespace detail {

// Everything a body may use, built once by the constructor and never changed afterwards; state is
// only a reference, so the AppState must outlive every running call.
struct CommandContext {
    AppState& state;
    EmitEvent emit;
    neoforge::Services services;
    ServerStatusTarget server;
    UpdateTarget update;
};

}  // namespace detail

namespace {

namespace json = platform::json;
using detail::CommandContext;

// Where a body runs is part of its type, so that a row can only name a body that its route is
// able to run.
// In order: one at a time, in call order, on one strand of the blocking pool.
struct InOrder {
    // A plain function pointer, not a std::function, so that the command table below can be
    // constexpr.
    CommandResult (*body)(const CommandContext& context, const json::Document& args);
};
// Own task: a new coroutine on the worker pool per call.
struct OwnTask {
    asio::awaitable<CommandResult> (*body)(const CommandContext& context);
};

struct CommandEntry {
    std::string_view name;
    std::variant<InOrder, OwnTask> route;
};

constexpr std::string_view null_json = "null";

CommandResult failure(std::string text) {
    return CommandResult(std::unexpect, std::move(text));
}

// Every command takes a JSON object, even one that reads nothing from it; anything else is
// answered with the webview layer's invalid-arguments text naming the command.
std::expected<void, std::string> check_object(std::string_view command,
                                              const json::Document& args) {
    if (args.is_object()) return {};
    return std::unexpected(
        platform::webview::invalid_args_text(command, json::invalid_type(args, "a map")));
}

// A missing settings key and a malformed value both give the invalid-argument text for the key
// settings; for a malformed value it carries the parse error from settings_from_json.
std::expected<Settings, std::string> settings_argument(const json::Document& args) {
    constexpr std::string_view command = "save_settings";
    constexpr std::string_view key = "settings";
    // The page's arguments are a generic value: a repeated key counts once, with its last
    // value, at every level.
    const json::Document collapsed = json::sorted(args);
    const auto found = collapsed.find(key);
    if (found == collapsed.end()) {
        return std::unexpected(
            platform::webview::invalid_arg_text(key, command, json::missing_field(key)));
    }
    auto settings = settings_from_json(*found);
    if (!settings) {
        return std::unexpected(platform::webview::invalid_arg_text(key, command, settings.error()));
    }
    return settings;
}

// Turns emit into prepare's two event sinks: each step name goes out as a JSON string on the
// status event, and each progress report as its compact JSON on the progress event. Both lambdas
// hold their own copy of emit.
PrepareEvents events_for(const EmitEvent& emit) {
    auto status = [emit](std::string_view step) {
        emit("status", json::dump_compact(json::Document(std::string(step))));
    };
    auto progress = [emit](const file_sync::Progress& progress) {
        emit("progress", file_sync::to_compact_json(progress));
    };
    return {std::move(status), std::move(progress)};
}

// ---- the bodies that run in order ----

CommandResult play_body(const CommandContext& context, const json::Document&) {
    // play reads the pack that the last successful prepare stored; its error text is passed on
    // unchanged, and success answers null.
    auto played = play(context.state);
    if (!played) return failure(std::move(played.error()));
    return std::string(null_json);
}

CommandResult get_settings_body(const CommandContext&, const json::Document&) {
    auto dirs = paths::Dirs::detect();
    if (!dirs) return failure(std::move(dirs.error()));
    return to_compact_json(read_json<Settings>(dirs->settings_file()));
}

CommandResult save_settings_body(const CommandContext&, const json::Document& args) {
    auto settings = settings_argument(args);
    if (!settings) return failure(std::move(settings.error()));
    // Clamps before storing: a page value of 1 is saved as 2 and 32 as 16, so this command never
    // writes a value outside 2 to 16.
    settings->ram_gb = std::clamp<std::uint32_t>(settings->ram_gb, 2, 16);
    auto dirs = paths::Dirs::detect();
    if (!dirs) return failure(std::move(dirs.error()));
    if (auto stored = write_json(dirs->settings_file(), *settings); !stored) {
        return failure(std::move(stored.error()));
    }
    return std::string(null_json);
}

CommandResult open_game_dir_body(const CommandContext&, const json::Document&) {
    auto dirs = paths::Dirs::detect();
    if (!dirs) return failure(std::move(dirs.error()));
    if (auto made = platform::fs::create_directories(dirs->game_dir); !made) {
        return failure(std::move(made.error()));
    }
    // Only a tool that cannot be started is a failure; how it ends is its own matter.
    if (auto started = platform::os::start_open_folder(dirs->game_dir); !started) {
        return failure(fmt::format("Ordner konnte nicht geöffnet werden: {}", started.error()));
    }
    return std::string(null_json);
}

CommandResult run_in_order(std::string_view name, InOrder route, const CommandContext& context,
                           const json::Document& args) {
    if (auto ok = check_object(name, args); !ok) return failure(std::move(ok.error()));
    return route.body(context, args);
}

// Any exception from a body becomes the background failure text, so no exception leaves the posted
// handler and the reply is still sent.
CommandResult answer_in_order(std::string_view name, InOrder route, const CommandContext& context,
                              const json::Document& args) {
    try {
        return run_in_order(name, route, context, args);
    } catch (...) {
        return failure(platform::runtime::background_failure_text);
    }
}

// ---- the bodies that run as tasks ----

asio::awaitable<CommandResult> prepare_body(const CommandContext& context) {
    auto dirs = paths::Dirs::detect();
    if (!dirs) co_return failure(std::move(dirs.error()));
    // Named first: g++ 12 destroys a temporary argument of a co_await expression twice.
    PrepareEvents events = events_for(context.emit);
    // Copies go into the coroutine's own locals to be moved into prepare_pack, leaving the shared
    // const context untouched.
    paths::Dirs target = *dirs;
    neoforge::Services services = context.services;
    auto prepared = co_await prepare_pack(std::move(events), context.state, std::move(target),
                                          std::move(services));
    if (!prepared) {
        dirs->log(prepared.error());
        co_return failure(std::move(prepared.error()));
    }
    // An offline result counts too: play may proceed with the recorded pack.
    context.state.pack.store(prepared->pack);
    co_return to_compact_json(*prepared);
}

asio::awaitable<CommandResult> server_status_body(const CommandContext& context) {
    std::string host = context.server.host;
    const status::ServerStatus found =
        co_await status::query_within(std::move(host), context.server.port, context.server.limit);
    co_return status::to_compact_json(found);
}

// Never fails: any trouble, like no newer release, answers null.
asio::awaitable<CommandResult> check_update_body(const CommandContext& context) {
    namespace updater = platform::updater;
    auto checker = updater::Checker::create(context.update.settings);
    if (!checker) co_return std::string(null_json);
    auto found = co_await updater::check(*checker);
    // found is an optional update inside an expected: an empty outer value means the check failed,
    // an empty inner one means there is no newer release. Only when both hold a value is the
    // version answered as a JSON string.
    if (!found || !*found) co_return std::string(null_json);
    co_return json::dump_compact(json::Document((*found)->version));
}

asio::awaitable<CommandResult> install_update_body(const CommandContext& context) {
    namespace updater = platform::updater;
    auto checker = updater::Checker::create(context.update.settings);
    // Unlike check_update, every problem here is an error text: the checker's own error, a failed
    // check, or no update being available.
    if (!checker) co_return failure(std::move(checker.error()));
    auto found = co_await updater::check(*checker);
    if (!found) co_return failure(fmt::format("Update-Prüfung fehlgeschlagen: {}", found.error()));
    if (!*found) co_return failure("Kein Update verfügbar.");
    const updater::Update update = **found;
    // The page shows no download progress.
    updater::OnChunk on_chunk = [](std::size_t, std::optional<std::uint64_t>) {};
    updater::OnFinished on_finished = [] {};
    auto archive =
        co_await updater::download(*checker, update, std::move(on_chunk), std::move(on_finished));
    if (!archive) co_return failure(fmt::format("Update fehlgeschlagen: {}", archive.error()));
    auto installed = updater::install(*checker, update, *archive);
    // Drops the downloaded bytes once the install has run, so their memory is freed before any
    // restart.
    archive = platform::Bytes();
    if (!installed) co_return failure(fmt::format("Update fehlgeschlagen: {}", installed.error()));
    // A restart that works does not return, so the next line is reached only on failure: with the
    // restart's reason, or with the text that no restart is configured. A successful install is
    // therefore always answered as an error.
    const std::string why = context.update.restart ? context.update.restart(*installed)
                                                   : std::string("no restart is available");
    co_return failure(fmt::format("Update fehlgeschlagen: {}", why));
}

asio::awaitable<CommandResult> run_task(std::string_view name, OwnTask route,
                                        const CommandContext& context, const json::Document& args) {
    if (auto ok = check_object(name, args); !ok) co_return failure(std::move(ok.error()));
    co_return co_await route.body(context);
}

// context comes as a shared_ptr and args by value, so the coroutine frame keeps both alive for as
// long as the task runs, even after Commands is gone.
asio::awaitable<void> answer_task(std::string_view name, OwnTask route,
                                  std::shared_ptr<const CommandContext> context,
                                  json::Document args, CommandReply reply) {
    CommandResult result = failure(platform::runtime::background_failure_text);
    try {
        result = co_await run_task(name, route, *context, args);
    } catch (...) {
        // Answered with the failure text above: every handled call gets its answer.
    }
    reply(std::move(result));
}

// ---- the table ----

constexpr std::array<CommandEntry, 8> commands{{
    {"prepare", OwnTask{prepare_body}},
    {"play", InOrder{play_body}},
    {"server_status", OwnTask{server_status_body}},
    {"get_settings", InOrder{get_settings_body}},
    {"save_settings", InOrder{save_settings_body}},
    {"open_game_dir", InOrder{open_game_dir_body}},
    {"check_update", OwnTask{check_update_body}},
    {"install_update", OwnTask{install_update_body}},
}};

const CommandEntry* find_command(std::string_view name) {
    for (const CommandEntry& entry : commands) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Merges the two route lambdas into one visitor, so std::visit calls the one whose parameter type
// matches the variant's active alternative.
template <typename... Routes>
struct Overloaded : Routes... {
    using Routes::operator()...;
};

}  // namespace

platform::updater::Settings built_in_update_settings() {
    return {fmt::format("https://{}/launcher/latest.json", config::pack_host),
            std::string(config::update_public_key),
            std::string(config::version),
            platform::updater::own_platform_keys(),
            {}};
}

Commands::Commands(AppState& state, EmitEvent emit, neoforge::Services services,
                   ServerStatusTarget server, UpdateTarget update)
    : in_order_(asio::make_strand(platform::runtime::runtime().blocking())) {
    // An empty emit is replaced by one that drops every event, so the bodies and events_for can
    // call it without checking.
    if (!emit) emit = [](std::string_view, std::string) {};
    context_ = std::make_shared<const CommandContext>(CommandContext{
        state, std::move(emit), std::move(services), std::move(server), std::move(update)});
}

bool Commands::dispatch(std::string_view name, const json::Document& args, CommandReply reply) {
    const CommandEntry* entry = find_command(name);
    if (!entry) return false;
    // The names are the table's literals, which live as long as the program.
    auto in_order = [&](InOrder route) {
        // args is copied into the handler because the caller's document need not outlive dispatch,
        // which returns before the body runs. The reply is moved in and called once with the
        // answer.
        asio::post(in_order_, [name = entry->name, route, context = context_,
                               args = json::Document(args), reply = std::move(reply)] {
            reply(answer_in_order(name, route, *context, args));
        });
    };
    auto own_task = [&](OwnTask route) {
        // Each task gets a strand of its own, so tasks run side by side. answer_task takes args by
        // value, so it is copied into the frame before dispatch returns.
        asio::co_spawn(platform::runtime::new_strand(),
                       answer_task(entry->name, route, context_, args, std::move(reply)),
                       asio::detached);
    };
    std::visit(Overloaded{in_order, own_task}, entry->route);
    return true;
}

}  // namespace app
