#include "platform/http/error_text.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/bytes.hpp"

namespace platform::http {

namespace {

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return "";
    }
}

std::string lower_first(std::string text) {
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::string connect_failure(long os_error, const std::string& detail) {
    switch (os_error) {
        case ECONNREFUSED:
            return "connection refused";
        case ETIMEDOUT:
            return "connection timed out";
        case ENETUNREACH:
            return "network unreachable";
        case EHOSTUNREACH:
            return "host unreachable";
        default:
            return detail.empty() ? "could not connect" : lower_first(detail);
    }
}

std::string resolve_failure(const std::string& detail) {
    // curl writes "Could not resolve host: <name>".
    auto colon = detail.rfind(": ");
    if (colon == std::string::npos) return "could not resolve host";
    return fmt::format("could not resolve host {}", detail.substr(colon + 2));
}

// curl reports a reply that does not begin with an HTTP status line as an unsupported protocol,
// just as it does a URL scheme it will not speak; only its message tells the two apart.
bool reply_not_http(const std::string& detail) {
    return detail.starts_with("Received HTTP/0.9") ||
           detail.starts_with("Unsupported response code") ||
           detail.starts_with("Unsupported HTTP version");
}

// curl's own words: its error buffer, or else the description of its code.
std::string curl_text(CURLcode code, const std::string& detail) {
    return lower_first(detail.empty() ? std::string(curl_easy_strerror(code)) : detail);
}

// curl reports a chunked body it cannot read as a failed receive, just as it does a receive the
// system failed; only its message tells the two apart.
bool chunked_encoding_malformed(const std::string& detail) {
    return detail.starts_with("Illegal or missing hexadecimal sequence") ||
           detail.starts_with("Too long hexadecimal number") ||
           detail.starts_with("Malformed encoding found");
}

// What curl writes when the system fails a receive with `error`: its own words, then the system's
// text of the error, in the language the process runs in.
std::string recv_failure_message(int error) {
    char text[256];
    return std::string("Recv failure: ") + strerror_r(error, text, sizeof text);
}

// curl keeps the errno of a failed receive, but over TLS it then sends its closing alert on the
// dead connection and keeps that send's errno (EPIPE) instead; its message still names the reset.
bool connection_reset(const TransferFailure& failure) {
    return failure.os_error == ECONNRESET || failure.detail == recv_failure_message(ECONNRESET);
}

// A failed receive once the response head has arrived: a reset, or else what curl says. A server
// that closes the connection early is not among them: curl reports that as a partial file.
std::string body_receive_failure(const TransferFailure& failure) {
    if (connection_reset(failure)) return "connection reset before the body was complete";
    return curl_text(failure.code, failure.detail);
}

std::string size_text(std::uint64_t size) {
    if (size >= mebibyte && size % mebibyte == 0) return fmt::format("{} MiB", size / mebibyte);
    if (size >= kibibyte && size % kibibyte == 0) return fmt::format("{} KiB", size / kibibyte);
    return fmt::format("{} bytes", size);
}

}  // namespace

std::string status_error_text(long status) {
    auto reason = reason_phrase(status);
    if (reason.empty()) return fmt::format("HTTP status {}", status);
    return fmt::format("HTTP status {} {}", status, reason);
}

std::string too_large_text(std::uint64_t limit) {
    return "response larger than " + size_text(limit);
}

std::string redirect_too_large_text(std::uint64_t limit) {
    return "redirect body larger than " + size_text(limit);
}

std::string transfer_error_text(const TransferFailure& failure) {
    const CURLcode code = failure.code;
    const std::string& detail = failure.detail;
    const Phase phase = failure.phase;
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            return reply_not_http(detail) ? "the reply is not HTTP" : "unsupported URL scheme";
        case CURLE_OUT_OF_MEMORY:
            // curl holds a header line of at most 100 KiB and reports a longer one as out of
            // memory; nothing else of reading a response head takes memory worth mentioning.
            if (phase == Phase::request && failure.request_sent) {
                return "the response header is too large";
            }
            return curl_text(code, detail);
        case CURLE_URL_MALFORMAT:
            return "invalid URL";
        case CURLE_COULDNT_RESOLVE_HOST:
            return resolve_failure(detail);
        case CURLE_COULDNT_RESOLVE_PROXY:
            return "could not resolve proxy";
        case CURLE_COULDNT_CONNECT:
            return connect_failure(failure.os_error, detail);
        case CURLE_TOO_MANY_REDIRECTS:
            return "too many redirects";
        case CURLE_ABORTED_BY_CALLBACK:
            return "operation was cancelled";
        case CURLE_OPERATION_TIMEDOUT:
            return "operation timed out";
        case CURLE_RECV_ERROR:
            // curl's bound on the heads of one request, whether one head or many interim ones
            // fill it.
            if (detail.starts_with("Too large response headers")) {
                return failure.mostly_interim ? "too many interim responses"
                                              : "the response header is too large";
            }
            // Also before the response's head: the body of a redirect curl reads to follow it.
            if (chunked_encoding_malformed(detail))
                return "the body's chunked encoding is malformed";
            if (phase == Phase::body) return body_receive_failure(failure);
            // Also the body of a redirect curl reads to follow it.
            if (connection_reset(failure)) return "connection reset before the response arrived";
            [[fallthrough]];
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
            if (phase == Phase::body) return "connection closed before the body was complete";
            if (code == CURLE_GOT_NOTHING) return "server sent no response";
            return "connection closed before the response arrived";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            return detail.empty() ? lower_first(curl_easy_strerror(code)) : detail;
        default:
            return curl_text(code, detail);
    }
}

}  // namespace platform::http
