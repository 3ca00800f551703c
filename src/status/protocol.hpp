#pragma once

// The bytes of the game's server-list status exchange, without any I/O: the VarInt, the
// handshake and status request the client sends, and the reading of the one reply packet.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/bytes.hpp"

namespace status {

// The largest reply packet we accept, checked before anything of that size is allocated.
inline constexpr std::uint32_t max_reply_length = 1'048'576;

struct PlayerCounts {
    std::uint64_t online = 0;
    std::uint64_t max = 0;

    friend bool operator==(const PlayerCounts&, const PlayerCounts&) = default;
};

// Appends a VarInt: 7 bits a byte from the least significant group up, the high bit set on every
// byte but the last; one to five bytes. A negative 32-bit value goes in as its two's complement.
void append_varint(platform::Bytes& out, std::uint32_t value);

// Takes a VarInt one byte at a time, so that it can be read straight off a connection. At most
// five bytes; value bits beyond the 32nd are dropped.
class VarIntReader {
  public:
    enum class Step { more, done, too_long };

    Step take(std::uint8_t byte);
    std::uint32_t value() const { return value_; }

  private:
    std::uint32_t value_ = 0;
    int taken_ = 0;
};

struct VarInt {
    std::uint32_t value = 0;
    std::size_t length = 0;  // bytes it took
};

// The VarInt at the start of `bytes`; nothing when they end inside it or it runs past five bytes.
std::optional<VarInt> read_varint(platform::ByteView bytes);

// What the client sends in its one write: the handshake announcing a status request for `host`
// and `port` (protocol version -1, next state 1), framed with its length, then the status request.
platform::Bytes status_request(std::string_view host, std::uint16_t port);

// Reads a reply packet, its length prefix already taken off: a packet id that is not looked at,
// then a text field with a JSON object whose players.online and players.max are the counts.
// Bytes after the text field are ignored.
std::optional<PlayerCounts> read_reply(platform::ByteView packet);

// players.online and players.max of one JSON text (only whitespace around the value). Both must
// be written as non-negative integers that fit in 64 bits; a fraction or an exponent fails.
std::optional<PlayerCounts> read_player_counts(std::string_view json_text);

}  // namespace status
