#pragma once

// Writing a gzip-compressed tar archive held in memory to disk with libarchive. The caller decides
// entry by entry, before anything of it reaches the disk, where it goes: the callback rewrites the
// entry's path (and a hard link's target) to its place, skips it, or fails the whole extraction.

#include <archive_entry.h>

#include <expected>
#include <functional>
#include <string>

#include "platform/bytes.hpp"

namespace platform::archive {

enum class Entry { write, skip };

using Place = std::function<std::expected<Entry, std::string>(archive_entry* entry)>;

struct Options {
    // Also refuse to write through a symbolic link that an earlier entry made.
    bool refuse_symlinked_parents = false;
};

// Entries keep their permission bits (as `place` leaves them, not narrowed by the umask) and
// their modification times; owners and extended attributes are not restored. Input without a
// gzip header is refused ("not a gzip-compressed archive"), although libarchive would read a
// plain tar too. Errors are libarchive's texts.
std::expected<void, std::string> extract_gzip_tar(ByteView bytes, const Place& place,
                                                  Options options = {});

}  // namespace platform::archive
