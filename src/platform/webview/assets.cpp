/*
 * Serves the page's embedded files. A request path is normalised and tried against a few candidate
 * keys in the asset table, and the first entry that Brotli-decompresses is returned with a MIME
 * type and, for HTML keys, the policy text. html_policy builds that policy from the configured
 * text and the script hashes.
 */
#include "platform/webview/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/url/percent_encode.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::webview {

// Feeds the whole input in one go and drains the output through a fixed 64 KiB buffer. It loops
// while the decoder reports that it needs more output space, and any other result ends the loop.
std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    std::array<std::uint8_t, 64 * 1024> buffer{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        // Only the bytes written this round are appended, because the decoder lowers available_out
        // by what it produced.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after the end of the stream count as damage too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
}

namespace {

// Every %XX becomes its byte, then ill-formed UTF-8 is replaced.
std::string percent_decode_lossy(std::string_view text) {
    return utf8::encode(utf8::decode(url::percent_decode(text)));
}

// Finds the first entry whose key matches exactly. An entry that is present but fails to
// decompress is reported as missing, so serve moves on to its next candidate key.
std::optional<std::string> find(AssetTable table, std::string_view key) {
    auto it = std::ranges::find(table, key, &Asset::key);
    if (it == table.end()) return std::nullopt;
    return decompress(it->compressed);
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

bool ends_with_html(std::string_view key) {
    return key.ends_with(".html");
}

}  // namespace

// Example: "/docs%20page/" loses its trailing slash, decodes to "/docs page" and loses the leading
// slash. Then "/docs page", "/docs page.html", "/docs page/index.html" and "/index.html" are
// looked up in that order.
std::expected<Served, std::string> serve(AssetTable table, std::string_view request_path,
                                         std::string_view html_policy) {
    if (request_path.ends_with('/')) request_path.remove_suffix(1);
    std::string path = percent_decode_lossy(request_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    const std::array<std::string, 4> keys = {"/" + path, "/" + path + ".html",
                                             "/" + path + "/index.html", "/index.html"};
    for (const auto& key : keys) {
        auto bytes = find(table, key);
        if (!bytes) continue;
        Served served;
        // The type comes from the decoded request path, not from the key found. "/about" served
        // from "/about.html" has no extension and is sniffed from its bytes, while "/missing.png"
        // falling back to "/index.html" gets image/png.
        served.mime_type = mime_type(path, *bytes);
        if (ends_with_html(key)) served.policy = std::string(html_policy);
        served.bytes = std::move(*bytes);
        served.key = key;
        return served;
    }
    return std::unexpected(fmt::format("asset not found: {}", path));
}

std::string html_policy(std::string_view configured,
                        std::span<const std::string_view> script_hashes) {
    std::vector<std::pair<std::string, std::string>> directives;  // name, sources
    std::size_t start = 0;
    // Using <= lets the text after the last ';' be read, even when it is empty. Empty pieces, as
    // from "a;;b" or a trailing ';', are skipped.
    while (start <= configured.size()) {
        std::size_t end = configured.find(';', start);
        if (end == std::string_view::npos) end = configured.size();
        std::string_view directive = trim(configured.substr(start, end - start));
        if (!directive.empty()) {
            std::size_t blank = directive.find_first_of(" \t");
            std::string_view name = directive.substr(0, blank);
            // A directive with no blank, such as "upgrade-insecure-requests", is kept with an
            // empty source list and written back as the bare name.
            std::string_view sources = blank == std::string_view::npos
                                           ? std::string_view{}
                                           : trim(directive.substr(blank));
            directives.emplace_back(std::string(name), std::string(sources));
        }
        start = end + 1;
    }
    if (!script_hashes.empty()) {
        auto script = std::ranges::find(directives, std::string("script-src"),
                                        &std::pair<std::string, std::string>::first);
        // With no script-src configured, one is appended at the end, holding only what the calls
        // below add.
        if (script == directives.end()) {
            directives.emplace_back("script-src", "");
            script = directives.end() - 1;
        }
        auto& sources = script->second;
        // Sources are compared whole, token by token on single spaces, so a hash that is already
        // configured is not added twice.
        const auto has = [&](std::string_view source) {
            std::string_view rest = sources;
            while (!rest.empty()) {
                std::size_t blank = rest.find(' ');
                if (rest.substr(0, blank) == source) return true;
                if (blank == std::string_view::npos) break;
                rest.remove_prefix(blank + 1);
            }
            return false;
        };
        const auto add = [&](std::string_view source) {
            if (has(source)) return;
            if (!sources.empty()) sources += ' ';
            sources += source;
        };
        add("'self'");
        for (auto hash : script_hashes) add(hash);
    }
    std::string out;
    // Example: "default-src 'self';script-src 'unsafe-inline'" with the hash "'sha256-x'" becomes
    // "default-src 'self'; script-src 'unsafe-inline' 'self' 'sha256-x'".
    for (const auto& [name, sources] : directives) {
        if (!out.empty()) out += "; ";
        out += name;
        if (!sources.empty()) out += ' ' + sources;
    }
    return out;
}

std::string mime_type(std::string_view path, std::string_view bytes) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> by_extension{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain"},
    }};
    // With no '/', find_last_of gives npos and npos + 1 wraps to 0, so the whole path is taken as
    // the file name.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    if (std::size_t dot = name.find_last_of('.'); dot != std::string_view::npos) {
        // Only the part after the last dot counts, lower-cased. "App.JS" gives "js", while
        // "data.tar.gz" gives "gz", which is unknown and falls through to sniffing.
        std::string extension(name.substr(dot + 1));
        std::ranges::transform(extension, extension.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (auto [known, type] : by_extension) {
            if (extension == known) return std::string(type);
        }
    }

    const auto starts = [&](std::string_view magic) { return bytes.starts_with(magic); };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF8")) return "image/gif";
    // The WEBP tag sits at bytes 8 to 11 of a RIFF file, hence the 12-byte minimum.
    if (starts("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (starts("wOF2")) return "font/woff2";
    if (starts("wOFF")) return "font/woff";
    // Only the first 64 bytes, trimmed of blanks and lower-cased, are checked for an HTML start.
    std::string head(trim(bytes.substr(0, 64)));
    std::ranges::transform(head, head.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
    // Any other bytes that are valid UTF-8 as a whole count as plain text; the rest is treated as
    // opaque binary.
    if (!utf8::find_invalid(bytes)) return "text/plain";
    return "application/octet-stream";
}

}  // namespace platform::webview
