#include "pack/hash.hpp"

#include <locale.h>
#include <openssl/evp.h>
#include <wctype.h>

#include <string_view>
#include <utility>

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

// Decodes one UTF-8 sequence at `at`; a malformed byte comes back as itself with length 1, since
// the text is only compared afterwards and must not lose or gain bytes.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xE  ? 3
                         : lead >> 3 == 0x1E ? 4
                                             : 0;
    if (length == 0 || at + length > text.size()) return {lead, 1};
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {lead, 1};
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    return {cp, length};
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The full Unicode lower-case mapping: the C library's per-character mapping, plus the two
// mappings that are not one character to one: dotted capital I becomes "i" with a combining dot,
// and a capital sigma that ends a word becomes the final sigma.
std::string to_lower(std::string_view text) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    std::string out;
    out.reserve(text.size());
    bool after_letter = false;
    for (std::size_t at = 0; at < text.size();) {
        auto [cp, length] = decode(text, at);
        at += length;
        if (cp < 0x80) {
            out += static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp - 'A' + 'a' : cp);
        } else if (length == 1) {
            out += static_cast<char>(cp);  // a malformed byte, kept as it is
        } else if (cp == 0x130) {
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {
            const bool letter_follows =
                at < text.size() && utf8 && iswalpha_l(decode(text, at).first, utf8);
            encode(after_letter && !letter_follows ? 0x3C2 : 0x3C3, out);
        } else {
            encode(utf8 ? static_cast<char32_t>(towlower_l(cp, utf8)) : cp, out);
        }
        after_letter = utf8 && iswalpha_l(cp, utf8);
    }
    return out;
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
    std::string lowered = to_lower(hex);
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
