#include "app/records.hpp"

#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/config.hpp"
#include "paths/paths.hpp"
#include "platform/fs/fs.hpp"
#include "platform/utf8/utf8.hpp"

namespace app {
namespace {

namespace json = platform::json;
using Document = json::Document;

std::expected<std::uint32_t, std::string> read_u32(const Document& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= std::numeric_limits<std::uint32_t>::max()) {
            return static_cast<std::uint32_t>(number);
        }
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32", number));
    }
    if (value.is_number_integer()) {
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32",
                                           value.get<std::int64_t>()));
    }
    return std::unexpected(json::invalid_type(value, "u32"));
}

// Within the map a repeated key counts once, with its last value.
std::expected<std::map<std::string, bool>, std::string> read_choices(const Document& value) {
    if (!value.is_object()) return std::unexpected(json::invalid_type(value, "a map"));
    std::map<std::string, bool> choices;
    for (const auto& [key, choice] : value.items()) {
        if (!choice.is_boolean()) return std::unexpected(json::invalid_type(choice, "a boolean"));
        choices[key] = choice.get<bool>();
    }
    return choices;
}

std::expected<std::set<std::string>, std::string> read_files(const Document& value) {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    std::set<std::string> files;
    for (const auto& element : value) {
        if (!element.is_string()) return std::unexpected(json::invalid_type(element, "a string"));
        files.insert(element.get<std::string>());
    }
    return files;
}

std::expected<std::optional<pack::PackMeta>, std::string> read_pack(const Document& value) {
    if (value.is_null()) return std::nullopt;
    auto meta = pack::meta_from_json(value);
    if (!meta) return std::unexpected(meta.error());
    return std::optional<pack::PackMeta>(std::move(*meta));
}

// Each declared member once: a second occurrence of the same key is refused.
class SeenKeys {
  public:
    std::expected<void, std::string> mark(std::string_view key) {
        if (!seen_.insert(std::string(key)).second) {
            return std::unexpected(json::duplicate_field(key));
        }
        return {};
    }

  private:
    std::set<std::string> seen_;
};

std::expected<Settings, std::string> settings_from_object(const Document& object) {
    Settings settings;
    SeenKeys seen;
    for (const auto& [key, value] : object.items()) {
        if (key == "ram_gb") {
            if (auto ok = seen.mark(key); !ok) return std::unexpected(ok.error());
            auto ram = read_u32(value);
            if (!ram) return std::unexpected(ram.error());
            settings.ram_gb = *ram;
        } else if (key == "optional") {
            if (auto ok = seen.mark(key); !ok) return std::unexpected(ok.error());
            auto choices = read_choices(value);
            if (!choices) return std::unexpected(choices.error());
            settings.optional = std::move(*choices);
        }
    }
    return settings;
}

std::expected<Settings, std::string> settings_from_array(const Document& array) {
    if (array.size() > 2) return std::unexpected("trailing characters");
    Settings settings;
    if (array.size() > 0) {
        auto ram = read_u32(array[0]);
        if (!ram) return std::unexpected(ram.error());
        settings.ram_gb = *ram;
    }
    if (array.size() > 1) {
        auto choices = read_choices(array[1]);
        if (!choices) return std::unexpected(choices.error());
        settings.optional = std::move(*choices);
    }
    return settings;
}

std::expected<Installed, std::string> installed_from_object(const Document& object) {
    Installed installed;
    SeenKeys seen;
    bool has_files = false;
    for (const auto& [key, value] : object.items()) {
        if (key == "pack") {
            if (auto ok = seen.mark(key); !ok) return std::unexpected(ok.error());
            auto meta = read_pack(value);
            if (!meta) return std::unexpected(meta.error());
            installed.pack = std::move(*meta);
        } else if (key == "files") {
            if (auto ok = seen.mark(key); !ok) return std::unexpected(ok.error());
            auto files = read_files(value);
            if (!files) return std::unexpected(files.error());
            installed.files = std::move(*files);
            has_files = true;
        }
    }
    if (!has_files) return std::unexpected(json::missing_field("files"));
    return installed;
}

std::expected<Installed, std::string> installed_from_array(const Document& array) {
    if (array.size() < 2) {
        return std::unexpected(
            json::invalid_length(array.size(), "struct Installed with 2 elements"));
    }
    if (array.size() > 2) return std::unexpected("trailing characters");
    auto meta = read_pack(array[0]);
    if (!meta) return std::unexpected(meta.error());
    auto files = read_files(array[1]);
    if (!files) return std::unexpected(files.error());
    return Installed{std::move(*meta), std::move(*files)};
}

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
    if (value.is_object()) return settings_from_object(value);
    if (value.is_array()) return settings_from_array(value);
    return std::unexpected(json::invalid_type(value, "struct Settings"));
}

std::expected<Installed, std::string> installed_from_json(const Document& value) {
    if (value.is_object()) return installed_from_object(value);
    if (value.is_array()) return installed_from_array(value);
    return std::unexpected(json::invalid_type(value, "struct Installed"));
}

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
    if (override && !platform::utf8::find_invalid(*override)) {
        text = std::string(*override);
    } else {
        text = fmt::format("https://{}/pack.toml", config::pack_host);
    }
    auto url = platform::url::parse(text);
    if (!url) return std::unexpected(fmt::format("Ungültige Modpack-Adresse {}: {}", text, url.error()));
    return std::move(*url);
}

std::expected<platform::url::Url, std::string> pack_url() {
    const char* value = std::getenv("AMBREL_PACK_URL");
    if (value == nullptr) return pack_url(std::nullopt);
    return pack_url(std::string_view(value));
}

}  // namespace app
