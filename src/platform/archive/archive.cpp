#include "platform/archive/archive.hpp"

#include <archive.h>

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

std::expected<void, std::string> copy_data(::archive* reader, ::archive* writer) {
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

}  // namespace platform::archive
