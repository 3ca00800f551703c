#include "platform/url/utf8.hpp"

#include "platform/utf8/utf8.hpp"

namespace platform::url {

std::u32string utf8_decode(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        // Lead byte: number of continuation bytes and the allowed range of the first one, so
        // overlong forms and surrogates are rejected the way the decoder in browsers does.
        std::size_t need = 0;
        char32_t cp = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0) lower = 0xA0;
            if (b0 == 0xED) upper = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0) lower = 0x90;
            if (b0 == 0xF4) upper = 0x8F;
        } else {
            out.push_back(U'\uFFFD');
            ++i;
            continue;
        }
        ++i;
        bool ok = true;
        for (std::size_t k = 0; k < need; ++k) {
            if (i >= n) {
                ok = false;
                break;
            }
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < lower || b > upper) {
                ok = false;
                break;
            }
            lower = 0x80;
            upper = 0xBF;
            cp = (cp << 6) | (b & 0x3F);
            ++i;
        }
        // A broken sequence yields one U+FFFD and the offending byte is looked at again.
        out.push_back(ok ? cp : U'\uFFFD');
    }
    return out;
}

std::string utf8_encode(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text) utf8::append(out, cp);
    return out;
}

}  // namespace platform::url
