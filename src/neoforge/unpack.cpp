// Unpacking a downloaded Java runtime. The archive comes from the network, so every entry is
// checked before it reaches the disk: whatever would land outside the target directory, or get
// to its place through a symbolic link, is left out, and the rest is written by libarchive's
// ordinary disk writer.

#include <archive_entry.h>
#include <limits.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "neoforge/neoforge.hpp"
#include "platform/archive/archive.hpp"
#include "platform/fs/fs.hpp"

namespace neoforge {
namespace {

namespace fs = std::filesystem;

// The entry's path below the target: leading root components and "." components dropped.
// Nothing when a component leads upward or nothing is left (the target itself).
std::optional<std::vector<std::string>> inner_components(std::string_view path) {
    std::vector<std::string> components;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto component = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (component.empty() || component == ".") continue;
        if (component == "..") return std::nullopt;
        components.emplace_back(component);
    }
    if (components.empty()) return std::nullopt;
    return components;
}

// Whether the first `count` components below `root` are directories, or missing from one on
// (then it and the rest are created fresh). A symbolic link there is never gone through,
// wherever it points, and neither is anything that cannot be looked at: the extraction would
// refuse the entry and stop, whereas a runtime without it is still of use.
bool way_is_clear(const fs::path& root, const std::vector<std::string>& components,
                  std::size_t count) {
    fs::path current = root;
    for (std::size_t i = 0; i < count; ++i) {
        current /= components[i];
        auto type = platform::fs::link_status(current);
        if (!type) return type.error().missing;
        if (*type != platform::fs::FileType::directory) return false;
    }
    return true;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& components) {
    fs::path path = root;
    for (const auto& component : components) path /= component;
    return path;
}

// Points the entry (and its hard-link target) into `root`; false when it must be left out.
bool place(archive_entry* entry, const fs::path& root) {
    switch (archive_entry_filetype(entry)) {
        case AE_IFCHR:
        case AE_IFBLK:
        case AE_IFIFO:
        case AE_IFSOCK:
            return false;
        default:
            break;
    }
    const char* name = archive_entry_pathname(entry);
    auto components = inner_components(name ? name : "");
    if (!components) return false;
    const fs::path path = joined(root, *components);
    // A path too long to be named at once could neither be looked at here nor written without
    // libarchive changing directory on its way down.
    if (path.native().size() >= PATH_MAX) return false;
    // What stands at the entry's own name is replaced, a link included, so only the way there
    // counts.
    if (!way_is_clear(root, *components, components->size() - 1)) return false;
    if (const char* link = archive_entry_hardlink(entry)) {
        auto target = inner_components(link);
        if (!target) return false;
        const fs::path target_path = joined(root, *target);
        if (target_path.native().size() >= PATH_MAX ||
            !way_is_clear(root, *target, target->size() - 1)) {
            return false;
        }
        archive_entry_copy_hardlink(entry, target_path.c_str());
    }
    archive_entry_copy_pathname(entry, path.c_str());
    mode_t perm = archive_entry_perm(entry) & 0777;
    // A folder the launcher cannot write could neither be moved into place (a folder moving to
    // another parent is written itself) nor be removed with its contents when the runtime is
    // replaced, so folders always give their owner full access. Files keep their modes.
    if (archive_entry_filetype(entry) == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    return true;
}

std::expected<void, std::string> extract(platform::ByteView bytes, const fs::path& target) {
    if (auto created = platform::fs::create_directories(target); !created) {
        return std::unexpected(created.error());
    }
    const auto root = platform::fs::resolve(target);
    if (!root) return std::unexpected(root.error());

    // Entries that would land outside are left out; the rest of the runtime is still of use.
    auto place_inside = [&root = *root](archive_entry* entry) {
        using platform::archive::Entry;
        return place(entry, root) ? Entry::write : Entry::skip;
    };
    return platform::archive::extract_gzip_tar(bytes, place_inside);
}

}  // namespace

std::expected<void, std::string> unpack(platform::ByteView archive, const fs::path& target) {
    auto extracted = extract(archive, target);
    if (extracted) return {};
    (void)platform::fs::remove_all_forced(target);
    return std::unexpected(fmt::format("Java konnte nicht entpackt werden: {}", extracted.error()));
}

}  // namespace neoforge
