#pragma once

// The three TOML documents that describe a modpack (pack.toml, index.toml and one metafile per
// mod), read into plain records. Reading checks shape only: which keys are there and what kind
// of value each holds. Digests, paths and addresses are checked by whoever uses the records.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.hpp"

namespace pack {

// The `index` table of pack.toml: where index.toml lies and what its digest is.
struct IndexRef {
    std::string file;
    std::string hash_format;
    std::string hash;
};

// The root table of pack.toml.
struct PackToml {
    std::string name;
    std::optional<std::string> version;
    IndexRef index;
    // Component versions by component name ("minecraft", "neoforge", ...).
    std::map<std::string, std::string> versions;
};

// One element of `files` in index.toml: a file to install, or a metafile describing one.
struct IndexEntry {
    std::string file;
    std::string hash;
    // Absent: the index's own hash-format applies.
    std::optional<std::string> hash_format;
    std::optional<std::string> alias;
    bool metafile = false;
    bool preserve = false;
};

// The root table of index.toml.
struct IndexToml {
    std::string hash_format;
    std::vector<IndexEntry> files;
};

// The `download` table of a metafile.
struct MetaDownload {
    std::optional<std::string> url;
    std::string hash_format;
    std::string hash;
    std::optional<std::string> mode;
};

// The `option` table of a metafile.
struct MetaOption {
    bool optional = false;
    bool default_ = false;
    std::string description;
};

// The root table of a metafile.
struct MetaToml {
    std::string name;
    std::string filename;
    std::optional<std::string> side;
    MetaDownload download;
    std::optional<MetaOption> option;
};

// Reads one whole document into its record (PackToml, IndexToml or MetaToml). `label` names the
// document in the error text: "{label} ist kein gültiger Text." for bytes that are not UTF-8,
// otherwise "{label} ist fehlerhaft: {report}" with the TOML reader's report of the first fault.
template <class T>
std::expected<T, std::string> parse(platform::ByteView bytes, std::string_view label);

extern template std::expected<PackToml, std::string> parse<PackToml>(platform::ByteView,
                                                                     std::string_view);
extern template std::expected<IndexToml, std::string> parse<IndexToml>(platform::ByteView,
                                                                       std::string_view);
extern template std::expected<MetaToml, std::string> parse<MetaToml>(platform::ByteView,
                                                                     std::string_view);

}  // namespace pack
