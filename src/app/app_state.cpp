/*
 * Builds the process's HTTP client with the launcher's fixed user agent.
 */
#include "app/app_state.hpp"

namespace app {

std::expected<platform::http::Client, std::string> make_client() {
    return platform::http::Client::create(std::string(kUserAgent));
}

}  // namespace app
