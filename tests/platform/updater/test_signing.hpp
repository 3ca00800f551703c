#pragma once

// Keys and signatures made at test time with the minisign tool.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace test_support {

inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

// A minisign key pair without a password, in `dir`.
struct SigningKey {
    std::filesystem::path secret;
    std::filesystem::path public_file;
    // The Base64 of the whole public-key file, as the configuration holds it.
    std::string public_base64;
};

inline SigningKey make_signing_key(const std::filesystem::path& dir, std::string_view name) {
    SigningKey key{dir / (std::string(name) + ".sec"), dir / (std::string(name) + ".pub"), {}};
    const std::string command = "minisign -G -W -f -p '" + key.public_file.string() + "' -s '" +
                                key.secret.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    key.public_base64 = base64(read_text(key.public_file));
    return key;
}

// The Base64 of the signature file for `file`; `legacy` signs the bytes instead of their digest.
inline std::string sign_file(const SigningKey& key, const std::filesystem::path& file,
                             std::string_view trusted_comment, bool legacy = false) {
    const auto signature = file.string() + ".minisig";
    std::filesystem::remove(signature);
    const std::string command = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                                key.secret.string() + "' -m '" + file.string() + "' -x '" +
                                signature + "' -t '" + std::string(trusted_comment) +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return base64(read_text(signature));
}

}  // namespace test_support
