// Reads any bytes as TOML; on an error the report is rendered too, since it slices the source
// line at the error's position.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/toml/toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto doc = platform::toml::parse(text);
    if (!doc) {
        const std::string report = platform::toml::render(text, doc.error());
        if (report.empty()) __builtin_trap();
    }
    return 0;
}
