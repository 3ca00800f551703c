// Reads arbitrary bytes as index.toml. Besides the sanitizers, it checks that every failure is
// one of the two error forms, led by the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pack/description.hpp"
#include "platform/bytes.hpp"

namespace {

constexpr std::string_view kLabel = "index.toml";

void sink(std::size_t value) {
    volatile std::size_t kept = value;
    (void)kept;
}

bool is_error_text(const std::string& text) {
    const std::string not_text = std::string(kLabel) + " ist kein gültiger Text.";
    const std::string faulty = std::string(kLabel) + " ist fehlerhaft: ";
    if (text == not_text) return true;
    return text.size() > faulty.size() + 1 && text.starts_with(faulty) && text.ends_with('\n');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = pack::parse<pack::IndexToml>(platform::ByteView(data, size), kLabel);
    if (record) {
        std::size_t total = record->hash_format.size();
        for (const auto& entry : record->files) {
            total += entry.file.size() + entry.hash.size() + entry.hash_format.value_or("").size() +
                     entry.alias.value_or("").size() + entry.metafile + entry.preserve;
        }
        sink(total);
    } else if (!is_error_text(record.error())) {
        std::abort();
    }
    return 0;
}
