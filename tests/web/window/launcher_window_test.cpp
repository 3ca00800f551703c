// The launcher with its real page in a real window. The pack comes from a loopback host and its
// NeoForge version is already installed, so the page has to reach "Alles bereit" on its own. A
// script injected beside the bridge reports what the page shows through the command
// "test_report", which only this build of the launcher answers; the scheme handler's observer
// records which key answered each request. At the end a picture of the window is written into
// the build tree. A second run presses Enter on the page's buttons through GTK, as a keyboard
// does, to see where the web view leaves the focus.
#include <cairo.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/launcher.hpp"
#include "neoforge/neoforge.hpp"
#include "platform/json/json.hpp"
#include "platform/webview/window.hpp"
#include "support/files.hpp"
#include "support/sample_pack.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace pw = platform::webview;
namespace fs = std::filesystem;
using platform::json::Document;

constexpr std::chrono::seconds kReadyLimit{120};
constexpr std::string_view kReady = "Alles bereit";
constexpr std::string_view kNeoForge = "21.1.77";

// Watches the page without touching it: policy violations, the state of the three font families
// once the fonts have settled (again after every later font load), and every text of the status
// line.
constexpr std::string_view kReportScript = R"js((() => {
  "use strict";
  const report = (kind, value) => {
    window.ambrelBridge.invoke("test_report", { kind, value }).catch(() => {});
  };

  document.addEventListener("securitypolicyviolation", (e) => {
    report("violation", {
      directive: e.violatedDirective,
      blocked: e.blockedURI,
      source: e.sourceFile,
      line: e.lineNumber,
      sample: e.sample,
    });
  }, true);

  const unquote = (family) => family.replace(/^["']|["']$/g, "");
  const reportFonts = () => {
    const check = {};
    for (const family of ["Jacquard 24", "Alegreya", "Alegreya SC"]) {
      check[family] = document.fonts.check(`16px "${family}"`);
    }
    const faces = [...document.fonts].map((face) => ({
      family: unquote(face.family),
      style: face.style,
      weight: face.weight,
      status: face.status,
    }));
    report("fonts", { status: document.fonts.status, check, faces });
  };
  window.addEventListener("load", () => {
    document.fonts.ready.then(reportFonts);
    document.fonts.addEventListener("loadingdone", () => document.fonts.ready.then(reportFonts));
  });

  document.addEventListener("DOMContentLoaded", () => {
    const line = document.getElementById("status-main");
    if (!line) {
      report("status", null);
      return;
    }
    let shown = line.textContent;
    report("status", shown);
    new MutationObserver(() => {
      if (line.textContent === shown) return;
      shown = line.textContent;
      report("status", shown);
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
})();
)js";

struct ServedRecord {
    std::string path;
    std::string key;
};

// What the run saw; written from the window's main loop and from the command threads.
struct Seen {
    std::mutex mutex;
    std::vector<ServedRecord> served;
    std::vector<std::string> status_texts;
    std::vector<Document> violations;
    std::optional<Document> fonts;
    std::vector<std::string> command_failures;
    int unanswered = 0;
};

// The end of the run and the picture of the window; main loop only.
struct Ending {
    std::shared_ptr<Seen> seen;
    std::chrono::steady_clock::time_point deadline;
    fs::path picture;
    bool ending = false;
    bool timed_out = false;
    std::string picture_error;
    std::size_t picture_colours = 0;
};

bool shows(const std::vector<std::string>& texts, std::string_view text) {
    return std::ranges::find(texts, text) != texts.end();
}

std::string described(Seen& seen) {
    std::lock_guard lock(seen.mutex);
    std::string text = "status texts:";
    for (const auto& status : seen.status_texts) text += fmt::format(" \"{}\"", status);
    text += "\nserved:";
    for (const auto& record : seen.served) text += fmt::format(" {}->{}", record.path, record.key);
    text += "\nviolations:";
    for (const auto& violation : seen.violations) text += " " + violation.dump();
    text += "\nfonts: " + (seen.fonts ? seen.fonts->dump() : std::string("none reported"));
    text += "\ncommand failures:";
    for (const auto& failure : seen.command_failures) text += " [" + failure + "]";
    text += fmt::format("\nunanswered calls: {}", seen.unanswered);
    return text;
}

pw::Dispatch recording_dispatch(pw::Dispatch real, std::shared_ptr<Seen> seen) {
    return [real = std::move(real), seen](std::string_view name, const Document& args,
                                          pw::CommandReply reply) {
        if (name == "test_report") {
            {
                std::lock_guard lock(seen->mutex);
                const std::string kind = args.value("kind", "");
                const Document value = args.contains("value") ? args["value"] : Document();
                if (kind == "status") {
                    seen->status_texts.push_back(value.is_string() ? value.get<std::string>()
                                                                   : "<no #status-main>");
                } else if (kind == "violation") {
                    seen->violations.push_back(value);
                } else if (kind == "fonts") {
                    seen->fonts = value;
                }
            }
            reply("null");
            return true;
        }
        {
            std::lock_guard lock(seen->mutex);
            ++seen->unanswered;
        }
        auto counted = [seen, name = std::string(name),
                        reply = std::move(reply)](pw::CommandResult result) {
            {
                std::lock_guard lock(seen->mutex);
                --seen->unanswered;
                if (!result) seen->command_failures.push_back(name + ": " + result.error());
            }
            reply(std::move(result));
        };
        if (real(name, args, counted)) return true;
        std::lock_guard lock(seen->mutex);
        --seen->unanswered;
        return false;
    };
}

WebKitWebView* launcher_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr && found == nullptr; it = it->next) {
        if (!GTK_IS_BIN(it->data)) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
}

std::size_t distinct_colours(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::unordered_set<std::uint32_t> colours;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        colours.insert(row, row + width);
    }
    return colours.size();
}

// Writes the picture, then closes the window, which ends the launcher's run.
void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto& ending = *static_cast<Ending*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (surface == nullptr) {
        ending.picture_error = error != nullptr ? error->message : "no snapshot";
        if (error != nullptr) g_error_free(error);
    } else if (cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE) {
        ending.picture_error = "the snapshot is no image surface";
        cairo_surface_destroy(surface);
    } else {
        if (const auto written = cairo_surface_write_to_png(surface, ending.picture.c_str());
            written != CAIRO_STATUS_SUCCESS) {
            ending.picture_error = cairo_status_to_string(written);
        }
        ending.picture_colours = distinct_colours(surface);
        cairo_surface_destroy(surface);
    }
    pw::close_window();
}

// Polled on the main loop: ends the run once the page is ready, the fonts have settled and no
// call is waiting for its answer; or once a call failed and nothing is waiting; or at the limit.
gboolean check_end(gpointer data) {
    auto& ending = *static_cast<Ending*>(data);
    if (ending.ending) return G_SOURCE_CONTINUE;
    bool settled;
    {
        Seen& seen = *ending.seen;
        std::lock_guard lock(seen.mutex);
        const bool ready = shows(seen.status_texts, kReady);
        const bool fonts_settled =
            seen.fonts.has_value() && seen.fonts->value("status", "") == "loaded";
        settled =
            seen.unanswered == 0 && ((ready && fonts_settled) || !seen.command_failures.empty());
    }
    ending.timed_out = !settled && std::chrono::steady_clock::now() >= ending.deadline;
    if (!settled && !ending.timed_out) return G_SOURCE_CONTINUE;
    ending.ending = true;
    WebKitWebView* view = launcher_view();
    if (view == nullptr) {
        ending.picture_error = "no web view among the windows";
        pw::close_window();
        return G_SOURCE_CONTINUE;
    }
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, on_snapshot, &ending);
    return G_SOURCE_CONTINUE;
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(20240501);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator));
    return bytes;
}

bool starts_ends(std::string_view key, std::string_view start, std::string_view end) {
    return key.starts_with(start) && key.ends_with(end);
}

// The launcher's home and the pack it is pointed at. The pack's NeoForge version is there as the
// installer leaves it: no Java and no installer needed.
void use_home_and_pack(const fs::path& home, test_support::SamplePackHost& host,
                       const std::vector<test_support::SampleEntry>& pack) {
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    host.set(pack, std::string(kNeoForge));
    ::setenv("AMBREL_PACK_URL", host.pack_url().c_str(), 1);
    const fs::path minecraft = home / ".minecraft";
    const std::string id = neoforge::version_id(kNeoForge);
    test_support::write_text(minecraft / "versions" / id / (id + ".json"), "{}");
    ASSERT_TRUE(neoforge::is_installed(minecraft, kNeoForge));
}

TEST(LauncherWindow, RealPageGetsReadyWithThePackSyncedAndEveryFileServedByItsOwnKey) {
    test_support::TempDir home;
    // Declared before the launcher's HTTP client exists, so that the client's connections close
    // first.
    test_support::SamplePackHost host;
    const std::vector<test_support::SampleEntry> pack = {
        {"mods/lantern-lights.jar", random_bytes(48 * 1024), true, "Lantern Lights"},
        {"config/lantern-lights.toml", "glow = 12\nflicker = false\n"},
    };
    ASSERT_NO_FATAL_FAILURE(use_home_and_pack(home.path(), host, pack));

    auto seen = std::make_shared<Seen>();
    Ending ending;
    ending.seen = seen;
    ending.deadline = std::chrono::steady_clock::now() + kReadyLimit;
    ending.picture = AMBREL_WINDOW_PICTURE;
    fs::remove(ending.picture);
    app::StartHooks hooks;
    hooks.adjust_context = [seen](pw::Context& context) {
        context.extra_scripts.emplace_back(kReportScript);
        context.observe_served = [seen](std::string_view path, const pw::Served& served) {
            std::lock_guard lock(seen->mutex);
            seen->served.push_back({std::string(path), served.key});
        };
    };
    hooks.wrap_dispatch = [seen](pw::Dispatch real) {
        return recording_dispatch(std::move(real), seen);
    };
    const guint poll = g_timeout_add(50, check_end, &ending);
    const int status = app::run_launcher(hooks);
    g_source_remove(poll);

    EXPECT_EQ(status, 0);
    const std::string saw = described(*seen);
    ASSERT_FALSE(ending.timed_out)
        << "not \"" << kReady << "\" with settled fonts and every call answered within "
        << kReadyLimit.count() << " s\n"
        << saw;
    std::lock_guard lock(seen->mutex);
    EXPECT_TRUE(seen->command_failures.empty()) << saw;
    EXPECT_TRUE(shows(seen->status_texts, kReady)) << saw;
    EXPECT_TRUE(seen->violations.empty()) << saw;

    // Each request got the file it named; only the document itself comes from "/index.html".
    std::set<std::string> keys;
    for (const auto& [path, key] : seen->served) {
        const std::string expected = path.empty() || path == "/" ? "/index.html" : path;
        EXPECT_EQ(key, expected) << "request " << path << " fell back";
        keys.insert(key);
    }
    const auto served = [&](std::string_view start, std::string_view end) {
        return std::ranges::any_of(keys,
                                   [&](const auto& key) { return starts_ends(key, start, end); });
    };
    EXPECT_TRUE(keys.contains("/index.html")) << saw;
    EXPECT_TRUE(served("/assets/index-", ".js")) << saw;
    EXPECT_TRUE(served("/assets/index-", ".css")) << saw;
    EXPECT_TRUE(served("/assets/", ".webp")) << saw;
    for (const auto* font :
         {"/assets/jacquard-24-400-", "/assets/alegreya-400-700-", "/assets/alegreya-sc-"}) {
        EXPECT_TRUE(served(font, ".woff2")) << font << "\n" << saw;
    }

    // The three families are there, and every face the page loaded came from a file it got.
    ASSERT_TRUE(seen->fonts.has_value()) << saw;
    const Document& fonts = *seen->fonts;
    std::set<std::string> loaded_families;
    std::size_t loaded_faces = 0;
    for (const auto& face : fonts.value("faces", Document::array())) {
        if (face.value("status", "") != "loaded") continue;
        ++loaded_faces;
        loaded_families.insert(face.value("family", ""));
    }
    for (const auto* family : {"Jacquard 24", "Alegreya", "Alegreya SC"}) {
        EXPECT_TRUE(fonts.value("check", Document::object()).value(family, false)) << family << "\n"
                                                                                   << saw;
        EXPECT_TRUE(loaded_families.contains(family)) << family << "\n" << saw;
    }
    const auto font_files =
        std::ranges::count_if(keys, [](const auto& key) { return key.ends_with(".woff2"); });
    EXPECT_EQ(static_cast<std::size_t>(font_files), loaded_faces) << saw;

    // The pack landed in the private game directory, byte for byte.
    const fs::path game = home.path() / ".local" / "share" / "Ambrel" / "game";
    for (const auto& entry : pack) {
        const std::string landed = test_support::read_text(game / entry.path);
        EXPECT_EQ(landed.size(), entry.body.size()) << entry.path;
        EXPECT_TRUE(landed == entry.body) << entry.path << " differs from the pack's bytes";
    }

    // The picture: written, and more than an empty window.
    EXPECT_EQ(ending.picture_error, "");
    EXPECT_TRUE(fs::is_regular_file(ending.picture)) << ending.picture;
    EXPECT_GT(ending.picture_colours, 64u) << ending.picture;
}

// Plays the keyboard user through two runs that lock the button just pressed with Enter: an
// option switch whose run fails, then "Erneut versuchen". Each step starts once the status line
// shows the end of the run before it, a task after that text appeared, when the run's last
// continuation has run. The script reports where the focus is at each run's end ("focus"), every
// locked button the focus leaves ("focus-left"), and asks the test to press Enter on the button it
// has focused ("press").
constexpr std::string_view kFocusScript = R"js((() => {
  "use strict";
  const report = (kind, value) => {
    window.ambrelBridge.invoke("test_report", { kind, value }).catch(() => {});
  };
  const describe = (el) => {
    if (!el || el === document.body) return { name: "body", pressed: null };
    const group = el.closest('[role="group"]');
    const name = group ? `${group.getAttribute("aria-label")} ${el.textContent}` : el.id;
    return { name, pressed: el.getAttribute("aria-pressed") };
  };
  const press = (el) => {
    el.focus();
    report("press", describe(el));
  };
  const steps = [
    ["Alles bereit", () => {
      document.getElementById("settings").click();
      press(document.querySelector('#options [aria-label="Lantern Lights"] button:last-child'));
    }],
    ["Vorbereitung unterbrochen", () => {
      report("focus", describe(document.activeElement));
      press(document.getElementById("play"));
    }],
    ["Alles bereit", () => {
      report("focus", describe(document.activeElement));
      report("done", null);
    }],
  ];

  document.addEventListener("focusout", (e) => {
    if (e.target instanceof HTMLButtonElement && e.target.disabled) {
      report("focus-left", describe(e.target));
    }
  }, true);
  document.addEventListener("DOMContentLoaded", () => {
    const line = document.getElementById("status-main");
    let next = 0;
    new MutationObserver(() => {
      report("status", line.textContent);
      if (next < steps.length && line.textContent === steps[next][0]) setTimeout(steps[next++][1]);
    }).observe(line, { childList: true, characterData: true, subtree: true });
  });
})();
)js";

// A key pressed and released on the launcher's web view, as GTK hands a real one to it.
void press_key(guint keyval) {
    WebKitWebView* view = launcher_view();
    if (view == nullptr) return;
    GtkWidget* widget = GTK_WIDGET(view);
    // The window hands key events to its focus widget only.
    gtk_widget_grab_focus(widget);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                          &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    }
    g_free(keys);
    gtk_main_do_event(event);
    event->key.type = GDK_KEY_RELEASE;
    gtk_main_do_event(event);
    gdk_event_free(event);
}

gboolean press_enter(gpointer) {
    press_key(GDK_KEY_Return);
    return G_SOURCE_REMOVE;
}

// What the keyboard run saw. The page's calls reach the dispatch on the window's main loop, and
// so do the deadline checks: no lock needed.
struct FocusRun {
    std::vector<std::string> status_texts;
    std::vector<Document> pressed;
    std::vector<Document> focus_left;
    std::vector<Document> focus_at_end;
    int prepares = 0;
    // A prepare after the first waits until the focus has left the button that started it, so
    // that the run cannot end before the web view has moved the focus.
    std::optional<std::pair<Document, pw::CommandReply>> held;
    std::size_t focus_left_used = 0;
    bool done = false;
    bool timed_out = false;
    std::chrono::steady_clock::time_point deadline;
};

std::string described(const FocusRun& run) {
    std::string text = "status texts:";
    for (const auto& status : run.status_texts) text += fmt::format(" \"{}\"", status);
    const auto list = [&](std::string_view title, const std::vector<Document>& values) {
        text += fmt::format("\n{}:", title);
        for (const auto& value : values) text += " " + value.dump();
    };
    list("pressed", run.pressed);
    list("focus left", run.focus_left);
    list("focus at the end of each run", run.focus_at_end);
    text += fmt::format("\nprepares: {}", run.prepares);
    return text;
}

// The second prepare (the option switch's) fails; the third (the retry's) is the real one.
void release_held_prepare(FocusRun& run, const pw::Dispatch& real) {
    if (!run.held || run.focus_left.size() <= run.focus_left_used) return;
    ++run.focus_left_used;
    auto [args, reply] = std::move(*run.held);
    run.held.reset();
    if (run.prepares == 2) {
        reply(std::unexpected(std::string("Keine Verbindung zu pack.ambrel.example")));
    } else if (!real("prepare", args, std::move(reply))) {
        ADD_FAILURE() << "the launcher has no prepare";
    }
}

pw::Dispatch keyboard_dispatch(pw::Dispatch real, FocusRun& run) {
    return [real = std::move(real), &run](std::string_view name, const Document& args,
                                          pw::CommandReply reply) {
        if (name == "prepare" && ++run.prepares > 1) {
            run.held.emplace(args, std::move(reply));
            release_held_prepare(run, real);
            return true;
        }
        if (name != "test_report") return real(name, args, std::move(reply));
        const std::string kind = args.value("kind", "");
        const Document value = args.contains("value") ? args["value"] : Document();
        if (kind == "status") {
            run.status_texts.push_back(value.is_string() ? value.get<std::string>() : "?");
        } else if (kind == "press") {
            run.pressed.push_back(value);
            g_idle_add(press_enter, nullptr);
        } else if (kind == "focus-left") {
            run.focus_left.push_back(value);
            release_held_prepare(run, real);
        } else if (kind == "focus") {
            run.focus_at_end.push_back(value);
        } else if (kind == "done" && !run.done) {
            run.done = true;
            pw::close_window();
        }
        reply("null");
        return true;
    };
}

gboolean check_deadline(gpointer data) {
    auto& run = *static_cast<FocusRun*>(data);
    if (run.done || run.timed_out || std::chrono::steady_clock::now() < run.deadline) {
        return G_SOURCE_CONTINUE;
    }
    run.timed_out = true;
    pw::close_window();
    return G_SOURCE_CONTINUE;
}

// WebKit moves the focus off a button once it is disabled: the page has to bring it back to the
// button the player pressed when the run ends, whether the run failed or not.
TEST(LauncherWindow, AfterEnterOnALockedButtonTheFocusComesBackToItOnceTheRunEnds) {
    test_support::TempDir home;
    test_support::SamplePackHost host;
    const std::vector<test_support::SampleEntry> pack = {
        {"mods/lantern-lights.jar", "lantern", true, "Lantern Lights", true},
    };
    ASSERT_NO_FATAL_FAILURE(use_home_and_pack(home.path(), host, pack));

    FocusRun run;
    run.deadline = std::chrono::steady_clock::now() + kReadyLimit;
    app::StartHooks hooks;
    hooks.adjust_context = [](pw::Context& context) {
        context.extra_scripts.emplace_back(kFocusScript);
    };
    hooks.wrap_dispatch = [&run](pw::Dispatch real) {
        return keyboard_dispatch(std::move(real), run);
    };
    const guint poll = g_timeout_add(50, check_deadline, &run);
    const int status = app::run_launcher(hooks);
    g_source_remove(poll);

    EXPECT_EQ(status, 0);
    const std::string saw = described(run);
    ASSERT_FALSE(run.timed_out) << "the keyboard run did not end within " << kReadyLimit.count()
                                << " s\n"
                                << saw;
    const auto named = [](std::string_view name, const char* pressed) {
        Document control = Document::object();
        control["name"] = name;
        control["pressed"] = pressed == nullptr ? Document() : Document(pressed);
        return control;
    };
    const Document option_off = named("Lantern Lights Aus", "false");
    const Document play = named("play", nullptr);
    EXPECT_EQ(run.pressed, (std::vector<Document>{option_off, play})) << saw;
    // The premise: the web view did move the focus off each button as it locked.
    EXPECT_EQ(run.focus_left, (std::vector<Document>{option_off, play})) << saw;
    // After the failed run the rows still show the old choice "An"; the focus belongs on "Aus".
    EXPECT_EQ(run.focus_at_end, (std::vector<Document>{option_off, play})) << saw;
}

}  // namespace
