/*
 * Keeps the view on its own origin. A navigation goes ahead only to a URI that is the origin
 * followed by a path; requests for new windows are refused, and response decisions are left to
 * WebKit.
 */
#include "platform/webview/window_parts.hpp"

namespace platform::webview::detail {

bool on_our_origin(const char* uri) {
    const std::string_view text(uri ? uri : "");
    return text.starts_with(kOrigin) && text.size() > kOrigin.size() && text[kOrigin.size()] == '/';
}

// Links elsewhere, dropped files and new windows do nothing.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
    // Returning FALSE leaves response decisions to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (on_our_origin(uri)) {
        webkit_policy_decision_use(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

}  // namespace platform::webview::detail
