// For the restart test: runs install_update with the real restart against ENDPOINT with KEY on
// the application directory DIR. The call only answers when the update did not happen.
#include <cstdio>
#include <future>

#include "app/commands.hpp"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: update_program ENDPOINT KEY DIR\n", stderr);
        return 2;
    }
    auto client = platform::http::Client::create("AmbrelLauncher/0.1.0");
    if (!client) return 2;
    app::AppState state{std::move(*client), {}};
    platform::updater::Settings settings{argv[1], argv[2], "0.1.0", {"linux-x86_64"}, argv[3]};
    app::UpdateTarget update{std::move(settings), [](const std::filesystem::path& executable) {
                                 return platform::updater::exec_in_place(executable);
                             }};
    app::Commands commands(state, {}, {}, {}, std::move(update));
    std::promise<app::CommandResult> answer;
    commands.dispatch("install_update", platform::json::Document::object(),
                      [&](app::CommandResult result) { answer.set_value(std::move(result)); });
    const auto result = answer.get_future().get();
    std::fprintf(stderr, "install_update answered: %s\n",
                 result ? result->c_str() : result.error().c_str());
    return 1;
}
