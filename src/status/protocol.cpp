#include "status/protocol.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace status {

void append_varint(platform::Bytes& out, std::uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

VarIntReader::Step VarIntReader::take(std::uint8_t byte) {
    // The fifth group lands at bit 28; its bits past the 32nd fall off the unsigned shift.
    value_ |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * taken_);
    ++taken_;
    if ((byte & 0x80) == 0) return Step::done;
    return taken_ == 5 ? Step::too_long : Step::more;
}

std::optional<VarInt> read_varint(platform::ByteView bytes) {
    VarIntReader reader;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        switch (reader.take(bytes[at])) {
            case VarIntReader::Step::done:
                return VarInt{reader.value(), at + 1};
            case VarIntReader::Step::too_long:
                return std::nullopt;
            case VarIntReader::Step::more:
                break;
        }
    }
    return std::nullopt;
}

platform::Bytes status_request(std::string_view host, std::uint16_t port) {
    platform::Bytes body;
    append_varint(body, 0);                               // packet id: handshake
    append_varint(body, static_cast<std::uint32_t>(-1));  // protocol version: none in particular
    append_varint(body, static_cast<std::uint32_t>(host.size()));
    body.insert(body.end(), host.begin(), host.end());
    body.push_back(static_cast<std::uint8_t>(port >> 8));
    body.push_back(static_cast<std::uint8_t>(port & 0xFF));
    append_varint(body, 1);  // next state: status

    platform::Bytes out;
    append_varint(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    out.push_back(0x01);  // the status request: length 1, packet id 0
    out.push_back(0x00);
    return out;
}

std::optional<PlayerCounts> read_reply(platform::ByteView packet) {
    auto packet_id = read_varint(packet);
    if (!packet_id) return std::nullopt;
    auto rest = packet.subspan(packet_id->length);
    auto text_length = read_varint(rest);
    if (!text_length) return std::nullopt;
    rest = rest.subspan(text_length->length);
    if (text_length->value > rest.size()) return std::nullopt;
    return read_player_counts(platform::as_text(rest.first(text_length->value)));
}

namespace {

// Follows the parse without building a document and keeps only players.online and
// players.max, so that neither the size nor the nesting of the members we ignore (description,
// icon, mod lists) costs anything. Of repeated keys the last one wins, as in a generic reader.
class CountsReader {
  public:
    using Json = nlohmann::json;

    bool null() { return value(std::nullopt); }
    bool boolean(bool) { return value(std::nullopt); }
    // Non-negative integers arrive as unsigned; a signed one is negative, or the integer 0
    // written as -0.
    bool number_integer(Json::number_integer_t number) {
        return value(number >= 0 ? std::optional(static_cast<std::uint64_t>(number))
                                 : std::nullopt);
    }
    bool number_unsigned(Json::number_unsigned_t number) { return value(number); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(std::nullopt); }
    bool string(Json::string_t&) { return value(std::nullopt); }
    bool binary(Json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        if (depth_ == 1) {
            at_players_ = key == "players";
        } else if (depth_ == 2 && inside_players_) {
            at_count_ = key == "online" ? &online_ : key == "max" ? &max_ : nullptr;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

    std::optional<PlayerCounts> counts() const {
        if (!online_ || !max_) return std::nullopt;
        return PlayerCounts{*online_, *max_};
    }

  private:
    // Every value, scalar or container, passes here before it is entered.
    bool value(std::optional<std::uint64_t> count, bool is_object = false) {
        if (depth_ == 1 && at_players_) {
            online_.reset();
            max_.reset();
            entering_players_ = is_object;
        } else if (depth_ == 2 && inside_players_ && at_count_ != nullptr) {
            *at_count_ = count;
        }
        return true;
    }

    bool open(bool is_object) {
        value(std::nullopt, is_object);
        ++depth_;
        if (depth_ == 2) inside_players_ = std::exchange(entering_players_, false);
        at_count_ = nullptr;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) inside_players_ = false;
        at_count_ = nullptr;
        return true;
    }

    std::size_t depth_ = 0;
    bool at_players_ = false;        // the last key of the root object was "players"
    bool entering_players_ = false;  // the container being opened is the players object
    bool inside_players_ = false;    // the players object is open at depth 2
    std::optional<std::uint64_t>* at_count_ = nullptr;  // the count the next value sets
    std::optional<std::uint64_t> online_;
    std::optional<std::uint64_t> max_;
};

}  // namespace

std::optional<PlayerCounts> read_player_counts(std::string_view json_text) {
    // nlohmann would skip a byte-order mark and stop at a NUL byte as if the text ended there;
    // neither may stand around the value, and a NUL byte belongs nowhere in a JSON text.
    if (json_text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (json_text.find('\0') != std::string_view::npos) return std::nullopt;
    CountsReader reader;
    if (!nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &reader)) {
        return std::nullopt;
    }
    return reader.counts();
}

}  // namespace status
