#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/describe/describe.hpp"

namespace platform::json {

// A parsed document. Objects keep their members in document order and, unlike nlohmann's own
// parser, keep a repeated key as a second member: record readers reject duplicates of their
// fields, while generic readers let the last one win (see `sorted`).
using Document = nlohmann::ordered_json;

// The member `key` of an object; of repeated keys the last one, as a generic reader would keep
// it. Nothing when the value is no object or has no such member.
const Document* member(const Document& value, std::string_view key);

// Parses one JSON text. Only whitespace may surround the value: a leading byte-order mark is
// refused, although nlohmann would skip it.
std::expected<Document, std::string> parse(std::string_view text);

// A generic value whose objects are ordered by the bytes of their keys, at every level; of
// repeated keys the last one wins.
nlohmann::json sorted(const Document& document);

// Two blanks per level, ": " after keys, "{}" and "[]" when empty, no final line feed.
std::string dump_pretty(const Document& document);
std::string dump_pretty(const nlohmann::json& value);
// No whitespace at all.
std::string dump_compact(const Document& document);

// The text forms of any record whose module offers `to_json(record)` (found beside the record's
// type), so that each record's JSON is written in one place.
template <class Record>
std::string to_compact_json(const Record& record) {
    return dump_compact(to_json(record));
}
template <class Record>
std::string to_pretty_json(const Record& record) {
    return dump_pretty(to_json(record));
}

// Describes a value the way the record readers' "invalid type" messages name what they found,
// in the same words as the TOML readers (platform/describe): integer `5`, floating point `1.5`,
// boolean `true`, string "text", map, sequence; and null, which TOML does not have.
std::string describe(const Document& value);

// The record readers' messages.
std::string invalid_type(const Document& found, std::string_view expected);
using platform::describe::missing_field;
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace platform::json
