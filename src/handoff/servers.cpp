/*
 * Adds the community server to the game's servers.dat NBT file. It reads the root compound,
 * treating a missing file as empty, and finds or creates the "servers" list. A name/ip compound is
 * appended unless that host is already listed. The file is rewritten atomically, and every error
 * carries the "servers.dat:" prefix.
 */
#include <fmt/format.h>

#include <utility>

#include "handoff/handoff.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/nbt/nbt.hpp"

namespace handoff {
namespace {

namespace nbt = platform::nbt;

constexpr std::string_view server_name = "Ambrel";

std::unexpected<std::string> failure(std::string_view reason) {
    return std::unexpected(fmt::format("servers.dat: {}", reason));
}

// Only a missing path counts; a file that exists but cannot be read still fails in read_root.
bool is_missing(const std::filesystem::path& path) {
    auto type = platform::fs::link_status(path);
    return !type && type.error().missing;
}

// The file's root compound; a missing file reads as an empty one.
std::expected<nbt::Compound, std::string> read_root(const std::filesystem::path& path) {
    const auto bytes = platform::fs::read_file(path);
    if (!bytes) {
        // A missing file is not an error, so the first call creates servers.dat.
        if (is_missing(path)) return nbt::Compound{};
        return std::unexpected(bytes.error());
    }
    return nbt::read(platform::as_bytes(*bytes));
}

// Matches only compounds whose "ip" is a string exactly equal to host; entries of any other shape
// are skipped, not refused.
bool lists_host(const nbt::List& servers, std::string_view host) {
    for (const nbt::Value& item : servers.items) {
        const auto* entry = std::get_if<nbt::Compound>(&item.data);
        if (entry == nullptr) continue;
        const auto ip = entry->find("ip");
        if (ip == entry->end()) continue;
        const auto* text = std::get_if<std::string>(&ip->second.data);
        if (text != nullptr && *text == host) return true;
    }
    return false;
}

}  // namespace

std::expected<void, std::string> add_server(const std::filesystem::path& game_dir,
                                            std::string_view host) {
    const auto path = game_dir / "servers.dat";
    auto root = read_root(path);
    if (!root) return failure(root.error());

    // try_emplace keeps an existing "servers" member; one that is not a list is refused, never
    // replaced.
    auto& member = root->try_emplace("servers", nbt::Value{nbt::List{}}).first->second;
    auto* servers = std::get_if<nbt::List>(&member.data);
    if (servers == nullptr) return failure("unbekanntes Format");
    // When the host is already listed nothing is written, so repeated plays neither duplicate the
    // entry nor touch the file.
    if (lists_host(*servers, host)) return {};

    // A list that held other tags than compounds cannot take the entry: the writer refuses it.
    if (servers->items.empty()) servers->element_type = nbt::TagType::Compound;
    servers->items.push_back(nbt::Value{nbt::Compound{
        {"name", nbt::Value{std::string(server_name)}},
        {"ip", nbt::Value{std::string(host)}},
    }});

    auto written = nbt::write(*root);
    if (!written) return failure(written.error());
    if (auto stored = paths::write_atomic(path, *written); !stored) return failure(stored.error());
    return {};
}

}  // namespace handoff
