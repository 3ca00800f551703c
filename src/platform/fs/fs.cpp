#include "platform/fs/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::fs {

std::string error_text(int error) {
    return std::strerror(error);
}

std::expected<const char*, std::string> native(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) return std::unexpected(nul_in_path_text);
    return text.c_str();
}

std::string display_path(std::string_view path) {
    std::string shown;
    shown.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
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
    auto name = native(path);
    if (!name) return std::unexpected(name.error());
    int fd;
    do {
        fd = ::open(*name, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(error_text(errno));
    std::string text;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return std::unexpected(error_text(error));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

Done create_directories(const std::filesystem::path& path) {
    if (auto ok = native(path); !ok) return std::unexpected(ok.error());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(error.message());
    return {};
}

Done write_file(const std::filesystem::path& path, ByteView bytes) {
    auto file = OutputFile::create(path);
    if (!file) return std::unexpected(file.error());
    if (auto ok = file->write(bytes); !ok) return ok;
    return file->close();
}

Done rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = native(from);
    if (!source) return std::unexpected(source.error());
    auto target = native(to);
    if (!target) return std::unexpected(target.error());
    if (std::rename(*source, *target) != 0) return std::unexpected(error_text(errno));
    return {};
}

std::expected<void, RemoveError> remove_file(const std::filesystem::path& path) {
    auto name = native(path);
    if (!name) return std::unexpected(RemoveError{name.error(), false});
    // ENOTDIR: a file stands where a folder of the path belongs, so nothing can be at the path.
    if (::unlink(*name) != 0) {
        const int error = errno;
        return std::unexpected(RemoveError{error_text(error), error == ENOENT || error == ENOTDIR});
    }
    return {};
}

namespace {

std::expected<int, std::string> open_for_writing(const std::filesystem::path& path, int mode) {
    auto name = native(path);
    if (!name) return std::unexpected(name.error());
    int fd;
    do {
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

OutputFile::OutputFile(OutputFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

Done OutputFile::write(ByteView bytes) {
    if (fd_ < 0) return std::unexpected(error_text(EBADF));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd_, bytes.data(), bytes.size());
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
    if (fd_ < 0) return {};
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(error_text(errno));
    return {};
}

}  // namespace platform::fs
