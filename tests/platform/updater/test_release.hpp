#pragma once

// Release archives and scratch application directories for the update tests.

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"

namespace test_support {

struct ArchiveEntry {
    ArchiveEntry(std::string path, std::string content = "", unsigned type = AE_IFREG,
                 unsigned mode = 0644, std::string link = "", bool hard = false)
        : path(std::move(path)),
          content(std::move(content)),
          type(type),
          mode(mode),
          link(std::move(link)),
          hard(hard) {}
    std::string path;
    std::string content;
    unsigned type = AE_IFREG;
    unsigned mode = 0644;
    std::string link;  // a symbolic link's target, or with `hard` the hard link's
    bool hard = false;
};

// A tar of `entries` in memory, gzip'd unless told otherwise.
inline std::string make_archive(const std::vector<ArchiveEntry>& entries, bool gzip = true) {
    std::string out;
    archive* writer = archive_write_new();
    archive_write_set_format_pax_restricted(writer);
    if (gzip) archive_write_add_filter_gzip(writer);
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(
        writer, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
            return static_cast<la_ssize_t>(length);
        },
        nullptr);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.mode);
        if (e.hard) {
            archive_entry_set_hardlink(entry, e.link.c_str());
        } else if (e.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, e.link.c_str());
        }
        if (e.type == AE_IFREG && !e.hard) archive_entry_set_size(entry, e.content.size());
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG && !e.hard)
            archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// A release tree with the marker, an icon and `executable` as `ambrel-launcher`.
inline std::vector<ArchiveEntry> release_entries(std::string executable) {
    return {
        {"ambrel-launcher/", "", AE_IFDIR, 0755},
        {"ambrel-launcher/ambrel-launcher", std::move(executable), AE_IFREG, 0755},
        {"ambrel-launcher/.ambrel-release", "", AE_IFREG, 0644},
        {"ambrel-launcher/icons/", "", AE_IFDIR, 0755},
        {"ambrel-launcher/icons/128x128.png", "\x89PNG new", AE_IFREG, 0644},
    };
}

inline void write_file(const std::filesystem::path& path, std::string_view text, unsigned mode) {
    write_text(path, text);
    ::chmod(path.c_str(), mode);
}

// An installed application directory of the old version.
inline void make_application_dir(const std::filesystem::path& dir) {
    write_file(dir / "ambrel-launcher", "#!/bin/sh\necho old\n", 0755);
    write_file(dir / ".ambrel-release", "", 0644);
    write_file(dir / "icons" / "128x128.png", "\x89PNG old", 0644);
}

// What a snapshot tells of each entry beyond its kind, permissions and a file's bytes.
enum class Detail { contents, with_times_and_links };

// Every file under `dir` with its kind, permissions and bytes, in name order; with its
// modification time and a link's target too where `detail` asks for them.
inline std::string snapshot(const std::filesystem::path& dir, Detail detail = Detail::contents) {
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::ostringstream line;
        line << entry.path().lexically_relative(dir).string() << " " << std::oct << info.st_mode;
        if (detail == Detail::with_times_and_links) {
            line << " " << std::dec << info.st_mtime;
            if (S_ISLNK(info.st_mode))
                line << " -> " << std::filesystem::read_symlink(entry.path());
        }
        if (S_ISREG(info.st_mode)) {
            std::ifstream in(entry.path(), std::ios::binary);
            line << " " << in.rdbuf();
        }
        lines.push_back(line.str());
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

}  // namespace test_support
