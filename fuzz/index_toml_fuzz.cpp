// Reads arbitrary bytes as index.toml.
#include "description_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::read_document<pack::IndexToml>(data, size, "index.toml", [](const auto& record) {
        std::size_t total = record.hash_format.size();
        for (const auto& entry : record.files) {
            // value_or("") counts an absent optional field as empty, and the flags metafile and
            // preserve each add 0 or 1, so every field of each entry is read.
            total += entry.file.size() + entry.hash.size() + entry.hash_format.value_or("").size() +
                     entry.alias.value_or("").size() + entry.metafile + entry.preserve;
        }
        return total;
    });
}
