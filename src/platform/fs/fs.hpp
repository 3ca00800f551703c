#pragma once

// Thin POSIX file operations that report the operating system's error text. Paths that come from
// outside (a pack, a record a person may edit) can carry a NUL byte, which a POSIX call would
// silently cut the path at; every operation here refuses such a path instead.

#include <expected>
#include <filesystem>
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

// Removes a file (not a directory). `missing` says whether the failure was that it did not exist
// (nothing at the path, or a file where one of its folders belongs).
struct RemoveError {
    std::string text;
    bool missing = false;
};
std::expected<void, RemoveError> remove_file(const std::filesystem::path& path);

// A file open for writing, closed when dropped.
class OutputFile {
  public:
    // Creates or truncates (0666 before the umask).
    static std::expected<OutputFile, std::string> create(const std::filesystem::path& path);
    // Opens for appending, creating it when missing.
    static std::expected<OutputFile, std::string> append(const std::filesystem::path& path);

    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Writes all bytes; a write that accepts none is a failure.
    Done write(ByteView bytes);
    // Hands the written bytes to the system (our writes are unbuffered) and closes the file,
    // reporting a failure of the close itself.
    Done close();

  private:
    explicit OutputFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform::fs
