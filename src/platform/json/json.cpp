/*
 * Parses JSON text into an ordered Document while keeping repeated object keys as separate
 * members, and offers lookups, sorting, printing and the record readers' message texts on top of
 * it. The parser drives a SAX builder that appends each value to the innermost open container,
 * writing object members straight into the ordered map's underlying vector. `member` and `sorted`
 * then settle repeats the way a generic reader would, with the last one winning. `describe` and
 * the message helpers give the wording the record readers report.
 */
#include "platform/json/json.hpp"

#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "platform/describe/describe.hpp"

namespace platform::json {
namespace {

// nlohmann's ordered object is a vector of key-value pairs behind a map's face: its own insert
// and find fold repeated keys together, so whatever must see each member goes to the vector.
using Members = Document::object_t::Container;

// The value must already be an object; both callers check this first, because get_ref throws on
// any other type.
Members& members_of(Document& object) {
    return static_cast<Members&>(object.get_ref<Document::object_t&>());
}

const Members& members_of(const Document& object) {
    return static_cast<const Members&>(object.get_ref<const Document::object_t&>());
}

// Builds a Document through nlohmann's SAX interface so that repeated keys survive as separate
// members instead of silently overwriting each other.
class DomBuilder {
  public:
    // Counts open containers. With 128 already open, the next array or object is refused, so at
    // most 128 levels nest.
    static constexpr std::size_t kMaxDepth = 128;

    using number_integer_t = Document::number_integer_t;
    using number_unsigned_t = Document::number_unsigned_t;
    using number_float_t = Document::number_float_t;
    using string_t = Document::string_t;
    using binary_t = Document::binary_t;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    // JSON text never yields a binary value; returning false ends the parse.
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return open(Document::object()); }
    // The key waits here until the member's value arrives, and insert then moves it into the new
    // pair.
    bool key(string_t& k) {
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Document::array()); }
    bool end_array() { return close(); }

    // Returning false makes sax_parse stop and return false, leaving this message for parse to
    // report.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    // Moves the root out, so it is called once, after a successful parse.
    Document take() { return std::move(root_); }
    const std::string& error() const { return error_; }

  private:
    // Inserts into the innermost open container and returns where the value now lives.
    Document* insert(Document value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Document& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            // The stack keeps this pointer into the parent's storage. The parent gets no new
            // element until this child closes and is popped, so the pointer stays valid while it
            // is on the stack.
            return &parent.back();
        }
        auto& members = members_of(parent);
        // Appending to the vector rather than going through the map's insert keeps a repeated key
        // as a second member.
        members.emplace_back(std::move(pending_key_), std::move(value));
        return &members.back().second;
    }

    bool put(Document value) {
        insert(std::move(value));
        return true;
    }
    bool open(Document value) {
        // Writing, sorting and comparing a document recurse once per level: refuse deeper
        // documents here rather than overflow the stack there.
        if (stack_.size() >= kMaxDepth) {
            error_ = "recursion limit exceeded";
            return false;
        }
        stack_.push_back(insert(std::move(value)));
        return true;
    }
    bool close() {
        // Start and end events arrive paired from the parser, so the stack is never empty here.
        stack_.pop_back();
        return true;
    }

    Document root_;
    std::vector<Document*> stack_;
    std::string pending_key_;
    std::string error_;
};

}  // namespace

const Document* member(const Document& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const Members& members = members_of(value);
    // Scans from the back so that the last of repeated keys is found first: for {"a":1,"a":2}, key
    // "a" gives 2.
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key) return &it->second;
    }
    return nullptr;
}

std::expected<Document, std::string> parse(std::string_view text) {
    // A UTF-8 byte-order mark is refused with the message a stray byte at the first position would
    // get.
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("expected value at line 1 column 1");
    }
    // nlohmann stops reading at a NUL byte as if the text ended there, so `{} \0 junk` would pass.
    // JSON allows no NUL anywhere, not even inside a string.
    if (text.find('\0') != std::string_view::npos) return std::unexpected("unexpected NUL byte");
    DomBuilder builder;
    // Returns false as soon as any builder callback does, whether from a syntax error or the depth
    // limit.
    bool ok = Document::sax_parse(text.begin(), text.end(), &builder);
    if (!ok) return std::unexpected(builder.error());
    return builder.take();
}

nlohmann::json sorted(const Document& document) {
    switch (document.type()) {
        case Document::value_t::object: {
            nlohmann::json out = nlohmann::json::object();
            // items() walks every stored member, repeats included; the plain json object keeps
            // keys in byte order, and a later repeat overwrites the earlier one here.
            for (const auto& [key, value] : document.items()) out[key] = sorted(value);
            return out;
        }
        case Document::value_t::array: {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& value : document) out.push_back(sorted(value));
            return out;
        }
        default:
            return nlohmann::json(document);
    }
}

std::string dump_pretty(const Document& document) {
    // Non-ASCII stays as UTF-8. Invalid UTF-8 in a string is written as U+FFFD instead of
    // throwing.
    return document.dump(2, ' ', false, Document::error_handler_t::replace);
}

std::string dump_pretty(const nlohmann::json& value) {
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const Document& document) {
    // An indent of -1 selects the single-line form with no separators padded.
    return document.dump(-1, ' ', false, Document::error_handler_t::replace);
}

std::string describe(const Document& value) {
    switch (value.type()) {
        case Document::value_t::null:
            return std::string(platform::describe::kNull);
        case Document::value_t::boolean:
            return platform::describe::boolean(value.get<bool>());
        case Document::value_t::number_integer:
            return platform::describe::integer(value.get<std::int64_t>());
        case Document::value_t::number_unsigned:
            return platform::describe::integer(value.get<std::uint64_t>());
        case Document::value_t::number_float:
            return platform::describe::floating_point(value.get<double>());
        case Document::value_t::string:
            return platform::describe::string(value.get_ref<const std::string&>());
        case Document::value_t::array:
            return std::string(platform::describe::kSequence);
        case Document::value_t::object:
            return std::string(platform::describe::kMap);
        // Reached only by the binary and discarded kinds, which parse never produces.
        default:
            return "value";
    }
}

std::string invalid_type(const Document& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string duplicate_field(std::string_view key) {
    return fmt::format("duplicate field `{}`", key);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace platform::json
