#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/url/url.hpp"

namespace {

namespace url = platform::url;

struct JoinCase {
    std::string_view reference;
    std::string_view expected;
};

// How a path named in a modpack file resolves against the URL of that file.
TEST(UrlJoin, ResolvesReferencesAgainstPackFile) {
    const auto base = url::parse("https://host/pack/pack.toml");
    ASSERT_TRUE(base) << base.error();
    const JoinCase cases[] = {
        {"index.toml", "https://host/pack/index.toml"},
        {"mods/a.jar", "https://host/pack/mods/a.jar"},
        {"./x", "https://host/pack/x"},
        {"../x", "https://host/x"},
        {"../../../x", "https://host/x"},
        {"mods/../x", "https://host/pack/x"},
        {"mods/%2E%2e/x", "https://host/pack/x"},
        {"mods/", "https://host/pack/mods/"},
        {"/root.toml", "https://host/root.toml"},
        {"//cdn.example/a.jar", "https://cdn.example/a.jar"},
        {"mods\\a.jar", "https://host/pack/mods/a.jar"},
        {"mods/My Mod.jar", "https://host/pack/mods/My%20Mod.jar"},
        {"mods/Über Mod.jar", "https://host/pack/mods/%C3%9Cber%20Mod.jar"},
        {"mods/a#b.jar", "https://host/pack/mods/a#b.jar"},
        {"mods/a%20b.jar", "https://host/pack/mods/a%20b.jar"},
        {"https://cdn.example/x/y.jar", "https://cdn.example/x/y.jar"},
        {"HTTP://CDN.example:80/y.jar", "http://cdn.example/y.jar"},
        {"http://cdn.example:8080/y.jar", "http://cdn.example:8080/y.jar"},
        {"file:///tmp/a.jar", "file:///tmp/a.jar"},
    };
    for (const auto& c : cases) {
        const auto joined = url::parse(c.reference, &*base);
        ASSERT_TRUE(joined) << c.reference << ": " << joined.error();
        EXPECT_EQ(joined->href(), c.expected) << c.reference;
    }
}

TEST(UrlJoin, AbsoluteUrlIgnoresAnyBase) {
    const char* bases[] = {"https://host/pack/pack.toml", "file:///C:/packs/pack.toml",
                           "mailto:someone@example.com", "foo://h/x/y"};
    for (const char* base_text : bases) {
        const auto base = url::parse(base_text);
        ASSERT_TRUE(base) << base_text;
        const auto joined = url::parse("https://cdn.example/mods/a.jar?x=1#f", &*base);
        ASSERT_TRUE(joined) << base_text << ": " << joined.error();
        EXPECT_EQ(joined->href(), "https://cdn.example/mods/a.jar?x=1#f") << base_text;
    }
}

struct ErrorCase {
    std::string_view input;
    std::string_view base;  // empty: no base
    std::string_view error;
};

TEST(UrlParse, FailsWithShortErrorTexts) {
    const ErrorCase cases[] = {
        {"mods/a.jar", "", "relative URL without a base"},
        {"", "", "relative URL without a base"},
        {"a.jar", "mailto:x@example.com", "missing scheme"},
        {"https://host:65536/", "", "invalid port number"},
        {"https://host:99999999999999999999/", "", "invalid port number"},
        {"https://host:8o/", "", "invalid port number"},
        {"https://[::1/", "", "invalid IPv6 address"},
        {"https://[1:2:3]/", "", "invalid IPv6 address"},
        {"https://[::1::2]/", "", "invalid IPv6 address"},
        {"https://[::1.2.3.256]/", "", "invalid IPv6 address"},
        {"https://1.2.3.256/", "", "invalid IPv4 address"},
        {"https://0x100000000/", "", "invalid IPv4 address"},
        {"https://ho%3Cst/", "", "invalid domain character"},
        {"https://ho st/", "", "invalid domain character"},
        {"https://", "", "missing host"},
        {"https://user@/x", "", "missing host"},
        {"https://%FF.example/", "", "invalid international domain name"},
        {"https://xn--a.\xC3\x9F/", "", "invalid international domain name"},
        {"https://xn--a%25/", "", "invalid domain character"},
        {"https://xn--a.0x1/", "", "invalid IPv4 address"},
        {"https://%C2%AD/", "", "empty host"},  // a soft hyphen maps to nothing
        {"foo://a b/", "", "invalid host character"},
    };
    for (const auto& c : cases) {
        std::optional<url::Url> base;
        if (!c.base.empty()) base = url::parse(c.base).value();
        const auto result = url::parse(c.input, base ? &*base : nullptr);
        ASSERT_FALSE(result) << c.input << " parsed to " << result->href();
        EXPECT_EQ(result.error(), c.error) << c.input;
    }
}

TEST(UrlParse, FillsTheRecord) {
    const auto parsed =
        url::parse("  HTTPS://Us er:p@ss@EXAMPLE.com:443/a/./b/../c d?q r'#f g\t\n ");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->scheme, "https");
    EXPECT_EQ(parsed->username, "Us%20er");
    EXPECT_EQ(parsed->password, "p%40ss");
    EXPECT_EQ(parsed->host, "example.com");
    EXPECT_EQ(parsed->port, std::nullopt);  // default port of https
    EXPECT_EQ(parsed->path, (std::vector<std::string>{"a", "c%20d"}));
    EXPECT_FALSE(parsed->opaque_path);
    EXPECT_EQ(parsed->query, "q%20r%27");
    EXPECT_EQ(parsed->fragment, "f%20g");
    EXPECT_EQ(parsed->href(), "https://Us%20er:p%40ss@example.com/a/c%20d?q%20r%27#f%20g");
    EXPECT_EQ(parsed->origin(), "https://example.com");

    const auto opaque = url::parse("mailto:Someone@Example.com?subject=hi");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->opaque_path);
    EXPECT_EQ(opaque->path, (std::vector<std::string>{"Someone@Example.com"}));
    EXPECT_EQ(opaque->host, std::nullopt);
    EXPECT_EQ(opaque->origin(), "null");
}

TEST(UrlParse, NormalisesHosts) {
    const JoinCase cases[] = {
        {"http://0x7f.1/", "http://127.0.0.1/"},
        {"http://0177.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"http://4294967295/", "http://255.255.255.255/"},
        {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
        {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/"},
        {"http://B\xC3\xBC"
         "cher.example/",
         "http://xn--bcher-kva.example/"},
        {"http://example.com./", "http://example.com./"},
        {"file://localhost/etc/hosts", "file:///etc/hosts"},
        {"file:///C|/x", "file:///C:/x"},
    };
    for (const auto& c : cases) {
        const auto parsed = url::parse(c.reference);
        ASSERT_TRUE(parsed) << c.reference << ": " << parsed.error();
        EXPECT_EQ(parsed->href(), c.expected) << c.reference;
    }
}

TEST(UrlParse, InvalidUtf8BecomesReplacementCharacter) {
    const auto parsed = url::parse("https://host/a\xFF\xC3/b?\xE2\x82#\xF0");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->href(), "https://host/a%EF%BF%BD%EF%BF%BD/b?%EF%BF%BD#%EF%BF%BD");
    EXPECT_FALSE(url::parse("https://ho\xFFst/"));
}

TEST(UrlParse, HrefParsesBackToTheSameUrl) {
    const char* inputs[] = {
        "https://host/pack/mods/My Mod.jar",
        "non-special:opaque  ?x",
        "foo:/.//p",
        "file:///C:/a/../b",
        "http://[::1]:8080/?a#b",
        "sc://ñ.example/%zz",
    };
    for (const char* input : inputs) {
        const auto first = url::parse(input);
        ASSERT_TRUE(first) << input << ": " << first.error();
        const auto second = url::parse(first->href());
        ASSERT_TRUE(second) << first->href() << ": " << second.error();
        EXPECT_EQ(*second, *first) << input;
    }
}

// libidn2 refuses labels with hyphens in odd places and labels longer than DNS allows;
// browsers accept both, so these go through the per-part mapping.
TEST(DomainToAscii, AcceptsWhatDnsRegistrationWouldRefuse) {
    const JoinCase cases[] = {
        {"-\xC3\x9F", "xn----qfa"},
        {"a-\xC3\x9F--", "xn--a----wna"},
        {"ab--c.example", "ab--c.example"},
        {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\xC3\x9F",
         "xn--xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx-ztf"},
        {"\xE1\xBA\x9E.de", "xn--zca.de"},  // capital sharp s maps to the small one
        {"FA\xC3\x9F.De", "xn--fa-hia.de"},
        {"xn--zca.example", "xn--zca.example"},
    };
    for (const auto& c : cases) {
        const auto ascii = url::domain_to_ascii(c.reference);
        ASSERT_TRUE(ascii) << c.reference << ": " << ascii.error();
        EXPECT_EQ(*ascii, c.expected) << c.reference;
    }
    EXPECT_FALSE(url::domain_to_ascii("xn--ab\xC3\x9F"));  // an A-label must be ASCII
    EXPECT_FALSE(url::domain_to_ascii("xn--zca\xC3\x9F"));
}

// A domain that is all ASCII is only lower-cased, "xn--" labels that decode to nothing valid
// included; one non-ASCII code point anywhere brings back the check of those labels.
TEST(DomainToAscii, ChecksALabelsOnlyInDomainsWithNonAscii) {
    const JoinCase accepted[] = {
        {"xn--a", "xn--a"},
        {"XN--A.Example", "xn--a.example"},
        {"xn--", "xn--"},
        {"xn--0.xn--zca", "xn--0.xn--zca"},
        {"xn--zca.\xC3\x9F", "xn--zca.xn--zca"},  // a valid A-label next to a Unicode label
    };
    for (const auto& c : accepted) {
        const auto ascii = url::domain_to_ascii(c.reference);
        ASSERT_TRUE(ascii) << c.reference << ": " << ascii.error();
        EXPECT_EQ(*ascii, c.expected) << c.reference;
        const auto parsed = url::parse("https://" + std::string(c.reference) + "/");
        ASSERT_TRUE(parsed) << c.reference << ": " << parsed.error();
        EXPECT_EQ(parsed->hostname(), c.expected) << c.reference;
    }
    const std::string_view refused[] = {
        "xn--a.\xC3\x9F",    "\xC3\x9F.XN--A",
        "xn--a.\xFF",         // a broken byte reads as U+FFFD, which is not ASCII
        "xn--a\xC2\xAD",      // the soft hyphen maps to nothing, yet the input was not ASCII
        "xn--a\xE1\xA0\x8E",  // so does the Mongolian vowel separator
    };
    for (const auto domain : refused) {
        const auto ascii = url::domain_to_ascii(domain);
        ASSERT_FALSE(ascii) << domain << " gave " << *ascii;
        EXPECT_EQ(ascii.error(), "invalid international domain name") << domain;
    }
}

}  // namespace
