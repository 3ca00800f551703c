// Domain to ASCII: label by label, so that the length and hyphen limits of DNS registration,
// which libidn2 always enforces, do not reject hosts that browsers accept.
#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/url/host.hpp"
#include "platform/url/punycode.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::url {

namespace {

constexpr std::string_view invalid_idn = "invalid international domain name";

bool is_ascii(std::u32string_view text) {
    return std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; });
}

bool is_label_separator(char32_t c) {
    // FULL STOP and the three full stops that the IDNA mapping turns into it.
    return c == U'.' || c == U'\u3002' || c == U'\uFF0E' || c == U'\uFF61';
}

std::string ascii_lower(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a')
                                           : static_cast<char>(c));
    }
    return out;
}

// UTS 46 processing (nontransitional, NFC) of one label through libidn2.
std::optional<std::string> idn2_label_to_ascii(std::u32string_view label) {
    const std::string text = utf8::encode(label);
    char* raw = nullptr;
    const int rc = idn2_to_ascii_8z(text.c_str(), &raw, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    std::unique_ptr<char, decltype(&idn2_free)> out(raw, &idn2_free);
    if (rc != IDN2_OK || !out) return std::nullopt;
    return std::string(out.get());
}

// The mapped Unicode form of a label that libidn2 accepted (it hands back the ASCII form).
std::optional<std::u32string> mapped_form(std::u32string_view label) {
    const auto ascii = idn2_label_to_ascii(label);
    if (!ascii) return std::nullopt;
    if (ascii->starts_with("xn--")) return punycode_decode(std::string_view(*ascii).substr(4));
    return utf8::decode(*ascii);
}

// Maps a hyphen-free piece of a label. Long pieces are cut where two ASCII characters meet, a
// place where normalisation cannot join anything, so that no part exceeds libidn2's limits.
std::optional<std::u32string> map_piece(std::u32string_view piece) {
    std::u32string out;
    std::size_t i = 0;
    while (i < piece.size()) {
        if (piece[i] < 0x80 && (i + 1 == piece.size() || piece[i + 1] < 0x80)) {
            const char32_t c = piece[i];
            out.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++i;
            continue;
        }
        // One ASCII character (which may take a combining mark) and the non-ASCII run after it.
        std::size_t end = i + 1;
        while (end < piece.size() && piece[end] >= 0x80) ++end;
        const auto mapped = mapped_form(piece.substr(i, end - i));
        if (!mapped) return std::nullopt;
        out += *mapped;
        i = end;
    }
    return out;
}

// True for an ASCII result whose Unicode form itself begins with "xn--": a label that only
// looked like an A-label after mapping, which is no valid label.
bool maps_to_fake_a_label(std::string_view ascii) {
    if (!ascii.starts_with("xn--")) return false;
    const auto decoded = punycode_decode(ascii.substr(4));
    return !decoded || decoded->starts_with(U"xn--");
}

std::optional<std::string> unicode_label_to_ascii(std::u32string_view label) {
    if (const auto whole = idn2_label_to_ascii(label)) {
        if (maps_to_fake_a_label(*whole)) return std::nullopt;
        return whole;
    }
    // libidn2 refuses hyphens in the third and fourth place, at the start or end, and labels
    // longer than DNS allows; browsers accept all of these. Map the parts between hyphens on
    // their own and encode the joined result. Checks that need the whole label (bidi, joiners)
    // are then only applied within each part.
    const bool has_hyphen = label.find(U'-') != std::u32string_view::npos;
    if (!has_hyphen && label.size() < 60) return std::nullopt;
    std::u32string mapped;
    std::size_t start = 0;
    while (true) {
        const auto hyphen = label.find(U'-', start);
        const auto piece =
            label.substr(start, hyphen == std::u32string_view::npos ? std::u32string_view::npos
                                                                    : hyphen - start);
        const auto piece_mapped = map_piece(piece);
        if (!piece_mapped) return std::nullopt;
        mapped += *piece_mapped;
        if (hyphen == std::u32string_view::npos) break;
        mapped.push_back(U'-');
        start = hyphen + 1;
    }
    if (mapped.starts_with(U"xn--")) return std::nullopt;
    if (is_ascii(mapped)) return ascii_lower(mapped);
    const auto encoded = punycode_encode(mapped);
    if (!encoded) return std::nullopt;
    return "xn--" + *encoded;
}

// An ASCII label in "xn--" form must decode to a valid label that encodes back to itself.
bool valid_a_label(std::string_view label) {
    const auto decoded = punycode_decode(label.substr(4));
    if (!decoded || decoded->empty() || is_ascii(*decoded)) return false;
    const auto again = unicode_label_to_ascii(*decoded);
    return again && *again == label;
}

// The packaged libidn2 has older mapping tables. Newer Unicode maps CAPITAL SHARP S to the
// small sharp s (not "ss") and ignores the Mongolian vowel separator and the deprecated format
// characters instead of refusing them; browsers follow the newer tables.
std::u32string with_newer_mappings(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c == U'\u1E9E') {
            out.push_back(U'\u00DF');
        } else if (c != U'\u180E' && !(c >= U'\u206A' && c <= U'\u206F')) {
            out.push_back(c);
        }
    }
    return out;
}

// Every label of a domain that holds a non-ASCII code point through the full processing: the
// Unicode labels mapped and encoded, the ASCII ones lower-cased, where an "xn--" label must
// also decode to a valid label.
std::expected<std::string, std::string> unicode_domain_to_ascii(std::u32string_view domain) {
    const std::u32string text = with_newer_mappings(domain);
    if (text.find(U'\0') != std::u32string::npos) {
        return std::unexpected(std::string("invalid domain character"));
    }
    std::string result;
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && !is_label_separator(text[end])) ++end;
        const std::u32string_view label = std::u32string_view(text).substr(start, end - start);
        if (is_ascii(label)) {
            const std::string lower = ascii_lower(label);
            if (lower.starts_with("xn--") && !valid_a_label(lower)) {
                return std::unexpected(std::string(invalid_idn));
            }
            result += lower;
        } else {
            const auto ascii = unicode_label_to_ascii(label);
            if (!ascii) return std::unexpected(std::string(invalid_idn));
            result += *ascii;
        }
        if (end == text.size()) break;
        result.push_back('.');
        start = end + 1;
    }
    return result;
}

}  // namespace

std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    const std::u32string text = utf8::decode(domain);
    // A domain that is all ASCII is only lower-cased, as browsers do: its "xn--" labels stay as
    // they are, even those that do not decode to a valid label.
    std::string result;
    if (is_ascii(text)) {
        result = ascii_lower(text);
    } else {
        auto ascii = unicode_domain_to_ascii(text);
        if (!ascii) return std::unexpected(ascii.error());
        result = std::move(*ascii);
    }
    if (result.empty()) return std::unexpected(std::string("empty host"));
    if (std::any_of(result.begin(), result.end(), [](char c) {
            return is_forbidden_domain_code_point(static_cast<unsigned char>(c));
        })) {
        return std::unexpected(std::string("invalid domain character"));
    }
    return result;
}

}  // namespace platform::url
