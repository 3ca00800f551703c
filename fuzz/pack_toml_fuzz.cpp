// Reads arbitrary bytes as pack.toml. Besides the sanitizers, it checks that every failure is
// one of the two error forms, led by the label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pack/description.hpp"
#include "platform/bytes.hpp"

namespace {

constexpr std::string_view kLabel = "pack.toml";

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
    const auto record = pack::parse<pack::PackToml>(platform::ByteView(data, size), kLabel);
    if (record) {
        std::size_t total = record->name.size() + record->version.value_or("").size() +
                            record->index.file.size() + record->index.hash_format.size() +
                            record->index.hash.size();
        for (const auto& [key, value] : record->versions) total += key.size() + value.size();
        sink(total);
    } else if (!is_error_text(record.error())) {
        std::abort();
    }
    return 0;
}
