#pragma once

// One loopback server standing in for Mojang's manifest service, Adoptium's API and NeoForged's
// Maven: documents by path (or bodies only announced), and the full target (path and query) of
// every request in order.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "neoforge/neoforge.hpp"
#include "platform/bytes.hpp"
#include "support/http_server.hpp"

namespace neoforge_test {

class ServiceHost {
  public:
    ServiceHost() {
        server_.get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            targets_.push_back(request.target);
            if (auto announced = announced_.find(request.path); announced != announced_.end()) {
                test_support::announce_then_close(response, announced->second);
                return;
            }
            auto it = documents_.find(request.path);
            if (it == documents_.end()) {
                response.status = 404;
                return;
            }
            response.status = 200;
            response.set_content(it->second, "application/octet-stream");
        });
        server_.start();
    }

    void put(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        documents_[path] = std::move(body);
    }
    void put(const std::string& path, const platform::Bytes& body) {
        put(path, std::string(platform::as_text(body)));
    }
    // Announces a body of `length` bytes at `path` and sends none of it.
    void announce(const std::string& path, std::size_t length) {
        std::lock_guard lock(mutex_);
        announced_[path] = length;
    }

    std::string url(const std::string& path) const { return server_.url(path); }
    std::string base() const { return server_.url(""); }
    neoforge::Services services() const { return {base(), base(), base()}; }

    std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        return targets_;
    }

  private:
    // The documents outlive the server, whose handlers may still run while it stops.
    mutable std::mutex mutex_;
    std::map<std::string, std::string> documents_;
    std::map<std::string, std::size_t> announced_;
    std::vector<std::string> targets_;
    test_support::HttpServer server_;
};

}  // namespace neoforge_test
