#pragma once

#include <string>
#include <string_view>

namespace platform::url {

// The code point sets whose members are written as %XX, each a superset of the one before
// (except that fragment and query branch off the C0 control set separately).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component };

bool in_encode_set(char32_t code_point, EncodeSet set);

// Appends `code_point`, percent-encoding its UTF-8 bytes when it is in `set`.
void percent_encode_append(std::string& out, char32_t code_point, EncodeSet set);

// Encodes every code point of UTF-8 `text` that is in `set`.
std::string percent_encode(std::string_view text, EncodeSet set);

// Replaces each %XX (two hex digits) with its byte; any other '%' is kept as it is.
std::string percent_decode(std::string_view text);

bool is_hex_digit(char32_t c);
int hex_value(char32_t c);

}  // namespace platform::url
