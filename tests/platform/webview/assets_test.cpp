#include "platform/webview/assets.hpp"

#include <brotli/encode.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pw = platform::webview;

namespace {

std::vector<unsigned char> compressed(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

const std::string kIndex = "<!DOCTYPE html><title>index</title>";
const std::string kScript = "export const x = 1;";
const std::string kAbout = "<!DOCTYPE html><title>about</title>";
const std::string kDocs = "<!DOCTYPE html><title>docs</title>";
const std::string kSpaced = "body { color: red }";

struct Table {
    std::vector<unsigned char> index = compressed(kIndex), script = compressed(kScript),
                               about = compressed(kAbout), docs = compressed(kDocs),
                               spaced = compressed(kSpaced);
    // Stored bytes that are no Brotli stream: the entry counts as missing.
    std::vector<unsigned char> broken = {0x1b, 0xff, 0xff, 0xff, 0x00, 0x42};
    std::vector<pw::Asset> rows{
        {"/index.html", index},     {"/assets/index-1a.js", script}, {"/about.html", about},
        {"/docs/index.html", docs}, {"/assets/a b ü.css", spaced},   {"/assets/broken.js", broken},
        {"/broken", broken},
    };
};

constexpr std::string_view kPolicy = "the-policy";

}  // namespace

TEST(Assets, LookupRules) {
    Table table;
    struct Case {
        std::string_view path;
        const std::string* body;
        std::string_view mime;
        bool policy;
        std::string_view key;
    };
    const Case cases[] = {
        {"", &kIndex, "text/html", true, "/index.html"},
        {"/", &kIndex, "text/html", true, "/index.html"},
        {"/index.html", &kIndex, "text/html", true, "/index.html"},
        {"/assets/index-1a.js", &kScript, "text/javascript", false, "/assets/index-1a.js"},
        {"/assets/index-1a.js/", &kScript, "text/javascript", false, "/assets/index-1a.js"},
        {"/assets/index-1a%2Ejs", &kScript, "text/javascript", false, "/assets/index-1a.js"},
        {"/assets/a%20b%20%C3%BC.css", &kSpaced, "text/css", false, "/assets/a b ü.css"},
        {"/about", &kAbout, "text/html", true, "/about.html"},
        {"/docs", &kDocs, "text/html", true, "/docs/index.html"},
        {"/docs/", &kDocs, "text/html", true, "/docs/index.html"},
        // Missing: index.html with the policy; the type still follows the requested path.
        {"/assets/never-there.webp", &kIndex, "image/webp", true, "/index.html"},
        {"/settings", &kIndex, "text/html", true, "/index.html"},
        // Stored but damaged: counts as missing.
        {"/assets/broken.js", &kIndex, "text/javascript", true, "/index.html"},
        {"/broken", &kIndex, "text/html", true, "/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto served = pw::serve(table.rows, c.path, kPolicy);
        ASSERT_TRUE(served.has_value()) << served.error();
        EXPECT_EQ(served->bytes, *c.body);
        EXPECT_EQ(served->mime_type, c.mime);
        EXPECT_EQ(served->policy.has_value(), c.policy);
        EXPECT_EQ(served->key, c.key);
        if (c.policy) {
            EXPECT_EQ(*served->policy, kPolicy);
        }
    }
}

TEST(Assets, WithoutIndexAMissingFileFails) {
    Table table;
    std::vector<pw::Asset> rows(table.rows.begin() + 1, table.rows.end());
    EXPECT_FALSE(pw::serve(rows, "/nothing", kPolicy).has_value());
    EXPECT_TRUE(pw::serve(rows, "/about", kPolicy).has_value());
}

TEST(Assets, InvalidUtf8InThePathIsReplacedNotRefused) {
    Table table;
    auto served = pw::serve(table.rows, "/assets/%FF.js", kPolicy);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->bytes, kIndex);
}

TEST(Assets, DecompressRejectsTrailingBytes) {
    auto bytes = compressed("abc");
    EXPECT_EQ(pw::decompress(bytes), "abc");
    bytes.push_back(0);
    EXPECT_FALSE(pw::decompress(bytes).has_value());
    EXPECT_FALSE(pw::decompress({}).has_value());
}

TEST(Assets, PolicyAddsScriptSourceWithSelfAndHashes) {
    const std::string_view configured =
        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src "
        "'self'; connect-src ipc:";
    const std::string_view hashes[] = {"'sha256-abc='"};
    EXPECT_EQ(pw::html_policy(configured, hashes),
              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
              "font-src 'self'; connect-src ipc:; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(pw::html_policy("script-src https://x; img-src *", hashes),
              "script-src https://x 'self' 'sha256-abc='; img-src *");
    EXPECT_EQ(pw::html_policy("script-src 'self' 'sha256-abc='", hashes),
              "script-src 'self' 'sha256-abc='");
    EXPECT_EQ(pw::html_policy("img-src *", {}), "img-src *");
}

TEST(Assets, MimeTypeFromExtensionElseContent) {
    struct Case {
        std::string_view path, bytes, mime;
    };
    const Case cases[] = {
        {"a/x.woff2", "", "font/woff2"},
        {"x.WEBP", "", "image/webp"},
        {"x.css", "", "text/css"},
        {"x", "\x89PNG\r\n\x1a\nrest", "image/png"},
        {"x", std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"x", std::string_view("RIFF\0", 5), "text/plain"},
        {"x", "  <!doctype HTML><p>", "text/html"},
        {"x.unknown", "plain words", "text/plain"},
        {"x", std::string_view("\xff\xfe\x00", 3), "application/octet-stream"},
        {"dir.d/x", "plain", "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pw::mime_type(c.path, c.bytes), c.mime);
    }
}
