#pragma once

// Shared body of the description fuzz targets: reads arbitrary bytes as one document kind and,
// besides the sanitizers, checks that every failure is one of the two error forms, led by the
// label. `measure` touches every field of a record that was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pack/description.hpp"
#include "platform/bytes.hpp"

namespace fuzz {

inline bool is_error_text(const std::string& text, std::string_view label) {
    const std::string not_text = std::string(label) + " ist kein gültiger Text.";
    const std::string faulty = std::string(label) + " ist fehlerhaft: ";
    if (text == not_text) return true;
    return text.size() > faulty.size() + 1 && text.starts_with(faulty) && text.ends_with('\n');
}

template <class Record, class Measure>
int read_document(const std::uint8_t* data, std::size_t size, std::string_view label,
                  Measure measure) {
    const auto record = pack::parse<Record>(platform::ByteView(data, size), label);
    if (record) {
        volatile std::size_t kept = measure(*record);
        (void)kept;
    } else if (!is_error_text(record.error(), label)) {
        std::abort();
    }
    return 0;
}

}  // namespace fuzz
