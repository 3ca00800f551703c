/*
 * Percent-encodes and decodes URL text against nested code point sets. percent_encode decodes
 * UTF-8 into code points and passes each one to percent_encode_append. That function asks
 * in_encode_set whether the point belongs to the chosen set, and if so writes every UTF-8 byte of
 * it as %XX in upper-case hex. percent_decode works on bytes instead, so its result may not form
 * valid UTF-8.
 */
#include "platform/url/percent_encode.hpp"

#include "platform/utf8/utf8.hpp"

namespace platform::url {

namespace {

bool in_c0_control_set(char32_t c) {
    // Anything above '~' counts too, so 0x7F and every non-ASCII point is encoded in each set.
    return c <= 0x1F || c > 0x7E;
}

bool in_query_set(char32_t c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_path_set(char32_t c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_set(char32_t c) {
    // The range '[' to '^' takes in '[', '\', ']' and '^'.
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

}  // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    switch (set) {
        case EncodeSet::c0_control:
            return in_c0_control_set(c);
        case EncodeSet::fragment:
            return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::query:
            return in_query_set(c);
        case EncodeSet::special_query:
            return in_query_set(c) || c == '\'';
        case EncodeSet::path:
            return in_path_set(c);
        case EncodeSet::userinfo:
            return in_userinfo_set(c);
        case EncodeSet::component:
            return in_userinfo_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    }
    // Reached only for a value outside the enumerators; such a set encodes everything.
    return true;
}

void percent_encode_append(std::string& out, char32_t code_point, EncodeSet set) {
    if (!in_encode_set(code_point, set)) {
        // Only points up to 0x7E reach here, because each set contains everything above that, so
        // the cast to char keeps the value.
        out.push_back(static_cast<char>(code_point));
        return;
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string bytes;
    utf8::append(bytes, code_point);
    for (unsigned char b : bytes) {
        out.push_back('%');
        // Example: 'é' is C3 A9 in UTF-8 and becomes %C3%A9; the high nibble 0xC of the first byte
        // picks 'C'.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
}

std::string percent_encode(std::string_view text, EncodeSet set) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : utf8::decode(text)) percent_encode_append(out, c, set);
    return out;
}

bool is_hex_digit(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    return static_cast<int>(c - 'A' + 10);
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Two more characters must follow the '%'. A '%' among the last two characters, or one
        // followed by a non-hex character, falls through and is copied as it is.
        if (c == '%' && i + 2 < text.size() &&
            is_hex_digit(static_cast<unsigned char>(text[i + 1])) &&
            is_hex_digit(static_cast<unsigned char>(text[i + 2]))) {
            out.push_back(
                static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                  hex_value(static_cast<unsigned char>(text[i + 2]))));
            // Skips the two digits, and the loop's ++i steps past the last of them. Example: "%2f"
            // gives 2*16+15 = 0x2F, which is '/'.
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace platform::url
