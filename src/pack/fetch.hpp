#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "pack/description.hpp"
#include "pack/pack.hpp"
#include "platform/bytes.hpp"
#include "platform/http/client.hpp"
#include "platform/url/url.hpp"

namespace pack {

// Downloads a whole body into memory, at most `limit` bytes of it; any failure, a larger body
// too, reads "{url} nicht erreichbar: {cause}".
asio::awaitable<std::expected<platform::Bytes, std::string>> fetch_bytes(
    platform::http::Client client, std::string url, std::uint64_t limit);

// Fetches pack.toml, the index it names (checked against its digest) and every entry, at most
// eight resolving at once. The first error ends the fetch and cancels everything still running.
// A pack in which two files share a path, or one file's path is another's plus ".part", is
// refused once every entry is resolved.
asio::awaitable<std::expected<Pack, std::string>> fetch(platform::http::Client client,
                                                        platform::url::Url pack_url);

// Resolves one index entry: nothing for an entry that only the server installs.
asio::awaitable<std::expected<std::optional<PackFile>, std::string>> resolve(
    platform::http::Client client, platform::url::Url index_url, std::string default_format,
    IndexEntry entry);

}  // namespace pack
