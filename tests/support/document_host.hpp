#pragma once

// Documents by path on the test HTTP server: a test puts or replaces them while the server runs,
// and a path without one answers 404. What a document holds beyond its body (a status, a stall, a
// cut-off reply) is the test's own type, and the test says how it is served.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/http_server.hpp"

namespace test_support {

template <class Doc>
class DocumentHost {
  public:
    using Document = Doc;
    // Runs in the server's thread with a copy of the document, so that a test may replace the
    // document meanwhile.
    using Serve = std::function<void(Document, httplib::Response&)>;

    explicit DocumentHost(Serve serve) : serve_(std::move(serve)) {
        server_.get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::optional<Document> doc;
            {
                std::lock_guard lock(mutex_);
                if (auto it = docs_.find(request.path); it != docs_.end()) doc = it->second;
            }
            if (!doc) {
                response.status = 404;
                return;
            }
            serve_(std::move(*doc), response);
        });
        server_.start();
    }

    void put(const std::string& path, Document doc) {
        std::lock_guard lock(mutex_);
        docs_[path] = std::move(doc);
    }

    std::string url(std::string_view path) const { return server_.url(path); }
    HttpServer& server() { return server_; }
    const HttpServer& server() const { return server_; }

  private:
    // The documents and the way they are served outlive the server, whose handlers may still be
    // running while it stops.
    Serve serve_;
    std::mutex mutex_;
    std::map<std::string, Document> docs_;
    HttpServer server_;
};

}  // namespace test_support
