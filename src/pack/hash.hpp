#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bytes.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace pack {

enum class HashAlgo : std::uint8_t { sha1, sha256, sha512 };

// A digest as the modpack gives it: lower-cased, otherwise unchecked, so a malformed text simply
// never matches.
struct ExpectedHash {
    std::string hex;
    HashAlgo algo = HashAlgo::sha256;

    friend bool operator==(const ExpectedHash&, const ExpectedHash&) = default;
};

// Streaming digest: feed any number of chunks, then finish once.
class Hasher {
  public:
    explicit Hasher(HashAlgo algo);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();

    void update(platform::ByteView data);
    // Lower-case hex of the digest. Consumes the hasher.
    std::string finish() &&;

  private:
    struct FreeCtx {
        void operator()(EVP_MD_CTX* ctx) const;
    };
    std::unique_ptr<EVP_MD_CTX, FreeCtx> ctx_;
};

std::string to_hex(platform::ByteView bytes);

std::string sha256_hex(platform::ByteView data);

// The text under the full Unicode lower-case mapping, malformed bytes kept as they are: how a
// published digest is made comparable with the lower-case hex of a computed one.
std::string lower_case(std::string_view text);

// Turns a pack's hash-format name and hex text into an expected digest.
std::expected<ExpectedHash, std::string> hash(std::string_view format, std::string_view hex);

// Checks a buffer already in memory against its expected digest; `label` names it in the error.
std::expected<void, std::string> verify(platform::ByteView data, const ExpectedHash& expected,
                                        std::string_view label);

}  // namespace pack
