#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/json/record.hpp"

namespace pack {

// The identity of a prepared modpack, as recorded in installed.json and sent to the page.
struct PackMeta {
    std::string name;
    std::string version;
    std::string minecraft;
    std::string neoforge;

    friend bool operator==(const PackMeta&, const PackMeta&) = default;
};

// The object with its four members in declaration order.
platform::json::Document to_json(const PackMeta& meta);
// Reads an object (other members are read over) or an array of exactly four strings.
std::expected<PackMeta, std::string> meta_from_json(const platform::json::Document& value);

using platform::json::to_compact_json;
using platform::json::to_pretty_json;
std::expected<PackMeta, std::string> parse_meta(std::string_view text);

}  // namespace pack

// A PackMeta that is a member of another record reads as meta_from_json reads it.
template <>
struct platform::json::ValueReader<pack::PackMeta> {
    static std::expected<pack::PackMeta, std::string> read(const Document& value) {
        return pack::meta_from_json(value);
    }
};
