// Installing a release on Linux: the archive's tree is unpacked beside the application directory
// and the two directories are exchanged in one step.
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/archive/archive.hpp"
#include "platform/fs/fs.hpp"
#include "platform/updater/updater.hpp"

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view top_directory = "ambrel-launcher";

std::string system_error(std::string_view what, int error) {
    return fmt::format("{}: {}", what, std::strerror(error));
}

// The components of an entry path; fails for an absolute path or a ".." anywhere.
std::expected<std::vector<std::string>, std::string> components_of(std::string_view name) {
    if (name.starts_with('/')) return std::unexpected(fmt::format("absolute path `{}`", name));
    std::vector<std::string> components;
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view part = name.substr(0, slash);
        if (part == "..") return std::unexpected(fmt::format("path `{}` leads upwards", name));
        if (!part.empty() && part != ".") components.emplace_back(part);
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    return components;
}

// An entry's place inside the release tree (below `ambrel-launcher/`); empty for that directory.
std::expected<std::vector<std::string>, std::string> inner_path(const char* name) {
    auto components = components_of(name ? name : "");
    if (!components) return components;
    if (components->empty() || components->front() != top_directory) {
        return std::unexpected(
            fmt::format("entry `{}` lies outside `{}/`", name ? name : "", top_directory));
    }
    components->erase(components->begin());
    return components;
}

fs::path joined(const fs::path& root, const std::vector<std::string>& components) {
    fs::path path = root;
    for (const auto& component : components) path /= component;
    return path;
}

// As many links as Linux follows in one lookup.
constexpr int max_links_followed = 40;

// Why the symbolic link at `inner` does not stay inside the tree at `root` as the tree stands;
// nothing when it stays. It is followed the way the system follows it, link after link, since
// links that each stay inside on their own can lead out together. Where a component is missing
// the rest is taken as written: that is where it leads should the component be made later.
std::optional<std::string_view> link_fault(const fs::path& root,
                                           const std::vector<std::string>& inner) {
    std::vector<std::string> pending(inner.rbegin(), inner.rend());  // the next one last
    std::vector<std::string> reached;
    int followed = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.back());
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (reached.empty()) return "leaves the tree";
            reached.pop_back();
            continue;
        }
        reached.push_back(std::move(part));
        const fs::path path = joined(root, reached);
        auto type = platform::fs::link_status(path);
        if (!type) {
            if (type.error().missing) continue;
            return "cannot be followed";
        }
        if (*type != platform::fs::FileType::link) continue;
        if (++followed > max_links_followed) return "goes round in a loop";
        std::error_code error;
        const fs::path target = fs::read_symlink(path, error);
        if (error) return "cannot be followed";
        if (target.is_absolute()) return "leaves the tree";
        reached.pop_back();
        const std::vector<std::string> parts(target.begin(), target.end());
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    }
    return std::nullopt;
}

// Every symbolic link of the unpacked tree, followed as the tree finally stands: a later entry
// can change where an earlier link leads, and a hard link can move a link to another depth.
std::expected<void, std::string> check_links(const fs::path& root) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        const bool link = it->is_symlink(error);
        if (error) break;
        if (!link) continue;
        const fs::path inner = it->path().lexically_relative(root);
        if (auto fault = link_fault(root, {inner.begin(), inner.end()})) {
            return std::unexpected(
                fmt::format("link `{}/{}` {}", top_directory, inner.string(), *fault));
        }
    }
    if (error) return std::unexpected(system_error("the new tree", error.value()));
    return {};
}

// Points one entry into `root`, or says why the archive is not a release.
std::expected<bool, std::string> place(archive_entry* entry, const fs::path& root) {
    const char* name = archive_entry_pathname(entry);
    // A hard link is the kind of its target, which the archive names earlier.
    const bool hard_link = archive_entry_hardlink(entry) != nullptr;
    switch (hard_link ? AE_IFREG : archive_entry_filetype(entry)) {
        case AE_IFREG:
        case AE_IFDIR:
        case AE_IFLNK:
            break;
        default:
            return std::unexpected(
                fmt::format("entry `{}` is a device, FIFO or socket", name ? name : ""));
    }
    if ((archive_entry_mode(entry) & (S_ISUID | S_ISGID)) != 0) {
        return std::unexpected(fmt::format("entry `{}` has set-id bits", name ? name : ""));
    }
    auto inner = inner_path(name);
    if (!inner) return std::unexpected(inner.error());
    if (inner->empty()) {
        if (archive_entry_filetype(entry) != AE_IFDIR) {
            return std::unexpected(fmt::format("`{}` is not a directory", top_directory));
        }
        return false;  // the fresh directory itself stands for it
    }
    if (const char* link = archive_entry_hardlink(entry)) {
        auto target = inner_path(link);
        if (!target || target->empty()) {
            return std::unexpected(fmt::format("link `{}` leaves the tree", name));
        }
        archive_entry_copy_hardlink(entry, joined(root, *target).c_str());
    }
    archive_entry_copy_pathname(entry, joined(root, *inner).c_str());
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    return true;
}

// An odd entry in our own signed archive means a bad release: it fails the install rather than
// being left out.
std::expected<void, std::string> unpack(ByteView bytes, const fs::path& root) {
    auto place_in_release =
        [&root](archive_entry* entry) -> std::expected<platform::archive::Entry, std::string> {
        auto placed = place(entry, root);
        if (!placed) return std::unexpected(placed.error());
        return *placed ? platform::archive::Entry::write : platform::archive::Entry::skip;
    };
    return platform::archive::extract_gzip_tar(bytes, place_in_release);
}

// The mode of the regular file at `path`, not following a symbolic link; nothing for anything else.
std::optional<mode_t> regular_file_mode(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return status.st_mode;
}

std::expected<void, std::string> check_tree(const fs::path& root) {
    if (!regular_file_mode(root / release_marker)) {
        return std::unexpected(fmt::format("the release lacks `{}`", release_marker));
    }
    const auto executable = regular_file_mode(root / executable_name);
    if (!executable || (*executable & S_IXUSR) == 0) {
        return std::unexpected(
            fmt::format("the release lacks the executable `{}`", executable_name));
    }
    return {};
}

int exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

// Puts `fresh` where `target` stands; `fresh` then names the old tree.
std::expected<void, std::string> swap_into_place(const fs::path& fresh, const fs::path& target) {
    if (exchange(fresh, target) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOTSUP) {
        return std::unexpected(system_error("the application could not be replaced", errno));
    }
    // The file system cannot exchange: move the old tree aside, the new one in, and the old one
    // back should that fail.
    fs::path aside = fresh;
    aside += ".old";
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        return std::unexpected(system_error("the application could not be replaced", errno));
    }
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        const int error = errno;
        if (::rename(aside.c_str(), target.c_str()) != 0) {
            // The old tree stays where it is, and the player learns where: nothing else would
            // tell that the application is gone from its place.
            return std::unexpected(fmt::format(
                "{}; the old application could not be put back and lies in `{}`",
                system_error("the application could not be replaced", error), aside.string()));
        }
        return std::unexpected(system_error("the application could not be replaced", error));
    }
    if (::rename(aside.c_str(), fresh.c_str()) != 0) (void)platform::fs::remove_all_forced(aside);
    return {};
}

}  // namespace

std::expected<fs::path, std::string> install_into(const fs::path& application_dir,
                                                  ByteView archive) {
    std::error_code error;
    const fs::path target = fs::weakly_canonical(application_dir, error);
    if (error) return std::unexpected(system_error("the application directory", error.value()));
    if (!regular_file_mode(target / release_marker)) {
        return std::unexpected(fmt::format("`{}` is not an installed application (it lacks `{}`)",
                                           target.string(), release_marker));
    }
    std::string pattern =
        (target.parent_path() / fmt::format(".{}-update-XXXXXX", target.filename().string()))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int failure = errno;
        return std::unexpected(system_error(
            fmt::format("the folder `{}` cannot be written", target.parent_path().string()),
            failure));
    }
    const fs::path fresh = pattern;
    auto ready = unpack(archive, fresh);
    if (ready) ready = check_links(fresh);
    if (ready) ready = check_tree(fresh);
    // Directories get the usual permissions rather than mkdtemp's private ones.
    if (ready && ::chmod(fresh.c_str(), 0755) != 0) {
        ready = std::unexpected(system_error("the new tree", errno));
    }
    if (ready) ready = swap_into_place(fresh, target);
    // Our own trees are removed forced: an archive can bring folders that their owner may not
    // write, and a plain removal stops at those for anyone but root.
    if (!ready) {
        (void)platform::fs::remove_all_forced(fresh);
        return std::unexpected(ready.error());
    }
    // `fresh` now names the old tree; a failure to remove it leaves a stray copy, nothing worse.
    (void)platform::fs::remove_all_forced(fresh);
    return target / executable_name;
}

std::string exec_in_place(const fs::path& executable) {
    // The new process must not inherit our sockets, pipes and files.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        std::error_code error;
        for (fs::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
             it.increment(error)) {
            const int fd = std::atoi(it->path().filename().c_str());
            if (fd > 2) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
    }
    const std::string path = executable.string();
    char* const arguments[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), arguments);
    return system_error(fmt::format("`{}` could not be started", path), errno);
}

}  // namespace platform::updater
