#pragma once

// Minisign public keys and signature files, verified with libsodium.
//
// A public-key file is a comment line and the Base64 of "Ed", the 8-byte key id and the 32-byte
// Ed25519 key. A signature file has four lines: an untrusted comment, the Base64 of the algorithm
// ("Ed": Ed25519 over the bytes, "ED": over their BLAKE2b-512 digest), the key id and the
// 64-byte signature; the trusted comment; and the Base64 of the global signature, Ed25519 over
// the signature followed by the trusted comment's text.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"
#include "platform/updater/version.hpp"

namespace platform::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct SignatureFile {
    bool prehashed = false;
    KeyId key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// From the Base64 of the whole public-key file, as the configuration holds it.
std::expected<PublicKey, std::string> parse_public_key(std::string_view base64);

// From the text of a signature file (LF or CRLF line ends).
std::expected<SignatureFile, std::string> parse_signature_file(std::string_view text);

// Decodes the Base64 of a signature file, reads it and checks both signatures over `bytes`. When
// the trusted comment holds a tab-separated "version:" field, that version must equal `version`.
std::expected<void, std::string> verify_signature(const PublicKey& key,
                                                  std::string_view signature_base64, ByteView bytes,
                                                  const Version& version);

}  // namespace platform::updater
