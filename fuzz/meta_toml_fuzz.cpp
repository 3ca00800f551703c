// Reads arbitrary bytes as a metafile, labelled as its index entry would label it.
#include "description_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The label is the path an index entry would give a metafile, so every error text must begin
    // with that path.
    return fuzz::read_document<pack::MetaToml>(
        data, size, "mods/example.pw.toml", [](const auto& record) {
            std::size_t total =
                record.name.size() + record.filename.size() + record.side.value_or("").size() +
                record.download.url.value_or("").size() + record.download.hash_format.size() +
                record.download.hash.size() + record.download.mode.value_or("").size();
            // option is optional: only when it is present are its two flags (each adding 0 or 1)
            // and its description read.
            if (record.option) {
                total += record.option->optional + record.option->default_ +
                         record.option->description.size();
            }
            return total;
        });
}
