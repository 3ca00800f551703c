/*
 * Tests the NBT reader and writer against hand-built big-endian byte sequences made with hex() and
 * concat(), and checks each expected-style result: the value on success, the error() text on
 * failure. The file replaces global operator new so one test can bound the largest allocation made
 * while the reader refuses an oversized count. Reading is checked for every tag type, trailing
 * bytes, repeated names, modified UTF-8 strings and each malformed-input reason. Writing is
 * checked for the empty root name, the length limits, list element typing and a nesting bound that
 * matches the reader's. A round trip checks that floats keep their exact bits.
 */
#include "platform/nbt/nbt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <string_view>

// Every allocation of this test program passes through here, so a test can see the largest one.
namespace {
// Holds the peak request size seen since a test last stored 0. A test resets it just before the
// code it measures and reads it just after. It is atomic so that allocations on any thread can
// update it without a data race.
std::atomic<std::size_t> largest_allocation{0};
}

// Raises largest_allocation to size with a compare-exchange loop. When compare_exchange_weak fails
// it reloads seen, so the loop ends once the stored peak is at least size or the swap succeeds. A
// zero-size request asks malloc for one byte, because malloc(0) may return null, which this
// function would throw as bad_alloc.
void* operator new(std::size_t size) {
    std::size_t seen = largest_allocation.load();
    while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// Both delete forms free with std::free to match the std::malloc in operator new; the sized form
// ignores the size.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace platform::nbt {
namespace {

// Bytes from hex pairs; blanks are ignored ("0A 00 00").
Bytes hex(std::string_view text) {
    Bytes out;
    std::string pair;
    for (const char c : text) {
        if (c == ' ') continue;
        pair += c;
        // Each character that is not a space is added to pair, and every second one completes a
        // byte parsed in base 16. A single digit left over at the end is dropped.
        if (pair.size() == 2) {
            out.push_back(static_cast<std::uint8_t>(std::stoul(pair, nullptr, 16)));
            pair.clear();
        }
    }
    return out;
}

// Joins the parts in the order given, so one input can be built from a header, its members and a
// closing byte.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Turns a read into one comparable string: the reader's error text, or a fixed marker when the
// read succeeded. A case that is wrongly accepted therefore fails EXPECT_EQ with a readable
// message instead of touching error() on a value.
std::string read_error(const Bytes& bytes) {
    auto read = nbt::read(bytes);
    return read ? "(read succeeded)" : read.error();
}

// A root named "hello" holding one member of every tag type; written by hand, not by our writer.
TEST(NbtReadTest, ReadsEveryTagTypeBigEndian) {
    // Each member is a type byte, a two-byte big-endian name length, the name, then its payload,
    // as the trailing comments spell out. The final 00 closes the root.
    const Bytes file = concat({
        hex("0A 0005 68656C6C6F"),                        // root compound "hello"
        hex("01 0001 62 FE"),                             // b: byte -2
        hex("02 0001 73 8001"),                           // s: short -32767
        hex("03 0001 69 01020304"),                       // i: int 0x01020304
        hex("04 0001 6C 8000000000000000"),               // l: long minimum
        hex("05 0001 66 3FC00000"),                       // f: float 1.5
        hex("06 0001 64 C004000000000000"),               // d: double -2.5
        hex("07 0002 6261 00000003 01 FF 7F"),            // ba: bytes 1, -1, 127
        hex("08 0003 737472 0002 6869"),                  // str: "hi"
        hex("09 0001 4C 03 00000002 00000007 FFFFFFFF"),  // L: list of int 7, -1
        hex("0A 0001 43 08 0001 6E 0000 00"),             // C: compound {n: ""}
        hex("0B 0002 6961 00000002 7FFFFFFF 80000000"),   // ia: int array
        hex("0C 0002 6C61 00000001 0000000100000002"),    // la: long array
        hex("00"),
    });
    // read yields only the root's members, not its name "hello", so expected holds just the
    // members.
    auto root = read(file);
    ASSERT_TRUE(root) << root.error();
    const Compound expected{
        {"b", {std::int8_t{-2}}},
        {"s", {std::int16_t{-32767}}},
        {"i", {std::int32_t{0x01020304}}},
        {"l", {std::numeric_limits<std::int64_t>::min()}},
        {"f", {1.5f}},
        {"d", {-2.5}},
        {"ba", {ByteArray{1, -1, 127}}},
        {"str", {std::string("hi")}},
        {"L", {List{TagType::Int, {{std::int32_t{7}}, {std::int32_t{-1}}}}}},
        {"C", {Compound{{"n", {std::string()}}}}},
        {"ia",
         {IntArray{std::numeric_limits<std::int32_t>::max(),
                   std::numeric_limits<std::int32_t>::min()}}},
        {"la", {LongArray{0x0000000100000002}}},
    };
    EXPECT_EQ(*root, expected);
}

TEST(NbtWriteTest, WritesTheRootWithTheEmptyNameBigEndian) {
    // The output starts with an empty root name because a Compound carries no name of its own.
    auto bytes = write(Compound{{"v", {std::int32_t{0x0A0B0C0D}}}});
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(*bytes, hex("0A 0000 03 0001 76 0A0B0C0D 00"));

    // An empty compound is written as just the root header followed by its End byte.
    auto empty = write(Compound{});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, hex("0A 0000 00"));
}

TEST(NbtRoundTripTest, KeepsEveryTagTypeAndValue) {
    // This NaN is built from raw bits with a payload, so the round trip shows whether write and
    // read carry the exact bit pattern.
    const float nan_with_payload = std::bit_cast<float>(std::uint32_t{0x7FC01234});
    const Compound nested{
        {"byte", {std::int8_t{-128}}},
        {"short", {std::int16_t{32767}}},
        {"int", {std::int32_t{-1}}},
        {"long", {std::int64_t{0x0102030405060708}}},
        {"nan", {nan_with_payload}},
        {"negative zero", {-0.0}},
        {"infinity", {-std::numeric_limits<double>::infinity()}},
        {"bytes", {ByteArray{}}},
        {"ints", {IntArray{1, 2, 3}}},
        {"longs", {LongArray{std::numeric_limits<std::int64_t>::max()}}},
        {"text", {std::string("Ambrel \xE2\x80\x93 \xF0\x9F\x92\x8E")}},
        {"", {std::string("empty name")}},
    };
    // nested appears twice, once as a member and once as a list element. The lists include a typed
    // End list and an empty typed Double list, so the writer must keep the element type of each
    // empty list for equality to hold.
    const Compound root{
        {"all", {nested}},
        {"servers", {List{TagType::Compound, {{nested}, {Compound{}}}}}},
        {"lists",
         {List{TagType::List,
               {{List{TagType::String, {{std::string("a")}}}},
                {List{TagType::End, {}}},
                {List{TagType::Double, {}}}}}}},
        {"empty", {List{}}},
    };
    auto bytes = write(root);
    ASSERT_TRUE(bytes) << bytes.error();
    auto again = read(*bytes);
    ASSERT_TRUE(again) << again.error();
    // Equality compares the whole tree, so this also covers the element types of empty lists.
    EXPECT_EQ(*again, root);

    // Floats are kept by their bits, not their numeric value.
    EXPECT_NE(Value{-0.0}, Value{0.0});
    // A NaN equals itself here because values are compared by their bits.
    EXPECT_EQ(Value{nan_with_payload}, Value{nan_with_payload});
    EXPECT_NE(Value{nan_with_payload}, Value{std::numeric_limits<float>::quiet_NaN()});
}

TEST(NbtReadTest, IgnoresBytesAfterTheRoot) {
    // The reader stops at the root's End byte; the bytes after it are never looked at, whatever
    // they hold.
    auto root = read(hex("0A 0000 01 0001 78 05 00  0A 00 FF FF"));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, (Compound{{"x", {std::int8_t{5}}}}));
}

TEST(NbtReadTest, ARepeatedNameKeepsItsLastValue) {
    // A byte member x followed by a string member x: the later member replaces the earlier one
    // even though its type differs.
    auto root = read(hex("0A 0000  01 0001 78 01  08 0001 78 0001 7A  00"));
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, (Compound{{"x", {std::string("z")}}}));
}

// One string as ordinary UTF-8, paired with the hex of its form in the file.
struct StringCase {
    std::string_view utf8;
    std::string_view modified;  // hex
};

// The format's strings in both directions: NUL as C0 80, characters past U+FFFF as two
// three-byte surrogates, the rest as in UTF-8.
TEST(NbtStringTest, ConvertsModifiedUtf8BothWays) {
    using namespace std::string_view_literals;
    const StringCase cases[] = {
        {"", ""},
        {"Ab", "4162"},
        {"a\0b"sv, "61 C080 62"},
        {"\xC3\xA9\xE2\x82\xAC", "C3A9 E282AC"},                   // é €
        {"\xF0\x9F\x98\x80", "EDA0BD EDB880"},                     // U+1F600
        {"\xF4\x8F\xBF\xBF", "EDAFBF EDBFBF"},                     // U+10FFFF
        {"\xEF\xBF\xBF\xF0\x90\x80\x80", "EFBFBF EDA080 EDB080"},  // U+FFFF, U+10000
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modified);
        const Bytes modified = hex(c.modified);
        // Builds the expected file by hand: the root header, a string member named s, the two-byte
        // big-endian length taken from the encoded size, the encoded bytes, and then the root's
        // End.
        Bytes file = hex("0A 0000 08 0001 73");
        // The high byte goes first. For a six-byte form this pushes 00 and then 06.
        file.push_back(static_cast<std::uint8_t>(modified.size() >> 8));
        file.push_back(static_cast<std::uint8_t>(modified.size()));
        file.insert(file.end(), modified.begin(), modified.end());
        file.push_back(0);

        const Compound value{{"s", {std::string(c.utf8)}}};
        // Writing must produce exactly the hand-built bytes, and reading those bytes must give
        // back the UTF-8 string, so every case checks both directions.
        auto written = write(value);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, file);
        auto read_back = read(file);
        ASSERT_TRUE(read_back) << read_back.error();
        EXPECT_EQ(*read_back, value);
    }
}

// What Java's reader takes although its writer never produces it.
TEST(NbtStringTest, ReadsLikeJavaAndReplacesLoneSurrogates) {
    using namespace std::string_view_literals;
    const StringCase cases[] = {
        {"a\0b"sv, "61 00 62"},      // a raw NUL
        {"A", "C181"},               // an overlong two-byte form
        {"\xEF\xBF\xBD", "EDA080"},  // a high surrogate alone
        {"\xEF\xBF\xBD"
         "x",
         "EDB080 78"},                                  // a low surrogate first
        {"\xEF\xBF\xBD\xEF\xBF\xBD", "EDA080 EDA080"},  // two high surrogates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modified);
        const Bytes modified = hex(c.modified);
        // Here the length's high byte is fixed at 00 inside the header and only the low byte is
        // pushed; each case is shorter than 256 bytes.
        Bytes file = hex("0A 0000 08 0001 73 00");
        file.push_back(static_cast<std::uint8_t>(modified.size()));
        file.insert(file.end(), modified.begin(), modified.end());
        file.push_back(0);
        // Only reading is checked: these are inputs the reader accepts, not forms the writer is
        // expected to produce.
        auto root = read(file);
        ASSERT_TRUE(root) << root.error();
        EXPECT_EQ(*root, (Compound{{"s", {std::string(c.utf8)}}}));
    }
}

TEST(NbtWriteTest, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
    // FF cannot start a UTF-8 sequence, so the writer emits a three-byte replacement character in
    // its place. Together with the a, that gives the length 4.
    auto written = write(Compound{{"s", {std::string("a\xFF")}}});
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, hex("0A 0000 08 0001 73 0004 61 EFBFBD 00"));
}

// One refused input: a label for the failure message, the bytes, and the exact error text that
// read must give.
struct MalformedCase {
    const char* what;
    Bytes bytes;
    std::string_view error;
};

// levels counts the root. For 3 the loop runs once, which makes member l a list holding one empty
// byte list: the root, l and that list. For 2 the loop does not run and l itself is the empty byte
// list.
Bytes nested_lists(std::size_t levels) {
    // The root is the first level; each further level is a list holding one list.
    Bytes out = hex("0A 0000 09 0001 6C");
    for (std::size_t level = 2; level < levels; ++level) {
        const Bytes one_list = hex("09 00000001");
        out.insert(out.end(), one_list.begin(), one_list.end());
    }
    const Bytes innermost = hex("01 00000000 00");
    out.insert(out.end(), innermost.begin(), innermost.end());
    return out;
}

TEST(NbtReadTest, RefusesMalformedInputWithItsReason) {
    // Each case departs from a valid file in a single way. Several end the input early, so the
    // reader must check what remains before each length or value it reads.
    const MalformedCase cases[] = {
        {"empty", {}, "unexpected end of data"},
        {"gzip", hex("1F8B 0800 0000 0000 00FF"), "gzip-compressed NBT is not supported"},
        {"root is a string", hex("08 0000 0000"), "root is not a compound"},
        {"root is End", hex("00"), "root is not a compound"},
        {"root name cut off", hex("0A 0005 6869"), "unexpected end of data"},
        {"no End tag", hex("0A 0000 01 0001 78 05"), "unexpected end of data"},
        {"value cut off", hex("0A 0000 04 0001 78 00000000 000000"), "unexpected end of data"},
        {"member type 13", hex("0A 0000 0D 0001 78 00"), "unknown tag type 13"},
        {"member type 255", hex("0A 0000 FF 0001 78 00"), "unknown tag type 255"},
        {"list element type 13", hex("0A 0000 09 0001 78 0D 00000000 00"), "unknown tag type 13"},
        {"list one past the limit", hex("0A 0000 09 0001 78 01 05F5E101 00"), "list too long"},
        {"list at the limit without its data", hex("0A 0000 09 0001 78 01 05F5E100 00"),
         "unexpected end of data"},
        // Each compound takes at least its End byte, so a hundred million of them cannot fit in
        // what is left: refused before anything is sized from the count.
        {"huge list of compounds", hex("0A 0000 09 0001 78 0A 05F5E100 00 00 00"),
         "unexpected end of data"},
        {"list of End with elements", hex("0A 0000 09 0001 78 00 00000001 00"),
         "list has elements but no element type"},
        {"negative list length", hex("0A 0000 09 0001 78 01 FFFFFFFF 00"), "negative length"},
        {"byte array one past the limit", hex("0A 0000 07 0001 78 05F5E101 00"), "array too long"},
        {"long array longer than the input", hex("0A 0000 0C 0001 78 00000002 0000000000000001 00"),
         "unexpected end of data"},
        {"negative int array length", hex("0A 0000 0B 0001 78 80000000 00"), "negative length"},
        {"string longer than the input", hex("0A 0000 08 0001 78 0005 6162 00"),
         "unexpected end of data"},
        {"stray continuation byte", hex("0A 0000 08 0001 78 0001 80 00"),
         "malformed modified UTF-8 string"},
        {"four-byte UTF-8 form", hex("0A 0000 08 0001 78 0004 F09F9880 00"),
         "malformed modified UTF-8 string"},
        {"form cut off by the length", hex("0A 0000 08 0001 78 0002 E282 AC 00"),
         "malformed modified UTF-8 string"},
        {"bad continuation", hex("0A 0000 08 0001 78 0002 C3 41 00"),
         "malformed modified UTF-8 string"},
        {"bad member name", hex("0A 0000 01 0001 FF 00 00"), "malformed modified UTF-8 string"},
        {"513 levels", nested_lists(513), "nesting too deep"},
    };
    // Because read_error returns a marker on success, a case that is wrongly accepted shows up as
    // a text mismatch.
    for (const auto& c : cases) {
        EXPECT_EQ(read_error(c.bytes), c.error) << c.what;
    }
}

// Counts that claim more elements than the rest of the input holds are refused before anything
// is sized from them.
TEST(NbtReadTest, NoAllocationIsSizedFromACountTheInputCannotHold) {
    // A thousand zero bytes follow each header. That is enough to parse past the count, but far
    // less than the count claims.
    const Bytes tail(1000, 0);
    for (const std::string_view head : {
             "0A 0000 09 0001 78 0A 05F5E100",  // a hundred million compounds
             "0A 0000 09 0001 78 08 05F5E100",  // strings
             "0A 0000 07 0001 78 05F5E100",     // a byte array
             "0A 0000 0C 0001 78 05F5E100",     // a long array
         }) {
        const Bytes file = concat({hex(head), tail});
        // The reset comes after concat, so the peak covers only the read and its error string. The
        // 64 KiB bound is far below what a hundred million elements of any of these types would
        // need.
        largest_allocation = 0;
        EXPECT_EQ(read_error(file), "unexpected end of data") << head;
        EXPECT_LT(largest_allocation.load(), 64u * 1024) << head;
    }
}

TEST(NbtReadTest, NestingIsBoundedWithoutExhaustingTheStack) {
    // 512 levels, the deepest input the reader takes, still reads; the malformed cases refuse 513.
    auto deepest = read(nested_lists(512));
    ASSERT_TRUE(deepest) << deepest.error();

    // Compounds count like lists, and a far deeper input ends at the bound.
    Bytes compounds = hex("0A 0000");
    // Two hundred thousand compounds, each holding an unnamed compound, with no End bytes at all.
    // Only the depth bound can stop the read before the data runs out.
    for (int level = 0; level < 200'000; ++level) {
        const Bytes member = hex("0A 0000");
        compounds.insert(compounds.end(), member.begin(), member.end());
    }
    EXPECT_EQ(read_error(compounds), "nesting too deep");
}

TEST(NbtWriteTest, RefusesWhatTheFormatCannotHold) {
    // 65535 bytes is the largest length a two-byte prefix holds, and one byte more is refused.
    const std::string longest(65535, 'a');
    EXPECT_TRUE(write(Compound{{"s", {longest}}}));
    EXPECT_EQ(write(Compound{{"s", {longest + "a"}}}).error(), "string too long");
    // In the format each NUL takes two bytes.
    EXPECT_EQ(write(Compound{{"s", {std::string(32768, '\0')}}}).error(), "string too long");
    // The same limit applies to member names.
    EXPECT_EQ(write(Compound{{longest + "a", {std::int8_t{1}}}}).error(), "string too long");

    // Both lists are refused: one holds an element of another type than the list's, and the other
    // is typed End but has an element.
    const List mixed{TagType::Compound, {{Compound{}}, {std::int32_t{1}}}};
    EXPECT_EQ(write(Compound{{"servers", {mixed}}}).error(),
              "list element of another type than the list's");
    const List untyped{TagType::End, {{std::int8_t{1}}}};
    EXPECT_EQ(write(Compound{{"l", {untyped}}}).error(),
              "list element of another type than the list's");
}

TEST(NbtWriteTest, RefusesNestingDeeperThanTheReaderTakes) {
    // The root and 511 compounds inside it: 512 levels, as deep as the reader reads.
    const auto nest = [](std::size_t inner) {
        Compound root;
        // Each pass wraps the previous compound as member c of a new one, so nest(n) has n + 1
        // levels counting the outermost.
        for (std::size_t i = 0; i < inner; ++i) root = Compound{{"c", {std::move(root)}}};
        return root;
    };
    auto deepest = write(nest(511));
    ASSERT_TRUE(deepest) << deepest.error();
    EXPECT_TRUE(read(*deepest));
    // write itself refuses one level more, so it never produces a file that the reader would
    // refuse for depth.
    EXPECT_EQ(write(nest(512)).error(), "nesting too deep");
}

}  // namespace
}  // namespace platform::nbt
