// The scheme handler: our page's files come from the table of embedded files, each HTML document
// with our policy header; nothing is read from disk or the network.
#include <string>
#include <utility>

#include "platform/webview/window_parts.hpp"

namespace platform::webview::detail {

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& w = *static_cast<Window*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Besides the origin followed by a path, the bare origin itself is accepted; any other URI
    // fails as not found.
    const bool ours = on_our_origin(uri) || (uri != nullptr && kOrigin == uri);
    auto served = ours ? serve(w.context->assets, path ? path : "", w.context->html_policy)
                       : std::unexpected(std::string("not our origin"));
    // A failure's text becomes a G_IO_ERROR_NOT_FOUND error that finishes the request.
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The observer sees the answer before its bytes are moved out below.
    if (w.context->observe_served) w.context->observe_served(path ? path : "", *served);
    // The bytes move into a heap string that the GBytes owns through its free function, so they
    // are not copied and are freed when the last reference goes.
    auto* owner = new std::string(std::move(served->bytes));
    const auto size = owner->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owner->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The stream now holds the bytes and the response holds the stream, so our references are
    // dropped once WebKit has the response.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only answers that carry a policy get the header; the header set is attached in every case,
    // possibly empty.
    if (served->policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void register_scheme(WebKitWebContext* web_context, Window& w) {
    // &w is the handler's data and no destroy function is given, so the Window must outlive the
    // web context.
    webkit_web_context_register_uri_scheme(web_context, "ambrel", serve_request, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Marked secure and CORS-enabled, the scheme is treated like https and its pages may fetch
    // their own files.
    webkit_security_manager_register_uri_scheme_as_secure(security, "ambrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ambrel");
}

}  // namespace platform::webview::detail
