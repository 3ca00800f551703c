#pragma once

// Reading the launcher's JSON records from a table of their fields. A record lists each member
// once, as a row with its key, whether it may be left out and the member it fills; the readers
// of the member types below do the rest, so a new member is one new row.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/describe/describe.hpp"
#include "platform/json/json.hpp"

namespace platform::json {

// Reads one value of type T, or gives the record readers' error text. Specialise it for a type
// that has a reader of its own (a nested record, for instance).
template <class T>
struct ValueReader;

template <>
struct ValueReader<std::string> {
    static std::expected<std::string, std::string> read(const Document& value);
};

template <>
struct ValueReader<bool> {
    static std::expected<bool, std::string> read(const Document& value);
};

// A negative or too large integer is an invalid value, anything else an invalid type.
template <>
struct ValueReader<std::uint32_t> {
    static std::expected<std::uint32_t, std::string> read(const Document& value);
};

// null is none.
template <class T>
struct ValueReader<std::optional<T>> {
    static std::expected<std::optional<T>, std::string> read(const Document& value) {
        if (value.is_null()) return std::nullopt;
        auto read = ValueReader<T>::read(value);
        if (!read) return std::unexpected(std::move(read.error()));
        return std::optional<T>(std::move(*read));
    }
};

// An array in any order; repeats count once.
template <class T>
struct ValueReader<std::set<T>> {
    static std::expected<std::set<T>, std::string> read(const Document& value) {
        if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
        std::set<T> elements;
        for (const auto& element : value) {
            auto read = ValueReader<T>::read(element);
            if (!read) return std::unexpected(std::move(read.error()));
            elements.insert(std::move(*read));
        }
        return elements;
    }
};

// An object; every value must read, and of repeated keys the last one counts.
template <class T>
struct ValueReader<std::map<std::string, T>> {
    static std::expected<std::map<std::string, T>, std::string> read(const Document& value) {
        if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
        std::map<std::string, T> entries;
        for (const auto& [key, entry] : value.items()) {
            auto read = ValueReader<T>::read(entry);
            if (!read) return std::unexpected(std::move(read.error()));
            entries.insert_or_assign(key, std::move(*read));
        }
        return entries;
    }
};

using platform::describe::Presence;

template <class R>
using Field = platform::describe::FieldOf<std::expected<void, std::string> (*)(
    R& record, const Document& value)>;

namespace detail {

template <class>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Type = T;
};

}  // namespace detail

// The row's reader for a member: `read_member<&Settings::ram_gb>`.
template <auto Member>
std::expected<void, std::string> read_member(
    typename detail::MemberPointer<decltype(Member)>::Record& record, const Document& value) {
    using Type = typename detail::MemberPointer<decltype(Member)>::Type;
    auto read = ValueReader<Type>::read(value);
    if (!read) return std::unexpected(std::move(read.error()));
    record.*Member = std::move(*read);
    return {};
}

// Reads a record named `name` ("Settings") with the given fields, in declaration order. Accepted
// are an object (undeclared keys skipped unread, a declared key twice refused, then the first
// absent required member reported) and an array of the members in declaration order, whose
// length is checked before any element is read: shorter than up to the last member without a
// default is an invalid length, longer than all members "trailing characters".
template <class R>
std::expected<R, std::string> read_record(const Document& value, std::string_view name,
                                          std::span<const Field<R>> fields) {
    R record{};
    if (value.is_object()) {
        std::vector<bool> present(fields.size(), false);
        for (const auto& [key, member] : value.items()) {
            std::size_t i = 0;
            while (i < fields.size() && fields[i].key != key) ++i;
            if (i == fields.size()) continue;
            if (present[i]) return std::unexpected(duplicate_field(key));
            present[i] = true;
            auto done = fields[i].read(record, member);
            if (!done) return std::unexpected(std::move(done.error()));
        }
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (!present[i] && fields[i].presence == Presence::required) {
                return std::unexpected(missing_field(fields[i].key));
            }
        }
        return record;
    }
    if (value.is_array()) {
        std::size_t needed = 0;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].presence != Presence::defaulted) needed = i + 1;
        }
        if (value.size() < needed) {
            return std::unexpected(
                invalid_length(value.size(), "struct " + std::string(name) + " with " +
                                                 std::to_string(fields.size()) + " elements"));
        }
        if (value.size() > fields.size()) return std::unexpected("trailing characters");
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto done = fields[i].read(record, value[i]);
            if (!done) return std::unexpected(std::move(done.error()));
        }
        return record;
    }
    return std::unexpected(invalid_type(value, "struct " + std::string(name)));
}

}  // namespace platform::json
