/*
 * Converts between Java's modified UTF-8 and ordinary UTF-8 by way of UTF-16 code units. Reading
 * decodes each one-, two- or three-byte form into a unit, then joins surrogate pairs into code
 * points for utf8::append. Writing decodes UTF-8 into code points, splits those above U+FFFF into
 * surrogates, and encodes each unit on its own.
 */
#include "platform/nbt/modified_utf8.hpp"

#include <cstdint>

#include "platform/utf8/utf8.hpp"

namespace platform::nbt {
namespace {

// A continuation byte has the bits 10 in its top two places, which covers 0x80 to 0xBF.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}
bool is_high_surrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Encodes one UTF-16 unit in one to three bytes. A zero unit skips the one-byte form, so a NUL
// comes out as C0 80 and the output never holds a zero byte.
void append_unit(std::string& out, char32_t unit) {
    if (unit != 0 && unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

}  // namespace

std::optional<std::string> from_modified_utf8(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        // The lead byte alone fixes the length. A continuation byte (0x80 to 0xBF) or any byte
        // from 0xF0 up gets 0 and fails.
        const std::size_t length = lead < 0x80             ? 1
                                   : (lead & 0xE0) == 0xC0 ? 2
                                   : (lead & 0xF0) == 0xE0 ? 3
                                                           : 0;
        if (length == 0 || at + length > bytes.size()) return std::nullopt;
        char32_t unit = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            if (!is_continuation(next)) return std::nullopt;
            unit = (unit << 6) | (next & 0x3F);
        }
        units += static_cast<char16_t>(unit);
        at += length;
    }

    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            const char32_t low = units[++i];
            utf8::append(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        } else {
            // utf8::append turns a lone surrogate into U+FFFD.
            utf8::append(out, unit);
        }
    }
    return out;
}

std::string to_modified_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t code_point : utf8::decode(text)) {
        if (code_point < 0x10000) {
            append_unit(out, code_point);
        } else {
            // U+1F600 gives offset 0xF600, so the units are D83D and DE00, each written as three
            // bytes.
            const char32_t offset = code_point - 0x10000;
            append_unit(out, 0xD800 + (offset >> 10));
            append_unit(out, 0xDC00 + (offset & 0x3FF));
        }
    }
    return out;
}

}  // namespace platform::nbt
