#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/utf8/utf8.hpp"

namespace {

namespace utf8 = platform::utf8;

struct DecodeCase {
    std::string_view bytes;
    std::u32string_view code_points;
};

// One U+FFFD for each ill-formed or cut-off sequence: the bytes that still fit the sequence go
// with it, the byte that broke it is read again.
TEST(Utf8Decode, ReplacesEachBrokenSequenceOnce) {
    const DecodeCase cases[] = {
        {"", U""},
        {"a\xC3\xA9z", U"a\u00E9z"},
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", U"\u20AC\U0001F600"},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         U"\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"\xFF", U"\uFFFD"},
        {"\x80\xBF", U"\uFFFD\uFFFD"},  // continuation bytes on their own
        {"\xC3", U"\uFFFD"},            // cut off at the end
        {"\xE2\x82", U"\uFFFD"},
        {"\xF0\x9F\x98", U"\uFFFD"},
        {"\xE2\x82z", U"\uFFFDz"},
        {"\xE2\x82\xC3\xA9", U"\uFFFD\u00E9"},              // the breaking byte starts the next one
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong: C0 starts no sequence
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
        {"\xF5\x80", U"\uFFFD\uFFFD"},
        {"a\xF1\x80\x80\xE1\x80\xC2"
         "b\x80"
         "c\x80\xBF"
         "d",
         U"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {std::string_view("a\0b", 3), std::u32string_view(U"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::decode(c.bytes), c.code_points) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8Encode, RoundTripsAndReplacesWhatUtf8CannotHold) {
    const std::u32string text = U"a\x7F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF";
    EXPECT_EQ(utf8::encode(text),
              "a\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    EXPECT_EQ(utf8::decode(utf8::encode(text)), text);
    const char32_t unencodable[] = {0xD800, 0xDFFF, 0x110000, 0xFFFFFFFF};
    for (const char32_t c : unencodable) {
        EXPECT_EQ(utf8::encode(std::u32string(1, c)), "\xEF\xBF\xBD") << std::hex << +c;
    }
}

// The checks share their reading of sequences with the decoder: where decoding replaces
// something, the text is not valid, and the first invalid offset is where that starts.
TEST(Utf8Check, FindsTheFirstIllFormedSequence) {
    const struct {
        std::string_view bytes;
        std::optional<std::size_t> invalid_at;
    } cases[] = {
        {"", std::nullopt},  {"a\xC3\xA9\xF4\x8F\xBF\xBF", std::nullopt},
        {"ab\xE2\x82", 2},   {"a\xE2\x82z", 1},
        {"\xED\xA0\x80", 0}, {"a\xC3\xA9\xF4\x90\x80\x80", 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::find_invalid(c.bytes), c.invalid_at) << testing::PrintToString(c.bytes);
    }
    const auto sequence = utf8::sequence_at("a\xF0\x9F\x98\x80", 1);
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->code_point, U'\U0001F600');
    EXPECT_EQ(sequence->length, 4u);
    EXPECT_FALSE(utf8::sequence_at("a\xF0\x9F\x98", 1));
    EXPECT_FALSE(utf8::sequence_at("a", 1));  // past the end
}

}  // namespace
