/*
 * Reads minisign public keys and signature files and verifies an archive with libsodium.
 * verify_signature decodes the Base64 signature file, parses it, matches its key id against a key
 * from parse_public_key, checks the signature over the bytes or their BLAKE2b digest, then the
 * global signature over the signature and trusted comment, and finally any version field in that
 * comment. Each step stops at the first error and returns it as text.
 */
#include "platform/updater/signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform::updater {

namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// sodium_init runs once for the process, as a function-local static; a negative result means
// libsodium is unusable, and every later call reports it.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text,
                                                                    std::string_view what) {
    // Every four Base64 characters give at most three bytes, and three spare bytes cover a final
    // incomplete group; 8 characters get a 9-byte buffer, cut to the decoded length below.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // Requiring `end` at the end of the text rejects input in which decoding stopped early, such
    // as trailing characters that are not Base64.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(fmt::format("{} is not valid Base64", what));
    }
    bytes.resize(length);
    return bytes;
}

// Lines split at LF, a CR before it dropped; one final line end is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A trailing LF empties the text and ends the loop, so "a\nb\n" gives two lines while "a\n\nb"
    // keeps an empty middle line; empty text gives no lines.
    while (!text.empty()) {
        auto at = text.find('\n');
        std::string_view line = text.substr(0, at);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return lines;
}

// The version named by a tab-separated "version:" field of the trusted comment, if any.
std::expected<void, std::string> check_version_field(std::string_view comment,
                                                     const Version& version) {
    while (true) {
        auto tab = comment.find('\t');
        std::string_view field = comment.substr(0, tab);
        // Every field that starts with "version:" is checked, not only the first; the eight
        // characters of that prefix are skipped.
        if (field.starts_with("version:")) {
            auto named = parse_version(field.substr(8));
            // A compare result of zero is not enough: the build fields must also be equal, and an
            // unparsable named version fails too.
            if (!named || compare(*named, version) != 0 || named->build != version.build) {
                return std::unexpected(fmt::format("signature was made for version `{}`, not {}",
                                                   field.substr(8), to_string(version)));
            }
        }
        if (tab == std::string_view::npos) return {};
        comment.remove_prefix(tab + 1);
    }
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view base64) {
    if (base64.empty()) return std::unexpected("no update public key is configured");
    auto file = decode_base64(base64, "the update public key");
    if (!file) return std::unexpected(file.error());
    // The decoded key file is read as text and must be exactly a comment line followed by a key
    // line.
    auto lines = lines_of(as_text(*file));
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_prefix)) {
        return std::unexpected("the update public key is not a minisign public-key file");
    }
    auto key = decode_base64(lines[1], "the update public key's key line");
    if (!key) return std::unexpected(key.error());
    // The 42 bytes are the 2-byte "Ed" tag, the 8-byte key id at offset 2 and the 32-byte Ed25519
    // key at offset 10.
    if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd') {
        return std::unexpected("the update public key is not an Ed25519 minisign key");
    }
    PublicKey result;
    std::copy_n(key->begin() + 2, 8, result.key_id.begin());
    std::copy_n(key->begin() + 10, 32, result.key.begin());
    return result;
}

std::expected<SignatureFile, std::string> parse_signature_file(std::string_view text) {
    auto lines = lines_of(text);
    if (lines.size() != 4) return std::unexpected("signature file does not have four lines");
    if (!lines[0].starts_with(untrusted_prefix)) {
        return std::unexpected("signature file lacks its untrusted comment");
    }
    if (!lines[2].starts_with(trusted_prefix)) {
        return std::unexpected("signature file lacks its trusted comment");
    }
    auto signature = decode_base64(lines[1], "the signature line");
    if (!signature) return std::unexpected(signature.error());
    // The 74 bytes are the 2-byte algorithm tag, the 8-byte key id at offset 2 and the 64-byte
    // signature at offset 10.
    if (signature->size() != 74) return std::unexpected("signature line has the wrong length");
    SignatureFile file;
    if ((*signature)[0] == 'E' && (*signature)[1] == 'd') {
        file.prehashed = false;
    } else if ((*signature)[0] == 'E' && (*signature)[1] == 'D') {
        file.prehashed = true;
    } else {
        return std::unexpected("signature algorithm is not supported");
    }
    std::copy_n(signature->begin() + 2, 8, file.key_id.begin());
    std::copy_n(signature->begin() + 10, 64, file.signature.begin());
    file.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_base64(lines[3], "the global signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != 64) return std::unexpected("global signature has the wrong length");
    std::copy_n(global->begin(), 64, file.global_signature.begin());
    return file;
}

std::expected<void, std::string> verify_signature(const PublicKey& key,
                                                  std::string_view signature_base64, ByteView bytes,
                                                  const Version& version) {
    if (!sodium_ready()) return std::unexpected("libsodium could not be set up");
    auto decoded = decode_base64(signature_base64, "the signature");
    if (!decoded) return std::unexpected(decoded.error());
    auto file = parse_signature_file(as_text(*decoded));
    if (!file) return std::unexpected(file.error());
    // Comparing key ids first gives a clear error for an archive signed with another key, before
    // any Ed25519 work.
    if (file->key_id != key.key_id) return std::unexpected("signature key id does not match");

    int verified;
    if (file->prehashed) {
        // crypto_generichash_BYTES_MAX is 64, so this is the BLAKE2b-512 digest that the "ED" form
        // signs.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
        crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(file->signature.data(), digest.data(), digest.size(),
                                               key.key.data());
    } else {
        verified = crypto_sign_verify_detached(file->signature.data(), bytes.data(), bytes.size(),
                                               key.key.data());
    }
    if (verified != 0) return std::unexpected("signature does not match the archive");

    // The global signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix, and it is checked only after the archive's own signature.
    std::vector<std::uint8_t> signed_comment(file->signature.begin(), file->signature.end());
    signed_comment.insert(signed_comment.end(), file->trusted_comment.begin(),
                          file->trusted_comment.end());
    if (crypto_sign_verify_detached(file->global_signature.data(), signed_comment.data(),
                                    signed_comment.size(), key.key.data()) != 0) {
        return std::unexpected("signature's trusted comment does not verify");
    }
    // This runs last, so a version named in the comment counts only once that comment's signature
    // has verified.
    return check_version_field(file->trusted_comment, version);
}

}  // namespace platform::updater
