#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/toml/value.hpp"

namespace platform::toml::detail {

struct KeyPart {
    std::string name;
    Position position;
};
using Key = std::vector<KeyPart>;

// The document while it is being read: tables stay open for later headers and dotted keys and
// remember how they came to be, which decides what may still be added to them.
struct Node {
    enum class Kind { value, table, array_of_tables };
    // A table is named by a header of its own, made as the parent of a deeper header (and may
    // still get its own header), or made by a dotted key.
    enum class Origin { header, implicit, dotted };

    Kind kind = Kind::table;
    Origin origin = Origin::implicit;
    std::string key;
    Position position;
    int depth = 0;
    Value value;                                        // Kind::value: a finished value
    std::vector<std::unique_ptr<Node>> children;        // a table's entries, or the array's tables
    std::unordered_map<std::string_view, Node*> index;  // a table's entries by key
};

// The table that "[key]" names, made or completed; `header` is the key's span.
std::expected<Node*, Error> open_table(Node& root, const Key& key, Position header);

// A new last table of the array that "[[key]]" names.
std::expected<Node*, Error> open_array_table(Node& root, const Key& key, Position header);

// The slot that "key = value" fills in `table`, with the tables of its dotted parts made or
// entered; its depth is the nesting the value will have.
std::expected<Node*, Error> add_value_slot(Node& table, const Key& key);

// The finished table, keys in the order they were defined.
Table to_table(Node& node);

}  // namespace platform::toml::detail
