#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pack/hash.hpp"
#include "pack/meta.hpp"
#include "platform/url/url.hpp"

namespace pack {

// An optional mod; `id` is the metafile's path as written in the index and keys the user's choice.
struct PackOption {
    std::string id;
    std::string name;
    std::string description;
    bool default_ = false;

    friend bool operator==(const PackOption&, const PackOption&) = default;
};

// One file that the pack installs into the game directory.
struct PackFile {
    std::string path;  // relative, "/"-separated, passed safe_path
    std::string name;  // display name
    platform::url::Url url;
    ExpectedHash hash;
    std::optional<PackOption> option;
    bool preserve = false;  // an existing file is left untouched
};

struct Pack {
    PackMeta meta;
    std::vector<PackFile> files;  // sorted by the bytes of `path`
};

}  // namespace pack
