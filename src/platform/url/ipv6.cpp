/*
 * Parses and serialises the IPv6 addresses found between URL brackets. parse_ipv6 walks the code
 * points with one cursor, filling 16-bit pieces left to right and noting where a "::" appeared;
 * the pieces written after it are moved to the end of the array at the close. serialize_ipv6
 * writes the pieces in lower-case hex and chooses which zero run to write as "::".
 */
#include "platform/url/ipv6.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/url/percent_encode.hpp"

namespace platform::url {

std::expected<Ipv6Address, std::string> parse_ipv6(std::u32string_view input) {
    const auto failure = [] { return std::unexpected(std::string("invalid IPv6 address")); };
    Ipv6Address address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // at gives 0 past the end, so lookahead never reads out of range.
    const auto at = [&](std::size_t i) -> char32_t { return i < input.size() ? input[i] : 0; };
    const auto eof = [&] { return p >= input.size(); };

    // A leading ':' must be part of "::"; a lone one, as in ":1", fails.
    if (at(p) == ':' && !eof()) {
        if (at(p + 1) != ':' || p + 1 >= input.size()) return failure();
        p += 2;
        ++piece;
        compress = piece;
    }
    while (!eof()) {
        if (piece == 8) return failure();
        if (input[p] == ':') {
            if (compress) return failure();
            ++p;
            ++piece;
            // compress is the index just past the slot reserved for the "::", which therefore
            // always stands for at least one zero piece: with seven other pieces, the piece == 8
            // check refuses an eighth.
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && !eof() && is_hex_digit(input[p])) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(input[p]));
            ++p;
            ++length;
        }
        if (!eof() && input[p] == '.') {
            if (length == 0) return failure();
            // The hex digits just read were the first IPv4 number, so the cursor goes back to
            // reread them as decimal; two pieces must still be free.
            p -= length;
            if (piece > 6) return failure();
            int numbers_seen = 0;
            while (!eof()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (input[p] == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return failure();
                    }
                }
                if (eof() || input[p] < '0' || input[p] > '9') return failure();
                while (!eof() && input[p] >= '0' && input[p] <= '9') {
                    const auto number = static_cast<unsigned>(input[p] - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return failure();
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return failure();
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return failure();
            // The IPv4 part must end the address; the inner loop above fails on anything after its
            // fourth number.
            break;
        }
        if (!eof() && input[p] == ':') {
            ++p;
            if (eof()) return failure();
        } else if (!eof()) {
            return failure();
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return failure();
    }
    return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    // Find the first longest run of zero pieces; a single zero piece is not compressed.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out;
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before has already written its ':', so a run not at the start adds only
            // one more; 1:0:0:0:0:0:0:0 becomes "1::".
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) out += ':';
    }
    return out;
}

}  // namespace platform::url
