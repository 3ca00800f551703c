#include "platform/webview/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"
#include "platform/webview/acl.hpp"

namespace platform::webview {

void Outbox::event(std::string_view name, std::string payload_json) {
    std::lock_guard lock(mutex_);
    items_.push_back({true, std::string(name), true, std::move(payload_json)});
    // Under the lock, so that the window cannot go away in between.
    if (wake_) wake_();
}

void Outbox::reply(std::string id, CommandResult result) {
    const bool ok = result.has_value();
    // An error travels as a JSON text too: the writer turns bytes that are not UTF-8 into U+FFFD
    // and escapes a NUL, which the page could not receive otherwise.
    std::string text = ok ? std::move(*result) : json::dump_compact(json::Document(result.error()));
    std::lock_guard lock(mutex_);
    items_.push_back({false, std::move(id), ok, std::move(text)});
    if (wake_) wake_();
}

void Outbox::set_wake(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

std::vector<Outbox::Item> Outbox::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
}

Context make_context(AppConfig config, AssetTable assets) {
    const std::array<std::string_view, 1> hashes = {bridge_script_hash()};
    std::string policy = html_policy(config.content_security_policy, hashes);
    return Context{std::move(config), assets, std::move(policy), {}, {}};
}

std::expected<void, std::string> open_display() {
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = g_getenv("DISPLAY");
        return std::unexpected(fmt::format("cannot open display: {}", display ? display : ""));
    }
    return {};
}

void report_fatal(std::string_view text) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stderr);
    if (!gtk_init_check(nullptr, nullptr)) return;
    const std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Ambrel");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

namespace {

constexpr std::string_view kOrigin = "ambrel://localhost";

struct Press {
    guint button = 1;
    gint x_root = 0, y_root = 0;
    guint32 time = GDK_CURRENT_TIME;
};

struct Window {
    const Context* context;
    Dispatch dispatch;
    std::shared_ptr<Outbox> outbox;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    Press last_press;
    std::uint64_t next_listener = 1;
    std::atomic<bool> drain_scheduled = false;
};

Window* g_running = nullptr;

// A restart waiting for the main loop to run it.
struct RestartJob {
    std::function<std::string()> restart;
    std::promise<std::string> done;
    guint source = 0;
};
using JobHandle = std::shared_ptr<RestartJob>;

struct Restarts {
    std::mutex mutex;
    bool loop_running = false;
    std::vector<JobHandle> waiting;
};

// Never destroyed: an update task may still ask for a restart while the process exits.
Restarts& restarts() {
    static Restarts& all = *new Restarts;
    return all;
}

// Once the window's loop has ended nothing would run a waiting restart: each is answered with
// the closed text instead, and so is every later one.
void set_loop_running(bool running) {
    std::vector<JobHandle> left;
    {
        Restarts& all = restarts();
        std::lock_guard lock(all.mutex);
        all.loop_running = running;
        if (!running) left.swap(all.waiting);
    }
    for (const JobHandle& job : left) {
        g_source_remove(job->source);
        job->done.set_value(std::string(window_closed_text));
    }
}

// A URI of a document on our origin: the origin followed by a path.
bool on_our_origin(const char* uri) {
    const std::string_view text(uri ? uri : "");
    return text.starts_with(kOrigin) && text.size() > kOrigin.size() && text[kOrigin.size()] == '/';
}

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!(alnum || c == '-' || c == '/' || c == ':' || c == '_')) return false;
    }
    return true;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A text argument, or the invalid-argument text.
std::expected<std::string, std::string> text_arg(const json::Document& args, std::string_view key,
                                                 std::string_view command) {
    auto it = args.find(std::string(key));
    if (it == args.end())
        return std::unexpected(invalid_args(key, command, fmt::format("missing field `{}`", key)));
    if (!it->is_string())
        return std::unexpected(invalid_args(key, command, json::invalid_type(*it, "a string")));
    return it->get<std::string>();
}

std::expected<std::string, std::string> event_arg(const json::Document& args,
                                                  std::string_view command) {
    auto name = text_arg(args, "event", command);
    if (name && !valid_event_name(*name)) {
        return std::unexpected(invalid_args(
            "event", command,
            "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
    }
    return name;
}

// The built-in commands that this layer implements; the others of the table are not found.
CommandResult run_plugin(Window& w, std::string_view name, const json::Document& args) {
    const std::string_view command = name.substr(name.find('|') + 1);
    if (name == "plugin:app|version") {
        return json::dump_compact(json::Document(w.context->config.version));
    }
    if (name == "plugin:event|listen") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        return std::to_string(w.next_listener++);
    }
    if (name == "plugin:event|unlisten") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        auto id = args.find("eventId");
        if (id == args.end() || !id->is_number_unsigned()) {
            return std::unexpected(invalid_args(
                "eventId", command,
                id == args.end() ? "missing field `eventId`" : json::invalid_type(*id, "u32")));
        }
        return "null";
    }
    if (name == "plugin:event|emit") {
        auto event = event_arg(args, command);
        if (!event) return std::unexpected(event.error());
        auto payload = args.find("payload");
        w.outbox->event(*event, payload == args.end() ? "null" : json::dump_compact(*payload));
        return "null";
    }
    if (name == "plugin:window|start_dragging") {
        gtk_window_begin_move_drag(GTK_WINDOW(w.window), static_cast<gint>(w.last_press.button),
                                   w.last_press.x_root, w.last_press.y_root, w.last_press.time);
        return "null";
    }
    if (name == "plugin:window|internal_toggle_maximize") {
        if (gtk_window_is_maximized(GTK_WINDOW(w.window))) {
            gtk_window_unmaximize(GTK_WINDOW(w.window));
        } else {
            gtk_window_maximize(GTK_WINDOW(w.window));
        }
        return "null";
    }
    return std::unexpected(not_found_text(name));
}

// The arguments come as a JSON text of their own, so that a call whose arguments do not parse
// (a lone surrogate escape in a key) still has its id and gets an answer. None given: no
// arguments.
std::expected<json::Document, std::string> call_args(const json::Document& message,
                                                     std::string_view name) {
    const auto found = message.find("args");
    if (found == message.end()) return json::Document::object();
    const auto invalid = [&](std::string_view reason) {
        return std::unexpected(fmt::format("invalid args for command `{}`: {}", name, reason));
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
            w.outbox->reply(std::move(id),
                            std::unexpected(fmt::format("invalid args for command `{}`: {}", name,
                                                        json::invalid_type(*args, "a map"))));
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

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& w = *static_cast<Window*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const bool ours = on_our_origin(uri) || (uri != nullptr && kOrigin == uri);
    auto served = ours ? serve(w.context->assets, path ? path : "", w.context->html_policy)
                       : std::unexpected(std::string("not our origin"));
    if (!served) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    if (w.context->observe_served) w.context->observe_served(path ? path : "", *served);
    auto* owner = new std::string(std::move(served->bytes));
    const auto size = owner->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owner->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->policy) {
        soup_message_headers_append(headers, "Content-Security-Policy", served->policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The view never leaves our origin: links elsewhere, dropped files and new windows do nothing.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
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

gboolean remember_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& w = *static_cast<Window*>(data);
    w.last_press = Press{event->button, static_cast<gint>(event->x_root),
                         static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

GdkPixbuf* default_icon() {
    GBytes* bytes = g_bytes_new_static(kDefaultIcon.data(), kDefaultIcon.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                  kDefaultIconSize, kDefaultIconSize * 4);
    g_bytes_unref(bytes);
    return icon;
}

}  // namespace

std::expected<void, std::string> run_window(const Context& context, Dispatch dispatch,
                                            std::shared_ptr<Outbox> outbox) {
    const auto& config = context.config.window;
    Window w;
    w.context = &context;
    w.dispatch = std::move(dispatch);
    w.outbox = std::move(outbox);

    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 config.dark_theme ? TRUE : FALSE, nullptr);
    GdkPixbuf* icon = default_icon();
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);

    WebKitWebContext* web_context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web_context, "ambrel", serve_request, &w, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "ambrel");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ambrel");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::ambrelBridge",
                     G_CALLBACK(on_script_message), &w);
    webkit_user_content_manager_register_script_message_handler(content, "ambrelBridge");
    const std::string pattern = std::string(kOrigin) + "/*";
    const gchar* const allow[] = {pattern.c_str(), nullptr};
    std::vector<std::string> scripts{std::string(bridge_script())};
    scripts.insert(scripts.end(), context.extra_scripts.begin(), context.extra_scripts.end());
    for (const std::string& script : scripts) {
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, user_script);
        webkit_user_script_unref(user_script);
    }

    w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    const GdkRGBA background{config.background.red / 255.0, config.background.green / 255.0,
                             config.background.blue / 255.0, config.background.alpha / 255.0};
    webkit_web_view_set_background_color(w.view, &background);
    g_signal_connect(w.view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
    g_signal_connect(w.view, "button-press-event", G_CALLBACK(remember_press), &w);

    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w.window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w.window), config.width, config.height);
    GdkGeometry minimum{};
    minimum.min_width = config.min_width;
    minimum.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: rgba({},{},{},{}); }}",
                                         config.background.red, config.background.green,
                                         config.background.blue, config.background.alpha / 255.0);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
    g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& w = *static_cast<Window*>(data);
                         w.view = nullptr;
                         w.window = nullptr;
                         gtk_main_quit();
                     }),
                     &w);

    w.outbox->set_wake([&w] {
        if (!w.drain_scheduled.exchange(true)) g_idle_add(drain, &w);
    });
    // Anything queued before the window existed.
    w.drain_scheduled = true;
    g_idle_add(drain, &w);

    const std::string start = fmt::format("{}/{}", kOrigin, config.url);
    webkit_web_view_load_uri(w.view, start.c_str());
    gtk_widget_show_all(w.window);
    g_running = &w;
    set_loop_running(true);
    gtk_main();
    set_loop_running(false);
    g_running = nullptr;

    w.outbox->set_wake(nullptr);
    // Drops an idle drain that may still be queued for this window.
    while (g_idle_remove_by_data(&w)) {
    }
    g_object_unref(web_context);
    return {};
}

std::string restart_on_main_thread(std::function<std::string()> restart) {
    auto job = std::make_shared<RestartJob>();
    job->restart = std::move(restart);
    auto result = job->done.get_future();
    {
        Restarts& all = restarts();
        std::lock_guard lock(all.mutex);
        if (!all.loop_running) return std::string(window_closed_text);
        all.waiting.push_back(job);
        job->source = g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                const std::shared_ptr<RestartJob> job = *static_cast<JobHandle*>(data);
                {
                    Restarts& all = restarts();
                    std::lock_guard lock(all.mutex);
                    std::erase(all.waiting, job);
                }
                job->done.set_value(job->restart());
                return G_SOURCE_REMOVE;
            },
            new JobHandle(job), [](gpointer data) { delete static_cast<JobHandle*>(data); });
    }
    return result.get();
}

std::optional<WindowProbe> probe_window() {
    if (g_running == nullptr || g_running->window == nullptr) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(g_running->window), &width, &height);
    return WindowProbe{gtk_window_is_maximized(GTK_WINDOW(g_running->window)) == TRUE, width,
                       height};
}

void close_window() {
    g_idle_add(
        [](gpointer) -> gboolean {
            if (g_running != nullptr && g_running->window != nullptr) {
                gtk_widget_destroy(g_running->window);
            }
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

}  // namespace platform::webview
