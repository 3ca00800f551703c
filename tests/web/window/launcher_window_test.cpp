// The launcher with its real page in a real window. The pack comes from a loopback host and its
// NeoForge version is already installed, so the page has to reach "Alles bereit" on its own. A
// script injected beside the bridge reports what the page shows through the command
// "test_report", which only this build of the launcher answers; the scheme handler's observer
// records which key answered each request. At the end a picture of the window is written into
// the build tree.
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

TEST(LauncherWindow, RealPageGetsReadyWithThePackSyncedAndEveryFileServedByItsOwnKey) {
    test_support::TempDir home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");

    // Declared before the launcher's HTTP client exists, so that the client's connections close
    // first.
    test_support::SamplePackHost host;
    const std::vector<test_support::SampleEntry> pack = {
        {"mods/lantern-lights.jar", random_bytes(48 * 1024), true, "Lantern Lights"},
        {"config/lantern-lights.toml", "glow = 12\nflicker = false\n"},
    };
    host.set(pack, std::string(kNeoForge));
    ::setenv("AMBREL_PACK_URL", host.pack_url().c_str(), 1);

    // The pack's NeoForge version as the installer leaves it: no Java and no installer needed.
    const fs::path minecraft = home.path() / ".minecraft";
    const std::string id = neoforge::version_id(kNeoForge);
    test_support::write_text(minecraft / "versions" / id / (id + ".json"), "{}");
    ASSERT_TRUE(neoforge::is_installed(minecraft, kNeoForge));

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

}  // namespace
