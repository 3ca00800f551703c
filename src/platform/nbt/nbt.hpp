#pragma once

// The game's Named Binary Tag format, uncompressed and big-endian, as the game stores servers.dat.
// Every tag type is kept, so a file read and written back keeps all values it does not concern.
//
// Strings are UTF-8 here. The format holds them in Java's modified UTF-8 (NUL as C0 80, a
// character past U+FFFF as its two UTF-16 surrogates, three bytes each); reading converts them,
// and a surrogate without its partner, which UTF-8 cannot hold, becomes U+FFFD. Writing converts
// back; bytes that are not UTF-8 are written as U+FFFD.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/bytes.hpp"

namespace platform::nbt {

enum class TagType : std::uint8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

struct Value;

// All elements have the list's element type. An empty list may name any type; the game writes
// End for it.
struct List {
    TagType element_type = TagType::End;
    std::vector<Value> items;

    friend bool operator==(const List&, const List&) = default;
};

// The format gives the order of a compound's members no meaning, and a name that stands twice
// keeps its last value, as in the game.
using Compound = std::unordered_map<std::string, Value>;

using ByteArray = std::vector<std::int8_t>;
using IntArray = std::vector<std::int32_t>;
using LongArray = std::vector<std::int64_t>;

// One tag's payload. The alternatives stand in the order of the tag ids, from Byte (1) on.
struct Value {
    using Data = std::variant<std::int8_t, std::int16_t, std::int32_t, std::int64_t, float, double,
                              ByteArray, std::string, List, Compound, IntArray, LongArray>;
    Data data;

    TagType type() const { return static_cast<TagType>(data.index() + 1); }

    // Floating-point values compare by their bits: a NaN equals itself and 0.0 differs from -0.0,
    // so equal values are written as the same bytes.
    friend bool operator==(const Value& a, const Value& b);
};

// Lists and arrays longer than this are refused, on reading and on writing.
inline constexpr std::int64_t max_length = 100'000'000;
// Compounds and lists nest at most this deep, the root compound counting as the first level; it
// bounds the recursion of reading, writing and destroying a value read from any input.
inline constexpr std::size_t max_depth = 512;

// Reads a file whose root is a named compound; the root's name is read and dropped. Bytes after
// the root are ignored, as the game's own reader ignores them.
std::expected<Compound, std::string> read(ByteView bytes);

// Writes the root compound with the empty name. Fails for a string longer than 65,535 bytes in
// the format, a list or array longer than max_length, a list element of another type than its
// list's, or nesting deeper than max_depth.
std::expected<Bytes, std::string> write(const Compound& root);

}  // namespace platform::nbt
