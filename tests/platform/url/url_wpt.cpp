// Runs the shared URL conformance data: urltestdata.json through parse() (href and every
// accessor) and toascii.json through domain_to_ascii(), each result also checked as the host of
// "https://{input}/x" as the browsers' suite does. Every case allowed to fail is listed below
// with its reason; a failure that is not listed, or a listed case that now passes, fails the run.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/url/url.hpp"

namespace {

namespace url = platform::url;
using nlohmann::json;

constexpr int skip_code = 77;

struct KnownFailure {
    std::string_view input;
    std::string_view base;  // "" when the case has no base
    std::string_view reason;
};

constexpr std::string_view no_base = "";

// libidn2 applies the IDNA2008 code point rules, which refuse symbols and case-unstable letters
// that the lookup rules of browsers allow; it has no switch for the more lenient table.
constexpr std::string_view idna2008_rules =
    "libidn2 refuses this code point under IDNA2008 rules, browsers allow it";
// libidn2's mapping table is older than the one the data was made with.
constexpr std::string_view old_mapping =
    "libidn2's older mapping table disallows this code point, newer ones map it";

// clang-format off
const std::vector<KnownFailure> known_url_failures = {
    {"ftp://%e2%98%83", no_base, idna2008_rules},  // U+2603 SNOWMAN
    {"https://%e2%98%83", no_base, idna2008_rules},
};

const std::vector<KnownFailure> known_toascii_failures = {
    {"a\u2020--", no_base, idna2008_rules},
    {"-\u2020", no_base, idna2008_rules},
    {"x01234567890123456789012345678901234567890123456789012345678901\u2020", no_base, idna2008_rules},
    {"www.lookout\u2027net", no_base, idna2008_rules},
    {"\u2665.net", no_base, idna2008_rules},
    {"\u04C0.com", no_base, idna2008_rules},
    {"\U0002F868.com", no_base, old_mapping},  // maps to U+36FC in newer tables
    {"\u2183.com", no_base, idna2008_rules},
};
// clang-format on

bool is_known(const std::vector<KnownFailure>& table, std::string_view input,
              std::string_view base) {
    for (const auto& k : table) {
        if (k.input == input && k.base == base) return true;
    }
    return false;
}

std::string shown(std::string_view text) {
    return json(std::string(text)).dump();
}

struct Tally {
    int passed = 0, failed = 0;
    std::vector<std::string> problems;  // unlisted failures, listed cases that pass
};

// The base a case is parsed against; the data leaves "base" out or sets it to null for none.
std::optional<std::string> base_of(const json& test) {
    const auto base = test.find("base");
    if (base == test.end() || base->is_null()) return std::nullopt;
    return base->get<std::string>();
}

// Checks one urltestdata case; returns an empty text on success, otherwise what went wrong.
std::string check_url_case(const json& test) {
    const std::string input = test.at("input");
    std::optional<url::Url> base;
    if (const auto base_text = base_of(test)) {
        auto parsed_base = url::parse(*base_text);
        if (!parsed_base) {
            return test.contains("failure") ? "" : "base failed: " + parsed_base.error();
        }
        base = *parsed_base;
    }
    const auto result = url::parse(input, base ? &*base : nullptr);
    if (test.contains("failure")) {
        return result ? "parsed to " + result->href() + ", expected failure" : "";
    }
    if (!result) return "failed: " + result.error();
    std::string problems;
    // A value left out or set to null (as "origin" may be) is not checked.
    const auto compare = [&](const char* key, const std::string& actual) {
        const auto expected = test.find(key);
        if (expected == test.end() || expected->is_null()) return;
        if (expected->get<std::string>() != actual) {
            problems += fmt::format(" {}={} (expected {})", key, shown(actual), expected->dump());
        }
    };
    compare("href", result->href());
    compare("protocol", result->protocol());
    compare("username", result->username);
    compare("password", result->password);
    compare("host", result->host_port());
    compare("hostname", result->hostname());
    compare("port", result->port_text());
    compare("pathname", result->pathname());
    compare("search", result->search());
    compare("hash", result->hash());
    compare("origin", result->origin());
    return problems;
}

std::string check_toascii_case(const json& test) {
    const std::string input = test.at("input");
    const auto result = url::domain_to_ascii(input);
    if (test.at("output").is_null()) {
        return result ? "gave " + shown(*result) + ", expected failure" : "";
    }
    const std::string expected = test.at("output");
    if (!result) return "failed: " + result.error();
    if (*result != expected) return "gave " + shown(*result);
    // The same domain as the host of a special URL must come out the same.
    const auto as_url = url::parse("https://" + input + "/x");
    if (!as_url) return "as URL host failed: " + as_url.error();
    if (as_url->hostname() != expected) return "as URL host gave " + shown(as_url->hostname());
    return "";
}

template <typename Check>
Tally run(const json& cases, const std::vector<KnownFailure>& table, Check check, bool has_base) {
    Tally tally;
    for (const auto& test : cases) {
        if (!test.is_object()) continue;  // comments
        const std::string input = test.at("input");
        const std::string base = has_base ? base_of(test).value_or("") : "";
        const std::string problem = check(test);
        if (problem.empty()) {
            ++tally.passed;
            if (is_known(table, input, base)) {
                tally.problems.push_back(
                    fmt::format("listed but passes, remove from the table: {} base {}",
                                shown(input), shown(base)));
            }
            continue;
        }
        ++tally.failed;
        if (!is_known(table, input, base)) {
            tally.problems.push_back(fmt::format("unlisted failure: input {} base {}: {}",
                                                 shown(input), shown(base), problem));
        }
    }
    return tally;
}

std::optional<json> load(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    return json::parse(in, nullptr, false);
}

}  // namespace

// The data directory may be given as the one argument; the shared data is the default.
int main(int argc, char** argv) {
    const std::filesystem::path dir =
        argc > 1 ? std::filesystem::path(argv[1])
                 : std::filesystem::path(AMBREL_SHARED_DIR) / "testdata" / "url";
    const auto url_cases = load(dir / "urltestdata.json");
    const auto toascii_cases = load(dir / "toascii.json");
    if (!url_cases || !toascii_cases) {
        fmt::print("skipped: conformance data not found at {}\n", dir.string());
        return skip_code;
    }
    if (url_cases->is_discarded() || toascii_cases->is_discarded()) {
        fmt::print("conformance data in {} is not valid JSON\n", dir.string());
        return 1;
    }

    const Tally urls = run(*url_cases, known_url_failures, check_url_case, true);
    const Tally toascii = run(*toascii_cases, known_toascii_failures, check_toascii_case, false);

    bool ok = true;
    for (const auto& [name, tally, minimum] :
         {std::tuple{"urltestdata", &urls, 0.97}, std::tuple{"toascii", &toascii, 0.80}}) {
        fmt::print("{}: {} passed, {} failed\n", name, tally->passed, tally->failed);
        for (const auto& line : tally->problems) fmt::print("  {}\n", line);
        const int total = tally->passed + tally->failed;
        if (!tally->problems.empty()) ok = false;
        if (total == 0 || tally->passed < minimum * total) {
            fmt::print("  below the required {:.0f} %\n", minimum * 100);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
