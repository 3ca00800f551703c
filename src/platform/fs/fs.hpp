#pragma once

// Thin POSIX file operations that report the operating system's error text. Paths that come from
// outside (a pack, a record a person may edit) can carry a NUL byte, which a POSIX call would
// silently cut the path at; every operation here refuses such a path instead.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"

namespace platform::fs {

inline constexpr const char* nul_in_path_text = "file name contained an unexpected NUL byte";

using Done = std::expected<void, std::string>;

// The operating system's text for an errno value ("No such file or directory").
std::string error_text(int error);

// The path as a C string, or the NUL text.
std::expected<const char*, std::string> native(const std::filesystem::path& path);

// A path as it is written into a text for a person or a log line: control bytes (a NUL, a line
// feed) are shown as "\x00", "\x0a" and so on, since they would cut or break the text; every
// other byte stays as it is.
std::string display_path(std::string_view path);

// The whole file; a directory or any read failure gives the system's text.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates the directory and every missing ancestor (0777 before the umask); an existing
// directory is no error.
Done create_directories(const std::filesystem::path& path);

// Creates or truncates the file (0666 before the umask) and writes all bytes.
Done write_file(const std::filesystem::path& path, ByteView bytes);

// Replaces `to` with `from` in one step.
Done rename(const std::filesystem::path& from, const std::filesystem::path& to);

// A failed operation on a path. `missing` says whether the failure was that nothing is there
// (nothing at the path, or a file where one of its folders belongs).
struct PathError {
    std::string text;
    bool missing = false;
};

// Removes a file (not a directory).
std::expected<void, PathError> remove_file(const std::filesystem::path& path);

// Removes an empty directory. Only nothing at the path counts as missing here: the system answers
// a file in the directory's own place with the same error as a file where one of its folders
// belongs, and a file left in the directory's place is no directory that is gone.
std::expected<void, PathError> remove_directory(const std::filesystem::path& path);

// Removes the path and everything below it; nothing there is no error.
Done remove_all(const std::filesystem::path& path);

// A removal of a tree that stopped: the entry that could not be removed (or listed), and the
// system's text.
struct RemovalError {
    std::filesystem::path path;
    std::string text;
};

// As remove_all, for a tree whose folders may have come without write or search permission for
// their owner (from an archive, or from another hand): emptying a folder needs both, so every
// folder in the tree, the path itself included, is given them first. Symbolic links are neither
// followed nor changed, and files keep their modes; a path ending in separators names what is at
// the path without them, so a link there is removed, not followed. A path whose last component
// is "." or ".." is refused before anything is touched, as it names a folder reached through what
// stands before it. Stops at the first entry it cannot remove.
std::expected<void, RemovalError> remove_all_forced(const std::filesystem::path& path);

// The absolute path with every symbolic link, "." and ".." resolved; it must exist.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path);

enum class FileType { file, directory, link, other };

// What is at the path, symbolic links followed.
std::expected<FileType, PathError> status(const std::filesystem::path& path);
// What is at the path itself: a symbolic link there is reported as one, not followed.
std::expected<FileType, PathError> link_status(const std::filesystem::path& path);

// An open descriptor, closed when dropped. Every descriptor opened here is closed on exec, so a
// child process never inherits one by accident.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return fd_; }
    // Hands the descriptor over; this one no longer closes it.
    int release();

  private:
    int fd_ = -1;
};

// A file open for reading, closed when dropped.
class InputFile {
  public:
    static std::expected<InputFile, PathError> open(const std::filesystem::path& path);

    struct Status {
        FileType type;
        std::uint64_t size;  // in bytes; meaningful for a file only
    };
    // What the open file is; a directory can be opened, but not read.
    std::expected<Status, std::string> status() const;
    // Reads up to buffer.size() bytes; 0 at the end of the file.
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t> buffer);

  private:
    explicit InputFile(int fd) : fd_(fd) {}
    Descriptor fd_;
};

// A file open for writing, closed when dropped.
class OutputFile {
  public:
    // Creates or truncates (0666 before the umask).
    static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
    // Opens for appending, creating it when missing.
    static std::expected<OutputFile, std::string> append(const std::filesystem::path& path);

    // Writes all bytes; a write that accepts none is a failure.
    Done write(ByteView bytes);
    // Hands the written bytes to the system (our writes are unbuffered) and closes the file,
    // reporting a failure of the close itself.
    Done close();

    // A second handle to the same open file that shares its write position, so that what two
    // writers write through the two lands in the file in the order in which it is written. It is
    // above the standard streams, so it can be handed to a child process as one of them.
    std::expected<OutputFile, std::string> share() const;
    // The descriptor, for a child process to write to; it stays owned by this file.
    int descriptor() const { return fd_.get(); }

  private:
    explicit OutputFile(int fd) : fd_(fd) {}
    Descriptor fd_;
};

}  // namespace platform::fs
