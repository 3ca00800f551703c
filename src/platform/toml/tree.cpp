/*
 * Builds the document as a tree of Nodes while it is read, then turns the tree into the finished
 * Table. open_table and open_array_table serve headers. Both use walk_header_parents to make or
 * enter the tables before the last key part, entering an array of tables at its latest element.
 * add_value_slot serves key/value lines: it makes the dotted tables it needs and returns an empty
 * value node for the caller to fill. Each Node's Origin records how its table came to exist, which
 * decides whether a later header or dotted key may reuse it.
 */
#include "platform/toml/tree.hpp"

#include "platform/toml/cursor.hpp"

namespace platform::toml::detail {

namespace {

Error duplicate(const KeyPart& part) {
    // No key path is set; the part's position places the error.
    return {"duplicate key", part.position, std::nullopt};
}

Node* find_child(Node& table, std::string_view key) {
    const auto it = table.index.find(key);
    // A nullptr means the key is new in this table.
    return it == table.index.end() ? nullptr : it->second;
}

std::expected<Node*, Error> add_child(Node& table, const KeyPart& part, Node::Kind kind,
                                      Node::Origin origin, Position position) {
    // Each child sits one level below its parent. A child that would go past kMaxDepth is refused,
    // which also bounds the recursion of to_table.
    if (table.depth + 1 > kMaxDepth) {
        return std::unexpected(Error{"too deeply nested", part.position, std::nullopt});
    }
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->origin = origin;
    node->key = part.name;
    node->position = position;
    node->depth = table.depth + 1;
    Node* raw = node.get();
    // The index keys on a view of the node's own `key`. The node lives on the heap, so that string
    // stays in place while `children` grows.
    table.children.push_back(std::move(node));
    table.index.emplace(raw->key, raw);
    return raw;
}

std::expected<Node*, Error> add_array_element(Node& array, const KeyPart& part, Position header) {
    return add_child(array, part, Node::Kind::table, Node::Origin::header, header);
}

// Walks the leading parts of a header's key: missing tables are made, arrays of tables are
// entered at their last table, and any other value stops the walk.
std::expected<Node*, Error> walk_header_parents(Node& root, const Key& key) {
    Node* table = &root;
    // Stops before the last part, which the caller handles; for [a.b.c] it walks a, then b.
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        const KeyPart& part = key[i];
        Node* child = find_child(*table, part.name);
        if (child == nullptr) {
            auto made =
                add_child(*table, part, Node::Kind::table, Node::Origin::implicit, part.position);
            if (!made) return made;
            child = *made;
        } else if (child->kind == Node::Kind::array_of_tables) {
            // After [[fruit]], a header [fruit.info] puts info into the latest fruit element.
            child = child->children.back().get();
        } else if (child->kind != Node::Kind::table) {
            // A key that already holds a value cannot also be a table on a header's path.
            return std::unexpected(duplicate(part));
        }
        table = child;
    }
    return table;
}

}  // namespace

std::expected<Node*, Error> open_table(Node& root, const Key& key, Position header) {
    auto parent = walk_header_parents(root, key);
    if (!parent) return parent;
    const KeyPart& last = key.back();
    Node* existing = find_child(**parent, last.name);
    if (existing == nullptr) {
        return add_child(**parent, last, Node::Kind::table, Node::Origin::header, header);
    }
    // Only a table made as the parent of an earlier header may get a header of its own.
    if (existing->kind != Node::Kind::table || existing->origin != Node::Origin::implicit) {
        // [a] twice is refused, as is [a] after `a.b = 1` made a by a dotted key; [a.b] followed
        // by [a] is accepted.
        return std::unexpected(duplicate(last));
    }
    // From here the table counts as headed, so a second [a] header or a dotted key reaching into
    // it is refused.
    existing->origin = Node::Origin::header;
    existing->position = header;
    return existing;
}

std::expected<Node*, Error> open_array_table(Node& root, const Key& key, Position header) {
    auto parent = walk_header_parents(root, key);
    if (!parent) return parent;
    const KeyPart& last = key.back();
    Node* array = find_child(**parent, last.name);
    if (array == nullptr) {
        auto made =
            add_child(**parent, last, Node::Kind::array_of_tables, Node::Origin::header, header);
        if (!made) return made;
        array = *made;
    } else if (array->kind != Node::Kind::array_of_tables) {
        // [[a]] after [a] or `a = [...]` is refused: only arrays made by [[...]] can grow.
        return std::unexpected(duplicate(last));
    }
    return add_array_element(*array, last, header);
}

std::expected<Node*, Error> add_value_slot(Node& table, const Key& key) {
    Node* current = &table;
    for (std::size_t i = 0; i + 1 < key.size(); ++i) {
        const KeyPart& part = key[i];
        Node* child = find_child(*current, part.name);
        if (child == nullptr) {
            auto made =
                add_child(*current, part, Node::Kind::table, Node::Origin::dotted, part.position);
            if (!made) return made;
            child = *made;
        } else if (child->kind != Node::Kind::table || child->origin == Node::Origin::header) {
            // Dotted keys may not reach into inline tables, arrays, or tables that have a
            // header of their own.
            return std::unexpected(duplicate(part));
        } else {
            // An implicit table that a dotted key enters becomes dotted, so a later [a] header for
            // it is refused by open_table.
            child->origin = Node::Origin::dotted;
        }
        current = child;
    }
    const KeyPart& last = key.back();
    // `a.b = 1` followed by `a.b = 2`, or `a = 1` after `a.b = 1`, finds the key already here.
    if (find_child(*current, last.name) != nullptr) return std::unexpected(duplicate(last));
    // Returned empty: the caller stores the parsed value in its `value` field.
    return add_child(*current, last, Node::Kind::value, Node::Origin::dotted, last.position);
}

Table to_table(Node& node) {
    Table table;
    table.entries.reserve(node.children.size());
    for (const auto& child : node.children) {
        Value value;
        switch (child->kind) {
            case Node::Kind::value:
                // Values keep the position set when they were parsed; tables take theirs from the
                // node at the line below the switch.
                value = std::move(child->value);
                break;
            case Node::Kind::table:
                value.data = to_table(*child);
                break;
            case Node::Kind::array_of_tables: {
                Array array;
                array.reserve(child->children.size());
                for (const auto& element : child->children) {
                    Value item;
                    item.data = to_table(*element);
                    // Each element carries the position of its own [[...]] header.
                    item.position = element->position;
                    array.push_back(std::move(item));
                }
                value.data = std::move(array);
                break;
            }
        }
        if (child->kind != Node::Kind::value) value.position = child->position;
        table.entries.emplace_back(std::move(child->key), std::move(value));
    }
    // The children are hollow after the moves. Clearing them also drops the index, whose views
    // pointed at keys that have been moved from.
    node.children.clear();
    node.index.clear();
    return table;
}

}  // namespace platform::toml::detail
