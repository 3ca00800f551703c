/*
 * Builds the short value descriptions used in the record readers' type errors: a kind name, then
 * the value in backticks or double quotes. quoted walks the text one UTF-8 sequence at a time
 * through utf8::sequence_at, escaping quotes, backslashes and controls and replacing bytes that
 * start no sequence.
 */
#include "platform/describe/describe.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"

namespace platform::describe {
namespace {

// std::to_chars with a format but no precision gives the shortest round-trip digits in fixed form,
// and a missing point is added: 5.0 gives "5.0", 1e20 gives "100000000000000000000.0".
std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation of the largest double needs 309 digits, of the smallest 327 characters.
    std::array<char, 400> buf{};
    const auto result =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    std::string out(buf.data(), result.ptr);
    if (out.find('.') == std::string::npos) out += ".0";
    return out;
}

// Compared as code points, so a C1 control encoded as two UTF-8 bytes is caught as one character.
bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

std::string integer(std::int64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string integer(std::uint64_t value) {
    return fmt::format("integer `{}`", value);
}

std::string floating_point(double value) {
    return fmt::format("floating point `{}`", float_text(value));
}

std::string boolean(bool value) {
    return fmt::format("boolean `{}`", value);
}

std::string string(std::string_view text) {
    return "string " + quoted(text);
}

std::string missing_field(std::string_view key) {
    return fmt::format("missing field `{}`", key);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto sequence = utf8::sequence_at(text, i);
        // An invalid byte advances by one only, so decoding picks up again at the very next byte.
        if (!sequence) {
            utf8::append(out, U'\uFFFD');
            ++i;
            continue;
        }
        const char32_t c = sequence->code_point;
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (is_control(c)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                } else {
                    // Copies the sequence's original bytes rather than re-encoding the code point.
                    out.append(text.substr(i, sequence->length));
                }
        }
        i += sequence->length;
    }
    out += '"';
    return out;
}

}  // namespace platform::describe
