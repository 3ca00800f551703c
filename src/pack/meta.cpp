#include "pack/meta.hpp"

#include <array>
#include <optional>

namespace pack {
namespace {

namespace json = platform::json;

constexpr std::array<std::string_view, 4> kKeys = {"name", "version", "minecraft", "neoforge"};

std::array<std::string*, 4> fields(PackMeta& meta) {
    return {&meta.name, &meta.version, &meta.minecraft, &meta.neoforge};
}

std::expected<PackMeta, std::string> from_object(const json::Document& object) {
    std::array<std::optional<std::string>, 4> found;
    for (const auto& [key, value] : object.items()) {
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            if (key != kKeys[i]) continue;
            if (found[i]) return std::unexpected(json::duplicate_field(key));
            if (!value.is_string()) return std::unexpected(json::invalid_type(value, "a string"));
            found[i] = value.get<std::string>();
        }
    }
    PackMeta meta;
    auto targets = fields(meta);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (!found[i]) return std::unexpected(json::missing_field(kKeys[i]));
        *targets[i] = std::move(*found[i]);
    }
    return meta;
}

std::expected<PackMeta, std::string> from_array(const json::Document& array) {
    PackMeta meta;
    auto targets = fields(meta);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (i >= array.size()) {
            return std::unexpected(json::invalid_length(i, "struct PackMeta with 4 elements"));
        }
        if (!array[i].is_string()) {
            return std::unexpected(json::invalid_type(array[i], "a string"));
        }
        *targets[i] = array[i].get<std::string>();
    }
    if (array.size() > targets.size()) return std::unexpected("trailing characters");
    return meta;
}

}  // namespace

json::Document to_json(const PackMeta& meta) {
    json::Document out = json::Document::object();
    out["name"] = meta.name;
    out["version"] = meta.version;
    out["minecraft"] = meta.minecraft;
    out["neoforge"] = meta.neoforge;
    return out;
}

std::expected<PackMeta, std::string> meta_from_json(const json::Document& value) {
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_array(value);
    return std::unexpected(json::invalid_type(value, "struct PackMeta"));
}

std::string to_compact_json(const PackMeta& meta) {
    return json::dump_compact(to_json(meta));
}

std::string to_pretty_json(const PackMeta& meta) {
    return json::dump_pretty(to_json(meta));
}

std::expected<PackMeta, std::string> parse_meta(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error());
    return meta_from_json(*document);
}

}  // namespace pack
