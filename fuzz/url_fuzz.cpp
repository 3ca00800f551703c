// Parses arbitrary bytes as a URL with and without a base, and checks that the serialisation of
// every result parses again to the same serialisation.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

namespace url = platform::url;

void check_idempotent(const url::Url& parsed) {
    const std::string href = parsed.href();
    const auto again = url::parse(href);
    if (!again || again->href() != href) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const url::Url base =
        url::parse("https://user:pw@host.example:8443/pack/pack.toml?q#f").value();
    static const url::Url file_base = url::parse("file:///C:/packs/pack.toml").value();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    for (const url::Url* b : {static_cast<const url::Url*>(nullptr), &base, &file_base}) {
        const auto parsed = url::parse(input, b);
        if (parsed) check_idempotent(*parsed);
    }
    (void)url::domain_to_ascii(input);
    return 0;
}
