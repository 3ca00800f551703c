// Reads arbitrary bytes as a minisign signature file and as the Base64 of a public-key file; a
// signature file that reads must keep its trusted comment within the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/updater/signature.hpp"

namespace updater = platform::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (const auto file = updater::parse_signature_file(input)) {
        if (input.find(file->trusted_comment) == std::string_view::npos) std::abort();
    }
    (void)updater::parse_public_key(input);
    static const updater::Version version = updater::parse_version("0.2.0").value();
    (void)updater::verify_signature(updater::PublicKey{}, input, {}, version);
    return 0;
}
