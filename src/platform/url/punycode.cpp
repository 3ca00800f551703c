/*
 * Converts IDNA labels between Unicode code points and their Punycode form using the Bootstring
 * constants below. Both directions share adapt, which recomputes the bias after each inserted code
 * point, and the digit_value/digit_char pair, which map letters to 0–25 and digits to 26–35.
 * Decoding copies the basic prefix before the last '-' and then inserts each decoded point at a
 * running position. Encoding writes the basic points first, then one variable-length delta per
 * non-basic point in increasing code point order. Both refuse inputs longer than max_length and
 * fail on 32-bit overflow instead of wrapping.
 */
#include "platform/url/punycode.hpp"

#include <cstdint>

namespace platform::url {

namespace {

constexpr std::uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 0x80;
constexpr std::uint32_t max_code_point = 0x10FFFF;
// Labels far beyond any sane length are refused up front; it keeps the quadratic insert cheap.
constexpr std::size_t max_length = 4096;

// Scales delta down (by damp on the first call, by half later), adds a share for the label length,
// then counts base steps until it falls to 455 or below. Example: delta 700 on the first call
// becomes 1, then 2 with num_points 1, and the function returns 36*2/40 = 1.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t num_points, bool first_time) {
    delta = first_time ? delta / damp : delta / 2;
    delta += delta / num_points;
    std::uint32_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
        delta /= base - t_min;
        k += base;
    }
    return k + (base - t_min + 1) * delta / (delta + skew);
}

std::optional<std::uint32_t> digit_value(char c) {
    // Digits follow the letters: '0' is 26 and '9' is 35, while 'a' and 'A' are both 0.
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
    if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
    if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
    return std::nullopt;
}

char digit_char(std::uint32_t d) {
    return d < 26 ? static_cast<char>('a' + d) : static_cast<char>('0' + (d - 26));
}

}  // namespace

std::optional<std::u32string> punycode_decode(std::string_view encoded) {
    if (encoded.size() > max_length) return std::nullopt;
    std::u32string output;
    // Only the last '-' splits off the basic code points, so earlier hyphens belong to the prefix;
    // with no '-' the whole input is deltas.
    const auto delimiter = encoded.rfind('-');
    std::size_t in = 0;
    if (delimiter != std::string_view::npos) {
        for (std::size_t i = 0; i < delimiter; ++i) {
            const auto c = static_cast<unsigned char>(encoded[i]);
            if (c >= 0x80) return std::nullopt;
            output.push_back(c);
        }
        in = delimiter + 1;
    }
    std::uint32_t n = initial_n, i = 0, bias = initial_bias;
    while (in < encoded.size()) {
        const std::uint32_t old_i = i;
        std::uint32_t w = 1;
        // Reads one variable-length integer. Each digit's threshold t is clamped between t_min and
        // t_max; with bias 72, k = 36 gives 1 and k = 108 gives 26. A digit below t ends the
        // number.
        for (std::uint32_t k = base;; k += base) {
            if (in >= encoded.size()) return std::nullopt;
            const auto digit = digit_value(encoded[in++]);
            if (!digit) return std::nullopt;
            // Rejects before adding when digit*w would overflow i.
            if (*digit > (UINT32_MAX - i) / w) return std::nullopt;
            i += *digit * w;
            const std::uint32_t t = k <= bias ? t_min : (k >= bias + t_max ? t_max : k - bias);
            if (*digit < t) break;
            if (w > UINT32_MAX / (base - t)) return std::nullopt;
            w *= base - t;
        }
        const auto length = static_cast<std::uint32_t>(output.size() + 1);
        bias = adapt(i - old_i, length, old_i == 0);
        // i counts positions across every code point tried so far. Dividing by the new length
        // gives how far n advances, and the remainder is the insert position.
        if (i / length > max_code_point - n) return std::nullopt;
        n += i / length;
        i %= length;
        // Surrogates and values past U+10FFFF are not code points and are refused.
        if (n > max_code_point || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
        output.insert(output.begin() + i, static_cast<char32_t>(n));
        ++i;
    }
    return output;
}

std::optional<std::string> punycode_encode(std::u32string_view input) {
    if (input.size() > max_length) return std::nullopt;
    std::string output;
    for (char32_t c : input) {
        if (c < 0x80) output.push_back(static_cast<char>(c));
    }
    const auto basic_count = static_cast<std::uint32_t>(output.size());
    std::uint32_t handled = basic_count;
    // The '-' is written only when basic points exist, which keeps a label of only non-basic
    // points free of a delimiter.
    if (basic_count > 0) output.push_back('-');
    std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
    const auto total = static_cast<std::uint32_t>(input.size());
    while (handled < total) {
        std::uint32_t m = UINT32_MAX;
        for (char32_t c : input) {
            // m becomes the smallest code point not yet handled.
            if (c >= n && c < m) m = c;
        }
        // Each of the handled+1 positions is passed once per skipped value, hence the product; it
        // is checked before it can overflow.
        if ((m - n) > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : input) {
            if (c < n) {
                // Each smaller point already in the output shifts the insert position by one.
                if (++delta == 0) return std::nullopt;
            }
            if (c == n) {
                std::uint32_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    const std::uint32_t t =
                        k <= bias ? t_min : (k >= bias + t_max ? t_max : k - bias);
                    if (q < t) break;
                    output.push_back(digit_char(t + (q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                output.push_back(digit_char(q));
                // The first non-basic point scales by damp; later ones only halve.
                bias = adapt(delta, handled + 1, handled == basic_count);
                delta = 0;
                ++handled;
            }
        }
        // Accounts for the step from n to n+1 before the next round.
        ++delta;
        ++n;
    }
    return output;
}

}  // namespace platform::url
