#pragma once

// How the record readers' "invalid type" messages name a value they found where another kind was
// expected. The TOML and the JSON readers both describe through these functions, so one value
// reads the same in either message; and both mark a member that may be left out the same way.

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::describe {

// integer `5`
std::string integer(std::int64_t value);
std::string integer(std::uint64_t value);
// floating point `1.0`: the shortest digits that read back as the same number, never in exponent
// form and always with a decimal point; `inf`, `-inf`, `NaN`.
std::string floating_point(double value);
// boolean `true`
std::string boolean(bool value);
// string "text", quoted as below.
std::string string(std::string_view text);

inline constexpr std::string_view kMap = "map";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kNull = "null";

// How a record's member may be left out, alike in the TOML and the JSON record readers:
// `required` fails when absent; `optional` is then none; `defaulted` takes its default. In the
// positional (array) form only `defaulted` members may be missing.
enum class Presence { required, optional, defaulted };

// One member of a record as its reader sees it: the key, whether it may be absent, and how its
// value is read into the record. Each reader brings its own kind of `Read`.
template <class Read>
struct FieldOf {
    std::string_view key;
    Presence presence;
    Read read;
};

// The text of a required member that a record lacks, alike for both readers.
std::string missing_field(std::string_view key);

// A found text in double quotes, one line: \" \\ \n \r \t \0 for those characters, \u{hex} for
// the other C0 controls, DEL and the C1 controls, every other character as it is. A byte that
// starts no UTF-8 sequence shows as U+FFFD.
std::string quoted(std::string_view text);

}  // namespace platform::describe
