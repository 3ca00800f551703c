#include "pack/hash.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

namespace pack {
namespace {

const EVP_MD* digest_of(HashAlgo algo) {
    switch (algo) {
        case HashAlgo::sha1:
            return EVP_sha1();
        case HashAlgo::sha256:
            return EVP_sha256();
        case HashAlgo::sha512:
            return EVP_sha512();
    }
    return EVP_sha256();
}

}  // namespace

void Hasher::FreeCtx::operator()(EVP_MD_CTX* ctx) const {
    EVP_MD_CTX_free(ctx);
}

Hasher::Hasher(HashAlgo algo) : ctx_(EVP_MD_CTX_new()) {
    // Both calls only fail when memory runs out, which this process does not survive anyway.
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), digest_of(algo), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::update(platform::ByteView data) {
    if (!data.empty()) EVP_DigestUpdate(ctx_.get(), data.data(), data.size());
}

std::string Hasher::finish() && {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    ctx_.reset();
    return to_hex({digest, length});
}

std::string to_hex(platform::ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    return out;
}

std::string sha256_hex(platform::ByteView data) {
    Hasher hasher(HashAlgo::sha256);
    hasher.update(data);
    return std::move(hasher).finish();
}

std::expected<ExpectedHash, std::string> hash(std::string_view format, std::string_view hex) {
    HashAlgo algo;
    if (format == "sha1") {
        algo = HashAlgo::sha1;
    } else if (format == "sha256") {
        algo = HashAlgo::sha256;
    } else if (format == "sha512") {
        algo = HashAlgo::sha512;
    } else {
        return std::unexpected(fmt::format(
            "Das Modpack nutzt das Hash-Format {}, unterstützt sind sha1, sha256 und sha512.",
            format));
    }
    // Only ASCII letters are lowered. No other character lowers to a hex digit, so a text that
    // is not plain hex fails the comparison either way.
    std::string lowered(hex);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ExpectedHash{std::move(lowered), algo};
}

std::expected<void, std::string> verify(platform::ByteView data, const ExpectedHash& expected,
                                        std::string_view label) {
    Hasher hasher(expected.algo);
    hasher.update(data);
    if (std::move(hasher).finish() == expected.hex) return {};
    return std::unexpected(
        fmt::format("{}: Prüfsumme falsch. Erneut versuchen lädt die Datei neu.", label));
}

}  // namespace pack
