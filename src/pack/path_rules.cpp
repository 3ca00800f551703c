#include "pack/path_rules.hpp"

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace pack {

std::expected<platform::url::Url, std::string> join(const platform::url::Url& base,
                                                    std::string_view path) {
    auto url = platform::url::parse(path, &base);
    if (!url) {
        return std::unexpected(fmt::format("Ungültiger Pfad {} im Modpack: {}",
                                           platform::fs::display_path(path), url.error()));
    }
    return std::move(*url);
}

std::expected<std::string, std::string> safe_path(std::string_view path) {
    auto refuse = [&] {
        return std::unexpected(fmt::format("Das Modpack enthält einen unzulässigen Pfad: {}",
                                           platform::fs::display_path(path)));
    };
    // ':' and '\' are ASCII, so a byte scan sees every one of them: in UTF-8 no byte of a
    // multi-byte character falls in the ASCII range.
    if (path.find_first_of(":\\") != std::string_view::npos) return refuse();
    std::size_t start = 0;
    while (true) {
        std::size_t end = path.find('/', start);
        std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return refuse();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::string(path);
}

}  // namespace pack
