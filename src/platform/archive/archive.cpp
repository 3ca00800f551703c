#include "platform/archive/archive.hpp"

#include <archive.h>

#include <cstring>
#include <memory>

namespace platform::archive {
namespace {

struct FreeReader {
    void operator()(::archive* reader) const { archive_read_free(reader); }
};
struct FreeWriter {
    void operator()(::archive* writer) const { archive_write_free(writer); }
};

std::string error_of(::archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? text : "unknown archive error";
}

// The disk writer's texts name only the step ("Write failed"); the system's error that made it
// fail says why.
std::unexpected<std::string> disk_error(::archive* writer) {
    std::string text = error_of(writer);
    if (const int error = archive_errno(writer); error > 0) {
        text += ": ";
        text += std::strerror(error);
    }
    return std::unexpected(std::move(text));
}

// The disk writer reports a failed write() of an entry's data, or of its mode or times at the
// entry's end, as a mere warning and goes on, leaving a file of the right size with a hole where
// the disk ran full. Whatever it warns about while writing is a part of an entry that did not
// reach the disk, so only a clean status passes.
std::expected<void, std::string> copy_data(::archive* reader, ::archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status < ARCHIVE_WARN) return std::unexpected(error_of(reader));
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
            return disk_error(writer);
        }
    }
}

}  // namespace

std::expected<void, std::string> extract_gzip_tar(ByteView bytes, const Place& place) {
    std::unique_ptr<::archive, FreeReader> reader(archive_read_new());
    std::unique_ptr<::archive, FreeWriter> writer(archive_write_disk_new());
    if (!reader || !writer) return std::unexpected("out of memory");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Entries arrive with absolute paths below the caller's directory, so libarchive's guard
    // against absolute paths cannot be used; the callers' `place` keeps them below it.
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);

    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return std::unexpected(error_of(reader.get()));
    }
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
        auto placed = place(entry);
        if (!placed) return std::unexpected(placed.error());
        if (*placed == Entry::skip) continue;
        // A hard link to itself names nothing to make. libarchive passes over it with a warning,
        // the only warning it gives when an entry begins, so it is left out here and any status
        // but a clean one means that the entry could not be made.
        if (const char* link = archive_entry_hardlink(entry);
            link != nullptr && std::strcmp(link, archive_entry_pathname(entry)) == 0) {
            continue;
        }
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return disk_error(writer.get());
        }
        // Only a file, or a hard link (whose data, where it carries any, the writer puts into
        // the file it links to), has somewhere on the disk for data to go. Other entries may
        // carry data too (GNU tar's incremental format gives each folder its listing); the writer
        // would warn that it has no file for it, though nothing failed to reach the disk, so it
        // is passed over, as tar does.
        if (archive_entry_filetype(entry) == AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return disk_error(writer.get());
    }
    // Closing applies the directories' own permissions and times, deferred until their
    // contents are written.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) return disk_error(writer.get());
    return {};
}

}  // namespace platform::archive
