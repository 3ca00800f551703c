#include <utility>

#include "platform/webview/window.hpp"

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

}  // namespace platform::webview
