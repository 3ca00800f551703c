#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::toml {

// Where a value, key or table starts in the document: line and column count from 1, the column
// in characters (code points). `length` is how many characters of that line the item spans
// (at least 1), used to underline it in an error report.
struct Position {
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    std::uint32_t length = 1;
};

struct LocalDate {
    int year = 0;
    int month = 0;
    int day = 0;
};

struct LocalTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    // TOML 1.1 lets the seconds be left out; kept so a value can be written back as it was read.
    bool has_seconds = true;
};

// The four date-time kinds of TOML: offset date-time (date, time and offset), local date-time
// (date and time), local date (date only), local time (time only).
struct DateTime {
    std::optional<LocalDate> date;
    std::optional<LocalTime> time;
    // Minutes east of UTC; "Z" is 0.
    std::optional<int> offset_minutes;
};

class Value;
using Array = std::vector<Value>;

// A table keeps its keys in the order in which the document defines them.
struct Table {
    std::vector<std::pair<std::string, Value>> entries;

    const Value* find(std::string_view key) const;
};

class Value {
  public:
    using Data = std::variant<std::string, std::int64_t, double, bool, DateTime, Array, Table>;

    Data data;
    Position position;

    bool is_string() const { return std::holds_alternative<std::string>(data); }
    bool is_integer() const { return std::holds_alternative<std::int64_t>(data); }
    bool is_float() const { return std::holds_alternative<double>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_datetime() const { return std::holds_alternative<DateTime>(data); }
    bool is_array() const { return std::holds_alternative<Array>(data); }
    bool is_table() const { return std::holds_alternative<Table>(data); }

    const std::string& as_string() const { return std::get<std::string>(data); }
    std::int64_t as_integer() const { return std::get<std::int64_t>(data); }
    double as_float() const { return std::get<double>(data); }
    bool as_bool() const { return std::get<bool>(data); }
    const DateTime& as_datetime() const { return std::get<DateTime>(data); }
    const Array& as_array() const { return std::get<Array>(data); }
    const Table& as_table() const { return std::get<Table>(data); }
};

inline const Value* Table::find(std::string_view key) const {
    for (const auto& [k, v] : entries) {
        if (k == key) return &v;
    }
    return nullptr;
}

// A reader's or record's fault. With a position it is reported in the five-line layout (see
// `render`); without one, as the message alone, followed by "in `a.b`" when `key_path` is known.
struct Error {
    std::string message;
    std::optional<Position> position;
    std::optional<std::string> key_path;
};

}  // namespace platform::toml
