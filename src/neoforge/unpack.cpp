// Unpacking a downloaded Java runtime. The archive comes from the network, so every entry is
// checked before it reaches the disk: whatever would land outside the target directory is left
// out, and the rest is written by libarchive's ordinary disk writer.

#include <archive.h>
#include <archive_entry.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "neoforge/neoforge.hpp"
#include "platform/fs/fs.hpp"

namespace neoforge {
namespace {

namespace fs = std::filesystem;

struct FreeReader {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct FreeWriter {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
using Reader = std::unique_ptr<archive, FreeReader>;
using Writer = std::unique_ptr<archive, FreeWriter>;

std::string error_of(archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? text : "unknown archive error";
}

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

std::optional<fs::path> resolved(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return fs::path(buffer);
}

bool lies_within(const fs::path& path, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// Whether the first `count` components, where they already exist, resolve inside `root` (a
// resolved path). Symbolic links extracted earlier are the only way out, so only they are
// followed; where a component is missing, the rest is created fresh below it.
bool resolves_inside(const fs::path& root, const std::vector<std::string>& components,
                     std::size_t count) {
    fs::path current = root;
    for (std::size_t i = 0; i < count; ++i) {
        current /= components[i];
        struct stat status;
        if (::lstat(current.c_str(), &status) != 0) return true;
        if (S_ISLNK(status.st_mode)) {
            const auto target = resolved(current);
            if (!target || !lies_within(*target, root)) return false;
        }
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
    // A directory that already exists is used as it is, so it must not lead out either; any
    // other kind of entry replaces what stands at its own name.
    const bool directory = archive_entry_filetype(entry) == AE_IFDIR;
    if (!resolves_inside(root, *components,
                         directory ? components->size() : components->size() - 1)) {
        return false;
    }
    if (const char* link = archive_entry_hardlink(entry)) {
        auto target = inner_components(link);
        if (!target || !resolves_inside(root, *target, target->size())) return false;
        archive_entry_copy_hardlink(entry, joined(root, *target).c_str());
    }
    archive_entry_copy_pathname(entry, joined(root, *components).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    return true;
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return std::unexpected(error_of(reader));
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
            return std::unexpected(error_of(writer));
        }
    }
}

std::expected<void, std::string> extract(platform::ByteView bytes, const fs::path& target) {
    if (auto created = platform::fs::create_directories(target); !created) {
        return std::unexpected(created.error());
    }
    const auto root = resolved(target);
    if (!root) return std::unexpected(platform::fs::error_text(errno));

    Reader reader(archive_read_new());
    Writer writer(archive_write_disk_new());
    if (!reader || !writer) return std::unexpected("out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Permissions as the entry gives them (special bits are cleared in place()), not narrowed
    // by the umask; times from the archive; owners, ACLs and extended attributes left alone.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT);

    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(error_of(reader.get()));
    }
    // Without a gzip header libarchive would read a plain tar as well.
    if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_GZIP) {
        return std::unexpected("not a gzip-compressed archive");
    }

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            return std::unexpected(error_of(reader.get()));
        }
        if (!place(entry, *root)) continue;
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return std::unexpected(error_of(writer.get()));
        }
        if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return std::unexpected(error_of(writer.get()));
        }
    }
    // Closing applies the directories' own permissions and times, deferred until their
    // contents are written.
    if (archive_write_close(writer.get()) < ARCHIVE_WARN) {
        return std::unexpected(error_of(writer.get()));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> unpack(platform::ByteView archive, const fs::path& target) {
    auto extracted = extract(archive, target);
    if (extracted) return {};
    std::error_code ignored;
    fs::remove_all(target, ignored);
    return std::unexpected(fmt::format("Java konnte nicht entpackt werden: {}", extracted.error()));
}

}  // namespace neoforge
