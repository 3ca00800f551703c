// Runs the toml-test files of TOML 1.1.0: valid documents must read to the tagged JSON beside
// them, invalid ones must be refused.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/toml/toml.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::toml::DateTime;
using platform::toml::Value;

// Reads in binary so line endings reach the parser unchanged; `nullopt` only when the file cannot
// be opened.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Only an object with exactly the two string members "type" and "value" counts as a scalar; every
// other object is compared as a table.
bool is_tagged(const json& j) {
    return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") &&
           j["type"].is_string() && j["value"].is_string();
}

// The expected side is read without the reader under test, so a fault that would distort both
// sides alike still shows.
std::optional<double> float_of(const std::string& text) {
    // `strtod` must consume the whole text, so "1.5x" is refused; it also reads "inf", "-inf" and
    // "nan", the spellings the expected side uses.
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return value;
}

// RFC 3339 forms: "1979-05-27T07:32:00.999Z", "1979-05-27 07:32:00-07:00", "1979-05-27",
// "07:32:00.5", with the seconds optional as TOML 1.1 allows.
std::optional<DateTime> datetime_of(const std::string& text) {
    // `at` is the cursor shared by both lambdas; each advances it only on success.
    std::size_t at = 0;
    const auto digits = [&](std::size_t count) -> std::optional<int> {
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text[at + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + (c - '0');
        }
        at += count;
        return value;
    };
    const auto skip = [&](std::string_view any_of) {
        if (at < text.size() && any_of.find(text[at]) != std::string_view::npos) {
            ++at;
            return true;
        }
        return false;
    };
    DateTime result;
    // A '-' at position 4 marks a leading date, as in "1979-05-27"; otherwise the text must start
    // with a time.
    if (text.size() >= 10 && text[4] == '-') {
        auto year = digits(4);
        if (!year || !skip("-")) return std::nullopt;
        auto month = digits(2);
        if (!month || !skip("-")) return std::nullopt;
        auto day = digits(2);
        if (!day) return std::nullopt;
        result.date = platform::toml::LocalDate{*year, *month, *day};
        if (at == text.size()) return result;
        // After the date comes either the end, giving a date-local, or a 'T', 't' or space before
        // the time.
        if (!skip("Tt ")) return std::nullopt;
    }
    auto hour = digits(2);
    if (!hour || !skip(":")) return std::nullopt;
    auto minute = digits(2);
    if (!minute) return std::nullopt;
    // Seconds default to zero with `has_seconds` false, for the "07:32" form.
    platform::toml::LocalTime time{*hour, *minute, 0, 0, false};
    if (skip(":")) {
        auto second = digits(2);
        if (!second) return std::nullopt;
        time.second = *second;
        time.has_seconds = true;
        // Each fraction digit is weighted from 100'000'000 down: ".5" gives 500'000'000 ns and
        // ".999" gives 999'000'000. From the tenth digit on the scale has fallen to 0, so further
        // digits add nothing.
        if (skip(".")) {
            std::uint32_t scale = 100'000'000;
            bool any = false;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                time.nanosecond += static_cast<std::uint32_t>(text[at] - '0') * scale;
                scale /= 10;
                ++at;
                any = true;
            }
            if (!any) return std::nullopt;
        }
    }
    result.time = time;
    if (at == text.size()) return result;
    // An offset is only allowed after a date; a bare time with anything left over is refused.
    if (!result.date) return std::nullopt;
    if (skip("Zz")) {
        result.offset_minutes = 0;
    } else {
        // The sign is noted before `skip` consumes it: "-07:00" gives -(7 * 60 + 0) = -420
        // minutes.
        const bool negative = at < text.size() && text[at] == '-';
        if (!skip("+-")) return std::nullopt;
        auto hours = digits(2);
        if (!hours || !skip(":")) return std::nullopt;
        auto minutes = digits(2);
        if (!minutes) return std::nullopt;
        result.offset_minutes = (negative ? -1 : 1) * (*hours * 60 + *minutes);
    }
    if (at != text.size()) return std::nullopt;
    return result;
}

// Compares only the fields set on both sides; `has_seconds` is not compared, so "07:32" equals
// "07:32:00".
bool same_datetime(const DateTime& a, const DateTime& b) {
    if (a.date.has_value() != b.date.has_value() || a.time.has_value() != b.time.has_value() ||
        a.offset_minutes != b.offset_minutes) {
        return false;
    }
    if (a.date && (a.date->year != b.date->year || a.date->month != b.date->month ||
                   a.date->day != b.date->day)) {
        return false;
    }
    return !a.time ||
           (a.time->hour == b.time->hour && a.time->minute == b.time->minute &&
            a.time->second == b.time->second && a.time->nanosecond == b.time->nanosecond);
}

// Maps which parts are present to the toml-test type names; any offset makes it "datetime", even
// with zero minutes.
std::string kind_of(const DateTime& d) {
    if (d.offset_minutes) return "datetime";
    if (d.date && d.time) return "datetime-local";
    return d.date ? "date-local" : "time-local";
}

bool matches(const json& expected, const Value& actual, std::string& why, const std::string& path);

// Compares one tagged expected value against the parsed value by its kind, leaving `why` set on a
// mismatch.
bool matches_scalar(const json& expected, const Value& actual, std::string& why) {
    const std::string type = expected["type"];
    const std::string text = expected["value"];
    if (type == "string") {
        if (actual.is_string() && actual.as_string() == text) return true;
    } else if (type == "integer") {
        // Compared as decimal text, so the expected text must be in the form `to_string` prints,
        // such as "-17".
        if (actual.is_integer() && std::to_string(actual.as_integer()) == text) return true;
    } else if (type == "float") {
        const auto want = float_of(text);
        if (actual.is_float() && want &&
            ((std::isnan(*want) && std::isnan(actual.as_float())) || *want == actual.as_float())) {
            return true;
        }
    } else if (type == "bool") {
        if (actual.is_bool() && (actual.as_bool() ? "true" : "false") == text) return true;
    } else {
        // Every other type name is taken as a date-time kind, and the parsed kind must name it
        // exactly.
        const auto want = datetime_of(text);
        if (actual.is_datetime() && want && kind_of(actual.as_datetime()) == type &&
            same_datetime(*want, actual.as_datetime())) {
            return true;
        }
    }
    // The caller appends the path where this happened.
    why = "expected " + type + " " + text;
    return false;
}

bool matches_table(const json& expected, const platform::toml::Table& actual, std::string& why,
                   const std::string& path) {
    // Sizes are checked first, so once every parsed key is found in the expected object the two
    // key sets are equal.
    if (!expected.is_object() || expected.size() != actual.entries.size()) {
        why = "table size differs at " + path;
        return false;
    }
    for (const auto& [key, value] : actual.entries) {
        if (!expected.contains(key)) {
            why = "unexpected key " + path + "." + key;
            return false;
        }
        // Paths grow as ".key" from an empty root, as in ".a.b[0]".
        if (!matches(expected[key], value, why, path + "." + key)) return false;
    }
    return true;
}

bool matches(const json& expected, const Value& actual, std::string& why, const std::string& path) {
    if (is_tagged(expected)) {
        if (!matches_scalar(expected, actual, why)) {
            why += " at " + path;
            return false;
        }
        return true;
    }
    // Arrays must have the same length and match element by element in order.
    if (expected.is_array()) {
        if (!actual.is_array() || actual.as_array().size() != expected.size()) {
            why = "array differs at " + path;
            return false;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (!matches(expected[i], actual.as_array()[i], why,
                         path + "[" + std::to_string(i) + "]")) {
                return false;
            }
        }
        return true;
    }
    // An untagged object expects a table here.
    if (!actual.is_table()) {
        why = "expected a table at " + path;
        return false;
    }
    return matches_table(expected, actual.as_table(), why, path);
}

}  // namespace

int main() {
    // `AMBREL_SHARED_DIR` comes from the build; the list file names one test path per line,
    // relative to `root`.
    const fs::path root = fs::path(AMBREL_SHARED_DIR) / "testdata" / "toml";
    const fs::path list = root / "files-toml-1.1.0";
    const auto names = read_file(list);
    if (!names) {
        std::cout << "toml-test data not found at " << list.string() << ", skipping\n";
        // 77 is the exit status that automake-style test drivers read as a skipped test.
        return 77;
    }
    int passed = 0;
    int failed = 0;
    std::istringstream lines(*names);
    std::string name;
    while (std::getline(lines, name)) {
        // Listed names that are not TOML documents, such as the JSON files beside them, are passed
        // over.
        if (!name.ends_with(".toml")) continue;
        const auto text = read_file(root / name);
        if (!text) {
            std::cout << "FAIL " << name << ": cannot read the file\n";
            ++failed;
            continue;
        }
        const auto doc = platform::toml::parse(*text);
        std::string why;
        bool ok = false;
        // A document under "invalid/" passes only when the parser refuses it.
        if (name.starts_with("invalid/")) {
            ok = !doc.has_value();
            if (!ok) why = "accepted an invalid document";
        } else if (!doc) {
            // A valid document that fails to parse reports the parser's error rendered against its
            // text.
            why = platform::toml::render(*text, doc.error());
        } else {
            const fs::path json_path = (root / name).replace_extension(".json");
            const auto expected_text = read_file(json_path);
            // Parsing without a callback and with exceptions off turns bad JSON into a discarded
            // value; a missing file gives null; both count as failures.
            const json expected =
                expected_text ? json::parse(*expected_text, nullptr, false) : json();
            if (expected.is_discarded() || expected.is_null()) {
                why = "cannot read " + json_path.string();
            } else {
                ok = matches_table(expected, *doc, why, "");
            }
        }
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::cout << "FAIL " << name << ": " << why << "\n";
        }
    }
    std::cout << "toml-test: " << passed << " passed, " << failed << " failed\n";
    // Any single failure fails the whole run.
    return failed == 0 ? 0 : 1;
}
