#pragma once

// Building the byte strings of status-protocol packets in tests.

#include <initializer_list>
#include <string_view>

#include "platform/bytes.hpp"

namespace status_test {

inline platform::Bytes bytes_of(std::string_view text) {
    return platform::Bytes(text.begin(), text.end());
}

inline platform::Bytes concat(std::initializer_list<platform::Bytes> parts) {
    platform::Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace status_test
