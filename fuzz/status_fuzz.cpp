// Reads arbitrary bytes as a status reply packet (after its length prefix) and as the JSON text
// alone, and checks that every VarInt read from the input reads back the same once written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/bytes.hpp"
#include "status/protocol.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const platform::ByteView input(data, size);
    (void)status::read_reply(input);
    (void)status::read_player_counts(platform::as_text(input));

    if (auto number = status::read_varint(input)) {
        platform::Bytes written;
        status::append_varint(written, number->value);
        auto again = status::read_varint(written);
        if (!again || again->value != number->value || again->length != written.size() ||
            written.size() > number->length) {
            std::abort();
        }
    }
    return 0;
}
