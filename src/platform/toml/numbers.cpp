/*
 * Checks and converts TOML integer and float tokens. The shape rules are checked here first:
 * digits of the base, underscores only between digits, no leading zeros, and a sign only on
 * decimals. Integers are then built up in unsigned 64 bits against a signed limit. Floats, once
 * checked, lose their underscores and are converted by the C library in the "C" locale.
 */
#include "platform/toml/numbers.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include <locale.h>

namespace platform::toml::detail {

namespace {

int digit_value(char c, int base) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    // Letters count in either case, but only when below the base: 'a' is 10, so it fails in base
    // 10, and '8' fails in base 8.
    return d < base ? d : -1;
}

// Digits of `base` with single underscores between them; at least one digit.
bool valid_digits(std::string_view s, int base) {
    if (s.empty()) return false;
    bool previous_digit = false;
    for (const char c : s) {
        if (c == '_') {
            if (!previous_digit) return false;
            previous_digit = false;
        } else if (digit_value(c, base) >= 0) {
            previous_digit = true;
        } else {
            return false;
        }
    }
    // A trailing underscore leaves previous_digit false, so "1_" fails just like "_1" and "1__2".
    return previous_digit;
}

std::string without_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        if (c != '_') out += c;
    }
    return out;
}

bool is_prefixed(std::string_view token) {
    return token.size() >= 2 && token[0] == '0' &&
           (token[1] == 'x' || token[1] == 'o' || token[1] == 'b');
}

}  // namespace

bool looks_like_float(std::string_view token) {
    // Hex tokens such as "0x1E" contain 'E' but are integers.
    if (is_prefixed(token)) return false;
    return token.find_first_of(".eE") != std::string_view::npos || token.ends_with("inf") ||
           token.ends_with("nan");
}

std::expected<std::int64_t, std::string> parse_integer(std::string_view token) {
    int base = 10;
    bool negative = false;
    std::string_view digits = token;
    if (is_prefixed(token)) {
        // Prefixed integers take no sign and are not held to the leading-zero rule; "0x" alone
        // leaves no digits and fails below.
        base = token[1] == 'x' ? 16 : token[1] == 'o' ? 8 : 2;
        digits = token.substr(2);
    } else {
        if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        // "0" and "-0" pass, "007" does not.
        if (digits.size() > 1 && digits[0] == '0') {
            return std::unexpected("leading zeros are not allowed");
        }
    }
    if (!valid_digits(digits, base)) return std::unexpected("invalid integer");

    // One more is allowed when negative, since 9223372036854775808 is the magnitude of the
    // smallest int64.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c == '_') continue;
        const auto d = static_cast<std::uint64_t>(digit_value(c, base));
        // Checks that value * base + d stays within limit without overflowing. For
        // "-9223372036854775808" the last step has value 922337203685477580 and d 8; (limit - 8) /
        // 10 equals value, so it passes.
        if (value > (limit - d) / static_cast<std::uint64_t>(base)) {
            return std::unexpected("integer out of range");
        }
        value = value * static_cast<std::uint64_t>(base) + d;
    }
    if (negative) {
        // Two's complement: 0 - value fits even for the smallest int64.
        return static_cast<std::int64_t>(0 - value);
    }
    return static_cast<std::int64_t>(value);
}

std::expected<double, std::string> parse_float(std::string_view token) {
    std::string_view s = token;
    bool negative = false;
    // The sign is taken off here and put back at the end, so strtod_l below sees only unsigned
    // text.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "inf") {
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    }
    if (s == "nan") {
        return negative ? -std::numeric_limits<double>::quiet_NaN()
                        : std::numeric_limits<double>::quiet_NaN();
    }

    const std::size_t exponent_at = s.find_first_of("eE");
    const std::string_view mantissa = s.substr(0, exponent_at);
    const std::size_t dot = mantissa.find('.');
    const std::string_view whole = mantissa.substr(0, dot);
    // At least one digit must come before the point or exponent, so ".5" is refused; "1." fails on
    // its empty fraction below.
    if (!valid_digits(whole, 10)) return std::unexpected("invalid float");
    if (whole.size() > 1 && whole[0] == '0')
        return std::unexpected("leading zeros are not allowed");
    if (dot != std::string_view::npos && !valid_digits(mantissa.substr(dot + 1), 10)) {
        return std::unexpected("invalid float");
    }
    bool negative_exponent = false;
    if (exponent_at != std::string_view::npos) {
        std::string_view exponent = s.substr(exponent_at + 1);
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
            negative_exponent = exponent[0] == '-';
            exponent.remove_prefix(1);
        }
        if (!valid_digits(exponent, 10)) return std::unexpected("invalid float");
    } else if (dot == std::string_view::npos) {
        return std::unexpected("invalid float");
    }

    // The text is checked above, so the C library only converts it; its "C" locale keeps the
    // decimal point a '.' whatever locale the program runs in.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    const std::string plain = without_underscores(s);
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(plain.c_str(), &end, c_locale);
    // Any byte strtod_l did not consume makes the token invalid.
    if (end != plain.c_str() + plain.size()) return std::unexpected("invalid float");
    // Too small to tell from zero reads as (nearly) zero; too large has no binary64 value.
    if (errno == ERANGE && !negative_exponent) return std::unexpected("float out of range");
    return negative ? -value : value;
}

}  // namespace platform::toml::detail
