// Reads any bytes as NBT. Whatever reads must write, unless a string grows past the format's
// limit (a raw NUL read takes two bytes written), and must read back as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/nbt/nbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace nbt = platform::nbt;
    const auto root = nbt::read(platform::ByteView(data, size));
    if (!root) {
        if (root.error().empty()) std::abort();
        return 0;
    }
    const auto written = nbt::write(*root);
    if (!written) {
        if (written.error() != "string too long") std::abort();
        return 0;
    }
    const auto again = nbt::read(*written);
    if (!again || *again != *root) std::abort();
    return 0;
}
