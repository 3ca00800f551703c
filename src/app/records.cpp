/*
 * Turns the launcher's settings and install record into JSON and back. to_json builds each
 * document, and the field tables drive the shared record reader. read_json and write_json link
 * both sides to files. Reading turns every failure (file missing, JSON invalid, fields wrong) into
 * the default record. Storing goes through write_atomic and names the path that failed. The
 * pack.toml address comes from the environment or from the configured host.
 */
#include "app/records.hpp"

#include <array>
#include <cstdlib>

#include <fmt/format.h>

#include "app/config.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/json/record.hpp"
#include "platform/utf8/utf8.hpp"

namespace app {
namespace {

namespace json = platform::json;
using Document = json::Document;

using json::Presence;
using json::read_member;

// In declaration order, which is also the order of the array form.
constexpr std::array<json::Field<Settings>, 2> kSettingsFields{{
    {"ram_gb", Presence::defaulted, read_member<&Settings::ram_gb>},
    {"optional", Presence::defaulted, read_member<&Settings::optional>},
}};

// files is required, so a record without it fails to read; read_json then gives an Installed with
// no pack and no files.
constexpr std::array<json::Field<Installed>, 2> kInstalledFields{{
    {"pack", Presence::optional, read_member<&Installed::pack>},
    {"files", Presence::required, read_member<&Installed::files>},
}};

// Maps each record type to its reader so read_json can stay one template; only Settings and
// Installed have one.
template <class Record>
std::expected<Record, std::string> record_from_json(const Document& value);
template <>
std::expected<Settings, std::string> record_from_json<Settings>(const Document& value) {
    return settings_from_json(value);
}
template <>
std::expected<Installed, std::string> record_from_json<Installed>(const Document& value) {
    return installed_from_json(value);
}

// Shared by both write_json overloads; on failure the message starts with the display form of the
// path, then the writer's reason.
template <class Record>
std::expected<void, std::string> store(const std::filesystem::path& path, const Record& record) {
    auto written = paths::write_atomic(path, platform::as_bytes(to_pretty_json(record)));
    if (!written) {
        return std::unexpected(fmt::format("{} konnte nicht gespeichert werden: {}",
                                           platform::fs::display_path(path.native()),
                                           written.error()));
    }
    return {};
}

}  // namespace

// Uses the same keys as kSettingsFields, so a stored file reads back into an equal Settings.
Document to_json(const Settings& settings) {
    Document out = Document::object();
    out["ram_gb"] = settings.ram_gb;
    Document optional = Document::object();
    for (const auto& [id, enabled] : settings.optional) optional[id] = enabled;
    out["optional"] = std::move(optional);
    return out;
}

Document to_json(const Installed& installed) {
    Document out = Document::object();
    // An absent pack is written as null, not left out, so the member is always present.
    out["pack"] = installed.pack ? pack::to_json(*installed.pack) : Document(nullptr);
    Document files = Document::array();
    for (const auto& path : installed.files) files.push_back(path);
    out["files"] = std::move(files);
    return out;
}

Document to_json(const OptionView& option) {
    Document out = Document::object();
    out["id"] = option.id;
    out["name"] = option.name;
    out["description"] = option.description;
    out["enabled"] = option.enabled;
    return out;
}

Document to_json(const Prepared& prepared) {
    Document out = Document::object();
    out["pack"] = pack::to_json(prepared.pack);
    Document options = Document::array();
    for (const auto& option : prepared.options) options.push_back(to_json(option));
    out["options"] = std::move(options);
    out["offline"] = prepared.offline;
    return out;
}

std::expected<Settings, std::string> settings_from_json(const Document& value) {
    return json::read_record<Settings>(value, "Settings", kSettingsFields);
}

std::expected<Installed, std::string> installed_from_json(const Document& value) {
    return json::read_record<Installed>(value, "Installed", kInstalledFields);
}

// Each of the three failures returns Record{}, so a corrupt settings file silently resets to
// ram_gb 4 and no option choices.
template <class Record>
Record read_json(const std::filesystem::path& path) {
    auto text = platform::fs::read_file(path);
    if (!text) return Record{};
    auto document = json::parse(*text);
    if (!document) return Record{};
    auto record = record_from_json<Record>(*document);
    if (!record) return Record{};
    return std::move(*record);
}

// These two instantiations match the extern declarations in the header; read_json has no
// definition for any other Record.
template Settings read_json<Settings>(const std::filesystem::path&);
template Installed read_json<Installed>(const std::filesystem::path&);

std::expected<void, std::string> write_json(const std::filesystem::path& path,
                                            const Settings& settings) {
    return store(path, settings);
}

std::expected<void, std::string> write_json(const std::filesystem::path& path,
                                            const Installed& installed) {
    return store(path, installed);
}

std::expected<platform::url::Url, std::string> pack_url(
    std::optional<std::string_view> override) {
    std::string text;
    // An override that is not valid UTF-8 is ignored rather than refused, and the built-in address
    // is used instead.
    if (override && !platform::utf8::find_invalid(*override)) {
        text = std::string(*override);
    } else {
        text = fmt::format("https://{}/pack.toml", config::pack_host);
    }
    auto url = platform::url::parse(text);
    // The error quotes the text that failed to parse, whether it came from the override or from
    // the built-in address.
    if (!url) return std::unexpected(fmt::format("Ungültige Modpack-Adresse {}: {}", text, url.error()));
    return std::move(*url);
}

std::expected<platform::url::Url, std::string> pack_url() {
    // An unset variable means the built-in address; a set one is passed on and goes through the
    // UTF-8 check.
    const char* value = std::getenv("AMBREL_PACK_URL");
    if (value == nullptr) return pack_url(std::nullopt);
    return pack_url(std::string_view(value));
}

}  // namespace app
