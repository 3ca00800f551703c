#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace pack {

// Resolves a path named in the modpack against the URL of the file that names it, the way a
// browser resolves a link: a bare name replaces the last segment, an absolute URL stands alone.
std::expected<platform::url::Url, std::string> join(const platform::url::Url& base,
                                                    std::string_view path);

// Admits an install path only if it is relative, uses "/" alone as separator and cannot leave
// the directory it is joined to: no ":" or "\", no empty, "." or ".." component.
std::expected<std::string, std::string> safe_path(std::string_view path);

}  // namespace pack
