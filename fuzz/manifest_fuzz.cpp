// Reads arbitrary bytes as a release manifest; whatever it accepts must name a version whose
// canonical text reads back to an equal version, and must give an entry for some key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/manifest.hpp"

namespace updater = platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto manifest = updater::parse_manifest(input);
    if (!manifest) return 0;
    const auto again = updater::parse_version(updater::to_string(manifest->version));
    if (!again || updater::compare(*again, manifest->version) != 0) std::abort();
    if (manifest->everywhere && !manifest->platforms.empty()) std::abort();
    std::vector<std::string> keys{"linux-x86_64"};
    for (const auto& platform : manifest->platforms) keys.push_back(platform.first);
    if (!manifest->platforms.empty() && !updater::entry_for(*manifest, keys)) std::abort();
    (void)updater::is_rfc3339_date_time(input);
    return 0;
}
