#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::utf8 {

// Offset of the first byte that does not start a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points past U+10FFFF are ill-formed), or nothing when the text is valid.
std::optional<std::size_t> find_invalid(std::string_view text);

// Appends the UTF-8 form of a code point; a surrogate or a value past U+10FFFF becomes U+FFFD.
void append(std::string& out, char32_t code_point);

// The text with every ill-formed byte replaced by U+FFFD, for showing it to a person.
std::string printable(std::string_view text);

// The code points of the text, read as browsers read UTF-8 without a byte order mark: an
// ill-formed or cut-off sequence becomes one U+FFFD and the byte that broke it is read again.
// Never fails.
std::u32string decode(std::string_view text);

// The UTF-8 form of the code points; as with append(), surrogates and values past U+10FFFF
// become U+FFFD.
std::string encode(std::u32string_view text);

// The well-formed sequence that starts at `at`, or nothing when the byte there starts none.
struct Sequence {
    char32_t code_point;
    std::size_t length;
};
std::optional<Sequence> sequence_at(std::string_view text, std::size_t at);

}  // namespace platform::utf8
