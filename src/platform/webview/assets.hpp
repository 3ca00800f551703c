#pragma once

// The page's files, embedded into the program at build time as a table from a path key ("/" and
// the file's path) to the file's Brotli-compressed bytes, and how a request of the page is
// answered from it.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform::webview {

struct Asset {
    std::string_view key;
    std::span<const unsigned char> compressed;
};

using AssetTable = std::span<const Asset>;

// The decompressed bytes of one stored file, or nothing when they do not decompress.
std::optional<std::string> decompress(std::span<const unsigned char> compressed);

// One answer to a request of the page.
struct Served {
    std::string bytes;
    std::string mime_type;
    // The Content-Security-Policy header: present for an HTML document only.
    std::optional<std::string> policy;
    // The table key the bytes came from, "/index.html" when the path fell back to it.
    std::string key;
};

// Answers a request path the way the page relies on: one trailing "/" removed, percent-decoded
// (ill-formed UTF-8 replaced), one leading "/" removed, "" read as "index.html"; then the path,
// the path with ".html", the path with "/index.html" and "index.html" are tried in turn, a key
// whose bytes do not decompress counting as missing. The MIME type follows from the requested
// path, the policy (`html_policy`) from the key found. Fails only when not even index.html is
// there.
std::expected<Served, std::string> serve(AssetTable table, std::string_view request_path,
                                         std::string_view html_policy);

// The configured policy in its directive form, with `script-src` made to allow our own origin
// and the given script hashes (each a quoted "sha256-..." source). The other directives stay as
// configured.
std::string html_policy(std::string_view configured,
                        std::span<const std::string_view> script_hashes);

// The MIME type of a file: from the path's extension when it is a known one, else from the bytes.
std::string mime_type(std::string_view path, std::string_view bytes);

}  // namespace platform::webview
