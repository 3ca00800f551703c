#include "platform/utf8/utf8.hpp"

#include <algorithm>
#include <cstdint>

namespace platform::utf8 {

namespace {

// How far the bytes at `i` follow the pattern of one well-formed sequence: the number of bytes
// that fit before the first one that does not (0 when the byte at `i` starts no sequence), and
// whether they make up the whole sequence.
struct Scan {
    std::size_t length;
    bool complete;
};

Scan scan(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0x100;
    };
    const unsigned lead = byte(0);
    if (lead < 0x80) return {1, true};
    // Continuation bytes needed, and the range the first of them must lie in: a narrower one
    // after E0 and F0 (overlong forms), ED (surrogates) and F4 (past U+10FFFF).
    std::size_t needed = 0;
    unsigned lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {0, false};
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        const unsigned b = byte(k);
        if (b < lower || b > upper) return {k, false};
        lower = 0x80;
        upper = 0xBF;
    }
    return {needed + 1, true};
}

// Length of the well-formed sequence at `i`, or 0 when it is ill-formed.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const Scan s = scan(text, i);
    return s.complete ? s.length : 0;
}

}  // namespace

std::optional<std::size_t> find_invalid(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::nullopt;
}

void append(std::string& out, char32_t code_point) {
    const auto c = static_cast<std::uint32_t>(code_point);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        append(out, U'\uFFFD');
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t n = sequence_length(text, i);
        if (n == 0) {
            append(out, U'\uFFFD');
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::optional<Sequence> sequence_at(std::string_view text, std::size_t at) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return std::nullopt;
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    char32_t code_point = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) code_point = (code_point << 6) | (byte(k) & 0x3F);
    return Sequence{code_point, length};
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (const auto sequence = sequence_at(text, i)) {
            out.push_back(sequence->code_point);
            i += sequence->length;
        } else {
            // The bytes that still fit the sequence go with the replacement; a lead byte that
            // starts none goes alone.
            out.push_back(U'\uFFFD');
            i += std::max<std::size_t>(scan(text, i).length, 1);
        }
    }
    return out;
}

std::string encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t code_point : text) append(out, code_point);
    return out;
}

}  // namespace platform::utf8
