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

// "redirect body larger than 64 KiB": the body of a redirect that passed the bound a request
// without one of its own still sets on it.
std::string redirect_too_large_text(std::uint64_t limit);

enum class Phase { request, body };

// What is known of a failed transfer.
struct TransferFailure {
    CURLcode code = CURLE_OK;
    long os_error = 0;   // curl's CURLINFO_OS_ERRNO
    std::string detail;  // curl's error buffer; may be empty
    Phase phase = Phase::request;
    bool request_sent = false;  // the request went out, so what failed came after it
    // Most of the response head bytes read belong to interim (1xx) responses.
    bool mostly_interim = false;
};

// The text of a failed transfer.
std::string transfer_error_text(const TransferFailure& failure);

}  // namespace platform::http
