#pragma once

// The client's error texts: short English phrases that callers append to their own sentences.

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace platform::http {

// "HTTP status 404 Not Found": the code with its standard reason phrase (none for unknown codes).
std::string status_error_text(long status);

// "response larger than 64 MiB": a body that passed the request's bound, given in MiB or KiB
// where it is a whole number of them.
std::string too_large_text(std::uint64_t limit);

enum class Phase { request, body };

// The text of a failed transfer. `os_error` is curl's CURLINFO_OS_ERRNO, `detail` its error
// buffer (may be empty).
std::string transfer_error_text(CURLcode code, long os_error, const std::string& detail,
                                Phase phase);

}  // namespace platform::http
