/*
 * Turns URL text, optionally relative to a base Url, into a Url with scheme, userinfo, host, port,
 * path segments, query and fragment. preprocess trims the input and strips it into code points;
 * parse then runs one State per position, each state either consuming the code point or moving
 * pointer back one so that the next state sees it again. Text for userinfo, host, port and path
 * segments collects in buffer until a delimiter, then is percent-encoded or handed to parse_host;
 * the helpers classify drive letters and dot segments and trim paths.
 */
#include <algorithm>

#include "platform/url/host.hpp"
#include "platform/url/percent_encode.hpp"
#include "platform/url/url.hpp"
#include "platform/utf8/utf8.hpp"

namespace platform::url {

namespace {

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Stands for the end of input and lies above every Unicode code point; the loop hands it to the
// current state at pointer == size.
constexpr char32_t eof = 0xFFFFFFFF;

bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
char32_t ascii_lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Accepts '|' as well as ':', as in "C|"; the normalized form below accepts only ':'.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// The drive letter must be the whole rest or be followed by a delimiter, so "C:x" does not count.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ascii_iequals(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
    }
    return true;
}

// "%2e" matches in either case, since ascii_iequals lowers only the input side.
bool is_single_dot_segment(std::u32string_view s) {
    return s == U"." || ascii_iequals(s, "%2e");
}

bool is_double_dot_segment(std::u32string_view s) {
    return s == U".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
           ascii_iequals(s, "%2e%2e");
}

// A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
// above the drive; an empty path stays empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::u32string preprocess(std::string_view input) {
    std::u32string text = utf8::decode(input);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= 0x20) ++begin;
    while (end > begin && text[end - 1] <= 0x20) --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = text[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

std::expected<Url, std::string> fail(std::string_view text) {
    return std::unexpected(std::string(text));
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return default_port(scheme) || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// base is only dereferenced in states reached after a non-null base was checked: no_scheme returns
// early without one, and the scheme state enters special_relative_or_authority only with a base.
std::expected<Url, std::string> parse(std::string_view raw_input, const Url* base) {
    const std::u32string input = preprocess(raw_input);
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    Url url;
    State state = State::scheme_start;
    std::u32string buffer;
    // at_sign_seen records an earlier '@' in the authority, inside_brackets keeps a ':' within
    // "[...]" from starting a port, and password_token_seen marks the first ':' of the userinfo.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    bool special = false;

    const auto remaining_starts_with = [&](std::ptrdiff_t pointer, char32_t c) {
        return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == c;
    };
    const auto rest_from = [&](std::ptrdiff_t pointer) {
        return std::u32string_view(input).substr(
            static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(pointer, 0, size)));
    };

    // pointer runs up to size inclusive so the last state sees eof; --pointer makes the next state
    // reread the same code point, and pointer = -1 restarts from the first.
    for (std::ptrdiff_t pointer = 0; pointer <= size; ++pointer) {
        const char32_t c = pointer < size ? input[static_cast<std::size_t>(pointer)] : eof;
        // Computed before the switch with the special value of the scheme known so far, so states
        // that set the scheme test '\\' themselves.
        const bool slash_like = c == '/' || (special && c == '\\');
        switch (state) {
            case State::scheme_start:
                if (is_ascii_alpha(c)) {
                    buffer.push_back(ascii_lower(c));
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    // Input that does not start with a letter has no scheme, such as "/path" or
                    // "?q".
                    --pointer;
                }
                break;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer.push_back(ascii_lower(c));
                } else if (c == ':') {
                    url.scheme = utf8::encode(buffer);
                    buffer.clear();
                    special = is_special_scheme(url.scheme);
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (special && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (special) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts_with(pointer, '/')) {
                        state = State::path_or_authority;
                        ++pointer;
                    } else {
                        // Anything else, such as "mailto:a@b", keeps its whole rest as one opaque
                        // segment.
                        url.path = {""};
                        url.opaque_path = true;
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // A code point that cannot be in a scheme, or the end, means there was no
                    // scheme: the buffer is dropped and parsing starts over from the first code
                    // point.
                    pointer = -1;
                }
                break;

            case State::no_scheme:
                if (!base) return fail("relative URL without a base");
                // Against an opaque base only a fragment can be resolved: "#x" keeps the base's
                // path and query.
                if (base->opaque_path && c != '#') return fail("missing scheme");
                if (base->opaque_path) {
                    url.scheme = base->scheme;
                    special = is_special_scheme(url.scheme);
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::fragment;
                } else if (base->scheme != "file") {
                    state = State::relative;
                    --pointer;
                } else {
                    state = State::file;
                    --pointer;
                }
                break;

            case State::special_relative_or_authority:
                if (c == '/' && remaining_starts_with(pointer, '/')) {
                    state = State::special_authority_ignore_slashes;
                    ++pointer;
                } else {
                    state = State::relative;
                    --pointer;
                }
                break;

            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::relative:
                url.scheme = base->scheme;
                special = is_special_scheme(url.scheme);
                // special was just reset from the base, so '\\' is tested here rather than through
                // slash_like.
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    // "?q" replaces the query, "#f" keeps it, and a path such as "c" drops the
                    // query and the base's last segment, so base /a/b with "c" gives /a/c; an
                    // empty rest yields the base without its fragment.
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --pointer;
                    }
                }
                break;

            case State::relative_slash:
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // A path starting with one slash keeps the base's authority but not its path,
                    // which starts empty.
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.port = base->port;
                    state = State::path;
                    --pointer;
                }
                break;

            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // Missing slashes are tolerated, so "http:example.com" reaches the authority too,
                // and any extra slashes or backslashes are skipped by the next state.
                if (c == '/' && remaining_starts_with(pointer, '/')) {
                    ++pointer;
                } else {
                    --pointer;
                }
                break;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --pointer;
                }
                break;

            case State::authority:
                if (c == '@') {
                    // An earlier '@' means the text up to this one is still userinfo, so that '@'
                    // is put back as "%40" ahead of the buffered text.
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t code_point : buffer) {
                        // Only the first ':' of all the userinfo text separates username from
                        // password; later ones are encoded into the password.
                        if (code_point == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        percent_encode_append(password_token_seen ? url.password : url.username,
                                              code_point, EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == eof || slash_like || c == '?' || c == '#') {
                    if (at_sign_seen && buffer.empty()) return fail("missing host");
                    pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return fail("missing host");
                    // Non-special schemes get an opaque host.
                    auto host = parse_host(utf8::encode(buffer), !special);
                    if (!host) return fail(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::port;
                } else if (c == eof || slash_like || c == '?' || c == '#') {
                    --pointer;
                    if (special && buffer.empty()) return fail("missing host");
                    auto host = parse_host(utf8::encode(buffer), !special);
                    if (!host) return fail(host.error());
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer.push_back(c);
                }
                break;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer.push_back(c);
                } else if (c == eof || slash_like || c == '?' || c == '#') {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t digit : buffer) {
                            // Checked after each digit, so the value stays far below the uint32
                            // range however many digits follow.
                            port = port * 10 + (digit - '0');
                            if (port > 65535) return fail("invalid port number");
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --pointer;
                } else {
                    return fail("invalid port number");
                }
                break;

            case State::file:
                url.scheme = "file";
                special = true;
                // A file URL always has a host, empty unless the base or a host in the input gives
                // one.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != eof) {
                        url.query.reset();
                        // A relative path that starts with a drive letter replaces the base path
                        // instead of being resolved against it.
                        if (!starts_with_windows_drive_letter(rest_from(pointer))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --pointer;
                    }
                } else {
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_windows_drive_letter(rest_from(pointer)) &&
                            !base->path.empty() &&
                            is_normalized_windows_drive_letter(base->path[0])) {
                            url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::path;
                    --pointer;
                }
                break;

            case State::file_host:
                if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer;
                    if (is_windows_drive_letter(buffer)) {
                        // The drive letter stays in the buffer and becomes the first segment.
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(utf8::encode(buffer), false);
                        if (!host) return fail(host.error());
                        // localhost is written as the empty host.
                        if (*host == "localhost") host->clear();
                        url.host = std::move(*host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::path_start:
                if (special) {
                    state = State::path;
                    // Special URLs always have a path; one leading slash or backslash is consumed
                    // as the path start.
                    if (c != '/' && c != '\\') --pointer;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != eof) {
                    state = State::path;
                    if (c != '/') --pointer;
                }
                break;

            case State::path:
                if (c == eof || slash_like || c == '?' || c == '#') {
                    // ".." drops the last segment, and a final "." or ".." leaves an empty segment
                    // so the path ends in '/': "/a/b/.." gives ["a", ""], printed "/a/"; a "."
                    // before a slash adds nothing.
                    if (is_double_dot_segment(buffer)) {
                        shorten_path(url);
                        if (!slash_like) url.path.emplace_back();
                    } else if (is_single_dot_segment(buffer) && !slash_like) {
                        url.path.emplace_back();
                    } else if (!is_single_dot_segment(buffer)) {
                        if (url.scheme == "file" && url.path.empty() &&
                            is_windows_drive_letter(buffer)) {
                            // The first segment of a file path has "C|" normalised to "C:".
                            buffer[1] = ':';
                        }
                        std::string segment;
                        for (char32_t code_point : buffer) {
                            percent_encode_append(segment, code_point, EncodeSet::path);
                        }
                        url.path.push_back(std::move(segment));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer.push_back(c);
                }
                break;

            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c == ' ') {
                    // A blank right before the query or fragment would be lost as trailing
                    // space when the href is parsed again.
                    const char32_t next =
                        pointer + 1 < size ? input[static_cast<std::size_t>(pointer + 1)] : eof;
                    url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
                } else if (c != eof) {
                    percent_encode_append(url.path[0], c, EncodeSet::c0_control);
                }
                break;

            case State::query:
                if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != eof) {
                    // Every entry into the query state sets url.query to an empty string first, so
                    // this dereference always has a value; the same holds for url.fragment below.
                    percent_encode_append(*url.query, c,
                                          special ? EncodeSet::special_query : EncodeSet::query);
                }
                break;

            case State::fragment:
                if (c != eof) percent_encode_append(*url.fragment, c, EncodeSet::fragment);
                break;
        }
    }
    // Every state has handled the eof position by now, so the Url holds all the parts found.
    return url;
}

}  // namespace platform::url
