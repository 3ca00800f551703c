// The bridge between the page and the native side: the page's calls come in as script messages
// and are routed to a built-in command or to the application's dispatch; replies and events go
// back from the outbox as calls of the bridge script's functions.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf8/utf8.hpp"
#include "platform/webview/acl.hpp"
#include "platform/webview/arguments.hpp"
#include "platform/webview/window_parts.hpp"

namespace platform::webview::detail {

namespace {

// The arguments come as a JSON text of their own, so that a call whose arguments do not parse
// (a lone surrogate escape in a key) still has its id and gets an answer. None given: no
// arguments.
std::expected<json::Document, std::string> call_args(const json::Document& message,
                                                     std::string_view name) {
    const auto found = message.find("args");
    if (found == message.end()) return json::Document::object();
    const auto invalid = [&](std::string_view reason) {
        return std::unexpected(invalid_args_text(name, reason));
    };
    if (!found->is_string()) return invalid(json::invalid_type(*found, "a JSON text"));
    auto args = json::parse(found->get_ref<const std::string&>());
    if (!args) return invalid(args.error());
    return args;
}

void handle_call(Window& w, std::string_view message) {
    auto parsed = json::parse(message);
    if (!parsed || !parsed->is_object()) return;
    const auto id_it = parsed->find("id");
    const auto command_it = parsed->find("command");
    if (id_it == parsed->end() || !id_it->is_string() || command_it == parsed->end() ||
        !command_it->is_string()) {
        return;
    }
    std::string id = id_it->get<std::string>();
    const std::string name = command_it->get<std::string>();

    const CallContext context =
        on_our_origin(webkit_web_view_get_uri(w.view)) ? CallContext::local : CallContext::remote;
    if (context != CallContext::local) {
        w.outbox->reply(std::move(id), std::unexpected(not_allowed_text(name)));
        return;
    }
    const std::expected<json::Document, std::string> args = call_args(*parsed, name);
    if (name.starts_with("plugin:")) {
        if (auto allowed = check_permission(name, w.context->config.window.label, context);
            !allowed) {
            w.outbox->reply(std::move(id), std::unexpected(allowed.error()));
            return;
        }
        if (!args) {
            w.outbox->reply(std::move(id), std::unexpected(args.error()));
            return;
        }
        if (!args->is_object()) {
            w.outbox->reply(std::move(id), std::unexpected(invalid_args_text(
                                               name, json::invalid_type(*args, "a map"))));
            return;
        }
        w.outbox->reply(std::move(id), run_plugin(w, name, *args));
        return;
    }
    if (!args) {
        w.outbox->reply(std::move(id), std::unexpected(args.error()));
        return;
    }
    auto outbox = w.outbox;
    auto reply = [outbox, id](CommandResult result) { outbox->reply(id, std::move(result)); };
    if (!w.dispatch || !w.dispatch(name, *args, reply)) {
        w.outbox->reply(std::move(id), std::unexpected(not_found_text(name)));
    }
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    handle_call(*static_cast<Window*>(data), text);
    g_free(text);
}

// GLib takes only UTF-8 as a string argument; ill-formed bytes become U+FFFD, as the JSON writer
// replaces them, so that the rest of the text arrives unchanged.
std::string well_formed(std::string text) {
    if (!utf8::find_invalid(text)) return text;
    return utf8::encode(utf8::decode(text));
}

// Hands everything queued to the page, in order; the values travel as arguments.
gboolean drain(gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.drain_scheduled = false;
    for (auto& item : w.outbox->take()) {
        if (w.view == nullptr) continue;
        GVariantDict arguments;
        g_variant_dict_init(&arguments, nullptr);
        const char* body;
        if (item.is_event) {
            body = "window.__ambrelBridgeNative?.deliver(event, json);";
            g_variant_dict_insert(&arguments, "event", "s",
                                  well_formed(std::move(item.name_or_id)).c_str());
        } else {
            // WebKit passes texts and numbers as arguments, but no booleans.
            body = "window.__ambrelBridgeNative?.reply(id, outcome === 'ok', json);";
            g_variant_dict_insert(&arguments, "id", "s",
                                  well_formed(std::move(item.name_or_id)).c_str());
            g_variant_dict_insert(&arguments, "outcome", "s", item.ok ? "ok" : "error");
        }
        g_variant_dict_insert(&arguments, "json", "s", well_formed(std::move(item.json)).c_str());
        webkit_web_view_call_async_javascript_function(w.view, body, -1,
                                                       g_variant_dict_end(&arguments), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

WebKitUserContentManager* new_bridge_content(Window& w) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ambrelBridge",
                     G_CALLBACK(on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler(content, "ambrelBridge");
    const std::string pattern = std::string(kOrigin) + "/*";
    const gchar* const allow[] = {pattern.c_str(), nullptr};
    std::vector<std::string> scripts{std::string(bridge_script())};
    scripts.insert(scripts.end(), w.context->extra_scripts.begin(), w.context->extra_scripts.end());
    for (const std::string& script : scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }
    return content;
}

void start_delivery(Window& w) {
    w.outbox->set_wake([&w] {
        if (!w.drain_scheduled.exchange(true)) g_idle_add(drain, &w);
    });
    // Anything queued before the window existed.
    w.drain_scheduled = true;
    g_idle_add(drain, &w);
}

void stop_delivery(Window& w) {
    w.outbox->set_wake(nullptr);
    // Drops an idle drain that may still be queued for this window.
    while (g_idle_remove_by_data(&w)) {
    }
}

}  // namespace platform::webview::detail
