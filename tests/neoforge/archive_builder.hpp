/*
 * TarEntry values, built by the helper functions, go in order into tar(), which streams
 * libarchive's output through a write callback into one byte buffer. listing() reads such a buffer
 * back and reports the names and link targets it holds. Each call owns its own writer or reader,
 * and nothing touches the disk.
 */
#pragma once

// Builds tar archives in memory with libarchive, gzip-compressed or plain, so that tests unpack
// real archives with exactly the entries they need, hostile ones included.

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bytes.hpp"

namespace neoforge_test {

// One archive member. Which fields tar() uses depends on kind: content only for files, link only
// for the two link kinds, and path, mode and mtime for every kind.
struct TarEntry {
    enum class Kind { file, directory, symlink, hardlink, fifo, char_device };
    Kind kind = Kind::file;
    std::string path;
    std::string content;  // a file's bytes
    std::string link;     // a symbolic link's or hard link's target
    unsigned mode = 0644;
    std::int64_t mtime = 1'600'000'000;
};

inline TarEntry file(std::string path, std::string content, unsigned mode = 0644,
                     std::int64_t mtime = 1'600'000'000) {
    return {TarEntry::Kind::file, std::move(path), std::move(content), {}, mode, mtime};
}
inline TarEntry directory(std::string path, unsigned mode = 0755,
                          std::int64_t mtime = 1'600'000'000) {
    return {TarEntry::Kind::directory, std::move(path), {}, {}, mode, mtime};
}
// No content is given, so tar() writes no data after a link's header, and mtime keeps its member
// default.
inline TarEntry symbolic_link(std::string path, std::string target) {
    return {TarEntry::Kind::symlink, std::move(path), {}, std::move(target), 0777};
}
inline TarEntry hard_link(std::string path, std::string target) {
    return {TarEntry::Kind::hardlink, std::move(path), {}, std::move(target), 0644};
}
// Neither fifo nor char_device carries content or a link, so only kind, path and mode are set
// here.
inline TarEntry special(TarEntry::Kind kind, std::string path) {
    return {kind, std::move(path), {}, {}, 0666};
}

enum class Compression { gzip, none };

// Gzip by default. Compression::none yields a plain tar stream, which the unpack tests use for an
// archive that is not gzip.
inline platform::Bytes tar(const std::vector<TarEntry>& entries,
                           Compression compression = Compression::gzip) {
    platform::Bytes out;
    archive* writer = archive_write_new();
    if (compression == Compression::gzip) archive_write_add_filter_gzip(writer);
    // The pax_restricted format writes ustar headers and adds pax extended headers only for
    // entries that need them, such as long paths.
    archive_write_set_format_pax_restricted(writer);
    // Appends each block libarchive hands over to the buffer passed as client data and reports the
    // full size as written, so libarchive sees no short writes.
    auto append = [](archive*, void* client, const void* data, size_t size) -> la_ssize_t {
        auto* bytes = static_cast<const std::uint8_t*>(data);
        static_cast<platform::Bytes*>(client)->insert(static_cast<platform::Bytes*>(client)->end(),
                                                      bytes, bytes + size);
        return static_cast<la_ssize_t>(size);
    };
    // &out becomes the client pointer of every append call. No open or close callback is needed
    // because the buffer lives until this function returns.
    if (archive_write_open(writer, &out, nullptr, append, nullptr) != ARCHIVE_OK) {
        throw std::runtime_error(archive_error_string(writer));
    }
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, e.mtime, 0);
        switch (e.kind) {
            case TarEntry::Kind::file:
                archive_entry_set_filetype(entry, AE_IFREG);
                // Only regular files get a size. Every other entry keeps size zero, so no data
                // follows its header.
                archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
                break;
            case TarEntry::Kind::directory:
                archive_entry_set_filetype(entry, AE_IFDIR);
                break;
            case TarEntry::Kind::symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, e.link.c_str());
                break;
            case TarEntry::Kind::hardlink:
                // A hard link is a regular-file header carrying the target's name. With size zero
                // it has no body of its own.
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, e.link.c_str());
                break;
            case TarEntry::Kind::fifo:
                archive_entry_set_filetype(entry, AE_IFIFO);
                break;
            case TarEntry::Kind::char_device:
                archive_entry_set_filetype(entry, AE_IFCHR);
                // Every char_device entry gets the same fixed device number.
                archive_entry_set_rdev(entry, makedev(1, 3));
                break;
        }
        if (archive_write_header(writer, entry) != ARCHIVE_OK) {
            throw std::runtime_error(archive_error_string(writer));
        }
        if (!e.content.empty()) archive_write_data(writer, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    // Closing flushes the last block, and with gzip the end of the compressed stream, into out.
    // The buffer is complete only after this call, so it must come before out is returned.
    archive_write_close(writer);
    archive_write_free(writer);
    return out;
}

// The entries' paths (and link targets after "->") as libarchive reads them back: proof that an
// archive really holds the hostile names a test means to feed the unpacker.
inline std::vector<std::string> listing(platform::ByteView bytes) {
    std::vector<std::string> names;
    archive* reader = archive_read_new();
    archive_read_support_filter_all(reader);
    archive_read_support_format_tar(reader);
    archive_read_open_memory(reader, bytes.data(), bytes.size());
    archive_entry* entry = nullptr;
    // The loop stops at the first header that is not ARCHIVE_OK, end of archive and error alike,
    // so a damaged archive yields only the names read before that point.
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        std::string name = archive_entry_pathname(entry);
        if (const char* link = archive_entry_symlink(entry)) name += std::string(" -> ") + link;
        // Hard link targets follow " => " and symbolic ones " -> ", which keeps the two kinds
        // apart in the listing.
        if (const char* link = archive_entry_hardlink(entry)) name += std::string(" => ") + link;
        names.push_back(std::move(name));
    }
    archive_read_free(reader);
    return names;
}

}  // namespace neoforge_test
