#pragma once

// A pack host on 127.0.0.1 serving a generated pack: pack.toml, index.toml, a metafile per mod
// and the mods' bodies. Tests and the headless harness change the pack between runs with set().
// A test that stops a preparation mid-download holds the mods' bodies back with hold_bodies(),
// one that stops it mid-fetch the metafiles with hold_metafiles().

#include <fmt/format.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pack/hash.hpp"
#include "support/http_server.hpp"

namespace test_support {

struct SampleEntry {
    std::string path;  // where it lands in the game directory
    std::string body;
    // A mod described by a metafile (index path "<path>.pw.toml"); otherwise a direct file.
    bool metafile = false;
    std::string name = {};                    // the mod's display name (metafiles)
    std::optional<bool> option_default = {};  // an optional mod with this default (metafiles)
    std::string side = "both";                // "server" entries are not installed
    bool preserve = false;                    // an existing file or folder is left as it is
};

class SamplePackHost {
  public:
    // `no_delay`: every answer goes out whole at once, its last piece not waiting for the client's
    // delayed acknowledgement, so that thousands of small files are served at loopback speed.
    explicit SamplePackHost(bool no_delay = false) {
        server_.get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            ++requests_[request.path];
            const std::string* body = nullptr;
            for (const auto* documents : {&documents_, &extras_}) {
                auto found = documents->find(request.path);
                if (found != documents->end()) {
                    body = &found->second;
                    break;
                }
            }
            if (body == nullptr) {
                response.status = 404;
                return;
            }
            if (held(request.path)) {
                send_held(response, *body);
                return;
            }
            response.set_content(*body, "application/octet-stream");
        });
        server_.raw().set_tcp_nodelay(no_delay);
        server_.start();
    }

    // Held bodies wait in the server's threads, which must end before the server can stop.
    ~SamplePackHost() { stop_holding(); }

    SamplePackHost(const SamplePackHost&) = delete;
    SamplePackHost& operator=(const SamplePackHost&) = delete;

    // From now on every mod body stops after its first half until let_through() lets it finish:
    // the downloads stay in flight, each with its ".part" file begun. Bodies still held from
    // before go on.
    void hold_bodies() { hold(Held::bodies); }
    // The same for the metafiles: the pack fetch stays in flight.
    void hold_metafiles() { hold(Held::metafiles); }
    // Lets this many more held bodies (or metafiles) finish, in the order in which they arrive at
    // the hold.
    void let_through(std::size_t bodies) {
        {
            std::lock_guard lock(mutex_);
            allowed_ += bodies;
        }
        turn_.notify_all();
    }
    // Everything that waits finishes, and nothing new is held.
    void stop_holding() {
        {
            std::lock_guard lock(mutex_);
            holding_ = Held::nothing;
            ++hold_;
        }
        turn_.notify_all();
    }

    void set(const std::vector<SampleEntry>& entries, std::string neoforge = "21.1.77",
             std::string minecraft = "1.21.1") {
        std::map<std::string, std::string> documents;
        std::string index = "hash-format = \"sha256\"\n";
        for (const auto& entry : entries) {
            pack::Hasher hasher(pack::HashAlgo::sha1);
            hasher.update(platform::as_bytes(entry.body));
            const std::string sha1 = std::move(hasher).finish();
            if (!entry.metafile) {
                documents["/" + entry.path] = entry.body;
                index += fmt::format("[[files]]\nfile = \"{}\"\nhash = \"{}\"\n{}\n", entry.path,
                                     pack::sha256_hex(platform::as_bytes(entry.body)),
                                     preserve_line(entry));
                continue;
            }
            const std::string blob = fmt::format("/blobs/{}", sha1);
            documents[blob] = entry.body;
            const auto slash = entry.path.rfind('/');
            const std::string filename =
                slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
            std::string meta = fmt::format(
                "name = \"{}\"\nfilename = \"{}\"\nside = \"{}\"\n\n[download]\nurl = \"{}\"\n"
                "hash-format = \"sha1\"\nhash = \"{}\"\n",
                entry.name.empty() ? filename : entry.name, filename, entry.side, server_.url(blob),
                sha1);
            if (entry.option_default) {
                meta += fmt::format(
                    "\n[option]\noptional = true\ndefault = {}\n"
                    "description = \"Beschreibung von {}\"\n",
                    *entry.option_default, filename);
            }
            const std::string meta_path = entry.path + ".pw.toml";
            documents["/" + meta_path] = meta;
            index += fmt::format("[[files]]\nfile = \"{}\"\nhash = \"{}\"\nmetafile = true\n{}\n",
                                 meta_path, pack::sha256_hex(platform::as_bytes(meta)),
                                 preserve_line(entry));
        }
        documents["/index.toml"] = index;
        documents["/pack.toml"] = fmt::format(
            "name = \"Ambrel III\"\nversion = \"3.0\"\n\n[index]\nfile = \"index.toml\"\n"
            "hash-format = \"sha256\"\nhash = \"{}\"\n\n[versions]\nminecraft = \"{}\"\n"
            "neoforge = \"{}\"\n",
            pack::sha256_hex(platform::as_bytes(index)), minecraft, neoforge);
        std::lock_guard lock(mutex_);
        documents_ = std::move(documents);
    }

    // A document beside the pack that set() leaves in place (a stand-in service's).
    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        extras_[path] = std::move(body);
    }

    // Makes the next requests for this path fail with 404.
    void remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        documents_.erase(path);
    }

    // How many requests for this path arrived so far, answered or not.
    std::size_t requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = requests_.find(path);
        return found == requests_.end() ? 0 : found->second;
    }

    std::string pack_url() const { return server_.url("/pack.toml"); }
    HttpServer& server() { return server_; }

  private:
    static std::string_view preserve_line(const SampleEntry& entry) {
        return entry.preserve ? "preserve = true\n" : "";
    }

    enum class Held { nothing, bodies, metafiles };

    void hold(Held what) {
        {
            std::lock_guard lock(mutex_);
            holding_ = what;
            ++hold_;
            allowed_ = 0;
            passed_ = 0;
        }
        turn_.notify_all();
    }

    // Called with mutex_ held.
    bool held(const std::string& path) const {
        switch (holding_) {
            case Held::bodies:
                return path.starts_with("/blobs/");
            case Held::metafiles:
                return path.ends_with(".pw.toml");
            case Held::nothing:
                break;
        }
        return false;
    }

    // Called with mutex_ held.
    void send_held(httplib::Response& response, std::string body) {
        const std::size_t size = body.size();
        response.set_content_provider(
            size, "application/octet-stream",
            [this, body = std::move(body), hold = hold_](std::size_t offset, std::size_t,
                                                         httplib::DataSink& sink) {
                const std::size_t half = body.size() / 2;
                if (offset == 0 && half > 0) return sink.write(body.data(), half);
                {
                    std::unique_lock lock(mutex_);
                    turn_.wait(lock, [&] { return hold_ != hold || passed_ < allowed_; });
                    if (hold_ == hold) ++passed_;
                }
                return sink.write(body.data() + offset, body.size() - offset);
            });
    }

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    Held holding_ = Held::nothing;
    std::size_t hold_ = 0;     // counts hold_bodies() and stop_holding() calls
    std::size_t allowed_ = 0;  // bodies of this hold let through so far
    std::size_t passed_ = 0;   // of those, the ones that went on
    std::map<std::string, std::string> documents_;
    std::map<std::string, std::string> extras_;
    std::map<std::string, std::size_t> requests_;
    HttpServer server_;
};

}  // namespace test_support
