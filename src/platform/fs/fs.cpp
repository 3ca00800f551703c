/*
 * Wraps POSIX file calls and std::filesystem in functions that return std::expected, with the
 * system's error text as the error. Every path first passes native, which refuses an embedded NUL
 * byte, and PathError also marks errors that mean nothing is at the path. Descriptor owns one file
 * descriptor and closes it when destroyed or reassigned; InputFile and OutputFile read and write
 * through theirs, retrying calls interrupted by a signal. remove_all_forced checks and trims the
 * path, then remove_tree empties each folder before removing it.
 */
#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace platform::fs {

// The text is copied into a std::string at once, since strerror's buffer may be overwritten by a
// later call.
std::string error_text(int error) {
    return std::strerror(error);
}

std::expected<const char*, std::string> native(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // A NUL would cut the name short for the C calls; the returned pointer stays valid only as
    // long as path.
    if (text.find('\0') != std::string::npos) return std::unexpected(nul_in_path_text);
    return text.c_str();
}

std::string display_path(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // Only ASCII controls and DEL are escaped, byte by byte, so a tab shows as \x09, while
        // bytes from 0x80 up pass unchanged and UTF-8 names stay readable.
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char digits[] = "0123456789abcdef";
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    auto file = InputFile::open(path);
    if (!file) return std::unexpected(std::move(file.error().text));
    std::string text;
    std::uint8_t buffer[64 * 1024];
    while (true) {
        // Chunks are appended until read returns 0 at the end of the file; any read error discards
        // what was read so far.
        auto n = file->read(buffer);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        text.append(reinterpret_cast<const char*>(buffer), *n);
    }
    return text;
}

namespace {

// Runs a standard library operation that reports through an error code, on a path that has
// passed the NUL check.
template <class Operation>
Done checked(const std::filesystem::path& path, Operation operation) {
    // The error_code overloads report failure in error instead of throwing.
    if (auto ok = native(path); !ok) return std::unexpected(ok.error());
    std::error_code error;
    operation(path, error);
    if (error) return std::unexpected(error.message());
    return {};
}

}  // namespace

Done create_directories(const std::filesystem::path& path) {
    return checked(path, [](const std::filesystem::path& p, std::error_code& error) {
        std::filesystem::create_directories(p, error);
    });
}

Done write_file(const std::filesystem::path& path, ByteView bytes) {
    auto file = OutputFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto ok = file->write(bytes); !ok) return ok;
    // Closing is checked too, so an error the system reports only at close still fails the write.
    return file->close();
}

Done rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = native(from);
    if (!source) return std::unexpected(source.error());
    auto target = native(to);
    if (!target) return std::unexpected(target.error());
    // errno is read right after the failing call. On POSIX, std::rename replaces an existing
    // target in one step, which write_atomic relies on.
    if (std::rename(*source, *target) != 0) return std::unexpected(error_text(errno));
    return {};
}

namespace {

// ENOTDIR: a file stands where a folder of the path belongs, so nothing can be at the path.
bool is_missing(int error) {
    return error == ENOENT || error == ENOTDIR;
}

PathError path_error(int error) {
    return PathError{error_text(error), is_missing(error)};
}

FileType type_of(mode_t mode) {
    if (S_ISREG(mode)) return FileType::file;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::link;
    return FileType::other;
}

// Stat is ::stat or ::lstat, so status follows a final link while link_status reports the link
// itself.
template <class Stat>
std::expected<FileType, PathError> status_with(const std::filesystem::path& path, Stat stat) {
    auto name = native(path);
    // A NUL in the path makes it a bad path, not a missing one, so missing is false.
    if (!name) return std::unexpected(PathError{name.error(), false});
    struct stat info {};
    if (stat(*name, &info) != 0) return std::unexpected(path_error(errno));
    return type_of(info.st_mode);
}

}  // namespace

std::expected<void, PathError> remove_file(const std::filesystem::path& path) {
    auto name = native(path);
    if (!name) return std::unexpected(PathError{name.error(), false});
    if (::unlink(*name) != 0) return std::unexpected(path_error(errno));
    return {};
}

std::expected<void, PathError> remove_directory(const std::filesystem::path& path) {
    auto name = native(path);
    if (!name) return std::unexpected(PathError{name.error(), false});
    if (::rmdir(*name) != 0) {
        const int error = errno;
        // ENOTDIR is not counted as missing here, since rmdir also reports it when the path names
        // a file.
        return std::unexpected(PathError{error_text(error), error == ENOENT});
    }
    return {};
}

Done remove_all(const std::filesystem::path& path) {
    return checked(path, [](const std::filesystem::path& p, std::error_code& error) {
        std::filesystem::remove_all(p, error);
    });
}

namespace {

// Removes the path and what is below it, each folder's content before the folder. A folder is
// first given its owner's read, write and search permission, which emptying it needs; where that
// fails (a folder of another user) the removal below says what could not be done. Symbolic links
// are removed, never followed.
std::expected<void, RemovalError> remove_tree(const std::filesystem::path& path) {
    auto failed = [&path](int error) {
        return std::unexpected(RemovalError{path, error_text(error)});
    };
    struct stat info {};
    // lstat, so a link is seen as itself and unlinked below, never followed; a path that is
    // already gone counts as removed.
    if (::lstat(path.c_str(), &info) != 0) {
        if (is_missing(errno)) return {};
        return failed(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0 && !is_missing(errno)) return failed(errno);
        return {};
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU) {
        // lstat saw a folder, so nothing here means to change a link's target.
        (void)::fchmodat(AT_FDCWD, path.c_str(), (info.st_mode & 07777) | S_IRWXU,
                         AT_SYMLINK_NOFOLLOW);
    }
    // Listed in full first: a listing need not stay whole while entries leave the folder.
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    // The error_code constructor and increment avoid exceptions; an error ends the loop and is
    // reported before anything in the folder is removed.
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end;
         it.increment(error)) {
        entries.push_back(it->path());
    }
    if (error) return failed(error.value());
    // The first failure stops the removal and leaves the remaining entries in place.
    for (const auto& entry : entries) {
        if (auto removed = remove_tree(entry); !removed) return removed;
    }
    if (::rmdir(path.c_str()) != 0 && !is_missing(errno)) return failed(errno);
    return {};
}

// A trailing separator has the system follow a link at the path to its folder; without it the
// path names the link itself. The root keeps its one separator.
std::filesystem::path without_trailing_separators(const std::filesystem::path& path) {
    // "/a/b//" becomes "/a/b" and "/" stays "/".
    std::string name = path.native();
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    return name;
}

// "." and ".." name a folder reached through whatever stands before them, a link included, and
// ".." names one that holds more than the path. Neither can be removed as itself.
bool ends_in_dots(const std::filesystem::path& path) {
    const std::string& name = path.native();
    // With no separator, rfind gives npos and npos + 1 wraps to 0, so the whole name is taken;
    // "a/.." gives "..".
    const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
    return last == "." || last == "..";
}

}  // namespace

std::expected<void, RemovalError> remove_all_forced(const std::filesystem::path& path) {
    if (auto ok = native(path); !ok) return std::unexpected(RemovalError{path, ok.error()});
    const std::filesystem::path name = without_trailing_separators(path);
    // Checked after trimming, so "a/../" is refused as well.
    if (ends_in_dots(name)) {
        return std::unexpected(
            RemovalError{path, "refusing to remove a path whose last component is . or .."});
    }
    return remove_tree(name);
}

std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path) {
    auto name = native(path);
    if (!name) return std::unexpected(name.error());
    // realpath with a null buffer allocates the result with malloc, hence the std::free deleter.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(*name, nullptr), &std::free);
    if (!resolved) return std::unexpected(error_text(errno));
    return std::filesystem::path(resolved.get());
}

std::expected<FileType, PathError> status(const std::filesystem::path& path) {
    return status_with(path,
                       [](const char* name, struct stat* info) { return ::stat(name, info); });
}

std::expected<FileType, PathError> link_status(const std::filesystem::path& path) {
    return status_with(path,
                       [](const char* name, struct stat* info) { return ::lstat(name, info); });
}

Descriptor::Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}

// Self-assignment is skipped so the descriptor is not closed and then taken back from itself.
Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so neither the destructor nor a later move closes the handed-over descriptor.
int Descriptor::release() {
    return std::exchange(fd_, -1);
}

std::expected<InputFile, PathError> InputFile::open(const std::filesystem::path& path) {
    auto name = native(path);
    if (!name) return std::unexpected(PathError{name.error(), false});
    int fd;
    // O_CLOEXEC keeps the descriptor out of programs this process starts.
    do {
        fd = ::open(*name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(path_error(errno));
    return InputFile(fd);
}

std::expected<InputFile::Status, std::string> InputFile::status() const {
    struct stat info {};
    if (::fstat(fd_.get(), &info) != 0) return std::unexpected(error_text(errno));
    // st_size only means a length for a regular file, which is why ReadBuffer::fill checks the
    // type before using it.
    return Status{type_of(info.st_mode), static_cast<std::uint64_t>(info.st_size)};
}

std::expected<std::size_t, std::string> InputFile::read(std::span<std::uint8_t> buffer) {
    while (true) {
        // A short read is returned as it is and 0 means end of file, so callers loop until they
        // get 0.
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(error_text(errno));
    }
}

namespace {

std::expected<int, std::string> open_for_writing(const std::filesystem::path& path, int mode) {
    auto name = native(path);
    if (!name) return std::unexpected(name.error());
    int fd;
    do {
        // Mode 0666 is narrowed by the umask; mode adds O_TRUNC for create or O_APPEND for append.
        fd = ::open(*name, O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(error_text(errno));
    return fd;
}

}  // namespace

std::expected<OutputFile, std::string> OutputFile::create(const std::filesystem::path& path) {
    auto fd = open_for_writing(path, O_TRUNC);
    if (!fd) return std::unexpected(fd.error());
    return OutputFile(*fd);
}

std::expected<OutputFile, std::string> OutputFile::append(const std::filesystem::path& path) {
    auto fd = open_for_writing(path, O_APPEND);
    if (!fd) return std::unexpected(fd.error());
    return OutputFile(*fd);
}

Done OutputFile::write(ByteView bytes) {
    // A closed OutputFile, holding -1, refuses writes with EBADF's text.
    if (fd_.get() < 0) return std::unexpected(error_text(EBADF));
    while (!bytes.empty()) {
        // Partial writes are resumed by advancing the view; a write of 0 bytes is treated as an
        // I/O error so the loop cannot spin.
        ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (n == 0) return std::unexpected(error_text(EIO));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

Done OutputFile::close() {
    if (fd_.get() < 0) return {};
    // The descriptor is released first, so it counts as given up even when close fails; EINTR from
    // close is taken as closed.
    if (::close(fd_.release()) != 0 && errno != EINTR) return std::unexpected(error_text(errno));
    return {};
}

std::expected<OutputFile, std::string> OutputFile::share() const {
    // The copy takes the lowest free descriptor from 3 up, never standard input, output or error,
    // and shares the file offset and append mode with the original.
    const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return std::unexpected(error_text(errno));
    return OutputFile(fd);
}

}  // namespace platform::fs
