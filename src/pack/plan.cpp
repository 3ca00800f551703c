#include "pack/plan.hpp"

#include <cstring>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"

namespace pack {
namespace {

namespace fs = platform::fs;

enum class ReadOutcome { read, missing, failed };

struct ReadResult {
    ReadOutcome outcome;
    std::string error;
};

// A growable buffer that is not zero-filled: every file is read over the previous one, so only
// one file is held at a time and no byte is written twice.
class ReadBuffer {
  public:
    platform::ByteView view() const { return {data_.get(), size_}; }

    // Reads the whole file.
    ReadResult fill(const std::filesystem::path& path) {
        // The path comes from the pack; the file layer refuses one with a NUL byte.
        auto file = fs::InputFile::open(path);
        if (!file) {
            // A file where a folder of the path belongs counts as missing too, as when a pack
            // turns a file into a folder. Nothing is at the path, so the file is to be downloaded.
            if (file.error().missing) return {ReadOutcome::missing, {}};
            return {ReadOutcome::failed, std::move(file.error().text)};
        }
        size_ = 0;
        if (auto status = file->status()) {
            // A folder where the file belongs, as when a pack turns a folder into a file: the
            // file is not there, so it is to be downloaded; the sync clears the folder first
            // when everything in it is the launcher's own and no longer wanted.
            if (status->type == fs::FileType::directory) return {ReadOutcome::missing, {}};
            // One more byte than the size, so that reaching the end needs no extra growth.
            if (status->type == fs::FileType::file) {
                reserve(static_cast<std::size_t>(status->size) + 1);
            }
        }
        while (true) {
            if (size_ == capacity_) reserve(capacity_ * 2 + 64 * 1024);
            auto n = file->read({data_.get() + size_, capacity_ - size_});
            if (!n) return {ReadOutcome::failed, std::move(n.error())};
            if (*n == 0) break;
            size_ += *n;
        }
        return {ReadOutcome::read, {}};
    }

  private:
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        std::unique_ptr<std::uint8_t[]> bigger(new std::uint8_t[capacity]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace

std::expected<Plan, std::string> plan(const std::vector<PackFile>& files,
                                      const std::filesystem::path& game_dir,
                                      const std::set<std::string>& installed,
                                      const OptionChoice& enabled) {
    Plan result;
    ReadBuffer buffer;
    for (const PackFile& file : files) {
        if (file.option && !enabled(file.option->id)) {
            result.left_out.insert(file.path);
            continue;
        }
        result.wanted.insert(file.path);
        const std::filesystem::path full = game_dir / file.path;

        bool current = false;
        if (file.preserve) {
            current = fs::status(full).has_value();
        } else {
            ReadResult read = buffer.fill(full);
            if (read.outcome == ReadOutcome::failed) {
                return std::unexpected(fmt::format("{} konnte nicht gelesen werden: {}",
                                                   fs::display_path(file.path),
                                                   read.error));
            }
            if (read.outcome == ReadOutcome::read) {
                Hasher hasher(file.hash.algo);
                hasher.update(buffer.view());
                current = std::move(hasher).finish() == file.hash.hex;
            }
        }
        if (!current) result.downloads.push_back(file);
    }
    for (const std::string& path : installed) {
        if (!result.wanted.contains(path)) result.stale.push_back(path);
    }
    std::erase_if(result.left_out,
                  [&](const std::string& path) { return result.wanted.contains(path); });
    return result;
}

}  // namespace pack
