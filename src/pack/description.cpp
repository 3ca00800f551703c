/*
 * Reads the pack's TOML documents into records: the bytes are checked as UTF-8, parsed into a tree
 * of tables, and the root table is read against the field list that a Shape specialisation gives
 * for the record type. Each field pairs a key and a presence rule with a reader bound to one
 * member. read_into sends each member type through read_value to the string, boolean, version-map,
 * sequence or nested-record reader. Every fault carries the dotted key path built by child_path
 * and the position of the offending value, so that render can point at it. Keys are read in byte
 * order, so of several faults the first in that order is reported.
 */
#include "pack/description.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "platform/describe/describe.hpp"
#include "platform/toml/toml.hpp"
#include "platform/toml/value.hpp"
#include "platform/utf8/utf8.hpp"

namespace pack {
namespace {

using platform::toml::Array;
using platform::toml::Error;
using platform::toml::Position;
using platform::toml::Table;
using platform::toml::Value;

template <class T>
using Read = std::expected<T, Error>;
using Done = std::expected<void, Error>;

// What was found where something else was expected.
std::string describe(const Value& value) {
    if (value.is_string()) return platform::describe::string(value.as_string());
    if (value.is_integer()) return platform::describe::integer(value.as_integer());
    if (value.is_float()) return platform::describe::floating_point(value.as_float());
    if (value.is_bool()) return platform::describe::boolean(value.as_bool());
    if (value.is_array()) return std::string(platform::describe::kSequence);
    // Tables, and date-times, which the reader treats as tables.
    return std::string(platform::describe::kMap);
}

// Builds the dotted path for messages: an empty parent (the root) gives the key alone, so "index"
// then "file" gives "index.file", and array elements append their index as if it were a key, as in
// "files.0".
std::string child_path(const std::string& parent, std::string_view key) {
    if (parent.empty()) return std::string(key);
    return fmt::format("{}.{}", parent, key);
}

// An empty path means the root table, so key_path stays unset there and the message stands alone.
Error fault(std::string message, std::optional<Position> position, const std::string& path) {
    Error error{std::move(message), position, std::nullopt};
    if (!path.empty()) error.key_path = path;
    return error;
}

// The position is that of the value found, not of its key, so the message points at the wrong
// value itself.
Error invalid_type(const Value& value, std::string_view expected, const std::string& path) {
    return fault(fmt::format("invalid type: {}, expected {}", describe(value), expected),
                 value.position, path);
}

// The table's entries in byte order of their keys, the order in which they are read.
std::vector<const std::pair<std::string, Value>*> by_key(const Table& table) {
    // Pointers leave the parsed table untouched. The sort fixes a reading order independent of how
    // the table stores its entries, so which fault is reported first does not depend on the order
    // the document was written in.
    std::vector<const std::pair<std::string, Value>*> entries;
    entries.reserve(table.entries.size());
    for (const auto& entry : table.entries) entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}

Read<std::string> read_string(const Value& value, const std::string& path) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string", path));
    return value.as_string();
}

Read<bool> read_bool(const Value& value, const std::string& path) {
    if (!value.is_bool()) return std::unexpected(invalid_type(value, "a boolean", path));
    return value.as_bool();
}

// Each value must be a string; the first one that is not, in key order, fails the whole map, with
// the path of its own key below this one.
Read<std::map<std::string, std::string>> read_versions(const Value& value,
                                                       const std::string& path) {
    std::map<std::string, std::string> versions;
    if (value.is_datetime()) return versions;  // a date-time reads as a table without keys
    if (!value.is_table()) return std::unexpected(invalid_type(value, "a map", path));
    for (const auto* entry : by_key(value.as_table())) {
        auto text = read_string(entry->second, child_path(path, entry->first));
        if (!text) return std::unexpected(std::move(text.error()));
        versions.emplace(entry->first, std::move(*text));
    }
    return versions;
}

using platform::describe::Presence;

// A field reader receives the record being filled, the value under its key and that value's path;
// the same signature serves reading from a table and reading from an array.
template <class R>
using Field =
    platform::describe::FieldOf<Done (*)(R& record, const Value& value, const std::string& path)>;

// Only declared here: each record type read as a record needs a specialisation below, or
// read_table and read_positional do not compile for it.
template <class R>
struct Shape;

// Reads `value` as a string, boolean, ... into `target` (any field type with a reader below).
template <class T>
Done read_into(T& target, const Value& value, const std::string& path);

// A record read from a table: keys in byte order, undeclared keys skipped unread, and after
// them the first absent required field. `where` is the table's own place in the document.
template <class R>
Read<R> read_table(const Table& table, std::optional<Position> where, const std::string& path) {
    const auto fields = std::span(Shape<R>::fields);
    R record{};
    // One flag per declared field, by its index in fields, set once its key has been read.
    std::vector<bool> present(fields.size(), false);
    for (const auto* entry : by_key(table)) {
        const auto field = std::find_if(fields.begin(), fields.end(),
                                        [&](const auto& f) { return f.key == entry->first; });
        // A key that no field declares is never looked at, so its value may be of any kind.
        if (field == fields.end()) continue;
        auto done = field->read(record, entry->second, child_path(path, entry->first));
        if (!done) return std::unexpected(std::move(done.error()));
        present[static_cast<std::size_t>(field - fields.begin())] = true;
    }
    // Checked only after every present key has been read, so a wrongly typed value anywhere wins
    // over a missing field. Optional and defaulted fields left absent keep the value that R{} gave
    // them.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!present[i] && fields[i].presence == Presence::required) {
            // The absent key has no position, so the fault is placed at the table itself; for the
            // root table, which has none, it is reported by message and path alone.
            return std::unexpected(
                fault(platform::describe::missing_field(fields[i].key), where, path));
        }
    }
    return record;
}

// A record written as an array: its elements fill the fields in declaration order, each read in
// turn, so a wrong element before the end is reported ahead of a missing one. Every field up to
// the last one without a default needs an element; surplus elements are not read.
template <class R>
Read<R> read_positional(const Value& value, const std::string& path) {
    const auto fields = std::span(Shape<R>::fields);
    const Array& elements = value.as_array();
    R record{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i < elements.size()) {
            // Elements are named by index in messages, as in "download.2" for the third element.
            auto done = fields[i].read(record, elements[i], child_path(path, std::to_string(i)));
            if (!done) return std::unexpected(std::move(done.error()));
        } else if (fields[i].presence != Presence::defaulted) {
            return std::unexpected(
                fault(fmt::format("invalid length {}, expected struct {} with {} "
                                  "elements",
                                  elements.size(), Shape<R>::name, fields.size()),
                      value.position, path));
        }
    }
    return record;
}

template <class R>
Read<R> read_record(const Value& value, const std::string& path) {
    if (value.is_table()) return read_table<R>(value.as_table(), value.position, path);
    if (value.is_array()) return read_positional<R>(value, path);
    // A date-time reads as a table without keys, so the record is read as empty: it succeeds only
    // when no field is required, and otherwise fails on the first required field in declaration
    // order, such as "file" for IndexRef.
    if (value.is_datetime()) return read_table<R>(Table{}, value.position, path);
    return std::unexpected(invalid_type(value, fmt::format("struct {}", Shape<R>::name), path));
}

template <class R>
Read<std::vector<R>> read_sequence(const Value& value, const std::string& path) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence", path));
    std::vector<R> records;
    const Array& elements = value.as_array();
    records.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Each element is read with read_record, so elements may be tables, arrays or date-times
        // alike; the first bad element fails the whole sequence.
        auto record = read_record<R>(elements[i], child_path(path, std::to_string(i)));
        if (!record) return std::unexpected(std::move(record.error()));
        records.push_back(std::move(*record));
    }
    return records;
}

template <class T>
Read<T> read_value(const Value& value, const std::string& path) {
    // Chosen at compile time by the member's type; any type not listed falls through to
    // read_record and therefore needs a Shape.
    if constexpr (std::is_same_v<T, std::string>) {
        return read_string(value, path);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(value, path);
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        return read_versions(value, path);
    } else if constexpr (std::is_same_v<T, std::vector<IndexEntry>>) {
        return read_sequence<IndexEntry>(value, path);
    } else {
        return read_record<T>(value, path);
    }
}

template <class T>
Done read_into(T& target, const Value& value, const std::string& path) {
    auto read = read_value<T>(value, path);
    if (!read) return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

// The more specialised overload, taken for optional members: the inner type is read and the
// optional engaged; when the key is absent this is never called and the member stays empty.
template <class T>
Done read_into(std::optional<T>& target, const Value& value, const std::string& path) {
    auto read = read_value<T>(value, path);
    if (!read) return std::unexpected(std::move(read.error()));
    target = std::move(*read);
    return {};
}

// Binds a record's member to its field reader.
template <class R, auto Member>
Done read_member(R& record, const Value& value, const std::string& path) {
    // Member is a pointer to member, so each Field entry instantiates its own reader for one
    // member of R.
    return read_into(record.*Member, value, path);
}

// The fields of every record in declaration order, which is also the positional order. The
// document records are only ever read from a root table, so they need no name for messages.

template <>
struct Shape<IndexRef> {
    // The name appears only in messages about positional length and wrong types, the only places a
    // nested record is named.
    static constexpr std::string_view name = "IndexRef";
    static constexpr std::array<Field<IndexRef>, 3> fields{{
        {"file", Presence::required, read_member<IndexRef, &IndexRef::file>},
        {"hash-format", Presence::required, read_member<IndexRef, &IndexRef::hash_format>},
        {"hash", Presence::required, read_member<IndexRef, &IndexRef::hash>},
    }};
};

template <>
struct Shape<PackToml> {
    static constexpr std::array<Field<PackToml>, 4> fields{{
        {"name", Presence::required, read_member<PackToml, &PackToml::name>},
        {"version", Presence::optional, read_member<PackToml, &PackToml::version>},
        {"index", Presence::required, read_member<PackToml, &PackToml::index>},
        {"versions", Presence::required, read_member<PackToml, &PackToml::versions>},
    }};
};

template <>
struct Shape<IndexEntry> {
    static constexpr std::string_view name = "IndexEntry";
    static constexpr std::array<Field<IndexEntry>, 6> fields{{
        {"file", Presence::required, read_member<IndexEntry, &IndexEntry::file>},
        {"hash", Presence::required, read_member<IndexEntry, &IndexEntry::hash>},
        {"hash-format", Presence::optional, read_member<IndexEntry, &IndexEntry::hash_format>},
        {"alias", Presence::optional, read_member<IndexEntry, &IndexEntry::alias>},
        {"metafile", Presence::defaulted, read_member<IndexEntry, &IndexEntry::metafile>},
        {"preserve", Presence::defaulted, read_member<IndexEntry, &IndexEntry::preserve>},
    }};
};

template <>
struct Shape<IndexToml> {
    // With files defaulted, an index without that key reads as one with no files rather than
    // failing.
    static constexpr std::array<Field<IndexToml>, 2> fields{{
        {"hash-format", Presence::required, read_member<IndexToml, &IndexToml::hash_format>},
        {"files", Presence::defaulted, read_member<IndexToml, &IndexToml::files>},
    }};
};

template <>
struct Shape<MetaDownload> {
    static constexpr std::string_view name = "MetaDownload";
    static constexpr std::array<Field<MetaDownload>, 4> fields{{
        {"url", Presence::optional, read_member<MetaDownload, &MetaDownload::url>},
        {"hash-format", Presence::required, read_member<MetaDownload, &MetaDownload::hash_format>},
        {"hash", Presence::required, read_member<MetaDownload, &MetaDownload::hash>},
        {"mode", Presence::optional, read_member<MetaDownload, &MetaDownload::mode>},
    }};
};

template <>
struct Shape<MetaOption> {
    static constexpr std::string_view name = "MetaOption";
    // Every field is defaulted, so an empty table, an empty array or a date-time all yield a
    // value-initialised MetaOption.
    static constexpr std::array<Field<MetaOption>, 3> fields{{
        {"optional", Presence::defaulted, read_member<MetaOption, &MetaOption::optional>},
        {"default", Presence::defaulted, read_member<MetaOption, &MetaOption::default_>},
        {"description", Presence::defaulted, read_member<MetaOption, &MetaOption::description>},
    }};
};

template <>
struct Shape<MetaToml> {
    static constexpr std::array<Field<MetaToml>, 5> fields{{
        {"name", Presence::required, read_member<MetaToml, &MetaToml::name>},
        {"filename", Presence::required, read_member<MetaToml, &MetaToml::filename>},
        {"side", Presence::optional, read_member<MetaToml, &MetaToml::side>},
        {"download", Presence::required, read_member<MetaToml, &MetaToml::download>},
        {"option", Presence::optional, read_member<MetaToml, &MetaToml::option>},
    }};
};

}  // namespace

template <class T>
std::expected<T, std::string> parse(platform::ByteView bytes, std::string_view label) {
    const std::string_view text = platform::as_text(bytes);
    // Invalid UTF-8 is refused before parsing, so the TOML reader and the rendered messages only
    // ever see valid text.
    if (platform::utf8::find_invalid(text)) {
        return std::unexpected(fmt::format("{} ist kein gültiger Text.", label));
    }
    auto document = platform::toml::parse(text);
    if (!document) {
        return std::unexpected(fmt::format("{} ist fehlerhaft: {}", label,
                                           platform::toml::render(text, document.error())));
    }
    // The root table has no place of its own: its faults are reported by message alone.
    auto record = read_table<T>(*document, std::nullopt, "");
    // render is given the text so that the error's position can be shown against the document
    // itself.
    if (!record) {
        return std::unexpected(fmt::format("{} ist fehlerhaft: {}", label,
                                           platform::toml::render(text, record.error())));
    }
    return std::move(*record);
}

// The template is defined only in this file, so these explicit instantiations are the only record
// types that callers elsewhere can parse.
template std::expected<PackToml, std::string> parse<PackToml>(platform::ByteView, std::string_view);
template std::expected<IndexToml, std::string> parse<IndexToml>(platform::ByteView,
                                                                std::string_view);
template std::expected<MetaToml, std::string> parse<MetaToml>(platform::ByteView, std::string_view);

}  // namespace pack
