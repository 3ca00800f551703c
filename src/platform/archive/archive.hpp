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

// Entries keep their permission bits (as `place` leaves them, not narrowed by the umask) and
// their modification times; owners and extended attributes are not restored. Input without a
// gzip header is refused ("not a gzip-compressed archive"), although libarchive would read a
// plain tar too. Errors are libarchive's texts, followed by the system's where writing to the disk
// failed ("Write failed: No space left on device"). A failed write of any part of an entry, its
// data, size or mode, fails the extraction; what was written until then stays for the caller to
// remove. Data that an entry other than a file carries (GNU tar's incremental format gives each
// folder its listing) has nowhere to go and is passed over, as tar does.
//
// Nothing is written through a symbolic link, whatever `place` decided: an entry whose way down,
// or whose hard link's target's way, passes a link or anything else that is not a directory fails
// the extraction, however long its path (libarchive looks at it directory by directory), and a
// link standing at an entry's own name is replaced rather than followed. A caller that would
// rather leave such an entry out skips it in `place`.
std::expected<void, std::string> extract_gzip_tar(ByteView bytes, const Place& place);

}  // namespace platform::archive
