// Reads arbitrary bytes as pack.toml.
#include "description_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::read_document<pack::PackToml>(data, size, "pack.toml", [](const auto& record) {
        std::size_t total = record.name.size() + record.version.value_or("").size() +
                            record.index.file.size() + record.index.hash_format.size() +
                            record.index.hash.size();
        // Every key and value of the versions map adds its length, so each entry is read; an
        // absent version counts as empty through value_or.
        for (const auto& [key, value] : record.versions) total += key.size() + value.size();
        return total;
    });
}
