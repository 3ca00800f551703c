// Prints the Content-Security-Policy header that the window sends with the launcher page, so
// that the browser tests serve the built page under exactly the shell's policy.
#include <cstdio>

#include "platform/webview/config.hpp"
#include "platform/webview/window.hpp"

int main() {
    const auto context = platform::webview::make_context(platform::webview::built_in_config(), {});
    std::fputs(context.html_policy.c_str(), stdout);
    return 0;
}
