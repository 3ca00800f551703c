/*
 * Reads and writes uncompressed big-endian NBT with a recursive-descent Reader and Writer over the
 * Value tree. Reader walks a byte view with one cursor, and each read either takes bytes from it
 * or fails with end of data. Counts are checked against the bytes left before anything is
 * reserved, and depth is checked against max_depth before each list or compound. Writer appends to
 * one byte buffer and moves it out from root, checking string, list and array limits as it goes.
 * Every failure is a short English text carried in std::expected.
 */
#include "platform/nbt/nbt.hpp"

#include <fmt/format.h>

#include <bit>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/nbt/modified_utf8.hpp"

namespace platform::nbt {
namespace {

using Failure = std::unexpected<std::string>;

constexpr const char* gzip_text = "gzip-compressed NBT is not supported";
constexpr const char* end_of_data_text = "unexpected end of data";
constexpr const char* root_text = "root is not a compound";
constexpr const char* list_length_text = "list too long";
constexpr const char* array_length_text = "array too long";
constexpr const char* negative_length_text = "negative length";
constexpr const char* depth_text = "nesting too deep";
constexpr const char* untyped_list_text = "list has elements but no element type";
constexpr const char* string_text = "malformed modified UTF-8 string";
constexpr const char* string_length_text = "string too long";
constexpr const char* mixed_list_text = "list element of another type than the list's";

// The unsigned integer of a number's size, which holds its bits.
template <typename Number>
using BitsOf = std::conditional_t<
    sizeof(Number) == 1, std::uint8_t,
    std::conditional_t<sizeof(Number) == 2, std::uint16_t,
                       std::conditional_t<sizeof(Number) == 4, std::uint32_t, std::uint64_t>>>;

std::string unknown_tag_text(unsigned type) {
    return fmt::format("unknown tag type {}", type);
}

// Ids 0 (End) to 12 (LongArray) are known, since the enum's values run without a gap between them.
bool is_known(std::uint8_t type) {
    return type <= static_cast<std::uint8_t>(TagType::LongArray);
}

// The fewest input bytes one payload of the type takes: a count checked against it bounds every
// allocation by what the rest of the input can hold.
std::size_t smallest_payload(TagType type) {
    // Strings start with a two-byte length and arrays with a four-byte count. A list starts with
    // its element type byte and a four-byte count, and a compound holds at least its End byte.
    switch (type) {
        case TagType::End:
            return 0;
        case TagType::Byte:
            return 1;
        case TagType::Short:
        case TagType::String:
            return 2;
        case TagType::Int:
        case TagType::Float:
        case TagType::ByteArray:
        case TagType::IntArray:
        case TagType::LongArray:
            return 4;
        case TagType::Long:
        case TagType::Double:
            return 8;
        case TagType::List:
            return 5;
        case TagType::Compound:
            return 1;
    }
    return 0;
}

// Parses from input_ with at_ as the only cursor. Each reading method either advances at_ past
// what it took or fails, and any failure ends the whole read.
class Reader {
  public:
    explicit Reader(ByteView input) : input_(input) {}

    // The root must start with the Compound id. Its name is read only to move past it and is then
    // dropped, and its members are read at depth 1.
    std::expected<Compound, std::string> root() {
        auto type = byte();
        if (!type) return Failure(type.error());
        if (*type != static_cast<std::uint8_t>(TagType::Compound)) return Failure(root_text);
        if (auto name = string(); !name) return Failure(name.error());
        return compound(1);
    }

  private:
    std::size_t remaining() const { return input_.size() - at_; }

    // Fails without moving at_ when fewer than count bytes are left. The view it returns points
    // into the input.
    std::expected<ByteView, std::string> take(std::size_t count) {
        if (count > remaining()) return Failure(end_of_data_text);
        auto bytes = input_.subspan(at_, count);
        at_ += count;
        return bytes;
    }

    template <typename Unsigned>
    std::expected<Unsigned, std::string> big_endian() {
        auto bytes = take(sizeof(Unsigned));
        if (!bytes) return Failure(bytes.error());
        Unsigned value = 0;
        for (const std::uint8_t b : *bytes) value = static_cast<Unsigned>((value << 8) | b);
        return value;
    }

    std::expected<std::uint8_t, std::string> byte() { return big_endian<std::uint8_t>(); }

    // Reads the number's bits as an unsigned value and reinterprets them. So FF read as int8_t
    // gives -1, and a float keeps its exact IEEE bits, NaNs included.
    template <typename Number>
    std::expected<Number, std::string> number() {
        auto bits = big_endian<BitsOf<Number>>();
        if (!bits) return Failure(bits.error());
        return std::bit_cast<Number>(*bits);
    }

    // A two-byte length, so at most 65,535 bytes, followed by the modified UTF-8 bytes. A
    // malformed string fails as a whole.
    std::expected<std::string, std::string> string() {
        auto length = big_endian<std::uint16_t>();
        if (!length) return Failure(length.error());
        auto bytes = take(*length);
        if (!bytes) return Failure(bytes.error());
        auto text = from_modified_utf8(as_text(*bytes));
        if (!text) return Failure(string_text);
        return std::move(*text);
    }

    // A list's or array's element count, checked before anything is sized from it.
    std::expected<std::size_t, std::string> count(const char* too_long_text,
                                                  std::size_t element_size) {
        // The count is read as a signed 32-bit number, so a count with the top bit set fails as
        // negative rather than becoming huge.
        auto declared = number<std::int32_t>();
        if (!declared) return Failure(declared.error());
        if (*declared < 0) return Failure(negative_length_text);
        if (*declared > max_length) return Failure(too_long_text);
        const auto elements = static_cast<std::size_t>(*declared);
        // elements is at most 100,000,000 and element_size at most 8, so the product cannot
        // overflow. A count that could not fit in the rest of the input fails here, before any
        // reserve.
        if (elements * element_size > remaining()) return Failure(end_of_data_text);
        return elements;
    }

    template <typename Element>
    std::expected<std::vector<Element>, std::string> array() {
        auto elements = count(array_length_text, sizeof(Element));
        if (!elements) return Failure(elements.error());
        std::vector<Element> out;
        out.reserve(*elements);
        // Each read is dereferenced unchecked because count has already proved that elements times
        // sizeof(Element) bytes remain.
        for (std::size_t i = 0; i < *elements; ++i) out.push_back(*number<Element>());
        return out;
    }

    // Lists and compounds are read one level deeper. End has no payload, so it fails as unknown
    // tag type 0.
    std::expected<Value, std::string> payload(TagType type, std::size_t depth) {
        switch (type) {
            case TagType::Byte:
                return wrap(number<std::int8_t>());
            case TagType::Short:
                return wrap(number<std::int16_t>());
            case TagType::Int:
                return wrap(number<std::int32_t>());
            case TagType::Long:
                return wrap(number<std::int64_t>());
            case TagType::Float:
                return wrap(number<float>());
            case TagType::Double:
                return wrap(number<double>());
            case TagType::ByteArray:
                return wrap(array<std::int8_t>());
            case TagType::String:
                return wrap(string());
            case TagType::List:
                return wrap(list(depth + 1));
            case TagType::Compound:
                return wrap(compound(depth + 1));
            case TagType::IntArray:
                return wrap(array<std::int32_t>());
            case TagType::LongArray:
                return wrap(array<std::int64_t>());
            case TagType::End:
                break;
        }
        return Failure(unknown_tag_text(static_cast<unsigned>(type)));
    }

    // Moves a successful read into the Value alternative of type T, or passes its error text on.
    template <typename T>
    static std::expected<Value, std::string> wrap(std::expected<T, std::string>&& read) {
        if (!read) return Failure(std::move(read.error()));
        return Value{std::move(*read)};
    }

    // The depth check comes first, so a chain of nested lists fails at level 513 before reading
    // that level's element type.
    std::expected<List, std::string> list(std::size_t depth) {
        if (depth > max_depth) return Failure(depth_text);
        auto type = byte();
        if (!type) return Failure(type.error());
        if (!is_known(*type)) return Failure(unknown_tag_text(*type));
        const auto element_type = static_cast<TagType>(*type);
        // For End the smallest payload is 0, which lets any count up to max_length pass the size
        // check. The next check then refuses a non-zero count.
        auto elements = count(list_length_text, smallest_payload(element_type));
        if (!elements) return Failure(elements.error());
        if (element_type == TagType::End && *elements > 0) return Failure(untyped_list_text);
        // The element type is kept even when no items follow, so an empty list is written back
        // with the type it was read with.
        List out{element_type, {}};
        out.items.reserve(*elements);
        for (std::size_t i = 0; i < *elements; ++i) {
            auto item = payload(element_type, depth);
            if (!item) return Failure(std::move(item.error()));
            out.items.push_back(std::move(*item));
        }
        return out;
    }

    std::expected<Compound, std::string> compound(std::size_t depth) {
        if (depth > max_depth) return Failure(depth_text);
        Compound out;
        while (true) {
            auto type = byte();
            if (!type) return Failure(type.error());
            if (*type == static_cast<std::uint8_t>(TagType::End)) return out;
            if (!is_known(*type)) return Failure(unknown_tag_text(*type));
            auto name = string();
            if (!name) return Failure(name.error());
            auto value = payload(static_cast<TagType>(*type), depth);
            if (!value) return Failure(std::move(value.error()));
            // A name seen again replaces its earlier value, so the last one wins.
            out.insert_or_assign(std::move(*name), std::move(*value));
        }
    }

    ByteView input_;
    std::size_t at_ = 0;
};

// Builds the output in out_ from front to back. root moves out_ away, so each Writer serves only
// one call.
class Writer {
  public:
    // The root's name is written empty and its members are written at depth 1, the same depth the
    // Reader gives a root it reads.
    std::expected<Bytes, std::string> root(const Compound& root) {
        put(static_cast<std::uint8_t>(TagType::Compound));
        if (auto ok = string(""); !ok) return Failure(ok.error());
        if (auto ok = compound(root, 1); !ok) return Failure(ok.error());
        return std::move(out_);
    }

  private:
    using Done = std::expected<void, std::string>;

    // Writes the number's bits most significant byte first, with shifts running from 8*(size-1)
    // down to 0. So int16_t 0x0102 gives 01 02, and a one-byte value gives a single byte.
    template <typename Number>
    void put(Number value) {
        const auto bits = std::bit_cast<BitsOf<Number>>(value);
        for (int shift = 8 * (static_cast<int>(sizeof(bits)) - 1); shift >= 0; shift -= 8) {
            out_.push_back(static_cast<std::uint8_t>(bits >> shift));
        }
    }

    Done string(std::string_view text) {
        // The limit is checked on the converted bytes, which can be longer than the UTF-8 text: a
        // NUL takes two bytes, and a character past U+FFFF takes six instead of four.
        const std::string bytes = to_modified_utf8(text);
        if (bytes.size() > 0xFFFF) return Failure(string_length_text);
        put(static_cast<std::uint16_t>(bytes.size()));
        out_.insert(out_.end(), bytes.begin(), bytes.end());
        return {};
    }

    Done length(std::size_t count, const char* too_long_text) {
        if (count > static_cast<std::size_t>(max_length)) return Failure(too_long_text);
        put(static_cast<std::int32_t>(count));
        return {};
    }

    template <typename Element>
    Done array(const std::vector<Element>& elements) {
        if (auto ok = length(elements.size(), array_length_text); !ok) return ok;
        for (const Element element : elements) put(element);
        return {};
    }

    // Arithmetic alternatives are written as raw numbers. The final branch takes the three array
    // vectors, each written as a count followed by its elements.
    Done payload(const Value& value, std::size_t depth) {
        return std::visit(
            [&](const auto& data) -> Done {
                using T = std::decay_t<decltype(data)>;
                if constexpr (std::is_arithmetic_v<T>) {
                    put(data);
                    return {};
                } else if constexpr (std::is_same_v<T, std::string>) {
                    return string(data);
                } else if constexpr (std::is_same_v<T, List>) {
                    return list(data, depth + 1);
                } else if constexpr (std::is_same_v<T, Compound>) {
                    return compound(data, depth + 1);
                } else {
                    return array(data);
                }
            },
            value.data);
    }

    Done list(const List& list, std::size_t depth) {
        if (depth > max_depth) return Failure(depth_text);
        // Every item is checked before the element type byte goes out, so a mismatch is found
        // before any of the list's bytes are written.
        for (const Value& item : list.items) {
            if (item.type() != list.element_type) return Failure(mixed_list_text);
        }
        put(static_cast<std::uint8_t>(list.element_type));
        if (auto ok = length(list.items.size(), list_length_text); !ok) return ok;
        for (const Value& item : list.items) {
            if (auto ok = payload(item, depth); !ok) return ok;
        }
        return {};
    }

    Done compound(const Compound& compound, std::size_t depth) {
        if (depth > max_depth) return Failure(depth_text);
        // Each member is written as its tag id, name and payload, in the map's iteration order,
        // and the End byte then closes the compound.
        for (const auto& [name, value] : compound) {
            put(static_cast<std::uint8_t>(value.type()));
            if (auto ok = string(name); !ok) return ok;
            if (auto ok = payload(value, depth); !ok) return ok;
        }
        put(static_cast<std::uint8_t>(TagType::End));
        return {};
    }

    Bytes out_;
};

template <typename Float>
bool same_bits(Float a, Float b) {
    return std::bit_cast<BitsOf<Float>>(a) == std::bit_cast<BitsOf<Float>>(b);
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
    // Comparing indexes first means std::get below always finds the alternative it asks for.
    if (a.data.index() != b.data.index()) return false;
    return std::visit(
        [&b](const auto& left) {
            using T = std::decay_t<decltype(left)>;
            const T& right = std::get<T>(b.data);
            if constexpr (std::is_floating_point_v<T>) {
                return same_bits(left, right);
            } else {
                return left == right;
            }
        },
        a.data);
}

std::expected<Compound, std::string> read(ByteView bytes) {
    // The bytes 1F 8B start a gzip stream, which is refused with its own message instead of
    // failing as a non-compound root.
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return Failure(gzip_text);
    return Reader(bytes).root();
}

std::expected<Bytes, std::string> write(const Compound& root) {
    return Writer().root(root);
}

}  // namespace platform::nbt
