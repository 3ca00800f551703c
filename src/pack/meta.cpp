/*
 * Converts PackMeta to and from JSON. to_json writes an object with four string members, and
 * meta_from_json passes the document and the field table below to read_record, which the header
 * says also accepts an array of four strings. parse_meta parses text into a document first and
 * fails with the parser's message.
 */
#include "pack/meta.hpp"

#include <array>

#include "platform/json/record.hpp"

namespace pack {
namespace {

namespace json = platform::json;
using json::Presence;
using json::read_member;

// In declaration order, which is also the order of the array form.
constexpr std::array<json::Field<PackMeta>, 4> kFields{{
    {"name", Presence::required, read_member<&PackMeta::name>},
    {"version", Presence::required, read_member<&PackMeta::version>},
    {"minecraft", Presence::required, read_member<&PackMeta::minecraft>},
    {"neoforge", Presence::required, read_member<&PackMeta::neoforge>},
}};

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
    return json::read_record<PackMeta>(value, "PackMeta", kFields);
}


std::expected<PackMeta, std::string> parse_meta(std::string_view text) {
    auto document = json::parse(text);
    if (!document) return std::unexpected(document.error());
    return meta_from_json(*document);
}

}  // namespace pack
