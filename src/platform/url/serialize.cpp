/*
 * Builds the text forms of a Url from its stored, already serialised fields. href joins scheme,
 * credentials, host_port, pathname, query and fragment in that order. The search and hash getters
 * add '?' or '#' only when the part is non-empty, whereas href keeps an empty query or fragment as
 * a bare '?' or '#'.
 */
#include <fmt/format.h>

#include "platform/url/url.hpp"

namespace platform::url {

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // Credentials appear only with a host, and the ':' appears only with a non-empty password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without this a path starting with an empty segment would read back as a host.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::protocol() const {
    return scheme + ":";
}

std::string Url::host_port() const {
    if (!host) return "";
    if (!port) return *host;
    return fmt::format("{}:{}", *host, *port);
}

std::string Url::hostname() const {
    return host.value_or("");
}

std::string Url::port_text() const {
    return port ? fmt::format("{}", *port) : "";
}

std::string Url::pathname() const {
    // An opaque path is stored whole in path[0] and returned without a leading '/'.
    if (opaque_path) return path.empty() ? "" : path[0];
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::search() const {
    if (!query || query->empty()) return "";
    return "?" + *query;
}

std::string Url::hash() const {
    if (!fragment || fragment->empty()) return "";
    return "#" + *fragment;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        // A blob URL takes its origin from the URL in its path, but only when that one parses and
        // is http or https; otherwise the origin is opaque.
        const auto inner = parse(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
        scheme == "ftp") {
        // port is null when it is the default, so host_port leaves it out here.
        return scheme + "://" + host_port();
    }
    return "null";
}

}  // namespace platform::url
