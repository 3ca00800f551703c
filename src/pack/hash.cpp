/*
 * Computes digests through OpenSSL and compares them with the digests a modpack publishes. Hasher
 * owns an EVP context through a unique_ptr whose deleter frees it: the constructor picks the
 * algorithm, update streams bytes in, and finish returns lower-case hex and releases the context.
 * hash turns a format name and its text into an ExpectedHash whose text has gone through
 * lower_case, so verify can compare it directly with what finish returns.
 */
#include "pack/hash.hpp"

#include <locale.h>
#include <openssl/evp.h>
#include <wctype.h>

#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "platform/utf8/utf8.hpp"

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
    // Reached only for a value outside the three enumerators; such a value digests as SHA-256.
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

// Rvalue-qualified, so a caller must write std::move(hasher).finish(); the context is freed right
// after, and the hasher cannot be fed again.
std::string Hasher::finish() && {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &length);
    ctx_.reset();
    return to_hex({digest, length});
}

std::string to_hex(platform::ByteView bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    // Two digits per byte, high nibble first: the byte 0xA7 becomes "a7".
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

// Besides the C library's per-character mapping, the two mappings that are not one character to
// one: dotted capital I becomes "i" with a combining dot, and a capital sigma that ends a word
// becomes the final sigma.
std::string lower_case(std::string_view text) {
    // Built once per process. If the locale cannot be made, utf8 is null: non-ASCII code points
    // pass through unchanged and is_letter reports false for all of them.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    const auto is_letter = [](char32_t c) { return utf8 && iswalpha_l(c, utf8); };
    std::string out;
    out.reserve(text.size());
    // Whether the code point just before was a letter; this and the code point after decide which
    // lower-case sigma is written.
    bool after_letter = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto sequence = platform::utf8::sequence_at(text, at);
        if (!sequence) {
            out += text[at++];  // a malformed byte, kept as it is: the text is only compared
            after_letter = false;
            continue;
        }
        const char32_t c = sequence->code_point;
        at += sequence->length;
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        } else if (c == 0x130) {
            // U+0130 becomes "i" followed by U+0307, the combining dot above, whose UTF-8 bytes
            // are CC 87.
            out += "i\xCC\x87";
        } else if (c == 0x3A3) {
            const auto next = platform::utf8::sequence_at(text, at);
            // For "ΟΔΟΣ" the Σ follows a letter and nothing follows it, so it becomes ς (U+03C2);
            // in "ΣΑ" nothing precedes it, so it becomes σ (U+03C3).
            const bool letter_follows = at < text.size() && next && is_letter(next->code_point);
            platform::utf8::append(out, after_letter && !letter_follows ? 0x3C2 : 0x3C3);
        } else {
            platform::utf8::append(out, utf8 ? static_cast<char32_t>(towlower_l(c, utf8)) : c);
        }
        after_letter = is_letter(c);
    }
    return out;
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
    // Lower-casing lets a published "ABCD" equal the "abcd" that finish produces; nothing else is
    // checked, so malformed text only fails later in verify.
    std::string lowered = lower_case(hex);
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
